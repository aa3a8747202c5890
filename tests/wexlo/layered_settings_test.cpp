// The layered view: which layer answers, how lists merge, and that writing through it is refused.
#include "wexlo/config/LayeredSettingsInterface.h"
#include "common/MemorySettingsInterface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace
{

	using ::testing::ElementsAre;
	using ::testing::HasSubstr;
	using ::testing::IsEmpty;
	using KeyValue = std::pair<std::string, std::string>;

	// The constructor attaches only the game and base stores, while top and input stay detached
	// until a test sets them. The view is handed the address of each store, so it is declared last
	// and destroyed first, before the stores it points to.
	class LayeredSettingsTest : public ::testing::Test
	{
	protected:
		LayeredSettingsTest()
		{
			// The slot decides the precedence, not the order of the SetLayer() calls: the top
			// layer is attached last of the three in the first test and still answers first.
			view.SetLayer(LayeredSettingsInterface::LAYER_GAME, &game);
			view.SetLayer(LayeredSettingsInterface::LAYER_BASE, &base);
		}

		MemorySettingsInterface top, game, input, base;
		LayeredSettingsInterface view;
	};

	// A typed lookup passes over a layer whose text does not convert. The integer read skips the
	// game layer's "abc" and takes 5 from base, while a string read accepts the text as it is and
	// stops at game.
	TEST_F(LayeredSettingsTest, FirstLayerWhoseValueConvertsAnswers)
	{
		game.SetStringValue("S", "Foo", "abc");
		base.SetIntValue("S", "Foo", 5);
		int value = 0;
		EXPECT_TRUE(view.GetIntValue("S", "Foo", &value));
		EXPECT_EQ(value, 5);
		EXPECT_EQ(view.GetStringValue("S", "Foo"), "abc");
		EXPECT_EQ(view.GetSmallStringValue("S", "Foo").view(), "abc");

		// "maybe" is not a boolean, so base answers. The default passed in is the opposite of
		// base's value, so falling back to the default would fail here too.
		game.SetStringValue("S", "Flag", "maybe");
		base.SetBoolValue("S", "Flag", true);
		EXPECT_TRUE(view.GetBoolValue("S", "Flag", false));
		// Both layers hold a convertible value here, so the earlier one wins: 2.0 from game,
		// neither base's 1.0 nor the default 0.0.
		game.SetFloatValue("S", "Scale", 2.0f);
		base.SetFloatValue("S", "Scale", 1.0f);
		EXPECT_EQ(view.GetFloatValue("S", "Scale", 0.0f), 2.0f);
		double d = 0;
		EXPECT_TRUE(view.GetDoubleValue("S", "Scale", &d));
		// 2.0 has an exact binary form, so storing it as a float and reading it as a double allows
		// an exact comparison.
		EXPECT_EQ(d, 2.0);
		u32 u = 0;
		EXPECT_TRUE(view.GetUIntValue("S", "Foo", &u));
		EXPECT_EQ(u, 5u);

		// Every slot takes part, in order, and an emptied slot is skipped.
		view.SetLayer(LayeredSettingsInterface::LAYER_TOP, &top);
		view.SetLayer(LayeredSettingsInterface::LAYER_INPUT, &input);
		// The top layer is attached but still empty, so the integer lookup passes it, then passes
		// game's "abc", and finds 3 here before it would reach base's 5.
		input.SetIntValue("S", "Foo", 3);
		EXPECT_EQ(view.GetIntValue("S", "Foo", 0), 3);
		top.SetIntValue("S", "Foo", 1);
		EXPECT_EQ(view.GetIntValue("S", "Foo", 0), 1);
		EXPECT_EQ(view.GetStringValue("S", "Foo"), "1");
		// A null pointer empties the slot, although the store itself still holds 1. The string
		// read then gives game's "abc" and not input's "3", which shows that game comes before
		// input in the order.
		view.SetLayer(LayeredSettingsInterface::LAYER_TOP, nullptr);
		EXPECT_EQ(view.GetStringValue("S", "Foo"), "abc");
		EXPECT_EQ(view.GetLayer(LayeredSettingsInterface::LAYER_INPUT), &input);
		EXPECT_EQ(view.GetLayer(LayeredSettingsInterface::LAYER_TOP), nullptr);

		EXPECT_TRUE(view.ContainsValue("S", "Foo"));
		// This value is written after base was attached and is still found through the view, so
		// the view reads its stores at lookup time and takes no snapshot in SetLayer().
		base.SetStringValue("OnlyBase", "K", "v");
		EXPECT_TRUE(view.ContainsValue("OnlyBase", "K"));
		EXPECT_FALSE(view.ContainsValue("S", "Nowhere"));
	}

	// A string list is taken whole from one layer and never joined with another layer's list,
	// unlike the key-value lists below.
	TEST_F(LayeredSettingsTest, StringListComesFromTheFirstNonEmptyList)
	{
		// An empty list counts as no answer, so a layer cannot use one to hide the list of a later
		// layer.
		game.SetStringList("S", "Paths", {});
		base.SetStringList("S", "Paths", {"/a", "/b"});
		EXPECT_THAT(view.GetStringList("S", "Paths"), ElementsAre("/a", "/b"));
		game.SetStringList("S", "Paths", {"/g"});
		EXPECT_THAT(view.GetStringList("S", "Paths"), ElementsAre("/g"));
	}

	TEST_F(LayeredSettingsTest, KeyValueListsHideKeysOfLaterLayers)
	{
		// Duplicate keys within one layer all survive, since a key is hidden only by an earlier
		// layer. Game gives A=1 and A=2, base's A=3 is dropped because game already has A, and B=4
		// is appended.
		game.SetKeyValueList("S", {{"A", "1"}, {"A", "2"}});
		base.SetKeyValueList("S", {{"A", "3"}, {"B", "4"}});
		EXPECT_THAT(view.GetKeyValueList("S"), ElementsAre(KeyValue("A", "1"), KeyValue("A", "2"), KeyValue("B", "4")));

		// Keys compare byte for byte.
		base.SetKeyValueList("S", {{"a", "5"}});
		EXPECT_THAT(view.GetKeyValueList("S"), ElementsAre(KeyValue("A", "1"), KeyValue("A", "2"), KeyValue("a", "5")));
	}

	TEST(LayeredSettings, ViewWithoutLayersFindsNothing)
	{
		LayeredSettingsInterface view;
		// The outputs start with values that a lookup would not leave by resetting them to zero or
		// empty, so the checks at the end can tell an untouched output from a cleared one.
		int i = 7;
		u32 u = 7;
		float f = 7;
		double d = 7;
		bool b = true;
		std::string s = "x";
		SmallStackString<8> small("x");
		EXPECT_FALSE(view.GetIntValue("S", "K", &i));
		EXPECT_FALSE(view.GetUIntValue("S", "K", &u));
		EXPECT_FALSE(view.GetFloatValue("S", "K", &f));
		EXPECT_FALSE(view.GetDoubleValue("S", "K", &d));
		EXPECT_FALSE(view.GetBoolValue("S", "K", &b));
		EXPECT_FALSE(view.GetStringValue("S", "K", &s));
		EXPECT_FALSE(view.GetStringValue("S", "K", &small));
		EXPECT_FALSE(view.ContainsValue("S", "K"));
		EXPECT_THAT(view.GetStringList("S", "K"), IsEmpty());
		EXPECT_THAT(view.GetKeyValueList("S"), IsEmpty());
		// IsEmpty() answers false even with no layer attached, so it cannot be used to ask whether
		// the view holds any values.
		EXPECT_FALSE(view.IsEmpty());
		EXPECT_EQ(i, 7);
		EXPECT_EQ(s, "x");
	}

	struct RefusedWrite
	{
		const char* function; // as the check reports it
		const char* message;
		// The parameter is the base interface, so each write goes through virtual dispatch, as it
		// would from a caller that does not know it holds a layered view.
		std::function<void(SettingsInterface&)> call;
	};

	// The qualified name and the opening parenthesis of a reported function ("Class::Member("): compilers
	// spell the rest of the signature differently.
	std::string QualifiedNameOf(const char* signature)
	{
		const std::string text(signature);
		// For "virtual void LayeredSettingsInterface::Clear()" the parenthesis is at 44 and the
		// last space before it at 12, so 32 characters from 13 on are kept:
		// "LayeredSettingsInterface::Clear(". Searching backwards from the parenthesis ignores
		// spaces between parameters, and a name with no space before it is kept from its start.
		const std::size_t open = text.find('(');
		const std::size_t space = text.rfind(' ', open);
		return text.substr(space == std::string::npos ? 0 : space + 1, open + 1 - (space == std::string::npos ? 0 : space + 1));
	}

	TEST(LayeredSettingsDeathTest, WritingThroughTheViewEndsTheProcess)
	{
		const RefusedWrite writes[] = {
			{"virtual bool LayeredSettingsInterface::Save(Error*)", "Attempting to save layered settings interface",
				[](SettingsInterface& si) { si.Save(nullptr); }},
			{"virtual void LayeredSettingsInterface::Clear()", "Attempting to clear layered settings interface",
				[](SettingsInterface& si) { si.Clear(); }},
			{"virtual void LayeredSettingsInterface::SetIntValue(const char*, const char*, int)",
				"Attempt to call SetIntValue() on layered settings interface",
				[](SettingsInterface& si) { si.SetIntValue("S", "K", 1); }},
			{"virtual void LayeredSettingsInterface::SetUIntValue(const char*, const char*, u32)",
				"Attempt to call SetUIntValue() on layered settings interface",
				[](SettingsInterface& si) { si.SetUIntValue("S", "K", 1); }},
			{"virtual void LayeredSettingsInterface::SetFloatValue(const char*, const char*, float)",
				"Attempt to call SetFloatValue() on layered settings interface",
				[](SettingsInterface& si) { si.SetFloatValue("S", "K", 1); }},
			{"virtual void LayeredSettingsInterface::SetDoubleValue(const char*, const char*, double)",
				"Attempt to call SetDoubleValue() on layered settings interface",
				[](SettingsInterface& si) { si.SetDoubleValue("S", "K", 1); }},
			{"virtual void LayeredSettingsInterface::SetBoolValue(const char*, const char*, bool)",
				"Attempt to call SetBoolValue() on layered settings interface",
				[](SettingsInterface& si) { si.SetBoolValue("S", "K", true); }},
			{"virtual void LayeredSettingsInterface::SetStringValue(const char*, const char*, const char*)",
				"Attempt to call SetStringValue() on layered settings interface",
				[](SettingsInterface& si) { si.SetStringValue("S", "K", "v"); }},
			{"virtual void LayeredSettingsInterface::DeleteValue(const char*, const char*)",
				"Attempt to call DeleteValue() on layered settings interface",
				[](SettingsInterface& si) { si.DeleteValue("S", "K"); }},
			{"virtual void LayeredSettingsInterface::ClearSection(const char*)",
				"Attempt to call ClearSection() on layered settings interface",
				[](SettingsInterface& si) { si.ClearSection("S"); }},
			{"virtual void LayeredSettingsInterface::RemoveSection(const char*)",
				"Attempt to call RemoveSection() on layered settings interface",
				[](SettingsInterface& si) { si.RemoveSection("S"); }},
			{"virtual void LayeredSettingsInterface::RemoveEmptySections()",
				"Attempt to call RemoveEmptySections() on layered settings interface",
				[](SettingsInterface& si) { si.RemoveEmptySections(); }},
			{"LayeredSettingsInterface::SetStringList(const char*, const char*",
				"Attempt to call SetStringList() on layered settings interface",
				[](SettingsInterface& si) { si.SetStringList("S", "K", {}); }},
			{"virtual bool LayeredSettingsInterface::RemoveFromStringList(const char*, const char*, const char*)",
				"Attempt to call RemoveFromStringList() on layered settings interface",
				[](SettingsInterface& si) { si.RemoveFromStringList("S", "K", "v"); }},
			{"virtual bool LayeredSettingsInterface::AddToStringList(const char*, const char*, const char*)",
				"Attempt to call AddToStringList() on layered settings interface",
				[](SettingsInterface& si) { si.AddToStringList("S", "K", "v"); }},
			{"LayeredSettingsInterface::SetKeyValueList(const char*",
				"Attempt to call SetKeyValueList() on layered settings interface",
				[](SettingsInterface& si) { si.SetKeyValueList("S", {}); }},
		};

		MemorySettingsInterface base;
		LayeredSettingsInterface view;
		view.SetLayer(LayeredSettingsInterface::LAYER_BASE, &base);
		for (const RefusedWrite& write : writes)
		{
			SCOPED_TRACE(write.message);
			// The write runs in a child process, so the loop goes on after each abort. The message
			// is matched in three pieces, because the parameter list between the opening and
			// closing parenthesis may be spelled differently.
			EXPECT_EXIT(write.call(view), ::testing::KilledBySignal(SIGABRT),
				::testing::AllOf(HasSubstr("wexlo/config/LayeredSettingsInterface.cpp:"),
					HasSubstr(QualifiedNameOf(write.function)), HasSubstr(std::string("): ") + write.message + "\n")));
		}
		EXPECT_TRUE(base.IsEmpty());
	}

} // namespace
