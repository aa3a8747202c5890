// The audio output on SDL's dummy driver (no sound device needed): start with and without the
// watchdog, the callback's mix of stream source and one-shot sounds, sound conversion, and the
// watchdog's reopen after a host stall seen through an injected clock.

#include "sound/audio_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

namespace {

namespace audio = jxo::audio;

// Initialising is left to each test, because the switch and the watchdog clock have to be in place
// before the output starts.
struct AudioOutput : ::testing::Test {
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("JXO_AUDIO_STALL_RESTART");
    }
    void TearDown() override
    {
        // Shutting down first ends the watchdog, so the clock and the stream source are taken away
        // when nothing runs on them.
        audio::shutdown();
        audio::setWatchdogClock(nullptr);
        audio::setStreamSource(nullptr, nullptr);
        unsetenv("JXO_AUDIO_STALL_RESTART");
    }
};

TEST_F(AudioOutput, WatchdogFollowsTheSwitch)
{
    struct Case {
        const char* value; // null: unset
        bool watchdog;
    };
    // Only the exact text "0" turns the watchdog off. "00" has the same numeric value and still
    // leaves it on, and an unset variable means on.
    for (const Case c : {Case{nullptr, true}, Case{"0", false}, Case{"00", true}, Case{"1", true}}) {
        if (c.value)
            setenv("JXO_AUDIO_STALL_RESTART", c.value, 1);
        else
            unsetenv("JXO_AUDIO_STALL_RESTART");
        audio::initialize();
        ASSERT_TRUE(audio::ready());
        EXPECT_EQ(audio::watchdogRunning(), c.watchdog) << (c.value ? c.value : "unset");
        audio::shutdown();
        EXPECT_FALSE(audio::ready());
        EXPECT_FALSE(audio::watchdogRunning());
    }
}

// Answers half of the frames asked for and returns that count. With 1,024 frames asked it writes
// 512, which are floats 0 to 1,023 as each frame holds a left and a right value.
std::uint64_t HalfSource(void*, float* out, std::uint64_t frames)
{
    for (std::uint64_t i = 0; i < frames / 2; i++)
        out[2 * i] = out[2 * i + 1] = 0.25f;
    return frames / 2;
}

TEST_F(AudioOutput, CallbackMixesSourceAndSounds)
{
    setenv("JXO_AUDIO_STALL_RESTART", "0", 1);
    audio::initialize();
    ASSERT_TRUE(audio::ready());
    audio::setStreamSource(nullptr, nullptr);
    audio::holdCallback(true); // the test drives the callback alone
    // The 7.0 shows up any float the callback leaves untouched. 1,024 frames of two 4-byte floats
    // are the 8 * 1024 bytes passed below.
    std::vector<float> buffer(2 * 1024, 7.0f);
    audio::fill(reinterpret_cast<std::uint8_t*>(buffer.data()), 8 * 1024);
    for (float v : buffer)
        ASSERT_EQ(v, 0.0f) << "silence without source and sounds";

    // A sound of 1,000 floats ends inside the first 1,024-frame buffer and leaves the list.
    auto sound = std::make_shared<audio::Sound>();
    // The samples are interleaved stereo, so 1,000 floats are 500 frames. At volume 0.5 each adds
    // 0.25 to the source's 0.25.
    sound->samples.assign(1000, 0.5f);
    sound->volume = 0.5f;
    audio::play(sound);
    audio::play(sound); // restarts, no second entry
    audio::setStreamSource(&HalfSource, nullptr);
    audio::fill(reinterpret_cast<std::uint8_t*>(buffer.data()), 8 * 1024);
    EXPECT_FLOAT_EQ(buffer[0], 0.25f + 0.25f);
    EXPECT_FLOAT_EQ(buffer[999], 0.25f + 0.25f);
    EXPECT_FLOAT_EQ(buffer[1000], 0.25f) << "the source's frames 500..511 without the sound";
    EXPECT_FLOAT_EQ(buffer[1024], 0.0f) << "frames the source did not give stay silent";
    EXPECT_FALSE(audio::playing(sound));
    // The position counts floats, not frames.
    EXPECT_EQ(sound->position, 1000u) << "mixed once: a second entry would have run past";

    // Restart while playing puts it back to the beginning.
    sound->samples.assign(8 * 4096, 0.5f);
    // 32,768 floats outlast one buffer. The position of 2,048 after the fill shows that this play
    // started from 0 again and not from the 1,000 left by the first run.
    audio::play(sound);
    audio::fill(reinterpret_cast<std::uint8_t*>(buffer.data()), 8 * 1024);
    EXPECT_EQ(sound->position, 2048u);
    audio::play(sound);
    EXPECT_EQ(sound->position, 0u);
    audio::stop(sound);
    EXPECT_FALSE(audio::playing(sound));
    audio::holdCallback(false);
}

TEST_F(AudioOutput, MonoSoundConversion)
{
    std::vector<std::int16_t> pcm(4800, 1000);
    // This call comes before initialize, so valid samples still give null.
    EXPECT_EQ(audio::createMonoSound(pcm.data(), pcm.size(), 48000, 1.0f, 1.0f), nullptr) << "not ready";
    setenv("JXO_AUDIO_STALL_RESTART", "0", 1);
    audio::initialize();
    ASSERT_TRUE(audio::ready());
    const auto base = audio::createMonoSound(pcm.data(), pcm.size(), 24000, 1.0f, 1.0f);
    ASSERT_NE(base, nullptr);
    // 4,800 samples at 24 kHz last 0.2 s, which is 9,600 frames or 19,200 floats at 48 kHz. The
    // check allows 64 floats either way.
    EXPECT_NEAR(static_cast<double>(base->samples.size()), 2.0 * 9600, 64.0) << "24 kHz mono to 48 kHz stereo";
    EXPECT_FLOAT_EQ(base->volume, 0.6875f);
    // None of these can scale a sample rate, so each falls back to pitch 1 instead of failing.
    for (float pitch : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        const auto s = audio::createMonoSound(pcm.data(), pcm.size(), 24000, pitch, 1.0f);
        ASSERT_NE(s, nullptr) << pitch;
        EXPECT_EQ(s->samples.size(), base->samples.size()) << pitch << " plays at the source rate";
    }
    const auto octave = audio::createMonoSound(pcm.data(), pcm.size(), 24000, 2.0f, 1.0f);
    ASSERT_NE(octave, nullptr);
    EXPECT_NEAR(static_cast<double>(octave->samples.size()), base->samples.size() / 2.0, 64.0);
    // 44,100 * 0.00001 is 0.441, a source rate below one sample a second, and the result is null.
    EXPECT_EQ(audio::createMonoSound(pcm.data(), pcm.size(), 44100, 0.00001f, 1.0f), nullptr);
    EXPECT_EQ(audio::createMonoSound(nullptr, 10, 48000, 1.0f, 1.0f), nullptr);
}

// Nanoseconds, starting at 1 s. It is atomic because the test moves it forward while the watchdog
// reads it.
std::atomic<std::uint64_t> g_fakeNs{1'000'000'000};
std::uint64_t FakeClock() { return g_fakeNs.load(); }

TEST_F(AudioOutput, WatchdogReopensAfterAHostStall)
{
    // Set before initialize, so the watchdog never compares a host time with a fake one.
    audio::setWatchdogClock(&FakeClock);
    audio::initialize();
    ASSERT_TRUE(audio::watchdogRunning());
    const std::uint64_t before = audio::restarts();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(audio::restarts(), before) << "no time passed: no stall";
    g_fakeNs.fetch_add(10'000'000'000ull); // the machine slept for 10 s
    // The deadline uses the real clock, since the fake one stands still during the wait. The loop
    // ends as soon as a restart is counted.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (audio::restarts() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(audio::restarts(), before + 1);
    // The fake clock is not moved again, so a second restart in this time would mean the same
    // stall was counted twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(audio::restarts(), before + 1) << "one stall, one restart";
    EXPECT_TRUE(audio::ready());
}

} // namespace
