// The arithmetic macro operations: ADD, SUB, MUL, MADD, MSUB and their accumulator forms with a
// broadcast field, Q, I or a whole vector, MAX and MINI, OPMULA, OPMSUB, ABS and NOP, each the shared
// form on VU0 followed by the architectural copies of the flags.
#include "wexlo/emu/EE/VUmacro.h"

#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VUarith.h"

using namespace VUArith;

namespace
{
	// Returns a reference, so whatever the operations write lands in the same VU0 record that the
	// micro-mode instances of unit 0 use.
	VURegs& Vu0()
	{
		return vuRegs[0];
	}

	// Every macro operation decodes the EE's word from VU0's own copy of it.
	u32 TakeWord()
	{
		// The shared forms called below take no word as an argument, so this copy has to be made
		// before them. An operation that skipped it would decode the register fields and
		// destination mask of whichever instruction was stored last.
		Vu0().code = cpuRegs.opcodeWord;
		// The operations in this file ignore the returned word, because the shared forms read
		// VU0's `code` themselves.
		return Vu0().code;
	}

	// Without a pipeline the flags are architectural at once: the status summary replaces bits 0-3,
	// joins the sticky bits 6-9 and clears I and D (4, 5); the divide's copies in 10 and 11 stay.
	void PublishFlags()
	{
		// Two sets of flags are involved: `status` and `mac` are the working values, while the
		// STATUS and MAC slots of VI hold the architectural ones. Data goes only from the first
		// set to the second here.
		VURegs& vu = Vu0();
		const u32 summary = vu.status & 0xF;
		u32& status = vu.VI[VUReg::STATUS].UL;
		// Example: with 0x491 in the register (bits 0, 4, 7 and 10) and a summary of 1, the mask
		// leaves 0x480, the shifted summary adds 0x40 and the plain one adds 1, giving 0x4C1. Bit
		// 4 is gone, sticky bit 7 survives, sticky bit 6 is new and bit 10 is untouched. Sticky
		// bits are only ever added here, never cleared.
		status = (status & 0xFC0) | summary << 6 | summary;
		// MAC has no sticky part, so the whole word is replaced by that of the latest operation.
		vu.VI[VUReg::MAC].UL = vu.mac;
	}

	// The common body of the arithmetic operations: `op` picks the calculation, `Operand` the
	// source of the second operand and `Dest` whether the result goes to fd or the accumulator.
	// All three are fixed at compile time, so each macro name gets its own instance.
	template <Op op, typename Operand, typename Dest>
	void Fmac()
	{
		TakeWord();
		Arith<0, op, Operand, Dest>();
		// Must come after the arithmetic; published earlier, the registers would show the flags of
		// the operation before this one.
		PublishFlags();
	}

	// MAX and MINI differ from Fmac in that nothing is published afterwards, so the architectural
	// STATUS and MAC still describe the last operation that did publish.
	template <bool is_max, typename Operand>
	void Order()
	{
		TakeWord();
		MaxMin<0, is_max, Operand>();
	}
} // namespace

// NAME forms the function name and OP the calculation. They are separate because ADD and ADDA both
// use Op::Add and differ only in DEST. The suffixes x, y, z and w become Broadcast<0> to
// Broadcast<3>.
#define VU_MACRO_BROADCAST(NAME, OP, DEST)                                                                                       \
	void V##NAME##x()                                                                                                            \
	{                                                                                                                            \
		Fmac<Op::OP, Broadcast<0>, DEST>();                                                                                      \
	}                                                                                                                            \
	void V##NAME##y()                                                                                                            \
	{                                                                                                                            \
		Fmac<Op::OP, Broadcast<1>, DEST>();                                                                                      \
	}                                                                                                                            \
	void V##NAME##z()                                                                                                            \
	{                                                                                                                            \
		Fmac<Op::OP, Broadcast<2>, DEST>();                                                                                      \
	}                                                                                                                            \
	void V##NAME##w()                                                                                                            \
	{                                                                                                                            \
		Fmac<Op::OP, Broadcast<3>, DEST>();                                                                                      \
	}

#define VU_MACRO_FAMILY(NAME, OP, DEST)                                                                                          \
	VU_MACRO_BROADCAST(NAME, OP, DEST)                                                                                           \
	void V##NAME()                                                                                                               \
	{                                                                                                                            \
		Fmac<Op::OP, Vector, DEST>();                                                                                            \
	}                                                                                                                            \
	void V##NAME##i()                                                                                                            \
	{                                                                                                                            \
		Fmac<Op::OP, IReg, DEST>();                                                                                              \
	}                                                                                                                            \
	void V##NAME##q()                                                                                                            \
	{                                                                                                                            \
		Fmac<Op::OP, QReg, DEST>();                                                                                              \
	}

// For example, this row defines VADDx as Fmac<Op::Add, Broadcast<0>, ToFd>, and the ADDA row
// defines VADDAx with ToAcc instead. The names produced must match the declarations generated from
// the tables in VUmacro.h.
VU_MACRO_FAMILY(ADD, Add, ToFd)
VU_MACRO_FAMILY(SUB, Sub, ToFd)
VU_MACRO_FAMILY(MUL, Mul, ToFd)
VU_MACRO_FAMILY(MADD, Madd, ToFd)
VU_MACRO_FAMILY(MSUB, Msub, ToFd)
VU_MACRO_FAMILY(ADDA, Add, ToAcc)
VU_MACRO_FAMILY(SUBA, Sub, ToAcc)
VU_MACRO_FAMILY(MULA, Mul, ToAcc)
VU_MACRO_FAMILY(MADDA, Madd, ToAcc)
VU_MACRO_FAMILY(MSUBA, Msub, ToAcc)

#undef VU_MACRO_FAMILY
#undef VU_MACRO_BROADCAST

#define VU_MACRO_ORDER(NAME, IS_MAX)                                                                                             \
	void V##NAME##x()                                                                                                            \
	{                                                                                                                            \
		Order<IS_MAX, Broadcast<0>>();                                                                                           \
	}                                                                                                                            \
	void V##NAME##y()                                                                                                            \
	{                                                                                                                            \
		Order<IS_MAX, Broadcast<1>>();                                                                                           \
	}                                                                                                                            \
	void V##NAME##z()                                                                                                            \
	{                                                                                                                            \
		Order<IS_MAX, Broadcast<2>>();                                                                                           \
	}                                                                                                                            \
	void V##NAME##w()                                                                                                            \
	{                                                                                                                            \
		Order<IS_MAX, Broadcast<3>>();                                                                                           \
	}                                                                                                                            \
	void V##NAME()                                                                                                               \
	{                                                                                                                            \
		Order<IS_MAX, Vector>();                                                                                                 \
	}                                                                                                                            \
	void V##NAME##i()                                                                                                            \
	{                                                                                                                            \
		Order<IS_MAX, IReg>();                                                                                                   \
	}

VU_MACRO_ORDER(MAX, true)
VU_MACRO_ORDER(MINI, false)

#undef VU_MACRO_ORDER

void VOPMULA()
{
	// The same three steps as Fmac, written out because OpMula takes only the unit and has no
	// operand or destination to choose.
	TakeWord();
	OpMula<0>();
	PublishFlags();
}

void VOPMSUB()
{
	// As in VOPMULA, the word goes in first and the flags come out last.
	TakeWord();
	OpMsub<0>();
	PublishFlags();
}

void VABS()
{
	// No flags are published after Abs, so a status read that follows still sees those of the
	// earlier arithmetic.
	TakeWord();
	Abs<0>();
}

void VNOP()
{
	// Replacing VU0's `code` is the only effect; registers and flags keep their values.
	TakeWord();
}
