#include "wexlo/debugger/breakpoints/Breakpoints.h"

#include <atomic>

std::vector<BreakPoint> CBreakPoints::breakPoints_;
u32 CBreakPoints::breakSkipFirstAtEE_ = 0;
u32 CBreakPoints::breakSkipFirstAtIop_ = 0;
bool CBreakPoints::pendingClearSkipFirstAtEE_ = false;
bool CBreakPoints::pendingClearSkipFirstAtIop_ = false;
std::vector<MemCheck> CBreakPoints::memChecks_;
std::vector<MemCheck*> CBreakPoints::cleanupMemChecks_;
bool CBreakPoints::corePaused = false;

namespace
{
	// Installed by another unit's static initialiser, which may run before or after this unit's.
	constinit std::atomic<const CBreakPoints::RunControl*> s_run_control{nullptr};

	// One value for each EE address that reaches the same memory through the kernel segments: main RAM
	// in segments 0, 2 (its uncached alias), 8 and 0xA all lands on the segment-0 address, and the ROM
	// window at 0xBFC00000 on its physical address. The top 32 KiB (the kernel's own) stays as it is.
	u32 StandardizeEEAddress(u32 address)
	{
		if (address >= 0xFFFF8000u)
			return address;
		if ((address >> 22) == 0x2FF)
			address &= 0x1FFFFFFFu;
		return (address & 0x60000000u) == 0x20000000u ? (address & 0x0FFFFFFFu) : (address & 0x7FFFFFFFu);
	}

	bool SameBreakPoint(const BreakPoint& bp, BreakPointCpu cpu, u32 address, bool temp)
	{
		if (bp.cpu != cpu || bp.temporary != temp)
			return false;
		if (cpu == BREAKPOINT_EE)
			return StandardizeEEAddress(bp.address) == StandardizeEEAddress(address);
		return bp.address == address;
	}
} // namespace

void CBreakPoints::SetRunControl(const RunControl* control)
{
	s_run_control.store(control, std::memory_order_release);
}

void CBreakPoints::AddBreakPoint(BreakPointCpu cpu, u32 addr, bool temp, bool enabled, bool stepping)
{
	for (BreakPoint& bp : breakPoints_)
	{
		if (!SameBreakPoint(bp, cpu, addr, temp))
			continue;
		if (bp.enabled)
			return;
		bp.enabled = true;
		bp.hasCond = false;
		Update(cpu);
		return;
	}

	BreakPoint bp;
	bp.address = addr;
	bp.enabled = enabled;
	bp.temporary = temp;
	bp.stepping = stepping;
	bp.cpu = cpu;
	breakPoints_.push_back(std::move(bp));
	Update(cpu);
}

// The execution engines may have compiled the old code without the breakpoint's check, so they drop
// what they hold; a running VM is paused around that.
void CBreakPoints::Update(BreakPointCpu cpu)
{
	const RunControl* control = s_run_control.load(std::memory_order_acquire);
	if (!control)
		return;
	const bool resume = !control->is_paused();
	if (resume)
	{
		corePaused = true;
		control->set_paused(true);
	}
	if (cpu & BREAKPOINT_EE)
		control->reset_ee();
	if (cpu & BREAKPOINT_IOP)
		control->reset_iop();
	if (resume)
		control->set_paused(false);
}

void CBreakPoints::SetSkipFirst(BreakPointCpu cpu, u32 pc)
{
	if (cpu == BREAKPOINT_EE)
	{
		breakSkipFirstAtEE_ = StandardizeEEAddress(pc);
		pendingClearSkipFirstAtEE_ = false;
	}
	else if (cpu == BREAKPOINT_IOP)
	{
		breakSkipFirstAtIop_ = pc;
		pendingClearSkipFirstAtIop_ = false;
	}
}

void CBreakPoints::ClearSkipFirst(BreakPointCpu cpu)
{
	if (cpu == BREAKPOINT_EE)
		pendingClearSkipFirstAtEE_ = true;
	else if (cpu == BREAKPOINT_IOP)
		pendingClearSkipFirstAtIop_ = true;
	else if (cpu == BREAKPOINT_IOP_AND_EE)
	{
		breakSkipFirstAtEE_ = 0;
		pendingClearSkipFirstAtEE_ = false;
	}
}

u32 CBreakPoints::GetSkipFirst(BreakPointCpu cpu)
{
	return cpu == BREAKPOINT_EE ? breakSkipFirstAtEE_ : cpu == BREAKPOINT_IOP ? breakSkipFirstAtIop_ : 0;
}

bool CBreakPoints::IsSkipFirstClearPending(BreakPointCpu cpu)
{
	return cpu == BREAKPOINT_EE ? pendingClearSkipFirstAtEE_ : cpu == BREAKPOINT_IOP && pendingClearSkipFirstAtIop_;
}

void CBreakPoints::ResetForTest()
{
	breakPoints_.clear();
	breakSkipFirstAtEE_ = 0;
	breakSkipFirstAtIop_ = 0;
	pendingClearSkipFirstAtEE_ = false;
	pendingClearSkipFirstAtIop_ = false;
	memChecks_.clear();
	cleanupMemChecks_.clear();
	corePaused = false;
}
