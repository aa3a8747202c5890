// The disc in the emulated drive, read as the VM manager reads it: the input is an image from sector
// 16 on (the sectors before it are zero), put in the drive as a file. Its disc type is detected and
// its identity read from SYSTEM.CNF, with the boot executable's CRC. A serial holds only the
// characters a serial can, a disc without a boot entry has none, and no allocation is larger than
// the image (what a record claims beyond the disc is refused before anything is allocated).
#include "fuzz_target.h"

#include "common/Console.h"
#include "common/Error.h"
#include "tests/wexlo/savestate/AllocationCounter.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/CDVD/IsoReader.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kSector = 2048;
constexpr std::size_t kLeadSectors = 16;

std::string ImagePath()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && tmp[0] ? tmp : "/tmp") + "/fuzz-cdvd-disc-" + std::to_string(::getpid()) + ".iso";
}

bool IsKnownType(s32 type)
{
    switch (type) {
    case CDVD_TYPE_PSCD:
    case CDVD_TYPE_PS2CD:
    case CDVD_TYPE_PS2DVD:
    case CDVD_TYPE_DVDV:
    case CDVD_TYPE_ILLEGAL: return true;
    default: return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = [] {
        Log::SetConsoleOutputLevel(LOGLEVEL_NONE);
        const std::string p = ImagePath();
        std::atexit([] { std::remove(ImagePath().c_str()); });
        return p;
    }();

    // Whole sectors, as an image in the drive must be.
    const std::size_t image_size = (kLeadSectors + (size + kSector - 1) / kSector) * kSector;
    {
        std::vector<std::uint8_t> image(image_size, 0);
        std::copy(data, data + size, image.begin() + kLeadSectors * kSector);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file || std::fwrite(image.data(), 1, image.size(), file) != image.size())
            quorel::fuzz::broken("cdvd disc: cannot write the image file");
        std::fclose(file);
    }

    Error error;
    if (!ISOopen(path, &error))
        quorel::fuzz::broken("cdvd disc: a whole-sector image is refused", error.GetDescription().c_str());
    test_alloc::LargestSince();

    if (!IsKnownType(DoCDVDdetectDiskType()))
        quorel::fuzz::broken("cdvd disc: a disc type the drive does not report");

    std::string serial = "x", elf_path = "x", version = "x";
    u32 crc = 1;
    CDVDDiscType type = CDVDDiscType::PS2Disc;
    cdvdGetDiscInfo(&serial, &elf_path, &version, &crc, &type);
    if (!serial.empty() && !cdvdIsValidSerial(serial))
        quorel::fuzz::broken("cdvd disc: a serial with characters no serial holds", serial.c_str());
    for (const char ch : serial) {
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-'))
            quorel::fuzz::broken("cdvd disc: a serial not cleaned where it was read", serial.c_str());
    }
    if (type == CDVDDiscType::Other && (!serial.empty() || !elf_path.empty() || crc != 0))
        quorel::fuzz::broken("cdvd disc: an identity for a disc without a boot entry");

    // The reader's own file reads stay inside the disc too.
    IsoReader reader;
    if (reader.Open()) {
        std::vector<u8> file;
        for (const char* name : {"SYSTEM.CNF", "\\SLUS_123.45;1", "A/B/C"}) {
            if (reader.ReadFile(name, &file, kMaxSystemCnfSize) && file.size() > kMaxSystemCnfSize)
                quorel::fuzz::broken("cdvd disc: a bounded read gave more than its bound");
            reader.FileExists(name);
        }
    }

    if (test_alloc::LargestSince() > image_size + 64 * 1024)
        quorel::fuzz::broken("cdvd disc: an allocation larger than the image");
    DoCDVDclose();
    return 0;
}
