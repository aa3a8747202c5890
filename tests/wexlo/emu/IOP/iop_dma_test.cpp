// The IOP's DMA channels and DMA interrupt registers: the DICR and DICR2 write rules, the channel
// functions with their ends (the SIO2 and DEV9 behind recording doubles, the SPU2 the real core), the
// transfers at the end of the exposed RAM in both RAM sizes, and an assembled IOP program that builds
// an ordering table and takes the DMA interrupt.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/IOP/IopDeviceDoubles.h"
#include "tests/wexlo/emu/IOP/IopHarness.h"

#include "IopPrograms.h"
#include "spu2/Defs.h"
#include "spu2/Spu2.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/emu/IOP/IopDma.h"
#include "wexlo/emu/IOP/IopHw.h"
#include "wexlo/emu/SIF/Sif.h"
#include "wexlo/emu/SIO/Sio.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <vector>

namespace
{
	using namespace IopTest;

	// The I_STAT bit both DICR and DICR2 raise. Most tests compare the whole I_STAT word with it,
	// so a stray line fails them too.
	constexpr u32 kDmaLine = 1u << IopIntc::DmaLine;

	// Every test starts in the 2 MiB setup. Table-driven tests call Reset again for each row, so
	// no flag, event or recorded transfer carries over from the row before.
	class IopDmaTest : public testing::Test
	{
	protected:
		void SetUp() override { Reset(false); }
		// The exposed RAM size is global state. A test that ended in the larger mode puts the
		// small one back here, so the next suite does not inherit it.
		void TearDown() override
		{
			if (Ps2MemSize::ExposedIopRam != Ps2MemSize::IopRam)
				Reset(false);
		}

		// The order matters: the machine is reset first, then the extra memory mode is switched
		// on, and memory and the IOP are reset again so that both start with that mode in force.
		// The recording doubles are cleared last, which drops whatever the resets recorded.
		static void Reset(bool extra)
		{
			ResetMachine();
			if (extra)
			{
				memSetExtraMemMode(true);
				SysMemory::Reset();
				psxReset();
			}
			IopDoubles::Clear();
			IopDevicesInternal::Clear();
			// With the interrupt enable in Status clear, a raised line stays visible in I_STAT and
			// is not taken as an exception in the middle of a register test.
			psxRegs.CP0[IopCop0::Status] = 0;
		}

		static u8* Ram() { return iopMem->Main; }
		static u32 Events() { return psxRegs.eventMask; }
		// The delay says something only while the event's bit is set in Events(), so a test of "no
		// event" has to look at the mask and not at this value.
		static s32 Delay(IopEventId id) { return psxRegs.eventDelay[static_cast<u32>(id)]; }
	};

	// ---- the DMA interrupt registers ----

	TEST_F(IopDmaTest, DmaInterruptRegisterWrites)
	{
		struct Row
		{
			const char* name;
			u32 address;
			bool half;
			u32 value;
			u32 reg;
			u32 before;
			u32 after;
			bool line;
			// 0x7C is the whole exception code field of Cause. An expected 0 means the write went
			// on to clear that field, and 0x7C means it left Cause alone.
			u32 cause_after; // with 0x7C before
		};
		// Bits 16 to 22 are enables, 23 the master enable, 24 to 30 flags and 31 the master flag.
		// In the first row bit 28 is set and written as 1, so it clears, leaving 0x00900000. In
		// the second it is written as 0, stays, and with bits 20 and 23 gives 0x90900000. In the
		// high-half row the byte 0x04 clears bit 26 and 0x10 becomes the enables: 0x14001234 turns
		// into 0x10101234.
		const Row rows[] = {
			{"a written flag bit clears its flag", 0x1F8010F4, false, 0x10900000, IopIntc::DICR, 0x10900000, 0x00900000, false,
				0x7C},
			{"an enabled flag left set with the master enable sets the master flag and raises", 0x1F8010F4, false, 0x00900000,
				IopIntc::DICR, 0x10000000, 0x90900000, true, 0},
			{"without the master enable the master flag is cleared", 0x1F8010F4, false, 0x00100000, IopIntc::DICR, 0x90100000,
				0x10100000, true, 0},
			{"a forced write", 0x1F8010F4, false, 0x00908000, IopIntc::DICR, 0, 0x80908000, true, 0},
			{"16 bits: the enables go, the flags stay, the master flag follows bit 15", 0x1F8010F4, true, 0x0001, IopIntc::DICR,
				0x9FFF0000, 0x1F000001, false, 0x7C},
			{"16 bits forced", 0x1F8010F4, true, 0x8000, IopIntc::DICR, 0, 0x80008000, true, 0},
			{"the high half: enables from the low byte, flags cleared by the high byte", 0x1F8010F6, true, 0x0410, IopIntc::DICR,
				0x14001234, 0x10101234, false, 0x7C},
			{"the high half by a 32-bit write", 0x1F8010F6, false, 0xFFFFFF80, IopIntc::DICR, 0xFF00FFFF, 0x0080FFFF, false,
				0x7C},
			{"DICR2 forced", 0x1F801574, false, 0x00008000, IopIntc::DICR2, 0, 0x80008000, true, 0},
			{"DICR2: a SIF flag alone is re-evaluated to the line, Cause kept", 0x1F801574, false, 0x00800000, IopIntc::DICR2,
				0x04000000, 0x84800000, true, 0x7C},
			{"DICR2's high half", 0x1F801576, true, 0x0101, IopIntc::DICR2, 0x01000000, 0x00010000, false, 0x7C},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			Reset(false);
			SetHw32(row.reg, row.before);
			// The word after the register is filled with ones, so that a write reaching past the
			// register shows up in the last check of the loop.
			SetHw32(row.reg + 4, 0xFFFFFFFF);
			psxRegs.CP0[IopCop0::Cause] = 0x7C;
			if (row.half)
				iopMemWrite16(row.address, static_cast<u16>(row.value));
			else
				iopMemWrite32(row.address, row.value);
			EXPECT_EQ(Hw32(row.reg), row.after);
			EXPECT_EQ(Hw32(IopIntc::I_STAT), row.line ? kDmaLine : 0u);
			EXPECT_EQ(psxRegs.CP0[IopCop0::Cause], row.cause_after);
			// A write to the upper half, 16 or 32 bits wide, also leaves zero in the low halfword
			// of the next word: 0xFFFFFFFF becomes 0xFFFF0000. A write to the register's own
			// address leaves that word whole.
			const bool high = (row.address & 2) != 0;
			EXPECT_EQ(Hw32(row.reg + 4), high ? 0xFFFF0000u : 0xFFFFFFFFu) << "the halfword after the register";
		}
	}

	TEST_F(IopDmaTest, ForcedAndHighWritesAreLogged)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				Reset(false);
				iopMemWrite32(0x1F8010F4, 0x00908000);
				iopMemWrite16(0x1F8010F6, 0);
				iopMemWrite32(0x1F801574, 0x8000);
				iopMemWrite32(0x1F801576, 0);
				return 0;
			});
		// One message for each of the four writes above, in their order: bit 15 set in DICR,
		// DICR's upper half, bit 15 set in DICR2, DICR2's upper half.
		for (const char* text : {"Force ICR IRQ!", "High ICR Write!!", "Force ICR2 IRQ!", "ICR2 high write!"})
			EXPECT_NE(out.output.find(text), std::string::npos) << text << "\n" << out.output;
	}

	TEST_F(IopDmaTest, DeviceLinesAndTheirEvents)
	{
		struct Row
		{
			const char* name;
			std::function<void()> raise;
			u32 stat;
		};
		const Row rows[] = {
			{"SPU2", spu2Irq, 1u << 9},
			{"FireWire", fwIrq, 1u << 24},
			{"USB event", usbInterrupt, 1u << 22},
			{"DEV9 event with nothing pending in the adapter", dev9Interrupt, 0},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			Reset(false);
			// The functions are called directly, without waiting for an event. The comparison
			// covers all of I_STAT, so a source that raised a second line would fail.
			row.raise();
			EXPECT_EQ(Hw32(IopIntc::I_STAT), row.stat);
		}
		Reset(false);
		// Unlike dev9Interrupt in the table, this only schedules: the event bit is set and the
		// delay is the argument as given.
		dev9Irq(40);
		EXPECT_TRUE(Events() & IopEventBit(IopEventId::Dev9));
		EXPECT_EQ(Delay(IopEventId::Dev9), 40);
	}

	// ---- the ordering-table clear ----

	TEST_F(IopDmaTest, OrderingTableClear)
	{
		struct Row
		{
			const char* name;
			u32 madr, bcr, chcr;
			std::vector<std::pair<u32, u32>> words; // RAM offset, word
		};
		// Each word holds the address of the word 4 bytes below it, cut to 24 bits, and the last
		// holds 0xFFFFFF. The cut is wider than the RAM: from 0x4 with three entries, the word at
		// 0 points to 0xFFFFFC, while the next write lands at 0x1FFFFC, the top of the 2 MiB.
		const Row rows[] = {
			{"four entries", 0x1000, 4, 0x11000002, {{0x1000, 0xFFC}, {0xFFC, 0xFF8}, {0xFF8, 0xFF4}, {0xFF4, 0xFFFFFF}}},
			{"one entry is the marker", 0x1000, 1, 0x11000002, {{0x1000, 0xFFFFFF}, {0xFFC, 0}}},
			{"none: the marker above", 0x1000, 0, 0x11000002, {{0x1004, 0xFFFFFF}, {0x1000, 0}}},
			{"below 0 the addresses wrap in RAM", 0x4, 3, 0x11000002, {{0x4, 0x0}, {0x0, 0xFFFFFC}, {0x1FFFFC, 0xFFFFFF}}},
			{"another control word writes nothing", 0x1000, 4, 0x01000002, {{0x1000, 0}, {0xFF4, 0}}},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			Reset(false);
			// Channel 6 has its enable at bit 16 + 6 and its flag at bit 24 + 6. The master enable
			// is left clear, so bit 31 stays out of the expected DICR although the line is raised.
			SetHw32(IopIntc::DICR, 1u << 22);
			SetHw32(IopDma::Chcr(6), row.chcr);
			psxDma6(row.madr, row.bcr, row.chcr);
			for (const auto& [at, word] : row.words)
				EXPECT_EQ(PeekRam32(at), word) << std::hex << at;
			// These checks hold for every row, including the one whose control word writes
			// nothing: the channel still drops its busy bit and reports its end.
			EXPECT_EQ(Hw32(IopDma::Chcr(6)) & IopDma::Busy, 0u);
			EXPECT_EQ(Hw32(IopIntc::DICR), (1u << 22) | (1u << 30)) << "the end reported";
			EXPECT_EQ(Hw32(IopIntc::I_STAT), kDmaLine);
		}
	}

	TEST_F(IopDmaTest, AnOrderingTableLongerThanRamEndsAsTheFullWalkWould)
	{
		// A walk past one RAM's worth of words writes the same words again; only the last writes stay.
		const u32 words = Ps2MemSize::ExposedIopRam / 4;
		// Five words more than the RAM holds, so the walk passes its own start. The stored
		// addresses are 24 bits wide and differ from lap to lap, so it matters which lap wrote a
		// word last.
		const u32 a = 0x1000, n = words + 5;
		std::vector<u8> expected(Ps2MemSize::ExposedIopRam, 0);
		// The mask wraps the address in the RAM and keeps it on a word boundary; for 2 MiB it is
		// 0x1FFFFC.
		const auto put = [&](u32 address, u32 v) { std::memcpy(&expected[address & (Ps2MemSize::ExposedIopRam - 4)], &v, 4); };
		for (u32 i = 0; i < n; i++)
			put(a - 4 * i, (a - 4 * (i + 1)) & 0xFFFFFF);
		put(a - 4 * (n - 1), 0xFFFFFF);
		psxDma6(a, n, 0x11000002);
		EXPECT_EQ(std::memcmp(Ram(), expected.data(), expected.size()), 0);

		// The whole 32-bit count ends at once, its list as a short one would leave it.
		Reset(false);
		// In 32-bit arithmetic the last entry lies at 0x1000 - 4 * 0xFFFFFFFE, which is 0x1008.
		// The marker is therefore expected there, and the word written just before it, at 0x100C,
		// points to it.
		psxDma6(a, 0xFFFFFFFF, 0x11000002);
		EXPECT_EQ(PeekRam32(0x1008), 0xFFFFFFu);
		EXPECT_EQ(PeekRam32(0x100C), 0x1008u);
	}

	// ---- the SIO2 channels ----

	TEST_F(IopDmaTest, Sio2InputFeedsBytesAndEndsThroughItsEvent)
	{
		struct Row
		{
			u32 bcr;
			u32 chcr;
			u32 bytes;
			s32 delay; // -1: no event
		};
		// Bytes are blocks (high half) times words (low half) times 4, and the delay is bytes /
		// 16: 0x00030004 gives 3 * 4 * 4 = 48 bytes and a delay of 3. Zero blocks send nothing but
		// still schedule the end; a wrong control word schedules none.
		const Row rows[] = {
			{0x00010002, 0x01000201, 8, 0},
			{0x00010010, 0x01000201, 64, 4},
			{0x00030004, 0x01000201, 48, 3},
			{0x00000004, 0x01000201, 0, 0},
			{0x00010010, 0x01000200, 0, -1},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << std::hex << row.bcr << " " << row.chcr);
			Reset(false);
			for (u32 i = 0; i < 256; i++)
				Ram()[0x2000 + i] = static_cast<u8>(i + 1);
			psxDma11(0x2000, row.bcr, row.chcr);
			EXPECT_EQ(g_Sio2.dmaBlockBytes, (row.bcr & 0xFFFF) * 4u) << "whatever the control word";
			const auto& sent = IopDoubles::Get().sio2Written;
			ASSERT_EQ(sent.size(), row.bytes);
			for (u32 i = 0; i < row.bytes; i++)
				EXPECT_EQ(sent[i], static_cast<u8>(i + 1));
			if (row.delay < 0)
			{
				EXPECT_FALSE(Events() & IopEventBit(IopEventId::Dma11));
				continue;
			}
			EXPECT_EQ(Hw32(IopDma::Madr(11)), 0x2000 + row.bytes);
			EXPECT_TRUE(Events() & IopEventBit(IopEventId::Dma11));
			EXPECT_EQ(Delay(IopEventId::Dma11), row.delay);
		}
	}

	TEST_F(IopDmaTest, Sio2OutputWritesWhatTheUnitAnswers)
	{
		// Eight bytes more than the transfer takes (2 blocks of 4 words are 32), so a channel that
		// drained the whole FIFO would write past 0x3020 and be caught.
		for (u32 i = 0; i < 40; i++)
			g_Sio2FifoOut.push_back(static_cast<u8>(0xA0 + i));
		psxDma12(0x3000, 0x00020004, 0x41000200);
		for (u32 i = 0; i < 32; i++)
			EXPECT_EQ(Ram()[0x3000 + i], static_cast<u8>(0xA0 + i));
		EXPECT_EQ(Ram()[0x3020], 0) << "32 bytes, no more";
		EXPECT_EQ(Hw32(IopDma::Madr(12)), 0x3020u);
		// The output side's delay is a quarter of the byte count, 32 / 4, where the input side's
		// is a sixteenth.
		EXPECT_EQ(Delay(IopEventId::Dma12), 8);

		Reset(false);
		psxDma12(0x3000, 0x00020004, 0x01000200);
		EXPECT_FALSE(Events() & IopEventBit(IopEventId::Dma12)) << "any other control word does nothing";
	}

	TEST_F(IopDmaTest, ChannelEndsClearBusyAndReportOnce)
	{
		struct Row
		{
			const char* name;
			int channel;
			void (*end)();
			u32 reg;
			u32 enable;
			u32 flag;
		};
		// DICR2 counts its channels from 7: channel 8 is index 1, with enable bit 17 and flag bit
		// 25, and channel 12 is index 5, with bits 21 and 29.
		const Row rows[] = {
			{"DEV9", 8, psxDMA8Interrupt, IopIntc::DICR2, 1u << 17, 1u << 25},
			{"SIO2 in", 11, psxDMA11Interrupt, IopIntc::DICR2, 1u << 20, 1u << 28},
			{"SIO2 out", 12, psxDMA12Interrupt, IopIntc::DICR2, 1u << 21, 1u << 29},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			Reset(false);
			SetHw32(row.reg, row.enable);
			SetHw32(IopDma::Chcr(row.channel), 0x01000201);
			row.end();
			EXPECT_EQ(Hw32(IopDma::Chcr(row.channel)), 0x00000201u);
			EXPECT_EQ(Hw32(row.reg), row.enable | row.flag);
			EXPECT_EQ(Hw32(IopIntc::I_STAT), kDmaLine);
			// Line and flag are wiped but the busy bit stays clear from the first end. That clear
			// bit is what must keep the second end silent.
			SetHw32(IopIntc::I_STAT, 0);
			SetHw32(row.reg, row.enable);
			row.end();
			EXPECT_EQ(Hw32(row.reg), row.enable) << "a second end reports nothing";
			EXPECT_EQ(Hw32(IopIntc::I_STAT), 0u);
		}
	}

	TEST_F(IopDmaTest, SifChannelsMarkTheirIopSide)
	{
		// With nothing in SIF1's FIFO and channel 2 left to the SIF2 loop, no side can move: the marks stay.
		sifReset();
		sif2 = {};
		// Set to 1 beforehand so that the 0 expected below proves the channel start wrote it.
		sif1.iopEnd = sif2.iopEnd = 1;
		psxDma10(0, 0, 0);
		psxDma2(0, 0, 0);
		for (const sifChannelState* s : {&sif1, &sif2})
		{
			EXPECT_EQ(s->iopBusy, 1);
			EXPECT_EQ(s->iopEnd, 0);
		}
		EXPECT_EQ(sif1.fifoCount, 0);
		// The SIF state is global, so the busy mark on this side is not left for a later test.
		sif2 = {};
	}

	// ---- the DEV9 channel ----

	TEST_F(IopDmaTest, Dev9TransfersStayInsideTheExposedRam)
	{
		for (const bool extra : {false, true})
		{
			SCOPED_TRACE(extra ? "8 MiB" : "2 MiB");
			Reset(extra);
			const u32 ram = Ps2MemSize::ExposedIopRam;
			// The last 16 bytes of RAM get 0xE0 to 0xEF (written four times over with the same
			// values) and the first 64 their own index, so each byte sent tells where it came
			// from.
			for (u32 i = 0; i < 64; i++)
			{
				Ram()[ram - 16 + (i % 16)] = static_cast<u8>(0xE0 + i % 16);
				Ram()[i] = static_cast<u8>(i);
			}
			// 4 words x 8 bytes x 2 blocks = 64 bytes from 16 bytes before the end.
			psxDma8(ram - 16, 0x00020004, 0x01000201);
			ASSERT_EQ(IopDoubles::Get().dev9.size(), 1u);
			const auto& written = IopDoubles::Get().dev9[0];
			EXPECT_TRUE(written.toDevice);
			ASSERT_EQ(written.size, 64);
			for (u32 i = 0; i < 16; i++)
				EXPECT_EQ(written.bytes[i], 0xE0 + i);
			for (u32 i = 16; i < 64; i++)
				EXPECT_EQ(written.bytes[i], i - 16) << "continued at the RAM's start";

			// The double answers a read with bytes counting up from this value. The 16 bytes asked
			// for from 8 below the end split into 0x40 to 0x47 at the top and 0x48 to 0x4F at
			// address 0.
			IopDoubles::Get().dev9Fill = 0x40;
			psxDma8(ram - 8, 0x00010002, 0x01000200);
			for (u32 i = 0; i < 8; i++)
				EXPECT_EQ(Ram()[ram - 8 + i], 0x40 + i);
			for (u32 i = 0; i < 8; i++)
				EXPECT_EQ(Ram()[i], 0x48 + i) << "the device's bytes past the end land at the start";

			// The guest's largest size is cut to the RAM itself.
			psxDma8(0x1234, 0xFFFFFFFF, 0x01000201);
			EXPECT_EQ(IopDoubles::Get().dev9.back().size, static_cast<int>(ram));
			const size_t before = IopDoubles::Get().dev9.size();
			psxDma8(0, 0x00010002, 0x00000200);
			EXPECT_EQ(IopDoubles::Get().dev9.size(), before) << "a control word without the start does nothing";
		}
	}

	// ---- the SPU2 channels, with the real core ----

	void ResetSpu2()
	{
		std::memset(_spu2mem, 0, sizeof(_spu2mem));
		// Cleared as raw bytes before Init, since clearing afterwards would wipe what Init sets.
		std::memset(static_cast<void*>(Cores), 0, sizeof(Cores));
		Cores[0].Init(0);
		Cores[1].Init(1);
		// The SPU2's clock is brought level with the IOP's, so the first SPU2async counts only
		// cycles that RunSpu2 adds.
		lClocks = psxRegs.cycle;
		psxNextStartCounter = psxRegs.cycle;
		psxNextDeltaCounter = 0x7FFFFFFF;
	}

	// Runs the SPU2 until a transfer's countdown has ended.
	void RunSpu2(u64 cycles)
	{
		// Time moves in whole steps of 768 cycles, rounded up: 64 * 24 + 768 = 2304 makes three
		// steps. The cycle count is advanced before the call, as the core works from the
		// difference.
		for (u64 done = 0; done < cycles; done += 768)
		{
			psxRegs.cycle += 768;
			SPU2async();
		}
	}

	TEST_F(IopDmaTest, ASpu2WriteEndsThroughTheCoreOnce)
	{
		for (const bool extra : {false, true})
		{
			SCOPED_TRACE(extra ? "8 MiB" : "2 MiB");
			Reset(extra);
			ResetSpu2();
			// From the last 16 bytes of the exposed RAM: 128 bytes, so 112 come from its start.
			const u32 ram = Ps2MemSize::ExposedIopRam;
			const u32 madr = ram - 16;
			for (u32 i = 0; i < 16; i++)
				Ram()[madr + i] = static_cast<u8>(0x80 + i);
			for (u32 i = 0; i < 112; i++)
				Ram()[i] = static_cast<u8>(0x90 + i);
			Cores[0].TSA = 0x3000;
			// Channel 4's enable is bit 4 * 4 + 3 = 19 of DPCR. It must be set before the control
			// word is written, because that write is what starts the transfer.
			SetHw32(IopDma::Dpcr, 1u << 19);
			SetHw32(IopIntc::DICR, 1u << 20);
			iopMemWrite32(0x1F8010C0, madr);
			iopMemWrite32(0x1F8010C4, 0x00010020); // one block of 32 words: 64 halfwords
			iopMemWrite32(0x1F8010C8, 0x01000201);
			// The core may already have moved some halfwords when the write returns. Those left
			// plus the advance of TSA must still make 64.
			EXPECT_EQ(Cores[0].DmaWordsLeft + (Cores[0].TSA - 0x3000), 64u) << "the core took the transfer";
			EXPECT_EQ(Hw32(IopIntc::DICR), 1u << 20) << "not ended yet";

			RunSpu2(64 * 24 + 768);
			EXPECT_EQ(Hw32(IopIntc::DICR), (1u << 20) | (1u << 28));
			EXPECT_EQ(Hw32(IopDma::Chcr(4)) & IopDma::Busy, 0u);
			EXPECT_EQ(Hw32(IopIntc::I_STAT), kDmaLine);
			const u8* sound = reinterpret_cast<const u8*>(&_spu2mem[0x3000]);
			for (u32 i = 0; i < 16; i++)
				EXPECT_EQ(sound[i], 0x80 + i);
			for (u32 i = 0; i < 112; i++)
				EXPECT_EQ(sound[16 + i], 0x90 + i) << "wrapped to the RAM's start";

			SetHw32(IopIntc::I_STAT, 0);
			SetHw32(IopIntc::DICR, 1u << 20);
			// Busy is already clear here, so the end must find nothing to report even though the
			// flag and the line were wiped.
			spu2DMA4Irq();
			EXPECT_EQ(Hw32(IopIntc::DICR), 1u << 20) << "a second end reports nothing";
			EXPECT_EQ(Hw32(IopIntc::I_STAT), 0u);
		}
	}

	TEST_F(IopDmaTest, Spu2ChannelsStartOnlyWithTheirEnableAndAFullControlWord)
	{
		ResetSpu2();
		SetHw32(IopDma::Bcr(4), 0x00010020);
		iopMemWrite32(0x1F8010C8, 0x01000201);
		EXPECT_EQ(Cores[0].DmaWordsLeft, 0u) << "DPCR bit 19 clear: only stored";
		EXPECT_EQ(Hw32(IopDma::Chcr(4)), 0x01000201u);

		SetHw32(IopDma::Dpcr, 1u << 19);
		// The channel is enabled now and its register still holds the start bit from the write
		// above; a store to the low half must not set it going.
		iopMemWrite16(0x1F8010C8, 0x0201);
		EXPECT_EQ(Cores[0].DmaWordsLeft, 0u) << "a 16-bit store cannot set the start bit";

		// Core 1 through channel 7 (DPCR2 bit 3), its end on DICR2 index 0.
		ResetSpu2();
		SetHw32(IopDma::Dpcr2, 1u << 3);
		SetHw32(IopIntc::DICR2, 1u << 16);
		// One block of 8 words is 16 halfwords, hence the 16 * 24 cycles run below.
		SetHw32(IopDma::Bcr(7), 0x00010008);
		iopMemWrite32(0x1F801508, 0x01000201);
		RunSpu2(16 * 24 + 768);
		EXPECT_EQ(Hw32(IopIntc::DICR2), (1u << 16) | (1u << 24));
		EXPECT_EQ(Hw32(IopDma::Chcr(7)) & IopDma::Busy, 0u);
	}

	TEST_F(IopDmaTest, AnUnknownSpu2ControlWordIsLoggedAndLeftBusy)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				Reset(false);
				ResetSpu2();
				SetHw32(IopDma::Dpcr, 1u << 19);
				SetHw32(IopDma::Bcr(4), 0x00010020);
				iopMemWrite32(0x1F8010C0, 0x1000);
				// The start bit alone, without the 0x200 and 0x201 parts the other transfers use.
				// The core takes no words, so no end ever comes and the busy bit stays through the
				// 10000 cycles.
				iopMemWrite32(0x1F8010C8, 0x01000000);
				RunSpu2(10000);
				return (Hw32(IopDma::Chcr(4)) & IopDma::Busy) && Cores[0].DmaWordsLeft == 0 ? 0 : 1;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_NE(out.output.find("*** DMA 4 - SPU unknown *** 1000000 addr = 1000 size = 10020"), std::string::npos)
			<< out.output;
	}

	// ---- an IOP program ----

	TEST_F(IopDmaTest, AnIopProgramBuildsAnOrderingTableAndTakesTheDmaInterrupt)
	{
		namespace P = IopPrograms::dma;
		// Two instructions cut from the program itself, its closing loop. Placed at the exception
		// vector, they hold the pc still once an interrupt is taken.
		const std::span<const u8> spin = std::span<const u8>(P::kCode).subspan(P::ot_spin - P::ot_start, 8);
		// Bit 0 is the interrupt enable and bit 10 the mask for the hardware line. The second pass
		// keeps the mask and drops the enable, so the request is pending but not taken.
		for (const u32 status : {0x401u, 0x400u})
		{
			SCOPED_TRACE(status == 0x401 ? "interrupts enabled" : "interrupts disabled in Status");
			Reset(false);
			LoadRam(P::kCode, 0x10000);
			LoadRam(spin, 0x80); // the exception vector
			psxRegs.pc = P::ot_start;
			// I_MASK and I_CTRL both have to let the line through before the processor sees it;
			// I_STAT alone is not enough.
			SetHw32(IopIntc::I_MASK, kDmaLine);
			SetHw32(IopIntc::I_CTRL, 1);
			psxRegs.CP0[IopCop0::Status] = status;
			RunIop(200);

			EXPECT_EQ(PeekRam32(0x1000), 0xFFCu);
			EXPECT_EQ(PeekRam32(0xFFC), 0xFF8u);
			EXPECT_EQ(PeekRam32(0xFF8), 0xFF4u);
			EXPECT_EQ(PeekRam32(0xFF4), 0xFFFFFFu);
			EXPECT_EQ(Hw32(IopIntc::DICR), (1u << 22) | (1u << 30));
			EXPECT_EQ(Hw32(IopIntc::I_STAT) & kDmaLine, kDmaLine);
			EXPECT_EQ(Hw32(IopDma::Chcr(6)), 0x10000002u);
			if (status == 0x401)
			{
				// Taken by the event test after the first taken branch, the spin's.
				EXPECT_EQ(psxRegs.pc, 0x80000080u);
				EXPECT_EQ(psxRegs.CP0[IopCop0::EPC], P::ot_spin);
				EXPECT_EQ(psxRegs.CP0[IopCop0::Cause] & 0x7C, 0u) << "an interrupt";
			}
			else
			{
				EXPECT_EQ(psxRegs.pc, P::ot_spin);
				// Still the reset value: no exception was entered.
				EXPECT_EQ(psxRegs.CP0[IopCop0::EPC], 0u);
			}
		}
	}
} // namespace
