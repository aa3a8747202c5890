// The PlayStation CD-ROM controller over the IOP harness and a small disc of the tests' disc source.
// The first byte picks the drive's speed and marks end-of-file sectors; then three-byte steps write
// or read a register, send a whole command, acknowledge, make the next read fail, start DMA channel
// 3 in any of its control words at any address and size, or let IOP cycles pass, until a step of
// kind 7, after which the rest of the input is a "cdrom" save-state block that is loaded and driven
// again. After every step the FIFO counts and positions and the transfer position stay inside their
// buffers and nothing is written past IOP RAM.
#include "fuzz_target.h"

#include "tests/support/fake_disc.h"
#include "tests/support/iop_fake.h"
#include "wexlo/SaveState.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/CDVD/CdRom.h"

#include <cstring>
#include <vector>

namespace {

using quorel::testing::g_fakeDisc;
using quorel::testing::IopFake;

constexpr u32 kSectors = 2000;
constexpr u32 kGuard = 0x10000;

void Check(const IopFake& iop, const std::vector<u8>& guard_copy)
{
    if (cdr.paramCount > CDR_FIFO_SIZE || cdr.paramPos > CDR_FIFO_SIZE)
        quorel::fuzz::broken("cdrom: the parameter count or position past the FIFO");
    if (cdr.resultCount > CDR_FIFO_SIZE || cdr.resultPos > cdr.resultCount)
        quorel::fuzz::broken("cdrom: the result position past its count");
    if (cdr.transferPos > CDR_SECTOR_BYTES)
        quorel::fuzz::broken("cdrom: the transfer position past the sector");
    const u8* guard = const_cast<IopFake&>(iop).Ram() + IopFake::kRamSize;
    if (std::memcmp(guard, guard_copy.data(), guard_copy.size()) != 0)
        quorel::fuzz::broken("cdrom: a write past the end of IOP RAM");
}

void Dma(const u8* s)
{
    static constexpr u32 kModes[] = {0x11000000, 0x11400100, 0x41000200, 0x01000201};
    const u32 chcr = kModes[(s[0] >> 3) & 3];
    const u32 madr = (static_cast<u32>(s[1]) << 14) | (static_cast<u32>(s[2]) << 3);
    // Any block size up to 0xFFFF words.
    const u32 words = (s[0] & 0x20) ? 0xFFFFu : static_cast<u32>(s[2]) * 9 + 1;
    const u32 bcr = (1u << 16) | words;
    IopFake::SetDma(3, madr, bcr, chcr | 0x01000000);
    psxDma3(madr, bcr, chcr);
}

// One step: kind (low three bits of the first byte) and two argument bytes. False at the end of the
// steps.
bool Step(IopFake& iop, const u8* s)
{
    const u8 reg = (s[0] >> 3) & 3;
    switch (s[0] & 7) {
    case 0:
        switch (reg) {
        case 0: cdrWrite0(s[1]); break;
        case 1: cdrWrite1(s[1]); break;
        case 2: cdrWrite2(s[1]); break;
        default: cdrWrite3(s[1]); break;
        }
        break;
    case 1:
        for (u32 i = 0; i <= s[1]; i++) {
            switch (reg) {
            case 0: cdrRead0(); break;
            case 1: cdrRead1(); break;
            case 2: cdrRead2(); break;
            default: cdrRead3(); break;
            }
        }
        break;
    case 2:
        // A whole command with up to three parameters, as a program sends one.
        cdrWrite0(0);
        for (u32 i = 0; i < ((s[0] >> 3) & 3); i++)
            cdrWrite2(static_cast<u8>(s[2] + i));
        cdrWrite1(s[1]);
        break;
    case 3:
        cdrWrite0(1);
        cdrWrite3(7);
        if (s[1] & 1) {
            cdrWrite0(0);
            cdrWrite3(0x80);
        }
        break;
    case 4: g_fakeDisc.failing_reads = s[1] & 3; break;
    case 5: Dma(s); break;
    case 6: iop.RunFor((static_cast<u64>(s[1]) << 8 | s[2]) * 64); break;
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

    IopFake iop;
    const u8* guard = iop.Ram() + IopFake::kRamSize;
    const std::vector<u8> guard_copy(guard, guard + kGuard);
    const CdvdSourceTable* previous = CDVD;
    CDVD = &quorel::testing::kFakeDiscSource;
    EmuConfig.CdvdVerboseReads = false;
    g_fakeDisc = quorel::testing::FakeDisc();
    g_fakeDisc.sectors = kSectors;
    for (u32 k = 0; k < 4; k++) {
        if (selector & (0x10 << k))
            g_fakeDisc.end_of_file.insert(k * 7 + 3);
    }
    DoCDVDresetDiskTypeCache();
    std::memset(&cdvd, 0, sizeof(cdvd));
    cdvd.speed = selector & 7;
    cdrReset();
    sectorSeekReadDelay = 2048;

    size_t at = 0;
    for (; at + 3 <= size; at += 3) {
        if (!Step(iop, data + at)) {
            at += 3;
            break;
        }
        Check(iop, guard_copy);
    }

    if (at < size) {
        // The rest is the controller's block behind its tag; a block whose positions or counts
        // reach outside their buffers is refused and changes nothing.
        std::vector<u8> block(32 + (size - at), 0);
        std::memcpy(block.data(), "cdrom", 5);
        std::memcpy(block.data() + 32, data + at, size - at);
        const cdrStruct before = cdr;
        const std::vector<u8> buffer_before(cdvdSectorBuffer, cdvdSectorBuffer + CDVD_SECTOR_BUFFER_SIZE);
        memLoadingState loader(block);
        if (!loader.cdrFreeze()
            && (std::memcmp(&before, &cdr, sizeof(cdr)) != 0
                || std::memcmp(buffer_before.data(), cdvdSectorBuffer, CDVD_SECTOR_BUFFER_SIZE) != 0))
            quorel::fuzz::broken("cdrom: a refused block changed the controller");
        Check(iop, guard_copy);
        // Driven again: results, the sector, a DMA of the longest block, a read.
        for (int i = 0; i < 12; i++) {
            cdrWrite0(1);
            cdrRead1();
        }
        for (int i = 0; i < 3000; i++)
            cdrRead2();
        const u8 dma[3] = {0x25, 0x7F, 0xFF};
        Dma(dma);
        cdrWrite0(1);
        cdrWrite3(7);
        cdrWrite0(0);
        cdrWrite2(0x00);
        cdrWrite2(0x02);
        cdrWrite2(0x10);
        cdrWrite1(0x02);
        cdrWrite1(0x06);
        iop.RunFor(1 << 20);
        Check(iop, guard_copy);
    }

    CDVD = previous;
    DoCDVDresetDiskTypeCache();
    return 0;
}
