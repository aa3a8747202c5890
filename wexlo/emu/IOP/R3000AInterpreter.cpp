// The IOP's interpreter: blocks that end at a taken branch, the EE cycles they cost, the boot-code
// hooks on the way, and one handler per instruction selected by two levels of tables.
#include "wexlo/emu/IOP/R3000A.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/IOP/IopBios.h"
#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/IopGte.h"
#include "wexlo/emu/IOP/IopMem.h"

#include <cstring>

namespace
{
	using Handler = void (*)();

	// Set by DoBranch and cleared by intExecuteBlock before each block; it is the only thing that
	// ends a block's instruction loop.
	bool branchTaken = false;
	// Where execution resumes after the delay slot. It is shared state because the slot itself may
	// replace it, through a nested DoBranch or RaiseException.
	u32 branchTarget = 0;
	void (*s_clear_irx_modules)() = nullptr;

	// Where the boot ROM's loader places the extra IRX image, and the boot module list entry that
	// is pointed at it.
	constexpr u32 kBootTablePatchPc = 0x1630;
	constexpr u32 kBootTableCount = 0x20018;
	constexpr u32 kBootTableEntry = 0x20094;
	constexpr u32 kExtraIrxImage = 0xBFFC0000;

	u32 Rs()
	{
		return (psxRegs.code >> 21) & 0x1F;
	}
	u32 Rt()
	{
		return (psxRegs.code >> 16) & 0x1F;
	}
	u32 Rd()
	{
		return (psxRegs.code >> 11) & 0x1F;
	}
	u32 Sa()
	{
		return (psxRegs.code >> 6) & 0x1F;
	}
	u32 Funct()
	{
		return psxRegs.code & 0x3F;
	}
	u32 ImmS()
	{
		// Sign-extends through s16: 0xFFFC becomes 0xFFFFFFFC, so the unsigned additions that use
		// it wrap round to subtract 4.
		return static_cast<u32>(static_cast<s32>(static_cast<s16>(psxRegs.code & 0xFFFF)));
	}
	u32 ImmU()
	{
		return psxRegs.code & 0xFFFF;
	}
	u32 Target()
	{
		return psxRegs.code & 0x03FFFFFF;
	}

	u32 RsV()
	{
		return psxRegs.GPR[Rs()];
	}
	u32 RtV()
	{
		return psxRegs.GPR[Rt()];
	}
	// r0 is never written.
	void SetReg(u32 r, u32 value)
	{
		if (r)
			psxRegs.GPR[r] = value;
	}
	void SetRt(u32 value)
	{
		SetReg(Rt(), value);
	}
	void SetRd(u32 value)
	{
		SetReg(Rd(), value);
	}
	u32 Address()
	{
		return RsV() + ImmS();
	}

	bool Ps1Mode()
	{
		u32 config;
		std::memcpy(&config, &iopHw[IopIntc::Config], 4);
		return (config & 8) != 0;
	}

	// Leaves the list alone unless a path is configured and the count word holds exactly 0x1F.
	void PatchBootTable()
	{
		if (EmuConfig.RuntimeIrxPath.size() > 3 && iopMemRead32(kBootTableCount) == 0x1F)
			iopMemWrite32(kBootTableEntry, kExtraIrxImage);
	}

	void ExecuteInstruction();

	// A taken branch: the hooks on its target, its delay slot, then the target (or what the delay
	// slot left: an exception's vector, or an inner branch's target) and an event test.
	void DoBranch(u32 target)
	{
		if (target == 0xBFC4A000)
		{
			// The size in MiB goes into a0 before the delay slot runs, so an instruction there
			// sees it and may still overwrite it.
			psxRegs.GPR[4] = Ps2MemSize::ExposedIopRam >> 20;
		}
		else if (target == 0x890)
		{
			Console.WriteLn(Color_Gray, "R3000 Debugger: Branch to 0x890 (SYSMEM). Clearing modules.");
			if (s_clear_irx_modules)
				s_clear_irx_modules();
		}
		else if (target == 0)
		{
			Console.Warning("[R3000 Interpreter] Warning: Branch to 0x0!");
		}
		iopIsDelaySlot = true;
		branchTaken = true;
		// Stored before the slot executes; set afterwards, it would wipe out a vector or inner
		// target the slot had left here.
		branchTarget = target;
		ExecuteInstruction();
		iopIsDelaySlot = false;
		// The pc must hold the resume address before the event test, because a taken interrupt
		// saves it as EPC and then puts the vector in its place.
		psxRegs.pc = branchTarget;
		iopEventTest();
		// A branch around this one (this one in its delay slot) goes on from here, interrupt
		// vector included.
		branchTarget = psxRegs.pc;
	}

	void BranchIf(bool taken)
	{
		// The offset counts words from the delay slot: a branch at 0x1000 has pc 0x1004, and an
		// immediate of 0xFFFF leads back to 0x1000. When not taken, the slot simply runs next as
		// an ordinary instruction of the same block.
		if (taken)
			DoBranch(psxRegs.pc + (ImmS() << 2));
	}

	// ---- branches and jumps (pc is the delay slot's address) ----

	void psxBEQ()
	{
		BranchIf(RsV() == RtV());
	}
	void psxBNE()
	{
		BranchIf(RsV() != RtV());
	}
	void psxBLEZ()
	{
		BranchIf(static_cast<s32>(RsV()) <= 0);
	}
	void psxBGTZ()
	{
		BranchIf(static_cast<s32>(RsV()) > 0);
	}
	void psxBLTZ()
	{
		BranchIf(static_cast<s32>(RsV()) < 0);
	}
	void psxBGEZ()
	{
		BranchIf(static_cast<s32>(RsV()) >= 0);
	}
	// The link is written before the condition is read, so rs = r31 tests the link address.
	void psxBLTZAL()
	{
		psxRegs.GPR[31] = psxRegs.pc + 4;
		BranchIf(static_cast<s32>(RsV()) < 0);
	}
	void psxBGEZAL()
	{
		psxRegs.GPR[31] = psxRegs.pc + 4;
		BranchIf(static_cast<s32>(RsV()) >= 0);
	}

	u32 JumpTarget()
	{
		// The top four bits come from the delay slot's address: pc 0x80001004 with a target field
		// of 0x100 gives 0x80000400.
		return (psxRegs.pc & 0xF0000000) | (Target() << 2);
	}

	void psxJ()
	{
		// An IRX import stub: J with `addiu r0, r0, n` in its delay slot, which a host routine may
		// take over; then neither the delay slot nor an event test runs.
		const u32 slot = iopMemRead32(psxRegs.pc);
		// 0x2400 in the upper half is the encoding of `addiu r0, r0`, and the lower half carries
		// n. A call that is taken over returns without setting branchTaken, so the current block
		// continues.
		if ((slot >> 16) == 0x2400 &&
			R3000A::irxImportExec(R3000A::irxImportTableAddr(psxRegs.pc), static_cast<u16>(slot & 0xFFFF)))
			return;
		DoBranch(JumpTarget());
	}
	void psxJAL()
	{
		psxRegs.GPR[31] = psxRegs.pc + 4;
		DoBranch(JumpTarget());
	}
	void psxJR()
	{
		DoBranch(RsV());
	}
	void psxJALR()
	{
		SetRd(psxRegs.pc + 4);
		DoBranch(RsV());
	}

	// ---- arithmetic and logic ----

	void psxADDI()
	{
		SetRt(RsV() + ImmS());
	}
	void psxADDIU()
	{
		SetRt(RsV() + ImmS());
	}
	void psxSLTI()
	{
		SetRt(static_cast<s32>(RsV()) < static_cast<s32>(ImmS()) ? 1 : 0);
	}
	void psxSLTIU()
	{
		// The immediate is sign-extended first and only then compared unsigned: 0xFFFF stands for
		// 0xFFFFFFFF, which every other value is below.
		SetRt(RsV() < ImmS() ? 1 : 0);
	}
	void psxANDI()
	{
		SetRt(RsV() & ImmU());
	}
	void psxORI()
	{
		SetRt(RsV() | ImmU());
	}
	void psxXORI()
	{
		SetRt(RsV() ^ ImmU());
	}
	void psxLUI()
	{
		SetRt(ImmU() << 16);
	}

	void psxADD()
	{
		SetRd(RsV() + RtV());
	}
	void psxADDU()
	{
		SetRd(RsV() + RtV());
	}
	void psxSUB()
	{
		SetRd(RsV() - RtV());
	}
	void psxSUBU()
	{
		SetRd(RsV() - RtV());
	}
	void psxAND()
	{
		SetRd(RsV() & RtV());
	}
	void psxOR()
	{
		SetRd(RsV() | RtV());
	}
	void psxXOR()
	{
		SetRd(RsV() ^ RtV());
	}
	void psxNOR()
	{
		SetRd(~(RsV() | RtV()));
	}
	void psxSLT()
	{
		SetRd(static_cast<s32>(RsV()) < static_cast<s32>(RtV()) ? 1 : 0);
	}
	void psxSLTU()
	{
		SetRd(RsV() < RtV() ? 1 : 0);
	}

	void psxSLL()
	{
		SetRd(RtV() << Sa());
	}
	void psxSRL()
	{
		SetRd(RtV() >> Sa());
	}
	void psxSRA()
	{
		SetRd(static_cast<u32>(static_cast<s32>(RtV()) >> Sa()));
	}
	void psxSLLV()
	{
		// Only the low five bits count, so 33 shifts by 1; the mask also keeps the C++ shift below
		// the operand's width, where it is defined.
		SetRd(RtV() << (RsV() & 31));
	}
	void psxSRLV()
	{
		SetRd(RtV() >> (RsV() & 31));
	}
	void psxSRAV()
	{
		SetRd(static_cast<u32>(static_cast<s32>(RtV()) >> (RsV() & 31)));
	}

	void SetHiLo(u64 product)
	{
		psxRegs.hi = static_cast<u32>(product >> 32);
		psxRegs.lo = static_cast<u32>(product);
	}
	void psxMULT()
	{
		// Both operands are widened with their sign before multiplying: 0xFFFFFFFF times 2 leaves
		// hi 0xFFFFFFFF and lo 0xFFFFFFFE, where MULTU leaves hi 1 and the same lo.
		SetHiLo(static_cast<u64>(static_cast<s64>(static_cast<s32>(RsV())) * static_cast<s64>(static_cast<s32>(RtV()))));
	}
	void psxMULTU()
	{
		SetHiLo(static_cast<u64>(RsV()) * static_cast<u64>(RtV()));
	}
	void psxDIV()
	{
		const s32 n = static_cast<s32>(RsV());
		const s32 d = static_cast<s32>(RtV());
		// Division by zero raises no exception on the guest but is undefined in C++, so the
		// results are set by hand: -7 / 0 leaves hi 0xFFFFFFF9 and lo 1.
		if (d == 0)
		{
			psxRegs.hi = static_cast<u32>(n);
			psxRegs.lo = n < 0 ? 1 : 0xFFFFFFFF;
		}
		else if (n == INT32_MIN && d == -1)
		{
			// The quotient 2^31 does not fit an s32 and the host division would overflow, so the
			// wrapped quotient and a zero remainder are stored directly.
			psxRegs.hi = 0;
			psxRegs.lo = 0x80000000;
		}
		else
		{
			psxRegs.lo = static_cast<u32>(n / d);
			psxRegs.hi = static_cast<u32>(n % d);
		}
	}
	void psxDIVU()
	{
		const u32 n = RsV();
		const u32 d = RtV();
		if (d == 0)
		{
			psxRegs.hi = n;
			psxRegs.lo = 0xFFFFFFFF;
		}
		else
		{
			psxRegs.lo = n / d;
			psxRegs.hi = n % d;
		}
	}
	void psxMFHI()
	{
		SetRd(psxRegs.hi);
	}
	void psxMTHI()
	{
		psxRegs.hi = RsV();
	}
	void psxMFLO()
	{
		SetRd(psxRegs.lo);
	}
	void psxMTLO()
	{
		psxRegs.lo = RsV();
	}

	// ---- loads and stores: the read happens whatever the destination ----

	void psxLB()
	{
		SetRt(static_cast<u32>(static_cast<s32>(static_cast<s8>(iopMemRead8(Address())))));
	}
	void psxLBU()
	{
		SetRt(iopMemRead8(Address()));
	}
	void psxLH()
	{
		SetRt(static_cast<u32>(static_cast<s32>(static_cast<s16>(iopMemRead16(Address())))));
	}
	void psxLHU()
	{
		SetRt(iopMemRead16(Address()));
	}
	void psxLW()
	{
		SetRt(iopMemRead32(Address()));
	}
	// Fills the register's upper bytes from the aligned word, up to the addressed byte, and keeps
	// the rest. With offset 1, rt 0xAABBCCDD and memory word 0x44332211, s is 8 and the result
	// 0x2211CCDD; offset 3 loads the whole word.
	void psxLWL()
	{
		const u32 a = Address();
		const u32 s = (a & 3) * 8;
		const u32 w = iopMemRead32(a & ~3u);
		SetRt((RtV() & (0x00FFFFFFu >> s)) | (w << (24 - s)));
	}
	// The counterpart of LWL for the lower bytes: the same operands at offset 1 give 0xAA443322,
	// and offset 0 loads the whole word.
	void psxLWR()
	{
		const u32 a = Address();
		const u32 s = (a & 3) * 8;
		const u32 w = iopMemRead32(a & ~3u);
		SetRt((RtV() & (0xFFFFFF00u << (24 - s))) | (w >> s));
	}
	void psxSB()
	{
		iopMemWrite8(Address(), static_cast<u8>(RtV()));
	}
	void psxSH()
	{
		iopMemWrite16(Address(), static_cast<u16>(RtV()));
	}
	void psxSW()
	{
		iopMemWrite32(Address(), RtV());
	}
	// Merges the register's upper bytes into the low end of the aligned word by reading and
	// rewriting all of it: offset 1, rt 0xAABBCCDD and word 0x44332211 store 0x4433AABB.
	void psxSWL()
	{
		const u32 a = Address();
		const u32 s = (a & 3) * 8;
		const u32 w = iopMemRead32(a & ~3u);
		iopMemWrite32(a & ~3u, (w & (0xFFFFFF00u << s)) | (RtV() >> (24 - s)));
	}
	// Stores the register's lower bytes at the high end of the word: the operands of the SWL
	// example give 0xBBCCDD11.
	void psxSWR()
	{
		const u32 a = Address();
		const u32 s = (a & 3) * 8;
		const u32 w = iopMemRead32(a & ~3u);
		iopMemWrite32(a & ~3u, (w & (0x00FFFFFFu >> (24 - s))) | (RtV() << s));
	}

	// ---- system control ----

	void psxMFC0()
	{
		SetRt(psxRegs.CP0[Rd()]);
	}
	void psxCFC0()
	{
		SetRt(psxRegs.CP0[Rd()]);
	}
	void psxMTC0()
	{
		// No interrupt test follows, so an interrupt that a Status write enables waits for an
		// iopEventTest, such as the one at the next taken branch.
		psxRegs.CP0[Rd()] = RtV();
	}
	void psxCTC0()
	{
		psxRegs.CP0[Rd()] = RtV();
	}
	void psxRFE()
	{
		u32& status = psxRegs.CP0[IopCop0::Status];
		// Undoes PushStatusStack: bits 2 to 5 drop to 0 to 3, while bits 4 and 5 keep their value.
		// Low bits of 0x04 become 0x01.
		status = (status & ~0xFu) | ((status >> 2) & 0xF);
	}

	// The exception names the faulting instruction; in a delay slot its vector replaces the branch's
	// target.
	void RaiseException(u32 code)
	{
		// The fetch has already advanced pc, so this steps back to the instruction itself. For one
		// in the slot at 0x1004, psxException takes off 4 more and EPC names the branch at 0x1000.
		psxRegs.pc -= 4;
		psxException(code, iopIsDelaySlot);
		if (iopIsDelaySlot)
			branchTarget = psxRegs.pc;
	}
	void psxSYSCALL()
	{
		RaiseException(0x20);
	}
	void psxBREAK()
	{
		RaiseException(0x24);
	}

	// Fills every table entry without a handler. It only logs, so an unknown instruction acts as a
	// no-op that still costs its cycle.
	void psxNULL()
	{
		Console.Warning("psx: Unimplemented op %x", psxRegs.code);
	}

	// ---- tables ----

	void psxSPECIAL();
	void psxREGIMM();
	void psxCOP0();
	void psxCOP2();
	void psxBASIC();

	// Each table has as many entries as its index field has values, 64 for six bits and 32 for
	// five, and none is null, so the dispatchers need no range or null check.
	template <size_t N>
	struct Table
	{
		Handler entries[N];
		constexpr Table()
		{
			for (Handler& h : entries)
				h = psxNULL;
		}
	};

	constexpr auto kBSC = []
	{
		Table<64> t;
		Handler* e = t.entries;
		e[0] = psxSPECIAL, e[1] = psxREGIMM, e[2] = psxJ, e[3] = psxJAL, e[4] = psxBEQ, e[5] = psxBNE, e[6] = psxBLEZ,
		e[7] = psxBGTZ, e[8] = psxADDI, e[9] = psxADDIU, e[10] = psxSLTI, e[11] = psxSLTIU, e[12] = psxANDI, e[13] = psxORI,
		e[14] = psxXORI, e[15] = psxLUI, e[16] = psxCOP0, e[18] = psxCOP2, e[32] = psxLB, e[33] = psxLH, e[34] = psxLWL,
		e[35] = psxLW, e[36] = psxLBU, e[37] = psxLHU, e[38] = psxLWR, e[40] = psxSB, e[41] = psxSH, e[42] = psxSWL,
		e[43] = psxSW, e[46] = psxSWR, e[50] = gteLWC2, e[58] = gteSWC2;
		return t;
	}();

	constexpr auto kSPC = []
	{
		Table<64> t;
		Handler* e = t.entries;
		e[0] = psxSLL, e[2] = psxSRL, e[3] = psxSRA, e[4] = psxSLLV, e[6] = psxSRLV, e[7] = psxSRAV, e[8] = psxJR, e[9] = psxJALR,
		e[12] = psxSYSCALL, e[13] = psxBREAK, e[16] = psxMFHI, e[17] = psxMTHI, e[18] = psxMFLO, e[19] = psxMTLO, e[24] = psxMULT,
		e[25] = psxMULTU, e[26] = psxDIV, e[27] = psxDIVU, e[32] = psxADD, e[33] = psxADDU, e[34] = psxSUB, e[35] = psxSUBU,
		e[36] = psxAND, e[37] = psxOR, e[38] = psxXOR, e[39] = psxNOR, e[42] = psxSLT, e[43] = psxSLTU;
		return t;
	}();

	constexpr auto kREG = []
	{
		Table<32> t;
		t.entries[0] = psxBLTZ, t.entries[1] = psxBGEZ, t.entries[16] = psxBLTZAL, t.entries[17] = psxBGEZAL;
		return t;
	}();

	constexpr auto kCP0 = []
	{
		Table<32> t;
		Handler* e = t.entries;
		e[0] = psxMFC0, e[2] = psxCFC0, e[4] = psxMTC0, e[6] = psxCTC0, e[16] = psxRFE;
		return t;
	}();

	// Entry 0 leads to a further table chosen by rs, which holds the register moves; the other
	// filled entries are GTE commands.
	constexpr auto kCP2 = []
	{
		Table<64> t;
		Handler* e = t.entries;
		e[0] = psxBASIC, e[1] = gteRTPS, e[6] = gteNCLIP, e[12] = gteOP, e[16] = gteDPCS, e[17] = gteINTPL, e[18] = gteMVMVA,
		e[19] = gteNCDS, e[20] = gteCDP, e[22] = gteNCDT, e[27] = gteNCCS, e[28] = gteCC, e[30] = gteNCS, e[32] = gteNCT,
		e[40] = gteSQR, e[41] = gteDCPL, e[42] = gteDPCT, e[45] = gteAVSZ3, e[46] = gteAVSZ4, e[48] = gteRTPT, e[61] = gteGPF,
		e[62] = gteGPL, e[63] = gteNCCT;
		return t;
	}();

	constexpr auto kCP2BSC = []
	{
		Table<32> t;
		Handler* e = t.entries;
		e[0] = gteMFC2, e[2] = gteCFC2, e[4] = gteMTC2, e[6] = gteCTC2;
		return t;
	}();

	void psxSPECIAL()
	{
		kSPC.entries[Funct()]();
	}
	void psxREGIMM()
	{
		kREG.entries[Rt()]();
	}
	void psxCOP0()
	{
		kCP0.entries[Rs()]();
	}
	// By funct alone: a non-zero funct runs its command whatever rs says.
	void psxCOP2()
	{
		kCP2.entries[Funct()]();
	}
	void psxBASIC()
	{
		kCP2BSC.entries[Rs()]();
	}

	void ExecuteInstruction()
	{
		// Checked before the fetch, so the instruction at this address already sees the patched
		// entry.
		if (psxRegs.pc == kBootTablePatchPc)
			PatchBootTable();
		psxRegs.code = iopMemRead32(psxRegs.pc);
		// Advanced before the handler runs: branches, links and RaiseException all count on pc
		// being the address of the following instruction.
		psxRegs.pc += 4;
		psxRegs.cycle++;
		kBSC.entries[psxRegs.code >> 26]();
	}

	// ---- the provider ----

	void intReserve() {}
	void intReset() {}
	// Nothing decoded is kept between instructions, since each one is fetched from memory again,
	// so a write to IOP memory leaves nothing to drop.
	void intClear(u32, u32) {}
	void intShutdown() {}

	// The EE cycles a block of `elapsed` IOP cycles costs: 8 each, or 1280/147 each in PlayStation
	// mode with the remainder carried to the next block.
	void Charge(u32 elapsed, bool ps1)
	{
		if (ps1)
		{
			// Ten cycles with no carry make 12800, which charges 87 and carries 11; dropping the
			// remainder would let the two clocks drift apart.
			const u32 t = elapsed * 1280 + psxRegs.eeCycleCarry;
			psxRegs.eeCycleBudget -= static_cast<s32>(t / 147);
			psxRegs.eeCycleCarry = t % 147;
		}
		else
		{
			psxRegs.eeCycleBudget -= static_cast<s32>(elapsed * 8);
		}
	}

	// Runs whole blocks until the budget is used up, so the last may overshoot: 20 EE cycles and a
	// five-instruction block outside PlayStation mode return -20.
	s32 intExecuteBlock(s32 eeCycles)
	{
		psxRegs.breakCycles = 0;
		psxRegs.eeCycleBudget = eeCycles;
		if (eeCycles <= 0)
			return eeCycles;
		bool ps1 = Ps1Mode();
		while (psxRegs.eeCycleBudget > 0)
		{
			// The low 32 bits are enough, as the unsigned difference taken after the block stays
			// right across a wrap.
			const u32 start = static_cast<u32>(psxRegs.cycle);
			if (ps1)
			{
				// Dropping the top three address bits lets the BIOS entry points match through any
				// segment, 0x800000A0 as well as 0xA0. The guest's own routine still runs
				// afterwards.
				const u32 physical = psxRegs.pc & 0x1FFFFFFF;
				if (physical == 0xA0 || physical == 0xB0 || physical == 0xC0)
					psxBiosCall();
			}
			branchTaken = false;
			while (!branchTaken)
				ExecuteInstruction();
			// Read again because the block may have switched modes; it is then charged wholly at
			// the new mode's rate.
			ps1 = Ps1Mode();
			Charge(static_cast<u32>(psxRegs.cycle) - start, ps1);
		}
		return psxRegs.breakCycles + psxRegs.eeCycleBudget;
	}
} // namespace

void R3000A::SetIrxModuleClearer(void (*clear)())
{
	s_clear_irx_modules = clear;
}

// Positional, so the order must follow the members of IopCpuProvider.
IopCpuProvider psxInt = {intReserve, intReset, intExecuteBlock, intClear, intShutdown};
