// Per-game override descriptors applied to a loaded executable.
#pragma once

#include <cstdint>
#include <string>

class PS2Runtime;

namespace ps2_game_overrides {

// Applies the override descriptors that match the executable at `path` with entry `entry`.
void applyMatching(PS2Runtime* runtime, const std::string& path, std::uint32_t entry);

} // namespace ps2_game_overrides
