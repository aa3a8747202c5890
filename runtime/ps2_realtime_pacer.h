// The real-time pacer of a deterministic run: holds each effective VBlank start to its deadline on
// the host's steady clock (60000/1001 starts per second), with a fast-forward prefix, a catch-up
// limit beyond which it re-anchors, an optional busy-wait before each deadline, and a display-lock
// mode that runs slightly faster than the console so that the display's sync sets the rate.
#pragma once

#include <chrono>
#include <cstdint>

class Gate3RealtimePacerV1 {
public:
    static constexpr std::uint64_t kPeriod = 1'001'000'000'000;   // ns per 60,000 starts
    static constexpr std::uint64_t kLockPeriod = 996'996'000'000; // the same under the display lock
    static constexpr std::int64_t kLockBacklog = 49'849'800;      // three lock periods
    static constexpr std::int64_t kMinCatchUp = 16'683'333;       // one period at 60000/1001

    // Resets the whole state, reads the pacing switches, prints the start-up lines and registers the
    // at-exit report once per process. Throws std::runtime_error for invalid values.
    void Configure();
    // Paces one effective VBlank start; returns when the start may proceed.
    void Pace();
    static void SleepUntil(std::chrono::steady_clock::time_point point);
    // The at-exit report's lines.
    void Report() const;

    // The clock and the waits, replaceable in tests (ns on the steady clock).
    std::int64_t (*clock)() = &steadyNow;
    void (*sleepFor)(std::int64_t nanoseconds) = &sleepNanoseconds;
    void (*spinUntil)(std::int64_t deadline) = &spinToDeadline;

    std::uint64_t period = kPeriod;
    bool lockRequested = false;
    bool lockHeld = false;
    std::uint64_t windowStarts = 0;
    std::uint64_t windowLate = 0;
    std::uint64_t quietWindows = 0;
    std::uint64_t released = 0;
    std::uint64_t tried = 0;
    bool enabled = false;
    bool anchored = false;
    std::int64_t anchor = 0;
    std::int64_t catchUpLimit = 100'000'000;
    std::int64_t spin = 0;
    std::uint64_t index = 0;
    std::uint64_t waits = 0;
    std::uint64_t late = 0;
    std::uint64_t reanchors = 0;
    std::uint64_t fastForwardStart = 0;
    std::uint64_t startsSeen = 0;

private:
    static std::int64_t steadyNow();
    static void sleepNanoseconds(std::int64_t nanoseconds);
    static void spinToDeadline(std::int64_t deadline);
    void engageLock(std::int64_t now);
};

// The process-wide pacer.
Gate3RealtimePacerV1& gate3RealtimePacerV1();
