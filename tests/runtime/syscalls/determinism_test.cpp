// A bounded run with every kind of guest time delivery at once: one guest thread loops the VSync wait
// and then lets the main thread go on, another waits on a semaphore that a DMAC handler signals at each
// GIF completion the main thread starts, two alarms fall due together and a VBlank-start INTC handler
// acknowledges through INTC_STAT. The sequence of deliveries and wake-ups is the same in every repeat.
#include "runtime/syscalls/ps2_syscalls.h"
#include "tests/runtime/syscalls/kernel_kit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace quorel::kernel_kit;
using jxo::guest_time::context_id;

namespace {

constexpr std::uint32_t kIntcHandler = 0x00320000;
constexpr std::uint32_t kDmacHandler = 0x00320100;
constexpr std::uint32_t kAlarmHandler = 0x00320200;
constexpr std::uint32_t kRecord = 0x00091000;
constexpr std::uint32_t kGifChain = 0x00092000;
constexpr std::int32_t kTerminalStarts = 6;

// Written only by the holder of the baton; read after the run.
std::vector<std::string> s_sequence;

void note(PS2Runtime* runtime, const char* kind, std::int64_t value)
{
    s_sequence.push_back(std::string(kind) + " " + std::to_string(value) + " ctx=" + std::to_string(context_id)
                         + " now=" + std::to_string(runtime->temporalOwner->now));
}

std::uint32_t a(const R5900Context* ctx, int n) { return static_cast<std::uint32_t>(ctx->gpr[4 + n].low); }

// Acknowledges its cause through INTC_STAT.
void intcHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    note(runtime, "intc", a(ctx, 0));
    runtime->Store32(rdram, ctx, 0x1000F000, 1u << a(ctx, 0));
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

// Signals the semaphore given as its argument.
void dmacHandler(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    note(runtime, "dmac", a(ctx, 0));
    kernel(rdram, ctx, runtime, -67, a(ctx, 1)); // iSignalSema
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

void alarmHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    note(runtime, "alarm", a(ctx, 0));
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

// One END tag and an empty GIF packet, sent through the GIF channel in chain mode.
void startGifTransfer(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint64_t end = (7ull << 28) | 1;
    const std::uint64_t giftag = 1ull << 15; // EOP, no loops
    std::memset(rdram + kGifChain, 0, 32);
    std::memcpy(rdram + kGifChain, &end, 8);
    std::memcpy(rdram + kGifChain + 16, &giftag, 8);
    runtime->Store32(rdram, ctx, 0x1000A030, kGifChain);
    runtime->Store32(rdram, ctx, 0x1000A000, 0x104);
}

std::vector<std::string> boundedRun(std::string* err)
{
    s_sequence.clear();
    auto runtime = makeRuntime();
    registerKitFunctions(*runtime);
    runtime->registerFunction(kIntcHandler, &intcHandler);
    runtime->registerFunction(kDmacHandler, &dmacHandler);
    runtime->registerFunction(kAlarmHandler, &alarmHandler);
    jxo::guest_time::TemporalProfile profile;
    profile.alarmTickCycles = 20'000;
    profile.alarmsCountHblank = false;
    profile.terminalStarts = kTerminalStarts;
    runtime->temporalOwner = std::make_unique<jxo::guest_time::TemporalOwner>(profile);
    runtime->guestAlarmDispatchResolved = true;
    runtime->intcAckPolicyResolved = true;
    runtime->gate3InstallRegisterHooksV1(); // INTC_STAT served from guest time

    std::int32_t sema = 0;     // signalled by the DMAC handler
    std::int32_t mainSema = 0; // signalled after each VSync wait
    script(1) = [&mainSema](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        c->gpr[28].low = 0x00080000; // no alternate field binding in the game words below gp
        c->cop0Status = 0x10401;
        for (;;) {
            ps2_syscalls::gate3SyncV(r, c, rt);
            note(rt, "vsync", static_cast<std::int32_t>(c->gpr[2].low));
            kernel(r, c, rt, 66, static_cast<std::uint32_t>(mainSema));
        }
    };
    script(2) = [&sema](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        c->cop0Status = 0x10401;
        for (;;)
            note(rt, "sema", kernel(r, c, rt, 68, static_cast<std::uint32_t>(sema)));
    };
    *err = runMain(*runtime, [&](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        c->cop0Status = 0x10401; // EIE, IM bit 10, IE: INTC interrupts are taken
        c->gpr[28].low = 0x00080000;
        const std::uint32_t record[6] = {0, 1000, 0, 0, 0, 0};
        std::memcpy(r + kRecord, record, sizeof record);
        sema = kernel(r, c, rt, 64, kRecord);
        mainSema = kernel(r, c, rt, 64, kRecord);
        c->gpr[6].low = 0; // tail
        c->gpr[7].low = static_cast<std::uint32_t>(sema);
        kernel(r, c, rt, 18, 2, kDmacHandler);
        c->gpr[7].low = 0x11;
        kernel(r, c, rt, 16, 2, kIntcHandler);
        kernel(r, c, rt, 20, 2);
        kernel(r, c, rt, 34, static_cast<std::uint32_t>(createThread(r, c, rt, 20)), 1);
        kernel(r, c, rt, 34, static_cast<std::uint32_t>(createThread(r, c, rt, 10)), 2);
        for (const std::uint32_t arg : {0xA1u, 0xA2u}) {
            c->gpr[6].low = arg;
            kernel(r, c, rt, 24, 30, kAlarmHandler);
        }
        for (;;) {
            startGifTransfer(r, c, rt);
            note(rt, "main", kernel(r, c, rt, 68, static_cast<std::uint32_t>(mainSema)));
        }
    });
    ps2_syscalls::notifyRuntimeStop();
    return s_sequence;
}

TEST(KernelDeterminism, TheSameDeliveriesInTheSameOrderEveryRun)
{
    std::string err;
    const std::vector<std::string> reference = boundedRun(&err);
    EXPECT_THAT(err, testing::HasSubstr("[gate3-cut] cycle="));
    EXPECT_THAT(err, testing::HasSubstr(" starts=6 "));

    // Both alarms in one delivery, in add order, on callback contexts of their own.
    std::vector<std::string> alarms;
    for (const std::string& entry : reference)
        if (entry.rfind("alarm ", 0) == 0)
            alarms.push_back(entry);
    ASSERT_EQ(alarms.size(), 2u);
    auto field = [](const std::string& entry, const std::string& key) {
        const std::size_t at = entry.find(key);
        return entry.substr(at + key.size(), entry.find(' ', at) - at - key.size());
    };
    EXPECT_EQ(alarms[0].substr(0, 8), "alarm 1 ");
    EXPECT_EQ(alarms[1].substr(0, 8), "alarm 2 ");
    EXPECT_EQ(field(alarms[0], "now="), field(alarms[1], "now="));
    EXPECT_LT(std::stoi(field(alarms[0], "ctx=")), -1);
    EXPECT_LT(std::stoi(field(alarms[1], "ctx=")), std::stoi(field(alarms[0], "ctx=")));
    const auto first = std::find(reference.begin(), reference.end(), alarms[0]);
    ASSERT_NE(first, reference.end());
    ASSERT_NE(first + 1, reference.end());
    EXPECT_EQ(*(first + 1), alarms[1]) << "nothing between the two alarms";

    // Every kind of delivery and wake-up took place, several times.
    for (const char* kind : {"intc 2 ", "dmac 2 ", "sema ", "vsync 1 ", "main "}) {
        const auto count = std::count_if(reference.begin(), reference.end(),
                                         [&](const std::string& e) { return e.rfind(kind, 0) == 0; });
        EXPECT_GE(count, 3) << kind;
    }

    for (int repeat = 1; repeat < 50; ++repeat) {
        SCOPED_TRACE(repeat);
        const std::vector<std::string> again = boundedRun(&err);
        ASSERT_EQ(again, reference);
    }
}

} // namespace

namespace {

constexpr std::uint32_t kSpin = 0x00320300;

// The terminal cut reached inside a callback ends the run like any other cut.
TEST(KernelDeterminism, ACutInsideACallbackEndsTheRunCleanly)
{
    auto runtime = makeRuntime();
    registerKitFunctions(*runtime);
    // Stays on its own pc, a thousand cycles per pass.
    runtime->registerFunction(kSpin, [](std::uint8_t*, R5900Context*, PS2Runtime* rt) { rt->virtualCycles += 1000; });
    jxo::guest_time::TemporalProfile profile;
    profile.terminalStarts = 2;
    runtime->temporalOwner = std::make_unique<jxo::guest_time::TemporalOwner>(profile);
    const std::string err = runMain(*runtime, [](std::uint8_t*, R5900Context* c, PS2Runtime* rt) {
        rt->gate3SetWaitContextV1(c);
        rt->gate3RunCallbackV1(c, kSpin, 0, 0, 0, 0, false, 0); // checkpoints until the cut
    });
    EXPECT_THAT(err, testing::HasSubstr(" starts=2 "));
    EXPECT_THAT(err, testing::HasSubstr("context=-2"));
}

} // namespace

namespace {

constexpr std::uint32_t kSpinDmac = 0x00320400;
constexpr std::uint32_t kLaterDmac = 0x00320500;
bool s_laterDmacRan = false;

// The terminal cut reached inside a DMAC handler ends the run as a cut, not as a handler failure, and
// the handlers after it do not run past the cut.
TEST(KernelDeterminism, ACutInsideADmacHandlerEndsTheRun)
{
    auto runtime = makeRuntime();
    registerKitFunctions(*runtime);
    // Stays on its own pc, a thousand cycles per pass, with a checkpoint as translated code has.
    runtime->registerFunction(kSpinDmac, [](std::uint8_t*, R5900Context* c, PS2Runtime* rt) {
        rt->virtualCycles += 1000;
        rt->gate3TemporalCheckpointV1(c);
    });
    runtime->registerFunction(kLaterDmac, [](std::uint8_t*, R5900Context* c, PS2Runtime*) {
        s_laterDmacRan = true;
        c->pc = static_cast<std::uint32_t>(c->gpr[31].low);
    });
    jxo::guest_time::TemporalProfile profile;
    profile.terminalStarts = 2;
    runtime->temporalOwner = std::make_unique<jxo::guest_time::TemporalOwner>(profile);
    s_laterDmacRan = false;
    const std::string err = runMain(*runtime, [](std::uint8_t* r, R5900Context* c, PS2Runtime* rt) {
        c->gpr[6].low = 1; // tail
        kernel(r, c, rt, 18, 2, kSpinDmac);
        kernel(r, c, rt, 18, 2, kLaterDmac);
        ps2_syscalls::dispatchDmacHandlersForCause(r, rt, 2);
    });
    ps2_syscalls::notifyRuntimeStop();
    EXPECT_THAT(err, testing::HasSubstr(" starts=2 "));
    EXPECT_THAT(err, testing::Not(testing::HasSubstr("[DMAC] handler")));
    EXPECT_FALSE(s_laterDmacRan);
}

} // namespace
