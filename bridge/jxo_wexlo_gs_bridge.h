/* The C interface of the GS bridge library, shared by the library and the main program. */
#ifndef JXO_WEXLO_GS_BRIDGE_H
#define JXO_WEXLO_GS_BRIDGE_H

#include <stdint.h>

#if defined(JXO_WEXLO_GS_BRIDGE_BUILDING)
#define JXO_WEXLO_GS_BRIDGE_API __attribute__((visibility("default")))
#else
#define JXO_WEXLO_GS_BRIDGE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version this header describes. The main program refuses any other. */
#define JXO_WEXLO_GS_BRIDGE_ABI_VERSION 5u

JXO_WEXLO_GS_BRIDGE_API uint32_t jxo_wexlo_gs_bridge_version(void);

#ifdef __cplusplus
}
#endif

#endif
