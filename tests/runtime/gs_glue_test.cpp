// The GS backend glue, the binding at cold boot and the video-event sink, over the scripted bridge
// driver; and the built-in GS's frame-buffer clear over test pixel functions.
#include "fake_gs_backend.h"
#include "runtime/ps2_gs_glue.h"
#include "runtime/time/ps2_owner_timeline.h"
#include "runtime/ps2_runtime.h"
#include "runtime/syscalls/ps2_syscalls.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

namespace {

// directPresentation hands out the addresses of these two as pointers in its native surface, which
// gives the surface distinct non-null pointers with no window behind them. The values themselves
// are not read in these tests.
int s_view = 0;
int s_layer = 0;

// The callbacks are inert: the pump does nothing, no close is requested and the surface provider
// reports false. The surface stored in the struct is therefore the one on offer. Its 640 by 448
// size repeats the width and height of the config, so the two pairs should change together.
PS2Runtime::HostPresentationConfig directPresentation()
{
    PS2Runtime::HostPresentationConfig config;
    config.width = 640;
    config.height = 448;
    config.rendererKind = 2;
    config.presentationMode = 1;
    config.surface = {1, &s_view, &s_layer, 640, 448, 1.0f, true};
    config.pump = [](void*) {};
    config.closeRequested = [](void*) { return false; };
    config.surfaceProvider = [](void*, jxo::gsbackend::NativeSurface*) { return false; };
    return config;
}

jxo::guest_time::TemporalProfile profile(std::uint64_t terminalStarts = 100)
{
    jxo::guest_time::TemporalProfile p;
    p.terminalStarts = terminalStarts;
    return p;
}

Gate3PadSampleV1 pad()
{
    Gate3PadSampleV1 s;
    s.connected = 1;
    s.deadZone = 0.25f;
    return s;
}

// A workload that binding accepts: both ports have a connected pad with a dead zone inside the
// limits, and there are no later admissions. Tests spoil one property of a copy, so a refusal can
// be traced to that property.
Gate3GuestWorkloadV1 workload()
{
    Gate3GuestWorkloadV1 w;
    w.initialPads[0] = pad();
    w.initialPads[1] = pad();
    w.hleCosts["syscall:2"] = 10;
    return w;
}

class Glue : public ::testing::Test {
protected:
    // Order matters here. The driver's counters are reset and the environment variable is removed
    // before the runtime exists, and the presentation config and the 32 MiB memory are in place
    // before the subsystems are synchronised. A fatal assertion in SetUp makes gtest skip the test
    // body, so the tests can use the backend without checking it again.
    void SetUp() override
    {
        quorel::testing::resetFakeBridgeDriver();
        ::unsetenv("JXO_VU1GS_EXECUTION");
        runtime.emplace();
        runtime->setHostPresentationConfig(directPresentation());
        ASSERT_TRUE(runtime->memory.initialize(0x2000000));
        ::testing::internal::CaptureStderr();
        // The result is kept and asserted after the capture has ended. A fatal assertion inside
        // the capture would return with it still open, and gtest aborts when a second stderr
        // capture starts.
        const bool synced = runtime->syncCoreSubsystems();
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(synced);
        ASSERT_TRUE(runtime->activeGsBackend());
    }
    std::uint64_t* regs() { return runtime->memory.gsPrivilegedRegisters(); }
    quorel::testing::FakeBridgeDriver& driver() { return quorel::testing::fakeBridgeDriver(); }
    // Optional so that SetUp decides when the runtime is constructed; a plain member would be
    // built before the driver reset and the unsetenv.
    std::optional<PS2Runtime> runtime;
};

TEST_F(Glue, RegisterPairSubmissionsAndTheirLimits)
{
    // Room for 32768 pairs of two words, so even the refused count points at real memory. In each
    // pair the data word comes first and the register address second.
    std::vector<std::uint64_t> pairs(2 * 32768, 0);
    runtime->submitActiveGsBackendRegisterPairs(pairs.data(), 0);
    EXPECT_EQ(driver().submitCalls, 0) << "count 0 submits nothing";
    // The largest accepted count: 32767 is the highest value of a 15-bit loop count, as a GIF tag
    // has, and 32768 below is the first one refused.
    runtime->submitActiveGsBackendRegisterPairs(pairs.data(), 32767);
    EXPECT_EQ(driver().submitCalls, 1);
    EXPECT_EQ(driver().submittedPaths.back(), 3u);
    EXPECT_EQ(driver().readbackCalls, 1) << "the read-back follows the submission";
    try {
        runtime->submitActiveGsBackendRegisterPairs(pairs.data(), 32768);
        ADD_FAILURE() << "32768 pairs accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid HLE GS A+D register sequence");
    }
    // The odd word of the first pair is its address. 256 is the first value that does not fit in 8
    // bits, and the count of 1 is valid, so the address alone causes this refusal.
    pairs[1] = 256;
    try {
        runtime->submitActiveGsBackendRegisterPairs(pairs.data(), 1);
        ADD_FAILURE() << "register address 256 accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid HLE GS A+D register address");
    }
    // Still the one submission of 32767 pairs: both refused calls threw before anything reached
    // the driver.
    EXPECT_EQ(driver().submitCalls, 1);
}

TEST_F(Glue, ReadBackCsrKeepsTheVideoTimingBits)
{
    // With every low bit set in the read-back and zero in the register, the merged result shows
    // which side supplies each bit. Bits 3 and 13 (VSINT and FIELD, together 0x2008) come from the
    // register: 0xFFFFFFFF & ~0x2008 = 0xFFFFDFF7.
    driver().readbackCsr = 0xFFFFFFFFull;
    driver().readbackSiglblid = 0x55;
    regs()[PS2Memory::CSR] = 0;
    const std::uint64_t pairs[2] = {1, 0x3F};
    runtime->submitActiveGsBackendRegisterPairs(pairs, 1);
    EXPECT_EQ(regs()[PS2Memory::CSR], 0xFFFFDFF7ull);
    EXPECT_EQ(regs()[PS2Memory::SIGLBLID], 0x55u);
    // The opposite direction: the second argument is the current register, whose timing bits
    // survive a read-back of zero.
    EXPECT_EQ(jxo::gsglue::mergeCsr(0, 0x2008), 0x2008u);
}

TEST_F(Glue, AFenceWithoutFreshValuesStillMergesThePendingCsr)
{
    // The pending values are planted by hand and neither is marked fresh. CSR is merged
    // regardless, while SIGLBLID waits for its own flag.
    runtime->vu1gsMode = 1;
    runtime->pendingCsr = 0x1234567F;
    runtime->pendingSiglblid = 0x99;
    regs()[PS2Memory::CSR] = 0x2008;
    regs()[PS2Memory::SIGLBLID] = 7;
    const std::uint64_t generation = jxo::guest_time::quiet_generation.load();
    runtime->gate4FenceV1();
    // Worked through: 0x1234567F without bits 3 and 13 is 0x12345677, and the register's own
    // 0x2008 makes it 0x1234767F.
    EXPECT_EQ(regs()[PS2Memory::CSR], (0x1234567Full & ~0x2008ull) | 0x2008);
    EXPECT_EQ(regs()[PS2Memory::SIGLBLID], 7u);
    // A fence without fresh values must leave the generation counter alone, although it has
    // rewritten CSR.
    EXPECT_EQ(jxo::guest_time::quiet_generation.load(), generation);
    runtime->siglblidFresh = true;
    runtime->gate4FenceV1();
    EXPECT_EQ(regs()[PS2Memory::SIGLBLID], 0x99u);
    runtime->vu1gsMode = 0;
}

TEST_F(Glue, BindingSetsColdBootRegistersAndRunsTheFirstStep)
{
    ::testing::internal::CaptureStderr();
    // Binding also takes the first step of the timeline, which is why start 1 is printed during
    // this call and why a second binding further down is refused.
    runtime->gate3ConfigureTemporalV1(profile());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("[gate3-observe] start=1 cycle=0 phase=0 script=-1 step=-1\n"), std::string::npos)
        << "the first start always prints";
    const struct {
        std::size_t reg;
        std::uint64_t value;
    } coldBoot[] = {{PS2Memory::SMODE1, 0x740814504ull},
                    {PS2Memory::SMODE2, 3},
                    {PS2Memory::SRFSH, 8},
                    {PS2Memory::SYNCH1, 0x7F5B61F06F040ull},
                    {PS2Memory::SYNCH2, 0x33A4D8},
                    {PS2Memory::SYNCV, 0xC7800601A01801ull},
                    {PS2Memory::IMR, 0x7F00}};
    for (const auto& c : coldBoot)
        EXPECT_EQ(regs()[c.reg], c.value) << c.reg;
    // The loop above looks at the register array directly; this read goes through the guest
    // address of SMODE1, so it also covers the memory map.
    EXPECT_EQ(runtime->memory.read64(0x12000010), 0x740814504ull) << "read back through the register hooks";
    EXPECT_EQ(runtime->gate3OsdTimezoneMinutesV1(), 0);
    const jxo::guest_time::VideoSchedule& schedule = runtime->gate3TemporalV1().schedule;
    // Two values are packed into one atomic word: the field parity in bit 0 and the start count
    // from bit 1 upwards. Field 1 with one start, for example, would be 1 | 2 = 3.
    EXPECT_EQ(ps2_syscalls::gate3VisibleState.load(), std::uint64_t{schedule.field} | (schedule.effectiveStarts << 1))
        << "the published field parity and start count";
    try {
        runtime->gate3ConfigureTemporalV1(profile());
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Gate3 cold boot already advanced");
    }

    // A pad admission at cycle 0 is accepted after the first step.
    Gate3GuestWorkloadV1 w = workload();
    Gate3PadAdmissionV1 at0;
    at0.sample = pad();
    at0.sample.buttons = 0x10;
    w.padAdmissions.push_back(at0);
    runtime->gate3ConfigureGuestWorkloadV1(w);
    EXPECT_TRUE(runtime->boundWorkload.has_value());
    try {
        // This workload is valid in itself, so the exception comes from the rule that binding
        // happens once. The message is compared as well, because std::invalid_argument is also a
        // std::logic_error and the type alone would not tell the causes apart.
        runtime->gate3ConfigureGuestWorkloadV1(workload());
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Gate3 guest workload must bind once before guest execution");
    }
}

TEST_F(Glue, CsrPublicationCatchesUpWithTheOwnerOnlyForUnmaskedProgressInterrupts)
{
    ::testing::internal::CaptureStderr();
    runtime->gate3ConfigureTemporalV1(profile());
    ::testing::internal::GetCapturedStderr();
    runtime->vu1gsMode = 3;
    runtime->pendingCsr = 0x1; // SIGNAL from the owner
    runtime->csrFresh = true;
    jxo::guest_time::TemporalOwner& owner = runtime->gate3TemporalV1();
    // An IMR mask bit sits 8 places above its CSR bit. 0x7F00 masks all the sources; 0x7E00 clears
    // bit 8 and lets SIGNAL, CSR bit 0, through, so one owner fence runs and the interrupt is
    // raised. 0x7700 clears bit 11 instead, which belongs to the vertical sync, and causes no
    // fence.
    const struct {
        std::uint64_t imr;
        int fences;
        bool interrupt;
    } cases[] = {{0x7F00, 0, false}, {0x7E00, 1, true}, {0x7700, 0, false} /* VSMSK plays no part */};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.imr);
        regs()[PS2Memory::IMR] = c.imr;
        // CSR and the interrupt status are cleared for each case; otherwise the bit raised by the
        // unmasked case would still be seen in the one after it.
        regs()[PS2Memory::CSR] = 0;
        owner.intcStat = 0;
        // The driver's counter keeps running from case to case, so the difference is compared.
        const int before = driver().ownerFenceCalls;
        runtime->gate3PublishCsrV1();
        EXPECT_EQ(driver().ownerFenceCalls - before, c.fences);
        EXPECT_EQ((owner.intcStat & 1) != 0, c.interrupt);
    }
    runtime->vu1gsMode = 0;
}

TEST_F(Glue, BindingRefusesABadZone)
{
    jxo::guest_time::TemporalProfile p = profile();
    // 1440 minutes is 24:00, one more than the largest offset of 23:59, or 1439 minutes.
    p.rtcZoneMinutes = 1440;
    try {
        runtime->gate3ConfigureTemporalV1(p);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "timezone offset must be within \u00b123:59");
    }
    // The refusal leaves no half-bound state: there is no owner, and asking for the timezone
    // throws just as it would before a binding.
    EXPECT_FALSE(runtime->temporalOwner);
    EXPECT_THROW(runtime->gate3OsdTimezoneMinutesV1(), std::logic_error);
}

TEST_F(Glue, WorkloadChecksOfPadsAndAdmissions)
{
    ::testing::internal::CaptureStderr();
    runtime->gate3ConfigureTemporalV1(profile());
    ::testing::internal::GetCapturedStderr();
    struct Case {
        const char* what;
        std::function<void(Gate3GuestWorkloadV1&)> change;
        const char* error; // null: accepted
    };
    auto admission = [](std::uint64_t cycle, std::uint64_t sequence, std::uint32_t port) {
        Gate3PadAdmissionV1 a;
        a.cycle = cycle;
        a.sequence = sequence;
        a.port = port;
        a.sample = pad();
        return a;
    };
    // The accepted case has to stay last. Binding works once, so a case placed after it would fail
    // with the bind-once message instead of its own. The first entry shows that the dead zone's
    // upper limit is exclusive.
    const Case cases[] = {
        {"dead zone 1.0", [](Gate3GuestWorkloadV1& w) { w.initialPads[0].deadZone = 1.0f; },
         "Gate3 initial pad sample invalid"},
        {"L2 -0.5", [](Gate3GuestWorkloadV1& w) { w.initialPads[1].l2 = -0.5f; }, "Gate3 initial pad sample invalid"},
        {"same sequence at two cycles",
         [&](Gate3GuestWorkloadV1& w) {
             // The cycles rise properly here, so what is refused is the repeated sequence number:
             // it identifies an admission across cycles, not just within one.
             w.padAdmissions = {admission(10, 1, 0), admission(20, 1, 0)};
         },
         "Gate3 pad admission order or identity invalid"},
        {"same cycle, decreasing sequence",
         [&](Gate3GuestWorkloadV1& w) {
             w.padAdmissions = {admission(10, 2, 0), admission(10, 1, 0)};
         },
         "Gate3 pad admission order or identity invalid"},
        {"port 2", [&](Gate3GuestWorkloadV1& w) { w.padAdmissions = {admission(10, 1, 2)}; },
         "Gate3 pad admission order or identity invalid"},
        {"L2 -0.0 and increasing sequences at one cycle",
         [&](Gate3GuestWorkloadV1& w) {
             // Negative zero compares equal to zero, so a range check by comparison lets it pass
             // although its sign bit is set.
             w.initialPads[0].l2 = -0.0f;
             w.padAdmissions = {admission(10, 1, 0), admission(10, 2, 1)};
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gate3GuestWorkloadV1 w = workload();
        c.change(w);
        if (c.error == nullptr) {
            EXPECT_NO_THROW(runtime->gate3ConfigureGuestWorkloadV1(w));
            continue;
        }
        try {
            runtime->gate3ConfigureGuestWorkloadV1(w);
            ADD_FAILURE() << "accepted";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // A refused workload must leave nothing bound, which also lets the next case start from
        // the same state.
        EXPECT_FALSE(runtime->boundWorkload.has_value());
    }
}

TEST_F(Glue, ObserveLineReadsTheScriptRecordOnlyThroughAPlausiblePointer)
{
    ::testing::internal::CaptureStderr();
    runtime->gate3ConfigureTemporalV1(profile(3));
    ::testing::internal::GetCapturedStderr();
    std::uint8_t* rdram = runtime->memory.getRDRAM();
    const std::uint32_t script[2] = {41, 42};
    // The record is two words at the very end of the 32 MiB RAM: 0x01FFFFF8 + 8 = 0x02000000, the
    // last position where both fit.
    std::memcpy(rdram + 0x01FFFFF8, script, 8);
    // The bad pointers are unaligned (0x1002), too close to the end for the second word
    // (0x01FFFFFC) and null. A good pointer stands before each of them, so a value carried over
    // from the previous line would fail the comparison.
    const struct {
        std::uint32_t pointer;
        const char* expect;
    } cases[] = {{0x01FFFFF8, "script=41 step=42"}, {0x00001002, "script=-1 step=-1"},
                 {0x01FFFFF8, "script=41 step=42"}, {0x01FFFFFC, "script=-1 step=-1"},
                 {0x01FFFFF8, "script=41 step=42"}, {0, "script=-1 step=-1"}};
    jxo::guest_time::TemporalOwner& owner = runtime->gate3TemporalV1();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        std::memcpy(rdram + 0x003348AC, &c.pointer, 4);
        jxo::guest_time::Event e;
        e.kind = jxo::guest_time::EventKind::VBlankStart;
        e.effectiveStarts = owner.schedule.effectiveStarts;
        ::testing::internal::CaptureStderr();
        runtime->gate3VideoSinkV1(e);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find(c.expect), std::string::npos) << printed;
    }
    // GsVSync counts fields also without an active backend.
    runtime->gsBackend.shutdown();
    const std::uint64_t before = runtime->gate3FieldCounter;
    jxo::guest_time::Event vsync;
    vsync.kind = jxo::guest_time::EventKind::GsVSync;
    runtime->gate3VideoSinkV1(vsync);
    EXPECT_EQ(runtime->gate3FieldCounter, before + 1);
}

// Each in its own process: the dump setting is read once.
TEST_F(Glue, RamDumpAtItsStartOnly)
{
    // Test programs of other build folders run at the same time: the file name is this process's.
    const std::string path = ::testing::TempDir() + "glue-ram-dump-" + std::to_string(::getpid()) + ".bin";
    // A leftover file would make the check after starts 2 and 4 fail, so it goes first.
    std::remove(path.c_str());
    ::setenv("JXO_GATE3_DUMP_RAM", ("3:" + path).c_str(), 1);
    ::testing::internal::CaptureStderr();
    runtime->gate3ConfigureTemporalV1(profile());
    jxo::guest_time::Event e;
    e.kind = jxo::guest_time::EventKind::VBlankStart;
    // Start 1 has already passed during binding. Start 4 comes before start 3 on purpose: a dump
    // triggered by reaching or passing 3 would show up here, while an exact match does not.
    for (std::uint64_t start : {2u, 4u}) {
        e.effectiveStarts = start;
        runtime->gate3VideoSinkV1(e);
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::ifstream(path).good()) << "not at starts 2 and 4";
    e.effectiveStarts = 3;
    ::testing::internal::CaptureStderr();
    runtime->gate3VideoSinkV1(e);
    ::testing::internal::GetCapturedStderr();
    std::ifstream dumped(path, std::ios::binary | std::ios::ate);
    ASSERT_TRUE(dumped.good());
    // Opening at the end makes tellg the file size. 33570816 is 33554432 + 16384: the 32 MiB of
    // RAM and a further 16 KiB.
    EXPECT_EQ(static_cast<std::uint64_t>(dumped.tellg()), 33570816u);
    ::unsetenv("JXO_GATE3_DUMP_RAM");
    std::remove(path.c_str());
}

TEST_F(Glue, RamDumpWithoutAColonIsOff)
{
    ::setenv("JXO_GATE3_DUMP_RAM", "1", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(runtime->gate3ConfigureTemporalV1(profile()));
    ::testing::internal::GetCapturedStderr();
    // The text has no start number and path to split, and it must not be taken as a file name
    // either.
    EXPECT_FALSE(std::ifstream("1").good());
    ::unsetenv("JXO_GATE3_DUMP_RAM");
}

// ---- The built-in GS's clear ----

struct PixelStore {
    // Keyed by x, then y. It holds just the pixels that were written, so its size is the number of
    // distinct pixels touched, and a missing entry means the old value.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> pixels;
};

TEST(FramebufferClear, Table)
{
    struct Case {
        const char* what;
        GSContext context;
        std::uint32_t colour;
        bool result;
        std::uint32_t old;      // every pixel before
        std::uint32_t expected; // every pixel of the rectangle after
        std::size_t written;
    };
    // The scissor bounds are inclusive: x from 2 to 4 in row 1 gives the 3 pixels that the
    // accepted cases expect.
    auto ctx = [](std::uint32_t psm, std::uint32_t fbw, std::uint32_t fbmsk = 0, std::uint32_t fba = 0) {
        GSContext c;
        c.PSM = psm;
        c.FBW = fbw;
        c.FBMSK = fbmsk;
        c.FBA = fba;
        c.SCAX0 = 2;
        c.SCAX1 = 4;
        c.SCAY0 = 1;
        c.SCAY1 = 0; // below SCAY0: one row
        return c;
    };
    // Masked bits come from the old pixel. With FBMSK 0xFF000000, 0xAB000000 and colour 0x10112233
    // give 0xAB112233. In the last row white without alpha becomes 0x7FFF; the mask 0x001F keeps
    // 0x0011 from the old pixel and takes 0x7FE0 from the new one, together 0x7FF1. For the 16-bit
    // formats, alpha 0x80 sets bit 15, hence 0xFFFF against 0x7FFF.
    const Case cases[] = {
        {"PSMT8 refused", ctx(0x13, 1), 0xFFFFFFFF, false, 0, 0, 0},
        {"PSMT4 refused", ctx(0x14, 1), 0xFFFFFFFF, false, 0, 0, 0},
        {"FBW 0 refused", ctx(0, 0), 0xFFFFFFFF, false, 0, 0, 0},
        {"PSMCT32 colour", ctx(0, 1), 0x80112233, true, 0, 0x80112233, 3},
        {"PSMCT32 FBMSK keeps masked bits", ctx(0, 1, 0xFF000000), 0x10112233, true, 0xAB000000, 0xAB112233, 3},
        {"PSMCT32 FBA forces alpha bit 7", ctx(0, 1, 0, 1), 0x00112233, true, 0, 0x80112233, 3},
        {"PSMCT24 FBA does not", ctx(1, 1, 0, 1), 0x00112233, true, 0, 0x00112233, 3},
        {"PSMCT16 white with alpha 0x80", ctx(2, 1), 0x80FFFFFF, true, 0, 0xFFFF, 3},
        {"PSMCT16S without alpha", ctx(10, 1), 0x00FFFFFF, true, 0, 0x7FFF, 3},
        {"PSMCT16 mask of the low half", ctx(2, 1, 0x001F), 0x00FFFFFF, true, 0x0011, 0x7FF1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new GS for each case, since the lambdas below capture this iteration's case and store
        // by reference.
        GS gs;
        PixelStore store;
        gs.readPixel[c.context.PSM] = [&](std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t x,
                                          std::uint32_t y) {
            auto found = store.pixels.find({x, y});
            return found == store.pixels.end() ? c.old : found->second;
        };
        gs.writePixel[c.context.PSM] = [&](std::uint8_t*, std::uint32_t bp, std::uint32_t bw, std::uint32_t x,
                                           std::uint32_t y, std::uint32_t v) {
            // FBP counts pages of 2048 words while the pixel functions take blocks of 64 words, so
            // one page is 32 blocks.
            EXPECT_EQ(bp, c.context.FBP * 32);
            EXPECT_EQ(bw, c.context.FBW);
            store.pixels[{x, y}] = v;
        };
        EXPECT_EQ(clearFramebufferRect(gs, c.context, c.colour), c.result);
        EXPECT_EQ(store.pixels.size(), c.written);
        for (const auto& [at, v] : store.pixels) {
            EXPECT_EQ(at.second, 1u);
            EXPECT_GE(at.first, 2u);
            EXPECT_LE(at.first, 4u);
            EXPECT_EQ(v, c.expected);
        }
    }
    // An empty entry raises the empty-callable exception (the GS fills every entry; this one is
    // emptied).
    GS gs;
    gs.writePixel[0] = nullptr;
    EXPECT_THROW(clearFramebufferRect(gs, ctx(0, 1), 0), std::bad_function_call);
}

} // namespace

namespace {

// Runs in its own process: the owner timeline is created from the environment at its first use.
TEST(VuStores, EeStoresIntoVu1AreOwnerTimelineRecords)
{
    const std::string path = ::testing::TempDir() + "vu-store-timeline-" + std::to_string(::getpid()) + ".bin";
    ::setenv("JXO_GATE4_OWNER_TIMELINE", path.c_str(), 1);
    PS2Memory memory;
    ASSERT_TRUE(memory.initialize(0x2000000));
    jxo::gate4::OwnerTimeline& timeline = jxo::gate4::ownerTimeline();
    // The variable has to be set before the first ownerTimeline() call in the process; this
    // assertion stops the test if recording did not start.
    ASSERT_TRUE(timeline.recording);
    const std::size_t before = timeline.records.size();
    // The values 1 and 2 are chosen to differ from the widths: the expected list {4, 16} shows
    // that a record's value is the store's size in bytes.
    memory.write32(0x1100C010, 1);
    memory.write128(0x11008000, 2);
    memory.write32(0x11004000, 3); // VU0 data: no record
    {
        const jxo::gate4::OwnerScope scope(jxo::gate4::OwnerKind::VifDma, 0);
        memory.write32(0x1100C020, 4); // inside an owner scope: no record
    }
    // Other record kinds may lie in between, so the comparison covers just the VU1 stores added
    // since the start, in their order.
    std::vector<std::uint32_t> stores;
    for (std::size_t i = before; i < timeline.records.size(); ++i)
        if (timeline.records[i].kind == static_cast<std::uint8_t>(jxo::gate4::OwnerRecordKind::Vu1Store))
            stores.push_back(timeline.records[i].value);
    EXPECT_EQ(stores, (std::vector<std::uint32_t>{4, 16}));
    ::unsetenv("JXO_GATE4_OWNER_TIMELINE");
}

} // namespace
