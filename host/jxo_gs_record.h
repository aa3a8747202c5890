// The GS stream recorder: the game's GS command stream written to a file for replay and analysis, a
// header with the privileged registers, an image of GS local memory when recording starts, then
// every GIF packet and one record per presented field. Off unless JXO_GS_RECORD asks for it; it
// starts at once, or when armed at an anchor or at SIGUSR1, optionally after some presents.
#pragma once

#include <cstdint>

namespace jxo::gsrecord {

using SnapshotVramFn = bool (*)(void* user, std::uint8_t* destination, std::uint32_t size);
using RestoreVramFn = bool (*)(void* user, const std::uint8_t* data, std::uint32_t size);

inline constexpr std::uint32_t kHeaderBytes = 184;
inline constexpr std::uint32_t kRecordCountOffset = 168;

struct RecordPresent {
    std::uint64_t pmode = 0;
    std::uint64_t smode2 = 0;
    std::uint64_t dispfb1 = 0;
    std::uint64_t display1 = 0;
    std::uint64_t dispfb2 = 0;
    std::uint64_t display2 = 0;
    std::uint64_t field = 0;
};
static_assert(sizeof(RecordPresent) == 56);

// Configures the recorder from its environment variables; only the first call does anything.
// `snapshot` copies the active GS local memory; `postSnapshot` runs after a triggered recording wrote
// its image.
void jxo_gs_record_init_from_env(std::uint8_t* gsLocalMemory, std::uint32_t size, std::uint64_t* privilegedRegisters,
                                 SnapshotVramFn snapshot, void* snapshotUser, RestoreVramFn postSnapshot,
                                 void* postUser);
// Closes any open recording and restores SIGUSR1.
void jxo_gs_record_shutdown();
// Recording, waiting out a delay, or waiting for SIGUSR1: the hooks are to be called.
bool jxo_gs_record_enabled();
bool jxo_gs_record_armed();
// The anchor of an armed recording (game patches, snapshots); nothing in signal mode.
void jxo_gs_record_trigger();
void hookGifPacket(std::uint8_t path, const std::uint8_t* data, std::uint32_t size);
void hookPresent(const RecordPresent& present);

} // namespace jxo::gsrecord
