// The EE (R5900) processor: its register file, the operation records its decode tables hold, the
// provider record through which the VM manager drives it, and the interpreter's entry points.
//
// The interpreter leaves instructions and its loop by non-local jumps (common/FastJmp.h): cancelling
// an instruction from a virtual-TLB handler, and returning from `intExecute` from inside an event
// test. A jump skips every frame between its point and the jump without running destructors, so no
// frame that can lie between them (operation bodies, virtual-TLB handlers, page handlers, the event
// test and whatever they call before a jump) may hold an object with a non-trivial destructor
// (strings, vectors, locks, smart pointers) at the moment it calls something that can jump. Log
// lines are formatted and written before the call that may jump, never held across it.
#pragma once

#include "common/Types.h"

#include <cstddef>
#include <cstring>
#include <string>

// ---- the register file -------------------------------------------------------------------------

// One 128-bit general register; lane 0 is the least significant. Eight-byte aligned: the register
// file's 1,160 bytes are a save-state image and not a multiple of 16.
union GPR_reg
{
	u64 UD[2];
	s64 SD[2];
	u32 UL[4];
	s32 SL[4];
	u16 US[8];
	s16 SS[8];
	u8 UC[16];
	s8 SC[16];
};
static_assert(sizeof(GPR_reg) == 16 && alignof(GPR_reg) == 8);

inline u128 GprLoad128(const GPR_reg& r)
{
	return {r.UD[0], r.UD[1]};
}

inline void GprStore128(GPR_reg& r, const u128& v)
{
	r.UD[0] = v.lo;
	r.UD[1] = v.hi;
}

struct cpuRegisters
{
	GPR_reg GPR[32];
	GPR_reg HI; // bytes 0-7 HI, 8-15 HI1
	GPR_reg LO; // bytes 0-7 LO, 8-15 LO1
	u32 CP0[32];
	u32 SA;
	u32 reserved0;
	u32 pc;
	u32 opcodeWord;
	u32 perfCounters[4]; // PCCR, PCR0, PCR1, reserved
	s32 eventDelay[32];
	u64 eventStart[32];
	u64 cycleCount;
	u32 pendingEvents;
	u32 delaySlotActive;
	u32 reserved1[2];
	u32 dmaStallMask;
	u32 reserved2;
	u64 nextEventAt;
	u64 lastEventAt;
	u64 lastCop0CountAt;
	u64 lastPerfAt[2];
};

// The save state stores the record raw: every offset is part of the file format.
static_assert(sizeof(cpuRegisters) == 1160);
static_assert(offsetof(cpuRegisters, GPR) == 0x000);
static_assert(offsetof(cpuRegisters, HI) == 0x200);
static_assert(offsetof(cpuRegisters, LO) == 0x210);
static_assert(offsetof(cpuRegisters, CP0) == 0x220);
static_assert(offsetof(cpuRegisters, SA) == 0x2A0);
static_assert(offsetof(cpuRegisters, reserved0) == 0x2A4);
static_assert(offsetof(cpuRegisters, pc) == 0x2A8);
static_assert(offsetof(cpuRegisters, opcodeWord) == 0x2AC);
static_assert(offsetof(cpuRegisters, perfCounters) == 0x2B0);
static_assert(offsetof(cpuRegisters, eventDelay) == 0x2C0);
static_assert(offsetof(cpuRegisters, eventStart) == 0x340);
static_assert(offsetof(cpuRegisters, cycleCount) == 0x440);
static_assert(offsetof(cpuRegisters, pendingEvents) == 0x448);
static_assert(offsetof(cpuRegisters, delaySlotActive) == 0x44C);
static_assert(offsetof(cpuRegisters, reserved1) == 0x450);
static_assert(offsetof(cpuRegisters, dmaStallMask) == 0x458);
static_assert(offsetof(cpuRegisters, reserved2) == 0x45C);
static_assert(offsetof(cpuRegisters, nextEventAt) == 0x460);
static_assert(offsetof(cpuRegisters, lastEventAt) == 0x468);
static_assert(offsetof(cpuRegisters, lastCop0CountAt) == 0x470);
static_assert(offsetof(cpuRegisters, lastPerfAt) == 0x478);

// The COP1 register file beside it; the floating-point operations fill its meaning.
struct fpuRegisters
{
	u32 FPR[32];
	u32 FCR[32];
	u32 ACC;
	u32 padding;
};
static_assert(sizeof(fpuRegisters) == 264);
static_assert(offsetof(fpuRegisters, FCR) == 0x80 && offsetof(fpuRegisters, ACC) == 0x100);

// The two register files as the save state stores them, one after the other.
struct cpuRegistersPack
{
	cpuRegisters cpuRegs;
	fpuRegisters fpuRegs;
};
extern cpuRegistersPack _cpuRegistersPack;
// Names for the two: constant references, which the compiler folds into the record's address.
inline cpuRegisters& cpuRegs = _cpuRegistersPack.cpuRegs;
inline fpuRegisters& cop1Regs = _cpuRegistersPack.fpuRegs;

// COP0 register numbers the core reads.
namespace COP0Reg
{
	inline constexpr int Index = 0;
	inline constexpr int Random = 1;
	inline constexpr int EntryLo0 = 2;
	inline constexpr int EntryLo1 = 3;
	inline constexpr int Context = 4;
	inline constexpr int PageMask = 5;
	inline constexpr int BadVaddr = 8;
	inline constexpr int Count = 9;
	inline constexpr int EntryHi = 10;
	inline constexpr int Compare = 11;
	inline constexpr int Status = 12;
	inline constexpr int Cause = 13;
	inline constexpr int EPC = 14;
	inline constexpr int PRId = 15;
	inline constexpr int Config = 16;
	inline constexpr int Debug = 24;
	inline constexpr int Perf = 25;
	inline constexpr int TagLo = 28;
	inline constexpr int ErrorPC = 30;
} // namespace COP0Reg

// The EE's program counter and whether the current instruction sits in a branch delay slot, as the
// memory code reports them with a miss.
inline u32 eeCurrentPc()
{
	return cpuRegs.pc;
}
inline bool eeDelaySlotActive()
{
	return cpuRegs.delaySlotActive != 0;
}

// ---- the provider ------------------------------------------------------------------------------

// An EE processor provider, its operations in this order.
struct R5900cpu
{
	void (*Reserve)();
	void (*Shutdown)();
	void (*Reset)();
	void (*Step)();
	void (*Execute)();
	void (*ExitExecution)();
	void (*CancelInstruction)();
	void (*Clear)(u32 address, u32 size);
};

// The interpreter's record.
extern R5900cpu intCpu;
// The provider that runs the machine; null while no machine runs.
extern R5900cpu* Cpu;

// ---- decoding ----------------------------------------------------------------------------------

namespace R5900
{
	struct OpcodeRecord
	{
		char Name[16];
		u8 cycles; // cost units; eight make one EE cycle at the default rate
		u32 flags;
		// Non-null only in the slots that select a record of the next table.
		const OpcodeRecord& (*classify)(u32 word);
		void (*interpret)();
		void (*recompile)();
		// Appends the operation's listing to the text.
		void (*disasm)(std::string& out);
	};

	// The classification bits of `flags` the debugger's code analysis reads.
	namespace OpcodeFlags
	{
		// Branch conditions (bits 0-2).
		inline constexpr u32 CondEq = 1, CondNe = 2, CondLez = 3, CondGtz = 4, CondLtz = 5, CondGez = 6;
		inline constexpr u32 CondFalse = 1, CondTrue = 2;
		// Access sizes (bits 0-2).
		inline constexpr u32 Byte = 1, Half = 2, Word = 3, Double = 4, Quad = 5;
		// Branch kinds (bits 3-7).
		inline constexpr u32 Jump = 0x08, CondBranch = 0x10, Syscall = 0x18, Eret = 0x20, RegJump = 0x28, Cop1Branch = 0x30,
							 Cop0Branch = 0x40;
		// Arithmetic kinds (bits 3-7).
		inline constexpr u32 AddReg = 0x08, AddImm = 0x10, Sub = 0x18, CondMove = 0x20;
		inline constexpr u32 Load = 0x100, Store = 0x200, Branch = 0x400, Link = 0x1000, Likely = 0x2000, MemAccess = 0x4000,
							 Alu = 0x20000, Is64 = 0x40000, Left = 0x80000, Right = 0x100000;
	} // namespace OpcodeFlags

	// The record of an instruction word; never a class slot's record.
	const OpcodeRecord& GetInstruction(u32 word);
	// The record of `cpuRegs.opcodeWord`.
	const OpcodeRecord& GetCurrentInstruction();

	namespace OpcodeTables
	{
		extern const OpcodeRecord tbl_Standard[64];
	} // namespace OpcodeTables
} // namespace R5900

// ---- the interpreter ---------------------------------------------------------------------------

// Converts the pending instruction costs into `cycleCount`.
void intUpdateCPUCycles();
// The event test, then the exit the VM manager or a counter asked for meanwhile.
void intEventTest();
// The branch of the COP0, COP1 and COP2 branch instructions (pc names the delay slot).
void intDoBranch(u32 target);

namespace R5900Internal
{
	// The interpreter's private state, for tests and the benchmark.
	u32& PendingCycleUnitsForTest();
	u32& LastBranchTargetForTest();
} // namespace R5900Internal

// ---- events and exceptions ---------------------------------------------------------------------

// The EE's events: bit n of `pendingEvents` and `dmaStallMask`, entry n of `eventStart` and
// `eventDelay`. 12 .. 16 have no handler.
enum EE_EventType : u32
{
	DMAC_VIF0 = 0,
	DMAC_VIF1 = 1,
	DMAC_GIF = 2,
	DMAC_FROM_IPU = 3,
	DMAC_TO_IPU = 4,
	DMAC_SIF0 = 5,
	DMAC_SIF1 = 6,
	DMAC_SIF2 = 7,
	DMAC_FROM_SPR = 8,
	DMAC_TO_SPR = 9,
	DMAC_MFIFO_VIF = 10,
	DMAC_MFIFO_GIF = 11,
	VIF_VU0_FINISH = 17,
	VIF_VU1_FINISH = 18,
	IPU_PROCESS = 19,
	VU_MTVU_BUSY = 20,
};

// 0 outside the event test's scan of pending events, 1 during it, 2 when an event was scheduled
// during it with a delay below 4 (the scan then runs again at once).
extern s32 eeRunInterruptScan;

// Schedules event n `cycles` EE cycles from now.
void CPU_INT(EE_EventType n, s32 cycles);
void CPU_SET_DMASTALL(EE_EventType n, bool set);
// Clears event n's pending and stall bits.
void cpuClearInt(u32 n);
// EE cycles until event n falls due, at least 1 (1 for event 20).
s32 cpuGetCycles(s32 n);
// Brings the next event test forward to start + delta (compared in signed 32 bits).
void cpuSetNextEvent(u64 start, s32 delta);
void cpuSetNextEventDelta(s32 delta);
bool cpuTestCycle(u64 start, s32 delta);
// The next branch runs the event test.
void cpuSetEvent();
// After an INTC or DMAC status bit was raised or their registers written: an interrupt the guest
// takes now brings the next event test within 4 cycles.
void cpuTestINTCInts();
void cpuTestDMACInts();

// Enters exception `code` (the Cause value; a level-2 class in bits 15-17) with the delay-slot flag.
void cpuException(u32 code, u32 bd);
// The TLB-refill exception of the access at `addr` that missed: a load or fetch (`cpuTlbMissR`,
// code 0x08) or a store (`cpuTlbMissW`, code 0x0C); the instruction is the one before pc.
void cpuTlbMiss(u32 addr, u32 bd, u32 code);
void cpuTlbMissR(u32 addr, u32 bd);
void cpuTlbMissW(u32 addr, u32 bd);
// The register files as the processor starts, and the provider's reset.
void cpuReset();

// ---- the event test, the boot hooks and the observed system calls ------------------------------

// The EE event test; `eeEventTestIsActive` is true while it runs.
void _cpuEventTest_Shared();
extern bool eeEventTestIsActive;
// EE cycles owed to the IOP and the `cycleCount` at which they were last counted.
extern s32 EEsCycle;
extern u64 EEoCycle;

// The system-call observation hooks, by the call number in GPR 3; true when a hook ended the call
// (no exception follows).
bool cpuSyscallHooks();

// The boot loader's addresses the boot watch compares with, the loader's "rom0:OSDSYS" string (0
// until found), the parsed arguments' addresses, and the hooks.
extern u32 g_eeloadMain;
extern u32 g_eeloadExec;
extern u32 g_osdsys_str;
extern u64 g_argPtrs[16];
void eeloadHook();
void eeloadHook2();
// Splits the guest string at `address` into arguments at its spaces (overwritten with NULs) and
// stores their addresses in g_argPtrs; the count stored (at most 16).
u32 ParseArgumentString(u32 address);

// The debug-message interface's state: the guest's request area, its handler, the last message.
extern u32 deci2Address;
extern u32 deci2Handler;
extern char deci2Buffer[256];
void Deci2Reset();

// What the boot watch and the loader hooks ask of the VM manager, which sits above the machine and
// installs it at start-up. Without it no boot executable counts as started, none has an entry point,
// no fast boot runs and there is no executable override.
struct EEBootQueries
{
	bool (*has_booted_elf)();
	u32 (*elf_entry_point)();
	bool (*fast_boot_in_progress)();
	void (*entry_point_reached)();
	const std::string& (*elf_override)();
	void (*elf_loading)(std::string path);
	void (*disable_fast_boot)();
};
void SetEEBootQueries(const EEBootQueries* queries);
const EEBootQueries* GetEEBootQueries();

namespace R5900Internal
{
	// The event tests run and the hooks called since the last Clear.
	struct EventRecord
	{
		u32 event_tests;
		u32 eeload_hooks;
		u32 eeload_hooks2;
		u32 writebacks;
		u32 syscall_hooks;
	};
	const EventRecord& GetEventsForTest();
	void ClearEventsForTest();
	// Called at the start of each event test (null for none).
	void SetEventTestHookForTest(void (*hook)());
	// The record the hooks count their calls in.
	EventRecord& EventsForHooks();
} // namespace R5900Internal
