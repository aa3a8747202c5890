// The jitter buffer and its resampler: priming, latency cap, ring overflow, underrun and re-prime,
// rate-control steps, fast-forward, and the resampler's delay at step 1.

#include "sound/kspu2_jitter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using jxo::kspu2::Jitter;

// A driver output of numbered frames (left = n, right = -n), `available` of them waiting.
struct FakeSource {
    std::uint64_t available = 0;
    std::uint64_t next = 0;
    // It matches the callback signature Jitter::pull takes, with the source passed as the context
    // pointer. A request larger than `available` is answered short, and `next` carries on across
    // calls, so a sample's value is that frame's index since the source was made.
    static std::uint64_t pull(void* ctx, float* out, std::uint64_t frames)
    {
        auto& s = *static_cast<FakeSource*>(ctx);
        const std::uint64_t n = std::min(frames, s.available);
        for (std::uint64_t i = 0; i < n; i++, s.next++) {
            out[2 * i] = static_cast<float>(s.next);
            out[2 * i + 1] = -static_cast<float>(s.next);
        }
        s.available -= n;
        return n;
    }
};

// The buffer is zeroed first, so a sample the jitter buffer leaves alone reads as 0.
std::uint64_t Pull(Jitter& j, FakeSource& src, std::vector<float>& out, std::uint64_t frames)
{
    out.assign(2 * frames, 0.0f);
    return j.pull(out.data(), frames, &FakeSource::pull, &src);
}

TEST(Jitter, PrimingCapOverflowAndUnderrun)
{
    std::vector<float> out;
    {
        // No output at all: silence, counted, and no re-prime while priming.
        Jitter j(false);
        FakeSource src;
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(Pull(j, src, out, 1024), 0u);
        EXPECT_EQ(j.silentFrames, 3u * 1024);
        EXPECT_EQ(j.reprimes, 0u);
    }
    struct PrimeCase {
        bool rateControl;
        std::uint64_t level;
    };
    // Priming needs 2,048 buffered frames without rate control and 3,072 with it. The first pull
    // takes in one frame less and must deliver nothing; the single frame added next tips it over.
    for (const PrimeCase c : {PrimeCase{false, 2048}, PrimeCase{true, 3072}}) {
        Jitter j(c.rateControl);
        FakeSource src{c.level - 1};
        EXPECT_EQ(Pull(j, src, out, 256), 0u) << c.level;
        EXPECT_TRUE(j.priming);
        src.available = 1;
        EXPECT_EQ(Pull(j, src, out, 256), 256u) << "priming ends exactly at " << c.level;
        EXPECT_FALSE(j.priming);
    }
    {
        // 10,000 buffered: the 400 oldest go before anything is delivered.
        Jitter j(false);
        // Frames are numbered from 0 and the cap keeps 9,600, so the first one delivered carries
        // the number 10,000 - 9,600 = 400.
        FakeSource src{10000};
        ASSERT_EQ(Pull(j, src, out, 4), 4u);
        EXPECT_EQ(j.droppedFrames, 400u);
        EXPECT_EQ(out[0], 400.0f);
        EXPECT_EQ(out[1], -400.0f);
    }
    {
        // 20,000 in one refill: the full ring drops its oldest for each of the last 800, then the cap.
        Jitter j(false);
        // The ring holds 19,200 frames, so storing 20,000 loses 800, and the cap then cuts 19,200
        // to 9,600. Both losses add up in droppedFrames: 800 + 9,600 = 10,400, which is also the
        // number of the oldest frame left.
        FakeSource src{20000};
        ASSERT_EQ(Pull(j, src, out, 1), 1u);
        EXPECT_EQ(j.droppedFrames, 800u + (19200u - 9600u));
        EXPECT_EQ(out[0], 20000.0f - 9600.0f);
    }
    {
        // 700 buffered after priming: 700 delivered, 324 silent, one re-prime, then priming again.
        Jitter j(false);
        FakeSource src{2048};
        ASSERT_EQ(Pull(j, src, out, 1348), 1348u);
        EXPECT_EQ(Pull(j, src, out, 1024), 700u);
        EXPECT_EQ(out[2 * 699], 2047.0f);
        EXPECT_EQ(out[2 * 700], 0.0f) << "nothing written past the delivered frames";
        EXPECT_EQ(j.silentFrames, 324u);
        EXPECT_EQ(j.reprimes, 1u);
        // One frame short of the threshold must stay silent, which shows that the underrun left
        // nothing buffered and that priming starts again from the full 2,048.
        src.available = 2047;
        EXPECT_EQ(Pull(j, src, out, 1024), 0u);
        src.available = 1;
        EXPECT_EQ(Pull(j, src, out, 1024), 1024u);
    }
}

TEST(Jitter, RateControlSteps)
{
    struct Case {
        std::uint64_t fill;
        double step;
    };
    // The step moves by 0.005 for a distance of 1,536 frames from the 3,072 target and is clamped
    // there: 4,608 reaches 1.005 and 6,000 goes no higher. A fill of 3,584 is 512 above the
    // target, giving 1 + 0.005 * 512 / 1,536, about 1.00167. The exact match needs the smoothed
    // fill to start at the real fill on the first pull.
    for (const Case c : {Case{3072, 1.0}, Case{4608, 1.005}, Case{6000, 1.005},
                         Case{1536 + 2048, 1.0 + 0.005 * (2048.0 - 1536.0) / 1536.0}}) {
        Jitter j(true);
        FakeSource src{c.fill};
        std::vector<float> out;
        Pull(j, src, out, 16);
        EXPECT_DOUBLE_EQ(j.lastRatio, c.step) << c.fill;
    }
    // At or below 1,536 frames the step is 0.995: the smoothed fill sinks from 3,072 as the source
    // stops.
    Jitter j(true);
    FakeSource src{3072};
    std::vector<float> out;
    Pull(j, src, out, 16);
    // Setting the smoothed value directly avoids many pulls. Over 3,000 frames are still buffered,
    // so smoothing may lift it off 1,536 again; hence the loose check here, while 1,000 below
    // leaves room to stay inside the clamp.
    j.smoothedFill = 1536.0;
    Pull(j, src, out, 16);
    EXPECT_LT(j.lastRatio, 1.0);
    j.smoothedFill = 1000.0;
    Pull(j, src, out, 16);
    EXPECT_DOUBLE_EQ(j.lastRatio, 0.995);
    EXPECT_DOUBLE_EQ(j.minRatio, 0.995);
}

TEST(Jitter, FastForwardDrainsAndReprimes)
{
    Jitter j(false);
    FakeSource src{5000};
    std::vector<float> out;
    ASSERT_EQ(Pull(j, src, out, 100), 100u);
    src.available = 3000;
    j.fastForward.store(true);
    EXPECT_EQ(Pull(j, src, out, 1024), 0u);
    EXPECT_EQ(src.available, 0u) << "the driver's output was drained";
    // The 4,900 frames still buffered from the first pull vanish too, as `fill` shows, but the
    // counter covers just the 3,000 taken from the source.
    EXPECT_EQ(j.discardedFrames, 3000u);
    EXPECT_EQ(j.fill, 0u);
    EXPECT_EQ(j.silentFrames, 0u) << "fast-forward counts no silence";
    j.fastForward.store(false);
    src.available = 1000;
    EXPECT_EQ(Pull(j, src, out, 256), 0u) << "priming again";
    // 1,000 + 1,048 makes exactly 2,048, so frames gathered by the failed pull count towards
    // priming.
    src.available = 1048;
    EXPECT_EQ(Pull(j, src, out, 256), 256u);
}

TEST(StereoResampler, StepOneDelaysByOneFrame)
{
    jxo::audio::StereoResampler r;
    std::vector<float> in;
    for (int i = 1; i <= 8; i++)
        in.push_back(static_cast<float>(i)), in.push_back(static_cast<float>(-i));
    // The 99 marks slots the resampler must not touch; the eighth output frame is checked for it
    // below.
    std::vector<float> out(2 * 8, 99.0f);
    std::uint64_t consumed = 0;
    const std::uint64_t produced = r.process(in.data(), 8, out.data(), 8, 1.0, consumed);
    ASSERT_EQ(produced, 7u) << "no look-ahead frame for an eighth output";
    EXPECT_EQ(consumed, 8u) << "the last input went into the history";
    EXPECT_EQ(out[0], 0.0f) << "zero history first";
    // Input frame k - 1 holds the value k, so output k equal to k means a delay of one frame.
    for (std::uint64_t k = 1; k < produced; k++) {
        EXPECT_FLOAT_EQ(out[2 * k], static_cast<float>(k));
        EXPECT_FLOAT_EQ(out[2 * k + 1], -static_cast<float>(k));
    }
    EXPECT_EQ(out[2 * 7], 99.0f);
    // With no room for output nothing may be consumed, and `consumed` must drop from 8 to 0: it is
    // set per call, not accumulated.
    EXPECT_EQ(r.process(in.data(), 8, out.data(), 0, 1.0, consumed), 0u);
    EXPECT_EQ(consumed, 0u);
}

} // namespace
