// A settings store that lives only in memory: the bridge's base settings. Names compare byte for
// byte; a key may hold several values, kept in the order they were added. It cannot be saved.
#pragma once

#include "SettingsInterface.h"

#include <string_view>
#include <unordered_map>

class MemorySettingsInterface final : public SettingsInterface {
public:
    MemorySettingsInterface();
    ~MemorySettingsInterface() override;

    bool Save(Error* error = nullptr) override;
    void Clear() override;
    bool IsEmpty() override;

    bool GetIntValue(const char* section, const char* key, int* value) const override;
    bool GetUIntValue(const char* section, const char* key, u32* value) const override;
    bool GetFloatValue(const char* section, const char* key, float* value) const override;
    bool GetDoubleValue(const char* section, const char* key, double* value) const override;
    bool GetBoolValue(const char* section, const char* key, bool* value) const override;
    bool GetStringValue(const char* section, const char* key, std::string* value) const override;
    bool GetStringValue(const char* section, const char* key, SmallStringBase* value) const override;

    void SetIntValue(const char* section, const char* key, int value) override;
    void SetUIntValue(const char* section, const char* key, u32 value) override;
    void SetFloatValue(const char* section, const char* key, float value) override;
    void SetDoubleValue(const char* section, const char* key, double value) override;
    void SetBoolValue(const char* section, const char* key, bool value) override;
    void SetStringValue(const char* section, const char* key, const char* value) override;

    std::vector<std::string> GetStringList(const char* section, const char* key) const override;
    void SetStringList(const char* section, const char* key, const std::vector<std::string>& items) override;
    bool RemoveFromStringList(const char* section, const char* key, const char* item) override;
    bool AddToStringList(const char* section, const char* key, const char* item) override;

    std::vector<std::pair<std::string, std::string>> GetKeyValueList(const char* section) const override;
    void SetKeyValueList(const char* section, const std::vector<std::pair<std::string, std::string>>& items) override;

    bool ContainsValue(const char* section, const char* key) const override;
    void DeleteValue(const char* section, const char* key) override;
    void ClearSection(const char* section) override;
    void RemoveSection(const char* section) override;
    void RemoveEmptySections() override;

    using SettingsInterface::GetBoolValue;
    using SettingsInterface::GetFloatValue;
    using SettingsInterface::GetIntValue;
    using SettingsInterface::GetStringValue;
    using SettingsInterface::GetUIntValue;

private:
    // Lets a const char* or string view find an entry without building a std::string.
    struct StringHash {
        using is_transparent = void;
        size_t operator()(std::string_view str) const { return std::hash<std::string_view>()(str); }
    };

    using KeyMap = std::unordered_multimap<std::string, std::string, StringHash, std::equal_to<>>;
    using SectionMap = std::unordered_map<std::string, KeyMap, StringHash, std::equal_to<>>;

    const std::string* FindFirstValue(const char* section, const char* key) const;
    KeyMap& GetOrCreateSection(const char* section);
    // Adds a further value after the key's existing ones.
    static void AppendValue(KeyMap& keys, const char* key, std::string value);
    void SetValue(const char* section, const char* key, std::string value);

    SectionMap m_sections;
};
