// The checkpoint's slow path: bring guest time up to the cycle counter (a quick case while the machine
// is as quiet as the last full step left it, else the full temporal step) and then ask the scheduler
// whether the calling guest thread must give the baton up. Also the trace switches of the full step.
#include "runtime/switches/ps2_env.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/hardware/ps2_ee_registers.h"
#include "ps2_gate3_diag.h"
#include "ps2_runtime.h"
#include "runtime/syscalls/ps2_syscalls.h"
#include "common/Fnv1a.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using jxo::guest_time::context_id;
using jxo::guest_time::quiet_generation;

using ps2_map::kRdramSize;
using ps2_map::kScratchpadBase;
// Exclusive end: the address just past the last scratchpad byte.
constexpr std::uint32_t kScratchpadEnd = ps2_map::kScratchpadBase + ps2_map::kScratchpadSize;

struct PcHashSwitch {
    bool set = false;    // set to anything: the snapshot is never armed
    bool active = false; // a start and a non-zero every
    std::uint64_t start = 0;
    std::uint64_t every = 0;
};

// Both ends of the pc range are inclusive. Malformed text still leaves set true, so it traces
// nothing but keeps the quiet snapshot from being armed.
struct TracePcSwitch {
    bool set = false;
    bool active = false;
    std::uint32_t lo = 0;
    std::uint32_t hi = 0;
    std::uint64_t start = 0;
};

// Has no separate set flag: a malformed or out-of-range watch is simply inactive and does not
// block arming. The address is a multiple of 8.
struct WatchSwitch {
    bool active = false;
    std::uint32_t address = 0;
    std::uint64_t start = 0;
};

struct Gate3TraceSwitches {
    PcHashSwitch pcHash;
    TracePcSwitch tracePc;
    WatchSwitch watch;
    // The tracing code sits in the full step, and quickTemporal skips it. While a trace is
    // requested the snapshot must stay unarmed, or checkpoints would go by untraced.
    bool blocksArming() const { return pcHash.set || tracePc.set || watch.active; }
};

const char* nonEmpty(const char* name) { return jxo::env::nonEmptyOrNull(name); }

// A decimal number that fills the whole text.
bool parseDecimal(const std::string& text, std::uint64_t& value)
{
    // strtoull accepts empty text as 0 with end at the terminator, which would pass the final
    // test. After that, "12x" fails because end stops at the x.
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 10);
    return end && *end == '\0';
}

// Base 0 lets the prefix choose the radix: "0x100" is 256, "100" is 100 and "010" is octal 8.
bool parseAddress(const std::string& text, std::uint64_t& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 0);
    return end && *end == '\0';
}

// The formats are start:every for the hash, lo:hi:start for the pc trace and address or
// address:start for the watch. Bad text raises no error; it only leaves that trace inactive.
Gate3TraceSwitches readTraceSwitches()
{
    Gate3TraceSwitches switches;
    if (const char* text = nonEmpty("JXO_GATE3_PCHASH")) {
        switches.pcHash.set = true;
        const std::string value = text;
        // "120:1000" hashes during start 120 and prints at each 1000th step. "120:0" is set but
        // not active, since every later serves as a divisor.
        const std::size_t colon = value.find(':');
        if (colon != std::string::npos && parseDecimal(value.substr(0, colon), switches.pcHash.start)
            && parseDecimal(value.substr(colon + 1), switches.pcHash.every) && switches.pcHash.every != 0)
            switches.pcHash.active = true;
    }
    if (const char* text = nonEmpty("JXO_GATE3_TRACE_PC")) {
        switches.tracePc.set = true;
        const std::string value = text;
        const std::size_t first = value.find(':');
        // A missing first colon passes npos on, so one test of second covers both. For
        // "0x100000:0x100040:60" the colons are at 8 and 17, and the middle piece is the 8
        // characters from position 9.
        const std::size_t second = first == std::string::npos ? first : value.find(':', first + 1);
        std::uint64_t lo = 0, hi = 0;
        if (second != std::string::npos && parseAddress(value.substr(0, first), lo)
            && parseAddress(value.substr(first + 1, second - first - 1), hi)
            && parseDecimal(value.substr(second + 1), switches.tracePc.start)) {
            switches.tracePc.lo = static_cast<std::uint32_t>(lo);
            switches.tracePc.hi = static_cast<std::uint32_t>(hi);
            switches.tracePc.active = true;
        }
    }
    if (const char* text = nonEmpty("JXO_GATE3_WATCH")) {
        const std::string value = text;
        const std::size_t colon = value.find(':');
        std::uint64_t address = 0;
        std::uint64_t start = 0;
        // Without a colon, substr takes the whole text as the address and start stays 0, so
        // watching begins at once.
        bool ok = parseAddress(value.substr(0, colon), address);
        if (ok && colon != std::string::npos)
            ok = parseDecimal(value.substr(colon + 1), start);
        // Rounds down to the 8-byte word that holds the address, because the watch compares whole
        // 64-bit values: 0x1003 watches 0x1000 to 0x1007.
        address &= ~std::uint64_t{7};
        // Bounded without forming address + 8, which wraps for addresses at the top of the range (a
        // negative number parses to one); the address is narrowed only once it is known to fit.
        const bool inRdram = address <= kRdramSize - 8;
        const bool inScratchpad = address >= kScratchpadBase && address <= kScratchpadEnd - 8;
        if (ok && (inRdram || inScratchpad)) {
            switches.watch.active = true;
            switches.watch.address = static_cast<std::uint32_t>(address);
            switches.watch.start = start;
        }
    }
    return switches;
}

// The environment is read once, on first use. Changing a variable later in the run has no effect.
const Gate3TraceSwitches& traceSwitches()
{
    static const Gate3TraceSwitches switches = readTraceSwitches();
    return switches;
}

std::uint64_t low64(const R5900Context& ctx, int reg) { return ctx.gpr[reg].low; }

std::uint32_t low32(const R5900Context& ctx, int reg) { return static_cast<std::uint32_t>(ctx.gpr[reg].low); }

// FNV-1a over a byte range, from the trace's own offset basis.
std::uint64_t traceDigest(const void* data, std::size_t size)
{
    return Fnv1a::Hash64(data, size, 0x14650fb0739d0383ull);
}

struct WatchSample {
    bool taken = false;
    std::uint64_t value = 0;
    std::uint32_t pc = 0;
    std::int32_t contextId = 0;
};

// Compares the watched word with the last sample and reports a change together with the pc and
// context of both samples. The full step calls it twice: a change seen at "guest" happened before
// that step, one seen at "checkpoint" happened during it.
void watchSample(PS2Runtime& runtime, const R5900Context& ctx, const char* site)
{
    const WatchSwitch& watch = traceSwitches().watch;
    if (!watch.active)
        return;
    jxo::guest_time::TemporalOwner& owner = runtime.gate3TemporalV1();
    if (owner.schedule.effectiveStarts < watch.start)
        return;
    const std::uint8_t* base = nullptr;
    // readTraceSwitches lets through only RDRAM and scratchpad addresses, so this one comparison
    // is enough to pick the memory. A region that is not there skips the sample.
    if (watch.address >= kScratchpadBase)
        base = runtime.memory.getScratchpad() ? runtime.memory.getScratchpad() + (watch.address - kScratchpadBase)
                                              : nullptr;
    else
        base = runtime.memory.getRDRAM() ? runtime.memory.getRDRAM() + watch.address : nullptr;
    if (!base)
        return;
    std::uint64_t value = 0;
    std::memcpy(&value, base, sizeof value);

    // Shared by both call sites, so each sample is compared with the latest one wherever it was
    // taken. The first sample only fills it, as there is nothing to compare yet.
    static WatchSample previous;
    const std::int32_t id = context_id;
    if (previous.taken) {
        if (value != previous.value)
            std::fprintf(
                stderr,
                "[gate3-watch] addr=0x%x %016llx->%016llx at=%s start=%llu cycle=%llu prev_pc=0x%x prev_ctx=%d "
                "pc=0x%x ctx=%d ra=0x%x sp=0x%x\n",
                watch.address, static_cast<unsigned long long>(previous.value), static_cast<unsigned long long>(value),
                site, static_cast<unsigned long long>(owner.schedule.effectiveStarts),
                static_cast<unsigned long long>(owner.now), previous.pc, previous.contextId, ctx.pc, id, low32(ctx, 31),
                low32(ctx, 29));
        if (id != previous.contextId)
            std::fprintf(stderr,
                         "[gate3-switch] at=%s start=%llu cycle=%llu from_ctx=%d from_pc=0x%x to_ctx=%d to_pc=0x%x\n",
                         site, static_cast<unsigned long long>(owner.schedule.effectiveStarts),
                         static_cast<unsigned long long>(owner.now), previous.contextId, previous.pc, id, ctx.pc);
    }
    previous.taken = true;
    previous.value = value;
    previous.pc = ctx.pc;
    previous.contextId = id;
}

// EIE, IE and interrupt mask bit 10 set, EXL and ERL clear: an INTC interrupt would be taken.
bool intcInterruptsEnabled(std::uint32_t status)
{
    constexpr std::uint32_t kNeeded = (1u << 16) | (1u << 0) | (1u << 10);
    constexpr std::uint32_t kBlocking = (1u << 1) | (1u << 2);
    // 0x10401 passes. 0x10403 has EXL set and fails, and 0x10001 lacks the mask bit and fails.
    return (status & kNeeded) == kNeeded && (status & kBlocking) == 0;
}

} // namespace

void PS2Runtime::gate3CheckpointSlowV1(R5900Context* ctx)
{
    // The window's own tests, for the checkpoints whose deadline the arming withheld: verify on, or an
    // INTC cause pending, which makes COP0 Status one of them.
    if (lazy.context == ctx && virtualCycles < lazy.until && ctx->cop0Status == lazy.status
        && quiet_generation.load(std::memory_order_relaxed) == lazy.generation) {
        // Inside the window no full step is due. With verify on, the window's claim is checked
        // first, and then time is published just as the fast path would do it.
        if (lazy.verify)
            gate3LazyVerifyV1(ctx, virtualCycles);
        *lazy.now = virtualCycles;
        return;
    }
    if (lazy.stats)
        gate3LazyStatV1(ctx);
    gate3CheckpointAllV1(ctx);
    // Arming comes last because the full step bumps the quiet generation, and a bump brings the
    // deadline down to 0. A window armed earlier would be closed again at once.
    gate3ArmLazyV1(ctx);
}

// The back-edge poll hands the baton over inside the call when another guest thread must run and
// always answers false, so translated loops never leave their function for preemption.
bool PS2RuntimeBase::shouldPreemptGuestExecution()
{
    static_cast<PS2Runtime*>(this)->gate3CheckpointSchedulerV1(-1);
    return false;
}

void ps2Gate3CheckpointSlowV1(PS2Runtime* runtime, R5900Context* ctx) { runtime->gate3CheckpointSlowV1(ctx); }

namespace {

// Succeeds only if what the last full step recorded still holds, and then does no more than move
// the owner's time forward. Nothing is written until the last test has passed, so a false answer
// leaves the full step an untouched state.
bool quickTemporal(PS2Runtime& runtime, R5900Context* ctx)
{
    PS2Runtime::Gate3QuietSnapshotV1& quiet = runtime.gate3Quiet;
    if (!quiet.armed || quiet.context != ctx || quiet.contextId != context_id || ctx->cop0Status != quiet.status)
        return false;
    // cdReadyBytes holds the number of queue entries, not bytes. A newly queued CD completion
    // changes that number and forces a full step.
    if (!runtime.gate3TimedWaits.empty() || runtime.gate3CdReady.size() != quiet.cdReadyBytes)
        return false;
    const std::uint64_t* regs = runtime.memory.gsPrivilegedRegisters();
    if (regs[PS2Memory::SMODE1] != quiet.smode1 || regs[PS2Memory::SYNCV] != quiet.syncv
        || regs[PS2Memory::CSR] != quiet.csr || regs[PS2Memory::IMR] != quiet.imr)
        return false;
    jxo::guest_time::TemporalOwner* owner = runtime.temporalOwner.get();
    if (!owner || owner->intcStat != quiet.intcStat || owner->intcMask != quiet.intcMask)
        return false;
    // The deadline is exclusive. With cachedDeadline at 5000, cycle 4999 is quick, while at 5000
    // an event may be due and the full step must handle it. A counter behind the owner's time is
    // also left to the full step.
    if (runtime.virtualCycles < owner->now || runtime.virtualCycles >= owner->cachedDeadline)
        return false;
    owner->now = runtime.virtualCycles;
    // The full step makes the same call when the semantic trace is on, so checkCount and checkHash
    // do not depend on which checkpoints happened to be quick.
    if (quiet.quietTrace)
        runtime.gate3QuietTraceV1(ctx, context_id);
    ++quiet.quickCount;
    return true;
}

} // namespace

void PS2Runtime::gate3TemporalCheckpointV1(R5900Context* ctx)
{
    if (!quickTemporal(*this, ctx))
        gate3FullTemporalV1(ctx);
}

void PS2Runtime::gate3CheckpointAllV1(R5900Context* ctx)
{
    gate3TemporalCheckpointV1(ctx);
    // Tested after the temporal step, since that step can resolve waits and run guest callbacks.
    // An unchanged generation means the scheduler's last answer for this context still stands.
    if (cachedContextId == context_id && cachedGeneration == scheduler.generation.load(std::memory_order_acquire))
        return;
    gate3CheckpointSchedulerV1(-1);
}

// Traces first, then brings hardware, callbacks, interrupts and timed waits up to date, and
// finally decides whether later checkpoints may use quickTemporal. Each early return in the second
// half leaves the snapshot unarmed, so the next checkpoint comes here again.
void PS2Runtime::gate3FullTemporalV1(R5900Context* ctx)
{
    const Gate3TraceSwitches& switches = traceSwitches();
    const bool semanticTrace = gate3DiagV1().semanticTrace != nullptr;
    if (semanticTrace)
        gate3QuietTraceV1(ctx, context_id);
    ++gate3Quiet.fullCount;

    if (switches.pcHash.active && gate3TemporalV1().schedule.effectiveStarts == switches.pcHash.start) {
        // Narrowed to 32 bits first, so a negative context id does not spread ones into the upper
        // half.
        const std::uint64_t id = static_cast<std::uint32_t>(context_id);
        // Folds pc, context id, v0 and v1 into a running hash, with the high bits of h mixed into
        // each input. The order of steps counts. When two runs are compared, the first printed
        // line that differs places the divergence within the last "every" steps.
        std::uint64_t h = Fnv1a::Step64(gate3PcHashAccumulator, ctx->pc);
        h = Fnv1a::Step64(h, (h >> 29) ^ id);
        h = Fnv1a::Step64(h, (h >> 29) ^ low64(*ctx, 2));
        h = Fnv1a::Step64(h, (h >> 29) ^ low64(*ctx, 3));
        gate3PcHashAccumulator = h ^ (h >> 29);
        ++gate3PcHashCount;
        if (gate3PcHashCount % switches.pcHash.every == 0)
            std::fprintf(stderr, "[gate3-pchash] n=%llu pc=0x%x ctx=%d cycle=%llu hash=%016llx\n",
                         static_cast<unsigned long long>(gate3PcHashCount), ctx->pc, context_id,
                         static_cast<unsigned long long>(temporalOwner->now),
                         static_cast<unsigned long long>(gate3PcHashAccumulator));
    }

    if (switches.tracePc.active && ctx->pc >= switches.tracePc.lo && ctx->pc <= switches.tracePc.hi
        && gate3TemporalV1().schedule.effectiveStarts == switches.tracePc.start)
        std::fprintf(stderr,
                     "[gate3-trace] pc=0x%x ctx=%d v1=0x%x a1=0x%x a2=0x%x t4=0x%x gpr=%016llx fpr=%016llx vu0=%016llx "
                     "fcr=%08x cycle=%llu\n",
                     ctx->pc, context_id, low32(*ctx, 3), low32(*ctx, 5), low32(*ctx, 6), low32(*ctx, 12),
                     static_cast<unsigned long long>(traceDigest(ctx->gpr, sizeof ctx->gpr)),
                     static_cast<unsigned long long>(traceDigest(ctx->fpr, sizeof ctx->fpr)),
                     static_cast<unsigned long long>(traceDigest(ctx->vu0Vf, sizeof ctx->vu0Vf)), ctx->fcr31,
                     static_cast<unsigned long long>(temporalOwner->now));

    watchSample(*this, *ctx, "guest");
    gate3SetWaitContextV1(ctx);
    // The order matters: CD admissions are judged against the start count the hardware step
    // leaves, interrupts are delivered after that, and timed waits come last so that ready() sees
    // the result of all three.
    gate3HardwareV1();
    if (temporalOwner) {
        gate3ServiceAdmissionsV1(ctx);
        ps2_syscalls::gate3DeliverTemporal(memory.getRDRAM(), ctx, this);
    }
    gate3ResolveTimedWaitsV1();
    watchSample(*this, *ctx, "checkpoint");

    // Disarmed before the tests below, so a return from one of them cannot leave an old snapshot
    // in use.
    gate3Quiet.armed = false;
    quiet_generation.fetch_add(1);

    const jxo::guest_time::TemporalOwner* owner = temporalOwner.get();
    // Timed waits are polled through ready() in the full step only, so a quick step would leave
    // them sleeping. Due alarms, a hardware step in progress and a finished run likewise rule out
    // quiet.
    if (switches.blocksArming() || !owner || inHardwareStep || owner->schedule.terminal || !gate3TimedWaits.empty()
        || !owner->dueAlarms.empty())
        return;
    // An entry can still be due here if its admission was suppressed. Full steps go on until it is
    // delivered.
    if (gate3CdReadyCursor < gate3CdReady.size()
        && gate3CdReady[gate3CdReadyCursor].dueStart <= owner->schedule.effectiveStarts)
        return;
    // A pending cause that the guest cannot take right now does not prevent arming. Enabling it
    // later changes COP0 Status or the INTC mask, and quickTemporal compares both.
    if (intcInterruptsEnabled(ctx->cop0Status) && (owner->intcStat & owner->intcMask) != 0)
        return;
    const std::uint64_t* regs = memory.gsPrivilegedRegisters();
    const std::uint64_t csr = regs[PS2Memory::CSR];
    const std::uint64_t imr = regs[PS2Memory::IMR];
    // Shifts the IMR mask bits down onto the CSR cause bits. A raised cause with mask bit 0 blocks
    // arming; with mask bit 1 it does not.
    if ((csr & ps2_regs::kCsrInterrupts & ~(imr >> ps2_regs::kImrMaskShift)) != 0)
        return;
    // The field and vsync bits in CSR must agree with the schedule. If they differ, the register
    // and the owner are out of step, and that state must not be recorded as quiet.
    if (((csr & ps2_regs::kCsrField) != 0) != owner->schedule.field
        || ((csr & ps2_regs::kCsrVsint) != 0) != owner->schedule.vsyncPending)
        return;

    gate3Quiet.context = ctx;
    gate3Quiet.contextId = context_id;
    gate3Quiet.status = ctx->cop0Status;
    gate3Quiet.smode1 = regs[PS2Memory::SMODE1];
    gate3Quiet.syncv = regs[PS2Memory::SYNCV];
    gate3Quiet.csr = csr;
    gate3Quiet.imr = imr;
    gate3Quiet.intcStat = owner->intcStat;
    gate3Quiet.intcMask = owner->intcMask;
    gate3Quiet.cdReadyBytes = gate3CdReady.size();
    gate3Quiet.quietTrace = semanticTrace;
    gate3Quiet.armed = true;
}

// Asks the scheduler whether this context must hand over. A negative priority means no rotation is
// requested, and only then may the cached answer be used; a rotation request always goes to the
// scheduler.
void PS2Runtime::gate3CheckpointSchedulerV1(std::int32_t rotatePriority)
{
    const std::int32_t id = context_id;
    if (rotatePriority < 0 && cachedContextId == id
        && cachedGeneration == scheduler.generation.load(std::memory_order_acquire))
        return;
    // Read before the question is asked. If another thread changes the schedule meanwhile, the
    // cached value is already old and the next checkpoint asks again.
    const std::uint64_t generation = scheduler.generation.load(std::memory_order_acquire);
    const bool yield = scheduler.checkpoint(id, rotatePriority);
    if (yield) {
        // Ending the scope at once gives the baton to the best context and waits to be chosen again.
        GuestExecutionReleaseScope released(this);
    }
    bool terminate = false;
    {
        // Tested after a possible handover, because a stop or termination may have been requested
        // while this thread waited for its turn. The terminate flag is copied under the lock and
        // acted on once it is released.
        std::lock_guard<std::mutex> lock(scheduler.mutex);
        if (scheduler.stopped)
            throw jxo::guest_time::ThreadExit();
        terminate = scheduler.contextUnlocked(id).terminateRequested;
    }
    if (terminate)
        throw jxo::guest_time::ThreadExit();
    // Only a plain "keep running" is cached. After a yield other contexts have had their turn, and
    // the answer to a rotation request does not answer the ordinary question.
    if (rotatePriority < 0 && !yield) {
        cachedGeneration = generation;
        cachedContextId = id;
        quiet_generation.fetch_add(1);
    }
}

void PS2Runtime::gate3ResolveTimedWaitsV1()
{
    for (Gate3TimedWait& timed : gate3TimedWaits) {
        // A wait that is already done is not asked again and not resolved a second time; the erase
        // below merely drops it.
        if (timed.wait && !timed.wait->done.load(std::memory_order_acquire) && timed.ready())
            scheduler.resolve(timed.wait, 0, 0);
    }
    quiet_generation.fetch_add(1);
    // Erasing is a separate pass, so the list is not altered while the loop above walks it.
    // Entries without a wait object go too.
    std::erase_if(gate3TimedWaits, [](const Gate3TimedWait& timed) {
        return !timed.wait || timed.wait->done.load(std::memory_order_acquire);
    });
}

void PS2Runtime::gate3QuietTraceV1(R5900Context* ctx, std::int32_t contextId)
{
    Gate3DiagV1& diag = gate3DiagV1();
    ++diag.checkCount;
    // The pc takes the upper half and the context id the lower: pc 0x100000 in context 2 gives
    // 0x0010000000000002. The 32-bit cast keeps a negative id out of the pc half.
    const std::uint64_t key = (static_cast<std::uint64_t>(ctx->pc) << 32) | static_cast<std::uint32_t>(contextId);
    const std::uint64_t f = Fnv1a::Step64(diag.checkHash, key);
    diag.checkHash = f ^ (f >> 29);
}

void PS2Runtime::gate3DiagSyncVV1(R5900Context* ctx, bool entering)
{
    Gate3DiagV1& diag = gate3DiagV1();
    // The host pause happens on entry whether or not a trace is open. The trace lines come in
    // pairs: V+ shows the return address of the call, V- the value it left in v0.
    if (entering)
        gate3HostPauseV1(diag, Gate3PauseSiteV1::SyncV);
    if (!diag.semanticTrace)
        return;
    const jxo::guest_time::TemporalOwner& owner = gate3TemporalV1();
    if (entering)
        std::fprintf(diag.semanticTrace, "V+ ctx=%d ra=%x cyc=%llu stat=%x field=%d\n", context_id, low32(*ctx, 31),
                     static_cast<unsigned long long>(owner.now), owner.intcStat, owner.schedule.field ? 1 : 0);
    else
        std::fprintf(diag.semanticTrace, "V- ctx=%d v0=%llx cyc=%llu stat=%x field=%d\n", context_id,
                     static_cast<unsigned long long>(low64(*ctx, 2)), static_cast<unsigned long long>(owner.now),
                     owner.intcStat, owner.schedule.field ? 1 : 0);
}
