// The call stack of a guest thread rebuilt from its pc, ra and sp: each function's prologue gives its
// entry, the stack it reserved and the slot where it saved ra; the symbol guardian's functions help
// where the code alone does not tell.
#pragma once

#include "common/Types.h"

#include <vector>

class DebugInterface;

namespace MipsStackWalk
{
	struct StackFrame
	{
		// The function's first instruction; 0xFFFFFFFF while unknown.
		u32 entry;
		// Where execution is in that function.
		u32 pc;
		// The stack pointer inside the function after its prologue.
		u32 sp;
		// Bytes the prologue reserved: -1 while unknown, 0 for a function without a frame.
		s32 stackSize;
	};

	// Innermost frame first; no frames when pc is the thread's entry, and never more than 1024.
	std::vector<StackFrame> Walk(DebugInterface* cpu, u32 pc, u32 ra, u32 sp, u32 threadEntry);

	// Looks down from the frame's pc for its function's prologue, no lower than `entry` when that is a
	// valid address (else 1 MiB). On success the frame has its entry and stack size, and `ra` the
	// value saved in the frame when the prologue saved it.
	bool ScanForEntry(DebugInterface* cpu, StackFrame& frame, u32 entry, u32& ra);
} // namespace MipsStackWalk
