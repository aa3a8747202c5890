// The VU entry points and the slot loop with the lower operations, the divide and elementary-function
// units and XGKICK.
#include "ps2_vu1.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <emmintrin.h>
#include <smmintrin.h>

#include "host/gs/ps2_gs_gpu.h"
#include "platform/fp_control.h"
#include "ps2_vu_efu.h"
#include "ps2_vu_fast.h"
#include "ps2_vu_diag.h"
#include "runtime/switches/ps2_gs_diagnostics.h"
#include "runtime/switches/ps2_env.h"
#include "runtime/machine/ps2_memory.h"

using jxo::vu::FlagRecord;
using jxo::vu::SlotIR;

namespace jxo::vu {

const Settings& settings()
{
    static const Settings s = [] {
        using jxo::env::onUnlessExactlyZero; // kind A: on unless exactly "0"
        using jxo::env::onWhenFirstNotZero;  // kind B: on when the first character is neither NUL nor '0'
        Settings v{};
        v.fastPath = onUnlessExactlyZero("JXO_VU_FASTPATH");
        v.verify = onWhenFirstNotZero("JXO_VU_VERIFY");
        v.macExact = onUnlessExactlyZero("JXO_VU_MAC_EXACT");
        v.denormals = onWhenFirstNotZero("JXO_VU_DENORM");
        v.opClamp = onUnlessExactlyZero("JXO_VU_OPCLAMP");
        v.flagPipeline = onUnlessExactlyZero("JXO_VU_FLAG_PIPELINE");
        v.fmandDiag = onWhenFirstNotZero("JXO_VU0_FMAND_DIAG");
        v.qLatency = onWhenFirstNotZero("JXO_VU_Q_LATENCY");
        v.divExact = onWhenFirstNotZero("JXO_VU_DIV_EXACT");
        v.eatanMvu = onUnlessExactlyZero("JXO_VU_EATAN_MVU");
        v.clipExact = onUnlessExactlyZero("JXO_VU_CLIP_EXACT");
        const char* limit = jxo::env::text("JXO_VU_CLIP_DIAG");
        v.clipDiag = limit != nullptr ? static_cast<unsigned int>(std::strtoul(limit, nullptr, 10)) : 0;
        v.cadence = jxo::cadence::enabled();
        return v;
    }();
    return s;
}

} // namespace jxo::vu

namespace {

inline std::uint32_t bitsOf(float f)
{
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
inline float fromBits(std::uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
inline std::int32_t sext16(std::int64_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

constexpr float kMaxFloat = 3.40282346638528859812e+38f; // 0x7F7FFFFF

// The control word of VU work: the caller's word with round toward zero and no flush to zero.
inline jxo::platform::FpControlWord vuControlWord()
{
    using namespace jxo::platform;
    return fpWithRounding(readFpControl(), FpRounding::TowardZero) & ~(kFpFlushToZero | kFpDenormalsAreZero);
}

// The lanes a dest field selects, x first.
inline __m128 destLanes(unsigned int dest)
{
    return _mm_load_ps(reinterpret_cast<const float*>(jxo::vu::fast::kDestMasks.m[dest].v));
}

unsigned int fcEq(unsigned int clip, unsigned int imm24) { return (clip & 0xFFFFFFu) == imm24 ? 1 : 0; }
unsigned int fcAnd(unsigned int clip, unsigned int imm24) { return (clip & imm24) != 0 ? 1 : 0; }
unsigned int fcOr(unsigned int clip, unsigned int imm24) { return ((clip & 0xFFFFFFu) | imm24) == 0xFFFFFFu ? 1 : 0; }

} // namespace

VU1Interpreter::VU1Interpreter()
    : slotCache(std::make_unique<SlotIR[]>(2048)), blockCache(std::make_unique<const VuAotBlock*[]>(2048)),
      blockCacheGen(std::make_unique<std::uint32_t[]>(2048)), missFirstWord(std::make_unique<std::uint64_t[]>(2048)),
      missEpochTag(std::make_unique<std::uint32_t[]>(2048)), progCache(std::make_unique<const ProgEntry*[]>(2048)),
      progCacheGen(std::make_unique<std::uint32_t[]>(2048))
{
    for (std::uint32_t k = 0; k < 2048; ++k)
        jxo::vu::decodeSlot(0, 0, slotCache[k]);
}

VU1Interpreter::~VU1Interpreter()
{
    if (progInit && (progInvocations != 0 || progMissing != 0))
        std::fprintf(
            stderr,
            "[vu-prog] %s %s: %llu invocations native (%llu slots), %llu handed over to blocks, %llu without a "
            "program\n",
            unitName(), "total", static_cast<unsigned long long>(progInvocations),
            static_cast<unsigned long long>(progNativeSlots), static_cast<unsigned long long>(progHandedOver),
            static_cast<unsigned long long>(progMissing));
}

void VU1Interpreter::resetFlagPipeline()
{
    const FlagRecord now{state.mac, state.clip, state.status, 0};
    for (auto& e : flagRing)
        e = now;
    delayedFlags = now;
    flagRingIndex = 0;
}

void VU1Interpreter::loadCallSwitches()
{
    const jxo::vu::Settings& s = jxo::vu::settings();
    fastPath = s.fastPath;
    verifyFastPath = s.verify;
    macExact = s.macExact;
    denormals = s.denormals;
    flagPipeline = s.flagPipeline;
    flagRingActive = s.flagPipeline || s.fmandDiag;
    clipDiag = s.clipDiag != 0;
    // The diagnostics see every slot and kick only when everything is interpreted.
    traceActive = !isVu0 && jxo::vu::diag::hooksWanted() ? 1 : 0;
    qLatency = s.qLatency;
    opClamp = s.opClamp;
    divExact = s.divExact;
    eatanMvu = s.eatanMvu;
    clipExact = s.clipExact;
}

void VU1Interpreter::execute(unsigned char* code, unsigned int codeSize, unsigned char* data, unsigned int dataSize,
                             GS& gs, PS2Memory* memory, unsigned int startPc, unsigned int itop, unsigned int maxSlots,
                             unsigned int top)
{
    const jxo::platform::FpControlScope fp(vuControlWord());
    const bool hooks = !isVu0 && jxo::vu::diag::hooksWanted();
    if (hooks) {
        this->code = code;
        this->codeSize = codeSize;
        dataMem = data;
        this->dataSize = dataSize;
        jxo::vu::diag::onExecuteStart(*this, memory, startPc, itop, top);
    }
    state.pc = entryPc = startPc;
    state.ended = 0;
    endDelayPending = 0;
    state.itop = itop;
    state.top = top;
    state.vf[0] = VU1Vector{0.0f, 0.0f, 0.0f, 1.0f};
    const jxo::vu::Settings& s = jxo::vu::settings();
    if (s.flagPipeline || s.fmandDiag)
        resetFlagPipeline();
    if (hooks)
        jxo::vu::diag::onExecute(*this, memory, startPc, itop, top);
    aotEnsure();
    if (aotEnabled && aotVerify)
        runVerified(code, codeSize, data, dataSize, gs, memory, maxSlots);
    else
        run(code, codeSize, data, dataSize, gs, memory, maxSlots);
    if (hooks)
        jxo::vu::diag::onExecuteEnd(*this);
}

void VU1Interpreter::resume(unsigned char* code, unsigned int codeSize, unsigned char* data, unsigned int dataSize,
                            GS& gs, PS2Memory* memory, unsigned int itop, unsigned int maxSlots, unsigned int top)
{
    const jxo::platform::FpControlScope fp(vuControlWord());
    // After an E slot that ended the last run on its budget, only its delay slot is left to run.
    state.ended = endDelayPending;
    state.itop = itop;
    state.top = top;
    const jxo::vu::Settings& s = jxo::vu::settings();
    if (s.flagPipeline || s.fmandDiag)
        resetFlagPipeline();
    aotEnsure();
    if (aotEnabled && aotVerify)
        runVerified(code, codeSize, data, dataSize, gs, memory, maxSlots);
    else
        run(code, codeSize, data, dataSize, gs, memory, maxSlots);
}

namespace {

// ADD, SUB, MUL, MADD and MSUB in every form, in the default configuration, as one routine without a
// dispatch on the form, so that a stream of mixed operations takes no unpredictable jump for them:
// with the second operand t' = t * sign, each is L + fs * M:
//   ADD, SUB    t' + fs * 1      MADD, MSUB    ACC + fs * t'      MUL    -0 + fs * t'
// Each gives exactly what fastKind gives. Multiplying by ±1 and adding -0 change no value and keep a
// NaN as it is (quieted), and x - y is x + (-y) in every rounding mode; with round toward zero
// fs * (-t) is -(fs * t). The operands are the clamped fs, ft and ACC; Q and I are taken as they are.
struct alignas(16) ArithRow {
    float sign[4];               // the sign t is multiplied by: -1 for SUB and MSUB
    std::uint32_t leftIsT[4];    // L is t' (ADD, SUB)
    std::uint32_t leftIsAcc[4];  // L is ACC (MADD, MSUB)
    std::uint32_t leftBits[4];   // bits or-ed into L: -0 for MUL
    std::uint32_t factorIsT[4];  // M is t' (MADD, MSUB, MUL)
    std::uint32_t factorBits[4]; // bits or-ed into M: 1.0 for ADD and SUB
};
constexpr std::uint32_t kAll = 0xFFFFFFFFu;
#define ROW4(v)                                                                                                        \
    {                                                                                                                  \
        v, v, v, v                                                                                                     \
    }
alignas(16) constexpr ArithRow kArithRows[6] = {
    {ROW4(1.0f), ROW4(0u), ROW4(0u), ROW4(0u), ROW4(0u), ROW4(0u)},             // (none)
    {ROW4(1.0f), ROW4(kAll), ROW4(0u), ROW4(0u), ROW4(0u), ROW4(0x3F800000u)},  // ADD
    {ROW4(-1.0f), ROW4(kAll), ROW4(0u), ROW4(0u), ROW4(0u), ROW4(0x3F800000u)}, // SUB
    {ROW4(1.0f), ROW4(0u), ROW4(kAll), ROW4(0u), ROW4(kAll), ROW4(0u)},         // MADD
    {ROW4(-1.0f), ROW4(0u), ROW4(kAll), ROW4(0u), ROW4(kAll), ROW4(0u)},        // MSUB
    {ROW4(1.0f), ROW4(0u), ROW4(0u), ROW4(0x80000000u), ROW4(kAll), ROW4(0u)},  // MUL
};
static_assert(static_cast<int>(jxo::vu::fast::Cls::Add) == 1 && static_cast<int>(jxo::vu::fast::Cls::Sub) == 2
              && static_cast<int>(jxo::vu::fast::Cls::Madd) == 3 && static_cast<int>(jxo::vu::fast::Cls::Msub) == 4
              && static_cast<int>(jxo::vu::fast::Cls::Mul) == 5);
// By SlotIR::operand: the lanes of ft that t takes (one lane broadcast, or all; none for Q and I,
// whose zero bytes the scalar is or-ed into), and the mask of the scalar. The broadcast rows are the
// fast path's own.
struct OperandLanes {
    alignas(16) std::uint8_t rows[7][16];
};
constexpr OperandLanes makeOperandLanes()
{
    OperandLanes t{};
    for (int r = 0; r < 4; ++r)
        for (int b = 0; b < 16; ++b)
            t.rows[r][b] = jxo::vu::fast::kBroadcast[r][b];
    for (int b = 0; b < 16; ++b) {
        t.rows[4][b] = static_cast<std::uint8_t>(b);
        t.rows[5][b] = 0x80;
        t.rows[6][b] = 0x80;
    }
    return t;
}
alignas(16) constexpr OperandLanes kOperandLanesTable = makeOperandLanes();
constexpr const auto& kOperandLanes = kOperandLanesTable.rows;
alignas(16) constexpr std::uint32_t kOperandScalar[7][4] = {ROW4(0u), ROW4(0u),   ROW4(0u),  ROW4(0u),
                                                            ROW4(0u), ROW4(kAll), ROW4(kAll)};
#undef ROW4

[[gnu::always_inline]] inline void arithDefault(VU1Interpreter& vu, const SlotIR& s)
{
    using jxo::vu::fast::clampExponent255;
    unsigned char* const base = reinterpret_cast<unsigned char*>(&vu.state);
    auto load = [](const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); };
    auto table = [](const void* at) { return _mm_load_ps(static_cast<const float*>(at)); };
    const __m128 fs = _mm_castsi128_ps(clampExponent255(load(base + std::size_t{s.fs} * 16)));
    const __m128i ft = clampExponent255(load(base + std::size_t{s.ft} * 16));
    const __m128 acc = _mm_castsi128_ps(clampExponent255(load(&vu.state.acc)));
    std::uint32_t scalar;
    __builtin_memcpy(&scalar, &vu.state.q, 4);
    scalar = s.operand == 5 ? scalar : vu.state.i;
    const __m128 t = _mm_or_ps(
        _mm_castsi128_ps(_mm_shuffle_epi8(ft, load(kOperandLanes[s.operand]))),
        _mm_and_ps(_mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(scalar))), table(kOperandScalar[s.operand])));
    const ArithRow& row = kArithRows[s.arith];
    const __m128 ts = _mm_mul_ps(t, table(row.sign));
    const __m128 left = _mm_or_ps(_mm_or_ps(_mm_and_ps(ts, table(row.leftIsT)), _mm_and_ps(acc, table(row.leftIsAcc))),
                                  table(row.leftBits));
    const __m128 factor = _mm_or_ps(_mm_and_ps(ts, table(row.factorIsT)), table(row.factorBits));
    const __m128 r = jxo::vu::fast::exactResult<true>(vu, _mm_add_ps(left, _mm_mul_ps(fs, factor)), s.dest);
    float* const dst = reinterpret_cast<float*>(base + s.resultOffset);
    _mm_storeu_ps(dst, _mm_blendv_ps(_mm_loadu_ps(dst), r, table(jxo::vu::fast::kDestMasks.m[s.dest].v)));
}

// The upper operation of a slot in the default configuration.
[[gnu::always_inline]] inline void upperDefault(VU1Interpreter& vu, const SlotIR& slot)
{
    using jxo::vu::fast::fastKind;
    // Kinds are below 64, which the mask tells the compiler; the switch is a tree of compares (this
    // file is built without jump tables).
    switch (slot.upperOp & 63u) {
// clang-format off
#define K(n)                                                                                                            \
    case n: fastKind<n, true, false, true>(vu, slot); return;
#define K8(n) K(n) K(n + 1) K(n + 2) K(n + 3) K(n + 4) K(n + 5) K(n + 6) K(n + 7)
        K8(0) K8(8) K8(16) K8(24) K8(32) K8(40) K8(48) K8(56)
#undef K8
#undef K
            // clang-format on
            default : return;
    }
}

} // namespace

void VU1Interpreter::run(unsigned char* code, unsigned int codeSize, unsigned char* data, unsigned int dataSize, GS& gs,
                         PS2Memory* memory, unsigned int maxSlots)
{
    if (!keepBranch)
        state.branchPending = 0;
    loadCallSwitches();
    qPending = 0;
    this->code = code;
    this->codeSize = codeSize;
    dataMem = data;
    this->dataSize = dataSize;
    this->gs = &gs;
    this->memory = memory;
    aotEnsure();
    const jxo::cadence::ExclusiveScope cadenceScope(jxo::vu::settings().cadence);
    codeSizeForBlocks = codeSize;
    const bool blocksMayRun = aotEnabled && !referenceRun && fastPath && !verifyFastPath && !traceActive && !qLatency
                              && flagRingActive && !clipDiag && aotConfigIsDefault();
    if (maxSlots == 0)
        return;
    // The default configuration runs a loop of its own: its switches are constants there and the
    // upper operations are inlined into it. Any other one takes the loop that reads them per slot.
    const bool lean = fastPath && !verifyFastPath && flagRingActive && !clipDiag && !traceActive && !qLatency
                      && macExact && !denormals && opClamp && codeSize <= 16384;
    // Runs slots until the budget, the end of the program or a pc outside the code; the slots it
    // interpreted. Lean: the default configuration (fast upper path with exact MAC and clamped
    // operands, flag ring on, no diagnostics, verification or Q latency) with a decoded-slot cache.
    // The machine comes in as a parameter rather than a capture, so that its address stays in a
    // register.
    auto slotLoop = []<bool Lean>(VU1Interpreter& vu, const unsigned char* code, const std::uint32_t codeSize,
                                  const std::uint32_t maxSlots, const bool blocksMayRun) -> std::uint32_t {
        using jxo::vu::kLoopBranch, jxo::vu::kLoopEndBit, jxo::vu::kLoopIBit, jxo::vu::kLoopReadsFlags,
            jxo::vu::kLoopWritesVf0;
        std::uint32_t compiled = 0;
        // Blocks may start at the first slot and at each slot after a branch's delay slot; with a
        // branch kept pending the first slot is that branch's delay slot, so the second one may too.
        // Bit 0: this slot may start a block; bit 1 (kLoopBranch): the last slot was a branch; bit 2
        // (kLoopWritesVf0): this is the first slot, after which VF0 and VI0 are restored as after a
        // slot that writes VF0.
        static_assert(kLoopBranch == 2 && kLoopWritesVf0 == 4);
        std::uint32_t blockState = 1u | kLoopWritesVf0 | (vu.keepBranch && vu.state.branchPending ? 2u : 0u);

        const bool cached = Lean || codeSize <= 16384;
        const bool verifyL = !Lean && vu.verifyFastPath, fastL = Lean || vu.fastPath;
        const bool ringL = Lean || vu.flagRingActive, clipDiagL = !Lean && vu.clipDiag;
        const bool traceL = !Lean && vu.traceActive != 0, qLatencyL = !Lean && vu.qLatency != 0;
        const jxo::vu::detail::UpperHandler* const upperFast =
            Lean ? nullptr : jxo::vu::detail::upperHandlers(vu.macExact, vu.denormals, vu.opClamp);
        SlotIR* const cache = vu.slotCache.get();
        const std::int64_t lastPc = static_cast<std::int64_t>(codeSize) - 8;
        // Kept here and stored back after every slot; precompiled blocks move it too.
        std::uint32_t ringIndex = vu.flagRingIndex;
        // Only the loop ends a program (precompiled blocks aside), so its flag is kept here too: 0 not
        // ended, 1 ended before this slot, 2 ended by this slot's E bit (its delay slot is next).
        std::uint32_t endState = vu.state.ended != 0 ? 1 : 0;
        SlotIR scratch;
        std::uint32_t remaining = maxSlots;
        while (remaining != 0) {
            if ((blockState & 1) && blocksMayRun && !vu.state.branchPending && endState == 0) {
                bool endedProgram = false;
                const std::uint32_t ran = vu.chainBlocks(code, codeSize, remaining, endedProgram);
                ringIndex = vu.flagRingIndex;
                endState = vu.state.ended != 0 ? 1 : 0;
                remaining -= ran;
                compiled += ran;
                vu.compiledSlots += ran;
                if (endedProgram || remaining == 0)
                    break;
                if (ran != 0)
                    blockState = (blockState & kLoopWritesVf0) | 1u | (vu.state.branchPending ? 2u : 0u);
            }
            const std::uint32_t pc = vu.state.pc;
            if (static_cast<std::int64_t>(pc) > lastPc)
                break;
            if (qLatencyL) {
                vu.slotCount = maxSlots - remaining;
                if (vu.qPending && vu.slotCount >= vu.qReadyAt)
                    vu.commitQ();
            }
            std::uint64_t word;
            std::memcpy(&word, code + pc, 8);
            const SlotIR* slot;
            if (cached) {
                // Every entry holds a decoded slot (all start as the decoding of a zero slot), so the code
                // bytes alone tell whether it is current.
                SlotIR& entry = cache[pc >> 3];
                std::uint64_t seen;
                std::memcpy(&seen, &entry.lower, 8);
                if (__builtin_expect(seen != word, 0))
                    jxo::vu::decodeSlot(static_cast<std::uint32_t>(word), static_cast<std::uint32_t>(word >> 32),
                                        entry);
                slot = &entry;
            } else {
                jxo::vu::decodeSlot(static_cast<std::uint32_t>(word), static_cast<std::uint32_t>(word >> 32), scratch);
                slot = &scratch;
            }
            const std::uint32_t loop = slot->loopBits | (blockState & kLoopWritesVf0);

            // The pc after this slot: a pending branch's target, else the next slot (wrapping at the end).
            const std::uint32_t nextPc = vu.state.branchPending != 0               ? vu.state.branchTarget & 0x3FFF
                                         : static_cast<std::int64_t>(pc) >= lastPc ? 0
                                                                                   : pc + 8;
            vu.state.branchPending = 0;
            if (loop & (kLoopReadsFlags | kLoopIBit)) [[unlikely]] {
                // Only a flag test reads the record of four slots back.
                if (ringL && (loop & kLoopReadsFlags)) {
                    const jxo::vu::FlagRecord& back = vu.flagRing[ringIndex];
                    vu.delayedFlags.mac = back.mac;
                    vu.delayedFlags.clip = back.clip;
                    vu.delayedFlags.status = back.status;
                }
                if (loop & kLoopIBit)
                    vu.state.i = slot->lower;
            }
            if (clipDiagL)
                vu.clipShadowDelayed = vu.clipShadowRing[ringIndex];
            if (__builtin_expect(traceL, 0))
                jxo::vu::diag::onSlotBegin(vu);
            if (Lean) {
                // The arithmetic classes, most upper operations, take no branch on their kind; a
                // slot without an upper operation takes none either.
                if (slot->arith != 0) [[likely]]
                    arithDefault(vu, *slot);
                else if (slot->upperOp != 0)
                    upperDefault(vu, *slot);
            } else if (__builtin_expect(verifyL, 0))
                vu.verifyUpper(*slot);
            else if (__builtin_expect(fastL, 1))
                upperFast[slot->upperOp](vu, *slot);
            else
                vu.execUpper(slot->upper);
            if (ringL) {
                // Word by word, as the flag tests read them back.
                jxo::vu::FlagRecord& record = vu.flagRing[ringIndex];
                record.mac = vu.state.mac;
                record.clip = vu.state.clip;
                record.status = vu.state.status;
                if (clipDiagL)
                    vu.clipShadowRing[ringIndex] = vu.clipShadow;
                ringIndex = (ringIndex + 1) & 3;
                vu.flagRingIndex = ringIndex;
            }
            if (const unsigned index = slot->lowerIndex; index != 0)
                vu.lowerCase(index, slot->lower, pc);
            // VF0 and VI0 hold their constants again: after the first slot, which may have found other
            // values, and after a slot that may write VF0 (no lower operation writes VI0).
            if (loop & kLoopWritesVf0) [[unlikely]] {
                _mm_storeu_ps(&vu.state.vf[0].x, _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f));
                vu.state.vi[0] = 0;
            }
            if (__builtin_expect(traceL, 0))
                jxo::vu::diag::onSlotEnd(vu, pc, slot->lower, slot->upper,
                                         slot->lowerKind == 0 ? slot->lowerOp : 0xFFFFFFFFu);

            vu.state.pc = nextPc;
            --remaining;
            if ((endState | (loop & kLoopEndBit)) != 0) [[unlikely]] {
                // The delay slot of the E slot has run: the program ends (its own E bit is not looked at).
                if (endState != 0) {
                    endState = 1;
                    break;
                }
                vu.state.ended = 1;
                endState = 2;
            }
            // The slot after a branch's delay slot starts a block.
            blockState = ((blockState >> 1) & 1) | (loop & kLoopBranch);
        }
        vu.endDelayPending = endState == 2 ? 1 : 0;
        return maxSlots - remaining - compiled;
    };
    const std::uint32_t interpreted = lean ? slotLoop.operator()<true>(*this, code, codeSize, maxSlots, blocksMayRun)
                                           : slotLoop.operator()<false>(*this, code, codeSize, maxSlots, blocksMayRun);
    commitQ();
    if (!referenceRun)
        interpretedSlots += interpreted;
}

void VU1Interpreter::deliverQ(float result, unsigned int latency)
{
    if (!qLatency) {
        state.q = result;
        return;
    }
    commitQ();
    qPendingValue = bitsOf(result);
    qReadyAt = slotCount + latency;
    qPending = 1;
}

void VU1Interpreter::execLower(const SlotIR& slot, std::uint32_t pc)
{
    lowerCase(jxo::vu::lowerIndexOf(slot.lower), slot.lower, pc);
}

// One switch, a tree of compares (this file is built without jump tables): non-special operations
// at 1 + opcode, the special integer ones at 65 + (low six bits - 48), the other specials at 128 + key.
[[gnu::always_inline]] inline void VU1Interpreter::lowerCase(unsigned index, std::uint32_t w, std::uint32_t pc)
{
    // The operand fields, taken from the word in the cases that use them.
    const auto itField = [w] { return (w >> 16) & 0x1Fu; };
    const auto isField = [w] { return (w >> 11) & 0x1Fu; };
    const auto it = [w] { return (w >> 16) & 15u; };
    const auto is = [w] { return (w >> 11) & 15u; };
    const auto id = [w] { return (w >> 6) & 15u; };
    const auto dest = [w] { return (w >> 21) & 0xFu; };
    const auto imm11 = [w] { return static_cast<std::int32_t>(w << 21) >> 21; };
    const auto imm15 = [w] { return static_cast<std::int32_t>((((w >> 21) & 0xF) << 11) | (w & 0x7FF)); };
    const auto imm5 = [w] { return static_cast<std::int32_t>(w << 21) >> 27; };
    const auto imm24 = [w] { return w & 0xFFFFFFu; };
    std::int32_t(&vi)[16] = state.vi;
    float* vf = &state.vf[0].x;

    auto setVi = [&vi](unsigned r, std::int64_t v) {
        if (r)
            vi[r] = sext16(v);
    };
    // Byte offset of the quadword at a quadword address, or -1 when it does not lie inside data memory.
    auto quad = [this](std::int64_t address) -> std::int64_t {
        if (dataMem == nullptr || dataSize < 16)
            return -1;
        const std::uint32_t byte = (static_cast<std::uint32_t>(address) * 16u) & (dataSize - 1);
        return byte + 16u <= dataSize ? static_cast<std::int64_t>(byte) : -1;
    };
    // Whole-quadword reads and writes merged under dest, so that the next slot's 16-byte reads are
    // forwarded from one store.
    auto writeVf = [&](unsigned reg, __m128 value) {
        float* at = vf + reg * 4;
        _mm_storeu_ps(at, _mm_blendv_ps(_mm_loadu_ps(at), value, destLanes(dest())));
    };
    auto load = [&](std::int64_t at, unsigned reg) {
        if (at < 0)
            return;
        writeVf(reg, _mm_loadu_ps(reinterpret_cast<const float*>(dataMem + at)));
    };
    auto store = [&](std::int64_t at, unsigned reg) {
        if (at < 0)
            return;
        float* to = reinterpret_cast<float*>(dataMem + at);
        _mm_storeu_ps(to, _mm_blendv_ps(_mm_loadu_ps(to), _mm_loadu_ps(vf + reg * 4), destLanes(dest())));
    };
    auto loadInt = [&](std::int64_t at) {
        if (at < 0)
            return;
        for (unsigned k = 0; k < 4; ++k)
            if (dest() & (8u >> k)) {
                std::uint32_t v;
                std::memcpy(&v, dataMem + at + 4 * k, 4);
                setVi(it(), v);
                return;
            }
    };
    auto storeInt = [&](std::int64_t at) {
        if (at < 0)
            return;
        const std::uint32_t v = static_cast<std::uint32_t>(vi[it()]) & 0xFFFF;
        for (unsigned k = 0; k < 4; ++k)
            if (dest() & (8u >> k))
                std::memcpy(dataMem + at + 4 * k, &v, 4);
    };
    auto branch = [this](std::uint32_t target) {
        state.branchPending = 1;
        state.branchTarget = target;
    };
    auto relTarget = [&] { return (pc + 8 + static_cast<std::uint32_t>(imm11()) * 8) & 0x3FFF; };
    // The flags a flag test sees: four slots back with the pipeline on, else the live ones.
    auto flagMac = [this] { return flagPipeline ? delayedFlags.mac : state.mac; };
    auto flagClip = [this] { return flagPipeline ? delayedFlags.clip : state.clip; };
    auto flagStatus = [this] { return flagPipeline ? delayedFlags.status : state.status; };
    const auto fsVec = [&] { return vf + isField() * 4; };
    const auto ftVec = [&] { return vf + itField() * 4; };
#define fsf (fsVec()[(w >> 21) & 3])
#define ftf (ftVec()[(w >> 23) & 3])
    using jxo::vu::addLeft;
    using jxo::vu::efuFlush;
    // The elementary functions' vector operand.
    auto sumSquares = [&] {
        const float* v = fsVec();
        return addLeft(addLeft(v[0] * v[0], v[1] * v[1]), v[2] * v[2]);
    };
    auto eatan2 = [&](float num, float den) {
        const float n = efuFlush(num), d = efuFlush(den);
        if (eatanMvu)
            return vuMvuEatanRatio(n, d);
        return d == 0.0f ? 0.0f : vuCalculateEATAN(n / d);
    };
    constexpr unsigned kOp = 1, kLow = 65 - 48, kKey = 128;

    // Over a byte, with a case for each value (255 included).
    switch (static_cast<std::uint8_t>(index)) {
    case 255: return;
    case kOp + 0: load(quad(static_cast<std::int64_t>(vi[is()]) + imm11()), itField()); return;
    case kOp + 1: store(quad(static_cast<std::int64_t>(vi[it()]) + imm11()), isField()); return;
    case kOp + 4: loadInt(quad(static_cast<std::int64_t>(vi[is()]) + imm11())); return;
    case kOp + 5: storeInt(quad(static_cast<std::int64_t>(vi[is()]) + imm11())); return;
    case kOp + 8: setVi(it(), static_cast<std::int64_t>(vi[is()]) + imm15()); return;
    case kOp + 9: setVi(it(), static_cast<std::int64_t>(vi[is()]) - imm15()); return;
    case kOp + 16: {
        const std::uint32_t c = flagClip();
        vi[1] = static_cast<std::int32_t>(fcEq(c, imm24()));
        if (clipDiag)
            clipWho("FCEQ", imm24(), c, flagPipeline ? clipShadowDelayed : clipShadow, fcEq);
        return;
    }
    case kOp + 17:
        state.clip = imm24();
        clipShadow = imm24();
        return;
    case kOp + 18: {
        const std::uint32_t c = flagClip();
        vi[1] = static_cast<std::int32_t>(fcAnd(c, imm24()));
        if (clipDiag)
            clipWho("FCAND", imm24(), c, flagPipeline ? clipShadowDelayed : clipShadow, fcAnd);
        return;
    }
    case kOp + 19: {
        const std::uint32_t c = flagClip();
        vi[1] = static_cast<std::int32_t>(fcOr(c, imm24()));
        if (clipDiag)
            clipWho("FCOR", imm24(), c, flagPipeline ? clipShadowDelayed : clipShadow, fcOr);
        return;
    }
    case kOp + 20: vi[1] = ((flagStatus() ^ w) & 0xFFF) == 0 ? 1 : 0; return;
    case kOp + 21: state.status = (w >> 6) & 0xFC0; return;
    case kOp + 22: vi[1] = static_cast<std::int32_t>(w & flagStatus() & 0xFFF); return;
    case kOp + 23: vi[1] = (((w & 0xFFF) | flagStatus()) == 0xFFF) ? 1 : 0; return;
    case kOp + 24:
        if (it())
            vi[it()] = (flagMac() & 0xFFFF) == (static_cast<std::uint32_t>(vi[is()]) & 0xFFFF) ? 1 : 0;
        return;
    case kOp + 26:
        if (__builtin_expect(isVu0 && pc == 0x2D0 && jxo::vu::settings().fmandDiag, 0))
            jxo::vu::diag::onFmand(entryPc, pc, is(), static_cast<std::uint32_t>(vi[is()]), state.mac,
                                   delayedFlags.mac);
        // The flag masks are 16-bit values: stored as they are, not sign-extended.
        if (it())
            vi[it()] =
                static_cast<std::int32_t>((static_cast<std::uint32_t>(vi[is()]) & 0xFFFF) & (flagMac() & 0xFFFF));
        return;
    case kOp + 27:
        if (it())
            vi[it()] = static_cast<std::int32_t>(flagMac() | (static_cast<std::uint32_t>(vi[is()]) & 0xFFFF));
        return;
    case kOp + 28:
        if (it())
            vi[it()] = static_cast<std::int32_t>(flagClip() & 0xFFF);
        return;
    case kOp + 32: branch(relTarget()); return;
    case kOp + 33:
        branch(relTarget());
        setVi(it(), (pc + 16) / 8);
        return;
    case kOp + 36: branch((static_cast<std::uint32_t>(vi[is()]) & 0x7FF) * 8); return;
    case kOp + 37: {
        const std::uint32_t target = (static_cast<std::uint32_t>(vi[is()]) & 0x7FF) * 8;
        branch(target);
        setVi(it(), (pc + 16) / 8);
        return;
    }
    case kOp + 40:
        if ((vi[is()] & 0xFFFF) == (vi[it()] & 0xFFFF))
            branch(relTarget());
        return;
    case kOp + 41:
        if ((vi[is()] & 0xFFFF) != (vi[it()] & 0xFFFF))
            branch(relTarget());
        return;
    case kOp + 44:
        if (vi[is()] & 0x8000)
            branch(relTarget());
        return;
    case kOp + 45:
        if (sext16(vi[is()]) > 0)
            branch(relTarget());
        return;
    case kOp + 46:
        if (sext16(vi[is()]) <= 0)
            branch(relTarget());
        return;
    case kOp + 47:
        if (!(vi[is()] & 0x8000))
            branch(relTarget());
        return;

    case kLow + 48: setVi(id(), static_cast<std::int64_t>(vi[is()]) + vi[it()]); return;
    case kLow + 49: setVi(id(), static_cast<std::int64_t>(vi[is()]) - vi[it()]); return;
    case kLow + 50: setVi(it(), static_cast<std::int64_t>(vi[is()]) + imm5()); return;
    case kLow + 52:
        if (id())
            vi[id()] = vi[is()] & vi[it()];
        return;
    case kLow + 53:
        if (id())
            vi[id()] = vi[is()] | vi[it()];
        return;

    case kKey + 48: writeVf(itField(), _mm_loadu_ps(fsVec())); return; // MOVE
    case kKey + 49: {                                                  // MR32
        const __m128 v = _mm_loadu_ps(fsVec());
        writeVf(itField(), _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 3, 2, 1)));
        return;
    }
    case kKey + 52: // LQI
        load(quad(vi[is()]), itField());
        if (isField())
            setVi(is(), static_cast<std::int64_t>(vi[is()]) + 1);
        return;
    case kKey + 53: // SQI
        store(quad(vi[it()]), isField());
        if (itField())
            setVi(it(), static_cast<std::int64_t>(vi[it()]) + 1);
        return;
    case kKey + 54: // LQD
        if (isField())
            setVi(is(), static_cast<std::int64_t>(vi[is()]) - 1);
        load(quad(vi[is()]), itField());
        return;
    case kKey + 55: // SQD
        if (itField())
            setVi(it(), static_cast<std::int64_t>(vi[it()]) - 1);
        store(quad(vi[it()]), isField());
        return;
    case kKey + 56: { // DIV
        const float a = fsf, b = ftf;
        float q;
        if (divExact) {
            state.status &= ~0x30u;
            const float a2 = jxo::vu::efuFlush(a), b2 = jxo::vu::efuFlush(b);
            if (b2 == 0.0f) {
                state.status |= a2 == 0.0f ? 0x10u : 0x20u;
                q = fromBits(((bitsOf(a) ^ bitsOf(b)) & 0x80000000u) | 0x7F7FFFFFu);
            } else {
                q = jxo::vu::efuFlush(a2 / b2);
            }
        } else if (b == 0.0f) {
            q = a >= 0.0f ? kMaxFloat : -kMaxFloat;
        } else {
            q = a / b;
        }
        deliverQ(q, 7);
        return;
    }
    case kKey + 57: deliverQ(std::sqrt(std::fabs(ftf)), 7); return;
    case kKey + 58: deliverQ(ftf == 0.0f ? kMaxFloat : fsf / std::sqrt(std::fabs(ftf)), 13); return;
    case kKey + 59: commitQ(); return;
    case kKey + 60: setVi(it(), bitsOf(fsf) & 0xFFFF); return;
    case kKey + 61: writeVf(itField(), _mm_castsi128_ps(_mm_set1_epi32(sext16(vi[is()])))); return;
    case kKey + 62: loadInt(quad(vi[is()])); return;
    case kKey + 63: storeInt(quad(vi[is()])); return;
    case kKey + 100: writeVf(itField(), _mm_set1_ps(state.p)); return;
    case kKey + 104: setVi(it(), state.top); return;
    case kKey + 105: setVi(it(), state.itop); return;
    case kKey + 108: xgkick(pc, is()); return;

    // Elementary functions.
    case kKey + 112: state.p = sumSquares(); return;
    case kKey + 113: {
        const float s = sumSquares();
        state.p = s == 0.0f ? kMaxFloat : 1.0f / s;
        return;
    }
    case kKey + 114: state.p = std::sqrt(sumSquares()); return;
    case kKey + 115: {
        const float s = sumSquares();
        state.p = s == 0.0f ? kMaxFloat : 1.0f / std::sqrt(s);
        return;
    }
    case kKey + 116: state.p = eatan2(fsVec()[1], fsVec()[0]); return;
    case kKey + 117: state.p = eatan2(fsVec()[2], fsVec()[0]); return;
    case kKey + 118: {
        const float* v = fsVec();
        state.p = addLeft(addLeft(addLeft(v[0], v[1]), v[2]), v[3]);
        return;
    }
    case kKey + 120: {
        const float u = efuFlush(fsf);
        state.p = u >= 0.0f ? std::sqrt(u) : u;
        return;
    }
    case kKey + 121: {
        const float u = efuFlush(fsf);
        state.p = u >= 0.0f ? (u == 0.0f ? std::sqrt(u) : 1.0f / std::sqrt(u)) : u;
        return;
    }
    case kKey + 122: state.p = fsf == 0.0f ? kMaxFloat : 1.0f / fsf; return;
    case kKey + 124: state.p = vuCalculateESIN(efuFlush(fsf)); return;
    case kKey + 125:
        state.p = eatanMvu ? vuMvuEatanRatio(efuFlush(fsf), 1.0f) : vuCalculateEATAN(efuFlush(fsf));
        return;
    case kKey + 126: state.p = vuCalculateEEXP(efuFlush(fsf)); return;
    default: return; // an unlisted operation does nothing
    }
}

#undef fsf
#undef ftf

void VU1Interpreter::xgkick(unsigned int pc, unsigned int is)
{
    const std::uint32_t start16 = static_cast<std::uint32_t>(state.vi[is & 15]) & 0xFFFF;
    if (kickLog != nullptr && dataMem != nullptr) {
        kickLog->push_back((static_cast<std::uint64_t>(pc) << 32) | start16);
        kickLog->push_back(jxo::vu::fnv1a64(dataMem, dataSize));
    }
    if (suppressKicks)
        return;
    Vu1XgkickTrace& trace = g_vu1XgkickTrace;
    const bool traced = trace.active != 0;
    if (traced)
        ++trace.attempted;
    if (dataMem == nullptr || dataSize < 16) {
        if (traced)
            ++trace.invalid;
        return;
    }
    const std::uint32_t start = (start16 * 16u) % dataSize;
    std::uint32_t pos = start;
    std::uint64_t total = 0;
    bool payload = false;
    for (unsigned n = 0;; ++n) {
        const std::uint64_t tag = jxo::vu::readTag(dataMem, dataSize, pos);
        const std::uint64_t nloop = tag & 0x7FFF;
        const unsigned flg = static_cast<unsigned>((tag >> 58) & 3);
        std::uint64_t nreg = tag >> 60;
        if (nreg == 0)
            nreg = 16;
        std::uint64_t size;
        if (flg == 0)
            size = 16 + nloop * nreg * 16;
        else if (flg == 1)
            size = 16 + nloop * nreg * 8 + (((nloop * nreg) & 1) ? 8 : 0);
        else
            size = 16 + nloop * 16;
        if (size > dataSize) {
            if (traced)
                ++trace.overflow;
            if (traceActive)
                jxo::vu::diag::onXgkickOverflow(*this);
            return;
        }
        total += size;
        payload = payload || nloop != 0;
        if (n == 255 || ((tag >> 15) & 1))
            break;
        pos = static_cast<std::uint32_t>((pos + size) % dataSize);
    }
    const std::uint32_t bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, dataSize));
    const unsigned char* packet = dataMem + start;
    if (static_cast<std::uint64_t>(start) + bytes > dataSize) {
        kickScratch.resize(bytes);
        for (std::uint32_t k = 0; k < bytes; ++k)
            kickScratch[k] = dataMem[(start + k) % dataSize];
        packet = kickScratch.data();
    }
    if (traceActive)
        jxo::vu::diag::onXgkick(*this, pc, start16, packet, bytes, payload);
    if (memory != nullptr)
        memory->submitGifPacket(GifPathId::Path1, packet, bytes, true, false, pc, nullptr);
    else
        gs->processGIFPacket(static_cast<std::uint8_t>(GifPathId::Path1), packet, bytes, pc, nullptr);
    if (traced)
        ++(payload ? trace.submitted : trace.empty);
}
