// One step of a vector unit (fetch, slot bits, usage records, stalls, the two halves with their
// read-after-write rule, pipeline entry, branch and end countdowns) and both units' run loops under
// the unit's floating-point setting.
#include "wexlo/emu/EE/VUmicro.h"

#include "common/Console.h"
#include "platform/fp_control.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/EE/Memory.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace
{
	constexpr u32 kIBit = 1u << 31;
	constexpr u32 kEBit = 1u << 30;
	constexpr u32 kMBit = 1u << 29;
	constexpr u32 kDBit = 1u << 28;
	constexpr u32 kTBit = 1u << 27;

	// The running and stop bits of both units live in unit 0's VPU_STAT, so VU1's code comes
	// through here as well.
	u32& VpuStat()
	{
		return vuRegs[0].VI[VUReg::VPU_STAT].UL;
	}

	// What differs between the two units' steps.
	struct UnitTraits
	{
		int index;
		// Mask for a byte address: 0xFFF covers 512 pairs of 8 bytes, 0x3FFF covers 2048.
		u32 tpc_wrap;
		u32 running;
		u32 d_enable, t_enable, d_stat, t_stat;
		int irq;
		u32 vif_stat;
		const std::array<VUOp, 64>* upper;
		const std::array<VUOp, 128>* lower;
		const std::array<VURegsOp, 64>* upper_regs;
		const std::array<VURegsOp, 128>* lower_regs;
	};

	constexpr UnitTraits kVu0 = {0, 0xFFF, VUStat::VU0_RUNNING, VUStat::FBRST_DE0, VUStat::FBRST_TE0, VUStat::VU0_DBIT,
		VUStat::VU0_TBIT, 6, VIF0_STAT, &VU0_UPPER_OPCODE, &VU0_LOWER_OPCODE, &VU0regs_UPPER_OPCODE, &VU0regs_LOWER_OPCODE};
	constexpr UnitTraits kVu1 = {1, 0x3FFF, VUStat::VU1_RUNNING, VUStat::FBRST_DE1, VUStat::FBRST_TE1, VUStat::VU1_DBIT,
		VUStat::VU1_TBIT, INTC_VU1, VIF1_STAT, &VU1_UPPER_OPCODE, &VU1_LOWER_OPCODE, &VU1regs_UPPER_OPCODE,
		&VU1regs_LOWER_OPCODE};

	// Lowers viHoldSteps by the cycles this step has used so far: one for the step itself plus any
	// stall. The min keeps the unsigned count from wrapping, so a hold of 3 with 5 cycles passed
	// ends at 0.
	void DecayHold(VURegs* VU, u64 step_start)
	{
		const u32 passed = static_cast<u32>((VU->cycle - step_start) & 0xFF);
		VU->viHoldSteps -= static_cast<u8>(std::min<u32>(VU->viHoldSteps, passed));
	}

	// Without the matching FBRST enable the bit has no effect. With it, the countdown of 1
	// replaces the 2 an E bit may just have set, so the program ends at the close of this same
	// step.
	void StopBit(const UnitTraits& t, u32 enable, u32 stat, VURegs* VU)
	{
		if (!(vuRegs[0].VI[VUReg::FBRST].UL & enable))
			return;
		VpuStat() |= stat;
		hwIntcIrq(t.irq);
		VU->endCountdown = 1;
	}

	// Runs the lower half unless the upper half's result makes it void; a lower half that reads the
	// upper's destination sees the value from before the pair.
	void RunPair(const UnitTraits& t, VURegs* VU, const _VURegsNum& up, const _VURegsNum& low, u32 upper, u32 lower)
	{
		// Register 0 stands for "none" in the record, so it must be kept out of the comparisons
		// below; otherwise two empty fields would look like a conflict.
		const u32 U = up.VFwrite;
		bool discard = false;
		bool keep_vf = false, keep_clip = false;
		if (U != 0)
		{
			// When both halves write the same register the upper result stands, and the lower half
			// is not run at all, so its other effects are lost too.
			if (low.VFwrite == U)
				discard = true;
			else if (low.VFread0 == U || low.VFread1 == U)
				keep_vf = true;
		}
		if ((up.VIwrite | up.VIread) & VUREG_CLIP_BIT)
		{
			if (low.VIwrite & VUREG_CLIP_BIT)
				discard = true;
			else if (low.VIread & VUREG_CLIP_BIT)
				keep_clip = true;
		}
		// Both copies must be taken before the upper half runs, as it may overwrite them.
		VECTOR old_vf = VU->VF[U];
		u32 old_clip = VU->VI[VUReg::CLIP].UL;

		// The handlers and second-level dispatchers find their fields in code, which still holds
		// the lower word from the record lookup.
		VU->code = upper;
		(*t.upper)[upper & 0x3F]();
		if (discard)
			return;
		// The swap shows the lower half the old value and parks the new one. If VF05 goes from 1.0
		// to 2.0 in the upper half, the lower half reads 1.0, and the second swap puts 2.0 back.
		if (keep_vf)
			std::swap(VU->VF[U], old_vf);
		if (keep_clip)
			std::swap(VU->VI[VUReg::CLIP].UL, old_clip);
		VU->code = lower;
		(*t.lower)[lower >> 25]();
		if (keep_vf)
			std::swap(VU->VF[U], old_vf);
		if (keep_clip)
			std::swap(VU->VI[VUReg::CLIP].UL, old_clip);
	}

	void EndProgram(const UnitTraits& t, VURegs* VU)
	{
		VU->viHoldSteps = 0;
		// Pending results are flushed before the running bit drops, which is what makes the
		// Execute loops leave at their next check.
		_vuFlushAll(VU);
		VpuStat() &= ~t.running;
		HwWrite32At(t.vif_stat, HwRead32At(t.vif_stat) & ~VIF_STAT_VEW);
		if (t.index == 1)
		{
			// A GIF transfer still under way is pushed out with the flush flag, so that none
			// outlives the program.
			if (VU->kickActive)
				_vuXGKICKTransfer(0, true);
			if (EmuConfig.Speedhacks.vu1Instant)
				VU->kickLastCycle = vuEECycle();
		}
	}

	void Exec(const UnitTraits& t, VURegs* VU)
	{
		u32& tpc = VU->VI[VUReg::TPC].UL;
		if (t.index == 0)
			tpc &= t.tpc_wrap;
		VU->cycle++;
		// The count from before the increment, so DecayHold sees at least one cycle per step.
		const u64 step_start = VU->cycle - 1;
		u32 pair[2];
		std::memcpy(pair, VU->microMem + tpc, sizeof(pair));
		// Moves on before either half executes, so the handlers see the address of the next pair,
		// and a branch due below simply overwrites it.
		tpc += 8;
		const u32 lower = pair[0];
		const u32 upper = pair[1];

		// The count drops at the end of this step and of the next, so the pair after the E bit
		// still runs.
		if (upper & kEBit)
			VU->endCountdown = 2;
		// Only raises a flag: this pair completes, and VU0's Execute loop stops before the next
		// one.
		if ((upper & kMBit) && t.index == 0)
			VU->flags |= 2;
		if (upper & kDBit)
			StopBit(t, t.d_enable, t.d_stat, VU);
		if (upper & kTBit)
			StopBit(t, t.t_enable, t.t_stat, VU);

		_VURegsNum up = {};
		_VURegsNum low = {};
		VU->code = upper;
		(*t.upper_regs)[upper & 0x3F](&up);
		_vuTestUpperStalls(VU, &up);

		if (upper & kIBit)
		{
			_vuTestPipes(VU);
			DecayHold(VU, step_start);
			(*t.upper)[upper & 0x3F]();
			VU->VI[VUReg::I].UL = lower;
		}
		else
		{
			VU->code = lower;
			low.cycles = 0;
			(*t.lower_regs)[lower >> 25](&low);
			// Stalls are settled first, so that the pipe test and the hold count work with the
			// cycle at which the pair really starts.
			_vuTestLowerStalls(VU, &low);
			_vuTestPipes(VU);
			DecayHold(VU, step_start);
			RunPair(t, VU, up, low, upper, lower);
		}

		// A pair takes a single FMAC slot even if both halves use that pipe: one clear here and
		// one tail advance at the end.
		const bool fmac = up.pipe == VUPIPE_FMAC || low.pipe == VUPIPE_FMAC;
		if (fmac)
			_vuClearFMAC(VU);
		_vuAddUpperStalls(VU, &up);
		_vuAddLowerStalls(VU, &low);

		if (VU->branchCountdown != 0 && --VU->branchCountdown == 0)
		{
			tpc = VU->branchTarget;
			if (VU->delaySlotBranch == 1)
			{
				if (t.index == 0)
					Console.Warning("VU0 - Branch/Jump in Delay Slot");
				// The first target has just gone into TPC. A count of 1 lets exactly one pair run
				// there before the jump to the second target.
				VU->branchCountdown = 1;
				VU->branchTarget = VU->delaySlotTarget;
				VU->delaySlotBranch = 0;
			}
		}

		// Comes after the branch handling, so a branch due in the last pair has already set TPC.
		if (VU->endCountdown != 0 && --VU->endCountdown == 0)
			EndProgram(t, VU);

		if (fmac)
			VU->fmacPipe.tail = (VU->fmacPipe.tail + 1) & 3;
	}

	// Negative rates lengthen the elapsed time and positive ones shorten it: 100 cycles at -3
	// become 200, 300 at 3 become 100. VUSyncHack turns off only the positive rates.
	u64 ScaleElapsed(u64 elapsed)
	{
		const s32 rate = EmuConfig.Speedhacks.EECycleRate;
		if (rate == 0 || (rate > 0 && EmuConfig.Gamefixes.VUSyncHack))
			return elapsed;
		// A short run takes a milder divisor: 2 cycles at rate 3 use the case for 2 and give 1.
		// Zero elapsed cycles at a positive rate reach the default.
		const s32 k = std::min(rate, static_cast<s32>(elapsed));
		const float e = static_cast<float>(elapsed);
		float scaled;
		switch (k)
		{
			case -3: scaled = e * 2.0f; break;
			case -2: scaled = e * 1.6666667f; break;
			case -1: scaled = e * 1.3333333f; break;
			case 1: scaled = e / 1.3f; break;
			case 2: scaled = e / 1.8f; break;
			case 3: scaled = e / 3.0f; break;
			default: return elapsed;
		}
		return static_cast<u64>(scaled);
	}
} // namespace

void vu0Exec(VURegs* VU)
{
	Exec(kVu0, VU);
}
void vu1Exec(VURegs* VU)
{
	Exec(kVu1, VU);
}

void InterpVU0::Execute(u32 cycles)
{
	const jxo::platform::FpControlScope fp(VUFpControlWord(EmuConfig.Cpu.VU0));
	VURegs& vu = vuRegs[0];
	u32& tpc = vu.VI[VUReg::TPC].UL;
	// TPC counts pairs outside the run and bytes inside it: 0x10 becomes 0x80, one pair later
	// 0x88, and the closing shift gives 0x11.
	tpc <<= 3;
	// A stop request left from the last run would otherwise end this one before its first step.
	vu.flags &= ~2u;
	const u64 start = vu.cycle;
	if (cycles != 0)
	{
		for (;;)
		{
			if (!(VpuStat() & VUStat::VU0_RUNNING))
			{
				// The program ended with a branch still pending; its target is taken now so that
				// TPC is right for a later start.
				if (vu.branchCountdown != 0)
				{
					tpc = vu.branchTarget;
					vu.branchCountdown = 0;
				}
				break;
			}
			if (vu.flags & 2)
				break;
			vu0Exec(&vu);
			// Checked after the step, so a running unit executes at least one pair and may
			// overshoot the budget.
			if (vu.cycle - start >= cycles)
				break;
		}
	}
	tpc >>= 3;
	vu.cycle = start + ScaleElapsed(vu.cycle - start);
	// Signed lead over the EE plus one: cycle 1010 against 1000 gives 11, and 990 against 1000
	// wraps to -9.
	vu.aheadCycles = static_cast<s64>(vu.cycle - vuEECycle() + 1);
}

void InterpVU1::Execute(u32 cycles)
{
	const jxo::platform::FpControlScope fp(VUFpControlWord(EmuConfig.Cpu.VU1));
	VURegs& vu = vuRegs[1];
	u32& tpc = vu.VI[VUReg::TPC].UL;
	tpc <<= 3;
	const u64 start = vu.cycle;
	if (cycles != 0)
	{
		for (;;)
		{
			if (!(VpuStat() & VUStat::VU1_RUNNING))
			{
				// Unlike VU0, only a branch that was one step from being taken is applied.
				if (vu.branchCountdown == 1)
				{
					tpc = vu.branchTarget;
					vu.branchCountdown = 0;
				}
				break;
			}
			// Needed on every pass, since Exec leaves VU1's address unmasked.
			tpc &= 0x3FFF;
			vu1Exec(&vu);
			if (vu.cycle - start >= cycles)
				break;
		}
	}
	tpc >>= 3;
	vu.aheadCycles = static_cast<s64>(vu.cycle - vuEECycle() + 1);
}
