// Register conventions and small formatting helpers shared by the units of the kernel services.
#pragma once

#include "runtime/ps2_r5900_context.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace ps2_syscalls::detail {

inline std::uint32_t arg(const R5900Context* ctx, int reg) { return static_cast<std::uint32_t>(ctx->gpr[reg].low); }
inline std::uint32_t a0(const R5900Context* ctx) { return arg(ctx, 4); }
inline std::uint32_t a1(const R5900Context* ctx) { return arg(ctx, 5); }
inline std::uint32_t a2(const R5900Context* ctx) { return arg(ctx, 6); }
inline std::uint32_t a3(const R5900Context* ctx) { return arg(ctx, 7); }

// A kernel result: the whole 128-bit register, the 32-bit value sign-extended into the low half.
inline void setReturn(R5900Context* ctx, std::int32_t value)
{
    ctx->gpr[2].low = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    ctx->gpr[2].high = 0;
}
inline void setReturnU32(R5900Context* ctx, std::uint32_t value) { setReturn(ctx, static_cast<std::int32_t>(value)); }

inline std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

inline const char* boolText(bool value) { return value ? "true" : "false"; }

inline std::uint32_t readLe32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void writeLe32(std::uint8_t* p, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Print counters: true while fewer than `limit` lines were printed through this counter.
template <typename Counter>
inline bool underLimit(Counter& counter, std::uint32_t limit)
{
    if (counter.load() >= limit)
        return false;
    return counter.fetch_add(1) < limit;
}

} // namespace ps2_syscalls::detail
