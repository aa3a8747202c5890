// The kit's own calls between its units: the modal layers that EndLayout draws and the resets that
// Shutdown makes of them (without an ImGui context, so without closing any popup).
#pragma once

#include "common/Types.h"

#include <imgui.h>

namespace ImGuiFullscreen
{
	// A dialog closed outside its own popup (by a callback, a screen or Shutdown) leaves Dear ImGui's
	// popup open, modal over every screen, as nothing draws it any more; the next frame closes it.
	// `id` is the popup last opened for the dialog, cleared here.
	void CloseStalePopup(ImGuiID& id);

	void DrawFileSelector();
	void DrawChoiceDialog();
	void DrawInputDialog();
	void DrawMessageDialog();
	void DrawProgressDialogs();
	// The share of a progress dialog's bar that `value` fills, 0 to 1, for a range with min != max.
	float GetProgressFraction(s32 min, s32 max, s32 value);
	void ClearProgressDialogs();
	void ResetChoiceDialog();
	void ResetFileSelector();
} // namespace ImGuiFullscreen
