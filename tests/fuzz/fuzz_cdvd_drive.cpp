// The CDVD drive over the IOP harness with a small disc of the target's own. The first byte picks the
// disc (a CD or a DVD, one or two layers) and the fast-CDVD setting; then three-byte steps write a
// register, read one, program DMA channel 3 or let IOP cycles pass, until a step of kind 3, after
// which the rest of the input is a "cdvd" save-state block that is loaded and driven again. After
// every step the drive's counts and positions stay inside their buffers, and nothing is written
// outside IOP RAM.
#include "fuzz_target.h"

#include "tests/support/iop_fake.h"
#include "wexlo/SaveState.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/CDVD/CDVD.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr u32 kSectors = 4096;
s32 s_dual_type = 0;
u32 s_pending_lsn = 0;
s32 s_pending_mode = 0;
bool s_fail_next = false;

void FillSector(u8* dest, u32 lsn, s32 mode)
{
    const u32 length = mode == CDVD_MODE_2048 ? 2048 : mode == CDVD_MODE_2328 ? 2328 : mode == CDVD_MODE_2340 ? 2340 : 2352;
    for (u32 i = 0; i < length; i++)
        dest[i] = static_cast<u8>(lsn + i);
}

void Close() {}
bool Open(std::string, Error*) { return true; }
bool Precache(ProgressCallback*, Error*) { return true; }
s32 ReadTrack(u32 lsn, s32 mode)
{
    s_pending_lsn = lsn;
    s_pending_mode = mode;
    return 0;
}
s32 GetBuffer(u8* dest)
{
    if (s_fail_next) {
        s_fail_next = false;
        return -1;
    }
    FillSector(dest, s_pending_lsn, s_pending_mode);
    return 0;
}
s32 ReadSubQ(u32, cdvdSubQ* subq)
{
    std::memset(subq, 0, sizeof(*subq));
    return 0;
}
s32 GetTN(cdvdTN* tn)
{
    tn->strack = 1;
    tn->etrack = 1;
    return 0;
}
s32 GetTD(u8 track, cdvdTD* td)
{
    td->lsn = track == 0 ? kSectors : 0;
    td->type = CDVD_MODE1_TRACK;
    return 0;
}
s32 GetTOC(void* toc)
{
    std::memset(toc, 0x5A, 2048);
    return 0;
}
s32 GetDiskType() { return 0; }
s32 Zero() { return 0; }
void NewDiskCB(void (*)()) {}
s32 ReadSector(u8* dest, u32 lsn, s32 mode)
{
    if (lsn >= kSectors)
        return -1;
    FillSector(dest, lsn, mode);
    return 0;
}
s32 GetDualInfo(s32* dual_type, u32* layer1_start)
{
    *dual_type = s_dual_type;
    *layer1_start = s_dual_type ? kSectors / 2 : kSectors;
    return 0;
}

const CdvdSourceTable kSource = {Close, Open, Precache, ReadTrack, GetBuffer, ReadSubQ, GetTN, GetTD, GetTOC, GetDiskType,
    Zero, Zero, Zero, NewDiskCB, ReadSector, GetDualInfo};

void CheckDrive(const quorel::testing::IopFake& iop, const std::vector<u8>& guard_copy, const u8* guard)
{
    if (cdvd.nParamPos > 16 || cdvd.nParamCount > 16 || cdvd.sParamPos > 16 || cdvd.sParamCount > 16)
        quorel::fuzz::broken("cdvd drive: a parameter buffer's count or position past its 16 bytes");
    if (cdvd.sResultCount > 16 || cdvd.sResultPos > cdvd.sResultCount)
        quorel::fuzz::broken("cdvd drive: the S-result position past its count");
    if (cdvd.sectorsBuffered > 16)
        quorel::fuzz::broken("cdvd drive: more than 16 sectors buffered");
    static constexpr u32 kSizes[] = {0, 2048, 2064, 2328, 2340, 2352, 2368};
    if (std::find(std::begin(kSizes), std::end(kSizes), cdvd.blockSize) == std::end(kSizes))
        quorel::fuzz::broken("cdvd drive: a block size the drive never moves");
    if (std::memcmp(guard, guard_copy.data(), guard_copy.size()) != 0)
        quorel::fuzz::broken("cdvd drive: a write past the end of IOP RAM");
    (void)iop;
}

// One step: kind (low two bits of the first byte) and two argument bytes. False at the end of the
// steps.
bool Step(quorel::testing::IopFake& iop, const u8* s)
{
    static constexpr u8 kRegisters[] = {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
        0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x20, 0x3A};
    const u8 kind = s[0] & 3;
    const u8 reg = kRegisters[(s[0] >> 2) % std::size(kRegisters)];
    switch (kind) {
    case 0:
        cdvdWrite(reg, s[1]);
        if (s[2] & 0x80)
            s_fail_next = true;
        break;
    case 1:
        if (s[1] & 1) {
            // Program DMA channel 3: an address anywhere in the IOP's space, a block size and count.
            const u32 madr = (static_cast<u32>(s[2]) << 13) | (static_cast<u32>(s[1]) << 5);
            const u32 bcr = (static_cast<u32>((s[2] & 0x3F) + 1) << 16) | (s[1] & 0x80 ? 512 : 588);
            quorel::testing::IopFake::SetDma(3, madr, bcr, 0x41000200);
            psxDma3(madr, bcr, 0x41000200);
        } else {
            cdvdRead(reg);
        }
        break;
    case 2:
        iop.RunFor((static_cast<u64>(s[1]) << 8 | s[2]) * 64);
        break;
    default:
        return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const u8 selector = data[0];
    data++;
    size--;

    quorel::testing::IopFake iop;
    const u8* guard = iop.Ram() + quorel::testing::IopFake::kRamSize;
    const std::vector<u8> guard_copy(guard, guard + 0x10000);
    const CdvdSourceTable* previous = CDVD;
    CDVD = &kSource;
    EmuConfig.Speedhacks.fastCDVD = (selector & 0x08) != 0;
    s_dual_type = (selector >> 1) & 3;
    s_fail_next = false;
    DoCDVDresetDiskTypeCache();
    cdvdReset();
    static constexpr u8 kTypes[] = {CDVD_TYPE_PS2CD, CDVD_TYPE_PS2DVD, CDVD_TYPE_PSCD, CDVD_TYPE_DETCTDVDD};
    cdvd.discType = kTypes[selector & 1 ? 1 : (selector >> 4) & 3];
    cdvd.maxSector = kSectors;
    cdvd.readyFlags = CDVD_READY_IDLE;
    cdvd.driveStatus = CDVD_STATUS_PAUSE;
    cdvd.spinning = 1;
    cdvd.trayState = CDVD_TRAY_CLOSED;
    cdvd.trayTimer = 0;

    size_t at = 0;
    for (; at + 3 <= size; at += 3) {
        if (!Step(iop, data + at)) {
            at += 3;
            break;
        }
        CheckDrive(iop, guard_copy, guard);
    }

    if (at < size) {
        // The rest is the drive's block, behind its tag; a block that would reach outside the
        // drive's buffers is refused and changes nothing.
        std::vector<u8> block(32 + (size - at), 0);
        std::memcpy(block.data(), "cdvd", 4);
        std::memcpy(block.data() + 32, data + at, size - at);
        const cdvdStruct before = cdvd;
        memLoadingState loader(block);
        if (!loader.cdvdFreeze() && std::memcmp(&before, &cdvd, sizeof(cdvd)) != 0)
            quorel::fuzz::broken("cdvd drive: a refused block changed the drive");
        CheckDrive(iop, guard_copy, guard);
        for (int i = 0; i < 20; i++)
            cdvdRead(0x18);
        cdvdWrite(0x05, 0);
        cdvdWrite(0x17, 0);
        cdvdWrite(0x16, 0x08);
        iop.RunFor(1 << 20);
        CheckDrive(iop, guard_copy, guard);
    }

    CDVD = previous;
    DoCDVDresetDiskTypeCache();
    return 0;
}
