// The game list's own files: a 16-bit little-endian length, that many bytes of "gamelist.cache", and
// the rest as "playtime.dat". A scan of a disc without a game appends its record to the cache, after
// what was there when the header is the list's, else after a new header; a scan of a game disc takes
// its played time from the file, and adding time to it gives that time plus the seconds added,
// rewriting one line in place or appending one, which the next scan reads back.
#include "fuzz_target.h"

#include "common/MemorySettingsInterface.h"
#include "common/Types.h"
#include "wexlo/config/Host.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/gamelist/GameList.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr u32 kSector = 2048;

// Copies in host byte order, which is little-endian on the hosts this suits. memcpy allows the
// unaligned offsets used below. Nothing checks bounds, so the caller must leave four bytes after
// the offset.
void put32(std::vector<u8>& out, size_t at, u32 value) { std::memcpy(out.data() + at, &value, 4); }

// ISO 9660 stores such numbers twice, little-endian and then big-endian: 2048 becomes 00 08 00 00
// 00 00 08 00.
void putBoth32(std::vector<u8>& out, size_t at, u32 value)
{
    put32(out, at, value);
    for (int i = 0; i < 4; i++)
        out[at + 4 + i] = static_cast<u8>(value >> (24 - 8 * i));
}

// Advances the offset past the record, so successive calls pack a directory. Fields not set here
// stay zero from the image's initial fill, and that fill also ends the directory with a zero
// length.
void directoryRecord(std::vector<u8>& out, size_t& at, const std::string& name, u32 extent, u32 size, bool directory)
{
    // A record is 33 bytes plus the name, rounded up to even: the 12-byte "SYSTEM.CNF;1" gives 45
    // and takes 46, while the 13-byte "SLUS_990.01;1" takes exactly 46.
    const size_t length = (33 + name.size() + 1) & ~size_t(1);
    out[at] = static_cast<u8>(length);
    putBoth32(out, at + 2, extent);
    putBoth32(out, at + 10, size);
    out[at + 25] = directory ? 2 : 0;
    out[at + 32] = static_cast<u8>(name.size());
    std::memcpy(out.data() + at + 33, name.data(), name.size());
    at += length;
}

// A game disc: SYSTEM.CNF naming SLUS_990.01 at sector 19, the executable at sector 20.
std::vector<u8> gameImage()
{
    const std::string cnf = "BOOT2 = cdrom0:\\SLUS_990.01;1\nVER = 1.00\n";
    std::vector<u8> elf(64, 0);
    // The literal is split because E is a hex digit and would otherwise be taken into the \x7F
    // escape. Only these seven identification bytes are set; the other 57 stay zero.
    std::memcpy(elf.data(),
                "\x7F"
                "ELF\x01\x01\x01",
                7);
    // Sectors 0 to 15 stay blank, 16 holds the volume descriptor, 17 its terminator, 18 the root
    // directory, 19 and 20 the two files. The extents given below must match this layout.
    std::vector<u8> out(21 * kSector, 0);
    u8* pvd = out.data() + 16 * kSector;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    // The descriptor embeds the root's own record at byte 156; with its one-byte name it takes 34
    // bytes.
    size_t at = 16 * kSector + 156;
    directoryRecord(out, at, std::string(1, '\0'), 18, kSector, true);
    u8* end = out.data() + 17 * kSector;
    end[0] = 255;
    std::memcpy(end + 1, "CD001", 5);
    at = 18 * kSector;
    // The one-byte names 0 and 1 stand for the directory itself and its parent; both point to
    // sector 18 because the root is its own parent.
    directoryRecord(out, at, std::string(1, '\0'), 18, kSector, true);
    directoryRecord(out, at, std::string(1, '\1'), 18, kSector, true);
    directoryRecord(out, at, "SLUS_990.01;1", 20, static_cast<u32>(elf.size()), false);
    directoryRecord(out, at, "SYSTEM.CNF;1", 19, static_cast<u32>(cnf.size()), false);
    std::memcpy(out.data() + 19 * kSector, cnf.data(), cnf.size());
    std::memcpy(out.data() + 20 * kSector, elf.data(), elf.size());
    return out;
}

void writeBytes(const std::string& path, const u8* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
        quorel::fuzz::broken("game list files: cannot write", path.c_str());
}

// A file that cannot be opened reads as empty, so a missing file counts as zero bytes in the size
// checks.
std::vector<u8> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

struct Folders {
    std::string blank, game, cache, playtime;
};

const Folders& folders()
{
    // Runs once, on the first input. The entry point calls this before any GameList function, so
    // the folders and settings are in place by then.
    static const Folders f = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::filesystem::path root = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "fuzz-game-list";
        for (const char* sub : {"cache", "settings", "games", "covers", "gamesettings", "resources"})
            std::filesystem::create_directories(root / sub);
        EmuFolders::Cache = (root / "cache").string();
        EmuFolders::Settings = (root / "settings").string();
        EmuFolders::Covers = (root / "covers").string();
        EmuFolders::GameSettings = (root / "gamesettings").string();
        EmuFolders::Resources = (root / "resources").string();
        // The host's settings, which name no excluded folder.
        static MemorySettingsInterface base;
        // The layer is passed by address, so it is static to outlive this initialiser.
        Host::Internal::SetBaseSettingsLayer(&base);
        Folders out;
        out.blank = (root / "games" / "blank.iso").string();
        out.game = (root / "games" / "game.iso").string();
        out.cache = (root / "cache" / "gamelist.cache").string();
        out.playtime = (root / "settings" / "playtime.dat").string();
        // Seventeen sectors reach just past sector 16, where a volume descriptor would be, but it
        // holds zeros instead of the CD001 mark.
        const std::vector<u8> blank(17 * kSector, 0);
        writeBytes(out.blank, blank.data(), blank.size());
        const std::vector<u8> game = gameImage();
        writeBytes(out.game, game.data(), game.size());
        return out;
    }();
    return f;
}

// The record the list appends for the blank disc.
std::vector<u8> blankRecord(const std::string& path)
{
    // The record holds the file's modification time, so it has to be read from disk. The blank
    // disc is written only once per process, which keeps that time steady across inputs.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        quorel::fuzz::broken("game list files: cannot stat", path.c_str());
    std::vector<u8> out;
    // Fields are appended one by one, so no struct padding gets in. A record is 43 bytes plus the
    // path: 78 for the 35-byte /tmp/fuzz-game-list/games/blank.iso.
    auto add = [&out](const void* p, size_t n) {
        out.insert(out.end(), static_cast<const u8*>(p), static_cast<const u8*>(p) + n);
    };
    const u32 length = static_cast<u32>(path.size());
    const u32 zero = 0;
    add(&length, 4);
    add(path.data(), path.size());
    for (int i = 0; i < 4; i++)
        add(&zero, 4);
    const u8 type = static_cast<u8>(GameList::EntryType::Invalid), region = static_cast<u8>(GameList::Region::Other);
    // The size is recorded as zero although the file on disk is 17 sectors long.
    const s64 size = 0, mtime = st.st_mtime;
    add(&type, 1);
    add(&region, 1);
    add(&size, 8);
    add(&mtime, 8);
    add(&zero, 4);
    const u8 compat = 0;
    add(&compat, 1);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Both length bytes must be present, or size - 2 below would wrap around.
    if (size < 2)
        return 0;
    const Folders& f = folders();
    // The length is clamped to what is left: FF FF in a 10-byte input asks for 65535, gets 8, and
    // leaves the played-time file empty.
    const size_t cache_size = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
    const u8* cache_bytes = data + 2;
    const u8* played_bytes = cache_bytes + cache_size;
    const size_t played_size = size - 2 - cache_size;

    // The list keeps its cache open between scans; each input starts from its own files.
    GameList::DeleteCacheFile();
    writeBytes(f.cache, cache_bytes, cache_size);
    writeBytes(f.playtime, played_bytes, played_size);

    // The scan must report success even though the disc yields no entry; the next check confirms
    // that nothing was listed.
    if (!GameList::RescanPath(f.blank))
        quorel::fuzz::broken("game list files: the blank disc was not scanned");
    if (GameList::GetEntryForPath(f.blank))
        quorel::fuzz::broken("game list files: a disc without a game was listed");
    std::vector<u8> expected;
    static const u8 header[8] = {'G', 'L', 'C', 'E', 34, 0, 0, 0};
    // Only the eight header bytes decide. With a match, whatever follows is kept untouched,
    // malformed records included; a shorter or different file is replaced by a bare header.
    if (cache_size >= 8 && std::memcmp(cache_bytes, header, 8) == 0)
        expected.assign(cache_bytes, cache_bytes + cache_size);
    else
        expected.assign(header, header + 8);
    const std::vector<u8> record = blankRecord(f.blank);
    expected.insert(expected.end(), record.begin(), record.end());
    if (readBytes(f.cache) != expected)
        quorel::fuzz::broken("game list files: the cache is not what was there and the new record");

    if (!GameList::RescanPath(f.game))
        quorel::fuzz::broken("game list files: the game disc was not scanned");
    // The serial is the executable's name from SYSTEM.CNF, SLUS_990.01, in its dashed form. The
    // starting time comes from the input's file, so it can be any value the list accepts.
    const std::time_t before = GameList::GetCachedPlayedTimeForSerial("SLUS-99001");
    const size_t played_before = readBytes(f.playtime).size();
    GameList::AddPlayedTimeForSerial("SLUS-99001", 1'700'000'000, 5);
    const std::time_t after = GameList::GetCachedPlayedTimeForSerial("SLUS-99001");
    // Unsigned arithmetic keeps the comparison defined even when the file's time is close to the
    // largest value.
    if (static_cast<u64>(after) != static_cast<u64>(before) + 5)
        quorel::fuzz::broken("game list files: added time is not the file's time plus the seconds");
    const size_t played_after = readBytes(f.playtime).size();
    // No growth means a line was rewritten in place; 75 or 76 more bytes mean one was appended.
    // From 100 bytes, only 100, 175 and 176 pass.
    if (played_after != played_before && played_after != played_before + 75 && played_after != played_before + 76)
        quorel::fuzz::broken("game list files: the update did not rewrite one line or append one");
    // What was written is what the next scan reads.
    if (!GameList::RescanPath(f.game) || GameList::GetCachedPlayedTimeForSerial("SLUS-99001") != after)
        quorel::fuzz::broken("game list files: the played time written is not read back");
    return 0;
}
