// Guest threads: each started guest thread is a host thread that dispatches translated code on a
// register context of its own, one at a time under the scheduler baton. The table of thread records,
// the thread calls (create, start, exit, terminate, delete), the host thread body, and the calls that
// look at or change a thread (status, sleep and wake-up, suspension, priorities, wait release).
#include "runtime/syscalls/ps2_syscalls.h"
#include "runtime/syscalls/ps2_syscalls_detail.h"

#include "game/snapshot.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_execution_scope.h"
#include "runtime/ps2_scheduler.h"
#include "runtime/ps2_terminal_outcome.h"
#include "runtime/time/ps2_guest_time.h"
#include "runtime/stubs/ps2_stubs.h"

#include <pthread.h>
#include <sched.h>

#include <iostream>
#include <sstream>
#include <string>
#include <system_error>

using namespace ps2_kernel;
using ps2_syscalls::detail::hex;
using ps2_syscalls::detail::setReturn;

namespace {

using jxo::guestoutcome::TerminalKind;

// CreateThread hands out ids from 2 to 255, which gives 254 possible ids. In the calls that accept
// it, id 0 stands for the caller, so it can never be a table id given to a new thread.
constexpr std::int32_t kFirstThreadId = 2;
constexpr std::int32_t kLastThreadId = 255;
// Bytes assumed for a stack whose base is set but whose size is 0. StartThread stores it in the
// record, and guestThreadBody applies the same value when it computes the stack top.
constexpr std::int32_t kDefaultStackSize = 2048;

// Masks off the top three bits and the low 16, then accepts 64 KB up to just below 32 MB. So
// 0x80123456 masks to 0x00120000 and passes, while 0x0000FFFF masks to 0 and 0x02000000 lies above
// the range, so both fail.
bool addressLike(std::uint32_t word)
{
    const std::uint32_t masked = word & 0x1FFF0000u;
    return masked >= 0x00010000u && masked <= 0x01FF0000u;
}

// Writes a 32-bit value the way the 64-bit register holds it, sign-extended: 0x80000000 becomes
// 0xFFFFFFFF80000000. The upper half of the 128-bit register is cleared so that nothing old stays
// in it.
void setRegister(R5900Context& ctx, int reg, std::uint32_t value)
{
    ctx.gpr[reg].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
    ctx.gpr[reg].high = 0;
}

// The caller's record for a0 = 0 or the caller's own id, else the record of that id.
std::shared_ptr<ThreadInfo> callerOrLookup(R5900Context* ctx, std::int32_t id)
{
    // The caller's branch creates a missing record, so it does not give null. The lookup branch
    // does for an unknown id, and users of this helper have to check for that.
    if (id == 0 || id == g_currentThreadId)
        return ensureCurrentThreadInfo(ctx);
    return lookupThreadInfo(id);
}

std::int32_t resolveId(std::int32_t id) { return id == 0 ? g_currentThreadId : id; }

// Tells the scheduler that thread state has changed. Both callers hold scheduler.mutex around this
// and the change itself, so whoever takes that mutex next sees the two together.
void bumpScheduler(jxo::guest_time::Scheduler& scheduler)
{
    scheduler.generation.fetch_add(1, std::memory_order_release);
    jxo::guest_time::quiet_generation.fetch_add(1, std::memory_order_relaxed);
}

// True when thread `id` has entered guest execution on the calling host thread, i.e. the caller
// is a callback running nested in that thread.
bool runsBelowCaller(PS2Runtime* runtime, std::int32_t id)
{
    std::lock_guard<std::mutex> lock(runtime->scheduler.mutex);
    const auto found = runtime->scheduler.contexts.find(id);
    // A thread with no scheduler context counts as not nested. TerminateThread relies on this
    // answer to choose between waiting for the target and returning at once.
    return found != runtime->scheduler.contexts.end() && found->second.hostThread == std::this_thread::get_id();
}

// Picks pc, the return address ($31) and the stack pointer ($29), cut to 32 bits, as the register
// part of a failure record.
jxo::guestoutcome::GuestContext guestRegisters(const R5900Context& ctx)
{
    return {ctx.pc, static_cast<std::uint32_t>(ctx.gpr[31].low), static_cast<std::uint32_t>(ctx.gpr[29].low)};
}

// Takes out the host thread left for `id` by an earlier start and joins it (detaches it when it is
// the calling thread).
void retireHostThread(std::int32_t id)
{
    // The handle is moved out under the lock but joined after it is released. A join can block for
    // as long as the old thread still runs, and holding g_host_thread_mutex meanwhile would stall
    // every other start.
    std::thread old;
    {
        std::lock_guard<std::mutex> lock(g_host_thread_mutex);
        const auto found = g_hostThreads.find(id);
        if (found != g_hostThreads.end()) {
            old = std::move(found->second);
            g_hostThreads.erase(found);
        }
    }
    // Stays false when the table had no entry, since `old` is then an empty std::thread. A thread
    // must not join itself, hence the detach in that case.
    if (old.joinable()) {
        if (old.get_id() == std::this_thread::get_id())
            old.detach();
        else
            old.join();
    }
}

// Everything the new host thread needs, passed to it by value because StartThread may return
// before the thread begins. The shared pointers keep the record and the outcome state alive even
// when the record is erased from g_threads during the run.
struct ThreadStart {
    std::int32_t id = 0;
    PS2Runtime* runtime = nullptr;
    std::shared_ptr<ThreadInfo> info;
    // Fallbacks taken from the starting thread: callerSp is used when the record has no stack,
    // callerGp when its gp does not look like an address.
    std::uint32_t callerSp = 0;
    std::uint32_t callerGp = 0;
    std::shared_ptr<jxo::guestoutcome::RuntimeTerminalOutcomeState> outcome;
    std::uint8_t* rdram = nullptr;
};

// Runs one translated function per turn, picked by ctx.pc, which that function leaves at the next
// target. The loop ends on pc 0, on the stop flag or on an exception. Exceptions derived from
// std::exception, ThreadExit and TemporalCut are all caught here, so guestThreadBody goes on to
// its cleanup.
void dispatchGuestThread(const ThreadStart& start, R5900Context& ctx)
{
    PS2Runtime* const runtime = start.runtime;
    ThreadInfo& info = *start.info;
    std::uint32_t previousPc = 0;
    std::uint64_t repeats = 0;
    bool first = true;
    try {
        while (!runtime->stopFlag.load()) {
            // Tested on both sides of the checkpoint, because other threads may run during it and
            // one of them may ask this thread to end. Without the second test one more guest
            // function would be dispatched after the request.
            if (info.terminateRequested.load() != 0)
                throw jxo::guest_time::ThreadExit();
            runtime->gate3CheckpointSchedulerV1(-1);
            if (info.terminateRequested.load() != 0)
                throw jxo::guest_time::ThreadExit();
            const std::uint32_t pc = ctx.pc;
            // guestThreadBody starts the thread with a return address of 0, so returning from the
            // entry function lands here and ends the thread normally.
            if (pc == 0)
                break;
            // Counts dispatches in a row at the same pc, as in a guest busy loop. The mask 0x3FFF
            // is 16383, so the host CPU is yielded on the 16384th repeat and every 16384 after
            // that; a different pc sets the count back to 0.
            if (!first && pc == previousPc) {
                if ((++repeats & 0x3FFF) == 0)
                    sched_yield();
            } else {
                repeats = 0;
            }
            first = false;
            previousPc = pc;
            // A jump to an address without a translated function ends the whole run, not just this
            // thread. The failure is recorded while ctx still holds the registers of the bad jump,
            // and ThreadExit then leaves through the normal cleanup.
            if (!runtime->hasFunction(pc)) {
                jxo::guestoutcome::recordFailure(*start.outcome, TerminalKind::RejectedWorkerDispatch,
                                                 guestRegisters(ctx), "unregistered StartThread later dispatch target");
                runtime->requestStop();
                std::cerr << "[StartThread] id=" << start.id << " missing function for pc=0x" << hex(pc) << "\n";
                throw jxo::guest_time::ThreadExit();
            }
            const TranslatedFunction function = runtime->lookupFunction(pc);
            if (!function) {
                jxo::guestoutcome::recordFailure(*start.outcome, TerminalKind::WorkerGuestException,
                                                 guestRegisters(ctx),
                                                 "registered StartThread dispatch had no callable step");
                runtime->requestStop();
                throw jxo::guest_time::ThreadExit();
            }
            // Lives for one dispatched function only. Its destructor runs at the end of each turn
            // and also when the function throws.
            PS2Runtime::GuestExecutionScope call(runtime);
            function(start.rdram, &ctx, runtime);
        }
    } catch (const jxo::guest_time::ThreadExit&) {
    } catch (const jxo::guest_time::TemporalCut&) {
        // Stops the run without recording a failure, unlike the std::exception handler below.
        // ThreadExit does neither: it is the ordinary way for a guest thread to end.
        runtime->requestStop();
    } catch (const std::exception& e) {
        jxo::guestoutcome::recordFailure(*start.outcome, TerminalKind::WorkerGuestException, guestRegisters(ctx),
                                         e.what());
        runtime->requestStop();
        std::ostringstream line;
        line << "[StartThread] id=" << start.id << " exception: " << e.what() << "\n";
        std::cerr << line.str();
    }
}

// Body of the host thread behind one guest thread. It enters guest execution, builds the first
// register context, dispatches until the thread ends, then resets the record, wakes those waiting
// for the end and leaves guest execution. The steps after dispatch run however the thread ended,
// which is why exceptions are caught around the scheduler calls.
void guestThreadBody(ThreadStart start)
{
    // Linux limits a thread name to 15 characters plus the terminator. The longest one for a
    // created thread, "PS2Thread_255", has 13 and fits.
    const std::string name = "PS2Thread_" + std::to_string(start.id);
    pthread_setname_np(pthread_self(), name.c_str());
    // Has to be set before any guest code runs, since resolveId and ensureCurrentThreadInfo take
    // the caller's identity from it.
    g_currentThreadId = start.id;
    PS2Runtime* const runtime = start.runtime;
    ThreadInfo& info = *start.info;
    try {
        runtime->enterGuestExecution();
    } catch (const std::exception& e) {
        // The context could not be entered at all; the thread ends as if it had never run.
        jxo::guestoutcome::recordFailure(*start.outcome, TerminalKind::WorkerGuestException, {}, e.what());
        runtime->requestStop();
        {
            std::lock_guard<std::mutex> lock(info.mutex);
            info.started = 0;
            info.status = kThreadDormant;
        }
        // Pairs with the increment in StartThread. Each way out of this function lowers the count
        // exactly once.
        g_activeThreads.fetch_sub(1);
        return;
    }

    R5900Context ctx;
    {
        std::lock_guard<std::mutex> lock(info.mutex);
        info.status = kThreadRun;
        // The stack grows downward, so $sp starts at base plus size, rounded down to 16 bytes.
        // With base 0x00300008 and size 0, the default 0x800 gives 0x00300808, which becomes
        // 0x00300800. Without a stack the caller's $sp is used unchanged.
        const std::uint32_t sp =
            info.stack != 0
                ? (info.stack + static_cast<std::uint32_t>(info.stackSize != 0 ? info.stackSize : kDefaultStackSize))
                      & ~15u
                : start.callerSp;
        setRegister(ctx, 29, sp);
        setRegister(ctx, 28, addressLike(info.gp) ? info.gp : start.callerGp);
        setRegister(ctx, 4, info.startArg);
        // A return address of 0 is the end marker that dispatchGuestThread looks for.
        setRegister(ctx, 31, 0);
        ctx.pc = info.entry;
    }
    // Called once the registers are complete and before the first dispatch, so the hook gets the
    // context exactly as the thread begins.
    if (jxo::snapshot::enabled())
        jxo::snapshot::hookGuestThreadStart(start.id, &ctx);

    dispatchGuestThread(start, ctx);

    try {
        // An exception here is swallowed, because the record must still be reset and the waiters
        // released; otherwise callers of TerminateThread would stay parked.
        runtime->scheduler.beginExit(start.id);
    } catch (const std::exception&) {
    }
    if (jxo::snapshot::enabled())
        jxo::snapshot::hookGuestThreadExit(start.id);
    std::vector<std::shared_ptr<jxo::guest_time::Scheduler::Wait>> waiters;
    std::uint32_t freedStack = 0;
    // Compares the record itself, not just the id. After ExitDeleteThread has erased the entry,
    // CreateThread may give the same id to a new record, and that one must not be mistaken for
    // this thread's. A missing entry gives null and also counts as not in the table.
    const bool inTable = lookupThreadInfo(start.id) == start.info;
    {
        std::lock_guard<std::mutex> lock(info.mutex);
        info.started = 0;
        info.status = kThreadDormant;
        info.waitType = 0;
        info.waitId = 0;
        info.suspendCount = 0;
        info.terminateRequested.store(0);
        // A thread that deleted itself has no later DeleteThread call to free its stack, so it
        // happens here. A record still in the table keeps its block for the next start. Stacks
        // supplied by the guest have ownsStack 0 and are left alone.
        if (!inTable && info.ownsStack) {
            freedStack = info.stack;
            info.stack = 0;
            info.stackSize = 0;
            info.ownsStack = 0;
        }
        // Swapping empties the list under the lock, so each wait is taken once and can be resolved
        // after the lock is released.
        waiters.swap(info.exitWaiters);
    }
    if (freedStack != 0)
        runtime->guestFree(freedStack);
    // The record is already dormant at this point, so a TerminateThread caller that wakes up can
    // pass the dormant check in DeleteThread.
    for (const auto& wait : waiters)
        jxo::guest_time::gate3Resolve(wait, runtime, 0, 0);
    try {
        runtime->scheduler.dormant(start.id);
    } catch (const std::exception& e) {
        jxo::guestoutcome::recordFailure(*start.outcome, TerminalKind::WorkerGuestException, guestRegisters(ctx),
                                         e.what());
    }
    g_activeThreads.fetch_sub(1);
    try {
        runtime->leaveGuestExecution();
    } catch (const std::exception& e) {
        std::cerr << "[StartThread] id=" << start.id << " exception: " << e.what() << "\n";
    }
}

} // namespace

// Returns a shared pointer of its own, so the record stays valid after the table lock is released,
// even if another thread erases the entry. Null means the id is unknown.
std::shared_ptr<ThreadInfo> lookupThreadInfo(std::int32_t threadId)
{
    std::lock_guard<std::mutex> lock(g_thread_map_mutex);
    const auto found = g_threads.find(threadId);
    return found == g_threads.end() ? nullptr : found->second;
}

// Finds the caller's record or makes one for a thread that did not come from CreateThread. A new
// record takes its values from the live registers: entry is the current pc, and stack is the
// current $sp, not the base of a block.
std::shared_ptr<ThreadInfo> ensureCurrentThreadInfo(R5900Context* ctx)
{
    const std::int32_t id = g_currentThreadId;
    std::lock_guard<std::mutex> lock(g_thread_map_mutex);
    // operator[] inserts an empty slot for an unknown id. It is filled before the lock is
    // released, so lookupThreadInfo does not meet a null entry.
    std::shared_ptr<ThreadInfo>& slot = g_threads[id];
    if (!slot) {
        slot = std::make_shared<ThreadInfo>();
        slot->status = kThreadRun;
        slot->started = 1;
        if (ctx) {
            slot->entry = ctx->pc;
            slot->stack = static_cast<std::uint32_t>(ctx->gpr[29].low);
            slot->gp = static_cast<std::uint32_t>(ctx->gpr[28].low);
        }
    }
    return slot;
}

void registerHostThread(std::int32_t id, std::thread thread)
{
    // The previous handle is moved out before the new one goes in, since assigning over a joinable
    // std::thread calls std::terminate. As in retireHostThread, the join happens outside the lock.
    std::thread old;
    {
        std::lock_guard<std::mutex> lock(g_host_thread_mutex);
        std::thread& slot = g_hostThreads[id];
        old = std::move(slot);
        slot = std::move(thread);
    }
    if (old.joinable()) {
        if (old.get_id() == std::this_thread::get_id())
            old.detach();
        else
            old.join();
    }
}

namespace ps2_syscalls {

// Turns the guest's parameter block into a dormant record and returns its id, or -1 on failure. No
// stack is allocated and no host thread exists until StartThread.
void CreateThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t address = detail::a0(ctx);
    if (address == 0) {
        std::cerr << "CreateThread error: null ThreadParam pointer\n";
        setReturn(ctx, -1);
        return;
    }
    // 28 bytes are the seven 32-bit words read below: attr, entry, stack, stack size, gp, priority
    // and option.
    const std::uint8_t* param = getMemRange(rdram, address, 28);
    if (!param) {
        std::cerr << "CreateThread error: invalid ThreadParam address 0x" << hex(address) << "\n";
        setReturn(ctx, -1);
        return;
    }
    std::uint32_t words[7];
    for (int i = 0; i < 7; ++i)
        words[i] = detail::readLe32(param + 4 * i);

    auto info = std::make_shared<ThreadInfo>();
    info->status = kThreadDormant;
    info->attr = words[0];
    info->entry = words[1];
    info->stack = words[2];
    info->stackSize = static_cast<std::int32_t>(words[3]);
    info->option = words[6];
    std::uint32_t priority = words[5];
    info->gp = words[4];
    // Accepts gp and priority in either order. With word 4 = 64 and word 5 = 0x00140000, the
    // second is taken as gp and 64 as the priority. With word 4 = 0x00140000 the test fails,
    // because it is above 1024, and the normal order stands.
    if (words[4] <= 1024 && words[5] != 0 && addressLike(words[5])) {
        info->gp = words[5];
        priority = words[4];
    }
    // Forces the priority into 1 to 127: 0 becomes 1 and 200 becomes 127. The comparison is
    // unsigned, so a negative guest value also ends up at 127.
    if (priority == 0)
        priority = 1;
    else if (priority >= 128)
        priority = 127;
    info->initPriority = static_cast<std::int32_t>(priority);
    info->currentPriority = static_cast<std::int32_t>(priority);

    // Held from the search to the insertion, so two creations cannot settle on the same free id.
    std::lock_guard<std::mutex> lock(g_thread_map_mutex);
    std::int32_t candidate =
        g_nextThreadId >= kFirstThreadId && g_nextThreadId <= kLastThreadId ? g_nextThreadId : kFirstThreadId;
    // Tries each of the 254 ids at most once, beginning after the last one given out and wrapping
    // from 255 to 2. If 255 is next and free, it is returned and the following search starts at 2.
    // When all are taken, the call returns -1.
    for (int tried = 0; tried < kLastThreadId - kFirstThreadId + 1; ++tried) {
        const std::int32_t id = candidate;
        candidate = candidate == kLastThreadId ? kFirstThreadId : candidate + 1;
        if (g_threads.count(id) != 0)
            continue;
        g_nextThreadId = candidate;
        g_threads[id] = std::move(info);
        setReturn(ctx, id);
        return;
    }
    g_nextThreadId = candidate;
    setReturn(ctx, -1);
}

// Checks the request, prepares the record and stack, registers the thread with the scheduler and
// only then creates the host thread. Failures after the record has been marked started put it back
// to dormant.
void StartThread(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::int32_t id = static_cast<std::int32_t>(detail::a0(ctx));
    const std::uint32_t argument = detail::a1(ctx);
    if (id == 0) {
        setReturn(ctx, kErrorIllegalThread);
        return;
    }
    const std::shared_ptr<ThreadInfo> info = lookupThreadInfo(id);
    if (!info) {
        std::cerr << "StartThread error: unknown thread id " << id << "\n";
        setReturn(ctx, kErrorUnknownThread);
        return;
    }
    if (!runtime) {
        setReturn(ctx, -1);
        return;
    }
    std::uint32_t entry = 0;
    {
        std::lock_guard<std::mutex> lock(info->mutex);
        entry = info->entry;
    }
    // Looked up before anything is changed. An entry without a translated function is recorded as
    // a failure and stops the run, rather than only failing this call.
    if (!runtime->hasFunction(entry)) {
        jxo::guestoutcome::recordFailure(*runtime->terminalOutcome, TerminalKind::RejectedWorkerDispatch,
                                         {entry, detail::arg(ctx, 31), detail::arg(ctx, 29)},
                                         "unregistered StartThread initial entry");
        runtime->requestStop();
        setReturn(ctx, -1);
        return;
    }
    if (runtime->stopFlag.load()) {
        setReturn(ctx, -1);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(info->mutex);
        if (info->started || info->status != kThreadDormant) {
            setReturn(ctx, kErrorNotDormant);
            return;
        }
    }
    // A record turns dormant before its old host thread has finished: that thread still calls
    // scheduler.dormant afterwards. Joining it first keeps that late call from landing after the
    // scheduler.start below and hitting the new run.
    retireHostThread(id);
    std::int32_t priority = 0;
    {
        std::lock_guard<std::mutex> lock(info->mutex);
        info->started = 1;
        info->status = kThreadReady;
        info->startArg = argument;
        info->waitType = 0;
        info->waitId = 0;
        info->wakeupCount = 0;
        info->suspendCount = 0;
        // A request left over from an earlier run would end the new thread at its first check in
        // dispatchGuestThread.
        info->terminateRequested.store(0);
        // Three cases: a guest stack with size 0 gets the default size; no stack but a size gets a
        // 16-byte aligned block, marked as owned so that it is freed later; no stack and no size
        // leaves the base at 0. A failed allocation also leaves it at 0, and the thread then runs
        // on the caller's $sp.
        if (info->stack != 0) {
            if (info->stackSize == 0)
                info->stackSize = kDefaultStackSize;
        } else if (info->stackSize != 0) {
            const std::uint32_t block = runtime->guestMalloc(static_cast<std::uint32_t>(info->stackSize), 16);
            if (block != 0) {
                info->stack = block;
                info->ownsStack = 1;
            }
        }
        priority = info->currentPriority;
    }
    if (!runtime->scheduler.start(id, priority)) {
        std::lock_guard<std::mutex> lock(info->mutex);
        info->started = 0;
        info->status = kThreadDormant;
        setReturn(ctx, kErrorDormant);
        return;
    }

    ThreadStart start;
    start.id = id;
    start.runtime = runtime;
    start.info = info;
    start.callerSp = detail::arg(ctx, 29);
    start.callerGp = detail::arg(ctx, 28);
    start.outcome = runtime->terminalOutcome;
    start.rdram = rdram;
    // Raised before the host thread exists, because a short thread could otherwise lower the count
    // before it had been raised.
    g_activeThreads.fetch_add(1);
    try {
        std::thread thread(guestThreadBody, std::move(start));
        registerHostThread(id, std::move(thread));
    } catch (const std::exception& e) {
        std::cerr << "[StartThread] failed to spawn host thread for tid=" << id << ": " << e.what() << "\n";
        // Undoes the scheduler.start above. The std::thread constructor throws when the host
        // cannot create a thread, and then no guestThreadBody will run to do this.
        runtime->scheduler.dormant(id);
        g_activeThreads.fetch_sub(1);
        std::lock_guard<std::mutex> lock(info->mutex);
        info->started = 0;
        info->status = kThreadDormant;
        info->waitType = 0;
        info->waitId = 0;
        info->suspendCount = 0;
        info->terminateRequested.store(0);
        setReturn(ctx, -1);
        return;
    }
    setReturn(ctx, 0);
}

// Does not return to the guest. The exception unwinds to dispatchGuestThread, and guestThreadBody
// does the rest: resetting the record, waking waiters and telling the scheduler.
void ExitThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::shared_ptr<ThreadInfo> info = ensureCurrentThreadInfo(ctx);
    {
        std::lock_guard<std::mutex> lock(info->mutex);
        info->terminateRequested.store(1);
        info->waitType = 0;
        info->waitId = 0;
    }
    throw jxo::guest_time::ThreadExit();
}

void ExitDeleteThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::shared_ptr<ThreadInfo> info = ensureCurrentThreadInfo(ctx);
    {
        std::lock_guard<std::mutex> lock(info->mutex);
        info->terminateRequested.store(1);
        info->waitType = 0;
        info->waitId = 0;
    }
    {
        std::lock_guard<std::mutex> lock(g_thread_map_mutex);
        // Only the table entry goes. The record lives on through the pointer in ThreadStart, and
        // guestThreadBody notices that it is no longer listed and frees an owned stack.
        g_threads.erase(g_currentThreadId);
    }
    throw jxo::guest_time::ThreadExit();
}

// Ends the caller by exception, or asks another thread to end and waits until it has. The target
// is not stopped by force: it leaves at its next check of terminateRequested.
void TerminateThread(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::int32_t given = static_cast<std::int32_t>(detail::a0(ctx));
    const bool self = given == 0 || given == g_currentThreadId;
    const std::int32_t id = resolveId(given);
    const std::shared_ptr<ThreadInfo> info = self ? ensureCurrentThreadInfo(ctx) : lookupThreadInfo(id);
    if (!info) {
        setReturn(ctx, kErrorUnknownThread);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(info->mutex);
        if (info->status == kThreadDormant) {
            setReturn(ctx, kErrorDormant);
            return;
        }
        info->terminateRequested.store(1);
    }
    // Comes after the flag is set, so that a target released from a wait finds the request when it
    // continues.
    gate3Cancel(id, runtime, true);
    if (self)
        throw jxo::guest_time::ThreadExit();
    if (runsBelowCaller(runtime, id)) {
        // A handler ending the thread it runs on top of: that thread can only unwind once the
        // handler has returned, so there is nothing to wait for here.
        setReturn(ctx, 0);
        return;
    }
    // guestThreadBody resolves the waits it finds in exitWaiters, so this one must be on the list
    // before the caller parks.
    const auto wait = gate3Wait(ctx, runtime, kWaitTermination, id);
    {
        std::lock_guard<std::mutex> lock(info->mutex);
        info->exitWaiters.push_back(wait);
    }
    jxo::guest_time::gate3Park(wait, runtime);
    setReturn(ctx, wait->result);
}

void DeleteThread(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::int32_t id = static_cast<std::int32_t>(detail::a0(ctx));
    if (id == 0) {
        setReturn(ctx, kErrorIllegalThread);
        return;
    }
    const std::shared_ptr<ThreadInfo> info = lookupThreadInfo(id);
    if (!info) {
        setReturn(ctx, kErrorUnknownThread);
        return;
    }
    std::uint32_t freed = 0;
    {
        std::lock_guard<std::mutex> lock(info->mutex);
        // Only a dormant thread can be deleted. A running caller naming its own id therefore gets
        // kErrorNotDormant; ExitDeleteThread is the call for that.
        if (info->started || info->status != kThreadDormant) {
            setReturn(ctx, kErrorNotDormant);
            return;
        }
        // Takes the block out of the record under the lock and frees it after the entry is erased,
        // so no listed record points to freed memory.
        if (info->ownsStack && info->stack != 0) {
            freed = info->stack;
            info->stack = 0;
            info->stackSize = 0;
            info->ownsStack = 0;
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_thread_map_mutex);
        g_threads.erase(id);
    }
    if (freed != 0 && runtime)
        runtime->guestFree(freed);
    setReturn(ctx, 0);
}

// Writes a 48-byte status record, twelve words, to the guest address in a1. The status is worked
// out from the scheduler's context rather than from info->status; the other fields come from the
// record.
void ReferThreadStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::int32_t given = static_cast<std::int32_t>(detail::a0(ctx));
    const std::int32_t id = resolveId(given);
    const std::shared_ptr<ThreadInfo> info = callerOrLookup(ctx, given);
    if (!info) {
        setReturn(ctx, kErrorUnknownThread);
        return;
    }
    std::uint8_t* record = getMemRange(rdram, detail::a1(ctx), 48);
    if (!record) {
        setReturn(ctx, -1);
        return;
    }
    // info->mutex is taken before scheduler.mutex, the same order as in ChangeThreadPriority.
    // Taking them the other way round in one place could deadlock the two.
    std::lock_guard<std::mutex> lock(info->mutex);
    std::int32_t status = kThreadDormant;
    // Without a live context the status stays dormant. Blocked is tested first so that a thread
    // both waiting and suspended reports kThreadWaitSuspend; only the baton's current owner
    // reports kThreadRun.
    if (runtime) {
        jxo::guest_time::Scheduler& scheduler = runtime->scheduler;
        std::lock_guard<std::mutex> schedulerLock(scheduler.mutex);
        const auto found = scheduler.contexts.find(id);
        if (found != scheduler.contexts.end() && found->second.live) {
            const auto& context = found->second;
            if (context.blocked)
                status = context.suspendCount != 0 ? kThreadWaitSuspend : kThreadWait;
            else if (context.suspendCount != 0)
                status = kThreadSuspend;
            else if (scheduler.owner == id && !scheduler.free)
                status = kThreadRun;
            else
                status = kThreadReady;
        }
    }
    // The order is the guest's layout, with word i at offset 4 * i; currentPriority, for example,
    // is word 6 at offset 24.
    const std::uint32_t words[12] = {static_cast<std::uint32_t>(status),
                                     info->entry,
                                     info->stack,
                                     static_cast<std::uint32_t>(info->stackSize),
                                     info->gp,
                                     static_cast<std::uint32_t>(info->initPriority),
                                     static_cast<std::uint32_t>(info->currentPriority),
                                     info->attr,
                                     info->option,
                                     static_cast<std::uint32_t>(info->waitType),
                                     static_cast<std::uint32_t>(info->waitId),
                                     static_cast<std::uint32_t>(info->wakeupCount)};
    for (int i = 0; i < 12; ++i)
        detail::writeLe32(record + 4 * i, words[i]);
    setReturn(ctx, 0);
}

void SleepThread(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::shared_ptr<ThreadInfo> info = ensureCurrentThreadInfo(ctx);
    if (info->terminateRequested.load() != 0)
        throw jxo::guest_time::ThreadExit();
    {
        std::lock_guard<std::mutex> lock(info->mutex);
        // Uses up a wake-up that arrived early instead of parking. After two WakeupThread calls to
        // an awake thread, its next two sleeps return at once and the third one parks.
        if (info->wakeupCount != 0) {
            --info->wakeupCount;
            setReturn(ctx, 0);
            return;
        }
    }
    const auto wait = gate3Wait(ctx, runtime, kWaitSleep, 0);
    jxo::guest_time::gate3Park(wait, runtime);
    setReturn(ctx, wait->result);
}

void WakeupThread(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::int32_t id = static_cast<std::int32_t>(detail::a0(ctx));
    if (id == 0 || id == g_currentThreadId) {
        setReturn(ctx, kErrorIllegalThread);
        return;
    }
    const std::shared_ptr<ThreadInfo> info = lookupThreadInfo(id);
    if (!info) {
        setReturn(ctx, kErrorUnknownThread);
        return;
    }
    bool sleeping = false;
    {
        std::lock_guard<std::mutex> lock(info->mutex);
        if (info->status == kThreadDormant) {
            setReturn(ctx, kErrorDormant);
            return;
        }
        // The wait is cleared here, not when the sleeper next runs. A second WakeupThread before
        // then takes the other branch and is counted instead of being lost. A suspended sleeper
        // becomes kThreadSuspend and still needs its resume.
        if (info->waitType == kWaitSleep) {
            info->waitType = 0;
            info->waitId = 0;
            info->status = info->suspendCount != 0 ? kThreadSuspend : kThreadReady;
            sleeping = true;
        } else {
            ++info->wakeupCount;
        }
    }
    if (sleeping)
        runtime->scheduler.cancel(id, 0);
    setReturn(ctx, 0);
}

void CancelWakeupThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::shared_ptr<ThreadInfo> info = callerOrLookup(ctx, static_cast<std::int32_t>(detail::a0(ctx)));
    if (!info) {
        setReturn(ctx, kErrorUnknownThread);
        return;
    }
    std::lock_guard<std::mutex> lock(info->mutex);
    // Reading and clearing under one lock keeps a wake-up from slipping in between and vanishing
    // uncounted.
    setReturn(ctx, info->wakeupCount);
    info->wakeupCount = 0;
}

// Differs from CancelWakeupThread in that id 0 is refused and a missing record is never created.
void iCancelWakeupThread(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::int32_t id = static_cast<std::int32_t>(detail::a0(ctx));
    if (id == 0) {
        setReturn(ctx, kErrorIllegalThread);
        return;
    }
    const std::shared_ptr<ThreadInfo> info = lookupThreadInfo(id);
    if (!info) {
        setReturn(ctx, kErrorUnknownThread);
        return;
    }
    std::lock_guard<std::mutex> lock(info->mutex);
    setReturn(ctx, info->wakeupCount);
    info->wakeupCount = 0;
}

void SuspendThread(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::int32_t given = static_cast<std::int32_t>(detail::a0(ctx));
    const std::int32_t id = resolveId(given);
    const bool self = id == g_currentThreadId;
    const std::shared_ptr<ThreadInfo> info = callerOrLookup(ctx, given);
    if (!info) {
        setReturn(ctx, kErrorUnknownThread);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(info->mutex);
        if (info->status == kThreadDormant) {
            setReturn(ctx, kErrorDormant);
            return;
        }
        // Suspensions nest and are counted twice, once in the record and once in the scheduler's
        // context below. ResumeThread has to lower both counts.
        ++info->suspendCount;
        info->status = info->waitType != 0 ? kThreadWaitSuspend : kThreadSuspend;
    }
    {
        std::lock_guard<std::mutex> lock(runtime->scheduler.mutex);
        ++runtime->scheduler.contextUnlocked(id).suspendCount;
        bumpScheduler(runtime->scheduler);
    }
    // A caller that suspends itself gives way at this checkpoint instead of running on. It may
    // have been told to end in the meantime, so the flag is tested before returning to the guest.
    if (self) {
        runtime->gate3CheckpointSchedulerV1(-1);
        if (info->terminateRequested.load() != 0)
            throw jxo::guest_time::ThreadExit();
    }
    setReturn(ctx, 0);
}

void ResumeThread(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::int32_t id = resolveId(static_cast<std::int32_t>(detail::a0(ctx)));
    const std::shared_ptr<ThreadInfo> info = lookupThreadInfo(id);
    if (!info) {
        setReturn(ctx, kErrorUnknownThread);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(info->mutex);
        if (info->status == kThreadDormant) {
            setReturn(ctx, kErrorDormant);
            return;
        }
        if (info->suspendCount == 0) {
            setReturn(ctx, kErrorNotSuspended);
            return;
        }
        // Only the last resume changes the status: after two suspensions, the first resume leaves
        // a count of 1 and the thread still suspended. A thread that is also waiting goes back to
        // kThreadWait, not to ready.
        if (--info->suspendCount == 0)
            info->status = info->waitType != 0 ? kThreadWait : kThreadReady;
    }
    // Called for every successful resume, not just the last, because SuspendThread raised the
    // context's own count once per call.
    runtime->scheduler.resume(id);
    setReturn(ctx, 0);
}

void ChangeThreadPriority(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::int32_t given = static_cast<std::int32_t>(detail::a0(ctx));
    const std::int32_t id = resolveId(given);
    std::int32_t priority = static_cast<std::int32_t>(detail::a1(ctx));
    const std::shared_ptr<ThreadInfo> info = callerOrLookup(ctx, given);
    if (!info) {
        setReturn(ctx, kErrorUnknownThread);
        return;
    }
    std::lock_guard<std::mutex> lock(info->mutex);
    if (info->status == kThreadDormant) {
        setReturn(ctx, kErrorDormant);
        return;
    }
    // Priority 0 keeps the current one: at 40, it stays 40. Here out-of-range values are refused,
    // unlike in CreateThread, which clamps them; 128 or -1 gives kErrorIllegalPriority.
    if (priority == 0)
        priority = info->currentPriority > 0 ? info->currentPriority : 1;
    if (priority < 1 || priority > 127) {
        setReturn(ctx, kErrorIllegalPriority);
        return;
    }
    info->currentPriority = priority;
    if (runtime) {
        // The scheduler keeps its own copy of the priority, so it is updated along with the record
        // while both locks are held.
        std::lock_guard<std::mutex> schedulerLock(runtime->scheduler.mutex);
        bumpScheduler(runtime->scheduler);
        const auto found = runtime->scheduler.contexts.find(id);
        if (found != runtime->scheduler.contexts.end())
            found->second.priority = priority;
    }
    setReturn(ctx, 0);
}

void RotateThreadReadyQueue(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    std::uint32_t priority = detail::a0(ctx);
    // Priority 0 means the caller's own. The value is unsigned, so the limit test below also
    // refuses negative arguments.
    if (priority == 0)
        priority = static_cast<std::uint32_t>(ensureCurrentThreadInfo(ctx)->currentPriority);
    if (priority >= 128) {
        setReturn(ctx, kErrorIllegalPriority);
        return;
    }
    // Passes the priority whose queue is to rotate; the plain checkpoints elsewhere pass -1.
    runtime->gate3CheckpointSchedulerV1(static_cast<std::int32_t>(priority));
    setReturn(ctx, 0);
}

void ReleaseWaitThread(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::int32_t id = static_cast<std::int32_t>(detail::a0(ctx));
    // The caller is running, so it has no wait of its own to release.
    if (id == 0 || id == g_currentThreadId) {
        setReturn(ctx, kErrorIllegalThread);
        return;
    }
    const std::shared_ptr<ThreadInfo> info = lookupThreadInfo(id);
    if (!info) {
        setReturn(ctx, kErrorUnknownThread);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(info->mutex);
        // Checked so that a thread that is merely ready or suspended gets an error. The lock is
        // released before gate3Cancel is called.
        if (info->waitType == 0) {
            setReturn(ctx, kErrorNotWaiting);
            return;
        }
    }
    gate3Cancel(id, runtime, false);
    setReturn(ctx, 0);
}

} // namespace ps2_syscalls
