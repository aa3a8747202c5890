#include "wexlo/emu/EE/Gs.h"

#include <cstring>

alignas(16) u8 g_RealGSMem[8192];

namespace
{
	template <typename T>
	u8* At(u32 mem)
	{
		return &g_RealGSMem[(mem & 0x13FF) & ~static_cast<u32>(sizeof(T) - 1)];
	}

	template <typename T>
	T Load(u32 mem)
	{
		T value;
		std::memcpy(&value, At<T>(mem), sizeof(T));
		return value;
	}

	template <typename T>
	void Store(u32 mem, T value)
	{
		std::memcpy(At<T>(mem), &value, sizeof(T));
	}
} // namespace

u8 gsRead8(u32 mem) { return Load<u8>(mem); }
u16 gsRead16(u32 mem) { return Load<u16>(mem); }
u32 gsRead32(u32 mem) { return Load<u32>(mem); }
u64 gsRead64(u32 mem) { return Load<u64>(mem); }
void gsWrite8(u32 mem, u8 value) { Store(mem, value); }
void gsWrite16(u32 mem, u16 value) { Store(mem, value); }
void gsWrite32(u32 mem, u32 value) { Store(mem, value); }
void gsWrite64_generic(u32 mem, u64 value) { Store(mem, value); }
void gsWrite128_generic(u32 mem, u128 value) { Store(mem, value); }
void gsWrite64_page_00(u32 mem, u64 value) { Store(mem, value); }
void gsWrite128_page_00(u32 mem, u128 value) { Store(mem, value); }
void gsWrite64_page_01(u32 mem, u64 value) { Store(mem, value); }
void gsWrite128_page_01(u32 mem, u128 value) { Store(mem, value); }

GS_VideoMode gsVideoMode = GS_VideoMode::Uninitialized;
bool gsIsInterlaced = false;

void gsSetVideoMode(GS_VideoMode mode)
{
	gsVideoMode = mode;
}
