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
//   blend      the equation (A - B) x C / 128 + D over Cs, Cd, 0 and As, Ad, AFIX, done wholly here
//              or shared with the host blend unit (blend_hw, blend_mix, the accumulation forms), with
//              the coefficient in the second output for dual-source factors; pabe leaves pixels with
//              alpha below 128 unblended
//   frame      dither from the DIMX matrix, then wrap (colclip) or clamp, fba, the 16-bit frame's
//              precision; the colour-clip target holds bytes over 65535 so that sums above 255 survive
//   target     date 5 and 6 test the target's alpha bit (texture 3) and date 3 the primitive marks
//              (texture 4) first; tex_is_fb reads the texel from the target itself; fbmask keeps the
//              masked bits of the target; no_color writes depth only
//   shuffles   a texture shuffle (shuffle, shuffle_across, process_rg/ba, real16src, shuffle_same)
//              takes the two 16-bit texels of the pixel's halves through the colour pipeline and
//              writes their 16-bit forms into the halves; a channel shuffle (channel) takes one byte
//              of the source pixel under it as an 8-bit texel, through the palette
// and scanmsk drops the even or odd native rows first.

#define TFX_IO in
#include "tfx_io.glsl"
#include "dest_alpha.glsl"

DECLARE_PS_UNIFORMS
DECLARE_PS_TEXTURES

layout(location = 0) out vec4 o_col0;
// The second source of dual-source blending: the blend coefficient in rgb, and in alpha the coefficient
// too, or whether the alpha test passed for the alpha-only dual-source fail action.
layout(location = 0, index = 1) out vec4 o_col1;

// Selector values by name.
const uint TFX_MODULATE = 0u, TFX_DECAL = 1u, TFX_HIGHLIGHT = 2u, TFX_HIGHLIGHT2 = 3u, TFX_NONE = 4u;
const uint WM_REGION_CLAMP = 2u, WM_REGION_REPEAT = 3u;
const uint ATST_LEQUAL = 1u, ATST_GEQUAL = 2u, ATST_EQUAL = 3u, ATST_NOTEQUAL = 4u;
const uint AFAIL_KEEP = 0u, AFAIL_FB_ONLY = 1u, AFAIL_ZB_ONLY = 2u, AFAIL_RGB_ONLY = 3u, AFAIL_RGB_ONLY_DSB = 4u,
           AFAIL_RGB_ONLY_SW_Z = 5u;
const uint ZTST_GEQUAL = 2u, ZTST_GREATER = 3u;
const uint AA1_LINE = 1u;
const uint BLEND_CS = 0u, BLEND_CD = 1u;
const uint BLEND_AS = 0u, BLEND_AD = 1u;
// blend_hw without blend_mix, then with it.
const uint HW_SRC_ONE_DST_FACTOR = 1u, HW_SRC_ALPHA_DST_FACTOR = 2u, HW_SRC_DOUBLE = 3u, HW_SRC_HALF_ONE_DST_FACTOR = 4u,
           HW_SRC_INV_DST_BLEND_HALF = 5u, HW_INV_SRC_DST_BLEND_HALF = 6u;
const uint HW_BMIX1_ALPHA_HIGH_ONE = 1u;
const uint DST_FMT_24 = 1u, DST_FMT_16 = 2u;
const uint DITHER_SCALED = 1u, DITHER_UNSCALED = 2u;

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
    return uv;
}

// The GS's log2 of Q: Q's exponent plus a polynomial in its mantissa, which lies up to 0.003 from the
// true log2. The level of detail multiplies that by 2^L: with the true log2 a blend's fraction would
// lie up to 0.02 from the GS's, five steps of a byte between levels of sharp contrast.
float gs_log2(float q)
{
    const uint bits = floatBitsToUint(q);
    const float e = float((bits >> 23) & 0xFFu) - 127.0;
    const float m = uintBitsToFloat((bits & 0x7FFFFFu) | 0x3F800000u);
    return (m - 1.0) * ((m * 0.204446 - 1.0491306) * m + 2.2833028) + e;
}

// The GS level of detail: (log2(1 / |Q|) x 2^L) + K, held between the source's first and last level.
float manual_level()
{
    const float q = bool(PS_FST) ? 1.0 : tfx_t.w;
    const float lod = LODParams.x - LODParams.y * gs_log2(q);
    return clamp(lod, LODParams.z, LODParams.w) - LODParams.z;
}

// A GS texel coordinate on an axis in a region mode, wrapped or clamped in whole texels as the GS
// does: each texel a bilinear read takes is clamped on its own. The bounds are those of the first
// level bound (`size` texels on the axis); each level below halves them. Colour formats hold the
// clamp's bounds normalised, a little inside the first and last texel.
int region_texel(int i, uint wm, float lo, float hi, float size, int level)
{
    if (wm == WM_REGION_REPEAT)
        return (i & (int(lo) >> level)) | (int(hi) >> level);
    if (wm == WM_REGION_CLAMP) {
        const vec2 bounds = uint(PS_DEPTH_FMT) == 0u ? floor(vec2(lo, hi) * size) : vec2(lo, hi);
        // Raised to the minimum, then lowered to the maximum: a minimum above the maximum clamps to
        // the maximum, as on the GS (clamp() leaves crossed bounds undefined).
        return min(max(i, int(bounds.x) >> level), int(bounds.y) >> level);
    }
    return i;
}

// The texel of a depth texture read as colour: the bytes of Z (32-bit formats) or the RGB5A1 fields of
// its low 16 bits, as a 0 to 1 colour. Depth 1.0 is Z 0xFFFFFFFF, as the conversions read it.
vec4 depth_as_colour(float d)
{
    const uint z = d >= 1.0 ? 0xFFFFFFFFu : uint(max(d, 0.0) * exp2(32.0));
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

// Reading the target it draws, a pixel centre falls on the GS's whole texel coordinate, which the
// interpolation may miss by a hair, and the texel beside it may be drawn already. The GS's
// coordinates have four fractional bits, so a 1/256 nudge finds the texel the GS reads.
float frame_texel_nudge()
{
    return bool(PS_TEX_IS_FB) ? 1.0 / 256.0 : 0.0;
}

// A shuffle's source is not of the GS texture's size: it scales the GS coordinate to its own. So does
// any bound texture holding more than the GS texture (a target or a depth buffer read as one):
// STScale is the part of it the GS texture covers. A source cut from a larger one (region_rect) and
// an axis cut to a region (adjs, adjt) were mapped onto the texture already.
vec2 target_source_scale()
{
    if (bool(PS_SHUFFLE))
        return STScale;
    if (bool(PS_REGION_RECT))
        return vec2(1.0);
    return vec2(bool(PS_ADJS) ? 1.0 : STScale.x, bool(PS_ADJT) ? 1.0 : STScale.y);
}

// The draw's texture at a normalised coordinate; a draw that samples the target it writes reads the
// target itself (texture 3, behind the barrier), texel by texel: a texel is the pixel at the same GS
// coordinate, at the target's scale.
vec4 source_read(vec2 uv, float level)
{
    if (bool(PS_TEX_IS_FB))
        return texelFetch(t_framebuffer, ivec2(floor(uv * WH.xy) * max(ScaleFactor.z, 1.0)), 0);
    return textureLod(t_texture, uv * target_source_scale(), level);
}

// The GS size of a level of the bound texture. WH holds the size of the GS texture's level 0; with
// levels chosen by the shader the bound texture starts at the first level read (LODParams.z). An axis
// cut to a region (adjs, adjt) holds only the region, whose coordinates were mapped onto it.
vec2 level_size(int level)
{
    vec2 size = WH.xy / exp2(float(level) + (bool(PS_MANUAL_LOD) ? LODParams.z : 0.0));
    if (bool(PS_ADJS))
        size.x /= STRange.z;
    if (bool(PS_ADJT))
        size.y /= STRange.w;
    return size;
}

// One texel by GS texel coordinate at a level of the bound texture. Region modes are wrapped here;
// the plain modes are left to the bound sampler, which is point sampling on this path.
vec4 fetch_texel(ivec2 i, int level)
{
    const vec2 first_size = level_size(0);
    i.x = region_texel(i.x, uint(PS_WMS), MinMax.x, MinMax.z, first_size.x, level);
    i.y = region_texel(i.y, uint(PS_WMT), MinMax.y, MinMax.w, first_size.y, level);
    const vec2 gs_size = level_size(level);
    if (bool(PS_REGION_RECT)) {
        // Cut from a larger texture, the source cannot leave repeat to the sampler (GS sizes are
        // powers of two).
        const ivec2 n = max(ivec2(gs_size), ivec2(1));
        if (uint(PS_WMS) == 0u)
            i.x &= n.x - 1;
        if (uint(PS_WMT) == 0u)
            i.y &= n.y - 1;
    }
    vec2 uv = (vec2(i) + 0.5) / gs_size;
    if (bool(PS_REGION_RECT)) {
        // A source cut from a larger texture: GS texel i lies at the rectangle's corner plus i (in
        // texels of the texture, at its scale), and the rectangle bounds the read.
        const vec2 size = vec2(textureSize(t_texture, level));
        const vec2 texel = STRange.xy + floor(uv * WH.zw / exp2(float(level)));
        uv = (clamp(texel, STRange.xy, STRange.zw) + 0.5) / size;
    }
    vec4 t = source_read(uv, float(level));
    if (uint(PS_DEPTH_FMT) == 1u || uint(PS_DEPTH_FMT) == 2u)
        t = depth_as_colour(t.r);
    return texel_bytes(t);
}

// The coordinate in whole sixteenths of a level's texels, as the GS filters it. Fixed-point
// coordinates are whole sixteenths at the vertices and step evenly: the nudge gives back what
// interpolation loses below a sixteenth (far less than a 1024th of one, even 1024 texels along), which
// would otherwise move a weight or a texel. It stays a 256th so that a coordinate truly a 64th short
// of a sixteenth (a step that is not whole sixteenths) is still cut below it. A coordinate divided by
// Q is a float's, cut where it falls.
vec2 gs_sixteenths(vec2 uv, int level)
{
    return floor(uv * level_size(level) * 16.0 + (bool(PS_FST) ? 1.0 / 256.0 : 0.0)) / 16.0;
}

vec4 bilinear_at(vec2 p, int level);

vec4 shader_sample(vec2 uv, int level)
{
    const vec2 gs_size = level_size(level);
    if (!bool(PS_LTF))
        return fetch_texel(ivec2(floor(uv * gs_size + frame_texel_nudge())), level);
    if (!bool(PS_SPRITE_COV))
        return bilinear_at(gs_sixteenths(uv, level), level);
    const vec2 st = uv * gs_size - 0.5;
    const ivec2 i0 = ivec2(floor(st));
    // Texel-exact quads: weights snap to one texel except within a thin seam between texels.
    const vec2 f = clamp((st - floor(st) - LineCovScale.y) / max(1.0 - 2.0 * LineCovScale.y, 1e-6), 0.0, 1.0);
    const vec4 t00 = fetch_texel(i0, level);
    const vec4 t10 = fetch_texel(i0 + ivec2(1, 0), level);
    const vec4 t01 = fetch_texel(i0 + ivec2(0, 1), level);
    const vec4 t11 = fetch_texel(i0 + ivec2(1, 1), level);
    return mix(mix(t00, t10, f.x), mix(t01, t11, f.x), f.y);
}

// The GS between two levels: level l read at its texel coordinate p, level l + 1 at p halved, each
// filtered in its own texels (half a texel off, weights in sixteenths); the two mixed by the level's
// fraction in 1/32768 steps. Everything is rounded down as the GS's integer arithmetic is.
vec4 lerp16(vec4 a, vec4 b, float w) { return a + floor((b - a) * w / 16.0); }
vec4 texel_at(ivec2 i, int level) { return floor(fetch_texel(i, level) + 0.5); }
vec4 bilinear_at(vec2 p, int level)
{
    const vec2 st = p - 0.5;
    const ivec2 i0 = ivec2(floor(st));
    const vec2 w = floor((st - floor(st)) * 16.0);
    return lerp16(lerp16(texel_at(i0, level), texel_at(i0 + ivec2(1, 0), level), w.x),
                  lerp16(texel_at(i0 + ivec2(0, 1), level), texel_at(i0 + ivec2(1, 1), level), w.x), w.y);
}
vec4 level_pair_sample(vec2 uv, float level)
{
    const int l = int(floor(level));
    const float fraction = floor(floor((level - float(l)) * 65536.0) / 2.0);
    const vec2 p = gs_sixteenths(uv, l);
    const bool second = fraction > 0.0;
    if (!bool(PS_LTF)) {
        const vec4 c0 = texel_at(ivec2(floor(p)), l);
        if (!second)
            return c0;
        return c0 + floor((texel_at(ivec2(floor(p * 0.5)), l + 1) - c0) * fraction / 32768.0);
    }
    const vec4 c0 = bilinear_at(p, l);
    if (!second)
        return c0;
    return c0 + floor((bilinear_at(p * 0.5, l + 1) - c0) * fraction / 32768.0);
}

// Anisotropic filtering in the shader: up to sw_aniso samples along the footprint's long axis, each
// at the level of its short axis.
vec4 anisotropic_sample(vec2 uv)
{
    const vec2 size = vec2(textureSize(t_texture, 0));
    const vec2 dx = dFdx(uv) * size, dy = dFdy(uv) * size;
    const float lx = length(dx), ly = length(dy);
    const float major = max(lx, ly), minor = max(min(lx, ly), 1e-6);
    // The footprint's ratio, short of rounding: an isotropic footprint takes one sample, not two.
    const float n = clamp(ceil(major / minor - 1.0 / 64.0), 1.0, float(uint(PS_ANISOTROPIC_FILTERING)));
    const vec2 axis = (lx > ly ? dFdx(uv) : dFdy(uv));
    const float level = log2(max(major / n, 1e-6));
    vec4 sum = vec4(0.0);
    for (float k = 0.0; k < n; k += 1.0)
        sum += textureLod(t_texture, uv + axis * ((k + 0.5) / n - 0.5), level);
    return sum / n;
}

vec4 sample_texel_at(vec2 uv)
{
    if (bool(PS_MANUAL_LOD) && LevelBlend != 0.0)
        return floor(level_pair_sample(uv, manual_level()) + 0.5);
    if (shader_sampling() || bool(PS_TEX_IS_FB)) {
        const int level = bool(PS_MANUAL_LOD) ? int(floor(manual_level() + 0.5)) : 0;
        return floor(shader_sample(uv, level) + 0.5);
    }
    vec4 t;
    uv *= target_source_scale();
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

vec4 sample_texel() { return sample_texel_at(texture_coordinate()); }

// The texture function of the colour c (bytes) and the texel t. Its products take the colour in the
// GS's 1/128 steps (c7): a Gouraud colour keeps its fraction there, as the GS's 8.7 colour does.
vec4 texture_function(vec4 c, vec4 c7, vec4 t)
{
    const uint tfx = uint(PS_TFX);
    const bool tcc = bool(PS_TCC);
    vec4 r = c;
    if (tfx == TFX_MODULATE) {
        r.rgb = floor(c7.rgb * t.rgb / 16384.0);
        r.a = tcc ? floor(c7.a * t.a / 16384.0) : c.a;
    } else if (tfx == TFX_DECAL) {
        r.rgb = t.rgb;
        r.a = tcc ? t.a : c.a;
    } else if (tfx == TFX_HIGHLIGHT || tfx == TFX_HIGHLIGHT2) {
        r.rgb = floor(c7.rgb * t.rgb / 16384.0) + c.a;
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

// Edge coverage of AA1 primitives: 128 inside a triangle; on its edges and across a line 1 less the
// distance d along the minor axis from the edge or line, in the GS's 16-bit steps taken down to 7 bits
// (0 to 127). A line's nearer pixel takes what its farther one leaves: 65535 less d's steps.
float aa1_coverage()
{
    const float v = abs(tfx_aa1);
    if (uint(PS_AA1) != AA1_LINE) {
        if (v == 0.0)
            return 128.0;
        return floor(floor(clamp(1.0 - v, 0.0, 1.0) * 65535.0) / 512.0);
    }
    const float d = clamp(v * max(LineCovScale.x, 1e-6), 0.0, 1.0);
    const float steps = d < 0.5 ? 65535.0 - floor(d * 65535.0) : floor((1.0 - d) * 65535.0);
    return floor(steps / 512.0);
}

// ---- blending and the frame write ----

// What the equation reads of the target: its colour, and its alpha when it is a coefficient. The
// renderer binds the target behind a barrier for every draw whose equation still reads it here.
bool blend_reads_cd()
{
    return (uint(uint(PS_BLEND_A) == BLEND_CD) + uint(uint(PS_BLEND_B) == BLEND_CD) + uint(uint(PS_BLEND_D) == BLEND_CD)) != 0u;
}
bool blend_reads_ad()
{
    return uint(PS_BLEND_C) == BLEND_AD && (uint(PS_BLEND_A) != uint(PS_BLEND_B) || bool(PS_A_MASKED));
}

// The target's pixel in GS bytes: colour (in colour-clip form beyond 255) and alpha (undoubled).
vec4 target_bytes(ivec2 pixel)
{
    const vec4 fb = texelFetch(t_framebuffer, pixel, 0);
    vec4 d;
    d.rgb = floor(fb.rgb * (bool(PS_COLCLIP_HW) ? 65535.0 : 255.0) + 0.5);
    d.a = floor(fb.a * 255.0 + 0.5);
    if (bool(PS_RTA_CORRECTION))
        d.a = floor(d.a * (128.0 / 255.0) + 0.5);
    if (uint(PS_DST_FMT) == DST_FMT_24)
        d.a = 128.0;
    return d;
}

vec3 blend_operand(uint sel, vec3 cs, vec3 cd)
{
    return sel == BLEND_CS ? cs : (sel == BLEND_CD ? cd : vec3(0.0));
}

// The equation on the selector's operands, in bytes. The product rounds down as the GS's does; the
// reverse-subtract forms, whose host blend subtracts this share, round it up instead so that the
// difference comes out as the GS's.
vec3 blend_equation(vec3 cs, vec3 cd, float coef)
{
    const vec3 ab = blend_operand(uint(PS_BLEND_A), cs, cd) - blend_operand(uint(PS_BLEND_B), cs, cd);
    const vec3 scaled = ab * coef / 128.0;
    return (bool(PS_ROUND_INV) ? ceil(scaled) : floor(scaled)) + blend_operand(uint(PS_BLEND_D), cs, cd);
}

// Blends the colour c (bytes) as far as this function's share goes and returns the second output;
// raw_share says that the host blend unit takes c.rgb as it stands (a normalised value, not bytes).
vec4 blend_colour(inout vec4 c, ivec2 pixel, out bool raw_share)
{
    raw_share = false;
    const bool reads = blend_reads_cd() || blend_reads_ad();
    const vec4 d = reads ? target_bytes(pixel) : vec4(0.0);
    const float as = bool(PS_FIXED_ONE_A) ? 128.0 : c.a;
    const uint csel = uint(PS_BLEND_C);
    const float coef = csel == BLEND_AS ? as : (csel == BLEND_AD ? d.a : TA_MaxDepth_Af.w * 128.0);
    const float k = coef / 128.0;
    // Below 128 the source alpha leaves the pixel unblended: the host share drops out with it.
    const bool unblended = bool(PS_PABE) && c.a < 128.0;

    vec4 second = vec4(k);
    const vec3 cs = c.rgb;
    if (!unblended)
        c.rgb = blend_equation(cs, d.rgb, coef);

    const uint hw = uint(PS_BLEND_HW);
    if (uint(PS_BLEND_MIX) != 0u) {
        // Cs x C - Cd x (C - 1) for a coefficient above 1.
        if (hw == HW_BMIX1_ALPHA_HIGH_ONE)
            second = vec4(k - 1.0);
    } else if (hw == HW_SRC_ONE_DST_FACTOR) {
        // Cd x 1 + Cd x C.
        raw_share = true;
        c.rgb = vec3(1.0);
    } else if (hw == HW_SRC_ALPHA_DST_FACTOR) {
        // Cd x out + Cd x min(C, 1): the part of C above 1 goes through the colour.
        raw_share = true;
        c.rgb = vec3(max(k - 1.0, 0.0));
        second = vec4(min(k, 1.0));
    } else if (hw == HW_SRC_DOUBLE) {
        // The host multiplies by Ad / 255 where the GS means Ad / 128.
        raw_share = true;
        c.rgb = cs / 128.0;
    } else if (hw == HW_SRC_HALF_ONE_DST_FACTOR) {
        // Half of Cd x (1 + C); a second pass doubles it.
        raw_share = true;
        c.rgb = vec3(0.5);
        second = vec4(k * 0.5);
    } else if (hw == HW_SRC_INV_DST_BLEND_HALF) {
        // Half of Cs x C - Cd x (C - 1), doubled by the second pass.
        raw_share = true;
        c.rgb = cs * k * (0.5 / 255.0);
        second = vec4((k - 1.0) * 0.5);
    } else if (hw == HW_INV_SRC_DST_BLEND_HALF) {
        // Half of Cd x C - Cs x (C - 1), doubled by the second pass.
        raw_share = true;
        c.rgb = cs * (k - 1.0) * (0.5 / 255.0);
        second = vec4(k * 0.5);
    }
    // With pabe the host adds the target only where the pixel is blended.
    if (bool(PS_PABE))
        second = vec4(unblended ? 0.0 : 1.0);
    return second;
}

// Whether the colour this function leaves is the pixel's final colour: the equation is done here in
// full, with no host share left.
bool blend_final_here()
{
    return blend_reads_cd() && uint(PS_BLEND_MIX) == 0u && uint(PS_BLEND_HW) == 0u;
}

// The dither matrix entry of the pixel: per GS pixel (scaled), or per target pixel (unscaled).
float dither_value()
{
    const float scale = ScaleFactor.z > 0.0 ? ScaleFactor.z : 1.0;
    const vec2 p = uint(PS_DITHER) == DITHER_SCALED ? floor(gl_FragCoord.xy / scale) : floor(gl_FragCoord.xy);
    const ivec2 i = ivec2(p) & 3;
    return DitherMatrix[i.y][i.x];
}

// The frame write of the GS on the blended colour (bytes): dither, wrap or clamp, fba, and the 16-bit
// frame's five bits a channel and one alpha bit.
vec4 frame_colour(vec4 c)
{
    const uint dither = uint(PS_DITHER);
    if (dither == DITHER_SCALED || dither == DITHER_UNSCALED)
        c.rgb += dither_value();
    if (bool(PS_COLCLIP))
        c.rgb = c.rgb - 256.0 * floor(c.rgb / 256.0);
    else if (!bool(PS_COLCLIP_HW))
        c.rgb = clamp(c.rgb, 0.0, 255.0);
    if (bool(PS_FBA) && uint(PS_DST_FMT) != DST_FMT_24 && c.a < 128.0)
        c.a += 128.0;
    if (uint(PS_DST_FMT) == DST_FMT_16) {
        // One alpha bit. The colour keeps five bits where no host blend follows; a host blend's sum is
        // cut to five bits when the frame is written back.
        c.a = c.a >= 128.0 ? 128.0 : 0.0;
        if (dither != 3u && blend_final_here())
            c.rgb = floor(c.rgb / 8.0) * 8.0;
    }
    return c;
}

// The colour in the target's form.
vec4 target_output(vec4 c)
{
    vec4 o;
    o.rgb = c.rgb / (bool(PS_COLCLIP_HW) ? 65535.0 : 255.0);
    o.a = bool(PS_RTA_CORRECTION) ? c.a / 128.0 : c.a / 255.0;
    return o;
}

// ---- The frame side: the target's alpha test, shuffles, channel fetches and the frame mask ----

const uint DATE_BARRIER_DATM1 = 6u;
const uint CHANNEL_RED = 1u, CHANNEL_ALPHA = 4u, CHANNEL_RGB = 5u, CHANNEL_GXBY = 6u;

// The destination alpha test read from the target itself (behind the barrier). A texture shuffle
// that writes the low halves tests the alpha bit of those 16-bit pixels, bit 7 of green.
bool dest_alpha_frame_passes(ivec2 pixel)
{
    const vec4 fb = texelFetch(t_framebuffer, pixel, 0);
    const bool rg = bool(PS_WRITE_RG);
    return dest_alpha_passes(rg ? fb.g : fb.a, uint(PS_DATE) == DATE_BARRIER_DATM1, bool(PS_RTA_CORRECTION) && !rg);
}

// A 16-bit pixel (5:5:5:1) as the GS expands it when it reads it as a texel: alpha from TEXA.
vec4 colour_of_16(uint v)
{
    vec4 c = vec4(uvec4(v, v >> 5, v >> 10, 0u) & 0x1Fu) * 8.0;
    if ((v & 0x8000u) != 0u)
        c.a = TA_MaxDepth_Af.y * 255.0;
    else
        c.a = (bool(PS_AEM) && (v & 0x7FFFu) == 0u) ? 0.0 : TA_MaxDepth_Af.x * 255.0;
    return floor(c + 0.5);
}

// A colour as the GS stores it in a 16-bit pixel.
uint sixteen_of(vec4 c)
{
    const uvec4 b = uvec4(clamp(c, 0.0, 255.0));
    return (b.r >> 3) | ((b.g >> 3) << 5) | ((b.b >> 3) << 10) | ((b.a >> 7) << 15);
}

// The 16-bit pixel that holds half h of the 32-bit pixel p (GS pixels from the target's origin), in
// a 16-bit view of the same memory and width. A column of either format holds the same words, each
// 32-bit pixel (x, y) of a block being 16-bit pixels (x, y) and (x + 8, y) of the same column, but
// the blocks of a page lie transposed: 32-bit block (bx, by) of a 64 x 32 page is 16-bit block
// (by, bx) of a 64 x 64 page.
ivec2 sixteen_bit_pixel(ivec2 p, int h)
{
    const ivec2 local = p & ivec2(63, 31);
    const ivec2 block = local >> 3;
    return ivec2(64 * (p.x >> 6) + 16 * block.y + (local.x & 7) + 8 * h, 64 * (p.y >> 5) + 8 * block.x + (local.y & 7));
}

// The texels of a texture shuffle for the two halves of the 32-bit pixel: rg feeds its low half (the
// 16-bit pixel in R and G), ba its high half. A 32-bit target read as 16 bits holds a 16-bit texel
// in each half of its pixels. A real 16-bit source is read at the texels the two 16-bit pixels of
// this one were drawn from: the draw moves every 16-bit pixel by one offset, which the coordinate
// gives less its step per pixel (texel_step, 1 or 2 per GS pixel: the draw halved one axis). The
// redrawn shuffle's rectangles lie on multiples of 8 on both sides, so the offset is one too, and
// the coordinate's own fraction (under one texel) drops out.
void shuffle_sources(out vec4 rg, out vec4 ba, vec2 texel_step)
{
    vec4 lo, hi;
    if (bool(PS_READ16_SRC)) {
        const float target_scale = ScaleFactor.z > 0.0 ? ScaleFactor.z : 1.0;
        const vec2 p = gl_FragCoord.xy / target_scale;
        const vec2 offset = 8.0 * floor((texture_coordinate() * WH.xy - texel_step * target_scale * p) / 8.0 + 0.5);
        const ivec2 pixel = ivec2(floor(p));
        lo = sample_texel_at((vec2(sixteen_bit_pixel(pixel, 0)) + offset + 0.5) / WH.xy);
        hi = sample_texel_at((vec2(sixteen_bit_pixel(pixel, 1)) + offset + 0.5) / WH.xy);
    } else {
        const uvec4 t = uvec4(sample_texel());
        lo = colour_of_16(t.r | (t.g << 8));
        hi = colour_of_16(t.b | (t.a << 8));
    }
    rg = bool(PS_SHUFFLE_ACROSS) ? hi : lo;
    ba = bool(PS_SHUFFLE_ACROSS) ? lo : hi;
}

// The two 16-bit results of a texture shuffle in the bytes of the 32-bit pixel.
vec4 shuffle_output(vec4 rg, vec4 ba)
{
    const uint l = sixteen_of(rg), h = sixteen_of(ba);
    return vec4(uvec4(l, l >> 8, h, h >> 8) & 0xFFu);
}

// One byte of the 32-bit word at pixel p (GS pixels, the buffer viewed as 32-bit words) of the
// 16-bit depth buffer bound as the texture: byte k of the word is byte k & 1 of the depth of its
// half k >> 1. Depth pages order their blocks as colour pages do but for bits 3 and 4 of the block
// number (8 blocks further in y of a 32-bit page, 2 in x; 16 blocks further in y of a 16-bit page),
// on top of the transposed order of a 16-bit page (see sixteen_bit_pixel).
uint depth_channel_byte(ivec2 p, uint k)
{
    const ivec2 local = p & ivec2(63, 31);
    const ivec2 block = (local >> 3) ^ ivec2(4, 2);
    const ivec2 z_pixel = ivec2(64 * (p.x >> 6) + 16 * block.y + (local.x & 7) + 8 * int(k >> 1), 64 * (p.y >> 5) + 8 * block.x + (local.y & 7));
    const float target_scale = ScaleFactor.z > 0.0 ? ScaleFactor.z : 1.0;
    const float d = texelFetch(t_texture, ivec2(vec2(z_pixel) * target_scale), 0).r;
    const uint z = uint(clamp(d * exp2(32.0), 0.0, 4294967040.0));
    return (z >> (8u * (k & 1u))) & 0xFFu;
}

// A channel shuffle: one byte of the source pixel under this one (plus the shuffle's offset) as an
// 8-bit texel, through the palette when there is one.
vec4 channel_texel()
{
    const ivec2 pos = ivec2(floor(gl_FragCoord.xy + ChannelShuffleOffset));
    if (bool(PS_URBAN_CHAOS_HLE) || bool(PS_VESPARY_HLE)) {
        // The source is a 16-bit depth buffer read as 32-bit words.
        const float target_scale = ScaleFactor.z > 0.0 ? ScaleFactor.z : 1.0;
        const uint index = depth_channel_byte(ivec2(floor(vec2(pos) / target_scale)), uint(PS_CHANNEL_FETCH) - CHANNEL_RED);
        if (uint(PS_PAL_FMT) != 0u)
            return floor(texelFetch(t_palette, ivec2(int(index), 0), 0) * 255.0 + 0.5);
        return vec4(float(index));
    }
    const vec4 s = bool(PS_TEX_IS_FB) ? texelFetch(t_framebuffer, pos, 0) : texelFetch(t_texture, pos, 0);
    uvec4 b = uvec4(floor(s * 255.0 + 0.5));
    if (bool(PS_RTA_SRC_CORRECTION))
        b.a = uint(floor(s.a * 128.0 + 0.5));
    const uint ch = uint(PS_CHANNEL_FETCH);
    if (ch == CHANNEL_RGB)
        return vec4(b);
    uint index;
    if (ch == CHANNEL_GXBY)
        index = ((b.g >> uint(ChannelShuffle.y)) | (b.b << uint(ChannelShuffle.w))) & 0xFFu;
    else
        index = b[min(ch, CHANNEL_ALPHA) - CHANNEL_RED];
    if (uint(PS_PAL_FMT) != 0u)
        return floor(texelFetch(t_palette, ivec2(int(index), 0), 0) * 255.0 + 0.5);
    return vec4(float(index));
}

// Bits the frame mask keeps of the target.
vec4 apply_fbmask(vec4 c, ivec2 pixel)
{
    const uvec4 m = uvec4(FbMask) & 0xFFu;
    const uvec4 keep = uvec4(target_bytes(pixel)) & m;
    return vec4((uvec4(max(c, 0.0)) & ~m) | keep);
}

void ps_main()
{
    // Taken before anything can discard: the step of the texel coordinate per target pixel.
    const vec2 texel_step = bool(PS_READ16_SRC) ? vec2(dFdx(texture_coordinate().x), dFdy(texture_coordinate().y)) * WH.xy : vec2(0.0);
    const ivec2 pixel = ivec2(gl_FragCoord.xy);
    const float target_scale = ScaleFactor.z > 0.0 ? ScaleFactor.z : 1.0;
    const uint scanmsk = uint(PS_SCANMSK);
    if (scanmsk >= 2u && (int(floor(gl_FragCoord.y / target_scale)) & 1) == int(scanmsk & 1u))
        discard;
    if (uint(PS_DATE) == 3u && !dest_alpha_primid_passes(texelFetch(t_primid, pixel, 0).r, gl_PrimitiveID))
        discard;
    if (uint(PS_DATE) >= 5u && !dest_alpha_frame_passes(pixel))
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

    // The GS's colour is a byte a channel: one interpolated outside the vertices' range (a line's first
    // pixel lies up to half a pixel before its first vertex) saturates there.
    const vec4 c_in = bool(PS_IIP) ? tfx_c : tfx_fc;
    vec4 c = clamp(floor(c_in), 0.0, 255.0);
    const vec4 c7 = clamp(floor(c_in * 128.0), 0.0, 32640.0);
    // A texture shuffle carries a second colour, that of the pixel's high half (c is its low half).
    const bool two_halves = bool(PS_SHUFFLE) && !bool(PS_SHUFFLE_SAME);
    vec4 c_high = c;
    if (two_halves) {
        vec4 rg, ba;
        shuffle_sources(rg, ba, texel_step);
        c_high = texture_function(c, c7, ba);
        c = texture_function(c, c7, rg);
    } else if (uint(PS_TFX) != TFX_NONE) {
        c = texture_function(c, c7, uint(PS_CHANNEL_FETCH) != 0u ? channel_texel() : sample_texel());
    }

    if (uint(PS_AA1) != 0u) {
        const float cov = aa1_coverage();
        if (!bool(PS_ABE) || c.a == 128.0)
            c.a = cov;
    }

    // The alpha-only dual-source fail action draws the pixel; the host blend keeps the target's alpha.
    const bool alpha_dsb_fail = !alpha_passes(c.a) && uint(PS_AFAIL) == AFAIL_RGB_ONLY_DSB && !bool(PS_NO_COLOR);
    // A pixel that fails into RGB only is blended with its own alpha (the coefficient and PABE read
    // it); the target's alpha replaces it in the frame write.
    bool keeps_frame_alpha = false;
    float frame_alpha = 0.0;
    // A pixel that fails into depth only keeps the target's value as it is (the blend is all here).
    bool keeps_frame = false;
    if (!alpha_passes(c.a) && !alpha_dsb_fail) {
        const uint afail = uint(PS_AFAIL);
        // A pass that writes no colour (the depth pass of the dual-source form) keeps nothing of a
        // failing pixel either.
        if (afail == AFAIL_KEEP || (afail == AFAIL_RGB_ONLY_DSB && bool(PS_NO_COLOR)))
            discard;
        const vec4 fb = texelFetch(t_framebuffer, pixel, 0);
        const float fb_alpha = bool(PS_RTA_CORRECTION) ? fb.a * 128.0 : fb.a * 255.0;
        if (afail == AFAIL_ZB_ONLY) {
            c = vec4(fb.rgb * 255.0, fb_alpha);
            keeps_frame = true;
        } else if (afail == AFAIL_RGB_ONLY || afail == AFAIL_RGB_ONLY_SW_Z) {
            keeps_frame_alpha = true;
            frame_alpha = fb_alpha;
        }
        if (afail == AFAIL_FB_ONLY || afail == AFAIL_RGB_ONLY_SW_Z)
            depth = stored_depth;
    }

    if (bool(PS_FOG)) {
        const float f = floor(tfx_fog * 255.0 + 0.5);
        c.rgb = FogColor_AREF.rgb + floor((c.rgb - FogColor_AREF.rgb) * f / 256.0);
        c_high.rgb = FogColor_AREF.rgb + floor((c_high.rgb - FogColor_AREF.rgb) * f / 256.0);
    }
    if (bool(PS_SHUFFLE))
        c = two_halves ? shuffle_output(c, c_high) : shuffle_output(c, c);

    if (uint(PS_DATE) == 1u || uint(PS_DATE) == 2u) {
        // A primitive-ID pass marks the pixel where the alpha this draw leaves fails the test.
        const float left = keeps_frame_alpha ? frame_alpha : c.a;
        o_col0 = vec4(dest_alpha_passes(left / 255.0, uint(PS_DATE) == 2u, false) ? DEST_ALPHA_PRIMID_OPEN : float(gl_PrimitiveID));
    } else {
        if (bool(PS_NO_COLOR)) {
            // A pass that writes only depth.
            o_col0 = vec4(0.0);
            o_col1 = vec4(0.0);
            gl_FragDepth = depth;
            return;
        }
        if (keeps_frame) {
            o_col0 = texelFetch(t_framebuffer, pixel, 0);
            o_col1 = vec4(0.0);
            gl_FragDepth = depth;
            return;
        }
        bool raw_share;
        o_col1 = blend_colour(c, pixel, raw_share);
        if (uint(PS_AFAIL) == AFAIL_RGB_ONLY_DSB)
            o_col1.a = alpha_dsb_fail ? 0.0 : 1.0;
        if (raw_share) {
            // The host blend finishes the colour; the mask can keep only alpha bits here.
            vec4 f = frame_colour(vec4(0.0, 0.0, 0.0, c.a));
            if (keeps_frame_alpha)
                f.a = frame_alpha;
            if (bool(PS_FBMASK))
                f.a = apply_fbmask(f, pixel).a;
            o_col0 = vec4(c.rgb, target_output(f).a);
        } else {
            vec4 f = frame_colour(c);
            if (keeps_frame_alpha)
                f.a = frame_alpha;
            if (bool(PS_FBMASK))
                f = apply_fbmask(f, pixel);
            o_col0 = target_output(f);
        }
    }
    gl_FragDepth = depth;
}
