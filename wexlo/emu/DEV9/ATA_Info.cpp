// The hard disk's identify block (geometry, capacity, supported features and transfer modes) with
// IDENTIFY DEVICE, and the SMART command with its sub-commands.
#include "wexlo/emu/DEV9/ATA.h"

#include "common/Console.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr u64 kMaxLba28 = 0x0FFFFFFF;
	constexpr u64 kMaxLba48 = 0xFFFFFFFFFFFFull;
	// The largest capacity the CHS words describe: 16383 cylinders of 16 heads and 63 sectors.
	constexpr u32 kMaxChsSectors = 16514064;

	// Text in reading order, byte by byte, padded with spaces.
	void PutText(u16* words, int first, int count, const char* text)
	{
		u8* const bytes = reinterpret_cast<u8*>(words + first);
		// The spaces go in first so that a short text is padded by what it leaves uncovered: 18
		// characters in 10 words end in two spaces. A longer text is cut, and no terminator is
		// stored.
		std::memset(bytes, ' ', static_cast<size_t>(count) * 2);
		std::memcpy(bytes, text, std::min(std::strlen(text), static_cast<size_t>(count) * 2));
	}

	void Put32(u16* words, int first, u32 value)
	{
		words[first] = static_cast<u16>(value);
		words[first + 1] = static_cast<u16>(value >> 16);
	}

	constexpr u8 kSmartLbaMid = 0x4F;
	constexpr u8 kSmartLbaHigh = 0xC2;
} // namespace

// Rebuilds the whole block from the current settings. cylinders is recomputed here as well, from
// the heads and sectors per track in force.
void ATA::CreateHDDinfo(u64 sectors)
{
	const u64 shown = std::min(sectors, lba48Supported ? kMaxLba48 : kMaxLba28);
	DevCon.WriteLn("DEV9: ATA: HddSize : %i", static_cast<int>(shown / 2048));
	DevCon.WriteLn("DEV9: ATA: sizeSectors : %i", static_cast<int>(shown));

	u16* const w = identifyData;
	std::fill(std::begin(identifyData), std::end(identifyData), u16{0});
	const u32 s32 = static_cast<u32>(sectors);
	const u32 chsSectors = std::min(s32, kMaxChsSectors);
	// A zero geometry value yields 0 cylinders rather than a division by zero. With 16 heads and
	// 63 sectors the capped 16514064 sectors give 16383.
	u32 cyl = heads ? chsSectors / heads : 0;
	cyl = sectorsPerTrack ? cyl / sectorsPerTrack : 0;
	cylinders = static_cast<u16>(std::min<u32>(cyl, 0xFFFF));

	w[0] = 0x0040;
	// 1008 is 16 heads times 63 sectors, so this default cylinder count does not follow the
	// geometry the guest sets; words 54 to 58 do.
	w[1] = static_cast<u16>(chsSectors / 1008);
	w[2] = 0xC837;
	w[3] = 0x0010;
	w[4] = 0x7E00;
	w[5] = 0x0200;
	w[6] = 0x003F;
	PutText(w, 10, 10, "WEXLO-DEV9-ATA-HDD");
	PutText(w, 23, 4, "FIRM100");
	PutText(w, 27, 20, "WEXLO-DEV9-ATA-HDD");
	w[47] = 0x8080;
	w[49] = 0x0B00;
	w[50] = 0x4000;
	w[51] = transferPioMode > 2 ? static_cast<u16>(transferPioMode << 8) : 0x0200;
	w[53] = 0x0007;
	w[54] = cylinders;
	w[55] = heads;
	w[56] = sectorsPerTrack;
	Put32(w, 57, static_cast<u32>(cylinders) * heads * sectorsPerTrack);
	w[59] = static_cast<u16>(0x0100 | multipleSectorSetting);
	Put32(w, 60, static_cast<u32>(std::min<u64>(s32, kMaxLba28)));
	// The low byte lists the supported modes and the high byte flags the selected one: MDMA 2
	// gives 0x0407. Word 88 has the same layout for UDMA, where mode 5 gives 0x207F.
	w[63] = transferMdmaMode >= 0 ? static_cast<u16>((0x0100 << transferMdmaMode) | 0x0007) : 0x0007;
	w[64] = 0x0003;
	for (int i = 65; i <= 68; i++)
		w[i] = 0x0078;
	w[80] = 0x0070;
	w[81] = 0x0018;
	w[82] = 0x4021;
	w[83] = static_cast<u16>(0x7000 | (lba48Supported ? 0x0400 : 0));
	w[84] = 0x4003;
	// Reports what is switched on now, so it changes with the SMART and write cache commands. With
	// both on it is 0x4021, the same as word 82.
	w[85] = static_cast<u16>(0x4000 | (smartEnabled ? 0x0001 : 0) | (writeCacheEnabled ? 0x0020 : 0));
	w[86] = static_cast<u16>(0x3000 | (lba48Supported ? 0x0400 : 0));
	w[87] = 0x4003;
	w[88] = transferUdmaMode >= 0 ? static_cast<u16>((0x0100 << transferUdmaMode) | 0x007F) : 0x007F;
	w[93] = (deviceReg & 0x10) ? 0x4300 : 0x400B;
	if (lba48Supported)
	{
		// Four words hold the 48-bit capacity, lowest word first.
		Put32(w, 100, static_cast<u32>(shown));
		Put32(w, 102, static_cast<u32>(shown >> 32));
	}
	w[106] = 0x4000;

	// The integrity word: its high byte makes the block's bytes sum to 0.
	w[255] = 0x00A5;
	const u8* const bytes = reinterpret_cast<const u8*>(identifyData);
	u8 sum = 0;
	// Byte 511 is left out because it is the checksum itself. A sum of 0x35 is balanced by 0xCB,
	// as both add up to 0x100. A word changed after this point would break the total.
	for (int i = 0; i < 511; i++)
		sum = static_cast<u8>(sum + bytes[i]);
	w[255] = static_cast<u16>(0x00A5 | (static_cast<u8>(-sum) << 8));
}

void ATA::HDD_IdentifyDevice()
{
	if (!PreCmd())
		return;
	DevCon.WriteLn("DEV9: HddidentifyDevice");
	// Built anew for this command, since transfer modes, the multiple setting, SMART and the write
	// cache may have changed since the last one.
	CreateHDDinfo(hddImageSize / 512);
	// With no handler, ATAreadPIO simply clears DRQ after the 256th word, which ends this
	// single-block transfer.
	pioEndBlockHandler = nullptr;
	pioPosition = 0;
	pioLength = 256;
	std::memcpy(pioBuffer, identifyData, sizeof(pioBuffer));
	statusReg = static_cast<u8>((statusReg & ~StatusBSY) | StatusDRQ);
	if (interruptsEnabled)
	{
		interruptPending = true;
		RequestInterrupt();
	}
}

void ATA::HDD_Smart()
{
	DevCon.WriteLn("DEV9: HDD_Smart");
	// Readiness is tested by hand because the sub-commands call PreCmd themselves.
	if (!(statusReg & StatusDRDY))
		return;
	// SMART commands must carry this signature in the address registers; otherwise they are
	// aborted before the sub-command is looked at.
	if (lbaHighReg != kSmartLbaHigh || lbaMidReg != kSmartLbaMid)
	{
		CmdNoDataAbort();
		return;
	}
	// While SMART is off, enabling it (0xD8) is the one sub-command let through.
	if (!smartEnabled && featureReg != 0xD8)
	{
		CmdNoDataAbort();
		return;
	}
	switch (featureReg)
	{
		case 0xD0:
			Console.Error("DEV9: ATA: SMART_READ_DATA Not Implemented");
			CmdNoDataAbort();
			break;
		case 0xD1:
			Console.Error("DEV9: ATA: SMART_READ_THRESH Not Implemented");
			CmdNoDataAbort();
			break;
		case 0xD2: SMART_SetAutoSaveAttribute(); break;
		case 0xD3:
			PreCmd();
			PostCmdNoData();
			break;
		case 0xD4: SMART_ExecuteOfflineImmediate(); break;
		case 0xD5:
			Console.Error("DEV9: ATA: SMART_READ_LOG Not Implemented");
			CmdNoDataAbort();
			break;
		case 0xD8:
			PreCmd();
			smartEnabled = true;
			PostCmdNoData();
			break;
		case 0xD9:
			PreCmd();
			smartEnabled = false;
			PostCmdNoData();
			break;
		case 0xDA: SMART_ReturnStatus(); break;
		default:
			Console.Error("DEV9: ATA: Unknown SMART command %x", featureReg);
			CmdNoDataAbort();
			break;
	}
}

void ATA::SMART_SetAutoSaveAttribute()
{
	PreCmd();
	switch (lbaLowReg)
	{
		case 0x00: smartAutosave = false; break;
		case 0xF1: smartAutosave = true; break;
		// The abort completes the command, so this returns instead of reaching PostCmdNoData,
		// which would raise a second interrupt.
		default: CmdNoDataAbort(); return;
	}
	PostCmdNoData();
}

void ATA::SMART_ReturnStatus()
{
	PreCmd();
	// In ATA the unchanged signature means that no threshold has been exceeded, so the drive
	// reports good health.
	lbaHighReg = kSmartLbaHigh;
	lbaMidReg = kSmartLbaMid;
	PostCmdNoData();
}

void ATA::SMART_ExecuteOfflineImmediate()
{
	PreCmd();
	switch (lbaLowReg)
	{
		case 0x00:
		case 0x01:
		case 0x02:
		case 0x7F: break;
		case 0x81:
		// These self-test codes also answer with the signature in the address registers. No test
		// is run here: accepted codes complete at once, and others abort.
		case 0x82:
			lbaHighReg = kSmartLbaHigh;
			lbaMidReg = kSmartLbaMid;
			break;
		default: CmdNoDataAbort(); return;
	}
	PostCmdNoData();
}
