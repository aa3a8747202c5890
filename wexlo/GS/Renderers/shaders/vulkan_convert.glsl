// The conversion functions as the Vulkan device builds them at run time, after its selector lines.
#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#include "vulkan_bindings.glsl"
#include "convert.glsl"
