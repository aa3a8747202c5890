// The upper FMAC operations that write VF[fd]: ADD, SUB, MUL, MADD and MSUB with a broadcast
// component, Q, I or a whole vector, MAX and MINI, and OPMSUB, for both units: the instances of the
// shared forms on each unit's register file.
#include "wexlo/emu/EE/VUarith.h"

// Defines the no-argument functions that run the upper operations with a vector register as their
// destination, one function per operation, operand form and unit. The macros only choose template
// arguments: the unit number, the operation, where the second operand comes from and, for the
// arithmetic, ToFd as the destination. The work is done in the shared templates of VUArith, so a
// change of behaviour belongs there and a change of the set of operations belongs in the lists
// below. Nothing is passed at run time, as each function is tied to its unit when it is compiled.
VECTOR RDzero;

using namespace VUArith;

// Each member once per unit: VU0MI_ on vuRegs[0], VU1MI_ on vuRegs[1].
#define VU_DEFINE_BROADCAST(NAME, OP)                                                                                            \
	void VU0MI_##NAME##x()                                                                                                       \
	{                                                                                                                            \
		Arith<0, Op::OP, Broadcast<0>, ToFd>();                                                                                  \
	}                                                                                                                            \
	void VU0MI_##NAME##y()                                                                                                       \
	{                                                                                                                            \
		Arith<0, Op::OP, Broadcast<1>, ToFd>();                                                                                  \
	}                                                                                                                            \
	void VU0MI_##NAME##z()                                                                                                       \
	{                                                                                                                            \
		Arith<0, Op::OP, Broadcast<2>, ToFd>();                                                                                  \
	}                                                                                                                            \
	void VU0MI_##NAME##w()                                                                                                       \
	{                                                                                                                            \
		Arith<0, Op::OP, Broadcast<3>, ToFd>();                                                                                  \
	}                                                                                                                            \
	void VU1MI_##NAME##x()                                                                                                       \
	{                                                                                                                            \
		Arith<1, Op::OP, Broadcast<0>, ToFd>();                                                                                  \
	}                                                                                                                            \
	void VU1MI_##NAME##y()                                                                                                       \
	{                                                                                                                            \
		Arith<1, Op::OP, Broadcast<1>, ToFd>();                                                                                  \
	}                                                                                                                            \
	void VU1MI_##NAME##z()                                                                                                       \
	{                                                                                                                            \
		Arith<1, Op::OP, Broadcast<2>, ToFd>();                                                                                  \
	}                                                                                                                            \
	void VU1MI_##NAME##w()                                                                                                       \
	{                                                                                                                            \
		Arith<1, Op::OP, Broadcast<3>, ToFd>();                                                                                  \
	}

// Maximum and minimum go through MaxMin instead of Arith: a boolean chooses between them, and
// neither an Op nor a destination is given. The component index follows the name suffix, x = 0, y
// = 1, z = 2 and w = 3, so MINI with suffix z on unit 1 becomes VU1MI_MINIz and calls MaxMin<1,
// false, Broadcast<2>>. One use of the macro defines eight functions, four for each unit. An index
// that does not match its suffix would still compile and would silently use the wrong component.
#define VU_DEFINE_MAXMIN_BROADCAST(NAME, IS_MAX)                                                                                 \
	void VU0MI_##NAME##x()                                                                                                       \
	{                                                                                                                            \
		MaxMin<0, IS_MAX, Broadcast<0>>();                                                                                       \
	}                                                                                                                            \
	void VU0MI_##NAME##y()                                                                                                       \
	{                                                                                                                            \
		MaxMin<0, IS_MAX, Broadcast<1>>();                                                                                       \
	}                                                                                                                            \
	void VU0MI_##NAME##z()                                                                                                       \
	{                                                                                                                            \
		MaxMin<0, IS_MAX, Broadcast<2>>();                                                                                       \
	}                                                                                                                            \
	void VU0MI_##NAME##w()                                                                                                       \
	{                                                                                                                            \
		MaxMin<0, IS_MAX, Broadcast<3>>();                                                                                       \
	}                                                                                                                            \
	void VU1MI_##NAME##x()                                                                                                       \
	{                                                                                                                            \
		MaxMin<1, IS_MAX, Broadcast<0>>();                                                                                       \
	}                                                                                                                            \
	void VU1MI_##NAME##y()                                                                                                       \
	{                                                                                                                            \
		MaxMin<1, IS_MAX, Broadcast<1>>();                                                                                       \
	}                                                                                                                            \
	void VU1MI_##NAME##z()                                                                                                       \
	{                                                                                                                            \
		MaxMin<1, IS_MAX, Broadcast<2>>();                                                                                       \
	}                                                                                                                            \
	void VU1MI_##NAME##w()                                                                                                       \
	{                                                                                                                            \
		MaxMin<1, IS_MAX, Broadcast<3>>();                                                                                       \
	}

// Defines one function per unit for an operand that needs no component suffix. Unlike the
// broadcast macro, it adds nothing to NAME, so the caller writes the q or i as part of the name
// and must pass the matching operand: MULq goes with QReg and MULi with IReg. Despite the macro's
// name, the whole-vector forms use it too, with Vector as the operand and no suffix. OP must be
// the name of a member of Op, because it is placed directly after Op::.
#define VU_DEFINE_SCALAR(NAME, OP, OPERAND)                                                                                      \
	void VU0MI_##NAME()                                                                                                          \
	{                                                                                                                            \
		Arith<0, Op::OP, OPERAND, ToFd>();                                                                                       \
	}                                                                                                                            \
	void VU1MI_##NAME()                                                                                                          \
	{                                                                                                                            \
		Arith<1, Op::OP, OPERAND, ToFd>();                                                                                       \
	}

#define VU_DEFINE_MAXMIN(NAME, IS_MAX, OPERAND)                                                                                  \
	void VU0MI_##NAME()                                                                                                          \
	{                                                                                                                            \
		MaxMin<0, IS_MAX, OPERAND>();                                                                                            \
	}                                                                                                                            \
	void VU1MI_##NAME()                                                                                                          \
	{                                                                                                                            \
		MaxMin<1, IS_MAX, OPERAND>();                                                                                            \
	}

// These lists decide which functions exist. The first argument makes the function's name and the
// second chooses the operation, and nothing ties the two together, so a wrong pairing compiles
// without complaint. ADD with Add gives VU0MI_ADDx, which calls Arith<0, Op::Add, Broadcast<0>,
// ToFd>. The seven broadcast lines make 56 functions and the nineteen single-form lines make 38,
// so there are 94 in all, 47 for each unit. MAX and MINI have I, broadcast and whole-vector forms
// but no Q form, which is why the Q lines cover only the five arithmetic operations.
VU_DEFINE_BROADCAST(ADD, Add)
VU_DEFINE_BROADCAST(SUB, Sub)
VU_DEFINE_BROADCAST(MADD, Madd)
VU_DEFINE_BROADCAST(MSUB, Msub)
VU_DEFINE_BROADCAST(MUL, Mul)
VU_DEFINE_MAXMIN_BROADCAST(MAX, true)
VU_DEFINE_MAXMIN_BROADCAST(MINI, false)

VU_DEFINE_SCALAR(MULq, Mul, QReg)
VU_DEFINE_SCALAR(ADDq, Add, QReg)
VU_DEFINE_SCALAR(MADDq, Madd, QReg)
VU_DEFINE_SCALAR(SUBq, Sub, QReg)
VU_DEFINE_SCALAR(MSUBq, Msub, QReg)
VU_DEFINE_SCALAR(MULi, Mul, IReg)
VU_DEFINE_SCALAR(ADDi, Add, IReg)
VU_DEFINE_SCALAR(MADDi, Madd, IReg)
VU_DEFINE_SCALAR(SUBi, Sub, IReg)
VU_DEFINE_SCALAR(MSUBi, Msub, IReg)
VU_DEFINE_MAXMIN(MAXi, true, IReg)
VU_DEFINE_MAXMIN(MINIi, false, IReg)

VU_DEFINE_SCALAR(ADD, Add, Vector)
VU_DEFINE_SCALAR(SUB, Sub, Vector)
VU_DEFINE_SCALAR(MUL, Mul, Vector)
VU_DEFINE_SCALAR(MADD, Madd, Vector)
VU_DEFINE_SCALAR(MSUB, Msub, Vector)
VU_DEFINE_MAXMIN(MAX, true, Vector)
VU_DEFINE_MAXMIN(MINI, false, Vector)

void VU0MI_OPMSUB()
{
	OpMsub<0>();
}
// Written out by hand like its VU0 twin, since a macro would serve just this one operation.
void VU1MI_OPMSUB()
{
	// The unit argument must agree with the VU1 in the function's name. With 0 here the operation
	// would work on the registers of the other unit, and the compiler would not object.
	OpMsub<1>();
}
