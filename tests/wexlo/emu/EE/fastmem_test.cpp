// The fast-memory mirror over a machine reset: which guest pages get a host view and with which
// protection, the mirror against the virtual TLB's own accesses, and the reservation's lifetime.
// Protections are read from the process's memory map: nothing here faults on purpose.
#include "wexlo/emu/EE/vtlb.h"
#include "wexlo/emu/EE/vtlbInternal.h"

#include "tests/wexlo/emu/EE/EEHostDoubles.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/R5900OpcodeImpl.h"
#include "wexlo/emu/EE/TLB.h"
#include "wexlo/emu/IOP/IopMem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace
{
	constexpr u32 kNone = 0xFFFFFFFFu;

	SharedMemoryMappingArea* Area()
	{
		return vtlb_Internal::GetFastmemAreaForTest();
	}

	u8* AreaAt(u32 vaddr)
	{
		return Area()->BasePointer() + vaddr;
	}

	// The permissions ("rw-s", "---p", ...) of the mapping that holds the byte, "" when none does.
	std::string Perms(const void* at)
	{
		const auto addr = reinterpret_cast<std::uintptr_t>(at);
		std::ifstream maps("/proc/self/maps");
		std::string line;
		while (std::getline(maps, line))
		{
			std::istringstream in(line);
			std::uintptr_t begin, end;
			char dash;
			std::string perms;
			in >> std::hex >> begin >> dash >> end >> perms;
			if (addr >= begin && addr < end)
				return perms;
		}
		return "";
	}

	struct Footprint
	{
		size_t mappings = 0;       // mappings that overlap the range
		long reserved_rss_kib = 0; // resident KiB of its inaccessible (reserved) parts
		long reserved_kib = 0;
	};

	Footprint FootprintOf(std::uintptr_t begin, std::uintptr_t end)
	{
		Footprint f;
		std::ifstream smaps("/proc/self/smaps");
		std::string line;
		bool inside = false, reserved = false;
		while (std::getline(smaps, line))
		{
			std::istringstream in(line);
			std::uintptr_t b, e;
			char dash;
			std::string perms;
			if (line.find('-') < 17 && (in >> std::hex >> b >> dash >> e >> perms) && dash == '-')
			{
				inside = b < end && e > begin;
				reserved = inside && perms == "---p";
				f.mappings += inside;
				if (reserved)
					f.reserved_kib += static_cast<long>((std::min(e, end) - std::max(b, begin)) / 1024);
				continue;
			}
			if (reserved && line.rfind("Rss:", 0) == 0)
				f.reserved_rss_kib += std::stol(line.substr(4));
		}
		return f;
	}

	class FastmemTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			EmuConfig = WexloConfig();
			EmuConfig.Cpu.Recompiler.EnableEE = true;
			EmuConfig.Cpu.Recompiler.EnableFastmem = true;
			memSetExtraMemMode(false);
			SysMemory::Reset();
			ASSERT_NE(eeMem, nullptr);
			ASSERT_NE(Area(), nullptr);
			std::memset(m_PageProtectInfo, 0, sizeof(m_PageProtectInfo));
			cpuRegs = {};
			std::memset(tlb, 0, sizeof(tlb));
			std::memset(&cachedTlbs, 0, sizeof(cachedTlbs));
			m_views = Area()->GetNumMappings();
		}
		void TearDown() override
		{
			std::memset(m_PageProtectInfo, 0, sizeof(m_PageProtectInfo));
			EmuConfig = WexloConfig();
		}

		// Views made since the reset's.
		long NewViews() const { return static_cast<long>(Area()->GetNumMappings()) - static_cast<long>(m_views); }

		size_t m_views = 0;
	};

	// 0x40000000 .. 0x7FFFFFFF stays unmapped after a reset, so every view there is the test's own.
	constexpr u32 kFree = 0x40000000;
	const PageProtectionMode kRW = PageProtectionMode().Read().Write();

	TEST_F(FastmemTest, OnlyFourPagesInARowOfTheDataBlockMakeAView)
	{
		for (u32 k = 0; k < 3; k++)
			vtlb_CreateFastmemMapping(kFree + k * 0x1000, 0x10000 + k * 0x1000, kRW);
		EXPECT_EQ(NewViews(), 0);
		EXPECT_EQ(Perms(AreaAt(kFree)), "---p");

		vtlb_CreateFastmemMapping(kFree + 0x3000, 0x13000, kRW);
		EXPECT_EQ(NewViews(), 1);
		EXPECT_EQ(Perms(AreaAt(kFree)), "rw-s");
		std::memcpy(eeMem->Main + 0x12345, "fast", 4);
		EXPECT_EQ(std::memcmp(AreaAt(kFree + 0x2345), "fast", 4), 0);
		std::memcpy(AreaAt(kFree + 0x3FFC), "back", 4);
		EXPECT_EQ(std::memcmp(eeMem->Main + 0x13FFC, "back", 4), 0) << "the view shares the data block";

		// The same offset again changes nothing: no second view, no second reverse entry.
		vtlb_CreateFastmemMapping(kFree, 0x10000, kRW);
		EXPECT_EQ(NewViews(), 1);
		EXPECT_EQ(vtlb_Internal::CountFastmemReverseForTest(0x10000, kFree), 1u);

		// Remapping the second page elsewhere breaks the group: the view goes, the other three stay.
		vtlb_CreateFastmemMapping(kFree + 0x1000, 0x20000, kRW);
		EXPECT_EQ(NewViews(), 0);
		EXPECT_EQ(Perms(AreaAt(kFree)), "---p");
		for (u32 k : {0u, 2u, 3u})
			EXPECT_EQ(vtlb_Internal::GetFastmemOffsetForTest(kFree + k * 0x1000), 0x10000 + k * 0x1000) << k;
		EXPECT_EQ(vtlb_Internal::CountFastmemReverseForTest(0x11000, kFree + 0x1000), 0u);
		EXPECT_EQ(vtlb_Internal::CountFastmemReverseForTest(0x20000, kFree + 0x1000), 1u);

		// Back in order, the view returns; removing any page takes it away again.
		vtlb_CreateFastmemMapping(kFree + 0x1000, 0x11000, kRW);
		EXPECT_EQ(NewViews(), 1);
		vtlb_RemoveFastmemMapping(kFree + 0x2000);
		EXPECT_EQ(NewViews(), 0);
		EXPECT_EQ(vtlb_Internal::GetFastmemOffsetForTest(kFree + 0x2000), kNone);
		EXPECT_EQ(vtlb_Internal::CountFastmemReverseForTest(0x12000, kFree + 0x2000), 0u);
		vtlb_RemoveFastmemMapping(kFree + 0x2000); // nothing recorded: nothing happens
		EXPECT_EQ(NewViews(), 0);

		// Groups that are in order but start off a 16 KiB boundary, or are out of order, get none.
		const u32 unaligned[] = {0x11000, 0x12000, 0x13000, 0x14000};
		const u32 shuffled[] = {0x10000, 0x11000, 0x13000, 0x12000};
		for (u32 k = 0; k < 4; k++)
		{
			vtlb_CreateFastmemMapping(kFree + 0x10000 + k * 0x1000, unaligned[k], kRW);
			vtlb_CreateFastmemMapping(kFree + 0x20000 + k * 0x1000, shuffled[k], kRW);
		}
		EXPECT_EQ(NewViews(), 0);
	}

	// Inside a batch the records change at once and the views follow at its end: they must come out
	// as if each change had reached the host on its own.
	TEST_F(FastmemTest, ABatchEndsWithTheViewsOfThePageByPageRule)
	{
		const PageProtectionMode kRO = PageProtectionMode().Read();
		const auto map_group = [](u32 vaddr, u32 offset, const PageProtectionMode& mode)
		{
			for (u32 k = 0; k < 4; k++)
				vtlb_CreateFastmemMapping(vaddr + k * 0x1000, offset + k * 0x1000, mode);
		};
		const u32 a = kFree, b = kFree + 0x4000, d = kFree + 0x8000, e = kFree + 0xC000;
		const u32 c = kFree + 0x20000, g = kFree + 0x30000;
		map_group(a, 0x10000, kRW);
		map_group(b, 0x14000, kRW);
		map_group(g, 0x60000, kRW);
		ASSERT_EQ(NewViews(), 3);
		{
			vtlb_private::FastmemBatch batch;
			// a: the second page leaves and comes back read-only; the group is whole again at the
			// same offset, with the protection of the page that completed it.
			vtlb_CreateFastmemMapping(a + 0x1000, 0x20000, kRW);
			vtlb_CreateFastmemMapping(a + 0x1000, 0x11000, kRO);
			// b, d, e: adjacent in the area and in the data block, d read-only between the others.
			map_group(b, 0x30000, kRW);
			map_group(d, 0x34000, kRO);
			map_group(e, 0x38000, kRW);
			// c: whole for a moment, then broken in the middle.
			map_group(c, 0x40000, kRW);
			vtlb_CreateFastmemMapping(c + 0x1000, 0x50000, kRW);
			// g: its last page removed.
			vtlb_RemoveFastmemMapping(g + 0x3000);
		}
		EXPECT_EQ(NewViews(), 4);
		const struct
		{
			u32 vaddr;
			const char* perms;
			u32 offset; // the data the view shows
		} views[] = {{a, "r--s", 0x10000}, {b, "rw-s", 0x30000}, {d, "r--s", 0x34000}, {e, "rw-s", 0x38000}};
		for (const auto& v : views)
		{
			EXPECT_EQ(Perms(AreaAt(v.vaddr)), v.perms) << std::hex << v.vaddr;
			std::memcpy(eeMem->Main + v.offset + 0x3FF0, &v.vaddr, 4);
			EXPECT_EQ(std::memcmp(AreaAt(v.vaddr + 0x3FF0), &v.vaddr, 4), 0) << std::hex << v.vaddr;
		}
		EXPECT_EQ(Perms(AreaAt(c)), "---p");
		EXPECT_EQ(Perms(AreaAt(g)), "---p");
		EXPECT_EQ(vtlb_Internal::CountFastmemReverseForTest(0x50000, c + 0x1000), 1u);
		EXPECT_EQ(vtlb_Internal::CountFastmemReverseForTest(0x41000, c + 0x1000), 0u);
		EXPECT_EQ(vtlb_Internal::GetFastmemOffsetForTest(g + 0x3000), kNone);
		EXPECT_EQ(vtlb_Internal::GetFastmemOffsetForTest(g + 0x2000), 0x62000u);
	}

	TEST_F(FastmemTest, TheScratchpadIsOneView)
	{
		vtlb_VMapBuffer(0x70000000, eeMem->Scratch, Ps2MemSize::Scratch);
		for (u32 k = 0; k < 4; k++)
			EXPECT_EQ(vtlb_Internal::GetFastmemOffsetForTest(0x70000000 + k * 0x1000), 0x8000000 + k * 0x1000);
		EXPECT_EQ(NewViews(), 1);
		std::memcpy(eeMem->Scratch + 0x3FF0, "spr!", 4);
		EXPECT_EQ(std::memcmp(AreaAt(0x70003FF0), "spr!", 4), 0);
		vtlb_VMapUnmap(0x70000000, Ps2MemSize::Scratch);
		EXPECT_EQ(NewViews(), 0);
		EXPECT_EQ(Perms(AreaAt(0x70000000)), "---p");
	}

	TEST_F(FastmemTest, RegionsAndProtectionOfHostPointers)
	{
		u8* const data = SysMemory::GetDataPtr(0);
		const auto ptr = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
		m_PageProtectInfo[0x10000 >> 14].m_mode = 1; // code was compiled from RAM 0x10000 .. 0x13FFF

		struct Case
		{
			const char* name;
			std::uintptr_t at;
			bool found;
			u32 offset, size;
			bool write;
		};
		const Case cases[] = {
			{"RAM", ptr(eeMem->Main + 0x14000), true, 0x14000, 0x8C04000 - 0x14000, true},
			{"protected RAM block", ptr(eeMem->Main + 0x13000), true, 0x13000, 0x8C04000 - 0x13000, false},
			{"ROM", ptr(eeMem->ROM), true, 0x8004000, 0x8C04000 - 0x8004000, true},
			{"last page of the third ROM", ptr(eeMem->ROM2 + Ps2MemSize::Rom - 0x1000), true, 0x8C03000, 0x1000, true},
			{"page running past the third ROM", ptr(eeMem->ROM2 + Ps2MemSize::Rom - 0x800), false, 0, 0, false},
			{"IOP memory", ptr(iopMem->Main + 0x2000), true, 0x8F02000, 0x8000000 - 0x2000, true},
			{"VU memory", ptr(data + 0x11005000), true, 0x11005000, 0x100000 - 0x5000, true},
			{"past VU memory", ptr(data + 0x11100000), false, 0, 0, false},
			{"outside the data block", ptr(&cpuRegs), false, 0, 0, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			u32 offset = 0, size = 0;
			PageProtectionMode mode = PageProtectionMode().Execute();
			ASSERT_EQ(vtlb_GetMainMemoryOffsetFromPtr(c.at, &offset, &size, &mode), c.found);
			if (!c.found)
				continue;
			EXPECT_EQ(offset, c.offset);
			EXPECT_EQ(size, c.size);
			EXPECT_TRUE(mode.m_read);
			EXPECT_EQ(mode.m_write, c.write);
			EXPECT_FALSE(mode.m_exec);
		}

		// The map follows: the protected block read-only, its neighbour, IOP and VU memory read and
		// write, nothing executable.
		vtlb_VMap(kFree, 0x10000, 0x8000);
		const auto map_region = [](u32 vaddr, u8* host)
		{
			for (u32 k = 0; k < 4; k++)
			{
				u32 offset, size;
				PageProtectionMode mode;
				ASSERT_TRUE(
					vtlb_GetMainMemoryOffsetFromPtr(reinterpret_cast<std::uintptr_t>(host + k * 0x1000), &offset, &size, &mode));
				vtlb_CreateFastmemMapping(vaddr + k * 0x1000, offset, mode);
			}
		};
		map_region(kFree + 0x100000, iopMem->Main);
		map_region(kFree + 0x200000, data + 0x11000000);
		EXPECT_EQ(NewViews(), 4);
		EXPECT_EQ(Perms(AreaAt(kFree)), "r--s");
		EXPECT_EQ(Perms(AreaAt(kFree + 0x4000)), "rw-s");
		EXPECT_EQ(Perms(AreaAt(kFree + 0x100000)), "rw-s");
		EXPECT_EQ(Perms(AreaAt(kFree + 0x200000)), "rw-s");
		EXPECT_EQ(Perms(AreaAt(0x80000000)), "rw-s") << "the kernel segment's view of RAM";

		// A lone page recorded at a group's start has no view: re-protecting its offset leaves the
		// reserved space there closed.
		vtlb_CreateFastmemMapping(kFree + 0x300000, 0x10000, kRW);

		mmap_ResetBlockTracking();
		EXPECT_EQ(m_PageProtectInfo[0x10000 >> 14].m_mode, 0u);
		EXPECT_EQ(Perms(AreaAt(kFree)), "rw-s");
		EXPECT_EQ(Perms(AreaAt(kFree + 0x300000)), "---p");
		EXPECT_EQ(NewViews(), 4);
	}

	TEST_F(FastmemTest, ForcedOnAfterAResetTheAreaMirrorsTheVirtualTlb)
	{
		// A machine reset with the mirror off makes no view; turning it on rebuilds from the map.
		EmuConfig.Cpu.Recompiler.EnableFastmem = false;
		SysMemory::Reset();
		EXPECT_EQ(Area()->GetNumMappings(), 0u);
		EmuConfig.Cpu.Recompiler.EnableEE = true;
		EmuConfig.Cpu.Recompiler.EnableFastmem = true;
		vtlb_ResetFastmem();
		const size_t built = Area()->GetNumMappings();
		EXPECT_EQ(built, m_views);

		std::mt19937 rng(22);
		const u32 segments[] = {0x00000000, 0x80000000, 0xA0000000};
		for (int i = 0; i < 600; i++)
		{
			const bool rom = rng() & 1;
			const u32 paddr = (rom ? 0x1FC00000 + rng() % (Ps2MemSize::Rom - 8) : rng() % (Ps2MemSize::MainRam - 8)) & ~7u;
			const u32 v = segments[i % 3] + paddr;
			const u32 other = segments[(i + 1) % 3] + paddr;
			SCOPED_TRACE(testing::Message() << std::hex << "v 0x" << v);
			u64 mirrored;
			std::memcpy(&mirrored, AreaAt(v), 8);
			ASSERT_EQ(mirrored, vtlb_memRead<u64>(v));

			const u64 value = (static_cast<u64>(rng()) << 32) | rng();
			vtlb_memWrite<u64>(v, value);
			std::memcpy(&mirrored, AreaAt(other), 8);
			ASSERT_EQ(mirrored, value) << "a write through the vtlb shows in the area";
			const u32 back = rng();
			std::memcpy(AreaAt(v), &back, 4);
			ASSERT_EQ(vtlb_memRead<u32>(other), back) << "a write through the area shows in the vtlb";
		}
		for (u32 seg : segments)
		{
			EXPECT_EQ(Perms(AreaAt(seg + 0x10000000)), "---p") << "hardware registers are handler pages";
			EXPECT_EQ(Perms(AreaAt(seg + Ps2MemSize::MainRam)), "---p") << "no RAM past the exposed size";
		}

		// A guest TLB write of two 16 KiB pages maps both; its replacement moves the first and drops
		// the second.
		const auto tlbwi = [](u32 lo0, u32 lo1)
		{
			cpuRegs.CP0[COP0Reg::Index] = 1;
			cpuRegs.CP0[COP0Reg::PageMask] = 0x6000;
			cpuRegs.CP0[COP0Reg::EntryHi] = 0x30000000;
			cpuRegs.CP0[COP0Reg::EntryLo0] = lo0;
			cpuRegs.CP0[COP0Reg::EntryLo1] = lo1;
			R5900::Interpreter::OpcodeImpl::COP0::TLBWI();
		};
		const auto lo = [](u32 paddr) { return ((paddr >> 12) << 6) | (2u << 3) | 0x4 | 0x2; };
		tlbwi(lo(0x100000), lo(0x200000));
		EXPECT_EQ(Area()->GetNumMappings(), built + 2);
		std::memcpy(eeMem->Main + 0x100010, "even", 4);
		std::memcpy(eeMem->Main + 0x203FF0, "odd!", 4);
		EXPECT_EQ(std::memcmp(AreaAt(0x30000010), "even", 4), 0);
		EXPECT_EQ(std::memcmp(AreaAt(0x30007FF0), "odd!", 4), 0);
		EXPECT_EQ(vtlb_memRead<u32>(0x30000010), vtlb_memRead<u32>(0x00100010));

		tlbwi(lo(0x300000), 0);
		EXPECT_EQ(Area()->GetNumMappings(), built + 1);
		std::memcpy(eeMem->Main + 0x300010, "moved", 5);
		EXPECT_EQ(std::memcmp(AreaAt(0x30000010), "moved", 5), 0);
		EXPECT_EQ(Perms(AreaAt(0x30004000)), "---p");
		EXPECT_EQ(vtlb_Internal::GetFastmemOffsetForTest(0x30004000), kNone);

		// The setting off: a fastmem reset leaves no view; on again: the same views as before.
		EmuConfig.Cpu.Recompiler.EnableFastmem = false;
		vtlb_ResetFastmem();
		EXPECT_EQ(Area()->GetNumMappings(), 0u);
		EXPECT_EQ(Perms(AreaAt(0x80000000)), "---p");
		EXPECT_EQ(vtlb_Internal::GetFastmemOffsetForTest(0x80000000), kNone);
		EmuConfig.Cpu.Recompiler.EnableFastmem = true;
		vtlb_ResetFastmem();
		EXPECT_EQ(Area()->GetNumMappings(), built + 1);
		EXPECT_EQ(std::memcmp(AreaAt(0x30000010), "moved", 5), 0);
	}

	TEST_F(FastmemTest, TheReservationCostsNoMemoryAndGoesAtShutdown)
	{
		const auto base = reinterpret_cast<std::uintptr_t>(Area()->BasePointer());
		const std::uintptr_t end = base + 0x100000000ull;
		EXPECT_EQ(Area()->GetSize(), 0x100000000ull);
		const Footprint f = FootprintOf(base, end);
		EXPECT_GT(f.mappings, 0u);
		EXPECT_GT(f.reserved_kib, 3L * 1024 * 1024) << "most of the 4 GiB is reservation";
		EXPECT_EQ(f.reserved_rss_kib, 0);

		vtlb_Shutdown();
		EXPECT_EQ(Area(), nullptr);
		EXPECT_EQ(FootprintOf(base, end).mappings, 0u) << "the 4 GiB are given back";
		// Without a table the mirror's calls return at once.
		vtlb_RemoveFastmemMappings();
		vtlb_CreateFastmemMapping(kFree, 0x10000, kRW);
		EXPECT_EQ(vtlb_Internal::GetFastmemOffsetForTest(kFree), kNone);

		// The next machine reserves again.
		SysMemory::Reset();
		ASSERT_NE(Area(), nullptr);
		EXPECT_EQ(Area()->GetNumMappings(), m_views);
	}
} // namespace
