// A settings store that keeps one INI file in memory: loaded whole, changed in place and written
// back atomically, so the file on disk is always either the old one or the new one. Section and key
// names ignore ASCII case; repeated keys and comments keep their order.
#pragma once

#include "SettingsInterface.h"

#include <memory>

class INISettingsInterface final : public SettingsInterface {
public:
    explicit INISettingsInterface(std::string path);
    // Saves first when there are unsaved changes.
    ~INISettingsInterface() override;

    bool IsDirty() const { return m_dirty; }
    const std::string& GetPath() const { return m_path; }

    // Adds the file's entries to what the store holds.
    bool Load();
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
    class Document;

    // Replaces every value of the key with one.
    void SetValue(const char* section, const char* key, const char* value);

    std::string m_path;
    std::unique_ptr<Document> m_ini;
    bool m_dirty = false;
};
