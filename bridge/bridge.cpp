// Entry points of the bridge's C interface.
#include "jxo_wexlo_gs_bridge.h"

#include "platform/fp_control.h"

extern "C" uint32_t jxo_wexlo_gs_bridge_version(void)
{
    return JXO_WEXLO_GS_BRIDGE_ABI_VERSION;
}

extern "C" void jxo_wexlo_gs_bridge_owner_thread_init(void)
{
    // The owner thread runs GS work with round to nearest, denormals kept and no flush to zero.
    jxo::platform::resetFpControl();
}
