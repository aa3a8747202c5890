// Scratchpad DMA: channel 8 (scratchpad to memory, and into the MFIFO ring) and channel 9 (memory to
// the scratchpad), the stall address channel 8 drives and the VU memory they touch.
#include "wexlo/emu/EE/Spr.h"

#include "common/Console.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VU.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr u32 kScratchQw = Ps2MemSize::Scratch / 16;
	constexpr u32 kChcrTte = 1u << 6;
	constexpr u32 kChcrTie = 1u << 7;
	constexpr u32 kModNormal = 0, kModInterleave = 2;
	constexpr u32 kCtrlMfifo = 1u << 3; // an MFIFO drain is selected
	constexpr u32 kVuBase = 0x11000000, kVuEnd = 0x11010000;
	constexpr u32 kVu1Base = 0x11008000, kVu1Data = 0x1100C000, kVu0Data = 0x11004000;

	DMACh& Ch8()
	{
		return dmacCh(DMAC_CH_FROM_SPR);
	}
	DMACh& Ch9()
	{
		return dmacCh(DMAC_CH_TO_SPR);
	}

	u32 ScratchIndex(u32 sadr)
	{
		return (sadr & 0x3FF0) >> 4;
	}
	u8* ScratchAt(u32 sadr)
	{
		return eeMem->Scratch + (sadr & 0x3FF0);
	}
	u32 ScratchAdvance(u32 sadr, u32 qwc)
	{
		return (sadr + qwc * 16) & 0x3FFF;
	}

	bool TieIrq(const DMACh& ch, const tDMA_TAG& tag)
	{
		return (ch.chcr & kChcrTie) && tag.IRQ();
	}

	void UpdateStallAddress()
	{
		if (((HwRead32At(DMAC_CTRL) >> 4) & 3) != 2)
			return;
		const u32 stadr = HwRead32At(DMAC_STADR);
		HwWrite32At(DMAC_STADR, (stadr & 0x80000000u) | (Ch8().madr & 0x7FFFFFFFu));
	}

	// The transfer ends as getAddr ends one: the channel's bit and bit 15 of DMAC_STAT, STR cleared.
	// Its event goes too, so that no completion follows the error.
	void BusError(u32 channel)
	{
		Console.Error("%s BUSERR", "SPRdmaGetAddr");
		HwWrite32At(DMAC_STAT, HwRead32At(DMAC_STAT) | (1u << channel) | DMAC_STAT_BEIS);
		dmacCh(channel).chcr &= ~CHCR_STR;
		cpuClearInt(channel);
	}

	// Bytes one translation of `addr` covers before its block, or the mirror it lies in, ends.
	u32 SpanAt(u32 addr)
	{
		if ((addr & 0x70000000u) == 0x70000000u)
			return Ps2MemSize::Scratch - (addr & 0x3FF0);
		const u32 a = addr & 0x1FFFFFF0u;
		if (a < Ps2MemSize::ExposedRam)
			return Ps2MemSize::ExposedRam - a;
		if (a < 0x10000000u) // every address there shares one block of 1 MiB
			return std::min(0x100000u, 0x10000000u - a);
		if (a < kVu1Base)
			return 0x1000 - (addr & 0xFF0);
		return 0x4000 - (addr & 0x3FF0);
	}

	// Whether every quadword of [addr, addr + bytes) translates.
	bool Translates(u32 addr, u32 bytes, bool write)
	{
		for (u32 done = 0; done < bytes; done += std::min(bytes - done, SpanAt(addr + done)))
		{
			if (!SPRdmaGetAddr(addr + done, write))
				return false;
		}
		return true;
	}

	// `qwc` quadwords between memory at `madr` (translated: see Translates) and the scratchpad at
	// `sadr`, both sides in pieces that end where their block or mirror ends.
	void CopyWithScratch(u32 madr, u32 sadr, u32 qwc, bool toMemory)
	{
		const u32 bytes = qwc * 16;
		for (u32 done = 0; done < bytes;)
		{
			const u32 s = (sadr + done) & 0x3FF0;
			const u32 n = std::min({bytes - done, SpanAt(madr + done), Ps2MemSize::Scratch - s});
			u8* const host = SPRdmaGetAddr(madr + done, toMemory);
			if (toMemory)
				std::memmove(host, eeMem->Scratch + s, n);
			else
				std::memmove(eeMem->Scratch + s, host, n);
			done += n;
		}
	}

	// Writes `qwc` scratchpad quadwords at `sadr` into the ring from `madr` on, in pieces that stay
	// inside the scratchpad.
	void ScratchToRing(u32 madr, u32 sadr, u32 qwc)
	{
		while (qwc)
		{
			const u32 n = std::min(qwc, kScratchQw - ScratchIndex(sadr));
			hwMFIFOWrite(madr, reinterpret_cast<const u128*>(ScratchAt(sadr)), n);
			madr += n * 16;
			sadr = ScratchAdvance(sadr, n);
			qwc -= n;
		}
	}

	bool InRingWindow(u32 madr)
	{
		const u32 rbor = HwRead32At(DMAC_RBOR) & 0x7FFFFFFFu;
		const u32 rbsr = HwRead32At(DMAC_RBSR) & 0x7FFFFFFFu;
		return madr >= rbor && static_cast<u64>(madr) < static_cast<u64>(rbor) + rbsr + 16;
	}

	// Schedules a channel's event for the burst just moved; a failed burst has ended the transfer.
	bool Schedule(EE_EventType n, s32 moved)
	{
		if (moved < 0)
			return false;
		CPU_INT(n, moved * 2);
		return true;
	}

	// A tag that moves no data schedules its next step at once, and the event test runs it within
	// the same scan: a chain of empty tags that never ends (a tag naming itself, a scratchpad of
	// zeros) would keep the EE in that scan for ever. After this many in a row the step waits a few
	// cycles, so that the EE runs on while the chain does.
	constexpr u32 kMaxEmptyTagsInARow = 4096;
	u32 s_spr0_empty_tags = 0;
	u32 s_spr1_empty_tags = 0;

	bool ScheduleTagStep(EE_EventType n, s32 moved, u32& empty_tags)
	{
		if (moved != 0 || ++empty_tags < kMaxEmptyTagsInARow)
		{
			if (moved != 0)
				empty_tags = 0;
			return Schedule(n, moved);
		}
		empty_tags = 0;
		CPU_INT(n, 4);
		return true;
	}

	// The interleave loop both channels share: blocks of the transfer count (or all of QWC), each
	// followed by the skip count of untouched memory.
	template <typename Block>
	bool Interleave(DMACh& ch, EE_EventType event, const char* outside, Block&& block)
	{
		const u32 sqwc = HwRead32At(DMAC_SQWC);
		const u32 skip = sqwc & 0xFF;
		u32 left = ch.qwc;
		const u32 tqwc = ((sqwc >> 16) & 0xFF) ? (sqwc >> 16) & 0xFF : left;
		CPU_INT(event, static_cast<s32>(left * 2));
		while (left)
		{
			const u32 n = std::min(tqwc, left);
			ch.qwc = n;
			if (n > kScratchQw - ScratchIndex(ch.sadr))
				Console.Warning("%s", outside);
			if (!block(n))
				return false;
			left -= n;
			ch.sadr = ScratchAdvance(ch.sadr, n);
			ch.madr += (skip + n) * 16;
		}
		return true;
	}
} // namespace

// ---- VU memory ----------------------------------------------------------------------------------

void TestClearVUs(u32 madr, u32 qwc, bool isWrite)
{
	if (madr < kVuBase || madr >= kVuEnd)
		return;
	const u32 size = qwc * 16;
	const u32 vpu_stat = vuRegs[0].VI[VUReg::VPU_STAT].UL;
	if (madr >= kVu1Base)
	{
		if (vpu_stat & 0x100)
		{
			if (CpuVU1)
				CpuVU1->Execute(3000000);
			cpuRegs.cycleCount = vuRegs[1].cycle;
			if (CpuVU0)
				CpuVU0->ExecuteBlock(false);
		}
		if (isWrite && madr < kVu1Data && CpuVU1)
			CpuVU1->Clear(madr & 0x3FFF, size);
		return;
	}
	if (vpu_stat & 0x1)
	{
		_vu0FinishMicro();
		if (CpuVU1)
			CpuVU1->ExecuteBlock(false);
	}
	const bool micro = madr < kVu0Data;
	if (isWrite && micro && CpuVU0)
		CpuVU0->Clear(madr & 0xFFF, size);
	if ((madr & 0xFF0) + size > 4096)
	{
		if (micro)
			Console.Warning("Warning! SPR%d Crossing in to VU0 Micro Mirror address! Start MADR = %x, End MADR = %x",
				isWrite ? 0 : 1, madr, madr + size);
		else
			Console.Warning("Warning! SPR%d Crossing in to VU0 Mem Mirror address! Start MADR = %x, End MADR = %x",
				isWrite ? 0 : 1, madr, madr + size);
	}
}

// ---- channel 8: from the scratchpad ---------------------------------------------------------------

s32 _SPR0chain()
{
	DMACh& ch = Ch8();
	if (ch.qwc == 0)
		return 0;
	const u32 n = std::min(ch.qwc, kScratchQw - ScratchIndex(ch.sadr));
	const bool ring = InRingWindow(ch.madr);
	if (!Translates(ch.madr, ring ? 16 : n * 16, true))
	{
		BusError(DMAC_CH_FROM_SPR);
		return -1;
	}
	if (!ring)
	{
		TestClearVUs(ch.madr, n, true);
		CopyWithScratch(ch.madr, ch.sadr, n, true);
		ch.madr += n * 16;
		ch.sadr = ScratchAdvance(ch.sadr, n);
		ch.qwc -= n;
	}
	else
	{
		const u32 rbor = HwRead32At(DMAC_RBOR) & 0x7FFFFFFFu;
		const u32 rbsr = HwRead32At(DMAC_RBSR) & 0x7FFFFFFFu;
		if (rbsr == 0)
		{
			// A ring of one quadword takes nothing; the channel runs past it at once.
			ch.madr += ch.qwc * 16;
			ch.sadr = ScratchAdvance(ch.sadr, ch.qwc);
			ch.qwc = 0;
			spr0_done = true;
			UpdateStallAddress();
			return 0;
		}
		if ((ch.madr & ~rbsr) != rbor)
			Console.WriteLn("SPR MFIFO Write outside MFIFO area");
		hwMFIFOWrite(ch.madr, reinterpret_cast<const u128*>(ScratchAt(ch.sadr)), n);
		ch.madr = rbor + ((ch.madr + n * 16) & rbsr);
		ch.sadr = ScratchAdvance(ch.sadr, n);
		ch.qwc -= n;
		spr0_done = true;
	}
	if (ch.qwc == 0)
		UpdateStallAddress();
	return static_cast<s32>(n);
}

bool _SPR0interleave()
{
	DMACh& ch = Ch8();
	const bool ring = HwRead32At(DMAC_CTRL) & kCtrlMfifo;
	const bool ok = Interleave(ch, DMAC_FROM_SPR, "Warning! Interleave on SPR0 going outside of SPR memory!",
		[&](u32 n)
		{
			if (ring)
			{
				ScratchToRing(ch.madr, ch.sadr, n);
				return true;
			}
			if (!Translates(ch.madr, n * 16, true))
				return false;
			TestClearVUs(ch.madr, n, true);
			CopyWithScratch(ch.madr, ch.sadr, n, true);
			return true;
		});
	if (!ok)
	{
		BusError(DMAC_CH_FROM_SPR);
		return false;
	}
	UpdateStallAddress();
	ch.qwc = 0;
	return true;
}

void dmaSPR0()
{
	DMACh& ch = Ch8();
	spr0_done = (ch.chcr & 0x7000000Cu) == 0x70000004u && ch.qwc != 0;
	s_spr0_empty_tags = 0;
	SPRFROMinterrupt();
}

void SPRFROMinterrupt()
{
	DMACh& ch = Ch8();
	if (spr0_done && ch.qwc == 0)
	{
		ch.chcr &= ~CHCR_STR;
		hwDmacIrq(DMAC_CH_FROM_SPR);
		return;
	}
	switch (ch.mod())
	{
		case kModInterleave:
			if (!_SPR0interleave())
				return;
			spr0_done = true;
			break;
		case kModNormal:
			UpdateStallAddress();
			if (!Schedule(DMAC_FROM_SPR, _SPR0chain()))
				return;
			spr0_done = true;
			break;
		default:
			if (ch.qwc)
			{
				if (!Schedule(DMAC_FROM_SPR, _SPR0chain()))
					return;
				break;
			}
			{
				tDMA_TAG tag;
				std::memcpy(&tag, ScratchAt(ch.sadr), sizeof(tag));
				ch.sadr = ScratchAdvance(ch.sadr, 1);
				ch.unsafeTransfer(&tag);
				ch.madr = tag.addr;
				bool done = tag.ID() == TAG_END;
				if (tag.ID() == 0)
					UpdateStallAddress();
				if (!ScheduleTagStep(DMAC_FROM_SPR, _SPR0chain(), s_spr0_empty_tags))
					return;
				if (TieIrq(ch, tag))
					done = true;
				spr0_done = done;
			}
			break;
	}
	if (ch.qwc == 0 && (HwRead32At(DMAC_CTRL) & kCtrlMfifo))
		hwMFIFOResume();
}

// ---- channel 9: to the scratchpad -----------------------------------------------------------------

s32 _SPR1chain()
{
	DMACh& ch = Ch9();
	if (ch.qwc == 0)
		return 0;
	const u32 n = std::min(ch.qwc, kScratchQw);
	if (!Translates(ch.madr, n * 16, false))
	{
		BusError(DMAC_CH_TO_SPR);
		return -1;
	}
	TestClearVUs(ch.madr, ch.qwc, false);
	CopyWithScratch(ch.madr, ch.sadr, n, false);
	ch.sadr = ScratchAdvance(ch.sadr, n);
	ch.madr += n * 16;
	ch.qwc -= n;
	hwDmacSrcTadrInc(ch);
	return static_cast<s32>(n);
}

bool _SPR1interleave()
{
	DMACh& ch = Ch9();
	const bool ok = Interleave(ch, DMAC_TO_SPR, "Warning! Interleave on SPR1 going outside of SPR memory!",
		[&](u32 n)
		{
			if (!Translates(ch.madr, n * 16, false))
				return false;
			CopyWithScratch(ch.madr, ch.sadr, n, false);
			return true;
		});
	if (!ok)
	{
		BusError(DMAC_CH_TO_SPR);
		return false;
	}
	ch.qwc = 0;
	return true;
}

void _dmaSPR1()
{
	DMACh& ch = Ch9();
	switch (ch.mod())
	{
		case kModInterleave:
			if (_SPR1interleave())
				spr1_done = true;
			return;
		case kModNormal:
			if (Schedule(DMAC_TO_SPR, _SPR1chain()))
				spr1_done = true;
			return;
		default: break;
	}
	if (ch.qwc)
	{
		Schedule(DMAC_TO_SPR, _SPR1chain());
		return;
	}
	const tDMA_TAG* const tag = reinterpret_cast<const tDMA_TAG*>(SPRdmaGetAddr(ch.tadr, false));
	if (!ch.transfer("SPR1 Tag", tag))
	{
		spr1_done = true;
		return;
	}
	const tDMA_TAG loaded = *tag;
	ch.madr = loaded.addr;
	if (ch.chcr & kChcrTte)
	{
		TestClearVUs(ch.madr, ch.qwc, false);
		std::memmove(ScratchAt(ch.sadr), tag, 16);
		ch.sadr = ScratchAdvance(ch.sadr, 1);
	}
	bool done = hwDmacSrcChain(ch, static_cast<int>(loaded.ID()));
	if (!ScheduleTagStep(DMAC_TO_SPR, _SPR1chain(), s_spr1_empty_tags))
		return;
	if (TieIrq(ch, loaded))
		done = true;
	spr1_done = done;
}

void dmaSPR1()
{
	DMACh& ch = Ch9();
	tDMA_TAG last;
	last._u32 = ch.chcr;
	last.addr = 0;
	spr1_done = ch.mod() == 1 && ch.qwc != 0 && (last.ID() == TAG_REFE || last.ID() == TAG_END || TieIrq(ch, last));
	s_spr1_empty_tags = 0;
	_dmaSPR1();
}

void SPRTOinterrupt()
{
	DMACh& ch = Ch9();
	if (!spr1_done || ch.qwc != 0)
	{
		_dmaSPR1();
		return;
	}
	ch.chcr &= ~CHCR_STR;
	hwDmacIrq(DMAC_CH_TO_SPR);
}
