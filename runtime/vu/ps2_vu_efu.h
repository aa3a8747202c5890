// The elementary-function unit's series (ESIN, EEXP, EATAN and the ratio form of the EATAN family),
// shared by the interpreter and precompiled microprogram code. Each result depends on the order of its
// sums and on the caller's rounding mode (round toward zero during VU work): compile every user with
// -frounding-math -ffp-contract=off so nothing is folded or fused. Precompiled code includes it, so it
// reaches the C library's pow through the compiler's built-in and needs no standard header but one.
#pragma once

#include <cstdint>

namespace jxo::vu {

// A value whose exponent field is 0 (zero or denormal) becomes the zero of its sign.
inline float efuFlush(float v)
{
    std::uint32_t b;
    __builtin_memcpy(&b, &v, 4);
    if ((b & 0x7F800000u) == 0)
        b &= 0x80000000u;
    float r;
    __builtin_memcpy(&r, &b, 4);
    return r;
}

// a + b with a as the instruction's first operand. Of two NaN operands the hardware returns the
// first one, and the compiler may swap the operands of a plain addition; the series fix which term
// stands on the left, so that the result is the same everywhere.
inline float addLeft(float a, float b)
{
    asm volatile("addss %1, %0" : "+x"(a) : "x"(b));
    return a;
}
inline double addLeft(double a, double b)
{
    asm volatile("addsd %1, %0" : "+x"(a) : "x"(b));
    return a;
}

} // namespace jxo::vu

inline float vuMvuEatanRatio(float a, float b)
{
    static constexpr float kTerms[7] = {0.19946536f,   -0.13908534f, 0.09642004f,  -0.33329856f,
                                        -0.055909887f, 0.02186123f,  -0.004054058f};
    const float t = (a - b) / (a + b);
    float r = t * 0.99999934f;
    float p = t;
    for (float c : kTerms) {
        p = t * p;
        p = t * p;
        r = jxo::vu::addLeft(r, p * c);
    }
    r = jxo::vu::addLeft(r, 0.7853982f);
    return jxo::vu::efuFlush(r);
}

inline float vuCalculateESIN(float x)
{
    const double d = static_cast<double>(x);
    using jxo::vu::addLeft;
    double s = addLeft(d, __builtin_pow(d, 3.0) * static_cast<double>(-0.16666657f));
    s = addLeft(__builtin_pow(d, 5.0) * static_cast<double>(0.0083330255f), s);
    s = addLeft(s, __builtin_pow(d, 7.0) * static_cast<double>(-0.00019807414f));
    s = addLeft(__builtin_pow(d, 9.0) * static_cast<double>(2.601887e-06f), s);
    return jxo::vu::efuFlush(static_cast<float>(s));
}

inline float vuCalculateEEXP(float x)
{
    using jxo::vu::addLeft;
    const float f = addLeft(x * 0.24999869f, 1.0f);
    const double d = static_cast<double>(x);
    double s = addLeft((d * d) * static_cast<double>(0.031257585f), static_cast<double>(f));
    s = addLeft(__builtin_pow(d, 3.0) * static_cast<double>(0.0025913713f), s);
    s = addLeft(__builtin_pow(d, 4.0) * static_cast<double>(0.000171562f), s);
    s = addLeft(__builtin_pow(d, 5.0) * static_cast<double>(5.4302e-06f), s);
    s = addLeft(__builtin_pow(d, 6.0) * static_cast<double>(6.906e-07f), s);
    const float p = static_cast<float>(s);
    const float r = static_cast<float>(__builtin_pow(static_cast<double>(p), 4.0));
    return 1.0f / jxo::vu::efuFlush(r);
}

inline float vuCalculateEATAN(float x)
{
    const double d = static_cast<double>(x);
    using jxo::vu::addLeft;
    double s = static_cast<double>(x * 0.99999934f);
    s = addLeft(s, __builtin_pow(d, 3.0) * static_cast<double>(-0.33329856f));
    s = addLeft(__builtin_pow(d, 5.0) * static_cast<double>(0.19946536f), s);
    s = addLeft(s, __builtin_pow(d, 7.0) * static_cast<double>(-0.13085337f));
    s = addLeft(__builtin_pow(d, 9.0) * static_cast<double>(0.09642004f), s);
    s = addLeft(s, __builtin_pow(d, 11.0) * static_cast<double>(-0.055909887f));
    s = addLeft(__builtin_pow(d, 13.0) * static_cast<double>(0.02186123f), s);
    s = addLeft(s, __builtin_pow(d, 15.0) * static_cast<double>(-0.004054058f));
    const float r = addLeft(static_cast<float>(s), 0.7853982f);
    return jxo::vu::efuFlush(r);
}
