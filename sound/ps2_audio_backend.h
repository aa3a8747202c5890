// The runtime's sound back end: the state behind the guest's sound driver and its voices.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

class PS2AudioBackend {
public:
    PS2AudioBackend() = default;
    ~PS2AudioBackend();
    PS2AudioBackend(const PS2AudioBackend&) = delete;
    PS2AudioBackend& operator=(const PS2AudioBackend&) = delete;

    // Stops every voice.
    void stopAll();

    bool ready = false;

private:
    struct Voice {};
    std::map<std::uint32_t, Voice> m_voices;
    std::mutex m_mutex;
};
