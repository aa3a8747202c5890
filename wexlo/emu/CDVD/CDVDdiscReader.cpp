// The Disc source: a CD or DVD in an optical drive of the host, read through the read thread and its
// cache, with a keep-alive thread that reads a sector now and then so that the drive keeps spinning.
#include "wexlo/emu/CDVD/CDVDdisc.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/Threading.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/CDVD/CDVDsources.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

// Answers the drive's disc requests from a host optical drive through the functions gathered in
// CDVDapi_Disc. DISCopen creates the drive object, reads its table of contents and starts the read
// and keep-alive threads; DISCclose stops both before it destroys the object, which they use
// without a lock. A sector read takes two calls: DISCreadTrack notes the sector and mode and
// queues the request, then DISCgetBuffer copies the result out. While the medium-change callback
// runs, the first call reads the sector itself and leaves it for the second. Track queries answer
// from the shared track table under its mutex, disc type and tray state from atomics.
std::unique_ptr<IOCtlSrc> src;

namespace
{
	// The largest sector any mode delivers, so buffers of this size fit them all.
	constexpr u32 kRawSector = 2352;

	// The one request noted by DISCreadTrack for DISCgetBuffer; a second DISCreadTrack before the
	// fetch replaces it.
	u32 s_lsn = 0;
	s32 s_mode = 0;
	// Filled by a read made inside the medium-change callback, which is answered at once.
	std::atomic<bool> s_direct_ready{false};
	u8 s_direct_sector[kRawSector];

	std::thread s_keepalive_thread;
	std::mutex s_keepalive_lock;
	std::condition_variable s_keepalive_cv;
	// True from start to stop, guarded by s_keepalive_lock. It both ends the thread's loop and
	// keeps a second thread from being started.
	bool s_keepalive_is_open = false;
	std::chrono::milliseconds s_keepalive_interval{30000};

	void keepAliveThread()
	{
		Threading::SetNameOfCurrentThread("CDVD KeepAlive");
		std::printf(" * CDVD: KeepAlive thread started...\n");
		std::fflush(stdout);
		std::unique_lock guard(s_keepalive_lock);
		// wait_for returns the predicate's value: false means the interval ran out with the source
		// still open, so a sector is read; true means it was closed, and the loop ends. The lock
		// is free during the wait but held during the read, so a stop waits until a running read
		// is done.
		while (!s_keepalive_cv.wait_for(guard, s_keepalive_interval, [] { return !s_keepalive_is_open; }))
		{
			const u32 lsn = g_last_sector_block_lsn.load();
			u8 buffer[kRawSector];
			// A negative media type is no DVD, so the sector is read raw at 2352 bytes, else as
			// 2048 bytes of data. The bytes are thrown away; only the access counts.
			if (src->GetMediaType() < 0)
				src->ReadSectors2352(lsn, 1, buffer);
			else
				src->ReadSectors2048(lsn, 1, buffer);
		}
		std::printf(" * CDVD: KeepAlive thread finished.\n");
		std::fflush(stdout);
	}

	void StartKeepAliveThread()
	{
		std::lock_guard lock(s_keepalive_lock);
		if (s_keepalive_is_open)
			return;
		// Set before the thread exists; a thread that found it false would end at once.
		s_keepalive_is_open = true;
		s_keepalive_thread = std::thread(keepAliveThread);
	}

	void StopKeepAliveThread()
	{
		{
			// The flag changes under the lock so that the wake-up cannot fall between the thread's
			// check and its wait. The scope ends before the join, since the thread needs this
			// mutex to leave its wait and holding it here would deadlock.
			std::lock_guard lock(s_keepalive_lock);
			s_keepalive_is_open = false;
		}
		s_keepalive_cv.notify_all();
		// Closing a source that was never opened finds no thread, and join would throw on it.
		if (s_keepalive_thread.joinable())
			s_keepalive_thread.join();
	}

	void DISCclose()
	{
		StopKeepAliveThread();
		cdvdStopThread();
		src.reset();
	}

	// GetValidDrive rewrites its argument and leaves it empty when there is no such drive, so the
	// name is kept apart for the message. A bad name fails before DISCclose and leaves an open
	// disc running; a failed Reopen comes after it and leaves no drive at all.
	bool DISCopen(std::string filename, Error* error)
	{
		std::string drive = filename;
		GetValidDrive(drive);
		if (drive.empty())
		{
			Error::SetStringFmt(error, "Failed to get drive for {}", filename);
			return false;
		}

		DISCclose();
		src = std::make_unique<IOCtlSrc>(std::move(drive));
		if (!src->Reopen(error))
		{
			src.reset();
			return false;
		}
		// The table of contents is read before the read thread runs, which may reopen the drive.
		cdvdRefreshData();
		cdvdStartThread();
		StartKeepAliveThread();
		return true;
	}

	bool DISCprecache(ProgressCallback*, Error* error)
	{
		Error::SetStringView(error, Host::TranslateToStringView("CDVD", "Precaching is not supported for discs."));
		return false;
	}

	// Returns 0 in every case; a failed read shows only in DISCgetBuffer. If the direct read
	// fails, s_direct_ready is not set and DISCgetBuffer goes through cdvdGetSector instead.
	s32 DISCreadTrack(u32 lsn, s32 mode)
	{
		s_lsn = lsn;
		s_mode = mode;
		if (!weAreInNewDiskCB.load())
		{
			cdvdRequestSector(lsn, mode);
			return 0;
		}
		if (cdvdDirectReadSector(lsn, mode, s_direct_sector) == 0)
			s_direct_ready.store(true);
		return 0;
	}

	s32 DISCgetBuffer(u8* dest)
	{
		// Without a drive, or with its disc gone, nothing is read: a failure, never old bytes as if read.
		const u32 sectors = src ? src->GetSectorCount() : 0;
		if (sectors == 0)
			return -1;
		if (s_lsn >= sectors)
			return 0;
		u32 size;
		switch (s_mode)
		{
			case CDVD_MODE_2340: size = 2340; break;
			case CDVD_MODE_2328: size = 2328; break;
			case CDVD_MODE_2048: size = 2048; break;
			default: size = kRawSector; break;
		}
		// The exchange tests and clears the flag in one step, so a directly read sector is handed
		// out once.
		if (s_direct_ready.exchange(false))
		{
			std::memcpy(dest, s_direct_sector, size);
			return 0;
		}
		// A block that cannot be read is a failed read, so that the drive retries: never stale bytes.
		const u8* sector = cdvdGetSector(s_lsn, s_mode);
		if (!sector)
			return -1;
		// Copied at once, because the pointer is good only until the next cdvdGetSector call.
		std::memcpy(dest, sector, size);
		return 0;
	}

	// Fills in an answer computed from the track table, then lets the drive replace it with its
	// real subchannel; when the drive cannot, the computed one stands and the call still succeeds.
	s32 DISCreadSubQ(u32 lsn, cdvdSubQ* subq)
	{
		if (!src || lsn >= src->GetSectorCount())
			return -1;
		std::memset(subq, 0, sizeof(*subq));
		u8 minute, second, frame;
		// Disc time runs 150 frames, two seconds at 75 frames each, ahead of the sector number:
		// sector 0 is at 00:02:00. itob makes each part BCD, so 12 becomes 0x12.
		lsn_to_msf(&minute, &second, &frame, lsn + 150);
		subq->discM = itob(minute);
		subq->discS = itob(second);
		subq->discF = itob(frame);

		u8 track;
		u32 track_start;
		u8 track_type;
		{
			std::lock_guard lock(g_track_mutex);
			// The last track has no successor to compare with, so it is the answer when the loop
			// finds none. With track 1 at 0 and track 2 at 10000, sector 9999 is in track 1 and
			// sector 10000 in track 2.
			track = etrack;
			for (u32 t = strack; t < etrack; t++)
			{
				if (lsn < tracks[t + 1].lsn)
				{
					track = static_cast<u8>(t);
					break;
				}
			}
			track_start = tracks[track].lsn;
			track_type = tracks[track].type;
		}
		subq->ctrl_adr = track_type & 0x0F;
		subq->trackNum = itob(track);
		subq->trackIndex = itob(1);
		// Time within the track has no 150-frame lead, so a track's first sector is at 00:00:00.
		lsn_to_msf(&minute, &second, &frame, lsn - track_start);
		subq->trackM = itob(minute);
		subq->trackS = itob(second);
		subq->trackF = itob(frame);

		if (!src->ReadTrackSubQ(subq))
		{
			subq->ctrl_adr = static_cast<u8>((subq->ctrl_adr & 0x0F) | 0x10);
			subq->trackNum = track;
			subq->trackIndex = 1;
		}
		return 0;
	}

	s32 DISCgetTN(cdvdTN* buffer)
	{
		std::lock_guard lock(g_track_mutex);
		buffer->strack = strack;
		buffer->etrack = etrack;
		return 0;
	}

	// Track 0 stands for the end of the disc and gives the sector count; other numbers must lie
	// between the first and last track.
	s32 DISCgetTD(u8 track, cdvdTD* buffer)
	{
		if (track == 0)
		{
			if (!src)
				return -1;
			buffer->lsn = src->GetSectorCount();
			buffer->type = 0;
			return 0;
		}
		std::lock_guard lock(g_track_mutex);
		if (track < strack || track > etrack)
			return -1;
		buffer->lsn = tracks[track].lsn;
		buffer->type = tracks[track].type;
		return 0;
	}

	void WriteBE32(u8* at, u32 value)
	{
		at[0] = static_cast<u8>(value >> 24);
		at[1] = static_cast<u8>(value >> 16);
		at[2] = static_cast<u8>(value >> 8);
		at[3] = static_cast<u8>(value);
	}

	// Writes three BCD bytes; callers add the 150 frames themselves.
	void WriteBcdTime(u8* at, u32 lsn)
	{
		u8 minute, second, frame;
		lsn_to_msf(&minute, &second, &frame, lsn);
		at[0] = itob(minute);
		at[1] = itob(second);
		at[2] = itob(frame);
	}

	// The caller's buffer must hold 2048 bytes for a DVD and 1024 for a CD, as that much is
	// cleared before filling. A DVD whose media type turns out negative fails with the buffer
	// already zeroed.
	s32 DISCgetTOC(void* toc)
	{
		u8* tocBuff = static_cast<u8*>(toc);
		const s32 type = curDiskType.load();
		if (type == 0 || !src)
			return -1;

		if (type == CDVD_TYPE_DETCTDVDS || type == CDVD_TYPE_DETCTDVDD)
		{
			std::memset(tocBuff, 0, 2048);
			const s32 media = src->GetMediaType();
			if (media < 0)
				return -1;
			if (media == 0)
			{
				static constexpr u8 kHead[] = {0x04, 0x02, 0xF2, 0x00, 0x86, 0x72};
				static constexpr u8 kInfo[] = {0x01, 0x02, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00};
				std::memcpy(tocBuff, kHead, sizeof(kHead));
				std::memcpy(tocBuff + 12, kInfo, sizeof(kInfo));
				// A DVD's data area starts at physical sector 0x30000, so this is its last sector:
				// a count of 0x1000 gives 0x30FFF.
				WriteBE32(tocBuff + 20, src->GetSectorCount() + 0x2FFFF);
			}
			else if (media == 1)
			{
				static constexpr u8 kHead[] = {0x24, 0x02, 0xF2, 0x00, 0x41, 0x95};
				static constexpr u8 kInfo[] = {0x01, 0x02, 0x21, 0x10, 0x00, 0x03, 0x00, 0x00};
				std::memcpy(tocBuff, kHead, sizeof(kHead));
				std::memcpy(tocBuff + 12, kInfo, sizeof(kInfo));
				WriteBE32(tocBuff + 20, src->GetLayerBreakAddress() + 0x30000);
			}
			else
			{
				static constexpr u8 kHead[] = {0x24, 0x02, 0xF2, 0x00, 0x41, 0x95};
				static constexpr u8 kInfo[] = {0x01, 0x02, 0x31, 0x10, 0x00, 0x03, 0x00, 0x00};
				std::memcpy(tocBuff, kHead, sizeof(kHead));
				std::memcpy(tocBuff + 12, kInfo, sizeof(kInfo));
				// Here the layer break goes to offset 24, while for media type 1 it goes to offset
				// 20.
				WriteBE32(tocBuff + 24, src->GetLayerBreakAddress() + 0x30000);
			}
			return 0;
		}

		if (type == CDVD_TYPE_DETCTCD)
		{
			std::memset(tocBuff, 0, 1024);
			std::lock_guard lock(g_track_mutex);
			// Entries are 10 bytes long, with the point at +2 and its value from +7. The first
			// three are 0xA0 for the first track, 0xA1 for the last and 0xA2 for the lead-out, so
			// the tracks begin at offset 30.
			tocBuff[0] = 0x41;
			tocBuff[1] = 0x00;
			tocBuff[2] = 0xA0;
			tocBuff[7] = itob(strack);
			tocBuff[12] = 0xA1;
			tocBuff[17] = itob(etrack);
			tocBuff[22] = 0xA2;
			const u32 sectors = src->GetSectorCount();
			WriteBcdTime(tocBuff + 27, sectors + 150);
			u8 minute, second, frame;
			lsn_to_msf(&minute, &second, &frame, sectors + 150);
			std::fprintf(stderr, "Track 0: %u mins %u secs %u frames\n", minute, second, frame);
			for (u32 t = strack; t <= etrack && t < 100; t++)
			{
				u8* entry = tocBuff + 30 + 10 * (t - strack);
				// 99 entries fit, ending at offset 1020.
				if (entry + 10 > tocBuff + 1024)
					break;
				entry[0] = tracks[t].type;
				entry[2] = itob(t);
				WriteBcdTime(entry + 7, tracks[t].lsn + 150);
				lsn_to_msf(&minute, &second, &frame, tracks[t].lsn + 150);
				std::fprintf(stderr, "Track %u: %u mins %u secs %u frames\n", t, minute, second, frame);
			}
			return 0;
		}
		return -1;
	}

	s32 DISCgetDiskType()
	{
		return curDiskType.load();
	}

	s32 DISCgetTrayStatus()
	{
		return curTrayStatus.load();
	}

	// Only the reported state changes; no command goes to the host's drive.
	s32 DISCctrlTrayOpen()
	{
		curTrayStatus.store(1);
		return 0;
	}

	s32 DISCctrlTrayClose()
	{
		curTrayStatus.store(0);
		return 0;
	}

	void DISCnewDiskCB(void (*callback)())
	{
		newDiscCB = callback;
	}

	// Reads on its own, without touching the request noted by DISCreadTrack.
	s32 DISCreadSector(u8* buffer, u32 lsn, s32 mode)
	{
		return cdvdDirectReadSector(lsn, mode, buffer);
	}

	// The layer break is the last sector of layer 0, so layer 1 starts one further on: a break at
	// 2000000 gives 2000001. On failure neither output is written.
	s32 DISCgetDualInfo(s32* dualType, u32* layer1Start)
	{
		if (!src)
			return -1;
		switch (src->GetMediaType())
		{
			case 0:
				*dualType = 0;
				*layer1Start = 0;
				return 0;
			case 1:
			case 2:
				*dualType = src->GetMediaType();
				*layer1Start = src->GetLayerBreakAddress() + 1;
				return 0;
			default: return -1;
		}
	}
} // namespace

// Nothing is notified, so a wait already running keeps its old length and the new interval counts
// from the next one.
void cdvdSetKeepAliveInterval(std::chrono::milliseconds interval)
{
	std::lock_guard lock(s_keepalive_lock);
	s_keepalive_interval = interval;
}

// The entries are matched by position, so their order must follow the members of CdvdSourceTable.
const CdvdSourceTable CDVDapi_Disc = {
	DISCclose,
	DISCopen,
	DISCprecache,
	DISCreadTrack,
	DISCgetBuffer,
	DISCreadSubQ,
	DISCgetTN,
	DISCgetTD,
	DISCgetTOC,
	DISCgetDiskType,
	DISCgetTrayStatus,
	DISCctrlTrayOpen,
	DISCctrlTrayClose,
	DISCnewDiskCB,
	DISCreadSector,
	DISCgetDualInfo,
};
