// Shade boost as the Vulkan device builds it: both modules of this source have their own main, the
// vertex one vs_convert.
#if defined(VERTEX_SHADER)
#if !defined(vs_convert)
#define vs_convert main
#endif
#include "vulkan_bindings.glsl"
#include "convert.glsl"
#else
#if !defined(ps_shadeboost)
#define ps_shadeboost main
#endif
#include "vulkan_bindings.glsl"
#include "vulkan_display_bindings.glsl"
#include "display.glsl"
#endif
