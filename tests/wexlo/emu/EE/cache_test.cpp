// The EE data cache: guest accesses through a cached TLB page with the write-back they wait for, the
// switches that let the virtual TLB come here, fills from memory and from the unassigned-physical
// handler, locked ways, every CACHE operation on clean, dirty and locked lines, and tags a guest
// stores that must never send a write-back outside guest memory.
#include "tests/wexlo/emu/EE/EEProgramHarness.h"

#include "EEPrograms.h"
#include "tests/common/log_capture.h"
#include "wexlo/emu/EE/Cache.h"
#include "wexlo/emu/EE/TLB.h"
#include "wexlo/emu/EE/vtlb.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

using namespace EETest;
namespace P = EEPrograms::cop0;
using namespace EECache;

namespace
{
	// Bits of an EntryLo value: V marks the half page valid and D lets it be written. They are
	// combined below with Mode, which fills bits 3 to 5, and Pfn, which starts at bit 6, so the
	// three never overlap.
	constexpr u32 V = 0x2, D = 0x4;
	constexpr u32 Mode(u32 c)
	{
		return c << 3;
	}
	// Turns a physical address into the frame field of EntryLo. Pfn(0x401000) is 0x401 shifted
	// left by 6, or 0x10040; the offset within the page is lost.
	constexpr u32 Pfn(u32 paddr)
	{
		return (paddr >> 12) << 6;
	}
	constexpr u32 kConfigDataCache = 1u << 16;

	// A line in set 1 of RAM the tests own (identity-mapped user space).
	constexpr u32 kLine = 0x00200040;
	// Address bits 6 to 11 pick the set: 0x00200040 >> 6 is 0x8001, whose low six bits are 1.
	// Adding 0x1000 therefore stays in this set and changes only the page in the tag, which is how
	// the tests below force conflicts.
	constexpr int kSet = 1;

	// Also called inside tests that loop over rows, so each row starts without entries, records or
	// cache lines from the one before. MapCachedPage relies on the zeroed records when it expects
	// a count of exactly 1.
	void ResetCacheMachine()
	{
		ResetMachine();
		Load(P::kCode);
		std::memset(tlb, 0, sizeof(tlb));
		std::memset(&cachedTlbs, 0, sizeof(cachedTlbs));
		resetCache();
		CacheInternal::ClearRangeTestsForTest();
	}

	// All three conditions must hold together before a guest access is tested against the cached
	// records. The Config bit is ORed in so that the other bits of the register stay as the reset
	// left them.
	void EnableCache()
	{
		EmuConfig.Cpu.Recompiler.EnableEECache = true;
		EmuConfig.Cpu.Recompiler.EnableEE = false;
		cpuRegs.CP0[COP0Reg::Config] |= kConfigDataCache;
	}

	// Maps the 8 KiB at 0x00400000 onto the same physical pages, the even page cached.
	void MapCachedPage()
	{
		// The program takes the entry index in v0, PageMask in a0, EntryHi in a1 and the two
		// EntryLo halves in a2 and a3. A mask of 0 gives 4 KiB per half. Mode 3 is the cached one,
		// so the odd half with mode 2 adds nothing to the record's enabled side.
		SetGpr(2, 3);
		SetGpr(4, 0);
		SetGpr(5, 0x00400000);
		SetGpr(6, Pfn(0x400000) | Mode(3) | V | D);
		SetGpr(7, Pfn(0x401000) | Mode(2) | V | D);
		ASSERT_TRUE(RunCase(P::c0_tlbwi, P::c0_tlbwi_end));
		ASSERT_EQ(cachedTlbs.count, 1u);
	}

	// Gives each byte a value that tells its offset: byte i is seed + i, wrapping at 256. With
	// seed 0x40 the little-endian word at offset 4 reads 0x47464544, so a wrong offset or width
	// shows in the value itself.
	void FillRam(u32 at, u32 size, u8 seed)
	{
		for (u32 i = 0; i < size; i++)
			eeMem->Main[at + i] = static_cast<u8>(seed + i);
	}

	class EECacheTest : public testing::Test
	{
	protected:
		void SetUp() override { ResetCacheMachine(); }
		// The cache, the Cpu pointer and EmuConfig are globals. Without this, the settings made by
		// EnableCache and the lines left by one test would carry over into the next.
		void TearDown() override
		{
			resetCache();
			Cpu = nullptr;
			EmuConfig = WexloConfig();
		}
	};

	TEST_F(EECacheTest, AStoreThenALoadThroughACachedPageWaitForTheWriteBack)
	{
		EnableCache();
		MapCachedPage();
		// This value is in RAM before the store, so the line is filled with it. Finding it still
		// there after the program has run shows that the store stopped in the cache.
		Poke32(0x400010, 0x11111111);
		SetGpr(4, 0xCAFEF00D);
		SetGpr(5, 0x00400010);
		ASSERT_TRUE(RunCase(P::c0_store_load, P::c0_store_load_end));
		// The load sign-extends: bit 31 of 0xCAFEF00D is set, so the upper half of the register
		// fills with ones.
		EXPECT_EQ(Gpr(2), 0xFFFFFFFFCAFEF00Dull);
		EXPECT_EQ(Peek32(0x400010), 0x11111111u);
		EXPECT_GT(CacheInternal::GetRangeTestsForTest(), 0u);

		// The uncached page next to it goes straight to memory.
		SetGpr(4, 0x2222);
		SetGpr(5, 0x00401010);
		ASSERT_TRUE(RunCase(P::c0_store_load, P::c0_store_load_end));
		EXPECT_EQ(Peek32(0x401010), 0x2222u);

		writebackCache();
		EXPECT_EQ(Peek32(0x400010), 0xCAFEF00Du);
	}

	// Each of the first three rows breaks one condition and must behave as if there were no cache;
	// the last row meets them all.
	TEST_F(EECacheTest, TheRangeTestRunsOnlyWithTheSettingTheInterpreterAndConfigBit16)
	{
		struct Row
		{
			const char* name;
			bool setting, recompiler, config;
			bool tested;
		};
		const Row rows[] = {
			{"setting off", false, false, true, false},
			{"recompiler on", true, true, true, false},
			{"Config bit 16 clear", true, false, false, false},
			{"all three", true, false, true, true},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			ResetCacheMachine();
			// Mapping runs a guest program of its own, so it comes before the settings of the row,
			// and the range test count is cleared after it. What is counted then belongs to the
			// store and load alone.
			MapCachedPage();
			EmuConfig.Cpu.Recompiler.EnableEECache = row.setting;
			EmuConfig.Cpu.Recompiler.EnableEE = row.recompiler;
			if (row.config)
				cpuRegs.CP0[COP0Reg::Config] |= kConfigDataCache;
			CacheInternal::ClearRangeTestsForTest();
			Poke32(0x400020, 7);
			SetGpr(4, 0x99);
			SetGpr(5, 0x00400020);
			ASSERT_TRUE(RunCase(P::c0_store_load, P::c0_store_load_end));
			EXPECT_EQ(Gpr(2), 0x99u);
			EXPECT_EQ(CacheInternal::GetRangeTestsForTest() > 0, row.tested);
			// With the test active the 0x99 waits in the line and RAM keeps its 7. Otherwise the
			// store goes straight through. The register reads 0x99 either way, so RAM is what
			// tells the two paths apart.
			EXPECT_EQ(Peek32(0x400020), row.tested ? 7u : 0x99u);
		}
	}

	TEST_F(EECacheTest, ReadsOfEveryWidthComeFromTheFilledLine)
	{
		FillRam(kLine, 64, 0x40);
		// Reads round the address down to their own width. Offset 0x3F becomes 0x3E for 16 bits,
		// 0x3C for 32 and 0x30 for 128; offset 0x0B becomes 8 for 64 bits, giving the bytes 0x48
		// to 0x4F.
		EXPECT_EQ(readCache8(kLine + 5, true), 0x45u);
		EXPECT_EQ(readCache16(kLine + 0x3F, true), 0x7F7Eu); // the halfword at 0x3E
		EXPECT_EQ(readCache32(kLine + 0x3F, true), 0x7F7E7D7Cu);
		EXPECT_EQ(readCache64(kLine + 0x0B, true), 0x4F4E4D4C4B4A4948ull);
		const u128 q = readCache128(kLine + 0x3F, true);
		EXPECT_EQ(q.lo, 0x7776757473727170ull);
		EXPECT_EQ(q.hi, 0x7F7E7D7C7B7A7978ull);
		// Memory changed behind the line is not seen until the line goes.
		eeMem->Main[kLine + 5] = 0;
		EXPECT_EQ(readCache8(kLine + 5, true), 0x45u);
		// The fill turned LRF on and the hits after it did not toggle it again, so the whole tag
		// can be compared.
		EXPECT_EQ(cache[kSet].tags[0], ValidFrame | (kLine & ~0xFFFu) | Valid | LRF);

		writeCache128(kLine + 0x10, u128{0x0102030405060708ull, 0x1112131415161718ull}, true);
		writeCache64(kLine + 0x28, 0xA1A2A3A4A5A6A7A8ull, true);
		// Writes are aligned like reads: the halfword sent to offset 0x31 lands at 0x30, low byte
		// first, which is why 0xEF is expected there and 0xBE after it.
		writeCache16(kLine + 0x31, 0xBEEF, true);
		writeCache8(kLine + 0x3F, 0xEE, true);
		EXPECT_TRUE(cache[kSet].tags[0] & Dirty);
		writebackCache();
		u8 line[64];
		std::memcpy(line, eeMem->Main + kLine, 64);
		EXPECT_EQ(line[5], 0x45u); // the line's copy went back over the change
		u64 v;
		std::memcpy(&v, line + 0x10, 8);
		EXPECT_EQ(v, 0x0102030405060708ull);
		std::memcpy(&v, line + 0x28, 8);
		EXPECT_EQ(v, 0xA1A2A3A4A5A6A7A8ull);
		EXPECT_EQ(line[0x30], 0xEFu);
		EXPECT_EQ(line[0x31], 0xBEu);
		EXPECT_EQ(line[0x3F], 0xEEu);
		EXPECT_FALSE(cache[kSet].tags[0] & Dirty);
	}

	// Passing false stands for a page without memory behind it. The line still works as storage
	// while it is in the cache, but its tag has no valid frame, so its dirty data is dropped
	// instead of being written to the address it was read with.
	TEST_F(EECacheTest, ALineFromTheUnassignedPhysicalHandlerReadsZerosAndNeverReachesMemory)
	{
		FillRam(kLine, 64, 0x40);
		EXPECT_EQ(readCache32(kLine, false), 0u);
		writeCache32(kLine + 4, 0x12345678, false);
		EXPECT_EQ(readCache32(kLine + 4, false), 0x12345678u);
		writebackCache();
		EXPECT_EQ(Peek32(kLine + 4), 0x47464544u);
		// Evicted while dirty: still nothing.
		readCache32(kLine + 0x1000, true);
		// Two further misses in the same set use way 1 and then come back to way 0, which pushes
		// the line out.
		readCache32(kLine + 0x2000, true);
		EXPECT_EQ(Peek32(kLine + 4), 0x47464544u);
	}

	TEST_F(EECacheTest, ReplacementAlternatesWaysAndAvoidsALockedOne)
	{
		readCache32(kLine, true);
		readCache32(kLine + 0x1000, true);
		// Masking the low twelve bits removes the flags and leaves the page, so the comparison
		// does not depend on LRF.
		EXPECT_EQ(cache[kSet].tags[0] & ~0xFFFull, kLine & ~0xFFFu);
		EXPECT_EQ(cache[kSet].tags[1] & ~0xFFFull, (kLine + 0x1000) & ~0xFFFu);
		// Both LRF bits set: way 0 is next, but it is locked.
		cache[kSet].tags[0] |= Locked;
		readCache32(kLine + 0x2000, true);
		EXPECT_EQ(cache[kSet].tags[1] & ~0xFFFull, (kLine + 0x2000) & ~0xFFFu);
		EXPECT_EQ(cache[kSet].tags[0] & ~0xFFFull, kLine & ~0xFFFu);
	}

	// The way comes from comparing the LRF bits: equal bits pick way 0, different bits pick way 1.
	// The body reports through return codes, a separate one for each check, since its result comes
	// back as the exit code.
	TEST_F(EECacheTest, WithBothWaysLockedAMissWarnsAndStillReplacesOne)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				ResetCacheMachine();
				readCache32(kLine, true);
				writeCache32(kLine + 0x1000, 0xD1D1D1D1, true);
				cache[kSet].tags[0] |= Locked;
				cache[kSet].tags[1] |= Locked;
				// LRF 1 and 1 pick way 0; it is locked, so way 1, locked too, is taken: its dirty line
				// goes back first, and the new line keeps the lock.
				FillRam(0x202040, 64, 0x90);
				// The RAM at kLine + 0x2000 was seeded with 0x90, so this value proves that the
				// new line was filled from its own page and not left over from the evicted one.
				if (readCache8(kLine + 0x2000, true) != 0x90)
					return 1;
				if ((cache[kSet].tags[1] & ~0xFFFull) != ((kLine + 0x2000) & ~0xFFFu) || !(cache[kSet].tags[1] & Locked))
					return 2;
				if (Peek32(kLine + 0x1000) != 0xD1D1D1D1)
					return 3;
				return (cache[kSet].tags[0] & ~0xFFFull) == (kLine & ~0xFFFu) ? 0 : 4;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_NE(out.output.find("CACHE: SECOND WAY IS LOCKED."), std::string::npos) << out.output;
	}

	TEST_F(EECacheTest, AHitOnALockedWayUsesThatWay)
	{
		FillRam(kLine, 64, 0x40);
		FillRam(kLine + 0x1000, 64, 0x80);
		// This miss fills way 0, which is then locked. The later accesses must find it by tag: a
		// lock matters when a victim is chosen, not when an address is looked up.
		writeCache32(kLine + 8, 0xABCDEF01, true);
		cache[kSet].tags[0] |= Locked;
		EXPECT_EQ(readCache32(kLine + 8, true), 0xABCDEF01u);
		writeCache32(kLine + 12, 0x13572468, true);
		EXPECT_EQ(readCache32(kLine + 12, true), 0x13572468u);
		// Had the store to the locked line been treated as a miss, it would have filled way 1.
		EXPECT_FALSE(cache[kSet].tags[1] & Valid);
		// Both locked, each still serves its own address.
		readCache32(kLine + 0x1000, true); // fills way 1, the only one free to replace
		cache[kSet].tags[1] |= Locked;
		EXPECT_EQ(readCache32(kLine + 0x1000, true), 0x83828180u);
		EXPECT_EQ(readCache32(kLine + 8, true), 0xABCDEF01u);
		// Locked lines are written back like others. The line in way 1 is clean, so its RAM still
		// holds the seed pattern.
		writebackCache();
		EXPECT_EQ(Peek32(kLine + 8), 0xABCDEF01u);
		EXPECT_EQ(Peek32(kLine + 12), 0x13572468u);
		EXPECT_EQ(Peek32(kLine + 0x1000), 0x83828180u);
	}

	// The line state before a CACHE operation on kLine (way 0).
	enum class Line
	{
		Clean,
		Dirty,
		LockedDirty
	};

	// The first four bytes of the pattern with seed 0x40, read as a little-endian word.
	constexpr u32 kRam = 0x43424140;    // the RAM word at kLine before
	constexpr u32 kCached = 0x600DF00D; // what a dirty line holds there
	// The page 0x00300000 differs from that of kLine, and neither LRF nor Locked is set in it.
	// After 0x12 those two bits must be gone from the tag, which shows that it was replaced and
	// not merged.
	constexpr u32 kTagLoIn = 0x00300000 | 0x020 | 0x040 | 0x800;

	// One row gives the line's state before the operation and what RAM, the tag, the data and
	// TagLo must hold after it. All four are checked for every row, so an operation that touches
	// one of them by mistake is caught.
	struct OpRow
	{
		const char* name;
		u32 start, end;
		Line line;
		u32 ram_after;
		u64 tag_after;  // tag of way 0
		u32 word_after; // the line's first word
		u32 tag_lo_after;
	};

	constexpr u64 kPage = kLine & ~0xFFFu;
	constexpr u64 kCleanTag = ValidFrame | kPage | Valid | LRF;
	constexpr u64 kDirtyTag = kCleanTag | Dirty;
	constexpr u64 kLockedDirtyTag = kDirtyTag | Locked;
	// Invalidating leaves the LRF bit, so the replacement order survives, but drops the page, the
	// flags and even a lock.
	constexpr u64 kCleared = LRF;

	TEST_F(EECacheTest, EveryCacheOperationOnCleanDirtyAndLockedLines)
	{
		// For example, 0x14 on a dirty line must move 0x600DF00D into RAM, zero the data and leave
		// the tag as LRF, while 0x16 on the same line leaves RAM at 0x43424140. 0x10 reports only
		// flags: its TagLo is 0x030, or 0x038 with a lock, without the page 0x00200000.
		const OpRow rows[] = {
			{"0x10 load tag, clean", P::c0_cache_10, P::c0_cache_10_end, Line::Clean, kRam, kCleanTag, kRam, 0x030},
			{"0x10 load tag, dirty: written back first", P::c0_cache_10, P::c0_cache_10_end, Line::Dirty, kCached, kCleanTag,
				kCached, 0x030},
			{"0x10 load tag, locked", P::c0_cache_10, P::c0_cache_10_end, Line::LockedDirty, kCached, kCleanTag | Locked, kCached,
				0x038},
			{"0x11 load data, clean", P::c0_cache_11, P::c0_cache_11_end, Line::Clean, kRam, kCleanTag, kRam, kRam},
			{"0x11 load data, dirty", P::c0_cache_11, P::c0_cache_11_end, Line::Dirty, kRam, kDirtyTag, kCached, kCached},
			{"0x11 load data, locked", P::c0_cache_11, P::c0_cache_11_end, Line::LockedDirty, kRam, kLockedDirtyTag, kCached,
				kCached},
			{"0x12 store tag keeps the old valid frame", P::c0_cache_12, P::c0_cache_12_end, Line::Clean, kRam,
				0x00300000 | 0x020 | 0x040 | ValidFrame, kRam, kTagLoIn},
			{"0x12 store tag, dirty", P::c0_cache_12, P::c0_cache_12_end, Line::Dirty, kRam,
				0x00300000 | 0x020 | 0x040 | ValidFrame, kCached, kTagLoIn},
			{"0x12 store tag over a lock", P::c0_cache_12, P::c0_cache_12_end, Line::LockedDirty, kRam,
				0x00300000 | 0x020 | 0x040 | ValidFrame, kCached, kTagLoIn},
			{"0x13 store data, clean", P::c0_cache_13, P::c0_cache_13_end, Line::Clean, kRam, kCleanTag, kTagLoIn, kTagLoIn},
			{"0x13 store data, dirty", P::c0_cache_13, P::c0_cache_13_end, Line::Dirty, kRam, kDirtyTag, kTagLoIn, kTagLoIn},
			{"0x13 store data, locked", P::c0_cache_13, P::c0_cache_13_end, Line::LockedDirty, kRam, kLockedDirtyTag, kTagLoIn,
				kTagLoIn},
			{"0x14 write back and invalidate, clean", P::c0_cache_14, P::c0_cache_14_end, Line::Clean, kRam, kCleared, 0,
				kTagLoIn},
			{"0x14 write back and invalidate, dirty", P::c0_cache_14, P::c0_cache_14_end, Line::Dirty, kCached, kCleared, 0,
				kTagLoIn},
			{"0x14 write back and invalidate, locked", P::c0_cache_14, P::c0_cache_14_end, Line::LockedDirty, kCached, kCleared,
				0, kTagLoIn},
			{"0x16 invalidate, clean", P::c0_cache_16, P::c0_cache_16_end, Line::Clean, kRam, kCleared, 0, kTagLoIn},
			{"0x16 invalidate, dirty: the data is dropped", P::c0_cache_16, P::c0_cache_16_end, Line::Dirty, kRam, kCleared, 0,
				kTagLoIn},
			{"0x16 invalidate, locked", P::c0_cache_16, P::c0_cache_16_end, Line::LockedDirty, kRam, kCleared, 0, kTagLoIn},
			{"0x18 hit write back and invalidate, clean", P::c0_cache_18, P::c0_cache_18_end, Line::Clean, kRam, kCleared, 0,
				kTagLoIn},
			{"0x18 hit write back and invalidate, dirty", P::c0_cache_18, P::c0_cache_18_end, Line::Dirty, kCached, kCleared, 0,
				kTagLoIn},
			{"0x18 hit write back and invalidate, locked", P::c0_cache_18, P::c0_cache_18_end, Line::LockedDirty, kCached,
				kCleared, 0, kTagLoIn},
			{"0x1A hit invalidate, clean", P::c0_cache_1a, P::c0_cache_1a_end, Line::Clean, kRam, kCleared, 0, kTagLoIn},
			{"0x1A hit invalidate, dirty", P::c0_cache_1a, P::c0_cache_1a_end, Line::Dirty, kRam, kCleared, 0, kTagLoIn},
			{"0x1A hit invalidate, locked", P::c0_cache_1a, P::c0_cache_1a_end, Line::LockedDirty, kRam, kCleared, 0, kTagLoIn},
			{"0x1C hit write back, clean: nothing changes", P::c0_cache_1c, P::c0_cache_1c_end, Line::Clean, kRam, kCleanTag,
				kRam, kTagLoIn},
			{"0x1C hit write back, dirty: stays valid", P::c0_cache_1c, P::c0_cache_1c_end, Line::Dirty, kCached, kCleanTag,
				kCached, kTagLoIn},
			{"0x1C hit write back, locked", P::c0_cache_1c, P::c0_cache_1c_end, Line::LockedDirty, kCached, kCleanTag | Locked,
				kCached, kTagLoIn},
			{"0x07 and 0x0C do nothing", P::c0_cache_07, P::c0_cache_07_end, Line::Dirty, kRam, kDirtyTag, kCached, kTagLoIn},
		};
		for (const OpRow& row : rows)
		{
			SCOPED_TRACE(row.name);
			ResetCacheMachine();
			FillRam(kLine, 64, 0x40);
			// The read fills way 0 clean. A store on top of it sets Dirty, and the lock comes
			// last, once the line is in place.
			readCache32(kLine, true);
			if (row.line != Line::Clean)
				writeCache32(kLine, kCached, true);
			if (row.line == Line::LockedDirty)
				cache[kSet].tags[0] |= Locked;
			// TagLo is set directly and also passed in a0. Rows whose operation does not write
			// TagLo expect this same value back.
			cpuRegs.CP0[COP0Reg::TagLo] = kTagLoIn;
			SetGpr(4, kTagLoIn);
			SetGpr(5, kLine);
			ASSERT_TRUE(RunCase(row.start, row.end));
			EXPECT_EQ(Peek32(kLine), row.ram_after);
			EXPECT_EQ(cache[kSet].tags[0], row.tag_after);
			u32 word;
			std::memcpy(&word, cache[kSet].data[0], 4);
			EXPECT_EQ(word, row.word_after);
			EXPECT_EQ(cpuRegs.CP0[COP0Reg::TagLo], row.tag_lo_after);
			EXPECT_FALSE(cache[kSet].tags[1] & Valid);
		}
	}

	TEST_F(EECacheTest, HitOperationsLeaveALineOfAnotherPageAlone)
	{
		for (const u32 start : {P::c0_cache_18, P::c0_cache_1a, P::c0_cache_1c})
		{
			ResetCacheMachine();
			FillRam(kLine, 64, 0x40);
			writeCache32(kLine, kCached, true);
			SetGpr(5, kLine + 0x1000); // same set, other page
			// Each of these three programs is 12 bytes long, so its end follows from its start.
			ASSERT_TRUE(RunCase(start, start + 12));
			EXPECT_EQ(cache[kSet].tags[0], kDirtyTag) << std::hex << start;
			EXPECT_EQ(Peek32(kLine), kRam);
		}
	}

	TEST_F(EECacheTest, AnUnknownCacheOperationWarns)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				ResetCacheMachine();
				SetGpr(5, kLine);
				return RunCase(P::c0_cache_05, P::c0_cache_05_end) ? 0 : 1;
			});
		EXPECT_EQ(out.exitCode, 0);
		EXPECT_NE(out.output.find("Cache mode 5 not implemented"), std::string::npos) << out.output;
	}

	// Tags a guest stores with CACHE 0x12 name guest physical pages: whatever they hold, no write-back
	// lands outside guest memory. The canary sits where a 32-bit tag could name it as a host address.
	TEST_F(EECacheTest, StoredTagsNeverSendAWriteBackOutsideGuestMemory)
	{
		constexpr size_t kCanarySize = 0x10000;
		// MAP_32BIT places the block at a low host address, so the cast to 32 bits below loses
		// nothing and a stored tag can name the block exactly.
		void* const canary = mmap(nullptr, kCanarySize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
		ASSERT_NE(canary, MAP_FAILED);
		std::memset(canary, 0xCC, kCanarySize);
		const u32 canary_addr = static_cast<u32>(reinterpret_cast<std::uintptr_t>(canary));
		const u32 main_low = static_cast<u32>(reinterpret_cast<std::uintptr_t>(eeMem->Main));
		const std::vector<u32> tag_los = {canary_addr, canary_addr + 0x4000, canary_addr | 0xFFF, main_low, main_low + 0x1000,
			0x10000000, 0x1FFFF000, 0x20000000, 0xFFFFF000};
		// The operations that can write a dirty line back; 0x10 is among them because it does so
		// before reporting the tag.
		const u32 ops[] = {P::c0_cache_10, P::c0_cache_14, P::c0_cache_18, P::c0_cache_1c};

		for (const u32 tag_lo : tag_los)
		{
			for (const u32 op : ops)
			{
				SCOPED_TRACE(testing::Message() << std::hex << tag_lo << " " << op);
				ResetCacheMachine();
				// A dirty line filled from memory (valid frame), then its tag replaced: valid, dirty.
				writeCache32(kLine, 0xBADBADBA, true);
				// The flags 0x060 make the stored tag valid and dirty. Without both, no write-back
				// would be attempted.
				cpuRegs.CP0[COP0Reg::TagLo] = (tag_lo & ~0xFFFu) | 0x060;
				SetGpr(4, (tag_lo & ~0xFFFu) | 0x060);
				SetGpr(5, kLine);
				ASSERT_TRUE(RunCase(P::c0_cache_12, P::c0_cache_12_end));
				// The valid frame of the old line must survive the tag store. Otherwise the
				// write-back would be dropped for that reason and the loop would prove nothing.
				ASSERT_TRUE(cache[kSet].tags[0] & ValidFrame);
				// The hit forms look for the line by the page of its own address.
				SetGpr(5, (tag_lo & ~0xFFFu) | (kLine & 0xFFF));
				ASSERT_TRUE(RunCase(op, op + 12));
				writebackCache();
				// And by eviction.
				cpuRegs.CP0[COP0Reg::TagLo] = (tag_lo & ~0xFFFu) | 0x060;
				SetGpr(4, (tag_lo & ~0xFFFu) | 0x060);
				SetGpr(5, kLine);
				ASSERT_TRUE(RunCase(P::c0_cache_12, P::c0_cache_12_end));
				// Successive misses in a set alternate between its ways, so one of these fills
				// evicts the line with the stored tag.
				readCache32(kLine + 0x1000, true);
				readCache32(kLine + 0x2000, true);
				readCache32(kLine + 0x3000, true);
			}
		}
		const std::vector<u8> expected(kCanarySize, 0xCC);
		// The block is compared once, after all combinations, so a failure shows that something
		// wrote there but not which tag or operation did.
		EXPECT_EQ(std::memcmp(canary, expected.data(), kCanarySize), 0);
		munmap(canary, kCanarySize);
	}

	TEST_F(EECacheTest, AStoredTagOfAGuestPageWritesBackThere)
	{
		writeCache32(kLine, 0xFEEDFACE, true);
		SetGpr(4, 0x00300000 | 0x060);
		SetGpr(5, kLine);
		ASSERT_TRUE(RunCase(P::c0_cache_12, P::c0_cache_12_end));
		writebackCache();
		// The write-back address joins the page in the tag with the set: 0x00300000 plus 1 * 64 is
		// 0x00300040. The address that first filled the line plays no part, so kLine stays 0.
		EXPECT_EQ(Peek32(0x00300040), 0xFEEDFACEu);
		EXPECT_EQ(Peek32(kLine), 0u);
	}

	TEST_F(EECacheTest, ScratchpadLinesGoBackToTheScratchpad)
	{
		EnableCache();
		// A scratchpad entry, and a cached record whose range covers its addresses.
		SetGpr(2, 0);
		SetGpr(4, 0x6000);
		SetGpr(5, 0x70000000);
		SetGpr(6, 0x80000000u | V | D);
		SetGpr(7, 0);
		ASSERT_TRUE(RunCase(P::c0_tlbwi, P::c0_tlbwi_end));
		// The record is written by hand because a scratchpad entry does not create one. Base
		// 0x70000000 with mask 0x3FFF covers up to 0x70003FFF, so the store at 0x70002000 falls
		// inside it.
		cachedTlbs.count = 1;
		cachedTlbs.PFN0s[0] = 0x70000000;
		cachedTlbs.PageMasks[0] = 0x3FFF;
		cachedTlbs.CacheEnabled0[0] = 0xFFFFFFFF;
		SetGpr(4, 0x51);
		SetGpr(5, 0x70002000);
		ASSERT_TRUE(RunCase(P::c0_store_load, P::c0_store_load_end));
		EXPECT_EQ(Gpr(2), 0x51u);
		u32 v;
		std::memcpy(&v, eeMem->Scratch + 0x2000, 4);
		EXPECT_EQ(v, 0u);
		writebackCache();
		std::memcpy(&v, eeMem->Scratch + 0x2000, 4);
		EXPECT_EQ(v, 0x51u);
	}
} // namespace
