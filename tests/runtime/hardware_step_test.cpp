/*
 * Tests how guest hardware time advances, in three layers. The first drives a bare TemporalOwner
 * with HardwareTo and checks video events, HBlank counting, alarms, timer interrupts and
 * admissions at exact cycles. The second binds an owner to a PS2Runtime, sets virtualCycles and
 * register images, and lets gate3HardwareV1 carry them over, up to the TemporalCut that ends a
 * bounded run. The last starts this same executable again to run one disabled test, then reads the
 * child's stderr and trace files.
 */
#include "runtime/time/ps2_temporal_owner.h"

#include <functional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "guest_time_expect.h"

using namespace jxo::guest_time;

namespace {

// A field is 262.5 lines of 18,743 37/125 cycles. As the first start is at cycle 0, this is the
// second one, and so the cut cycle wherever the terminal count is 2. Multiples of it serve only as
// distant targets, not as exact field starts.
constexpr std::uint64_t kFieldStart2 = 4'920'116; // 4,920,115 25/125 rounded up

// Without an argument the schedule has no terminal start, so a test can run to any target without
// being cut.
TemporalProfile profileWithTerminal(std::uint64_t terminalStarts = VideoSchedule::kNoTerminal)
{
    TemporalProfile profile;
    profile.terminalStarts = terminalStarts;
    return profile;
}

TEST(HardwareTo, FirstCycleRunsFieldStartVBlankStartAndHBlankStart)
{
    TemporalOwner owner(profileWithTerminal());
    std::vector<EventKind> events;
    owner.videoSink = [&](const Event& event) { events.push_back(event.kind); };
    // T1 counts HBlank starts.
    owner.timers.timers[1].mode = EeTimers::kModeCue | 3;

    // A target equal to the current cycle still runs what is due there, so the events of cycle 0
    // are not lost.
    owner.HardwareTo(0);
    EXPECT_EQ(events, (std::vector<EventKind>{EventKind::FieldStart, EventKind::VBlankStart}));
    // INTC bit 2 is the VBlank start interrupt.
    EXPECT_EQ(owner.intcStat & 0x4, 0x4u);
    EXPECT_EQ(owner.timers.timers[1].count, 1u);
    EXPECT_FALSE(owner.hblankRising);
    // The HBlank that began at cycle 0 ends here, which makes its end the nearest deadline.
    EXPECT_EQ(owner.cachedDeadline, 3'059u);
    EXPECT_EQ(owner.now, 0u);
}

TEST(HardwareTo, StopsAtTheTargetBetweenHBlankBoundaries)
{
    TemporalOwner owner(profileWithTerminal());
    owner.timers.timers[1].mode = EeTimers::kModeCue | 3;
    // The target lies between the HBlank start at 18,744 and its end at 21,802, so the owner has
    // to stop where no event is due.
    owner.HardwareTo(20'000);
    EXPECT_EQ(owner.now, 20'000u);
    EXPECT_EQ(owner.timers.cycle, 20'000u);
    EXPECT_EQ(owner.timers.timers[1].count, 2u); // HBlank starts at 0 and 18,744
    EXPECT_FALSE(owner.hblankRising);            // the HBlank end after 18,744 is still ahead
    EXPECT_EQ(owner.cachedDeadline, owner.HblankDeadline());
    // Boundaries are rounded up from their exact time, not added up from rounded parts: 18,744 +
    // 3,059 would give 21,803, one cycle late.
    EXPECT_EQ(owner.cachedDeadline, 21'802u);
    // The owner, its timers and its video schedule each keep a current cycle, and all three must
    // agree after a step.
    EXPECT_EQ(owner.schedule.now, 20'000u);
}

TEST(HardwareTo, HBlankAlarmsExpireAtTheirStartInOrderOfSetting)
{
    TemporalOwner owner(profileWithTerminal());
    owner.HardwareTo(0);
    // Set after the HBlank start at cycle 0 has run, so that start is not counted. The countdown
    // goes from 2 to 1 at 18,744 and to 0 at 37,487.
    const std::int32_t first = owner.AddAlarm(2, 0x1000, 1, 0);
    owner.HardwareTo(18'744); // one HBlank start later
    ASSERT_TRUE(owner.dueAlarms.empty());
    EXPECT_EQ(owner.alarms.at(first).countdown, 1u);
    // One HBlank from here ends at the same start as the first alarm's second one, so both fall
    // due together.
    const std::int32_t second = owner.AddAlarm(1, 0x2000, 2, 0);

    // One cycle short of the start, nothing may expire yet.
    owner.HardwareTo(37'486); // the next start is at 37,486 74/125 -> 37,487
    EXPECT_TRUE(owner.dueAlarms.empty());
    owner.HardwareTo(37'487);
    ASSERT_EQ(owner.dueAlarms.size(), 2u);
    EXPECT_EQ(owner.dueAlarms[0].first, first);
    EXPECT_EQ(owner.dueAlarms[1].first, second);
    // The due entry carries the cycle at which the alarm expired.
    EXPECT_EQ(owner.dueAlarms[0].second.deadline, 37'487u);
    EXPECT_TRUE(owner.alarms.empty());
}

TEST(HardwareTo, CycleAlarmsAndHBlankAlarmsAtOneCycleSortBySequence)
{
    TemporalProfile profile = profileWithTerminal();
    TemporalOwner owner(profile);
    owner.HardwareTo(0);
    // A cycle alarm set first lands on the HBlank start at 18,744 together with an HBlank alarm set
    // later; the earlier-set alarm comes first although the HBlank walk finds the other one first.
    owner.alarmsCountHblank = false;
    // One tick of this length, counted from cycle 0, ends exactly on the next HBlank start.
    owner.alarmTickCycles = 18'744;
    const std::int32_t byCycle = owner.AddAlarm(1, 0, 0, 0);
    // The switch is flipped between the two calls, so the alarms differ in how they count although
    // both are due at 18,744.
    owner.alarmsCountHblank = true;
    const std::int32_t byHblank = owner.AddAlarm(1, 0, 0, 0);
    owner.HardwareTo(18'744);
    ASSERT_EQ(owner.dueAlarms.size(), 2u);
    EXPECT_EQ(owner.dueAlarms[0].first, byCycle);
    EXPECT_EQ(owner.dueAlarms[1].first, byHblank);
}

TEST(HardwareTo, SuppressedOutputFreezesAlarmsAndStarts)
{
    TemporalOwner owner(profileWithTerminal());
    owner.schedule.suppressed = true;
    owner.timers.timers[1].mode = EeTimers::kModeCue | 3;
    const std::int32_t alarm = owner.AddAlarm(1, 0, 0, 0);
    // The target is about 525 lines away, far more than the single HBlank the alarm waits for. Its
    // countdown still has to read 1 afterwards, as suppressed lines do not count.
    owner.HardwareTo(2 * kFieldStart2);
    EXPECT_EQ(owner.schedule.effectiveStarts, 0u);
    EXPECT_EQ(owner.alarms.at(alarm).countdown, 1u);
    EXPECT_TRUE(owner.dueAlarms.empty());
    EXPECT_EQ(owner.intcStat & 0x4, 0u);
}

TEST(HardwareTo, TimerInterruptsReachIntcAtTheirCycle)
{
    TemporalOwner owner(profileWithTerminal());
    EeTimers::Timer& t0 = owner.timers.timers[0];
    t0.mode = EeTimers::kModeCue | EeTimers::kModeCmpe;
    t0.comp = 1'000;
    // The deadline is asked of the timers instead of being written out, so the test holds the step
    // to the timers' own prediction.
    const std::uint64_t due = *owner.timers.next_irq_deadline();
    // Guards the due - 1 below, which would wrap around at zero.
    ASSERT_GT(due, 0u);
    owner.HardwareTo(due - 1);
    // INTC bit 9 belongs to timer 0.
    EXPECT_EQ(owner.intcStat & (1u << 9), 0u);
    owner.HardwareTo(due);
    EXPECT_EQ(owner.intcStat & (1u << 9), 1u << 9);
    // The step hands the request over to intcStat and leaves none pending in the timers.
    EXPECT_EQ(owner.timers.pendingIrq, 0u);
}

TEST(HardwareTo, AdmissionsRunAtTheirExactCycle)
{
    TemporalOwner owner(profileWithTerminal());
    std::vector<std::uint64_t> ranAt;
    // An admission is a cycle, an identity and a callback. Each callback here adds its own offset
    // to the cycle, 0, 1 or 2, so that the recorded values show which one ran as well as when.
    owner.Admit({5'000, 2, [&] { ranAt.push_back(owner.now); }});
    owner.Admit({5'000, 1, [&] {
                     ranAt.push_back(owner.now + 1); // identity 1 runs first
                     owner.Admit({5'000, 3, [&] { ranAt.push_back(owner.now + 2); }});
                 }});
    owner.HardwareTo(10'000);
    // All three run at 5,000. Identity 1 goes first and records 5,001, identity 2 records 5,000,
    // and identity 3, admitted while that cycle was being served, still runs in the same call and
    // records 5,002.
    EXPECT_EQ(ranAt, (std::vector<std::uint64_t>{5'001, 5'000, 5'002}));
    EXPECT_TRUE(owner.admissions.empty());
    EXPECT_EQ(owner.now, 10'000u);

    // An empty callback is accepted here and fails only when its cycle is reached, and the
    // exception leaves HardwareTo.
    owner.Admit({20'000, 4, {}});
    EXPECT_THROW(owner.HardwareTo(30'000), std::bad_function_call);
}

TEST(HardwareTo, TerminalStartStopsTheLoopAtTheCutCycle)
{
    TemporalOwner owner(profileWithTerminal(2));
    bool admitted = false;
    owner.Admit({kFieldStart2, 1, [&] { admitted = true; }});
    owner.HardwareTo(3 * kFieldStart2);
    EXPECT_TRUE(owner.schedule.terminal);
    // The starts at cycle 0 and at 4,920,116 are the two counted, and the loop ends there although
    // the target is three times as far.
    EXPECT_EQ(owner.schedule.effectiveStarts, 2u);
    EXPECT_EQ(owner.now, kFieldStart2);
    EXPECT_FALSE(admitted); // admissions at the cut cycle are not run
}

} // namespace

// ---- The hardware step on the runtime ----

#include "runtime/ps2_runtime.h"

#include <memory>
#include <string>

namespace {

using jxo::guest_time::TemporalCut;

// Gives each test a runtime with 32 MB of guest memory and context 1 as the current guest context,
// the id that a cut later reports. No owner exists until bind is called.
class HardwareStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        jxo::guest_time::context_id = 1;
        ASSERT_TRUE(runtime.memory.initialize(0x2000000));
    }
    void TearDown() override
    {
        // The thread's wait context outlives the runtime; a later runtime at this address must not
        // find this test's register file.
        runtime.gate3SetWaitContextV1(nullptr);
        // The id is set outside the runtime object, so it has to be put back for the tests that
        // follow.
        jxo::guest_time::context_id = 0;
    }

    // Replaces any owner already bound. The returned reference holds only until the next bind or
    // the end of the runtime.
    TemporalOwner& bind(std::uint64_t terminalStarts = VideoSchedule::kNoTerminal)
    {
        runtime.temporalOwner = std::make_unique<TemporalOwner>(profileWithTerminal(terminalStarts));
        return *runtime.temporalOwner;
    }

    PS2Runtime runtime;
};

TEST_F(HardwareStep, MovesTheOwnerToTheCounterAndPublishesCsr)
{
    TemporalOwner& owner = bind();
    runtime.memory.gsPrivilegedRegisters()[PS2Memory::IMR] = 0xFF00;
    // Armed by hand so that the step has something to clear.
    runtime.gate3Quiet.armed = true;
    runtime.gate3HardwareV1();
    EXPECT_FALSE(runtime.gate3Quiet.armed);
    EXPECT_EQ(owner.intcStat & 0x4, 0x4u);
    EXPECT_EQ(owner.cachedDeadline, 3'059u);
    EXPECT_EQ(runtime.virtualCycles, 0u);
    EXPECT_FALSE(runtime.inHardwareStep);

    // 3.5 lines is 65,601.5 cycles, so the VSync has passed by 70,000.
    runtime.virtualCycles = 70'000; // past the GS VSync 3.5 lines in
    runtime.gate3HardwareV1();
    EXPECT_EQ(owner.now, 70'000u);
    EXPECT_EQ(runtime.virtualCycles, 70'000u);
    EXPECT_TRUE(owner.schedule.vsyncPending);
    const std::uint64_t csr = runtime.memory.gsPrivilegedRegisters()[PS2Memory::CSR];
    EXPECT_EQ((csr >> 3) & 1, 1u);
    // CSR bit 13 shows the current field and must follow the schedule, whichever field that is.
    EXPECT_EQ((csr >> 13) & 1, owner.schedule.field ? 1u : 0u);
    EXPECT_EQ(owner.intcStat & 1, 0u); // VSINT is masked by IMR

    // Unmasked, the pending VSync raises the GS interrupt.
    runtime.memory.gsPrivilegedRegisters()[PS2Memory::IMR] = 0xF700;
    // IMR masks a CSR event eight bits above its flag: 0xF700 clears bit 11, which belongs to bit
    // 3. The counter has not moved, so this shows that a step evaluates the interrupt again even
    // when no time passes.
    runtime.gate3HardwareV1();
    EXPECT_EQ(owner.intcStat & 1, 1u);
}

TEST_F(HardwareStep, SmodeAndSyncvImagesDriveSuppressionAndFieldAlternation)
{
    TemporalOwner& owner = bind();
    std::uint64_t* regs = runtime.memory.gsPrivilegedRegisters();
    regs[PS2Memory::SMODE1] = 1u << 17;
    // The register is set before time moves. The step must read it before it advances the owner,
    // or the start at cycle 0 would already have been counted.
    runtime.virtualCycles = 3 * kFieldStart2;
    runtime.gate3HardwareV1();
    EXPECT_TRUE(owner.schedule.suppressed);
    EXPECT_EQ(owner.schedule.effectiveStarts, 0u);

    // This clears bit 17, which ends the suppression, and puts 2 in the field at bit 13. Together
    // with bit 0 of SYNCV that makes the fields alternate.
    regs[PS2Memory::SMODE1] = 2u << 13;
    regs[PS2Memory::SYNCV] = 1;
    runtime.gate3HardwareV1();
    EXPECT_FALSE(owner.schedule.suppressed);
    EXPECT_TRUE(owner.schedule.fieldAlternates);
    regs[PS2Memory::SYNCV] = 0;
    runtime.gate3HardwareV1();
    EXPECT_FALSE(owner.schedule.fieldAlternates);
}

TEST_F(HardwareStep, FailuresLeaveTheStepFlagClear)
{
    // Without an owner the step does nothing.
    runtime.virtualCycles = 5;
    EXPECT_NO_THROW(runtime.gate3HardwareV1());

    TemporalOwner& owner = bind();
    runtime.virtualCycles = 100;
    runtime.gate3HardwareV1();
    // The owner already stands at 100, and guest time must not run backwards.
    runtime.virtualCycles = 50;
    EXPECT_THROW_MESSAGE(runtime.gate3HardwareV1(), std::logic_error, "Gate3 time reversal");
    // The flag is checked after each kind of exception, as one left set would mark a step as
    // running after it had ended.
    EXPECT_FALSE(runtime.inHardwareStep);

    // Brings the counter back level with the owner, so the next failure comes from the admission
    // alone.
    runtime.virtualCycles = 100;
    owner.Admit({200, 1, {}});
    runtime.virtualCycles = 300;
    EXPECT_THROW(runtime.gate3HardwareV1(), std::bad_function_call);
    EXPECT_FALSE(runtime.inHardwareStep);

    // Set by hand to put the schedule at its end without a run. The step then reports a
    // logic_error and not a TemporalCut.
    owner.schedule.cutArmed = true;
    EXPECT_THROW_MESSAGE(runtime.gate3HardwareV1(), std::logic_error, "video schedule already at terminal cut");
    EXPECT_FALSE(runtime.inHardwareStep);
}

TEST_F(HardwareStep, NestedCallsFromAdmissionsReturnAtOnce)
{
    TemporalOwner& owner = bind();
    std::uint64_t nowAfterNestedCall = 0;
    owner.Admit({1'000, 1, [&] {
                     // The counter is pushed far ahead inside the callback. Had the nested call
                     // moved the owner, now would read 900,000 and not 1,000.
                     runtime.virtualCycles = 900'000;
                     runtime.gate3HardwareV1();
                     nowAfterNestedCall = owner.now;
                 }});
    runtime.virtualCycles = 2'000;
    runtime.gate3HardwareV1();
    EXPECT_EQ(nowAfterNestedCall, 1'000u);
}

// A hand-written translated loop: pc, checkpoint, one cycle per instruction, until the run is cut.
TEST_F(HardwareStep, BoundedRunEndsAtItsTerminalStart)
{
    // Two starts, so the run is expected to end at kFieldStart2.
    TemporalOwner& owner = bind(2);
    R5900Context context;
    std::uint64_t instructions = 0;
    bool cut = false;
    testing::internal::CaptureStderr();
    {
        PS2Runtime::GuestExecutionScope scope(&runtime);
        try {
            for (;; ++instructions) {
                // The pc walks through eight instructions. 4,920,116 leaves remainder 4, so the
                // cut is taken at 0x100010.
                context.pc = 0x100000 + 4 * static_cast<std::uint32_t>(instructions % 8);
                // The checkpoint comes before the increment, so it sees as many cycles as
                // instructions completed. The one that throws therefore leaves both counts at
                // 4,920,116.
                ps2RuntimeBase(&runtime)->gate3CheckpointV1(&context);
                ++runtime.virtualCycles;
                // Bounds the loop, so a cut that never comes fails the test instead of hanging it.
                ASSERT_LT(instructions, 3 * kFieldStart2) << "the run was never cut";
            }
        } catch (const TemporalCut&) {
            cut = true;
        }
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(cut);
    EXPECT_EQ(instructions, kFieldStart2);
    EXPECT_EQ(runtime.virtualCycles, kFieldStart2);
    EXPECT_EQ(owner.schedule.effectiveStarts, 2u);
    EXPECT_TRUE(runtime.cutReported);
    // The cut keeps its own record of the state at that cycle, which must match the owner, the
    // timers and the interrupted context.
    EXPECT_EQ(runtime.gate3Cut.cycle, kFieldStart2);
    EXPECT_EQ(runtime.gate3Cut.effectiveStarts, 2u);
    EXPECT_EQ(runtime.gate3Cut.pc, context.pc);
    EXPECT_EQ(runtime.gate3Cut.contextId, 1);
    EXPECT_EQ(runtime.gate3Cut.intcStat, owner.intcStat);
    EXPECT_EQ(runtime.gate3CutTimers.cycle, owner.timers.cycle);
    // Zero is due at every counter value, so no later cycle can lie before the deadline.
    EXPECT_EQ(owner.cachedDeadline, 0u);
    EXPECT_TRUE(runtime.scheduler.frozen);

    char expectedCut[256];
    std::snprintf(expectedCut, sizeof expectedCut,
                  "[gate3-cut] cycle=%llu starts=2 gs_services=0 csr=0x%llx intc_stat=0x%x intc_mask=0x0 pc=0x%x "
                  "context=1\n",
                  static_cast<unsigned long long>(kFieldStart2), static_cast<unsigned long long>(runtime.gate3Cut.csr),
                  owner.intcStat, context.pc);
    // How the checkpoints divide into fast and full is read from the runtime, as only the format
    // and the place before the cut line are fixed here.
    const std::string quiet = "[gate4-quiet] fast=" + std::to_string(runtime.gate3Quiet.quickCount)
                              + " full=" + std::to_string(runtime.gate3Quiet.fullCount)
                              + " lazy_arms=" + std::to_string(runtime.gate3LazyArms) + " miss=0,0,0,0,0\n";
    // Comparing the whole capture also proves that nothing else was printed.
    EXPECT_EQ(err, quiet + expectedCut);

    // Every later step throws again and prints nothing.
    testing::internal::CaptureStderr();
    runtime.virtualCycles += 10;
    EXPECT_THROW(runtime.gate3HardwareV1(), TemporalCut);
    EXPECT_THROW(runtime.gate3HardwareV1(), TemporalCut);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The ten extra cycles are gone: a step after the cut sets the counter back to the cut cycle.
    EXPECT_EQ(runtime.virtualCycles, kFieldStart2);
}

TEST_F(HardwareStep, TerminalCountOfOneCutsAtCycleZero)
{
    bind(1);
    testing::internal::CaptureStderr();
    // The start at cycle 0 is already the terminal one, so the first step throws before any guest
    // instruction has run.
    EXPECT_THROW(runtime.gate3HardwareV1(), TemporalCut);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[gate3-cut] cycle=0 starts=1 "), std::string::npos) << err;
    EXPECT_EQ(runtime.gate3Cut.pc, 0u); // this thread has no wait context
    EXPECT_FALSE(runtime.inHardwareStep);
}

} // namespace

// ---- The cut's traces, in a process of their own (the trace switches are read once per process) ----

#include "runtime/time/ps2_owner_timeline.h"
#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// A bounded run of two effective starts with one served register write and read before the cut. The
// sink stands in for the video-event sink's start-clock sample and timeline record.
TEST(TraceChild, DISABLED_BoundedRun)
{
    jxo::guest_time::context_id = 1;
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.memory.initialize(0x2000000));
    runtime.temporalOwner = std::make_unique<TemporalOwner>(profileWithTerminal(2));
    // getenv gives null when the switch is not set, which is the case in the run without traces.
    gate4StartClockV1().Configure(std::getenv("JXO_GATE4_START_CLOCK"), 2);
    runtime.temporalOwner->videoSink = [](const jxo::guest_time::Event& event) {
        if (event.kind == EventKind::VBlankStart) {
            gate4StartClockV1().Sample(event.effectiveStarts);
            jxo::gate4::ownerVBlankStart(event.effectiveStarts);
        }
    };
    // Every CSR event masked, as a GS reset leaves IMR: publications are evaluated but no barriers.
    runtime.memory.gsPrivilegedRegisters()[PS2Memory::IMR] = 0xFF00;
    // The hooks must be in place before the register access below, or the semantic trace would
    // miss it.
    runtime.gate3InstallRegisterHooksV1();
    // 0x1000F010 is INTC_MASK, where writing a 1 toggles the bit. From an empty mask, 0x200
    // therefore reads back as 200.
    runtime.memory.write32(0x1000F010, 0x200);
    std::printf("mask=%x\n", runtime.memory.read32(0x1000F010));
    R5900Context context;
    context.pc = 0x100040;
    PS2Runtime::GuestExecutionScope scope(&runtime);
    try {
        // Twice the expected length is only a bound. Without a cut the loop ends, "cut" is not
        // printed and the parent's check fails.
        for (std::uint64_t i = 0; i < 2 * kFieldStart2; ++i) {
            ps2RuntimeBase(&runtime)->gate3CheckpointV1(&context);
            ++runtime.virtualCycles;
        }
    } catch (const TemporalCut&) {
        std::printf("cut\n");
    }
    runtime.gate3SetWaitContextV1(nullptr);
}

// A file that cannot be opened gives an empty string, so it shows up as a failed search in the
// caller.
std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Moves on by one character after each match, so overlapping ones count too: "aa" occurs twice in
// "aaa".
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// /proc/self/exe is the running test binary on Linux. The child test is disabled so that an
// ordinary run skips it, which is why the extra flag is needed, and the filter keeps the child
// from running the tests that start it.
quorel::testing::ProcessResult runTraceChild(const quorel::testing::ProcessOptions& options)
{
    return quorel::testing::runProcess(
        "/proc/self/exe", {"child", "--gtest_also_run_disabled_tests", "--gtest_filter=TraceChild.DISABLED_BoundedRun"},
        options);
}

class CutTraces : public quorel::testing::TempDirTest {};

TEST_F(CutTraces, TheCutWritesEveryTraceOnce)
{
    quorel::testing::ProcessOptions options;
    options.env["JXO_GATE3_SEMANTIC_TRACE"] = (tmp / "semantic.txt").string();
    options.env["JXO_GATE4_OWNER_TIMELINE"] = (tmp / "owner.bin").string();
    options.env["JXO_GATE4_START_CLOCK"] = (tmp / "start-clock.txt").string();
    const quorel::testing::ProcessResult r = runTraceChild(options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("mask=200\ncut\n"), std::string::npos) << r.out;

    // In this order, each once although the at-exit writers run too.
    const std::size_t clock =
        r.err.find("[gate4-clock] starts=2 dropped=0 cut=1 path=" + (tmp / "start-clock.txt").string() + "\n");
    const std::size_t owner = r.err.find("[gate4-owner] records=2 publish_evaluations=");
    const std::size_t quiet = r.err.find("[gate4-quiet] fast=");
    const std::size_t cut = r.err.find("[gate3-cut] cycle=4920116 starts=2 gs_services=0 ");
    // These must come before the order checks: npos is the largest value, so a missing last line
    // would pass as coming after the others.
    ASSERT_NE(clock, std::string::npos) << r.err;
    ASSERT_NE(owner, std::string::npos) << r.err;
    ASSERT_NE(quiet, std::string::npos) << r.err;
    ASSERT_NE(cut, std::string::npos) << r.err;
    EXPECT_LT(clock, owner);
    EXPECT_LT(owner, quiet);
    EXPECT_LT(quiet, cut);
    EXPECT_EQ(occurrences(r.err, "[gate4-owner]"), 1u);
    EXPECT_EQ(occurrences(r.err, "[gate4-clock]"), 1u);
    EXPECT_EQ(occurrences(r.err, "[gate3-cut]"), 1u);

    const std::string semantic = fileText(tmp / "semantic.txt");
    // The write comes before the first checkpoint, so it is logged at cycle 0 with pc 0.
    EXPECT_NE(semantic.find("W a=1000f010 w=4 v=200 cyc=0 ctx=1 pc=0\n"), std::string::npos) << semantic;
    // Searches from the end, as the cut record is expected to be the last one.
    const std::size_t x = semantic.rfind("X cyc=4920116 starts=2 gs=0 csr=");
    ASSERT_NE(x, std::string::npos) << semantic;
    const std::string last = semantic.substr(x);
    EXPECT_NE(last.find(" ctx=1 next="), std::string::npos) << last;
    EXPECT_NE(last.find(" t0=0/0/ffff/0 t1=0/0/ffff/0 t2=0/0/ffff/0 t3=0/0/ffff/0 tail_chk="), std::string::npos)
        << last;
    EXPECT_NE(last.find(" tail_rd=1 tail_rdh="), std::string::npos) << last;
    // The expected ending is 11 characters long with its newline. The single write and the single
    // read match the child's one access of each kind.
    EXPECT_EQ(last.substr(last.size() - 11), " tail_wr=1\n");

    const std::vector<std::uint8_t> timeline = quorel::testing::readFile(tmp / "owner.bin");
    // A 32-byte header is followed by one 16-byte record per start, 64 bytes in all. The records
    // begin at 32 and 48, and byte 8 of each holds the start count the sink passed on.
    ASSERT_EQ(timeline.size(), 32u + 2 * 16u);
    EXPECT_EQ(std::string(timeline.begin(), timeline.begin() + 8), "JXOOWNT1");
    EXPECT_EQ(timeline[32 + 12], 5);
    EXPECT_EQ(timeline[32 + 8], 1);
    EXPECT_EQ(timeline[48 + 8], 2);

    const std::string startClock = fileText(tmp / "start-clock.txt");
    EXPECT_EQ(startClock.rfind("configure ", 0), 0u) << startClock;
    EXPECT_NE(startClock.find("\n1 "), std::string::npos);
    EXPECT_NE(startClock.find("\n2 "), std::string::npos);
    EXPECT_NE(startClock.find("\ncut "), std::string::npos);
    // These two files have no switch of their own here and appear beside the start clock, with one
    // line for each of the two starts.
    EXPECT_EQ(occurrences(fileText(tmp / "start-cpu.txt"), "\n"), 2u);
    EXPECT_EQ(occurrences(fileText(tmp / "start-proc-cpu.txt"), "\n"), 2u);
}

TEST_F(CutTraces, NothingIsWrittenWithTheSwitchesOff)
{
    const quorel::testing::ProcessResult r = runTraceChild({});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("[gate4-owner]"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[gate4-clock]"), std::string::npos) << r.err;
    // The cut line does not depend on the switches.
    EXPECT_EQ(occurrences(r.err, "[gate3-cut] cycle=4920116 starts=2 "), 1u) << r.err;

    quorel::testing::ProcessOptions unwritable;
    // The directory does not exist, so opening the file fails. That must be reported once and
    // leave the exit code at 0.
    unwritable.env["JXO_GATE4_OWNER_TIMELINE"] = (tmp / "missing" / "owner.bin").string();
    const quorel::testing::ProcessResult u = runTraceChild(unwritable);
    ASSERT_EQ(u.exitCode, 0) << u.err;
    EXPECT_EQ(occurrences(u.err, "[gate4-owner] cannot open " + (tmp / "missing" / "owner.bin").string() + "\n"), 1u)
        << u.err;
}

TEST_F(CutTraces, TracesThatCannotBeWrittenSaySoAndTheRunStillEndsAtItsCut)
{
    quorel::testing::ProcessOptions options;
    // On Linux /dev/full opens normally and fails each write with ENOSPC, so this reaches the
    // write error and not the open error.
    options.env["JXO_GATE4_OWNER_TIMELINE"] = "/dev/full";
    options.env["JXO_GATE4_START_CLOCK"] = "/dev/full";
    const quorel::testing::ProcessResult r = runTraceChild(options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("cut\n"), std::string::npos) << r.out;
    const std::string reason = std::strerror(ENOSPC);
    EXPECT_EQ(occurrences(r.err, "[gate4-clock] cannot write /dev/full: " + reason + "\n"), 1u) << r.err;
    EXPECT_EQ(occurrences(r.err, "[gate4-owner] cannot write /dev/full: " + reason + "\n"), 1u) << r.err;
    // The summary lines belong to a successful write and must not appear beside the error.
    EXPECT_EQ(r.err.find("[gate4-clock] starts="), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[gate4-owner] records="), std::string::npos) << r.err;
    EXPECT_EQ(occurrences(r.err, "[gate3-cut] cycle=4920116 starts=2 "), 1u) << r.err;
}

} // namespace
