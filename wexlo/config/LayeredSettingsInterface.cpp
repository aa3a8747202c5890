/*
 * Presents a stack of settings layers as one read-only settings interface. Single-value reads go
 * through AnyLayer() with a lambda that asks one layer and reports whether it answered, so an
 * earlier layer hides the same key in later ones. Lists follow their own rules: a string list
 * comes whole from one layer, while a section's key-value list is merged across layers. Calls that
 * would change or save settings end in pxFailRel(), so writes have to go to a concrete layer.
 * Nothing here locks; callers serialise access.
 */
#include "LayeredSettingsInterface.h"

#include "common/Assertions.h"

#include <unordered_set>

LayeredSettingsInterface::LayeredSettingsInterface() = default;

// The layers are held as plain pointers, so destroying the view deletes none of them.
LayeredSettingsInterface::~LayeredSettingsInterface() = default;

// No return statement follows the failure, so this function relies on pxFailRel() not coming back,
// as do RemoveFromStringList() and AddToStringList().
bool LayeredSettingsInterface::Save(Error*)
{
	pxFailRel("Attempting to save layered settings interface");
}

void LayeredSettingsInterface::Clear()
{
	pxFailRel("Attempting to clear layered settings interface");
}

// A fixed answer that does not look at the layers: false even when none is installed.
bool LayeredSettingsInterface::IsEmpty()
{
	return false;
}

// The layer that answers fills *value; a false result means that no layer did. The other
// single-value getters work the same way.
bool LayeredSettingsInterface::GetIntValue(const char* section, const char* key, int* value) const
{
	return AnyLayer([&](const SettingsInterface* sif) { return sif->GetIntValue(section, key, value); });
}

bool LayeredSettingsInterface::GetUIntValue(const char* section, const char* key, u32* value) const
{
	return AnyLayer([&](const SettingsInterface* sif) { return sif->GetUIntValue(section, key, value); });
}

bool LayeredSettingsInterface::GetFloatValue(const char* section, const char* key, float* value) const
{
	return AnyLayer([&](const SettingsInterface* sif) { return sif->GetFloatValue(section, key, value); });
}

bool LayeredSettingsInterface::GetDoubleValue(const char* section, const char* key, double* value) const
{
	return AnyLayer([&](const SettingsInterface* sif) { return sif->GetDoubleValue(section, key, value); });
}

bool LayeredSettingsInterface::GetBoolValue(const char* section, const char* key, bool* value) const
{
	return AnyLayer([&](const SettingsInterface* sif) { return sif->GetBoolValue(section, key, value); });
}

bool LayeredSettingsInterface::GetStringValue(const char* section, const char* key, std::string* value) const
{
	return AnyLayer([&](const SettingsInterface* sif) { return sif->GetStringValue(section, key, value); });
}

bool LayeredSettingsInterface::GetStringValue(const char* section, const char* key, SmallStringBase* value) const
{
	return AnyLayer([&](const SettingsInterface* sif) { return sif->GetStringValue(section, key, value); });
}

void LayeredSettingsInterface::SetIntValue(const char*, const char*, int)
{
	pxFailRel("Attempt to call SetIntValue() on layered settings interface");
}

void LayeredSettingsInterface::SetUIntValue(const char*, const char*, u32)
{
	pxFailRel("Attempt to call SetUIntValue() on layered settings interface");
}

void LayeredSettingsInterface::SetFloatValue(const char*, const char*, float)
{
	pxFailRel("Attempt to call SetFloatValue() on layered settings interface");
}

void LayeredSettingsInterface::SetDoubleValue(const char*, const char*, double)
{
	pxFailRel("Attempt to call SetDoubleValue() on layered settings interface");
}

void LayeredSettingsInterface::SetBoolValue(const char*, const char*, bool)
{
	pxFailRel("Attempt to call SetBoolValue() on layered settings interface");
}

void LayeredSettingsInterface::SetStringValue(const char*, const char*, const char*)
{
	pxFailRel("Attempt to call SetStringValue() on layered settings interface");
}

// The first layer with a non-empty list supplies the whole result; lists are not joined. An empty
// list cannot hide a later one: if the first layer gives {} and the next {a, b}, the result is {a,
// b}. With no entries anywhere, it is empty.
std::vector<std::string> LayeredSettingsInterface::GetStringList(const char* section, const char* key) const
{
	std::vector<std::string> items;
	AnyLayer(
		[&](const SettingsInterface* sif)
		{
			items = sif->GetStringList(section, key);
			return !items.empty();
		});
	return items;
}

void LayeredSettingsInterface::SetStringList(const char*, const char*, const std::vector<std::string>&)
{
	pxFailRel("Attempt to call SetStringList() on layered settings interface");
}

bool LayeredSettingsInterface::RemoveFromStringList(const char*, const char*, const char*)
{
	pxFailRel("Attempt to call RemoveFromStringList() on layered settings interface");
}

bool LayeredSettingsInterface::AddToStringList(const char*, const char*, const char*)
{
	pxFailRel("Attempt to call AddToStringList() on layered settings interface");
}

// Keeps an entry unless an earlier layer already had its key. With A=1, A=2 in the first layer and
// A=3, B=4 in the second, the result is A=1, A=2, B=4.
std::vector<std::pair<std::string, std::string>> LayeredSettingsInterface::GetKeyValueList(const char* section) const
{
	std::vector<std::pair<std::string, std::string>> merged;
	std::unordered_set<std::string> seen;
	for (const SettingsInterface* sif : m_layers)
	{
		if (!sif)
			continue;
		// Marks where this layer's entries begin, so that the second loop adds just their keys to
		// the hidden set. It reads them from the merged list because the entries have been moved
		// there.
		const size_t layer_start = merged.size();
		for (auto& entry : sif->GetKeyValueList(section))
		{
			if (!seen.contains(entry.first))
				merged.push_back(std::move(entry));
		}
		// Keys become hidden only once the whole layer is in, so a layer's repeated keys all stay.
		for (size_t i = layer_start; i < merged.size(); i++)
			seen.insert(merged[i].first);
	}
	return merged;
}

void LayeredSettingsInterface::SetKeyValueList(const char*, const std::vector<std::pair<std::string, std::string>>&)
{
	pxFailRel("Attempt to call SetKeyValueList() on layered settings interface");
}

bool LayeredSettingsInterface::ContainsValue(const char* section, const char* key) const
{
	return AnyLayer([&](const SettingsInterface* sif) { return sif->ContainsValue(section, key); });
}

void LayeredSettingsInterface::DeleteValue(const char*, const char*)
{
	pxFailRel("Attempt to call DeleteValue() on layered settings interface");
}

void LayeredSettingsInterface::ClearSection(const char*)
{
	pxFailRel("Attempt to call ClearSection() on layered settings interface");
}

void LayeredSettingsInterface::RemoveSection(const char*)
{
	pxFailRel("Attempt to call RemoveSection() on layered settings interface");
}

void LayeredSettingsInterface::RemoveEmptySections()
{
	pxFailRel("Attempt to call RemoveEmptySections() on layered settings interface");
}
