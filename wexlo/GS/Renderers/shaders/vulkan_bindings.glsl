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
#define DECLARE_VS_INDICES layout(std430, set = 0, binding = 3) readonly buffer VSIndices { uint vs_indices[]; };
#define DECLARE_VS_PUSH layout(push_constant) uniform VSPush { uint vs_base_vertex; uint vs_base_index; };
#define VS_BASE_VERTEX vs_base_vertex
#define VS_BASE_INDEX vs_base_index
#define CLIP_Y_SIGN 1.0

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
