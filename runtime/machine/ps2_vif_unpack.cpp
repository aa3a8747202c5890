/*
 * Expands packed UNPACK data into 16-byte vectors in VU data memory. jxoVifUnpackShape first turns
 * the command word and CYCLE into counts and sizes, with which the interpreters check the source
 * and find the next command. The data then takes one of two ways: jxoVifUnpackGeneral handles both
 * units, masks, filling and ROW modes one vector at a time, while jxoVif1UnpackDispatch picks a
 * template instance of jxoVif1UnpackRun for plain VIF1 transfers. Both rely on the caller for the
 * presence of the source vectors and test only reads that go beyond a V3 vector.
 */
#include "ps2_vif_unpack.h"

#include "runtime/switches/ps2_env.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <smmintrin.h>

namespace {

// Copies instead of casting because packed data has no alignment. The bytes are taken in host
// order, which is little-endian on the x86 targets these intrinsics need.
template <typename T>
T loadLe(const std::uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Sign extension goes through the narrow signed type first: the byte 0x80 becomes 0xFFFFFF80, or
// 0x80 when usn is set. At 32 bits usn makes no difference.
std::uint32_t element(const std::uint8_t* p, std::uint32_t width, bool usn)
{
    if (width == 32)
        return loadLe<std::uint32_t>(p);
    if (width == 16) {
        const std::uint16_t v = loadLe<std::uint16_t>(p);
        return usn ? v : static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(v)));
    }
    const std::uint8_t v = *p;
    return usn ? v : static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(v)));
}

} // namespace

JxoVifUnpackShape jxoVifUnpackShape(JxoVifUnit unit, std::uint32_t cmd, std::uint32_t cycle)
{
    JxoVifUnpackShape shape;
    shape.num = (cmd >> 16) & 0xFF;
    if (shape.num == 0)
        shape.num = 256;
    shape.vl = (cmd >> 24) & 3;
    shape.components = ((cmd >> 26) & 3) + 1;
    // V4-5 packs all four components into one 16-bit value. The other formats with vl 3 are sized
    // as if their elements were 16 bits wide.
    if (shape.vl == 3 && shape.components == 4) {
        shape.vectorBytes = 2;
    } else {
        const std::uint32_t width = shape.vl == 3 ? 16 : 32u >> shape.vl;
        shape.vectorBytes = (width * shape.components + 7) / 8;
    }
    const std::uint32_t clRaw = cycle & 0xFF;
    const std::uint32_t wlRaw = (cycle >> 8) & 0xFF;
    // The units read a zero in CYCLE differently: VIF1 takes it as 1, VIF0 as 256. Either way cl
    // and wl end up nonzero, which the division below and the cycle counters need.
    if (unit == JxoVifUnit::Vif1) {
        shape.cl = clRaw <= 1 ? 1 : clRaw;
        shape.wl = wlRaw <= 1 ? 1 : wlRaw;
        shape.filling = shape.cl < wlRaw;
    } else {
        shape.cl = clRaw == 0 ? 256 : clRaw;
        shape.wl = wlRaw == 0 ? 256 : wlRaw;
        shape.filling = shape.cl < shape.wl;
    }
    // When filling, only the first cl vectors of each wl-long cycle take source data. With CL 2,
    // WL 4 and NUM 10, that is 2 * 2 for the full cycles plus min(2, 2) for the rest: 6 vectors.
    shape.consumed =
        shape.filling ? shape.cl * (shape.num / shape.wl) + std::min(shape.cl, shape.num % shape.wl) : shape.num;
    shape.sourceBytes = shape.consumed * shape.vectorBytes;
    // Command word plus source data padded to whole words: three V3-8 vectors are 9 bytes, padded
    // to 12, so the length is 16.
    shape.lengthBytes = 4 + ((shape.sourceBytes + 3) & ~3u);
    return shape;
}

void jxoVifUnpackGeneral(JxoVifUnit unit, std::uint8_t* vuData, const std::uint8_t* source,
                         const std::uint8_t* streamBase, std::uint32_t streamSize, std::uint32_t cmd,
                         std::uint32_t base, const JxoVifUnpackShape& shape, JxoVifUnpackRegisters& regs, bool hwQuirk,
                         JxoVifUnpackObserver observer, void* observerContext)
{
    const bool vif0 = unit == JxoVifUnit::Vif0;
    const std::uint32_t qwMask = vif0 ? 0xFF : 0x3FF;
    const bool masked = ((cmd >> 28) & 1) != 0;
    const bool usn = ((cmd >> 14) & 1) != 0;
    const std::uint32_t comps = shape.components;
    const bool v45 = shape.vl == 3 && comps == 4;
    const bool rawFormat = shape.vl == 3 && comps != 4;
    const std::uint32_t width = shape.vl == 3 ? 16 : 32u >> shape.vl;
    const std::uint32_t eb = width / 8;
    const std::uint32_t mode = regs.mode & 3;
    const std::uint8_t* streamEnd = streamBase + streamSize;
    // VIF0 takes a V3 fourth element only from the command's own (word-padded) source data.
    const std::uint8_t* ownEnd = std::min(source + ((shape.sourceBytes + 3) & ~3u), streamEnd);

    std::uint32_t s = 0;
    std::uint32_t cycleIndex = 0;
    std::uint32_t block = 0;
    for (std::uint32_t i = 0; i < shape.num; ++i) {
        // Filling writes consecutive quadwords. Otherwise each block begins cl quadwords after the
        // last: base 0x10 with CL 4 and WL 2 gives 0x10, 0x11, 0x14, 0x15. The mask wraps at the
        // end of the unit's data memory.
        const std::uint32_t dest = (shape.filling ? base + i : base + cycleIndex + block * shape.cl) & qwMask;
        std::uint8_t* q = vuData + std::size_t{dest} * 16;
        std::uint32_t old[4];
        std::memcpy(old, q, 16);
        // Picks the mask row and COL register by position in the cycle; the fourth and all later
        // positions share number 3.
        const std::uint32_t k = std::min(cycleIndex, 3u);
        const bool hasData = s < shape.consumed && (!shape.filling || cycleIndex < shape.cl);
        const std::uint8_t* sv = hasData ? source + std::size_t{s} * shape.vectorBytes : nullptr;

        bool rawCopied = false;
        bool decoded = false;
        // Starting from the old content means that a component the format does not supply keeps
        // its value in memory.
        std::uint32_t values[4] = {old[0], old[1], old[2], old[3]};
        if (hasData) {
            if (rawFormat) {
                // Copies only the vector's own bytes, and the rest of the quadword stays. With a
                // mask or mode 1 or 2, decoded remains false, so components that select data keep
                // their old value.
                if (!masked && (mode == 0 || mode == 3)) {
                    std::memcpy(q, sv, shape.vectorBytes);
                    rawCopied = true;
                }
            } else if (v45) {
                // Fields of 5, 5, 5 and 1 bits from the bottom up. 0x8421 gives 1, 1, 1, 1; VIF0
                // also shifts them into the upper bits of a byte, giving 8, 8, 8, 128.
                const std::uint32_t c = loadLe<std::uint16_t>(sv);
                values[0] = c & 0x1F;
                values[1] = (c >> 5) & 0x1F;
                values[2] = (c >> 10) & 0x1F;
                values[3] = c >> 15;
                if (vif0) {
                    values[0] <<= 3;
                    values[1] <<= 3;
                    values[2] <<= 3;
                    values[3] <<= 7;
                }
                decoded = true;
            } else {
                decoded = true;
                switch (comps) {
                case 1: values[0] = values[1] = values[2] = values[3] = element(sv, width, usn); break;
                case 2:
                    values[0] = element(sv, width, usn);
                    values[1] = element(sv + eb, width, usn);
                    if (vif0 || hwQuirk) {
                        values[2] = values[0];
                        values[3] = values[1];
                    }
                    break;
                case 3: {
                    values[0] = element(sv, width, usn);
                    values[1] = element(sv + eb, width, usn);
                    values[2] = element(sv + 2 * eb, width, usn);
                    const std::uint8_t* next = sv + 3 * eb;
                    if (vif0) {
                        // One V3-8 vector is padded from 3 bytes to 4, so the padding byte becomes
                        // the fourth element. One V3-32 vector has no padding, so the old fourth
                        // word stays.
                        if (next + eb <= ownEnd)
                            values[3] = element(next, width, usn);
                    } else if (hwQuirk) {
                        // VIF1 takes whatever follows the vector in the stream, be it the next
                        // vector or the next command, and 0 if the stream ends there.
                        values[3] = (next >= streamBase && next + eb <= streamEnd) ? element(next, width, usn) : 0;
                    }
                    break;
                }
                default:
                    for (std::uint32_t c = 0; c < 4; ++c)
                        values[c] = element(sv + c * eb, width, usn);
                    break;
                }
            }
        }

        if (rawCopied) {
            if (observer != nullptr) {
                std::uint32_t written[4];
                std::memcpy(written, q, 16);
                observer(observerContext, dest, sv, shape.vectorBytes, written, true);
            }
        } else {
            std::uint32_t out[4];
            for (std::uint32_t c = 0; c < 4; ++c) {
                // The mask holds 2 bits per component and 8 bits per cycle position: position 1,
                // component 2 is at bit 12. Values 0 to 3 select data, ROW, COL or no write.
                std::uint32_t mk = masked ? (regs.mask >> (8 * k + 2 * c)) & 3 : 0;
                // A filled vector has no data to select, so selector 0 falls back to ROW.
                if (!hasData && mk == 0)
                    mk = 1;
                switch (mk) {
                case 0:
                    if (!decoded) {
                        out[c] = old[c];
                    } else {
                        std::uint32_t v = values[c];
                        if (!v45) {
                            // Both modes add ROW, and mode 2 also stores the sum there. With ROW
                            // at 10, inputs 1, 2, 3 give 11, 13, 16 in mode 2 but 11, 12, 13 in
                            // mode 1. V4-5 skips all of this.
                            if (mode == 1 || mode == 2) {
                                v += regs.row[c];
                                if (mode == 2)
                                    regs.row[c] = v;
                            } else if (vif0 && mode == 3) {
                                // Mode 3 records the data in ROW without changing what is written.
                                // On VIF1 it behaves like mode 0.
                                regs.row[c] = v;
                            }
                        }
                        out[c] = v;
                    }
                    break;
                case 1: out[c] = regs.row[c]; break;
                case 2: out[c] = regs.col[k]; break;
                default: out[c] = old[c]; break;
                }
            }
            std::memcpy(q, out, 16);
            if (observer != nullptr)
                observer(observerContext, dest, sv, shape.vectorBytes, out, false);
        }
        // Filled vectors use up no source, so s counts consumed vectors and not written ones.
        if (hasData)
            ++s;
        if (++cycleIndex == shape.wl) {
            cycleIndex = 0;
            ++block;
        }
    }
}

// ---- The specialised loops ----

namespace {

template <bool U>
inline __m128i widen16(__m128i v)
{
    return U ? _mm_cvtepu16_epi32(v) : _mm_cvtepi16_epi32(v);
}

template <bool U>
inline __m128i widen8(__m128i v)
{
    return U ? _mm_cvtepu8_epi32(v) : _mm_cvtepi8_epi32(v);
}

// Copies exactly n bytes into a zeroed block, so nothing beyond them is read and the missing
// elements are zero.
inline __m128i loadBytes(const std::uint8_t* p, std::uint32_t n)
{
    alignas(16) std::uint8_t tmp[16] = {};
    std::memcpy(tmp, p, n);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
}

inline __m128i load32(const std::uint8_t* p) { return _mm_cvtsi32_si128(static_cast<int>(loadLe<std::uint32_t>(p))); }
inline __m128i load64(const std::uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// Keeps old's words for the components a format does not supply: words [0, n) come from v.
template <int N>
inline __m128i keepOld(__m128i v, const std::uint8_t* q)
{
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // Each blend bit covers 16 bits, so 0x0F takes two 32-bit words from v and 0x3F takes three.
    if constexpr (N == 2)
        return _mm_blend_epi16(old, v, 0x0F);
    else
        return _mm_blend_epi16(old, v, 0x3F);
}

// One decoded vector of a member of the family; end is the end of the buffer being interpreted.
// Safe: the caller knows that the V3 formats' four-element read stays inside the buffer.
template <std::uint32_t VL, int C, bool U, bool Q, bool Safe>
inline __m128i decodeVector(const std::uint8_t* s, const std::uint8_t* q, const std::uint8_t* end)
{
    if constexpr (VL == 3) {
        const std::uint32_t c = loadLe<std::uint16_t>(s);
        return _mm_setr_epi32(static_cast<int>(c & 0x1F), static_cast<int>((c >> 5) & 0x1F),
                              static_cast<int>((c >> 10) & 0x1F), static_cast<int>(c >> 15));
    } else if constexpr (VL == 0) {
        if constexpr (C == 1) {
            return _mm_set1_epi32(static_cast<int>(loadLe<std::uint32_t>(s)));
        } else if constexpr (C == 2) {
            const __m128i v = load64(s);
            // The shuffle repeats the first two words in the upper half, as the general loop does
            // for V2 with the quirk on.
            return Q ? _mm_shuffle_epi32(v, 0x44) : keepOld<2>(v, q);
        } else if constexpr (C == 3) {
            // The wide load brings in the fourth element from the data that follows. Where it
            // would cross the end, the 12 bytes are loaded alone and the fourth word is 0 with the
            // quirk on, or the old one with it off.
            if (Safe || s + 16 <= end) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
                return Q ? v : keepOld<3>(v, q);
            }
            const __m128i v = loadBytes(s, 12);
            return Q ? v : keepOld<3>(v, q);
        } else {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        }
    } else if constexpr (VL == 1) {
        if constexpr (C == 1) {
            const std::uint16_t v = loadLe<std::uint16_t>(s);
            return _mm_set1_epi32(U ? static_cast<int>(v) : static_cast<int>(static_cast<std::int16_t>(v)));
        } else if constexpr (C == 2) {
            const __m128i v = widen16<U>(load32(s));
            return Q ? _mm_shuffle_epi32(v, 0x44) : keepOld<2>(v, q);
        } else if constexpr (C == 3) {
            if (Safe || s + 8 <= end) {
                const __m128i v = widen16<U>(load64(s));
                return Q ? v : keepOld<3>(v, q);
            }
            const __m128i v = widen16<U>(loadBytes(s, 6));
            return Q ? _mm_blend_epi16(v, _mm_setzero_si128(), 0xC0) : keepOld<3>(v, q);
        } else {
            return widen16<U>(load64(s));
        }
    } else {
        if constexpr (C == 1) {
            const std::uint8_t v = *s;
            return _mm_set1_epi32(U ? static_cast<int>(v) : static_cast<int>(static_cast<std::int8_t>(v)));
        } else if constexpr (C == 2) {
            const __m128i v = widen8<U>(_mm_cvtsi32_si128(loadLe<std::uint16_t>(s)));
            return Q ? _mm_shuffle_epi32(v, 0x44) : keepOld<2>(v, q);
        } else if constexpr (C == 3) {
            if (Safe || s + 4 <= end) {
                const __m128i v = widen8<U>(load32(s));
                return Q ? v : keepOld<3>(v, q);
            }
            const __m128i v = widen8<U>(loadBytes(s, 3));
            return Q ? _mm_blend_epi16(v, _mm_setzero_si128(), 0xC0) : keepOld<3>(v, q);
        } else {
            return widen8<U>(load32(s));
        }
    }
}

} // namespace

// Needs wl of at least 1 and no larger than cl, since filling is not handled, and every source
// vector present. CONTIG means that destinations follow one another without gaps.
template <std::uint32_t VL, int C, bool U, bool Q, bool CONTIG>
void jxoVif1UnpackRun(std::uint8_t* vuData, const std::uint8_t* source, std::uint32_t num, std::uint32_t base,
                      std::uint32_t cl, std::uint32_t wl, const std::uint8_t* streamBase, std::uint32_t streamSize)
{
    constexpr std::uint32_t kElementBytes = VL == 0 ? 4 : VL == 2 ? 1 : 2;
    constexpr std::uint32_t kVectorBytes = VL == 3 ? 2 : kElementBytes * C;
    base &= 0x3FF;
    if constexpr (VL == 0 && C == 4 && CONTIG) {
        std::uint8_t* to = vuData + std::size_t{base} * 16;
        const std::size_t bytes = std::size_t{num} * 16;
        // A block copy is right only if the range does not wrap past quadword 1024 and does not
        // overlap the source. Otherwise the loop at the end goes vector by vector and wraps each
        // address.
        if (base + num <= 1024 && (source + bytes <= to || to + bytes <= source)) {
            std::memcpy(to, source, bytes);
            return;
        }
    }
    // V4-16 and V4-8 into a range that neither wraps nor overlaps the source: several vectors per load.
    if constexpr (CONTIG && C == 4 && (VL == 1 || VL == 2)) {
        std::uint8_t* to = vuData + std::size_t{base} * 16;
        const std::size_t in = std::size_t{num} * kVectorBytes;
        if (base + num <= 1024 && (source + in <= to || to + std::size_t{num} * 16 <= source)) {
            // Four V4-8 or two V4-16 vectors per 16-byte load. The loop condition asks for a full
            // group, so the load never reads past the source vectors.
            constexpr std::uint32_t kPerLoad = 16 / kVectorBytes;
            const std::uint8_t* from = source;
            std::uint32_t k = 0;
            for (; k + kPerLoad <= num; k += kPerLoad, from += 16, to += 16 * kPerLoad) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
                if constexpr (VL == 2) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), widen8<U>(v));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), widen8<U>(_mm_srli_si128(v, 4)));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), widen8<U>(_mm_srli_si128(v, 8)));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 48), widen8<U>(_mm_srli_si128(v, 12)));
                } else {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), widen16<U>(v));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), widen16<U>(_mm_srli_si128(v, 8)));
                }
            }
            // Handles what is left of an incomplete group. The end argument is a placeholder, as
            // only three-component formats look at it.
            for (; k < num; ++k, from += kVectorBytes, to += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to), decodeVector<VL, C, U, Q, true>(from, to, from));
            return;
        }
    }
    const std::uint8_t* end = streamBase + streamSize;
    // The V3 formats read four elements at a time while that stays inside the buffer: those vectors
    // take the loop without the bounds test.
    std::uint32_t safe = num;
    if constexpr (C == 3) {
        constexpr std::uint32_t kRead = 4 * kElementBytes;
        const std::size_t room = static_cast<std::size_t>(end - source);
        // Counts the vectors whose four-element read fits. For V3-16 with num 4 and 24 bytes left:
        // (24 - 8) / 6 + 1 = 3, and the fourth vector, at byte 18, would read up to 26. The test
        // for less than one read keeps the subtraction from wrapping.
        safe = room < kRead ? 0
                            : static_cast<std::uint32_t>(std::min<std::size_t>(num, (room - kRead) / kVectorBytes + 1));
    }
    std::uint32_t dest = base;
    std::uint32_t cycleIndex = 0;
    const std::uint8_t* s = source;
    auto advance = [&] {
        if constexpr (CONTIG) {
            ++dest;
        } else {
            if (++cycleIndex == wl) {
                cycleIndex = 0;
                // Skips the gap after wl vectors. CL 4 and WL 2 step by 1, then by 4 - 2 + 1 = 3,
                // so the offsets are 0, 1, 4, 5. dest itself keeps growing and is wrapped only
                // when used.
                dest += cl - wl + 1;
            } else {
                ++dest;
            }
        }
    };
    std::uint32_t i = 0;
    for (; i < safe; ++i, s += kVectorBytes) {
        std::uint8_t* q = vuData + std::size_t{dest & 0x3FF} * 16;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), decodeVector<VL, C, U, Q, true>(s, q, end));
        advance();
    }
    // Runs only for the last V3 vectors near the end of the buffer; for the other formats the
    // first loop has already done all of num.
    for (; i < num; ++i, s += kVectorBytes) {
        std::uint8_t* q = vuData + std::size_t{dest & 0x3FF} * 16;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q), decodeVector<VL, C, U, Q, false>(s, q, end));
        advance();
    }
}

namespace {

using RunFn = void (*)(std::uint8_t*, const std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                       const std::uint8_t*, std::uint32_t);

// The order is fixed by the index in jxoVif1UnpackDispatch: unsigned counts 4, the quirk 2 and
// contiguous 1. Changing the template arguments or their order means changing that sum too.
template <std::uint32_t VL, int C>
struct Members {
    static constexpr RunFn fns[8] = {
        &jxoVif1UnpackRun<VL, C, false, false, false>, &jxoVif1UnpackRun<VL, C, false, false, true>,
        &jxoVif1UnpackRun<VL, C, false, true, false>,  &jxoVif1UnpackRun<VL, C, false, true, true>,
        &jxoVif1UnpackRun<VL, C, true, false, false>,  &jxoVif1UnpackRun<VL, C, true, false, true>,
        &jxoVif1UnpackRun<VL, C, true, true, false>,   &jxoVif1UnpackRun<VL, C, true, true, true>,
    };
};

const RunFn* membersOf(std::uint32_t vl, int components)
{
    // Four entries per vl, so V3-16 (vl 1, three components) is 1 * 4 + 2 = 6. Numbers 12 to 14
    // are the raw formats, which have no specialised loop and return null.
    switch (vl * 4 + static_cast<std::uint32_t>(components - 1)) {
    case 0: return Members<0, 1>::fns;
    case 1: return Members<0, 2>::fns;
    case 2: return Members<0, 3>::fns;
    case 3: return Members<0, 4>::fns;
    case 4: return Members<1, 1>::fns;
    case 5: return Members<1, 2>::fns;
    case 6: return Members<1, 3>::fns;
    case 7: return Members<1, 4>::fns;
    case 8: return Members<2, 1>::fns;
    case 9: return Members<2, 2>::fns;
    case 10: return Members<2, 3>::fns;
    case 11: return Members<2, 4>::fns;
    case 15: return Members<3, 4>::fns;
    default: return nullptr;
    }
}

} // namespace

// Formats without a table entry return with nothing written, so a caller has to send the raw ones
// to the general loop itself.
void jxoVif1UnpackDispatch(std::uint8_t* vuData, const std::uint8_t* source, const std::uint8_t* streamBase,
                           std::uint32_t streamSize, std::uint32_t num, std::uint32_t base, std::uint32_t cl,
                           std::uint32_t wl, std::uint32_t vl, int components, bool unsignedComponents, bool hwQuirk)
{
    if (vl > 3 || components < 1 || components > 4)
        return;
    const RunFn* members = membersOf(vl, components);
    if (members == nullptr)
        return;
    // Equal values are enough, whatever their size: with CL and WL both 4, each block begins right
    // where the last one ended.
    const bool contiguous = cl == wl;
    const std::size_t index = (unsignedComponents ? 4u : 0u) + (hwQuirk ? 2u : 0u) + (contiguous ? 1u : 0u);
    members[index](vuData, source, num, base, cl, wl, streamBase, streamSize);
}

// Decides whether VIF1 fills the components that V2 and V3 data lack, or leaves memory as it was.
// The value is fixed at the first call.
bool vifUnpackHwQuirkEnabled()
{
    static const bool enabled = jxo::env::onUnlessStartsWithZero("JXO_VIF_UNPACK_HW_QUIRK");
    return enabled;
}

// While this is on, VIF1 sends every UNPACK through the general loop, as only that one can call an
// observer.
bool vuMatrixTraceEnabled()
{
    static const bool enabled = jxo::env::onWhenFirstNotZero("JXO_VU_MATRIX_TRACE");
    return enabled;
}

// Reads a comma-separated list of quadword addresses; null or empty text gives the two defaults.
// Parsing stops quietly at the first thing that does not fit and keeps what it has, so "0x391,
// 0x392" with a space yields only 0x391.
std::vector<std::uint32_t> jxoParseVuMatrixTraceDest(const char* value)
{
    if (value == nullptr || value[0] == '\0')
        return {0x391, 0x392};
    std::vector<std::uint32_t> watch;
    const char* at = value;
    while (*at != '\0') {
        char* end = nullptr;
        // strtoul would accept leading blanks and signs, and turn "-1" into a huge number; asking
        // for a digit first rules that out.
        if (*at < '0' || *at > '9')
            break;
        // Base 0 lets the prefix decide: "0x391" and "913" are the same address, while a leading 0
        // alone means octal.
        const unsigned long n = std::strtoul(at, &end, 0);
        if (end == at)
            break;
        watch.push_back(static_cast<std::uint32_t>(n));
        if (*end != ',')
            break;
        at = end + 1;
    }
    return watch;
}

// Takes a quadword index, not a byte address. The list is parsed once at the first call, and an
// empty one matches nothing.
bool vuMatrixTraceWatch(std::uint32_t quadword)
{
    static const std::vector<std::uint32_t> watch =
        jxoParseVuMatrixTraceDest(jxo::env::text("JXO_VU_MATRIX_TRACE_DEST"));
    return std::find(watch.begin(), watch.end(), quadword) != watch.end();
}
