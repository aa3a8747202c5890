// The full-screen interface's entry points as the renderer, the ImGui manager and the overlays call
// them. While the interface is not initialised each reads one flag; the interface itself is reached
// through the table its own unit installs.
#include "FullscreenUI.h"

#include "wexlo/SaveState.h"

namespace
{
	const FullscreenUI::Internal::Entries* s_entries = nullptr;
	bool s_initialized = false;
} // namespace

void FullscreenUI::Internal::InstallEntries(const Entries* entries)
{
	s_entries = entries;
}

void FullscreenUI::Internal::SetInitialized(bool initialized)
{
	s_initialized = initialized;
}

bool FullscreenUI::Initialize()
{
	return s_entries && s_entries->initialize();
}

bool FullscreenUI::IsInitialized()
{
	return s_initialized;
}

bool FullscreenUI::HasActiveWindow()
{
	return s_initialized && s_entries->has_active_window();
}

void FullscreenUI::Shutdown(bool clear_state)
{
	if (s_entries)
		s_entries->shutdown(clear_state);
}

void FullscreenUI::Render()
{
	if (s_initialized)
		s_entries->render();
}

bool FullscreenUI::ReloadSvgResources()
{
	return s_initialized && s_entries->reload_svg_resources();
}

void FullscreenUI::GamepadLayoutChanged()
{
	if (s_initialized)
		s_entries->apply_layout_settings();
}

// Without the interface linked there is no dialog to show: the on-screen message is the report.
void FullscreenUI::ReportStateLoadError(const std::string& message, std::optional<s32> slot, bool backup)
{
	if (s_entries)
		s_entries->report_state_load_error(message, slot, backup);
	else
		SaveState_ReportLoadErrorOSD(message, slot, backup);
}

void FullscreenUI::ReportStateSaveError(const std::string& message, std::optional<s32> slot)
{
	if (s_entries)
		s_entries->report_state_save_error(message, slot);
	else
		SaveState_ReportSaveErrorOSD(message, slot);
}
