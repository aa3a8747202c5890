// The unpack emitters: for each VIF format, the NEON load, widening and lane work that turns one
// packed vector into four 32-bit lanes in outVec, and the vector's store.
#include "wexlo/emu/VIF/Vif_UnpackNEON.h"

#include "common/Console.h"

using namespace vixl::aarch64;

VifUnpackNEON_Base::VifUnpackNEON_Base()
	: unsignedInput(false)
	, maskFlag(false)
	, loopIteration(0)
	, iterationCount(0)
	, alignment(0)
	, dstOperand(x0, 0)
	, srcOperand(x1, 0)
	, inVec(q1)
	, outVec(q0)
	, scalarTmp(w4)
{
}

void VifUnpackNEON_Base::xMovDest() const
{
	if (IsWriteProtectedOp())
		return;
	if (IsUnmaskedOp())
		armAsm->Str(outVec.Q(), dstOperand);
	else
		doMaskWrite(outVec);
}

void VifUnpackNEON_Base::xShiftR(const VRegister& regX, int n) const
{
	if (unsignedInput)
		armAsm->Ushr(regX.V4S(), regX.V4S(), n);
	else
		armAsm->Sshr(regX.V4S(), regX.V4S(), n);
}

void VifUnpackNEON_Base::xPMOVXX8(const VRegister& regX) const
{
	armAsm->Ldr(regX.S(), srcOperand);
	if (unsignedInput)
	{
		armAsm->Uxtl(regX.V8H(), regX.V8B());
		armAsm->Uxtl(regX.V4S(), regX.V4H());
	}
	else
	{
		armAsm->Sxtl(regX.V8H(), regX.V8B());
		armAsm->Sxtl(regX.V4S(), regX.V4H());
	}
}

void VifUnpackNEON_Base::xPMOVXX16(const VRegister& regX) const
{
	armAsm->Ldr(regX.D(), srcOperand);
	if (unsignedInput)
		armAsm->Uxtl(regX.V4S(), regX.V4H());
	else
		armAsm->Sxtl(regX.V4S(), regX.V4H());
}

void VifUnpackNEON_Base::ClearLaneW() const
{
	armAsm->Ins(outVec.V4S(), 3, wzr);
}

// ---- S: one value in all four lanes; a group load serves four vectors ----------------------------

void VifUnpackNEON_Base::xUPK_S_32() const
{
	if (loopIteration == 0)
		armAsm->Ldr(inVec.Q(), srcOperand);
	if (IsInputMasked())
		return;
	armAsm->Dup(outVec.V4S(), inVec.V4S(), loopIteration);
}

void VifUnpackNEON_Base::xUPK_S_16() const
{
	if (loopIteration == 0)
		xPMOVXX16(inVec);
	if (IsInputMasked())
		return;
	armAsm->Dup(outVec.V4S(), inVec.V4S(), loopIteration);
}

void VifUnpackNEON_Base::xUPK_S_8() const
{
	if (loopIteration == 0)
		xPMOVXX8(inVec);
	if (IsInputMasked())
		return;
	armAsm->Dup(outVec.V4S(), inVec.V4S(), loopIteration);
}

// ---- V2: (x, y, x, y); a group load serves two vectors ----------------------------------------

void VifUnpackNEON_Base::xUPK_V2_32() const
{
	if (loopIteration == 0)
		armAsm->Ldr(inVec.Q(), srcOperand);
	if (IsInputMasked())
		return;
	armAsm->Dup(outVec.V2D(), inVec.V2D(), loopIteration);
	if (alignment != 0)
		ClearLaneW();
}

void VifUnpackNEON_Base::xUPK_V2_16() const
{
	if (loopIteration == 0)
		xPMOVXX16(inVec);
	if (IsInputMasked())
		return;
	armAsm->Dup(outVec.V2D(), inVec.V2D(), loopIteration);
}

void VifUnpackNEON_Base::xUPK_V2_8() const
{
	if (loopIteration == 0)
		xPMOVXX8(inVec);
	if (IsInputMasked())
		return;
	armAsm->Dup(outVec.V2D(), inVec.V2D(), loopIteration);
}

// ---- V3: a whole vector's load, whose w is the next element, cleared where the loop says --------

void VifUnpackNEON_Base::xUPK_V3_32() const
{
	if (IsInputMasked())
		return;
	armAsm->Ldr(outVec.Q(), srcOperand);
	if (static_cast<u32>(loopIteration) != alignment)
		ClearLaneW();
}

void VifUnpackNEON_Base::xUPK_V3_16() const
{
	if (IsInputMasked())
		return;
	xPMOVXX16(outVec);
	if ((loopIteration & 1) == 0 && ((static_cast<u32>(loopIteration / 4) - alignment) & 3) == 3)
		ClearLaneW();
}

void VifUnpackNEON_Base::xUPK_V3_8() const
{
	if (IsInputMasked())
		return;
	xPMOVXX8(outVec);
	if (static_cast<u32>(loopIteration) != alignment)
		ClearLaneW();
}

// ---- V4 ----------------------------------------------------------------------------------------

void VifUnpackNEON_Base::xUPK_V4_32() const
{
	if (IsInputMasked())
		return;
	armAsm->Ldr(outVec.Q(), srcOperand);
}

void VifUnpackNEON_Base::xUPK_V4_16() const
{
	if (IsInputMasked())
		return;
	xPMOVXX16(outVec);
}

void VifUnpackNEON_Base::xUPK_V4_8() const
{
	if (IsInputMasked())
		return;
	xPMOVXX8(outVec);
}

// One halfword in 5:5:5:1: each field lands at bit 3 (the last at bit 7) of its lane, then every lane
// keeps its low 8 bits.
void VifUnpackNEON_Base::xUPK_V4_5() const
{
	if (IsInputMasked())
		return;
	armAsm->Ldrh(scalarTmp, srcOperand);
	armAsm->Lsl(scalarTmp, scalarTmp, 3);
	armAsm->Dup(outVec.V4S(), scalarTmp);
	for (int lane = 1; lane <= 3; lane++)
	{
		armAsm->Lsr(scalarTmp, scalarTmp, 8);
		armAsm->Lsl(scalarTmp, scalarTmp, lane == 3 ? 7 : 3);
		armAsm->Ins(outVec.V4S(), lane, scalarTmp);
	}
	armAsm->Shl(outVec.V4S(), outVec.V4S(), 24);
	armAsm->Ushr(outVec.V4S(), outVec.V4S(), 24);
}

void VifUnpackNEON_Base::xUnpack(int fmt) const
{
	switch (fmt)
	{
		case 0: xUPK_S_32(); break;
		case 1: xUPK_S_16(); break;
		case 2: xUPK_S_8(); break;
		case 4: xUPK_V2_32(); break;
		case 5: xUPK_V2_16(); break;
		case 6: xUPK_V2_8(); break;
		case 8: xUPK_V3_32(); break;
		case 9: xUPK_V3_16(); break;
		case 10: xUPK_V3_8(); break;
		case 12: xUPK_V4_32(); break;
		case 13: xUPK_V4_16(); break;
		case 14: xUPK_V4_8(); break;
		case 15: xUPK_V4_5(); break;
		default: Console.Warning("Vpu/Vif: Invalid Unpack %d", fmt); break;
	}
}
