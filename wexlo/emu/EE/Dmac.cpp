// The DMA controller's shared part: channel records, address translation, the start rules, the
// controller registers, the interrupt lines, the tag walk and the MFIFO ring.
#include "wexlo/emu/EE/Dmac.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/EE/Hw.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/Spr.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/vtlb.h"
#include "wexlo/emu/IPU/IPUdma.h"
#include "wexlo/emu/SIF/Sif.h"
#include "wexlo/emu/VIF/Vif.h"

#include <algorithm>
#include <cstring>

// Guest writes to the DMA pages enter at dmacWrite32, which finds the channel by address and edits
// its registers in place in eeHw. A CHCR write that sets STR runs the channel's start function
// from this table, or marks the channel in s_queued_dma until a controller write lets
// StartQueuedDMA run it. The address, tag and chain helpers work on the same DMACh overlay, and
// completions and bus errors gather in DMAC_STAT, from which dmacInterrupt derives the interrupt
// line. The table must keep the order of DmacChannel, since its index is also the channel's bit in
// DMAC_STAT and in the queue.
const DmaChannelInfo dmaChannels[DMAC_CH_COUNT] = {
	{"Vif 0", 0x10008000, dmaVIF0},
	{"Vif 1", 0x10009000, dmaVIF1},
	{"GIF", 0x1000A000, dmaGIF},
	{"Ipu 0", 0x1000B000, dmaIPU0},
	{"Ipu 1", 0x1000B400, dmaIPU1},
	{"Sif 0", 0x1000C000, dmaSIF0},
	{"Sif 1", 0x1000C400, dmaSIF1},
	{"Sif 2", 0x1000C800, dmaSIF2},
	{"SPR 0", 0x1000D000, dmaSPR0},
	{"SPR 1", 0x1000D400, dmaSPR1},
};

namespace
{
	u16 s_queued_dma = 0;
	bool s_mod3_warned = false;

	// The mask aligns to a quadword and wraps within 16 KiB, so 0x70004010 lands at offset 0x10.
	u8* ScratchAt(u32 addr)
	{
		return eeMem->Scratch + (addr & 0x3FF0);
	}

	// Sets bits directly in the register: going through StatWrite would clear status bits and
	// toggle masks instead. No interrupt test is requested here.
	void RaiseStat(u32 bits)
	{
		HwWrite32At(DMAC_STAT, HwRead32At(DMAC_STAT) | bits);
	}

	// The channel's EE events: VIF1 and GIF drop their MFIFO drain's event first.
	void CancelEvents(u32 channel)
	{
		if (channel == DMAC_CH_VIF1)
			cpuClearInt(DMAC_MFIFO_VIF);
		else if (channel == DMAC_CH_GIF)
			cpuClearInt(DMAC_MFIFO_GIF);
		cpuClearInt(channel);
	}

	void ChcrWrite(u32 channel, u32 value)
	{
		DMACh& ch = dmacCh(channel);
		if (ch.str())
		{
			// A running channel can only be stopped.
			if (value & CHCR_STR)
				return;
			// Only STR changes; the other fields of the written value are ignored, so MOD, ASP and
			// the tag bits survive a stop.
			ch.chcr &= ~CHCR_STR;
			CancelEvents(channel);
			// A queued channel has STR set too. If its bit stayed, a later restart could be
			// started a second time by StartQueuedDMA.
			s_queued_dma &= ~(1u << channel);
			return;
		}
		ch.chcr = value;
		if (ch.mod() == 3)
		{
			if (!s_mod3_warned)
			{
				Console.Warning("%s CHCR.MOD set to 3, assuming 1 (chain)", dmaChannels[channel].name);
				s_mod3_warned = true;
			}
			// Replaces MOD (bits 2-3) with 1 before the tests below read it: 0x10D becomes 0x105.
			ch.chcr = (ch.chcr & ~0xCu) | (1u << 2);
		}
		if (!ch.str())
			return;
		// Guest writes to QWC keep 16 bits, so a full 65536-quadword transfer can only be asked
		// for as 0. Chain mode keeps the 0 and takes its count from the tags.
		if (ch.mod() == 0 && ch.qwc == 0)
			ch.qwc = 0x10000;
		if (dmacMayStart())
			dmaChannels[channel].start();
		else
			s_queued_dma |= static_cast<u16>(1u << channel);
	}

	// Finishes a running transfer before a register under it changes; false when the write is
	// dropped.
	bool FinishBusyChannel(u32 channel, u32 mem)
	{
		DMACh& ch = dmacCh(channel);
		const u32 bit = 1u << channel;
		switch (channel)
		{
			case DMAC_CH_VIF0:
				// Runs the channel's handler in place until STR clears, which is the loop's only
				// exit. The pending bit is dropped on each pass so that the event is not delivered
				// again for a step already done here.
				while (ch.str())
				{
					cpuRegs.pendingEvents &= ~bit;
					vif0Interrupt();
				}
				return true;
			case DMAC_CH_VIF1:
				while (ch.str())
				{
					cpuRegs.pendingEvents &= ~bit;
					if (HwRead32At(VIF1_STAT) & (1u << 2))
					{
						vu1Finish(false);
						vif1VUFinish();
					}
					else
					{
						vif1Interrupt();
					}
				}
				return true;
			case DMAC_CH_GIF:
				while (ch.str())
				{
					cpuRegs.pendingEvents &= ~bit;
					gifInterrupt();
				}
				return true;
			case DMAC_CH_FROM_SPR:
				while (ch.str())
				{
					cpuRegs.pendingEvents &= ~bit;
					SPRFROMinterrupt();
				}
				return true;
			case DMAC_CH_TO_SPR:
				while (ch.str())
				{
					cpuRegs.pendingEvents &= ~bit;
					SPRTOinterrupt();
				}
				return true;
			case DMAC_CH_FROM_IPU:
			// Nothing is run to completion for the IPU channels: a QWC write (offset 0x20) passes
			// through to the running channel, and writes to its other registers are dropped.
			case DMAC_CH_TO_IPU: return (mem & 0xF0) == 0x20;
			default: return false;
		}
	}

	void StatWrite(u32 value)
	{
		u32 stat = HwRead32At(DMAC_STAT);
		// The low half is write-one-to-clear, the high half write-one-to-toggle. With DMAC_STAT at
		// 0x00040004, writing 0x00040004 acknowledges channel 2 and also masks it, leaving 0.
		stat &= ~(value & 0xFFFF);
		stat ^= value & 0xFFFF0000;
		HwWrite32At(DMAC_STAT, stat);
		// Toggling a mask on can expose a status bit that was already set, so the line is tested
		// after each write.
		cpuTestDMACInts();
	}

	// Whether [paddr, paddr + size) is one direct block of guest memory; its host start, or null.
	u8* ContiguousBlock(u32 paddr, u64 size)
	{
		if (size == 0 || paddr + size > 0x20000000ull)
			return nullptr;
		u8* const start = vtlb_GetPhyPtr(paddr);
		if (!start)
			return nullptr;
		const u64 first_page_end = (static_cast<u64>(paddr) | 0xFFF) + 1;
		// Each further page must continue the first one's host mapping. For paddr 0x1234 and size
		// 0x2000 the pages at 0x2000 and 0x3000 are checked.
		for (u64 page = first_page_end; page < paddr + size; page += 0x1000)
		{
			if (vtlb_GetPhyPtr(static_cast<u32>(page)) != start + (page - paddr))
				return nullptr;
		}
		return start;
	}
} // namespace

// ---- channels ------------------------------------------------------------------------------------

int dmacChannelAt(u32 addr)
{
	// Blocks are 1 KiB: 0x1000D410 belongs to 0x1000D400, while 0x10008400 matches no channel and
	// gives -1.
	switch (addr & 0xFFFFFC00u)
	{
		case 0x10008000: return DMAC_CH_VIF0;
		case 0x10009000: return DMAC_CH_VIF1;
		case 0x1000A000: return DMAC_CH_GIF;
		case 0x1000B000: return DMAC_CH_FROM_IPU;
		case 0x1000B400: return DMAC_CH_TO_IPU;
		case 0x1000C000: return DMAC_CH_SIF0;
		case 0x1000C400: return DMAC_CH_SIF1;
		case 0x1000C800: return DMAC_CH_SIF2;
		case 0x1000D000: return DMAC_CH_FROM_SPR;
		case 0x1000D400: return DMAC_CH_TO_SPR;
		default: return -1;
	}
}

u8* dmaGetAddr(u32 addr, bool write, u32& bytes)
{
	const u32 a = addr & 0x1FFFFFF0u;
	// Bit 31 is tested on the raw address because the mask above removes it. The 0x70000000 window
	// reaches the second test as 0x10000000.
	if ((addr & 0x80000000u) || (a >= 0x10000000u && a <= 0x10003FFFu))
	{
		// The scratchpad's address wraps within it.
		bytes = Ps2MemSize::Scratch - (addr & 0x3FF0);
		return ScratchAt(addr);
	}
	if (a < Ps2MemSize::ExposedRam)
	{
		bytes = Ps2MemSize::ExposedRam - a;
		return eeMem->Main + a;
	}
	if (!(addr & 0x10000000u))
	{
		// The area ends where the address reaches the scratchpad window at 0x10000000.
		bytes = std::min<u32>(sizeof(eeMem->ZeroRead), 0x10000000u - a);
		// Separate buffers keep discarded writes from showing up in later zero reads. The pointer
		// is the buffer's start whatever the address.
		return write ? eeMem->ZeroWrite : eeMem->ZeroRead;
	}
	bytes = 0;
	Console.Error("*WEXLO*: DMA error: %8.8x", a);
	return nullptr;
}

u8* dmaGetAddr(u32 addr, bool write)
{
	u32 bytes;
	return dmaGetAddr(addr, write, bytes);
}

u8* SPRdmaGetAddr(u32 addr, bool write)
{
	// Unlike dmaGetAddr, bit 31 alone does not select the scratchpad here; bits 28-30 must all be
	// set.
	if ((addr & 0x70000000u) == 0x70000000u)
		return ScratchAt(addr);
	const u32 a = addr & 0x1FFFFFF0u;
	if (a < Ps2MemSize::ExposedRam)
		return eeMem->Main + a;
	if (a < 0x10000000u)
		return write ? eeMem->ZeroWrite : eeMem->ZeroRead;
	// Each VU memory has a 16 KiB window. VU0's masks keep 4 KiB, so its memories repeat:
	// 0x11001010 is offset 0x10 of microMem.
	if (a >= 0x11000000u && a < 0x11010000u)
	{
		if (a < 0x11004000u)
			return vuRegs[0].microMem + (addr & 0xFF0);
		if (a < 0x11008000u)
			return vuRegs[0].dataMem + (addr & 0xFF0);
		if (a < 0x1100C000u)
			return vuRegs[1].microMem + (addr & 0x3FF0);
		return vuRegs[1].dataMem + (addr & 0x3FF0);
	}
	Console.Error("*WEXLO*: DMA error: %8.8x", a);
	return nullptr;
}

u8* DMACh::getAddr(u32 addr, u32 channel, bool write)
{
	u8* const at = dmaGetAddr(addr, write);
	if (!at)
	{
		Console.Error("%s BUSERR", "dmaGetAddr");
		RaiseStat((1u << channel) | DMAC_STAT_BEIS);
		chcr &= ~CHCR_STR;
	}
	return at;
}

// Loads CHCR's upper half and QWC from the tag before returning it. MADR is left alone, so the
// caller takes the address word from the result, after checking for null.
tDMA_TAG* DMACh::DMAtransfer(u32 addr, u32 channel)
{
	tDMA_TAG* const tag = reinterpret_cast<tDMA_TAG*>(getAddr(addr, channel, false));
	if (tag)
		unsafeTransfer(tag);
	return tag;
}

bool DMACh::transfer(const char* name, const tDMA_TAG* tag)
{
	if (!tag)
	{
		// The chain cannot go on: the channel stops, or a channel whose step ends without
		// rescheduling would stay busy forever.
		Console.Error("%s BUSERR", name);
		RaiseStat(DMAC_STAT_BEIS);
		chcr &= ~CHCR_STR;
		return false;
	}
	unsafeTransfer(tag);
	return true;
}

void DMACh::unsafeTransfer(const tDMA_TAG* tag)
{
	// STR, MOD and ASP sit in the low half and must survive: CHCR 0x105 with tag word 0x10000008
	// gives 0x10000105 and QWC 8.
	chcr = (chcr & 0xFFFF) | (tag->_u32 & 0xFFFF0000u);
	qwc = tag->QWC();
}

// ---- the controller -------------------------------------------------------------------------------

template <u32 page>
bool dmacWrite32(u32 mem, u32& value)
{
	const int channel = dmacChannelAt(mem);
	if (channel >= 0)
	{
		DMACh& ch = dmacCh(static_cast<u32>(channel));
		// CHCR is exempt because ChcrWrite has its own rule for a running channel. A queued
		// channel also shows STR, but dmacMayStart is then false, so no handler is run for a
		// transfer that has not begun.
		if (EmuConfig.Gamefixes.DMABusyHack && (mem & 0xF0) != 0 && ch.str() && dmacMayStart() &&
			!FinishBusyChannel(static_cast<u32>(channel), mem))
			return false;
		switch (mem - dmaChannels[channel].base)
		{
			case 0x00: ChcrWrite(static_cast<u32>(channel), value); return false;
			case 0x10:
				if (channel == DMAC_CH_FROM_SPR || channel == DMAC_CH_TO_SPR)
				{
					ch.madr = value & 0x7FFFFFFFu;
					return false;
				}
				return true;
			case 0x20: ch.qwc = static_cast<u16>(value); return false;
			case 0x80:
				if (channel == DMAC_CH_FROM_SPR || channel == DMAC_CH_TO_SPR)
				{
					ch.sadr = value & 0x3FF0;
					return false;
				}
				return true;
			default: return true;
		}
	}
	switch (mem)
	{
		case DMAC_CTRL:
		{
			// The old enable is read before the store, and the store comes before StartQueuedDMA,
			// whose dmacMayStart reads the new value from the register.
			const bool was_enabled = HwRead32At(DMAC_CTRL) & DMAC_CTRL_DMAE;
			HwWrite32At(DMAC_CTRL, value);
			if (!was_enabled && (value & DMAC_CTRL_DMAE) && s_queued_dma)
				StartQueuedDMA();
			return false;
		}
		case DMAC_STAT:
		case DMAC_STAT_ALIAS: StatWrite(value); return false;
		case DMAC_ENABLEW:
		{
			const u32 old = HwRead32At(DMAC_ENABLEW);
			HwWrite32At(DMAC_ENABLEW, value);
			// The guest writes ENABLEW, but dmacMayStart and dmacInterrupt read ENABLER, so both
			// must change together.
			HwWrite32At(DMAC_ENABLER, value);
			if ((old & 0x10000) && !(value & 0x10000) && s_queued_dma)
				StartQueuedDMA();
			return false;
		}
		default: return true;
	}
}

// The template's body is only in this source file, so each page that callers use needs an
// instantiation here to link. Page 0x0F is there for DMAC_ENABLEW.
template bool dmacWrite32<0x08>(u32, u32&);
template bool dmacWrite32<0x09>(u32, u32&);
template bool dmacWrite32<0x0A>(u32, u32&);
template bool dmacWrite32<0x0B>(u32, u32&);
template bool dmacWrite32<0x0C>(u32, u32&);
template bool dmacWrite32<0x0D>(u32, u32&);
template bool dmacWrite32<0x0E>(u32, u32&);
template bool dmacWrite32<0x0F>(u32, u32&);

void hwDmacIrq(int channel)
{
	const u32 stat = HwRead32At(DMAC_STAT) | (1u << channel);
	HwWrite32At(DMAC_STAT, stat);
	// Channel n's mask is bit 16 + n, so channel 2 sets bit 2 and tests bit 18. A masked
	// completion still stays recorded in the status.
	if (stat & (1u << (16 + channel)))
		cpuTestDMACInts();
}

u32 intcInterrupt()
{
	const u32 stat = HwRead32At(INTC_STAT);
	// Not a pure query: the latch below runs on every call made while bit 1 is set and some
	// unmasked cause is pending, even if bit 1 itself is masked.
	if (!(stat & HwRead32At(INTC_MASK)))
		return 0;
	// INTC_STAT bit 1 latches timers 0 and 1 into their HOLD registers (the vertical-blank start line is
	// bit 2; the latch follows bit 1).
	if (stat & (1u << 1))
	{
		counters[0].hold = rcntRcount(0);
		counters[1].hold = rcntRcount(1);
	}
	return 0x400;
}

u32 dmacInterrupt()
{
	const u32 stat = HwRead32At(DMAC_STAT);
	// Bus errors have no mask, so BEIS is added to the enabled bits. 0x00040004 is pending,
	// 0x00000004 is masked, and 0x00008000 is always pending.
	if (!(((stat >> 16) | DMAC_STAT_BEIS) & stat & 0xFFFF))
		return 0;
	const bool runs = (HwRead32At(DMAC_CTRL) & DMAC_CTRL_DMAE) && ((HwRead32At(DMAC_ENABLER) >> 16) & 0xFF) != 1;
	return runs ? 0x800 : 0;
}

void StartQueuedDMA()
{
	for (u32 channel = 0; channel < DMAC_CH_COUNT; channel++)
	{
		const u16 bit = static_cast<u16>(1u << channel);
		if (!(s_queued_dma & bit) || !dmacCh(channel).str() || !dmacMayStart())
			continue;
		// Cleared before the start, so that a bit set again during it is not lost. Channels
		// skipped above keep theirs for a later call.
		s_queued_dma &= static_cast<u16>(~bit);
		dmaChannels[channel].start();
	}
}

// ---- the tag walk ---------------------------------------------------------------------------------

bool hwDmacSrcChainWithStack(DMACh& dma, int id)
{
	const u32 tag_addr = dma.madr;
	switch (id)
	{
		case TAG_CALL:
		{
			// CALL's data follows the tag, so QWC must already be loaded to find the return
			// address. A tag at 0x1000 with QWC 4 and address 0x5000 gives MADR 0x1010, a saved
			// 0x1050 and TADR 0x5000.
			dma.madr = dma.tadr + 16;
			const u32 asp = dma.asp();
			if (asp >= 2)
			{
				Console.Warning("Call Stack Overflow (report if it fixes/breaks anything)");
				return true;
			}
			(asp == 0 ? dma.asr0 : dma.asr1) = dma.madr + (dma.qwc << 4);
			dma.setAsp(asp + 1);
			dma.tadr = tag_addr;
			return false;
		}
		case TAG_RET:
		{
			dma.madr = dma.tadr + 16;
			const u32 asp = dma.asp();
			// MADR already points at the data behind the tag, so a RET with nothing to pop ends
			// the chain but still leaves that data to transfer.
			if (asp == 0 || asp == 3)
				return true;
			u32& slot = asp == 1 ? dma.asr0 : dma.asr1;
			dma.tadr = slot;
			slot = 0;
			dma.setAsp(asp - 1);
			return false;
		}
		default: return hwDmacSrcChain(dma, id);
	}
}

bool hwDmacSrcChain(DMACh& dma, int id)
{
	switch (id)
	{
		case TAG_REFE: dma.tadr += 16; return true;
		// TADR now points at the data, not at the next tag; hwDmacSrcTadrInc corrects it once the
		// data is out.
		case TAG_CNT: dma.madr = dma.tadr = dma.tadr + 16; return false;
		case TAG_NEXT:
		{
			// The two addresses trade places: a tag at 0x2000 with address 0x3000 has its data at
			// 0x2010 and the next tag at 0x3000.
			const u32 old_tadr = dma.tadr;
			dma.tadr = dma.madr;
			dma.madr = old_tadr + 16;
			return false;
		}
		case TAG_REF:
		case TAG_REFS: dma.tadr += 16; return false;
		// TADR stays on the END tag.
		case TAG_END: dma.madr = dma.tadr + 16; return true;
		default: // CALL and RET need the stack
			return true;
	}
}

void hwDmacSrcTadrInc(DMACh& dma)
{
	// One compare checks tag ID 1 (CNT), STR set and MOD 1. MADR must by then have advanced past
	// the data, where the next tag lies.
	if ((dma.chcr & 0x7000010Cu) == 0x10000104u)
		dma.tadr = dma.madr;
}

// ---- the MFIFO ring -------------------------------------------------------------------------------

bool hwMFIFOWrite(u32 addr, const u128* data, u32 qwc)
{
	const u32 rbsr = HwRead32At(DMAC_RBSR);
	const u32 rbor = HwRead32At(DMAC_RBOR);
	const u32 fifo_size = ((rbsr & 0x7FFFFFFFu) + 16) / 16;
	// Only reported: the write goes on and keeps what fits.
	if (qwc > fifo_size)
		Console.Error("MFIFO Write bigger than MFIFO! QWC=%x FifoSize=%x", qwc, fifo_size);

	// The whole ring must be one block of guest memory behind the host pointer, or the copy below
	// would run past it.
	const u64 capacity = static_cast<u64>(rbsr >> 4) + 1;
	u8* const ring = ContiguousBlock(rbor & 0x1FFFFFFFu, capacity * 16);
	if (!ring)
	{
		Console.Error("MFIFO ring outside memory: RBOR=%x RBSR=%x", rbor, rbsr);
		return false;
	}

	// Quadword i goes to ring position (O + i) mod capacity; a write larger than the ring keeps
	// its last quadwords.
	u64 pos = (addr & rbsr) >> 4;
	// With capacity 128, position 3 and 130 quadwords, 2 are skipped and the position becomes 5,
	// so 123 are copied up to the end and 5 at the start.
	u64 skip = qwc > capacity ? qwc - capacity : 0;
	pos = (pos + skip) % capacity;
	u64 left = qwc - skip;
	const u128* from = data + skip;
	while (left)
	{
		const u64 chunk = std::min(left, capacity - pos);
		std::memcpy(ring + pos * 16, from, chunk * 16);
		from += chunk;
		left -= chunk;
		// After the skip no more than one ring's worth is left, so a second pass from the start
		// finishes the copy.
		pos = 0;
	}
	return true;
}

void FireMFIFOEmpty()
{
	const u32 stat = HwRead32At(DMAC_STAT);
	HwWrite32At(DMAC_STAT, stat | DMAC_STAT_MEIS);
	if (stat & DMAC_STAT_MEIM)
		cpuTestDMACInts();
	// The ring is empty, so the FIFO count in the status of the drain selected by MFD is cleared
	// as well.
	if (dmacMFD() == MFD_GIF)
		HwWrite32At(GIF_STAT, HwRead32At(GIF_STAT) & ~STAT_FIFO_COUNT);
	else if (dmacMFD() == MFD_VIF1)
		HwWrite32At(VIF1_STAT, HwRead32At(VIF1_STAT) & ~STAT_FIFO_COUNT);
}

void hwMFIFOResume()
{
	// The drain is scheduled with the delay of the scratchpad channel's own event.
	const s32 delay = cpuRegs.eventDelay[DMAC_FROM_SPR];
	if (dmacMFD() == MFD_GIF)
	{
		if (gif.ring_state & 0x10)
		{
			CPU_INT(DMAC_MFIFO_GIF, delay);
			gif.ring_state = 0;
		}
	}
	else if (dmacMFD() == MFD_VIF1)
	{
		if (vif1.dmaFlags & 0x10)
		{
			// The waiting mark goes even when no event is scheduled, because the channel has
			// stopped, its drain event is already pending or VIF1 is held by INT. Only this flag
			// is cleared, whereas the GIF's whole ring_state is reset.
			vif1.dmaFlags &= ~0x10u;
			if (dmacCh(DMAC_CH_VIF1).str() && !(cpuRegs.pendingEvents & (1u << DMAC_MFIFO_VIF)) &&
				!(HwRead32At(VIF1_STAT) & VifStat::INT))
				CPU_INT(DMAC_MFIFO_VIF, delay);
		}
	}
}

u16& DmacInternal::Queued()
{
	// A reference, so callers can change the live queue as well as read it.
	return s_queued_dma;
}

void DmacInternal::Reset()
{
	s_queued_dma = 0;
	s_mod3_warned = false;
}
