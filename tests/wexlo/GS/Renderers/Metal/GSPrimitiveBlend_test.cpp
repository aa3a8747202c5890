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
} // namespace
