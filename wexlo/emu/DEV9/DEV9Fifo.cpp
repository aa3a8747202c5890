// The 8 KiB DMA FIFO between IOP DMA channel 8 and the hard disk, and its interrupt causes.
#include "wexlo/emu/DEV9/DEV9.h"

#include "common/Console.h"
#include "wexlo/emu/DEV9/ATA.h"
#include "wexlo/emu/DEV9/DEV9Internal.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/emu/IOP/IopDma.h"
#include "wexlo/emu/IOP/IopMem.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr s32 kFifoSize = static_cast<s32>(DEV9_FIFO_SIZE);

	u32 FifoPosition(s32 counter)
	{
		return static_cast<u32>(counter) % DEV9_FIFO_SIZE;
	}

	// The counters only grow; they wrap modulo 2^32 like the positions they give.
	void Advance(s32& counter, s32 n)
	{
		counter = static_cast<s32>(static_cast<u32>(counter) + static_cast<u32>(n));
	}

	s32 FreeSpace()
	{
		return std::clamp(kFifoSize - Dev9Internal::FifoLevel(), 0, kFifoSize);
	}

	s32 Available()
	{
		return std::clamp(Dev9Internal::FifoLevel(), 0, kFifoSize);
	}

	// The channel's memory is IOP RAM at an address masked to its size, so a transfer that runs
	// past the end of RAM continues at its start. A buffer outside IOP RAM is taken as it is.
	template <typename Piece>
	void ForDma8Range(u32 position, u32 size, Piece piece)
	{
		u8* const mem = reinterpret_cast<u8*>(dev9.dma8Memory);
		u8* const ram = iopMem ? iopMem->Main : nullptr;
		const u32 ramSize = Ps2MemSize::ExposedIopRam;
		if (!ram || mem < ram || mem >= ram + ramSize)
		{
			piece(mem + position, size, 0u);
			return;
		}
		u32 offset = (static_cast<u32>(mem - ram) + position) & (ramSize - 1);
		u32 done = 0;
		while (done < size)
		{
			const u32 chunk = std::min(size - done, ramSize - offset);
			piece(ram + offset, chunk, done);
			done += chunk;
			offset = 0;
		}
	}

	// n bytes into or out of the FIFO at `counter`, wrapping at its end.
	void FifoCopyIn(s32 counter, const u8* src, u32 n)
	{
		const u32 at = FifoPosition(counter);
		const u32 first = std::min(n, DEV9_FIFO_SIZE - at);
		std::memcpy(dev9.fifo + at, src, first);
		std::memcpy(dev9.fifo, src + first, n - first);
	}

	void FifoCopyOut(s32 counter, u8* dst, u32 n)
	{
		const u32 at = FifoPosition(counter);
		const u32 first = std::min(n, DEV9_FIFO_SIZE - at);
		std::memcpy(dst, dev9.fifo + at, first);
		std::memcpy(dst + first, dev9.fifo, n - first);
	}

	bool AtaReady()
	{
		return dev9.ata && dev9.ata->dmaReady && (dev9.ifCtrl & 4);
	}

	bool IopActive()
	{
		return (dev9.xfrCtrl & 0x80) && dev9.dma8Memory;
	}

	s32 Dma8Left()
	{
		return std::max(dev9.dma8Size - dev9.dma8Position, 0);
	}

	// Memory to FIFO.
	void IopToFifo()
	{
		const s32 n = std::min(FreeSpace(), Dma8Left());
		ForDma8Range(static_cast<u32>(dev9.dma8Position), static_cast<u32>(n),
			[](u8* mem, u32 chunk, u32 done) { FifoCopyIn(dev9.fifoBytesWritten + static_cast<s32>(done), mem, chunk); });
		dev9.dma8Position += n;
		Advance(dev9.fifoBytesWritten, n);
		if (Dev9Internal::FifoLevel() > kFifoSize)
			Console.Error("DEV9: OVERFLOW BY IOP");
	}

	// FIFO to memory.
	void FifoToIop()
	{
		const s32 n = std::min(Available(), Dma8Left());
		ForDma8Range(static_cast<u32>(dev9.dma8Position), static_cast<u32>(n),
			[](u8* mem, u32 chunk, u32 done) { FifoCopyOut(dev9.fifoBytesRead + static_cast<s32>(done), mem, chunk); });
		dev9.dma8Position += n;
		Advance(dev9.fifoBytesRead, n);
		if (Dev9Internal::FifoLevel() < 0)
			Console.Error("DEV9: UNDERFLOW BY IOP");
	}

	// FIFO to disk: the contents from the read position, in two pieces where they wrap (the second
	// only when the disk took the first whole).
	void FifoToAta()
	{
		s32 left = Available();
		while (left > 0)
		{
			const u32 at = FifoPosition(dev9.fifoBytesRead);
			const s32 piece = std::min(left, static_cast<s32>(DEV9_FIFO_SIZE - at));
			const s32 taken = std::clamp(dev9.ata->WriteDMAFromFIFO(dev9.fifo + at, piece), 0, piece);
			Advance(dev9.fifoBytesRead, taken);
			left -= taken;
			if (taken < piece)
				break;
		}
	}

	// Disk to FIFO: the free space from the write position, in two pieces as above.
	void AtaToFifo()
	{
		s32 room = FreeSpace();
		while (room > 0)
		{
			const u32 at = FifoPosition(dev9.fifoBytesWritten);
			const s32 piece = std::min(room, static_cast<s32>(DEV9_FIFO_SIZE - at));
			const s32 given = std::clamp(dev9.ata->ReadDMAToFIFO(dev9.fifo + at, piece), 0, piece);
			Advance(dev9.fifoBytesWritten, given);
			room -= given;
			if (given < piece)
				break;
		}
	}
} // namespace

s32 Dev9Internal::FifoLevel()
{
	return static_cast<s32>(static_cast<u32>(dev9.fifoBytesWritten) - static_cast<u32>(dev9.fifoBytesRead));
}

void DEV9runFIFO()
{
	if (dev9.xfrCtrl & 1)
	{
		if (IopActive())
			IopToFifo();
		if (AtaReady() && !(dev9.ifCtrl & 2))
			FifoToAta();
	}
	else
	{
		bool filled = false;
		if (AtaReady() && (dev9.ifCtrl & 2))
		{
			AtaToFifo();
			filled = true;
		}
		if (IopActive())
		{
			FifoToIop();
			if (filled && AtaReady())
				AtaToFifo();
		}
	}
	FIFOIntr();
}

void FIFOIntr()
{
	const s32 level = Dev9Internal::FifoLevel();
	if (level == 0)
	{
		dev9.intrStat &= ~Dev9Intr::FifoData;
		if (!(dev9.intrStat & Dev9Intr::FifoEmpty))
		{
			dev9.intrStat |= Dev9Intr::FifoEmpty;
			dev9Irq(1);
		}
		dev9.intrStat &= ~Dev9Intr::FifoFull;
	}
	else
	{
		dev9.intrStat &= ~Dev9Intr::FifoEmpty;
		if (!(dev9.intrStat & Dev9Intr::FifoData))
		{
			dev9.intrStat |= Dev9Intr::FifoData;
			dev9Irq(1);
		}
		if (level == kFifoSize)
		{
			if (!(dev9.intrStat & Dev9Intr::FifoFull))
			{
				dev9.intrStat |= Dev9Intr::FifoFull;
				dev9Irq(1);
			}
		}
		else
			dev9.intrStat &= ~Dev9Intr::FifoFull;
	}
	if (dev9.dma8Memory && dev9.dma8Position == dev9.dma8Size)
	{
		dev9.dma8Memory = nullptr;
		psxDMA8Interrupt();
	}
}
