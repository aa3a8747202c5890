// Inside the vector units: the register-usage record a step fills for each half of a pair, the
// opcode and record tables the step dispatches through, the flag functions, and the pipeline model
// (stalls, entering work, retirement, flush) with VU1's XGKICK transfer to GIF path 1.
#pragma once

#include "wexlo/emu/EE/VU.h"

#include <array>
#include <cstddef>

// Pipelines as numbered in the record's pipe field.
enum VUPipe : u8
{
	VUPIPE_NONE = 0,
	VUPIPE_FMAC = 1,
	VUPIPE_FDIV = 2,
	VUPIPE_EFU = 3,
	VUPIPE_IALU = 4,
	VUPIPE_BRANCH = 5,
	VUPIPE_XGKICK = 6,
};

// What one instruction reads, writes and how long its result takes.
struct _VURegsNum
{
	u8 pipe = 0;
	u8 VFwrite = 0; // 0 = none
	u8 VFwxyzw = 0; // bit 3 x .. bit 0 w
	u8 VFr0xyzw = 0;
	u8 VFr1xyzw = 0;
	u8 VFread0 = 0; // 0 = none
	u8 VFread1 = 0;
	u32 VIwrite = 0; // bit n = VI slot n (16 status, 17 MAC, 18 clip, 21 I, 22 Q, 23 P)
	u32 VIread = 0;  // also bit 19 for the accumulator, bit 24 for a VF00 source
	s32 cycles = 0;
};
static_assert(offsetof(_VURegsNum, VFwrite) == 1 && offsetof(_VURegsNum, VFr0xyzw) == 3 && offsetof(_VURegsNum, VFread0) == 5 &&
	offsetof(_VURegsNum, VFread1) == 6 && offsetof(_VURegsNum, VIwrite) == 8 && offsetof(_VURegsNum, VIread) == 12 &&
	offsetof(_VURegsNum, cycles) == 16);

// Control-register bits of the record's sets.
inline constexpr u32 VUREG_STATUS_BIT = 1u << 16;
inline constexpr u32 VUREG_CLIP_BIT = 1u << 18;
inline constexpr u32 VUREG_Q_BIT = 1u << 22;
inline constexpr u32 VUREG_P_BIT = 1u << 23;

using VUOp = void (*)();
using VURegsOp = void (*)(_VURegsNum*);

// Upper tables by bits 5-0, lower tables by bits 31-25.
extern const std::array<VUOp, 64> VU0_UPPER_OPCODE;
extern const std::array<VUOp, 64> VU1_UPPER_OPCODE;
extern const std::array<VUOp, 128> VU0_LOWER_OPCODE;
extern const std::array<VUOp, 128> VU1_LOWER_OPCODE;
extern const std::array<VURegsOp, 64> VU0regs_UPPER_OPCODE;
extern const std::array<VURegsOp, 64> VU1regs_UPPER_OPCODE;
extern const std::array<VURegsOp, 128> VU0regs_LOWER_OPCODE;
extern const std::array<VURegsOp, 128> VU1regs_LOWER_OPCODE;

// The second levels of the tables, each with the dispatcher that reads its index from `code`:
// upper opcodes 0x3C-0x3F go on by bits 10-6 (the FD tables), lower opcode 64 by bits 5-0 (LowerOP),
// whose entries 60-63 go on by bits 10-6 (the T3 tables). The record tables mirror them.
extern const std::array<VUOp, 32> VU0_UPPER_FD_00_TABLE, VU0_UPPER_FD_01_TABLE, VU0_UPPER_FD_10_TABLE, VU0_UPPER_FD_11_TABLE;
extern const std::array<VUOp, 32> VU1_UPPER_FD_00_TABLE, VU1_UPPER_FD_01_TABLE, VU1_UPPER_FD_10_TABLE, VU1_UPPER_FD_11_TABLE;
extern const std::array<VURegsOp, 32> VU0regs_UPPER_FD_00_TABLE, VU0regs_UPPER_FD_01_TABLE, VU0regs_UPPER_FD_10_TABLE,
	VU0regs_UPPER_FD_11_TABLE;
extern const std::array<VURegsOp, 32> VU1regs_UPPER_FD_00_TABLE, VU1regs_UPPER_FD_01_TABLE, VU1regs_UPPER_FD_10_TABLE,
	VU1regs_UPPER_FD_11_TABLE;
extern const std::array<VUOp, 64> VU0LowerOP_TABLE, VU1LowerOP_TABLE;
extern const std::array<VURegsOp, 64> VU0regsLowerOP_TABLE, VU1regsLowerOP_TABLE;
extern const std::array<VUOp, 32> VU0LowerOP_T3_00_TABLE, VU0LowerOP_T3_01_TABLE, VU0LowerOP_T3_10_TABLE, VU0LowerOP_T3_11_TABLE;
extern const std::array<VUOp, 32> VU1LowerOP_T3_00_TABLE, VU1LowerOP_T3_01_TABLE, VU1LowerOP_T3_10_TABLE, VU1LowerOP_T3_11_TABLE;
extern const std::array<VURegsOp, 32> VU0regsLowerOP_T3_00_TABLE, VU0regsLowerOP_T3_01_TABLE, VU0regsLowerOP_T3_10_TABLE,
	VU0regsLowerOP_T3_11_TABLE;
extern const std::array<VURegsOp, 32> VU1regsLowerOP_T3_00_TABLE, VU1regsLowerOP_T3_01_TABLE, VU1regsLowerOP_T3_10_TABLE,
	VU1regsLowerOP_T3_11_TABLE;

void VU0_UPPER_FD_00();
void VU0_UPPER_FD_01();
void VU0_UPPER_FD_10();
void VU0_UPPER_FD_11();
void VU1_UPPER_FD_00();
void VU1_UPPER_FD_01();
void VU1_UPPER_FD_10();
void VU1_UPPER_FD_11();
void VU0regs_UPPER_FD_00(_VURegsNum* VUregsn);
void VU0regs_UPPER_FD_01(_VURegsNum* VUregsn);
void VU0regs_UPPER_FD_10(_VURegsNum* VUregsn);
void VU0regs_UPPER_FD_11(_VURegsNum* VUregsn);
void VU1regs_UPPER_FD_00(_VURegsNum* VUregsn);
void VU1regs_UPPER_FD_01(_VURegsNum* VUregsn);
void VU1regs_UPPER_FD_10(_VURegsNum* VUregsn);
void VU1regs_UPPER_FD_11(_VURegsNum* VUregsn);
void VU0LowerOP();
void VU1LowerOP();
void VU0regsLowerOP(_VURegsNum* VUregsn);
void VU1regsLowerOP(_VURegsNum* VUregsn);
void VU0LowerOP_T3_00();
void VU0LowerOP_T3_01();
void VU0LowerOP_T3_10();
void VU0LowerOP_T3_11();
void VU1LowerOP_T3_00();
void VU1LowerOP_T3_01();
void VU1LowerOP_T3_10();
void VU1LowerOP_T3_11();
void VU0regsLowerOP_T3_00(_VURegsNum* VUregsn);
void VU0regsLowerOP_T3_01(_VURegsNum* VUregsn);
void VU0regsLowerOP_T3_10(_VURegsNum* VUregsn);
void VU0regsLowerOP_T3_11(_VURegsNum* VUregsn);
void VU1regsLowerOP_T3_00(_VURegsNum* VUregsn);
void VU1regsLowerOP_T3_01(_VURegsNum* VUregsn);
void VU1regsLowerOP_T3_10(_VURegsNum* VUregsn);
void VU1regsLowerOP_T3_11(_VURegsNum* VUregsn);

void VU0unknown();
void VU1unknown();
void VU0regsunknown(_VURegsNum* VUregsn);
void VU1regsunknown(_VURegsNum* VUregsn);
void VU0MI_NOP();
void VU1MI_NOP();
void VU0regsMI_NOP(_VURegsNum* VUregsn);
void VU1regsMI_NOP(_VURegsNum* VUregsn);

// The upper operations that write VF[fd], with their opcodes (bits 5-0 of the upper word).
// clang-format off
#define VU_UPPER_FD_OPS(X) \
	X(0x00, ADDx) X(0x01, ADDy) X(0x02, ADDz) X(0x03, ADDw) \
	X(0x04, SUBx) X(0x05, SUBy) X(0x06, SUBz) X(0x07, SUBw) \
	X(0x08, MADDx) X(0x09, MADDy) X(0x0A, MADDz) X(0x0B, MADDw) \
	X(0x0C, MSUBx) X(0x0D, MSUBy) X(0x0E, MSUBz) X(0x0F, MSUBw) \
	X(0x10, MAXx) X(0x11, MAXy) X(0x12, MAXz) X(0x13, MAXw) \
	X(0x14, MINIx) X(0x15, MINIy) X(0x16, MINIz) X(0x17, MINIw) \
	X(0x18, MULx) X(0x19, MULy) X(0x1A, MULz) X(0x1B, MULw) \
	X(0x1C, MULq) X(0x1D, MAXi) X(0x1E, MULi) X(0x1F, MINIi) \
	X(0x20, ADDq) X(0x21, MADDq) X(0x22, ADDi) X(0x23, MADDi) \
	X(0x24, SUBq) X(0x25, MSUBq) X(0x26, SUBi) X(0x27, MSUBi) \
	X(0x28, ADD) X(0x29, MADD) X(0x2A, MUL) X(0x2B, MAX) \
	X(0x2C, SUB) X(0x2D, MSUB) X(0x2E, OPMSUB) X(0x2F, MINI)
// clang-format on

#define VU_DECLARE_UPPER_FD_OP(opcode, name)                                                                                     \
	void VU0MI_##name();                                                                                                         \
	void VU1MI_##name();                                                                                                         \
	void VU0regsMI_##name(_VURegsNum* VUregsn);                                                                                  \
	void VU1regsMI_##name(_VURegsNum* VUregsn);
VU_UPPER_FD_OPS(VU_DECLARE_UPPER_FD_OP)
#undef VU_DECLARE_UPPER_FD_OP

// The first half of the lower operations, with their opcodes (bits 31-25 of the lower word); each
// enters the record table together with its operation, so that the record tables keep the unknown
// record exactly where the opcode tables keep the unknown operation.
// clang-format off
#define VU_LOWER_FIRST_HALF_OPS(X) \
	X(0, LQ) X(1, SQ) X(4, ILW) X(5, ISW) X(8, IADDIU) X(9, ISUBIU) \
	X(16, FCEQ) X(17, FCSET) X(18, FCAND) X(19, FCOR) X(20, FSEQ) X(21, FSSET) X(22, FSAND) X(23, FSOR) \
	X(24, FMEQ) X(26, FMAND) X(27, FMOR) X(28, FCGET) \
	X(32, B) X(33, BAL) X(36, JR) X(37, JALR) X(40, IBEQ) X(41, IBNE) X(44, IBLTZ) X(45, IBGTZ) X(46, IBLEZ) X(47, IBGEZ)
// clang-format on

#define VU_DECLARE_LOWER_OP(opcode, name)                                                                                        \
	void VU0MI_##name();                                                                                                         \
	void VU1MI_##name();                                                                                                         \
	void VU0regsMI_##name(_VURegsNum* VUregsn);                                                                                  \
	void VU1regsMI_##name(_VURegsNum* VUregsn);
VU_LOWER_FIRST_HALF_OPS(VU_DECLARE_LOWER_OP)
#undef VU_DECLARE_LOWER_OP

// The upper operations that write the accumulator, ABS, the fixed-point conversions and CLIP, with
// their places in the FD tables as ((bits 10-6) << 2) | bits 1-0 of the upper word.
// clang-format off
#define VU_UPPER_ACC_OPS(X) \
	X(0, ADDAx) X(1, ADDAy) X(2, ADDAz) X(3, ADDAw) \
	X(4, SUBAx) X(5, SUBAy) X(6, SUBAz) X(7, SUBAw) \
	X(8, MADDAx) X(9, MADDAy) X(10, MADDAz) X(11, MADDAw) \
	X(12, MSUBAx) X(13, MSUBAy) X(14, MSUBAz) X(15, MSUBAw) \
	X(16, ITOF0) X(17, ITOF4) X(18, ITOF12) X(19, ITOF15) \
	X(20, FTOI0) X(21, FTOI4) X(22, FTOI12) X(23, FTOI15) \
	X(24, MULAx) X(25, MULAy) X(26, MULAz) X(27, MULAw) \
	X(28, MULAq) X(29, ABS) X(30, MULAi) X(31, CLIP) \
	X(32, ADDAq) X(33, MADDAq) X(34, ADDAi) X(35, MADDAi) \
	X(36, SUBAq) X(37, MSUBAq) X(38, SUBAi) X(39, MSUBAi) \
	X(40, ADDA) X(41, MADDA) X(42, MULA) X(44, SUBA) X(45, MSUBA) X(46, OPMULA)
// clang-format on

#define VU_DECLARE_UPPER_ACC_OP(place, name)                                                                                     \
	void VU0MI_##name();                                                                                                         \
	void VU1MI_##name();
VU_UPPER_ACC_OPS(VU_DECLARE_UPPER_ACC_OP)
#undef VU_DECLARE_UPPER_ACC_OP

// The second half of the lower operations, each entering the record table with its operation: the
// integer arithmetic in LowerOP's own entries (bits 5-0), the moves, memory operations, R, the VIF's
// double-buffer registers and the GIF kick in the T3 tables at ((bits 10-6) << 2) | bits 1-0. XTOP
// and XGKICK do nothing on VU0.
#define VU_LOWEROP_OPS(X) X(48, IADD) X(49, ISUB) X(50, IADDI) X(52, IAND) X(53, IOR)
// clang-format off
#define VU_LOWER_T3_OPS(X) \
	X(48, MOVE) X(49, MR32) X(52, LQI) X(53, SQI) X(54, LQD) X(55, SQD) \
	X(60, MTIR) X(61, MFIR) X(62, ILWR) X(63, ISWR) X(64, RNEXT) X(65, RGET) X(66, RINIT) X(67, RXOR) \
	X(100, MFP) X(104, XTOP) X(105, XITOP) X(108, XGKICK)
// clang-format on
// The divide and elementary-function units' places in the T3 tables, the same way.
// clang-format off
#define VU_LOWER_T3_UNIT_OPS(X) \
	X(56, DIV) X(57, SQRT) X(58, RSQRT) X(59, WAITQ) \
	X(112, ESADD) X(113, ERSADD) X(114, ELENG) X(115, ERLENG) X(116, EATANxy) X(117, EATANxz) X(118, ESUM) \
	X(120, ESQRT) X(121, ERSQRT) X(122, ERCPR) X(123, WAITP) X(124, ESIN) X(125, EATAN) X(126, EEXP)
// clang-format on

#define VU_DECLARE_LOWER_SECOND_HALF_OP(place, name)                                                                             \
	void VU0MI_##name();                                                                                                         \
	void VU1MI_##name();                                                                                                         \
	void VU0regsMI_##name(_VURegsNum* VUregsn);                                                                                  \
	void VU1regsMI_##name(_VURegsNum* VUregsn);
VU_LOWEROP_OPS(VU_DECLARE_LOWER_SECOND_HALF_OP)
VU_LOWER_T3_OPS(VU_DECLARE_LOWER_SECOND_HALF_OP)
VU_LOWER_T3_UNIT_OPS(VU_DECLARE_LOWER_SECOND_HALF_OP)
#undef VU_DECLARE_LOWER_SECOND_HALF_OP

// The divide unit's operations (into the pending Q), the elementary-function unit's (into the
// pending P) and the two waits.
// clang-format off
#define VU_LOWER_DIV_EFU_OPS(X) \
	X(DIV) X(SQRT) X(RSQRT) X(WAITQ) \
	X(ESADD) X(ERSADD) X(ELENG) X(ERLENG) X(EATAN) X(EATANxy) X(EATANxz) X(ESQRT) X(ERSQRT) X(ESIN) X(ERCPR) X(EEXP) \
	X(ESUM) X(WAITP)
// clang-format on

#define VU_DECLARE_DIV_EFU_OP(name)                                                                                              \
	void VU0MI_##name();                                                                                                         \
	void VU1MI_##name();
VU_LOWER_DIV_EFU_OPS(VU_DECLARE_DIV_EFU_OP)
#undef VU_DECLARE_DIV_EFU_OP

// The records of the accumulator, conversion and clip operations.
#define VU_DECLARE_UPPER_ACC_RECORD(place, name)                                                                                 \
	void VU0regsMI_##name(_VURegsNum* VUregsn);                                                                                  \
	void VU1regsMI_##name(_VURegsNum* VUregsn);
VU_UPPER_ACC_OPS(VU_DECLARE_UPPER_ACC_RECORD)
#undef VU_DECLARE_UPPER_ACC_RECORD

// Where an upper operation aimed at VF00 puts its results, so VF00 stays constant. Both units write
// it and nothing reads it.
extern VECTOR RDzero;

// ---- flags ----------------------------------------------------------------------------------------
// Updates one component's MAC bits for the result `f` and returns the bits to store as that result.
u32 VU_MACx_UPDATE(VURegs* VU, float f);
u32 VU_MACy_UPDATE(VURegs* VU, float f);
u32 VU_MACz_UPDATE(VURegs* VU, float f);
u32 VU_MACw_UPDATE(VURegs* VU, float f);
void VU_MACx_CLEAR(VURegs* VU);
void VU_MACy_CLEAR(VURegs* VU);
void VU_MACz_CLEAR(VURegs* VU);
void VU_MACw_CLEAR(VURegs* VU);
// The working status from the working MAC (sticky and divide bits come only through retirement).
void VU_STAT_UPDATE(VURegs* VU);

// ---- pipelines ------------------------------------------------------------------------------------
void _vuTestUpperStalls(VURegs* VU, _VURegsNum* VUregsn);
void _vuTestLowerStalls(VURegs* VU, _VURegsNum* VUregsn);
void _vuTestPipes(VURegs* VU);
void _vuClearFMAC(VURegs* VU);
void _vuAddUpperStalls(VURegs* VU, _VURegsNum* VUregsn);
void _vuAddLowerStalls(VURegs* VU, _VURegsNum* VUregsn);
void _vuFlushAll(VURegs* VU);
void _vuXGKICKTransfer(s32 cycles, bool flush);

// The EE cycle counter the units keep in step with.
u64 vuEECycle();
