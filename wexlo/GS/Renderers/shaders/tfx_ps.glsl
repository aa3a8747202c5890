// The pixel function of hardware draws. The including entry file has set up the bindings header with
// HW_DRAW_FRAGMENT defined, so every selector field is a constant read as bool(PS_NAME) or
// uint(PS_NAME) in expressions only, and has declared the resources through its DECLARE_PS_* macros.
//
// The colour pipeline follows the GS in bytes (0 to 255 as floats), in this order:
//   texel      coordinates (fst U, V or S/Q, T/Q; tcoffsethack; adjs/adjt region offsets), wrap
//              (wms, wmt: the sampler's repeat and clamp, region clamp and region repeat in the
//              shader, region_rect), levels (manual_lod from Q and LODParams, automatic_lod,
//              sw_aniso), filtering (ltf in the shader, otherwise the bound sampler), the texel's
//              own format (pal_fmt through texture 2, depth_fmt, aem_fmt with aem and TEXA,
//              rta_source_correction); texels are rounded to bytes
//   colour     iip picks the interpolated or the provoking vertex's colour; tfx and tcc combine it
//              with the texel; results clamp to 255
//   coverage   aa1 puts the edge coverage (0 to 128) into alpha: always without abe, only where
//              alpha is 128 with it
//   alpha test atst against AREF; a failing pixel keeps what afail says (nothing, colour only,
//              depth only, colour without alpha, with or without depth)
//   fog        fog mixes FOGCOL in by F / 256
//   depth      ztst against the depth read at texture 5, zclamp, zfloor
// and scanmsk drops the even or odd native rows first.
// Fields this function does not act on (blending, shuffles, dithering and the others) pass the colour
// through unchanged.

#define TFX_IO in
#include "tfx_io.glsl"
#include "dest_alpha.glsl"

DECLARE_PS_UNIFORMS
DECLARE_PS_TEXTURES

layout(location = 0) out vec4 o_col0;
// The blend's second source: with afail RGB_ONLY_DSB its alpha says whether the pixel passed the
// alpha test, so that the blend keeps the frame's alpha where it failed.
layout(location = 0, index = 1) out vec4 o_col1;

// Selector values by name.
const uint TFX_MODULATE = 0u, TFX_DECAL = 1u, TFX_HIGHLIGHT = 2u, TFX_HIGHLIGHT2 = 3u, TFX_NONE = 4u;
const uint WM_REGION_CLAMP = 2u, WM_REGION_REPEAT = 3u;
const uint ATST_LEQUAL = 1u, ATST_GEQUAL = 2u, ATST_EQUAL = 3u, ATST_NOTEQUAL = 4u;
const uint AFAIL_KEEP = 0u, AFAIL_FB_ONLY = 1u, AFAIL_ZB_ONLY = 2u, AFAIL_RGB_ONLY = 3u, AFAIL_RGB_ONLY_DSB = 4u,
           AFAIL_RGB_ONLY_SW_Z = 5u;
const uint ZTST_GEQUAL = 2u, ZTST_GREATER = 3u;
const uint AA1_LINE = 1u;

// The shader does its own fetches when the sampler cannot do the wrap, the filter or the format.
// (Selector conditions of more than two terms are summed, not chained with ||: the compiler cannot
// chain specialisation constants that way.)
bool shader_sampling()
{
    return (uint(bool(PS_LTF)) + uint(uint(PS_WMS) >= WM_REGION_CLAMP) + uint(uint(PS_WMT) >= WM_REGION_CLAMP) +
            uint(uint(PS_PAL_FMT) != 0u) + uint(uint(PS_DEPTH_FMT) == 1u) + uint(uint(PS_DEPTH_FMT) == 2u) +
            uint(bool(PS_REGION_RECT))) != 0u;
}

// Normalised texture coordinate of the pixel (1 = the GS texture's width and height).
vec2 texture_coordinate()
{
    vec2 uv = bool(PS_FST) ? tfx_t.xy : tfx_t.xy / tfx_t.w;
    if (bool(PS_TCOFFSETHACK))
        uv += TCOffsetHack;
    if (bool(PS_ADJS))
        uv.x = (uv.x - STRange.x) * STRange.z;
    if (bool(PS_ADJT))
        uv.y = (uv.y - STRange.y) * STRange.w;
    // Region clamp on normalised bounds (colour formats); depth formats clamp whole texels below.
    if (uint(PS_DEPTH_FMT) == 0u) {
        if (uint(PS_WMS) == WM_REGION_CLAMP)
            uv.x = clamp(uv.x, MinMax.x, MinMax.z);
        if (uint(PS_WMT) == WM_REGION_CLAMP)
            uv.y = clamp(uv.y, MinMax.y, MinMax.w);
    }
    return uv;
}

// The GS level of detail: (log2(1 / |Q|) x 2^L) + K, held between the source's first and last level.
float manual_level()
{
    const float q = bool(PS_FST) ? 1.0 : abs(tfx_t.w);
    const float lod = LODParams.x + LODParams.y * -log2(max(q, 1e-30));
    return clamp(lod, LODParams.z, LODParams.w) - LODParams.z;
}

// A GS texel coordinate on an axis in a region mode, wrapped or clamped in whole texels (region clamp
// of colour formats was done on the coordinate already).
int region_texel(int i, uint wm, float lo, float hi)
{
    if (wm == WM_REGION_REPEAT)
        return (i & int(lo)) | int(hi);
    if (wm == WM_REGION_CLAMP && uint(PS_DEPTH_FMT) != 0u)
        return clamp(i, int(lo), int(hi));
    return i;
}

// The texel of a depth texture read as colour: the bytes of Z (32-bit formats) or the RGB5A1 fields of
// its low 16 bits, as a 0 to 1 colour.
vec4 depth_as_colour(float d)
{
    const uint z = uint(clamp(d * exp2(32.0), 0.0, 4294967040.0));
    if (uint(PS_DEPTH_FMT) == 1u)
        return vec4(uvec4(z, z >> 8, z >> 16, z >> 24) & 0xFFu) / 255.0;
    return vec4(vec3(uvec3(z, z >> 5, z >> 10) & 0x1Fu) * 8.0 / 255.0, (z & 0x8000u) != 0u ? 1.0 : 0.0);
}

// A sampled or fetched texel (0 to 1) in GS bytes after its own format: palette, alpha expansion,
// alpha stored doubled.
vec4 texel_bytes(vec4 t)
{
    if (uint(PS_PAL_FMT) != 0u) {
        uint index = uint(t.a * 255.0 + 0.5);
        if (uint(PS_PAL_FMT) == 1u)
            index &= 15u;
        else if (uint(PS_PAL_FMT) == 2u)
            index >>= 4;
        t = texelFetch(t_palette, ivec2(int(index), 0), 0);
    }
    vec4 b = t * 255.0;
    if (bool(PS_RTA_SRC_CORRECTION))
        b.a = t.a * 128.0;
    const bool black = all(lessThan(b.rgb, vec3(0.5)));
    if (uint(PS_AEM_FMT) == 1u)
        b.a = (bool(PS_AEM) && black) ? 0.0 : TA_MaxDepth_Af.x * 255.0;
    else if (uint(PS_AEM_FMT) == 2u)
        b.a = (b.a >= 127.5) ? TA_MaxDepth_Af.y * 255.0 : ((bool(PS_AEM) && black) ? 0.0 : TA_MaxDepth_Af.x * 255.0);
    return b;
}

// One texel by GS texel coordinate at a level of the bound texture. Region modes are wrapped here;
// the plain modes are left to the bound sampler, which is point sampling on this path.
vec4 fetch_texel(ivec2 i, int level)
{
    i.x = region_texel(i.x, uint(PS_WMS), MinMax.x, MinMax.z);
    i.y = region_texel(i.y, uint(PS_WMT), MinMax.y, MinMax.w);
    const vec2 gs_size = WH.xy / exp2(float(level));
    vec2 uv = (vec2(i) + 0.5) / gs_size;
    if (bool(PS_REGION_RECT)) {
        // A source cut from a larger texture: its rectangle (in texels of the texture) bounds the read.
        const vec2 size = vec2(textureSize(t_texture, level));
        uv = (clamp(floor(uv * size), STRange.xy, STRange.zw) + 0.5) / size;
    }
    vec4 t = textureLod(t_texture, uv, float(level));
    if (uint(PS_DEPTH_FMT) == 1u || uint(PS_DEPTH_FMT) == 2u)
        t = depth_as_colour(t.r);
    return texel_bytes(t);
}

vec4 shader_sample(vec2 uv, int level)
{
    const vec2 gs_size = WH.xy / exp2(float(level));
    if (!bool(PS_LTF))
        return fetch_texel(ivec2(floor(uv * gs_size)), level);
    const vec2 st = uv * gs_size - 0.5;
    const ivec2 i0 = ivec2(floor(st));
    vec2 f = st - floor(st);
    // Texel-exact quads: weights snap to one texel except within a thin seam between texels.
    if (bool(PS_SPRITE_COV))
        f = clamp((f - LineCovScale.y) / max(1.0 - 2.0 * LineCovScale.y, 1e-6), 0.0, 1.0);
    const vec4 t00 = fetch_texel(i0, level);
    const vec4 t10 = fetch_texel(i0 + ivec2(1, 0), level);
    const vec4 t01 = fetch_texel(i0 + ivec2(0, 1), level);
    const vec4 t11 = fetch_texel(i0 + ivec2(1, 1), level);
    return mix(mix(t00, t10, f.x), mix(t01, t11, f.x), f.y);
}

// Anisotropic filtering in the shader: up to sw_aniso samples along the footprint's long axis, each
// at the level of its short axis.
vec4 anisotropic_sample(vec2 uv)
{
    const vec2 size = vec2(textureSize(t_texture, 0));
    const vec2 dx = dFdx(uv) * size, dy = dFdy(uv) * size;
    const float lx = length(dx), ly = length(dy);
    const float major = max(lx, ly), minor = max(min(lx, ly), 1e-6);
    const float n = clamp(ceil(major / minor), 1.0, float(uint(PS_ANISOTROPIC_FILTERING)));
    const vec2 axis = (lx > ly ? dFdx(uv) : dFdy(uv));
    const float level = log2(max(major / n, 1e-6));
    vec4 sum = vec4(0.0);
    for (float k = 0.0; k < n; k += 1.0)
        sum += textureLod(t_texture, uv + axis * ((k + 0.5) / n - 0.5), level);
    return sum / n;
}

vec4 sample_texel()
{
    const vec2 uv = texture_coordinate();
    if (shader_sampling()) {
        const int level = bool(PS_MANUAL_LOD) ? int(floor(manual_level() + 0.5)) : 0;
        return floor(shader_sample(uv, level) + 0.5);
    }
    vec4 t;
    if (bool(PS_MANUAL_LOD))
        t = textureLod(t_texture, uv, manual_level());
    else if (uint(PS_ANISOTROPIC_FILTERING) > 1u)
        t = anisotropic_sample(uv);
    else if (bool(PS_AUTOMATIC_LOD))
        t = texture(t_texture, uv);
    else
        t = textureLod(t_texture, uv, 0.0);
    return floor(texel_bytes(t) + 0.5);
}

vec4 texture_function(vec4 c, vec4 t)
{
    const uint tfx = uint(PS_TFX);
    const bool tcc = bool(PS_TCC);
    vec4 r = c;
    if (tfx == TFX_MODULATE) {
        r.rgb = floor(c.rgb * t.rgb / 128.0);
        r.a = tcc ? floor(c.a * t.a / 128.0) : c.a;
    } else if (tfx == TFX_DECAL) {
        r.rgb = t.rgb;
        r.a = tcc ? t.a : c.a;
    } else if (tfx == TFX_HIGHLIGHT || tfx == TFX_HIGHLIGHT2) {
        r.rgb = floor(c.rgb * t.rgb / 128.0) + c.a;
        r.a = !tcc ? c.a : (tfx == TFX_HIGHLIGHT ? c.a + t.a : t.a);
    }
    return min(r, vec4(255.0));
}

bool alpha_passes(float a)
{
    const float aref = FogColor_AREF.a;
    switch (uint(PS_ATST)) {
    case ATST_LEQUAL: return a <= aref;
    case ATST_GEQUAL: return a >= aref;
    case ATST_EQUAL: return abs(a - aref) < 0.5;
    case ATST_NOTEQUAL: return abs(a - aref) >= 0.5;
    default: return true;
    }
}

// RGB_ONLY in one pass: every pixel writes its colour; alpha is blended by the second output's
// alpha, 1 where the test passed and 0 where it failed.
void alpha_test_blend_source(bool passed)
{
    if (uint(PS_AFAIL) == AFAIL_RGB_ONLY_DSB)
        o_col1 = vec4(passed ? 1.0 : 0.0);
}

// Edge coverage of AA1 primitives, 0 to 128; 128 away from the edges.
float aa1_coverage()
{
    const float v = abs(tfx_aa1);
    const float cov = uint(PS_AA1) == AA1_LINE ? 1.0 - v * max(LineCovScale.x, 1e-6) : 1.0 - v;
    return floor(clamp(cov, 0.0, 1.0) * 128.0 + 0.5);
}

void ps_main()
{
    const ivec2 pixel = ivec2(gl_FragCoord.xy);
    const float target_scale = ScaleFactor.z > 0.0 ? ScaleFactor.z : 1.0;
    const uint scanmsk = uint(PS_SCANMSK);
    if (scanmsk >= 2u && (int(floor(gl_FragCoord.y / target_scale)) & 1) == int(scanmsk & 1u))
        discard;
    if (uint(PS_DATE) == 3u && !dest_alpha_primid_passes(texelFetch(t_primid, pixel, 0).r, gl_PrimitiveID))
        discard;

    // Depth first: a shader depth test drops the pixel before anything else is decided.
    float depth = gl_FragCoord.z;
    if (bool(PS_ZCLAMP))
        depth = min(depth, TA_MaxDepth_Af.z);
    if (bool(PS_ZFLOOR))
        depth = floor(depth * exp2(32.0)) * exp2(-32.0);
    const uint ztst = uint(PS_ZTST);
    const bool reads_depth = (uint(ztst == ZTST_GEQUAL) + uint(ztst == ZTST_GREATER) + uint(uint(PS_AFAIL) == AFAIL_FB_ONLY) +
                              uint(uint(PS_AFAIL) == AFAIL_RGB_ONLY_SW_Z)) != 0u;
    const float stored_depth = reads_depth ? texelFetch(t_depth, pixel, 0).r : 0.0;
    if ((ztst == ZTST_GEQUAL && depth < stored_depth) || (ztst == ZTST_GREATER && depth <= stored_depth))
        discard;

    vec4 c = floor(bool(PS_IIP) ? tfx_c : tfx_fc);
    if (uint(PS_TFX) != TFX_NONE)
        c = texture_function(c, sample_texel());

    if (uint(PS_AA1) != 0u) {
        const float cov = aa1_coverage();
        if (!bool(PS_ABE) || c.a == 128.0)
            c.a = cov;
    }

    const bool alpha_passed = alpha_passes(c.a);
    if (!alpha_passed) {
        const uint afail = uint(PS_AFAIL);
        if (afail == AFAIL_KEEP)
            discard;
        const vec4 fb = texelFetch(t_framebuffer, pixel, 0);
        const float fb_alpha = bool(PS_RTA_CORRECTION) ? fb.a * 128.0 : fb.a * 255.0;
        if (afail == AFAIL_ZB_ONLY)
            c = vec4(fb.rgb * 255.0, fb_alpha);
        else if (afail == AFAIL_RGB_ONLY || afail == AFAIL_RGB_ONLY_SW_Z)
            c.a = fb_alpha;
        if (afail == AFAIL_FB_ONLY || afail == AFAIL_RGB_ONLY_SW_Z)
            depth = stored_depth;
    }

    if (bool(PS_FOG)) {
        const float f = floor(tfx_fog * 255.0 + 0.5);
        c.rgb = FogColor_AREF.rgb + floor((c.rgb - FogColor_AREF.rgb) * f / 256.0);
    }

    if (uint(PS_DATE) == 1u || uint(PS_DATE) == 2u) {
        // A primitive-ID pass marks the pixel where the alpha this draw leaves fails the test.
        o_col0 = vec4(dest_alpha_passes(c.a / 255.0, uint(PS_DATE) == 2u, false) ? DEST_ALPHA_PRIMID_OPEN : float(gl_PrimitiveID));
    } else {
        vec4 o = c / 255.0;
        if (bool(PS_RTA_CORRECTION))
            o.a = c.a / 128.0;
        o_col0 = o;
        alpha_test_blend_source(alpha_passed);
    }
    gl_FragDepth = depth;
}
