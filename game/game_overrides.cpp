#include "game_overrides.h"

#include "runtime/stubs/ps2_mpeg.h"

#include <mutex>

namespace ps2_game_overrides {

// Every boot starts from the MPEG compatibility defaults; an override for another title installs its
// own setting. No descriptor exists yet, so nothing else matches.
void applyMatching(PS2Runtime*, const std::string&, std::uint32_t)
{
    std::lock_guard<std::mutex> lock(ps2_stubs::g_mpeg_stub_mutex);
    ps2_stubs::g_mpeg_stub_state.compat = ps2_stubs::MpegCompatSetting{};
}

} // namespace ps2_game_overrides
