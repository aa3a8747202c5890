// Shorthands for the LoadSave walks of the configuration groups: each entry names its member once,
// the key is the member's name, and the member's current value is the default.
#pragma once

#include "Config.h"
#include "common/SettingsWrapper.h"

#define WRAP_ENTRY(section, var) wrap.Entry(section, #var, var, var)
#define WRAP_BITBOOL(section, var) var = wrap.EntryBitBool(section, #var, var, var)
#define WRAP_BITBOOL_EX(section, var, key) var = wrap.EntryBitBool(section, key, var, var)
#define WRAP_BITFIELD(section, var)                                                                                              \
	var = static_cast<decltype(var)>(wrap.EntryBitfield(section, #var, static_cast<int>(var), static_cast<int>(var)))
#define WRAP_ENUM(section, var, names) ConfigWrap::EnumEntry(wrap, section, #var, var, names)

namespace ConfigWrap
{
	template <typename T>
	void EnumEntry(SettingsWrapper& wrap, const char* section, const char* key, T& value, const char* const* names)
	{
		int index = static_cast<int>(value);
		wrap._EnumEntry(section, key, index, names, index);
		value = static_cast<T>(index);
	}
} // namespace ConfigWrap

// The processor group is walked in pieces inside WexloConfig::LoadSaveCore.
void LoadSaveCpuOptions(SettingsWrapper& wrap, WexloConfig::CpuOptions& cpu);
