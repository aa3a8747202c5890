// USB port sections and device-type names as the configuration stores them, and the devices in the
// ports as the overlays read them.
#pragma once

#include "common/SettingsInterface.h"
#include "common/Types.h"
#include "wexlo/Input/InputBindingInfo.h"

#include <array>
#include <atomic>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

class StateWrapper;

// Opening (true: success) and closing the USB ports around a VM (wexlo/emu/MachineUnits.cpp): no
// device is emulated yet, so both do nothing.
bool USBopen();
void USBclose();

struct WexloConfig;

namespace USB
{
	inline constexpr u32 NUM_PORTS = 2;

	// The USB state stream ("USB" marker). No device is emulated yet: the stream holds the
	// controller's small record (wexlo/SaveStateComponents.cpp). A state without USB data (an empty
	// stream) resets the record and loads.
	bool DoState(StateWrapper& sw);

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

	// A device's state in a port: its glyph, the bindings of its configured subtype and their values.
	class DeviceState
	{
	public:
		virtual ~DeviceState() = default;
		virtual const char* GetIconName() const = 0;
		virtual std::span<const InputBindingInfo> GetBindings() const = 0;
		virtual float GetBindValue(u32 bind_index) const = 0;
	};

	namespace Internal
	{
		inline std::array<std::atomic<DeviceState*>, NUM_PORTS> s_devices{};
		// The state of the device in a port from now on (null: none). No device is built into this
		// library, so no port has one until it is installed; the caller keeps it alive meanwhile.
		inline void SetDeviceState(u32 port, DeviceState* device)
		{
			if (port < NUM_PORTS)
				s_devices[port].store(device, std::memory_order_release);
		}
		inline DeviceState* GetDeviceState(u32 port)
		{
			return port < NUM_PORTS ? s_devices[port].load(std::memory_order_acquire) : nullptr;
		}
	} // namespace Internal

	// Empty when the port has no device.
	inline std::span<const InputBindingInfo> GetDeviceBindings(u32 port)
	{
		const DeviceState* device = Internal::GetDeviceState(port);
		return device ? device->GetBindings() : std::span<const InputBindingInfo>();
	}

	// Null when the port has no device.
	inline const char* GetDeviceIconName(u32 port)
	{
		const DeviceState* device = Internal::GetDeviceState(port);
		return device ? device->GetIconName() : nullptr;
	}

	// 0 when the port has no device state.
	inline float GetDeviceBindValue(u32 port, u32 bind_index)
	{
		const DeviceState* device = Internal::GetDeviceState(port);
		return device ? device->GetBindValue(bind_index) : 0.0f;
	}

	// The devices follow a change of the USB options (wexlo/emu/MachineUnits.cpp; no device is emulated
	// yet, so nothing changes).
	void CheckForConfigChanges(const WexloConfig& old);

	// Every port without a device.
	inline void SetDefaultConfiguration(SettingsInterface* si)
	{
		for (u32 port = 0; port < NUM_PORTS; port++)
			si->SetStringValue(GetConfigSection(static_cast<int>(port)).c_str(), "Type", "None");
	}
} // namespace USB
