// The host's settings accessors over the process-wide layers, and the translation cache.
#include "wexlo/config/Host.h"
#include "common/BuildVersion.h"
#include "common/HostSys.h"
#include "wexlo/config/LayeredSettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "tests/common/log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>

namespace
{

	using ::testing::ElementsAre;
	using ::testing::HasSubstr;
	using ::testing::IsEmpty;

	// The base layer is installed once per process, as the bridge does; each test starts it empty.
	class HostSettingsTest : public ::testing::Test
	{
	protected:
		// The function-local static outlives every fixture object, so the process-wide pointer to
		// it stays valid between tests. The null check keeps later calls from installing a base
		// layer twice, which a checked build turns into an abort.
		static MemorySettingsInterface& Base()
		{
			static MemorySettingsInterface base;
			if (!Host::Internal::GetBaseSettingsLayer())
				Host::Internal::SetBaseSettingsLayer(&base);
			return base;
		}

		// Clearing here rather than in the destructor means a test starts empty whatever an
		// earlier one wrote to the shared object.
		HostSettingsTest() { Base().Clear(); }
		// The game and input layers are registered by address but belong to the fixture. The
		// destructor body runs before members are destroyed, so both pointers are reset while the
		// objects still exist. The base layer stays installed.
		~HostSettingsTest() override
		{
			auto lock = Host::GetSettingsLock();
			Host::Internal::SetGameSettingsLayer(nullptr, lock);
			Host::Internal::SetInputSettingsLayer(nullptr, lock);
		}

		MemorySettingsInterface game, input;
	};

	TEST_F(HostSettingsTest, BaseAccessorsIgnoreTheOtherLayers)
	{
		{
			// The inner scope releases the lock before the accessors below run, because they wait
			// for this same lock.
			auto lock = Host::GetSettingsLock();
			Host::Internal::SetGameSettingsLayer(&game, lock);
			Host::Internal::SetInputSettingsLayer(&input, lock);
		}
		EXPECT_EQ(Host::Internal::GetBaseSettingsLayer(), &Base());
		EXPECT_EQ(Host::Internal::GetInputSettingsLayer(), &input);
		EXPECT_EQ(Host::Internal::GetSecretsSettingsLayer(), nullptr);
		// All installed layers are still empty, so the lookup falls through them to the caller's
		// default.
		EXPECT_EQ(Host::GetSettingsInterface()->GetIntValue("S", "Nothing", 9), 9);

		// Values written after installation are visible through Host because the layer is held by
		// pointer. The defaults below differ from the stored values, so a result shows whether the
		// game layer was consulted: for "Int", -1 from the base accessor and 8 from the layered
		// one.
		game.SetIntValue("S", "Int", 8);
		game.SetStringValue("S", "Str", "game");
		game.SetBoolValue("S", "Bool", true);
		game.SetStringList("S", "List", {"g"});
		EXPECT_EQ(Host::GetBaseIntSettingValue("S", "Int", -1), -1);
		EXPECT_EQ(Host::GetIntSettingValue("S", "Int", -1), 8);
		EXPECT_EQ(Host::GetBaseStringSettingValue("S", "Str", "dflt"), "dflt");
		EXPECT_EQ(Host::GetStringSettingValue("S", "Str", "dflt"), "game");
		EXPECT_EQ(Host::GetSmallStringSettingValue("S", "Str", "dflt").view(), "game");
		EXPECT_FALSE(Host::GetBaseBoolSettingValue("S", "Bool", false));
		EXPECT_TRUE(Host::GetBoolSettingValue("S", "Bool", false));
		EXPECT_THAT(Host::GetBaseStringListSetting("S", "List"), IsEmpty());
		EXPECT_THAT(Host::GetStringListSetting("S", "List"), ElementsAre("g"));
		EXPECT_FALSE(Host::ContainsBaseSettingValue("S", "Int"));

		// Written to the base layer, seen through it and below the game layer.
		Host::SetBaseStringSettingValue("S", "Str", "base");
		Host::SetBaseBoolSettingValue("S", "Flag", true);
		// These writes go straight to the base object instead of through a Host setter. The "Int"
		// key now holds 4 here and 8 in the game layer.
		Base().SetIntValue("S", "Int", 4);
		Base().SetFloatValue("S", "Float", 0.5f);
		Base().SetStringList("S", "List", {"b1", "b2"});
		EXPECT_EQ(Host::GetBaseStringSettingValue("S", "Str"), "base");
		EXPECT_EQ(Host::GetBaseSmallStringSettingValue("S", "Str").view(), "base");
		EXPECT_EQ(Host::GetBaseTinyStringSettingValue("S", "Str").view(), "base");
		EXPECT_EQ(Host::GetStringSettingValue("S", "Str"), "game");
		EXPECT_TRUE(Host::GetBaseBoolSettingValue("S", "Flag", false));
		EXPECT_EQ(Host::GetBaseIntSettingValue("S", "Int", -1), 4);
		// 0.5 has an exact binary representation, so plain equality is enough.
		EXPECT_EQ(Host::GetBaseFloatSettingValue("S", "Float", 9.0f), 0.5f);
		EXPECT_THAT(Host::GetBaseStringListSetting("S", "List"), ElementsAre("b1", "b2"));
		// A list is taken whole from the layer that wins, not merged: the game layer's single "g"
		// hides both "b1" and "b2".
		EXPECT_THAT(Host::GetStringListSetting("S", "List"), ElementsAre("g"));
		EXPECT_TRUE(Host::ContainsBaseSettingValue("S", "Str"));
		// After removal the key is absent, not empty, which is why the next reads return the
		// default "gone".
		Host::RemoveBaseSettingValue("S", "Str");
		EXPECT_FALSE(Host::ContainsBaseSettingValue("S", "Str"));
		EXPECT_EQ(Host::GetBaseSmallStringSettingValue("S", "Str", "gone").view(), "gone");
		EXPECT_EQ(Host::GetBaseTinyStringSettingValue("S", "Str", "gone").view(), "gone");

		// Removing the game layer uncovers the base values.
		{
			auto lock = Host::GetSettingsLock();
			Host::Internal::SetGameSettingsLayer(nullptr, lock);
		}
		EXPECT_EQ(Host::GetIntSettingValue("S", "Int", -1), 4);
		EXPECT_THAT(Host::GetStringListSetting("S", "List"), ElementsAre("b1", "b2"));
	}

	TEST_F(HostSettingsTest, EveryAccessorWaitsForTheSettingsLock)
	{
		// Wrapping the calls as void functions discards their differing results, since just the
		// waiting is tested. The values seen for "K" therefore do not matter, even though one
		// entry sets it and another removes it.
		const std::pair<const char*, std::function<void()>> accessors[] = {
			{"GetBaseStringSettingValue", [] { Host::GetBaseStringSettingValue("S", "K"); }},
			{"GetBaseSmallStringSettingValue", [] { Host::GetBaseSmallStringSettingValue("S", "K"); }},
			{"GetBaseTinyStringSettingValue", [] { Host::GetBaseTinyStringSettingValue("S", "K"); }},
			{"GetBaseBoolSettingValue", [] { Host::GetBaseBoolSettingValue("S", "K"); }},
			{"GetBaseIntSettingValue", [] { Host::GetBaseIntSettingValue("S", "K"); }},
			{"GetBaseFloatSettingValue", [] { Host::GetBaseFloatSettingValue("S", "K"); }},
			{"GetBaseStringListSetting", [] { Host::GetBaseStringListSetting("S", "K"); }},
			{"SetBaseBoolSettingValue", [] { Host::SetBaseBoolSettingValue("S", "K", true); }},
			{"SetBaseStringSettingValue", [] { Host::SetBaseStringSettingValue("S", "K", "v"); }},
			{"ContainsBaseSettingValue", [] { Host::ContainsBaseSettingValue("S", "K"); }},
			{"RemoveBaseSettingValue", [] { Host::RemoveBaseSettingValue("S", "K"); }},
			{"GetStringSettingValue", [] { Host::GetStringSettingValue("S", "K"); }},
			{"GetSmallStringSettingValue", [] { Host::GetSmallStringSettingValue("S", "K"); }},
			{"GetBoolSettingValue", [] { Host::GetBoolSettingValue("S", "K"); }},
			{"GetIntSettingValue", [] { Host::GetIntSettingValue("S", "K"); }},
			{"GetStringListSetting", [] { Host::GetStringListSetting("S", "K"); }},
		};
		for (const auto& [name, call] : accessors)
		{
			SCOPED_TRACE(name);
			auto lock = Host::GetSettingsLock();
			// The async policy forces a separate thread. A deferred task would make wait_for
			// report deferred instead of timeout, and would later run on this thread.
			std::future<void> done = std::async(std::launch::async, call);
			EXPECT_EQ(done.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
			// The lock has to be released by hand before the scope ends. The future is destroyed
			// before the lock, and its destructor waits for the task, which would still be blocked
			// on the lock.
			lock.unlock();
			EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
		}
	}

	TEST(HostSettingsDeathTest, SecondBaseLayerFailsTheCheckInCheckedBuilds)
	{
#ifdef NDEBUG
		// The check is compiled out: the new layer simply replaces the old one.
		MemorySettingsInterface first, second;
		// Makes sure some base layer exists, so that the next installation really is a second one.
		if (!Host::Internal::GetBaseSettingsLayer())
			Host::Internal::SetBaseSettingsLayer(&first);
		// Both candidate layers are locals, so neither may remain installed after the test. If
		// this test installed the first one, the saved pointer equals its address and null is put
		// back instead.
		const auto restore = Host::Internal::GetBaseSettingsLayer();
		Host::Internal::SetBaseSettingsLayer(&second);
		EXPECT_EQ(Host::Internal::GetBaseSettingsLayer(), &second);
		// Put back what another test of this process may have installed.
		Host::Internal::SetBaseSettingsLayer(restore == &first ? nullptr : restore);
#else
		MemorySettingsInterface first, second;
		// The statement runs in a child process, so the installed layers of the test process are
		// untouched. The check inside it keeps the abort tied to the second installation even when
		// a base layer is already present.
		EXPECT_EXIT(
			{
				if (!Host::Internal::GetBaseSettingsLayer())
					Host::Internal::SetBaseSettingsLayer(&first);
				Host::Internal::SetBaseSettingsLayer(&second);
			},
			::testing::KilledBySignal(SIGABRT), HasSubstr("Base layer has already been set"));
#endif
	}

	TEST(HostTranslation, ImplementationCopiesTheMessageWhenItFits)
	{
		// The filler has no terminator, so the contents are compared through views with an
		// explicit length of 8.
		char buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
		EXPECT_EQ(Host::Internal::GetTranslatedStringImpl("ctx", "", buffer, sizeof(buffer)), 0);
		// Eight characters fill the eight-byte buffer exactly: the result is a length without
		// terminator, and no room is demanded for one.
		EXPECT_EQ(Host::Internal::GetTranslatedStringImpl("ctx", "12345678", buffer, sizeof(buffer)), 8);
		EXPECT_EQ(std::string_view(buffer, 8), "12345678");
		// Three characters do not fit in two bytes. The call reports -1 and writes nothing, not
		// even a truncated prefix, so the previous text is still there.
		EXPECT_EQ(Host::Internal::GetTranslatedStringImpl("ctx", "abc", buffer, 2), -1);
		EXPECT_EQ(std::string_view(buffer, 8), "12345678");
	}

	TEST(HostTranslation, LookupsHandOutStablePointers)
	{
		const auto [first, first_length] = Host::LookupTranslationString("Menu", "Resume Game");
		const auto [again, again_length] = Host::LookupTranslationString("Menu", "Resume Game");
		// Comparing const char pointers here checks the address, not the text: the second lookup
		// must return the stored copy.
		EXPECT_EQ(first, again);
		EXPECT_EQ(first_length, 11u);
		EXPECT_STREQ(first, "Resume Game");

		// The context is part of the lookup key, so the same text under another context gets its
		// own storage.
		const char* other_context = Host::TranslateToCString("Pause", "Resume Game");
		EXPECT_NE(other_context, first);
		EXPECT_STREQ(other_context, "Resume Game");
		EXPECT_EQ(Host::TranslateToCString("Pause", "Resume Game"), other_context);

		const std::string_view view = Host::TranslateToStringView("Menu", "Resume Game");
		EXPECT_EQ(view.data(), first);
		EXPECT_EQ(view, "Resume Game");
		EXPECT_EQ(Host::TranslateToString("Menu", "Quit"), "Quit");
		EXPECT_EQ(Host::LookupTranslationString("Menu", "").second, 0u);
		// An empty message still yields a readable, terminated string rather than null.
		EXPECT_STREQ(Host::TranslateToCString("Menu", ""), "");
	}

	TEST(HostTranslation, CacheOverflowForgetsTheOldEntries)
	{
		// In a child: the cache is process-wide and this fills it.
		const auto child = quorel::testing::RunWithLog(
			[]
			{
				const auto [early, early_length] = Host::LookupTranslationString("Ctx", "early text");
				// Large texts until one no longer fits and the cache starts over, at its start.
				const char* previous = early;
				std::string big;
				const char* restarted = nullptr;
				for (char fill = 'a'; fill <= 'z' && !restarted; fill++)
				{
					// Each text takes 0x180000 bytes plus a terminator. In a cache of 0x400000
					// bytes two of them fit beside the early text, and the third does not.
					// Starting from an empty cache, the restart therefore comes at 'c'. Changing
					// the fill letter makes each text a new key.
					big.assign(0x180000, fill);
					const char* stored = Host::TranslateToCString("Ctx", big);
					// Texts are stored one after another at rising addresses, so an address below
					// the previous one means that writing began again at the start.
					if (stored < previous)
						restarted = stored;
					previous = stored;
				}
				if (!restarted || std::string_view(restarted) != big)
					return 10;
				// The old pointer still refers to the cache's buffer, but the large text now
				// covers those bytes. Pointers handed out earlier are stable just until the cache
				// is cleared.
				if (std::string_view(early, early_length) == "early text")
					return 11; // the early text's bytes were expected to be overwritten
				// Looking the early text up again must give its own text, stored anew.
				const auto [later, later_length] = Host::LookupTranslationString("Ctx", "early text");
				// The first comparison checks the returned length, the second the terminator. A
				// stale index entry would give the large text's bytes instead.
				if (std::string_view(later, later_length) != "early text" || std::string_view(later) != "early text")
					return 12;
				return 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_THAT(child.output, HasSubstr("WARNING: Clearing translation string cache, it might need to be larger."));
	}

	TEST(HostTranslation, CacheFilledToTheLastByteStartsOver)
	{
		const auto child = quorel::testing::RunWithLog(
			[]
			{
				// Exactly the whole buffer: the text and its terminator.
				const std::string whole(0x3FFFFF, 'w');
				const char* start = Host::TranslateToCString("Ctx", whole);
				const char* next = Host::TranslateToCString("Ctx", "next");
				// With the buffer full, even this short text forces a restart and lands at the
				// address the large one had.
				return (next == start && std::string_view(next) == "next") ? 0 : 10;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_THAT(child.output, HasSubstr("WARNING: Clearing translation string cache"));
	}

	TEST(HostTranslationDeathTest, TextLargerThanTheCacheIsFatal)
	{
		// With its terminator this text needs 0x400001 bytes, one more than the whole cache, so
		// clearing cannot make room and the lookup aborts.
		const std::string huge(0x400000, 'h');
		EXPECT_EXIT(Host::TranslateToCString("Ctx", huge), ::testing::KilledBySignal(SIGABRT),
			::testing::AllOf(HasSubstr("wexlo/config/Host.cpp:"),
				// Compilers spell the parameter list differently.
				HasSubstr(" Host::LookupTranslationString("),
				HasSubstr("Failed to get translated string after clearing cache.")));
	}

	TEST(HostTranslation, PluralFormsReplaceEveryCountMarker)
	{
		// The marker is replaced wherever it occurs, with the sign kept. A doubled percent sign is
		// no escape: in "%%n" the first one stays and the remaining "%n" becomes 0, giving "%0".
		const struct
		{
			const char* message;
			int count;
			const char* expected;
		} rows[] = {
			{"%n of %n cards", 3, "3 of 3 cards"},
			{"no marker", 3, "no marker"},
			{"%n%n", -12, "-12-12"},
			{"%%n", 0, "%0"},
			{"", 5, ""},
		};
		for (const auto& row : rows)
			EXPECT_EQ(Host::TranslatePluralToString("ctx", row.message, "", row.count), row.expected) << row.message;
	}

} // namespace

TEST(HostHTTP, UserAgentNamesTheRevisionAndTheSystem)
{
	const std::string agent = Host::GetHTTPUserAgent();
	const std::string os = GetOSVersionString();
	ASSERT_FALSE(os.empty());
	// The parts are the 6-character prefix, 40 revision digits, " (", the system name and ")".
	// This is an assertion that stops the test because the substr calls below rely on the length;
	// the one at 46, which is 6 + 40, would throw on a shorter string.
	ASSERT_EQ(agent.size(), 6 + 40 + 2 + os.size() + 1) << agent;
	EXPECT_EQ(agent.substr(0, 6), "WEXLO ");
	EXPECT_EQ(agent.substr(6, 40).find_first_not_of("0123456789abcdef"), std::string::npos) << agent;
	EXPECT_EQ(agent.substr(46), " (" + os + ")");
	EXPECT_EQ(agent.substr(6, 40), BuildVersion::GitRev);
}
