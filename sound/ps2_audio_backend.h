// The runtime's one-shot sound back end: the VAG images the game read from its files, decoded to
// 16-bit PCM and filed under the guest address they were read to, played on request as one-shot
// sounds of the audio output.
#pragma once

#include "sound/audio_output.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

struct VagClip {
    std::vector<std::int16_t> samples; // mono
    std::uint32_t rate = 44100;
};

class PS2AudioBackend {
public:
    static constexpr std::uint32_t kKeyMask = 0x1FFFFFF;
    static constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;
    static constexpr std::size_t kRecentClips = 32;
    static constexpr std::size_t kMaxVoices = 4;

    struct Voice {
        std::shared_ptr<jxo::audio::Sound> sound;
        std::uint32_t key;
    };

    PS2AudioBackend();
    ~PS2AudioBackend();
    PS2AudioBackend(const PS2AudioBackend&) = delete;
    PS2AudioBackend& operator=(const PS2AudioBackend&) = delete;

    // Files a VAG image read to `bufferAddress` under bufferAddress & 0x1FFFFFF, replacing an earlier
    // clip there, and keeps it among the last 32 filed. Short or bad images are ignored.
    void onVagTransferFromBuffer(const std::uint8_t* image, std::uint32_t length, std::uint32_t bufferAddress);
    // Plays the clip filed at the address, else recent clip `index` (kNoIndex: none), else the last
    // filed clip. A clip does not overlap itself, at most four play at once (the oldest gives way),
    // and a clip longer than 5 s silences the others first.
    void play(std::uint32_t bufferAddress, float pitch, float volume, std::uint32_t index);
    // Stops every sound the backend started.
    void stopAll();

    // The key of the last image filed (0 before any).
    std::uint32_t lastAddress() const;
    // The clip filed under address & 0x1FFFFFF, the keys of the recent clips (oldest first) and the
    // sounds started and not yet given up (oldest first).
    std::optional<VagClip> clip(std::uint32_t address) const;
    std::vector<std::uint32_t> recentKeys() const;
    std::vector<Voice> voices() const;

    // Set from the audio output's readiness at runtime initialisation; cleared at tear-down.
    bool enabled = false;

private:
    std::unique_ptr<std::vector<Voice>> m_voices;
    std::uint32_t m_lastAddress = 0;
    std::vector<VagClip> m_recent;
    std::vector<std::uint32_t> m_recentKeys;
    std::unordered_map<std::uint32_t, VagClip> m_byAddress;
    mutable std::mutex m_mutex;
};
