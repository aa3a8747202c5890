// The guitar, jogcon, NeGcon, Pop'n and not-connected models: their answers through the SIO2
// controller and through serial port 0 (where the acknowledge line ends a transfer), their host input
// and the values recording reads back, their state blocks, and a state that names another model.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/SIO/sio_fixture.h"

#include "wexlo/StateWrapper.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Pad/PadDualshock2.h"
#include "wexlo/emu/SIO/Pad/PadGuitar.h"
#include "wexlo/emu/SIO/Pad/PadJogcon.h"
#include "wexlo/emu/SIO/Pad/PadNegcon.h"
#include "wexlo/emu/SIO/Pad/PadNotConnected.h"
#include "wexlo/emu/SIO/Pad/PadPopn.h"
#include "wexlo/emu/SIO/Sio.h"
#include "wexlo/osd/HostOSD.h"

#include <gmock/gmock.h>

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sio_test
{
	namespace
	{
		using ::testing::ElementsAre;
		using ::testing::ElementsAreArray;
		using ::testing::HasSubstr;
		using Type = Pad::ControllerType;

		// The acknowledge bit of g_Sio0.stat; it is clear once the pad has released the line.
		constexpr u32 kAck = 0x80;

		// Eight bytes, the full length of a configuration answer: 0xF3 stands for 3 pairs of data
		// bytes after the two header bytes.
		const Bytes kEnter = {0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
		const Bytes kExit = {0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
		const Bytes kAnalogOn = {0x44, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

		// Gives the expected pair a type, since a braced pair inside EXPECT_EQ would be split at
		// its comma into two macro arguments.
		std::pair<u8, u8> Stick(u8 x, u8 y)
		{
			return {x, y};
		}

		// The length must be at least 1, because the command is written into the first byte
		// whatever the size.
		Bytes Poll(size_t length)
		{
			Bytes b(length, 0x00);
			b[0] = 0x42;
			return b;
		}

		// One step of a transcript: host inputs given to the pad, then a transfer with the answer it
		// must get (bytes after the device byte) and the places (1-based, counted from the command
		// byte) after which the pad released the acknowledge line. An empty answer is not checked.
		struct Step
		{
			std::vector<std::pair<u32, float>> inputs;
			Bytes in;
			Bytes out;
			std::vector<u32> ackOff;
		};

		// All steps of a case run in order on the same pad, so modes and held inputs carry over
		// from step to step. The deadzone is set once, before the first step.
		struct Case
		{
			const char* what;
			Type type;
			std::vector<Step> steps;
			float deadzone = 0.0f;
		};

		// One table serves both transcript tests, so a pad has to give the same bytes through
		// either controller. The release places are compared only in the serial port test. In
		// button bytes a 0 bit means pressed: on the guitar, three inputs turn 0x7F, 0xFF into
		// 0x6F, 0xFC.
		const std::vector<Case>& Transcripts()
		{
			// The whammy bar counts down from 0x7F, so 0.5, which is 127 of 255, already brings it
			// to 0x00. The jogcon's dial is a signed 16-bit number, low byte first: 0.5 to the
			// right is 127, sent as 0x7F, 0x00, and 0.5 to the left is -127, sent as 0x81, 0xFF.
			// Its direction byte is 1 for right, 2 for left and 0 when the dial has not moved
			// since the last poll, even if it is still held over.
			static const std::vector<Case> cases = {
				// Guitar: Left reads as pressed, the sticks rest, the last byte is the whammy bar; it never
				// releases the line.
				{"guitar at rest", Type::Guitar, {{{}, Poll(8), {0x41, 0x5A, 0x7F, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F}, {}}}},
				{"guitar frets and strum", Type::Guitar,
					{{{{PadGuitar::GREEN, 1.0f}, {PadGuitar::STRUM_UP, 1.0f}, {PadGuitar::TILT, 1.0f}}, Poll(8),
						{0x41, 0x5A, 0x6F, 0xFC, 0x7F, 0x7F, 0x7F, 0x7F}, {}}}},
				{"guitar whammy fully pressed", Type::Guitar,
					{{{{PadGuitar::WHAMMY, 1.0f}}, Poll(8), {0x41, 0x5A, 0x7F, 0xFF, 0x7F, 0x7F, 0x7F, 0x00}, {}},
						{{{PadGuitar::WHAMMY, 0.0f}}, Poll(8), {0x41, 0x5A, 0x7F, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F}, {}}}},
				{"guitar whammy deadzone 0.1", Type::Guitar,
					{{{{PadGuitar::WHAMMY, 0.03f}}, Poll(8), {0x41, 0x5A, 0x7F, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F}, {}},
						{{{PadGuitar::WHAMMY, 0.5f}}, Poll(8), {0x41, 0x5A, 0x7F, 0xFF, 0x7F, 0x7F, 0x7F, 0x00}, {}}},
					0.1f},
				{"guitar configuration", Type::Guitar,
					{{{}, kEnter, {0x41, 0x5A, 0, 0, 0, 0, 0, 0}, {}},
						{{}, {0x41, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x5A}, {}},
						{{}, {0x45, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x01, 0x02, 0x00, 0x02, 0x01, 0x00}, {}},
						{{}, {0x46, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0x01, 0x02, 0x00, 0x14}, {}},
						{{}, {0x46, 0, 1, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0x01, 0x01, 0x01, 0x0A}, {}},
						{{}, {0x4D, 0, 0x00, 0x01, 0, 0, 0, 0}, {0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}},
						{{}, {0x4F, 0, 0xFF, 0xFF, 0x03, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, {}},
						{{}, kAnalogOn, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, {}}, {{}, kExit, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, {}},
						{{}, Poll(8), {0x73, 0x5A, 0x7F, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F}, {}}}},

				// Jogcon: the dial's low and high bytes, then the direction it turned since the last poll.
				{"jogcon turned right, left, then still", Type::Jogcon,
					{{{}, Poll(8), {0xE3, 0x5A, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}, {}},
						{{{PadJogcon::DIAL_RIGHT, 0.5f}}, Poll(8), {0xE3, 0x5A, 0xFF, 0xFF, 0x7F, 0x00, 0x01, 0x00}, {}},
						{{{PadJogcon::DIAL_RIGHT, 0.0f}, {PadJogcon::DIAL_LEFT, 0.5f}}, Poll(8),
							{0xE3, 0x5A, 0xFF, 0xFF, 0x81, 0xFF, 0x02, 0x00}, {}},
						{{}, Poll(8), {0xE3, 0x5A, 0xFF, 0xFF, 0x81, 0xFF, 0x00, 0x00}, {}}}},
				{"jogcon buttons", Type::Jogcon,
					{{{{PadJogcon::PAD_LEFT, 1.0f}, {PadJogcon::PAD_L2, 1.0f}}, Poll(8),
						{0xE3, 0x5A, 0x7F, 0xFE, 0x00, 0x00, 0x00, 0x00}, {}}}},
				{"jogcon configuration", Type::Jogcon,
					{{{}, kEnter, {0xE3, 0x5A, 0, 0, 0, 0, 0, 0}, {}},
						{{}, {0x45, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00}, {}},
						{{}, {0x46, 0, 1, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0x01, 0x01, 0x01, 0x0A}, {}},
						{{}, {0x4D, 0, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}},
						{{}, {0x4D, 0, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {}},
						{{}, {0x41, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x5A}, {}},
						{{}, kExit, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, {}}}},

				// NeGcon: twist, then the analog I, II and L buttons; mode 0x23 whatever 0x44 selects.
				{"negcon twist at rest, full left, full right", Type::NeGcon,
					{{{}, Poll(8), {0x23, 0x5A, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00}, {}},
						{{{PadNegcon::TWIST_LEFT, 1.0f}}, Poll(8), {0x23, 0x5A, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}, {}},
						{{{PadNegcon::TWIST_LEFT, 0.0f}, {PadNegcon::TWIST_RIGHT, 1.0f}}, Poll(8),
							{0x23, 0x5A, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}, {}}}},
				{"negcon analog buttons", Type::NeGcon,
					{{{{PadNegcon::PAD_I, 1.0f}, {PadNegcon::PAD_II, 0.5f}, {PadNegcon::PAD_L, 0.25f}}, Poll(8),
						{0x23, 0x5A, 0xFF, 0x3B, 0x80, 0xFF, 0x7F, 0x3F}, {}}}},
				{"negcon configuration", Type::NeGcon,
					{{{}, kEnter, {0x23, 0x5A, 0, 0, 0, 0, 0, 0}, {}}, {{}, kAnalogOn, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, {}},
						{{}, {0x45, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x03, 0x02, 0x01, 0x02, 0x01, 0x00}, {}},
						{{}, kExit, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, {}}, {{}, Poll(3), {0x23, 0x5A, 0xFF}, {}}}},

				// Pop'n: Right, Down and Left always pressed, two button bytes, the line released after
				// the second.
				{"popn at rest", Type::Popn, {{{}, Poll(4), {0x41, 0x5A, 0x1F, 0xFF}, {4}}}},
				{"popn buttons", Type::Popn,
					{{{{PadPopn::RED, 1.0f}, {PadPopn::YELLOW_R, 1.0f}, {PadPopn::START, 1.0f}}, Poll(4),
						{0x41, 0x5A, 0x07, 0xFB}, {4}}}},
				{"popn configuration", Type::Popn,
					{{{}, {0x43, 0x00, 0x01, 0x00}, {0x41, 0x5A, 0, 0}, {4}},
						{{}, {0x45, 0, 0, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00}, {8}},
						{{}, {0x46, 0, 1, 0, 0, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0x01, 0x01, 0x01, 0x14}, {8}},
						{{}, {0x4D, 0, 0x00, 0x01, 0, 0, 0, 0}, {0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {8}},
						{{}, {0x4F, 0, 0x3F, 0x00, 0x00, 0, 0, 0}, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0x5A}, {}},
						{{}, kExit, {0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, {}}, {{}, Poll(4), {0x73, 0x5A, 0x1F, 0xFF}, {}}}},

				{"not connected", Type::NotConnected,
					{{{}, Poll(8), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}},
						{{}, kEnter, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}}}},
			};
			// The table is static, so the reference, and the references to its cases in the test
			// loops, stay valid after the return.
			return cases;
		}

		// Puts the pad under test on position 0, where both the SIO2 commands and serial port 0
		// reach it.
		class PadModels : public SioTest
		{
		protected:
			void SetUp() override
			{
				SioTest::SetUp();
				ASSERT_TRUE(g_Sio0.Initialize());
				// Leaves the port selected and ready for the first transfer; Sio0Transfer restores
				// the same value after each one.
				g_Sio0.SetCtrl(0x0003);
			}
			void TearDown() override
			{
				// Pads outlive a test unless they are shut down here, before the base class tears
				// down the rest.
				Pad::Shutdown();
				SioTest::TearDown();
			}

			// Puts a new pad of the case's model on position 0 in place of the one from the case
			// before. No countdown is passed, so it answers from the first transfer. Pad keeps
			// ownership; the pointer returned is only for giving inputs.
			static PadBase* Plug(const Case& c)
			{
				PadBase* pad = Pad::Internal::CreatePad(0, c.type);
				pad->SetAxisScale(c.deadzone, 1.0f);
				return pad;
			}

			// One transfer through serial port 0: its answers after the device byte and where the line
			// was released.
			static std::pair<Bytes, std::vector<u32>> Sio0Transfer(const Bytes& in)
			{
				Bytes answers;
				std::vector<u32> ackOff;
				// The device byte addresses the pad. Its answer is read and dropped, so that each
				// later read belongs to the byte just sent and places count from the command byte.
				g_Sio0.SetTxData(0x01);
				g_Sio0.GetRxData();
				for (size_t i = 0; i < in.size(); i++)
				{
					g_Sio0.SetTxData(in[i]);
					answers.push_back(g_Sio0.GetRxData());
					// The test does not raise the line itself here, unlike in direct transfers to
					// a pad: what is read is the state the port and the pad leave after each byte.
					if (!(g_Sio0.stat & kAck))
						ackOff.push_back(static_cast<u32>(i + 1));
				}
				// A transfer the pad never ended is ended by the port, as the IOP does by deselecting.
				g_Sio0.SetCtrl(0x0000);
				// Selects the port again; otherwise the next transfer would begin on a deselected
				// port.
				g_Sio0.SetCtrl(0x0003);
				return {answers, ackOff};
			}
		};

		// Plays the table through SIO2, where only the answer bytes can be compared.
		TEST_F(PadModels, TranscriptsThroughSio2)
		{
			for (const Case& c : Transcripts())
			{
				SCOPED_TRACE(c.what);
				PadBase* pad = Plug(c);
				for (size_t s = 0; s < c.steps.size(); s++)
				{
					SCOPED_TRACE(s);
					const Step& step = c.steps[s];
					// Inputs go in before the transfer and stay held for later steps until a step
					// sets them to 0.
					for (const auto& [index, value] : step.inputs)
						pad->Set(index, value);
					Bytes command = {0x01};
					command.insert(command.end(), step.in.begin(), step.in.end());
					const Bytes answer = Command(0, command);
					// The SIO2 answer includes the reply to the device byte, which the table
					// leaves out, so 0xFF is put in front.
					Bytes expected = {0xFF};
					expected.insert(expected.end(), step.out.begin(), step.out.end());
					EXPECT_THAT(answer, ElementsAreArray(expected));
				}
			}
		}

		// Plays the same table byte by byte through the serial port, where the place at which the
		// pad releases the line can be seen as well.
		TEST_F(PadModels, TranscriptsThroughSio0)
		{
			for (const Case& c : Transcripts())
			{
				SCOPED_TRACE(c.what);
				PadBase* pad = Plug(c);
				for (size_t s = 0; s < c.steps.size(); s++)
				{
					SCOPED_TRACE(s);
					const Step& step = c.steps[s];
					for (const auto& [index, value] : step.inputs)
						pad->Set(index, value);
					const auto [answers, ackOff] = Sio0Transfer(step.in);
					EXPECT_THAT(answers, ElementsAreArray(step.out));
					EXPECT_THAT(ackOff, ElementsAreArray(step.ackOff));
				}
			}
		}

		// Sends one byte more than each model answers in its starting mode: the ninth after eight
		// bytes, or the fifth for Pop'n, whose digital answer has four.
		TEST_F(PadModels, PollBytesPastTheLastAnswerWarnAndAnswerZero)
		{
			const struct
			{
				Type type;
				size_t length;
			} cases[] = {{Type::Guitar, 9}, {Type::Jogcon, 9}, {Type::NeGcon, 9}, {Type::Popn, 5}};
			for (const auto& c : cases)
			{
				SCOPED_TRACE(static_cast<int>(c.type));
				PadBase* pad = Pad::Internal::CreatePad(0, c.type);
				const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
					[&]
					{
						// The pad is called directly, so the start of the transfer has to be given
						// by hand.
						pad->SoftReset();
						// Starts at a value other than 0. The last answer is returned as the exit
						// code, so an exit code of 0 can only come from the pad itself.
						u8 last = 0xEE;
						for (u8 b : Poll(c.length))
							last = pad->SendCommandByte(b);
						return last;
					});
				EXPECT_EQ(out.exitCode, 0);
				EXPECT_THAT(out.output, HasSubstr("Poll(00) Did not reach a valid return path!"));
			}
		}

		// Enters configuration mode, turns the light on with the button locked, and leaves again;
		// the line is printed on leaving.
		TEST_F(PadModels, ConfigurationLinesWhenLeavingConfigurationMode)
		{
			const struct
			{
				Type type;
				// Position 0 prints as P1/S1. Pop'n also prints its response mask, which is still
				// 0 here because no 0x4F command was sent.
				const char* line;
			} cases[] = {
				{Type::Guitar, "Pad: Guitar Config Finished - P1/S1 - AL: On - AB: Locked"},
				{Type::Jogcon, "Pad: Jogcon Config Finished - P1/S1 - AL: On - AB: Locked"},
				{Type::NeGcon, "Pad: NeGcon Config Finished - P1/S1 - AL: On - AB: Locked"},
				{Type::Popn, "Pad: Pop'n Config Finished - P1/S1 - AL: On - AB: Locked - RB: D (0x00000000)"},
			};
			for (const auto& c : cases)
			{
				SCOPED_TRACE(c.line);
				const quorel::testing::ChildOutput out = quorel::testing::RunWithLog(
					[&]
					{
						PadBase* pad = Pad::Internal::CreatePad(0, c.type);
						for (const Bytes& t : {kEnter, Bytes{0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0}, kExit})
						{
							pad->SoftReset();
							for (u8 b : t)
								pad->SendCommandByte(b);
						}
						return 0;
					});
				EXPECT_THAT(out.output, HasSubstr(c.line));
			}
		}

		// What the recorder reads of a pad and writes back into it.
		TEST(PadModelValues, WhatRecordingReadsAndWrites)
		{
			// At rest the guitar's polls show Left as pressed, yet GetButtons gives 0xFFFF below
			// once Red is released: the extra bit is in the answer only. Pop'n differs, as its
			// three fixed bits are already cleared in GetButtons.
			PadGuitar guitar(0, 0);
			guitar.Set(PadGuitar::WHAMMY, 1.0f);
			guitar.Set(PadGuitar::RED, 1.0f);
			EXPECT_EQ(guitar.GetPressure(PadGuitar::WHAMMY), 0x00);
			// For a guitar button GetPressure gives 0x00 even while it is held. The pressed value
			// has to be read through GetRawInput, which gives 255.
			EXPECT_EQ(guitar.GetPressure(PadGuitar::RED), 0x00);
			EXPECT_EQ(guitar.GetRawInput(PadGuitar::RED), 255);
			EXPECT_FLOAT_EQ(guitar.GetEffectiveInput(PadGuitar::RED), 1.0f);
			EXPECT_EQ(guitar.GetRawLeftAnalog(), Stick(0x7F, 0x7F));
			// Writing a button back as not pressed has to set its bit again, the same as a release
			// by the host would.
			guitar.SetRawPressureButton(PadGuitar::RED, {false, 0});
			EXPECT_EQ(guitar.GetButtons() & 0xFFFF, 0xFFFFu);
			guitar.SetButtonDeadzone(0.5f);
			guitar.Set(PadGuitar::BLUE, 0.4f);
			// Blue is bit 6; 0.4 is under the deadzone of 0.5, so the bit stays 1, not pressed.
			EXPECT_EQ(guitar.GetButtons() & (1u << 6), 1u << 6) << "under the button deadzone";

			PadJogcon jogcon(0, 0);
			// The dial is carried in the left pair, high byte first: 0xFF, 0x81 is 0xFF81, or
			// -127, so DIAL_LEFT reads 127 / 255 and DIAL_RIGHT 0. The right pair is not kept and
			// reads back as a stick at rest.
			jogcon.SetRawAnalogs({0xFF, 0x81}, {0x10, 0x20});
			EXPECT_EQ(jogcon.GetRawLeftAnalog(), Stick(0xFF, 0x81));
			EXPECT_EQ(jogcon.GetRawRightAnalog(), Stick(0x7F, 0x7F));
			EXPECT_FLOAT_EQ(jogcon.GetEffectiveInput(PadJogcon::DIAL_LEFT), 127.0f / 255.0f);
			EXPECT_FLOAT_EQ(jogcon.GetEffectiveInput(PadJogcon::DIAL_RIGHT), 0.0f);
			jogcon.SetAxisScale(0.2f, 1.0f);
			jogcon.Set(PadJogcon::DIAL_RIGHT, 0.1f);
			EXPECT_EQ(jogcon.GetRawInput(PadJogcon::DIAL_RIGHT), 0) << "under the dial's deadzone";
			jogcon.SetVibrationScale(1, 0.25f);
			EXPECT_FLOAT_EQ(jogcon.GetVibrationScale(1), 0.25f);

			PadNegcon negcon(0, 0);
			// The two pairs carry four values, with the twist in the last. 0x40 is 64, to the left
			// of the middle, so TWIST_LEFT gives (127 - 64) / 127, about 0.5, and TWIST_RIGHT
			// gives 0.
			negcon.SetRawAnalogs({0x11, 0x22}, {0x33, 0x40});
			EXPECT_EQ(negcon.GetRawLeftAnalog(), Stick(0x11, 0x22));
			EXPECT_EQ(negcon.GetRawRightAnalog(), Stick(0x33, 0x40));
			EXPECT_FLOAT_EQ(negcon.GetEffectiveInput(PadNegcon::TWIST_LEFT), (127 - 0x40) / 127.0f);
			EXPECT_FLOAT_EQ(negcon.GetEffectiveInput(PadNegcon::TWIST_RIGHT), 0.0f);
			// An analog button comes back as its raw byte, here 34, and not as a fraction of 1.
			EXPECT_FLOAT_EQ(negcon.GetEffectiveInput(PadNegcon::PAD_II), 0x22);

			PadPopn popn(0, 0);
			EXPECT_EQ(popn.GetButtons() & 0xFFFF, 0x1FFFu) << "Right, Down and Left read as pressed";
			// These buttons take no axis deadzone or scale: 0.5 sits at the deadzone, and doubling
			// it would give 255, but the raw value is still 0.5 * 255, cut to 127.
			popn.SetAxisScale(0.5f, 2.0f);
			popn.Set(PadPopn::WHITE_R, 0.5f);
			EXPECT_EQ(popn.GetRawInput(PadPopn::WHITE_R), 127);
			EXPECT_EQ(popn.GetButtons() & 1u, 0u);

			PadNotConnected none(0, 0);
			// With nothing connected the input has no effect: the buttons and the sticks both read
			// 0.
			none.Set(0, 1.0f);
			EXPECT_EQ(none.GetButtons(), 0u);
			EXPECT_EQ(none.GetRawLeftAnalog(), Stick(0, 0));
		}

		// A scale that makes no number (an infinite one times a bar at rest; a damaged saved state can
		// hold either) gives defined bytes: the bar at rest, the stick at 0.
		TEST(PadModelValues, AScaleThatMakesNoNumberGivesDefinedBytes)
		{
			PadGuitar guitar(0, 0);
			guitar.SetAxisScale(0.0f, std::numeric_limits<float>::infinity());
			// Infinity times 0 is not a number, and converting that to an integer is undefined in
			// C++, so it has to be caught before the conversion. The bar then reads as at rest,
			// 0x7F.
			guitar.Set(PadGuitar::WHAMMY, 0.0f);
			EXPECT_EQ(guitar.GetPressure(PadGuitar::WHAMMY), 0x7F);
			// Infinity times 1 is still infinite; it is limited to a full press, which gives 0x00.
			guitar.Set(PadGuitar::WHAMMY, 1.0f);
			EXPECT_EQ(guitar.GetPressure(PadGuitar::WHAMMY), 0x00);

			PadDualshock2 pad(0, 0);
			// Here the scale itself is not a number, so any stick value multiplied by it is not
			// one either, and the half axis has to read 0.
			pad.SetAxisScale(0.0f, std::numeric_limits<float>::quiet_NaN());
			pad.Set(PadDualshock2::PAD_L_UP, 0.5f);
			EXPECT_EQ(pad.GetRawInput(PadDualshock2::PAD_L_UP), 0);
			// Every ordered comparison with such a value is false, so a deadzone check alone would
			// not be sure to stop it. With both the deadzone and the input like this, the trigger
			// must read 0.
			pad.SetButtonDeadzone(std::numeric_limits<float>::quiet_NaN());
			pad.Set(PadDualshock2::PAD_L2, std::numeric_limits<float>::quiet_NaN());
			EXPECT_EQ(pad.GetRawInput(PadDualshock2::PAD_L2), 0);
		}

		// Returns the pad's state as bytes, so that two pads can be compared through their blocks.
		Bytes Save(PadBase& pad)
		{
			StateWrapper::VectorMemoryStream stream;
			StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
			EXPECT_TRUE(pad.Freeze(sw));
			return stream.GetBuffer();
		}

		// Reads the block straight into the pad and passes on the result of Freeze, false for a
		// refused block.
		bool Load(PadBase& pad, const Bytes& block)
		{
			StateWrapper::ReadOnlyMemoryStream stream(block.data(), static_cast<u32>(block.size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
			return pad.Freeze(sw);
		}

		// Builds a pad that belongs to the caller and is not placed in Pad's positions. Any model
		// without a case of its own, the DualShock 2 included, becomes a PadNotConnected here, so
		// a new model needs its own case.
		std::unique_ptr<PadBase> Make(Type type)
		{
			switch (type)
			{
				case Type::Guitar: return std::make_unique<PadGuitar>(1, 0);
				case Type::Jogcon: return std::make_unique<PadJogcon>(1, 0);
				case Type::NeGcon: return std::make_unique<PadNegcon>(1, 0);
				case Type::Popn: return std::make_unique<PadPopn>(1, 0);
				default: return std::make_unique<PadNotConnected>(1, 0);
			}
		}

		// For each model: save a configured pad, load it into a new one and compare the blocks,
		// then offer a cut block to a third.
		TEST(PadModelState, RoundTripAndRefusedBlocks)
		{
			const struct
			{
				Type type;
				const char* marker;
			} cases[] = {{Type::Guitar, "PadGuitar"}, {Type::Jogcon, "PadJogcon"}, {Type::NeGcon, "PadNegcon"},
				{Type::Popn, "PadPopn"}, {Type::NotConnected, "PadBase"}};
			for (const auto& c : cases)
			{
				SCOPED_TRACE(c.marker);
				const std::unique_ptr<PadBase> saved = Make(c.type);
				// Values are set and commands sent before saving, so that the block is not simply
				// that of a new pad, for which a load that did nothing would pass as well.
				saved->SetAxisScale(0.25f, 1.5f);
				for (const Bytes& t : {kEnter, Bytes{0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0}, Bytes{0x4D, 0, 0x00, 0x01, 0, 0, 0, 0}})
				{
					saved->SoftReset();
					for (u8 b : t)
						saved->SendCommandByte(b);
				}
				const Bytes block = Save(*saved);
				// The block carries a marker as text. The not-connected model has none of its own
				// and is found by "PadBase".
				EXPECT_NE(std::string(block.begin(), block.end()).find(c.marker), std::string::npos);

				const std::unique_ptr<PadBase> loaded = Make(c.type);
				ASSERT_TRUE(Load(*loaded, block));
				EXPECT_EQ(Save(*loaded), block);
				// The 0x44 command locked the analog button on each real model. With nothing
				// connected commands change nothing, so that pad stays unlocked.
				EXPECT_EQ(loaded->IsAnalogLocked(), c.type != Type::NotConnected);

				const std::unique_ptr<PadBase> refused = Make(c.type);
				const Bytes before = Save(*refused);
				// Only the last byte is missing, the latest point at which reading can fail, and
				// still nothing may have been changed in the pad.
				EXPECT_FALSE(Load(*refused, Bytes(block.begin(), block.end() - 1)));
				EXPECT_EQ(Save(*refused), before) << "a cut block leaves the pad as it was";
			}
		}

		// A state saved with a guitar on position 0, loaded while a DualShock 2 is there: one message,
		// the guitar's block read past (the next position's state is restored), and the DualShock 2
		// plugged in again, absent for 50 transfers.
		TEST_F(PadModels, AStateWithAGuitarReplugsTheDualShock2)
		{
			Pad::Internal::CreatePad(0, Type::Guitar)->Set(PadGuitar::WHAMMY, 1.0f);
			PadBase* second = Pad::Internal::CreatePad(1, Type::Popn);
			// Locks the Pop'n's analog button. The new Pop'n put on position 1 before the load is
			// not locked, so finding it locked afterwards proves that its own block was read.
			for (const Bytes& t : {kEnter, Bytes{0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0}})
			{
				second->SoftReset();
				for (u8 b : t)
					second->SendCommandByte(b);
			}
			StateWrapper::VectorMemoryStream saved;
			{
				// The inner scope ends the writer before the buffer is read below.
				StateWrapper sw(&saved, StateWrapper::Mode::Write, 1);
				ASSERT_TRUE(Pad::Freeze(sw));
			}
			Pad::Internal::CreatePad(0, Type::DualShock2);
			second = Pad::Internal::CreatePad(1, Type::Popn);
			// Cleared just before the load, so that the single message expected is one that the
			// load itself produced.
			Host::ClearOSDMessages();

			StateWrapper::ReadOnlyMemoryStream stream(saved.GetBuffer().data(), static_cast<u32>(saved.GetBuffer().size()));
			StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
			ASSERT_TRUE(Pad::Freeze(sw));
			const std::vector<Host::OSDMessage> messages = Host::GetOSDMessages();
			// Only position 0 differs in model, so there must be one message and no more. ASSERT
			// also protects the access to messages[0] below.
			ASSERT_EQ(messages.size(), 1u);
			EXPECT_EQ(messages[0].key, "UnfreezePad0Changed");
			EXPECT_THAT(messages[0].text, HasSubstr("has a DualShock 2 connected, but the save state has a Guitar."));
			// The Pop'n matches the model in the state, so its object is kept and the earlier
			// pointer is still valid for the next check.
			EXPECT_EQ(Pad::GetPad(1), second);
			EXPECT_TRUE(second->IsAnalogLocked()) << "the position after the guitar was read from its own block";

			for (int i = 0; i < 50; i++)
				ASSERT_THAT(Command(0, {0x01, 0x42, 0x00, 0x00, 0x00}), ElementsAre(0xFF, 0xFF, 0xFF, 0xFF, 0xFF)) << i;
			EXPECT_THAT(Command(0, {0x01, 0x42, 0x00, 0x00, 0x00}), ElementsAre(0xFF, 0x41, 0x5A, 0xFF, 0xFF));
			// The state's guitar does not take over the position: after the absence the pad that
			// answers is still the configured DualShock 2.
			EXPECT_EQ(Pad::GetPad(0)->GetType(), Type::DualShock2);
		}
	} // namespace
} // namespace sio_test
