// FXAA as the Vulkan device builds it, a fragment module with the entry ps_main after the device's
// "#define FXAA_GLSL_VK 1"; the device pairs it with the conversion set's vertex module.
#if defined(ps_main)
#define ps_fxaa ps_main
#endif
#include "vulkan_bindings.glsl"
#include "vulkan_display_bindings.glsl"
#include "display.glsl"
