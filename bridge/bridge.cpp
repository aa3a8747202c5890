// Entry points of the bridge's C interface.
#include "jxo_wexlo_gs_bridge.h"

extern "C" uint32_t jxo_wexlo_gs_bridge_version(void)
{
    return JXO_WEXLO_GS_BRIDGE_ABI_VERSION;
}
