// The EE's physical memory map after a machine reset: which handler or block serves each page, the
// device pages' widths, the VU windows, the ba0 device and the memory section of a save state.
#include "wexlo/emu/EE/Memory.h"

#include "common/Error.h"
#include "spu2/Host.h"
#include "tests/common/log_capture.h"
#include "wexlo/SaveState.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/vtlb.h"
#include "tests/support/vu_provider_double.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

using namespace vtlb_private;

namespace
{
	// What the physical map holds for a page: a handler id, or a host pointer.
	struct Probe
	{
		bool direct;
		std::uintptr_t value;
	};

	// Splits a page map entry by its sign. A negative entry carries the handler id in its low
	// byte; anything else is the host address of that very page, so 0x01FFF000 gives Main +
	// 0x1FFF000 and not the start of the block.
	Probe At(u32 paddr)
	{
		const std::intptr_t e = vtlbdata.pmap[paddr >> 12];
		if (e < 0)
			return {false, static_cast<u8>(e)};
		return {true, static_cast<std::uintptr_t>(e)};
	}

	// The search resumes one character past each match, so overlapping matches would be counted
	// too.
	size_t CountOf(const std::string& text, const std::string& what)
	{
		size_t n = 0;
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
			n++;
		return n;
	}

	// Stands in for VU0 and keeps the address and size of each Clear call, so that a test can tell
	// which stores to micro memory invalidate code and how much of it.
	class RecordingVU final : public quorel::testing::VUProviderDouble
	{
	public:
		RecordingVU()
			: VUProviderDouble(0)
		{
		}
		void Clear(u32 addr, u32 size) override { clears.push_back({addr, size}); }
		std::vector<std::pair<u32, u32>> clears;
	};

	class MemoryMapTest : public testing::Test
	{
	protected:
		// The memory mode is set before the reset because the reset builds the map from it. Cause
		// gets its marker last, after the registers are zeroed, or Missed() would report a refill
		// that never happened.
		void SetUp() override
		{
			EmuConfig = WexloConfig();
			memSetExtraMemMode(false);
			SysMemory::Reset();
			ASSERT_NE(eeMem, nullptr);
			cpuRegs = {};
			cpuRegs.CP0[COP0Reg::Cause] = kNoCause;
		}
		// A test may have pointed CpuVU0 at an object on its own stack, so the pointer is dropped
		// here. The mode goes back to the default as well; the next SetUp resets memory under it.
		void TearDown() override
		{
			CpuVU0 = nullptr;
			memSetExtraMemMode(false);
			EmuConfig = WexloConfig();
		}

		// A Cause no exception writes.
		static constexpr u32 kNoCause = 0xFFFF0000u;
		// Whether a refill was raised since the last Reset, and for which address and direction.
		static bool Missed() { return cpuRegs.CP0[COP0Reg::Cause] != kNoCause; }
		// 0x0C is exception code 3, a TLB miss on a store, in the Cause field that starts at bit
		// 2. The whole register is compared, so any other bit set there makes this false.
		static bool MissedStore() { return cpuRegs.CP0[COP0Reg::Cause] == 0x0C; }
		// Status is zeroed because taking an exception sets its EXL bit, which would otherwise
		// carry into the next probe. BadVaddr is zeroed so that an address left by an earlier miss
		// cannot satisfy a later check.
		static void ResetMiss()
		{
			cpuRegs.CP0[COP0Reg::Status] = 0;
			cpuRegs.CP0[COP0Reg::Cause] = kNoCause;
			cpuRegs.CP0[COP0Reg::BadVaddr] = 0;
		}
	};

	TEST_F(MemoryMapTest, EveryPageHasTheHandlerOrBlockOfTheMap)
	{
		const auto host = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p); };
		// Many rows sit on the first or last page of a range, where a mapping one page too long or
		// too short shows up. 0x11004000 and 0x11007000 expect the same pointer, since VU0's 4 KiB
		// of data memory repeats in each page of its window.
		const struct
		{
			u32 paddr;
			bool direct;
			std::uintptr_t value; // id, or host address
		} rows[] = {
			{0x00000000, true, host(eeMem->Main)},
			{0x01FFF000, true, host(eeMem->Main + 0x1FFF000)},
			{0x02000000, false, 3},
			{0x0FFFF000, false, 3},
			{0x10000000, false, 18},
			{0x10003000, false, 21},
			{0x1000E000, false, 32},
			{0x1000F000, false, 33},
			{0x11000000, false, 11},
			{0x11003000, false, 11},
			{0x11004000, true, host(vuRegs[0].dataMem)},
			{0x11007000, true, host(vuRegs[0].dataMem)},
			{0x11008000, false, 12},
			{0x1100C000, false, 13},
			{0x1100F000, false, 13},
			{0x11010000, false, 2},
			{0x12000000, false, 35},
			{0x12001000, false, 36},
			{0x12002000, false, 34},
			{0x1200F000, false, 34},
			{0x13000000, false, 2},
			{0x14000000, false, 8},
			{0x1400F000, false, 8},
			{0x14010000, false, 2},
			{0x18000000, false, 6},
			{0x1A000000, false, 7},
			{0x1C000000, false, 10},
			{0x1C7FF000, false, 10},
			{0x1C800000, false, 2},
			{0x1E000000, true, host(eeMem->ROM1)},
			{0x1E3FF000, true, host(eeMem->ROM1 + 0x3FF000)},
			{0x1E400000, true, host(eeMem->ROM2)},
			{0x1F000000, false, 9},
			{0x1F400000, false, 5},
			{0x1F800000, false, 14},
			{0x1F801000, false, 15},
			{0x1F802000, false, 14},
			{0x1F803000, false, 16},
			{0x1F808000, false, 17},
			{0x1F80F000, false, 14},
			{0x1F900000, false, 9},
			{0x1FC00000, true, host(eeMem->ROM)},
			{0x1FFFF000, true, host(eeMem->ROM + 0x3FF000)},
		};
		for (const auto& row : rows)
		{
			const Probe p = At(row.paddr);
			EXPECT_EQ(p.direct, row.direct) << std::hex << row.paddr;
			EXPECT_EQ(p.value, row.value) << std::hex << row.paddr;
		}
		// Id 4 is registered but mapped nowhere; ids 3 .. 36 are all there are.
		for (u32 page = 0; page < VTLB_PMAP_ITEMS; page++)
		{
			// The rows above sample the map; this sweep covers each page for stray ids. ASSERT
			// ends the test at the first bad page instead of reporting a whole range of them.
			const std::intptr_t e = vtlbdata.pmap[page];
			if (e < 0)
			{
				ASSERT_NE(static_cast<u8>(e), 4) << std::hex << (page << 12);
				ASSERT_LE(static_cast<u8>(e), 36) << std::hex << (page << 12);
			}
		}
		EXPECT_EQ(MemoryInternal::GetHwPage15HandlerForTest(), 33u);
		// The kernel segments and user space see the whole physical space; 0x20000000 .. 0x7FFFFFFF
		// and 0xC0000000 up are unmapped.
		EXPECT_EQ(vtlb_GetPhyPtr(0x00123456), eeMem->Main + 0x123456);
		// A virtual map entry is biased by its own address: the host pointer comes from adding the
		// full virtual address, not the page offset. For 0x80123456 the entry plus 0x80123456 must
		// give Main + 0x123456.
		for (u32 v : {0x00123456u, 0x80123456u, 0xA0123456u})
			EXPECT_EQ(reinterpret_cast<u8*>(static_cast<std::uintptr_t>(vtlbdata.vmap[v >> 12]) + v), eeMem->Main + 0x123456);
		// An unmapped page's entry is exactly the sign bit, with no handler id or address in the
		// bits below it.
		for (u32 v : {0x20000000u, 0x7FFFF000u, 0xC0000000u, 0xFFFFF000u})
			EXPECT_EQ(vtlbdata.vmap[v >> 12], POINTER_SIGN_BIT) << std::hex << v;
	}

	TEST_F(MemoryMapTest, DevicePagesAnswerTheirWidthsAndMissTheRest)
	{
		// Through the kernel segment, so that the physical address is the virtual one less 0x80000000.
		constexpr u32 k = 0x80000000;
		// A device page answers some access widths, and the others raise a TLB refill instead of
		// being split or widened. The last row shows that the null page does answer a 32-bit read.
		const struct
		{
			const char* what;
			u32 paddr;
			int width; // bits
			bool misses;
		} rows[] = {
			{"CDVD 8-bit", 0x1F400000, 8, false},
			{"CDVD 32-bit", 0x1F400000, 32, true},
			{"page 4 16-bit", 0x18000000, 16, false},
			{"page 4 8-bit", 0x18000000, 8, true},
			{"ba0 16-bit", 0x1A000000, 16, false},
			{"ba0 32-bit", 0x1A000000, 32, true},
			{"DEV9 32-bit", 0x14000000, 32, false},
			{"DEV9 64-bit", 0x14000000, 64, true},
			{"SPU2 16-bit", 0x1F900000, 16, false},
			{"SPU2 8-bit", 0x1F900000, 8, true},
			{"IOP hw 64-bit", 0x1F801000, 64, true},
			{"IOP hw 32-bit", 0x1F801000, 32, false},
			{"IOP memory 128-bit", 0x1C000000, 128, false},
			{"null 32-bit", 0x02000000, 32, false},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(row.what);
			// Needed for each row: a miss stays in Cause, so without this the rows that expect no
			// miss would fail after one that does.
			ResetMiss();
			switch (row.width)
			{
				// The values read are dropped; what counts is whether the access changed Cause.
				case 8: vtlb_memRead<u8>(k + row.paddr); break;
				case 16: vtlb_memRead<u16>(k + row.paddr); break;
				case 32: vtlb_memRead<u32>(k + row.paddr); break;
				case 64: vtlb_memRead<u64>(k + row.paddr); break;
				default: vtlb_memRead128(k + row.paddr); break;
			}
			ASSERT_EQ(Missed(), row.misses);
			if (row.misses)
			{
				// The refill carries the physical address, as a load.
				EXPECT_EQ(cpuRegs.CP0[COP0Reg::BadVaddr], row.paddr);
				// For "CDVD 32-bit" the access goes to 0x9F400000, while BadVaddr holds
				// 0x1F400000.
				EXPECT_FALSE(MissedStore());
			}
		}
		ResetMiss();
		// Widths are answered separately for loads and stores: a 16-bit load from this page is
		// served in the table above, but a 16-bit store misses.
		vtlb_memWrite<u16>(k + 0x18000000, 1);
		EXPECT_TRUE(Missed());
		EXPECT_TRUE(MissedStore());
	}

	TEST_F(MemoryMapTest, TheExtraMemoryModeMapsTheUpperRam)
	{
		// The host block reaches past the 32 MiB the guest sees, so this byte can be written
		// directly. The guest's read at 0x82000000 still gives 0, because the page belongs to
		// handler 3 in this mode.
		eeMem->Main[0x02000000] = 0x5A;
		EXPECT_EQ(vtlb_memRead<u8>(0x82000000), 0u);
		memSetExtraMemMode(true);
		SysMemory::Reset();
		EXPECT_EQ(Ps2MemSize::ExposedRam, 0x8000000u);
		eeMem->Main[0x02000000] = 0x5A; // the reset cleared it
		EXPECT_EQ(vtlb_memRead<u8>(0x82000000), 0x5A);
		// The last page of the 128 MiB is direct, and the page after it falls back to handler 3.
		EXPECT_EQ(At(0x07FFF000).value, reinterpret_cast<std::uintptr_t>(eeMem->Main + 0x7FFF000));
		EXPECT_EQ(At(0x08000000).value, 3u);
	}

	TEST_F(MemoryMapTest, IopWindowAndVuWindows)
	{
		u8* const iop = iopMem->Main;
		ASSERT_EQ(iop, SysMemory::GetDataPtr(SysMemory::IOPMemoryOffset));
		const u32 words[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
		std::memcpy(iop + 0x100, words, sizeof(words));
		// 0xBC000100 is physical 0x1C000100, offset 0x100 of IOP memory. The guest is
		// little-endian, so the word at the lower address becomes the low half of the 64-bit
		// value.
		EXPECT_EQ(vtlb_memRead<u64>(0xBC000100), 0x2222222211111111ull);
		const u128 q = vtlb_memRead128(0xBC000100);
		EXPECT_EQ(q.lo, 0x2222222211111111ull);
		EXPECT_EQ(q.hi, 0x4444444433333333ull);
		vtlb_memWrite<u32>(0xBC000104, 0xABCDEF01);
		u32 back;
		std::memcpy(&back, iop + 0x104, 4);
		EXPECT_EQ(back, 0xABCDEF01u);

		// VU0's micro memory shows four times in its window; VU0 data memory likewise.
		RecordingVU vu;
		// Must be in place before the first store below, since a store that changes micro memory
		// calls Clear on this object.
		CpuVU0 = &vu;
		// Physical 0x11001000 is the second 4 KiB copy, so the word lands at offset 0 of micro
		// memory.
		vtlb_memWrite<u32>(0x91001000, 0x12345678);
		u32 micro;
		std::memcpy(&micro, vuRegs[0].microMem, 4);
		EXPECT_EQ(micro, 0x12345678u);
		ASSERT_EQ(vu.clears.size(), 1u);
		// Clear gets the wrapped address 0 rather than 0x1000, and 8 bytes for a 4-byte store: the
		// size of one VU instruction pair.
		EXPECT_EQ(vu.clears[0], (std::pair<u32, u32>{0, 8}));
		vtlb_memWrite<u32>(0x91000000, 0x12345678); // the same value: no Clear
		EXPECT_EQ(vu.clears.size(), 1u);
		vtlb_memWrite128(0x91000010, u128{1, 2});
		ASSERT_EQ(vu.clears.size(), 2u);
		EXPECT_EQ(vu.clears[1], (std::pair<u32, u32>{0x10, 16}));
		EXPECT_EQ(vtlb_memRead<u32>(0x91003000), 0x12345678u);

		vuRegs[0].dataMem[0] = 0x77;
		EXPECT_EQ(vtlb_memRead<u8>(0x91005000), 0x77);
		// VU1's data window starts at physical 0x1100C000 and is not folded to 4 KiB as VU0's is:
		// 0x1100D001 is offset 0x1001.
		vtlb_memWrite<u8>(0x9100D001, 0x66);
		EXPECT_EQ(vuRegs[1].dataMem[0x1001], 0x66);
	}

	TEST_F(MemoryMapTest, Ba0DeviceResetPowerAndCommands)
	{
		constexpr u32 base = 0xBA000000; // physical 0x1A000000
		EXPECT_EQ(vtlb_memRead<u16>(base + 0x0A), 1u);
		EXPECT_EQ(MemoryInternal::GetBa0ForTest().dve_ram[126], 0x1C);
		// Writing 0 to register 10 makes bit 0 of register 6 read as 1. Register 10 is set back to
		// 1 before the commands that follow.
		vtlb_memWrite<u16>(base + 0x0A, 0);
		EXPECT_EQ(vtlb_memRead<u16>(base + 0x06) & 1, 1);
		vtlb_memWrite<u16>(base + 0x0A, 1);

		// Command 0x43 with count 3: register 19 goes to dveRam[register 16].
		vtlb_memWrite<u16>(base + 0x06, 0);
		// A command is set up first and started last: its letter goes to register 2, its operands
		// to registers 16 and up, and the write of 0x80 plus the count to register 0 runs it.
		// Register numbers are plain byte offsets, so register 19 is base + 0x13, an odd address
		// for a 16-bit store.
		vtlb_memWrite<u16>(base + 0x02, 0x43);
		vtlb_memWrite<u16>(base + 0x10, 5);
		vtlb_memWrite<u16>(base + 0x13, 0xBEEF);
		vtlb_memWrite<u16>(base + 0x00, 0x83);
		EXPECT_EQ(MemoryInternal::GetBa0ForTest().dve_ram[5], 0xBEEF);
		// Reading register 6 has an effect of its own: the first two reads after a command give 0
		// and the later ones 2. The stored register ends as 3, which is why it is checked through
		// the state and not by another read.
		std::vector<u16> reads;
		for (int i = 0; i < 6; i++)
			reads.push_back(vtlb_memRead<u16>(base + 0x06));
		EXPECT_EQ(reads, (std::vector<u16>{0, 0, 2, 2, 2, 2}));
		EXPECT_EQ(MemoryInternal::GetBa0ForTest().regs[6], 3u);

		// Command 0x42 with count 2 copies dveRam[index] into registers 16 and 17.
		vtlb_memWrite<u16>(base + 0x02, 0x42);
		// The index is still 5 from the 0x43 command, and it does not advance between the copies,
		// so both registers receive dveRam[5]. Register 16, which held that 5, is overwritten.
		vtlb_memWrite<u16>(base + 0x00, 0x82);
		EXPECT_EQ(vtlb_memRead<u16>(base + 0x11), 0xBEEF);
		EXPECT_EQ(vtlb_memRead<u16>(base + 0x10), 0xBEEFu);

		// A refused letter sets the status bit.
		vtlb_memWrite<u16>(base + 0x02, 0x4F);
		vtlb_memWrite<u16>(base + 0x00, 0x81);
		EXPECT_EQ(MemoryInternal::GetBa0ForTest().dve_status, 1);
	}

	TEST_F(MemoryMapTest, Ba0IndicesOutsideItsArraysTouchNothing)
	{
		// The lambda's return value arrives as exitCode. 1 and 2 mark a failed check inside it;
		// otherwise it is the number of warnings counted.
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				constexpr u32 base = 0xBA000000;
				// This has to be a copy: GetBa0ForTest gives a reference to the live state, which
				// the stores below would change along with it.
				const MemoryInternal::Ba0State before = MemoryInternal::GetBa0ForTest();
				vtlb_memWrite<u16>(base + 0xFF, 0x1234); // register 255
				// dveRamIndex 0xFFFF: a store and a load through it.
				vtlb_memWrite<u16>(base + 0x02, 0x43);
				vtlb_memWrite<u16>(base + 0x10, 0xFFFF);
				vtlb_memWrite<u16>(base + 0x12, 0x5555);
				// With count 2 the value comes from register 18, that is 16 plus the count, as
				// count 3 took it from register 19.
				vtlb_memWrite<u16>(base + 0x00, 0x82);
				const MemoryInternal::Ba0State& now = MemoryInternal::GetBa0ForTest();
				// The index itself is kept as written, out of range or not; it is the access to
				// the array that is held back.
				if (now.dve_ram_index != 0xFFFF || std::memcmp(now.dve_ram, before.dve_ram, sizeof(before.dve_ram)) != 0)
					return 1;
				// A load through the bad index must give zeros. Registers 16 and 18 held 0xFFFF
				// and 0x5555 until now, so reading 0 shows that they were written and not just
				// skipped.
				vtlb_memWrite<u16>(base + 0x02, 0x42);
				vtlb_memWrite<u16>(base + 0x00, 0x84);
				for (u32 r = 16; r < 20; r++)
				{
					if (vtlb_memRead<u16>(base + r) != 0)
						return 2;
				}
				return static_cast<int>(MemoryInternal::GetBa0OutsideWarningsForTest());
			});
		EXPECT_EQ(out.exitCode, 6) << out.output; // register 255, one store, four loads
		// All six accesses are counted, but the log gets one line, for the first of them.
		EXPECT_EQ(CountOf(out.output, "ba0: "), 1u) << out.output;
		EXPECT_NE(out.output.find("ba0: register index 255 is outside the device's 255 entries"), std::string::npos)
			<< out.output;
	}

	TEST_F(MemoryMapTest, Page15FollowsTheIntcSpeedHack)
	{
		const u32 id = MemoryInternal::GetHwPage15HandlerForTest();
		// Looks up the function bound for a width in the read half of the handler table, at index
		// 0. Comparing these pointers shows the binding without running a handler.
		const auto slot = [id](int width) { return vtlbdata.RWFT[width][0][id]; };
		const void* const hack16 = reinterpret_cast<void*>(&hwRead16_page_0F_INTC_HACK);
		const void* const hack32 = reinterpret_cast<void*>(&hwRead32_page_0F_INTC_HACK);
		EmuConfig.Speedhacks.IntcStat = false;
		// Changing the setting does not touch the table; the handlers follow it when this call, or
		// a reset, binds them again.
		memBindConditionalHandlers();
		EXPECT_NE(slot(Width16), hack16);
		EXPECT_NE(slot(Width32), hack32);
		// Kept to show that the hack replaces the 16-bit and 32-bit reads and leaves the 8-bit one
		// alone.
		const void* const read8 = slot(Width8);
		EmuConfig.Speedhacks.IntcStat = true;
		memBindConditionalHandlers();
		EXPECT_EQ(slot(Width16), hack16);
		EXPECT_EQ(slot(Width32), hack32);
		EXPECT_EQ(slot(Width8), read8);
		// A reset binds the page again itself.
		SysMemory::Reset();
		EXPECT_EQ(slot(Width32), hack32);
		EmuConfig.Speedhacks.IntcStat = false;
		memBindConditionalHandlers();
		EXPECT_NE(slot(Width32), hack32);
		// The register memory is the same either way.
		vtlb_memWrite<u32>(0xB000F010, 0x1234);
		EXPECT_EQ(vtlb_memRead<u32>(0xB000F010), 0x1234u);
	}

	TEST_F(MemoryMapTest, PatchesReachMemoryAsTheGuestDoes)
	{
		EEMemoryInterface ee;
		// TearDown does not clear Cpu, so the end of this test does. The checks in between are
		// EXPECTs, which do not return early and so cannot skip that.
		Cpu = &intCpu;
		bool valid = false;
		// A hardware page runs its handler.
		EXPECT_TRUE(ee.Write32(0xB0003010, 0xAABBCCDD));
		// Written through the kernel segment and read back at the user address; both lead to
		// physical 0x10003010.
		EXPECT_EQ(ee.Read32(0x10003010, &valid), 0xAABBCCDDu);
		EXPECT_TRUE(valid);
		EXPECT_EQ(eeHw[0x3010], 0xDD);
		// An unmapped page raises the guest's miss and reads as not done.
		ResetMiss();
		EXPECT_EQ(ee.Read16(0x30000000, &valid), 0u);
		EXPECT_FALSE(valid);
		// A page with no mapping reports the virtual address, unlike a device page that refuses a
		// width, which reports the physical one.
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::BadVaddr], 0x30000000u);
		EXPECT_FALSE(MissedStore());
		ResetMiss();
		EXPECT_FALSE(ee.Write8(0x30000004, 1));
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::BadVaddr], 0x30000004u);
		EXPECT_TRUE(MissedStore());
		// A value across a page end goes byte by byte, each through its own page.
		vtlb_VMap(0x40000000, 0x00300000, 0x1000);
		// The two virtual pages are neighbours but their physical pages are not, so an access that
		// carried on in host memory past the first page would show at 0x301000.
		vtlb_VMap(0x40001000, 0x00500000, 0x1000);
		// The low byte comes first: 0x44 goes to 0x300FFE, 0x33 to 0x300FFF, then 0x22 to 0x500000
		// and 0x11 to 0x500001.
		EXPECT_TRUE(ee.Write32(0x40000FFE, 0x11223344));
		EXPECT_EQ(eeMem->Main[0x300FFF], 0x33);
		EXPECT_EQ(eeMem->Main[0x500000], 0x22);
		EXPECT_EQ(eeMem->Main[0x301000], 0x00);
		EXPECT_EQ(ee.Read32(0x40000FFE, &valid), 0x11223344u);
		EXPECT_TRUE(valid);
		// The first four bytes lie in the unmapped page and the last four at 0x80000000, which is
		// mapped. One failing part is enough for the whole write to report false.
		EXPECT_FALSE(ee.Write64(0x7FFFFFFC, ~0ull)); // half of it unmapped
		Cpu = nullptr;
	}

	std::vector<u8> SaveMemory()
	{
		std::vector<u8> buffer;
		memSavingState state(buffer);
		EXPECT_TRUE(state.memFreeze(nullptr));
		// Cut to the position reached, so that the size checked later counts just the bytes
		// written.
		buffer.resize(static_cast<size_t>(state.GetCurrentPos()));
		return buffer;
	}

	TEST_F(MemoryMapTest, MemorySectionRoundTripsAndRefusesWithoutChange)
	{
		MemoryInternal::Ba0State& ba0 = MemoryInternal::GetBa0ForTest();
		// Each entry gets a value of its own, so a field saved in the wrong place or order cannot
		// pass unnoticed.
		for (u32 i = 0; i < 255; i++)
		{
			ba0.regs[i] = static_cast<u16>(0x100 + i);
			ba0.dve_ram[i] = static_cast<u16>(0x8000 + i);
		}
		ba0.dve_pending = 1;
		ba0.dve_status = 1;
		ba0.dve_ram_index = 0x1234;
		const MemoryInternal::Ba0State saved_state = ba0;
		const std::vector<u8> saved = SaveMemory();
		// 32 bytes of tag, then 255 registers and 255 dveRam entries of two bytes (510 each), one
		// byte each for pending and status, two for the index and one for the memory mode: 1025.
		ASSERT_EQ(saved.size(), 32u + 1025u);
		EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data())), "eeMemory");
		// Little-endian fields in their order.
		EXPECT_EQ(saved[32], 0x00);
		EXPECT_EQ(saved[33], 0x01);
		EXPECT_EQ(saved[32 + 510], 0x00);
		EXPECT_EQ(saved[32 + 511], 0x80);
		EXPECT_EQ(saved[32 + 1020], 1); // pending
		EXPECT_EQ(saved[32 + 1021], 1); // status
		EXPECT_EQ(saved[32 + 1022], 0x34);
		EXPECT_EQ(saved[32 + 1023], 0x12);
		EXPECT_EQ(saved[32 + 1024], 0); // 32 MiB

		// The bytes are taken by value, so each load works on its own copy and the saved section
		// stays as it was for the next case.
		const auto load = [](std::vector<u8> bytes, Error* error)
		{
			memLoadingState state(bytes);
			return state.memFreeze(error);
		};
		ba0 = {};
		EXPECT_TRUE(load(saved, nullptr));
		EXPECT_EQ(std::memcmp(&ba0, &saved_state, sizeof(ba0)), 0);

		std::vector<u8> wrong_tag = saved;
		wrong_tag[0] = 'E';
		// Drops just the memory mode byte, the last one. All of the device's fields are still
		// present, yet the load must fail.
		std::vector<u8> short_section(saved.begin(), saved.end() - 1);
		std::vector<u8> bigger = saved;
		// The last byte set to 1 claims a state taken with 128 MiB.
		bigger.back() = 1;
		ba0 = {};
		// A nonzero register, so that a refused load which cleared the state would be caught as
		// well as one that filled it.
		ba0.regs[3] = 77;
		const MemoryInternal::Ba0State untouched = ba0;
		EXPECT_FALSE(load(wrong_tag, nullptr));
		EXPECT_FALSE(load(short_section, nullptr));
		Error error;
		EXPECT_FALSE(load(bigger, &error));
		EXPECT_EQ(error.GetDescription(), "Memory size mismatch, save state requires 128MB, but VM currently has 32MB.");
		// A refusal must also work when the caller passes no Error to fill in.
		EXPECT_FALSE(load(bigger, nullptr));
		// The mode byte comes after the device's fields in the section, so the loader has to check
		// everything before it commits any of them.
		EXPECT_EQ(std::memcmp(&ba0, &untouched, sizeof(ba0)), 0);
	}

	TEST_F(MemoryMapTest, TheDataBlockIsOneSharedFileReservedOnTheFirstReset)
	{
		ASSERT_NE(SysMemory::GetDataFileHandle(), nullptr);
		// The handle is a POSIX file descriptor stored in a pointer. Seeking to the end returns
		// the file's size.
		const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(SysMemory::GetDataFileHandle()));
		EXPECT_GE(lseek(fd, 0, SEEK_END), static_cast<off_t>(0x11D00000));
		EXPECT_EQ(reinterpret_cast<u8*>(eeMem), SysMemory::GetDataPtr(0));
		EXPECT_NE(SysMemory::GetCodePtr(0), nullptr);
		// The code block holds generated code that runs where it was written: executable, and
		// writable (this host keeps code writable per mapping, not per thread).
		const std::uintptr_t code = reinterpret_cast<std::uintptr_t>(SysMemory::GetCodePtr(0x6800000));
		std::ifstream maps("/proc/self/maps");
		std::string line, perms;
		while (std::getline(maps, line))
		{
			std::uintptr_t from = 0, to = 0;
			char p[5] = {};
			// A mapping's range includes its start and excludes its end. The pattern takes at most
			// four characters, which leaves room in p for the terminator.
			if (std::sscanf(line.c_str(), "%zx-%zx %4s", &from, &to, p) == 3 && code >= from && code < to)
				perms = p;
		}
		// The fourth character, which tells shared from private, is left out. If no mapping held
		// the address, perms is empty and the comparison fails.
		EXPECT_EQ(perms.substr(0, 3), "rwx") << "the code block's mapping";
		// The reset clears EE memory without making it resident.
		eeMem->Main[0x100] = 1;
		eeMem->ZeroRead[5] = 1;
		SysMemory::Reset();
		EXPECT_EQ(eeMem->Main[0x100], 0);
		EXPECT_EQ(eeMem->ZeroRead[5], 0);
	}
} // namespace
