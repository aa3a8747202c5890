// The EE's integer operations: arithmetic with its overflow exceptions, shifts, the two multiply
// pipelines, loads and stores of 8 to 128 bits with their alignment rules and unaligned merges,
// traps, system call and break, the shift-amount moves, the no-ops and the reserved encodings.
#include "wexlo/emu/EE/R5900OpcodeImpl.h"

#include "common/Console.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/vtlb.h"

#include <climits>

namespace
{
	// The destination of 128-bit loads aimed at GPR 0.
	alignas(16) GPR_reg m_dummy_gpr_zero;

	// The register fields are five bits each, so the 0x1F mask keeps the index within the 32
	// entries of `GPR`.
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
	inline u32 Sa()
	{
		return (cpuRegs.opcodeWord >> 6) & 0x1F;
	}
	// The cast to s16 keeps the low 16 bits and the return type widens them with their sign:
	// 0xFFFC becomes -4. Zimm leaves the upper bits clear instead.
	inline s64 Simm()
	{
		return static_cast<s16>(cpuRegs.opcodeWord);
	}
	inline u64 Zimm()
	{
		return cpuRegs.opcodeWord & 0xFFFF;
	}

	inline GPR_reg& GprRs()
	{
		return cpuRegs.GPR[Rs()];
	}
	inline GPR_reg& GprRt()
	{
		return cpuRegs.GPR[Rt()];
	}

	// GPR 0 must stay zero, so a write aimed at it is dropped here and callers need no test of
	// their own. Only the low 64 bits change; the upper lane of the 128-bit register keeps its
	// value.
	inline void SetRt(u64 v)
	{
		if (const u32 rt = Rt())
			cpuRegs.GPR[rt].UD[0] = v;
	}

	inline void SetRd(u64 v)
	{
		if (const u32 rd = Rd())
			cpuRegs.GPR[rd].UD[0] = v;
	}

	// 32-bit results are held sign-extended to 64 bits, even those of unsigned operations:
	// 0x80000000 becomes 0xFFFFFFFF80000000.
	inline u64 SignExtend32(u32 v)
	{
		return static_cast<u64>(static_cast<s64>(static_cast<s32>(v)));
	}

	// The sum wraps at 32 bits, so a negative offset works through unsigned arithmetic: base
	// 0x1000 with immediate 0xFFFC gives 0x0FFC.
	inline u32 Address()
	{
		return GprRs().UL[0] + static_cast<u32>(Simm());
	}

	// The exception names the instruction itself (or, in a delay slot, its branch).
	void RaiseAt(u32 code)
	{
		// pc already points past the running instruction, so it steps back one word before
		// cpuException is called.
		cpuRegs.pc -= 4;
		cpuException(code, cpuRegs.delaySlotActive);
	}

	// Callers take this path instead of the register write, so the destination keeps its old value
	// when the exception is entered.
	void Overflow()
	{
		RaiseAt(0x30);
	}

	void Trap(bool condition)
	{
		if (!condition)
			return;
		// The step of RaiseAt is written out here so that the log line shows the address of the
		// trap instruction, not of the one after it.
		cpuRegs.pc -= 4;
		Console.Warning("Trap exception at 0x%08x", cpuRegs.pc);
		cpuException(0x34, cpuRegs.delaySlotActive);
	}

	// The sum of two sign-extended 32-bit values fits 32 bits exactly when bits 31 and 32 agree.
	// 0x7FFFFFFF + 1 has bit 31 set and bit 32 clear, an overflow; -1 + -1 has both set and is
	// none.
	inline bool Add32Overflows(s64 sum)
	{
		return ((sum >> 31) & 1) != ((sum >> 32) & 1);
	}

	// The sign bit of the expression is set only when r differs in sign from both operands, which
	// takes two operands of the same sign.
	inline bool Add64Overflows(u64 a, u64 b, u64 r)
	{
		return static_cast<s64>((a ^ r) & (b ^ r)) < 0;
	}
	// A difference can overflow only when the operands differ in sign; it has done so when r also
	// differs in sign from a.
	inline bool Sub64Overflows(u64 a, u64 b, u64 r)
	{
		return static_cast<s64>((a ^ b) & (a ^ r)) < 0;
	}

	// Loads of the counter registers convert the pending cycles and test events, so that a guest
	// polling a counter sees time advance between its branches.
	inline void CounterPoll(u32 addr)
	{
		// The shift compares the 8 KiB block, so 0x10000000 to 0x10001FFF match. A load into GPR 0
		// does not poll.
		if (Rt() != 0 && (addr >> 13) == 0x8000)
		{
			// The costs are converted first so that the event test sees an up-to-date
			// `cycleCount`. The test may leave by a jump, so loads write their register before
			// they call CounterPoll; in the other order the loaded value could be lost.
			intUpdateCPUCycles();
			intEventTest();
		}
	}

	// The size of T must be a power of two for the mask to work: for u32 it is 3, so 0x1002 is
	// misaligned. If the cancel returns, the true result makes the caller skip the access.
	template <typename T>
	inline bool Misaligned(u32 addr, bool store)
	{
		if (addr & (sizeof(T) - 1))
		{
			RaiseAddressError(addr, store);
			return true;
		}
		return false;
	}

	// Pipeline p of HI/LO: bytes 0-7 for 0, 8-15 for 1.
	template <int p>
	inline void SetHiLo(u32 hi, u32 lo)
	{
		cpuRegs.HI.UD[p] = SignExtend32(hi);
		cpuRegs.LO.UD[p] = SignExtend32(lo);
	}

	template <int p>
	void Mult()
	{
		// Widening one operand first makes the multiplication 64 bits wide, so no product of two
		// 32-bit values overflows it.
		const s64 product = static_cast<s64>(GprRs().SL[0]) * GprRt().SL[0];
		SetHiLo<p>(static_cast<u32>(static_cast<u64>(product) >> 32), static_cast<u32>(product));
		// The low half also goes to rd, unless that is GPR 0. Both operands were read before this
		// write, so rd may name the same register as rs or rt.
		SetRd(cpuRegs.LO.UD[p]);
	}

	template <int p>
	void Multu()
	{
		const u64 product = static_cast<u64>(GprRs().UL[0]) * GprRt().UL[0];
		SetHiLo<p>(static_cast<u32>(product >> 32), static_cast<u32>(product));
		SetRd(cpuRegs.LO.UD[p]);
	}

	template <int p>
	void Madd()
	{
		// Each half of the accumulator is the low word of its lane, UL[0] for pipeline 0 and UL[2]
		// for pipeline 1; the sign-extension words between them are skipped.
		const u64 acc = (static_cast<u64>(cpuRegs.HI.UL[2 * p]) << 32) | cpuRegs.LO.UL[2 * p];
		const u64 product = static_cast<u64>(static_cast<s64>(GprRs().SL[0]) * GprRt().SL[0]);
		// The addition is unsigned so that an accumulator running past 64 bits wraps, where a
		// signed sum would be undefined.
		const u64 sum = acc + product;
		SetHiLo<p>(static_cast<u32>(sum >> 32), static_cast<u32>(sum));
		SetRd(cpuRegs.LO.UD[p]);
	}

	template <int p>
	void Maddu()
	{
		const u64 acc = (static_cast<u64>(cpuRegs.HI.UL[2 * p]) << 32) | cpuRegs.LO.UL[2 * p];
		const u64 sum = acc + static_cast<u64>(GprRs().UL[0]) * GprRt().UL[0];
		SetHiLo<p>(static_cast<u32>(sum >> 32), static_cast<u32>(sum));
		SetRd(cpuRegs.LO.UD[p]);
	}

	// The quotient goes to LO and the remainder to HI, and rd is not written. Division truncates
	// toward zero: -7 / 2 leaves -3 in LO and -1 in HI.
	template <int p>
	void Div()
	{
		const s32 n = GprRs().SL[0];
		const s32 d = GprRt().SL[0];
		// This quotient does not fit 32 bits and the C++ division would be undefined, so the
		// result is given directly. A zero divisor is likewise caught before dividing: HI takes
		// the dividend and LO takes 1 for a negative dividend, otherwise -1.
		if (n == INT_MIN && d == -1)
			SetHiLo<p>(0, 0x80000000u);
		else if (d == 0)
			SetHiLo<p>(static_cast<u32>(n), n < 0 ? 1u : 0xFFFFFFFFu);
		else
			SetHiLo<p>(static_cast<u32>(n % d), static_cast<u32>(n / d));
	}

	template <int p>
	void Divu()
	{
		const u32 n = GprRs().UL[0];
		const u32 d = GprRt().UL[0];
		// Division by zero raises no exception: HI keeps the dividend and LO becomes all ones,
		// both through the sign extension of SetHiLo.
		if (d == 0)
			SetHiLo<p>(n, 0xFFFFFFFFu);
		else
			SetHiLo<p>(n % d, n / d);
	}
} // namespace

// No register is written and pc is left alone; the provider's CancelInstruction decides how the
// instruction ends. `Cpu` must be set, so this may run only while a machine runs.
void RaiseAddressError(u32 address, bool store)
{
	Console.Error("Address Error, addr=0x%x [%s]", address, store ? "store" : "load");
	Cpu->CancelInstruction();
}

namespace R5900::Interpreter::OpcodeImpl
{
	// ---- immediate arithmetic ----------------------------------------------------------------

	void ADDI()
	{
		// Only the low word of rs takes part; its upper half is ignored. The 64-bit sum cannot
		// overflow itself, which leaves bit 32 usable for the test.
		const s64 sum = static_cast<s64>(GprRs().SL[0]) + Simm();
		if (Add32Overflows(sum))
			Overflow();
		else
			SetRt(SignExtend32(static_cast<u32>(sum)));
	}

	// Wraps silently where ADDI raises: 0x7FFFFFFF + 1 stores 0xFFFFFFFF80000000.
	void ADDIU()
	{
		SetRt(SignExtend32(GprRs().UL[0] + static_cast<u32>(Simm())));
	}

	void DADDI()
	{
		const u64 a = GprRs().UD[0];
		const u64 b = static_cast<u64>(Simm());
		const u64 r = a + b;
		if (Add64Overflows(a, b, r))
			Overflow();
		else
			SetRt(r);
	}

	void DADDIU()
	{
		SetRt(GprRs().UD[0] + static_cast<u64>(Simm()));
	}
	void SLTI()
	{
		SetRt(GprRs().SD[0] < Simm() ? 1 : 0);
	}
	// The immediate is sign-extended before the unsigned comparison, so 0xFFFF stands for the
	// largest 64-bit value, not for 65535.
	void SLTIU()
	{
		SetRt(GprRs().UD[0] < static_cast<u64>(Simm()) ? 1 : 0);
	}
	// The logical immediates are zero-extended: ANDI clears bits 16-63, while ORI and XORI leave
	// them as they are.
	void ANDI()
	{
		SetRt(GprRs().UD[0] & Zimm());
	}
	void ORI()
	{
		SetRt(GprRs().UD[0] | Zimm());
	}
	void XORI()
	{
		SetRt(GprRs().UD[0] ^ Zimm());
	}
	void LUI()
	{
		SetRt(SignExtend32(static_cast<u32>(Zimm() << 16)));
	}

	// ---- register arithmetic -----------------------------------------------------------------

	void ADD()
	{
		const s64 sum = static_cast<s64>(GprRs().SL[0]) + GprRt().SL[0];
		if (Add32Overflows(sum))
			Overflow();
		else
			SetRd(SignExtend32(static_cast<u32>(sum)));
	}

	void ADDU()
	{
		SetRd(SignExtend32(GprRs().UL[0] + GprRt().UL[0]));
	}

	void SUB()
	{
		const s64 diff = static_cast<s64>(GprRs().SL[0]) - GprRt().SL[0];
		// A difference that changes when narrowed to 32 bits has overflowed, as -0x80000000 - 1
		// does.
		if (diff != static_cast<s32>(diff))
			Overflow();
		else
			SetRd(SignExtend32(static_cast<u32>(diff)));
	}

	void SUBU()
	{
		SetRd(SignExtend32(GprRs().UL[0] - GprRt().UL[0]));
	}

	void DADD()
	{
		const u64 a = GprRs().UD[0];
		const u64 b = GprRt().UD[0];
		const u64 r = a + b;
		if (Add64Overflows(a, b, r))
			Overflow();
		else
			SetRd(r);
	}

	void DADDU()
	{
		SetRd(GprRs().UD[0] + GprRt().UD[0]);
	}

	void DSUB()
	{
		const u64 a = GprRs().UD[0];
		const u64 b = GprRt().UD[0];
		const u64 r = a - b;
		if (Sub64Overflows(a, b, r))
			Overflow();
		else
			SetRd(r);
	}

	void DSUBU()
	{
		SetRd(GprRs().UD[0] - GprRt().UD[0]);
	}
	void AND()
	{
		SetRd(GprRs().UD[0] & GprRt().UD[0]);
	}
	void OR()
	{
		SetRd(GprRs().UD[0] | GprRt().UD[0]);
	}
	void XOR()
	{
		SetRd(GprRs().UD[0] ^ GprRt().UD[0]);
	}
	void NOR()
	{
		SetRd(~(GprRs().UD[0] | GprRt().UD[0]));
	}
	void SLT()
	{
		SetRd(GprRs().SD[0] < GprRt().SD[0] ? 1 : 0);
	}
	void SLTU()
	{
		SetRd(GprRs().UD[0] < GprRt().UD[0] ? 1 : 0);
	}

	// The condition looks at all 64 low bits of rt. When it fails rd keeps its value; it is not
	// cleared.
	void MOVZ()
	{
		if (GprRt().UD[0] == 0)
			SetRd(GprRs().UD[0]);
	}

	void MOVN()
	{
		if (GprRt().UD[0] != 0)
			SetRd(GprRs().UD[0]);
	}

	// ---- shifts ------------------------------------------------------------------------------

	void SLL()
	{
		SetRd(SignExtend32(GprRt().UL[0] << Sa()));
	}
	// The sign extension matters only for a shift of 0, which leaves bit 31 in place; a larger
	// shift clears it and the result is zero-extended.
	void SRL()
	{
		SetRd(SignExtend32(GprRt().UL[0] >> Sa()));
	}
	void SRA()
	{
		SetRd(SignExtend32(static_cast<u32>(GprRt().SL[0] >> Sa())));
	}
	// The mask keeps the count below 32, since a C++ shift by the full width is undefined; the
	// 64-bit forms mask with 0x3F for the same reason.
	void SLLV()
	{
		SetRd(SignExtend32(GprRt().UL[0] << (GprRs().UL[0] & 0x1F)));
	}
	void SRLV()
	{
		SetRd(SignExtend32(GprRt().UL[0] >> (GprRs().UL[0] & 0x1F)));
	}
	void SRAV()
	{
		SetRd(SignExtend32(static_cast<u32>(GprRt().SL[0] >> (GprRs().UL[0] & 0x1F))));
	}
	void DSLL()
	{
		SetRd(GprRt().UD[0] << Sa());
	}
	void DSRL()
	{
		SetRd(GprRt().UD[0] >> Sa());
	}
	void DSRA()
	{
		SetRd(static_cast<u64>(GprRt().SD[0] >> Sa()));
	}
	// The five-bit field reaches only 31, so the "32" forms add 32 and cover shifts of 32 to 63.
	void DSLL32()
	{
		SetRd(GprRt().UD[0] << (Sa() + 32));
	}
	void DSRL32()
	{
		SetRd(GprRt().UD[0] >> (Sa() + 32));
	}
	void DSRA32()
	{
		SetRd(static_cast<u64>(GprRt().SD[0] >> (Sa() + 32)));
	}
	void DSLLV()
	{
		SetRd(GprRt().UD[0] << (GprRs().UL[0] & 0x3F));
	}
	void DSRLV()
	{
		SetRd(GprRt().UD[0] >> (GprRs().UL[0] & 0x3F));
	}
	void DSRAV()
	{
		SetRd(static_cast<u64>(GprRt().SD[0] >> (GprRs().UL[0] & 0x3F)));
	}

	// ---- multiply and divide -----------------------------------------------------------------

	void MULT()
	{
		Mult<0>();
	}
	void MULTU()
	{
		Multu<0>();
	}
	void MULT1()
	{
		Mult<1>();
	}
	void MULTU1()
	{
		Multu<1>();
	}
	void MADD()
	{
		Madd<0>();
	}
	void MADDU()
	{
		Maddu<0>();
	}
	void MADD1()
	{
		Madd<1>();
	}
	void MADDU1()
	{
		Maddu<1>();
	}
	void DIV()
	{
		Div<0>();
	}
	void DIVU()
	{
		Divu<0>();
	}
	void DIV1()
	{
		Div<1>();
	}
	void DIVU1()
	{
		Divu<1>();
	}
	void MFHI()
	{
		SetRd(cpuRegs.HI.UD[0]);
	}
	void MFLO()
	{
		SetRd(cpuRegs.LO.UD[0]);
	}
	void MFHI1()
	{
		SetRd(cpuRegs.HI.UD[1]);
	}
	void MFLO1()
	{
		SetRd(cpuRegs.LO.UD[1]);
	}
	// Moves into HI and LO copy all 64 bits without sign extension and leave the other pipeline's
	// lane untouched.
	void MTHI()
	{
		cpuRegs.HI.UD[0] = GprRs().UD[0];
	}
	void MTLO()
	{
		cpuRegs.LO.UD[0] = GprRs().UD[0];
	}
	void MTHI1()
	{
		cpuRegs.HI.UD[1] = GprRs().UD[0];
	}
	void MTLO1()
	{
		cpuRegs.LO.UD[1] = GprRs().UD[0];
	}

	// ---- loads -------------------------------------------------------------------------------

	void LB()
	{
		const u32 addr = Address();
		// The read comes before the register write and takes place even for GPR 0. If its handler
		// cancels the instruction by a jump, rt is unchanged.
		const s8 v = static_cast<s8>(vtlb_memRead<u8>(addr));
		SetRt(static_cast<u64>(static_cast<s64>(v)));
		CounterPoll(addr);
	}

	void LBU()
	{
		const u32 addr = Address();
		const u8 v = vtlb_memRead<u8>(addr);
		SetRt(v);
		CounterPoll(addr);
	}

	void LH()
	{
		const u32 addr = Address();
		if (Misaligned<u16>(addr, false))
			return;
		const s16 v = static_cast<s16>(vtlb_memRead<u16>(addr));
		SetRt(static_cast<u64>(static_cast<s64>(v)));
		CounterPoll(addr);
	}

	void LHU()
	{
		const u32 addr = Address();
		if (Misaligned<u16>(addr, false))
			return;
		const u16 v = vtlb_memRead<u16>(addr);
		SetRt(v);
		CounterPoll(addr);
	}

	void LW()
	{
		const u32 addr = Address();
		if (Misaligned<u32>(addr, false))
			return;
		const u32 v = vtlb_memRead<u32>(addr);
		SetRt(SignExtend32(v));
		CounterPoll(addr);
	}

	void LWU()
	{
		const u32 addr = Address();
		if (Misaligned<u32>(addr, false))
			return;
		SetRt(vtlb_memRead<u32>(addr));
	}

	void LD()
	{
		const u32 addr = Address();
		if (Misaligned<u64>(addr, false))
			return;
		SetRt(vtlb_memRead<u64>(addr));
	}

	void LQ()
	{
		// A quadword access never raises an alignment error; the low four address bits are
		// dropped, so 0x1007 reads from 0x1000.
		const u128 v = vtlb_memRead128(Address() & ~0xFu);
		const u32 rt = Rt();
		GprStore128(rt ? cpuRegs.GPR[rt] : m_dummy_gpr_zero, v);
	}

	void LWL()
	{
		const u32 addr = Address();
		const u32 k = addr & 3;
		const u32 mem = vtlb_memRead<u32>(addr & ~3u);
		// The bytes from the aligned word's start up to addr fill the top of the register. For k =
		// 1, memory 0x44332211 and rt 0xAABBCCDD, keep is 0x0000FFFF and the result 0x2211CCDD.
		const u32 keep = 0x00FFFFFFu >> (8 * k);
		SetRt(SignExtend32((GprRt().UL[0] & keep) | (mem << (24 - 8 * k))));
	}

	void LWR()
	{
		const u32 addr = Address();
		const u32 k = addr & 3;
		const u32 mem = vtlb_memRead<u32>(addr & ~3u);
		const u32 rt = Rt();
		if (rt == 0)
			return;
		// With k = 0 the whole word is loaded and sign-extended. It is handled apart because the
		// mask below would need a shift by 32.
		if (k == 0)
		{
			cpuRegs.GPR[rt].UD[0] = SignExtend32(mem);
		}
		else
		{
			const u32 keep = 0xFFFFFFFFu << (32 - 8 * k);
			// Only the low word is written, so bits 32-63 survive a partial load. For k = 1 the
			// same values as in LWL give 0xAA443322.
			cpuRegs.GPR[rt].UL[0] = (cpuRegs.GPR[rt].UL[0] & keep) | (mem >> (8 * k));
		}
	}

	void LDL()
	{
		const u32 addr = Address();
		const u32 k = addr & 7;
		const u64 mem = vtlb_memRead<u64>(addr & ~7u);
		const u64 keep = 0x00FFFFFFFFFFFFFFull >> (8 * k);
		SetRt((GprRt().UD[0] & keep) | (mem << (56 - 8 * k)));
	}

	void LDR()
	{
		const u32 addr = Address();
		const u32 k = addr & 7;
		const u64 mem = vtlb_memRead<u64>(addr & ~7u);
		// An aligned address replaces the whole register; the test avoids a shift by 64, which is
		// undefined.
		const u64 keep = k == 0 ? 0 : ~0ull << (64 - 8 * k);
		SetRt((GprRt().UD[0] & keep) | (mem >> (8 * k)));
	}

	// ---- stores ------------------------------------------------------------------------------

	void SB()
	{
		vtlb_memWrite<u8>(Address(), GprRt().UC[0]);
	}

	void SH()
	{
		const u32 addr = Address();
		if (!Misaligned<u16>(addr, true))
			vtlb_memWrite<u16>(addr, GprRt().US[0]);
	}

	void SW()
	{
		const u32 addr = Address();
		if (!Misaligned<u32>(addr, true))
			vtlb_memWrite<u32>(addr, GprRt().UL[0]);
	}

	void SD()
	{
		const u32 addr = Address();
		if (!Misaligned<u64>(addr, true))
			vtlb_memWrite<u64>(addr, GprRt().UD[0]);
	}

	void SQ()
	{
		vtlb_memWrite128(Address() & ~0xFu, GprLoad128(GprRt()));
	}

	// The unaligned stores read the aligned word, merge and write it back, so each makes two
	// memory accesses. For k = 1, rt 0xAABBCCDD over memory 0x44332211 leaves 0x4433AABB.
	void SWL()
	{
		const u32 addr = Address();
		const u32 k = addr & 3;
		const u32 mem = vtlb_memRead<u32>(addr & ~3u);
		const u32 keep = k == 3 ? 0 : 0xFFFFFF00u << (8 * k);
		vtlb_memWrite<u32>(addr & ~3u, (GprRt().UL[0] >> (24 - 8 * k)) | (mem & keep));
	}

	void SWR()
	{
		const u32 addr = Address();
		const u32 k = addr & 3;
		const u32 mem = vtlb_memRead<u32>(addr & ~3u);
		// Bytes below addr are kept: for k = 1 the mask is 0xFF, and the values used for SWL give
		// 0xBBCCDD11.
		const u32 keep = k == 0 ? 0 : 0x00FFFFFFu >> (24 - 8 * k);
		vtlb_memWrite<u32>(addr & ~3u, (GprRt().UL[0] << (8 * k)) | (mem & keep));
	}

	void SDL()
	{
		const u32 addr = Address();
		const u32 k = addr & 7;
		const u64 mem = vtlb_memRead<u64>(addr & ~7u);
		// For k = 2 the mask clears the low three bytes, which take the top three of rt. k = 7
		// stores all eight and would need a shift by 64.
		const u64 keep = k == 7 ? 0 : ~0ull << (8 * (k + 1));
		vtlb_memWrite<u64>(addr & ~7u, (GprRt().UD[0] >> (56 - 8 * k)) | (mem & keep));
	}

	void SDR()
	{
		const u32 addr = Address();
		const u32 k = addr & 7;
		const u64 mem = vtlb_memRead<u64>(addr & ~7u);
		const u64 keep = k == 0 ? 0 : ~0ull >> (64 - 8 * k);
		vtlb_memWrite<u64>(addr & ~7u, (GprRt().UD[0] << (8 * k)) | (mem & keep));
	}

	// ---- traps, system call, break -----------------------------------------------------------

	void TGE()
	{
		Trap(GprRs().SD[0] >= GprRt().SD[0]);
	}
	void TGEU()
	{
		Trap(GprRs().UD[0] >= GprRt().UD[0]);
	}
	void TLT()
	{
		Trap(GprRs().SD[0] < GprRt().SD[0]);
	}
	void TLTU()
	{
		Trap(GprRs().UD[0] < GprRt().UD[0]);
	}
	void TEQ()
	{
		Trap(GprRs().SD[0] == GprRt().SD[0]);
	}
	void TNE()
	{
		Trap(GprRs().SD[0] != GprRt().SD[0]);
	}
	void TGEI()
	{
		Trap(GprRs().SD[0] >= Simm());
	}
	// As in SLTIU, the immediate is sign-extended first and only then compared as unsigned.
	void TGEIU()
	{
		Trap(GprRs().UD[0] >= static_cast<u64>(Simm()));
	}
	void TLTI()
	{
		Trap(GprRs().SD[0] < Simm());
	}
	void TLTIU()
	{
		Trap(GprRs().UD[0] < static_cast<u64>(Simm()));
	}
	void TEQI()
	{
		Trap(GprRs().SD[0] == Simm());
	}
	void TNEI()
	{
		Trap(GprRs().SD[0] != Simm());
	}

	void SYSCALL()
	{
		// When a hook ends the call, pc still points past the instruction and the guest goes on
		// from there.
		if (cpuSyscallHooks())
			return;
		RaiseAt(0x20);
	}

	void BREAK()
	{
		RaiseAt(0x24);
	}

	// ---- shift amount, no-ops, reserved ------------------------------------------------------

	void MFSA()
	{
		SetRd(cpuRegs.SA);
	}
	void MTSA()
	{
		cpuRegs.SA = GprRs().UL[0];
	}
	void MTSAB()
	{
		// The register and the immediate are combined by exclusive or, so with either one zero the
		// other gives the amount, 0 to 15 bytes.
		cpuRegs.SA = (GprRs().UL[0] ^ static_cast<u32>(Zimm())) & 0xF;
	}
	void MTSAH()
	{
		// The amount counts halfwords and is doubled into the byte count SA holds: 5 becomes 10.
		cpuRegs.SA = ((GprRs().UL[0] ^ static_cast<u32>(Zimm())) & 7) * 2;
	}

	void SYNC() {}
	void PREF() {}

	// The reserved encodings raise no exception and change no register; the three below also log a
	// warning.
	void Unknown() {}
	void MMI_Unknown()
	{
		Console.Warning("Unknown MMI opcode called");
	}
	void COP0_Unknown()
	{
		Console.Warning("Unknown COP0 opcode called");
	}
	void COP1_Unknown()
	{
		Console.Warning("Unknown FPU/COP1 opcode called");
	}
} // namespace R5900::Interpreter::OpcodeImpl
