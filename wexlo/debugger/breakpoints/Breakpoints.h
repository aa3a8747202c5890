// The process-wide store of execution breakpoints of the two guest processors, the address on each
// processor whose breakpoint is to be passed over once, and the store of memory checks. Every caller
// runs on the EE/VM thread: nothing here takes a lock.
#pragma once

#include "common/Types.h"

#include <string>
#include <utility>
#include <vector>

class DebugInterface;

// A bit set of processors.
enum BreakPointCpu
{
	BREAKPOINT_EE = 1,
	BREAKPOINT_IOP = 2,
	BREAKPOINT_IOP_AND_EE = 3,
};

// An expression evaluated on a processor view: its postfix form (the PostfixList of
// wexlo/debugger/ExpressionParser.h) and its text.
struct BreakPointCond
{
	DebugInterface* debug = nullptr;
	std::vector<std::pair<u64, u64>> expression;
	std::string expressionString;
};

struct BreakPoint
{
	// As given; EE addresses are compared in their standard form.
	u32 address = 0;
	bool enabled = false;
	bool temporary = false;
	bool stepping = false;
	// Whether `cond` applies.
	bool hasCond = false;
	BreakPointCond cond;
	BreakPointCpu cpu = BREAKPOINT_EE;
	std::string description;
};

struct MemCheck
{
	BreakPointCond cond;
	std::string description;
};

class CBreakPoints
{
public:
	// What a breakpoint change needs of the machine: whether the VM is paused, pausing and resuming it,
	// and dropping each processor's translated or cached code. Without it nothing runs that could be
	// paused or reset, and a change only updates the store.
	struct RunControl
	{
		bool (*is_paused)();
		void (*set_paused)(bool paused);
		void (*reset_ee)();
		void (*reset_iop)();
	};
	static void SetRunControl(const RunControl* control);

	// A breakpoint that exists already (same processor, same temporary flag, same address) is kept: an
	// enabled one as it is, a disabled one enabled again without its condition.
	static void AddBreakPoint(BreakPointCpu cpu, u32 addr, bool temp = false, bool enabled = true, bool stepping = false);
	static void SetSkipFirst(BreakPointCpu cpu, u32 pc);
	// The EE or the IOP value only marks that processor's address for clearing; both clear the EE's.
	static void ClearSkipFirst(BreakPointCpu cpu);

	static const std::vector<BreakPoint>& GetBreakpoints() { return breakPoints_; }
	static u32 GetSkipFirst(BreakPointCpu cpu);
	static bool IsSkipFirstClearPending(BreakPointCpu cpu);
	// Set once a breakpoint change had to pause a running VM.
	static bool CorePaused() { return corePaused; }

	static void ResetForTest();

private:
	static void Update(BreakPointCpu cpu);

	static std::vector<BreakPoint> breakPoints_;
	static u32 breakSkipFirstAtEE_;
	static u32 breakSkipFirstAtIop_;
	static bool pendingClearSkipFirstAtEE_;
	static bool pendingClearSkipFirstAtIop_;
	static std::vector<MemCheck> memChecks_;
	static std::vector<MemCheck*> cleanupMemChecks_;
	static bool corePaused;
};
