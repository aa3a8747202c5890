// A gzip image's quick access index file, taken from the input, against a fixed image of a few access
// points: the image opens with the index used or rebuilt (never refused, never a large allocation for
// a count the file cannot hold), and block reads through it stay inside their buffers.
#include "fuzz_target.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/MemorySettingsInterface.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/CDVD/Images/GzippedFileReader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 9 MiB is 4608 blocks of 2048 bytes.
constexpr std::size_t kImageSize = 9u << 20;
constexpr std::size_t kGuard = 64;

std::string ImagePath()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && tmp[0] ? tmp : "/tmp") + "/fuzz-gzip-index-" + std::to_string(::getpid()) + ".iso.gz";
}

// The generator starts from a fixed seed and its unsigned arithmetic wraps, so each run builds the
// same image and an index input meets the same data. Eight letters carry about three bits per
// byte, so the deflated stream stays megabytes long instead of collapsing.
void MakeImage(const std::string& path)
{
    std::vector<std::uint8_t> image(kImageSize);
    std::uint32_t h = 1;
    for (std::size_t i = 0; i < image.size(); i++) {
        h = h * 1103515245u + 12345u;
        image[i] = static_cast<std::uint8_t>("abcdefgh"[(h >> 16) % 8]);
    }
    // Window bits of 31 are 15 for a 32 KiB window plus 16, which makes zlib write a gzip header
    // and trailer.
    z_stream z = {};
    if (deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        quorel::fuzz::broken("gzip index: deflateInit2");
    // The bound is taken after deflateInit2 because it depends on those settings; with that much
    // room one Z_FINISH call completes the stream, so any other result is a failure.
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(image.size())));
    z.next_in = image.data();
    z.avail_in = static_cast<uInt>(image.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        quorel::fuzz::broken("gzip index: deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0)
        quorel::fuzz::broken("gzip index: cannot write the image");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static MemorySettingsInterface settings;
    static const std::string image = [] {
        Log::SetConsoleOutputLevel(LOGLEVEL_NONE);
        Host::Internal::SetBaseSettingsLayer(&settings);
        const std::string p = ImagePath();
        MakeImage(p);
        // The handler is registered before the string is fully constructed, so it runs after that
        // string is destroyed; it therefore rebuilds the paths.
        std::atexit([] {
            std::remove(ImagePath().c_str());
            std::remove((ImagePath() + ".pindex.tmp").c_str());
        });
        return p;
    }();

    // The default template puts the index beside the image.
    const std::string index = image + ".pindex.tmp";
    {
        // Truncating here drops whatever index the previous input left; an empty input gives a
        // zero-length file.
        std::FILE* f = std::fopen(index.c_str(), "wb");
        if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size))
            quorel::fuzz::broken("gzip index: cannot write the index");
        std::fclose(f);
    }

    GzippedFileReader reader;
    Error error;
    if (!reader.Open(image, &error))
        quorel::fuzz::broken("gzip index: a sound image was refused", error.GetDescription().c_str());
    const std::uint32_t blocks = reader.GetBlockCount();
    std::vector<std::uint8_t> out;
    // With 4608 blocks the reads start at 0, 1536, 2311, 4592 and 4607; the last is clamped to one
    // block. Fewer than 16 blocks would wrap the subtraction.
    for (const std::uint32_t lsn : {0u, blocks / 3, blocks / 2 + 7, blocks - 16, blocks - 1}) {
        const std::uint32_t count = std::min<std::uint32_t>(16, blocks - lsn);
        out.assign(count * 2048 + kGuard, 0xA5);
        const int delivered = reader.ReadSync(out.data(), lsn, count);
        // Short or negative results pass; only an excess is an error.
        if (delivered > static_cast<int>(count * 2048))
            quorel::fuzz::broken("gzip index: a read delivered more than asked");
        // Image bytes are the letters a to h, never 0xA5, so any that spill into the guard show.
        if (!std::all_of(out.end() - kGuard, out.end(), [](std::uint8_t b) { return b == 0xA5; }))
            quorel::fuzz::broken("gzip index: a read wrote past its buffer");
    }
    return 0;
}
