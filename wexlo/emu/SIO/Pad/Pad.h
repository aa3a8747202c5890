// Controller kinds of the eight pad positions with their bindings and settings, the names the
// configuration stores them by, the pads themselves (built from the settings, driven by the host
// input and macro buttons, saved in save states), and the controller configuration the settings
// screens write: defaults, automatic mapping, copies between layers (input profiles).
#pragma once

#include "common/SettingsInterface.h"
#include "common/Types.h"
#include "wexlo/config/ConfigDevices.h"
#include "wexlo/config/Host.h"
#include "wexlo/config/InputBindingInfo.h"
#include "wexlo/config/InputBindingKey.h"
#include "wexlo/config/SettingInfo.h"
#include "wexlo/emu/SIO/Pad/PadBase.h"

#include <array>
#include <memory>
#include <unordered_map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

class StateWrapper;

namespace Pad
{
	enum class VibrationCapabilities : u8
	{
		NoVibration = 0,
		LargeSmallMotors = 1,
		SingleMotor = 2,
	};

	inline constexpr u32 NUM_MACRO_BUTTONS_PER_CONTROLLER = 16;

	// Static description of one controller kind; its name is the stored type name. The icon is a
	// glyph text (or null) and the bindings are the inputs the kind reports, in the order its pads
	// give their values; each binding's name is also its key in the port's section, and an entry
	// without a name is a gap in the table.
	struct ControllerInfo
	{
		ControllerType type;
		const char* name;
		const char* display_name = nullptr;
		const char* icon_name = nullptr;
		const InputBindingInfo* bindings = nullptr;
		u32 num_bindings = 0;
		const SettingInfo* settings = nullptr;
		u32 num_settings = 0;
		VibrationCapabilities vibration_caps = VibrationCapabilities::NoVibration;

		// The display name in the language of the interface.
		const char* GetLocalizedName() const { return Host::TranslateToCString("Pad", display_name); }
	};

	// The record of a kind; none for a value outside the table.
	const ControllerInfo* GetControllerInfo(ControllerType type);
	// Exact, case-sensitive match of a stored type name.
	const ControllerInfo* GetControllerInfoByName(std::string_view name);

	// Every kind as (stored name, display name in the interface's language), "None" first.
	std::vector<std::pair<const char*, const char*>> GetControllerTypeNames();

	// The controller kind the port's section names ("Type"; the port's default when absent), null for
	// a name that is no kind.
	const ControllerInfo* GetConfigControllerType(const SettingsInterface& si, const std::string& section, u32 port);

	// The default controller configuration: the input sources on, both multitaps off, pointer scales
	// 8, pad 1 a DualShock 2 on the keyboard's keys and the others unplugged, each with its kind's
	// setting defaults. Sections "InputSources", "Hotkeys", "Pad" and "Pad1" to "Pad8" are cleared first.
	void SetDefaultControllerConfig(SettingsInterface& si);
	// The default hotkey bindings, written over what "Hotkeys" holds.
	void SetDefaultHotkeyConfig(SettingsInterface& si);
	// Binds each input of the pad's kind to the device's binding for its generic input, deleting those
	// the device has none for; true when at least one was bound.
	bool MapController(
		SettingsInterface& si, u32 controller, const std::vector<std::pair<GenericInputBinding, std::string>>& mapping);
	// Copies the controller configuration from `src` to `dest` key by key; a key `src` lacks is deleted
	// from `dest`. The pad configuration is the multitaps, the pointer scales, the input sources' switches
	// and each pad's type and settings; the bindings are each pad's inputs and macros; the hotkeys are
	// the bindings of "Hotkeys".
	void CopyConfiguration(SettingsInterface* dest, const SettingsInterface& src, bool copy_pad_config = true,
		bool copy_pad_bindings = true, bool copy_hotkey_bindings = true);
	// The file titles of the "*.ini" files of the input-profiles folder, sorted by file name.
	std::vector<std::string> GetInputProfileNames();

	// One macro button of a pad: the inputs it presses (none: the macro is inert), the state of each
	// of its trigger keys, and its repeat.
	struct MacroButton
	{
		std::vector<u32> inputIndices;
		std::unordered_map<u64, bool> triggerKeys;
		float pressure = 1.0f;
		u16 repeatFrequency = 0; // vertical syncs; 0 does not repeat
		u16 repeatCountdown = 0;
		bool outputOn = false; // the inputs are pressed now
		bool active = false;   // the trigger is held, or toggled on
		bool toggleMode = false;
	};

	// The pads' start and stop around a VM; Shutdown destroys the eight pads.
	bool Initialize();
	void Shutdown();

	// Rebuilds the pads whose type or multitap changed, and gives every pad its settings and macros.
	void LoadConfig(const SettingsInterface& si);
	// The macros' repeat, once per vertical sync.
	void UpdateMacroButtons();

	// The pad of position 0 to 7 (never null there: a position without a pad holds a not-connected
	// one), null for any other position; and the pad of a port's multitap slot.
	PadBase* GetPad(u32 pad);
	PadBase* GetPad(u32 port, u32 slot);
	bool HasConnectedPad(u32 pad);

	// What the input manager's bindings drive: one input of a pad, and a macro button (0 to 15).
	void SetControllerState(u32 pad, u32 bind_index, float value);
	void SetMacroButtonState(InputBindingKey& key, u32 pad, u32 macro_index, bool state);

	// The pads' save-state block ("PAD"): each position's type and the pad's own state. A saved type
	// other than the pad's is read through a pad of that type and the position's pad is then
	// plugged in again.
	bool Freeze(StateWrapper& sw);

	namespace Internal
	{
		// Makes the pad of a type for a position (not connected for a type outside the table) and puts
		// it in place of the position's previous pad.
		PadBase* CreatePad(u32 pad, ControllerType type, u64 ejectCountdown = 0);
		// Puts a pad of the caller's making at a position (null leaves the position empty).
		void SetPad(u32 pad, std::unique_ptr<PadBase> instance);
		// The macro buttons of a pad, as the last load built them.
		const std::array<MacroButton, NUM_MACRO_BUTTONS_PER_CONTROLLER>& GetMacroButtons(u32 pad);
	} // namespace Internal
} // namespace Pad
