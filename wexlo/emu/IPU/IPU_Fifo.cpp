// The IPU's FIFOs and the bit reader on the bitstream buffer.
#include "wexlo/emu/IPU/IPU_Fifo.h"

#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IPU/IPU.h"
#include "wexlo/emu/IPU/IPUdma.h"

#include <algorithm>
#include <cstring>

namespace
{
	// The to-IPU channel runs and waits for the FIFO to ask: it goes on after `cycles`.
	void WakeParkedChannel(u32 cycles)
	{
		const DMACh& ch = dmacCh(DMAC_CH_TO_IPU);
		if (ch.str() && cpuRegs.eventDelay[DMAC_TO_IPU] == IPU1_PARKED)
			CPU_INT(DMAC_TO_IPU, static_cast<s32>(cycles));
	}
} // namespace

// ---- input --------------------------------------------------------------------------------------

int IPU_Fifo_Input::write(const u32* src, int qwc)
{
	// With 6 quadwords held and 5 offered, n is 2. The caller must advance its address and count
	// by the number returned, as MoveTagData does.
	const int n = std::min(static_cast<int>(8 - g_BP.IFC), qwc);
	if (n <= 0)
		return 0;
	for (int q = 0; q < n; q++)
	{
		std::memcpy(&data[write_pos], src + 4 * q, 16);
		write_pos = (write_pos + 4) & 31;
	}
	g_BP.IFC += n;
	// Requests stop at 8 held and start again in read() below 2, so the channel is not woken for
	// each quadword.
	if (g_BP.IFC == 8)
		IPUCoreStatus.data_requested = false;
	return n;
}

int IPU_Fifo_Input::read(void* dst)
{
	// The level is tested before the quadword is taken, so the request goes out with one still to
	// hand over, and again on an empty FIFO, where `dst` stays as it was.
	if (g_BP.IFC < 2)
	{
		IPUCoreStatus.data_requested = true;
		WakeParkedChannel(std::min(dmacCh(DMAC_CH_TO_IPU).qwc, 8u));
	}
	if (g_BP.IFC == 0)
		return 0;
	std::memcpy(dst, &data[read_pos], 16);
	read_pos = (read_pos + 4) & 31;
	g_BP.IFC--;
	return 1;
}

void IPU_Fifo_Input::clear()
{
	std::memset(data, 0, sizeof(data));
	g_BP.IFC = 0;
	ipuRegs().ctrl._u32 &= ~tIPU_CTRL::kIFC;
	read_pos = write_pos = 0;
	IPUCoreStatus.data_requested = true;
	WakeParkedChannel(4);
}

// ---- output -------------------------------------------------------------------------------------

u32 IPU_Fifo_Output::write(const u32* src, u32 qwc)
{
	tIPU_CTRL& ctrl = ipuRegs().ctrl;
	// Relies on OFC never exceeding 8, as the subtraction is unsigned.
	const u32 n = std::min(8u - ctrl.OFC(), qwc);
	if (n == 0)
		return 0;
	for (u32 q = 0; q < n; q++)
	{
		std::memcpy(&data[write_pos], src + 4 * q, 16);
		write_pos = (write_pos + 4) & 31;
	}
	ctrl.setOFC(ctrl.OFC() + n);
	// ipu0Interrupt then lets IPU0dma drain the FIFO. With the channel stopped, the data stays
	// until dmaIPU0 or ReadFIFO_IPUout takes it.
	if (dmacCh(DMAC_CH_FROM_IPU).str())
		CPU_INT(DMAC_FROM_IPU, 1);
	return n;
}

void IPU_Fifo_Output::read(void* dst, u32 qwc)
{
	tIPU_CTRL& ctrl = ipuRegs().ctrl;
	ctrl.setOFC(ctrl.OFC() - qwc);
	u32* to = static_cast<u32*>(dst);
	for (u32 q = 0; q < qwc; q++)
		readQuadword(to + 4 * q);
}

// Word by word from wherever the read position stands, wrapping to word 0.
void IPU_Fifo_Output::readQuadword(u32* dst)
{
	const u32 p = static_cast<u32>(read_pos) & 31;
	const u32 first = std::min(4u, 32 - p);
	std::memcpy(dst, &data[p], first * 4);
	std::memcpy(dst + first, &data[0], (4 - first) * 4);
	read_pos = static_cast<s32>((p + 4) & 31);
}

void IPU_Fifo_Output::clear()
{
	std::memset(data, 0, sizeof(data));
	ipuRegs().ctrl.setOFC(0);
	read_pos = write_pos = 0;
}

void IPU_Fifo::init()
{
	in = {};
	out = {};
}

void IPU_Fifo::clear()
{
	in.clear();
	out.clear();
}

// ---- the output port ---------------------------------------------------------------------------

void ReadFIFO_IPUout(u128* out)
{
	tIPU_CTRL& ctrl = ipuRegs().ctrl;
	const u32 count = ctrl.OFC();
	if (count == 0)
		return;
	ctrl.setOFC(count - 1);
	ipu_fifo.out.readQuadword(reinterpret_cast<u32*>(out));
}

// ---- the bit reader -----------------------------------------------------------------------------

bool tIPU_BP::Fill(u32 bits)
{
	// FP counts the quadwords in the buffer and BP is the bit position. At BP 120 with FP 1,
	// asking for 16 bits needs 136, more than 128, so a second quadword is read.
	while (FP * 128 < BP + bits)
	{
		if (ipu_fifo.in.read(buffer + 16 * FP) == 0)
		{
			// The flag makes IPU1dma schedule IPU_PROCESS once data is in. Quadwords already read
			// stay, so the caller can retry.
			IPUCoreStatus.waiting_on_input = true;
			return false;
		}
		FP++;
	}
	return true;
}

u8 tIPU_BP::ByteAt(u32 byte, u32 shift) const
{
	// A shift of 3 joins the low 5 bits of one byte to the top 3 of the next.
	return static_cast<u8>((buffer[byte] << shift) | (buffer[byte + 1] >> (8 - shift)));
}

bool tIPU_BP::Peek(u32 bits, u32& value)
{
	if (!Fill(bits))
		return false;
	// Zero bits are handled apart because `word >> 32` would be undefined.
	if (bits == 0)
	{
		value = 0;
		return true;
	}
	const u32 at = BP / 8, shift = BP & 7;
	const u32 word = (static_cast<u32>(ByteAt(at, shift)) << 24) | (static_cast<u32>(ByteAt(at + 1, shift)) << 16) |
		(static_cast<u32>(ByteAt(at + 2, shift)) << 8) | ByteAt(at + 3, shift);
	value = word >> (32 - bits);
	return true;
}

void tIPU_BP::Advance(u32 bits)
{
	Fill(bits);
	BP += bits;
	if (BP < 128)
		return;
	// BP is kept relative to the first quadword: 120 + 16 becomes 8 after the second slides down.
	// With just one held, the next goes straight to slot 0.
	BP -= 128;
	if (FP == 2)
	{
		std::memcpy(buffer, buffer + 16, 16);
		FP = 1;
	}
	else
	{
		FP = ipu_fifo.in.read(buffer) ? 1 : 0;
	}
}

bool tIPU_BP::Copy64(u8* dst, bool advance)
{
	if (!Fill(64))
		return false;
	const u32 at = BP / 8, shift = BP & 7;
	for (u32 i = 0; i < 8; i++)
		dst[i] = ByteAt(at + i, shift);
	if (advance)
		Advance(64);
	return true;
}
