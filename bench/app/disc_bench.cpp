// Disc images: sequential reads of 2048-byte sectors from each container and codec, and the
// unpacking of a disc (read, SHA-256, write, fsync) from a bare image and from a compressed one.
//
// The data (a disc of about 200 MB with the game's nine file names, MODE1 frames of it and compressed
// images made by the image writer) is made once into $TMPDIR/quorel-disc-bench and reused; it needs
// genisoimage and chdman (scripts/setup-deps).
#include "app/disc.h"
#include "platform/chd/chd.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quorel::disc;
using namespace quorel::disc::detail;

namespace {

// The order is tied to the sizes array in data(): entry i of one belongs to entry i of the other.
// SYSTEM.CNF must stay at index 8, where data() writes real text instead of generated bytes.
const char* const kNames[] = {"IOPRP15.IMG",  "MCMAN.IRX",   "MCSERV.IRX",  "PADMAN.IRX", "K4.ALL",
                              "KSPU2DRV.IRX", "SIO2MAN.IRX", "SLUS_907.31", "SYSTEM.CNF"};

// Game-like data: runs of structured words between stretches of noise, about half compressible.
std::vector<std::uint8_t> content(std::size_t size, std::uint32_t seed)
{
    // The bytes depend only on size and seed, so a later process can generate them again and get
    // the same hashes without reading the files back.
    std::vector<std::uint8_t> out(size);
    std::uint32_t x = seed * 2654435761u + 7;
    for (std::size_t i = 0; i < size; i += 4) {
        x = x * 1664525u + 1013904223u;
        // The choice is made per 4096-byte block, two noisy blocks in every five. With seed 0,
        // blocks 0 and 1 are noise and blocks 2 to 4 are structured.
        const bool noise = ((i >> 12) + seed) % 5 < 2;
        // A structured word is one byte repeated four times, and the byte changes every 16 bytes:
        // at i = 0x2010, (i >> 4) & 0xFF is 1 and the word is 0x01010101.
        const std::uint32_t word = noise ? x : static_cast<std::uint32_t>((i >> 4) & 0xFF) * 0x01010101u;
        // The minimum keeps the last copy inside the buffer when size is not a multiple of 4: for
        // 5001 bytes the final step copies one byte.
        std::memcpy(&out[i], &word, std::min<std::size_t>(4, size - i));
    }
    return out;
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

bool run(const std::string& command)
{
    // A nonzero result covers both a tool that reported failure and a shell that could not run it.
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "disc_bench: failed: %s\n", command.c_str());
        return false;
    }
    return true;
}

struct Data {
    fs::path dir;
    Profile profile;
    // Stays false when a tool fails, and the benchmarks that use the disc then skip themselves
    // with an error.
    bool ok = false;
};

const Data& data()
{
    // The static local runs the lambda once per process, at the first call, and the other
    // benchmarks share the result. A failure is therefore kept for the rest of the process too.
    static const Data d = [] {
        Data d;
        const char* tmp = std::getenv("TMPDIR");
        d.dir = fs::path(tmp && *tmp ? tmp : "/tmp") / "quorel-disc-bench";
        const fs::path root = d.dir / "root";
        // The 0 for the last file is a placeholder, as its size comes from the text below.
        const std::size_t sizes[] = {1 << 20, 30000, 40000, 5000, 190u << 20, 100000, 20000, 6u << 20, 0};
        d.profile.bootPath = "cdrom0:\\slus_907.31;1";
        // The marker is written after everything else, so a run that stopped halfway is started
        // over. It says nothing about the contents: after a change to the names, sizes or
        // generator, delete the folder, or the kept images will no longer match the profile
        // computed here.
        const bool made = fs::exists(d.dir / "done");
        if (!made) {
            fs::remove_all(d.dir);
            fs::create_directories(root);
        }
        // Runs even when the images already exist, because the profile needs each file's size and
        // hash; only the writing is skipped.
        for (std::size_t i = 0; i < 9; ++i) {
            std::vector<std::uint8_t> bytes;
            if (i == 8) {
                const std::string cnf = "BOOT2 = cdrom0:\\SLUS_907.31;1\r\nVER = 1.00\r\n";
                bytes.assign(cnf.begin(), cnf.end());
            } else {
                bytes = content(sizes[i], static_cast<std::uint32_t>(i));
            }
            Sha256 sha;
            sha.update(bytes.data(), bytes.size());
            d.profile.files.push_back({kNames[i], bytes.size(), sha.finishHex()});
            if (!made)
                writeFile(root / kNames[i], bytes);
        }
        if (!made) {
            // Quoted for the shell, so that a temporary folder with spaces in its path stays one
            // argument.
            const std::string q = "'" + d.dir.string() + "'";
            if (!run("genisoimage -quiet -o " + q + "/disc.iso " + q + "/root"))
                return d;
            // MODE1/2352 frames of the whole disc (sync and header; the parity is rebuilt).
            std::FILE* in = std::fopen((d.dir / "disc.iso").c_str(), "rb");
            std::FILE* out = std::fopen((d.dir / "cd.bin").c_str(), "wb");
            std::vector<std::uint8_t> user(2048), frame(2352);
            // Goes sector by sector until a read comes up short, with lba counting from 0.
            for (unsigned lba = 0; std::fread(user.data(), 1, 2048, in) == 2048; ++lba) {
                // The frame buffer is reused, so the previous sector's parity has to be cleared
                // first.
                std::fill(frame.begin(), frame.end(), 0);
                static const std::uint8_t kSync[12] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
                std::memcpy(frame.data(), kSync, 12);
                // Disc addresses start after a two-second lead of 150 frames, at 75 frames per
                // second, so lba 0 becomes 00:02:00.
                const unsigned a = lba + 150;
                auto bcd = [](unsigned v) { return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10)); };
                // Minute, second and frame in BCD, then the mode byte. For lba 10000, a is 10150,
                // which gives 2, 15 and 25, stored as 0x02, 0x15 and 0x25.
                frame[12] = bcd(a / 4500), frame[13] = bcd(a / 75 % 60), frame[14] = bcd(a % 75), frame[15] = 1;
                std::memcpy(frame.data() + 16, user.data(), 2048);
                // Comes after the header and user data are in place, since the parity is computed
                // from the frame's contents.
                quorel::chd::detail::regenerateEcc(frame.data());
                std::fwrite(frame.data(), 1, frame.size(), out);
            }
            std::fclose(in);
            // Closing flushes the last buffered frames, which must be on disk before chdman reads
            // cd.bin.
            std::fclose(out);
            // The temporary stream closes at the end of this statement, so the cue sheet is
            // complete when chdman opens it.
            std::ofstream(d.dir / "cd.cue") << "FILE \"cd.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
            // The codec name becomes part of the file name, cd-cdzl.chd for example, and the
            // benchmark registrations below spell out the same names.
            for (const char* codec : {"cdzl", "cdlz", "cdfl"})
                if (!run(std::string("chdman createcd -f -c ") + codec + " -i " + q + "/cd.cue -o " + q + "/cd-" + codec
                         + ".chd > /dev/null 2>&1"))
                    return d;
            // These images hold plain 2048-byte sectors rather than CD frames, with four sectors
            // to each 8192-byte hunk.
            for (const char* codec : {"zlib", "lzma", "huff", "flac"})
                if (!run(std::string("chdman createraw -f -c ") + codec + " -hs 8192 -us 2048 -i " + q + "/disc.iso -o "
                         + q + "/dvd-" + codec + ".chd > /dev/null 2>&1"))
                    return d;
            std::ofstream(d.dir / "done") << "1\n";
        }
        d.ok = true;
        return d;
    }();
    return d;
}

// Reads the first 100 MB of user data in order.
void BM_SequentialSectors(benchmark::State& state, const char* image)
{
    // The first call may spend a long time making the images, which is why it stays ahead of the
    // timed loop.
    const Data& d = data();
    if (!d.ok) {
        state.SkipWithError("no benchmark data");
        return;
    }
    Result r;
    // Opened once before timing, so the figures cover sector reads and not the opening of the
    // container.
    auto source = openImage(d.dir / image, r);
    if (!source) {
        state.SkipWithError(r.message.c_str());
        return;
    }
    // 51200 sectors of 2048 bytes are 104857600 bytes; a shorter image is read to its end.
    const std::uint32_t sectors = std::min<std::uint32_t>(source->sectorCount(), 51200);
    std::vector<std::uint8_t> sector(2048);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < sectors; ++i)
            if (!source->readSector(i, sector.data()))
                state.SkipWithError("read failed");
        benchmark::DoNotOptimize(sector.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * sectors * 2048);
}
// Wall time is used so that waiting for the disk counts, which CPU time would leave out.
BENCHMARK_CAPTURE(BM_SequentialSectors, iso, "disc.iso")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SequentialSectors, cue_mode1, "cd.cue")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SequentialSectors, cd_cdzl, "cd-cdzl.chd")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SequentialSectors, cd_cdlz, "cd-cdlz.chd")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SequentialSectors, cd_cdfl, "cd-cdfl.chd")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SequentialSectors, dvd_zlib, "dvd-zlib.chd")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SequentialSectors, dvd_lzma, "dvd-lzma.chd")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SequentialSectors, dvd_huff, "dvd-huff.chd")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SequentialSectors, dvd_flac, "dvd-flac.chd")->Unit(benchmark::kMillisecond)->UseRealTime();

// The image writer here has no zstd: CD hunks (8 frames) of the same data are coded with zstd at
// level 19 for both parts and decoded at the codec seam, 100 MB of user data per iteration.
void BM_CdZstdCodec(benchmark::State& state)
{
    constexpr std::size_t kFrames = 8;
    // 64 hunks of 8 sectors, 1 MiB of user data in all.
    const std::vector<std::uint8_t> user = content(kFrames * 2048 * 64, 3);
    std::vector<std::vector<std::uint8_t>> hunks;
    for (std::size_t h = 0; h < 64; ++h) {
        // Sync, header, parity and subcode stay zero, so only the 2048 user bytes at offset 16 of
        // each frame carry content.
        std::vector<std::uint8_t> sectors(kFrames * 2352, 0), subcode(kFrames * 96, 0);
        for (std::size_t f = 0; f < kFrames; ++f)
            std::memcpy(&sectors[f * 2352 + 16], &user[(h * kFrames + f) * 2048], 2048);
        auto pack = [](const std::vector<std::uint8_t>& in) {
            std::vector<std::uint8_t> out(ZSTD_compressBound(in.size()));
            // Compresses into a buffer of the worst-case size, then trims it to the length
            // actually produced.
            out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 19));
            return out;
        };
        const auto a = pack(sectors), b = pack(subcode);
        // The hunk begins with a zero flag byte and the length of the packed sectors, high byte
        // first: 0x2345 is stored as 0x23, 0x45. Two bytes suffice because 18816 bytes of sectors
        // cannot pack to 65536 or more. The subcode has no length of its own and runs to the end
        // of the hunk.
        std::vector<std::uint8_t> hunk = {0, static_cast<std::uint8_t>(a.size() >> 8),
                                          static_cast<std::uint8_t>(a.size())};
        hunk.insert(hunk.end(), a.begin(), a.end());
        hunk.insert(hunk.end(), b.begin(), b.end());
        hunks.push_back(std::move(hunk));
    }
    // Each decoded frame takes 2352 sector bytes plus 96 subcode bytes.
    std::vector<std::uint8_t> out(kFrames * 2448);
    // 6400 hunks, so the 64 prepared ones are each decoded 100 times per iteration.
    const std::size_t perIteration = 51200 / kFrames;
    for (auto _ : state) {
        for (std::size_t i = 0; i < perIteration; ++i) {
            const auto& hunk = hunks[i % hunks.size()];
            if (quorel::chd::detail::decompress(quorel::chd::tag("cdzs"), hunk.data(), hunk.size(), out.data(),
                                                out.size())
                != quorel::chd::None)
                state.SkipWithError("decode failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Counts user data only, not the decoded headers, parity and subcode, so the rate compares
    // with the sector benchmarks.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * perIteration * kFrames * 2048);
}
BENCHMARK(BM_CdZstdCodec)->Unit(benchmark::kMillisecond)->UseRealTime();

// Unpacks the whole disc (about 200 MB) into a folder on the same volume, fsync included.
void BM_Unpack(benchmark::State& state, const char* image)
{
    const Data& d = data();
    if (!d.ok) {
        state.SkipWithError("no benchmark data");
        return;
    }
    std::uint64_t total = 0;
    for (const auto& f : d.profile.files)
        total += f.size;
    const fs::path dest = d.dir / "unpacked";
    for (auto _ : state) {
        Result r;
        // Opened inside the loop, unlike in the sequential benchmark, so opening the image is part
        // of the unpacking time.
        auto source = openImage(d.dir / image, r);
        // If opening failed, r still holds that error and extraction is not attempted; otherwise r
        // is replaced by the extraction's result. Either way r.message below fits the failure.
        if (!source || (r = extractSource(*source, d.profile, dest, {})).status != Ok) {
            state.SkipWithError(r.message.c_str());
            break;
        }
    }
    // Done after the loop, so deleting the files is not timed; a failed run passes here as well.
    fs::remove_all(dest);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
// The count is fixed because every iteration writes the whole disc.
BENCHMARK_CAPTURE(BM_Unpack, iso, "disc.iso")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Unpack, cd_cdzl, "cd-cdzl.chd")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
