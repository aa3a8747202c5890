// Single primitives drawn through the depth test into a depth buffer an image transfer filled, on the
// hardware renderer (Metal device) and on the software renderer: the depth words are compared word
// for word, and so are the frame pixels the depth test let through.
//
// The device holds depth as the float Z / 2^32. A 16- or 24-bit Z fits its 24 significant bits, so
// those formats must match the software renderer exactly; a 32-bit Z rounds to 24 significant bits
// (to the nearest, ties to even), and the two renderers may differ only as that rounding explains.

#include "tests/wexlo/GS/Renderers/Metal/GSPrimitiveDifferential.h"

#include <array>
#include <bit>
#include <cstdio>

namespace
{
	using namespace primdiff;

	// The depth buffer: 64 wide at page 100, above the frame's pages.
	constexpr u32 kDepthPage = 100, kDepthBw = 1;
	constexpr u32 kColour = 0x40C08020;
	constexpr u32 NEVER = 0, ALWAYS = 1, GEQUAL = 2, GREATER = 3;
	constexpr u32 PSMZ32 = 0x30, PSMZ24 = 0x31, PSMZ16 = 0x32, PSMZ16S = 0x3A;
	constexpr u32 POINT = 0, LINE = 1, TRIANGLE = 3, SPRITE = 6;

	u32 FormatMax(u32 zpsm)
	{
		return zpsm == PSMZ32 ? 0xFFFFFFFFu : zpsm == PSMZ24 ? 0xFFFFFFu : 0xFFFFu;
	}

	// The value the device keeps for a 32-bit Z, by the rounding stated above (2^32 holds as 1.0,
	// which reads back as 0xFFFFFFFF).
	u32 Rounded(u32 z)
	{
		if (z < (1u << 24))
			return z;
		const int shift = 8 - std::countl_zero(z);
		const u64 unit = u64(1) << shift;
		const u64 down = z & ~(unit - 1), rest = z - down;
		const bool up = rest > unit / 2 || (rest == unit / 2 && ((down >> shift) & 1));
		return static_cast<u32>(std::min<u64>(down + (up ? unit : 0), 0xFFFFFFFFu));
	}

	bool Passes(u32 ztst, u32 z, u32 stored)
	{
		return ztst == ALWAYS || (ztst == GEQUAL && z >= stored) || (ztst == GREATER && z > stored);
	}

	struct DepthCase
	{
		u32 type = SPRITE;
		u32 zpsm = PSMZ32;
		u32 ztst = GEQUAL;
		bool zmsk = false;
		u32 z = 0;           // the Z of the first vertex
		u32 dz = 0;          // the Z step from each vertex of a line or triangle to the next
		u32 around = 0;      // the centre of the depth buffer's values
		u32 seed = 1;        // the random memory under the frame
		bool zeroed = false; // the depth buffer holds 0 everywhere instead
		bool steep = false;  // a thin triangle instead, whose Z moves by millions a pixel
		// A sprite's texture (DECAL, its alpha taken), one texel a pixel; the alpha and destination
		// alpha tests and FBA.
		bool textured = false;
		bool ate = false, date = false, datm = false, fba = false;
		u32 atst = 0, aref = 0, afail = 0;
	};

	// The texture's texel (x, y): the colour's RGB, an alpha of 0xC0 and 0x40 by turns.
	constexpr u32 kTexBp = 0x800;
	u32 TexelAt(int x, int y)
	{
		return (kColour & 0xFFFFFF) | ((x + y) & 1 ? 0xC0000000u : 0x40000000u);
	}

	// The depth buffer's word at a pixel: `around` plus an offset by column (-4 .. 3 steps) with a step
	// by pair of rows (from the lowest bit to wide ones), held in the format's range.
	u32 Prefill(const DepthCase& c, int x, int y)
	{
		static constexpr u32 kSteps[8] = {1, 3, 0x7F, 0x80, 0x100, 0x181, 0x10001, 0x1234567};
		if (c.zeroed)
			return 0;
		const s64 v = static_cast<s64>(c.around) + (static_cast<s64>(x % 8) - 4) * kSteps[(y / 2) % 8];
		return static_cast<u32>(std::clamp<s64>(v, 0, FormatMax(c.zpsm)));
	}

	// A triangle's corners in pixels and their Z: a broad one, or a thin steep one (a random case's).
	struct Corner
	{
		float x, y;
		u32 z;
	};
	std::array<Corner, 3> TriangleCorners(const DepthCase& c)
	{
		if (c.steep)
			return {{{36.125f, 62.5f, c.z}, {46.875f, 4.6875f, c.z + c.dz}, {43.625f, 25.6875f, c.z + 2 * c.dz}}};
		return {{{2.5f, 2.25f, c.z}, {61.75f, 5.5f, c.z + c.dz}, {6.25f, 61.5f, c.z + 2 * c.dz}}};
	}

	// How far Z moves over a pixel along x and y together: a line's along its row, from x = 2 to 62.
	double DepthGradient(const DepthCase& c)
	{
		if (c.type == LINE)
			return c.dz / 60.0;
		if (c.type != TRIANGLE)
			return 0;
		const auto k = TriangleCorners(c);
		const double ax = k[1].x - k[0].x, ay = k[1].y - k[0].y, bx = k[2].x - k[0].x, by = k[2].y - k[0].y;
		const double az = double(k[1].z) - k[0].z, bz = double(k[2].z) - k[0].z, area = ax * by - bx * ay;
		return std::abs((az * by - bz * ay) / area) + std::abs((ax * bz - bx * az) / area);
	}

	void Vertex(gstest::Gif& g, float x, float y, u32 z)
	{
		g.ad(GIF_A_D_REG_RGBAQ, u64(kColour) | (u64(0x3F800000u) << 32));
		g.ad(GIF_A_D_REG_XYZ2, u64(static_cast<u32>(x * 16.0f)) | (u64(static_cast<u32>(y * 16.0f)) << 16) | (u64(z) << 32));
	}

	gstest::Gif Stream(const DepthCase& c)
	{
		gstest::Gif g;
		const int bytes = c.zpsm == PSMZ32 ? 4 : c.zpsm == PSMZ24 ? 3 : 2;
		std::vector<u8> pixels(static_cast<size_t>(W) * H * bytes);
		for (int y = 0; y < H; y++)
			for (int x = 0; x < W; x++)
			{
				const u32 v = Prefill(c, x, y);
				std::memcpy(&pixels[(static_cast<size_t>(y) * W + x) * bytes], &v, bytes);
			}
		Upload(g, kDepthPage * 32, kDepthBw, c.zpsm, 0, 0, W, H, pixels.data(), pixels.size());
		if (c.textured)
		{
			std::vector<u32> texels(static_cast<size_t>(W) * H);
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
					texels[static_cast<size_t>(y) * W + x] = TexelAt(x, y);
			Upload(g, kTexBp, 1, 0, 0, 0, W, H, texels.data(), texels.size() * 4);
			g.ad(GIF_A_D_REG_TEXFLUSH, 0);
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(kTexBp, 1, 0, 6, 6));
			g.ad(GIF_A_D_REG_TEX1_1, 0);
			g.ad(GIF_A_D_REG_CLAMP_1, 0);
		}
		g.ad(GIF_A_D_REG_PRMODECONT, 1);
		g.ad(GIF_A_D_REG_SCISSOR_1, (u64(W - 1) << 16) | (u64(H - 1) << 48));
		g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, kFrameBw));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(kDepthPage, c.zpsm, c.zmsk));
		g.ad(GIF_A_D_REG_TEST_1,
			Test(c.ztst) | u64(c.ate) | (u64(c.atst) << 1) | (u64(c.aref) << 4) | (u64(c.afail) << 12) | (u64(c.date) << 14) |
				(u64(c.datm) << 15));
		g.ad(GIF_A_D_REG_FBA_1, c.fba);
		g.ad(GIF_A_D_REG_PRIM, Prim(c.type, false, c.textured, false, false, true));
		switch (c.type)
		{
			case POINT: // every pixel of an 8 x 16 block: each column and row class once
				for (int y = 20; y < 36; y++)
					for (int x = 24; x < 32; x++)
						Vertex(g, static_cast<float>(x), static_cast<float>(y), c.z);
				break;
			case LINE: // one across each of rows 8 .. 23
				for (int y = 8; y < 24; y++)
				{
					Vertex(g, 2.0f, y + 0.5f, c.z);
					Vertex(g, 62.0f, y + 0.5f, c.z + c.dz);
				}
				break;
			case TRIANGLE:
				for (const Corner& k : TriangleCorners(c))
					Vertex(g, k.x, k.y, k.z);
				break;
			default:
				g.ad(GIF_A_D_REG_UV, Uv(3.0f, 3.0f));
				Vertex(g, 3.0f, 3.0f, c.z);
				g.ad(GIF_A_D_REG_UV, Uv(61.0f, 61.0f));
				Vertex(g, 61.0f, 61.0f, c.z);
				break;
		}
		return g;
	}

	// A stream and the seed of the random memory it is drawn over.
	struct Item
	{
		u32 seed;
		gstest::Gif stream;
	};

	// Local memory after each item, drawn by one renderer.
	std::vector<std::vector<u8>> RunItems(GSRendererType type, const std::vector<Item>& items)
	{
		return RunStreamsWhole(
			type, items, [](const Item& i) { return i.seed; }, [](const Item& i) -> const gstest::Gif& { return i.stream; });
	}

	std::vector<std::vector<u8>> RunDepth(GSRendererType type, const std::vector<DepthCase>& cases)
	{
		std::vector<Item> items;
		for (const DepthCase& c : cases)
			items.push_back({c.seed, Stream(c)});
		return RunItems(type, items);
	}

	u32 DepthWord(const std::vector<u8>& mem, int x, int y, u32 zpsm)
	{
		if (zpsm == PSMZ16S)
		{
			u16 v;
			std::memcpy(&v, &mem[static_cast<size_t>(GSLocalMemory::PixelAddress16SZ(x, y, kDepthPage * 32, kDepthBw)) * 2], 2);
			return v;
		}
		if (zpsm != PSMZ16)
		{
			u32 v;
			std::memcpy(&v, &mem[static_cast<size_t>(GSLocalMemory::PixelAddress32Z(x, y, kDepthPage * 32, kDepthBw)) * 4], 4);
			return v;
		}
		u16 v;
		std::memcpy(&v, &mem[static_cast<size_t>(GSLocalMemory::PixelAddress16Z(x, y, kDepthPage * 32, kDepthBw)) * 2], 2);
		return v;
	}

	// The frame's pixel before the draw: the random memory of the case's seed.
	u32 FrameBefore(const DepthCase& c, int x, int y)
	{
		const u32 a = GSLocalMemory::PixelAddress32(x, y, 0, kFrameBw);
		const u64 word = MemoryWord(c.seed, a / 2);
		return static_cast<u32>(word >> (32 * (a & 1)));
	}

	std::string Describe(const DepthCase& c)
	{
		char s[160];
		std::snprintf(s, sizeof(s), "type %u, format %x, ZTST %u, ZMSK %d, Z %08x step %x, buffer around %08x", c.type, c.zpsm,
			c.ztst, c.zmsk, c.z, c.dz, c.around);
		return s;
	}

	// What a renderer leaves at one pixel: its depth word, and whether the draw wrote the frame there.
	struct Outcome
	{
		u32 depth;
		bool drawn;
	};

	// The outcome of an exact GS at a pixel the primitive covers, the draw's Z and the stored word each
	// taken through `held` first (the identity for the exact GS, the device's rounding for the
	// device), with a word the device cannot tell from the stored one read back as that stored word.
	Outcome Expected(const DepthCase& c, u32 stored, u32 (*held)(u32))
	{
		const u32 z = std::min(c.z, FormatMax(c.zpsm));
		const bool pass = Passes(c.ztst, held(z), held(stored));
		const bool written = pass && !c.zmsk && held(z) != held(stored);
		return {written ? held(z) : stored, pass};
	}

	u32 Identity(u32 z)
	{
		return z;
	}

	// Draws each case on both renderers and checks every pixel of the 64 x 64 frame and depth buffer:
	// the software renderer against the exact GS, the hardware renderer against the same GS seen
	// through the device's depth rounding on 32-bit buffers. Which pixels a primitive covers is taken
	// from the software renderer's draw of it with the test ALWAYS.
	void CheckCases(const std::vector<DepthCase>& cases)
	{
		std::vector<DepthCase> coverage;
		for (DepthCase c : cases)
		{
			c.ztst = ALWAYS;
			c.zmsk = true;
			coverage.push_back(c);
		}
		std::vector<DepthCase> sw_cases = cases;
		sw_cases.insert(sw_cases.end(), coverage.begin(), coverage.end());
		const long messages_before = MTLValidationMessageCount();
		const auto hw = RunDepth(GSRendererType::Metal, cases);
		const auto sw = RunDepth(GSRendererType::SW, sw_cases);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), sw_cases.size());
		EXPECT_EQ(MTLValidationMessageCount(), messages_before) << "the validation layer reported a message";
		for (size_t i = 0; i < cases.size(); i++)
		{
			const DepthCase& c = cases[i];
			SCOPED_TRACE(Describe(c));
			const std::vector<u8>& cover = sw[cases.size() + i];
			int covered = 0, sw_wrong = 0, hw_wrong = 0;
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
				{
					const u32 stored = Prefill(c, x, y);
					const u32 before = FrameBefore(c, x, y);
					const bool in = Pixel(cover, x, y, 0) == kColour && before != kColour;
					covered += in;
					const Outcome exact = in ? Expected(c, stored, Identity) : Outcome{stored, false};
					const Outcome device =
						in ? Expected(c, stored, c.zpsm == PSMZ32 ? Rounded : Identity) : Outcome{stored, false};
					const u32 mask = c.zpsm == PSMZ24 ? 0xFFFFFFu : 0xFFFFFFFFu;
					const Outcome got_sw = {DepthWord(sw[i], x, y, c.zpsm) & mask, Pixel(sw[i], x, y, 0) != before};
					const Outcome got_hw = {DepthWord(hw[i], x, y, c.zpsm) & mask, Pixel(hw[i], x, y, 0) != before};
					if ((got_sw.depth != exact.depth || got_sw.drawn != exact.drawn) && sw_wrong++ < 3)
						ADD_FAILURE() << "software renderer at " << x << "," << y << ": depth " << std::hex << got_sw.depth
									  << " (expected " << exact.depth << "), frame " << (got_sw.drawn ? "drawn" : "kept")
									  << " (expected " << (exact.drawn ? "drawn" : "kept") << ")";
					if ((got_hw.depth != device.depth || got_hw.drawn != device.drawn) && hw_wrong++ < 3)
						ADD_FAILURE() << "hardware renderer at " << x << "," << y << ": depth " << std::hex << got_hw.depth
									  << " (expected " << device.depth << ", buffer " << stored << "), frame "
									  << (got_hw.drawn ? "drawn" : "kept") << " (expected " << (device.drawn ? "drawn" : "kept")
									  << ")";
					// A 24-bit buffer's words keep their top byte on both.
					if (c.zpsm == PSMZ24 && DepthWord(hw[i], x, y, c.zpsm) >> 24 != DepthWord(sw[i], x, y, c.zpsm) >> 24 &&
						hw_wrong++ < 3)
						ADD_FAILURE() << "top byte of the 24-bit word at " << x << "," << y << ": hardware " << std::hex
									  << (DepthWord(hw[i], x, y, c.zpsm) >> 24) << ", software "
									  << (DepthWord(sw[i], x, y, c.zpsm) >> 24);
				}
			EXPECT_GT(covered, 60) << "the primitive covers too little to show anything";
			EXPECT_EQ(sw_wrong, 0) << "pixels of the software renderer unlike the exact GS";
			EXPECT_EQ(hw_wrong, 0) << "pixels of the hardware renderer unlike the GS through the device's depth";
		}
	}

	// Every primitive kind under every test, with and without ZMSK, with Z near 0, near the format's
	// top and with low bits set, over a buffer whose words lie on both sides of Z by steps from the
	// lowest bit up: 16- and 24-bit buffers match the exact GS word for word, 32-bit ones differ only
	// by the device's rounding of both sides of the test to 24 significant bits.
	TEST(GSPrimitiveDepth, EachFormatKeepsTheDepthTheDeviceCanHold)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		std::vector<DepthCase> cases;
		u32 seed = 1;
		for (const u32 zpsm : {PSMZ32, PSMZ24, PSMZ16, PSMZ16S})
		{
			const u32 top = FormatMax(zpsm);
			for (const u32 type : {SPRITE, POINT, LINE, TRIANGLE})
				for (u32 ztst = NEVER; ztst <= GREATER; ztst++)
					for (const bool zmsk : {false, true})
						for (const u32 z : {3u, top - 2, 0x7F812345u & top})
						{
							DepthCase c;
							c.type = type;
							c.zpsm = zpsm;
							c.ztst = ztst;
							c.zmsk = zmsk;
							c.z = z;
							c.around = z;
							c.seed = seed++;
							cases.push_back(c);
						}
		}
		CheckCases(cases);
	}

	// A Z above a 16- or 24-bit buffer's top is tested and written as the top, also where the test
	// always passes (ALWAYS, or GEQUAL with a Z at least the top).
	TEST(GSPrimitiveDepth, AZAboveTheFormatsTopActsAsTheTop)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		std::vector<DepthCase> cases;
		u32 seed = 500;
		for (const u32 zpsm : {PSMZ24, PSMZ16, PSMZ16S})
			for (const u32 type : {SPRITE, POINT, LINE, TRIANGLE})
				for (const u32 ztst : {ALWAYS, GEQUAL, GREATER})
				{
					DepthCase c;
					c.type = type;
					c.zpsm = zpsm;
					c.ztst = ztst;
					c.z = 0x7F812345;
					c.around = FormatMax(zpsm) - 2;
					c.seed = seed++;
					cases.push_back(c);
				}
		CheckCases(cases);
	}

	// A 32-bit buffer of words with low bits set, drawn over under ZMSK, or rejected by the test, or
	// outside the primitive, reads back with every bit it had.
	TEST(GSPrimitiveDepth, WordsA32BitDrawLeavesKeepEveryBit)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		std::vector<DepthCase> cases;
		for (const u32 type : {SPRITE, TRIANGLE})
		{
			DepthCase c;
			c.type = type;
			c.z = 0x7F812345;
			c.around = 0x9ABCDEF1;
			c.ztst = GEQUAL; // every word of the buffer lies above Z
			cases.push_back(c);
			c.around = 0x12345677; // every word lies below Z: the test passes, ZMSK keeps the words
			c.zmsk = true;
			cases.push_back(c);
		}
		const auto hw = RunDepth(GSRendererType::Metal, cases);
		ASSERT_EQ(hw.size(), cases.size());
		for (size_t i = 0; i < cases.size(); i++)
		{
			SCOPED_TRACE(Describe(cases[i]));
			int changed = 0;
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
					if (DepthWord(hw[i], x, y, PSMZ32) != Prefill(cases[i], x, y) && changed++ < 3)
						ADD_FAILURE() << "word at " << x << "," << y << ": " << std::hex << DepthWord(hw[i], x, y, PSMZ32)
									  << ", was " << Prefill(cases[i], x, y);
			EXPECT_EQ(changed, 0) << "words the draw did not write that changed";
		}
	}

	// A textured sprite under the destination alpha test and an alpha test of each fail mode, over a
	// frame of random alphas, checked pixel by pixel against the GS on both renderers: where the
	// frame's alpha bit 7 is not DATM nothing is written; elsewhere, where the depth test passes, a
	// passing alpha writes colour and depth and a failing one what AFAIL keeps. The texels' alphas of
	// 0xC0 and 0x40 pass by turns (GEQUAL 0x80, or LESS 0x80 with FBA), each passing pixel written
	// with bit 7 set: the destination test looks at the frame as it was before the draw, not at what
	// the draw has written there.
	TEST(GSPrimitiveDepth, TheDestinationAlphaTestSeesTheFrameBeforeTheDraw)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		constexpr u32 KEEP = 0, FB_ONLY = 1, ZB_ONLY = 2, RGB_ONLY = 3, LESS = 2, ATST_GEQUAL = 5;
		std::vector<DepthCase> cases;
		u32 seed = 700;
		for (const u32 afail : {KEEP, FB_ONLY, ZB_ONLY, RGB_ONLY})
			for (const bool fba : {false, true})
				for (const bool datm : {false, true})
					for (const u32 ztst : {ALWAYS, GEQUAL})
					{
						DepthCase c;
						c.zpsm = PSMZ24;
						c.ztst = ztst;
						c.z = 0x123456;
						c.around = c.z;
						c.textured = c.ate = c.date = true;
						c.datm = datm;
						c.fba = fba;
						c.atst = fba ? LESS : ATST_GEQUAL;
						c.aref = 0x80;
						c.afail = afail;
						c.seed = seed++;
						cases.push_back(c);
					}
		const auto hw = RunDepth(GSRendererType::Metal, cases);
		const auto sw = RunDepth(GSRendererType::SW, cases);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		for (size_t i = 0; i < cases.size(); i++)
		{
			const DepthCase& c = cases[i];
			SCOPED_TRACE(testing::Message() << Describe(c) << ", ATST " << c.atst << " AFAIL " << c.afail << " DATM " << c.datm
											<< " FBA " << c.fba);
			int drawn = 0, wrong[2] = {};
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
				{
					const u32 stored = Prefill(c, x, y), before = FrameBefore(c, x, y), texel = TexelAt(x, y);
					const bool inside = x >= 3 && x < 61 && y >= 3 && y < 61;
					const bool drawn_here = inside && (before >> 31) == u32(c.datm) && Passes(c.ztst, c.z, stored);
					const bool alpha_passes = (c.atst == LESS) == ((texel >> 24) < c.aref);
					const u32 written = texel | (c.fba ? 0x80000000u : 0u);
					u32 frame = before, depth = stored;
					if (drawn_here && (alpha_passes || c.afail == FB_ONLY))
						frame = written;
					else if (drawn_here && c.afail == RGB_ONLY)
						frame = (written & 0xFFFFFF) | (before & 0xFF000000u);
					if (drawn_here && (alpha_passes || c.afail == ZB_ONLY))
						depth = c.z;
					drawn += drawn_here;
					const std::vector<u8>* got[2] = {&hw[i], &sw[i]};
					for (int r = 0; r < 2; r++)
					{
						const u32 got_frame = Pixel(*got[r], x, y, 0), got_depth = DepthWord(*got[r], x, y, c.zpsm) & 0xFFFFFF;
						if ((got_frame != frame || got_depth != depth) && wrong[r]++ < 3)
							ADD_FAILURE() << (r == 0 ? "hardware" : "software") << " renderer at " << x << "," << y << ": frame "
										  << std::hex << got_frame << " (expected " << frame << ", was " << before << "), depth "
										  << got_depth << " (expected " << depth << ", was " << stored << ")";
					}
				}
			EXPECT_GT(drawn, 60) << "the draw passes too few pixels to show anything";
			EXPECT_EQ(wrong[0], 0) << "pixels of the hardware renderer unlike the GS";
			EXPECT_EQ(wrong[1], 0) << "pixels of the software renderer unlike the GS";
		}
	}

	// How far the device's interpolated Z may lie from the software renderer's at a pixel: two steps of
	// the float at that Z (its 24th significant bit), and at least 1 for the truncation to a whole Z,
	// that is 1 below 2^23, 2 up to 2^24 (the top half of a 24-bit buffer), 256 at 2^30; and the Z a
	// pixel moves by (`gradient`, along x and y together) times how far the device may place the
	// primitive from the GS: its positions hold 1/256 of a pixel, a vertex up to 1/512 from its own
	// place, and it moves a line's ends by its step of 1/256 pixel as well (3/512 in all).
	u32 InterpolationTolerance(u32 z, double gradient, u32 type)
	{
		const u32 steps = z < (1u << 23) ? 1 : 2u << (8 - std::countl_zero(z));
		return steps + static_cast<u32>(gradient * (type == LINE ? 3.0 / 512 : 1.0 / 512));
	}

	// Lines and triangles whose Z changes from vertex to vertex: the device interpolates Z in float, the
	// software renderer steps it in doubles, so the two Z of a pixel may differ by the tolerance above.
	// A thin PSMZ24 triangle whose Z moves by 22 million a pixel lies some ten steps apart, beyond the
	// float's two.
	// Each pixel's software Z is read from its draw with GEQUAL over a buffer of zeros; the hardware
	// renderer's word and its depth test's choice must be those of some Z within the tolerance of it.
	TEST(GSPrimitiveDepth, InterpolatedDepthLiesWithinTheDevicesStep)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		std::vector<DepthCase> cases;
		u32 seed = 1000;
		for (const u32 zpsm : {PSMZ32, PSMZ24, PSMZ16, PSMZ16S})
			for (const u32 type : {LINE, TRIANGLE})
				for (const u32 ztst : {GEQUAL, GREATER})
					for (const bool zmsk : {false, true})
						for (const u32 dz : {0x10u, 0x3FFu, 0x1234u})
							for (const u32 z : {3u, 0x7F810000u & FormatMax(zpsm) & ~0xFFFFu})
							{
								DepthCase c;
								c.type = type;
								c.zpsm = zpsm;
								c.ztst = ztst;
								c.zmsk = zmsk;
								c.z = z;
								c.dz = dz;
								c.around = z + dz;
								c.seed = seed++;
								cases.push_back(c);
							}
		DepthCase steep;
		steep.type = TRIANGLE;
		steep.zpsm = PSMZ24;
		steep.steep = true;
		steep.z = 0xFD5BFE;
		steep.dz = 0u - 0x7CF792u; // down to 0x036CDA
		steep.around = steep.z + steep.dz;
		steep.seed = seed++;
		cases.push_back(steep);
		std::vector<DepthCase> sw_cases = cases;
		for (DepthCase c : cases)
		{
			c.ztst = GEQUAL;
			c.zmsk = false;
			c.zeroed = true;
			sw_cases.push_back(c);
		}
		const auto hw = RunDepth(GSRendererType::Metal, cases);
		const auto sw = RunDepth(GSRendererType::SW, sw_cases);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), sw_cases.size());
		for (size_t i = 0; i < cases.size(); i++)
		{
			const DepthCase& c = cases[i];
			SCOPED_TRACE(Describe(c));
			const std::vector<u8>& zeros = sw[cases.size() + i];
			u32 (*held)(u32) = c.zpsm == PSMZ32 ? Rounded : Identity;
			const u32 mask = c.zpsm == PSMZ24 ? 0xFFFFFFu : 0xFFFFFFFFu;
			int covered = 0, sw_wrong = 0, hw_wrong = 0;
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
				{
					const u32 stored = Prefill(c, x, y);
					const u32 before = FrameBefore(c, x, y);
					const u32 got_sw = DepthWord(sw[i], x, y, c.zpsm) & mask;
					const u32 got_hw = DepthWord(hw[i], x, y, c.zpsm) & mask;
					const bool sw_drawn = Pixel(sw[i], x, y, 0) != before;
					const bool hw_drawn = Pixel(hw[i], x, y, 0) != before;
					if (Pixel(zeros, x, y, 0) != kColour || before == kColour)
					{
						if ((sw_drawn || hw_drawn || got_sw != stored || got_hw != stored) && hw_wrong++ < 3)
							ADD_FAILURE() << "pixel " << x << "," << y << " outside the primitive changed";
						continue;
					}
					covered++;
					const u32 z = DepthWord(zeros, x, y, c.zpsm) & mask;
					const bool pass = Passes(c.ztst, z, stored);
					if ((sw_drawn != pass || got_sw != (pass && !c.zmsk ? z : stored)) && sw_wrong++ < 3)
						ADD_FAILURE() << "software renderer at " << x << "," << y << ": depth " << std::hex << got_sw
									  << ", frame " << (sw_drawn ? "drawn" : "kept") << "; its Z over zeros " << z << ", buffer "
									  << stored;
					const u32 tol = InterpolationTolerance(z, DepthGradient(c), c.type);
					const u32 lo = held(z > tol ? z - tol : 0), hi = held(std::min<u64>(u64(z) + tol, FormatMax(c.zpsm)));
					const bool may_pass = Passes(c.ztst, hi, held(stored)), may_fail = !Passes(c.ztst, lo, held(stored));
					const bool near = held(stored) >= lo && held(stored) <= hi;
					const bool depth_ok =
						hw_drawn && !c.zmsk ? (got_hw >= lo && got_hw <= hi) || (got_hw == stored && near) : got_hw == stored;
					if (((hw_drawn ? !may_pass : !may_fail) || !depth_ok) && hw_wrong++ < 3)
						ADD_FAILURE() << "hardware renderer at " << x << "," << y << ": depth " << std::hex << got_hw
									  << ", frame " << (hw_drawn ? "drawn" : "kept") << "; software Z " << z << ", buffer "
									  << stored;
				}
			EXPECT_GT(covered, c.steep ? 10 : 60) << "the primitive covers too little to show anything";
			EXPECT_EQ(sw_wrong, 0) << "pixels of the software renderer unlike its own Z";
			EXPECT_EQ(hw_wrong, 0) << "pixels of the hardware renderer beyond the device's step";
		}
	}

	// A 32-bit depth buffer a draw wrote, then read by a DECAL sprite as a PSMZ32 texture: each texel
	// is the whole depth word, the top one included (the device holds 0xFFFFFFFF as 1.0).
	TEST(GSPrimitiveDepth, ADepthBufferReadAsATextureGivesItsWords)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		std::vector<Item> items;
		for (const u32 z : {0xFFFFFFFFu, 0x7F812380u, 0x00012345u})
		{
			gstest::Gif g;
			g.ad(GIF_A_D_REG_PRMODECONT, 1);
			g.ad(GIF_A_D_REG_SCISSOR_1, (u64(W - 1) << 16) | (u64(H - 1) << 48));
			g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
			g.ad(GIF_A_D_REG_FRAME_1, Frame(0, kFrameBw));
			g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(kDepthPage, PSMZ32, false));
			g.ad(GIF_A_D_REG_TEST_1, swscene::Test(ALWAYS));
			g.ad(GIF_A_D_REG_PRIM, Prim(SPRITE));
			Vertex(g, 0.0f, 0.0f, z);
			Vertex(g, 64.0f, 64.0f, z);
			// The second draw tests nothing and writes no depth, into a buffer of its own.
			g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(kDepthPage + 20, PSMZ32, true));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(kDepthPage * 32, kDepthBw, PSMZ32, 6, 6));
			g.ad(GIF_A_D_REG_TEX1_1, 0);
			g.ad(GIF_A_D_REG_CLAMP_1, 0);
			g.ad(GIF_A_D_REG_PRIM, Prim(SPRITE, false, true, false, false, true));
			g.ad(GIF_A_D_REG_UV, Uv(0.0f, 0.0f));
			Vertex(g, 0.0f, 0.0f, 0);
			g.ad(GIF_A_D_REG_UV, Uv(64.0f, 64.0f));
			Vertex(g, 64.0f, 64.0f, 0);
			items.push_back({z, g});
		}
		const auto hw = RunItems(GSRendererType::Metal, items);
		const auto sw = RunItems(GSRendererType::SW, items);
		ASSERT_EQ(hw.size(), items.size());
		ASSERT_EQ(sw.size(), items.size());
		for (size_t i = 0; i < items.size(); i++)
		{
			SCOPED_TRACE(testing::Message() << "Z " << std::hex << items[i].seed);
			EXPECT_EQ(Pixel(sw[i], 10, 10, 0), items[i].seed) << "the software renderer's texel is not the word";
			int wrong = 0;
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
					if (Pixel(hw[i], x, y, 0) != Pixel(sw[i], x, y, 0) && wrong++ < 3)
						ADD_FAILURE() << "pixel " << x << "," << y << ": hardware " << std::hex << Pixel(hw[i], x, y, 0)
									  << ", software " << Pixel(sw[i], x, y, 0);
			EXPECT_EQ(wrong, 0) << "frame pixels that differ";
		}
	}
} // namespace
