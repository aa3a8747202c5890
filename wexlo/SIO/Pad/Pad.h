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

	// Static description of one controller kind; its name is the stored type name.
	struct ControllerInfo
	{
		ControllerType type;
		const char* name;
	};

	inline const ControllerInfo* GetControllerInfo(ControllerType type)
	{
		static constexpr ControllerInfo infos[] = {
			{ControllerType::NotConnected, "None"},
			{ControllerType::DualAnalog, "DualAnalog"},
			{ControllerType::Guitar, "Guitar"},
			{ControllerType::ButtonController, "ButtonController"},
			{ControllerType::JogController, "JogController"},
			{ControllerType::TwistController, "TwistController"},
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
