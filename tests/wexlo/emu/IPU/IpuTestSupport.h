// A machine reset for the IPU's tests: the memory map and clear registers (HwTestSupport.h), the IPU
// at power-on, the DMA controller running, and the EE's event test ready to run with no IOP work
// and no counter event due.
#pragma once

#include "spu2/Host.h"
#include "tests/wexlo/emu/EE/HwTestSupport.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/IOP/R3000A.h"
#include "wexlo/emu/IPU/IPU.h"
#include "wexlo/emu/IPU/IPUdma.h"
#include "wexlo/emu/IPU/Mpeg.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace IpuTest
{
	inline constexpr u32 kFromIpuChcr = 0x1000B000;
	inline constexpr u32 kFromIpuMadr = 0x1000B010;
	inline constexpr u32 kFromIpuQwc = 0x1000B020;
	inline constexpr u32 kToIpuChcr = 0x1000B400;
	inline constexpr u32 kToIpuQwc = 0x1000B420;
	inline constexpr u32 kToIpuTadr = 0x1000B430;
	inline constexpr u32 kChainMode = 1u << 2;

	inline void ResetIpuMachine()
	{
		HwTest::ResetMachine();
		ipuReset();
		HwTest::SetReg(DMAC_CTRL, 1);
		psxRegs = {};
		psxCpu = nullptr;
		psxNextStartCounter = 0;
		psxNextDeltaCounter = 0x7FFFFFFF;
		PSXCLK = 36864000;
		iopEventAction = false;
		cpuRegs.cycleCount = 1000;
		EEsCycle = 0;
		EEoCycle = 1000;
		nextStartCounter = 1000;
		nextDeltaCounter = 0x7FFFFFFF;
	}

	inline bool Pending(EE_EventType n) { return cpuRegs.pendingEvents & (1u << n); }
	inline bool Stalled(EE_EventType n) { return cpuRegs.dmaStallMask & (1u << n); }

	// Runs the EE's event test at each due time of the IPU's events (3, 4, 19) until none is pending.
	inline void RunIpuEvents()
	{
		for (int round = 0; round < 1000; round++) {
			u64 due = ~0ull;
			for (const EE_EventType n : {DMAC_FROM_IPU, DMAC_TO_IPU, IPU_PROCESS}) {
				if (Pending(n))
					due = std::min(due, cpuRegs.eventStart[n] + static_cast<u64>(cpuRegs.eventDelay[n]));
			}
			if (due == ~0ull)
				return;
			cpuRegs.cycleCount = std::max(cpuRegs.cycleCount, due);
			_cpuEventTest_Shared();
		}
		ADD_FAILURE() << "the IPU's events keep rescheduling";
	}

	inline u128 Numbered(u32 n) { return HwTest::Quad(n * 4, n * 4 + 1, n * 4 + 2, n * 4 + 3); }

	inline void PokeQuad(u32 at, const u128& q) { std::memcpy(eeMem->Main + at, &q, 16); }
	inline void PokeTag(u32 at, u32 id, u32 qwc, u32 addr, bool irq = false)
	{
		const u32 words[4] = {(id << 28) | qwc | (irq ? 0x80000000u : 0), addr, 0, 0};
		std::memcpy(eeMem->Main + at, words, 16);
	}
} // namespace IpuTest
