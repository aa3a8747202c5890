// The USB ports' settings as the settings screens clear, copy and reset them.
#include "wexlo/emu/USB/USB.h"

#include "common/SettingsInterface.h"
#include "wexlo/config/InputBindingInfo.h"
#include "wexlo/config/SettingInfo.h"
#include "wexlo/config/SettingsCopy.h"

// Edits USB port sections of a settings store: removing bindings, copying to another store, or
// resetting. A port's section gives its device type and subtype; the device registered for that
// type lists the bindings and settings, whose names become keys through GetConfigSubKey. Clearing
// and copying touch only the current type's keys, while a reset drops the whole section.
void USB::ClearPortBindings(SettingsInterface& si, u32 port)
{
	const std::string section = GetConfigSection(static_cast<int>(port));
	const std::string type = GetConfigDevice(si, port);
	const u32 subtype = GetConfigSubType(si, port, type);
	const UsbDeviceType* const dev = RegisterDevice::Device(type);
	if (!dev)
		return;
	for (const InputBindingInfo& bi : dev->Bindings(subtype))
		si.DeleteValue(section.c_str(), GetConfigSubKey(type, bi.name).c_str());
}

void USB::CopyConfiguration(SettingsInterface* dest, const SettingsInterface& src, bool copy_devices, bool copy_bindings)
{
	for (u32 port = 0; port < NUM_PORTS; port++)
	{
		const std::string section = GetConfigSection(static_cast<int>(port));
		const std::string type = GetConfigDevice(src, port);
		const u32 subtype = GetConfigSubType(src, port, type);
		const UsbDeviceType* const dev = RegisterDevice::Device(type);

		if (copy_devices)
		{
			SettingsCopy::String(dest, src, section.c_str(), "Type");
			// With no registered device there is no list of settings or bindings to walk, so only
			// the type is copied.
			if (!dev)
				continue;
			SettingsCopy::UInt(dest, src, section.c_str(), GetConfigSubKey(type, "subtype").c_str());
			for (const SettingInfo& si : dev->Settings(subtype))
				si.CopyValue(dest, src, section.c_str(), GetConfigSubKey(type, si.name).c_str());
		}

		if (copy_bindings && dev)
		{
			for (const InputBindingInfo& bi : dev->Bindings(subtype))
				SettingsCopy::StringList(dest, src, section.c_str(), GetConfigSubKey(type, bi.name).c_str());
		}
	}
}

void USB::SetDefaultConfiguration(SettingsInterface* si)
{
	for (u32 port = 0; port < NUM_PORTS; port++)
	{
		const std::string section = GetConfigSection(static_cast<int>(port));
		// Clearing must come first: it drops the whole section, including a type written before
		// it.
		si->ClearSection(section.c_str());
		si->SetStringValue(section.c_str(), "Type", "None");
	}
}
