// The EE view over the EE core after a memory reset: which addresses it accepts, its reads and writes
// through the safe accessors, the register table with its names and texts, the GS registers through
// the privileged block, the DMA condition, the BIOS's thread table and the stack of its threads.
#include "wexlo/debugger/R5900DebugInterface.h"

#include "DebuggerPrograms.h"
#include "EECoreFixture.h"
#include "wexlo/debugger/R5900Disassembler.h"
#include "wexlo/debugger/SymbolGuardian.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/vtlb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

namespace
{
	using DebuggerTest::EECoreTest;
	namespace W = EEPrograms::walk;

	using R5900DebugInterfaceTest = EECoreTest;

	TEST_F(R5900DebugInterfaceTest, AcceptsAddressesBySegment)
	{
		// The rows probe the edges of the ranges. In segment 0, 0x0007FFFF is refused and
		// 0x00080000 accepted, then 0x01FFFFFF is accepted and 0x02000000 refused; segment 2
		// repeats this at 0x20080000 and 0x22000000. A changed bound therefore fails on one
		// particular row.
		const struct
		{
			u32 address;
			bool valid;
		} cases[] = {
			{0x00000000, false},
			{0x0007FFFF, false},
			{0x00080000, true},
			{0x01FFFFFF, true},
			{0x02000000, false},
			{0x2007FFFF, false},
			{0x20080000, true},
			{0x21FFFFFF, true},
			{0x22000000, false},
			{0x10000000, true},
			{0x1000CFFF, true},
			{0x1000D000, false},
			{0x10FFFFFF, false},
			{0x11000000, true},
			{0x1100FFFF, true},
			{0x11010000, false},
			{0x11FFFFFF, false},
			{0x12000000, true},
			{0x120010FF, true},
			{0x12001100, false},
			{0x1FFFFFFF, false},
			{0x70000000, true},
			{0x70003FFF, true},
			{0x70004000, false},
			{0x80000000, true},
			{0x800FFFFF, true},
			{0x80100000, false},
			{0xA0000000, true},
			{0xA00FFFFF, true},
			{0xA0100000, false},
			{0xBFC00000, true},
			{0x9FC00000, true},
			{0xBFBFFFFF, false},
			{0x9FBFFFFF, false},
			{0xBFFFFFFF, true},
			{0xFFFF8000, true},
			{0xFFFFFFFF, true},
			{0xFFFF7FFF, false},
		};
		for (const auto& c : cases)
			EXPECT_EQ(r5900Debug.isValidAddress(c.address), c.valid) << std::hex << c.address;
		// 0x80000 is the first offset accepted in segments 0 and 2, so a check that ignored the
		// top nibble would wrongly accept 3 << 28 | 0x80000 = 0x30080000 here.
		for (const u32 segment : {3u, 4u, 5u, 6u, 0xCu, 0xDu, 0xEu})
			for (const u32 offset : {0u, 0x80000u, 0x0FFFFFFFu})
				EXPECT_FALSE(r5900Debug.isValidAddress(segment << 28 | offset)) << std::hex << (segment << 28 | offset);
	}

	TEST_F(R5900DebugInterfaceTest, ReadsAndWritesOnlyDirectlyMappedValidMemory)
	{
		Poke32(0x00100000, 0x12345678);
		// Starts out true so that the first refused read has to clear it.
		bool valid = true;
		// A refused read returns all ones, which a stored 0xFFFFFFFF would return too; only the
		// flag tells the two apart.
		EXPECT_EQ(r5900Debug.Read32(0x00000000, &valid), 0xFFFFFFFFu);
		EXPECT_FALSE(valid);
		EXPECT_EQ(r5900Debug.Read32(0x00100000, &valid), 0x12345678u);
		EXPECT_TRUE(valid);
		// Memory is little-endian, so the halfword two bytes into 0x12345678 is its upper half,
		// 0x1234.
		EXPECT_EQ(r5900Debug.Read16(0x00100002, &valid), 0x1234u);
		EXPECT_EQ(r5900Debug.Read128(0x00000010, &valid).lo, ~0ull);
		EXPECT_FALSE(valid);

		// The hardware registers and the GS block are valid addresses, but register handlers serve them.
		for (const u32 address : {0x10000000u, 0x12000000u})
		{
			EXPECT_TRUE(r5900Debug.isValidAddress(address));
			// A valid address is not enough for these accessors: the page must also be directly
			// mapped memory. The read gives the same all-ones value and cleared flag as an invalid
			// address, and the write reports false.
			EXPECT_EQ(r5900Debug.Read32(address, &valid), 0xFFFFFFFFu) << std::hex << address;
			EXPECT_FALSE(valid);
			EXPECT_FALSE(r5900Debug.Write32(address, 1)) << std::hex << address;
		}

		EXPECT_FALSE(r5900Debug.Write32(0x00000100, 0xCAFEF00D));
		EXPECT_TRUE(r5900Debug.Write64(0x00100008, 0x0123456789ABCDEFull));
		EXPECT_EQ(r5900Debug.Read64(0x00100008), 0x0123456789ABCDEFull);
		// The low four bytes of 0x0123456789ABCDEF in memory order, lowest first.
		const u8 expected[] = {0xEF, 0xCD, 0xAB, 0x89};
		EXPECT_TRUE(r5900Debug.CompareBytes(0x00100008, expected, sizeof(expected)));

		// The byte copies take the address as it is: the kernel's RAM is directly mapped.
		u32 word = 0;
		Poke32(0x00000100, 0x600DF00D);
		EXPECT_TRUE(r5900Debug.ReadBytes(0x00000100, &word, sizeof(word)));
		EXPECT_EQ(word, 0x600DF00Du);
		EXPECT_TRUE(r5900Debug.WriteBytes(0x00000104, &word, sizeof(word)));
		// Without the address check the mapping still decides: a page served by register handlers
		// cannot be copied from.
		EXPECT_FALSE(r5900Debug.ReadBytes(0x10000000, &word, sizeof(word)));
	}

	TEST_F(R5900DebugInterfaceTest, DescribesItsRegisterCategories)
	{
		// GPR counts 35 because pc, hi and lo follow the 32 general registers as numbers 32 to 34;
		// VU0f counts 33 because ACC follows vf31. Categories 7 and -1 lie just outside the range
		// on either side and must give the name "Invalid", zero sizes and the integer type.
		const struct
		{
			int cat;
			const char* name;
			int count;
			int bits;
			RegisterType type;
		} categories[] = {
			{0, "GPR", 35, 128, REGISTER_TYPE_INTEGER},
			{1, "CP0", 32, 32, REGISTER_TYPE_INTEGER},
			{2, "FPR", 32, 32, REGISTER_TYPE_FLOAT},
			{3, "FCR", 32, 32, REGISTER_TYPE_INTEGER},
			{4, "VU0f", 33, 128, REGISTER_TYPE_FLOAT},
			{5, "VU0i", 32, 32, REGISTER_TYPE_INTEGER},
			{6, "GS", 19, 64, REGISTER_TYPE_INTEGER},
			{7, "Invalid", 0, 0, REGISTER_TYPE_INTEGER},
			{-1, "Invalid", 0, 0, REGISTER_TYPE_INTEGER},
		};
		EXPECT_EQ(r5900Debug.getRegisterCategoryCount(), 7);
		for (const auto& c : categories)
		{
			EXPECT_STREQ(r5900Debug.getRegisterCategoryName(c.cat), c.name) << c.cat;
			EXPECT_EQ(r5900Debug.getRegisterCount(c.cat), c.count) << c.cat;
			EXPECT_EQ(r5900Debug.getRegisterSize(c.cat), c.bits) << c.cat;
			EXPECT_EQ(r5900Debug.getRegisterType(c.cat), c.type) << c.cat;
		}

		// For several categories the last number is paired with the one after it, such as 34 "lo"
		// and 35 "Invalid", so that a name table longer or shorter than its count is noticed.
		const struct
		{
			int cat;
			int num;
			const char* name;
		} names[] = {
			{0, 0, "zero"},
			{0, 31, "ra"},
			{0, 32, "pc"},
			{0, 33, "hi"},
			{0, 34, "lo"},
			{0, 35, "Invalid"},
			{1, 12, "Status"},
			{1, 32, "Invalid"},
			{2, 5, "f05"},
			{3, 31, "fcr31"},
			{4, 0, "vf00"},
			{4, 32, "ACC"},
			{4, 33, "Invalid"},
			{5, 16, "Status"},
			{5, 31, "CMSAR1"},
			{6, 0, "PMODE"},
			{6, 14, "BGCOLOR"},
			{6, 15, "CSR"},
			{6, 18, "SIGLBLID"},
			{6, 19, "Invalid"},
			{7, 0, "Invalid"},
			{0, -1, "Invalid"},
		};
		for (const auto& n : names)
			EXPECT_STREQ(r5900Debug.getRegisterName(n.cat, n.num), n.name) << n.cat << "/" << n.num;

		// The offsets are not a plain multiple of the number: 3 gives 0x30 and 14 gives 0xE0, but
		// from 15 on they continue at 0x1000. The GS register test below relies on entry 14 when
		// it looks at 0xE0.
		EXPECT_EQ(R5900::GS_REG_PRIV_ADDR[3], 0x0030u);
		EXPECT_EQ(R5900::GS_REG_PRIV_ADDR[14], 0x00E0u);
		EXPECT_EQ(R5900::GS_REG_PRIV_ADDR[15], 0x1000u);
		EXPECT_EQ(R5900::GS_REG_PRIV_ADDR[17], 0x1040u);
		EXPECT_EQ(R5900::GS_REG_PRIV_ADDR[18], 0x1080u);
	}

	TEST_F(R5900DebugInterfaceTest, ReadsAndWritesRegistersAtTheirWidths)
	{
		// The value is given as low half, then high half. The high half 0x0000000400000003 puts 4
		// in the topmost word, UL[3], and the text lists the words from the lowest to the highest.
		r5900Debug.setRegister(0, 5, {0x0000000200000001ull, 0x0000000400000003ull});
		EXPECT_EQ(cpuRegs.GPR[5].UL[3], 4u);
		EXPECT_EQ(r5900Debug.getRegisterString(0, 5), "0x00000001.00000002.00000003.00000004");

		// pc keeps only the low 32 bits: 0x123456789ABCDEF0 becomes 0x9ABCDEF0, and the high half,
		// 5, is dropped and reads back as zero.
		r5900Debug.setRegister(0, 32, {0x123456789ABCDEF0ull, 5});
		EXPECT_EQ(cpuRegs.pc, 0x9ABCDEF0u);
		EXPECT_EQ(r5900Debug.getRegister(0, 32).lo, 0x9ABCDEF0ull);
		EXPECT_EQ(r5900Debug.getRegister(0, 32).hi, 0u);
		r5900Debug.setRegister(0, 33, {1, 2});
		EXPECT_EQ(r5900Debug.getHI().hi, 2u);

		// With the top bit set this shows that a 32-bit register is zero-extended when read; a
		// sign extension would fill the upper half with ones.
		cpuRegs.CP0[12] = 0xFFFFFFFF;
		EXPECT_EQ(r5900Debug.getRegister(1, 12).lo, 0xFFFFFFFFull);
		r5900Debug.setRegister(3, 31, {0xAAAABBBBCCCCDDDDull, 7});
		EXPECT_EQ(cop1Regs.FCR[31], 0xCCCCDDDDu);
		// Number 32 is the accumulator. The 1 in the high half must arrive in UD[1], so the whole
		// 128 bits are written.
		r5900Debug.setRegister(4, 32, {0x3F8000003F800000ull, 0x1ull});
		EXPECT_EQ(vuRegs[0].ACC.UD[1], 1u);
		// Cut to 32 bits, 0x12345678ABull leaves 0x345678AB.
		r5900Debug.setRegister(5, 3, {0x12345678ABull, 0});
		EXPECT_EQ(vuRegs[0].VI[3].UL, 0x345678ABu);

		// The text of an FPR is its value as a float, while getRegister returns the raw bits: 1.5
		// is 0x3FC00000.
		cop1Regs.FPR[7] = FloatBits(1.5f);
		EXPECT_EQ(r5900Debug.getRegisterString(2, 7), "1.500000");
		EXPECT_EQ(r5900Debug.getRegister(2, 7).lo, 0x3FC00000ull);
		// The VU0 integer and GS categories have no text of their own and give an empty string.
		EXPECT_EQ(r5900Debug.getRegisterString(5, 0), "");
		EXPECT_EQ(r5900Debug.getRegisterString(6, 0), "");

		// Past a category's count nothing is read or written: CP0 32 would be the SA register.
		cpuRegs.SA = 0x55;
		EXPECT_EQ(r5900Debug.getRegister(1, 32).lo, 0u);
		r5900Debug.setRegister(1, 32, {0x99, 0});
		EXPECT_EQ(cpuRegs.SA, 0x55u);
		r5900Debug.setRegister(0, 35, {0x99, 0});
		EXPECT_EQ(cpuRegs.CP0[0], 0u);
		EXPECT_EQ(r5900Debug.getRegister(7, 0).lo, 0u);
	}

	TEST_F(R5900DebugInterfaceTest, WritesGsRegistersThroughTheGuestStore)
	{
		constexpr int kBgColor = 14;
		constexpr int kSigLblId = 18;
		// GS registers are 64 bits wide, so the ones in the high half must vanish and read back as
		// zero.
		r5900Debug.setRegister(6, kBgColor, {0x0000000000FF8040ull, 0xFFFFFFFFull});
		u64 stored;
		// 0xE0 is the offset of register 14 in the privileged block. The bytes are looked at
		// directly, so this does not depend on getRegister.
		std::memcpy(&stored, &g_RealGSMem[0xE0], sizeof(stored));
		EXPECT_EQ(stored, 0x00FF8040ull);
		EXPECT_EQ(r5900Debug.getRegister(6, kBgColor).lo, 0x00FF8040ull);
		EXPECT_EQ(r5900Debug.getRegister(6, kBgColor).hi, 0u);

		// The upper word is not zero, so a store of only 32 bits would lose 0x11223344 and fail.
		r5900Debug.setRegister(6, kSigLblId, {0x1122334455667788ull, 0});
		EXPECT_EQ(gsNonMirroredRead(0x12000000 | GS_SIGLBLID), 0x1122334455667788ull);
		EXPECT_EQ(r5900Debug.getRegister(6, kSigLblId).lo, 0x1122334455667788ull);
	}

	TEST_F(R5900DebugInterfaceTest, Cpcond0IsSetWhenEveryWatchedChannelIsDone)
	{
		// Only the low ten bits count, one for each channel, and the condition is 1 when each bit
		// set in pcr is also set in stat. With pcr 0x003 and stat 0x001 channel 1 is still open,
		// so it is 0. With pcr 0x8000 no channel is selected, so it is 1 whatever stat holds.
		const struct
		{
			u32 pcr;
			u32 stat;
			u32 cond;
		} cases[] = {
			{0x000, 0x000, 1},
			{0x003, 0x003, 1},
			{0x003, 0x001, 0},
			{0x200, 0x000, 0},
			{0x200, 0x200, 1},
			{0x3FF, 0x3FF, 1},
			{0x3FF, 0x1FF, 0},
			{0x8000, 0x000, 1},
			{0x80000003, 0x3, 1},
		};
		for (const auto& c : cases)
		{
			// Copied straight into the register image, so no write handler can alter the values
			// before the condition is computed.
			std::memcpy(&eeHw[DMAC_PCR & 0xFFFF], &c.pcr, 4);
			std::memcpy(&eeHw[DMAC_STAT & 0xFFFF], &c.stat, 4);
			EXPECT_EQ(r5900Debug.getCPCOND0(), c.cond) << std::hex << c.pcr << " " << c.stat;
		}
	}

	TEST_F(R5900DebugInterfaceTest, DisassemblesTheWordAtAnAddress)
	{
		Poke32(0x00100000, 0x27BDFFF0); // addiu sp, sp, -16
		EXPECT_NE(r5900Debug.disasm(0x00100000, false).find("addiu"), std::string::npos);
		// An address that cannot be read is disassembled as the word 0xFFFFFFFF, the value a
		// refused read returns. The expected text is made by the disassembler itself, so its
		// wording may change freely.
		std::string unreadable;
		R5900::disR5900Fasm(unreadable, 0xFFFFFFFF, 0, false);
		EXPECT_EQ(r5900Debug.disasm(0x00000000, false), unreadable);
	}

	// One record of the BIOS's thread table.
	struct ThreadRecord
	{
		u32 status;
		u32 pc;
		u32 context;
		s16 priority;
		u32 wait;
		u32 wait_id;
		u32 entry;
	};

	// Replaces a whole slot: the record is built in a zeroed buffer, so whatever is not listed
	// here becomes zero. The offsets must match those that EEThread reads. The table is an offset
	// into main RAM, so it must be passed without segment bits.
	void WriteRecord(u32 table, u32 slot, const ThreadRecord& r)
	{
		u8 bytes[EEThread::RECORD_SIZE] = {};
		std::memcpy(bytes + 0x08, &r.status, 4);
		std::memcpy(bytes + 0x0C, &r.pc, 4);
		std::memcpy(bytes + 0x10, &r.context, 4);
		std::memcpy(bytes + 0x1A, &r.priority, 2);
		std::memcpy(bytes + 0x1C, &r.wait, 4);
		std::memcpy(bytes + 0x20, &r.wait_id, 4);
		std::memcpy(bytes + 0x30, &r.entry, 4);
		std::memcpy(eeMem->Main + table + EEThread::RECORD_SIZE * slot, bytes, sizeof(bytes));
	}

	std::vector<u32> Tids(const std::vector<std::unique_ptr<BiosThread>>& threads)
	{
		std::vector<u32> tids;
		for (const auto& t : threads)
			tids.push_back(t->TID());
		return tids;
	}

	TEST_F(R5900DebugInterfaceTest, ListsTheUsedSlotsOfTheThreadTable)
	{
		constexpr u32 kTable = 0x00030000;
		// The BIOS address carries the 0x80000000 segment, which the reader has to mask off to
		// reach the records written at kTable.
		CurrentBiosInformation.eeThreadListAddr = 0x80000000 | kTable;
		EXPECT_TRUE(r5900Debug.GetThreadList().empty());

		// Slots 1 and 4 stay at status zero, so the list must skip gaps instead of stopping at the
		// first one, and a thread's ID is its slot number. Slot 255 is the last one read; 256 is
		// filled to show that the reader goes no further.
		WriteRecord(kTable, 0, {1, 0x00100100, 0x00180000, 1, 0, 0, 0x00100000});
		WriteRecord(kTable, 2, {0x10, 0x00100200, 0x00181000, -2, 3, 7, 0x00100040});
		WriteRecord(kTable, 3, {4, 0x00100300, 0x00182000, 127, 2, 9, 0x00100080});
		WriteRecord(kTable, 5, {4, 0, 0, 0, 1, 0, 0});
		WriteRecord(kTable, 255, {2, 0, 0, 0, 0, 0, 0});
		WriteRecord(kTable, 256, {2, 0, 0, 0, 0, 0, 0});

		const auto threads = r5900Debug.GetThreadList();
		ASSERT_EQ(Tids(threads), (std::vector<u32>{0, 2, 3, 5, 255}));
		const BiosThread& t2 = *threads[1];
		EXPECT_EQ(t2.Status(), 0x10u);
		EXPECT_EQ(t2.PC(), 0x00100200u);
		EXPECT_EQ(t2.RegCtx(), 0x00181000u);
		// The stored priority is a signed halfword, so -2 comes back sign-extended to 32 bits.
		EXPECT_EQ(t2.Priority(), 0xFFFFFFFEu);
		// The stored wait number is translated, not passed on: 3 gives 0 here, and below 2 gives 1
		// and 1 gives 2. The wait ID is passed on unchanged.
		EXPECT_EQ(t2.Wait(), 0u);
		EXPECT_EQ(t2.WaitId(), 7u);
		EXPECT_EQ(t2.EntryPoint(), 0x00100040u);
		// List positions are not slots: position 2 holds slot 3 and position 3 holds slot 5.
		EXPECT_EQ(threads[2]->Wait(), 1u);
		EXPECT_EQ(threads[3]->Wait(), 2u);
		EXPECT_EQ(threads[0]->Wait(), 0u);

		// Snapshots: a later change of the table is not seen.
		WriteRecord(kTable, 2, {0, 0, 0, 0, 0, 0, 0});
		EXPECT_EQ(threads[1]->Status(), 0x10u);
	}

	TEST_F(R5900DebugInterfaceTest, ListsNoThreadsWithoutATableOrAVm)
	{
		// What the masked addresses 0 and 0xFFFFFFFF would find if they were read.
		WriteRecord(0, 0, {1, 0, 0, 0, 0, 0, 0});
		std::memcpy(eeMem->Main + 0x3FFFFF + 8, "\x01\x00\x00\x00", 4);

		for (const u32 address : {0u, 0xFFFFFFFFu})
		{
			CurrentBiosInformation.eeThreadListAddr = address;
			EXPECT_TRUE(r5900Debug.GetThreadList().empty()) << std::hex << address;
		}
		// The same record is listed while the VM runs, so the empty list after the shutdown can
		// only come from the VM's state.
		CurrentBiosInformation.eeThreadListAddr = 0x00030000;
		WriteRecord(0x00030000, 0, {1, 0, 0, 0, 0, 0, 0});
		EXPECT_EQ(r5900Debug.GetThreadList().size(), 1u);
		VMManager::Internal::StoreState(VMState::Shutdown);
		EXPECT_TRUE(r5900Debug.GetThreadList().empty());
	}

	using Frame = std::tuple<u32, u32, u32, s32>;
	// Tuples compare and print without further code. The order is entry, pc, sp and frame size,
	// which kExpected must follow.
	std::vector<Frame> Frames(const std::vector<MipsStackWalk::StackFrame>& frames)
	{
		std::vector<Frame> out;
		for (const auto& f : frames)
			out.emplace_back(f.entry, f.pc, f.sp, f.stackSize);
		return out;
	}

	// The assembled three-frame program: the thread's entry calls a function with a 0x20-byte frame,
	// which calls a leaf.
	class R5900StackTraceTest : public EECoreTest
	{
	protected:
		// The frames lie below 0x001F0000: the entry's sp is 0x001EFFE0 and the middle function's
		// 0x001EFFC0.
		static constexpr u32 kEntrySp = 0x001F0000 - 32;
		static constexpr u32 kMiddleSp = kEntrySp - 0x20;
		static constexpr u32 kContext = 0x00180000;

		// The base fixture has to be set up first, since the program and the stack words go into
		// the memory it prepares. The return address into the entry function is saved at
		// 0x001EFFC0 + 0x1C = 0x001EFFDC.
		void SetUp() override
		{
			EECoreTest::SetUp();
			Load(0x00100000, W::kCode);
			Poke32(kEntrySp + 28, 0x00180000);
			Poke32(kMiddleSp + 0x1C, W::walk_entry_return);
		}

		// A thread made straight from a record, without a table in memory. Its ID is 1 and its
		// entry is the program's entry, so only the status, pc and context vary between the tests.
		static EEThread Thread(u32 status, u32 pc, u32 context)
		{
			u8 record[EEThread::RECORD_SIZE] = {};
			std::memcpy(record + 0x08, &status, 4);
			std::memcpy(record + 0x0C, &pc, 4);
			std::memcpy(record + 0x10, &context, 4);
			const u32 entry = W::walk_entry;
			std::memcpy(record + 0x30, &entry, 4);
			return EEThread(1, record);
		}

		// Innermost frame first. The leaf has no frame of its own, so it shares its sp with its
		// caller. The callers' pcs are return addresses.
		const std::vector<Frame> kExpected = {
			{W::walk_leaf, W::walk_leaf_pc, kMiddleSp, 0},
			{W::walk_middle, W::walk_middle_return, kMiddleSp, 0x20},
			{W::walk_entry, W::walk_entry_return, kEntrySp, 32},
		};
	};

	TEST_F(R5900StackTraceTest, WalksTheRunningThreadFromTheLiveRegisters)
	{
		// The record passed below has zero for pc and context, so the frames can only be right if
		// the live registers are used.
		cpuRegs.pc = W::walk_leaf_pc;
		// The upper half of ra is filled with ones to show that only its low 32 bits count as an
		// address.
		SetGpr(31, 0xFFFFFFFF00000000ull | W::walk_middle_return);
		SetGpr(29, kMiddleSp);
		EXPECT_EQ(Frames(r5900Debug.StackTrace(Thread(1, 0, 0))), kExpected);
	}

	TEST_F(R5900StackTraceTest, WalksASavedThreadFromItsContext)
	{
		// The live registers belong to another thread.
		cpuRegs.pc = 0x00100000;
		SetGpr(31, 0);
		SetGpr(29, 0);
		// The context holds 16 bytes per register: sp, number 29, is at 29 * 16 = 0x1D0 and ra,
		// number 31, at 31 * 16 = 0x1F0.
		Poke32(kContext + 0x1D0, kMiddleSp);
		Poke32(kContext + 0x1F0, W::walk_middle_return);
		EXPECT_EQ(Frames(r5900Debug.StackTrace(Thread(4, W::walk_leaf_pc, 0x80000000 | kContext))), kExpected);
	}

	TEST_F(R5900StackTraceTest, ASavedContextOutsideMemoryHasNoFrames)
	{
		// The live registers would give a complete walk, so falling back on them would return
		// frames and fail.
		cpuRegs.pc = W::walk_leaf_pc;
		SetGpr(31, W::walk_middle_return);
		SetGpr(29, kMiddleSp);
		// Masked, 0xB0000000 is the hardware registers' page, which no memory backs.
		EXPECT_TRUE(r5900Debug.StackTrace(Thread(4, W::walk_leaf_pc, 0xB0000000)).empty());
	}

	// A saved word is read where each of its bytes lies: across two pages of main RAM it is whole, and
	// one running off the end of main RAM is not in memory at all.
	TEST_F(R5900StackTraceTest, ReadsSavedWordsThatCrossAPageByteByByte)
	{
		cpuRegs.pc = 0x00100000;
		SetGpr(31, 0);
		SetGpr(29, 0);
		const auto poke = [](u32 paddr, u32 word) { std::memcpy(eeMem->Main + paddr, &word, sizeof(word)); };

		// ra at 0x00180FFE: two bytes in one page, two in the next.
		constexpr u32 kStraddling = 0x00180FFE - 0x1F0;
		// The context starts at 0x00180E0E, so sp lies whole inside one page and only the read of
		// ra crosses into the next.
		poke(kStraddling + 0x1D0, kMiddleSp);
		poke(kStraddling + 0x1F0, W::walk_middle_return);
		EXPECT_EQ(Frames(r5900Debug.StackTrace(Thread(4, W::walk_leaf_pc, 0x80000000 | kStraddling))), kExpected);

		// ra at 0x01FFFFFE: its last two bytes would lie past the 32 MiB of main RAM.
		constexpr u32 kAtTheEnd = 0x01FFFFFE - 0x1F0;
		poke(kAtTheEnd + 0x1D0, kMiddleSp);
		poke(kAtTheEnd + 0x1F0, W::walk_middle_return);
		// sp can still be read, but one missing register is enough: the result is empty, not a
		// shorter list.
		EXPECT_TRUE(r5900Debug.StackTrace(Thread(4, W::walk_leaf_pc, 0x80000000 | kAtTheEnd)).empty());
	}

	TEST_F(R5900DebugInterfaceTest, HasNoModulesAndIsTheEe)
	{
		EXPECT_TRUE(r5900Debug.GetModuleList().empty());
		EXPECT_EQ(r5900Debug.getCpuType(), BREAKPOINT_EE);
		// Compares addresses: it must be the EE's own guardian object, not an equal one.
		EXPECT_EQ(&r5900Debug.GetSymbolGuardian(), &R5900SymbolGuardian);
		// The counter is wider than the result, so only its low 32 bits are returned.
		cpuRegs.cycleCount = 0x123456789ull;
		EXPECT_EQ(r5900Debug.getCycles(), 0x23456789u);
	}
} // namespace
