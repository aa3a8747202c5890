// The stack walk over a processor view of flat memory: the assembled three-frame program, a chain of
// generated functions deeper than the walk goes, and frames only the symbol guardian knows.
#include "wexlo/debugger/MipsStackWalk.h"

#include "DebuggerPrograms.h"
#include "DebuggerTestMemory.h"
#include "wexlo/debugger/SymbolGuardian.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace MipsStackWalk
{
	bool operator==(const StackFrame& a, const StackFrame& b)
	{
		return a.entry == b.entry && a.pc == b.pc && a.sp == b.sp && a.stackSize == b.stackSize;
	}
	std::ostream& operator<<(std::ostream& out, const StackFrame& f)
	{
		return out << std::hex << "{entry " << f.entry << " pc " << f.pc << " sp " << f.sp << std::dec << " size " << f.stackSize
				   << "}";
	}
} // namespace MipsStackWalk

namespace
{
	using DebuggerTest::FlatDebugInterface;
	using MipsStackWalk::StackFrame;
	namespace W = EEPrograms::walk;

	constexpr u32 kBase = 0x00100000;
	constexpr u32 kMemorySize = 0x00100000;
	constexpr u32 kInvalid = 0xFFFFFFFF;

	void Load(FlatDebugInterface& cpu, std::span<const u8> code)
	{
		ASSERT_TRUE(cpu.WriteBytes(kBase, code.data(), static_cast<u32>(code.size())));
	}

	// The thread's entry (sp 0x001F0000 before it) calls the middle function, which calls the leaf.
	struct ThreeFrames
	{
		static constexpr u32 kEntrySp = 0x001F0000 - 32;
		static constexpr u32 kMiddleSp = kEntrySp - 0x20;
		static constexpr u32 kEntryCaller = 0x00180000;

		FlatDebugInterface cpu{kBase, kMemorySize};

		ThreeFrames()
		{
			Load(cpu, W::kCode);
			cpu.Write32(kEntrySp + 28, kEntryCaller);
			cpu.Write32(kMiddleSp + 0x1C, W::walk_entry_return);
		}
	};

	TEST(StackWalk, WalksThreeFramesToTheThreadEntry)
	{
		ThreeFrames stack;
		const std::vector<StackFrame> expected = {
			{W::walk_leaf, W::walk_leaf_pc, ThreeFrames::kMiddleSp, 0},
			{W::walk_middle, W::walk_middle_return, ThreeFrames::kMiddleSp, 0x20},
			{W::walk_entry, W::walk_entry_return, ThreeFrames::kEntrySp, 32},
		};
		EXPECT_EQ(MipsStackWalk::Walk(&stack.cpu, W::walk_leaf_pc, W::walk_middle_return, ThreeFrames::kMiddleSp, W::walk_entry),
			expected);
	}

	TEST(StackWalk, ReturnsNoFramesAtTheThreadEntry)
	{
		ThreeFrames stack;
		EXPECT_TRUE(MipsStackWalk::Walk(&stack.cpu, W::walk_entry, kInvalid, ThreeFrames::kEntrySp, W::walk_entry).empty());
	}

	TEST(StackWalk, ScanForEntryReadsRaFromTheSavedSlot)
	{
		ThreeFrames stack;
		StackFrame frame{kInvalid, W::walk_middle_return, ThreeFrames::kMiddleSp, -1};
		u32 ra = 0;
		ASSERT_TRUE(MipsStackWalk::ScanForEntry(&stack.cpu, frame, kInvalid, ra));
		EXPECT_EQ(frame.entry, W::walk_middle);
		EXPECT_EQ(frame.stackSize, 0x20);
		EXPECT_EQ(ra, W::walk_entry_return);

		// Bounded above the prologue, the search fails and leaves ra alone.
		StackFrame bounded{kInvalid, W::walk_middle_return, ThreeFrames::kMiddleSp, -1};
		ra = 0;
		EXPECT_FALSE(MipsStackWalk::ScanForEntry(&stack.cpu, bounded, W::walk_middle + 4, ra));
		EXPECT_EQ(ra, 0u);
	}

	// 2000 functions, each calling the next with a 16-byte frame that saves ra at sp + 12.
	TEST(StackWalk, KeepsAtMost1024Frames)
	{
		constexpr u32 kFunctions = 2000;
		constexpr u32 kFunctionSize = 0x20;
		constexpr u32 kStackTop = 0x001F0000;
		FlatDebugInterface cpu(kBase, kMemorySize);
		auto function = [](u32 k) { return kBase + k * kFunctionSize; };
		auto sp_of = [](u32 k) { return kStackTop - 16 * (k + 1); };
		for (u32 k = 0; k < kFunctions; k++)
		{
			const u32 f = function(k);
			const u32 next = function(k + 1 < kFunctions ? k + 1 : k);
			const u32 words[] = {
				0x27BDFFF0,                              // addiu sp, sp, -16
				0xAFBF000C,                              // sw ra, 12(sp)
				(3u << 26) | ((next >> 2) & 0x03FFFFFF), // jal next
				0x00000000,
				0x8FBF000C, // lw ra, 12(sp)
				0x03E00008, // jr ra
				0x27BD0010, // addiu sp, sp, 16
				0x00000000,
			};
			for (u32 i = 0; i < 8; i++)
				cpu.Write32(f + 4 * i, words[i]);
			if (k > 0)
				cpu.Write32(sp_of(k) + 12, function(k - 1) + 16);
		}

		const u32 innermost = kFunctions - 1;
		const std::vector<StackFrame> frames =
			MipsStackWalk::Walk(&cpu, function(innermost) + 8, kInvalid, sp_of(innermost), function(0));
		ASSERT_EQ(frames.size(), 1024u);
		for (u32 i = 0; i < frames.size(); i++)
		{
			const u32 k = innermost - i;
			SCOPED_TRACE(i);
			EXPECT_EQ(frames[i], (StackFrame{function(k), i == 0 ? function(k) + 8 : function(k) + 16, sp_of(k), 16}));
		}
	}

	struct SymbolFrameCase
	{
		const char* what;
		bool with_symbol;
		u32 ra;
		std::vector<StackFrame> expected;
	};

	// Code without any prologue (nops from 0x00100000): only the guardian's function gives the frame an
	// entry, and only with a valid ra does the walk go on.
	TEST(StackWalk, TakesTheEntryOfAKnownFunctionWithoutAPrologue)
	{
		constexpr u32 kFunction = 0x00100100;
		constexpr u32 kPc = kFunction + 0x10;
		constexpr u32 kRa = 0x00100400;
		constexpr u32 kSp = 0x001F0000;
		const std::vector<SymbolFrameCase> cases = {
			{"known, with ra", true, kRa, {{kFunction, kPc, kSp, 0}, {kInvalid, kRa, kSp, 0}}},
			{"known, without ra", true, kInvalid, {{kFunction, kPc, kSp, 0}}},
			{"unknown", false, kRa, {{kInvalid, kPc, kSp, 0}}},
		};
		for (const SymbolFrameCase& c : cases)
		{
			SCOPED_TRACE(c.what);
			FlatDebugInterface cpu(kBase, kMemorySize);
			if (c.with_symbol)
			{
				cpu.guardian.ReadWrite(
					[](ccc::SymbolDatabase& database)
					{
						ccc::SymbolSourceHandle source = *database.get_symbol_source("Test");
						(*database.functions.create_symbol("frameless", kFunction, source, nullptr))->set_size(0x20);
					});
			}
			EXPECT_EQ(MipsStackWalk::Walk(&cpu, kPc, c.ra, kSp, kBase), c.expected);
		}
	}
} // namespace
