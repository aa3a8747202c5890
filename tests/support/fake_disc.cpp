/*
 * Serves a synthetic disc through a table of source callbacks, which share the one global
 * g_fakeDisc; a test shapes what they answer by writing that object. A buffered read takes two
 * calls: ReadTrack() only notes the sector and mode, and GetBuffer() then makes the bytes or
 * fails. ReadSector() does it in one call, without touching the pending request, the read count or
 * the planned failures.
 */
#include "tests/support/fake_disc.h"

#include <cstring>

namespace quorel::testing {
FakeDisc g_fakeDisc;

u8 FakeDiscRawByte(u32 lsn, u32 i)
{
    // The i >> 8 term keeps the pattern from repeating every 256 bytes. Sector 2, byte 300 gives
    // 14 + 900 + 1 = 915, cut to 147.
    u8 value = static_cast<u8>(lsn * 7 + i * 3 + (i >> 8));
    if ((i == kFakeDiscSubmode[0] || i == kFakeDiscSubmode[1])) {
        // The pattern may set this bit by chance, so it is cleared before the marked sectors get
        // it back.
        value &= static_cast<u8>(~kFakeDiscEndOfFile);
        if (g_fakeDisc.end_of_file.count(lsn))
            value |= kFakeDiscEndOfFile;
    }
    return value;
}

namespace {
bool ReadFails()
{
    if (g_fakeDisc.failing_reads < 0)
        return true;
    if (g_fakeDisc.failing_reads > 0) {
        g_fakeDisc.failing_reads--;
        return true;
    }
    return false;
}

void CopySector(u8* dest, u32 lsn, s32 mode)
{
    // Indexed by mode. Modes 0 to 2 run to the end of the raw sector (12 + 2340 = 2352), mode 3
    // stops at byte 2072; another mode gets the whole sector.
    static constexpr u32 kStart[] = {0, 12, 24, 24};
    static constexpr u32 kLength[] = {2352, 2340, 2328, 2048};
    const u32 start = mode >= 0 && mode <= 3 ? kStart[mode] : 0;
    const u32 length = mode >= 0 && mode <= 3 ? kLength[mode] : 2352;
    for (u32 i = 0; i < length; i++)
        dest[i] = FakeDiscRawByte(lsn, start + i);
}

void Close() {}
bool Open(std::string, Error*) { return true; }
bool Precache(ProgressCallback*, Error*) { return true; }
s32 ReadTrack(u32 lsn, s32 mode)
{
    g_fakeDisc.read_tracks++;
    g_fakeDisc.pending_lsn = lsn;
    g_fakeDisc.pending_mode = mode;
    return 0;
}
s32 GetBuffer(u8* dest)
{
    // ReadFails() comes first, so a read past the end of the disc also uses up one planned
    // failure.
    if (ReadFails() || g_fakeDisc.pending_lsn >= g_fakeDisc.sectors)
        return -1;
    CopySector(dest, g_fakeDisc.pending_lsn, g_fakeDisc.pending_mode);
    return 0;
}
s32 ReadSubQ(u32 lsn, cdvdSubQ* subq)
{
    std::memset(subq, 0, sizeof(*subq));
    subq->ctrl_adr = 0x14;
    subq->trackNum = 1;
    subq->discF = static_cast<u8>(lsn);
    return 0;
}
s32 GetTN(cdvdTN* tn)
{
    if (g_fakeDisc.failing_track_queries)
        return -1;
    tn->strack = 1;
    tn->etrack = 1;
    return 0;
}
s32 GetTD(u8 track, cdvdTD* td)
{
    if (g_fakeDisc.failing_track_queries)
        return -1;
    // Track 0 stands for the end of the disc; every other number starts at sector 0.
    td->lsn = track == 0 ? g_fakeDisc.sectors : 0;
    td->type = CDVD_MODE1_TRACK;
    return 0;
}
s32 GetTOC(void* toc)
{
    std::memset(toc, kFakeDiscTocByte, 2048);
    return 0;
}
// The drive's own detection finds no disc: the tests say what disc it holds.
s32 GetDiskType() { return 0; }
s32 Zero() { return 0; }
void NewDiskCB(void (*)()) {}
s32 ReadSector(u8* dest, u32 lsn, s32 mode)
{
    if (lsn >= g_fakeDisc.sectors)
        return -1;
    CopySector(dest, lsn, mode);
    return 0;
}
s32 GetDualInfo(s32* dual_type, u32* layer1_start)
{
    *dual_type = g_fakeDisc.dual_type;
    *layer1_start = g_fakeDisc.dual_type > 0 ? g_fakeDisc.layer1_start : g_fakeDisc.sectors;
    return 0;
}
} // namespace

const CdvdSourceTable kFakeDiscSource = {Close, Open,      Precache,   ReadTrack,   GetBuffer, ReadSubQ,
                                         GetTN, GetTD,     GetTOC,     GetDiskType, Zero,      Zero,
                                         Zero,  NewDiskCB, ReadSector, GetDualInfo};
} // namespace quorel::testing
