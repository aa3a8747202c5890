// The load, save and clear visitors walked over a small option group.
#include "common/MemorySettingsInterface.h"
#include "common/SettingsWrapper.h"
#include "log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{

	using ::testing::HasSubstr;
	using ::testing::Not;

	// The null entry ends the table, since _EnumEntry is handed no length. A name's position is
	// the value held in the field: 0 for Auto, 1 for Stretch, 2 for Square.
	const char* const kAspectNames[] = {"Auto", "Stretch", "Square", nullptr};

	// A group with one field for each kind of entry. The initializers act as the defaults, because
	// LoadSave passes the field's current value as the default.
	struct Options
	{
		int count = 3;
		u32 mask = 0x10;
		bool enabled = true;
		float scale = 1.5f;
		std::string name = "initial";
		SmallStackString<32> label{"label"};
		int aspect = 1;
		u32 flags = 0; // bit 0 through EntryBitBool
		int narrow = 2;

		// One walk serves loading, saving and clearing; the wrapper passed in decides which. Field
		// and default are the same value in each call, so a load that finds no usable key leaves
		// the field as it was.
		void LoadSave(SettingsWrapper& wrap)
		{
			wrap.Entry("Opts", "Count", count, count);
			wrap.Entry("Opts", "Mask", mask, mask);
			wrap.Entry("Opts", "Enabled", enabled, enabled);
			wrap.Entry("Opts", "Scale", scale, scale);
			wrap.Entry("Opts", "Name", name, name);
			wrap.Entry("Opts", "Label", label, label.view());
			wrap._EnumEntry("Opts", "Aspect", aspect, kAspectNames, aspect);
			// The two bit calls take the value and return the result, because a single bit or a
			// bit-field cannot bind to a plain reference. The caller has to store what comes back.
			const bool bit = wrap.EntryBitBool("Opts", "Bit", (flags & 1) != 0, (flags & 1) != 0);
			// Only bit 0 is replaced. With flags 5 and a returned false, (5 & ~1) | 0 gives 4, so
			// the other bits survive.
			flags = (flags & ~1u) | (bit ? 1u : 0u);
			narrow = wrap.EntryBitfield("Opts", "Narrow", narrow, narrow);
		}
	};

	TEST(SettingsWrapper, ReportsWhatItDoes)
	{
		MemorySettingsInterface si;
		EXPECT_TRUE(SettingsLoadWrapper(si).IsLoading());
		EXPECT_FALSE(SettingsLoadWrapper(si).IsSaving());
		EXPECT_FALSE(SettingsSaveWrapper(si).IsLoading());
		EXPECT_TRUE(SettingsSaveWrapper(si).IsSaving());
		// Clearing counts as saving, since it also changes the store rather than the fields.
		EXPECT_FALSE(SettingsClearWrapper(si).IsLoading());
		EXPECT_TRUE(SettingsClearWrapper(si).IsSaving());
	}

	TEST(SettingsWrapper, SaveThenLoadRestoresEveryField)
	{
		Options saved;
		// Each value differs from its initializer, so a load that skipped a field would be caught
		// below.
		saved.count = -9;
		saved.mask = 0xFFFFFFFF;
		saved.enabled = false;
		saved.scale = 0.25f;
		saved.name = "some name";
		saved.label = "other label";
		saved.aspect = 2;
		saved.flags = 1;
		saved.narrow = 7;
		MemorySettingsInterface si;
		SettingsSaveWrapper save(si);
		saved.LoadSave(save);
		// Enumerations are stored by name and not by number: aspect 2 is written as "Square".
		EXPECT_EQ(si.GetStringValue("Opts", "Aspect"), "Square");

		Options loaded;
		SettingsLoadWrapper load(si);
		loaded.LoadSave(load);
		EXPECT_EQ(loaded.count, -9);
		EXPECT_EQ(loaded.mask, 0xFFFFFFFFu);
		EXPECT_FALSE(loaded.enabled);
		EXPECT_EQ(loaded.scale, 0.25f);
		EXPECT_EQ(loaded.name, "some name");
		EXPECT_EQ(loaded.label.view(), "other label");
		EXPECT_EQ(loaded.aspect, 2);
		EXPECT_EQ(loaded.flags, 1u);
		EXPECT_EQ(loaded.narrow, 7);
	}

	TEST(SettingsWrapper, LoadingKeepsTheDefaultsForAbsentOrUnreadableValues)
	{
		MemorySettingsInterface si;
		// Three keys hold text that their type cannot parse and the rest are absent, so both ways
		// of falling back to the default are covered.
		si.SetStringValue("Opts", "Count", "abc");
		si.SetStringValue("Opts", "Narrow", "abc");
		si.SetStringValue("Opts", "Enabled", "maybe");
		Options options;
		SettingsLoadWrapper load(si);
		options.LoadSave(load);
		EXPECT_EQ(options.count, 3);
		EXPECT_EQ(options.narrow, 2);
		EXPECT_TRUE(options.enabled);
		EXPECT_EQ(options.name, "initial");
		EXPECT_EQ(options.label.view(), "label");
		EXPECT_EQ(options.aspect, 1);

		// A default that is not the field itself replaces it.
		std::string text = "before";
		SmallStackString<16> small("before");
		load.Entry("Opts", "Missing", text, std::string("dflt"));
		load.Entry("Opts", "Missing", small, "dflt");
		EXPECT_EQ(text, "dflt");
		EXPECT_EQ(small.view(), "dflt");
	}

	// One load of an enumeration: the stored text, the default handed in, the index expected back
	// and whether a warning must be logged.
	struct EnumRow
	{
		const char* stored; // null: no key
		int default_value;
		int expected;
		bool warns;
	};

	TEST(SettingsWrapper, EnumerationsLoadByExactName)
	{
		// Names must match in full and in case, so "stretch" and "Stretc" both miss "Stretch". The
		// default is clamped to the table: -3 becomes 0 and 99 becomes 2. A missing key falls back
		// silently, while an unknown name also warns.
		const EnumRow rows[] = {
			{"Square", 0, 2, false},
			{nullptr, 2, 2, false},
			{nullptr, -3, 0, false},
			{nullptr, 99, 2, false},
			{"stretch", 0, 0, true},
			{"Stretc", 2, 2, true},
			{"Bogus", -3, 0, true},
			{"Bogus", 99, 2, true},
		};
		for (const EnumRow& row : rows)
		{
			SCOPED_TRACE(::testing::Message() << (row.stored ? row.stored : "(none)") << " default " << row.default_value);
			// The body's return value comes back as the exit code, so the loaded index and the
			// logged text can be checked from one run.
			const auto child = quorel::testing::RunWithLog(
				[&]
				{
					MemorySettingsInterface si;
					if (row.stored)
						si.SetStringValue("Display", "Aspect", row.stored);
					// No row expects -100, so an entry that left the value alone would fail.
					int value = -100;
					SettingsLoadWrapper(si)._EnumEntry("Display", "Aspect", value, kAspectNames, row.default_value);
					return value;
				});
			EXPECT_EQ(child.exitCode, row.expected);
			if (row.warns)
			{
				// The warning names the default after clamping: "Bogus" with default 99 reports
				// "Square".
				const std::string name_at_default = kAspectNames[row.expected];
				EXPECT_THAT(child.output,
					HasSubstr(std::string("(LoadSettings) Warning: Unrecognized value '") + row.stored +
						"' on key 'Aspect'\n\tUsing the default setting of '" + name_at_default + "'."));
			}
			else
			{
				EXPECT_THAT(child.output, Not(HasSubstr("Unrecognized")));
			}
		}
	}

	TEST(SettingsWrapper, SavingAnEnumerationOutOfRangeWritesTheDefaultsName)
	{
		MemorySettingsInterface si;
		SettingsSaveWrapper save(si);
		// The default index is 1, so 99 and -1 are both written as "Stretch", while 0 is in range
		// and keeps its own name.
		for (const auto& [value, expected] : {std::pair{99, "Stretch"}, std::pair{-1, "Stretch"}, std::pair{0, "Auto"}})
		{
			int v = value;
			save._EnumEntry("Display", "Aspect", v, kAspectNames, 1);
			EXPECT_EQ(si.GetStringValue("Display", "Aspect"), expected) << value;
		}
	}

	TEST(SettingsWrapper, ClearingDeletesTheKeysAndKeepsTheDefaults)
	{
		MemorySettingsInterface si;
		Options options;
		options.flags = 1;
		SettingsSaveWrapper save(si);
		options.LoadSave(save);
		si.SetStringValue("Opts", "Unrelated", "stays");

		SettingsClearWrapper clear(si);
		// The returned value is the default, false, and not the current value, true. The next
		// bit-field call likewise gives 4 rather than 7.
		EXPECT_FALSE(clear.EntryBitBool("Opts", "Bit", true, false));
		EXPECT_FALSE(si.ContainsValue("Opts", "Bit"));
		EXPECT_EQ(clear.EntryBitfield("Opts", "Narrow", 7, 4), 4);
		// This walk passes each field as its own default, so the values returned for the bits
		// equal what was there. Some keys are already gone, and deleting them again must do no
		// harm.
		options.LoadSave(clear);
		for (const char* key : {"Count", "Mask", "Enabled", "Scale", "Name", "Label", "Aspect", "Bit", "Narrow"})
			EXPECT_FALSE(si.ContainsValue("Opts", key)) << key;
		// Keys are removed one by one, so a key that the walk does not name stays in the same
		// section.
		EXPECT_TRUE(si.ContainsValue("Opts", "Unrelated"));
		// The clear walk does not touch the fields.
		EXPECT_EQ(options.count, 3);
		EXPECT_EQ(options.name, "initial");
	}

} // namespace
