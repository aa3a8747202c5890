/*
 * Keeps settings as text in a two-level hash table, section name to key map, and converts to and
 * from numbers only in the typed getters and setters. The scalar getters read through
 * FindFirstValue, and the scalar setters format their value and hand it to SetValue, which leaves
 * one entry for the key. The list methods work on the whole run of entries that share a key and
 * add through AppendValue. Lookups do not create sections, but the setters and list editors do
 * through GetOrCreateSection, so empty sections can remain until RemoveEmptySections.
 */
#include "MemorySettingsInterface.h"

#include "Error.h"
#include "StringUtil.h"

#include <fmt/format.h>

namespace
{

	// Parses a stored text as T. A missing entry (null text) and a text that does not parse both
	// give false and leave *value untouched, so a caller may preload its default there.
	template <typename T>
	bool ConvertValue(const std::string* text, T* value)
	{
		if (!text)
			return false;
		const std::optional<T> parsed = StringUtil::FromChars<T>(*text);
		if (!parsed.has_value())
			return false;
		*value = parsed.value();
		return true;
	}

} // namespace

MemorySettingsInterface::MemorySettingsInterface()
{
	m_sections.max_load_factor(1.0f);
}

MemorySettingsInterface::~MemorySettingsInterface() = default;

bool MemorySettingsInterface::Save(Error* error)
{
	Error::SetStringView(error, "Memory settings cannot be saved.");
	return false;
}

void MemorySettingsInterface::Clear()
{
	m_sections.clear();
}

// Counts sections, not values: a store whose sections hold no keys is still not empty.
bool MemorySettingsInterface::IsEmpty()
{
	return m_sections.empty();
}

// Returns a pointer into the map, or null when the section or the key is absent. It is good only
// until that entry is erased, so the callers parse or copy the text at once.
const std::string* MemorySettingsInterface::FindFirstValue(const char* section, const char* key) const
{
	const auto sit = m_sections.find(std::string_view(section));
	if (sit == m_sections.end())
		return nullptr;
	const auto kit = sit->second.find(std::string_view(key));
	return kit != sit->second.end() ? &kit->second : nullptr;
}

// The reference survives the adding of other sections, because an unordered_map keeps its nodes in
// place when it rehashes; it ends when this section is removed.
MemorySettingsInterface::KeyMap& MemorySettingsInterface::GetOrCreateSection(const char* section)
{
	auto sit = m_sections.find(std::string_view(section));
	if (sit == m_sections.end())
	{
		sit = m_sections.emplace(section, KeyMap()).first;
		sit->second.max_load_factor(1.0f);
	}
	return sit->second;
}

void MemorySettingsInterface::AppendValue(KeyMap& keys, const char* key, std::string value)
{
	const auto [first, last] = keys.equal_range(std::string_view(key));
	if (first == last)
	{
		keys.emplace(key, std::move(value));
		return;
	}
	// A hint that names an entry of the same key places the new entry right after it, so the last
	// entry of the key keeps the key's values in the order they were added.
	auto tail = first;
	// The iterators of an unordered container only go forward, so the last entry is found by
	// walking the run; each append costs time in proportion to the values already there.
	for (auto it = first; it != last; ++it)
		tail = it;
	keys.emplace_hint(tail, key, std::move(value));
}

// Leaves exactly one entry for the key: the first is overwritten in place and the others are
// erased, so a key holding a, b, c that is set to x ends as x alone.
void MemorySettingsInterface::SetValue(const char* section, const char* key, std::string value)
{
	KeyMap& keys = GetOrCreateSection(section);
	auto [first, last] = keys.equal_range(std::string_view(key));
	if (first == last)
	{
		keys.emplace(key, std::move(value));
		return;
	}
	first->second = std::move(value);
	keys.erase(std::next(first), last);
}

bool MemorySettingsInterface::GetIntValue(const char* section, const char* key, int* value) const
{
	return ConvertValue(FindFirstValue(section, key), value);
}

bool MemorySettingsInterface::GetUIntValue(const char* section, const char* key, u32* value) const
{
	return ConvertValue(FindFirstValue(section, key), value);
}

bool MemorySettingsInterface::GetFloatValue(const char* section, const char* key, float* value) const
{
	return ConvertValue(FindFirstValue(section, key), value);
}

bool MemorySettingsInterface::GetDoubleValue(const char* section, const char* key, double* value) const
{
	return ConvertValue(FindFirstValue(section, key), value);
}

bool MemorySettingsInterface::GetBoolValue(const char* section, const char* key, bool* value) const
{
	return ConvertValue(FindFirstValue(section, key), value);
}

bool MemorySettingsInterface::GetStringValue(const char* section, const char* key, std::string* value) const
{
	const std::string* text = FindFirstValue(section, key);
	if (!text)
		return false;
	value->assign(*text);
	return true;
}

bool MemorySettingsInterface::GetStringValue(const char* section, const char* key, SmallStringBase* value) const
{
	const std::string* text = FindFirstValue(section, key);
	if (!text)
		return false;
	value->assign(std::string_view(*text));
	return true;
}

void MemorySettingsInterface::SetIntValue(const char* section, const char* key, int value)
{
	SetValue(section, key, fmt::format("{}", value));
}

void MemorySettingsInterface::SetUIntValue(const char* section, const char* key, u32 value)
{
	SetValue(section, key, fmt::format("{}", value));
}

void MemorySettingsInterface::SetFloatValue(const char* section, const char* key, float value)
{
	// Fixed notation with six decimals: 0.5 is stored as 0.500000, and digits beyond the sixth are
	// rounded away.
	SetValue(section, key, fmt::format("{:f}", value));
}

void MemorySettingsInterface::SetDoubleValue(const char* section, const char* key, double value)
{
	SetValue(section, key, fmt::format("{:f}", value));
}

void MemorySettingsInterface::SetBoolValue(const char* section, const char* key, bool value)
{
	SetValue(section, key, value ? "1" : "0");
}

void MemorySettingsInterface::SetStringValue(const char* section, const char* key, const char* value)
{
	// The text becomes a std::string on the way in, so value must not be null.
	SetValue(section, key, value);
}

std::vector<std::string> MemorySettingsInterface::GetStringList(const char* section, const char* key) const
{
	// An absent section, an absent key and a list stored with no items all read back as an empty
	// list.
	std::vector<std::string> items;
	const auto sit = m_sections.find(std::string_view(section));
	if (sit == m_sections.end())
		return items;
	const auto [first, last] = sit->second.equal_range(std::string_view(key));
	for (auto it = first; it != last; ++it)
		items.push_back(it->second);
	return items;
}

void MemorySettingsInterface::SetStringList(const char* section, const char* key, const std::vector<std::string>& items)
{
	KeyMap& keys = GetOrCreateSection(section);
	// The old values go first so that the new list replaces them instead of extending them. With
	// no items the key simply disappears; repeated items are kept.
	keys.erase(std::string(key));
	for (const std::string& item : items)
		AppendValue(keys, key, item);
}

bool MemorySettingsInterface::RemoveFromStringList(const char* section, const char* key, const char* item)
{
	KeyMap& keys = GetOrCreateSection(section);
	bool removed = false;
	auto [first, last] = keys.equal_range(std::string_view(key));
	for (auto it = first; it != last;)
	{
		if (it->second == item)
		{
			// erase returns the entry after the removed one, and last stays valid because only
			// entries before it go. Every match is removed, not just the first.
			it = keys.erase(it);
			removed = true;
		}
		else
		{
			++it;
		}
	}
	return removed;
}

bool MemorySettingsInterface::AddToStringList(const char* section, const char* key, const char* item)
{
	KeyMap& keys = GetOrCreateSection(section);
	const auto [first, last] = keys.equal_range(std::string_view(key));
	for (auto it = first; it != last; ++it)
	{
		if (it->second == item)
			return false;
	}
	// Reached only when no value equals item, so lists built through this method alone hold no
	// duplicates.
	AppendValue(keys, key, item);
	return true;
}

// Different keys come out in hash-table order, which must not be relied on; the values of one key
// stay together in their own order.
std::vector<std::pair<std::string, std::string>> MemorySettingsInterface::GetKeyValueList(const char* section) const
{
	std::vector<std::pair<std::string, std::string>> items;
	const auto sit = m_sections.find(std::string_view(section));
	if (sit == m_sections.end())
		return items;
	items.reserve(sit->second.size());
	for (const auto& [key, value] : sit->second)
		items.emplace_back(key, value);
	return items;
}

void MemorySettingsInterface::SetKeyValueList(const char* section, const std::vector<std::pair<std::string, std::string>>& items)
{
	KeyMap& keys = GetOrCreateSection(section);
	// The section's former keys are all dropped. A key repeated in items becomes a list: (k, 1),
	// (k, 2) gives k the values 1 and 2.
	keys.clear();
	for (const auto& [key, value] : items)
		AppendValue(keys, key.c_str(), value);
}

bool MemorySettingsInterface::ContainsValue(const char* section, const char* key) const
{
	return FindFirstValue(section, key) != nullptr;
}

// Removes all values of the key but leaves the section, even when that was its last key.
void MemorySettingsInterface::DeleteValue(const char* section, const char* key)
{
	const auto sit = m_sections.find(std::string_view(section));
	if (sit == m_sections.end())
		return;
	const auto [first, last] = sit->second.equal_range(std::string_view(key));
	sit->second.erase(first, last);
}

void MemorySettingsInterface::ClearSection(const char* section)
{
	RemoveSection(section);
}

void MemorySettingsInterface::RemoveSection(const char* section)
{
	const auto sit = m_sections.find(std::string_view(section));
	if (sit != m_sections.end())
		m_sections.erase(sit);
}

void MemorySettingsInterface::RemoveEmptySections()
{
	std::erase_if(m_sections, [](const auto& entry) { return entry.second.empty(); });
}
