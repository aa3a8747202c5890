// The raising of a VIF command's interrupt, shared by the DMA steps and the FIFO windows. A file of
// its own: the FIFO windows need it wherever the rest of the units is linked or stood in for.
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/VIF/Vif_Internal.h"

u32 VifInternal::RaiseInterrupt(int idx, bool mfifo)
{
	u32 stat = vifRegRead(idx, VifReg::STAT);
	if (mfifo || !(stat & VifStat::ER1))
		stat |= VifStat::INT;
	if (((vifRegRead(idx, VifReg::CODE) >> 24) & 0x7F) != 0x07) // MARK
		stat |= VifStat::VIS;
	vifRegWrite(idx, VifReg::STAT, stat);
	hwIntcIrq(idx ? 5 : 4);
	GetVif(idx).irqPending--;
	return stat;
}

bool vifFifoInterrupt(int idx)
{
	if (!GetVif(idx).irqPending)
		return false;
	const u32 stat = VifInternal::RaiseInterrupt(idx, false);
	const bool halts = (stat & VifStat::HALTED) && !(idx == 1 && EmuConfig.Gamefixes.VIF1StallHack);
	if (halts)
		vifRegWrite(idx, VifReg::STAT, (stat & ~VifStat::VPS) | 2);
	return halts;
}
