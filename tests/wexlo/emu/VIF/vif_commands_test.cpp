// The VIF command interpreter: packets of commands through VIF0transfer and VIF1transfer, what each
// command does to the registers, the micro memory, the VU drivers and the GIF's path 2, the stalls
// it asks for, and a packet cut in two giving what it gives whole.
#include "tests/common/log_capture.h"
#include "tests/wexlo/GS/GifStream.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"
#include "tests/wexlo/emu/VIF/VifTestSupport.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/MTVU/MTVU.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/mtgs/ZADA.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace HwTest;

namespace
{
	using namespace VifTest;

	// SetUp installs these as the VU drivers for every test. They live as long as the program, so
	// what one test recorded is still there until Forget drops it.
	RecordingVU s_vu0(0), s_vu1(1);
	// Offset, size and path number of each packet the ZADA hook reports. The hook's lambda
	// captures nothing, so what it fills has to have static storage.
	std::vector<std::tuple<u32, u32, int>> s_packets;

	// Shares its name with the scope that holds the register offsets. Name lookup before `::`
	// ignores functions, so `VifReg(1, VifReg::MODE)` finds this function first and the scope
	// second.
	u32 VifReg(int unit, u32 reg)
	{
		return vifRegRead(unit, reg);
	}

	// Tests also call SetUp themselves to start again in mid-test, so it has to give the same
	// fresh state with no TearDown in between.
	class VifCommandsTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			CpuVU0 = &s_vu0;
			CpuVU1 = &s_vu1;
			for (RecordingVU* vu : {&s_vu0, &s_vu1})
			{
				vu->Forget();
				// Must come after Forget, which turns it off. With it on, Execute clears the
				// unit's running bit at once, so a started program does not make the next command
				// wait.
				vu->finishes = true;
			}
			// Observe copies the ring from the buffer's start up to the write position, so entries
			// of an earlier run would spoil the comparison.
			vu1Thread.Reset();
			s_packets.clear();
			ZADA::Internal::SetPathPacketHook(
				[](u32 offset, u32 size, GIF_PATH path) { s_packets.emplace_back(offset, size, static_cast<int>(path)); });
			g_vif0Cycles = g_vif1Cycles = 0;
		}
		void TearDown() override
		{
			// Unhooked so that packets sent after this test no longer land in s_packets.
			ZADA::Internal::SetPathPacketHook(nullptr);
			vu1Thread.Reset();
			CpuVU0 = CpuVU1 = nullptr;
		}
	};

	// ---- one VIF1 packet of every kind of command, whole and cut in two ------------------------

	// STCYCL, STMOD, STMASK, STROW, MPG, MSCAL and DIRECT with a one-quadword image for the GS.
	Words MixedPacket()
	{
		// A GIF tag for one quadword of image data (FLG 2), the last of its packet. Tag and image
		// together make the two quadwords the DIRECT below announces.
		const ::Quad tag = Tag({.nloop = 1, .flg = 2, .eop = true});
		// The test indexes these 24 words by position: 9 is MPG with its code in 10 to 13, 14 is
		// MSCAL, 15 is DIRECT with its data in 16 to 23. A word added or removed in front shifts
		// those indices and the cut positions checked in the loop.
		return {
			Code(0x01, 0x0204), // STCYCL CL 4 WL 2
			Code(0x05, 0x0002), // STMOD 2
			Code(0x20),
			0xA5A5F00F, // STMASK
			Code(0x30),
			11,
			22,
			33,
			44, // STROW
			Code(0x4A, 0x0010, 2),
			0x8000033C,
			0x400002FF,
			0x8000033C,
			0x000002FF,         // MPG at pair 0x10
			Code(0x14, 0x0010), // MSCAL 0x10
			Code(0x50, 2),      // DIRECT, two quadwords
			static_cast<u32>(tag.lo),
			static_cast<u32>(tag.lo >> 32),
			static_cast<u32>(tag.hi),
			static_cast<u32>(tag.hi >> 32),
			0x01020304,
			0x05060708,
			0x090A0B0C,
			0x0D0E0F10,
		};
	}

	// All that a run of the mixed packet leaves behind. The defaulted comparison takes in every
	// field, so a field added here must also be filled in Observe, and it then has to be equal for
	// every cut.
	struct Outcome
	{
		u32 cycle, mode, mask, tops, top, stat;
		Words row;
		std::vector<u8> micro;
		// A set of bytes and not the list of calls: an upload cut in two may invalidate its range
		// in pieces, and the pieces must compare equal to one call over the whole range.
		std::set<u32> cleared; // micro-memory bytes invalidated
		std::vector<u32> starts;
		std::vector<u8> path2;
		// Only the number of packets; their offsets and sizes are checked once, for the whole
		// packet.
		size_t packets;
		Words ring;
		bool operator==(const Outcome&) const = default;
	};

	// Reads VIF1 and VU1 only, so it suits packets sent to unit 1.
	Outcome Observe()
	{
		Outcome o;
		o.cycle = VifReg(1, VifReg::CYCLE);
		o.mode = VifReg(1, VifReg::MODE);
		o.mask = VifReg(1, VifReg::MASK);
		o.tops = VifReg(1, VifReg::TOPS);
		o.top = VifReg(1, VifReg::TOP);
		o.stat = VifReg(1, VifReg::STAT);
		o.row.assign(vif1.row, vif1.row + 4);
		// MPG addresses count instruction pairs of 8 bytes: pair 0x10 is byte 0x80, and two pairs
		// end at 0x90.
		o.micro.assign(vuRegs[1].microMem + 0x80, vuRegs[1].microMem + 0x90);
		// Turns each recorded (address, size) into its single bytes, so {0x80, 16} gives 0x80 to
		// 0x8F.
		for (const auto& [addr, size] : s_vu1.clears)
			for (u32 b = addr; b < addr + size; b++)
				o.cleared.insert(b);
		o.starts = s_vu1.starts;
		const Gif_Path& p2 = gifUnit.gifPath[GIF_PATH_2];
		// The bytes path 2 holds up to its fill mark: the tag and the image, 32 bytes for the
		// mixed packet.
		o.path2.assign(p2.bytes, p2.bytes + p2.fill);
		o.packets = s_packets.size();
		o.ring.assign(vu1Thread.buffer, vu1Thread.buffer + vu1Thread.m_write_pos);
		return o;
	}

	TEST_F(VifCommandsTest, AMixedVif1PacketGivesTheSameResultWholeAndCutAtEveryWord)
	{
		const Words packet = MixedPacket();
		// The fixture has run this already; calling it again gives the whole run the same start as
		// each cut run below.
		SetUp();
		Transfer(1, packet);
		const Outcome whole = Observe();

		EXPECT_EQ(whole.cycle, 0x0204u);
		EXPECT_EQ(whole.mode, 2u);
		EXPECT_EQ(whole.mask, 0xA5A5F00Fu);
		EXPECT_EQ(whole.row, (Words{11, 22, 33, 44}));
		// STROW is the one command of the packet that leaves an entry in the VU thread's ring: its
		// kind, then the four row values.
		EXPECT_EQ(whole.ring, (Words{VU_Thread::MTVU_VIF_WRITE_ROW, 11, 22, 33, 44}));
		const std::vector<u8> micro(reinterpret_cast<const u8*>(&packet[10]), reinterpret_cast<const u8*>(&packet[14]));
		EXPECT_EQ(whole.micro, micro);
		EXPECT_EQ(whole.cleared,
			(std::set<u32>{0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F}));
		EXPECT_EQ(whole.starts, (std::vector<u32>{0x10 * 8})) << "VU1 starts at pair 0x10";
		const std::vector<u8> direct(
			reinterpret_cast<const u8*>(&packet[16]), reinterpret_cast<const u8*>(packet.data() + packet.size()));
		EXPECT_EQ(whole.path2, direct);
		// One packet from offset 0, 32 bytes long: the tag's quadword and the image's.
		EXPECT_EQ(s_packets, (std::vector<std::tuple<u32, u32, int>>{{0, 32, GIF_PATH_2}})) << "path 2 sent the image";
		EXPECT_TRUE(whole.stat & VifStat::DBF) << "the start switched the double buffer";
		// No command is left open, and the program MSCAL queued has been started.
		EXPECT_EQ(vif1.command, 0u);
		EXPECT_EQ(vif1.queuedProgram, 0u);

		// From 1 to 23, so neither part is ever empty.
		for (size_t cut = 1; cut < packet.size(); cut++)
		{
			SCOPED_TRACE(testing::Message() << "cut after word " << cut);
			SetUp();
			Transfer(1, Words(packet.begin(), packet.begin() + cut));
			// These cuts fall inside the MPG data, words 10 to 13. A cut after word 11 has
			// delivered one of the four, so three are outstanding.
			if (cut > 10 && cut < 14)
			{
				EXPECT_EQ(vif1.phase, 1u) << "the upload waits for the rest";
				EXPECT_EQ(vif1.payloadWords, 14 - cut);
			}
			Transfer(1, Words(packet.begin() + cut, packet.end()));
			EXPECT_EQ(Observe(), whole);
		}
	}

	// ---- the micro-code upload --------------------------------------------------------------

	TEST_F(VifCommandsTest, AnUploadWrapsAtTheEndOfMicroMemoryAndInvalidatesOnlyItsFirstPart)
	{
		// Pair 0x1F8 is byte 0xFC0, 64 bytes below the end of VU0's 4 KB. The 16 pairs take 128
		// bytes, so words 0 to 15 fill the end and words 16 to 31 go on at address 0.
		Words packet = {Code(0x4A, 0x1F8, 16)};
		for (u32 i = 0; i < 32; i++)
			packet.push_back(0x1000 + i);
		Transfer(0, packet);
		const u32* micro = reinterpret_cast<const u32*>(vuRegs[0].microMem);
		for (u32 i = 0; i < 16; i++)
		{
			EXPECT_EQ(micro[0xFC0 / 4 + i], 0x1000 + i) << i;
			EXPECT_EQ(micro[i], 0x1010 + i) << i;
		}
		// Exactly one invalidation, for the 64 bytes up to the end; the part that wrapped to
		// address 0 gets none.
		EXPECT_EQ(s_vu0.clears, (std::vector<std::pair<u32, u32>>{{0xFC0, 64}}));
		EXPECT_EQ(vif0.command, 0u);
		EXPECT_EQ(vif0.payloadAddr, 64u) << "the byte count written at the start";
	}

	TEST_F(VifCommandsTest, ZeroCountsMeanTheLargestUploadAndDirect)
	{
		// With no data behind it, the command stays open and payloadWords shows the full count:
		// 256 instructions of two words are 512.
		Transfer(1, {Code(0x4A, 0, 0)});
		EXPECT_EQ(vif1.payloadWords, 512u) << "256 instructions";
		// The upload is still waiting for its 512 words; without the reset the DIRECT word would
		// be taken as micro code.
		vif1Reset();
		Transfer(1, {Code(0x50, 0)});
		// 65536 quadwords of four words each.
		EXPECT_EQ(vif1.payloadWords, 262144u) << "65536 quadwords";
		EXPECT_EQ(vif1.phase, 1u);
	}

	// ---- program starts ---------------------------------------------------------------------

	TEST_F(VifCommandsTest, Vif1StartsSwitchTheDoubleBufferAndOffsetResetsIt)
	{
		// With instant VU1 off, MSCAL starts its program in its own handler.
		EmuConfig.Speedhacks.vu1Instant = false;
		// OFFSET clears DBF and sets TOPS to BASE, 0x100. MSCAL then copies TOPS to TOP, sets TOPS
		// to BASE + OFST, 0x100 + 0x40, and flips DBF.
		Transfer(1, {Code(0x03, 0x100), Code(0x02, 0x040), Code(0x14, 0)}); // BASE, OFFSET, MSCAL
		EXPECT_EQ(VifReg(1, VifReg::TOP), 0x100u) << "TOP from TOPS, which OFFSET set to BASE";
		EXPECT_EQ(VifReg(1, VifReg::TOPS), 0x140u) << "DBF was clear: BASE + OFST";
		EXPECT_TRUE(VifReg(1, VifReg::STAT) & VifStat::DBF);
		// Marks VU1 idle, so the second MSCAL goes ahead and does not wait for the first program.
		VpuStat() = 0;
		Transfer(1, {Code(0x14, 0)});
		EXPECT_EQ(VifReg(1, VifReg::TOP), 0x140u);
		EXPECT_EQ(VifReg(1, VifReg::TOPS), 0x100u) << "DBF was set: BASE";
		EXPECT_FALSE(VifReg(1, VifReg::STAT) & VifStat::DBF);
		Transfer(1, {Code(0x02, 0x040)});
		EXPECT_FALSE(VifReg(1, VifReg::STAT) & VifStat::DBF);
		EXPECT_EQ(VifReg(1, VifReg::TOPS), 0x100u);
	}

	TEST_F(VifCommandsTest, WhenAQueuedProgramStarts)
	{
		struct Row
		{
			const char* what;
			bool instant;
			Words packet;
			bool started_by_handler; // before the end of the packet
		};
		const Row rows[] = {
			{"instant VU1 waits for the packet's end", true, {Code(0x14, 5), Code(0x01)}, false},
			{"an UNPACK behind starts it at once", true, {Code(0x14, 5), Code(0x6C, 0, 1)}, true},
			{"timed VU1 starts at once", false, {Code(0x14, 5), Code(0x01)}, true},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			SetUp();
			EmuConfig.Speedhacks.vu1Instant = row.instant;
			// The packet is cut after the MSCAL: what started by then started in the handler.
			Words first(row.packet.begin(), row.packet.begin() + 2);
			// The loop takes its word count from here. Calling it directly leaves out what
			// VIF1transfer does at the end of a packet, so a program that is still queued stays
			// visible.
			vif1.packetWords = 2;
			u32* p = first.data();
			vifTransferLoop<1>(p);
			EXPECT_EQ(s_vu1.starts.size(), row.started_by_handler ? 1u : 0u);
			EXPECT_EQ(vif1.queuedProgram, row.started_by_handler ? 0u : 1u);
			// Starts what is still queued. The check below wants exactly one start in every row,
			// so a program the handler already started must not start a second time.
			vifExecQueue(1);
			EXPECT_EQ(s_vu1.starts, (std::vector<u32>{5 * 8}));
		}
	}

	TEST_F(VifCommandsTest, MscntContinuesWhereTheVuStopped)
	{
		// MSCNT names no address: its queued start is 0xFFFFFFFF, and the start address comes from
		// TPC instead, 0x33 * 8 = 0x198.
		vuRegs[0].VI[VUReg::TPC].UL = 0x33;
		Transfer(0, {Code(0x17)});
		EXPECT_EQ(vif0.queuedProgram, 0u);
		EXPECT_EQ(vif0.queuedStart, 0xFFFFFFFFu);
		EXPECT_EQ(s_vu0.starts, (std::vector<u32>{0x33 * 8}));
	}

	TEST_F(VifCommandsTest, AnItopsOverrunIsLoggedAndMasked)
	{
		// 300 is 0x12C, too large for the register; the low eight bits, 0x2C, leave 44.
		SetReg(vifBase(0) + VifReg::ITOPS, 300);
		// RunWithLog runs its function in a child process, so only the output and exit code come
		// back. The second Transfer repeats the command here, where the registers can be read.
		const auto out = quorel::testing::RunWithLog([] { return Transfer(0, {Code(0x14)}) ? 0 : 1; });
		EXPECT_NE(out.output.find("VIF0 ITOP overrun! 12c"), std::string::npos) << out.output;
		Transfer(0, {Code(0x14)});
		EXPECT_EQ(VifReg(0, VifReg::ITOP), 44u);
		EXPECT_EQ(VifReg(0, VifReg::ITOPS), 44u);
	}

	// ---- stalls -----------------------------------------------------------------------------

	TEST_F(VifCommandsTest, CommandsThatWaitStallAndTakeNothing)
	{
		struct Row
		{
			const char* what;
			int unit;
			Words packet;
			std::function<void()> arrange;
			u32 taken; // words of the packet consumed
			// 0 for no stall, 1 for a command that waits for a VU or the GIF, 2 for a stall by an
			// undefined command.
			u32 stall_kind;
			// A row with 0 here checks nothing: the masked value is then 0 on both sides. The same
			// holds for gif_stat_bits.
			u32 stat_bits; // VIF STAT bits expected set
			u32 gif_stat_bits;
		};
		// Both are needed: the bit makes VU1 look busy, and the driver must not clear it if
		// something is executed.
		const auto vu1_runs = []
		{
			VpuStat() |= VUStat::VU1_RUNNING;
			s_vu1.finishes = false;
		};
		const auto apath = [](u32 path) { SetReg(GIF_STAT, path << GIF_STAT_APATH_SHIFT); };
		// Waiting commands take 0 words, so the same word is read again later. DIRECT is the
		// exception: its command word is taken, its data waits and P2Q is raised. ERR.ME1 (value
		// 4) lets an undefined command pass like a NOP, so the word behind it is taken too.
		const Row rows[] = {
			{"MSCAL while VU1 runs", 1, {Code(0x14, 2)}, vu1_runs, 0, 1, VifStat::VEW, 0},
			{"FLUSHE while VU1 runs", 1, {Code(0x10)}, vu1_runs, 0, 1, VifStat::VEW, 0},
			{"MPG while VU1 runs", 1, {Code(0x4A, 0, 1), 0, 0}, vu1_runs, 0, 1, VifStat::VEW, 0},
			{"FLUSH while path 1 holds the bus", 1, {Code(0x11)}, [&] { apath(1); }, 0, 1, VifStat::VGW, 0},
			{"FLUSHA while path 3 holds the bus", 1, {Code(0x13)}, [&] { apath(3); }, 0, 1, VifStat::VGW, 0},
			{"FLUSHA with path 3 idle", 1, {Code(0x13)}, [] {}, 1, 0, 0, 0},
			{"DIRECT while path 1 holds the bus", 1, {Code(0x50, 1), 1, 2, 3, 4}, [&] { apath(1); }, 1, 1, VifStat::VGW,
				GIF_STAT_P2Q},
			{"NOP before a masking MSKPATH3", 1, {Code(0x00), Code(0x06, 0x8001)}, [] {}, 1, 1, 0, 0},
			{"NOP before MSKPATH3 with bit 0 clear", 1, {Code(0x00), Code(0x06, 0x8000)}, [] {}, 2, 0, 0, GIF_STAT_M3P},
			{"an undefined command", 1, {Code(0x08), Code(0x01, 7)}, [] {}, 1, 2, VifStat::ER1, 0},
			{"an undefined command with ERR.ME1", 1, {Code(0x08), Code(0x01, 7)}, [] { SetReg(vifBase(1) + VifReg::ERR, 4); }, 2,
				0, 0, 0},
			{"VIF1's OFFSET on VIF0", 0, {Code(0x02, 1), Code(0x01, 7)}, [] {}, 1, 2, VifStat::ER1, 0},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			SetUp();
			// A wait stalls the transfer only while the unit's DMA channel runs.
			Channel(row.unit).chcr = CHCR_STR;
			Channel(row.unit).qwc = 4;
			row.arrange();
			// The log in a child, the state here.
			const auto out = quorel::testing::RunWithLog([&] { return Transfer(row.unit, row.packet) ? 0 : 1; });
			const bool went_on = Transfer(row.unit, row.packet);
			const vifStruct& vif = GetVif(row.unit);
			// packetWords is what the loop left over. DIRECT's packet of 5 words with 4 left gives
			// 1 taken.
			EXPECT_EQ(row.packet.size() - vif.packetWords, row.taken);
			EXPECT_EQ(went_on, row.stall_kind == 0);
			EXPECT_EQ(out.exitCode, row.stall_kind == 0 ? 0 : 1);
			EXPECT_EQ(vif.stallRequested, row.stall_kind != 0);
			if (row.stall_kind)
			{
				EXPECT_EQ(vif.stallKind, row.stall_kind);
			}
			EXPECT_EQ(VifReg(row.unit, VifReg::STAT) & row.stat_bits, row.stat_bits);
			EXPECT_EQ(Reg(GIF_STAT) & row.gif_stat_bits, row.gif_stat_bits);
			// Told by the expected ER1 bit, so the ERR.ME1 row, which expects no bit, also expects
			// no message in the log.
			const bool undefined = row.stat_bits == VifStat::ER1;
			EXPECT_EQ(out.output.find("Unknown VifCmd") != std::string::npos, undefined) << out.output;
		}
	}

	TEST_F(VifCommandsTest, AStalledCommandResumesWithTheSameWord)
	{
		// FLUSHE waits for VU1; once it stopped the same command word goes on.
		Channel(1).chcr = CHCR_STR;
		VpuStat() |= VUStat::VU1_RUNNING;
		s_vu1.finishes = false;
		Words packet = {Code(0x10), Code(0x07, 0x1234)};
		EXPECT_FALSE(VIF1transfer(packet.data(), 2));
		// FLUSHE is recorded as the open command although its word was not consumed.
		EXPECT_EQ(vif1.command, 0x10u);
		EXPECT_TRUE(cpuRegs.dmaStallMask & (1u << DMAC_VIF1)) << "the DMA event waits";
		VpuStat() = 0;
		// Lifts the stall by hand, as no DMA event runs here.
		vif1.stallRequested = 0;
		vif1.waitForVu = 0;
		// The same pointer and count as before: the stalled call took nothing, so the packet
		// starts again at FLUSHE.
		EXPECT_TRUE(VIF1transfer(packet.data(), 2));
		EXPECT_EQ(VifReg(1, VifReg::MARK), 0x1234u);
		EXPECT_TRUE(VifReg(1, VifReg::STAT) & VifStat::MRK);
	}

	TEST_F(VifCommandsTest, AnInterruptBitStallsAfterItsCommandAndHoldsTheNextOne)
	{
		Channel(1).chcr = CHCR_STR;
		Channel(1).qwc = 1;
		// Bit 7 of the command byte asks for an interrupt, so 0x81 is STCYCL with one. The four
		// words make up the channel's single quadword.
		Words packet = {Code(0x80 | 0x01, 0x0101), Code(0x05, 3), 0, 0};
		EXPECT_FALSE(VIF1transfer(packet.data(), 4));
		EXPECT_EQ(vif1.irqPending, 1u);
		EXPECT_EQ(vif1.stallKind, 2u);
		EXPECT_EQ(VifReg(1, VifReg::CYCLE), 0x0101u);
		EXPECT_EQ(VifReg(1, VifReg::MODE), 0u) << "the next command waits for the interrupt";
		// STCYCL's word is done, so decoding goes on at word 1. The quadword is not finished,
		// which is why QWC stays at 1.
		EXPECT_EQ(vif1.resumeWord, 1u);
		EXPECT_EQ(vif1.resumeWordValid, 1u);
		EXPECT_EQ(Channel(1).qwc, 1u);

		// With ERR.MII the bit is not looked at.
		SetUp();
		Channel(1).chcr = CHCR_STR;
		// Bit 0 of ERR is MII.
		SetReg(vifBase(1) + VifReg::ERR, 1);
		EXPECT_TRUE(VIF1transfer(packet.data(), 4));
		EXPECT_EQ(vif1.irqPending, 0u);
		EXPECT_EQ(VifReg(1, VifReg::MODE), 3u);

		// An undefined command drops its interrupt bit.
		SetUp();
		Channel(1).chcr = CHCR_STR;
		// The undefined command 0x08 with the interrupt bit set.
		Words undefined = {Code(0x88)};
		VIF1transfer(undefined.data(), 1);
		EXPECT_EQ(vif1.irqPending, 0u);
		EXPECT_TRUE(VifReg(1, VifReg::STAT) & VifStat::ER1);
	}

	TEST_F(VifCommandsTest, ADmaPacketMovesTheChannelPastWhatItTook)
	{
		// 6 of 8 words: one quadword done, decoding resumes at word 2 of the next.
		Channel(1).chcr = CHCR_STR;
		Channel(1).madr = 0x1000;
		Channel(1).qwc = 2;
		VpuStat() |= VUStat::VU1_RUNNING;
		s_vu1.finishes = false;
		// FLUSHE at word 6 waits for VU1, so the six NOPs before it are what the call takes.
		Words packet = {Code(0x00), Code(0x00), Code(0x00), Code(0x00), Code(0x00), Code(0x00), Code(0x10), Code(0x00)};
		VIF1transfer(packet.data(), 8);
		// 6 / 4 gives one whole quadword, which moves MADR by 16 and QWC by 1; the remainder 2 is
		// the resume word.
		EXPECT_EQ(Channel(1).madr, 0x1010u);
		EXPECT_EQ(Channel(1).qwc, 1u);
		EXPECT_EQ(vif1.resumeWord, 2u);
		EXPECT_EQ(vif1.resumeWordValid, 1u);
		// One cycle for every two words: 6 words cost 3.
		EXPECT_EQ(g_vif1Cycles, 3u);
	}

	TEST_F(VifCommandsTest, AResumedDmaPacketCountsFromTheStartOfItsQuadword)
	{
		// Three quadwords; FLUSHE at word 6 waits for VU1, so the first call takes one quadword and
		// two words of the next. The second call starts at that word and takes the rest.
		Channel(1).chcr = CHCR_STR;
		Channel(1).madr = 0x2000;
		Channel(1).qwc = 3;
		VpuStat() |= VUStat::VU1_RUNNING;
		s_vu1.finishes = false;
		Words packet(12, Code(0x00));
		packet[6] = Code(0x10);
		packet[9] = Code(0x07, 0x4321); // MARK
		EXPECT_FALSE(VIF1transfer(packet.data(), 12));
		EXPECT_EQ(Channel(1).madr, 0x2010u);
		EXPECT_EQ(Channel(1).qwc, 2u);
		EXPECT_EQ(vif1.resumeWord, 2u);
		EXPECT_EQ(vif1.resumeWordValid, 1u);
		EXPECT_EQ(g_vif1Cycles, 3u);

		VpuStat() = 0;
		vif1.stallRequested = 0;
		vif1.waitForVu = 0;
		// Cleared so that the check at the end sees the second call's cycles alone.
		g_vif1Cycles = 0;
		// The pointer is at word 6, in the middle of a quadword. Its two words already taken are
		// counted again: 2 + 6 = 8 words, so MADR moves by two quadwords from 0x2010 to 0x2030,
		// where six words alone would give one.
		EXPECT_TRUE(VIF1transfer(packet.data() + 6, 6));
		EXPECT_EQ(VifReg(1, VifReg::MARK), 0x4321u);
		EXPECT_EQ(Channel(1).madr, 0x2030u) << "both quadwords the second call finished";
		EXPECT_EQ(Channel(1).qwc, 0u);
		EXPECT_EQ(vif1.resumeWordValid, 0u);
		EXPECT_EQ(vif1.resumeWord, 0u);
		EXPECT_EQ(g_vif1Cycles, 4u) << "eight words from the quadword's start";
	}

	TEST_F(VifCommandsTest, AFifoPacketThatStallsWarnsAndStopsDecoding)
	{
		// The channel does not run: the wait cannot stall the DMA, so the loop itself stops at the
		// command that took nothing and says so.
		for (const int unit : {0, 1})
		{
			SCOPED_TRACE(testing::Message() << "VIF" << unit);
			for (const bool channel_runs : {false, true})
			{
				SetUp();
				Channel(unit).chcr = channel_runs ? CHCR_STR : 0;
				VpuStat() |= unit ? VUStat::VU1_RUNNING : VUStat::VU0_RUNNING;
				(unit ? s_vu1 : s_vu0).finishes = false;
				Words packet = {Code(0x10), Code(0x07, 0x1234), 0, 0}; // FLUSHE, MARK
				const auto out = quorel::testing::RunWithLog(
					[&]
					{
						Words copy = packet;
						return (unit ? VIF1transfer(copy.data(), 4) : VIF0transfer(copy.data(), 4)) ? 0 : 1;
					});
				// Expected only when the channel is stopped; with a running channel the same wait
				// is an ordinary DMA stall.
				const std::string warning = "Warning! VIF" + std::to_string(unit) + " stalled during FIFO transfer!";
				EXPECT_EQ(out.output.find(warning) != std::string::npos, !channel_runs) << out.output;
				// With the channel stopped the transfer returns true although FLUSHE took nothing,
				// so its return value alone does not tell that the packet was consumed.
				EXPECT_EQ(out.exitCode, channel_runs ? 1 : 0) << "only a running channel stalls";
				unit ? VIF1transfer(packet.data(), 4) : VIF0transfer(packet.data(), 4);
				const vifStruct& vif = GetVif(unit);
				EXPECT_EQ(vif.command, 0x10u) << "FLUSHE stays open";
				EXPECT_EQ(vif.packetWords, 4u);
				EXPECT_EQ(VifReg(unit, VifReg::MARK), 0u) << "nothing behind it was decoded";
			}
		}
	}

	// ---- GIF path 2 -------------------------------------------------------------------------

	TEST_F(VifCommandsTest, Path2TakesTheBusByTheGifState)
	{
		struct Row
		{
			u32 stat;
			s32 path3_state;
			bool signal;
			bool direct;
			bool directhl;
		};
		const u32 a1 = 1u << GIF_STAT_APATH_SHIFT, a2 = 2u << GIF_STAT_APATH_SHIFT, a3 = 3u << GIF_STAT_APATH_SHIFT;
		// DIRECT and DIRECTHL differ in one row: with IMT set and path 3 in an image transfer,
		// DIRECT may cut in and DIRECTHL may not. PSE, DIR, a held signal or path 1 on the bus
		// keep both out.
		const Row rows[] = {
			{0, 0, false, true, true},
			{a2, 0, false, true, true},
			{a1, 0, false, false, false},
			{GIF_STAT_PSE, 0, false, false, false},
			{a2 | GIF_STAT_DIR, 0, false, false, false},
			{0, 0, true, false, false},
			{a3, GIF_PATH_IMAGE, false, false, false},
			{a3 | GIF_STAT_IMT, GIF_PATH_IMAGE, false, true, false},
			{a3 | GIF_STAT_IMT, GIF_PATH_PACKED, false, false, false},
			{a3 | GIF_STAT_IMT | GIF_STAT_PSE, GIF_PATH_IMAGE, false, false, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << std::hex << "GIF_STAT " << row.stat << " path 3 state " << row.path3_state
											<< " signal " << row.signal);
			for (const bool hl : {false, true})
			{
				// Needed for each kind as well: a quadword DIRECT left in path 2 would otherwise
				// count in DIRECTHL's fill.
				SetUp();
				SetReg(GIF_STAT, row.stat);
				gifUnit.gifPath[GIF_PATH_3].pstate = row.path3_state;
				gifUnit.held_signal.held = row.signal;
				if (!hl)
				{
					EXPECT_EQ(gifUnit.CanDoPath2(), row.direct);
				}
				Words packet = {Code(hl ? 0x51 : 0x50, 1), 1, 2, 3, 4};
				VIF1transfer(packet.data(), 5);
				const bool sent = hl ? row.directhl : row.direct;
				// One quadword of data is 16 bytes; a refused command leaves path 2 empty.
				EXPECT_EQ(gifUnit.gifPath[GIF_PATH_2].fill, sent ? 16u : 0u) << (hl ? "DIRECTHL" : "DIRECT");
				// Holds in the refused rows too: the kind is noted whether or not the data went
				// through.
				EXPECT_EQ(gifUnit.last_kind, hl ? 0x401u : 0x301u);
			}
		}
	}

	TEST_F(VifCommandsTest, Mskpath3MasksPath3AndUnmaskingLetsTheGifGoOn)
	{
		// Bit 15 of the immediate is the mask: it shows as 1 in MSKPATH3 and as M3P in GIF_STAT.
		Transfer(1, {Code(0x06, 0x8000)});
		EXPECT_EQ(VifReg(1, VifReg::MSKPATH3), 1u);
		EXPECT_TRUE(Reg(GIF_STAT) & GIF_STAT_M3P);
		// Unmasked while VIF1 waits for the GIF: the GIF's event hands the bus back to VIF1.
		SetReg(VIF1_STAT, VIF1_STAT_VGW);
		Transfer(1, {Code(0x06, 0)});
		EXPECT_EQ(VifReg(1, VifReg::MSKPATH3), 0u);
		EXPECT_FALSE(Reg(GIF_STAT) & GIF_STAT_M3P);
		EXPECT_TRUE(cpuRegs.pendingEvents & (1u << DMAC_VIF1));
	}
} // namespace
