// The per-game fixes that do their work as passes of their own: GS batches built by GIF packets run
// through the state machine on the CPU test device, and what the passes gave the device, the targets
// they changed and the skip counts they set, next to close batches they must leave alone.
#include "tests/wexlo/GS/GifBuilder.h"
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"

#include "wexlo/GS/GS.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
	using gstest::Gif;

	u64 Zbuf(u32 zbp, u32 psm, bool zmsk) { return zbp | (static_cast<u64>(psm) << 24) | (static_cast<u64>(zmsk) << 32); }

	// A hardware renderer whose draws stop where the sources and targets would be found: which
	// batches get there. The passes the fixes make themselves reach the device.
	class DrawsHW final : public GSRendererHW
	{
	public:
		std::vector<bool> drawn;
		std::function<void(DrawsHW&)> at_targets;
		int reached = 0;

		void Draw() override
		{
			const int before = reached;
			GSRendererHW::Draw();
			drawn.push_back(reached != before);
		}
		void DrawSourcesAndTargets(DrawDecisions&) override
		{
			reached++;
			if (at_targets)
				at_targets(*this);
			CleanupDraw(true);
		}
		using GSState::m_live_env;
	};

	class HwHackDrawsTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			GSHwHack::ResetState();
			saved_config = GSConfig;
			GSConfig = WexloConfig::GSOptions();
			auto device = std::make_unique<ProfileDevice>();
			device->SetFeatures(MetalProfile());
			dev = device.get();
			g_gs_device = std::move(device);
			renderer = std::make_unique<DrawsHW>();
			start_target_bytes = g_texture_cache->GetTargetMemoryUsage();
			start_source_bytes = g_texture_cache->GetSourceMemoryUsage();
		}
		void TearDown() override
		{
			g_texture_cache->RemoveAll(true, true, true);
			EXPECT_EQ(g_texture_cache->GetTargetMemoryUsage(), start_target_bytes);
			EXPECT_EQ(g_texture_cache->GetSourceMemoryUsage(), start_source_bytes);
			EXPECT_EQ(g_texture_cache->GetTemporarySource(), nullptr);
			renderer.reset();
			g_gs_device.reset();
			GSConfig = saved_config;
			GSHwHack::ResetState();
		}

		DrawsHW& Hw() { return *renderer; }

		void Select(std::string_view skip, std::string_view move = {})
		{
			GSConfig.GetSkipCountFunctionId = static_cast<s16>(skip.empty() ? -1 : GSLookupGetSkipCountFunctionId(skip));
			GSConfig.BeforeDrawFunctionId = -1;
			GSConfig.MoveHandlerFunctionId = static_cast<s16>(move.empty() ? -1 : GSLookupMoveHandlerFunctionId(move));
			Hw().UpdateRenderFixes();
		}

		// Context 1 over the whole GS space, no XY offset, depth writes masked and the depth test off.
		static Gif Base(u64 frame, u64 zbuf = Zbuf(300, 0, true), u64 test = 0)
		{
			Gif g;
			g.ad(GIF_A_D_REG_PRMODECONT, 1);
			g.ad(GIF_A_D_REG_SCISSOR_1, (2046ull << 16) | (2046ull << 48));
			g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
			g.ad(GIF_A_D_REG_FRAME_1, frame);
			g.ad(GIF_A_D_REG_ZBUF_1, zbuf);
			g.ad(GIF_A_D_REG_TEST_1, test);
			return g;
		}
		void Run(const Gif& g)
		{
			gstest::Send(Hw(), g);
			Hw().Flush(GSState::FLUSH_RESET);
		}

		ProfileDevice* dev = nullptr;
		std::unique_ptr<DrawsHW> renderer;
		WexloConfig::GSOptions saved_config;
		u64 start_target_bytes = 0;
		u64 start_source_bytes = 0;
	};

	// What the device keeps of a pass the renderer composes itself, and how a pass reading its own
	// target reaches the device with and without a forced copy.
	TEST_F(HwHackDrawsTest, TheDeviceRecordsEachHandMadePassWithHowItReadsItsTarget)
	{
		GSTexture* rt = g_gs_device->CreateRenderTarget(64, 32, GSTexture::Format::RGBA8, false);
		ASSERT_NE(rt, nullptr);
		const int rt_id = GSDeviceCPU::IdOf(rt);
		for (const bool force_copy : {false, true})
		{
			GSHWDrawConfig& conf = Hw().BeginHLEHardwareDraw(rt, nullptr, 1.0f, rt, 1.0f, GSVector4i(0, 0, 64, 32));
			conf.colormask.key = 8;
			conf.ps.shuffle = 1;
			conf.ps.process_ba = 2;
			conf.ps.process_rg = 1;
			conf.ps.shuffle_across = 1;
			conf.ps.tcc = 1;
			Hw().EndHLEHardwareDraw(force_copy);
		}
		// A draw of the renderer's ordinary kind: two sprite corners.
		GSVertex corners[2] = {};
		const u16 idx[2] = {0, 1};
		GSHWDrawConfig plain = {};
		plain.render_target = rt;
		plain.vertices = corners;
		plain.vertex_count = 2;
		plain.indices = idx;
		plain.index_count = 2;
		plain.topology = GSHWDrawConfig::Topology::Line;
		g_gs_device->RenderHW(plain);

		ASSERT_EQ(dev->draws.size(), 3u);
		const std::vector<const GSRecordedDraw*> made = dev->HandMadeDraws();
		ASSERT_EQ(made.size(), 2u);
		for (const GSRecordedDraw* d : made)
		{
			EXPECT_EQ(d->render_target_id, rt_id);
			EXPECT_EQ(d->depth_stencil_id, 0);
			EXPECT_TRUE(d->QuadRect().eq(GSVector4i(0, 0, 64, 32)));
			EXPECT_EQ(d->config.colormask.wrgba(), 8);
			EXPECT_EQ(d->config.ps.process_ba, 2u);
			EXPECT_EQ(d->config.ps.process_rg, 1u);
			EXPECT_EQ(d->config.ps.tcc, 1u);
		}
		// Without the flag the pass reads its target through the frame buffer; with it, from a copy of
		// the target, which is given back afterwards.
		EXPECT_EQ(made[0]->texture_id, 0);
		EXPECT_EQ(made[0]->config.ps.tex_is_fb, 1u);
		EXPECT_NE(made[1]->texture_id, 0);
		EXPECT_NE(made[1]->texture_id, rt_id);
		EXPECT_EQ(made[1]->texture_copied_from, rt_id);
		EXPECT_EQ(made[1]->config.ps.tex_is_fb, 0u);
		EXPECT_FALSE(dev->draws[2].IsHandMade());
		g_gs_device->Recycle(rt);
	}
} // namespace
