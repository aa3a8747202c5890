// The lerps of the blend, (Cd - Cs) x As + Cs and (Cs - Cd) x As + Cd, against the GS's arithmetic:
// the product of the difference and the coefficient shifted down by 7 (a floor), plus D, wrapped or
// clamped to the byte as COLCLAMP says. Neither can leave its inputs' range.

#include "tests/wexlo/GS/Renderers/Metal/GSPrimitiveDifferential.h"

#include <algorithm>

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
