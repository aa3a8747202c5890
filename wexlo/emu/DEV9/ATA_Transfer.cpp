// The hard disk's data phases: sector reads on the IOP thread into one reusable buffer, handed out
// through the PIO data register or the DMA FIFO; DMA writes collected and handed to the IO thread;
// and the periodic service that completes commands waiting for the writes.
#include "wexlo/emu/DEV9/ATA.h"

#include "common/Console.h"
#include "wexlo/emu/DEV9/DEV9.h"

#include <algorithm>
#include <cstring>

// Runs the continuation only after the data is in readBuffer. On failure it completes the command
// itself and next is not called.
void ATA::HDD_ReadSync(Continuation next)
{
	// The writer finishes what is queued first, so that a read sees every write the guest made
	// before it, and then pauses while the image is read.
	bool paused;
	{
		std::unique_lock lock(ioMutex);
		if (!QueueEmpty())
		{
			ioWrite = true;
			ioWakeCondition.notify_all();
		}
		// Both conditions matter: an idle thread may not yet have picked up the wake above, and an
		// empty queue may still have the thread on its way back to waiting.
		ioReadyCondition.wait(lock, [this] { return ioThreadIdle && QueueEmpty(); });
		paused = ioWrite;
		ioWrite = false;
	}
	// Restores a wake request that was cleared for the read. It has to run on each way out after
	// the pause, or that request would be lost.
	const auto rearm = [&]
	{
		if (!paused)
			return;
		{
			std::lock_guard lock(ioMutex);
			ioWrite = true;
		}
		ioWakeCondition.notify_all();
	};

	if (!HDD_CanAccess(sectorCount))
	{
		statusReg |= StatusERR;
		errorReg |= ErrorIDNF;
		// A bad start ends the command here. A cut transfer carries on with ERR and IDNF set, so
		// the guest still receives the sectors that exist.
		if (sectorCount == -1)
		{
			statusReg &= static_cast<u8>(~StatusDSC);
			dscOverride = -1;
			PostCmdNoData();
			rearm();
			return;
		}
		dscOverride = 1;
	}
	const int bytes = sectorCount * 512;
	// The buffer grows and never shrinks, so later reads of the same or a smaller size reuse it.
	// The largest count, 65536 sectors, needs 32 MiB, which fits in an int.
	if (readBufferSize < bytes || !readBuffer)
	{
		readBuffer = std::make_unique<u8[]>(static_cast<size_t>(bytes));
		readBufferSize = bytes;
	}
	const bool read = IO_Read();
	rearm();
	if (!read)
	{
		// The disk cannot serve the request: the command ends in an abort.
		sectorCount = -1;
		// sectorCount is already -1 here, which makes the FIFO methods return 0.
		statusReg |= StatusERR;
		errorReg |= ErrorABRT;
		PostCmdNoData();
		return;
	}
	(this->*next)();
}

bool ATA::IO_Read()
{
	const s64 lba = HDD_GetLBA();
	if (lba < 0)
	{
		Console.Error("DEV9: ATA: Invalid LBA");
		return false;
	}
	const u64 length = static_cast<u64>(sectorCount) * 512;
	u64 done = 0;
	while (done < length)
	{
		// pread may return fewer bytes than asked, hence the loop. End of file counts as a failure
		// too, because the range was already cut to the image.
		const ssize_t n = ::pread(hddImage, readBuffer.get() + done, length - done, static_cast<off_t>(lba * 512 + done));
		if (n <= 0)
		{
			ReportIoFailure("DEV9: ATA: File read error");
			return false;
		}
		done += static_cast<u64>(n);
	}
	return true;
}

void ATA::HDD_ReadSectors(bool lba48)
{
	if (!PreCmd())
		return;
	DevCon.WriteLn("DEV9: HDD_ReadSectors");
	pioSectorsPerBlock = 1;
	HDD_ReadPIO(lba48);
}

void ATA::HDD_ReadMultiple(bool lba48)
{
	if (!PreCmd())
		return;
	DevCon.WriteLn("DEV9: HDD_ReadMultiple");
	pioSectorsPerBlock = multipleSectorSetting;
	HDD_ReadPIO(lba48);
}

void ATA::HDD_ReadPIO(bool lba48)
{
	// A multiple setting of 0 is refused here, before PioEndBlock would use it as a divisor.
	if (pioSectorsPerBlock == 0)
	{
		CmdNoDataAbort();
		return;
	}
	IDE_CmdLBA48Transform(lba48);
	statusReg &= static_cast<u8>(~StatusDSC);
	if (!HDD_CanSeek())
	{
		SetIdnfFromSeek(ErrorIDNF);
		PostCmdNoData();
		return;
	}
	statusReg |= StatusDSC;
	HDD_ReadSync(&ATA::PioFirstBlock);
}

void ATA::PioFirstBlock()
{
	// Serves the first sector. PioEndBlock loads the following ones as the guest drains the
	// buffer.
	pioEndBlockHandler = &ATA::PioEndBlock;
	readTransferred = 0;
	pioPosition = 0;
	pioLength = 256;
	std::memcpy(pioBuffer, readBuffer.get(), 512);
	statusReg = static_cast<u8>((statusReg & ~StatusBSY) | StatusDRQ);
	if (interruptsEnabled)
	{
		interruptPending = true;
		RequestInterrupt();
	}
}

void ATA::PioEndBlock()
{
	readTransferred += 512;
	if (readTransferred < sectorCount * 512)
	{
		std::memcpy(pioBuffer, readBuffer.get() + readTransferred, 512);
		pioPosition = 0;
		pioLength = 256;
		statusReg = static_cast<u8>((statusReg & ~StatusBSY) | StatusDRQ);
		// Interrupts come once per block, not per sector. With 5 sectors and 2 per block,
		// PioFirstBlock raises the first, and this line raises two more, after sectors 2 and 4.
		if ((readTransferred / 512) % pioSectorsPerBlock == 0 && interruptsEnabled)
		{
			interruptPending = true;
			RequestInterrupt();
		}
		return;
	}
	HDD_SetErrorAtTransferEnd();
	statusReg &= static_cast<u8>(~StatusBSY);
	readTransferred = 0;
	pioEndBlockHandler = nullptr;
}

u16 ATA::ATAreadPIO()
{
	if (pioPosition >= pioLength)
		return 0xFF;
	const u16 value = pioBuffer[pioPosition++];
	if (pioPosition >= pioLength)
	{
		// Cleared before the handler runs, because the handler refills the buffer and sets both
		// again.
		pioPosition = 0;
		pioLength = 0;
		if (pioEndBlockHandler)
		{
			statusReg = static_cast<u8>((statusReg | StatusBSY) & ~StatusDRQ);
			(this->*pioEndBlockHandler)();
		}
		else
			statusReg &= static_cast<u8>(~StatusDRQ);
	}
	return value;
}

bool ATA::DmaModeSelected() const
{
	// Neither is selected after a PIO mode is set, and the FIFO methods then move no data.
	return transferUdmaMode >= 0 || transferMdmaMode >= 0;
}

void ATA::HDD_ReadDMA(bool lba48)
{
	if (!PreCmd())
		return;
	DevCon.WriteLn(lba48 ? "DEV9: HDD_ReadDMA48" : "DEV9: HDD_ReadDMA");
	IDE_CmdLBA48Transform(lba48);
	statusReg &= static_cast<u8>(~StatusDSC);
	if (!HDD_CanSeek())
	{
		Console.Error("DEV9: ATA: Transfer from invalid LBA %lu", static_cast<unsigned long>(HDD_GetLBA()));
		sectorCount = -1;
		SetIdnfFromSeek(ErrorIDNF);
		PostCmdNoData();
		return;
	}
	statusReg |= StatusDSC;
	HDD_ReadSync(&ATA::DRQCmdDMADataToHost);
}

void ATA::DRQCmdDMADataToHost()
{
	readTransferred = 0;
	statusReg = static_cast<u8>((statusReg & ~StatusBSY) | StatusDRQ);
	// ReadDMAToFIFO returns 0 unless dmaReady is set and dmaWrite is clear, so both are settled
	// before the FIFO is run.
	dmaWrite = false;
	dmaReady = true;
	DEV9runFIFO();
}

int ATA::ReadDMAToFIFO(u8* dst, int len)
{
	if (!dmaReady || dmaWrite || !DmaModeSelected() || len <= 0 || sectorCount <= 0)
		return 0;
	const int total = sectorCount * 512;
	// One command may take several calls: a 512-byte transfer read in 384-byte requests gives 384
	// and then 128.
	const int n = std::min(total - readTransferred, len);
	std::memcpy(dst, readBuffer.get() + readTransferred, static_cast<size_t>(n));
	readTransferred += n;
	if (readTransferred >= total)
	{
		// Uses sectorCount to find the end address, so it comes before the count is zeroed.
		HDD_SetErrorAtTransferEnd();
		readTransferred = 0;
		sectorCount = 0;
		statusReg &= static_cast<u8>(~(StatusBSY | StatusDRQ));
		dmaReady = false;
		interruptPending = true;
		RequestInterrupt();
	}
	return n;
}

void ATA::HDD_WriteDMA(bool lba48)
{
	if (!PreCmd())
		return;
	DevCon.WriteLn(lba48 ? "DEV9: HDD_WriteDMA48" : "DEV9: HDD_WriteDMA");
	IDE_CmdLBA48Transform(lba48);
	statusReg &= static_cast<u8>(~StatusDSC);
	if (!HDD_CanSeek())
	{
		Console.Error("DEV9: ATA: Transfer from invalid LBA %lu", static_cast<unsigned long>(HDD_GetLBA()));
		sectorCount = -1;
		SetIdnfFromSeek(ErrorIDNF);
		PostCmdNoData();
		return;
	}
	statusReg |= StatusDSC;
	if (!HDD_CanAssessOrSetError())
		return;
	writeBufferSize = sectorCount * 512;
	// Allocated for each command, because the finished buffer is handed over to the write queue.
	writeBuffer = std::make_unique<u8[]>(static_cast<size_t>(writeBufferSize));
	writeTransferred = 0;
	// Saved now, since the address registers may be moved to the end of the transfer before the
	// write is queued.
	writeLba = HDD_GetLBA();
	statusReg = static_cast<u8>((statusReg & ~StatusBSY) | StatusDRQ);
	dmaWrite = true;
	dmaReady = true;
	DEV9runFIFO();
}

int ATA::WriteDMAFromFIFO(u8* src, int len)
{
	if (!dmaReady || !dmaWrite || !writeBuffer || !DmaModeSelected() || len <= 0 || sectorCount <= 0)
		return 0;
	const int n = std::min(writeBufferSize - writeTransferred, len);
	std::memcpy(writeBuffer.get() + writeTransferred, src, static_cast<size_t>(n));
	writeTransferred += n;
	if (writeTransferred < writeBufferSize)
		return n;

	HDD_SetErrorAtTransferEnd();
	writeTransferred = 0;
	EnqueueWrite(std::move(writeBuffer), static_cast<u32>(writeBufferSize), writeLba);
	writeBufferSize = 0;
	statusReg &= static_cast<u8>(~StatusDRQ);
	dmaReady = false;
	dmaWrite = false;
	// With the cache on, the guest is told the write is done before it reaches the image, and a
	// failure shows up in a later command that goes through CompleteAfterWrites. With it off, BSY
	// stays set until Async sees the queue drained.
	if (writeCacheEnabled)
	{
		statusReg &= static_cast<u8>(~StatusBSY);
		interruptPending = true;
		RequestInterrupt();
	}
	else
	{
		statusReg |= StatusBSY;
		completionPending = true;
	}
	Async(static_cast<u32>(-1));
	return n;
}

void ATA::Async(u32)
{
	if (hddImage < 0)
		return;
	// A command still moving data holds the writer back, unless it is itself waiting for the
	// writes.
	if ((statusReg & (StatusBSY | StatusDRQ)) && !completionPending)
		return;
	{
		std::lock_guard lock(ioMutex);
		// The writer clears ioWrite when it finds nothing left to do, so while it is set a pending
		// completion waits for a later call.
		if (ioWrite)
			return;
		if (!QueueEmpty())
		{
			ioWrite = true;
			ioWakeCondition.notify_all();
			return;
		}
	}
	if (completionPending)
	{
		completionPending = false;
		CompleteAfterWrites();
	}
}

void ATA::CompleteAfterWrites()
{
	// The exchange takes the failure flag, so one command reports it and the next starts without
	// it.
	if (ioWriteFailed.exchange(false, std::memory_order_acq_rel))
	{
		statusReg |= StatusERR;
		errorReg |= ErrorABRT;
	}
	PostCmdNoData();
}
