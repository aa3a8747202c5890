// The hard disk's task file: register reads and writes, the device control register with its
// software reset, the interface reset, and the life cycle of the image with its IO thread.
#include "wexlo/emu/DEV9/ATA.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/DEV9/DEV9.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

	constexpr u8 kDevice1 = 0x10;
	constexpr u8 kControlNIEN = 0x02;
	constexpr u8 kControlSRST = 0x04;
	constexpr u8 kControlHOB = 0x80;

	// More sectors than 28-bit addressing reaches.
	constexpr u64 kLba48Bytes = 0x1FFFFFFE00ull;
	constexpr int kReadBufferBytes = 0x20000;
} // namespace

// The queue starts as one empty node that head and tail both point at; equal ends mean that
// nothing is queued.
ATA::ATA()
{
	ResetState();
	WriteNode* const empty = new WriteNode();
	writeQueueHead = empty;
	writeQueueTail.store(empty, std::memory_order_relaxed);
}

ATA::~ATA()
{
	Close();
	if (writeQueueHead != writeQueueTail.load(std::memory_order_acquire))
		Console.Error("DEV9: Queue not empty");
	FreeQueue();
	delete writeQueueHead;
}

void ATA::ResetState()
{
	DiagnosticPrologue();
	EndDataPhase();
	multipleSectorSetting = 128;
	transferPioMode = 4;
	transferMdmaMode = 2;
	transferUdmaMode = -1;
	heads = 16;
	sectorsPerTrack = 63;
	cylinders = 0;
	// DSC is set between the two diagnostic halves because the second keeps it through its 0x32
	// mask: a status of 0x58 becomes 0x98 in the first half and 0x50 after the second, ready and
	// seek complete with DRQ gone.
	statusReg |= StatusDSC;
	dscOverride = 0;
	DiagnosticBody(false);
	interruptsEnabled = false;
}

void ATA::ATA_HardReset()
{
	DevCon.WriteLn("DEV9: *ATA_HARD RESET");
	ResetState();
}

// A reset ends any data phase: what the FIFO would still move belongs to no command.
void ATA::EndDataPhase()
{
	dmaReady = false;
	dmaWrite = false;
	completionPending = false;
	readTransferred = 0;
	writeTransferred = 0;
	writeBuffer.reset();
	writeBufferSize = 0;
	pioPosition = 0;
	pioLength = 0;
	pioEndBlockHandler = nullptr;
}

void ATA::DiagnosticPrologue()
{
	statusReg = static_cast<u8>((statusReg & 0x3F) | StatusBSY);
	interruptPending = false;
	ClearInterrupt();
}

void ATA::DiagnosticBody(bool asCommand)
{
	// The device signature.
	errorReg = 0x01;
	sectorCountReg = 1;
	lbaLowReg = 1;
	lbaMidReg = 0;
	lbaHighReg = 0;
	statusReg = static_cast<u8>((statusReg & 0x32) | StatusDRDY);
	deviceReg &= static_cast<u8>(~kDevice1);
	// The resets pass false and raise no interrupt; run as a command, the diagnostic announces its
	// end with one.
	if (asCommand)
	{
		interruptPending = true;
		RequestInterrupt();
	}
}

void ATA::SoftReset()
{
	DevCon.WriteLn("DEV9: *ATA_R_CONTROL RESET");
	DiagnosticPrologue();
	EndDataPhase();
	heads = 16;
	sectorsPerTrack = 63;
	cylinders = 0;
	multipleSectorSetting = 128;
	transferPioMode = 4;
	// A selected UDMA mode outlives a software reset, and the MDMA mode is then left as it is;
	// ResetState puts both back to their defaults.
	if (transferUdmaMode == -1)
		transferMdmaMode = 2;
	statusReg |= StatusDSC;
	dscOverride = 0;
	DiagnosticBody(false);
	interruptsEnabled = false;
}

// Lowers only the ATA bit of the shared interrupt state. interruptPending is left alone, so an
// interrupt hidden by selecting device 1 or by nIEN can be raised again later.
void ATA::ClearInterrupt()
{
	dev9.intrStat &= static_cast<u16>(~Dev9Intr::Ata);
}

void ATA::RequestInterrupt()
{
	if (interruptsEnabled)
		_DEV9irq(Dev9Intr::Ata, 1);
}

u16 ATA::AlternateStatus() const
{
	if (!EmuConfig.DEV9.HddEnable)
		return 0xFF7F;
	if (deviceReg & kDevice1)
		return 0;
	if (dscOverride == 0)
		return statusReg;
	if (dscOverride > 0)
		return static_cast<u8>(statusReg | StatusDSC);
	return static_cast<u8>(statusReg & ~StatusDSC);
}

u16 ATA::Read(u32 addr, int width)
{
	const bool device1 = (deviceReg & kDevice1) != 0;
	const auto taskFile = [&](u8 value, u8 hob) -> u16 { return device1 ? 0 : (hobSelected ? hob : value); };
	switch (addr)
	{
		case AtaReg::Data:
			if (width == 8)
				Console.Error("DEV9:ATA : ATA_R_DATA 8bit read???, Active %s", device1 ? "False" : "True");
			return ATAreadPIO();
		case AtaReg::Error: return device1 ? 0 : errorReg;
		case AtaReg::Nsector: return taskFile(sectorCountReg, sectorCountRegHob);
		case AtaReg::Sector: return taskFile(lbaLowReg, lbaLowRegHob);
		case AtaReg::Lcyl: return taskFile(lbaMidReg, lbaMidRegHob);
		case AtaReg::Hcyl: return taskFile(lbaHighReg, lbaHighRegHob);
		case AtaReg::Select: return deviceReg;
		case AtaReg::Status:
		{
			// Reading Status acknowledges the interrupt and uses up the DSC override, which is why
			// the value is taken before the override is cleared. Reading Control does neither.
			interruptPending = false;
			ClearInterrupt();
			const u16 status = AlternateStatus();
			dscOverride = 0;
			return status;
		}
		case AtaReg::Control: return AlternateStatus();
		default: Console.Error("DEV9: ATA: Unknown %dbit read at address %x", width, addr); return 0xFF;
	}
}

void ATA::Write(u32 addr, u16 value, int width)
{
	const u8 byte = static_cast<u8>(value);
	// Command and control writes come before the busy test below, so a software reset gets through
	// while BSY or DRQ is set.
	if (addr == AtaReg::Status)
	{
		commandReg = byte;
		interruptPending = false;
		ClearInterrupt();
		hobSelected = false;
		IDE_ExecCmd(byte);
		return;
	}
	if (addr == AtaReg::Control)
	{
		WriteControl(byte);
		return;
	}
	if (addr < AtaReg::Error || addr > AtaReg::Select || (addr & 1))
	{
		Console.Error("DEV9: ATA: Unknown %dbit write at address %x, value %x", width, addr, value);
		return;
	}
	if (statusReg & (StatusBSY | StatusDRQ))
	{
		Console.Error("DEV9: ATA: DEVICE BUSY, DROPPING WRITE");
		return;
	}
	// Each write keeps the register's previous value as its high-order byte.
	const auto shift = [&](u8& reg, u8& hob)
	{
		// A 48-bit command has its registers written twice, high byte first: 0x01 then 0x00 to the
		// sector count leaves 0x01 in hob and 0x00 in reg, 256 sectors. The old value must move
		// before it is overwritten.
		hob = reg;
		reg = byte;
		hobSelected = false;
	};
	switch (addr)
	{
		case AtaReg::Error: shift(featureReg, featureRegHob); break;
		case AtaReg::Nsector: shift(sectorCountReg, sectorCountRegHob); break;
		case AtaReg::Sector: shift(lbaLowReg, lbaLowRegHob); break;
		case AtaReg::Lcyl: shift(lbaMidReg, lbaMidRegHob); break;
		case AtaReg::Hcyl: shift(lbaHighReg, lbaHighRegHob); break;
		case AtaReg::Select: WriteDevice(byte); break;
		default: break;
	}
}

void ATA::WriteDevice(u8 value)
{
	const bool was1 = (deviceReg & kDevice1) != 0;
	const bool now1 = (value & kDevice1) != 0;
	// The interrupt line follows the selected device: choosing device 1 takes it down, and coming
	// back to device 0 raises what is still pending.
	if (!was1 && now1)
		ClearInterrupt();
	else if (was1 && !now1 && interruptsEnabled && interruptPending)
		_DEV9irq(Dev9Intr::Ata, 1);
	deviceReg = value;
}

void ATA::WriteControl(u8 value)
{
	if (value & kControlNIEN)
	{
		ClearInterrupt();
		interruptsEnabled = false;
	}
	else
	{
		if (!(deviceReg & kDevice1) && !interruptsEnabled && interruptPending)
			_DEV9irq(Dev9Intr::Ata, 1);
		interruptsEnabled = true;
	}
	// Comes after the enable above because SoftReset turns interrupts off: writing 0x04 leaves
	// them off, and a following 0x00 turns them on.
	if (value & kControlSRST)
		SoftReset();
	if (value & kControlHOB)
		hobSelected = true;
}

int ATA::Open(const std::string& path)
{
	// One image at a time: a second open replaces the first, whose writes are finished first.
	Close();
	readBuffer = std::make_unique<u8[]>(kReadBufferBytes);
	readBufferSize = kReadBufferBytes;
	DevCon.WriteLn("DEV9: ATA: HddFile : %s", path.c_str());

	struct stat st;
	if (::stat(path.c_str(), &st) != 0)
		return -1;
	const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
	// The size comes from the opened descriptor, so it belongs to the file in use even if the path
	// changed after the first check.
	if (fd < 0 || ::fstat(fd, &st) != 0)
	{
		if (fd >= 0)
			::close(fd);
		Console.Error("DEV9: ATA: Failed to open HDD image '%s'", path.c_str());
		return -1;
	}
	hddImage = fd;
	hddImageSize = static_cast<u64>(st.st_size);
	// The limit is 268435455 sectors of 512 bytes; an image of exactly that size still counts as
	// 28-bit.
	lba48Supported = hddImageSize > kLba48Bytes;
	ioWriteFailed.store(false, std::memory_order_relaxed);
	ioFailureReported.store(false, std::memory_order_relaxed);
	CreateHDDinfo(hddImageSize / 512);
	InitSparseSupport();
	{
		// Close leaves ioWrite and ioClose true, so both are reset before the new thread starts.
		std::lock_guard lock(ioMutex);
		ioWrite = false;
		ioThreadIdle = false;
	}
	ioClose.store(false, std::memory_order_relaxed);
	ioThread = std::thread(&ATA::IO_Thread, this);
	ioThreadRunning = true;
	return 0;
}

void ATA::Close()
{
	if (ioThreadRunning)
	{
		ioClose.store(true, std::memory_order_release);
		{
			// Set under the mutex so that a waiter testing the flag under the same mutex cannot
			// miss the notification.
			std::lock_guard lock(ioMutex);
			ioWrite = true;
		}
		ioWakeCondition.notify_all();
		// The IO thread must have ended before the queue is drained on this thread and the image
		// is closed.
		ioThread.join();
		ioThreadRunning = false;
	}
	// The thread ends only on an empty queue; should anything still be queued, it is written here,
	// so that only a failed write (which is reported) leaves data off the image.
	if (hddImage >= 0)
	{
		while (IO_Write())
		{
		}
	}
	DisableSparse();
	if (hddImage >= 0)
	{
		::close(hddImage);
		hddImage = -1;
	}
	hddImageSize = 0;
	readBuffer.reset();
	readBufferSize = 0;
}
