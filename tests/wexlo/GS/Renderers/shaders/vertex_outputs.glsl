// The tests' pixel function of hardware draws: writes two of the fourteen values the vertex
// functions hand on (tfx_t, tfx_c, tfx_fc as four each, then tfx_fog and tfx_aa1), picked by the
// pair number given as fragment bytes at index 1, into two float targets.
#version 450
#extension GL_GOOGLE_include_directive : require
#define TFX_IO in
#include "../../../../../wexlo/GS/Renderers/shaders/tfx_io.glsl"

layout(std430, binding = 9) readonly buffer Pick { uint pick; };
layout(location = 0) out float o_first;
layout(location = 1) out float o_second;

void ps_vertex_outputs()
{
    const float v[14] = float[](tfx_t.x, tfx_t.y, tfx_t.z, tfx_t.w, tfx_c.x, tfx_c.y, tfx_c.z, tfx_c.w, tfx_fc.x, tfx_fc.y,
                                tfx_fc.z, tfx_fc.w, tfx_fog, tfx_aa1);
    o_first = v[2u * pick];
    o_second = v[2u * pick + 1u];
}
