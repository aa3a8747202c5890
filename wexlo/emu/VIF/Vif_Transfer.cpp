// The packet entry of both units and their command loop: a packet's words go through the handlers
// until it is used up or a handler asks to stall; then the cycles are charged, the place to resume
// within the quadword is kept and the DMA registers move past what was taken.
#include "wexlo/emu/VIF/Vif.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Dmac.h"

#include <algorithm>

namespace
{
	constexpr u32 kErrMII = 1u << 0; // the interrupt bit of commands is ignored

	template <int idx>
	u32& Cycles()
	{
		return idx ? g_vif1Cycles : g_vif0Cycles;
	}

	template <int idx>
	DMACh& Channel()
	{
		return dmacCh(idx ? DMAC_CH_VIF1 : DMAC_CH_VIF0);
	}

	template <int idx>
	bool Transfer(u32* data, int size, bool TTE)
	{
		vifStruct& vif = GetVifX<idx>();
		DMACh& ch = Channel<idx>();
		const u32 start_offset = vif.resumeWordValid ? vif.resumeWord : 0;
		vif.packetWords = static_cast<u32>(size);

		vifTransferLoop<idx>(data);

		// Counted from the start of the first quadword, so that the offset falls out of it.
		const u32 consumed = static_cast<u32>(size) - vif.packetWords + start_offset;
		Cycles<idx>() += std::max<u32>(consumed / 2, 1);
		vif.resumeWord = consumed & 3;

		if (vif.irqPending && vif.command == 0)
		{
			vif.stallRequested = ch.str();
			vif.stallKind = 2;
		}

		if (TTE)
			vif.resumeWordValid = vif.resumeWord != 0;
		else
		{
			const u32 n = std::min(consumed / 4, ch.qwc);
			ch.madr += 16 * n;
			ch.qwc -= n;
			hwDmacSrcTadrInc(ch);
			vif.resumeWordValid = 0;
			if (ch.qwc == 0)
				vif.dmaFlags &= ~1u;
			else
				vif.resumeWordValid = vif.resumeWord != 0;
		}

		vifExecQueue(idx);
		return !vif.stallRequested;
	}
} // namespace

template <int idx>
void vifTransferLoop(u32*& data)
{
	vifStruct& vif = GetVifX<idx>();
	u32 stat = vifRegRead(idx, VifReg::STAT);
	vifRegWrite(idx, VifReg::STAT, (stat & ~VifStat::ER1) | VifStat::VPS);

	if (vif.packetWords == 0 || vif.stallRequested)
		return;

	for (;;)
	{
		if (vif.command == 0)
		{
			if (!(vifRegRead(idx, VifReg::ERR) & kErrMII))
			{
				// The interrupt of the last command is raised first, unless the game fix lets it wait.
				if (vif.irqPending && !EmuConfig.Gamefixes.VIF1StallHack)
					return;
				vif.irqPending |= data[0] >> 31;
			}
			vifRegWrite(idx, VifReg::CODE, data[0]);
			vif.command = data[0] >> 24;
		}

		const int taken = vifCmdHandler[idx][vif.command & 0x7F](static_cast<int>(vif.phase), data);
		data += taken;
		vif.packetWords -= static_cast<u32>(taken);

		// A handler takes nothing only as it waits. A stopped channel cannot stall its DMA, so a packet
		// fed through the FIFO stops here instead of calling the waiting handler again and again.
		if (vif.stallRequested || taken == 0)
		{
			if (!Channel<idx>().str())
				Console.Warning("Warning! VIF%d stalled during FIFO transfer!", idx);
			return;
		}
		if (vif.packetWords == 0)
			return;
	}
}

template void vifTransferLoop<0>(u32*&);
template void vifTransferLoop<1>(u32*&);

bool VIF0transfer(u32* data, int size, bool TTE)
{
	return Transfer<0>(data, size, TTE);
}
bool VIF1transfer(u32* data, int size, bool TTE)
{
	return Transfer<1>(data, size, TTE);
}
