// The device types that can be plugged into the console's two USB ports, the registry that holds
// them by index, what each port holds, and the ports' settings keys. The settings screens, the input
// manager and the overlays ask here; the machine's USB unit (wexlo/emu/USB/USB.h) makes the devices.
// No device type registers itself in this system, so every query answers as for an unknown type.
#pragma once

#include "common/Types.h"

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;
class StateWrapper;
struct InputBindingInfo;
struct SettingInfo;
struct USBDevice;

namespace USB
{
	inline constexpr u32 NUM_PORTS = 2;
} // namespace USB

// One kind of USB device: its names, subtypes, bindings and settings, and the operations on a device
// of that kind.
class UsbDeviceType
{
public:
	virtual ~UsbDeviceType() = default;

	// The name shown to the user.
	virtual const char* Name() const = 0;
	// The name stored under "Type".
	virtual const char* TypeName() const = 0;
	virtual const char* IconName() const = 0;
	virtual std::span<const char* const> SubTypes() const = 0;
	virtual std::span<const InputBindingInfo> Bindings(u32 subtype) const = 0;
	virtual std::span<const SettingInfo> Settings(u32 subtype) const = 0;
	// Null when the device cannot be made. Runs under the host settings lock.
	virtual USBDevice* CreateDevice(SettingsInterface& si, u32 port, u32 subtype) const = 0;
	virtual float GetBindingValue(USBDevice* dev, u32 bind_index) const = 0;
	virtual void SetBindingValue(USBDevice* dev, u32 bind_index, float value) const = 0;
	// Saves or loads the device's own state; false when it cannot.
	virtual bool Freeze(USBDevice* dev, StateWrapper& sw) const = 0;
	// Runs under the host settings lock.
	virtual void UpdateSettings(USBDevice* dev, SettingsInterface& si) const = 0;
	virtual void InputDeviceConnected(USBDevice* dev, std::string_view identifier) const = 0;
	virtual void InputDeviceDisconnected(USBDevice* dev, std::string_view identifier) const = 0;
};

// The registry of device types, by index in ascending order. Made empty by the first query that needs
// it and never freed; it does not change while the emulator runs.
class RegisterDevice
{
public:
	using RegisterDeviceMap = std::map<s32, const UsbDeviceType*>;

	static const RegisterDeviceMap& Map();
	// Null for an index the registry does not hold or holds as null.
	static const UsbDeviceType* Device(s32 index);
	// Exact match of the type name; null for none.
	static const UsbDeviceType* Device(std::string_view type_name);
	// -1 for a name no type has.
	static s32 Index(std::string_view type_name);

	// Adding and removing a type. No type of this system registers itself; tests that need one do,
	// before anything else runs.
	static void Register(s32 index, const UsbDeviceType* type);
	static void Unregister(s32 index);

private:
	static RegisterDeviceMap& Instance();
};

namespace USB
{
	// "USB1" for port 0, "USB2" for port 1.
	std::string GetConfigSection(int port);

	// -1 for "None" and for a name no registered type has.
	s32 DeviceTypeNameToIndex(std::string_view name);
	// "None" for -1 and for an index that names no registered type.
	const char* DeviceTypeIndexToName(s32 index);

	// Every type as (type name, display name), ("None", "Not Connected") first.
	std::vector<std::pair<const char*, const char*>> GetDeviceTypes();
	// "Not Connected" for a name no type has.
	const char* GetDeviceName(std::string_view type);
	// "Unknown" for a name no type has, empty for a subtype the type does not have.
	const char* GetDeviceSubtypeName(std::string_view type, u32 subtype);
	std::span<const char* const> GetDeviceSubtypes(std::string_view type);
	std::span<const InputBindingInfo> GetDeviceBindings(std::string_view type, u32 subtype);
	std::span<const SettingInfo> GetDeviceSettings(std::string_view type, u32 subtype);

	// What the device in a port answers: null, empty or 0 (and nothing done) for an empty port. The
	// bindings are those of the port's configured subtype.
	const char* GetDeviceIconName(u32 port);
	std::span<const InputBindingInfo> GetDeviceBindings(u32 port);
	float GetDeviceBindValue(u32 port, u32 bind_index);
	void SetDeviceBindValue(u32 port, u32 bind_index, float value);
	// A host input device came or went: told to the device in port 0, then port 1.
	void InputDeviceConnected(std::string_view identifier);
	void InputDeviceDisconnected(std::string_view identifier);

	// "Type" of the port's section, "None" when missing.
	std::string GetConfigDevice(const SettingsInterface& si, u32 port);
	void SetConfigDevice(SettingsInterface& si, u32 port, const char* type);
	// The port's subtype of that type, 0 when missing.
	u32 GetConfigSubType(const SettingsInterface& si, u32 port, std::string_view type);
	void SetConfigSubType(SettingsInterface& si, u32 port, std::string_view type, u32 subtype);
	// A key of a device type's own in the port's section: "{type}_{name}".
	std::string GetConfigSubKey(std::string_view type, std::string_view name);

	namespace Internal
	{
		// The device a port holds and the type that made it (both null: empty). Set by the machine's
		// USB unit when it plugs a device in or takes it out; the device stays alive until then.
		void SetPortDevice(u32 port, const UsbDeviceType* type, USBDevice* dev);
		USBDevice* GetPortDevice(u32 port);
		const UsbDeviceType* GetPortType(u32 port);
	} // namespace Internal
} // namespace USB
