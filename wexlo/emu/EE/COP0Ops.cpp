// The EE's COP0 instructions: the moves with Count, Status, Config and the performance counters,
// the condition branches on the DMA controller, ERET, EI and DI; and the COP2 branches and
// micro-program calls that reach VU0.
#include "wexlo/emu/EE/COP0.h"

#include "common/Console.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/R5900OpcodeImpl.h"
#include "wexlo/emu/EE/VU.h"

#include <cstring>

using namespace COP0Bits;

namespace
{
	u32& Cop0(int reg)
	{
		return cpuRegs.CP0[reg];
	}
	u32& Perf(int reg)
	{
		return cpuRegs.perfCounters[reg];
	}

	inline u32 Rt()
	{
		return (cpuRegs.opcodeWord >> 16) & 0x1F;
	}
	inline u32 Rd()
	{
		return (cpuRegs.opcodeWord >> 11) & 0x1F;
	}
	// Expects pc to be at the delay slot already. The offset is signed and counts instructions:
	// with pc 0x1004 and 0xFFFE in the low half, -2 becomes -8 bytes and the target is 0xFFC.
	inline u32 BranchTarget()
	{
		return cpuRegs.pc + (static_cast<u32>(static_cast<s16>(cpuRegs.opcodeWord)) << 2);
	}

	// Only reports the event; MTC0 has stored the control word by then, and COP0_UpdatePCCR does
	// not count events 7 to 10.
	void WarnUnsupportedEvents(u32 pccr)
	{
		const u32 event0 = (pccr >> 5) & 0x1F;
		const u32 event1 = (pccr >> 15) & 0x1F;
		const auto unsupported = [](u32 event) { return event >= 7 && event <= 10; };
		if (unsupported(event0))
			Console.Warning("PERF/PCR0 Unsupported Update Event Mode = 0x%x", event0);
		if (unsupported(event1))
			Console.Warning("PERF/PCR1 Unsupported Update Event Mode = 0x%x", event1);
	}

	void AdvanceCount()
	{
		const u64 now = cpuRegs.cycleCount;
		const u32 d = static_cast<u32>(now - cpuRegs.lastCop0CountAt);
		// A second read in the same cycle still adds 1, so successive reads never return the same
		// Count. With the stamp at 100, a read at cycle 150 adds 50, and another at 150 adds 1.
		Cop0(COP0Reg::Count) += d ? d : 1;
		cpuRegs.lastCop0CountAt = now;
	}

	// Every channel that DMAC_PCR watches (bits 0-9) has its status bit set.
	bool Cop0Condition()
	{
		// Unwatched channels count as done through the inverted mask. With 0x003 in DMAC_PCR, a
		// status of 0x001 gives 0x3FD and fails, while 0x003 gives 0x3FF and passes. With no
		// channel watched the condition is true.
		return ((HwRead32At(DMAC_STAT) | ~HwRead32At(DMAC_PCR)) & 0x3FF) == 0x3FF;
	}

	void Branch(bool taken)
	{
		if (taken)
			intDoBranch(BranchTarget());
	}

	// The likely forms skip the delay slot when not taken.
	void BranchLikely(bool taken)
	{
		if (taken)
			intDoBranch(BranchTarget());
		else
			cpuRegs.pc += 4;
	}

	// True in kernel mode, at exception or error level, or with EDI set; otherwise EI and DI do
	// nothing.
	bool MayChangeInterruptEnable()
	{
		const u32 status = Cop0(COP0Reg::Status);
		return (status & (StatusEDI | StatusEXL | StatusERL)) || !(status & StatusKSU);
	}

	bool Vu1Running()
	{
		return vuRegs[0].VI[VUReg::VPU_STAT].UL & 0x100;
	}

	void Cop2Branch(bool taken, bool likely)
	{
		if (taken)
		{
			Console.WriteLn("VU0 Macro Branch");
			intDoBranch(BranchTarget());
		}
		else if (likely)
		{
			cpuRegs.pc += 4;
		}
	}
} // namespace

namespace R5900::Interpreter::OpcodeImpl::COP0
{
	void MFC0()
	{
		const u32 rt = Rt();
		const u32 rd = Rd();
		// Register 0 discards the result, but a read of Count must still go on, as it moves Count
		// and its stamp forward.
		if (rd != COP0Reg::Count && rt == 0)
			return;
		u32 value;
		switch (rd)
		{
			case COP0Reg::Count:
				AdvanceCount();
				if (rt == 0)
					return;
				value = Cop0(COP0Reg::Count);
				break;
			case COP0Reg::Status: value = Cop0(COP0Reg::Status) & StatusReadMask; break;
			case COP0Reg::Debug: return;
			case COP0Reg::Perf:
				if (cpuRegs.opcodeWord & 1)
				{
					// The counters are brought forward only on demand, so a read without this
					// would return a stale value.
					COP0_UpdatePCCR();
					value = Perf((cpuRegs.opcodeWord & 2) ? COP0Perf::PCR1 : COP0Perf::PCR0);
				}
				else
				{
					value = Perf(COP0Perf::PCCR);
				}
				break;
			default: value = Cop0(static_cast<int>(rd)); break;
		}
		// Sign-extended into the low 64 bits: 0x80000000 becomes 0xFFFFFFFF80000000. The upper
		// half of the 128-bit register keeps its contents.
		cpuRegs.GPR[rt].SD[0] = static_cast<s32>(value);
	}

	void MTC0()
	{
		const u32 value = cpuRegs.GPR[Rt()].UL[0];
		const u32 word = cpuRegs.opcodeWord;
		switch (Rd())
		{
			case COP0Reg::Count:
				// Restarts the stamp, or the next read would add cycles from before the write to
				// the new value.
				cpuRegs.lastCop0CountAt = cpuRegs.cycleCount;
				Cop0(COP0Reg::Count) = value;
				break;
			case COP0Reg::Status: WriteCP0Status(value); break;
			// Bits 6 to 11 are fixed whatever the guest writes: 0xFFFFFFFF is stored as
			// 0xFFFFF47F.
			case COP0Reg::Config: Cop0(COP0Reg::Config) = (value & ~0xFC0u) | 0x440; break;
			case COP0Reg::Debug: break;
			case COP0Reg::Perf:
				if (word & 1)
				{
					const int counter = (word & 2) ? 1 : 0;
					Perf(counter ? COP0Perf::PCR1 : COP0Perf::PCR0) = value;
					cpuRegs.lastPerfAt[counter] = cpuRegs.cycleCount;
				}
				else if (!(word & 0x3E))
				{
					// The counters run up to now under the old control word.
					COP0_UpdatePCCR();
					Perf(COP0Perf::PCCR) = value;
					WarnUnsupportedEvents(value);
				}
				break;
			default: Cop0(static_cast<int>(Rd())) = value; break;
		}
	}

	void BC0F()
	{
		Branch(!Cop0Condition());
	}
	void BC0T()
	{
		Branch(Cop0Condition());
	}
	void BC0FL()
	{
		BranchLikely(!Cop0Condition());
	}
	void BC0TL()
	{
		BranchLikely(Cop0Condition());
	}

	// Error level goes first and clears only ERL, so an EXL that was also set survives and a
	// second ERET returns through EPC.
	void ERET()
	{
		u32& status = Cop0(COP0Reg::Status);
		if (status & StatusERL)
		{
			cpuRegs.pc = Cop0(COP0Reg::ErrorPC);
			status &= ~StatusERL;
		}
		else
		{
			cpuRegs.pc = Cop0(COP0Reg::EPC);
			status &= ~(StatusEXL | StatusERL);
		}
		// The lowered level may let a waiting interrupt through, so an event test is scheduled
		// soon.
		cpuSetNextEventDelta(4);
	}

	// Needs no early event test, unlike EI, since masking interrupts cannot make one due.
	void DI()
	{
		if (MayChangeInterruptEnable())
			Cop0(COP0Reg::Status) &= ~StatusEIE;
	}

	void EI()
	{
		if (!MayChangeInterruptEnable())
			return;
		Cop0(COP0Reg::Status) |= StatusEIE;
		cpuSetNextEventDelta(4);
	}
} // namespace R5900::Interpreter::OpcodeImpl::COP0

namespace R5900::Interpreter::OpcodeImpl
{
	void VCALLMS()
	{
		// A micro program still running must finish before the next one starts on the same VU0
		// state.
		_vu0FinishMicro();
		vu0ExecMicro((cpuRegs.opcodeWord >> 6) & 0x7FFF);
	}

	void VCALLMSR()
	{
		_vu0FinishMicro();
		vu0ExecMicro(vuRegs[0].VI[VUReg::CMSAR0].UL & 0xFFFF);
	}

	void BC2F()
	{
		Cop2Branch(!Vu1Running(), false);
	}
	void BC2T()
	{
		Cop2Branch(Vu1Running(), false);
	}
	void BC2FL()
	{
		Cop2Branch(!Vu1Running(), true);
	}
	void BC2TL()
	{
		Cop2Branch(Vu1Running(), true);
	}
} // namespace R5900::Interpreter::OpcodeImpl
