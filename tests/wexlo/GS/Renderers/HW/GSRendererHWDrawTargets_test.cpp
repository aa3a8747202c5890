// The draw's depth and colour targets, batch by batch through the state machine on the CPU test
// device: which target each draw gets, how a draw is moved onto a target whose base lies elsewhere
// (or how the target grows to start at the draw's buffer), what is created, and the temporary depth
// texture that frame and depth buffers at different offsets go through.
#include "tests/wexlo/GS/GifBuilder.h"
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"
#include "tests/wexlo/GS/Renderers/HW/GSTextureCacheAccess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using gstest::Gif;
	using Target = GSTextureCache::Target;
	using Source = GSTextureCache::Source;

	constexpr u32 PSMCT32 = 0x00, PSMZ32 = 0x30, PSMZ16 = 0x32;
	constexpr u64 PRIM_SPRITE = 6, TME = 1 << 4, FST = 1 << 8;
	// TEST: depth test GEQUAL, every other test off.
	constexpr u64 TEST_Z_GEQUAL = (1ull << 16) | (2ull << 17);
	constexpr u64 TEST_Z_ALWAYS = (1ull << 16) | (1ull << 17);

	u64 Frame(u32 fbp, u32 fbw, u32 psm = PSMCT32, u32 fbmsk = 0)
	{
		return fbp | (static_cast<u64>(fbw) << 16) | (static_cast<u64>(psm) << 24) | (static_cast<u64>(fbmsk) << 32);
	}
	u64 Zbuf(u32 zbp, u32 psm, bool zmsk)
	{
		return zbp | (static_cast<u64>(psm) << 24) | (static_cast<u64>(zmsk) << 32);
	}
	u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th)
	{
		return tbp | (static_cast<u64>(tbw) << 14) | (static_cast<u64>(psm) << 20) | (static_cast<u64>(tw) << 26) |
			(static_cast<u64>(th) << 30);
	}

	// A hardware renderer whose draw is observed where it is handed to configuration and submission:
	// the targets, the decisions and the batch as the stages before left them.
	class TargetsHW final : public GSRendererHW
	{
	public:
		TargetsHW()
			: GSRendererHW(std::make_unique<OpenTextureCache>())
		{
		}
		struct Submitted
		{
			DrawDecisions d;
			DrawTargets t;
			GSVector4i rect;
			GSVector4i scissor;
			std::vector<GSVertex> vertices;
			bool offset_draw;
		};
		std::vector<Submitted> submitted;

		void DrawSubmit(DrawDecisions& d, DrawTargets& t) override
		{
			const GSVertexBuffer& vb = *m_active_vertices;
			submitted.push_back({d, t, m_draw_rect, m_active_context->pixel_scissor,
				std::vector<GSVertex>(vb.buff, vb.buff + vb.tail), m_target_offset_draw});
			// The draw ends with what the source and target stage left: configuration, submission
			// and bookkeeping are not what these tests look at, unless a test asks to see it drawn.
			if (submit)
				GSRendererHW::DrawSubmit(d, t);
			else
				CleanupDraw(true);
		}
		bool submit = false;

		using GSState::m_active_context;
		using GSState::m_live_env;
		using GSState::m_temp_z_active;
		using GSState::m_temp_z_copied;
	};

	class DrawTargetsTest : public testing::Test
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
			renderer = std::make_unique<TargetsHW>();
		}
		void TearDown() override
		{
			ExpectCacheBooksBalance();
			g_texture_cache->RemoveAll(true, true, true);
			EXPECT_EQ(g_texture_cache->GetTargetMemoryUsage(), 0u);
			renderer.reset();
			g_gs_device.reset();
			GSConfig = saved_config;
		}

		TargetsHW& Hw() { return *renderer; }
		OpenTextureCache& Cache() { return OpenedTextureCache(); }

		// Context 1 over the whole GS space, no XY offset.
		static Gif Base(u64 frame, u64 zbuf, u64 test)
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
		static void Sprite(Gif& g, int x0, int y0, int x1, int y1, u32 z = 0x100, u32 colour = 0x80402010)
		{
			g.prim(PRIM_SPRITE);
			g.rgbaq(colour);
			g.xyz2(x0, y0, z).xyz2(x1, y1, z);
		}
		// A sprite reading texels one to one from the texture's origin.
		static void TexturedSprite(Gif& g, u64 tex0, int w, int h)
		{
			g.ad(GIF_A_D_REG_TEX0_1, tex0);
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(0x80808080);
			g.ad(GIF_A_D_REG_UV, 0);
			g.xyz2(0, 0);
			g.ad(GIF_A_D_REG_UV, static_cast<u64>(w * 16) | (static_cast<u64>(h * 16) << 16));
			g.xyz2(w, h);
		}
		void Send(const Gif& g) { gstest::Send(Hw(), g); }
		void Run(const Gif& g)
		{
			Send(g);
			Hw().Flush(GSState::FLUSH_RESET);
		}

		// A target of the cache's own making, valid over its whole size, with nothing left to upload.
		Target* MakeTarget(u32 tbp, u32 tbw, u32 psm, GSVector2i size, int type, float scale = 1.0f)
		{
			GIFRegTEX0 TEX0 = {};
			TEX0.TBP0 = tbp;
			TEX0.TBW = tbw;
			TEX0.PSM = psm;
			Target* t = g_texture_cache->CreateTarget(
				TEX0, size, size, scale, type, true, 0, false, false, false, GSVector4i(0, 0, size.x, size.y), nullptr);
			EXPECT_NE(t, nullptr);
			t->m_dirty_rects.clear();
			t->m_valid_rect = GSVector4i::zero();
			t->UpdateValidity(GSVector4i(0, 0, size.x, size.y), true);
			return t;
		}
		static GSTextureCPU& Tex(GSTexture* t) { return *static_cast<GSTextureCPU*>(t); }
		// A depth no two pixels share.
		static double Pattern(int x, int y, int seed)
		{
			return static_cast<double>(seed * 100000 + y * 256 + x + 1) / 4294967296.0;
		}
		static void FillDepth(GSTexture* t, int seed)
		{
			GSTextureCPU& c = Tex(t);
			// A clear still pending would otherwise wipe the pattern at the texture's next use.
			c.ResolveClear();
			for (int y = 0; y < c.GetHeight(); y++)
				for (int x = 0; x < c.GetWidth(); x++)
					c.SetDepth(x, y, Pattern(x, y, seed));
		}

		ProfileDevice* dev = nullptr;
		std::unique_ptr<TargetsHW> renderer;
		WexloConfig::GSOptions saved_config;
	};

	// ---- the depth target of a draw that writes no colour ----

	TEST_F(DrawTargetsTest, ADepthOnlyDrawTwoPagesIntoItsTargetIsMovedDownOntoIt)
	{
		GSConfig.UserHacks_TextureInsideRt = 1;
		Target* z = MakeTarget(0x800, 1, PSMZ32, GSVector2i(64, 128), GSTextureCache::DepthTarget);
		// ZBP two pages below the target's base, in a buffer one page wide: two page heights down.
		Gif g = Base(Frame(0, 1, PSMCT32, 0xFFFFFFFFu), Zbuf(0x800 / 32 + 2, PSMZ32, false), TEST_Z_GEQUAL);
		Sprite(g, 0, 0, 64, 32);
		Hw().submit = true;
		Run(g);

		ASSERT_EQ(Hw().submitted.size(), 1u);
		const TargetsHW::Submitted& s = Hw().submitted[0];
		EXPECT_TRUE(s.d.no_rt);
		EXPECT_EQ(s.t.ds, z);
		EXPECT_EQ(s.t.rt, nullptr);
		EXPECT_EQ(s.t.z_offset, 64);
		EXPECT_TRUE(s.offset_draw);
		EXPECT_EQ(z->m_TEX0.TBP0, 0x800u);
		EXPECT_TRUE(s.rect.eq(GSVector4i(0, 64, 64, 96)));
		EXPECT_TRUE(s.scissor.eq(GSVector4i(0, 64, 2047, 2047 + 64)));
		ASSERT_EQ(s.vertices.size(), 2u);
		EXPECT_EQ(s.vertices[0].XYZ.Y, 64 * 16);
		EXPECT_EQ(s.vertices[1].XYZ.Y, 96 * 16);
		EXPECT_EQ(s.vertices[1].XYZ.X, 64 * 16);
		EXPECT_EQ(Cache().Targets(GSTextureCache::DepthTarget).size(), 1u);
		// Drawn there: into the depth target, over its third and fourth page rows.
		ASSERT_EQ(dev->draws.size(), 1u);
		const GSHWDrawConfig& conf = dev->draws[0].config;
		EXPECT_EQ(conf.depth_stencil, z->m_texture);
		EXPECT_EQ(conf.render_target, nullptr);
		EXPECT_EQ(conf.scissor.y, 64);
		EXPECT_EQ(conf.drawarea.y, 64);
		EXPECT_GE(conf.drawarea.w, 96);
		// The clean-up put the context's scissor back.
		EXPECT_TRUE(Hw().m_active_context->pixel_scissor.eq(GSVector4i(0, 0, 2047, 2047)));
	}

	TEST_F(DrawTargetsTest, ADepthBufferAPageAboveItsTargetGrowsTheTargetUpwards)
	{
		GSConfig.UserHacks_TextureInsideRt = 1;
		GSConfig.upscale_multiplier = 2.0f;
		Target* z = MakeTarget(0x800, 1, PSMZ32, GSVector2i(64, 64), GSTextureCache::DepthTarget, 2.0f);
		FillDepth(z->m_texture, 1);
		z->UpdateDrawn(GSVector4i(0, 0, 64, 40));
		// GS memory holds newer depth for one strip: it must stay over the same pixels.
		GSTextureCache::AddDirtyRectTarget(z, GSVector4i(0, 0, 64, 16), PSMZ32, 1, 0xF, false);

		Gif g = Base(Frame(0, 1, PSMCT32, 0xFFFFFFFFu), Zbuf(0x800 / 32 - 1, PSMZ32, false), TEST_Z_GEQUAL);
		Sprite(g, 0, 0, 64, 64);
		Run(g);

		ASSERT_EQ(Hw().submitted.size(), 1u);
		const TargetsHW::Submitted& s = Hw().submitted[0];
		EXPECT_EQ(s.t.ds, z);
		EXPECT_EQ(z->m_TEX0.TBP0, 0x7E0u);
		EXPECT_EQ(s.t.z_offset, 0);
		EXPECT_FALSE(s.offset_draw);
		// The draw stays where it was; the target gained a page row at the top.
		EXPECT_TRUE(s.rect.eq(GSVector4i(0, 0, 64, 64)));
		EXPECT_TRUE(z->m_unscaled_size == GSVector2i(64, 96));
		EXPECT_TRUE(z->m_texture->GetSize() == GSVector2i(128, 192));
		// Moved down with the picture, then grown by the draw's own rectangle.
		EXPECT_TRUE(z->m_valid_rect.eq(GSVector4i(0, 0, 64, 96)));
		EXPECT_TRUE(z->m_drawn_since_readback.eq(GSVector4i(0, 0, 64, 72)));
		ASSERT_EQ(z->m_dirty_rects.size(), 1u);
		EXPECT_TRUE(z->m_dirty_rects[0].rect.eq(GSVector4i(0, 32, 64, 48)));
		const GSTextureCPU& tex = Tex(z->m_texture);
		for (int y = 0; y < 128; y += 7)
			for (int x = 0; x < 128; x += 5)
				ASSERT_EQ(tex.Depth(x, y + 64), Pattern(x, y, 1)) << x << "," << y;
	}

	// ---- the colour target ----

	TEST_F(DrawTargetsTest, AColourTargetAtTheFrameIsFoundAndNoneIsMade)
	{
		Target* rt = MakeTarget(0x800, 2, PSMCT32, GSVector2i(128, 64), GSTextureCache::ColorTarget);
		const u64 bytes = g_texture_cache->GetTargetMemoryUsage();
		Gif g = Base(Frame(0x800 / 32, 2), Zbuf(300, PSMZ32, true), 0);
		Sprite(g, 0, 0, 128, 64);
		Run(g);
		ASSERT_EQ(Hw().submitted.size(), 1u);
		EXPECT_EQ(Hw().submitted[0].t.rt, rt);
		EXPECT_EQ(Hw().submitted[0].t.ds, nullptr);
		EXPECT_EQ(Cache().Targets(GSTextureCache::ColorTarget).size(), 1u);
		EXPECT_EQ(g_texture_cache->GetTargetMemoryUsage(), bytes);
	}

	TEST_F(DrawTargetsTest, APageCopyFromAWiderTargetMakesItsTargetAsWide)
	{
		Target* origin = MakeTarget(0x1000, 4, PSMCT32, GSVector2i(256, 64), GSTextureCache::ColorTarget);
		// The depth test always passes, as the draw's own test becomes without a depth buffer.
		Gif g = Base(Frame(0x1200 / 32, 1), Zbuf(300, PSMZ32, true), TEST_Z_ALWAYS);
		TexturedSprite(g, Tex0(0x1000, 4, PSMCT32, 6, 5), 64, 32);
		Send(g);
		// The next draw copies the next page to the next page: a page copy.
		GSDrawingContext& next = Hw().m_live_env.CTXT[0];
		next.TEX0.TBP0 = 0x1000 + 32;
		next.FRAME.FBP = 0x1200 / 32 + 1;
		Hw().Flush(GSState::FLUSH_RESET);

		ASSERT_EQ(Hw().submitted.size(), 1u);
		const TargetsHW::Submitted& s = Hw().submitted[0];
		ASSERT_NE(s.t.src, nullptr);
		EXPECT_EQ(s.t.src->m_origin_target, origin);
		Target* rt = s.t.rt;
		ASSERT_NE(rt, nullptr);
		EXPECT_NE(rt, origin);
		EXPECT_EQ(rt->m_TEX0.TBP0, 0x1200u);
		EXPECT_EQ(rt->m_TEX0.TBW, 4u);
		EXPECT_EQ(Cache().Targets(GSTextureCache::ColorTarget).size(), 2u);
	}

	TEST_F(DrawTargetsTest, ATextureFromGSMemoryInsideANewFrameIsRepointedToTheNewTarget)
	{
		Gif g = Base(Frame(0x800 / 32, 2), Zbuf(300, PSMZ32, true), 0);
		// The texture starts one page into the frame: the second page of its first row.
		TexturedSprite(g, Tex0(0x820, 2, PSMCT32, 6, 5), 128, 64);
		Run(g);

		ASSERT_EQ(Hw().submitted.size(), 1u);
		const TargetsHW::Submitted& s = Hw().submitted[0];
		Target* rt = s.t.rt;
		Source* src = s.t.src;
		ASSERT_NE(rt, nullptr);
		ASSERT_NE(src, nullptr);
		EXPECT_EQ(rt->m_TEX0.TBP0, 0x800u);
		EXPECT_EQ(src->m_origin_target, rt);
		EXPECT_EQ(src->m_texture, rt->m_texture);
		EXPECT_TRUE(src->m_shared_texture);
		EXPECT_TRUE(src->m_made_from_target);
		EXPECT_TRUE(src->m_samples_target_texture);
		EXPECT_EQ(src->m_origin_target_TEX0.TBP0, 0x800u);
		EXPECT_EQ(src->m_region.GetMinX(), 64);
		EXPECT_EQ(src->m_region.GetMaxX(), 128);
		EXPECT_EQ(src->m_region.GetMinY(), 0);
		EXPECT_EQ(src->m_region.GetMaxY(), 32);
		EXPECT_TRUE(src->m_alpha_bounds_known);
		// The texture's data is still only in GS memory: the target is to take it from there.
		EXPECT_FALSE(rt->m_dirty_rects.empty());
	}

	TEST_F(DrawTargetsTest, ATallFullCoverClearWithoutTargetGoesToGSMemoryAndEnds)
	{
		Gif g = Base(Frame(0, 10), Zbuf(300, PSMZ32, true), 0);
		Sprite(g, 0, 0, 640, 1024, 0, 0x11223344);
		Run(g);
		EXPECT_TRUE(Hw().submitted.empty());
		EXPECT_TRUE(Cache().Targets(GSTextureCache::ColorTarget).empty());
		EXPECT_EQ(Hw().GetLocalMemory().ReadPixel32(639, 1023, 0, 10), 0x11223344u);
		EXPECT_EQ(g_texture_cache->GetTargetMemoryUsage(), 0u);
		// The clean-up put the context's scissor back.
		EXPECT_TRUE(Hw().m_active_context->pixel_scissor.eq(GSVector4i(0, 0, 2047, 2047)));
	}

	TEST_F(DrawTargetsTest, AColourTargetThatCannotBeMadeEndsTheDrawAndTheCacheKeepsWhatItHad)
	{
		Target* z = MakeTarget(0x1000, 2, PSMZ32, GSVector2i(128, 64), GSTextureCache::DepthTarget);
		const u64 bytes = g_texture_cache->GetTargetMemoryUsage();
		Gif g = Base(Frame(0x800 / 32, 2), Zbuf(0x1000 / 32, PSMZ32, false), TEST_Z_GEQUAL);
		Sprite(g, 0, 0, 128, 64);
		// The texture and the pool's retry both fail.
		dev->fail_create_surface = 2;
		Run(g);
		EXPECT_TRUE(Hw().submitted.empty());
		EXPECT_TRUE(Cache().Targets(GSTextureCache::ColorTarget).empty());
		EXPECT_EQ(Cache().Targets(GSTextureCache::DepthTarget), std::vector<Target*>{z});
		EXPECT_EQ(g_texture_cache->GetTargetMemoryUsage(), bytes);
		EXPECT_TRUE(Hw().m_active_context->pixel_scissor.eq(GSVector4i(0, 0, 2047, 2047)));
	}

	TEST_F(DrawTargetsTest, DepthAtTheFramesAddressIsLookedUpAgainOnceTheColourTargetIsKnown)
	{
		Gif g = Base(Frame(0x800 / 32, 2), Zbuf(0x800 / 32, PSMZ32, false), TEST_Z_GEQUAL);
		Sprite(g, 0, 0, 128, 64);
		Run(g);
		ASSERT_EQ(Hw().submitted.size(), 1u);
		const TargetsHW::Submitted& s = Hw().submitted[0];
		ASSERT_NE(s.t.rt, nullptr);
		ASSERT_NE(s.t.ds, nullptr);
		EXPECT_EQ(s.t.ds->m_type, GSTextureCache::DepthTarget);
		EXPECT_EQ(s.t.ds->m_TEX0.TBP0, 0x800u);
		EXPECT_EQ(s.t.z_offset, 0);
	}

	TEST_F(DrawTargetsTest, ADepthTargetKeptAtAnotherScaleIsRescaledToTheColourTargets)
	{
		GSConfig.upscale_multiplier = 2.0f;
		// A depth target left at native scale; the colour target is made at the upscale.
		Target* z = MakeTarget(0x1000, 1, PSMZ32, GSVector2i(64, 64), GSTextureCache::DepthTarget, 1.0f);
		FillDepth(z->m_texture, 4);
		Gif g = Base(Frame(0x800 / 32, 1), Zbuf(0x1000 / 32, PSMZ32, false), TEST_Z_GEQUAL);
		Sprite(g, 0, 0, 64, 64);
		Run(g);

		ASSERT_EQ(Hw().submitted.size(), 1u);
		const TargetsHW::Submitted& s = Hw().submitted[0];
		ASSERT_NE(s.t.rt, nullptr);
		EXPECT_EQ(s.t.ds, z);
		EXPECT_EQ(s.t.rt->m_scale, 2.0f);
		EXPECT_EQ(s.t.scale, 2.0f);
		EXPECT_EQ(z->m_scale, 2.0f);
		EXPECT_TRUE(z->m_texture->GetSize() == GSVector2i(128, 128));
		for (int y = 0; y < 64; y += 3)
			for (int x = 0; x < 64; x += 5)
				ASSERT_EQ(Tex(z->m_texture).Depth(2 * x + 1, 2 * y + 1), Pattern(x, y, 4)) << x << "," << y;
	}

	TEST_F(DrawTargetsTest, AColourTargetMadeAtTheDepthTargetsAddressLeavesTheDrawsDepthTargetAlone)
	{
		// A 16-bit depth target the draw finds at its depth buffer, and a 32-bit frame at the same
		// address; with depth conversion switched off no target serves the frame, and the colour
		// target made for it covers all of the depth target's blocks. The draw goes on with that
		// depth target, so the new target's preload must leave it in the cache.
		GSConfig.UserHacks_DisableDepthSupport = true;
		Target* z = MakeTarget(0x800, 2, PSMZ16, GSVector2i(128, 128), GSTextureCache::DepthTarget);
		Gif g = Base(Frame(0x800 / 32, 2), Zbuf(0x800 / 32, PSMZ16, false), TEST_Z_GEQUAL);
		Sprite(g, 0, 0, 128, 128);
		Run(g);

		ASSERT_EQ(Hw().submitted.size(), 1u);
		const TargetsHW::Submitted& s = Hw().submitted[0];
		ASSERT_NE(s.t.rt, nullptr);
		EXPECT_NE(s.t.rt, z);
		EXPECT_EQ(s.t.rt->m_TEX0.TBP0, 0x800u);
		EXPECT_EQ(s.t.ds, z);
		const std::vector<Target*> depth = Cache().Targets(GSTextureCache::DepthTarget);
		EXPECT_NE(std::find(depth.begin(), depth.end(), z), depth.end()) << "the draw's depth target is still the cache's";
	}

	// ---- the temporary depth texture ----

	class TemporaryDepthTest : public DrawTargetsTest
	{
	protected:
		void SetUp() override
		{
			DrawTargetsTest::SetUp();
			GSConfig.UserHacks_TextureInsideRt = 1;
			rt = MakeTarget(0, 1, PSMCT32, GSVector2i(64, 128), GSTextureCache::ColorTarget);
			ds = MakeTarget(0x1000, 1, PSMZ32, GSVector2i(64, 64), GSTextureCache::DepthTarget);
			FillDepth(ds->m_texture, 1);
		}
		// The frame two pages into rt, the depth buffer at ds's base: the frame offset is two page
		// rows, the depth offset none.
		void DrawAtOffset(u32 fbp)
		{
			Gif g = Base(Frame(fbp, 1), Zbuf(0x1000 / 32, PSMZ32, false), TEST_Z_GEQUAL);
			Sprite(g, 0, 0, 64, 32);
			Run(g);
		}

		Target* rt = nullptr;
		Target* ds = nullptr;
	};

	TEST_F(TemporaryDepthTest, FrameAndDepthAtDifferentOffsetsDrawThroughATemporaryDepthTexture)
	{
		DrawAtOffset(2);
		ASSERT_EQ(Hw().submitted.size(), 1u);
		const TargetsHW::Submitted& s = Hw().submitted[0];
		EXPECT_EQ(s.t.rt, rt);
		EXPECT_EQ(s.t.ds, ds);
		EXPECT_TRUE(s.t.temp_z);
		EXPECT_TRUE(Hw().m_temp_z_active);
		// The draw moved down onto its frame inside rt.
		EXPECT_TRUE(s.rect.eq(GSVector4i(0, 64, 64, 96)));
		GSTexture* temp = g_texture_cache->GetTemporaryZ();
		ASSERT_NE(temp, nullptr);
		EXPECT_TRUE(temp->GetSize() == GSVector2i(64, 128));
		const GSTextureCache::TempZAddress& info = g_texture_cache->GetTemporaryZInfo();
		EXPECT_EQ(info.ZBP, 0x1000u);
		EXPECT_EQ(info.offset, 64u);
		EXPECT_EQ(info.rt_offset, 0u);
		EXPECT_GE(s.t.t_size.y, 128);
		// The draw tests depth: all of ds's depth sits under the frame's pixels.
		for (int y = 0; y < 64; y += 3)
			for (int x = 0; x < 64; x += 5)
				ASSERT_EQ(Tex(temp).Depth(x, y + 64), Pattern(x, y, 1)) << x << "," << y;
	}

	TEST_F(TemporaryDepthTest, ALaterDrawWithTheEarlierArrangementCopiesNewerDepthBackFirst)
	{
		for (const bool copied : {true, false})
		{
			SCOPED_TRACE(copied);
			Hw().submitted.clear();
			FillDepth(ds->m_texture, 1);
			DrawAtOffset(2);
			GSTexture* temp = g_texture_cache->GetTemporaryZ();
			ASSERT_NE(temp, nullptr);
			// Draws through it wrote depth that ds does not have (as the draw's bookkeeping records).
			FillDepth(temp, 2);
			Hw().m_temp_z_copied = copied;

			DrawAtOffset(0);
			ASSERT_EQ(Hw().submitted.size(), 2u);
			const TargetsHW::Submitted& s = Hw().submitted[1];
			EXPECT_EQ(s.t.rt, rt);
			EXPECT_EQ(s.t.ds, ds);
			EXPECT_FALSE(s.t.temp_z);
			EXPECT_FALSE(Hw().m_temp_z_active);
			EXPECT_FALSE(Hw().m_temp_z_copied);
			EXPECT_EQ(g_texture_cache->GetTemporaryZ(), nullptr);
			for (int y = 0; y < 64; y += 3)
				for (int x = 0; x < 64; x += 5)
					ASSERT_EQ(Tex(ds->m_texture).Depth(x, y), copied ? Pattern(x, y + 64, 2) : Pattern(x, y, 1)) << x << "," << y;
		}
	}

	TEST_F(TemporaryDepthTest, TheSameArrangementAgainTakesOverDepthWrittenStraightIntoTheTarget)
	{
		DrawAtOffset(2);
		GSTexture* temp = g_texture_cache->GetTemporaryZ();
		ASSERT_NE(temp, nullptr);
		FillDepth(temp, 2);
		// A draw without the temporary texture wrote rows 8 to 24 of ds (as the draw's bookkeeping
		// records them).
		FillDepth(ds->m_texture, 3);
		GSTextureCache::TempZAddress info = g_texture_cache->GetTemporaryZInfo();
		info.rect_since = GSVector4i(0, 8, 64, 24);
		g_texture_cache->SetTemporaryZInfo(info);

		DrawAtOffset(2);
		ASSERT_EQ(Hw().submitted.size(), 2u);
		EXPECT_TRUE(Hw().submitted[1].t.temp_z);
		EXPECT_EQ(g_texture_cache->GetTemporaryZ(), temp);
		EXPECT_TRUE(g_texture_cache->GetTemporaryZInfo().rect_since.eq(GSVector4i::zero()));
		EXPECT_EQ(g_texture_cache->GetTemporaryZInfo().offset, 64u);
		for (int y = 0; y < 64; y += 3)
			for (int x = 0; x < 64; x += 5)
			{
				const bool rewritten = y >= 8 && y < 24;
				ASSERT_EQ(Tex(temp).Depth(x, y + 64), rewritten ? Pattern(x, y, 3) : Pattern(x, y + 64, 2)) << x << "," << y;
			}
	}

	TEST_F(TemporaryDepthTest, DepthUploadedIntoATargetWhoseBufferSitsInsideItLandsWhereTheDrawReadsIt)
	{
		// The frame three page rows into rt, the depth buffer one page row into ds: depth pixel row y
		// of ds lies under rt's row y + 64.
		Gif g = Base(Frame(3, 1), Zbuf((0x1000 + 32) / 32, PSMZ32, false), TEST_Z_GEQUAL);
		Sprite(g, 0, 0, 64, 32);
		Run(g);
		ASSERT_EQ(Hw().submitted.size(), 1u);
		ASSERT_EQ(Hw().submitted[0].t.ds, ds);
		ASSERT_TRUE(Hw().submitted[0].t.temp_z);
		GSTexture* temp = g_texture_cache->GetTemporaryZ();
		ASSERT_NE(temp, nullptr);
		for (int y = 0; y < 64; y += 3)
			for (int x = 0; x < 64; x += 5)
				ASSERT_EQ(Tex(temp).Depth(x, y + 64), Pattern(x, y, 1)) << x << "," << y;

		// GS memory writes reach ds through an upload (read through this renderer's memory), and the
		// temporary texture takes them at the same place.
		struct Reading
		{
			explicit Reading(GSRenderer* r) { g_gs_renderer.reset(r); }
			~Reading() { (void)g_gs_renderer.release(); }
		};
		ASSERT_EQ(g_gs_renderer, nullptr);
		const Reading reading(&Hw());
		GSLocalMemory& mem = Hw().GetLocalMemory();
		for (int y = 0; y < 64; y++)
			for (int x = 0; x < 64; x++)
				mem.WritePixel32Z(x, y, static_cast<u32>(0x10000 + y * 256 + x), 0x1000, 1);
		GSTextureCache::AddDirtyRectTarget(ds, GSVector4i(0, 0, 64, 64), PSMZ32, 1, 0xF, false);
		ds->Update(false);
		for (int y = 0; y < 64; y += 3)
			for (int x = 0; x < 64; x += 5)
			{
				ASSERT_EQ(Tex(ds->m_texture).Depth(x, y), static_cast<double>(0x10000 + y * 256 + x) / 4294967296.0)
					<< x << "," << y;
				ASSERT_EQ(Tex(temp).Depth(x, y + 64), Tex(ds->m_texture).Depth(x, y)) << x << "," << y;
			}
	}

	TEST_F(TemporaryDepthTest, AFrameOffsetAcrossTheTargetIsAnotherArrangementToo)
	{
		// Targets two pages wide: the frame one page into its target lies a page to the right of the
		// depth buffer at its target's base.
		Target* wide_rt = MakeTarget(0x2000, 2, PSMCT32, GSVector2i(128, 64), GSTextureCache::ColorTarget);
		Target* wide_ds = MakeTarget(0x3000, 2, PSMZ32, GSVector2i(128, 64), GSTextureCache::DepthTarget);
		FillDepth(wide_ds->m_texture, 5);
		const auto draw = [&](u32 fbp)
		{
			Gif g = Base(Frame(fbp, 2), Zbuf(0x3000 / 32, PSMZ32, false), TEST_Z_GEQUAL);
			Sprite(g, 0, 0, 64, 32);
			Run(g);
		};
		draw(0x2000 / 32 + 1);
		ASSERT_EQ(Hw().submitted.size(), 1u);
		ASSERT_EQ(Hw().submitted[0].t.rt, wide_rt);
		ASSERT_EQ(Hw().submitted[0].t.ds, wide_ds);
		ASSERT_TRUE(Hw().submitted[0].t.temp_z);
		GSTexture* temp = g_texture_cache->GetTemporaryZ();
		ASSERT_NE(temp, nullptr);
		for (int y = 0; y < 64; y += 3)
			for (int x = 0; x < 64; x += 5)
				ASSERT_EQ(Tex(temp).Depth(x + 64, y), Pattern(x, y, 5)) << x << "," << y;

		// An upload into ds reaches it a page to the right as well.
		{
			struct Reading
			{
				explicit Reading(GSRenderer* r) { g_gs_renderer.reset(r); }
				~Reading() { (void)g_gs_renderer.release(); }
			};
			ASSERT_EQ(g_gs_renderer, nullptr);
			const Reading reading(&Hw());
			GSLocalMemory& mem = Hw().GetLocalMemory();
			for (int y = 0; y < 32; y++)
				for (int x = 0; x < 64; x++)
					mem.WritePixel32Z(x, y, static_cast<u32>(0x20000 + y * 256 + x), 0x3000, 2);
			GSTextureCache::AddDirtyRectTarget(wide_ds, GSVector4i(0, 0, 64, 32), PSMZ32, 2, 0xF, false);
			wide_ds->Update(false);
			for (int y = 0; y < 32; y += 3)
				for (int x = 0; x < 64; x += 5)
					ASSERT_EQ(Tex(temp).Depth(x + 64, y), static_cast<double>(0x20000 + y * 256 + x) / 4294967296.0)
						<< x << "," << y;
		}

		// Newer depth drawn through it goes back to where it came from once the frame is back at its
		// target's base, and the draw tests against ds itself.
		FillDepth(temp, 6);
		Hw().m_temp_z_copied = true;
		draw(0x2000 / 32);
		ASSERT_EQ(Hw().submitted.size(), 2u);
		EXPECT_FALSE(Hw().submitted[1].t.temp_z);
		EXPECT_EQ(g_texture_cache->GetTemporaryZ(), nullptr);
		for (int y = 0; y < 64; y += 3)
			for (int x = 0; x < 64; x += 5)
				ASSERT_EQ(Tex(wide_ds->m_texture).Depth(x, y), Pattern(x + 64, y, 6)) << x << "," << y;
	}

	TEST_F(TemporaryDepthTest, ATemporaryDepthTextureThatCannotBeMadeIsWarnedAboutAndTheDrawGoesOn)
	{
		std::string log;
		log = CaptureLog(
			[&]
			{
				dev->fail_create_surface = 2;
				DrawAtOffset(2);
			});
		EXPECT_NE(log.find("HW: Temporary depth buffer creation failed."), std::string::npos) << log;
		ASSERT_EQ(Hw().submitted.size(), 1u);
		const TargetsHW::Submitted& s = Hw().submitted[0];
		EXPECT_EQ(s.t.rt, rt);
		EXPECT_EQ(s.t.ds, ds);
		EXPECT_FALSE(s.t.temp_z);
		EXPECT_FALSE(Hw().m_temp_z_active);
		EXPECT_EQ(g_texture_cache->GetTemporaryZ(), nullptr);
	}
} // namespace
