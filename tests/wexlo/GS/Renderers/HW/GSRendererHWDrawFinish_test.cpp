// The last steps of the hardware draw's source and target stage, on batches that GIF packets build
// through the state machine: the full-screen sprite collapse, target growth with its valid, drawn and
// dirty areas, the channels a draw leaves valid, the overlap copy into a grown target, hardware mip
// levels, the target clear and the target update. The test fills the record of sources and targets
// that the stage receives (with targets and sources made by the texture cache) and watches what
// reaches the draw record.
#include "tests/wexlo/GS/GifBuilder.h"
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"
#include "tests/wexlo/GS/Renderers/HW/GSTextureCacheAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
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
	u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th, u32 tcc = 1)
	{
		return tbp | (static_cast<u64>(tbw) << 14) | (static_cast<u64>(psm) << 20) | (static_cast<u64>(tw) << 26) |
			(static_cast<u64>(th) << 30) | (static_cast<u64>(tcc) << 34);
	}
	GIFRegTEX0 Layout(u32 tbp, u32 tbw, u32 psm)
	{
		GIFRegTEX0 t = {};
		t.TBP0 = tbp;
		t.TBW = tbw;
		t.PSM = psm;
		return t;
	}
	constexpr u64 PRIM_SPRITE = 6, TME = 1 << 4, FST = 1 << 8;
	constexpr u32 PSMCT32 = 0x00, PSMCT16 = 0x02, PSMZ32 = 0x30;

	// A hardware renderer whose source and target stage is handed the record the test fills, runs the
	// finishing steps on it, and shows the record at the draw's submission.
	class FinishHW final : public GSRendererHW
	{
	public:
		// Runs after admission, in place of the lookups.
		std::function<void(FinishHW&, DrawDecisions&, DrawTargets&)> prepare;
		// Runs when the draw is handed on to configuration, before the clean-up.
		std::function<void(FinishHW&, DrawDecisions&, DrawTargets&)> on_submit;
		// Start at the layout step (the record's shuffle decisions being the test's).
		bool from_layout = false;
		int submitted = 0;
		int ended_early = 0;

		// The whole stage runs as the draw runs it (the record filled by its own lookups).
		bool whole_stage = false;

		void DrawSourcesAndTargets(DrawDecisions& d) override
		{
			if (whole_stage)
			{
				GSRendererHW::DrawSourcesAndTargets(d);
				return;
			}
			DrawTargets t;
			if (prepare)
				prepare(*this, d, t);
			if (!from_layout && !DrawShufflesAndLevels(d, t))
			{
				ended_early++;
				return;
			}
			DrawTargetLayout(d, t);
			DrawGrowTargets(d, t);
			DrawPrepareTargets(d, t);
			DrawSubmit(d, t);
		}
		void DrawSubmit(DrawDecisions& d, DrawTargets& t) override
		{
			submitted++;
			if (on_submit)
				on_submit(*this, d, t);
			// The draw ends with what the source and target stage left: configuration, submission
			// and bookkeeping are not what these tests look at.
			CleanupDraw(true);
		}

		using GSRendererHW::m_channel_shuffle_end_block;
		using GSRendererHW::m_channel_shuffle_fbmsk;
		using GSRendererHW::m_channel_shuffle_tbp;
		using GSRendererHW::m_draw_ctx;
		using GSRendererHW::m_level_range;
		using GSRendererHW::m_texture_shuffle;
		using GSState::m_active_indices;
		using GSState::m_active_vertices;
		using GSState::m_channel_shuffle;
		using GSState::m_draw_rect;
		using GSState::m_pcrtc;
		using GSState::m_primitive_cover;
		using GSState::m_temp_z_active;
		using GSState::m_vertex_trace;
	};

	class DrawFinishTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			saved_config = GSConfig;
			GSConfig = WexloConfig::GSOptions();
			auto device = std::make_unique<ProfileDevice>();
			device->SetFeatures(MetalProfile());
			dev = device.get();
			g_gs_device = std::move(device);
			MakeRenderer();
		}
		void TearDown() override
		{
			ExpectCacheBooksBalance();
			g_texture_cache->RemoveAll(true, true, true);
			EXPECT_EQ(g_texture_cache->GetTargetMemoryUsage(), 0u);
			EXPECT_EQ(g_texture_cache->GetSourceMemoryUsage(), 0u);
			EXPECT_EQ(g_texture_cache->GetTemporarySource(), nullptr);
			g_gs_renderer.reset();
			g_gs_device.reset();
			GSConfig = saved_config;
		}
		// The renderer the cache reads GS memory through, made after the options it reads at
		// construction are set.
		void MakeRenderer()
		{
			g_gs_renderer.reset();
			g_gs_renderer = std::make_unique<FinishHW>();
			g_texture_cache = std::make_unique<OpenTextureCache>();
		}

		FinishHW& Hw() { return static_cast<FinishHW&>(*g_gs_renderer); }
		OpenTextureCache& Cache() { return OpenedTextureCache(); }

		// Context 1 over the whole GS space, no XY offset, depth writes masked, depth test off.
		static Gif Base(u64 frame)
		{
			Gif g;
			g.ad(GIF_A_D_REG_PRMODECONT, 1);
			g.ad(GIF_A_D_REG_SCISSOR_1, (2047ull << 16) | (2047ull << 48));
			g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
			g.ad(GIF_A_D_REG_FRAME_1, frame);
			g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(0x3000 / 32, 0, true));
			g.ad(GIF_A_D_REG_TEST_1, 0);
			return g;
		}
		// One flat sprite over (x0, y0) - (x1, y1) in the colour.
		static void Sprite(Gif& g, int x0, int y0, int x1, int y1, u32 rgba = 0x80402010, u32 z = 5)
		{
			g.prim(PRIM_SPRITE);
			g.rgbaq(rgba);
			g.xyz2(x0, y0, z).xyz2(x1, y1, z);
		}
		void Run(const Gif& g)
		{
			gstest::Send(Hw(), g);
			Hw().Flush(GSState::FLUSH_RESET);
		}
		// A colour (or depth) target the cache makes for a layout, with the valid area given.
		GSTextureCache::Target* MakeTarget(
			u32 tbp, u32 tbw, u32 psm, GSVector2i size, GSVector4i valid, int type = GSTextureCache::ColorTarget)
		{
			GSTextureCache::Target* t = g_texture_cache->CreateTarget(
				Layout(tbp, tbw, psm), size, size, 1.0f, type, true, 0, false, false, false, GSVector4i::zero(), nullptr);
			EXPECT_NE(t, nullptr);
			if (t)
			{
				t->m_valid_rect = GSVector4i::zero();
				t->UpdateValidity(valid);
				t->m_drawn_since_readback = valid;
			}
			return t;
		}
		// The frame layout of the draw, as the colour-target lookup leaves it in the record.
		static GIFRegTEX0 FrameLayout(const FinishHW& hw)
		{
			const GIFRegFRAME& F = hw.m_draw_ctx.FRAME;
			return Layout(static_cast<u32>(F.FBP) * 32, static_cast<u32>(F.FBW), static_cast<u32>(F.PSM));
		}
		void Show640x448()
		{
			for (GSPCRTCDisplay& disp : Hw().m_pcrtc.display)
			{
				disp.enabled = true;
				disp.fbw = 10;
				disp.framebufferRect = GSVector4i(0, 0, 640, 448);
				disp.displayRect = GSVector4i(0, 0, 640, 448);
			}
		}

		ProfileDevice* dev = nullptr;
		WexloConfig::GSOptions saved_config;
	};

	TEST_F(DrawFinishTest, AFullScreenOfEqualSpritesBecomesOneSprite)
	{
		Show640x448();
		Hw().whole_stage = true;
		// The frame-buffer size the rows are measured against.
		ASSERT_EQ(Hw().m_pcrtc.GetFramebufferSize(-1), GSVector2i(640, 448));
		struct Row
		{
			int w, h;
			bool one_sprite;
		};
		for (const Row& row : {Row{640, 448, true}, Row{639, 448, true}, Row{641, 447, true}, Row{640, 449, true},
				 Row{642, 448, false}, Row{640, 446, false}})
		{
			SCOPED_TRACE(testing::Message() << row.w << "x" << row.h);
			// Four strips side by side in one colour; each vertex has a fog of its own, the first
			// corners depth 3, the second ones 7 (9 for the last strip).
			Gif g = Base(Frame(0, 11));
			g.prim(PRIM_SPRITE);
			g.rgbaq(0x80402010);
			const int q = row.w / 4;
			for (int i = 0; i < 4; i++)
			{
				g.ad(GIF_A_D_REG_FOG, static_cast<u64>(0x10 + 2 * i) << 56);
				g.xyz2(i * q, 0, 3);
				g.ad(GIF_A_D_REG_FOG, static_cast<u64>(0x11 + 2 * i) << 56);
				g.xyz2(i == 3 ? row.w : (i + 1) * q, row.h, i == 3 ? 9 : 7);
			}
			bool seen = false;
			Hw().on_submit = [&](FinishHW& hw, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets&)
			{
				seen = true;
				ASSERT_EQ(hw.m_primitive_cover, GSState::CoverFull);
				const GSVertexBuffer& vb = *hw.m_active_vertices;
				const GSIndexBuffer& ib = *hw.m_active_indices;
				if (!row.one_sprite)
				{
					EXPECT_EQ(ib.tail, 8u);
					return;
				}
				ASSERT_EQ(ib.tail, 2u);
				EXPECT_EQ(vb.tail, 2u);
				EXPECT_EQ(ib.buff[0], 0u);
				EXPECT_EQ(ib.buff[1], 1u);
				const GSVertex& v0 = vb.buff[0];
				const GSVertex& v1 = vb.buff[1];
				// Vertex 0 keeps its corner and takes vertex 1's depth, colour and fog.
				EXPECT_EQ(v0.XYZ.X, 0u);
				EXPECT_EQ(v0.XYZ.Y, 0u);
				EXPECT_EQ(v0.XYZ.Z, 7u);
				EXPECT_EQ(v0.FOG, 0x11u);
				EXPECT_EQ(v0.RGBAQ.R, 0x10u);
				EXPECT_EQ(v0.RGBAQ.A, 0x80u);
				// Vertex 1 takes the far corner of the last strip.
				EXPECT_EQ(v1.XYZ.X, static_cast<u32>(16 * row.w));
				EXPECT_EQ(v1.XYZ.Y, static_cast<u32>(16 * row.h));
				EXPECT_EQ(v1.XYZ.Z, 7u);
				EXPECT_EQ(v1.FOG, 0x11u);
				EXPECT_EQ(hw.m_vertex_trace.m_eq & 0xFFFFu, 0xFFFFu);
			};
			Run(g);
			EXPECT_TRUE(seen);
		}
	}
	// Rows on one 640-wide frame at page 0; the record's target is made fresh for each.
	struct GrowRow
	{
		const char* what;
		GSVector2i t_size;
		bool dirty;      // the target follows GS memory somewhere already
		bool keeps;      // the draw keeps what it covers
		GSVector2i size; // the target's size after the step
		bool band;       // the grown band came from GS memory
	};

	TEST_F(DrawFinishTest, ATargetGrowsToTheDrawUpTo2048WithTheBandItGainedFromMemory)
	{
		const GrowRow rows[] = {
			{"grown, following memory, kept", {640, 448}, true, true, {640, 448}, true},
			{"grown, nothing dirty", {640, 448}, false, true, {640, 448}, false},
			{"grown, overwritten", {640, 448}, true, false, {640, 448}, false},
			{"no taller than 2048", {640, 3000}, true, true, {640, 2048}, true},
		};
		for (const GrowRow& row : rows)
		{
			SCOPED_TRACE(row.what);
			g_texture_cache->RemoveAll(true, true, true);
			GSTextureCache::Target* rt = MakeTarget(0, 10, PSMCT32, {640, 224}, GSVector4i(0, 0, 640, 224));
			ASSERT_NE(rt, nullptr);
			if (row.dirty)
				GSTextureCache::AddDirtyRectTarget(rt, GSVector4i(0, 0, 64, 32), PSMCT32, 10, 0xF, false);
			Hw().prepare = [&](FinishHW& hw, GSRendererHW::DrawDecisions& d, GSRendererHW::DrawTargets& t)
			{
				d.mem_clear = 0;
				d.preserve_rt_color = row.keeps;
				d.preserve_rt_alpha = false;
				// Drawn by this draw already: no update from memory empties the dirty list here.
				rt->m_last_draw_number = GSState::s_n;
				t.rt = rt;
				t.rt_TEX0 = FrameLayout(hw);
				t.t_size = row.t_size;
			};
			bool seen = false;
			Hw().on_submit = [&](FinishHW&, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets& t)
			{
				seen = true;
				ASSERT_EQ(t.rt, rt);
				EXPECT_EQ(rt->m_unscaled_size, row.size);
				EXPECT_EQ(rt->m_texture->GetSize(), row.size);
				// The draw's area is valid and drawn now.
				EXPECT_TRUE(rt->m_valid_rect.eq(GSVector4i(0, 0, 640, 448)));
				EXPECT_TRUE(rt->m_drawn_since_readback.eq(GSVector4i(0, 0, 640, 448)));
				const GSVector4i band(0, 224, row.size.x, row.size.y);
				const GSVector4i total = rt->m_dirty_rects.GetTotalRect(rt->m_TEX0, rt->m_unscaled_size);
				EXPECT_EQ(!total.rintersect(band).rempty(), row.band);
				if (row.band)
				{
					EXPECT_TRUE(total.rintersect(band).eq(band));
					EXPECT_EQ(g_texture_cache->GetTargetSize(0, 10, PSMCT32, 0, 0, false), row.size);
				}
			};
			Gif g = Base(Frame(0, 10));
			Sprite(g, 0, 0, 640, 448);
			Run(g);
			EXPECT_TRUE(seen);
		}
	}

	TEST_F(DrawFinishTest, TheValidAreaGrowsOnlyWhenTheDrawMayGrowIt)
	{
		struct Row
		{
			const char* what;
			std::function<void(FinishHW&, GSRendererHW::DrawDecisions&)> set;
			bool grows;
		};
		auto alpha_never = [](u32 afail)
		{
			return [afail](FinishHW& hw, GSRendererHW::DrawDecisions&)
			{
				hw.m_draw_ctx.TEST.ATE = 1;
				hw.m_draw_ctx.TEST.ATST = 0;
				hw.m_draw_ctx.TEST.AFAIL = afail;
			};
		};
		auto clear_under = [](int display_h)
		{
			return [display_h](FinishHW& hw, GSRendererHW::DrawDecisions& d)
			{
				d.mem_clear = 1;
				for (GSPCRTCDisplay& disp : hw.m_pcrtc.display)
				{
					disp.enabled = true;
					disp.displayRect = GSVector4i(0, 0, 640, display_h);
				}
				ASSERT_EQ(hw.m_pcrtc.GetResolution().y, display_h);
			};
		};
		const Row rows[] = {
			{"a plain draw", [](FinishHW&, GSRendererHW::DrawDecisions&) {}, true},
			{"every channel masked", [](FinishHW& hw, GSRendererHW::DrawDecisions&) { hw.m_draw_ctx.FRAME.FBMSK = 0xFFFFFFFFu; },
				false},
			{"alpha test failing into the frame", alpha_never(1), true},
			{"alpha test failing into RGB", alpha_never(3), true},
			{"alpha test failing, nothing kept", alpha_never(0), false},
			{"a clear within twice the display", clear_under(224), true},
			{"a clear past twice the display", clear_under(200), false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			g_texture_cache->RemoveAll(true, true, true);
			GSTextureCache::Target* rt = MakeTarget(0, 10, PSMCT32, {640, 448}, GSVector4i(0, 0, 640, 224));
			ASSERT_NE(rt, nullptr);
			Hw().prepare = [&](FinishHW& hw, GSRendererHW::DrawDecisions& d, GSRendererHW::DrawTargets& t)
			{
				d.mem_clear = 0;
				d.preserve_rt_color = d.preserve_rt_alpha = true; // no clear in place
				row.set(hw, d);
				t.rt = rt;
				t.rt_TEX0 = FrameLayout(hw);
				t.t_size = GSVector2i(640, 448);
			};
			Hw().on_submit = nullptr;
			Gif g = Base(Frame(0, 10));
			Sprite(g, 0, 0, 640, 448);
			Run(g);
			EXPECT_TRUE(rt->m_valid_rect.eq(row.grows ? GSVector4i(0, 0, 640, 448) : GSVector4i(0, 0, 640, 224)));
		}
	}

	TEST_F(DrawFinishTest, AShuffleMarksTheChannelsItsSixteenBitMaskWrites)
	{
		struct Row
		{
			const char* what;
			bool shuffle;
			u32 fpsm, fbmsk;
			bool alpha_low, alpha_high, rgb;
		};
		const Row rows[] = {
			{"shuffle writing everything", true, PSMCT16, 0x00000000u, true, true, true},
			// 0x00FFFFFF keeps only the 16-bit alpha bit written: 5:5:5:1 mask 0x7FFF7FFF.
			{"shuffle writing the 16-bit alpha bit", true, PSMCT16, 0x00FFFFFFu, false, true, true},
			{"shuffle writing nothing", true, PSMCT16, 0xFFFFFFFFu, false, false, false},
			{"32-bit draw keeping its alpha", false, PSMCT32, 0xFF000000u, false, false, true},
		};
		Hw().from_layout = true;
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			g_texture_cache->RemoveAll(true, true, true);
			GSTextureCache::Target* rt = MakeTarget(0, 10, PSMCT32, {640, 448}, GSVector4i(0, 0, 640, 448));
			ASSERT_NE(rt, nullptr);
			rt->m_alpha_low_valid = rt->m_alpha_high_valid = rt->m_rgb_valid = false;
			Hw().prepare = [&](FinishHW& hw, GSRendererHW::DrawDecisions& d, GSRendererHW::DrawTargets& t)
			{
				d.mem_clear = 0;
				hw.m_draw_ctx.FRAME.PSM = row.fpsm;
				hw.m_draw_ctx.FRAME.FBMSK = row.fbmsk;
				hw.m_texture_shuffle = {row.shuffle ? 2u : 0u, 0, false};
				t.rt = rt;
				t.rt_TEX0 = Layout(0, 10, PSMCT32);
				t.t_size = GSVector2i(640, 448);
			};
			Gif g = Base(Frame(0, 10));
			Sprite(g, 0, 0, 64, 32);
			Run(g);
			EXPECT_EQ(rt->m_alpha_low_valid, row.alpha_low);
			EXPECT_EQ(rt->m_alpha_high_valid, row.alpha_high);
			EXPECT_EQ(rt->m_rgb_valid, row.rgb);
			EXPECT_TRUE(rt->m_32bit_format);
			EXPECT_EQ(rt->m_TEX0.PSM, PSMCT32);
		}
	}

	TEST_F(DrawFinishTest, WithTexturesInsideTargetsAGrownTargetTakesTheTargetBelowItsOldBottom)
	{
		GSConfig.UserHacks_TextureInsideRt = 1;
		struct Row
		{
			const char* what;
			int inner_width; // 704 reaches past the outer row of pages: it cannot be folded in
			bool folded;
		};
		for (const Row& row : {Row{"folded in", 640, true}, Row{"left beside", 704, false}})
		{
			SCOPED_TRACE(row.what);
			g_texture_cache->RemoveAll(true, true, true);
			GSTextureCache::Target* rt = MakeTarget(0, 10, PSMCT32, {640, 224}, GSVector4i(0, 0, 640, 224));
			// Seven page rows down: the band the outer target gains.
			GSTextureCache::Target* inner =
				MakeTarget(70 * 32, 10, PSMCT32, {row.inner_width, 32}, GSVector4i(0, 0, row.inner_width, 32));
			ASSERT_TRUE(rt && inner);
			g_gs_device->ClearRenderTarget(rt->m_texture, 0x01010101u);
			g_gs_device->ClearRenderTarget(inner->m_texture, 0x11223344u);
			Hw().prepare = [&](FinishHW& hw, GSRendererHW::DrawDecisions& d, GSRendererHW::DrawTargets& t)
			{
				d.mem_clear = 0;
				d.preserve_rt_color = d.preserve_rt_alpha = true;
				t.rt = rt;
				t.rt_TEX0 = FrameLayout(hw);
				t.t_size = GSVector2i(640, 448);
			};
			GSTextureCache::Target* overlap = reinterpret_cast<GSTextureCache::Target*>(1);
			Hw().on_submit = [&](FinishHW&, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets& t)
			{ overlap = t.rt_overlap; };
			Gif g = Base(Frame(0, 10));
			Sprite(g, 0, 0, 640, 448);
			Run(g);
			ASSERT_EQ(rt->m_unscaled_size, GSVector2i(640, 448));
			const GSTextureCPU& tex = *static_cast<const GSTextureCPU*>(rt->m_texture);
			EXPECT_EQ(tex.PixelRGBA8(5, 100), 0x01010101u);
			EXPECT_EQ(tex.PixelRGBA8(5, 230), 0x11223344u);
			EXPECT_EQ(tex.PixelRGBA8(639, 255), 0x11223344u);
			const std::vector<GSTextureCache::Target*> listed = Cache().Targets(GSTextureCache::ColorTarget);
			if (row.folded)
			{
				EXPECT_EQ(overlap, nullptr);
				EXPECT_EQ(listed, std::vector<GSTextureCache::Target*>{rt});
			}
			else
			{
				EXPECT_EQ(overlap, inner);
				EXPECT_EQ(listed.size(), 2u);
			}
		}
	}
	TEST_F(DrawFinishTest, HardwareMipLevelsComeFromTheirOwnAddresses)
	{
		for (const bool hw_mipmap : {true, false})
		{
			SCOPED_TRACE(hw_mipmap ? "hardware mipmapping" : "no hardware mipmapping");
			GSConfig.hw_mipmap = hw_mipmap;
			GSConfig.texture_preloading = 0;
			MakeRenderer();
			// Levels of a 64 x 64 texture at 0x1000: level 1 at 0x1400, level 2 at 0x1600, one colour each.
			GSLocalMemory& mem = Hw().GetLocalMemory();
			const auto fill = [&](u32 bp, int size, u32 c)
			{
				for (int y = 0; y < size; y++)
					for (int x = 0; x < size; x++)
						(mem.*GSLocalMemory::m_psm[PSMCT32].writePixel)(x, y, c, bp, 1);
			};
			fill(0x1000, 64, 0xFF0000FFu);
			fill(0x1400, 32, 0xFF00FF00u);
			fill(0x1600, 16, 0xFFFF0000u);

			GSTextureCache::Source* src = nullptr;
			GSVector4 t_min, t_max;
			Hw().prepare = [&](FinishHW& hw, GSRendererHW::DrawDecisions& d, GSRendererHW::DrawTargets& t)
			{
				d.mem_clear = 0;
				const GSVector2i lod(0, 2);
				src = g_texture_cache->LookupSource(true, hw.m_draw_ctx.TEX0, hw.m_draw_ctx.TEXA, hw.m_draw_ctx.CLAMP,
					GSVector4i(0, 0, 64, 64), &lod, false, false, hw.m_draw_ctx.FRAME, true, true);
				ASSERT_NE(src, nullptr);
				t.src = src;
				t.lod = lod;
				hw.m_level_range[0] = 0;
				hw.m_level_range[1] = 2;
				t_min = hw.m_vertex_trace.m_min.t;
				t_max = hw.m_vertex_trace.m_max.t;
			};
			bool seen = false;
			Hw().on_submit = [&](FinishHW& hw, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets&)
			{
				seen = true;
				EXPECT_EQ(hw.IsMipMapActive(), hw_mipmap);
				EXPECT_TRUE((hw.m_vertex_trace.m_min.t == t_min).alltrue());
				EXPECT_TRUE((hw.m_vertex_trace.m_max.t == t_max).alltrue());
				GSTextureCPU& tex = *static_cast<GSTextureCPU*>(src->m_texture);
				ASSERT_GE(tex.GetMipmapLevels(), 3);
				if (hw_mipmap)
				{
					EXPECT_EQ(src->m_level_TEX0[1].TBP0, 0x1400u);
					EXPECT_EQ(src->m_level_TEX0[1].TW, 5u);
					EXPECT_EQ(src->m_level_TEX0[2].TBP0, 0x1600u);
					EXPECT_EQ(src->m_level_TEX0[2].TW, 4u);
					EXPECT_EQ(src->m_TEX0.TBP0, 0x1000u);
					u32 l1, l2;
					std::memcpy(&l1, tex.Texels(1), 4);
					std::memcpy(&l2, tex.Texels(2) + 4 * 15 + static_cast<size_t>(tex.Pitch(2)) * 15, 4);
					EXPECT_EQ(l1, 0xFF00FF00u);
					EXPECT_EQ(l2, 0xFFFF0000u);
					// The levels are the GS's own: nothing generates them from level 0.
					const size_t before = dev->Count("GenerateMipmap");
					tex.GenerateMipmapsIfNeeded();
					EXPECT_EQ(dev->Count("GenerateMipmap"), before);
				}
				else
				{
					EXPECT_EQ(src->m_level_TEX0[1].TBP0, 0u);
					EXPECT_EQ(src->m_level_TEX0[2].TBP0, 0u);
				}
			};
			Gif g = Base(Frame(0x2000 / 32, 1));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x1000, 1, PSMCT32, 6, 6));
			// MXL 2, nearest within a level and between levels, the level fixed at K = 1.
			g.ad(GIF_A_D_REG_TEX1_1, 1ull | (2ull << 2) | (2ull << 6) | (16ull << 32));
			g.ad(GIF_A_D_REG_MIPTBP1_1, 0x1400ull | (1ull << 14) | (0x1600ull << 20) | (1ull << 34));
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(0x80808080);
			g.ad(GIF_A_D_REG_UV, 0);
			g.xyz2(0, 0, 5);
			g.ad(GIF_A_D_REG_UV, 1024ull | (1024ull << 16));
			g.xyz2(64, 64, 5);
			Run(g);
			EXPECT_TRUE(seen);
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	TEST_F(DrawFinishTest, AClearOfTheWholeTargetIsDoneInPlaceOnlyWhenNothingMustSurvive)
	{
		struct Row
		{
			const char* what;
			GSVector4i valid;
			bool keep_alpha;
			bool safe_features_off;
			bool cleared;
		};
		const Row rows[] = {
			{"whole target", GSVector4i(0, 0, 64, 32), false, false, true},
			{"its alpha must survive", GSVector4i(0, 0, 64, 32), true, false, false},
			{"the draw misses part of it", GSVector4i(0, 0, 64, 64), false, false, false},
			{"safe features off", GSVector4i(0, 0, 64, 32), false, true, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			GSConfig.UserHacks_Disable_Safe_Features = row.safe_features_off;
			g_texture_cache->RemoveAll(true, true, true);
			GSTextureCache::Target* rt = MakeTarget(0, 1, PSMCT32, {64, 64}, row.valid);
			ASSERT_NE(rt, nullptr);
			g_gs_device->ClearRenderTarget(rt->m_texture, 0x01010101u);
			rt->m_alpha_scaled = false;
			bool cleared = false;
			int mem_clear = -1;
			Hw().prepare = [&](FinishHW& hw, GSRendererHW::DrawDecisions& d, GSRendererHW::DrawTargets& t)
			{
				mem_clear = d.mem_clear;
				d.preserve_rt_alpha = row.keep_alpha;
				t.rt = rt;
				t.rt_TEX0 = FrameLayout(hw);
				t.t_size = GSVector2i(64, 64);
			};
			Hw().on_submit = [&](FinishHW&, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets& t)
			{ cleared = t.target_cleared; };
			Gif g = Base(Frame(0, 1));
			Sprite(g, 0, 0, 64, 32, 0x40102030);
			Run(g);
			EXPECT_EQ(mem_clear, 1);
			EXPECT_EQ(cleared, row.cleared);
			// Alpha 0x40 is held doubled.
			EXPECT_EQ(rt->m_texture->GetClearColor(), row.cleared ? 0x80102030u : 0x01010101u);
			EXPECT_EQ(rt->m_alpha_scaled, row.cleared);
		}
	}

	TEST_F(DrawFinishTest, ATargetDrawnEarlierTakesWhatGSMemoryHoldsUnderTheDraw)
	{
		struct Row
		{
			const char* what;
			GSVector4i dirty;
			bool drawn_by_this_draw;
			bool shuffle;
			u32 fbmsk;
			u32 vertex_alpha;
			bool fba;
			bool updated;
			bool alpha_scaled; // alpha up to 128 may be held doubled when the draw needs no more
		};
		const GSVector4i under(0, 0, 64, 32), beside(0, 32, 64, 64);
		const Row rows[] = {
			{"dirty under the draw", under, false, false, 0, 0x80, false, true, true},
			{"drawn alpha above 1.0", under, false, false, 0, 0x81, false, true, false},
			{"alpha raised by FBA", under, false, false, 0, 0x10, true, true, false},
			{"top bits masked", under, false, false, 0xFF000000u, 0x80, false, true, false},
			{"dirty beside the draw", beside, false, false, 0, 0x80, false, false, false},
			{"drawn by this very draw", under, true, false, 0, 0x80, false, false, false},
			{"a texture shuffle", under, false, true, 0, 0x80, false, false, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			g_texture_cache->RemoveAll(true, true, true);
			GSLocalMemory& mem = Hw().GetLocalMemory();
			for (int y = 0; y < 64; y++)
				for (int x = 0; x < 64; x++)
					(mem.*GSLocalMemory::m_psm[PSMCT32].writePixel)(x, y, 0x40112233u, 0, 1);
			GSTextureCache::Target* rt = MakeTarget(0, 1, PSMCT32, {64, 32}, GSVector4i(0, 0, 64, 32));
			ASSERT_NE(rt, nullptr);
			if (row.dirty.w > 32)
			{
				rt->ResizeTexture(64, 64);
				rt->m_valid_rect = GSVector4i::zero();
				rt->UpdateValidity(GSVector4i(0, 0, 64, 64));
			}
			GSTextureCache::AddDirtyRectTarget(rt, row.dirty, PSMCT32, 1, 0xF, false);
			rt->m_alpha_scaled = false;
			Hw().from_layout = row.shuffle;
			Hw().prepare = [&](FinishHW& hw, GSRendererHW::DrawDecisions& d, GSRendererHW::DrawTargets& t)
			{
				d.mem_clear = 0;
				d.preserve_rt_color = d.preserve_rt_alpha = true;
				hw.m_draw_ctx.FRAME.FBMSK = row.fbmsk;
				hw.m_texture_shuffle = {row.shuffle ? 2u : 0u, 0, false};
				ASSERT_GT(GSState::s_n, 0u);
				rt->m_last_draw_number = row.drawn_by_this_draw ? GSState::s_n : GSState::s_n - 1;
				t.rt = rt;
				t.rt_TEX0 = rt->m_TEX0;
				t.t_size = rt->m_unscaled_size;
			};
			Hw().on_submit = nullptr;
			Gif g = Base(Frame(0, 1, PSMCT32, row.fbmsk));
			g.ad(GIF_A_D_REG_FBA_1, row.fba ? 1 : 0);
			Sprite(g, 0, 0, 64, 32, (row.vertex_alpha << 24) | 0x808080u);
			Run(g);
			EXPECT_EQ(rt->m_dirty_rects.empty(), row.updated);
			if (row.updated)
			{
				EXPECT_EQ(rt->m_alpha_scaled, row.alpha_scaled);
				EXPECT_EQ(static_cast<const GSTextureCPU*>(rt->m_texture)->PixelRGBA8(3, 3),
					row.alpha_scaled ? 0x80112233u : 0x40112233u);
			}
		}
		Hw().from_layout = false;
	}
	TEST_F(DrawFinishTest, ATextureDrawnJustBeforeIsSampledFromItsTargetAtTheTargetsScale)
	{
		GSConfig.upscale_multiplier = 2.0f;
		MakeRenderer();
		Hw().whole_stage = true;
		std::vector<GSRendererHW::DrawTargets> seen;
		Hw().on_submit = [&](FinishHW&, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets& t) { seen.push_back(t); };
		// GS memory under the texture holds something else than what the first draw leaves there.
		GSLocalMemory& mem = Hw().GetLocalMemory();
		for (int y = 0; y < 64; y++)
			for (int x = 0; x < 64; x++)
				(mem.*GSLocalMemory::m_psm[PSMCT32].writePixel)(x, y, 0xFF0000FFu, 0x800, 1);

		// Draw 1: a picture into the buffer at block 0x800, blended so that it is no clear.
		Gif g = Base(Frame(0x800 / 32, 1));
		g.ad(GIF_A_D_REG_ALPHA_1, 0x44ull | (0x80ull << 32)); // (Cs - Cd) * As + Cd
		g.prim(PRIM_SPRITE | (1 << 6));
		g.rgbaq(0x80204060);
		g.xyz2(0, 0, 5).xyz2(64, 64, 5);
		Run(g);
		ASSERT_EQ(seen.size(), 1u);
		GSTextureCache::Target* drawn = seen[0].rt;
		ASSERT_NE(drawn, nullptr);
		EXPECT_EQ(drawn->m_TEX0.TBP0, 0x800u);
		EXPECT_EQ(drawn->m_scale, 2.0f);
		EXPECT_TRUE(drawn->m_valid_rect.eq(GSVector4i(0, 0, 64, 64)));

		// Draw 2 samples that buffer into another one.
		const size_t uploads_before = dev->Count("Update");
		Gif g2 = Base(Frame(0x1000 / 32, 1));
		g2.ad(GIF_A_D_REG_TEX0_1, Tex0(0x800, 1, PSMCT32, 6, 6));
		g2.ad(GIF_A_D_REG_TEX1_1, 0);
		g2.prim(PRIM_SPRITE | TME | FST);
		g2.rgbaq(0x80808080);
		g2.ad(GIF_A_D_REG_UV, 0);
		g2.xyz2(0, 0, 5);
		g2.ad(GIF_A_D_REG_UV, 1024ull | (1024ull << 16));
		g2.xyz2(64, 64, 5);
		Run(g2);
		ASSERT_EQ(seen.size(), 2u);
		const GSRendererHW::DrawTargets& t = seen[1];
		ASSERT_NE(t.src, nullptr);
		ASSERT_NE(t.rt, nullptr);
		EXPECT_NE(t.rt, drawn);
		EXPECT_EQ(t.src->m_origin_target, drawn);
		EXPECT_TRUE(t.src->m_made_from_target);
		EXPECT_EQ(t.src->m_scale, 2.0f);
		EXPECT_EQ(t.scale, 2.0f);
		// Nothing was read out of GS memory for it.
		EXPECT_EQ(dev->Count("Update"), uploads_before);
	}
	TEST_F(DrawFinishTest, ADepthTargetGrowsWithItsTemporaryDepthTextureAndTakesTheDrawAtItsOwnOffset)
	{
		for (const bool fail : {false, true})
		{
			SCOPED_TRACE(fail ? "no texture for the temporary depth" : "temporary depth re-made");
			g_texture_cache->RemoveAll(true, true, true);
			GSTextureCache::Target* rt = MakeTarget(0, 10, PSMCT32, {640, 448}, GSVector4i(0, 0, 640, 448));
			GSTextureCache::Target* ds =
				MakeTarget(0x2000, 10, PSMZ32, {640, 448}, GSVector4i(0, 0, 640, 224), GSTextureCache::DepthTarget);
			ASSERT_TRUE(rt && ds);
			// The depth buffer starts one page row into its target; the frame at its target's base.
			GSTexture* temp = g_gs_device->CreateDepthStencil(640, 224, true, false);
			ASSERT_NE(temp, nullptr);
			g_texture_cache->SetTemporaryZ(temp);
			g_texture_cache->SetTemporaryZInfo(0x2000, 0, 32);
			Hw().prepare = [&](FinishHW& hw, GSRendererHW::DrawDecisions& d, GSRendererHW::DrawTargets& t)
			{
				d.mem_clear = 0;
				d.preserve_rt_color = d.preserve_rt_alpha = d.preserve_depth = true;
				hw.m_draw_ctx.ZBUF.ZBP = (0x2000 + 10 * 32) / 32;
				hw.m_draw_ctx.ZBUF.PSM = PSMZ32;
				hw.m_draw_ctx.ZBUF.ZMSK = 0;
				hw.m_temp_z_active = true;
				rt->m_last_draw_number = ds->m_last_draw_number = GSState::s_n;
				t.rt = rt;
				t.ds = ds;
				t.rt_TEX0 = FrameLayout(hw);
				t.t_size = GSVector2i(640, 448);
				t.temp_z = true;
				// Nothing in the pool to fall back on.
				g_gs_device->PurgePool();
				dev->fail_create_surface = fail ? 2 : 0;
			};
			Gif g = Base(Frame(0, 10));
			Sprite(g, 0, 0, 640, 200);
			const std::string log = CaptureLog([&] { Run(g); });
			dev->fail_create_surface = 0;
			EXPECT_EQ(log.find("HW: Temporary depth buffer creation failed.") != std::string::npos, fail);
			GSTexture* now = g_texture_cache->GetTemporaryZ();
			ASSERT_NE(now, nullptr);
			if (fail)
			{
				EXPECT_EQ(now, temp);
				EXPECT_EQ(now->GetSize(), GSVector2i(640, 224));
			}
			else
			{
				EXPECT_NE(now, temp);
				EXPECT_EQ(now->GetSize(), GSVector2i(640, 448));
			}
			// The draw's rows 0-200 are rows 32-232 of the depth target.
			EXPECT_TRUE(ds->m_valid_rect.eq(GSVector4i(0, 0, 640, 232)));
			EXPECT_TRUE(rt->m_valid_rect.eq(GSVector4i(0, 0, 640, 448)));
		}
	}

	// They do not grow, but the draw is recorded in them: a read-back must return what it wrote.
	TEST_F(DrawFinishTest, UnderAStencilledDestinationAlphaTestBothTargetsOnlyTakeTheLargerSize)
	{
		GSTextureCache::Target* rt = MakeTarget(0, 10, PSMCT32, {640, 224}, GSVector4i(0, 0, 640, 224));
		GSTextureCache::Target* ds =
			MakeTarget(0x2000, 10, PSMZ32, {512, 448}, GSVector4i(0, 0, 512, 448), GSTextureCache::DepthTarget);
		ASSERT_TRUE(rt && ds);
		Hw().prepare = [&](FinishHW& hw, GSRendererHW::DrawDecisions& d, GSRendererHW::DrawTargets& t)
		{
			d.mem_clear = 0;
			d.preserve_rt_color = d.preserve_rt_alpha = d.preserve_depth = true;
			hw.m_draw_ctx.TEST.DATE = 1;
			hw.m_draw_ctx.TEST.DATM = 1;
			rt->m_last_draw_number = ds->m_last_draw_number = GSState::s_n;
			t.rt = rt;
			t.ds = ds;
			t.rt_TEX0 = FrameLayout(hw);
			t.t_size = GSVector2i(1024, 1024);
		};
		Gif g = Base(Frame(0, 10));
		Sprite(g, 0, 0, 640, 448);
		Run(g);
		EXPECT_EQ(rt->m_unscaled_size, GSVector2i(640, 448));
		EXPECT_EQ(ds->m_unscaled_size, GSVector2i(640, 448));
		EXPECT_TRUE(rt->m_valid_rect.eq(GSVector4i(0, 0, 640, 448)));
		EXPECT_TRUE(rt->m_drawn_since_readback.eq(GSVector4i(0, 0, 640, 448)));
	}
	TEST_F(DrawFinishTest, AChannelShuffleOverItsOwnFrameReadsTheFrameTargetInsteadOfGSMemory)
	{
		GSTextureCache::Target* rt = nullptr;
		GSTextureCache::Source* src = nullptr;
		Hw().prepare = [&](FinishHW& hw, GSRendererHW::DrawDecisions& d, GSRendererHW::DrawTargets& t)
		{
			d.mem_clear = 0;
			d.preserve_rt_color = d.preserve_rt_alpha = true;
			// The texture was decoded from GS memory before a target held the frame.
			src = g_texture_cache->LookupSource(true, hw.m_draw_ctx.TEX0, hw.m_draw_ctx.TEXA, hw.m_draw_ctx.CLAMP,
				GSVector4i(0, 0, 64, 32), nullptr, false, false, hw.m_draw_ctx.FRAME, true, true);
			ASSERT_NE(src, nullptr);
			ASSERT_EQ(src->m_origin_target, nullptr);
			rt = MakeTarget(0, 1, PSMCT32, {64, 64}, GSVector4i(0, 0, 64, 64));
			rt->m_last_draw_number = GSState::s_n;
			t.src = src;
			t.rt = rt;
			t.rt_TEX0 = FrameLayout(hw);
			t.t_size = GSVector2i(64, 64);
		};
		bool seen = false;
		Hw().on_submit = [&](FinishHW& hw, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets& t)
		{
			seen = true;
			ASSERT_EQ(t.src, src);
			EXPECT_TRUE(hw.m_channel_shuffle);
			EXPECT_EQ(hw.m_channel_shuffle_fbmsk, 0x00FFFFFFu);
			EXPECT_EQ(hw.m_channel_shuffle_tbp, 0u);
			EXPECT_EQ(hw.m_channel_shuffle_end_block, rt->UnwrappedLastBlock());
			EXPECT_EQ(src->m_origin_target, rt);
			EXPECT_TRUE(src->m_made_from_target);
			EXPECT_EQ(src->m_texture, rt->m_texture);
			EXPECT_TRUE(src->m_shared_texture);
			// Its decoded texture is let go of; what it reads comes into the target from GS memory.
			EXPECT_EQ(src->m_hash_cache_entry, nullptr);
			EXPECT_FALSE(rt->m_dirty_rects.empty());
			ExpectCacheBooksBalance();
		};
		Gif g = Base(Frame(0, 1, PSMCT32, 0x00FFFFFF));
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(0, 1, 0x13, 6, 6));
		g.ad(GIF_A_D_REG_CLAMP_1, 2ull | (2ull << 2)); // region clamp both ways
		g.prim(PRIM_SPRITE | TME | FST);
		g.rgbaq(0x80808080);
		g.ad(GIF_A_D_REG_UV, 0);
		g.xyz2(0, 0, 5);
		g.ad(GIF_A_D_REG_UV, 1024ull | (512ull << 16));
		g.xyz2(64, 32, 5);
		Run(g);
		EXPECT_TRUE(seen);
	}
	TEST_F(DrawFinishTest, ADrawReadingItsTargetInTheOtherPixelSizeKeepsThePictureForItsSource)
	{
		Hw().from_layout = true;
		for (const int height : {32, 2048})
		{
			SCOPED_TRACE(testing::Message() << "target " << height << " rows");
			g_texture_cache->RemoveAll(true, true, true);
			GSTextureCache::Target* rt = MakeTarget(0, 1, PSMCT32, {64, height}, GSVector4i(0, 0, 64, 32));
			ASSERT_NE(rt, nullptr);
			rt->m_last_draw_number = GSState::s_n;
			GIFRegTEX0 tex = Layout(0, 1, PSMCT16);
			tex.TW = 6;
			tex.TH = 5;
			// A 16-bit view of the 32-bit picture, sampled in place.
			GSTextureCache::Source* src =
				g_texture_cache->CreateSource(tex, GIFRegTEXA{}, GIFRegCLAMP{}, rt, 0, 16, nullptr, nullptr, nullptr, {});
			ASSERT_NE(src, nullptr);
			ASSERT_TRUE(src->m_shared_texture && src->m_32bit_format);
			GSTexture* picture = rt->m_texture;
			Hw().prepare = [&](FinishHW& hw, GSRendererHW::DrawDecisions& d, GSRendererHW::DrawTargets& t)
			{
				d.mem_clear = 0;
				d.preserve_rt_color = d.preserve_rt_alpha = true;
				hw.m_draw_ctx.TEX0 = tex;
				hw.m_texture_shuffle = {};
				t.src = src;
				t.rt = rt;
				t.rt_TEX0 = FrameLayout(hw);
				t.t_size = rt->m_unscaled_size;
			};
			bool seen = false;
			Hw().on_submit = [&](FinishHW&, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets&)
			{
				seen = true;
				if (height == 32)
				{
					// The 16-bit layout of the same memory is twice as tall.
					EXPECT_EQ(rt->m_unscaled_size, GSVector2i(64, 64));
					EXPECT_NE(rt->m_texture, picture);
					EXPECT_EQ(src->m_texture, picture);
					EXPECT_FALSE(src->m_shared_texture);
					EXPECT_EQ(src->m_TEX0.PSM, PSMCT16);
					EXPECT_FALSE(src->m_32bit_format);
				}
				else
				{
					// No taller target can be had: the source goes on sharing the one texture.
					EXPECT_EQ(rt->m_texture, picture);
					EXPECT_EQ(src->m_texture, picture);
					EXPECT_TRUE(src->m_shared_texture);
				}
				ExpectCacheBooksBalance();
			};
			Gif g = Base(Frame(0, 1));
			Sprite(g, 0, 0, 64, 32);
			Run(g);
			EXPECT_TRUE(seen);
		}
		Hw().from_layout = false;
	}
} // namespace
