// The CDVD drive over the IOP harness with a small disc of the tests' disc source. The first byte picks the
// disc (a CD or a DVD, one or two layers) and the fast-CDVD setting; then three-byte steps write a
// register, read one, program DMA channel 3 or let IOP cycles pass, until a step of kind 3, after
// which the rest of the input is a "cdvd" save-state block that is loaded and driven again. After
// every step the drive's counts and positions stay inside their buffers, and nothing is written
// outside IOP RAM.
#include "fuzz_target.h"

#include "tests/support/fake_disc.h"
#include "tests/support/iop_fake.h"
#include "wexlo/SaveState.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/CDVD/CDVD.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr u32 kSectors = 4096;
using quorel::testing::g_fakeDisc;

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
    static constexpr u8 kRegisters[] = {0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
                                        0x0E, 0x0F, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x20, 0x3A};
    const u8 kind = s[0] & 3;
    const u8 reg = kRegisters[(s[0] >> 2) % std::size(kRegisters)];
    switch (kind) {
    case 0:
        cdvdWrite(reg, s[1]);
        if (s[2] & 0x80)
            g_fakeDisc.failing_reads = 1;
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
    case 2: iop.RunFor((static_cast<u64>(s[1]) << 8 | s[2]) * 64); break;
    default: return false;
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
    CDVD = &quorel::testing::kFakeDiscSource;
    EmuConfig.Speedhacks.fastCDVD = (selector & 0x08) != 0;
    g_fakeDisc = quorel::testing::FakeDisc();
    g_fakeDisc.sectors = kSectors;
    g_fakeDisc.dual_type = (selector >> 1) & 3;
    g_fakeDisc.layer1_start = kSectors / 2;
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
