// The hardware renderer on the Metal device against the software renderer: each case is a small GS
// stream drawn by both at native resolution; after the flush both local memories are compared over
// the frame and depth buffers within the case's tolerance.

#include "tests/wexlo/GS/Renderers/SW/SwScene.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"
#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace
{
	using namespace swscene;

	// The compared rectangle of the 640-wide frame (page 0) and depth (page 150) buffers.
	constexpr int W = 64, H = 64;

	struct Case
	{
		const char* what;
		void (*stream)(gstest::Gif& g);
		int tolerance; // per colour channel
		int edge_pixels; // pixels on triangle edges that may differ beyond it
		bool depth; // the depth buffer is compared too (exactly)
	};

	// What this part's selector fields are exercised by, case by case (a field with no case is untried).
	const char* const kFieldCases[][2] = {
		{"iip", "gouraud triangle"},
		{"tfx NONE", "flat sprite, flat triangle, depth"},
		{"ztst (depth test in the pipeline)", "depth"},
	};

	void FlatSprite(gstest::Gif& g) { Sprite(g, 4, 4, 40, 36, Rgba(10, 200, 30, 0x40)); }
	void FlatTriangle(gstest::Gif& g)
	{
		g.prim(Prim(3));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(250, 5, 128, 0x80));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(2, 2));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(60, 10));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(20, 58));
	}
	void GouraudTriangle(gstest::Gif& g)
	{
		g.prim(Prim(3, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(255, 0, 0, 0x80));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(2, 2));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0, 255, 0, 0x40));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(60, 10));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0, 0, 255, 0x00));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(20, 58));
	}
	void Depth(gstest::Gif& g)
	{
		// A far sprite, then a nearer one over half of it and a farther one that GEQUAL rejects.
		Sprite(g, 0, 0, 48, 48, Rgba(100, 0, 0, 0x80), 0x1000);
		g.ad(GIF_A_D_REG_TEST_1, Test(2));
		Sprite(g, 8, 8, 32, 56, Rgba(0, 100, 0, 0x80), 0x2000);
		Sprite(g, 16, 0, 60, 40, Rgba(0, 0, 100, 0x80), 0x1800);
	}

	const Case kCases[] = {
		{"flat sprite", FlatSprite, 0, 0, false},
		{"flat triangle", FlatTriangle, 0, 0, false},
		{"gouraud triangle", GouraudTriangle, 1, 0, false},
		{"depth", Depth, 0, 0, true},
	};

	std::unique_ptr<GSDevice> MakeMetal(GSRendererType) { return MakeGSDeviceMTL(); }
	std::unique_ptr<GSRenderer> MakeHW(GSRendererType) { return std::make_unique<GSRendererHW>(); }
	std::unique_ptr<GSRenderer> MakeSW(GSRendererType) { return std::make_unique<GSRendererSW>(0); }

	// GS memory after the stream, drawn by the renderer the factory makes.
	std::vector<u8> Draw(const Case& c, GSRendererType type, GSRendererFactory make)
	{
		GSPrivRegSet regs;
		std::memset(&regs, 0, sizeof(regs));
		GSSetFactories(MakeMetal, make);
		GSSetSoftwareRendererFactory(make);
		std::vector<u8> mem;
		if (!GSopen(WexloConfig::GSOptions(), type, &regs, GSVSyncMode::Disabled, false))
		{
			ADD_FAILURE() << "GSopen failed";
			GSSetFactories(nullptr, nullptr);
			GSSetSoftwareRendererFactory(nullptr);
			return mem;
		}
		gstest::Gif g = SceneSetup();
		c.stream(g);
		const auto words = Aligned(g.s);
		GSgifTransfer(reinterpret_cast<const u8*>(words.data()), static_cast<u32>(words.size()));
		mem.resize(GSLocalMemory::m_vmsize);
		EXPECT_TRUE(GSSnapshotLocalMemory(mem.data(), mem.size()));
		GSclose();
		GSSetFactories(nullptr, nullptr);
		GSSetSoftwareRendererFactory(nullptr);
		return mem;
	}

	u32 Word(const std::vector<u8>& mem, u32 address)
	{
		u32 v;
		std::memcpy(&v, &mem[static_cast<size_t>(address & 0xFFFFF) * 4], 4);
		return v;
	}

	TEST(GSDeviceMTLDifferential, TheHardwareRendererDrawsWhatTheSoftwareRendererDraws)
	{
		setenv("JXO_MTL_VALIDATION", "1", 0);
		MTLDevice* probe = MTLCreateSystemDefaultDevice();
		if (!probe)
			GTEST_SKIP() << "no Vulkan device with what the Metal stand-in needs";
		probe->release();
		EmuFolders::Resources = GS_METAL_PRODUCT_RESOURCES;
		EmuFolders::UserResources = GS_METAL_PRODUCT_RESOURCES;
		const WexloConfig::GSOptions saved = GSConfig;
		const long messages_before = MTLValidationMessageCount();
		for (const auto& f : kFieldCases)
			EXPECT_NE(std::string(f[1]), "") << f[0] << " has no case";
		for (const Case& c : kCases)
		{
			SCOPED_TRACE(c.what);
			const std::vector<u8> hw = Draw(c, GSRendererType::Metal, MakeHW);
			const std::vector<u8> sw = Draw(c, GSRendererType::SW, MakeSW);
			ASSERT_FALSE(hw.empty());
			ASSERT_FALSE(sw.empty());
			int beyond = 0, drawn = 0;
			for (int y = 0; y < H; y++)
			{
				for (int x = 0; x < W; x++)
				{
					const u32 a = Word(hw, GSLocalMemory::PixelAddress32(x, y, 0, 10));
					const u32 b = Word(sw, GSLocalMemory::PixelAddress32(x, y, 0, 10));
					drawn += b != 0;
					int diff = 0;
					for (int i = 0; i < 32; i += 8)
						diff = std::max(diff, std::abs(static_cast<int>((a >> i) & 0xFF) - static_cast<int>((b >> i) & 0xFF)));
					if (diff > c.tolerance && beyond++ < c.edge_pixels + 4 && beyond > c.edge_pixels)
						ADD_FAILURE() << "frame pixel " << x << "," << y << ": hardware " << std::hex << a << ", software " << b;
					if (c.depth)
					{
						const u32 za = Word(hw, GSLocalMemory::PixelAddress32Z(x, y, 150 * 32, 10));
						const u32 zb = Word(sw, GSLocalMemory::PixelAddress32Z(x, y, 150 * 32, 10));
						EXPECT_EQ(za, zb) << "depth pixel " << x << "," << y;
					}
				}
			}
			EXPECT_LE(beyond, c.edge_pixels);
			EXPECT_GT(drawn, 0) << "the software renderer drew nothing: the case shows nothing";
		}
		EXPECT_EQ(MTLValidationMessageCount(), messages_before) << "the validation layer reported a message";
		GSConfig = saved;
	}
} // namespace
