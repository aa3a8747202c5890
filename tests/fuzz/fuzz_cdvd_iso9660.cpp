// The ISO9660 reader over sectors from the input: the input is the disc from sector 16 on (the
// sectors before it are zero), served by a source of the fuzzer's own in place of the drive's. The
// descriptor search, a few fixed look-ups and the read of SYSTEM.CNF must stay inside the disc: every
// sector the reader asks for lies on it, a file read is as long as its record says, and nothing is
// allocated for a file that runs past the disc's last sector.
#include "fuzz_target.h"

#include "common/Console.h"
#include "common/Error.h"
#include "wexlo/emu/CDVD/CDVDsources.h"
#include "wexlo/emu/CDVD/IsoReader.h"

#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kSector = 2048;
constexpr std::uint32_t kLeadSectors = 16;

const std::uint8_t* s_data = nullptr;
std::size_t s_size = 0;

std::uint32_t SectorCount() { return static_cast<std::uint32_t>(kLeadSectors + (s_size + kSector - 1) / kSector); }

s32 ReadSector(u8* buffer, u32 lsn, s32 mode)
{
    if (mode != CDVD_MODE_2048)
        quorel::fuzz::broken("cdvd iso9660: a sector read in a mode other than user data");
    if (lsn >= SectorCount())
        return -1;
    std::memset(buffer, 0, kSector);
    if (lsn >= kLeadSectors) {
        const std::size_t at = std::size_t{lsn - kLeadSectors} * kSector;
        std::memcpy(buffer, s_data + at, std::min(kSector, s_size - at));
    }
    return 0;
}

s32 GetDiskType() { return CDVD_TYPE_PS2CD; }

CdvdSourceTable MemorySource()
{
    CdvdSourceTable table = CDVDapi_NoDisc;
    table.readSector = ReadSector;
    table.getDiskType = GetDiskType;
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const CdvdSourceTable table = [] {
        Log::SetConsoleOutputLevel(LOGLEVEL_NONE);
        return MemorySource();
    }();
    CDVD = &table;
    s_data = data;
    s_size = size;

    IsoReader reader;
    Error error;
    if (!reader.Open(&error))
        return 0;

    for (const char* path : {"SYSTEM.CNF", "\\SLUS_123.45;1", "A/B/C", "/", "VIDEO_TS\\VIDEO_TS.IFO", "x//y/"}) {
        const std::optional<IsoReader::ISODirectoryEntry> entry = reader.LocateFile(path, &error);
        reader.FileExists(path, &error);
        if (!entry || entry->IsDirectory())
            continue;
        std::vector<u8> file;
        if (reader.ReadFile(*entry, &file, &error)) {
            if (file.size() != entry->length())
                quorel::fuzz::broken("cdvd iso9660: a file read with another length than its record's");
            const std::uint64_t sectors = (std::uint64_t{entry->length()} + kSector - 1) / kSector;
            if (entry->location() + sectors > SectorCount())
                quorel::fuzz::broken("cdvd iso9660: a file read past the disc's last sector");
        }
    }
    std::vector<u8> cnf;
    if (reader.ReadFile("SYSTEM.CNF", &cnf, kMaxSystemCnfSize, &error) && cnf.size() > kMaxSystemCnfSize)
        quorel::fuzz::broken("cdvd iso9660: a bounded read gave more than its bound");
    return 0;
}
