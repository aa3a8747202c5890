// The pad library over latched pad samples: the data record, modes, pressures, dead zone and trigger
// thresholds, the motors against a recording host pad back end, and the diagnostics lines.
#include "host/ps2_pad.h"
#include "runtime/stubs/ps2_stubs.h"
#include "tests/runtime/syscalls/kernel_kit.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace quorel::kernel_kit;
using namespace ps2_stubs;

namespace {

constexpr std::uint32_t kPadBuffer = 0x00100000;
constexpr std::uint32_t kData = 0x00100100;
constexpr std::uint32_t kBytes = 0x00100200;

// Replaces the host back end so that motor commands can be read back in order. Its snapshot and
// capabilities stay empty, because the tests feed the pad state through runtime->gate3Pads.
struct RecordingPads : HostPadBackend {
    HostPadSnapshot snapshot(std::uint32_t) override { return {}; }
    std::uint32_t capabilities(std::uint32_t) const override { return 0; }
    void setRumble(std::uint32_t port, HostPadRumble rumble) override
    {
        calls.push_back({port, rumble.large, rumble.small, false});
    }
    // Logged with its own mark, so a stop can be told from a rumble of strength 0.
    void stopRumble(std::uint32_t port) override { calls.push_back({port, 0, 0, true}); }
    struct Call {
        std::uint32_t port;
        float large;
        float small;
        bool stop;
    };
    std::vector<Call> calls;
};

class PadLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        pads = std::make_shared<RecordingPads>();
        // The back end is set for the whole process, so TearDown has to take it out again or later
        // tests would still rumble into this recorder.
        PSPadBackend::setExternalBackendForProcess(pads);
        runtime = makeRuntime();
        rdram = runtime->memory.getRDRAM();
        hold = std::make_unique<GuestHold>(*runtime);
        call(&scePadInit, 0);
        Gate3PadSampleV1 sample;
        sample.connected = 1;
        sample.analogAvailable = 1;
        sample.pressureAvailable = 1;
        sample.actuatorsAvailable = 1;
        sample.deadZone = 0.0f;
        runtime->gate3Pads[0] = sample;
    }
    void TearDown() override
    {
        hold.reset();
        PSPadBackend::setExternalBackendForProcess(nullptr);
    }
    // Checks for whatever routine it runs that the upper half of v0 is cleared, and returns the
    // lower half as signed, so that an expected -1 also proves sign extension to 64 bits.
    std::int64_t call(void (*routine)(std::uint8_t*, R5900Context*, PS2Runtime*), std::uint32_t a0,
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
    // The 0xEE fill makes bytes the library leaves alone visible, as a full record writes all 32.
    // It expects success, so only an open port may be read through it.
    std::vector<std::uint8_t> read(std::uint32_t port = 0)
    {
        std::memset(rdram + kData, 0xEE, 32);
        EXPECT_EQ(call(&scePadRead, port, 0, kData), 1);
        return std::vector<std::uint8_t>(rdram + kData, rdram + kData + 32);
    }
    Gate3PadSampleV1& sample() { return runtime->gate3Pads[0]; }

    std::shared_ptr<RecordingPads> pads;
    std::unique_ptr<PS2Runtime> runtime;
    std::uint8_t* rdram = nullptr;
    R5900Context ctx{};
    std::unique_ptr<GuestHold> hold;
};

TEST_F(PadLibrary, ModesAndTheDataRecord)
{
    EXPECT_EQ(call(&scePadRead, 0, 0, kData), 0); // not open
    // Opening clears 32 bytes of the caller's buffer and no more: byte 31 becomes 0 and byte 32
    // keeps its fill. At 0x01FFFFF0 only 16 bytes of RDRAM remain, so that open is refused.
    std::memset(rdram + kPadBuffer, 0xEE, 40);
    EXPECT_EQ(call(&scePadPortOpen, 0, 0, kPadBuffer), 1);
    EXPECT_EQ(rdram[kPadBuffer + 31], 0);
    EXPECT_EQ(rdram[kPadBuffer + 32], 0xEE);
    EXPECT_EQ(call(&scePadPortOpen, 2, 0, kPadBuffer), 0);
    EXPECT_EQ(call(&scePadPortOpen, 1, 0, 0x01FFFFF0), 0); // a buffer that does not fit

    std::vector<std::uint8_t> data = read();
    EXPECT_EQ(data[0], 0);
    // The high nibble is the mode, 7 for analog and 4 for digital. The low nibble counts the
    // halfwords after the two header bytes: 3 for buttons and sticks, and 9 in pressure mode
    // (0x79), which adds 12 pressure bytes.
    EXPECT_EQ(data[1], 0x73);
    EXPECT_EQ(data[2], 0xFF);
    EXPECT_EQ(data[3], 0xFF);
    EXPECT_EQ(data[4], 0x80);
    EXPECT_EQ(data[7], 0x80);
    EXPECT_TRUE(std::all_of(data.begin() + 8, data.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(call(&scePadEnterPressMode, 0), 1);
    EXPECT_EQ(read()[1], 0x79);
    // Set before digital mode is chosen, to show that its stick bytes stay at 0x80 whatever the
    // sticks do. Once analog mode is back the same sample shows, with Y turned round: 1.0 is up
    // and gives 0.
    sample().leftX = 1.0f;
    sample().rightY = 1.0f;
    EXPECT_EQ(call(&scePadSetMainMode, 0, 0, 0, 0), 1);
    data = read();
    EXPECT_EQ(data[1], 0x41);
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(data[i], 0x80) << i;
    EXPECT_EQ(call(&scePadSetMainMode, 0, 0, 1, 0), 1);
    data = read();
    EXPECT_EQ(data[4], 128); // right stick centred in X
    EXPECT_EQ(data[5], 0);   // and full up
    EXPECT_EQ(data[6], 255); // left stick full right
    EXPECT_EQ(data[7], 128);
    sample().analogAvailable = 0;
    EXPECT_EQ(read()[1], 0x41);

    // A closed port, a disconnected pad.
    EXPECT_EQ(call(&scePadGetState, 0), 6);
    sample().connected = 0;
    EXPECT_EQ(call(&scePadGetState, 0), 0);
    EXPECT_EQ(call(&scePadInfoMode, 0, 0, 1), 0);
    EXPECT_EQ(call(&scePadPortClose, 0), 1);
    EXPECT_EQ(call(&scePadRead, 0, 0, kData), 0);
    EXPECT_EQ(call(&scePadPortClose, 3), 0);
    EXPECT_EQ(call(&scePadGetState, 1), 0);
    EXPECT_THROW(call(&scePadGetState, 2), std::logic_error); // the sampler knows ports 0 and 1 only
}

TEST_F(PadLibrary, SticksThroughTheDeadZone)
{
    ASSERT_EQ(call(&scePadPortOpen, 0, 0, kPadBuffer), 1);
    struct Case {
        float x, y, deadZone;
        std::uint8_t bx, by;
    };
    // A value is rescaled from the edge of the dead zone: (0.6 - 0.2) / 0.8 = 0.5, and 1.5 * 127.5
    // = 191.25 gives 191. A value exactly on the edge counts as centred, and 2.0 is limited to
    // full deflection, 255.
    for (const Case& c :
         {Case{0.1f, 0.1f, 0.2f, 0x80, 0x80}, Case{0.6f, 0.0f, 0.2f, 191, 128}, Case{0.0f, 0.0f, 0.0f, 128, 128},
          Case{0.0f, -1.0f, 0.0f, 128, 255}, Case{2.0f, 0.0f, 0.5f, 255, 128}, Case{-0.2f, 0.0f, 0.2f, 128, 128}}) {
        sample().leftX = c.x;
        sample().leftY = c.y;
        sample().deadZone = c.deadZone;
        const std::vector<std::uint8_t> data = read();
        EXPECT_EQ(data[6], c.bx) << c.x << "," << c.y << " dz " << c.deadZone;
        EXPECT_EQ(data[7], c.by) << c.x << "," << c.y << " dz " << c.deadZone;
    }
}

TEST_F(PadLibrary, TriggersHoldBetweenTheirThresholdsAndPressuresFollowTheMask)
{
    ASSERT_EQ(call(&scePadPortOpen, 0, 0, kPadBuffer), 1);
    struct Step {
        float l2;
        bool pressed;
    };
    // The order matters: 0.45 is released on the way up and held on the way down, because a press
    // needs more than that to start and lasts until the level falls below a lower limit, between
    // 0.39 and 0.45. Byte 18 carries the level even though pressure mode is off, 0.45 giving 115.
    for (const Step& s : {Step{0.45f, false}, Step{0.5f, true}, Step{0.45f, true}, Step{0.39f, false}}) {
        sample().l2 = s.l2;
        const std::vector<std::uint8_t> data = read();
        EXPECT_EQ((data[3] & 0x01) == 0, s.pressed) << s.l2; // bit 8, active low
        EXPECT_EQ(data[18], static_cast<std::uint8_t>(std::lround(s.l2 * 255.0))) << s.l2;
    }
    // Without analog triggers the L2 button bit decides, and reads as 255.
    sample().pressureAvailable = 0;
    sample().l2 = 0.0f;
    sample().buttons = 1u << 8;
    std::vector<std::uint8_t> data = read();
    EXPECT_EQ(data[3] & 0x01, 0);
    EXPECT_EQ(data[18], 255);

    // Pressure mode with the full mask: Cross is 255 in byte 14 and clear in the buttons.
    sample().buttons = 1u << 14;
    EXPECT_EQ(read()[14], 0); // pressure mode off
    EXPECT_EQ(call(&scePadEnterPressMode, 0), 1);
    data = read();
    EXPECT_EQ(data[14], 255);
    EXPECT_EQ(data[3], 0xBF); // only Cross (bit 14) is clear
    EXPECT_EQ(data[2], 0xFF);
    // Button info bit 6 names byte 14 (Cross); a mask without it reads 0 there.
    EXPECT_EQ(call(&scePadSetButtonInfo, 0, 0, 1u << 6), 1);
    EXPECT_EQ(call(&scePadGetButtonMask, 0), 1 << 14);
    EXPECT_EQ(read()[14], 255);
    // Info bit i stands for data byte 8 + i, and the mask comes back in button numbers: bit 0 is
    // button 5, bits 10 and 11 are L2 and R2, buttons 8 and 9. Bit 12 has no pressure byte and
    // drops out.
    EXPECT_EQ(call(&scePadSetButtonInfo, 0, 0, (1u << 0) | (1u << 10) | (1u << 11) | (1u << 12)), 1);
    EXPECT_EQ(call(&scePadGetButtonMask, 0), (1 << 5) | (1 << 8) | (1 << 9));
    EXPECT_EQ(read()[14], 0);
    EXPECT_EQ(call(&scePadExitPressMode, 0), 1);
    EXPECT_EQ(call(&scePadGetButtonMask, 0), 0);
    EXPECT_EQ(call(&scePadGetButtonMask, 5), 0xFFFF);
}

TEST_F(PadLibrary, MotorsFollowTheAlignmentAndStopAtClose)
{
    ASSERT_EQ(call(&scePadPortOpen, 0, 0, kPadBuffer), 1);
    // Entry 0 belongs to the small motor and entry 1 to the large one. An entry names the byte of
    // the later direct command that drives its motor, so here byte 0 drives the small and byte 1
    // the large one.
    const std::uint8_t align[6] = {0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(rdram + kBytes, align, 6);
    EXPECT_EQ(call(&scePadSetActAlign, 0, 0, kBytes), 1);
    const std::uint8_t direct[6] = {1, 128, 0, 0, 0, 0};
    std::memcpy(rdram + kBytes, direct, 6);
    EXPECT_EQ(call(&scePadSetActDirect, 0, 0, kBytes), 1);
    ASSERT_EQ(pads->calls.size(), 1u);
    EXPECT_FALSE(pads->calls[0].stop);
    EXPECT_EQ(pads->calls[0].small, 1.0f);
    EXPECT_EQ(pads->calls[0].large, 128.0f * (1.0f / 255.0f));
    const std::uint8_t still[6] = {0, 0, 0, 0, 0, 0};
    std::memcpy(rdram + kBytes, still, 6);
    EXPECT_EQ(call(&scePadSetActDirect, 0, 0, kBytes), 1);
    ASSERT_EQ(pads->calls.size(), 2u);
    EXPECT_TRUE(pads->calls[1].stop);
    // Alignment 0xFF switches a motor off; a closed port gets nothing; closing stops the motors.
    const std::uint8_t off[6] = {0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(rdram + kBytes, off, 6);
    EXPECT_EQ(call(&scePadSetActAlign, 0, 0, kBytes), 1);
    std::memcpy(rdram + kBytes, direct, 6);
    EXPECT_EQ(call(&scePadSetActDirect, 0, 0, kBytes), 1);
    // The same data under the new alignment: the small motor is off, and the large one now takes
    // byte 0, which is 1, so its strength is 1/255.
    EXPECT_EQ(pads->calls.back().small, 0.0f);
    EXPECT_EQ(pads->calls.back().large, 1.0f / 255.0f);
    // Port 1 is closed: the call still answers 1, but no command reaches the back end, so the
    // count stays at 3.
    EXPECT_EQ(call(&scePadSetActDirect, 1, 0, kBytes), 1);
    EXPECT_EQ(pads->calls.size(), 3u);
    EXPECT_EQ(call(&scePadPortClose, 0), 1);
    EXPECT_TRUE(pads->calls.back().stop);
    // -1 asks for the number of motors, 2 on an open port and 0 on a closed one; a number past the
    // last motor answers 0.
    EXPECT_EQ(call(&scePadInfoAct, 0, 0, static_cast<std::uint32_t>(-1)), 0); // closed
    ASSERT_EQ(call(&scePadPortOpen, 0, 0, kPadBuffer), 1);
    EXPECT_EQ(call(&scePadInfoAct, 0, 0, static_cast<std::uint32_t>(-1)), 2);
    EXPECT_EQ(call(&scePadInfoAct, 0, 0, 1), 1);
    EXPECT_EQ(call(&scePadInfoAct, 0, 0, 2), 0);
    EXPECT_EQ(call(&scePadEnd, 0), 1);
    // The entry before the stop from closing is a rumble, so two stops at the end need at least
    // one more after the close.
    EXPECT_TRUE(pads->calls[pads->calls.size() - 2].stop);
    EXPECT_TRUE(pads->calls.back().stop);
}

TEST_F(PadLibrary, SmallAnswersTextsAndTheFrameCount)
{
    EXPECT_EQ(call(&scePadGetFrameCount, 0), 0);
    EXPECT_EQ(call(&scePadGetFrameCount, 0), 1);
    EXPECT_EQ(call(&scePadGetFrameCount, 0), 2);
    ASSERT_EQ(call(&scePadPortOpen, 0, 0, kPadBuffer), 1);
    EXPECT_EQ(call(&scePadGetDmaStr, 0, 0, 0x1234), kPadBuffer);
    EXPECT_EQ(call(&scePadGetDmaStr, 2, 0, 0x1234), 0x1234);
    EXPECT_EQ(call(&scePadInfoMode, 0, 0, 1), 7);
    // With term 4, index -1 asks how many modes the table holds and other values index it; an
    // index past its end answers 0.
    EXPECT_EQ(call(&scePadInfoMode, 0, 0, 4, static_cast<std::uint32_t>(-1)), 1);
    EXPECT_EQ(call(&scePadInfoMode, 0, 0, 4, 0), 7);
    EXPECT_EQ(call(&scePadInfoMode, 0, 0, 4, 1), 0);
    EXPECT_EQ(call(&scePadInfoMode, 0, 0, 3), 0);
    EXPECT_EQ(call(&scePadSetMainMode, 0, 0, 0), 1);
    EXPECT_EQ(call(&scePadInfoMode, 0, 0, 2), 4);
    EXPECT_EQ(call(&scePadInfoPressMode, 0), 1);
    EXPECT_EQ(call(&scePadSetReqState, 0, 0, 5), 1);
    EXPECT_EQ(call(&scePadGetReqState, 0), 1);
    // scePadInit2 stands last because the check after the loop needs its reset: the request state
    // was read as 1 (BUSY) above and must now read 0.
    for (auto [routine, value] :
         std::vector<std::pair<void (*)(std::uint8_t*, R5900Context*, PS2Runtime*), int>>{{&scePadGetModVersion, 0x200},
                                                                                          {&scePadGetPortMax, 2},
                                                                                          {&scePadGetSlotMax, 1},
                                                                                          {&scePadSetVrefParam, 1},
                                                                                          {&scePadSetWarningLevel, 0},
                                                                                          {&scePadInfoComb, 0},
                                                                                          {&scePadInit2, 1}})
        EXPECT_EQ(call(routine, 0), value);
    EXPECT_EQ(call(&scePadGetReqState, 0), 0); // reset by scePadInit2

    auto text = [&](void (*routine)(std::uint8_t*, R5900Context*, PS2Runtime*), std::uint32_t value) {
        // The fill of 'x' proves the terminator: without one the text would run on into it and
        // differ.
        std::memset(rdram + kBytes, 'x', 32);
        EXPECT_EQ(call(routine, value, kBytes), 0);
        return std::string(reinterpret_cast<const char*>(rdram + kBytes));
    };
    EXPECT_EQ(text(&scePadStateIntToStr, 6), "STABLE");
    EXPECT_EQ(text(&scePadStateIntToStr, 7), "UNKNOWN");
    EXPECT_EQ(text(&scePadStateIntToStr, 0), "DISCONNECTED");
    EXPECT_EQ(text(&scePadStateIntToStr, 1), "FINDPAD");
    EXPECT_EQ(text(&scePadReqIntToStr, 1), "BUSY");
    EXPECT_EQ(text(&scePadReqIntToStr, 0), "COMPLETE");
    EXPECT_EQ(call(&scePadReqIntToStr, 0, 0x01FFFFF0), -1); // a buffer that does not fit
}

TEST(PadDiagnostics, LinesOnStandardOutputWithTheSwitch)
{
    for (const char* value : {"1", "0"}) {
        quorel::testing::ProcessOptions options;
        options.env["JXO_PAD_DIAG"] = std::string(value);
        // The test binary starts itself again with only the disabled test selected, once with the
        // switch on and once with it off. The off run must print none of the lines, which keeps
        // the checks below two-sided.
        const auto child = quorel::testing::runProgram(
            "/proc/self/exe", {"--gtest_also_run_disabled_tests", "--gtest_filter=PadLibrary.DISABLED_TraceLines"},
            options);
        EXPECT_EQ(child.exitCode, 0) << child.out << child.err;
        const bool on = std::string(value) == "1";
        for (const char* line : {"[pad] pressure=enabled port=0 slot=0\n", "[pad] pressure=disabled port=0 slot=0\n",
                                 "[pad] pressure mask=4000 port=0 slot=0\n", "[pad] mode=digital port=0 slot=0\n",
                                 "[pad] scePadSetActAlign port=1 slot=0 bytes=00 01 ff ff ff ff\n",
                                 "[pad] scePadSetActDirect port=0 slot=0 bytes=01 80 00 00 00 00\n"})
            EXPECT_EQ(child.out.find(line) != std::string::npos, on) << value << ": " << line << child.out;
        // The actuator lines appear at most once per second.
        std::size_t directLines = 0;
        for (std::size_t at = child.out.find("scePadSetActDirect"); at != std::string::npos;
             at = child.out.find("scePadSetActDirect", at + 1))
            ++directLines;
        EXPECT_EQ(directLines, on ? 1u : 0u);
    }
}

// Run by PadDiagnostics.LinesOnStandardOutputWithTheSwitch in a process of its own.
TEST_F(PadLibrary, DISABLED_TraceLines)
{
    ASSERT_EQ(call(&scePadPortOpen, 0, 0, kPadBuffer), 1);
    call(&scePadEnterPressMode, 0);
    call(&scePadExitPressMode, 0);
    // Info bit 6 means Cross, button 14, hence mask=4000 in the expected line.
    call(&scePadSetButtonInfo, 0, 0, 1u << 6);
    call(&scePadSetMainMode, 0, 0, 0);
    const std::uint8_t align[6] = {0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(rdram + kBytes, align, 6);
    // Port 1 is not open here, and the expected line still names it: tracing does not depend on an
    // open port.
    call(&scePadSetActAlign, 1, 0, kBytes);
    const std::uint8_t direct[6] = {1, 128, 0, 0, 0, 0};
    std::memcpy(rdram + kBytes, direct, 6);
    call(&scePadSetActDirect, 0, 0, kBytes);
    call(&scePadSetActDirect, 0, 0, kBytes);
}

} // namespace
