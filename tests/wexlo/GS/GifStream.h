// Builders of GIF streams for tests: tags, A+D quadwords and register lists.
#pragma once

#include "wexlo/GS/GSVector.h"

#include <initializer_list>
#include <vector>

struct Quad
{
	u64 lo;
	u64 hi;
};

using GifStream = std::vector<Quad>;

inline u64 RegList(std::initializer_list<u32> nibbles)
{
	u64 regs = 0;
	u32 k = 0;
	for (u32 n : nibbles)
		regs |= static_cast<u64>(n & 0xf) << (4 * k++);
	return regs;
}

struct TagFields
{
	u32 nloop = 0;
	u32 flg = 0;
	u32 nreg = 0;
	u64 regs = 0;
	bool pre = false;
	u32 prim = 0;
	bool eop = false;
};

inline Quad Tag(const TagFields& t)
{
	const u64 lo = (t.nloop & 0x7fff) | (static_cast<u64>(t.eop) << 15) | (static_cast<u64>(t.pre) << 46) |
		(static_cast<u64>(t.prim & 0x7ff) << 47) | (static_cast<u64>(t.flg & 3) << 58) | (static_cast<u64>(t.nreg & 0xf) << 60);
	return {lo, t.regs};
}

inline Quad AD(u32 addr, u64 data)
{
	return {data, addr};
}

// The stream as 16-byte aligned memory, as packets arrive from the bridge.
inline std::vector<GSVector4i> Aligned(const GifStream& s)
{
	std::vector<GSVector4i> v(s.size());
	for (size_t i = 0; i < s.size(); i++)
		v[i] = GSVector4i::loadq(static_cast<s64>(s[i].lo)).upl64(GSVector4i::loadq(static_cast<s64>(s[i].hi)));
	return v;
}
