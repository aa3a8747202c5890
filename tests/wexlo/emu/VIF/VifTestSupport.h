// What the VIF interpreter and DMA tests share: command words, packets and tags in EE RAM, a VU
// driver that records what it is asked, and a stepper of the VIF's EE events in the order they fall
// due.
#pragma once

#include "tests/support/vu_provider_double.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/VIF/Vif.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace VifTest
{
	using Words = std::vector<u32>;

	constexpr u32 Code(u32 cmd, u32 imm = 0, u32 num = 0)
	{
		return (cmd << 24) | (num << 16) | imm;
	}

	// CHCR bits the tests set beside STR.
	constexpr u32 kDir = 1u << 0;
	constexpr u32 kChain = 1u << 2;
	constexpr u32 kTte = 1u << 6;

	inline u32& VpuStat()
	{
		return vuRegs[0].VI[VUReg::VPU_STAT].UL;
	}
	inline DMACh& Channel(int unit)
	{
		return dmacCh(unit ? DMAC_CH_VIF1 : DMAC_CH_VIF0);
	}
	inline u32 Chcr(int unit)
	{
		return unit ? 0x10009000u : 0x10008000u;
	}
	inline u32 VifStatOf(int unit)
	{
		return vifRegRead(unit, VifReg::STAT);
	}

	// A packet straight into the unit's interpreter.
	inline bool Transfer(int unit, Words words)
	{
		return unit ? VIF1transfer(words.data(), static_cast<int>(words.size()))
					: VIF0transfer(words.data(), static_cast<int>(words.size()));
	}

	// One quadword through the unit's FIFO window.
	inline void WriteFifo(int unit, const Words& words)
	{
		u128 qw;
		std::memcpy(&qw, words.data(), 16);
		unit ? WriteFIFO_VIF1(&qw) : WriteFIFO_VIF0(&qw);
	}

	inline void Put(u32 addr, const Words& words)
	{
		std::memcpy(eeMem->Main + addr, words.data(), words.size() * 4);
	}

	inline Words TagWords(u32 id, u32 qwc, u32 addr, u32 hi0 = 0, u32 hi1 = 0, bool irq = false)
	{
		return {(irq ? 1u << 31 : 0) | (id << 28) | qwc, addr, hi0, hi1};
	}

	// Records what the interpreter asks of a unit's driver; with `finishes` a started program stops
	// at once, else it "runs" until the test clears its busy bit.
	class RecordingVU final : public quorel::testing::VUProviderDouble
	{
	public:
		using VUProviderDouble::VUProviderDouble;
		void SetStartPC(u32 pc) override { starts.push_back(pc); }
		void Clear(u32 addr, u32 size) override { clears.emplace_back(addr, size); }
		void Execute(u32) override
		{
			if (finishes)
				VpuStat() &= unitIndex ? ~VUStat::VU1_RUNNING : ~VUStat::VU0_RUNNING;
		}
		void Forget()
		{
			starts.clear();
			clears.clear();
			finishes = false;
		}
		std::vector<u32> starts;
		std::vector<std::pair<u32, u32>> clears;
		bool finishes = false;
	};

	// One due event at a time, as the EE's event test hands them out: its delay and its number.
	struct Step
	{
		u32 event;
		s32 delay;
		bool operator==(const Step&) const = default;
	};

	inline std::vector<Step> RunEvents(u32 max_steps = 64)
	{
		constexpr u32 kVifEvents =
			(1u << DMAC_VIF0) | (1u << DMAC_VIF1) | (1u << DMAC_MFIFO_VIF) | (1u << VIF_VU0_FINISH) | (1u << VIF_VU1_FINISH);
		std::vector<Step> steps;
		while (steps.size() < max_steps && (cpuRegs.pendingEvents & kVifEvents))
		{
			u32 next = 0;
			u64 due = ~0ull;
			for (u32 n = 0; n < 32; n++)
			{
				if (!((kVifEvents >> n) & 1) || !((cpuRegs.pendingEvents >> n) & 1))
					continue;
				const u64 at = cpuRegs.eventStart[n] + cpuRegs.eventDelay[n];
				if (at < due)
				{
					due = at;
					next = n;
				}
			}
			steps.push_back({next, cpuRegs.eventDelay[next]});
			cpuRegs.cycleCount = std::max(cpuRegs.cycleCount, due);
			cpuClearInt(next);
			switch (next)
			{
				case DMAC_VIF0: vif0Interrupt(); break;
				case DMAC_VIF1: vif1Interrupt(); break;
				case DMAC_MFIFO_VIF: vifMFIFOInterrupt(); break;
				case VIF_VU0_FINISH: vif0VUFinish(); break;
				default: vif1VUFinish(); break;
			}
		}
		return steps;
	}
} // namespace VifTest
