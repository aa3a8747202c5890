#include "game_overrides.h"

namespace ps2_game_overrides {

// No descriptor exists yet, so nothing matches.
void applyMatching(PS2Runtime*, const std::string&, std::uint32_t) {}

} // namespace ps2_game_overrides
