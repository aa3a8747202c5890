// The base of every renderer: a GS state that also merges the two display circuits and presents
// the frame at each vertical blank.
#pragma once

#include "GSState.h"

class GSTexture;

class GSRenderer : public GSState
{
public:
	GSRenderer() = default;
	~GSRenderer() override = default;

	void Reset(bool hardware_reset) override;
	// Ends a field: the frame counter advances and the renderer presents.
	virtual void VSync(u32 field, bool registers_written);
	// A GPU texture that holds the palette at CBP in format CPSM (width CBW when not 0), or null. The
	// offset may be changed to where the palette lies in the texture; scale is set with the texture.
	virtual GSTexture* LookupPaletteSource(u32 CBP, u32 CPSM, u32 CBW, GSVector2i& offset, float* scale, const GSVector2i& size);
};
