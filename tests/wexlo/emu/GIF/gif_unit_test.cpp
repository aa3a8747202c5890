// The GIF unit: bytes fed to a path come out as GS packets (offset, size, path) in the order the
// arbitration gives, with the A+D writes the GIF sees, the FIFO, the resets and the save-state
// section with its refusal of records that would index outside the buffers.
#include "tests/wexlo/GS/GifStream.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"

#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/mtgs/ZADA.h"

#include <gmock/gmock.h>

#include <cstring>
#include <tuple>
#include <vector>

namespace
{
	using HwTest::Reg;
	using HwTest::ResetMachine;
	using HwTest::SetReg;
	using HwTest::Write32;
	using Packet = std::tuple<u32, u32, int>; // offset, size, path
	// Filled by Record while a hook is installed. SetUp clears it, and tests that work in stages
	// clear it again, so a later comparison sees just the packets of its own stage.
	std::vector<Packet> s_packets;

	// Installed as ZADA's packet hook in SetUp. The path becomes a plain int, so the expectations
	// below read 0 for path 1, 1 for path 2 and 2 for path 3.
	void Record(u32 offset, u32 size, GIF_PATH path)
	{
		s_packets.emplace_back(offset, size, static_cast<int>(path));
	}

	// Stands in the offset field of a packet that has no bytes behind it; the compaction test
	// expects it there instead of a buffer position.
	constexpr u32 kBlank = ZADA::NoDataOffset;
	constexpr u32 kCsr = 0x12001000;

	// Appends the quadwords to the path's buffer, 16 bytes apiece. The tags are parsed later, by
	// Execute or ExecuteGSPacket, so a test can feed several paths or change registers before
	// anything runs.
	void Feed(GIF_PATH path, const GifStream& s)
	{
		gifUnit.gifPath[path].CopyGSPacketData(reinterpret_cast<const u8*>(s.data()), static_cast<u32>(s.size() * 16));
	}

	// The upper half is the complement of the lower, so even Data(0) is not an all-zero quadword
	// that could pass for cleared memory.
	Quad Data(u64 v)
	{
		return {v, ~v};
	}

	// NLOOP and the number of data quadwords are separate so that a tag can promise more than it
	// brings: Image(4, true, 1) is a tag for four quadwords with one supplied, which leaves the
	// parser waiting for three.
	GifStream Image(u32 nloop, bool eop, u32 data_qw)
	{
		GifStream s = {Tag({.nloop = nloop, .flg = 2, .eop = eop})};
		for (u32 i = 0; i < data_qw; i++)
			s.push_back(Data(i));
		return s;
	}

	class GifUnitTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			std::memset(g_RealGSMem, 0, sizeof(g_RealGSMem));
			s_packets.clear();
			ZADA::Internal::SetPathPacketHook(Record);
		}
		// The hook is global and outlives the fixture object, so it has to be taken out again or
		// packets from other tests would still reach Record.
		void TearDown() override { ZADA::Internal::SetPathPacketHook(nullptr); }
	};

	// One tag's packet and cycles straight from the parser.
	TEST_F(GifUnitTest, TheParserCutsEachTagKindToItsPacketSizeAndCost)
	{
		// The sizes include the 16-byte tag. The cost is worked out per tag before it is added up:
		// three image quadwords give 48 * 4 = 192, then | 2 makes 194, and the two-tag row expects
		// 66 + 66 = 132, not 128 | 2 = 130.
		struct Row
		{
			const char* what;
			GifStream stream;
			bool done;
			u32 size;
			s32 cycles;
		};
		const Row rows[] = {
			{"image of NLOOP 0", Image(0, true, 0), true, 16, 2},
			{"image of 3 quadwords", Image(3, true, 3), true, 64, (48 * 4) | 2},
			{"reglist 1 x 1 is padded to a quadword", {Tag({.nloop = 1, .flg = 1, .nreg = 1, .eop = true}), Data(1)}, true, 32,
				(16 * 4) | 2},
			{"reglist 3 x 1 is padded to two", {Tag({.nloop = 3, .flg = 1, .nreg = 1, .eop = true}), Data(1), Data(2)}, true, 48,
				(32 * 4) | 2},
			{"packed NREG 0 means 16",
				[]
				{
					// Packed mode takes one quadword per register, so one loop of 16 registers
					// needs the 16 quadwords added below: 16 + 256 = 272 bytes with the tag.
					GifStream s = {Tag({.nloop = 1, .flg = 0, .nreg = 0, .regs = RegList({1}), .eop = true})};
					s.resize(1 + 16, Data(7));
					return s;
				}(),
				true, 16 + 16 * 16, (16 * 32) | 2},
			{"image short of its data waits", Image(4, true, 3), false, 0, 0},
			{"two tags, EOP on the second",
				[]
				{
					// Without EOP on the first tag the parser must go on into the second, so both
					// leave as one packet of 2 * (16 + 16) = 64 bytes.
					GifStream s = Image(1, false, 1);
					const GifStream b = Image(1, true, 1);
					s.insert(s.end(), b.begin(), b.end());
					return s;
				}(),
				true, 64, 2 * ((16 * 4) | 2)},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			// The buffer must be empty for each row, since the packet is expected at offset 0.
			ResetMachine();
			Feed(GIF_PATH_2, row.stream);
			bool done = false;
			// Calls the parser directly, without the arbitration in Execute, so the result comes
			// back as a value and `done` tells whether the end of a packet was reached.
			const GS_Packet p = gifUnit.gifPath[GIF_PATH_2].ExecuteGSPacket(done);
			EXPECT_EQ(done, row.done);
			// For a packet that is not complete the size and cycles in the row are placeholders
			// and are not compared; what counts is that the cursor has not moved past the tag.
			if (row.done)
			{
				EXPECT_EQ(p.offset, 0u);
				EXPECT_EQ(p.size, row.size);
				EXPECT_EQ(p.cycles, row.cycles);
				EXPECT_EQ(gifUnit.gifPath[GIF_PATH_2].pstate, GIF_PATH_IDLE);
			}
			else
			{
				EXPECT_EQ(gifUnit.gifPath[GIF_PATH_2].cursor, 0) << "an incomplete tag is parsed again later";
			}
		}
	}

	// Offsets count within a path's own buffer, so path 1 and path 2 both start at 0. Path 1 is
	// fed last and still leaves first; path 2's packets of 32 and 16 bytes then follow in the
	// order they were fed.
	TEST_F(GifUnitTest, ExecuteHandsOverPacketsByOffsetWithPathOneFirst)
	{
		Feed(GIF_PATH_2, Image(1, true, 1));
		Feed(GIF_PATH_2, Image(0, true, 0));
		Feed(GIF_PATH_1, Image(2, true, 2));
		gifUnit.Execute(false, false);
		EXPECT_THAT(s_packets, testing::ElementsAre(Packet{0, 48, 0}, Packet{0, 32, 1}, Packet{32, 16, 1}));
		EXPECT_EQ(gifUnit.gifPath[GIF_PATH_2].outstanding.load(), 48) << "counted until the GS consumes them";
		EXPECT_EQ(Reg(GIF_STAT) & (GIF_STAT_APATH | GIF_STAT_OPH), 0u) << "the bus is free afterwards";

		// A packet that arrives in pieces leaves when its last byte is there.
		s_packets.clear();
		// Three quadwords, of which the last is held back at first. The packet starts at 48
		// because the 32 + 16 bytes already sent still occupy the front of path 2's buffer.
		const GifStream big = Image(2, true, 2);
		Feed(GIF_PATH_2, {big[0], big[1]});
		gifUnit.Execute(false, false);
		EXPECT_TRUE(s_packets.empty());
		Feed(GIF_PATH_2, {big[2]});
		gifUnit.Execute(false, false);
		EXPECT_THAT(s_packets, testing::ElementsAre(Packet{48, 48, 1}));
	}

	TEST_F(GifUnitTest, PausedOrTurnedBusRunsNothing)
	{
		// The packet fed here is complete, so the status bit is the one thing that can keep it
		// back. It must stay in the buffer unparsed, with the cursor at 0, to be sent once the bit
		// is gone.
		for (u32 bit : {GIF_STAT_PSE, GIF_STAT_DIR})
		{
			ResetMachine();
			SetReg(GIF_STAT, bit);
			Feed(GIF_PATH_2, Image(0, true, 0));
			EXPECT_EQ(gifUnit.Execute(false, false), 0u);
			EXPECT_TRUE(s_packets.empty());
			EXPECT_EQ(gifUnit.gifPath[GIF_PATH_2].cursor, 0);
		}
	}

	TEST_F(GifUnitTest, ASecondSignalHoldsPathThreeUntilTheCsrWrite)
	{
		gsRegs().IMR = IMR_SIGMSK; // no interrupt needed to see it
		// A SIGNAL carries its value in the low word and its write mask in the high word. The
		// second one replaces the low 16 bits of the label: (0x11 & ~0xFFFF) | 0x2222 = 0x2222.
		const u64 sig1 = 0xFFFFFFFF'00000011ull, sig2 = 0x0000FFFF'00002222ull;
		Feed(GIF_PATH_3,
			{Tag({.nloop = 3, .flg = 0, .nreg = 1, .regs = RegList({0xE}), .eop = true}), AD(0x60, sig1), AD(0x60, sig2),
				AD(0x61, 0)});
		gifUnit.Execute(true, false);
		EXPECT_EQ(gsRegs().CSR & CSR_SIGNAL, CSR_SIGNAL);
		EXPECT_EQ(static_cast<u32>(gsRegs().SIGLBLID), 0x11u);
		EXPECT_EQ(gifUnit.held_signal.held, 1u) << "the second SIGNAL waits for the acknowledge";
		// 48 is the tag plus the two SIGNAL quadwords; the FINISH behind them must not be seen
		// yet, or it would be reported before the signal it follows.
		EXPECT_EQ(gifUnit.gifPath[GIF_PATH_3].cursor, 48) << "the parser stopped after it";
		EXPECT_TRUE(s_packets.empty());
		EXPECT_FALSE(gifUnit.CanDoPath3());

		// Writing a one to the SIGNAL bit acknowledges the first signal. The same write delivers
		// the held one and restarts the path, so no further Execute call is needed here.
		Write32(kCsr, static_cast<u32>(CSR_SIGNAL));
		EXPECT_EQ(gifUnit.held_signal.held, 0u);
		EXPECT_EQ(static_cast<u32>(gsRegs().SIGLBLID), 0x2222u) << "the held value under its mask";
		EXPECT_THAT(s_packets, testing::ElementsAre(Packet{0, 64, 2})) << "path 3 resumed to the packet's end";
		EXPECT_EQ(gsRegs().CSR & CSR_FINISH, CSR_FINISH) << "FINISH fires once every path is idle";
	}

	TEST_F(GifUnitTest, TheAdHookKeepsTheTransferSetupAndLabel)
	{
		// BITBLTBUF with SPSM 0x01 (24 bits), TRXREG 8 x 4 pixels, TRXDIR 1 (GS to EE).
		Feed(GIF_PATH_2,
			{Tag({.nloop = 4, .flg = 0, .nreg = 1, .regs = RegList({0xE}), .eop = true}), AD(0x50, 0x01ull << 24),
				AD(0x52, (4ull << 32) | 8), AD(0x53, 1), AD(0x62, 0x00FF0000'12345678ull)});
		// SIGLBLID keeps the SIGNAL label in its low word and the LABEL value in its high word.
		// The pattern makes untouched bits visible: mask 0x00FF0000 lets just the 0x34 of
		// 0x12345678 through, giving 0xAA34AAAA.
		gsRegs().SIGLBLID = 0xAAAAAAAA'00000000ull;
		gifUnit.Execute(false, false);
		EXPECT_EQ(vif1.gsTrxreg, (4ull << 32) | 8);
		// The quadwords the GS will send back: 24 bits * 8 * 4 pixels = 768 bits, or 6 quadwords.
		EXPECT_EQ(vif1.gsDownloadQwc, 24u * 8 * 4 / 128);
		EXPECT_EQ(gsRegs().SIGLBLID >> 32, 0xAA34AAAAull) << "LABEL writes under its mask";

		// An SPSM with bit 2 set counts 32 bits with a message.
		s_packets.clear();
		// The lambda runs in a child process whose output is captured, so the count has to come
		// back as the exit code. This stream sets no TRXREG: the 8 x 4 size from the first packet
		// still applies, and 32 * 8 * 4 / 128 gives 8.
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				Feed(GIF_PATH_2,
					{Tag({.nloop = 2, .flg = 0, .nreg = 1, .regs = RegList({0xE}), .eop = true}), AD(0x50, 0x04ull << 24),
						AD(0x53, 1)});
				gifUnit.Execute(false, false);
				return static_cast<int>(vif1.gsDownloadQwc);
			});
		EXPECT_EQ(out.exitCode, 32 * 8 * 4 / 128);
		EXPECT_NE(out.output.find("Illegal format for GS upload: SPSM=004"), std::string::npos) << out.output;
	}

	TEST_F(GifUnitTest, IntermittentPathThreeGivesWayInsideAnImage)
	{
		// Intermittent mode is what lets another path cut in between path 3's tags; the last part
		// of the test repeats the start without it.
		SetReg(GIF_STAT, GIF_STAT_IMT);
		// A finished image tag, then an image whose data is still coming.
		GifStream p3 = Image(1, false, 1);
		// Asks for four quadwords and brings one, so path 3 stops inside this image with 32
		// finished bytes in front of it that have not been sent.
		const GifStream rest = Image(4, true, 1);
		p3.insert(p3.end(), rest.begin(), rest.end());
		Feed(GIF_PATH_3, p3);
		gifUnit.Execute(true, false);
		EXPECT_TRUE(s_packets.empty());
		EXPECT_EQ(gifUnit.ActivePath(), 3u);

		// VIF1 starts a packet whose data is not all there yet: it takes the bus at path 3's tag boundary.
		Feed(GIF_PATH_2, Image(2, true, 1));
		gifUnit.Execute(false, false);
		EXPECT_THAT(s_packets, testing::ElementsAre(Packet{0, 32, 2})) << "the part path 3 parsed leaves on its own";
		EXPECT_EQ(Reg(GIF_STAT) & GIF_STAT_IP3, GIF_STAT_IP3);
		EXPECT_EQ(gifUnit.ActivePath(), 2u);
		EXPECT_EQ(gifUnit.gifPath[GIF_PATH_3].cursor, 32) << "the pending tag is parsed again";

		// Path 2 finishes, path 3 takes the bus back and its image completes.
		Feed(GIF_PATH_2, {Data(9)});
		// The three missing quadwords. The image was cut off at its tag, so its packet starts at
		// 32 and holds 16 + 4 * 16 = 80 bytes.
		Feed(GIF_PATH_3, {Data(1), Data(2), Data(3)});
		gifUnit.Execute(false, false);
		EXPECT_THAT(s_packets, testing::ElementsAre(Packet{0, 32, 2}, Packet{0, 48, 1}, Packet{32, 80, 2}));
		EXPECT_EQ(Reg(GIF_STAT) & GIF_STAT_IP3, 0u);

		// Outside intermittent mode path 3 keeps the bus.
		ResetMachine();
		s_packets.clear();
		Feed(GIF_PATH_3, p3);
		gifUnit.Execute(true, false);
		// This packet is complete and could leave at once, yet it has to wait because path 3 is in
		// the middle of its own and still owns the bus.
		Feed(GIF_PATH_2, Image(0, true, 0));
		gifUnit.Execute(false, false);
		EXPECT_EQ(gifUnit.ActivePath(), 3u);
		EXPECT_TRUE(s_packets.empty());
	}

	TEST_F(GifUnitTest, AMaskedPathThreeHandsBackWhatFollowsItsPacket)
	{
		// A 16-byte packet followed by a 32-byte one. Path 3 may finish the packet it is in when
		// the mask arrives, but may not begin the next.
		GifStream s = Image(0, true, 0);
		const GifStream next = Image(1, true, 1);
		s.insert(s.end(), next.begin(), next.end());
		SetReg(GIF_STAT, 3u << GIF_STAT_APATH_SHIFT); // path 3 holds the bus ...
		Feed(GIF_PATH_3, {s[0]});
		SetReg(GIF_STAT, Reg(GIF_STAT) | GIF_STAT_M3R); // ... and is masked by GIF_MODE mid-transfer
		Feed(GIF_PATH_3, {s[1], s[2]});
		EXPECT_EQ(gifUnit.Execute(true, false), 32u) << "the second packet goes back to the source";
		EXPECT_THAT(s_packets, testing::ElementsAre(Packet{0, 16, 2}));
		// The returned bytes are also cut from the buffer; if they stayed, the source would send
		// them a second time and path 3 would hold them twice.
		EXPECT_EQ(gifUnit.gifPath[GIF_PATH_3].fill, 16u);
	}

	TEST_F(GifUnitTest, CompactionSendsABlankPacketOverTheHole)
	{
		// Fifteen whole 512 KiB packets, then an append that would pass the buffer's end.
		const GifStream piece = Image(0x7FFF, true, 0x7FFF);
		// A piece is 0x7FFF data quadwords plus the tag, 0x8000 * 16 = 0x80000 bytes, so fifteen
		// of them fill 0x780000.
		for (int i = 0; i < 15; i++)
			Feed(GIF_PATH_2, piece);
		gifUnit.Execute(false, false);
		ASSERT_EQ(s_packets.size(), 15u);
		const u32 parsed = 15 * 0x80000;
		const GifStream head = {Tag({.nloop = 0x7FFF, .flg = 2, .eop = true})};
		// Fed after the Execute so that it stays unparsed. It is the part compaction has to carry
		// over, while the parsed packets in front of it can be dropped.
		Feed(GIF_PATH_2, head);
		s_packets.clear();
		// 2 MiB on top of 0x780010 bytes would end at 0x980010, past the 9 MiB a path holds, so
		// this append has to move the remaining data to the start first.
		const std::vector<u8> big(0x200000, 0x5A);
		gifUnit.gifPath[GIF_PATH_2].CopyGSPacketData(big.data(), static_cast<u32>(big.size()));
		// The blank packet's size covers the stretch from the end of the parsed data up to the
		// compaction mark, so the reader's count still adds up although no bytes were sent for it.
		EXPECT_THAT(s_packets, testing::ElementsAre(Packet{kBlank, Gif_Path::CompactMark - parsed, 1}));
		const Gif_Path& p = gifUnit.gifPath[GIF_PATH_2];
		EXPECT_EQ(p.fill, 16u + 0x200000);
		EXPECT_EQ(p.cursor, 0);
		u64 lo;
		std::memcpy(&lo, p.bytes, 8);
		EXPECT_EQ(lo, head[0].lo) << "the unfinished tag moved to the start";
		// The last appended byte, which shows that the whole block landed right behind the 16
		// bytes of the moved tag.
		EXPECT_EQ(p.bytes[16 + 0x1FFFFF], 0x5A);
	}

	TEST_F(GifUnitTest, TheFifoFillsWhilePathThreeIsMaskedAndDrainsAfterwards)
	{
		SetReg(GIF_STAT, GIF_STAT_M3R);
		const GifStream s = Image(1, true, 1);
		for (const Quad& q : s)
		{
			// The copy gives WriteFIFO_GIF a real u128 object instead of a Quad read through a
			// cast pointer.
			u128 v;
			std::memcpy(&v, &q, 16);
			WriteFIFO_GIF(&v);
		}
		EXPECT_EQ(gif_fifo.fill_qw, 2u);
		EXPECT_EQ((Reg(GIF_STAT) & GIF_STAT_FQC) >> GIF_STAT_FQC_SHIFT, 2u);
		EXPECT_EQ((gsRegs().CSR >> 14) & 3, 0u);
		EXPECT_TRUE(s_packets.empty());

		// A full FIFO takes nothing more.
		std::vector<u32> words(16 * 4, 0);
		// write_fifo returns how many quadwords it took: with 2 of 16 places in use, 14 of these
		// 16 fit, and the next call gets 0. A caller must keep the rest itself.
		EXPECT_EQ(gif_fifo.write_fifo(words.data(), 16), 14);
		EXPECT_EQ(gif_fifo.write_fifo(words.data(), 1), 0);
		EXPECT_EQ((gsRegs().CSR >> 14) & 3, 2u);
		// Forgets the filler again, leaving the two quadwords of the real packet at the front for
		// the drain below.
		gif_fifo.fill_qw = 2;

		SetReg(GIF_STAT, Reg(GIF_STAT) & ~GIF_STAT_M3R);
		// Needs the mask gone first: the two quadwords then go on to path 3, which sends them as
		// one packet of 32 bytes.
		EXPECT_EQ(gif_fifo.read_fifo(), 2);
		EXPECT_THAT(s_packets, testing::ElementsAre(Packet{0, 32, 2}));
		EXPECT_EQ(gif_fifo.fill_qw, 0u);
		EXPECT_EQ((gsRegs().CSR >> 14) & 3, 1u) << "empty";
		EXPECT_EQ(gifUnit.last_kind, GIF_KIND_DMA);
	}

	TEST_F(GifUnitTest, TheSoftResetDropsUnparsedDataButKeepsTheCount)
	{
		Feed(GIF_PATH_2, Image(0, true, 0));
		gifUnit.Execute(false, false);
		// Leaves 32 unfinished bytes behind the 16 that were sent, so the soft reset has something
		// to drop: the fill goes from 48 back to 16.
		Feed(GIF_PATH_2, Image(4, true, 1));
		gifUnit.Execute(false, false);
		gifUnit.held_signal.held = 1;
		gifUnit.Reset(true);
		const Gif_Path& p = gifUnit.gifPath[GIF_PATH_2];
		EXPECT_EQ(p.fill, 16u);
		EXPECT_EQ(p.cursor, 16);
		EXPECT_EQ(p.pstate, GIF_PATH_IDLE);
		// The 16 bytes handed over earlier are still due to be consumed, so a soft reset may not
		// forget them; the full reset below clears the count as well.
		EXPECT_EQ(p.outstanding.load(), 16);
		EXPECT_EQ(gifUnit.held_signal.held, 0u);
		gifUnit.Reset(false);
		EXPECT_EQ(p.outstanding.load(), 0);
		EXPECT_EQ(p.fill, 0u);
	}

	// ---- the "Gif Unit" section ------------------------------------------------------------------

	constexpr size_t kTag = 32;
	// 55 bytes in all, after which path 1's record starts. GIF_STAT sits at byte 33, the held
	// signal at 37 and the FINISH pair at 49.
	constexpr size_t kHeader = kTag + 1 + 4 + 12 + 2 + 4;
	// Four bytes of replay count, then 120 bytes of path state. Within that state the tests use
	// the fill at 24, the cursor at 28 and the parser state at 112. The path's buffered bytes
	// follow its record, so a later record moves with the fill of those before it.
	constexpr size_t kRecord = 4 + 120;

	// Copies bytes instead of storing through a pointer, because the fields follow an odd-sized
	// header and are not aligned.
	template <typename T>
	void Put(std::vector<u8>& b, size_t at, T v)
	{
		std::memcpy(&b[at], &v, sizeof(v));
	}

	// The vector is cut to the position the writer reached, so its size is exactly that of the
	// section and two saves can be compared whole.
	std::vector<u8> SaveGif()
	{
		std::vector<u8> bytes;
		memSavingState state(bytes);
		EXPECT_TRUE(state.gifFreeze());
		bytes.resize(static_cast<size_t>(state.GetCurrentPos()));
		return bytes;
	}

	// Takes the bytes by value, so one section can be loaded several times, first in a child for
	// its log and then in the test itself.
	bool LoadGif(std::vector<u8> bytes)
	{
		memLoadingState state(bytes);
		return state.gifFreeze();
	}

	TEST_F(GifUnitTest, TheSectionCarriesAPacketInFlight)
	{
		SetReg(GIF_STAT, GIF_STAT_IMT);
		Feed(GIF_PATH_2, Image(0, true, 0));
		gifUnit.Execute(false, false);
		gifUnit.held_signal = {{0x12, 0x34}, 1, {}};
		gifUnit.finish = {0, 1};
		gifUnit.last_kind = GIF_KIND_FIFO;
		// Its 32 bytes sit behind the 16 of the packet already sent. Those 16 are not saved, so
		// the section comes to 55 + 3 * 124 + 32 = 459 bytes.
		Feed(GIF_PATH_2, Image(3, true, 1)); // in flight: its tag is read, its data not all there
		bool done = false;
		gifUnit.gifPath[GIF_PATH_2].ExecuteGSPacket(done);

		const std::vector<u8> saved = SaveGif();
		ASSERT_EQ(saved.size(), kHeader + 3 * kRecord + 32) << "only the unfinished bytes, moved to the start";
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data())), "Gif Unit");
		u32 stat;
		std::memcpy(&stat, &saved[kTag + 1], 4);
		EXPECT_EQ(stat, GIF_STAT_IMT);
		EXPECT_EQ(saved[kTag + 1 + 4 + 8], 1u) << "held flag";
		EXPECT_EQ(saved[kTag + 1 + 4 + 12 + 1], 1u) << "finish pending";
		// Path 1 holds no bytes here, so path 2's record follows directly after path 1's.
		const size_t path2 = kHeader + kRecord;
		u32 fill;
		std::memcpy(&fill, &saved[path2 + 4 + 24], 4);
		EXPECT_EQ(fill, 32u);
		s32 pstate;
		std::memcpy(&pstate, &saved[path2 + 4 + 112], 4);
		EXPECT_EQ(pstate, GIF_PATH_IMAGE);

		ResetMachine();
		ASSERT_TRUE(LoadGif(saved));
		const Gif_Path& p = gifUnit.gifPath[GIF_PATH_2];
		EXPECT_EQ(p.fill, 32u);
		EXPECT_EQ(p.pstate, GIF_PATH_IMAGE);
		EXPECT_EQ(p.outstanding.load(), 0);
		EXPECT_EQ(gifUnit.held_signal.value_mask[1], 0x34u);
		EXPECT_EQ(gifUnit.last_kind, GIF_KIND_FIFO);
		// A loaded section saves back to its bytes but for the GS thread's counts, which start at 0.
		std::vector<u8> again = SaveGif();
		std::vector<u8> expect = saved;
		for (int i = 0; i < 3; i++)
		{
			Put<s32>(again, kHeader + i * kRecord + 4, 0);
			Put<s32>(expect, kHeader + i * kRecord + 4, 0);
		}
		EXPECT_EQ(again, expect);

		// The rest of the image completes the packet after the load.
		gifUnit.held_signal.held = 0;
		// One data quadword came with the section and two are added, which makes the three the tag
		// asks for. The packet is at offset 0 because the unfinished bytes were moved to the
		// start.
		Feed(GIF_PATH_2, {Data(1), Data(2)});
		gifUnit.Execute(false, false);
		// Contains rather than ElementsAre: the list still has the packet sent before the save.
		EXPECT_THAT(s_packets, testing::Contains(Packet{0, 64, 1}));
	}

	TEST_F(GifUnitTest, HostileSectionsAreRefusedBeforeTheyTouchABuffer)
	{
		// Path 2 holds 32 bytes, so a cursor of 48 or a packet of 0x100000 bytes lies outside them
		// although either would fit the buffer itself.
		Feed(GIF_PATH_2, Image(3, true, 1));
		const std::vector<u8> saved = SaveGif();
		const size_t rec = kHeader + kRecord + 4; // path 2's record
		struct Row
		{
			const char* what;
			size_t at;
			s32 value;
		};
		const Row rows[] = {
			{"fill above 9 MiB", rec + 24, 0x900010},
			{"cursor past fill", rec + 28, 48},
			{"negative cursor", rec + 28, -16},
			{"packet outside the data", rec + 92, 0x100000},
			{"pstate 7", rec + 112, 7},
			{"negative replays", rec - 4, -1},
			{"replays beyond what the path holds", rec - 4, 0x7FFFFFFF}, // each one hands the packet over again
			{"register cursor past the table", rec + 36 + 24, 16},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			std::vector<u8> bad = saved;
			// One field is changed per row and the rest stays valid, so a refusal can be put down
			// to that field.
			Put(bad, row.at, row.value);
			ResetMachine();
			const auto out = quorel::testing::RunWithLog([&bad] { return LoadGif(bad) ? 1 : 0; });
			EXPECT_EQ(out.exitCode, 0);
			EXPECT_NE(out.output.find("GIF path 2"), std::string::npos) << out.output;
			// A marker in the buffer: if the loader copied the section's bytes before it checked
			// the record, this byte would be overwritten even though the load returns false.
			gifUnit.gifPath[GIF_PATH_2].bytes[0] = 0xEE;
			EXPECT_FALSE(LoadGif(bad));
			EXPECT_EQ(gifUnit.gifPath[GIF_PATH_2].fill, 0u) << "the path is untouched";
			EXPECT_EQ(gifUnit.gifPath[GIF_PATH_2].bytes[0], 0xEE);
		}
		ResetMachine();
		// The unchanged section still loads, which shows that the refusals above come from the
		// changed values and not from the way the section was made.
		EXPECT_TRUE(LoadGif(saved));
	}

	// A record refused at the last path changes nothing the section holds: not GIF_STAT, not the held
	// signal, not the paths read before it.
	TEST_F(GifUnitTest, ASectionRefusedAtItsLastPathChangesNothingOfTheUnit)
	{
		// These values differ from the state after a reset, so any part of the section that was
		// applied before the refusal would show up below.
		SetReg(GIF_STAT, GIF_STAT_IMT);
		gifUnit.held_signal = {{0x12, 0x34}, 1, {}};
		gifUnit.last_kind = GIF_KIND_FIFO;
		Feed(GIF_PATH_1, Image(3, true, 1));
		Feed(GIF_PATH_2, Image(3, true, 1));
		std::vector<u8> bad = SaveGif();
		// Each path's record is followed by its bytes.
		size_t path3 = kHeader;
		// Records have no fixed place once a path holds data. With 32 bytes in each of the first
		// two paths, path 3's record starts at 55 + 2 * (124 + 32) = 367.
		for (int i = 0; i < 2; i++)
		{
			u32 fill;
			std::memcpy(&fill, &bad[path3 + 4 + 24], 4);
			path3 += kRecord + fill;
		}
		Put<s32>(bad, path3 + 4 + 112, 7); // path 3's state
		ResetMachine();
		// Gives the unit some state of its own that a refused load must leave alone; the 16 bytes
		// differ from the 32 the section holds for path 2.
		Feed(GIF_PATH_2, Image(0, true, 0));
		const u32 stat_before = Reg(GIF_STAT);
		const auto out = quorel::testing::RunWithLog([&bad] { return LoadGif(bad) ? 1 : 0; });
		EXPECT_EQ(out.exitCode, 0);
		EXPECT_NE(out.output.find("GIF path 3"), std::string::npos) << out.output;
		EXPECT_FALSE(LoadGif(bad));
		EXPECT_EQ(Reg(GIF_STAT), stat_before);
		EXPECT_EQ(gifUnit.held_signal.held, 0u);
		EXPECT_NE(gifUnit.last_kind, static_cast<u32>(GIF_KIND_FIFO));
		EXPECT_EQ(gifUnit.gifPath[GIF_PATH_1].fill, 0u);
		EXPECT_EQ(gifUnit.gifPath[GIF_PATH_2].fill, 16u) << "path 2 keeps its own packet";
	}

	// ---- packet sizes for the XGKICK transfer ---------------------------------------------------

	TEST_F(GifUnitTest, PacketSizesWalkTheTagsAndMarkTheLastPacket)
	{
		// 16 KiB, the size of VU1's data memory, because for path 1 the packet walk wraps at that
		// length.
		alignas(16) static u8 mem[0x4000];
		// Wraps quadword by quadword, so a tag's data can run over the end of the memory and go on
		// at its start, as path 1 reads it.
		auto put = [](u32 at, const GifStream& s)
		{
			for (size_t i = 0; i < s.size(); i++)
				std::memcpy(mem + ((at + i * 16) & 0x3FFF), &s[i], 16);
		};
		const Quad packed16 = Tag({.nloop = 2, .flg = 0, .nreg = 0}); // NREG 0: 16 registers
		const Quad reglist = Tag({.nloop = 3, .flg = 1, .nreg = 1});  // 24 bytes, padded to 32
		const Quad image_eop = Tag({.nloop = 5, .flg = 2, .eop = true});
		// FLG 3 is sized like an image. With its tag it takes 1024 * 16 bytes, the full 16 KiB, so
		// five of them lead the walk back to the same tag with no EOP to stop it; the expected
		// result is 0.
		const Quad image_big = Tag({.nloop = 0x3FF, .flg = 3});
		struct Row
		{
			const char* what;
			GIF_PATH path;
			u32 offset;
			GifStream tags; // each placed after the previous one's data
			u32 size;
			bool flush;
			u32 expected;
		};
		// Bit 31 marks that the walk reached EOP. It is absent when the size limit cuts the
		// result, even if the limit equals the packet: an image of 96 bytes with a limit of 96
		// gives a bare 96. For path 1 a tag with its data must stay below 16 KiB, so NLOOP 0x3FE
		// passes with 16368 bytes and 0x3FF gives 0.
		const Row rows[] = {
			{"flush: packed, reglist, image with EOP", GIF_PATH_1, 0x100, {packed16, reglist, image_eop}, 0xFFFFFFFF, true,
				(16 + 512 + 16 + 32 + 16 + 80) | 0x80000000u},
			{"flush clamps at size", GIF_PATH_1, 0x100, {packed16, reglist, image_eop}, 300, true, 300},
			{"flush wraps in VU1 memory", GIF_PATH_1, 0x3FF0, {reglist, image_eop}, 0xFFFFFFFF, true, (48 + 96) | 0x80000000u},
			{"flush past VU1 memory", GIF_PATH_1, 0, {image_big, image_big, image_big, image_big, image_big}, 0xFFFFFFFF, true,
				0},
			{"one tag without EOP", GIF_PATH_1, 0x100, {reglist}, 0xFFFFFFFF, false, 48},
			{"one tag with EOP", GIF_PATH_1, 0x100, {image_eop}, 0xFFFFFFFF, false, 96 | 0x80000000u},
			{"one tag clamped", GIF_PATH_1, 0x100, {image_eop}, 96, false, 96},
			{"one tag too large for VU1", GIF_PATH_1, 0, {Tag({.nloop = 0x3FF, .flg = 2})}, 0xFFFFFFFF, false, 0},
			{"the largest that fits", GIF_PATH_1, 0, {Tag({.nloop = 0x3FE, .flg = 2})}, 0xFFFFFFFF, false, 16 + 0x3FE * 16},
			{"other paths do not wrap or stop at 16 KiB", GIF_PATH_2, 0, {Tag({.nloop = 0x3FF, .flg = 2})}, 0xFFFFFFFF, false,
				16 + 0x3FF * 16},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			// Tags left from the row before could otherwise be taken for part of this row's chain.
			std::memset(mem, 0, sizeof(mem));
			u32 at = row.offset;
			for (const Quad& tag : row.tags)
			{
				put(at, {tag});
				// Finds where the next tag goes by measuring this one alone. It asks as path 2,
				// which has no 16 KiB stop, and strips the EOP mark so that what remains is a byte
				// count.
				const u32 one = gifUnit.GetGSPacketSize(GIF_PATH_2, mem, at & 0x3FFF, 0xFFFFFFFF, false) & 0x7FFFFFFF;
				at += one;
			}
			EXPECT_EQ(gifUnit.GetGSPacketSize(row.path, mem, row.offset, row.size, row.flush), row.expected);
		}
	}

	// ---- the VIF FIFO windows -----------------------------------------------------------------------

	TEST_F(GifUnitTest, TheVifWindowsFeedTheCommandProcessorsAndTheirState)
	{
		constexpr u32 kVif0Stat = 0x10003800;
		const u128 q = HwTest::Quad(1, 2, 3, 4);             // four NOPs
		const u128 open = HwTest::Quad(0, 0, 0, 0x20000000); // a STMASK waiting for its mask
		// VIF0: the quadword counts into the channel for the command processor to take, and the
		// pipeline state follows the command processor: idle with no command open, waiting for data
		// with one open and the channel done.
		dmacCh(DMAC_CH_VIF0).qwc = 7;
		dmacCh(DMAC_CH_VIF0).madr = 0x100;
		SetReg(kVif0Stat, 0xF3);
		WriteFIFO_VIF0(&q);
		// The count is unchanged because the write adds one quadword and the command processor
		// takes it away again; the address shows that it did, moving on by 16 bytes.
		EXPECT_EQ(dmacCh(DMAC_CH_VIF0).qwc, 7u);
		EXPECT_EQ(dmacCh(DMAC_CH_VIF0).madr, 0x110u);
		EXPECT_EQ(Reg(kVif0Stat), 0xF0u);
		EXPECT_EQ(Reg(kVif0Stat + 0x80), 4u) << "CODE: the last word decoded";
		dmacCh(DMAC_CH_VIF0).qwc = 0;
		vif0.dmaDone = 1;
		WriteFIFO_VIF0(&open);
		// The low two bits of the status hold the pipeline state and the 0xF0 above them must
		// survive: 0xF3 became 0xF0 when idle, and becomes 0xF1 while the mask is awaited.
		EXPECT_EQ(Reg(kVif0Stat), 0xF1u);
		// Drops the open STMASK, which would otherwise take the first word of the next quadword as
		// its mask.
		vif0Reset();

		// The warnings of each window.
		struct Row
		{
			const char* what;
			bool vif1;
			u32 stat;
			bool offset;
			const char* warning;
		};
		const Row rows[] = {
			{"VIF0 offset", false, 0, true, "Offset on VIF0 FIFO start!"},
			{"VIF1 offset", true, 0, true, "Offset on VIF1 FIFO start!"},
			{"VIF1 GS to EE", true, 1u << 23, false, "writing to fifo when fdr is set!"},
			{"VIF1 stalled", true, 1u << 10, false, "writing to vif1 fifo when stalled"},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			SetReg(VIF1_STAT, row.stat);
			(row.vif1 ? vif1 : vif0).resumeWordValid = row.offset;
			const auto out = quorel::testing::RunWithLog(
				[&]
				{
					row.vif1 ? WriteFIFO_VIF1(&q) : WriteFIFO_VIF0(&q);
					return 0;
				});
			EXPECT_NE(out.output.find(row.warning), std::string::npos) << out.output;
			// The flag was set in the parent process before the child started, so it has to be
			// cleared here or it would reach the next rows.
			vif0.resumeWordValid = vif1.resumeWordValid = 0;
		}

		// VIF1 with path 2 holding the bus after it took everything: the bus goes to path 3's data.
		SetReg(VIF1_STAT, VIF1_STAT_VGW);
		vif1.dmaDone = 1;
		Feed(GIF_PATH_3, Image(1, true, 1));
		SetReg(GIF_STAT, GIF_STAT_OPH | (2u << GIF_STAT_APATH_SHIFT));
		WriteFIFO_VIF1(&open);
		EXPECT_EQ(Reg(VIF1_STAT), 1u) << "VGW cleared, the pipeline state set";
		EXPECT_THAT(s_packets, testing::ElementsAre(Packet{0, 32, 2}));
		EXPECT_EQ(Reg(VIF1_STAT + 0x80), 0x20000000u) << "CODE: the warnings' writes ran in their children";
		vif1Reset();

		// Path 2 in the middle of a packet keeps the bus.
		s_packets.clear();
		// Brings one of two data quadwords. Nothing has parsed the tag yet, so the state is set by
		// hand below to make path 2 look busy in the middle of its image.
		Feed(GIF_PATH_2, {Tag({.nloop = 2, .flg = 2, .eop = true}), Data(1)});
		gifUnit.gifPath[GIF_PATH_2].pstate = GIF_PATH_IMAGE;
		Feed(GIF_PATH_3, Image(1, true, 1));
		SetReg(GIF_STAT, GIF_STAT_OPH | (2u << GIF_STAT_APATH_SHIFT));
		SetReg(VIF1_STAT, VIF1_STAT_VGW);
		WriteFIFO_VIF1(&q);
		EXPECT_EQ(Reg(GIF_STAT) & GIF_STAT_APATH, 2u << GIF_STAT_APATH_SHIFT);
		EXPECT_EQ(Reg(VIF1_STAT) & VIF1_STAT_VGW, VIF1_STAT_VGW);
		EXPECT_TRUE(s_packets.empty());
	}

	TEST_F(GifUnitTest, AVif1WindowReadCountsDownTheGsDownload)
	{
		struct Row
		{
			const char* what;
			u32 stat;
			u32 left;
			u32 left_after;
			u32 count_after;
			bool busy_after; // GIF_STAT bit 9
			const char* warning;
		};
		const u32 fdr = 1u << 23;
		// A read takes one from the quadwords left but never goes below 0, and the FIFO count
		// becomes the smaller of that and 16. The bus stays busy while more is left than the FIFO
		// holds: 40 goes to 39 and stays busy, 17 goes to 16 and is free. The warning compares the
		// values before the read, so 5 left with a count of 16 warns and 17 does not.
		const Row rows[] = {
			{"40 left", fdr | (16u << 24), 40, 39, 16, true, nullptr},
			{"17 left", fdr | (16u << 24), 17, 16, 16, false, nullptr},
			{"3 left", fdr | (3u << 24), 3, 2, 2, false, nullptr},
			{"fewer than the count", fdr | (16u << 24), 5, 4, 4, false, "Warning! GS Download size < FIFO count!"},
			{"nothing left stays at 0", fdr | (1u << 24), 0, 0, 0, false, "Warning! GS Download size < FIFO count!"},
			{"stalled", fdr | (1u << 8) | (16u << 24), 40, 39, 16, true, "Reading from vif1 fifo when stalled"},
			{"EE to GS: no download", 16u << 24, 40, 40, 16, true, nullptr},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			// Sets up all the state it depends on, because it runs twice per row: here for the
			// results and again in a child for the log.
			auto read = [&row]
			{
				SetReg(VIF1_STAT, row.stat);
				SetReg(GIF_STAT, GIF_STAT_OPH);
				vif1.gsDownloadQwc = row.left;
				// Filled with nines so that a read that leaves the quadword alone can be told from
				// one that clears it.
				u128 out = HwTest::Quad(9, 9, 9, 9);
				ReadFIFO_VIF1(&out);
				return out;
			};
			const u128 out = read();
			EXPECT_EQ(HwTest::Word(out, 0) | HwTest::Word(out, 3), 0u) << "cleared (no GS thread to fill it)";
			EXPECT_EQ(vif1.gsDownloadQwc, row.left_after);
			EXPECT_EQ((Reg(VIF1_STAT) & STAT_FIFO_COUNT) >> 24, row.count_after);
			EXPECT_EQ((Reg(GIF_STAT) & GIF_STAT_OPH) != 0, row.busy_after);
			const auto logged = quorel::testing::RunWithLog(
				[&read]
				{
					read();
					return 0;
				});
			// Rows with no expected text must stay silent, so for them the word "Warning" may not
			// appear in the log.
			if (row.warning)
				EXPECT_NE(logged.output.find(row.warning), std::string::npos) << logged.output;
			else
				EXPECT_EQ(logged.output.find("Warning"), std::string::npos) << logged.output;
		}
	}
} // namespace
