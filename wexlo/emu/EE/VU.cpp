// Starting the units' programs and running them to their end.
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/VUmicro.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/R5900.h"

namespace
{
	u32& VpuStat() { return vuRegs[0].VI[VUReg::VPU_STAT].UL; }

	// VU1 may run at most this long when a new program or a finish waits for it.
	constexpr u32 kVu1RunBound = 3000000;

	void ForceStopVu1IfRunning()
	{
		if (!(VpuStat() & VUStat::VU1_RUNNING))
			return;
		CpuVU1->Execute(kVu1RunBound);
		if (VpuStat() & VUStat::VU1_RUNNING) {
			Console.Warning("Force Stopping VU1, ran for too long");
			VpuStat() &= ~VUStat::VU1_RUNNING;
		}
	}

	void UpdateEECycleForVu0()
	{
		if (!EmuConfig.Cpu.Recompiler.EnableEE)
			intUpdateCPUCycles();
	}
} // namespace

// ---- starting and finishing programs ----------------------------------------------------------------

void vu0Finish()
{
	if (!(VpuStat() & VUStat::VU0_RUNNING))
		return;
	UpdateEECycleForVu0();
	while (VpuStat() & VUStat::VU0_RUNNING)
		CpuVU0->Execute(0x7FFFFFFF);
}

void _vu0FinishMicro()
{
	if (!(VpuStat() & VUStat::VU0_RUNNING))
		return;
	UpdateEECycleForVu0();
	const u64 start = cpuRegs.cycleCount;
	while (VpuStat() & VUStat::VU0_RUNNING)
		CpuVU0->Execute(0x7FFFFFFF);
	cpuRegs.cycleCount += vuRegs[0].cycle - start;
	CpuVU1->ExecuteBlock(false);
	if (VpuStat() & VUStat::VU0_RUNNING)
		cpuSetNextEventDelta(4);
}

void vu0ExecMicro(u32 address)
{
	VURegs& vu = vuRegs[0];
	if (VpuStat() & VUStat::VU0_RUNNING) {
		Console.Warning("vu0ExecMicro > Stalling for previous microprogram to finish");
		vu0Finish();
	}
	vu.clip = vu.VI[VUReg::CLIP].UL;
	vu.mac = vu.VI[VUReg::MAC].UL;
	vu.status = vu.VI[VUReg::STATUS].UL;
	const u32 s = vu.VI[VUReg::STATUS].UL;
	const u32 micro_status = ((s >> 3) & 0x18) | ((s >> 11) & 0x1800) | ((s >> 14) & 0x30000);
	for (int i = 0; i < 4; i++) {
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

