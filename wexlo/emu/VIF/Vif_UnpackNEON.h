// The VIF unpack recompiler's code builders: the per-format emitters of one vector's load, widening
// and store (VifUnpackNEON_Base), and the routine builder of one cached unpack shape with its loop,
// row and column set-up, write masks and MODE (VifUnpackNEON_Dynarec). Both emit through the
// thread's current arm64 assembler.
#pragma once

#include "common/Types.h"
#include "wexlo/arm64/AsmHelpers.h"
#include "wexlo/emu/VIF/Vif_Unpack.h"

class VifUnpackNEON_Base
{
public:
	VifUnpackNEON_Base();
	virtual ~VifUnpackNEON_Base() = default;

	// Emits format fmt's load and widening of the next vector into outVec (nothing for 3, 7, 11).
	virtual void xUnpack(int fmt) const;
	// The situation of the vector being built, which the routine builder decides.
	virtual bool IsWriteProtectedOp() const = 0;
	virtual bool IsInputMasked() const = 0;
	virtual bool IsUnmaskedOp() const = 0;
	// Emits the vector's store: none when protected, plain when unmasked, else the masked write.
	virtual void xMovDest() const;

protected:
	virtual void doMaskWrite(const a64::VRegister& regX) const = 0;

	virtual void xShiftR(const a64::VRegister& regX, int n) const;
	virtual void xPMOVXX8(const a64::VRegister& regX) const;
	virtual void xPMOVXX16(const a64::VRegister& regX) const;

	virtual void xUPK_S_32() const;
	virtual void xUPK_S_16() const;
	virtual void xUPK_S_8() const;
	virtual void xUPK_V2_32() const;
	virtual void xUPK_V2_16() const;
	virtual void xUPK_V2_8() const;
	virtual void xUPK_V3_32() const;
	virtual void xUPK_V3_16() const;
	virtual void xUPK_V3_8() const;
	virtual void xUPK_V4_32() const;
	virtual void xUPK_V4_16() const;
	virtual void xUPK_V4_8() const;
	virtual void xUPK_V4_5() const;

	// Lane w of outVec = 0.
	void ClearLaneW() const;

public:
	bool unsignedInput; // zero-extend narrow values
	bool maskFlag;      // the unpack uses MASK
	s32 loopIteration;  // position in a group of vectors sharing one source load
	u32 iterationCount;
	u32 alignment;              // the block's alignment byte
	a64::MemOperand dstOperand; // [x0 + offset] of the next destination quadword
	a64::MemOperand srcOperand; // [x1 + offset] of the next source bytes
	a64::VRegister inVec;       // q1
	a64::VRegister outVec;      // q0
	a64::Register scalarTmp;    // w4
};

class VifUnpackNEON_Dynarec final : public VifUnpackNEON_Base
{
public:
	VifUnpackNEON_Dynarec(const nVifStruct& vif_, const nVifBlock& vifBlock_);

	bool IsWriteProtectedOp() const override { return vectorProtected; }
	bool IsInputMasked() const override { return vectorInputMasked; }
	bool IsUnmaskedOp() const override { return !modeOp && !maskFlag; }

	// Emits the whole routine of the block into the current assembler, ending with its return.
	void CompileRoutine();

protected:
	void doMaskWrite(const a64::VRegister& regX) const override;

private:
	void LoadRowAndColumns(u32 wlx) const;
	void DecideVector();
	void PreStep(int fmt);
	void PostStep(int fmt);
	void StoreUnprotectedLanes(const a64::VRegister& regX, u32 protectedLanes) const;

public:
	bool fillMode;          // CL < WL, WL 0 as 256
	u32 modeOp;             // MODE & 3; 0 for V4-5
	bool vectorProtected;   // the vector leaves memory alone
	bool vectorInputMasked; // the vector takes no input
	const nVifStruct& unit;
	const nVifBlock& block;
	u32 cyclePos;
};

// Emits dest = src in the lanes of xyzw (x = 8, y = 4, z = 2, w = 1). The flags have no effect.
void mVUmergeRegs(
	const a64::VRegister& dest, const a64::VRegister& src, int xyzw, bool modXYZW = false, bool canModifySrc = false);

// The routine of the unit's current unpack (compiled and cached on a miss) when it fits VU memory at
// the unpack's write address; null sends the unpack to the interpreter.
template <int idx>
const nVifBlock* dVifRoutine(bool isFill);
