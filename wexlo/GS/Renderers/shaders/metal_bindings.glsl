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
