// The thread's floating-point control word, in the shape the system uses it: read, write, reset to
// the default state, select round toward zero, and scopes that restore. On x86-64 the word is MXCSR.
#pragma once

#include <cstdint>
#include <xmmintrin.h>

namespace jxo::platform {

// A control word as read from the thread. The sticky exception flags (MXCSR bits 0-5) are status,
// not control, so they are never part of it: two reads with only different flags compare equal.
using FpControlWord = std::uint64_t;

// "Zero" of the control register: round to nearest, every exception masked, no flush to zero and
// denormals kept.
inline constexpr FpControlWord kFpControlDefault = 0x1F80;

inline constexpr FpControlWord kFpStatusFlags = 0x003F;
inline constexpr FpControlWord kFpRoundingMask = 0x6000; // RC, bits 13-14
inline constexpr unsigned kFpRoundingShift = 13;
inline constexpr FpControlWord kFpFlushToZero = 0x8000;      // FZ, bit 15
inline constexpr FpControlWord kFpDenormalsAreZero = 0x0040; // DAZ, bit 6

// Rounding modes in the numbering the system's logs and configuration images use
// (0 nearest, 1 toward +infinity, 2 toward -infinity, 3 toward zero).
enum class FpRounding : std::uint8_t { Nearest = 0, TowardPlusInfinity = 1, TowardMinusInfinity = 2, TowardZero = 3 };

inline FpControlWord readFpControl() noexcept { return static_cast<FpControlWord>(_mm_getcsr()) & ~kFpStatusFlags; }

inline void writeFpControl(FpControlWord word) noexcept
{
    _mm_setcsr(static_cast<unsigned>(word & ~kFpStatusFlags & 0xFFFFu));
}

// "Set the floating-point control register to 0".
inline void resetFpControl() noexcept { writeFpControl(kFpControlDefault); }

inline FpRounding fpRounding(FpControlWord word) noexcept
{
    // MXCSR RC: 0 nearest, 1 down, 2 up, 3 toward zero.
    switch ((word & kFpRoundingMask) >> kFpRoundingShift) {
    case 0: return FpRounding::Nearest;
    case 1: return FpRounding::TowardMinusInfinity;
    case 2: return FpRounding::TowardPlusInfinity;
    default: return FpRounding::TowardZero;
    }
}

inline FpControlWord fpWithRounding(FpControlWord word, FpRounding mode) noexcept
{
    FpControlWord rc = 0;
    switch (mode) {
    case FpRounding::Nearest: rc = 0; break;
    case FpRounding::TowardMinusInfinity: rc = 1; break;
    case FpRounding::TowardPlusInfinity: rc = 2; break;
    case FpRounding::TowardZero: rc = 3; break;
    }
    return (word & ~kFpRoundingMask) | (rc << kFpRoundingShift);
}

inline bool fpFlushToZero(FpControlWord word) noexcept { return (word & kFpFlushToZero) != 0; }

// Selects round toward zero when it is not already selected; no other bit changes.
// Returns the word that was in force before.
inline FpControlWord setRoundTowardZero() noexcept
{
    const FpControlWord before = readFpControl();
    if (fpRounding(before) != FpRounding::TowardZero)
        writeFpControl(fpWithRounding(before, FpRounding::TowardZero));
    return before;
}

// Saves the whole control word and restores it when the scope ends, also during unwinding.
class FpControlScope {
public:
    FpControlScope() noexcept : m_saved(readFpControl()) {}
    // Saves, then loads `word` for the duration of the scope (only when it differs).
    explicit FpControlScope(FpControlWord word) noexcept : m_saved(readFpControl())
    {
        if (word != m_saved)
            writeFpControl(word);
    }
    ~FpControlScope()
    {
        if (readFpControl() != m_saved)
            writeFpControl(m_saved);
    }
    FpControlScope(const FpControlScope&) = delete;
    FpControlScope& operator=(const FpControlScope&) = delete;

    FpControlWord saved() const noexcept { return m_saved; }

private:
    FpControlWord m_saved;
};

// Runs a stretch of code under round toward zero and puts back only the rounding field afterwards,
// so other changes made inside the scope survive it.
class RoundTowardZeroScope {
public:
    RoundTowardZeroScope() noexcept : m_savedRounding(fpRounding(setRoundTowardZero())) {}
    ~RoundTowardZeroScope()
    {
        const FpControlWord now = readFpControl();
        if (fpRounding(now) != m_savedRounding)
            writeFpControl(fpWithRounding(now, m_savedRounding));
    }
    RoundTowardZeroScope(const RoundTowardZeroScope&) = delete;
    RoundTowardZeroScope& operator=(const RoundTowardZeroScope&) = delete;

private:
    FpRounding m_savedRounding;
};

} // namespace jxo::platform
