// The descriptor of one generically offered device setting (a controller's or a USB device's option):
// its kind, key, texts, default, limits and step, all static text, with typed readings of them.
#pragma once

#include "common/Types.h"

#include <string>
#include <vector>

class SettingsInterface;

struct SettingInfo
{
	enum class Type : u32
	{
		Boolean = 0,
		Integer = 1,
		IntegerList = 2,
		Float = 3,
		String = 4,
		StringList = 5,
		Path = 6,
	};

	using GetOptionsCallback = std::vector<std::string> (*)();

	Type type;
	const char* name;
	const char* display_name;
	const char* description;
	const char* default_value;
	const char* min_value;
	const char* max_value;
	const char* step_value;
	const char* format;
	const char* const* options;
	// When set, a string list offers these options in place of `options`.
	GetOptionsCallback get_options;
	float multiplier;

	const char* StringDefaultValue() const;
	bool BooleanDefaultValue() const;
	// Decimal with an optional '-'; reading stops at the first other character. Null text, no digits or
	// a value beyond 32 bits give 0, INT32_MIN and INT32_MAX.
	s32 IntegerDefaultValue() const;
	s32 IntegerMinValue() const;
	s32 IntegerMaxValue() const;
	// Null or unreadable text gives 0, the smallest positive normal float, FLT_MAX and 0.1.
	float FloatDefaultValue() const;
	float FloatMinValue() const;
	float FloatMaxValue() const;
	float FloatStepValue() const;

	// Copies this setting from `src` to `dest` through the accessors of its kind; a value missing from
	// `src` removes the key from `dest`.
	void CopyValue(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key) const;
};
