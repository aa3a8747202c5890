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
	u64 Zbuf(u32 zbp, u32 psm, bool zmsk)
	{
		return zbp | (static_cast<u64>(psm) << 24) | (static_cast<u64>(zmsk) << 32);
	}
	u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw = 6, u32 th = 6)
	{
		return tbp | (static_cast<u64>(tbw) << 14) | (static_cast<u64>(psm) << 20) | (static_cast<u64>(tw) << 26) |
			(static_cast<u64>(th) << 30);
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
		return g_texture_cache->CreateTarget(
			TEX0, GSVector2i(w, h), GSVector2i(w, h), 1.0f, type, true, 0, false, false, false, GSVector4i::zero(), nullptr);
	}
	// The cached target of the kind at this base block and buffer width, or null.
	GSTextureCache::Target* TargetAt(u32 bp, u32 bw, int type)
	{
		return g_texture_cache->GetExactTarget(bp, bw, type, bp);
	}
	int IdOf(const GSTextureCache::Target* t)
	{
		return GSDeviceCPU::IdOf(t->m_texture);
	}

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
		const auto copy = [](u64 test, u32 tbp)
		{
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
		const auto copy = [](u32 next_tbp, u32 next_psm)
		{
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

		// No palette texture to be had (the pool's creation and its one retry fail): drawn as it is,
		// nothing skipped.
		Hw().drawn.clear();
		dev->fail_create_surface = 2;
		Run(copy(0x40 * 32, PSMT8H));
		Run(Follower(PSMCT32));
		EXPECT_EQ(dev->fail_create_surface, 0) << "the palette's texture was asked for";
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
		g.ad(GIF_A_D_REG_BITBLTBUF,
			sbp | (static_cast<u64>(sbw) << 16) | (static_cast<u64>(spsm) << 24) | (static_cast<u64>(dbp) << 32) |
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
		const auto moved_into = [&](u32 block)
		{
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
		// Both targets there but no palette texture to be had (the pool's creation and its one retry
		// fail): the move is left to the cache.
		ASSERT_NE(MakeTarget(0x0E00, 8, PSMCT32, 512, 448, GSTextureCache::ColorTarget), nullptr);
		fill(0x0E00, 0);
		dev->fail_create_surface = 2;
		gstest::Send(Hw(), Move(0x0000, 8, PSMZ32, 0x0E00, 8, PSMCT32, 512, 448));
		EXPECT_EQ(dev->fail_create_surface, 0) << "the palette's texture was asked for";
		EXPECT_TRUE(moved_into(0x0E00));
		EXPECT_TRUE(dev->HandMadeDraws().empty());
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
		// The pixel function reads a bound palette only with a palette format: without one the pass
		// would write the depth bytes, not the ramp's entries.
		EXPECT_EQ(conf.ps.pal_fmt, 3u) << "the blue byte looked up in the 256-entry ramp";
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

	// A page shuffled in two halves through an 8-bit texture: the draw after the pair does the
	// second half on the target as one page pass (red and blue exchanged across the page, read from
	// the target itself) and is skipped; a 16-bit copy of a page and a one-page copy two rows low are
	// rewritten into one 32-bit page.
	TEST_F(HwHackDrawsTest, PageShufflePairDoesTheSecondHalfAsOnePagePass)
	{
		Select("GSC_PageShufflePair");
		// The target: pages 0 to 3 of a 2-page-wide buffer at page 0x100 (block 0x2000).
		GSTextureCache::Target* t = MakeTarget(0x2000, 2, PSMCT32, 128, 64, GSTextureCache::ColorTarget);
		ASSERT_NE(t, nullptr);
		const int t_id = IdOf(t);
		// An 8-bit read of block tbp into the frame, the next draw reading next_tbp.
		const auto half = [](u32 tbp, u32 next_tbp)
		{
			Gif g = Base(Frame(0x100, 2, PSMCT32));
			g.ad(GIF_A_D_REG_SCANMSK, 2);
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(tbp, 2, PSMT8));
			g.prim(PRIM_SPRITE | TME | FST);
			g.ad(GIF_A_D_REG_UV, 0);
			g.xyz2(0, 0);
			g.ad(GIF_A_D_REG_UV, 64 * 16 | (32ull * 16 << 16));
			g.xyz2(64, 32);
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(next_tbp, 2, PSMT8));
			return g;
		};
		const auto pair_and_next = [&](u32 next_offset)
		{
			Hw().drawn.clear();
			dev->draws.clear();
			Run(half(0x2040, 0x2040 + next_offset));
			Run(half(0x2060, 0x2060));
			Run(half(0x2060, 0x2060));
			Run(Follower(PSMCT32));
		};
		const auto is_page_pass = [&](const GSRecordedDraw& d, const GSVector4i& rect)
		{
			const GSHWDrawConfig& c = d.config;
			EXPECT_EQ(d.render_target_id, t_id);
			EXPECT_TRUE(d.QuadRect().eq(rect));
			EXPECT_EQ(c.colormask.wrgba(), WRITE_RB);
			EXPECT_EQ(c.ps.shuffle, 1u);
			EXPECT_EQ(c.ps.process_ba, 3u);
			EXPECT_EQ(c.ps.process_rg, 3u);
			EXPECT_EQ(c.ps.shuffle_across, 1u);
			EXPECT_EQ(c.ps.tfx, 1u);
			EXPECT_EQ(c.ps.tcc, 1u);
			EXPECT_EQ(c.ps.tex_is_fb, 1u) << "the target read in place";
		};

		// The next draw two pages on, not one: no pair.
		pair_and_next(64);
		EXPECT_EQ(Hw().drawn, Runs(0, 4));
		EXPECT_TRUE(dev->HandMadeDraws().empty());
		EXPECT_EQ(static_cast<u32>(Hw().m_live_env.SCANMSK.MSK), 0u) << "the scan mask is off";

		// The pair is drawn; the draw after it becomes the pass over page 3 (row 1, column 1) and is
		// skipped.
		pair_and_next(32);
		EXPECT_EQ(Hw().drawn, (std::vector<bool>{true, true, false, true}));
		std::vector<const GSRecordedDraw*> made = dev->HandMadeDraws();
		ASSERT_EQ(made.size(), 1u);
		is_page_pass(*made[0], GSVector4i(64, 32, 128, 64));

		// Only the first pair gets the pass: the next one just skips.
		pair_and_next(32);
		EXPECT_EQ(Hw().drawn, (std::vector<bool>{true, false, true, true}));
		EXPECT_TRUE(dev->HandMadeDraws().empty());

		// A one-page copy from the page before the frame, two rows low: one sprite over the page, and
		// the pass over the source page 1 (row 0, column 1); the pair after it gets its pass again.
		const auto low_copy = [](int bottom)
		{
			Gif g = Base(Frame(0x102, 2, PSMCT32));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x2020, 2, PSMCT32));
			g.prim(PRIM_SPRITE | TME | FST);
			g.ad(GIF_A_D_REG_UV, 0);
			g.xyz2(0, 2);
			g.ad(GIF_A_D_REG_UV, 64 * 16 | (32ull * 16 << 16));
			g.xyz2(64, bottom);
			return g;
		};
		Hw().seen.clear();
		dev->draws.clear();
		Run(low_copy(33));
		EXPECT_TRUE(dev->HandMadeDraws().empty());
		Run(low_copy(34));
		ASSERT_EQ(Hw().seen.size(), 2u);
		EXPECT_EQ(Hw().seen[0].v[0].XYZ.Y, 2 * 16);
		const std::vector<GSVertex>& page = Hw().seen[1].v;
		ASSERT_EQ(page.size(), 2u);
		EXPECT_EQ(page[0].XYZ.Y, 0);
		EXPECT_EQ(page[1].XYZ.X, 64 * 16);
		EXPECT_EQ(page[1].XYZ.Y, 32 * 16);
		EXPECT_EQ(page[1].UV.V, 32 * 16);
		made = dev->HandMadeDraws();
		ASSERT_EQ(made.size(), 1u);
		is_page_pass(*made[0], GSVector4i(64, 0, 128, 32));
		pair_and_next(32);
		EXPECT_EQ(Hw().drawn, (std::vector<bool>{true, true, false, true}));
		EXPECT_EQ(dev->HandMadeDraws().size(), 1u);

		// Without the target the pair's last draw is drawn (from a fresh state, where the pair would
		// get its pass).
		g_texture_cache->RemoveAll(true, true, true);
		GSHwHack::ResetState();
		pair_and_next(32);
		EXPECT_EQ(Hw().drawn, Runs(0, 4));
		EXPECT_TRUE(dev->HandMadeDraws().empty());
	}

	// A 16-bit page copied as 64 sprites of 8 x 8 becomes one 32-bit sprite over half the height.
	TEST_F(HwHackDrawsTest, PageShufflePairFoldsASixteenBitPageCopy)
	{
		Select("GSC_PageShufflePair");
		const auto copy = [](u32 tbp)
		{
			Gif g = Base(Frame(0x100, 1, PSMCT16S));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(tbp, 1, PSMCT16S));
			g.prim(PRIM_SPRITE | TME | FST);
			for (int y = 0; y < 64; y += 8)
			{
				for (int x = 0; x < 64; x += 8)
				{
					g.ad(GIF_A_D_REG_UV, static_cast<u64>(x * 16) | (static_cast<u64>(y * 16) << 16));
					g.xyz2(x, y);
					g.ad(GIF_A_D_REG_UV, static_cast<u64>((x + 8) * 16) | (static_cast<u64>((y + 8) * 16) << 16));
					g.xyz2(x + 8, y + 8);
				}
			}
			return g;
		};
		Run(copy(0x2000)); // from the frame itself
		Run(copy(0x2400));
		ASSERT_EQ(Hw().seen.size(), 2u);
		EXPECT_EQ(Hw().seen[0].v.size(), 128u);
		EXPECT_EQ(Hw().seen[0].regs.FRAME.PSM, PSMCT16S);
		const DrawsHW::Seen& folded = Hw().seen[1];
		ASSERT_EQ(folded.v.size(), 2u);
		EXPECT_EQ(folded.regs.FRAME.PSM, PSMCT32);
		EXPECT_EQ(folded.regs.TEX0.PSM, PSMCT32);
		EXPECT_EQ(folded.v[0].XYZ.X, 0);
		EXPECT_EQ(folded.v[0].XYZ.Y, 0);
		EXPECT_EQ(folded.v[1].XYZ.X, 64 * 16);
		EXPECT_EQ(folded.v[1].XYZ.Y, 32 * 16);
		EXPECT_EQ(folded.v[1].UV.U, 64 * 16);
		EXPECT_EQ(folded.v[1].UV.V, 32 * 16);
	}

	// An 8-bit channel shuffle of a picture through its palette: with RGB masked, each of red, green
	// and blue goes into the alpha of a buffer of its own (half the display high, one after the
	// other from block 0); with another mask the palette is applied to the picture in place. The
	// rest of the shuffle, with the same mask, is skipped.
	TEST_F(HwHackDrawsTest, PaletteChannelSplitDrawsEachChannelThroughThePalette)
	{
		for (GSPCRTCDisplay& disp : Hw().GetPCRTC().display)
		{
			disp.enabled = true;
			disp.displayRect = GSVector4i(0, 0, 640, 448);
		}
		Hw().GetPCRTC().interlaceOn = true;
		ASSERT_EQ(Hw().GetPCRTC().GetResolution().x, 640);
		ASSERT_EQ(Hw().GetPCRTC().GetResolution().y, 448);
		Select("GSC_PaletteChannelSplit");
		// Columns width pixels wide over 64 x 32, reading the 8-bit view of the picture at 0x2000.
		const auto shuffle = [](u32 fbmsk, int width)
		{
			Gif g = Base(Frame(0x1C0, 10, PSMCT32, fbmsk));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x2000, 10, PSMT8) | (1ull << 34));
			g.prim(PRIM_SPRITE | TME | FST);
			for (int x = 0; x < 64; x += width)
			{
				g.ad(GIF_A_D_REG_UV, static_cast<u64>(x * 16));
				g.xyz2(x, 0);
				g.ad(GIF_A_D_REG_UV, static_cast<u64>((x + width) * 16) | (32ull * 16 << 16));
				g.xyz2(x + width, 32);
			}
			return g;
		};
		GSTextureCache::Target* src = MakeTarget(0x2000, 10, PSMCT32, 640, 448, GSTextureCache::ColorTarget);
		ASSERT_NE(src, nullptr);
		const int src_id = IdOf(src);

		// 16-pixel columns are no channel shuffle.
		Run(shuffle(0xFFFFFF, 16));
		EXPECT_EQ(Hw().drawn, Runs(0, 1));
		EXPECT_TRUE(dev->HandMadeDraws().empty());

		// RGB masked: three buffers 640 x 224, each 7 page rows of the picture's 10 pages apart.
		Hw().drawn.clear();
		Run(shuffle(0xFFFFFF, 8));
		const u64 draw_n = GSState::s_n;
		Run(shuffle(0xFFFFFF, 8));
		EXPECT_EQ(Hw().drawn, Runs(2, 0));
		const std::vector<const GSRecordedDraw*> made = dev->HandMadeDraws();
		ASSERT_EQ(made.size(), 3u);
		for (u32 i = 0; i < 3; i++)
		{
			SCOPED_TRACE(i);
			GSTextureCache::Target* t = TargetAt(i * 70 * 32, 10, GSTextureCache::ColorTarget);
			ASSERT_NE(t, nullptr);
			EXPECT_EQ(t->m_TEX0.PSM, PSMCT32);
			EXPECT_FALSE(t->m_alpha_scaled);
			EXPECT_EQ(t->m_alpha_max, 255);
			EXPECT_EQ(t->m_alpha_min, 0);
			EXPECT_TRUE(t->m_alpha_range);
			EXPECT_TRUE(t->m_alpha_high_valid && t->m_alpha_low_valid);
			EXPECT_TRUE(t->m_valid_rect.eq(GSVector4i(0, 0, 640, 224)));
			EXPECT_EQ(t->m_last_draw_number, draw_n);
			const GSRecordedDraw& d = *made[i];
			EXPECT_EQ(d.render_target_id, IdOf(t));
			EXPECT_EQ(d.texture_id, src_id);
			EXPECT_NE(d.palette_id, 0);
			EXPECT_EQ(d.config.ps.pal_fmt, 3u) << "the 8-bit index looked up, not drawn as it is";
			EXPECT_TRUE(d.QuadRect().eq(GSVector4i(0, 0, 640, 448))) << "over the picture";
			EXPECT_EQ(d.config.ps.channel, 1 + i) << "red, green, blue";
			EXPECT_EQ(d.config.colormask.wrgba(), WRITE_A);
			EXPECT_EQ(d.config.ps.tfx, 1u);
			EXPECT_EQ(d.config.ps.tcc, 1u);
		}

		// A draw that is no shuffle ends it and is drawn; then another mask: the picture through its
		// palette onto itself, RGB written.
		dev->draws.clear();
		Hw().drawn.clear();
		Run(Follower(PSMCT32));
		Run(shuffle(0xFF000000u, 8));
		EXPECT_EQ(Hw().drawn, (std::vector<bool>{true, false}));
		const std::vector<const GSRecordedDraw*> in_place = dev->HandMadeDraws();
		ASSERT_EQ(in_place.size(), 1u);
		EXPECT_EQ(in_place[0]->render_target_id, src_id);
		EXPECT_EQ(in_place[0]->config.ps.tex_is_fb, 1u);
		EXPECT_NE(in_place[0]->palette_id, 0);
		EXPECT_EQ(in_place[0]->config.ps.pal_fmt, 3u);
		EXPECT_EQ(in_place[0]->config.ps.channel, 5u);
		EXPECT_EQ(in_place[0]->config.colormask.wrgba(), WRITE_RGB);
		EXPECT_EQ(src->m_last_draw_number, GSState::s_n);

		// No picture to read: the shuffle is drawn.
		g_texture_cache->RemoveAll(true, true, true);
		dev->draws.clear();
		Hw().drawn.clear();
		Run(Follower(PSMCT32));
		Run(shuffle(0xFFFFFF, 8));
		EXPECT_EQ(Hw().drawn, Runs(0, 2));
		EXPECT_TRUE(dev->HandMadeDraws().empty());
	}
} // namespace
