// The debugger's breakpoints as the save states reach them. The breakpoints are not built yet: there
// are none, so there is no mark to clear (wexlo/emu/EE/MachineMemory.cpp).
#pragma once

#include "common/Types.h"

enum BreakPointCpu
{
	BREAKPOINT_EE = 1,
	BREAKPOINT_IOP = 2,
};

class CBreakPoints
{
public:
	// Marks the breakpoint at the address to be skipped once on that processor; 0 clears the mark.
	static void SetSkipFirst(BreakPointCpu cpu, u32 address);
};
