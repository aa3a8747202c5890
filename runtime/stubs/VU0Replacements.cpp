// Host replacements of the game's VU0 matrix routines. Each reproduces its routine with one numeric
// model: VU0-exact (flush, narrow toward zero), the fused product chain, the product under round
// toward zero, or the clamped apply. Built without contraction and with rounding-mode-aware
// arithmetic, so every operation here is the one written.
#include "runtime/stubs/jxo_hle.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/stubs/ps2_stubs.h"

#include "platform/fp_control.h"
#include "runtime/ps2_path_watch.h"
#include "runtime/ps2_r5900_context.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace jxo_hle {
namespace vu_exact {

namespace {
float f32(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
std::uint32_t bits32(float f)
{
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
} // namespace

// An exponent field of 0 means zero or a denormal, and both become a zero of the same sign:
// 0x80000001 gives 0x80000000, while 0x00800000, the smallest normal, is kept.
std::uint32_t flush(std::uint32_t v) { return (v & 0x7F800000u) == 0 ? (v & 0x80000000u) : v; }

// Rounds toward zero whatever the thread's rounding mode: the cast may round either way, and a
// result that grew in magnitude is stepped back by one. For 1 + 0.75 * 2^-23, rounding to nearest
// gives 0x3F800001 and the step returns 0x3F800000.
std::uint32_t narrow(double d)
{
    const float f = static_cast<float>(d);
    std::uint32_t bits = bits32(f);
    // Infinity and NaN leave here. Otherwise a finite d too large for a float would have its
    // infinity stepped down to 0x7F7FFFFF.
    if ((bits & 0x7F800000u) == 0x7F800000u)
        return bits;
    // The sign is a separate bit, so subtracting one lowers the magnitude of negative values too.
    // The float cannot be zero here, because its magnitude exceeds that of d.
    if (std::fabs(d) < std::fabs(static_cast<double>(f)))
        --bits;
    // Flushing comes last because the step can turn the smallest normal into a denormal.
    return flush(bits);
}

// Two 24-bit significands need at most 48 bits, so the double product is exact and narrow makes
// the only rounding.
std::uint32_t mul(std::uint32_t a, std::uint32_t b)
{
    return narrow(static_cast<double>(f32(flush(a))) * static_cast<double>(f32(flush(b))));
}

std::uint32_t add(std::uint32_t a, std::uint32_t b)
{
    return narrow(static_cast<double>(f32(flush(a))) + static_cast<double>(f32(flush(b))));
}

std::uint32_t sub(std::uint32_t a, std::uint32_t b)
{
    return narrow(static_cast<double>(f32(flush(a))) - static_cast<double>(f32(flush(b))));
}

// Runs each vector n of b through a. The terms are added in the order x, y, z, w; since every sum
// is narrowed, changing the order can change the bits.
void mulMatVu0Exact(const float* a, const float* b, float* r)
{
    float out[16];
    for (int n = 0; n < 4; ++n) {
        for (int j = 0; j < 4; ++j) {
            std::uint32_t acc = mul(bits32(a[j]), bits32(b[4 * n]));
            acc = add(acc, mul(bits32(a[4 + j]), bits32(b[4 * n + 1])));
            acc = add(acc, mul(bits32(a[8 + j]), bits32(b[4 * n + 2])));
            acc = add(acc, mul(bits32(a[12 + j]), bits32(b[4 * n + 3])));
            out[4 * n + j] = f32(acc);
        }
    }
    // The result is built aside and copied at the end, so r may be the same array as a or b.
    std::memcpy(r, out, sizeof out);
}

} // namespace vu_exact

namespace {

using vu_exact::add;
using vu_exact::mul;
using vu_exact::narrow;
using vu_exact::sub;

std::uint32_t bits32(float f)
{
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float f32(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

std::uint32_t reg(const R5900Context* ctx, int n) { return static_cast<std::uint32_t>(ctx->gpr[n].low); }

// v0 = 0 and back to the caller, on every exit.
struct Return {
    // Borrowed, not owned. Each routine declares its Return first, so the destructor runs on early
    // returns as well as after the result is written.
    R5900Context* ctx;
    ~Return()
    {
        ctx->gpr[2].low = 0;
        ctx->gpr[2].high = 0;
        // Stands for the jump back to the caller, using the return address held at the moment of
        // exit.
        ctx->pc = reg(ctx, 31);
    }
};

// Reads `count` floats of a source argument; false when the address is 0 or the record does not lie
// inside one guest buffer.
bool readSource(std::uint8_t* rdram, std::uint32_t address, float* out, std::size_t count)
{
    // Here 0 counts as no argument, unlike in readRecord of VU.cpp, which accepts it as an
    // address.
    if (address == 0)
        return false;
    const std::uint8_t* p = getMemRange(rdram, address, 4 * count);
    if (!p)
        return false;
    std::memcpy(out, p, 4 * count);
    return true;
}

// A destination of 0, or one that does not fit in a guest buffer, drops the result without a
// message.
void writeResult(std::uint8_t* rdram, std::uint32_t address, const float* values, std::size_t count)
{
    if (address == 0)
        return;
    if (std::uint8_t* p = getMemRange(rdram, address, 4 * count))
        std::memcpy(p, values, 4 * count);
}

// Reads straight from the RAM base without a range check, so rdram must not be null; the routines
// that reach it through the watch functions test that first. The value serves only as a label in
// the watch lines.
std::uint32_t gamePhase(std::uint8_t* rdram)
{
    std::uint32_t phase = 0;
    std::memcpy(&phase, rdram + 0x00334E94, 4);
    return phase;
}

// Runs before writeResult, so the line shows the computed matrix even when the write is then
// dropped. Only vectors 0 and 1 are printed, as bit patterns, which keeps signed zeros and NaNs
// distinct.
void watchMatrix(std::uint8_t* rdram, const R5900Context* ctx, const char* origin, const float* r)
{
    if (!ps2PathWatchIntersects(reg(ctx, 4) & ps2_map::kRdramMask, 64))
        return;
    std::fprintf(stderr,
                 "[vu0-hle-matrix] phase=%u origin=%s pc=%08x ra=%08x dst=%08x q0=%08x/%08x/%08x/%08x "
                 "q1=%08x/%08x/%08x/%08x\n",
                 gamePhase(rdram), origin, ctx->pc, reg(ctx, 31), reg(ctx, 4), bits32(r[0]), bits32(r[1]), bits32(r[2]),
                 bits32(r[3]), bits32(r[4]), bits32(r[5]), bits32(r[6]), bits32(r[7]));
}

// Filters on the destination, not on the sources: the operands are shown when the result is about
// to land in the watched range.
void watchProductInputs(std::uint8_t* rdram, const R5900Context* ctx, const float* a, const float* b)
{
    if (!ps2PathWatchIntersects(reg(ctx, 4) & ps2_map::kRdramMask, 64))
        return;
    std::fprintf(stderr, "[vu0-hle-input] phase=%u ra=%08x dst=%08x a=%08x aq=", gamePhase(rdram), reg(ctx, 31),
                 reg(ctx, 4), reg(ctx, 5));
    for (int i = 0; i < 16; ++i)
        std::fprintf(stderr, "%08x%s", bits32(a[i]), i == 15 ? "" : (i % 4 == 3 ? "," : "/"));
    std::fprintf(stderr, " b=%08x bq=", reg(ctx, 6));
    for (int i = 0; i < 16; ++i)
        std::fprintf(stderr, "%08x%s", bits32(b[i]), i == 15 ? "\n" : (i % 4 == 3 ? "," : "/"));
}

} // namespace

void fusedMatrixProduct(const float* a, const float* b, float* r)
{
    float out[16];
    // Each step adds an unrounded product and rounds once. The innermost step adds +0, so under
    // rounding to nearest a product of -0 enters the chain as +0, which a plain multiplication
    // would not give.
    for (int n = 0; n < 4; ++n)
        for (int j = 0; j < 4; ++j)
            out[4 * n + j] = std::fmaf(
                a[12 + j], b[4 * n + 3],
                std::fmaf(a[8 + j], b[4 * n + 2], std::fmaf(a[4 + j], b[4 * n + 1], std::fmaf(a[j], b[4 * n], 0.0f))));
    // The copy at the end lets r overlap a or b.
    std::memcpy(r, out, sizeof out);
}

namespace {

void fusedProduct(const float* a, const float* b, float* r) { fusedMatrixProduct(a, b, r); }

// An exponent field of all ones marks an infinity or a NaN; both become the largest finite float
// of the same sign, so 0xFFC00000 gives 0xFF7FFFFF.
float clampIn(float v)
{
    const std::uint32_t b = bits32(v);
    return (b & 0x7F800000u) == 0x7F800000u ? f32((b & 0x80000000u) | 0x7F7FFFFFu) : v;
}
// Replaces infinities only and lets a NaN through. It serves intermediate results, whose operands
// have already been made finite.
float clampInf(float v) { return std::isinf(v) ? f32((bits32(v) & 0x80000000u) | 0x7F7FFFFFu) : v; }

} // namespace

void vu0MulMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    Return done{ctx};
    float a[16], b[16], r[16];
    // The null test has to stand first, since the source reads and the watch lines all work from
    // rdram.
    if (!rdram || !readSource(rdram, reg(ctx, 5), a, 16) || !readSource(rdram, reg(ctx, 6), b, 16))
        return;
    watchProductInputs(rdram, ctx, a, b);
    vu_exact::mulMatVu0Exact(a, b, r);
    watchMatrix(rdram, ctx, "MulMatrix", r);
    writeResult(rdram, reg(ctx, 4), r, 16);
}

void vu0MulMatrixRtz(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    Return done{ctx};
    float a[16], b[16], r[16];
    if (!rdram || !readSource(rdram, reg(ctx, 5), a, 16) || !readSource(rdram, reg(ctx, 6), b, 16))
        return;
    watchProductInputs(rdram, ctx, a, b);
    {
        // The inner block confines this rounding mode to the product, so it is over before the
        // watch line is formatted. Unlike narrow, a finite overflow in this mode stops at the
        // largest finite float and does not become infinite.
        const jxo::platform::RoundTowardZeroScope towardZero;
        for (int n = 0; n < 4; ++n)
            for (int j = 0; j < 4; ++j) {
                // Each product and each partial sum is a separate rounded operation. Joining them
                // into one fused expression would drop roundings and change the result.
                const float p0 = a[j] * b[4 * n], p1 = a[4 + j] * b[4 * n + 1];
                const float p2 = a[8 + j] * b[4 * n + 2], p3 = a[12 + j] * b[4 * n + 3];
                const float s01 = p0 + p1;
                const float s012 = s01 + p2;
                r[4 * n + j] = s012 + p3;
            }
    }
    watchMatrix(rdram, ctx, "MulMatrix", r);
    writeResult(rdram, reg(ctx, 4), r, 16);
}

void vu0TransMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    Return done{ctx};
    float m[16], t[4], r[16];
    if (!rdram || !readSource(rdram, reg(ctx, 5), m, 16) || !readSource(rdram, reg(ctx, 6), t, 4))
        return;
    // Adds t, weighted by w, to each vector of m: with t = (1, 2, 3), a vector (10, 0, 0, 1)
    // becomes (11, 2, 3, 1), and one with w = 0 keeps its direction. The fourth word of t is not
    // used, though it must be readable.
    const float translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t[0], t[1], t[2], 1};
    fusedProduct(translate, m, r);
    watchMatrix(rdram, ctx, "TransMatrix", r);
    writeResult(rdram, reg(ctx, 4), r, 16);
}

void vu0RotMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    Return done{ctx};
    float m[16], angles[4], r[16];
    if (!rdram || !readSource(rdram, reg(ctx, 5), m, 16) || !readSource(rdram, reg(ctx, 6), angles, 4))
        return;
    float sx, cx, sy, cy, sz, cz;
    ::sincosf(angles[0], &sx, &cx);
    ::sincosf(angles[1], &sy, &cy);
    ::sincosf(angles[2], &sz, &cz);
    const float rz[16] = {cz, sz, 0, 0, -sz, cz, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float ry[16] = {cy, 0, -sy, 0, 0, 1, 0, 0, sy, 0, cy, 0, 0, 0, 0, 1};
    const float rx[16] = {1, 0, 0, 0, 0, cx, sx, 0, 0, -sx, cx, 0, 0, 0, 0, 1};
    float step1[16], step2[16];
    // The order matters, as rotations do not commute. Each vector of m is turned about z first,
    // then y, then x, by angles[2], angles[1] and angles[0] in radians.
    fusedProduct(rz, m, step1);
    fusedProduct(ry, step1, step2);
    fusedProduct(rx, step2, r);
    watchMatrix(rdram, ctx, "RotMatrix", r);
    writeResult(rdram, reg(ctx, 4), r, 16);
}

void vu0NormalLightMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    Return done{ctx};
    float light[3][4];
    if (!rdram)
        return;
    // The three light directions come from a1, a2 and a3. One that cannot be read ends the routine
    // with the destination unchanged.
    for (int i = 0; i < 3; ++i)
        if (!readSource(rdram, reg(ctx, 5 + i), light[i], 4))
            return;
    float n[3][3];
    for (int i = 0; i < 3; ++i) {
        const float x = light[i][0], y = light[i][1], z = light[i][2];
        const float yy = y * y;
        const float len = std::sqrt(std::fmaf(z, z, std::fmaf(x, x, yy)));
        // A direction too short to normalize becomes zero, so that light contributes nothing. The
        // others are negated, to point back toward the light, and divided by their length.
        if (len > 1.0e-6f) {
            n[i][0] = -x / len;
            n[i][1] = -y / len;
            n[i][2] = -z / len;
        } else {
            n[i][0] = n[i][1] = n[i][2] = 0.0f;
        }
    }
    // Light i fills lane i of the vectors, so applying the matrix to a normal gives its dot
    // product with each light in x, y and z. A light (0, -2, 0) is stored as (0, 1, 0), and a
    // normal (0, 1, 0) then yields 1 in its lane.
    const float r[16] = {n[0][0], n[1][0], n[2][0], 0, n[0][1], n[1][1], n[2][1], 0,
                         n[0][2], n[1][2], n[2][2], 0, 0,       0,       0,       0};
    watchMatrix(rdram, ctx, "NormalLightMatrix", r);
    writeResult(rdram, reg(ctx, 4), r, 16);
}

void vu0LightColorMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    Return done{ctx};
    float r[16];
    if (!rdram)
        return;
    // Registers 5 to 8 each point to one vector, which becomes vector i of the result. Reading
    // straight into r is harmless on failure, because guest memory is written only after the loop.
    for (int i = 0; i < 4; ++i)
        if (!readSource(rdram, reg(ctx, 5 + i), r + 4 * i, 4))
            return;
    watchMatrix(rdram, ctx, "LightColorMatrix", r);
    writeResult(rdram, reg(ctx, 4), r, 16);
}

void vu0InversMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    Return done{ctx};
    float m[16];
    if (!rdram || !readSource(rdram, reg(ctx, 5), m, 16))
        return;
    // Transposes the upper 3x3 instead of solving for an inverse. The result is the true inverse
    // only for a rotation plus a translation; a scale in the matrix is not undone.
    float r[16] = {m[0], m[4], m[8], 0, m[1], m[5], m[9], 0, m[2], m[6], m[10], 0, 0, 0, 0, 1.0f};
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t d = add(add(mul(bits32(m[4 * i]), bits32(m[12])), mul(bits32(m[4 * i + 1]), bits32(m[13]))),
                                    mul(bits32(m[4 * i + 2]), bits32(m[14])));
        // The new translation is the old one turned back by the transposed rotation and negated:
        // with no rotation, (5, 0, 0) gives -5 in element 12. Subtracting from 0.0 keeps a zero
        // positive under rounding to nearest, where a sign flip would give -0.
        r[12 + i] = f32(narrow(0.0 - static_cast<double>(f32(d))));
    }
    watchMatrix(rdram, ctx, "InversMatrix", r);
    writeResult(rdram, reg(ctx, 4), r, 16);
}

void vu0OuterProduct(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    Return done{ctx};
    float a[4], b[4];
    if (!rdram || !readSource(rdram, reg(ctx, 5), a, 4) || !readSource(rdram, reg(ctx, 6), b, 4))
        return;
    const auto B = [](float f) { return bits32(f); };
    // Both products are narrowed before the subtraction, so finite parallel terms of equal size
    // cancel exactly, unlike in the fused sceVu0OuterProduct.
    const float r[4] = {f32(sub(mul(B(a[1]), B(b[2])), mul(B(a[2]), B(b[1])))),
                        f32(sub(mul(B(a[2]), B(b[0])), mul(B(a[0]), B(b[2])))),
                        f32(sub(mul(B(a[0]), B(b[1])), mul(B(a[1]), B(b[0])))), 0.0f};
    writeResult(rdram, reg(ctx, 4), r, 4);
}

void vu0Normalize(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    Return done{ctx};
    float v[4];
    if (!rdram || !readSource(rdram, reg(ctx, 5), v, 4))
        return;
    const std::uint32_t x = bits32(v[0]), y = bits32(v[1]), z = bits32(v[2]);
    const std::uint32_t s = add(add(mul(x, x), mul(y, y)), mul(z, z));
    const std::uint32_t root = narrow(std::sqrt(std::fabs(static_cast<double>(f32(s)))));
    // A zero length takes the largest finite float as its reciprocal and so avoids the division.
    // The zero vector still comes out as zeros, with no length threshold as in sceVu0Normalize.
    // For (3, 0, 4) the root is 5 and k is 0x3E4CCCCC, just below 0.2.
    const std::uint32_t k =
        (root & 0x7FFFFFFFu) != 0 ? narrow(1.0 / static_cast<double>(f32(root))) : (root & 0x80000000u) | 0x7F7FFFFFu;
    const float r[4] = {f32(mul(x, k)), f32(mul(y, k)), f32(mul(z, k)), 0.0f};
    writeResult(rdram, reg(ctx, 4), r, 4);
}

// Looks at the same a1 and a2 as vu0ApplyMatrixClamped but leaves v0 and pc alone, so an apply
// routine can still run afterwards. Unreadable input answers false.
bool vu0ApplyMatrixHasNonFinite(std::uint8_t* rdram, R5900Context* ctx)
{
    float m[16], v[4];
    if (!rdram || !readSource(rdram, reg(ctx, 5), m, 16) || !readSource(rdram, reg(ctx, 6), v, 4))
        return false;
    for (const float f : m)
        if (!std::isfinite(f))
            return true;
    for (const float f : v)
        if (!std::isfinite(f))
            return true;
    return false;
}

void vu0ApplyMatrixClamped(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    Return done{ctx};
    float m[16], v[4];
    if (!rdram || !readSource(rdram, reg(ctx, 5), m, 16) || !readSource(rdram, reg(ctx, 6), v, 4))
        return;
    float r[4];
    for (int j = 0; j < 4; ++j) {
        // Clamping the factors first turns 0 times infinity into 0 times the largest float, which
        // is 0 and not NaN.
        const float px = clampIn(m[j]) * clampIn(v[0]);
        const float py = clampIn(m[4 + j]) * clampIn(v[1]);
        const float pz = clampIn(m[8 + j]) * clampIn(v[2]);
        const float pw = clampIn(m[12 + j]) * clampIn(v[3]);
        // Sums x and y, then z, then w, and clamps each operand. Without that, two overflowed
        // terms of opposite sign would meet as infinities and give NaN.
        const float s1 = clampInf(px) + clampInf(py);
        const float s2 = clampInf(pz) + clampInf(s1);
        r[j] = clampInf(clampInf(pw) + clampInf(s2));
    }
    writeResult(rdram, reg(ctx, 4), r, 4);
}

} // namespace jxo_hle
