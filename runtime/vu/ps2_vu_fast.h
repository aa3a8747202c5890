// The fast path of the upper operations: one straight-line four-lane routine per operation kind and
// accuracy configuration. The interpreter dispatches to them by table; precompiled blocks call them
// with their slot's fields as constants. Build users with -frounding-math -ffp-contract=off.
#pragma once

#include <cstdint>
#include <smmintrin.h>
#include <tmmintrin.h>

#include "runtime/vu/ps2_vu_state.h"

namespace jxo::vu::fast {

using jxo::vu::SlotIR;

inline std::uint32_t bitsOf(float f)
{
    std::uint32_t b;
    __builtin_memcpy(&b, &f, 4);
    return b;
}
inline float fromBits(std::uint32_t b)
{
    float f;
    __builtin_memcpy(&f, &b, 4);
    return f;
}

// The exact CLIP judgement of fs.xyz against |ft.w|: the bit patterns compared as signed integers,
// a w with exponent 0 judged as 0x007FFFFF. +x is bit 0, -x bit 1, +y bit 2 ... -z bit 5.
inline std::uint32_t clipJudgeExact(const float* fs, const float* ft)
{
    const std::uint32_t wBits = bitsOf(ft[3]);
    const std::int32_t wMag =
        static_cast<std::int32_t>((wBits & 0x7F800000u) == 0 ? 0x007FFFFFu : (wBits & 0x7FFFFFFFu));
    std::uint32_t judged = 0;
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t v = bitsOf(fs[k]);
        judged |= static_cast<std::uint32_t>(static_cast<std::int32_t>(v) > wMag) << (2 * k);
        judged |= static_cast<std::uint32_t>(static_cast<std::int32_t>(v ^ 0x80000000u) > wMag) << (2 * k + 1);
    }
    return judged;
}

// ---- fast path ----

enum class Cls : std::uint8_t { None, Add, Sub, Madd, Msub, Mul, Max, Min, Opmsub, Opmula, Itof, Ftoi, Abs, Clip };
enum class Src : std::uint8_t { Bc, Q, I, Ft };
struct FastOp {
    Cls cls;
    Src src;
    std::uint8_t shift;
};

constexpr auto makeFastOps()
{
    struct Table {
        FastOp ops[64];
    } t{};
    for (auto& o : t.ops)
        o = FastOp{Cls::None, Src::Ft, 0};
    auto set = [&](int kind, Cls c, Src s) { t.ops[kind] = FastOp{c, s, 0}; };
    const int bases[] = {0, 27};
    for (int base : bases) {
        set(base + 1, Cls::Add, Src::Bc);
        set(base + 2, Cls::Sub, Src::Bc);
        set(base + 3, Cls::Madd, Src::Bc);
        set(base + 4, Cls::Msub, Src::Bc);
    }
    set(5, Cls::Max, Src::Bc);
    set(6, Cls::Min, Src::Bc);
    set(7, Cls::Mul, Src::Bc);
    set(8, Cls::Mul, Src::Q);
    set(9, Cls::Max, Src::I);
    set(10, Cls::Mul, Src::I);
    set(11, Cls::Min, Src::I);
    set(12, Cls::Add, Src::Q);
    set(13, Cls::Madd, Src::Q);
    set(14, Cls::Add, Src::I);
    set(15, Cls::Madd, Src::I);
    set(16, Cls::Sub, Src::Q);
    set(17, Cls::Msub, Src::Q);
    set(18, Cls::Sub, Src::I);
    set(19, Cls::Msub, Src::I);
    set(20, Cls::Add, Src::Ft);
    set(21, Cls::Madd, Src::Ft);
    set(22, Cls::Mul, Src::Ft);
    set(23, Cls::Max, Src::Ft);
    set(24, Cls::Sub, Src::Ft);
    set(25, Cls::Msub, Src::Ft);
    set(26, Cls::Opmsub, Src::Ft);
    set(27, Cls::Min, Src::Ft);
    // 28-31 were set above with the ADDbc row's offset.
    set(32, Cls::Mul, Src::Bc);
    set(33, Cls::Mul, Src::Q);
    set(34, Cls::Mul, Src::I);
    set(35, Cls::Add, Src::Q);
    set(36, Cls::Madd, Src::Q);
    set(37, Cls::Add, Src::I);
    set(38, Cls::Madd, Src::I);
    set(39, Cls::Sub, Src::Q);
    set(40, Cls::Msub, Src::Q);
    set(41, Cls::Sub, Src::I);
    set(42, Cls::Msub, Src::I);
    set(43, Cls::Add, Src::Ft);
    set(44, Cls::Madd, Src::Ft);
    set(45, Cls::Mul, Src::Ft);
    set(46, Cls::Sub, Src::Ft);
    set(47, Cls::Msub, Src::Ft);
    set(48, Cls::Opmula, Src::Ft);
    for (int n = 0; n < 4; ++n) {
        t.ops[49 + n] = FastOp{Cls::Itof, Src::Ft, static_cast<std::uint8_t>(n)};
        t.ops[53 + n] = FastOp{Cls::Ftoi, Src::Ft, static_cast<std::uint8_t>(n)};
    }
    set(57, Cls::Abs, Src::Ft);
    set(58, Cls::Clip, Src::Ft);
    return t;
}
inline constexpr auto kFastOps = makeFastOps();
static_assert(kFastOps.ops[28].cls == Cls::Add && kFastOps.ops[31].cls == Cls::Msub);

struct alignas(16) Lanes {
    std::uint32_t v[4];
};
constexpr auto makeDestMasks()
{
    struct Table {
        Lanes m[16];
    } t{};
    for (int d = 0; d < 16; ++d) {
        t.m[d].v[0] = (d & 8) ? 0xFFFFFFFFu : 0;
        t.m[d].v[1] = (d & 4) ? 0xFFFFFFFFu : 0;
        t.m[d].v[2] = (d & 2) ? 0xFFFFFFFFu : 0;
        t.m[d].v[3] = (d & 1) ? 0xFFFFFFFFu : 0;
    }
    return t;
}
alignas(16) inline constexpr auto kDestMasks = makeDestMasks();

// movemask order (bit 0 = x) to flag order (bit 3 = x).
inline constexpr std::uint8_t kRev4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

alignas(16) inline constexpr std::uint8_t kBroadcast[4][16] = {
    {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3},
    {4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7},
    {8, 9, 10, 11, 8, 9, 10, 11, 8, 9, 10, 11, 8, 9, 10, 11},
    {12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15},
};

alignas(16) inline constexpr float kItofScale[4] = {1.0f, 1.0f / 16.0f, 1.0f / 4096.0f, 1.0f / 32768.0f};
alignas(16) inline constexpr float kFtoiScale[4] = {1.0f, 16.0f, 4096.0f, 32768.0f};

// Exponent 255 to ±FLT_MAX, every other value kept: as signed integers a positive value above
// 0x7F7FFFFF is an infinity or NaN, and as unsigned ones a negative value above 0xFF7FFFFF is.
inline __m128i clampExponent255(__m128i b)
{
    return _mm_min_epu32(_mm_min_epi32(b, _mm_set1_epi32(0x7F7FFFFF)), _mm_set1_epi32(static_cast<int>(0xFF7FFFFFu)));
}

inline __m128 prepare(__m128 v, bool denormals, bool clamp)
{
    __m128i b = _mm_castps_si128(v);
    if (denormals) {
        const __m128i sign = _mm_and_si128(b, _mm_set1_epi32(static_cast<int>(0x80000000u)));
        const __m128i exp = _mm_and_si128(b, _mm_set1_epi32(0x7F800000));
        b = _mm_blendv_epi8(b, sign, _mm_cmpeq_epi32(exp, _mm_setzero_si128()));
    }
    if (clamp)
        b = clampExponent255(b);
    return _mm_castsi128_ps(b);
}

// Each group of four flag bytes reversed, x last, as the flag word has them.
alignas(16) inline constexpr std::uint8_t kFlagByteOrder[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};

// The exact MAC flags of an operation's result `r` (before the result rule) under `dest`.
[[gnu::always_inline]] inline std::uint32_t exactMac(__m128 r, unsigned dest)
{
    const __m128i b = _mm_castps_si128(r);
    const __m128i mag = _mm_and_si128(b, _mm_set1_epi32(0x7FFFFFFF));
    const __m128i zeroV = _mm_cmplt_epi32(mag, _mm_set1_epi32(0x00800000)); // exponent 0
    const __m128i signV = _mm_srai_epi32(b, 31);
    const __m128i overV = _mm_cmpgt_epi32(mag, _mm_set1_epi32(0x7F7FFFFF));
    const __m128i underV = _mm_andnot_si128(_mm_cmpeq_epi32(mag, _mm_setzero_si128()), zeroV);
    // The four lane masks of zero, sign, underflow and overflow packed to bytes, each group put in
    // the flag word's order: one byte mask gives the flag word.
    const __m128i packed =
        _mm_shuffle_epi8(_mm_packs_epi16(_mm_packs_epi32(zeroV, signV), _mm_packs_epi32(underV, overV)),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(kFlagByteOrder)));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(packed)) & (dest * 0x1111u);
}

// The exact MAC flags of a result under `dest` (stored when StoreMac) and the result as it is
// written: exponent 255 to ±FLT_MAX, denormals to signed zero.
template <bool StoreMac>
[[gnu::always_inline]] inline __m128 exactResult(VU1InterpreterBase& vu, __m128 r, unsigned dest)
{
    const __m128i b = _mm_castps_si128(r);
    const __m128i mag = _mm_and_si128(b, _mm_set1_epi32(0x7FFFFFFF));
    const __m128i zeroV = _mm_cmplt_epi32(mag, _mm_set1_epi32(0x00800000)); // exponent 0
    if constexpr (StoreMac)
        vu.state.mac = exactMac(r, dest);
    return _mm_castsi128_ps(_mm_andnot_si128(_mm_srli_epi32(zeroV, 1), clampExponent255(b)));
}

// IEEE arithmetic leaves open which NaN a two-NaN operation returns, and the compiler may swap the
// operands of a commutative instruction. Both paths therefore return the first operand (quieted)
// when both operands are NaN; with one NaN the hardware's answer does not depend on the order.
inline __m128 bothNaN(__m128 a, __m128 b) { return _mm_and_ps(_mm_cmpunord_ps(a, a), _mm_cmpunord_ps(b, b)); }
inline __m128 firstNaN(__m128 r, __m128 a, __m128 b)
{
    const __m128 both = bothNaN(a, b);
    if (__builtin_expect(_mm_movemask_ps(both) != 0, 0))
        r = _mm_blendv_ps(r, _mm_or_ps(a, _mm_castsi128_ps(_mm_set1_epi32(0x00400000))), both);
    return r;
}
inline __m128 vAdd(__m128 a, __m128 b) { return firstNaN(_mm_add_ps(a, b), a, b); }
inline __m128 vSub(__m128 a, __m128 b) { return firstNaN(_mm_sub_ps(a, b), a, b); }
inline __m128 vMul(__m128 a, __m128 b) { return firstNaN(_mm_mul_ps(a, b), a, b); }

template <bool Check>
inline __m128 vAddC(__m128 a, __m128 b)
{
    return Check ? vAdd(a, b) : _mm_add_ps(a, b);
}
template <bool Check>
inline __m128 vSubC(__m128 a, __m128 b)
{
    return Check ? vSub(a, b) : _mm_sub_ps(a, b);
}
template <bool Check>
inline __m128 vMulC(__m128 a, __m128 b)
{
    return Check ? vMul(a, b) : _mm_mul_ps(a, b);
}

// Always inlined where it is called directly (precompiled code, whose slot fields are constants); the
// interpreter's table takes the out-of-line copies.
// StoreMac false leaves the MAC flags unwritten (precompiled code whose next reader finds them
// overwritten first, or that forms them later from Raw); the result is the same. Trusted names the operands precompiled code knows to
// hold no infinity or NaN in the lanes the operation uses (bit 0 fs, bit 1 ft, bit 2 ACC): their clamp
// would change nothing and is left out. Dest, when precompiled code passes it, is the slot's dest as a
// constant: the result is merged with an immediate blend, or stored whole for xyzw.
// Raw, when not null, receives the result the MAC flags are formed from (exactMac).
template <unsigned Kind, bool Exact, bool Denormals, bool Clamp, bool StoreMac = true, unsigned Trusted = 0,
          int Dest = -1>
[[gnu::always_inline]] inline void fastKind(VU1InterpreterBase& vu, const SlotIR& s, __m128* raw)
{
    static_assert(Trusted == 0 || !Denormals, "a trusted operand may still need its denormals flushed");
    constexpr FastOp op = kFastOps.ops[Kind];
    if constexpr (op.cls == Cls::None) {
        return;
    } else {
        float* vf = &vu.state.vf[0].x;
        if constexpr (op.cls == Cls::Clip) {
            vu.clipOp(vf + s.fs * 4, vf + s.ft * 4);
            return;
        } else {
            constexpr bool arithmetic = op.cls == Cls::Add || op.cls == Cls::Sub || op.cls == Cls::Madd
                                        || op.cls == Cls::Msub || op.cls == Cls::Mul || op.cls == Cls::Opmsub;
            constexpr bool writesMac = arithmetic || op.cls == Cls::Opmula;
            constexpr bool prepared = arithmetic && (Denormals || Clamp);
            __m128 fs = _mm_loadu_ps(vf + s.fs * 4);
            __m128 ft = _mm_loadu_ps(vf + s.ft * 4);
            [[maybe_unused]] const __m128 accRaw = _mm_loadu_ps(&vu.state.acc.x);
            [[maybe_unused]] __m128 acc = accRaw;
            if constexpr (prepared) {
                if constexpr (!(Trusted & 1))
                    fs = prepare(fs, Denormals, Clamp);
                if constexpr (!(Trusted & 2))
                    ft = prepare(ft, Denormals, Clamp);
                if constexpr ((op.cls == Cls::Madd || op.cls == Cls::Msub) && !(Trusted & 4))
                    acc = prepare(acc, Denormals, Clamp);
            }
            __m128 t;
            if constexpr (op.src == Src::Bc)
                t = _mm_castsi128_ps(_mm_shuffle_epi8(
                    _mm_castps_si128(ft), _mm_load_si128(reinterpret_cast<const __m128i*>(kBroadcast[s.bc]))));
            else if constexpr (op.src == Src::Q)
                t = _mm_set1_ps(vu.state.q);
            else if constexpr (op.src == Src::I)
                t = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(vu.state.i)));
            else
                t = ft;
            [[maybe_unused]] const __m128 wZero = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
            // Clamped operands are never NaN, so two NaN operands can only meet without clamping.
            constexpr bool nanCheck = !Clamp;
            __m128 r;
            if constexpr (op.cls == Cls::Add)
                r = vAddC<nanCheck>(fs, t);
            else if constexpr (op.cls == Cls::Sub)
                r = vSubC<nanCheck>(fs, t);
            else if constexpr (op.cls == Cls::Madd)
                r = vAddC<nanCheck>(acc, vMulC<nanCheck>(fs, t));
            else if constexpr (op.cls == Cls::Msub)
                r = vSubC<nanCheck>(acc, vMulC<nanCheck>(fs, t));
            else if constexpr (op.cls == Cls::Mul)
                r = vMulC<nanCheck>(fs, t);
            else if constexpr (op.cls == Cls::Max)
                r = _mm_max_ps(fs, t);
            else if constexpr (op.cls == Cls::Min)
                r = _mm_min_ps(fs, t);
            else if constexpr (op.cls == Cls::Opmsub)
                r = _mm_and_ps(
                    vSubC<nanCheck>(accRaw, vMulC<nanCheck>(_mm_shuffle_ps(fs, fs, _MM_SHUFFLE(3, 0, 2, 1)),
                                                            _mm_shuffle_ps(ft, ft, _MM_SHUFFLE(3, 1, 0, 2)))),
                    wZero);
            else if constexpr (op.cls == Cls::Opmula)
                r = _mm_and_ps(vMul(_mm_shuffle_ps(fs, fs, _MM_SHUFFLE(3, 0, 2, 1)),
                                    _mm_shuffle_ps(ft, ft, _MM_SHUFFLE(3, 1, 0, 2))),
                               wZero);
            else if constexpr (op.cls == Cls::Itof)
                r = _mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(fs)), _mm_set1_ps(kItofScale[op.shift]));
            else if constexpr (op.cls == Cls::Ftoi) {
                const __m128 v = _mm_mul_ps(fs, _mm_set1_ps(kFtoiScale[op.shift]));
                __m128i n = _mm_cvttps_epi32(v);
                n = _mm_xor_si128(n, _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f))));
                n = _mm_andnot_si128(_mm_castps_si128(_mm_cmpunord_ps(v, v)), n);
                r = _mm_castsi128_ps(n);
            } else
                r = _mm_and_ps(fs, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));

            if constexpr (writesMac) {
                if (raw != nullptr)
                    *raw = r;
                if constexpr (Exact) {
                    r = exactResult<StoreMac>(vu, r, s.dest);
                } else if constexpr (StoreMac) {
                    // Lanes reversed (w first), so that packing the lane masks to bytes gives the flag
                    // word's bit order in one byte mask.
                    const __m128i rb = _mm_shuffle_epi32(_mm_castps_si128(r), _MM_SHUFFLE(0, 1, 2, 3));
                    const __m128i signV = _mm_cmplt_epi32(rb, _mm_setzero_si128());
                    const __m128 rr = _mm_castsi128_ps(rb);
                    const __m128i zeroV = _mm_castps_si128(_mm_cmpeq_ps(rr, _mm_setzero_ps()));
                    const __m128i packed = _mm_packs_epi16(_mm_packs_epi32(zeroV, signV), _mm_setzero_si128());
                    vu.state.mac = static_cast<std::uint32_t>(_mm_movemask_epi8(packed))
                                   & (static_cast<std::uint32_t>(s.dest) * 0x11u);
                }
            }

            float* dst;
            if constexpr (Kind >= 28 && Kind <= 48)
                dst = &vu.state.acc.x;
            else if constexpr (Kind >= 49)
                dst = vf + s.ft * 4;
            else
                dst = vf + s.fd * 4;
            static_assert(Dest < 16);
            if constexpr (Dest == 15) {
                _mm_storeu_ps(dst, r);
            } else if constexpr (Dest >= 0) {
                _mm_storeu_ps(dst, _mm_blend_ps(_mm_loadu_ps(dst), r, kRev4[Dest]));
            } else {
                const __m128 mask = _mm_load_ps(reinterpret_cast<const float*>(kDestMasks.m[s.dest].v));
                _mm_storeu_ps(dst, _mm_blendv_ps(_mm_loadu_ps(dst), r, mask));
            }
        }
    }
}

template <unsigned Kind, bool Exact, bool Denormals, bool Clamp, bool StoreMac = true, unsigned Trusted = 0,
          int Dest = -1>
[[gnu::always_inline]] inline void fastKind(VU1InterpreterBase& vu, const SlotIR& s)
{
    fastKind<Kind, Exact, Denormals, Clamp, StoreMac, Trusted, Dest>(vu, s, nullptr);
}

} // namespace jxo::vu::fast
