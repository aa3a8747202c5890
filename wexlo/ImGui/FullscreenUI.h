// The big-picture user interface as the overlay sees it. It is dormant in this product: the library
// never brings it up, no screen of it is ever opened, and its reports do nothing.
#pragma once

#include <optional>
#include <string>

namespace FullscreenUI
{
	inline bool IsInitialized() { return false; }
	// There is no full-screen interface to bring up here.
	inline bool Initialize() { return false; }
	inline void Shutdown(bool) {}
	// Tests stand in for an open window of the interface here; nothing else sets it.
	inline bool s_test_active_window = false;
	inline bool HasActiveWindow() { return s_test_active_window; }
	inline void ReloadSvgResources() {}
	// The pad's reported layout changed. The button-layout settings it would re-apply do not exist
	// yet in this library, so there is nothing to do.
	inline void GamepadLayoutChanged() {}
	// Draws the open screens and notifications into the current overlay frame; nothing when none is open.
	void Render();
	inline void ReportStateLoadError(const std::string&, std::optional<int>, bool) {}
	inline void ReportStateSaveError(const std::string&, std::optional<int>) {}
	inline void OpenPauseMenu() {}
} // namespace FullscreenUI
