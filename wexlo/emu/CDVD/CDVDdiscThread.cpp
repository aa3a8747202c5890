// The Disc source's read thread: whole blocks of 16 sectors read into a large hashed cache, with
// read-ahead after each requested block, the disc's table of contents, and the watch for a medium
// change, which the thread only notes: the drive runs the callback on the emulation thread.
#include "wexlo/emu/CDVD/CDVDdisc.h"

#include "common/Console.h"
#include "common/Threading.h"
#include "wexlo/emu/CDVD/CDVDsources.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace
{
	// Serves disc sectors from a cache of 16-sector blocks that a second thread fills.
	// cdvdRequestSector queues a block and wakes that thread, which stores it and then reads on by
	// itself; cdvdGetSector and cdvdDirectReadSector take the block from the cache, or read it on
	// the spot when it is missing. The same thread polls the drive and, after a swap, rebuilds the
	// track table and disc type and empties the cache before counting a change for
	// cdvdRunPendingDiscChange. Nothing is cached until cdvdStartThread has allocated the array.
	constexpr u32 kSectorsPerBlock = 16;
	constexpr u32 kRawSector = 2352;
	constexpr u32 kUserSector = 2048;
	constexpr u32 kBlockBytes = kSectorsPerBlock * kRawSector;
	constexpr u32 kCacheEntries = 4096;
	// Block numbers are masked to multiples of 16, so a value with its low four bits set matches
	// no lookup.
	constexpr u32 kEmptyBlock = 0xFFFFFFFFu;

	struct CacheEntry
	{
		u32 block;
		u8 data[kBlockBytes];
	};

	// About 154 MB: allocated while a Disc source is open only.
	std::unique_ptr<CacheEntry[]> s_cache;
	std::mutex s_cache_mutex;
	std::deque<u32> s_request_queue;
	std::mutex s_request_mutex;
	std::mutex s_thread_mutex;
	std::condition_variable s_notify;
	std::thread s_thread;
	std::atomic<bool> s_running{false};
	bool s_disc_has_changed = false;
	// Medium changes the read thread noted and the emulation thread has not run yet.
	std::atomic<int> s_pending_changes{0};

	// Private to the emulation thread.
	u8 s_get_buffer[kBlockBytes];
	u8 s_direct_buffer[kBlockBytes];

	// Blocks with the same index evict each other; the stored number tells them apart. As block
	// numbers are multiples of 16, higher bits are folded in to reach the entries between: 0x10
	// goes to 0x010, 0x1010 to 0x010 ^ 1 = 0x011. The last term is at most 0xFF, so the index
	// stays below 4096.
	u32 CacheIndex(u32 block)
	{
		return ((block ^ (block >> 12)) & 0xFFF) ^ (block >> 24);
	}

	bool IsDvdMedia()
	{
		return src->GetMediaType() >= 0;
	}

	bool CacheLookup(u32 block, u8* buffer)
	{
		std::lock_guard lock(s_cache_mutex);
		if (!s_cache)
			return false;
		const CacheEntry& entry = s_cache[CacheIndex(block)];
		if (entry.block != block)
			return false;
		// Copied out under the lock, because another thread may overwrite the entry once it is
		// released.
		std::memcpy(buffer, entry.data, kBlockBytes);
		return true;
	}

	bool CacheHolds(u32 block)
	{
		std::lock_guard lock(s_cache_mutex);
		return s_cache && s_cache[CacheIndex(block)].block == block;
	}

	void CacheStore(u32 block, const u8* buffer)
	{
		std::lock_guard lock(s_cache_mutex);
		if (!s_cache)
			return;
		CacheEntry& entry = s_cache[CacheIndex(block)];
		entry.block = block;
		std::memcpy(entry.data, buffer, kBlockBytes);
	}

	void CacheClear()
	{
		std::lock_guard lock(s_cache_mutex);
		if (!s_cache)
			return;
		for (u32 i = 0; i < kCacheEntries; i++)
			s_cache[i].block = kEmptyBlock;
	}

	// The cached block, or the block read now and cached; null when it cannot be read.
	const u8* GetBlock(u32 block, u8* buffer)
	{
		if (CacheLookup(block, buffer))
			return buffer;
		if (!cdvdReadBlockOfSectors(block, buffer))
			return nullptr;
		CacheStore(block, buffer);
		return buffer;
	}

	// Where the mode's bytes of a raw CD sector begin.
	const u8* SectorData(const u8* sector, s32 mode)
	{
		switch (mode)
		{
			case CDVD_MODE_2340: return sector + 12;
			case CDVD_MODE_2328: return sector + 24;
			// Byte 15 is the mode byte. Sync and header take 16 bytes, and Mode 2 adds an 8-byte
			// subheader, hence 24.
			case CDVD_MODE_2048: return sector + ((sector[15] & 3) == 2 ? 24 : 16);
			default: return sector;
		}
	}

	void NoteDiscChange()
	{
		s_pending_changes.fetch_add(1, std::memory_order_release);
	}

	void ClassifyDisc()
	{
		bool has_tracks;
		{
			std::lock_guard lock(g_track_mutex);
			// An empty table has first above last (1 and 0, or 0xFF and 0) and fails both tests; a
			// DVD, with 1 and 1, passes the second.
			has_tracks = strack < etrack || (etrack != 0 && etrack == strack);
		}
		const char* name = "No Disc";
		s32 type = 0;
		if (has_tracks)
		{
			const s32 media = src->GetMediaType();
			if (media < 0)
			{
				name = "CD-ROM";
				type = 2;
			}
			else if (media == 0)
			{
				name = "Single-Layer DVD";
				type = 3;
			}
			else
			{
				name = "Double-Layer DVD";
				type = 4;
			}
		}
		curDiskType.store(type);
		curTrayStatus.store(0);
		std::printf(" * CDVD: Disk Type: %s\n", name);
		std::fflush(stdout);
	}

	void cdvdThread()
	{
		Threading::SetNameOfCurrentThread("CDVD Read");
		std::printf(" * CDVD: IO thread started...\n");
		std::fflush(stdout);
		std::unique_lock guard(s_thread_mutex);
		static u8 buffer[kBlockBytes];
		u32 prefetches_left = 0;

		const auto request_waiting = []
		{
			std::lock_guard lock(s_request_mutex);
			return !s_request_queue.empty();
		};

		while (s_running.load())
		{
			if (src->DiscReady())
			{
				if (s_disc_has_changed)
				{
					curDiskType.store(0);
					curTrayStatus.store(0);
					s_disc_has_changed = false;
					cdvdRefreshData();
					{
						// What is still queued was asked of the previous disc.
						std::lock_guard lock(s_request_mutex);
						std::deque<u32>().swap(s_request_queue);
					}
					NoteDiscChange();
				}
			}
			else
			{
				// Only the first failed poll notes a change. The flag stays set until the drive is
				// ready again, so a swap gives two notes: one for the removal, one for the new
				// disc.
				if (!s_disc_has_changed)
				{
					s_disc_has_changed = true;
					curDiskType.store(0);
					curTrayStatus.store(1);
					NoteDiscChange();
				}
				s_notify.wait_for(guard, std::chrono::milliseconds(10), [] { return !s_running.load(); });
				prefetches_left = 0;
				continue;
			}

			// A request queued while the thread was reading is taken at once rather than after the wait.
			if (prefetches_left == 0)
				s_notify.wait_for(guard, std::chrono::milliseconds(250), [&] { return !s_running.load() || request_waiting(); });
			if (!s_running.load())
				break;

			u32 block = 0;
			bool handling_request = false;
			{
				std::lock_guard lock(s_request_mutex);
				if (!s_request_queue.empty())
				{
					block = s_request_queue.front();
					s_request_queue.pop_front();
					handling_request = true;
				}
			}
			if (!handling_request)
			{
				// The wait ran out with nothing queued. Going round again polls the drive, so a
				// swap is noticed even while no sector is asked for.
				if (prefetches_left == 0)
					continue;
				prefetches_left--;
				block = g_last_sector_block_lsn.load() + kSectorsPerBlock;
			}

			if (!CacheHolds(block))
			{
				if (!cdvdReadBlockOfSectors(block, buffer))
				{
					// A failed request is dropped here; cdvdGetSector and cdvdDirectReadSector try
					// the block themselves when the cache lacks it.
					prefetches_left = 0;
					continue;
				}
				CacheStore(block, buffer);
			}

			g_last_sector_block_lsn.store(block);
			if (handling_request)
			{
				// Only a request sets the read-ahead count, at most 16 blocks and none past the
				// end. With 100 sectors and block 64, (100 - 64 - 1) / 16 = 2, for blocks 80 and
				// 96.
				const u32 sectors = src->GetSectorCount();
				prefetches_left =
					block + kSectorsPerBlock < sectors ? std::min<u32>(16, (sectors - block - 1) / kSectorsPerBlock) : 0;
			}
		}
		std::printf(" * CDVD: IO thread finished.\n");
		std::fflush(stdout);
	}
} // namespace

std::mutex g_track_mutex;
u8 strack = 0;
u8 etrack = 0;
cdvdTrack tracks[100];
std::atomic<s32> curDiskType{0};
std::atomic<s32> curTrayStatus{0};
std::atomic<u32> g_last_sector_block_lsn{0};
std::atomic<bool> weAreInNewDiskCB{false};
void (*newDiscCB)() = nullptr;

void cdvdStartThread()
{
	if (!s_running.load())
	{
		{
			std::lock_guard lock(s_cache_mutex);
			if (!s_cache)
				s_cache.reset(new CacheEntry[kCacheEntries]);
		}
		s_disc_has_changed = false;
		s_pending_changes.store(0);
		s_running.store(true);
		s_thread = std::thread(cdvdThread);
	}
	// New entries come with unset block numbers; this marks them empty. If the thread was already
	// running, it is all that a start does.
	CacheClear();
}

void cdvdStopThread()
{
	s_running.store(false);
	{
		// Taken so that the thread is in its wait, or not yet at it, when told: the stop is not lost.
		std::lock_guard lock(s_thread_mutex);
	}
	s_notify.notify_all();
	if (s_thread.joinable())
		s_thread.join();
	{
		std::lock_guard lock(s_request_mutex);
		std::deque<u32>().swap(s_request_queue);
	}
	// Freed only after the join. Lookups that come later find no array and count as misses.
	std::lock_guard lock(s_cache_mutex);
	s_cache.reset();
}

void cdvdRequestSector(u32 sector, s32)
{
	// A Disc source that failed to open has no drive to ask.
	if (!src || sector >= src->GetSectorCount())
		return;
	// Sector 37 gives block 32. The thread checks the cache again before reading, so a block
	// queued twice is normally read once.
	const u32 block = sector & ~(kSectorsPerBlock - 1);
	if (CacheHolds(block))
		return;
	{
		std::lock_guard lock(s_request_mutex);
		s_request_queue.push_back(block);
	}
	s_notify.notify_one();
}

// The result points into s_get_buffer and holds until the next call. The mode matters for a CD
// only: a DVD sector has just its 2048 user bytes.
const u8* cdvdGetSector(u32 sector, s32 mode)
{
	const u32 block = sector & ~(kSectorsPerBlock - 1);
	const u32 offset = sector - block;
	if (!GetBlock(block, s_get_buffer))
		return nullptr;
	if (IsDvdMedia())
		return s_get_buffer + offset * kUserSector;
	return SectorData(s_get_buffer + offset * kRawSector, mode);
}

// Uses a buffer of its own, so a pointer from cdvdGetSector stays good. The caller's buffer must
// hold the mode's full length, up to 2352 bytes.
s32 cdvdDirectReadSector(u32 sector, s32 mode, u8* buffer)
{
	if (!src || sector >= src->GetSectorCount())
		return -1;
	const u32 block = sector & ~(kSectorsPerBlock - 1);
	const u32 offset = sector - block;
	if (!GetBlock(block, s_direct_buffer))
		return -1;

	if (IsDvdMedia())
	{
		std::memcpy(buffer, s_direct_buffer + offset * kUserSector, kUserSector);
		return 0;
	}
	const u8* raw = s_direct_buffer + offset * kRawSector;
	switch (mode)
	{
		case CDVD_MODE_2340: std::memcpy(buffer, raw + 12, 2340); break;
		case CDVD_MODE_2328: std::memcpy(buffer, raw + 24, 2328); break;
		case CDVD_MODE_2048: std::memcpy(buffer, SectorData(raw, mode), kUserSector); break;
		default: std::memcpy(buffer, raw, kRawSector); break;
	}
	return 0;
}

bool cdvdReadBlockOfSectors(u32 sector, u8* buffer)
{
	const u32 sectors = src->GetSectorCount();
	if (sector >= sectors)
		return false;
	// The last block may be short: with 100 sectors, block 96 reads 4, and the rest of the buffer
	// keeps its old bytes.
	const u32 count = std::min(kSectorsPerBlock, sectors - sector);
	for (int attempt = 0; attempt < 2; attempt++)
	{
		const bool ok = IsDvdMedia() ? src->ReadSectors2048(sector, count, buffer) : src->ReadSectors2352(sector, count, buffer);
		if (ok)
			return true;
	}
	return false;
}

// Builds the table in a local copy and publishes it at the end, so g_track_mutex is not held
// during slow disc reads.
void cdvdParseTOC()
{
	cdvdTrack parsed[100] = {};
	u8 first = 0;
	u8 last = 0;

	if (src->GetSectorCount() == 0)
	{
		curDiskType.store(0);
		first = 1;
		last = 0;
	}
	else if (IsDvdMedia())
	{
		parsed[1] = {0, CDVD_MODE1_TRACK};
		first = 1;
		last = 1;
	}
	else
	{
		first = 0xFF;
		last = 0;
		for (const toc_entry& entry : src->ReadTOC())
		{
			if (entry.track < 1 || entry.track > 99)
			{
				Console.Warning("CDVD: Invalid track index %u, ignoring\n", entry.track);
				continue;
			}
			first = std::min(first, entry.track);
			last = std::max(last, entry.track);
			parsed[entry.track].lsn = entry.lba;
			if (entry.control < 0x40)
			{
				parsed[entry.track].type = CDVD_AUDIO_TRACK;
				continue;
			}
			u8 raw[kRawSector];
			// A data track's first sector tells its mode; if it cannot be read, the track counts
			// as Mode 1.
			const bool mode2 = src->ReadSectors2352(entry.lba, 1, raw) && (raw[15] & 3) == 2;
			parsed[entry.track].type = mode2 ? CDVD_MODE2_TRACK : CDVD_MODE1_TRACK;
		}
	}

	std::lock_guard lock(g_track_mutex);
	std::memcpy(tracks, parsed, sizeof(tracks));
	strack = first;
	etrack = last;
}

// The order matters: ClassifyDisc decides from the track numbers that cdvdParseTOC has just
// stored.
void cdvdRefreshData()
{
	cdvdParseTOC();
	ClassifyDisc();
	CacheClear();
}

// Runs one change per call and returns whether there was one, so a swap needs two calls. The
// change is used up even when no callback is set.
bool cdvdRunPendingDiscChange()
{
	if (s_pending_changes.load(std::memory_order_acquire) == 0)
		return false;
	s_pending_changes.fetch_sub(1, std::memory_order_acq_rel);
	if (newDiscCB)
	{
		weAreInNewDiskCB.store(true);
		newDiscCB();
		weAreInNewDiskCB.store(false);
	}
	return true;
}
