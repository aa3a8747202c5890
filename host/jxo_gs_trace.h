// The GS event trace's hooks on the bridge driver's path. The trace file itself is not part of this
// build yet: the trace is never enabled, so every hook does nothing and nothing is recorded.
#pragma once

#include <cstdint>

namespace jxo::gstrace {

// The trace is enabled and its file not yet closed (field transitions are then never deferred).
inline bool enabledAndUnclosed() { return false; }
// Opens the trace when it is due; `registers` gives the header's register block when known.
inline void maybeOpen(const std::uint64_t*) {}
inline void recordPacket(std::uint32_t, const std::uint8_t*, std::uint32_t) {}
inline void recordField(const std::uint64_t*, std::uint64_t, std::uint32_t) {}
inline void recordReadback(std::uint64_t, std::uint64_t) {}
inline void recordLocalMemoryRead(std::uint32_t, std::uint64_t, std::uint64_t, std::uint64_t) {}
inline void recordSnapshot() {}
inline void recordRestore(const std::uint8_t*, std::uint32_t) {}

} // namespace jxo::gstrace
