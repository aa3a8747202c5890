#include "jxo_gs_record.h"

namespace jxo::gsrecord {

// The recorder and its file format are not built yet: nothing is configured from the environment, no
// recording is ever enabled and the hooks have nothing to append to.
void jxo_gs_record_init_from_env(std::uint8_t*, std::uint32_t, std::uint64_t*, SnapshotVramFn, void*, RestoreVramFn, void*)
{
}
void jxo_gs_record_shutdown() {}
bool jxo_gs_record_enabled() { return false; }
void hookGifPacket(std::uint8_t, const std::uint8_t*, std::uint32_t) {}
void hookPresent(const RecordPresent&) {}

} // namespace jxo::gsrecord
