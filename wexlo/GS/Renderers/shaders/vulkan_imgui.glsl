// The ImGui overlay as the Vulkan device builds it, with the entries vs_main and ps_main.
#if defined(vs_main)
#define vs_imgui vs_main
#endif
#if defined(ps_main)
#define ps_imgui ps_main
#endif
#include "vulkan_bindings.glsl"
#include "vulkan_display_bindings.glsl"
#include "display.glsl"
