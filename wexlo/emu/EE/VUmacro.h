// VU0 as the EE executes it in macro mode: one operation per COP2 macro instruction. Each copies the
// EE's instruction word into VU0's `code`, works on vuRegs[0] and finishes within the call, with every
// result and flag visible at once (no pipeline, no latency). The operations run under the EE thread's
// floating-point control word and never change it.
#pragma once

// The operations of the first COP2 macro table, by their position (bits 0-5 of the word).
// clang-format off
#define VU_MACRO_SPECIAL1_OPS(X) \
	X(0, VADDx) X(1, VADDy) X(2, VADDz) X(3, VADDw) \
	X(4, VSUBx) X(5, VSUBy) X(6, VSUBz) X(7, VSUBw) \
	X(8, VMADDx) X(9, VMADDy) X(10, VMADDz) X(11, VMADDw) \
	X(12, VMSUBx) X(13, VMSUBy) X(14, VMSUBz) X(15, VMSUBw) \
	X(16, VMAXx) X(17, VMAXy) X(18, VMAXz) X(19, VMAXw) \
	X(20, VMINIx) X(21, VMINIy) X(22, VMINIz) X(23, VMINIw) \
	X(24, VMULx) X(25, VMULy) X(26, VMULz) X(27, VMULw) \
	X(28, VMULq) X(29, VMAXi) X(30, VMULi) X(31, VMINIi) \
	X(32, VADDq) X(33, VMADDq) X(34, VADDi) X(35, VMADDi) \
	X(36, VSUBq) X(37, VMSUBq) X(38, VSUBi) X(39, VMSUBi) \
	X(40, VADD) X(41, VMADD) X(42, VMUL) X(43, VMAX) \
	X(44, VSUB) X(45, VMSUB) X(46, VOPMSUB) X(47, VMINI) \
	X(48, VIADD) X(49, VISUB) X(50, VIADDI) X(52, VIAND) X(53, VIOR)
// clang-format on

// The operations of the second table, by their position ((bits 6-10) << 2 | bits 0-1).
// clang-format off
#define VU_MACRO_SPECIAL2_OPS(X) \
	X(0, VADDAx) X(1, VADDAy) X(2, VADDAz) X(3, VADDAw) \
	X(4, VSUBAx) X(5, VSUBAy) X(6, VSUBAz) X(7, VSUBAw) \
	X(8, VMADDAx) X(9, VMADDAy) X(10, VMADDAz) X(11, VMADDAw) \
	X(12, VMSUBAx) X(13, VMSUBAy) X(14, VMSUBAz) X(15, VMSUBAw) \
	X(16, VITOF0) X(17, VITOF4) X(18, VITOF12) X(19, VITOF15) \
	X(20, VFTOI0) X(21, VFTOI4) X(22, VFTOI12) X(23, VFTOI15) \
	X(24, VMULAx) X(25, VMULAy) X(26, VMULAz) X(27, VMULAw) \
	X(28, VMULAq) X(29, VABS) X(30, VMULAi) X(31, VCLIPw) \
	X(32, VADDAq) X(33, VMADDAq) X(34, VADDAi) X(35, VMADDAi) \
	X(36, VSUBAq) X(37, VMSUBAq) X(38, VSUBAi) X(39, VMSUBAi) \
	X(40, VADDA) X(41, VMADDA) X(42, VMULA) X(44, VSUBA) X(45, VMSUBA) X(46, VOPMULA) X(47, VNOP) \
	X(48, VMOVE) X(49, VMR32) X(52, VLQI) X(53, VSQI) X(54, VLQD) X(55, VSQD) \
	X(56, VDIV) X(57, VSQRT) X(58, VRSQRT) X(59, VWAITQ) X(60, VMTIR) X(61, VMFIR) X(62, VILWR) X(63, VISWR) \
	X(64, VRNEXT) X(65, VRGET) X(66, VRINIT) X(67, VRXOR)
// clang-format on

#define VU_DECLARE_MACRO_OP(position, name) void name();
VU_MACRO_SPECIAL1_OPS(VU_DECLARE_MACRO_OP)
VU_MACRO_SPECIAL2_OPS(VU_DECLARE_MACRO_OP)
#undef VU_DECLARE_MACRO_OP
