// The pixel function of hardware draws as the Vulkan device builds it, after its shader header and one
// "#define PS_NAME value" line per field of the pixel selector. The constant block is the renderer's
// PSConstantBuffer (set 0, binding 1); the draw's texture and palette are set 1, bindings 0 and 1, the
// primitive-ID image binding 3.
//
// What the function does with its selector: texture fetch (S/Q, T/Q or fst coordinates, clamped for
// the region-clamp wrap modes), 8- and 4-bit palettes, the alpha expansion of 24- and 16-bit texels
// (aem_fmt, aem), the texture functions (tfx, tcc), the alpha test (atst with the GS comparisons, a
// failing pixel dropped when afail keeps nothing), fog, dithering, colour clip (wrapping instead of
// clamping), FBA, alpha correction, the scan mask, depth clamping, the destination alpha test by
// primitive IDs (date 1 to 3), the second colour for dual-source blending, and no colour output at all.
// The other selector fields are accepted and do not change the result yet.

#define TFX_IO in
#include "tfx_io.glsl"
#include "dest_alpha.glsl"

layout(std140, set = 0, binding = 1) uniform PSUniforms
{
    vec4 FogColor_AREF;
    vec4 WH;
    vec4 TA_MaxDepth_Af;
    ivec4 FbMask;
    vec4 HalfTexel;
    vec4 MinMax;
    vec4 LODParams;
    vec4 STRange;
    ivec4 ChannelShuffle;
    vec2 ChannelShuffleOffset;
    vec2 TCOffsetHack;
    vec2 STScale;
    vec2 ps_pad0;
    vec4 DitherMatrix[4];
    vec4 ScaleFactor;
    vec4 LineCovScale;
};

layout(set = 1, binding = 0) uniform sampler2D Texture;
layout(set = 1, binding = 1) uniform texture2D Palette;
#if PS_DATE == 3
layout(set = 1, binding = 3) uniform texture2D PrimIDImage;
#endif

#if PS_DATE == 1 || PS_DATE == 2
layout(location = 0) out float o_primid;
#elif PS_NO_COLOR == 0
layout(location = 0, index = 0) out vec4 o_col0;
#if PS_NO_COLOR1 == 0
layout(location = 0, index = 1) out vec4 o_col1;
#endif
#endif

// The texel in GS bytes (0 to 255).
vec4 sample_texel()
{
    vec2 uv = tfx_t.xy / tfx_t.w;
    if (PS_WMS == 2)
        uv.x = clamp(uv.x, MinMax.x, MinMax.z);
    if (PS_WMT == 2)
        uv.y = clamp(uv.y, MinMax.y, MinMax.w);
    vec4 t = texture(Texture, uv);
    if (PS_PAL_FMT != 0) {
        uint index = uint(t.a * 255.0 + 0.5);
        if (PS_PAL_FMT == 2)
            index >>= 4;
        else if (PS_PAL_FMT == 3)
            index &= 15u;
        t = texelFetch(Palette, ivec2(int(index), 0), 0);
    }
    t *= 255.0;
    if (PS_AEM_FMT == 1) {
        t.a = (PS_AEM != 0 && all(equal(t.rgb, vec3(0.0)))) ? 0.0 : TA_MaxDepth_Af.x * 255.0;
    } else if (PS_AEM_FMT == 2) {
        t.a = (t.a >= 127.5) ? TA_MaxDepth_Af.y * 255.0 : ((PS_AEM != 0 && all(equal(t.rgb, vec3(0.0)))) ? 0.0 : TA_MaxDepth_Af.x * 255.0);
    }
    return t;
}

vec4 texture_function(vec4 c, vec4 t)
{
    vec4 r = c;
    if (PS_TFX == 0) {
        r.rgb = c.rgb * t.rgb / 128.0;
        r.a = (PS_TCC != 0) ? c.a * t.a / 128.0 : c.a;
    } else if (PS_TFX == 1) {
        r.rgb = t.rgb;
        r.a = (PS_TCC != 0) ? t.a : c.a;
    } else if (PS_TFX == 2) {
        r.rgb = c.rgb * t.rgb / 128.0 + c.a;
        r.a = (PS_TCC != 0) ? c.a + t.a : c.a;
    } else if (PS_TFX == 3) {
        r.rgb = c.rgb * t.rgb / 128.0 + c.a;
        r.a = (PS_TCC != 0) ? t.a : c.a;
    }
    return r;
}

bool alpha_test(float a)
{
    const float aref = FogColor_AREF.a;
    switch (PS_ATST) {
    case 0: return false;
    case 2: return a < aref;
    case 3: return a <= aref;
    case 4: return abs(a - aref) < 0.5;
    case 5: return a >= aref;
    case 6: return a > aref;
    case 7: return abs(a - aref) >= 0.5;
    default: return true;
    }
}

void main()
{
    if (PS_SCANMSK >= 2 && (int(gl_FragCoord.y) & 1) == (PS_SCANMSK & 1))
        discard;
#if PS_DATE == 3
    if (float(gl_PrimitiveID) > texelFetch(PrimIDImage, ivec2(gl_FragCoord.xy), 0).r)
        discard;
#endif

    vec4 c = (PS_IIP != 0) ? tfx_c : tfx_fc;
    if (PS_TFX != 4)
        c = texture_function(c, sample_texel());
    c = floor(c);
    c.rgb = (PS_COLCLIP != 0) ? mod(c.rgb, 256.0) : min(c.rgb, 255.0);
    c.a = min(c.a, 255.0);

    if (PS_AFAIL == 0 && PS_ATST != 1 && !alpha_test(c.a))
        discard;

    if (PS_FOG != 0)
        c.rgb = floor(mix(FogColor_AREF.rgb, c.rgb, tfx_fog));
    if (PS_DITHER != 0) {
        const ivec2 p = ivec2(gl_FragCoord.xy) & 3;
        c.rgb = clamp(c.rgb + DitherMatrix[p.y][p.x], 0.0, 255.0);
    }

#if PS_DATE == 1 || PS_DATE == 2
    // Where the alpha this draw leaves would fail the test, its primitive closes the pixel.
    if (dest_alpha_passes(c.a / 255.0, PS_DATE == 2, false))
        discard;
    o_primid = float(gl_PrimitiveID);
#elif PS_NO_COLOR == 0
    const float blend_alpha = (PS_FIXED_ONE_A != 0) ? 1.0 : c.a / 128.0;
    if (PS_FBA != 0 && c.a < 128.0)
        c.a += 128.0;
    vec4 o = c / 255.0;
    if (PS_RTA_CORRECTION != 0)
        o.a = c.a / 128.0;
    if (PS_COLCLIP_HW != 0)
        o.rgb = c.rgb / 65535.0;
    o_col0 = o;
#if PS_NO_COLOR1 == 0
    o_col1 = vec4(blend_alpha);
#endif
#endif

#if PS_ZCLAMP != 0
    gl_FragDepth = min(gl_FragCoord.z, TA_MaxDepth_Af.z);
#endif
}
