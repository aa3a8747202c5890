// The IOP processor: its register record, its exception entry, the scheduler of IOP-side device
// events and the engine slot the EE's event test runs. Everything here runs on the CPU thread.
#pragma once

#include "common/Types.h"

#include <cstddef>

// The whole IOP processor state; saved as one block, so its layout is fixed.
struct psxRegisters
{
	u32 GPR[32]; // r0 stays 0: no handler writes it
	u32 hi;
	u32 lo;
	u32 CP0[32];
	u32 gteData[32];
	u32 gteCtrl[32];
	u32 pc;        // the next fetch
	u32 code;      // the word being executed
	u64 cycle;     // one per executed instruction
	u32 eventMask; // bit n: IopEventId n pending
	u64 nextEventCycle;
	s32 breakCycles;   // EE cycles handed back when the EE cuts a run short
	s32 eeCycleBudget; // EE cycles left of the current run
	u32 eeCycleCarry;  // remainder of the PlayStation-mode clock conversion
	u64 eventStart[32];
	s32 eventDelay[32];
};
static_assert(sizeof(psxRegisters) == 952);
static_assert(offsetof(psxRegisters, hi) == 128);
static_assert(offsetof(psxRegisters, CP0) == 136);
static_assert(offsetof(psxRegisters, gteData) == 264);
static_assert(offsetof(psxRegisters, gteCtrl) == 392);
static_assert(offsetof(psxRegisters, pc) == 520);
static_assert(offsetof(psxRegisters, code) == 524);
static_assert(offsetof(psxRegisters, cycle) == 528);
static_assert(offsetof(psxRegisters, eventMask) == 536);
static_assert(offsetof(psxRegisters, nextEventCycle) == 544);
static_assert(offsetof(psxRegisters, breakCycles) == 552);
static_assert(offsetof(psxRegisters, eeCycleBudget) == 556);
static_assert(offsetof(psxRegisters, eeCycleCarry) == 560);
static_assert(offsetof(psxRegisters, eventStart) == 568);
static_assert(offsetof(psxRegisters, eventDelay) == 824);

// COP0 register numbers.
namespace IopCop0
{
	inline constexpr int Status = 12;
	inline constexpr int Cause = 13;
	inline constexpr int EPC = 14;
	inline constexpr int PRid = 15;
} // namespace IopCop0

// Defined here, so that the library's SPU2, which reads the IOP's cycle counter, needs nothing of the
// IOP's code.
inline psxRegisters psxRegs;

// The schedulable IOP events: the bit in eventMask and the index into eventStart and eventDelay.
enum class IopEventId : u32
{
	Sif2 = 0,
	CdvdAction = 1,
	Sif0 = 2,
	Sif1 = 3,
	Dma11 = 4,
	Dma12 = 5,
	Sio0 = 6,
	Cdr = 7,
	CdrRead = 8,
	CdvdRead = 9,
	CdvdSectorReady = 10,
	Dev9 = 11,
	Usb = 12,
};

inline constexpr u32 IopEventBit(IopEventId id)
{
	return 1u << static_cast<u32>(id);
}

// An IOP execution engine. Reset is called by the VM manager and the breakpoint list, ExecuteBlock
// by the EE's event test with the EE cycles owed (it returns what is left, normally <= 0), Clear by
// every write into IOP memory so that an engine caching code can drop it.
struct IopCpuProvider
{
	void (*Reserve)();
	void (*Reset)();
	s32 (*ExecuteBlock)(s32 eeCycles);
	void (*Clear)(u32 address, u32 words);
	void (*Shutdown)();
};

// The active engine (null while the GS dump replayer is shut down) and the interpreter's.
extern IopCpuProvider* psxCpu;
extern IopCpuProvider psxInt;

// Set when the IOP has work the EE must let it do soon; the EE's event test runs the IOP then.
extern bool iopEventAction;
// True while iopEventTest dispatches event handlers.
extern bool iopEventTestIsActive;
// True while the interpreter executes the delay slot of a taken branch.
extern bool iopIsDelaySlot;
// The IOP clock in Hz: 36,864,000, and 33,868,800 in PlayStation mode.
extern u32 PSXCLK;

// Resets the processor state and the IOP hardware; PSXCLK back to 36,864,000.
void psxReset();
// Enters the exception vector. `code` is Cause bits 0..6 (0x20 system call, 0x24 break, 0 interrupt).
void psxException(u32 code, u32 inDelaySlot);
// Lowers nextEventCycle to start + delta when that is sooner (signed 32-bit distances).
void psxSetNextBranch(u64 start, s32 delta);
void psxSetNextBranchDelta(s32 delta);
// 0 when the event is not pending; otherwise its delay plus the cycles elapsed since it was scheduled.
s32 psxRemainingCycles(IopEventId id);
// Schedules event `id` `delay` IOP cycles from now and makes the EE come back in time for it.
void PSX_INT(IopEventId id, s32 delay);
// Runs the due events in their fixed order and takes a pending interrupt.
void iopEventTest();
// Called after anything that may raise a pending interrupt.
void iopTestIntc();

namespace R3000A
{
	// What a branch to the IOP kernel's module loader (0x890) clears: the debugger's list of IOP
	// modules. The debugger's IOP symbol guardian registers it as the program starts
	// (wexlo/debugger/SymbolGuardian.cpp); without a debugger none is called.
	void SetIrxModuleClearer(void (*clear)());
} // namespace R3000A

// The interrupt controller's registers in iopHw, and its entry points.
namespace IopIntc
{
	inline constexpr u32 I_STAT = 0x1070;
	inline constexpr u32 I_MASK = 0x1074;
	inline constexpr u32 I_CTRL = 0x1078;
	inline constexpr u32 DICR = 0x10F4;
	inline constexpr u32 DICR2 = 0x1574;
	// The DMA line.
	inline constexpr int DmaLine = 3;
	// The configuration word whose bit 3 is PlayStation mode.
	inline constexpr u32 Config = 0x1450;
} // namespace IopIntc

// Sets bit `line` of I_STAT and tests for an interrupt.
void iopIntcIrq(int line);
// The SPU2's line 9 and FireWire's line 24, raised at once.
void spu2Irq();
void fwIrq();
// A DMA transfer of channel 0..6 (DICR) or of channel 7 + index (DICR2) has ended; 33 re-evaluates
// the whole register.
void psxDmaInterrupt(int channel);
void psxDmaInterrupt2(int index);
