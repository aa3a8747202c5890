#include "ps2_audio_backend.h"

PS2AudioBackend::~PS2AudioBackend() { stopAll(); }

void PS2AudioBackend::stopAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_voices.clear();
}
