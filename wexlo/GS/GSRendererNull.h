// The renderer of the null kind: the GS state machine runs in full, nothing is drawn, and every field
// still goes through the base presentation, so overlays, pacing, metrics and capture keep working.
#pragma once

#include "GSRenderer.h"

class alignas(32) GSRendererNull final : public GSRenderer
{
public:
	GSRendererNull() = default;
	~GSRendererNull() override = default;

	static void* operator new(std::size_t size);
	static void operator delete(void* ptr);

	void Draw() override {}
	GSTexture* GetOutput(int i, float& scale, int& y_offset) override;
	// The base field end; no texture cache takes the recorded uploads, so they are dropped.
	void VSync(u32 field, bool registers_written, bool idle_frame) override;
};
