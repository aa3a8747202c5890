// Where the shared shader sources find their resources and selectors on the Vulkan device: its
// utility layout (one combined image sampler at set 0, binding 0; the constants pushed at offset 0)
// and the selector lines it puts before the source ("#define HAS_BILN 1"...). The names are those of
// metal_bindings.glsl.
#ifndef SHADER_BINDINGS_GLSL
#define SHADER_BINDINGS_GLSL

#ifndef HAS_BILN
#define HAS_BILN 0
#endif
#ifndef HAS_DEPTH_OUTPUT
#define HAS_DEPTH_OUTPUT 0
#endif

// The depth-output forms draw into a pass with a depth attachment alone.
#if HAS_DEPTH_OUTPUT
#define DEPTH_OUTPUT_ONLY 1
#endif

const bool PS_BILINEAR = HAS_BILN != 0;
const bool PS_DEPTH_OUTPUT = HAS_DEPTH_OUTPUT != 0;

// The device builds the 16- and 32-bit integer conversions as separate pipelines of one function with
// the same selector lines, so the function cannot tell them apart; what a 16-bit attachment keeps of
// a wider value is the driver's (lavapipe saturates it to 0xFFFF rather than keeping the low bits).
#define DECLARE_COLOR0_INTEGER_MASK const uint COLOR0_INTEGER_MASK = 0xFFFFFFFFu;

// The capabilities the Metal device passes as constants; this device has neither framebuffer fetch
// nor the others. Its hardware-draw selectors are the integer macros it puts before the source, under
// the names metal_bindings.glsl gives its constants (a source reads them as bool(NAME) or uint(NAME)).
// The device's own sharpening source declares it as its specialisation constant 0 first.
#ifndef CAS_SHARPEN_ONLY_CONSTANT
const bool CAS_SHARPEN_ONLY = false;
#endif
const bool HAS_FRAMEBUFFER_FETCH = false;
const bool HAS_DEPTH_FEEDBACK = false;
const bool ROV_R32_REINTERPRET = false;
const bool SHADER_DEPTH_WORKAROUND = false;

// Hardware draws: cb_vs is the dynamic uniform buffer at set 0, binding 0; an expanding shader reads
// the vertex stream at binding 2 and the AA1 triangles' index stream at binding 3 from the vertex
// and index starts the device pushes. The clip space has y down.
#define DECLARE_VS_UNIFORMS layout(std140, set = 0, binding = 0) uniform VSUniforms { VS_UNIFORM_MEMBERS };
#define DECLARE_VS_VERTICES layout(std430, set = 0, binding = 2) readonly buffer VSVertices { GSVertexRecord vs_vertices[]; };
// Only AA1 triangles read the draw's index list, and the layout has its binding only when the device
// draws AA1 in the shader; the other expansions never reach the list.
#if defined(VS_EXPAND) && VS_EXPAND == 5
#define DECLARE_VS_INDICES layout(std430, set = 0, binding = 3) readonly buffer VSIndices { uint vs_indices[]; };
#else
#define DECLARE_VS_INDICES const uint vs_indices[1] = uint[1](0u);
#endif
#define DECLARE_VS_PUSH layout(push_constant) uniform VSPush { uint vs_base_vertex; uint vs_base_index; };
#define VS_BASE_VERTEX vs_base_vertex
#define VS_BASE_INDEX vs_base_index
#define CLIP_Y_SIGN 1.0

#if defined(HW_DRAW_FRAGMENT)
// Hardware draws: cb_ps is the dynamic uniform buffer at set 0, binding 1; set 1 holds the draw's
// texture (0, with the draw's sampler), palette (1), the target read back (2), the primitive-ID marks
// (3) and the depth read back (4).
#define DECLARE_PS_UNIFORMS                                                                          \
    layout(std140, set = 0, binding = 1) uniform PSUniforms                                         \
    {                                                                                                \
        vec4 FogColor_AREF;                                                                          \
        vec4 WH;                                                                                     \
        vec4 TA_MaxDepth_Af;                                                                         \
        ivec4 FbMask;                                                                                \
        vec4 HalfTexel;                                                                              \
        vec4 MinMax;                                                                                 \
        vec4 LODParams;                                                                              \
        vec4 STRange;                                                                                \
        ivec4 ChannelShuffle;                                                                        \
        vec2 ChannelShuffleOffset;                                                                   \
        vec2 TCOffsetHack;                                                                           \
        vec2 STScale;                                                                                \
        float LevelBlend;                                                                            \
        float ps_pad0;                                                                               \
        vec4 DitherMatrix[4];                                                                        \
        vec4 ScaleFactor;                                                                            \
        vec4 LineCovScale;                                                                           \
    };

// The targets are read back only by a selector that reads them (the rule the device gives the pass its
// feedback loops by); its pass then has them as input attachments, colour first, unless the device has
// no texture barriers (a sampled copy) or uses the feedback-loop layout (the target sampled in place).
// A selector that does not read a target gets a stand-in whose every fetch is zero.
#define PS_READS_TARGET                                                                              \
    (PS_FBMASK != 0 || PS_TEX_IS_FB != 0 || PS_DATE > 4 ||                                           \
     ((PS_BLEND_A != 0 || PS_BLEND_B != 0 || PS_BLEND_D != 0) && ((PS_BLEND_A | PS_BLEND_B | PS_BLEND_C | PS_BLEND_D) & 1) != 0) || \
     (PS_A_MASKED != 0 && (PS_BLEND_C & 1) != 0) || PS_AFAIL == 2 || PS_AFAIL == 3 || PS_AFAIL == 5)
#define PS_READS_DEPTH (PS_AFAIL == 1 || PS_AFAIL == 5 || PS_ZTST == 2 || PS_ZTST == 3 || PS_AA1 == 3)
#if defined(DISABLE_TEXTURE_BARRIER) || defined(HAS_FEEDBACK_LOOP_LAYOUT)
#define DECLARE_PS_TARGET(name, slot, input) layout(set = 1, binding = slot) uniform texture2D name;
#else
#define DECLARE_PS_TARGET(name, slot, input)                                                         \
    layout(input_attachment_index = input, set = 1, binding = slot) uniform subpassInput name;
// An input attachment holds the pixel being drawn alone: every fetch reads it, whatever the position.
vec4 texelFetch(subpassInput target, ivec2 pixel, int level) { return subpassLoad(target); }
ivec2 textureSize(subpassInput target, int level) { return ivec2(1); }
#endif
struct NoTarget
{
    int unused;
};
vec4 texelFetch(NoTarget target, ivec2 pixel, int level) { return vec4(0.0); }
ivec2 textureSize(NoTarget target, int level) { return ivec2(1); }
#if PS_READS_TARGET
#define DECLARE_PS_FRAMEBUFFER DECLARE_PS_TARGET(t_framebuffer, 2, 0)
#else
#define DECLARE_PS_FRAMEBUFFER const NoTarget t_framebuffer = NoTarget(0);
#endif
#if PS_READS_DEPTH && PS_READS_TARGET
#define DECLARE_PS_DEPTH DECLARE_PS_TARGET(t_depth, 4, 1)
#elif PS_READS_DEPTH
#define DECLARE_PS_DEPTH DECLARE_PS_TARGET(t_depth, 4, 0)
#else
#define DECLARE_PS_DEPTH const NoTarget t_depth = NoTarget(0);
#endif
// The shared function indexes a channel vector by the channel selector in a branch that the other
// channels never take; with the selector a literal that index folds out of range at compile time, so
// here it is a specialisation constant holding the same value (the pipelines leave it at its default).
layout(constant_id = 0) const uint PS_CHANNEL_FETCH_VALUE = PS_CHANNEL_FETCH;
#undef PS_CHANNEL_FETCH
#define PS_CHANNEL_FETCH PS_CHANNEL_FETCH_VALUE
#define DECLARE_PS_TEXTURES                                                                          \
    layout(set = 1, binding = 0) uniform sampler2D t_texture;                                        \
    layout(set = 1, binding = 1) uniform texture2D t_palette;                                        \
    DECLARE_PS_FRAMEBUFFER                                                                           \
    layout(set = 1, binding = 3) uniform texture2D t_primid;                                         \
    DECLARE_PS_DEPTH
#endif

#define DECLARE_SOURCE layout(set = 0, binding = 0) uniform sampler2D t_source;

// Utility vertices: float4 position at 0, float2 texture coordinate at 16.
#define CONVERT_POSITION vec4

#define DECLARE_CLUT_UNIFORMS                                                                        \
    layout(push_constant) uniform ClutUniforms                                                      \
    {                                                                                                \
        uvec2 clut_offset;                                                                           \
        uint clut_dst_offset;                                                                        \
        uint clut_pad0;                                                                              \
        float clut_scale;                                                                            \
    };

#define DECLARE_INDEXED_UNIFORMS                                                                     \
    layout(push_constant) uniform IndexedUniforms                                                   \
    {                                                                                                \
        uint indexed_sbw;                                                                            \
        uint indexed_dbw;                                                                            \
        uint indexed_spsm;                                                                           \
        uint indexed_pad0;                                                                           \
        float indexed_scale;                                                                         \
    };

#define DECLARE_DOWNSAMPLE_UNIFORMS                                                                  \
    layout(push_constant) uniform DownsampleUniforms                                                \
    {                                                                                                \
        ivec2 downsample_clamp_min;                                                                  \
        int downsample_factor;                                                                       \
        uint downsample_pad0;                                                                        \
        float downsample_weight;                                                                     \
        float downsample_step;                                                                       \
    };

#define DECLARE_YUV_UNIFORMS                                                                         \
    layout(push_constant) uniform YuvUniforms                                                       \
    {                                                                                                \
        uint yuv_emoda;                                                                              \
        uint yuv_emodc;                                                                              \
    };

#endif
