// The VIF units' registers through the EE's memory map: what a CPU write stores, what it does to the
// unit's record, the VU1 thread's ring and the DMA channel, what a read returns, the resets, and the
// units' save-state sections.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"
#include "tests/wexlo/emu/VIF/VifTestSupport.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/MTVU/MTVU.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/VIF/Vif_Unpack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace HwTest;

namespace
{
	using Bytes = std::vector<u8>;

	constexpr u32 kKeep = 0xDEADBEEF; // a register image the write must leave as it was

	// The registers a write or read goes through are addressed here by offset, so the same row can
	// run against either unit by changing only the unit's base.
	u32 Addr(int unit, u32 reg)
	{
		return vifBase(unit) + reg;
	}
	DMACh& Channel(int unit)
	{
		return dmacCh(unit ? DMAC_CH_VIF1 : DMAC_CH_VIF0);
	}

	// The record is copied raw, so one comparison covers every byte of it and a field changed by
	// accident shows up without being named in the test.
	Bytes RecordBytes(int unit)
	{
		const u8* p = reinterpret_cast<const u8*>(&GetVif(unit));
		return Bytes(p, p + sizeof(vifStruct));
	}

	// The words the VU1 thread's ring received since its reset.
	std::vector<u32> Ring()
	{
		// Copies from the buffer's start to the write position, which is the whole history only
		// while the position has not wrapped since the reset. The tests here send at most one row
		// or column between resets.
		return std::vector<u32>(vu1Thread.buffer, vu1Thread.buffer + vu1Thread.m_write_pos);
	}

	// Every test starts with the DMA controller enabled, the VU1 thread's ring empty and both
	// cycle counts at 0. Tests that loop over rows or units repeat the parts of this they depend
	// on, because SetUp runs once per test and not once per row.
	class VifRegistersTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			// Comes after the machine reset, so that the reset cannot overwrite the enable bit.
			SetReg(DMAC_CTRL, DMAC_CTRL_DMAE);
			vu1Thread.Reset();
			g_vif0Cycles = g_vif1Cycles = 0;
		}
		void TearDown() override { vu1Thread.Reset(); }
	};

	// ---- writes that store, and the row and column registers ----------------------------------

	TEST_F(VifRegistersTest, EachRegisterTakesAWriteAsItsRuleSays)
	{
		struct Row
		{
			int unit;
			u32 offset;
			u32 stored;   // the image at the address after writing 0x12345678; kKeep when not stored
			int row_word; // the row (0-3) or column (4-7) word that took the value, or -1
		};
		// Row and column slots lie 16 bytes apart and only the first word of a slot reaches the
		// record: R0 + 0x30 is row word 3, and C0 + 0x10 is column word 1, counted here as 5. The
		// four rows with a row_word expect the image at their address to stay as it was, since the
		// value goes to the record instead.
		const Row rows[] = {
			{0, VifReg::ERR, 0x12345678, -1},
			{1, VifReg::ERR, 0x12345678, -1},
			{0, VifReg::CYCLE, 0x12345678, -1},
			{1, VifReg::MASK, 0x12345678, -1},
			{1, VifReg::CODE, 0x12345678, -1},
			{1, VifReg::MSKPATH3, 0x12345678, -1},
			{0, VifReg::FBRST, kKeep, -1}, // acts (bit 3 here, nothing to cancel) and is never stored
			{0, VifReg::STAT, kKeep, -1},
			{0, VifReg::R0, kKeep, 0},
			{1, VifReg::R0 + 0x30, kKeep, 3},
			{0, VifReg::C0 + 0x10, kKeep, 5},
			{1, VifReg::C0 + 0x30, kKeep, 7},
			{1, VifReg::R0 + 4, 0x12345678, -1}, // off a slot's first word: stored, the row untouched
			{0, VifReg::C0 + 8, 0x12345678, -1},
			{1, 0x180, 0x12345678, -1}, // past the register slots
			{0, 0x3F0, 0x12345678, -1},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << "VIF" << row.unit << " +0x" << std::hex << row.offset);
			ResetMachine();
			vu1Thread.Reset();
			SetReg(Addr(row.unit, row.offset), kKeep);
			vifStruct& vif = GetVif(row.unit);
			// Taken before the write and then patched, so the comparison below demands that the
			// write changes the named word and no other byte of the record.
			Bytes expected = RecordBytes(row.unit);
			if (row.row_word >= 0)
			{
				const u32 value = 0x12345678;
				// This relies on the record beginning with the four row words and then the four
				// column words. Word 5, for example, is bytes 20 to 23, the second column word.
				std::memcpy(&expected[4 * row.row_word], &value, 4);
			}

			Write32(Addr(row.unit, row.offset), 0x12345678);

			EXPECT_EQ(Reg(Addr(row.unit, row.offset)), row.stored);
			EXPECT_EQ(RecordBytes(row.unit), expected);
			EXPECT_EQ(Read32(Addr(row.unit, row.offset)), row.row_word >= 0 ? 0x12345678u : row.stored)
				<< "the register reads back what it holds";
			// Only VIF1's registers go to the VU1 thread, the whole row or column at once.
			if (row.unit == 1 && row.row_word >= 0)
			{
				const u32 command = row.row_word < 4 ? VU_Thread::MTVU_VIF_WRITE_ROW : VU_Thread::MTVU_VIF_WRITE_COL;
				// Points into the live record after the write, so the ring must carry the new word
				// together with its three neighbours as they stand.
				const u32* words = row.row_word < 4 ? vif.row : vif.col;
				EXPECT_EQ(Ring(), (std::vector<u32>{command, words[0], words[1], words[2], words[3]}));
			}
			else
				EXPECT_TRUE(Ring().empty());
		}
	}

	// The image and the record get different values for R0, so the value returned tells which of
	// the two a read came from. STAT has stall bits set and the channel is marked running, the
	// state in which a STAT or FBRST write would have something to act on.
	TEST_F(VifRegistersTest, ReadsHaveNoSideEffects)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			SetReg(Addr(unit, VifReg::STAT), VifStat::VSS | VifStat::INT);
			SetReg(Addr(unit, VifReg::FBRST), 0xF);
			GetVif(unit).row[0] = 0xAAAA0000u + unit;
			SetReg(Addr(unit, VifReg::R0), 0x5555);
			SetReg(Addr(unit, VifReg::R0 + 4), 0x6666);
			// Set directly in the channel and not through a register write, so no transfer starts
			// and the check for no pending events below holds.
			Channel(unit).chcr = CHCR_STR;
			const Bytes record = RecordBytes(unit);
			EXPECT_EQ(Read32(Addr(unit, VifReg::FBRST)), 0xFu);
			EXPECT_EQ(Read32(Addr(unit, VifReg::STAT)), VifStat::VSS | VifStat::INT);
			EXPECT_EQ(Read32(Addr(unit, VifReg::R0)), 0xAAAA0000u + unit) << "R0 is the record's";
			EXPECT_EQ(Read32(Addr(unit, VifReg::R0 + 4)), 0x6666u) << "4 bytes past R0 is the image";
			EXPECT_EQ(RecordBytes(unit), record);
			EXPECT_EQ(Reg(Addr(unit, VifReg::STAT)), VifStat::VSS | VifStat::INT);
			EXPECT_EQ(Channel(unit).chcr, CHCR_STR);
			EXPECT_EQ(cpuRegs.pendingEvents, 0u);
		}
	}

	TEST_F(VifRegistersTest, WritingMarkClearsTheMarkBitAndStoresTheValue)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			// VPS is set beside MRK to show that the write drops the mark bit alone and leaves the
			// rest of STAT.
			SetReg(Addr(unit, VifReg::STAT), VifStat::MRK | VifStat::VPS);
			Write32(Addr(unit, VifReg::MARK), 0xBEEF);
			EXPECT_EQ(Reg(Addr(unit, VifReg::STAT)), VifStat::VPS);
			EXPECT_EQ(Reg(Addr(unit, VifReg::MARK)), 0xBEEFu);
		}
	}

	// ---- STAT and FBRST with the DMA channel ---------------------------------------------------

	struct StatRow
	{
		const char* what;
		int unit;
		u32 reg;
		u32 value;
		u32 stat_before;
		bool running;
		u32 qwc;
		u32 mfd; // DMAC_CTRL's MFIFO drain
		// The complete STAT image after the write, so a bit that changes by accident fails the row
		// as well.
		u32 stat_after;
		u32 pending_after; // events 0, 1 and 10 are pending before the write
		// Told from the events' delays, not from the pending bits: an event can be scheduled and
		// then cancelled within one write.
		u32 scheduled;     // the events the write scheduled (anew) at once
		bool running_after;
		u32 qwc_after;
		u32 dstat_after;
		// Whether the unit's cycle count went to 0. In the rows, that happens when STC finds VSS,
		// VFS or VIS set, even on an idle channel; INT alone leaves the count as it was.
		bool cycles_cleared;
	};

	// The mask is 0x403. VIF1's channel has two events, 1 for normal steps and 10 for the MFIFO
	// drain, so where its channel ends or is force-broken both bits go and only event 0 is left.
	constexpr u32 kPending = (1u << DMAC_VIF0) | (1u << DMAC_VIF1) | (1u << DMAC_MFIFO_VIF);
	// The test leaves 40 quadwords of GS download waiting, and FQC shows 16 of them once FDR is
	// set, whatever count the written value carried.
	constexpr u32 kFqc16 = 16u << VifStat::FQC_SHIFT;
	constexpr u32 kEv0 = 1u << DMAC_VIF0, kEv1 = 1u << DMAC_VIF1, kEv10 = 1u << DMAC_MFIFO_VIF;

	// The 0xF row proves the order of the FBRST bits. STP sets VSS, STC then finds it, clears the
	// cycle count and schedules event 0 at once, and RST last stops the channel and drops the
	// event. That is why event 0 counts as scheduled although its pending bit is gone: 0x403
	// becomes 0x402. With RST ahead of STC the event would be left pending on a stopped channel.
	const StatRow kStatRows[] = {
		{"VIF0 STAT is read-only", 0, VifReg::STAT, 0xFFFFFFFF, VifStat::VPS, true, 3, 0, VifStat::VPS, kPending, 0, true, 3, 0,
			false},
		{"VIF1 STAT: only FDR and FQC change; a stalled idle channel keeps its events", 1, VifReg::STAT, 0xFFFFFFFF,
			VifStat::VSS | VifStat::MRK | (5u << VifStat::FQC_SHIFT), false, 0, 0,
			VifStat::VSS | VifStat::MRK | VifStat::FDR | kFqc16, kPending, 0, false, 0, 0, false},
		{"VIF1 STAT: FDR set under a running channel ends it with its interrupt", 1, VifReg::STAT, VifStat::FDR, 0, true, 3, 0,
			VifStat::FDR | kFqc16, kEv0, 0, false, 0, 1u << DMAC_CH_VIF1, false},
		{"VIF1 STAT: a stalled channel with data left also ends", 1, VifReg::STAT, VifStat::FDR, VifStat::INT, true, 2, 0,
			VifStat::INT | VifStat::FDR | kFqc16, kEv0, 0, false, 0, 1u << DMAC_CH_VIF1, false},
		{"VIF1 STAT: FDR cleared under a running stalled channel schedules its event", 1, VifReg::STAT, 0,
			VifStat::FDR | VifStat::VSS | kFqc16, true, 0, 0, VifStat::VSS, kPending, kEv1, true, 0, 0, false},
		{"VIF1 STAT: FDR left at 0 on a running channel", 1, VifReg::STAT, 0, 0, true, 4, 0, 0, kPending, kEv1, true, 4, 0,
			false},
		{"VIF0 FBRST 0xF: FBK, STP, STC, RST in that order", 0, VifReg::FBRST, 0xF, VifStat::VPS | (8u << VifStat::FQC_SHIFT),
			true, 5, 0, 0, kEv1 | kEv10, kEv0, false, 0, 0, true},
		{"VIF1 FBRST FBK", 1, VifReg::FBRST, VifFbrst::FBK, VifStat::VPS | VifStat::MRK, true, 5, 0, VifStat::VFS | VifStat::MRK,
			kEv0, 0, true, 5, 0, false},
		{"VIF0 FBRST FBK", 0, VifReg::FBRST, VifFbrst::FBK, VifStat::VPS, true, 5, 0, VifStat::VFS, kEv1 | kEv10, 0, true, 5, 0,
			false},
		{"VIF1 FBRST STP", 1, VifReg::FBRST, VifFbrst::STP, VifStat::VPS, true, 5, 0, VifStat::VSS, kPending, 0, true, 5, 0,
			false},
		{"STC with only INT set clears it and schedules nothing", 1, VifReg::FBRST, VifFbrst::STC, VifStat::INT | VifStat::ER1,
			true, 5, 0, 0, kPending, 0, true, 5, 0, false},
		{"STC with VSS on VIF0 schedules event 0", 0, VifReg::FBRST, VifFbrst::STC, VifStat::VSS | VifStat::ER0, true, 5, 0, 0,
			kPending, kEv0, true, 5, 0, true},
		{"STC with VIS on VIF1 schedules event 1", 1, VifReg::FBRST, VifFbrst::STC, VifStat::VIS, true, 5, 0, 0, kPending, kEv1,
			true, 5, 0, true},
		{"STC with VFS on VIF1 draining the MFIFO schedules event 10", 1, VifReg::FBRST, VifFbrst::STC, VifStat::VFS, true, 5,
			MFD_VIF1, 0, kPending, kEv10, true, 5, 0, true},
		{"STC with VSS on VIF1 reading back schedules nothing", 1, VifReg::FBRST, VifFbrst::STC, VifStat::VSS | VifStat::FDR,
			true, 5, 0, VifStat::FDR, kPending, 0, true, 5, 0, true},
		{"STC on an idle channel only clears", 0, VifReg::FBRST, VifFbrst::STC, VifStat::VSS, false, 0, 0, 0, kPending, 0, false,
			0, 0, true},
		{"VIF1 FBRST RST", 1, VifReg::FBRST, VifFbrst::RST, 0xFFFFFFFF, true, 5, 0, 0, kPending, 0, true, 5, 0, false},
	};

	TEST_F(VifRegistersTest, StatAndFbrstActOnTheUnitAndItsChannel)
	{
		for (const StatRow& row : kStatRows)
		{
			SCOPED_TRACE(row.what);
			ResetMachine();
			// The drain field starts at bit 2. With VIF1 as the drain, cancelling a stall has to
			// wake event 10 instead of event 1.
			SetReg(DMAC_CTRL, DMAC_CTRL_DMAE | (row.mfd << 2));
			vifStruct& vif = GetVif(row.unit);
			vif.gsDownloadQwc = 40;
			// Stored past the write handler, which lets a row begin with bits that a CPU write to
			// STAT cannot set.
			SetReg(Addr(row.unit, VifReg::STAT), row.stat_before);
			SetReg(Addr(row.unit, VifReg::FBRST), kKeep);
			DMACh& ch = Channel(row.unit);
			ch.chcr = row.running ? CHCR_STR : 0;
			ch.qwc = row.qwc;
			for (u32 n : {DMAC_VIF0, DMAC_VIF1, DMAC_MFIFO_VIF})
			{
				// All three events start out pending, so the pending bit cannot show a new
				// scheduling. The delay can: it stays 100 if untouched and becomes 0 if the write
				// scheduled the event.
				cpuRegs.eventDelay[n] = 100;
				cpuRegs.pendingEvents |= 1u << n;
			}
			u32& cycles = row.unit ? g_vif1Cycles : g_vif0Cycles;
			// An arbitrary nonzero count, so that a cleared count and an untouched one can be told
			// apart.
			cycles = 77;

			Write32(Addr(row.unit, row.reg), row.value);

			EXPECT_EQ(Reg(Addr(row.unit, VifReg::STAT)), row.stat_after);
			EXPECT_EQ(Reg(Addr(row.unit, VifReg::FBRST)), kKeep) << "FBRST is never stored";
			EXPECT_EQ(cpuRegs.pendingEvents, row.pending_after);
			u32 scheduled = 0;
			for (u32 n : {DMAC_VIF0, DMAC_VIF1, DMAC_MFIFO_VIF})
				scheduled |= cpuRegs.eventDelay[n] == 0 ? 1u << n : 0;
			EXPECT_EQ(scheduled, row.scheduled);
			EXPECT_EQ(ch.str(), row.running_after);
			EXPECT_EQ(ch.qwc, row.qwc_after);
			EXPECT_EQ(Reg(DMAC_STAT), row.dstat_after);
			EXPECT_EQ(cycles, row.cycles_cleared ? 0u : 77u);
		}
	}

	// The request depends on the channel running, but the kind does not: STP on the idle VIF1
	// leaves the request at 0 and still sets the kind to 2.
	TEST_F(VifRegistersTest, StopAndForceBreakRequestAStallOfTheRunningChannel)
	{
		struct Row
		{
			int unit;
			u32 bits;
			bool running;
			u8 requested;
			u32 kind;
		};
		const Row rows[] = {
			{0, VifFbrst::STP, true, 1, 2}, {1, VifFbrst::STP, false, 0, 2}, {1, VifFbrst::FBK, true, 1, 2},
			{0, VifFbrst::FBK, true, 0, 0}, // VIF0's force break requests nothing
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << "VIF" << row.unit << " bits " << row.bits);
			ResetMachine();
			Channel(row.unit).chcr = row.running ? CHCR_STR : 0;
			Write32(Addr(row.unit, VifReg::FBRST), row.bits);
			EXPECT_EQ(GetVif(row.unit).stallRequested, row.requested);
			EXPECT_EQ(GetVif(row.unit).stallKind, row.kind);
		}
		// Both force breaks run under one capture, and each unit must leave a log line with its
		// own name.
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				Write32(Addr(1, VifReg::FBRST), VifFbrst::FBK);
				Write32(Addr(0, VifReg::FBRST), VifFbrst::FBK);
				return 0;
			});
		EXPECT_NE(out.output.find("vif1 force break"), std::string::npos) << out.output;
		EXPECT_NE(out.output.find("vif0 force break"), std::string::npos) << out.output;
	}

	// ---- resets -----------------------------------------------------------------------------------

	TEST_F(VifRegistersTest, ResetThroughFbrstKeepsRowColumnAndTheUnitsOwnParts)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			SCOPED_TRACE(unit);
			ResetMachine();
			vifStruct& vif = GetVif(unit);
			// Fills every byte with a nonzero value, so anything the reset fails to clear is
			// visible in the byte loop below.
			std::memset(&vif, 0x5A, sizeof(vif));
			// Holds the ran-empty mark 0x10 together with two other bits. After VIF1's reset 0x13
			// has to become 0x10, and after VIF0's it has to become 0.
			vif.dmaFlags = 0x13;
			const vifStruct before = vif;
			for (u32 reg = 0; reg < VifReg::BlockBytes; reg += 4)
				SetReg(Addr(unit, reg), 0xC3C3C3C3);
			// The first and the last word of the FIFO's quadword, so that a clear reaching only
			// part of it would be noticed.
			SetReg(VIF0_FIFO, 0x11111111);
			SetReg(VIF0_FIFO + 12, 0x22222222);
			SetReg(GIF_STAT, GIF_STAT_M3P | 1);
			DMACh& ch = Channel(unit);
			// A second bit is set beside STR to show that VIF0's reset stops the channel by
			// clearing STR alone and keeps the rest of CHCR.
			ch.chcr = CHCR_STR | 0x100000;
			ch.qwc = 9;
			ch.madr = 0x2000;
			g_vif0Cycles = g_vif1Cycles = 5;
			cpuRegs.pendingEvents = (1u << DMAC_VIF0) | (1u << DMAC_VIF1);

			Write32(Addr(unit, VifReg::FBRST), VifFbrst::RST);

			EXPECT_EQ(std::memcmp(vif.row, before.row, sizeof(vif.row)), 0);
			EXPECT_EQ(std::memcmp(vif.col, before.col, sizeof(vif.col)), 0);
			const u8* bytes = reinterpret_cast<const u8*>(&vif);
			// Starts behind the row and column, which were compared with their old contents above,
			// and runs to the record's end. The two exceptions differ by unit: VIF0 comes out with
			// its transfer marked done, VIF1 with its ran-empty mark.
			for (size_t at = offsetof(vifStruct, payloadAddr); at < sizeof(vif); at++)
			{
				u8 expected = 0;
				if (at == offsetof(vifStruct, dmaDone) && unit == 0)
					expected = 1;
				if (at == offsetof(vifStruct, dmaFlags) && unit == 1)
					expected = 0x10; // the ran-empty mark survives
				ASSERT_EQ(bytes[at], expected) << "record byte " << at;
			}
			EXPECT_EQ(Reg(Addr(unit, VifReg::ERR)), 0u);
			EXPECT_EQ(Reg(Addr(unit, VifReg::MARK)), 0xC3C3C3C3u) << "the other registers stay";
			EXPECT_EQ(g_vif0Cycles + g_vif1Cycles, 10u) << "the cycle accumulators stay";
			EXPECT_EQ(ch.madr, 0x2000u);
			if (unit == 0)
			{
				// VIF0 loses only these fields of STAT and keeps its other bits, while VIF1's STAT
				// is cleared as a whole.
				EXPECT_EQ(Reg(Addr(0, VifReg::STAT)), 0xC3C3C3C3u & ~(VifStat::VPS | 0xF00u | VifStat::FQC0));
				EXPECT_EQ(ch.chcr, 0x100000u);
				EXPECT_EQ(ch.qwc, 0u);
				EXPECT_EQ(cpuRegs.pendingEvents, 1u << DMAC_VIF1);
				EXPECT_EQ(Reg(VIF0_FIFO) | Reg(VIF0_FIFO + 12), 0u) << "the VIF0 FIFO image is cleared";
				EXPECT_EQ(Reg(GIF_STAT), GIF_STAT_M3P | 1);
			}
			else
			{
				EXPECT_EQ(Reg(Addr(1, VifReg::STAT)), 0u);
				EXPECT_EQ(Reg(Addr(1, VifReg::MSKPATH3)), 0u);
				EXPECT_EQ(Reg(GIF_STAT), 1u) << "path 3 no longer masked by VIF1";
				EXPECT_EQ(ch.chcr, CHCR_STR | 0x100000u) << "VIF1's channel keeps running";
				EXPECT_EQ(ch.qwc, 9u);
				EXPECT_EQ(Reg(VIF0_FIFO), 0x11111111u);
			}
		}
	}

	// The full reset goes further than FBRST.RST: the row, the column and dmaDone are cleared as
	// well. The cycle count survives both.
	TEST_F(VifRegistersTest, AUnitResetClearsRecordBlockAndUnpackState)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			vifStruct& vif = GetVif(unit);
			std::memset(&vif, 0x77, sizeof(vif));
			// Goes 16 bytes past the register block, so that a clear running too far would hit a
			// seeded word.
			for (u32 reg = 0; reg < VifReg::BlockBytes + 16; reg += 4)
				SetReg(Addr(unit, reg), 0x99999999);
			nVif[unit].bufferedBytes = 100;
			// A wrong index on purpose: the reset has to put the unit's own number back, which for
			// VIF1 means that zeroing the structure is not enough.
			nVif[unit].unitIndex = 7;
			u32& cycles = unit ? g_vif1Cycles : g_vif0Cycles;
			cycles = 33;

			unit ? vif1Reset() : vif0Reset();

			EXPECT_EQ(RecordBytes(unit), Bytes(sizeof(vifStruct), 0)) << "dmaDone is 0 too";
			for (u32 reg = 0; reg < VifReg::BlockBytes; reg += 4)
				ASSERT_EQ(Reg(Addr(unit, reg)), 0u) << std::hex << reg;
			EXPECT_EQ(Reg(Addr(unit, VifReg::BlockBytes)), 0x99999999u) << "nothing past the block";
			EXPECT_EQ(nVif[unit].bufferedBytes, 0u);
			EXPECT_EQ(nVif[unit].unitIndex, static_cast<u32>(unit));
			EXPECT_EQ(cycles, 33u);
		}
	}

	// ---- save state -------------------------------------------------------------------------------

	Bytes SaveVif(int unit)
	{
		Bytes buffer;
		// Saving and loading go through the same freeze methods; the kind of state object passed
		// decides the direction.
		memSavingState state(buffer);
		EXPECT_TRUE(unit ? state.vif1Freeze() : state.vif0Freeze());
		return buffer;
	}

	bool LoadVif(int unit, const Bytes& bytes)
	{
		// Loads from a copy, so callers can load the same saved bytes again.
		Bytes buffer(bytes);
		memLoadingState state(buffer);
		return unit ? state.vif1Freeze() : state.vif0Freeze();
	}

	// The unit's whole saved state: cycles, record, buffered count and the buffer's bytes.
	Bytes UnitState(int unit)
	{
		// The record comes first here, unlike in the saved section. What matters is that the
		// buffer comes last and in full, because a test reaches the part past the saved bytes by
		// counting back from the end.
		Bytes out = RecordBytes(unit);
		const u32 cycles = unit ? g_vif1Cycles : g_vif0Cycles;
		const u8* c = reinterpret_cast<const u8*>(&cycles);
		out.insert(out.end(), c, c + 4);
		const u8* b = reinterpret_cast<const u8*>(&nVif[unit].bufferedBytes);
		out.insert(out.end(), b, b + 4);
		out.insert(out.end(), nVif[unit].buffer, nVif[unit].buffer + nVifStruct::BufferBytes);
		return out;
	}

	// Gives the unit recognisable contents that a load accepts. The byte pattern differs by
	// position and unit; byte 1 of the record is 18 for VIF0 and 19 for VIF1.
	void Patterned(int unit, u32 buffered)
	{
		vifStruct& vif = GetVif(unit);
		u8* bytes = reinterpret_cast<u8*>(&vif);
		for (size_t i = 0; i < sizeof(vif); i++)
			bytes[i] = static_cast<u8>(i * 13 + 5 + unit);
		// The pattern would leave arbitrary values in the fields a load checks, so they are set to
		// an open UNPACK with 4 words to come that resumes at word 2 of its quadword.
		vif.command = 0x6C;
		vif.phase = 1;
		vif.payloadWords = 4;
		vif.resumeWord = 2;
		(unit ? g_vif1Cycles : g_vif0Cycles) = 0x31323334u;
		nVif[unit].bufferedBytes = buffered;
		for (u32 i = 0; i < nVifStruct::BufferBytes; i++)
			nVif[unit].buffer[i] = static_cast<u8>(i * 7 + unit);
	}

	TEST_F(VifRegistersTest, TheSectionHoldsCyclesRecordAndTheBufferedBytes)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			SCOPED_TRACE(unit);
			Patterned(unit, 24);
			const Bytes saved = SaveVif(unit);
			// A section opens with its name in a 32-byte field padded with zeros.
			Bytes expected(32, 0);
			std::strcpy(reinterpret_cast<char*>(expected.data()), unit ? "VIF1dma" : "VIF0dma");
			// The count 0x31323334 as it lies in memory, low byte first.
			const u8 cycles[] = {0x34, 0x33, 0x32, 0x31};
			expected.insert(expected.end(), cycles, cycles + 4);
			const Bytes record = RecordBytes(unit);
			expected.insert(expected.end(), record.begin(), record.end());
			const u8 count[] = {24, 0, 0, 0};
			expected.insert(expected.end(), count, count + 4);
			expected.insert(expected.end(), nVif[unit].buffer, nVif[unit].buffer + 24);
			EXPECT_EQ(saved, expected);

			const Bytes before = UnitState(unit);
			// The unit reset leaves the cycle count alone, so it is zeroed separately. Otherwise a
			// load that forgot the count would still pass.
			unit ? vif1Reset() : vif0Reset();
			(unit ? g_vif1Cycles : g_vif0Cycles) = 0;
			ASSERT_TRUE(LoadVif(unit, saved));
			Bytes after = UnitState(unit);
			// What lay in the buffer past the saved bytes is not part of the state.
			Bytes want = before;
			// Only 24 bytes of the buffer were saved, so the remaining 4072 of its 4096 are
			// expected as zeros instead of the old pattern.
			std::fill(want.end() - (nVifStruct::BufferBytes - 24), want.end(), 0);
			EXPECT_EQ(after, want);
		}
	}

	TEST_F(VifRegistersTest, ALoadThatBreaksAnInvariantFailsAndChangesNothing)
	{
		struct Row
		{
			const char* what;
			u32 buffered;
			// Changes one or more fields of an otherwise valid record, so a refusal can be traced
			// to the field that the row names.
			void (*spoil)(vifStruct&);
			bool loads;
		};
		// Bytes buffered plus an UNPACK's remaining words must fit the 4096-byte buffer: 4000 + 25
		// * 4 is 4100 and fails, 4000 + 24 * 4 is 4096 and loads, and 1025 words fail even with
		// nothing buffered. The full-buffer row sets the remaining words to 0 because the
		// pattern's 4 would no longer fit. A resume word has to be 0 to 3, and phase 1 needs a
		// command.
		const Row rows[] = {
			{"5000 bytes buffered", 5000, [](vifStruct&) {}, false},
			{"a full buffer is sound", 4096, [](vifStruct& v) { v.payloadWords = 0; }, true},
			{"resume word 4", 16, [](vifStruct& v) { v.resumeWord = 4; }, false},
			{"phase 1 without a command", 0, [](vifStruct& v) { v.command = 0; }, false},
			{"an UNPACK's remaining words past the buffer", 4000, [](vifStruct& v) { v.payloadWords = 25; }, false},
			{"an UNPACK of 1025 words", 0, [](vifStruct& v) { v.payloadWords = 1025; }, false},
			{"an UNPACK whose words just fit", 4000, [](vifStruct& v) { v.payloadWords = 24; }, true},
			{"another command's long payload", 0,
				[](vifStruct& v)
				{
					// DIRECT does not collect its data in the unpack buffer, so the buffer's size
					// does not limit it: 262144 words are 65536 quadwords.
					v.command = 0x50;
					v.payloadWords = 262144;
				},
				true},
		};
		for (int unit = 0; unit < 2; unit++)
			for (const Row& row : rows)
			{
				SCOPED_TRACE(testing::Message() << "VIF" << unit << ": " << row.what);
				// A state as it stood when saved, with the spoiled field, written by hand.
				Patterned(unit, 0);
				vifStruct record = GetVif(unit);
				row.spoil(record);
				Bytes bytes(32, 0);
				std::strcpy(reinterpret_cast<char*>(bytes.data()), unit ? "VIF1dma" : "VIF0dma");
				const u32 cycles = 99;
				bytes.insert(bytes.end(), reinterpret_cast<const u8*>(&cycles), reinterpret_cast<const u8*>(&cycles) + 4);
				bytes.insert(bytes.end(), reinterpret_cast<const u8*>(&record), reinterpret_cast<const u8*>(&record + 1));
				bytes.insert(
					bytes.end(), reinterpret_cast<const u8*>(&row.buffered), reinterpret_cast<const u8*>(&row.buffered) + 4);
				// Supplies as many bytes as the count claims, even for 5000, so that row fails on
				// the count itself and not because the section is short.
				bytes.resize(bytes.size() + row.buffered, 0xAB);

				// The live unit gets another buffered count and cycle count than the section, so a
				// load that stored something before refusing would be seen.
				Patterned(unit, 8);
				const Bytes before = UnitState(unit);
				const bool loaded = LoadVif(unit, bytes);
				EXPECT_EQ(loaded, row.loads);
				if (!row.loads)
					EXPECT_EQ(UnitState(unit), before);
				else
				{
					EXPECT_EQ(std::memcmp(&GetVif(unit), &record, sizeof(record)), 0);
					EXPECT_EQ(nVif[unit].bufferedBytes, row.buffered);
					EXPECT_EQ(unit ? g_vif1Cycles : g_vif0Cycles, 99u);
				}
			}
	}

	TEST_F(VifRegistersTest, AShortSectionFailsAndChangesNothing)
	{
		Patterned(1, 40);
		const Bytes saved = SaveVif(1);
		Patterned(1, 8);
		const Bytes before = UnitState(1);
		// Tries every proper prefix, so the cut falls once at each byte of the name, the cycles,
		// the record, the count and the buffer. Nothing is held in the FIFO here; with held
		// quadwords, the prefix ending just before their block would be a valid section.
		for (size_t size = 0; size < saved.size(); size++)
		{
			ASSERT_FALSE(LoadVif(1, Bytes(saved.begin(), saved.begin() + size))) << size;
			ASSERT_EQ(UnitState(1), before) << size;
		}
	}
	// The FIFO window's quadwords that a halted unit holds: saved behind the section's other data, and
	// fed on after a load once the halt is cancelled.
	TEST_F(VifRegistersTest, TheQuadwordsTheFifoHoldsAreSavedAndGoOnAfterALoad)
	{
		using VifTest::Code;
		for (int unit = 0; unit < 2; unit++)
		{
			SCOPED_TRACE(unit);
			SetUp();
			// Saved while nothing is held, which gives the section's length without the extra
			// block and later serves as a section that lacks it.
			const Bytes empty = SaveVif(unit);
			// An interrupt halts the unit: the STMOD behind it and the next quadword stay held.
			VifTest::WriteFifo(unit, {Code(0x81, 0x0101), Code(0x05, 3), 0, 0});
			VifTest::WriteFifo(unit, {Code(0x07, 0x4242), 0, 0, 0});
			// The first quadword counts as held although its first command has already run,
			// because its other words still wait.
			ASSERT_EQ(g_vifFifo[unit].qwc, 2u);
			// A copy, since the loads below overwrite the live hold.
			const vifFifoHold held = g_vifFifo[unit];
			const Bytes saved = SaveVif(unit);

			Bytes tail(32, 0);
			std::strcpy(reinterpret_cast<char*>(tail.data()), unit ? "VIF1fifo" : "VIF0fifo");
			tail.insert(tail.end(), {2, 0, 0, 0});
			// Two quadwords are 8 words, so the block comes to 32 + 4 + 32 = 68 bytes.
			tail.insert(tail.end(), reinterpret_cast<const u8*>(held.words), reinterpret_cast<const u8*>(held.words + 8));
			ASSERT_EQ(saved.size(), empty.size() + tail.size()) << "the block comes last";
			EXPECT_EQ(Bytes(saved.end() - static_cast<long>(tail.size()), saved.end()), tail);

			// A section without held words, as every section was before they were kept, drops them.
			ASSERT_TRUE(LoadVif(unit, empty));
			EXPECT_EQ(g_vifFifo[unit].qwc, 0u);

			// The section does not carry STAT and the reset clears it. It is read here and written
			// back after the load, since STC can only release the unit if it finds the halt there.
			const u32 stat = vifRegRead(unit, VifReg::STAT);
			unit ? vif1Reset() : vif0Reset();
			ASSERT_TRUE(LoadVif(unit, saved));
			vifRegWrite(unit, VifReg::STAT, stat); // as the register image comes back
			EXPECT_EQ(g_vifFifo[unit].qwc, 2u);
			// Loading alone must not run the held words; MODE stays 0 until the halt is cancelled.
			EXPECT_EQ(vifRegRead(unit, VifReg::MODE), 0u);
			Write32(Addr(unit, VifReg::FBRST), VifFbrst::STC);
			EXPECT_EQ(vifRegRead(unit, VifReg::MODE), 3u);
			EXPECT_EQ(vifRegRead(unit, VifReg::MARK), 0x4242u);
			EXPECT_EQ(g_vifFifo[unit].qwc, 0u);
		}
	}

	TEST_F(VifRegistersTest, ABrokenBlockOfHeldQuadwordsFailsAndChangesNothing)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			SCOPED_TRACE(unit);
			SetUp();
			const Bytes section = SaveVif(unit);
			// Appends a block that claims qwc quadwords but carries only as many as stored says,
			// so the count and the data can be made to disagree.
			auto with_block = [&](u32 qwc, u32 stored)
			{
				Bytes bytes = section;
				Bytes tag(32, 0);
				std::strcpy(reinterpret_cast<char*>(tag.data()), unit ? "VIF1fifo" : "VIF0fifo");
				bytes.insert(bytes.end(), tag.begin(), tag.end());
				bytes.insert(bytes.end(), reinterpret_cast<const u8*>(&qwc), reinterpret_cast<const u8*>(&qwc) + 4);
				bytes.resize(bytes.size() + 16 * stored, 0x5A);
				return bytes;
			};
			const u32 depth = vifFifoHold::Depth[unit];
			struct Row
			{
				const char* what;
				Bytes bytes;
				bool loads;
			};
			// A count of 0 is refused because a save with nothing held writes no block at all. The
			// row above the depth carries all its quadwords, so it fails on the count, while the
			// cut row is 16 bytes short of the 3 quadwords it claims.
			const Row rows[] = {
				{"none held", with_block(0, 0), false},
				{"more than the FIFO holds", with_block(depth + 1, depth + 1), false},
				{"cut inside the words", with_block(3, 2), false},
				{"a full FIFO", with_block(depth, depth), true},
			};
			for (const Row& row : rows)
			{
				SCOPED_TRACE(row.what);
				Patterned(unit, 8);
				// One held quadword with a known first word, so that a refused load can be shown
				// to leave the live FIFO as it was and an accepted one to replace it.
				g_vifFifo[unit].qwc = 1;
				g_vifFifo[unit].words[0] = 0x77;
				const Bytes before = UnitState(unit);
				EXPECT_EQ(LoadVif(unit, row.bytes), row.loads);
				if (row.loads)
				{
					EXPECT_EQ(g_vifFifo[unit].qwc, depth);
					EXPECT_EQ(g_vifFifo[unit].words[0], 0x5A5A5A5Au);
					continue;
				}
				EXPECT_EQ(UnitState(unit), before);
				EXPECT_EQ(g_vifFifo[unit].qwc, 1u);
				EXPECT_EQ(g_vifFifo[unit].words[0], 0x77u);
			}
		}
	}
} // namespace
