// The DMA controller: the start rules of a channel and its queue, the controller's registers, the
// interrupt lines, both address translators at every region boundary, bus errors, the source-chain
// tag walk and the MFIFO ring.
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "wexlo/emu/EE/Counters.h"

#include "wexlo/emu/EE/VU.h"

#include <gmock/gmock.h>

using namespace HwTest;
using testing::ElementsAre;

namespace
{
	// A channel's registers share one block: CHCR at the base, MADR at +0x10, QWC at +0x20 and
	// TADR at +0x30. The raw addresses further down follow the same layout, so 0x1000D430 is the
	// TADR of the channel whose CHCR is at 0x1000D400.
	constexpr u32 kGifChcr = 0x1000A000;
	constexpr u32 kVif0Chcr = 0x10008000, kVif0Qwc = 0x10008020;
	constexpr u32 kGifQwc = 0x1000A020;
	constexpr u32 kVif1Chcr = 0x10009000;

	// Machine state is global, so it is reset before each test. Tests that loop over rows reset it
	// again, or rewrite the fields they use, because a running channel or a pending event left by
	// one row would change the next.
	class DmacTest : public testing::Test
	{
	protected:
		void SetUp() override { ResetMachine(); }
		// Extra memory mode is global too. Left on, it would make addresses from 0x02000000 up
		// translate to RAM in whatever test runs next.
		void TearDown() override { memSetExtraMemMode(false); }
	};

	// ---- start rules ------------------------------------------------------------------------

	TEST_F(DmacTest, AStartWaitsInTheQueueUntilTheControllerMayRunIt)
	{
		// Each row holds the controller back in one way only, so the release write is the single
		// thing that can start the channel.
		struct Row
		{
			const char* what;
			u32 ctrl;
			u32 enabler;
			u32 release_addr; // the write that lets the controller run
			u32 release_value;
		};
		const Row rows[] = {
			{"DMAE clear", 0, 0, DMAC_CTRL, 1},
			{"ENABLER bit 16", 1, 0x10000, DMAC_ENABLEW, 0},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			ResetMachine();
			SetReg(DMAC_CTRL, row.ctrl);
			SetReg(DMAC_ENABLER, row.enabler);
			// Both sides of ENABLER begin equal. In the second row the write of 0 to ENABLEW must
			// therefore reach ENABLER as well, or the mirror check at the end of the loop fails.
			SetReg(DMAC_ENABLEW, row.enabler);
			// Bit 2 is MOD 1, a chain start, so the zero QWC is left alone. Mask 3 in the checks
			// covers the events of both VIF channels.
			Write32(kVif0Chcr, CHCR_STR | (1u << 2));
			EXPECT_EQ(cpuRegs.pendingEvents & 3u, 0u) << "VIF0's start schedules its event";
			// The queue is a bit mask by channel index; VIF0 is bit 0.
			EXPECT_EQ(DmacInternal::Queued(), 1u << 0);
			Write32(row.release_addr, row.release_value);
			EXPECT_EQ(cpuRegs.pendingEvents & 3u, 1u << DMAC_VIF0);
			EXPECT_EQ(DmacInternal::Queued(), 0u);
			EXPECT_EQ(Reg(DMAC_ENABLER), Reg(DMAC_ENABLEW)) << "the write side is mirrored";
		}

		// Stopped before the controller runs: it leaves the queue and never starts.
		ResetMachine();
		// DMAE is clear after the reset, so this start is queued. The write of 0 has to take it
		// out again, otherwise setting DMAE would start a channel the program has already stopped.
		Write32(kVif0Chcr, CHCR_STR | (1u << 2));
		Write32(kVif0Chcr, 0);
		EXPECT_EQ(DmacInternal::Queued(), 0u);
		Write32(DMAC_CTRL, 1);
		EXPECT_EQ(cpuRegs.pendingEvents & 3u, 0u);

		// A running controller starts at once.
		Write32(kVif0Chcr, CHCR_STR);
		EXPECT_EQ(cpuRegs.pendingEvents & 3u, 1u << DMAC_VIF0);
	}

	TEST_F(DmacTest, QueuedChannelsStartInIndexOrder)
	{
		// The VIF channels say so as they start a normal transfer over a stopped one; SPR 1 runs a
		// normal transfer of one quadword, its QWC shows that it started.
		const auto queue = []
		{
			// The starting message is logged only when a normal transfer begins over a stopped
			// one, so both VIF units are made to look stopped.
			vif0.resumeWordValid = vif1.resumeWordValid = 1;
			Write32(0x1000D420, 1);
			// The channels are written from the highest index to the lowest. If the queue kept
			// arrival order, VIF 1 would appear in the log before VIF 0.
			Write32(0x1000D400, CHCR_STR); // SPR 1
			Write32(0x10009020, 1);
			Write32(0x10009000, CHCR_STR | 1u); // VIF 1, normal from memory
			Write32(0x10008020, 1);
			Write32(0x10008000, CHCR_STR); // VIF 0, normal
			Write32(DMAC_CTRL, 1);
			return 0;
		};
		const auto out = quorel::testing::RunWithLog(queue);
		const size_t vif0_at = out.output.find("VIF0 starting a Normal transfer");
		const size_t vif1_at = out.output.find("VIF1 starting a Normal transfer");
		ASSERT_NE(vif0_at, std::string::npos) << out.output;
		ASSERT_NE(vif1_at, std::string::npos) << out.output;
		EXPECT_LT(vif0_at, vif1_at) << "VIF 0 starts before VIF 1";
		// The run above serves the log alone. The sequence is repeated directly so that the
		// registers and events can be checked here.
		queue();
		EXPECT_EQ(cpuRegs.pendingEvents & 3u, 3u) << "both VIF channels started";
		EXPECT_EQ(dmacCh(DMAC_CH_TO_SPR).qwc, 0u) << "and SPR 1 did start";
		EXPECT_EQ(DmacInternal::Queued(), 0u);
		// DMAE set again while set starts nothing.
		cpuRegs.pendingEvents = 0;
		Write32(DMAC_CTRL, 1);
		EXPECT_EQ(cpuRegs.pendingEvents & 3u, 0u);
	}

	TEST_F(DmacTest, ANormalStartWithQwcZeroMoves0x10000Quadwords)
	{
		SetReg(DMAC_CTRL, 1);
		struct Row
		{
			u32 mod;
			u32 qwc;
			u32 expected;
		};
		// Only MOD 0 turns a zero count into 0x10000. Chain (1) and interleave (2) keep the 0, and
		// a count of 5 is taken as it is.
		for (const Row& row : {Row{0, 0, 0x10000}, Row{0, 5, 5}, Row{1, 0, 0}, Row{2, 0, 0}})
		{
			SCOPED_TRACE(row.mod);
			// STR is still set from the row before, and a write that keeps STR on a running
			// channel is ignored. Clearing the field directly lets the next write count as a
			// start.
			dmacCh(DMAC_CH_VIF0).chcr = 0;
			Write32(kVif0Qwc, row.qwc);
			Write32(kVif0Chcr, CHCR_STR | (row.mod << 2));
			// 0x10000 needs 17 bits, more than a QWC register write can store, so the start itself
			// must put it into the channel.
			EXPECT_EQ(dmacCh(DMAC_CH_VIF0).qwc, row.expected);
		}
		// Without STR nothing is started or changed.
		dmacCh(DMAC_CH_VIF0).chcr = 0;
		Write32(kVif0Qwc, 0);
		cpuRegs.pendingEvents = 0;
		Write32(kVif0Chcr, 0);
		EXPECT_EQ(dmacCh(DMAC_CH_VIF0).qwc, 0u);
		EXPECT_EQ(cpuRegs.pendingEvents & 1u, 0u);
	}

	TEST_F(DmacTest, ARunningChannelCanOnlyBeStopped)
	{
		SetReg(DMAC_CTRL, 1);
		DMACh& vif1 = dmacCh(DMAC_CH_VIF1);
		// The running state is planted directly: STR, MOD 1 and ASP 1. The delay of 100 and the
		// queue bit are markers that show whether a later write restarted, cancelled or dequeued
		// something.
		vif1.chcr = CHCR_STR | (1u << 2) | 0x10;
		CPU_INT(DMAC_VIF1, 100);
		CPU_INT(DMAC_MFIFO_VIF, 100);
		CPU_INT(DMAC_GIF, 100);
		DmacInternal::Queued() = 1u << 1;

		// The value written is 0xFFFF01FF: STR plus nearly every other bit. Nothing of it may
		// reach CHCR while the channel runs.
		Write32(kVif1Chcr, CHCR_STR | 0xFFFF00FF); // keeps STR: ignored entirely
		EXPECT_EQ(vif1.chcr, CHCR_STR | (1u << 2) | 0x10);
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_VIF1], 100) << "not started again";

		// 0xC would be MOD 3, yet the channel keeps MOD 1 and ASP 1. A stop takes nothing from the
		// written value except the cleared STR.
		Write32(kVif1Chcr, 0xC); // STR clear: only STR goes
		EXPECT_EQ(vif1.chcr, (1u << 2) | 0x10u);
		// VIF1 can be waiting on its own event or on the MFIFO drain's, so a stop has to cancel
		// both. One left behind would still fire for a stopped channel.
		EXPECT_EQ(cpuRegs.pendingEvents & ((1u << DMAC_VIF1) | (1u << DMAC_MFIFO_VIF)), 0u);
		EXPECT_NE(cpuRegs.pendingEvents & (1u << DMAC_GIF), 0u) << "another channel's event stays";
		EXPECT_EQ(DmacInternal::Queued(), 0u);
	}

	TEST_F(DmacTest, Mod3IsChainWithOneWarningPerRun)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				Write32(kGifChcr, 3u << 2);
				Write32(kVif1Chcr, 3u << 2);
				// The lambda's result comes back as the exit code. Both channels must report mode
				// 1, which gives 1 * 10 + 1 = 11.
				return static_cast<int>(dmacCh(DMAC_CH_GIF).mod() * 10 + dmacCh(DMAC_CH_VIF1).mod());
			});
		EXPECT_EQ(out.exitCode, 11);
		// Both channels were given MOD 3 but the text appears once, and it names the GIF because
		// that was written first.
		EXPECT_EQ(Occurrences(out.output, "CHCR.MOD set to 3, assuming 1 (chain)"), 1u) << out.output;
		EXPECT_NE(out.output.find("GIF CHCR.MOD set to 3, assuming 1 (chain)"), std::string::npos) << out.output;
	}

	TEST_F(DmacTest, ChannelRegistersKeepTheirBits)
	{
		// The masks in numbers: QWC keeps the low 16 bits, a scratchpad channel's MADR loses bit
		// 31, and SADR keeps a quadword-aligned offset within 16 KB, so 0x12345 & 0x3FF0 = 0x2340.
		struct Row
		{
			u32 addr;
			u32 value;
			u32 stored;
		};
		const Row rows[] = {
			{0x10008020, 0x12345678, 0x5678}, // QWC: 16 bits
			{0x1000D020, 0xFFFFFFFF, 0xFFFF},
			{0x1000D010, 0xF0001230, 0x70001230}, // scratchpad channels' MADR
			{0x1000D410, 0x80000010, 0x00000010},
			{0x1000D080, 0xFFFFFFFF, 0x3FF0}, // SADR
			{0x1000D480, 0x12345, 0x2340},
			{0x10008010, 0xF0001234, 0xF0001234}, // other registers as written
			{0x1000A030, 0xFFFFFFFF, 0xFFFFFFFF},
			{0x1000C440, 0x00ABCDEF, 0x00ABCDEF},
			{0x1000E020, 0x87654321, 0x87654321}, // PCR
			{0x1000E050, 0x00100000, 0x00100000}, // RBOR
			{0x10008100, CHCR_STR, CHCR_STR},     // beyond the block: no CHCR, no start
			{0x1000C890, CHCR_STR, CHCR_STR},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.addr);
			Write32(row.addr, row.value);
			EXPECT_EQ(Reg(row.addr), row.stored);
			EXPECT_EQ(Read32(row.addr), row.stored);
		}
		// DMAE is clear here, so a write mistaken for a start would have left its bit in the
		// queue.
		EXPECT_EQ(DmacInternal::Queued(), 0u);
	}

	TEST_F(DmacTest, StatusBitsClearByOneAndMasksToggle)
	{
		// SetReg stores the value as it is, while Write32 applies the register's write rules.
		// Writing 5 clears bits 0 and 2, so 0xC3FF becomes 0xC3FA.
		SetReg(DMAC_STAT, 0x0000C3FF);
		Write32(DMAC_STAT, 0x00000005);
		EXPECT_EQ(Reg(DMAC_STAT), 0x0000C3FAu);
		// The upper half holds the masks, channel n at bit 16 + n. A one there flips the mask and
		// a zero leaves it, so software has to know the current state before it writes.
		Write32(DMAC_STAT, 0x00040000); // mask of channel 2
		EXPECT_EQ(Reg(DMAC_STAT), 0x0004C3FAu);
		Write32(DMAC_STAT, 0x00040000);
		EXPECT_EQ(Reg(DMAC_STAT), 0x0000C3FAu) << "a second identical write restores the mask";
		Write32(DMAC_STAT_ALIAS, 0x40008000); // the alias: bit 15 cleared, MFIFO mask toggled
		EXPECT_EQ(Reg(DMAC_STAT), 0x400043FAu);
	}

	TEST_F(DmacTest, AnUnmaskedStatusBitBringsTheEventTestClose)
	{
		// 0x10801 is bits 0, 11 and 16 of the COP0 status: the two interrupt enables and the mask
		// of the line that dmacInterrupt() reports as 0x800.
		cpuRegs.CP0[COP0Reg::Status] = 0x10801;
		cpuRegs.cycleCount = 1000;
		cpuRegs.nextEventAt = 5000;
		hwDmacIrq(3); // masked: nothing comes closer
		EXPECT_EQ(Reg(DMAC_STAT), 1u << 3);
		EXPECT_EQ(cpuRegs.nextEventAt, 5000u);
		// The write toggles channel 4's mask on. Its interrupt then pulls the event test in from
		// 5000 to 1000 + 4, where channel 3's only set the status bit.
		Write32(DMAC_STAT, 1u << (16 + 4));
		hwDmacIrq(4);
		EXPECT_EQ(cpuRegs.nextEventAt, 1004u);
	}

	TEST_F(DmacTest, InterruptLines)
	{
		// A channel raises the line only if its own status and mask bits meet while the controller
		// runs: 0x00040004 is status bit 2 with mask bit 18. 0x00400004 pairs status 2 with the
		// mask of channel 6 and gives nothing.
		struct Row
		{
			u32 dmac_stat;
			u32 ctrl;
			u32 enabler;
			u32 dmac_line;
		};
		const Row rows[] = {
			{0x00000004, 1, 0, 0},                                         // status without its mask
			{0x00040004, 1, 0, 0x800}, {0x00040004, 0, 0, 0},              // controller off
			{0x00040004, 1, 0x00010000, 0},                                // ENABLER bits 16-23 exactly 1
			{0x00040004, 1, 0x00030000, 0x800}, {0x00008000, 1, 0, 0x800}, // bus error counts whatever its mask
			{0x00400004, 1, 0, 0},                                         // another channel's mask
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.dmac_stat);
			SetReg(DMAC_STAT, row.dmac_stat);
			SetReg(DMAC_CTRL, row.ctrl);
			SetReg(DMAC_ENABLER, row.enabler);
			EXPECT_EQ(dmacInterrupt(), row.dmac_line);
		}

		SetReg(INTC_STAT, 1u << 2);
		SetReg(INTC_MASK, 1u << 3);
		EXPECT_EQ(intcInterrupt(), 0u);
		SetReg(INTC_MASK, 1u << 2);
		EXPECT_EQ(intcInterrupt(), 0x400u);
		// Bit 1 latches the timers' counts into their HOLD registers first.
		rcntInit();
		Write32(0x10000010, 0x80); // timer 0 counts the bus clock / 2
		// 0xAAAA is a marker that neither timer's count will match, so a HOLD register still
		// showing it was not latched.
		counters[0].hold = counters[1].hold = 0xAAAA;
		// Timer 0 advances once per two cycles here, so 2 * 0x123 cycles bring its count to 0x123.
		// Timer 1 was never started and latches 0.
		cpuRegs.cycleCount += 2 * 0x123;
		SetReg(INTC_STAT, 1u << 2);
		EXPECT_EQ(intcInterrupt(), 0x400u);
		EXPECT_EQ(Read32(RCNT0_HOLD), 0xAAAAu) << "no latch without bit 1";
		// The mask still holds only bit 2. The latch therefore depends on the status of bit 1
		// alone, not on that interrupt being enabled.
		SetReg(INTC_STAT, (1u << 1) | (1u << 2));
		EXPECT_EQ(intcInterrupt(), 0x400u);
		EXPECT_EQ(Read32(RCNT0_HOLD), 0x123u);
		EXPECT_EQ(Read32(RCNT1_HOLD), 0u);
	}

	// ---- address translation ----------------------------------------------------------------

	TEST_F(DmacTest, BothTranslatorsAtEveryRegionBoundary)
	{
		enum Where
		{
			Null,
			Ram,
			Scratch,
			ZeroRead,
			ZeroWrite,
			Vu0Micro,
			Vu0Mem,
			Vu1Micro,
			Vu1Mem
		};
		// One address with the results expected of both translators: the plain one (dma) and the
		// scratchpad channels' (spr). An offset next to Null is not used.
		struct Row
		{
			bool extra;
			u32 addr;
			Where dma;
			u32 dma_off;
			Where spr;
			u32 spr_off;
		};
		// Results are rounded down to a quadword, so 0x01FFFFFF gives 0x1FFFFF0. VU0's 4 KB
		// memories repeat through their 16 KB windows, so 0x11003FF0 lands at 0xFF0, while VU1's
		// 16 KB fill theirs and 0x1100BFF0 lands at 0x3FF0.
		const Row rows[] = {
			{false, 0x00000000, Ram, 0, Ram, 0},
			{false, 0x01FFFFF0, Ram, 0x1FFFFF0, Ram, 0x1FFFFF0},
			{false, 0x01FFFFFF, Ram, 0x1FFFFF0, Ram, 0x1FFFFF0},
			{false, 0x02000000, ZeroRead, 0, ZeroRead, 0},
			{false, 0x0FFFFFF0, ZeroRead, 0, ZeroRead, 0},
			{true, 0x02000000, Ram, 0x2000000, Ram, 0x2000000},
			{true, 0x07FFFFF0, Ram, 0x7FFFFF0, Ram, 0x7FFFFF0},
			{true, 0x08000000, ZeroRead, 0, ZeroRead, 0},
			{false, 0x10000000, Scratch, 0, Null, 0},
			{false, 0x10003FF0, Scratch, 0x3FF0, Null, 0},
			{false, 0x10004000, Null, 0, Null, 0},
			{false, 0x70000000, Scratch, 0, Scratch, 0},
			{false, 0x70003FF0, Scratch, 0x3FF0, Scratch, 0x3FF0},
			{false, 0x80000000, Scratch, 0, Ram, 0}, // bit 31: the plain translator's scratchpad
			{false, 0x80001230, Scratch, 0x1230, Ram, 0x1230},
			{false, 0x11000000, Null, 0, Vu0Micro, 0},
			{false, 0x11003FF0, Null, 0, Vu0Micro, 0xFF0},
			{false, 0x11004000, Null, 0, Vu0Mem, 0},
			{false, 0x11007FF0, Null, 0, Vu0Mem, 0xFF0},
			{false, 0x11008000, Null, 0, Vu1Micro, 0},
			{false, 0x1100BFF0, Null, 0, Vu1Micro, 0x3FF0},
			{false, 0x1100C000, Null, 0, Vu1Mem, 0},
			{false, 0x1100FFF0, Null, 0, Vu1Mem, 0x3FF0},
			{false, 0x11010000, Null, 0, Null, 0},
			{false, 0x10FFFFF0, Null, 0, Null, 0},
		};
		// Turns an expected region into its host base. Addresses past RAM use one page for reads
		// and another for writes, so the ZeroRead rows expect a different pointer in each
		// direction.
		const auto base = [](Where w, bool write) -> u8*
		{
			switch (w)
			{
				case Ram: return eeMem->Main;
				case Scratch: return eeMem->Scratch;
				case ZeroRead: return write ? eeMem->ZeroWrite : eeMem->ZeroRead;
				case ZeroWrite: return eeMem->ZeroWrite;
				case Vu0Micro: return vuRegs[0].microMem;
				case Vu0Mem: return vuRegs[0].dataMem;
				case Vu1Micro: return vuRegs[1].microMem;
				case Vu1Mem: return vuRegs[1].dataMem;
				default: return nullptr;
			}
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << std::hex << row.addr << (row.extra ? " extra" : ""));
			memSetExtraMemMode(row.extra);
			for (const bool write : {false, true})
			{
				u8* const dma = base(row.dma, write);
				EXPECT_EQ(dmaGetAddr(row.addr, write), dma ? dma + row.dma_off : nullptr) << "write " << write;
				u8* const spr = base(row.spr, write);
				EXPECT_EQ(SPRdmaGetAddr(row.addr, write), spr ? spr + row.spr_off : nullptr) << "write " << write;
			}
		}
	}

	TEST_F(DmacTest, ABusErrorStopsTheChannel)
	{
		DMACh& gifch = dmacCh(DMAC_CH_GIF);
		gifch.chcr = CHCR_STR | (1u << 2);
		const auto out = quorel::testing::RunWithLog(
			[] { return dmacCh(DMAC_CH_GIF).getAddr(0x10004000, DMAC_CH_GIF, false) == nullptr ? 0 : 1; });
		EXPECT_EQ(out.exitCode, 0);
		EXPECT_NE(out.output.find("*WEXLO*: DMA error: 10004000"), std::string::npos) << out.output;
		EXPECT_NE(out.output.find("dmaGetAddr BUSERR"), std::string::npos) << out.output;

		EXPECT_EQ(gifch.getAddr(0x10004000, DMAC_CH_GIF, false), nullptr);
		// A failed data address sets two bits, the channel's own (2 for the GIF) and the bus error
		// (15), and clears STR. The rest of CHCR stays as it was.
		EXPECT_EQ(Reg(DMAC_STAT), (1u << 2) | (1u << 15));
		EXPECT_EQ(gifch.chcr, 1u << 2);
		EXPECT_EQ(gifch.DMAtransfer(0x11000000, DMAC_CH_GIF), nullptr);

		// A missing tag: bit 15 only, and the channel stops as well.
		SetReg(DMAC_STAT, 0);
		gifch.chcr = CHCR_STR | (1u << 2);
		EXPECT_FALSE(gifch.transfer("GIF", nullptr));
		EXPECT_EQ(Reg(DMAC_STAT), 1u << 15);
		EXPECT_EQ(gifch.chcr, 1u << 2);

		// A tag loads its upper half into CHCR and its QWC.
		gifch.chcr = CHCR_STR;
		// The first word splits in half: 0x8123 replaces the upper half of CHCR, and 0xABCD
		// becomes QWC. The lower half of CHCR, with STR in it, has to survive or loading a tag
		// would stop the channel.
		const tDMA_TAG tag = {0x8123ABCD, 0x1000};
		EXPECT_TRUE(gifch.transfer("GIF", &tag));
		EXPECT_EQ(gifch.chcr, 0x81230000u | CHCR_STR);
		EXPECT_EQ(gifch.qwc, 0xABCDu);
		const u32 words[4] = {0x30000002, 0x2000, 0, 0};
		std::memcpy(eeMem->Main + 0x500, words, sizeof(words));
		// DMAtransfer does the translation and the tag load in one call: 0x30000002 at 0x500
		// leaves tag id 3 in CHCR and a QWC of 2.
		ASSERT_NE(gifch.DMAtransfer(0x500, DMAC_CH_GIF), nullptr);
		EXPECT_EQ(gifch.chcr, 0x30000000u | CHCR_STR);
		EXPECT_EQ(gifch.qwc, 2u);
	}

	// A chain whose next tag maps to nothing ends there: the channel stops with the bus error and no
	// event of it stays due, so neither the EE polling STR nor the busy-channel fix waits on it forever.
	TEST_F(DmacTest, AChainTagThatMapsToNothingStopsItsChannel)
	{
		// The first address past the scratchpad window at 0x10000000, which the plain translator
		// maps to null.
		constexpr u32 kNowhere = 0x10004000;
		struct Row
		{
			const char* what;
			u32 channel;
			// The event that carries the transfer need not have the channel's number: a GIF drain
			// of the ring runs on DMAC_MFIFO_GIF. Both bits are therefore watched, in the loop and
			// at the end.
			EE_EventType event;
			void (*start)();
		};
		const Row rows[] = {
			{"SPR 1 chain", DMAC_CH_TO_SPR, DMAC_TO_SPR,
				[]
				{
					Write32(0x1000D430, kNowhere);
					Write32(0x1000D400, CHCR_STR | (1u << 2));
				}},
			{"IPU 1 chain", DMAC_CH_TO_IPU, DMAC_TO_IPU,
				[]
				{
					IPUCoreStatus.data_requested = true;
					Write32(0x1000B430, kNowhere);
					Write32(0x1000B400, CHCR_STR | (1u << 2));
				}},
			{"GIF MFIFO drain of a ring that is not memory", DMAC_CH_GIF, DMAC_MFIFO_GIF,
				[]
				{
					SetReg(DMAC_CTRL, DMAC_CTRL_DMAE | (MFD_GIF << 2));
					SetReg(DMAC_RBOR, kNowhere);
					SetReg(DMAC_RBSR, 0xFF0);
					// The fill point is 0x100 bytes past the drain's TADR, so the ring looks as if
					// it holds 16 quadwords and the drain has a tag to fetch.
					dmacCh(DMAC_CH_FROM_SPR).madr = kNowhere + 0x100; // the ring's fill point
					Write32(0x1000A030, kNowhere);
					Write32(0x1000A000, CHCR_STR | (1u << 2));
				}},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			ResetMachine();
			SetReg(DMAC_CTRL, DMAC_CTRL_DMAE);
			row.start();
			// Whatever the channel left due runs out.
			for (int round = 0; round < 100 && (cpuRegs.pendingEvents & ((1u << row.event) | (1u << row.channel))); round++)
			{
				// Time jumps far enough for what is due to run. The limit of 100 rounds makes a
				// channel that keeps rescheduling itself fail the checks below instead of hanging
				// the test.
				cpuRegs.cycleCount += 0x10000;
				_cpuEventTest_Shared();
			}
			EXPECT_FALSE(dmacCh(row.channel).str());
			// Only the bus error bit may be set. The channel's own bit would tell the program that
			// the transfer had completed.
			EXPECT_EQ(Reg(DMAC_STAT) & 0xFFFFu, DMAC_STAT_BEIS) << "a bus error, not the end of a transfer";
			EXPECT_EQ(cpuRegs.pendingEvents & ((1u << row.event) | (1u << row.channel)), 0u);
		}
	}

	// ---- the tag walk -------------------------------------------------------------------------

	TEST_F(DmacTest, TheChainWalkForEveryTagInBothForms)
	{
		struct Row
		{
			u32 id;
			u32 asp;
			bool stack; // hwDmacSrcChainWithStack or the plain form
			bool ends;
			// 0x1010 is the quadword after the tag. A CALL saves the address behind its data,
			// 0x1010 + 3 * 16 = 0x1040, in ASR0 at ASP 0 or ASR1 at ASP 1. A RET takes it back
			// from the same slot, clears the slot and lowers ASP. The plain form has no stack:
			// CALL and RET end the chain there and change nothing.
			u32 madr, tadr, asp_after, asr0, asr1;
		};
		// Every row starts from TADR 0x1000, a loaded tag with QWC 3 and address 0x5000 (in MADR),
		// ASR0 0x111 and ASR1 0x222.
		const Row rows[] = {
			{TAG_REFE, 0, true, true, 0x5000, 0x1010, 0, 0x111, 0x222},
			{TAG_CNT, 0, true, false, 0x1010, 0x1010, 0, 0x111, 0x222},
			{TAG_NEXT, 0, true, false, 0x1010, 0x5000, 0, 0x111, 0x222},
			{TAG_REF, 0, true, false, 0x5000, 0x1010, 0, 0x111, 0x222},
			{TAG_REFS, 0, true, false, 0x5000, 0x1010, 0, 0x111, 0x222},
			{TAG_CALL, 0, true, false, 0x1010, 0x5000, 1, 0x1040, 0x222},
			{TAG_CALL, 1, true, false, 0x1010, 0x5000, 2, 0x111, 0x1040},
			{TAG_CALL, 2, true, true, 0x1010, 0x1000, 2, 0x111, 0x222},
			{TAG_RET, 0, true, true, 0x1010, 0x1000, 0, 0x111, 0x222},
			{TAG_RET, 1, true, false, 0x1010, 0x111, 0, 0, 0x222},
			{TAG_RET, 2, true, false, 0x1010, 0x222, 1, 0x111, 0},
			{TAG_END, 0, true, true, 0x1010, 0x1000, 0, 0x111, 0x222},
			{TAG_REFE, 0, false, true, 0x5000, 0x1010, 0, 0x111, 0x222},
			{TAG_CNT, 0, false, false, 0x1010, 0x1010, 0, 0x111, 0x222},
			{TAG_NEXT, 0, false, false, 0x1010, 0x5000, 0, 0x111, 0x222},
			{TAG_REF, 0, false, false, 0x5000, 0x1010, 0, 0x111, 0x222},
			{TAG_REFS, 0, false, false, 0x5000, 0x1010, 0, 0x111, 0x222},
			{TAG_CALL, 0, false, true, 0x5000, 0x1000, 0, 0x111, 0x222},
			{TAG_RET, 1, false, true, 0x5000, 0x1000, 1, 0x111, 0x222},
			{TAG_END, 0, false, true, 0x1010, 0x1000, 0, 0x111, 0x222},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << "id " << row.id << " asp " << row.asp << (row.stack ? " stack" : " plain"));
			DMACh& ch = dmacCh(DMAC_CH_VIF1);
			ch.chcr = CHCR_STR | (1u << 2) | (row.asp << 4) | (row.id << 28);
			ch.qwc = 3;
			ch.madr = 0x5000;
			ch.tadr = 0x1000;
			ch.asr0 = 0x111;
			ch.asr1 = 0x222;
			// Both functions return true when the chain ends with this tag. A CALL at ASP 2 and a
			// RET at ASP 0 end it too, since there is no slot left to save to or return from.
			const bool ends =
				row.stack ? hwDmacSrcChainWithStack(ch, static_cast<int>(row.id)) : hwDmacSrcChain(ch, static_cast<int>(row.id));
			EXPECT_EQ(ends, row.ends);
			EXPECT_EQ(ch.madr, row.madr);
			EXPECT_EQ(ch.tadr, row.tadr);
			EXPECT_EQ(ch.asp(), row.asp_after);
			EXPECT_EQ(ch.asr0, row.asr0);
			EXPECT_EQ(ch.asr1, row.asr1);
		}
	}

	TEST_F(DmacTest, ACallBeyondTheStackDepthWarns)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				DMACh& ch = dmacCh(DMAC_CH_GIF);
				// ASP 2 means both return slots are taken, so the call cannot be stored. The chain
				// must end as well as warn, hence exit code 0 for a true result.
				ch.chcr = (2u << 4);
				return hwDmacSrcChainWithStack(ch, TAG_CALL) ? 0 : 1;
			});
		EXPECT_EQ(out.exitCode, 0);
		EXPECT_NE(out.output.find("Call Stack Overflow (report if it fixes/breaks anything)"), std::string::npos) << out.output;
	}

	TEST_F(DmacTest, TadrFollowsMadrOnlyAfterARunningCntChain)
	{
		// In 0x10000104 the top digit is tag id 1 (CNT), 0x100 is STR and 4 is MOD 1. The second
		// row adds the tag's bit 31 and ASP bits, which must not matter. The last three each break
		// one condition: another tag, STR clear, MOD 0.
		struct Row
		{
			u32 chcr;
			bool follows;
		};
		for (const Row& row : {Row{0x10000104, true}, Row{0x90000104 | 0x30, true}, Row{0x20000104, false},
				 Row{0x10000004, false}, Row{0x10000100, false}})
		{
			SCOPED_TRACE(row.chcr);
			DMACh& ch = dmacCh(DMAC_CH_GIF);
			ch.chcr = row.chcr;
			ch.madr = 0x2000;
			ch.tadr = 0x1000;
			hwDmacSrcTadrInc(ch);
			EXPECT_EQ(ch.tadr, row.follows ? 0x2000u : 0x1000u);
		}
	}

	// ---- the MFIFO ring -------------------------------------------------------------------------

	std::vector<u128> Quads(u32 n, u32 first)
	{
		// The first word counts up from first, so reading it back from the ring shows which
		// quadword landed at a position.
		std::vector<u128> q;
		for (u32 i = 0; i < n; i++)
			q.push_back(Quad(first + i, 0, 0, ~(first + i)));
		return q;
	}

	// Indexes main memory directly without translation, so paddr has to be a quadword-aligned
	// address inside RAM.
	u32 RingWord(u32 paddr)
	{
		return HwTest::Word(*reinterpret_cast<const u128*>(eeMem->Main + paddr), 0);
	}

	TEST_F(DmacTest, TheRingTakesWritesAndWrapsAtItsEnd)
	{
		SetReg(DMAC_RBOR, 0x00100000);
		// RBSR is a mask of offsets, not a size: 0x70 allows offsets 0 to 0x70, which makes (0x70
		// >> 4) + 1 = 8 quadwords.
		SetReg(DMAC_RBSR, 0x70); // eight quadwords
		const auto data = Quads(5, 1);
		ASSERT_TRUE(hwMFIFOWrite(0x00100020, data.data(), 3));
		EXPECT_EQ(RingWord(0x00100020), 1u);
		EXPECT_EQ(RingWord(0x00100040), 3u);
		ASSERT_TRUE(hwMFIFOWrite(0x00100060, data.data(), 5)); // positions 6, 7, then 0, 1, 2
		EXPECT_EQ(RingWord(0x00100060), 1u);
		EXPECT_EQ(RingWord(0x00100070), 2u);
		EXPECT_EQ(RingWord(0x00100000), 3u);
		// This position held 1 after the first write. The fifth quadword wrapped round to it and
		// replaced it.
		EXPECT_EQ(RingWord(0x00100020), 5u);
		EXPECT_EQ(RingWord(0x00100080), 0u) << "nothing past the ring";
	}

	TEST_F(DmacTest, AWriteLargerThanTheRingIsLoggedAndStaysInside)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				SetReg(DMAC_RBOR, 0x00100000);
				SetReg(DMAC_RBSR, 0x30); // four quadwords
				// The fill covers 0x100 bytes before the ring and reaches well past its end at
				// 0x00100040. The two loops below then find any byte written outside, with 2 for
				// the front and 3 for the back.
				std::memset(eeMem->Main + 0x000FFF00, 0xEE, 0x300);
				const auto data = Quads(11, 1);
				if (!hwMFIFOWrite(0x00100010, data.data(), 11))
					return 1;
				for (u32 at = 0x000FFF00; at < 0x00100000; at++)
					if (eeMem->Main[at] != 0xEE)
						return 2;
				for (u32 at = 0x00100040; at < 0x00100200; at++)
					if (eeMem->Main[at] != 0xEE)
						return 3;
				return 0;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_NE(out.output.find("MFIFO Write bigger than MFIFO! QWC=b FifoSize=4"), std::string::npos) << out.output;

		// Quadword i (holding i + 1) goes to position (1 + i) mod 4: the last of each position stay.
		SetReg(DMAC_RBOR, 0x00100000);
		SetReg(DMAC_RBSR, 0x30);
		const auto data = Quads(11, 1);
		ASSERT_TRUE(hwMFIFOWrite(0x00100010, data.data(), 11));
		// Position 0 is hit by quadwords 3 and 7, so it ends with 7 + 1 = 8. Position 3 is last
		// hit by quadword 10 and holds 11.
		EXPECT_EQ(RingWord(0x00100000), 8u);
		EXPECT_EQ(RingWord(0x00100010), 9u);
		EXPECT_EQ(RingWord(0x00100020), 10u);
		EXPECT_EQ(RingWord(0x00100030), 11u);
	}

	TEST_F(DmacTest, ARingOutsideOneMemoryBlockIsRefused)
	{
		struct Row
		{
			const char* what;
			bool extra;
			u32 rbor;
			u32 rbsr;
			u8* guard; // the host bytes right behind the ring's first page
		};
		for (const bool extra : {false, true})
		{
			ResetMachine(extra);
			const u32 ram_end = extra ? Ps2MemSize::ExtraRam : Ps2MemSize::MainRam;
			// The first ring starts one page before the end of RAM but spans two, so its second
			// page would fall on host memory behind RAM. The second ring has no RAM under it at
			// all.
			const Row rows[] = {
				{"across the end of RAM", extra, ram_end - 0x1000, 0x1FF0, eeMem->Main + ram_end},
				{"in the hardware registers", extra, 0x10000000, 0xF0, eeHw},
			};
			for (const Row& row : rows)
			{
				SCOPED_TRACE(testing::Message() << row.what << (extra ? " extra" : ""));
				const auto out = quorel::testing::RunWithLog(
					[&]
					{
						SetReg(DMAC_RBOR, row.rbor);
						SetReg(DMAC_RBSR, row.rbsr);
						std::vector<u8> before(row.guard, row.guard + 0x100);
						const auto data = Quads((row.rbsr >> 4) + 1, 1);
						// Writing starts 0x100 bytes before the end of the first page. With a
						// whole ring of data, an accepted write would run into the guard bytes
						// after 16 quadwords.
						const u32 start = row.rbor + 0xF00;
						if (hwMFIFOWrite(start, data.data(), static_cast<u32>(data.size())))
							return 1;
						// Result 1 means the write was accepted, 2 that it was refused but had
						// already touched the guard. A refusal has to come before anything is
						// copied.
						return std::memcmp(before.data(), row.guard, before.size()) == 0 ? 0 : 2;
					});
				EXPECT_EQ(out.exitCode, 0) << out.output;
				char text[96];
				std::snprintf(text, sizeof(text), "MFIFO ring outside memory: RBOR=%x RBSR=%x", row.rbor, row.rbsr);
				EXPECT_NE(out.output.find(text), std::string::npos) << out.output;
			}
		}
		// The same ring one page lower lies inside RAM.
		ResetMachine();
		SetReg(DMAC_RBOR, Ps2MemSize::MainRam - 0x2000);
		SetReg(DMAC_RBSR, 0x1FF0);
		const auto data = Quads(2, 1);
		// The ring now ends exactly where RAM ends. The first quadword takes its last position and
		// the second wraps to its base.
		EXPECT_TRUE(hwMFIFOWrite(Ps2MemSize::MainRam - 0x10, data.data(), 2));
		EXPECT_EQ(RingWord(Ps2MemSize::MainRam - 0x10), 1u);
		EXPECT_EQ(RingWord(Ps2MemSize::MainRam - 0x2000), 2u);
	}

	TEST_F(DmacTest, TheEmptyRingAndItsResume)
	{
		struct Row
		{
			u32 mfd;
			u32 stat_reg;
		};
		for (const Row& row : {Row{MFD_GIF, GIF_STAT}, Row{MFD_VIF1, VIF1_STAT}})
		{
			SCOPED_TRACE(row.mfd);
			ResetMachine();
			SetReg(DMAC_CTRL, 1 | (row.mfd << 2));
			// The same value goes into both status registers, so the checks show that the empty
			// ring clears the 0x1F000000 field only in the unit chosen as drain and leaves the low
			// bits at 5.
			SetReg(GIF_STAT, 0x1F000005);
			SetReg(VIF1_STAT, 0x1F000005);
			cpuRegs.CP0[COP0Reg::Status] = 0x10801;
			cpuRegs.nextEventAt = 5000;
			FireMFIFOEmpty();
			EXPECT_EQ(Reg(DMAC_STAT), DMAC_STAT_MEIS);
			EXPECT_EQ(cpuRegs.nextEventAt, 5000u) << "the empty interrupt is masked";
			EXPECT_EQ(Reg(row.stat_reg), 5u);
			EXPECT_EQ(Reg(row.stat_reg == GIF_STAT ? VIF1_STAT : GIF_STAT), 0x1F000005u);
			SetReg(DMAC_STAT, DMAC_STAT_MEIM);
			FireMFIFOEmpty();
			// The cycle count is 0 after the reset, so the event test moves to 0 + 4.
			EXPECT_EQ(cpuRegs.nextEventAt, 4u) << "unmasked: the event test comes close";
		}

		// The GIF's drain waiting on the ring goes on with the scratchpad channel's delay.
		ResetMachine();
		SetReg(DMAC_CTRL, 1 | (MFD_GIF << 2));
		cpuRegs.eventDelay[DMAC_FROM_SPR] = 77;
		hwMFIFOResume();
		EXPECT_EQ(cpuRegs.pendingEvents, 0u) << "not waiting: nothing to resume";
		// 0x10 marks the GIF as waiting for the ring. Resuming clears it, so a second resume would
		// not schedule the drain again.
		gif.ring_state = 0x10;
		hwMFIFOResume();
		EXPECT_EQ(cpuRegs.pendingEvents, 1u << DMAC_MFIFO_GIF);
		EXPECT_EQ(cpuRegs.eventDelay[DMAC_MFIFO_GIF], 77);
		EXPECT_EQ(gif.ring_state, 0u);

		// VIF1's: the flag clears; the event only for a running channel not held by bit 11.
		struct VifRow
		{
			u32 chcr;
			u32 stat;
			bool scheduled;
		};
		for (const VifRow& row : {VifRow{CHCR_STR, 0, true}, VifRow{0, 0, false}, VifRow{CHCR_STR, 1u << 11, false}})
		{
			ResetMachine();
			SetReg(DMAC_CTRL, 1 | (MFD_VIF1 << 2));
			cpuRegs.eventDelay[DMAC_FROM_SPR] = 9;
			dmacCh(DMAC_CH_VIF1).chcr = row.chcr;
			SetReg(VIF1_STAT, row.stat);
			// 0x10 is the waiting flag here as well. It goes in all three rows, even when no event
			// is scheduled, and the other flag, 1, has to stay.
			vif1.dmaFlags = 0x11;
			hwMFIFOResume();
			EXPECT_EQ(vif1.dmaFlags, 1u);
			EXPECT_EQ((cpuRegs.pendingEvents >> DMAC_MFIFO_VIF) & 1, row.scheduled ? 1u : 0u);
		}
	}

	// ---- the busy-channel game fix ------------------------------------------------------------

	TEST_F(DmacTest, TheBusyFixFinishesARunningTransferFirst)
	{
		EmuConfig.Gamefixes.DMABusyHack = true;
		SetReg(DMAC_CTRL, 1);
		// VIF0's event sends its last block on the first round and ends the transfer on the second.
		DMACh& vif0ch = dmacCh(DMAC_CH_VIF0);
		vif0ch.chcr = CHCR_STR;
		vif0ch.madr = 0x1000;
		vif0ch.qwc = 1;
		vif0.dmaDone = 1;
		vif0.dmaFlags = 1;
		// The event is made pending by hand and no time passes in this test, so the MADR write
		// itself must run it to the end.
		cpuRegs.pendingEvents = 1u << DMAC_VIF0;
		Write32(0x10008010, 0x4000);
		EXPECT_FALSE(vif0ch.str());
		EXPECT_EQ(vif0ch.qwc, 0u) << "the block went first";
		EXPECT_TRUE(Reg(DMAC_STAT) & 1u) << "then the transfer's end";
		// The new MADR is stored only after the old transfer has finished. Stored earlier, it
		// would have redirected the block still to be sent.
		EXPECT_EQ(Reg(0x10008010), 0x4000u);
		EXPECT_EQ(cpuRegs.pendingEvents, 0u);

		// The SIF channels drop the write; the IPU channels keep only a QWC write.
		struct Row
		{
			u32 addr;
			u32 kept;
		};
		// The registers are 0 after the reset, so reading 0 means the write was dropped and 0x55
		// that it was kept.
		for (const Row& row : {Row{0x1000C010, 0}, Row{0x1000B010, 0}, Row{0x1000B020, 0x55}, Row{0x1000B420, 0x55}})
		{
			SCOPED_TRACE(row.addr);
			dmacCh(static_cast<u32>(dmacChannelAt(row.addr))).chcr = CHCR_STR;
			Write32(row.addr, 0x55);
			EXPECT_EQ(Reg(row.addr), row.kept);
		}
		// Without the fix the write lands under the running channel.
		EmuConfig.Gamefixes.DMABusyHack = false;
		// This channel still has STR set from the first row of the loop, so only the switched-off
		// fix can explain why the write now lands.
		Write32(0x1000C010, 0x66);
		EXPECT_EQ(Reg(0x1000C010), 0x66u);
	}
} // namespace
