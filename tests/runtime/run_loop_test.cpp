// The run: boot arguments, entry dispatch of hand-written translated functions, the ends of a run
// (return to pc 0, stop from another thread, window close, guest exceptions) and the bounded shutdown
// with a guest thread that never yields. A scripted bridge driver stands in for the real one.
#include "fake_gs_backend.h"
#include "runtime/ps2_runtime.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "runtime/ps2_translated_code.h"
#include "tests/runtime/dispatch_history_switch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

using jxo::guestoutcome::TerminalKind;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr std::uint32_t kEntry = 0x00100000;
constexpr std::uint32_t kSub = 0x00100100;
constexpr std::uint32_t kSpin = 0x00100200;
constexpr std::uint32_t kRepeat = 0x00100300;
constexpr std::uint32_t kOther = 0x00100400;

// Yields to the host scheduler, counted only on threads that ask for it (the game thread of the test
// that checks them); the definition below takes the C library's place for the whole test program.
thread_local bool t_countYields = false;
std::atomic<int> s_yields{0};

int s_view, s_layer;

// The host side of one run, shared with the presentation callbacks.
struct Host {
    int pumps = 0;
    int closeAfterPumps = -1; // never
    const std::atomic<bool>* closeOnlyAfter = nullptr;
    bool closeAnswered = false;
    int throwAtPump = -1; // never
    std::function<bool(jxo::gsbackend::NativeSurface*)> surface;
};
Host* s_host = nullptr;

void pump(void*)
{
    if (++s_host->pumps == s_host->throwAtPump)
        throw std::runtime_error("pump failed");
}
bool closeRequested(void*)
{
    const bool close = s_host->closeAfterPumps >= 0 && s_host->pumps >= s_host->closeAfterPumps
                       && (!s_host->closeOnlyAfter || s_host->closeOnlyAfter->load());
    s_host->closeAnswered = s_host->closeAnswered || close;
    return close;
}
bool surfaceProvider(void*, jxo::gsbackend::NativeSurface* surface)
{
    return s_host->surface ? s_host->surface(surface) : false;
}

std::unique_ptr<PS2Runtime> readyRuntime(float scale = 1.0f)
{
    quorel::testing::resetFakeBridgeDriver();
    auto runtime = std::make_unique<PS2Runtime>();
    PS2Runtime::HostPresentationConfig config;
    config.width = 640;
    config.height = 448;
    config.rendererKind = 2;
    config.presentationMode = 1;
    config.surface.kind = 1;
    config.surface.view = &s_view;
    config.surface.layer = &s_layer;
    config.surface.pixelWidth = 640;
    config.surface.pixelHeight = 448;
    config.surface.scale = scale;
    config.surface.valid = true;
    config.pump = &pump;
    config.closeRequested = &closeRequested;
    config.surfaceProvider = &surfaceProvider;
    runtime->setHostPresentationConfig(config);
    testing::internal::CaptureStderr();
    const bool initialized = runtime->initialize("test");
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(initialized);
    runtime->temporalOwner = std::make_unique<jxo::guest_time::TemporalOwner>(jxo::guest_time::TemporalProfile{});
    runtime->boundWorkload.emplace();
    return runtime;
}

// Runs within a bound; a run that does not return ends the test process instead of hanging CI.
std::string runBounded(PS2Runtime& runtime, Host& host, std::chrono::seconds limit = std::chrono::seconds(20))
{
    s_host = &host;
    testing::internal::CaptureStderr();
    std::packaged_task<void()> task([&] { runtime.run(); });
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "run did not return\n");
        std::abort();
    }
    thread.join();
    std::string err = testing::internal::GetCapturedStderr();
    done.get();
    s_host = nullptr;
    return err;
}

std::uint32_t guestWord(PS2Runtime& runtime, std::uint32_t address)
{
    std::uint32_t word = 0;
    std::memcpy(&word, runtime.memory.getRDRAM() + address, 4);
    return word;
}

// Two instructions, a call of kSub, then a return through ra (0 at boot).
void entryFunction(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    ps2Step(runtime, ctx, kEntry);
    ps2SetGpr32(ctx, 2, 5);
    ps2Step(runtime, ctx, kEntry + 4);
    const std::uint32_t savedRa = ps2Gpr32(ctx, 31);
    if (!ps2CallFixed(rdram, ctx, runtime, kSub, kEntry + 8, nullptr))
        return;
    ps2SetGpr32(ctx, 31, savedRa);
    ps2Step(runtime, ctx, kEntry + 8);
    ps2ReturnToRa(ctx);
}

void subFunction(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    ps2Step(runtime, ctx, kSub);
    ps2SetGpr32(ctx, 2, ps2Gpr32(ctx, 2) * 3);
    ps2ReturnToRa(ctx);
}

std::atomic<std::uint64_t> s_loopTurns{0};

// A guest loop that passes its checkpoint at every instruction and never ends by itself.
void loopFunction(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    for (;;) {
        s_loopTurns.fetch_add(1, std::memory_order_relaxed);
        ps2Step(runtime, ctx, kEntry);
        ps2Step(runtime, ctx, kEntry + 4);
        if (ps2BackEdge(runtime, ctx, kEntry))
            return;
    }
}

std::atomic<bool> s_spinReleased{false};
std::atomic<bool> s_spinning{false};

// A guest thread that never reaches a checkpoint until the test lets it go.
void spinFunction(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    s_spinning.store(true);
    while (!s_spinReleased.load())
        std::this_thread::yield();
    ctx->pc = 0;
}

// 20001 dispatches of kRepeat in a row, one of kOther, 16001 of kRepeat again, then a return to pc 0.
int s_repeatDispatches = 0;
void repeatFunction(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    t_countYields = true;
    ++s_repeatDispatches;
    if (s_repeatDispatches == 20001)
        ctx->pc = kOther;
    else if (s_repeatDispatches == 20001 + 16001)
        ctx->pc = 0;
}
void otherFunction(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = kRepeat; }

// A guest worker's host thread, counted as the kernel counts one, that is released only by a stop of
// the scheduler, as a guest thread blocked on a kernel object is.
std::thread s_worker;
void workerUntilStop(PS2Runtime* runtime)
{
    {
        std::unique_lock<std::mutex> lock(runtime->scheduler.mutex);
        runtime->scheduler.changed.wait(lock, [&] { return runtime->scheduler.stopped; });
    }
    g_activeThreads.fetch_sub(1);
}
void startsWorkerThenReachesTheCut(std::uint8_t*, R5900Context*, PS2Runtime* runtime)
{
    g_activeThreads.fetch_add(1);
    s_worker = std::thread(workerUntilStop, runtime);
    throw jxo::guest_time::TemporalCut();
}

constexpr std::uint32_t kInterrupted = 0x00100500;
constexpr std::uint32_t kEndlessHandler = 0x00100600;

// An interrupt handler that runs guest instructions until a checkpoint ends its thread.
std::atomic<bool> s_handlerRunning{false};
void endlessHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    s_handlerRunning.store(true);
    for (;;)
        ps2Step(runtime, ctx, kEndlessHandler);
}

// A guest thread that is ready to run but has a worse priority than the main context: its host thread
// waits for the baton, and after a stop needs it once to unwind.
std::thread s_readyWorker;
std::atomic<bool> s_readyWorkerDone{false};
void readyWorker(PS2Runtime* runtime)
{
    jxo::guest_time::context_id = 2;
    {
        PS2Runtime::GuestExecutionScope scope(runtime);
    }
    runtime->scheduler.beginExit(2);
    runtime->scheduler.dormant(2);
    s_readyWorkerDone.store(true);
    g_activeThreads.fetch_sub(1);
}
void interruptedByAnEndlessHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    runtime->scheduler.start(2, 10);
    g_activeThreads.fetch_add(1);
    s_readyWorker = std::thread(readyWorker, runtime);
    runtime->gate3RunCallbackV1(ctx, kEndlessHandler, 0, 0, 0, 0, true, 0);
    ctx->pc = 0;
}

} // namespace

extern "C" int sched_yield() noexcept
{
    if (t_countYields)
        s_yields.fetch_add(1);
    return static_cast<int>(::syscall(SYS_sched_yield));
}

namespace {

TEST(RunLoop, DispatchesTheEntryAndEndsAtAReturnToPcZero)
{
    const DispatchHistorySwitch recording(true);
    ::unsetenv("JXO_BOOT_ARGV0");
    auto runtime = readyRuntime();
    runtime->registerFunction(kEntry, &entryFunction);
    runtime->registerFunction(kSub, &subFunction);
    runtime->mainContext.pc = kEntry;
    Host host;
    const std::string err = runBounded(*runtime, host);

    EXPECT_EQ(runtime->mainContext.gpr[2].low, 15u);
    EXPECT_EQ(runtime->virtualCycles, 4u);
    EXPECT_EQ(runtime->mainContext.gpr[4].low, 1u);
    EXPECT_EQ(runtime->mainContext.gpr[5].low, 0x82000u);
    EXPECT_EQ(runtime->mainContext.gpr[29].low, 0x01FFFFF0u);
    EXPECT_EQ(guestWord(*runtime, 0x82000), 0x82010u);
    EXPECT_STREQ(reinterpret_cast<const char*>(runtime->memory.getRDRAM() + 0x82010), "cdrom0:\\SLUS_907.31;1");
    {
        std::lock_guard<std::mutex> lock(g_bootArgsMutex);
        EXPECT_EQ(g_bootArgs, std::vector<std::string>{"cdrom0:\\SLUS_907.31;1"});
    }

    const auto outcome = jxo::guestoutcome::snapshot(*runtime->terminalOutcome);
    EXPECT_EQ(outcome.kind, TerminalKind::PrematureMainReturn);
    EXPECT_STREQ(outcome.detail, "main dispatch completed without a controlled stop");
    EXPECT_EQ(outcome.pc, 0u);
    EXPECT_EQ(outcome.sp, 0x01FFFFF0u);
    EXPECT_THAT(err, HasSubstr("[dispatch:pc-zero] from=0x100000 fromRa=0x0 ra=0x0 sp=0x1fffff0 gp=0x0 "
                               "trace=0x100000 -> 0x100100\n"));
    EXPECT_EQ(g_activeThreads.load(), 0);
    EXPECT_FALSE(runtime->guestThreadsDetached.load());
}

TEST(RunLoop, BootArgumentLengths)
{
    struct Case {
        std::string text;
        bool copied;
    };
    const std::string longest(239, 'a');
    for (const Case& c : {Case{"", false}, Case{std::string(240, 'b'), false}, Case{longest, true}}) {
        SCOPED_TRACE(c.text.size());
        ::setenv("JXO_BOOT_ARGV0", c.text.c_str(), 1);
        auto runtime = readyRuntime();
        runtime->registerFunction(kSub, &subFunction);
        runtime->mainContext.pc = kSub;
        Host host;
        runBounded(*runtime, host);
        EXPECT_EQ(runtime->mainContext.gpr[4].low, c.copied ? 1u : 0u);
        EXPECT_EQ(runtime->mainContext.gpr[5].low, c.copied ? 0x82000u : 0u);
        std::lock_guard<std::mutex> lock(g_bootArgsMutex);
        EXPECT_EQ(g_bootArgs.size(), c.copied ? 1u : 0u);
        if (c.copied) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(runtime->memory.getRDRAM() + 0x82010)), longest);
        }
    }
    ::unsetenv("JXO_BOOT_ARGV0");
}

TEST(RunLoop, AnUnregisteredEntryIsRecordedFirst)
{
    auto runtime = readyRuntime();
    runtime->mainContext.pc = 0x00300000;
    Host host;
    host.closeAfterPumps = 50; // in case the miss handler keeps the guest going
    runBounded(*runtime, host);
    const auto outcome = jxo::guestoutcome::snapshot(*runtime->terminalOutcome);
    EXPECT_EQ(outcome.kind, TerminalKind::RejectedMainDispatch);
    EXPECT_EQ(outcome.pc, 0x00300000u);
    EXPECT_STREQ(outcome.detail, "unregistered main dispatch target");
}

TEST(RunLoop, RequestStopFromAnotherThreadEndsTheRun)
{
    auto runtime = readyRuntime();
    runtime->registerFunction(kEntry, &loopFunction);
    runtime->mainContext.pc = kEntry;
    Host host;
    s_loopTurns.store(0);
    std::thread stopper([&] {
        while (s_loopTurns.load() < 5000)
            std::this_thread::yield();
        runtime->requestStop();
    });
    runBounded(*runtime, host);
    stopper.join();
    const auto outcome = jxo::guestoutcome::snapshot(*runtime->terminalOutcome);
    EXPECT_EQ(outcome.kind, TerminalKind::StopRequested);
    EXPECT_EQ(g_activeThreads.load(), 0);
    EXPECT_FALSE(runtime->guestThreadsDetached.load());
}

// A window close stops the run; surface changes resize only when the size changes or the scale moves
// by more than 0.001.
TEST(RunLoop, HostLoopResizesOnRealChangesAndStopsOnClose)
{
    auto runtime = readyRuntime(2.0f);
    runtime->registerFunction(kEntry, &loopFunction);
    runtime->mainContext.pc = kEntry;
    Host host;
    host.closeAfterPumps = 40;
    host.surface = [&](jxo::gsbackend::NativeSurface* surface) {
        *surface = runtime->hostPresentation.surface;
        if (host.pumps < 10)
            surface->scale = 2.0005f;
        else if (host.pumps < 20)
            surface->scale = 2.002f;
        else
            surface->pixelWidth = 1280;
        return true;
    };
    const std::string err = runBounded(*runtime, host);
    EXPECT_THAT(err, Not(HasSubstr("scale=2.000\n")));
    EXPECT_THAT(err, HasSubstr("[m1-runtime] direct surface resized pixels=640x448 scale=2.002\n"));
    EXPECT_THAT(err, HasSubstr("[m1-runtime] direct surface resized pixels=1280x448 scale=2.002\n"));
    EXPECT_EQ(err.find("resized"), err.rfind("resized pixels=640x448")) << "the 2.002 surface resized once";
    EXPECT_EQ(runtime->hostPresentation.surface.pixelWidth, 1280u);
    EXPECT_EQ(jxo::guestoutcome::snapshot(*runtime->terminalOutcome).kind, TerminalKind::StopRequested);
}

// A failure of the host loop is recorded, the run shuts down, and the failure reaches the caller.
TEST(RunLoop, AHostLoopFailureStopsTheRunAndIsRethrown)
{
    auto runtime = readyRuntime();
    runtime->registerFunction(kEntry, &loopFunction);
    runtime->mainContext.pc = kEntry;
    Host host;
    host.throwAtPump = 5;
    s_host = &host;
    std::packaged_task<void()> task([&] { runtime->run(); });
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        std::abort();
    thread.join();
    s_host = nullptr;
    try {
        done.get();
        ADD_FAILURE() << "run returned";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "pump failed");
    }
    const auto outcome = jxo::guestoutcome::snapshot(*runtime->terminalOutcome);
    EXPECT_EQ(outcome.kind, TerminalKind::HostRuntimeException);
    EXPECT_STREQ(outcome.detail, "host presentation/runtime exception");
    EXPECT_EQ(g_activeThreads.load(), 0);
}

void throwsCut(std::uint8_t*, R5900Context*, PS2Runtime*) { throw jxo::guest_time::TemporalCut(); }
void throwsExit(std::uint8_t*, R5900Context*, PS2Runtime*) { throw jxo::guest_time::ThreadExit(); }
void throwsFailure(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    ctx->pc = kEntry + 0x40;
    throw std::runtime_error("boom");
}
void throwsUnknown(std::uint8_t*, R5900Context*, PS2Runtime*) { throw 7; }

TEST(RunLoop, ExceptionsOutOfTheGameThread)
{
    struct Case {
        TranslatedFunction function;
        TerminalKind kind;
        const char* detail;
        const char* line;
    };
    const char* stopped = "runtime stopped on request (window closed, stop signal or temporal cut)";
    const Case cases[] = {
        {&throwsCut, TerminalKind::StopRequested, stopped, nullptr},
        {&throwsExit, TerminalKind::StopRequested, stopped, nullptr},
        {&throwsFailure, TerminalKind::MainGuestException, "boom", "Error during program execution: boom\n"},
        {&throwsUnknown, TerminalKind::MainGuestException, "unknown main dispatch exception",
         "Error during program execution: unknown exception\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        auto runtime = readyRuntime();
        runtime->registerFunction(kEntry, c.function);
        runtime->mainContext.pc = kEntry;
        Host host;
        const std::string err = runBounded(*runtime, host);
        const auto outcome = jxo::guestoutcome::snapshot(*runtime->terminalOutcome);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_STREQ(outcome.detail, c.detail);
        if (c.line) {
            EXPECT_THAT(err, HasSubstr(c.line));
            EXPECT_EQ(outcome.pc, kEntry + 0x40 * (c.function == &throwsFailure));
        }
    }
}

// A guest that keeps dispatching the same address gives the host processor away at every 16384th
// repeat; a dispatch of another address starts the count again.
TEST(RunLoop, RepeatedDispatchesOfOneAddressYieldTheHostProcessor)
{
    auto runtime = readyRuntime();
    runtime->registerFunction(kRepeat, &repeatFunction);
    runtime->registerFunction(kOther, &otherFunction);
    runtime->mainContext.pc = kRepeat;
    s_repeatDispatches = 0;
    s_yields.store(0);
    Host host;
    runBounded(*runtime, host);
    ASSERT_EQ(s_repeatDispatches, 20001 + 16001);
    EXPECT_EQ(s_yields.load(), 1) << "20000 repeats, then 16000 after the other address";
}

// The terminal cut stops the run at once, even while guest worker threads wait for nothing but a
// stop; the window is never asked to close.
TEST(RunLoop, TheTerminalCutStopsTheRunWhileWorkersWait)
{
    auto runtime = readyRuntime();
    runtime->registerFunction(kEntry, &startsWorkerThenReachesTheCut);
    runtime->mainContext.pc = kEntry;
    Host host;
    host.closeAfterPumps = 3000; // only a run that missed the stop ends here
    runBounded(*runtime, host);
    ASSERT_TRUE(s_worker.joinable());
    s_worker.join();
    EXPECT_FALSE(host.closeAnswered);
    EXPECT_EQ(jxo::guestoutcome::snapshot(*runtime->terminalOutcome).kind, TerminalKind::StopRequested);
    EXPECT_EQ(g_activeThreads.load(), 0);
}

// A window close that ends the main thread inside an interrupt handler still lets a waiting guest
// thread take the baton once and unwind: the run ends as a stop, nobody is detached.
TEST(RunLoop, AStopInsideAGuestCallbackLetsTheOtherThreadsUnwind)
{
    s_handlerRunning.store(false);
    s_readyWorkerDone.store(false);
    // Kept until the process ends: a worker that never gets the baton still waits on it.
    static PS2Runtime* const runtime = readyRuntime().release();
    runtime->registerFunction(kInterrupted, &interruptedByAnEndlessHandler);
    runtime->registerFunction(kEndlessHandler, &endlessHandler);
    runtime->mainContext.pc = kInterrupted;
    Host host;
    host.closeAfterPumps = 1;
    host.closeOnlyAfter = &s_handlerRunning;
    const std::string err = runBounded(*runtime, host);
    EXPECT_TRUE(s_readyWorkerDone.load());
    if (s_readyWorkerDone.load())
        s_readyWorker.join();
    else
        s_readyWorker.detach();
    const auto outcome = jxo::guestoutcome::snapshot(*runtime->terminalOutcome);
    EXPECT_EQ(outcome.kind, TerminalKind::StopRequested);
    EXPECT_FALSE(runtime->guestThreadsDetached.load());
    EXPECT_THAT(err, Not(HasSubstr("[run]")));
    EXPECT_EQ(g_activeThreads.load(), 0);
}

// A guest thread that never yields cannot be joined. The run gives up on it within its bounds, says
// so in the outcome, and marks the runtime as still in use, so that the process leaves without
// destroying what the thread can reach.
TEST(RunLoop, AGameThreadThatNeverYieldsIsDetachedAndTheRuntimeKept)
{
    s_spinReleased.store(false);
    s_spinning.store(false);
    // Kept on purpose, reachable until the process ends: the detached thread may still touch it.
    static PS2Runtime* const runtime = readyRuntime().release();
    runtime->registerFunction(kSpin, &spinFunction);
    runtime->mainContext.pc = kSpin;
    Host host;
    host.closeAfterPumps = 1;
    host.closeOnlyAfter = &s_spinning;
    const std::string err = runBounded(*runtime, host);
    EXPECT_TRUE(runtime->guestThreadsDetached.load());
    const auto outcome = jxo::guestoutcome::snapshot(*runtime->terminalOutcome);
    EXPECT_EQ(outcome.kind, TerminalKind::GuestShutdownTimeout);
    EXPECT_STREQ(outcome.detail, "main guest thread shutdown timeout");
    EXPECT_THAT(err, HasSubstr("[run] game thread did not stop within timeout; detaching\n"));
    EXPECT_THAT(
        err, HasSubstr("[run] guest host threads did not stop within timeout; detaching remaining worker threads\n"));
    EXPECT_THAT(err, HasSubstr("[run] warning: 1 guest worker thread(s) still active during shutdown.\n"));

    // Let it go: it finds the runtime intact and ends on its own.
    s_spinReleased.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_activeThreads.load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(g_activeThreads.load(), 0);
}

} // namespace
