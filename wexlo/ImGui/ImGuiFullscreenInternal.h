// The kit's own calls between its units: the modal layers that EndLayout draws and the resets that
// Shutdown makes of them (without an ImGui context, so without closing any popup).
#pragma once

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
	void ClearProgressDialogs();
	void ResetChoiceDialog();
	void ResetFileSelector();
} // namespace ImGuiFullscreen
