// The EE's system control coprocessor: the Status write that every MTC0 of Status goes through, and
// the performance counters' update that the event test, Status writes and the Perf moves share.
#pragma once

#include "common/Types.h"

namespace COP0Bits
{
	inline constexpr u32 StatusEXL = 1u << 1;
	inline constexpr u32 StatusERL = 1u << 2;
	inline constexpr int StatusKSUShift = 3;
	inline constexpr u32 StatusKSU = 3u << StatusKSUShift;
	inline constexpr u32 StatusEIE = 1u << 16;
	inline constexpr u32 StatusEDI = 1u << 17;
	// What MFC0 of Status shows of the register.
	inline constexpr u32 StatusReadMask = 0xF0C79C1F;
	inline constexpr u32 ConfigDataCache = 1u << 16;
	inline constexpr u32 PCCR_CTE = 1u << 31;
} // namespace COP0Bits

// The performance counter registers in `cpuRegs.perfCounters`.
namespace COP0Perf
{
	inline constexpr int PCCR = 0;
	inline constexpr int PCR0 = 1;
	inline constexpr int PCR1 = 2;
} // namespace COP0Perf

void WriteCP0Status(u32 value);
// Brings PCR0 and PCR1 up to `cycleCount`.
void COP0_UpdatePCCR();
