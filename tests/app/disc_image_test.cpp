// Disc images as sector sources: every container gives the same sectors, every refusal its status and
// message, damaged images fail cleanly, and the codecs the image writer cannot make are checked at
// the codec seam.
#include "app/disc.h"
#include "platform/chd/chd.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quorel::disc;
using quorel::testing::TempDirTest;

namespace {

// Tests only read from this folder. A test that needs altered bytes writes its copy into a
// temporary directory through patched(), so the fixtures stay the same for every test that shares
// them.
const fs::path kFixtures = QUOREL_DISC_FIXTURES;

std::vector<std::uint8_t> bytesOf(const fs::path& path) { return quorel::testing::readFile(path); }

// Reads the source from sector 0 to the last into one buffer. ADD_FAILURE records a failed sector
// without stopping, so a single run lists all the sectors that fail; the buffer starts zeroed and
// keeps its full length either way.
std::vector<std::uint8_t> allSectors(detail::SectorSource& source)
{
    // sectorCount() is widened to size_t before the multiplication, so the byte count is not
    // computed in 32 bits, where 2097152 sectors of 2048 bytes would already wrap to 0.
    std::vector<std::uint8_t> out(std::size_t{source.sectorCount()} * 2048);
    for (std::uint32_t i = 0; i < source.sectorCount(); ++i)
        if (!source.readSector(i, out.data() + std::size_t{i} * 2048))
            ADD_FAILURE() << "sector " << i << " failed";
    return out;
}

std::unique_ptr<detail::SectorSource> open(const fs::path& path, Result& result)
{
    // Several tests pass the same Result to one open after another. Clearing it first means the
    // status and message checked afterwards come from this call alone.
    result = Result{};
    return detail::openImage(path, result);
}

TEST(DiscImage, EveryContainerGivesTheSameSectors)
{
    const std::vector<std::uint8_t> iso = bytesOf(kFixtures / "disc.iso");
    // The division by 2048 in the sector count check below is exact only if the reference image
    // holds whole sectors, so this stops the test before a rounded count could mislead.
    ASSERT_EQ(iso.size() % 2048, 0u);
    for (const char* name : {"disc.iso", "mode1.cue", "mode2.cue", "mode1.bin", "mode1-cdlz.chd", "mode1-cdzl.chd",
                             "mode1-cdfl.chd", "mode1-none.chd", "mode2-cdzl.chd", "pregap.cue", "pregap-cdzl.chd",
                             "dvd-zlib.chd", "dvd-lzma.chd", "dvd-huff.chd", "dvd-flac.chd", "dvd-none.chd"}) {
        SCOPED_TRACE(name);
        Result r;
        auto source = open(kFixtures / name, r);
        ASSERT_TRUE(source) << r.message;
        EXPECT_EQ(r.status, Ok);
        EXPECT_EQ(r.message, "");
        EXPECT_EQ(source->sectorCount(), iso.size() / 2048);
        EXPECT_TRUE(allSectors(*source) == iso);
        std::uint8_t sector[2048];
        // Sectors count from 0, so sectorCount() is the first number past the end and the read
        // must be refused.
        EXPECT_FALSE(source->readSector(source->sectorCount(), sector));
    }
}

TEST(DiscImage, BareRawImagesAreReadAtSixteen)
{
    // A bare MODE2 image is read at offset 16 whatever its mode, so its volume descriptor is not found;
    // through its cue sheet it is read at 24 (above).
    Result r;
    auto source = open(kFixtures / "mode2.bin", r);
    ASSERT_TRUE(source);
    std::uint8_t sector[2048];
    ASSERT_TRUE(source->readSector(16, sector));
    // Sector 16 holds the first volume descriptor of an ISO 9660 disc: one type byte, then the
    // letters CD001. That is why the comparison starts at sector + 1.
    EXPECT_NE(std::memcmp(sector + 1, "CD001", 5), 0);
    const auto iso = bytesOf(kFixtures / "disc.iso");
    // A raw MODE2 form 1 sector has 16 bytes of sync and header, then an 8-byte subheader, then
    // the data. Reading from 16 instead of 24 puts the subheader first, so the real data starts at
    // sector + 8 and only 2040 of its 2048 bytes fit.
    EXPECT_EQ(std::memcmp(sector + 8, iso.data() + 16 * 2048, 2040), 0);

    // Track 1 declared audio: the image opens; no offset shows a file system.
    auto audio = open(kFixtures / "audio-cdzl.chd", r);
    ASSERT_TRUE(audio) << r.message;
    ASSERT_TRUE(audio->readSector(16, sector));
    EXPECT_NE(std::memcmp(sector + 1, "CD001", 5), 0);
}

TEST(DiscImage, TrackModes)
{
    // size is the stored length of one sector and offset the bytes before its user data. A
    // 2352-byte sector starts with 12 bytes of sync and 4 of header, giving 16; mode 2 adds an
    // 8-byte subheader, giving 24; a 2336-byte sector lacks sync and header, leaving 8. The
    // accepted rows mix letter case, while the last row shows that a trailing space is not
    // trimmed.
    struct Case {
        const char* mode;
        bool ok;
        std::uint32_t size, offset;
    } cases[] = {{"MODE1/2048", true, 2048, 0},  {"mode2/2048", true, 2048, 0}, {"MODE1/2352", true, 2352, 16},
                 {"Mode2/2352", true, 2352, 24}, {"MODE2/2336", true, 2336, 8}, {"MODE1/2336", false, 0, 0},
                 {"AUDIO", false, 0, 0},         {"CDG", false, 0, 0},          {"CDI/2352", false, 0, 0},
                 {"MODE1/2352 ", false, 0, 0}};
    for (const Case& c : cases) {
        std::uint32_t size = 0, offset = 0;
        EXPECT_EQ(detail::trackLayout(c.mode, size, offset), c.ok) << c.mode;
        // The zeros in the refused rows are not compared, so the table makes no promise about what
        // trackLayout leaves in size and offset when it returns false.
        if (c.ok) {
            EXPECT_EQ(size, c.size) << c.mode;
            EXPECT_EQ(offset, c.offset) << c.mode;
        }
    }
}

// A copy of a fixture with some bytes changed.
fs::path patched(const fs::path& folder, const char* fixture, const char* name,
                 const std::function<void(std::vector<std::uint8_t>&)>& change)
{
    auto bytes = bytesOf(kFixtures / fixture);
    change(bytes);
    // The change is made in memory and written under the new name, which replaces an earlier file
    // of that name. A caller can therefore reuse one name in a loop, provided it is finished with
    // the previous copy.
    quorel::testing::writeFile(folder / name, bytes);
    return folder / name;
}

// Overwrites four bytes with v, most significant first, as CHD header fields are stored:
// 0x40000000 becomes 40 00 00 00. The buffer does not grow, so at + 3 must already lie inside it.
void putBe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

std::size_t findBytes(const std::vector<std::uint8_t>& b, const char* text)
{
    const std::size_t n = std::strlen(text);
    // The bound is written as i + n <= size because size - n would wrap to a huge number for a
    // buffer shorter than the text. With no match the function returns npos, which the caller must
    // check before using it as an index.
    for (std::size_t i = 0; i + n <= b.size(); ++i)
        if (std::memcmp(b.data() + i, text, n) == 0)
            return i;
    return std::string::npos;
}

using DiscImageFiles = TempDirTest;

TEST_F(DiscImageFiles, EveryRefusalHasItsStatusAndMessage)
{
    const fs::path& t = tmp.path();
    quorel::testing::writeFile(t / "not.chd", std::string_view("this is not a compressed image at all"));
    // The CHD signature is the eight letters MComprHD. This file stops one byte short of it, so it
    // covers a file that ends inside the signature.
    quorel::testing::writeFile(t / "not.img", std::string_view("MComprH"));
    quorel::testing::writeFile(t / "noextension", std::string_view("plain text"));
    quorel::testing::writeFile(t / "empty.iso", std::string_view(""));
    // The TRACK line comes before any FILE line, so the track has no file to belong to. The
    // mixed-case extension also checks that the sheet is still recognised as a cue sheet, since
    // the expected message is the cue sheet one.
    quorel::testing::writeFile(t / "before-file.Cue",
                               std::string_view("TRACK 01 MODE1/2048\nFILE \"x.bin\" BINARY\nINDEX 01 00:00:00\n"));
    // INDEX 00 only marks the pregap. Without an INDEX 01 the track has no start, so the sheet
    // counts as having no data track.
    quorel::testing::writeFile(t / "no-index.cue",
                               std::string_view("FILE \"x.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 00 00:00:00\n"));
    quorel::testing::writeFile(t / "audio.cue",
                               std::string_view("FILE \"x.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"));
    quorel::testing::writeFile(t / "missing-bin.cue",
                               std::string_view("FILE \"gone.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"));
    // Four sectors, frames 0 to 3. The sheet past-end.cue starts its track at frame 4, exactly the
    // end of this file, which leaves a window of no sectors.
    quorel::testing::writeFile(t / "x.bin", std::vector<std::uint8_t>(2048 * 4, 7));
    // Folders with image names cover paths that exist but are not regular files. Some systems let
    // a directory be opened as a stream and fail only on the first read, so existence or a
    // successful open is not enough.
    fs::create_directory(t / "folder.bin");
    fs::create_directory(t / "folder.chd");
    quorel::testing::writeFile(
        t / "folder-bin.cue", std::string_view("FILE \"folder.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"));
    // The explicit length of 59 is needed because a string_view built from a plain literal would
    // end at the NUL inside the file name. Update it whenever the sheet text changes. The expected
    // message shows the NUL as a question mark.
    quorel::testing::writeFile(
        t / "nul-name.cue", std::string_view("FILE \"\0x.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n", 59));
    quorel::testing::writeFile(t / "past-end.cue",
                               std::string_view("FILE \"x.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:04\n"));

    // The version is the big-endian word at byte 12. The values 4 and 6 lie on either side of the
    // supported version 5, so both an older and a newer file must be refused.
    const fs::path v4 = patched(t, "dvd-zlib.chd", "v4.chd", [](auto& b) { putBe32(b, 12, 4); });
    const fs::path v6 = patched(t, "dvd-zlib.chd", "v6.chd", [](auto& b) { putBe32(b, 12, 6); });
    // Byte 110 lies in the parent SHA-1 field of the version 5 header, bytes 104 to 123. Any
    // nonzero byte there marks the image as depending on a parent.
    const fs::path parent = patched(t, "dvd-zlib.chd", "parent.chd", [](auto& b) { b[110] = 1; });
    // 300 bytes keep the whole 124-byte header but lose the map near the end of the file, so the
    // header passes and the failure comes from what it points to.
    const fs::path truncated = patched(t, "mode1-cdzl.chd", "truncated.chd", [](auto& b) { b.resize(300); });
    // The unit size is the word at byte 60. Zero must be caught before anything is divided by it.
    const fs::path zeroUnit = patched(t, "dvd-zlib.chd", "zero-unit.chd", [](auto& b) { putBe32(b, 60, 0); });
    const fs::path oddUnit = patched(t, "dvd-zlib.chd", "odd-unit.chd", [](auto& b) { putBe32(b, 60, 3000); });
    // A CD image whose units are halved: the hunk is still a multiple, the unit is too small.
    const fs::path smallUnit = patched(t, "mode1-cdzl.chd", "small-unit.chd", [](auto& b) { putBe32(b, 60, 1224); });
    const fs::path noTrack = patched(t, "mode1-cdzl.chd", "no-track.chd", [](auto& b) {
        const std::size_t at = findBytes(b, "CHT2");
        // ASSERT_NE returns from this lambda only, not from the test. It still keeps b[at] from
        // being written with at equal to npos; the copy is then saved unchanged and the noTrack
        // row fails too.
        ASSERT_NE(at, std::string::npos);
        b[at] = 'X';
    });
    // The hunk size is the word at byte 56. This value asks for hunks of 1 GiB, which must end in
    // the ordinary damaged result.
    const fs::path hugeHunk = patched(t, "dvd-zlib.chd", "huge-hunk.chd", [](auto& b) { putBe32(b, 56, 0x40000000); });

    const std::string kKeepBeside = " Keep the track file beside the cue sheet, under the name the sheet gives.";
    struct Case {
        fs::path path;
        DiscStatus status;
        std::string message;
    } cases[] = {
        {t / "gone.iso", CannotOpen, "The disc image cannot be opened."},
        {t / "gone.cue", CannotOpen, "The disc image cannot be opened."},
        {t / "gone.chd", CannotOpen, "The disc image cannot be opened."},
        {t / "not.chd", WrongFormat, "This file is not a CHD disc image."},
        {t / "not.img", WrongFormat, "This file is not a CHD disc image."},
        {t / "noextension", WrongFormat, "This file is not a CHD disc image."},
        {v4, WrongFormat, "This CHD file uses an unsupported version."},
        {v6, WrongFormat, "This CHD file uses an unsupported version."},
        {parent, Damaged, "This CHD needs a parent CHD file, which is not supported."},
        {truncated, Damaged, "The CHD file is damaged or incomplete."},
        {hugeHunk, Damaged, "The CHD file is damaged or incomplete."},
        {zeroUnit, Damaged, "The CHD file header is invalid."},
        {oddUnit, Damaged, "The CHD file header is invalid."},
        {smallUnit, Damaged, "The CHD file header is invalid."},
        {noTrack, NotADisc, "This CHD is not a CD or DVD image."},
        {kFixtures / "raw4096.chd", NotADisc, "This CHD is not a CD or DVD image."},
        {t / "before-file.Cue", NotADisc, "This cue sheet has no data track."},
        {t / "no-index.cue", NotADisc, "This cue sheet has no data track."},
        {t / "audio.cue", NotADisc, "The first track of this cue sheet is not a data track."},
        // A sheet that opens names the track file it cannot open.
        {t / "missing-bin.cue", CannotOpen,
         "The cue sheet's track file cannot be opened: " + (t / "gone.bin").string() + "." + kKeepBeside},
        {t / "folder-bin.cue", CannotOpen,
         "The cue sheet's track file cannot be opened: " + (t / "folder.bin").string() + "." + kKeepBeside},
        {t / "nul-name.cue", CannotOpen,
         "The cue sheet's track file cannot be opened: " + (t / "?x.bin").string() + "." + kKeepBeside},
        {t / "folder.bin", CannotOpen, "The disc image cannot be opened."},
        {t / "folder.chd", CannotOpen, "The disc image cannot be opened."},
        {t / "past-end.cue", Damaged, "The disc image is empty or the cue sheet does not match it."},
        {t / "empty.iso", Damaged, "The disc image is empty or the cue sheet does not match it."},
    };
    // The checks are EXPECTs, so one wrong row does not hide the rows after it, and the trace
    // gives the file name of the row that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        Result r;
        EXPECT_EQ(open(c.path, r), nullptr);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
    }
}

TEST_F(DiscImageFiles, CueSheetWindows)
{
    const fs::path& t = tmp.path();
    // 50000 frames of 2048 bytes, sparse: frame n begins with its number.
    const fs::path big = t / "big.bin";
    {
        std::ofstream out(big, std::ios::binary);
        // Only these frames are marked; the frames between them read as zeros. They sit where a
        // window in the cases below starts or ends, so a window that is off by one frame returns a
        // different number.
        for (std::uint32_t n : {0u, 150u, 151u, 45000u, 49999u}) {
            out.seekp(static_cast<std::streamoff>(n) * 2048);
            out.write(reinterpret_cast<const char*>(&n), 4);
        }
        // Writing the very last byte fixes the file length at exactly 50000 * 2048 bytes. Without
        // it the file would end just after the mark in frame 49999, and that last frame would be
        // incomplete.
        out.seekp(50000 * 2048 - 1);
        out.put('\0');
    }
    quorel::testing::writeFile(t / "other.bin", std::vector<std::uint8_t>(2048 * 10, 0));
    auto firstWord = [](detail::SectorSource& s, std::uint32_t lba) {
        std::uint8_t sector[2048];
        // No frame is marked with ~0u, so this value means that the read was refused. The mark is
        // written and copied back in the machine's own byte order, so no conversion is needed.
        std::uint32_t n = ~0u;
        if (s.readSector(lba, sector))
            std::memcpy(&n, sector, 4);
        return n;
    };
    // Cue times are minutes:seconds:frames at 75 frames a second, so 00:02:00 is frame 150 and
    // 10:00:00 is frame 45000. In the second case the window ends at track 2's INDEX 01 and not at
    // its INDEX 00 at 09:58:00, frame 44850, which gives 45000 - 150 sectors.
    struct Case {
        const char* name;
        std::string sheet;
        std::uint32_t sectors;
        std::uint32_t firstFrame;
    } cases[] = {
        {"index 00 does not start the track",
         "FILE big.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n", 50000 - 150, 150},
        {"a second track in the same file ends the window",
         "FILE \"big.bin\" BINARY\r\n  TRACK 01 MODE1/2048\r\n    INDEX 01 00:02:00\r\n  TRACK 02 AUDIO\r\n    INDEX 00 09:58:00\r\n"
         "    INDEX 01 10:00:00\r\n",
         45000 - 150, 150},
        {"a second track in another file does not",
         "FILE big.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
         "FILE other.bin BINARY\nTRACK 02 MODE1/2048\nINDEX 01 00:00:00\n",
         50000, 0},
        {"index before the first track, lower-case keywords, a later INDEX 01 wins",
         "rem x\nINDEX 01 00:00:05\nfile big.bin binary\ntrack 1 mode1/2048\nindex 01 00:00:01\nINDEX 01 00:02:01\n",
         50000 - 151, 151},
        {"a third track's index does not move the second track's start",
         "FILE big.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:02:00\n"
         "TRACK 03 AUDIO\nINDEX 01 10:00:00\nTRACK 04 AUDIO\nINDEX 01 11:00:00\n",
         150, 0},
        {"an absolute bin path", "FILE \"" + big.string() + "\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n",
         50000, 0},
    };
    fs::create_directory(t / "sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The absolute path case is written in another folder, where a relative name would not resolve.
        const bool absolute = c.sheet.find(big.string()) != std::string::npos;
        const fs::path sheet = (absolute ? t / "sub" : t) / "disc.cue";
        quorel::testing::writeFile(sheet, std::string_view(c.sheet));
        Result r;
        auto source = open(sheet, r);
        ASSERT_TRUE(source) << r.message;
        EXPECT_EQ(source->sectorCount(), c.sectors);
        EXPECT_EQ(firstWord(*source, 0), c.firstFrame);
        // Where a second track closes the window, the file goes on past it. In the second case
        // sector 44850 of the window would be frame 45000, which is marked, so a reader that
        // checked only the file length would return 45000 here instead of failing.
        EXPECT_EQ(firstWord(*source, source->sectorCount()), ~0u);
    }

    // 301056 bytes are a multiple of both frame sizes: 2048-byte sectors.
    quorel::testing::writeFile(t / "both.BIN", std::vector<std::uint8_t>(301056, 1));
    Result r;
    auto both = open(t / "both.BIN", r);
    ASSERT_TRUE(both);
    // 301056 is 147 * 2048 and also 128 * 2352, so a count of 128 would mean that the file had
    // been taken for raw sectors.
    EXPECT_EQ(both->sectorCount(), 301056u / 2048);
}

TEST_F(DiscImageFiles, DamagedCompressedImagesFailTheirReads)
{
    const fs::path& t = tmp.path();
    const auto iso = bytesOf(kFixtures / "disc.iso");
    for (const char* fixture :
         {"mode1-cdzl.chd", "mode1-cdlz.chd", "mode1-cdfl.chd", "dvd-huff.chd", "dvd-flac.chd", "dvd-none.chd"}) {
        SCOPED_TRACE(fixture);
        const std::size_t size = bytesOf(kFixtures / fixture).size();
        // Hunk bytes sit between the header and the map at the end; flip one in the middle.
        const fs::path flipped = patched(t, fixture, "flipped.chd", [&](auto& b) { b[size / 3] ^= 0x5A; });
        Result r;
        auto source = open(flipped, r);
        if (!source) {
            EXPECT_EQ(r.status, Damaged); // the byte fell into the map or the metadata
            continue;
        }
        std::vector<std::uint8_t> sector(2048);
        // The two counts separate an honest refusal from wrong data passed off as good. Reading
        // goes on after a failure, so the sectors outside the damaged hunk are also compared with
        // the reference image.
        std::uint32_t failed = 0, differing = 0;
        for (std::uint32_t i = 0; i < source->sectorCount(); ++i) {
            if (!source->readSector(i, sector.data()))
                ++failed;
            else if (std::memcmp(sector.data(), iso.data() + std::size_t{i} * 2048, 2048) != 0)
                ++differing;
        }
        // Only an uncompressed map carries no check of its hunks: there the flip shows in the data.
        if (std::string(fixture) == "dvd-none.chd") {
            EXPECT_GT(differing, 0u);
        } else {
            EXPECT_GT(failed, 0u);
            EXPECT_EQ(differing, 0u);
        }
    }

    // A flipped byte of the compressed map fails its check at open.
    const auto full = bytesOf(kFixtures / "mode1-cdzl.chd");
    // The header stores the map's position as a big-endian 64-bit number at byte 40. It is read
    // from the intact fixture so that the flip hits the map wherever the image writer placed it.
    std::uint64_t mapOffset = 0;
    for (int i = 0; i < 8; ++i)
        mapOffset = (mapOffset << 8) | full[40 + i];
    // The compressed map starts with a 16-byte header of its own, so byte 20 is in the coded
    // entries that its checksum covers.
    const fs::path badMap = patched(t, "mode1-cdzl.chd", "bad-map.chd", [&](auto& b) { b[mapOffset + 20] ^= 0x01; });
    Result r;
    EXPECT_EQ(open(badMap, r), nullptr);
    EXPECT_EQ(r.message, "The CHD file is damaged or incomplete.");

    // A metadata chain that loops ends as damaged.
    const fs::path loop = patched(t, "mode1-cdzl.chd", "loop.chd", [&](auto& b) {
        // Byte 48 of the header gives the position of the first metadata entry. Each entry holds
        // the position of the next one at its byte 8, so writing the entry's own position there
        // makes it follow itself, and a reader that simply walked the chain would not stop.
        std::uint64_t meta = 0;
        for (int i = 0; i < 8; ++i)
            meta = (meta << 8) | b[48 + i];
        for (int i = 0; i < 8; ++i)
            b[meta + 8 + i] = static_cast<std::uint8_t>(meta >> (56 - 8 * i));
    });
    EXPECT_EQ(open(loop, r), nullptr);
    EXPECT_EQ(r.message, "The CHD file is damaged or incomplete.");
}

// ---- The codec seam ------------------------------------------------------------------------------

using quorel::chd::tag;
namespace chdd = quorel::chd::detail;

// Builds repeatable test bytes that compress, but not to almost nothing. Of each 64 bytes the
// first 40 rise slowly (byte 70 is 70 / 7 = 10) and the other 24 are noise from a linear
// generator. The seed changes only the noise, and the unsigned arithmetic is meant to wrap.
std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed)
{
    std::vector<std::uint8_t> out(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // The noise is taken from the top byte because the low bits of such a generator repeat
        // after very short periods.
        out[i] = static_cast<std::uint8_t>((i % 64 < 40) ? (i / 7) : (x >> 24));
    }
    return out;
}

std::vector<std::uint8_t> zstdOf(const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> out(ZSTD_compressBound(data.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 19);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

std::vector<std::uint8_t> deflateOf(const std::vector<std::uint8_t>& data)
{
    z_stream z{};
    // Negative window bits make raw deflate data, with no zlib header or checksum around it, which
    // is the form these CHD codecs store.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound needs the stream set up by deflateInit2, so this order matters. With a buffer
    // of that size, the single Z_FINISH call below can reach the end of the stream.
    std::vector<std::uint8_t> out(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A CD hunk of 8 frames: frame 3 is a mode 1 sector with its sync and parity dropped (bit 3 of the
// bitmap), which the reader must rebuild; the others are stored whole.
struct CdHunk {
    std::vector<std::uint8_t> frames; // 8 x 2448, as the reader must return them
    std::vector<std::uint8_t> stored; // the coded hunk
};

CdHunk cdHunk(bool zstdCoded)
{
    constexpr std::size_t kFrames = 8;
    CdHunk h;
    std::vector<std::uint8_t> sectors = pattern(kFrames * 2352, 1), subcode = pattern(kFrames * 96, 2);
    std::uint8_t* special = sectors.data() + 3 * 2352;
    // Byte 15 of a raw sector is its mode. It must be 1 before the parity is computed, because the
    // reader has to arrive at the same bytes when it rebuilds the frame.
    special[15] = 1;
    chdd::regenerateEcc(special);
    h.frames.resize(kFrames * 2448);
    // The expected frames are copied while frame 3 is still complete; clearing it before this loop
    // would put the gaps into the expected result. Each output frame is 2352 sector bytes followed
    // by its 96 subcode bytes, though the coded hunk keeps the two kinds in separate streams.
    for (std::size_t f = 0; f < kFrames; ++f) {
        std::memcpy(&h.frames[f * 2448], &sectors[f * 2352], 2352);
        std::memcpy(&h.frames[f * 2448 + 2352], &subcode[f * 96], 96);
    }
    std::memset(special, 0, 12);
    // The parity fills the last 276 bytes of the sector, from 2076 to 2351. Together with the 12
    // sync bytes, this is what the set bit in the bitmap promises can be rebuilt.
    std::memset(special + 2076, 0, 2352 - 2076);
    const auto coded = zstdCoded ? zstdOf(sectors) : deflateOf(sectors);
    const auto codedSub = zstdCoded ? zstdOf(subcode) : deflateOf(subcode);
    // The hunk begins with one bitmap byte for the eight frames, where 0x08 is 1 << 3 for frame 3,
    // then the length of the sector stream as two big-endian bytes: 0x1234 is stored as 12 34. The
    // subcode stream has no length of its own and runs to the end of the hunk.
    h.stored = {0x08, static_cast<std::uint8_t>(coded.size() >> 8), static_cast<std::uint8_t>(coded.size())};
    h.stored.insert(h.stored.end(), coded.begin(), coded.end());
    h.stored.insert(h.stored.end(), codedSub.begin(), codedSub.end());
    return h;
}

TEST(ChdCodecs, ZstdHunksAndCdFraming)
{
    const auto data = pattern(8192, 3);
    const auto coded = zstdOf(data);
    std::vector<std::uint8_t> out(data.size());
    EXPECT_EQ(chdd::decompress(tag("zstd"), coded.data(), coded.size(), out.data(), out.size()), quorel::chd::None);
    EXPECT_EQ(out, data);

    for (bool zstdCoded : {true, false}) {
        SCOPED_TRACE(zstdCoded ? "cdzs" : "cdzl");
        const CdHunk h = cdHunk(zstdCoded);
        std::vector<std::uint8_t> frames(h.frames.size());
        const std::uint32_t codec = zstdCoded ? tag("cdzs") : tag("cdzl");
        EXPECT_EQ(chdd::decompress(codec, h.stored.data(), h.stored.size(), frames.data(), frames.size()),
                  quorel::chd::None);
        EXPECT_EQ(frames, h.frames);
        // Cut short, a wrong sector length, or a wrong output size: an error, never a read past the input.
        for (std::size_t cut : {std::size_t{0}, std::size_t{2}, std::size_t{40}, h.stored.size() / 2}) {
            std::vector<std::uint8_t> shortened(h.stored.begin(), h.stored.begin() + static_cast<std::ptrdiff_t>(cut));
            EXPECT_NE(chdd::decompress(codec, shortened.data(), shortened.size(), frames.data(), frames.size()),
                      quorel::chd::None)
                << cut;
        }
        std::vector<std::uint8_t> lying = h.stored;
        // With 0xFF as its high byte the stored length is at least 65280, far more than the whole
        // hunk holds, so the decoder has to compare it with the input size.
        lying[1] = 0xFF;
        EXPECT_NE(chdd::decompress(codec, lying.data(), lying.size(), frames.data(), frames.size()), quorel::chd::None);
        // 2448 * 7 + 1 is 17137 bytes, which is not a whole number of frames.
        EXPECT_NE(chdd::decompress(codec, h.stored.data(), h.stored.size(), frames.data(), 2448 * 7 + 1),
                  quorel::chd::None);
    }
    // An unsupported codec must give exactly CodecError, while the damaged hunks above need only
    // give something other than None.
    EXPECT_EQ(chdd::decompress(tag("avhu"), coded.data(), coded.size(), out.data(), out.size()),
              quorel::chd::CodecError);
}

TEST(ChdCodecs, Crc16)
{
    // An array of characters has no terminating NUL, so sizeof gives the nine digits that the
    // check value is defined over.
    const std::uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(chdd::crc16(text, sizeof text), 0x29B1); // CRC-16/CCITT-FALSE check value
    // Eight bytes at a time and one at a time agree, at every length and split.
    const auto data = pattern(100, 9);
    for (std::size_t n = 0; n <= data.size(); ++n) {
        // The running value starts at 0xFFFF, which must also be the default start of crc16, since
        // the call below leaves out that argument. At n = 0 nothing is added and both sides must
        // still be 0xFFFF.
        std::uint16_t bytewise = 0xFFFF;
        for (std::size_t i = 0; i < n; ++i)
            bytewise = chdd::crc16(&data[i], 1, bytewise);
        EXPECT_EQ(chdd::crc16(data.data(), n), bytewise) << n;
        // Feeding the first half's result into the second checks that a sum can be continued. For
        // n = 9 the parts are 4 and 5 bytes, so the second part also starts at an address that is
        // not a multiple of eight from the start of the data.
        EXPECT_EQ(chdd::crc16(data.data() + n / 2, n - n / 2, chdd::crc16(data.data(), n / 2)), bytewise) << n;
    }
}

} // namespace
