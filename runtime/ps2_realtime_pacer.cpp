/*
 * Holds its caller to a fixed rate by computing the deadline of a start from an anchor time and a
 * start count, then sleeping or spinning until it. Configure has to run first, since pacing is off
 * by default; Pace then counts a start and waits, notes it as late or moves the anchor. Under the
 * display lock the period is slightly shorter, and windows of 240 starts tell whether something
 * other than the pacer holds the game back. No mutex guards the state, so calls must not overlap.
 */
#include "ps2_realtime_pacer.h"

#include "runtime/switches/ps2_env.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// A decimal value of a pacing switch: unset or empty gives the default, anything but a whole number in
// [low, high] fails with message.
std::int64_t decimalSetting(const char* name, std::int64_t fallback, std::int64_t low, std::int64_t high,
                            const char* message)
{
    const char* v = jxo::env::text(name);
    if (v == nullptr || v[0] == '\0')
        return fallback;
    errno = 0;
    char* end = nullptr;
    // strtoll reports overflow through errno, which is why that is cleared first. The end pointer
    // rejects trailing text, so "12ms" fails, while leading blanks and a sign are accepted and
    // left to the range test.
    const long long value = std::strtoll(v, &end, 10);
    if (end == v || *end != '\0' || errno == ERANGE || value < low || value > high)
        throw std::runtime_error(message);
    return value;
}

bool exactlyOne(const char* name) { return jxo::env::onWhenExactlyOne(name); }

} // namespace

std::int64_t Gate3RealtimePacerV1::steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Gate3RealtimePacerV1::sleepNanoseconds(std::int64_t nanoseconds)
{
    if (nanoseconds > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(nanoseconds));
}

void Gate3RealtimePacerV1::spinToDeadline(std::int64_t deadline)
{
    while (steadyNow() < deadline) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }
}

void Gate3RealtimePacerV1::SleepUntil(std::chrono::steady_clock::time_point point)
{
    const auto now = std::chrono::steady_clock::now();
    if (point > now)
        std::this_thread::sleep_for(point - now);
}

void Gate3RealtimePacerV1::Configure()
{
    // The assignment below restores the defaults of all members, so replaced clock and wait
    // functions are carried across it.
    auto* keepClock = clock;
    auto* keepSleep = sleepFor;
    auto* keepSpin = spinUntil;
    *this = Gate3RealtimePacerV1{};
    clock = keepClock;
    sleepFor = keepSleep;
    spinUntil = keepSpin;

    enabled = exactlyOne("JXO_GATE3_REALTIME");
    {
        const char* v = jxo::env::text("JXO_GATE3_FAST_FORWARD");
        if (v != nullptr && v[0] != '\0') {
            // Only digits: a leading blank or sign would wrap " -5" to a count that never ends the
            // fast-forward.
            std::uint64_t value = 0;
            if (!jxo::env::wholeDecimal(v, value))
                throw std::runtime_error("JXO_GATE3_FAST_FORWARD must be a start count");
            fastForwardStart = value;
        }
    }
    const std::int64_t catchUpMs =
        decimalSetting("JXO_GATE3_REALTIME_CATCHUP_MS", 100, 0, 1000, "JXO_GATE3_REALTIME_CATCHUP_MS must be 0..1000");
    // A setting of 0 to 16 ms is raised to one period, 16,683,333 ns, so being late by less than a
    // single start does not re-anchor.
    catchUpLimit = std::max<std::int64_t>(catchUpMs * 1'000'000, kMinCatchUp);
    const std::int64_t spinMs =
        decimalSetting("JXO_GATE3_REALTIME_SPIN_MS", 0, 0, 17, "JXO_GATE3_REALTIME_SPIN_MS must be 0..17");
    spin = spinMs * 1'000'000;
    if (exactlyOne("JXO_DISPLAY_LOCK")) {
        lockRequested = lockHeld = true;
        tried = 1;
        period = kLockPeriod;
    }
    if (enabled) {
        std::fprintf(stderr,
                     "[gate3] real-time pacing: 60000/1001 effective starts per host second, catch-up %lld ms, spin "
                     "%ld ms\n",
                     static_cast<long long>(catchUpLimit / 1'000'000), static_cast<long>(spinMs));
        if (lockRequested)
            std::fprintf(stderr,
                         "[gate3] display lock: the pacer caps the game at %.2f starts per host second; the "
                         "display's sync paces it\n",
                         60.180783072349335);
        if (fastForwardStart != 0)
            std::fprintf(stderr, "[gate3] fast-forward: unpaced until start %llu\n",
                         static_cast<unsigned long long>(fastForwardStart));
        static const bool registered = [] {
            std::atexit([] { gate3RealtimePacerV1().Report(); });
            return true;
        }();
        (void)registered;
    }
}

void Gate3RealtimePacerV1::engageLock(std::int64_t now)
{
    lockHeld = true;
    period = kLockPeriod;
    index = 0;
    windowStarts = windowLate = quietWindows = 0;
    ++tried;
    // With the anchor three lock periods back, the third start after this one is due right now, so
    // a game slowed by the display counts as late instead of waiting here.
    anchor = now - kLockBacklog;
}

void Gate3RealtimePacerV1::Pace()
{
    if (!enabled)
        return;
    ++startsSeen;
    // With a value of 3, starts 1 to 3 return at once, start 4 sets the anchor and start 5 is the
    // first to have a deadline.
    if (startsSeen <= fastForwardStart) {
        if (startsSeen == fastForwardStart)
            std::fprintf(stderr, "[gate3] fast-forward reached start %llu; pacing from here\n",
                         static_cast<unsigned long long>(startsSeen));
        return;
    }
    const std::int64_t now = clock();
    if (!anchored) {
        anchored = true;
        anchor = lockHeld ? now - kLockBacklog : now;
        index = 0;
        return;
    }
    ++index;
    // Multiplying before dividing keeps rounding from adding up: indices 1 and 3 fall 16,683,333
    // and 50,050,000 ns after the anchor at the normal period. The product needs 128 bits, as 64
    // would overflow after about 18.4 million starts.
    const std::int64_t deadline =
        anchor + static_cast<std::int64_t>((static_cast<unsigned __int128>(period) * index) / 60'000);
    if (now < deadline) {
        ++waits;
        if (spin == 0) {
            sleepFor(deadline - clock());
        } else {
            if (deadline - now > spin)
                sleepFor(deadline - spin - clock());
            spinUntil(deadline);
        }
    } else {
        const std::int64_t lateness = now - deadline;
        if (lateness > catchUpLimit) {
            // Too far behind to catch up, so the missed time is dropped and counting restarts
            // here. Without the lock the next deadline is one period from now; with it the backlog
            // is restored, and a lock released earlier is taken up again.
            ++reanchors;
            anchor = now;
            index = 0;
            if (lockRequested) {
                if (lockHeld) {
                    anchor = now - kLockBacklog;
                    windowStarts = windowLate = quietWindows = 0;
                } else {
                    engageLock(now);
                }
            }
        } else {
            ++late;
            if (lockHeld) {
                ++windowLate;
                // Caps the debt at three lock periods: a start 60 ms late moves the anchor on by
                // 10,150,200 ns. Otherwise small delays would pile up until they passed the
                // catch-up limit.
                if (lateness > kLockBacklog)
                    anchor += lateness - kLockBacklog;
            }
        }
    }
    if (lockHeld) {
        ++windowStarts;
        if (windowStarts == 240) {
            // A window is quiet with under 5% late starts, so 11 of 240 qualify and 12 do not. Two
            // quiet windows in a row show that the pacer is doing the waiting, so the lock is
            // released and the normal period returns.
            quietWindows = windowLate * 20 < windowStarts ? quietWindows + 1 : 0;
            windowStarts = windowLate = 0;
            if (quietWindows == 2) {
                lockHeld = false;
                period = kPeriod;
                // Read afresh, because a wait above may have moved the time well past `now`.
                anchor = clock();
                index = 0;
                windowStarts = windowLate = quietWindows = 0;
                ++released;
            }
        }
    }
}

void Gate3RealtimePacerV1::Report() const
{
    if (!enabled)
        return;
    std::fprintf(stderr, "[gate3] pacer waits=%llu late=%llu reanchors=%llu\n", static_cast<unsigned long long>(waits),
                 static_cast<unsigned long long>(late), static_cast<unsigned long long>(reanchors));
    if (lockRequested)
        std::fprintf(stderr, "[gate3] display lock: tried %llu, released %llu (nothing held the game), %s at exit\n",
                     static_cast<unsigned long long>(tried), static_cast<unsigned long long>(released),
                     lockHeld ? "held by the display" : "at the game's own rate");
}

Gate3RealtimePacerV1& gate3RealtimePacerV1()
{
    static Gate3RealtimePacerV1 pacer;
    return pacer;
}
