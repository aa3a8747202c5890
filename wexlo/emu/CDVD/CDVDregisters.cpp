// The CDVD drive's register page as the IOP reaches it: the N-commands that drive the mechanism and
// finish with the command interrupt, and the S-commands that answer at once through the result
// buffer (clock, tray, NVRAM words, identifiers, configuration blocks).
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/CDVD/CDVDiop.h"
#include "wexlo/emu/IOP/IopDevices.h"

#include "common/Console.h"
#include "wexlo/Host.h"
#include "wexlo/config/Config.h"

#include <array>
#include <cstring>
#include <string>

namespace
{
	// The parameter count each N-command below 0x10 expects; -1 for none required.
	constexpr std::array<int, 16> cdvdParamLength = {0, 0, 0, 0, 0, 4, 11, 11, 11, 1, -1, -1, -1, 2, 11, 1};

	// Turns packed BCD into binary, so 0x59 gives 5 * 10 + 9 = 59. It is the inverse of itob for
	// values up to 99.
	u8 btoi(u8 bcd)
	{
		return static_cast<u8>((bcd >> 4) * 10 + (bcd & 0x0F));
	}

	bool DiscIsDvd()
	{
		return cdvdIsDvd(cdvd.discType);
	}

	// Assembles a parameter's four bytes lowest first, whatever the host's byte order: 10 27 00 00
	// in hex gives 0x2710, which is 10000.
	u32 Le32(const u8* p)
	{
		return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
			(static_cast<u32>(p[3]) << 24);
	}

	// Makes a fresh result of `size` bytes readable: rewinds the read position and clears bit 0x40
	// of the data status, the bit NextResultByte sets once the last byte is taken.
	void SetResultSize(u8 size)
	{
		cdvd.sResultCount = size;
		cdvd.sResultPos = 0;
		cdvd.sDataStatus &= ~0x40;
	}

	// `size` may exceed the number of bytes given. The rest then reads as zero, because
	// IssueSCommand clears the buffer before each command, and handlers may fill it afterwards.
	void SetResult(std::initializer_list<u8> bytes, u8 size)
	{
		SetResultSize(size);
		u8 i = 0;
		for (const u8 b : bytes)
			cdvd.sResult[i++] = b;
	}

	// A parameter byte into a 16-byte buffer; a 17th restarts it.
	void PushParam(u8* buffer, u8* count, u8* pos, u8 value, const char* overflow)
	{
		// After 17 writes the buffer holds only the last byte at index 0 and the count is 1, so
		// the length check of an N-command sees 1 and not 17.
		if (*pos >= CDVD_PARAM_BUFFER_SIZE || *count >= CDVD_PARAM_BUFFER_SIZE)
		{
			DevCon.Warning("%s", overflow);
			*pos = 0;
			*count = 0;
		}
		buffer[(*pos)++] = value;
		(*count)++;
	}

	// The answer while the disc is still being recognised, in the CDVD_TYPE_DETCT codes: 1 for
	// undecided or no disc, 2 for a CD, 3 for a single-layer DVD and 4 for a dual-layer one.
	u8 DetectingAnswer()
	{
		if (cdvd.trayState == CDVD_TRAY_SEEKING)
			return 1;
		if (!DiscIsDvd())
			return cdvd.discType != CDVD_TYPE_NODISC ? 2 : 1;
		// Starts at zero, so a query that leaves it untouched is answered as single layer.
		s32 dual_type = 0;
		u32 layer1_start = 0;
		DoCDVDgetDualInfo(&dual_type, &layer1_start);
		return dual_type >= 1 ? 4 : 3;
	}

	// Encodes the current speed selection, with DVD speeds offset by 16. A default selection gives
	// (3 - 1) + 16 = 18 on a DVD and 5 - 1 = 4 on a CD. A drive that isn't spinning, or whose tray
	// isn't in the closed state, reports 0.
	u8 SpeedRegister()
	{
		if (!cdvd.spinning || cdvd.trayState != CDVD_TRAY_CLOSED)
			return 0;
		u32 selection = cdvd.spindleCtrl & 0x3F;
		if (selection == 0)
			selection = DiscIsDvd() ? 3 : 5;
		return static_cast<u8>((selection - 1) + (DiscIsDvd() ? 16 : 0));
	}

	// ---- N-commands -------------------------------------------------------------------------------

	void FailCommand(u8 error)
	{
		// The error code has to be in place before the interrupt is raised, since the IOP's
		// handler may read it through register 0x06.
		cdvd.errorCode = error;
		cdvd.readyFlags |= CDVD_DRIVE_ERROR;
		cdvdSetIrq(CDVD_IRQ_COMMAND_COMPLETE);
	}

	// The read's speed from the selection bits, 0 for a selection the read refuses.
	u32 CdReadSpeed(u32 selection, bool dvd_limits)
	{
		// Only the low three bits choose the speed. A selection such as 0x08 is nonzero, so
		// BeginRead keeps it instead of the default, yet it has no low bits and is refused here.
		switch (selection & 7)
		{
			case 1: return 1;
			case 2: return 2;
			case 3: return 4;
			case 4:
			case 5:
				if (dvd_limits)
				{
					DevCon.Warning("CDVD Read invalid DVD Speed %d", selection & 7);
					return 0;
				}
				return (selection & 7) == 4 ? 12 : 24;
			default: Console.Error("Unknown CDVD Read Speed SpindleCtrl=%x", cdvd.spindleCtrl); return 0;
		}
	}

	// What BeginRead hands to the later steps of a read: the old spindle setting, to restore on
	// refusal, and whether the seek must account for a change of rotation mode.
	struct ReadStart
	{
		u32 previous_spindle;
		bool cav_to_clv;
	};

	// Decodes the 11 parameter bytes the three read commands share: sector in 0 to 3, count in 4
	// to 7, retries in 8, spindle in 9. Byte 10, the block size selector, is left to the caller.
	// It changes drive state before anything is validated, so a caller that refuses the read must
	// go through BadReadParameters.
	ReadStart BeginRead(u32 default_selection, const char* nominal_warning)
	{
		ReadStart start;
		cdvd.seekToSector = Le32(&cdvd.nParams[0]);
		cdvd.sectorCount = static_cast<s32>(Le32(&cdvd.nParams[4]));
		// A retry byte of zero means 256 tries.
		cdvd.retryMax = cdvd.nParams[8] ? cdvd.nParams[8] : 256;
		start.previous_spindle = cdvd.spindleCtrl;
		const u8 spindle = cdvd.nParams[9];
		// With no speed bits the default is filled in and only the CAV bit 0x80 survives: 0x80
		// with a default of 5 becomes 0x85, and 0x00 becomes 0x05.
		cdvd.spindleCtrl = (spindle & 0x3F) ? spindle : ((spindle & 0x80) | default_selection);
		if (spindle & 0x40)
			DevCon.Warning("%s", nominal_warning);
		// True only when the previous setting had bit 0x80 and the new one lacks it. The old value
		// must therefore be saved before spindleCtrl is overwritten.
		start.cav_to_clv = (start.previous_spindle & 0x80) && !(cdvd.spindleCtrl & 0x80);
		return start;
	}

	// Refuses a read with a delay: the drive looks busy and seeking, and the error is delivered
	// when the scheduled action fires, not at once as in FailCommand.
	void BadReadParameters(const ReadStart& start, const char* message)
	{
		DevCon.Warning("%s", message);
		cdvd.spindleCtrl = start.previous_spindle;
		cdvd.action = cdvdAction_Error;
		cdvd.driveStatus = CDVD_STATUS_SEEK;
		cdvd.readyFlags = CDVD_READY_BUSY;
		cdvd.errorCode = CDVD_ERROR_PARAMETER;
		// The delay follows the block size in force. CdRead and CdAudioRead refuse before setting
		// theirs, so an earlier read's size counts, while DvdRead has already set 2064, giving
		// 2064 * 12 = 24768 cycles.
		CDVD_INT(static_cast<int>(cdvd.blockSize * 12));
	}

	// Returns true when the read may go on. Otherwise the error action is already scheduled one
	// rotation ahead and the caller must simply return.
	bool RangeCheck(bool isDvd)
	{
		if (cdvdReadErrorHandler())
			return true;
		cdvd.action = cdvdAction_Error;
		cdvd.driveStatus = CDVD_STATUS_SEEK;
		cdvd.readyFlags = CDVD_READY_BUSY;
		CDVD_INT(static_cast<int>(cdvdRotationTime(isDvd)));
		return false;
	}

	// The common last step of the reads; sector, speed, block size and read mode must be set by
	// now.
	void StartRead(const ReadStart& start, bool mode, const char* verbose_format)
	{
		if (EmuConfig.CdvdVerboseReads)
			Console.WriteLn(Color_Gray, verbose_format, cdvd.seekToSector, cdvd.sectorCount, cdvd.blockSize, cdvd.speed,
				(cdvd.spindleCtrl & 0x80) ? "CAV" : "CLV", cdvd.spindleCtrl);
		// Schedules the first delivery after the seek time, then asks the disc source for the
		// sector, so the host's read can proceed while the emulated seek runs.
		CDVDREAD_INT(static_cast<u32>(cdvdStartSeek(cdvd.seekToSector, mode, start.cav_to_clv)));
		cdvd.readError = DoCDVDreadTrack(cdvd.seekToSector, static_cast<int>(cdvd.readMode));
		cdvd.reading = 1;
	}

	void RefuseDvdOnCd()
	{
		DevCon.Warning("CDVD: DVD Read when CD Error");
		cdvd.readyFlags = CDVD_READY_ERROR;
		cdvd.errorCode = CDVD_ERROR_CD_NOT_DVD;
		cdvdSetIrq(CDVD_IRQ_COMMAND_COMPLETE);
	}

	// Reads data sectors from a CD, or from a DVD in 2048-byte blocks only.
	void CdRead()
	{
		const bool dvd = DiscIsDvd();
		const ReadStart start = BeginRead(dvd ? 3 : 5, "CDVD: CD Read using Nominal switch from CAV to CLV, unhandled");
		const u32 speed = CdReadSpeed(cdvd.spindleCtrl, dvd);
		static constexpr u32 kBlockSize[3] = {2048, 2328, 2340};
		static constexpr u32 kReadMode[3] = {CDVD_MODE_2048, CDVD_MODE_2328, CDVD_MODE_2340};
		const u8 selector = cdvd.nParams[10];
		// This test also guards the table lookups below: a selector above 2 would index past their
		// three entries. Speed and sizes are stored only once it passes, so a refused read leaves
		// the earlier ones in force.
		if (speed == 0 || selector > 2 || (dvd && selector != 0))
		{
			BadReadParameters(start, "CDVD: CD Read Bad Parameter Error");
			return;
		}
		cdvd.speed = speed;
		cdvd.blockSize = kBlockSize[selector];
		cdvd.readMode = kReadMode[selector];
		if (!RangeCheck(dvd))
			return;
		StartRead(start, dvd, "CDRead: Reading Sector %07d (%03d Blocks of Size %d) at Speed=%dx(%s) Spindle=%x");
	}

	void CdAudioRead()
	{
		if (DiscIsDvd())
		{
			RefuseDvdOnCd();
			return;
		}
		const ReadStart start = BeginRead(5, "CDVD: CDDA Read using Nominal switch from CAV to CLV, unhandled");
		const u32 speed = CdReadSpeed(cdvd.spindleCtrl, false);
		const u8 selector = cdvd.nParams[10];
		if (speed == 0 || selector > 1)
		{
			BadReadParameters(start, "CDVD: CDDA Read Bad Parameter Error");
			return;
		}
		cdvd.speed = speed;
		// Selector 1 asks for 16 bytes more per sector than the 2352 of a raw one.
		cdvd.blockSize = selector == 0 ? 2352 : 2368;
		cdvd.readMode = selector == 0 ? CDVD_MODE_2352 : 4;
		StartRead(start, false, "CdAudioRead: Reading Sector %07d (%03d Blocks of Size %d) at Speed=%dx(%s) Spindle=%x");
	}

	void DvdRead()
	{
		if (!DiscIsDvd())
		{
			RefuseDvdOnCd();
			return;
		}
		const ReadStart start = BeginRead(3, "CDVD: DVD Read using Nominal switch from CAV to CLV, unhandled");
		u32 speed = 0;
		switch (cdvd.spindleCtrl & 7)
		{
			case 1: speed = 1; break;
			case 2: speed = 2; break;
			case 3: speed = 4; break;
			default: Console.Error("Unknown CDVD Read Speed SpindleCtrl=%x", cdvd.spindleCtrl); break;
		}
		cdvd.readMode = CDVD_MODE_2048;
		// Each block sent to the IOP is 2064 bytes, 16 more than the 2048 that the read mode
		// fetches from the source.
		cdvd.blockSize = 2064;
		if (speed == 0 || cdvd.nParams[10] != 0)
		{
			BadReadParameters(start, "CDVD: DVD Read Bad Parameter Error");
			return;
		}
		cdvd.speed = speed;
		if (!RangeCheck(true))
			return;
		StartRead(start, true, "DvdRead: Reading Sector %07d (%03d Blocks of Size %d) at Speed=%dx(%s) SpindleCtrl=%x");
	}

	// Copies the disc's table of contents to the address of DMA channel 3 and completes within the
	// call. When the source has no table, IOP RAM is left alone but the command still finishes and
	// the DMA still ends, so a waiting program isn't stuck.
	void GetToc()
	{
		DevCon.WriteLn("CDGetToc Param[0]=%d, Param[1]=%d", cdvd.nParams[0], cdvd.nParams[1]);
		// The table goes through a buffer of its own: at an address near the end of IOP RAM it wraps
		// inside RAM as the channel's masked address does.
		u8 toc[2048] = {};
		if (DoCDVDgetTOC(toc) == 0)
		{
			const u32 size = DiscIsDvd() ? 2048 : 1024;
			iopCopyToRam(iopDma3Madr(), toc, size);
			// Code the IOP has compiled from this range is stale after the copy. Clear counts
			// words, so 2048 bytes are 512 and 1024 are 256; the mask relies on the RAM size being
			// a power of two.
			if (psxCpu)
				psxCpu->Clear(iopDma3Madr() & (iopRamSize() - 1), size / 4);
		}
		cdvdSetIrq(CDVD_IRQ_COMMAND_COMPLETE);
		// The channel's busy bit is dropped before its interrupt is raised, so that a handler
		// checking the channel finds the transfer over.
		iopDma3SetChcr(iopDma3Chcr() & ~IOP_DMA_BUSY);
		psxDmaInterrupt(3);
		cdvd.readyFlags = CDVD_READY_IDLE;
		cdvd.driveStatus = CDVD_STATUS_PAUSE;
		cdvd.sectorsBuffered = 0;
		CDVDSECTORREADY_INT(cdvd.readTime);
	}

	// Runs a command that IssueNCommand has already checked. Some cases raise the completion
	// interrupt here; standby, stop, seek and the reads set an action or a read going and leave
	// completion to the scheduled event.
	void RunNCommand(u8 command)
	{
		switch (command)
		{
			case 0x00:
				cdvd.readyFlags = CDVD_READY_IDLE;
				cdvdSetIrq(CDVD_IRQ_COMMAND_COMPLETE);
				break;
			case 0x01:
				Console.WriteLn("CDVD: Reset NCommand");
				cdvd.readyFlags = CDVD_READY_IDLE;
				cdvd.sParamCount = 0;
				cdvd.sParamPos = 0;
				cdvd.driveStatus = CDVD_STATUS_STOP;
				cdvd.spinning = 0;
				std::memset(cdvd.sResult, 0, sizeof(cdvd.sResult));
				cdvd.sResultCount = 0;
				cdvd.sResultPos = 0;
				cdvdSetIrq(CDVD_IRQ_COMMAND_COMPLETE);
				break;
			case 0x02:
				DevCon.Warning("CdStandby : %d", command);
				CDVD_INT(cdvdStartSeek(0, DiscIsDvd(), false));
				cdvd.driveStatus = CDVD_STATUS_SEEK;
				cdvd.action = cdvdAction_Standby;
				break;
			case 0x03:
				DevCon.Warning("CdStop : %d", command);
				cdvd.readyFlags = CDVD_READY_BUSY;
				cdvd.sectorsBuffered = 0;
				// Cancels the pending sector-ready event; otherwise the stopping drive would go on
				// buffering sectors after the count was zeroed.
				psxRegs.eventMask &= ~IopEventBit(IopEventId::CdvdSectorReady);
				cdvd.driveStatus = CDVD_STATUS_SPIN;
				CDVD_INT(static_cast<int>(PSXCLK / 6));
				cdvd.action = cdvdAction_Stop;
				break;
			case 0x04:
				// Pausing drops any scheduled action, then restarts buffering from zero, with the
				// next sector due one read time from now.
				psxRegs.eventMask &= ~IopEventBit(IopEventId::CdvdAction);
				cdvd.readyFlags = CDVD_READY_IDLE;
				cdvdSetIrq(CDVD_IRQ_COMMAND_COMPLETE);
				cdvd.driveStatus = CDVD_STATUS_PAUSE;
				cdvd.sectorsBuffered = 0;
				CDVDSECTORREADY_INT(cdvd.readTime);
				break;
			case 0x05:
				cdvd.action = cdvdAction_Seek;
				CDVD_INT(cdvdStartSeek(Le32(&cdvd.nParams[0]), DiscIsDvd(), false));
				cdvd.driveStatus = CDVD_STATUS_SEEK;
				break;
			case 0x06: CdRead(); break;
			case 0x07:
			case 0x0E: CdAudioRead(); break;
			case 0x08: DvdRead(); break;
			case 0x09: GetToc(); break;
			case 0x0F:
				Console.WriteLn("sceCdChgSpdlCtrl(%d)", cdvd.nParams[0]);
				cdvdSetIrq(CDVD_IRQ_COMMAND_COMPLETE);
				break;
			default:
				Console.Warning("NCMD Unknown %x", command);
				cdvdSetIrq(CDVD_IRQ_COMMAND_COMPLETE);
				break;
		}
	}

	void IssueNCommand(u8 command)
	{
		// A busy drive refuses the command before commandN is stored, so register 0x04 still shows
		// the command accepted earlier.
		if (!(cdvd.readyFlags & CDVD_DRIVE_READY))
		{
			DevCon.Warning("CDVD: Error drive not ready on command issue");
			cdvd.abortRequested = 0;
			FailCommand(CDVD_ERROR_NOT_READY);
		}
		else
		{
			cdvd.commandN = command;
			cdvd.abortRequested = 0;
			// Command 0x00 is the one that passes without a disc or with the tray open. If both
			// conditions hold, the missing disc is the error reported.
			if (command != 0x00 && ((cdvd.driveStatus & CDVD_STATUS_TRAY_OPEN) || cdvd.discType == CDVD_TYPE_NODISC))
			{
				FailCommand(cdvd.discType == CDVD_TYPE_NODISC ? CDVD_ERROR_NO_DISC : CDVD_ERROR_TRAY_OPEN);
			}
			else if (command >= 0x10)
			{
				DevCon.Warning("CDVD: Error invalid NCMD");
				FailCommand(CDVD_ERROR_INVALID_COMMAND);
			}
			else if (cdvdParamLength[command] >= 0 && cdvd.nParamCount != cdvdParamLength[command])
			{
				DevCon.Warning(
					"CDVD: Error in command parameter length, expecting %d got %d", cdvdParamLength[command], cdvd.nParamCount);
				FailCommand(CDVD_ERROR_PARAMETER);
			}
			else
			{
				RunNCommand(command);
			}
		}
		// Refused commands use up their parameters too, so the next command starts counting from
		// zero.
		cdvd.nParamCount = 0;
		cdvd.nParamPos = 0;
	}

	// ---- S-commands -------------------------------------------------------------------------------

	const char* const kRegionNames[8] = {"Japan", "USA", "Europe", "Oceania", "Asia", "Russia", "China", "Mexico"};

	// Leaves result byte 0 as the status, so a reply with 8 NVRAM bytes needs a size of 9.
	void NvmToResult(int offset, int bytes)
	{
		cdvdReadNVM(&cdvd.sResult[1], offset, bytes);
	}

	// The first parameter picks the sub-command, so data for a write starts at sParams[1].
	void MechaCommand()
	{
		const NVMLayout& layout = getNvmLayout();
		switch (cdvd.sParams[0])
		{
			case 0x00:
			{
				const u32 version = cdvdGetMechaVersion();
				SetResult({static_cast<u8>(version), static_cast<u8>(version >> 8), static_cast<u8>(version >> 16),
							  static_cast<u8>(version >> 24)},
					4);
				break;
			}
			case 0x30:
				SetResult({cdvd.driveStatus, static_cast<u8>((cdvd.driveStatus & CDVD_STATUS_TRAY_OPEN) ? 8 : 0)}, 2);
				break;
			case 0x44:
				cdvdWriteNVM(&cdvd.sParams[1], static_cast<int>(layout.consoleId), 8);
				SetResult({0}, 1);
				break;
			case 0x45:
				SetResult({0}, 9);
				NvmToResult(static_cast<int>(layout.consoleId), 8);
				break;
			case 0xEF: SetResult({0x00, 0x0F, 0x05}, 3); break;
			case 0xFD: SetResult({0x00, 0x04, 0x12, 0x10, 0x01, 0x30}, 6); break;
			default:
				SetResult({0x81}, 1);
				Console.Warning("*Unknown Mecacon Command param Test2 subparams - param[0]=%02X", cdvd.sParams[0]);
				break;
		}
	}

	// The seven clock bytes from the parameters written last; a byte from before the first
	// parameter leaves its field as it was.
	void WriteRtc()
	{
		// Fields are found by counting back from the end. With seven parameters, second is at 7 -
		// 7 = 0, minute at 1, hour at 2, day at 4, month at 5 and year at 6; index 3 is skipped.
		// With eight, each moves up by one.
		const int end = cdvd.sParamPos;
		const auto param = [&](int back, u8* field, u8 mask, u8 modulo)
		{
			const int at = end - back;
			if (at < 0)
				return;
			// The mask is applied before the BCD conversion, so a month of 0x92 loses its top bit
			// and becomes 12.
			u8 value = btoi(static_cast<u8>(cdvd.sParams[at] & mask));
			if (modulo)
				value = static_cast<u8>(value % modulo);
			*field = value;
		};
		param(7, &cdvd.rtc.second, 0xFF, 0);
		param(6, &cdvd.rtc.minute, 0xFF, 60);
		param(5, &cdvd.rtc.hour, 0xFF, 24);
		param(3, &cdvd.rtc.day, 0xFF, 0);
		param(2, &cdvd.rtc.month, 0x7F, 0);
		param(1, &cdvd.rtc.year, 0xFF, 0);
		cdvd.rtc.pad = 0;
	}

	// Each handler reads its parameters from sParams and leaves the reply in sResult. The number
	// of parameters isn't checked here, unlike for N-commands.
	void RunSCommand(u8 command)
	{
		const NVMLayout& layout = getNvmLayout();
		const u8* p = cdvd.sParams;
		switch (command)
		{
			case 0x02:
			{
				cdvdSubQ subq{};
				const s32 status = DoCDVDreadSubQ(cdvd.sector, &subq);
				// One status byte and the ten bytes of cdvdSubQ make 11.
				SetResultSize(11);
				cdvd.sResult[0] = status == -1 ? 0x80 : static_cast<u8>(status);
				std::memcpy(&cdvd.sResult[1], &subq, sizeof(subq));
				break;
			}
			case 0x03: MechaCommand(); break;
			case 0x05:
				// Resets the sticky status to the present state: only the tray-open bit can
				// remain, and only if the tray is open now.
				cdvd.stickyStatus = cdvd.driveStatus & CDVD_STATUS_TRAY_OPEN;
				SetResult({0}, 1);
				break;
			case 0x06: SetResult({static_cast<u8>(p[0] ? cdvdCtrlTrayClose() : cdvdCtrlTrayOpen())}, 1); break;
			case 0x08:
				SetResult({0, itob(cdvd.rtc.second), itob(cdvd.rtc.minute), itob(cdvd.rtc.hour), 0, itob(cdvd.rtc.day),
							  itob(cdvd.rtc.month), itob(cdvd.rtc.year)},
					8);
				break;
			case 0x09:
				WriteRtc();
				SetResult({0}, 1);
				break;
			case 0x0A:
				if (p[0] > 1)
				{
					SetResult({0xFF}, 1);
					break;
				}
				else
				{
					// Words are addressed as two 512-byte halves: p[0] = 1 and p[1] = 3 give 512 +
					// 6 = 518. With p[0] at most 1, the highest offset is 1022.
					const int offset = p[0] * 512 + p[1] * 2;
					u8 word[2];
					cdvdReadNVM(word, offset, 2);
					// NVRAM holds the low byte first while the reply carries the high byte first,
					// hence the swap; command 0x0B swaps back when writing.
					SetResult({0, word[1], word[0]}, 3);
				}
				break;
			case 0x0B:
				if (p[0] > 1)
				{
					SetResult({0xFF}, 1);
					break;
				}
				else
				{
					const u8 word[2] = {p[3], p[2]};
					cdvdWriteNVM(word, p[0] * 512 + p[1] * 2, 2);
					SetResult({0}, 1);
				}
				break;
			case 0x0F:
				Console.WriteLn("sceCdPowerOff called. Shutting down VM.");
				Host::RequestVMShutdown(false, false, false);
				break;
			case 0x12:
				SetResult({0}, 9);
				NvmToResult(static_cast<int>(layout.ilinkId), 8);
				// Result bytes 3 and 4 are the third and fourth bytes of the stored identifier. If
				// both are zero, the whole identifier is replaced by the default in the reply
				// only; NVRAM isn't changed.
				if (cdvd.sResult[3] == 0 && cdvd.sResult[4] == 0)
				{
					static constexpr u8 kDefaultId[8] = {0x00, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF, 0xB9, 0x86};
					std::memcpy(&cdvd.sResult[1], kDefaultId, sizeof(kDefaultId));
				}
				break;
			case 0x13:
				cdvdWriteNVM(&p[1], static_cast<int>(layout.ilinkId), 8);
				SetResult({0}, 1);
				break;
			case 0x14:
			case 0x16:
			case 0x1B:
			case 0x1C:
			case 0x24:
			case 0x29:
			case 0x31: SetResult({0}, 1); break;
			case 0x15: SetResult({5}, 1); break;
			case 0x17:
				SetResult({0}, 9);
				NvmToResult(static_cast<int>(layout.modelNum) + p[0], 8);
				break;
			case 0x18:
				cdvdWriteNVM(&p[1], static_cast<int>(layout.modelNum) + p[0], 8);
				SetResult({0}, 1);
				break;
			case 0x1E: SetResult({0x00, 0x14, 0, 0, 0}, 5); break;
			case 0x20: SetResult({0x00, 0x01, 0x00}, 3); break;
			case 0x22: SetResultSize(10); break;
			case 0x27:
			{
				SetResultSize(13);
				const std::string serial = GetCdvdVMQueries().disc_serial();
				for (size_t i = 0; i < 8 && i < serial.size(); i++)
					cdvd.sResult[1 + i] = static_cast<u8>(serial[i]);
				for (size_t i = 9; i < 13 && i < serial.size(); i++)
					cdvd.sResult[i] = static_cast<u8>(serial[i]);
				break;
			}
			case 0x32: SetResultSize(2); break;
			case 0x36:
			{
				const u32 version = cdvdGetMechaVersion();
				SetResultSize(15);
				// The low version byte becomes a single set bit: a value of 2 gives 1 << 2 = 4.
				cdvd.sResult[1] = static_cast<u8>(1u << ((version & 0xFF) % 32));
				cdvdReadNVM(&cdvd.sResult[3], static_cast<int>(layout.regparams), 8);
				// The eight bytes may have no terminator, so the length is bounded before they are
				// logged as text.
				const std::string params(
					reinterpret_cast<const char*>(&cdvd.sResult[3]), strnlen(reinterpret_cast<const char*>(&cdvd.sResult[3]), 8));
				DevCon.WriteLn("REGION PARAMS = %s %s", kRegionNames[version & 7], params.c_str());
				break;
			}
			case 0x37:
				SetResult({0}, 9);
				NvmToResult(static_cast<int>(layout.mac), 8);
				break;
			case 0x38:
				cdvdWriteNVM(&p[0], static_cast<int>(layout.mac), 8);
				SetResult({0}, 1);
				break;
			case 0x3E:
				cdvdWriteNVM(&p[2], static_cast<int>(layout.regparams), 8);
				SetResult({0}, 1);
				break;
			case 0x40:
				// Opens a run of configuration blocks: 0x41 and 0x42 then read or write through
				// the area and index set here, and 0x43 clears them again.
				cdvd.configAccess = p[0];
				cdvd.configArea = p[1];
				cdvd.configBlockCount = p[2];
				cdvd.configBlockIndex = 0;
				SetResult({0}, 1);
				break;
			case 0x41:
				SetResultSize(16);
				cdvdReadConfig(cdvd.sResult);
				break;
			case 0x42:
				cdvdWriteConfig(p);
				SetResult({0}, 1);
				break;
			case 0x43:
				cdvd.configBlockIndex = 0;
				cdvd.configArea = 0;
				cdvd.configAccess = 0;
				cdvd.configBlockCount = 0;
				SetResult({0}, 1);
				break;
			default:
				Console.WriteLn("SCMD Unknown %x", command);
				SetResult({0x80}, 1);
				break;
		}
	}

	void IssueSCommand(u8 command)
	{
		cdvd.commandS = command;
		// Must precede the handler, as several replies set only some of their bytes and rely on
		// the rest being zero.
		std::memset(cdvd.sResult, 0, sizeof(cdvd.sResult));
		RunSCommand(command);
		// Reset only after the handler has run, because WriteRtc locates its fields from
		// sParamPos.
		cdvd.sParamCount = 0;
		cdvd.sParamPos = 0;
	}

	// Takes one reply byte and flags the buffer empty along with the last one, so a program can
	// poll bit 0x40 of register 0x17 between reads. Further reads give 0 and don't move the
	// position.
	u8 NextResultByte()
	{
		if ((cdvd.sDataStatus & 0x40) || cdvd.sResultPos >= cdvd.sResultCount)
			return 0;
		const u8 value = cdvd.sResult[cdvd.sResultPos++];
		if (cdvd.sResultPos >= cdvd.sResultCount)
			cdvd.sDataStatus |= 0x40;
		return value;
	}
} // namespace

u8 cdvdRead(u8 key)
{
	// The IOP's tests count the reads that reach the drive through its memory map.
	IopDevicesInternal::CdvdRead(key);
	switch (key)
	{
		case 0x04: return cdvd.commandN;
		case 0x05: return cdvd.readyFlags;
		case 0x06:
		{
			// Reading the error register clears it, so a second read returns 0.
			const u8 error = cdvd.errorCode;
			cdvd.errorCode = 0;
			return error;
		}
		case 0x07:
		case 0x15: return 0;
		case 0x08: return cdvd.interruptFlags;
		case 0x0A: return cdvd.driveStatus;
		case 0x0B: return cdvd.stickyStatus;
		case 0x0C: return itob(cdvd.sector / 4500);
		case 0x0D: return itob(cdvd.sector / 75 % 60 + 2);
		case 0x0E: return itob(cdvd.sector % 75);
		case 0x0F:
			// The real disc type shows only once the tray state is closed; while seeking or
			// spinning up, a detecting code stands in for it.
			switch (cdvd.trayState)
			{
				case CDVD_TRAY_CLOSED: return cdvd.discType;
				case CDVD_TRAY_SEEKING:
				case CDVD_TRAY_SPINNING_UP: return DetectingAnswer();
				default: return 0;
			}
		case 0x13: return SpeedRegister();
		case 0x16: return cdvd.commandS;
		case 0x17: return cdvd.sDataStatus;
		case 0x18: return NextResultByte();
		default: Console.Error("IOP Unknown 8bit read from addr 0x1f4020%x", key); return 0xFF;
	}
}

void cdvdWrite(u8 key, u8 value)
{
	switch (key)
	{
		// Writing the command runs it at once, so its parameters must already have gone through
		// register 0x05. S-commands work the same way with 0x17 before 0x16.
		case 0x04: IssueNCommand(value); break;
		case 0x05: PushParam(cdvd.nParams, &cdvd.nParamCount, &cdvd.nParamPos, value, "CDVD: NCMD Overflow"); break;
		case 0x06: cdvd.howTo = value; break;
		case 0x07:
			// Only records the request, and only while the drive is busy; the next N-command
			// issued clears it.
			if ((cdvd.readyFlags & CDVD_DRIVE_BUSY) && !cdvd.abortRequested)
				cdvd.abortRequested = 1;
			break;
		// Writing a 1 acknowledges that interrupt: with flags 0x03, writing 0x02 leaves 0x01.
		case 0x08: cdvd.interruptFlags &= static_cast<u8>(~value); break;
		case 0x09:
			if (value != 0)
				Console.Warning("8bit write to addr 0x1f402009 = 0x%x", value);
			break;
		case 0x0A: break;
		case 0x0F: DevCon.WriteLn("*WEXLO*: CDVD TYPE %x", value); break;
		case 0x14:
			if (value == 0xFE)
				Console.Warning("*WEXLO*: Unimplemented PS1 mode DISC SPEED = FAST");
			else
				Console.Warning("*WEXLO*: Unimplemented PS1 mode DISC SPEED = STANDARD");
			break;
		case 0x16: IssueSCommand(value); break;
		case 0x17: PushParam(cdvd.sParams, &cdvd.sParamCount, &cdvd.sParamPos, value, "CDVD: SCMD Overflow"); break;
		case 0x18: Console.WriteLn("*WEXLO* SDATAOUT"); break;
		default: Console.Warning("IOP Unknown 8bit write to addr 0x1f4020%02x = 0x%x", key, value); break;
	}
}
