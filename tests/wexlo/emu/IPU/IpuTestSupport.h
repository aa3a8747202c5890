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

#include <gtest/gtest.h>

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

	inline bool Pending(EE_EventType n)
	{
		return cpuRegs.pendingEvents & (1u << n);
	}
	inline bool Stalled(EE_EventType n)
	{
		return cpuRegs.dmaStallMask & (1u << n);
	}

	// Runs the EE's event test at each due time of the IPU's events (3, 4, 19) until none is pending.
	inline void RunIpuEvents()
	{
		for (int round = 0; round < 1000; round++)
		{
			u64 due = ~0ull;
			for (const EE_EventType n : {DMAC_FROM_IPU, DMAC_TO_IPU, IPU_PROCESS})
			{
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

	inline u128 Numbered(u32 n)
	{
		return HwTest::Quad(n * 4, n * 4 + 1, n * 4 + 2, n * 4 + 3);
	}

	inline void PokeQuad(u32 at, const u128& q)
	{
		std::memcpy(eeMem->Main + at, &q, 16);
	}
	inline void PokeTag(u32 at, u32 id, u32 qwc, u32 addr, bool irq = false)
	{
		const u32 words[4] = {(id << 28) | qwc | (irq ? 0x80000000u : 0), addr, 0, 0};
		std::memcpy(eeMem->Main + at, words, 16);
	}

	inline u128 QuadAt(const std::vector<u8>& bytes, size_t q)
	{
		u128 v{};
		std::memcpy(&v, bytes.data() + 16 * q, 16);
		return v;
	}

	inline constexpr u32 kChain = 0x00010000;
	inline constexpr u32 kData = 0x00020000;
	inline constexpr u32 kOut = 0x00100000;

	inline u32 Cmd(u32 code, u32 fields = 0)
	{
		return (code << 28) | fields;
	}

	using namespace HwTest;

	// Commands started through IPU_CMD with their input fed by the to-IPU channel or the FIFO port
	// and their output drained by the from-IPU channel.
	class CommandFixture : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetIpuMachine();
			SetReg(INTC_STAT, 0);
		}

		bool Busy() { return ipuRegs().ctrl.BUSY(); }
		bool Irq() { return Reg(INTC_STAT) & (1u << INTC_IPU); }

		// The whole input behind one REFE tag of the to-IPU channel, and one from-IPU transfer
		// for all of the expected output.
		std::vector<u8> RunAtOnce(u32 word, const std::vector<u8>& input, u32 out_qwc)
		{
			const u32 in_qwc = static_cast<u32>(input.size() / 16);
			// An empty input has no bytes to copy (and data() may then be null).
			if (!input.empty())
				std::memcpy(eeMem->Main + kData, input.data(), input.size());
			PokeTag(kChain, TAG_REFE, in_qwc, kData);
			Write32(kToIpuTadr, kChain);
			Write32(kToIpuQwc, 0);
			Write32(kToIpuChcr, CHCR_STR | kChainMode);
			if (out_qwc)
			{
				Write32(kFromIpuMadr, kOut);
				Write32(kFromIpuQwc, out_qwc);
				Write32(kFromIpuChcr, CHCR_STR);
			}
			Write32(IPU_CMD, word);
			RunIpuEvents();
			return Collected(out_qwc);
		}

		// The input one quadword at a time through the FIFO port, the output drained three
		// quadwords per from-IPU transfer, the events run after every move.
		std::vector<u8> RunInPieces(u32 word, const std::vector<u8>& input, u32 out_qwc)
		{
			const size_t in_qwc = input.size() / 16;
			Write32(kFromIpuMadr, kOut);
			Write32(IPU_CMD, word);
			size_t fed = 0;
			for (int round = 0; round < 1000000; round++)
			{
				const u32 drained = dmacCh(DMAC_CH_FROM_IPU).str() ? 0 : dmacCh(DMAC_CH_FROM_IPU).madr - kOut;
				const bool output_done = drained >= 16 * out_qwc;
				// A command may end before the input does: what is left stays in the FIFO.
				if (!Busy() && (fed == in_qwc || g_BP.IFC == 8) && (output_done || !out_qwc))
					break;
				if (fed < in_qwc && g_BP.IFC < 8)
				{
					const u128 q = QuadAt(input, fed++);
					WriteFIFO_IPUin(&q);
				}
				if (out_qwc && !dmacCh(DMAC_CH_FROM_IPU).str() && !output_done)
				{
					Write32(kFromIpuMadr, kOut + drained);
					Write32(kFromIpuQwc, std::min<u32>(3, out_qwc - drained / 16));
					Write32(kFromIpuChcr, CHCR_STR);
				}
				RunIpuEvents();
			}
			return Collected(out_qwc);
		}

		std::vector<u8> Collected(u32 qwc) { return std::vector<u8>(eeMem->Main + kOut, eeMem->Main + kOut + 16 * qwc); }
	};
} // namespace IpuTest
