// A GIF stream built step by step for scenario tests: A+D writes, vertices and image data.
#pragma once

#include "GifStream.h"
#include "wexlo/GS/GSState.h"

#include <cstring>
#include <utility>

namespace gstest
{
	// A GIF stream built step by step: single A+D writes and packed vertex triples.
	struct Gif
	{
		GifStream s;

		Gif& ad(u32 reg, u64 v)
		{
			s.push_back(Tag({.nloop = 1, .flg = 0, .nreg = 1, .regs = RegList({0xe})}));
			s.push_back(AD(reg, v));
			return *this;
		}
		Gif& prim(u64 v) { return ad(GIF_A_D_REG_PRIM, v); }
		// One vertex at pixel (x, y) through A+D XYZ2.
		Gif& xyz2(int x, int y, u32 z = 0) { return ad(GIF_A_D_REG_XYZ2, Pos(x, y) | (static_cast<u64>(z) << 32)); }
		Gif& xyz3(int x, int y) { return ad(GIF_A_D_REG_XYZ3, Pos(x, y)); }
		Gif& rgbaq(u32 rgba, float q = 1.0f)
		{
			u32 qb;
			std::memcpy(&qb, &q, sizeof(qb));
			return ad(GIF_A_D_REG_RGBAQ, rgba | (static_cast<u64>(qb) << 32));
		}
		// Packed STQ, RGBA, XYZF2 triples at pixel positions.
		Gif& triples(std::initializer_list<std::pair<int, int>> pts, u32 adc = 0)
		{
			s.push_back(Tag({.nloop = static_cast<u32>(pts.size()),
				.flg = 0,
				.nreg = 3,
				.regs = RegList({GIF_REG_STQ, GIF_REG_RGBA, GIF_REG_XYZF2})}));
			for (auto [x, y] : pts)
			{
				s.push_back({0x3f8000003f800000ull, 0x3f800000ull});
				s.push_back({0x10ull | (0x20ull << 32), 0x30ull | (0x80ull << 32)});
				s.push_back({static_cast<u64>(x * 16) | (static_cast<u64>(y * 16) << 32), static_cast<u64>(adc) << 47});
			}
			return *this;
		}

		static u64 Pos(int x, int y) { return static_cast<u64>(x * 16) | (static_cast<u64>(y * 16) << 16); }
	};

	inline void Send(GSState& gs, const Gif& g)
	{
		const auto mem = Aligned(g.s);
		gs.Transfer(reinterpret_cast<const u8*>(mem.data()), static_cast<u32>(mem.size()));
	}

	// Context 1 with a 640x448 scissor at offset 0 and a 32-bit frame at page 0; depth test off.
	inline Gif Env()
	{
		Gif g;
		g.ad(GIF_A_D_REG_PRMODECONT, 1);
		g.ad(GIF_A_D_REG_SCISSOR_1, (639ull << 16) | (447ull << 48));
		g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
		g.ad(GIF_A_D_REG_FRAME_1, 10ull << 16);
		g.ad(GIF_A_D_REG_ZBUF_1, 100ull | (1ull << 32));
		return g;
	}

	// IMAGE data: `bytes` (a multiple of 16) as quadwords.
	inline void AppendImage(Gif& g, const u8* bytes, size_t n)
	{
		g.s.push_back(Tag({.nloop = static_cast<u32>(n / 16), .flg = 2}));
		for (size_t i = 0; i < n; i += 16)
		{
			Quad q;
			std::memcpy(&q.lo, bytes + i, 8);
			std::memcpy(&q.hi, bytes + i + 8, 8);
			g.s.push_back(q);
		}
	}
} // namespace gstest
