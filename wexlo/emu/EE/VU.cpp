// Starting the units' programs and running them to their end.
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/VUmicro.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/R5900.h"

#include <algorithm>

namespace
{
	u32& VpuStat()
	{
		return vuRegs[0].VI[VUReg::VPU_STAT].UL;
	}

	// VU1 may run at most this long when a new program or a finish waits for it.
	constexpr u32 kVu1RunBound = 3000000;

	void ForceStopVu1IfRunning()
	{
		if (!(VpuStat() & VUStat::VU1_RUNNING))
			return;
		CpuVU1->Execute(kVu1RunBound);
		if (VpuStat() & VUStat::VU1_RUNNING)
		{
			Console.Warning("Force Stopping VU1, ran for too long");
			VpuStat() &= ~VUStat::VU1_RUNNING;
		}
	}

	void UpdateEECycleForVu0()
	{
		if (!EmuConfig.Cpu.Recompiler.EnableEE)
			intUpdateCPUCycles();
	}

	bool Vu0Running()
	{
		return VpuStat() & VUStat::VU0_RUNNING;
	}

	// The longest the EE waits for a VU0 program. A program that never ends (a loop, or micro memory
	// without an E bit) would hold the EE thread for good; past the bound the EE goes on and the
	// program keeps running in the slices the EE gives it.
	constexpr u64 kVu0WaitBound = 3000000;

	// Runs VU0 while it runs and `more()` holds. Every Execute counts for at least a cycle, so a run
	// of M-bit pauses that the cycle-rate scaling rounds to nothing still reaches the bound.
	template <typename More>
	void RunVu0While(More more)
	{
		u64 spent = 0;
		while (Vu0Running() && more())
		{
			if (spent >= kVu0WaitBound)
			{
				Console.Warning("VU0 program still running after %u cycles, the EE stops waiting for it",
					static_cast<unsigned>(kVu0WaitBound));
				return;
			}
			const u64 before = vuRegs[0].cycle;
			CpuVU0->Execute(static_cast<u32>(kVu0WaitBound - spent));
			spent += std::max<u64>(vuRegs[0].cycle - before, 1);
		}
	}

	// The EE waited until VU0's time. A VU0 that ended behind the EE's time leaves the EE where it
	// is: the EE's clock never runs backwards.
	void ChargeEE(u64 start)
	{
		const u64 end = vuRegs[0].cycle;
		if (static_cast<s64>(end - start) > 0)
			cpuRegs.cycleCount += end - start;
	}

	void AfterVu0Wait(u64 start)
	{
		ChargeEE(start);
		CpuVU1->ExecuteBlock(false);
		if (Vu0Running())
			cpuSetNextEventDelta(4);
	}
} // namespace

// ---- starting and finishing programs ----------------------------------------------------------------

void vu0Finish()
{
	if (!Vu0Running())
		return;
	UpdateEECycleForVu0();
	RunVu0While([] { return true; });
}

void _vu0FinishMicro()
{
	if (!Vu0Running())
		return;
	UpdateEECycleForVu0();
	const u64 start = cpuRegs.cycleCount;
	RunVu0While([] { return true; });
	AfterVu0Wait(start);
}

void _vu0WaitMicro()
{
	if (!Vu0Running())
		return;
	VURegs& vu = vuRegs[0];
	if ((vu.flags & 2) && static_cast<s64>(cpuRegs.cycleCount - vu.cycle) <= 0)
	{
		cpuRegs.cycleCount = vu.cycle;
		return;
	}
	UpdateEECycleForVu0();
	const u64 start = cpuRegs.cycleCount;
	RunVu0While([&vu]
		{ return !(vu.flags & 2) && static_cast<s32>(static_cast<u32>(cpuRegs.cycleCount) - static_cast<u32>(vu.cycle)) > 0; });
	AfterVu0Wait(start);
}

void vu0ExecMicro(u32 address)
{
	VURegs& vu = vuRegs[0];
	if (VpuStat() & VUStat::VU0_RUNNING)
	{
		Console.Warning("vu0ExecMicro > Stalling for previous microprogram to finish");
		vu0Finish();
	}
	vu.clip = vu.VI[VUReg::CLIP].UL;
	vu.mac = vu.VI[VUReg::MAC].UL;
	vu.status = vu.VI[VUReg::STATUS].UL;
	const u32 s = vu.VI[VUReg::STATUS].UL;
	const u32 micro_status = ((s >> 3) & 0x18) | ((s >> 11) & 0x1800) | ((s >> 14) & 0x30000);
	for (int i = 0; i < 4; i++)
	{
		vu.microClip[i] = vu.VI[VUReg::CLIP].UL;
		vu.microMac[i] = vu.VI[VUReg::MAC].UL;
		vu.microStatus[i] = micro_status;
	}
	VpuStat() = (VpuStat() & ~0xFFu) | VUStat::VU0_RUNNING;
	vu.cycle = vuEECycle();
	if (address != 0xFFFFFFFF)
		vu.VI[VUReg::TPC].UL = address & 0x1FF;
	CpuVU0->SetStartPC(vu.VI[VUReg::TPC].UL * 8);
	CpuVU0->ExecuteBlock(true);
}

void vu1ExecMicro(u32 address)
{
	VURegs& vu = vuRegs[1];
	ForceStopVu1IfRunning();
	vu.cycle = vuEECycle();
	VpuStat() = (VpuStat() & ~0xFF00u) | VUStat::VU1_RUNNING;
	if (address != 0xFFFFFFFF)
		vu.VI[VUReg::TPC].UL = address & 0x7FF;
	CpuVU1->SetStartPC(vu.VI[VUReg::TPC].UL * 8);
	if (EmuConfig.Speedhacks.vu1Instant)
		CpuVU1->Execute(kVu1RunBound);
	else
		CpuVU1->ExecuteBlock(true);
}

void vu1Finish(bool chargeEE)
{
	const u64 before = vuRegs[1].cycle;
	ForceStopVu1IfRunning();
	if (chargeEE)
		cpuRegs.cycleCount += vuRegs[1].cycle - before;
}
