// The CDVD drive between commands: the drive record, the spin and seek model that turns seeks and
// reads into IOP cycles, the events it schedules on the IOP (action done, sector read, sector
// buffered), the sector DMA into IOP memory, the tray, the once-a-second clock and the save-state
// block.
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/CDVD/CDVDiop.h"
#include "wexlo/emu/CDVD/CdRom.h"

#include "common/Console.h"
#include "wexlo/SaveState.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/Counters.h"
#include "wexlo/emu/SIO/Sio.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
	// In these pairs index 0 is CD and 1 is DVD, picked by the isDvd flag. The first two are
	// figures for speed 1 and are multiplied by the drive's speed, which the third caps in CLV
	// mode.
	constexpr float kSectorsPerSecond[2] = {75.0f, 675.0f};
	constexpr float kBaseRpm[2] = {497.0f, 1515.0f};
	constexpr float kClvSpeedCap[2] = {10.3f, 1.6f};
	constexpr float kCdDiscSectors = 360000.0f;
	constexpr float kDvdDiscSectors = 2298496.0f;
	// Distances in sectors that sort a seek in cdvdStartSeek. On a DVD, 10 sectors stay within the
	// running stream, 5000 cost a fast seek and 20000 a full one.
	constexpr u32 tbl_ContigiousSeekDelta[3] = {8, 16, 16};
	constexpr u32 tbl_FastSeekDelta[3] = {4371, 14764, 13360};
	constexpr int kFastSeekCycles = 1105920;
	constexpr int kFullSeekCycles = 3686400;
	constexpr u32 kDvdHeaderBlockSize = 2064;
	// DMA channel 3's control words: the drive's sector DMA and the CD-ROM controller's two modes.
	constexpr u32 kDriveDmaMode = 0x41000200;
	constexpr u32 kCdRomDmaMode = 0x11000000;
	constexpr u32 kCdRomDmaModeBurst = 0x11400100;

	bool FastCdvdDelay(u32 cycles)
	{
		return EmuConfig.Speedhacks.fastCDVD && cycles >= 2 && cycles < static_cast<u32>(kFullSeekCycles);
	}

	// With the speed hack on, 1000 cycles become 500. A count of 1 stays, as halving would make it
	// 0, and so do counts of a full seek or longer.
	u32 FastCdvdRule(u32 cycles)
	{
		return FastCdvdDelay(cycles) ? static_cast<u32>(static_cast<float>(cycles) / 2.0f) : cycles;
	}

	bool EventPending(IopEventId id)
	{
		return (psxRegs.eventMask & IopEventBit(id)) != 0;
	}

	// EventPending tests this same bit, so after a cancel CDVDSECTORREADY_INT is free to schedule
	// the event at a new time.
	void CancelEvent(IopEventId id)
	{
		psxRegs.eventMask &= ~IopEventBit(id);
	}

	// The cycles a sector's transfer to the IOP takes.
	int BlockTransferCycles()
	{
		// Twelve cycles per 32-bit word: a 2064-byte block is 516 words and takes 6192 cycles.
		return static_cast<int>(cdvd.blockSize / 4) * 12;
	}

	bool IsLayeredDvdType(u8 type)
	{
		return type == CDVD_TYPE_DETCTDVDS || type == CDVD_TYPE_DETCTDVDD || type == CDVD_TYPE_PS2DVD;
	}

	// How far out the head is, 0 at the inside of the disc (or of the second layer).
	float HeadPosition()
	{
		// Reads seekToSector, not sector, so the target has to be stored before any speed is
		// worked out. The result is not clamped to 1. On a single-layer DVD, sector 1149248 gives
		// 0.5.
		if (!IsLayeredDvdType(cdvd.discType))
			return static_cast<float>(cdvd.seekToSector) / kCdDiscSectors;
		u32 offset = 0;
		s32 dual_type = 0;
		u32 layer1_start = 0;
		if (DoCDVDgetDualInfo(&dual_type, &layer1_start) == 0 && cdvd.seekToSector >= layer1_start)
			offset = layer1_start;
		return static_cast<float>(cdvd.seekToSector - offset) / kDvdDiscSectors;
	}

	// Cycles from a time worked out in single precision. A head far past the disc's size (a seek
	// the guest may ask for anywhere) or a speed of 0 gives no finite positive time: such a time
	// takes the nearest count in range instead of an undefined conversion. The cap, seven seconds,
	// is far past any real revolution or sector and leaves the sums of a seek inside an int.
	constexpr u32 kMaxTimeCycles = 0x10000000;
	u32 SaturatingCycles(float cycles)
	{
		// Written as a negated comparison so that NaN, which fails every comparison, also gives 0.
		// Infinity is caught by the cap below.
		if (!(cycles > 0.0f))
			return 0;
		if (cycles >= static_cast<float>(kMaxTimeCycles))
			return kMaxTimeCycles;
		return static_cast<u32>(cycles);
	}

	bool IsCav()
	{
		// The top bit selects constant angular velocity; without it the drive runs at constant
		// linear velocity.
		return (cdvd.spindleCtrl & 0x80) != 0;
	}

	// In CAV mode the revolutions stay fixed. In CLV mode they fall as the head moves out, by a
	// factor from 1.4 at position 0 to 0.8 at 1. A DVD at speed 4 is capped to 1.6, so it turns at
	// 1.6 * 1515 * 1.4 = 3393.6 rpm at the inside and 1939.2 at the outside.
	float RotationsPerMinute(bool isDvd)
	{
		if (IsCav())
			return static_cast<float>(cdvd.speed) * kBaseRpm[isDvd];
		const float p = HeadPosition();
		return std::min(static_cast<float>(cdvd.speed), kClvSpeedCap[isDvd]) * kBaseRpm[isDvd] * (1.0f - 0.6f * p + 0.4f);
	}

	// The counterpart of RotationsPerMinute: here CLV gives a constant sector rate, while in CAV
	// the rate grows outwards from 0.4 to 1.0 of the full figure. A DVD at speed 4 in CLV reads
	// 1.6 * 675 = 1080 sectors a second wherever the head is.
	s32 SectorReadTime(bool isDvd)
	{
		float sectors_per_second;
		if (IsCav())
			sectors_per_second = (0.6f * HeadPosition() + 0.4f) * static_cast<float>(cdvd.speed) * kSectorsPerSecond[isDvd];
		else
			sectors_per_second = std::min(static_cast<float>(cdvd.speed), kClvSpeedCap[isDvd]) * kSectorsPerSecond[isDvd];
		return static_cast<s32>(SaturatingCycles(static_cast<float>(PSXCLK) / sectors_per_second));
	}

	// Revolutions a minute of a revolution time; 0 for none.
	float RpmOfRotation(s32 rotation)
	{
		return rotation > 0 ? 60.0f * static_cast<float>(PSXCLK) / static_cast<float>(rotation) : 0.0f;
	}

	void DetectDisc()
	{
		// Track 0's lsn becomes the limit that reads are checked against. Without a disc, or when
		// the query fails, maxSector keeps its earlier value.
		cdvd.discType = static_cast<u8>(DoCDVDdetectDiskType());
		if (cdvd.discType != CDVD_TYPE_NODISC)
		{
			cdvdTD td{};
			if (DoCDVDgetTD(0, &td) == 0)
				cdvd.maxSector = td.lsn;
		}
	}

	bool FastBootInProgress()
	{
		return GetCdvdVMQueries().fast_boot_in_progress();
	}

	void EndDma3()
	{
		// The busy bit goes first, so the channel already reads as finished when its interrupt is
		// raised.
		iopDma3SetChcr(iopDma3Chcr() & ~IOP_DMA_BUSY);
		psxDmaInterrupt(3);
	}

	// The DVD block the IOP receives: the layer and sector ID, the user data, and an empty trailer.
	void BuildDvdBlock(u8* block)
	{
		s32 dual_type = 0;
		u32 layer1_start = 0;
		DoCDVDgetDualInfo(&dual_type, &layer1_start);
		u32 id;
		u8 layer;
		if (dual_type == 2 && cdvd.sector >= layer1_start)
		{
			id = ~(layer1_start + 0x30000 - 1);
			layer = 0x21;
		}
		else if (dual_type == 1 && cdvd.sector >= layer1_start)
		{
			// Numbering restarts on the second layer: the fifth sector after its first has ID
			// 0x30005, the same as sector 5 of the first layer, and only the layer byte tells them
			// apart.
			id = cdvd.sector - layer1_start + 0x30000;
			layer = 0x21;
		}
		else
		{
			id = cdvd.sector + 0x30000;
			layer = 0x20;
		}
		std::memset(block, 0, kDvdHeaderBlockSize);
		block[0] = layer;
		// The ID is stored high byte first, so 0x30005 becomes 03 00 05.
		block[1] = static_cast<u8>(id >> 16);
		block[2] = static_cast<u8>(id >> 8);
		block[3] = static_cast<u8>(id);
		// Twelve bytes of head and 2048 of data leave the last four of the 2064 as the zeros
		// written above.
		std::memcpy(block + 12, cdvdSectorBuffer, 2048);
	}

	// True means the sector is in cdvdSectorBuffer. False means the caller must stop at once,
	// since any retry has already been scheduled as a new read event.
	bool ReadFromSource()
	{
		// An error left by the track request itself skips the fetch and goes straight to the retry
		// count.
		if (cdvd.readError == 0)
		{
			// -2 means the data is not there yet, so this waits in place, yielding the thread,
			// until the source delivers or fails.
			while ((cdvd.readError = DoCDVDgetBuffer(cdvdSectorBuffer)) == -2)
				std::this_thread::yield();
		}
		if (cdvd.readError == 0)
		{
			// Marks the buffer as filled, so that a later read event for the same sector, such as
			// one that waited for the DMA, does not fetch it again.
			cdvd.reading = 0;
			return true;
		}

		// With retryMax at 3, the first three failures each ask for the track again and the fourth
		// gives up.
		if (++cdvd.retryCount <= cdvd.retryMax)
		{
			Log::Write(LOGLEVEL_ERROR, Color_StrongRed,
				fmt::format("CDVD read err, retrying... (attempt {} of {})", cdvd.retryCount, cdvd.retryMax));
			cdvd.readError = DoCDVDreadTrack(cdvd.sector, static_cast<int>(cdvd.readMode));
			CDVDREAD_INT(cdvd.readTime);
		}
		else
		{
			Log::Write(LOGLEVEL_ERROR, Color_StrongRed, fmt::format("CDVD READ ERROR, sector = {}", cdvd.sector));
		}
		return false;
	}

	void AdvanceClock()
	{
		static constexpr u8 kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
		cdvdRTC& rtc = cdvd.rtc;
		// Each unit carries into the next only when it overflows, and the early returns end the
		// chain.
		if (++rtc.second < 60)
			return;
		rtc.second = 0;
		if (++rtc.minute < 60)
			return;
		rtc.minute = 0;
		if (++rtc.hour < 24)
			return;
		rtc.hour = 0;
		// A month a save state or the guest left out of range lasts 31 days.
		u8 days = rtc.month >= 1 && rtc.month <= 12 ? kMonthDays[rtc.month - 1] : 31;
		// The year runs from 0 to 99, and year 0 counts as a leap year. A second after 23:59:59 on
		// 28 February it becomes the 29th in year 4, but 1 March in year 5.
		if (rtc.month == 2 && rtc.year % 4 == 0)
			days = 29;
		if (++rtc.day <= days)
			return;
		rtc.day = 1;
		if (++rtc.month <= 12)
			return;
		rtc.month = 1;
		if (++rtc.year < 100)
			return;
		rtc.year = 0;
	}

	// The sizes the drive moves, and 0 of a drive record never reset.
	constexpr u32 kBlockSizes[] = {0, 2048, 2064, 2328, 2340, 2352, 2368};

	// What a loaded block must hold so that the registers and the DMA stay inside their buffers.
	bool IsValidDriveRecord(const cdvdStruct& d, std::string* why)
	{
		const auto within = [&](const char* name, u32 value, u32 limit)
		{
			if (value <= limit)
				return true;
			*why = fmt::format("{} is {}, more than {}", name, value, limit);
			return false;
		};
		// The result position is held to the result count, which the check before it has already
		// held to the buffer. Sixteen is the most cdvdSectorReady ever buffers.
		if (!within("the N-parameter count", d.nParamCount, CDVD_PARAM_BUFFER_SIZE) ||
			!within("the N-parameter position", d.nParamPos, CDVD_PARAM_BUFFER_SIZE) ||
			!within("the S-parameter count", d.sParamCount, CDVD_PARAM_BUFFER_SIZE) ||
			!within("the S-parameter position", d.sParamPos, CDVD_PARAM_BUFFER_SIZE) ||
			!within("the S-result count", d.sResultCount, CDVD_PARAM_BUFFER_SIZE) ||
			!within("the S-result position", d.sResultPos, d.sResultCount) ||
			!within("the buffered sector count", d.sectorsBuffered, 16))
			return false;
		// cdvdReadSector copies and advances the DMA by this size, so only listed values may come
		// in from a save state.
		if (std::find(std::begin(kBlockSizes), std::end(kBlockSizes), d.blockSize) == std::end(kBlockSizes))
		{
			*why = fmt::format("the block size {} is none the drive moves", d.blockSize);
			return false;
		}
		// cdvdVsync compares this count with the field rate: NaN or infinity would pass for a full
		// second on every field, and a large negative count would hold the clock still.
		if (!std::isfinite(d.rtcFrames) || d.rtcFrames < 0.0)
		{
			*why = "the clock's field count is not a count";
			return false;
		}
		return true;
	}
} // namespace

bool cdvdIsDvd(u8 disc_type)
{
	return disc_type == CDVD_TYPE_DETCTDVDS || disc_type == CDVD_TYPE_DETCTDVDD || disc_type == CDVD_TYPE_PS2DVD ||
		disc_type == CDVD_TYPE_DVDV;
}

void cdvdReset()
{
	std::memset(&cdvd, 0, sizeof(cdvd));
	cdvd.sDataStatus = 0x40;
	cdvd.readyFlags = CDVD_READY_IDLE;
	// cdvdCtrlTrayClose does nothing unless the status is tray open, so this has to be set before
	// the call that ends the reset and detects the disc.
	cdvd.driveStatus = CDVD_STATUS_TRAY_OPEN;
	cdvd.stickyStatus = CDVD_STATUS_TRAY_OPEN;
	cdvd.blockSize = kDvdHeaderBlockSize;
	cdvd.speed = 4;
	// These two are what the speed model gives for a DVD at speed 4 in CLV with the head at the
	// inside: 1080 sectors a second, and 3393.6 rpm, which is 17.68034 ms a turn.
	cdvd.readTime = static_cast<u32>(static_cast<float>(PSXCLK) / 1080.0f);
	cdvd.rotationTime = static_cast<s32>((PSXCLK / 1000) * 17.68034);
	cdvdSetClockAtReset();
	cdvdCtrlTrayClose();
}

void cdvdSetIrq(u8 bits)
{
	// A bit still pending raises no second interrupt, though it stays set.
	if (cdvd.interruptFlags & bits)
	{
		DevCon.Warning("CDVD trying to double issue IRQ %x", bits);
	}
	else
	{
		iopIntcIrq(2);
		psxSetNextBranchDelta(20);
	}
	cdvd.interruptFlags |= bits;
	// An interrupt ends the command an abort was aimed at, so the request is dropped here and the
	// abort paths need not clear it themselves.
	cdvd.abortRequested = 0;
}

// With 0 cycles the action runs inside this call, so the drive's state and interrupt have already
// changed when it returns.
void CDVD_INT(int cycles)
{
	if (cycles == 0)
		cdvdActionInterrupt();
	else
		PSX_INT(IopEventId::CdvdAction, cycles);
}

void CDVDREAD_INT(u32 cycles)
{
	PSX_INT(IopEventId::CdvdRead, static_cast<s32>(FastCdvdRule(cycles)));
}

void CDVDSECTORREADY_INT(u32 cycles)
{
	// A pending event keeps its time, so repeated calls do not push the next sector back. Where a
	// new time must win, cdvdStartSeek cancels the event first.
	if (!EventPending(IopEventId::CdvdSectorReady))
		PSX_INT(IopEventId::CdvdSectorReady, static_cast<s32>(FastCdvdRule(cycles)));
}

u32 cdvdRotationTime(bool isDvd)
{
	const float ms_per_rotation = 1000.0f / (RotationsPerMinute(isDvd) / 60.0f);
	return SaturatingCycles(static_cast<float>(PSXCLK / 1000) * ms_per_rotation);
}

// Returns the cycles the command has to wait and leaves scheduling the action or read event to the
// caller; the sector-ready event it schedules itself. cdvd.action must already be set, because a
// plain seek is timed differently from a read.
int cdvdStartSeek(u32 newsector, bool isDvd, bool cavToClv)
{
	const int bs = BlockTransferCycles();
	// Must precede the two time calculations below, which take the head's position from it.
	cdvd.seekToSector = newsector;
	// The signed 64-bit difference keeps backward seeks short: from sector 100 to 90 is 10, where
	// unsigned arithmetic would wrap to over four billion.
	const u32 delta = static_cast<u32>(std::llabs(static_cast<s64>(newsector) - static_cast<s64>(cdvd.sector)));
	cdvd.readyFlags = CDVD_READY_BUSY;
	cdvd.readStarted = 0;
	cdvd.reading = 1;
	// Saved before it is overwritten, since the spindle's change of speed is measured against it.
	const s32 old_rotation = cdvd.rotationTime;
	cdvd.rotationTime = static_cast<s32>(cdvdRotationTime(isDvd));
	cdvd.readTime = static_cast<u32>(SectorReadTime(isDvd));

	int spin = 0;
	if (cavToClv && cdvd.spinning)
	{
		const float change = std::abs(RpmOfRotation(cdvd.rotationTime) - RpmOfRotation(old_rotation));
		// The factor is milliseconds per rpm of change, so a difference of 1000 rpm costs about 55
		// ms.
		spin = static_cast<int>(SaturatingCycles(static_cast<float>(PSXCLK / 1000) * change * 0.054950494f));
		cdvd.sectorsBuffered = 0;
		CancelEvent(IopEventId::CdvdSectorReady);
	}

	cdvd.driveStatus = CDVD_STATUS_SEEK;
	int seek = 0;
	bool full_seek = false;
	bool stay = false;
	if (!cdvd.spinning)
	{
		// Spinning up takes a third of a second however far the target is, because this branch is
		// taken before the distance is looked at.
		seek = static_cast<int>(PSXCLK / 3);
		cdvd.spinning = 1;
		cdvd.sectorsBuffered = 0;
		CDVDSECTORREADY_INT(cdvd.readTime + PSXCLK / 3);
		stay = delta == 0 && cdvd.action != cdvdAction_Seek;
	}
	else if (delta >= tbl_ContigiousSeekDelta[isDvd])
	{
		// Set for fast and full seeks alike. It makes the function return the seek time alone,
		// without the half turn added further down.
		full_seek = true;
		cdvd.sectorsBuffered = 0;
		CancelEvent(IopEventId::CdvdSectorReady);
		seek = spin + (delta < tbl_FastSeekDelta[isDvd] ? kFastSeekCycles : kFullSeekCycles);
	}
	else if (spin != 0)
	{
		seek = spin;
		stay = delta == 0 && cdvd.action != cdvdAction_Seek;
	}
	else if (cdvd.action == cdvdAction_Seek)
	{
		seek = 0;
	}
	else if (newsector != cdvd.sector)
	{
		seek = 0;
		// Sectors skipped over count as used up: with 10 buffered, a distance of 3 leaves 7, while
		// 10 or more empties the buffer and drops the sector on its way.
		if (delta < cdvd.sectorsBuffered)
		{
			cdvd.sectorsBuffered = static_cast<u8>(cdvd.sectorsBuffered - delta);
		}
		else
		{
			cdvd.sectorsBuffered = 0;
			CancelEvent(IopEventId::CdvdSectorReady);
		}
	}
	else
	{
		// The head is already on the wanted sector. Marking the read as started stops
		// cdvdReadInterrupt from setting it up again, and a buffered sector costs only its
		// transfer. With nothing buffered or on the way, the half turn below still applies.
		cdvd.driveStatus = CDVD_STATUS_READ;
		cdvd.readStarted = 1;
		cdvd.reading = 1;
		cdvd.retryCount = 0;
		if (cdvd.sectorsBuffered > 0)
			return bs;
		if (EventPending(IopEventId::CdvdSectorReady))
		{
			seek = psxRemainingCycles(IopEventId::CdvdSectorReady) + bs;
			stay = true;
		}
	}

	if (full_seek)
	{
		CDVDSECTORREADY_INT(static_cast<u32>(seek));
		return seek;
	}
	// The stream continues without a wait for the disc to turn: either sectors remain in the
	// buffer or the head has not moved.
	if (stay || cdvd.sectorsBuffered > 0)
	{
		if (EventPending(IopEventId::CdvdSectorReady))
			return seek + bs;
		CDVDSECTORREADY_INT(cdvd.readTime + static_cast<u32>(seek));
		return static_cast<int>(cdvd.readTime) + seek + bs;
	}

	// On average a sector takes half a revolution to come round to the head.
	const int half = static_cast<int>(cdvdRotationTime(cdvdIsDvd(cdvd.discType)) / 2);
	if (cdvd.action == cdvdAction_Seek)
	{
		// A plain seek reads nothing, so the buffer and its event are dropped and no sector time
		// is added.
		cdvd.sectorsBuffered = 0;
		CancelEvent(IopEventId::CdvdSectorReady);
		return seek + half;
	}
	const int t = half + seek + static_cast<int>(cdvd.readTime);
	CDVDSECTORREADY_INT(static_cast<u32>(t));
	return t + bs;
}

// Checks a read before it starts; false leaves the reason in errorCode. With maxSector at 1000,
// sector 999 is the last one allowed. Only the first sector is tested here, and cdvdReadInterrupt
// tests each later one as it gets there.
bool cdvdReadErrorHandler()
{
	if (cdvd.sectorCount <= 0)
	{
		DevCon.Warning("Bad Sector Count Error");
		cdvd.errorCode = CDVD_ERROR_SECTOR_COUNT;
		return false;
	}
	if (cdvd.seekToSector >= cdvd.maxSector)
	{
		DevCon.Warning("Error reading past end of disc");
		cdvd.errorCode = CDVD_ERROR_PAST_END;
		return false;
	}
	return true;
}

void cdvdSectorReady()
{
	if (cdvd.sectorsBuffered < 16)
	{
		// The event schedules itself again until 16 sectors are held, then stops.
		// cdvdReadInterrupt starts it again after taking one out.
		cdvd.sectorsBuffered++;
		if (cdvd.sectorsBuffered < 16)
			CDVDSECTORREADY_INT(cdvd.readTime);
	}
	// A full buffer pauses the drive only when no fetch from the source is outstanding.
	if (cdvd.sectorsBuffered == 16 && cdvd.reading == 0)
		cdvd.driveStatus = CDVD_STATUS_PAUSE;
}

void cdvdActionInterrupt()
{
	// Kept in a local because the stop and seek cases write readyFlags again; an abort's error
	// flag would otherwise be overwritten. The aborted action still takes effect, so a seek still
	// moves the head.
	u8 ready = CDVD_READY_IDLE;
	if (cdvd.abortRequested)
	{
		Console.Warning("Action Abort %d", cdvd.action);
		cdvd.readyFlags = CDVD_READY_ERROR;
		cdvd.errorCode = CDVD_ERROR_ABORTED;
		cdvd.driveStatus = CDVD_STATUS_PAUSE;
		cdvd.sectorsBuffered = 0;
		cdvd.waitingDma = 0;
		CancelEvent(IopEventId::CdvdAction);
		CancelEvent(IopEventId::CdvdSectorReady);
		ready = CDVD_READY_ERROR;
	}

	switch (cdvd.action)
	{
		case cdvdAction_Stop:
			cdvd.spinning = 0;
			cdvd.readyFlags = ready;
			cdvd.sector = 0;
			cdvd.driveStatus = CDVD_STATUS_STOP;
			break;
		case cdvdAction_Standby: DevCon.Warning("CDVD Standby Call"); [[fallthrough]];
		case cdvdAction_Seek:
			cdvd.spinning = 1;
			cdvd.readyFlags = ready;
			cdvd.sector = cdvd.seekToSector;
			cdvd.driveStatus = CDVD_STATUS_PAUSE;
			// Standby goes on to fill the buffer from the new position, while a seek just stops
			// there.
			if (cdvd.action == cdvdAction_Standby)
			{
				cdvd.sectorsBuffered = 0;
				CDVDSECTORREADY_INT(cdvd.readTime);
			}
			break;
		default:
			cdvd.readyFlags = CDVD_READY_ERROR;
			cdvd.driveStatus = CDVD_STATUS_PAUSE;
			break;
	}

	cdvd.action = cdvdAction_None;
	cdvdSetIrq(CDVD_IRQ_COMMAND_COMPLETE);
}

// One step of a read, handing over at most one sector. It fetches from the source if needed, waits
// for a buffered sector, starts the DMA copy, then schedules the next step or raises the
// completion interrupt. Running out of DMA room suspends the chain until psxDma3 schedules it
// again.
void cdvdReadInterrupt()
{
	cdvd.readyFlags = CDVD_READY_BUSY;
	cdvd.driveStatus = CDVD_STATUS_READ;
	cdvd.waitingDma = 0;
	// Only the first step takes the sector from the seek target; later steps carry on from the
	// sector reached.
	if (!cdvd.readStarted)
	{
		cdvd.spinning = 1;
		cdvd.retryCount = 0;
		cdvd.readStarted = 1;
		cdvd.reading = 1;
		cdvd.sector = cdvd.seekToSector;
	}

	if (cdvd.abortRequested)
	{
		Console.Warning("Read Abort");
		cdvd.readyFlags = CDVD_READY_ERROR;
		cdvd.errorCode = CDVD_ERROR_ABORTED;
		cdvd.driveStatus = CDVD_STATUS_PAUSE;
		cdvd.waitingDma = 0;
		cdvd.sectorsBuffered = 0;
		CancelEvent(IopEventId::CdvdSectorReady);
		cdvdSetIrq(CDVD_IRQ_COMMAND_COMPLETE);
		return;
	}

	// Tested at every step, so a read may fail midway: five sectors from 998 on a disc of 1000
	// deliver 998 and 999, then end in this error.
	if (cdvd.sector >= cdvd.maxSector)
	{
		DevCon.Warning("Read past end of disc Sector %d Max Sector %d", cdvd.sector, cdvd.maxSector);
		cdvd.readyFlags = CDVD_READY_ERROR;
		cdvd.errorCode = CDVD_ERROR_READ_PAST_END;
		cdvd.driveStatus = CDVD_STATUS_PAUSE;
		cdvd.waitingDma = 0;
		cdvdSetIrq(CDVD_IRQ_COMMAND_COMPLETE);
		return;
	}

	if (cdvd.reading && !ReadFromSource())
		return;

	if (cdvd.sectorCount > 0 && cdvd.sectorsBuffered > 0)
	{
		if (cdvdReadSector() == -1)
		{
			// The IOP programs the channel again, and psxDma3 resumes the read.
			cdvd.driveStatus = CDVD_STATUS_PAUSE;
			cdvd.waitingDma = 1;
			return;
		}
		cdvd.sectorsBuffered--;
		CDVDSECTORREADY_INT(cdvd.readTime);
		// The target moves along with the current sector, so head position and the next seek's
		// distance both start from where the read has got to.
		cdvd.seekToSector++;
		cdvd.sector++;
		cdvd.sectorCount--;
		if (cdvd.sectorCount > 0)
		{
			cdvd.retryCount = 0;
			cdvd.reading = 1;
			// The next sector is requested now, so the source can work on it while the emulated
			// delay runs.
			cdvd.readError = DoCDVDreadTrack(cdvd.sector, static_cast<int>(cdvd.readMode));
			u32 delay = static_cast<u32>(BlockTransferCycles());
			// With sectors still buffered the next step waits only for the transfer, 6192 cycles
			// for a 2064-byte block. An empty buffer adds the time until the sector-ready event,
			// which the call above has made sure is pending.
			if (cdvd.sectorsBuffered == 0)
				delay += static_cast<u32>(psxRemainingCycles(IopEventId::CdvdSectorReady));
			CDVDREAD_INT(delay);
		}
		else
		{
			cdvdSetIrq(CDVD_IRQ_COMMAND_COMPLETE);
			cdvd.readyFlags = CDVD_READY_IDLE;
			cdvd.reading = 0;
			cdvd.driveStatus = cdvd.sectorsBuffered > 15 ? CDVD_STATUS_PAUSE : CDVD_STATUS_READ;
		}
		return;
	}

	if (cdvd.sectorCount > 0)
	{
		// The disc model has no sector ready yet, so the step is repeated once one is due. The
		// fetched data stays in the buffer meanwhile, because `reading` is already 0.
		CDVDREAD_INT(static_cast<u32>(psxRemainingCycles(IopEventId::CdvdSectorReady)) + static_cast<u32>(BlockTransferCycles()));
		return;
	}

	// Reached only with no sectors left to deliver; the command completes without a transfer.
	cdvdSetIrq(CDVD_IRQ_COMMAND_COMPLETE);
	cdvd.readyFlags = CDVD_READY_IDLE;
	cdvd.driveStatus = CDVD_STATUS_PAUSE;
}

// Copies one sector to IOP memory and advances the channel, or returns -1 with nothing copied when
// the channel cannot take a whole one.
int cdvdReadSector()
{
	const u32 block_words = iopDma3BlockWords();
	const u32 blocks = iopDma3BlockCount();
	// A 2064-byte sector is 516 words: 43 blocks of 12 words hold it, 42 do not. The zero test
	// also protects the division below, and the 64-bit product cannot wrap.
	if (block_words == 0 || static_cast<u64>(block_words) * blocks * 4 < cdvd.blockSize)
	{
		if (iopDma3Chcr() & IOP_DMA_BUSY)
			EndDma3();
		return -1;
	}

	const u32 madr = iopDma3Madr();
	// Only this size has its frame built here; the others go out just as the source filled the
	// buffer.
	if (cdvd.blockSize == kDvdHeaderBlockSize)
	{
		u8 block[kDvdHeaderBlockSize];
		BuildDvdBlock(block);
		iopCopyToRam(madr, block, kDvdHeaderBlockSize);
	}
	else
	{
		iopCopyToRam(madr, cdvdSectorBuffer, std::min<u32>(cdvd.blockSize, CDVD_SECTOR_BUFFER_SIZE));
	}

	// The mask folds the address into RAM, which relies on the RAM size being a power of two. The
	// CPU core is then told which words were overwritten.
	const u32 address = madr & (iopRamSize() - 1);
	if (psxCpu)
		psxCpu->Clear(address, cdvd.blockSize / 4);
	const u32 used = cdvd.blockSize / (block_words * 4);
	const u32 left = blocks - std::min(blocks, used);
	// The channel stays busy while blocks remain: 86 blocks of 12 words still have 43 after one
	// 2064-byte sector, enough for the next step.
	iopDma3SetBlockCount(left);
	iopDma3SetMadr(madr + cdvd.blockSize);
	if (left == 0)
		EndDma3();
	return 0;
}

void psxDma3(u32 madr, u32 bcr, u32 chcr)
{
	switch (chcr)
	{
		case kDriveDmaMode:
			// The drive's channel is left busy and the read steps move the data later, ending the
			// channel when its blocks run out. A read that is not waiting needs no push, as its
			// own event will find the channel ready. A count of 0 ends the channel at once.
			if ((bcr >> 16) != 0)
			{
				// Scheduled directly, not through CDVDREAD_INT, so the speed hack does not halve
				// this delay.
				if (cdvd.waitingDma)
					PSX_INT(IopEventId::CdvdRead, BlockTransferCycles());
				return;
			}
			break;
		case kCdRomDmaMode:
		case kCdRomDmaModeBurst: cdrDma3(madr, bcr); break;
		default: break;
	}
	EndDma3();
}

s32 cdvdCtrlTrayOpen()
{
	// 0x80 reports that the tray is already open and nothing was done; cdvdCtrlTrayClose answers
	// the same way for a tray already closed.
	if (cdvd.driveStatus == CDVD_STATUS_TRAY_OPEN)
		return 0x80;
	DevCon.WriteLn("Open virtual disk tray");
	if (CDVDsys_GetSourceType() == CDVD_SourceType::Disc)
	{
		cdvdNewDiskCB();
		return 0;
	}
	DetectDisc();
	cdvd.driveStatus = CDVD_STATUS_TRAY_OPEN;
	cdvd.readyFlags = CDVD_READY_TRAY_OPEN;
	cdvd.spinning = 0;
	cdvdSetIrq(CDVD_IRQ_MEDIUM_CHANGE);
	return 0;
}

s32 cdvdCtrlTrayClose()
{
	if (cdvd.driveStatus != CDVD_STATUS_TRAY_OPEN)
		return 0x80;
	DevCon.WriteLn("Close virtual disk tray");
	if (FastBootInProgress())
	{
		DevCon.WriteLn(Color_Green, "Media already loaded (fast boot)");
		// A fast boot needs the disc at once, so the drive is ready immediately, and a timer of 0
		// keeps cdvdUpdateTrayState idle.
		cdvd.driveStatus = CDVD_STATUS_PAUSE;
		cdvd.spinning = 1;
		cdvd.readyFlags = CDVD_READY_IDLE;
		cdvd.trayTimer = 0;
		cdvd.trayState = CDVD_TRAY_CLOSED;
	}
	else
	{
		DevCon.WriteLn(Color_Green, "Detecting media");
		cdvd.driveStatus = CDVD_STATUS_STOP;
		cdvd.spinning = 0;
		cdvd.readyFlags = CDVD_READY_BUSY;
		// Timer ticks are seconds. Three lead from here to the seek, and two more to spinning and
		// ready, about five in all.
		cdvd.trayTimer = 3;
		cdvd.trayState = CDVD_TRAY_SEEKING;
	}
	DetectDisc();
	return 0;
}

void cdvdNewDiskCB()
{
	// The cached type must go before detection, or the old disc's type could be reported for the
	// new one.
	DoCDVDresetDiskTypeCache();
	DetectDisc();
	// An already ejected tray means this call brings the new disc, so it is taken in; otherwise
	// the code below ejects first. With no disc the tray stays ejected and waits for the next
	// change.
	if (FastBootInProgress() || cdvd.trayState == CDVD_TRAY_EJECTED)
	{
		if (cdvd.discType == CDVD_TYPE_NODISC)
			return;
		DevCon.WriteLn(Color_Green, "Seeking new media");
		cdvd.readyFlags = CDVD_READY_BUSY;
		cdvd.driveStatus = CDVD_STATUS_SEEK;
		cdvd.spinning = 1;
		cdvd.trayState = CDVD_TRAY_SEEKING;
		cdvd.trayTimer = 3;
		return;
	}
	DevCon.WriteLn(Color_Green, "Ejecting media");
	cdvd.driveStatus = CDVD_STATUS_TRAY_OPEN;
	cdvd.readyFlags = CDVD_READY_BUSY;
	cdvd.trayState = CDVD_TRAY_EJECTED;
	cdvd.spinning = 0;
	cdvdSetIrq(CDVD_IRQ_MEDIUM_CHANGE);
	// With a disc present the tray closes by itself after three ticks; an empty drive starts no
	// timer.
	if (cdvd.discType != CDVD_TYPE_NODISC)
		cdvd.trayTimer = 3;
}

void cdvdUpdateTrayState()
{
	// A timer of 0 is idle. Otherwise a state acts only on the tick that brings the timer to 0,
	// and it sets the timer again if another state is to follow.
	if (cdvd.trayTimer == 0 || --cdvd.trayTimer != 0)
		return;
	switch (cdvd.trayState)
	{
		case CDVD_TRAY_SEEKING:
			DevCon.WriteLn(Color_Green, "Seeking new disc");
			cdvd.driveStatus = CDVD_STATUS_SEEK;
			cdvd.trayTimer = 2;
			cdvd.trayState = CDVD_TRAY_SPINNING_UP;
			break;
		case CDVD_TRAY_SPINNING_UP: cdvd.spinning = 1; [[fallthrough]];
		case CDVD_TRAY_CLOSED:
			cdvd.trayState = CDVD_TRAY_CLOSED;
			cdvd.readyFlags = CDVD_READY_IDLE;
			cdvd.driveStatus = CDVD_STATUS_PAUSE;
			if (CDVDsys_GetSourceType() != CDVD_SourceType::NoDisc)
				DevCon.WriteLn(Color_Green, "Media ready to use");
			break;
		case CDVD_TRAY_EJECTED: cdvdCtrlTrayClose(); break;
		case CDVD_TRAY_OPEN_REQUESTED:
			cdvdCtrlTrayOpen();
			// With a disc in place, or a source that never has one, the tray shuts again after
			// three ticks.
			if (cdvd.discType != CDVD_TYPE_NODISC || CDVDsys_GetSourceType() == CDVD_SourceType::NoDisc)
			{
				cdvd.trayTimer = 3;
				cdvd.trayState = CDVD_TRAY_EJECTED;
				DevCon.WriteLn(Color_Green, "Simulating ejected media");
			}
			break;
		default: break;
	}
}

void cdvdVsync()
{
	// A medium change the Disc source noted on its read thread reaches the drive here.
	cdvdRunPendingDiscChange();

	cdvd.rtcFrames += 1.0;
	const double frequency = GetVerticalFrequency();
	if (cdvd.rtcFrames < frequency)
		return;
	// Subtracting the rate instead of clearing the count keeps the fraction: at 59.94 fields a
	// second the 60th field leaves 0.06, so the clock does not drift.
	cdvd.rtcFrames -= frequency;

	cdvdUpdateTrayState();
	sioNextFrame();
	AdvanceClock();
}

bool SaveStateBase::cdvdFreeze()
{
	if (!FreezeTag("cdvd"))
		return false;
	if (IsSaving())
	{
		// The record is stored as raw bytes, so the layout of cdvdStruct is the save format and
		// changing it changes what a state holds.
		FreezeMem(&cdvd, static_cast<int>(sizeof(cdvd)));
		return IsOkay();
	}

	// The block goes through a copy: one that would index past the drive's buffers is refused and
	// the drive keeps what it had.
	cdvdStruct loaded;
	FreezeMem(&loaded, static_cast<int>(sizeof(loaded)));
	if (!IsOkay())
		return false;
	std::string why;
	if (!IsValidDriveRecord(loaded, &why))
	{
		Console.Error("Savestate data corruption detected in the cdvd block: %s", why.c_str());
		m_error = true;
		return false;
	}
	cdvd = loaded;
	// A source request in flight is not part of the block, so it is issued again. Before the
	// read's first step the wanted sector is still only in seekToSector.
	if (cdvd.reading)
		cdvd.readError = DoCDVDreadTrack(cdvd.readStarted ? cdvd.sector : cdvd.seekToSector, static_cast<int>(cdvd.readMode));
	return true;
}
