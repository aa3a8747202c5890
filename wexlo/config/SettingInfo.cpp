/*
 * Turns the static text of a setting descriptor into typed values and copies the setting between
 * stores. The integer and float readings share two helpers that return a fallback chosen by the
 * caller when the text is null or does not parse, so a descriptor may leave a limit or step null.
 * The copy picks its accessor from the kind alone and reads none of the descriptor's texts.
 */
#include "wexlo/config/SettingInfo.h"
#include "wexlo/config/SettingsCopy.h"

#include "common/SettingsInterface.h"
#include "common/StringUtil.h"

#include <cfloat>
#include <climits>

namespace
{

	s32 ReadInteger(const char* text, s32 fallback)
	{
		if (!text)
			return fallback;
		return StringUtil::FromChars<s32>(text).value_or(fallback);
	}

	float ReadFloat(const char* text, float fallback)
	{
		if (!text)
			return fallback;
		return StringUtil::FromChars<float>(text).value_or(fallback);
	}

} // namespace

const char* SettingInfo::StringDefaultValue() const
{
	return default_value ? default_value : "";
}

bool SettingInfo::BooleanDefaultValue() const
{
	return default_value ? StringUtil::FromChars<bool>(default_value).value_or(false) : false;
}

s32 SettingInfo::IntegerDefaultValue() const
{
	return ReadInteger(default_value, 0);
}

s32 SettingInfo::IntegerMinValue() const
{
	return ReadInteger(min_value, INT_MIN);
}

s32 SettingInfo::IntegerMaxValue() const
{
	return ReadInteger(max_value, INT_MAX);
}

float SettingInfo::FloatDefaultValue() const
{
	return ReadFloat(default_value, 0.0f);
}

float SettingInfo::FloatMinValue() const
{
	return ReadFloat(min_value, FLT_MIN);
}

float SettingInfo::FloatMaxValue() const
{
	return ReadFloat(max_value, FLT_MAX);
}

float SettingInfo::FloatStepValue() const
{
	return ReadFloat(step_value, 0.1f);
}

void SettingInfo::CopyValue(SettingsInterface* dest, const SettingsInterface& src, const char* section, const char* key) const
{
	// An integer list is copied as one integer, and a string list or path as one string. A value
	// outside the enum matches no case and leaves `dest` untouched.
	switch (type)
	{
		case Type::Boolean: SettingsCopy::Bool(dest, src, section, key); break;
		case Type::Integer:
		case Type::IntegerList: SettingsCopy::Int(dest, src, section, key); break;
		case Type::Float: SettingsCopy::Float(dest, src, section, key); break;
		case Type::String:
		case Type::StringList:
		case Type::Path: SettingsCopy::String(dest, src, section, key); break;
		default: break;
	}
}
