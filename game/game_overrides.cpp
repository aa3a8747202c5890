#include "game/game_overrides.h"

#include "runtime/stubs/ps2_mpeg.h"
#include "runtime/syscalls/ps2_syscalls.h"

#include <mutex>

namespace ps2_game_overrides {

// Every boot starts from the MPEG compatibility defaults and with both sound-middleware layouts
// cleared; an override for another title installs its own settings afterwards. No descriptor exists
// yet, so nothing else matches.
void applyMatching(PS2Runtime*, const std::string&, std::uint32_t)
{
    {
        std::lock_guard<std::mutex> lock(ps2_stubs::g_mpeg_stub_mutex);
        ps2_stubs::g_mpeg_stub_state.compat = ps2_stubs::MpegCompatSetting{};
    }
    {
        std::lock_guard<std::mutex> lock(g_rpc_mutex);
        g_soundDriverCompatLayout = PS2SoundDriverCompatLayout{};
    }
    ps2_syscalls::clearDtxCompatLayout();
}

} // namespace ps2_game_overrides
