// The EE processor's provider record, the active provider `Cpu` and the interpreter's record, with
// the TLB-refill exceptions the memory code raises.
#pragma once

#include "common/Types.h"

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

// The interpreter's record. Its operations do nothing until the interpreter is part of this library.
extern R5900cpu intCpu;
// The provider that runs the machine; null while no machine runs.
extern R5900cpu* Cpu;

// The EE's program counter and whether the current instruction sits in a branch delay slot, as the
// memory code reports them with a miss. The register file is not part of this library yet: both are
// the values a test sets (wexlo/emu/EE/R5900.cpp).
u32 eeCurrentPc();
bool eeDelaySlotActive();

// The TLB-refill exception of a load (`cpuTlbMissR`, TLB load) or a store (`cpuTlbMissW`, TLB store)
// at `addr`, with the delay-slot flag. Until the exception code is part of this library each records
// the miss and raises nothing (R5900Internal below).
void cpuTlbMissR(u32 addr, u32 bd);
void cpuTlbMissW(u32 addr, u32 bd);

namespace R5900Internal
{
	struct TlbMiss
	{
		u32 addr;
		u32 bd;
		bool store;
	};
	// The misses raised since the last Clear, the last 64 kept, and the count of all of them.
	struct TlbMissRecord
	{
		TlbMiss misses[64];
		u32 count;
	};
	const TlbMissRecord& GetTlbMissesForTest();
	void ClearTlbMissesForTest();
	void SetPcForTest(u32 pc, bool delay_slot);
} // namespace R5900Internal
