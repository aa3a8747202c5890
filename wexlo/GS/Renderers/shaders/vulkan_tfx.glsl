// The hardware-draw shaders as the Vulkan device builds them at run time: its shader header and its
// selector lines (VS_TME, VS_FST, VS_IIP, VS_JXO_SNAP, VS_POINT_SIZE, VS_EXPAND for the vertex stage;
// PS_FST to PS_ROV_DEPTH for the pixel stage) come first, and its text has the included files in
// place of these lines. A vertex module is vs_main without expansion, vs_main_expand with it; a
// pixel module is the shared pixel function with this device's outputs.
#if defined(VERTEX_SHADER)
#if VS_EXPAND == 0
#define vs_main main
#else
#define vs_main_expand main
#endif
#include "vulkan_bindings.glsl"
#include "tfx_vs.glsl"
#elif defined(FRAGMENT_SHADER)
#define HW_DRAW_FRAGMENT 1
#include "vulkan_bindings.glsl"
#define ps_main tfx_ps_main
#include "tfx_ps.glsl"

// What this device's pipelines take beyond the shared function's colour: the second colour of
// dual-source blending (the blend alpha, 1.0 for a fixed alpha of one) and, in the colour-clip target,
// the GS bytes as 16-bit values. The primitive-ID passes write their marks only.
#if PS_DATE != 1 && PS_DATE != 2 && PS_NO_COLOR1 == 0
layout(location = 0, index = 1) out vec4 o_col1;
#endif
void main()
{
    tfx_ps_main();
#if PS_DATE != 1 && PS_DATE != 2
#if PS_NO_COLOR1 == 0
    const float alpha = PS_RTA_CORRECTION != 0 ? o_col0.a * 128.0 : o_col0.a * 255.0;
    o_col1 = vec4(PS_FIXED_ONE_A != 0 ? 1.0 : alpha / 128.0);
#endif
#if PS_COLCLIP_HW != 0
    o_col0.rgb /= 257.0;
#endif
#endif
}
#endif
