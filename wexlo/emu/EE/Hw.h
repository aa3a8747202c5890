// The EE's hardware register pages 0x10000000 .. 0x1000FFFF as the memory map binds them, one
// instance per 4 KiB page. The register models are not part of this library yet: each page is plain
// register memory in eeHw (an access is aligned down to its width).
#pragma once

#include "wexlo/emu/EE/Memory.h"

#include <cstring>

namespace HwInternal
{
	template <typename T>
	inline T Load(u32 mem)
	{
		T value;
		std::memcpy(&value, &eeHw[(mem & 0xFFFF) & ~static_cast<u32>(sizeof(T) - 1)], sizeof(T));
		return value;
	}

	template <typename T>
	inline void Store(u32 mem, T value)
	{
		std::memcpy(&eeHw[(mem & 0xFFFF) & ~static_cast<u32>(sizeof(T) - 1)], &value, sizeof(T));
	}
} // namespace HwInternal

template <u32 page> u8 hwRead8(u32 mem) { return HwInternal::Load<u8>(mem); }
template <u32 page> u16 hwRead16(u32 mem) { return HwInternal::Load<u16>(mem); }
template <u32 page> u32 hwRead32(u32 mem) { return HwInternal::Load<u32>(mem); }
template <u32 page> u64 hwRead64(u32 mem) { return HwInternal::Load<u64>(mem); }
template <u32 page> u128 hwRead128(u32 mem) { return HwInternal::Load<u128>(mem); }
template <u32 page> void hwWrite8(u32 mem, u8 value) { HwInternal::Store(mem, value); }
template <u32 page> void hwWrite16(u32 mem, u16 value) { HwInternal::Store(mem, value); }
template <u32 page> void hwWrite32(u32 mem, u32 value) { HwInternal::Store(mem, value); }
template <u32 page> void hwWrite64(u32 mem, u64 value) { HwInternal::Store(mem, value); }
template <u32 page> void hwWrite128(u32 mem, u128 value) { HwInternal::Store(mem, value); }

// Page 15's reads under the "IntcStat" speed hack.
u16 hwRead16_page_0F_INTC_HACK(u32 mem);
u32 hwRead32_page_0F_INTC_HACK(u32 mem);
