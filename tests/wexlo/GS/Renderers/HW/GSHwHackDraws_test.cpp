// The per-game fixes that do their work as passes of their own: GS batches built by GIF packets run
// through the state machine on the CPU test device, and what the passes gave the device, the targets
// they changed and the skip counts they set, next to close batches they must leave alone.
#include "tests/wexlo/GS/GifBuilder.h"
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"

#include "wexlo/GS/GS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
	using gstest::Gif;

	u64 Frame(u32 fbp, u32 fbw, u32 psm = 0, u32 fbmsk = 0)
	{
		return fbp | (static_cast<u64>(fbw) << 16) | (static_cast<u64>(psm) << 24) | (static_cast<u64>(fbmsk) << 32);
	}
	u64 Zbuf(u32 zbp, u32 psm, bool zmsk) { return zbp | (static_cast<u64>(psm) << 24) | (static_cast<u64>(zmsk) << 32); }
	u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw = 6, u32 th = 6)
	{
		return tbp | (static_cast<u64>(tbw) << 14) | (static_cast<u64>(psm) << 20) | (static_cast<u64>(tw) << 26) | (static_cast<u64>(th) << 30);
	}
	constexpr u64 PRIM_SPRITE = 6, TME = 1 << 4, FST = 1 << 8;
	constexpr u32 PSMCT32 = 0x00, PSMCT16 = 0x02, PSMCT16S = 0x0A, PSMT8 = 0x13, PSMT4 = 0x14, PSMT8H = 0x1B, PSMZ32 = 0x30,
				  PSMZ16S = 0x3A;
	constexpr u8 WRITE_A = 8, WRITE_RGB = 7, WRITE_RB = 5;

	GSTextureCache::Target* MakeTarget(u32 bp, u32 bw, u32 psm, int w, int h, int type)
	{
		GIFRegTEX0 TEX0 = {};
		TEX0.TBP0 = bp;
		TEX0.TBW = bw;
		TEX0.PSM = psm;
		return g_texture_cache->CreateTarget(TEX0, GSVector2i(w, h), GSVector2i(w, h), 1.0f, type, true, 0, false, false, false,
			GSVector4i::zero(), nullptr);
	}
	// The cached target of the kind at this base block and buffer width, or null.
	GSTextureCache::Target* TargetAt(u32 bp, u32 bw, int type) { return g_texture_cache->GetExactTarget(bp, bw, type, bp); }
	int IdOf(const GSTextureCache::Target* t) { return GSDeviceCPU::IdOf(t->m_texture); }

	// A hardware renderer whose draws stop where the sources and targets would be found: which
	// batches get there. The passes the fixes make themselves reach the device.
	class DrawsHW final : public GSRendererHW
	{
	public:
		struct Seen
		{
			DrawContextCopy regs;
			std::vector<GSVertex> v;
		};
		std::vector<bool> drawn;
		std::vector<Seen> seen;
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
			const GSVertex* v = m_active_vertices->buff;
			seen.push_back({m_draw_ctx, std::vector<GSVertex>(v, v + m_active_vertices->tail)});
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
		// An untextured sprite whose TEX0 register holds psm: a plain draw, unless a fix's run takes it.
		static Gif Follower(u32 psm)
		{
			Gif g = Base(Frame(0x1F0, 1));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x3F00, 1, psm));
			g.prim(PRIM_SPRITE);
			g.xyz2(0, 0).xyz2(16, 16);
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

	std::vector<bool> Runs(int skipped, int drawn)
	{
		std::vector<bool> v(static_cast<size_t>(skipped), false);
		v.insert(v.end(), static_cast<size_t>(drawn), true);
		return v;
	}

	// A 16-bit copy of a 32-bit frame onto itself that only feeds alpha (the test always fails and
	// writes the frame, RGB masked): alpha cleared, then green and blue shuffled into it from the
	// target itself through a copy, and the copy's 69 draws skipped while they read 16 bits.
	TEST_F(HwHackDrawsTest, AlphaShuffle16RebuildsAlphaOnTheTargetAndSkipsTheCopy)
	{
		Select("GSC_AlphaShuffle16");
		constexpr u64 ATE_NEVER_FB_ONLY = 1 | (1ull << 12), ATE_ALWAYS_FB_ONLY = 1 | (1ull << 1) | (1ull << 12);
		const auto copy = [](u64 test, u32 tbp) {
			Gif g = Base(Frame(0x100, 2, PSMCT32, 0xFFFFFF), Zbuf(300, 0, true), test);
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(tbp, 2, PSMCT16));
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(0x80808080);
			g.ad(GIF_A_D_REG_UV, 0);
			g.xyz2(0, 0);
			g.ad(GIF_A_D_REG_UV, 128 * 16 | (64ull * 16 << 16));
			g.xyz2(128, 64);
			return g;
		};
		GSTextureCache::Target* t = MakeTarget(0x2000, 2, PSMCT32, 128, 64, GSTextureCache::ColorTarget);
		ASSERT_NE(t, nullptr);
		t->m_alpha_max = 128;
		t->m_alpha_min = 20;

		// Close batches: the test passing, or the texture elsewhere than the frame.
		Run(copy(ATE_ALWAYS_FB_ONLY, 0x2000));
		Run(copy(ATE_NEVER_FB_ONLY, 0x2800));
		EXPECT_EQ(Hw().drawn, Runs(0, 2));
		EXPECT_TRUE(dev->HandMadeDraws().empty());
		EXPECT_EQ(t->m_alpha_max, 128);

		Hw().drawn.clear();
		Run(copy(ATE_NEVER_FB_ONLY, 0x2000));
		for (int i = 0; i < 70; i++)
			Run(Follower(PSMCT16));
		EXPECT_EQ(Hw().drawn, Runs(69, 2));
		const std::vector<const GSRecordedDraw*> made = dev->HandMadeDraws();
		ASSERT_EQ(made.size(), 2u);
		const GSHWDrawConfig& clear = made[0]->config;
		EXPECT_EQ(made[0]->render_target_id, IdOf(t));
		EXPECT_EQ(made[0]->texture_id, 0);
		EXPECT_EQ(clear.ps.tfx, 4u);
		EXPECT_EQ(clear.colormask.wrgba(), WRITE_A);
		EXPECT_TRUE(made[0]->QuadRect().eq(GSVector4i(0, 0, 128, 64)));
		const GSHWDrawConfig& shuffle = made[1]->config;
		EXPECT_EQ(made[1]->render_target_id, IdOf(t));
		EXPECT_EQ(made[1]->texture_copied_from, IdOf(t)) << "read from a copy of the target";
		EXPECT_EQ(shuffle.ps.tex_is_fb, 0u);
		EXPECT_EQ(shuffle.colormask.wrgba(), WRITE_A);
		EXPECT_EQ(shuffle.ps.shuffle, 1u);
		EXPECT_EQ(shuffle.ps.process_ba, 2u);
		EXPECT_EQ(shuffle.ps.process_rg, 1u);
		EXPECT_EQ(shuffle.ps.shuffle_across, 1u);
		EXPECT_EQ(shuffle.ps.rta_correction, 1u);
		EXPECT_EQ(shuffle.ps.tfx, 1u);
		EXPECT_EQ(shuffle.ps.tcc, 1u);
		EXPECT_TRUE(made[1]->QuadRect().eq(GSVector4i(0, 0, 128, 64)));
		EXPECT_EQ(t->m_alpha_max, 255);
		EXPECT_EQ(t->m_alpha_min, 0);

		// A draw that reads anything but 16 bits ends the run at once, and is drawn.
		Hw().drawn.clear();
		Run(copy(ATE_NEVER_FB_ONLY, 0x2000));
		for (int i = 0; i < 3; i++)
			Run(Follower(PSMCT16));
		Run(Follower(PSMCT32));
		Run(Follower(PSMCT16));
		EXPECT_EQ(Hw().drawn, Runs(4, 2));

		// Without the target the copy is drawn as it is, and nothing is skipped.
		g_texture_cache->RemoveAll(true, true, true);
		dev->draws.clear();
		Hw().drawn.clear();
		Run(copy(ATE_NEVER_FB_ONLY, 0x2000));
		Run(Follower(PSMCT16));
		EXPECT_EQ(Hw().drawn, Runs(0, 2));
		EXPECT_TRUE(dev->HandMadeDraws().empty());
	}

	// A 16-bit depth buffer copied into a frame that the next draw reads as 8-bit indices in its top
	// byte: depth into the colour target's alpha, then alpha looked up in the next draw's palette,
	// and the copy skipped over the colour target's height in pages.
	TEST_F(HwHackDrawsTest, DepthToAlphaPaletteDrawsDepthIntoAlphaThroughTheNextPalette)
	{
		Select("GSC_DepthToAlphaPalette");
		// The copy writes the frame at page 0x40 from the depth at 0x1000; the next draw reads the
		// frame at next_tbp as next_psm and writes the colour buffer at page 0xC0.
		const auto copy = [](u32 next_tbp, u32 next_psm) {
			Gif g = Base(Frame(0x40, 2, PSMCT16S), Zbuf(300, 0, true));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x1000, 2, PSMZ16S));
			g.prim(PRIM_SPRITE | TME | FST);
			g.ad(GIF_A_D_REG_UV, 0);
			g.xyz2(0, 0);
			g.ad(GIF_A_D_REG_UV, 128 * 16 | (128ull * 16 << 16));
			g.xyz2(128, 128);
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(next_tbp, 2, next_psm) | (0x3000ull << 37));
			g.ad(GIF_A_D_REG_FRAME_1, Frame(0xC0, 2, PSMCT32));
			return g;
		};
		GSTextureCache::Target* ds = MakeTarget(0x1000, 2, PSMZ16S, 128, 128, GSTextureCache::DepthTarget);
		GSTextureCache::Target* rt = MakeTarget(0xC0 * 32, 2, PSMCT32, 128, 96, GSTextureCache::ColorTarget);
		ASSERT_TRUE(ds && rt);
		rt->m_alpha_max = 10;
		rt->m_alpha_min = 5;
		// Doubling alpha afterwards gives the target a new texture: the passes drew into this one.
		const int rt_id = IdOf(rt);

		// The next draw reading 8 bits from the low byte, or another address: drawn as it is.
		Run(copy(0x40 * 32, PSMT8));
		Run(copy(0x40 * 32 + 32, PSMT8H));
		EXPECT_EQ(Hw().drawn, Runs(0, 2));
		EXPECT_TRUE(dev->HandMadeDraws().empty());

		// 96 rows of a 2-page-wide buffer are 3 page rows of 2: the copy and 5 more are skipped.
		Hw().drawn.clear();
		Run(copy(0x40 * 32, PSMT8H));
		for (int i = 0; i < 7; i++)
			Run(Follower(PSMCT32));
		EXPECT_EQ(Hw().drawn, Runs(6, 2));
		const std::vector<const GSRecordedDraw*> made = dev->HandMadeDraws();
		ASSERT_EQ(made.size(), 2u);
		const GSHWDrawConfig& depth = made[0]->config;
		EXPECT_EQ(made[0]->render_target_id, rt_id);
		EXPECT_EQ(made[0]->depth_stencil_id, 0);
		EXPECT_EQ(made[0]->texture_id, IdOf(ds));
		EXPECT_TRUE(made[0]->QuadRect().eq(GSVector4i(0, 0, 128, 128))) << "over the depth target";
		EXPECT_EQ(depth.ps.channel, 6u);
		EXPECT_EQ(depth.cb_ps.ChannelShuffle.x, 0);
		EXPECT_EQ(depth.cb_ps.ChannelShuffle.y, 255);
		EXPECT_EQ(depth.colormask.wrgba(), WRITE_A);
		EXPECT_EQ(depth.ps.tfx, 1u);
		EXPECT_EQ(depth.ps.tcc, 1u);
		EXPECT_EQ(depth.ps.depth_fmt, 2u);
		const GSHWDrawConfig& lookup = made[1]->config;
		EXPECT_EQ(made[1]->render_target_id, rt_id);
		EXPECT_EQ(made[1]->texture_copied_from, rt_id);
		EXPECT_NE(made[1]->palette_id, 0);
		EXPECT_TRUE(made[1]->QuadRect().eq(GSVector4i(0, 0, 128, 96))) << "over the colour target";
		EXPECT_EQ(lookup.ps.pal_fmt, 3u);
		EXPECT_EQ(lookup.ps.channel, 0u);
		EXPECT_EQ(lookup.colormask.wrgba(), WRITE_A);
		EXPECT_EQ(lookup.ps.tfx, 1u);
		EXPECT_EQ(lookup.ps.tcc, 1u);
		EXPECT_EQ(rt->m_alpha_max, 128);
		EXPECT_EQ(rt->m_alpha_min, 0);
		EXPECT_TRUE(rt->m_alpha_scaled) << "alpha stored doubled afterwards";

		// Without the depth target the copy is drawn, and nothing skipped.
		g_texture_cache->RemoveAll(true, true, true);
		ASSERT_NE(MakeTarget(0xC0 * 32, 2, PSMCT32, 128, 96, GSTextureCache::ColorTarget), nullptr);
		dev->draws.clear();
		Hw().drawn.clear();
		Run(copy(0x40 * 32, PSMT8H));
		Run(Follower(PSMCT32));
		EXPECT_EQ(Hw().drawn, Runs(0, 2));
		EXPECT_TRUE(dev->HandMadeDraws().empty());
	}

	// A local-to-local transfer of w x h pixels.
	Gif Move(u32 sbp, u32 sbw, u32 spsm, u32 dbp, u32 dbw, u32 dpsm, u32 w, u32 h)
	{
		Gif g;
		g.ad(GIF_A_D_REG_BITBLTBUF, sbp | (static_cast<u64>(sbw) << 16) | (static_cast<u64>(spsm) << 24) | (static_cast<u64>(dbp) << 32) |
										(static_cast<u64>(dbw) << 48) | (static_cast<u64>(dpsm) << 56));
		g.ad(GIF_A_D_REG_TRXPOS, 0);
		g.ad(GIF_A_D_REG_TRXREG, w | (static_cast<u64>(h) << 32));
		g.ad(GIF_A_D_REG_TRXDIR, 2);
		return g;
	}

	// A 32-bit depth buffer moved into a colour buffer: the depth's blue byte looked up in a ramp
	// palette into alpha on the GPU, GS memory left alone; a 4-bit move in the same draw belongs to the
	// same effect and is answered as done without doing anything.
	TEST_F(HwHackDrawsTest, DepthToAlphaPaletteMoveDrawsDepthThroughARampOncePerDraw)
	{
		Select("", "MV_DepthToAlphaPalette");
		GSLocalMemory& mem = Hw().GetLocalMemory();
		constexpr size_t PAGE = 8192;
		const auto fill = [&](u32 block, u8 value) { std::memset(mem.vm8() + block * 256, value, PAGE); };
		const auto moved_into = [&](u32 block) {
			const u8* p = mem.vm8() + block * 256;
			return std::any_of(p, p + PAGE, [](u8 b) { return b != 0; });
		};
		// Each 512 x 448 move spans 0xE00 blocks: the buffers are laid out so that none writes another.
		fill(0x0000, 0xAB);
		fill(0x1C00, 0xAB);
		GSTextureCache::Target* src = MakeTarget(0x0000, 8, PSMZ32, 256, 224, GSTextureCache::DepthTarget);
		ASSERT_NE(src, nullptr);
		const int src_id = IdOf(src);

		// One row short of the pattern, or no depth target at the source: the memory is moved.
		fill(0x0E00, 0);
		gstest::Send(Hw(), Move(0x0000, 8, PSMZ32, 0x0E00, 8, PSMCT32, 512, 447));
		EXPECT_TRUE(moved_into(0x0E00));
		fill(0x2A00, 0);
		gstest::Send(Hw(), Move(0x1C00, 8, PSMZ32, 0x2A00, 8, PSMCT32, 512, 448));
		EXPECT_TRUE(moved_into(0x2A00));
		Run(Follower(PSMCT32));

		fill(0x2A00, 0);
		gstest::Send(Hw(), Move(0x0000, 8, PSMZ32, 0x2A00, 8, PSMCT32, 512, 448));
		EXPECT_FALSE(moved_into(0x2A00));
		GSTextureCache::Target* dst = TargetAt(0x2A00, 8, GSTextureCache::ColorTarget);
		ASSERT_NE(dst, nullptr);
		// Made at the depth target's size, then grown to the transfer's.
		EXPECT_EQ(dst->m_unscaled_size.x, 512);
		EXPECT_EQ(dst->m_unscaled_size.y, 448);
		EXPECT_TRUE(dst->m_valid_rect.eq(GSVector4i(0, 0, 512, 448)));
		EXPECT_TRUE(dst->m_rgb_valid && dst->m_alpha_high_valid && dst->m_alpha_low_valid);
		EXPECT_EQ(dst->m_alpha_max, 255);
		EXPECT_EQ(dst->m_alpha_min, 0);
		EXPECT_FALSE(dst->m_alpha_scaled);
		const std::vector<const GSRecordedDraw*> made = dev->HandMadeDraws();
		ASSERT_EQ(made.size(), 1u);
		const GSHWDrawConfig& conf = made[0]->config;
		EXPECT_EQ(made[0]->render_target_id, IdOf(dst));
		EXPECT_EQ(made[0]->texture_id, src_id);
		EXPECT_NE(made[0]->palette_id, 0);
		EXPECT_TRUE(made[0]->QuadRect().eq(GSVector4i(0, 0, 512, 448)));
		EXPECT_EQ(conf.ps.channel, 3u);
		EXPECT_EQ(conf.ps.tfx, 1u);
		EXPECT_EQ(conf.ps.tcc, 1u);
		EXPECT_EQ(conf.ps.depth_fmt, 1u);
		EXPECT_EQ(conf.colormask.wrgba(), 0xF);

		// The 4-bit move of the same draw: handled, and nothing done for it.
		fill(0x1000, 0);
		const size_t calls = dev->Calls().size();
		gstest::Send(Hw(), Move(0x1C00, 2, PSMT4, 0x1000, 2, PSMT4, 128, 128));
		EXPECT_FALSE(moved_into(0x1000));
		EXPECT_EQ(dev->Calls().size(), calls);
		// In the next draw it is a move like any other.
		Run(Follower(PSMCT32));
		gstest::Send(Hw(), Move(0x1C00, 2, PSMT4, 0x1000, 2, PSMT4, 128, 128));
		EXPECT_TRUE(moved_into(0x1000));
	}
} // namespace
