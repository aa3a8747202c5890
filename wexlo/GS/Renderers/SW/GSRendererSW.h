// The software renderer: draws the GS command stream on the processor.
#pragma once

#include "wexlo/GS/GSRenderer.h"

class GSRendererSW : public GSRenderer
{
public:
	GSRendererSW() = default;
	~GSRendererSW() override = default;

	void Draw() override;

	// Replaces texture coordinates that a clamped texture cannot address, or that are not numbers,
	// de-indexing the batch; a batch whose traced coordinates are in range is left alone.
	template <u32 primClass>
	void RewriteVerticesIfSTOverflow();
};
