// The display and post-effect functions as the Vulkan device builds them: its shader header and
// selector lines come first, and its text has the included files in place of these lines. Its
// vertex module of this source is ImGui's.
#if defined(VERTEX_SHADER) && !defined(vs_imgui)
#define vs_imgui main
#endif
#include "vulkan_bindings.glsl"
#include "vulkan_display_bindings.glsl"
#include "display.glsl"
