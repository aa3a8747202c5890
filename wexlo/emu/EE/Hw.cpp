// The hardware register pages: one template on the page number for every width, routing each access
// to the unit that owns the register.
#include "wexlo/emu/EE/Hw.h"

#include "bridge/jxo_wexlo_gs_bridge.h"
#include "common/Console.h"
#include "spu2/Host.h"
#include "spu2/host/Spu2Host.h"
#include "wexlo/ShiftJisToUnicode.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/CDVD/CdRom.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/EventServices.h"
#include "wexlo/emu/EE/Gs.h"
#include "wexlo/emu/EE/HwReset.h"
#include "wexlo/emu/GIF/Gif_Unit.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IPU/IPU.h"
#include "wexlo/emu/SIF/Sif.h"
#include "wexlo/emu/VIF/Vif.h"

#include <cstring>

// Routes guest accesses to the register pages by a page number fixed at compile time. Narrow reads
// take their part of a 32-bit read, and narrow writes are widened to a word and passed to
// hwWrite32, so most side effects live in the 32-bit handlers. Where a unit's write handler
// returns a bool, true means the value is also stored in eeHw. The FIFO pages work in quadwords,
// with a smaller write placed in its lane and the rest zero. Serial output gathers in
// ee_sio_tx_fifo until a line ends or the queue is full.
std::deque<u8> ee_sio_rx_fifo;
std::string ee_sio_tx_fifo;

namespace
{
	constexpr size_t kSerialQueue = 1024;
	bool s_sio_last_cr = false;
	// Runs from 0 to 2 as RdramHandshake reports devices, and returns to 0 through a matching
	// MCH_RICM write.
	u32 s_rdram_sdevid = 0;

	u32 Stored32(u32 mem)
	{
		return HwRead32At(mem & ~3u);
	}
	void Store32(u32 mem, u32 value)
	{
		HwWrite32At(mem & ~3u, value);
	}
	void Store64(u32 mem, u64 value)
	{
		std::memcpy(&eeHw[(mem & 0xFFFF) & ~7u], &value, 8);
	}

	u32 IopHw32(u32 offset)
	{
		u32 v;
		std::memcpy(&v, &iopHw[offset], 4);
		return v;
	}

	void SetIopHw32(u32 offset, u32 value)
	{
		std::memcpy(&iopHw[offset], &value, 4);
	}

	bool InPgif(u32 mem)
	{
		return mem >= PGIF_BEGIN && mem < PGIF_END;
	}

	// Registers where a written one acts on its bit. Merging the current word into a narrow write
	// would act on bits the guest never addressed.
	bool IsWriteOneRegister(u32 mem)
	{
		const u32 word = mem & ~3u;
		return word == DMAC_STAT || word == DMAC_STAT_ALIAS || word == INTC_STAT || word == INTC_MASK;
	}

	u128 Lane32(u32 mem, u32 value)
	{
		// The address picks the lane: a write at offset 8 of the quadword becomes {0, 0, value,
		// 0}.
		u32 words[4] = {};
		words[(mem >> 2) & 3] = value;
		u128 q;
		std::memcpy(&q, words, sizeof(q));
		return q;
	}

	u128 Lane64(u32 mem, u64 value)
	{
		u128 q = {};
		((mem >> 3) & 1 ? q.hi : q.lo) = value;
		return q;
	}

	u32 Word(const u128& q, u32 mem)
	{
		u32 words[4];
		std::memcpy(words, &q, sizeof(words));
		return words[(mem >> 2) & 3];
	}

	u64 Dword(const u128& q, u32 mem)
	{
		return (mem >> 3) & 1 ? q.hi : q.lo;
	}

	u128 ZeroExtended(u64 value)
	{
		return {value, 0};
	}

	// ---- the serial port ---------------------------------------------------------------------

	void FlushSerial()
	{
		// With the console disabled the text is still discarded below, so the queue cannot grow.
		if (ConsoleLogging.eeConsole.Enabled)
			ConsoleLogging.eeConsole.Write(
				ShiftJIS_ConvertString(ee_sio_tx_fifo.data(), static_cast<int>(ee_sio_tx_fifo.size())));
		ee_sio_tx_fifo.clear();
	}

	// A line feed right after a carriage return is the same line end.
	void SerialWrite8(u8 c)
	{
		const bool after_cr = s_sio_last_cr;
		// Updated before the early return, so only the first line feed after a carriage return is
		// swallowed: "\r\n\n" yields two line ends.
		s_sio_last_cr = c == '\r';
		if (c == '\n' && after_cr)
			return;
		const char queued = c == '\r' ? '\n' : static_cast<char>(c);
		ee_sio_tx_fifo.push_back(queued);
		// The size limit bounds a guest that never ends its line.
		if (queued == '\n' || ee_sio_tx_fifo.size() >= kSerialQueue)
			FlushSerial();
	}

	u8 SerialRead8()
	{
		if (ee_sio_rx_fifo.empty())
			return 0;
		const u8 c = ee_sio_rx_fifo.front();
		ee_sio_rx_fifo.pop_front();
		return c;
	}

	// ---- page 3 --------------------------------------------------------------------------------

	void GifCtrlWrite(u32 value)
	{
		// Only bit 0 (reset) and bit 3 (pause) are kept.
		Store32(GIF_CTRL, value & 9);
		if (value & 1)
		{
			GSPrivRegSet& gs = *reinterpret_cast<GSPrivRegSet*>(g_RealGSMem);
			// Sets the two-bit FIFO field at bits 14 and 15 to 01, the empty state.
			gs.CSR = (gs.CSR & ~0xC000ull) | 0x4000ull;
			gifUnitReset(true);
			Store32(GIF_STAT, 0);
			Store32(GIF_CTRL, 0);
			Store32(GIF_MODE, 0);
			// A VIF1 waiting for the GIF (bit 3) would otherwise stay stalled after the reset. The
			// pending test leaves an event already queued with its own timing.
			if ((Stored32(VIF1_STAT) & (1u << 3)) && !(cpuRegs.pendingEvents & (1u << DMAC_VIF1)))
				CPU_INT(DMAC_VIF1, 1);
		}
		// Mirrors the pause bit from the stored GIF_CTRL, not from value: writing 9 resets the
		// unit and clears GIF_CTRL first, so the pause bit ends up clear.
		Store32(GIF_STAT, (Stored32(GIF_STAT) & ~(1u << 3)) | (Stored32(GIF_CTRL) & (1u << 3)));
	}

	void GifModeWrite(u32 value)
	{
		Store32(GIF_MODE, value);
		// The old status is needed to see the mask bit go from 1 to 0. If the GIF channel is
		// running or its FIFO still holds data at that moment, the DMA event is scheduled again so
		// the transfer goes on.
		const u32 stat = Stored32(GIF_STAT);
		if (!(value & 1) && (stat & 1) && (dmacCh(DMAC_CH_GIF).str() || gif_fifo.fill_qw))
		{
			Console.Warning("GIF Mode cancelling P3 Disable");
			CPU_INT(DMAC_GIF, 8);
		}
		// Bits 0 and 2 follow the mode register: with status 1, writing 4 leaves 4.
		Store32(GIF_STAT, (stat & ~5u) | (value & 5u));
	}

	void Page3Write(u32 mem, u32 value)
	{
		// The page is split by address: GIF registers below 0x10003800, VIF0 up to 0x10003BFF,
		// VIF1 from 0x10003C00.
		if (mem < VIF0_BASE)
		{
			switch (mem & ~3u)
			{
				case GIF_CTRL: GifCtrlWrite(value); return;
				case GIF_MODE: GifModeWrite(value); return;
				default: Store32(mem, value); return;
			}
		}
		const bool store = mem < VIF1_BASE ? vifWrite32<0>(mem, value) : vifWrite32<1>(mem, value);
		if (store)
			Store32(mem, value);
	}

	u32 Page3Read(u32 mem)
	{
		if (mem < VIF0_BASE)
			return dmacRead32<0x03>(mem);
		return mem < VIF1_BASE ? vifRead32<0>(mem) : vifRead32<1>(mem);
	}

	// ---- page 15 -------------------------------------------------------------------------------

	u32 RdramHandshake()
	{
		// Answers the command last stored in MCH_RICM: the operation is in bits 16 to 27, and a
		// nonzero field in bits 6 to 9 gets no answer.
		const u32 d = Stored32(MCH_RICM);
		if ((d >> 6) & 0xF)
			return 0;
		switch ((d >> 16) & 0xFFF)
		{
			case 0x21:
				// Two devices answer, then none: three reads of MCH_DRD from a zero count return
				// 0x1F, 0x1F and 0, which ends the guest's probing.
				if (s_rdram_sdevid <= 1)
				{
					s_rdram_sdevid++;
					return 0x1F;
				}
				return 0;
			case 0x23: return 0x0D0D;
			case 0x24: return 0x0090;
			case 0x40: return d & 0x1F;
			default: return 0;
		}
	}

	u32 Page15Read(u32 mem)
	{
		if (InPgif(mem))
			return PGIFr(static_cast<int>(mem));
		switch (mem & ~3u)
		{
			// The status is derived from the receive queue, so it drops to 0 as soon as the last
			// byte is read.
			case SIO_ISR: return ee_sio_rx_fifo.empty() ? 0 : 0xF00;
			case SBUS_F240: return Stored32(mem) | 0xF0000102u;
			case MCH_F410:
			case MCH_RICM: return 0;
			case MCH_DRD: return RdramHandshake();
			default: return Stored32(mem);
		}
	}

	// The IOP restarts in PlayStation mode with its clock and its sound, keeping its cycle count.
	void EnterPs1Mode()
	{
		// Saved because the IOP's timeline must not jump when psxReset reinitialises its
		// registers.
		const u64 cycle = psxRegs.cycle;
		psxReset();
		psxRegs.cycle = cycle;
		PSXCLK = PS1_PSXCLK;
		SPU2::Reset(true);
		setPs1CDVDSpeed(static_cast<int>(cdvd.speed));
		// This bit also turns off the cycle skip in hwRead32_page_0F_INTC_HACK. It is set after
		// psxReset so that the reset cannot undo it.
		SetIopHw32(IOP_HW_PS1_MODE, 8);
		SetIopHw32(IOP_HW_1078, 1);
	}

	void Page15Write(u32 mem, u32 value)
	{
		if (InPgif(mem))
		{
			PGIFw(static_cast<int>(mem), value);
			return;
		}
		switch (mem & ~3u)
		{
			// Ones acknowledge: with 0x0C pending, writing 0x04 leaves 0x08.
			case INTC_STAT: Store32(mem, Stored32(mem) & ~value); return;
			case INTC_MASK:
				// Ones toggle: a mask of 0x05 written with 0x04 becomes 0x01. A source may already
				// be pending when it is unmasked, hence the interrupt test right after.
				Store32(mem, Stored32(mem) ^ (value & 0xFFFF));
				cpuTestINTCInts();
				return;
			case SIO_TXFIFO:
				// Lowest byte first, the order in which a little-endian guest stored the
				// characters.
				for (int i = 0; i < 4; i++)
					SerialWrite8(static_cast<u8>(value >> (8 * i)));
				return;
			// F220 sets the written bits and F230 clears them, so each side can change its own
			// flags without a read-modify-write.
			case SBUS_F220: Store32(mem, Stored32(mem) | value); return;
			case SBUS_F230: Store32(mem, Stored32(mem) & ~value); return;
			case SBUS_F240:
				if (value & SBUS_IOP_IRQ)
					iopIntcIrq(1);
				if (value & SBUS_PS1_MODE)
					EnterPs1Mode();
				// The interrupt and mode bits are one-time actions and are not stored; bit 8 is
				// the only one taken from value.
				Store32(mem, (Stored32(mem) & ~0x100u) | (value & 0x100u));
				return;
			case MCH_RICM:
				// Operation 0x21 with 1 in bits 6 to 9 restarts device counting, provided bit 7 of
				// MCH_DRD is clear. The next probe then finds both devices again.
				if (((value >> 16) & 0xFFF) == 0x021 && ((value >> 6) & 0xF) == 1 && !(Stored32(MCH_DRD) & (1u << 7)))
					s_rdram_sdevid = 0;
				// Bit 31 is dropped; the rest is what RdramHandshake decodes on the next MCH_DRD
				// read.
				Store32(mem, value & 0x7FFFFFFFu);
				return;
			case DMAC_ENABLEW:
			{
				u32 v = value;
				if (dmacWrite32<0x0F>(mem, v))
					Store32(mem, v);
				return;
			}
			default: Store32(mem, value); return;
		}
	}

	bool VifFifoHackRead(u32 mem)
	{
		// Offset 0x10 in a DMA channel's block is its MADR register.
		return EmuConfig.Gamefixes.VIFFIFOHack && (mem & ~3u) == dmaChannels[DMAC_CH_VIF1].base + 0x10;
	}
} // namespace

// ---- reads -----------------------------------------------------------------------------------------

template <u32 page>
u32 hwRead32(u32 mem)
{
	if constexpr (page <= 0x01)
		return rcntRead32<page>(mem);
	else if constexpr (page == 0x02)
		return ipuRead32(mem);
	else if constexpr (page == 0x03)
		return Page3Read(mem);
	else if constexpr (page == 0x05)
	{
		// Every access calls the FIFO once for a whole quadword and keeps one lane, so four 32-bit
		// reads do not walk through a single quadword.
		u128 q;
		ReadFIFO_VIF1(&q);
		return Word(q, mem);
	}
	else if constexpr (page == 0x07)
	{
		// Bit 4 selects the input FIFO, which has nothing to read.
		if (mem & 0x10)
			return 0;
		// An empty output FIFO leaves the quadword as it was: zero.
		u128 q = {};
		ReadFIFO_IPUout(&q);
		return Word(q, mem);
	}
	else if constexpr (page == 0x04 || page == 0x06)
		return 0;
	else if constexpr (page <= 0x0E)
	{
		if (VifFifoHackRead(mem))
		{
			const DMACh& vif1 = dmacCh(DMAC_CH_VIF1);
			// Reports the address where the transfer will end: MADR 0x1000 with 4 quadwords left
			// reads as 0x1040.
			return vif1.madr + vif1.qwc * 16;
		}
		return Stored32(mem);
	}
	else
		return Page15Read(mem);
}

template <u32 page>
u8 hwRead8(u32 mem)
{
	// Handled before the generic path because it removes a byte from the queue.
	if (page == 0x0F && mem == SIO_RXFIFO)
		return SerialRead8();
	// The aligned word is read and shifted down: offset 2 shifts by 16 and returns the third byte.
	return static_cast<u8>(hwRead32<page>(mem & ~3u) >> ((mem & 3) * 8));
}

template <u32 page>
u16 hwRead16(u32 mem)
{
	return static_cast<u16>(hwRead32<page>(mem & ~3u) >> ((mem & 2) * 8));
}

template <u32 page>
u64 hwRead64(u32 mem)
{
	if constexpr (page == 0x02)
		return ipuRead64(mem);
	else if constexpr (page == 0x05)
	{
		u128 q;
		ReadFIFO_VIF1(&q);
		return Dword(q, mem);
	}
	else if constexpr (page == 0x07)
	{
		if (mem & 0x10)
			return 0;
		u128 q = {};
		ReadFIFO_IPUout(&q);
		return Dword(q, mem);
	}
	else if constexpr (page == 0x0F)
	{
		if (InPgif(mem))
		{
			Console.Warning("64bit read from %x wibble", mem);
			if ((mem & ~7u) == PGIF_SIF2_WORDS)
			{
				// Each read leaves its word in the register; what the call returns is no word.
				ReadFifoSingleWord();
				// The first word fetched is the low half. Each must be copied out before the next
				// fetch overwrites the register.
				const u32 lo = HwRead32At(PGIF_SIF2_WORDS);
				ReadFifoSingleWord();
				const u32 hi = HwRead32At(PGIF_SIF2_WORDS);
				return lo | (static_cast<u64>(hi) << 32);
			}
		}
		return hwRead32<page>(mem);
	}
	else
		return hwRead32<page>(mem & ~7u);
}

template <u32 page>
u128 hwRead128(u32 mem)
{
	if constexpr (page == 0x02)
		return ZeroExtended(ipuRead64(mem));
	else if constexpr (page == 0x05)
	{
		u128 q;
		ReadFIFO_VIF1(&q);
		return q;
	}
	else if constexpr (page == 0x07)
	{
		u128 q = {};
		if (!(mem & 0x10))
			ReadFIFO_IPUout(&q);
		return q;
	}
	else if constexpr (page == 0x0F)
	{
		if (InPgif(mem))
		{
			u128 q = {};
			PGIFrQword(mem, &q);
			return q;
		}
		return ZeroExtended(hwRead32<page>(mem));
	}
	else
		return ZeroExtended(hwRead32<page>(mem & ~15u));
}

// ---- writes ----------------------------------------------------------------------------------------

template <u32 page>
void hwWrite32(u32 mem, u32 value)
{
	if constexpr (page <= 0x01)
	{
		// The page 0 and 1 handlers decide whether the timer value also goes to eeHw.
		u32 v = value;
		if (rcntWrite32<page>(mem, v))
			Store32(mem, v);
	}
	else if constexpr (page == 0x02)
	{
		if (ipuWrite32(mem, value))
			Store32(mem, value);
	}
	else if constexpr (page == 0x03)
		Page3Write(mem, value);
	else if constexpr (page == 0x04)
	{
		const u128 q = Lane32(mem, value);
		WriteFIFO_VIF0(&q);
	}
	else if constexpr (page == 0x05)
	{
		const u128 q = Lane32(mem, value);
		WriteFIFO_VIF1(&q);
	}
	else if constexpr (page == 0x06)
	{
		const u128 q = Lane32(mem, value);
		WriteFIFO_GIF(&q);
	}
	else if constexpr (page == 0x07)
	{
		// Writes to the output FIFO's address are ignored.
		if (mem & 0x10)
		{
			const u128 q = Lane32(mem, value);
			WriteFIFO_IPUin(&q);
		}
	}
	else if constexpr (page <= 0x0E)
	{
		u32 v = value;
		if (dmacWrite32<page>(mem, v))
			Store32(mem, v);
	}
	else
		Page15Write(mem, value);
}

namespace
{
	// The word a narrow write merges into. Reading IPU_CMD peeks the bitstream, which takes input
	// FIFO data into the bit buffer; a write must not, so it merges into DATA as it stands.
	template <u32 page>
	u32 NarrowWriteBase(u32 word)
	{
		if constexpr (page == 0x02)
		{
			// Compares the low byte of the address, which is enough to tell the registers of this
			// page apart.
			if ((word & 0xff) == (IPU_CMD & 0xff))
				return ipuRegs().cmd.DATA;
		}
		return hwRead32<page>(word);
	}

	// 8- and 16-bit writes: the write-one registers see only the addressed bits (with a warning),
	// every other register the addressed part merged into its current word.
	template <u32 page, typename T>
	void NarrowWrite(u32 mem, T value, const char* width)
	{
		const u32 word = mem & ~3u;
		// The mask is 3 for a byte and 2 for a halfword, so a halfword shifts by 0 or 16.
		const u32 shift = (mem & (4 - sizeof(T))) * 8;
		const u32 bits = static_cast<u32>(value) << shift;
		// With INTC_STAT at 0x104, a byte write of 0x04 must acknowledge bit 2 alone; a merged
		// 0x104 would acknowledge bit 8 as well.
		if (IsWriteOneRegister(mem))
		{
			Console.Warning("%sbit write mem = %x value %x", width, mem, static_cast<u32>(value));
			hwWrite32<page>(word, bits);
			return;
		}
		// The inner cast cuts the promoted ~0 back to the width of T; without it the mask would
		// cover every higher byte too. Writing 0xAB at offset 1 over 0x11223344 uses mask 0xFF00
		// and gives 0x1122AB44.
		const u32 mask = static_cast<u32>(static_cast<T>(~T{})) << shift;
		hwWrite32<page>(word, (NarrowWriteBase<page>(word) & ~mask) | bits);
	}
} // namespace

template <u32 page>
void hwWrite8(u32 mem, u8 value)
{
	// Must bypass NarrowWrite: the 32-bit handler sends four characters for each write, and the
	// guest sent one.
	if (page == 0x0F && mem == SIO_TXFIFO)
	{
		SerialWrite8(value);
		return;
	}
	NarrowWrite<page>(mem, value, "8");
}

template <u32 page>
void hwWrite16(u32 mem, u16 value)
{
	NarrowWrite<page>(mem, value, "16");
}

template <u32 page>
void hwWrite64(u32 mem, u64 value)
{
	if constexpr (page <= 0x01)
	{
		u32 v = static_cast<u32>(value);
		// The handler sees the address as given and the low word only; the stored copy goes to the
		// aligned address.
		if (rcntWrite32<page>(mem, v))
			Store32(mem & ~7u, v);
	}
	else if constexpr (page == 0x02)
	{
		if (ipuWrite64(mem, value))
			Store64(mem, value);
	}
	else if constexpr (page >= 0x04 && page <= 0x07)
	{
		// The half not addressed is zero, and the FIFO still receives a full quadword.
		const u128 q = Lane64(mem, value);
		if constexpr (page == 0x04)
			WriteFIFO_VIF0(&q);
		else if constexpr (page == 0x05)
			WriteFIFO_VIF1(&q);
		else if constexpr (page == 0x06)
			WriteFIFO_GIF(&q);
		else if (mem & 0x10)
			WriteFIFO_IPUin(&q);
	}
	else if constexpr (page == 0x0F)
		Page15Write(mem, static_cast<u32>(value));
	else
		hwWrite32<page>(mem & ~7u, static_cast<u32>(value));
}

template <u32 page>
void hwWrite128(u32 mem, u128 value)
{
	if constexpr (page <= 0x01)
	{
		u32 v = static_cast<u32>(value.lo);
		if (rcntWrite32<page>(mem, v))
			Store32(mem & ~15u, v);
	}
	else if constexpr (page == 0x02)
	{
		if (ipuWrite64(mem, value.lo))
			Store64(mem, value.lo);
	}
	else if constexpr (page == 0x04)
		WriteFIFO_VIF0(&value);
	else if constexpr (page == 0x05)
		WriteFIFO_VIF1(&value);
	else if constexpr (page == 0x06)
		WriteFIFO_GIF(&value);
	else if constexpr (page == 0x07)
	{
		if (mem & 0x10)
			WriteFIFO_IPUin(&value);
	}
	else if constexpr (page == 0x0F)
	{
		if (InPgif(mem))
			PGIFwQword(mem, &value);
		else
			Page15Write(mem, static_cast<u32>(value.lo));
	}
	else
		hwWrite32<page>(mem & ~15u, static_cast<u32>(value.lo));
}

// The templates are defined here and only declared in the header, so other units link against
// these explicit instances. A new width needs a line in this macro.
#define HW_PAGE_INSTANCES(p)                                                                                                     \
	template u8 hwRead8<p>(u32);                                                                                                 \
	template u16 hwRead16<p>(u32);                                                                                               \
	template u32 hwRead32<p>(u32);                                                                                               \
	template u64 hwRead64<p>(u32);                                                                                               \
	template u128 hwRead128<p>(u32);                                                                                             \
	template void hwWrite8<p>(u32, u8);                                                                                          \
	template void hwWrite16<p>(u32, u16);                                                                                        \
	template void hwWrite32<p>(u32, u32);                                                                                        \
	template void hwWrite64<p>(u32, u64);                                                                                        \
	template void hwWrite128<p>(u32, u128);

HW_PAGE_INSTANCES(0x00)
HW_PAGE_INSTANCES(0x01)
HW_PAGE_INSTANCES(0x02)
HW_PAGE_INSTANCES(0x03)
HW_PAGE_INSTANCES(0x04)
HW_PAGE_INSTANCES(0x05)
HW_PAGE_INSTANCES(0x06)
HW_PAGE_INSTANCES(0x07)
HW_PAGE_INSTANCES(0x08)
HW_PAGE_INSTANCES(0x09)
HW_PAGE_INSTANCES(0x0A)
HW_PAGE_INSTANCES(0x0B)
HW_PAGE_INSTANCES(0x0C)
HW_PAGE_INSTANCES(0x0D)
HW_PAGE_INSTANCES(0x0E)
HW_PAGE_INSTANCES(0x0F)
#undef HW_PAGE_INSTANCES

// ---- the spin detection -----------------------------------------------------------------------------

u32 hwRead32_page_0F_INTC_HACK(u32 mem)
{
	// The skip needs an event still ahead and at least 9 cycles since the last one. With
	// lastEventAt 90 and nextEventAt 500, a read at cycle 100 jumps to 500, while one at 95 does
	// not. The signed difference keeps the counter from moving backwards when the event is already
	// due.
	if ((mem & ~3u) != INTC_STAT)
		return hwRead32<0x0F>(mem);
	// A guest polling INTC_STAT outside PlayStation mode waits for the next event: go there.
	if (!(IopHw32(IOP_HW_PS1_MODE) & 8) && static_cast<s64>(cpuRegs.nextEventAt - cpuRegs.cycleCount) > 0 &&
		cpuRegs.cycleCount - cpuRegs.lastEventAt >= 9)
		cpuRegs.cycleCount = cpuRegs.nextEventAt;
	// Only the cycle counter has moved; the event itself has not run, so this poll still returns
	// the old status.
	return Stored32(mem);
}

u16 hwRead16_page_0F_INTC_HACK(u32 mem)
{
	// Goes through the 32-bit version so that halfword polling skips ahead too.
	return static_cast<u16>(hwRead32_page_0F_INTC_HACK(mem & ~3u) >> ((mem & 2) * 8));
}

void HwInternal::ResetSerial()
{
	ee_sio_rx_fifo.clear();
	ee_sio_tx_fifo.clear();
	// Otherwise a line feed sent first after the reset could be swallowed.
	s_sio_last_cr = false;
}

u32& HwInternal::RdramDevicesForTest()
{
	return s_rdram_sdevid;
}
