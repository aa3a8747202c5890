// The IOP's DMA channels: the SPU2's 4 and 7, the ordering-table clear of 6, the DEV9's 8, the SIF's
// IOP ends 2, 9 and 10 and the SIO2's 11 and 12, with the ends their devices report. The channel
// sizes are the guest's own: every host access stays inside the exposed IOP RAM, wrapping at its end.
#include "wexlo/emu/IOP/IopDma.h"

#include "common/Console.h"
#include "spu2/Spu2.h"
#include "wexlo/emu/DEV9/DEV9.h"
#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/IopMem.h"
#include "wexlo/emu/IOP/R3000A.h"
#include "wexlo/emu/SIF/Sif.h"
#include "wexlo/emu/SIO/Sio.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
	constexpr u32 kSpu2Write = 0x01000201;
	constexpr u32 kSpu2Read = 0x01000200;
	constexpr u32 kOtClear = 0x11000002;
	constexpr u32 kOtEnd = 0xFFFFFF;
	constexpr u32 kDev9Mode = 0x01000201;
	constexpr u32 kDev9Read = 0x01000200;
	constexpr u32 kDev9Write = 0x01000201;
	constexpr u32 kSio2In = 0x01000201;
	constexpr u32 kSio2Out = 0x41000200;

	u32 HwWord(u32 offset)
	{
		u32 v;
		std::memcpy(&v, &iopHw[offset], 4);
		return v;
	}

	void SetHwWord(u32 offset, u32 v)
	{
		std::memcpy(&iopHw[offset], &v, 4);
	}

	u32 RamMask()
	{
		return Ps2MemSize::ExposedIopRam - 1;
	}

	u8* RamAt(u32 address)
	{
		return iopMem->Main + (address & RamMask());
	}

	u32 BlockWords(u32 bcr)
	{
		return bcr & 0xFFFF;
	}
	u32 BlockCount(u32 bcr)
	{
		return bcr >> 16;
	}

	// An SIO2 transfer's end, one cycle per unit; a count of 2^31 or more must not turn negative.
	s32 TransferDelay(u64 cycles)
	{
		return static_cast<s32>(std::min<u64>(cycles, std::numeric_limits<s32>::max()));
	}

	// The SIO2 refuses a byte once its queue is complete or, between entries, when all 16 are used.
	bool Sio2Takes()
	{
		return !g_Sio2.queueComplete && (g_Sio2.entryRead || g_Sio2.entryIndex < 16);
	}

	// Clears the channel's busy bit; true when it was set, so that a device's second report of one end
	// reports nothing.
	bool EndChannel(int channel)
	{
		const u32 chcr = HwWord(IopDma::Chcr(channel));
		if (!(chcr & IopDma::Busy))
			return false;
		SetHwWord(IopDma::Chcr(channel), chcr & ~IopDma::Busy);
		return true;
	}

	void SpuDma(int channel, u32 madr, u32 bcr, u32 chcr, void (*write)(u16*, u32), void (*read)(u16*, u32))
	{
		// The SPU2 walks IOP RAM from the pointer and wraps at its end itself.
		const u32 words = BlockCount(bcr) * BlockWords(bcr);
		u16* const memory = reinterpret_cast<u16*>(RamAt(madr));
		if (chcr == kSpu2Write)
			write(memory, words * 2);
		else if (chcr == kSpu2Read)
		{
			read(memory, words * 2);
			if (psxCpu)
				psxCpu->Clear(HwWord(IopDma::Madr(channel)), words);
		}
		else
			Console.Error("*** DMA %d - SPU unknown *** %x addr = %x size = %x", channel, chcr, madr, bcr);
	}

	void StoreRamWord(u32 address, u32 value)
	{
		std::memcpy(RamAt(address & ~3u), &value, 4);
	}

	// The ordering table: n words downward from a, each linking the word below it, the lowest one the
	// end marker (at a + 4 for an empty table).
	void ClearOrderingTable(u32 a, u32 n)
	{
		if (n == 0)
		{
			StoreRamWord(a + 4, kOtEnd);
			return;
		}
		// Past one word per RAM word the table only writes the same words again, and the later write
		// of each stays: the last RAM's worth of entries is the whole result.
		const u32 ramWords = Ps2MemSize::ExposedIopRam / 4;
		const u32 first = n > ramWords ? n - ramWords : 0;
		for (u32 i = first; i < n; i++)
			StoreRamWord(a - 4 * i, (a - 4 * (i + 1)) & kOtEnd);
		StoreRamWord(a - 4 * (n - 1), kOtEnd);
	}

	// DEV9's transfer of `size` bytes at madr, cut to the exposed RAM. The device is handed the RAM
	// itself: it continues at the RAM's start where a transfer runs past its end, and it keeps the
	// pointer while a transfer waits for room in its FIFO, so no copy of our own may stand in for it.
	void Dev9Dma(u32 madr, u64 size, bool toDevice)
	{
		const u32 bytes = static_cast<u32>(std::min<u64>(size, Ps2MemSize::ExposedIopRam));
		u32* const memory = reinterpret_cast<u32*>(iopMem->Main + (madr & RamMask()));
		if (toDevice)
			DEV9writeDMA8Mem(memory, static_cast<int>(bytes));
		else
			DEV9readDMA8Mem(memory, static_cast<int>(bytes));
	}
} // namespace

void psxDma2(u32, u32, u32)
{
	sif2.iopBusy = 1;
	sif2.iopEnd = 0;
}

void psxDma4(u32 madr, u32 bcr, u32 chcr)
{
	SpuDma(4, madr, bcr, chcr, SPU2writeDMA4Mem, SPU2readDMA4Mem);
}

void psxDma7(u32 madr, u32 bcr, u32 chcr)
{
	SpuDma(7, madr, bcr, chcr, SPU2writeDMA7Mem, SPU2readDMA7Mem);
}

void spu2DMA4Irq()
{
	SPU2interruptDMA4();
	if (EndChannel(4))
		psxDmaInterrupt(4);
}

void spu2DMA7Irq()
{
	SPU2interruptDMA7();
	if (EndChannel(7))
		psxDmaInterrupt2(0);
}

void psxDma6(u32 madr, u32 bcr, u32 chcr)
{
	if (chcr == kOtClear)
		ClearOrderingTable(madr, bcr);
	SetHwWord(IopDma::Chcr(6), HwWord(IopDma::Chcr(6)) & ~IopDma::Busy);
	psxDmaInterrupt(6);
}

void psxDma8(u32 madr, u32 bcr, u32 chcr)
{
	const u64 size = static_cast<u64>(BlockWords(bcr)) * 8 * BlockCount(bcr);
	switch (chcr & kDev9Mode)
	{
		case kDev9Read: Dev9Dma(madr, size, false); break;
		case kDev9Write: Dev9Dma(madr, size, true); break;
		default: break;
	}
}

void psxDMA8Interrupt()
{
	if (EndChannel(8))
		psxDmaInterrupt2(1);
}

void psxDma9(u32, u32, u32)
{
	sif0.iopBusy = 1;
	sif0.iopEnd = 0;
	SIF0Dma();
}

void psxDma10(u32, u32, u32)
{
	sif1.iopBusy = 1;
	sif1.iopEnd = 0;
	SIF1Dma();
}

void psxDma11(u32 madr, u32 bcr, u32 chcr)
{
	const u32 blockBytes = BlockWords(bcr) * 4;
	g_Sio2.dmaBlockBytes = blockBytes;
	if (chcr != kSio2In)
		return;
	// The unit takes bytes until its queue is complete or its entries are used up; what a guest asks
	// for beyond that (up to 16 MiB per start) would only be dropped byte by byte, so the transfer
	// ends there. The registers end as after the whole transfer.
	const u64 bytes = static_cast<u64>(blockBytes) * BlockCount(bcr);
	u64 moved = 0;
	for (; moved < bytes && Sio2Takes(); moved++)
		g_Sio2.Write(iopMemRead8(madr + static_cast<u32>(moved)));
	if (moved < bytes)
		Console.Warning("SIO2 DMA in: the unit took %llu of %llu bytes; the rest is dropped.",
			static_cast<unsigned long long>(moved), static_cast<unsigned long long>(bytes));
	SetHwWord(IopDma::Madr(11), madr + static_cast<u32>(bytes));
	PSX_INT(IopEventId::Dma11, TransferDelay(bytes / 16));
}

void psxDMA11Interrupt()
{
	if (EndChannel(11))
		psxDmaInterrupt2(4);
}

void psxDma12(u32 madr, u32 bcr, u32 chcr)
{
	if (chcr != kSio2Out)
		return;
	// Only what the unit holds is written: past it every byte would be a warning and a filler.
	const u64 bytes = static_cast<u64>(BlockWords(bcr)) * 4 * BlockCount(bcr);
	const u64 held = g_Sio2FifoOut.size();
	const u64 moved = std::min(bytes, held);
	for (u64 i = 0; i < moved; i++)
		iopMemWrite8(madr + static_cast<u32>(i), g_Sio2.Read());
	if (moved < bytes)
		Console.Warning("SIO2 DMA out: the unit held %llu of %llu bytes; the rest is not written.",
			static_cast<unsigned long long>(moved), static_cast<unsigned long long>(bytes));
	SetHwWord(IopDma::Madr(12), madr + static_cast<u32>(bytes));
	PSX_INT(IopEventId::Dma12, TransferDelay(bytes / 4));
}

void psxDMA12Interrupt()
{
	if (EndChannel(12))
		psxDmaInterrupt2(5);
}
