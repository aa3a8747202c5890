// Controller kinds of the eight pad ports and the names the configuration stores them by.
#pragma once

#include "common/SettingsInterface.h"
#include "common/Types.h"

#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace Pad
{
	enum class ControllerType : u8
	{
		NotConnected = 0,
		DualAnalog = 1,
		Guitar = 2,
		ButtonController = 3,
		JogController = 4,
		TwistController = 5,
		Last = TwistController,
	};

	inline constexpr u32 NUM_CONTROLLER_PORTS = 8;

	// Static description of one controller kind; its name is the stored type name, its bindings the
	// keys of its port's section that hold the bound inputs. Only the DualAnalog's bindings are listed
	// until the controllers themselves are part of this library.
	struct ControllerInfo
	{
		ControllerType type;
		const char* name;
		const char* const* bindings;
		u32 num_bindings;
	};

	inline constexpr const char* DUALANALOG_BINDINGS[] = {"Up", "Right", "Down", "Left", "Triangle", "Circle", "Cross",
		"Square", "Select", "Start", "L1", "L2", "R1", "R2", "L3", "R3", "Analog", "LUp", "LRight", "LDown", "LLeft", "RUp",
		"RRight", "RDown", "RLeft", "LargeMotor", "SmallMotor"};

	inline const ControllerInfo* GetControllerInfo(ControllerType type)
	{
		static constexpr ControllerInfo infos[] = {
			{ControllerType::NotConnected, "None", nullptr, 0},
			{ControllerType::DualAnalog, "DualAnalog", DUALANALOG_BINDINGS, static_cast<u32>(std::size(DUALANALOG_BINDINGS))},
			{ControllerType::Guitar, "Guitar", nullptr, 0},
			{ControllerType::ButtonController, "ButtonController", nullptr, 0},
			{ControllerType::JogController, "JogController", nullptr, 0},
			{ControllerType::TwistController, "TwistController", nullptr, 0},
		};
		const unsigned index = static_cast<unsigned>(type);
		return index < std::size(infos) ? &infos[index] : nullptr;
	}

	inline const ControllerInfo* GetControllerInfoByName(std::string_view name)
	{
		for (unsigned i = 0; i <= static_cast<unsigned>(ControllerType::Last); i++)
		{
			const ControllerInfo* info = GetControllerInfo(static_cast<ControllerType>(i));
			if (name == info->name)
				return info;
		}
		return nullptr;
	}

	inline ControllerType GetDefaultPadType(u32 port)
	{
		return port == 0 ? ControllerType::DualAnalog : ControllerType::NotConnected;
	}

	inline std::string GetConfigSection(u32 port)
	{
		return fmt::format("Pad{}", port + 1);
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

	// The multitap switches of section "Pad" and each port's controller type. Bindings and the
	// controllers' own settings come with the input sources.
	inline void SetDefaultControllerConfig(SettingsInterface& si)
	{
		si.SetBoolValue("Pad", "MultitapPort1", false);
		si.SetBoolValue("Pad", "MultitapPort2", false);
		for (u32 port = 0; port < NUM_CONTROLLER_PORTS; port++)
			si.SetStringValue(GetConfigSection(port).c_str(), "Type", GetControllerInfo(GetDefaultPadType(port))->name);
	}

	// No hotkeys are bound until the input sources exist.
	inline void SetDefaultHotkeyConfig(SettingsInterface&) {}
} // namespace Pad
