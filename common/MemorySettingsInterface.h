// A settings store that lives only in memory: the bridge's base settings. Names compare byte for
// byte; a key may hold several values, kept in the order they were added. It cannot be saved.
#pragma once

#include "SettingsInterface.h"

#include <string_view>
#include <unordered_map>

class MemorySettingsInterface final : public SettingsInterface
{
public:
	MemorySettingsInterface();
	~MemorySettingsInterface() override;

	SETTINGS_INTERFACE_OVERRIDES;

private:
	// Lets a const char* or string view find an entry without building a std::string.
	struct StringHash
	{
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
