#include "wexlo/emu/EE/R5900.h"

namespace
{
	void EeNothing() {}
	void EeClear(u32, u32) {}

	u32 s_pc;
	bool s_delay_slot;
	R5900Internal::TlbMissRecord s_misses;

	void RecordMiss(u32 addr, u32 bd, bool store)
	{
		s_misses.misses[s_misses.count % 64] = {addr, bd, store};
		s_misses.count++;
	}
} // namespace

R5900cpu intCpu = {EeNothing, EeNothing, EeNothing, EeNothing, EeNothing, EeNothing, EeNothing, EeClear};
R5900cpu* Cpu = nullptr;

u32 eeCurrentPc() { return s_pc; }
bool eeDelaySlotActive() { return s_delay_slot; }

void cpuTlbMissR(u32 addr, u32 bd) { RecordMiss(addr, bd, false); }
void cpuTlbMissW(u32 addr, u32 bd) { RecordMiss(addr, bd, true); }

const R5900Internal::TlbMissRecord& R5900Internal::GetTlbMissesForTest() { return s_misses; }
void R5900Internal::ClearTlbMissesForTest() { s_misses = {}; }
void R5900Internal::SetPcForTest(u32 pc, bool delay_slot)
{
	s_pc = pc;
	s_delay_slot = delay_slot;
}
