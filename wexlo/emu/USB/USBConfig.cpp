// The USB ports' settings as the settings screens clear, copy and reset them.
#include "wexlo/emu/USB/USB.h"

#include "common/SettingsInterface.h"
#include "wexlo/Input/InputBindingInfo.h"
#include "wexlo/config/SettingInfo.h"

namespace
{
	void CopyString(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
	{
		std::string value;
		if (src.GetStringValue(section, key, &value))
			dest->SetStringValue(section, key, value.c_str());
		else
			dest->DeleteValue(section, key);
	}

	void CopyUInt(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
	{
		u32 value;
		if (src.GetUIntValue(section, key, &value))
			dest->SetUIntValue(section, key, value);
		else
			dest->DeleteValue(section, key);
	}

	// A key may hold several bindings (the input manager reads each as a list), so all of them go.
	void CopyBinding(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
	{
		const std::vector<std::string> values = src.GetStringList(section, key);
		if (values.empty())
			dest->DeleteValue(section, key);
		else
			dest->SetStringList(section, key, values);
	}
} // namespace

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
			CopyString(dest, src, section.c_str(), "Type");
			if (!dev)
				continue;
			CopyUInt(dest, src, section.c_str(), GetConfigSubKey(type, "subtype").c_str());
			for (const SettingInfo& si : dev->Settings(subtype))
				si.CopyValue(dest, src, section.c_str(), GetConfigSubKey(type, si.name).c_str());
		}

		if (copy_bindings && dev)
		{
			for (const InputBindingInfo& bi : dev->Bindings(subtype))
				CopyBinding(dest, src, section.c_str(), GetConfigSubKey(type, bi.name).c_str());
		}
	}
}

void USB::SetDefaultConfiguration(SettingsInterface* si)
{
	for (u32 port = 0; port < NUM_PORTS; port++)
	{
		const std::string section = GetConfigSection(static_cast<int>(port));
		si->ClearSection(section.c_str());
		si->SetStringValue(section.c_str(), "Type", "None");
	}
}
