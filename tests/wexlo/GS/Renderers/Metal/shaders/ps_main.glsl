// A stand-in for the hardware draws' pixel function, for the device's tests: a colour made of a few
// selector constants, so that a pipeline's specialisation shows in its pixels, and the reads of the
// target and of the primitive-ID marks that barriers and the destination alpha test depend on.
//
// Its rules: red = TFX / 7, green = ATST / 7, blue = (primitive number + 1) / 8, alpha 1 (0 with AEM);
// with TCC the colour is the texture's (texture 1) at the pixel; with FBMASK the
// colour is the target's (texture 3) with 64/255 added to red; with DATE 3 a fragment of a primitive
// after the one that closed its pixel (texture 4) is dropped; with DATE 1 or 2 (DATM 0 or 1) the
// function writes the primitive-ID mark of what it would leave: its primitive number where that alpha
// fails the test, else the open mark.
#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require

#if defined(ps_main)
#include "dest_alpha.glsl"
layout(constant_id = 15) const bool PS_AEM = false;
layout(constant_id = 18) const uint PS_DATE = 0u;
layout(constant_id = 19) const uint PS_ATST = 0u;
layout(constant_id = 22) const uint PS_TFX = 0u;
layout(constant_id = 23) const bool PS_TCC = false;
layout(constant_id = 36) const bool PS_FBMASK = false;
layout(binding = 17) uniform texture2D t_texture; // fragment texture 1
layout(binding = 19) uniform texture2D t_target; // fragment texture 3
layout(binding = 20) uniform texture2D t_primid; // fragment texture 4
layout(location = 0) out vec4 o_color;
void ps_main()
{
    const ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 c = vec4(float(PS_TFX) / 7.0, float(PS_ATST) / 7.0, float(gl_PrimitiveID + 1) / 8.0, PS_AEM ? 0.0 : 1.0);
    if (PS_TCC)
        c = texelFetch(t_texture, p, 0);
    if (PS_FBMASK)
        c = texelFetch(t_target, p, 0) + vec4(64.0 / 255.0, 0.0, 0.0, 0.0);
    if (PS_DATE == 3u && !dest_alpha_primid_passes(texelFetch(t_primid, p, 0).r, gl_PrimitiveID))
        discard;
    if (PS_DATE == 1u || PS_DATE == 2u)
        c = vec4(dest_alpha_passes(c.a, PS_DATE == 2u, false) ? DEST_ALPHA_PRIMID_OPEN : float(gl_PrimitiveID));
    o_color = c;
}
#endif
