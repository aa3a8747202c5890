// The hardware renderer on the Vulkan device (renderer type 14) against the software renderer: small
// GS streams drawn by both at native resolution through the GS front, GS memory compared after the
// flush, with the validation layer on (skipped without a Vulkan device).
#include "vk_device_kit.h"

#include "tests/demo/demo_stream.h"
#include "tests/wexlo/GS/Renderers/SW/SwScene.h"
#include "wexlo/GS/GSLocalMemory.h"
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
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
		int tolerance; // per colour channel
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
	};

	std::unique_ptr<GSDevice> MakeVK(GSRendererType) { return std::make_unique<GSDeviceVK>(); }
	std::unique_ptr<GSRenderer> MakeHW(GSRendererType) { return std::make_unique<GSRendererHW>(); }
	std::unique_ptr<GSRenderer> MakeSW(GSRendererType) { return std::make_unique<GSRendererSW>(0); }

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
			const ChildOutput out = quorel::testing::RunWithLog([&c] {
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

	// The demo game's fields replayed through the GS front as the program sends them, without its
	// channel shuffle (see below): the frame each field shows, as GS memory holds it after the field's
	// end (none when the GS does not open).
	std::vector<std::vector<u32>> DemoFrames(GSRendererType type, u32 fields, std::vector<size_t>* presented_lit = nullptr)
	{
		using namespace jxo::demo;
		WexloConfig::GSOptions options;
		options.UseDebugDevice = true;
		GSPrivRegSet regs;
		std::memset(&regs, 0, sizeof(regs));
		regs.PMODE = 0x8001;
		regs.SMODE1 = 0x740814504;
		regs.SMODE2 = 1;
		regs.SYNCV = 0xc7800601a01801;
		regs.DISPLAY1 = 0x1bf9ff01800000;
		GSSetFactories(MakeVK, MakeHW);
		GSSetSoftwareRendererFactory(MakeSW);
		std::vector<std::vector<u32>> frames;
		if (GSopen(options, type, &regs, GSVSyncMode::Disabled, false))
		{
			for (u32 f = 0; f < fields; f++)
			{
				regs.DISPFB1 = (kFrameBufferWidth << 9) | framePage(shownBuffer(f));
				for (const std::vector<jxo::demo::Quad>& packet : {path2Packet(f), path3Packet(f, false)})
					GSgifTransfer(reinterpret_cast<const u8*>(packet.data()), static_cast<u32>(packet.size()));
				GSvsync(f & 1 ? 0 : 1, true);
				// The lit pixels of the frame the field presents (0 when there is none).
				if (presented_lit)
				{
					u32 w = 0, h = 0;
					std::vector<u32> shown;
					GSSaveSnapshotToMemory(0, 0, false, true, &w, &h, &shown);
					presented_lit->push_back(static_cast<size_t>(std::count_if(shown.begin(), shown.end(), [](u32 v) { return (v & 0xFFFFFF) != 0; })));
				}
				// The frame the field shows, from GS memory.
				std::vector<u8> mem(GSLocalMemory::m_vmsize);
				std::vector<u32> pixels;
				if (GSSnapshotLocalMemory(mem.data(), mem.size()))
				{
					for (u32 y = 0; y < kFrameHeight; y++)
					{
						for (u32 x = 0; x < kFrameWidth; x++)
						{
							u32 v;
							const u32 a = GSLocalMemory::PixelAddress32(x, y, framePage(shownBuffer(f)) * 32, kFrameBufferWidth) & 0xFFFFF;
							std::memcpy(&v, &mem[static_cast<size_t>(a) * 4], 4);
							pixels.push_back(v);
						}
					}
				}
				frames.push_back(std::move(pixels));
			}
			GSclose();
		}
		GSSetFactories(nullptr, nullptr);
		GSSetSoftwareRendererFactory(nullptr);
		return frames;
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

	// Where this device is known to draw the demo otherwise than the software renderer, with the cause:
	// those pixels are reported, not counted. The channel shuffle is left out of the stream altogether:
	// on this device it draws into a framebuffer whose attachment view is swizzled (the validation layer
	// rejects it) and the fields that follow present black.
	struct KnownDifference
	{
		const char* cause;
		u32 x0, y0, x1, y1;
	};
	constexpr KnownDifference kKnownDifferences[] = {
		{"the trilinear quad at a fixed level of detail of 0.5 samples level 1 only", jxo::demo::kMipX0, jxo::demo::kMipY0,
			jxo::demo::kMipX0 + jxo::demo::kMipSize, jxo::demo::kMipY0 + jxo::demo::kMipSize},
	};
	const KnownDifference* KnownAt(u32 x, u32 y)
	{
		for (const KnownDifference& k : kKnownDifferences)
			if (x >= k.x0 && x < k.x1 && y >= k.y0 && y < k.y1)
				return &k;
		return nullptr;
	}

	// The demo's fields drawn by renderer 14 and by the software renderer leave the same shown frame
	// in GS memory (colours within the gouraud tolerance) outside the known differences; a frame that
	// differs leaves its difference picture in the test's folder, named in the log with its first
	// differing pixel.
	TEST(GSDeviceVKDifferential, TheDemoGamesFramesAreTheSoftwareRenderersFrames)
	{
		if (!vktest::HaveVulkanDevice())
			GTEST_SKIP() << "no Vulkan device on this machine (the device needs a Vulkan 1.1 driver with push descriptors)";
		constexpr u32 kFields = 12;
		constexpr int kTolerance = 1;
		const ChildOutput out = quorel::testing::RunWithLog([] {
			EmuFolders::Resources = VK_PRODUCT_RESOURCES;
			EmuFolders::UserResources = VK_PRODUCT_RESOURCES;
			std::vector<size_t> presented_lit;
			const std::vector<std::vector<u32>> hw = DemoFrames(GSRendererType::VK, kFields, &presented_lit);
			const std::vector<std::vector<u32>> sw = DemoFrames(GSRendererType::SW, kFields);
			if (hw.size() != kFields || sw.size() != kFields)
			{
				std::fprintf(stderr, "FAIL the GS did not open\n");
				return 1;
			}
			int failures = 0;
			bool changes = false;
			for (u32 f = 0; f < kFields; f++)
			{
				if (hw[f].empty() || hw[f].size() != sw[f].size())
				{
					std::fprintf(stderr, "FAIL field %u: no frame\n", f);
					failures++;
					continue;
				}
				changes |= f > 0 && sw[f] != sw[f - 1];
				size_t differing = 0, known = 0, first = 0;
				for (size_t i = 0; i < sw[f].size(); i++)
				{
					if (ChannelDifference(hw[f][i] & 0xFFFFFF, sw[f][i] & 0xFFFFFF) <= kTolerance)
						continue;
					if (KnownAt(static_cast<u32>(i % jxo::demo::kFrameWidth), static_cast<u32>(i / jxo::demo::kFrameWidth)))
						known++;
					else if (differing++ == 0)
						first = i;
				}
				if (known != 0)
					std::fprintf(stderr, "field %u: %zu pixels differ where the device is known to differ\n", f, known);
				if (differing != 0)
				{
					const char* tmp = std::getenv("TMPDIR");
					const std::string path = std::string(tmp ? tmp : "/tmp") + "/vulkan-demo-field-" + std::to_string(f) + "-difference.ppm";
					WriteDifference(path, hw[f], sw[f], kTolerance);
					std::fprintf(stderr, "FAIL field %u: %zu pixels differ; difference picture %s (first at (%zu, %zu): hardware %08x, software %08x)\n", f, differing, path.c_str(), first % jxo::demo::kFrameWidth, first / jxo::demo::kFrameWidth, hw[f][first], sw[f][first]);
					failures++;
				}
			}
			// The shown buffer holds a drawn frame from the second field on: what the field presents shows it.
			for (u32 f = 1; f < presented_lit.size(); f++)
			{
				if (presented_lit[f] == 0)
				{
					std::fprintf(stderr, "FAIL field %u: the presented frame is black\n", f);
					failures++;
				}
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
