// USB port sections and device-type names as the configuration stores them.
#pragma once

#include "common/SettingsInterface.h"
#include "common/Types.h"

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace USB
{
	inline constexpr u32 NUM_PORTS = 2;

	// Registered device types, by index. No device is built into this library yet, so every port
	// reads as "None" and every other name as no device.
	inline constexpr const char* const s_device_type_names[] = {nullptr};
	inline constexpr s32 s_num_device_types = 0;

	inline std::string GetConfigSection(int port)
	{
		return fmt::format("USB{}", port + 1);
	}

	inline const char* DeviceTypeIndexToName(s32 device)
	{
		return (device >= 0 && device < s_num_device_types) ? s_device_type_names[device] : "None";
	}

	inline s32 DeviceTypeNameToIndex(std::string_view name)
	{
		for (s32 i = 0; i < s_num_device_types; i++)
		{
			if (name == s_device_type_names[i])
				return i;
		}
		return -1;
	}

	// Every port without a device.
	inline void SetDefaultConfiguration(SettingsInterface* si)
	{
		for (u32 port = 0; port < NUM_PORTS; port++)
			si->SetStringValue(GetConfigSection(static_cast<int>(port)).c_str(), "Type", "None");
	}
} // namespace USB
