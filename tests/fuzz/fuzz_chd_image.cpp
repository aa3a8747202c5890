// Compressed disc images: any file opens or is refused with a status and a message; an opened image
// reads every sector (up to a bound) or fails the read, and the reader's own view of the file (its
// metadata and every hunk) never reads or writes outside what the file holds.
#include "fuzz_target.h"

#include "app/disc.h"
#include "platform/chd/chd.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/quorel-fuzz-chd-" + std::to_string(::getpid()) + ".chd";
    }();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        quorel::fuzz::broken("chd image: cannot write the input file");
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    quorel::disc::Result result;
    auto source = quorel::disc::detail::openChd(path, result);
    if (!source && (result.status == quorel::disc::Ok || result.message.empty()))
        quorel::fuzz::broken("chd image: a refusal without a status and a message");
    if (source) {
        std::vector<std::uint8_t> sector(2048);
        for (std::uint32_t i = 0; i < source->sectorCount() && i < 256; ++i)
            source->readSector(i, sector.data());
    }

    quorel::chd::Error error = quorel::chd::None;
    auto file = quorel::chd::File::open(path, error);
    if (file) {
        std::string text;
        using quorel::chd::tag;
        for (std::uint32_t t : {tag("CHT2"), tag("CHTR"), tag("DVD ")})
            for (std::uint32_t i = 0; i < 4; ++i)
                if (file->metadata(t, i, text) == quorel::chd::None && text.size() > quorel::chd::kMaxMetadataBytes)
                    quorel::fuzz::broken("chd image: metadata longer than its bound");
        std::vector<std::uint8_t> hunk(file->header().hunkbytes);
        for (std::uint64_t i = 0; i < file->header().hunkcount && i < 64; ++i)
            file->readHunk(i, hunk.data());
    }
    std::remove(path.c_str());
    return 0;
}
