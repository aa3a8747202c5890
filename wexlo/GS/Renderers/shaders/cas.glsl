// Contrast-adaptive sharpening, with or without upscaling, in one float source for both of the
// device's kernel names. A group of 64 threads covers a 16 x 16 tile of the destination: each thread
// writes one pixel in each of the tile's four 8 x 8 quarters.
//
// Constants (twelve words): 0-3 the floats source-over-output scale (x, y) and the offset of the
// output's pixel centres in source texels; 4 the float sharpening peak, a negative lobe weight
// between -1/8 (none) and -1/5 (most); 5 the same as a half float; 6 8 x the x scale; 8-9 the source
// rectangle's left and top in texels.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
DECLARE_CAS_RESOURCES

// The source texel at p of the rectangle, clamped to the texture.
vec3 cas_fetch(ivec2 p, ivec2 last)
{
    return texelFetch(t_cas_source, clamp(p + ivec2(u_cas_const2.xy), ivec2(0), last), 0).rgb;
}

// The sharpened value of texel e from its cross (b above, d left, f right, h below) and corners
// (a, c, g, i): the cross weighed by the peak times an amount that falls where the neighbourhood
// already reaches black or white, so edges do not ring.
vec3 cas_sharpen(vec3 a, vec3 b, vec3 c, vec3 d, vec3 e, vec3 f, vec3 g, vec3 h, vec3 i, float peak)
{
    vec3 mn = min(min(min(d, e), min(f, b)), h);
    vec3 mx = max(max(max(d, e), max(f, b)), h);
    mn += min(mn, min(min(a, c), min(g, i)));
    mx += max(mx, max(max(a, c), max(g, i)));
    const vec3 amp = sqrt(clamp(min(mn, 2.0 - mx) / max(mx, vec3(1.0 / 65536.0)), 0.0, 1.0));
    const vec3 w = amp * peak;
    return ((b + d + f + h) * w + e) / (1.0 + 4.0 * w);
}

void cas_pixel(ivec2 out_pos, ivec2 size, ivec2 last, float peak)
{
    if (out_pos.x >= size.x || out_pos.y >= size.y)
        return;
    vec3 rgb;
    if (bool(CAS_SHARPEN_ONLY)) {
        const ivec2 p = out_pos;
        rgb = cas_sharpen(cas_fetch(p + ivec2(-1, -1), last), cas_fetch(p + ivec2(0, -1), last), cas_fetch(p + ivec2(1, -1), last),
                          cas_fetch(p + ivec2(-1, 0), last), cas_fetch(p, last), cas_fetch(p + ivec2(1, 0), last),
                          cas_fetch(p + ivec2(-1, 1), last), cas_fetch(p + ivec2(0, 1), last), cas_fetch(p + ivec2(1, 1), last), peak);
    } else {
        // The output pixel's centre in source texels lies between the centres of q and q + (1, 1);
        // the four are sharpened from the 4 x 4 texels around them and mixed bilinearly.
        const vec2 pos = vec2(out_pos) * uintBitsToFloat(u_cas_const0.xy) + uintBitsToFloat(u_cas_const0.zw);
        const vec2 base = floor(pos);
        const vec2 t = pos - base;
        const ivec2 q = ivec2(base);
        const vec3 t00 = cas_fetch(q + ivec2(-1, -1), last), t10 = cas_fetch(q + ivec2(0, -1), last);
        const vec3 t20 = cas_fetch(q + ivec2(1, -1), last), t30 = cas_fetch(q + ivec2(2, -1), last);
        const vec3 t01 = cas_fetch(q + ivec2(-1, 0), last), t11 = cas_fetch(q, last);
        const vec3 t21 = cas_fetch(q + ivec2(1, 0), last), t31 = cas_fetch(q + ivec2(2, 0), last);
        const vec3 t02 = cas_fetch(q + ivec2(-1, 1), last), t12 = cas_fetch(q + ivec2(0, 1), last);
        const vec3 t22 = cas_fetch(q + ivec2(1, 1), last), t32 = cas_fetch(q + ivec2(2, 1), last);
        const vec3 t03 = cas_fetch(q + ivec2(-1, 2), last), t13 = cas_fetch(q + ivec2(0, 2), last);
        const vec3 t23 = cas_fetch(q + ivec2(1, 2), last), t33 = cas_fetch(q + ivec2(2, 2), last);
        const vec3 s00 = cas_sharpen(t00, t10, t20, t01, t11, t21, t02, t12, t22, peak);
        const vec3 s10 = cas_sharpen(t10, t20, t30, t11, t21, t31, t12, t22, t32, peak);
        const vec3 s01 = cas_sharpen(t01, t11, t21, t02, t12, t22, t03, t13, t23, peak);
        const vec3 s11 = cas_sharpen(t11, t21, t31, t12, t22, t32, t13, t23, t33, peak);
        rgb = mix(mix(s00, s10, t.x), mix(s01, s11, t.x), t.y);
    }
    imageStore(t_cas_dest, out_pos, vec4(clamp(rgb, 0.0, 1.0), 1.0));
}

void cas_kernel()
{
    const uint id = gl_LocalInvocationID.x;
    const ivec2 tile = ivec2(gl_WorkGroupID.xy) * 16;
    const ivec2 p = tile + ivec2(int(id & 7u), int(id >> 3));
    const ivec2 size = imageSize(t_cas_dest);
    const ivec2 last = textureSize(t_cas_source, 0) - 1;
    const float peak = uintBitsToFloat(u_cas_const1.x);
    cas_pixel(p, size, last, peak);
    cas_pixel(p + ivec2(8, 0), size, last, peak);
    cas_pixel(p + ivec2(0, 8), size, last, peak);
    cas_pixel(p + ivec2(8, 8), size, last, peak);
}
