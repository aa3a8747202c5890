// The conversion functions as the Vulkan device builds them at run time: its shader header (version,
// extensions) and selector lines come first, and its text has the included files in place of these
// lines. Its vertex module of this source has its own main.
#if defined(VERTEX_SHADER) && !defined(vs_convert)
#define vs_convert main
#endif
#include "vulkan_bindings.glsl"
#include "convert.glsl"
