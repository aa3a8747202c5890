// The base of every renderer: a GS state that also merges the two display circuits and presents
// the frame at each vertical blank.
#pragma once

#include "GSState.h"

class GSRenderer : public GSState
{
public:
	GSRenderer() = default;
	~GSRenderer() override = default;

	void Reset(bool hardware_reset) override;
	// Ends a field: the frame counter advances and the renderer presents.
	virtual void VSync(u32 field, bool registers_written);
};
