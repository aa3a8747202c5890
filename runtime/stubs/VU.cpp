// The SDK's VU0 vector and matrix library on the host, in ordinary single precision with the
// operation order of each member (fused chains where the library fuses). Built without contraction
// and with rounding-mode-aware arithmetic.
#include "runtime/stubs/jxo_hle.h"
#include "runtime/machine/ps2_address_map.h"
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/ps2_path_watch.h"
#include "runtime/ps2_runtime.h"
#include "runtime/machine/ps2_memory.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>

namespace {

// Keeps the low 32 bits, the width of a guest address. Callers pass register numbers: 4 to 6 are
// the arguments a0 to a2, 31 is the return address.
std::uint32_t reg(const R5900Context* ctx, int n) { return static_cast<std::uint32_t>(ctx->gpr[n].low); }
// Copies the bit pattern and converts no value, so 1.0f gives 0x3F800000. asFloat is the inverse.
std::uint32_t bitsOf(float f)
{
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float asFloat(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Register 2 is v0. The upper 64 bits are cleared as well, so nothing of an earlier 128-bit value
// stays behind.
void setV0(R5900Context* ctx, std::uint64_t value)
{
    ctx->gpr[2].low = value;
    ctx->gpr[2].high = 0;
}

// A record of `count` words at a guest address (0 is an ordinary address); false when it does not
// lie inside one guest buffer.
template <typename T>
bool readRecord(std::uint8_t* rdram, std::uint32_t address, T* out, std::size_t count)
{
    const std::uint8_t* p = getMemRange(rdram, address, 4 * count);
    if (!p)
        return false;
    std::memcpy(out, p, 4 * count);
    return true;
}

// Counterpart of readRecord. The whole range is resolved before the copy, so a record that does
// not fit is left out entirely, not cut short. T has to be four bytes wide, since the size is 4 *
// count.
template <typename T>
bool writeRecord(std::uint8_t* rdram, std::uint32_t address, const T* values, std::size_t count)
{
    std::uint8_t* p = getMemRange(rdram, address, 4 * count);
    if (!p)
        return false;
    std::memcpy(p, values, 4 * count);
    return true;
}

} // namespace

// The watch line of a member's write: the values written, when the watch covers the destination.
void jxoVuStubWatch(const char* fn, const R5900Context* ctx, std::uint32_t dst, const float* values, std::size_t count)
{
    // The watch compares masked addresses, while the line below prints dst with its upper bits as
    // the guest passed it.
    if (!ps2PathWatchIntersects(dst & ps2_map::kRdramMask, static_cast<std::uint32_t>(4 * count)))
        return;
    std::fprintf(stderr, "[vu-stub-write] fn=%s pc=%08x ra=%08x dst=%08x f12=%.7g out=", fn, ctx ? ctx->pc : 0u,
                 ctx ? reg(ctx, 31) : 0u, dst, ctx ? static_cast<double>(ctx->fpr[12]) : 0.0);
    for (std::size_t i = 0; i < count; ++i)
        std::fprintf(stderr, "%s%.7g", i == 0 ? "" : ",", static_cast<double>(values[i]));
    std::fprintf(stderr, "\n");
}

namespace {

// Writes a float result and shows it to the watch; v0 = 0.
void finish(std::uint8_t* rdram, R5900Context* ctx, const char* fn, const float* r, std::size_t count,
            std::size_t watched)
{
    // The watch line appears only after a successful write. A destination that does not resolve is
    // skipped silently, and v0 is 0 either way.
    if (writeRecord(rdram, reg(ctx, 4), r, count))
        jxoVuStubWatch(fn, ctx, reg(ctx, 4), r, watched);
    setV0(ctx, 0);
}

// Applies one operation to the x, y, z and w lanes of the vectors at a1 and a2. Both are copied to
// locals before finish writes, so a0 may name either source. If one cannot be read, the
// destination is left as it was.
template <typename Lane>
void laneWise(std::uint8_t* rdram, R5900Context* ctx, const char* fn, Lane lane)
{
    float u[4], v[4];
    if (!readRecord(rdram, reg(ctx, 5), u, 4) || !readRecord(rdram, reg(ctx, 6), v, 4)) {
        setV0(ctx, 0);
        return;
    }
    float r[4];
    for (int j = 0; j < 4; ++j)
        r[j] = lane(u[j], v[j]);
    finish(rdram, ctx, fn, r, 4, 4);
}

// Multiplies the matrix at a1 by a rotation of f12 radians about one axis. With rot as the left
// operand, each of the four vectors stored in m is itself rotated. Elements 4n to 4n + 3 form
// vector n.
void rotate(std::uint8_t* rdram, R5900Context* ctx, const char* fn, int axis)
{
    float m[16];
    if (!readRecord(rdram, reg(ctx, 5), m, 16)) {
        setV0(ctx, 0);
        return;
    }
    float s, c;
    ::sincosf(ctx->fpr[12], &s, &c);
    float rot[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (axis == 0) { // x
        // Turns y toward z: the vector (0, 1, 0, 0) becomes (0, c, s, 0).
        rot[5] = c, rot[6] = s, rot[9] = -s, rot[10] = c;
    } else if (axis == 1) { // y
        // The sines have the opposite places from the other two axes because a positive angle
        // turns z toward x: (0, 0, 1, 0) becomes (s, 0, c, 0).
        rot[0] = c, rot[2] = -s, rot[8] = s, rot[10] = c;
    } else { // z
        rot[0] = c, rot[1] = s, rot[4] = -s, rot[5] = c;
    }
    float r[16];
    jxo_hle::fusedMatrixProduct(rot, m, r);
    finish(rdram, ctx, fn, r, 16, 16);
}

// The range is tested before the cast because converting a NaN or an out-of-range float to an
// integer is undefined in C++.
std::int32_t truncateSaturated(float v)
{
    if (std::isnan(v))
        return 0;
    // The largest int32, 2147483647, has no exact float, so the test is against 2^31 itself, with
    // >= because 2^31 is already one too large.
    if (v >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    // -2^31 is a valid int32 and an exact float, so only values strictly below it saturate.
    if (v < -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// The scale sets the number of fraction bits: with 16, 1.5 becomes 24 and -1.53 becomes -24, since
// the fraction is cut toward zero. The results are integers, so they go out through writeRecord
// and not through finish, which takes floats and prints a watch line.
void floatToInt(std::uint8_t* rdram, R5900Context* ctx, float scale)
{
    float v[4];
    if (readRecord(rdram, reg(ctx, 5), v, 4)) {
        std::int32_t r[4];
        for (int j = 0; j < 4; ++j)
            r[j] = truncateSaturated(v[j] * scale); // scaling by a power of two is exact
        writeRecord(rdram, reg(ctx, 4), r, 4);
    }
    setV0(ctx, 0);
}

// Reverse of floatToInt: with a scale of 0.0625, 24 becomes 1.5. Integers of more than 24
// significant bits are rounded by the cast, before the scaling.
void intToFloat(std::uint8_t* rdram, R5900Context* ctx, const char* fn, float scale)
{
    std::int32_t v[4];
    if (!readRecord(rdram, reg(ctx, 5), v, 4)) {
        setV0(ctx, 0);
        return;
    }
    float r[4];
    for (int j = 0; j < 4; ++j)
        r[j] = static_cast<float>(v[j]) * scale;
    finish(rdram, ctx, fn, r, 4, 4);
}

// Counts the failure lines sceVu0UnitMatrix has printed, across all its calls.
int s_unitMatrixMessages = 0;

} // namespace

namespace ps2_stubs {

void sceVu0AddVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    laneWise(rdram, ctx, "sceVu0AddVector", [](float a, float b) { return a + b; });
}

void sceVu0SubVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    laneWise(rdram, ctx, "sceVu0SubVector", [](float a, float b) { return a - b; });
}

// The scale is f12; a zero f12 means a2's bits as a float, and when those are zero too, a2 as an
// unsigned integer.
void sceVu0ScaleVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    float scale = ctx->fpr[12];
    // The comparison also holds for -0. With f12 = 0 and a2 = 0x40000000 the scale becomes 2.0.
    if (scale == 0.0f) {
        scale = asFloat(reg(ctx, 6));
        if (scale == 0.0f)
            scale = static_cast<float>(reg(ctx, 6));
    }
    float u[4];
    if (!readRecord(rdram, reg(ctx, 5), u, 4)) {
        setV0(ctx, 0);
        return;
    }
    const float r[4] = {u[0] * scale, u[1] * scale, u[2] * scale, u[3] * scale};
    finish(rdram, ctx, "sceVu0ScaleVector", r, 4, 4);
}

void sceVu0ApplyMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    float m[16], v[4];
    if (!readRecord(rdram, reg(ctx, 5), m, 16) || !readRecord(rdram, reg(ctx, 6), v, 4)) {
        setV0(ctx, 0);
        return;
    }
    float r[4];
    // Sums the matrix vectors weighted by x, y, z and w. The y product is rounded on its own, then
    // x, z and w are fused in that order; another order could change the last bit.
    for (int j = 0; j < 4; ++j)
        r[j] = std::fmaf(m[12 + j], v[3], std::fmaf(m[8 + j], v[2], std::fmaf(m[j], v[0], m[4 + j] * v[1])));
    finish(rdram, ctx, "sceVu0ApplyMatrix", r, 4, 4);
    // Adds the inputs to the line finish printed. They come from the local copies, so they are
    // still the original values when a0 overlaps a source.
    if (ps2PathWatchIntersects(reg(ctx, 4) & ps2_map::kRdramMask, 16)) {
        std::fprintf(stderr, "  [vu-stub-in] m@%08x=", reg(ctx, 5));
        for (int i = 0; i < 16; ++i)
            std::fprintf(stderr, "%.7g%s", static_cast<double>(m[i]), i == 15 ? "" : (i % 4 == 3 ? "|" : ","));
        std::fprintf(stderr, " src@%08x=%.7g,%.7g,%.7g,%.7g\n", reg(ctx, 6), static_cast<double>(v[0]),
                     static_cast<double>(v[1]), static_cast<double>(v[2]), static_cast<double>(v[3]));
    }
}

// There is no destination, so the sources are a0 and a1, one register earlier than in the vector
// members above. The w lanes count in the sum, and an unreadable source gives 0.
void sceVu0InnerProduct(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    float u[4], v[4];
    float result = 0.0f;
    if (readRecord(rdram, reg(ctx, 4), u, 4) && readRecord(rdram, reg(ctx, 5), v, 4))
        result = std::fmaf(u[3], v[3], std::fmaf(u[2], v[2], std::fmaf(u[0], v[0], u[1] * v[1])));
    // The result goes out twice: as a float in f0 and as its bit pattern in v0.
    ctx->fpr[0] = result;
    setV0(ctx, bitsOf(result));
}

void sceVu0OuterProduct(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    float a[4], b[4];
    if (!readRecord(rdram, reg(ctx, 5), a, 4) || !readRecord(rdram, reg(ctx, 6), b, 4)) {
        setV0(ctx, 0);
        return;
    }
    // The subtracted product is rounded first and the other enters the fused step exactly.
    // Parallel vectors can therefore leave a tiny residue where two rounded products would cancel.
    const float r[4] = {std::fmaf(a[1], b[2], -(a[2] * b[1])), std::fmaf(a[2], b[0], -(a[0] * b[2])),
                        std::fmaf(a[0], b[1], -(b[0] * a[1])), 0.0f};
    finish(rdram, ctx, "sceVu0OuterProduct", r, 4, 4);
}

void sceVu0Normalize(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    float u[4];
    if (!readRecord(rdram, reg(ctx, 5), u, 4)) {
        setV0(ctx, 0);
        return;
    }
    const float len = std::sqrt(std::fmaf(u[2], u[2], std::fmaf(u[0], u[0], u[1] * u[1])));
    float r[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // A length of 1e-6 or less, or a NaN length, leaves the zero vector and avoids the division.
    // For (3, 0, 4, 9) the length is 5 and the result about (0.6, 0, 0.8, 0): w takes no part and
    // comes out as 0.
    if (len > 1.0e-6f) {
        const float inv = 1.0f / len;
        r[0] = u[0] * inv, r[1] = u[1] * inv, r[2] = u[2] * inv;
    }
    finish(rdram, ctx, "sceVu0Normalize", r, 4, 4);
}

void sceVu0CopyVector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    float v[4];
    if (readRecord(rdram, reg(ctx, 5), v, 4))
        finish(rdram, ctx, "sceVu0CopyVector", v, 4, 4);
    setV0(ctx, 0);
}

// Reads and writes 12 bytes only, so the w of the destination keeps its value.
void sceVu0CopyVectorXYZ(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    float v[3];
    if (readRecord(rdram, reg(ctx, 5), v, 3))
        finish(rdram, ctx, "sceVu0CopyVectorXYZ", v, 3, 3);
    setV0(ctx, 0);
}

void sceVu0CopyMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    float m[16];
    if (readRecord(rdram, reg(ctx, 5), m, 16))
        finish(rdram, ctx, "sceVu0CopyMatrix", m, 16, 16);
    setV0(ctx, 0);
}

// Builds the result in a second array, so a matrix can be transposed in place. Element 1 of the
// source lands in element 4.
void sceVu0TransposeMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    float m[16];
    if (!readRecord(rdram, reg(ctx, 5), m, 16)) {
        setV0(ctx, 0);
        return;
    }
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[4 * i + j] = m[4 * j + i];
    finish(rdram, ctx, "sceVu0TransposeMatrix", r, 16, 16);
}

// Writes the identity byte by byte; where a byte has no host pointer, the whole matrix again through
// guest memory. Reports a failure (at most eight times per process).
void sceVu0UnitMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
{
    std::uint8_t bytes[64] = {};
    const std::uint32_t one = 0x3F800000u;
    // Diagonal element i starts at byte 20 * i: 0, 20, 40 and 60.
    for (int i = 0; i < 4; ++i)
        std::memcpy(bytes + 16 * i + 4 * i, &one, 4);
    const std::uint32_t dst = reg(ctx, 4);
    bool written = false;
    bool fallback = false;
    if (rdram) {
        written = true;
        for (std::uint64_t i = 0; i < 64; ++i) {
            // The sum is formed in 64 bits so that running past the top of the address space is
            // noticed and does not wrap to 0. That case leaves fallback false, as guest memory
            // could not hold the address either.
            const std::uint64_t at = dst + i;
            if (at > 0xFFFFFFFFull) {
                written = false;
                break;
            }
            std::uint8_t* p = getMemPtr(rdram, static_cast<std::uint32_t>(at));
            if (!p) {
                written = false;
                fallback = true;
                break;
            }
            *p = bytes[i];
        }
    } else {
        fallback = true;
    }
    if (!written && fallback && runtime) {
        // Starts again from byte 0, so bytes the first loop already stored are written a second
        // time with the same values.
        written = true;
        try {
            for (std::uint64_t i = 0; i < 64 && written; ++i) {
                const std::uint64_t at = dst + i;
                if (at > 0xFFFFFFFFull)
                    written = false;
                else
                    runtime->memory.write8(static_cast<std::uint32_t>(at), bytes[i]);
            }
        } catch (const std::exception&) {
            // An exception from the guest write counts as a failed write and does not leave this
            // function.
            written = false;
        }
    }
    if (!written && s_unitMatrixMessages < 8) {
        ++s_unitMatrixMessages;
        std::fprintf(stderr, "sceVu0UnitMatrix: failed to write matrix at 0x%x\n", dst);
    }
    setV0(ctx, 0);
}

void sceVu0RotMatrixX(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    rotate(rdram, ctx, "sceVu0RotMatrixX", 0);
}
void sceVu0RotMatrixY(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    rotate(rdram, ctx, "sceVu0RotMatrixY", 1);
}
void sceVu0RotMatrixZ(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    rotate(rdram, ctx, "sceVu0RotMatrixZ", 2);
}

void sceVu0FTOI0Vector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { floatToInt(rdram, ctx, 1.0f); }
// Four fraction bits: 1.5 becomes 24.
void sceVu0FTOI4Vector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { floatToInt(rdram, ctx, 16.0f); }
void sceVu0ITOF0Vector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    intToFloat(rdram, ctx, "sceVu0ITOF0Vector", 1.0f);
}
void sceVu0ITOF4Vector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    intToFloat(rdram, ctx, "sceVu0ITOF4Vector", 0.0625f);
}
// The factor is 1/4096, for twelve fraction bits: 4096 becomes 1.0.
void sceVu0ITOF12Vector(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    intToFloat(rdram, ctx, "sceVu0ITOF12Vector", 0.000244140625f);
}

// Touches no vector state; the call only reports 0.
void sceVpu0Reset(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setV0(ctx, 0); }

} // namespace ps2_stubs
