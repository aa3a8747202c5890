// The hardware-draw functions as the Metal stand-in's library holds them.
#version 450
#extension GL_GOOGLE_include_directive : require
#define HW_DRAW_VERTEX 1
#include "metal_bindings.glsl"
#include "tfx_vs.glsl"
