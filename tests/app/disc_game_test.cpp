// The game disc: the root directory, the profile probe and the unpacking with its digests, failures,
// cancellation and crash safety.
#include "app/disc.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace quorel::disc;
using namespace quorel::disc::detail;
using quorel::testing::TempDirTest;

namespace {

const fs::path kFixtures = QUOREL_DISC_FIXTURES;

// Gives the lower-level digest in the hex form that a profile's file entries hold, so that
// expected values can be taken from generated data.
std::string sha256(const std::vector<std::uint8_t>& data)
{
    Sha256 digest;
    digest.update(data.data(), data.size());
    return digest.finishHex();
}

std::vector<std::uint8_t> bytesOf(const fs::path& path) { return quorel::testing::readFile(path); }

// ---- An ISO9660 image written here, sector by sector ----------------------------------------------

struct IsoFile {
    std::string name; // as stored
    std::vector<std::uint8_t> data;
    // A directory entry shares the name space with files, which lets a test put a directory where
    // the probe looks for a file of that name.
    bool directory = false;
};

// ISO9660 stores these numbers twice, little-endian and then big-endian. The images built here
// fill in the little-endian half and leave the other zero, so the reader under test has to use the
// first one.
void le32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A disc image in memory whose faults a test can set. The claimed length and the stored bytes are
// separate, so lowering count cuts the image short without touching its contents.
class MemorySource : public SectorSource {
public:
    std::vector<std::uint8_t> bytes;
    // Sectors the image claims to have. It starts at 0, so a source that nobody filled in refuses
    // every read.
    std::uint32_t count = 0;
    // One sector whose read fails although it lies inside the image. The default is the highest
    // 32-bit number, which a count of that type already puts out of range, so no sector fails by
    // default.
    std::uint32_t failAt = ~0u;

    std::uint32_t sectorCount() const override { return count; }
    bool readSector(std::uint32_t lba, std::uint8_t* out) override
    {
        if (lba >= count || lba == failAt)
            return false;
        // Clearing the sector first gives zeros after the last stored byte, for a sector that is
        // partly stored or not stored at all.
        std::memset(out, 0, 2048);
        if (std::size_t{lba} * 2048 < bytes.size())
            std::memcpy(out, bytes.data() + std::size_t{lba} * 2048,
                        std::min<std::size_t>(2048, bytes.size() - std::size_t{lba} * 2048));
        return true;
    }
};

// Records of the root directory never cross a sector; files follow the directory.
MemorySource isoOf(const std::vector<IsoFile>& files, std::uint32_t rootLengthOverride = 0)
{
    // Sector 16 holds the volume descriptor, 17 stays zero and the directory starts at 18. The
    // probe tests patch sectors 16 and 18 by number, so moving either breaks them.
    constexpr std::uint32_t kRoot = 18;
    std::vector<std::vector<std::uint8_t>> records;
    auto record = [](const std::string& name, std::uint32_t lba, std::uint32_t size, bool dir) {
        // A record is 33 bytes, the name and a pad byte when the name's length is even, so its
        // length is always even. "K4.ALL;1" has 8 characters: 33 + 8 + 1 = 42.
        std::vector<std::uint8_t> r(33 + name.size() + (name.size() % 2 == 0 ? 1 : 0), 0);
        // The length must fit in one byte, so a name can have at most 221 characters (33 + 221 =
        // 254).
        r[0] = static_cast<std::uint8_t>(r.size());
        le32(&r[2], lba);
        le32(&r[10], size);
        r[25] = dir ? 2 : 0;
        r[32] = static_cast<std::uint8_t>(name.size());
        std::memcpy(&r[33], name.data(), name.size());
        return r;
    };
    // Lay out the directory first to learn its length.
    std::uint32_t dirBytes = 0;
    // Only counts: a record that would cross a sector's end moves to the next sector. The put step
    // below has to skip in the same way and take the records in the same order, or it would write
    // past the directory buffer.
    auto place = [&](std::size_t size) {
        if (dirBytes % 2048 + size > 2048)
            dirBytes = (dirBytes / 2048 + 1) * 2048;
        dirBytes += static_cast<std::uint32_t>(size);
    };
    // The two 34-byte records are the directory's entries for itself and its parent, whose names
    // are the single bytes 0 and 1.
    place(34);
    place(34);
    for (const IsoFile& f : files)
        place(33 + f.name.size() + (f.name.size() % 2 == 0 ? 1 : 0));
    const std::uint32_t dirSectors = (dirBytes + 2047) / 2048;
    std::uint32_t next = kRoot + dirSectors;

    // The zero fill matters: a length byte of 0 tells a reader that the rest of the sector holds
    // no more records.
    std::vector<std::uint8_t> dir(std::size_t{dirSectors} * 2048, 0);
    std::uint32_t at = 0;
    auto put = [&](const std::vector<std::uint8_t>& r) {
        if (at % 2048 + r.size() > 2048)
            at = (at / 2048 + 1) * 2048;
        std::memcpy(&dir[at], r.data(), r.size());
        at += static_cast<std::uint32_t>(r.size());
    };
    put(record(std::string(1, '\0'), kRoot, dirSectors * 2048, true));
    put(record(std::string(1, '\1'), kRoot, dirSectors * 2048, true));
    // Points into the caller's list, which outlives this function, so the contents are copied once
    // the image has its final size.
    std::vector<std::pair<std::uint32_t, const IsoFile*>> placed;
    for (const IsoFile& f : files) {
        put(record(f.name, next, static_cast<std::uint32_t>(f.data.size()), f.directory));
        placed.emplace_back(next, &f);
        // An empty file still takes one sector, so no two files share a start. 0 bytes take 1
        // sector, 2048 take 1 and 4097 take 3.
        next += std::max<std::uint32_t>(1, static_cast<std::uint32_t>((f.data.size() + 2047) / 2048));
    }

    MemorySource s;
    s.bytes.assign(std::size_t{next} * 2048, 0);
    std::uint8_t* pvd = &s.bytes[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    // The root directory's own record lies inside the descriptor at offset 156, with the same
    // field offsets as the records above.
    std::uint8_t* root = pvd + 156;
    root[0] = 34;
    le32(root + 2, kRoot);
    // An override makes the descriptor lie about the directory's length while the directory itself
    // stays intact. 0 means no override, so a test for length 0 has to patch the bytes itself.
    le32(root + 10, rootLengthOverride ? rootLengthOverride : dirSectors * 2048);
    root[25] = 2;
    root[32] = 1;
    std::memcpy(&s.bytes[kRoot * 2048], dir.data(), dir.size());
    for (const auto& [lba, f] : placed)
        std::copy(f->data.begin(), f->data.end(), s.bytes.begin() + std::ptrdiff_t{lba} * 2048);
    s.count = next;
    return s;
}

// Repeatable filler within a run: the same name and size give the same bytes. The seed comes from
// std::hash, whose values differ between standard libraries, so digests must be computed from the
// data and not written down as constants.
std::vector<std::uint8_t> contentOf(const std::string& name, std::size_t size)
{
    std::vector<std::uint8_t> out(size);
    std::uint32_t x = static_cast<std::uint32_t>(std::hash<std::string>{}(name));
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

std::vector<std::uint8_t> textBytes(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The order is part of the tests: profiles and matched entries follow it, kSizes runs parallel to
// it, and the tests reach K4.ALL as index 4 and SYSTEM.CNF as index 8.
const char* const kNames[] = {"IOPRP15.IMG",  "MCMAN.IRX",   "MCSERV.IRX",  "PADMAN.IRX", "K4.ALL",
                              "KSPU2DRV.IRX", "SIO2MAN.IRX", "SLUS_907.31", "SYSTEM.CNF"};
// Sizes around the sector limits: empty, 1 byte, exactly one sector (2048) and one byte more than
// two (4097). The last value is not used, since SYSTEM.CNF gets its text instead.
const std::size_t kSizes[] = {3000, 100, 2048, 0, 9000, 4097, 1, 6000, 0};
const std::string kSystemCnf = "BOOT2 = cdrom0:\\SLUS_907.31;1\r\nVER = 1.00\r\n";

// The nine files with ";1", plenty of filler so that the directory takes several sectors.
std::vector<IsoFile> discFiles()
{
    std::vector<IsoFile> files;
    for (int i = 0; i < 60; ++i)
        files.push_back({"FILLER" + std::to_string(i) + ".DAT;1", contentOf("f" + std::to_string(i), 10)});
    for (std::size_t i = 0; i < 9; ++i)
        files.push_back(
            {std::string(kNames[i]) + ";1", i == 8 ? textBytes(kSystemCnf) : contentOf(kNames[i], kSizes[i])});
    return files;
}

// Describes the given files as the expected disc. Call it before damaging anything, since it takes
// sizes and digests from whatever it is handed; a name without a file is left out.
Profile profileOf(const std::vector<IsoFile>& files)
{
    Profile p;
    // In lower case on purpose, while SYSTEM.CNF on the disc has upper case: the intact disc
    // passes only if the boot paths are compared without regard to case.
    p.bootPath = "cdrom0:\\slus_907.31;1";
    for (const char* name : kNames)
        for (const IsoFile& f : files)
            if (!f.directory && sameName(f.name, name)) {
                p.files.push_back({name, f.data.size(), sha256(f.data)});
                break;
            }
    return p;
}

// The pointer goes into the list and lasts until the list grows. It is null when nothing matches,
// and the callers use it unchecked, so they may ask only for names that are there.
IsoFile* fileNamed(std::vector<IsoFile>& files, const std::string& name)
{
    for (IsoFile& f : files)
        if (sameName(f.name, name))
            return &f;
    return nullptr;
}

TEST(GameDisc, NamesCompareWithoutVersionAndAsciiCase)
{
    // A version is a last semicolon followed by digits alone: ";" and ";1A" stay part of the name,
    // and "A;B;1" loses just its last part. The bytes of a non-ASCII letter are not folded, so its
    // upper and lower case differ.
    struct Case {
        const char* disc;
        const char* name;
        bool same;
    } cases[] = {{"SYSTEM.CNF;1", "SYSTEM.CNF", true},  {"system.cnf;12", "SYSTEM.CNF", true},
                 {"SYSTEM.CNF;", "SYSTEM.CNF", false},  {"SYSTEM.CNF;1A", "SYSTEM.CNF", false},
                 {"SYSTEM.CNF", "system.cnf", true},    {"A;B;1", "a;b", true},
                 {"\xC3\x84.X;1", "\xC3\xA4.x", false}, {"SYSTEM.CN", "SYSTEM.CNF", false}};
    for (const Case& c : cases)
        EXPECT_EQ(sameName(c.disc, c.name), c.same) << c.disc << " / " << c.name;
}

TEST(GameDisc, ProbeTable)
{
    const std::vector<IsoFile> good = discFiles();
    const Profile profile = profileOf(good);
    struct Case {
        const char* name;
        std::function<MemorySource()> make;
        DiscStatus status;
        const char* message;
        // Empty for most cases, which then run with the profile of the intact disc.
        std::function<void(Profile&)> adjust = {};
    };
    // A changed SYSTEM.CNF goes with a profile that expects its size and digest.
    auto cnf = [](const std::string& text) {
        // Replaces entry 8, SYSTEM.CNF's place in the profile. Without this the changed text would
        // already fail on its size, and the check meant by the case would not be reached.
        return [=](Profile& p) { p.files[8] = {"SYSTEM.CNF", text.size(), sha256(textBytes(text))}; };
    };
    const std::string spaced = "  BOOT2 =  CDROM0:/SLUS_907.31;1 \r\n";
    const std::string other = "BOOT2 = cdrom0:\\SLUS_907.32;1\r\n";
    std::string long4097 = kSystemCnf;
    // The boot line stays valid and spaces fill the rest, so only the length, one byte over 4096,
    // can cause the refusal.
    long4097.resize(4097, ' ');
    auto with = [&](const std::function<void(std::vector<IsoFile>&)>& change, std::uint32_t rootLength = 0) {
        return [=]() {
            // The inner function keeps its own copies of the change and the file list, because the
            // change passed to the outer one is gone by the time the case runs.
            std::vector<IsoFile> files = good;
            change(files);
            return isoOf(files, rootLength);
        };
    };
    auto patched = [&](const std::function<void(MemorySource&)>& change) {
        return [=]() {
            MemorySource s = isoOf(good);
            change(s);
            return s;
        };
    };
    // Index 0 is the directory itself, 1 its parent and 2 the first file, so index 3 is the second
    // filler file. The walk is good only within the first sector, as it does not step over the gap
    // at a sector's end.
    auto dirRecord = [](MemorySource& s, int index) -> std::uint8_t* {
        // Walk the records of the first directory sector to the index-th one.
        std::uint8_t* p = &s.bytes[18 * 2048];
        for (int i = 0; i < index; ++i)
            p += p[0];
        return p;
    };
    // Each row breaks one thing, so its message shows which check caught it. For the length 2048 +
    // 40, the first record of the second sector takes 48 bytes where the directory has only 40
    // left.
    const Case cases[] = {
        {"the disc", with([](auto&) {}), Ok, ""},
        {"lower-case names", with([](auto& f) { fileNamed(f, "SLUS_907.31")->name = "slus_907.31;1"; }), Ok, ""},
        {"a directory of a profile name before the file is passed over", with([](auto& f) {
             f.insert(f.begin(), IsoFile{"SYSTEM.CNF;1", {}, true});
         }),
         Ok, ""},
        {"SYSTEM.CNF with spaces, a slash and upper case",
         with([=](auto& f) { fileNamed(f, "SYSTEM.CNF")->data = textBytes(spaced); }), Ok, "", cnf(spaced)},
        {"no volume descriptor", patched([](MemorySource& s) { s.bytes[16 * 2048] = 2; }), NotADisc,
         "This disc image has no ISO9660 file system."},
        {"only 16 sectors", patched([](MemorySource& s) { s.count = 16; }), NotADisc,
         "This disc image has no ISO9660 file system."},
        {"root of length 0", patched([](MemorySource& s) { le32(&s.bytes[16 * 2048 + 156 + 10], 0); }), NotADisc,
         "The disc image's root directory is invalid."},
        {"root above 4 MiB", with([](auto&) {}, (4u << 20) + 1), NotADisc,
         "The disc image's root directory is invalid."},
        {"root record too short", patched([](MemorySource& s) { s.bytes[16 * 2048 + 156] = 33; }), NotADisc,
         "The disc image's root directory is invalid."},
        {"root is no directory", patched([](MemorySource& s) { s.bytes[16 * 2048 + 156 + 25] = 0; }), NotADisc,
         "The disc image's root directory is invalid."},
        {"root extent past the image", patched([](MemorySource& s) { le32(&s.bytes[16 * 2048 + 156 + 2], 1u << 30); }),
         Damaged, "The disc image's root directory cannot be read."},
        {"a record shorter than 34 bytes", patched([&](MemorySource& s) { dirRecord(s, 3)[0] = 20; }), Damaged,
         "The disc image's root directory is corrupt."},
        {"a name longer than its record", patched([&](MemorySource& s) { dirRecord(s, 3)[32] = 40; }), Damaged,
         "The disc image's root directory is corrupt."},
        {"a record beyond the directory", with([](auto&) {}, 2048 + 40), Damaged,
         "The disc image's root directory is corrupt."},
        {"a missing file", with([](auto& f) { fileNamed(f, "MCSERV.IRX")->name = "MCSERV.IRY;1"; }), WrongDisc,
         "This is not the Velvet Circuit (USA) disc."},
        {"a wrong size", with([](auto& f) { fileNamed(f, "K4.ALL")->data.push_back(0); }), WrongDisc,
         "This is not the Velvet Circuit (USA) disc."},
        {"a directory with a profile name and no file",
         with([](auto& f) { fileNamed(f, "MCMAN.IRX")->directory = true; }), WrongDisc,
         "This is not the Velvet Circuit (USA) disc."},
        {"another boot path", with([=](auto& f) { fileNamed(f, "SYSTEM.CNF")->data = textBytes(other); }), WrongDisc,
         "This is not the Velvet Circuit (USA) disc.", cnf(other)},
        {"SYSTEM.CNF of 4097 bytes", with([=](auto& f) { fileNamed(f, "SYSTEM.CNF")->data = textBytes(long4097); }),
         Damaged, "SYSTEM.CNF cannot be read from the disc image.", cnf(long4097)},
        // The files after K4.ALL take 8 sectors: 9 cut its last one.
        {"cut short before the end of K4.ALL", patched([](MemorySource& s) { s.count -= 9; }), Damaged,
         "The disc image is incomplete."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, like the profile copy below, so no damage carries over into
        // the next one.
        MemorySource source = c.make();
        Profile p = profile;
        if (c.adjust)
            c.adjust(p);
        std::vector<IsoEntry> matched;
        const Result r = probeSource(source, p, &matched);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        if (c.status == Ok) {
            // The matches come back in the profile's order, not the disc's, where sixty filler
            // files come first.
            ASSERT_EQ(matched.size(), 9u);
            for (std::size_t i = 0; i < 9; ++i)
                EXPECT_TRUE(sameName(matched[i].name, kNames[i])) << matched[i].name;
        }
    }
}

TEST(GameDisc, TheSyntheticDirectorySpansSectors)
{
    MemorySource source = isoOf(discFiles());
    std::vector<IsoEntry> entries;
    ASSERT_EQ(parseRootDirectory(source, entries).status, Ok);
    // 60 filler files and the 9 of the profile; the entries for the directory itself and its
    // parent are not reported.
    EXPECT_EQ(entries.size(), 69u);
    // The directory fills sectors 18 and 19, so the files start at 20.
    EXPECT_GT(entries.back().lba, 19u);
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(readBytes(source, 0, 1, out));
    EXPECT_EQ(out.size(), 1u);
    // From the last sector, 2048 bytes would still fit; the 2049th needs a sector past the end,
    // and the whole read fails.
    EXPECT_FALSE(readBytes(source, source.sectorCount() - 1, 2049, out));
}

// ---- Unpacking ------------------------------------------------------------------------------------

// Replaces file operations for one test and restores them afterwards.
struct InjectedOps {
    // Resets the shared table at both ends, so a replacement must be set after this object is
    // made. The destructor also runs when a failed ASSERT leaves the test early.
    InjectedOps() { fileOps() = hostFileOps(); }
    ~InjectedOps() { fileOps() = hostFileOps(); }
};

// A missing folder gives an empty list, so "nothing left behind" holds whether the folder was
// emptied or removed. Hidden partial files are listed too, and sorting is needed because directory
// order is unspecified.
std::vector<std::string> listing(const fs::path& folder)
{
    std::vector<std::string> names;
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder))
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> sortedNames()
{
    std::vector<std::string> names(std::begin(kNames), std::end(kNames));
    std::sort(names.begin(), names.end());
    return names;
}

// Reads a name, a size and a digest per file. If the file cannot be opened the profile is simply
// empty, which is why the caller checks for nine entries first.
Profile fixtureProfile()
{
    Profile p;
    p.bootPath = "cdrom0:\\slus_907.31;1";
    std::ifstream in(kFixtures / "profile.txt");
    std::string name;
    std::uint64_t size = 0;
    std::string sha;
    while (in >> name >> size >> sha)
        p.files.push_back({name, size, sha});
    return p;
}

using Unpacking = TempDirTest;

TEST_F(Unpacking, TheFixtureDiscFromEveryContainer)
{
    const Profile profile = fixtureProfile();
    ASSERT_EQ(profile.files.size(), 9u);
    for (const char* image : {"disc.iso", "mode2.cue", "mode1-cdlz.chd", "dvd-zlib.chd"}) {
        SCOPED_TRACE(image);
        Result r;
        auto source = openImage(kFixtures / image, r);
        ASSERT_TRUE(source) << r.message;
        ASSERT_EQ(probeSource(*source, profile).status, Ok);
        // Neither folder of this path exists yet, so the unpacking has to create the parent as
        // well.
        const fs::path dest = tmp / image / "game";
        std::map<std::string, int> calls;
        const Result done = extractSource(*source, profile, dest, [&](const Progress& p) {
            ++calls[p.file];
            return true;
        });
        ASSERT_EQ(done.status, Ok) << done.message;
        EXPECT_EQ(listing(dest), sortedNames());
        for (const char* name : kNames)
            EXPECT_TRUE(bytesOf(dest / name) == bytesOf(kFixtures / "root" / name)) << name;
        EXPECT_EQ(calls["PADMAN.IRX"], 1); // an empty file: the one call after its file was opened
        EXPECT_EQ(calls["K4.ALL"], 1 + 2); // 700000 bytes: two chunks
    }
    // The built-in profile without its table knows no valid size: every disc is the wrong disc.
    if (kv4UsaProfile().files.front().size == ~std::uint64_t{0}) {
        EXPECT_EQ(probeKv4Usa(kFixtures / "disc.iso").status, WrongDisc);
        EXPECT_EQ(extractKv4Usa(kFixtures / "disc.iso", tmp / "builtin", {}).status, WrongDisc);
        // An unknown size has to come out as the largest number; plainly adding the sizes and the
        // margin would wrap round to a wrong total.
        EXPECT_EQ(requiredBytes(), ~std::uint64_t{0});
    }
    EXPECT_EQ(probeKv4Usa(tmp / "missing.iso").message, "The disc image cannot be opened.");
}

TEST_F(Unpacking, EdgeCases)
{
    // One file of 524289 bytes: 256 sectors, then one.
    std::vector<IsoFile> files = {{"K4.ALL;1", contentOf("big", 524289)}};
    // The boot path matches nothing and there is no SYSTEM.CNF, yet the unpacking below must
    // succeed: with such a profile the boot path must not stop it.
    Profile one{{{"K4.ALL", 524289, sha256(files[0].data)}}, "x"};
    MemorySource big = isoOf(files);
    std::vector<std::uint64_t> done;
    ASSERT_EQ(extractSource(big, one, tmp / "a",
                            [&](const Progress& p) {
                                EXPECT_EQ(p.bytesTotal, 524289u);
                                EXPECT_EQ(p.file, "K4.ALL");
                                done.push_back(p.bytesDone);
                                return true;
                            })
                  .status,
              Ok);
    // One call at 0 once the file is open, then one after each chunk of 256 sectors (524288
    // bytes), and the last for the single byte left.
    EXPECT_EQ(done, (std::vector<std::uint64_t>{0, 524288, 524289}));
    EXPECT_TRUE(bytesOf(tmp / "a" / "K4.ALL") == files[0].data);

    // Cancelled at the first call: nothing left behind.
    Result r = extractSource(big, one, tmp / "b", [](const Progress&) { return false; });
    EXPECT_EQ(r.status, Cancelled);
    EXPECT_EQ(r.message, "Cancelled.");
    // The first call comes after the file was opened, so there is already a partial file to
    // remove.
    EXPECT_TRUE(listing(tmp / "b").empty());

    // A destination that is a regular file.
    quorel::testing::writeFile(tmp / "file", std::string_view("x"));
    r = extractSource(big, one, tmp / "file", {});
    EXPECT_EQ(r.status, WriteFailed);
    EXPECT_EQ(r.message, "Could not create the destination folder.");

    // Nothing to unpack still asks for the 1 MiB margin.
    {
        // The inner block ends the replacement before the next unpacking, which needs the real
        // free space again.
        InjectedOps ops;
        fileOps().freeBytes = [](const char*, std::uint64_t& bytes) {
            // One byte less than the margin of 1048576, which the message gives as 2 MB.
            bytes = 1048575;
            return true;
        };
        std::vector<IsoFile> empty = {{"K4.ALL;1", {}}};
        MemorySource e = isoOf(empty);
        r = extractSource(e, Profile{{{"K4.ALL", 0, sha256({})}}, "x"}, tmp / "c", {});
        EXPECT_EQ(r.status, NoSpace);
        EXPECT_EQ(r.message, "Not enough free space: 2 MB needed.");
    }

    // A second unpacking replaces the final files of the first.
    std::vector<IsoFile> disc = discFiles();
    const Profile profile = profileOf(disc);
    MemorySource source = isoOf(disc);
    for (const char* name : kNames)
        quorel::testing::writeFile(tmp / "d" / name, std::string_view("old contents"));
    ASSERT_EQ(extractSource(source, profile, tmp / "d", {}).status, Ok);
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_TRUE(bytesOf(tmp / "d" / kNames[i]) == fileNamed(disc, kNames[i])->data) << kNames[i];
    // An exact match of the listing also shows that no partial files stay beside the replaced
    // ones.
    EXPECT_EQ(listing(tmp / "d"), sortedNames());
}

TEST_F(Unpacking, ADamagedFileRemovesEverythingOfTheRun)
{
    std::vector<IsoFile> disc = discFiles();
    const Profile profile = profileOf(disc);
    // K4.ALL reads but differs: its digest fails, and the four files unpacked before it go too.
    MemorySource source = isoOf(disc);
    std::uint32_t k4 = 0;
    {
        std::vector<IsoEntry> entries;
        ASSERT_EQ(probeSource(source, profile, &entries).status, Ok);
        k4 = entries[4].lba;
    }
    // One flipped bit leaves the size as it was, so the probe still accepts the disc and only the
    // digest can tell.
    source.bytes[std::size_t{k4} * 2048 + 5] ^= 1;
    Result r = extractSource(source, profile, tmp / "x", {});
    EXPECT_EQ(r.status, Damaged);
    EXPECT_EQ(r.message, "K4.ALL does not match the expected checksum. The disc image is damaged or modified.");
    EXPECT_TRUE(listing(tmp / "x").empty());

    // A sector that cannot be read.
    source.failAt = k4 + 1;
    r = extractSource(source, profile, tmp / "y", {});
    EXPECT_EQ(r.message, "A read error occurred in the disc image (K4.ALL).");
    EXPECT_TRUE(listing(tmp / "y").empty());
}

// Which operation fails, and with which errno.
int g_failErrno = 0;
// A global like the errno above, because the replacement functions capture nothing.
int g_failAfter = 0; // calls of that operation that still succeed

TEST_F(Unpacking, WriteFailuresAtEveryStep)
{
    std::vector<IsoFile> disc = discFiles();
    const Profile profile = profileOf(disc);
    MemorySource source = isoOf(disc);
    enum Op { Open, Write, Fsync, Close };
    struct Case {
        Op op;
        int error;
        DiscStatus status;
    } cases[] = {{Open, ENOSPC, NoSpace},   {Write, ENOSPC, NoSpace},  {Fsync, ENOSPC, NoSpace},
                 {Close, ENOSPC, NoSpace},  {Open, EDQUOT, NoSpace},   {Write, EDQUOT, NoSpace},
                 {Fsync, EDQUOT, NoSpace},  {Close, EDQUOT, NoSpace},  {Open, EIO, WriteFailed},
                 {Write, EIO, WriteFailed}, {Fsync, EIO, WriteFailed}, {Close, EIO, WriteFailed}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "op " << c.op << " errno " << c.error);
        // Made before the switch, since its constructor would undo a replacement set earlier, and
        // again for each case, so that only one operation fails at a time.
        InjectedOps ops;
        g_failErrno = c.error;
        // The counter goes on below zero, so every later call of that operation fails as well, and
        // the clean-up has to cope with that.
        g_failAfter = 2; // the third file fails
        switch (c.op) {
        case Open:
            fileOps().open = [](const char* p, int f, mode_t m) {
                if (g_failAfter-- > 0)
                    return ::open(p, f, m);
                // Set last before returning, as the caller reads errno to choose between the
                // no-space and the write-failure result.
                errno = g_failErrno;
                return -1;
            };
            break;
        case Write:
            // The return type is spelled out because the two returns have different types, which a
            // lambda cannot deduce.
            fileOps().write = [](int fd, const void* d, std::size_t l) -> ssize_t {
                if (g_failAfter-- > 0)
                    return ::write(fd, d, l);
                errno = g_failErrno;
                return -1;
            };
            break;
        case Fsync:
            fileOps().fsync = [](int fd) {
                if (g_failAfter-- > 0)
                    return ::fsync(fd);
                errno = g_failErrno;
                return -1;
            };
            break;
        case Close:
            fileOps().close = [](int fd) {
                // The descriptor is really closed before the failure is reported, so the test
                // leaks none.
                const int result = ::close(fd);
                if (g_failAfter-- > 0)
                    return result;
                errno = g_failErrno;
                return -1;
            };
            break;
        }
        const fs::path dest = tmp / std::to_string(n++);
        const Result r = extractSource(source, profile, dest, {});
        EXPECT_EQ(r.status, c.status);
        if (c.error == EIO) {
            EXPECT_EQ(r.message, std::string("Could not write to the destination folder: ") + std::strerror(EIO));
        } else {
            EXPECT_EQ(r.message, "The destination ran out of free space.");
        }
        // The two files that were finished before the failure must be gone too.
        EXPECT_TRUE(listing(dest).empty());
    }
    // Any other errno takes the general wording with the system's own text.
    EXPECT_EQ(writeError(EACCES).message,
              std::string("Could not write to the destination folder: ") + std::strerror(EACCES));
}

std::uint64_t g_budget = 0;
std::string g_folder;

// The space a small volume has left: its size less what the folder's files take.
bool budgetFree(const char*, std::uint64_t& bytes)
{
    // The path argument is ignored in favour of g_folder, which must exist by then, since the
    // iterator throws otherwise.
    std::uint64_t used = 0;
    for (const auto& e : fs::directory_iterator(g_folder))
        used += fs::file_size(e.path());
    // Stops at 0, because an unsigned difference would wrap round to a huge amount of free space.
    bytes = used > g_budget ? 0 : g_budget - used;
    return true;
}

TEST_F(Unpacking, AKilledRunLeavesNoFinalFileAndItsLeftoversDoNotCountAgainstTheNext)
{
    std::vector<IsoFile> disc = discFiles();
    // Three chunks long, so that the run can be stopped inside this file.
    fileNamed(disc, "K4.ALL")->data = contentOf("K4", 3 * 524288);
    const Profile profile = profileOf(disc);
    MemorySource source = isoOf(disc);
    const fs::path dest = tmp / "game";

    // The child shares the temporary folder, so it must never return into the test framework,
    // whose teardown is the parent's job. If the kill does not come it leaves through _exit, and
    // the parent's check for the signal fails.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Killed in the middle of K4.ALL, after its first chunk reached the file.
        extractSource(source, profile, dest, [](const Progress& p) {
            // The files before K4.ALL hold only 5148 bytes, so more than 1048576 bytes done means
            // that at least two of its chunks are through. SIGKILL cannot be caught, so no
            // clean-up code runs.
            if (p.file == "K4.ALL" && p.bytesDone > 524288 * 2)
                ::raise(SIGKILL);
            return true;
        });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const auto left = listing(dest);
    // Four files were already complete when the run died, but a final name may appear only once
    // the whole disc is unpacked.
    for (const char* name : kNames)
        EXPECT_EQ(std::count(left.begin(), left.end(), name), 0) << name;
    EXPECT_NE(std::find(left.begin(), left.end(), ".quorel-K4.ALL.part"), left.end());

    // A volume on which the files fit only once the leftovers are gone.
    std::uint64_t total = 0;
    for (const auto& f : profile.files)
        total += f.size;
    // Made after the fork, so the killed run used the real file operations.
    InjectedOps ops;
    // Exactly what the run asks for plus 4096 bytes: the leftovers need to exceed only that to
    // leave too little room.
    g_budget = total + 1048576 + 4096;
    g_folder = dest.string();
    fileOps().freeBytes = budgetFree;
    std::uint64_t before = 0;
    ASSERT_TRUE(budgetFree(nullptr, before));
    ASSERT_LT(before, total + 1048576); // the leftovers alone would make the test fail
    // Succeeds only if the old partial files are removed before the free space is asked for.
    const Result r = extractSource(source, profile, dest, {});
    EXPECT_EQ(r.status, Ok) << r.message;
    EXPECT_EQ(listing(dest), sortedNames());
}

} // namespace
