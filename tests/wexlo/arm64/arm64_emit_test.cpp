// The arm64 emission layer: block placement and the assembler's lifetime, the address loads (page
// pair within +-4 GiB of the code, a full move beyond it) read back through the assembler library's
// disassembler and run in its simulator (or directly on an arm64 host), loads and stores at absolute
// addresses near and far, operand arithmetic, and separate threads emitting at once.
#include "wexlo/arm64/AsmHelpers.h"
#include "wexlo/arm64/RoutineRunner.h"

#include <aarch64/decoder-aarch64.h>
#include <aarch64/disasm-aarch64.h>

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{
	using namespace vixl::aarch64;

	// ADRP counts in 4 KiB pages whatever the host's own page size is.
	constexpr size_t kPage = 4096;
	// Twice the 4 GiB reach of a page pair, so no code in the first pages can get to it with ADRP.
	constexpr size_t kFar = size_t{8} << 30;

	// One reservation: code pages at its start, near data a few pages on, and one far page 8 GiB on.
	class Arm64Memory
	{
	public:
		// Reserves the whole range without access, so near and far addresses have a known distance
		// while only nine pages are ever opened. If the reservation fails, base stays null and the
		// destructor has nothing to release.
		Arm64Memory()
		{
			void* p = mmap(nullptr, kFar + kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
			if (p == MAP_FAILED)
				return;
			base = static_cast<u8*>(p);
			mprotect(base, 8 * kPage, PROT_READ | PROT_WRITE);
			mprotect(base + kFar, kPage, PROT_READ | PROT_WRITE);
		}
		~Arm64Memory()
		{
			if (base)
				munmap(base, kFar + kPage);
		}
		u8* code(size_t at = 0) const { return base + at; }
		// Page 6 of the eight opened at the start, well past the short routines emitted at page 0.
		u8* near_data() const { return base + 6 * kPage; }
		u8* far_data() const { return base + kFar; }
		u8* base = nullptr;
	};

	// With no space in the line, find gives npos and substr returns all of it, as for a plain ret.
	std::string Mnemonic(const std::string& line)
	{
		return line.substr(0, line.find(' '));
	}

	// Steps four bytes at a time, the fixed size of an arm64 instruction. The disassembler reuses
	// its text buffer, so each line is copied before the next decode.
	std::vector<std::string> Disassemble(const u8* begin, const u8* end)
	{
		Decoder decoder;
		Disassembler disasm;
		decoder.AppendVisitor(&disasm);
		std::vector<std::string> out;
		for (const u8* p = begin; p < end; p += 4)
		{
			decoder.Decode(reinterpret_cast<const Instruction*>(p));
			out.emplace_back(disasm.GetOutput());
		}
		return out;
	}

	class Arm64EmitTest : public ::testing::Test
	{
	protected:
		// A fatal failure in SetUp keeps the test body from running, so no test touches a null
		// base.
		void SetUp() override { ASSERT_NE(mem.base, nullptr) << "no 8 GiB reservation on this host"; }
		Arm64Memory mem;
	};

	TEST_F(Arm64EmitTest, ABlockStartsAtTheNext16ByteBoundaryAndEndsJustPastItsCode)
	{
		// Offset 4 is rounded up to 16. The 12 bytes skipped come off the capacity, 256 to 244,
		// and the one instruction takes it to 240.
		armSetAsmPtr(mem.code(4), 256, nullptr);
		u8* const start = armStartBlock();
		EXPECT_EQ(start, mem.code(16));
		EXPECT_EQ(armAsmCapacity, 256u - 12);
		ASSERT_NE(armAsm, nullptr);
		// The layer needs x17 for itself when it forms addresses. If the assembler could also pick
		// it as a scratch register, a macro might overwrite an address in use.
		EXPECT_FALSE(armAsm->GetScratchRegisterList()->IncludesAliasOf(x17)) << "the address register";
		EXPECT_TRUE(armAsm->GetScratchRegisterList()->IncludesAliasOf(x16));
		EXPECT_FALSE(armAsm->GetScratchVRegisterList()->IncludesAliasOf(v31));
		armAsm->Ret();
		u8* const end = armEndBlock();
		EXPECT_EQ(armAsm, nullptr);
		EXPECT_EQ(end, start + 4);
		EXPECT_EQ(armAsmPtr, end);
		EXPECT_EQ(armAsmCapacity, 256u - 12 - 4);
		EXPECT_EQ(Disassemble(start, end), std::vector<std::string>{"ret"});

		// The next block follows at the next boundary.
		EXPECT_EQ(armStartBlock(), start + 16);
		armAsm->Ret();
		// The first block ended at start + 4, which rounds up to start + 16; one more ret ends at
		// start + 20.
		EXPECT_EQ(armEndBlock(), start + 20);
	}

	TEST_F(Arm64EmitTest, AnAddressLoadUsesAPagePairWithinFourGiBAndAFullMoveBeyond)
	{
		struct Row
		{
			s64 pages; // from the code's page
			u32 low;
			bool page_pair;
			size_t instructions; // 0: any full move
		};
		// In pages: 2^20 pages of 4 KiB are 4 GiB. ADRP holds a signed 21-bit page count, so the
		// range is lopsided: -2^20 still fits while +2^20 does not, and the rows stand on both
		// sides of each limit.
		const s64 kReach = s64{1} << 20;
		const Row rows[] = {
			{0, 0x123, true, 2}, {5, 0, true, 1}, // no ADD of 0
			{-3, 0xFFF, true, 2}, {kReach - 1, 0xFFF, true, 2}, {-kReach, 8, true, 2}, {kReach, 0x10, false, 0},
			{-kReach - 1, 0x10, false, 0}, {2 * kReach, 0x234, false, 0}, // 8 GiB
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(testing::Message() << "pages " << row.pages << " low 0x" << std::hex << row.low);
			armSetAsmPtr(mem.code(), 8 * kPage, nullptr);
			u8* const start = armStartBlock();
			// The shift happens before the |, so the low 12 bits are put into an otherwise empty
			// page offset. A negative page count wraps in the unsigned sum and comes out below the
			// code. The target is only computed and stored, never read from, so it need not be
			// mapped.
			const uintptr_t target = ((reinterpret_cast<uintptr_t>(start) >> 12) + row.pages) << 12 | row.low;
			armMoveAddressToReg(x2, reinterpret_cast<const void*>(target));
			// Marks the end of the address load, so that the store and the return do not count as
			// part of it.
			const u8* const moved = start + armAsm->GetCursorOffset();
			armAsm->Str(x2, MemOperand(x0));
			armAsm->Ret();
			armEndBlock();

			const std::vector<std::string> lines = Disassemble(start, moved);
			ASSERT_FALSE(lines.empty());
			if (row.page_pair)
			{
				EXPECT_EQ(Mnemonic(lines[0]), "adrp");
				EXPECT_EQ(lines.size(), row.instructions);
				if (lines.size() == 2)
				{
					EXPECT_EQ(Mnemonic(lines[1]), "add");
				}
			}
			else
			{
				// A full move may take several forms and lengths depending on the value, so only
				// the kinds of instruction are checked.
				for (const std::string& line : lines)
				{
					const std::string m = Mnemonic(line);
					EXPECT_TRUE(m == "mov" || m == "movz" || m == "movk" || m == "movn" || m == "orr") << line;
				}
			}
			// The routine stores x2 through x0, its first argument, which checks the computed
			// address itself and not just the instructions chosen.
			u64 result = 0;
			armRunRoutine(start, &result, nullptr);
			EXPECT_EQ(result, target);
		}
	}

	TEST_F(Arm64EmitTest, LoadsAndStoresAtAbsoluteAddressesNearAndFar)
	{
		u8* const near_data = mem.near_data();
		u8* const far_data = mem.far_data();
		// Distinct bytes, none of them zero, so a shifted or missing copy cannot pass for a right
		// one.
		for (int i = 0; i < 32; i++)
			near_data[i] = static_cast<u8>(0x40 + i);

		armSetAsmPtr(mem.code(), 8 * kPage, nullptr);
		u8* const start = armStartBlock();
		armLoadPtr(w2, near_data);
		armLoadPtr(x3, near_data + 4);
		armLoadPtr(q4, near_data + 16);
		// Splits the listing into loads and stores, so that page pairs can be counted for each
		// half.
		u8* const near_end = start + armAsm->GetCursorOffset();
		armStorePtr(w2, far_data);
		armStorePtr(x3, far_data + 4);
		armStorePtr(q4, far_data + 16);
		u8* const far_end = start + armAsm->GetCursorOffset();
		armAsm->Ret();
		armEndBlock();

		size_t near_pairs = 0, far_pairs = 0;
		for (const std::string& line : Disassemble(start, near_end))
			near_pairs += Mnemonic(line) == "adrp";
		for (const std::string& line : Disassemble(near_end, far_end))
			far_pairs += Mnemonic(line) == "adrp";
		// One pair for each load; the stores 8 GiB away can use none.
		EXPECT_EQ(near_pairs, 3u);
		EXPECT_EQ(far_pairs, 0u);

		armRunRoutine(start, nullptr, nullptr);
		// The 4 bytes at offset 0 and the 8 at offset 4 lie back to back, so one comparison of 12
		// covers both.
		EXPECT_EQ(std::memcmp(far_data, near_data, 12), 0) << "32 and 64 bits";
		// Fresh anonymous memory reads as zero, so a store wider than its register would show
		// here.
		EXPECT_EQ(far_data[12], 0) << "nothing between";
		EXPECT_EQ(std::memcmp(far_data + 16, near_data + 16, 16), 0) << "128 bits";
	}

	TEST_F(Arm64EmitTest, OperandArithmeticKeepsTheBaseAndMovesTheOffset)
	{
		// 8 + 4 gives offset 12, the fourth word of the output array used below.
		const MemOperand moved = armOffsetMemOperand(MemOperand(x0, 8), 4);
		EXPECT_TRUE(moved.GetBaseRegister().Is(x0));
		EXPECT_EQ(moved.GetOffset(), 12);
		EXPECT_EQ(moved.GetAddrMode(), Offset);

		armSetAsmPtr(mem.code(), 8 * kPage, nullptr);
		u8* const start = armStartBlock();
		// x1 is the routine's second argument. The operand's own 0x30 and the extra 0x5000 both
		// have to be added.
		armGetMemOperandInRegister(x2, MemOperand(x1, 0x30), 0x5000);
		armAsm->Str(x2, MemOperand(x0));
		armAsm->Mov(w3, 0xABCD);
		armAsm->Str(w3, moved);
		armAsm->Ret();
		armEndBlock();

		u32 out[4] = {};
		// Wider than 32 bits, so a sum done in a 32-bit register would lose the top part. The
		// expected result is 0x12345B7B0.
		const uintptr_t base = 0x123456780ull;
		armRunRoutine(start, out, reinterpret_cast<const void*>(base));
		u64 sum;
		std::memcpy(&sum, out, 8);
		EXPECT_EQ(sum, base + 0x5030);
		EXPECT_EQ(out[3], 0xABCDu);
	}

	TEST_F(Arm64EmitTest, TwoThreadsEmitAndRunAtOnce)
	{
		std::promise<void> opened, go;
		std::shared_future<void> go_f = go.get_future().share();
		u32 results[2] = {};
		auto emit = [&](int i, u8* area)
		{
			// Each thread has its own page of code and its own element of results, so only the
			// emission state could be shared.
			armSetAsmPtr(area, kPage, nullptr);
			u8* const start = armStartBlock();
			armAsm->Mov(w2, 0x1000 + i);
			if (i == 0)
			{
				// The first thread announces its open block and waits in the middle of it, with
				// one instruction emitted.
				opened.set_value();
				go_f.wait();
			}
			armAsm->Str(w2, MemOperand(x0));
			armAsm->Ret();
			armEndBlock();
			armRunRoutine(start, &results[i], nullptr);
		};
		std::thread first(emit, 0, mem.code(0));
		opened.get_future().wait();
		// The first thread is inside its block; this thread has no assembler until it opens its own.
		EXPECT_EQ(armAsm, nullptr);
		std::thread second(emit, 1, mem.code(kPage));
		// Joined before go is set, so the second thread emits and runs its whole routine while the
		// first block is still open. With shared state, one of the two results would come out
		// wrong.
		second.join();
		go.set_value();
		first.join();
		EXPECT_EQ(results[0], 0x1000u);
		EXPECT_EQ(results[1], 0x1001u);
	}
} // namespace
