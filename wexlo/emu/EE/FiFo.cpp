// The GIF FIFO and its window at 0x10006000, and the page-3 read of the GIF's registers.
#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/GIF/Gif_Unit.h"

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
