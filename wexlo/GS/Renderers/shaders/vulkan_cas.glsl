// The contrast-adaptive sharpening kernel as the Vulkan device builds it, after its shader header.
// This device has one form: with the sharpen-only constants (scale 1, no offset) the upscaling path
// reads each output's own source texel, which is what sharpening alone does.
#define CAS_KERNEL 1
#if !defined(cas_kernel)
#define cas_kernel main
#endif
#include "vulkan_bindings.glsl"
#include "vulkan_display_bindings.glsl"
#include "cas.glsl"
