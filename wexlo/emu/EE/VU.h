// The two vector units: their register files and pipeline records, their memories, the drivers that
// start, step and run their micro-programs, and the resets the EE and the machine call.
#pragma once

#include "common/Types.h"

#include <cstddef>

// A vector register: four singles x, y, z, w from the least significant end.
union alignas(16) VECTOR
{
	float F[4];
	u32 UL[4];
	s32 SL[4];
	u64 UD[2];
	u16 US[8];
	s16 SS[8];
	u8 UC[16];
};
static_assert(sizeof(VECTOR) == 16);

// An integer or control register slot: only the first word means something.
union alignas(16) REG_VI
{
	u32 UL;
	s32 SL;
	float F;
	u16 US[2];
	s16 SS[2];
	u8 UC[16];
};
static_assert(sizeof(REG_VI) == 16);

// One FMAC pipeline entry: what an instruction pair writes and the flags it commits.
struct FmacEntry
{
	u32 regUpper = 0; // 0 = none
	u32 regLower = 0;
	u32 flagRegs = 0;  // control-register bits: 16 status (FSSET), 18 clip, ...
	u32 xyzwUpper = 0; // bit 3 x .. bit 0 w
	u32 xyzwLower = 0;
	u32 pad0 = 0;
	u64 sCycle = 0;
	u32 Cycle = 0;
	u32 macflag = 0;
	u32 statusflag = 0;
	u32 clipflag = 0;
};
static_assert(sizeof(FmacEntry) == 48 && offsetof(FmacEntry, sCycle) == 24 && offsetof(FmacEntry, Cycle) == 32 &&
	offsetof(FmacEntry, macflag) == 36 && offsetof(FmacEntry, clipflag) == 44);

// The divide unit's (Q) or the elementary-function unit's (P) single entry.
struct UnitPipeEntry
{
	u32 enable = 0;
	u32 reg[4] = {}; // the result in the first word
	u32 pad0 = 0;
	u64 sCycle = 0;
	u32 Cycle = 0;
	u32 statusflag = 0;
};
static_assert(sizeof(UnitPipeEntry) == 40 && offsetof(UnitPipeEntry, reg) == 4 && offsetof(UnitPipeEntry, sCycle) == 24 &&
	offsetof(UnitPipeEntry, Cycle) == 32 && offsetof(UnitPipeEntry, statusflag) == 36);

// An integer load whose register a branch may not read yet.
struct IaluEntry
{
	u32 regs = 0; // integer registers written, bit n = vi n
	u32 pad0 = 0;
	u64 sCycle = 0;
	u32 Cycle = 0;
	u32 pad1 = 0;
};
static_assert(sizeof(IaluEntry) == 24 && offsetof(IaluEntry, sCycle) == 8 && offsetof(IaluEntry, Cycle) == 16);

template <typename Entry>
struct PipeRing
{
	Entry entries[4];
	u32 head = 0;
	u32 tail = 0;
	u32 count = 0;
};

struct VURegs
{
	// The first 1024 bytes are what VU0's data window shows of VU1: VF first, VI right after.
	VECTOR VF[32];
	REG_VI VI[32];
	VECTOR ACC;
	REG_VI qResult;
	REG_VI pResult;
	u32 unused0;
	u64 cycle;
	u32 flags; // bit 1: VU0 fetched a pair with the M bit
	u32 code;
	u32 startPc;
	s32 branchCountdown;
	u32 branchTarget;
	u32 delaySlotTarget;
	u8 delaySlotBranch;
	u32 endCountdown;
	u32 spare[2];
	alignas(16) u32 microMac[4];
	u32 microClip[4];
	u32 microStatus[4];
	u32 mac;
	u32 status;
	u32 clip;
	s64 aheadCycles;
	u8* dataMem;
	u8* microMem;
	// XGKICK (VU1 only in meaning).
	u32 kickAddr;
	u32 kickBytesToEnd;
	u32 kickRemaining;
	u64 kickLastCycle;
	u32 kickCycles;
	u32 kickActive;
	u32 kickLastPacket;
	// The integer register a branch reads while a load into it is still in flight.
	u8 viHoldSteps;
	u32 viHeldValue;
	u32 viHeldReg;
	PipeRing<FmacEntry> fmacPipe;
	UnitPipeEntry divPipe;
	UnitPipeEntry efuPipe;
	PipeRing<IaluEntry> ialuPipe;

	// Not part of the register file: the sizes of the two memories, and the register images the VU1
	// thread takes over from a save state.
	u32 MemSize;
	u32 MicroSize;
	alignas(16) u8 VIState[8];
	alignas(16) u8 VFState[32];
};

static_assert(offsetof(VURegs, VF) == 0 && offsetof(VURegs, VI) == 512 && offsetof(VURegs, ACC) == 1024);
static_assert(offsetof(VURegs, qResult) == 1040 && offsetof(VURegs, pResult) == 1056 && offsetof(VURegs, unused0) == 1072);
static_assert(offsetof(VURegs, cycle) == 1080 && offsetof(VURegs, flags) == 1088 && offsetof(VURegs, code) == 1092);
static_assert(offsetof(VURegs, startPc) == 1096 && offsetof(VURegs, branchCountdown) == 1100 &&
	offsetof(VURegs, branchTarget) == 1104 && offsetof(VURegs, delaySlotTarget) == 1108 &&
	offsetof(VURegs, delaySlotBranch) == 1112 && offsetof(VURegs, endCountdown) == 1116 && offsetof(VURegs, spare) == 1120);
static_assert(offsetof(VURegs, microMac) == 1136 && offsetof(VURegs, microClip) == 1152 && offsetof(VURegs, microStatus) == 1168);
static_assert(offsetof(VURegs, mac) == 1184 && offsetof(VURegs, status) == 1188 && offsetof(VURegs, clip) == 1192 &&
	offsetof(VURegs, aheadCycles) == 1200);
static_assert(offsetof(VURegs, dataMem) == 1208 && offsetof(VURegs, microMem) == 1216);
static_assert(offsetof(VURegs, kickAddr) == 1224 && offsetof(VURegs, kickBytesToEnd) == 1228 &&
	offsetof(VURegs, kickRemaining) == 1232 && offsetof(VURegs, kickLastCycle) == 1240 && offsetof(VURegs, kickCycles) == 1248 &&
	offsetof(VURegs, kickActive) == 1252 && offsetof(VURegs, kickLastPacket) == 1256);
static_assert(
	offsetof(VURegs, viHoldSteps) == 1260 && offsetof(VURegs, viHeldValue) == 1264 && offsetof(VURegs, viHeldReg) == 1268);
static_assert(
	offsetof(VURegs, fmacPipe) == 1272 && offsetof(VURegs, fmacPipe.head) == 1464 && offsetof(VURegs, fmacPipe.count) == 1472);
static_assert(offsetof(VURegs, divPipe) == 1480 && offsetof(VURegs, efuPipe) == 1520 && offsetof(VURegs, ialuPipe) == 1560 &&
	offsetof(VURegs, ialuPipe.head) == 1656 && offsetof(VURegs, ialuPipe.count) == 1664);

namespace VUReg
{
	inline constexpr int STATUS = 16;
	inline constexpr int MAC = 17;
	inline constexpr int CLIP = 18;
	inline constexpr int R = 20;
	inline constexpr int I = 21;
	inline constexpr int Q = 22;
	inline constexpr int P = 23;
	inline constexpr int TPC = 26;
	inline constexpr int CMSAR0 = 27;
	inline constexpr int FBRST = 28;
	inline constexpr int VPU_STAT = 29;
	inline constexpr int CMSAR1 = 31;
} // namespace VUReg

// VPU-STAT (VU0's slot 29) and FBRST (VU0's slot 28) bits.
namespace VUStat
{
	inline constexpr u32 VU0_RUNNING = 1u << 0;
	inline constexpr u32 VU0_DBIT = 1u << 1;
	inline constexpr u32 VU0_TBIT = 1u << 2;
	inline constexpr u32 VU1_RUNNING = 1u << 8;
	inline constexpr u32 VU1_DBIT = 1u << 9;
	inline constexpr u32 VU1_TBIT = 1u << 10;
	inline constexpr u32 VU1_XGKICK = 1u << 12;
	inline constexpr u32 FBRST_DE0 = 1u << 2;
	inline constexpr u32 FBRST_TE0 = 1u << 3;
	inline constexpr u32 FBRST_DE1 = 1u << 10;
	inline constexpr u32 FBRST_TE1 = 1u << 11;
} // namespace VUStat

struct FPControlRegister;

// The host's floating-point control word (MXCSR) for a configuration's control-register image: the
// image's rounding mode, and its flush to zero as both flush to zero and denormals are zero.
u64 VUFpControlWord(const FPControlRegister& reg);

// VU0 (4 KiB data, 4 KiB micro memory) first, then VU1 (16 KiB each).
extern VURegs vuRegs[2];

// The VPU status register, one byte per VU (VU1's second), as the VU1 thread reports it.
extern u8 vpuStat[2];

// The driver of one unit. The slot order of the virtual operations is part of the interface.
class BaseVUmicroCPU
{
public:
	u32 unitIndex = 0;
	bool isInterpreter = false;

	virtual ~BaseVUmicroCPU() = default;
	virtual const char* GetShortName() const = 0;
	virtual const char* GetLongName() const = 0;
	virtual u32 GetCommittedCache() const { return 0; }
	virtual void Shutdown() = 0;
	virtual void Reset() = 0;
	virtual void SetStartPC(u32 startPC) = 0;
	// Runs at least until the unit advanced by `cycles` or stopped.
	virtual void Execute(u32 cycles) = 0;
	virtual void Step() = 0;
	virtual void Clear(u32 addr, u32 size) = 0;
	virtual void ResumeXGkick() {}

	// Catches the unit up with the EE, in slices of at least 16 cycles.
	void ExecuteBlock(bool startUp = false);
};

class InterpVU0 final : public BaseVUmicroCPU
{
public:
	InterpVU0();
	const char* GetShortName() const override { return "intVU0"; }
	const char* GetLongName() const override { return "VU0 Interpreter"; }
	void Shutdown() override {}
	void Reset() override;
	void SetStartPC(u32 startPC) override;
	void Execute(u32 cycles) override;
	void Step() override;
	void Clear(u32, u32) override {}
};

class InterpVU1 final : public BaseVUmicroCPU
{
public:
	InterpVU1();
	const char* GetShortName() const override { return "intVU1"; }
	const char* GetLongName() const override { return "VU1 Interpreter"; }
	void Shutdown() override {}
	void Reset() override;
	void SetStartPC(u32 startPC) override;
	void Execute(u32 cycles) override;
	void Step() override;
	void Clear(u32, u32) override {}
	void ResumeXGkick() override {}
};

extern InterpVU0 CpuIntVU0;
extern InterpVU1 CpuIntVU1;
// The drivers a machine runs, set by the VM manager; null while none runs.
extern BaseVUmicroCPU* CpuVU0;
extern BaseVUmicroCPU* CpuVU1;

// Starts a program at `address` instruction pairs, or continues at TPC for 0xFFFFFFFF.
void vu0ExecMicro(u32 address);
void vu1ExecMicro(u32 address);
// Run VU0's program to its end: without charging the EE (vu0Finish), charging it (_vu0FinishMicro),
// or charging it until the program ends or reaches an M bit (_vu0WaitMicro). The EE waits at most
// 3,000,000 VU0 cycles for a program.
void vu0Finish();
void _vu0FinishMicro();
void _vu0WaitMicro();
// Runs VU1 until its program ends (bounded); `chargeEE` adds the VU1 cycles that passed to the EE.
void vu1Finish(bool chargeEE);
// Clear one unit's status bits (FBRST writes), VU1's when the VU1 thread reports its end.
void vu0ResetRegs();
void vu1ResetRegs();
void MTVUInterrupt();
// The register reset of a machine reset: VF, VI and ACC of both units, VF00.w = 1.0.
void vuMemReset();
// One step of a unit, always with that unit's own record.
void vu0Exec(VURegs* VU);
void vu1Exec(VURegs* VU);
