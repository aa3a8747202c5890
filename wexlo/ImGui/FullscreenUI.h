// The full-screen interface as the overlay sees it. This library never brings it up: it reports
// itself not initialised, and its drawing and reports do nothing.
#pragma once

#include <optional>
#include <string>

namespace FullscreenUI
{
	inline bool IsInitialized() { return false; }
	// There is no full-screen interface to bring up here.
	inline bool Initialize() { return false; }
	inline void Shutdown(bool) {}
	inline bool HasActiveWindow() { return false; }
	inline void ReloadSvgResources() {}
	inline void Render() {}
	inline void ReportStateLoadError(const std::string&, std::optional<int>, bool) {}
	inline void ReportStateSaveError(const std::string&, std::optional<int>) {}
	inline void OpenPauseMenu() {}
} // namespace FullscreenUI
