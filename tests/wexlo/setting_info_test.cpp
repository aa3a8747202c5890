// Setting descriptors: the typed readings of their texts and copying a setting between stores.
#include "wexlo/config/SettingInfo.h"

#include "common/MemorySettingsInterface.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>

namespace
{

	// Builds a descriptor in which only the kind and the four texts vary. Texts left out stay
	// null, which is how the tests reach the fallbacks.
	SettingInfo Info(SettingInfo::Type type, const char* def = nullptr, const char* min = nullptr, const char* max = nullptr,
		const char* step = nullptr)
	{
		return SettingInfo{type, "Key", "Name", "Description", def, min, max, step, "%d", nullptr, nullptr, 1.0f};
	}

	TEST(SettingInfo, NullTextsGiveTheFallbacks)
	{
		const SettingInfo s = Info(SettingInfo::Type::Float);
		EXPECT_STREQ(s.StringDefaultValue(), "");
		EXPECT_FALSE(s.BooleanDefaultValue());
		EXPECT_EQ(s.IntegerDefaultValue(), 0);
		EXPECT_EQ(s.IntegerMinValue(), INT_MIN);
		EXPECT_EQ(s.IntegerMaxValue(), INT_MAX);
		EXPECT_EQ(s.FloatDefaultValue(), 0.0f);
		EXPECT_EQ(s.FloatMinValue(), 1.17549435e-38f) << "the smallest positive normal float";
		EXPECT_EQ(s.FloatMaxValue(), 3.40282347e+38f);
		EXPECT_EQ(s.FloatStepValue(), 0.1f);
	}

	TEST(SettingInfo, IntegerAndFloatTexts)
	{
		struct Case
		{
			const char* text;
			s32 min;    // IntegerMinValue of the text
			float fmin; // FloatMinValue of the text
		};
		// Parsing takes the longest numeric start, so "12abc" gives 12 and "0.25" gives the
		// integer 0. A leading plus or space is not skipped and yields the fallback. 4294967296
		// does not fit an s32 but is exact as a float, so only the integer reading falls back. For
		// "-2147483648" the parsed value and the fallback are the same number.
		const Case cases[] = {
			{"-5", -5, -5.0f},
			{"letters", INT_MIN, FLT_MIN},
			{"12abc", 12, 12.0f},
			{"4294967296", INT_MIN, 4294967296.0f},
			{"-2147483648", INT_MIN, -2147483648.0f},
			{"2147483647", 2147483647, 2147483647.0f},
			{"+5", INT_MIN, FLT_MIN},
			{" 5", INT_MIN, FLT_MIN},
			{"0.25", 0, 0.25f},
			{"", INT_MIN, FLT_MIN},
		};
		for (const Case& c : cases)
		{
			// The text goes into all four places, but the loop checks just the minimum; the lines
			// after it cover the default, maximum and step, whose fallbacks differ.
			const SettingInfo s = Info(SettingInfo::Type::Integer, c.text, c.text, c.text, c.text);
			EXPECT_EQ(s.IntegerMinValue(), c.min) << c.text;
			EXPECT_EQ(s.FloatMinValue(), c.fmin) << c.text;
		}
		EXPECT_EQ(Info(SettingInfo::Type::Integer, "letters").IntegerDefaultValue(), 0);
		// A number too large for an s32 gives the fallback of the reading that was asked for, here
		// INT_MAX, where the minimum gives INT_MIN.
		EXPECT_EQ(Info(SettingInfo::Type::Integer, nullptr, nullptr, "99999999999").IntegerMaxValue(), INT_MAX);
		EXPECT_EQ(Info(SettingInfo::Type::Float, nullptr, nullptr, nullptr, "x").FloatStepValue(), 0.1f);
		EXPECT_EQ(Info(SettingInfo::Type::Float, "1.5").FloatDefaultValue(), 1.5f);
		EXPECT_TRUE(Info(SettingInfo::Type::Boolean, "true").BooleanDefaultValue());
		EXPECT_FALSE(Info(SettingInfo::Type::Boolean, "maybe").BooleanDefaultValue());
		EXPECT_STREQ(Info(SettingInfo::Type::String, "abc").StringDefaultValue(), "abc");
	}

	TEST(SettingInfo, CopyValuePerKind)
	{
		MemorySettingsInterface src;
		src.SetBoolValue("S", "bool", true);
		src.SetIntValue("S", "int", -7);
		src.SetIntValue("S", "list", 3);
		src.SetFloatValue("S", "float", 2.5f);
		src.SetStringValue("S", "string", "text");
		src.SetStringValue("S", "path", "/a/b");

		struct Case
		{
			SettingInfo::Type type;
			const char* key;
		};
		// StringList shares the "string" key with String, so that key is copied twice and must
		// still hold "text" afterwards.
		const Case cases[] = {{SettingInfo::Type::Boolean, "bool"}, {SettingInfo::Type::Integer, "int"},
			{SettingInfo::Type::IntegerList, "list"}, {SettingInfo::Type::Float, "float"}, {SettingInfo::Type::String, "string"},
			{SettingInfo::Type::StringList, "string"}, {SettingInfo::Type::Path, "path"}};
		MemorySettingsInterface dest;
		for (const Case& c : cases)
			Info(c.type).CopyValue(&dest, src, "S", c.key);
		// Each local starts with a value other than the expected one, so a getter that reports
		// success without storing anything still fails the check.
		bool b = false;
		int i = 0, list = 0;
		float f = 0.0f;
		std::string s, p;
		EXPECT_TRUE(dest.GetBoolValue("S", "bool", &b) && b);
		EXPECT_TRUE(dest.GetIntValue("S", "int", &i) && i == -7);
		EXPECT_TRUE(dest.GetIntValue("S", "list", &list) && list == 3);
		EXPECT_TRUE(dest.GetFloatValue("S", "float", &f) && f == 2.5f);
		EXPECT_TRUE(dest.GetStringValue("S", "string", &s) && s == "text");
		EXPECT_TRUE(dest.GetStringValue("S", "path", &p) && p == "/a/b");

		// A value the source lacks removes the key from the destination, for every kind.
		for (const Case& c : cases)
		{
			// The key is set again for each kind because the previous pass removed it; otherwise
			// the later kinds would pass without doing anything.
			dest.SetStringValue("S", "gone", "1");
			Info(c.type).CopyValue(&dest, src, "S", "gone");
			EXPECT_FALSE(dest.ContainsValue("S", "gone")) << static_cast<u32>(c.type);
		}
		// An unknown kind leaves the destination alone.
		dest.SetStringValue("S", "kept", "1");
		// The source has no "kept" key, so any of the kinds above would have removed it here.
		Info(static_cast<SettingInfo::Type>(9)).CopyValue(&dest, src, "S", "kept");
		EXPECT_TRUE(dest.ContainsValue("S", "kept"));
	}

} // namespace
