// Single primitives drawn by the hardware renderer on the Metal device and by the software renderer,
// both opened through GSopen, into a 64 x 64 frame whose local memory is filled with random bytes
// first (and, for some cases, overwritten by a GIF image transfer), then compared in the local-memory
// snapshot. A case is a list of A+D register writes, so that a failing one can be printed as its
// packet and cut down field by field.
#pragma once

#include "tests/wexlo/GS/Renderers/Metal/GSDifferentialHarness.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace primdiff
{
	using namespace swscene;

	constexpr int W = 64, H = 64;
	// Frame at block 0 (64 wide), texture at block 0x800 (its level l at 0x800 + 0x40 l, two pages
	// apart), the palette at block 0xA00, depth at page 100.
	constexpr u32 kFrameBw = 1, kTexBp = 0x800, kLevelStride = 0x40, kClutBp = 0xA00, kZbp = 100;
	// The frame's two pages at most (64 x 64 at 32 bits), and the depth buffer's.
	constexpr size_t kFrameBytes = 16384, kDepthBytes = 16384;
	constexpr size_t kDepthAt = size_t(kZbp) * 8192;

	// What a case exercises beyond a plain primitive: perspective coordinates, levels of detail,
	// palettes or a depth test against a filled depth buffer.
	enum class Family : u32
	{
		Plain,
		Stq,
		Mipmap,
		Clut,
		Depth,
		Count,
	};
	inline const char* FamilyName(Family f)
	{
		const char* names[] = {"plain", "stq", "mipmap", "clut", "depth"};
		return names[static_cast<u32>(f)];
	}

	struct Vertex
	{
		u16 x = 0, y = 0; // 12.4
		u32 rgba = 0;
		u16 u = 0, v = 0;   // 10.4, with FST
		float s = 0, t = 0; // without FST
		float q = 1;
		u32 z = 0x100;
		u8 fog = 0xFF;
	};

	// One draw and the state around it. Zero values are the plain choice of each field, which is what
	// minimising moves a field back to.
	struct DrawCase
	{
		u32 seed = 0; // the random memory under the draw
		u32 type = 6; // 0 point, 1 line, 3 triangle, 6 sprite
		bool iip = false, tme = false, fge = false, abe = false, fst = true;
		Vertex v[3];
		u32 fpsm = 0; // 0 PSMCT32, 1 PSMCT24, 2 PSMCT16
		u32 fbmsk = 0;
		bool uploaded = false; // the frame is written by a GIF image transfer before the draw
		// TEST fields
		bool ate = false, date = false, datm = false;
		u32 atst = 0, aref = 0, afail = 0;
		// blending
		u32 alpha = 0; // A | B << 2 | C << 4 | D << 6
		u32 fix = 0;
		bool pabe = false, fba = false, dthe = false;
		bool colclamp = false; // COLCLAMP: clamp written colours (else wrap them)
		u64 dimx = 0;
		u32 fogcol = 0;
		// texture
		u32 tpsm = 0, tw = 6, th = 6, tfx = 0;
		bool tcc = false, linear = false;
		u32 wms = 0, wmt = 0, minu = 0, maxu = 0, minv = 0, maxv = 0;
		u32 ta0 = 0, ta1 = 0x80;
		bool aem = false;
		Family family = Family::Plain;
		// TEX1 beyond the magnification filter (`linear`): the minification filter (0-5), the
		// highest level, the level-of-detail switch, L and K (signed 7.4, 12 bits).
		u32 mmin = 0, mxl = 0, l = 0, k = 0;
		bool lcm = false;
		u32 tbw = 1;
		// The palette: its format (PSMCT32, PSMCT16, PSMCT16S), CSM2 with TEXCLUT's offset, CSA.
		u32 cpsm = 0, csa = 0, cou = 0, cov = 0;
		bool csm2 = false;
		// Depth: ZBUF's format (0 PSMZ32, 1 PSMZ24, 2 PSMZ16, 0xA PSMZ16S) and mask, TEST's ZTST.
		u32 zpsm = 0, ztst = 1;
		bool zmsk = true;
	};

	inline bool Indexed(u32 tpsm)
	{
		return tpsm == 0x13 || tpsm == 0x14 || tpsm == 0x1B || tpsm == 0x24 || tpsm == 0x2C;
	}

	// The buffer width of the palette's image under CSM2 (256 entries of a row).
	constexpr u32 kClutBw = 4;

	// The block of level `level` and its buffer width.
	inline u32 LevelBp(u32 level)
	{
		return kTexBp + kLevelStride * level;
	}

	inline int Vertices(u32 type)
	{
		return type == 0 ? 1 : type == 3 ? 3 : 2;
	}

	using Writes = std::vector<std::pair<u32, u64>>;

	// The A+D writes of the draw (after the image transfer, if any).
	inline Writes Packet(const DrawCase& c)
	{
		Writes w;
		const auto ad = [&](u32 reg, u64 v) { w.emplace_back(reg, v); };
		ad(GIF_A_D_REG_PRMODECONT, 1);
		ad(GIF_A_D_REG_SCISSOR_1, (u64(W - 1) << 16) | (u64(H - 1) << 48));
		ad(GIF_A_D_REG_XYOFFSET_1, 0);
		ad(GIF_A_D_REG_FRAME_1, Frame(0, kFrameBw, c.fpsm, c.fbmsk));
		ad(GIF_A_D_REG_ZBUF_1, Zbuf(kZbp, 0x30 | c.zpsm, c.zmsk));
		ad(GIF_A_D_REG_TEST_1,
			u64(c.ate) | (u64(c.atst) << 1) | (u64(c.aref) << 4) | (u64(c.afail) << 12) | (u64(c.date) << 14) |
				(u64(c.datm) << 15) | Test(c.ztst));
		// The switches that act without a PRIM bit of their own are written by every case, so that a
		// case of a batch draws as it does alone (and as its printed packet does).
		if (c.abe)
			ad(GIF_A_D_REG_ALPHA_1, u64(c.alpha) | (u64(c.fix) << 32));
		ad(GIF_A_D_REG_PABE, c.abe && c.pabe);
		ad(GIF_A_D_REG_FBA_1, c.fba);
		ad(GIF_A_D_REG_DTHE, c.dthe);
		ad(GIF_A_D_REG_COLCLAMP, c.colclamp);
		if (c.dthe)
			ad(GIF_A_D_REG_DIMX, c.dimx);
		if (c.fge)
			ad(GIF_A_D_REG_FOGCOL, c.fogcol);
		if (c.tme)
		{
			u64 tex0 = kTexBp | (u64(c.tbw) << 14) | (u64(c.tpsm) << 20) | (u64(c.tw) << 26) | (u64(c.th) << 30) |
				(u64(c.tcc) << 34) | (u64(c.tfx) << 35);
			// A palette is loaded by the TEX0 write itself (CLD 1), from TEXCLUT's place under CSM2.
			if (Indexed(c.tpsm))
			{
				ad(GIF_A_D_REG_TEXCLUT, kClutBw | (u64(c.cou) << 6) | (u64(c.cov) << 12));
				tex0 |= (u64(kClutBp) << 37) | (u64(c.cpsm) << 51) | (u64(c.csm2) << 55) | (u64(c.csa) << 56) | (1ull << 61);
			}
			ad(GIF_A_D_REG_TEX0_1, tex0);
			ad(GIF_A_D_REG_TEX1_1,
				u64(c.lcm) | (u64(c.mxl) << 2) | (u64(c.linear) << 5) | (u64(c.mmin) << 6) | (u64(c.l) << 19) |
					(u64(c.k & 0xFFF) << 32));
			if (c.mxl > 0)
			{
				const auto levels = [&](u32 first)
				{
					u64 v = 0;
					for (u32 i = 0; i < 3; i++)
						v |= (u64(LevelBp(first + i)) | (u64(c.tbw) << 14)) << (20 * i);
					return v;
				};
				ad(GIF_A_D_REG_MIPTBP1_1, levels(1));
				ad(GIF_A_D_REG_MIPTBP2_1, levels(4));
			}
			ad(GIF_A_D_REG_CLAMP_1,
				u64(c.wms) | (u64(c.wmt) << 2) | (u64(c.minu) << 4) | (u64(c.maxu) << 14) | (u64(c.minv) << 24) |
					(u64(c.maxv) << 34));
			ad(GIF_A_D_REG_TEXA, u64(c.ta0) | (u64(c.aem) << 15) | (u64(c.ta1) << 32));
		}
		ad(GIF_A_D_REG_PRIM, Prim(c.type, c.iip, c.tme, c.abe, false, c.fst) | (u64(c.fge) << 5));
		for (int i = 0; i < Vertices(c.type); i++)
		{
			const Vertex& v = c.v[i];
			u32 q;
			std::memcpy(&q, &v.q, 4);
			ad(GIF_A_D_REG_RGBAQ, u64(v.rgba) | (u64(q) << 32));
			if (c.tme && c.fst)
				ad(GIF_A_D_REG_UV, u64(v.u) | (u64(v.v) << 16));
			else if (c.tme)
			{
				u32 s, t;
				std::memcpy(&s, &v.s, 4);
				std::memcpy(&t, &v.t, 4);
				ad(GIF_A_D_REG_ST, u64(s) | (u64(t) << 32));
			}
			// A depth of 32 bits needs XYZ2; XYZF2 holds 24 and the fog.
			if (c.family == Family::Depth && !c.fge)
				ad(GIF_A_D_REG_XYZ2, u64(v.x) | (u64(v.y) << 16) | (u64(v.z) << 32));
			else
				ad(GIF_A_D_REG_XYZF2, u64(v.x) | (u64(v.y) << 16) | (u64(v.z & 0xFFFFFF) << 32) | (u64(v.fog) << 56));
		}
		return w;
	}

	inline u64 Mix(u64& s)
	{
		u64 z = (s += 0x9E3779B97F4A7C15ull);
		z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
		z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
		return z ^ (z >> 31);
	}

	// Output `i` (from 0) of Mix run from `s`: its state steps by a constant, so any output can be had
	// without the ones before it.
	inline u64 MixAt(u64 s, size_t i)
	{
		s += i * 0x9E3779B97F4A7C15ull;
		return Mix(s);
	}

	// Word `i` (of 8 bytes) of the random local memory under the case of `seed`: the generator steps
	// by a constant, so any word can be had without the ones before it.
	inline u64 MemoryWord(u32 seed, size_t i)
	{
		u64 s = seed * 0x632BE59BD9B4E019ull + 1 + i * 0x9E3779B97F4A7C15ull;
		return Mix(s);
	}

	// Local memory of random bytes for the case's seed.
	inline void FillMemory(std::vector<u8>& mem, u32 seed)
	{
		for (size_t i = 0; i < mem.size(); i += 8)
		{
			const u64 r = MemoryWord(seed, i / 8);
			std::memcpy(&mem[i], &r, 8);
		}
	}

	// The bytes an uploaded case's image transfer writes over the frame, row after row from (0, 0):
	// 4, 3 or 2 bytes a pixel for the frame's format.
	inline u64 UploadWord(const DrawCase& c, size_t i)
	{
		return MixAt(c.seed ^ 0x5555AAAA5555AAAAull, i);
	}
	inline std::vector<u8> UploadedPixels(const DrawCase& c)
	{
		std::vector<u8> pixels(static_cast<size_t>(W) * H * 4);
		for (size_t i = 0; i < pixels.size(); i += 8)
		{
			const u64 r = UploadWord(c, i / 8);
			std::memcpy(&pixels[i], &r, 8);
		}
		pixels.resize(c.fpsm == 2 ? pixels.size() / 2 : c.fpsm == 1 ? pixels.size() * 3 / 4 : pixels.size());
		return pixels;
	}

	// The stream of one case: the image transfer over the frame, if any, then the draw.
	inline gstest::Gif Stream(const DrawCase& c)
	{
		gstest::Gif g;
		if (c.uploaded)
		{
			const std::vector<u8> pixels = UploadedPixels(c);
			Upload(g, 0, kFrameBw, c.fpsm, 0, 0, W, H, pixels.data(), pixels.size());
		}
		for (const auto& [reg, v] : Packet(c))
			g.ad(reg, v);
		return g;
	}

	// What `keep` takes of local memory after each item, drawn by one renderer: local memory is
	// filled from `seed_of(item)` before the item's GIF packet `stream_of(item)` goes in.
	template <typename Item, typename SeedOf, typename StreamOf, typename Keep>
	std::vector<std::vector<u8>> RunStreamsKeeping(
		GSRendererType type, const std::vector<Item>& items, SeedOf seed_of, StreamOf stream_of, Keep keep)
	{
		std::vector<std::vector<u8>> out;
		// Default options with the frame preloaded from local memory, as a caller whose memory is
		// written behind the GS's back needs.
		WexloConfig::GSOptions options;
		options.preload_frame_with_gs_data = true;
		GSPrivRegSet regs;
		std::memset(&regs, 0, sizeof(regs));
		const GSRendererFactory make = type == GSRendererType::SW ? gsdiff::MakeSW : gsdiff::MakeHW;
		GSSetFactories(gsdiff::MakeMetal, make);
		GSSetSoftwareRendererFactory(gsdiff::MakeSW);
		if (!GSopen(options, type, &regs, GSVSyncMode::Disabled, false))
		{
			ADD_FAILURE() << "GSopen failed";
			GSSetFactories(nullptr, nullptr);
			GSSetSoftwareRendererFactory(nullptr);
			return out;
		}
		std::vector<u8> mem(GSLocalMemory::m_vmsize);
		for (const Item& item : items)
		{
			FillMemory(mem, seed_of(item));
			EXPECT_TRUE(GSRestoreLocalMemory(mem.data(), mem.size()));
			const auto words = Aligned(stream_of(item).s);
			GSgifTransfer(reinterpret_cast<const u8*>(words.data()), static_cast<u32>(words.size()));
			EXPECT_TRUE(GSSnapshotLocalMemory(mem.data(), mem.size()));
			out.push_back(keep(mem));
		}
		GSclose();
		GSSetFactories(nullptr, nullptr);
		GSSetSoftwareRendererFactory(nullptr);
		return out;
	}

	// The frame's pages, then the depth buffer's, after each item.
	template <typename Item, typename SeedOf, typename StreamOf>
	std::vector<std::vector<u8>> RunStreams(
		GSRendererType type, const std::vector<Item>& items, SeedOf seed_of, StreamOf stream_of)
	{
		return RunStreamsKeeping(type, items, seed_of, stream_of,
			[](const std::vector<u8>& mem)
			{
				std::vector<u8> pages(mem.begin(), mem.begin() + kFrameBytes);
				pages.insert(pages.end(), mem.begin() + kDepthAt, mem.begin() + kDepthAt + kDepthBytes);
				return pages;
			});
	}

	// The whole of local memory after each item.
	template <typename Item, typename SeedOf, typename StreamOf>
	std::vector<std::vector<u8>> RunStreamsWhole(
		GSRendererType type, const std::vector<Item>& items, SeedOf seed_of, StreamOf stream_of)
	{
		return RunStreamsKeeping(type, items, seed_of, stream_of, [](const std::vector<u8>& mem) { return mem; });
	}

	// The frame's pages after each case, drawn by one renderer.
	inline std::vector<std::vector<u8>> Run(GSRendererType type, const std::vector<DrawCase>& cases)
	{
		return RunStreams(
			type, cases, [](const DrawCase& c) { return c.seed; }, [](const DrawCase& c) { return Stream(c); });
	}

	// A 16-bit pixel (A1 B5 G5 R5) as a 32-bit colour, each channel's bits at its top.
	inline u32 Widen16(u32 v)
	{
		return ((v & 0x1Fu) << 3) | (((v >> 5) & 0x1Fu) << 11) | (((v >> 10) & 0x1Fu) << 19) | ((v & 0x8000u) ? 0x80000000u : 0u);
	}

	// A frame pixel as a 32-bit colour (16-bit channels widened as the harness does).
	inline u32 Pixel(const std::vector<u8>& frame, int x, int y, u32 fpsm)
	{
		if (fpsm != 2)
		{
			u32 v;
			std::memcpy(&v, &frame[static_cast<size_t>(GSLocalMemory::PixelAddress32(x, y, 0, kFrameBw)) * 4], 4);
			return v;
		}
		u16 v;
		std::memcpy(&v, &frame[static_cast<size_t>(GSLocalMemory::PixelAddress16(x, y, 0, kFrameBw)) * 2], 2);
		return Widen16(v);
	}

	// The largest per-channel difference the two renderers may show in the fragment's colour before
	// fog, from the arithmetic the host's device does its own way; each term names its reason. Sprite
	// coverage, flat colours, nearest texels copied as they are (DECAL), masks and the destination
	// alpha test have none: they must be exact.
	inline int TextureFunctionTolerance(const DrawCase& c)
	{
		const bool gouraud = c.iip && c.type != 6;
		const bool modulated = c.tme && c.tfx != 1;
		int tol = 0;
		// The device interpolates a Gouraud colour in float, the GS steps it in fixed point: a channel
		// one apart.
		if (gouraud)
			tol = 1;
		// A texture function's product rounds by a step.
		if (modulated)
			tol = std::max(tol, 1);
		// A Gouraud colour one apart times T/128 is up to 2 apart after MODULATE; HIGHLIGHT and
		// HIGHLIGHT2 add the fragment's alpha, itself one apart, to the colour.
		if (gouraud && modulated)
			tol = std::max(tol, c.tfx >= 2 ? 3 : 2);
		// Bilinear filtering: the device's weights and the GS's sixteenths round apart by 2; a
		// mipmapped draw's minification filter may be the bilinear one.
		const bool min_linear = c.tme && c.mxl > 0 && (c.mmin == 1 || c.mmin >= 4);
		if (c.tme && (c.linear || min_linear))
			tol = std::max(tol, 2);
		// Two levels blended by the level of detail's fraction: the device weighs them by its own
		// fraction, the GS by its 15 bits, floored.
		if (c.tme && c.mxl > 0 && (c.mmin == 3 || c.mmin == 5))
			tol += 2;
		return tol;
	}

	// The same for the colour after fog, which mixes FOGCOL in by F / 256: FOGCOL + ((C - FOGCOL) x F
	// >> 8), in whole numbers on both renderers. A point's and a sprite's F is one vertex's, the same
	// on both, so fog adds nothing to the colour's difference. A line's and a triangle's F is
	// interpolated: the device rounds it to the nearest whole F, the software renderer keeps seven
	// fraction bits, so the two lie up to half a step (and 1/128) apart. The mixes of colours d apart
	// then lie less than d x F/256 + 0.51 x |C - FOGCOL|/256 < d + 0.51 apart, their floors d + 1.
	inline int SourceTolerance(const DrawCase& c)
	{
		const int tol = TextureFunctionTolerance(c);
		return c.fge && (c.type == 1 || c.type == 3) ? tol + 1 : tol;
	}

	// The same for the fragment's alpha, which fog leaves alone: the texture function's where the
	// texture's alpha takes part (TCC), else the vertex alpha, one apart with Gouraud shading.
	inline int SourceAlphaTolerance(const DrawCase& c)
	{
		if (c.tme && c.tcc)
			return TextureFunctionTolerance(c);
		return c.iip && c.type != 6 ? 1 : 0;
	}

	// How far along a line, in pixels, the device may take its attributes from: the hardware
	// renderer's sub-pixel step (1/256 pixel, along the line where a row's start needs it) and the
	// device's own placing of the line's corners on its 1/256-pixel grid (up to 1/512 off).
	constexpr double kLineShift = 1.0 / 256 + 1.0 / 512;

	// Where a pixel lies against the exact draw, for the rules that judge a pixel by its place. The
	// GS samples a pixel at its integer coordinate; positions are 12.4 and texture coordinates 10.4
	// (FST) in sixteenths, so every sum below is exact in doubles.
	namespace place
	{
		struct Point
		{
			double x, y;
		};
		inline Point At(const Vertex& v)
		{
			return {v.x / 16.0, v.y / 16.0};
		}

		// Whether (x, y) lies within a pixel of the primitive: of a point's or a sprite's place, of
		// a line's segment, or inside a triangle's edges moved out by a pixel.
		inline bool NearPrimitive(const DrawCase& c, int x, int y)
		{
			const Point p0 = At(c.v[0]), p1 = At(c.v[1]), p2 = At(c.v[2]);
			if (c.type == 0)
				return std::abs(x - p0.x) <= 1 && std::abs(y - p0.y) <= 1;
			if (c.type == 6)
				return x >= std::min(p0.x, p1.x) - 1 && x <= std::max(p0.x, p1.x) + 1 && y >= std::min(p0.y, p1.y) - 1 &&
					y <= std::max(p0.y, p1.y) + 1;
			if (c.type == 1)
			{
				const double dx = p1.x - p0.x, dy = p1.y - p0.y, len2 = dx * dx + dy * dy;
				const double t = len2 > 0 ? std::clamp(((x - p0.x) * dx + (y - p0.y) * dy) / len2, 0.0, 1.0) : 0;
				return std::hypot(x - (p0.x + t * dx), y - (p0.y + t * dy)) <= 1;
			}
			const double area = (p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y);
			const Point p[3] = {p0, p1, p2};
			for (int i = 0; i < 3; i++)
			{
				const Point a = p[i], b = p[(i + 1) % 3];
				const double len = std::hypot(b.x - a.x, b.y - a.y);
				// The signed distance of (x, y) inside the edge.
				const double inside = ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x)) * (area < 0 ? -1 : 1);
				if (len > 0 && inside < -len)
					return false;
			}
			return true;
		}

		// Whether the sample point of (x, y) lies on one of the triangle's edges, or near enough
		// that moving the edge's ends by up to `step` on either axis takes it across the point. Along
		// the row that is `step` * (|dx| + |dy|) / |dy|: a shallow edge moves far along the row for a
		// small step of its ends' y.
		inline bool OnTriangleEdge(const DrawCase& c, int x, int y, double step)
		{
			for (int i = 0; i < 3; i++)
			{
				const Point a = At(c.v[i]), b = At(c.v[(i + 1) % 3]);
				if (a.y == b.y)
				{
					if (a.y == y && x >= std::min(a.x, b.x) - step && x <= std::max(a.x, b.x) + step)
						return true;
					continue;
				}
				if (y < std::min(a.y, b.y) || y > std::max(a.y, b.y))
					continue;
				const double dx = b.x - a.x, dy = b.y - a.y;
				const double ex = a.x + (y - a.y) * dx / dy;
				if (std::abs(ex - x) <= step * (std::abs(dx) + std::abs(dy)) / std::abs(dy))
					return true;
			}
			return false;
		}

		// Barycentric weights of (x, y) in the triangle, or of its place along a line's major axis
		// (weights of v[0] and v[1]); false where they do not exist.
		inline bool Weights(const DrawCase& c, double x, double y, double w[3])
		{
			const Point p0 = At(c.v[0]), p1 = At(c.v[1]), p2 = At(c.v[2]);
			w[0] = w[1] = w[2] = 0;
			if (c.type == 0)
			{
				w[0] = 1;
				return true;
			}
			if (c.type == 1 || c.type == 6)
			{
				const bool xmajor = c.type == 6 || std::abs(p1.x - p0.x) >= std::abs(p1.y - p0.y);
				const double d = xmajor ? p1.x - p0.x : p1.y - p0.y;
				if (d == 0)
					return false;
				w[1] = ((xmajor ? x - p0.x : y - p0.y)) / d;
				w[0] = 1 - w[1];
				return true;
			}
			const double area = (p1.x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (p1.y - p0.y);
			if (area == 0)
				return false;
			w[1] = ((x - p0.x) * (p2.y - p0.y) - (p2.x - p0.x) * (y - p0.y)) / area;
			w[2] = ((p1.x - p0.x) * (y - p0.y) - (x - p0.x) * (p1.y - p0.y)) / area;
			w[0] = 1 - w[1] - w[2];
			return true;
		}

		// Whether (x, y) is one of the two pixels a line's exact minor coordinate lies between when it
		// is near enough their tie (half way) that moving the line's ends by `step` on either axis
		// takes it across: `step` along the minor axis and `step` times the slope along the major one,
		// as for a shallow triangle edge.
		inline bool NearLineTie(const DrawCase& c, int x, int y, double step)
		{
			const Point a = At(c.v[0]), b = At(c.v[1]);
			const bool xmajor = std::abs(b.x - a.x) >= std::abs(b.y - a.y);
			const double major = xmajor ? x : y, minor = xmajor ? y : x;
			const double m0 = xmajor ? a.x : a.y, m1 = xmajor ? b.x : b.y;
			const double n0 = xmajor ? a.y : a.x, n1 = xmajor ? b.y : b.x;
			if (m0 == m1 || major < std::min(m0, m1) - 1 || major > std::max(m0, m1) + 1)
				return false;
			const double exact = n0 + (major - m0) * (n1 - n0) / (m1 - m0);
			const double slack = step * (std::abs(m1 - m0) + std::abs(n1 - n0)) / std::abs(m1 - m0);
			return std::abs(exact - (minor - 0.5)) <= slack || std::abs(exact - (minor + 0.5)) <= slack;
		}

		// The GS's sample point nearest a coordinate (a half rounds up).
		inline double Nearest(double v)
		{
			return std::floor(v + 0.5);
		}

		// Whether (x, y) is the pixel under an end of a line where the GS's end test and the device's
		// line rule part. The GS leaves out the pixel under an end only where the end lies past its
		// sample point along the walk and outside that point's diamond, and breaks a tie on the
		// diamond's border by the sign of the end's minor offset; the device takes such an end by its
		// own rule for the border. Past the sample point means its major offset is not 0, so an end
		// inside the diamond or before the point is drawn alike. (The first pixel of a y-major line
		// drawn upward from a vertex on a row's sample point, which the device leaves out, is kept by
		// the hardware renderer's step and must match.)
		inline bool AtLineEndTie(const DrawCase& c, int x, int y)
		{
			const Point a = At(c.v[0]), b = At(c.v[1]);
			const bool xmajor = std::abs(b.x - a.x) >= std::abs(b.y - a.y);
			const double walk = xmajor ? b.x - a.x : b.y - a.y;
			for (const Point& p : {a, b})
			{
				if (Nearest(p.x) != x || Nearest(p.y) != y)
					continue;
				const double fx = p.x - x, fy = p.y - y;
				const double past = (walk >= 0 ? 1 : -1) * (xmajor ? fx : fy);
				if (past > 0 && std::abs(fx) + std::abs(fy) == 0.5)
					return true;
			}
			return false;
		}

		// A sprite's attribute runs from its first vertex to its second along each axis.
		inline double SpriteAxis(double p, double p0, double p1, double a0, double a1)
		{
			return p1 == p0 ? a0 : a0 + (p - p0) * (a1 - a0) / (p1 - p0);
		}

		// A float with the bits of `mask` kept.
		inline float Kept(float f, u32 mask)
		{
			return std::bit_cast<float>(std::bit_cast<u32>(f) & mask);
		}

		// S, T and Q of vertex `i` as both renderers receive them. Where a sprite, or a primitive
		// whose vertices share one Z, is drawn with S/T/Q, the GS cuts them down to what its division
		// holds before a renderer sees them: S and T keep the bits of 0xFFFFFE00 shifted left by Q's
		// exponent less theirs (at most 14 places more), Q its bits of 0xFFFFFF00; a sprite's first
		// vertex takes the second's Q, already cut. A coordinate that ends within a hair of a texel's
		// edge by the cut values may lie far from it by the values sent (1/1500 texel).
		struct Stq
		{
			double s, t, q;
		};
		inline Stq SentStq(const DrawCase& c, int i)
		{
			const Vertex& v = c.v[i];
			const int n = Vertices(c.type);
			// The depth the GS sees: XYZF2 carries 24 bits of it.
			const auto z = [&](const Vertex& w) { return c.family == Family::Depth && !c.fge ? w.z : w.z & 0xFFFFFFu; };
			bool one_depth = true;
			for (int k = 1; k < n; k++)
				one_depth &= z(c.v[k]) == z(c.v[0]);
			if (c.fst || (c.type != 6 && !one_depth))
				return {v.s, v.t, v.q};
			const bool takes_next = c.type == 6 && i == 0;
			const float q = Kept(takes_next ? c.v[1].q : v.q, 0xFFFFFF00u);
			const auto cut = [&](float f)
			{
				const int shift = std::clamp(static_cast<int>((std::bit_cast<u32>(q) >> 23) & 0xFF) -
						static_cast<int>((std::bit_cast<u32>(f) >> 23) & 0xFF),
					0, 14);
				return Kept(f, 0xFFFFFE00u << shift);
			};
			return {cut(v.s), cut(v.t), q};
		}

		// The exact texture coordinate of (x, y) in texels, on both axes. Without FST, S, T and Q (as
		// SentStq gives them) are interpolated and S and T divided by Q at the pixel; a sprite's Q is
		// its last vertex's.
		inline bool TexelCoordinate(const DrawCase& c, int x, int y, double uv[2])
		{
			Stq stq[3] = {};
			for (int i = 0; i < Vertices(c.type); i++)
				stq[i] = SentStq(c, i);
			const auto coord = [&](int i, int axis)
			{
				const Vertex& v = c.v[i];
				return c.fst ? (axis == 0 ? v.u : v.v) / 16.0 : (axis == 0 ? stq[i].s * (1 << c.tw) : stq[i].t * (1 << c.th));
			};
			if (c.type == 6)
			{
				const Point p0 = At(c.v[0]), p1 = At(c.v[1]);
				const double q = c.fst ? 1 : stq[1].q;
				uv[0] = SpriteAxis(x, p0.x, p1.x, coord(0, 0), coord(1, 0)) / q;
				uv[1] = SpriteAxis(y, p0.y, p1.y, coord(0, 1), coord(1, 1)) / q;
				return true;
			}
			double w[3];
			if (!Weights(c, x, y, w))
				return false;
			const double q = c.fst ? 1 : w[0] * stq[0].q + w[1] * stq[1].q + w[2] * stq[2].q;
			if (q <= 0)
				return false;
			for (int axis = 0; axis < 2; axis++)
				uv[axis] = (w[0] * coord(0, axis) + w[1] * coord(1, axis) + w[2] * coord(2, axis)) / q;
			return true;
		}

		// The levels a mipmapped draw may read at (x, y) and the filters it may read them with. The
		// level of detail is K, or without LCM (log2(1/Q) << L) + K with Q interpolated at the pixel
		// (a sprite's its last vertex's), between 0 and MXL; a nearest-level MMIN (2, 4) reads the
		// level it rounds to, a blending one (3, 5) the level below and the one above. Where the level
		// of detail is not above 0 MMAG filters level 0; the software renderer chooses the filter by
		// the draw's smallest level of detail, so either filter of the two may be in effect.
		struct Levels
		{
			int level[2] = {0, 0};
			int count = 1;
			bool nearest = true, linear = false;
			double lod = 0;
			bool per_pixel = false; // the level of detail varies over the draw
		};
		inline bool Mipmapped(const DrawCase& c)
		{
			return c.tme && c.mxl > 0 && c.mmin >= 2;
		}
		inline Levels LevelsAt(const DrawCase& c, int x, int y)
		{
			Levels l;
			l.nearest = !c.linear, l.linear = c.linear;
			if (!c.tme || c.mxl == 0)
				return l;
			const bool min_linear = c.mmin == 1 || c.mmin >= 4;
			l.nearest |= !min_linear, l.linear |= min_linear;
			double q = c.v[Vertices(c.type) - 1].q;
			double w[3];
			if (c.type != 6 && c.type != 0 && Weights(c, x, y, w))
				q = w[0] * c.v[0].q + w[1] * c.v[1].q + w[2] * c.v[2].q;
			const double k = static_cast<double>(static_cast<int>(c.k << 20) >> 20) / 16;
			l.per_pixel = !c.lcm && (c.v[0].q != c.v[1].q || (c.type == 3 && c.v[0].q != c.v[2].q));
			l.lod = c.lcm ? k : k - std::log2(std::max(q, 1e-30)) * (1 << c.l);
			if (!Mipmapped(c))
				return l;
			const double lod = std::clamp(l.lod, 0.0, static_cast<double>(c.mxl));
			const bool blend = c.mmin == 3 || c.mmin == 5;
			l.level[0] =
				blend ? std::min(static_cast<int>(lod), static_cast<int>(c.mxl) - 1) : static_cast<int>(std::floor(lod + 0.5));
			l.count = blend ? 2 : 1;
			l.level[1] = l.level[0] + 1;
			return l;
		}

		// The distance of a varying level of detail from a place where the level or the filter it
		// takes changes: 0 (the magnification filter below it) and, for a nearest-level MMIN, each
		// half level. Elsewhere (a level of detail of the whole draw) it is fixed and far.
		inline double LodEdgeDistance(const DrawCase& c, const Levels& l)
		{
			if (!c.tme || c.mxl == 0 || !l.per_pixel)
				return 1e9;
			double d = std::abs(l.lod);
			if (c.mmin == 2 || c.mmin == 4)
				for (u32 k = 0; k < c.mxl; k++)
					d = std::min(d, std::abs(l.lod - (k + 0.5)));
			return d;
		}

		// The draw's smallest and largest level of detail, from its vertices' Q (a sprite's is its
		// last vertex's), or K where LCM or FST fixes it.
		inline void LodRange(const DrawCase& c, double* lo, double* hi)
		{
			const double k = static_cast<double>(static_cast<int>(c.k << 20) >> 20) / 16;
			*lo = *hi = k;
			if (c.lcm || c.fst)
				return;
			*lo = 1e30, *hi = -1e30;
			for (int i = c.type == 6 ? 1 : 0; i < Vertices(c.type); i++)
			{
				const double lod = k - std::log2(std::max(static_cast<double>(c.v[i].q), 1e-30)) * (1 << c.l);
				*lo = std::min(*lo, lod), *hi = std::max(*hi, lod);
			}
		}

		// Whether the hardware renderer reads a mipmapped draw's texels through the device's sampler,
		// which weighs a bilinear read by finer fractions than the GS's sixteenths: a draw whose level
		// of detail rises above 0 somewhere, of a level filter that takes the nearest level, in the
		// plain wrap modes. (A region mode's texels and two levels blended are filtered by the shader
		// as the GS filters them.)
		inline bool DeviceSamplesLevels(const DrawCase& c)
		{
			if (!Mipmapped(c) || (c.mmin != 2 && c.mmin != 4) || c.wms >= 2 || c.wmt >= 2)
				return false;
			double lo, hi;
			LodRange(c, &lo, &hi);
			return hi > 0;
		}

		// Whether the two renderers' filters part at a pixel whose levels are `l`. The software
		// renderer chooses its filter for the whole draw: MMIN's where the draw's smallest level of
		// detail is above 0, else whichever of MMAG's and MMIN's is bilinear. The device's sampler
		// chooses pixel by pixel: that same filter where the pixel's level of detail is not above 0,
		// MMIN's above it. Where the level of detail varies across 0, MMAG is bilinear and MMIN
		// nearest (NEAREST_MIPMAP_NEAREST), the software renderer filters a pixel above 0 bilinearly
		// and the device takes its nearest texel: each renderer follows its own rule, neither is at
		// fault.
		inline bool FilterPartsAt(const DrawCase& c, const Levels& l)
		{
			if (!DeviceSamplesLevels(c) || c.mmin != 2 || !c.linear || l.lod <= 0)
				return false;
			double lo, hi;
			LodRange(c, &lo, &hi);
			return lo <= 0;
		}

		// On how many axes (and which) a bilinear pixel's weight lies near enough a step that the
		// renderers may take weights a sixteenth apart: the coordinate less half a texel, in
		// sixteenths, within `slack` of a whole number. The device's interpolated coordinate (and the
		// software renderer's truncated 16.16 steps) lie up to 1/128 of a sixteenth either side of the
		// exact coordinate; a line's shift (kLineShift) moves the coordinate by that much of its
		// gradient.
		inline int AxesNearWeightStep(const DrawCase& c, int x, int y, bool near[2] = nullptr, int level = 0)
		{
			double uv[2];
			if (!TexelCoordinate(c, x, y, uv))
				return 0;
			// A level's coordinate is level 0's halved for each level.
			const double scale = 1.0 / (1 << level);
			uv[0] *= scale, uv[1] *= scale;
			double slack = 1.0 / 128;
			if (c.type == 1)
			{
				double next[2];
				if (TexelCoordinate(c, x + 1, y + 1, next))
					slack += std::max(std::abs(next[0] * scale - uv[0]), std::abs(next[1] * scale - uv[1])) * 16 * kLineShift;
			}
			int axes = 0;
			const bool device = DeviceSamplesLevels(c);
			for (int axis = 0; axis < 2; axis++)
			{
				// Above level 0 the GS weighs the level's coordinate by its whole sixteenths while the
				// device's sampler keeps the finer bits the halving leaves, and so it does at level 0 of a
				// draw it samples (DeviceSamplesLevels): the weights may lie a sixteenth apart wherever the
				// coordinate is not whole sixteenths.
				const double sixteenths = (uv[axis] - 0.5) * 16;
				const bool whole = std::abs(sixteenths - std::round(sixteenths)) <= 1e-9;
				const bool on = ((level > 0 || device) && !whole) || std::abs(sixteenths - std::round(sixteenths)) <= slack;
				if (near)
					near[axis] = on;
				axes += on;
			}
			return axes;
		}

		// The fragment's alpha before the texture: interpolated exactly at (x, y) with Gouraud
		// shading, else the last vertex's (the one that starts the draw).
		inline bool VertexAlpha(const DrawCase& c, int x, int y, double* alpha)
		{
			if (!c.iip || c.type == 0 || c.type == 6)
			{
				*alpha = c.v[Vertices(c.type) - 1].rgba >> 24;
				return true;
			}
			double w[3];
			if (!Weights(c, x, y, w))
				return false;
			*alpha = 0;
			for (int i = 0; i < 3; i++)
				*alpha += w[i] * (c.v[i].rgba >> 24);
			return true;
		}

		// A texel index on one axis after the wrap mode (REPEAT, CLAMP, REGION_CLAMP, REGION_REPEAT).
		inline int Wrap(int i, u32 mode, u32 size_log2, u32 lo, u32 hi)
		{
			const int n = 1 << size_log2;
			switch (mode)
			{
				case 0: return i & (n - 1);
				case 1: return std::clamp(i, 0, n - 1);
				case 2: return std::clamp(i, static_cast<int>(lo), static_cast<int>(hi));
				default: return (i & static_cast<int>(lo)) | static_cast<int>(hi);
			}
		}

		// The alpha of texel (i, j) in the case's random memory, through TEXA for the 24- and 16-bit
		// formats.
		inline u32 TexelColour(const DrawCase& c, int i, int j, int level = 0)
		{
			// A level halves the size and the region of the one before.
			const u32 tw = static_cast<u32>(std::max(0, static_cast<int>(c.tw) - level));
			const u32 th = static_cast<u32>(std::max(0, static_cast<int>(c.th) - level));
			i = Wrap(i, c.wms, tw, c.minu >> level, c.maxu >> level);
			j = Wrap(j, c.wmt, th, c.minv >> level, c.maxv >> level);
			const u32 bp = LevelBp(level);
			if (c.tpsm == 2)
			{
				const size_t at = GSLocalMemory::PixelAddress16(i, j, bp, 1);
				const u32 t = static_cast<u32>(MemoryWord(c.seed, at / 4) >> (at % 4 * 16)) & 0xFFFF;
				const u32 alpha = t & 0x8000 ? c.ta1 : c.aem && (t & 0x7FFF) == 0 ? 0 : c.ta0;
				return (Widen16(t) & 0xFFFFFF) | (alpha << 24);
			}
			const size_t at = GSLocalMemory::PixelAddress32(i, j, bp, 1);
			const u32 t = static_cast<u32>(MemoryWord(c.seed, at / 2) >> (at % 2 * 32));
			if (c.tpsm == 0)
				return t;
			return (t & 0xFFFFFF) | ((c.aem && (t & 0xFFFFFF) == 0 ? 0 : c.ta0) << 24);
		}
		inline u32 TexelAlpha(const DrawCase& c, int i, int j, int level = 0)
		{
			return TexelColour(c, i, j, level) >> 24;
		}

		// The frame's pixel at (x, y) before the draw, as Pixel gives it: from the case's memory or its
		// image transfer (4, 3 or 2 bytes a pixel, row after row; a 24-bit transfer leaves the top
		// byte as memory holds it).
		inline u32 PixelBefore(const DrawCase& c, int x, int y)
		{
			const auto uploaded = [&](size_t pixel_bytes)
			{
				const size_t at = (static_cast<size_t>(y) * W + x) * pixel_bytes;
				u32 v = 0;
				for (size_t i = 0; i < pixel_bytes; i++)
					v |= (static_cast<u32>(UploadWord(c, (at + i) / 8) >> ((at + i) % 8 * 8)) & 0xFF) << (8 * i);
				return v;
			};
			if (c.fpsm == 2)
			{
				const size_t at = GSLocalMemory::PixelAddress16(x, y, 0, kFrameBw);
				const u32 v = static_cast<u32>(MemoryWord(c.seed, at / 4) >> (at % 4 * 16)) & 0xFFFF;
				return Widen16(c.uploaded ? uploaded(2) : v);
			}
			const size_t at = GSLocalMemory::PixelAddress32(x, y, 0, kFrameBw);
			const u32 v = static_cast<u32>(MemoryWord(c.seed, at / 2) >> (at % 2 * 32));
			if (!c.uploaded)
				return v;
			return c.fpsm == 1 ? (v & 0xFF000000u) | uploaded(3) : uploaded(4);
		}

		// The frame's alpha at (x, y) before the draw, as the blend reads it (Ad): a 24-bit frame's is
		// 0x80, a 16-bit frame's bit 15 gives 0x80 or 0.
		inline u32 DestinationAlpha(const DrawCase& c, int x, int y)
		{
			return c.fpsm == 1 ? 0x80 : PixelBefore(c, x, y) >> 24;
		}

		// The texture's alpha at (x, y) as the GS filters it, and how far each renderer's may lie from
		// it: a nearest texel is exact (a coordinate on a texel's edge has its own rule), a bilinear
		// one rounds by 2, and on an axis whose weight lies near a step the weight may be a sixteenth
		// off, which moves the alpha by a sixteenth of the texels' difference along that axis.
		inline bool TextureAlphaAt(const DrawCase& c, int x, int y, int level, bool linear, double* alpha, double* margin)
		{
			// (A palette's texels are not worked out here: the rules that need them do not apply.)
			double uv[2];
			if (Indexed(c.tpsm) || !TexelCoordinate(c, x, y, uv))
				return false;
			uv[0] /= 1 << level, uv[1] /= 1 << level;
			if (!linear)
			{
				*alpha = TexelAlpha(c, static_cast<int>(std::floor(uv[0])), static_cast<int>(std::floor(uv[1])), level);
				*margin = 0;
				return true;
			}
			// Both renderers weigh the texels in whole sixteenths, the coordinate less half a texel cut
			// down to its sixteenth; near a step they may take the next one (the margin below).
			const double u = std::floor((uv[0] - 0.5) * 16) / 16, v = std::floor((uv[1] - 0.5) * 16) / 16;
			const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(v));
			const double fu = u - i, fv = v - j;
			const double t00 = TexelAlpha(c, i, j, level), t10 = TexelAlpha(c, i + 1, j, level);
			const double t01 = TexelAlpha(c, i, j + 1, level), t11 = TexelAlpha(c, i + 1, j + 1, level);
			*alpha = (t00 * (1 - fu) + t10 * fu) * (1 - fv) + (t01 * (1 - fu) + t11 * fu) * fv;
			bool near[2];
			AxesNearWeightStep(c, x, y, near, level);
			*margin = 2 + (near[0] ? std::max(std::abs(t10 - t00), std::abs(t11 - t01)) / 16 : 0) +
				(near[1] ? std::max(std::abs(t01 - t00), std::abs(t11 - t10)) / 16 : 0);
			return true;
		}

		// The same over every level and filter the pixel may read (LevelsAt): the range of them all.
		inline bool TextureAlpha(const DrawCase& c, int x, int y, double* alpha, double* margin)
		{
			const Levels l = LevelsAt(c, x, y);
			double lo = 1e9, hi = -1e9;
			for (int i = 0; i < l.count; i++)
				for (const bool linear : {false, true})
				{
					if (linear ? !l.linear : !l.nearest)
						continue;
					double a, m;
					if (!TextureAlphaAt(c, x, y, l.level[i], linear, &a, &m))
						return false;
					lo = std::min(lo, a - m), hi = std::max(hi, a + m);
				}
			*alpha = (lo + hi) / 2, *margin = (hi - lo) / 2;
			return true;
		}

		// The range the alpha that the test sees may take at (x, y) on either renderer: the vertex
		// alpha within one of the exact value with Gouraud shading (the device interpolates it in
		// float, the GS steps it in fixed point), through the texture function with the texture's
		// alpha where TCC takes it.
		inline bool TestedAlpha(const DrawCase& c, int x, int y, double* lo, double* hi)
		{
			double af;
			if (!VertexAlpha(c, x, y, &af))
				return false;
			const double am = c.iip && c.type != 0 && c.type != 6 ? 1 : 0;
			if (!c.tme || !c.tcc)
			{
				*lo = af - am, *hi = af + am;
				return true;
			}
			double at, tm;
			if (!TextureAlpha(c, x, y, &at, &tm))
				return false;
			// Each texture function's alpha grows with both inputs, so the range's ends come from
			// theirs.
			const auto function = [&](double t, double f)
			{
				t = std::max(t, 0.0), f = std::max(f, 0.0);
				const double a = c.tfx == 0 ? t * f / 128 : c.tfx == 2 ? t + f : t;
				return std::min(a, 255.0);
			};
			*lo = function(at - tm, af - am);
			*hi = function(at + tm, af + am);
			return true;
		}

		inline bool AlphaPasses(u32 atst, int a, u32 aref)
		{
			switch (atst)
			{
				case 0: return false;
				case 1: return true;
				case 2: return a < static_cast<int>(aref);
				case 3: return a <= static_cast<int>(aref);
				case 4: return a == static_cast<int>(aref);
				case 5: return a >= static_cast<int>(aref);
				case 6: return a > static_cast<int>(aref);
				default: return a != static_cast<int>(aref);
			}
		}
		// The exact depth of (x, y), a triangle's or a line's interpolated from its vertices, and
		// how far it moves over a pixel along x and y together.
		inline bool ExactDepth(const DrawCase& c, int x, int y, double* z, double* gradient)
		{
			double w[3], wx[3], wy[3];
			if (!Weights(c, x, y, w) || !Weights(c, x + 1, y, wx) || !Weights(c, x, y + 1, wy))
				return false;
			const auto at = [&](const double(&k)[3])
			{
				double v = 0;
				for (int i = 0; i < Vertices(c.type); i++)
					v += k[i] * c.v[i].z;
				return v;
			};
			*z = c.type == 6 || c.type == 0 ? c.v[Vertices(c.type) - 1].z : at(w);
			*gradient = c.type == 6 || c.type == 0 ? 0 : std::abs(at(wx) - *z) + std::abs(at(wy) - *z);
			return true;
		}

		// The depth at (x, y) before the draw, from the case's memory, as DepthAt gives it.
		inline u32 DepthBefore(const DrawCase& c, int x, int y)
		{
			const u32 bp = kZbp * 32;
			if (c.zpsm < 2)
			{
				const size_t at = GSLocalMemory::PixelAddress32Z(x, y, bp, kFrameBw);
				return static_cast<u32>(MemoryWord(c.seed, at / 2) >> (at % 2 * 32));
			}
			const size_t at = c.zpsm == 2 ? GSLocalMemory::PixelAddress16Z(x, y, bp, kFrameBw)
										  : GSLocalMemory::PixelAddress16SZ(x, y, bp, kFrameBw);
			return static_cast<u32>(MemoryWord(c.seed, at / 4) >> (at % 4 * 16)) & 0xFFFF;
		}

		// Where the depth of (x, y) lies in the pages Run gives (frame, then depth), in bytes.
		inline size_t DepthOffset(int x, int y, u32 zpsm)
		{
			const u32 bp = kZbp * 32;
			if (zpsm < 2)
				return kFrameBytes + (GSLocalMemory::PixelAddress32Z(x, y, bp, kFrameBw) - bp * 64) * 4;
			const u32 a = zpsm == 2 ? GSLocalMemory::PixelAddress16Z(x, y, bp, kFrameBw)
									: GSLocalMemory::PixelAddress16SZ(x, y, bp, kFrameBw);
			return kFrameBytes + (a - bp * 128) * 2;
		}

		// The depth word of (x, y) in those pages (a 16-bit format's in the low half).
		inline u32 DepthAt(const std::vector<u8>& pages, int x, int y, u32 zpsm)
		{
			u32 v = 0;
			std::memcpy(&v, &pages[DepthOffset(x, y, zpsm)], zpsm < 2 ? 4 : 2);
			return v;
		}
	} // namespace place

	// The depth format's largest value.
	inline u32 DepthMax(const DrawCase& c)
	{
		return c.zpsm == 0 ? 0xFFFFFFFFu : c.zpsm == 1 ? 0xFFFFFFu : 0xFFFFu;
	}
	// A PSMZ32 depth as the device holds it, Z / 2^32 in a float: rounded to 24 significant bits,
	// to the nearest and a tie to even, the largest words to 0xFFFFFFFF.
	inline u32 Round24(u32 z)
	{
		const int bits = 32 - std::countl_zero(z);
		if (bits <= 24)
			return z;
		const int drop = bits - 24;
		const u64 unit = u64(1) << drop, rest = z & (unit - 1), half = unit / 2;
		u64 r = z - rest;
		if (rest > half || (rest == half && (r & unit)))
			r += unit;
		return static_cast<u32>(std::min<u64>(r, 0xFFFFFFFFull));
	}

	// The unit of a PSMZ32 depth's 24th significant bit (1 for a depth of 24 bits or fewer).
	inline u32 Unit24(u32 z)
	{
		const int bits = 32 - std::countl_zero(z);
		return bits > 24 ? 1u << (bits - 24) : 1u;
	}

	// How far from its exact place, in pixels, the device interpolates a depth: it places a
	// triangle's vertices on its 1/256-pixel grid, up to 1/512 pixel from theirs, and moves a line by
	// its step of 1/256 pixel on either axis as well.
	inline double DepthStep(const DrawCase& c)
	{
		return c.type == 1 ? 1.0 / 256 + 1.0 / 512 : 1.0 / 512;
	}

	// How far apart the renderers may interpolate a depth whose gradient (along x and y together) is
	// `gradient` a pixel: that much of DepthStep, and a step for the GS's truncation against the
	// device's float.
	inline double DepthBound(const DrawCase& c, double gradient)
	{
		return gradient * DepthStep(c) + 1;
	}

	namespace place
	{
		// Whether the depth test at (x, y) may pass on one renderer and fail on the other: GEQUAL or
		// GREATER where the draw's depth there (clamped to the format) may lie on either side of, or
		// on, the one the buffer holds: an interpolated depth within DepthBound of it, a PSMZ32 depth
		// whose Round24 is the buffer's (the device compares the two rounded).
		inline bool DepthTestEither(const DrawCase& c, int x, int y)
		{
			if (c.family != Family::Depth || c.ztst < 2)
				return false;
			double exact = 0, gradient = 0;
			if (!ExactDepth(c, x, y, &exact, &gradient))
				return false;
			const u32 zmax = DepthMax(c);
			const double stored = DepthBefore(c, x, y) & zmax;
			const bool interpolated = (c.type == 1 || c.type == 3) && gradient > 0;
			const double bound = interpolated ? DepthBound(c, gradient) : 0;
			const double z = std::min(exact, static_cast<double>(zmax));
			if (c.zpsm == 0)
			{
				const double unit = Unit24(static_cast<u32>(std::max(z, stored)));
				return std::abs(z - stored) <= bound + unit &&
					(interpolated || Round24(static_cast<u32>(z)) == Round24(static_cast<u32>(stored)));
			}
			return interpolated && std::abs(z - stored) <= bound;
		}
	} // namespace place

	// What let a differing pixel through: the case's own rounding or one of the rules of its place,
	// so that a run can count which of them its cases needed.
	enum class Rule : u32
	{
		Rounding,     // the case's own rounding, carried through the blend
		TriangleEdge, // a triangle's edge on the sample point
		LineTie,      // a line's minor coordinate on a tie
		TexelEdge,    // a nearest texel's edge on the coordinate
		WeightStep,   // a bilinear weight near a step
		AlphaTest,    // an alpha test that may pass on one renderer only
		Pabe,         // PABE that may blend on one renderer only
		LineEnd,      // a line's end where the end rules part
		DepthStep,    // an interpolated depth the device computes in float
		Depth24,      // a PSMZ32 depth the device holds in a float's 24 bits
		DepthTest,    // a depth test that may pass on one renderer only
		LodEdge,      // a level of detail on a change of level or filter
		FilterChoice, // the filter chosen for the whole draw (software) or pixel by pixel (hardware)
		Count,
	};
	inline const char* RuleName(Rule r)
	{
		const char* names[] = {"rounding", "triangle edge", "line tie", "nearest texel edge", "bilinear weight step",
			"alpha test either side", "PABE either side", "line end", "interpolated depth", "PSMZ32 depth in 24 bits",
			"depth test either side", "level-of-detail edge", "filter per draw or per pixel"};
		return names[static_cast<u32>(r)];
	}

	// The rules that let a pixel differ by where it lies, each where the device's own arithmetic
	// decides and the GS's does not fix the answer; a pixel one of them takes is judged by the rule,
	// not by the case's tolerance. Gives the difference the rule allows in the fragment's colour
	// before the blend, given `tol`, the case's own there, or -1 where none applies (a rule that lets
	// the pixel take either of two outcomes gives kEither: either is right), with the rule in `rule`.
	constexpr int kEither = 1 << 16;
	// How near (in levels, times 2^L) a varying level of detail may lie to a change of level or
	// filter for the renderers to fall either side of it.
	constexpr double kLodSlack = 1.0 / 64;
	inline int PlaceTolerance(const DrawCase& c, int x, int y, int tol, Rule* rule)
	{
		// A depth test that may pass on one renderer only (place::DepthTestEither).
		if (place::DepthTestEither(c, x, y))
			return *rule = Rule::DepthTest, kEither;
		// A triangle's edge through the sample point, or within the device's sub-pixel step (1/256
		// pixel) of it: the GS's top-left rule decides it, but the software renderer's float edge walk
		// as its set-up gives it lands a millionth of a pixel either side, and the device snaps the
		// vertices it gets in float to its own grid, so the pixel may be drawn by one renderer and not
		// the other.
		if (c.type == 3 && place::OnTriangleEdge(c, x, y, 1.0 / 256))
			return *rule = Rule::TriangleEdge, kEither;
		// A line's minor coordinate on a tie between two pixels: the device's line rule and the
		// sub-pixel step the hardware renderer moves a draw's lines by on an end's tie (1/256 pixel on
		// either axis) may take either pixel. The device draws a line as a quad whose corners it moves
		// along the line by its diamond rule and places on its 1/256-pixel grid, each up to half a
		// step (1/512) from the moved line: a line whose ends lie on that grid still passes up to that
		// much beside its exact place (seen: 0.0045 pixel across a row of a line of slope 1/42 that
		// the step had moved 1/256 towards the tie, the device's own 0.0006 beyond it).
		if (c.type == 1 && place::NearLineTie(c, x, y, 1.0 / 256 + 1.0 / 512 + 1.0 / 65536))
			return *rule = Rule::LineTie, kEither;
		// A nearest texel's edge within 1/4096 texel of a triangle's or line's exact coordinate: the
		// device interpolates the coordinate in float, some 1e-4 texel either side at these sizes, so
		// the pixel may take the neighbouring texel. A line's step by its 1/256 pixel moves the
		// coordinate by that much of its gradient along the line, as for a bilinear weight. A sprite's
		// and a point's texels stay exact.
		// A mipmapped draw's level at a varying level of detail: near a place where the level (or
		// the filter) it takes changes, the device's log2 of its interpolated Q and the GS's
		// polynomial one may fall either side, and the pixel may read either level.
		const place::Levels levels = place::LevelsAt(c, x, y);
		if (c.tme && place::LodEdgeDistance(c, levels) <= kLodSlack * (1 << c.l))
			return *rule = Rule::LodEdge, kEither;
		// Each level the pixel reads is judged at its own coordinate.
		if (c.tme && levels.nearest && (c.type == 1 || c.type == 3))
		{
			double uv[2], next[2];
			if (place::TexelCoordinate(c, x, y, uv))
			{
				const bool stepped = c.type == 1 && place::TexelCoordinate(c, x + 1, y + 1, next);
				for (int i = 0; i < levels.count; i++)
				{
					const double scale = 1.0 / (1 << levels.level[i]);
					for (int axis = 0; axis < 2; axis++)
					{
						const double slack = 1.0 / 4096 + (stepped ? std::abs(next[axis] - uv[axis]) * scale / 256 : 0);
						if (std::abs(uv[axis] * scale - std::round(uv[axis] * scale)) <= slack)
							return *rule = Rule::TexelEdge, kEither;
					}
				}
			}
		}
		// A bilinear weight near a step may be one sixteenth apart, which moves a channel by up to a
		// sixteenth of the two texels' difference, on each axis whose weight is near a step; a texture
		// function then multiplies that by the fragment's colour / 128, up to twice.
		int weight = -1;
		if (c.tme && levels.linear)
		{
			const bool device = place::DeviceSamplesLevels(c);
			int axes = 0, spread = 0;
			for (int i = 0; i < levels.count; i++)
			{
				bool near[2];
				const int level = levels.level[i];
				axes = std::max(axes, place::AxesNearWeightStep(c, x, y, near, level));
				// Above level 0 (and at level 0 of a draw the device samples) the weights may part at
				// every pixel: a sixteenth of the differences of the texels they weigh, worked out from
				// them (a palette's up to 16).
				double uv[2];
				if ((level > 0 || device) && (near[0] || near[1]) && place::TexelCoordinate(c, x, y, uv))
				{
					const int ti = static_cast<int>(std::floor(uv[0] / (1 << level) - 0.5));
					const int tj = static_cast<int>(std::floor(uv[1] / (1 << level) - 0.5));
					int most = 0;
					for (int ch = 0; ch < 32; ch += 8)
					{
						const auto t = [&](int di, int dj)
						{ return static_cast<int>((place::TexelColour(c, ti + di, tj + dj, level) >> ch) & 0xFF); };
						const int du = std::max(std::abs(t(1, 0) - t(0, 0)), std::abs(t(1, 1) - t(0, 1)));
						const int dv = std::max(std::abs(t(0, 1) - t(0, 0)), std::abs(t(1, 1) - t(1, 0)));
						most = std::max(most, (near[0] ? du : 0) + (near[1] ? dv : 0));
					}
					spread = std::max(spread, Indexed(c.tpsm) ? 16 * axes : (most + 15) / 16);
				}
				else if (near[0] || near[1])
					spread = std::max(spread, 16 * (int(near[0]) + int(near[1])));
			}
			if (axes)
			{
				weight = tol + spread * (c.tfx != 1 ? 2 : 1);
				*rule = Rule::WeightStep;
			}
		}
		// Where the renderers' filters part (place::FilterPartsAt) the device's value is the nearest
		// texel and the software renderer's the bilinear mix of the four around the coordinate, one
		// of which is the nearest: the two lie apart by at most the largest difference of a texel
		// of the four from the nearest, which a texture function then multiplies by the fragment's
		// colour / 128, up to twice.
		if (c.tme && place::FilterPartsAt(c, levels))
		{
			double uv[2];
			if (place::TexelCoordinate(c, x, y, uv))
			{
				const int level = levels.level[0];
				const double u = uv[0] / (1 << level), v = uv[1] / (1 << level);
				const u32 nearest =
					place::TexelColour(c, static_cast<int>(std::floor(u)), static_cast<int>(std::floor(v)), level);
				const int ti = static_cast<int>(std::floor(u - 0.5)), tj = static_cast<int>(std::floor(v - 0.5));
				int most = 0;
				for (int dj = 0; dj < 2; dj++)
					for (int di = 0; di < 2; di++)
					{
						const u32 t = place::TexelColour(c, ti + di, tj + dj, level);
						for (int ch = 0; ch < 32; ch += 8)
							most = std::max(
								most, std::abs(static_cast<int>((t >> ch) & 0xFF) - static_cast<int>((nearest >> ch) & 0xFF)));
					}
				const int parted = tol + most * (c.tfx != 1 ? 2 : 1);
				if (parted > weight)
				{
					weight = parted;
					*rule = Rule::FilterChoice;
				}
			}
		}
		// An alpha test whose outcome the renderers' own arithmetic decides: the alpha the test sees
		// (a Gouraud alpha, or a texture's alpha through the texture function) may lie either side of
		// AREF within the range its rounding leaves, so the pixel may pass on one renderer and fail on
		// the other. Where every value of the range tests alike (flat alphas, nearest texels), the
		// outcome is fixed and must agree. It is asked before a weight's difference is given: a pixel
		// near a weight step may still pass on one renderer only.
		double lo, hi;
		const bool alpha_range = (c.ate || (c.abe && c.pabe)) && place::TestedAlpha(c, x, y, &lo, &hi);
		const int first = alpha_range ? static_cast<int>(std::floor(lo)) : 0;
		const int last = alpha_range ? static_cast<int>(std::floor(hi)) : 0;
		if (alpha_range && c.ate)
		{
			const bool pass = place::AlphaPasses(c.atst, first, c.aref);
			for (int a = first + 1; a <= last; a++)
				if (place::AlphaPasses(c.atst, a, c.aref) != pass)
					return *rule = Rule::AlphaTest, kEither;
		}
		// PABE blends only where As's bit 7 is set and writes Cs as it is elsewhere: where the alpha
		// the fragment brings (the same range as the test's) may lie either side of 128, one renderer
		// may blend the pixel and the other not.
		if (alpha_range && c.abe && c.pabe && first < 128 && last >= 128)
			return *rule = Rule::Pabe, kEither;
		return weight;
	}

	// The largest alpha the fragment may bring to the blend as its coefficient As: a vertex's (the
	// last one's when flat), with its tolerance; a texture function's, and a Gouraud line's first
	// pixel, which takes its values from up to half a pixel before the first vertex, may reach 255.
	inline double SourceAlphaBound(const DrawCase& c)
	{
		if ((c.tme && c.tcc) || (c.iip && c.type == 1))
			return 255;
		u32 alpha = c.v[Vertices(c.type) - 1].rgba >> 24;
		if (c.iip && c.type == 3)
			for (const Vertex& v : c.v)
				alpha = std::max(alpha, v.rgba >> 24);
		return std::min(255, static_cast<int>(alpha) + SourceAlphaTolerance(c));
	}

	// How the blend ((A - B) x C >> 7) + D at (x, y) carries a difference of its source: a difference
	// d of Cs comes out as d x |k|, k = C/128 where A is Cs, less C/128 where B is Cs, plus 1 where D
	// is Cs, C the coefficient's value there (As, Ad or FIX, up to 255), up to 2.99; with C = As, a
	// difference of As moves the result by up to 255/128 times it where A and B differ.
	struct BlendCarry
	{
		double colour = 1; // |k|
		double alpha = 0;  // per step of As
		int rounding = 0;  // the blend's own rounding apart
	};

	inline BlendCarry BlendAt(const DrawCase& c, int x, int y)
	{
		BlendCarry b;
		if (!c.abe)
			return b;
		const u32 sa = c.alpha & 3, sb = (c.alpha >> 2) & 3, sc = (c.alpha >> 4) & 3, sd = (c.alpha >> 6) & 3;
		double lo = c.fix, hi = c.fix;
		if (sc == 0)
			lo = 0, hi = SourceAlphaBound(c);
		else if (sc == 1)
			lo = hi = place::DestinationAlpha(c, x, y);
		// k is linear in C, so its largest size over C's range is at one of the range's ends.
		const auto k = [&](double coefficient)
		{ return std::abs((int(sa == 0) - int(sb == 0)) * coefficient / 128 + int(sd == 0)); };
		b.colour = std::max(k(lo), k(hi));
		// PABE blends only where As's bit 7 is set and writes Cs as it is elsewhere.
		if (c.pabe)
			b.colour = std::max(b.colour, 1.0);
		if (sc == 0 && sa != sb)
			b.alpha = 255.0 / 128;
		// A blend that multiplies Cd: the host rounds Cd's share to the nearest, the GS floors the sum.
		b.rounding = sa != sb && (sa == 1 || sb == 1);
		return b;
	}

	// The difference a written colour may show at a pixel whose source colour and alpha may be
	// `colour` and `alpha` apart: the floors of two values d apart lie up to ceil(d) apart, and
	// the blend's own rounding adds to that.
	inline int BlendedTolerance(int colour, int alpha, const BlendCarry& b)
	{
		return static_cast<int>(std::ceil(colour * b.colour + alpha * b.alpha)) + b.rounding;
	}

	// Faults of a renderer known and being mended: a differing case each of whose differing pixels
	// one of them explains, pixel by pixel (KnownExplains), is counted under it (still differing). A
	// class is removed when its mend lands; the run fails where a class it has cases for explains
	// none of them.
	enum class Known : u32
	{
		None,
		Count,
	};
	inline const char* KnownName(Known k)
	{
		const char* names[] = {"none"};
		return names[static_cast<u32>(k)];
	}

	enum class Outcome
	{
		Exact,
		WithinTolerance,
		Differs,
	};

	struct Verdict
	{
		Outcome outcome = Outcome::Exact;
		int pixels = 0; // pixels beyond the tolerance
		int x = -1, y = -1;
		u32 hw = 0, sw = 0;
		u32 rules = 0; // a bit (1 << Rule) for each rule that took a pixel
		// Depth words that differ, the first one's byte offset in the depth buffer and values.
		int depth_words = 0;
		u32 depth_at = 0, hw_z = 0, sw_z = 0;
		Known known = Known::None; // the known fault that explains every differing pixel, if one does
	};

	// Whether two stored channels can come from colours at most `tol` apart, the bits of `mask` being
	// the frame's: a colour one step off under a mask may store a value far off (0x7F and 0x80 with
	// bit 7 masked store 0x7F and 0x00). The bits of `drop` the frame does not store and those of
	// `force` the draw sets whatever the colour, which hide a colour's bits the same way. With `wrap`
	// (COLCLAMP 0 on a colour that can leave its byte) the byte is a ring, 0xFF one step from 0x00.
	inline bool ChannelWithin(u32 hw, u32 sw, u32 mask, int tol, bool wrap = false, u32 drop = 0, u32 force = 0)
	{
		// The same stored value, whatever made it (an alpha the draw did not write keeps the frame's).
		if (hw == sw)
			return true;
		if (mask == 0 && drop == 0 && force == 0)
		{
			const int d = std::abs(static_cast<int>(hw) - static_cast<int>(sw));
			return (wrap ? std::min(d, 256 - d) : d) <= tol;
		}
		const u32 keep = ~(mask | drop) & 0xFF;
		const auto stores = [&](int colour, u32 stored)
		{ return ((static_cast<u32>(colour) | force) & keep) == (stored & keep); };
		for (int x = 0; x < 256; x++)
		{
			if (!stores(x, hw))
				continue;
			for (int d = -tol; d <= tol; d++)
			{
				const int y = wrap ? (x + d) & 0xFF : x + d;
				if (y >= 0 && y <= 255 && stores(y, sw))
					return true;
			}
		}
		return false;
	}

	// How a frame pixel holds a colour, as 32-bit lanes (a 16-bit frame's widened as Pixel does).
	struct Storage
	{
		u32 mask = 0;  // the frame's bits
		u32 drop = 0;  // bits the frame does not store
		u32 force = 0; // bits the draw sets whatever the colour
	};

	// Each channel within `tol`, alpha within `alpha_tol` (-1: `tol`).
	inline bool PixelWithin(u32 hw, u32 sw, u32 mask, int tol, bool wrap = false, const Storage& st = {}, int alpha_tol = -1)
	{
		for (int i = 0; i < 32; i += 8)
		{
			// Alpha is written as it comes (it neither wraps nor clamps).
			const bool ring = wrap && i < 24;
			if (!ChannelWithin((hw >> i) & 0xFF, (sw >> i) & 0xFF, ((mask | st.mask) >> i) & 0xFF,
					i == 24 && alpha_tol >= 0 ? alpha_tol : tol, ring, (st.drop >> i) & 0xFF, (st.force >> i) & 0xFF))
				return false;
		}
		return true;
	}

	// The case's frame: its mask; a 16-bit frame stores five bits a colour channel and alpha's
	// bit 7, so a colour one step from a boundary (an alpha of 127 against 128) stores a value a
	// whole step off; FBA sets alpha's bit 7, so 0x7F against 0x80 stores 0xFF against 0x80. Both
	// are judged by the colours the stored values can come from.
	inline Storage StorageOf(const DrawCase& c)
	{
		Storage st;
		st.mask = c.fpsm == 2 ? c.fbmsk & 0x80F8F8F8u : c.fbmsk;
		if (c.fpsm == 2)
			st.drop = 0x7F070707u;
		if (c.fba && c.fpsm != 1)
			st.force = 0x80000000u;
		return st;
	}

	// Whether a case can show a known fault: the condition its class asks of the case.
	inline bool KnownEligible(Known k, [[maybe_unused]] const DrawCase& c)
	{
		switch (k)
		{
			default: return false;
		}
	}

	// Whether a known fault can explain the difference at (x, y): the pixel reads the texture where
	// the fault changes what it reads.
	inline bool KnownExplains(Known k, const DrawCase& c, int x, int y)
	{
		if (!c.tme || !place::NearPrimitive(c, x, y))
			return false;
		switch (k)
		{
			default: return false;
		}
	}

	inline Verdict Judge(const DrawCase& c, const std::vector<u8>& hw, const std::vector<u8>& sw)
	{
		Verdict v;
		const int source = SourceTolerance(c), source_alpha = SourceAlphaTolerance(c);
		const Storage st = StorageOf(c);
		// Bits the frame keeps whatever the draw does (the mask, a 24-bit frame's top byte) must match
		// exactly, as must every pixel of an exact case.
		const u32 kept = st.mask | (c.fpsm == 1 ? 0xFF000000u : 0u);
		// A blend or a dither can take a colour out of its byte, which COLCLAMP 0 wraps.
		const bool wrap = !c.colclamp && (c.abe || c.dthe);
		// What a colour `colour` apart (and an alpha `alpha` apart) before the blend may come to in the
		// frame; the blend writes alpha as it comes.
		const auto colour_tol = [&](int colour, int alpha, const BlendCarry& carry)
		{
			int tol = BlendedTolerance(colour, alpha, carry);
			// Dithering on a 16-bit frame: the device adds the matrix's value to its colour in float
			// and the GS to its integer one, so a channel may be one apart before its five bits are
			// kept.
			if (c.fpsm == 2 && c.dthe)
				tol = std::max(tol, 1);
			return tol;
		};
		// The known faults that explain each differing pixel so far.
		u32 explained = ~0u;
		for (int y = 0; y < H; y++)
			for (int x = 0; x < W; x++)
			{
				const u32 a = Pixel(hw, x, y, c.fpsm), b = Pixel(sw, x, y, c.fpsm);
				if (a == b)
					continue;
				const BlendCarry carry = BlendAt(c, x, y);
				bool within = ((a ^ b) & kept) == 0 &&
					PixelWithin(a, b, 0, colour_tol(source, source_alpha, carry), wrap, st, source_alpha);
				Rule rule = Rule::Rounding;
				if (!within && ((a ^ b) & kept) == 0)
				{
					// A rule's difference is the texture's colour's, and its alpha's where TCC takes it.
					const int placed = PlaceTolerance(c, x, y, source, &rule);
					const int placed_alpha = c.tme && c.tcc ? placed : source_alpha;
					within = placed == kEither ||
						(placed >= 0 && PixelWithin(a, b, 0, colour_tol(placed, placed_alpha, carry), wrap, st, placed_alpha));
				}
				// The pixel under a line's end where the GS's end test and the device's line rule part:
				// at native resolution the hardware renderer draws the device's own lines, and its step
				// that puts such an end on the GS's side is not made where it would move another pixel.
				// One renderer draws the pixel and the other leaves the frame as it was.
				if (!within && c.type == 1 && place::AtLineEndTie(c, x, y))
				{
					const u32 before = place::PixelBefore(c, x, y);
					within = a == before || b == before;
					rule = Rule::LineEnd;
				}
				if (!within)
				{
					if (v.pixels++ == 0)
						v.x = x, v.y = y, v.hw = a, v.sw = b;
					v.outcome = Outcome::Differs;
					for (u32 k = 1; k < static_cast<u32>(Known::Count); k++)
						if ((explained & (1u << k)) && !KnownExplains(static_cast<Known>(k), c, x, y))
							explained &= ~(1u << k);
				}
				else
				{
					v.rules |= 1u << static_cast<u32>(rule);
					if (v.outcome == Outcome::Exact)
						v.outcome = Outcome::WithinTolerance;
				}
			}
		// The depth buffer, pixel by pixel over the frame's 64 x 64 and word for word beyond; a
		// differing depth is judged by the rules of the device's depth arithmetic, else asked which
		// known fault explains it.
		const u32 zmax = DepthMax(c);
		const auto depth_differs = [&](u32 at, u32 a, u32 b)
		{
			if (v.depth_words++ == 0)
				v.depth_at = at, v.hw_z = a, v.sw_z = b;
			v.outcome = Outcome::Differs;
		};
		const auto take = [&](Rule rule)
		{
			v.rules |= 1u << static_cast<u32>(rule);
			if (v.outcome == Outcome::Exact)
				v.outcome = Outcome::WithinTolerance;
		};
		// (A judge of a frame alone has no depth to compare.)
		const bool depth = hw.size() >= kFrameBytes + kDepthBytes && sw.size() >= kFrameBytes + kDepthBytes;
		std::vector<bool> covered(kDepthBytes / 4, !depth);
		for (int y = 0; y < (depth ? H : 0); y++)
			for (int x = 0; x < W; x++)
			{
				const u32 a = place::DepthAt(hw, x, y, c.zpsm), b = place::DepthAt(sw, x, y, c.zpsm);
				const u32 word = static_cast<u32>((place::DepthOffset(x, y, c.zpsm) - kFrameBytes) / 4);
				covered[word] = true;
				if (a == b)
					continue;
				const u32 fa = a & zmax, fb = b & zmax;
				const u32 d = fa > fb ? fa - fb : fb - fa;
				const u32 before = place::DepthBefore(c, x, y);
				double exact = 0, gradient = 0;
				const bool placed = place::ExactDepth(c, x, y, &exact, &gradient);
				const bool interpolated = placed && (c.type == 1 || c.type == 3) && gradient > 0;
				// A pixel that the rules of coverage, or a depth test either side, let one renderer draw
				// and the other not: one of the two keeps the depth it had.
				const bool either = (c.type == 3 && place::OnTriangleEdge(c, x, y, 1.0 / 256)) ||
					(c.type == 1 &&
						(place::NearLineTie(c, x, y, 1.0 / 256 + 1.0 / 512 + 1.0 / 65536) || place::AtLineEndTie(c, x, y)));
				Rule frame_rule = Rule::Rounding;
				const bool frame_either = !either && PlaceTolerance(c, x, y, 0, &frame_rule) == kEither;
				if ((a == before || b == before) && (either || frame_either))
				{
					take(either ? (c.type == 3 ? Rule::TriangleEdge : Rule::LineTie) : frame_rule);
					continue;
				}
				// Both drew the pixel (neither kept the depth it had, or the draw's depth is the one it
				// had). The device interpolates a triangle's or line's depth in float (DepthBound).
				const double bound = interpolated ? DepthBound(c, gradient) : 0;
				if (interpolated && (a & ~zmax) == (b & ~zmax) && d <= bound)
				{
					take(Rule::DepthStep);
					continue;
				}
				// A PSMZ32 depth the draw wrote is held in a float: Round24 of the software renderer's,
				// or within the interpolation's bound and a unit of its 24th bit of it; where that rounds
				// as the depth the buffer held, the device keeps the word it held.
				if (c.zpsm == 0 && b != before)
				{
					const auto apart = [](double p, double q) { return std::abs(p - q); };
					const bool rounded = interpolated ? apart(a, Round24(b)) <= bound + Unit24(b) : a == Round24(b);
					const bool kept =
						a == before && (interpolated ? apart(b, before) <= bound + Unit24(b) : Round24(b) == Round24(before));
					if (rounded || kept)
					{
						take(Rule::Depth24);
						continue;
					}
				}
				depth_differs(word * 4, a, b);
			}
		for (size_t i = 0; i < covered.size(); i++)
		{
			if (covered[i])
				continue;
			u32 a, b;
			std::memcpy(&a, &hw[kFrameBytes + i * 4], 4);
			std::memcpy(&b, &sw[kFrameBytes + i * 4], 4);
			if (a != b)
			{
				depth_differs(static_cast<u32>(i * 4), a, b);
			}
		}
		// A known fault's class takes a case whose every differing pixel it explains (the first such
		// class); a differing depth it does not explain.
		if (v.outcome == Outcome::Differs && v.depth_words == 0)
			for (u32 k = 1; k < static_cast<u32>(Known::Count); k++)
				if (explained & (1u << k))
				{
					v.known = static_cast<Known>(k);
					break;
				}
		return v;
	}

	inline std::string Describe(const DrawCase& c)
	{
		std::string s;
		char line[96];
		if (c.uploaded)
		{
			std::snprintf(line, sizeof(line), "IMAGE 64x64 psm %u over the frame\n", c.fpsm);
			s += line;
		}
		std::snprintf(line, sizeof(line), "memory seed %u\n", c.seed);
		s += line;
		for (const auto& [reg, v] : Packet(c))
		{
			std::snprintf(line, sizeof(line), "  A+D %02X = %016llX\n", reg, static_cast<unsigned long long>(v));
			s += line;
		}
		return s;
	}

	// Both renderers over a batch of cases; empty (with the failure added) when either did not run.
	inline std::vector<Verdict> Compare(const std::vector<DrawCase>& cases)
	{
		const auto hw = Run(GSRendererType::Metal, cases);
		const auto sw = Run(GSRendererType::SW, cases);
		std::vector<Verdict> out;
		if (hw.size() != cases.size() || sw.size() != cases.size())
		{
			ADD_FAILURE() << "a renderer did not draw the batch";
			return out;
		}
		for (size_t i = 0; i < cases.size(); i++)
			out.push_back(Judge(cases[i], hw[i], sw[i]));
		return out;
	}
} // namespace primdiff
