// The virtual TLB over a machine reset: the entry arithmetic, the miss and bus-error handlers, the safe
// accessors, the block mirrors and the one game's TLB table.
#include "wexlo/emu/EE/vtlb.h"

#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/EE/EEHostDoubles.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace vtlb_private;

namespace
{
	// A handler that records the physical addresses it is called with.
	std::vector<u32> g_seen;
	// The low address byte comes back in the result, so the value itself shows which address
	// reached the handler: 0x15001234 reads as 0xC0FFEE34.
	u32 RecordRead32(u32 addr)
	{
		g_seen.push_back(addr);
		return 0xC0FFEE00u | (addr & 0xFF);
	}
	void RecordWrite32(u32 addr, u32)
	{
		g_seen.push_back(addr);
	}

	// A Cause no exception writes.
	constexpr u32 kNoCause = 0xFFFF0000u;

	u32 g_cancels = 0;
	// Stands in for intCpu.CancelInstruction. It returns to its caller, so the access that missed
	// runs on to its end and the test can check its result.
	void CountCancel()
	{
		g_cancels++;
	}

	// Counts occurrences of the text, not whole lines. The search resumes one character after each
	// hit, so overlapping hits would count separately.
	size_t CountLines(const std::string& text, const std::string& what)
	{
		size_t n = 0;
		for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
			n++;
		return n;
	}

	class VtlbTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			EmuConfig = WexloConfig();
			memSetExtraMemMode(false);
			SysMemory::Reset();
			ASSERT_NE(eeMem, nullptr);
			cpuRegs = {};
			// Seeded so that a Cause still equal to this value after a miss shows that no guest
			// exception was raised.
			cpuRegs.CP0[COP0Reg::Cause] = kNoCause;
			g_seen.clear();
			g_cancels = 0;
		}
		void TearDown() override
		{
			// Some tests point Cpu at a provider on their own stack, which is gone by the time
			// this runs.
			Cpu = nullptr;
			intCpu.CancelInstruction = m_cancel;
			EmuConfig = WexloConfig();
		}

		// Registers only the 32-bit read and write. The other eight slots are null and get the
		// default functions, which the 16-bit read in the access test relies on.
		vtlbHandler Recorder()
		{
			return vtlb_RegisterHandler(
				nullptr, nullptr, RecordRead32, nullptr, nullptr, nullptr, nullptr, RecordWrite32, nullptr, nullptr);
		}

		// Initialized when the fixture is constructed, before any test body can replace the
		// pointer, so TearDown can put back the one that was there. intCpu is shared by all tests.
		void (*m_cancel)() = intCpu.CancelInstruction;
	};

	TEST_F(VtlbTest, EntryPlusAddressGivesTheHostByteOrTheHandlerAndPhysicalAddress)
	{
		const vtlbHandler rec = Recorder();
		vtlb_MapHandler(rec, 0x15000000, 0x100000);
		std::mt19937 rng(1234);
		for (int i = 0; i < 2000; i++)
		{
			const u32 vpage = (rng() % 0x60000u + 0x20000u) << 12; // 0x20000000 .. 0x7FFFFFFF
			const bool direct = rng() & 1;
			// Direct pages fall anywhere in the exposed RAM; the others are one of the 0x100 pages
			// the recorder covers from 0x15000000.
			const u32 ppage = direct ? (rng() % (Ps2MemSize::ExposedRam >> 12)) << 12 : 0x15000000 + ((rng() % 0x100) << 12);
			const u32 offset = rng() & 0xFFF;
			vtlb_VMap(vpage, ppage, 0x1000);
			const std::intptr_t entry = vtlbdata.vmap[vpage >> 12];
			// An entry is stored with the virtual page already subtracted, so one addition serves
			// both cases: it gives a host pointer, or the physical address plus the handler id.
			// For v 0x20003000, p 0x15002000, offset 0x10 and id 5, the low 32 bits of the sum are
			// 0x15002015.
			const std::uintptr_t sum = static_cast<std::uintptr_t>(entry) + vpage + offset;
			SCOPED_TRACE(testing::Message() << std::hex << "v " << vpage << " p " << ppage << " +" << offset);
			if (direct)
			{
				ASSERT_FALSE(IsHandler(entry, vpage + offset));
				ASSERT_EQ(reinterpret_cast<u8*>(sum), eeMem->Main + ppage + offset);
				ASSERT_EQ(reinterpret_cast<u8*>(sum), vtlb_GetPhyPtr(ppage + offset));
			}
			else
			{
				ASSERT_TRUE(IsHandler(entry, vpage + offset));
				// Both page addresses have twelve zero low bits, so the id survives alone in the
				// entry's low byte.
				const u32 id = static_cast<u8>(entry);
				ASSERT_EQ(id, rec);
				// The cast drops the upper half, which holds the handler mark; taking off the id
				// then leaves the physical address.
				ASSERT_EQ(static_cast<u32>(sum) - id, ppage + offset);
				ASSERT_EQ(vtlb_GetPhyPtr(ppage + offset), nullptr);
			}
		}
	}

	TEST_F(VtlbTest, AccessesReachHandlersMemoryAndTheFixedIds)
	{
		const vtlbHandler rec = Recorder();
		vtlb_MapHandler(rec, 0x15000000, 0x2000);
		vtlb_VMap(0x40000000, 0x15000000, 0x2000);
		vtlb_VMap(0x40002000, 0x20001000, 0x1000); // beyond physical space
		vtlb_VMap(0x40003000, 0x00123000, 0x1000);

		// A handler page keeps the physical address for its handler.
		EXPECT_EQ(vtlb_memRead<u32>(0x40001234), 0xC0FFEE34u);
		vtlb_memWrite<u32>(0x40000010, 1);
		// Both entries are physical addresses, the read first: 0x40001234 lies 0x1234 into the
		// mapping and arrives as 0x15001234.
		EXPECT_EQ(g_seen, (std::vector<u32>{0x15001234, 0x15000010}));
		// Functions left null at registration are the default ones: 0, writes dropped.
		EXPECT_EQ(vtlb_memRead<u16>(0x40000000), 0u);

		// Direct memory, little-endian, unaligned.
		vtlb_memWrite<u64>(0x40003101, 0x1122334455667788ull);
		EXPECT_EQ(eeMem->Main[0x123101], 0x88);
		// The value is stored from 0x101 as 88 77 66 55 44 33 22 11, so the two bytes at 0x107 are
		// 22 11, read as 0x1122.
		EXPECT_EQ(vtlb_memRead<u16>(0x40003107), 0x1122u);
		vtlb_memWrite128(0x40003200, u128{1, 2});
		const u128 back = vtlb_memRead128(0x40003200);
		EXPECT_EQ(back.lo, 1u);
		EXPECT_EQ(back.hi, 2u);

		// An unassigned physical page: 0 of every width, writes change nothing.
		vtlb_VMap(0x40004000, 0x13000000, 0x1000);
		vtlb_memWrite<u32>(0x40004000, 5);
		vtlb_memWrite128(0x40004010, u128{5, 5});
		EXPECT_EQ(vtlb_memRead<u8>(0x40004000), 0u);
		EXPECT_EQ(vtlb_memRead<u16>(0x40004000), 0u);
		EXPECT_EQ(vtlb_memRead<u32>(0x40004000), 0u);
		EXPECT_EQ(vtlb_memRead<u64>(0x40004000), 0u);
		EXPECT_EQ(vtlb_memRead128(0x40004010).lo, 0u);

		// vtlb_MapBlock with a block size shows the block again every block size.
		std::vector<u8> block(0x4000);
		// 0x10000 bytes in blocks of 0x4000 make four copies; 0x16005000, for example, is byte
		// 0x1000 of the block.
		vtlb_MapBlock(block.data(), 0x16000000, 0x10000, 0x4000);
		for (u32 copy = 0; copy < 4; copy++)
		{
			for (u32 off : {0u, 0x1000u, 0x3FFFu})
				EXPECT_EQ(vtlb_GetPhyPtr(0x16000000 + copy * 0x4000 + off), block.data() + off) << copy << " " << off;
		}
		EXPECT_EQ(vtlb_GetPhyPtr(0x20000000), nullptr);
	}

	TEST_F(VtlbTest, AMissUnderTheInterpreterRaisesTheRefillAndCancels)
	{
		Cpu = &intCpu;
		intCpu.CancelInstruction = CountCancel;
		struct Row
		{
			u32 addr;
			int width;
			bool store;
			u32 bd;
		};
		const Row rows[] = {
			{0x30000010, 32, false, 1},
			{0x30000020, 8, true, 0},
			{0x30000030, 128, true, 0},
		};
		for (const Row& row : rows)
		{
			// pc names the instruction after the access; in a delay slot EPC is the branch before it.
			cpuRegs.pc = 0x00100008;
			cpuRegs.delaySlotActive = row.bd;
			// Must be cleared for each row: taking an exception sets EXL, and with EXL set a
			// further miss would leave EPC alone and go to the general vector instead of the
			// refill one.
			cpuRegs.CP0[COP0Reg::Status] = 0;
			if (row.width == 32)
				EXPECT_EQ(vtlb_memRead<u32>(row.addr), 0u);
			else if (row.width == 8)
				vtlb_memWrite<u8>(row.addr, 1);
			else
				vtlb_memWrite128(row.addr, u128{});
			EXPECT_EQ(cpuRegs.pc, 0x80000000u) << row.addr;
			EXPECT_EQ(cpuRegs.CP0[COP0Reg::BadVaddr], row.addr);
			// The exception code sits at bit 2: 2 for a load gives 0x08, 3 for a store gives 0x0C.
			// Bit 31 marks the delay slot.
			EXPECT_EQ(cpuRegs.CP0[COP0Reg::Cause], (row.store ? 0x0Cu : 0x08u) | (row.bd ? 0x80000000u : 0));
			EXPECT_EQ(cpuRegs.CP0[COP0Reg::EPC], row.bd ? 0x00100000u : 0x00100004u);
		}
		cpuRegs = {};
		EXPECT_EQ(g_cancels, 3u);
	}

	TEST_F(VtlbTest, MissMessagesStopAfterFiftyWhileBusErrorsAlwaysShow)
	{
		const auto out = quorel::testing::RunWithLog(
			[]
			{
				// A copy has another address than intCpu, so Cpu no longer names the interpreter
				// and the misses are reported instead of raised in the guest.
				R5900cpu other = intCpu;
				Cpu = &other;
				// Messages already printed in this process use up part of the limit of fifty. The
				// count travels out as the exit code, so with 3 spent before, 47 are expected.
				const u32 before = vtlb_Internal::GetSpamStopForTest();
				for (int i = 0; i < 60; i++)
					vtlb_memRead<u32>(0x30000000);
				vtlb_VMap(0x40000000, 0x20001000, 0x1000);
				for (int i = 0; i < 60; i++)
					vtlb_memWrite<u16>(0x40000010, 1);
				Cpu = nullptr;
				return static_cast<int>(before);
			});
		ASSERT_GE(out.exitCode, 0);
		EXPECT_EQ(CountLines(out.output, "TLB Miss, pc=0x0 addr=0x30000000 [load]"), 50u - static_cast<size_t>(out.exitCode));
		// The message gives the physical address: 0x40000010 is mapped to 0x20001010.
		EXPECT_EQ(CountLines(out.output, "Bus Error, addr=0x20001010 [store]"), 60u);
		// Another provider's misses raise no guest exception.
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::Cause], kNoCause);
	}

	// At namespace scope so that the lambdas below can count without captures.
	u32 g_pauses = 0, g_exits = 0;

	TEST_F(VtlbTest, PauseOnTlbMissReportsPausesAndLeavesExecution)
	{
		EmuConfig.Cpu.Recompiler.PauseOnTLBMiss = true;
		R5900cpu other = intCpu;
		other.ExitExecution = [] { g_exits++; };
		Cpu = &other;
		vtlb_SetPauseHandler([] { g_pauses++; });
		// The report list is shared, and the comparison below is exact, so earlier reports must go
		// first.
		EEHostDoubles::Reports().clear();
		cpuRegs.pc = 0x00100008;
		cpuRegs.delaySlotActive = 0;
		vtlb_memWrite<u32>(0x30000004, 1);
		vtlb_VMap(0x40000000, 0x20000000, 0x1000);
		vtlb_memRead<u64>(0x40000008);
		cpuRegs.pc = 0;
		cpuRegs.delaySlotActive = 0;
		vtlb_SetPauseHandler(nullptr);
		EXPECT_EQ(EEHostDoubles::Reports(),
			(std::vector<std::string>{"R5900 Exception: TLB Miss, pc=0x100008 addr=0x30000004 [store]",
				"R5900 Exception: Bus Error, addr=0x20000008 [load]"}));
		EXPECT_EQ(g_pauses, 2u);
		EXPECT_EQ(g_exits, 2u);
		EXPECT_EQ(cpuRegs.CP0[COP0Reg::Cause], kNoCause);
	}

	TEST_F(VtlbTest, SafeAccessorsStopAtTheFirstHandlerPage)
	{
		vtlb_VMap(0x40000000, 0x00200000, 0x1000);
		vtlb_VMap(0x40001000, 0x10000000, 0x1000); // a hardware page
		std::memset(eeMem->Main + 0x200000, 0xAB, 0x1000);

		u8 out[0x20];
		std::memset(out, 0, sizeof(out));
		// The 0x20 bytes start 0x10 before the page's end: the first half is copied, then the
		// handler page ends the read with false and the rest of the buffer stays untouched.
		EXPECT_FALSE(vtlb_memSafeReadBytes(0x40000FF0, out, sizeof(out)));
		for (u32 i = 0; i < 0x10; i++)
			EXPECT_EQ(out[i], 0xAB) << i;
		EXPECT_EQ(out[0x10], 0);
		// A length of zero succeeds even on a handler page, as no byte has to be read.
		EXPECT_TRUE(vtlb_memSafeReadBytes(0x40001000, out, 0));

		const u8 same[0x20] = {0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
		EXPECT_EQ(vtlb_memSafeCmpBytes(0x40000FF0, same, 0x10), 0);
		// The first 0x10 bytes match, so -1 comes from reaching the handler page, not from a
		// difference.
		EXPECT_EQ(vtlb_memSafeCmpBytes(0x40000FF0, same, 0x20), -1);
		EXPECT_NE(vtlb_memSafeCmpBytes(0x40000FF0, out + 0x10, 0x10), 0);

		const u8 in[0x20] = {1, 2, 3};
		EXPECT_FALSE(vtlb_memSafeWriteBytes(0x40000FF0, in, sizeof(in)));
		EXPECT_EQ(eeMem->Main[0x200FF0], 1); // the part before the handler page stays written
		EXPECT_EQ(eeMem->Main[0x200FF3], 0);
	}

	// The one game's TLB table: 150 records of 36 bytes at 0x3D5580 in RAM.
	void PutEntry(u32 index, u32 valid, u32 low, u32 physical, u32 high, u32 key)
	{
		// Nine words make the 36 bytes. The test's later checks use the same places: valid is word
		// 0, low word 3, high word 6 and key word 7.
		const u32 words[9] = {valid, 0, 0, low, physical, 0, high, key, 0};
		std::memcpy(eeMem->Main + 0x3D5580 + index * 36, words, sizeof(words));
	}

	TEST_F(VtlbTest, GoemonPreloadMapsValidRangesTwiceAndSkipsOthers)
	{
		const std::intptr_t mapped_before = vtlbdata.vmap[0x00100000 >> 12];
		PutEntry(0, 1, 0x40000000, 0x00400000, 0x40002000, 7); // two pages, mapped at low and low | 0x20000000
		PutEntry(1, 1, 0x00100000, 0x00500000, 0x00101000, 7); // low already mapped: left alone
		PutEntry(2, 0, 0x31000000, 0x00600000, 0x31001000, 7); // not valid
		PutEntry(3, 1, 0x32000000, 0x00700000, 0x31000000, 7); // high below low
		PutEntry(4, 1, 0x33000800, 0x00700000, 0x33001800, 7); // not whole pages
		PutEntry(5, 1, 0x34000000, 0x00700000, 0x34000000, 7); // empty

		const auto out = quorel::testing::RunWithLog(
			[]
			{
				GoemonPreloadTlb();
				for (u32 page : {0x32000000u, 0x33000000u, 0x34000000u, 0x31000000u})
				{
					// The sign bit alone is the entry of a page that was never mapped, so each
					// skipped record must leave its page with it.
					if (vtlbdata.vmap[page >> 12] != POINTER_SIGN_BIT)
						return 1;
				}
				return 0;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_NE(
			out.output.find("GoemonPreloadTlb: Entry 0. Key 7. From V:0x40000000 to P:0x00400000 (2 pages)"), std::string::npos)
			<< out.output;
		EXPECT_NE(out.output.find("GoemonPreloadTlb: Entry 3 skipped"), std::string::npos) << out.output;
		EXPECT_NE(out.output.find("GoemonPreloadTlb: Entry 4 skipped"), std::string::npos) << out.output;

		// The first preload ran in the child, whose mappings do not reach this process, so it is
		// run again here.
		GoemonPreloadTlb();
		EXPECT_EQ(vtlb_GetPhyPtr(0x00401000), eeMem->Main + 0x401000);
		for (u32 v : {0x40001004u, 0x60001004u})
		{
			// Both ranges lead to the same RAM: 0x60001004 is 0x40001004 with 0x20000000 set, and
			// each is 0x1004 past the start at 0x00400000.
			const std::uintptr_t host = static_cast<std::uintptr_t>(vtlbdata.vmap[v >> 12]) + v;
			EXPECT_EQ(reinterpret_cast<u8*>(host), eeMem->Main + 0x401004) << std::hex << v;
		}
		EXPECT_EQ(vtlbdata.vmap[0x00100000 >> 12], mapped_before);

		// Unloading by key drops both ranges and clears the record; the invalid record of the key
		// is left as it is.
		GoemonUnloadTlb(7);
		EXPECT_EQ(vtlbdata.vmap[0x40000000 >> 12], POINTER_SIGN_BIT);
		EXPECT_EQ(vtlbdata.vmap[0x60001000 >> 12], POINTER_SIGN_BIT);
		u32 record[9];
		std::memcpy(record, eeMem->Main + 0x3D5580, sizeof(record));
		EXPECT_EQ(record[0], 0u);
		EXPECT_EQ(record[3], 0xFEFEFEFEu);
		EXPECT_EQ(record[6], 0xFEFEFEFEu);
		EXPECT_EQ(record[7], 0xFEFEFEFEu);
		// Record 2 has key 7 too but valid is 0, so its low address must survive the unload.
		std::memcpy(record, eeMem->Main + 0x3D5580 + 2 * 36, sizeof(record));
		EXPECT_EQ(record[3], 0x31000000u);
	}

	TEST_F(VtlbTest, ThePhysicalPageMapFollowsTheVirtualMapOnceCreated)
	{
		// Set before a second reset, because the one in SetUp ran with the default configuration.
		EmuConfig.Gamefixes.GoemonTlbHack = true;
		SysMemory::Reset();
		ASSERT_NE(vtlbdata.ppmap, nullptr);
		EXPECT_EQ(reinterpret_cast<u8*>(vtlbdata.ppmap), SysMemory::GetDataPtr(SysMemory::PpmapOffset));
		// The kernel segments do not touch it; user pages below 0x80000000 do.
		EXPECT_EQ(vtlbdata.ppmap[0x80001000 >> 12], 0x80001000u);
		vtlb_VMap(0x30000000, 0x00123000, 0x1000);
		// Indexed by virtual page and holding the physical page address, unlike vmap, whose
		// entries are offsets.
		EXPECT_EQ(vtlbdata.ppmap[0x30000000 >> 12], 0x00123000u);
	}
} // namespace
