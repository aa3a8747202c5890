// The runtime's sound back end: the state behind the guest's sound driver and its voices.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

class PS2AudioBackend {
public:
    PS2AudioBackend() = default;
    ~PS2AudioBackend();
    PS2AudioBackend(const PS2AudioBackend&) = delete;
    PS2AudioBackend& operator=(const PS2AudioBackend&) = delete;

    // Stops every voice.
    void stopAll();

    // A whole VAG file that the guest read into `address`: kept under the address's low 25 bits for
    // later playback and remembered as the last transferred sample. Shorter than 48 bytes: ignored.
    void onVagTransferFromBuffer(const std::uint8_t* data, std::uint32_t size, std::uint32_t address);
    // Plays the sample kept under the address's low 25 bits (voice 0..23, or -1 for any).
    void play(std::uint32_t address, float rateFactor, float volume, std::uint32_t voice);
    // The low 25 bits of the last transferred sample's address; 0 before any.
    std::uint32_t lastSampleAddress() const;

    struct PlayCall {
        std::uint32_t address;
        float rateFactor;
        float volume;
        std::uint32_t voice;
    };
    // The sample bytes kept under an address (empty when none) and the play calls so far.
    std::vector<std::uint8_t> sampleBytes(std::uint32_t address) const;
    std::vector<PlayCall> playCalls() const;

    bool ready = false;

private:
    struct Voice {};
    std::map<std::uint32_t, Voice> m_voices;
    std::map<std::uint32_t, std::vector<std::uint8_t>> m_samples;
    std::vector<PlayCall> m_plays;
    std::uint32_t m_lastSample = 0;
    mutable std::mutex m_mutex;
};
