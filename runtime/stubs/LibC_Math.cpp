// The guest C library's maths routines: single-precision functions on the FPU argument registers,
// pieces of the float sine and cosine kernels, integer abs, 64-bit division and the generator.
// Built without contraction and with rounding-mode-aware arithmetic.
#include "runtime/stubs/ps2_libc.h"
#include "runtime/stubs/ps2_stubs.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

using namespace ps2_libc;

namespace {

float asFloat(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
std::uint32_t bitsOf(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

void setFloatResult(R5900Context* ctx, float value) { ctx->fpr[0] = value; }

void setReturn64(R5900Context* ctx, int reg, std::uint64_t value)
{
    ctx->gpr[reg].low = value;
    ctx->gpr[reg].high = 0;
}

template <float (*F)(float)>
void unary(R5900Context* ctx)
{
    setFloatResult(ctx, F(ctx->fpr[12]));
}

} // namespace

namespace ps2_stubs {

void sqrt(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<::sqrtf>(ctx); }
void sin(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<::sinf>(ctx); }
void cos(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<::cosf>(ctx); }
void tan(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<::tanf>(ctx); }
void exp(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<::expf>(ctx); }
void log(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<::logf>(ctx); }
void log10(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<::log10f>(ctx); }
void ceil(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<::ceilf>(ctx); }
void floor(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { unary<::floorf>(ctx); }

void fabs(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    setFloatResult(ctx, asFloat(bitsOf(ctx->fpr[12]) & 0x7FFFFFFFu));
}

void atan2(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setFloatResult(ctx, ::atan2f(ctx->fpr[12], ctx->fpr[14])); }

void pow(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setFloatResult(ctx, ::powf(ctx->fpr[12], ctx->fpr[14])); }

// Callers pass the argument in f12 or its bits in a0: a zero f12 means the argument is in a0.
void atan(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const float x = ctx->fpr[12] == 0.0f ? asFloat(arg(ctx, 0)) : ctx->fpr[12];
    const float result = ::atanf(x);
    setFloatResult(ctx, result);
    setReturn32(ctx, bitsOf(result));
}

void __kernel_sinf(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const float x = ctx->fpr[12];
    setFloatResult(ctx, ::sinf(arg(ctx, 0) != 0 ? x + ctx->fpr[13] : x));
}

void __kernel_cosf(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    setFloatResult(ctx, ::cosf(ctx->fpr[12] + ctx->fpr[13]));
}

// Ties to even whatever the host's rounding mode; the library's function where the compiler has no
// built-in for it.
namespace {
float roundEven(float v)
{
#if __has_builtin(__builtin_roundevenf)
    return __builtin_roundevenf(v);
#else
    return ::roundevenf(v);
#endif
}
} // namespace

// Reduction by pi/2 in one fused step: y0 = x - k * (pi/2), y1 = 0.
void __ieee754_rem_pio2f(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const float x = ctx->fpr[12];
    const float n = roundEven(x * asFloat(0x3F22F983u));
    const std::int32_t k = static_cast<std::int32_t>(n);
    const float y0 = std::fmaf(static_cast<float>(k), asFloat(0xBFC90FDBu), x);
    if (rdram) {
        const std::uint32_t y0Bits = bitsOf(y0), zero = 0;
        writeGuestBytes(rdram, nullptr, arg(ctx, 0), &y0Bits, 4);
        writeGuestBytes(rdram, nullptr, arg(ctx, 0) + 4, &zero, 4);
    }
    setReturnSigned(ctx, k);
}

void abs(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const auto value = static_cast<std::int32_t>(arg(ctx, 0));
    setReturnSigned(ctx, value == std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::max()
                                                                           : (value < 0 ? -value : value));
}

void __divdi3(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    const auto dividend = static_cast<std::int64_t>(ctx->gpr[4].low);
    const auto divisor = static_cast<std::int64_t>(ctx->gpr[5].low);
    std::uint64_t quotient = 0;
    if (divisor == 0)
        quotient = 0;
    else if (dividend == std::numeric_limits<std::int64_t>::min() && divisor == -1)
        quotient = static_cast<std::uint64_t>(dividend);
    else
        quotient = static_cast<std::uint64_t>(dividend / divisor);
    setReturn64(ctx, 2, quotient);
    setReturn64(ctx, 3, divisor == 0 ? 0 : quotient >> 32);
}

void rand(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { setReturnSigned(ctx, std::rand() & 0x7FFF); }

void srand(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    std::srand(arg(ctx, 0));
    setReturnSigned(ctx, 0);
}

} // namespace ps2_stubs
