// What the vertex functions of hardware draws hand the pixel function, by location. The including
// source defines TFX_IO as `out` (vertex stage) or `in` (fragment stage) first.
//   tfx_t    texture coordinate: xy = S, T (plus the texture offset) with w = Q, or with fst
//            U, V in texture units ((UV + offset) x texture scale) with w = 1; z is 0
//   tfx_c    colour, the GS bytes as floats (0 to 255), interpolated across the primitive
//   tfx_fc   the same colour taken from the provoking vertex (flat); the pixel function reads
//            tfx_c or tfx_fc by its own iip
//   tfx_fog  the vertex's fog value F / 255
//   tfx_aa1  coverage parameter of AA1 expansion: 0 on a line's centre and inside a triangle, rising
//            to 1 (lines: -1 and +1 on the two long edges) at the outer edge of the band; 0 elsewhere
#ifndef TFX_IO_GLSL
#define TFX_IO_GLSL

layout(location = 0) TFX_IO vec4 tfx_t;
layout(location = 1) TFX_IO vec4 tfx_c;
layout(location = 2) flat TFX_IO vec4 tfx_fc;
layout(location = 3) TFX_IO float tfx_fog;
layout(location = 4) TFX_IO float tfx_aa1;

#endif
