// Interrupt and DMA handlers, alarms and the VSync wait: the two handler lists with their kernel calls,
// DMAC handlers run on the host thread that completes a DMA, the delivery of due alarms and pending
// INTC causes on guest time, and the wait for the next VBlank start.
#include "runtime/syscalls/ps2_syscalls.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/syscalls/ps2_syscalls_detail.h"

#include "runtime/switches/ps2_env.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_scheduler.h"
#include "runtime/time/ps2_guest_time.h"
#include "runtime/stubs/ps2_stubs.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace ps2_syscalls {

using detail::setReturn;

namespace interrupt_state {
// Guards both handler lists, their id and order counters and the DMAC mask. It is not recursive,
// so no guest handler may run while it is held.
std::mutex g_irq_handler_mutex;
// One bit per cause, all set at the start: a DMAC cause gets through until DisableDmac clears its
// bit.
std::uint32_t g_enabled_dmac_mask = 0xFFFFFFFFu;
// Travels with the snapshot counters. EnableIntc and DisableIntc change the temporal owner's
// intcMask instead, and deliverIntc reads that one.
std::uint32_t g_enabled_intc_mask = 0xFFFFFFFFu;
std::mutex g_vsync_flag_mutex;
VSyncFlagRegistration g_vsync_registration{};
std::uint64_t g_vsync_tick_counter = 0;
} // namespace interrupt_state

using namespace interrupt_state;

// Keyed by handler id. Each list counts its own ids, so the same id can be live in both, and a
// snapshot record needs its kind to tell them apart.
std::unordered_map<std::int32_t, IrqHandlerInfo> g_intcHandlers;
std::unordered_map<std::int32_t, IrqHandlerInfo> g_dmacHandlers;
std::int32_t g_nextIntcHandlerId = 1;
std::int32_t g_nextDmacHandlerId = 1;
// Lower orders run first. Head orders count down from 0 and tail orders up from 1000, so the first
// head handler gets -1 and the first tail handler 1001.
std::int32_t g_intc_head_order = 0;
std::int32_t g_intc_tail_order = 1000;
std::int32_t g_dmac_head_order = 0;
std::int32_t g_dmac_tail_order = 1000;

namespace {

constexpr std::uint32_t kHandlerStackSize = 0x4000;
constexpr std::uint32_t kReportLimit = 8;

std::atomic<std::uint32_t> s_handlerExceptionReports{0};

bool dmaTraceOn()
{
    // The environment is read on the first call only; changing the variable later has no effect.
    static const bool on = jxo::env::onWhenNotExactlyZero("JXO_DMA_KICK_PC");
    return on;
}

// Bits 0, 10 and 16 must be set and bits 1 and 2 clear; the others are ignored. 0x10401 passes,
// 0x10403 does not.
bool interruptible(const R5900Context* ctx) { return (ctx->cop0Status & 0x10407u) == 0x10401u; }

// Throws when the runtime or its owner is missing, so callers can use the reference without a test
// of their own.
jxo::guest_time::TemporalOwner& ownerOf(PS2Runtime* runtime)
{
    if (!runtime || !runtime->temporalOwner)
        throw std::logic_error("Gate3 temporal profile unbound");
    return *runtime->temporalOwner;
}

// Shared by both Add calls. Besides the four arguments it records the caller's gp and sp, because
// the handler later runs in another context and needs the gp of the code that registered it.
void addHandler(R5900Context* ctx, std::unordered_map<std::int32_t, IrqHandlerInfo>& list, std::int32_t& nextId,
                std::int32_t& headOrder, std::int32_t& tailOrder)
{
    IrqHandlerInfo info;
    info.cause = detail::a0(ctx);
    info.handler = detail::a1(ctx);
    const std::uint32_t next = detail::a2(ctx);
    info.arg = detail::a3(ctx);
    info.gp = detail::arg(ctx, 28);
    info.sp = detail::arg(ctx, 29);
    info.enabled = true;
    {
        // Order, id and insertion share one lock, so two threads adding at once cannot get the
        // same id.
        std::lock_guard<std::mutex> lock(g_irq_handler_mutex);
        // Counters a snapshot restored may sit at their limits: they wrap as 32-bit words do.
        const auto step = [](std::int32_t& counter, std::uint32_t delta) {
            // Done on unsigned words because signed overflow is undefined. Adding 0xFFFFFFFF steps
            // down by one: 0 becomes -1.
            counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + delta);
            return counter;
        };
        // The counter is stepped before use. Handlers added at the head get -1, then -2, so the
        // latest runs first; those added at the tail get 1001, then 1002, and run in the order
        // they were added. A nonzero a2 only selects the tail.
        info.order = next == 0 ? step(headOrder, 0xFFFFFFFFu) : step(tailOrder, 1);
        // Ids run from 1 to the largest int and then start again at 1, passing over ids still in use,
        // so a live handler is never replaced and every id can be removed; a counter below 1, as a
        // snapshot may restore it, starts at 1 too. The list can never hold every id, so the search ends.
        const auto takeId = [&nextId] {
            const std::int32_t id = nextId < 1 ? 1 : nextId;
            nextId = id == INT32_MAX ? 1 : id + 1;
            return id;
        };
        // With the counter at INT32_MAX and that id in use, the next try is 1, then 2, until a
        // free one turns up.
        info.id = takeId();
        while (list.count(info.id) != 0)
            info.id = takeId();
        list[info.id] = info;
    }
    setReturn(ctx, info.id);
}

// The cause must match the one registered, so an id given with another cause removes nothing. The
// guest gets 0 whether or not a handler went.
void removeHandler(R5900Context* ctx, std::unordered_map<std::int32_t, IrqHandlerInfo>& list)
{
    const std::uint32_t cause = detail::a0(ctx);
    const std::int32_t id = static_cast<std::int32_t>(detail::a1(ctx));
    if (id >= 1) {
        std::lock_guard<std::mutex> lock(g_irq_handler_mutex);
        const auto found = list.find(id);
        if (found != list.end() && found->second.cause == cause)
            list.erase(found);
    }
    setReturn(ctx, 0);
}

// Finds the handler by id alone. A disabled handler keeps its entry and order, so enabling it
// again restores its old place; an unknown id still returns 0.
void enableHandler(R5900Context* ctx, std::unordered_map<std::int32_t, IrqHandlerInfo>& list, bool enabled)
{
    {
        std::lock_guard<std::mutex> lock(g_irq_handler_mutex);
        const auto found = list.find(static_cast<std::int32_t>(detail::a1(ctx)));
        if (found != list.end())
            found->second.enabled = enabled;
    }
    setReturn(ctx, 0);
}

void setIntcCause(R5900Context* ctx, PS2Runtime* runtime, bool enabled)
{
    jxo::guest_time::TemporalOwner& owner = ownerOf(runtime);
    // Bumped before the owner's state is touched, as in gate3DeliverTemporal and gate3SyncV; keep
    // that order when adding a change to the owner.
    jxo::guest_time::quiet_generation.fetch_add(1);
    const std::uint32_t cause = detail::a0(ctx);
    // Shifting a 32-bit word by 32 or more is undefined, so larger causes change nothing, yet the
    // call still returns 0.
    if (cause < 32) {
        if (enabled)
            owner.intcMask |= 1u << cause;
        else
            owner.intcMask &= ~(1u << cause);
    }
    setReturn(ctx, 0);
}

// Works on the mask in interrupt_state under the handler mutex, not on the temporal owner, because
// dispatchDmacHandlersForCause reads it from whichever host thread completes a DMA.
void setDmacCause(R5900Context* ctx, bool enabled)
{
    const std::uint32_t cause = detail::a0(ctx);
    if (cause < 32) {
        std::lock_guard<std::mutex> lock(g_irq_handler_mutex);
        if (enabled)
            g_enabled_dmac_mask |= 1u << cause;
        else
            g_enabled_dmac_mask &= ~(1u << cause);
    }
    setReturn(ctx, 0);
}

// The DMAC handler stacks of this host thread: one per nesting depth of dispatches, carved once from
// the runtime's async callback area and reused by every later dispatch at that depth.
struct HandlerStacks {
    // The runtime the cached tops were carved from; the cache is dropped when another one
    // dispatches on this thread.
    PS2Runtime* runtime = nullptr;
    // Initial stack pointer for each depth; 0 marks a depth with no stack carved yet.
    std::vector<std::uint32_t> tops;
    // Number of DMAC handlers now active on this thread, kept by NestedDispatch.
    std::uint32_t depth = 0;
};

HandlerStacks& handlerStacks()
{
    // Being per thread, these fields need no lock, and handlers on two host threads get separate
    // guest stacks.
    thread_local HandlerStacks stacks;
    return stacks;
}

// Carves the next 16 KiB below the area's top, below the main thread's reserved stack when the two
// would overlap; 0 when the area is used up.
std::uint32_t carveHandlerStack(PS2Runtime& runtime)
{
    std::lock_guard<std::mutex> lock(runtime.upperHeapMutex);
    // Rounded down to 16 bytes. If the area's top is 0x1F00008 and nothing overlaps, top is
    // 0x1F00000, bottom 0x1EFC000, and the caller gets 0x1EFFFF0.
    std::uint32_t top = std::min<std::uint32_t>(runtime.upperHeapTop, ps2_map::kRdramSize) & ~15u;
    // Keeps the unsigned subtraction below from wrapping, and also refuses a stack that would
    // start at address 0.
    if (top <= kHandlerStackSize)
        return 0;
    std::uint32_t bottom = top - kHandlerStackSize;
    // Both ranges exclude their end, so a handler stack that only touches the main stack is no
    // overlap. After the move below mainStackBase, any room left above the main stack is not used
    // by later carves.
    if (runtime.mainStackRecorded && bottom < runtime.mainStackEnd && top > runtime.mainStackBase) {
        top = runtime.mainStackBase & ~15u;
        if (top <= kHandlerStackSize)
            return 0;
        bottom = top - kHandlerStackSize;
    }
    if (bottom < runtime.upperHeapFloor)
        return 0;
    // The area only shrinks here: a carved stack is not given back but reused through the thread's
    // cache. The 16 bytes left above the returned pointer are added back by handlerStackTop when
    // it works out the bottom.
    runtime.upperHeapTop = bottom;
    return top - 16;
}

// The stack top for a handler at the current nesting depth, or 0 after the failure has stopped the run.
std::uint32_t handlerStackTop(PS2Runtime& runtime)
{
    // Must be called before NestedDispatch raises the depth: the current depth is the index of the
    // stack to use, 0 for a dispatch that is not inside another.
    HandlerStacks& stacks = handlerStacks();
    if (stacks.runtime != &runtime) {
        stacks.runtime = &runtime;
        stacks.tops.clear();
    }
    if (stacks.depth < stacks.tops.size() && stacks.tops[stacks.depth] != 0) {
        // A runtime at the address of an earlier one has not carved this stack: its area's top still
        // lies above it.
        const std::uint32_t bottom = stacks.tops[stacks.depth] + 16 - kHandlerStackSize;
        std::lock_guard<std::mutex> lock(runtime.upperHeapMutex);
        if (bottom >= runtime.upperHeapTop)
            return stacks.tops[stacks.depth];
        stacks.tops.clear();
    }
    const std::uint32_t top = carveHandlerStack(runtime);
    if (top == 0) {
        std::fprintf(stderr, "[DMAC] async callback-stack reservation failed\n");
        // Set before the scheduler is stopped and the waiters are notified, so a thread that runs
        // on after either call finds the flag already up.
        runtime.stopFlag.store(true);
        runtime.scheduler.stop(jxo::guest_time::Scheduler::kStopResult);
        notifyRuntimeStop();
        return 0;
    }
    // Never shrinks, so stacks of deeper levels survive. After the cache was cleared at depth 2,
    // slots 0 and 1 are filled with 0 and carved when next needed.
    stacks.tops.resize(std::max<std::size_t>(stacks.tops.size(), stacks.depth + 1), 0);
    stacks.tops[stacks.depth] = top;
    return top;
}

// Counts one running handler for its scope. The destructor also runs when a TemporalCut leaves the
// dispatch, without which the thread's later dispatches would start one level too deep.
struct NestedDispatch {
    NestedDispatch() { ++handlerStacks().depth; }
    ~NestedDispatch() { --handlerStacks().depth; }
    NestedDispatch(const NestedDispatch&) = delete;
    NestedDispatch& operator=(const NestedDispatch&) = delete;
};

// A handler that passes a checkpoint or waits makes its own context, which lives only while it runs,
// the thread's wait context; the caller's comes back however the dispatch ends.
class WaitContextKept {
public:
    explicit WaitContextKept(PS2Runtime& runtime) : m_runtime(runtime), m_context(runtime.gate3WaitContextV1()) {}
    ~WaitContextKept()
    {
        // Writes only when a handler really changed the context.
        if (m_runtime.gate3WaitContextV1() != m_context)
            m_runtime.gate3SetWaitContextV1(m_context);
    }
    WaitContextKept(const WaitContextKept&) = delete;
    WaitContextKept& operator=(const WaitContextKept&) = delete;

private:
    PS2Runtime& m_runtime;
    R5900Context* m_context;
};

// Sign-extends, the form in which the R5900 keeps a 32-bit word in a 64-bit register: 0x80001000
// is stored as 0xFFFFFFFF80001000.
void setRegister(R5900Context& ctx, int reg, std::uint32_t value)
{
    ctx.gpr[reg].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// Handlers of pending and enabled causes 0 to 31, in delivery order: cause, then order, then id.
std::vector<IrqHandlerInfo> pendingIntcHandlers(std::uint32_t pending)
{
    // Copies, so the callbacks run without the lock and may themselves add or remove handlers. One
    // removed during a delivery can still run from its copy in that round.
    std::vector<IrqHandlerInfo> selected;
    {
        std::lock_guard<std::mutex> lock(g_irq_handler_mutex);
        // The cause is tested against 32 before it is used as a shift count.
        for (const auto& [id, info] : g_intcHandlers)
            if (info.enabled && info.handler != 0 && info.cause < 32 && (pending & (1u << info.cause)) != 0)
                selected.push_back(info);
    }
    // The map has no fixed order. Ids are unique within the list, so the three keys leave no ties
    // and equal state gives equal delivery order.
    std::sort(selected.begin(), selected.end(), [](const IrqHandlerInfo& a, const IrqHandlerInfo& b) {
        if (a.cause != b.cause)
            return a.cause < b.cause;
        if (a.order != b.order)
            return a.order < b.order;
        return a.id < b.id;
    });
    return selected;
}

// Runs the guest handlers of INTC causes that are both raised and unmasked. It clears no status
// bit itself; a bit that stays set makes the next call deliver the cause again.
void deliverIntc(R5900Context* ctx, PS2Runtime* runtime, jxo::guest_time::TemporalOwner& owner)
{
    if (!interruptible(ctx) || (owner.intcStat & owner.intcMask) == 0)
        return;
    if ((owner.intcStat & 0x2u) != 0) {
        // SBUS: latch the counts of timers 0 and 1 at the current guest time.
        jxo::guest_time::quiet_generation.fetch_add(1);
        // The timers are about to move, so the cached deadline is dropped. They must be advanced
        // before the counts are read, or hold would get the counts of an earlier moment.
        owner.cachedDeadline = 0;
        owner.timers.advance_to(owner.now);
        owner.timers.timers[0].hold = static_cast<std::uint16_t>(owner.timers.timers[0].count);
        owner.timers.timers[1].hold = static_cast<std::uint16_t>(owner.timers.timers[1].count);
    }
    const std::vector<IrqHandlerInfo> handlers = pendingIntcHandlers(owner.intcStat & owner.intcMask);
    // Returning before the policy check means an unresolved policy throws only when there is a
    // handler to run.
    if (handlers.empty())
        return;
    if (!runtime->intcAckPolicyResolved)
        throw std::logic_error("Gate3 guest INTC handler: kernel acknowledge policy unresolved");
    bool haveLast = false;
    std::uint32_t lastCause = 0;
    for (const IrqHandlerInfo& info : handlers) {
        // Status and mask are tested again at the first handler of each cause only. With handlers
        // for causes 2, 2 and 3, the second one still runs if the first acknowledged cause 2,
        // while cause 3 is skipped if a callback has cleared or masked it meanwhile.
        if (!(haveLast && info.cause == lastCause)) {
            if (!interruptible(ctx) || (owner.intcStat & owner.intcMask & (1u << info.cause)) == 0)
                continue;
            lastCause = info.cause;
            haveLast = true;
        }
        runtime->gate3RunCallbackV1(ctx, info.handler, info.gp, info.cause, info.arg, 0, true, 0);
        // The callback may have brought the run to its end; the remaining handlers are then
        // dropped.
        if (owner.schedule.terminal)
            return;
    }
}

} // namespace

void AddIntcHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    // Checked at registration too, so the guest fails at the call itself and not at some later
    // interrupt.
    if (!runtime || !runtime->intcAckPolicyResolved)
        throw std::logic_error("Gate3 guest INTC handler: kernel acknowledge policy unresolved");
    addHandler(ctx, g_intcHandlers, g_nextIntcHandlerId, g_intc_head_order, g_intc_tail_order);
}

void AddDmacHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    addHandler(ctx, g_dmacHandlers, g_nextDmacHandlerId, g_dmac_head_order, g_dmac_tail_order);
}

void RemoveIntcHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { removeHandler(ctx, g_intcHandlers); }
void RemoveDmacHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { removeHandler(ctx, g_dmacHandlers); }
void EnableIntc(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) { setIntcCause(ctx, runtime, true); }
void DisableIntc(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) { setIntcCause(ctx, runtime, false); }
// The i-forms, meant for use inside interrupt handlers, do exactly what the plain calls do.
void iEnableIntc(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) { setIntcCause(ctx, runtime, true); }
void iDisableIntc(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime) { setIntcCause(ctx, runtime, false); }
void EnableDmac(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setDmacCause(ctx, true); }
void DisableDmac(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setDmacCause(ctx, false); }
void iEnableDmac(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setDmacCause(ctx, true); }
void iDisableDmac(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setDmacCause(ctx, false); }
void EnableIntcHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { enableHandler(ctx, g_intcHandlers, true); }
void DisableIntcHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { enableHandler(ctx, g_intcHandlers, false); }
void EnableDmacHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { enableHandler(ctx, g_dmacHandlers, true); }
void DisableDmacHandler(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { enableHandler(ctx, g_dmacHandlers, false); }

void dispatchDmacHandlersForCause(std::uint8_t* rdram, PS2Runtime* runtime, std::uint32_t cause)
{
    if (!rdram || !runtime)
        return;
    const bool trace = dmaTraceOn();
    std::vector<IrqHandlerInfo> handlers;
    {
        std::lock_guard<std::mutex> lock(g_irq_handler_mutex);
        // A masked cause is dropped: nothing here remembers it for a later EnableDmac. Causes of
        // 32 and above have no mask bit and pass.
        if (cause < 32 && (g_enabled_dmac_mask & (1u << cause)) == 0) {
            if (trace)
                std::fprintf(stderr, "[dma-irq] cause=%u MASKED (enabled-mask=%08x, %zu handlers registered)\n", cause,
                             g_enabled_dmac_mask, g_dmacHandlers.size());
            return;
        }
        handlers.reserve(g_dmacHandlers.size());
        // Copied out because a handler may call AddDmacHandler or RemoveDmacHandler, which would
        // lock the same mutex on this thread and never return.
        for (const auto& [id, info] : g_dmacHandlers)
            if (info.enabled && info.cause == cause && info.handler != 0)
                handlers.push_back(info);
    }
    std::sort(handlers.begin(), handlers.end(), [](const IrqHandlerInfo& a, const IrqHandlerInfo& b) {
        return a.order != b.order ? a.order < b.order : a.id < b.id;
    });
    if (trace) {
        std::fprintf(stderr, "[dma-irq] cause=%u dispatching %zu handler(s):", cause, handlers.size());
        for (const IrqHandlerInfo& info : handlers)
            std::fprintf(stderr, " %08x", info.handler);
        std::fprintf(stderr, "\n");
    }
    // Declared outside the loop so that one restore covers all handlers, including an early return
    // and an exception.
    const WaitContextKept waitContext(*runtime);
    for (const IrqHandlerInfo& info : handlers) {
        if (!runtime->hasFunction(info.handler))
            continue;
        // Handlers at one depth run one after another and share a stack. A dispatch started from
        // inside a handler finds the depth raised and gets the next one. Zero means the run is
        // stopping, so the remaining handlers are skipped.
        const std::uint32_t sp = handlerStackTop(*runtime);
        if (sp == 0)
            return;
        NestedDispatch nested;
        // A fresh context for each handler, so registers left by one do not reach the next.
        R5900Context ctx;
        setRegister(ctx, 4, cause);
        setRegister(ctx, 5, info.arg);
        setRegister(ctx, 28, info.gp);
        setRegister(ctx, 29, sp);
        ctx.pc = info.handler;
        // With status 0 the interruptible test fails, so deliverIntc runs no INTC handler on top
        // of this one unless the handler changes its own status.
        ctx.cop0Status = 0;
        try {
            // Each host function runs a piece of guest code and leaves the next address in pc. The
            // loop follows it until pc is 0, the run stops, or no function exists for the address.
            while (ctx.pc != 0 && !runtime->stopFlag.load()) {
                if (!runtime->hasFunction(ctx.pc))
                    break;
                runtime->lookupFunction(ctx.pc)(rdram, &ctx, runtime);
            }
        } catch (const jxo::guest_time::ThreadExit&) {
        } catch (const jxo::guest_time::TemporalCut&) {
            // The bounded run ends here: no guest code runs past the cut, and the cut is no handler failure.
            throw;
        } catch (const std::exception& e) {
            // Past the limit, which all threads share, exceptions are still swallowed but no
            // longer printed. Either way the next handler gets its turn.
            if (detail::underLimit(s_handlerExceptionReports, kReportLimit))
                std::fprintf(stderr, "[DMAC] handler 0x%x threw exception: %s\n", info.handler, e.what());
        }
    }
}

void SetAlarm(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    if (!runtime || !runtime->guestAlarmDispatchResolved)
        throw std::logic_error("Gate3 guest alarm: kernel dispatch eligibility policy unresolved");
    const std::uint32_t handler = detail::a1(ctx);
    // An address with no function is refused now with -1, so no alarm is queued that could not be
    // run.
    if (!runtime->hasFunction(handler)) {
        setReturn(ctx, -1);
        return;
    }
    jxo::guest_time::TemporalOwner& owner = ownerOf(runtime);
    // Only the low 16 bits of the tick count are used: 0x10005 asks for 5 ticks. The caller's gp
    // is stored with the alarm and handed back to its callback.
    setReturn(ctx, owner.AddAlarm(static_cast<std::uint16_t>(detail::a0(ctx) & 0xFFFFu), handler, detail::a2(ctx),
                                  detail::arg(ctx, 28)));
}

void CancelAlarm(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    jxo::guest_time::TemporalOwner& owner = ownerOf(runtime);
    setReturn(ctx, owner.CancelAlarm(static_cast<std::int32_t>(detail::a0(ctx))) ? 0 : -1);
}

void iCancelAlarm(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { CancelAlarm(rdram, ctx, runtime); }

void SetVSyncFlag(std::uint8_t*, R5900Context*, PS2Runtime*)
{
    throw std::logic_error("Gate3 alternate SyncV syscall-73 binding unresolved");
}

// Due alarms go first, then INTC causes, so a cause raised by an alarm's callback can be delivered
// in the same call.
void gate3DeliverTemporal(std::uint8_t*, R5900Context* ctx, PS2Runtime* runtime)
{
    jxo::guest_time::TemporalOwner& owner = ownerOf(runtime);
    // Suppression holds back the alarms only, which stay queued; INTC delivery below still takes
    // place.
    if (!runtime->gate3AdmissionSuppressedV1(1)) {
        for (;;) {
            jxo::guest_time::quiet_generation.fetch_add(1);
            if (owner.dueAlarms.empty())
                break;
            // Taken by value and removed before the callback, which may add or cancel alarms and
            // so change the list. The loop looks at the front anew each time, so alarms that fall
            // due during a callback are served as well.
            const auto [id, alarm] = owner.dueAlarms.front();
            owner.dueAlarms.erase(owner.dueAlarms.begin());
            runtime->gate3RunCallbackV1(ctx, alarm.handler, alarm.gp, static_cast<std::uint32_t>(id), alarm.ticks,
                                        alarm.arg, false, 1);
        }
    }
    deliverIntc(ctx, runtime, owner);
}

// Tells whether an interrupt that is pending, or that guest time can still raise, would find an
// enabled handler. It works on a copy of the status word and raises nothing.
bool gate3HasTemporalWake(R5900Context* ctx, PS2Runtime* runtime)
{
    jxo::guest_time::TemporalOwner& owner = ownerOf(runtime);
    if (!interruptible(ctx))
        return false;
    std::uint32_t wake = owner.intcStat;
    // Adds causes 2 and 3 while the schedule is running; bit 2 is the VBlank start that gate3SyncV
    // waits for. With intcMask 0x4 and an enabled handler on cause 2, the word ends as 0x4 and the
    // answer is true.
    if (!owner.schedule.suppressed)
        wake |= 0x0Cu;
    jxo::guest_time::quiet_generation.fetch_add(1);
    owner.cachedDeadline = 0;
    // Causes 9 to 12 are added together as soon as any timer interrupt has a deadline.
    if (owner.timers.next_irq_deadline())
        wake |= 0x1E00u;
    wake &= owner.intcMask;
    return !pendingIntcHandlers(wake).empty();
}

// Takes a callback's context out of the scheduler, then out of the waiter list it may have been
// left in, and last out of the thread map.
void gate3RetireCallback(std::int32_t contextId, PS2Runtime* runtime)
{
    std::int32_t waitType = 0;
    std::int32_t waitId = 0;
    // What the context waits for is noted first, because the fields are reset further down and the
    // prune step needs them. Each lock is released before the next is taken.
    if (const std::shared_ptr<ThreadInfo> info = lookupThreadInfo(contextId)) {
        std::lock_guard<std::mutex> lock(info->mutex);
        waitType = info->waitType;
        waitId = info->waitId;
    }
    runtime->scheduler.terminate(contextId, jxo::guest_time::Scheduler::kStopResult);
    auto prune = [](auto object) {
        if (!object)
            return;
        std::lock_guard<std::mutex> lock(object->mutex);
        gate3Prune(object->waiters);
        // Recomputed from the pruned list instead of counted down, so it stays right even when
        // more than one waiter was removed.
        object->waitThreads = static_cast<std::int32_t>(object->waiters.size());
    };
    if (waitType == ps2_kernel::kWaitEventFlag)
        prune(lookupEventFlagInfo(waitId));
    else if (waitType == ps2_kernel::kWaitSema)
        prune(lookupSemaInfo(waitId));
    // Reset before the entry is erased: others may still hold the shared pointer and should see no
    // wait on it.
    if (const std::shared_ptr<ThreadInfo> info = lookupThreadInfo(contextId)) {
        std::lock_guard<std::mutex> lock(info->mutex);
        info->status = ps2_kernel::kThreadReady;
        info->waitType = 0;
        info->waitId = 0;
    }
    std::lock_guard<std::mutex> lock(g_thread_map_mutex);
    g_threads.erase(contextId);
}

void gate3SyncV(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    runtime->gate3DiagSyncVV1(ctx, true);
    const std::uint32_t gp = detail::arg(ctx, 28);
    // A range that cannot be mapped counts as no binding, and only a nonzero word throws.
    if (const std::uint8_t* binding = getMemRange(rdram, gp - 0x5C80u, 4); binding && detail::readLe32(binding) != 0)
        throw std::logic_error("Gate3 SyncV alternate syscall-73 FIELD binding unresolved");
    runtime->gate3HardwareV1();
    jxo::guest_time::TemporalOwner& owner = ownerOf(runtime);
    jxo::guest_time::quiet_generation.fetch_add(1);
    // Drops a start that is already pending; otherwise the call would return at once instead of
    // waiting for the next one.
    owner.intcStat &= ~0x4u;
    jxo::guest_time::TemporalOwner* const watched = &owner;
    const auto vblankStarted = [watched] { return (watched->intcStat & 0x4u) != 0; };
    std::int32_t result = 0;
    // A wait that guest time resolved (result 0) saw the VBlank start; the status bit is not asked
    // again, because an INTC handler that acknowledges the start may already have cleared it by the
    // time this thread holds the baton again.
    if (!vblankStarted()) {
        const auto wait = gate3Wait(ctx, runtime, ps2_kernel::kWaitVSync, 0);
        runtime->gate3AddTimedWaitV1(wait, vblankStarted);
        jxo::guest_time::gate3Park(wait, runtime);
        result = wait->result;
    }
    if (result == 0) {
        jxo::guest_time::quiet_generation.fetch_add(1);
        // Uses up the start that ended the wait, so it is not left pending. A wait that ended with
        // another result leaves the bit alone and returns that result to the guest.
        owner.intcStat &= ~0x4u;
        const std::uint8_t* mode = getMemRange(rdram, gp - 0x5C88u, 2);
        // The mode is a little-endian halfword. When it is 1 the guest gets the current field, 0
        // or 1; for other values or an unmapped address it gets 1.
        const bool fieldMode = mode && (mode[0] | (mode[1] << 8)) == 1;
        setReturn(ctx, fieldMode ? (owner.schedule.field ? 1 : 0) : 1);
    } else {
        setReturn(ctx, result);
    }
    runtime->gate3DiagSyncVV1(ctx, false);
}

// The state word packs the tick above bit 0 and the field in bit 0: 7 means tick 3, field 1.
std::uint64_t GetCurrentVSyncTick() { return gate3VisibleState.load() >> 1; }

std::pair<std::uint64_t, std::uint64_t> GetCurrentField()
{
    // Loaded once, so tick and field belong to the same moment; two loads could straddle a VBlank.
    const std::uint64_t state = gate3VisibleState.load();
    return {state >> 1, state & 1};
}

VSyncFlagRegistration GetVSyncFlagRegistration()
{
    // The structure is copied under the lock, so a reader cannot see a registration half replaced.
    std::lock_guard<std::mutex> lock(g_vsync_flag_mutex);
    return g_vsync_registration;
}

void SetVSyncFlagRegistrationForReplay(VSyncFlagRegistration registration)
{
    std::lock_guard<std::mutex> lock(g_vsync_flag_mutex);
    g_vsync_registration = registration;
}

void SetCurrentVSyncTickForReplay(std::uint64_t tick)
{
    std::lock_guard<std::mutex> lock(g_vsync_flag_mutex);
    g_vsync_tick_counter = tick;
}

} // namespace ps2_syscalls

namespace ps2_syscalls {

void exportIrqHandlerState(std::vector<IrqHandlerSnapshotRecord>& records, IrqHandlerSnapshotCounters& counters)
{
    // One lock spans both lists and the counters, so the records and the next ids belong to the
    // same state.
    std::lock_guard<std::mutex> lock(g_irq_handler_mutex);
    records.clear();
    const std::size_t total = g_intcHandlers.size() + g_dmacHandlers.size();
    if (records.capacity() < total)
        records.reserve(total);
    const auto append = [&](std::uint32_t kind, const std::unordered_map<std::int32_t, IrqHandlerInfo>& list) {
        for (const auto& [id, info] : list)
            records.push_back(IrqHandlerSnapshotRecord{kind, info.id, info.cause, info.handler, info.arg, info.gp,
                                                       info.sp, info.enabled ? 1u : 0u, info.order});
    };
    // Kind 0 is INTC and kind 1 DMAC; importIrqHandlerState sends any nonzero kind to the DMAC
    // list.
    append(0, g_intcHandlers);
    append(1, g_dmacHandlers);
    // Makes the output independent of the hash map's order, so equal state exports equal records.
    std::sort(records.begin(), records.end(), [](const IrqHandlerSnapshotRecord& a, const IrqHandlerSnapshotRecord& b) {
        return a.kind != b.kind ? a.kind < b.kind : a.id < b.id;
    });
    counters =
        IrqHandlerSnapshotCounters{g_enabled_intc_mask, g_enabled_dmac_mask, g_nextIntcHandlerId, g_nextDmacHandlerId,
                                   g_intc_head_order,   g_intc_tail_order,   g_dmac_head_order,   g_dmac_tail_order};
}

// Replaces both lists and all counters; handlers registered before are gone. Should two records
// share kind and id, the later one wins.
void importIrqHandlerState(const std::vector<IrqHandlerSnapshotRecord>& records,
                           const IrqHandlerSnapshotCounters& counters)
{
    std::lock_guard<std::mutex> lock(g_irq_handler_mutex);
    g_intcHandlers.clear();
    g_dmacHandlers.clear();
    for (const IrqHandlerSnapshotRecord& r : records) {
        IrqHandlerInfo info;
        info.id = r.id;
        info.cause = r.cause;
        info.handler = r.handler;
        info.arg = r.arg;
        info.gp = r.gp;
        info.sp = r.sp;
        info.enabled = r.enabled != 0;
        info.order = r.order;
        (r.kind != 0 ? g_dmacHandlers : g_intcHandlers)[r.id] = info;
    }
    // Counters are taken over unchecked. addHandler copes with ids below 1, ids in use and orders
    // at their limits.
    g_enabled_intc_mask = counters.enabledIntcMask;
    g_enabled_dmac_mask = counters.enabledDmacMask;
    g_nextIntcHandlerId = counters.nextIntcHandlerId;
    g_nextDmacHandlerId = counters.nextDmacHandlerId;
    g_intc_head_order = counters.intcHeadOrder;
    g_intc_tail_order = counters.intcTailOrder;
    g_dmac_head_order = counters.dmacHeadOrder;
    g_dmac_tail_order = counters.dmacTailOrder;
}

} // namespace ps2_syscalls
