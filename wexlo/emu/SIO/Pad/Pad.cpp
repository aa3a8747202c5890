// The controller configuration the settings screens write through the pad kinds' descriptions: the
// defaults, a host device's generic bindings mapped onto a pad, and copies between settings layers.
#include "wexlo/emu/SIO/Pad/Pad.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "wexlo/Input/InputManager.h"
#include "wexlo/Input/SDLInputSource.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/config/SettingsCopy.h"

#include <algorithm>

namespace
{
	// The input sources' settings keys, as the input manager names its sources, all enabled by
	// default. Kept here rather than asked of the input manager, whose text unit needs the host's key
	// names, which programs without a host do not link.
	constexpr const char* INPUT_SOURCE_NAMES[] = {"Keyboard", "Mouse", "SDL"};

	// Each name is the key under "Hotkeys" and each text its binding, with "&" joining keys that
	// are held together. CopyConfiguration copies hotkeys by the names the input manager lists, so
	// an entry here under a name outside that list would get its default but not be copied between
	// layers.
	constexpr std::pair<const char*, const char*> DEFAULT_HOTKEYS[] = {
		{"ToggleFullscreen", "Keyboard/Alt & Keyboard/Return"},
		{"CycleAspectRatio", "Keyboard/F6"},
		{"CycleInterlaceMode", "Keyboard/F5"},
		{"ToggleMipmapMode", "Keyboard/Insert"},
		{"GSDumpMultiFrame", "Keyboard/Control & Keyboard/Shift & Keyboard/F8"},
		{"Screenshot", "Keyboard/F8"},
		{"GSDumpSingleFrame", "Keyboard/Shift & Keyboard/F8"},
		{"ToggleSoftwareRendering", "Keyboard/F9"},
		{"ZoomIn", "Keyboard/Control & Keyboard/Plus"},
		{"ZoomOut", "Keyboard/Control & Keyboard/Minus"},
		{"InputRecToggleMode", "Keyboard/Shift & Keyboard/R"},
		{"LoadStateFromSlot", "Keyboard/F3"},
		{"SaveStateToSlot", "Keyboard/F1"},
		{"NextSaveStateSlot", "Keyboard/F2"},
		{"PreviousSaveStateSlot", "Keyboard/Shift & Keyboard/F2"},
		{"OpenPauseMenu", "Keyboard/Escape"},
		{"ToggleFrameLimit", "Keyboard/F4"},
		{"TogglePause", "Keyboard/Space"},
		{"ToggleSlowMotion", "Keyboard/Shift & Keyboard/Backtab"},
		{"ToggleTurbo", "Keyboard/Tab"},
		{"HoldTurbo", "Keyboard/Period"},
	};

	// The switch has no default case: a setting type not listed here writes nothing, and its key
	// stays absent after the section was cleared.
	void WriteSettingDefault(SettingsInterface& si, const char* section, const SettingInfo& setting)
	{
		switch (setting.type)
		{
			case SettingInfo::Type::Boolean: si.SetBoolValue(section, setting.name, setting.BooleanDefaultValue()); break;
			case SettingInfo::Type::Integer:
			case SettingInfo::Type::IntegerList: si.SetIntValue(section, setting.name, setting.IntegerDefaultValue()); break;
			case SettingInfo::Type::Float: si.SetFloatValue(section, setting.name, setting.FloatDefaultValue()); break;
			case SettingInfo::Type::String:
			case SettingInfo::Type::StringList:
			case SettingInfo::Type::Path: si.SetStringValue(section, setting.name, setting.StringDefaultValue()); break;
		}
	}

	// The first match wins when a device lists a generic input twice. The result points into
	// `mapping` itself, so it holds only while that vector lives unchanged.
	const std::string* FindMapping(
		const std::vector<std::pair<GenericInputBinding, std::string>>& mapping, GenericInputBinding generic)
	{
		const auto it =
			std::find_if(mapping.begin(), mapping.end(), [generic](const auto& pair) { return pair.first == generic; });
		return it != mapping.end() ? &it->second : nullptr;
	}

	// Sets the key to the device's binding for `generic`, or deletes it when the device has none.
	bool MapKey(SettingsInterface& si, const std::string& section, const char* key,
		const std::vector<std::pair<GenericInputBinding, std::string>>& mapping, GenericInputBinding generic)
	{
		const std::string* binding = FindMapping(mapping, generic);
		if (!binding)
		{
			// Deleting keeps a binding of a previously mapped device from staying active beside
			// the new ones.
			si.DeleteValue(section.c_str(), key);
			return false;
		}
		Console.WriteLn("(MapController) Map %s/%s to '%s'", section.c_str(), key, binding->c_str());
		si.SetStringValue(section.c_str(), key, binding->c_str());
		return true;
	}
} // namespace

void Pad::SetDefaultControllerConfig(SettingsInterface& si)
{
	// "Hotkeys" is emptied here and not filled again, so SetDefaultHotkeyConfig has to run after
	// this call; run before it, its bindings would be lost.
	si.ClearSection("InputSources");
	si.ClearSection("Hotkeys");
	si.ClearSection("Pad");

	for (const char* source : INPUT_SOURCE_NAMES)
		si.SetBoolValue("InputSources", source, true);
	si.SetBoolValue("InputSources", "SDLControllerEnhancedMode", true);
	si.SetBoolValue("InputSources", "SDLPS5PlayerLED", true);

	si.SetBoolValue("Pad", "MultitapPort1", false);
	si.SetBoolValue("Pad", "MultitapPort2", false);
	si.SetFloatValue("Pad", "PointerXScale", 8.0f);
	si.SetFloatValue("Pad", "PointerYScale", 8.0f);
	SDLInputSource::ResetRGBForAllPlayers(si);

	for (u32 pad = 0; pad < NUM_CONTROLLER_PORTS; pad++)
	{
		const std::string section = GetConfigSection(pad);
		si.ClearSection(section.c_str());
		// The record is used without a null check, so the default type of each position must have
		// an entry in the controller table.
		const ControllerInfo* info = GetControllerInfo(GetDefaultPadType(pad));
		si.SetStringValue(section.c_str(), "Type", info->name);
		for (u32 i = 0; i < info->num_settings; i++)
			WriteSettingDefault(si, section.c_str(), info->settings[i]);
	}

	// This has to follow the loop: MapController reads the pad's "Type" to know which inputs to
	// bind, and the loop's ClearSection would erase bindings written earlier.
	MapController(si, 0, InputManager::GetGenericBindingMapping("Keyboard"));
}

void Pad::SetDefaultHotkeyConfig(SettingsInterface& si)
{
	// Nothing is cleared first, so hotkeys outside the table keep the bindings they have.
	for (const auto& [hotkey, binding] : DEFAULT_HOTKEYS)
		si.SetStringValue("Hotkeys", hotkey, binding);
}

bool Pad::MapController(
	SettingsInterface& si, u32 controller, const std::vector<std::pair<GenericInputBinding, std::string>>& mapping)
{
	const std::string section = GetConfigSection(controller);
	// The kind comes from the settings, not from the pad now plugged in. An unknown type name ends
	// the call before any key is touched.
	const ControllerInfo* info = GetConfigControllerType(si, section, controller);
	if (!info)
		return false;

	u32 mapped = 0;
	for (u32 i = 0; i < info->num_bindings; i++)
	{
		const InputBindingInfo& bi = info->bindings[i];
		// Skipped entries are neither written nor deleted. Motors wait for the vibration step
		// below, which uses fixed key names.
		if (!bi.name || bi.bind_type == InputBindingInfo::Type::Motor || bi.generic_mapping == GenericInputBinding::Unknown)
			continue;
		mapped += MapKey(si, section, bi.name, mapping, bi.generic_mapping) ? 1 : 0;
	}

	if (info->vibration_caps == VibrationCapabilities::LargeSmallMotors)
	{
		mapped += MapKey(si, section, "SmallMotor", mapping, GenericInputBinding::SmallMotor) ? 1 : 0;
		mapped += MapKey(si, section, "LargeMotor", mapping, GenericInputBinding::LargeMotor) ? 1 : 0;
	}
	else if (info->vibration_caps == VibrationCapabilities::SingleMotor)
	{
		// The one motor takes the device's large motor if it has one, otherwise the small one.
		// With neither, the lookup in MapKey fails as well and "Motor" is deleted.
		const GenericInputBinding motor = FindMapping(mapping, GenericInputBinding::LargeMotor) ? GenericInputBinding::LargeMotor
																								: GenericInputBinding::SmallMotor;
		mapped += MapKey(si, section, "Motor", mapping, motor) ? 1 : 0;
	}
	// False does not mean the settings are unchanged: an empty mapping binds nothing, yet deletes
	// the key of each input visited above.
	return mapped > 0;
}

void Pad::CopyConfiguration(SettingsInterface* dest, const SettingsInterface& src, bool copy_pad_config, bool copy_pad_bindings,
	bool copy_hotkey_bindings)
{
	if (copy_pad_config)
	{
		SettingsCopy::Bool(dest, src, "Pad", "MultitapPort1");
		SettingsCopy::Bool(dest, src, "Pad", "MultitapPort2");
		SettingsCopy::Float(dest, src, "Pad", "PointerXScale");
		SettingsCopy::Float(dest, src, "Pad", "PointerYScale");
		for (const char* source : INPUT_SOURCE_NAMES)
			SettingsCopy::Bool(dest, src, "InputSources", source);
		SettingsCopy::Bool(dest, src, "InputSources", "SDLControllerEnhancedMode");
		SettingsCopy::Bool(dest, src, "InputSources", "SDLPS5PlayerLED");
	}

	for (u32 pad = 0; pad < NUM_CONTROLLER_PORTS; pad++)
	{
		const std::string section_name = GetConfigSection(pad);
		const char* section = section_name.c_str();
		if (copy_pad_config)
			SettingsCopy::String(dest, src, section, "Type");

		// The kind is read from `src`, since its names decide which keys to copy. With
		// copy_pad_config off, `dest` keeps its own type and still receives bindings under the
		// names of the source's kind. An unknown type skips the rest of this pad, though its
		// "Type" has been copied by then.
		const ControllerInfo* info = GetConfigControllerType(src, section_name, pad);
		if (!info)
			continue;

		if (copy_pad_bindings)
		{
			for (u32 i = 0; i < info->num_bindings; i++)
			{
				if (info->bindings[i].name)
					SettingsCopy::StringList(dest, src, section, info->bindings[i].name);
			}
			// Macro keys count from 1, "Macro1" to "Macro16", while the macro indices of
			// SetMacroButtonState run from 0 to 15.
			for (u32 n = 1; n <= NUM_MACRO_BUTTONS_PER_CONTROLLER; n++)
			{
				SettingsCopy::StringList(dest, src, section, fmt::format("Macro{}", n).c_str());
				SettingsCopy::Float(dest, src, section, fmt::format("Macro{}Pressure", n).c_str());
				SettingsCopy::Float(dest, src, section, fmt::format("Macro{}Deadzone", n).c_str());
				SettingsCopy::String(dest, src, section, fmt::format("Macro{}Binds", n).c_str());
				SettingsCopy::UInt(dest, src, section, fmt::format("Macro{}Frequency", n).c_str());
				SettingsCopy::Bool(dest, src, section, fmt::format("Macro{}Toggle", n).c_str());
			}
		}

		if (copy_pad_config)
		{
			SettingsCopy::Float(dest, src, section, "AxisScale");
			// Both scales are copied for a kind with a single motor too; only kinds without
			// vibration leave them out.
			if (info->vibration_caps != VibrationCapabilities::NoVibration)
			{
				SettingsCopy::Float(dest, src, section, "LargeMotorScale");
				SettingsCopy::Float(dest, src, section, "SmallMotorScale");
			}
			for (u32 i = 0; i < info->num_settings; i++)
				info->settings[i].CopyValue(dest, src, section, info->settings[i].name);
		}
	}

	if (copy_hotkey_bindings)
	{
		// The list of known hotkeys drives the copy, so a key in the source's "Hotkeys" that is
		// not in that list stays behind.
		for (const HotkeyInfo* hotkey : InputManager::GetHotkeyList())
			SettingsCopy::StringList(dest, src, "Hotkeys", hotkey->name);
	}
}

std::vector<std::string> Pad::GetInputProfileNames()
{
	FileSystem::FindResultsArray files;
	FileSystem::FindFiles(
		EmuFolders::InputProfiles.c_str(), "*.ini", FINDFILES_FILES | FINDFILES_HIDDEN | FINDFILES_RELATIVE_NAMES, &files);
	std::vector<std::string> file_names;
	file_names.reserve(files.size());
	for (const FILESYSTEM_FIND_DATA& file : files)
		file_names.push_back(file.file_name);
	// Sorting happens while the extension is still there, which affects the order: "a b.ini" comes
	// before "a.ini" because a space sorts below a dot, although the title "a" alone would sort
	// first. The comparison is by character code, so capitals precede small letters.
	std::sort(file_names.begin(), file_names.end());
	std::vector<std::string> names;
	names.reserve(file_names.size());
	for (const std::string& name : file_names)
		names.emplace_back(Path::GetFileTitle(name));
	return names;
}
