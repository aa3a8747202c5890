// The host audio output (SDL2) of the game process: the default playback device at 48 kHz, float
// stereo, filled from one stream source with one-shot sounds mixed on top, and a watchdog that
// reopens the device after it was lost or the host stalled.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace jxo::audio {

// Opens and starts the device and the watchdog; nothing when already ready.
void initialize();
bool ready();
// Stops the watchdog, closes the device, stops every sound.
void shutdown();

// What the output plays: a function that fills `frames` interleaved stereo frames and returns how
// many it had, with its context. It runs under the output's lock: it must not call back in here.
using StreamSource = std::uint64_t (*)(void* ctx, float* out, std::uint64_t frames);
void setStreamSource(StreamSource source, void* ctx);
StreamSource streamSource();
void* streamSourceContext();

struct Sound {
    std::vector<float> samples; // interleaved stereo at the device rate
    std::uint64_t position = 0;
    float volume = 1.0f;
    bool playing = false;
};

// A mono 16-bit sound converted to the device's format, its rate scaled by pitch; null when the
// output is not ready or the parameters cannot be converted.
std::shared_ptr<Sound> createMonoSound(const std::int16_t* pcm, std::uint64_t frames, std::uint32_t rate, float pitch,
                                       float volume);
void play(const std::shared_ptr<Sound>& sound);
bool playing(const std::shared_ptr<Sound>& sound);
void stop(const std::shared_ptr<Sound>& sound);

// The device callback: zeroes the buffer, pulls the stream source, adds the playing sounds.
void fill(std::uint8_t* buffer, int bytes);
// Keeps SDL's audio thread out of the callback while held (the device's own lock), so a caller can
// drive `fill` itself.
void holdCallback(bool hold);
// The watchdog's clock in nanoseconds (null restores the monotonic clock) and its restarts so far.
void setWatchdogClock(std::uint64_t (*clock)());
std::uint64_t restarts();
bool watchdogRunning();

} // namespace jxo::audio
