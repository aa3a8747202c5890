// The VIF unpack recompiler: what the emitted routines write for the formats' telling values and the
// mask cases (read back from VU memory and, for the loads and stores a routine holds, through the
// disassembler), which unpacks share a routine, the lengths that send an unpack to the interpreter,
// the bucket warnings, the filling write's vectors, a full code area, data at the end of a mapping,
// and the recompiler's save-state block. Routines run in the assembler library's simulator here.
#include "tests/wexlo/emu/VIF/VifRecompilerTestSupport.h"

#include "tests/common/log_capture.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/Memory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <vector>

using namespace HwTest;
using namespace VifRecTest;

namespace
{
	// A lane that still reads this pattern was not stored to; the lanes expected from a store hold
	// other values.
	constexpr u32 kUntouched = 0xEEEEEEEE;

	quorel::testing::VUProviderDouble s_vu0(0), s_vu1(1);

	class VifRecompilerTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			CpuVU0 = &s_vu0;
			CpuVU1 = &s_vu1;
			ResetMachine();
			// The fill comes after the machine reset, so the pattern is what a test finds whatever
			// the reset leaves in VU memory.
			Fill();
		}
		void TearDown() override { CpuVU0 = CpuVU1 = nullptr; }
		// Static and free of other state, so that a test can repaint both units' memory between
		// two runs without touching the cached routines. MemBytes counts bytes and the pointer
		// steps in words, hence the division by 4.
		static void Fill()
		{
			for (int unit = 0; unit < 2; unit++)
			{
				u32* mem = reinterpret_cast<u32*>(vuRegs[unit].dataMem);
				std::fill(mem, mem + MemBytes(unit) / 4, kUntouched);
			}
		}
	};

	std::vector<u8> Bytes(const std::vector<u32>& words)
	{
		// The 32 zero bytes behind the words give room for loads wider than the data: a single
		// word makes a 36-byte buffer, so a 16-byte group load from its start stays inside it.
		std::vector<u8> b(words.size() * 4 + 32, 0);
		std::memcpy(b.data(), words.data(), words.size() * 4);
		return b;
	}

	// Counts lines, not occurrences: an instruction that contains the text twice still counts
	// once.
	size_t CountWith(const std::vector<std::string>& lines, const std::string& what)
	{
		return static_cast<size_t>(
			std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(what) != std::string::npos; }));
	}

	// ---- the emitters ---------------------------------------------------------------------------

	TEST_F(VifRecompilerTest, TheFormatsWidenAndPlaceTheirLanes)
	{
		struct Row
		{
			const char* what;
			Shape shape;
			std::vector<u32> data;
			std::vector<Vec> want; // vectors from address 0
		};
		// Elements are taken from the low end of a word first: in the S-16 row 0x8001'0002 gives
		// 2, then 0x8001 sign-extended to 0xFFFF8001. V4-5 cuts a halfword into three five-bit
		// fields, each shifted left by 3, and a top bit that becomes 0x80. So 0x7FFF gives 31 << 3
		// = 0xF8 three times and 0 in w, and 0x0421 gives 8, 8, 8, 0.
		const Row rows[] = {
			{"S-8 unsigned 0xFF", {.cmd = S8, .usn = 1}, {0xFF}, {{0xFF, 0xFF, 0xFF, 0xFF}}},
			{"S-8 signed 0xFF", {.cmd = S8}, {0xFF}, {{~0u, ~0u, ~0u, ~0u}}},
			{"S-16 four of a group", {.cmd = S16, .num = 4}, {0x8001'0002, 0x0003'7FFF},
				{{2, 2, 2, 2}, {0xFFFF8001, 0xFFFF8001, 0xFFFF8001, 0xFFFF8001}, {0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF}, {3, 3, 3, 3}}},
			{"V4-5 0x8000", {.cmd = V4_5}, {0x8000}, {{0, 0, 0, 0x80}}},
			{"V4-5 0x7FFF", {.cmd = V4_5}, {0x7FFF}, {{0xF8, 0xF8, 0xF8, 0}}},
			{"V4-5 one field each", {.cmd = V4_5, .num = 2}, {0x0421'0001}, {{8, 0, 0, 0}, {8, 8, 8, 0}}},
			{"V2-32 alignment 1", {.cmd = V2_32, .aligned = 1}, {10, 11, 12, 13}, {{10, 11, 10, 0}}},
			{"V2-32 alignment 2 (bit 0 clear)", {.cmd = V2_32, .aligned = 2}, {10, 11, 12, 13}, {{10, 11, 10, 11}}},
			{"V2-16 signed pair", {.cmd = V2_16, .num = 2}, {0xFFFE'0001, 0x0004'0003}, {{1, ~1u, 1, ~1u}, {3, 4, 3, 4}}},
			{"V3-32 alignment 0: w kept at iteration 0", {.cmd = V3_32, .num = 2, .aligned = 2}, {1, 2, 3, 4, 5, 6, 7},
				{{1, 2, 3, 4}, {4, 5, 6, 0}}},
			{"V3-32 alignment 1: w kept at iteration 1", {.cmd = V3_32, .num = 2, .aligned = 1}, {1, 2, 3, 4, 5, 6, 7},
				{{1, 2, 3, 0}, {4, 5, 6, 7}}},
			{"V3-8 unsigned, alignment 1: w kept at iteration 1", {.cmd = V3_8, .num = 2, .usn = 1, .aligned = 1},
				{0x0403'0201, 0x0007'0605}, {{1, 2, 3, 4}, {4, 5, 6, 0}}},
			{"V4-16 unsigned", {.cmd = V4_16, .usn = 1}, {0x8000'0001, 0xFFFF'0002}, {{1, 0x8000, 2, 0xFFFF}}},
			{"V4-8 signed", {.cmd = V4_8}, {0x80FF'7F01}, {{1, 0x7F, ~0u, 0xFFFFFF80}}},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			Fill();
			// Every row starts from an empty cache. The two V2-32 rows differ in alignment alone
			// and share a hash key, so without the reset the second would find a chain of two and
			// the size check below would fail.
			dVifReset(row.shape.unit);
			const std::vector<u8> data = Bytes(row.data);
			RunRecompiled(row.shape, data.data());
			for (size_t i = 0; i < row.want.size(); i++)
				EXPECT_EQ(At(row.shape.unit, static_cast<u32>(16 * i)), row.want[i]) << "vector " << i;
			EXPECT_EQ(Chain(row.shape.unit, HashKey(row.shape)).size(), 1u) << "compiled once and cached";
		}
	}

	TEST_F(VifRecompilerTest, MaskFieldsDecideTheRoutinesLoadsAndStores)
	{
		struct Row
		{
			const char* what;
			// With one vector per row just the low mask byte counts, two bits per lane from x
			// upward: 0 takes data, 1 ROW, 2 the column, 3 protects. 0xC7 reads 3, 1, 0, 3 for x
			// to w, which leaves x, puts ROW[1] = 101 in y, data 3 in z and leaves w. 0x99 reads
			// 1, 2, 1, 2 and gives 100, 201, 102, 201.
			u32 cmd, mask, mode;
			Vec want;
			// Shows whether the emitter drops a load whose result no lane uses: V4-32 with nothing
			// but ROW and column lanes needs none.
			size_t source_loads; // instructions reading [x1...]
			bool stores;
		};
		const Vec untouched = {kUntouched, kUntouched, kUntouched, kUntouched};
		const Row rows[] = {
			{"all write-protected", V4_32 | MASKED, 0xFF, 0, untouched, 0, false},
			{"all row and column, V4-32", V4_32 | MASKED, 0x99, 0, {100, 201, 102, 201}, 0, true},
			{"all row and column, S-32: the group load stays", S32 | MASKED, 0x66, 0, {201, 101, 201, 103}, 1, true},
			{"x and w protected, y row, z data", V4_32 | MASKED, 0xC7, 0, {kUntouched, 101, 3, kUntouched}, 1, true},
			{"MODE 1 under a mask: data lanes add ROW", V4_32 | MASKED, 0x40, 1, {101, 103, 105, 103}, 1, true},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			Fill();
			dVifReset(1);
			const Shape s{
				.cmd = row.cmd, .mode = row.mode, .mask = row.mask, .row = {100, 101, 102, 103}, .col = {201, 202, 203, 204}};
			const std::vector<u8> data = Bytes({1, 2, 3, 4});
			RunRecompiled(s, data.data());
			EXPECT_EQ(At(1, 0), row.want);
			const std::vector<const nVifBlock*> chain = Chain(1, HashKey(s));
			// The chain must hold an entry before its code is disassembled below.
			ASSERT_EQ(chain.size(), 1u);
			const std::vector<std::string> code = Instructions(chain[0]->code);
			// Both spellings of the operand are searched, plain and with an offset. Searching for
			// "[x1" alone would also match registers such as x10.
			EXPECT_EQ(CountWith(code, "[x1]") + CountWith(code, "[x1,"), row.source_loads);
			EXPECT_EQ(CountWith(code, "str ") + CountWith(code, "st1 ") > 0, row.stores);
		}
	}

	// ---- keys -----------------------------------------------------------------------------------

	TEST_F(VifRecompilerTest, OnlyWhatChangesTheCodeSplitsTheKey)
	{
		// Both shapes run one after the other on one unit, and routines is the chain's length
		// afterwards: 1 when the second reused the first's code, 2 when it had to be compiled.
		struct Row
		{
			const char* what;
			Shape a, b;
			size_t routines;
		};
		// A filling write depends on MASK even without the mask flag in its command, so that row
		// expects two routines. For S-32 the low alignment bit decides: 1 and 3 have it set and
		// share a routine, 2 has it clear.
		const Row rows[] = {
			{"MASK with masking off", {.cmd = V4_32, .mask = 0x1234}, {.cmd = V4_32, .mask = 0x4321}, 1},
			{"MASK with masking on", {.cmd = V4_32 | MASKED, .mask = 0x1234}, {.cmd = V4_32 | MASKED, .mask = 0x4321}, 2},
			{"MASK of a filling write", {.cmd = V4_32, .num = 4, .cl = 1, .wl = 2, .mask = 0x5500},
				{.cmd = V4_32, .num = 4, .cl = 1, .wl = 2, .mask = 0xAA00}, 2},
			{"V3-16 alignment 1 and 2", {.cmd = V3_16, .aligned = 1}, {.cmd = V3_16, .aligned = 2}, 2},
			{"S-32 alignment 1 and 3", {.cmd = S32, .aligned = 1}, {.cmd = S32, .aligned = 3}, 1},
			{"S-32 alignment 1 and 2", {.cmd = S32, .aligned = 1}, {.cmd = S32, .aligned = 2}, 2},
			{"MODE", {.cmd = V4_32, .mode = 0}, {.cmd = V4_32, .mode = 1}, 2},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			dVifReset(1);
			const std::vector<u8> data(64 * 16, 1);
			RunRecompiled(row.a, data.data());
			RunRecompiled(row.b, data.data());
			// The chain is looked up by the first shape's hash key, so a count of 2 also shows
			// that the differing field lies outside the hash and is told apart within the chain.
			EXPECT_EQ(Chain(1, HashKey(row.a)).size(), row.routines);
		}
	}

	// ---- lengths and the vectors of a cycle -------------------------------------------------------

	TEST_F(VifRecompilerTest, NumZeroIsTwoHundredFiftySixVectorsAndWlZeroAFillOf256)
	{
		std::vector<u32> words(256 * 4);
		// Each word holds its own index, so vector v must start with 4 * v and a vector read from
		// the wrong place shows where it came from.
		for (u32 i = 0; i < words.size(); i++)
			words[i] = i;
		const std::vector<u8> data = Bytes(words);
		const Shape all{.cmd = V4_32, .num = 0};
		RunRecompiled(all, data.data());
		for (u32 v = 0; v < 256; v++)
			ASSERT_EQ(At(1, 16 * v), (Vec{4 * v, 4 * v + 1, 4 * v + 2, 4 * v + 3})) << "vector " << v;
		// 256 vectors of 16 bytes make 0x1000 bytes.
		EXPECT_EQ(Chain(1, HashKey(all))[0]->length, 0x1000u);

		// CL 2 WL 0: two vectors take data, the rest of the 256-vector cycle repeats the next one.
		Fill();
		const Shape fill{.cmd = V4_32, .num = 6, .cl = 2, .wl = 0};
		RunRecompiled(fill, data.data());
		// Index of the source vector each written vector shows. Vectors 2 to 5 lie past CL, where
		// the source position stands still at 2.
		const u32 from[] = {0, 1, 2, 2, 2, 2};
		for (u32 v = 0; v < 6; v++)
			EXPECT_EQ(At(1, 16 * v)[0], 4 * from[v]) << "vector " << v;
		// NUM counts written vectors, filled ones included, so six are stored and the seventh
		// place stays as it was.
		EXPECT_EQ(At(1, 16 * 6)[0], kUntouched);
	}

	TEST_F(VifRecompilerTest, AFillingCycleRepeatsTheVectorAtTheSourcePosition)
	{
		std::vector<u32> words(32);
		for (u32 i = 0; i < words.size(); i++)
			words[i] = 0x100 + i;
		const std::vector<u8> data = Bytes(words);
		// CL 2 WL 4: per cycle two vectors take data and two more are built at the position reached.
		RunRecompiled({.cmd = V4_32, .num = 8, .cl = 2, .wl = 4}, data.data());
		// The first cycle consumes source vectors 0 and 1 and fills twice from 2 without consuming
		// it. The second cycle therefore starts by taking 2 itself, then 3, and fills from 4.
		const u32 from[] = {0, 1, 2, 2, 2, 3, 4, 4};
		for (u32 v = 0; v < 8; v++)
			EXPECT_EQ(At(1, 16 * v), (Vec{0x100 + 4 * from[v], 0x101 + 4 * from[v], 0x102 + 4 * from[v], 0x103 + 4 * from[v]}))
				<< "vector " << v;
		// S-8 over the same cycle: the filled vectors broadcast the next unconsumed byte.
		Fill();
		const std::vector<u8> bytes = Bytes({0x44332211, 0x88776655});
		RunRecompiled({.cmd = S8, .num = 8, .cl = 2, .wl = 4, .usn = 1}, bytes.data());
		const u32 want[] = {0x11, 0x22, 0x33, 0x33, 0x33, 0x44, 0x55, 0x55};
		for (u32 v = 0; v < 8; v++)
			EXPECT_EQ(At(1, 16 * v), (Vec{want[v], want[v], want[v], want[v]})) << "vector " << v;
	}

	// V3-32's lane w tells the two paths apart: a routine clears it at the iterations that do not
	// match the alignment, the interpreter writes the next word there.
	TEST_F(VifRecompilerTest, AnUnpackPastTheEndOfVuMemoryIsInterpretedAfterItsRoutineIsCached)
	{
		struct Row
		{
			const char* what;
			Shape shape;
			// Bytes from the first vector's start to the last one's end. 32 adjacent vectors span
			// 0x200. With CL 4 and WL 1 the starts lie 64 bytes apart, so 256 vectors span 255 *
			// 64 + 16 = 16336: from 0x30 that ends exactly at 16384, from 0x40 it runs 16 bytes
			// past.
			u32 length;
			bool routine_runs;
		};
		const Row rows[] = {
			{"VU0, ending at the end", {.unit = 0, .cmd = V3_32, .num = 32, .addr = 0xE00, .aligned = 2}, 0x200, true},
			{"VU0, 0x100 past the end", {.unit = 0, .cmd = V3_32, .num = 32, .addr = 0xF00, .aligned = 2}, 0x200, false},
			{"VU1, NUM 0 CL 4 WL 1 at 0x30", {.cmd = V3_32, .num = 0, .addr = 0x30, .cl = 4, .wl = 1, .aligned = 2}, 16336, true},
			{"VU1, NUM 0 CL 4 WL 1 at 0x40", {.cmd = V3_32, .num = 0, .addr = 0x40, .cl = 4, .wl = 1, .aligned = 2}, 16336,
				false},
		};
		std::vector<u32> words(256 * 3 + 1);
		for (u32 i = 0; i < words.size(); i++)
			words[i] = 0x1000 + i;
		const std::vector<u8> data = Bytes(words);
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			Fill();
			dVifReset(row.shape.unit);
			RunRecompiled(row.shape, data.data());
			const std::vector<const nVifBlock*> chain = Chain(row.shape.unit, HashKey(row.shape));
			// The routine is compiled and cached in every row, also where the interpreter then
			// does the writing; its length is what the end of memory is compared with.
			ASSERT_EQ(chain.size(), 1u);
			EXPECT_EQ(chain[0]->length, row.length);
			// The second vector (iteration 1): the word after its three, or 0.
			const u32 stride = row.shape.cl == 4 ? 64 : 16;
			const Vec second = At(row.shape.unit, row.shape.addr + stride);
			EXPECT_EQ(second[0], 0x1003u);
			// Source vector 1 is words 0x1003 to 0x1005. With alignment 2 a routine keeps w at
			// iteration 0 and clears it here, while the interpreter stores the following word,
			// 0x1006.
			EXPECT_EQ(second[3], row.routine_runs ? 0u : 0x1006u);
		}
	}

	// ---- warnings and the code area -------------------------------------------------------------

	TEST_F(VifRecompilerTest, TheFourthAndFifthRoutineOfAChainAreReported)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				const std::vector<u8> data(64, 1);
				for (u32 mode = 0; mode < 5; mode++)
				{
					// The memory is repainted but the cache is not reset between the passes, since
					// the chain has to grow to five.
					Fill();
					// MODE 0 to 3, then MODE 0 of the other alignment bit: five routines for one hash key.
					RunRecompiled({.cmd = V4_32, .mode = mode & 3, .aligned = mode < 4 ? 2u : 1u}, data.data());
				}
				// The chain's length travels back as the exit code, which the check below compares
				// with 5.
				return static_cast<int>(Chain(1, HashKey({.cmd = V4_32})).size());
			});
		EXPECT_EQ(out.exitCode, 5) << out.output;
		EXPECT_EQ(out.output.find("has 3 micro-programs"), std::string::npos) << out.output;
		EXPECT_NE(out.output.find("recVifUnpk: Bucket 0x0c01 has 4 micro-programs"), std::string::npos) << out.output;
		EXPECT_NE(out.output.find("recVifUnpk: Bucket 0x0c01 has 5 micro-programs"), std::string::npos) << out.output;
	}

	TEST_F(VifRecompilerTest, AFullCodeAreaResetsOnlyItsUnitAndCompilesIntoTheFreshArea)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				const std::vector<u8> data(64, 1);
				const Shape kept{.unit = 0, .cmd = V4_16};
				const Shape dropped{.unit = 1, .cmd = V4_8};
				const Shape pending{.unit = 1, .cmd = V4_32};
				RunRecompiled(kept, data.data());
				RunRecompiled(dropped, data.data());
				// Moving the write pointer to the end makes the area count as full without
				// compiling enough routines to fill it.
				nVif[1].codeWritePtr = nVif[1].codeEndPtr;
				RunRecompiled(pending, data.data());
				// Each check owns one bit, so the exit code names the ones that failed: 6 would
				// mean that the old routine survived and the new one is not at the area's start.
				int faults = 0;
				faults |= Chain(0, HashKey(kept)).size() == 1 ? 0 : 1;
				faults |= Chain(1, HashKey(dropped)).empty() ? 0 : 2;
				const std::vector<const nVifBlock*> fresh = Chain(1, HashKey(pending));
				// The pending routine must sit at the very start of unit 1's area, which shows
				// that the write pointer was rewound before the compile and not after it.
				faults |= fresh.size() == 1 && fresh[0]->code == SysMemory::GetCodePtr(0x6800000) ? 0 : 4;
				// The source bytes are all 1, so each word is 0x01010101; this shows the unpack
				// that met the full area was still carried out.
				faults |= At(1, 0) == Vec{0x01010101, 0x01010101, 0x01010101, 0x01010101} ? 0 : 8;
				return faults;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_NE(out.output.find("nVif Recompiler Cache Reset! [0x"), std::string::npos) << out.output;
	}

	TEST_F(VifRecompilerTest, AResetGivesEveryKeyAnEmptyChainAndRewindsTheArea)
	{
		const std::vector<u8> data(64, 1);
		RunRecompiled({.unit = 0, .cmd = V4_32}, data.data());
		// Without code in the area first, the rewind checked below would prove nothing.
		EXPECT_GT(nVif[0].codeWritePtr, SysMemory::GetCodePtr(0x6000000));
		resetNewVif(0);
		EXPECT_EQ(nVif[0].unitIndex, 0u);
		EXPECT_EQ(nVif[0].codeWritePtr, SysMemory::GetCodePtr(0x6000000));
		// Unit 0's limit lies 0x40000 bytes below 0x6800000, where unit 1's area begins.
		EXPECT_EQ(nVif[0].codeEndPtr, SysMemory::GetCodePtr(0x6000000 + 0x7C0000));
		for (u32 key : {0u, 0x6C01u, 0xFFFFu})
		{
			// An empty chain is an allocated one whose first entry has no code, not a null
			// pointer.
			ASSERT_NE(nVif[0].blockCache.chains[key], nullptr);
			EXPECT_EQ(nVif[0].blockCache.chains[key]->code, nullptr);
		}
	}

	// ---- the source's bytes ---------------------------------------------------------------------

	// The S and V2 formats load 16 bytes for their group; data that ends at an unreadable page is
	// copied first, so nothing past it is read.
	TEST_F(VifRecompilerTest, DataEndingAtAnUnreadablePageIsReadOnlyWithinIt)
	{
		const size_t page = 4096;
		void* p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		ASSERT_NE(p, MAP_FAILED);
		u8* const mapping = static_cast<u8*>(p);
		// The second page allows no access, so a read even one byte past the data faults instead
		// of passing unnoticed.
		ASSERT_EQ(mprotect(mapping + page, page, PROT_NONE), 0);
		struct Row
		{
			Shape shape;
			std::vector<u32> data;
			Vec want;
		};
		const Row rows[] = {
			{{.cmd = S32}, {7}, {7, 7, 7, 7}},
			{{.cmd = V2_32, .aligned = 2}, {5, 6}, {5, 6, 5, 6}},
			{{.cmd = S16, .usn = 1}, {0x9}, {9, 9, 9, 9}},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.shape.cmd);
			// The data ends on the last readable byte. The one S-32 word starts 4 bytes before the
			// boundary, so a 16-byte load from there would reach 12 bytes into the closed page.
			u8* const at = mapping + page - row.data.size() * 4;
			std::memcpy(at, row.data.data(), row.data.size() * 4);
			RunRecompiled(row.shape, at);
			EXPECT_EQ(At(1, 0), row.want);
		}
		munmap(mapping, 2 * page);
	}

	// ---- the save-state block -------------------------------------------------------------------

	TEST(VifRecompilerState, TheBlockIsTwoNinetySixByteZeroBlocksReadPastOnLoad)
	{
		std::vector<u8> saved;
		memSavingState saving(saved);
		EXPECT_TRUE(saving.vuJITFreeze());
		EXPECT_EQ(saved, std::vector<u8>(192, 0));

		// Non-zero bytes must load just as well as zeros, and the 8 surplus bytes show that the
		// position stops at 2 * 96 = 192 and not at the end of the data.
		std::vector<u8> state(200, 0x5A);
		memLoadingState loading(state);
		EXPECT_TRUE(loading.vuJITFreeze());
		EXPECT_EQ(loading.GetCurrentPos(), 192);

		// 100 bytes hold the first 96-byte block whole and 4 bytes of the second, so the failure
		// has to come from the second.
		std::vector<u8> cut(100, 0);
		memLoadingState short_load(cut);
		EXPECT_FALSE(short_load.vuJITFreeze()) << "a block cut short is no success";
	}
} // namespace
