// The lerps of the blend, (Cd - Cs) x As + Cs and (Cs - Cd) x As + Cd, against the GS's arithmetic:
// the product of the difference and the coefficient shifted down by 7 (a floor), plus D, wrapped or
// clamped to the byte as COLCLAMP says. Neither can leave its inputs' range.

#include "tests/wexlo/GS/Renderers/Metal/GSPrimitiveDifferential.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace
{
	using namespace primdiff;

	// Over a frame of random colours, every channel of the software renderer is the GS's; the
	// hardware renderer's host blend unit rounds where the GS floors, one step at most.
	TEST(GSPrimitiveBlend, LerpsComeWithinAStepOfTheGSArithmetic)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		struct Form
		{
			u32 alpha; // A | B << 2 | C << 4 | D << 6
			bool colclamp;
			u32 as;
		};
		std::vector<Form> forms;
		for (u32 alpha : {0x01u, 0x44u})
			for (bool colclamp : {false, true})
				for (u32 as : {0x22u, 0x3Bu, 0x66u})
					forms.push_back({alpha, colclamp, as});
		std::vector<DrawCase> cases;
		for (const Form& f : forms)
		{
			DrawCase c;
			c.seed = 1306;
			c.type = 6;
			c.abe = true;
			c.alpha = f.alpha;
			c.colclamp = f.colclamp;
			c.v[0] = {0, 0, (f.as << 24) | 0x946E70};
			c.v[1] = {W * 16, H * 16, (f.as << 24) | 0x946E70};
			cases.push_back(c);
		}
		const auto hw = primdiff::Run(GSRendererType::Metal, cases);
		const auto sw = primdiff::Run(GSRendererType::SW, cases);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		std::vector<u8> mem(GSLocalMemory::m_vmsize);
		FillMemory(mem, 1306);
		for (size_t i = 0; i < cases.size(); i++)
		{
			const DrawCase& c = cases[i];
			SCOPED_TRACE(
				testing::Message() << "ALPHA " << std::hex << c.alpha << ", COLCLAMP " << c.colclamp << ", As " << forms[i].as);
			int worst_hw = 0, wrong_sw = 0;
			for (int y = 0; y < H; y++)
				for (int x = 0; x < W; x++)
				{
					const u32 cd = Pixel(mem, x, y, 0), h = Pixel(hw[i], x, y, 0), s = Pixel(sw[i], x, y, 0);
					for (int ch = 0; ch < 3; ch++)
					{
						const int sel[3] = {
							static_cast<int>((c.v[0].rgba >> (8 * ch)) & 0xFF), static_cast<int>((cd >> (8 * ch)) & 0xFF), 0};
						const int a = sel[c.alpha & 3], b = sel[(c.alpha >> 2) & 3], d = sel[(c.alpha >> 6) & 3];
						const int want = (((a - b) * static_cast<int>(forms[i].as)) >> 7) + d;
						const int got_hw = static_cast<int>((h >> (8 * ch)) & 0xFF),
								  got_sw = static_cast<int>((s >> (8 * ch)) & 0xFF);
						if (got_sw != want && wrong_sw++ == 0)
							ADD_FAILURE() << "software renderer at " << x << "," << y << " channel " << ch << ": " << got_sw
										  << ", not " << want;
						worst_hw = std::max(worst_hw, std::abs(got_hw - want));
					}
				}
			EXPECT_EQ(wrong_sw, 0);
			EXPECT_LE(worst_hw, 1) << "the hardware renderer";
		}
	}

	// A pixel that fails an alpha test whose failing pixels write RGB only is blended with its own
	// alpha, (0 - Cs) x As + 0 wrapped, and under PABE only from 128; the frame keeps its alpha there.
	// A frame mask makes the hardware renderer test alpha in its shader, which reads the frame.
	TEST(GSPrimitiveBlend, PixelsFailingAnRgbOnlyAlphaTestBlendWithTheirOwnAlpha)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		constexpr u32 kAref = 29, kFbmsk = 0xE0F4A42Du;
		std::vector<DrawCase> cases;
		for (bool pabe : {false, true})
		{
			DrawCase c;
			c.seed = 155;
			c.type = 6;
			c.tme = true;
			c.tw = c.th = 5;
			c.tfx = 1; // decal with the texel's alpha: random alphas on every side of AREF and of 128
			c.tcc = true;
			c.abe = true;
			c.pabe = pabe;
			c.alpha = 2 | (0 << 2) | (0 << 4) | (2 << 6);
			c.fbmsk = kFbmsk;
			c.ate = true;
			c.atst = 2; // LESS
			c.aref = kAref;
			c.afail = 3; // RGB_ONLY
			c.v[0] = {8 * 16, 8 * 16, 0x2050CC5A, 0, 0};
			c.v[1] = {40 * 16, 40 * 16, 0x2050CC5A, 32 * 16, 32 * 16};
			cases.push_back(c);
		}
		const auto hw = primdiff::Run(GSRendererType::Metal, cases);
		const auto sw = primdiff::Run(GSRendererType::SW, cases);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		for (size_t i = 0; i < cases.size(); i++)
		{
			const DrawCase& c = cases[i];
			SCOPED_TRACE(c.pabe ? "with PABE" : "without PABE");
			std::vector<u8> before(GSLocalMemory::m_vmsize);
			FillMemory(before, c.seed);
			int failing = 0, wrong_hw = 0, wrong_sw = 0;
			for (int y = 8; y < 40; y++)
				for (int x = 8; x < 40; x++)
				{
					u32 texel;
					std::memcpy(
						&texel, &before[static_cast<size_t>(GSLocalMemory::PixelAddress32(x - 8, y - 8, kTexBp, 1)) * 4], 4);
					const u32 frame = Pixel(before, x, y, 0), as = texel >> 24;
					u32 want = texel;
					if (!c.pabe || as >= 128)
					{
						want = as << 24;
						for (int ch = 0; ch < 3; ch++)
						{
							const int cs = static_cast<int>((texel >> (8 * ch)) & 0xFF);
							want |= static_cast<u32>((-cs * static_cast<int>(as)) >> 7 & 0xFF) << (8 * ch);
						}
					}
					if (as >= kAref)
					{
						want = (want & 0xFFFFFF) | (frame & 0xFF000000u);
						failing++;
					}
					want = (want & ~kFbmsk) | (frame & kFbmsk);
					if (Pixel(hw[i], x, y, 0) != want && wrong_hw++ == 0)
						ADD_FAILURE() << "hardware renderer at " << x << "," << y << " (texel " << std::hex << texel
									  << "): " << Pixel(hw[i], x, y, 0) << ", not " << want;
					if (Pixel(sw[i], x, y, 0) != want && wrong_sw++ == 0)
						ADD_FAILURE() << "software renderer at " << x << "," << y << " (texel " << std::hex << texel
									  << "): " << Pixel(sw[i], x, y, 0) << ", not " << want;
				}
			EXPECT_GT(failing, 800) << "most random alphas fail the test";
			EXPECT_EQ(wrong_hw, 0);
			EXPECT_EQ(wrong_sw, 0);
		}
	}
} // namespace

namespace
{
	using namespace primdiff;

	// A pixel that fails an alpha test whose failing pixels write depth only leaves its frame word as
	// it was, whatever the blend would make of it, and writes its depth; the passing pixels blend. The
	// frame mask makes the hardware renderer test alpha in its shader (the frame is read there), no
	// mask makes it draw the failing pixels in a second pass of their own. Depth sits in the frame's
	// second page (rows 32 to 63 in memory), so the draw is cut to the first.
	TEST(GSPrimitiveBlend, PixelsFailingADepthOnlyAlphaTestKeepTheirFrameUnderABlend)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		constexpr u32 kAref = 64, kFbmsk = 0xE0F4A42Du, kZbufPage = 1, kDepth = 0x100;
		constexpr int kTop = 32;
		struct Form
		{
			u32 alpha; // A | B << 2 | C << 4 | D << 6
			bool pabe;
			u32 fbmsk;
		};
		std::vector<Form> forms;
		for (u32 alpha : {0x48u /* (Cs - 0) x As + Cd */, 0x44u /* (Cs - Cd) x As + Cd */})
			for (bool pabe : {false, true})
				for (u32 fbmsk : {0u, kFbmsk})
					forms.push_back({alpha, pabe, fbmsk});
		std::vector<DrawCase> cases;
		for (const Form& f : forms)
		{
			DrawCase c;
			c.seed = 2051;
			c.type = 6;
			c.tme = true;
			c.tw = c.th = 5;
			c.tfx = 1; // decal with the texel's alpha: random alphas on every side of AREF and of 128
			c.tcc = true;
			c.abe = true;
			c.pabe = f.pabe;
			c.alpha = f.alpha;
			c.colclamp = true;
			c.fbmsk = f.fbmsk;
			c.ate = true;
			c.atst = 5; // GEQUAL
			c.aref = kAref;
			c.afail = 2; // ZB_ONLY
			c.v[0] = {8 * 16, 0, 0x80808080u, 0, 0};
			c.v[1] = {40 * 16, kTop * 16, 0x80808080u, 32 * 16, 32 * 16};
			cases.push_back(c);
		}
		// The case's packet with depth written (ZMSK 0, ZTST ALWAYS) and the scissor on the first page.
		const auto stream = [](const DrawCase& c)
		{
			gstest::Gif g;
			for (auto [reg, v] : Packet(c))
			{
				if (reg == GIF_A_D_REG_ZBUF_1)
					v = Zbuf(kZbufPage, 0x30, false);
				else if (reg == GIF_A_D_REG_SCISSOR_1)
					v = (u64(W - 1) << 16) | (u64(kTop - 1) << 48);
				g.ad(reg, v);
			}
			return g;
		};
		const auto seed = [](const DrawCase& c) { return c.seed; };
		const auto hw = primdiff::RunStreams(GSRendererType::Metal, cases, seed, stream);
		const auto sw = primdiff::RunStreams(GSRendererType::SW, cases, seed, stream);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		std::vector<u8> before(GSLocalMemory::m_vmsize);
		FillMemory(before, 2051);
		const auto word = [](const std::vector<u8>& mem, u32 address)
		{
			u32 v;
			std::memcpy(&v, &mem[static_cast<size_t>(address) * 4], 4);
			return v;
		};
		for (size_t i = 0; i < cases.size(); i++)
		{
			const DrawCase& c = cases[i];
			SCOPED_TRACE(testing::Message() << "ALPHA " << std::hex << c.alpha << ", PABE " << c.pabe << ", FBMSK " << c.fbmsk);
			int failing = 0, blended = 0;
			for (const auto& [got, name, tolerance] : {std::tuple{&hw[i], "hardware", 1}, std::tuple{&sw[i], "software", 0}})
			{
				int wrong_frame = 0, wrong_depth = 0;
				failing = blended = 0;
				for (int y = 0; y < kTop; y++)
					for (int x = 0; x < W; x++)
					{
						const u32 frame = Pixel(before, x, y, 0);
						const u32 z_address = GSLocalMemory::PixelAddress32Z(x, y, kZbufPage * 32, kFrameBw);
						const bool inside = x >= 8 && x < 40;
						const u32 want_z = inside ? kDepth : word(before, z_address);
						if (word(*got, z_address) != want_z && wrong_depth++ == 0)
							ADD_FAILURE() << name << " renderer's depth at " << x << "," << y << ": " << std::hex
										  << word(*got, z_address) << ", not " << want_z;
						const u32 h = Pixel(*got, x, y, 0);
						u32 texel = 0;
						if (inside)
							texel = word(before, GSLocalMemory::PixelAddress32(x - 8, y, kTexBp, 1));
						const u32 as = texel >> 24;
						// Outside the sprite and where the test fails, the frame word stays.
						const bool passes = inside && as >= kAref;
						failing += inside && !passes;
						bool ok = h == frame;
						if (passes)
						{
							const bool blend = !c.pabe || as >= 128;
							blended += blend;
							ok = (h & 0xFF000000u & ~c.fbmsk) == (as << 24 & ~c.fbmsk) && (h & c.fbmsk) == (frame & c.fbmsk);
							for (int ch = 0; ch < 3; ch++)
							{
								const int cs = static_cast<int>((texel >> (8 * ch)) & 0xFF);
								const int cd = static_cast<int>((frame >> (8 * ch)) & 0xFF);
								const int b = (c.alpha >> 2 & 3) == 1 ? cd : 0;
								const int want = blend ? std::clamp((((cs - b) * static_cast<int>(as)) >> 7) + cd, 0, 255) : cs;
								const u32 keep = (c.fbmsk >> (8 * ch)) & 0xFF;
								const int got_ch = static_cast<int>((h >> (8 * ch)) & 0xFF);
								ok = ok &&
									std::abs((got_ch & static_cast<int>(~keep & 0xFF)) -
										(want & static_cast<int>(~keep & 0xFF))) <= (keep ? 0 : tolerance);
							}
						}
						if (!ok && wrong_frame++ == 0)
							ADD_FAILURE() << name << " renderer's frame at " << x << "," << y << " (texel " << std::hex << texel
										  << ", frame " << frame << "): " << h;
					}
				EXPECT_EQ(wrong_frame, 0) << name;
				EXPECT_EQ(wrong_depth, 0) << name;
			}
			EXPECT_GT(failing, 150) << "a quarter of the random alphas fail the test";
			EXPECT_GT(blended, 200);
		}
	}
} // namespace
