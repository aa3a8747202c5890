/*
 * Smooths a bursty source of stereo frames into the steady blocks an audio callback asks for.
 * jitterPull hands the running driver to Jitter::pull as its source; pull drains it into a ring,
 * trims the ring to the latency cap, waits for the prime level, then copies frames out or sends
 * them through the resampler. A pull that comes up short returns the buffer to priming. Only
 * fastForward is atomic, so two pulls on one buffer must not overlap.
 */
#include "sound/kspu2_jitter.h"

#include "sound/kspu2_driver.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace jxo::audio {

// The curve runs from p1 to p2 at position phase, with p0 before it and the next unread input
// frame as the fourth point. The history and phase persist between calls, so a stream may be cut
// anywhere. From the initial state at step 1, the first output is the zero history and the second
// is input frame 0.
std::uint64_t StereoResampler::process(const float* in, std::uint64_t inFrames, float* out, std::uint64_t outFrames,
                                       double step, std::uint64_t& consumed)
{
    consumed = 0;
    if (outFrames == 0)
        return 0;
    std::uint64_t i = 0, j = 0;
    while (j < outFrames) {
        // A step above 1 can need two shifts: phase 0.998 plus 1.005 is 2.003. If the input ends
        // first, the remaining whole part stays in phase for the next call.
        while (phase >= 1.0 && i < inFrames) {
            for (int c = 0; c < 2; c++) {
                p0[c] = p1[c];
                p1[c] = p2[c];
                p2[c] = in[2 * i + c];
            }
            i++;
            phase -= 1.0;
        }
        // The fourth point must exist even though it is only looked at, so output stops as soon as
        // the input is used up.
        if (phase >= 1.0 || i == inFrames)
            break;
        const float t = static_cast<float>(phase);
        for (int c = 0; c < 2; c++) {
            const float p3 = in[2 * i + c];
            const float c1 = 0.5f * (p2[c] - p0[c]);
            const float c2 = p0[c] - 2.5f * p1[c] + 2.0f * p2[c] - 0.5f * p3;
            const float c3 = 0.5f * (p3 - p0[c]) + 1.5f * (p1[c] - p2[c]);
            out[2 * j + c] = ((c3 * t + c2) * t + c1) * t + p1[c];
        }
        j++;
        phase += step;
    }
    // The look-ahead frame is not counted, so the caller must offer it again.
    consumed = i;
    return j;
}

} // namespace jxo::audio

namespace jxo::kspu2 {

namespace {

std::uint64_t SteadyNs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The fill level to hold, the distance from it at which the correction reaches its limit, the
// weight of each new fill reading, and that limit (0.5 %).
constexpr double kTarget = 3072.0;
constexpr double kSpan = 1536.0;
constexpr double kSmoothing = 0.02;
constexpr double kDeviation = 0.005;

} // namespace

Jitter::Jitter(bool rateControl_, Clock clock)
    : rateControl(rateControl_), m_ring(new float[2 * kRingFrames]()), m_clock(clock ? clock : &SteadyNs)
{
}

void Jitter::append(const float* frames, std::uint64_t n)
{
    for (std::uint64_t k = 0; k < n; k++) {
        // A full ring gives up its oldest frame, so a long burst keeps its newest 19200 frames.
        if (fill == kRingFrames) {
            readIndex = (readIndex + 1) % kRingFrames;
            fill--;
            droppedFrames++;
        }
        const std::uint64_t at = (readIndex + fill) % kRingFrames;
        m_ring[2 * at] = frames[2 * k];
        m_ring[2 * at + 1] = frames[2 * k + 1];
        fill++;
    }
}

std::uint64_t Jitter::pull(float* out, std::uint64_t frames, Source source, void* ctx)
{
    if (!m_firstPullSeen) {
        m_firstPull = m_clock();
        m_firstPullSeen = true;
    }
    float chunk[2 * kChunkFrames];
    // The source is emptied rather than left alone, so no stale sound is queued when fast-forward
    // ends. Playback then primes afresh, and the clock for reprime times restarts at the next
    // normal pull.
    if (fastForward.load(std::memory_order_acquire)) {
        if (source) {
            for (;;) {
                const std::uint64_t got = source(ctx, chunk, kChunkFrames);
                discardedFrames += got;
                if (got == 0)
                    break;
            }
        }
        readIndex = 0;
        fill = 0;
        priming = true;
        m_firstPullSeen = false;
        resamplerPrimed = false;
        lastRatio = 1.0;
        return 0;
    }
    if (source) {
        for (;;) {
            const std::uint64_t got = source(ctx, chunk, kChunkFrames);
            append(chunk, got);
            // A short chunk means the source has run dry; a full one may have more behind it.
            if (got < kChunkFrames)
                break;
        }
    }
    // Skipping the oldest frames bounds the delay: a fill of 10000 drops 400.
    if (fill > kLatencyCap) {
        const std::uint64_t drop = fill - kLatencyCap;
        readIndex = (readIndex + drop) % kRingFrames;
        fill = kLatencyCap;
        droppedFrames += drop;
    }
    const std::uint64_t primeLevel = rateControl ? kPrimeRateControl : kPrime;
    if (priming) {
        // Returning 0 leaves out unwritten; the caller has to supply the silence.
        if (fill < primeLevel) {
            silentFrames += frames;
            return 0;
        }
        priming = false;
    }
    std::uint64_t n = 0;
    if (!rateControl) {
        n = std::min(fill, frames);
        // The copy splits at the ring's end: with readIndex 19000 and n 512, 200 frames come from
        // the end and 312 from the start.
        const std::uint64_t first = std::min(n, kRingFrames - readIndex);
        std::memcpy(out, &m_ring[2 * readIndex], first * 2 * sizeof(float));
        std::memcpy(out + 2 * first, &m_ring[0], (n - first) * 2 * sizeof(float));
        readIndex = (readIndex + n) % kRingFrames;
        fill -= n;
    } else {
        // After priming the average starts at the actual fill, not at a value from before the gap.
        const double s = resamplerPrimed ? smoothedFill + kSmoothing * (static_cast<double>(fill) - smoothedFill)
                                         : static_cast<double>(fill);
        resamplerPrimed = true;
        smoothedFill = s;
        const double m = (s - kTarget) / kSpan;
        // A fill above the target reads input slightly faster, one below it slower. A smoothed
        // fill of 3840 gives m = 0.5 and step 1.0025; the step stays within 0.995 to 1.005.
        const double step = m < -1.0 ? 1.0 - kDeviation : 1.0 + kDeviation * std::min(m, 1.0);
        lastRatio = step;
        minRatio = std::min(minRatio, step);
        maxRatio = std::max(maxRatio, step);
        while (n < frames && fill > 0) {
            // The resampler needs contiguous input, so a wrapped ring takes two passes, joined by
            // the history it keeps.
            const std::uint64_t run = std::min(kRingFrames - readIndex, fill);
            std::uint64_t consumed = 0;
            const std::uint64_t produced =
                resampler.process(&m_ring[2 * readIndex], run, out + 2 * n, frames - n, step, consumed);
            readIndex = (readIndex + consumed) % kRingFrames;
            fill -= consumed;
            n += produced;
            if (produced == 0 && consumed == 0)
                break;
        }
    }
    // Both paths come up short only once the ring is empty. Only the first 32 reprimes get a time,
    // in milliseconds since the first pull, but all are counted.
    if (n < frames) {
        priming = true;
        resamplerPrimed = false;
        lastRatio = 1.0;
        if (reprimes < reprimeMs.size())
            reprimeMs[reprimes] = static_cast<std::uint32_t>((m_clock() - m_firstPull) / 1000000);
        reprimes++;
    }
    silentFrames += frames - n;
    return n;
}

Jitter& jitter()
{
    // Never destroyed: the exit report reads its counters after static destruction may have begun.
    static Jitter* const instance = [] {
        // Only the first character counts, and the choice is fixed at first use.
        const char* v = std::getenv("JXO_AUDIO_RATE_CONTROL");
        return new Jitter(v && v[0] == '1');
    }();
    return *instance;
}

std::uint64_t jitterPull(void*, float* out, std::uint64_t frames)
{
    // Without a driver there is no refill, and pull works from what the ring still holds.
    Driver* driver = g_driver.get();
    return jitter().pull(out, frames, driver ? &Driver::pullForSdl : nullptr, driver);
}

} // namespace jxo::kspu2
