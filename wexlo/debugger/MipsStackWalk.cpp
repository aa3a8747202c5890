#include "wexlo/debugger/MipsStackWalk.h"

#include "wexlo/debugger/DebugInterface.h"
#include "wexlo/debugger/MIPSAnalyst.h"
#include "wexlo/debugger/SymbolGuardian.h"

#include <optional>

namespace MipsStackWalk
{
	namespace
	{
		constexpr u32 INVALIDTARGET = MIPSAnalyst::INVALIDTARGET;
		constexpr u32 MAX_FUNC_SIZE = 0x100000; // how far below pc an unknown function's entry may lie
		constexpr u32 MAX_DEPTH = 1024;

		s32 Immediate(u32 word)
		{
			return static_cast<s16>(word & 0xFFFF);
		}

		// Within 0x80 bytes above a prologue, `addiu sp, zero, -N` (or its mirror) with N from 0x800 to
		// 0x1000 says the stack adjustment is the exception handler's, not a function's prologue.
		bool NearExceptionStackSetup(DebugInterface* cpu, u32 from)
		{
			for (u32 a = from; a >= from - 0x80; a -= 4)
			{
				if (!cpu->isValidAddress(a))
					return false;
				const u32 word = cpu->Read32(a);
				const u32 rs = (word >> 21) & 0x1F;
				const u32 rt = (word >> 16) & 0x1F;
				if (MIPSAnalyst::IsAddImmediate(word) && ((word >> 11) & 0x1F) == 0x1E &&
					((rs == 0 && rt == 29) || (rs == 29 && rt == 0)))
					return true;
				if (a == from - 0x80)
					break;
			}
			return false;
		}

		bool EntryStartsThread(DebugInterface* cpu, u32 entry, u32 thread_entry)
		{
			const FunctionSummary summary = cpu->GetSymbolGuardian().FunctionOverlappingAddress(entry);
			return summary.handle.valid() && summary.address.value() == thread_entry;
		}
	} // namespace

	bool ScanForEntry(DebugInterface* cpu, StackFrame& frame, u32 entry, u32& ra)
	{
		u32 a = frame.pc - 4;
		const u32 lowest = entry != INVALIDTARGET ? entry : (a >= MAX_FUNC_SIZE ? a - MAX_FUNC_SIZE : 0);
		if (!cpu->isValidAddress(a) || a < lowest)
			return false;

		std::optional<s32> ra_offset;
		for (;;)
		{
			const u32 word = cpu->Read32(a);
			if (MIPSAnalyst::IsRAStore(word))
				ra_offset = Immediate(word);

			if (MIPSAnalyst::IsReturnLike(word))
			{
				// The previous function's return: this one has no frame and starts after its delay slot.
				frame.entry = a + 8;
				frame.stackSize = 0;
				return true;
			}

			if (MIPSAnalyst::IsStackAdjust(word) && Immediate(word) <= 0 && !(a >= 0x80 && NearExceptionStackSetup(cpu, a)))
			{
				frame.entry = a;
				frame.stackSize = -Immediate(word);
				if (ra_offset)
				{
					const u32 slot = frame.sp + static_cast<u32>(*ra_offset);
					if (cpu->isValidAddress(slot))
						ra = cpu->Read32(slot);
				}
				return true;
			}

			a -= 4;
			if (!cpu->isValidAddress(a) || a < lowest)
				return false;
		}
	}

	std::vector<StackFrame> Walk(DebugInterface* cpu, u32 pc, u32 ra, u32 sp, u32 threadEntry)
	{
		std::vector<StackFrame> frames;
		if (pc == threadEntry)
			return frames;

		StackFrame current{INVALIDTARGET, pc, sp, -1};
		u32 previous_entry = INVALIDTARGET;
		for (;;)
		{
			const u32 hint = cpu->GetSymbolGuardian().FunctionOverlappingAddress(current.pc).address.value();
			if (!ScanForEntry(cpu, current, hint, ra))
			{
				if (hint != INVALIDTARGET && ra != INVALIDTARGET)
				{
					// A known function whose code shows no prologue: it has no frame.
					current.entry = hint;
					current.stackSize = 0;
				}
				else
				{
					const u32 bound = current.pc > threadEntry ? threadEntry : current.pc - 0x20000;
					if (!ScanForEntry(cpu, current, bound, ra))
					{
						current.entry = hint;
						current.stackSize = 0;
						frames.push_back(current);
						break;
					}
				}
			}

			frames.push_back(current);
			if (current.entry == threadEntry || EntryStartsThread(cpu, current.entry, threadEntry) ||
				current.entry == previous_entry || frames.size() >= MAX_DEPTH)
				break;

			previous_entry = current.entry;
			current = StackFrame{INVALIDTARGET, ra, current.sp + static_cast<u32>(current.stackSize), -1};
			ra = INVALIDTARGET;
		}
		return frames;
	}
} // namespace MipsStackWalk
