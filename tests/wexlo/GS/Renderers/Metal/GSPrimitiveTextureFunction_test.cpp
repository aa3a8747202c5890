// The texture function's products take the Gouraud colour with its fraction (the GS's colour steps
// in 1/128), not the colour cut down to its byte first.

#include "tests/wexlo/GS/Renderers/Metal/GSPrimitiveDifferential.h"

namespace
{
	using namespace primdiff;

	DrawCase Triangle(u32 seed, u32 tw, u32 th, u32 atst, u32 aref, const Vertex (&v)[3])
	{
		DrawCase c;
		c.seed = seed;
		c.type = 3;
		c.iip = true;
		c.tme = true;
		c.fst = false;
		c.tfx = 0; // MODULATE
		c.tcc = true;
		c.tw = tw;
		c.th = th;
		c.ate = true;
		c.atst = atst;
		c.aref = aref;
		for (int i = 0; i < 3; i++)
			c.v[i] = v[i];
		return c;
	}

	Vertex At(u16 x, u16 y, u32 rgba, float s, float t)
	{
		Vertex v;
		v.x = x;
		v.y = y;
		v.rgba = rgba;
		v.s = s;
		v.t = t;
		return v;
	}

	// The alpha test on a modulated alpha: at the pixel, the Gouraud alpha is 98.61 and the texel's
	// 185, so the alpha is 185 x 98.61 / 128 = 142.5, cut to 142 (the AREF), where the byte 98 would
	// give 141; and 144 x 39.27 / 128 = 44.2 against 43 from the byte 39. The test fails there and the
	// frame is kept.
	TEST(GSPrimitiveTextureFunction, AModulatedAlphaTakesTheGouraudFraction)
	{
		if (!gsdiff::MetalAvailable())
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		struct Form
		{
			const char* what;
			DrawCase draw;
			int x, y;
		};
		const Form forms[] = {
			{"NOTEQUAL 142 at 6,48",
				Triangle(2016, 6, 3, 7, 0x8E,
					{At(0x0000, 0x02A0, 0x556B96C7, 1.1357421875f, 0.0517578125f),
						At(0x03C0, 0x03F0, 0x3DD6D831, 0.419921875f, 1.2392578125f),
						At(0x0110, 0x03F0, 0x8CBD9FA6, 0.47265625f, 1.1484375f)}),
				6, 48},
			{"LESS 44 at 15,29",
				Triangle(2775, 6, 4, 2, 0x2C,
					{At(0x0210, 0x0370, 0x182C5BB7, 1.4873046875f, 0.4296875f),
						At(0x0080, 0x01D0, 0x1BA1485E, 1.3330078125f, 0.619140625f),
						At(0x0370, 0x0160, 0x7A240EBE, 0.16796875f, 0.9873046875f)}),
				15, 29},
		};
		std::vector<DrawCase> cases;
		for (const Form& f : forms)
			cases.push_back(f.draw);
		const auto hw = primdiff::Run(GSRendererType::Metal, cases);
		const auto sw = primdiff::Run(GSRendererType::SW, cases);
		ASSERT_EQ(hw.size(), cases.size());
		ASSERT_EQ(sw.size(), cases.size());
		std::vector<u8> mem(GSLocalMemory::m_vmsize);
		for (size_t i = 0; i < cases.size(); i++)
		{
			const Form& f = forms[i];
			SCOPED_TRACE(testing::Message() << f.what << "\n" << Describe(f.draw));
			FillMemory(mem, f.draw.seed);
			EXPECT_EQ(Pixel(sw[i], f.x, f.y, 0), Pixel(mem, f.x, f.y, 0)) << "the software renderer";
			EXPECT_EQ(Pixel(hw[i], f.x, f.y, 0), Pixel(mem, f.x, f.y, 0)) << "the hardware renderer";
			const Verdict v = Judge(f.draw, hw[i], sw[i]);
			EXPECT_NE(v.outcome, Outcome::Differs) << v.pixels << " pixels differ, first at " << v.x << "," << v.y
												   << ": hardware " << std::hex << v.hw << ", software " << v.sw;
		}
	}
} // namespace
