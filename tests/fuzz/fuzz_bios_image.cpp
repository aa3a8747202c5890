// A BIOS image from the user, as a file: its ROM directory either yields a version or the file is
// refused, leaving the outputs alone; a yielded description keeps its layout (the zone padded to
// seven characters, then " v", and the serial last, or a percentage after it for a truncated image).
// The same file loads as the configured BIOS: the main ROM is its first 4 MiB and zeros after it,
// nothing else.
#include "fuzz_target.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/emu/IOP/BiosTools.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr std::size_t kMainRom = 0x400000;

std::string Folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && tmp[0] ? tmp : "/tmp";
}

std::string FileName() { return "fuzz-bios-image-" + std::to_string(::getpid()) + ".bin"; }

bool KnownZone(const std::string& zone, u32 region)
{
    static const struct {
        const char* zone;
        u32 region;
    } zones[] = {{"Japan", 0}, {"USA", 1},  {"Europe", 2}, {"Asia", 4}, {"China", 6},
                 {"COH-H", 8}, {"T10K", 8}, {"Test", 9},   {"Free", 10}};
    for (const auto& z : zones) {
        if (zone == z.zone)
            return region == z.region;
    }
    // Any other region letter names itself.
    return zone.size() == 1 && region == 0;
}

void CheckDescription(const std::string& description, const std::string& zone, const std::string& serial)
{
    // The zone as printf prints it: a region letter of NUL gives an empty one.
    std::string prefix = zone.c_str();
    prefix.resize(std::max<std::size_t>(7, prefix.size()), ' ');
    prefix += " v";
    if (description.compare(0, prefix.size(), prefix) != 0)
        quorel::fuzz::broken("description without its zone", description.c_str());
    if (serial.size() > 15)
        quorel::fuzz::broken("serial longer than its 15 characters", serial.c_str());
    if (description.size() >= serial.size() + prefix.size()
        && description.compare(description.size() - serial.size(), serial.size(), serial) == 0)
        return;
    // A truncated image: " <percent>%" after the serial.
    const std::size_t space = description.rfind(' ');
    if (space == std::string::npos || space < prefix.size() + serial.size() || description.back() != '%'
        || description.compare(space - serial.size(), serial.size(), serial) != 0)
        quorel::fuzz::broken("description ends neither in the serial nor in a percentage", description.c_str());
    const std::string number = description.substr(space + 1, description.size() - space - 2);
    const std::size_t digits = number.find_first_not_of('-');
    if (number.empty() || digits == std::string::npos
        || !std::all_of(number.begin() + static_cast<long>(digits), number.end(),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        quorel::fuzz::broken("percentage is not a number", description.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = [] {
        Log::SetConsoleOutputLevel(LOGLEVEL_NONE);
        std::atexit([] { std::remove((Folder() + "/" + FileName()).c_str()); });
        return Folder() + "/" + FileName();
    }();

    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file || std::fwrite(data, 1, size, file) != size)
            quorel::fuzz::broken("cannot write the image file", path.c_str());
        std::fclose(file);
    }

    u32 version = 0xDEADBEEF, region = 0xDEADBEEF;
    std::string description = "-", zone = "-", serial = "-";
    bool found;
    {
        FileSystem::ManagedCFilePtr fp = FileSystem::OpenManagedCFileTryIgnoreCase(path.c_str(), "rb");
        if (!fp)
            quorel::fuzz::broken("cannot open the image file", path.c_str());
        found = LoadBiosVersion(fp.get(), version, description, region, zone, serial);
    }
    if (!found) {
        if (version != 0xDEADBEEF || region != 0xDEADBEEF || description != "-" || zone != "-" || serial != "-")
            quorel::fuzz::broken("a refused image changed the outputs");
    } else {
        if (!KnownZone(zone, region))
            quorel::fuzz::broken("zone and region do not belong together", zone.c_str());
        CheckDescription(description, zone, serial);
    }

    // Loaded as the configured image, with no companions beside it.
    EmuConfig = WexloConfig();
    EmuFolders::Bios = Folder();
    EmuConfig.BIOS = FileName();
    const bool loaded = LoadBIOS();
    if (loaded != (size > 0))
        quorel::fuzz::broken("a readable image did not load, or an empty one did");
    if (loaded) {
        const std::size_t count = std::min(size, kMainRom);
        if (BiosRom.size() != kMainRom || std::memcmp(BiosRom.data(), data, count) != 0
            || std::any_of(BiosRom.begin() + static_cast<long>(count), BiosRom.end(), [](u8 b) { return b != 0; }))
            quorel::fuzz::broken("the main ROM is not the image and zeros");
        if (BiosPath != path || NoOSD != (size < 0x25A000))
            quorel::fuzz::broken("the loaded image's path or OSD flag is wrong");
    }
    return 0;
}
