// The hardware renderer on the Vulkan device (renderer type 14) against the software renderer: small
// GS streams drawn by both at native resolution through the GS front, GS memory compared after the
// flush, with the validation layer on (skipped without a Vulkan device).
#include "vk_device_kit.h"

#include "tests/demo/demo_stream.h"
#include "tests/wexlo/GS/Renderers/SW/SwScene.h"
#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSLocalMemory.h"
#include "wexlo/GS/GSRenderer.h"
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <vector>

namespace
{
	using namespace swscene;
	using quorel::testing::ChildOutput;

	constexpr int W = 64, H = 64;
	constexpr u32 kFrameBp = 0, kBufferWidth = 10, kTexBp = 0x3000;

	struct Case
	{
		const char* what;
		void (*stream)(gstest::Gif& g);
		int tolerance;   // per colour channel
		int edge_pixels; // pixels on primitive edges that may differ beyond it
		// Without framebuffer fetch: the device reads the target back through texture barriers.
		bool no_framebuffer_fetch = false;
	};

	void FlatSprite(gstest::Gif& g)
	{
		Sprite(g, 4, 4, 40, 30, Rgba(200, 64, 128, 0x80));
		Sprite(g, 20, 20, 60, 60, Rgba(10, 220, 30, 0x40));
	}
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
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0, 255, 0, 0x80));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(60, 10));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0, 0, 255, 0x80));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(20, 58));
	}
	// A 16 x 16 texture of distinct texels drawn one texel a pixel with the function `tfx`.
	template <u32 TFX>
	void TexturedSprite(gstest::Gif& g)
	{
		std::vector<u32> t(16 * 16);
		for (u32 y = 0; y < 16; y++)
			for (u32 x = 0; x < 16; x++)
				t[y * 16 + x] = Colour(x * 16, y * 16, (x + y) * 8, 0x80);
		Upload(g, kTexBp, 1, 0x00, 0, 0, 16, 16, t.data(), t.size() * 4);
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(kTexBp, 1, 0x00, 4, 4, TFX));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(200, 64, 128, 100));
		g.ad(GIF_A_D_REG_UV, Uv(0, 0));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(8, 8));
		g.ad(GIF_A_D_REG_UV, Uv(16, 16));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(24, 24));
	}

	void Texture(gstest::Gif& g)
	{
		std::vector<u32> t(16 * 16);
		for (u32 y = 0; y < 16; y++)
			for (u32 x = 0; x < 16; x++)
				t[y * 16 + x] = Colour(x * 16, y * 16, (x + y) * 8, (x * 16 + y) & 0xFF);
		Upload(g, kTexBp, 1, 0x00, 0, 0, 16, 16, t.data(), t.size() * 4);
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(kTexBp, 1, 0x00, 4, 4, 1));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
	}
	// Sprites side by side over a drawn frame, alpha GEQUAL 100 with the fail actions KEEP, FB_ONLY and ZB_ONLY.
	void AlphaTest(gstest::Gif& g)
	{
		Sprite(g, 0, 0, 64, 64, Rgba(9, 9, 9, 9), 0x100);
		Texture(g);
		for (u32 afail = 0; afail < 3; afail++)
		{
			g.ad(GIF_A_D_REG_TEST_1, 1 | (5u << 1) | (100u << 4) | (u64(afail) << 12) | Test(1));
			g.prim(Prim(6, false, true, false, false, true));
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
			g.ad(GIF_A_D_REG_UV, Uv(0, 0));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(afail * 16), 0, 0x200 + afail));
			g.ad(GIF_A_D_REG_UV, Uv(16, 16));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(afail * 16 + 16), 16, 0x200 + afail));
		}
	}
	void Fog(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_FOGCOL, 0x14FF00);
		g.ad(GIF_A_D_REG_FOG, 100ull << 56);
		Texture(g);
		g.prim(Prim(6, false, true, false, false, true) | (1ull << 5));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
		g.ad(GIF_A_D_REG_UV, Uv(0, 0));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(8, 8));
		g.ad(GIF_A_D_REG_UV, Uv(16, 16));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(24, 24));
	}
	// Overlapping sprites at different depths with the test GEQUAL.
	void DepthTest(gstest::Gif& g)
	{
		g.ad(GIF_A_D_REG_TEST_1, Test(2));
		Sprite(g, 4, 4, 40, 40, Rgba(200, 0, 0, 0x80), 0x5000);
		Sprite(g, 20, 20, 60, 60, Rgba(0, 200, 0, 0x80), 0x3000);
		Sprite(g, 30, 0, 50, 30, Rgba(0, 0, 200, 0x80), 0x6000);
		// And one that extends the frame the first draws made.
		Sprite(g, 0, 40, 64, 64, Rgba(10, 10, 10, 0x80), 0x7000);
	}
	// Alpha blending of a sprite over another: (Cs - Cd) x As + Cd.
	void Blend(gstest::Gif& g)
	{
		Sprite(g, 0, 0, 64, 64, Rgba(200, 100, 50, 0x80));
		g.ad(GIF_A_D_REG_ALPHA_1, 0x44);
		Sprite(g, 16, 16, 64, 64, Rgba(20, 220, 120, 0x40), 0, true);
	}
	// A blended sprite that runs past what the first draw covered: there it blends over the cleared frame.
	void BlendPastFirstDraw(gstest::Gif& g)
	{
		Sprite(g, 4, 4, 40, 30, Rgba(200, 100, 50, 0x80));
		g.ad(GIF_A_D_REG_ALPHA_1, 0x44);
		Sprite(g, 20, 20, 60, 60, Rgba(20, 220, 120, 0x40), 0, true);
	}

	// A flat strip alpha-tested with the fail action FB_ONLY over a frame whose alpha is half set, half
	// clear: the failing triangles still write their alpha, some with bit 7 set, some without. Then two
	// sprites under the destination alpha test: DATM 0 on the left (drawn where alpha bit 7 is clear),
	// DATM 1 on the right (drawn where it is set).
	void DestinationAlphaAfterAlphaTest(gstest::Gif& g)
	{
		Sprite(g, 0, 0, 64, 32, Rgba(9, 9, 9, 0x80));
		Sprite(g, 0, 32, 64, 64, Rgba(9, 9, 9, 0x00));
		g.ad(GIF_A_D_REG_TEST_1, 1 | (5u << 1) | (0x60u << 4) | (1u << 12) | Test(1));
		g.prim(Prim(4));
		// Each triangle takes its last vertex's colour: alpha 0x90 passes, 0x50 and 0x10 fail.
		const u32 alpha[6] = {0, 0, 0x90, 0x50, 0x10, 0x90};
		for (u32 i = 0; i < 6; i++)
		{
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(40 + 30 * i, 200 - 30 * i, 90, alpha[i]));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(i / 2) * 28 + 4, (i & 1) ? 56.0f : 8.0f));
		}
		for (u32 datm = 0; datm < 2; datm++)
		{
			g.ad(GIF_A_D_REG_TEST_1, (1ull << 14) | (u64(datm) << 15) | Test(1));
			Sprite(g, static_cast<float>(datm * 32), 2, static_cast<float>(datm * 32 + 32), 62,
				Rgba(200, 30 + 100 * datm, 90, 0x80));
		}
	}

	// A sprite textured from four flat quadrants (alpha 0xE0, 0xA0, 0x60, 0xFF) twice enlarged, alpha
	// test GEQUAL 0xC0 with the fail action FB_ONLY over a frame of alpha 0: the two failing quadrants
	// still write their colour and alpha. Then a sprite over its right half drawn where the frame's
	// alpha has bit 7 clear (DATM 0): nowhere there, as both right quadrants hold alpha with bit 7 set.
	void DestinationAlphaOverFailedQuadrants(gstest::Gif& g)
	{
		Sprite(g, 0, 0, 64, 64, Rgba(16, 32, 64, 0));
		const u32 quadrant[4] = {
			Colour(240, 32, 32, 0xE0), Colour(32, 240, 32, 0xA0), Colour(32, 32, 240, 0x60), Colour(240, 240, 32, 0xFF)};
		std::vector<u32> t(16 * 16);
		for (u32 y = 0; y < 16; y++)
			for (u32 x = 0; x < 16; x++)
				t[y * 16 + x] = quadrant[(x >= 8 ? 1 : 0) + (y >= 8 ? 2 : 0)];
		Upload(g, kTexBp, 1, 0x00, 0, 0, 16, 16, t.data(), t.size() * 4);
		g.ad(GIF_A_D_REG_TEXFLUSH, 0);
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(kTexBp, 1, 0x00, 4, 4, 0));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		g.ad(GIF_A_D_REG_TEST_1, 1 | (5u << 1) | (0xC0u << 4) | (1u << 12) | Test(1));
		g.prim(Prim(6, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(128, 128, 128, 128));
		g.ad(GIF_A_D_REG_UV, Uv(0, 0));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(8, 8));
		g.ad(GIF_A_D_REG_UV, Uv(16, 16));
		g.ad(GIF_A_D_REG_XYZ2, Xyz(40, 40));
		g.ad(GIF_A_D_REG_TEST_1, (1ull << 14) | Test(1));
		Sprite(g, 24, 8, 40, 40, Rgba(250, 250, 250, 0x80));
		g.ad(GIF_A_D_REG_TEST_1, Test(1));
	}

	const Case kCases[] = {
		{"flat sprite", FlatSprite, 0, 0},
		{"flat triangle", FlatTriangle, 0, 0},
		{"gouraud triangle", GouraudTriangle, 1, 0},
		{"decal", TexturedSprite<1>, 0, 0},
		{"modulate", TexturedSprite<0>, 1, 0},
		{"alpha test", AlphaTest, 0, 0},
		{"alpha test, through texture barriers", AlphaTest, 0, 0, true},
		{"fog", Fog, 1, 0},
		{"depth test", DepthTest, 0, 0},
		{"alpha blend", Blend, 1, 0},
		{"alpha blend past the first draw", BlendPastFirstDraw, 1, 0},
		{"destination alpha after an FB_ONLY alpha test", DestinationAlphaAfterAlphaTest, 1, 0},
		{"destination alpha over quadrants failed into FB_ONLY", DestinationAlphaOverFailedQuadrants, 1, 0},
		{"destination alpha after an FB_ONLY alpha test, through texture barriers", DestinationAlphaAfterAlphaTest, 1, 0, true},
	};

	std::unique_ptr<GSDevice> MakeVK(GSRendererType)
	{
		return std::make_unique<GSDeviceVK>();
	}
	std::unique_ptr<GSRenderer> MakeHW(GSRendererType)
	{
		return std::make_unique<GSRendererHW>();
	}
	std::unique_ptr<GSRenderer> MakeSW(GSRendererType)
	{
		return std::make_unique<GSRendererSW>(0);
	}

	// GS memory after the case's stream (empty when the GS does not open).
	std::vector<u8> Draw(const Case& c, GSRendererType type)
	{
		WexloConfig::GSOptions options;
		options.UseDebugDevice = true;
		options.DisableFramebufferFetch = c.no_framebuffer_fetch;
		GSPrivRegSet regs;
		std::memset(&regs, 0, sizeof(regs));
		// A 640 x 448 display of the frame, as a program sets one up: the hardware renderer sizes what
		// it reads back after clear-like draws by the display.
		regs.PMODE = 0x8001;
		regs.SMODE1 = 0x740814504;
		regs.SMODE2 = 1;
		regs.SYNCV = 0xc7800601a01801;
		regs.DISPFB1 = kBufferWidth << 9;
		regs.DISPLAY1 = 0x1bf9ff01800000;
		GSSetFactories(MakeVK, MakeHW);
		GSSetSoftwareRendererFactory(MakeSW);
		std::vector<u8> mem;
		if (GSopen(options, type, &regs, GSVSyncMode::Disabled, false))
		{
			gstest::Gif g = SceneSetup();
			c.stream(g);
			const auto words = Aligned(g.s);
			GSgifTransfer(reinterpret_cast<const u8*>(words.data()), static_cast<u32>(words.size()));
			mem.resize(GSLocalMemory::m_vmsize);
			if (!GSSnapshotLocalMemory(mem.data(), mem.size()))
				mem.clear();
			GSclose();
		}
		GSSetFactories(nullptr, nullptr);
		GSSetSoftwareRendererFactory(nullptr);
		return mem;
	}

	u32 FrameAt(const std::vector<u8>& mem, int x, int y)
	{
		u32 v;
		std::memcpy(&v, &mem[static_cast<size_t>(GSLocalMemory::PixelAddress32(x, y, kFrameBp, kBufferWidth) & 0xFFFFF) * 4], 4);
		return v;
	}

	int ChannelDifference(u32 a, u32 b)
	{
		int diff = 0;
		for (int i = 0; i < 32; i += 8)
			diff = std::max(diff, std::abs(static_cast<int>((a >> i) & 0xFF) - static_cast<int>((b >> i) & 0xFF)));
		return diff;
	}

	TEST(GSDeviceVKDifferential, TheHardwareRendererOnVulkanDrawsWhatTheSoftwareRendererDraws)
	{
		if (!vktest::HaveVulkanDevice())
			GTEST_SKIP() << "no Vulkan device on this machine (the device needs a Vulkan 1.1 driver with push descriptors)";
		for (const Case& c : kCases)
		{
			SCOPED_TRACE(c.what);
			const ChildOutput out = quorel::testing::RunWithLog(
				[&c]
				{
					EmuFolders::Resources = VK_PRODUCT_RESOURCES;
					EmuFolders::UserResources = VK_PRODUCT_RESOURCES;
					const std::vector<u8> hw = Draw(c, GSRendererType::VK);
					const std::vector<u8> sw = Draw(c, GSRendererType::SW);
					if (hw.empty() || sw.empty())
					{
						std::fprintf(stderr, "FAIL the GS did not open\n");
						return 1;
					}
					int beyond = 0, drawn = 0;
					for (int y = 0; y < H; y++)
					{
						for (int x = 0; x < W; x++)
						{
							const u32 a = FrameAt(hw, x, y), b = FrameAt(sw, x, y);
							drawn += b != 0;
							if (ChannelDifference(a, b) > c.tolerance && ++beyond > c.edge_pixels && beyond <= c.edge_pixels + 4)
								std::fprintf(stderr, "FAIL frame pixel %d,%d: hardware %08x, software %08x\n", x, y, a, b);
						}
					}
					if (drawn == 0)
						std::fprintf(stderr, "FAIL the software renderer drew nothing\n");
					return (beyond > c.edge_pixels || drawn == 0) ? 1 : 0;
				});
			EXPECT_EQ(out.exitCode, 0) << out.output;
			EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
			EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
		}
	}

	// One field of the demo: the frame it shows as GS memory holds it after the field's end, and the
	// picture the field presented (the device's output after the merge of the display circuits, empty
	// when the renderer merged nothing).
	struct DemoField
	{
		std::vector<u32> memory;
		std::vector<u32> presented;
	};

	// The demo game's fields replayed through the GS front as the program sends them (none when the
	// GS does not open).
	std::vector<DemoField> DemoFields(GSRendererType type, u32 fields)
	{
		using namespace jxo::demo;
		WexloConfig::GSOptions options;
		options.UseDebugDevice = true;
		GSPrivRegSet regs;
		std::memset(&regs, 0, sizeof(regs));
		regs.PMODE = kPmode;
		regs.SMODE1 = 0x740814504;
		regs.SMODE2 = 1;
		regs.SYNCV = 0xc7800601a01801;
		regs.DISPLAY1 = kDisplay1;
		GSSetFactories(MakeVK, MakeHW);
		GSSetSoftwareRendererFactory(MakeSW);
		std::vector<DemoField> out;
		if (GSopen(options, type, &regs, GSVSyncMode::Disabled, false))
		{
			for (u32 f = 0; f < fields; f++)
			{
				DemoField field;
				regs.DISPFB1 = (kFrameBufferWidth << 9) | framePage(shownBuffer(f));
				for (const std::vector<jxo::demo::Quad>& packet : {path2Packet(f), path3Packet(f)})
					GSgifTransfer(reinterpret_cast<const u8*>(packet.data()), static_cast<u32>(packet.size()));
				GSvsync(f & 1 ? 0 : 1, true);
				// The renderer base's snapshot reads the device's current output, the picture the field's
				// present drew; the software renderer's own snapshot reads its circuit unmerged instead.
				u32 w = 0, h = 0;
				if (g_gs_renderer->GSRenderer::SaveSnapshotToMemory(0, 0, false, true, &w, &h, &field.presented) &&
					(w != kFrameWidth || h != kFrameHeight))
				{
					std::fprintf(stderr, "FAIL field %u: the presented picture is %u x %u\n", f, w, h);
					field.presented.clear();
				}
				std::vector<u8> mem(GSLocalMemory::m_vmsize);
				if (GSSnapshotLocalMemory(mem.data(), mem.size()))
				{
					for (u32 y = 0; y < kFrameHeight; y++)
					{
						for (u32 x = 0; x < kFrameWidth; x++)
						{
							u32 v;
							const u32 a =
								GSLocalMemory::PixelAddress32(x, y, framePage(shownBuffer(f)) * 32, kFrameBufferWidth) & 0xFFFFF;
							std::memcpy(&v, &mem[static_cast<size_t>(a) * 4], 4);
							field.memory.push_back(v);
						}
					}
				}
				out.push_back(std::move(field));
			}
			GSclose();
		}
		GSSetFactories(nullptr, nullptr);
		GSSetSoftwareRendererFactory(nullptr);
		return out;
	}

	// Where this device is known to draw the demo otherwise than the software renderer, with the cause
	// (frame coordinates): those pixels are reported, not counted.
	struct KnownDifference
	{
		const char* cause;
		u32 x0, y0, x1, y1;
	};
	constexpr std::array<KnownDifference, 0> kKnownDifferences{}; // none today
	bool KnownAt(u32 x, u32 y)
	{
		for (const KnownDifference& k : kKnownDifferences)
			if (x >= k.x0 && x < k.x1 && y >= k.y0 && y < k.y1)
				return true;
		return false;
	}

	// A frame's difference from the software renderer's as a picture: white where a channel differs by
	// more than the tolerance, the software colour dimmed elsewhere.
	void WriteDifference(const std::string& path, const std::vector<u32>& hw, const std::vector<u32>& sw, int tolerance)
	{
		std::ofstream out(path, std::ios::binary);
		out << "P6\n" << jxo::demo::kFrameWidth << " " << jxo::demo::kFrameHeight << "\n255\n";
		for (size_t i = 0; i < sw.size(); i++)
		{
			const bool differs = ChannelDifference(hw[i] & 0xFFFFFF, sw[i] & 0xFFFFFF) > tolerance;
			for (int b = 0; b < 3; b++)
				out.put(static_cast<char>(differs ? 255 : ((sw[i] >> (8 * b)) & 0xFF) / 4));
		}
	}

	// The pixels of a picture differing from another's by more than the tolerance in a colour channel,
	// without those of the known differences.
	struct Differences
	{
		size_t counted = 0, known = 0, first = 0;
	};
	Differences Differing(const std::vector<u32>& a, const std::vector<u32>& b, int tolerance)
	{
		Differences d;
		for (size_t i = 0; i < a.size(); i++)
		{
			if (ChannelDifference(a[i] & 0xFFFFFF, b[i] & 0xFFFFFF) <= tolerance)
				continue;
			if (KnownAt(static_cast<u32>(i % jxo::demo::kFrameWidth), static_cast<u32>(i / jxo::demo::kFrameWidth)))
				d.known++;
			else if (d.counted++ == 0)
				d.first = i;
		}
		return d;
	}

	// The demo's fields drawn by renderer 14 and by the software renderer leave the same shown frame in
	// GS memory and present the same picture (colours within the gouraud tolerance) outside the known
	// differences, and that picture is the frame's colours. A field whose shown
	// buffer holds nothing either renderer drew or uploaded gives the hardware renderer no display
	// target: it presents no merged picture, and the software renderer's is black there. A frame that
	// differs leaves its difference picture in the test's folder, named in the log.
	TEST(GSDeviceVKDifferential, TheDemoGamesFramesAreTheSoftwareRenderersFrames)
	{
		if (!vktest::HaveVulkanDevice())
			GTEST_SKIP() << "no Vulkan device on this machine (the device needs a Vulkan 1.1 driver with push descriptors)";
		constexpr u32 kFields = 12;
		constexpr int kTolerance = 1;
		const ChildOutput out = quorel::testing::RunWithLog(
			[]
			{
				EmuFolders::Resources = VK_PRODUCT_RESOURCES;
				EmuFolders::UserResources = VK_PRODUCT_RESOURCES;
				const std::vector<DemoField> hw = DemoFields(GSRendererType::VK, kFields);
				const std::vector<DemoField> sw = DemoFields(GSRendererType::SW, kFields);
				if (hw.size() != kFields || sw.size() != kFields)
				{
					std::fprintf(stderr, "FAIL the GS did not open\n");
					return 1;
				}
				const char* tmp = std::getenv("TMPDIR");
				const std::string folder = std::string(tmp ? tmp : "/tmp") + "/vulkan-demo-field-";
				int failures = 0;
				bool changes = false;
				size_t presented_fields = 0;
				const auto compare = [&](u32 f, const char* what, const std::vector<u32>& a, const std::vector<u32>& b)
				{
					const Differences d = Differing(a, b, kTolerance);
					if (d.known != 0)
						std::fprintf(
							stderr, "field %u: %zu %s pixels differ where the device is known to differ\n", f, d.known, what);
					if (d.counted == 0)
						return;
					const std::string path = folder + std::to_string(f) + "-" + what + "-difference.ppm";
					WriteDifference(path, a, b, kTolerance);
					const size_t w = jxo::demo::kFrameWidth;
					std::fprintf(stderr,
						"FAIL field %u: %zu %s pixels differ; difference picture %s (first at (%zu, %zu): %08x against %08x)\n",
						f, d.counted, what, path.c_str(), d.first % w, d.first / w, a[d.first], b[d.first]);
					failures++;
				};
				for (u32 f = 0; f < kFields; f++)
				{
					const DemoField& h = hw[f];
					const DemoField& s = sw[f];
					if (h.memory.empty() || h.memory.size() != s.memory.size())
					{
						std::fprintf(stderr, "FAIL field %u: no frame in GS memory\n", f);
						failures++;
						continue;
					}
					changes |= f > 0 && s.memory != sw[f - 1].memory;
					compare(f, "memory", h.memory, s.memory);
					if (s.presented.size() != s.memory.size())
					{
						std::fprintf(stderr, "FAIL field %u: the software renderer presented no picture\n", f);
						failures++;
						continue;
					}
					if (h.presented.empty())
					{
						if (std::any_of(s.presented.begin(), s.presented.end(), [](u32 v) { return (v & 0xFFFFFF) != 0; }))
						{
							std::fprintf(stderr,
								"FAIL field %u: renderer 14 presented no picture where the software renderer's is not black\n",
								f);
							failures++;
						}
						continue;
					}
					presented_fields++;
					compare(f, "presented", h.presented, s.presented);
					// The demo's display shows circuit 1 alone and opaque from the picture top: the frame's
					// colours, row for row.
					compare(f, "merge", h.presented, h.memory);
				}
				// The shown buffer holds a drawn frame from the second field on.
				if (presented_fields < kFields - 1)
				{
					std::fprintf(
						stderr, "FAIL renderer 14 presented %zu of the fields that show a drawn frame\n", presented_fields);
					failures++;
				}
				if (!changes)
				{
					std::fprintf(stderr, "FAIL the demo's frames never change: the comparison shows nothing\n");
					failures++;
				}
				return failures;
			});
		EXPECT_EQ(out.exitCode, 0) << out.output;
		EXPECT_FALSE(vktest::Has(out.output, "FAIL ")) << out.output;
		EXPECT_FALSE(vktest::ValidationComplained(out.output)) << out.output;
	}
} // namespace
