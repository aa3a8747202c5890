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

class SettingsInterface {
public:
    virtual ~SettingsInterface() = default;

    virtual bool Save(Error* error = nullptr) = 0;
    virtual void Clear() = 0;
    virtual bool IsEmpty() = 0;

    // True only when the key exists and its first value converts; `*value` is untouched otherwise.
    virtual bool GetIntValue(const char* section, const char* key, int* value) const = 0;
    virtual bool GetUIntValue(const char* section, const char* key, u32* value) const = 0;
    virtual bool GetFloatValue(const char* section, const char* key, float* value) const = 0;
    virtual bool GetDoubleValue(const char* section, const char* key, double* value) const = 0;
    virtual bool GetBoolValue(const char* section, const char* key, bool* value) const = 0;
    virtual bool GetStringValue(const char* section, const char* key, std::string* value) const = 0;
    virtual bool GetStringValue(const char* section, const char* key, SmallStringBase* value) const = 0;

    // Each setter leaves the key with exactly the one new value.
    virtual void SetIntValue(const char* section, const char* key, int value) = 0;
    virtual void SetUIntValue(const char* section, const char* key, u32 value) = 0;
    virtual void SetFloatValue(const char* section, const char* key, float value) = 0;
    virtual void SetDoubleValue(const char* section, const char* key, double value) = 0;
    virtual void SetBoolValue(const char* section, const char* key, bool value) = 0;
    virtual void SetStringValue(const char* section, const char* key, const char* value) = 0;

    virtual std::vector<std::string> GetStringList(const char* section, const char* key) const = 0;
    virtual void SetStringList(const char* section, const char* key, const std::vector<std::string>& items) = 0;
    virtual bool RemoveFromStringList(const char* section, const char* key, const char* item) = 0;
    virtual bool AddToStringList(const char* section, const char* key, const char* item) = 0;

    virtual std::vector<std::pair<std::string, std::string>> GetKeyValueList(const char* section) const = 0;
    virtual void SetKeyValueList(const char* section, const std::vector<std::pair<std::string, std::string>>& items) = 0;

    virtual bool ContainsValue(const char* section, const char* key) const = 0;
    virtual void DeleteValue(const char* section, const char* key) = 0;
    virtual void ClearSection(const char* section) = 0;
    virtual void RemoveSection(const char* section) = 0;
    virtual void RemoveEmptySections() = 0;

    // Stored value when it converts, else the default. Implementations bring these into scope with
    // `using SettingsInterface::GetIntValue;` and so on, since their overrides hide them.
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
