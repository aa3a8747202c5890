/*
 * Turns VAG images into PCM clips and plays them as one-shot sounds. Each decoded clip is stored
 * twice, in a map by masked address and in a short recent list, and play looks through both before
 * it starts a voice. One mutex guards the clips and the voice list, and the accessors return
 * copies that stay valid after it is released.
 */
#include "sound/ps2_audio_backend.h"

#include "sound/ps2_vag.h"

#include <algorithm>

PS2AudioBackend::PS2AudioBackend() : m_voices(std::make_unique<std::vector<Voice>>())
{
    m_byAddress.max_load_factor(1.0f);
}

PS2AudioBackend::~PS2AudioBackend()
{
    if (m_voices)
        stopAll();
}

void PS2AudioBackend::onVagTransferFromBuffer(const std::uint8_t* image, std::uint32_t length,
                                              std::uint32_t bufferAddress)
{
    if (!image || length < 48)
        return;
    VagClip decoded;
    // Decoding happens before the lock is taken, so a long image does not hold up play. An image
    // without sample blocks still decodes and is filed as an empty clip, which play ignores.
    if (!ps2_vag::decode(image, length, decoded.samples, decoded.rate))
        return;
    // Only the low 25 bits count, so 0x80123456 and 0x00123456 name the same clip.
    const std::uint32_t key = bufferAddress & kKeyMask;
    std::lock_guard<std::mutex> lock(m_mutex);
    VagClip& filed = m_byAddress.try_emplace(key).first->second;
    // The map takes a copy because decoded is moved into the recent list below. The map itself is
    // not trimmed.
    filed.samples = decoded.samples;
    filed.rate = decoded.rate;
    m_lastAddress = key;
    m_recent.push_back(std::move(decoded));
    m_recentKeys.push_back(key);
    // Both lists drop their front together, since an index must mean the same clip in each.
    if (m_recent.size() > kRecentClips) {
        m_recent.erase(m_recent.begin());
        m_recentKeys.erase(m_recentKeys.begin());
    }
}

void PS2AudioBackend::play(std::uint32_t bufferAddress, float pitch, float volume, std::uint32_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const VagClip* chosen = nullptr;
    std::uint32_t key = bufferAddress & kKeyMask;
    if (const auto it = m_byAddress.find(key); it != m_byAddress.end()) {
        chosen = &it->second;
    } else if (index != kNoIndex && index < m_recent.size()) {
        chosen = &m_recent[index];
        // The key follows the clip actually chosen, so the overlap test below also works for
        // fallbacks.
        key = m_recentKeys[index];
    } else if (const auto last = m_byAddress.find(m_lastAddress); last != m_byAddress.end()) {
        chosen = &last->second;
        key = m_lastAddress;
    }
    if (!chosen || chosen->samples.empty() || !enabled || !m_voices)
        return;
    std::vector<Voice>& voices = *m_voices;
    // Finished sounds go first; otherwise they would block a replay of their clip or use up voice
    // slots.
    voices.erase(
        std::remove_if(voices.begin(), voices.end(), [](const Voice& v) { return !jxo::audio::playing(v.sound); }),
        voices.end());
    if (std::any_of(voices.begin(), voices.end(), [key](const Voice& v) { return v.key == key; }))
        return;
    // At 44100 Hz this means more than 220500 samples. The 64-bit factor keeps a large header rate
    // from overflowing.
    if (chosen->samples.size() > 5ull * chosen->rate) {
        for (const Voice& v : voices)
            jxo::audio::stop(v.sound);
        voices.clear();
    }
    while (voices.size() >= kMaxVoices) {
        jxo::audio::stop(voices.front().sound);
        voices.erase(voices.begin());
    }
    std::shared_ptr<jxo::audio::Sound> sound =
        jxo::audio::createMonoSound(chosen->samples.data(), chosen->samples.size(), chosen->rate, pitch, volume);
    if (!sound)
        return;
    voices.push_back({sound, key});
    jxo::audio::play(sound);
}

void PS2AudioBackend::stopAll()
{
    // play already holds this non-recursive mutex, so it stops voices itself instead of calling
    // stopAll.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_voices)
        return;
    for (const Voice& v : *m_voices)
        jxo::audio::stop(v.sound);
    m_voices->clear();
}

std::uint32_t PS2AudioBackend::lastAddress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastAddress;
}

std::optional<VagClip> PS2AudioBackend::clip(std::uint32_t address) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_byAddress.find(address & kKeyMask);
    if (it == m_byAddress.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::uint32_t> PS2AudioBackend::recentKeys() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recentKeys;
}

std::vector<PS2AudioBackend::Voice> PS2AudioBackend::voices() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_voices ? *m_voices : std::vector<Voice>{};
}
