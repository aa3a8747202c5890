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

vec3 cas_fetch(ivec2 p)
{
    const ivec2 size = textureSize(t_cas_source, 0);
    return texelFetch(t_cas_source, clamp(p + ivec2(u_cas_const2.xy), ivec2(0), size - 1), 0).rgb;
}

// The sharpened value of source texel p: its cross of four neighbours weighed by the peak times an
// amount that falls where the neighbourhood already reaches black or white, so edges do not ring.
vec3 cas_texel(ivec2 p, float peak)
{
    const vec3 b = cas_fetch(p + ivec2(0, -1));
    const vec3 d = cas_fetch(p + ivec2(-1, 0));
    const vec3 e = cas_fetch(p);
    const vec3 f = cas_fetch(p + ivec2(1, 0));
    const vec3 h = cas_fetch(p + ivec2(0, 1));
    const vec3 a = cas_fetch(p + ivec2(-1, -1)), c = cas_fetch(p + ivec2(1, -1));
    const vec3 g = cas_fetch(p + ivec2(-1, 1)), i = cas_fetch(p + ivec2(1, 1));
    vec3 mn = min(min(min(d, e), min(f, b)), h);
    vec3 mx = max(max(max(d, e), max(f, b)), h);
    mn += min(mn, min(min(a, c), min(g, i)));
    mx += max(mx, max(max(a, c), max(g, i)));
    const vec3 amp = sqrt(clamp(min(mn, 2.0 - mx) / max(mx, vec3(1.0 / 65536.0)), 0.0, 1.0));
    const vec3 w = amp * peak;
    return ((b + d + f + h) * w + e) / (1.0 + 4.0 * w);
}

void cas_pixel(ivec2 out_pos)
{
    const ivec2 size = imageSize(t_cas_dest);
    if (out_pos.x >= size.x || out_pos.y >= size.y)
        return;
    const float peak = uintBitsToFloat(u_cas_const1.x);
    vec3 rgb;
    if (bool(CAS_SHARPEN_ONLY)) {
        rgb = cas_texel(out_pos, peak);
    } else {
        // The output pixel's centre in source texels, between the four nearest texel centres.
        const vec2 scale = uintBitsToFloat(u_cas_const0.xy);
        const vec2 offset = uintBitsToFloat(u_cas_const0.zw);
        const vec2 pos = vec2(out_pos) * scale + offset;
        const vec2 base = floor(pos);
        const vec2 t = pos - base;
        const ivec2 q = ivec2(base);
        rgb = mix(mix(cas_texel(q, peak), cas_texel(q + ivec2(1, 0), peak), t.x),
                  mix(cas_texel(q + ivec2(0, 1), peak), cas_texel(q + ivec2(1, 1), peak), t.x), t.y);
    }
    imageStore(t_cas_dest, out_pos, vec4(clamp(rgb, 0.0, 1.0), 1.0));
}

void cas_kernel()
{
    const uint id = gl_LocalInvocationID.x;
    const ivec2 tile = ivec2(gl_WorkGroupID.xy) * 16;
    const ivec2 p = tile + ivec2(int(id & 7u), int(id >> 3));
    cas_pixel(p);
    cas_pixel(p + ivec2(8, 0));
    cas_pixel(p + ivec2(0, 8));
    cas_pixel(p + ivec2(8, 8));
}
