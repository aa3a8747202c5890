// The PlayStation CD-ROM controller: its registers, the command set with first and second responses
// on IOP event 7, the sector stream on event 8 from the drive's current source, the transfer through
// register 2 or DMA channel 3, and the "cdrom" save-state block.
#include "wexlo/emu/CDVD/CdRom.h"

#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/CDVD/CDVDiop.h"

#include "common/Console.h"
#include "wexlo/SaveState.h"
#include "wexlo/config/Config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>

// Runs the controller as a state machine over one record, cdr, and two IOP events. A write to
// register 1 does a command's immediate part in StartCommand, leaves a code in pendingIrq and
// schedules the response event, where cdrInterrupt has Respond turn the code into result bytes and
// an interrupt code. Some answers leave a second code, scheduled once the IOP acknowledges the
// first through register 3. A read start requests a sector, and cdrReadInterrupt collects it and
// requests the next. Both events wait while irqCode is set, so an unacknowledged interrupt holds
// back everything after it.
cdrStruct cdr;
u32 cdReadTime;
// Set by SetLocation from the seek distance and spent by the next read start or seek, which puts
// it back to kMinSeekDelay.
u32 sectorSeekReadDelay = 2048;
const u8 Test20[4] = {0x98, 0x06, 0x10, 0xC3};
const char Test22[8] = {'f', 'o', 'r', ' ', 'E', 'u', 'r', 'o'};
const char Test23[8] = {'C', 'X', 'D', '2', '9', '4', '0', 'Q'};

static_assert(CDR_CLEARED_BYTES <= CDVD_SECTOR_BUFFER_SIZE, "a failed read clears inside the shared buffer");

namespace
{
	constexpr u32 kCommandDelay = 2048;
	constexpr u32 kSecondResponseDelay = 2048;
	// 128 times the usual command delay, so the first answer to a pause comes much later than
	// others.
	constexpr u32 kPauseDelay = 262144;
	constexpr u32 kSectorRetryDelay = 8192;
	constexpr u32 kMinSeekDelay = 1000;
	// The controller's registers in the IOP's hardware image.
	constexpr u32 kRegisterImage = 0x1800;
	constexpr int kCdRomLine = 2;
	// The byte of a sector without its sync field that holds the submode, and its end-of-file bit.
	constexpr u32 kSubmodeByte = 6;
	constexpr u8 kSubmodeEndOfFile = 0x80;
	// The interrupt mask with which the IOP takes no line for command responses.
	constexpr u8 kResponsesMasked = 0x18;

	// Turns 0x59 into 5 * 10 + 9 = 59.
	u8 btoi(u8 bcd)
	{
		return static_cast<u8>((bcd >> 4) * 10 + (bcd & 0x0F));
	}

	// The sectors of the lead-in before sector 0 (two seconds).
	constexpr u32 kLeadInSectors = 150;

	// Counts 75 frames to the second and 4500 to the minute, from the start of the lead-in:
	// 00:02:00 gives 150, which RequestSector turns into sector 0.
	u32 MsfToSector(const u8* msf)
	{
		return msf[0] * 4500u + msf[1] * 75u + msf[2];
	}

	bool IndexBit()
	{
		return (cdr.control & 1) != 0;
	}

	u8 Image(u32 reg, u8 value)
	{
		iopHw[kRegisterImage + reg] = value;
		return value;
	}

	void CancelEvent(IopEventId id)
	{
		psxRegs.eventMask &= ~IopEventBit(id);
	}

	// Commands do not consume their parameters. New bytes go in at paramPos, while the handlers
	// read from params[0], so the IOP has to reset the FIFO between commands, by writing 0 to
	// register 0 or 7 to register 2 with the index bit set.
	void ClearParams()
	{
		cdr.paramCount = 0;
		cdr.paramPos = 0;
	}

	// Starts a new answer: unread bytes of the previous one are lost, and anything past eight
	// bytes is cut off.
	void SetResults(std::initializer_list<u8> bytes)
	{
		const size_t n = std::min<size_t>(bytes.size(), CDR_FIFO_SIZE);
		std::copy_n(bytes.begin(), n, cdr.results);
		cdr.resultCount = static_cast<u8>(n);
		cdr.resultPos = 0;
		cdr.resultReady = 1;
	}

	// Copies without a cap, so count must not exceed CDR_FIFO_SIZE.
	void SetResultBytes(const void* bytes, u8 count)
	{
		std::memcpy(cdr.results, bytes, count);
		cdr.resultCount = count;
		cdr.resultPos = 0;
		cdr.resultReady = 1;
	}

	// Reports the motor as on without storing that in statusByte.
	u8 MotorStatus()
	{
		return cdr.statusByte | CDR_STATUS_MOTOR;
	}

	u32 ReadTime()
	{
		return (cdr.mode & CDR_MODE_DOUBLE_SPEED) ? cdReadTime / 2 : cdReadTime;
	}

	u32 ReadTimeForSpeed(u32 speed)
	{
		// One speed step is 75 sectors a second, so speed 2 gives PSXCLK / 150. Speed 0 would
		// divide by zero and gives 0 instead.
		return speed == 0 ? 0 : PSXCLK / (speed * 75);
	}

	void StopPlay()
	{
		if (cdr.playing)
		{
			cdr.statusByte &= ~CDR_STATUS_PLAY;
			cdr.playing = 0;
		}
	}

	void StopPlayAndRead()
	{
		StopPlay();
		if (cdr.readingMode != 0)
		{
			// Zero also makes ReadStartResponse and cdrReadInterrupt return early. The read bit of
			// statusByte stays set here; for a pause, the second response clears it.
			cdr.readingMode = 0;
			CancelEvent(IopEventId::CdrRead);
		}
	}

	void ScheduleResponse(u32 cycles)
	{
		PSX_INT(IopEventId::Cdr, static_cast<s32>(cycles));
	}

	void SecondResponse(u8 pending)
	{
		// Only stored here: cdrWrite3 schedules it when the IOP acknowledges the first response.
		cdr.pendingIrq = pending;
		cdr.deferredCycles = kSecondResponseDelay;
	}

	void RequestSector()
	{
		// Recorded before the range check, so command 0x11 also reports a position whose read
		// failed.
		for (int i = 0; i < 3; i++)
			cdr.lastPosition[i] = itob(cdr.setPosition[i]);
		const u32 position = MsfToSector(cdr.setPosition);
		// Positions inside the two-second lead-in have no sector: a source would take the negative
		// number as one counted from the end of the disc, so the read fails instead.
		if (position < kLeadInSectors)
		{
			DevCon.Warning(
				"CD Read before the first sector (%02u:%02u:%02u)", cdr.setPosition[0], cdr.setPosition[1], cdr.setPosition[2]);
			// The read event finds this nonzero result and takes its error path without asking the
			// source for data. 00:01:74 is position 149 and fails; 00:02:00 is the first that
			// passes.
			cdr.readResult = -1;
			return;
		}
		const u32 sector = position - kLeadInSectors;
		if (EmuConfig.CdvdVerboseReads)
			DevCon.WriteLn("CD Read Sector %x", sector);
		cdr.readResult = DoCDVDreadTrack(sector, CDVD_MODE_2340);
	}

	// Carries from frames to seconds to minutes: 00:59:74 is followed by 01:00:00.
	void AdvanceSetPosition()
	{
		if (++cdr.setPosition[2] < 75)
			return;
		cdr.setPosition[2] = 0;
		if (++cdr.setPosition[1] < 60)
			return;
		cdr.setPosition[1] = 0;
		cdr.setPosition[0]++;
	}

	void ReadStart(s32 reading_mode)
	{
		if (cdr.readingMode != 0)
			CancelEvent(IopEventId::CdrRead);
		cdr.readingMode = reading_mode;
		cdr.statusByte &= ~CDR_STATUS_ERROR;
		// Being nonzero, this makes cdrWrite3 ignore transfer requests until cdrReadInterrupt
		// delivers a sector and sets it to 0.
		cdr.transferReady = 0xFF;
		cdr.pendingIrq = CDR_PENDING_READ_START;
		ScheduleResponse(sectorSeekReadDelay);
		sectorSeekReadDelay = kMinSeekDelay;
	}

	void SetLocation()
	{
		// Kept because the seek distance is measured from the old position, which is overwritten
		// below.
		const u8 previous[3] = {cdr.setPosition[0], cdr.setPosition[1], cdr.setPosition[2]};
		const u8 m = btoi(cdr.params[0]);
		const u8 s = btoi(cdr.params[1]);
		const u8 f = btoi(cdr.params[2]);
		// 00:00:00 does not name a place: it brings back the position of the last seek, or of the
		// last play that followed a set location.
		if (m == 0 && s == 0 && f == 0)
		{
			std::memcpy(cdr.setPosition, cdr.seekPosition, sizeof(cdr.setPosition));
		}
		else
		{
			cdr.setPosition[0] = m;
			cdr.setPosition[1] = s;
			cdr.setPosition[2] = f;
		}
		cdr.setPosition[3] = 0;
		const u32 from = MsfToSector(previous);
		const u32 to = MsfToSector(cdr.setPosition);
		const u32 distance = from > to ? from - to : to - from;
		// 100 cycles for each sector crossed, but at least 1000. From 00:02:00 to 00:04:00 is 150
		// sectors and 15000 cycles; 5 sectors would give 500 and are raised to 1000. The inner
		// limit keeps the product within 32 bits.
		sectorSeekReadDelay = std::max<u32>(kMinSeekDelay, std::min<u32>(distance, 0xFFFFFFFFu / 100) * 100);
		cdr.setlocPending = 1;
	}

	void SetMode()
	{
		cdr.mode = cdr.params[0];
		if (cdr.mode & CDR_MODE_AUDIO)
		{
			StopPlay();
			cdvd.discType = CDVD_TYPE_PSCDDA;
		}
		// Holds the time for the drive's speed alone; ReadTime applies the double-speed bit at
		// each use.
		cdReadTime = ReadTimeForSpeed(cdvd.speed);
	}

	bool IsKnownCommand(u8 command)
	{
		return command <= 0x1E && command != 0x12 && command != 0x17 && command != 0x18 && command != 0x1D;
	}

	// What a command does when it is written; false when it is unknown and nothing runs.
	bool StartCommand(u8 command)
	{
		// Tested before anything is changed, so an unknown command leaves the busy bit and a
		// waiting response as they were.
		if (!IsKnownCommand(command))
			return false;
		cdr.control |= 0x80;
		// A new command drops an unacknowledged interrupt; left in place, it would make
		// cdrInterrupt put off this command's response.
		cdr.irqCode = CDR_IRQ_NONE;
		// There is one slot, so a second response still waiting from an earlier command is lost
		// here.
		cdr.pendingIrq = command;
		u32 delay = kCommandDelay;
		switch (command)
		{
			case 0x00:
			case 0x01:
			case 0x04:
			case 0x05:
			case 0x07:
			case 0x0B:
			case 0x0C:
			case 0x0F:
			case 0x10:
			case 0x11:
			case 0x13:
			case 0x14:
			case 0x19:
			case 0x1A:
			case 0x1E: break;
			case 0x02: SetLocation(); break;
			case 0x03:
				if (cdr.setlocPending)
				{
					std::memcpy(cdr.seekPosition, cdr.setPosition, sizeof(cdr.seekPosition));
					cdr.setlocPending = 0;
				}
				cdr.playing = 1;
				ReadStart(2);
				// ReadStart left its own code pending; putting the command back makes the event
				// answer through case 0x03.
				cdr.pendingIrq = command;
				break;
			// Returns at once because ReadStart has set its own code and delay, which the common
			// scheduling below would replace.
			case 0x06: ReadStart(1); return true;
			case 0x08:
			case 0x0A:
			case 0x1C: StopPlayAndRead(); break;
			case 0x09:
				StopPlayAndRead();
				delay = kPauseDelay;
				break;
			case 0x0D:
				cdr.filterFile = cdr.params[0];
				cdr.filterChannel = cdr.params[1];
				break;
			case 0x0E: SetMode(); break;
			case 0x15:
			case 0x16:
				// Remembered so that a later set location of 00:00:00 can return here.
				std::memcpy(cdr.seekPosition, cdr.setPosition, sizeof(cdr.seekPosition));
				delay = sectorSeekReadDelay;
				sectorSeekReadDelay = kMinSeekDelay;
				break;
			case 0x1B: ReadStart(2); return true;
			default: return false;
		}
		ScheduleResponse(delay);
		return true;
	}

	// A track query's answer when the source cannot give one.
	void TrackQueryFailed(u8 count)
	{
		cdr.irqCode = CDR_IRQ_ERROR;
		// The error bit goes into this answer only, not into statusByte. The zeros keep the answer
		// as long as a successful one.
		u8 bytes[4] = {static_cast<u8>(MotorStatus() | CDR_STATUS_ERROR), 0, 0, 0};
		SetResultBytes(bytes, count);
	}

	void TrackCount()
	{
		cdvdTN tn{};
		if (DoCDVDgetTN(&tn) == -1)
		{
			TrackQueryFailed(3);
			return;
		}
		cdr.trackRange[0] = itob(tn.strack);
		cdr.trackRange[1] = itob(tn.etrack);
		SetResults({MotorStatus(), cdr.trackRange[0], cdr.trackRange[1]});
		cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
	}

	void TrackStart()
	{
		const u8 track = btoi(cdr.params[0]);
		cdr.statusByte |= CDR_STATUS_MOTOR;
		cdvdTD td{};
		if (DoCDVDgetTD(track, &td) == -1)
		{
			TrackQueryFailed(4);
			return;
		}
		u8 m, s, f;
		// The answer is in disc time, which includes the 150 lead-in sectors: a track at sector 0
		// starts at 00:02:00.
		lsn_to_msf(&m, &s, &f, td.lsn + 150);
		SetResults({cdr.statusByte, itob(f), itob(s), itob(m)});
		cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
	}

	void Test()
	{
		cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
		switch (cdr.params[0])
		{
			case 0x20: SetResultBytes(Test20, sizeof(Test20)); break;
			case 0x22: SetResultBytes(Test22, sizeof(Test22)); break;
			case 0x23:
			case 0x24: SetResultBytes(Test23, sizeof(Test23)); break;
			default: break;
		}
	}

	void ReadStartResponse()
	{
		// With no read active, irqCode stays clear and cdrInterrupt raises no interrupt.
		if (cdr.readingMode == 0)
			return;
		SetResults({MotorStatus()});
		cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
		RequestSector();
		PSX_INT(IopEventId::CdrRead, static_cast<s32>(ReadTime()));
	}

	// The argument is a command byte or a CDR_PENDING code. Those codes all lie above 0x1E, the
	// highest command, so one switch serves both. A case that leaves irqCode clear causes no
	// interrupt.
	void Respond(u8 what)
	{
		switch (what)
		{
			case 0x00:
				cdr.statusByte |= CDR_STATUS_MOTOR;
				SetResults({cdr.statusByte});
				cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
				break;
			case 0x01:
				cdr.statusByte &= ~CDR_STATUS_SHELL;
				SetResults({cdr.statusByte});
				cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
				break;
			case 0x02:
			case 0x0B:
			case 0x0C:
			case 0x0D:
			case 0x0E:
				SetResults({MotorStatus()});
				cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
				break;
			case 0x03:
				// Sent before the play bit is set, so the bit first shows in a later status.
				SetResults({cdr.statusByte});
				cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
				cdr.statusByte |= CDR_STATUS_PLAY | CDR_STATUS_MOTOR;
				break;
			case 0x04:
			case 0x05:
			case CDR_PENDING_SEEK_DATA_DONE:
			case CDR_PENDING_SEEK_AUDIO_DONE:
			case CDR_PENDING_READ_TOC_DONE:
				SetResults({MotorStatus()});
				cdr.irqCode = CDR_IRQ_COMPLETE;
				break;
			case 0x07:
				cdr.statusByte |= (cdr.statusByte & CDR_STATUS_MOTOR) ? CDR_STATUS_READ : CDR_STATUS_MOTOR;
				SetResults({cdr.statusByte});
				cdr.irqCode = CDR_IRQ_COMPLETE;
				break;
			case 0x08:
				cdr.statusByte &= ~CDR_STATUS_MOTOR;
				SetResults({cdr.statusByte});
				cdr.irqCode = CDR_IRQ_COMPLETE;
				break;
			case 0x09:
				SetResults({cdr.statusByte});
				cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
				SecondResponse(CDR_PENDING_PAUSE_DONE);
				break;
			case 0x0A:
				SetResults({CDR_STATUS_MOTOR});
				cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
				// Clears the error, read and play bits before the second response, which then
				// reports only the motor.
				cdr.statusByte = CDR_STATUS_MOTOR;
				SecondResponse(CDR_PENDING_INIT_DONE);
				break;
			case 0x0F:
				SetResults({MotorStatus(), static_cast<u8>(cdr.mode), static_cast<u8>(cdr.filterFile),
					static_cast<u8>(cdr.filterChannel), 0, 0});
				cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
				break;
			case 0x10:
				// The buffer holds the sector without its sync field, so its first eight bytes are
				// the header and subheader.
				SetResultBytes(cdvdSectorBuffer, CDR_FIFO_SIZE);
				cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
				break;
			case 0x11:
			{
				// Two seconds back inside the minute: the minute is never borrowed from.
				const int second = btoi(cdr.lastPosition[1]) - 2;
				// Second 0x01 gives -1, which becomes 59 and is sent as 0x59.
				const u8 back = itob(static_cast<u32>(second < 0 ? second + 60 : second));
				SetResults({1, 1, cdr.lastPosition[0], back, cdr.lastPosition[2], cdr.lastPosition[0], cdr.lastPosition[1],
					cdr.lastPosition[2]});
				cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
				break;
			}
			case 0x13: TrackCount(); break;
			case 0x14: TrackStart(); break;
			case 0x15:
				SetResults({MotorStatus()});
				cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
				SecondResponse(CDR_PENDING_SEEK_DATA_DONE);
				break;
			case 0x16:
				SetResults({MotorStatus()});
				cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
				SecondResponse(CDR_PENDING_SEEK_AUDIO_DONE);
				break;
			case 0x19: Test(); break;
			case 0x1A:
				SetResults({MotorStatus()});
				cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
				SecondResponse(CDR_PENDING_DISC_ID);
				break;
			case 0x1C:
				SetResults({CDR_STATUS_MOTOR});
				cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
				cdr.statusByte = CDR_STATUS_MOTOR;
				break;
			case 0x1E:
				SetResults({MotorStatus()});
				cdr.irqCode = CDR_IRQ_ACKNOWLEDGE;
				SecondResponse(CDR_PENDING_READ_TOC_DONE);
				break;
			case CDR_PENDING_PAUSE_DONE:
				cdr.statusByte = static_cast<u8>((cdr.statusByte & ~CDR_STATUS_READ) | CDR_STATUS_MOTOR);
				SetResults({cdr.statusByte});
				cdr.irqCode = CDR_IRQ_COMPLETE;
				break;
			case CDR_PENDING_INIT_DONE:
				SetResults({cdr.statusByte});
				cdr.irqCode = CDR_IRQ_COMPLETE;
				break;
			case CDR_PENDING_DISC_ID:
				SetResults({0x00, 0x80, 0x00, 0x00, 'W', 'E', 'X', 'L'});
				cdr.irqCode = CDR_IRQ_COMPLETE;
				break;
			case CDR_PENDING_READ_START: ReadStartResponse(); break;
			default: break;
		}
	}

	// A copy of the sector's bytes from `transferPos` on into IOP RAM: what is left of the sector,
	// then zeros. The position stops at the sector's end.
	void TransferToRam(u32 madr, u32 bytes)
	{
		// Limiting the position first keeps the unsigned subtraction below from wrapping. From
		// position 12, a request for 2340 bytes copies 2328 and adds 12 zeros.
		const u32 pos = std::min(cdr.transferPos, CDR_SECTOR_BYTES);
		const u32 from_sector = std::min(bytes, CDR_SECTOR_BYTES - pos);
		iopCopyToRam(madr, cdvdSectorBuffer + pos, from_sector);
		iopFillRam(madr + from_sector, 0, bytes - from_sector);
		iopClearRange(madr, bytes);
		cdr.transferPos = pos + from_sector;
	}

	bool IsValidRecord(const cdrStruct& r, std::string* why)
	{
		const auto within = [&](const char* name, u32 value, u32 limit)
		{
			if (value <= limit)
				return true;
			*why = fmt::format("{} is {}, more than {}", name, value, limit);
			return false;
		};
		// A transfer position equal to the sector size is valid: it means all bytes were taken.
		// The result count is checked before it serves as the limit for the result position.
		return within("the transfer position", r.transferPos, CDR_SECTOR_BYTES) &&
			within("the parameter count", r.paramCount, CDR_FIFO_SIZE) &&
			within("the parameter position", r.paramPos, CDR_FIFO_SIZE) &&
			within("the result count", r.resultCount, CDR_FIFO_SIZE) && within("the result position", r.resultPos, r.resultCount);
	}
} // namespace

u8 cdrRead0()
{
	// Keeps the index and busy bits and always sets bits 3 and 4. Bits 5 and 6 are built anew on
	// each read, so the value stored back in control cannot leave them stale.
	u8 value = static_cast<u8>((cdr.control & 0x87) | 0x18);
	if (cdr.resultReady)
		value |= 0x20;
	if (cdr.dataReady)
		value |= 0x40;
	cdr.control = value;
	return Image(0, value);
}

void cdrWrite0(u8 value)
{
	cdr.control = static_cast<u8>((cdr.control & 0xFC) | value);
	// Selecting index 0 also empties the parameter FIFO and drops an unread answer.
	if (value == 0)
	{
		ClearParams();
		cdr.resultReady = 0;
	}
}

u8 cdrRead1()
{
	u8 value = 0;
	if (cdr.resultReady && IndexBit() && cdr.resultPos < cdr.resultCount)
	{
		value = cdr.results[cdr.resultPos++];
		// Taking the last byte puts out the result bit of register 0; further reads give 0.
		if (cdr.resultPos >= cdr.resultCount)
			cdr.resultReady = 0;
	}
	return Image(1, value);
}

void cdrWrite1(u8 command)
{
	cdr.command = command;
	cdr.dataReady = 0;
	// With the index bit set, the byte is recorded but no command starts.
	if (IndexBit())
		return;
	if (!StartCommand(command))
		DevCon.Warning("Unknown CD Cmd: %x\n", command);
}

u8 cdrRead2()
{
	if (!cdr.transferReady || cdr.transferPos >= CDR_SECTOR_BYTES)
		return 0;
	return cdvdSectorBuffer[cdr.transferPos++];
}

void cdrWrite2(u8 value)
{
	if (!IndexBit())
	{
		// A ninth parameter is dropped without notice.
		if (cdr.paramPos < CDR_FIFO_SIZE)
		{
			cdr.params[cdr.paramPos++] = value;
			cdr.paramCount++;
		}
		return;
	}
	if (value == 7)
	{
		ClearParams();
		cdr.resultReady = 0;
		// Also selects index 0 and drops the busy bit.
		cdr.control = 0;
		return;
	}
	cdr.interruptMask = value;
}

u8 cdrRead3()
{
	u8 value = 0;
	// An acknowledge, code 3, reads as 0xE3 with the index bit set. With it clear, a waiting
	// interrupt shows only as 0xFF.
	if (cdr.irqCode != CDR_IRQ_NONE)
		value = IndexBit() ? static_cast<u8>(cdr.irqCode | 0xE0) : 0xFF;
	return Image(3, value);
}

void cdrWrite3(u8 value)
{
	if (value == 0x80 && !IndexBit() && cdr.transferReady == 0)
	{
		cdr.transferReady = 1;
		// Starting at 12 skips the 4-byte header and 8-byte subheader, so the first byte read is
		// user data.
		cdr.transferPos = (cdr.mode & CDR_MODE_WHOLE_SECTOR) ? 0 : 12;
		return;
	}
	if (value == 7 && IndexBit())
	{
		cdr.irqCode = CDR_IRQ_NONE;
		// CDR_PENDING_NONE means the last response was delivered and left no successor, so the
		// slot becomes empty. A code still there is the next response, and this acknowledgement
		// starts its delay.
		if (cdr.pendingIrq == CDR_PENDING_NONE)
			cdr.pendingIrq = 0;
		else if (cdr.pendingIrq != 0)
			ScheduleResponse(cdr.deferredCycles);
	}
}

void cdrInterrupt()
{
	if (cdr.irqCode != CDR_IRQ_NONE)
	{
		ScheduleResponse(kCommandDelay);
		return;
	}
	const u8 what = cdr.pendingIrq;
	// Emptied before Respond runs, because Respond may store a second response in the same slot.
	cdr.pendingIrq = CDR_PENDING_NONE;
	cdr.control &= ~0x80;
	Respond(what);
	if (cdr.irqCode != CDR_IRQ_NONE && cdr.interruptMask != kResponsesMasked)
		iopIntcIrq(kCdRomLine);
}

void cdrReadInterrupt()
{
	if (cdr.readingMode == 0)
		return;
	// The buffer is not refilled until the IOP acknowledges, so the sector announced by the last
	// interrupt stays readable.
	if (cdr.irqCode != CDR_IRQ_NONE)
	{
		PSX_INT(IopEventId::CdrRead, static_cast<s32>(kSectorRetryDelay));
		return;
	}

	cdr.dataReady = 1;
	cdr.statusByte = static_cast<u8>((cdr.statusByte & 0x9F) | CDR_STATUS_READ);
	SetResults({cdr.statusByte});

	if (cdr.readResult == 0)
	{
		// -2 means the data is not there yet; the thread yields and asks again until the source
		// delivers or fails.
		while ((cdr.readResult = DoCDVDgetBuffer(cdvdSectorBuffer)) == -2)
			std::this_thread::yield();
	}

	if (cdr.readResult != 0)
	{
		// The IOP sees the error when it next looks; the read is tried again meanwhile.
		DevCon.Warning("CD err");
		std::memset(cdvdSectorBuffer, 0, CDR_CLEARED_BYTES);
		cdr.irqCode = CDR_IRQ_ERROR;
		cdr.statusByte |= CDR_STATUS_ERROR;
		// The answer was filled in before the read was known to have failed, so its status byte is
		// replaced here.
		cdr.results[0] = cdr.statusByte;
		// The position has not advanced, so this asks for the same sector again.
		RequestSector();
		PSX_INT(IopEventId::CdrRead, static_cast<s32>(ReadTime()));
		return;
	}

	cdr.irqCode = CDR_IRQ_DATA_READY;
	// Must come before RequestSector, which would otherwise fetch the sector just delivered.
	AdvanceSetPosition();
	cdr.transferReady = 0;
	if ((cdvdSectorBuffer[kSubmodeByte] & kSubmodeEndOfFile) && (cdr.mode & CDR_MODE_AUTO_PAUSE))
	{
		DevCon.Warning("CD AutoPausing Read");
		// No next sector is requested. The pause answer waits in the slot until the IOP
		// acknowledges this sector's data interrupt.
		cdr.pendingIrq = 0x09;
		cdr.deferredCycles = kSecondResponseDelay;
	}
	else
	{
		RequestSector();
		PSX_INT(IopEventId::CdrRead, static_cast<s32>(ReadTime()));
	}
	iopIntcIrq(kCdRomLine);
}

void cdrDma3(u32 madr, u32 bcr)
{
	// The low half of bcr counts 32-bit words, so 0x200 asks for 2048 bytes.
	if (cdr.transferReady)
		TransferToRam(madr, (bcr & 0xFFFF) * 4);
	else
		DevCon.Warning("*** DMA 3 *** NOT READY");
}

void setPs1CDVDSpeed(int speed)
{
	cdReadTime = ReadTimeForSpeed(speed < 0 ? 0 : static_cast<u32>(speed));
}

void cdrReset()
{
	std::memset(&cdr, 0, sizeof(cdr));
	// The filter values are the fields that do not start at zero, so they are set after the record
	// is cleared.
	cdr.filterFile = 1;
	cdr.filterChannel = 1;
	cdReadTime = (PSXCLK / 1757) * 2;
}

bool SaveStateBase::cdrFreeze()
{
	if (!FreezeTag("cdrom"))
		return false;
	if (IsSaving())
	{
		// Record first, then buffer: loading reads them back in the same order.
		FreezeMem(&cdr, static_cast<int>(sizeof(cdr)));
		FreezeMem(cdvdSectorBuffer, static_cast<int>(sizeof(cdvdSectorBuffer)));
		return IsOkay();
	}

	// Through copies: a block whose positions or counts reach outside their buffers is refused and
	// the controller keeps what it had.
	cdrStruct loaded;
	u8 buffer[CDVD_SECTOR_BUFFER_SIZE];
	FreezeMem(&loaded, static_cast<int>(sizeof(loaded)));
	FreezeMem(buffer, static_cast<int>(sizeof(buffer)));
	// Checked before the record is examined, because a failed read may not have filled it.
	if (!IsOkay())
		return false;
	std::string why;
	if (!IsValidRecord(loaded, &why))
	{
		Console.Error("Savestate data corruption detected in the cdrom block: %s", why.c_str());
		m_error = true;
		return false;
	}
	cdr = loaded;
	std::memcpy(cdvdSectorBuffer, buffer, sizeof(buffer));
	return true;
}
