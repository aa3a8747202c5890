// What the VIF command interpreter and the VIF DMA channels both reach: a unit's DMA channel, VU0's
// VPU_STAT word, a unit's STAT register.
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
} // namespace VifInternal
