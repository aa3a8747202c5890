// The jitter buffer between the host sound driver's output (produced in guest time, in bursts) and
// the audio output's callback (consuming in real time): it holds playback back until enough is
// buffered, caps the latency, can steer its fill level by resampling slightly, and throws the
// driver's output away while the run is fast-forwarded.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace jxo::audio {

// Catmull-Rom interpolation of a stereo stream at a step of input frames per output frame.
struct StereoResampler {
    float p0[2] = {0, 0};
    float p1[2] = {0, 0};
    float p2[2] = {0, 0};
    double phase = 1.0;

    std::uint64_t process(const float* in, std::uint64_t inFrames, float* out, std::uint64_t outFrames, double step,
                          std::uint64_t& consumed);
};

} // namespace jxo::audio

namespace jxo::kspu2 {

class Jitter {
public:
    static constexpr std::uint64_t kRingFrames = 19200;
    static constexpr std::uint64_t kChunkFrames = 512;
    static constexpr std::uint64_t kLatencyCap = 9600;
    static constexpr std::uint64_t kPrime = 2048;
    static constexpr std::uint64_t kPrimeRateControl = 3072;

    // Where the frames come from: fills up to `frames` stereo frames, returns how many it had.
    using Source = std::uint64_t (*)(void* ctx, float* out, std::uint64_t frames);
    using Clock = std::uint64_t (*)(); // nanoseconds

    explicit Jitter(bool rateControl, Clock clock = nullptr);

    // Writes up to `frames` frames to out (never beyond them) and returns how many.
    std::uint64_t pull(float* out, std::uint64_t frames, Source source, void* ctx);

    std::atomic<bool> fastForward{false};
    const bool rateControl;
    std::uint64_t readIndex = 0;
    std::uint64_t fill = 0;
    bool priming = true;
    std::uint64_t silentFrames = 0;
    std::uint64_t droppedFrames = 0;
    std::uint64_t reprimes = 0;
    std::array<std::uint32_t, 32> reprimeMs{};
    std::uint64_t discardedFrames = 0;
    double smoothedFill = 0.0;
    double lastRatio = 1.0;
    double minRatio = 1.0;
    double maxRatio = 1.0;
    bool resamplerPrimed = false;
    audio::StereoResampler resampler;

private:
    std::unique_ptr<float[]> m_ring;
    Clock m_clock;
    std::uint64_t m_firstPull = 0;
    bool m_firstPullSeen = false;

    void append(const float* frames, std::uint64_t n);
};

// The process's jitter buffer (created on first use, rate control from JXO_AUDIO_RATE_CONTROL) and
// the stream source the glue installs: it refills from the running driver.
Jitter& jitter();
std::uint64_t jitterPull(void* ctx, float* out, std::uint64_t frames);

} // namespace jxo::kspu2
