// The present functions as the Vulkan device builds them at run time, after its shader header and
// the "#define NAME main" of the function: the vertex module is vs_convert with its own main, the
// plain copy is the conversion set's, the filters are the display set's.
#if defined(VERTEX_SHADER)
#if !defined(vs_convert)
#define vs_convert main
#endif
#include "vulkan_bindings.glsl"
#include "convert.glsl"
#elif defined(ps_copy)
#include "vulkan_bindings.glsl"
#include "convert.glsl"
#else
#include "vulkan_bindings.glsl"
#include "vulkan_display_bindings.glsl"
#include "display.glsl"
#endif
