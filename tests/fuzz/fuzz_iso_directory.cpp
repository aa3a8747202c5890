// The ISO9660 root directory and the game-disc probe over an image held in memory: the input is the
// image from sector 16 on (the sectors before it are zero). The probe's profile takes its sizes from
// the directory, so that inputs reach the boot-file test. Nothing may read outside the image.
#include "fuzz_target.h"

#include "app/disc.h"

#include <cstring>
#include <vector>

namespace {

class Image : public quorel::disc::detail::SectorSource {
public:
    Image(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint32_t sectorCount() const override { return static_cast<std::uint32_t>(16 + (m_size + 2047) / 2048); }
    bool readSector(std::uint32_t lba, std::uint8_t* out) override
    {
        if (lba >= sectorCount())
            return false;
        std::memset(out, 0, 2048);
        if (lba >= 16) {
            const std::size_t at = std::size_t{lba - 16} * 2048;
            std::memcpy(out, m_data + at, std::min<std::size_t>(2048, m_size - at));
        }
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quorel::disc;
    using namespace quorel::disc::detail;
    Image image(data, size);
    std::vector<IsoEntry> entries;
    const Result root = parseRootDirectory(image, entries);
    if (root.status != Ok && (root.message.empty() || !entries.empty()))
        quorel::fuzz::broken("iso directory: a failure without a message, or with entries");

    static const char* const kNames[] = {"IOPRP15.IMG",  "MCMAN.IRX",   "MCSERV.IRX",  "PADMAN.IRX", "K4.ALL",
                                         "KSPU2DRV.IRX", "SIO2MAN.IRX", "SLUS_907.31", "SYSTEM.CNF"};
    Profile profile;
    profile.bootPath = "cdrom0:\\slus_907.31;1";
    for (const char* name : kNames) {
        std::uint64_t fileSize = 0;
        for (const IsoEntry& e : entries)
            if (!e.directory && sameName(e.name, name)) {
                fileSize = e.size;
                break;
            }
        profile.files.push_back({name, fileSize, ""});
    }
    std::vector<IsoEntry> matched;
    const Result probe = probeSource(image, profile, &matched);
    if (probe.status == Ok && matched.size() != profile.files.size())
        quorel::fuzz::broken("iso directory: a probe that passed without one entry per profile file");
    if (probe.status != Ok && probe.message.empty())
        quorel::fuzz::broken("iso directory: a failed probe without a message");
    std::vector<std::uint8_t> bytes;
    for (const IsoEntry& e : matched)
        if (e.size <= 65536 && !readBytes(image, e.lba, e.size, bytes))
            quorel::fuzz::broken("iso directory: a matched file that cannot be read");
    return 0;
}
