// What the rest of the machine calls of the units without running them: the catch-up with the EE,
// the status resets, the register reset of a machine reset, and the "vuMicroRegs" save-state
// section.
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/VUmicro.h"

#include "common/Console.h"
#include "wexlo/SaveState.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/MTVU/MTVU.h"

#include <cstring>

namespace
{
	constexpr u32 kOne = 0x3F800000; // 1.0f

	u32& VpuStat()
	{
		return vuRegs[0].VI[VUReg::VPU_STAT].UL;
	}

	void ClearVifVew(u32 stat_addr)
	{
		HwWrite32At(stat_addr, HwRead32At(stat_addr) & ~VIF_STAT_VEW);
	}
} // namespace

u64 vuEECycle()
{
	return cpuRegs.cycleCount;
}

// ---- catching up ----------------------------------------------------------------------------------------

void BaseVUmicroCPU::ExecuteBlock(bool startUp)
{
	const u32 running = unitIndex == 0 ? VUStat::VU0_RUNNING : VUStat::VU1_RUNNING;
	if (!(VpuStat() & running))
		return;
	if (startUp)
	{
		Execute(16);
		return;
	}
	const s32 delta = static_cast<s32>(static_cast<u32>(vuEECycle()) - static_cast<u32>(vuRegs[unitIndex].cycle));
	if (delta >= 1)
		Execute(static_cast<u32>(delta < 16 ? 16 : delta));
}

// ---- resets -----------------------------------------------------------------------------------------

void vu0ResetRegs()
{
	VpuStat() &= ~0xFFu;
	vuRegs[0].VI[VUReg::FBRST].UL &= ~0xFFu;
	ClearVifVew(VIF0_STAT);
}

void vu1ResetRegs()
{
	VpuStat() &= ~0xFF00u;
	vuRegs[0].VI[VUReg::FBRST].UL &= ~0xFF00u;
	ClearVifVew(VIF1_STAT);
}

void MTVUInterrupt()
{
	VpuStat() &= ~0xFF00u;
}

void vuMemReset()
{
	for (VURegs& vu : vuRegs)
	{
		std::memset(vu.VF, 0, sizeof(vu.VF));
		std::memset(vu.VI, 0, sizeof(vu.VI));
		std::memset(&vu.ACC, 0, sizeof(vu.ACC));
		vu.VF[0].UL[3] = kOne;
	}
}

// ---- save state -------------------------------------------------------------------------------------

namespace
{
	template <typename Ring>
	bool RingInRange(const Ring& r)
	{
		return r.head <= 3 && r.tail <= 3 && r.count <= 4;
	}

	// A kick in flight reads VU1's 16 KiB data memory from its address up to the end it was told:
	// an address outside the memory, off a quadword, or an end past the memory would copy host
	// memory beyond it into path 1. What is left of its packet is whole quadwords of a packet size
	// (16 bits): a part quadword is never sent, so the transfer would wait on it for ever.
	bool KickInRange(const VURegs& vu)
	{
		return vu.kickAddr < 0x4000 && (vu.kickAddr & 15) == 0 && vu.kickBytesToEnd <= 0x4000 - vu.kickAddr &&
			(vu.kickRemaining & ~0xFFF0u) == 0;
	}

	void FreezeUnit(SaveStateBase& state, VURegs& vu, bool vu1)
	{
		state.Freeze(vu.ACC);
		state.Freeze(vu.VF);
		state.Freeze(vu.VI);
		state.Freeze(vu.qResult);
		if (vu1)
			state.Freeze(vu.pResult);
		state.Freeze(vu.cycle);
		state.Freeze(vu.flags);
		state.Freeze(vu.code);
		state.Freeze(vu.startPc);
		state.Freeze(vu.branchCountdown);
		state.Freeze(vu.branchTarget);
		state.Freeze(vu.delaySlotTarget);
		state.Freeze(vu.delaySlotBranch);
		state.Freeze(vu.endCountdown);
		state.Freeze(vu.spare[0]);
		state.Freeze(vu.spare[1]);
		state.Freeze(vu.microMac);
		state.Freeze(vu.microClip);
		state.Freeze(vu.microStatus);
		state.Freeze(vu.mac);
		state.Freeze(vu.status);
		state.Freeze(vu.clip);
		state.Freeze(vu.aheadCycles);
		if (vu1)
		{
			state.Freeze(vu.kickAddr);
			state.Freeze(vu.kickBytesToEnd);
			state.Freeze(vu.kickRemaining);
			state.Freeze(vu.kickLastCycle);
			state.Freeze(vu.kickCycles);
			state.Freeze(vu.kickActive);
			state.Freeze(vu.kickLastPacket);
		}
		state.Freeze(vu.viHoldSteps);
		state.Freeze(vu.viHeldValue);
		state.Freeze(vu.viHeldReg);
		state.Freeze(vu.fmacPipe.entries);
		state.Freeze(vu.fmacPipe.head);
		state.Freeze(vu.fmacPipe.tail);
		state.Freeze(vu.fmacPipe.count);
		state.Freeze(vu.divPipe);
		state.Freeze(vu.efuPipe);
		state.Freeze(vu.ialuPipe.entries);
		state.Freeze(vu.ialuPipe.head);
		state.Freeze(vu.ialuPipe.tail);
		state.Freeze(vu.ialuPipe.count);
	}
} // namespace

bool SaveStateBase::vuMicroFreeze()
{
	if (IsSaving())
		vu1Thread.WaitVU();
	if (!FreezeTag("vuMicroRegs"))
		return false;
	// A load goes through copies: the rings' indexes come from the file, and a section that would
	// index past them changes nothing.
	VURegs copy[2];
	std::memcpy(static_cast<void*>(copy), static_cast<const void*>(vuRegs), sizeof(copy));
	FreezeUnit(*this, copy[0], false);
	FreezeUnit(*this, copy[1], true);
	if (IsSaving() || !IsOkay())
		return IsOkay();
	for (int i = 0; i < 2; i++)
	{
		if (!RingInRange(copy[i].fmacPipe) || !RingInRange(copy[i].ialuPipe))
		{
			Console.Error("Savestate data corruption detected in VU%d's pipeline rings", i);
			m_error = true;
			return false;
		}
	}
	if (!KickInRange(copy[1]))
	{
		Console.Error("Savestate data corruption detected in VU1's GIF kick (address 0x%x, %u bytes to the end, %u left)",
			copy[1].kickAddr, copy[1].kickBytesToEnd, copy[1].kickRemaining);
		m_error = true;
		return false;
	}
	std::memcpy(static_cast<void*>(vuRegs), static_cast<const void*>(copy), sizeof(copy));
	return true;
}
