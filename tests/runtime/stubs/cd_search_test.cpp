// The CD file search over a real (case-sensitive) folder tree, the CD status, position and clock
// routines, and streaming reads from the read position.
#include "runtime/time/ps2_ee_timers.h"
#include "runtime/stubs/ps2_cd.h"
#include "runtime/stubs/ps2_stubs.h"
#include "tests/runtime/syscalls/kernel_kit.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace fs = std::filesystem;
using namespace quorel::kernel_kit;
using namespace ps2_stubs;
using quorel::testing::TempDir;
using quorel::testing::writeFile;

namespace {

// Enters the CD routines as a guest would: arguments go into registers, paths and records into
// guest memory at these addresses, and answers come back in register 2 and in the record. The
// fixture builds a folder tree as the disc root, and its search() and call() helpers wrap the
// register work. A successful search registers the file in g_cdFiles under made-up LBNs and moves
// the read position, so reads and streams depend on the searches before them. LBNs are handed out
// in search order, which makes that order part of the expected numbers.
constexpr std::uint32_t kRecord = 0x00100000;
constexpr std::uint32_t kPath = 0x00100100;
constexpr std::uint32_t kBuffer = 0x00400000;

// Byte i is seed + 13 * i modulo 256, so seed 1 gives 1, 14, 27 and so on. The same size and seed
// rebuild the same content, which lets a test compare with a file from SetUp without reading that
// file back.
std::string bytesOf(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 13);
    return bytes;
}

// Runtime and folder tree are new for each test, but the IO paths and g_cdFiles are process-wide,
// so SetUp has to overwrite the first and empty the second.
class CdSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime = makeRuntime();
        rdram = runtime->memory.getRDRAM();
        hold = std::make_unique<GuestHold>(*runtime);
        runtime->boundWorkload->hostCdWait = [] {};
        // Starts from a copy of the current paths and changes just the disc source: the root
        // becomes the temporary folder and no image path is left set beside it.
        PS2Runtime::IoPaths paths = PS2Runtime::getIoPaths();
        paths.cdRoot = (tmp / "cd").string();
        paths.cdImagePath.clear();
        PS2Runtime::setIoPaths(paths);
        g_cdFiles.clear(); // pseudo-LBNs keep counting within one process: each test runs in its own
        writeFile(tmp / "cd" / "data" / "File.Bin", bytesOf(5000, 1));
        writeFile(tmp / "cd" / "data" / "track007.pss", bytesOf(3000, 2));
        writeFile(tmp / "cd" / "deep" / "only" / "NAMEONLY.DAT", bytesOf(10, 3));
        writeFile(tmp / "cd" / "e" / "EMPTY", "");
        // b is written before a, so creation order and byte order of the paths disagree. The
        // duplicate check below can then tell which of the two orders decides.
        writeFile(tmp / "cd" / "b" / "DUP.BIN", "second");
        writeFile(tmp / "cd" / "a" / "DUP.BIN", "first");
        writeFile(tmp / "cd" / "ABCDEFGHIJKLMNOPQRST", "long");
        // SECRET and x lie beside the disc root, not in it. They really exist, so a search that
        // escaped through the link or through ".." would find something and fail its test.
        writeFile(tmp / "outside" / "SECRET", "secret");
        writeFile(tmp / "x", "above the root");
        fs::create_directory_symlink(tmp / "outside", tmp / "cd" / "LINK");
    }
    void TearDown() override { hold.reset(); }

    struct Found {
        std::int64_t result = 0;
        std::uint32_t lsn = 0;
        std::uint32_t size = 0;
        std::string name;
    };
    // Only the register takes the record argument; the fill and the read-back use kRecord. A
    // caller that passes another address can therefore rely on result alone.
    Found search(const std::string& path, std::uint32_t record = kRecord)
    {
        std::memcpy(rdram + kPath, path.c_str(), path.size() + 1);
        // The 0xEE fill replaces what an earlier search left, so an old LBN or name cannot pass
        // for a new answer. It also makes the zero tail of the record something the routine must
        // have written.
        std::memset(rdram + kRecord, 0xEE, 32);
        ctx.gpr[4].low = record;
        ctx.gpr[5].low = kPath;
        sceCdSearchFile(rdram, &ctx, runtime.get());
        Found found;
        found.result = static_cast<std::int64_t>(ctx.gpr[2].low);
        std::memcpy(&found.lsn, rdram + kRecord, 4);
        std::memcpy(&found.size, rdram + kRecord + 4, 4);
        found.name = std::string(reinterpret_cast<const char*>(rdram + kRecord + 8));
        return found;
    }
    // Unset arguments are passed as 0, which clears what the previous call left in registers 4 to
    // 7. The upper half of the result register must be 0 on each call, and the lower half is read
    // as signed so that -1 compares directly.
    std::int64_t call(void (*routine)(std::uint8_t*, R5900Context*, PS2Runtime*), std::uint32_t a0 = 0,
                      std::uint32_t a1 = 0, std::uint32_t a2 = 0, std::uint32_t a3 = 0)
    {
        ctx.gpr[4].low = a0;
        ctx.gpr[5].low = a1;
        ctx.gpr[6].low = a2;
        ctx.gpr[7].low = a3;
        routine(rdram, &ctx, runtime.get());
        EXPECT_EQ(ctx.gpr[2].high, 0u);
        return static_cast<std::int64_t>(ctx.gpr[2].low);
    }

    // Members are destroyed in reverse order, so the runtime goes before the folder it was pointed
    // at. The hold refers to the runtime and is already released in TearDown.
    TempDir tmp;
    std::unique_ptr<PS2Runtime> runtime;
    std::uint8_t* rdram = nullptr;
    R5900Context ctx{};
    std::unique_ptr<GuestHold> hold;
};

TEST_F(CdSearch, FindsFilesThroughEachStepAndKeepsTheirLbns)
{
    Found walk = search("DATA\\FILE.BIN;1"); // only data/File.Bin exists: the case-blind walk finds it
    EXPECT_EQ(walk.result, 1);
    EXPECT_EQ(walk.lsn, 4096u);
    EXPECT_EQ(walk.size, 5000u);
    EXPECT_EQ(walk.name, "FILE.BIN");
    // The name field covers bytes 8 to 23. This checks its last byte, the terminator, and the
    // eight bytes behind it, all of which held 0xEE before the search.
    EXPECT_TRUE(std::all_of(rdram + kRecord + 23, rdram + kRecord + 32, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(g_cdReadPos, 4096u);
    // Prefix, separator, case, version suffix and outer blanks may all vary. Each spelling must
    // come back to the LBN of the first search, and the size check after the loop shows that none
    // of them added a second entry.
    for (const char* same : {"\\DATA\\FILE.BIN;1", "cdrom0:\\data\\file.bin;1", "DATA/FILE.BIN", "  DATA/FILE.BIN\t"})
        EXPECT_EQ(search(same).lsn, 4096u) << same;
    EXPECT_EQ(g_cdFiles.size(), 1u);

    EXPECT_EQ(search("DATA\\TRACK7.PSS;1").lsn, 4100u);          // 3 sectors and one free: only the loose index has it
    EXPECT_EQ(search("WRONG\\NAMEONLY.DAT").lsn, 4100u + 2 + 1); // only the name index
    // NAMEONLY.DAT starts at 4103, and its 10 bytes take one sector plus the free one, which puts
    // the next file at 4105.
    const Found empty = search("E\\EMPTY");
    EXPECT_EQ(empty.lsn, 4105u);
    EXPECT_EQ(empty.size, 0u);
    EXPECT_EQ(search("ABCDEFGHIJKLMNOPQRST").lsn, 4107u); // the empty file took one sector and one gap
    // The 20-letter name is cut to 15 characters, which leaves room for the NUL in the 16-byte
    // field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rdram + kRecord + 8)), "ABCDEFGHIJKLMNO");
    // Duplicates by name: the first in byte order of relative paths wins, whatever the folder order.
    const Found dup = search("NOWHERE\\DUP.BIN");
    ASSERT_EQ(dup.result, 1);
    // Both duplicates answer to the same name, so the content read from the LBN is what tells them
    // apart.
    EXPECT_EQ(call(&sceCdRead, dup.lsn, 1, kBuffer), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rdram + kBuffer), 5), "first");

    // The found file's LBNs read its bytes.
    const std::string file = bytesOf(5000, 1);
    // 5000 bytes need three sectors, or 6144 bytes. Only the file's own 5000 are compared; the
    // rest of the last sector is left open.
    EXPECT_EQ(call(&sceCdRead, 4096, 3, kBuffer), 1);
    EXPECT_EQ(std::memcmp(rdram + kBuffer, file.data(), 5000), 0);
    // A record that does not fit fails, but the file keeps its entry.
    EXPECT_EQ(search("DATA/FILE.BIN", 0x01FFFFF0).result, 0);
}

TEST_F(CdSearch, RefusesFoldersClimbsLinksAndEmptyPaths)
{
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(search("DATA").result, 0);
    // Both climbs stop at the root and so name cd/x, which does not exist until the end of this
    // test. The x above the root must stay out of reach.
    EXPECT_EQ(search("..\\..\\x").result, 0);
    EXPECT_EQ(search("DATA\\..\\..\\..\\x").result, 0);
    EXPECT_EQ(search("LINK\\SECRET").result, 0);
    EXPECT_EQ(search("cdrom0:").result, 0);
    EXPECT_EQ(search("   ").result, 0);
    EXPECT_EQ(search("").result, 0);
    // Not empty once, empty when its loose key normalises it again: not found, like any missing file.
    EXPECT_EQ(search("cdrom0:\\cdrom0:;1").result, 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // A refused path must not leave an entry behind, because an entry would give it LBNs that
    // sceCdRead could serve.
    for (const auto& [key, entry] : g_cdFiles)
        ADD_FAILURE() << "found " << key << " at " << entry.hostPath;
    EXPECT_EQ(call(&sceCdGetError), -1);
    const std::string root = (tmp / "cd").string();
    // The count is 1 although many searches failed, since it restarts whenever the failing path
    // differs from the one before.
    EXPECT_NE(err.find("sceCdSearchFile failed: LINK\\SECRET (root: " + root + ", repeat=1)\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("sceCdSearchFile failed: cdrom0: (normalized path is empty, root: " + root + ")\n"),
              std::string::npos)
        << err;
    // The bytes come from the search for "". It wrote just a NUL at kPath, over the first of the
    // three blanks left by the search before it, so memory held 0, 20, 20, 0.
    EXPECT_NE(err.find("[sceCdSearchFile] empty path at 0x100100 preview=0 20 20 0"), std::string::npos) << err;
    EXPECT_NE(err.find("sceCdSearchFile failed: cdrom0:\\cdrom0:;1 (root: " + root + ", repeat=1)\n"),
              std::string::npos)
        << err;
    // "..\x" inside the root is that file: ".." cannot climb above the root.
    writeFile(tmp / "cd" / "x", "inside");
    EXPECT_EQ(search("..\\..\\x").result, 1);
}

TEST_F(CdSearch, ALongPathIsReadWholeAndFindsTheFileItNames)
{
    // Past 260 characters: the whole path names GAME.BIN.OLD, its first 260 characters GAME.BIN.
    writeFile(tmp / "cd" / "data" / "GAME.BIN", "current");
    writeFile(tmp / "cd" / "data" / "GAME.BIN.OLD", "older copy");
    std::string path = "\\DATA";
    // The path starts with 5 characters and the name adds 9, so 123 rounds of "/." bring the total
    // to exactly 260. Each "/." names the same folder again and changes only the length.
    while (path.size() + std::string("/GAME.BIN").size() < 260)
        path += "/.";
    path += "/GAME.BIN";
    ASSERT_EQ(path.size(), 260u);
    const Found old = search(path + ".OLD");
    EXPECT_EQ(old.result, 1);
    // The size tells the two files apart: "older copy" has 10 bytes and "current" has 7.
    EXPECT_EQ(old.size, 10u);
    EXPECT_EQ(old.name, "GAME.BIN.OLD");
    // A name part longer than a host name can be fails as not found.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(search("DATA/" + std::string(300, 'A')).result, 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("sceCdSearchFile failed: DATA/" + std::string(300, 'A') + " (root: "), std::string::npos) << err;
}

TEST_F(CdSearch, RepeatedFailuresAreRateLimited)
{
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 20; ++i)
        search("MISSING.BIN");
    search("OTHER.BIN");
    search("MISSING.BIN");
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::size_t lines = 0;
    // Counts occurrences of the name, which equals the number of lines because a failure line
    // holds the path once. The line for OTHER.BIN does not match.
    for (std::size_t at = err.find("MISSING.BIN"); at != std::string::npos; at = err.find("MISSING.BIN", at + 1))
        ++lines;
    EXPECT_EQ(lines, 17u); // repeats 1 to 16, then 1 again after another path
    EXPECT_NE(err.find("repeat=16)"), std::string::npos);
    EXPECT_EQ(err.find("repeat=17)"), std::string::npos);
}

TEST(CdPathKeys, NormalisedAndLooseForms)
{
    EXPECT_EQ(normalizeCdPathNoPrefix("cdrom0:\\DATA\\STAGE01.BIN;1"), "DATA/STAGE01.BIN");
    EXPECT_EQ(normalizeCdPathNoPrefix("CDROM:/A;B"), "A;B");
    // A version suffix is removed only when a single ";" is followed by digits. Letters, a second
    // suffix or a bare ";" stay part of the name.
    EXPECT_EQ(normalizeCdPathNoPrefix("A;1;2"), "A;1;2");
    EXPECT_EQ(normalizeCdPathNoPrefix("A;"), "A;");
    // Leading slashes are removed first and blanks after them, once each. The slash behind the
    // blanks therefore survives.
    EXPECT_EQ(normalizeCdPathNoPrefix("// \t/X "), "/X");
    EXPECT_EQ(cdLoosePathKeyFromRelative("DATA/TRACK07.PSS;1"), "data/track7.pss");
    EXPECT_EQ(cdLoosePathKeyFromRelative("track001"), "track1");
    // Leading zeros of a digit run are dropped, but a run of zeros keeps one, so a000 and a0 share
    // a key while plain a does not.
    EXPECT_EQ(cdLoosePathKeyFromRelative("a000"), "a0");
    // Nothing is left after the prefix, and an empty key is refused by an exception instead of
    // being returned.
    EXPECT_THROW(cdLoosePathKeyFromRelative("cdrom0:"), std::runtime_error);
    // The length is given explicitly. Control characters and 0x7F become dots, while the tab is
    // kept.
    EXPECT_EQ(sanitizeForLog(std::string("a\x01\tb\x7f", 5)), "a.\tb.");
}

TEST_F(CdSearch, StatusPositionsAndTheClock)
{
    // Status goes from 0 to 6 through sceCdInit, so this check has to come before that call.
    EXPECT_EQ(call(&sceCdStatus), 0);
    EXPECT_EQ(call(&sceCdInit, 0), 1);
    EXPECT_EQ(call(&sceCdStatus), 6);
    for (auto [routine, value] : std::vector<std::pair<void (*)(std::uint8_t*, R5900Context*, PS2Runtime*), int>>{
             {&sceCdDiskReady, 2},
             {&sceCdNcmdDiskReady, 2},
             {&sceCdGetDiskType, 20},
             {&sceCdMmode, 1},
             {&sceCdPause, 1},
             {&sceCdStandby, 1},
             {&sceCdStop, 1},
             {&sceCdApplyNCmd, 1},
             {&sceCdBreak, 1},
             {&sceCdChangeThreadPriority, 1},
             {&sceCdDelayThread, 0},
             {&sceCdStInit, 1},
             {&sceCdStStat, 0},
             {&sceCdStPause, 1},
             {&sceCdStResume, 1},
             {&sceCdStStop, 1},
             {&sceCdStream, 1}})
        EXPECT_EQ(call(routine), value);
    EXPECT_EQ(call(&sceCdSeek, 0x80000000u), 1);
    // The position is returned as a sign-extended 32-bit value, so 0x80000000 comes back negative.
    EXPECT_EQ(call(&sceCdGetReadPos), -2147483648LL);

    // Every LBN of a 100-minute disc round-trips; the minute wraps at 100.
    constexpr std::uint32_t kPos = 0x00100400;
    // A position is the LBN plus 150, counted in 75 sectors a second and 4500 a minute. The
    // routines are called directly and the loop stops at the first mismatch, so a broken
    // conversion gives one message and not hundreds of thousands.
    for (std::uint32_t lbn = 0; lbn <= 100 * 4500 - 151; ++lbn) {
        ctx.gpr[4].low = lbn;
        ctx.gpr[5].low = kPos;
        sceCdIntToPos(rdram, &ctx, runtime.get());
        ctx.gpr[4].low = kPos;
        sceCdPosToInt(rdram, &ctx, runtime.get());
        if (static_cast<std::uint32_t>(ctx.gpr[2].low) != lbn) {
            ADD_FAILURE() << "LBN " << lbn;
            break;
        }
    }
    // Uses the record left by the loop's last round: 449849 + 150 = 449999, which is 99:59:74 with
    // two decimal digits packed in each byte.
    const std::uint8_t last[4] = {0x99, 0x59, 0x74, 0};
    EXPECT_EQ(std::memcmp(rdram + kPos, last, 4), 0);
    // One LBN further gives 450000, minute 100, which is stored as 00:00:00. Converting that back
    // yields 0 - 150 = -150, so the round trip ends here.
    EXPECT_EQ(call(&sceCdIntToPos, 100 * 4500 - 150, kPos), 1);
    EXPECT_EQ(std::memcmp(rdram + kPos, "\0\0\0\0", 4), 0);
    EXPECT_EQ(call(&sceCdPosToInt, kPos), -150);
    EXPECT_EQ(call(&sceCdIntToPos, 4350, kPos), 1);
    EXPECT_EQ(std::memcmp(rdram + kPos, "\x01\0\0\0", 4), 0);
    EXPECT_EQ(call(&sceCdIntToPos, 0, 0x01FFFFFE), 0); // a record that does not fit
    EXPECT_EQ(call(&sceCdPosToInt, 0x01FFFFFE), -1);

    rdram[kPos] = 0x55;
    EXPECT_EQ(call(&sceCdTrayReq, 0, kPos), 1);
    EXPECT_EQ(rdram[kPos], 0);
    EXPECT_EQ(call(&sceCdGetToc, 0x01FFFF00), 1); // does not fit: nothing written, still 1
    EXPECT_EQ(call(&sceCdGetToc, kBuffer), 1);

    runtime->guestRtc = std::make_unique<jxo::guest_time::GuestRtc>(1078466828, -300);
    runtime->virtualCycles = 294912000ull * 7;
    EXPECT_EQ(call(&sceCdReadClock, kPos), 1);
    // The expected value comes from the same clock at the same cycle count, so virtualCycles must
    // not change between the two reads.
    const std::uint64_t expected = runtime->guestRtc->Read(runtime->virtualCycles);
    EXPECT_EQ(std::memcmp(rdram + kPos, &expected, 8), 0);
    EXPECT_EQ(call(&sceCdReadClock, 0x01FFFFFC), 0);
    runtime->guestRtc.reset();
    try {
        // The exception must leave the routine itself; reaching the next line means that it
        // returned without a clock.
        call(&sceCdReadClock, kPos);
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Gate3 workload RTC identity is not bound");
    }
}

TEST_F(CdSearch, StreamingReadsFromTheReadPosition)
{
    writeFile(tmp / "cd" / "MOVIE.PSS", bytesOf(40 * 2048, 9));
    const Found movie = search("MOVIE.PSS");
    ASSERT_EQ(movie.result, 1);
    const std::string bytes = bytesOf(40 * 2048, 9);
    constexpr std::uint32_t kError = 0x00100500;
    // Starting at sector 5 shows that a stream begins at the given LBN and not at the file's
    // start. The two reads of 10 then cover sectors 5 to 14 and 15 to 24, which leaves the
    // position at 25.
    EXPECT_EQ(call(&sceCdStStart, movie.lsn + 5, 0), 1);
    EXPECT_EQ(call(&sceCdStRead, 10, kBuffer, 0, kError), 10);
    EXPECT_EQ(std::memcmp(rdram + kBuffer, bytes.data() + 5 * 2048, 10 * 2048), 0);
    EXPECT_EQ(call(&sceCdStRead, 10, kBuffer, 0, kError), 10);
    EXPECT_EQ(std::memcmp(rdram + kBuffer, bytes.data() + 15 * 2048, 10 * 2048), 0);
    EXPECT_EQ(call(&sceCdGetReadPos), movie.lsn + 25);

    std::memset(rdram + kError, 0x55, 4);
    EXPECT_EQ(call(&sceCdStRead, 0, kBuffer, 0, kError), 0); // 0 sectors: succeeds with count 0
    EXPECT_EQ(std::memcmp(rdram + kError, "\0\0\0\0", 4), 0);
    EXPECT_EQ(call(&sceCdGetReadPos), movie.lsn + 25);

    // The buffer starts 2048 bytes below the end of RDRAM, so one sector fits and two do not. For
    // the larger count, 0x200000 * 2048 is 2^32, which would look like a length of 0 in 32 bits.
    for (std::uint32_t count : {2u, 0x200000u}) { // past the end of RDRAM; 0x200000 sectors wrap in 32 bits
        EXPECT_EQ(call(&sceCdStSeek, movie.lsn), 1);
        std::memset(rdram + kError, 0, 4);
        EXPECT_EQ(call(&sceCdStRead, count, 0x01FFF800, 0, kError), 0) << count;
        EXPECT_EQ(std::memcmp(rdram + kError, "\xff\xff\xff\xff", 4), 0) << count;
        EXPECT_EQ(call(&sceCdGetError), -1);
        // A refused read does not advance the position, so the guest can retry from the same
        // sector.
        EXPECT_EQ(call(&sceCdGetReadPos), movie.lsn);
    }
    EXPECT_EQ(call(&sceCdStSeekF, movie.lsn + 39), 1);
    // An error address of 0 is accepted, and the file's last sector is still delivered.
    EXPECT_EQ(call(&sceCdStRead, 1, kBuffer, 0, 0), 1);
    EXPECT_TRUE(runtime->gate3CdReady.empty()); // streaming reads complete no CD route
}

} // namespace
