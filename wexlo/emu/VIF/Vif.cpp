// The VIF units' records and registers: the CPU's reads and writes of the register blocks, the unit
// resets and the queued micro-program start.
#include "wexlo/emu/VIF/Vif.h"

#include "common/Console.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/MTVU/MTVU.h"
#include "wexlo/emu/VIF/Vif_Unpack.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace
{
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

	void CancelEvents(u32 mask)
	{
		cpuRegs.pendingEvents &= ~mask;
	}

	// The row and column words as the CPU addresses them, R0 first.
	u32* const kRowCol[2][8] = {
		{&vif0.row[0], &vif0.row[1], &vif0.row[2], &vif0.row[3], &vif0.col[0], &vif0.col[1], &vif0.col[2], &vif0.col[3]},
		{&vif1.row[0], &vif1.row[1], &vif1.row[2], &vif1.row[3], &vif1.col[0], &vif1.col[1], &vif1.col[2], &vif1.col[3]},
	};

	// VIF1's STAT: only the FIFO direction is the CPU's to change.
	void Vif1StatWrite(u32 value)
	{
		DMACh& ch = Channel<1>();
		u32 stat = vifRegRead(1, VifReg::STAT);
		if (((value ^ stat) & VifStat::FDR) && (!(stat & (VifStat::HALTED | VifStat::INT)) || ch.qwc != 0))
		{
			if (ch.str())
			{
				ch.qwc = 0;
				hwDmacIrq(DMAC_CH_VIF1);
				ch.chcr &= ~CHCR_STR;
			}
			CancelEvents((1u << DMAC_VIF1) | (1u << DMAC_MFIFO_VIF));
		}
		stat &= ~(VifStat::FQC1 | VifStat::FDR);
		if (value & VifStat::FDR)
			stat |= (std::min<u32>(vif1.gsDownloadQwc, 16) << VifStat::FQC_SHIFT) | VifStat::FDR;
		else if (ch.str())
			CPU_INT(DMAC_VIF1, 0);
		vifRegWrite(1, VifReg::STAT, stat);
	}

	template <int idx>
	void FbrstWrite(u32 value)
	{
		vifStruct& vif = GetVifX<idx>();
		DMACh& ch = Channel<idx>();
		u32 stat = vifRegRead(idx, VifReg::STAT);

		if (value & VifFbrst::FBK)
		{
			CancelEvents(idx ? (1u << DMAC_VIF1) | (1u << DMAC_MFIFO_VIF) : 1u << DMAC_VIF0);
			stat = (stat & ~VifStat::VPS) | VifStat::VFS;
			if constexpr (idx == 1)
			{
				vif.stallRequested = ch.str();
				vif.stallKind = 2;
			}
			Console.WriteLn("vif%d force break", idx);
		}
		if (value & VifFbrst::STP)
		{
			stat = (stat & ~VifStat::VPS) | VifStat::VSS;
			vif.stallRequested = ch.str();
			vif.stallKind = 2;
		}
		bool fifo_resumes = false;
		if (value & VifFbrst::STC)
		{
			const bool halted = stat & VifStat::HALTED;
			stat &= ~(VifStat::HALTED | VifStat::INT | VifStat::ER0 | VifStat::ER1);
			if (halted)
			{
				Cycles<idx>() = 0;
				if (ch.str())
				{
					if constexpr (idx == 0)
						CPU_INT(DMAC_VIF0, 0);
					else if (!(stat & VifStat::FDR))
						CPU_INT(dmacMFD() == MFD_VIF1 ? DMAC_MFIFO_VIF : DMAC_VIF1, 0);
				}
				else
					fifo_resumes = true; // what the FIFO window holds goes on
			}
		}
		if (value & VifFbrst::RST)
		{
			// The record from its payload state on; the row and column registers stay.
			u8* from = reinterpret_cast<u8*>(&vif) + offsetof(vifStruct, payloadAddr);
			vifFifoDrop(idx);
			if constexpr (idx == 0)
			{
				ch.chcr &= ~CHCR_STR;
				CancelEvents(1u << DMAC_VIF0);
				std::memset(from, 0, sizeof(vifStruct) - offsetof(vifStruct, payloadAddr));
				ch.qwc = 0;
				std::memset(&eeHw[VIF0_FIFO & 0xFFFF], 0, 16);
				vif.dmaDone = 1;
				vifRegWrite(0, VifReg::ERR, 0);
				stat &= ~(VifStat::VPS | VifStat::HALTED | VifStat::INT | VifStat::FQC0);
			}
			else
			{
				HwWrite32At(GIF_STAT, HwRead32At(GIF_STAT) & ~GIF_STAT_M3P);
				const u8 mfifo_empty = vif.dmaFlags & 0x10;
				std::memset(from, 0, sizeof(vifStruct) - offsetof(vifStruct, payloadAddr));
				vif.dmaFlags = mfifo_empty;
				vifRegWrite(1, VifReg::MSKPATH3, 0);
				vifRegWrite(1, VifReg::ERR, 0);
				stat = 0;
			}
		}
		vifRegWrite(idx, VifReg::STAT, stat);
		if (fifo_resumes)
			vifFifoResume(idx);
	}
} // namespace

template <int idx>
u32 vifRead32(u32 mem)
{
	const u32 offset = mem - vifBase(idx);
	if (offset >= VifReg::R0 && offset < VifReg::R0 + 0x80 && (offset & 0xF) == 0)
		return *kRowCol[idx][(offset - VifReg::R0) >> 4];
	u32 v;
	std::memcpy(&v, &eeHw[mem & 0xFFFC], sizeof(v));
	return v;
}

template <int idx>
bool vifWrite32(u32 mem, u32 value)
{
	vifStruct& vif = GetVifX<idx>();
	// An address off a slot's first word rotates into a large index and is stored as it stands.
	const u32 index = std::rotr(mem - vifBase(idx), 4);
	switch (index)
	{
		case 0: // STAT
			if constexpr (idx == 1)
				Vif1StatWrite(value);
			return false;
		case 1: // FBRST acts and is never stored
			FbrstWrite<idx>(value);
			return false;
		case 3: // MARK
			vifRegWrite(idx, VifReg::STAT, vifRegRead(idx, VifReg::STAT) & ~VifStat::MRK);
			return true;
		case 16:
		case 17:
		case 18:
		case 19:
			vif.row[index - 16] = value;
			// The VU1 thread's ring carries VIF1's registers; VIF0's are no business of VU1.
			if constexpr (idx == 1)
				vu1Thread.WriteRow(vif);
			return false;
		case 20:
		case 21:
		case 22:
		case 23:
			vif.col[index - 20] = value;
			if constexpr (idx == 1)
				vu1Thread.WriteCol(vif);
			return false;
		default: // ERR, CYCLE to the MSKPATH3 slot, and everything past the block
			return true;
	}
}

template u32 vifRead32<0>(u32);
template u32 vifRead32<1>(u32);
template bool vifWrite32<0>(u32, u32);
template bool vifWrite32<1>(u32, u32);

namespace
{
	void ResetUnit(int idx)
	{
		GetVif(idx) = {};
		vifFifoDrop(idx);
		std::memset(&eeHw[vifBase(idx) & 0xFFFF], 0, VifReg::BlockBytes);
		resetNewVif(idx);
	}
} // namespace

void vif0Reset()
{
	ResetUnit(0);
}
void vif1Reset()
{
	ResetUnit(1);
}

void vifExecQueue(int idx)
{
	vifStruct& vif = GetVif(idx);
	if (!vif.queuedProgram)
		return;
	const u32 busy = idx ? VUStat::VU1_RUNNING : VUStat::VU0_RUNNING;
	if (vuRegs[0].VI[VUReg::VPU_STAT].UL & busy)
		return;
	if (vif.queuedWaitGif && (gifUnit.HasWork(GIF_PATH_1) || gifUnit.HasWork(GIF_PATH_2)))
		return;
	vif.queuedProgram = 0;
	if (idx)
		vu1ExecMicro(vif.queuedStart);
	else
		vu0ExecMicro(vif.queuedStart);
}
