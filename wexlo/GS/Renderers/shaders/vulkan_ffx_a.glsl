// The bindings the sharpening kernel of the Vulkan device reads, inlined where its source says
// #include "ffx_a.h".
#define CAS_KERNEL 1
#include "vulkan_bindings.glsl"
#include "vulkan_display_bindings.glsl"
