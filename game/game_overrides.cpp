#include "game/game_overrides.h"

#include "runtime/syscalls/ps2_syscalls.h"

#include <mutex>

namespace ps2_game_overrides {

// Every executable starts with both sound-middleware layouts cleared; a matching descriptor would set
// them afterwards. No descriptor exists yet, so nothing matches.
void applyMatching(PS2Runtime*, const std::string&, std::uint32_t)
{
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        g_soundDriverCompatLayout = PS2SoundDriverCompatLayout{};
    }
    ps2_syscalls::clearDtxCompatLayout();
}

} // namespace ps2_game_overrides
