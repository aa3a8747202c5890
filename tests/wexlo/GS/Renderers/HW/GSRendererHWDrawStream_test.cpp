// A small GS stream run field after field through the whole hardware draw on the CPU test device,
// opened through the GS front: a clear, textured sprites, a clear that goes into GS memory and a
// display. Once the first fields have built what the stream needs, every field leaves the texture
// cache and the device as it found them.
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "tests/wexlo/GS/Renderers/HW/GSTextureCacheAccess.h"
#include "tests/wexlo/GS/Renderers/SW/SwScene.h"

#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

using namespace swscene;
using gstest::Gif;

namespace
{
	std::unique_ptr<GSDevice> MakeDevice(GSRendererType)
	{
		return std::make_unique<GSDeviceCPU>();
	}
	std::unique_ptr<GSRenderer> MakeRenderer(GSRendererType)
	{
		return std::make_unique<GSRendererHW>(std::make_unique<OpenTextureCache>());
	}

	constexpr u32 TEX_BP = 0x3000;

	// One field's packets: a full-screen clear of the 640 x 448 frame, a texture upload, eight
	// textured sprites, and a clear of another buffer that goes straight into GS memory.
	std::vector<GSVector4i> FieldStream()
	{
		Gif g = SceneSetup();
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(150, 0x30, true));
		Sprite(g, 0, 0, 640, 448, Rgba(0, 0, 0x40, 0x80));
		std::mt19937 rng(5);
		std::vector<u32> tex(64 * 64);
		for (u32& t : tex)
			t = rng() | 0x80000000u;
		Upload(g, TEX_BP, 1, 0x00, 0, 0, 64, 64, tex.data(), tex.size() * 4);
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(TEX_BP, 1, 0x00, 6, 6, 0));
		g.ad(GIF_A_D_REG_TEX1_1, 0);
		for (int i = 0; i < 8; i++)
		{
			// Each sprite ends the batch before it with a new FIX.
			g.ad(GIF_A_D_REG_ALPHA_1, 0x44 | (static_cast<u64>(i) << 32));
			g.prim(Prim(6, false, true, true, false, true));
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(0x80, 0x80, 0x80, 0x80));
			g.ad(GIF_A_D_REG_UV, Uv(0, 0));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(i * 64), 32));
			g.ad(GIF_A_D_REG_UV, Uv(64, 64));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(i * 64 + 64), 96));
		}
		// Another buffer cleared to zero one row short of a page: written into GS memory, not drawn.
		g.ad(GIF_A_D_REG_FRAME_1, Frame(300, 10));
		Sprite(g, 0, 0, 640, 31, Rgba(0, 0, 0, 0));
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		return Aligned(g.s);
	}

	struct Figures
	{
		u64 target_bytes, source_bytes, hash_bytes;
		size_t colour_targets, depth_targets, sources;
		int live_textures;
		size_t draws;

		bool operator==(const Figures&) const = default;
	};

	TEST(HardwareDrawStream, FieldAfterFieldLeavesTheCacheAndTheDeviceAsItFoundThem)
	{
		const WexloConfig::GSOptions saved = GSConfig;
		GSPrivRegSet regs;
		std::memset(&regs, 0, sizeof(regs));
		regs.SMODE1 = 2ull << 13;
		regs.PMODE = 1;
		regs.DISPFB1 = 10ull << 9;
		regs.DISPLAY1 = (639ull << 32) | (447ull << 44);
		GSSetFactories(MakeDevice, MakeRenderer);
		ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::Disabled, false));
		GSDeviceCPU& dev = static_cast<GSDeviceCPU&>(*g_gs_device);
		OpenTextureCache& cache = OpenedTextureCache();

		const std::vector<GSVector4i> field = FieldStream();
		std::vector<Figures> seen;
		for (int f = 0; f < 8; f++)
		{
			dev.draws.clear();
			dev.ClearCalls();
			GSgifTransfer(reinterpret_cast<const u8*>(field.data()), static_cast<u32>(field.size()));
			GSvsync(1, true);
			seen.push_back({cache.GetTargetMemoryUsage(), cache.GetSourceMemoryUsage(), cache.GetHashCacheMemoryUsage(),
				cache.Targets(GSTextureCache::ColorTarget).size(), cache.Targets(GSTextureCache::DepthTarget).size(),
				cache.m_sources.m_all.size(), dev.LiveTextures(), dev.draws.size()});
			ExpectCacheBooksBalance();
		}
		// Each field's eight sprites reach the device; the full-screen clear is done in its target and
		// the other in GS memory, without a draw. From the second field on nothing more is made or kept.
		for (size_t f = 1; f < seen.size(); f++)
		{
			SCOPED_TRACE(f);
			EXPECT_EQ(seen[f].draws, 8u);
			EXPECT_TRUE(seen[f] == seen[1]);
		}
		EXPECT_GE(seen.back().colour_targets, 1u);
		// The field end showed the frame the stream drew.
		EXPECT_EQ(dev.Count("DoMerge"), 1u);

		GSclose();
		GSSetFactories(nullptr, nullptr);
		GSConfig = saved;
	}
} // namespace

namespace
{
	// A sprite drawn over data the EE uploaded just before: the target made for it takes the upload
	// before the draw. (Left dirty, the target would never be read back, and GS memory would keep the
	// upload where the sprite drew.)
	TEST(HardwareDrawStream, ATargetMadeOverUploadedDataTakesItBeforeTheDraw)
	{
		const WexloConfig::GSOptions saved = GSConfig;
		GSPrivRegSet regs;
		std::memset(&regs, 0, sizeof(regs));
		GSSetFactories(MakeDevice, MakeRenderer);
		ASSERT_TRUE(GSopen(WexloConfig::GSOptions(), GSRendererType::Metal, &regs, GSVSyncMode::Disabled, false));
		OpenTextureCache& cache = OpenedTextureCache();
		Gif g = SceneSetup();
		std::vector<u32> junk(64 * 64, 0x12345678u);
		Upload(g, 0, 10, 0x00, 0, 0, 64, 64, junk.data(), junk.size() * 4);
		Sprite(g, 8, 8, 24, 40, Rgba(30, 60, 90, 0x80), 0x100);
		const auto words = Aligned(g.s);
		GSgifTransfer(reinterpret_cast<const u8*>(words.data()), static_cast<u32>(words.size()));
		g_gs_renderer->Flush(GSState::FLUSH_LOAD_SAVESTATE);
		const std::vector<GSTextureCache::Target*> targets = cache.Targets(GSTextureCache::ColorTarget);
		ASSERT_EQ(targets.size(), 1u);
		EXPECT_EQ(targets[0]->m_TEX0.TBP0, 0u);
		EXPECT_TRUE(targets[0]->m_dirty_rects.empty()) << "the upload under the sprite is still waiting";
		EXPECT_TRUE(targets[0]->m_drawn_since_readback.eq(GSVector4i(8, 8, 24, 40)));
		GSclose();
		GSSetFactories(nullptr, nullptr);
		GSConfig = saved;
	}
} // namespace
