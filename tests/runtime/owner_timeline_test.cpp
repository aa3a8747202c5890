/*
 * Checks two recorders that gather samples in memory and put them on disk at the end: an owner
 * timeline with a binary format and a start clock with three text files. The tests feed a recorder
 * a known sequence, call Write or Cut, then compare the files on disk and the text on stderr with
 * exact expectations. Stderr capture has to begin before the call that writes, because the summary
 * or error line is printed there. Apart from the process-wide timeline, which must stay off, the
 * tests build their own objects, and those that need real files put them under the fixture's tmp
 * folder.
 */
#include "runtime/time/ps2_owner_timeline.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using namespace jxo::gate4;
using quorel::testing::readFile;

namespace {

// Reads a little-endian value whatever the host's byte order: the loop starts at the highest byte
// and shifts it up, so bytes 09 00 00 00 00 00 00 00 give 9. A file that is too short makes at()
// throw rather than read past the end.
std::uint64_t u64At(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes.at(offset + static_cast<std::size_t>(i));
    return value;
}

std::uint32_t u32At(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    // The casts come before the shifts because a plain uint8_t is promoted to signed int, and 0xFF
    // shifted left by 24 would reach its sign bit.
    return static_cast<std::uint32_t>(bytes.at(offset)) | (static_cast<std::uint32_t>(bytes.at(offset + 1)) << 8)
           | (static_cast<std::uint32_t>(bytes.at(offset + 2)) << 16)
           | (static_cast<std::uint32_t>(bytes.at(offset + 3)) << 24);
}

// A file that cannot be opened gives an empty vector, so callers check the size before they index.
// The newline that ends the last line adds no extra element.
std::vector<std::string> linesOf(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class OwnerTimelineFile : public quorel::testing::TempDirTest {};

TEST_F(OwnerTimelineFile, RecordsFollowTheScopeRulesAndTheFileLayout)
{
    const std::filesystem::path path = tmp / "owner.bin";
    // The second argument reserves room for 4 records. The sequence below produces 9 with none
    // dropped, so it also covers growth.
    OwnerTimeline timeline(path.string(), 4);
    ASSERT_TRUE(timeline.recording);

    // The value does not fit the record's 32-bit field and must saturate to 0xFFFFFFFF; plain
    // truncation would store 705032704.
    timeline.openScope(OwnerKind::GifSink, 5'000'000'000ull);
    timeline.openScope(OwnerKind::ArbiterDrain, 3); // nested: no record
    timeline.append(OwnerRecordKind::Barrier, static_cast<std::uint8_t>(BarrierKind::CsrRead), 0);
    timeline.append(OwnerRecordKind::Vu1Store, 0, 16);
    timeline.notePublish(0);                             // inside a scope: neither an evaluation nor a barrier
    timeline.append(OwnerRecordKind::VBlankStart, 0, 1); // recorded at any depth
    // This takes the depth from 2 to 1 and leaves no record. The close below, back to 0, writes
    // the single record of kind 2 for the pair.
    timeline.closeScope();
    timeline.closeScope();
    timeline.append(OwnerRecordKind::Barrier, static_cast<std::uint8_t>(BarrierKind::LocalMemoryRead), 0);
    timeline.append(OwnerRecordKind::Vu1Store, 0, 4);
    // The two masks differ only in bit 12, so the barrier comes from clearing that bit. Both calls
    // are outside a scope and count as evaluations, which gives the 2 in the summary.
    timeline.notePublish(0x1700); // every interrupt masked: evaluated, no barrier
    timeline.notePublish(0x0700); // EDW unmasked: a barrier of kind 3
    timeline.openScope(OwnerKind::FieldAdvance, 152);
    timeline.closeScope();
    // Past the initial reservation the array grows.
    timeline.append(OwnerRecordKind::VBlankStart, 0, 0xFFFFFFFF);

    testing::internal::CaptureStderr();
    timeline.Write();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[gate4-owner] records=9 publish_evaluations=2 dropped=0 path=" + path.string() + "\n");

    const std::vector<std::uint8_t> bytes = readFile(path);
    // A 32-byte header and nine 16-byte records make 176 bytes. This is an ASSERT because the loop
    // below indexes bytes without bounds checks.
    ASSERT_EQ(bytes.size(), 32u + 16u * 9u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "JXOOWNT1");
    // After the 8-byte magic the header holds 64-bit counts: records at 8 and publish evaluations
    // at 16.
    EXPECT_EQ(u64At(bytes, 8), 9u);
    EXPECT_EQ(u64At(bytes, 16), 2u);
    EXPECT_EQ(u64At(bytes, 24), 0u);

    struct Expected {
        std::uint8_t kind;
        std::uint8_t subKind;
        std::uint32_t value;
    };
    // In order of recording: 1 is a scope opening, 2 its close, 3 a barrier, 4 a VU1 store and 5 a
    // VBlank start. The VBlank sits between the first open and close because it was appended
    // inside that scope.
    const Expected expected[] = {
        {1, 4, 0xFFFFFFFF}, {5, 0, 1},   {2, 0, 0}, {3, 4, 0},          {4, 0, 4},
        {3, 3, 0},          {1, 6, 152}, {2, 0, 0}, {5, 0, 0xFFFFFFFF},
    };
    std::uint64_t previousTime = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        // Within a record the time is at 0, the value at 8, the kind at 12, the sub-kind at 13,
        // and two zero bytes fill it to 16. Record 2, for example, starts at byte 64.
        const std::size_t at = 32 + 16 * i;
        const std::uint64_t time = u64At(bytes, at);
        // Neighbouring records may share a clock reading, so equal times pass; going backwards
        // does not.
        EXPECT_GE(time, previousTime);
        EXPECT_NE(time, 0u);
        previousTime = time;
        EXPECT_EQ(u32At(bytes, at + 8), expected[i].value);
        EXPECT_EQ(bytes[at + 12], expected[i].kind);
        EXPECT_EQ(bytes[at + 13], expected[i].subKind);
        EXPECT_EQ(bytes[at + 14], 0);
        EXPECT_EQ(bytes[at + 15], 0);
    }

    // Written once: a second call neither writes nor prints.
    std::filesystem::remove(path);
    // The file was removed first, so a second write would show up as a new file even if it printed
    // nothing.
    testing::internal::CaptureStderr();
    timeline.Write();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(OwnerTimelineFile, EmptyUnwritableAndOffTimelines)
{
    // With no records the file is still created and consists of the header alone.
    OwnerTimeline empty((tmp / "empty.bin").string(), 0);
    testing::internal::CaptureStderr();
    empty.Write();
    // The text is discarded, but the call is still needed: GoogleTest allows one stderr capture at
    // a time, and the next one would abort.
    testing::internal::GetCapturedStderr();
    const std::vector<std::uint8_t> bytes = readFile(tmp / "empty.bin");
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "JXOOWNT1");
    EXPECT_EQ(u64At(bytes, 8), 0u);

    // The parent folder does not exist, so the open fails. Two calls yield one message, which
    // shows that a failed attempt also uses up the single write.
    const std::string unwritable = (tmp / "no-such-folder" / "owner.bin").string();
    OwnerTimeline broken(unwritable, 0);
    testing::internal::CaptureStderr();
    broken.Write();
    broken.Write();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[gate4-owner] cannot open " + unwritable + "\n");

    // A full disk shows only when the buffered records are flushed.
    OwnerTimeline full("/dev/full", 0);
    for (int i = 0; i < 1000; ++i)
        full.append(OwnerRecordKind::VBlankStart, 0, 1);
    testing::internal::CaptureStderr();
    full.Write();
    full.Write();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("[gate4-owner] cannot write /dev/full: ") + std::strerror(ENOSPC) + "\n");

    // A timeline that is off must ignore both calls: no record is stored, the evaluation count
    // stays 0, and Write prints nothing.
    OwnerTimeline off("");
    EXPECT_FALSE(off.recording);
    off.append(OwnerRecordKind::VBlankStart, 0, 1);
    off.notePublish(0);
    testing::internal::CaptureStderr();
    off.Write();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(off.records.empty());
    EXPECT_EQ(off.publishEvaluations, 0u);
}

TEST(OwnerTimeline, ProcessTimelineIsOffWithoutItsVariable)
{
    // The test runner strips JXO_* variables, so the process timeline never records here and its
    // scopes and barriers leave it empty.
    ASSERT_EQ(std::getenv("JXO_GATE4_OWNER_TIMELINE"), nullptr);
    {
        // The inner braces end this object's lifetime before the checks, so the depth is read with
        // no scope still alive.
        const OwnerScope scope(OwnerKind::VifDma, 10);
        ownerBarrier(BarrierKind::SiglblidRead);
        ownerVBlankStart(1);
    }
    EXPECT_FALSE(ownerTimeline().recording);
    EXPECT_TRUE(ownerTimeline().records.empty());
    EXPECT_EQ(ownerTimeline().depth, 0);
}

TEST(StartClock, SiblingPaths)
{
    // A path whose file name is start-clock.txt has that name replaced and keeps its folder; other
    // paths get the suffix appended whole. The last two rows guard the match: the name followed by
    // more text, and a name one character too short.
    const struct {
        const char* main;
        const char* cpu;
        const char* processCpu;
    } cases[] = {
        {"/tmp/run/start-clock.txt", "/tmp/run/start-cpu.txt", "/tmp/run/start-proc-cpu.txt"},
        {"start-clock.txt", "start-cpu.txt", "start-proc-cpu.txt"},
        {"/tmp/clock.log", "/tmp/clock.log.cpu", "/tmp/clock.log.proccpu"},
        {"/tmp/start-clock.txt.bak", "/tmp/start-clock.txt.bak.cpu", "/tmp/start-clock.txt.bak.proccpu"},
        {"tart-clock.txt", "tart-clock.txt.cpu", "tart-clock.txt.proccpu"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Gate4StartClockV1::SiblingPath(c.main, "start-cpu.txt", ".cpu"), c.cpu);
        EXPECT_EQ(Gate4StartClockV1::SiblingPath(c.main, "start-proc-cpu.txt", ".proccpu"), c.processCpu);
    }
}

TEST(StartClock, ArraysAreSizedByTheTerminalCount)
{
    Gate4StartClockV1 clock;
    clock.Configure("/nonexistent/start-clock.txt", 3600);
    ASSERT_TRUE(clock.enabled);
    // The size is the count plus 2, so the valid indices run from 0 to 3601. Start 3601 is stored
    // and start 3602 is counted as dropped.
    ASSERT_EQ(clock.wall.size(), 3602u);
    clock.Sample(3601);
    clock.Sample(3602);
    EXPECT_NE(clock.wall[3601], 0u);
    EXPECT_EQ(clock.dropped, 1u);

    // The largest value gives a fixed size of 0x100002 entries instead of count plus 2, and these
    // arrays do not grow: the first start past the end is dropped. Configuring again also resets
    // the drop count.
    clock.Configure("/nonexistent/start-clock.txt", ~std::uint64_t{0});
    EXPECT_EQ(clock.wall.size(), 0x100002u);
    EXPECT_EQ(clock.dropped, 0u);
    clock.Sample(0x100001);
    clock.Sample(0x100002);
    EXPECT_NE(clock.wall[0x100001], 0u);
    EXPECT_EQ(clock.dropped, 1u);

    // Counts whose arrays cannot all be claimed up front neither wrap nor fail: the arrays grow as
    // starts arrive, and a start whose entry cannot be had is dropped.
    clock.Configure("/nonexistent/start-clock.txt", 4'000'000'000'000);
    EXPECT_EQ(clock.wall.size(), 0x100002u);
    clock.Sample(1);
    // This is one past the last entry, the same start that was dropped above, but here it lies
    // below the configured count, so the arrays grow to take it. The CPU array must grow in step
    // with the wall array, since both are indexed by start.
    clock.Sample(0x100002);
    EXPECT_NE(clock.wall[1], 0u);
    ASSERT_GT(clock.wall.size(), 0x100002u);
    EXPECT_NE(clock.wall[0x100002], 0u);
    EXPECT_EQ(clock.threadCpu.size(), clock.wall.size());
    EXPECT_EQ(clock.dropped, 0u);

    // Adding 2 to this count wraps a 64-bit value to exactly 0, so a size computed without care
    // would leave no room even for start 5.
    clock.Configure("/nonexistent/start-clock.txt", ~std::uint64_t{0} - 1);
    EXPECT_EQ(clock.wall.size(), 0x100002u);
    clock.Sample(5);
    EXPECT_NE(clock.wall[5], 0u);
    // The start is below the configured count, so it is the failed growth that drops it. All
    // arrays must keep their old size afterwards, or they would no longer match.
    clock.Sample(~std::uint64_t{0} - 2); // beyond what any memory holds
    EXPECT_EQ(clock.dropped, 1u);
    EXPECT_EQ(clock.wall.size(), 0x100002u);
    EXPECT_EQ(clock.processCpu.size(), 0x100002u);

    Gate4StartClockV1 off;
    off.Configure("", 10);
    EXPECT_FALSE(off.enabled);
    off.Configure(nullptr, 10);
    EXPECT_FALSE(off.enabled);
    off.Sample(1);
    EXPECT_TRUE(off.wall.empty());
}

class StartClockFiles : public quorel::testing::TempDirTest {};

TEST_F(StartClockFiles, CutWritesThreeFilesOnce)
{
    const std::filesystem::path main = tmp / "start-clock.txt";
    Gate4StartClockV1 clock;
    clock.Configure(main.string().c_str(), 3);
    // Start 2 is left out on purpose: its entry stays unset and must not produce a line in the
    // files.
    clock.Sample(1);
    clock.Sample(3);
    testing::internal::CaptureStderr();
    clock.Cut();
    // Cut has already written the files, so this call must add no second summary.
    clock.Write();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[gate4-clock] starts=2 dropped=0 cut=1 path=" + main.string() + "\n");

    const std::vector<std::string> lines = linesOf(main);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "configure " + std::to_string(clock.configuredAt));
    EXPECT_EQ(lines[1], "1 " + std::to_string(clock.wall[1]));
    EXPECT_EQ(lines[2], "3 " + std::to_string(clock.wall[3]));
    EXPECT_EQ(lines[3], "cut " + std::to_string(clock.cutAt));
    EXPECT_LE(clock.configuredAt, clock.wall[1]);
    EXPECT_LE(clock.wall[3], clock.cutAt);

    const std::vector<std::string> cpu = linesOf(tmp / "start-cpu.txt");
    // The CPU files hold start lines alone, without the configure and cut lines, hence 2 lines
    // against 4 in the main file.
    ASSERT_EQ(cpu.size(), 2u);
    EXPECT_EQ(cpu[0], "1 " + std::to_string(clock.threadCpu[1]));
    EXPECT_EQ(cpu[1], "3 " + std::to_string(clock.threadCpu[3]));
    const std::vector<std::string> processCpu = linesOf(tmp / "start-proc-cpu.txt");
    ASSERT_EQ(processCpu.size(), 2u);
    EXPECT_EQ(processCpu[1], "3 " + std::to_string(clock.processCpu[3]));
}

TEST_F(StartClockFiles, StopWithoutCutAndUnopenablePath)
{
    const std::filesystem::path main = tmp / "clock.log";
    Gate4StartClockV1 clock;
    clock.Configure(main.string().c_str(), ~std::uint64_t{0});
    clock.Sample(1);
    testing::internal::CaptureStderr();
    clock.Write();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[gate4-clock] starts=1 dropped=0 cut=0 path=" + main.string() + "\n");
    // The configure line and one start; without a cut there is no cut line.
    EXPECT_EQ(linesOf(main).size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(tmp / "clock.log.cpu"));
    EXPECT_TRUE(std::filesystem::exists(tmp / "clock.log.proccpu"));

    const std::string unopenable = (tmp / "missing" / "start-clock.txt").string();
    Gate4StartClockV1 broken;
    broken.Configure(unopenable.c_str(), 1);
    testing::internal::CaptureStderr();
    broken.Write();
    broken.Write();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[gate4-clock] cannot open " + unopenable + "\n");
}

TEST_F(StartClockFiles, FilesThatCannotBeWrittenReplaceTheSummary)
{
    const std::string reason = std::strerror(ENOSPC);
    Gate4StartClockV1 full;
    // On Linux this device opens normally and fails writes with ENOSPC, which stands in for a full
    // disk. One line naming the main path is expected, and no summary.
    full.Configure("/dev/full", 3);
    full.Sample(1);
    testing::internal::CaptureStderr();
    full.Cut();
    full.Write();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[gate4-clock] cannot write /dev/full: " + reason + "\n");

    // The main file is fine, but a sibling that opens cannot hold its lines.
    const std::filesystem::path main = tmp / "clock.log";
    // The link must exist before the clock writes, so that opening the sibling succeeds and the
    // failure comes from writing to it.
    std::filesystem::create_symlink("/dev/full", tmp / "clock.log.cpu");
    Gate4StartClockV1 clock;
    clock.Configure(main.string().c_str(), 3);
    clock.Sample(1);
    testing::internal::CaptureStderr();
    clock.Cut();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[gate4-clock] cannot write " + (tmp / "clock.log.cpu").string() + ": " + reason + "\n");
    // The sibling's failure leaves the main file whole: configure, start 1 and cut.
    EXPECT_EQ(linesOf(main).size(), 3u);
}

} // namespace
