// The hardware-draw functions as the Metal stand-in's library holds them: the vertex functions and
// the pixel function ps_main.
#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
#if defined(ps_main)
#define HW_DRAW_FRAGMENT 1
#include "metal_bindings.glsl"
#include "tfx_ps.glsl"
#else
#define HW_DRAW_VERTEX 1
#include "metal_bindings.glsl"
#include "tfx_vs.glsl"
#endif
