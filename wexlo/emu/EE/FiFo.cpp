// The GIF FIFO and the FIFO windows of VIF0, VIF1 and the GIF at 0x10004000 .. 0x10006FFF, and the
// page-3 read of the GIF's registers.
#include "common/Assertions.h"
#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/mtgs/ZADA.h"

#include <algorithm>
#include <cstring>

GIF_DMAState gif = {};
GIF_Fifo gif_fifo = {};

namespace
{
	u32 s_oph_counter = 1;

	// GS CSR bits 14-15: 1 empty, 2 almost full (15 or 16), 0 otherwise.
	constexpr u64 kCsrFifoShift = 14;
	constexpr u64 kCsrFifo = 3ull << kCsrFifoShift;

} // namespace

void GifReleasePath3()
{
	Gif_Path& path3 = gifUnit.gifPath[GIF_PATH_3];
	if (path3.pstate == GIF_PATH_WAIT)
		path3.pstate = GIF_PATH_IDLE;
	if (gifUnit.ActivePath() == 3)
	{
		HwWrite32At(GIF_STAT, HwRead32At(GIF_STAT) & ~(GIF_STAT_OPH | GIF_STAT_APATH));
		if (gifUnit.HasWork(GIF_PATH_1) || gifUnit.HasWork(GIF_PATH_2))
			gifUnit.Execute(false, true);
	}
}

void GifUpdateFifoCount()
{
	const u32 n = gif_fifo.fill_qw;
	HwWrite32At(GIF_STAT, (HwRead32At(GIF_STAT) & ~GIF_STAT_FQC) | (n << GIF_STAT_FQC_SHIFT));
	const u64 field = n == 0 ? 1 : (n >= 15 ? 2 : 0);
	gsRegs().CSR = (gsRegs().CSR & ~kCsrFifo) | (field << kCsrFifoShift);
}

void GIF_Fifo::init()
{
	std::memset(data, 0, sizeof(data));
	fill_qw = 0;
	HwWrite32At(GIF_STAT, HwRead32At(GIF_STAT) & ~GIF_STAT_FQC);
	gif = {};
	gif.chain_done = 1;
}

int GIF_Fifo::write_fifo(const u32* pMem, int qwc)
{
	const int n = std::min<int>(qwc, 16 - static_cast<int>(fill_qw));
	if (n <= 0)
		return 0;
	std::memcpy(&data[fill_qw * 4], pMem, static_cast<size_t>(n) * 16);
	fill_qw += static_cast<u32>(n);
	GifUpdateFifoCount();
	return n;
}

int GIF_Fifo::read_fifo()
{
	if (fill_qw == 0)
		return 0;
	int drained = 0;
	if (gifUnit.CanDoPath3())
	{
		gifUnit.last_kind = GIF_KIND_DMA;
		const u32 bytes = fill_qw * 16;
		gifUnit.gifPath[GIF_PATH_3].CopyGSPacketData(reinterpret_cast<const u8*>(data), bytes);
		const u32 left = std::min(gifUnit.Execute(true, false), bytes) / 16;
		drained = static_cast<int>(fill_qw - left);
		if (left)
			std::memmove(data, &data[drained * 4], left * 16);
		fill_qw = left;
		GifUpdateFifoCount();
	}
	else if (!gifUnit.Path3Masked() || gifUnit.gifPath[GIF_PATH_3].MidPacket())
	{
		HwWrite32At(GIF_STAT, HwRead32At(GIF_STAT) | GIF_STAT_P3Q);
	}
	if (fill_qw)
		GifScheduleEvent(128);
	return drained;
}

void WriteFIFO_GIF(const u128* value)
{
	if (!gifUnit.CanDoPath3() || gif_fifo.fill_qw)
	{
		gif_fifo.write_fifo(reinterpret_cast<const u32*>(value), 1);
		gif_fifo.read_fifo();
	}
	else
	{
		gifUnit.last_kind = GIF_KIND_FIFO;
		gifUnit.gifPath[GIF_PATH_3].CopyGSPacketData(reinterpret_cast<const u8*>(value), 16);
		gifUnit.Execute(false, false);
	}
	GifReleasePath3();
}

namespace
{
	constexpr u32 kVif0Stat = VIF0_BASE;
	constexpr u32 kVifStatVps = 3u;           // pipeline state
	constexpr u32 kVifStatStalls = 0xFu << 8; // VSS, VFS, VIS, INT
	constexpr u32 kVifStatFdr = 1u << 23;     // GS to EE
	constexpr u32 kVifStatFqcShift = 24;

	// After a FIFO packet: idle when no command is open, waiting for data when one is and the
	// channel has nothing more to give.
	void SetPipelineState(int unit)
	{
		const vifStruct& vif = GetVif(unit);
		const u32 stat_addr = unit ? VIF1_STAT : kVif0Stat;
		const u32 stat = HwRead32At(stat_addr);
		if (vif.command == 0)
			HwWrite32At(stat_addr, stat & ~kVifStatVps);
		else if (vif.dmaDone && dmacCh(unit ? DMAC_CH_VIF1 : DMAC_CH_VIF0).qwc == 0)
			HwWrite32At(stat_addr, (stat & ~kVifStatVps) | 1);
	}
} // namespace

namespace
{
	// A halted unit takes nothing from its window until FBRST.STC; VIF1's stall fix lets it decode on
	// past an interrupt.
	bool FifoHalted(int unit)
	{
		const u32 stat = vifRegRead(unit, VifReg::STAT);
		const u32 halts = unit && EmuConfig.Gamefixes.VIF1StallHack ? VifStat::VSS | VifStat::VFS : VifStat::HALTED;
		return stat & halts;
	}

	void FeedHeldWords(int unit)
	{
		vifFifoHold& hold = g_vifFifo[unit];
		vifStruct& vif = GetVif(unit);
		if (hold.qwc == 0 || FifoHalted(unit))
			return;
		const u32 offset = vif.resumeWordValid ? vif.resumeWord : 0;
		const u32 size = hold.qwc * 4 - offset;
		if (unit)
			VIF1transfer(&hold.words[offset], static_cast<int>(size), false);
		else
			VIF0transfer(&hold.words[offset], static_cast<int>(size), false);

		const u32 consumed = size - vif.packetWords + offset;
		const u32 done = std::min(consumed / 4, hold.qwc);
		std::memmove(hold.words, &hold.words[done * 4], (hold.qwc - done) * 16);
		hold.qwc -= done;
		vif.resumeWordValid = hold.qwc != 0 && vif.resumeWord != 0;

		// Nothing else ends a wait for the VU while the channel is stopped: its finish event clears
		// the wait and comes back here.
		const EE_EventType finish = unit ? VIF_VU1_FINISH : VIF_VU0_FINISH;
		if (vif.waitForVu && !(cpuRegs.pendingEvents & (1u << finish)))
			CPU_INT(finish, unit ? std::max(cpuGetCycles(VU_MTVU_BUSY), 16) : 16);
		SetPipelineState(unit);
		// The loop stopped behind a command's interrupt bit; with the stall fix it went on and the
		// interrupt is raised as the packet ends. A halt keeps the rest held until FBRST.STC.
		if (vif.irqPending && vif.command == 0 && !dmacCh(unit ? DMAC_CH_VIF1 : DMAC_CH_VIF0).str() && !vifFifoInterrupt(unit))
			FeedHeldWords(unit);
	}

	void WriteFifo(int unit, const u128* value)
	{
		vifFifoHold& hold = g_vifFifo[unit];
		if (hold.qwc == vifFifoHold::Depth[unit])
			Console.Warning("VIF%d FIFO full, quadword dropped", unit);
		else
		{
			std::memcpy(&hold.words[hold.qwc * 4], value, 16);
			hold.qwc++;
			dmacCh(unit ? DMAC_CH_VIF1 : DMAC_CH_VIF0).qwc += 1;
		}
		FeedHeldWords(unit);
	}
} // namespace

void vifFifoResume(int idx)
{
	if (!dmacCh(idx ? DMAC_CH_VIF1 : DMAC_CH_VIF0).str())
		FeedHeldWords(idx);
}

void vifFifoDrop(int idx)
{
	g_vifFifo[idx].qwc = 0;
}

void WriteFIFO_VIF0(const u128* value)
{
	if (vif0.resumeWordValid)
		Console.Warning("Offset on VIF0 FIFO start!");
	WriteFifo(0, value);
}

void WriteFIFO_VIF1(const u128* value)
{
	const u32 stat = HwRead32At(VIF1_STAT);
	if (stat & kVifStatFdr)
		Console.Warning("writing to fifo when fdr is set!");
	if (stat & kVifStatStalls)
		Console.Warning("writing to vif1 fifo when stalled");
	if (vif1.resumeWordValid)
		Console.Warning("Offset on VIF1 FIFO start!");
	WriteFifo(1, value);

	// Path 2 that took everything and went idle lets go of the bus.
	const Gif_Path& path2 = gifUnit.gifPath[GIF_PATH_2];
	if (gifUnit.ActivePath() == 2 && path2.pstate == GIF_PATH_IDLE && !path2.HasData())
	{
		HwWrite32At(GIF_STAT, HwRead32At(GIF_STAT) & ~(GIF_STAT_OPH | GIF_STAT_APATH));
		HwWrite32At(VIF1_STAT, HwRead32At(VIF1_STAT) & ~VIF1_STAT_VGW);
		if (gifUnit.HasWork(GIF_PATH_1) || gifUnit.HasWork(GIF_PATH_3))
			gifUnit.Execute(false, true);
	}
}

void ReadFIFO_VIF1(u128* out)
{
	*out = {};
	const u32 stat = HwRead32At(VIF1_STAT);
	if (stat & kVifStatStalls)
		Console.Warning("Reading from vif1 fifo when stalled");
	pxAssertMsg((stat & STAT_FIFO_COUNT) != 0, "FQC = 0 on VIF FIFO READ!");
	if (!(stat & kVifStatFdr))
		return;
	u32& left = vif1.gsDownloadQwc;
	const u32 fqc = (stat & STAT_FIFO_COUNT) >> kVifStatFqcShift;
	if (left < fqc)
		Console.Warning("Warning! GS Download size < FIFO count!");
	// A download already delivered gives zeros; the count must not run below 0 and claim 16 again.
	if (left > 0)
	{
		ZADA::SetFIFOTransferRegisters(vif1.gsBitbltbuf, vif1.gsTrxpos, vif1.gsTrxreg);
		ZADA::InitAndReadFIFO(reinterpret_cast<u8*>(out), 1);
		left--;
	}
	if (left <= 16)
		HwWrite32At(GIF_STAT, HwRead32At(GIF_STAT) & ~GIF_STAT_OPH);
	const u32 count = std::min<u32>(left, 16);
	HwWrite32At(VIF1_STAT, (HwRead32At(VIF1_STAT) & ~STAT_FIFO_COUNT) | (count << kVifStatFqcShift));
}

template <u32 page>
u32 dmacRead32(u32 mem)
{
	if (EmuConfig.Gamefixes.OPHFlagHack && (mem & ~3u) == GIF_STAT)
	{
		// The counter runs 1..7 then from 2 again; odd values show as the busy path bits.
		const u32 shown = s_oph_counter;
		s_oph_counter = s_oph_counter == 7 ? 2 : s_oph_counter + 1;
		const u32 stat = HwRead32At(GIF_STAT) & ~(GIF_STAT_OPH | GIF_STAT_APATH);
		return (shown & 1) ? stat | (shown << 9) : stat;
	}
	return HwRead32At(mem & ~3u);
}
template u32 dmacRead32<0x03>(u32);
