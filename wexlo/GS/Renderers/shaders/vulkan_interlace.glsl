// The five deinterlace passes as the Vulkan device builds them: it names them ps_main0 to ps_main4,
// the display set ps_interlace0 to ps_interlace4. The vertex module is vs_convert with its own main.
#if defined(VERTEX_SHADER)
#if !defined(vs_convert)
#define vs_convert main
#endif
#include "vulkan_bindings.glsl"
#include "convert.glsl"
#else
#if defined(ps_main0)
#define ps_interlace0 ps_main0
#elif defined(ps_main1)
#define ps_interlace1 ps_main1
#elif defined(ps_main2)
#define ps_interlace2 ps_main2
#elif defined(ps_main3)
#define ps_interlace3 ps_main3
#elif defined(ps_main4)
#define ps_interlace4 ps_main4
#endif
#include "vulkan_bindings.glsl"
#include "vulkan_display_bindings.glsl"
#include "display.glsl"
#endif
