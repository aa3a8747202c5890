#include "audio_output.h"

namespace jxo::audio {

// The output comes with the sound subsystem; until then none is opened and it never reports ready.
void initialize() {}
bool ready() { return false; }
void shutdown() {}

} // namespace jxo::audio
