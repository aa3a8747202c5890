// The EE's register files, and the least forms of the exception entry, the event test and the boot
// hooks, which record what reaches them until the events code is part of this library.
#include "wexlo/emu/EE/R5900.h"

alignas(64) cpuRegistersPack _cpuRegistersPack;

bool eeEventTestIsActive = false;
u32 g_eeloadMain = 0;
u32 g_eeloadExec = 0;

namespace
{
	R5900Internal::TlbMissRecord s_misses;
	R5900Internal::EventRecord s_events;
	void (*s_event_test_hook)() = nullptr;
	const EEBootQueries* s_boot_queries = nullptr;

	void RecordMiss(u32 addr, u32 bd, bool store)
	{
		s_misses.misses[s_misses.count % 64] = {addr, bd, store};
		s_misses.count++;
	}
} // namespace

void cpuException(u32 code, u32 bd)
{
	s_events.exceptions[s_events.exception_count % 16] = {code, bd, cpuRegs.pc};
	s_events.exception_count++;
	cpuRegs.delaySlotActive = 0;
	cpuRegs.pc = 0x80000180;
}

void cpuTlbMissR(u32 addr, u32 bd) { RecordMiss(addr, bd, false); }
void cpuTlbMissW(u32 addr, u32 bd) { RecordMiss(addr, bd, true); }

void _cpuEventTest_Shared()
{
	eeEventTestIsActive = true;
	cpuRegs.lastEventAt = cpuRegs.cycleCount;
	s_events.event_tests++;
	if (s_event_test_hook)
		s_event_test_hook();
	eeEventTestIsActive = false;
}

bool cpuSyscallHooks()
{
	s_events.syscall_hooks++;
	return false;
}

void writebackCache() { s_events.writebacks++; }
void eeloadHook() { s_events.eeload_hooks++; }
void eeloadHook2() { s_events.eeload_hooks2++; }

void SetEEBootQueries(const EEBootQueries* queries) { s_boot_queries = queries; }
const EEBootQueries* GetEEBootQueries() { return s_boot_queries; }

const R5900Internal::TlbMissRecord& R5900Internal::GetTlbMissesForTest() { return s_misses; }
void R5900Internal::ClearTlbMissesForTest() { s_misses = {}; }
const R5900Internal::EventRecord& R5900Internal::GetEventsForTest() { return s_events; }
void R5900Internal::ClearEventsForTest() { s_events = {}; }
void R5900Internal::SetEventTestHookForTest(void (*hook)()) { s_event_test_hook = hook; }
