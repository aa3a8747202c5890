// The UNPACK element routines: each widens one packed vector, applies the addition mode with the ROW
// registers and, when masked, the write mask, for one unit. Every choice fixed for a whole command is
// a template argument, so that a routine carries no branch on it; VIFfuncTable holds them all.
#pragma once

#include "common/Console.h"
#include "common/Types.h"
#include "wexlo/emu/VIF/Vif.h"

#include <algorithm>
#include <cstring>

namespace VifUnpack
{
	// An element widened to 32 bits: signed types extend their sign, unsigned ones zeros.
	template <typename T>
	inline u32 Element(const u8* src, u32 i)
	{
		T v;
		std::memcpy(&v, src + i * sizeof(T), sizeof(T));
		if constexpr (sizeof(T) == 4)
			return static_cast<u32>(v);
		else
			return static_cast<u32>(static_cast<s32>(v));
	}

	// One element through the addition mode; modes 2 and 3 update the row register.
	template <int mode>
	inline u32 Apply(u32& row, u32 c)
	{
		if constexpr (mode == 1)
			return row + c;
		else if constexpr (mode == 2)
			return row += c;
		else if constexpr (mode == 3)
			return row = c;
		else
			return c;
	}

	// Writes a vector whose element e is `value(e)`. A masked write decides each element from its
	// two-bit field of MASK at the write-cycle position (at most 3): 0 the value, 1 the row register,
	// 2 the column register of that position, 3 nothing. `value` is called only for fields of 0, so a
	// masked-off element neither reads its source nor changes a row register.
	template <int idx, bool masked, typename Value>
	inline void Write(u32* dest, Value value)
	{
		if constexpr (!masked)
		{
			const u32 x = value(0), y = value(1), z = value(2), w = value(3);
			dest[0] = x;
			dest[1] = y;
			dest[2] = z;
			dest[3] = w;
		}
		else
		{
			vifStruct& vif = GetVifX<idx>();
			for (u32 e = 0; e < 4; e++)
			{
				const u32 r = std::min<u32>(vif.cyclePos, 3);
				const u32 field = (vifRegRead(idx, VifReg::MASK) >> (r * 8 + e * 2)) & 3;
				switch (field)
				{
					case 0: dest[e] = value(e); break;
					case 1: dest[e] = vif.row[e]; break;
					case 2: dest[e] = vif.col[r]; break;
					default: break;
				}
			}
		}
	}
} // namespace VifUnpack

// S: the one element in all four words.
template <int idx, int mode, bool masked, typename T>
void UNPACK_S(u32* dest, const void* src)
{
	const u8* s = static_cast<const u8*>(src);
	vifStruct& vif = GetVifX<idx>();
	VifUnpack::Write<idx, masked>(dest, [&](u32 e) { return VifUnpack::Apply<mode>(vif.row[e], VifUnpack::Element<T>(s, 0)); });
}

// V2: (d0, d1, d0, d1).
template <int idx, int mode, bool masked, typename T>
void UNPACK_V2(u32* dest, const void* src)
{
	const u8* s = static_cast<const u8*>(src);
	vifStruct& vif = GetVifX<idx>();
	VifUnpack::Write<idx, masked>(
		dest, [&](u32 e) { return VifUnpack::Apply<mode>(vif.row[e], VifUnpack::Element<T>(s, e & 1)); });
}

// V4, and V3 through it: four consecutive elements, so that a V3's w is the element after its vector.
template <int idx, int mode, bool masked, typename T>
void UNPACK_V4(u32* dest, const void* src)
{
	const u8* s = static_cast<const u8*>(src);
	vifStruct& vif = GetVifX<idx>();
	VifUnpack::Write<idx, masked>(dest, [&](u32 e) { return VifUnpack::Apply<mode>(vif.row[e], VifUnpack::Element<T>(s, e)); });
}

// V4-5: a 16-bit colour, each 5-bit field scaled to 0..0xF8 and the top bit to 0 or 0x80; no mode.
template <int idx, bool masked>
void UNPACK_V4_5(u32* dest, const void* src)
{
	u16 v;
	std::memcpy(&v, src, sizeof(v));
	VifUnpack::Write<idx, masked>(dest,
		[v](u32 e) -> u32
		{
			if (e == 3)
				return ((v >> 15) & 1u) << 7;
			return ((v >> (5 * e)) & 0x1Fu) << 3;
		});
}

// A format without a routine (VL 3 below V4).
inline void UNPACK_INVALID(u32*, const void*)
{
	Console.Warning("Vpu/Vif: Invalid Unpack");
}
