#version 460 core
#extension GL_EXT_samplerless_texture_functions : require
// The sharpening kernel as the Vulkan device compiles it: a whole compute source whose two headers the
// device inlines, with sharpening alone chosen by specialisation constant 0.
layout(constant_id = 0) const bool CAS_SHARPEN_ONLY = false;
#define CAS_SHARPEN_ONLY_CONSTANT 1
#define cas_kernel main
#include "ffx_a.h"
#include "ffx_cas.h"
