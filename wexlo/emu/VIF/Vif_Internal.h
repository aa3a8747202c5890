// What the VIF command interpreter, the VIF DMA channels and the registers share: a unit's DMA
// channel, VU0's VPU_STAT word, a unit's STAT register, the raising of a command's interrupt.
#pragma once

#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/VIF/Vif.h"

namespace VifInternal
{
	template <int idx>
	DMACh& Channel()
	{
		return dmacCh(idx ? DMAC_CH_VIF1 : DMAC_CH_VIF0);
	}

	inline u32& VpuStat()
	{
		return vuRegs[0].VI[VUReg::VPU_STAT].UL;
	}

	template <int idx>
	u32 Stat()
	{
		return vifRegRead(idx, VifReg::STAT);
	}

	// Raises the interrupt a command's I bit asked for: STAT.INT (in MFIFO mode even with ER1), VIS
	// unless the command is MARK, the unit's INTC line; `irqPending` goes down. The STAT it leaves.
	u32 RaiseInterrupt(int idx, bool mfifo);
} // namespace VifInternal
