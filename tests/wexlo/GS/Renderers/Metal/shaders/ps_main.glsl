// A stand-in for the hardware draws' pixel function, for the device's tests: a colour made of a few
// selector constants, so that a pipeline's specialisation shows in its pixels.
#version 450

#if defined(ps_main)
layout(constant_id = 18) const uint PS_DATE = 0u;
layout(constant_id = 19) const uint PS_ATST = 0u;
layout(constant_id = 22) const uint PS_TFX = 0u;
layout(location = 0) out vec4 o_color;
void ps_main()
{
    o_color = vec4(float(PS_TFX) / 7.0, float(PS_ATST) / 7.0, float(PS_DATE) / 7.0, 1.0);
}
#endif
