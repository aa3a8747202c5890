// The Disc source's read side: the drive object it reads, the read thread with its hashed cache of
// 16-sector blocks and its read-ahead, the track table parsed from the disc's table of contents, and
// the watch for a changed medium.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/CDVD/IOCtlSrc.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

struct cdvdTrack
{
	u32 lsn;
	u8 type;
};

// The drive the Disc source reads; shared with the read and keep-alive threads, which run only while
// it exists.
extern std::unique_ptr<IOCtlSrc> src;

// Guards the track table, which the read thread parses anew when the disc changes.
extern std::mutex g_track_mutex;
extern u8 strack;
extern u8 etrack;
extern cdvdTrack tracks[100];
// 0 no disc, 2 CD, 3 single-layer DVD, 4 dual-layer DVD; the tray 0 closed, 1 open.
extern std::atomic<s32> curDiskType;
extern std::atomic<s32> curTrayStatus;
// The block the read thread read last, which the keep-alive thread reads again.
extern std::atomic<u32> g_last_sector_block_lsn;
// Set while the medium-change callback runs.
extern std::atomic<bool> weAreInNewDiskCB;
extern void (*newDiscCB)();

void cdvdStartThread();
void cdvdStopThread();
void cdvdRequestSector(u32 sector, s32 mode);
// The sector inside a block buffer that stays valid until the next call; null when it cannot be read.
const u8* cdvdGetSector(u32 sector, s32 mode);
// 0 when the sector was copied into dest in the mode's size, -1 otherwise.
s32 cdvdDirectReadSector(u32 sector, s32 mode, u8* buffer);
bool cdvdReadBlockOfSectors(u32 sector, u8* buffer);
void cdvdRefreshData();
void cdvdParseTOC();

// How long the keep-alive thread waits between its reads (30 seconds; tests shorten it).
void cdvdSetKeepAliveInterval(std::chrono::milliseconds interval);
