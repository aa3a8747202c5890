// Host replacements that the game's patches install over routines of its own executable: the VU0
// matrix routines with the arithmetic of the unit they replace, the soft-double maths routines and
// the remote sound call.
#pragma once

#include <cstdint>

class PS2Runtime;
struct R5900Context;

namespace jxo_hle {

// Bit-exact VU0 arithmetic on single-precision bit patterns: denormal inputs as signed zeros, products
// and sums formed in double precision and narrowed toward zero, results flushed.
namespace vu_exact {
std::uint32_t flush(std::uint32_t v);
std::uint32_t narrow(double d);
std::uint32_t mul(std::uint32_t a, std::uint32_t b);
std::uint32_t add(std::uint32_t a, std::uint32_t b);
std::uint32_t sub(std::uint32_t a, std::uint32_t b);
// R = A x B (element 4n + j is lane j of vector n), each term narrowed before it is added.
void mulMatVu0Exact(const float* a, const float* b, float* r);
} // namespace vu_exact

// F(A, B) of 4x4 matrices (element 4n + j is lane j of vector n): every lane a chain of single-precision
// fused multiply-adds from +0, in the thread's rounding mode, the products with 0 and 1 included.
void fusedMatrixProduct(const float* a, const float* b, float* r);

// a0 destination, then the sources in a1.. (see each routine); v0 = 0 and pc = ra on every exit.
void vu0MulMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void vu0MulMatrixRtz(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void vu0TransMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void vu0RotMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void vu0NormalLightMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void vu0LightColorMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void vu0InversMatrix(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void vu0OuterProduct(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void vu0Normalize(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void vu0ApplyMatrixClamped(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// True when the matrix at a1 or the vector at a2 holds an infinity or a NaN; changes nothing.
bool vu0ApplyMatrixHasNonFinite(std::uint8_t* rdram, R5900Context* ctx);

// Soft-float doubles in the low 64 bits of a0 (and a1); the result's bits in v0.
void atan2_soft_double_stub(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void pow_soft_double_stub(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void atan_soft_double_stub(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void fabs_soft_double_stub(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
// The game's remote call to the sound library: answers it without producing sound; pc = ra.
void spu2Remote_hle(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

} // namespace jxo_hle
