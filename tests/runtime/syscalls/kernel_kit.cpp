/*
 * Sets up a runtime that tests can drive from the host, and supplies the guest functions they run
 * on it. Registered functions are plain function pointers without captured state, so what they
 * share with a test lives in statics: the call record, the main body and the table of scripts.
 * makeRuntime clears the kernel tables and scripts before it builds a new runtime;
 * registerKitFunctions then has to be called for the fixed addresses to resolve. Guest code runs
 * either inside a whole run, through runMain on a thread of its own, or directly on the test's
 * thread under a GuestHold. The kernel call helpers load the argument registers and v1 and read
 * the answer from v0.
 */
#include "tests/runtime/syscalls/kernel_kit.h"

#include "tests/runtime/fake_gs_backend.h"

#include <gtest/gtest.h>

#include "runtime/syscalls/ps2_syscalls.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

namespace quorel::kernel_kit {
namespace {

// The two integers are never read; their addresses serve as non-null view and layer handles.
// s_body is the one main body of the current run.
int s_view, s_layer;
GuestBody s_body;

void quietPump(void*) {}
bool neverClose(void*) { return false; }
bool sameSurface(void*, jxo::gsbackend::NativeSurface*) { return false; }

// Records the registers before it changes any of them, so `sp` is the value the caller passed and
// not the lowered one.
void returnFunction(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    KitCall& call = lastKitCall();
    for (int i = 0; i < 4; ++i)
        call.args[i] = static_cast<std::uint32_t>(ctx->gpr[4 + i].low);
    call.ra = static_cast<std::uint32_t>(ctx->gpr[31].low);
    call.sp = static_cast<std::uint32_t>(ctx->gpr[29].low);
    ++call.calls;
    // The sum is made in 64 bits: 0xFFFFFFFF + 1 leaves 0x100000000 in v0 and does not wrap to 0.
    ctx->gpr[2].low = static_cast<std::uint64_t>(call.args[0]) + call.args[1] + call.args[2] + call.args[3];
    ctx->gpr[8].low = 0xDEADBEEF;
    // The stack pointer is left lowered on purpose of the check: a caller that ran this on its own
    // context, not on a copy, would see both t0 and sp changed.
    ctx->gpr[29].low -= 0x40;
    ctx->pc = call.ra;
}

void loopFunction(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    ++lastKitCall().loopDispatches;
    ctx->pc = kLoop;
}

// One function stands at both addresses and tells them apart by pc, so it relies on pc still
// holding the dispatched address on entry.
void alternateFunction(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    ctx->pc = ctx->pc == kAlternateA ? kAlternateB : kAlternateA;
}

void jumpZeroFunction(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = 0; }

void syscallFunction(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    // Read before the call, because the syscall works on this same context and may change its
    // registers.
    const std::uint32_t ra = static_cast<std::uint32_t>(ctx->gpr[31].low);
    runtime->handleSyscall(rdram, ctx, 0);
    ctx->pc = ra;
}

void throwFunction(std::uint8_t*, R5900Context*, PS2Runtime*) { throw std::runtime_error("kit guest failure"); }

// Indexing creates an empty entry for an unknown number, which scriptEntry treats as a script that
// does nothing.
std::map<std::uint32_t, GuestBody>& scripts()
{
    static std::map<std::uint32_t, GuestBody> table;
    return table;
}

void scriptEntry(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::uint32_t n = static_cast<std::uint32_t>(ctx->gpr[4].low);
    // Runs a copy, so a body may assign a new script(n) without destroying the function that is
    // being executed.
    GuestBody body = scripts()[n];
    if (body)
        body(rdram, ctx, runtime);
    ctx->pc = 0;
}

// The stop is requested after the body returns; a body that loops for ever never gets there and is
// caught by runMain's limit.
void mainFunction(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    s_body(rdram, ctx, runtime);
    runtime->requestStop();
}

} // namespace

KitCall& lastKitCall()
{
    static KitCall call;
    return call;
}

std::unique_ptr<PS2Runtime> makeRuntime()
{
    // The fake driver's state and the kernel tables outlive a runtime, so both are reset before
    // the new one is made.
    quorel::testing::resetFakeBridgeDriver();
    resetKernelTables();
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
    config.surface.scale = 1.0f;
    config.surface.valid = true;
    config.pump = &quietPump;
    config.closeRequested = &neverClose;
    config.surfaceProvider = &sameSurface;
    runtime->setHostPresentationConfig(config);
    ::testing::internal::CaptureStderr();
    // Output of initialize is held back and shown only as the message of a failed expectation.
    const bool initialized = runtime->initialize("kernel kit");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(initialized) << err;
    runtime->temporalOwner = std::make_unique<jxo::guest_time::TemporalOwner>(jxo::guest_time::TemporalProfile{});
    runtime->boundWorkload.emplace();
    // Keys are the number's unsigned 32-bit form: -1 becomes "syscall:4294967295". The loop covers
    // -256 to 511; 0x80000000 lies outside that range and is added by itself.
    for (std::int64_t n = -256; n < 512; ++n)
        runtime->boundWorkload->hleCosts["syscall:" + std::to_string(static_cast<std::uint32_t>(n))] = 0;
    runtime->boundWorkload->hleCosts["syscall:" + std::to_string(0x80000000u)] = 0;
    return runtime;
}

// kMain is absent here because runMain registers it for the run.
void registerKitFunctions(PS2Runtime& runtime)
{
    runtime.registerFunction(kReturn, &returnFunction);
    runtime.registerFunction(kLoop, &loopFunction);
    runtime.registerFunction(kJumpZero, &jumpZeroFunction);
    runtime.registerFunction(kSyscall, &syscallFunction);
    runtime.registerFunction(kThrow, &throwFunction);
    runtime.registerFunction(kAlternateA, &alternateFunction);
    runtime.registerFunction(kAlternateB, &alternateFunction);
    runtime.registerFunction(kScriptEntry, &scriptEntry);
}

std::string runMain(PS2Runtime& runtime, GuestBody body, std::chrono::seconds limit)
{
    // Must be set before the thread starts, since mainFunction reads it there.
    s_body = std::move(body);
    runtime.registerFunction(kMain, &mainFunction);
    runtime.mainContext.pc = kMain;
    ::testing::internal::CaptureStderr();
    // The packaged task stores an exception thrown by the run in the future, so it reaches the
    // test's thread instead of terminating the process.
    std::packaged_task<void()> task([&] { runtime.run(); });
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "kernel kit: the run did not return\n");
        // A running std::thread cannot be cancelled, and joining it here would wait for ever.
        std::abort();
    }
    thread.join();
    std::string err = ::testing::internal::GetCapturedStderr();
    s_body = nullptr;
    // Rethrows what the run threw. It comes last so that the thread is joined, the capture ended
    // and the body released even then.
    done.get();
    return err;
}

GuestHold::GuestHold(PS2Runtime& runtime, std::int32_t id) : m_runtime(runtime), m_previous(jxo::guest_time::context_id)
{
    jxo::guest_time::context_id = id;
    bool live = false;
    {
        std::lock_guard<std::mutex> lock(m_runtime.scheduler.mutex);
        const auto found = m_runtime.scheduler.contexts.find(id);
        live = found != m_runtime.scheduler.contexts.end() && found->second.live;
    }
    // A context that is already live is reused. start is called after the lock is released, which
    // leaves it free to take the scheduler's mutex itself.
    if (!live)
        m_runtime.scheduler.start(id, 0);
    m_runtime.enterGuestExecution();
}

GuestHold::~GuestHold()
{
    // Leaves every level of guest execution, including ones a test entered on top of the
    // constructor's. This happens while context_id still names the held context; the previous id
    // is put back afterwards.
    while (m_runtime.guestExecutionDepth() != 0)
        m_runtime.leaveGuestExecution();
    jxo::guest_time::context_id = m_previous;
}

GuestBody& script(std::uint32_t n) { return scripts()[n]; }

void resetKernelTables()
{
    {
        std::lock_guard<std::mutex> lock(g_thread_map_mutex);
        g_threads.clear();
        // Id 1 stays reserved for the context GuestHold uses by default, so created threads count
        // from 2.
        g_nextThreadId = 2;
    }
    // Joining happens outside the thread-map lock, so a thread that is finishing can still take
    // it. The scripts are cleared after that.
    ps2_syscalls::joinAllGuestHostThreads();
    scripts().clear();
}

std::int32_t createThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::uint32_t priority,
                          std::uint32_t stack, std::uint32_t stackSize, std::uint32_t entry)
{
    constexpr std::uint32_t kParam = 0x00090000;
    // The record is seven words with the entry at index 1, stack at 2, stack size at 3 and
    // priority at 5. It overwrites guest memory from 0x90000 to 0x9001B, which tests must not use
    // for their own data.
    const std::uint32_t words[7] = {0, entry, stack, stackSize, 0, priority, 0};
    std::memcpy(rdram + kParam, words, sizeof words);
    return kernel(rdram, ctx, runtime, 32, kParam);
}

// Sets a0 and a1 alone; the other argument registers keep what the context held. v0 is cut to 32
// bits, so 0xFFFFFFFFFFFFFFFF reads as -1.
std::int32_t kernel(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::int32_t number, std::uint32_t a0,
                    std::uint32_t a1)
{
    ctx->gpr[4].low = a0;
    ctx->gpr[5].low = a1;
    syscall(rdram, ctx, runtime, number);
    return static_cast<std::int32_t>(ctx->gpr[2].low);
}

void syscall(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, std::int32_t number)
{
    // Sign-extended to 64 bits as a 32-bit load leaves it in a register: -5 becomes
    // 0xFFFFFFFFFFFFFFFB.
    ctx->gpr[3].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(number));
    runtime->handleSyscall(rdram, ctx, 0);
}

} // namespace quorel::kernel_kit
