// The host audio output (SDL2) of the game process.
#pragma once

namespace jxo::audio {

// Opens the audio output.
void initialize();
// True while the output is running.
bool ready();
// Closes it.
void shutdown();

} // namespace jxo::audio
