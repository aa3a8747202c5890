// The IOP's register pages 1, 3 and 8 through the IOP's own accessors: for each address, width and
// direction, what the access returns, what lands in the register image, which device calls it makes
// (the serial and DEV9 doubles note them) and which messages it logs; the DMA interrupt
// registers' write rules; the IOP console port's line assembler.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/IOP/IopDeviceDoubles.h"
#include "tests/wexlo/emu/IOP/IopHarness.h"

#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/CDVD/CdRom.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/IopDma.h"
#include "wexlo/emu/IOP/IopPgif.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/SIF/Sif.h"
#include "wexlo/emu/SIO/Sio.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
	using namespace IopTest;
	using Calls = std::vector<std::string>;

	// Width and direction in one value, so that a table row can name its accessor; Access turns it
	// into the real call.
	enum class Op
	{
		R8,
		R16,
		R32,
		W8,
		W16,
		W32
	};

	// Sends every row through the IOP's public accessors, so that the page dispatch is tested
	// along with the register handlers. Reads come back widened to 32 bits. Writes return 0, which
	// means nothing to a row that leaves its expected read empty.
	u32 Access(Op op, u32 address, u32 value)
	{
		switch (op)
		{
			case Op::R8: return iopMemRead8(address);
			case Op::R16: return iopMemRead16(address);
			case Op::R32: return iopMemRead32(address);
			// The narrow writes cut the value to their width before the call: a W16 row with
			// 0x5A5A hands over exactly those 16 bits, and upper bits in a row's value would be
			// lost here.
			case Op::W8: iopMemWrite8(address, static_cast<u8>(value)); return 0;
			case Op::W16: iopMemWrite16(address, static_cast<u16>(value)); return 0;
			case Op::W32: iopMemWrite32(address, value); return 0;
		}
		// Reached just when op holds no listed enumerator; it gives every path a return value.
		return 0;
	}

	// One 32-bit word of the register image, used both to seed it and to check it.
	struct Word
	{
		// Use the containing word's offset even for narrower accesses: the halfword written at
		// 0x1F80146E is checked as word 0x146C with the value in its upper half, 0xBEEF0000.
		u32 offset; // in the image
		u32 value;
	};

	// One access with its starting state and expected results. The tables fill it by position, so
	// the order of the fields is part of every row: adding or moving one shifts the meaning of the
	// rows below. Trailing fields may be left out, and {} skips one in the middle.
	struct Row
	{
		const char* name;
		Op op;
		u32 address;
		u32 value = 0;                 // written (writes only)
		std::vector<Word> before = {}; // image words set first
		// Empty means the result is not checked, whereas 0 is a real expectation: the 8-bit status
		// read must return 0 even with 0xFF in the image.
		std::optional<u32> read = {};  // what a read returns
		std::vector<Word> after = {};  // image words afterwards
		// Left empty, this still demands something: that the doubles noted no call at all.
		Calls calls = {};              // device calls, in order
		// Runs after the image words are set and before the access, for state that lives outside
		// the image.
		std::function<void()> setup = {};
		// Runs last, for results that live outside the image; the FireWire rows also close here
		// what their setup opened.
		std::function<void()> check = {};
	};

	// Fixture that puts the machine into the same state before each test and again before each
	// row, so the rows of a table do not depend on their order.
	class IopHwPages : public testing::Test
	{
	protected:
		void SetUp() override { Reset(); }

		// Static, so that the captureless lambda of the message test can call it too. Tests that
		// make their accesses without Run get their clean state from SetUp.
		static void Reset()
		{
			ResetMachine();
			// The doubles are cleared after the machine reset, so calls the reset itself may cause
			// do not count towards a row.
			IopDoubles::Clear();
			IopDevicesInternal::Clear();
			// Status 0 has the R3000's interrupt enable and mask bits clear, so the CPU starts
			// each row accepting no interrupt.
			psxRegs.CP0[IopCop0::Status] = 0;
			eeEventTestIsActive = false;
			// The ICFG rows look at bit 1 of this word. Without the clearing, the bit raised by
			// the first of them would still be set when the next one expects 0.
			std::memset(&eeHw[0xF000], 0, 4); // INTC_STAT
			pgifInit();
		}

		// Plays one row: reset, image words, setup, access, then the checks. The EXPECT macros let
		// the remaining checks and rows go on after a failure.
		static void Run(const Row& row)
		{
			// All rows share the checks below, so the trace is what tells which row a failure
			// belongs to.
			SCOPED_TRACE(row.name);
			Reset();
			for (const Word& w : row.before)
				SetHw32(w.offset, w.value);
			// Comes after the image words, so a setup may override one of them.
			if (row.setup)
				row.setup();
			const u32 got = Access(row.op, row.address, row.value);
			if (row.read)
			{
				EXPECT_EQ(got, *row.read);
			}
			// Words not listed in the row are not looked at; a row that cares about a neighbouring
			// word has to name it.
			for (const Word& w : row.after)
				EXPECT_EQ(Hw32(w.offset), w.value) << std::hex << "image word 0x" << w.offset;
			// Compares names, arguments and order exactly. A 16-bit read that took the second
			// serial byte first would fail here even if the value came out right.
			EXPECT_EQ(IopDoubles::Calls(), row.calls);
			// Follows the comparison of the calls, so anything the check itself calls cannot
			// disturb it.
			if (row.check)
				row.check();
		}
	};

	// Replaces the serial double's receive bytes. They are taken in list order, the first ending
	// up lowest: {0x11, 0x22} read as 16 bits gives 0x2211.
	void Rx(std::initializer_list<u8> bytes)
	{
		IopDoubles::Get().sio0Rx = bytes;
	}

	// The width decides what an access does: a data read takes as many bytes as it is wide, while
	// a data write sends just in its 8-bit form. Seeding the image with 0xFF shows that a read of
	// 0 does not come from it, and an image word still 0 after a write shows that the value was
	// not stored. Wide mode, control and baud writes pass on the low half: 0xABCD1234 arrives as
	// 1234.
	TEST_F(IopHwPages, SerialPortZeroRegistersByWidth)
	{
		const Row rows[] = {
			{"8-bit data read takes one byte", Op::R8, 0x1F801040, 0, {}, 0x11, {}, {"Sio0::GetRxData 11 0"},
				[] {
					Rx({0x11, 0x22});
				}},
			{"16-bit data read takes two, the first in the low byte", Op::R16, 0x1F801040, 0, {}, 0x2211, {},
				{"Sio0::GetRxData 11 0", "Sio0::GetRxData 22 0"},
				[] {
					Rx({0x11, 0x22});
				}},
			{"32-bit data read takes four", Op::R32, 0x1F801040, 0, {}, 0x44332211, {},
				{"Sio0::GetRxData 11 0", "Sio0::GetRxData 22 0", "Sio0::GetRxData 33 0", "Sio0::GetRxData 44 0"},
				[] {
					Rx({0x11, 0x22, 0x33, 0x44});
				}},
			{"8-bit data write sends", Op::W8, 0x1F801040, 0x5A, {}, {}, {{0x1040, 0}}, {"Sio0::SetTxData 5a 0"}},
			{"16-bit data write is dropped", Op::W16, 0x1F801040, 0x5A5A, {}, {}, {{0x1040, 0}}, {}},
			{"32-bit data write is dropped", Op::W32, 0x1F801040, 0x5A5A, {}, {}, {{0x1040, 0}}, {}},
			{"8-bit status read is 0 and asks nothing", Op::R8, 0x1F801044, 0, {{0x1044, 0xFF}}, 0, {}, {}},
			{"16-bit status read, low half", Op::R16, 0x1F801044, 0, {}, 0x5678, {}, {"Sio0::GetStat 0 0"},
				[] { IopDoubles::Get().sio0Stat = 0x12345678; }},
			{"32-bit status read", Op::R32, 0x1F801044, 0, {}, 0x12345678, {}, {"Sio0::GetStat 0 0"},
				[] { IopDoubles::Get().sio0Stat = 0x12345678; }},
			{"status takes no write", Op::W16, 0x1F801044, 0x1234, {}, {}, {{0x1044, 0}}, {}},
			{"16-bit mode read", Op::R16, 0x1F801048, 0, {}, 0x004D, {}, {"Sio0::GetMode 0 0"},
				[] { IopDoubles::Get().sio0Mode = 0x4D; }},
			{"32-bit read at the control register reads the mode", Op::R32, 0x1F80104A, 0, {}, 0x004D, {}, {"Sio0::GetMode 0 0"},
				[] { IopDoubles::Get().sio0Mode = 0x4D; }},
			{"16-bit mode write", Op::W16, 0x1F801048, 0x1234, {}, {}, {{0x1048, 0}}, {"Sio0::SetMode 1234 0"}},
			{"32-bit mode write keeps the low half", Op::W32, 0x1F801048, 0xABCD1234, {}, {}, {{0x1048, 0}},
				{"Sio0::SetMode 1234 0"}},
			{"16-bit control read", Op::R16, 0x1F80104A, 0, {}, 0x0013, {}, {"Sio0::GetCtrl 0 0"},
				[] { IopDoubles::Get().sio0Ctrl = 0x13; }},
			{"32-bit control write keeps the low half", Op::W32, 0x1F80104A, 0x00010005, {}, {}, {}, {"Sio0::SetCtrl 5 0"}},
			{"16-bit baud read", Op::R16, 0x1F80104E, 0, {}, 0x0088, {}, {"Sio0::GetBaud 0 0"},
				[] { IopDoubles::Get().sio0Baud = 0x88; }},
			{"32-bit baud write", Op::W32, 0x1F80104E, 0x00010088, {}, {}, {}, {"Sio0::SetBaud 88 0"}},
			{"8-bit mode byte is 0 and asks nothing", Op::R8, 0x1F801048, 0, {{0x1048, 0xFF}}, 0, {}, {}},
		};
		for (const Row& row : rows)
			Run(row);
	}

	// An I_STAT write acknowledges by ANDing: 0xFFFF000C written with 0x0004 leaves 4, as the
	// 16-bit value is zero-extended first. The write at 0x072 straddles two words: its low half,
	// FFFF, leaves the top of 0x1070 alone, and its high half, 0000, clears the bottom of 0x1074.
	// Reading I_CTRL has a side effect: a 16-bit or 32-bit read returns the old value and leaves
	// 0, while a byte read leaves it as it was.
	TEST_F(IopHwPages, InterruptControllerRegisters)
	{
		// Interrupt 3 is raised and I_CTRL is on, so the one condition left is the mask bit that
		// the row itself writes (0x8).
		const auto pending = []
		{
			SetHw32(IopIntc::I_STAT, 1u << 3);
			SetHw32(IopIntc::I_CTRL, 1);
		};
		// Looks at the flag the interrupt test leaves behind, not at a delivered exception.
		const auto tested = [] { EXPECT_TRUE(iopEventAction) << "the interrupt test ran"; };
		const Row rows[] = {
			{"16-bit I_STAT write ands the word, upper half included", Op::W16, 0x1F801070, 0x0004, {{0x1070, 0xFFFF000C}}, {},
				{{0x1070, 0x00000004}}},
			{"32-bit I_STAT write ands", Op::W32, 0x1F801070, 0x00000008, {{0x1070, 0x0000000C}}, {}, {{0x1070, 0x00000008}}},
			{"32-bit I_STAT write of all ones sets bits 2 and 3 instead", Op::W32, 0x1F801070, 0xFFFFFFFF, {{0x1070, 0x00000201}},
				{}, {{0x1070, 0x0000020D}}},
			{"the word at 0x072 is the one anded", Op::W32, 0x1F801072, 0x0000FFFF, {{0x1070, 0x12345678}, {0x1074, 0x9ABCDEF0}},
				{}, {{0x1070, 0x12345678}, {0x1074, 0x9ABC0000}}},
			{"16-bit I_MASK write zero-extends and tests", Op::W16, 0x1F801074, 0x1234, {{0x1074, 0xFFFF0000}}, {},
				{{0x1074, 0x00001234}}, {},
				[]
				{
					// Bit 4 is one of the bits set in the written mask 0x1234, so the interrupt
					// becomes deliverable with this very write.
					SetHw32(IopIntc::I_STAT, 1u << 4);
					SetHw32(IopIntc::I_CTRL, 1);
				},
				tested},
			{"32-bit I_MASK write tests", Op::W32, 0x1F801074, 0x8, {}, {}, {{0x1074, 8}}, {}, pending, tested},
			{"I_CTRL write tests", Op::W16, 0x1F801078, 0x1, {{0x1074, 8}}, {}, {{0x1078, 1}}, {},
				[] { SetHw32(IopIntc::I_STAT, 1u << 3); }, tested},
			{"16-bit I_CTRL read clears it", Op::R16, 0x1F801078, 0, {{0x1078, 0x00010001}}, 0x0001, {{0x1078, 0}}},
			{"16-bit read of I_CTRL's upper half clears it too", Op::R16, 0x1F80107A, 0, {{0x1078, 0x00020001}}, 0x0002,
				{{0x1078, 0}}},
			{"32-bit I_CTRL read clears it", Op::R32, 0x1F801078, 0, {{0x1078, 0x00010001}}, 0x00010001, {{0x1078, 0}}},
			{"8-bit I_CTRL read is the image's", Op::R8, 0x1F801078, 0, {{0x1078, 0x01}}, 0x01, {{0x1078, 1}}},
			{"16-bit DICR write of 1 clears the enables", Op::W16, 0x1F8010F4, 0x0001, {{0x10F4, 0x00FF0000}}, {},
				{{0x10F4, 0x00000001}}},
		};
		for (const Row& row : rows)
			Run(row);
	}

	// Starting a channel takes the start bit, bit 24 of CHCR, plus the channel's enable; the MDEC
	// channels 0 and 1 do without the enable. A finished transfer shows as a dropped start bit,
	// 0x01000201 becoming 0x00000201, while a channel still running keeps it. A 16-bit write is
	// zero-extended, so it cannot carry bit 24 and clears the old upper half.
	TEST_F(IopHwPages, ChannelControlWordsAndTheStartTest)
	{
		// Each channel has four bits in the enable register, the top one being its enable. Channel
		// 9 is at position 2, which gives bit 11, or 0x800; channel 10 at position 3 uses bit 15.
		const u32 dpcr2Sif0 = 1u << (4 * 2 + 3); // channel 9
		const Row rows[] = {
			{"CHCR 0 runs the MDEC at once, whatever DPCR says: it completes", Op::W32, 0x1F801088, 0x01000201,
				{{0x1080, 0x1000}, {0x1084, 0x00010001}}, {}, {{0x1088, 0x00000201}}},
			{"CHCR 1 as well", Op::W32, 0x1F801098, 0x01000200, {{0x1090, 0x2000}}, {}, {{0x1098, 0x00000200}}},
			{"a 16-bit CHCR 0 write is no MDEC control word", Op::W16, 0x1F801088, 0x0201,
				{{0x1080, 0x1000}, {0x1088, 0xFFFFFFFF}}, {}, {{0x1088, 0x00000201}}},
			{"a 32-bit write with the start bit and the enable starts the channel", Op::W32, 0x1F801528, 0x01000000,
				{{0x1570, dpcr2Sif0}}, {}, {{0x1528, 0x01000000}}, {}, [] { sifReset(); },
				[]
				{
					// The channel is marked busy, and the FIFO count checked next tells a transfer
					// that moved data from one that was just flagged.
					EXPECT_EQ(sif0.iopBusy, 1);
					EXPECT_GT(sif0.fifoCount, 0) << "the transfer loop ran";
				}},
			{"without the enable it only stores", Op::W32, 0x1F801528, 0x01000000, {}, {}, {{0x1528, 0x01000000}}, {}},
			{"a 16-bit write never sets the start bit", Op::W16, 0x1F801528, 0x0100, {{0x1570, dpcr2Sif0}}, {},
				{{0x1528, 0x00000100}}, {}},
			{"channel 10's own enable", Op::W32, 0x1F801538, 0x01000201, {{0x1570, 1u << (4 * 3 + 3)}}, {}, {}, {},
				[] { sifReset(); }, [] { EXPECT_EQ(sif1.iopBusy, 1); }},
			{"channel 2's block goes to the GPU bridge, CHCR 2 included", Op::W32, 0x1F8010A8, 0x01000401, {{0x10F0, 0xFFFFFFFF}},
				{}, {{0x10A8, 0x01000401}}, {}, {}, [] { EXPECT_TRUE(IopPgif::LinkedListActive()); }},
			{"16-bit read of channel 2", Op::R16, 0x1F8010A0, 0, {{0x10A0, 0x00123456}}, 0x3456},
			{"32-bit read of channel 2", Op::R32, 0x1F8010A4, 0, {{0x10A4, 0x55}}, 0x55},
			{"16-bit write of channel 2", Op::W16, 0x1F8010A4, 0x10, {}, {}, {{0x10A4, 0x10}}},
		};
		for (const Row& row : rows)
			Run(row);
	}

	// The counters as psxReset left them at cycle 0: counting IOP cycles, nothing armed.
	TEST_F(IopHwPages, CounterRegistersReachTheCounters)
	{
		// With one count per IOP cycle since cycle 0, the count equals the cycle: at cycle 0x1234
		// counter 0 reads 0x1234.
		auto at = [](u64 cycle) { return [cycle] { psxRegs.cycle = cycle; }; };
		// The field is passed as a pointer to member, so one helper serves count, mode and target;
		// widening to u64 lets fields of different widths share one comparison.
		auto expect = [](int n, auto field, u64 value)
		{ return [=] { EXPECT_EQ(static_cast<u64>(psxCounters[n].*field), value) << "counter " << n; }; };
		// Writes the counter's state directly, past the register handlers and their side effects.
		// Applying .* to an lvalue yields a reference type, so the reference is stripped before
		// the value is cast to the field's own type.
		auto set = [](int n, auto field, u64 value)
		{ return [=] { psxCounters[n].*field = static_cast<std::remove_reference_t<decltype(psxCounters[n].*field)>>(value); }; };
		// The state a counter must be in after its mode was read. The row's expected value is the
		// mode before the read, and this mode is the one left behind by it.
		auto rearmed = [](int n, u32 mode)
		{
			return [=]
			{
				// Reading 0x1858 clears bits 11 and 12 and sets bit 10, leaving 0x458. The latches
				// then follow bits 6 and 7 of the mode: 1 and 0 here, but 1 and 1 for counter 5's
				// 0x4C0.
				EXPECT_EQ(psxCounters[n].mode, mode) << "reached flags cleared, request bit set";
				EXPECT_EQ(psxCounters[n].repeatLatch, (mode >> 6) & 1);
				EXPECT_EQ(psxCounters[n].toggleLatch, (mode >> 7) & 1);
			};
		};
		// Counters 0 to 2 are 16 bits wide, so a 32-bit write of 0xABCD1234 counts from 0x1234,
		// and bit 36 set in a target does not show in the read. Counters 3 to 5 are 32 bits wide
		// and also answer at their upper halfword: 0x12 written there to a count of 0 gives
		// 0x120000.
		const Row rows[] = {
			{"counter 0 count", Op::R16, 0x1F801100, 0, {}, 0x1234, {}, {}, at(0x1234)},
			{"counter 1 mode, then its interrupt re-armed", Op::R16, 0x1F801114, 0, {}, 0x1858, {}, {},
				set(1, &psxCounter::mode, 0x1858), rearmed(1, 0x458)},
			{"32-bit read of counter 2's target", Op::R32, 0x1F801128, 0, {}, 0xABCD, {}, {},
				set(2, &psxCounter::target, (1ull << 36) | 0xABCD)},
			{"32-bit read of counter 0's count", Op::R32, 0x1F801102, 0, {}, 0x55, {}, {}, at(0x55)},
			{"an unknown counter register is the image's", Op::R16, 0x1F80110C, 0, {{0x110C, 0xBEEF}}, 0xBEEF},
			{"8-bit counter reads are the image's", Op::R8, 0x1F801100, 0, {{0x1100, 0x7E}}, 0x7E},
			{"count write", Op::W16, 0x1F801100, 0x1234, {}, {}, {}, {}, {}, expect(0, &psxCounter::count, 0x1234)},
			{"32-bit count write keeps the low half", Op::W32, 0x1F801110, 0xABCD1234, {}, {}, {}, {}, {},
				expect(1, &psxCounter::count, 0x1234)},
			{"mode write", Op::W32, 0x1F801124, 0x258, {}, {}, {}, {}, {},
				[]
				{
					// The stored mode is the written one plus the request bit: 0x258 | 0x400 =
					// 0x658. The rate follows from the same write.
					EXPECT_EQ(psxCounters[2].mode, 0x658u);
					EXPECT_EQ(psxCounters[2].rate, 8u);
				}},
			{"target write", Op::W16, 0x1F801108, 0x100, {}, {}, {}, {}, {}, expect(0, &psxCounter::target, 0x100)},
			{"another counter register is stored", Op::W16, 0x1F80110C, 0x77, {{0x110C, 0xFFFFFFFF}}, {}, {{0x110C, 0x77}}},
			{"counter 3 count, low half", Op::R16, 0x1F801480, 0, {}, 0x5678, {}, {}, set(3, &psxCounter::count, 0x12345678)},
			{"counter 3 count, high half", Op::R16, 0x1F801482, 0, {}, 0x1234, {}, {}, set(3, &psxCounter::count, 0x12345678)},
			{"counter 4 count", Op::R32, 0x1F801490, 0, {}, 0x12345678, {}, {}, set(4, &psxCounter::count, 0x12345678)},
			{"counter 5 target, high half", Op::R16, 0x1F8014AA, 0, {}, 0xBEEF, {}, {}, set(5, &psxCounter::target, 0xBEEF1234)},
			{"counter 5 mode", Op::R32, 0x1F8014A4, 0, {}, 0x1CC0, {}, {}, set(5, &psxCounter::mode, 0x1CC0), rearmed(5, 0x4C0)},
			{"counter 3 count's high half written", Op::W16, 0x1F801482, 0x12, {}, {}, {}, {}, {},
				expect(3, &psxCounter::count, 0x120000)},
			{"counter 3 target's high half written", Op::W32, 0x1F80148A, 0x5, {}, {}, {}, {}, {},
				expect(3, &psxCounter::target, 0x50000)},
			{"counter 4 mode written", Op::W32, 0x1F801494, 0x6010, {}, {}, {}, {}, {},
				[]
				{
					// The same rule on a 32-bit counter: 0x6010 | 0x400 = 0x6410, here with a rate
					// of 256.
					EXPECT_EQ(psxCounters[4].mode, 0x6410u);
					EXPECT_EQ(psxCounters[4].rate, 256u);
				}},
			{"counter 4 count written", Op::W32, 0x1F801490, 0xABCDEF01, {}, {}, {}, {}, {},
				expect(4, &psxCounter::count, 0xABCDEF01)},
			{"counter 3's last word is stored", Op::W32, 0x1F80148C, 0x99, {}, {}, {{0x148C, 0x99}}, {}},
		};
		for (const Row& row : rows)
			Run(row);
	}

	// Shows for each port whether the image, the device or both take part. Seeded image words that
	// differ from the expected read prove that the device answered. The plain stores differ by
	// width: 0x1234 stored as 16 bits at 0x1080 clears the upper half of its word, while a byte at
	// 0x1085 changes just that byte.
	TEST_F(IopHwPages, DevicePortsOfPageOne)
	{
		const Row rows[] = {
			{"ICFG bit 1 raises the EE's SBUS line", Op::W32, 0x1F801450, 0x2, {}, {}, {{0x1450, 2}}, {}, {},
				[]
				{
					// Copied out byte by byte because eeHw is addressed here as raw storage; bit 1
					// is the line being tested.
					u32 stat;
					std::memcpy(&stat, &eeHw[0xF000], 4);
					EXPECT_EQ(stat & 2, 2u);
				}},
			{"ICFG without bit 1 only stores", Op::W16, 0x1F801450, 0x1, {}, {}, {{0x1450, 1}}, {}, {},
				[]
				{
					// Relies on Reset having cleared the word, since the previous row raised this
					// bit.
					u32 stat;
					std::memcpy(&stat, &eeHw[0xF000], 4);
					EXPECT_EQ(stat & 2, 0u);
				}},
			{"DEV9 at 0x46E, then the image", Op::W16, 0x1F80146E, 0xBEEF, {}, {}, {{0x146C, 0xBEEF0000}}},
			{"32-bit read at DEV9's word is the image's", Op::R32, 0x1F80146C, 0, {{0x146C, 0x12345678}}, 0x12345678},
			{"USB byte reads are the controller's, not the image's", Op::R8, 0x1F801600, 0, {{0x1600, 0xFF}}, 0},
			{"USB word writes do not reach the image", Op::W32, 0x1F801654, 0x1234, {}, {}, {{0x1654, 0}}},
			{"CD-ROM index write reaches the controller, not the image", Op::W8, 0x1F801800, 0x02, {}, {}, {{0x1800, 0}}, {}, {},
				[] { EXPECT_EQ(cdrRead0() & 3, 2); }},
			{"CD-ROM 16-bit access is the image's", Op::W16, 0x1F801800, 0x1234, {}, {}, {{0x1800, 0x1234}}, {}},
			{"GP1 read is the bridge's status", Op::R16, 0x1F801814, 0, {}, 0x1234, {}, {}, [] { PGIFw(0x1000F300, 0x1234); }},
			{"GP0 write stores, then the bridge", Op::W32, 0x1F801810, 0xE1000000, {}, {}, {{0x1810, 0xE1000000}}, {}, {},
				[] { EXPECT_EQ(IopPgif::DataCount(), 1); }},
			{"MDEC 0 read is the command word", Op::R32, 0x1F801820, 0, {}, 0x12345678, {}, {}, [] { mdecWrite0(0x12345678); }},
			{"MDEC 0 write sets the command word", Op::W32, 0x1F801820, 0x40000001, {}, {}, {}, {}, {},
				[] { EXPECT_EQ(mdecRead0(), 0x40000001u); }},
			{"MDEC 1 write stores", Op::W16, 0x1F801824, 0x8000, {}, {}, {{0x1824, 0x8000}}},
			{"32-bit SPU2 read is the image's", Op::R32, 0x1F801C00, 0, {{0x1C00, 0xCAFEBABE}}, 0xCAFEBABE},
			{"32-bit SPU2 write is dropped", Op::W32, 0x1F801C00, 0x1234, {}, {}, {{0x1C00, 0}}},
			{"a 16-bit store elsewhere zero-extends into its word", Op::W16, 0x1F801080, 0x1234, {{0x1080, 0xFFFFFFFF}}, {},
				{{0x1080, 0x00001234}}},
			{"a 16-bit load elsewhere is the word's low half", Op::R16, 0x1F801084, 0, {{0x1084, 0xAAAA5555}}, 0x5555},
			{"a byte elsewhere is one byte", Op::W8, 0x1F801085, 0x77, {{0x1084, 0xAAAA5555}}, {}, {{0x1084, 0xAAAA7755}}},
		};
		for (const Row& row : rows)
			Run(row);

		// The CD-ROM's bytes are the controller's registers, whatever the image holds.
		Reset();
		// All ones in the image would read back as index 3, so the index 1 expected below can come
		// just from the controller.
		SetHw32(0x1800, 0xFFFFFFFF);
		iopMemWrite8(0x1F801800, 1);
		EXPECT_EQ(iopMemRead8(0x1F801800), cdrRead0());
		EXPECT_EQ(iopMemRead8(0x1F801800) & 3, 1);
	}

	// On page 3 a 32-bit store replaces the low half alone: 0xAAAABBBB written with 0x12345678
	// becomes 0xAAAA5678. On page 8 the port words alternate from 0x240 on: send1[i] at 0x240 + 8i
	// and send2[i] 4 bytes further, so 0x248 is send1[1]. Writing interrupt status clears the bits
	// written as 1: 0xF with 0x5 leaves 0xA.
	TEST_F(IopHwPages, PagesThreeAndEight)
	{
		const Row rows[] = {
			{"page 3: 0x100 reads 0 by byte", Op::R8, 0x1F803100, 0, {{0x3100, 0xFF}}, 0},
			{"page 3: 0x204 reads 0x7C by byte", Op::R8, 0x1F803204, 0, {}, 0x7C},
			{"page 3: a 32-bit store keeps the old upper half", Op::W32, 0x1F803100, 0x12345678, {{0x3100, 0xAAAABBBB}}, {},
				{{0x3100, 0xAAAA5678}}},
			{"page 3: a 32-bit read is the whole word", Op::R32, 0x1F803100, 0, {{0x3100, 0xAAAA5678}}, 0xAAAA5678},
			{"page 3: a 16-bit store is one halfword", Op::W16, 0x1F803202, 0x1234, {{0x3200, 0xFFFFFFFF}, {0x3204, 1}}, {},
				{{0x3200, 0x1234FFFF}, {0x3204, 1}}},
			{
				"page 8: a command word write",
				Op::W32,
				0x1F808204,
				0x11,
				{},
				{},
				{},
				{"Sio2::SetCmd 1 11"},
			},
			{"page 8: a command word read", Op::R32, 0x1F80823C, 0, {}, 0x33, {}, {}, [] { g_Sio2.send3[15] = 0x33; }},
			{"page 8: the second port's word", Op::R32, 0x1F808244, 0, {}, 0x44, {}, {}, [] { g_Sio2.send2[0] = 0x44; }},
			{"page 8: the first port's word", Op::R32, 0x1F808248, 0, {}, 0x55, {}, {}, [] { g_Sio2.send1[1] = 0x55; }},
			{"page 8: a port word write", Op::W32, 0x1F808250, 0x66, {}, {}, {}, {}, {},
				[] { EXPECT_EQ(g_Sio2.send1[2], 0x66u); }},
			{"page 8: the control word", Op::W32, 0x1F808268, 0x3BC, {}, {}, {}, {"Sio2::SetCtrl 3bc 0"}},
			{"page 8: a receive word", Op::R32, 0x1F808270, 0, {}, 0x1D100, {}, {}, [] { g_Sio2.recv2 = 0x1D100; }},
			{"page 8: the further words", Op::W32, 0x1F80827C, 0x9, {}, {}, {}, {}, {}, [] { EXPECT_EQ(g_Sio2.unknown2, 9u); }},
			{"page 8: interrupt status clears the written bits", Op::W32, 0x1F808280, 0x5, {}, {}, {}, {},
				[] { g_Sio2.iStat = 0xF; }, [] { EXPECT_EQ(g_Sio2.iStat, 0xAu); }},
			{"page 8: data in only at its exact address", Op::W8, 0x1F808260, 0x42, {}, {}, {{0x8260, 0}}, {}, {},
				[] { EXPECT_EQ(IopDoubles::Get().sio2Written, std::vector<u8>{0x42}); }},
			{"page 8: the byte after data in is the image's", Op::W8, 0x1F808261, 0x42, {}, {}, {{0x8260, 0x4200}}, {}, {},
				[] { EXPECT_TRUE(IopDoubles::Get().sio2Written.empty()); }},
			{"page 8: data out only at its exact address", Op::R8, 0x1F808264, 0, {{0x8264, 0xEE}}, 0x9A, {}, {},
				[] { g_Sio2FifoOut = {0x9A}; }},
			{"page 8: the byte after data out is the image's", Op::R8, 0x1F808265, 0, {{0x8264, 0xEE00}}, 0xEE},
			{"page 8: data in takes no word", Op::W32, 0x1F808260, 0x42, {}, {}, {{0x8260, 0}}, {}, {},
				[] { EXPECT_TRUE(IopDoubles::Get().sio2Written.empty()); }},
			{"page 8: past the block words are dropped", Op::W32, 0x1F808300, 0x42, {}, {}, {{0x8300, 0}}},
			{"page 8: below the block words are stored", Op::W32, 0x1F808100, 0x42, {}, {}, {{0x8100, 0x42}}},
			{"page 8: FireWire read", Op::R32, 0x1F808400, 0, {}, 0xFFC00001, {}, {}, [] { FWopen(); }, [] { FWclose(); }},
			{"page 8: FireWire's last word", Op::W32, 0x1F808550, 0x7, {}, {}, {{0x8550, 0}}, {}, [] { FWopen(); },
				[]
				{
					// The value is read back through the device, as the image word stays 0, and
					// this has to happen before FWclose.
					EXPECT_EQ(FWread32(0x1F808550), 7u);
					FWclose();
				}},
			{"page 8: past FireWire writes are dropped", Op::W32, 0x1F808554, 0x7, {}, {}, {{0x8554, 0}}, {}},
			{"page 8: 16-bit accesses are the image's", Op::W16, 0x1F808202, 0x1234, {}, {}, {{0x8200, 0x12340000}}, {}},
		};
		for (const Row& row : rows)
			Run(row);
	}

	// The plain handlers apply no register rule and call no device double, whatever the address;
	// even I_STAT is ordinary storage to them.
	TEST_F(IopHwPages, GenericHandlersReachOnlyTheImage)
	{
		// All ones, so that a byte store which kept the rest of the word would show up as
		// 0xFFFFFF12.
		SetHw32(0x1234, 0xFFFFFFFF);
		IopMemory::iopHwWrite8_generic(0x1F801234, 0x12);
		EXPECT_EQ(Hw32(0x1234), 0x12u) << "zero-extended to a word";
		IopMemory::iopHwWrite32_generic(0x1F801070, 0);
		EXPECT_EQ(IopMemory::iopHwRead32_generic(0x1F801070), 0u);
		EXPECT_EQ(IopMemory::iopHwRead16_generic(0x1F801234), 0x12u);
		// The address is rounded down to its word and the value zero-extended, so it lands in the
		// low half of 0xFFFC and not in the upper half that 0xFFFE would name.
		IopMemory::iopHwWrite16_generic(0x1F80FFFE, 0xABCD);
		EXPECT_EQ(Hw32(0xFFFC), 0xABCDu) << "a store at the image's end is taken aligned";
		EXPECT_TRUE(IopDoubles::Calls().empty());
	}

	TEST_F(IopHwPages, ResetClearsTheImageAndResetsTheDevicesInOrder)
	{
		// A nonzero pattern everywhere, so a word the reset misses is noticed.
		std::memset(iopHw, 0x5A, sizeof(iopHw));
		mdecWrite0(0x38000000);
		psxCounters[2].mode = 0xFFFF;
		// A cycle other than 0 shows that the counters' next event is based on the current time
		// and not on zero.
		psxRegs.cycle = 0x4000;
		psxHwReset();
		// ASSERT stops at the first word left over; EXPECT would report each one of a whole
		// uncleared image.
		for (u32 i = 0; i < sizeof(iopHw); i += 4)
			ASSERT_EQ(Hw32(i), 0u) << i;
		EXPECT_EQ(mdecRead0(), 0u) << "the MDEC is reset";
		EXPECT_TRUE(IopDoubles::Calls().empty());
		// Even a reset mode carries the request bit, 0x400.
		EXPECT_EQ(psxCounters[2].mode, 0x400u) << "the counters are reset";
		EXPECT_EQ(psxNextStartCounter, 0x4000u);
		EXPECT_EQ(psxNextDeltaCounter, 1);
	}

	// ---- messages ----

	struct MessageRow
	{
		Op op;
		u32 address;
		u32 value;
		const char* message; // null: none of the page's messages
	};

	// The index of a row is also its marker in the log, so rows may be added or moved freely. Some
	// entries are pairs: a 32-bit write to the mode register is reported while a 16-bit one is
	// not, and byte reads at 0x491 and 0x4A1 differ in the same way.
	const MessageRow kMessages[] = {
		{Op::R16, 0x1F801040, 0, "_HwRead_16or32_Page1(1F801040) Unexpected 16 or 32 bit access to SIO0 data register!"},
		{Op::W32, 0x1F801040, 0x12, "_HwWrite_16or32_Page1(1F801040, 00000012) Unexpected 16 or 32 bit write to SIO0 DATA!"},
		{Op::W16, 0x1F801044, 0x12, "_HwWrite_16or32_Page1(1F801044, 00000012) Write issued to read-only SIO0 STAT!"},
		{Op::R32, 0x1F801048, 0, "_HwRead_16or32_Page1(1F801048) Unexpected 32 bit access to SIO0 MODE register!"},
		{Op::W32, 0x1F801048, 0x10002, "_HwWrite_16or32_Page1(1F801048, 00010002) 32 bit write to 16 bit SIO0 MODE register!"},
		{Op::R16, 0x1F8010A2, 0, "HwRead16 from PS1 GPU? @ 0x1F8010A2 .. What manner of trickery is this?!"},
		{Op::W16, 0x1F8010A2, 1, "HwWrite16 to PS1 GPU? @ 0x1F8010A2 .. What manner of trickery is this?!"},
		{Op::R8, 0x1F801101, 0, "HwRead8 from Counter16 [ignored] @ 0x1f801101 = 0x00"},
		{Op::R8, 0x1F801491, 0, "HwRead8 from Counter32 [ignored] @ 0x1f801491 = 0x00"},
		{Op::R8, 0x1F8014A1, 0, nullptr},
		{Op::R32, 0x1F801C04, 0, "HwRead32 from SPU2? @ 0x1F801C04 .. What manner of trickery is this?!"},
		{Op::R16, 0x1F80112C, 0, "Unknown 16bit counter read 1f80112c"},
		{Op::R32, 0x1F8014AC, 0, "Unknown 32bit counter read 1f8014ac"},
		{Op::W16, 0x1F801048, 0x2, nullptr},
	};

	// All accesses run in one captured log, with a marker line before each. The output is then cut
	// at the markers, so a message counts just for the access that caused it.
	TEST_F(IopHwPages, LoggedAccessesSayWhatTheyWere)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				for (size_t i = 0; i < std::size(kMessages); i++)
				{
					// Comes before the marker, so anything the reset logs falls into the previous
					// row's part and not into this one's.
					Reset();
					Console.WriteLn("@@ %zu", i);
					Access(kMessages[i].op, kMessages[i].address, kMessages[i].value);
				}
				// Closes the last row's part, which has no following row to end it.
				Console.WriteLn("@@ end");
				return 0;
			});
		ASSERT_EQ(out.exitCode, 0) << out.output;
		for (size_t i = 0; i < std::size(kMessages); i++)
		{
			SCOPED_TRACE(i);
			// The newline belongs to the search text: without it, the marker of row 1 would also
			// match that of row 10.
			const std::string begin = "@@ " + std::to_string(i) + "\n";
			const size_t from = out.output.find(begin);
			ASSERT_NE(from, std::string::npos);
			// The search starts behind the row's own marker, or it would find that one again and
			// the part would be empty.
			const size_t to = out.output.find("@@ ", from + begin.size());
			const std::string part = out.output.substr(from + begin.size(), to - from - begin.size());
			if (kMessages[i].message)
			{
				// A substring match, so prefixes or other lines in the same part do no harm.
				EXPECT_NE(part.find(kMessages[i].message), std::string::npos) << part;
			}
			else
			{
				// Silence is judged by these two words, not by an empty part: other output is
				// allowed. A new null row for another kind of register would need its own word
				// here.
				EXPECT_TRUE(part.find("Counter32") == std::string::npos && part.find("SIO0") == std::string::npos) << part;
			}
		}
	}

	// ---- the IOP console port ----

	std::string ConsoleLines(const std::vector<u8>& bytes, bool enabled)
	{
		// Feeds the bytes to the console port one at a time, then logs what the image holds, and
		// returns the whole output for the caller to search.
		const auto out = quorel::testing::RunWithLog(
			[&]
			{
				ResetMachine();
				// Set after ResetMachine, so that nothing in the reset can undo it.
				ConsoleLogging.iopConsole.Enabled = enabled;
				for (const u8 b : bytes)
					iopMemWrite8(0x1F80380C, b);
				const u8 last = iopMemRead8(0x1F80380C);
				Console.WriteLn("@@ image %02x", last);
				return 0;
			});
		// EXPECT and not ASSERT, because a fatal assertion returns without a value and so does not
		// compile in a function returning a string.
		EXPECT_EQ(out.exitCode, 0);
		return out.output;
	}

	TEST_F(IopHwPages, ConsolePortAssemblesLines)
	{
		// The bytes are A, CR, LF, B, LF. Treating CR and LF as separate line ends would put an
		// empty line after A, which the second check rules out.
		const std::string two = ConsoleLines({0x41, 0x0D, 0x0A, 0x42, 0x0A}, true);
		EXPECT_NE(two.find("A\nB\n"), std::string::npos) << two;
		EXPECT_EQ(two.find("A\n\n"), std::string::npos) << "the CR/LF pair ends one line: " << two;
		EXPECT_NE(two.find("@@ image 0a"), std::string::npos) << "the byte lands in the image as well";

		const std::string off = ConsoleLines({0x41, 0x0D, 0x0A, 0x42, 0x0A}, false);
		EXPECT_EQ(off.find("A\n"), std::string::npos) << off;
		EXPECT_NE(off.find("@@ image 0a"), std::string::npos) << "with the source off only the image changes";

		// Long enough that the line is passed on before its LF arrives, which tests the joining of
		// the pieces.
		std::vector<u8> long_line(1100, 'x');
		long_line.push_back(0x0A);
		const std::string one = ConsoleLines(long_line, true);
		// Newlines on both sides pin the line down: a break or a prefix put in between the two
		// pieces would split the run of x and fail the match.
		EXPECT_NE(one.find("\n" + std::string(1100, 'x') + "\n"), std::string::npos)
			<< "handed on in two pieces, written as one line";

		// Shift-JIS text reaches the log as UTF-8: the two bytes of U+3042 (HIRAGANA LETTER A).
		const std::string kana = ConsoleLines({0x82, 0xA0, 0x0A}, true);
		// U+3042 takes three bytes in UTF-8: its bits split into 3, 01 and 02, giving E3, 81 and
		// 82. Two input bytes must therefore be converted as a pair and not one by one.
		EXPECT_NE(kana.find("\xE3\x81\x82\n"), std::string::npos) << kana;
	}
} // namespace
