// Cue sheets: any text opens its first data track or is refused with a status and a message; the
// bin file beside it is read only inside its window.
#include "fuzz_target.h"

#include "app/disc.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string g_folder;

// The folder goes when the process ends, so that runs do not pile up in the temporary folder.
void removeFolder()
{
    std::remove((g_folder + "/disc.cue").c_str());
    std::remove((g_folder + "/disc.bin").c_str());
    ::rmdir(g_folder.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::string dir =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/quorel-fuzz-cue-" + std::to_string(::getpid());
        ::mkdir(dir.c_str(), 0700);
        g_folder = dir;
        std::atexit(removeFolder);
        // 40 frames of 2352 bytes: enough for any of the layouts.
        std::FILE* bin = std::fopen((dir + "/disc.bin").c_str(), "wb");
        std::vector<std::uint8_t> frame(2352);
        for (int i = 0; i < 40; ++i) {
            std::fill(frame.begin(), frame.end(), static_cast<std::uint8_t>(i));
            std::fwrite(frame.data(), 1, frame.size(), bin);
        }
        std::fclose(bin);
        return dir;
    }();
    const std::string sheet = folder + "/disc.cue";
    std::FILE* f = std::fopen(sheet.c_str(), "wb");
    if (!f)
        quorel::fuzz::broken("cue sheet: cannot write the input file");
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    quorel::disc::Result result;
    auto source = quorel::disc::detail::openCue(sheet, result);
    if (!source && (result.status == quorel::disc::Ok || result.message.empty()))
        quorel::fuzz::broken("cue sheet: a refusal without a status and a message");
    if (source) {
        if (source->sectorCount() > 40 * 2352 / 2048)
            quorel::fuzz::broken("cue sheet: a window larger than the bin file");
        std::vector<std::uint8_t> sector(2048);
        for (std::uint32_t i = 0; i <= source->sectorCount(); ++i)
            if (source->readSector(i, sector.data()) != (i < source->sectorCount()))
                quorel::fuzz::broken("cue sheet: a sector inside the window failed or one outside read");
    }
    return 0;
}
