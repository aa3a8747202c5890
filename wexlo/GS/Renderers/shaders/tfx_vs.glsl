// The vertex functions of hardware draws: vs_main reads the 32-byte GS vertex through the device's
// vertex layout; vs_main_expand pulls the same records by vertex id and turns every point, line,
// sprite or AA1 triangle into triangles itself. One source for both devices; the including entry
// file has set up the bindings header with HW_DRAW_VERTEX defined.
//
// Selectors, read as bool(NAME) / uint(NAME): VS_FST, VS_IIP, VS_POINT_SIZE, VS_EXPAND (1 Point,
// 2 Line, 3 Sprite, 4 LineAA1, 5 TriangleAA1), VS_TME and VS_JXO_SNAP.
//
// Mapping of one vertex (the renderer's cb_vs):
//   position  (X, Y) x vertex_scale - vertex_offset, which puts GS pixel centres on target pixel
//             centres, y down; CLIP_Y_SIGN turns it into the device's clip space
//   depth     min(Z, max_depth) x 2^-32
//   texture   fst: (U, V + texture_offset) x texture_scale; else S, T + texture_offset with Q
//   snap      the position moves to the nearest target pixel centre; point_size then holds half the
//             target size (target pixels per clip unit), except for points and the expansions other
//             than sprites, whose point_size the renderer sets afterwards: those are not snapped
//   point     gl_PointSize = point_size.x with the point-size bit
// In the expanding function point_size is one native pixel in clip units (16 x vertex_scale).

#define TFX_IO out
#include "tfx_io.glsl"

#define VS_UNIFORM_MEMBERS                                                                           \
    vec2 vertex_scale;                                                                               \
    vec2 vertex_offset;                                                                              \
    vec2 texture_scale;                                                                              \
    vec2 texture_offset;                                                                             \
    vec2 point_size;                                                                                 \
    uint max_depth;                                                                                  \
    float line_aa1_width;

DECLARE_VS_UNIFORMS

// One GS vertex as the vertex layout delivers it.
struct GSVertexIn
{
    vec2 st;
    uvec4 c;
    float q;
    uvec2 p;
    uint z;
    uvec2 uv;
    float f;
};

// One vertex mapped: pre-flip clip position (y down), depth and the outputs.
struct Mapped
{
    vec2 p;
    float z;
    vec4 t;
    vec4 c;
    float f;
};

Mapped map_vertex(GSVertexIn v)
{
    Mapped m;
    m.p = vec2(v.p) * vertex_scale - vertex_offset;
    // point_size holds half the target size only where the renderer has not filled it with a
    // point's size or a native pixel since setting the snap mark: plain primitives and sprites.
    const uint expand = uint(VS_EXPAND);
    if (bool(VS_JXO_SNAP) && !bool(VS_POINT_SIZE) && (expand == 0u || expand == 3u)) {
        const vec2 target = (m.p + 1.0) * point_size;
        m.p = (floor(target) + 0.5) / point_size - 1.0;
    }
    m.z = float(min(v.z, max_depth)) * exp2(-32.0);
    if (!bool(VS_TME))
        m.t = vec4(0.0, 0.0, 0.0, 1.0);
    else if (bool(VS_FST))
        m.t = vec4((vec2(v.uv) + texture_offset) * texture_scale, 0.0, 1.0);
    else
        m.t = vec4(v.st + texture_offset, 0.0, v.q);
    m.c = vec4(v.c);
    m.f = v.f;
    return m;
}

void emit(Mapped m, vec4 flat_colour, float aa1)
{
    gl_Position = vec4(m.p.x, CLIP_Y_SIGN * m.p.y, m.z, 1.0);
    gl_PointSize = bool(VS_POINT_SIZE) ? point_size.x : 1.0;
    tfx_t = m.t;
    tfx_c = m.c;
    tfx_fc = flat_colour;
    tfx_fog = m.f;
    tfx_aa1 = aa1;
}

#if defined(vs_main)
layout(location = 0) in vec2 a_st;
layout(location = 1) in uvec4 a_c;
layout(location = 2) in float a_q;
layout(location = 3) in uvec2 a_p;
layout(location = 4) in uint a_z;
layout(location = 5) in uvec2 a_uv;
layout(location = 6) in vec4 a_f;

// The provoking vertex of flat primitives is the first: the renderer gives every vertex of a flat
// primitive the colour of its last one before the draw.
void vs_main()
{
    const Mapped m = map_vertex(GSVertexIn(a_st, a_c, a_q, a_p, a_z, a_uv, a_f.x));
    emit(m, m.c, 0.0);
}
#endif

#if defined(vs_main_expand)
struct GSVertexRecord
{
    vec2 st;
    uint rgba;
    float q;
    uint xy;
    uint z;
    uint uv;
    uint fog;
};

DECLARE_VS_VERTICES
DECLARE_VS_INDICES
DECLARE_VS_PUSH

Mapped load(uint index)
{
    const GSVertexRecord r = vs_vertices[VS_BASE_VERTEX + index];
    const uvec4 c = uvec4(r.rgba, r.rgba >> 8, r.rgba >> 16, r.rgba >> 24) & 0xFFu;
    const uvec2 p = uvec2(r.xy & 0xFFFFu, r.xy >> 16);
    const uvec2 uv = uvec2(r.uv & 0xFFFFu, r.uv >> 16);
    return map_vertex(GSVertexIn(r.st, c, r.q, p, r.z, uv, float(r.fog & 0xFFu) / 255.0));
}

// The draw's 16-bit index i of the AA1 triangle list.
uint draw_index(uint i)
{
    const uint at = VS_BASE_INDEX + i;
    return (vs_indices[at >> 1] >> ((at & 1u) * 16u)) & 0xFFFFu;
}

// Unit vector in native pixels (x and y scaled alike), zero for a zero vector.
vec2 unit(vec2 v)
{
    const float l = length(v);
    return l > 0.0 ? v / l : vec2(0.0);
}

// The unit step across a direction (native pixels) along its minor axis: y for a direction that runs
// more along x, x otherwise. The GS measures an AA1 edge's coverage along that axis.
vec2 minor_axis(vec2 d) { return abs(d.x) >= abs(d.y) ? vec2(0.0, 1.0) : vec2(1.0, 0.0); }

// A native-pixel direction as a clip-space offset.
vec2 to_clip(vec2 px) { return px * point_size; }

// Outward unit normal (native pixels) of the edge a -> b of a triangle whose third corner is c.
vec2 outward(Mapped a, Mapped b, Mapped c)
{
    const vec2 d = (b.p - a.p) / point_size;
    vec2 n = unit(vec2(-d.y, d.x));
    if (dot(n, (c.p - a.p) / point_size) > 0.0)
        n = -n;
    return n;
}

// Expansion by vertex id:
// - Point: quad q is vertices 4q to 4q + 3 of the device's expansion indices; the corner (id mod 4:
//   bit 0 right, bit 1 bottom) sits half a point size from the vertex, so the quad is the square of
//   point_size around it, as a hardware point would be.
// - Sprite: quad q is the pair 2q, 2q + 1; corner x from the second vertex when bit 0 is set, y when
//   bit 1 is set, U or S with x and V or T with y; Q, depth, colour and fog are the second vertex's.
// - Line, LineAA1: the renderer's indices 4a, 4a + 1, 4b + 2, 4a + 1, 4b + 2, 4b + 3 give the vertex
//   (id / 4) and the corner (id mod 4: 0 and 1 at a, 2 and 3 at b). The GS stores a line's two
//   vertices next to each other, so the other end is the next vertex for a and the one before for b.
//   The band is widened perpendicular to the line (in native pixels) by half its width to each side:
//   one native pixel for Line, line_aa1_width for LineAA1, whose tfx_aa1 is -1 on the side of
//   corners 0 and 2 and +1 on that of 1 and 3. Flat lines take the second vertex's colour.
// - TriangleAA1: the draw is not indexed; vertex id 39t + 3s + k is corner k of sub-triangle s of
//   triangle t (indices 3t to 3t + 2 of the draw's list). s = 0: the triangle itself (tfx_aa1 0).
//   s = 1 to 6: two triangles per edge e = (s - 1) / 2 (corner e to corner e + 1) over a band of one
//   native pixel outside it, tfx_aa1 0 on the edge and 1 on the band's outer edge. s = 7 to 12: two
//   triangles per corner j = (s - 7) / 2 closing the gap between its two bands (out to the bisector),
//   tfx_aa1 0 at the corner and 1 outside. Every added vertex keeps the attributes of the corner it
//   leaves from. Flat triangles take the third vertex's colour.
void vs_main_expand()
{
    const uint id = uint(gl_VertexIndex);
    const uint expand = uint(VS_EXPAND);
    const bool flat_shaded = !bool(VS_IIP);
    Mapped m;
    vec4 provoking;
    float aa1 = 0.0;
    if (expand == 1u) {
        m = load(id >> 2);
        const vec2 side = vec2(float(id & 1u), float((id >> 1) & 1u)) - 0.5;
        m.p += side * point_size;
        provoking = m.c;
    } else if (expand == 3u) {
        const uint q = id >> 2;
        const Mapped a = load(2u * q), b = load(2u * q + 1u);
        const bool right = (id & 1u) != 0u, bottom = (id & 2u) != 0u;
        m = b;
        m.p = vec2(right ? b.p.x : a.p.x, bottom ? b.p.y : a.p.y);
        m.t.x = right ? b.t.x : a.t.x;
        m.t.y = bottom ? b.t.y : a.t.y;
        provoking = b.c;
    } else if (expand == 2u || expand == 4u) {
        const uint v = id >> 2, corner = id & 3u;
        const bool at_first = corner < 2u;
        m = load(v);
        const Mapped o = load(at_first ? v + 1u : v - 1u);
        const vec2 d = (at_first ? o.p - m.p : m.p - o.p) / point_size;
        const vec2 n = unit(vec2(-d.y, d.x));
        const float side = (corner & 1u) != 0u ? 1.0 : -1.0;
        provoking = at_first ? o.c : m.c;
        if (expand == 4u) {
            // The GS draws the pixels from the one nearest the first vertex to the one before that
            // nearest the second: the band starts and ends half a step earlier along the major axis.
            const float k = -0.5 / max(max(abs(d.x), abs(d.y)), 1e-6);
            const Mapped from = at_first ? m : o, to = at_first ? o : m;
            m.p += (to.p - from.p) * k;
            m.t += (to.t - from.t) * k;
            m.c += (to.c - from.c) * k;
            m.z += (to.z - from.z) * k;
            m.f += (to.f - from.f) * k;
            m.p += to_clip(minor_axis(d) * (side * line_aa1_width));
        } else
            m.p += to_clip(n * (side * 0.5));
        aa1 = expand == 4u ? side : 0.0;
    } else {
        const uint t = id / 39u, l = id % 39u, s = l / 3u, k = l % 3u;
        Mapped v[3];
        for (uint i = 0u; i < 3u; ++i)
            v[i] = load(draw_index(3u * t + i));
        provoking = v[2].c;
        if (s == 0u) {
            m = v[k];
        } else if (s < 7u) {
            const uint e = (s - 1u) >> 1, corner = ((s - 1u) & 1u) + k;
            const uint from = (corner & 1u) != 0u ? (e + 1u) % 3u : e;
            m = v[from];
            if ((corner & 2u) != 0u) {
                const Mapped a = v[e], b = v[(e + 1u) % 3u];
                const vec2 n = outward(a, b, v[(e + 2u) % 3u]);
                const vec2 axis = minor_axis((b.p - a.p) / point_size);
                m.p += to_clip(axis * sign(dot(axis, n)));
                aa1 = 1.0;
            }
        } else {
            // The corners between two bands stay open: the GS gives a pixel outside two edges no
            // coverage.
            m = v[(s - 7u) >> 1];
        }
    }
    if (flat_shaded)
        m.c = provoking;
    emit(m, provoking, aa1);
}
#endif
