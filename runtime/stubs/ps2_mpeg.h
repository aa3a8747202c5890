// The host state of the SDK's MPEG routines: the decoders' picture counts, the registered callbacks
// and the per-title compatibility setting that ends a movie after a number of pictures.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ps2_stubs {

struct MpegRegisteredCallback {
    std::uint32_t type = 0;
    std::uint32_t function = 0; // guest address; never called
    std::uint32_t data = 0;
    std::uint32_t id = 0;
};

struct MpegPlaybackState {
    std::uint32_t picturesDelivered = 0;
};

// The compatibility setting: target decoder record (0 = none), flag addresses A and B, picture limit,
// two words these routines do not read, and the values written at A and B when the target's movie
// has delivered its limit.
struct MpegCompatSetting {
    std::uint32_t target = 0;
    std::uint32_t flagA = 0;
    std::uint32_t flagB = 0;
    std::uint32_t pictureLimit = 1;
    std::uint32_t reserved0 = 0;
    std::uint32_t reserved1 = 2;
    std::uint32_t valueA = 3;
    std::uint32_t valueB = 3;
};

// Decoder records are keyed by their 32-bit guest address.
struct MpegStubState {
    std::uint32_t nextCallbackId = 1;
    std::unordered_map<std::uint32_t, std::vector<MpegRegisteredCallback>> callbacks;
    std::unordered_map<std::uint32_t, MpegPlaybackState> playback;
    MpegCompatSetting compat;
};

// Every access to the state holds the mutex.
extern std::mutex g_mpeg_stub_mutex;
extern MpegStubState g_mpeg_stub_state;

// Forgets every decoder and callback and restarts the callback ids at 1; the compatibility setting
// stays. The caller holds g_mpeg_stub_mutex.
void resetMpegStubStateUnlocked();

} // namespace ps2_stubs
