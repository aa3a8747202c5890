// The input manager's services, registered by the bridge, which links every unit they come from, as
// the library is loaded (the bridge is linked whole, so nothing needs to name this unit).
#include "bridge/BridgeInput.h"

#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/ImGui/UIEntries.h"
#include "wexlo/Input/InputManager.h"
#include "wexlo/Input/SDLInputSource.h"
#include "wexlo/VMManager.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/hotkeys/Hotkeys.h"

void InstallBridgeInputServices()
{
	using namespace InputManager::Internal;
	SetPadServices({
		[](Pad::ControllerType type) -> std::optional<PadControllerInfo>
		{
			const Pad::ControllerInfo* info = Pad::GetControllerInfo(type);
			if (!info)
				return std::nullopt;
			return PadControllerInfo{
				std::span<const InputBindingInfo>(info->bindings, info->num_bindings), static_cast<u8>(info->vibration_caps)};
		},
		&Pad::SetControllerState,
		&Pad::SetMacroButtonState,
	});
	SetVMServices(
		{&VMManager::HasValidVM, [] { return VMManager::GetState() == VMState::Running; }, &VMManager::ReloadInputBindings});
	SetUISinks({
		&ImGuiManager::ProcessPointerButtonEvent,
		&ImGuiManager::ProcessPointerAxisEvent,
		&ImGuiManager::ProcessHostKeyEvent,
		&ImGuiManager::ProcessGenericInputEvent,
		&ImGuiManager::ProcessGenericAxisEvent,
		&ImGuiManager::HasSoftwareCursor,
	});
	SetFullscreenUIServices({&FullscreenUI::IsInitialized, &FullscreenUI::GamepadLayoutChanged});
	SetHotkeyTables(g_common_hotkeys, g_gs_hotkeys, g_host_hotkeys);
	SetSDLSourceFactory([] { return std::make_unique<SDLInputSource>(); });
}

namespace
{
	[[maybe_unused]] const bool s_installed = (InstallBridgeInputServices(), true);
} // namespace
