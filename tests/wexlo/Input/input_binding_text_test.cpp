// Binding keys and binding text: the key's layout, parts read into keys and written back in the stored
// and the shown form, chords split and prettified, and whole devices named. Keyboard names come from
// the small host table below; controller text from the fake SDL source.
#include "tests/wexlo/Input/FakeInputSource.h"

#include "common/SmallString.h"
#include "tests/common/log_capture.h"
#include "wexlo/Host.h"
#include "wexlo/Input/InputManager.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <set>
#include <vector>

namespace
{

	struct HostKey
	{
		const char* name;
		u32 code;
		const char* icon;
	};
	// The tests lean on the difference in glyphs: with icons on, Escape is shown as its glyph
	// alone, while A has null there and is shown by name.
	constexpr HostKey HOST_KEYS[] = {{"A", 0x41, nullptr}, {"Escape", 0x1B, "\u238B"}, {"Space", 0x20, ""}};

} // namespace

// The host's keyboard, in place of the library's, which knows no key.
std::optional<u32> InputManager::ConvertHostKeyboardStringToCode(std::string_view str)
{
	for (const HostKey& k : HOST_KEYS)
	{
		if (str == k.name)
			return k.code;
	}
	return std::nullopt;
}

std::optional<std::string> InputManager::ConvertHostKeyboardCodeToString(u32 code)
{
	for (const HostKey& k : HOST_KEYS)
	{
		if (code == k.code)
			return k.name;
	}
	return std::nullopt;
}

const char* InputManager::ConvertHostKeyboardCodeToIcon(u32 code)
{
	for (const HostKey& k : HOST_KEYS)
	{
		if (code == k.code)
			return k.icon;
	}
	return nullptr;
}

using namespace InputManager;

namespace
{

	using input_test::FakeSDLSource;
	using input_test::ScopedFakeSDLSource;
	using Type = InputBindingInfo::Type;

	InputBindingKey Key(InputSourceType source, u32 device, InputElementKind element, u32 code,
		InputPolarity polarity = InputPolarity::Positive, bool inverted = false)
	{
		InputBindingKey key;
		key.set_source(source).set_device(device).set_element(element).set_code(code).set_polarity(polarity).set_inverted(
			inverted);
		return key;
	}

	// The axis numbers follow the names in the text: 0 is X, 1 is Y, 2 is WheelX and 3 is WheelY.
	InputBindingKey PointerAxis(u32 device, u32 axis, InputPolarity polarity)
	{
		return Key(InputSourceType::Pointer, device, InputElementKind::Axis, axis, polarity);
	}
	InputBindingKey PointerButton(u32 device, u32 button)
	{
		return Key(InputSourceType::Pointer, device, InputElementKind::Button, button);
	}

	std::string Describe(const std::optional<InputBindingKey>& key)
	{
		if (!key)
			return "no key";
		return "source " + std::to_string(static_cast<u32>(key->source())) + " device " + std::to_string(key->device()) +
			" element " + std::to_string(static_cast<u32>(key->element())) + " polarity " +
			std::to_string(static_cast<u32>(key->polarity())) + " inverted " + std::to_string(key->inverted()) + " legacy " +
			std::to_string(key->legacy_text()) + " code " + std::to_string(key->code());
	}

	// The shown form of a binding, or null when PrettifyInputBinding leaves it alone (and says so).
	std::optional<std::string> Shown(std::string_view text, bool use_icons)
	{
		SmallStackString<256> binding;
		binding.assign(text);
		const bool changed = PrettifyInputBinding(binding, use_icons);
		if (!changed)
		{
			// EXPECT rather than ASSERT, because a failing ASSERT returns without a value and
			// cannot be used in a function that returns one.
			EXPECT_EQ(binding.view(), text) << "an unchanged binding keeps its text";
			return std::nullopt;
		}
		return std::string(binding.view());
	}

} // namespace

TEST(InputBindingKey, FieldsSitWhereTheLayoutPutsThemAndEveryBitCounts)
{
	// The expected number reads from the right: 2 is the source SDL in four bits, AB the device in
	// eight, and 4 the element Haptic in bits 12 to 14. Polarity takes bits 15 and 16, where Full
	// is 2 and so sets bit 16; inversion is bit 17. Together those two give the 3 in 0003. The
	// upper 32 bits are the code.
	const InputBindingKey key = Key(InputSourceType::SDL, 0x1AB, InputElementKind::Haptic, 0xDEADBEEF, InputPolarity::Full, true);
	// device 0x1AB is kept modulo 256
	EXPECT_EQ(key.bits, 0xDEADBEEF'0003'4AB2ull);
	EXPECT_EQ(key.device(), 0xABu);
	EXPECT_EQ(key.element(), InputElementKind::Haptic);
	EXPECT_EQ(key.polarity(), InputPolarity::Full);
	EXPECT_TRUE(key.inverted());
	EXPECT_FALSE(key.legacy_text());
	EXPECT_EQ(InputBindingKey{}.set_legacy_text(true).bits, 0x40000u);

	// The direction-free form clears polarity, inversion and the outdated-text flag, nothing else.
	InputBindingKey flagged = key;
	// With the flag, bit 18, the low half is 0x74AB2. The mask 0x78000 covers bits 15 to 18, which
	// leaves 0x4AB2: source, device and element stay.
	flagged.set_legacy_text(true);
	EXPECT_EQ(flagged.MaskDirection().bits, flagged.bits & ~0x78000ull);
	EXPECT_EQ(flagged.MaskDirection(), Key(InputSourceType::SDL, 0xAB, InputElementKind::Haptic, 0xDEADBEEF));

	// Equality and hash see all 64 bits: keys that differ in one bit, even a reserved one, differ.
	std::set<size_t> hashes;
	for (u32 bit = 0; bit < 64; bit++)
	{
		const InputBindingKey other{key.bits ^ (u64{1} << bit)};
		EXPECT_NE(other, key) << bit;
		hashes.insert(InputBindingKeyHash()(other));
	}
	// Two bits that the hash ignored would both give the hash of the unchanged key, and the set
	// would come out smaller than 64.
	EXPECT_EQ(hashes.size(), 64u);
}

// One part of binding text in; its key out; the stored text of that key and the part as shown, without
// and with glyphs (null: shown as it stands).
struct TextCase
{
	const char* text;
	std::optional<InputBindingKey> key;
	// Can differ from text, since writing uses one spelling: "Pointer-0/Button2" is stored as
	// "Pointer-0/MiddleButton". Not read when key is nullopt.
	const char* stored;
	const char* shown;
	const char* shown_with_icons;
};

// Takes a part through parsing, storing and both shown forms. The ASSERT ends this function at the
// first part that reads when it should be refused, or the other way round, so later rows then go
// unchecked; it also guards the use of *c.key. Other mismatches let the loop go on.
void CheckTextCases(const std::vector<TextCase>& cases)
{
	for (const TextCase& c : cases)
	{
		SCOPED_TRACE(c.text);
		const std::optional<InputBindingKey> key = ParseInputBindingKey(c.text);
		ASSERT_EQ(key.has_value(), c.key.has_value()) << Describe(key);
		if (key)
		{
			EXPECT_EQ(*key, *c.key) << Describe(key) << " expected " << Describe(c.key);
			EXPECT_EQ(ConvertInputBindingKeyToString(Type::Button, *key, false), c.stored);
		}
		const std::optional<std::string> shown = Shown(c.text, false);
		const std::optional<std::string> with_icons = Shown(c.text, true);
		EXPECT_EQ(shown.value_or("(unchanged)"), c.shown ? c.shown : "(unchanged)");
		EXPECT_EQ(with_icons.value_or("(unchanged)"), c.shown_with_icons ? c.shown_with_icons : "(unchanged)");
	}
}

TEST(InputBindingText, PointerAndKeyboardPartsReadStoreAndShow)
{
	using P = InputPolarity;
	const InputBindingKey keyboard_a = InputBindingKey{}.set_source(InputSourceType::Keyboard).set_code(0x41);
	const InputBindingKey escape = InputBindingKey{}.set_source(InputSourceType::Keyboard).set_code(0x1B);
	const InputBindingKey space = InputBindingKey{}.set_source(InputSourceType::Keyboard).set_code(0x20);
	// Buttons past the named ones are stored counting from 0 but shown from 1: Button4 is shown as
	// Button5. A button number stops at the first character that is no digit, so "Button007x" is
	// 7, and it must fit an int, so 2147483648 is refused. A device number wraps at 256: 300 - 256
	// = 44. It must fit 32 bits first, so 4294967296 is refused and does not wrap to 0. No SDL
	// source may be in its slot here, because the last row expects "SDL-0/Button3" to be refused.
	CheckTextCases({
		{"Pointer-0/X+", PointerAxis(0, 0, P::Positive), "Pointer-0/X+", "Pointer-0 X+", "Pointer-0 X+"},
		{"Pointer-1/WheelY-", PointerAxis(1, 3, P::Negative), "Pointer-1/WheelY-", "Pointer-1 Wheel Y-", "Pointer-1 Wheel Y-"},
		{"Pointer-0/WheelX+", PointerAxis(0, 2, P::Positive), "Pointer-0/WheelX+", "Pointer-0 Wheel X+", "Pointer-0 Wheel X+"},
		{"Pointer-0/LeftButton", PointerButton(0, 0), "Pointer-0/LeftButton", "Pointer-0 Left Button", "\u278A"},
		{"Pointer-0/RightButton", PointerButton(0, 1), "Pointer-0/RightButton", "Pointer-0 Right Button", "\u278B"},
		{"Pointer-0/Button2", PointerButton(0, 2), "Pointer-0/MiddleButton", "Pointer-0 Middle Button", "\u278C"},
		{"Pointer-0/Button4", PointerButton(0, 4), "Pointer-0/Button4", "Pointer-0 Button5", "\u278E"},
		{"Pointer-0/Button7", PointerButton(0, 7), "Pointer-0/Button7", "Pointer-0 Button8", "Pointer-0 Button8"},
		{"Pointer-0/Button007x", PointerButton(0, 7), "Pointer-0/Button7", "Pointer-0 Button8", "Pointer-0 Button8"},
		// the pointer number: from_chars rules, the eighth character unread, modulo 256
		{"Pointer-007/Y-", PointerAxis(7, 1, P::Negative), "Pointer-7/Y-", "Pointer-7 Y-", "Pointer-7 Y-"},
		{"Pointer-300/X+", PointerAxis(44, 0, P::Positive), "Pointer-44/X+", "Pointer-44 X+", "Pointer-44 X+"},
		{"Pointer-2abc/X+", PointerAxis(2, 0, P::Positive), "Pointer-2/X+", "Pointer-2 X+", "Pointer-2 X+"},
		{"PointerX3/X+", PointerAxis(3, 0, P::Positive), "Pointer-3/X+", "Pointer-3 X+", "Pointer-3 X+"},
		{"Pointer--0/X+", PointerAxis(0, 0, P::Positive), "Pointer-0/X+", "Pointer-0 X+", "Pointer-0 X+"},
		// refused forms, shown as they stand
		{"Pointer-0/Button-1", std::nullopt, nullptr, nullptr, nullptr},
		{"Pointer-0/Button", std::nullopt, nullptr, nullptr, nullptr},
		{"Pointer-0/Button2147483648", std::nullopt, nullptr, nullptr, nullptr},
		{"Pointer-0/X", std::nullopt, nullptr, nullptr, nullptr},
		{"Pointer-0/X++", std::nullopt, nullptr, nullptr, nullptr},
		{"Pointer-0/XY+", std::nullopt, nullptr, nullptr, nullptr},
		{"Pointer-0/Wheel+", std::nullopt, nullptr, nullptr, nullptr},
		{"Pointer-0/leftbutton", std::nullopt, nullptr, nullptr, nullptr},
		{"Pointer/X+", std::nullopt, nullptr, nullptr, nullptr},
		{"Pointer-/X+", std::nullopt, nullptr, nullptr, nullptr},
		{"Pointer-x/X+", std::nullopt, nullptr, nullptr, nullptr},
		{"Pointer--1/X+", std::nullopt, nullptr, nullptr, nullptr},
		{"Pointer-4294967296/X+", std::nullopt, nullptr, nullptr, nullptr},
		// keyboard keys: only names the host knows, only from a source of exactly "Keyboard"
		{"Keyboard/A", keyboard_a, "Keyboard/A", "Keyboard A", "Keyboard A"},
		{"Keyboard/Escape", escape, "Keyboard/Escape", "Keyboard Escape", "\u238B"},
		{"Keyboard/Space", space, "Keyboard/Space", "Keyboard Space", "Keyboard Space"},
		{"Keyboard/Unheard", std::nullopt, nullptr, nullptr, nullptr},
		{"Keyboards/A", std::nullopt, nullptr, nullptr, nullptr},
		// without an SDL source nothing else reads
		{"SDL-0/Button3", std::nullopt, nullptr, nullptr, nullptr},
	});
}

TEST(InputBindingText, ControllerPartsGoThroughTheSDLSourceOnceItRuns)
{
	const InputBindingKey button3 = Key(InputSourceType::SDL, 0, InputElementKind::Button, 3);
	EXPECT_EQ(ParseInputBindingKey("SDL-0/Button3"), std::nullopt) << "no source";
	EXPECT_EQ(ConvertInputBindingKeyToString(Type::Button, button3, false), "");

	ScopedFakeSDLSource sdl;
	// The fake's ParseKeyString does not look at this flag, so the refusal below has to come from
	// the manager, which asks the source whether it runs.
	sdl->initialized = false;
	EXPECT_EQ(ParseInputBindingKey("SDL-0/Button3"), std::nullopt) << "a source not running reads nothing";
	// Printing and the shown form only need the source to exist.
	EXPECT_EQ(ConvertInputBindingKeyToString(Type::Button, button3, false), "SDL-0/Button3");
	EXPECT_EQ(Shown("SDL-0/Button3", false), "SDL-0 Button 3");

	sdl->initialized = true;
	// The glyph form comes from the fake's ConvertKeyToIcon, with two blanks after the device, and
	// replaces the words for button 0. Button 3 has no glyph and keeps its words. "Bogus" fits no
	// element the fake knows, and "Gamepad-0" does not start with "SDL-".
	CheckTextCases({
		{"SDL-0/Button3", button3, "SDL-0/Button3", "SDL-0 Button 3", "SDL-0 Button 3"},
		{"SDL-2/Button0", Key(InputSourceType::SDL, 2, InputElementKind::Button, 0), "SDL-2/Button0", "SDL-2 Button 0",
			"SDL-2  \u21E3"},
		{"SDL-1/-Axis2~", Key(InputSourceType::SDL, 1, InputElementKind::Axis, 2, InputPolarity::Negative, true), "SDL-1/-Axis2~",
			"SDL-1 -Axis 2~", "SDL-1 -Axis 2~"},
		{"SDL-0/LargeMotor", Key(InputSourceType::SDL, 0, InputElementKind::Motor, 0), "SDL-0/LargeMotor", "SDL-0 LargeMotor",
			"SDL-0 LargeMotor"},
		{"SDL-0/Bogus", std::nullopt, nullptr, nullptr, nullptr},
		{"Gamepad-0/Button3", std::nullopt, nullptr, nullptr, nullptr},
	});
}

TEST(InputBindingText, SplitChordKeepsTheNonEmptyParts)
{
	struct Case
	{
		const char* binding;
		std::vector<std::string_view> parts;
	};
	// A blank part between two "&" is trimmed to nothing and dropped. The tail after the last "&"
	// is measured before it is trimmed: " C" has two characters and gives "C", while "C" straight
	// after the "&" has one and is lost. Text without an "&" is all tail, so "X" is lost and "XY"
	// stays.
	const Case cases[] = {
		{"", {}},
		{"SDL-0/Button0 & SDL-0/Button1", {"SDL-0/Button0", "SDL-0/Button1"}},
		{"  SDL-0/Button0\t", {"SDL-0/Button0"}},
		{"A/B && C/D", {"A/B", "C/D"}},
		{"A/B & & C/D", {"A/B", "C/D"}},
		{"&A/B", {"A/B"}},
		{"A/B &", {"A/B"}},
		{"A/B & ", {"A/B"}},
		// after the last "&", text of one character is dropped; two characters count, blanks included
		{"A/B &C", {"A/B"}},
		{"A/B & C", {"A/B", "C"}},
		{"X", {}},
		{"XY", {"XY"}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(SplitChord(c.binding), c.parts) << "'" << c.binding << "'";
}

TEST(InputBindingText, PrettifyJoinsTheShownPartsAndLeavesUnknownTextAlone)
{
	struct Case
	{
		const char* binding;
		bool use_icons;
		const char* shown; // null: left as it is
	};
	// One readable part is enough for a change. An unreadable part with a slash is then carried
	// over as it stands, as with "Nobody/Knows", but "NoSlash" is left out of the result, and the
	// "Y" right after an "&" is already lost in the split. With no readable part the whole text
	// stays, the "&" signs included.
	const Case cases[] = {
		{"Pointer-0/LeftButton & Pointer-0/RightButton", false, "Pointer-0 Left Button + Pointer-0 Right Button"},
		{"Pointer-0/LeftButton & Pointer-0/RightButton", true, "\u278A + \u278B"},
		{" Pointer-0/X+ &&  Keyboard/Escape & ", true, "Pointer-0 X+ + \u238B"},
		{"Pointer-0/X+ & Nobody/Knows", false, "Pointer-0 X+ + Nobody/Knows"},
		{"Pointer-0/X+ &Y", false, "Pointer-0 X+"},
		{"NoSlash & Pointer-0/Y-", false, "Pointer-0 Y-"},
		{"Nobody/Knows & Keyboards/A & Pointer-0/X", false, nullptr},
		{"Nobody/Knows & Keyboards/A & Pointer-0/X", true, nullptr},
		{"", true, nullptr},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.binding);
		EXPECT_EQ(Shown(c.binding, c.use_icons).value_or("(unchanged)"), c.shown ? c.shown : "(unchanged)")
			<< "icons " << c.use_icons;
	}
}

TEST(InputBindingText, APartWithoutASlashIsReportedOnTheConsole)
{
	// The lambda runs in a child whose console output is caught. Its results travel back in the
	// exit code, so they are packed into one number and checked out here.
	const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
		[]
		{
			const bool read = ParseInputBindingKey("Pointer-0").has_value();
			SmallStackString<256> binding;
			binding.assign("Nobody/Knows & Bare");
			const bool changed = PrettifyInputBinding(binding, false);
			// Bit 0 tells that the bare device was read, bit 1 that the binding changed; 0 means
			// neither, and 3 would mean both.
			return (read ? 1 : 0) | (changed ? 2 : 0);
		});
	EXPECT_EQ(child.exitCode, 0);
	EXPECT_NE(child.output.find("Malformed binding: 'Pointer-0'"), std::string::npos) << child.output;
	EXPECT_NE(child.output.find("Malformed binding: 'Bare'"), std::string::npos) << child.output;
	EXPECT_EQ(child.output.find("Nobody"), std::string::npos) << "other unreadable parts are silent: " << child.output;
}

TEST(InputBindingText, KeysToTextJoinChordsAndNameWholeDevices)
{
	const InputBindingKey x_plus = PointerAxis(0, 0, InputPolarity::Positive);
	const InputBindingKey left = PointerButton(0, 0);
	const InputBindingKey unknown_source = InputBindingKey{}.set_source(static_cast<InputSourceType>(5));
	const InputBindingKey controller = Key(InputSourceType::SDL, 3, InputElementKind::Axis, 1, InputPolarity::Full);
	const InputBindingKey keyboard_a = InputBindingKey{}.set_source(InputSourceType::Keyboard).set_code(0x41);
	// 999 is not in HOST_KEYS, so the key has no name and cannot be part of a chord. Naming its
	// device still works, since "Keyboard" needs no code.
	const InputBindingKey unnamed_key = InputBindingKey{}.set_source(InputSourceType::Keyboard).set_code(999);

	const auto chord = [](Type type, std::vector<InputBindingKey> keys)
	{ return ConvertInputBindingKeysToString(type, keys.data(), keys.size(), false); };
	EXPECT_EQ(chord(Type::Button, {x_plus, left}), "Pointer-0/X+ & Pointer-0/LeftButton");
	EXPECT_EQ(chord(Type::Button, {keyboard_a, x_plus}), "Keyboard/A & Pointer-0/X+");
	EXPECT_EQ(chord(Type::Button, {x_plus, unknown_source}), "");
	EXPECT_EQ(chord(Type::Button, {x_plus, unnamed_key}), "") << "a key the host cannot name";
	EXPECT_EQ(chord(Type::Button, {x_plus, controller}), "") << "no SDL source";
	EXPECT_EQ(chord(Type::Button, {}), "");

	// A whole device: the pointer by its number (not the element's code), the keyboard, the SDL
	// source's text up to its "/"; the first key alone.
	EXPECT_EQ(chord(Type::Pointer, {PointerButton(1, 2), x_plus}), "Pointer-1");
	EXPECT_EQ(chord(Type::Device, {unnamed_key}), "Keyboard");
	EXPECT_EQ(chord(Type::Device, {controller}), "") << "no SDL source";
	EXPECT_EQ(chord(Type::Device, {unknown_source, x_plus}), "");
	EXPECT_EQ(chord(Type::Device, {}), "");
	{
		ScopedFakeSDLSource sdl;
		// The fake's text for the first key is "SDL-3/FullAxis1"; what stands before the "/" names
		// the device, and x_plus adds nothing.
		EXPECT_EQ(chord(Type::Device, {controller, x_plus}), "SDL-3");
		EXPECT_EQ(chord(Type::Button, {x_plus, controller}), "Pointer-0/X+ & SDL-3/FullAxis1");

		// Only a migration keeps the inversion mark of a source that ignores inversion.
		const InputBindingKey inverted = Key(InputSourceType::SDL, 1, InputElementKind::Axis, 2, InputPolarity::Negative, true);
		// With this off the fake writes "~" just when migration is true, so the last argument of
		// the calls below decides between "SDL-1/-Axis2" and "SDL-1/-Axis2~".
		sdl->keep_inversion = false;
		EXPECT_EQ(ConvertInputBindingKeyToString(Type::Axis, inverted, false), "SDL-1/-Axis2");
		EXPECT_EQ(ConvertInputBindingKeyToString(Type::Axis, inverted, true), "SDL-1/-Axis2~");
		const InputBindingKey keys[] = {x_plus, inverted};
		EXPECT_EQ(ConvertInputBindingKeysToString(Type::Button, keys, 2, true), "Pointer-0/X+ & SDL-1/-Axis2~");
	}

	EXPECT_STREQ(InputSourceToString(InputSourceType::Pointer), "Mouse");
	EXPECT_STREQ(InputSourceToString(InputSourceType::Count), "");
}

// Any key the pointer rules or the SDL source can produce, stored and read back, is the same key; and
// a chord of them splits and reads back key by key.
TEST(InputBindingText, StoredTextReadsBackToTheSameKey)
{
	ScopedFakeSDLSource sdl;
	std::mt19937 random(269);
	// Gives 0 to bound - 1, both ends included. The bound must be at least 1, as 0 - 1 would wrap
	// to the largest u32.
	const auto below = [&random](u32 bound) { return std::uniform_int_distribution<u32>(0, bound - 1)(random); };
	// Makes keys whose text carries all that is set in them. A field the text has no place for
	// must keep its default, or the comparison of all bits fails after reading back; the
	// outdated-text flag is left off for that reason.
	const auto any_key = [&]() -> InputBindingKey
	{
		const u32 device = below(256);
		switch (below(4))
		{
			// Full is left out because the text of a pointer axis ends in "+" or "-".
			case 0: return PointerAxis(device, below(4), below(2) ? InputPolarity::Negative : InputPolarity::Positive);
			// One half of the draws takes a low button, where the special names are. The other
			// half covers 1 to INT_MAX: below gives at most INT_MAX - 1, and 1 more is 2147483647,
			// the largest number the parser takes.
			case 1: return PointerButton(device, below(2) ? below(8) : below(INT_MAX) + 1);
			case 2: return InputBindingKey{}.set_source(InputSourceType::Keyboard).set_code(HOST_KEYS[below(3)].code);
			default:
			{
				const auto element = static_cast<InputElementKind>(below(5));
				switch (element)
				{
					case InputElementKind::Axis:
						return Key(
							InputSourceType::SDL, device, element, random(), static_cast<InputPolarity>(below(3)), below(2) != 0);
					// The fake writes code 0 as "LargeMotor" and other codes as "SmallMotor",
					// which reads back as 1, so a code of 2 would not survive.
					case InputElementKind::Motor: return Key(InputSourceType::SDL, device, element, below(2));
					// "Haptic" is written without a number, so the code must be 0 to come back.
					case InputElementKind::Haptic: return Key(InputSourceType::SDL, device, element, 0);
					default: return Key(InputSourceType::SDL, device, element, random());
				}
			}
		}
	};

	for (int i = 0; i < 3000; i++)
	{
		const InputBindingKey key = any_key();
		const std::string text = ConvertInputBindingKeyToString(Type::Button, key, false);
		ASSERT_FALSE(text.empty()) << Describe(key);
		ASSERT_EQ(ParseInputBindingKey(text), key) << text;

		// Keys may repeat and their order counts: the chord has to come back as the same list, not
		// just the same set.
		std::vector<InputBindingKey> keys = {key, any_key(), any_key()};
		const std::string stored = ConvertInputBindingKeysToString(Type::Button, keys.data(), keys.size(), false);
		std::vector<InputBindingKey> read;
		for (std::string_view part : SplitChord(stored))
		{
			// An unreadable part is skipped here, which leaves read shorter than keys and so fails
			// the ASSERT below.
			if (const std::optional<InputBindingKey> k = ParseInputBindingKey(part))
				read.push_back(*k);
		}
		ASSERT_EQ(read, keys) << stored;
	}
}
