// The EE interpreter: the fetch loop with its boot watch, the delay-slot branch with the idle-loop
// skip, the conversion of instruction costs into EE cycles, the jump and branch operations, and the
// provider record the VM manager drives.
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/R5900OpcodeImpl.h"

#include "common/Console.h"
#include "common/FastJmp.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Cache.h"
#include "wexlo/emu/EE/vtlb.h"

#include <algorithm>

namespace
{
	u32 s_pending_cycle_units = 0;
	u32 s_last_branch_target = 0;
	bool s_exit_requested = false;
	fastjmp_context s_execution_context;
	// Whether s_execution_context belongs to a frame that is still running: a jump into a returned
	// frame would resume a dead stack.
	bool s_jump_point_live = false;
	bool s_step_started = false;

	constexpr u32 kEeloadStart = 0x82000;
	constexpr u32 kEeloadMainCall = 0x8209C;
	constexpr u32 kIdleLoopTarget = 0x81FC0;
	constexpr u32 kConfigBit18 = 1u << 18;

	inline void ExecuteInstruction()
	{
		const u32 pc = cpuRegs.pc;
		cpuRegs.pc = pc + 4;
		const u32 word = vtlb_memRead<u32>(pc);
		cpuRegs.opcodeWord = word;
		const R5900::OpcodeRecord& op = R5900::GetInstruction(word);
		s_pending_cycle_units += op.cycles * ((cpuRegs.CP0[COP0Reg::Config] & kConfigBit18) ? 1u : 2u);
		op.interpret();
	}

	[[noreturn]] void LeaveExecution()
	{
		if (EmuConfig.Cpu.Recompiler.EnableEE)
			writebackCache();
		fastjmp_jmp(&s_execution_context, 1);
	}

	bool LoopBodyHasHostMemory(u32 target, u32 pc)
	{
		for (u32 a = target; a < pc; a += 4)
		{
			if (vtlb_GetPhyPtr(a & 0x1FFFFFFF))
				return true;
		}
		return false;
	}

	// A branch back to the target of the previous one, around a loop that only waits for an event:
	// time jumps to the next event instead of spinning towards it.
	void SkipIdleLoop(u32 target)
	{
		if (Cpu != &intCpu || target != s_last_branch_target || !EmuConfig.Speedhacks.WaitLoop)
			return;
		intUpdateCPUCycles();
		const u32 pc = cpuRegs.pc;
		bool skip;
		if (target == kIdleLoopTarget)
			skip = true;
		else if (pc - target > 39)
			skip = false;
		else if (pc <= target)
			skip = true;
		else
			skip = !LoopBodyHasHostMemory(target, pc);
		if (!skip)
			return;
		// Signed: an event already overdue must not send the counter backwards.
		if (static_cast<s64>(cpuRegs.nextEventAt - cpuRegs.cycleCount) >= 1)
			cpuRegs.cycleCount = cpuRegs.nextEventAt;
		else
			cpuRegs.nextEventAt = cpuRegs.cycleCount;
	}

	// Runs the delay slot and, unless it raised an exception, goes to the target.
	void RunDelaySlotAndBranch(u32 target)
	{
		cpuRegs.delaySlotActive = 1;
		ExecuteInstruction();
		if (cpuRegs.delaySlotActive)
		{
			SkipIdleLoop(target);
			s_last_branch_target = target;
			cpuRegs.pc = target;
			cpuRegs.delaySlotActive = 0;
		}
	}

	void doBranch(u32 target)
	{
		RunDelaySlotAndBranch(target);
		intUpdateCPUCycles();
		intEventTest();
	}

	bool BootedELF()
	{
		const EEBootQueries* q = GetEEBootQueries();
		return q && q->has_booted_elf();
	}

	u32 ELFEntryPoint()
	{
		const EEBootQueries* q = GetEEBootQueries();
		return q ? q->elf_entry_point() : 0;
	}

	bool FastBootInProgress()
	{
		const EEBootQueries* q = GetEEBootQueries();
		return q && q->fast_boot_in_progress();
	}

	bool IsJal(u32 word)
	{
		return (word >> 26) == 3;
	}
	u32 JalTarget(u32 word)
	{
		return (word & 0x03FFFFFF) << 2;
	}

	// Fast boot passes launch arguments at the point where this BIOS's loader starts the next
	// program; the loader's calls tell the BIOS versions apart.
	void FindLoaderExec(u32& exec)
	{
		if (!FastBootInProgress())
			return;
		const u32 w470 = vtlb_memRead<u32>(0x82470);
		const u32 w5b0 = vtlb_memRead<u32>(0x825B0);
		const u32 w618 = vtlb_memRead<u32>(0x82618);
		const u32 w600 = vtlb_memRead<u32>(0x82600);
		if (IsJal(w5b0) || IsJal(w618) || IsJal(w600))
			g_eeloadExec = exec = 0x822B8;
		else if (IsJal(w470))
			g_eeloadExec = exec = 0x82170;
		else
			Console.Error("intExecute: Could not enable launch arguments for fast boot mode; unidentified BIOS version! "
						  "Please report this to the WEXLO developers.");
	}

	// Runs instructions while watching the BIOS's loader, until the boot executable has started.
	void RunBootWatch()
	{
		for (;;)
		{
			u32 entry = ELFEntryPoint();
			u32 main = g_eeloadMain;
			u32 exec = g_eeloadExec;
			for (;;)
			{
				ExecuteInstruction();
				const u32 pc = cpuRegs.pc;
				if (pc == kEeloadStart)
				{
					const u32 call = vtlb_memRead<u32>(kEeloadMainCall);
					if (IsJal(call))
						g_eeloadMain = main = JalTarget(call);
					else
						main = g_eeloadMain;
				}
				else if (pc == main)
				{
					eeloadHook();
					FindLoaderExec(exec);
					entry = ELFEntryPoint();
				}
				else if (pc == exec)
				{
					eeloadHook2();
				}
				else if (pc == entry)
				{
					if (const EEBootQueries* q = GetEEBootQueries())
						q->entry_point_reached();
					if (BootedELF())
						return;
					break;
				}
			}
		}
	}

	void intReserve() {}
	void intShutdown() {}
	void intReset()
	{
		cpuRegs.delaySlotActive = 0;
	}

	void intStep()
	{
		// A step has a jump point of its own, so that a miss or an address error inside it abandons
		// the instruction and returns instead of resuming a loop that is not running.
		const bool outer_live = s_jump_point_live;
		fastjmp_context outer;
		if (outer_live)
			outer = s_execution_context;
		// A cancel resumes here with 0 too: the flag tells the second return from the first.
		s_step_started = false;
		fastjmp_set(&s_execution_context);
		if (!s_step_started)
		{
			s_step_started = true;
			s_jump_point_live = true;
			ExecuteInstruction();
		}
		s_jump_point_live = outer_live;
		if (outer_live)
			s_execution_context = outer;
	}

	void intExecute()
	{
		if (fastjmp_set(&s_execution_context) != 0)
		{
			s_jump_point_live = false;
			return;
		}
		s_jump_point_live = true;
		if (!BootedELF())
			RunBootWatch();
		for (;;)
			ExecuteInstruction();
	}

	void intSafeExitExecution()
	{
		if (eeEventTestIsActive)
		{
			s_exit_requested = true;
			return;
		}
		// Between runs there is nothing to leave.
		if (s_jump_point_live)
			LeaveExecution();
	}

	void intCancelInstruction()
	{
		if (s_jump_point_live)
		{
			// The branch around a cancelled delay slot is dropped with it: the instructions that
			// follow are in no delay slot, and an exception among them must not report one.
			cpuRegs.delaySlotActive = 0;
			fastjmp_jmp(&s_execution_context, 0);
		}
	}

	void intClear(u32, u32) {}
} // namespace

R5900cpu intCpu = {intReserve, intShutdown, intReset, intStep, intExecute, intSafeExitExecution, intCancelInstruction, intClear};
R5900cpu* Cpu = nullptr;

void intUpdateCPUCycles()
{
	const s32 rate = EmuConfig.Speedhacks.EECycleRate;
	const u32 units = s_pending_cycle_units;
	u32 cycles;
	u32 rest = units & 7;
	if (rate == 0 || units <= 40 || rate < -99 || rate > 3)
	{
		cycles = units >> 3;
		if (rate == 2 || rate == 3)
			rest = units & ((1u << (rate + 2)) - 1);
	}
	else if (rate >= 2)
	{
		cycles = units >> (rate + 2);
		rest = units & ((1u << (rate + 2)) - 1);
	}
	else if (rate == 1)
	{
		cycles = static_cast<u32>(static_cast<float>(units >> 3) / 1.3f);
	}
	else if (rate == -1)
	{
		const u32 factor = (units >= 81 && units <= 168) ? 7 : 5;
		cycles = (factor * units) >> 5;
	}
	else
	{
		cycles = ((3u - 2u * static_cast<u32>(rate)) * units) >> 5;
	}
	cpuRegs.cycleCount += std::max(cycles, 1u);
	s_pending_cycle_units = rest;
}

void intEventTest()
{
	_cpuEventTest_Shared();
	if (s_exit_requested)
	{
		s_exit_requested = false;
		LeaveExecution();
	}
}

void intDoBranch(u32 target)
{
	RunDelaySlotAndBranch(target);
	if (Cpu != &intCpu)
		return;
	intUpdateCPUCycles();
	intEventTest();
}

u32& R5900Internal::PendingCycleUnitsForTest()
{
	return s_pending_cycle_units;
}
u32& R5900Internal::LastBranchTargetForTest()
{
	return s_last_branch_target;
}

// ---- jumps and branches ------------------------------------------------------------------------

namespace R5900::Interpreter::OpcodeImpl
{
	namespace
	{
		inline u32 Rs()
		{
			return (cpuRegs.opcodeWord >> 21) & 0x1F;
		}
		inline u32 Rt()
		{
			return (cpuRegs.opcodeWord >> 16) & 0x1F;
		}
		inline u32 Rd()
		{
			return (cpuRegs.opcodeWord >> 11) & 0x1F;
		}
		inline s64 RsValue()
		{
			return cpuRegs.GPR[Rs()].SD[0];
		}
		inline s64 RtValue()
		{
			return cpuRegs.GPR[Rt()].SD[0];
		}
		// pc names the delay slot.
		inline u32 BranchTarget()
		{
			return cpuRegs.pc + (static_cast<u32>(static_cast<s16>(cpuRegs.opcodeWord)) << 2);
		}
		inline u32 JumpTarget()
		{
			return (cpuRegs.pc & 0xF0000000) | ((cpuRegs.opcodeWord & 0x03FFFFFF) << 2);
		}

		inline void Link(u32 reg)
		{
			cpuRegs.GPR[reg].UD[0] = cpuRegs.pc + 4;
		}

		// The plain forms: taken runs the delay slot and goes; not taken leaves the delay slot to
		// run as the next ordinary instruction.
		inline void Branch(bool taken)
		{
			if (taken)
				doBranch(BranchTarget());
		}

		// BEQ and BNE test events even when not taken, so that a polling loop on them sees time.
		inline void BranchTestingEvents(bool taken)
		{
			if (taken)
				doBranch(BranchTarget());
			else
				intEventTest();
		}

		// The likely forms annul the delay slot when not taken.
		inline void BranchLikely(bool taken)
		{
			if (taken)
			{
				doBranch(BranchTarget());
			}
			else
			{
				cpuRegs.pc += 4;
				intEventTest();
			}
		}

		constexpr u32 kGoemonUnloadAt = 0x3563B8;
		constexpr u32 kGoemonPreloadAt1 = 0x35060C;
		constexpr u32 kGoemonPreloadAt2 = 0x33AD48;
	} // namespace

	void J()
	{
		doBranch(JumpTarget());
	}

	void JAL()
	{
		const u32 target = JumpTarget();
		if (EmuConfig.Gamefixes.GoemonTlbHack && target == kGoemonUnloadAt)
			GoemonUnloadTlb(cpuRegs.GPR[4].UL[0]);
		Link(31);
		doBranch(target);
	}

	void JR()
	{
		const u32 target = cpuRegs.GPR[Rs()].UL[0];
		if (EmuConfig.Gamefixes.GoemonTlbHack && (target == kGoemonPreloadAt1 || target == kGoemonPreloadAt2))
			GoemonPreloadTlb();
		doBranch(target);
	}

	void JALR()
	{
		const u32 target = cpuRegs.GPR[Rs()].UL[0];
		if (const u32 rd = Rd())
			Link(rd);
		doBranch(target);
	}

	void BEQ()
	{
		BranchTestingEvents(RsValue() == RtValue());
	}
	void BNE()
	{
		BranchTestingEvents(RsValue() != RtValue());
	}
	void BLEZ()
	{
		Branch(RsValue() <= 0);
	}
	void BGTZ()
	{
		Branch(RsValue() > 0);
	}
	void BLTZ()
	{
		Branch(RsValue() < 0);
	}
	void BGEZ()
	{
		Branch(RsValue() >= 0);
	}

	// The link is written before the test, so rs = 31 compares the return address.
	void BLTZAL()
	{
		Link(31);
		Branch(RsValue() < 0);
	}

	void BGEZAL()
	{
		Link(31);
		Branch(RsValue() >= 0);
	}

	void BEQL()
	{
		BranchLikely(RsValue() == RtValue());
	}
	void BNEL()
	{
		BranchLikely(RsValue() != RtValue());
	}
	void BLEZL()
	{
		BranchLikely(RsValue() <= 0);
	}
	void BGTZL()
	{
		BranchLikely(RsValue() > 0);
	}
	void BLTZL()
	{
		BranchLikely(RsValue() < 0);
	}
	void BGEZL()
	{
		BranchLikely(RsValue() >= 0);
	}

	void BLTZALL()
	{
		Link(31);
		BranchLikely(RsValue() < 0);
	}

	void BGEZALL()
	{
		Link(31);
		BranchLikely(RsValue() >= 0);
	}
} // namespace R5900::Interpreter::OpcodeImpl
