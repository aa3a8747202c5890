// Per-game override descriptors: compatibility settings of the host services switched on for one
// guest executable. Every load of an executable puts the settings back to their defaults, then runs
// the descriptors that match it (file name, entry point, CRC-32).
#pragma once

#include <cstdint>
#include <string>

class PS2Runtime;

namespace ps2_game_overrides {

struct Descriptor {
    const char* label = nullptr;   // for people; the matching does not use it
    const char* elfName = nullptr; // file name, compared without letter case; null or empty matches any
    std::uint32_t entry = 0;       // 0 matches any
    std::uint32_t crc32 = 0;       // of the whole file; 0 matches any
    void (*apply)(PS2Runtime& runtime) = nullptr;
};

// Adds a copy of the descriptor; one without an apply callback is refused with a line on stderr.
void registerDescriptor(const Descriptor& descriptor);

// Resets the compatibility settings, then applies every descriptor that matches the executable at
// `elfPath` with the entry point `entryPoint`, in registration order.
void applyMatching(PS2Runtime& runtime, const std::string& elfPath, std::uint32_t entryPoint);

// The file name the built-in descriptors match: an executable of another title, never one of the
// supported disc's files.
inline constexpr const char* kCompatProbeElfName = "QRL_COMPAT.ELF";

} // namespace ps2_game_overrides
