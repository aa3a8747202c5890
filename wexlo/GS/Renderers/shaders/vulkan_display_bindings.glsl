// Where the display and post-effect functions find their inputs on the Vulkan device: the source at
// set 0, binding 0 (the sharpening kernel's destination image at binding 1) and every uniform block
// pushed at offset 0, in the order and at the offsets the Metal device writes them. The names are
// those of metal_display_bindings.glsl.
#ifndef DISPLAY_BINDINGS_GLSL
#define DISPLAY_BINDINGS_GLSL

#define DECLARE_PRESENT_UNIFORMS                                                                     \
    layout(push_constant) uniform PresentUniforms                                                   \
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

#define DECLARE_MERGE_UNIFORMS layout(push_constant) uniform MergeUniforms { vec4 u_bg_color; };
#define DECLARE_INTERLACE_UNIFORMS layout(push_constant) uniform InterlaceUniforms { vec4 u_ZrH; };
#define DECLARE_SHADEBOOST_UNIFORMS layout(push_constant) uniform ShadeBoostUniforms { vec4 u_shadeboost; };

#define DECLARE_IMGUI_PROJECTION                                                                     \
    layout(push_constant) uniform ImGuiProjection                                                   \
    {                                                                                                \
        vec2 u_imgui_scale;                                                                          \
        vec2 u_imgui_offset;                                                                         \
    };

#define DECLARE_IMGUI_TEXTURE layout(set = 0, binding = 0) uniform sampler2D t_imgui;

#define DECLARE_CAS_RESOURCES                                                                        \
    layout(set = 0, binding = 0) uniform texture2D t_cas_source;                                     \
    layout(rgba8, set = 0, binding = 1) writeonly uniform image2D t_cas_dest;                        \
    layout(push_constant) uniform CasConstants { uvec4 u_cas_const0; uvec4 u_cas_const1; uvec4 u_cas_const2; };

#endif
