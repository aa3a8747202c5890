/*
 * Tests the per-thread floating-point control word: reading, writing and resetting it, its
 * rounding field, and the scopes that change it for a block. Most tests set a mode, then check it
 * both by reading the word back and by dividing 1 by 3, whose last bit shows how the hardware
 * really rounded. The fixture resets the word around each test, because a mode left behind would
 * alter later arithmetic on the same thread.
 */
#include "platform/fp_control.h"

#include <barrier>
#include <bit>
#include <cstdint>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace jxo::platform;

namespace {

// One third is not representable: round to nearest gives ...AB, toward zero ...AA.
std::uint32_t oneThirdBits()
{
    // volatile makes the division happen at run time; a result folded by the compiler would ignore
    // the current rounding mode.
    volatile float one = 1.0f;
    volatile float three = 3.0f;
    const float r = one / three;
    return std::bit_cast<std::uint32_t>(r);
}

constexpr std::uint32_t kThirdNearest = 0x3EAAAAABu;
constexpr std::uint32_t kThirdTowardZero = 0x3EAAAAAAu;

class FpControlTest : public ::testing::Test {
protected:
    void SetUp() override { resetFpControl(); }
    void TearDown() override { resetFpControl(); }
};

} // namespace

TEST_F(FpControlTest, ResetGivesTheDefaultStateWithEveryExceptionMasked)
{
    // SetUp has already reset the word, so it is changed here first; otherwise a reset that did
    // nothing would pass.
    writeFpControl(fpWithRounding(kFpControlDefault, FpRounding::TowardZero) | kFpFlushToZero);
    resetFpControl();
    EXPECT_EQ(readFpControl(), 0x1F80u);
    EXPECT_EQ(fpRounding(readFpControl()), FpRounding::Nearest);
    EXPECT_FALSE(fpFlushToZero(readFpControl()));
    EXPECT_EQ(oneThirdBits(), kThirdNearest);
}

TEST_F(FpControlTest, RoundTowardZeroChangesAFloatResult)
{
    EXPECT_EQ(oneThirdBits(), kThirdNearest);
    const FpControlWord before = setRoundTowardZero();
    EXPECT_EQ(before, kFpControlDefault);
    EXPECT_EQ(fpRounding(readFpControl()), FpRounding::TowardZero);
    EXPECT_EQ(oneThirdBits(), kThirdTowardZero);
    // Only the rounding field changed.
    EXPECT_EQ(readFpControl() & ~kFpRoundingMask, kFpControlDefault & ~kFpRoundingMask);
}

TEST_F(FpControlTest, StickyExceptionFlagsAreNotPartOfTheControlWord)
{
    const FpControlWord before = readFpControl();
    volatile float zero = 0.0f;
    volatile float r = 1.0f / zero; // raises the divide-by-zero flag (masked)
    (void)r;
    // Reads the register directly, since the flag must be set there for the next check to prove
    // that readFpControl() leaves it out.
    EXPECT_NE(_mm_getcsr() & kFpStatusFlags, 0u);
    EXPECT_EQ(readFpControl(), before);
}

TEST_F(FpControlTest, RoundingFieldUsesTheSystemsNumbering)
{
    struct Row {
        FpRounding mode;
        unsigned number;
        unsigned mxcsrRc;
    };
    const Row rows[] = {{FpRounding::Nearest, 0, 0},
                        {FpRounding::TowardPlusInfinity, 1, 2},
                        {FpRounding::TowardMinusInfinity, 2, 1},
                        {FpRounding::TowardZero, 3, 3}};
    for (const Row& row : rows) {
        const FpControlWord w = fpWithRounding(kFpControlDefault, row.mode);
        // The enum and the register number the two directed modes differently: TowardPlusInfinity
        // is 1 in the enum but 2 in the field, so a plain cast would swap them.
        EXPECT_EQ((w & kFpRoundingMask) >> kFpRoundingShift, row.mxcsrRc);
        EXPECT_EQ(fpRounding(w), row.mode);
        EXPECT_EQ(static_cast<unsigned>(row.mode), row.number);
    }
    writeFpControl(fpWithRounding(kFpControlDefault, FpRounding::TowardPlusInfinity));
    EXPECT_EQ(oneThirdBits(), kThirdNearest); // 1/3 rounds up to the same value as nearest
    writeFpControl(fpWithRounding(kFpControlDefault, FpRounding::TowardMinusInfinity));
    // For a positive value, rounding down and rounding toward zero agree, hence ...AA.
    EXPECT_EQ(oneThirdBits(), kThirdTowardZero);
}

TEST_F(FpControlTest, ScopesRestoreThePreviousModeAlsoWhenUnwinding)
{
    {
        RoundTowardZeroScope rtz;
        EXPECT_EQ(oneThirdBits(), kThirdTowardZero);
        {
            FpControlScope inner(kFpControlDefault);
            EXPECT_EQ(oneThirdBits(), kThirdNearest);
        }
        // The inner scope must return to the mode it found, not to the default.
        EXPECT_EQ(oneThirdBits(), kThirdTowardZero);
    }
    EXPECT_EQ(readFpControl(), kFpControlDefault);

    try {
        RoundTowardZeroScope rtz;
        throw std::runtime_error("unwind");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(readFpControl(), kFpControlDefault);

    // The rounding scope puts back the rounding field only; a flush-to-zero change made inside survives.
    {
        RoundTowardZeroScope rtz;
        writeFpControl(readFpControl() | kFpFlushToZero);
    }
    EXPECT_EQ(fpRounding(readFpControl()), FpRounding::Nearest);
    EXPECT_TRUE(fpFlushToZero(readFpControl()));

    // A scope opened while already toward zero leaves it toward zero.
    setRoundTowardZero();
    {
        RoundTowardZeroScope rtz;
    }
    EXPECT_EQ(fpRounding(readFpControl()), FpRounding::TowardZero);
}

TEST_F(FpControlTest, EachThreadHasItsOwnModeAndScopesRestoreItPerThread)
{
    // Both threads must arrive three times, in step; a missing arrival leaves the other one
    // blocked.
    std::barrier sync(2);
    std::uint32_t otherInside = 0, otherAfter = 0;
    FpControlWord otherFinal = 0;

    std::thread other([&] {
        // Starts from a known word, whatever the new thread begins with.
        resetFpControl();
        sync.arrive_and_wait(); // 1: main thread has entered round toward zero
        otherInside = oneThirdBits();
        {
            RoundTowardZeroScope rtz;
            sync.arrive_and_wait(); // 2: this thread is toward zero now
            // Keeps this scope open while the main thread leaves its own and divides; a mode
            // shared between threads would give ...AA there.
            sync.arrive_and_wait(); // 3: main thread has left its scope
        }
        otherAfter = oneThirdBits();
        otherFinal = readFpControl();
    });

    {
        RoundTowardZeroScope rtz;
        sync.arrive_and_wait(); // 1
        sync.arrive_and_wait(); // 2
        EXPECT_EQ(oneThirdBits(), kThirdTowardZero);
    }
    EXPECT_EQ(oneThirdBits(), kThirdNearest);
    sync.arrive_and_wait(); // 3
    // After join() the other thread's writes are visible, so the plain result variables need no
    // lock.
    other.join();

    EXPECT_EQ(otherInside, kThirdNearest);
    EXPECT_EQ(otherAfter, kThirdNearest);
    EXPECT_EQ(otherFinal, kFpControlDefault);
    EXPECT_EQ(readFpControl(), kFpControlDefault);
}
