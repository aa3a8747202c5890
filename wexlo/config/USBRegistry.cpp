/*
 * Keeps a map from index to device type and a pair of atomic pointers for each USB port, and
 * answers name, binding and settings queries from them. Queries by type name scan the map; queries
 * by port go through one helper that returns the type and the device together or neither, then
 * forward to the type. Port contents change only through the internal setter, whose store order
 * pairs with the helper's load order. The configuration functions work on the settings store they
 * are given and leave the live ports alone.
 */
#include "wexlo/config/USBRegistry.h"

#include "common/SettingsInterface.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/Host.h"

#include <fmt/format.h>

#include <array>
#include <atomic>

namespace
{
	// The overlays read the ports from the GS thread while the machine's thread fills them: a device
	// is published after its type and withdrawn before it, so a reader that sees a device sees its type.
	struct PortRecord
	{
		std::atomic<const UsbDeviceType*> type{nullptr};
		std::atomic<USBDevice*> device{nullptr};
	};

	std::array<PortRecord, USB::NUM_PORTS> s_ports;

	// The device of a port with its type; both null for an empty port or one out of range.
	std::pair<const UsbDeviceType*, USBDevice*> PortDevice(u32 port)
	{
		if (port >= USB::NUM_PORTS)
			return {nullptr, nullptr};
		// The device is loaded first, the reverse of the order of publishing: an acquire load that
		// sees a device also makes the earlier store of its type visible. Loading the type first
		// could pair a null type with a device published in between.
		USBDevice* const dev = s_ports[port].device.load(std::memory_order_acquire);
		const UsbDeviceType* const type = dev ? s_ports[port].type.load(std::memory_order_acquire) : nullptr;
		// The type can be null although a device was seen, when the port is emptied between the
		// two loads. That counts as an empty port, so callers need to test only one of the two
		// pointers.
		if (!type)
			return {nullptr, nullptr};
		return {type, dev};
	}

	const char* NotConnected()
	{
		return Host::TranslateToCString("USB", "Not Connected");
	}
} // namespace

// Creating the map on first use lets a static initializer in another unit register a type whatever
// the order of initialization, and never destroying it keeps lookups valid during shutdown. The
// language makes the creation thread-safe, but the map has no lock, so registering and
// unregistering must not overlap a query.
RegisterDevice::RegisterDeviceMap& RegisterDevice::Instance()
{
	static RegisterDeviceMap* const registerDevice = new RegisterDeviceMap();
	return *registerDevice;
}

const RegisterDevice::RegisterDeviceMap& RegisterDevice::Map()
{
	return Instance();
}

const UsbDeviceType* RegisterDevice::Device(s32 index)
{
	// Uses find because operator[] would insert a null entry for each unknown index asked about.
	const RegisterDeviceMap& map = Instance();
	const auto it = map.find(index);
	return it != map.end() ? it->second : nullptr;
}

// Walks the map in index order, as Index does, so if two types had the same name both lookups
// would settle on the lower index. Null entries are skipped.
const UsbDeviceType* RegisterDevice::Device(std::string_view type_name)
{
	for (const auto& [index, type] : Instance())
	{
		if (type && type_name == type->TypeName())
			return type;
	}
	return nullptr;
}

s32 RegisterDevice::Index(std::string_view type_name)
{
	for (const auto& [index, type] : Instance())
	{
		if (type && type_name == type->TypeName())
			return index;
	}
	return -1;
}

// Replaces whatever the index held. Only the pointer is stored, so the type must outlive its
// registration, and Unregister drops the entry without deleting the type.
void RegisterDevice::Register(s32 index, const UsbDeviceType* type)
{
	Instance()[index] = type;
}

void RegisterDevice::Unregister(s32 index)
{
	Instance().erase(index);
}

std::string USB::GetConfigSection(int port)
{
	return fmt::format("USB{}", port + 1);
}

s32 USB::DeviceTypeNameToIndex(std::string_view name)
{
	return RegisterDevice::Index(name);
}

const char* USB::DeviceTypeIndexToName(s32 index)
{
	const UsbDeviceType* const type = RegisterDevice::Device(index);
	return type ? type->TypeName() : "None";
}

std::vector<std::pair<const char*, const char*>> USB::GetDeviceTypes()
{
	std::vector<std::pair<const char*, const char*>> types;
	types.emplace_back("None", NotConnected());
	for (const auto& [index, type] : RegisterDevice::Map())
	{
		if (type)
			types.emplace_back(type->TypeName(), Host::TranslateToCString("USB", type->Name()));
	}
	return types;
}

const char* USB::GetDeviceName(std::string_view type)
{
	const UsbDeviceType* const found = RegisterDevice::Device(type);
	return found ? Host::TranslateToCString("USB", found->Name()) : NotConnected();
}

const char* USB::GetDeviceSubtypeName(std::string_view type, u32 subtype)
{
	const UsbDeviceType* const found = RegisterDevice::Device(type);
	if (!found)
		return "Unknown";
	const std::span<const char* const> subtypes = found->SubTypes();
	// The bound check also covers a type without subtypes, where even subtype 0 gives "". With two
	// subtypes, 1 gives the second name and 2 gives "".
	return subtype < subtypes.size() ? subtypes[subtype] : "";
}

std::span<const char* const> USB::GetDeviceSubtypes(std::string_view type)
{
	const UsbDeviceType* const found = RegisterDevice::Device(type);
	return found ? found->SubTypes() : std::span<const char* const>();
}

std::span<const InputBindingInfo> USB::GetDeviceBindings(std::string_view type, u32 subtype)
{
	const UsbDeviceType* const found = RegisterDevice::Device(type);
	return found ? found->Bindings(subtype) : std::span<const InputBindingInfo>();
}

std::span<const SettingInfo> USB::GetDeviceSettings(std::string_view type, u32 subtype)
{
	const UsbDeviceType* const found = RegisterDevice::Device(type);
	return found ? found->Settings(subtype) : std::span<const SettingInfo>();
}

const char* USB::GetDeviceIconName(u32 port)
{
	const auto [type, dev] = PortDevice(port);
	return type ? type->IconName() : nullptr;
}

std::span<const InputBindingInfo> USB::GetDeviceBindings(u32 port)
{
	const auto [type, dev] = PortDevice(port);
	// The subtype is read from EmuConfig, not from the device. Testing the type first means Ports
	// is indexed only with a port below NUM_PORTS.
	return type ? type->Bindings(EmuConfig.USB.Ports[port].DeviceSubtype) : std::span<const InputBindingInfo>();
}

float USB::GetDeviceBindValue(u32 port, u32 bind_index)
{
	const auto [type, dev] = PortDevice(port);
	return type ? type->GetBindingValue(dev, bind_index) : 0.0f;
}

void USB::SetDeviceBindValue(u32 port, u32 bind_index, float value)
{
	const auto [type, dev] = PortDevice(port);
	if (type)
		type->SetBindingValue(dev, bind_index, value);
}

void USB::InputDeviceConnected(std::string_view identifier)
{
	for (u32 port = 0; port < NUM_PORTS; port++)
	{
		const auto [type, dev] = PortDevice(port);
		if (type)
			type->InputDeviceConnected(dev, identifier);
	}
}

void USB::InputDeviceDisconnected(std::string_view identifier)
{
	for (u32 port = 0; port < NUM_PORTS; port++)
	{
		const auto [type, dev] = PortDevice(port);
		if (type)
			type->InputDeviceDisconnected(dev, identifier);
	}
}

std::string USB::GetConfigDevice(const SettingsInterface& si, u32 port)
{
	std::string type;
	if (!si.GetStringValue(GetConfigSection(static_cast<int>(port)).c_str(), "Type", &type))
		type = "None";
	return type;
}

void USB::SetConfigDevice(SettingsInterface& si, u32 port, const char* type)
{
	si.SetStringValue(GetConfigSection(static_cast<int>(port)).c_str(), "Type", type);
}

// The key carries the type name, so each type keeps its own subtype when the port is switched to
// another. For a type named "pad" in port 0 this reads "pad_subtype" in section "USB1".
u32 USB::GetConfigSubType(const SettingsInterface& si, u32 port, std::string_view type)
{
	u32 subtype = 0;
	// Setting 0 again on failure makes the result independent of anything the getter may have left
	// in the variable.
	if (!si.GetUIntValue(GetConfigSection(static_cast<int>(port)).c_str(), GetConfigSubKey(type, "subtype").c_str(), &subtype))
		subtype = 0;
	return subtype;
}

void USB::SetConfigSubType(SettingsInterface& si, u32 port, std::string_view type, u32 subtype)
{
	si.SetUIntValue(GetConfigSection(static_cast<int>(port)).c_str(), GetConfigSubKey(type, "subtype").c_str(), subtype);
}

std::string USB::GetConfigSubKey(std::string_view type, std::string_view name)
{
	return fmt::format("{}_{}", type, name);
}

// A type and a device only count together: if either is null, the port is emptied. A port out of
// range is ignored.
void USB::Internal::SetPortDevice(u32 port, const UsbDeviceType* type, USBDevice* dev)
{
	if (port >= NUM_PORTS)
		return;
	if (dev && type)
	{
		s_ports[port].type.store(type, std::memory_order_release);
		s_ports[port].device.store(dev, std::memory_order_release);
	}
	else
	{
		s_ports[port].device.store(nullptr, std::memory_order_release);
		s_ports[port].type.store(nullptr, std::memory_order_release);
	}
}

USBDevice* USB::Internal::GetPortDevice(u32 port)
{
	return PortDevice(port).second;
}

const UsbDeviceType* USB::Internal::GetPortType(u32 port)
{
	return PortDevice(port).first;
}
