// The controller page's operations: mapping a host device's generic bindings onto a pad (the device
// chosen on the UI thread, the list and the mapping made on the CPU thread), loading and saving input
// profiles, and restoring the default controller configuration.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "ImGuiFullscreen.h"

#include "common/INISettingsInterface.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "common/StringUtil.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/Input/InputManager.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/USB/USB.h"
#include "wexlo/VMManager.h"
#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
	using namespace ImGuiFullscreen;
	using FullscreenUI::GetEditingSettingsInterface;
	using FullscreenUI::IsEditingGameSettings;
	using FullscreenUI::SetSettingsChanged;

	constexpr const char* ICON_SUCCESS = "\uF058";
	constexpr const char* ICON_WARNING = "\uF071";
	// How long each toast of these operations stays up, for success and failure alike.
	constexpr float TOAST_SECONDS = 10.0f;

	const char* TR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	std::string Title(const char* icon, const char* label)
	{
		return fmt::format("{} {}", icon, TR(label));
	}

	// The translated text is known only at run time, so fmt cannot check it while compiling. A
	// translation whose placeholders do not fit the arguments makes fmt throw when the message is
	// built.
	template <typename... Args>
	std::string Format(const char* text, Args&&... args)
	{
		return fmt::format(fmt::runtime(TR(text)), std::forward<Args>(args)...);
	}

	// A profile name becomes "{name}.ini" in the profiles folder, so it must be a plain file name there.
	bool IsValidProfileName(std::string_view name)
	{
		// "." and ".." are refused separately because they name folders, and an empty name would
		// leave a file called just ".ini".
		return !name.empty() && name != "." && name != ".." && Path::IsValidFileName(name, false);
	}

	// Step 5 of a mapping, on the CPU thread.
	void MapDevice(u32 port, const std::string& device)
	{
		// Held to the end of the function, so the editing layer cannot change between the lookup,
		// the mapping and the change notice.
		auto lock = Host::GetSettingsLock();
		SettingsInterface* bsi = GetEditingSettingsInterface();
		const InputManager::GenericInputBindingMapping mapping = InputManager::GetGenericBindingMapping(device);
		const bool result = Pad::MapController(*bsi, port, mapping);
		// Called whether or not the mapping succeeded; the result only selects the toast.
		SetSettingsChanged(bsi);
		// Toasts belong to the UI, so the message is posted back to that thread. The result and
		// the device name are captured by value because this function may have returned by then.
		ZADA::RunOnGSThread(
			[result, device]()
			{
				if (result)
					ShowToast(ICON_SUCCESS, Format("Automatic mapping completed for {}.", device), TOAST_SECONDS);
				else
					ShowToast(ICON_WARNING, Format("Automatic mapping failed for {}.", device), TOAST_SECONDS);
			});
	}

	// Step 3 of a mapping, on the UI thread.
	void ChooseDevice(u32 port, const InputManager::DeviceList& devices)
	{
		if (devices.empty())
		{
			ShowToast(ICON_WARNING, TR("Automatic binding failed, no devices are available."), TOAST_SECONDS);
			return;
		}

		// Runs parallel to the options: entry i of the dialog is names[i]. The displayed text may
		// be a combination of two names, so the identifier cannot be taken from it.
		std::vector<std::string> names;
		ChoiceDialogOptions options;
		names.reserve(devices.size());
		options.reserve(devices.size());
		for (const auto& [identifier, display_name] : devices)
		{
			// When identifier and display name differ only in case, one of them is enough.
			// Otherwise both are shown, so "Dev-0" with the name "Gamepad" becomes "Dev-0:
			// Gamepad", which also tells two devices of the same name apart.
			if (StringUtil::compareNoCase(identifier, display_name))
				options.emplace_back(display_name, false);
			else
				options.emplace_back(fmt::format("{}: {}", identifier, display_name), false);
			names.push_back(identifier);
		}

		OpenChoiceDialog(TR("Select Device"), false, std::move(options),
			[port, names = std::move(names)](s32 index, const std::string&, bool)
			{
				if (index < 0 || static_cast<size_t>(index) >= names.size())
					return;
				// The device name is copied into the task, since the callback's own list may be
				// gone before the task runs. The dialog closes right away; the outcome arrives
				// later as a toast from MapDevice.
				Host::RunOnCPUThread([port, device = names[index]]() { MapDevice(port, device); }, false);
				CloseChoiceDialog();
			});
	}
} // namespace

// Begins the chain: devices are enumerated on the CPU thread, ChooseDevice shows them on the UI
// thread, and MapDevice writes the bindings back on the CPU thread. The call returns before any of
// this is finished. Port is the zero-based pad number.
void FullscreenUI::StartAutomaticBinding(u32 port)
{
	Host::RunOnCPUThread(
		[port]()
		{
			InputManager::DeviceList devices = InputManager::EnumerateDevices();
			ZADA::RunOnGSThread([port, devices = std::move(devices)]() { ChooseDevice(port, devices); });
		},
		false);
}

// Lists the saved profiles and copies the chosen one into the settings being edited. With no
// profiles there is only a toast and no dialog.
void FullscreenUI::DoLoadInputProfile()
{
	std::vector<std::string> names = Pad::GetInputProfileNames();
	if (names.empty())
	{
		ShowToast(ICON_WARNING, TR("No input profiles available."), TOAST_SECONDS);
		return;
	}

	ChoiceDialogOptions options;
	options.reserve(names.size());
	for (std::string& name : names)
		options.emplace_back(std::move(name), false);
	OpenChoiceDialog(Title(ICON_LOAD_PROFILE, "Load Profile"), false, std::move(options),
		[](s32 index, const std::string& name, bool)
		{
			if (index < 0)
				return;

			// The file is read before the lock is taken and before any setting is touched, so a
			// profile that fails to load leaves the current configuration as it was.
			INISettingsInterface profile(VMManager::GetInputProfilePath(name));
			if (!profile.Load())
			{
				ShowToast(ICON_WARNING, Format("Failed to load '{}'.", name), TOAST_SECONDS);
				CloseChoiceDialog();
				return;
			}

			{
				// Pad and USB settings are copied under one lock, so no other holder of the lock
				// sees half a profile. The destination is the first argument; saving passes the
				// same pair the other way round.
				auto lock = Host::GetSettingsLock();
				SettingsInterface* bsi = GetEditingSettingsInterface();
				Pad::CopyConfiguration(bsi, profile, true, true, IsEditingGameSettings(bsi));
				USB::CopyConfiguration(bsi, profile, true, true);
				SetSettingsChanged(bsi);
			}
			ShowToast(ICON_SUCCESS, Format("Input profile '{}' loaded.", name), TOAST_SECONDS);
			CloseChoiceDialog();
		});
}

// Offers "Create New..." at position 0, followed by the existing profiles. A position above 0
// overwrites the profile whose name is the entry's text.
void FullscreenUI::DoSaveInputProfile()
{
	ChoiceDialogOptions options;
	options.emplace_back(TR("Create New..."), false);
	for (std::string& name : Pad::GetInputProfileNames())
		options.emplace_back(std::move(name), false);

	OpenChoiceDialog(Title(ICON_SAVE_PROFILE, "Save Profile"), false, std::move(options),
		[](s32 index, const std::string& title, bool)
		{
			if (index < 0)
				return;
			if (index > 0)
			{
				DoSaveInputProfile(title);
				CloseChoiceDialog();
				return;
			}

			// The list is closed before the name prompt opens, so the two dialogs are not open
			// together.
			CloseChoiceDialog();
			OpenInputStringDialog(
				Title(ICON_SAVE_PROFILE, "Save Profile"),
				TR("Custom input profiles are used to override the Shared input profile for specific games.\n\nTo apply a custom input "
				   "profile to a game, go to its Game Properties, then change the 'Input Profile' on the Summary tab.\n\nEnter the name for "
				   "the new input profile:"),
				std::string(), Title("\uF067", "Create"),
				[](std::string text)
				{
					// An empty entry is dropped without a message; any other text goes to the
					// overload below, which checks it as a file name.
					if (!text.empty())
						DoSaveInputProfile(text);
				},
				std::string(), InputFilterType::None);
		});
}

void FullscreenUI::DoSaveInputProfile(const std::string& name)
{
	// A name that is no plain file name would write outside the profiles folder.
	if (!IsValidProfileName(name))
	{
		ShowToast(ICON_WARNING, Format("Failed to save input profile '{}'.", name), TOAST_SECONDS);
		return;
	}

	// A fresh file: whatever an older profile of the name held is gone.
	INISettingsInterface profile(VMManager::GetInputProfilePath(name));
	// Declared outside the locked block, so that the toast can report the result once the lock is
	// released.
	bool saved;
	{
		auto lock = Host::GetSettingsLock();
		SettingsInterface* bsi = GetEditingSettingsInterface();
		Pad::CopyConfiguration(&profile, *bsi, true, true, IsEditingGameSettings(bsi));
		USB::CopyConfiguration(&profile, *bsi, true, true);
		saved = profile.Save();
	}
	if (saved)
		ShowToast(ICON_SUCCESS, Format("Input profile '{}' saved.", name), TOAST_SECONDS);
	else
		ShowToast(ICON_WARNING, Format("Failed to save input profile '{}'.", name), TOAST_SECONDS);
}

// Asks first, and does nothing on "No". The callback then resets pads, hotkeys and USB under a
// single lock, so the three never appear partly reset to another holder of it.
void FullscreenUI::ResetControllerSettings()
{
	OpenConfirmMessageDialog(
		Title(ICON_RESET_CONTROLLER, "Reset Controller Settings"),
		TR("Are you sure you want to restore the default controller configuration?\n\nAll shared bindings and configuration will be "
		   "lost, but your input profiles will remain.\n\nYou cannot undo this action."),
		[](bool result)
		{
			if (!result)
				return;
			{
				auto lock = Host::GetSettingsLock();
				SettingsInterface* bsi = GetEditingSettingsInterface();
				Pad::SetDefaultControllerConfig(*bsi);
				Pad::SetDefaultHotkeyConfig(*bsi);
				USB::SetDefaultConfiguration(bsi);
				// Saved and applied with this frame rather than with some later, unrelated change.
				SetSettingsChanged(bsi);
			}
			ShowToast(ICON_SUCCESS, TR("Controller settings reset to default."), TOAST_SECONDS);
		},
		true, Title("\uF00C", "Yes"), Title("\uF00D", "No"));
}
