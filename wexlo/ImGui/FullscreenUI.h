// The big-picture user interface. It is dormant in this product: no screen of it is ever opened.
#pragma once

namespace FullscreenUI
{
	// Draws the open screens and notifications into the current overlay frame; nothing when none is open.
	void Render();
} // namespace FullscreenUI
