// The DualShock 2 model: its answers to each command and mode, byte by byte with the acknowledge
// line, called directly and through SIO2 transfers; its host input (sticks, deadzones, triggers, the
// pressure modifier, the analog toggle); its vibration as the input manager receives it; and its
// state block.
#include "tests/common/log_capture.h"
#include "tests/wexlo/Input/FakeInputSource.h"
#include "tests/wexlo/emu/SIO/sio_fixture.h"
#include "tests/wexlo/savestate/AllocationCounter.h"

#include "common/MemorySettingsInterface.h"
#include "wexlo/Input/InputManager.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Pad/PadDualshock2.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/osd/HostOSD.h"

#include <gmock/gmock.h>

#include <array>
#include <string>
#include <vector>

namespace
{
	using Bytes = std::vector<u8>;

	// Names the pair type, so an expected stick can stand inside EXPECT_EQ. A bare {x, y} there
	// would be split at its comma by the preprocessor and taken as two macro arguments.
	std::pair<u8, u8> Stick(u8 x, u8 y)
	{
		return {x, y};
	}
	using ::testing::ElementsAre;
	using ::testing::ElementsAreArray;
	using ::testing::HasSubstr;

	constexpr u32 kCross = PadDualshock2::PAD_CROSS;
	constexpr u32 kPressure = PadDualshock2::PAD_PRESSURE;
	constexpr u32 kAnalog = PadDualshock2::PAD_ANALOG;

	struct Answer
	{
		Bytes bytes;
		// The 1-based places of the bytes after which the pad released the acknowledge line.
		std::vector<u32> ackOff;
	};

	// Runs one whole transfer by calling the pad directly, with no SIO2 in between. SoftReset puts
	// the pad at the start of a transfer, so in[0] is taken as the command. The pad's mode, lock
	// and motor sources carry over from one call to the next, which is how the tests below
	// configure a pad step by step.
	Answer Transfer(PadBase& pad, const Bytes& in)
	{
		Answer a;
		pad.SoftReset();
		for (size_t i = 0; i < in.size(); i++)
		{
			// Raised again before each byte, so that a clear 0x80 bit in stat afterwards belongs
			// to this byte and is not left over from an earlier release.
			g_Sio0.SetAcknowledge(true);
			a.bytes.push_back(pad.SendCommandByte(in[i]));
			if ((g_Sio0.stat & 0x80) == 0)
				a.ackOff.push_back(static_cast<u32>(i + 1));
		}
		return a;
	}

	// The byte at index 2 makes the choice for command 0x43: 1 enters configuration mode and 0
	// leaves it. The two constants differ in that byte alone.
	const Bytes kEnter = {0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
	const Bytes kExit = {0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
	const Bytes kAnalogOn = {0x44, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
	// Bytes 2 to 4 are the response mask, lowest byte first: 0xFF, 0xFF, 0x03 make 0x0003FFFF, the
	// value the configuration line prints further down.
	const Bytes kNative = {0x4F, 0x00, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x00, 0x00};
	// Index 2 holds the small motor's source and index 3 the large one's. A source of 0 takes the
	// first motor byte of a poll (index 2) and 1 takes the second (index 3); 0xFF leaves the motor
	// disabled.
	const Bytes kSourcesNormal = {0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

	// Builds a poll padded with zeros. The length must be at least 1, because the command is
	// written unconditionally; the motor bytes are written only when the poll is long enough to
	// hold them.
	Bytes Poll(size_t length, u8 small = 0x00, u8 large = 0x00)
	{
		Bytes b(length, 0x00);
		b[0] = 0x42;
		if (length > 2)
			b[2] = small;
		if (length > 3)
			b[3] = large;
		return b;
	}

	// Each case plays its setup transfers without looking at their answers, then checks the bytes
	// and the acknowledge releases of one last transfer.
	TEST(PadDualshock2Transfers, AnswerByModeAndCommand)
	{
		struct Case
		{
			const char* what;
			std::vector<Bytes> setup;
			Bytes in;
			Bytes out;
			std::vector<u32> ackOff;
		};
		// The first answer byte is the mode the pad was in when the transfer began: 0x41 digital,
		// 0x73 analog, 0x79 native, 0xF3 configuration. So entering still answers 0x41 or 0x73,
		// and leaving still answers 0xF3. Its low digit counts pairs of data bytes after the two
		// header bytes: 0x73 gives 2 + 3 * 2 = 8 and 0x79 gives 2 + 9 * 2 = 20. Command 0x4D
		// answers with the sources held before it, hence 0xFF throughout the first time and 0x00,
		// 0x01 the second.
		const Case cases[] = {
			{"digital poll", {}, Poll(4), {0x41, 0x5A, 0xFF, 0xFF}, {4}},
			{"analog poll", {kEnter, kAnalogOn, kExit}, Poll(8), {0x73, 0x5A, 0xFF, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F}, {8}},
			{"native poll", {kEnter, kNative, kExit}, Poll(20),
				{0x79, 0x5A, 0xFF, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {8}},
			{"enter in digital", {}, kEnter, {0x41, 0x5A, 0, 0, 0, 0, 0, 0, 0}, {4}},
			{"enter in analog", {kEnter, kAnalogOn, kExit}, kEnter, {0x73, 0x5A, 0, 0, 0, 0, 0, 0, 0}, {8}},
			{"enter while in", {kEnter}, kEnter, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0, 0}, {4}},
			{"exit", {kEnter, kAnalogOn}, kExit, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0, 0}, {}},
			{"0x4F native", {kEnter}, kNative, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0x5A, 0}, {}},
			{"0x40", {kEnter}, {0x40, 0, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0x02, 0, 0, 0x5A, 0}, {}},
			{"0x41 digital", {kEnter}, {0x41, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, {8}},
			{"0x41 analog", {kEnter, kAnalogOn}, {0x41, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0xFF, 0xFF, 0x03, 0, 0, 0x5A}, {8}},
			{"0x44", {kEnter}, {0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, {8}},
			{"0x45 digital", {kEnter}, {0x45, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00, 0, 0},
				{8}},
			{"0x45 analog", {kEnter, kAnalogOn}, {0x45, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x03, 0x02, 0x01, 0x02, 0x01, 0x00},
				{8}},
			{"0x46 index 0", {kEnter}, {0x46, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0x01, 0x02, 0x00, 0x0A}, {8}},
			{"0x46 index 1", {kEnter}, {0x46, 0, 1, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0x01, 0x01, 0x01, 0x14}, {8}},
			{"0x47", {kEnter}, {0x47, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0x02, 0, 0x01, 0}, {8}},
			{"0x4C index 0", {kEnter}, {0x4C, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0, 0x04, 0, 0}, {8}},
			{"0x4C index 1", {kEnter}, {0x4C, 0, 1, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0, 0x07, 0, 0}, {8}},
			{"0x4D first", {kEnter}, kSourcesNormal, {0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {8}},
			{"0x4D again", {kEnter, kSourcesNormal}, kSourcesNormal, {0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {8}},
			{"0x48", {kEnter}, {0x48, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, {}},
			{"unknown command", {kEnter}, {0x30, 0xFF, 0xFF, 0xFF}, {0xF3, 0x5A, 0, 0}, {}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			// A new pad for each case, since the mode, the lock and the motor sources would
			// otherwise leak into the next one.
			PadDualshock2 pad(0, 0);
			for (const Bytes& s : c.setup)
				Transfer(pad, s);
			const Answer a = Transfer(pad, c.in);
			EXPECT_THAT(a.bytes, ElementsAreArray(c.out));
			EXPECT_THAT(a.ackOff, ElementsAreArray(c.ackOff));
		}
	}

	// Calls SendCommandByte directly, because Transfer begins with SoftReset and would hide the
	// state a newly built pad is in.
	TEST(PadDualshock2Transfers, ByteBeforeATransferStartsAnswersZero)
	{
		PadDualshock2 pad(0, 0);
		EXPECT_EQ(pad.SendCommandByte(0x42), 0x00);
		EXPECT_EQ(pad.SendCommandByte(0x42), 0x41) << "the next byte is taken as the command";
	}

	// Checks the order and the scaling of the pressure bytes, and that a released button goes back
	// to zero.
	TEST(PadDualshock2Transfers, NativePollSendsPressuresOnlyWhilePressed)
	{
		PadDualshock2 pad(0, 0);
		// The mask command goes between enter and exit, because it is a configuration command; the
		// poll that follows is then answered in native mode.
		for (const Bytes& s : {kEnter, kNative, kExit})
			Transfer(pad, s);
		pad.Set(kCross, 1.0f);
		pad.Set(PadDualshock2::PAD_RIGHT, 0.5f);
		pad.Set(PadDualshock2::PAD_R2, 0.25f);
		// Button bits are 0 while pressed: 0xDF clears bit 5 for Right, and 0xBD clears bits 6 and
		// 1 for Cross and R2. The pressures are cut to whole numbers: 0.5 * 255 = 127.5 gives 127
		// and 0.25 * 255 = 63.75 gives 63. Right comes first of the twelve, Cross seventh and R2
		// last.
		EXPECT_THAT(Transfer(pad, Poll(20)).bytes,
			ElementsAre(0x79, 0x5A, 0xDF, 0xBD, 0x7F, 0x7F, 0x7F, 0x7F, 127, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 63));
		// Right is left held, so its 127 and its cleared bit must survive while the other two
		// return to 0 and their bits to 1.
		pad.Set(kCross, 0.0f);
		pad.Set(PadDualshock2::PAD_R2, 0.0f);
		EXPECT_THAT(Transfer(pad, Poll(20)).bytes,
			ElementsAre(0x79, 0x5A, 0xDF, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
		EXPECT_EQ(pad.GetRawInput(kCross), 0);
	}

	// Sends one configuration command to a new pad and reads the resulting mode from the next
	// poll, together with the analog light.
	TEST(PadDualshock2Transfers, ModesFollowTheMaskAndCommand44)
	{
		struct Case
		{
			Bytes command;
			u8 mode;
			bool light;
		};
		// A mask has one bit for each answer byte after the 0x5A. 0x3F has six, for two button and
		// four stick bytes, which is the analog answer; 0x0003FFFF has eighteen, adding the twelve
		// pressures. The mask 0xFF matches neither and is expected to read as digital with the
		// light off.
		const Case cases[] = {
			{kNative, 0x79, true},
			{{0x4F, 0x00, 0x3F, 0x00, 0x00, 0, 0, 0, 0}, 0x73, true},
			{{0x4F, 0x00, 0xFF, 0x00, 0x00, 0, 0, 0, 0}, 0x41, false},
			{kAnalogOn, 0x73, true},
			{{0x44, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0}, 0x41, false},
		};
		for (const Case& c : cases)
		{
			PadDualshock2 pad(0, 0);
			for (const Bytes& s : {kEnter, c.command, kExit})
				Transfer(pad, s);
			// Three bytes are enough, because the mode is in the first answer byte. The number
			// printed on a failure is the command's byte 2, which tells the cases of one command
			// apart.
			EXPECT_EQ(Transfer(pad, Poll(3)).bytes[0], c.mode) << int(c.command[2]);
			EXPECT_EQ(pad.IsAnalogLightEnabled(), c.light);
		}
	}

	// One run provokes every message in turn, so the order of the transfers matters: the warnings
	// depend on whether the pad is in configuration mode at that moment.
	TEST(PadDualshock2Transfers, WarningsAndTheConfigurationLine)
	{
		const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
			[]
			{
				// Position 6 is port 2, slot 3, which the log lines print as P2/S3.
				PadDualshock2 pad(6, 0);
				Transfer(pad, {0x45, 0, 0});
				// An exit outside configuration mode warns and still prints the configuration
				// line. That is where the first expected line, with the light off and both motors
				// disabled, comes from; the later exit prints the second.
				Transfer(pad, kExit);
				Transfer(pad, kEnter);
				Transfer(pad, kEnter);
				// Byte 2 turns the analog light on and byte 3, when 0x03, locks the analog button.
				// Both appear in the second line as "AL: On" and "AB: Locked".
				Transfer(pad, {0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0, 0});
				Transfer(pad, kSourcesNormal);
				Transfer(pad, kNative);
				Transfer(pad, kExit);
				// A native answer is 20 bytes long, so bytes 21 and 22 run past its end and bring
				// up the failsafe warning.
				Transfer(pad, Poll(22));
				return 0;
			});
		EXPECT_THAT(out.output, HasSubstr("SendCommandByte(45) Config-only command was sent to a pad outside of config mode!"));
		EXPECT_THAT(out.output, HasSubstr("Config(00) Unexpected exit while not in config mode"));
		EXPECT_THAT(out.output, HasSubstr("Config(01) Unexpected enter while already in config mode"));
		EXPECT_THAT(out.output,
			HasSubstr(
				"Pad: DS2 Config Finished - P2/S3 - AL: Off - AB: Usable - VS: Disabled - VL: Disabled - RB: D (0x00000000)"));
		EXPECT_THAT(out.output,
			HasSubstr(
				"Pad: DS2 Config Finished - P2/S3 - AL: On - AB: Locked - VS: Normal - VL: Normal - RB: D+A+P (0x0003FFFF)"));
		EXPECT_THAT(out.output, HasSubstr("Poll(00) Did not reach a valid return path! Returning zero as a failsafe!"));
		EXPECT_EQ(out.exitCode, 0);
	}

	// Counts heap allocations while the pad answers. Everything the test itself needs is built
	// before counting starts, and the answers go into a fixed array.
	TEST(PadDualshock2Transfers, SendCommandByteAllocatesNothing)
	{
		PadDualshock2 pad(0, 0);
		// The pad enters configuration mode and stays there, so the configuration commands in the
		// list are accepted; the polls are answered in that mode too. The motor sources are set so
		// that the motor bytes of the polls are acted on.
		Transfer(pad, kEnter);
		Transfer(pad, kSourcesNormal);
		pad.Set(kCross, 1.0f);
		const std::vector<Bytes> transfers = {kAnalogOn, kNative, {0x45, 0, 0, 0, 0, 0, 0, 0, 0}, {0x46, 0, 1, 0, 0, 0, 0, 0},
			kSourcesNormal, Poll(20, 0x01, 0x80), Poll(20, 0x00, 0xFF)};
		// Must hold the longest transfer in the list, 20 bytes. Later transfers overwrite earlier
		// ones, so what remains at the end is the answer to the last poll.
		std::array<u8, 32> last{};
		// The result is dropped on purpose: this call starts a new count, leaving out the
		// allocations of the setup above.
		test_alloc::TotalSince();
		for (const Bytes& t : transfers)
		{
			pad.SoftReset();
			for (size_t i = 0; i < t.size(); i++)
				last[i] = pad.SendCommandByte(t[i]);
		}
		EXPECT_EQ(test_alloc::TotalSince(), 0u);
		// Index 14 of a native answer is the pressure of Cross, which is held fully. Without this
		// check a pad that did nothing would pass too.
		EXPECT_EQ(last[14], 255) << "the transfers ran";
	}

	struct Step
	{
		u32 index;
		float value;
	};

	// Gives each new pad a list of host inputs and reads back one input, or one stick when the
	// index is 100 or 101.
	TEST(PadDualshock2Input, HostValues)
	{
		struct Case
		{
			const char* what;
			float deadzone, scale, buttonDeadzone;
			std::vector<Step> steps;
			u32 index; // the input to read, or a stick when 100 (left) / 101 (right)
			u8 raw;
			bool pressed;
			std::pair<u8, u8> stick = {0x7F, 0x7F};
		};
		// Raw values are value * 255 cut to a whole number: 0.3 gives 76, 0.01 gives 2, and the
		// modifier halves a full press to 127. A stick rests at 0x7F and moves by about half the
		// raw value, so 76 to the right gives 0x7F + 38 = 0xA5. The deadzone is radial: 0.1 on
		// both axes is a length of about 0.14, under 0.2, so neither axis moves.
		const Case cases[] = {
			{"cross full", 0, 1, 0, {{kCross, 1.0f}}, kCross, 255, true},
			{"cross with modifier held", 0, 1, 0, {{kPressure, 1.0f}, {kCross, 1.0f}}, kCross, 127, true},
			{"modifier pressed over cross", 0, 1, 0, {{kCross, 1.0f}, {kPressure, 1.0f}}, kCross, 127, true},
			{"modifier released again", 0, 1, 0, {{kCross, 1.0f}, {kPressure, 1.0f}, {kPressure, 0.0f}}, kCross, 255, true},
			{"button under its deadzone", 0, 1, 0.5f, {{kCross, 0.4f}}, kCross, 0, false},
			{"released", 0, 1, 0, {{kCross, 1.0f}, {kCross, 0.0f}}, kCross, 0, false},
			{"trigger under deadzone", 0, 1, 0.2f, {{PadDualshock2::PAD_L2, 0.1f}}, PadDualshock2::PAD_L2, 0, false},
			{"trigger over deadzone", 0, 1, 0.2f, {{PadDualshock2::PAD_L2, 0.3f}}, PadDualshock2::PAD_L2, 76, true},
			{"trigger without deadzone", 0, 1, 0, {{PadDualshock2::PAD_R2, 0.01f}}, PadDualshock2::PAD_R2, 2, true},
			{"trigger ignores the modifier", 0, 1, 0, {{kPressure, 1.0f}, {PadDualshock2::PAD_R2, 1.0f}}, PadDualshock2::PAD_R2,
				255, true},
			{"inside the radial deadzone", 0.2f, 1, 0, {{PadDualshock2::PAD_L_RIGHT, 0.1f}, {PadDualshock2::PAD_L_DOWN, 0.1f}},
				100, 0, false, {0x7F, 0x7F}},
			{"outside the radial deadzone", 0.2f, 1, 0, {{PadDualshock2::PAD_L_RIGHT, 0.3f}}, PadDualshock2::PAD_L_RIGHT, 76,
				false, {0xA5, 0x7F}},
			{"full right and up, scaled and clamped", 0, 1.33f, 0,
				{{PadDualshock2::PAD_R_RIGHT, 1.0f}, {PadDualshock2::PAD_R_UP, 1.0f}}, 101, 0, false, {0xFF, 0x00}},
			{"left and down", 0, 1, 0, {{PadDualshock2::PAD_L_LEFT, 1.0f}, {PadDualshock2::PAD_L_DOWN, 1.0f}}, 100, 0, false,
				{0x00, 0xFF}},
			{"index past the table", 0, 1, 0, {{26, 1.0f}, {255, 1.0f}}, 100, 0, false, {0x7F, 0x7F}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			PadDualshock2 pad(0, 0);
			// The deadzones and the scale go in before the steps, because they are applied as Set
			// takes each value.
			pad.SetAxisScale(c.deadzone, c.scale);
			pad.SetButtonDeadzone(c.buttonDeadzone);
			for (const Step& s : c.steps)
				pad.Set(s.index, s.value);
			// 100 and 101 are no real inputs and must not reach GetRawInput or the bit mapping
			// below, so stick cases end here.
			if (c.index >= 100)
			{
				EXPECT_EQ(c.index == 100 ? pad.GetRawLeftAnalog() : pad.GetRawRightAnalog(), c.stick);
				continue;
			}
			EXPECT_EQ(pad.GetRawInput(c.index), c.raw);
			// A cleared bit means pressed, hence the comparison with 0.
			EXPECT_EQ((pad.GetButtons() & (1u << PadDualshock2::bitmaskMapping[c.index])) == 0, c.pressed);
			// Cases that name a half axis also check the stick it moves. Only the left stick is
			// read here, so a case for the right one has to use index 101.
			if (c.index >= PadDualshock2::PAD_L_UP)
			{
				EXPECT_EQ(pad.GetRawLeftAnalog(), c.stick);
			}
		}
	}

	// The left stick is inverted on x alone and the right one on y alone, so an exchange of the
	// two flags or of the two sticks would show.
	TEST(PadDualshock2Input, InversionSwapsTheHalvesOfEachAxis)
	{
		PadDualshock2 pad(0, 0);
		pad.SetAxisScale(0.0f, 1.0f);
		pad.SetAnalogInvertL(true, false);
		pad.SetAnalogInvertR(false, true);
		pad.Set(PadDualshock2::PAD_L_RIGHT, 1.0f);
		pad.Set(PadDualshock2::PAD_R_DOWN, 1.0f);
		// Pushing right ends at 0x00, where an uninverted stick would reach 0xFF; the other axis
		// stays at rest.
		EXPECT_EQ(pad.GetRawLeftAnalog(), Stick(0x00, 0x7F));
		EXPECT_EQ(pad.GetRawRightAnalog(), Stick(0x7F, 0x00));
		EXPECT_FLOAT_EQ(pad.GetEffectiveInput(PadDualshock2::PAD_L_LEFT), -1.0f);
		EXPECT_FLOAT_EQ(pad.GetEffectiveInput(PadDualshock2::PAD_R_UP), -1.0f);
		// For a half axis GetPressure gives the byte of its whole axis, after inversion, rather
		// than how far that half is pushed.
		EXPECT_EQ(pad.GetPressure(PadDualshock2::PAD_L_RIGHT), 0x00);
		EXPECT_EQ(pad.GetPressure(PadDualshock2::PAD_R_DOWN), 0x00);
	}

	TEST(PadDualshock2Input, AnalogToggle)
	{
		Host::ClearOSDMessages();
		PadDualshock2 pad(5, 0); // port 2, slot 2
		pad.Set(kAnalog, 1.0f);
		EXPECT_TRUE(pad.IsAnalogLightEnabled());
		EXPECT_EQ(Transfer(pad, Poll(3)).bytes[0], 0x73);
		std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
		ASSERT_EQ(messages.size(), 1u);
		// The key ends in the port and slot counted from zero, so port 2, slot 2 gives "11", while
		// the text counts from one.
		EXPECT_EQ(messages[0].key, "PadAnalogButtonChange11");
		EXPECT_EQ(messages[0].text, "Analog light is now on for port 2 / slot 2");
		EXPECT_FLOAT_EQ(messages[0].duration, 5.0f);

		pad.Set(kAnalog, 1.0f);
		EXPECT_TRUE(pad.IsAnalogLightEnabled()) << "a second press without a release does not toggle";
		pad.Set(kAnalog, 1.0f);
		EXPECT_FALSE(pad.IsAnalogLightEnabled()) << "but the third does";
		EXPECT_EQ(Transfer(pad, Poll(3)).bytes[0], 0x41);
		messages = Host::GetOSDMessages();
		// Both messages share a key, so the newer one takes the place of the older.
		ASSERT_EQ(messages.size(), 1u) << "one key";
		EXPECT_EQ(messages[0].text, "Analog light is now off for port 2 / slot 2");
		// Releases the button before the lock is tested. Still held, the next press could be
		// ignored as a repeat, and the last checks would pass even without a lock.
		pad.Set(kAnalog, 0.0f);

		Transfer(pad, kEnter);
		Transfer(pad, {0x44, 0x00, 0x00, 0x03, 0, 0, 0, 0, 0});
		Transfer(pad, kExit);
		// Drops the toggle messages from above, so that the final check sees only what the locked
		// press adds.
		Host::ClearOSDMessages();
		ASSERT_TRUE(pad.IsAnalogLocked());
		pad.Set(kAnalog, 1.0f);
		pad.Set(kAnalog, 0.0f);
		EXPECT_FALSE(pad.IsAnalogLightEnabled());
		EXPECT_TRUE(Host::GetOSDMessages().empty());
	}

	// The input manager with a recording motor source, pad 1's two motors bound to it.
	class PadVibration : public ::testing::Test
	{
	protected:
		// The motor source and the bindings have to be in place before ReloadBindings, which
		// connects the two. The services let the input manager look up a controller's bindings and
		// vibration abilities.
		void SetUp() override
		{
			InputManager::Internal::SetPadServices(
				{[](Pad::ControllerType type) -> std::optional<InputManager::Internal::PadControllerInfo>
					{
						const Pad::ControllerInfo* info = Pad::GetControllerInfo(type);
						if (!info)
							return std::nullopt;
						return InputManager::Internal::PadControllerInfo{
							{info->bindings, info->num_bindings}, static_cast<u8>(info->vibration_caps)};
					},
					{}, {}});
			auto source = std::make_unique<input_test::FakeSDLSource>();
			// The input manager takes ownership of the source in the next statement; this plain
			// pointer is kept to read the recording and is valid only until TearDown removes the
			// source.
			fake = source.get();
			InputManager::Internal::SetInputSource(InputSourceType::SDL, std::move(source));
			si.SetStringValue("Pad1", "LargeMotor", "SDL-0/LargeMotor");
			si.SetStringValue("Pad1", "SmallMotor", "SDL-0/SmallMotor");
			EmuConfig.Pad.Ports[0] = Pad::ControllerType::DualShock2;
			InputManager::ReloadBindings(si, si, si, false, false);
			// Drops whatever setup itself sent to the motors, so the first Take in a test sees
			// only the pad's updates.
			fake->motor_updates.clear();
		}
		// The input manager is global, so everything is undone for the tests that follow: the
		// bindings first, while the source they refer to still exists, then the source and the
		// services.
		void TearDown() override
		{
			MemorySettingsInterface empty;
			InputManager::ReloadBindings(empty, empty, empty, false, false);
			InputManager::Internal::SetInputSource(InputSourceType::SDL, nullptr);
			InputManager::Internal::SetPadServices({});
		}
		// Motor updates since the last call, as (large or small, intensity).
		std::vector<std::pair<char, float>> Take()
		{
			std::vector<std::pair<char, float>> out;
			for (const auto& [key, value] : fake->motor_updates)
				out.emplace_back(key.code() == 0 ? 'L' : 'S', value);
			fake->motor_updates.clear();
			return out;
		}

		MemorySettingsInterface si;
		input_test::FakeSDLSource* fake = nullptr;
	};

	// Follows the motor bytes from a poll through source and scale to the input manager, taking
	// the updates after each poll.
	TEST_F(PadVibration, SourcesChooseThePollBytesAndScalesActOnTheirMotors)
	{
		PadDualshock2 pad(0, 0);
		Transfer(pad, Poll(5, 0xFF, 0xFF));
		EXPECT_THAT(Take(), ElementsAre()) << "both sources disabled: nothing runs";

		Transfer(pad, kEnter);
		Transfer(pad, kSourcesNormal);
		Transfer(pad, kExit);
		pad.SetVibrationScale(PadDualshock2::LARGE_MOTOR, 0.5f);
		// 0x80 is 128, so with a scale of 0.5 the large motor gets 64 / 255, about 0.25. The small
		// motor is on or off: byte 0x01 runs it at full strength times its scale, and 0x00 gives
		// 0.
		Transfer(pad, Poll(5, 0x00, 0x80));
		EXPECT_THAT(Take(), ElementsAre(std::pair{'L', 0x80 * 0.5f / 255.0f}, std::pair{'S', 0.0f}));
		Transfer(pad, Poll(5, 0x01, 0x80));
		EXPECT_THAT(Take(), ElementsAre(std::pair{'L', 0x80 * 0.5f / 255.0f}, std::pair{'S', 1.0f}));
		pad.SetVibrationScale(PadDualshock2::SMALL_MOTOR, 0.25f);
		pad.SetVibrationScale(PadDualshock2::LARGE_MOTOR, 2.0f);
		Transfer(pad, Poll(5, 0x01, 0xFF));
		EXPECT_THAT(Take(), ElementsAre(std::pair{'L', 1.0f}, std::pair{'S', 0.25f})) << "clamped to 1";
	}

	TEST_F(PadVibration, LargeMotorFromTheFirstByteWhenItsSourceIsZero)
	{
		PadDualshock2 pad(0, 0);
		Transfer(pad, kEnter);
		// The small motor stays disabled (0xFF) and the large one takes the first motor byte. The
		// poll below therefore gives 0x33 / 255 = 0.2, and its 0x80 is not used.
		Transfer(pad, {0x4D, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});
		Transfer(pad, kExit);
		Transfer(pad, Poll(5, 0x33, 0x80));
		EXPECT_THAT(Take(), ElementsAre(std::pair{'L', 0x33 / 255.0f}, std::pair{'S', 0.0f}));
		PadDualshock2 other(1, 0);
		Transfer(other, kEnter);
		Transfer(other, kSourcesNormal);
		Transfer(other, Poll(5, 0x01, 0xFF));
		EXPECT_THAT(Take(), ElementsAre()) << "pad 2 has no motors bound";
	}

	// Writes the pad's state into memory and returns the bytes. Comparing two such blocks is how
	// the tests below compare two pads.
	Bytes Save(PadBase& pad)
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
		EXPECT_TRUE(pad.Freeze(sw));
		return stream.GetBuffer();
	}

	// Returns what Freeze reports: false when the pad refused the block.
	bool Load(PadBase& pad, const Bytes& block)
	{
		StateWrapper::ReadOnlyMemoryStream stream(block.data(), static_cast<u32>(block.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
		return pad.Freeze(sw);
	}

	TEST(PadDualshock2State, RoundTripAndRefusedBlocks)
	{
		PadDualshock2 saved(3, 0);
		// The state is saved while the pad is still in configuration mode, with the button locked,
		// the sources set and the native mask chosen, so the block differs from that of a new pad
		// in each of these.
		for (const Bytes& s : {kEnter, kAnalogOn, Bytes{0x44, 0x00, 0x01, 0x03}, kSourcesNormal, kNative})
			Transfer(saved, s);
		const Bytes block = Save(saved);

		PadDualshock2 loaded(3, 0);
		ASSERT_TRUE(Load(loaded, block));
		EXPECT_TRUE(loaded.IsAnalogLocked());
		EXPECT_EQ(Save(loaded), block);
		// Leaving configuration mode and then getting 0x79 shows that the native mask came back
		// with the block.
		Transfer(loaded, kExit);
		EXPECT_EQ(Transfer(loaded, Poll(3)).bytes[0], 0x79);

		struct Case
		{
			const char* what;
			Bytes block;
		};
		// Only the last three bytes are cut, so much of the block can be read before the end is
		// missed. The pad must still keep its earlier state in full.
		const Bytes truncated(block.begin(), block.end() - 3);
		const Case cases[] = {{"truncated", truncated}, {"empty", {}}};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			PadDualshock2 pad(3, 0);
			const Bytes before = Save(pad);
			EXPECT_FALSE(Load(pad, c.block));
			EXPECT_EQ(Save(pad), before) << "the pad keeps its state";
		}

		PadDualshock2 elsewhere(4, 0);
		const Bytes before = Save(elsewhere);
		const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
			[&]
			{
				PadDualshock2 pad(4, 0);
				// The result of Load becomes the exit code, so 0 means that the block was refused.
				return Load(pad, block) ? 1 : 0;
			});
		EXPECT_EQ(out.exitCode, 0) << "a block of position 3 is refused at position 4";
		EXPECT_THAT(out.output, HasSubstr("names position 3"));
		// The run above hands back only its output and exit code, so the refusal is repeated on a
		// pad of this test, whose state can be compared afterwards.
		EXPECT_FALSE(Load(elsewhere, block));
		EXPECT_EQ(Save(elsewhere), before);
	}
} // namespace

namespace sio_test
{
	namespace
	{
		class PadSio2 : public SioTest
		{
		protected:
			// The pads are held by Pad and not by the fixture, so they are shut down here, before
			// the base class takes down the rest.
			void TearDown() override
			{
				Pad::Shutdown();
				SioTest::TearDown();
			}
		};

		TEST_F(PadSio2, PollsThroughTheController)
		{
			Pad::Internal::CreatePad(0, Pad::ControllerType::DualShock2);
			// The leading 0x01 is the device byte and gets 0xFF; the pad's own answer follows one
			// place later than in the direct transfers above.
			EXPECT_THAT(Command(0, {0x01, 0x42, 0x00, 0x00, 0x00}), ElementsAre(0xFF, 0x41, 0x5A, 0xFF, 0xFF));
			EXPECT_EQ(g_Sio2.recv1, 0x1100u);

			for (const Bytes& s : {kEnter, kNative, kExit})
			{
				Bytes command = {0x01};
				command.insert(command.end(), s.begin(), s.end());
				Command(0, command);
			}
			// Set through Pad and not through the pad object, to cover the route by position.
			// Cross clears bit 6 of the second button byte (0xBF), and its 255 stands at index 15,
			// one further because of the device byte.
			Pad::SetControllerState(0, kCross, 1.0f);
			Bytes poll = {0x01};
			const Bytes p = Poll(20);
			poll.insert(poll.end(), p.begin(), p.end());
			EXPECT_THAT(Command(0, poll),
				ElementsAre(0xFF, 0x79, 0x5A, 0xFF, 0xBF, 0x7F, 0x7F, 0x7F, 0x7F, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0));

			EXPECT_THAT(Command(1, {0x01, 0x42, 0x00, 0x00, 0x00}), ElementsAre(0xFF, 0xFF, 0xFF, 0xFF, 0xFF));
			EXPECT_EQ(g_Sio2.recv1 & 0x2D000u, 0x2D000u) << "port 2 holds no pad";
		}

		TEST_F(PadSio2, APadBeingPluggedInAnswersAsAbsentForItsCountdown)
		{
			// The third argument is the countdown. Each transfer answered as absent takes one off,
			// so 2 gives two such answers and the third transfer reaches the pad.
			PadBase* pad = Pad::Internal::CreatePad(0, Pad::ControllerType::DualShock2, 2);
			for (int i = 0; i < 2; i++)
			{
				EXPECT_THAT(Command(0, {0x01, 0x42, 0x00, 0x00, 0x00}), ElementsAre(0xFF, 0xFF, 0xFF, 0xFF, 0xFF));
				EXPECT_EQ(g_Sio2.recv1 & 0x1D000u, 0x1D000u);
			}
			EXPECT_EQ(pad->ejectCountdown, 0u);
			EXPECT_THAT(Command(0, {0x01, 0x42, 0x00, 0x00, 0x00}), ElementsAre(0xFF, 0x41, 0x5A, 0xFF, 0xFF));
			EXPECT_EQ(g_Sio2.recv1, 0x1100u);
		}

		// A state saved with nothing on position 0, loaded while a DualShock 2 is there: the pad is
		// plugged in again and answers as absent for 50 transfers.
		TEST_F(PadSio2, APadRepluggedByAStateIsAbsentFor50Transfers)
		{
			Pad::Internal::CreatePad(0, Pad::ControllerType::NotConnected);
			StateWrapper::VectorMemoryStream saved;
			{
				StateWrapper sw(&saved, StateWrapper::Mode::Write, 1);
				ASSERT_TRUE(Pad::Freeze(sw));
			}
			Pad::Internal::CreatePad(0, Pad::ControllerType::DualShock2);
			// The stream is given a pointer into the buffer of saved, so saved has to live until
			// the load is done.
			StateWrapper::ReadOnlyMemoryStream stream(saved.GetBuffer().data(), static_cast<u32>(saved.GetBuffer().size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
			ASSERT_TRUE(Pad::Freeze(sw));

			// ASSERT stops at the first wrong answer, and the printed number tells how many
			// transfers were absent before it.
			for (int i = 0; i < 50; i++)
				ASSERT_THAT(Command(0, {0x01, 0x42, 0x00, 0x00, 0x00}), ElementsAre(0xFF, 0xFF, 0xFF, 0xFF, 0xFF)) << i;
			EXPECT_THAT(Command(0, {0x01, 0x42, 0x00, 0x00, 0x00}), ElementsAre(0xFF, 0x41, 0x5A, 0xFF, 0xFF));
		}
	} // namespace
} // namespace sio_test
