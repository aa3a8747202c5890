// Small functions for the Metal stand-in's pass tests; the manifest picks each entry point.
#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require

#if defined(vs_color)
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_color;
layout(location = 0) out vec4 v_color;
void vs_color()
{
    v_color = a_color;
    gl_Position = vec4(a_pos, 0.5, 1.0);
}
#endif

#if defined(vs_rect)
// A rectangle in clip space (x0, y0, x1, y1) at depth z, drawn as a 4-vertex strip; from vertex bytes.
layout(std430, binding = 0) readonly buffer Rect { vec4 rect; float z; };
void vs_rect()
{
    const int i = gl_VertexIndex;
    gl_Position = vec4((i & 1) != 0 ? rect.z : rect.x, (i & 2) != 0 ? rect.w : rect.y, z, 1.0);
}
#endif

#if defined(fs_color)
layout(location = 0) in vec4 v_color;
layout(location = 0) out vec4 o_color;
void fs_color() { o_color = v_color; }
#endif

#if defined(fs_bytes)
layout(std430, binding = 8) readonly buffer Color { vec4 color; };
layout(location = 0) out vec4 o_color;
void fs_bytes() { o_color = color; }
#endif

#if defined(fs_select)
layout(constant_id = 0) const bool SELECT = false;
layout(constant_id = 1) const uint GREEN = 0u;
layout(location = 0) out vec4 o_color;
void fs_select()
{
    const vec4 a = vec4(1.0, 0.0, 0.0, 1.0);
    const vec4 b = vec4(0.0, 0.0, 1.0, 1.0);
    o_color = SELECT ? a : b;
    o_color.g = float(GREEN) / 255.0;
}
#endif

#if defined(fs_dual)
layout(std430, binding = 8) readonly buffer Colors { vec4 src0; vec4 src1; };
layout(location = 0, index = 0) out vec4 o_color;
layout(location = 0, index = 1) out vec4 o_factor;
void fs_dual()
{
    o_color = src0;
    o_factor = src1;
}
#endif

#if defined(fs_primid)
layout(location = 0) out uint o_id;
void fs_primid() { o_id = uint(gl_PrimitiveID) + 1u; }
#endif

#if defined(fs_integer_mask)
// A wide value, of which the target keeps what the stand-in's mask says.
layout(constant_id = 79) const uint COLOR0_INTEGER_MASK = 0xFFFFFFFFu;
layout(location = 0) out uint o_value;
void fs_integer_mask() { o_value = 0x12345678u & COLOR0_INTEGER_MASK; }
#endif

#if defined(fs_split_first)
// Red into the second target only (the first is masked off).
layout(location = 0) out vec4 o0;
layout(location = 1) out vec4 o1;
void fs_split_first()
{
    o0 = vec4(0.0);
    o1 = vec4(1.0, 0.0, 0.0, 1.0);
}
#endif

#if defined(fs_split_second)
// The second target, as drawn before the split, copied into the first.
layout(binding = 16) uniform sampler2D t_second;
layout(location = 0) out vec4 o0;
layout(location = 1) out vec4 o1;
void fs_split_second()
{
    o0 = texelFetch(t_second, ivec2(gl_FragCoord.xy), 0);
    o1 = vec4(0.0);
}
#endif

#if defined(fs_sample)
// Texture 0 at the pixel, as sampled and as fetched (the two must agree).
layout(binding = 16) uniform sampler2D t_source;
layout(location = 0) out vec4 o0;
void fs_sample()
{
    const vec4 fetched = texelFetch(t_source, ivec2(gl_FragCoord.xy), 0);
    const vec4 sampled = texture(t_source, gl_FragCoord.xy / vec2(textureSize(t_source, 0)));
    o0 = fetched == sampled ? fetched : vec4(1.0, 1.0, 1.0, 0.0);
}
#endif

#if defined(fs_alpha_pair)
// A whole colour at location 0 and one written channel by channel at location 1, each with red and
// alpha apart.
layout(location = 0) out vec4 o0;
layout(location = 1) out vec4 o1;
void fs_alpha_pair()
{
    o0 = vec4(0.2, 0.4, 0.6, 0.8);
    o1.r = 0.8;
    o1.gb = vec2(0.6, 0.4);
    o1.a = 0.2;
}
#endif

#if defined(vs_dest_alpha)
// Vertices of a hardware-like draw: position, depth and colour from vertex buffer 2.
layout(location = 0) in vec2 a_pos;
layout(location = 1) in float a_z;
layout(location = 2) in vec4 a_color;
layout(location = 0) out vec4 v_color;
void vs_dest_alpha()
{
    v_color = a_color;
    gl_Position = vec4(a_pos, a_z, 1.0);
}
#endif

#if defined(fs_dest_alpha_close) || defined(fs_dest_alpha_draw)
#include "dest_alpha.glsl"
layout(constant_id = 0) const bool DATM = false;
layout(constant_id = 1) const bool DOUBLED_ALPHA = false;
layout(location = 0) in vec4 v_color;
#endif

#if defined(fs_dest_alpha_close)
// The marking half of a draw tested by primitive IDs: its primitive number where the alpha it leaves
// fails the test (kept under Min blending), else nothing lower than the mark.
layout(location = 0) out float o_mark;
void fs_dest_alpha_close()
{
    o_mark = dest_alpha_passes(v_color.a, DATM, DOUBLED_ALPHA) ? DEST_ALPHA_PRIMID_OPEN : float(gl_PrimitiveID);
}
#endif

#if defined(fs_dest_alpha_draw)
// The drawing half: keeps the fragments that the marks (texture 4) let through.
layout(binding = 20) uniform texture2D t_marks;
layout(location = 0) out vec4 o_color;
void fs_dest_alpha_draw()
{
    if (!dest_alpha_primid_passes(texelFetch(t_marks, ivec2(gl_FragCoord.xy), 0).r, gl_PrimitiveID))
        discard;
    o_color = v_color;
}
#endif

#if defined(cs_write)
layout(local_size_x = 4) in;
layout(constant_id = 2) const uint STEP = 1u;
layout(std430, binding = 0) readonly buffer In { uint base; };
layout(std430, binding = 1) writeonly buffer Out { uint values[]; };
void cs_write()
{
    const uint i = gl_GlobalInvocationID.x;
    values[i] = base + i * STEP;
}
#endif
