// The debugger's breakpoints as the save states and the EE's system-call hooks reach them. The
// breakpoints are not built yet: they are only kept in a list, and the skip mark has nothing to act
// on (wexlo/emu/EE/MachineMemory.cpp, wexlo/emu/EE/EventServices.cpp).
#pragma once

#include "common/Types.h"

#include <vector>

enum BreakPointCpu
{
	BREAKPOINT_EE = 1,
	BREAKPOINT_IOP = 2,
	BREAKPOINT_IOP_AND_EE = 3,
};

class CBreakPoints
{
public:
	// Marks the breakpoint at the address to be skipped once on that processor; 0 clears the mark.
	static void SetSkipFirst(BreakPointCpu cpu, u32 address);
	// Forgets the skip mark of each processor the selector names.
	static void ClearSkipFirst(BreakPointCpu cpu);

	struct BreakPoint
	{
		BreakPointCpu cpu;
		u32 address;
		bool temporary;
		bool enabled;
		bool stepping;
	};
	static void AddBreakPoint(BreakPointCpu cpu, u32 address, bool temporary, bool enabled, bool stepping);
	static std::vector<BreakPoint> GetBreakpoints();
	static void ClearBreakpointsForTest();
};
