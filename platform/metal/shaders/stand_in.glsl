// Functions of the Metal stand-in itself: the full-screen triangle, the device's feature probes, the
// GPU spin kernel, the clear of a colour target to a given colour and the primitive-ID marks of the
// destination alpha test. One source; the manifest picks the entry point and its defines.
#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require

#if defined(fs_triangle)
// Three vertices covering the target: uv runs 0..2 so the visible part is 0..1, y down in uv.
layout(location = 0) out vec2 v_uv;
void fs_triangle()
{
    v_uv = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    gl_Position = vec4(v_uv.x * 2.0 - 1.0, 1.0 - v_uv.y * 2.0, 0.0, 1.0);
}
#endif

#if defined(primid_test)
// Builds only where the fragment stage sees primitive ids.
layout(location = 0) out uint o_id;
void primid_test() { o_id = uint(gl_PrimitiveID); }
#endif

#if defined(fbfetch_test)
// This device cannot read the target in the shader; the probe sees no effect.
layout(location = 0) out vec4 o_color;
void fbfetch_test() { o_color = vec4(0.0); }
#endif

#if defined(ps_clear)
// Fills the target with the colour given as fragment bytes at index 1 (storage buffer 8 + 1).
layout(std430, binding = 9) readonly buffer ClearColor { vec4 clear_color; };
layout(location = 0) out vec4 o_color;
void ps_clear() { o_color = clear_color; }
#endif

#if defined(ps_primid_init)
// Marks each pixel of the colour target (texture 0, the same size as the mark target) as failing the
// destination alpha test before the draw or not. DATM (0 or 1) and DOUBLED_ALPHA (the target keeps its
// alpha in doubled form, 0 or 1) come from the manifest.
#include "dest_alpha.glsl"
layout(binding = 16) uniform texture2D t_target;
layout(location = 0) out float o_mark;
void ps_primid_init()
{
    const float alpha = texelFetch(t_target, ivec2(gl_FragCoord.xy), 0).a;
    o_mark = dest_alpha_passes(alpha, DATM != 0, DOUBLED_ALPHA != 0) ? DEST_ALPHA_PRIMID_OPEN : DEST_ALPHA_PRIMID_CLOSED;
}
#endif

#if defined(waste_time)
// Spins for the given count; the buffer write keeps the loop.
layout(local_size_x = 1) in;
layout(std430, binding = 0) readonly buffer Count { uint spin_count; };
layout(std430, binding = 1) buffer Sink { uint sink; };
void waste_time()
{
    uint acc = sink;
    for (uint i = 0u; i < spin_count; ++i)
        acc = acc * 1664525u + 1013904223u;
    sink = acc;
}
#endif

#if defined(metal_version_23)
// The marker of the library generation: its presence is the answer.
layout(local_size_x = 1) in;
void metal_version_23() {}
#endif
