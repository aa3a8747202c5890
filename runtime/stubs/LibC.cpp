// C-library routines of the guest whose result is fixed.
#include "runtime/stubs/ps2_stubs.h"

#include "runtime/ps2_r5900_context.h"

#include <cstdint>

namespace {

void returnWith(R5900Context* ctx, std::uint32_t value)
{
    ctx->gpr[2].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
    ctx->gpr[2].high = 0;
    ctx->pc = static_cast<std::uint32_t>(ctx->gpr[31].low);
}

} // namespace

namespace ps2_stubs {

void ret0(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { returnWith(ctx, 0); }

void ret1(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { returnWith(ctx, 1); }

void reta0(std::uint8_t*, R5900Context* ctx, PS2Runtime*) { returnWith(ctx, static_cast<std::uint32_t>(ctx->gpr[4].low)); }

} // namespace ps2_stubs
