// A settings store that keeps one INI file in memory: loaded whole, changed in place and written
// back atomically, so the file on disk is always either the old one or the new one. Section and key
// names ignore ASCII case; repeated keys and comments keep their order.
#pragma once

#include "SettingsInterface.h"

#include <memory>

class INISettingsInterface final : public SettingsInterface
{
public:
	explicit INISettingsInterface(std::string path);
	// Saves first when there are unsaved changes.
	~INISettingsInterface() override;

	bool IsDirty() const { return m_dirty; }
	const std::string& GetPath() const { return m_path; }

	// Adds the file's entries to what the store holds.
	bool Load();
	SETTINGS_INTERFACE_OVERRIDES;

private:
	class Document;

	// Replaces every value of the key with one.
	void SetValue(const char* section, const char* key, const char* value);

	std::string m_path;
	std::unique_ptr<Document> m_ini;
	bool m_dirty = false;
};
