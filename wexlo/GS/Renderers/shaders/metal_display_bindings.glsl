// Where the display and post-effect functions find their inputs on the Metal stand-in: uniforms as
// fragment bytes at index 1 (storage buffer 9), ImGui's projection as vertex bytes at index 1
// (storage buffer 1), and the sharpening kernel's source (texture 0, sampled image 16), destination
// (texture 1, storage image 33) and constants (compute bytes at index 1, storage buffer 1). Include
// after metal_bindings.glsl; the Vulkan device has the same names in vulkan_display_bindings.glsl.
#ifndef DISPLAY_BINDINGS_GLSL
#define DISPLAY_BINDINGS_GLSL

// The present block: source and target rectangles, the source rectangle's size in source texels, the
// target rectangle's size, the target and source resolutions with their reciprocals, and the time.
#define DECLARE_PRESENT_UNIFORMS                                                                     \
    layout(std430, binding = FRAGMENT_BYTES(1)) readonly buffer PresentUniforms                     \
    {                                                                                                \
        vec4 u_src_rect;                                                                             \
        vec4 u_dst_rect;                                                                             \
        vec2 u_src_size;                                                                             \
        vec2 u_dst_size;                                                                             \
        vec2 u_target_resolution;                                                                    \
        vec2 u_rcp_target_resolution;                                                                \
        vec2 u_source_resolution;                                                                    \
        vec2 u_rcp_source_resolution;                                                                \
        vec4 u_time;                                                                                 \
    };

#define DECLARE_MERGE_UNIFORMS                                                                       \
    layout(std430, binding = FRAGMENT_BYTES(1)) readonly buffer MergeUniforms { vec4 u_bg_color; };

#define DECLARE_INTERLACE_UNIFORMS                                                                   \
    layout(std430, binding = FRAGMENT_BYTES(1)) readonly buffer InterlaceUniforms { vec4 u_ZrH; };

#define DECLARE_SHADEBOOST_UNIFORMS                                                                  \
    layout(std430, binding = FRAGMENT_BYTES(1)) readonly buffer ShadeBoostUniforms { vec4 u_shadeboost; };

#define DECLARE_IMGUI_PROJECTION                                                                     \
    layout(std430, binding = 1) readonly buffer ImGuiProjection                                      \
    {                                                                                                \
        vec2 u_imgui_scale;                                                                          \
        vec2 u_imgui_offset;                                                                         \
    };

#define DECLARE_IMGUI_TEXTURE layout(binding = FRAGMENT_TEXTURE(0)) uniform sampler2D t_imgui;

#define DECLARE_CAS_RESOURCES                                                                        \
    layout(binding = 16) uniform texture2D t_cas_source;                                             \
    layout(rgba8, binding = 33) writeonly uniform image2D t_cas_dest;                                \
    layout(std430, binding = 1) readonly buffer CasConstants { uvec4 u_cas_const0; uvec4 u_cas_const1; uvec4 u_cas_const2; };

#endif
