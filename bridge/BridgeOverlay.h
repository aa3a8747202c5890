// The host's overlay callback and the UI function table handed to it: thin shims over the overlay
// context's Dear ImGui and a few presentation settings.
#pragma once

#include "bridge/jxo_wexlo_gs_bridge.h"

namespace BridgeOverlay
{

	// The table for the current overlay frame (display size and scale of the overlay context).
	void FillTable(JxoWexloGsBridgeUi& ui);

	// Vsync's overlay step: with a callback registered and an overlay context, call it with the table
	// under the overlay mutex, then close whatever menu it left open.
	void RunCallback();

	// Whether a menu window or the menu font is still open (begun and not ended).
	bool MenuWindowOpen();
	bool MenuFontPushed();

} // namespace BridgeOverlay
