// The host audio output (SDL2) of the game process.
#pragma once

#include <cstdint>

namespace jxo::audio {

// Opens the audio output.
void initialize();
// True while the output is running.
bool ready();
// Closes it.
void shutdown();

// What the output plays: a function that fills `frames` interleaved stereo frames and returns how
// many it had, with its context.
using StreamSource = std::uint64_t (*)(void* ctx, float* out, std::uint64_t frames);
void setStreamSource(StreamSource source, void* ctx);
// The installed source and its context (null until one is set).
StreamSource streamSource();
void* streamSourceContext();

} // namespace jxo::audio
