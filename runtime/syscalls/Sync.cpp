// Kernel waits on guest time and the two kinds of kernel object that threads wait on, counting
// semaphores and event flags. A blocking service marks its thread waiting, lists the wait with its
// object, gives the baton away and sleeps until a releaser, a callback or the stop resolves the wait;
// the waiters of one object are released in scheduler order.
#include "runtime/syscalls/ps2_syscalls.h"

#include "runtime/syscalls/ps2_syscalls_detail.h"

#include "runtime/ps2_runtime.h"
#include "runtime/ps2_scheduler.h"
#include "runtime/time/ps2_guest_time.h"
#include "runtime/stubs/ps2_stubs.h"

#include <algorithm>
#include <climits>

namespace ps2_syscalls {

using namespace ps2_kernel;

// Marks the current thread as waiting and opens its wait in the scheduler, but does not sleep. The
// caller lists the returned wait with its object and then passes it to gate3Park.
std::shared_ptr<jxo::guest_time::Scheduler::Wait> gate3Wait(R5900Context* ctx, PS2Runtime* runtime,
                                                            std::int32_t waitType, std::int32_t waitId)
{
    const std::shared_ptr<ThreadInfo> info = ensureCurrentThreadInfo(ctx);
    // Checked before anything is marked, so a thread that is to end leaves no trace of a wait
    // behind.
    if (info->terminateRequested.load() != 0)
        throw jxo::guest_time::ThreadExit();
    {
        std::lock_guard<std::mutex> lock(info->mutex);
        info->waitType = waitType;
        info->waitId = waitId;
        // A thread that is already suspended carries both states, so ending the wait alone does
        // not make it ready.
        info->status = info->suspendCount != 0 ? kThreadWaitSuspend : kThreadWait;
    }
    runtime->gate3SetWaitContextV1(ctx);
    return runtime->scheduler.wait(g_currentThreadId);
}

// Resolved waits are not always unlisted by whoever resolved them, so they are dropped here. The
// caller holds the object's mutex and updates its waitThreads.
void gate3Prune(std::vector<Gate3ObjectWait>& waiters)
{
    std::erase_if(waiters, [](const Gate3ObjectWait& w) { return !w.wait || w.wait->done.load(); });
}

void gate3Sort(std::vector<Gate3ObjectWait>& waiters, PS2Runtime* runtime)
{
    // Pruning first also removes null waits, so the comparison never receives one. The stable sort
    // keeps the listed order among waits of which neither precedes the other.
    gate3Prune(waiters);
    std::stable_sort(waiters.begin(), waiters.end(), [runtime](const Gate3ObjectWait& a, const Gate3ObjectWait& b) {
        return runtime->scheduler.precedes(a.wait, b.wait);
    });
}

namespace {

// Drops finished waits from one object and recounts them. The object is fetched under the table's
// lock and cleaned under its own, so the two are never held together here, and the shared pointer
// keeps it alive if it is deleted in between.
template <typename Info>
void pruneObject(std::unordered_map<std::int32_t, std::shared_ptr<Info>>& table, std::mutex& tableMutex,
                 std::int32_t id)
{
    std::shared_ptr<Info> object;
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        const auto found = table.find(id);
        if (found != table.end())
            object = found->second;
    }
    if (!object)
        return;
    std::lock_guard<std::mutex> lock(object->mutex);
    gate3Prune(object->waiters);
    object->waitThreads = static_cast<std::int32_t>(object->waiters.size());
}

} // namespace

// Ends another thread's wait from outside, with kErrorReleaseWait as its result. The order
// matters: read what the thread waits on, end the wait, prune the object's list, and only then
// reset the thread's record.
void gate3Cancel(std::int32_t threadId, PS2Runtime* runtime, bool terminate)
{
    std::int32_t waitType = 0;
    std::int32_t waitId = 0;
    // The wait's type and id are copied out now because they are needed for the pruning and are
    // cleared at the end.
    if (const std::shared_ptr<ThreadInfo> info = lookupThreadInfo(threadId)) {
        std::lock_guard<std::mutex> lock(info->mutex);
        waitType = info->waitType;
        waitId = info->waitId;
    }
    if (terminate)
        runtime->scheduler.terminate(threadId, kErrorReleaseWait);
    else
        runtime->scheduler.cancel(threadId, kErrorReleaseWait);
    // Follows the cancelling because pruning drops only waits that are already done.
    if (waitType == kWaitEventFlag)
        pruneObject(g_eventFlags, g_event_flag_map_mutex, waitId);
    else if (waitType == kWaitSema)
        pruneObject(g_semas, g_sema_map_mutex, waitId);
    if (const std::shared_ptr<ThreadInfo> info = lookupThreadInfo(threadId)) {
        std::lock_guard<std::mutex> lock(info->mutex);
        info->waitType = 0;
        info->waitId = 0;
        // A cancelled thread that is also suspended stays suspended; a terminated one is marked
        // ready whatever its suspend count.
        info->status = !terminate && info->suspendCount != 0 ? kThreadSuspend : kThreadReady;
    }
}

} // namespace ps2_syscalls

// ---- Semaphores and event flags ----

std::shared_ptr<SemaInfo> lookupSemaInfo(std::int32_t id)
{
    // The lock covers only the table. The returned pointer keeps the semaphore usable even if its
    // id is deleted right afterwards.
    std::lock_guard<std::mutex> lock(g_sema_map_mutex);
    const auto found = g_semas.find(id);
    return found == g_semas.end() ? nullptr : found->second;
}

std::shared_ptr<EventFlagInfo> lookupEventFlagInfo(std::int32_t id)
{
    std::lock_guard<std::mutex> lock(g_event_flag_map_mutex);
    const auto found = g_eventFlags.find(id);
    return found == g_eventFlags.end() ? nullptr : found->second;
}

namespace ps2_syscalls {
namespace {

using detail::setReturn;

// The three mode bits below added together: 0x01, 0x10 and 0x20. A mode with any other bit is
// refused.
constexpr std::uint32_t kEventFlagModeMask = 0x31;
constexpr std::uint32_t kEventFlagOr = 0x01;
constexpr std::uint32_t kEventFlagClear = 0x10;
constexpr std::uint32_t kEventFlagClearAll = 0x20;
// A bit of the flag's attr, not of a wait's mode, so it is no part of the mask above.
constexpr std::uint32_t kEventFlagMultipleWaiters = 0x02;

// The next id after `id`, going round to 1 instead of past the largest int.
std::int32_t nextId(std::int32_t id) { return id == INT_MAX ? 1 : id + 1; }

// The values accepted as a maximum count; CreateSema uses this to tell two parameter layouts
// apart.
bool inRange(std::uint32_t word) { return word >= 1 && word <= 65536; }

// With bits 0x5 and 0x6 requested, the OR mode holds because 0x4 is set, while the default mode
// fails because 0x2 is missing.
bool conditionHolds(std::uint32_t bits, std::uint32_t requested, std::uint32_t mode)
{
    return (mode & kEventFlagOr) != 0 ? (bits & requested) != 0 : (bits & requested) == requested;
}

// Clearing everything takes precedence when both clear bits are given. With bits 0x7 and 0x2
// requested, mode 0x10 leaves 0x5 and mode 0x20 leaves 0; without either the bits stay.
void applyClearing(std::uint32_t& bits, std::uint32_t requested, std::uint32_t mode)
{
    if ((mode & kEventFlagClearAll) != 0)
        bits = 0;
    else if ((mode & kEventFlagClear) != 0)
        bits &= ~requested;
}

// Resolves every waiter of an object being deleted, in release order, with -425.
void releaseAllDeleted(std::vector<Gate3ObjectWait>& waiters, std::int32_t& waitThreads, PS2Runtime* runtime)
{
    // The caller holds the object's mutex and has already taken the object out of its table, so no
    // new lookup can add a waiter to the list.
    gate3Sort(waiters, runtime);
    for (const Gate3ObjectWait& w : waiters)
        jxo::guest_time::gate3Resolve(w.wait, runtime, kErrorWaitDeleted, 0);
    waiters.clear();
    waitThreads = 0;
}

} // namespace

void CreateSema(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t address = detail::a0(ctx);
    if (address == 0 || !rdram) {
        setReturn(ctx, -1);
        return;
    }
    std::uint32_t words[6] = {};
    int read = 0;
    // Counts the complete words, up to six. A record that runs out of mapped memory is still
    // usable as far as it goes, and a word with a missing byte is not counted.
    for (; read < 6; ++read) {
        std::uint32_t word = 0;
        bool complete = true;
        for (std::uint32_t b = 0; b < 4; ++b) {
            const std::uint8_t* byte = getMemPtr(rdram, address + 4u * static_cast<std::uint32_t>(read) + b);
            if (!byte) {
                complete = false;
                break;
            }
            word |= static_cast<std::uint32_t>(*byte) << (8 * b);
        }
        if (!complete)
            break;
        words[read] = word;
    }
    // Both layouts need at least word 2, which holds the initial count.
    if (read < 3) {
        setReturn(ctx, -1);
        return;
    }
    auto sema = std::make_shared<SemaInfo>();
    std::int32_t maxCount = static_cast<std::int32_t>(words[1]);
    std::int32_t initCount = static_cast<std::int32_t>(words[2]);
    // Chooses between two record layouts. Word 3 is the maximum when it is plausible and either
    // word 1 is not or word 5 has a bit of 0x1E000000; attr and option are then words 0 and 1.
    // Otherwise word 1 is the maximum, with words 4 and 5. So words 0, 0, 1, 4 give a maximum of
    // 4, and words 0, 8, 2, 0 give 8.
    if (read > 3 && inRange(words[3]) && (!inRange(words[1]) || (words[5] & 0x1E000000u) != 0)) {
        sema->attr = words[0];
        sema->option = words[1];
        maxCount = static_cast<std::int32_t>(words[3]);
    } else if (read > 3) {
        sema->attr = words[4];
        sema->option = words[5];
    }
    // The maximum is at least 1 and the initial count is held between 0 and it: a maximum of 0
    // with an initial count of 5 becomes 1 and 1.
    sema->maxCount = maxCount > 1 ? maxCount : 1;
    sema->initCount = initCount > sema->maxCount ? sema->maxCount : std::max(initCount, 0);
    sema->count = sema->initCount;

    std::lock_guard<std::mutex> lock(g_sema_map_mutex);
    std::int32_t candidate = g_nextSemaId > 1 ? g_nextSemaId : 1;
    // The cursor moves on past every id tried, used or not: with 5 next but taken, 6 is returned
    // and 7 comes next. After 32767 taken ids the call gives up with -1.
    for (int tried = 0; tried < 32767; ++tried) {
        const std::int32_t id = candidate;
        candidate = nextId(candidate);
        g_nextSemaId = candidate;
        if (g_semas.count(id) != 0)
            continue;
        g_semas[id] = std::move(sema);
        setReturn(ctx, id);
        return;
    }
    setReturn(ctx, -1);
}

void DeleteSema(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::int32_t id = static_cast<std::int32_t>(detail::a0(ctx));
    std::shared_ptr<SemaInfo> sema;
    {
        std::lock_guard<std::mutex> lock(g_sema_map_mutex);
        const auto found = g_semas.find(id);
        if (found != g_semas.end()) {
            // Keeps the semaphore alive after the erase, for the release below and for woken
            // waiters that lock it once more.
            sema = found->second;
            g_semas.erase(found);
        }
    }
    if (!sema) {
        setReturn(ctx, kErrorUnknownSema);
        return;
    }
    std::lock_guard<std::mutex> lock(sema->mutex);
    releaseAllDeleted(sema->waiters, sema->waitThreads, runtime);
    setReturn(ctx, id);
}

// Gives the signal straight to the first waiter in release order, or raises the count when nobody
// waits.
void SignalSema(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::int32_t id = static_cast<std::int32_t>(detail::a0(ctx));
    const std::shared_ptr<SemaInfo> sema = lookupSemaInfo(id);
    if (!sema) {
        setReturn(ctx, kErrorUnknownSema);
        return;
    }
    std::lock_guard<std::mutex> lock(sema->mutex);
    gate3Sort(sema->waiters, runtime);
    if (!sema->waiters.empty()) {
        const Gate3ObjectWait first = sema->waiters.front();
        // The count is not raised, so no other thread can take the signal before the woken one
        // runs. The id passed here becomes the return value of its WaitSema.
        jxo::guest_time::gate3Resolve(first.wait, runtime, id, 0);
        sema->waiters.erase(sema->waiters.begin());
        sema->waitThreads = static_cast<std::int32_t>(sema->waiters.size());
        setReturn(ctx, id);
        return;
    }
    // Reached only without waiters, so a signal that can be handed over never reports an overflow.
    if (sema->count == sema->maxCount) {
        setReturn(ctx, kErrorSemaOverflow);
        return;
    }
    ++sema->count;
    setReturn(ctx, id);
}

void WaitSema(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::int32_t id = static_cast<std::int32_t>(detail::a0(ctx));
    const std::shared_ptr<SemaInfo> sema = lookupSemaInfo(id);
    if (!sema) {
        setReturn(ctx, kErrorUnknownSema);
        return;
    }
    std::shared_ptr<jxo::guest_time::Scheduler::Wait> wait;
    {
        std::lock_guard<std::mutex> lock(sema->mutex);
        if (sema->count != 0) {
            --sema->count;
            setReturn(ctx, id);
            return;
        }
        // Opened and listed under the same lock that saw the count at 0, so a signal cannot fall
        // between the test and the listing and be missed.
        wait = gate3Wait(ctx, runtime, kWaitSema, id);
        sema->waiters.push_back({wait, 0, 0});
        ++sema->waitThreads;
    }
    // Parked with the mutex released, because SignalSema and DeleteSema need it to end the wait.
    jxo::guest_time::gate3Park(wait, runtime);
    {
        std::lock_guard<std::mutex> lock(sema->mutex);
        // Removes this thread's own entry if whoever ended the wait left it listed, and brings the
        // waiter count back in step.
        gate3Prune(sema->waiters);
        sema->waitThreads = static_cast<std::int32_t>(sema->waiters.size());
    }
    // The id after a signal, or the error given by a deletion or a cancelled wait.
    setReturn(ctx, wait->result);
}

void PollSema(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::int32_t id = static_cast<std::int32_t>(detail::a0(ctx));
    const std::shared_ptr<SemaInfo> sema = lookupSemaInfo(id);
    if (!sema) {
        setReturn(ctx, kErrorUnknownSema);
        return;
    }
    std::lock_guard<std::mutex> lock(sema->mutex);
    // Never waits and never touches the waiter list; a count of 0 is reported as an error.
    if (sema->count > 0) {
        --sema->count;
        setReturn(ctx, id);
    } else {
        setReturn(ctx, kErrorSemaZero);
    }
}

void ReferSemaStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::shared_ptr<SemaInfo> sema = lookupSemaInfo(static_cast<std::int32_t>(detail::a0(ctx)));
    if (!sema) {
        setReturn(ctx, kErrorUnknownSema);
        return;
    }
    std::uint8_t* record = getMemRange(rdram, detail::a1(ctx), 24);
    if (!record) {
        setReturn(ctx, -1);
        return;
    }
    std::lock_guard<std::mutex> lock(sema->mutex);
    // The record's word order: current, maximum and initial count, waiting threads, then attr and
    // option. All are taken under one lock, so they belong together.
    const std::uint32_t words[6] = {static_cast<std::uint32_t>(sema->count),
                                    static_cast<std::uint32_t>(sema->maxCount),
                                    static_cast<std::uint32_t>(sema->initCount),
                                    static_cast<std::uint32_t>(sema->waitThreads),
                                    sema->attr,
                                    sema->option};
    for (int i = 0; i < 6; ++i)
        detail::writeLe32(record + 4 * i, words[i]);
    setReturn(ctx, 0);
}

void CreateEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    auto flag = std::make_shared<EventFlagInfo>();
    // A record that cannot be read does not fail the call; the flag is then created with the
    // fields it starts out with.
    if (const std::uint8_t* record = getMemRange(rdram, detail::a0(ctx), 12)) {
        flag->attr = detail::readLe32(record);
        flag->option = detail::readLe32(record + 4);
        flag->initBits = detail::readLe32(record + 8);
        flag->bits = flag->initBits;
    }
    // Ids follow the counter; once it has gone round, an id still in use is passed over, so a live
    // flag is never replaced. The table can never hold every id, so the search ends.
    std::lock_guard<std::mutex> lock(g_event_flag_map_mutex);
    std::int32_t id = g_nextEventFlagId;
    g_nextEventFlagId = nextId(g_nextEventFlagId);
    while (g_eventFlags.count(id) != 0) {
        id = g_nextEventFlagId;
        g_nextEventFlagId = nextId(g_nextEventFlagId);
    }
    g_eventFlags[id] = std::move(flag);
    setReturn(ctx, id);
}

void DeleteEventFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::int32_t id = static_cast<std::int32_t>(detail::a0(ctx));
    std::shared_ptr<EventFlagInfo> flag;
    {
        std::lock_guard<std::mutex> lock(g_event_flag_map_mutex);
        const auto found = g_eventFlags.find(id);
        if (found != g_eventFlags.end()) {
            flag = found->second;
            g_eventFlags.erase(found);
        }
    }
    if (!flag) {
        setReturn(ctx, kErrorUnknownEventFlag);
        return;
    }
    // The flag has left the table by now, so only threads that already hold it can still be
    // waiting on this mutex. Success returns 0, where DeleteSema returns the id.
    std::lock_guard<std::mutex> lock(flag->mutex);
    releaseAllDeleted(flag->waiters, flag->waitThreads, runtime);
    setReturn(ctx, 0);
}

// Adds bits and releases, in release order, the waiters whose condition now holds. Clearing by one
// waiter counts for those after it: with bits 0x3, a first waiter that wants 0x1 and clears it
// leaves 0x2, so a second that needs all of 0x3 goes on waiting.
void SetEventFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::shared_ptr<EventFlagInfo> flag = lookupEventFlagInfo(static_cast<std::int32_t>(detail::a0(ctx)));
    if (!flag) {
        setReturn(ctx, kErrorUnknownEventFlag);
        return;
    }
    std::lock_guard<std::mutex> lock(flag->mutex);
    flag->bits |= detail::a1(ctx);
    gate3Sort(flag->waiters, runtime);
    for (const Gate3ObjectWait& w : flag->waiters) {
        if (!conditionHolds(flag->bits, w.bits, w.mode))
            continue;
        // Resolved before the clearing, so the waiter is told the bits that satisfied it.
        jxo::guest_time::gate3Resolve(w.wait, runtime, 0, flag->bits);
        applyClearing(flag->bits, w.bits, w.mode);
    }
    // Released waiters are removed only after the loop, since erasing inside it would invalidate
    // the iteration.
    gate3Prune(flag->waiters);
    flag->waitThreads = static_cast<std::int32_t>(flag->waiters.size());
    setReturn(ctx, 0);
}

void ClearEventFlag(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const std::shared_ptr<EventFlagInfo> flag = lookupEventFlagInfo(static_cast<std::int32_t>(detail::a0(ctx)));
    if (!flag) {
        setReturn(ctx, kErrorUnknownEventFlag);
        return;
    }
    std::lock_guard<std::mutex> lock(flag->mutex);
    // The argument names the bits to keep, not those to clear: bits 0x7 with 0x5 leave 0x5. No
    // waiter is looked at here.
    flag->bits &= detail::a1(ctx);
    setReturn(ctx, 0);
}

// Returns at once when the condition already holds and otherwise waits for SetEventFlag, a
// deletion or a cancelling. Mode, pattern and id are checked in that order, which decides the
// error when several are wrong.
void WaitEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    const std::int32_t id = static_cast<std::int32_t>(detail::a0(ctx));
    const std::uint32_t requested = detail::a1(ctx);
    const std::uint32_t mode = detail::a2(ctx);
    const std::uint32_t patternAddress = detail::a3(ctx);
    if ((mode & ~kEventFlagModeMask) != 0) {
        setReturn(ctx, kErrorIllegalMode);
        return;
    }
    // An empty pattern would always hold in the default mode and never in the OR mode.
    if (requested == 0) {
        setReturn(ctx, kErrorEventFlagZeroPattern);
        return;
    }
    const std::shared_ptr<EventFlagInfo> flag = lookupEventFlagInfo(id);
    if (!flag) {
        setReturn(ctx, kErrorUnknownEventFlag);
        return;
    }
    std::int32_t result = 0;
    std::uint32_t seen = 0;
    std::shared_ptr<jxo::guest_time::Scheduler::Wait> wait;
    {
        std::lock_guard<std::mutex> lock(flag->mutex);
        // Finished waits must go first, or one still listed would count as another waiter and
        // refuse this thread.
        gate3Prune(flag->waiters);
        if ((flag->attr & kEventFlagMultipleWaiters) == 0 && !flag->waiters.empty()) {
            setReturn(ctx, kErrorEventFlagMultiWaiter);
            return;
        }
        if (conditionHolds(flag->bits, requested, mode)) {
            seen = flag->bits;
            applyClearing(flag->bits, requested, mode);
        } else {
            // Listed under the lock that saw the condition fail, so a SetEventFlag in between
            // cannot be missed.
            wait = gate3Wait(ctx, runtime, kWaitEventFlag, id);
            flag->waiters.push_back({wait, requested, mode});
            ++flag->waitThreads;
        }
    }
    if (wait) {
        jxo::guest_time::gate3Park(wait, runtime);
        {
            std::lock_guard<std::mutex> lock(flag->mutex);
            gate3Prune(flag->waiters);
            flag->waitThreads = static_cast<std::int32_t>(flag->waiters.size());
        }
        // SetEventFlag has already done the clearing for this waiter, so the bits are not touched
        // again; detail carries the pattern from before it.
        result = wait->result;
        seen = wait->detail;
    }
    // The pattern is written only on success; after an error the guest's word keeps its old value.
    if (result == 0 && patternAddress != 0)
        if (std::uint8_t* word = getMemRange(rdram, patternAddress, 4))
            detail::writeLe32(word, seen);
    setReturn(ctx, result);
}

void PollEventFlag(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::uint32_t requested = detail::a1(ctx);
    const std::uint32_t mode = detail::a2(ctx);
    const std::uint32_t patternAddress = detail::a3(ctx);
    if ((mode & ~kEventFlagModeMask) != 0) {
        setReturn(ctx, kErrorIllegalMode);
        return;
    }
    if (requested == 0) {
        setReturn(ctx, kErrorEventFlagZeroPattern);
        return;
    }
    const std::shared_ptr<EventFlagInfo> flag = lookupEventFlagInfo(static_cast<std::int32_t>(detail::a0(ctx)));
    if (!flag) {
        setReturn(ctx, kErrorUnknownEventFlag);
        return;
    }
    std::uint8_t* word = patternAddress != 0 ? getMemRange(rdram, patternAddress, 4) : nullptr;
    std::lock_guard<std::mutex> lock(flag->mutex);
    // Another thread's wait refuses even a poll whose condition holds, unless the flag allows
    // several waiters.
    if ((flag->attr & kEventFlagMultipleWaiters) == 0 && flag->waitThreads > 0) {
        setReturn(ctx, kErrorEventFlagMultiWaiter);
        return;
    }
    if (!conditionHolds(flag->bits, requested, mode)) {
        setReturn(ctx, kErrorEventFlagCondition);
        return;
    }
    // Written before the clearing, so the guest sees the bits that met the condition. Without a
    // usable address only this write is left out.
    if (word)
        detail::writeLe32(word, flag->bits);
    applyClearing(flag->bits, requested, mode);
    setReturn(ctx, 0);
}

void ReferEventFlagStatus(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const std::shared_ptr<EventFlagInfo> flag = lookupEventFlagInfo(static_cast<std::int32_t>(detail::a0(ctx)));
    if (!flag) {
        setReturn(ctx, kErrorUnknownEventFlag);
        return;
    }
    const std::uint32_t address = detail::a1(ctx);
    std::uint8_t* record = address != 0 ? getMemRange(rdram, address, 28) : nullptr;
    if (!record) {
        setReturn(ctx, -1);
        return;
    }
    std::lock_guard<std::mutex> lock(flag->mutex);
    // Seven words fill the 28-byte record; the last two are always 0.
    const std::uint32_t words[7] = {
        flag->attr, flag->option, flag->initBits, flag->bits, static_cast<std::uint32_t>(flag->waitThreads), 0, 0};
    for (int i = 0; i < 7; ++i)
        detail::writeLe32(record + 4 * i, words[i]);
    setReturn(ctx, 0);
}

} // namespace ps2_syscalls
