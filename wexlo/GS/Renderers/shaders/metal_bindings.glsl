// Where the shared shader sources find their resources and selectors on the Metal stand-in: its slot
// map (fragment bytes at index b are storage buffer 8 + b, fragment texture t is 16 + t, combined
// with fragment sampler 0) and the device's function constants, as specialisation constants of the
// same index. The Vulkan device has the same names in vulkan_bindings.glsl.
#ifndef SHADER_BINDINGS_GLSL
#define SHADER_BINDINGS_GLSL

#define FRAGMENT_BYTES(b) (8 + (b))
#define FRAGMENT_TEXTURE(t) (16 + (t))

// Function constants of the conversion pipelines: 0 the function filters bilinearly itself, 1 it
// writes depth instead of colour.
layout(constant_id = 0) const bool PS_BILINEAR = false;
layout(constant_id = 1) const bool PS_DEPTH_OUTPUT = false;

// The device's other function constants, declared where a source defines HW_DRAW_VERTEX,
// HW_DRAW_FRAGMENT or CAS_KERNEL first. A source spells a selector as bool(NAME) or uint(NAME), which
// reads the same here (typed constants) and on the Vulkan device (integer macros of these names).
#if defined(CAS_KERNEL)
layout(constant_id = 2) const bool CAS_SHARPEN_ONLY = false;
#endif

#if defined(HW_DRAW_VERTEX)
// The vertex selector of hardware draws.
layout(constant_id = 7) const bool VS_FST = false;
layout(constant_id = 8) const bool VS_IIP = false;
layout(constant_id = 9) const bool VS_POINT_SIZE = false;
layout(constant_id = 10) const uint VS_EXPAND = 0u;
// The device picks a vertex function by iip, fst, point_size and expand alone, so tme and snap have
// no constant: texture coordinates are always written, and a draw snaps exactly when cb_vs holds an
// AA1 line width of -1 (the renderer's mark of snapping; otherwise the width is never negative).
#define VS_TME 1
#define VS_JXO_SNAP (line_aa1_width < 0.0)
// Vertex buffers the vertex descriptor does not use are storage buffers of the same number: cb_vs
// at 3; for an expanding function the vertices at 2 and the index list of AA1 triangles at 4, each
// from its bound offset. The clip space has y up.
#define DECLARE_VS_UNIFORMS layout(std430, binding = 3) readonly buffer VSUniforms { VS_UNIFORM_MEMBERS };
#define DECLARE_VS_VERTICES layout(std430, binding = 2) readonly buffer VSVertices { GSVertexRecord vs_vertices[]; };
#define DECLARE_VS_INDICES layout(std430, binding = 4) readonly buffer VSIndices { uint vs_indices[]; };
#define DECLARE_VS_PUSH
#define VS_BASE_VERTEX 0u
#define VS_BASE_INDEX 0u
#define CLIP_Y_SIGN (-1.0)
#endif

#if defined(HW_DRAW_FRAGMENT)
// Capabilities, set once by the device.
layout(constant_id = 3) const bool HAS_FRAMEBUFFER_FETCH = false;
layout(constant_id = 4) const bool HAS_DEPTH_FEEDBACK = false;
layout(constant_id = 5) const bool ROV_R32_REINTERPRET = false;
layout(constant_id = 6) const bool SHADER_DEPTH_WORKAROUND = false;
// The pixel selector of hardware draws, one constant per field.
layout(constant_id = 7) const bool PS_FST = false;
layout(constant_id = 8) const bool PS_IIP = false;
layout(constant_id = 11) const uint PS_AEM_FMT = 0u;
layout(constant_id = 12) const uint PS_PAL_FMT = 0u;
layout(constant_id = 13) const uint PS_DST_FMT = 0u;
layout(constant_id = 14) const uint PS_DEPTH_FMT = 0u;
layout(constant_id = 15) const bool PS_AEM = false;
layout(constant_id = 16) const bool PS_FBA = false;
layout(constant_id = 17) const bool PS_FOG = false;
layout(constant_id = 18) const uint PS_DATE = 0u;
layout(constant_id = 19) const uint PS_ATST = 0u;
layout(constant_id = 20) const uint PS_AFAIL = 0u;
layout(constant_id = 21) const uint PS_ZTST = 0u;
layout(constant_id = 22) const uint PS_TFX = 0u;
layout(constant_id = 23) const bool PS_TCC = false;
layout(constant_id = 24) const uint PS_WMS = 0u;
layout(constant_id = 25) const uint PS_WMT = 0u;
layout(constant_id = 26) const bool PS_ADJS = false;
layout(constant_id = 27) const bool PS_ADJT = false;
layout(constant_id = 28) const bool PS_LTF = false;
layout(constant_id = 29) const bool PS_SHUFFLE = false;
layout(constant_id = 30) const bool PS_SHUFFLE_SAME = false;
layout(constant_id = 31) const uint PS_PROCESS_BA = 0u;
layout(constant_id = 32) const uint PS_PROCESS_RG = 0u;
layout(constant_id = 33) const bool PS_SHUFFLE_ACROSS = false;
layout(constant_id = 34) const bool PS_READ16_SRC = false;
layout(constant_id = 35) const bool PS_WRITE_RG = false;
layout(constant_id = 36) const bool PS_FBMASK = false;
layout(constant_id = 37) const uint PS_BLEND_A = 0u;
layout(constant_id = 38) const uint PS_BLEND_B = 0u;
layout(constant_id = 39) const uint PS_BLEND_C = 0u;
layout(constant_id = 40) const uint PS_BLEND_D = 0u;
layout(constant_id = 41) const uint PS_BLEND_HW = 0u;
layout(constant_id = 42) const bool PS_A_MASKED = false;
layout(constant_id = 43) const bool PS_COLCLIP_HW = false;
layout(constant_id = 44) const bool PS_RTA_CORRECTION = false;
layout(constant_id = 45) const bool PS_RTA_SRC_CORRECTION = false;
layout(constant_id = 46) const bool PS_COLCLIP = false;
layout(constant_id = 47) const uint PS_BLEND_MIX = 0u;
layout(constant_id = 48) const bool PS_ROUND_INV = false;
layout(constant_id = 49) const bool PS_FIXED_ONE_A = false;
layout(constant_id = 50) const bool PS_PABE = false;
layout(constant_id = 51) const bool PS_NO_COLOR = false;
layout(constant_id = 52) const bool PS_NO_COLOR1 = false;
layout(constant_id = 53) const uint PS_CHANNEL_FETCH = 0u;
layout(constant_id = 54) const uint PS_DITHER = 0u;
layout(constant_id = 55) const uint PS_DITHER_ADJUST = 0u;
layout(constant_id = 56) const bool PS_ZCLAMP = false;
layout(constant_id = 57) const bool PS_ZFLOOR = false;
layout(constant_id = 58) const bool PS_TCOFFSETHACK = false;
layout(constant_id = 59) const bool PS_URBAN_CHAOS_HLE = false;
layout(constant_id = 60) const bool PS_VESPARY_HLE = false;
layout(constant_id = 61) const bool PS_TEX_IS_FB = false;
layout(constant_id = 62) const bool PS_AUTOMATIC_LOD = false;
layout(constant_id = 63) const bool PS_MANUAL_LOD = false;
layout(constant_id = 64) const bool PS_REGION_RECT = false;
layout(constant_id = 65) const uint PS_SCANMSK = 0u;
layout(constant_id = 66) const uint PS_AA1 = 0u;
layout(constant_id = 67) const bool PS_ABE = false;
layout(constant_id = 68) const uint PS_ANISOTROPIC_FILTERING = 0u;
layout(constant_id = 69) const bool PS_ROV_COLOR = false;
layout(constant_id = 70) const uint PS_ROV_DEPTH = 0u;
layout(constant_id = 71) const bool PS_SPRITE_COV = false;
// The pixel constants cb_ps at fragment bytes 3, in the renderer's order; the draw's texture (1,
// with sampler 0), palette (2), the target read by the shader (3), the primitive-ID marks (4) and the
// depth read by the shader (5).
#define DECLARE_PS_UNIFORMS                                                                          \
    layout(std430, binding = FRAGMENT_BYTES(3)) readonly buffer PSUniforms                          \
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
#define DECLARE_PS_TEXTURES                                                                          \
    layout(binding = FRAGMENT_TEXTURE(1)) uniform sampler2D t_texture;                               \
    layout(binding = FRAGMENT_TEXTURE(2)) uniform texture2D t_palette;                               \
    layout(binding = FRAGMENT_TEXTURE(3)) uniform texture2D t_framebuffer;                           \
    layout(binding = FRAGMENT_TEXTURE(4)) uniform texture2D t_primid;                                \
    layout(binding = FRAGMENT_TEXTURE(5)) uniform texture2D t_depth;
#endif

// The bits colour attachment 0 holds of an unsigned integer output, set by the stand-in from the
// pipeline's format (0xFFFF for R16Uint): one function writes the low bits that an R16Uint and an
// R32Uint target each keep.
#define DECLARE_COLOR0_INTEGER_MASK layout(constant_id = 79) const uint COLOR0_INTEGER_MASK = 0xFFFFFFFFu;

// The source of every conversion and full-screen pass: texture 0 with the bound sampler.
#define DECLARE_SOURCE layout(binding = FRAGMENT_TEXTURE(0)) uniform sampler2D t_source;

// Quad vertices of the conversions: vertex buffer 0, float2 position at 0, float2 texture
// coordinate at 8.
#define CONVERT_POSITION vec2

// Uniform blocks, each at the byte offsets the device writes them (fragment bytes at index 1).
#define DECLARE_CLUT_UNIFORMS                                                                        \
    layout(std430, binding = FRAGMENT_BYTES(1)) readonly buffer ClutUniforms                        \
    {                                                                                                \
        float clut_scale;                                                                            \
        uint clut_pad0;                                                                              \
        uvec2 clut_offset;                                                                           \
        uint clut_dst_offset;                                                                        \
    };

#define DECLARE_INDEXED_UNIFORMS                                                                     \
    layout(std430, binding = FRAGMENT_BYTES(1)) readonly buffer IndexedUniforms                     \
    {                                                                                                \
        float indexed_scale;                                                                         \
        uint indexed_sbw;                                                                            \
        uint indexed_dbw;                                                                            \
        uint indexed_spsm;                                                                           \
    };

#define DECLARE_DOWNSAMPLE_UNIFORMS                                                                  \
    layout(std430, binding = FRAGMENT_BYTES(1)) readonly buffer DownsampleUniforms                  \
    {                                                                                                \
        ivec2 downsample_clamp_min;                                                                  \
        int downsample_factor;                                                                       \
        float downsample_weight;                                                                     \
        float downsample_step;                                                                       \
    };

#define DECLARE_YUV_UNIFORMS                                                                         \
    layout(std430, binding = FRAGMENT_BYTES(1)) readonly buffer YuvUniforms                         \
    {                                                                                                \
        uint yuv_emoda;                                                                              \
        uint yuv_emodc;                                                                              \
    };

#endif
