// The bridge's own exports besides the 19 bound functions: host console set-up and the surface
// adapter's validation, consumption and publication of the caller's macOS view and layer. Library
// code calls them by these names; the main program binds none of them.
#pragma once

#include "bridge/jxo_wexlo_gs_bridge.h"

#ifdef __cplusplus
extern "C"
{
#endif

	/* Once per process: console level 5 unless WEXLO_NOCONSOLE is set and reads as true. */
	JXO_WEXLO_GS_BRIDGE_API void jxo_wexlo_gs_bridge_initialize_host_console(void);

	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_validate_macos_surface(void* view, void* layer, char* err, uint32_t err_size);
	JXO_WEXLO_GS_BRIDGE_API bool jxo_wexlo_gs_bridge_is_macos_main_thread(void);
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_consume_owner_surface(
		const JxoWexloGsBridgeSurface* surface, char* err, uint32_t err_size);
	JXO_WEXLO_GS_BRIDGE_API int jxo_wexlo_gs_bridge_configure_native_surface(uint32_t kind, uint32_t flags, void* view,
		void* layer, uint32_t width, uint32_t height, float scale, char* err, uint32_t err_size);
	JXO_WEXLO_GS_BRIDGE_API void jxo_wexlo_gs_bridge_clear_native_surface(void);

#ifdef __cplusplus
}
#endif
