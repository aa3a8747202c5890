// The audio stream's ring, through a back end of the test's own that pulls frames the way a device
// callback does.
#include "spu2/AudioStream.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A stream with no device: the test plays the audio thread by calling Read.
class TestStream : public AudioStream {
public:
    TestStream(u32 rate, const AudioStreamParameters& params, bool stretch) : AudioStream(rate, params)
    {
        static constexpr SampleReader readers[] = {
            &StereoSampleReaderImpl,
            &SampleReaderImpl<3, 0, 1, 2>,
            &SampleReaderImpl<5, 0, 1, 2, 3>,
            &SampleReaderImpl<5, 0, 1, 4, 2, 3>,
            &SampleReaderImpl<6, 0, 2, 1, 5, 3, 4>,
            &SampleReaderImpl<8, 0, 2, 1, 7, 5, 6, 3, 4>,
        };
        BaseInitialize(readers[static_cast<unsigned>(params.ExpansionMode)], stretch);
    }

    std::vector<float> Read(u32 frames)
    {
        std::vector<float> out(static_cast<size_t>(frames) * m_output_channels, 12345.0f);
        ReadFrames(out.data(), frames);
        return out;
    }

    bool Refilling() const { return m_refilling; }
    u32 TargetFrames() const { return m_target_frames; }
    bool TempoHeld() const { return m_tempo_held; }
    u32 ResetCount() const { return m_reset_count; }
    soundtouch::SoundTouch* Stretcher() const { return m_stretcher.get(); }
};

// A chunk whose frame i is (base + i, -(base + i)).
std::vector<float> Chunk(float base)
{
    std::vector<float> chunk(AudioStream::CHUNK_SIZE * 2);
    for (u32 i = 0; i < AudioStream::CHUNK_SIZE; i++) {
        chunk[2 * i] = base + static_cast<float>(i);
        chunk[2 * i + 1] = -(base + static_cast<float>(i));
    }
    return chunk;
}

bool AllZero(const std::vector<float>& v)
{
    for (float f : v)
        if (f != 0.0f)
            return false;
    return true;
}

AudioStreamParameters WithBuffer(u16 ms)
{
    AudioStreamParameters p;
    p.BufferMS = ms;
    return p;
}

TEST(AudioStream, BufferSizeArithmetic)
{
    EXPECT_EQ(AudioStream::GetBufferSizeForMS(48000, 20), 960u);
    EXPECT_EQ(AudioStream::GetBufferSizeForMS(48000, 50), 2432u);
    EXPECT_EQ(AudioStream::GetBufferSizeForMS(44100, 1), 64u);
    EXPECT_EQ(AudioStream::GetMSForBufferSize(48000, 960), 20u);
    EXPECT_EQ(AudioStream::GetMSForBufferSize(48000, 961), 21u);
    EXPECT_EQ(AudioStream::GetMSForBufferSize(0, 960), 0u);

    struct Case {
        bool stretch;
        u32 ring;
        u32 target;
    };
    for (const Case c : {Case{false, 2432, 2432}, Case{true, 38400, 2432}}) {
        TestStream s(48000, WithBuffer(50), c.stretch);
        EXPECT_EQ(s.GetRingFrames(), c.ring) << "stretch " << c.stretch;
        EXPECT_EQ(s.TargetFrames(), c.target) << "stretch " << c.stretch;
    }
}

TEST(AudioStream, ChunkIsDroppedWhenOnlyOneChunkIsFree)
{
    TestStream s(48000, WithBuffer(50), false);
    const u32 fits = (2432 - 64) / 64;
    for (u32 i = 0; i < fits; i++)
        s.WriteChunk(Chunk(1000.0f * i).data());
    ASSERT_EQ(s.GetBufferedFrames(), 2432u - 64u);

    // 64 free: dropped.
    s.WriteChunk(Chunk(-7.0f).data());
    EXPECT_EQ(s.GetBufferedFrames(), 2432u - 64u);

    // 65 free: stored, and it is the chunk that comes out last.
    s.Read(1);
    s.WriteChunk(Chunk(500000.0f).data());
    EXPECT_EQ(s.GetBufferedFrames(), 2432u - 1u);
    const std::vector<float> all = s.Read(2431);
    EXPECT_EQ(all[2 * (2431 - 64)], 500000.0f);
    EXPECT_EQ(all[2 * 2430 + 1], -500063.0f);
    EXPECT_EQ(all[0], 1.0f);
}

TEST(AudioStream, ReadsAcrossTheEndOfTheRing)
{
    TestStream s(48000, WithBuffer(50), false);
    float next = 0.0f;
    float expected = 0.0f;
    // Read in pieces that are not chunk multiples, long enough to wrap the ring several times.
    for (int round = 0; round < 200; round++) {
        while (s.GetBufferedFrames() < 1000) {
            s.WriteChunk(Chunk(next).data());
            next += 64.0f;
        }
        const std::vector<float> out = s.Read(37);
        for (u32 i = 0; i < 37; i++) {
            ASSERT_EQ(out[2 * i], expected) << "round " << round;
            ASSERT_EQ(out[2 * i + 1], -expected);
            expected += 1.0f;
        }
    }
}

TEST(AudioStream, SilentAfterUnderrunUntilRefilled)
{
    // Threshold = ring / 400 + 63, in whole chunks: 64 frames for 50 ms, 128 for 1000 ms.
    struct Case {
        u16 buffer_ms;
        u32 chunks_to_refill;
    };
    for (const Case c : {Case{50, 1}, Case{1000, 2}}) {
        SCOPED_TRACE(c.buffer_ms);
        TestStream s(48000, WithBuffer(c.buffer_ms), false);
        EXPECT_TRUE(AllZero(s.Read(256)));
        EXPECT_TRUE(s.Refilling());

        for (u32 i = 0; i + 1 < c.chunks_to_refill; i++) {
            s.WriteChunk(Chunk(100.0f).data());
            EXPECT_TRUE(AllZero(s.Read(16)));
            EXPECT_TRUE(s.Refilling());
        }
        // The silence did not consume anything.
        EXPECT_EQ(s.GetBufferedFrames(), 64u * (c.chunks_to_refill - 1));

        s.WriteChunk(Chunk(100.0f).data());
        const std::vector<float> out = s.Read(16);
        EXPECT_FALSE(s.Refilling());
        EXPECT_EQ(out[0], 100.0f);
        EXPECT_EQ(out[31], -115.0f);
    }
}

TEST(AudioStream, UnderrunSpreadsTheAvailableFramesOverTheRequest)
{
    TestStream s(48000, WithBuffer(50), false);
    s.WriteChunk(Chunk(0.0f).data());
    s.Read(24);
    ASSERT_EQ(s.GetBufferedFrames(), 40u);

    const std::vector<float> out = s.Read(100);
    EXPECT_TRUE(s.Refilling());
    EXPECT_EQ(s.GetBufferedFrames(), 0u);

    std::vector<int> repeats(40, 0);
    float previous = 23.0f;
    for (u32 i = 0; i < 100; i++) {
        const float l = out[2 * i];
        ASSERT_EQ(out[2 * i + 1], -l);
        ASSERT_GE(l, 24.0f);
        ASSERT_LE(l, 63.0f);
        ASSERT_TRUE(l == previous || l == previous + 1.0f) << "frame " << i;
        previous = l;
        repeats[static_cast<int>(l) - 24]++;
    }
    EXPECT_EQ(out[0], 24.0f);
    EXPECT_EQ(out[2 * 99], 63.0f);
    for (int r : repeats)
        EXPECT_TRUE(r == 2 || r == 3) << r;
}

TEST(AudioStream, OutputVolumeScalesEverySample)
{
    for (const u32 volume : {100u, 50u, 0u}) {
        TestStream s(48000, WithBuffer(50), false);
        s.SetOutputVolume(volume);
        s.WriteChunk(Chunk(2.0f).data());
        const std::vector<float> out = s.Read(64);
        const std::vector<float> in = Chunk(2.0f);
        for (size_t i = 0; i < in.size(); i++)
            ASSERT_EQ(out[i], in[i] * static_cast<float>(volume) / 100.0f) << "volume " << volume << " sample " << i;
    }
}

TEST(AudioStream, EmptyBufferDiscardsEverything)
{
    TestStream s(48000, WithBuffer(50), false);
    for (int i = 0; i < 10; i++)
        s.WriteChunk(Chunk(1.0f).data());
    s.EmptyBuffer();
    EXPECT_EQ(s.GetBufferedFrames(), 0u);
}

TEST(AudioStream, NullStreamFillsAndDrops)
{
    std::unique_ptr<AudioStream> s = AudioStream::CreateNullStream(48000, 50);
    EXPECT_EQ(s->GetOutputVolume(), 0u);
    EXPECT_EQ(s->GetOutputChannels(), 2u);
    EXPECT_FALSE(s->IsStretchEnabled());
    EXPECT_EQ(s->GetRingFrames(), 2432u);
    for (int i = 0; i < 100; i++)
        s->WriteChunk(Chunk(1.0f).data());
    EXPECT_EQ(s->GetBufferedFrames(), 2432u - 64u);

    Error error;
    std::unique_ptr<AudioStream> viaCreate =
        AudioStream::CreateStream(AudioBackend::Null, 44100, WithBuffer(100), nullptr, nullptr, true, &error);
    ASSERT_TRUE(viaCreate);
    EXPECT_FALSE(viaCreate->IsStretchEnabled());
    EXPECT_EQ(viaCreate->GetRingFrames(), AudioStream::GetBufferSizeForMS(44100, 100));
    EXPECT_FALSE(error.IsValid());
}

TEST(AudioStream, UnknownBackendFails)
{
    Error error;
    EXPECT_FALSE(AudioStream::CreateStream(AudioBackend::Count, 48000, {}, nullptr, nullptr, false, &error));
    EXPECT_EQ(error.GetDescription(), "Unknown audio backend.");
}

TEST(AudioStream, ZeroBufferLengthStillGivesAWorkingRing)
{
    TestStream s(48000, WithBuffer(0), true);
    ASSERT_GT(s.GetRingFrames(), 128u);
    const std::vector<float> c = Chunk(0.0f);
    for (int i = 0; i < 200; i++) {
        s.WriteChunk(c.data());
        s.Read(48);
    }
    EXPECT_LT(s.GetBufferedFrames(), s.GetRingFrames());
}

TEST(AudioStream, Names)
{
    EXPECT_STREQ(AudioStream::GetBackendDisplayName(AudioBackend::Null), "Null (No Output)");
    EXPECT_STREQ(AudioStream::GetBackendDisplayName(AudioBackend::Count), "");
    EXPECT_STREQ(AudioStream::GetExpansionModeName(AudioExpansionMode::Surround51), "Surround51");
    EXPECT_STREQ(AudioStream::GetExpansionModeDisplayName(AudioExpansionMode::Surround71), "7.1 Surround");
    EXPECT_STREQ(AudioStream::GetExpansionModeDisplayName(static_cast<AudioExpansionMode>(6)), "");
    EXPECT_EQ(AudioStream::ParseExpansionMode("QuadraphonicLFE"), AudioExpansionMode::QuadraphonicLFE);
    EXPECT_FALSE(AudioStream::ParseExpansionMode("surround51").has_value());
    EXPECT_FALSE(AudioStream::ParseBackendName("sdl").has_value());
}

} // namespace
