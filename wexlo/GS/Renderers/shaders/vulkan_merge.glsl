// The two circuit-merge passes as the Vulkan device builds them: it names them ps_main0 and ps_main1,
// the display set ps_merge0 and ps_merge1. The vertex module is vs_convert with its own main.
#if defined(VERTEX_SHADER)
#if !defined(vs_convert)
#define vs_convert main
#endif
#include "vulkan_bindings.glsl"
#include "convert.glsl"
#else
#if defined(ps_main0)
#define ps_merge0 ps_main0
#elif defined(ps_main1)
#define ps_merge1 ps_main1
#endif
#include "vulkan_bindings.glsl"
#include "vulkan_display_bindings.glsl"
#include "display.glsl"
#endif
