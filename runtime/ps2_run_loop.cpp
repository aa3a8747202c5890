// The run: per-run reset, boot arguments, the game thread that dispatches the main guest context one
// translated function after the other, the host loop on the calling thread, and the bounded shutdown.
#include "ps2_runtime.h"
#include "runtime/machine/ps2_address_map.h"
#include "host/driver/jxo_gs_backend.h"
#include "runtime/ps2_dispatch_history.h"
#include "runtime/ps2_execution_scope.h"
#include "runtime/ps2_scheduler.h"
#include "runtime/ps2_terminal_outcome.h"

#include "runtime/switches/ps2_env.h"
#include "runtime/stubs/ps2_iop_heap.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "runtime/stubs/ps2_gs_sdk.h"
#include "runtime/stubs/ps2_mpeg.h"
#include "runtime/stubs/ps2_stubs.h"
#include "game/snapshot.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <system_error>
#include <thread>

namespace {

using jxo::guestoutcome::TerminalKind;

using ps2_map::kRdramMask;
constexpr std::uint32_t kBootArgvAddress = 0x82000;
constexpr std::uint32_t kBootArgAddress = 0x82010;
// With its terminator the text fills at most 240 bytes, from 0x82010 up to but not including
// 0x82100.
constexpr std::size_t kMaxBootArgLength = 239;
constexpr std::uint32_t kStackTop = 0x01FFFFF0;
constexpr std::uint32_t kCdIndexDiagPc = 0x2967B0;

thread_local std::uint32_t s_maxA0 = 0;

// The whole 128-bit register: the upper 96 bits become zero.
void setGpr32Unsigned(R5900Context& ctx, int reg, std::uint32_t value)
{
    ctx.gpr[reg].low = value;
    ctx.gpr[reg].high = 0;
}

std::uint32_t gpr32(const R5900Context& ctx, int reg) { return static_cast<std::uint32_t>(ctx.gpr[reg].low); }

// Stores the word in little-endian order and masks the address of each byte on its own, so a word
// that crosses the end of memory wraps to its start.
void writeGuestWord(std::uint8_t* rdram, std::uint32_t address, std::uint32_t value)
{
    for (std::uint32_t i = 0; i < 4; ++i)
        rdram[(address + i) & kRdramMask] = static_cast<std::uint8_t>(value >> (8 * i));
}

bool cdIndexDiagEnabled()
{
    static const bool enabled = jxo::env::onWhenFirstNotZero("JXO_CD_INDEX_DIAG");
    return enabled;
}

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// Tests the condition about once a millisecond and once more after the deadline, so a change
// during the last sleep still counts.
template <class Predicate>
bool pollFor(std::chrono::milliseconds limit, Predicate done)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

// Prepares the guest on the calling thread, starts the game thread, serves the host until a stop
// is requested or no guest thread is left, and then shuts down with limited waits. The main
// context and boot arguments are written before the game thread exists, so it starts from a
// finished state. A failure in the host loop is rethrown only at the very end.
void PS2Runtime::run()
{
    if (!temporalOwner || !boundWorkload)
        throw std::logic_error("Gate3 candidate run requires a bound workload");

    // This copy of the shared pointer, also held by the thread's closure, keeps the outcome alive
    // for a game thread that is later detached.
    const std::shared_ptr<jxo::guestoutcome::RuntimeTerminalOutcomeState> outcome = terminalOutcome;
    {
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->explicitStop = false;
        outcome->stopRequested = false;
        outcome->receipt = false;
        outcome->recorded = jxo::guestoutcome::TerminalOutcome{};
    }
    // Cleared before the game thread starts, because both loops leave at once when it is set.
    stopFlag.store(false);

    // Host services of the previous run.
    ps2_stubs::resetSifState();
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        g_soundDriverRpcState = SoundDriverRpcState{};
    }
    {
        std::lock_guard<std::mutex> lock(ps2_stubs::g_audio_stub_mutex);
        ps2_stubs::g_audio_stub_state = ps2_stubs::AudioStubState{};
    }
    ps2_gs_sdk::resetSyncVCallback();
    {
        std::lock_guard<std::mutex> lock(ps2_stubs::g_mpeg_stub_mutex);
        ps2_stubs::resetMpegStubStateUnlocked();
    }

    std::uint8_t* const rdram = memory.getRDRAM();
    ps2_syscalls::initializeGuestKernelState(rdram);

    const char* argText = jxo::env::text("JXO_BOOT_ARGV0");
    const std::string bootArg = argText ? argText : "cdrom0:\\SLUS_907.31;1";
    // A text that is empty or too long is not shortened; the guest then starts with no arguments
    // at all.
    if (rdram && !bootArg.empty() && bootArg.size() <= kMaxBootArgLength) {
        std::memcpy(rdram + kBootArgAddress, bootArg.c_str(), bootArg.size() + 1);
        writeGuestWord(rdram, kBootArgvAddress, kBootArgAddress);
        // Registers 4 and 5 are a0 and a1: the argument count and the address of the argument
        // list, whose one entry points to the text.
        setGpr32Unsigned(mainContext, 4, 1);
        setGpr32Unsigned(mainContext, 5, kBootArgvAddress);
        std::lock_guard<std::mutex> lock(g_bootArgsMutex);
        g_bootArgs = {bootArg};
    } else {
        setGpr32Unsigned(mainContext, 4, 0);
        setGpr32Unsigned(mainContext, 5, 0);
        std::lock_guard<std::mutex> lock(g_bootArgsMutex);
        g_bootArgs.clear();
    }
    setGpr32Unsigned(mainContext, 29, kStackTop);

    // Runs once the start registers are in place and before the dispatch record is filled, which
    // thus reflects what the hook leaves in the context.
    if (jxo::snapshot::enabled())
        jxo::snapshot::hookRunStart(this);
    dispatchRecord = {mainContext.pc, gpr32(mainContext, 31), gpr32(mainContext, 29), gpr32(mainContext, 28)};

    if (!gsBackend.active() || gsBackend.presentationMode() != JXO_WEXLO_GS_BRIDGE_PRESENTATION_DIRECT)
        throw std::logic_error("product runtime requires SDL direct presentation");
    // The main guest thread counts as one, and dispatchLoop takes it off again when it ends.
    // Setting this after the thread starts could overwrite that decrement, and the host loop would
    // then wait for a thread that is gone.
    g_activeThreads.store(1);
    // Shared with the thread rather than on this stack: a thread that outlives the shutdown still
    // sets it when it ends.
    auto runDone = std::make_shared<std::atomic<bool>>(false);
    std::thread gameThread;
    try {
        gameThread = std::thread([outcome, this, runDone] {
            dispatchLoop(memory.getRDRAM(), &mainContext);
            runDone->store(true, std::memory_order_release);
        });
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "thread constructor failed");
    }

    // Failures are held until the shutdown is done: destroying a std::thread that is still
    // joinable would end the process.
    std::exception_ptr hostFailure;
    try {
        // The count also covers guest workers, so the host is still served while they run after
        // the main context has ended.
        while (!stopFlag.load() && g_activeThreads.load() >= 1) {
            if (hostPresentation.pump)
                hostPresentation.pump(hostPresentation.user);
            if (hostPresentation.closeRequested && hostPresentation.closeRequested(hostPresentation.user)) {
                requestStop();
                break;
            }
            jxo::gsbackend::NativeSurface surface;
            surface.kind = 0;
            surface.scale = 1.0f;
            surface.valid = false;
            if (hostPresentation.surfaceProvider && hostPresentation.surfaceProvider(hostPresentation.user, &surface)) {
                const jxo::gsbackend::NativeSurface& current = hostPresentation.surface;
                // Scales within 0.001 count as equal, so going from 1.0 to 1.0005 causes no resize
                // while 1.0 to 1.25 does.
                if (surface.pixelWidth != current.pixelWidth || surface.pixelHeight != current.pixelHeight
                    || std::fabs(static_cast<double>(surface.scale) - static_cast<double>(current.scale)) > 0.001) {
                    std::string error;
                    if (!gsBackend.resize(surface.pixelWidth, surface.pixelHeight, surface.scale, &error))
                        throw std::runtime_error("direct SDL presentation resize failed: " + error);
                    hostPresentation.surface = surface;
                    std::fprintf(stderr, "[m1-runtime] direct surface resized pixels=%ux%u scale=%.3f\n",
                                 surface.pixelWidth, surface.pixelHeight, static_cast<double>(surface.scale));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (...) {
        hostFailure = std::current_exception();
        jxo::guestoutcome::recordFailure(*outcome, TerminalKind::HostRuntimeException, {},
                                         "host presentation/runtime exception");
        requestStop();
    }

    requestStop();
    pollFor(std::chrono::milliseconds(2000), [&] { return runDone->load(std::memory_order_acquire); });
    if (gameThread.joinable()) {
        // Joining only once the flag is set keeps the wait bounded, as little more than the
        // closure's return remains. A thread still busy after two seconds is detached instead; it
        // goes on using this runtime, so the object must outlive it.
        if (runDone->load(std::memory_order_acquire)) {
            gameThread.join();
        } else {
            jxo::guestoutcome::recordFailure(*outcome, TerminalKind::GuestShutdownTimeout, {},
                                             "main guest thread shutdown timeout");
            std::cerr << "[run] game thread did not stop within timeout; detaching" << std::endl;
            guestThreadsDetached.store(true);
            gameThread.detach();
        }
    }

    auto workersDone = [] { return g_activeThreads.load() < 1; };
    if (!pollFor(std::chrono::milliseconds(1000), workersDone)) {
        requestStop();
        pollFor(std::chrono::milliseconds(1000), workersDone);
    }
    if (g_activeThreads.load() != 0) {
        jxo::guestoutcome::recordFailure(*outcome, TerminalKind::GuestShutdownTimeout, {},
                                         "guest worker shutdown timeout");
        std::cerr << "[run] guest host threads did not stop within timeout; detaching remaining worker threads"
                  << std::endl;
        guestThreadsDetached.store(true);
        ps2_syscalls::detachAllGuestHostThreads();
    } else {
        ps2_syscalls::joinAllGuestHostThreads();
    }
    if (const std::int32_t active = g_activeThreads.load(); active >= 1)
        std::cerr << "[run] warning: " << active << " guest worker thread(s) still active during shutdown."
                  << std::endl;
    {
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->stopRequested = true;
    }
    if (hostFailure)
        std::rethrow_exception(hostFailure);
}

// Runs the main guest context: a translated function returns with the next guest address in
// ctx->pc, and the loop looks that up and calls it. The loop ends on the stop flag, a pc of zero
// or an exception, and all three lead to the completion steps at the bottom.
void PS2Runtime::dispatchLoop(std::uint8_t* rdram, R5900Context* ctx)
{
    pthread_setname_np(pthread_self(), "GameThread");
    jxo::guest_time::context_id = 1;
    jxo::guest_time::quiet_generation.fetch_add(1);

    GuestExecutionScope outer(this);
    std::shared_ptr<ThreadInfo> mainThread = ensureCurrentThreadInfo(ctx);
    const std::shared_ptr<jxo::guestoutcome::RuntimeTerminalOutcomeState> outcome = terminalOutcome;

    // Reads the context when called, so a handler gets the registers as they stood when the
    // exception left the loop.
    auto registers = [ctx] { return jxo::guestoutcome::GuestContext{ctx->pc, gpr32(*ctx, 31), gpr32(*ctx, 29)}; };
    try {
        std::uint32_t previousPc = 0;
        std::uint64_t repeats = 0;
        bool first = true;
        while (!stopFlag.load()) {
            // Comes before pc is read, so if the hook changes the context, the changed address is
            // the one dispatched.
            if (jxo::snapshot::enabled())
                jxo::snapshot::hookDispatchBoundary(this, ctx);
            memory.flushHeldVif1AtFrameBoundary();

            const std::uint32_t pc = ctx->pc;
            if (!first && pc == previousPc) {
                // A function that keeps returning to its own address, as a polling loop does,
                // gives up the host CPU on every 16,384th repeat. A different address restarts the
                // count, and `first` keeps the initial zero in previousPc from being taken for an
                // earlier dispatch.
                if ((++repeats & 0x3FFF) == 0)
                    sched_yield();
            } else {
                repeats = 0;
            }
            first = false;
            previousPc = pc;
            dispatchRecord = {pc, gpr32(*ctx, 31), gpr32(*ctx, 29), gpr32(*ctx, 28)};

            if (pc == kCdIndexDiagPc && cdIndexDiagEnabled()) {
                const std::uint32_t a0 = gpr32(*ctx, 4);
                const char* suffix = a0 > 63 ? " OUT-OF-RANGE" : "";
                bool print = false;
                // Prints a new maximum, and any value from 64 on even when repeated: the sequence
                // 5, 3, 9, 70, 70 prints 5, 9, 70 and 70.
                if (a0 > s_maxA0) {
                    s_maxA0 = a0;
                    print = true;
                } else if (a0 >= 64) {
                    print = true;
                }
                if (print)
                    std::cerr << "[cd-index-diag] a0=" << a0 << " (0x" << hex(a0) << ") ra=0x" << hex(gpr32(*ctx, 31))
                              << suffix << "\n";
            }

            // This only records the failure; control goes on to lookupFunction with the same
            // address, which decides what is run.
            if (!hasFunction(pc))
                jxo::guestoutcome::recordFailure(*outcome, TerminalKind::RejectedMainDispatch,
                                                 {pc, gpr32(*ctx, 31), gpr32(*ctx, 29)},
                                                 "unregistered main dispatch target");
            const TranslatedFunction function = lookupFunction(pc);
            const std::uint32_t raBefore = gpr32(*ctx, 31);
            {
                GuestExecutionScope call(this);
                function(rdram, ctx, this);
            }
            if (ctx->pc != 0)
                continue;

            // A zero pc means that the guest's main code has returned with no next address. No
            // stop is requested here: the thread count drops below, and the host loop ends once it
            // reaches zero.
            jxo::guestoutcome::recordFailure(*outcome, TerminalKind::PrematureMainReturn,
                                             {0, gpr32(*ctx, 31), gpr32(*ctx, 29)},
                                             "main dispatch completed without a controlled stop");
            std::cerr << "[dispatch:pc-zero] from=0x" << hex(pc) << " fromRa=0x" << hex(raBefore) << " ra=0x"
                      << hex(gpr32(*ctx, 31)) << " sp=0x" << hex(gpr32(*ctx, 29)) << " gp=0x" << hex(gpr32(*ctx, 28))
                      << " trace=" << formatDispatchHistory() << "\n";
            break;
        }
    } catch (const jxo::guest_time::ThreadExit&) {
    } catch (const jxo::guest_time::TemporalCut&) {
        // Thread exit and temporal cut are control flow, caught ahead of the general handlers so
        // that neither is recorded as a failure. Of the two only the cut stops the whole run;
        // after an exit other guest threads may continue.
        requestStop();
    } catch (const std::exception& e) {
        jxo::guestoutcome::recordFailure(*outcome, TerminalKind::MainGuestException, registers(), e.what());
        requestStop();
        std::cerr << "Error during program execution: " << e.what() << "\n";
    } catch (...) {
        jxo::guestoutcome::recordFailure(*outcome, TerminalKind::MainGuestException, registers(),
                                         "unknown main dispatch exception");
        requestStop();
        std::cerr << "Error during program execution: unknown exception\n";
    }

    // Guest-side completion comes before the count drops, because at zero the host loop leaves and
    // the shutdown begins.
    ps2_syscalls::gate3CompleteMainThread(rdram, ctx, this, mainThread);
    g_activeThreads.fetch_sub(1);
    // The last act on the runtime's account before the outer scope: run() may give up on this thread
    // at any moment after the flag is seen.
    mainThread.reset();
}
