// The conversion functions as the Metal stand-in's library holds them.
#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#include "metal_bindings.glsl"
#include "convert.glsl"
