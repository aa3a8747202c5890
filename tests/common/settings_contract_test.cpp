// The behaviour every settings store shares, run against the in-memory and the INI store, with the
// places where the two differ as expectations of each store.
#include "common/Error.h"
#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace
{

	using ::testing::ElementsAre;
	using ::testing::IsEmpty;
	using ::testing::UnorderedElementsAre;
	using KeyValues = std::vector<std::pair<std::string, std::string>>;

	// Store policy for the typed suite. Make builds an empty store and kIni tells a test body
	// which of two expected results applies, so one body covers both stores.
	struct MemoryStore
	{
		// The directory goes unused here. The parameter keeps the signature the same as
		// IniStore's, because the fixture calls Store::Make(dir) for either policy.
		static std::unique_ptr<SettingsInterface> Make(const quorel::testing::TempDir&)
		{
			return std::make_unique<MemorySettingsInterface>();
		}
		static constexpr bool kIni = false;
	};

	struct IniStore
	{
		// Hands over a path inside a fresh temporary directory and loads nothing, so a test begins
		// with an empty store and no settings.ini on disk.
		static std::unique_ptr<SettingsInterface> Make(const quorel::testing::TempDir& dir)
		{
			return std::make_unique<INISettingsInterface>((dir / "settings.ini").string());
		}
		static constexpr bool kIni = true;
	};

	template <typename Store>
	class SettingsContract : public ::testing::Test
	{
	protected:
		quorel::testing::TempDir dir; // outlives the store, whose destructor may save into it
		// Members are initialised in declaration order, so dir must stay declared above si: this
		// initialiser already reads it. GoogleTest builds a new fixture per test, so neither
		// settings nor files carry over.
		std::unique_ptr<SettingsInterface> si = Store::Make(dir);
	};

	using Stores = ::testing::Types<MemoryStore, IniStore>;
	// Instantiates the tests below once per store type. Inside a body TypeParam is MemoryStore or
	// IniStore, and fixture members need this-> because the base class depends on that type.
	TYPED_TEST_SUITE(SettingsContract, Stores);

	// One stored text and what each typed getter must make of it. An empty optional means that the
	// getter returns false and leaves its output variable alone.
	struct ConversionRow
	{
		const char* text;
		std::optional<int> as_int;
		std::optional<u32> as_uint;
		std::optional<float> as_float;
		std::optional<bool> as_bool;
	};

	// Numbers are read from the front and may have trailing text: "12abc" gives 12, and "1.5xyz"
	// read as an int stops at the point and gives 1. A leading plus is refused, and so is a minus
	// for the unsigned getter, even in "-0". Booleans need the whole text to match, ignoring case,
	// and an empty text counts as true. 4294967295 is too large for an int, fits a u32 exactly,
	// and rounds up to 4294967296 as a float.
	const ConversionRow kConversions[] = {
		{"12abc", 12, 12u, 12.0f, std::nullopt},
		{"1.5xyz", 1, 1u, 1.5f, std::nullopt},
		{"abc", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
		{"+5", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
		{"", std::nullopt, std::nullopt, std::nullopt, true},
		{"-0", 0, std::nullopt, -0.0f, std::nullopt},
		{"-1", -1, std::nullopt, -1.0f, std::nullopt},
		{"4294967295", std::nullopt, 4294967295u, 4294967296.0f, std::nullopt},
		{"2147483648", std::nullopt, 2147483648u, 2147483648.0f, std::nullopt},
		{"1", 1, 1u, 1.0f, true},
		{"0", 0, 0u, 0.0f, false},
		{"TRUE", std::nullopt, std::nullopt, std::nullopt, true},
		{"yes", std::nullopt, std::nullopt, std::nullopt, true},
		{"Off", std::nullopt, std::nullopt, std::nullopt, false},
		{"maybe", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
	};

	// A getter that fails must leave the sentinel where it was.
	template <typename T>
	void ExpectRead(bool ok, T value, std::optional<T> expected, T sentinel, const char* what)
	{
		// T is deduced from value, expected and sentinel together, so all three must have exactly
		// the same type. That is why callers write 77u and 77.0f rather than a plain 77.
		if (expected.has_value())
		{
			EXPECT_TRUE(ok) << what;
			EXPECT_EQ(value, *expected) << what;
		}
		else
		{
			EXPECT_FALSE(ok) << what;
			EXPECT_EQ(value, sentinel) << what;
		}
	}

	TYPED_TEST(SettingsContract, TypedGettersConvertTheStoredText)
	{
		for (const ConversionRow& row : kConversions)
		{
			SCOPED_TRACE(::testing::Message() << "value \"" << row.text << "\"");
			// The same key is reused for all rows, so each pass also relies on the setter
			// replacing the previous row's text.
			this->si->SetStringValue("Section", "Key", row.text);

			int i = 77;
			u32 u = 77;
			float f = 77.0f;
			// For "0" and "Off" the expected value equals this starting value, so there the
			// returned flag is what shows that the read succeeded.
			bool b = false;
			const bool got_int = this->si->GetIntValue("Section", "Key", &i);
			const bool got_uint = this->si->GetUIntValue("Section", "Key", &u);
			const bool got_float = this->si->GetFloatValue("Section", "Key", &f);
			const bool got_bool = this->si->GetBoolValue("Section", "Key", &b);
			ExpectRead(got_int, i, row.as_int, 77, "int");
			ExpectRead(got_uint, u, row.as_uint, 77u, "uint");
			ExpectRead(got_float, f, row.as_float, 77.0f, "float");
			ExpectRead(got_bool, b, row.as_bool, false, "bool");

			double d = 77.0;
			// Widening the float expectation is exact for the rows compared below, such as 1.5 or
			// 2147483648. In the skipped row a double holds 4294967295 itself, while the float
			// expectation has already become 4294967296.
			const std::optional<double> as_double =
				row.as_float ? std::optional<double>(static_cast<double>(*row.as_float)) : std::nullopt;
			if (std::string_view(row.text) != "4294967295")
			{ // not exact as a float
				const bool got_double = this->si->GetDoubleValue("Section", "Key", &d);
				ExpectRead(got_double, d, as_double, 77.0, "double");
			}

			// Conversion happens on reading: the stored text comes back whole, so "12abc" is still
			// "12abc" after the int getter returned 12.
			std::string s;
			EXPECT_TRUE(this->si->GetStringValue("Section", "Key", &s));
			EXPECT_EQ(s, row.text);
		}

		this->si->SetStringValue("Section", "Key", "0.1");
		double d = 0;
		EXPECT_TRUE(this->si->GetDoubleValue("Section", "Key", &d));
		// Exact equality is intended. A getter that went through float would return about
		// 0.1000000015 and fail here.
		EXPECT_EQ(d, 0.1);
	}

	TYPED_TEST(SettingsContract, AbsentKeysReadAsMissingAndGiveTheDefaults)
	{
		// Gives two ways for a key to be absent: "Present" exists but lacks "Key", and "Missing"
		// does not exist at all. Both must behave alike.
		this->si->SetStringValue("Present", "Other", "5");
		for (const char* section : {"Present", "Missing"})
		{
			SCOPED_TRACE(section);
			int i = 77;
			u32 u = 77;
			float f = 77.0f;
			double d = 77.0;
			// Starts as true, so a getter that wrote false on failure would be caught.
			bool b = true;
			std::string s = "untouched";
			SmallStackString<16> small("untouched");
			EXPECT_FALSE(this->si->GetIntValue(section, "Key", &i));
			EXPECT_FALSE(this->si->GetUIntValue(section, "Key", &u));
			EXPECT_FALSE(this->si->GetFloatValue(section, "Key", &f));
			EXPECT_FALSE(this->si->GetDoubleValue(section, "Key", &d));
			EXPECT_FALSE(this->si->GetBoolValue(section, "Key", &b));
			EXPECT_FALSE(this->si->GetStringValue(section, "Key", &s));
			EXPECT_FALSE(this->si->GetStringValue(section, "Key", &small));
			EXPECT_EQ(i, 77);
			EXPECT_EQ(u, 77u);
			EXPECT_EQ(f, 77.0f);
			EXPECT_EQ(d, 77.0);
			EXPECT_TRUE(b);
			EXPECT_EQ(s, "untouched");
			EXPECT_EQ(small.view(), "untouched");
			EXPECT_FALSE(this->si->ContainsValue(section, "Key"));
			EXPECT_THAT(this->si->GetStringList(section, "Key"), IsEmpty());

			// These overloads take a default by value and return the result, whereas the pointer
			// overloads above return success and write through the pointer.
			EXPECT_EQ(this->si->GetIntValue(section, "Key", -3), -3);
			EXPECT_EQ(this->si->GetUIntValue(section, "Key", 9u), 9u);
			EXPECT_EQ(this->si->GetFloatValue(section, "Key", 2.5f), 2.5f);
			EXPECT_TRUE(this->si->GetBoolValue(section, "Key", true));
			EXPECT_EQ(this->si->GetStringValue(section, "Key", "dflt"), "dflt");
			EXPECT_EQ(this->si->GetSmallStringValue(section, "Key", "small").view(), "small");
			EXPECT_EQ(this->si->GetTinyStringValue(section, "Key", "tiny").view(), "tiny");
		}

		// A value that does not convert also gives the default; one that does wins over it.
		this->si->SetStringValue("Present", "Bad", "abc");
		EXPECT_EQ(this->si->GetIntValue("Present", "Bad", 4), 4);
		EXPECT_EQ(this->si->GetIntValue("Present", "Other", 4), 5);
		// A string getter has nothing to convert, so the "abc" that made the int getter fall back
		// is returned here instead of the default.
		EXPECT_EQ(this->si->GetSmallStringValue("Present", "Bad", "x").view(), "abc");
	}

	// One setter call and the text it must leave in each store. The lambdas capture nothing, so
	// they convert to plain function pointers, and all of them write to key "K" of section "S".
	struct SetterRow
	{
		const char* what;
		void (*set)(SettingsInterface& si);
		const char* memory_text;
		const char* ini_text;
	};

	// The in-memory store writes six digits after the point, the INI store six significant digits.
	// So 1234567 becomes "1234567.000000" in one and "1.23457e+06" in the other, and 1e-7 shrinks
	// to "0.000000" in memory but stays "1e-07" in the INI store.
	const SetterRow kSetters[] = {
		{"int", [](SettingsInterface& si) { si.SetIntValue("S", "K", -42); }, "-42", "-42"},
		{"uint", [](SettingsInterface& si) { si.SetUIntValue("S", "K", 4294967295u); }, "4294967295", "4294967295"},
		{"float 1.5", [](SettingsInterface& si) { si.SetFloatValue("S", "K", 1.5f); }, "1.500000", "1.5"},
		{"float 1e-7", [](SettingsInterface& si) { si.SetFloatValue("S", "K", 0.0000001f); }, "0.000000", "1e-07"},
		{"double 0.1", [](SettingsInterface& si) { si.SetDoubleValue("S", "K", 0.1); }, "0.100000", "0.1"},
		{"double 1234567", [](SettingsInterface& si) { si.SetDoubleValue("S", "K", 1234567.0); }, "1234567.000000",
			"1.23457e+06"},
		{"double 0.123456789", [](SettingsInterface& si) { si.SetDoubleValue("S", "K", 0.123456789); }, "0.123457", "0.123457"},
		{"bool true", [](SettingsInterface& si) { si.SetBoolValue("S", "K", true); }, "1", "true"},
		{"bool false", [](SettingsInterface& si) { si.SetBoolValue("S", "K", false); }, "0", "false"},
		{"string", [](SettingsInterface& si) { si.SetStringValue("S", "K", " spaced text "); }, " spaced text ", " spaced text "},
	};

	TYPED_TEST(SettingsContract, TypedSettersWriteTheStoresText)
	{
		for (const SetterRow& row : kSetters)
		{
			SCOPED_TRACE(row.what);
			row.set(*this->si);
			EXPECT_EQ(this->si->GetStringValue("S", "K"), TypeParam::kIni ? row.ini_text : row.memory_text);
		}

		// What the texts read back as.
		this->si->SetFloatValue("S", "K", 0.0000001f);
		// The in-memory text "0.000000" is still a valid number, so the read gives 0 and not the
		// default of 5. The INI text keeps the value.
		EXPECT_EQ(this->si->GetFloatValue("S", "K", 5.0f), TypeParam::kIni ? 0.0000001f : 0.0f);
		this->si->SetBoolValue("S", "K", true);
		EXPECT_TRUE(this->si->GetBoolValue("S", "K", false));
		int as_int = 0;
		// The in-memory store holds true as "1", which also reads as an int. The INI store holds
		// "true", which has no leading digits, so the int getter fails.
		EXPECT_EQ(this->si->GetIntValue("S", "K", &as_int), !TypeParam::kIni);
	}

	TYPED_TEST(SettingsContract, SettingAValueReplacesEveryValueOfTheKey)
	{
		for (const char* item : {"a", "b", "c"})
			ASSERT_TRUE(this->si->AddToStringList("S", "K", item));
		// A scalar setter must drop all three list entries. Replacing just the first would leave
		// "7", "b", "c".
		this->si->SetIntValue("S", "K", 7);
		EXPECT_THAT(this->si->GetStringList("S", "K"), ElementsAre("7"));

		this->si->SetStringList("S", "K", {"x", "y", "z"});
		this->si->SetStringValue("S", "K", "one");
		EXPECT_THAT(this->si->GetStringList("S", "K"), ElementsAre("one"));
	}

	TYPED_TEST(SettingsContract, StringListsKeepTheirOrder)
	{
		EXPECT_TRUE(this->si->AddToStringList("S", "K", "a"));
		EXPECT_TRUE(this->si->AddToStringList("S", "K", "b"));
		EXPECT_TRUE(this->si->AddToStringList("S", "K", "c"));
		// A duplicate is refused with false and the list keeps its order and length.
		EXPECT_FALSE(this->si->AddToStringList("S", "K", "b"));
		EXPECT_THAT(this->si->GetStringList("S", "K"), ElementsAre("a", "b", "c"));
		// Reading a key with several values as a single string gives the first one.
		EXPECT_EQ(this->si->GetStringValue("S", "K"), "a");

		EXPECT_TRUE(this->si->RemoveFromStringList("S", "K", "b"));
		EXPECT_FALSE(this->si->RemoveFromStringList("S", "K", "zz"));
		EXPECT_THAT(this->si->GetStringList("S", "K"), ElementsAre("a", "c"));
		// A new entry goes to the end, not into the gap that "b" left.
		EXPECT_TRUE(this->si->AddToStringList("S", "K", "d"));
		EXPECT_THAT(this->si->GetStringList("S", "K"), ElementsAre("a", "c", "d"));

		// Reverse alphabetical order, so a store that sorted its values would fail.
		this->si->SetStringList("S", "K", {"z", "y", "x", "w"});
		EXPECT_THAT(this->si->GetStringList("S", "K"), ElementsAre("z", "y", "x", "w"));
		this->si->SetStringList("S", "K", {});
		EXPECT_THAT(this->si->GetStringList("S", "K"), IsEmpty());
	}

	TYPED_TEST(SettingsContract, ListEqualityAndNameCaseFollowTheStore)
	{
		// Adding compares exactly in both stores; removing ignores case only in the INI store.
		this->si->SetStringValue("Paths", "Dir", "path");
		// A value written by the scalar setter counts as a list of one, and "Path" differs from
		// "path" in case, so it is added as a second entry.
		EXPECT_TRUE(this->si->AddToStringList("Paths", "Dir", "Path"));
		EXPECT_THAT(this->si->GetStringList("Paths", "Dir"), ElementsAre("path", "Path"));
		// Ignoring case, "PATH" matches both entries, and the INI store removes both in one call.
		// The in-memory store finds no exact match, returns false and keeps the list.
		EXPECT_EQ(this->si->RemoveFromStringList("Paths", "Dir", "PATH"), TypeParam::kIni);
		if (TypeParam::kIni)
			EXPECT_THAT(this->si->GetStringList("Paths", "Dir"), IsEmpty());
		else
			EXPECT_THAT(this->si->GetStringList("Paths", "Dir"), ElementsAre("path", "Path"));

		// Section and key names ignore ASCII case only in the INI store.
		this->si->SetStringValue("Core", "Foo", "1");
		// In the INI store this overwrites the value set just above. In the in-memory store it
		// creates a separate section, so "Core" keeps "1".
		this->si->SetStringValue("core", "foo", "2");
		EXPECT_EQ(this->si->GetStringValue("Core", "Foo"), TypeParam::kIni ? "2" : "1");
		EXPECT_EQ(this->si->GetStringValue("CORE", "FOO", "absent"), TypeParam::kIni ? "2" : "absent");
		EXPECT_EQ(this->si->ContainsValue("cOrE", "fOo"), TypeParam::kIni);
	}

	TYPED_TEST(SettingsContract, KeyValueListsReplaceTheSection)
	{
		this->si->SetStringValue("S", "Old", "gone");
		// The repeated key "A" is kept as two values and reads back as a list, while "Old"
		// disappears because the whole section is replaced.
		this->si->SetKeyValueList("S", {{"A", "1"}, {"B", "2"}, {"A", "3"}});
		EXPECT_FALSE(this->si->ContainsValue("S", "Old"));
		EXPECT_THAT(this->si->GetStringList("S", "A"), ElementsAre("1", "3"));

		const KeyValues items = this->si->GetKeyValueList("S");
		EXPECT_THAT(items,
			UnorderedElementsAre(std::pair<std::string, std::string>("A", "1"), std::pair<std::string, std::string>("B", "2"),
				std::pair<std::string, std::string>("A", "3")));
		const auto first_a = std::find(items.begin(), items.end(), std::pair<std::string, std::string>("A", "1"));
		const auto second_a = std::find(items.begin(), items.end(), std::pair<std::string, std::string>("A", "3"));
		// The order between different keys is left open by the unordered match above, but values
		// of the same key must keep the order they were given in.
		EXPECT_LT(first_a, second_a);
		EXPECT_THAT(this->si->GetKeyValueList("Missing"), IsEmpty());

		// An empty list leaves a section only in the in-memory store.
		this->si->SetKeyValueList("S", {});
		EXPECT_THAT(this->si->GetKeyValueList("S"), IsEmpty());
		EXPECT_EQ(this->si->IsEmpty(), TypeParam::kIni);
	}

	TYPED_TEST(SettingsContract, DeletingValuesAndSections)
	{
		EXPECT_TRUE(this->si->IsEmpty());
		this->si->SetStringList("S", "K", {"1", "2", "3"});
		this->si->SetStringValue("S", "Keep", "x");
		// Removes all three values of the key and leaves its neighbour "Keep" in place.
		this->si->DeleteValue("S", "K");
		EXPECT_FALSE(this->si->ContainsValue("S", "K"));
		EXPECT_THAT(this->si->GetStringList("S", "K"), IsEmpty());
		EXPECT_TRUE(this->si->ContainsValue("S", "Keep"));
		// There is nothing to check afterwards: deleting from a section that does not exist just
		// has to return normally.
		this->si->DeleteValue("Missing", "K");

		// A section left without keys stays, and counts as content only in the in-memory store.
		this->si->DeleteValue("S", "Keep");
		EXPECT_EQ(this->si->IsEmpty(), TypeParam::kIni);
		this->si->RemoveEmptySections();
		EXPECT_TRUE(this->si->IsEmpty());

		// Removing from a list in a missing section makes that section only in the in-memory store.
		EXPECT_FALSE(this->si->RemoveFromStringList("New", "K", "x"));
		EXPECT_EQ(this->si->IsEmpty(), TypeParam::kIni);
		// Drops the section that the in-memory store has just made, so the next steps start from
		// an empty store. The INI store has no such section and must accept the call anyway.
		this->si->RemoveSection("New");
		EXPECT_TRUE(this->si->IsEmpty());

		this->si->SetStringValue("Only", "K", "v");
		this->si->ClearSection("Only");
		EXPECT_FALSE(this->si->ContainsValue("Only", "K"));
		// Holds for both stores, so clearing a section leaves no empty section behind, unlike
		// deleting its last key above.
		EXPECT_TRUE(this->si->IsEmpty());

		this->si->SetStringValue("A", "K", "v");
		this->si->SetStringValue("B", "K", "v");
		this->si->RemoveSection("A");
		EXPECT_FALSE(this->si->ContainsValue("A", "K"));
		EXPECT_TRUE(this->si->ContainsValue("B", "K"));
		this->si->Clear();
		EXPECT_TRUE(this->si->IsEmpty());
		EXPECT_FALSE(this->si->ContainsValue("B", "K"));
	}

	TYPED_TEST(SettingsContract, SaveWritesOnlyAFileStore)
	{
		this->si->SetStringValue("S", "K", "v");
		Error error;
		EXPECT_EQ(this->si->Save(&error), TypeParam::kIni);
		// An ordinary if, so both branches are compiled for both stores and must stay valid for
		// either type.
		if (TypeParam::kIni)
		{
			EXPECT_FALSE(error.IsValid());
			EXPECT_TRUE(std::filesystem::exists(this->dir / "settings.ini"));
		}
		else
		{
			EXPECT_EQ(error.GetDescription(), "Memory settings cannot be saved.");
			// A refused save must not disturb the settings held in memory.
			EXPECT_EQ(this->si->GetStringValue("S", "K"), "v");
		}
	}

} // namespace
