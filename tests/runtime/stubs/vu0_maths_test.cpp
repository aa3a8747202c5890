// The VU0 replacements' numeric models, the SDK VU0 library, the maths routines and the soft-double
// stubs, bit for bit. This file is built like the units it tests: no contraction, rounding-mode-aware.
#include "tests/runtime/stubs/libc_kit.h"

#include "platform/fp_control.h"
#include "runtime/ps2_path_watch.h"
#include "runtime/stubs/jxo_hle.h"

#include <gmock/gmock.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

using namespace quorel::libc_kit;
namespace stubs = ps2_stubs;
namespace vx = jxo_hle::vu_exact;

namespace {

// The three helpers below convert between values and bit patterns by copying bytes. Comparing bits
// tells -0 from +0 and one NaN from another, which a floating-point comparison cannot.
std::uint32_t B(float f)
{
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float F(std::uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}
std::uint64_t D(double d)
{
    std::uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

constexpr std::uint32_t kOnePlus = 0x3F800001; // 1 + 2^-23

TEST(Vu0Exact, FlushNarrowMulAddSub)
{
    struct Case {
        const char* what;
        std::uint32_t got, expected;
    };
    // Results are cut toward zero, but an overflow goes to infinity and not to FLT_MAX. 3 * (1 +
    // 2^-23) lies one and a half steps above 3 and keeps one step, 0x40400001; 0.1 ends in CC
    // where rounding to nearest ends in CD. Denormal inputs count as zero before the product: 3 *
    // 2^-149 times 2^127 would otherwise be a normal number.
    const Case cases[] = {
        {"flush +denormal", vx::flush(0x00000001), 0x00000000},
        {"flush -denormal", vx::flush(0x807FFFFF), 0x80000000},
        {"flush normal", vx::flush(0x00800000), 0x00800000},
        {"flush inf", vx::flush(0x7F800000), 0x7F800000},
        {"mul 1 x (1+2^-23)", vx::mul(0x3F800000, kOnePlus), kOnePlus},
        {"mul 3 x (1+2^-23) truncates", vx::mul(0x40400000, kOnePlus), 0x40400001}, // 3 + 2^-22
        {"mul denormal input", vx::mul(0x00000003, 0x7F000000), 0x00000000},
        {"mul -denormal input", vx::mul(0x80000003, 0x3F800000), 0x80000000},
        {"mul underflow", vx::mul(0x00800000, 0x3F000000), 0x00000000}, // 2^-127
        {"mul -underflow", vx::mul(0x80800000, 0x3F000000), 0x80000000},
        {"mul overflow", vx::mul(0x7F7FFFFF, 0x40000000), 0x7F800000},
        {"mul -overflow", vx::mul(0xFF7FFFFF, 0x40000000), 0xFF800000},
        {"add FLT_MAX + FLT_MAX", vx::add(0x7F7FFFFF, 0x7F7FFFFF), 0x7F800000},
        {"add 1 + 2^-24 truncates", vx::add(0x3F800000, 0x33800000), 0x3F800000},
        {"add -1 + -(2^-24)", vx::add(0xBF800000, 0xB3800000), 0xBF800000},
        {"sub 1 - 1", vx::sub(0x3F800000, 0x3F800000), 0x00000000},
        {"add -0 + +0", vx::add(0x80000000, 0x00000000), 0x00000000},
        {"add -0 + -0", vx::add(0x80000000, 0x80000000), 0x80000000},
        {"narrow NaN", vx::narrow(std::numeric_limits<double>::quiet_NaN()) & 0x7FC00000, 0x7FC00000},
        {"narrow 0.1 toward zero", vx::narrow(0.1), 0x3DCCCCCC},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what << std::hex << " got 0x" << c.got;
}

// The independent model: narrowing is the conversion under round toward zero, except that what
// rounds to an infinity to nearest stays an infinity.
std::uint32_t modelFlush(std::uint32_t v) { return std::fpclassify(F(v)) == FP_SUBNORMAL ? (v & 0x80000000u) : v; }
// Works in three ranges: a NaN keeps the ordinary conversion, values from half a step above
// FLT_MAX on become infinities, and the rest is converted toward zero. Something just above
// FLT_MAX but below that limit therefore gives FLT_MAX.
std::uint32_t modelNarrow(double d)
{
    if (std::isnan(d))
        return B(static_cast<float>(d));
    if (std::fabs(d) >= 0x1.ffffffp127) // FLT_MAX plus half a step and beyond
        return d > 0 ? 0x7F800000u : 0xFF800000u;
    const jxo::platform::RoundTowardZeroScope towardZero;
    // volatile makes the conversion happen at run time, under the rounding mode just set; the
    // compiler could otherwise work it out in advance with its own mode.
    volatile double in = d;
    const float f = static_cast<float>(in);
    // The conversion can itself give a denormal, for example 2^-127, so the result is flushed too,
    // keeping its sign.
    return modelFlush(B(f));
}
// Two 24-bit significands multiply to at most 48 bits, which a double holds exactly, so the only
// rounding is the one in modelNarrow.
std::uint32_t modelMul(std::uint32_t a, std::uint32_t b)
{
    return modelNarrow(static_cast<double>(F(modelFlush(a))) * static_cast<double>(F(modelFlush(b))));
}
// Unlike a product, a sum may already be rounded as a double: 1 - 2^-60 becomes 1 before
// narrowing, where an exact sum cut toward zero would give the float below 1. The code under test
// is held to the same two steps.
std::uint32_t modelAdd(std::uint32_t a, std::uint32_t b)
{
    return modelNarrow(static_cast<double>(F(modelFlush(a))) + static_cast<double>(F(modelFlush(b))));
}

TEST(Vu0Exact, MatrixProductAgainstTheRoundTowardZeroModelOverAMillionMatrices)
{
    std::mt19937 rng(20261219);
    const std::uint32_t specials[] = {0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00400000,
                                      0x7F7FFFFF, 0xFF7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000,
                                      0xFFC00001, 0x3F800000, 0x00800000, 0x80800000};
    // Of 16 draws on average 3 come from the table above, 2 are arbitrary bit patterns and 11 have
    // ordinary size, so sums meet zeros, infinities and NaNs as well as real rounding.
    const auto draw = [&]() -> std::uint32_t {
        const std::uint32_t pick = rng() % 16;
        if (pick < 3)
            return specials[rng() % (sizeof specials / sizeof specials[0])];
        if (pick < 5)
            return rng(); // any bit pattern
        // Ordinary magnitudes around 1, with random signs.
        const float f =
            std::ldexp(static_cast<float>(rng() % 0x1000000) / 16777216.0f + 0.5f, static_cast<int>(rng() % 40) - 20);
        return B(f) | (rng() & 0x80000000u);
    };
    std::uint64_t mismatches = 0;
    for (int iteration = 0; iteration < 1000000; ++iteration) {
        float a[16], b[16], r[16];
        for (int i = 0; i < 16; ++i) {
            a[i] = F(draw());
            b[i] = F(draw());
        }
        vx::mulMatVu0Exact(a, b, r);
        for (int n = 0; n < 4; ++n)
            for (int j = 0; j < 4; ++j) {
                // Output vector n takes its four factors from b[4n] to b[4n + 3], one for each
                // vector of a. The terms are added from the first to the last because rounding
                // follows every step, so another order could change the last bits.
                std::uint32_t acc = modelMul(B(a[j]), B(b[4 * n]));
                acc = modelAdd(acc, modelMul(B(a[4 + j]), B(b[4 * n + 1])));
                acc = modelAdd(acc, modelMul(B(a[8 + j]), B(b[4 * n + 2])));
                acc = modelAdd(acc, modelMul(B(a[12 + j]), B(b[4 * n + 3])));
                const bool bothNan = std::isnan(F(acc)) && std::isnan(r[4 * n + j]);
                if (B(r[4 * n + j]) != acc && !(bothNan && (B(r[4 * n + j]) == acc)))
                    if (++mismatches <= 5)
                        ADD_FAILURE() << "iteration " << iteration << " lane " << 4 * n + j << std::hex << ": 0x"
                                      << B(r[4 * n + j]) << " vs model 0x" << acc;
            }
    }
    EXPECT_EQ(mismatches, 0u);
}

class Vu0Routines : public GuestLibC {
protected:
    static constexpr std::uint32_t kDst = 0x20000, kA = 0x20100, kB = 0x20200, kV = 0x20300;
    void putWords(std::uint32_t address, std::initializer_list<std::uint32_t> words)
    {
        std::uint32_t at = address;
        for (std::uint32_t w : words) {
            std::memcpy(rdram + at, &w, 4);
            at += 4;
        }
    }
    void putFloats(std::uint32_t address, std::initializer_list<float> values)
    {
        std::uint32_t at = address;
        for (float v : values) {
            std::memcpy(rdram + at, &v, 4);
            at += 4;
        }
    }
    std::vector<std::uint32_t> wordsAt(std::uint32_t address, std::size_t count)
    {
        std::vector<std::uint32_t> out(count);
        std::memcpy(out.data(), rdram + address, 4 * count);
        return out;
    }
    void identity(std::uint32_t address) { putFloats(address, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}); }
    // A replacement's exit: v0 = 0 over 128 bits and pc = ra.
    void expectReturned()
    {
        EXPECT_EQ(ctx.gpr[2].low, 0u);
        EXPECT_EQ(ctx.gpr[2].high, 0u);
        EXPECT_EQ(ctx.pc, 0x00123450u);
    }
};

TEST_F(Vu0Routines, MulMatrixWithIdentity)
{
    // A[0] holds a denormal and -0, A[1] an infinity in lane 1, so multiplying by the identity is
    // not a plain copy: flushing, inf * 0 and sums of signed zeros all show in the result.
    putWords(kA, {0x00000001, 0x80000000, 0x3F800000, 0x40000000, 0x3F000000, 0x7F800000, 0xBF800000, 0x00000000,
                  0x41200000, 0x80000003, 0x3E800000, 0x42C80000, 0x40400000, 0xC0400000, 0x3DCCCCCD, 0x3F800000});
    identity(kB);
    call(jxo_hle::vu0MulMatrix, {kDst, kA, kB});
    expectReturned();
    const std::vector<std::uint32_t> r = wordsAt(kDst, 16);
    // Column n is A[0].j x B[n].x + ...; lane 1 of A[1] is +inf: every output vector whose factor for
    // A[1] is 0 gets NaN in lane 1; the one with factor 1 gets inf.
    EXPECT_EQ(r[0], 0x00000000u);               // denormal -> +0
    EXPECT_EQ(r[1] & 0x7FC00000u, 0x7FC00000u); // inf x 0 = NaN in vector 0 lane 1
    EXPECT_EQ(r[4 + 1], 0x7F800000u);           // vector 1: inf x 1
    EXPECT_EQ(r[8 + 1] & 0x7FC00000u, 0x7FC00000u);
    EXPECT_EQ(r[2], 0x3F800000u);
    EXPECT_EQ(r[4 + 3], 0x00000000u); // +0 stays +0
    EXPECT_EQ(r[8 + 1] & 0x7FC00000u, 0x7FC00000u);
    EXPECT_EQ(r[8 + 0], 0x41200000u);
    EXPECT_EQ(r[12 + 2], 0x3DCCCCCDu);
    // -0 in A meets +0 products: +0.
    putWords(kA, {0x80000000, 0x80000000, 0x80000000, 0x80000000});
    call(jxo_hle::vu0MulMatrix, {kDst, kA, kB});
    EXPECT_EQ(wordsAt(kDst, 1)[0], 0x00000000u);

    // dst equal to A or B, and dst 0.
    putFloats(kA, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    putFloats(kB, {0.5f, 0.25f, 2, 1, 3, -1, 0.125f, 8, 1, 1, 1, 1, -2, 0, 4, 0.75f});
    call(jxo_hle::vu0MulMatrix, {kDst, kA, kB});
    const std::vector<std::uint32_t> expected = wordsAt(kDst, 16);
    // kV keeps a copy of A, since the next call writes its result over it. With the destination on
    // a source, the routine has to finish reading before it stores.
    std::memcpy(rdram + kV, rdram + kA, 64);
    call(jxo_hle::vu0MulMatrix, {kA, kA, kB});
    EXPECT_EQ(wordsAt(kA, 16), expected);
    std::memcpy(rdram + kA, rdram + kV, 64);
    call(jxo_hle::vu0MulMatrix, {kB, kA, kB});
    EXPECT_EQ(wordsAt(kB, 16), expected);
    // Destination 0 means no write at all: the fill at guest address 0 must survive, though the
    // routine still returns normally. pc is cleared so that expectReturned cannot pass on the
    // value left by an earlier call.
    std::memset(rdram, 0x5A, 64);
    ctx.pc = 0;
    call(jxo_hle::vu0MulMatrix, {0, kA, kV});
    expectReturned();
    EXPECT_EQ(rdram[0], 0x5A);
    call(jxo_hle::vu0MulMatrix, {kDst, 0, kV}); // a zero source ends the call
    expectReturned();
}

TEST_F(Vu0Routines, RoundTowardZeroProductRestoresTheCallersMode)
{
    // Only lane 0 of output vector 0 is checked, so four factors are enough: FLT_MAX * 1 + FLT_MAX
    // * 1. This routine stays at FLT_MAX, while vx::add turns the same sum into an infinity.
    putWords(kA, {0x7F7FFFFF, 0, 0, 0, 0x7F7FFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    putFloats(kB, {1, 1, 0, 0});
    const jxo::platform::FpControlWord before = jxo::platform::readFpControl();
    call(jxo_hle::vu0MulMatrixRtz, {kDst, kA, kB});
    expectReturned();
    EXPECT_EQ(wordsAt(kDst, 1)[0], 0x7F7FFFFFu); // FLT_MAX + FLT_MAX toward zero
    EXPECT_EQ(jxo::platform::readFpControl(), before);
    {
        // The caller now uses an unusual mode, which shows that the routine restores what it found
        // and does not set a default. Its result must not depend on the caller's mode either, and
        // flush to zero must be off afterwards.
        const jxo::platform::FpControlScope upward(
            jxo::platform::fpWithRounding(before, jxo::platform::FpRounding::TowardPlusInfinity));
        call(jxo_hle::vu0MulMatrixRtz, {kDst, kA, kB});
        EXPECT_EQ(jxo::platform::fpRounding(jxo::platform::readFpControl()),
                  jxo::platform::FpRounding::TowardPlusInfinity);
        EXPECT_FALSE(jxo::platform::fpFlushToZero(jxo::platform::readFpControl()));
    }
    EXPECT_EQ(wordsAt(kDst, 1)[0], 0x7F7FFFFFu);
}

// a·b + c in the product chain: contraction into a fused multiply-add would leave 2^-24 here.
TEST_F(Vu0Routines, NoContractionInTheProductChain)
{
    // (1 + 2^-12) squared is 1 + 2^-11 + 2^-24. Rounded on its own the product loses the 2^-24,
    // and subtracting 1 + 2^-11 leaves exactly 0.
    putWords(kA, {0x3F800800, 0, 0, 0, 0xBF800000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); // 1 + 2^-12, -1
    putWords(kB, {0x3F800800, 0x3F801000, 0, 0});                                     // 1 + 2^-12, 1 + 2^-11
    call(jxo_hle::vu0MulMatrixRtz, {kDst, kA, kB});
    EXPECT_EQ(wordsAt(kDst, 1)[0], 0x00000000u);
    EXPECT_NE(std::fmaf(F(0x3F800800), F(0x3F800800), -F(0x3F801000)), 0.0f); // fused, it would not be 0
}

TEST_F(Vu0Routines, NormalizeInverseNormalLightRotateApply)
{
    putWords(kV, {0, 0, 0, 0x3F800000});
    call(jxo_hle::vu0Normalize, {kDst, kV});
    EXPECT_EQ(wordsAt(kDst, 4), (std::vector<std::uint32_t>{0, 0, 0, 0}));
    putWords(kV, {0x80000000, 0, 0, 0x3F800000});
    call(jxo_hle::vu0Normalize, {kDst, kV});
    EXPECT_EQ(wordsAt(kDst, 4), (std::vector<std::uint32_t>{0x80000000, 0, 0, 0}));
    // The length is 5, from x, y and z only, and w is cleared. The factor 1/5 is narrowed toward
    // zero before the lanes are multiplied, so dividing 3 by 5 directly could give other bits.
    putFloats(kV, {3, 0, 4, 9});
    call(jxo_hle::vu0Normalize, {kDst, kV});
    EXPECT_EQ(wordsAt(kDst, 4), (std::vector<std::uint32_t>{vx::mul(B(3), vx::narrow(1.0 / 5.0)), 0,
                                                            vx::mul(B(4), vx::narrow(1.0 / 5.0)), 0}));

    // For a rotation without translation the inverse is the transpose. The sevens in the w lanes
    // must not get into the result, whose w lanes are 0, 0, 0 and 1.
    putFloats(kA, {0, 1, 0, 7, -1, 0, 0, 7, 0, 0, 1, 7, 0, 0, 0, 7});
    call(jxo_hle::vu0InversMatrix, {kDst, kA});
    EXPECT_EQ(wordsAt(kDst, 16), (std::vector<std::uint32_t>{0, 0xBF800000, 0, 0, 0x3F800000, 0, 0, 0, 0, 0, 0x3F800000,
                                                             0, 0, 0, 0, 0x3F800000}));

    putFloats(kA, {1e-7f, 0, 0, 5}); // shorter than 1e-6
    putFloats(kB, {0, 2, 0, 5});
    putFloats(kV, {0, 0, -4, 5});
    // Filled so that all 64 bytes must be written, the zero last vector too. The lights become
    // columns: output vector 0 holds the x lanes of lights 0, 1 and 2, and vector 1 their y lanes.
    std::memset(rdram + kDst, 0x77, 64);
    call(jxo_hle::vu0NormalLightMatrix, {kDst, kA, kB, kV});
    expectReturned();
    // Light 0 is too short: zeros; the others are -L / len, so their zero lanes are -0.
    EXPECT_EQ(wordsAt(kDst, 16), (std::vector<std::uint32_t>{0, 0x80000000, 0x80000000, 0, 0, 0xBF800000, 0x80000000, 0,
                                                             0, 0x80000000, 0x3F800000, 0, 0, 0, 0, 0}));

    // Rotation by zero angles: M again, -0 as +0, a column holding an infinity as NaN in all lanes.
    putWords(kA, {0x80000000, 0x3F800000, 0x40000000, 0x40400000, 0x7F800000, 0x3F800000, 0, 0, 0x40800000, 0x80000000,
                  0x40A00000, 0x3F800000, 0, 0, 0, 0x3F800000});
    putWords(kV, {0, 0x80000000, 0, 0});
    call(jxo_hle::vu0RotMatrix, {kDst, kA, kV});
    const std::vector<std::uint32_t> rot = wordsAt(kDst, 16);
    EXPECT_EQ(std::vector<std::uint32_t>(rot.begin(), rot.begin() + 4),
              (std::vector<std::uint32_t>{0, 0x3F800000, 0x40000000, 0x40400000}));
    for (int j = 4; j < 8; ++j)
        EXPECT_TRUE(std::isnan(F(rot[static_cast<std::size_t>(j)]))) << j;
    EXPECT_EQ(rot[9], 0u);

    // Translate: M[3] moves by t.
    identity(kA);
    // The 99 in the w lane must not be added: word 15 stays 1.
    putFloats(kV, {1, 2, 3, 99});
    call(jxo_hle::vu0TransMatrix, {kDst, kA, kV});
    EXPECT_EQ(wordsAt(kDst, 16)[12], B(1));
    EXPECT_EQ(wordsAt(kDst, 16)[14], B(3));
    EXPECT_EQ(wordsAt(kDst, 16)[15], B(1));

    // The clamped apply: an infinite entry as FLT_MAX, FLT_MAX + FLT_MAX as FLT_MAX.
    putWords(kA, {0x7F800000, 0, 0, 0, 0x7F7FFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF800000});
    // Lane 0 adds inf * 1, taken as FLT_MAX, to FLT_MAX * 1 and is held at FLT_MAX; lane 3 has
    // only -inf and gives -FLT_MAX.
    putFloats(kV, {1, 1, 0, 1});
    ctx.gpr[5].low = kA, ctx.gpr[6].low = kV;
    EXPECT_TRUE(jxo_hle::vu0ApplyMatrixHasNonFinite(rdram, &ctx));
    call(jxo_hle::vu0ApplyMatrixClamped, {kDst, kA, kV});
    EXPECT_EQ(wordsAt(kDst, 4), (std::vector<std::uint32_t>{0x7F7FFFFF, 0, 0, 0xFF7FFFFF}));
    identity(kA);
    ctx.gpr[5].low = kA;
    EXPECT_FALSE(jxo_hle::vu0ApplyMatrixHasNonFinite(rdram, &ctx));

    // The cross product of (1, 2, 3) and (5, 6, 7) is (14 - 18, 15 - 7, 6 - 10) = (-4, 8, -4). The
    // w values 4 and 8 play no part, and the result's w is 0.
    putFloats(kA, {1, 2, 3, 4});
    putFloats(kB, {5, 6, 7, 8});
    call(jxo_hle::vu0OuterProduct, {kDst, kA, kB});
    EXPECT_EQ(wordsAt(kDst, 4), (std::vector<std::uint32_t>{B(-4), B(8), B(-4), 0}));
    putFloats(kA, {1, 2, 3, 4});
    call(jxo_hle::vu0LightColorMatrix, {kDst, kA, kA, kA, kB});
    EXPECT_EQ(wordsAt(kDst + 48, 4), wordsAt(kB, 4));
}

TEST_F(Vu0Routines, SdkLibraryMembers)
{
    // Conversion cuts toward zero and saturates: 1.9 gives 1, -1.9 gives -1, 3.0e9 gives
    // 0x7FFFFFFF, and a NaN gives 0. FTOI4 scales by 16 first, so 0.99 becomes 15.84 and then 15.
    putWords(kV, {B(1.9f), B(-1.9f), B(3.0e9f), 0x7FC00000});
    call(stubs::sceVu0FTOI0Vector, {kDst, kV});
    EXPECT_EQ(wordsAt(kDst, 4), (std::vector<std::uint32_t>{1, 0xFFFFFFFF, 0x7FFFFFFF, 0}));
    putFloats(kV, {0.99f, -0.99f, 0.0625f, 1e30f});
    call(stubs::sceVu0FTOI4Vector, {kDst, kV});
    EXPECT_EQ(wordsAt(kDst, 4), (std::vector<std::uint32_t>{15, 0xFFFFFFF1, 1, 0x7FFFFFFF}));
    putWords(kV, {16, 0xFFFFFFF0, 4096, 0});
    call(stubs::sceVu0ITOF4Vector, {kDst, kV});
    EXPECT_EQ(wordsAt(kDst, 2), (std::vector<std::uint32_t>{B(1.0f), B(-1.0f)}));
    call(stubs::sceVu0ITOF12Vector, {kDst, kV});
    EXPECT_EQ(wordsAt(kDst, 3)[2], B(1.0f));
    call(stubs::sceVu0ITOF0Vector, {kDst, kV});
    EXPECT_EQ(wordsAt(kDst, 1)[0], B(16.0f));

    putFloats(kV, {1e-7f, 0, 0, 7});
    call(stubs::sceVu0Normalize, {kDst, kV});
    EXPECT_EQ(wordsAt(kDst, 4), (std::vector<std::uint32_t>{0, 0, 0, 0}));
    putFloats(kV, {0, 3, 4, 7});
    call(stubs::sceVu0Normalize, {kDst, kV});
    EXPECT_EQ(wordsAt(kDst, 4), (std::vector<std::uint32_t>{0, B(3 * (1.0f / 5.0f)), B(4 * (1.0f / 5.0f)), 0}));

    putFloats(kA, {1, 0, 0, 1});
    ctx.gpr[2].high = 7;
    // w takes part, 1 * 1 + 1 * 1 = 2, and the answer comes back twice: as bits in v0 and as a
    // float in f0.
    EXPECT_EQ(call(stubs::sceVu0InnerProduct, {kA, kA}), B(2.0f));
    EXPECT_EQ(ctx.fpr[0], 2.0f);

    // ScaleVector's scale: f12, else a2's bits as a float, else a2 as an unsigned integer.
    putFloats(kA, {1, -2, 0.5f, 3});
    ctx.fpr[12] = 0.0f;
    call(stubs::sceVu0ScaleVector, {kDst, kA, 0});
    EXPECT_EQ(wordsAt(kDst, 4), (std::vector<std::uint32_t>{0, 0x80000000, 0, 0}));
    call(stubs::sceVu0ScaleVector, {kDst, kA, B(2.0f)});
    EXPECT_EQ(wordsAt(kDst, 1)[0], B(2.0f));
    // Read as a float these bits are -0, a zero, so the last rule applies and the scale is 2^31.
    // Below, f12 is not zero and wins over a2.
    call(stubs::sceVu0ScaleVector, {kDst, kA, 0x80000000});
    EXPECT_EQ(wordsAt(kDst, 1)[0], B(2147483648.0f));
    ctx.fpr[12] = 0.25f;
    call(stubs::sceVu0ScaleVector, {kDst, kA, B(2.0f)});
    EXPECT_EQ(wordsAt(kDst, 1)[0], B(0.25f));

    putFloats(kDst, {9, 9, 9, 9});
    putFloats(kA, {1, 2, 3, 4});
    call(stubs::sceVu0CopyVectorXYZ, {kDst, kA});
    EXPECT_EQ(wordsAt(kDst, 4), (std::vector<std::uint32_t>{B(1), B(2), B(3), B(9)}));

    putWords(kA, {0x80000000, 0x3F800000, 0, 0, 0, 0x80000000, 0, 0, 0, 0, 0x3F800000, 0, 0, 0, 0, 0x3F800000});
    // Even with a zero angle the matrix goes through multiply and add, which turns -0 into +0; a
    // plain copy would keep it.
    ctx.fpr[12] = 0.0f;
    call(stubs::sceVu0RotMatrixZ, {kDst, kA});
    EXPECT_EQ(wordsAt(kDst, 16),
              (std::vector<std::uint32_t>{0, 0x3F800000, 0, 0, 0, 0, 0, 0, 0, 0, 0x3F800000, 0, 0, 0, 0, 0x3F800000}));
    call(stubs::sceVu0TransposeMatrix, {kDst, kA});
    EXPECT_EQ(wordsAt(kDst, 2)[1], 0u);
    EXPECT_EQ(wordsAt(kDst + 16, 1)[0], 0x3F800000u);

    // The fused chain of apply starts from the y term: on these inputs another order differs.
    putWords(kA, {0x3F800800, 0, 0, 0, 0xBF801000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    putWords(kV, {0x3F800800, 0x3F800000, 0, 0});
    call(stubs::sceVu0ApplyMatrix, {kDst, kA, kV});
    // The y product is rounded first and the x product is fused onto it, which leaves 2^-24. With
    // the x product rounded by itself that part is lost and the result is 0.
    const float expected = std::fmaf(F(0x3F800800), F(0x3F800800), F(0xBF801000) * 1.0f);
    EXPECT_EQ(wordsAt(kDst, 1)[0], B(expected));
    EXPECT_NE(B(expected), B(F(0x3F800800) * F(0x3F800800) + F(0xBF801000)));
}

TEST_F(Vu0Routines, UnitMatrixFallbacks)
{
    call(stubs::sceVu0UnitMatrix, {kDst});
    EXPECT_EQ(wordsAt(kDst, 16), (std::vector<std::uint32_t>{0x3F800000, 0, 0, 0, 0, 0x3F800000, 0, 0, 0, 0, 0x3F800000,
                                                             0, 0, 0, 0, 0x3F800000}));
    // Without the direct scratchpad pointer the write must still succeed another way and print
    // nothing. The pointer is put back before the check, which reads byte 0x40 + 20, word 5 of the
    // matrix and the second one on its diagonal.
    ps2ScratchpadHostPtrStorage() = nullptr;
    testing::internal::CaptureStderr();
    call(stubs::sceVu0UnitMatrix, {0x70000040});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ps2ScratchpadHostPtrStorage() = scratchpad;
    std::uint32_t w = 0;
    std::memcpy(&w, scratchpad + 0x40 + 20, 4);
    EXPECT_EQ(w, 0x3F800000u);
    // Under 64 bytes below 2^32: the bytes below are written (they reach RDRAM offset 0), then the line.
    std::memset(rdram, 0xEE, 64);
    testing::internal::CaptureStderr();
    // Only 32 bytes are left below 2^32 for a matrix of 64. The failure shows in the log line
    // only: v0 still reads 0.
    call(stubs::sceVu0UnitMatrix, {0xFFFFFFE0});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sceVu0UnitMatrix: failed to write matrix at 0xffffffe0\n");
    EXPECT_EQ(ctx.gpr[2].low, 0u);
}

TEST_F(Vu0Routines, WatchLinesForWritesIntoTheWatchedWindow)
{
    const std::uint32_t watched = ps2PathWatchWindowBase() & 0x1FFFFFF; // the default window
    putFloats(kA, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    identity(kB);
    const std::uint32_t phase = 7;
    std::memcpy(rdram + 0x00334E94, &phase, 4);
    g_ps2PathWatchArmed = true;
    testing::internal::CaptureStderr();
    call(jxo_hle::vu0MulMatrix, {0x1000, kA, kB}); // outside: nothing
    // pc appears in the log, and a routine sets it to ra on return, so it has to be set again
    // before the next logged call.
    ctx.pc = 0x00200000;
    call(jxo_hle::vu0MulMatrix, {watched, kA, kB});
    ctx.fpr[12] = 0.5f;
    ctx.pc = 0x00200004;
    call(stubs::sceVu0AddVector, {watched, kA, kA});
    call(stubs::sceVu0AddVector, {0x1000, kA, kA});
    const std::string err = testing::internal::GetCapturedStderr();
    // The flag is global, so it is cleared again to keep later tests from printing watch lines.
    g_ps2PathWatchArmed = false;
    char dst[16];
    std::snprintf(dst, sizeof dst, "%08x", watched);
    // With B the identity, q0 and q1 are the first two vectors of A. Four calls leave three lines:
    // vu0MulMatrix prints its input and its output, sceVu0AddVector one line, and the two calls to
    // 0x1000 none.
    EXPECT_EQ(err, std::string("[vu0-hle-input] phase=7 ra=00123450 dst=") + dst
                       + " a=00020100 aq=3f800000/40000000/40400000/40800000,40a00000/40c00000/40e00000/41000000,"
                         "41100000/41200000/41300000/41400000,41500000/41600000/41700000/41800000 b=00020200 "
                         "bq=3f800000/00000000/00000000/00000000,00000000/3f800000/00000000/00000000,"
                         "00000000/00000000/3f800000/00000000,00000000/00000000/00000000/3f800000\n"
                         "[vu0-hle-matrix] phase=7 origin=MulMatrix pc=00200000 ra=00123450 dst="
                       + dst
                       + " q0=3f800000/40000000/40400000/40800000 q1=40a00000/40c00000/40e00000/41000000\n"
                         "[vu-stub-write] fn=sceVu0AddVector pc=00200004 ra=00123450 dst="
                       + dst + " f12=0.5 out=2,4,6,8\n");
}

TEST_F(Vu0Routines, MathsRoutines)
{
    ctx.fpr[12] = 1.0f;
    EXPECT_EQ(call(stubs::atan, {0}), 0x3F490FDB);
    EXPECT_EQ(B(ctx.fpr[0]), 0x3F490FDBu);
    // An f12 of 0 sends the routine to a0, whose bits are 1.0, so the answer is pi/4 again.
    ctx.fpr[12] = 0.0f;
    EXPECT_EQ(call(stubs::atan, {0x3F800000}), 0x3F490FDB);

    // 3 - 2 * (pi/2) is about -0.1416: the multiple 2 is returned and the rest is stored. The
    // fused form keeps the product from being rounded before the subtraction. A small input such
    // as -0.5 comes back unchanged with multiple 0.
    ctx.fpr[12] = 3.0f;
    EXPECT_EQ(call(stubs::__ieee754_rem_pio2f, {0x5000}), 2);
    EXPECT_EQ(wordsAt(0x5000, 2), (std::vector<std::uint32_t>{B(std::fmaf(2.0f, F(0xBFC90FDB), 3.0f)), 0}));
    EXPECT_NEAR(F(wordsAt(0x5000, 1)[0]), -0.141593f, 1e-6f);
    ctx.fpr[12] = -0.5f;
    EXPECT_EQ(call(stubs::__ieee754_rem_pio2f, {0x5000}), 0);
    EXPECT_EQ(wordsAt(0x5000, 1)[0], B(-0.5f));

    EXPECT_EQ(call(stubs::abs, {0xFFFFFFFB}), 5);
    // The lowest int has no positive counterpart, so the result is limited to the largest one.
    EXPECT_EQ(call(stubs::abs, {0x80000000}), 0x7FFFFFFF);

    struct Div {
        std::int64_t a, b;
        std::uint64_t v0, v1;
    };
    // v1 is the upper half of the quotient, 5 for 0x500000000. The two cases that C++ leaves
    // undefined have fixed answers: 5 / 0 gives 0, and the minimum over -1 gives the minimum back.
    for (const Div& d : {Div{-7, 2, static_cast<std::uint64_t>(-3), 0xFFFFFFFF},
                         {5, 0, 0, 0},
                         {std::numeric_limits<std::int64_t>::min(), -1, 0x8000000000000000ull, 0x80000000},
                         {0x500000000ll, 1, 0x500000000ull, 5}}) {
        ctx.gpr[4].low = static_cast<std::uint64_t>(d.a);
        ctx.gpr[5].low = static_cast<std::uint64_t>(d.b);
        stubs::__divdi3(rdram, &ctx, &runtime);
        EXPECT_EQ(ctx.gpr[2].low, d.v0) << d.a << "/" << d.b;
        EXPECT_EQ(ctx.gpr[3].low, d.v1) << d.a << "/" << d.b;
        EXPECT_EQ(ctx.gpr[2].high, 0u);
    }

    ctx.fpr[12] = -0.0f;
    call(stubs::fabs, {});
    EXPECT_EQ(B(ctx.fpr[0]), 0u);

    call(stubs::srand, {77});
    std::vector<std::int64_t> first;
    for (int i = 0; i < 50; ++i) {
        first.push_back(call(stubs::rand, {}));
        EXPECT_GE(first.back(), 0);
        EXPECT_LE(first.back(), 0x7FFF);
    }
    EXPECT_EQ(call(stubs::srand, {77}), 0);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(call(stubs::rand, {}), first[static_cast<std::size_t>(i)]);
}

TEST_F(Vu0Routines, SoftDoubleStubsAndTheRemoteSoundCall)
{
    ctx.gpr[4].low = D(-0.0);
    jxo_hle::fabs_soft_double_stub(nullptr, &ctx, nullptr);
    EXPECT_EQ(ctx.gpr[2].low, 0u);
    ctx.gpr[4].low = 0xFFF8000000000123ull;
    jxo_hle::fabs_soft_double_stub(nullptr, &ctx, nullptr);
    EXPECT_EQ(ctx.gpr[2].low, 0x7FF8000000000123ull);
    // a0 is y and a1 is x: a zero y with a negative x gives pi, and swapped arguments would give
    // -pi/2.
    ctx.gpr[4].low = D(0.0);
    ctx.gpr[5].low = D(-1.0);
    ctx.gpr[2].high = 9;
    jxo_hle::atan2_soft_double_stub(nullptr, &ctx, nullptr);
    EXPECT_EQ(ctx.gpr[2].low, D(M_PI));
    EXPECT_EQ(ctx.gpr[2].high, 0u);
    ctx.gpr[4].low = D(2.0);
    ctx.gpr[5].low = D(10.0);
    jxo_hle::pow_soft_double_stub(nullptr, &ctx, nullptr);
    EXPECT_EQ(ctx.gpr[2].low, D(1024.0));
    ctx.gpr[4].low = D(1.0);
    jxo_hle::atan_soft_double_stub(nullptr, &ctx, nullptr);
    EXPECT_EQ(ctx.gpr[2].low, D(std::atan(1.0)));

    ctx.gpr[28].low = 0x00340000;
    const std::uint32_t word = 0xCAFE0001;
    // The first call below returns the word at gp - 0x6320, sign-extended: 0xCAFE0001 becomes
    // 0xFFFFFFFFCAFE0001. The command 0x12 after it returns its data argument instead, extended
    // the same way. The log shows only the low 16 bits of the command, 0x14065 as 0x4065.
    std::memcpy(rdram + ((0x00340000 - 0x6320) & 0x1FFFFFF), &word, 4);
    testing::internal::CaptureStderr();
    ctx.pc = 0;
    EXPECT_EQ(static_cast<std::uint64_t>(call(jxo_hle::spu2Remote_hle, {1, 0x00014065, 7, 9})), 0xFFFFFFFFCAFE0001ull);
    EXPECT_EQ(ctx.pc, 0x00123450u);
    EXPECT_EQ(static_cast<std::uint64_t>(call(jxo_hle::spu2Remote_hle, {1, 0x12, 0x80000000, 9})),
              0xFFFFFFFF80000000ull);
    for (int i = 0; i < 30; ++i)
        call(jxo_hle::spu2Remote_hle, {2, 3, 4, 5});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err,
                testing::StartsWith("[jxo:spu2Remote] a0=1 cmd=0x4065 data=0x00000007 a3=0x00000009 -> 0xcafe0001\n"
                                    "[jxo:spu2Remote] a0=1 cmd=0x0012 data=0x80000000 a3=0x00000009 -> 0x80000000\n"));
    std::size_t lines = 0;
    for (char c : err)
        lines += c == '\n';
    // 32 calls were made, 2 with checked results and 30 more, so 8 of them must have printed
    // nothing.
    EXPECT_EQ(lines, 24u); // the 25th call and later are silent
}

} // namespace
