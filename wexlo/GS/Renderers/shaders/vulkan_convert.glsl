// The conversion functions as the Vulkan device builds them at run time: its shader header (version,
// extensions) and selector lines come first, and its text has the included files in place of these
// lines. Its vertex module of this source has its own main.
#if defined(VERTEX_SHADER) && !defined(vs_convert)
#define vs_convert main
#endif
#include "vulkan_bindings.glsl"
#include "convert.glsl"

// The destination-alpha image setup of this device: ps_primid_image_init_N marks each pixel of the
// 32-bit float image as failing the test before the draw or not, from the target (the source) with
// DATM = N & 1 and, for N of 2 and 3, the target's alpha in doubled form.
#if defined(ps_primid_image_init_0) || defined(ps_primid_image_init_1) || defined(ps_primid_image_init_2) || defined(ps_primid_image_init_3)
#include "dest_alpha.glsl"
layout(location = 0) out float o_primid_mark;
void primid_image_init(bool datm, bool doubled)
{
    const float alpha = texelFetch(t_source, ivec2(gl_FragCoord.xy), 0).a;
    o_primid_mark = dest_alpha_passes(alpha, datm, doubled) ? DEST_ALPHA_PRIMID_OPEN : DEST_ALPHA_PRIMID_CLOSED;
}
#endif
#if defined(ps_primid_image_init_0)
void ps_primid_image_init_0() { primid_image_init(false, false); }
#endif
#if defined(ps_primid_image_init_1)
void ps_primid_image_init_1() { primid_image_init(true, false); }
#endif
#if defined(ps_primid_image_init_2)
void ps_primid_image_init_2() { primid_image_init(false, true); }
#endif
#if defined(ps_primid_image_init_3)
void ps_primid_image_init_3() { primid_image_init(true, true); }
#endif
