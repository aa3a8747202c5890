// A disc image through the image front end: the first byte picks the reader by the file's extension
// (a flat image, a block dump, a file without an extension, a CSO, a ZSO, a gzip image, a CHD, or a
// CHD with a parent beside it), the rest is the image; for the pair, a 32-bit little-endian length
// then splits the rest into the parent and the child. It opens, or is refused with a message; an opened image has one of the front end's sector layouts, and every block
// reads in all four modes and through ReadSync or fails, writing nothing outside the caller's buffer.
#include "fuzz_target.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/MemorySettingsInterface.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/CDVD/Images/InputIsoFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint8_t kGuard = 0xA5;
constexpr std::size_t kGuardBytes = 64;
// Blocks read per input: the first ones and the last ones, so that a block count from a header does
// not make one input run for ever.
constexpr std::uint32_t kBlocksAtEachEnd = 48;

std::string TempRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && tmp[0] ? tmp : "/tmp");
}

std::string ImagePath(const char* extension)
{
    return TempRoot() + "/fuzz-cdvd-image-" + std::to_string(::getpid()) + extension;
}

// CHD images get a folder of their own: a child's parent is looked for among the files beside it.
std::string ChdFolder() { return TempRoot() + "/fuzz-cdvd-chd-" + std::to_string(::getpid()); }

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || (size > 0 && std::fwrite(data, 1, size, file) != size))
        quorel::fuzz::broken("cdvd image: cannot write the image file");
    std::fclose(file);
}

bool GuardsIntact(const std::vector<std::uint8_t>& buffer, std::size_t used)
{
    return std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(used), buffer.end(),
                       [](std::uint8_t b) { return b == kGuard; });
}

bool KnownLayout(const InputIsoFile& iso)
{
    switch (iso.GetBlockSize()) {
    case 2048: return iso.GetBlockOffset() == 24 && (iso.GetDataOffset() == 0 || iso.GetDataOffset() == 307200);
    case 2336: return iso.GetBlockOffset() == 16 && iso.GetDataOffset() == 0;
    case 2352:
    case 2448: return iso.GetBlockOffset() == 0 && (iso.GetDataOffset() == 0 || iso.GetDataOffset() == 307200);
    default: return false;
    }
}

void ReadBlock(InputIsoFile& iso, std::uint32_t lsn)
{
    static constexpr std::size_t kModeBytes[] = {2352, 2340, 2328, 2048};
    std::vector<std::uint8_t> out;
    for (std::uint32_t mode = 0; mode < 4; mode++) {
        out.assign(2352 + kGuardBytes, kGuard);
        iso.BeginRead2(lsn);
        const int result = iso.FinishRead3(out.data(), mode);
        if (result != 0 && result != -1)
            quorel::fuzz::broken("cdvd image: a block read answered neither 0 nor -1");
        if (!GuardsIntact(out, kModeBytes[mode]))
            quorel::fuzz::broken("cdvd image: a block read wrote past its mode's bytes");
    }
    const std::size_t raw = static_cast<std::size_t>(iso.GetBlockOffset()) + iso.GetBlockSize();
    out.assign(raw + kGuardBytes, kGuard);
    const int delivered = iso.ReadSync(out.data(), lsn);
    if (delivered > static_cast<int>(iso.GetBlockSize()))
        quorel::fuzz::broken("cdvd image: ReadSync delivered more than a block");
    if (!GuardsIntact(out, raw))
        quorel::fuzz::broken("cdvd image: ReadSync wrote past the block");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static MemorySettingsInterface settings;
    static const bool quiet = [] {
        Log::SetConsoleOutputLevel(LOGLEVEL_NONE);
        // A gzip image reads its index template from the base settings (the default puts the index
        // beside the image).
        Host::Internal::SetBaseSettingsLayer(&settings);
        ::mkdir(ChdFolder().c_str(), 0700);
        std::atexit([] {
            for (const char* extension : {".iso", ".dump", "", ".cso", ".zso", ".gz"})
                std::remove(ImagePath(extension).c_str());
            std::remove((ImagePath(".gz") + ".pindex.tmp").c_str());
            std::remove((ChdFolder() + "/image.chd").c_str());
            std::remove((ChdFolder() + "/parent.chd").c_str());
            ::rmdir(ChdFolder().c_str());
        });
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;

    static const char* const kExtensions[] = {".iso", ".dump", "", ".cso", ".zso", ".gz"};
    const unsigned selector = data[0] % 8;
    // Every gzip input is a new image: its index is built for it, not taken from the last one.
    std::remove((ImagePath(".gz") + ".pindex.tmp").c_str());
    // No parent of an earlier input may stand beside this one's child.
    std::remove((ChdFolder() + "/parent.chd").c_str());
    std::string path;
    if (selector < 6) {
        path = ImagePath(kExtensions[selector]);
        WriteFile(path, data + 1, size - 1);
    } else {
        path = ChdFolder() + "/image.chd";
        const std::uint8_t* child = data + 1;
        std::size_t child_size = size - 1;
        if (selector == 7 && child_size >= 4) {
            const std::uint32_t claimed =
                static_cast<std::uint32_t>(child[0]) | (static_cast<std::uint32_t>(child[1]) << 8)
                | (static_cast<std::uint32_t>(child[2]) << 16) | (static_cast<std::uint32_t>(child[3]) << 24);
            const std::size_t parent_size = std::min<std::size_t>(child_size - 4, claimed);
            WriteFile(ChdFolder() + "/parent.chd", child + 4, parent_size);
            child += 4 + parent_size;
            child_size -= 4 + parent_size;
        }
        WriteFile(path, child, child_size);
    }

    InputIsoFile iso;
    Error error;
    if (!iso.Open(path, &error)) {
        if (error.GetDescription().empty())
            quorel::fuzz::broken("cdvd image: refused without a message");
        if (iso.IsOpened())
            quorel::fuzz::broken("cdvd image: a refused image stays open");
        return 0;
    }
    if (!KnownLayout(iso))
        quorel::fuzz::broken("cdvd image: opened with a layout the front end does not have");
    if (iso.GetType() > ISOTYPE_AUDIO)
        quorel::fuzz::broken("cdvd image: a disc type the front end does not set");

    const std::uint32_t blocks = iso.GetBlockCount();
    for (std::uint32_t lsn = 0; lsn < blocks && lsn < kBlocksAtEachEnd; lsn++)
        ReadBlock(iso, lsn);
    for (std::uint32_t lsn = std::max(blocks - std::min(blocks, kBlocksAtEachEnd), kBlocksAtEachEnd); lsn < blocks;
         lsn++)
        ReadBlock(iso, lsn);
    // Past the end: refused, nothing written.
    ReadBlock(iso, blocks);
    ReadBlock(iso, 0xFFFFFFFFu);
    iso.Close();
    return 0;
}
