// Inside the vector units: the register-usage record a step fills for each half of a pair, the
// opcode and record tables the step dispatches through, the flag functions, and the pipeline model
// (stalls, entering work, retirement, flush) with VU1's XGKICK transfer to GIF path 1.
#pragma once

#include "wexlo/emu/EE/VU.h"

#include <array>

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
	u32 VIread = 0; // also bit 19 for the accumulator, bit 24 for a VF00 source
	s32 cycles = 0;
};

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

void VU0unknown();
void VU1unknown();
void VU0regsunknown(_VURegsNum* VUregsn);
void VU1regsunknown(_VURegsNum* VUregsn);
void VU1MI_XGKICK();
void VU1regsMI_XGKICK(_VURegsNum* VUregsn);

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
