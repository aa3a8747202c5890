// sceCdRead of 32 sectors of a disc file that is in the page cache; and one journaled memory-card save of a 128 KiB file on a local disk: make the folder, open, write,
// close and list (the listing commits the save), with every flush to stable storage that it takes.
#include "runtime/time/ps2_ee_timers.h"
#include "runtime/ps2_runtime.h"
#include "runtime/stubs/ps2_cd.h"
#include "runtime/stubs/ps2_memory_card.h"
#include "runtime/stubs/ps2_stubs.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Calls the disc and memory-card routines as a game would, with arguments in registers and names
// and data in guest memory, against real files in a fresh temporary folder. The save benchmarks
// redirect the card's root into that folder and repeat a whole save at each pass; the read
// benchmark enters its file in the global disc table and walks through it. Both check results
// inside the loop, so a failed operation ends the run instead of giving a figure.
constexpr std::uint32_t kName = 0x100000;
constexpr std::uint32_t kBuffer = 0x200000;
constexpr std::uint32_t kSize = 128 * 1024;

struct Guest {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(0x2000000);
    R5900Context ctx{};
    PS2Runtime runtime;

    void text(std::uint32_t at, const std::string& value)
    {
        std::memcpy(rdram.data() + at, value.c_str(), value.size() + 1);
    }
    // Loads the arguments from register 4 upwards, so the six of sceMcGetDir fill 4 to 9, then
    // calls sceMcSync to collect the outcome. The value returned is the one the sync stores at
    // 0x300004, not what the routine itself leaves in register 2.
    std::int32_t call(void (*routine)(std::uint8_t*, R5900Context*, PS2Runtime*),
                      std::initializer_list<std::uint32_t> args)
    {
        int reg = 4;
        for (std::uint32_t value : args)
            ctx.gpr[reg++].low = value;
        routine(rdram.data(), &ctx, &runtime);
        ctx.gpr[5].low = 0x300000;
        ctx.gpr[6].low = 0x300004;
        ps2_stubs::sceMcSync(rdram.data(), &ctx, &runtime);
        std::int32_t result = 0;
        std::memcpy(&result, rdram.data() + 0x300004, 4);
        return result;
    }
};

void save(benchmark::State& state, bool overwrite)
{
    // mkdtemp writes the final name over the X characters, so the string must be writable and
    // holds the real path afterwards.
    std::string folder = (fs::temp_directory_path() / "quorel-io-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    // Starts from the current paths so that only the card's root changes.
    PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
    paths.memoryCardRoot = (fs::path(folder) / "mc0").string();
    PS2Runtime::setIoPaths(paths);
    Guest guest;
    guest.runtime.guestRtc = std::make_unique<jxo::guest_time::GuestRtc>(1700000000, 0);
    ps2_stubs::sceMcInit(guest.rdram.data(), &guest.ctx, &guest.runtime);
    std::memset(guest.rdram.data() + kBuffer, 0xA5, kSize);
    int n = 0;
    for (auto _ : state) {
        // When overwriting, each pass reuses /SAVE, so only the first one creates it; otherwise
        // the passes make /SAVE0, /SAVE1 and so on.
        const std::string dir = overwrite ? "/SAVE" : "/SAVE" + std::to_string(n++);
        guest.text(kName, dir);
        guest.call(&ps2_stubs::sceMcMkdir, {0, 0, kName});
        guest.text(kName, dir + "/DATA");
        const std::int32_t fd = guest.call(&ps2_stubs::sceMcOpen, {0, 0, kName, 0x0602});
        const std::int32_t written =
            guest.call(&ps2_stubs::sceMcWrite, {static_cast<std::uint32_t>(fd), kBuffer, kSize});
        guest.call(&ps2_stubs::sceMcClose, {static_cast<std::uint32_t>(fd)});
        guest.text(kName, dir + "/*");
        const std::int32_t listed = guest.call(&ps2_stubs::sceMcGetDir, {0, 0, kName, 0, 8, 0});
        // Three entries are DATA and the folder's own . and .. entries. A journal still active
        // here would mean the commit, with its flushes, was not part of the measured time.
        if (written != static_cast<std::int32_t>(kSize) || listed != 3 || ps2_stubs::g_mcJournal.active) {
            state.SkipWithError("the save did not complete");
            // Leaves the loop rather than the function, so the temporary folder is still removed.
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSize);
    std::error_code ec;
    fs::remove_all(folder, ec);
}

void BM_JournaledSaveNewFile(benchmark::State& state) { save(state, false); }
void BM_JournaledSaveOverwrite(benchmark::State& state) { save(state, true); }

} // namespace

void BM_CdRead32Sectors(benchmark::State& state)
{
    std::string folder = (fs::temp_directory_path() / "quorel-cd-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path file = fs::path(folder) / "DATA.BIN";
    constexpr std::uint32_t kSectors = 32;
    constexpr std::uint32_t kFileSectors = 1024;
    {
        // The inner block closes the stream, so all 2 MiB are handed to the system before the
        // first read.
        std::ofstream out(file, std::ios::binary);
        std::vector<char> bytes(kFileSectors * 2048, 'd');
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The entry holds the host path, the size in bytes, the first sector and the sector count. It
    // outlives this call, and a later run replaces it with the path of its own folder.
    ps2_stubs::g_cdFiles["data.bin"] = {file.string(), kFileSectors * 2048, 4096, kFileSectors};
    Guest guest;
    guest.runtime.temporalOwner = std::make_unique<jxo::guest_time::TemporalOwner>(jxo::guest_time::TemporalProfile{});
    guest.runtime.boundWorkload.emplace();
    std::uint32_t lbn = 4096;
    for (auto _ : state) {
        guest.ctx.gpr[4].low = lbn;
        guest.ctx.gpr[5].low = kSectors;
        guest.ctx.gpr[6].low = kBuffer;
        ps2_stubs::sceCdRead(guest.rdram.data(), &guest.ctx, &guest.runtime);
        // The read reports through register 2, so it is called directly, without the memory-card
        // sync in Guest::call.
        if (guest.ctx.gpr[2].low != 1) {
            state.SkipWithError("the read failed");
            break;
        }
        // Steps from 4096 to 5088 in 32 reads; 5088 + 32 reaches the end at 5120, so the next read
        // starts over at 4096.
        lbn = lbn + kSectors >= 4096 + kFileSectors ? 4096 : lbn + kSectors;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kSectors * 2048);
    std::error_code ec;
    fs::remove_all(folder, ec);
}

BENCHMARK(BM_CdRead32Sectors)->UseRealTime();
// Wall-clock time is used because a thread waiting for the disk uses little processor time.
BENCHMARK(BM_JournaledSaveNewFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JournaledSaveOverwrite)->Unit(benchmark::kMillisecond)->UseRealTime();
