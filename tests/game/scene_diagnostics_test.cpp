// The frame barrier's scene tools over a synthetic attract scene: the anchor and its actions, the
// fix-scan, the phase-39 diagnostics, the attract timeline with its trace records, the girl-queue line
// and the frame-barrier statistics. Their switches are read once per process, so each case runs in a
// child process of its own (SceneChild.DISABLED_Run, chosen by QUOREL_SCENE_CASE).
#include "game/frame_barrier.h"
#include "game/scene_diagnostics.h"
#include "game/snapshot_state.h"
#include "host/jxo_gs_trace.h"
#include "runtime/ps2_runtime.h"
#include "tests/runtime/syscalls/kernel_kit.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

using namespace jxo::patches;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// The guest address that set() stores in the script cursor word. The script number then lies at
// 0x5000 and the step at 0x5004. The girl-queue test expects this very value as cursor=00005000,
// so change both together.
constexpr std::uint32_t kCursor = 0x5000;

// The runtime must stay declared before rdram, because members are initialised in declaration
// order and rdram borrows its memory from the runtime. The pointer is valid just as long as the
// runtime lives.
struct Scene {
    std::unique_ptr<PS2Runtime> runtime = quorel::kernel_kit::makeRuntime();
    std::uint8_t* rdram = runtime->memory.getRDRAM();
    R5900Context ctx{};

    // Takes a plain offset into RDRAM, with no bounds check and no address masking; memcpy lifts
    // any need for alignment on the host.
    void put32(std::uint32_t address, std::uint32_t value) { std::memcpy(rdram + address, &value, 4); }
    // Phase is a word of its own, but script and step are reached through the cursor pointer. So
    // set(2, 1, 2) writes 2 to the phase word, 0x5000 to the cursor word, then 1 and 2 behind the
    // cursor. Other guest words keep what earlier steps of the case wrote.
    void set(std::uint32_t phase, std::uint32_t script, std::uint32_t step)
    {
        put32(kScenePhaseWord, phase);
        put32(kScriptCursorWord, kCursor);
        put32(kCursor, script);
        put32(kCursor + 4, step);
    }
    void enableRecords(std::uint32_t n)
    {
        // Rewrites the flag of all records, so a count of 32 after one of 44 does take records
        // away. A flag of 0 counts as enabled and 1 as disabled.
        for (std::uint32_t k = 0; k < kCharacterRecords; ++k) {
            const std::uint16_t flag = k < n ? 0 : 1;
            std::memcpy(rdram + kCharacterFlags + kCharacterRecordBytes * k, &flag, 2);
        }
    }
    // One scene section as the barrier runs it; true when the anchor asked for its capture.
    bool section()
    {
        jxo::snapshot::State& s = jxo::snapshot::state();
        // The request flag and the label are process-wide and outlive a section. Without clearing
        // them here one match would make each later section of the case report a match too.
        s.captureRequested = false;
        s.latchLabel.clear();
        // The moment is read from guest memory at this point, so set() and enableRecords() have to
        // come before section().
        const SceneMoment m = readSceneMoment(rdram, &ctx, runtime.get());
        sceneDiagnostics(rdram, &ctx, runtime.get(), m, false);
        return s.captureRequested;
    }
};

// A latch capture armed, so that every anchor match shows as a capture request.
void armLatch()
{
    // The trigger kind and the armed flag are set by hand because a request is dropped unless a
    // latch capture waits for it. No capture is armed with a path; section() merely looks at the
    // request flag.
    jxo::snapshot::State& s = jxo::snapshot::state();
    s.options.triggerKind = jxo::snapshot::kTriggerLatch;
    s.captureArmed = true;
}

// Time for the statistics case, which moves when that case adds to it. It is a global because
// testClock is a plain function and can carry no state of its own.
std::chrono::steady_clock::time_point g_now{};
std::chrono::steady_clock::time_point testClock() { return g_now; }

// Starts this same test binary again through /proc/self/exe and runs nothing but the child test.
// The disabled-tests flag is needed, or the DISABLED_ prefix would make the filter select a test
// that is then skipped.
quorel::testing::ProcessResult runCase(const char* name, std::map<std::string, std::optional<std::string>> env)
{
    quorel::testing::ProcessOptions options;
    options.env = std::move(env);
    // Set after the move, so the case name wins over an entry of the same name in env.
    options.env["QUOREL_SCENE_CASE"] = name;
    return quorel::testing::runProcess(
        "/proc/self/exe", {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=SceneChild.DISABLED_Run"},
        options);
}

// Matches may overlap, since the search goes on one character after the last hit: "aa" is found
// twice in "aaa". A prefix counts all longer tags too, so "[p39" covers "[p39]", "[p39-cam]" and
// "[p39-ramdump]".
int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(SceneChild, DISABLED_Run)
{
    // The variable must be set, because a null pointer cannot build a std::string; runCase() sees
    // to that. A name that fits no branch below does nothing and passes.
    const std::string which = std::getenv("QUOREL_SCENE_CASE");
    Scene scene;
    // Declared after the scene, so it is destroyed before the runtime it refers to.
    quorel::kernel_kit::GuestHold hold(*scene.runtime);
    armLatch();
    // Keeps the label of the first match, as section() clears the shared label each time.
    std::string label;
    if (which == "anchor") {
        // Prints "m" for a match, "." otherwise, for each moment.
        struct Moment {
            std::uint32_t phase, script, step, enabled;
        };
        // The first moment is the reference; the others each change one thing in it: step, script,
        // phase, then the number of enabled records. The output has one character per moment in
        // this order, which is what the parent's strings such as "m...mm" rely on.
        for (const Moment m : {Moment{2, 1, 2, 44}, Moment{2, 1, 7, 44}, Moment{2, 3, 2, 44}, Moment{3, 1, 2, 44},
                               Moment{2, 1, 2, 32}, Moment{2, 1, 2, 33}}) {
            scene.set(m.phase, m.script, m.step);
            scene.enableRecords(m.enabled);
            const bool matched = scene.section();
            std::printf("%c", matched ? 'm' : '.');
            if (matched && label.empty())
                label = jxo::snapshot::state().latchLabel;
        }
        std::printf(" label=%s\n", label.c_str());
    } else if (which == "scan") {
        // Four sections run while the parent sets JXO_FIX_SCAN to 2, so there is room for a third
        // scan to show if the limit were not kept.
        scene.set(1, 0, 0);
        scene.section();
        scene.set(2, 1, 2);
        scene.section();
        scene.set(3, 0, 0);
        scene.section();
        scene.section();
    } else if (which == "phase39") {
        // These words feed the boot-argv line: the word at 0x82000, the text at 0x82010, then argc
        // and argv.
        scene.put32(0x82000, 0x1234);
        // 16 characters and the terminating zero make the 17 bytes copied.
        std::memcpy(scene.rdram + 0x82010, "cdrom0:\\BOOT.ELF", 17);
        scene.put32(0x335100, 1);
        scene.put32(0x335104, 0x335200);
        // The selector holds its second value from i = 2 on, so the 361st section with that value
        // is i = 362. A shorter loop would miss the last RAM dump.
        for (std::uint32_t i = 1; i <= 362; ++i) {
            // The selector changes once, at i = 2, and the phase once, at i = 100. With the very
            // first call this gives the three "[p39] phase=" lines the parent counts.
            scene.put32(0x334E04, i == 1 ? 0x20004 : 0x20005);
            scene.set(i < 100 ? 39 : 40, 0, 0);
            scene.section();
        }
    } else if (which == "attract") {
        // The trace must be open before the first section, or that section's scene record would
        // have no file to go to. finish() follows the last section so that the parent reads a
        // completed file.
        jxo::gstrace::configure();
        jxo::gstrace::openWith({}, nullptr);
        scene.set(1, 0, 0);
        scene.section();
        scene.section();
        scene.set(2, 1, 2);
        scene.section();
        jxo::gstrace::finish();
    } else if (which == "queue") {
        // Five sections but three different states: step 1 twice, step 2 once, then flag A at 2
        // twice. The repeats must print nothing.
        scene.set(2, 1, 1);
        scene.section();
        scene.section();
        scene.set(2, 1, 2);
        scene.section();
        scene.put32(kFlagAWord, 2);
        scene.section();
        scene.section();
    } else if (which == "statistics") {
        // The test clock goes in before the first frame, so that no interval mixes real time with
        // test time. The start of 100 s does not show in the output, because the lines print time
        // passed and not the clock itself.
        setSceneClock(&testClock);
        g_now = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
        // Confirms that the parent's JXO_FRAME_BARRIER_DIAG was taken up; the rest of the case
        // means nothing with the statistics off.
        EXPECT_TRUE(frameBarrierStatisticsOn());
        // A barrier call that resumes its poll loop (the word already released) is no new frame.
        PS2Runtime& rt = *scene.runtime;
        rt.memory.gsPrivilegedRegisters()[PS2Memory::IMR] = 0xFF00;
        // The return address is put where register 29, the MIPS stack pointer, points. Leaving the
        // poll loop is expected to load it from there, which the check on pc after the call
        // confirms.
        const std::uint32_t released = 5, stack = 0xF00000 - 16, caller = 0x123450;
        std::memcpy(scene.rdram + kBarrierWord, &released, 4);
        std::memcpy(scene.rdram + stack, &caller, 4);
        scene.ctx.gpr[29].low = stack;
        scene.ctx.gpr[4].low = 0x340000;
        scene.ctx.gpr[3].low = 0x2000000;
        // Starting at the poll address and not at the function's entry makes this a resumed call.
        // If it were counted, the first statistics line would not say frames=1.
        scene.ctx.pc = kBarrierPoll;
        patch_0x220100(scene.rdram, &scene.ctx, &rt);
        EXPECT_EQ(scene.ctx.pc, caller);
        // The first frame is a phase change from none: a line at once.
        frameBarrierEntry(1);
        frameBarrierFrame(0, 2);
        g_now += std::chrono::milliseconds(500);
        // Two frames 0.5 s after the first line: too early for another line, so they are
        // collected. Entry 0 lands in the first bucket, 9 in ">5"; polls 3 and 20 land in bucket 3
        // and ">=8".
        frameBarrierEntry(0);
        frameBarrierFrame(3, 2);
        frameBarrierEntry(9);
        frameBarrierFrame(20, 2);
        g_now += std::chrono::milliseconds(600); // 1.1 s since the last line
        // This frame prints the collected three: entries 0, 9 and 5 give "1 0 0 0 0 1 1", and
        // polls 3, 20 and 8 give one in bucket 3 and two in ">=8", because 8 already belongs to
        // the last bucket.
        frameBarrierEntry(5);
        frameBarrierFrame(8, 2);
        // Phase 3 follows phase 2 with no time passed, so the line comes from the phase change
        // alone, and the counts start over at one frame.
        frameBarrierEntry(2);
        frameBarrierFrame(1, 3); // phase change
    }
    std::fflush(stdout);
}

TEST(SceneDiagnostics, AnExplicitAnchorMatchesItsPartsAndTheDefaultOneTheMoment)
{
    struct Case {
        const char* anchor;
        const char* girl;
        const char* matches;
    };
    // Moments: (2,1,2) (2,1,7) (2,3,2) (3,1,2) (2,1,2) with 32 records, (2,1,2) with 33.
    for (const Case& c :
         {Case{nullptr, nullptr, "m...mm"}, Case{nullptr, "reveal", "m....m"}, Case{"2:1", nullptr, "mm..mm"},
          Case{"2", nullptr, "mmm.mm"}, Case{"3:1:2", "reveal", "...m.."}, Case{"0x2:1:2", nullptr, "m...mm"}}) {
        std::map<std::string, std::optional<std::string>> env;
        // A null field adds no variable, which leaves that switch at its default in the child.
        if (c.anchor)
            env["JXO_GS_RECORD_ANCHOR"] = c.anchor;
        if (c.girl)
            env["JXO_GIRL_ANCHOR"] = c.girl;
        const auto r = runCase("anchor", env);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        // The label is a fixed text and not built from the matching moment: the anchor "3:1:2"
        // matches just (3,1,2), yet the label still names phase 2.
        EXPECT_THAT(r.out, HasSubstr(std::string(c.matches) + " label=a2_girl_anchor:phase2,script1,step2\n"))
            << (c.anchor ? c.anchor : "default") << " " << (c.girl ? c.girl : "");
    }
    const auto r = runCase("anchor", {{"JXO_GS_RECORD_ANCHOR", "2:1"}});
    // The step left out of "2:1" prints as 4294967295, all 32 bits set. It stands for any step,
    // which is why "2:1" also matches (2,1,7) above.
    EXPECT_THAT(r.err, HasSubstr("[anchor] recorder armed on phase=2 script=1 step=4294967295\n"));
}

TEST(SceneDiagnostics, TheAnchorReleasesAnArmedTraceOnce)
{
    quorel::testing::TempDir tmp;
    const auto r = runCase("anchor", {{"JXO_GS_TRACE", (tmp / "t.trace").string()}, {"JXO_GS_TRACE_ARM", "1"}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The default anchor matches three of the six moments, as "m...mm" shows, but the trace may be
    // released by the first one alone.
    EXPECT_EQ(count(r.err, "[gs-trace] TRIGGERED\n"), 1) << r.err;
}

TEST(SceneDiagnostics, FixScanFilesLandInTheNamedFolder)
{
    quorel::testing::TempDir tmp;
    const auto r = runCase(
        "scan", {{"JXO_FIX_SCAN", "2"}, {"JXO_FIX_SCAN_BYTES", "0x1000"}, {"JXO_FIX_SCAN_DIR", tmp.path().string()}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const char* name : {"ram_000.bin", "ram_001.bin"})
        EXPECT_EQ(fs::file_size(tmp / name), 0x1000u) << name;
    // The scratchpad files have the full 16 KB whatever JXO_FIX_SCAN_BYTES asks for; that value
    // shortens the RAM files.
    for (const char* name : {"spr_000.bin", "spr_001.bin"})
        EXPECT_EQ(fs::file_size(tmp / name), 16384u) << name;
    EXPECT_FALSE(fs::exists(tmp / "ram_002.bin"));
}

TEST(SceneDiagnostics, PhaseThirtyNineLinesAndDumps)
{
    quorel::testing::TempDir tmp;
    const std::string prefix = (tmp / "p39").string();
    const auto r =
        runCase("phase39", {{"JXO_PHASE39_DIAG", "1"}, {"JXO_P39_RAMDUMP", prefix}, {"JXO_GT_MEMDUMP", "100000:28"}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("[boot-argv] [0x82000]=0x00001234 str@0x82010=\"cdrom0:\\BOOT.ELF\" argc[0x335100]=1 "
                                 "argv[0x335104]=0x00335200\n"));
    // Printed once although 362 sections ran.
    EXPECT_EQ(count(r.err, "[boot-argv]"), 1);
    // The key or selector changed at calls 1, 2 and 100.
    EXPECT_EQ(count(r.err, "[p39] phase="), 3) << r.err;
    EXPECT_THAT(r.err,
                HasSubstr("[p39] phase=39 sub=0 sel=0x00020004 ready=0x0 gate16=0x0000 scur=0x0 op=0xFFFFFFFF\n"));
    EXPECT_THAT(r.err, HasSubstr("[p39] phase=40 sub=0 sel=0x00020005"));
    // Calls 1, 61, ..., 361; 1, 181, 361.
    EXPECT_EQ(count(r.err, "[p39-cam] phase="), 7);
    EXPECT_EQ(count(r.err, "[memdump] sel="), 3);
    // Both parts of "100000:28" are hexadecimal. 0x28 is 40 bytes, so each listing has a full row
    // of 32 bytes at 0x100000 and a second row with the remaining 8 bytes, two words, at 0x100020.
    EXPECT_EQ(count(r.err, "  mem 00100000: 00000000"), 3);
    EXPECT_EQ(count(r.err, "  mem 00100020: 00000000 00000000\n"), 3);
    // With the selector at 0x20005 from the second call: its 2nd, 301st and 361st calls dump.
    for (const char letter : {'z', 'a', 'b'}) {
        const std::string path = prefix + "." + letter + ".bin";
        EXPECT_EQ(fs::file_size(path), 0x210000u) << path;
        EXPECT_THAT(r.err, HasSubstr("[p39-ramdump] wrote " + path + "\n"));
    }
    EXPECT_EQ(count(r.err, "[p39-ramdump]"), 3);

    // A dump that cannot be opened is counted and says so.
    const std::string missing = (tmp / "no" / "p39").string();
    const auto bad = runCase("phase39", {{"JXO_PHASE39_DIAG", "1"}, {"JXO_P39_RAMDUMP", missing}});
    EXPECT_THAT(bad.err, HasSubstr("[p39-ramdump] cannot open " + missing + ".z.bin\n"));
    // Three failures for three dumps: a dump that failed is not tried again in the sections that
    // follow.
    EXPECT_EQ(count(bad.err, "[p39-ramdump] cannot open"), 3);
    EXPECT_EQ(count(bad.err, "wrote"), 0);
    // Only the single character 1 turns them on.
    const auto off = runCase("phase39", {{"JXO_PHASE39_DIAG", "11"}});
    EXPECT_EQ(count(off.err, "[p39"), 0) << off.err;
}

// A listing ends at the top of the guest's address space, whatever length it asks for: a length past
// 0xFFFFFFE0 or one that runs past 0xFFFFFFFF would otherwise count on for good.
TEST(SceneDiagnostics, TheMemoryListingStopsAtTheTopOfTheAddressSpace)
{
    struct Case {
        const char* value;
        int lines;
        const char* last;
    };
    // Rows hold 32 bytes. From 0xFFFFFF00 to the top there are 256 bytes, so 8 rows; from
    // 0xFFFFFFF0 there are 16 bytes, so one short row of four words.
    for (const Case& c :
         {Case{"FFFFFF00:FFFFFFFF", 8, "  mem ffffffe0:"}, Case{"FFFFFF00:FFFFFFF0", 8, "  mem ffffffe0:"},
          Case{"FFFFFFF0:40", 1, "  mem fffffff0: 00000000 00000000 00000000 00000000\n"}}) {
        quorel::testing::ProcessOptions options;
        options.env = {{"QUOREL_SCENE_CASE", "phase39"}, {"JXO_PHASE39_DIAG", "1"}, {"JXO_GT_MEMDUMP", c.value}};
        // Started without runCase() because of this limit: a listing that never ends fails the
        // test after 5 s instead of hanging the run.
        options.timeout = std::chrono::seconds(5);
        const auto r = quorel::testing::runProcess(
            "/proc/self/exe", {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=SceneChild.DISABLED_Run"},
            options);
        ASSERT_FALSE(r.timedOut) << c.value;
        ASSERT_EQ(r.exitCode, 0) << c.value << r.err.substr(0, 2000);
        EXPECT_EQ(count(r.err, "[memdump] sel="), 3) << c.value;
        // The listing is repeated at calls 1, 181 and 361, hence three times the rows.
        EXPECT_EQ(count(r.err, "  mem "), 3 * c.lines) << c.value;
        EXPECT_EQ(count(r.err, c.last), 3) << c.value;
        // A row at address 0 would mean that the address had wrapped round past the top.
        EXPECT_EQ(count(r.err, "  mem 00000000:"), 0) << c.value;
    }
}

TEST(SceneDiagnostics, TheAttractTimelineAddsOneSceneRecordPerChange)
{
    quorel::testing::TempDir tmp;
    const fs::path trace = tmp / "scene.trace";
    const auto r = runCase("attract", {{"JXO_ATTRACT_TIMELINE", "1"}, {"JXO_GS_TRACE", trace.string()}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(count(r.err, "[attract] phase="), 2);
    EXPECT_THAT(r.err, HasSubstr("[attract] phase=1 script=0 step=0\n"));
    EXPECT_THAT(r.err, HasSubstr("[attract] phase=2 script=1 step=2\n"));
    EXPECT_THAT(r.err, HasSubstr("[gs-trace] scene phase=2 script=1 step=2 @vsync=0\n"));
    std::ifstream in(trace, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Each scene record: tag 8, value 0, two zero bytes, length 24, sequence; phase, script, step, 0, vsyncs.
    std::vector<std::vector<std::uint8_t>> payloads;
    // Looks for scene records at each byte offset instead of parsing the other record types. A
    // record takes 40 bytes: a 16-byte header and a payload of 24.
    for (std::size_t at = 0; at + 40 <= bytes.size(); ++at) {
        std::uint32_t length;
        std::memcpy(&length, bytes.data() + at + 4, 4);
        if (bytes[at] == 8 && bytes[at + 1] == 0 && bytes[at + 2] == 0 && bytes[at + 3] == 0 && length == 24) {
            payloads.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + 16),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(at + 40));
            // Together with the loop's own step this skips the whole record, so its payload is not
            // searched for another header.
            at += 39;
        }
    }
    ASSERT_EQ(payloads.size(), 2u);
    // Little-endian: the words 2, 1, 2 and 0, then eight bytes of vsync count, still zero.
    const std::vector<std::uint8_t> second = {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(payloads[1], second);
}

TEST(SceneDiagnostics, TheGirlQueueLineOnChange)
{
    const auto r = runCase("queue", {{"JXO_GIRL_QUEUE_DIAG", "1"}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // Compares the whole of standard error, so a line from another diagnostic would fail the test
    // as well.
    EXPECT_EQ(r.err, "[girl-queue] phase=2 cursor=00005000 script=1 step=1 flagA=0 aux=0 preserve=0\n"
                     "[girl-queue] phase=2 cursor=00005000 script=1 step=2 flagA=0 aux=0 preserve=0\n"
                     "[girl-queue] phase=2 cursor=00005000 script=1 step=2 flagA=2 aux=0 preserve=0\n");
    const auto off = runCase("queue", {});
    EXPECT_EQ(off.err, "");
}

TEST(SceneDiagnostics, FrameBarrierStatisticsBucketsAndTheirLine)
{
    const auto r = runCase("statistics", {{"JXO_FRAME_BARRIER_DIAG", "1"}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The rate is frames over wall time: 3 / 1.1 s = 2.73 in the second line. Where no time has
    // passed it prints 0.00 instead of dividing by zero.
    EXPECT_EQ(r.err, "[frame-barrier] phase=2 wall=0.000 frames=1 build_hz=0.00 entry[0|1|2|3|4|5|>5]=0 1 0 0 0 0 0 "
                     "polls[0..7|>=8]=1 0 0 0 0 0 0 0 0\n"
                     "[frame-barrier] phase=2 wall=1.100 frames=3 build_hz=2.73 entry[0|1|2|3|4|5|>5]=1 0 0 0 0 1 1 "
                     "polls[0..7|>=8]=0 0 0 1 0 0 0 0 2\n"
                     "[frame-barrier] phase=3 wall=0.000 frames=1 build_hz=0.00 entry[0|1|2|3|4|5|>5]=0 0 1 0 0 0 0 "
                     "polls[0..7|>=8]=0 1 0 0 0 0 0 0 0\n");
}
