// The upper operations that write the accumulator (ADDA, SUBA, MULA, MADDA and MSUBA with a
// broadcast component, Q, I or a whole vector, and OPMULA), ABS, the fixed-point conversions and
// CLIP, for both units: the instances of the shared forms on each unit's register file.
#include "wexlo/emu/EE/VUarith.h"

using namespace VUArith;

// Each member once per unit: VU0MI_ on vuRegs[0], VU1MI_ on vuRegs[1].
#define VU_DEFINE_ACC_FAMILY_ON(U, NAME, OP)                                                                                     \
	void VU##U##MI_##NAME##x()                                                                                                   \
	{                                                                                                                            \
		Arith<U, Op::OP, Broadcast<0>, ToAcc>();                                                                                 \
	}                                                                                                                            \
	void VU##U##MI_##NAME##y()                                                                                                   \
	{                                                                                                                            \
		Arith<U, Op::OP, Broadcast<1>, ToAcc>();                                                                                 \
	}                                                                                                                            \
	void VU##U##MI_##NAME##z()                                                                                                   \
	{                                                                                                                            \
		Arith<U, Op::OP, Broadcast<2>, ToAcc>();                                                                                 \
	}                                                                                                                            \
	void VU##U##MI_##NAME##w()                                                                                                   \
	{                                                                                                                            \
		Arith<U, Op::OP, Broadcast<3>, ToAcc>();                                                                                 \
	}                                                                                                                            \
	void VU##U##MI_##NAME##q()                                                                                                   \
	{                                                                                                                            \
		Arith<U, Op::OP, QReg, ToAcc>();                                                                                         \
	}                                                                                                                            \
	void VU##U##MI_##NAME##i()                                                                                                   \
	{                                                                                                                            \
		Arith<U, Op::OP, IReg, ToAcc>();                                                                                         \
	}                                                                                                                            \
	void VU##U##MI_##NAME()                                                                                                      \
	{                                                                                                                            \
		Arith<U, Op::OP, Vector, ToAcc>();                                                                                       \
	}

// Defines a whole family for both units. The unit is passed as a bare digit because the inner
// macro uses it twice: pasted into the function's name and as the template argument. With 1,
// VU##U##MI_ becomes VU1MI_ and the call becomes Arith<1, ...>, so the name and the register file
// cannot drift apart. A named constant would not do, as its name would be pasted into the
// function's name in place of its value. Each use yields fourteen functions, seven operand forms
// for each of the two units.
#define VU_DEFINE_ACC_FAMILY(NAME, OP)                                                                                           \
	VU_DEFINE_ACC_FAMILY_ON(0, NAME, OP)                                                                                         \
	VU_DEFINE_ACC_FAMILY_ON(1, NAME, OP)

// The five families have the same seven forms, so one line covers each and the total is 70
// functions. The trailing A belongs to the function's name only: the operation is the plain one,
// and ToAcc sends the result to the accumulator. MADDA with Madd gives, among others,
// VU1MI_MADDAw, which calls Arith<1, Op::Madd, Broadcast<3>, ToAcc>. These names correspond to the
// register-usage functions, such as VU1regsMI_MADDAw, so a form added here needs its record as
// well. New families must go above the #undef lines that follow, because the macros end there.
VU_DEFINE_ACC_FAMILY(ADDA, Add)
VU_DEFINE_ACC_FAMILY(SUBA, Sub)
VU_DEFINE_ACC_FAMILY(MULA, Mul)
VU_DEFINE_ACC_FAMILY(MADDA, Madd)
VU_DEFINE_ACC_FAMILY(MSUBA, Msub)

#undef VU_DEFINE_ACC_FAMILY
#undef VU_DEFINE_ACC_FAMILY_ON

#define VU_DEFINE_CONVERSIONS_ON(U)                                                                                              \
	void VU##U##MI_ITOF0()                                                                                                       \
	{                                                                                                                            \
		IntToFloat<U, 0>();                                                                                                      \
	}                                                                                                                            \
	void VU##U##MI_ITOF4()                                                                                                       \
	{                                                                                                                            \
		IntToFloat<U, 4>();                                                                                                      \
	}                                                                                                                            \
	void VU##U##MI_ITOF12()                                                                                                      \
	{                                                                                                                            \
		IntToFloat<U, 12>();                                                                                                     \
	}                                                                                                                            \
	void VU##U##MI_ITOF15()                                                                                                      \
	{                                                                                                                            \
		IntToFloat<U, 15>();                                                                                                     \
	}                                                                                                                            \
	void VU##U##MI_FTOI0()                                                                                                       \
	{                                                                                                                            \
		FloatToInt<U, 0>();                                                                                                      \
	}                                                                                                                            \
	void VU##U##MI_FTOI4()                                                                                                       \
	{                                                                                                                            \
		FloatToInt<U, 4>();                                                                                                      \
	}                                                                                                                            \
	void VU##U##MI_FTOI12()                                                                                                      \
	{                                                                                                                            \
		FloatToInt<U, 12>();                                                                                                     \
	}                                                                                                                            \
	void VU##U##MI_FTOI15()                                                                                                      \
	{                                                                                                                            \
		FloatToInt<U, 15>();                                                                                                     \
	}                                                                                                                            \
	void VU##U##MI_OPMULA()                                                                                                      \
	{                                                                                                                            \
		OpMula<U>();                                                                                                             \
	}                                                                                                                            \
	void VU##U##MI_ABS()                                                                                                         \
	{                                                                                                                            \
		Abs<U>();                                                                                                                \
	}                                                                                                                            \
	void VU##U##MI_CLIP()                                                                                                        \
	{                                                                                                                            \
		Clip<U>();                                                                                                               \
	}

VU_DEFINE_CONVERSIONS_ON(0)
VU_DEFINE_CONVERSIONS_ON(1)

#undef VU_DEFINE_CONVERSIONS_ON
