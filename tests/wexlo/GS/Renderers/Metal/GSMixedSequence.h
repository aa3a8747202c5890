// A recorded GS stream of many mixed draws, as a game's frame mixes them: flat and Gouraud colour,
// textures modulated, decaled and fogged, the alpha test with depth, and blends, over two targets (the
// frame A at page 0, 640 wide, with depth at page 150; a 64 x 64 target B at page 300), where target
// B is also read back as a texture of later draws. The same seed gives the same stream.
#pragma once

#include "tests/wexlo/GS/Renderers/SW/SwScene.h"

#include <algorithm>
#include <vector>

namespace gsmixed
{
	using namespace swscene;

	constexpr u32 kTargetBFbp = 300;   // in pages, past the 640 x 448 frame and depth; 64 pixels wide
	constexpr u32 kTextureBp = 0x3000; // 16 x 16, 32-bit

	// Kinds of draw, one after another.
	enum Kind
	{
		FLAT,
		GOURAUD,
		MODULATE,
		DECAL_FROM_B,
		LERP,
		ADD_FIXED,
		ALPHA_TEST_DEPTH,
		FOG,
		FLAT_INTO_B,
		LERP_FIXED_INTO_B,
		KINDS
	};

	// The kinds the hardware renderer draws as the software renderer does in such a stream: all of
	// them, the decal from target B (a render-to-texture read one texel a pixel) and the alpha test
	// failing into the frame only under a depth test among them.
	constexpr u32 kComparedKinds = (1u << KINDS) - 1;

	// A small deterministic generator.
	class Random
	{
	public:
		explicit Random(u32 seed)
			: state(seed)
		{
		}
		u32 operator()(u32 n)
		{
			state = state * 1664525u + 1013904223u;
			return (state >> 8) % n;
		}

	private:
		u32 state;
	};

	// The set-up the stream starts with: context 1 on target A, the texture uploaded, both targets and
	// the depth cleared.
	inline void Start(gstest::Gif& g)
	{
		std::vector<u32> t(16 * 16);
		for (u32 y = 0; y < 16; y++)
			for (u32 x = 0; x < 16; x++)
				t[y * 16 + x] = Colour(x * 16, y * 16, (x + y) * 8, (x * 16 + y) & 0xFF);
		Upload(g, kTextureBp, 1, 0x00, 0, 0, 16, 16, t.data(), t.size() * 4);
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		g.ad(GIF_A_D_REG_COLCLAMP, 1);
		g.ad(GIF_A_D_REG_FOGCOL, 0x204060);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(kTargetBFbp, 1));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		Sprite(g, 0, 0, 64, 64, Rgba(20, 40, 60, 0x80));
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150));
		Sprite(g, 0, 0, 640, 448, Rgba(30, 30, 30, 0x80));
	}

	// `draws` draws of the kinds in the mask (bit k for kind k, in turn), whose rectangles lie within
	// w x h of target A (B's within its 64 x 64) and are at most `size` pixels on a side.
	inline void Draws(gstest::Gif& g, int draws, int w, int h, int size, u32 seed = 1, u32 kinds = ~0u)
	{
		Random rnd(seed);
		const auto rect = [&](int tw, int th, float r[4])
		{
			const int s = std::min({size, tw, th});
			const int x0 = static_cast<int>(rnd(static_cast<u32>(tw - s + 1))),
					  y0 = static_cast<int>(rnd(static_cast<u32>(th - s + 1)));
			const int sw = s / 2 + static_cast<int>(rnd(static_cast<u32>(s / 2 + 1))),
					  sh = s / 2 + static_cast<int>(rnd(static_cast<u32>(s / 2 + 1)));
			r[0] = static_cast<float>(x0);
			r[1] = static_cast<float>(y0);
			r[2] = static_cast<float>(x0 + sw);
			r[3] = static_cast<float>(y0 + sh);
		};
		const auto colour = [&](u32 a) { return Rgba(rnd(256), rnd(256), rnd(256), a); };
		// One texel a pixel from texel (0, 0), repeating past the texture's edge.
		const auto textured = [&](const float r[4], u64 rgba, bool fge)
		{
			g.prim(Prim(6, false, true, false, false, true) | (u64(fge) << 5));
			g.ad(GIF_A_D_REG_RGBAQ, rgba);
			g.ad(GIF_A_D_REG_UV, Uv(0, 0));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(r[0], r[1]));
			g.ad(GIF_A_D_REG_UV, Uv(r[2] - r[0], r[3] - r[1]));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(r[2], r[3]));
		};
		bool in_b = false;
		const auto target = [&](bool b)
		{
			if (b == in_b)
				return;
			in_b = b;
			g.ad(GIF_A_D_REG_FRAME_1, b ? Frame(kTargetBFbp, 1) : Frame(0, 10));
			g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, b));
		};
		float r[4];
		for (int i = 0, drawn = 0; drawn < draws; i++)
		{
			const Kind kind = static_cast<Kind>(i % KINDS);
			if (!(kinds & (1u << kind)))
				continue;
			drawn++;
			const bool b = kind == FLAT_INTO_B || kind == LERP_FIXED_INTO_B;
			target(b);
			rect(b ? 64 : w, b ? 64 : h, r);
			switch (kind)
			{
				case FLAT: Sprite(g, r[0], r[1], r[2], r[3], colour(rnd(256)), 0x1000 + static_cast<u32>(i)); break;
				case GOURAUD:
					g.prim(Prim(3, true));
					g.ad(GIF_A_D_REG_RGBAQ, colour(0x80));
					g.ad(GIF_A_D_REG_XYZ2, Xyz(r[0], r[1], 0x800));
					g.ad(GIF_A_D_REG_RGBAQ, colour(0x80));
					g.ad(GIF_A_D_REG_XYZ2, Xyz(r[2], r[1], 0x800));
					g.ad(GIF_A_D_REG_RGBAQ, colour(0x80));
					g.ad(GIF_A_D_REG_XYZ2, Xyz(r[0], r[3], 0x800));
					break;
				case MODULATE:
					g.ad(GIF_A_D_REG_TEX0_1, Tex0(kTextureBp, 1, 0x00, 4, 4, 0));
					g.ad(GIF_A_D_REG_TEX1_1, 0);
					textured(r, Rgba(128, 100, 160, 0x80), false);
					break;
				case DECAL_FROM_B:
					g.ad(GIF_A_D_REG_TEX0_1, Tex0(kTargetBFbp * 32, 1, 0x00, 6, 6, 1));
					g.ad(GIF_A_D_REG_TEX1_1, 0);
					textured(r, Rgba(128, 128, 128, 0x80), false);
					break;
				case LERP:
					g.ad(GIF_A_D_REG_ALPHA_1, 0x44); // (Cs - Cd) x As + Cd
					Sprite(g, r[0], r[1], r[2], r[3], colour(rnd(129)), 0, true);
					break;
				case ADD_FIXED:
					g.ad(GIF_A_D_REG_ALPHA_1, 0x68 | (u64(rnd(256)) << 32)); // (Cs - 0) x FIX + Cd
					Sprite(g, r[0], r[1], r[2], r[3], colour(0x80), 0, true);
					break;
				case ALPHA_TEST_DEPTH:
					// GEQUAL 0x50 failing into the frame only, under a depth test GEQUAL.
					g.ad(GIF_A_D_REG_TEST_1, 1 | (6u << 1) | (0x50u << 4) | (1ull << 12) | Test(2));
					Sprite(g, r[0], r[1], r[2], r[3], colour(rnd(2) ? 0x30 : 0x70), 0x1000 + rnd(0x1000));
					g.ad(GIF_A_D_REG_TEST_1, Test(1));
					break;
				case FOG:
					g.ad(GIF_A_D_REG_FOG, u64(rnd(256)) << 56);
					g.ad(GIF_A_D_REG_TEX0_1, Tex0(kTextureBp, 1, 0x00, 4, 4, 0));
					g.ad(GIF_A_D_REG_TEX1_1, 0);
					textured(r, Rgba(128, 128, 128, 0x80), true);
					break;
				case FLAT_INTO_B: Sprite(g, r[0], r[1], r[2], r[3], colour(0x80)); break;
				case LERP_FIXED_INTO_B:
					g.ad(GIF_A_D_REG_ALPHA_1, 0x64 | (u64(rnd(129)) << 32)); // (Cs - Cd) x FIX + Cd
					Sprite(g, r[0], r[1], r[2], r[3], colour(0x80), 0, true);
					break;
				case KINDS: break;
			}
		}
		target(false);
	}
} // namespace gsmixed
