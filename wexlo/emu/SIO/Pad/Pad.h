// Controller kinds of the eight pad ports with their bindings and settings, the names the
// configuration stores them by, the pad each port holds as the overlays read it, and the controller
// configuration the settings screens write: defaults, automatic mapping, copies between layers
// (input profiles).
#pragma once

#include "common/SettingsInterface.h"
#include "common/Types.h"
#include "wexlo/config/ConfigDevices.h"
#include "wexlo/config/Host.h"
#include "wexlo/config/InputBindingInfo.h"
#include "wexlo/config/InputBindingKey.h"
#include "wexlo/config/SettingInfo.h"

#include <array>
#include <atomic>
#include <cstring>
#include <iterator>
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
	// without a name is a gap in the table. Only the DualShock 2 lists its inputs and settings until
	// the other controllers are part of this library.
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

	namespace Internal
	{
		using B = InputBindingInfo::Type;
		using G = GenericInputBinding;
		inline constexpr InputBindingInfo DUALSHOCK2_BINDINGS[] = {
			{"Up", "D-Pad Up", "\u219F", B::Button, 0, G::DPadUp},
			{"Right", "D-Pad Right", "\u21A0", B::Button, 1, G::DPadRight},
			{"Down", "D-Pad Down", "\u21A1", B::Button, 2, G::DPadDown},
			{"Left", "D-Pad Left", "\u219E", B::Button, 3, G::DPadLeft},
			{"Triangle", "Triangle", "\u21E1", B::Button, 4, G::Triangle},
			{"Circle", "Circle", "\u21E2", B::Button, 5, G::Circle},
			{"Cross", "Cross", "\u21E3", B::Button, 6, G::Cross},
			{"Square", "Square", "\u21E0", B::Button, 7, G::Square},
			{"Select", "Select", "\u21F7", B::Button, 8, G::Select},
			{"Start", "Start", "\u21F8", B::Button, 9, G::Start},
			{"L1", "L1 (Left Bumper)", "\u21B0", B::Button, 10, G::L1},
			{"L2", "L2 (Left Trigger)", "\u21B2", B::HalfAxis, 11, G::L2},
			{"R1", "R1 (Right Bumper)", "\u21B1", B::Button, 12, G::R1},
			{"R2", "R2 (Right Trigger)", "\u21B3", B::HalfAxis, 13, G::R2},
			{"L3", "L3 (Left Stick Button)", "\u21BA", B::Button, 14, G::L3},
			{"R3", "R3 (Right Stick Button)", "\u21BB", B::Button, 15, G::R3},
			{"Analog", "Analog Toggle", "\u21D4", B::Button, 16, G::Analog},
			{"Pressure", "Apply Pressure", "\u21F3", B::Button, 17, G::Unknown},
			{"LUp", "Left Stick Up", "\u21BE", B::HalfAxis, 18, G::LeftStickUp},
			{"LRight", "Left Stick Right", "\u21C0", B::HalfAxis, 19, G::LeftStickRight},
			{"LDown", "Left Stick Down", "\u21C2", B::HalfAxis, 20, G::LeftStickDown},
			{"LLeft", "Left Stick Left", "\u21BC", B::HalfAxis, 21, G::LeftStickLeft},
			{"RUp", "Right Stick Up", "\u21BF", B::HalfAxis, 22, G::RightStickUp},
			{"RRight", "Right Stick Right", "\u21C1", B::HalfAxis, 23, G::RightStickRight},
			{"RDown", "Right Stick Down", "\u21C3", B::HalfAxis, 24, G::RightStickDown},
			{"RLeft", "Right Stick Left", "\u21BD", B::HalfAxis, 25, G::RightStickLeft},
			{"LargeMotor", "Large (Low Frequency) Motor", nullptr, B::Motor, 0, G::LargeMotor},
			{"SmallMotor", "Small (High Frequency) Motor", nullptr, B::Motor, 0, G::SmallMotor},
		};

		inline constexpr const char* INVERT_OPTIONS[] = {
			"Not Inverted", "Invert Left/Right", "Invert Up/Down", "Invert Left/Right + Up/Down", nullptr};

		using S = SettingInfo::Type;
		inline constexpr SettingInfo DUALSHOCK2_SETTINGS[] = {
			{S::IntegerList, "InvertL", "Invert Left Stick", "Inverts the direction of the left analog stick.", "0", "0", "3", nullptr,
				nullptr, INVERT_OPTIONS, nullptr, 1.0f},
			{S::IntegerList, "InvertR", "Invert Right Stick", "Inverts the direction of the right analog stick.", "0", "0", "3", nullptr,
				nullptr, INVERT_OPTIONS, nullptr, 1.0f},
			{S::Float, "Deadzone", "Analog Deadzone",
				"Sets the analog stick deadzone, i.e. the fraction of the stick movement which will be ignored.", "0.00", "0.00", "1.00",
				"0.01", "%.0f%%", nullptr, nullptr, 100.0f},
			{S::Float, "AxisScale", "Analog Sensitivity",
				"Sets the analog stick axis scaling factor. A value between 130% and 140% is recommended when using recent "
				"controllers, e.g. DualShock 4, Xbox One Controller.",
				"1.33", "0.01", "2.00", "0.01", "%.0f%%", nullptr, nullptr, 100.0f},
			{S::Float, "LargeMotorScale", "Large Motor Vibration Scale",
				"Increases or decreases the intensity of low frequency vibration sent by the game.", "1.00", "0.00", "2.00", "0.01",
				"%.0f%%", nullptr, nullptr, 100.0f},
			{S::Float, "SmallMotorScale", "Small Motor Vibration Scale",
				"Increases or decreases the intensity of high frequency vibration sent by the game.", "1.00", "0.00", "2.00", "0.01",
				"%.0f%%", nullptr, nullptr, 100.0f},
			{S::Float, "ButtonDeadzone", "Button/Trigger Deadzone",
				"Sets the deadzone for activating buttons/triggers, i.e. the fraction of the trigger which will be ignored.", "0.00", "0.00",
				"1.00", "0.01", "%.0f%%", nullptr, nullptr, 100.0f},
			{S::Float, "PressureModifier", "Pressure Modifier Amount", "Sets the pressure when the modifier button is held.", "0.50",
				"0.01", "1.00", "0.01", "%.0f%%", nullptr, nullptr, 100.0f},
		};

		inline constexpr ControllerInfo CONTROLLER_INFOS[] = {
			{ControllerType::NotConnected, CONTROLLER_TYPE_NAMES[0], "Not Connected"},
			{ControllerType::DualShock2, CONTROLLER_TYPE_NAMES[1], "DualShock 2", "\u2441", DUALSHOCK2_BINDINGS,
				static_cast<u32>(std::size(DUALSHOCK2_BINDINGS)), DUALSHOCK2_SETTINGS, static_cast<u32>(std::size(DUALSHOCK2_SETTINGS)),
				VibrationCapabilities::LargeSmallMotors},
			{ControllerType::Guitar, CONTROLLER_TYPE_NAMES[2], "Guitar", "\u2443"},
			{ControllerType::Jogcon, CONTROLLER_TYPE_NAMES[3], "Jogcon", "\u2446"},
			{ControllerType::NeGcon, CONTROLLER_TYPE_NAMES[4], "NeGcon", "\u244B"},
			{ControllerType::Popn, CONTROLLER_TYPE_NAMES[5], "Pop'n Music", "\u22BF"},
		};
	} // namespace Internal

	inline const ControllerInfo* GetControllerInfo(ControllerType type)
	{
		const unsigned index = static_cast<unsigned>(type);
		return index < std::size(Internal::CONTROLLER_INFOS) ? &Internal::CONTROLLER_INFOS[index] : nullptr;
	}

	// Exact, case-sensitive match of a stored type name.
	inline const ControllerInfo* GetControllerInfoByName(std::string_view name)
	{
		for (const ControllerInfo& info : Internal::CONTROLLER_INFOS)
		{
			if (name == info.name)
				return &info;
		}
		return nullptr;
	}

	// Every kind as (stored name, display name in the interface's language), "None" first.
	inline std::vector<std::pair<const char*, const char*>> GetControllerTypeNames()
	{
		std::vector<std::pair<const char*, const char*>> names;
		for (const ControllerInfo& info : Internal::CONTROLLER_INFOS)
			names.emplace_back(info.name, info.GetLocalizedName());
		return names;
	}

	// The controller kind the port's section names ("Type"; the port's default when absent), null for
	// a name that is no kind.
	inline const ControllerInfo* GetConfigControllerType(const SettingsInterface& si, const std::string& section, u32 port)
	{
		std::string type;
		if (!si.GetStringValue(section.c_str(), "Type", &type))
			type = GetControllerInfo(GetDefaultPadType(port))->name;
		return GetControllerInfoByName(type);
	}

	// The default controller configuration: the input sources on, both multitaps off, pointer scales
	// 8, pad 1 a DualShock 2 on the keyboard's keys and the others unplugged, each with its kind's
	// setting defaults. Sections "InputSources", "Hotkeys", "Pad" and "Pad1" to "Pad8" are cleared first.
	void SetDefaultControllerConfig(SettingsInterface& si);
	// The default hotkey bindings, written over what "Hotkeys" holds.
	void SetDefaultHotkeyConfig(SettingsInterface& si);
	// Binds each input of the pad's kind to the device's binding for its generic input, deleting those
	// the device has none for; true when at least one was bound.
	bool MapController(SettingsInterface& si, u32 controller, const std::vector<std::pair<GenericInputBinding, std::string>>& mapping);
	// Copies the controller configuration from `src` to `dest` key by key; a key `src` lacks is deleted
	// from `dest`. The pad configuration is the multitaps, the pointer scales, the input sources' switches
	// and each pad's type and settings; the bindings are each pad's inputs and macros; the hotkeys are
	// the bindings of "Hotkeys".
	void CopyConfiguration(SettingsInterface* dest, const SettingsInterface& src, bool copy_pad_config = true, bool copy_pad_bindings = true,
		bool copy_hotkey_bindings = true);
	// The file titles of the "*.ini" files of the input-profiles folder, sorted by file name.
	std::vector<std::string> GetInputProfileNames();

	// A pad in a port: its kind and the current value of each binding of its kind's list (pressure 0 to
	// 255 for buttons, -1 to 1 for axes).
	class PadBase
	{
	public:
		virtual ~PadBase() = default;
		virtual ControllerType GetType() const = 0;
		virtual const ControllerInfo& GetInfo() const = 0;
		virtual float GetEffectiveInput(u32 index) const = 0;
	};

	namespace Internal
	{
		class NotConnectedPad final : public PadBase
		{
		public:
			ControllerType GetType() const override { return ControllerType::NotConnected; }
			const ControllerInfo& GetInfo() const override { return *GetControllerInfo(ControllerType::NotConnected); }
			float GetEffectiveInput(u32) const override { return 0.0f; }
		};
		inline NotConnectedPad s_not_connected;
		inline std::array<std::atomic<PadBase*>, NUM_CONTROLLER_PORTS> s_pads{};

		// The pad a port holds from now on; null puts the not-connected pad back. No pad is emulated in
		// this library, so every port holds the not-connected pad until one is installed. The caller
		// keeps the pad alive while it is installed.
		inline void SetPad(u32 port, PadBase* pad)
		{
			if (port < NUM_CONTROLLER_PORTS)
				s_pads[port].store(pad, std::memory_order_release);
		}
	} // namespace Internal

	// The pad of port 0 to 7, never null there (an unconnected port holds a not-connected pad); null
	// for any other port.
	inline PadBase* GetPad(u32 port)
	{
		if (port >= NUM_CONTROLLER_PORTS)
			return nullptr;
		PadBase* pad = Internal::s_pads[port].load(std::memory_order_acquire);
		return pad ? pad : &Internal::s_not_connected;
	}

	inline bool HasConnectedPad(u32 port)
	{
		return port < NUM_CONTROLLER_PORTS && GetPad(port)->GetType() != ControllerType::NotConnected;
	}

	// The pads' start and stop around a VM (wexlo/emu/MachineUnits.cpp): no pad is emulated yet, so
	// starting succeeds and stopping does nothing.
	bool Initialize();
	void Shutdown();

	// The pads' configuration from the settings, and the macro buttons' per-frame update
	// (wexlo/emu/MachineUnits.cpp): no pad is emulated yet, so both do nothing.
	void LoadConfig(const SettingsInterface& si);
	void UpdateMacroButtons();

	// What the input manager's bindings drive (wexlo/emu/MachineUnits.cpp): one input of a pad (0 to 1)
	// and a macro button (0 to 15). No pad is emulated yet, so both do nothing.
	void SetControllerState(u32 pad, u32 bind_index, float value);
	void SetMacroButtonState(InputBindingKey& key, u32 pad, u32 macro_index, bool state);

	// The pads' state stream ("PAD" marker). No pad is emulated yet: the stream holds the pads' small
	// record (wexlo/SaveStateComponents.cpp).
	bool Freeze(StateWrapper& sw);

} // namespace Pad
