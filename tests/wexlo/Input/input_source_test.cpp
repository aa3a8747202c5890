// The input-source base: the controller key makers, the default two-motor update and the switch that
// ignores inversion marks, read from the base settings.
#include "tests/wexlo/Input/FakeInputSource.h"

#include "common/MemorySettingsInterface.h"
#include "wexlo/config/Host.h"
#include "wexlo/Input/InputSource.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace
{

	// Sets each field through its own setter, so a maker's result is compared with a key built
	// without the maker's arithmetic.
	InputBindingKey Expected(InputSourceType source, u32 device, InputElementKind element, u32 code)
	{
		InputBindingKey key;
		key.set_source(source).set_device(device).set_element(element).set_code(code);
		return key;
	}

} // namespace

TEST(InputSource, ControllerKeysKeepTheLowBitsOfSourceAndIndex)
{
	using E = InputElementKind;
	constexpr InputSourceType SDL = InputSourceType::SDL;
	struct Case
	{
		const char* what;
		InputBindingKey made;
		InputBindingKey expected;
	};
	// A hat's code is hat times directions plus direction: 1 * 4 + 2 = 6, and 2 * 8 + 7 = 23. The
	// controller number keeps 8 bits, so 256 becomes 0, and the source type keeps 4, so 0x12
	// becomes 2, the value of SDL.
	const Case cases[] = {
		{"hat 1, direction 2 of 4", InputSource::MakeGenericControllerHatKey(SDL, 0, 1, 2, 4), Expected(SDL, 0, E::Hat, 6)},
		{"hat 0: the code is the direction", InputSource::MakeGenericControllerHatKey(SDL, 5, 0, 3, 4),
			Expected(SDL, 5, E::Hat, 3)},
		{"hat 2 of 8 directions", InputSource::MakeGenericControllerHatKey(SDL, 1, 2, 7, 8), Expected(SDL, 1, E::Hat, 23)},
		{"controller 256 is controller 0", InputSource::MakeGenericControllerButtonKey(SDL, 256, 9),
			Expected(SDL, 0, E::Button, 9)},
		{"controller 0x1FF is 0xFF", InputSource::MakeGenericControllerAxisKey(SDL, 0x1FF, 4), Expected(SDL, 0xFF, E::Axis, 4)},
		{"a source type past 4 bits is cut",
			InputSource::MakeGenericControllerButtonKey(static_cast<InputSourceType>(0x12), 3, 1),
			Expected(SDL, 3, E::Button, 1)},
		{"a negative axis is its 32-bit pattern", InputSource::MakeGenericControllerAxisKey(SDL, 0, -1),
			Expected(SDL, 0, E::Axis, 0xFFFFFFFF)},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(c.made.bits, c.expected.bits) << c.what;
		// The mask covers bits 15 to 31. The axis case with code 0xFFFFFFFF passes too, so a code
		// must not spill into these bits.
		EXPECT_EQ(c.made.bits & 0xFFFF8000u, 0u) << c.what << ": the direction and reserved bits stay 0";
	}
	EXPECT_EQ(
		InputSource::MakeGenericControllerHatKey(SDL, 0, 1, 2, 4), InputSource::MakeGenericControllerHatKey(SDL, 256, 1, 2, 4));
}

TEST(InputSource, TheDefaultTwoMotorUpdateSkipsAbsentKeys)
{
	const InputBindingKey large = Expected(InputSourceType::SDL, 0, InputElementKind::Motor, 0);
	const InputBindingKey small = Expected(InputSourceType::SDL, 0, InputElementKind::Motor, 1);
	using Updates = std::vector<std::pair<InputBindingKey, float>>;
	struct Case
	{
		const char* what;
		InputBindingKey large, small;
		Updates expected;
	};
	const Case cases[] = {
		{"both keys zero", {}, {}, {}},
		{"only the small key", {}, small, {{small, 0.25f}}},
		{"only the large key", large, {}, {{large, 0.75f}}},
		{"both, the large motor first", large, small, {{large, 0.75f}, {small, 0.25f}}},
	};
	for (const Case& c : cases)
	{
		// Each case needs a fresh source, since motor_updates collects across calls.
		input_test::FakeSDLSource source;
		// The call goes through the base type because a single-motor override in the fake would
		// hide the base's two-motor overload.
		InputSource& base = source;
		base.UpdateMotorState(c.large, c.small, 0.75f, 0.25f);
		EXPECT_EQ(source.motor_updates, c.expected) << c.what;
	}
}

TEST(InputSource, InversionIsIgnoredOnlyWhileTheBaseSettingsSaySo)
{
	MemorySettingsInterface base;
	Host::Internal::SetBaseSettingsLayer(&base);
	EXPECT_FALSE(InputSource::ShouldIgnoreInversion()) << "no key";
	{
		// The inner block releases the lock before the switch is read below.
		auto lock = Host::GetSettingsLock();
		base.SetBoolValue("InputSources", "IgnoreInversion", true);
	}
	EXPECT_TRUE(InputSource::ShouldIgnoreInversion());
	{
		auto lock = Host::GetSettingsLock();
		base.SetBoolValue("InputSources", "IgnoreInversion", false);
	}
	EXPECT_FALSE(InputSource::ShouldIgnoreInversion()) << "read again on every call";
	// The settings object is a local, so the host must drop its pointer before it goes out of
	// scope. The checks above are EXPECTs, which do not return early, so a failed one still leads
	// here.
	Host::Internal::SetBaseSettingsLayer(nullptr);
}
