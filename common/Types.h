// Fixed-width integer names used throughout the bridge library, and its 128-bit value.
#pragma once

#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s8 = std::int8_t;
using s16 = std::int16_t;
using s32 = std::int32_t;
using s64 = std::int64_t;
using f32 = float;
using f64 = double;

// A 128-bit value as two 64-bit halves in memory order (least significant first).
struct alignas(16) u128
{
	u64 lo;
	u64 hi;
};
static_assert(sizeof(u128) == 16);
