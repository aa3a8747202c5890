// The GS stream recorder: GIF packets, presents and the VRAM image of a run, armed by SIGUSR1.
#pragma once

#include <cstdint>

namespace jxo::gsrecord {

using SnapshotVramFn = bool (*)(void* user, std::uint8_t* destination, std::uint32_t size);
using RestoreVramFn = bool (*)(void* user, const std::uint8_t* data, std::uint32_t size);

struct RecordPresent {
    std::uint64_t pmode = 0;
    std::uint64_t smode2 = 0;
    std::uint64_t dispfb1 = 0;
    std::uint64_t display1 = 0;
    std::uint64_t dispfb2 = 0;
    std::uint64_t display2 = 0;
    std::uint64_t field = 0;
};

// Configures the recorder from its environment variables.
void jxo_gs_record_init_from_env(std::uint8_t* gsLocalMemory, std::uint32_t size, std::uint64_t* privilegedRegisters,
                                 SnapshotVramFn snapshot, void* snapshotUser, RestoreVramFn restore, void* restoreUser);
// Closes any open recording.
void jxo_gs_record_shutdown();
// A recording is armed or configured.
bool jxo_gs_record_enabled();
void hookGifPacket(std::uint8_t path, const std::uint8_t* data, std::uint32_t size);
void hookPresent(const RecordPresent& present);

} // namespace jxo::gsrecord
