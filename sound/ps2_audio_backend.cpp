#include "ps2_audio_backend.h"

PS2AudioBackend::~PS2AudioBackend() { stopAll(); }

void PS2AudioBackend::stopAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_voices.clear();
}

namespace {

constexpr std::uint32_t kSampleKeyMask = 0x1FFFFFF;
constexpr std::uint32_t kVagHeaderBytes = 48;

} // namespace

void PS2AudioBackend::onVagTransferFromBuffer(const std::uint8_t* data, std::uint32_t size, std::uint32_t address)
{
    if (!data || size < kVagHeaderBytes)
        return;
    const std::uint32_t key = address & kSampleKeyMask;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_samples[key].assign(data, data + size);
    m_lastSample = key;
}

void PS2AudioBackend::play(std::uint32_t address, float rateFactor, float volume, std::uint32_t voice)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_plays.push_back({address & kSampleKeyMask, rateFactor, volume, voice});
}

std::uint32_t PS2AudioBackend::lastSampleAddress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastSample;
}

std::vector<std::uint8_t> PS2AudioBackend::sampleBytes(std::uint32_t address) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_samples.find(address & kSampleKeyMask);
    return it == m_samples.end() ? std::vector<std::uint8_t>{} : it->second;
}

std::vector<PS2AudioBackend::PlayCall> PS2AudioBackend::playCalls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_plays;
}
