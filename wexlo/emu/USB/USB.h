// The USB ports' device types as the settings screens show and copy them (their registry and stored
// names are the configuration's, wexlo/config/ConfigDevices.h), and the devices in the ports as the
// overlays read them.
#pragma once

#include "common/SettingsInterface.h"
#include "common/Types.h"
#include "wexlo/config/ConfigDevices.h"
#include "wexlo/config/Host.h"
#include "wexlo/config/InputBindingInfo.h"
#include "wexlo/config/SettingInfo.h"

#include <array>
#include <atomic>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

class StateWrapper;

// Opening (true: success) and closing the USB ports around a VM (wexlo/emu/MachineUnits.cpp): no
// device is emulated yet, so both do nothing.
bool USBopen();
void USBclose();

struct WexloConfig;

namespace USB
{
	// The USB state stream ("USB" marker). No device is emulated yet: the stream holds the
	// controller's small record (wexlo/SaveStateComponents.cpp). A state without USB data (an empty
	// stream) resets the record and loads.
	bool DoState(StateWrapper& sw);

	// Every type as (stored name, display name in the interface's language), "None" first.
	inline std::vector<std::pair<const char*, const char*>> GetDeviceTypes()
	{
		std::vector<std::pair<const char*, const char*>> types;
		types.emplace_back("None", Host::TranslateToCString("USB", "Not Connected"));
		for (const DeviceType& type : Internal::s_device_types)
			types.emplace_back(type.name, Host::TranslateToCString("USB", type.display_name));
		return types;
	}

	// "Not Connected" for "None" and for a name that is no type.
	inline const char* GetDeviceName(std::string_view type)
	{
		const DeviceType* found = Internal::FindDeviceType(type);
		return Host::TranslateToCString("USB", found ? found->display_name : "Not Connected");
	}

	inline std::span<const char* const> GetDeviceSubtypes(std::string_view type)
	{
		const DeviceType* found = Internal::FindDeviceType(type);
		return found ? found->subtypes : std::span<const char* const>();
	}

	// Empty for a subtype the type does not have.
	inline const char* GetDeviceSubtypeName(std::string_view type, u32 subtype)
	{
		const std::span<const char* const> subtypes = GetDeviceSubtypes(type);
		return subtype < subtypes.size() ? subtypes[subtype] : "";
	}

	inline std::span<const InputBindingInfo> GetDeviceBindings(std::string_view type, u32 subtype)
	{
		const DeviceType* found = Internal::FindDeviceType(type);
		return (found && found->bindings) ? found->bindings(subtype) : std::span<const InputBindingInfo>();
	}

	inline std::span<const SettingInfo> GetDeviceSettings(std::string_view type, u32 subtype)
	{
		const DeviceType* found = Internal::FindDeviceType(type);
		return (found && found->settings) ? found->settings(subtype) : std::span<const SettingInfo>();
	}

	// "Type" of the port's section, "None" when missing.
	inline std::string GetConfigDevice(const SettingsInterface& si, u32 port)
	{
		std::string type;
		if (!si.GetStringValue(GetConfigSection(static_cast<int>(port)).c_str(), "Type", &type))
			type = "None";
		return type;
	}

	inline void SetConfigDevice(SettingsInterface& si, u32 port, const char* type)
	{
		si.SetStringValue(GetConfigSection(static_cast<int>(port)).c_str(), "Type", type);
	}

	// A key of a device type's own in the port's section: "{type}_{name}".
	inline std::string GetConfigSubKey(std::string_view type, std::string_view name)
	{
		return fmt::format("{}_{}", type, name);
	}

	inline u32 GetConfigSubType(const SettingsInterface& si, u32 port, std::string_view type)
	{
		u32 subtype = 0;
		if (!si.GetUIntValue(GetConfigSection(static_cast<int>(port)).c_str(), GetConfigSubKey(type, "subtype").c_str(), &subtype))
			subtype = 0;
		return subtype;
	}

	inline void SetConfigSubType(SettingsInterface& si, u32 port, std::string_view type, u32 subtype)
	{
		si.SetUIntValue(GetConfigSection(static_cast<int>(port)).c_str(), GetConfigSubKey(type, "subtype").c_str(), subtype);
	}

	// Deletes the binding keys of the port's current device type and subtype.
	inline void ClearPortBindings(SettingsInterface& si, u32 port)
	{
		const std::string section = GetConfigSection(static_cast<int>(port));
		const std::string type = GetConfigDevice(si, port);
		const u32 subtype = GetConfigSubType(si, port, type);
		for (const InputBindingInfo& bi : GetDeviceBindings(type, subtype))
		{
			if (bi.name)
				si.DeleteValue(section.c_str(), GetConfigSubKey(type, bi.name).c_str());
		}
	}

	// Copies each port's device type and subtype (`devices`) and its device's bindings (`bindings`)
	// from `src`; a key `src` lacks is deleted from `dest`.
	inline void CopyConfiguration(SettingsInterface* dest, const SettingsInterface& src, bool devices = true, bool bindings = true)
	{
		for (u32 port = 0; port < NUM_PORTS; port++)
		{
			const std::string section = GetConfigSection(static_cast<int>(port));
			const std::string type = GetConfigDevice(src, port);
			const std::string subtype_key = GetConfigSubKey(type, "subtype");
			u32 subtype = 0;
			const bool has_subtype = src.GetUIntValue(section.c_str(), subtype_key.c_str(), &subtype);
			if (devices)
			{
				std::string stored;
				if (src.GetStringValue(section.c_str(), "Type", &stored))
					dest->SetStringValue(section.c_str(), "Type", stored.c_str());
				else
					dest->DeleteValue(section.c_str(), "Type");
				if (has_subtype)
					dest->SetUIntValue(section.c_str(), subtype_key.c_str(), subtype);
				else
					dest->DeleteValue(section.c_str(), subtype_key.c_str());
			}
			if (bindings)
			{
				for (const InputBindingInfo& bi : GetDeviceBindings(type, subtype))
				{
					if (!bi.name)
						continue;
					const std::string key = GetConfigSubKey(type, bi.name);
					const std::vector<std::string> values = src.GetStringList(section.c_str(), key.c_str());
					if (values.empty())
						dest->DeleteValue(section.c_str(), key.c_str());
					else
						dest->SetStringList(section.c_str(), key.c_str(), values);
				}
			}
		}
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

	// Every port without a device, its section cleared first.
	inline void SetDefaultConfiguration(SettingsInterface* si)
	{
		for (u32 port = 0; port < NUM_PORTS; port++)
		{
			const std::string section = GetConfigSection(static_cast<int>(port));
			si->ClearSection(section.c_str());
			si->SetStringValue(section.c_str(), "Type", "None");
		}
	}
} // namespace USB
