// UNPACK on both VIF units: the setup's decoding, where vectors land under the write cycle, split data
// collected and unpacked at once, the element routines' widening, modes and masks, and the routine
// table slot by slot. Packets are allocated at exactly their size, so that a read past one is a read
// past an allocation.
#include "common/AlignedMalloc.h"
#include "tests/common/log_capture.h"
#include "tests/support/vu_provider_double.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/VIF/Vif_Unpack.h"
#include "wexlo/emu/VIF/Vif_UnpackRoutines.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace HwTest;

namespace
{
	using Bytes = std::vector<u8>;
	using Vec = std::array<u32, 4>;
	using Words = std::vector<u32>;

	// Painted over VU memory before each case; a lane that still holds it was not stored to.
	constexpr u32 kUntouched = 0xEEEEEEEE;

	// Command bytes by format.
	enum : u32
	{
		// The low four bits are the format: bits 3-2 choose S, V2, V3 or V4, bits 1-0 the element
		// size (32, 16, 8 bits, or 3 for the packed V4-5). 0x6A is thus V3 with 8-bit elements.
		// Size 3 is valid with V4 alone, which makes 0x63 an invalid format.
		S32 = 0x60,
		S16 = 0x61,
		S8 = 0x62,
		V2_32 = 0x64,
		V2_16 = 0x65,
		V3_32 = 0x68,
		V3_16 = 0x69,
		V3_8 = 0x6A,
		V4_32 = 0x6C,
		V4_16 = 0x6D,
		V4_8 = 0x6E,
		V4_5 = 0x6F,
		INVALID_S = 0x63,
		// A flag to OR onto a format: S32 | MASKED is 0x70 and keeps format 0.
		MASKED = 0x10,
	};

	u32 MemBytes(int unit)
	{
		// Both sizes are powers of two; At relies on that when it wraps an address with size - 1.
		return unit ? 0x4000 : 0x1000;
	}
	Vec At(int unit, u32 addr)
	{
		Vec v;
		// Wraps as the unit's memory does, so address 0x1000 on unit 0 reads the vector at 0.
		// Callers pass multiples of 16, which keeps the 16 bytes inside the memory.
		std::memcpy(v.data(), vuRegs[unit].dataMem + (addr & (MemBytes(unit) - 1)), 16);
		return v;
	}
	u32 Num(int unit)
	{
		return vifRegRead(unit, VifReg::NUM);
	}

	// One UNPACK: its command word fields and the registers it runs with.
	struct Command
	{
		int unit = 1;
		u32 cmd = V4_32; // the command byte
		u32 num = 1;     // the NUM field (0 for 256)
		u32 addr = 0;    // the address field, FLG and USN included as bits 15 and 14
		u32 cl = 1, wl = 1;
		u32 mode = 0;
		u32 mask = 0;
		Vec row = {};
		Vec col = {};
	};

	u32 CodeWord(const Command& c)
	{
		// NUM is cut to eight bits, so 256 is encoded as 0. S-32 with NUM 4 at address 0x10 gives
		// 0x60040010.
		return (c.cmd << 24) | ((c.num & 0xFF) << 16) | (c.addr & 0xFFFF);
	}

	void Open(const Command& c, u32 words_in_packet)
	{
		// The registers and the unit's fields are filled in before the setup runs, because the
		// setup decodes them. TOPS is not set here; a test that needs it writes it before calling
		// Open.
		vifStruct& vif = GetVif(c.unit);
		vifRegWrite(c.unit, VifReg::CODE, CodeWord(c));
		vifRegWrite(c.unit, VifReg::CYCLE, c.cl | (c.wl << 8));
		vifRegWrite(c.unit, VifReg::MODE, c.mode);
		vifRegWrite(c.unit, VifReg::MASK, c.mask);
		std::memcpy(vif.row, c.row.data(), 16);
		std::memcpy(vif.col, c.col.data(), 16);
		vif.command = c.cmd;
		// The command word counts as part of its packet, and the setup derives the data's place
		// within a 16-byte group from this length.
		vif.packetWords = 1 + words_in_packet;
		c.unit ? vifUnpackSetup<1>(nullptr) : vifUnpackSetup<0>(nullptr);
	}

	// Hands one packet of words to the open UNPACK; the words lie in an allocation of exactly their size.
	int Feed(int unit, const Words& words)
	{
		const size_t bytes = words.size() * 4;
		// An empty packet still gets one byte, so that the routine is handed a real pointer; the
		// copy is skipped in that case.
		std::unique_ptr<u8[]> packet(new u8[bytes ? bytes : 1]);
		if (bytes)
			std::memcpy(packet.get(), words.data(), bytes);
		// This packet carries data alone, so the command word that Open counted is not counted
		// again.
		GetVif(unit).packetWords = static_cast<u32>(words.size());
		return unit ? nVifUnpack<1>(packet.get()) : nVifUnpack<0>(packet.get());
	}

	// The setup, then the data in one packet after the command word.
	void Unpack(const Command& c, const Words& data)
	{
		Open(c, static_cast<u32>(data.size()));
		// Read before Feed, because an unpack that completes sets payloadWords to 0. The return
		// value must be the words consumed: all of a shorter packet, or as many as the unpack
		// expects of a longer one.
		const u32 expects = GetVif(c.unit).payloadWords;
		ASSERT_EQ(Feed(c.unit, data), static_cast<int>(std::min<size_t>(data.size(), expects)));
	}

	quorel::testing::VUProviderDouble s_vu0(0), s_vu1(1);

	class VifUnpackTest : public ::testing::Test
	{
	protected:
		// Tests also call this by hand between rows and passes, so it has to bring back the whole
		// starting state: providers, machine and painted memory.
		void SetUp() override
		{
			CpuVU0 = &s_vu0;
			CpuVU1 = &s_vu1;
			ResetMachine();
			for (int unit = 0; unit < 2; unit++)
			{
				u32* mem = reinterpret_cast<u32*>(vuRegs[unit].dataMem);
				std::fill(mem, mem + MemBytes(unit) / 4, kUntouched);
			}
		}
		void TearDown() override
		{
			// VU0's VPU_STAT carries the running bits of both units, so clearing this one register
			// keeps a program started by a test from looking busy later.
			vuRegs[0].VI[VUReg::VPU_STAT].UL = 0;
			CpuVU0 = CpuVU1 = nullptr;
		}
	};

	// ---- setup ----------------------------------------------------------------------------------

	TEST_F(VifUnpackTest, SetupDecodesTheCommandWord)
	{
		struct Row
		{
			const char* what;
			Command c;
			u32 tops;
			u32 packet_words; // after the command word
			// A byte address: the field counts 16-byte vectors. VIF0 keeps eight bits, so 0x1FF
			// becomes 0xFF and then 0xFF0. VIF1 with FLG adds TOPS and keeps ten bits: 0x3F0 +
			// 0x20 = 0x410, cut to 0x10, gives 0x100.
			u32 payload_addr;
			// Just the vectors that take data count, and their bytes are rounded up to words. S-8
			// with NUM 7, CL 2, WL 3 has two full cycles taking 2 each and one vector left over
			// that takes 1: 5 bytes, so 2 words. V3-16 with NUM 3 is 18 bytes, so 5 words.
			u32 payload_words;
			u32 num;
			u8 usn;
			// Follows from the packet length as 4 - (words & 3): 7 words put the data at word 1, 5
			// words at word 3, and a multiple of four gives 4, not 0.
			u8 data_start;
		};
		const Row rows[] = {
			{"S-32 NUM 4, CL = WL = 4", {.unit = 0, .cmd = S32, .num = 4, .cl = 4, .wl = 4}, 0, 4, 0, 4, 4, 0, 4},
			{"NUM 0 is 256", {.unit = 1, .cmd = V4_32, .num = 0}, 0, 0, 0, 1024, 256, 0, 4},
			{"WL 0 is a filling write with WL 256", {.unit = 1, .cmd = V4_32, .num = 4, .cl = 1, .wl = 0}, 0, 3, 0, 4, 4, 0, 1},
			{"CL 4 WL 2 skips", {.unit = 1, .cmd = V4_32, .num = 4, .cl = 4, .wl = 2}, 0, 2, 0, 16, 4, 0, 2},
			{"CL 1 WL 2 fills", {.unit = 0, .cmd = V4_32 | MASKED, .num = 4, .cl = 1, .wl = 2}, 0, 7, 0, 8, 4, 0, 1},
			{"CL 0 takes no data", {.unit = 1, .cmd = V4_32, .num = 4, .cl = 0, .wl = 4}, 0, 0, 0, 0, 4, 0, 4},
			{"filling with a partial block", {.unit = 1, .cmd = S8, .num = 7, .cl = 2, .wl = 3}, 0, 1, 0, 2, 7, 0, 3},
			{"V3-16 rounds its bytes up to words", {.unit = 1, .cmd = V3_16, .num = 3}, 0, 5, 0, 5, 3, 0, 3},
			{"VIF0 uses 8 address bits", {.unit = 0, .cmd = S32, .num = 1, .addr = 0x1FF}, 0, 1, 0xFF0, 1, 1, 0, 3},
			{"VIF0 ignores FLG", {.unit = 0, .cmd = S32, .num = 1, .addr = 0x8010}, 0x20, 1, 0x100, 1, 1, 0, 3},
			{"VIF1 with FLG adds TOPS, wrapping at 10 bits", {.unit = 1, .cmd = S32, .num = 1, .addr = 0x83F0}, 0x20, 1, 0x100, 1,
				1, 0, 3},
			{"VIF1 without FLG", {.unit = 1, .cmd = S32, .num = 1, .addr = 0x3F0}, 0x20, 1, 0x3F00, 1, 1, 0, 3},
			{"USN", {.unit = 1, .cmd = S16, .num = 2, .addr = 0x4000}, 0, 1, 0, 1, 2, 1, 3},
			{"an invalid format takes no data", {.unit = 0, .cmd = INVALID_S, .num = 9}, 0, 0, 0, 0, 9, 0, 4},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			ResetMachine();
			// TOPS has to be in place before Open, since the setup adds it while decoding the
			// address.
			vifRegWrite(row.c.unit, VifReg::TOPS, row.tops);
			Open(row.c, row.packet_words);
			const vifStruct& vif = GetVif(row.c.unit);
			EXPECT_EQ(vif.payloadAddr, row.payload_addr);
			EXPECT_EQ(vif.payloadWords, row.payload_words);
			EXPECT_EQ(Num(row.c.unit), row.num);
			EXPECT_EQ(vif.unpackUnsigned, row.usn);
			EXPECT_EQ(vif.dataStartWord, row.data_start);
			EXPECT_EQ(vif.payloadCmd, row.c.cmd);
			EXPECT_EQ(vif.phase, 1u);
			EXPECT_EQ(vif.cyclePos, 0u);
			EXPECT_EQ(vif.unpackCount, 1u);
		}
	}

	TEST_F(VifUnpackTest, TheFourthUnpackAfterAStartTriesTheQueuedProgram)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			SCOPED_TRACE(unit);
			ResetMachine();
			vifStruct& vif = GetVif(unit);
			// Both units' running bits are read from VU0's VPU_STAT; the unit decides the bit, not
			// the register.
			const u32 running = unit ? VUStat::VU1_RUNNING : VUStat::VU0_RUNNING;
			// A VU that is still busy keeps the program queued however often it is tried.
			vuRegs[0].VI[VUReg::VPU_STAT].UL = running;
			vif.queuedProgram = 1;
			vif.queuedStart = 0x10;
			for (int i = 0; i < 5; i++)
				Open({.unit = unit, .cmd = S32, .num = 1}, 1);
			EXPECT_EQ(vif.queuedProgram, 1);
			EXPECT_EQ(vif.unpackCount, 5u);

			// With the VU idle: the first three leave it queued, the fourth starts it.
			vuRegs[0].VI[VUReg::VPU_STAT].UL = 0;
			// The five unpacks above have moved the counter past the threshold, so it is set back
			// for the count to three to start afresh.
			vif.unpackCount = 0;
			for (int i = 0; i < 3; i++)
				Open({.unit = unit, .cmd = S32, .num = 1}, 1);
			EXPECT_EQ(vif.queuedProgram, 1);
			EXPECT_EQ(vuRegs[0].VI[VUReg::VPU_STAT].UL & running, 0u);
			// This is the fourth since the counter was cleared, and with the VU idle the attempt
			// succeeds: the program leaves the queue and TPC takes the queued start address.
			Open({.unit = unit, .cmd = S32, .num = 1}, 1);
			EXPECT_EQ(vif.queuedProgram, 0);
			EXPECT_NE(vuRegs[0].VI[VUReg::VPU_STAT].UL & running, 0u) << "the program was started";
			EXPECT_EQ(vuRegs[unit].VI[VUReg::TPC].UL, 0x10u);
			vuRegs[0].VI[VUReg::VPU_STAT].UL = 0;
		}
	}

	TEST_F(VifUnpackTest, AQueuedStartThatWaitsForTheGifWaitsForPathsOneAndTwo)
	{
		vif1.queuedProgram = 1;
		vif1.queuedWaitGif = 1;
		vif1.queuedStart = 0x20;
		// Path 2 is in the middle of a packet, so the first attempt must leave the program queued.
		// The same call succeeds once the path is idle, which shows that the path's state alone
		// held it back.
		gifUnit.gifPath[GIF_PATH_2].pstate = GIF_PATH_PACKED;
		vifExecQueue(1);
		EXPECT_EQ(vif1.queuedProgram, 1);
		gifUnit.gifPath[GIF_PATH_2].pstate = GIF_PATH_IDLE;
		vifExecQueue(1);
		EXPECT_EQ(vif1.queuedProgram, 0);
		EXPECT_EQ(vuRegs[1].VI[VUReg::TPC].UL, 0x20u);
		vuRegs[0].VI[VUReg::VPU_STAT].UL = 0;
	}

	// ---- where the vectors go -------------------------------------------------------------------

	TEST_F(VifUnpackTest, TheWriteCycleDecidesWhereVectorsGoAndWhichTakeData)
	{
		struct Row
		{
			const char* what;
			Command c;
			Words data;
			// Addresses are absolute byte addresses in the unit's memory, so wrapped vectors are
			// listed at the low addresses where they land.
			std::vector<std::pair<u32, Vec>> expected; // byte address from the start, vector
			std::vector<u32> untouched;
		};
		const Vec r = {0x71, 0x72, 0x73, 0x74}; // ROW, what a masked fill vector shows
		// MASK has one byte per cycle position. 0x5500 leaves position 0 on data and sets each
		// field of position 1 to 1, which is ROW; 0xAAAAAAAA sets each field to 2, so position n
		// shows COL[n]. In the unmasked row the data vectors consume 8 words, and the last fill
		// shows words 8 and 9 followed by zeros from beyond the packet.
		const Row rows[] = {
			{"S-32 contiguous", {.unit = 0, .cmd = S32, .num = 4, .cl = 4, .wl = 4}, {1, 2, 3, 4},
				{{0, {1, 1, 1, 1}}, {16, {2, 2, 2, 2}}, {32, {3, 3, 3, 3}}, {48, {4, 4, 4, 4}}}, {64}},
			{"CL 4 WL 2 skips two vectors after each two", {.unit = 1, .cmd = V4_32, .num = 4, .addr = 0x10, .cl = 4, .wl = 2},
				{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4},
				{{0x100, {1, 1, 1, 1}}, {0x110, {2, 2, 2, 2}}, {0x140, {3, 3, 3, 3}}, {0x150, {4, 4, 4, 4}}},
				{0x120, 0x130, 0x160}},
			{"CL 1 WL 2: vectors 0 and 2 take data, 1 and 3 fill from ROW under the mask",
				{.unit = 1, .cmd = V4_32 | MASKED, .num = 4, .cl = 1, .wl = 2, .mask = 0x5500, .row = r},
				{1, 2, 3, 4, 5, 6, 7, 8}, {{0, {1, 2, 3, 4}}, {16, r}, {32, {5, 6, 7, 8}}, {48, r}}, {64}},
			{"unmasked, a fill vector shows the next unconsumed vector", {.unit = 0, .cmd = V4_32, .num = 4, .cl = 1, .wl = 2},
				{1, 2, 3, 4, 5, 6, 7, 8, 9, 9}, {{0, {1, 2, 3, 4}}, {16, {5, 6, 7, 8}}, {32, {5, 6, 7, 8}}, {48, {9, 9, 0, 0}}},
				{64}},
			{"CL 0 WL 4: every vector fills",
				{.unit = 1,
					.cmd = V4_32 | MASKED,
					.num = 4,
					.cl = 0,
					.wl = 4,
					.mask = 0xAAAAAAAA,
					.col = {0xC0, 0xC1, 0xC2, 0xC3}},
				{},
				{{0, {0xC0, 0xC0, 0xC0, 0xC0}}, {16, {0xC1, 0xC1, 0xC1, 0xC1}}, {32, {0xC2, 0xC2, 0xC2, 0xC2}},
					{48, {0xC3, 0xC3, 0xC3, 0xC3}}},
				{64}},
			{"WL 0 is WL 256: one data vector, then fills",
				{.unit = 1, .cmd = S32 | MASKED, .num = 3, .cl = 1, .wl = 0, .mask = 0x00555500, .row = r}, {7},
				{{0, {7, 7, 7, 7}}, {16, r}, {32, r}}, {48}},
			{"VIF0 wraps at 4 KiB", {.unit = 0, .cmd = S32, .num = 4, .addr = 0xFE}, {1, 2, 3, 4},
				{{0xFE0, {1, 1, 1, 1}}, {0xFF0, {2, 2, 2, 2}}, {0x000, {3, 3, 3, 3}}, {0x010, {4, 4, 4, 4}}}, {0x020, 0xFD0}},
			{"VIF1 wraps at 16 KiB", {.unit = 1, .cmd = S32, .num = 2, .addr = 0x3FF}, {1, 2},
				{{0x3FF0, {1, 1, 1, 1}}, {0x0000, {2, 2, 2, 2}}}, {0x10}},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			// Each row needs freshly painted memory; otherwise vectors of the row before would
			// break the untouched checks.
			SetUp();
			Unpack(row.c, row.data);
			for (const auto& [addr, vec] : row.expected)
				EXPECT_EQ(At(row.c.unit, addr), vec) << std::hex << addr;
			for (u32 addr : row.untouched)
				EXPECT_EQ(At(row.c.unit, addr), (Vec{kUntouched, kUntouched, kUntouched, kUntouched})) << std::hex << addr;
			const vifStruct& vif = GetVif(row.c.unit);
			// A completed unpack leaves the unit ready for a new command: nothing left to write,
			// no command, phase 0 and no payload expected.
			EXPECT_EQ(Num(row.c.unit), 0u);
			EXPECT_EQ(vif.command, 0u);
			EXPECT_EQ(vif.phase, 0u);
			EXPECT_EQ(vif.payloadWords, 0u);
		}
	}

	TEST_F(VifUnpackTest, AllTwoHundredFiftySixVectorsOfNumZeroAreWritten)
	{
		Words data(1024);
		for (u32 i = 0; i < 1024; i++)
			data[i] = i;
		Unpack({.unit = 1, .cmd = V4_32, .num = 0}, data);
		for (u32 v = 0; v < 256; v++)
			ASSERT_EQ(At(1, v * 16), (Vec{4 * v, 4 * v + 1, 4 * v + 2, 4 * v + 3})) << v;
		// Unit 1 is used because its memory holds 1024 vectors, so vector 256 has a place of its
		// own. On unit 0 this address would wrap to vector 0.
		EXPECT_EQ(At(1, 256 * 16)[0], kUntouched);
	}

	// ---- split data -----------------------------------------------------------------------------

	TEST_F(VifUnpackTest, SplitDataIsCollectedThenUnpackedAtOnce)
	{
		struct Row
		{
			const char* what;
			Command c;
			std::vector<u32> pieces;    // words per packet
			// NUM drops by the vectors that the words so far would complete, although none is
			// written yet. 12 words are 3 V4-32 vectors: 8 - 3 = 5. With CL 1 and WL 2, 8 words
			// are 2 data vectors and complete two cycles of 2: 8 - 4 = 4. For V3-16 one word is
			// less than the 6 bytes of a vector, and 4 words hold two whole ones: 5, then 3.
			std::vector<u32> num_after; // NUM after each packet but the last
		};
		const Row rows[] = {
			{"V4-32 NUM 8 as 12 + 20 words", {.unit = 1, .cmd = V4_32, .num = 8}, {12, 20}, {5}},
			{"V4-32 NUM 8 CL 1 WL 2 as 8 + 8 words", {.unit = 0, .cmd = V4_32, .num = 8, .cl = 1, .wl = 2}, {8, 8}, {4}},
			{"V3-16 NUM 5 as 1 + 3 + 4 words", {.unit = 1, .cmd = V3_16, .num = 5}, {1, 3, 4}, {5, 3}},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			SetUp();
			u32 total = 0;
			for (u32 n : row.pieces)
				total += n;
			Words all(total);
			for (u32 i = 0; i < total; i++)
				all[i] = 0x100 + i;
			// The same unpack in one packet gives the memory the split one must give.
			Unpack(row.c, all);
			std::vector<u8> whole(vuRegs[row.c.unit].dataMem, vuRegs[row.c.unit].dataMem + MemBytes(row.c.unit));
			// The single-packet result is wiped, so the comparison at the end cannot pass on
			// memory left over from it.
			SetUp();

			Open(row.c, row.pieces[0]);
			u32 at = 0;
			for (size_t i = 0; i < row.pieces.size(); i++)
			{
				const Words piece(all.begin() + at, all.begin() + at + row.pieces[i]);
				// Advanced before the checks, so at * 4 includes the piece just fed: 12 words give
				// 48 buffered bytes.
				at += row.pieces[i];
				EXPECT_EQ(Feed(row.c.unit, piece), static_cast<int>(row.pieces[i]));
				if (i + 1 < row.pieces.size())
				{
					EXPECT_EQ(Num(row.c.unit), row.num_after[i]) << i;
					EXPECT_EQ(nVif[row.c.unit].bufferedBytes, at * 4);
					EXPECT_EQ(At(row.c.unit, 0)[0], kUntouched) << "nothing is written before the data is complete";
					EXPECT_EQ(GetVif(row.c.unit).phase, 1u);
				}
			}
			EXPECT_EQ(Num(row.c.unit), 0u);
			EXPECT_EQ(nVif[row.c.unit].bufferedBytes, 0u);
			EXPECT_EQ(GetVif(row.c.unit).command, 0u);
			EXPECT_EQ(std::vector<u8>(vuRegs[row.c.unit].dataMem, vuRegs[row.c.unit].dataMem + MemBytes(row.c.unit)), whole);
		}
	}

	TEST_F(VifUnpackTest, APacketLongerThanTheDataGivesOnlyTheDataWords)
	{
		Open({.unit = 1, .cmd = S16, .num = 3}, 5);
		// Three 16-bit elements are 6 bytes, rounded up to 2 words. Returning 2 tells the caller
		// that the packet goes on at the third word; the upper half of the second word, 0x7777, is
		// padding and must not become a fourth vector.
		EXPECT_EQ(Feed(1, {0x00020001, 0x77770003, 0x11, 0x22, 0x33}), 2);
		EXPECT_EQ(At(1, 32), (Vec{3, 3, 3, 3}));
		EXPECT_EQ(At(1, 48)[0], kUntouched);
	}

	TEST_F(VifUnpackTest, AnUnpackWithoutDataRunsWithAnEmptyPacket)
	{
		// CL 0 makes both vectors fills, so no data word is due. The 16 mask bits set are four
		// 2-bit fields of 3 for each of the two cycle positions, so no lane is stored, yet the
		// command must still finish.
		Open({.unit = 0, .cmd = S32 | MASKED, .num = 2, .cl = 0, .wl = 2, .mask = 0xFFFF, .row = {1, 2, 3, 4}}, 0);
		EXPECT_EQ(Feed(0, {}), 0);
		EXPECT_EQ(At(0, 0), (Vec{kUntouched, kUntouched, kUntouched, kUntouched})) << "masked off";
		EXPECT_EQ(GetVif(0).command, 0u);
	}

	TEST_F(VifUnpackTest, AnAbandonedSplitUnpackLeavesNothingForTheNext)
	{
		// Half an UNPACK, then the unit reset through FBRST (which keeps the buffer) and a new UNPACK.
		Open({.unit = 1, .cmd = V4_32, .num = 0}, 1000);
		// 1000 of the 1024 words that NUM 0 needs for V4-32, so the unpack stays 24 words short.
		Words piece(1000, 0x55);
		EXPECT_EQ(Feed(1, piece), 1000);
		Write32(vifBase(1) + VifReg::FBRST, VifFbrst::RST);
		Open({.unit = 1, .cmd = V4_32, .num = 0}, 1000);
		EXPECT_EQ(nVif[1].bufferedBytes, 0u);
		// If the first unpack's bytes still counted, 24 words would complete this one and the call
		// would return 24 instead of 1000.
		EXPECT_EQ(Feed(1, piece), 1000);
		EXPECT_EQ(Feed(1, Words(24, 0x66)), 24);
		EXPECT_EQ(At(1, 0), (Vec{0x55, 0x55, 0x55, 0x55}));
		// The last vector is words 1020 to 1023, which lie in the second piece, so 0x66 shows that
		// it was appended behind the first.
		EXPECT_EQ(At(1, 255 * 16), (Vec{0x66, 0x66, 0x66, 0x66}));
	}

	TEST_F(VifUnpackTest, AHalfReceivedUnpackRestoredFromAStateCompletesToTheSameMemory)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			SCOPED_TRACE(unit);
			SetUp();
			// Chosen so that much state must survive. Mode 2 accumulates into ROW, so ROW matters
			// from one vector to the next. The mask byte 0xE4 gives x data, y ROW, z COL and
			// leaves w, and it is repeated for the two positions of WL 2.
			const Command c = {.unit = unit,
				.cmd = V4_16 | MASKED,
				.num = 16,
				.addr = 0x20,
				.cl = 3,
				.wl = 2,
				.mode = 2,
				.mask = 0x0000E4E4,
				.row = {1, 2, 3, 4},
				.col = {5, 6, 7, 8}};
			Words data(32);
			for (u32 i = 0; i < 32; i++)
				data[i] = 0x00010001u * (i + 1);
			// 13 words are 52 bytes, six and a half V4-16 vectors, so the cut falls inside a
			// vector.
			const Words first(data.begin(), data.begin() + 13), rest(data.begin() + 13, data.end());
			Open(c, 13);
			ASSERT_EQ(Feed(unit, first), 13);
			ASSERT_EQ(nVif[unit].bufferedBytes, 52u);

			// The state as saved: the section, the register block and VU memory (the last two are
			// saved whole elsewhere).
			Bytes section;
			{
				memSavingState state(section);
				ASSERT_TRUE(unit ? state.vif1Freeze() : state.vif0Freeze());
			}
			std::vector<u8> block(&eeHw[vifBase(unit) & 0xFFFF], &eeHw[vifBase(unit) & 0xFFFF] + VifReg::BlockBytes);
			std::vector<u8> memory(vuRegs[unit].dataMem, vuRegs[unit].dataMem + MemBytes(unit));

			// The live unpack is finished first; its memory and ROW are the reference for the
			// restored one.
			ASSERT_EQ(Feed(unit, rest), 19);
			const std::vector<u8> finished(vuRegs[unit].dataMem, vuRegs[unit].dataMem + MemBytes(unit));
			const Vec row_after = {GetVif(unit).row[0], GetVif(unit).row[1], GetVif(unit).row[2], GetVif(unit).row[3]};
			// If the second half changed nothing, the comparison after the restore would pass
			// without proving anything.
			EXPECT_NE(finished, memory);

			// The reset clears the live unit, so what completes the unpack below has to come from
			// the saved section, the register block and the memory copy. Those are put back after
			// it, or the reset would undo them.
			unit ? vif1Reset() : vif0Reset();
			std::memcpy(&eeHw[vifBase(unit) & 0xFFFF], block.data(), block.size());
			std::memcpy(vuRegs[unit].dataMem, memory.data(), memory.size());
			{
				memLoadingState state(section);
				ASSERT_TRUE(unit ? state.vif1Freeze() : state.vif0Freeze());
			}
			EXPECT_EQ(nVif[unit].bufferedBytes, 52u);
			EXPECT_EQ(Feed(unit, rest), 19);
			EXPECT_EQ(std::vector<u8>(vuRegs[unit].dataMem, vuRegs[unit].dataMem + MemBytes(unit)), finished);
			// Mode 2 has added each data element to ROW, so a ROW that was not restored, or one
			// that took some elements twice, would show here even if the memory matched.
			EXPECT_EQ((Vec{GetVif(unit).row[0], GetVif(unit).row[1], GetVif(unit).row[2], GetVif(unit).row[3]}), row_after);
		}
	}

	TEST_F(VifUnpackTest, ANumRegisterTheCpuChangedStillWritesAtMostOneUnpack)
	{
		// The command word ended its packet; before the data arrives the CPU rewrites NUM.
		Open({.unit = 1, .cmd = V4_8, .num = 1}, 0);
		Write32(vifBase(1) + VifReg::NUM, 0xFFFFFFFF);
		// The words due were fixed by the setup from NUM 1, so one word completes the unpack
		// whatever NUM says now.
		EXPECT_EQ(Feed(1, {0x04030201}), 1);
		EXPECT_EQ(At(1, 0), (Vec{1, 2, 3, 4}));
		EXPECT_EQ(At(1, 16), (Vec{0, 0, 0, 0})) << "read from zeros past the packet, not past its memory";
		// However large the value written to NUM, the vectors stop at 256, the most one command
		// can ask for.
		EXPECT_EQ(At(1, 256 * 16)[0], kUntouched);
	}

	// ---- the element routines ---------------------------------------------------------------------

	TEST_F(VifUnpackTest, ElementsWidenAndGoThroughModeAndMask)
	{
		struct Row
		{
			const char* what;
			Command c;
			Words data;
			std::vector<Vec> expected; // from address 0
			// ROW once the unpack is done. Modes 2 and 3 write it, and just for lanes that take
			// data; {} stands for four zeros.
			Vec row_after;
		};
		const Vec r1234 = {1, 2, 3, 4};
		const Vec col = {0xC0, 0xC1, 0xC2, 0xC3};
		// In mode 2 with NUM 2 and ROW zero, the data 1, 1 gives 1 and then 2, and ROW ends at 2.
		// MODE 5 keeps its low two bits and acts as mode 1. Mask 0x02000000 sets x of position 3
		// to COL[3], and positions 4 and 5 use the same byte, so x shows 0xC3 from the fourth
		// vector on.
		const Row rows[] = {
			{"S-8 signed", {.cmd = S8}, {0x80}, {{0xFFFFFF80, 0xFFFFFF80, 0xFFFFFF80, 0xFFFFFF80}}, {}},
			{"S-8 unsigned", {.unit = 0, .cmd = S8, .addr = 0x4000}, {0x80}, {{0x80, 0x80, 0x80, 0x80}}, {}},
			{"S-16 signed", {.unit = 0, .cmd = S16}, {0x8000}, {{0xFFFF8000, 0xFFFF8000, 0xFFFF8000, 0xFFFF8000}}, {}},
			{"S-16 unsigned", {.cmd = S16, .addr = 0x4000}, {0x8000}, {{0x8000, 0x8000, 0x8000, 0x8000}}, {}},
			{"V2-16", {.cmd = V2_16}, {0xFFFE0005}, {{5, 0xFFFFFFFE, 5, 0xFFFFFFFE}}, {}},
			{"V4-8 signed", {.unit = 0, .cmd = V4_8}, {0x7F80FF01}, {{1, 0xFFFFFFFF, 0xFFFFFF80, 0x7F}}, {}},
			{"V4-16 unsigned", {.cmd = V4_16, .addr = 0x4000}, {0x80000001, 0xFFFF1234}, {{1, 0x8000, 0x1234, 0xFFFF}}, {}},
			// The routines keep a V3's w (the next element) only at the iterations its alignment byte
			// names (here 1: the packet's seven words put the data at word 1) and clear it elsewhere.
			{"V3-32: w is the next vector's x at iteration 1, else 0", {.cmd = V3_32, .num = 2}, {1, 2, 3, 4, 5, 6, 0x77},
				{{1, 2, 3, 0}, {4, 5, 6, 0x77}}, {}},
			{"V3-32 at the end of its packet: w reads zero, not past the packet", {.unit = 0, .cmd = V3_32, .num = 2},
				{1, 2, 3, 4, 5, 6}, {{1, 2, 3, 4}, {4, 5, 6, 0}}, {}},
			{"V3-8 under alignment 0: w is cleared", {.cmd = V3_8, .num = 2}, {0x04030201, 0x00AB0605},
				{{1, 2, 3, 0}, {4, 5, 6, 0}}, {}},
			{"V4-5 all ones", {.cmd = V4_5}, {0xFFFF}, {{0xF8, 0xF8, 0xF8, 0x80}}, {}},
			{"V4-5 red 1", {.unit = 0, .cmd = V4_5}, {0x0001}, {{8, 0, 0, 0}}, {}},
			{"V4-5 alpha", {.cmd = V4_5}, {0x8000}, {{0, 0, 0, 0x80}}, {}},
			{"V4-5 USN changes nothing", {.cmd = V4_5, .addr = 0x4000}, {0x8421}, {{8, 8, 8, 0x80}}, {}},
			{"V4-5 in mode 2 leaves ROW", {.cmd = V4_5, .mode = 2, .row = r1234}, {0x0421}, {{8, 8, 8, 0}}, r1234},
			{"V4-5 in mode 3 leaves ROW", {.unit = 0, .cmd = V4_5, .mode = 3, .row = r1234}, {0x0421}, {{8, 8, 8, 0}}, r1234},
			{"S-32 USN changes nothing", {.cmd = S32, .addr = 0x4000}, {0x80000000},
				{{0x80000000, 0x80000000, 0x80000000, 0x80000000}}, {}},
			{"mode 1 offsets", {.cmd = S32, .mode = 1, .row = r1234}, {10}, {{11, 12, 13, 14}}, r1234},
			{"mode 1 wraps", {.unit = 0, .cmd = S32, .mode = 1, .row = {0xFFFFFFFF, 0, 0, 0}}, {1}, {{0, 1, 1, 1}},
				{0xFFFFFFFF, 0, 0, 0}},
			{"mode 2 accumulates", {.cmd = S32, .num = 2, .mode = 2}, {1, 1}, {{1, 1, 1, 1}, {2, 2, 2, 2}}, {2, 2, 2, 2}},
			{"mode 3 keeps the value in ROW", {.unit = 0, .cmd = V4_32, .mode = 3, .row = r1234}, {5, 6, 7, 8}, {{5, 6, 7, 8}},
				{5, 6, 7, 8}},
			{"MODE above 3 selects its low bits", {.cmd = S32, .mode = 5, .row = r1234}, {10}, {{11, 12, 13, 14}}, r1234},
			{"mask fields 0 to 3", {.cmd = V4_32 | MASKED, .mask = 0xE4, .row = r1234, .col = col}, {5, 6, 7, 8},
				{{5, 2, 0xC0, kUntouched}}, r1234},
			{"masked off x in mode 2 neither stores nor adds",
				{.unit = 0, .cmd = V4_32 | MASKED, .mode = 2, .mask = 0x03, .row = r1234}, {10, 20, 30, 40},
				{{kUntouched, 22, 33, 44}}, {1, 22, 33, 44}},
			{"ROW and COL under the mask ignore the mode",
				{.cmd = S32 | MASKED, .mode = 2, .mask = 0x99, .row = r1234, .col = col}, {100}, {{1, 0xC0, 3, 0xC0}}, r1234},
			{"past the fourth cycle position the fourth mask byte and COL[3]",
				{.cmd = S32 | MASKED, .num = 6, .cl = 8, .wl = 8, .mask = 0x02000000, .col = col}, {1, 2, 3, 4, 5, 6},
				{{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}, {0xC3, 4, 4, 4}, {0xC3, 5, 5, 5}, {0xC3, 6, 6, 6}}, {}},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			// ROW, the cycle position and the painted memory would otherwise carry over from the
			// row before.
			SetUp();
			Unpack(row.c, row.data);
			for (size_t v = 0; v < row.expected.size(); v++)
				EXPECT_EQ(At(row.c.unit, static_cast<u32>(v * 16)), row.expected[v]) << v;
			EXPECT_EQ(
				Vec({GetVif(row.c.unit).row[0], GetVif(row.c.unit).row[1], GetVif(row.c.unit).row[2], GetVif(row.c.unit).row[3]}),
				row.row_after);
		}
	}

	// Its routine is built with three warnings a vector (before, in and after the vector's format
	// code) and stores nothing.
	TEST_F(VifUnpackTest, AnInvalidFormatWarnsWhileItsRoutineIsBuiltAndStoresNothing)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			const auto out = quorel::testing::RunWithLog(
				[unit]
				{
					Open({.unit = unit, .cmd = INVALID_S | MASKED, .num = 3}, 2);
					const int consumed = Feed(unit, {0x11, 0x22});
					const bool untouched = At(unit, 0)[0] == kUntouched && At(unit, 32)[3] == kUntouched;
					// The unpack takes none of the two words and stores nothing, yet it still
					// counts NUM down to 0. The result comes back as the exit code, 0 meaning that
					// it held.
					return consumed == 0 && untouched && Num(unit) == 0 ? 0 : 1;
				});
			EXPECT_EQ(out.exitCode, 0);
			// Three vectors with three warnings each. The 3 in the message is the format, the
			// command's low four bits without the mask flag.
			EXPECT_EQ(Occurrences(out.output, "Vpu/Vif: Invalid Unpack 3"), 9u) << out.output;
		}
	}

	// ---- the routine table ------------------------------------------------------------------------

	// The routine a slot must hold, named from its unit, mode, USN, mask flag and format.
	template <int unit, int mode, bool usn, bool masked, int format>
	constexpr UnpackFunc Named()
	{
		using S16T = std::conditional_t<usn, u16, s16>;
		using S8T = std::conditional_t<usn, u8, s8>;
		// Builds the name and takes its address without running it. The u32 routines do not depend
		// on USN, so two slots name the same one, and V4-5 takes neither mode nor USN. Formats 3,
		// 7 and 11 fall to the default.
		switch (format)
		{
			case 0: return &UNPACK_S<unit, mode, masked, u32>;
			case 1: return &UNPACK_S<unit, mode, masked, S16T>;
			case 2: return &UNPACK_S<unit, mode, masked, S8T>;
			case 4: return &UNPACK_V2<unit, mode, masked, u32>;
			case 5: return &UNPACK_V2<unit, mode, masked, S16T>;
			case 6: return &UNPACK_V2<unit, mode, masked, S8T>;
			case 8:
			case 12: return &UNPACK_V4<unit, mode, masked, u32>; // V3 through V4
			case 9:
			case 13: return &UNPACK_V4<unit, mode, masked, S16T>;
			case 10:
			case 14: return &UNPACK_V4<unit, mode, masked, S8T>;
			case 15: return &UNPACK_V4_5<unit, masked>;
			default: return &UNPACK_INVALID;
		}
	}

	template <size_t... slot>
	std::array<UnpackFunc, 512> NamedTable(std::index_sequence<slot...>)
	{
		// The slot's bits from the top: 8 unit, 7-6 mode, 5 USN, 4 mask flag, 3-0 format. Slot 33
		// is 32 + 1: unit 0, mode 0, USN set, no mask, format 1, which names the u16 S routine.
		return {Named<(slot >> 8), ((slot >> 6) & 3), ((slot >> 5) & 1) != 0, ((slot >> 4) & 1) != 0, (slot & 15)>()...};
	}

	TEST(VifUnpackTable, EverySlotHoldsTheRoutineItsIndexNames)
	{
		const std::array<UnpackFunc, 512> named = NamedTable(std::make_index_sequence<512>{});
		for (u32 slot = 0; slot < 512; slot++)
			EXPECT_EQ(VIFfuncTable[slot], named[slot]) << "slot " << slot;
		const std::set<UnpackFunc> distinct(VIFfuncTable.begin(), VIFfuncTable.end());
		// Each unit has S, V2 and V4 in 4 modes, 2 mask settings and 5 element types, 40 each, and
		// 2 V4-5 routines: 122. Two units make 244, and the invalid routine they share makes 245.
		EXPECT_EQ(distinct.size(), 245u);
		// The examples of the layout.
		EXPECT_EQ(VIFfuncTable[0], (&UNPACK_S<0, 0, false, u32>));
		EXPECT_EQ(VIFfuncTable[15], (&UNPACK_V4_5<0, false>));
		EXPECT_EQ(VIFfuncTable[16], (&UNPACK_S<0, 0, true, u32>));
		EXPECT_EQ(VIFfuncTable[33], (&UNPACK_S<0, 0, false, u16>));
		EXPECT_EQ(VIFfuncTable[256], (&UNPACK_S<1, 0, false, u32>));
		EXPECT_EQ(nVifT[3] + nVifT[7] + nVifT[11], 0);
	}

	// An independent model of one element routine: widening, mode, mask, from the slot's parameters.
	void Model(u32 slot, const u8* src, u32* dest, u32* row, const u32* col, u32 mask, u32 cycle_pos)
	{
		// Splits the slot in the same order as NamedTable, with the format divided further into
		// vn, the vector kind, and vl, the element size.
		const u32 mode = (slot >> 6) & 3, usn = (slot >> 5) & 1, masked = (slot >> 4) & 1;
		const u32 vn = (slot >> 2) & 3, vl = slot & 3;
		if (vl == 3 && vn != 3)
			return;
		u32 c[4];
		for (u32 e = 0; e < 4; e++)
		{
			if (vl == 3)
			{
				// V4-5 packs all four lanes into one little-endian halfword. x, y and z are five
				// bits each, moved to bits 7-3, and w is the top bit moved to bit 7: 0x8421 gives
				// 8, 8, 8, 0x80.
				const u32 v = src[0] | (src[1] << 8);
				c[e] = e == 3 ? (v >> 15) << 7 : ((v >> (5 * e)) & 31) << 3;
				continue;
			}
			// S repeats element 0 in each lane, V2 repeats its pair as x, y, x, y, and V3 and V4
			// read four elements in a row, so the w of a V3 is the element after its three.
			const u32 i = vn == 0 ? 0 : vn == 1 ? (e & 1) : e;
			const u32 bytes = 4 >> vl;
			u32 raw = 0;
			for (u32 b = 0; b < bytes; b++)
				raw |= u32{src[i * bytes + b]} << (8 * b);
			const u32 sign = 1u << (8 * bytes - 1);
			// Sign extension sets every bit above the element when its top bit is set. For one
			// byte, sign is 0x80 and ~((0x80 << 1) - 1) is 0xFFFFFF00, so 0x80 becomes 0xFFFFFF80.
			// Whole words and unsigned elements stay as read.
			c[e] = bytes == 4 || usn || !(raw & sign) ? raw : raw | ~((sign << 1) - 1);
		}
		// V4-5 ignores MODE, so its data goes out unchanged and ROW stays as it is.
		const u32 m = vl == 3 ? 0 : mode;
		// MASK has four bytes and COL four words, so positions from the fourth on share the last
		// of each.
		const u32 r = std::min(cycle_pos, 3u);
		for (u32 e = 0; e < 4; e++)
		{
			// Without the mask flag each lane counts as field 0, plain data. Field 3 matches none
			// of the branches below, so the lane keeps its old value and ROW is not updated for
			// it.
			const u32 field = masked ? (mask >> (r * 8 + e * 2)) & 3 : 0;
			if (field == 1)
				dest[e] = row[e];
			else if (field == 2)
				dest[e] = col[r];
			else if (field == 0)
			{
				// Mode is looked at for data lanes alone; modes 2 and 3 also write the result back
				// to the caller's row, which the test compares with the unit's ROW.
				if (m == 1)
					dest[e] = row[e] + c[e];
				else if (m == 2)
					dest[e] = row[e] = row[e] + c[e];
				else if (m == 3)
					dest[e] = row[e] = c[e];
				else
					dest[e] = c[e];
			}
		}
	}

	TEST(VifUnpackTable, EverySlotBehavesAsItsParametersSay)
	{
		// These tests have no fixture, so the machine is reset here.
		HwTest::ResetMachine();
		// A fixed seed makes each run draw the same values, so a failing slot and trial can be
		// repeated.
		u32 seed = 12345;
		auto next = [&seed]
		{
			seed = seed * 1103515245u + 12345u;
			// The low bits of such a generator repeat after short periods and are dropped. That
			// leaves 25 random bits, which is why the mask below combines two draws to reach its
			// upper bits.
			return seed >> 7;
		};
		for (u32 slot = 0; slot < 512; slot++)
		{
			if ((slot & 3) == 3 && ((slot >> 2) & 3) != 3)
				continue; // the invalid formats: the warning test
			const int unit = slot >> 8;
			vifStruct& vif = GetVif(unit);
			for (int trial = 0; trial < 4; trial++)
			{
				// 16 bytes are enough for the widest format, V4-32; the narrower ones read from
				// the front.
				alignas(16) u8 src[16];
				for (u8& b : src)
					b = static_cast<u8>(next());
				// Signs on the elements' top bits now and then.
				if (trial & 1)
					src[1] |= 0x80, src[0] |= 0x80, src[3] |= 0x80;
				// dest and want start with the same random words, so a protected lane matches only
				// if the routine really leaves it alone.
				u32 row[4], col[4], dest[4], want[4];
				for (int i = 0; i < 4; i++)
					row[i] = next(), col[i] = next(), dest[i] = want[i] = next();
				const u32 mask = next() ^ (next() << 16);
				// Gives 0 to 5, so positions past the fourth are tried as well and the clamp to
				// the last mask byte and COL word is covered.
				const u32 cycle_pos = next() % 6;
				// The unit gets its own copies of ROW and COL. The routine changes the unit's ROW
				// and the model the local one, and the two are compared afterwards.
				std::memcpy(vif.row, row, 16);
				std::memcpy(vif.col, col, 16);
				vif.cyclePos = cycle_pos;
				vifRegWrite(unit, VifReg::MASK, mask);

				VIFfuncTable[slot](dest, src);
				Model(slot, src, want, row, col, mask, cycle_pos);
				ASSERT_EQ(std::memcmp(dest, want, 16), 0) << "slot " << slot << " trial " << trial;
				ASSERT_EQ(std::memcmp(vif.row, row, 16), 0) << "slot " << slot << " trial " << trial;
			}
		}
	}

	TEST_F(VifUnpackTest, ResetNewVifEmptiesTheHoldingAreaAndNamesTheUnit)
	{
		for (int unit = 0; unit < 2; unit++)
		{
			nVif[unit].bufferedBytes = 1234;
			nVif[unit].unitIndex = 9;
			nVif[unit].buffer[0] = 0xAA;
			// A chain made by hand: one entry full of 0x11 and 24 zero bytes behind it as the end.
			// It comes from _aligned_malloc because the cache releases its chains as such
			// allocations.
			nVifBlock* const old = static_cast<nVifBlock*>(_aligned_malloc(48, 16));
			std::memset(old, 0x11, 48);
			std::memset(old + 1, 0, 24);
			// The slot owns its chain, so the one in place is freed before the pointer is
			// overwritten; from then on the new block belongs to the cache and the test must not
			// free it.
			_aligned_free(nVif[unit].blockCache.chains[7]);
			nVif[unit].blockCache.chains[7] = old;
			resetNewVif(unit);
			EXPECT_EQ(nVif[unit].bufferedBytes, 0u);
			// The reset writes the unit's own number over the 9 set above.
			EXPECT_EQ(nVif[unit].unitIndex, static_cast<u32>(unit));
			EXPECT_EQ(nVif[unit].buffer[0], 0);
			// The old chain is released (a leak check sees it otherwise), the key holds an empty one.
			ASSERT_NE(nVif[unit].blockCache.chains[7], nullptr);
			EXPECT_EQ(nVif[unit].blockCache.chains[7]->code, nullptr);
		}
	}
} // namespace
