#include "SettingsWrapper.h"

#include "Console.h"

#include <algorithm>

namespace
{

	int CountNames(const char* const* names)
	{
		int count = 0;
		while (names[count])
			count++;
		return count;
	}

} // namespace

void SettingsLoadWrapper::Entry(const char* section, const char* key, int& value, int default_value)
{
	if (!m_si.GetIntValue(section, key, &value))
		value = default_value;
}

void SettingsLoadWrapper::Entry(const char* section, const char* key, u32& value, u32 default_value)
{
	if (!m_si.GetUIntValue(section, key, &value))
		value = default_value;
}

void SettingsLoadWrapper::Entry(const char* section, const char* key, bool& value, bool default_value)
{
	if (!m_si.GetBoolValue(section, key, &value))
		value = default_value;
}

void SettingsLoadWrapper::Entry(const char* section, const char* key, float& value, float default_value)
{
	if (!m_si.GetFloatValue(section, key, &value))
		value = default_value;
}

void SettingsLoadWrapper::Entry(const char* section, const char* key, std::string& value, const std::string& default_value)
{
	// The groups pass the field itself as its own default.
	if (!m_si.GetStringValue(section, key, &value) && &value != &default_value)
		value = default_value;
}

void SettingsLoadWrapper::Entry(const char* section, const char* key, SmallStringBase& value, std::string_view default_value)
{
	if (!m_si.GetStringValue(section, key, &value) && default_value.data() != value.c_str())
		value.assign(default_value);
}

bool SettingsLoadWrapper::EntryBitBool(const char* section, const char* key, bool, bool default_value)
{
	return m_si.GetBoolValue(section, key, default_value);
}

int SettingsLoadWrapper::EntryBitfield(const char* section, const char* key, int, int default_value)
{
	return m_si.GetIntValue(section, key, default_value);
}

void SettingsLoadWrapper::_EnumEntry(
	const char* section, const char* key, int& value, const char* const* names, int default_value)
{
	const int count = CountNames(names);
	const int default_index = (default_value < 0) ? 0 : std::min(default_value, count - 1);

	std::string text;
	if (!m_si.GetStringValue(section, key, &text))
		text = names[default_index];

	for (int i = 0; i < count; i++)
	{
		if (text == names[i])
		{
			value = i;
			return;
		}
	}

	Console.Warning("(LoadSettings) Warning: Unrecognized value '%s' on key '%s'\n\tUsing the default setting of '%s'.",
		text.c_str(), key, names[default_index]);
	value = default_index;
}

void SettingsSaveWrapper::Entry(const char* section, const char* key, int& value, int)
{
	m_si.SetIntValue(section, key, value);
}

void SettingsSaveWrapper::Entry(const char* section, const char* key, u32& value, u32)
{
	m_si.SetUIntValue(section, key, value);
}

void SettingsSaveWrapper::Entry(const char* section, const char* key, bool& value, bool)
{
	m_si.SetBoolValue(section, key, value);
}

void SettingsSaveWrapper::Entry(const char* section, const char* key, float& value, float)
{
	m_si.SetFloatValue(section, key, value);
}

void SettingsSaveWrapper::Entry(const char* section, const char* key, std::string& value, const std::string&)
{
	m_si.SetStringValue(section, key, value.c_str());
}

void SettingsSaveWrapper::Entry(const char* section, const char* key, SmallStringBase& value, std::string_view)
{
	m_si.SetStringValue(section, key, value.c_str());
}

bool SettingsSaveWrapper::EntryBitBool(const char* section, const char* key, bool value, bool)
{
	m_si.SetBoolValue(section, key, value);
	return value;
}

int SettingsSaveWrapper::EntryBitfield(const char* section, const char* key, int value, int)
{
	m_si.SetIntValue(section, key, value);
	return value;
}

void SettingsSaveWrapper::_EnumEntry(
	const char* section, const char* key, int& value, const char* const* names, int default_value)
{
	const int count = CountNames(names);
	m_si.SetStringValue(section, key, (value >= 0 && value < count) ? names[value] : names[default_value]);
}

void SettingsClearWrapper::Entry(const char* section, const char* key, int&, int)
{
	m_si.DeleteValue(section, key);
}

void SettingsClearWrapper::Entry(const char* section, const char* key, u32&, u32)
{
	m_si.DeleteValue(section, key);
}

void SettingsClearWrapper::Entry(const char* section, const char* key, bool&, bool)
{
	m_si.DeleteValue(section, key);
}

void SettingsClearWrapper::Entry(const char* section, const char* key, float&, float)
{
	m_si.DeleteValue(section, key);
}

void SettingsClearWrapper::Entry(const char* section, const char* key, std::string&, const std::string&)
{
	m_si.DeleteValue(section, key);
}

void SettingsClearWrapper::Entry(const char* section, const char* key, SmallStringBase&, std::string_view)
{
	m_si.DeleteValue(section, key);
}

bool SettingsClearWrapper::EntryBitBool(const char* section, const char* key, bool, bool default_value)
{
	m_si.DeleteValue(section, key);
	return default_value;
}

int SettingsClearWrapper::EntryBitfield(const char* section, const char* key, int, int default_value)
{
	m_si.DeleteValue(section, key);
	return default_value;
}

void SettingsClearWrapper::_EnumEntry(const char* section, const char* key, int&, const char* const*, int)
{
	m_si.DeleteValue(section, key);
}
