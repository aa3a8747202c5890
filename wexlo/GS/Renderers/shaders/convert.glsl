// The conversions between target formats, the destination alpha stencil set-up, colour clip, palette
// reads and indexed reads of targets, for both devices. A device's entry file includes its bindings
// header first; each function is built alone, its name defined as main.
//
// How targets hold GS data:
// - colour targets are RGBA8, one byte per channel; a 16-bit target keeps each 5-bit channel in the
//   top bits of its byte (value << 3) and its alpha bit as 0x80;
// - depth is a 32-bit float of Z / 2^32 (exact while Z has at most 24 significant bits);
// - a target in doubled alpha form stores alpha x 255 / 128 to the nearest, at most 255, so GS alpha
//   128 (1.0) reads as 255 and the device's blend reads each alpha as the GS does;
// - the colour-clip target (RGBA16Unorm) holds each colour channel as its integer value over 65535,
//   unclamped above 255, and alpha as alpha / 255.

// --------------------------------------------------------------------------------------------------
// Quad vertices of the conversions.

#if defined(vs_convert)
layout(location = 0) in CONVERT_POSITION a_pos;
layout(location = 1) in vec2 a_tex;
layout(location = 0) out vec2 v_tex_out;
void vs_convert()
{
    v_tex_out = a_tex;
    gl_Position = vec4(a_pos.xy, 0.5, 1.0);
}
#else

// --------------------------------------------------------------------------------------------------
// Shared arithmetic of the fragment functions.

layout(location = 0) in vec2 v_tex;
DECLARE_SOURCE

// The bytes of an 8-bit-per-channel colour.
uvec4 to_bytes(vec4 c)
{
    return uvec4(round(clamp(c, 0.0, 1.0) * 255.0));
}

vec4 from_bytes(uvec4 b)
{
    return vec4(b) / 255.0;
}

uint depth_to_z(float depth)
{
    return depth >= 1.0 ? 0xFFFFFFFFu : uint(max(depth, 0.0) * 4294967296.0);
}

float z_to_depth(uint z)
{
    return float(z) * (1.0 / 4294967296.0);
}

// A 16-bit GS colour from the bytes of a 16-bit target: 5 bits a channel, alpha as bit 15.
uint rgb5a1_pack(uvec4 b)
{
    return (b.r >> 3) | ((b.g >> 3) << 5) | ((b.b >> 3) << 10) | ((b.a >> 7) << 15);
}

uvec4 rgb5a1_unpack(uint v)
{
    return uvec4((v & 0x1Fu) << 3, ((v >> 5) & 0x1Fu) << 3, ((v >> 10) & 0x1Fu) << 3, (v & 0x8000u) != 0u ? 0x80u : 0u);
}

vec4 sample_source()
{
    return texture(t_source, v_tex);
}

vec4 fetch_source(ivec2 p)
{
    return texelFetch(t_source, clamp(p, ivec2(0), textureSize(t_source, 0) - 1), 0);
}

// --------------------------------------------------------------------------------------------------
// Colour to colour.

#if defined(ps_copy) || defined(ps_rta_correction) || defined(ps_rta_decorrection) || defined(ps_filter_transparency) \
    || defined(ps_convert_depth32_rgba8) || defined(ps_convert_depth16_rgb5a1) || defined(ps_downsample_copy)         \
    || defined(ps_convert_rgba_8i) || defined(ps_convert_rgb5a1_8i) || defined(ps_convert_clut_4)                      \
    || defined(ps_convert_clut_8) || defined(ps_yuv) || defined(ps_colclip_init) || defined(ps_colclip_resolve)
layout(location = 0) out vec4 o_color;
#endif

#if defined(ps_copy)
void ps_copy()
{
    o_color = sample_source();
}
#endif

#if defined(ps_rta_correction)
// Into doubled alpha form.
void ps_rta_correction()
{
    const vec4 c = sample_source();
    o_color = vec4(c.rgb, min(floor(float(to_bytes(c).a) * (255.0 / 128.0) + 0.5), 255.0) / 255.0);
}
#endif

#if defined(ps_rta_decorrection)
// Out of doubled alpha form: 255 is 128 again, odd values round up.
void ps_rta_decorrection()
{
    const vec4 c = sample_source();
    o_color = vec4(c.rgb, float((to_bytes(c).a + 1u) >> 1) / 255.0);
}
#endif

#if defined(ps_filter_transparency)
// Pictures leave the GS opaque.
void ps_filter_transparency()
{
    o_color = vec4(sample_source().rgb, 1.0);
}
#endif

// --------------------------------------------------------------------------------------------------
// Depth to integers and colour.

#if defined(ps_convert_rgb5a1_16bits) || defined(ps_convert_depth32_32bits)
layout(location = 0) out uint o_uint;
DECLARE_COLOR0_INTEGER_MASK
#endif

#if defined(ps_convert_rgb5a1_16bits)
void ps_convert_rgb5a1_16bits()
{
    o_uint = rgb5a1_pack(to_bytes(sample_source()));
}
#endif

#if defined(ps_convert_depth32_32bits)
// The whole Z into a 32-bit target; a 16-bit one gets its low half, the Z of a 16-bit depth buffer.
void ps_convert_depth32_32bits()
{
    o_uint = depth_to_z(sample_source().r) & COLOR0_INTEGER_MASK;
}
#endif

#if defined(ps_convert_depth32_rgba8)
void ps_convert_depth32_rgba8()
{
    const uint z = depth_to_z(sample_source().r);
    o_color = from_bytes(uvec4(z & 0xFFu, (z >> 8) & 0xFFu, (z >> 16) & 0xFFu, z >> 24));
}
#endif

#if defined(ps_convert_depth16_rgb5a1)
void ps_convert_depth16_rgb5a1()
{
    o_color = from_bytes(rgb5a1_unpack(depth_to_z(sample_source().r) & 0xFFFFu));
}
#endif

// --------------------------------------------------------------------------------------------------
// To depth: written as depth (PS_DEPTH_OUTPUT) or as a float colour; both outputs are written, but
// where the bindings say the depth form has no colour attachment (DEPTH_OUTPUT_ONLY) only the depth.

#if defined(ps_depth_copy) || defined(ps_convert_rgba8_depth32) || defined(ps_convert_rgba8_depth24) \
    || defined(ps_convert_rgba8_depth16) || defined(ps_convert_rgb5a1_depth16) || defined(ps_convert_depth32_depth24)
#if defined(DEPTH_OUTPUT_ONLY)
void write_depth(float depth)
{
    gl_FragDepth = depth;
}
#else
layout(location = 0) out vec4 o_depth_color;

void write_depth(float depth)
{
    o_depth_color = vec4(depth, 0.0, 0.0, 0.0);
    gl_FragDepth = depth;
}
#endif
#endif

#if defined(ps_depth_copy)
void ps_depth_copy()
{
    write_depth(sample_source().r);
}
#endif

#if defined(ps_convert_depth32_depth24)
// A 24-bit depth buffer holds the low 24 bits of the word.
void ps_convert_depth32_depth24()
{
    write_depth(z_to_depth(depth_to_z(sample_source().r) & 0xFFFFFFu));
}
#endif

#if defined(ps_convert_rgba8_depth32) || defined(ps_convert_rgba8_depth24) || defined(ps_convert_rgba8_depth16) \
    || defined(ps_convert_rgb5a1_depth16)
// The Z that the colour bytes hold as the depth format sees them.
uint colour_to_z(uvec4 b)
{
#if defined(ps_convert_rgba8_depth32)
    return b.r | (b.g << 8) | (b.b << 16) | (b.a << 24);
#elif defined(ps_convert_rgba8_depth24)
    return b.r | (b.g << 8) | (b.b << 16);
#elif defined(ps_convert_rgba8_depth16)
    return b.r | (b.g << 8);
#else
    return rgb5a1_pack(b);
#endif
}

float colour_depth_at(ivec2 p)
{
    return z_to_depth(colour_to_z(to_bytes(fetch_source(p))));
}

// Packed channels cannot be filtered as colour: the bilinear form filters the depths of the four
// nearest texels.
void colour_to_depth()
{
    const vec2 at = v_tex * vec2(textureSize(t_source, 0)) - 0.5;
    const ivec2 p = ivec2(floor(at));
    const vec2 f = at - floor(at);
    const float top = mix(colour_depth_at(p), colour_depth_at(p + ivec2(1, 0)), f.x);
    const float bottom = mix(colour_depth_at(p + ivec2(0, 1)), colour_depth_at(p + ivec2(1, 1)), f.x);
    const float filtered = mix(top, bottom, f.y);
    const float nearest = z_to_depth(colour_to_z(to_bytes(sample_source())));
    write_depth(PS_BILINEAR ? filtered : nearest);
}
#endif

#if defined(ps_convert_rgba8_depth32)
void ps_convert_rgba8_depth32() { colour_to_depth(); }
#endif
#if defined(ps_convert_rgba8_depth24)
void ps_convert_rgba8_depth24() { colour_to_depth(); }
#endif
#if defined(ps_convert_rgba8_depth16)
void ps_convert_rgba8_depth16() { colour_to_depth(); }
#endif
#if defined(ps_convert_rgb5a1_depth16)
void ps_convert_rgb5a1_depth16() { colour_to_depth(); }
#endif

// --------------------------------------------------------------------------------------------------
// Native-size copy of an upscaled target: each texel the mean of factor x factor source texels.

#if defined(ps_downsample_copy)
DECLARE_DOWNSAMPLE_UNIFORMS
void ps_downsample_copy()
{
    const ivec2 base = max(ivec2(gl_FragCoord.xy) * downsample_factor, downsample_clamp_min);
    vec4 sum = vec4(0.0);
    for (int y = 0; y < downsample_factor; ++y) {
        for (int x = 0; x < downsample_factor; ++x)
            sum += fetch_source(base + ivec2(vec2(x, y) * downsample_step));
    }
    o_color = sum / downsample_weight;
}
#endif

// --------------------------------------------------------------------------------------------------
// A colour target read as an 8-bit indexed texture: each texel takes the byte that GS local memory
// holds at that PSMT8 texel, found in the target's pixel of its own format (both buffers at block 0).

#if defined(ps_convert_rgba_8i) || defined(ps_convert_rgb5a1_8i)
DECLARE_INDEXED_UNIFORMS

// Block number within a page in the arrangement of the 32- and 8-bit formats.
uint block32(uint bx, uint by)
{
    return (bx & 1u) | ((by & 1u) << 1) | ((bx & 2u) << 1) | ((by & 2u) << 2) | ((bx & 4u) << 2);
}

// Byte address of PSMT8 texel p in a buffer of `bw` units of 64 pixels.
uint psmt8_address(uvec2 p, uint bw)
{
    const uint page = (p.y >> 6) * (bw >> 1) + (p.x >> 7);
    const uint x = p.x & 15u, y = p.y & 15u;
    const uint column = y >> 2, row = y & 3u;
    const uint a = 2u * (x >> 3) + 4u * (x & 1u) + 16u * ((x >> 1) & 3u);
    const uint swap = (row >> 1) ^ (column & 1u);
    const uint in_block = 64u * column + (a ^ (32u * swap)) + 8u * (row & 1u) + (row >> 1);
    return (page * 8192u + block32((p.x >> 4) & 7u, (p.y >> 4) & 3u) * 256u + in_block) & 0x3FFFFFu;
}

// Z formats place their blocks differently within the page.
bool is_depth_format(uint psm)
{
    return (psm & 0x30u) == 0x30u;
}
#endif

#if defined(ps_convert_rgba_8i)
// The pixel of a 32-bit buffer of `bw` units that holds word w.
uvec2 psmct32_pixel(uint w, uint bw)
{
    const uint page = w >> 11, across = max(bw, 1u);
    const uint b = (w >> 6) & 31u;
    const uint bx = (b & 1u) | ((b >> 1) & 2u) | ((b >> 2) & 4u);
    const uint by = ((b >> 1) & 1u) | ((b >> 2) & 2u);
    const uint i = w & 63u, j = i & 15u;
    const uint x = (j & 1u) | ((j >> 2) << 1);
    const uint y = ((i >> 4) << 1) | ((j >> 1) & 1u);
    return uvec2((page % across) * 64u + bx * 8u + x, (page / across) * 32u + by * 8u + y);
}

void ps_convert_rgba_8i()
{
    const uint address = psmt8_address(uvec2(gl_FragCoord.xy), indexed_dbw / 64u);
    const uint word = (address >> 2) ^ (is_depth_format(indexed_spsm) ? 0x600u : 0u);
    const uvec2 pixel = psmct32_pixel(word, indexed_sbw / 64u);
    const uvec4 bytes = to_bytes(fetch_source(ivec2(floor(vec2(pixel) * indexed_scale))));
    o_color = vec4(float(bytes[address & 3u]) / 255.0);
}
#endif

#if defined(ps_convert_rgb5a1_8i)
// The pixel of a 16-bit buffer of `bw` units that holds halfword h; PSMCT16S orders its blocks
// differently.
uvec2 psmct16_pixel(uint h, uint bw, bool s_layout)
{
    const uint page = h >> 12, across = max(bw, 1u);
    const uint b = (h >> 7) & 31u;
    const uint by = s_layout ? (b & 1u) | ((b >> 2) & 2u) | (b & 4u) : (b & 1u) | ((b >> 1) & 2u) | ((b >> 2) & 4u);
    const uint bx = s_layout ? ((b >> 1) & 1u) | ((b >> 3) & 2u) : ((b >> 1) & 1u) | ((b >> 2) & 2u);
    const uint i = h & 127u, j = i & 31u;
    const uint x = ((j >> 1) & 1u) | (((j >> 3) & 1u) << 1) | (((j >> 4) & 1u) << 2) | ((j & 1u) << 3);
    const uint y = ((i >> 5) << 1) | ((j >> 2) & 1u);
    return uvec2((page % across) * 64u + bx * 16u + x, (page / across) * 64u + by * 8u + y);
}

void ps_convert_rgb5a1_8i()
{
    const uint address = psmt8_address(uvec2(gl_FragCoord.xy), indexed_dbw / 64u);
    const uint half_word = (address >> 1) ^ (is_depth_format(indexed_spsm) ? 0xC00u : 0u);
    const uvec2 pixel = psmct16_pixel(half_word, indexed_sbw / 64u, (indexed_spsm & 0x8u) != 0u);
    const uint value = rgb5a1_pack(to_bytes(fetch_source(ivec2(floor(vec2(pixel) * indexed_scale)))));
    o_color = vec4(float((value >> ((address & 1u) * 8u)) & 0xFFu) / 255.0);
}
#endif

// --------------------------------------------------------------------------------------------------
// Palettes read out of a target: texel x of the palette is entry x + the destination offset, taken
// from where GS memory keeps it, from the source offset on. 16-entry palettes lie 8 x 2; 256-entry
// ones 16 x 16 in the CSM1 order, where bits 3 and 4 of the entry number trade places.

#if defined(ps_convert_clut_4) || defined(ps_convert_clut_8)
DECLARE_CLUT_UNIFORMS

vec4 palette_texel(uvec2 pos)
{
    return fetch_source(ivec2(floor((vec2(clut_offset) + vec2(pos)) * clut_scale)));
}
#endif

#if defined(ps_convert_clut_4)
void ps_convert_clut_4()
{
    const uint entry = uint(gl_FragCoord.x) + clut_dst_offset;
    o_color = palette_texel(uvec2(entry & 7u, entry >> 3));
}
#endif

#if defined(ps_convert_clut_8)
void ps_convert_clut_8()
{
    const uint entry = min(uint(gl_FragCoord.x) + clut_dst_offset, 255u);
    const uint csm1 = (entry & 0xE7u) | ((entry & 0x08u) << 1) | ((entry & 0x10u) >> 1);
    o_color = palette_texel(uvec2(csm1 & 15u, csm1 >> 4));
}
#endif

// --------------------------------------------------------------------------------------------------
// The feedback write circuit: colour by EXTBUF.EMODC (0 as is, 1 luma, 2 Y Cb Cr in red, green and
// blue, 3 alpha), alpha by EMODA (0 as is, 1 luma, 2 half the luma, 3 zero), in video levels.

#if defined(ps_yuv)
DECLARE_YUV_UNIFORMS
void ps_yuv()
{
    const vec4 c = sample_source();
    const float y = (16.0 + 219.0 * dot(c.rgb, vec3(0.299, 0.587, 0.114))) / 255.0;
    const float cb = (128.0 + 224.0 * dot(c.rgb, vec3(-0.168736, -0.331264, 0.5))) / 255.0;
    const float cr = (128.0 + 224.0 * dot(c.rgb, vec3(0.5, -0.418688, -0.081312))) / 255.0;
    const vec3 colours[4] = vec3[4](c.rgb, vec3(y), vec3(y, cb, cr), vec3(c.a));
    const float alphas[4] = float[4](c.a, y, y * 0.5, 0.0);
    o_color = vec4(colours[yuv_emodc & 3u], alphas[yuv_emoda & 3u]);
}
#endif

// --------------------------------------------------------------------------------------------------
// Destination alpha by stencil: the pixels of the target (texture 0) that fail the test are
// discarded, the pass writes stencil 1 on the rest. The test is the one the primitive-ID path uses.

#if defined(ps_datm0) || defined(ps_datm1) || defined(ps_datm0_rta_correction) || defined(ps_datm1_rta_correction)
#include "dest_alpha.glsl"
void datm_setup(bool datm, bool doubled)
{
    if (!dest_alpha_passes(texelFetch(t_source, ivec2(gl_FragCoord.xy), 0).a, datm, doubled))
        discard;
}
#endif

#if defined(ps_datm0)
void ps_datm0() { datm_setup(false, false); }
#endif
#if defined(ps_datm1)
void ps_datm1() { datm_setup(true, false); }
#endif
#if defined(ps_datm0_rta_correction)
void ps_datm0_rta_correction() { datm_setup(false, true); }
#endif
#if defined(ps_datm1_rta_correction)
void ps_datm1_rta_correction() { datm_setup(true, true); }
#endif

// --------------------------------------------------------------------------------------------------
// Colour clip: the target (texture 0) into the colour-clip target and back, where colours above 255
// wrap around as the GS does without COLCLAMP.

#if defined(ps_colclip_init)
void ps_colclip_init()
{
    const vec4 c = texelFetch(t_source, ivec2(gl_FragCoord.xy), 0);
    o_color = vec4(vec3(to_bytes(c).rgb) / 65535.0, c.a);
}
#endif

#if defined(ps_colclip_resolve)
void ps_colclip_resolve()
{
    const vec4 c = texelFetch(t_source, ivec2(gl_FragCoord.xy), 0);
    const uvec3 value = uvec3(round(clamp(c.rgb, 0.0, 1.0) * 65535.0));
    o_color = vec4(vec3(value & 0xFFu) / 255.0, c.a);
}
#endif

#endif
