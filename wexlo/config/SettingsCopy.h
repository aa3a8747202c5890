// Copies of one key between settings stores, as the configuration copies of the controllers and USB
// ports make them: the key is set in `dest` when `src` has it and deleted from `dest` otherwise, so
// a copy never leaves a value behind that the source does not hold.
#pragma once

#include "common/SettingsInterface.h"

#include <string>
#include <vector>

namespace SettingsCopy
{
	inline void Bool(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
	{
		bool value;
		if (src.GetBoolValue(section, key, &value))
			dest->SetBoolValue(section, key, value);
		else
			dest->DeleteValue(section, key);
	}

	inline void Int(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
	{
		int value;
		if (src.GetIntValue(section, key, &value))
			dest->SetIntValue(section, key, value);
		else
			dest->DeleteValue(section, key);
	}

	inline void UInt(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
	{
		u32 value;
		if (src.GetUIntValue(section, key, &value))
			dest->SetUIntValue(section, key, value);
		else
			dest->DeleteValue(section, key);
	}

	inline void Float(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
	{
		float value;
		if (src.GetFloatValue(section, key, &value))
			dest->SetFloatValue(section, key, value);
		else
			dest->DeleteValue(section, key);
	}

	inline void String(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
	{
		std::string value;
		if (src.GetStringValue(section, key, &value))
			dest->SetStringValue(section, key, value.c_str());
		else
			dest->DeleteValue(section, key);
	}

	// A key may hold several values (bindings are read as a list), so all of them go.
	inline void StringList(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key)
	{
		const std::vector<std::string> values = src.GetStringList(section, key);
		if (values.empty())
			dest->DeleteValue(section, key);
		else
			dest->SetStringList(section, key, values);
	}
} // namespace SettingsCopy
