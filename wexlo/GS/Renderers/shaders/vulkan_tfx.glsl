// The hardware-draw shaders as the Vulkan device builds them at run time: its shader header and its
// selector lines (VS_TME, VS_FST, VS_IIP, VS_JXO_SNAP, VS_POINT_SIZE, VS_EXPAND for the vertex stage;
// PS_FST to PS_ROV_DEPTH for the pixel stage) come first, and its text has the included files in
// place of these lines. A vertex module is vs_main without expansion, vs_main_expand with it; a
// pixel module is the shared pixel function ps_main.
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
#define ps_main main
#include "vulkan_bindings.glsl"
#include "tfx_ps.glsl"
#endif
