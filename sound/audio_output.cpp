#include "audio_output.h"

#include <mutex>

namespace jxo::audio {

namespace {

std::mutex g_sourceMutex;
StreamSource g_source = nullptr;
void* g_sourceCtx = nullptr;

} // namespace

// The output device comes with the SDL output; until then none is opened and it never reports ready,
// and the stream source is only kept.
void initialize() {}
bool ready() { return false; }
void shutdown() {}

void setStreamSource(StreamSource source, void* ctx)
{
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    g_source = source;
    g_sourceCtx = ctx;
}

StreamSource streamSource()
{
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    return g_source;
}

void* streamSourceContext()
{
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    return g_sourceCtx;
}

} // namespace jxo::audio
