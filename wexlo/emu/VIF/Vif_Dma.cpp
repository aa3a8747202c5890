// The VIF DMA channels: the channel starts, each unit's DMA step with its source-chain walk, the
// interrupts of the command stream, the waits for the VU and the GIF, and VIF1's read-back of a GS
// download into memory.
#include "wexlo/emu/VIF/Vif.h"
#include "wexlo/emu/VIF/Vif_Internal.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/vtlb.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/MTVU/MTVU.h"
#include "wexlo/mtgs/ZADA.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr u32 CHCR_DIR = 1u << 0;
	constexpr u32 CHCR_TTE = 1u << 6;
	constexpr u32 CHCR_TIE = 1u << 7;

	using VifInternal::Channel;
	using VifInternal::Stat;
	using VifInternal::VpuStat;
	template <int idx>
	void SetStat(u32 stat)
	{
		vifRegWrite(idx, VifReg::STAT, stat);
	}
	template <int idx>
	void SetStatBits(u32 bits, bool on)
	{
		const u32 stat = Stat<idx>();
		SetStat<idx>(on ? stat | bits : stat & ~bits);
	}

	// FQC shows the quadwords still to come, as many as the unit's FIFO holds.
	template <int idx>
	void SetFqc(u32 qwc)
	{
		constexpr u32 kField = idx ? VifStat::FQC1 : VifStat::FQC0;
		const u32 n = std::min<u32>(qwc, idx ? 16 : 8);
		SetStat<idx>((Stat<idx>() & ~kField) | (n << VifStat::FQC_SHIFT));
	}

	bool DmacEnabled()
	{
		return HwRead32At(DMAC_CTRL) & DMAC_CTRL_DMAE;
	}
	u32 DmacStallDrain()
	{
		return (HwRead32At(DMAC_CTRL) >> 6) & 3;
	}
	u32 GifStat()
	{
		return HwRead32At(GIF_STAT);
	}
	u32 GifApath()
	{
		return (GifStat() & GIF_STAT_APATH) >> GIF_STAT_APATH_SHIFT;
	}
	bool PathDone(GIF_PATH path)
	{
		return !gifUnit.HasWork(path);
	}

	// A tag with its lower half zero and its upper half kept: what CHCR.TTE sends into the unit.
	struct MaskedTag
	{
		u32 words[4];
		explicit MaskedTag(const tDMA_TAG* tag)
		{
			words[0] = words[1] = 0;
			std::memcpy(&words[2], reinterpret_cast<const u8*>(tag) + 8, 8);
		}
	};

	template <int idx>
	bool Transfer(u32* data, u32 words, bool tte)
	{
		return idx ? VIF1transfer(data, static_cast<int>(words), tte) : VIF0transfer(data, static_cast<int>(words), tte);
	}

	// Sends the tag's upper half; false when it stalled inside it, so that the tag is read again.
	template <int idx>
	bool SendTagHalf(const tDMA_TAG* tag)
	{
		vifStruct& vif = GetVifX<idx>();
		MaskedTag masked(tag);
		bool went_on;
		if (vif.resumeWordValid)
			went_on = Transfer<idx>(masked.words + vif.resumeWord, 4 - vif.resumeWord, true);
		else
		{
			vif.resumeWord = 2;
			vif.resumeWordValid = 1;
			went_on = Transfer<idx>(masked.words + 2, 2, true);
		}
		return went_on || !vif.resumeWordValid;
	}

	template <int idx>
	u32& Cycles()
	{
		return idx ? g_vif1Cycles : g_vif0Cycles;
	}

	// The channel's DMA start: where the first block comes from and whether a tag follows it.
	template <int idx>
	void Start()
	{
		vifStruct& vif = GetVifX<idx>();
		DMACh& ch = Channel<idx>();
		Cycles<idx>() = 0;
		CPU_SET_DMASTALL(idx ? DMAC_VIF1 : DMAC_VIF0, false);
		if constexpr (idx == 1)
			vif.dmaFlags = 0;
		const bool from_memory = idx == 0 || (ch.chcr & CHCR_DIR);

		if (ch.qwc != 0)
		{
			if (ch.mod() == 1 && from_memory)
			{
				vif.dmaMode = 2;
				const u32 id = (ch.chcr >> 28) & 7;
				vif.dmaDone = id == TAG_REFE || id == TAG_END || ((ch.chcr & CHCR_TIE) && (ch.chcr >> 31));
			}
			else
			{
				if (idx == 1 && DmacStallDrain() == 1)
					Console.WriteLn("DMA Stall Control on VIF1 normal not implemented - Report which game to WEXLO Team");
				vif.dmaMode = idx ? (ch.chcr & CHCR_DIR) : 1;
				if (vif.resumeWordValid && !vif.dmaDone)
					Console.Warning("Warning! VIF%d starting a Normal transfer with vif offset set (Possible force stop?)", idx);
				vif.dmaDone = 1;
			}
			vif.dmaFlags |= 1;
		}
		else
		{
			vif.dmaMode = 2;
			vif.dmaDone = 0;
			vif.dmaFlags &= ~1u;
		}

		if (from_memory)
		{
			SetFqc<idx>(ch.qwc);
			if (Stat<idx>() & VifStat::HALTED)
				return;
		}
		CPU_INT(idx ? DMAC_VIF1 : DMAC_VIF0, 4);
	}

	// A block whose address is not memory is dropped with the command it fed.
	template <int idx>
	void DropBlock()
	{
		vifStruct& vif = GetVifX<idx>();
		vif.command = 0;
		vif.phase = 0;
		vif.payloadWords = 0;
		Channel<idx>().qwc = 0;
	}

	// Sends what of the current block lies in the host block at MADR (`bytes` long); the rest, past
	// that block's end, goes at the next step from the address MADR has then reached.
	template <int idx>
	bool SendBlock(u8* host, u32 bytes)
	{
		vifStruct& vif = GetVifX<idx>();
		u32* const words = reinterpret_cast<u32*>(host);
		const u32 total = std::min(Channel<idx>().qwc, bytes / 16) * 4;
		if (vif.resumeWordValid)
			return Transfer<idx>(words + vif.resumeWord, total - vif.resumeWord, false);
		return Transfer<idx>(words, total, false);
	}

	// The interrupt a command's I bit asked for: true when the unit halts on it.
	template <int idx>
	bool RaiseCommandInterrupt(bool mfifo)
	{
		vifStruct& vif = GetVifX<idx>();
		DMACh& ch = Channel<idx>();
		if (!vif.irqPending || !vif.stallRequested || vif.stallKind != 2)
			return false;
		const u32 stat = VifInternal::RaiseInterrupt(idx, mfifo);
		if (!(stat & VifStat::HALTED))
			return false;
		SetFqc<idx>(ch.qwc);
		return ch.qwc != 0 || !vif.dmaDone;
	}

	template <int idx>
	void UpdatePipelineState()
	{
		const vifStruct& vif = GetVifX<idx>();
		const u32 stat = Stat<idx>();
		if (vif.command == 0)
			SetStat<idx>(stat & ~VifStat::VPS);
		else if (vif.dmaDone && Channel<idx>().qwc == 0)
			SetStat<idx>((stat & ~VifStat::VPS) | 1);
	}

	template <int idx>
	void EndTransfer()
	{
		vifStruct& vif = GetVifX<idx>();
		DMACh& ch = Channel<idx>();
		ch.chcr &= ~CHCR_STR;
		vif.stallRequested = 0;
		vif.resumeWordValid = 0;
		if (vif.queuedProgram)
			vifExecQueue(idx);
		Cycles<idx>() = 0;
		hwDmacIrq(idx ? DMAC_CH_VIF1 : DMAC_CH_VIF0);
		CPU_SET_DMASTALL(idx ? DMAC_VIF1 : DMAC_VIF0, false);
	}

	// A tag that is not memory stops the channel with the bus error DMACh::transfer reported: read
	// again at once, it would keep the EE's event loop from ever going on.
	template <int idx>
	void StopOnBusError(EE_EventType event)
	{
		Channel<idx>().chcr &= ~CHCR_STR;
		CPU_SET_DMASTALL(event, false);
	}

	enum class TagRead
	{
		Done, // the step goes on to reschedule
		Stop, // the step ends without rescheduling
	};

	// Reads the channel's next tag at TADR and, with CHCR.TTE, sends its upper half first.
	template <int idx>
	TagRead SetupTransfer()
	{
		vifStruct& vif = GetVifX<idx>();
		DMACh& ch = Channel<idx>();
		if (!DmacEnabled() || (Stat<idx>() & VifStat::VSS))
			return TagRead::Stop;
		tDMA_TAG* tag = reinterpret_cast<tDMA_TAG*>(dmaGetAddr(ch.tadr, false));
		if (!ch.transfer(idx ? "Vif1 Tag" : "vif0 Tag", tag))
		{
			StopOnBusError<idx>(idx ? DMAC_VIF1 : DMAC_VIF0);
			return TagRead::Stop;
		}
		ch.madr = tag->addr;
		Cycles<idx>() += 1;
		if constexpr (idx == 0)
			vif.dmaFlags = 0;
		else
		{
			vif.dmaFlags &= ~1u;
			// Stall control: a refs block may not pass the address the stall source has reached.
			const u32 stadr = HwRead32At(DMAC_STADR) & 0x7FFFFFFF;
			if (!vif.dmaDone && DmacStallDrain() == 1 && tag->ID() == TAG_REFS && ch.madr + 16 * ch.qwc > stadr)
			{
				hwDmacIrq(13);
				CPU_SET_DMASTALL(DMAC_VIF1, true);
				return TagRead::Done;
			}
		}

		if ((ch.chcr & CHCR_TTE) && !SendTagHalf<idx>(tag))
		{
			// Stalled inside the tag's upper half: the tag is read again later.
			vif.dmaFlags &= ~1u;
			ch.qwc = 0;
			if constexpr (idx == 0)
				SetFqc<0>(0);
			return TagRead::Done;
		}

		vif.resumeWord = 0;
		vif.resumeWordValid = 0;
		vif.dmaDone |= hwDmacSrcChainWithStack(ch, static_cast<int>(tag->ID()));
		if (ch.qwc != 0)
			vif.dmaFlags |= 1;
		if ((ch.chcr & CHCR_TIE) && tag->IRQ())
			vif.dmaDone = 1;
		return TagRead::Done;
	}

	// DIRECT or DIRECTHL open while path 2 may not take the bus.
	bool DirectBlocked()
	{
		const u32 cmd = vif1.command & 0x7F;
		if (cmd == 0x51)
			return (GifStat() & ((1u << GIF_STAT_APATH_SHIFT) | GIF_STAT_PSE | GIF_STAT_DIR)) || gifUnit.held_signal.held;
		return cmd == 0x50 && !gifUnit.CanDoPath2();
	}

	// Path 2 finished: path 3 (or 1) gets the bus back.
	void ResumePath3(bool clear_vgw)
	{
		if (GifApath() != 2 || !PathDone(GIF_PATH_2))
			return;
		HwWrite32At(GIF_STAT, GifStat() & ~(GIF_STAT_OPH | GIF_STAT_APATH));
		if (clear_vgw)
			SetStatBits<1>(VifStat::VGW, false);
		if (gifUnit.HasWork(GIF_PATH_1) || gifUnit.HasWork(GIF_PATH_3))
			gifUnit.Execute(false, true);
	}

	template <int idx>
	void VUFinish()
	{
		constexpr u32 kRunning = idx ? VUStat::VU1_RUNNING : VUStat::VU0_RUNNING;
		constexpr u32 kStopped = idx ? VUStat::VU1_TBIT : VUStat::VU0_TBIT;
		constexpr EE_EventType kEvent = idx ? VIF_VU1_FINISH : VIF_VU0_FINISH;
		BaseVUmicroCPU* const cpu = idx ? CpuVU1 : CpuVU0;
		VURegs& vu = vuRegs[idx];

		while (VpuStat() & kRunning)
		{
			const s32 behind = static_cast<s32>(static_cast<u32>(cpuRegs.cycleCount) - static_cast<u32>(vu.cycle));
			if (behind < 1 || (EmuConfig.Gamefixes.VUSyncHack && behind < vu.aheadCycles))
				break;
			const u64 before = vu.cycle;
			cpu->ExecuteBlock(false);
			// A driver that ran nothing would hold the EE here for good.
			if (vu.cycle == before)
				break;
		}

		if (VpuStat() & (kRunning | kStopped))
		{
			if constexpr (idx == 1)
				vu1Thread.Get_MTVUChanges();
			CPU_INT(kEvent, 128);
			CPU_SET_DMASTALL(kEvent, true);
			return;
		}

		SetStatBits<idx>(VifStat::VEW, false);
		vifStruct& vif = GetVifX<idx>();
		if (!vif.waitForVu)
			return;
		vif.waitForVu = 0;
		if (!Channel<idx>().str())
		{
			vifFifoResume(idx); // the words a FIFO-fed command left go on
			return;
		}
		const u32 dma_events = idx ? (1u << DMAC_VIF1) | (1u << DMAC_MFIFO_VIF) : 1u << DMAC_VIF0;
		if ((cpuRegs.pendingEvents & dma_events) || (Stat<idx>() & VifStat::HALTED))
			return;
		if constexpr (idx == 0)
			vif0Interrupt();
		else
			vif1Interrupt();
	}
} // namespace

// ---- VIF0 ----------------------------------------------------------------------------------------

void dmaVIF0()
{
	Start<0>();
}

bool _VIF0chain()
{
	DMACh& ch = Channel<0>();
	if (ch.qwc == 0)
	{
		vif0.dmaFlags = 0;
		return true;
	}
	u32 bytes;
	u8* const host = dmaGetAddr(ch.madr, false, bytes);
	if (!host)
	{
		DropBlock<0>();
		return true;
	}
	return SendBlock<0>(host, bytes);
}

void vif0Interrupt()
{
	DMACh& ch = Channel<0>();
	g_vif0Cycles = 0;
	SetFqc<0>(ch.qwc);
	if (!ch.str())
		Console.WriteLn("vif0 running when CHCR == %x", ch.chcr);

	if (vif0.waitForVu)
	{
		CPU_INT(VIF_VU0_FINISH, 16);
		CPU_SET_DMASTALL(DMAC_VIF0, true);
		return;
	}
	if (Stat<0>() & VifStat::VGW)
		Console.Warning("VIF0 waiting for path");

	if (RaiseCommandInterrupt<0>(false))
	{
		SetStat<0>((Stat<0>() & ~VifStat::VPS) | 2);
		CPU_SET_DMASTALL(DMAC_VIF0, true);
		return;
	}

	vif0.stallRequested = 0;
	UpdatePipelineState<0>();

	if (vif0.dmaFlags & 1)
		_VIF0chain();
	else if (vif0.dmaDone)
	{
		SetFqc<0>(ch.qwc);
		EndTransfer<0>();
		SetFqc<0>(0);
		return;
	}
	else if (SetupTransfer<0>() == TagRead::Stop)
		return;

	SetFqc<0>(ch.qwc);
	CPU_INT(DMAC_VIF0, static_cast<s32>(g_vif0Cycles));
}

void vif0VUFinish()
{
	VUFinish<0>();
}

// ---- VIF1 ----------------------------------------------------------------------------------------

void dmaVIF1()
{
	Start<1>();
}

void vif1TransferToMemory()
{
	DMACh& ch = Channel<1>();
	u32 bytes;
	if (!dmaGetAddr(ch.madr, true, bytes))
	{
		Console.WriteLn("Vif1 Tag BUSERR");
		HwWrite32At(DMAC_STAT, HwRead32At(DMAC_STAT) | DMAC_STAT_BEIS);
		SetFqc<1>(0);
		ch.qwc = 0;
		vif1.dmaDone = 1;
		CPU_INT(DMAC_VIF1, 0);
		return;
	}
	const u32 n = std::min(ch.qwc, vif1.gsDownloadQwc);
	ZADA::SetFIFOTransferRegisters(vif1.gsBitbltbuf, vif1.gsTrxpos, vif1.gsTrxreg);
	// The download goes on past the end of a host block at the address that follows it.
	for (u32 done = 0; done < n;)
	{
		u8* const dest = dmaGetAddr(ch.madr + 16 * done, true, bytes);
		const u32 part = dest ? std::min(n - done, bytes / 16) : 0;
		if (part == 0)
			break;
		ZADA::InitAndReadFIFO(dest, part);
		done += part;
	}
	g_vif1Cycles += 2 * n;
	ch.madr += 16 * n;
	if (vif1.gsDownloadQwc < ch.qwc)
	{
		SetFqc<1>(0);
		ch.qwc -= vif1.gsDownloadQwc;
		vif1.gsDownloadQwc = 0;
		Console.Warning("QWC left on VIF FIFO Reverse");
	}
	else
	{
		vif1.gsDownloadQwc -= ch.qwc;
		SetFqc<1>(vif1.gsDownloadQwc);
		ch.qwc = 0;
	}
}

bool _VIF1chain()
{
	DMACh& ch = Channel<1>();
	if (ch.qwc == 0)
	{
		vif1.dmaFlags &= ~1u;
		vif1.resumeWord = 0;
		vif1.resumeWordValid = 0;
		return true;
	}
	if (vif1.dmaMode == 0)
	{
		vif1TransferToMemory();
		vif1.dmaFlags &= ~1u;
		return true;
	}
	u32 bytes;
	u8* const host = dmaGetAddr(ch.madr, !(ch.chcr & CHCR_DIR), bytes);
	if (!host)
	{
		DropBlock<1>();
		return true;
	}
	return SendBlock<1>(host, bytes);
}

namespace
{
	void ScheduleVif1(EE_EventType event)
	{
		s32 delay = static_cast<s32>(g_vif1Cycles);
		if (vif1.waitForVu)
			delay = std::max(delay, cpuGetCycles(VU_MTVU_BUSY));
		CPU_INT(event, delay);
	}

	bool HeldByGif()
	{
		return (Stat<1>() & VifStat::VGW) && gifUnit.gifPath[GIF_PATH_3].pstate != GIF_PATH_IDLE;
	}
} // namespace

void vif1Interrupt()
{
	DMACh& ch = Channel<1>();
	g_vif1Cycles = 0;
	ResumePath3(true);

	if (dmacMFD() == MFD_VIF1)
	{
		if (ch.mod() == 0)
			Console.WriteLn("MFIFO mode is normal (which isn't normal here)! %x", ch.chcr);
		SetFqc<1>(ch.qwc);
		vifMFIFOInterrupt();
		return;
	}

	const bool from_memory = ch.chcr & CHCR_DIR;
	if (from_memory)
	{
		if (DirectBlocked())
		{
			CPU_INT(DMAC_VIF1, 128);
			if (GifApath() == 3)
				SetStatBits<1>(VifStat::VGW, true);
			CPU_SET_DMASTALL(DMAC_VIF1, true);
			return;
		}
		SetStatBits<1>(VifStat::VGW, false);
		SetFqc<1>(ch.qwc);
	}

	if (vif1.waitForVu)
	{
		CPU_INT(VIF_VU1_FINISH, std::max(cpuGetCycles(VU_MTVU_BUSY), 16));
		CPU_SET_DMASTALL(DMAC_VIF1, true);
		return;
	}
	if (Stat<1>() & VifStat::VGW)
	{
		CPU_SET_DMASTALL(DMAC_VIF1, true);
		return;
	}
	if (!ch.str())
	{
		Console.WriteLn("Vif1 running when CHCR == %x", ch.chcr);
		return;
	}

	if (RaiseCommandInterrupt<1>(false) && !EmuConfig.Gamefixes.VIF1StallHack)
	{
		SetStat<1>((Stat<1>() & ~VifStat::VPS) | 2);
		CPU_SET_DMASTALL(DMAC_VIF1, true);
		return;
	}

	vif1.stallRequested = 0;
	UpdatePipelineState<1>();

	if (vif1.dmaFlags & 1)
	{
		_VIF1chain();
		if (from_memory)
			SetFqc<1>(ch.qwc);
	}
	else if (vif1.dmaDone)
	{
		if (!from_memory && vif1.gsDownloadQwc <= 16)
			HwWrite32At(GIF_STAT, GifStat() & ~GIF_STAT_OPH);
		if (from_memory)
			SetFqc<1>(ch.qwc);
		EndTransfer<1>();
		return;
	}
	else
	{
		if (SetupTransfer<1>() == TagRead::Stop)
			return;
		if (from_memory)
			SetFqc<1>(ch.qwc);
	}

	// The GIF hands the bus back to VIF1 as path 3 finishes.
	if (HeldByGif())
		return;
	ScheduleVif1(DMAC_VIF1);
}

void vif1VUFinish()
{
	VUFinish<1>();
}

// ---- VIF1 as the MFIFO drain ---------------------------------------------------------------------

namespace
{
	struct Ring
	{
		u32 base = HwRead32At(DMAC_RBOR) & 0x7FFFFFFF;
		u32 mask = HwRead32At(DMAC_RBSR) & 0x7FFFFFFF;

		u32 End() const { return base + mask + 16; }
		u32 Wrap(u32 addr) const { return base + (addr & mask); }
		bool Holds(u32 addr) const { return addr >= base && addr < End(); }
	};

	u32 RingFill()
	{
		return dmacCh(DMAC_CH_FROM_SPR).madr;
	}

	u32* RingWords(u32 addr)
	{
		return reinterpret_cast<u32*>(vtlb_GetPhyPtr(addr & 0x1FFFFFFF));
	}

	// Sends the current block from inside the ring, in two parts when it passes the ring's end.
	void SendFromRing(const Ring& ring)
	{
		DMACh& ch = Channel<1>();
		const u32 fill = RingFill();
		const u32 available = fill >= ch.madr ? fill - ch.madr : ring.mask - ch.madr + fill + 16;
		if (available < 16)
		{
			vif1.dmaFlags |= 0x10;
			g_vif1Cycles += 4;
			return;
		}
		const u32 n = std::min(ch.qwc, available / 16);
		const u32 offset = vif1.resumeWordValid ? vif1.resumeWord : 0;
		if (ch.madr + 16 * n <= ring.End())
		{
			if (u32* words = RingWords(ch.madr))
				VIF1transfer(words + offset, static_cast<int>(4 * n - offset));
		}
		else
		{
			ch.madr = ring.Wrap(ch.madr);
			const u32 first = (ring.End() - ch.madr) / 4;
			u32* words = RingWords(ch.madr);
			if (words && VIF1transfer(words + offset, static_cast<int>(first - offset)))
			{
				if (vif1.resumeWord != 0)
					Console.Warning("VIF1 MFIFO Offest != 0! vifoffset=%x", vif1.resumeWord);
				ch.tadr = ring.Wrap(ch.tadr);
				ch.madr = ring.Wrap(ch.madr);
				if (u32* rest = RingWords(ch.madr))
					VIF1transfer(rest, static_cast<int>(4 * n - first));
			}
		}
		ch.madr = ring.Wrap(ch.madr);
		ch.tadr = ch.madr;
	}
} // namespace

void mfifoVIF1transfer()
{
	DMACh& ch = Channel<1>();
	const Ring ring;
	g_vif1Cycles = 0;
	if (ch.qwc != 0)
	{
		Console.Warning("Vif MFIFO QWC not 0 on tag");
		return;
	}
	const u32 fill = RingFill();
	u32 available = fill - ch.tadr;
	if (fill < ch.tadr)
		available += ring.mask + 16;
	if (available <= 15)
	{
		vif1.dmaFlags |= 0x10;
		g_vif1Cycles = 4;
		return;
	}

	ch.tadr = ring.Wrap(ch.tadr);
	tDMA_TAG* const tag = reinterpret_cast<tDMA_TAG*>(dmaGetAddr(ch.tadr, false));
	// A ring that is not memory reads no tag: the bus error stops the channel as for a tag outside the
	// ring.
	if (!tag)
	{
		ch.transfer("Vif1 Tag", nullptr);
		StopOnBusError<1>(DMAC_MFIFO_VIF);
		return;
	}
	if (DmacStallDrain() == 1 && tag->ID() == TAG_REFS)
		Console.WriteLn("VIF MFIFO DMA Stall not implemented - Report which game to WEXLO Team");

	if (ch.chcr & CHCR_TTE)
	{
		if (!SendTagHalf<1>(tag))
		{
			vif1.dmaFlags &= ~1u;
			return;
		}
		g_vif1Cycles += 2;
	}

	vif1.resumeWord = 0;
	vif1.resumeWordValid = 0;
	ch.unsafeTransfer(tag);
	ch.madr = tag->addr;
	const u32 id = tag->ID();
	vif1.dmaDone |= hwDmacSrcChainWithStack(ch, static_cast<int>(id));

	// The data of these tags follows them inside the ring.
	if (id == TAG_CNT || id == TAG_NEXT || id == TAG_CALL || id == TAG_RET || id == TAG_END)
	{
		const u32 last = ring.base + ring.mask;
		if (ch.madr < ring.base)
		{
			ch.madr = ring.base + (ch.madr & ring.mask);
			if (ch.madr > last)
				ch.madr = ring.base + (ch.madr & ring.mask);
		}
		else if (ch.madr > last)
			ch.madr = ring.base + (ch.madr & ring.mask);
	}

	if ((ch.chcr & CHCR_TIE) && tag->IRQ())
		vif1.dmaDone = 1;
	ch.tadr = ring.Wrap(ch.tadr);
	if (ch.qwc != 0)
		vif1.dmaFlags |= 1;
}

void vifMFIFOInterrupt()
{
	DMACh& ch = Channel<1>();
	g_vif1Cycles = 0;
	if (dmacMFD() != MFD_VIF1)
	{
		vif1Interrupt();
		return;
	}
	ResumePath3(false);

	if ((ch.chcr & CHCR_DIR) && DirectBlocked())
	{
		CPU_INT(DMAC_MFIFO_VIF, 128);
		CPU_SET_DMASTALL(DMAC_MFIFO_VIF, true);
		return;
	}
	if (vif1.waitForVu)
	{
		CPU_INT(VIF_VU1_FINISH, std::max(cpuGetCycles(VU_MTVU_BUSY), 16));
		CPU_SET_DMASTALL(DMAC_MFIFO_VIF, true);
		return;
	}
	if (RaiseCommandInterrupt<1>(true))
	{
		SetStat<1>((Stat<1>() & ~VifStat::VPS) | 2);
		CPU_SET_DMASTALL(DMAC_MFIFO_VIF, true);
		return;
	}
	UpdatePipelineState<1>();

	if (vif1.dmaFlags & 0x10)
	{
		FireMFIFOEmpty();
		CPU_SET_DMASTALL(DMAC_MFIFO_VIF, true);
		return;
	}
	vif1.stallRequested = 0;

	if (vif1.dmaDone && ch.qwc == 0)
	{
		vif1.resumeWordValid = 0;
		vif1.dmaDone = 1;
		if (RingFill() == ch.tadr)
			FireMFIFOEmpty();
		g_vif1Cycles = 0;
		ch.chcr &= ~CHCR_STR;
		hwDmacIrq(DMAC_CH_VIF1);
		CPU_SET_DMASTALL(DMAC_MFIFO_VIF, false);
		SetFqc<1>(0);
		return;
	}

	if (!(vif1.dmaFlags & 1))
	{
		mfifoVIF1transfer();
		SetFqc<1>(ch.qwc);
		if (!ch.str())
			return;
	}
	if (vif1.dmaFlags & 1)
	{
		const Ring ring;
		if (ch.qwc == 0)
			vif1.dmaFlags &= ~1u;
		else if (!ring.Holds(ch.madr))
		{
			u32 bytes;
			u8* const host = dmaGetAddr(ch.madr, !(ch.chcr & CHCR_DIR), bytes);
			if (host)
				SendBlock<1>(host, bytes);
			else
				DropBlock<1>();
		}
		else
			SendFromRing(ring);
	}

	if (!HeldByGif())
	{
		if (g_vif1Cycles == 0)
			CPU_INT(DMAC_MFIFO_VIF, 4);
		else
			ScheduleVif1(DMAC_MFIFO_VIF);
	}
	SetFqc<1>(ch.qwc);
}
