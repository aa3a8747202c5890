// Host stand-ins for the game's soft-float double maths routines (each double in a 64-bit register)
// and its remote call to the sound library.
#include "runtime/stubs/jxo_hle.h"
#include "runtime/machine/ps2_address_map.h"

#include "runtime/ps2_r5900_context.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace jxo_hle {
namespace {

double asDouble(std::uint64_t bits)
{
    // The copy keeps all 64 bits as they are. A numeric cast would convert the integer's value
    // instead, and a pointer cast would break the aliasing rules.
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
std::uint64_t bitsOf(double d)
{
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}
// Registers are 128 bits wide here, so the upper half is cleared to leave nothing stale in v0
// beside the 64-bit result.
void setV0(R5900Context* ctx, std::uint64_t value)
{
    ctx->gpr[2].low = value;
    ctx->gpr[2].high = 0;
}

// Counts calls over the whole run; atomic, so calls on several threads each get a distinct number.
std::atomic<int> s_spu2RemoteLines{0};

} // namespace

void atan2_soft_double_stub(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    setV0(ctx, bitsOf(std::atan2(asDouble(ctx->gpr[4].low), asDouble(ctx->gpr[5].low))));
}

void pow_soft_double_stub(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    setV0(ctx, bitsOf(std::pow(asDouble(ctx->gpr[4].low), asDouble(ctx->gpr[5].low))));
}

void atan_soft_double_stub(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    setV0(ctx, bitsOf(std::atan(asDouble(ctx->gpr[4].low))));
}

void fabs_soft_double_stub(std::uint8_t*, R5900Context* ctx, PS2Runtime*)
{
    // Clears just the sign bit, so -0.0 becomes +0.0 and a NaN keeps its payload.
    setV0(ctx, ctx->gpr[4].low & 0x7FFFFFFFFFFFFFFFull);
}

void spu2Remote_hle(std::uint8_t* rdram, R5900Context* ctx, PS2Runtime*)
{
    const auto a0 = static_cast<std::uint32_t>(ctx->gpr[4].low);
    const auto command = static_cast<std::uint32_t>(ctx->gpr[5].low & 0xFFFFu);
    const auto data = static_cast<std::uint32_t>(ctx->gpr[6].low);
    const auto a3 = static_cast<std::uint32_t>(ctx->gpr[7].low);
    // A command other than 0x4065, or a null rdram, echoes the data argument back as the result.
    std::uint32_t result = data;
    if (command == 0x4065 && rdram) {
        // The word read for this command lies 0x6320 bytes below the guest's global pointer,
        // gpr[28].
        const std::uint32_t at = (static_cast<std::uint32_t>(ctx->gpr[28].low) - 0x6320u) & ps2_map::kRdramMask;
        std::uint8_t bytes[4];
        for (std::uint32_t i = 0; i < 4; ++i)
            bytes[i] = rdram[(at + i) & ps2_map::kRdramMask]; // a word at the last bytes continues at the start
        std::memcpy(&result, bytes, 4);
    }
    // fetch_add returns the count before the call, so the first 24 calls are logged and later ones
    // stay silent.
    if (s_spu2RemoteLines.fetch_add(1) < 24)
        std::fprintf(stderr, "[jxo:spu2Remote] a0=%u cmd=0x%04x data=0x%08x a3=0x%08x -> 0x%08x\n", a0, command, data,
                     a3, result);
    // Sign-extends the 32-bit result to fill the register's low half: 0x80000000 becomes
    // 0xFFFFFFFF80000000.
    setV0(ctx, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(result))));
    // Returns to the guest caller through ra; the maths routines above leave pc untouched.
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

} // namespace jxo_hle
