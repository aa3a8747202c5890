// The DEV9 adapter over the IOP harness, its EEPROM mapped from a file of the target's own. The first
// byte switches the network and disk settings (both off included) and gives the disk a small sparse
// image (bit 2); then six-byte steps make 1-, 2- and 4-byte register accesses over the adapter's
// window, clock EEPROM line patterns, write FLASH commands with address and data bytes, start
// channel-8 transfers anywhere in IOP RAM, let IOP cycles pass, or fill the disk's task file and give
// it a command (with PIO data reads after it). After every step the adapter's protocol state and
// pending transfer stay in range, nothing is written past IOP RAM and the disk's image keeps its
// size.
#include "fuzz_target.h"

#include "tests/support/iop_fake.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/emu/DEV9/ATA.h"
#include "wexlo/emu/DEV9/DEV9.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The SPEED registers with handlers, so that steps reach them often.
constexpr u32 kSpeed[] = {Dev9Reg::Rev,    Dev9Reg::Rev1,    Dev9Reg::Rev3,     Dev9Reg::R0e,
                          Dev9Reg::Status, Dev9Reg::DmaCtrl, Dev9Reg::IntrStat, Dev9Reg::IntrMask,
                          Dev9Reg::PioDir, Dev9Reg::PioData, Dev9Reg::XfrCtrl,  Dev9Reg::DbufStat,
                          Dev9Reg::IfCtrl, Dev9Reg::PioMode, Dev9Reg::MdmaMode, Dev9Reg::UdmaMode};

const std::string& DataFolder()
{
    static const std::string folder = [] {
        std::string name = (std::filesystem::temp_directory_path() / "dev9-fuzz-XXXXXX").string();
        if (!mkdtemp(name.data()))
            quorel::fuzz::broken("dev9: no temporary folder");
        return name;
    }();
    return folder;
}

// A fresh 64-byte EEPROM file for every input, so that runs do not see each other's writes.
void WriteEeprom()
{
    const std::string path = DataFolder() + "/eeprom.dat";
    std::FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        quorel::fuzz::broken("dev9: cannot write eeprom.dat");
    u8 image[64];
    for (int i = 0; i < 64; i++)
        image[i] = static_cast<u8>(i * 5);
    std::fwrite(image, 1, sizeof(image), fp);
    std::fclose(fp);
}

// 512 sectors: small enough to make for every input, big enough for transfers of 256 sectors.
constexpr u64 kImageBytes = 512 * 512;

std::string ImagePath() { return DataFolder() + "/hdd.raw"; }

// A fresh, all-hole image, or none.
void PrepareImage(bool present)
{
    const std::string path = ImagePath();
    ::unlink(path.c_str());
    if (!present)
        return;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kImageBytes)) != 0)
        quorel::fuzz::broken("dev9: cannot make the disk image");
    ::close(fd);
}

// The disk's command codes, so that steps reach them often; an index past them is taken raw.
constexpr u8 kAtaCommands[] = {0x00, 0x10, 0x20, 0x24, 0x25, 0x29, 0x35, 0x40, 0x42, 0x70, 0x90, 0x91,
                               0xB0, 0xC4, 0xC6, 0xC8, 0xCA, 0xE1, 0xE3, 0xE7, 0xEA, 0xEC, 0xEF};

// The task file from the step's bytes (an address near the image's end when asked), then a command
// and up to 512 reads of the data register.
void AtaCommand(const u8* s)
{
    const u8 flags = s[5];
    u32 lba = static_cast<u32>(s[3]) << 1 | (flags & 1);
    if (flags & 2)
        lba = static_cast<u32>(kImageBytes / 512) - 4 + (s[3] & 7);
    const u16 control = flags & 0x04 ? 0x02 : 0x00;
    DEV9write16(AtaReg::Control, static_cast<u16>(control | (flags & 0x08 ? 0x80 : 0)));
    if (flags & 0x10) {
        // The previous bytes of a 48-bit command.
        DEV9write16(AtaReg::Nsector, s[2] >> 4);
        DEV9write16(AtaReg::Sector, 0);
        DEV9write16(AtaReg::Lcyl, 0);
        DEV9write16(AtaReg::Hcyl, 0);
    }
    DEV9write16(AtaReg::Error, s[4]);
    DEV9write16(AtaReg::Nsector, s[2]);
    DEV9write16(AtaReg::Sector, static_cast<u8>(lba));
    // The SMART signature when asked.
    DEV9write16(AtaReg::Lcyl, flags & 0x20 ? 0x4F : static_cast<u8>(lba >> 8));
    DEV9write16(AtaReg::Hcyl, flags & 0x20 ? 0xC2 : static_cast<u8>(lba >> 16));
    DEV9write16(AtaReg::Select, static_cast<u16>((flags & 0x40 ? 0x00 : 0x40) | (s[4] & 0x10)));
    const u8 command = s[1] < std::size(kAtaCommands) ? kAtaCommands[s[1]] : s[1];
    DEV9write16(AtaReg::Status, command);
    if (flags & 0x80) {
        for (int i = 0; i < 512; i++)
            DEV9read16(AtaReg::Data);
    }
}

u32 Address(u8 sel, u8 a, u8 b)
{
    switch (sel & 7) {
    case 0: return kSpeed[a % std::size(kSpeed)];
    case 1: return Dev9Reg::AtaBase + (a & 0x1F);
    case 2: return Dev9Reg::FlashBase + (a & 0x1F);
    case 3: return Dev9Reg::SmapStart + ((static_cast<u32>(a) << 8 | b) % (Dev9Reg::FlashBase - Dev9Reg::SmapStart));
    case 4: return Dev9Reg::Probe;
    default: return 0x10000000 | static_cast<u32>(a) << 8 | b;
    }
}

void Access(const u8* s, bool write)
{
    const int width = 1 << ((s[0] >> 3) % 3);
    const u32 addr = Address(s[1], s[2], s[3]);
    const u32 value = static_cast<u32>(s[3]) | static_cast<u32>(s[4]) << 8 | static_cast<u32>(s[5]) << 16
                      | static_cast<u32>(s[2]) << 24;
    if (write) {
        if (width == 1)
            DEV9write8(addr, static_cast<u8>(value));
        else if (width == 2)
            DEV9write16(addr, static_cast<u16>(value));
        else
            DEV9write32(addr, value);
    } else if (width == 1) {
        DEV9read8(addr);
    } else if (width == 2) {
        DEV9read16(addr);
    } else {
        DEV9read32(addr);
    }
}

// Up to 24 EEPROM clocks: bit i of the pattern on the data line, with a deselect first when asked.
void EepromLines(const u8* s)
{
    if (s[1] & 0x80)
        DEV9write16(Dev9Reg::PioDir, 0xE0);
    const u32 pattern = static_cast<u32>(s[3]) | static_cast<u32>(s[4]) << 8 | static_cast<u32>(s[5]) << 16;
    const int clocks = s[2] % 25;
    for (int i = 0; i < clocks; i++) {
        const bool bit = (pattern >> i) & 1;
        if (s[1] & 0x40)
            DEV9read16(Dev9Reg::PioData);
        else
            DEV9write16(Dev9Reg::PioData, static_cast<u16>(0xC0 | (bit ? 0x8020 : 0)));
    }
}

// A FLASH command, then address bytes, then data words or reads.
void FlashCommand(const u8* s)
{
    static constexpr u8 kCommands[] = {0x00, 0x01, 0x50, 0x80, 0x10, 0x60, 0xD0, 0x70, 0x90, 0xFF};
    DEV9write32(Dev9Reg::FlashBase + 4, s[1] & 0x80 ? s[1] : kCommands[s[1] % std::size(kCommands)]);
    const int addressBytes = s[2] & 3;
    for (int i = 0; i < addressBytes; i++)
        DEV9write32(Dev9Reg::FlashBase + 8, (i + 1 < addressBytes ? 0x100u : 0u) | s[3 + i % 3]);
    const int data = (s[2] >> 2) & 0x3F;
    for (int i = 0; i < data * 8; i++) {
        if (s[2] & 0x80)
            DEV9write32(Dev9Reg::FlashBase, static_cast<u32>(s[5]) * 0x01010101u);
        else
            DEV9read32(Dev9Reg::FlashBase);
    }
}

void Dma8(quorel::testing::IopFake& iop, const u8* s, bool toDevice)
{
    const u32 offset =
        (static_cast<u32>(s[1]) << 13 | static_cast<u32>(s[2]) << 5) % quorel::testing::IopFake::kRamSize;
    const int size = static_cast<int>((static_cast<u32>(s[3]) << 8 | s[4]) * 2);
    quorel::testing::IopFake::SetDma(8, offset, 0, toDevice ? 0x01000201 : 0x01000200);
    u32* const mem = reinterpret_cast<u32*>(iop.Ram() + offset);
    if (toDevice)
        DEV9writeDMA8Mem(mem, size);
    else
        DEV9readDMA8Mem(mem, size);
}

void Check(const std::vector<u8>& guardCopy, const u8* guard, bool image)
{
    struct stat st;
    if (image && (::stat(ImagePath().c_str(), &st) != 0 || static_cast<u64>(st.st_size) != kImageBytes))
        quorel::fuzz::broken("dev9: the disk image changed its size");
    if (dev9.eepromState > 9)
        quorel::fuzz::broken("dev9: EEPROM state past 9");
    if (dev9.eepromBit != 0xFF && dev9.eepromBit > 15)
        quorel::fuzz::broken("dev9: EEPROM bit past the word");
    if (dev9.dma8Memory && (dev9.dma8Position < 0 || dev9.dma8Position > dev9.dma8Size))
        quorel::fuzz::broken("dev9: the pending transfer's position outside it");
    if (std::memcmp(guard, guardCopy.data(), guardCopy.size()) != 0)
        quorel::fuzz::broken("dev9: a write past the end of IOP RAM");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    quorel::testing::IopFake iop;
    u8* guard = iop.Ram() + quorel::testing::IopFake::kRamSize;
    // Bytes no transfer moves, so that any write past the RAM shows.
    std::memset(guard, 0xA5, 0x10000);
    const std::vector<u8> guardCopy(guard, guard + 0x10000);
    EmuFolders::DataRoot = DataFolder();
    EmuConfig.DEV9.EthEnable = (data[0] & 1) != 0;
    EmuConfig.DEV9.HddEnable = (data[0] & 2) != 0;
    EmuConfig.DEV9.HddFile = ImagePath();
    const bool image = (data[0] & 4) != 0;
    PrepareImage(image);
    WriteEeprom();
    DEV9init();
    // The disk alone, as the adapter's open would start it, without the network behind it.
    if (image && dev9.ata->Open(ImagePath()) != 0)
        quorel::fuzz::broken("dev9: the disk image does not open");

    for (size_t at = 1; at + 6 <= size; at += 6) {
        const u8* s = data + at;
        switch (s[0] & 7) {
        case 0: Access(s, false); break;
        case 1: Access(s, true); break;
        case 2: EepromLines(s); break;
        case 3: FlashCommand(s); break;
        case 4: Dma8(iop, s, false); break;
        case 5: Dma8(iop, s, true); break;
        case 6:
            DEV9async(s[1]);
            iop.RunFor(static_cast<u64>(s[2]) << 4);
            break;
        default:
            if (s[0] & 0x80) {
                AtaCommand(s);
                break;
            }
            // Both settings flip while running, as a settings change does.
            EmuConfig.DEV9.EthEnable = (s[1] & 1) != 0;
            EmuConfig.DEV9.HddEnable = (s[1] & 2) != 0;
            break;
        }
        Check(guardCopy, guard, image);
    }
    DEV9close();
    DEV9shutdown();
    return 0;
}
