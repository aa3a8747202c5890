// The contrast-adaptive sharpening kernel as the Metal stand-in's library holds it.
#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#define CAS_KERNEL 1
#include "metal_bindings.glsl"
#include "metal_display_bindings.glsl"
#include "cas.glsl"
