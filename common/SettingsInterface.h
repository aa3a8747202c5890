// The abstract settings store: text values addressed by section and key, with typed access that
// converts on reading and writing. The INI, in-memory and layered stores implement it; callers that
// share one store between threads hold their own lock around every call.
#pragma once

#include "SmallString.h"
#include "Types.h"

#include <string>
#include <utility>
#include <vector>

class Error;

// The store's members, declared once for the base and every store: the base declares them pure
// (`SETTINGS_INTERFACE_MEMBERS(virtual, = 0)`), a store overrides them all with
// `SETTINGS_INTERFACE_OVERRIDES`, which also brings back into scope the base's getters with a
// default that the overrides would hide.
#define SETTINGS_INTERFACE_MEMBERS(VIRTUAL, TAIL)                                                                                \
	VIRTUAL bool Save(Error* error = nullptr) TAIL;                                                                              \
	VIRTUAL void Clear() TAIL;                                                                                                   \
	VIRTUAL bool IsEmpty() TAIL;                                                                                                 \
	VIRTUAL bool GetIntValue(const char* section, const char* key, int* value) const TAIL;                                       \
	VIRTUAL bool GetUIntValue(const char* section, const char* key, u32* value) const TAIL;                                      \
	VIRTUAL bool GetFloatValue(const char* section, const char* key, float* value) const TAIL;                                   \
	VIRTUAL bool GetDoubleValue(const char* section, const char* key, double* value) const TAIL;                                 \
	VIRTUAL bool GetBoolValue(const char* section, const char* key, bool* value) const TAIL;                                     \
	VIRTUAL bool GetStringValue(const char* section, const char* key, std::string* value) const TAIL;                            \
	VIRTUAL bool GetStringValue(const char* section, const char* key, SmallStringBase* value) const TAIL;                        \
	VIRTUAL void SetIntValue(const char* section, const char* key, int value) TAIL;                                              \
	VIRTUAL void SetUIntValue(const char* section, const char* key, u32 value) TAIL;                                             \
	VIRTUAL void SetFloatValue(const char* section, const char* key, float value) TAIL;                                          \
	VIRTUAL void SetDoubleValue(const char* section, const char* key, double value) TAIL;                                        \
	VIRTUAL void SetBoolValue(const char* section, const char* key, bool value) TAIL;                                            \
	VIRTUAL void SetStringValue(const char* section, const char* key, const char* value) TAIL;                                   \
	VIRTUAL std::vector<std::string> GetStringList(const char* section, const char* key) const TAIL;                             \
	VIRTUAL void SetStringList(const char* section, const char* key, const std::vector<std::string>& items) TAIL;                \
	VIRTUAL bool RemoveFromStringList(const char* section, const char* key, const char* item) TAIL;                              \
	VIRTUAL bool AddToStringList(const char* section, const char* key, const char* item) TAIL;                                   \
	VIRTUAL std::vector<std::pair<std::string, std::string>> GetKeyValueList(const char* section) const TAIL;                    \
	VIRTUAL void SetKeyValueList(const char* section, const std::vector<std::pair<std::string, std::string>>& items) TAIL;       \
	VIRTUAL bool ContainsValue(const char* section, const char* key) const TAIL;                                                 \
	VIRTUAL void DeleteValue(const char* section, const char* key) TAIL;                                                         \
	VIRTUAL void ClearSection(const char* section) TAIL;                                                                         \
	VIRTUAL void RemoveSection(const char* section) TAIL;                                                                        \
	VIRTUAL void RemoveEmptySections() TAIL;

#define SETTINGS_INTERFACE_OVERRIDES                                                                                             \
	SETTINGS_INTERFACE_MEMBERS(, override)                                                                                       \
	using SettingsInterface::GetBoolValue;                                                                                       \
	using SettingsInterface::GetFloatValue;                                                                                      \
	using SettingsInterface::GetIntValue;                                                                                        \
	using SettingsInterface::GetStringValue;                                                                                     \
	using SettingsInterface::GetUIntValue

class SettingsInterface
{
public:
	virtual ~SettingsInterface() = default;

	// Save, Clear and IsEmpty; the typed getters, true only when the key exists and its first value
	// converts (`*value` is untouched otherwise); the setters, each leaving the key with exactly the
	// one new value; the string and key-value lists; presence, deletion and sections.
	SETTINGS_INTERFACE_MEMBERS(virtual, = 0)

	// Stored value when it converts, else the default (brought into a store's scope by
	// SETTINGS_INTERFACE_OVERRIDES, since the overrides hide them).
	int GetIntValue(const char* section, const char* key, int default_value = 0) const
	{
		int value;
		return GetIntValue(section, key, &value) ? value : default_value;
	}

	u32 GetUIntValue(const char* section, const char* key, u32 default_value = 0) const
	{
		u32 value;
		return GetUIntValue(section, key, &value) ? value : default_value;
	}

	float GetFloatValue(const char* section, const char* key, float default_value = 0.0f) const
	{
		float value;
		return GetFloatValue(section, key, &value) ? value : default_value;
	}

	bool GetBoolValue(const char* section, const char* key, bool default_value = false) const
	{
		bool value;
		return GetBoolValue(section, key, &value) ? value : default_value;
	}

	std::string GetStringValue(const char* section, const char* key, const char* default_value = "") const
	{
		std::string value;
		if (!GetStringValue(section, key, &value))
			value = default_value;
		return value;
	}

	SmallStackString<256> GetSmallStringValue(const char* section, const char* key, const char* default_value = "") const
	{
		SmallStackString<256> value;
		if (!GetStringValue(section, key, &value))
			value.assign(default_value);
		return value;
	}

	SmallStackString<64> GetTinyStringValue(const char* section, const char* key, const char* default_value = "") const
	{
		SmallStackString<64> value;
		if (!GetStringValue(section, key, &value))
			value.assign(default_value);
		return value;
	}
};
