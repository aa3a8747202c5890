// The Ethernet controller: transmit and receive descriptors over two 16 KiB FIFOs, FIFO control,
// the EMAC3 MAC with its PHY, and channel-8 transfers. Frames go to and come from the network
// adapter (net.h).
#include "wexlo/emu/DEV9/smap.h"

#include "common/Console.h"
#include "wexlo/emu/DEV9/DEV9.h"
#include "wexlo/emu/DEV9/DEV9Internal.h"
#include "wexlo/emu/DEV9/net.h"
#include "wexlo/emu/IOP/IopMem.h"

#include <algorithm>
#include <cstring>

using namespace SmapReg;

// Set by rx_process and taken by smap_async, so the receive interrupt is raised by the caller of
// smap_async and not by the thread that delivered the frame. Several frames between two calls
// share one interrupt.
std::atomic<bool> fireIntR{false};
// Covers the descriptors and the receive FIFO with its pointers. Where both mutexes are taken one
// after the other, this one comes first; keep that order, or two threads can deadlock.
std::mutex reset_mutex;
// Covers the receive frame counter, which rx_process raises and the guest lowers.
std::mutex frame_counter_mutex;

namespace
{
	// The PHY always reports its link up: there is no cable to pull.
	constexpr bool has_link = true;

	constexpr u16 kPhyBmcr = 0;
	constexpr u16 kPhyBmcrReset = 0x8000;
	constexpr u16 kPhyBmsr = 1;
	constexpr u16 kPhyBmsrLinkUp = 0x0024;
	constexpr u16 kPhySts = 16;
	constexpr u16 kPhyStsLinkUp = 0x0015;

	// Plain access to the register file: no lock is taken here, so callers hold the one that a
	// shared register needs.
	u32 Reg(u32 addr, int bytes)
	{
		return Dev9Internal::ReadRegisterFile(addr, bytes);
	}

	void SetReg(u32 addr, u32 value, int bytes)
	{
		Dev9Internal::WriteRegisterFile(addr, value, bytes);
	}

	bool IsBd(u32 addr)
	{
		return addr >= TxBdBase && addr < BdEnd;
	}

	bool IsEmac3(u32 addr)
	{
		return addr >= Emac3Start && addr < Emac3End;
	}

	u16 Swap16(u16 v)
	{
		return static_cast<u16>((v >> 8) | (v << 8));
	}

	smap_bd_t ReadBd(u32 base, u32 index)
	{
		// The index wraps round the ring, so BdCount names descriptor 0 again. Fields are read as
		// stored; the guest's byte swapping is applied only in smap_read16 and smap_write16.
		const u32 at = base + (index % BdCount) * BdBytes;
		return {static_cast<u16>(Reg(at, 2)), static_cast<u16>(Reg(at + 2, 2)), static_cast<u16>(Reg(at + 4, 2)),
			static_cast<u16>(Reg(at + 6, 2))};
	}

	void WriteBd(u32 base, u32 index, const smap_bd_t& bd)
	{
		const u32 at = base + (index % BdCount) * BdBytes;
		SetReg(at, bd.ctrl_stat, 2);
		SetReg(at + 2, bd.reserved, 2);
		SetReg(at + 4, bd.length, 2);
		SetReg(at + 6, bd.pointer, 2);
	}

	// A FIFO word at any offset, continuing at the FIFO's start past its end.
	u32 FifoWord(const u8* fifo, u32 offset)
	{
		// Built byte by byte, lowest byte first, because a word may straddle the end: offset
		// 0x3FFE takes bytes 0x3FFE, 0x3FFF, 0 and 1.
		u32 value = 0;
		for (u32 i = 0; i < 4; i++)
			value |= static_cast<u32>(fifo[(offset + i) & FifoMask]) << (8 * i);
		return value;
	}

	void SetFifoWord(u8* fifo, u32 offset, u32 value)
	{
		for (u32 i = 0; i < 4; i++)
			fifo[(offset + i) & FifoMask] = static_cast<u8>(value >> (8 * i));
	}

	// Channel 8 hands over IOP RAM at its masked address with up to the whole RAM's size: a transfer
	// running past the RAM's end continues at its start. Any other buffer is taken as it is.
	class Dma8Memory
	{
	public:
		explicit Dma8Memory(u32* mem)
			: m_mem(reinterpret_cast<u8*>(mem))
		{
			u8* const ram = iopMem ? iopMem->Main : nullptr;
			// `m_ram` stays null for a buffer outside IOP RAM, and indexing then does not wrap.
			if (ram && m_mem >= ram && m_mem < ram + Ps2MemSize::ExposedIopRam)
			{
				m_ram = ram;
				m_start = static_cast<u32>(m_mem - ram);
			}
		}

		u8& operator[](u32 offset)
		{
			if (!m_ram)
				return m_mem[offset];
			// The mask works as a wrap only while the RAM size is a power of two. A buffer
			// starting 16 bytes before the end reaches the first RAM byte at offset 16.
			return m_ram[(m_start + offset) & (Ps2MemSize::ExposedIopRam - 1)];
		}

	private:
		u8* m_mem;
		u8* m_ram = nullptr;
		u32 m_start = 0;
	};

	// The channel's byte count taken in whole words, and never more than the RAM behind it.
	u32 Dma8Bytes(int bytes)
	{
		// A negative count becomes 0, and a partial word is dropped: 1518 gives 1516.
		return std::min<u32>(static_cast<u32>(std::max(bytes, 0)) & ~3u, Ps2MemSize::ExposedIopRam);
	}

	const char* FrameCounterName(u32 addr)
	{
		return addr == TxFifoFrameCnt ? "SMAP_R_TXFIFO_FRAME_CNT" : "SMAP_R_RXFIFO_FRAME_CNT";
	}

	// The EMAC3 register as one value: the half at its address holds bits 31 to 16.
	u32 Emac3Value(u32 addr)
	{
		// The guest's 32-bit accesses use the halves the other way round. Its write of 0x12345678
		// stores 0x5678 at the address and 0x1234 after it, which reads here as 0x56781234.
		return (Reg(addr, 2) << 16) | Reg(addr + 2, 2);
	}

	void SetEmac3Value(u32 addr, u32 value)
	{
		SetReg(addr, value >> 16, 2);
		SetReg(addr + 2, value & 0xFFFF, 2);
	}

	u32 StaControl(u32 value)
	{
		const u32 reg = value & StaRegisterMask;
		if (value & StaRead)
		{
			// The link bits are added to the value returned; the stored PHY register does not
			// change.
			u16 data = dev9.phyRegisters[reg];
			if (has_link && reg == kPhySts)
				data |= kPhyStsLinkUp;
			if (has_link && reg == kPhyBmsr)
				data |= kPhyBmsrLinkUp;
			// The register's data goes into the upper half, where a write command carries its own,
			// and the operation is marked complete at once.
			value = (static_cast<u32>(data) << 16) | (value & 0x7FFF) | StaOpComplete;
		}
		if (value & StaWrite)
		{
			u16 data = static_cast<u16>(value >> 16);
			if (reg == kPhyBmcr)
			{
				if (data & kPhyBmcrReset)
					ad_reset();
				// The reset bit is never stored, so a guest polling for the end of a reset finds
				// it done. Writing 0x9000 stores 0x1001.
				data = static_cast<u16>((data & 0x7FFE) | 1);
			}
			dev9.phyRegisters[reg] = data;
		}
		return value | StaOpComplete;
	}

	// The frame counters change on the network threads too.
	u8 ReadFrameCounter(u32 addr)
	{
		if (addr != RxFifoFrameCnt)
			return static_cast<u8>(Reg(addr, 1));
		// rx_process changes this counter on the receive path, so only the receive counter needs
		// the lock.
		std::lock_guard lock(frame_counter_mutex);
		return static_cast<u8>(Reg(addr, 1));
	}

	void ResetTxFifo()
	{
		dev9.txBdIndex = 0;
		dev9.txFifoReadPtr = 0;
		SetReg(TxFifoFrameCnt, 0, 1);
		SetReg(TxFifoWrPtr, 0, 4);
		SetReg(TxFifoSize, FifoBytes, 4);
	}

	void ResetRxFifo()
	{
		// Both locks are held so that neither rx_fifo_can_rx nor rx_process can see a half-reset
		// FIFO. Equal pointers mean empty; the descriptors themselves are left alone.
		std::scoped_lock lock(reset_mutex, frame_counter_mutex);
		dev9.rxBdIndex = 0;
		dev9.rxFifoWritePtr = 0;
		SetReg(RxFifoFrameCnt, 0, 1);
		SetReg(RxFifoRdPtr, 0, 4);
		SetReg(RxFifoSize, FifoBytes, 4);
	}

	// The guest's adapter probe sends a 1514-byte frame whose words count up from 0 in steps of 4.
	bool IsDetectionFrame(const smap_bd_t& bd)
	{
		if (bd.length != MaxFrame || bd.pointer != 0x1000)
			return false;
		// 379 words are 1516 bytes, the 1514-byte frame rounded up. Reading from offset 0 is right
		// because SendFrame maps pointer 0x1000 there.
		for (u32 i = 0; i < 379; i++)
		{
			if (FifoWord(dev9.txFifo, i * 4) != i * 4)
				return false;
		}
		return true;
	}

	void SendFrame(const smap_bd_t& bd)
	{
		// Pointer 0x1000 is the FIFO's start: 0x1000 + 0x3000 is 0x4000, masked to 0, and 0x1400
		// becomes 0x400. A smaller pointer is logged but still sent, from its wrapped offset.
		const u32 base = (bd.pointer + 0x3000u) & FifoMask;
		DevCon.WriteLn("DEV9: Sending Packet from base %x, size %d", base, bd.length);
		if (bd.pointer < 0x1000)
			Console.Error("DEV9: SMAP: ERROR: odd , !pbd->pointer>0x1000 | 0x%X %u", bd.pointer, bd.length);
		if (IsDetectionFrame(bd))
		{
			// This branch only raises the two interrupts; the frame still goes out below.
			Console.WriteLn("DEV9: Adapter Detection Hack - Resetting RX/TX");
			_DEV9irq(Dev9Intr::FifoData | Dev9Intr::SmapRxEnd, 100);
		}
		NetPacket packet;
		// A frame may run past the FIFO's end: at base 0x3F00 with 512 bytes, 256 come from there
		// and 256 from the start.
		const u32 first = std::min<u32>(bd.length, FifoBytes - base);
		std::memcpy(packet.buffer, dev9.txFifo + base, first);
		if (first < bd.length)
		{
			DevCon.WriteLn("DEV9: Warped read, was=%u, sz=%u, sz-was=%u", first, bd.length, bd.length - first);
			std::memcpy(packet.buffer + first, dev9.txFifo, bd.length - first);
		}
		packet.size = bd.length;
		tx_put(&packet);
	}
} // namespace

// Sends descriptors in ring order until one is not ready. Each one handled loses its ready bit, so
// the loop stops after one round at the latest unless the guest readies more.
void tx_process()
{
	u32 sent = 0;
	while (true)
	{
		smap_bd_t bd;
		{
			// The lock covers only the descriptor access, so receiving is not held up while
			// SendFrame runs.
			std::lock_guard lock(reset_mutex);
			bd = ReadBd(TxBdBase, dev9.txBdIndex);
		}
		if (!(bd.ctrl_stat & BdReady))
			break;
		// An oversized frame is dropped, but its descriptor is still completed and counted off, so
		// the ring moves on.
		if (bd.length > MaxFrame)
			Console.Error("DEV9: SMAP: ERROR : Trying to send packet too big.");
		else
			SendFrame(bd);
		bd.ctrl_stat &= static_cast<u16>(~BdReady);
		{
			std::lock_guard lock(reset_mutex);
			WriteBd(TxBdBase, dev9.txBdIndex, bd);
		}
		dev9.txBdIndex = (dev9.txBdIndex + 1) % BdCount;
		SetReg(TxFifoFrameCnt, static_cast<u8>(Reg(TxFifoFrameCnt, 1) - 1), 1);
		sent++;
	}
	// One interrupt covers the whole batch, however many frames went out.
	if (sent > 0)
		_DEV9irq(Dev9Intr::SmapTxEnd, 100);
	else
	{
		Console.Error("DEV9: SMAP: WARN : Current BD_TX was not ready, but packet send request was made");
		_DEV9irq(Dev9Intr::SmapTxNotReady, 0);
	}
}

bool rx_fifo_can_rx()
{
	std::scoped_lock lock(reset_mutex, frame_counter_mutex);
	if (Reg(RxFifoFrameCnt, 1) >= RxMaxFrames)
		return false;
	// The masked difference holds across the wrap: write pointer 0x0010 and read pointer 0x3FF0
	// give 0x20, or 32 bytes unread.
	const u32 used = (dev9.rxFifoWritePtr - Reg(RxFifoRdPtr, 4)) & FifoMask;
	return used < RxRoomLimit;
}

// The whole placement holds reset_mutex: a FIFO reset between the copy and the descriptor update
// would leave the descriptor index past a reset FIFO with its frame gone.
void rx_process(NetPacket* packet)
{
	const int size = std::clamp(packet->size, 0, NetPacket::bufferSize);
	// Frames take whole words in the FIFO: 61 bytes occupy 64. The descriptor still gets the true
	// size.
	const u32 rounded = (static_cast<u32>(size) + 3) & ~3u;
	std::lock_guard lock(reset_mutex);
	const u32 index = dev9.rxBdIndex % BdCount;
	smap_bd_t bd = ReadBd(RxBdBase, index);
	// The guest has not returned this descriptor yet. The frame is dropped with index, pointer and
	// counter unchanged.
	if (!(bd.ctrl_stat & BdEmpty))
	{
		Console.Error("DEV9: ERROR : Discarding %d bytes (RX%d not ready)", rounded, index);
		return;
	}
	// The room check before the frame was known leaves up to 1514 bytes, less than a rounded
	// maximum frame; a frame that reached the read pointer would make the full FIFO read as empty
	// and the next frames would overwrite the unread ones.
	const u32 used = (dev9.rxFifoWritePtr - Reg(RxFifoRdPtr, 4)) & FifoMask;
	// Equality counts as full: 14868 bytes unread plus 1516 is exactly 16384, which would make
	// both pointers equal.
	if (used + rounded >= FifoBytes)
	{
		Console.Error("DEV9: ERROR : Discarding %d bytes (RX FIFO has %u bytes unread)", rounded, used);
		return;
	}
	const u32 start = dev9.rxFifoWritePtr & FifoMask;
	const u32 first = std::min(rounded, FifoBytes - start);
	std::memcpy(dev9.rxFifo + start, packet->buffer, first);
	// Copies nothing when the frame did not reach the FIFO's end.
	std::memcpy(dev9.rxFifo, packet->buffer + first, rounded - first);
	dev9.rxFifoWritePtr = static_cast<u16>((start + rounded) & FifoMask);

	dev9.rxBdIndex = (index + 1) % BdCount;
	bd.length = static_cast<u16>(size);
	bd.pointer = static_cast<u16>(start | 0x4000);
	// Clearing the empty bit hands the descriptor to the guest, so length and pointer are filled
	// in for the same write.
	bd.ctrl_stat &= static_cast<u16>(~BdEmpty);
	WriteBd(RxBdBase, index, bd);
	{
		// Counted only after the descriptor is written, so a guest that sees the new count finds
		// the frame described. The interrupt flag follows last for the same reason.
		std::lock_guard counter(frame_counter_mutex);
		SetReg(RxFifoFrameCnt, static_cast<u8>(Reg(RxFifoFrameCnt, 1) + 1), 1);
	}
	fireIntR = true;
}

void smap_async(u32)
{
	// The exchange tests and clears in one step; a frame arriving just after it sets the flag
	// again for the next call.
	if (fireIntR.exchange(false))
		_DEV9irq(Dev9Intr::SmapRxEnd, 0);
}

// Runs once both halves of a register are stored. Each case works out what the guest will read
// back, and the last line stores it, so command bits appear finished at once.
void emac3_write(u32 addr)
{
	u32 value = Emac3Value(addr);
	switch (addr)
	{
		case Emac3Mode0:
			// A soft reset completes immediately: its bit is dropped and the MAC reports idle.
			value = (value & ~Mode0SoftReset) | Mode0Idle;
			SetEmac3Value(Emac3StaCtrl, Emac3Value(Emac3StaCtrl) | StaOpComplete);
			break;
		case Emac3TxMode0:
			if (!(value & TxMode0GetNewPacket))
				Console.Error("DEV9: SMAP_R_EMAC3_TxMODE0_L: SMAP_E3_TX_GNP_0 not set");
			// Transmission happens inside this call, so the request bit can be cleared right after
			// it.
			tx_process();
			value &= ~TxMode0GetNewPacket;
			if (value)
				Console.Error("DEV9: SMAP_R_EMAC3_TxMODE0_L: extra bits set !");
			break;
		case Emac3StaCtrl: value = StaControl(value); break;
		case Emac3TxMode1: break;
		default: DevCon.WriteLn("DEV9: SMAP: emac3 write  %x=%x", addr, value); break;
	}
	SetEmac3Value(addr, value);
}

u8 smap_read8(u32 addr)
{
	switch (addr)
	{
		// The swap mode lives in `dev9`, not in the register file, and smap_write8 keeps it there.
		case BdMode: return dev9.bdSwap;
		case TxFifoFrameCnt:
		case RxFifoFrameCnt:
		{
			DevCon.WriteLn("DEV9: %s read 8", FrameCounterName(addr));
			const u8 value = ReadFrameCounter(addr);
			Console.Error("DEV9: SMAP : error , 8 bit read @ %X,v=%X", addr, value);
			return value;
		}
		default:
		{
			const u8 value = static_cast<u8>(Reg(addr, 1));
			DevCon.WriteLn("DEV9: SMAP : Unknown 8 bit read @ %X,v=%X", addr, value);
			return value;
		}
	}
}

u16 smap_read16(u32 addr)
{
	if (!IsBd(addr))
		return static_cast<u16>(Reg(addr, 2));
	// rx_process may be rewriting a descriptor on the receive thread, so the read waits for it.
	std::lock_guard lock(reset_mutex);
	const u16 value = static_cast<u16>(Reg(addr, 2));
	return dev9.bdSwap ? Swap16(value) : value;
}

u32 smap_read32(u32 addr)
{
	if (addr == TxFifoFrameCnt || addr == RxFifoFrameCnt)
	{
		DevCon.WriteLn("DEV9: %s read 32", FrameCounterName(addr));
		if (addr == TxFifoFrameCnt)
			return Reg(addr, 4);
		std::lock_guard lock(frame_counter_mutex);
		return Reg(addr, 4);
	}
	if (addr == RxFifoData)
	{
		std::lock_guard lock(reset_mutex);
		const u32 pointer = Reg(RxFifoRdPtr, 4) & FifoMask;
		// Reading this port consumes data: the pointer moves on four bytes and wraps, and the word
		// returned is the one at the old position.
		SetReg(RxFifoRdPtr, (pointer + 4) & FifoMask, 4);
		return FifoWord(dev9.rxFifo, pointer);
	}
	// Low half first, matching smap_write32, so the guest reads a register in the order it wrote
	// it.
	if (IsEmac3(addr))
		return (Reg(addr + 2, 2) << 16) | Reg(addr, 2);
	const u32 value = Reg(addr, 4);
	DevCon.WriteLn("DEV9: SMAP : Unknown 32 bit read @ %X,v=%X", addr, value);
	return value;
}

void smap_write8(u32 addr, u8 value)
{
	switch (addr)
	{
		case BdMode:
			dev9.bdSwap = value & 1;
			DevCon.WriteLn(
				dev9.bdSwap ? "DEV9: SMAP_R_BD_MODE: Byteswapping enabled." : "DEV9: SMAP_R_BD_MODE: Byteswapping disabled.");
			return;
		case TxFifoCtrl:
			if (value & FifoReset)
				ResetTxFifo();
			// The reset bit is never stored, so a polling guest sees the reset finished; the DMA
			// request bit stays until the transfer clears it.
			SetReg(addr, value & ~FifoReset, 1);
			return;
		case TxFifoFrameInc: SetReg(TxFifoFrameCnt, static_cast<u8>(Reg(TxFifoFrameCnt, 1) + 1), 1); return;
		case RxFifoCtrl:
			if (value & FifoReset)
				ResetRxFifo();
			SetReg(addr, value & ~FifoReset, 1);
			return;
		case RxFifoFrameDec:
		{
			std::lock_guard lock(frame_counter_mutex);
			// Each write lowers the counter by one, whatever its value.
			SetReg(addr, value, 1);
			SetReg(RxFifoFrameCnt, static_cast<u8>(Reg(RxFifoFrameCnt, 1) - 1), 1);
			return;
		}
		default:
			DevCon.WriteLn("DEV9: SMAP : Unknown 8 bit write @ %X,v=%X", addr, value);
			SetReg(addr, value, 1);
			return;
	}
}

void smap_write16(u32 addr, u16 value)
{
	if (IsBd(addr))
	{
		std::lock_guard lock(reset_mutex);
		SetReg(addr, dev9.bdSwap ? Swap16(value) : value, 2);
		return;
	}
	if (addr == SmapReg::IntrClr)
	{
		// A set bit clears the matching interrupt and a zero leaves it: 0x0005 clears bits 0 and
		// 2.
		dev9.intrStat &= static_cast<u16>(~value);
		return;
	}
	if (addr == TxFifoWrPtr)
	{
		DevCon.WriteLn("DEV9: SMAP: SMAP_R_TXFIFO_WR_PTR 16bit write %x", value);
		SetReg(addr, value, 2);
		return;
	}
	const u32 reg = addr & ~3u;
	if (IsEmac3(addr) && reg != Emac3NotARegister)
	{
		SetReg(addr, value, 2);
		// The first half is only stored. The write to the second half, at the address plus 2,
		// makes the register act, so both halves are in place by then.
		if (addr == reg)
			return;
		switch (reg)
		{
			case Emac3Mode0:
			case Emac3TxMode0:
			case Emac3StaCtrl: emac3_write(reg); break;
			case Emac3TxMode1: break;
			default: DevCon.WriteLn("DEV9: SMAP: emac3 write  %x=%x", reg, Emac3Value(reg)); break;
		}
		return;
	}
	DevCon.WriteLn("DEV9: SMAP : Unknown 16 bit write @ %X,v=%X", addr, value);
	// Either half of the receive read pointer is also read by the network threads.
	std::unique_lock lock(reset_mutex, std::defer_lock);
	// `reg` is the address rounded down to a word, so this matches either half.
	if (reg == RxFifoRdPtr)
		lock.lock();
	SetReg(addr, value, 2);
}

void smap_write32(u32 addr, u32 value)
{
	if (IsEmac3(addr))
	{
		// The half at the lower address must go first, because the second write triggers the
		// register.
		smap_write16(addr, static_cast<u16>(value & 0xFFFF));
		smap_write16(addr + 2, static_cast<u16>(value >> 16));
		return;
	}
	if (addr == TxFifoData)
	{
		const u32 pointer = Reg(TxFifoWrPtr, 4) & FifoMask;
		SetFifoWord(dev9.txFifo, pointer, value);
		// Each word written moves the pointer four bytes on, back to 0 from 0x3FFC.
		SetReg(TxFifoWrPtr, (pointer + 4) & FifoMask, 4);
		return;
	}
	DevCon.WriteLn("DEV9: SMAP : Unknown 32 bit write @ %X,v=%X", addr, value);
	// The receive read pointer is also read by the network threads.
	std::unique_lock lock(reset_mutex, std::defer_lock);
	if (addr == RxFifoRdPtr)
		lock.lock();
	SetReg(addr, value, 4);
}

void smap_readDMA8Mem(u32* mem, int bytes)
{
	// The guest must first set the request bit in the control register; without it the transfer
	// does nothing.
	if (!(Reg(RxFifoCtrl, 1) & FifoDmaRequest))
		return;
	Dma8Memory ram(mem);
	const u32 size = Dma8Bytes(bytes);
	{
		std::lock_guard lock(reset_mutex);
		u32 pointer = Reg(RxFifoRdPtr, 4) & FifoMask;
		DevCon.WriteLn("DEV9:  * * SMAP DMA READ START: rd_ptr=%d, wr_ptr=%d", pointer, dev9.rxFifoWritePtr);
		// Copied byte by byte because the FIFO and the IOP RAM can wrap at different points.
		for (u32 i = 0; i < size; i++)
			ram[i] = dev9.rxFifo[(pointer + i) & FifoMask];
		pointer = (pointer + size) & FifoMask;
		SetReg(RxFifoRdPtr, pointer, 4);
		DevCon.WriteLn("DEV9:  * * SMAP DMA READ END:   rd_ptr=%d, wr_ptr=%d", pointer, dev9.rxFifoWritePtr);
	}
	// Clearing the request bit shows the guest that the transfer is done, and it has to be set
	// again for the next one.
	SetReg(RxFifoCtrl, Reg(RxFifoCtrl, 1) & ~FifoDmaRequest, 1);
}

void smap_writeDMA8Mem(u32* mem, int bytes)
{
	if (!(Reg(TxFifoCtrl, 1) & FifoDmaRequest))
		return;
	Dma8Memory ram(mem);
	const u32 size = Dma8Bytes(bytes);
	u32 pointer = Reg(TxFifoWrPtr, 4) & FifoMask;
	DevCon.WriteLn("DEV9:  * * SMAP DMA WRITE START: wr_ptr=%d, rd_ptr=%d", pointer, dev9.txFifoReadPtr);
	// Both sides wrap independently here too. The pointer register is updated only after the data
	// is in the FIFO.
	for (u32 i = 0; i < size; i++)
		dev9.txFifo[(pointer + i) & FifoMask] = ram[i];
	pointer = (pointer + size) & FifoMask;
	SetReg(TxFifoWrPtr, pointer, 4);
	DevCon.WriteLn("DEV9:  * * SMAP DMA WRITE END:   wr_ptr=%d, rd_ptr=%d", pointer, dev9.txFifoReadPtr);
	SetReg(TxFifoCtrl, Reg(TxFifoCtrl, 1) & ~FifoDmaRequest, 1);
}
