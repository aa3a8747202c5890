// The display side of a frame for both devices: the merge of the two read circuits, the deinterlace
// modes, the present functions, FXAA, shade boost and the ImGui overlay. A device's entry file
// includes its two bindings headers first; each function is built alone, its name defined as main.
//
// Merge, interlace and present functions follow "vs_convert" (texture coordinate at location 0), FXAA
// and shade boost follow "fs_triangle" (the same). Circuits and frames are RGBA8 targets in which GS
// alpha 128 means fully opaque.

#if defined(vs_imgui)
// ImGui's vertices: float2 position in display pixels, float2 atlas coordinate, normalised uchar4
// colour; the projection maps display pixels to clip space.
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_color;
layout(location = 0) out vec2 v_uv_out;
layout(location = 1) out vec4 v_color_out;
DECLARE_IMGUI_PROJECTION
void vs_imgui()
{
    v_uv_out = a_uv;
    v_color_out = a_color;
    gl_Position = vec4(a_pos * u_imgui_scale + u_imgui_offset, 0.0, 1.0);
}

#elif defined(ps_imgui)
layout(location = 0) in vec2 v_uv;
layout(location = 1) in vec4 v_color;
layout(location = 0) out vec4 o_color;
DECLARE_IMGUI_TEXTURE
void ps_imgui()
{
    o_color = v_color * texture(t_imgui, v_uv);
}

#else

layout(location = 0) in vec2 v_tex;
layout(location = 0) out vec4 o_color;
DECLARE_SOURCE

// A source texel by integer position, clamped to the texture.
vec4 fetch(ivec2 p)
{
    return texelFetch(t_source, clamp(p, ivec2(0), textureSize(t_source, 0) - 1), 0);
}

// Bilinear filtering done here, so a function's result does not depend on the sampler the device
// happens to have bound. `uv` is normalised.
vec4 bilinear(vec2 uv)
{
    const vec2 p = uv * vec2(textureSize(t_source, 0)) - 0.5;
    const ivec2 i = ivec2(floor(p));
    const vec2 f = p - floor(p);
    return mix(mix(fetch(i), fetch(i + ivec2(1, 0)), f.x), mix(fetch(i + ivec2(0, 1)), fetch(i + ivec2(1, 1)), f.x), f.y);
}

float luma(vec3 c)
{
    return dot(c, vec3(0.299, 0.587, 0.114));
}

// ----------------------------------------------------------------------------------------------
// Merge: the pipeline blends with source alpha, so these only choose the alpha. Without MMOD the
// circuit's own alpha (GS scale, 128 = 1.0); with MMOD the alpha of the background colour.

#if defined(ps_merge0)
void ps_merge0()
{
    const vec4 c = texture(t_source, v_tex);
    o_color = vec4(c.rgb, min(c.a * (255.0 / 128.0), 1.0));
}
#endif

#if defined(ps_merge1)
DECLARE_MERGE_UNIFORMS
void ps_merge1()
{
    o_color = vec4(texture(t_source, v_tex).rgb, u_bg_color.a);
}
#endif

// ----------------------------------------------------------------------------------------------
// Deinterlacing. The block is (c0, 1 / height, height, threshold), height that of the destination;
// c0 is the field for weave and the history index (0-3) for the adaptive passes.

#if defined(ps_interlace0) || defined(ps_interlace1) || defined(ps_interlace2) || defined(ps_interlace3) || defined(ps_interlace4)
DECLARE_INTERLACE_UNIFORMS
#endif

#if defined(ps_interlace0)
// Weave: the field's lines only; the target keeps the other field's.
void ps_interlace0()
{
    if ((int(gl_FragCoord.y) & 1) != (int(u_ZrH.x) & 1))
        discard;
    o_color = texture(t_source, v_tex);
}
#endif

#if defined(ps_interlace1)
// Bob: the field stretched over the frame; the caller moves the rectangle half a line per field.
void ps_interlace1()
{
    o_color = texture(t_source, v_tex);
}
#endif

#if defined(ps_interlace2)
// Blend: each line a quarter of the line above and below and half its own, mixing the two fields.
void ps_interlace2()
{
    const vec2 dy = vec2(0.0, u_ZrH.y);
    o_color = 0.25 * bilinear(v_tex - dy) + 0.5 * bilinear(v_tex) + 0.25 * bilinear(v_tex + dy);
}
#endif

#if defined(ps_interlace3)
// Adaptive, first pass: the field's lines into its half of the two-frame history.
void ps_interlace3()
{
    if ((int(gl_FragCoord.y) & 1) != (int(u_ZrH.x) & 1))
        discard;
    o_color = texture(t_source, v_tex);
}
#endif

#if defined(ps_interlace4)
// Adaptive, second pass, from the history (top half: indices 0 and 1, bottom half: 2 and 3) into a
// frame. The current field's lines come as they are. A line of the other field is the most recent
// one (from the previous index) unless it moved: when it differs from the same line two fields
// older (the other half) by more than the threshold in any channel, it is interpolated from the
// current field's lines above and below.
void ps_interlace4()
{
    const int index = int(u_ZrH.x) & 3;
    const int h = int(u_ZrH.z);
    const int x = int(gl_FragCoord.x);
    const int y = int(gl_FragCoord.y);
    const int current = (index >> 1) * h;
    const int other = h - current;
    if ((y & 1) == (index & 1)) {
        o_color = fetch(ivec2(x, current + y));
        return;
    }
    const bool odd = (index & 1) != 0;
    const vec4 recent = fetch(ivec2(x, (odd ? current : other) + y));
    const vec4 older = fetch(ivec2(x, (odd ? other : current) + y));
    const vec4 diff = abs(recent - older);
    if (max(max(diff.r, diff.g), max(diff.b, diff.a)) <= u_ZrH.w) {
        o_color = recent;
        return;
    }
    const vec4 above = fetch(ivec2(x, current + max(y - 1, (index & 1))));
    const vec4 below = fetch(ivec2(x, current + min(y + 1, h - 2 + (index & 1))));
    o_color = 0.5 * (above + below);
}
#endif

// ----------------------------------------------------------------------------------------------
// Present functions (ps_copy is the conversion's). The source coordinate spans the source
// rectangle; sizes come from the present block.

#if defined(ps_filter_scanlines) || defined(ps_filter_diagonal) || defined(ps_filter_triangular) || defined(ps_filter_complex) \
    || defined(ps_filter_lottes) || defined(ps_4x_rgss) || defined(ps_automagical_supersampling)
DECLARE_PRESENT_UNIFORMS

// The target pixel's position inside the target rectangle.
vec2 target_pixel()
{
    return gl_FragCoord.xy - u_dst_rect.xy;
}
#endif

#if defined(ps_filter_scanlines)
// Every second target line of a pair darkened, the rows of a display tube.
void ps_filter_scanlines()
{
    const vec4 c = texture(t_source, v_tex);
    const float k = (int(target_pixel().y) & 1) == 0 ? 1.0 : 0.5;
    o_color = vec4(clamp(c.rgb * k, 0.0, 1.0), 1.0);
}
#endif

#if defined(ps_filter_diagonal)
// A diagonal aperture grille: one channel of three emphasised along each diagonal.
void ps_filter_diagonal()
{
    const vec4 c = texture(t_source, v_tex);
    const ivec2 p = ivec2(target_pixel());
    const int phase = (p.x + p.y) % 3;
    const vec3 mask = phase == 0 ? vec3(1.0, 0.7, 0.7) : phase == 1 ? vec3(0.7, 1.0, 0.7) : vec3(0.7, 0.7, 1.0);
    o_color = vec4(clamp(c.rgb * mask, 0.0, 1.0), 1.0);
}
#endif

#if defined(ps_filter_triangular)
// A triangular shadow mask: columns of three colours, offset by half a column every second line.
void ps_filter_triangular()
{
    const vec4 c = texture(t_source, v_tex);
    const ivec2 p = ivec2(target_pixel());
    const int phase = (p.x + ((p.y & 1) != 0 ? 1 : 0) * 2) % 3;
    const vec3 mask = phase == 0 ? vec3(1.0, 0.6, 0.6) : phase == 1 ? vec3(0.6, 1.0, 0.6) : vec3(0.6, 0.6, 1.0);
    o_color = vec4(clamp(c.rgb * mask * ((p.y % 3) == 2 ? 0.8 : 1.0), 0.0, 1.0), 1.0);
}
#endif

#if defined(ps_filter_complex)
// Edge-aware smoothing: the source texel's four neighbours weighed by how close their brightness is
// to its own, so flat areas stay as they are and jagged edges soften.
void complex_tap(vec3 n, float lc, inout vec3 sum, inout float weight)
{
    const float w = 0.5 * (1.0 - clamp(abs(luma(n) - lc) * 4.0, 0.0, 1.0));
    sum += n * w;
    weight += w;
}

void ps_filter_complex()
{
    const vec2 d = u_rcp_source_resolution;
    const vec3 c = bilinear(v_tex).rgb;
    const float lc = luma(c);
    vec3 sum = c;
    float weight = 1.0;
    complex_tap(bilinear(v_tex + vec2(-d.x, 0.0)).rgb, lc, sum, weight);
    complex_tap(bilinear(v_tex + vec2(d.x, 0.0)).rgb, lc, sum, weight);
    complex_tap(bilinear(v_tex + vec2(0.0, -d.y)).rgb, lc, sum, weight);
    complex_tap(bilinear(v_tex + vec2(0.0, d.y)).rgb, lc, sum, weight);
    o_color = vec4(clamp(sum / weight, 0.0, 1.0), 1.0);
}
#endif

#if defined(ps_filter_lottes)
// A tube display: Gaussian beams along the source lines (hard horizontally, softer vertically) and a
// slot mask of the target's pixels, brightened to make up for the mask.
vec3 lottes_line(vec2 pos, float dy)
{
    vec3 sum = vec3(0.0);
    float total = 0.0;
    for (int i = -2; i <= 2; ++i) {
        const vec2 p = floor(pos) + vec2(float(i), dy) + 0.5;
        const float dx = p.x - pos.x;
        const float w = exp2(-3.0 * dx * dx);
        sum += fetch(ivec2(floor(p))).rgb * w;
        total += w;
    }
    return sum / total;
}

void ps_filter_lottes()
{
    const vec2 pos = v_tex * u_source_resolution;
    vec3 sum = vec3(0.0);
    for (int j = -1; j <= 1; ++j) {
        const float dy = floor(pos.y) + float(j) + 0.5 - pos.y;
        sum += lottes_line(pos, float(j)) * exp2(-6.0 * dy * dy);
    }
    const int phase = int(target_pixel().x) % 3;
    const vec3 mask = phase == 0 ? vec3(1.3, 0.8, 0.8) : phase == 1 ? vec3(0.8, 1.3, 0.8) : vec3(0.8, 0.8, 1.3);
    o_color = vec4(clamp(sum * mask, 0.0, 1.0), 1.0);
}
#endif

#if defined(ps_4x_rgss)
// Four samples on a rotated grid inside the target pixel's footprint on the source.
void ps_4x_rgss()
{
    const vec2 d = u_src_size / max(u_dst_size, vec2(1.0)) * u_rcp_source_resolution;
    const vec2 o[4] = vec2[4](vec2(-0.125, -0.375), vec2(0.375, -0.125), vec2(0.125, 0.375), vec2(-0.375, 0.125));
    vec3 sum = vec3(0.0);
    for (int i = 0; i < 4; ++i)
        sum += bilinear(v_tex + o[i] * d).rgb;
    o_color = vec4(clamp(sum * 0.25, 0.0, 1.0), 1.0);
}
#endif

#if defined(ps_automagical_supersampling)
// A box filter over the source texels the target pixel covers (at least one), each weighed by the
// part of it inside the footprint.
void ps_automagical_supersampling()
{
    const vec2 ratio = max(u_src_size / max(u_dst_size, vec2(1.0)), vec2(1.0));
    const vec2 lo = v_tex * u_source_resolution - 0.5 * ratio;
    const vec2 hi = lo + ratio;
    const ivec2 first = ivec2(floor(lo));
    const ivec2 last = ivec2(ceil(hi)) - 1;
    vec3 sum = vec3(0.0);
    float total = 0.0;
    for (int y = first.y; y <= min(last.y, first.y + 7); ++y) {
        const float wy = min(hi.y, float(y + 1)) - max(lo.y, float(y));
        for (int x = first.x; x <= min(last.x, first.x + 7); ++x) {
            const float w = wy * (min(hi.x, float(x + 1)) - max(lo.x, float(x)));
            sum += fetch(ivec2(x, y)).rgb * w;
            total += w;
        }
    }
    o_color = vec4(clamp(sum / max(total, 1e-6), 0.0, 1.0), 1.0);
}
#endif

// ----------------------------------------------------------------------------------------------
// FXAA over the whole frame: where the local brightness range is small the pixel stays as it is;
// elsewhere it is blended along the edge direction found from the corner brightnesses, over one or
// two pixel spans, keeping the wider blend only when its brightness stays within the neighbourhood's.

#if defined(ps_fxaa)
void ps_fxaa()
{
    const ivec2 p = ivec2(gl_FragCoord.xy);
    const vec2 rcp = 1.0 / vec2(textureSize(t_source, 0));
    const vec2 uv = (vec2(p) + 0.5) * rcp;
    const vec4 centre = fetch(p);
    const float lm = luma(centre.rgb);
    const float ln = luma(fetch(p + ivec2(0, -1)).rgb), ls = luma(fetch(p + ivec2(0, 1)).rgb);
    const float lw = luma(fetch(p + ivec2(-1, 0)).rgb), le = luma(fetch(p + ivec2(1, 0)).rgb);
    const float lnw = luma(fetch(p + ivec2(-1, -1)).rgb), lne = luma(fetch(p + ivec2(1, -1)).rgb);
    const float lsw = luma(fetch(p + ivec2(-1, 1)).rgb), lse = luma(fetch(p + ivec2(1, 1)).rgb);
    const float lo = min(lm, min(min(ln, ls), min(lw, le)));
    const float hi = max(lm, max(max(ln, ls), max(lw, le)));
    if (hi - lo < max(1.0 / 24.0, hi * 0.125)) {
        o_color = centre;
        return;
    }
    const float cmin = min(lo, min(min(lnw, lne), min(lsw, lse)));
    const float cmax = max(hi, max(max(lnw, lne), max(lsw, lse)));
    vec2 dir = vec2(-((lnw + lne) - (lsw + lse)), (lnw + lsw) - (lne + lse));
    const float reduce = max((lnw + lne + lsw + lse) * 0.25 * 0.125, 1.0 / 128.0);
    const float scale = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);
    dir = clamp(dir * scale, vec2(-8.0), vec2(8.0)) * rcp;
    const vec3 a = 0.5 * (bilinear(uv + dir * (1.0 / 3.0 - 0.5)).rgb + bilinear(uv + dir * (2.0 / 3.0 - 0.5)).rgb);
    const vec3 b = 0.5 * a + 0.25 * (bilinear(uv - dir * 0.5).rgb + bilinear(uv + dir * 0.5).rgb);
    const float lb = luma(b);
    o_color = vec4((lb < cmin || lb > cmax) ? a : b, centre.a);
}
#endif

// ----------------------------------------------------------------------------------------------
// Shade boost: brightness scales, saturation mixes with the grey of the same brightness, contrast
// mixes with mid grey, the fourth value is the gamma. (1, 1, 1, 1) leaves the image as it is.

#if defined(ps_shadeboost)
DECLARE_SHADEBOOST_UNIFORMS
void ps_shadeboost()
{
    const vec4 c = fetch(ivec2(gl_FragCoord.xy));
    vec3 rgb = c.rgb * u_shadeboost.x;
    rgb = mix(vec3(luma(rgb)), rgb, u_shadeboost.z);
    rgb = mix(vec3(0.5), rgb, u_shadeboost.y);
    rgb = pow(clamp(rgb, 0.0, 1.0), vec3(1.0 / max(u_shadeboost.w, 1.0 / 64.0)));
    o_color = vec4(rgb, c.a);
}
#endif

#endif
