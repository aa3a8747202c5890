// The hard disk's command set: the building blocks every command shares (acceptance, completion,
// abort, addressing and range checks), the command table and the commands that move no data.
#include "wexlo/emu/DEV9/ATA.h"

#include "common/Console.h"

namespace
{
	constexpr u8 kLbaMode = 0x40;
	constexpr u8 kErrorVerifyRange = 0x02;
} // namespace

// Lets a command start only while the drive reports ready. On false the caller returns at once,
// with no register changed and no interrupt raised.
bool ATA::PreCmd()
{
	if (!(statusReg & StatusDRDY))
		return false;
	// The mask 0x56 drops BSY, DRQ and ERR left by the last command and keeps DRDY and DSC.
	// Because DRDY survives, a method that has already passed PreCmd can still call
	// CmdNoDataAbort, which runs PreCmd again.
	statusReg = static_cast<u8>((statusReg & 0x56) | StatusBSY);
	errorReg = 0;
	return true;
}

// Status and error bits must be final before this runs, since clearing BSY and raising the
// interrupt tells the guest to read them. An ERR set earlier is kept.
void ATA::PostCmdNoData()
{
	statusReg &= static_cast<u8>(~StatusBSY);
	interruptPending = true;
	RequestInterrupt();
}

void ATA::CmdNoDataAbort()
{
	PreCmd();
	errorReg |= ErrorABRT;
	dscOverride = (statusReg & StatusDSC) ? 1 : -1;
	// 0x7E drops BSY and any old ERR but leaves DSC alone; ERR then goes back on, so the guest
	// sees a command that has finished and failed.
	statusReg = static_cast<u8>((statusReg & 0x7E) | StatusERR);
	interruptPending = true;
	RequestInterrupt();
}

void ATA::HDD_Unk()
{
	Console.Error("DEV9: ATA: Unknown cmd %x", commandReg);
	// PreCmd would return early on a drive that is not ready. Here both cases set ABRT and
	// complete, so an unknown opcode still gets its interrupt.
	if (statusReg & StatusDRDY)
	{
		statusReg = static_cast<u8>((statusReg & 0x56) | StatusBSY);
		errorReg = ErrorABRT;
	}
	else
		errorReg |= ErrorABRT;
	statusReg |= StatusERR;
	PostCmdNoData();
}

// Fixes the sector count and the address width of the command. It must run before HDD_GetLBA or a
// range check, because they choose the 28-bit or 48-bit register layout from lba48Command.
void ATA::IDE_CmdLBA48Transform(bool lba48)
{
	lba48Command = lba48;
	if (lba48)
	{
		// A count of 0 asks for the largest transfer. High byte 1 with low byte 0 gives 256
		// sectors, both 0 give 65536, and in the short form below 0 becomes 256.
		sectorCount = sectorCountRegHob * 256 + sectorCountReg;
		if (sectorCount == 0)
			sectorCount = 65536;
	}
	else
	{
		sectorCount = sectorCountReg;
		if (sectorCount == 0)
			sectorCount = 256;
	}
}

// Returns -1 when the guest has not selected LBA mode. ERR and ABRT are then set, but the command
// is not completed; that stays with the caller.
s64 ATA::HDD_GetLBA()
{
	if (!(deviceReg & kLbaMode))
	{
		statusReg |= StatusERR;
		errorReg |= ErrorABRT;
		Console.Error("DEV9: ATA: Tried to get LBA address while LBA mode disabled");
		return -1;
	}
	// The Hob registers supply bits 24 to 47. In the 28-bit form bits 24 to 27 sit in the low four
	// bits of the device register instead.
	if (lba48Command)
		return static_cast<s64>(lbaLowReg) | static_cast<s64>(lbaMidReg) << 8 | static_cast<s64>(lbaHighReg) << 16 |
			static_cast<s64>(lbaLowRegHob) << 24 | static_cast<s64>(lbaMidRegHob) << 32 | static_cast<s64>(lbaHighRegHob) << 40;
	return static_cast<s64>(lbaLowReg) | static_cast<s64>(lbaMidReg) << 8 | static_cast<s64>(lbaHighReg) << 16 |
		static_cast<s64>(deviceReg & 0x0F) << 24;
}

void ATA::HDD_SetLBA(s64 lba)
{
	if (!(deviceReg & kLbaMode))
	{
		statusReg |= StatusERR;
		errorReg |= ErrorABRT;
		Console.Error("DEV9: ATA: Tried to set LBA address while LBA mode disabled");
		return;
	}
	lbaLowReg = static_cast<u8>(lba);
	lbaMidReg = static_cast<u8>(lba >> 8);
	lbaHighReg = static_cast<u8>(lba >> 16);
	// The 28-bit branch keeps the upper half of the device register, which holds the LBA mode flag
	// that the next HDD_GetLBA tests.
	if (lba48Command)
	{
		lbaLowRegHob = static_cast<u8>(lba >> 24);
		lbaMidRegHob = static_cast<u8>(lba >> 32);
		lbaHighRegHob = static_cast<u8>(lba >> 40);
	}
	else
		deviceReg = static_cast<u8>((deviceReg & 0xF0) | ((lba >> 24) & 0x0F));
}

// The image's last sector is part of the disk: a transfer may end on it, and one that would run past
// it is cut to end there.
bool ATA::HDD_CanAccess(int& sectors)
{
	const s64 total = static_cast<s64>(hddImageSize / 512);
	const s64 lba = HDD_GetLBA();
	if (lba == -1)
		return false;
	// A count of -1 marks a start past the end, as opposed to a cut transfer. On a 1000-sector
	// image, LBA 1000 gives -1, LBA 998 asking for 8 gives 2 and false, and LBA 992 asking for 8
	// gives true.
	if (lba >= total)
	{
		sectors = -1;
		return false;
	}
	if (lba + sectors <= total)
		return true;
	sectors = static_cast<int>(total - lba);
	return false;
}

bool ATA::HDD_CanSeek()
{
	// A count of 0 tests the start address alone, and the value written back lands in this local,
	// so sectorCount stays as it was.
	int sectors = 0;
	return HDD_CanAccess(sectors);
}

bool ATA::HDD_CanAssessOrSetError()
{
	if (HDD_CanAccess(sectorCount))
		return true;
	statusReg |= StatusERR;
	errorReg |= ErrorIDNF;
	// The start is outside the image, so the command is completed here and the caller must return
	// without a second PostCmdNoData. A cut transfer goes on with the smaller sectorCount, its ERR
	// and IDNF already set.
	if (sectorCount == -1)
	{
		statusReg &= static_cast<u8>(~StatusDSC);
		dscOverride = -1;
		PostCmdNoData();
		return false;
	}
	dscOverride = 1;
	return true;
}

// After a cut transfer the address registers name the first sector past the image, as they did
// before the last sector became reachable.
void ATA::HDD_SetErrorAtTransferEnd()
{
	if (!(statusReg & StatusERR))
		return;
	const s64 lba = HDD_GetLBA();
	if (lba < 0)
		return;
	// Relies on the cut sectorCount: a start of 998 with 2 sectors left gives 1000. Callers
	// therefore run this before they reset the count.
	const s64 end = lba + sectorCount;
	HDD_SetLBA(end);
	Console.Error("DEV9: ATA: Transfer from invalid LBA %lu", static_cast<unsigned long>(end));
}

// Only records the failed seek. The caller still has to complete the command.
void ATA::SetIdnfFromSeek(u8 error)
{
	statusReg |= StatusERR;
	dscOverride = -1;
	errorReg |= error;
}

void ATA::IDE_ExecCmd(u8 command)
{
	// Without 48-bit support the extended opcodes are answered as unknown. Where a method serves
	// both widths, its argument tells it which register layout to use.
	const bool ext = lba48Supported;
	switch (command)
	{
		case 0x00: HDD_Nop(); break;
		case 0x10: HDD_Recalibrate(); break;
		case 0x20: HDD_ReadSectors(false); break;
		case 0x24: ext ? HDD_ReadSectors(true) : HDD_Unk(); break;
		case 0x25: ext ? HDD_ReadDMA(true) : HDD_Unk(); break;
		case 0x29: ext ? HDD_ReadMultiple(true) : HDD_Unk(); break;
		case 0x35: ext ? HDD_WriteDMA(true) : HDD_Unk(); break;
		case 0x40: HDD_ReadVerifySectors(false); break;
		case 0x42: ext ? HDD_ReadVerifySectors(true) : HDD_Unk(); break;
		case 0x70: HDD_SeekCmd(); break;
		case 0x90: HDD_ExecuteDeviceDiag(true); break;
		case 0x91: HDD_InitDevParameters(); break;
		case 0xB0: HDD_Smart(); break;
		case 0xC4: HDD_ReadMultiple(false); break;
		case 0xC6: HDD_SetMultipleMode(); break;
		case 0xC8: HDD_ReadDMA(false); break;
		case 0xCA: HDD_WriteDMA(false); break;
		case 0xE1: HDD_IdleImmediate(); break;
		case 0xE3: HDD_Idle(); break;
		case 0xE7: HDD_FlushCache(); break;
		case 0xEA: ext ? HDD_FlushCache() : HDD_Unk(); break;
		case 0xEC: HDD_IdentifyDevice(); break;
		case 0xEF: HDD_SetFeatures(); break;
		default: HDD_Unk(); break;
	}
}

void ATA::HDD_Nop()
{
	if (!PreCmd())
		return;
	DevCon.WriteLn("DEV9: HDD_Nop");
	// ATA defines NOP as a command that ends in an abort.
	CmdNoDataAbort();
}

void ATA::HDD_Recalibrate()
{
	if (!PreCmd())
		return;
	DevCon.WriteLn("DEV9: HDD_Recalibrate");
	lba48Command = false;
	deviceReg &= 0xF0;
	lbaHighReg = 0;
	lbaMidReg = 0;
	// Sectors are numbered from 1 in CHS addressing and from 0 in LBA mode.
	lbaLowReg = (deviceReg & kLbaMode) ? 0 : 1;
	statusReg |= StatusDSC;
	PostCmdNoData();
}

void ATA::HDD_ReadVerifySectors(bool lba48)
{
	if (!PreCmd())
		return;
	DevCon.WriteLn("DEV9: HDD_ReadVerifySectors");
	IDE_CmdLBA48Transform(lba48);
	statusReg &= static_cast<u8>(~StatusDSC);
	if (HDD_CanSeek())
		statusReg |= StatusDSC;
	else
		SetIdnfFromSeek(kErrorVerifyRange);
	// After a failed seek this finds the same bad start and completes the command, which is why
	// the branch above raises no interrupt itself.
	if (!HDD_CanAssessOrSetError())
		return;
	PostCmdNoData();
}

void ATA::HDD_SeekCmd()
{
	if (!PreCmd())
		return;
	DevCon.WriteLn("DEV9: HDD_SeekCmd");
	lba48Command = false;
	statusReg &= static_cast<u8>(~StatusDSC);
	if (HDD_CanSeek())
		statusReg |= StatusDSC;
	else
		SetIdnfFromSeek(ErrorIDNF);
	PostCmdNoData();
}

void ATA::HDD_ExecuteDeviceDiag(bool asCommand)
{
	if (!PreCmd())
		return;
	DiagnosticPrologue();
	DiagnosticBody(asCommand);
}

void ATA::HDD_InitDevParameters()
{
	DevCon.WriteLn("DEV9: HDD_InitDevParameters");
	sectorsPerTrack = sectorCountReg;
	heads = static_cast<u8>((deviceReg & 7) + 1);
	PostCmdNoData();
}

void ATA::HDD_SetMultipleMode()
{
	if (!PreCmd())
		return;
	DevCon.WriteLn("DEV9: HDD_SetMultipleMode");
	multipleSectorSetting = sectorCountReg;
	PostCmdNoData();
}

void ATA::HDD_IdleImmediate()
{
	if (!PreCmd())
		return;
	DevCon.WriteLn("DEV9: HDD_IdleImmediate");
	PostCmdNoData();
}

void ATA::HDD_Idle()
{
	if (!PreCmd())
		return;
	DevCon.WriteLn("DEV9: HDD_Idle");
	// The timer code is not linear. 240 gives 1200 seconds in steps of 5, 241 gives 1800 and 251
	// gives 19800 in steps of half an hour; the codes above that are special cases.
	const int n = sectorCountReg;
	int seconds;
	if (n == 0)
		seconds = 0;
	else if (n <= 240)
		seconds = 5 * n;
	else if (n <= 251)
		seconds = (n - 240) * 1800;
	else if (n == 252)
		seconds = 1260;
	else if (n == 253)
		seconds = 36000;
	else if (n == 254)
		seconds = -1;
	else
		seconds = 1275;
	DevCon.WriteLn("DEV9: HDD_Idle for %is", seconds);
	PostCmdNoData();
}

void ATA::HDD_FlushCache()
{
	if (!PreCmd())
		return;
	DevCon.WriteLn("DEV9: HDD_FlushCache");
	// BSY stays set while writes are queued. Async wakes the writer now, and a later Async call
	// completes the command once the queue has drained.
	if (!QueueEmpty())
	{
		statusReg |= StatusDSC;
		completionPending = true;
		Async(static_cast<u32>(-1));
		return;
	}
	CompleteAfterWrites();
}

void ATA::HDD_SetFeatures()
{
	if (!PreCmd())
		return;
	DevCon.WriteLn("DEV9: HDD_SetFeatures");
	switch (featureReg)
	{
		case 0x02: writeCacheEnabled = true; break;
		case 0x82:
			writeCacheEnabled = false;
			// Turning the cache off has to wait for writes already accepted, so completion goes
			// through Async instead of the PostCmdNoData below.
			completionPending = true;
			Async(static_cast<u32>(-1));
			return;
		case 0x03:
		{
			// The upper bits choose the kind of transfer and the low three the mode: 0x0C is PIO
			// 4, 0x22 is MDMA 2 and 0x45 is UDMA 5. A value of -1 means not selected, and choosing
			// one DMA kind clears the other.
			const u8 v = sectorCountReg;
			if (v < 8)
			{
				DevCon.WriteLn("DEV9: PIO Default");
				transferPioMode = 4;
				transferMdmaMode = -1;
				transferUdmaMode = -1;
			}
			else if (v < 0x10)
			{
				transferPioMode = v & 7;
				DevCon.WriteLn("DEV9: PIO Mode %i", transferPioMode);
				transferMdmaMode = -1;
				transferUdmaMode = -1;
			}
			else if (v >= 0x20 && v <= 0x27)
			{
				transferMdmaMode = v & 7;
				DevCon.WriteLn("DEV9: MDMA Mode %i", transferMdmaMode);
				transferUdmaMode = -1;
			}
			else if (v >= 0x40 && v <= 0x47)
			{
				transferUdmaMode = v & 7;
				DevCon.WriteLn("DEV9: UDMA Mode %i", transferUdmaMode);
				transferMdmaMode = -1;
			}
			else
			{
				Console.Error("DEV9: ATA: Unknown transfer mode");
				CmdNoDataAbort();
				return;
			}
			break;
		}
		default: Console.Error("DEV9: ATA: Unknown feature mode"); break;
	}
	PostCmdNoData();
}
