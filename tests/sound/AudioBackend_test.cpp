// The one-shot sound back end on SDL's dummy driver: filing by address and the recent list, and the
// play policy (the choice of clip, no overlap of a clip with itself, four voices at most, a long clip
// silencing the rest). The device callback is held so that what plays stays playing until the test
// lets it run.

#include "sound/ps2_audio_backend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

namespace audio = jxo::audio;

// A VAG image of `blocks` blocks at `rate`, every block's first sample non-zero; `tag` marks the
// sample value so clips can be told apart after decoding.
std::vector<std::uint8_t> Image(std::uint32_t blocks, std::uint32_t rate, std::uint8_t tag = 1)
{
    std::vector<std::uint8_t> v(48 + 16 * blocks, 0);
    std::memcpy(v.data(), "VAGp", 4);
    const std::uint32_t size = 16 * blocks;
    for (int i = 0; i < 4; i++) {
        v[12 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
        v[16 + i] = static_cast<std::uint8_t>(rate >> (24 - 8 * i));
    }
    for (std::uint32_t b = 0; b < blocks; b++)
        v[48 + 16 * b + 2] = tag & 7;
    return v;
}

struct AudioBackend : ::testing::Test {
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("JXO_AUDIO_STALL_RESTART", "0", 1);
        audio::initialize();
        ASSERT_TRUE(audio::ready());
        audio::holdCallback(true);
        backend.enabled = true;
    }
    void TearDown() override
    {
        backend.stopAll();
        audio::holdCallback(false);
        audio::shutdown();
        unsetenv("JXO_AUDIO_STALL_RESTART");
    }
    void file(std::uint32_t address, const std::vector<std::uint8_t>& image)
    {
        backend.onVagTransferFromBuffer(image.data(), static_cast<std::uint32_t>(image.size()), address);
    }
    std::vector<std::uint32_t> playingKeys()
    {
        std::vector<std::uint32_t> keys;
        for (const auto& v : backend.voices())
            if (audio::playing(v.sound))
                keys.push_back(v.key);
        return keys;
    }
    // Runs the device callback once over `frames` frames, as SDL's thread would.
    static void runOutput(int frames)
    {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(frames) * 8);
        audio::fill(buffer.data(), static_cast<int>(buffer.size()));
    }

    PS2AudioBackend backend;
};

TEST_F(AudioBackend, FilesByAddressAndKeepsTheLastThirtyTwo)
{
    // Keys are the address's low 25 bits; short and bad images are not filed.
    file(0x82001000, Image(2, 22050, 3));
    ASSERT_TRUE(backend.clip(0x00001000));
    EXPECT_EQ(backend.clip(0x02001000)->samples.size(), 56u);
    EXPECT_EQ(backend.clip(0x1000)->rate, 22050u);
    EXPECT_EQ(backend.lastAddress(), 0x1000u);
    std::vector<std::uint8_t> bad = Image(2, 8000);
    bad[0] = 'X';
    file(0x2000, bad);
    backend.onVagTransferFromBuffer(Image(2, 8000).data(), 47, 0x3000);
    backend.onVagTransferFromBuffer(nullptr, 100, 0x4000);
    EXPECT_FALSE(backend.clip(0x2000));
    EXPECT_FALSE(backend.clip(0x3000));
    EXPECT_FALSE(backend.clip(0x4000));
    EXPECT_EQ(backend.lastAddress(), 0x1000u);

    // A later image at the same key replaces the clip.
    file(0x1000, Image(1, 11025));
    EXPECT_EQ(backend.clip(0x1000)->samples.size(), 28u);
    EXPECT_EQ(backend.clip(0x1000)->rate, 11025u);

    // 33 more: the first of them leaves the recent list and stays reachable by its address.
    for (std::uint32_t i = 0; i < 33; i++)
        file(0x10000 + 0x100 * i, Image(1, 8000));
    const std::vector<std::uint32_t> recent = backend.recentKeys();
    ASSERT_EQ(recent.size(), 32u);
    EXPECT_EQ(recent.front(), 0x10100u);
    EXPECT_EQ(recent.back(), 0x10000u + 0x100 * 32);
    EXPECT_TRUE(backend.clip(0x10000));
    backend.play(0x10000, 1.0f, 1.0f, PS2AudioBackend::kNoIndex);
    EXPECT_EQ(playingKeys(), std::vector<std::uint32_t>{0x10000u});
}

TEST_F(AudioBackend, ChoosesTheClipToPlay)
{
    file(0xA000, Image(1, 8000));
    file(0xB000, Image(1, 8000));
    file(0xC000, Image(1, 8000)); // the last filed
    file(0xD000, Image(0, 8000)); // empty clip, filed but never played
    file(0xC000, Image(1, 8000));
    struct Case {
        const char* name;
        std::uint32_t address, index;
        std::vector<std::uint32_t> plays;
    };
    const Case cases[] = {
        {"filed address", 0xB000, 0, {0xB000}},
        {"filed address, bit 31 set", 0x8000A000, 3, {0xA000}},
        {"unfiled, index 0", 0xE000, 0, {0xA000}},
        {"unfiled, index 3: the empty clip", 0xE000, 3, {}},
        {"unfiled, index 4: the re-filed last", 0xE000, 4, {0xC000}},
        {"unfiled, index past the list", 0xE000, 5, {0xC000}},
        {"unfiled, no index", 0xE000, PS2AudioBackend::kNoIndex, {0xC000}},
        {"empty clip", 0xD000, 0, {}},
    };
    for (const Case& c : cases) {
        backend.stopAll();
        backend.play(c.address, 1.0f, 1.0f, c.index);
        EXPECT_EQ(playingKeys(), c.plays) << c.name;
    }

    // Disabled, and before anything was filed: nothing plays.
    backend.stopAll();
    backend.enabled = false;
    backend.play(0xA000, 1.0f, 1.0f, 0);
    EXPECT_TRUE(backend.voices().empty());
    PS2AudioBackend fresh;
    fresh.enabled = true;
    fresh.play(0xA000, 1.0f, 1.0f, 0);
    EXPECT_TRUE(fresh.voices().empty());
}

TEST_F(AudioBackend, VoicePolicy)
{
    for (std::uint32_t i = 0; i < 6; i++)
        file(0x1000 * (i + 1), Image(40, 8000));
    // The same clip twice while it plays: once.
    backend.play(0x1000, 1.0f, 1.0f, 0);
    backend.play(0x1000, 1.0f, 1.0f, 0);
    EXPECT_EQ(playingKeys(), (std::vector<std::uint32_t>{0x1000}));
    // A fifth concurrent clip stops the oldest.
    for (std::uint32_t a : {0x2000u, 0x3000u, 0x4000u})
        backend.play(a, 1.0f, 1.0f, 0);
    const std::shared_ptr<audio::Sound> oldest = backend.voices().front().sound;
    backend.play(0x5000, 1.0f, 1.0f, 0);
    EXPECT_EQ(playingKeys(), (std::vector<std::uint32_t>{0x2000, 0x3000, 0x4000, 0x5000}));
    EXPECT_FALSE(audio::playing(oldest));

    // Once a clip has played out it is given up, and it may start again.
    backend.stopAll();
    backend.play(0x1000, 1.0f, 1.0f, 0);
    runOutput(8192); // 1,120 samples at 8 kHz are 6,720 frames at 48 kHz
    backend.play(0x2000, 1.0f, 1.0f, 0);
    EXPECT_EQ(playingKeys(), (std::vector<std::uint32_t>{0x2000}));
    backend.play(0x1000, 1.0f, 1.0f, 0);
    EXPECT_EQ(playingKeys(), (std::vector<std::uint32_t>{0x2000, 0x1000}));

    // A clip of 6 s at 22,050 Hz (132,300 samples, more than 5 s) silences the others first; one of
    // exactly 5 s does not.
    file(0x9000, Image(132300 / 28 + 1, 22050));
    file(0xA000, Image(110236 / 28, 22050)); // 110,236 samples, under 110,250
    backend.play(0xA000, 1.0f, 1.0f, 0);
    EXPECT_EQ(playingKeys(), (std::vector<std::uint32_t>{0x2000, 0x1000, 0xA000}));
    const std::vector<PS2AudioBackend::Voice> before = backend.voices();
    backend.play(0x9000, 1.0f, 1.0f, 0);
    EXPECT_EQ(playingKeys(), (std::vector<std::uint32_t>{0x9000}));
    for (const auto& v : before)
        EXPECT_FALSE(audio::playing(v.sound));

    // stopAll stops and forgets every sound.
    const std::shared_ptr<audio::Sound> last = backend.voices().front().sound;
    backend.stopAll();
    EXPECT_FALSE(audio::playing(last));
    EXPECT_TRUE(backend.voices().empty());
}

TEST_F(AudioBackend, PitchAndVolumeReachTheSound)
{
    file(0x1000, Image(35, 48000)); // 980 samples at the device rate
    backend.play(0x1000, 2.0f, 0.5f, 0);
    const auto voices = backend.voices();
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_NEAR(static_cast<double>(voices[0].sound->samples.size()) / 2, 490.0, 8);
    EXPECT_FLOAT_EQ(voices[0].sound->volume, 0.5f * 0.6875f);
}

} // namespace
