/*
 * Keeps a process-wide list of descriptors and, at each load of an executable, clears the
 * sound-driver, DTX and movie settings before running the callbacks that match. Three descriptors
 * are added during static initialisation, and others can join through the same registration call.
 * The list has its own mutex, while the sound-driver and movie settings are written under the
 * locks of the services that own them.
 */
#include "game/game_overrides.h"

#include "game/crc32.h"
#include "runtime/stubs/ps2_mpeg.h"
#include "runtime/syscalls/ps2_syscalls.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

namespace ps2_game_overrides {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<Descriptor> descriptors;
};

Registry& registry()
{
    // A function-local static is built on first use, so static initialisers such as s_builtIn can
    // register whatever order the translation units are initialised in.
    static Registry r;
    return r;
}

bool sameNameIgnoringCase(const std::string& a, const char* b)
{
    const std::string other(b);
    if (a.size() != other.size())
        return false;
    // The casts matter because std::tolower is undefined for negative char values, which bytes
    // above 127 can be.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(other[i])))
            return false;
    return true;
}

std::optional<std::uint32_t> fileCrc32(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::uint32_t crc = 0;
    char block[4096];
    // The last read usually comes up short and sets the fail state, yet gcount still gives its
    // bytes: a 5000-byte file is hashed as 4096 and then 904. An empty file returns 0, not
    // nullopt.
    while (in) {
        in.read(block, sizeof block);
        const std::streamsize got = in.gcount();
        if (got > 0)
            crc = jxo::crc32Update(crc, block, static_cast<std::size_t>(got));
    }
    return crc;
}

void resetCompatibilitySettings()
{
    {
        std::lock_guard<std::mutex> lock(ps2_stubs::g_mpeg_stub_mutex);
        ps2_stubs::g_mpeg_stub_state.compat = ps2_stubs::MpegCompatSetting{};
    }
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        g_soundDriverCompatLayout = PS2SoundDriverCompatLayout{};
    }
    ps2_syscalls::clearDtxCompatLayout();
}

// The three built-in descriptors, one per compatibility setting, for the executable named
// kCompatProbeElfName: its sound driver's status block, its DTX middleware and its opening movie.
void applySoundDriverLayout(PS2Runtime&)
{
    PS2SoundDriverCompatLayout layout;
    layout.array5A = 0x003E6A80;
    layout.array4A = 0x003E6B00;
    layout.array5B = 0x003E6B80;
    layout.array4B = 0x003E6C00;
    layout.busyWord = 0x003E6C80;
    layout.signalEndFunctions[0] = 0x0012A0F0;
    layout.signalEndFunctions[1] = 0x0012A1B8;
    layout.busyClearEndFunctions[0] = 0x0012A240;
    std::lock_guard<std::mutex> lock(g_rpc_mutex);
    g_soundDriverCompatLayout = layout;
}

void applyDtxLayout(PS2Runtime&)
{
    PS2DtxCompatLayout layout;
    layout.serverId = 0x7D000000;
    layout.handleFirst = 0x00400000;
    layout.handleEnd = 0x00402000;
    // From handleFirst to handleEnd there are 0x2000 bytes, that is 256 steps of 32.
    layout.handleStep = 32;
    layout.handlerTable = 0x003F0000;
    layout.secondTable = 0x003F0400;
    layout.dispatcher = 0x0012B000;
    ps2_syscalls::setDtxCompatLayout(layout);
}

void applyMovieSetting(PS2Runtime&)
{
    ps2_stubs::MpegCompatSetting setting;
    setting.target = 0x003D8000;
    setting.flagA = 0x003D8100;
    setting.flagB = 0x003D8104;
    setting.pictureLimit = 1;
    std::lock_guard<std::mutex> lock(ps2_stubs::g_mpeg_stub_mutex);
    ps2_stubs::g_mpeg_stub_state.compat = setting;
}

// With entry and CRC both 0, the file name alone decides, so the three apply together or not at
// all.
const bool s_builtIn = [] {
    registerDescriptor({"compat probe: sound-driver status block", kCompatProbeElfName, 0, 0, &applySoundDriverLayout});
    registerDescriptor({"compat probe: DTX middleware", kCompatProbeElfName, 0, 0, &applyDtxLayout});
    registerDescriptor({"compat probe: opening movie", kCompatProbeElfName, 0, 0, &applyMovieSetting});
    return true;
}();

} // namespace

// The copy holds the label and elfName pointers, not their text, so those strings must outlive the
// registry. A null callback is refused here because applyMatching calls it unchecked.
void registerDescriptor(const Descriptor& descriptor)
{
    if (!descriptor.apply) {
        std::fprintf(stderr, "[game_overrides] ignoring descriptor with null apply callback.\n");
        return;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.descriptors.push_back(descriptor);
}

void applyMatching(PS2Runtime& runtime, const std::string& elfPath, std::uint32_t entryPoint)
{
    // Done before the empty-list return, so that settings from the previous executable go even
    // when nothing matches this one.
    resetCompatibilitySettings();
    std::vector<Descriptor> descriptors;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // The callbacks run on this copy with the mutex released, so one of them may register a
        // descriptor without deadlock; it first counts at the next load.
        descriptors = r.descriptors;
    }
    if (descriptors.empty())
        return;
    const std::string fileName = std::filesystem::path(elfPath).filename().string();
    // The file is read for its CRC-32 at most once per load, and only when a descriptor asks.
    std::optional<std::uint32_t> crc;
    // After one failed read, descriptors that ask for a CRC are skipped without another attempt or
    // message, while those without one still apply.
    bool crcFailed = false;
    for (const Descriptor& d : descriptors) {
        if (d.elfName && *d.elfName && !sameNameIgnoringCase(fileName, d.elfName))
            continue;
        if (d.entry != 0 && d.entry != entryPoint)
            continue;
        if (d.crc32 != 0) {
            if (crcFailed)
                continue;
            if (!crc) {
                crc = fileCrc32(elfPath);
                if (!crc) {
                    crcFailed = true;
                    std::fprintf(stderr, "[game_overrides] failed to compute CRC32 for '%s'\n", elfPath.c_str());
                    continue;
                }
            }
            if (*crc != d.crc32)
                continue;
        }
        d.apply(runtime);
    }
}

} // namespace ps2_game_overrides
