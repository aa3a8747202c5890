// The interface of translated code: what every translated function (and every host routine bound at a
// guest address) sees of the runtime, the per-instruction calling scheme, the EE's FPU division and
// integer-division results, and the local clock of natively compiled hot functions. Translated sources
// are huge and numerous, so this header stays small and includes nothing of the runtime's internals.
#pragma once

#include "runtime/switches/ps2_env.h"
#include "runtime/time/ps2_quiet_generation.h"
#include "runtime/machine/ps2_address_map.h"
#include "ps2_native_clock.h"
#include "ps2_r5900_context.h"

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>

class PS2Runtime;

// Every translated game function and every host routine bound at a guest address. On return the
// context's pc holds the guest address at which execution continues.
using TranslatedFunction = void (*)(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime);

// The part of the runtime object that translated code reaches without the runtime's definition.
// PS2Runtime derives from it first and only, and has no virtual functions, so a runtime pointer is also
// a pointer to this base (ps2RuntimeBase); the runtime's tests check that.
class PS2RuntimeBase {
public:
    // The temporal step arms this window while nothing can be due before `until` for `context`; the
    // checkpoint's fast path and the hot functions' local clocks run inside it without a call.
    // `deadline` is what the fast path compares the counter with: `until` while the window is armed,
    // verify is off and no INTC cause is pending (so that a change of COP0 Status cannot make anything
    // due), else 0; the arming recomputes it, and every bump of the quiet generation lowers it to 0
    // (from any thread, hence the atomic accesses).
    struct Gate3LazyWindowV1 {
        std::uint64_t deadline = 0;                // exclusive; 0 sends every checkpoint to the slow path
        R5900Context* context = nullptr;           // null while disarmed
        std::uint64_t until = 0;                   // exclusive
        std::uint64_t generation = 0;              // quiet_generation when armed
        jxo::guest_time::CycleCell* now = nullptr; // the temporal owner's current time
        std::uint32_t status = 0;                  // the armed context's COP0 Status
        char8_t verify = 0;                        // one-byte members as in R5900Context
        char8_t stats = 0;
    };

    // Virtual EE cycles (294,912,000 Hz): one per translated instruction plus host charges.
    std::uint64_t virtualCycles = 0;
    Gate3LazyWindowV1 lazy;

    // The checkpoint before every guest instruction (or branch pair); may block or throw.
    void gate3CheckpointV1(R5900Context* context);
    // The same for the instruction at `address`, which goes into the context's pc first.
    void gate3CheckpointAtV1(R5900Context* context, std::uint32_t address);
    // The poll at every backward branch; another guest thread may run inside the call.
    bool shouldPreemptGuestExecution();

    // The function table. The last registration for an address wins.
    void registerFunction(std::uint32_t address, TranslatedFunction function);
    bool hasFunction(std::uint32_t address) const;
    // Never empty: an unknown address yields the miss handler.
    TranslatedFunction lookupFunction(std::uint32_t address);

    // True when an access must go through the runtime's load and store calls rather than straight
    // into RDRAM: the scratchpad, TLB-mapped and upper segments, the BIOS window, the EE registers, the
    // GS privileged registers and the VU memories. Everything else is RDRAM modulo 32 MiB.
    static constexpr bool isSpecialAddress(std::uint32_t address)
    {
        const std::uint32_t segment = address >> 28;
        if (segment == 0x0 || segment == 0x8 || segment == 0xA)
            return false;
        if (address >= 0xC0000000u || segment == 0x7)
            return true;
        const std::uint32_t p = address >= 0x80000000u ? address & 0x1FFFFFFFu : address;
        using namespace ps2_map;
        return inWindow(p, kBiosBase, kBiosSize) || inWindow(p, kIoBase, kIoLast - kIoBase + 1)
               || inWindow(p, kGsPrivilegedBase, kGsPrivilegedLast - kGsPrivilegedBase + 1)
               || inWindow(p, kVuWindowBase, kVuWindowSize);
    }

protected:
    PS2RuntimeBase() = default;
    ~PS2RuntimeBase() { jxo::guest_time::quiet_generation.forget(&lazy.deadline); }

    // The deadline as the fast path reads it: a plain load without ordering (another thread's lowering
    // is seen a few checkpoints late at most, as its bump of the quiet generation was). Unlike an
    // atomic load it is no barrier to the compiler, so that translated code keeps its counters in
    // registers around it; its operand is the member itself, so stores to other types (the register
    // file, the owner's time) do not make the compiler read it again.
    std::uint64_t checkpointDeadline() const
    {
#if !defined(__SANITIZE_THREAD__)
        return lazy.deadline;
#else
        return __atomic_load_n(&lazy.deadline, __ATOMIC_RELAXED);
#endif
    }
};

inline PS2RuntimeBase* ps2RuntimeBase(PS2Runtime* runtime) { return reinterpret_cast<PS2RuntimeBase*>(runtime); }

inline constexpr std::uint32_t kPs2RdramMask = ps2_map::kRdramMask;

// Byte-wise copies for the accesses that run past the end of RDRAM and wrap to its start.
inline void Ps2FastReadWrapped(const std::uint8_t* rdram, std::uint32_t address, void* destination, std::uint32_t size)
{
    auto* out = static_cast<std::uint8_t*>(destination);
    for (std::uint32_t i = 0; i < size; ++i)
        out[i] = rdram[(address + i) & kPs2RdramMask];
}
inline void Ps2FastWriteWrapped(std::uint8_t* rdram, std::uint32_t address, const void* source, std::uint32_t size)
{
    const auto* in = static_cast<const std::uint8_t*>(source);
    for (std::uint32_t i = 0; i < size; ++i)
        rdram[(address + i) & kPs2RdramMask] = in[i];
}

// The inline RDRAM access of translated code for an address that is not special: little-endian at any
// alignment, wrapping at the end of the 32 MiB.
template <typename T>
inline T ps2ReadRdram(const std::uint8_t* rdram, std::uint32_t address)
{
    T value;
    const std::uint32_t offset = address & kPs2RdramMask;
    if (offset + sizeof(T) <= kPs2RdramMask + 1)
        __builtin_memcpy(&value, rdram + offset, sizeof(T));
    else
        Ps2FastReadWrapped(rdram, offset, &value, sizeof(T));
    return value;
}
template <typename T>
inline void ps2WriteRdram(std::uint8_t* rdram, std::uint32_t address, T value)
{
    const std::uint32_t offset = address & kPs2RdramMask;
    if (offset + sizeof(T) <= kPs2RdramMask + 1)
        __builtin_memcpy(rdram + offset, &value, sizeof(T));
    else
        Ps2FastWriteWrapped(rdram, offset, &value, sizeof(T));
}

// The register convention: a 32-bit result is stored sign-extended into the low 64 bits and the high
// half is kept.
inline void ps2SetGpr32(R5900Context* context, unsigned index, std::uint32_t value)
{
    if (index != 0)
        context->gpr[index].low =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}
inline void ps2SetGpr64(R5900Context* context, unsigned index, std::uint64_t value)
{
    if (index != 0)
        context->gpr[index].low = value;
}
inline std::uint32_t ps2Gpr32(const R5900Context* context, unsigned index)
{
    return static_cast<std::uint32_t>(context->gpr[index].low);
}

// One guest instruction: its address into pc, the checkpoint, then one cycle and one instruction.
inline void ps2Step(PS2Runtime* runtime, R5900Context* context, std::uint32_t address)
{
    PS2RuntimeBase* base = ps2RuntimeBase(runtime);
    base->gate3CheckpointAtV1(context, address);
    ++context->insnCount;
    ++base->virtualCycles;
}

// A branch or jump and its delay slot are one step. After this the delay-slot instruction runs (runtime
// calls made from it see inDelaySlot = 1), then ps2DelaySlotDone, then the branch is taken or not.
inline void ps2BranchStep(PS2Runtime* runtime, R5900Context* context, std::uint32_t branchAddress)
{
    PS2RuntimeBase* base = ps2RuntimeBase(runtime);
    base->gate3CheckpointAtV1(context, branchAddress);
    context->insnCount += 2;
    base->virtualCycles += 2;
    context->branchPc = branchAddress;
    context->pc = branchAddress + 4;
    context->inDelaySlot = 1;
}
inline void ps2DelaySlotDone(R5900Context* context) { context->inDelaySlot = 0; }

// A backward branch to a loop head of the same function. False: continue the loop. True: return, and
// the dispatcher re-enters the function at the loop head.
inline bool ps2BackEdge(PS2Runtime* runtime, R5900Context* context, std::uint32_t loopHead)
{
    context->pc = loopHead;
    return ps2RuntimeBase(runtime)->shouldPreemptGuestExecution();
}

// After a call: pc was `before` just before it and the callee returns to `returnAddress`. True when the
// callee left pc untouched or at the return address, so the caller continues inline (pc is then the
// return address); false when the callee redirected guest control and the caller must return at once.
inline bool ps2ContinueAfterCall(R5900Context* context, std::uint32_t before, std::uint32_t returnAddress)
{
    const std::uint32_t after = context->pc;
    if (after != before && after != returnAddress)
        return false;
    context->pc = returnAddress;
    return true;
}

// jal to a fixed target. The table's function wins over the direct callee (a patch or host routine may
// be registered over it).
inline bool ps2CallFixed(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t target,
                         std::uint32_t returnAddress, TranslatedFunction direct)
{
    PS2RuntimeBase* base = ps2RuntimeBase(runtime);
    ps2SetGpr32(context, 31, returnAddress);
    context->pc = target;
    TranslatedFunction callee = base->hasFunction(target) ? base->lookupFunction(target) : direct;
    callee(rdram, context, runtime);
    return ps2ContinueAfterCall(context, target, returnAddress);
}

// jalr: the link register gets the return address; a target of 0 skips the call and continues at the
// return address.
inline bool ps2CallRegister(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t target,
                            unsigned linkRegister, std::uint32_t returnAddress)
{
    ps2SetGpr32(context, linkRegister, returnAddress);
    if (target == 0) {
        context->pc = returnAddress;
        return true;
    }
    context->pc = target;
    ps2RuntimeBase(runtime)->lookupFunction(target)(rdram, context, runtime);
    return ps2ContinueAfterCall(context, target, returnAddress);
}

// j to another function: a tail call through the table.
inline void ps2JumpTo(std::uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, std::uint32_t target)
{
    context->pc = target;
    ps2RuntimeBase(runtime)->lookupFunction(target)(rdram, context, runtime);
}

// jr ra.
inline void ps2ReturnToRa(R5900Context* context) { context->pc = ps2Gpr32(context, 31); }

// The EE's div: a zero divisor gives LO = 1 for a negative dividend else -1 and HI = the dividend; the
// minimum int divided by -1 gives LO = the minimum int and HI = 0. Both sign-extended.
struct Ps2DivResult {
    std::uint64_t lo;
    std::uint64_t hi;
};
inline Ps2DivResult ps2DivW(std::int32_t dividend, std::int32_t divisor)
{
    auto extend = [](std::int32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); };
    if (divisor == 0)
        return {extend(dividend < 0 ? 1 : -1), extend(dividend)};
    if (dividend == INT32_MIN && divisor == -1)
        return {extend(INT32_MIN), 0};
    return {extend(dividend / divisor), extend(dividend % divisor)};
}

// JXO_EE_FPCLAMP: clamping stays on unless the value is exactly "0".
inline bool ps2EeFpClampFromEnv(const char* value) { return jxo::env::isNotExactlyZero(value); }

// On: translated FPU and VU0 arithmetic replaces infinities and NaNs by the largest finite value. One
// value for the process, set by the guarded initialisation of whichever unit runs first.
inline const bool g_ps2EeFpClamp = ps2EeFpClampFromEnv(jxo::env::text("JXO_EE_FPCLAMP"));

inline constexpr std::uint32_t kPs2FloatSign = 0x80000000u;
inline constexpr std::uint32_t kPs2FloatExponent = 0x7F800000u;
inline constexpr std::uint32_t kPs2FloatMax = 0x7F7FFFFFu;

// An infinity or NaN becomes the largest finite value of the same sign.
inline float ps2ClampFloatAlways(float value)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    if ((bits & kPs2FloatExponent) != kPs2FloatExponent)
        return value;
    return std::bit_cast<float>((bits & kPs2FloatSign) | kPs2FloatMax);
}
inline float ps2ClampFloat(float value) { return g_ps2EeFpClamp ? ps2ClampFloatAlways(value) : value; }

// sqrt.s works on the magnitude of its operand.
inline float ps2FpuSqrtS(float value) { return ps2ClampFloat(__builtin_sqrtf(__builtin_fabsf(value))); }

// The EE's div.s: no infinities, NaNs or denormals in or out, and the division-by-zero flags in FCR31.
inline float ps2FpuDivS(float a, float b, std::uint32_t& fcr31)
{
    const std::uint32_t aBits = std::bit_cast<std::uint32_t>(a);
    const std::uint32_t bBits = std::bit_cast<std::uint32_t>(b);
    const std::uint32_t ea = aBits & kPs2FloatExponent;
    const std::uint32_t eb = bBits & kPs2FloatExponent;
    if (eb == 0) {
        fcr31 |= ea == 0 ? 0x20040u : 0x10020u;
        return std::bit_cast<float>(((aBits ^ bBits) & kPs2FloatSign) | kPs2FloatMax);
    }
    if (ea == 0)
        a = std::bit_cast<float>(aBits & kPs2FloatSign);
    else if (ea == kPs2FloatExponent)
        a = std::bit_cast<float>((aBits & kPs2FloatSign) | kPs2FloatMax);
    if (eb == kPs2FloatExponent)
        b = std::bit_cast<float>((bBits & kPs2FloatSign) | kPs2FloatMax);
    const float quotient = a / b;
    const std::uint32_t qBits = std::bit_cast<std::uint32_t>(quotient);
    const std::uint32_t eq = qBits & kPs2FloatExponent;
    if (eq == 0)
        return std::bit_cast<float>(qBits & kPs2FloatSign);
    if (eq == kPs2FloatExponent)
        return std::bit_cast<float>((qBits & kPs2FloatSign) | kPs2FloatMax);
    return quotient;
}

// The fast half of a natively compiled hot function's clock (jxo_native::Clock): guest cycles live in
// a local; each block costs one compare and each instruction one increment, and the runtime is entered
// only when the block's compare fails. Construct it on entry; call beforeCall/afterCall around every call
// into the runtime or another function. The destructor writes the count back, also when an exception
// leaves the function.
class PS2HotClock {
public:
    PS2HotClock(PS2Runtime* runtime, R5900Context* context)
        : m_runtime(runtime), m_base(ps2RuntimeBase(runtime)), m_context(context)
    {
        rearm();
    }
    ~PS2HotClock() { writeBack(); }
    PS2HotClock(const PS2HotClock&) = delete;
    PS2HotClock& operator=(const PS2HotClock&) = delete;

    // At the start of every guest block.
    void block(std::uint32_t pc)
    {
        m_context->pc = pc;
        if (m_state.cycles < m_state.deadline
            && m_state.generation == jxo::guest_time::quiet_generation.load(std::memory_order_acquire)) [[likely]] {
            m_state.checkpointValue = m_state.cycles;
            m_state.pending = true;
            return;
        }
        // Written back here first, so that an exception out of the slow path leaves nothing to undo.
        writeBack();
        m_state = jxo_native::Clock::slow(m_runtime, m_context, m_state);
    }
    // Guest instructions executed.
    void insns(std::uint64_t n) { m_state.cycles += n; }
    void beforeCall() { writeBack(); }
    void afterCall() { rearm(); }
    // The integer-overflow exception (or another) raised on `target`, and a BREAK.
    void signal(R5900Context* target, PS2Exception code)
    {
        writeBack();
        m_state = jxo_native::Clock::signalSlow(m_runtime, m_context, target, code, m_state);
    }
    void brk(std::uint8_t* rdram, R5900Context* target)
    {
        writeBack();
        m_state = jxo_native::Clock::brkSlow(m_runtime, m_context, rdram, target, m_state);
    }

    jxo_native::Clock::State& state() { return m_state; }

    // The runtime's count and the publication slot brought up to the local clock.
    static void writeBack(PS2RuntimeBase* base, R5900Context* context, jxo_native::Clock::State& s)
    {
        if (s.cycles != s.synced || s.pending) {
            context->insnCount += s.cycles - base->virtualCycles;
            base->virtualCycles = s.cycles;
            if (s.pending && base->lazy.now)
                *base->lazy.now = s.checkpointValue;
        }
        s.synced = s.cycles;
        s.pending = false;
    }
    // The local clock taken from the runtime, with the deadline of a window armed for this context.
    static void rearm(const PS2RuntimeBase* base, const R5900Context* context, jxo_native::Clock::State& s)
    {
        const PS2RuntimeBase::Gate3LazyWindowV1& window = base->lazy;
        s.cycles = s.synced = base->virtualCycles;
        s.generation = jxo::guest_time::quiet_generation.load(std::memory_order_acquire);
        s.deadline = window.context == context && context->cop0Status == window.status
                             && s.generation == window.generation && window.verify == 0
                         ? window.until
                         : 0;
        s.pending = false;
    }

private:
    void writeBack() { writeBack(m_base, m_context, m_state); }
    void rearm() { rearm(m_base, m_context, m_state); }

    PS2Runtime* m_runtime;
    PS2RuntimeBase* m_base;
    R5900Context* m_context;
    jxo_native::Clock::State m_state;
};

// The checkpoint's inline fast path, on the base above.
#include "ps2_checkpoint.h"
