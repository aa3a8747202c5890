// A library that only depends on the test bridge: loaded under the bridge's file name, every bridge
// symbol looked up through it resolves into the other file.
#include "bridge/jxo_wexlo_gs_bridge.h"

extern "C" __attribute__((visibility("default"))) uint32_t jxo_overlay_shim_version(void)
{
    return jxo_wexlo_gs_bridge_version();
}
