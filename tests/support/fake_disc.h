// A disc source of the tests' own for the CDVD drive and the CD-ROM controller: a disc of a chosen
// size and layer layout whose raw sector bytes tell their sector, reads and track queries that can
// be made to fail, and sectors that can be marked as the end of a file.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/CDVD/CDVDsources.h"

#include <set>

namespace quorel::testing {
struct FakeDisc {
    u32 sectors = 100000;
    s32 dual_type = 0;
    u32 layer1_start = 0;
    // Reads that fail: -1 every one, n > 0 the next n.
    int failing_reads = 0;
    // The track count and track start queries fail.
    bool failing_track_queries = false;
    // Sectors whose subheader marks the end of a file.
    std::set<u32> end_of_file;
    u32 read_tracks = 0;
    u32 pending_lsn = 0;
    s32 pending_mode = 0;
};
// The disc the source serves; a test sets it up (FakeDisc() for the defaults) before use.
extern FakeDisc g_fakeDisc;
extern const CdvdSourceTable kFakeDiscSource;

// Byte i of the raw 2352-byte sector lsn.
u8 FakeDiscRawByte(u32 lsn, u32 i);
// The raw sector's submode bytes (18 and 22) and their end-of-file bit.
inline constexpr u32 kFakeDiscSubmode[2] = {18, 22};
inline constexpr u8 kFakeDiscEndOfFile = 0x80;
// The byte every table-of-contents read fills its 2048 bytes with.
inline constexpr u8 kFakeDiscTocByte = 0xA5;
} // namespace quorel::testing
