// The controller page (profiles and reset, input sources, multitaps, each pad with its bindings,
// macros and settings, the USB ports) and the hotkey page, drawn under the settings lock on the
// editing layer. A choice dialog's callback runs later, so it carries copies of what it writes and
// takes the lock itself.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "ImGuiFullscreen.h"

#include "common/SettingsInterface.h"
#include "common/StringUtil.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/USB/USB.h"
#include "wexlo/hotkeys/Hotkeys.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
	using namespace ImGuiFullscreen;
	using FullscreenUI::GetEditingSettingsInterface;
	using FullscreenUI::IsEditingGameSettings;
	using FullscreenUI::SetSettingsChanged;

	constexpr const char* ICON_GAMEPAD = "\uF11B";
	constexpr const char* ICON_MAGIC = "\uF0D0";
	constexpr const char* ICON_PLUG = "\uF1E6";
	constexpr const char* ICON_USB = "\u235A";
	constexpr const char* ICON_TRASH = "\uF1F8";
	constexpr const char* ICON_MACRO = "\uF0E7";
	constexpr const char* ICON_LIST = "\uF03A";
	constexpr const char* ICON_SLIDERS = "\uF1DE";

	// The pads in the order of their ports' slots: port 1's A to D, then port 2's.
	constexpr u32 PAD_ORDER[Pad::NUM_CONTROLLER_PORTS] = {0, 2, 3, 4, 1, 5, 6, 7};
	// Indexed by the slot half of PadPortAndSlot, 0 to 3.
	constexpr const char* SLOT_LETTERS[] = {"A", "B", "C", "D"};

	const char* TR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	std::string Title(const char* icon, const char* label)
	{
		return fmt::format("{} {}", icon, TR(label));
	}

	// The icon-prefixed translation used as the format of its numbers.
	template <typename... Args>
	std::string TitleFormat(const char* icon, const char* label, Args&&... args)
	{
		// The title is translated first and formatted second, so the placeholders must survive
		// translation. With label "USB Port {}" and the argument 1, the text after the icon is
		// "USB Port 1".
		return fmt::format(fmt::runtime(Title(icon, label)), std::forward<Args>(args)...);
	}

	// A heading of these pages; the row recorder lists it with the rows, as the page's layout.
	void Heading(const std::string& title)
	{
		MenuHeading(title.c_str());
		// The recorder's signature wants a place to report a press. A heading cannot be pressed,
		// so the value is discarded.
		bool pressed = false;
		RecordMenuRow(title, title.c_str(), nullptr, nullptr, false, false, pressed);
	}

	// A key made on the fly, kept for the process: a setting's dialog holds on to the key it writes.
	const char* KeepKey(std::string key)
	{
		// A std::set never moves its elements, so a returned pointer stays valid while more keys
		// are added. Inserting a key that is already there returns the stored one, so drawing the
		// same row every frame does not make the set grow.
		static std::set<std::string> s_keys;
		return s_keys.insert(std::move(key)).first->c_str();
	}

	// The common layout of the controller and hotkey pages. Each page must finish with
	// EndMenuButtons.
	void BeginPage()
	{
		BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);
	}

	// A two-state toggle over a boolean key, without the game's "Use Global Setting" state.
	void DrawPlainToggle(SettingsInterface* bsi, const std::string& title, const char* summary, const char* section,
		const char* key, bool default_value, bool enabled = true)
	{
		// The value is written only when the row is toggled, so merely showing the page never
		// stores a default. The caller already holds the settings lock.
		bool value = bsi->GetBoolValue(section, key, default_value);
		if (ToggleButton(title.c_str(), summary, &value, enabled))
		{
			bsi->SetBoolValue(section, key, value);
			SetSettingsChanged(bsi);
		}
	}

	// Pad 0 and 1 are the ports' first slots; 2 to 4 port 1's others, 5 to 7 port 2's.
	std::pair<u32, u32> PadPortAndSlot(u32 pad)
	{
		// Examples: pad 3 gives port 0, slot 2, which is 1C on the page, and pad 6 gives port 1,
		// slot 2, which is 2C. PAD_ORDER has to agree with this mapping, or the headings would
		// appear out of order.
		if (pad < 2)
			return {pad, 0};
		return pad <= 4 ? std::pair<u32, u32>(0, pad - 1) : std::pair<u32, u32>(1, pad - 4);
	}

	// These rows only start the operations; each one asks through its own dialog before it changes
	// anything.
	void DrawConfigurationSection()
	{
		Heading(TR("Configuration"));
		if (MenuButton(Title(FullscreenUI::ICON_LOAD_PROFILE, "Load Profile").c_str(),
				TR("Replaces these settings with a previously saved input profile.")))
			FullscreenUI::DoLoadInputProfile();
		if (MenuButton(Title(FullscreenUI::ICON_SAVE_PROFILE, "Save Profile").c_str(),
				TR("Stores the current settings to an input profile.")))
			FullscreenUI::DoSaveInputProfile();
		if (MenuButton(Title(FullscreenUI::ICON_RESET_CONTROLLER, "Reset Settings").c_str(),
				TR("Resets all configuration to defaults (including bindings).")))
			FullscreenUI::ResetControllerSettings();
	}

	void DrawInputSourcesSection(SettingsInterface* bsi)
	{
		Heading(TR("Input Sources"));
		// Read before the SDL toggle is drawn, so switching SDL changes the enhanced-mode row's
		// enabled state from the next frame on.
		const bool sdl = bsi->GetBoolValue("InputSources", "SDL", true);
		DrawPlainToggle(bsi, Title(ICON_GAMEPAD, "Enable SDL Input Source"),
			TR("The SDL input source supports most controllers."), "InputSources", "SDL", true);
		DrawPlainToggle(bsi, Title(ICON_GAMEPAD, "DualShock 4 / DualSense Enhanced Mode"),
			TR("Provides vibration and LED control support over Bluetooth."), "InputSources", "SDLControllerEnhancedMode", true,
			sdl);
		// Read after its toggle, unlike the SDL flag, so the player LED row follows a click in the
		// same frame.
		const bool enhanced = bsi->GetBoolValue("InputSources", "SDLControllerEnhancedMode", true);
		FullscreenUI::DrawToggleSetting(bsi, Title(ICON_GAMEPAD, "Enable DualSense Player LED").c_str(),
			TR("Enable/Disable the Player LED on DualSense controllers."), "InputSources", "SDLPS5PlayerLED", true, enhanced);
	}

	void DrawMultitapSection(SettingsInterface* bsi)
	{
		Heading(TR("Multitap"));
		const char* summary = TR("Enables an additional three controller slots. Not supported in all games.");
		DrawPlainToggle(bsi, Title(ICON_PLUG, "Multitap on Console Port 1"), summary, "Pad", "MultitapPort1", false);
		DrawPlainToggle(bsi, Title(ICON_PLUG, "Multitap on Console Port 2"), summary, "Pad", "MultitapPort2", false);
	}

	// Lets the user pick the pad's controller type. Current may be null when the configured type
	// is unknown, and then no entry is marked.
	void OpenControllerTypeChoice(SettingsInterface* bsi, u32 pad, const char* section, const Pad::ControllerInfo* current)
	{
		std::vector<std::pair<const char*, const char*>> types = Pad::GetControllerTypeNames();
		ChoiceDialogOptions options;
		options.reserve(types.size());
		for (const auto& [name, display_name] : types)
			options.emplace_back(display_name, current && std::strcmp(current->name, name) == 0);
		// The callback owns the type list and a copy of the section name. It keeps the game flag
		// instead of bsi and finds the layer again when it runs.
		OpenChoiceDialog(TitleFormat(ICON_GAMEPAD, "Port {} Controller Type", pad + 1), false, std::move(options),
			[game = IsEditingGameSettings(bsi), section = std::string(section), types = std::move(types)](
				s32 index, const std::string&, bool)
			{
				if (index < 0 || static_cast<size_t>(index) >= types.size())
					return;
				auto lock = Host::GetSettingsLock();
				SettingsInterface* target = GetEditingSettingsInterface(game);
				// Stores the internal name found by position, not the localized one on display, so
				// the setting does not depend on the interface language.
				target->SetStringValue(section.c_str(), "Type", types[index].first);
				SetSettingsChanged(target);
				CloseChoiceDialog();
			});
	}

	// Draws everything for one pad: type, mapping, bindings, macros, then settings. Multitap holds
	// one flag per console port, and expanded is this pad's own row of fold states, which the
	// macro groups can change.
	void DrawPad(SettingsInterface* bsi, u32 pad, const char* section, const bool multitap[2],
		bool expanded[Pad::NUM_MACRO_BUTTONS_PER_CONTROLLER])
	{
		const auto [port, slot] = PadPortAndSlot(pad);
		// An additional slot is left out while its port's multitap is off. Its stored
		// configuration is not touched, so it is back as soon as the multitap is.
		if (FileMcd_IsMultitapSlot(pad) && !multitap[port])
			return;

		// Several pads draw rows with the same titles, such as "Automatic Mapping", and the pushed
		// ID keeps them distinct for ImGui. Every return after this point must pop it.
		ImGui::PushID(static_cast<int>(pad));
		const auto numbered = [&](const char* icon, const char* label, const char* label_with_slot)
		{
			// The slot letter is added only with the multitap on. Pad 0 is "Controller Port 1"
			// without it and "Controller Port 1A" with it, next to pad 2 as "Controller Port 1B".
			return multitap[port] ? TitleFormat(icon, label_with_slot, port + 1, SLOT_LETTERS[slot])
								  : TitleFormat(icon, label, port + 1);
		};
		Heading(numbered(ICON_PLUG, "Controller Port {}", "Controller Port {}{}"));

		const Pad::ControllerInfo* info = Pad::GetConfigControllerType(*bsi, section, pad);
		if (MenuButton(Title(ICON_GAMEPAD, "Controller Type").c_str(), info ? info->GetLocalizedName() : TR("Unknown")))
			OpenControllerTypeChoice(bsi, pad, section, info);

		// With an unknown type or one without bindings, only the type row remains, so the user can
		// still choose another.
		if (!info || info->num_bindings == 0)
		{
			ImGui::PopID();
			return;
		}

		// Passes the pad number, not the console port, because the mapping is made for one pad.
		if (MenuButton(
				Title(ICON_MAGIC, "Automatic Mapping").c_str(), TR("Attempts to map the selected port to a chosen controller.")))
			FullscreenUI::StartAutomaticBinding(pad);

		for (u32 i = 0; i < info->num_bindings; i++)
		{
			const InputBindingInfo& bi = info->bindings[i];
			// Entries without a name have no key to bind to and are skipped.
			if (bi.name)
				FullscreenUI::DrawInputBindingButton(
					bsi, bi.bind_type, section, bi.name, Host::TranslateToCString("Pad", bi.display_name), bi.icon_name, true);
		}

		Heading(numbered(ICON_MACRO, "Controller Port {} Macros", "Controller Port {}{} Macros"));
		for (u32 macro = 0; macro < Pad::NUM_MACRO_BUTTONS_PER_CONTROLLER; macro++)
			FullscreenUI::DrawPadMacroGroup(bsi, pad, macro, section, *info, expanded[macro]);

		if (info->num_settings > 0)
		{
			Heading(numbered(ICON_SLIDERS, "Controller Port {} Settings", "Controller Port {}{} Settings"));
			for (u32 i = 0; i < info->num_settings; i++)
				FullscreenUI::DrawSettingInfoSetting(bsi, section, info->settings[i].name, info->settings[i], "Pad");
		}
		ImGui::PopID();
	}

	// Works like the controller type choice, but the port number is enough for the callback, as
	// USB::SetConfigDevice is given the port and the device name.
	void OpenUSBDeviceChoice(SettingsInterface* bsi, u32 port, const std::string& current)
	{
		std::vector<std::pair<const char*, const char*>> types = USB::GetDeviceTypes();
		ChoiceDialogOptions options;
		options.reserve(types.size());
		for (const auto& [name, display_name] : types)
			options.emplace_back(display_name, current == name);
		OpenChoiceDialog(TitleFormat(ICON_USB, "Port {} Device", port + 1), false, std::move(options),
			[game = IsEditingGameSettings(bsi), port, types = std::move(types)](s32 index, const std::string&, bool)
			{
				if (index < 0 || static_cast<size_t>(index) >= types.size())
					return;
				auto lock = Host::GetSettingsLock();
				SettingsInterface* target = GetEditingSettingsInterface(game);
				USB::SetConfigDevice(*target, port, types[index].first);
				SetSettingsChanged(target);
				CloseChoiceDialog();
			});
	}

	void OpenUSBSubtypeChoice(SettingsInterface* bsi, u32 port, const std::string& type, u32 current)
	{
		const std::span<const char* const> subtypes = USB::GetDeviceSubtypes(type);
		ChoiceDialogOptions options;
		options.reserve(subtypes.size());
		// Subtypes have no separate identifier: the position in this list is the stored subtype
		// number, which is why the callback casts the index directly.
		for (size_t i = 0; i < subtypes.size(); i++)
			options.emplace_back(subtypes[i], i == current);
		OpenChoiceDialog(TitleFormat(ICON_USB, "Port {} Subtype", port + 1), false, std::move(options),
			[game = IsEditingGameSettings(bsi), port, type](s32 index, const std::string&, bool)
			{
				if (index < 0)
					return;
				auto lock = Host::GetSettingsLock();
				SettingsInterface* target = GetEditingSettingsInterface(game);
				// The type is captured along with the port, so the subtype is written for the
				// device the list was made for, even if the port's device has changed since.
				USB::SetConfigSubType(*target, port, type, static_cast<u32>(index));
				SetSettingsChanged(target);
				CloseChoiceDialog();
			});
	}

	// Draws one USB port from the top down: the device type decides which subtypes exist, and type
	// and subtype together decide the bindings and settings listed.
	void DrawUSBPort(SettingsInterface* bsi, u32 port)
	{
		ImGui::PushID(static_cast<int>(port));
		Heading(TitleFormat(ICON_USB, "USB Port {}", port + 1));

		const std::string type = USB::GetConfigDevice(*bsi, port);
		if (MenuButton(Title(ICON_USB, "Device Type").c_str(), USB::GetDeviceName(type)))
			OpenUSBDeviceChoice(bsi, port, type);
		// Without a device there is nothing further to configure; the ID pushed above is popped
		// before leaving.
		if (type.empty() || type == "None")
		{
			ImGui::PopID();
			return;
		}

		const u32 subtype = USB::GetConfigSubType(*bsi, port, type);
		if (!USB::GetDeviceSubtypes(type).empty())
		{
			if (MenuButton(Title(ICON_LIST, "Device Subtype").c_str(), USB::GetDeviceSubtypeName(type, subtype)))
				OpenUSBSubtypeChoice(bsi, port, type, subtype);
		}

		const std::string section = USB::GetConfigSection(static_cast<int>(port));
		const std::span<const InputBindingInfo> bindings = USB::GetDeviceBindings(type, subtype);
		if (!bindings.empty())
		{
			Heading(TitleFormat(ICON_GAMEPAD, "{} Bindings", USB::GetDeviceName(type)));
			if (MenuButton(Title(ICON_TRASH, "Clear Bindings").c_str(), TR("Clears all bindings for this USB controller.")))
			{
				// Clears immediately and without a confirmation. No lock is taken here, because
				// the page is already drawn under it.
				USB::ClearPortBindings(*bsi, port);
				SetSettingsChanged(bsi);
			}
			for (const InputBindingInfo& bi : bindings)
			{
				if (!bi.name)
					continue;
				FullscreenUI::DrawInputBindingButton(bsi, bi.bind_type, section.c_str(),
					USB::GetConfigSubKey(type, bi.name).c_str(), Host::TranslateToCString("USB", bi.display_name), bi.icon_name,
					true);
			}
		}

		const std::span<const SettingInfo> settings = USB::GetDeviceSettings(type, subtype);
		if (!settings.empty())
		{
			Heading(TitleFormat(ICON_SLIDERS, "{} Settings", USB::GetDeviceName(type)));
			// Section and key are local strings that end with this function, while a setting's
			// dialog may need them later, so both are passed as kept copies.
			for (const SettingInfo& si : settings)
				FullscreenUI::DrawSettingInfoSetting(
					bsi, KeepKey(section), KeepKey(USB::GetConfigSubKey(type, si.name)), si, "USB");
		}
		ImGui::PopID();
	}
} // namespace

void FullscreenUI::DrawControllerSettingsPage()
{
	// Indexed by pad number, not by drawing order: pad 2 uses "Pad3" although it is drawn second,
	// as port 1's slot B.
	static constexpr const char* sections[Pad::NUM_CONTROLLER_PORTS] = {
		"Pad1", "Pad2", "Pad3", "Pad4", "Pad5", "Pad6", "Pad7", "Pad8"};
	// Which macro groups are unfolded, per pad, for the life of the process.
	static bool macro_button_expanded[Pad::NUM_CONTROLLER_PORTS][Pad::NUM_MACRO_BUTTONS_PER_CONTROLLER] = {};

	SettingsInterface* bsi = GetEditingSettingsInterface();
	BeginPage();
	DrawConfigurationSection();
	DrawInputSourcesSection(bsi);
	DrawMultitapSection(bsi);

	// Read after the toggles, so that a multitap turned on shows its slots in this frame.
	const bool multitap[2] = {bsi->GetBoolValue("Pad", "MultitapPort1", false), bsi->GetBoolValue("Pad", "MultitapPort2", false)};
	// Follows PAD_ORDER, so the slots of one console port stand together. The sections come out as
	// Pad1, Pad3, Pad4, Pad5, then Pad2, Pad6, Pad7, Pad8.
	for (const u32 pad : PAD_ORDER)
		DrawPad(bsi, pad, sections[pad], multitap, macro_button_expanded[pad]);

	for (u32 port = 0; port < USB::NUM_PORTS; port++)
		DrawUSBPort(bsi, port);
	EndMenuButtons();
}

// Draws a binding row for each cached hotkey, with a heading before each run of the same category.
// All bindings go to the "Hotkeys" section.
void FullscreenUI::DrawHotkeySettingsPage()
{
	SettingsInterface* bsi = GetEditingSettingsInterface();
	BeginPage();
	const char* category = nullptr;
	for (const HotkeyInfo* hotkey : Internal::GetHotkeyListCache())
	{
		// Compares with the previous entry only, so the list has to be grouped by category; a
		// category that came up again later would get a second heading. The null start value gives
		// the first entry its heading.
		if (!category || std::strcmp(hotkey->category, category) != 0)
		{
			category = hotkey->category;
			Heading(Host::TranslateToCString("Hotkeys", category));
		}
		DrawInputBindingButton(bsi, InputBindingInfo::Type::Button, "Hotkeys", hotkey->name,
			Host::TranslateToCString("Hotkeys", hotkey->display_name), nullptr, false);
	}
	EndMenuButtons();
}
