// The hardware draw's texture source and target scale, on batches that GIF packets build through the
// state machine: what the draw hands on to its later stages (the source, the texels and levels it
// reads, the shuffle verdicts, the channels it needs, the target size and scale), and the draws that
// end once their source is known.
#include "tests/wexlo/GS/GifBuilder.h"
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"
#include "wexlo/GS/GS.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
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
	u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th, bool tcc = true)
	{
		return tbp | (static_cast<u64>(tbw) << 14) | (static_cast<u64>(psm) << 20) | (static_cast<u64>(tw) << 26) |
			(static_cast<u64>(th) << 30) | (static_cast<u64>(tcc) << 34);
	}
	u64 Tex1(u32 mxl, bool mmag, u32 mmin, bool lcm = false, int k = 0)
	{
		return static_cast<u64>(lcm) | (static_cast<u64>(mxl) << 2) | (static_cast<u64>(mmag) << 5) |
			(static_cast<u64>(mmin) << 6) | (static_cast<u64>(static_cast<u32>(k) & 0xFFF) << 32);
	}
	u64 Clamp(u32 wms, u32 wmt, u32 minu, u32 maxu, u32 minv, u32 maxv)
	{
		return wms | (static_cast<u64>(wmt) << 2) | (static_cast<u64>(minu) << 4) | (static_cast<u64>(maxu) << 14) |
			(static_cast<u64>(minv) << 24) | (static_cast<u64>(maxv) << 34);
	}
	u64 Uv(u32 u16, u32 v16)
	{
		return u16 | (static_cast<u64>(v16) << 16);
	}
	u64 St(float s, float t)
	{
		u32 a, b;
		std::memcpy(&a, &s, 4);
		std::memcpy(&b, &t, 4);
		return a | (static_cast<u64>(b) << 32);
	}
	// TEST with the alpha test (ATE, ATST, AREF, AFAIL KEEP); depth test off.
	u64 AlphaTest(u32 atst, u32 aref)
	{
		return 1ull | (static_cast<u64>(atst) << 1) | (static_cast<u64>(aref) << 4);
	}
	constexpr u64 PRIM_TRIANGLE = 3, PRIM_SPRITE = 6, TME = 1 << 4, ABE = 1 << 6, FST = 1 << 8;
	constexpr u32 PSMCT32 = 0x00, PSMCT16 = 0x02, PSMT8 = 0x13;
	constexpr u32 REGION_CLAMP = 2, REGION_REPEAT = 3;
	constexpr u32 ATST_GEQUAL = 5;

	void Xyz2Sub(Gif& g, u32 x16, u32 y16)
	{
		g.ad(GIF_A_D_REG_XYZ2, x16 | (static_cast<u64>(y16) << 16));
	}
	// A sprite in 1/16 units with FST coordinates, both corners.
	void SpriteUv(Gif& g, u32 x0, u32 y0, u32 u0, u32 v0, u32 x1, u32 y1, u32 u1, u32 v1)
	{
		g.ad(GIF_A_D_REG_UV, Uv(u0, v0));
		Xyz2Sub(g, x0, y0);
		g.ad(GIF_A_D_REG_UV, Uv(u1, v1));
		Xyz2Sub(g, x1, y1);
	}

	enum class Exit
	{
		Plain,     // nothing touched
		Cleanup,   // the clean-up exit before the later stages
		Submitted, // handed on with what the source and scale stages found
	};

	// A hardware renderer whose stage after the source and scale is observed.
	class SourceHW final : public GSRendererHW
	{
	public:
		struct Seen
		{
			DrawDecisions d;
			DrawTargets t;
			DrawContextCopy regs;
			bool uses_texture;
			int level_range[2];
			bool native_source;
			u8 native_mode;
			GSVector4 tmin, tmax;
			GSVector4 pmin;
			GIFRegTEX0 src_TEX0;
			const GSTextureCache::Target* src_origin;
		};
		std::vector<Seen> seen;
		std::vector<Exit> exits;

		using GSState::m_vertex_trace;

		static constexpr int PROBE = 2048;

		void Draw() override
		{
			const size_t before = seen.size();
			m_active_context->pixel_scissor = GSVector4i(0, 0, PROBE, PROBE);
			GSRendererHW::Draw();
			Exit e = Exit::Plain;
			if (seen.size() != before)
				e = Exit::Submitted;
			else if (!m_active_context->pixel_scissor.eq(GSVector4i(0, 0, PROBE, PROBE)))
				e = Exit::Cleanup;
			exits.push_back(e);
		}
		void DrawSubmit(DrawDecisions& d, DrawTargets& t) override
		{
			Seen s{d, t, m_draw_ctx, m_uses_texture, {m_level_range[0], m_level_range[1]}, m_native_scaling_source,
				m_native_scaling_mode, m_vertex_trace.m_min.t, m_vertex_trace.m_max.t, m_vertex_trace.m_min.p,
				t.src ? t.src->m_TEX0 : GIFRegTEX0{}, t.src ? t.src->m_origin_target : nullptr};
			seen.push_back(s);
			// The draw ends with what the source and target stage left: configuration, submission
			// and bookkeeping are not what these tests look at.
			CleanupDraw(true);
		}
	};

	class DrawSourceTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			saved_config = GSConfig;
			GSConfig = WexloConfig::GSOptions();
			GSJxoSetNativeBlurCopy(0);
		}
		// The renderer reads some options when it is made: tests set them first.
		void Open()
		{
			auto device = std::make_unique<ProfileDevice>();
			device->SetFeatures(MetalProfile());
			g_gs_device = std::move(device);
			renderer = std::make_unique<SourceHW>();
			start_target_bytes = g_texture_cache->GetTargetMemoryUsage();
			start_source_bytes = g_texture_cache->GetSourceMemoryUsage();
		}
		void TearDown() override
		{
			GSJxoSetNativeBlurCopy(0);
			if (renderer)
			{
				g_texture_cache->RemoveAll(true, true, true);
				EXPECT_EQ(g_texture_cache->GetTargetMemoryUsage(), start_target_bytes);
				EXPECT_EQ(g_texture_cache->GetSourceMemoryUsage(), start_source_bytes);
				EXPECT_EQ(g_texture_cache->GetTemporarySource(), nullptr);
			}
			renderer.reset();
			g_gs_device.reset();
			GSConfig = saved_config;
		}

		SourceHW& Hw() { return *renderer; }

		// Context 1 without XY offset, depth writes masked and the depth test off, a 1024 x 1024
		// scissor, the frame given.
		static Gif Base(u64 frame)
		{
			Gif g;
			g.ad(GIF_A_D_REG_PRMODECONT, 1);
			g.ad(GIF_A_D_REG_SCISSOR_1, (1023ull << 16) | (1023ull << 48));
			g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
			g.ad(GIF_A_D_REG_FRAME_1, frame);
			g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(400, 0, true));
			g.ad(GIF_A_D_REG_TEST_1, 0);
			g.ad(GIF_A_D_REG_TEX1_1, Tex1(0, false, 0));
			g.ad(GIF_A_D_REG_CLAMP_1, 0);
			return g;
		}
		void Run(const Gif& g)
		{
			Hw().seen.clear();
			Hw().exits.clear();
			gstest::Send(Hw(), g);
			Hw().Flush(GSState::FLUSH_RESET);
		}
		// A 32-bit colour target of the cache over w x h at the scale, its whole area valid.
		static GSTextureCache::Target* MakeTarget(u32 tbp, u32 tbw, int w, int h, float scale)
		{
			GIFRegTEX0 tex = {};
			tex.TBP0 = tbp;
			tex.TBW = tbw;
			tex.PSM = PSMCT32;
			GSTextureCache::Target* t = GSTextureCache::Target::Create(tex, w, h, scale, GSTextureCache::ColorTarget, true);
			if (t)
			{
				// As a draw leaves it: every channel written.
				t->UpdateValidity(GSVector4i(0, 0, w, h));
				t->m_used_by_draw = true;
				t->m_rgb_valid = t->m_alpha_low_valid = t->m_alpha_high_valid = true;
			}
			return t;
		}

		std::unique_ptr<SourceHW> renderer;
		WexloConfig::GSOptions saved_config;
		u64 start_target_bytes = 0;
		u64 start_source_bytes = 0;
	};

	TEST_F(DrawSourceTest, ASixteenBitStripCopiedEightColumnsOverOntoPageAlignedMemoryIsAShuffleTarget)
	{
		Open();
		// A 16-bit picture read through itself (texture and frame at block 0, one page wide),
		// depth masked, one sprite over rows 0-64: what its first texel column and its widths say.
		struct Case
		{
			const char* name;
			u32 frame_psm;
			u32 x1, u0, u1; // 1/16 units; the sprite starts at pixel 0
			bool shuffle;
		};
		const Case cases[] = {
			{"texel column 8 over pixel 0, 8 texels onto 8 pixels", PSMCT16, 8 * 16, 8 * 16, 16 * 16, true},
			// Half a texel (8 in 1/16 units) leaves the first texel column at the first pixel's.
			{"half a texel over", PSMCT16, 8 * 16, 8, 8 * 16 + 8, false},
			{"texel column 4 over pixel 0", PSMCT16, 8 * 16, 4 * 16, 12 * 16, false},
			{"16 texels onto 8 pixels", PSMCT16, 8 * 16, 8 * 16, 24 * 16, false},
			{"into a 32-bit frame", PSMCT32, 8 * 16, 8 * 16, 16 * 16, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Gif g = Base(Frame(0, 1, c.frame_psm));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0, 1, PSMCT16, 6, 6));
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(0x80808080);
			SpriteUv(g, 0, 0, c.u0, 0, c.x1, 64 * 16, c.u1, 64 * 16);
			Run(g);
			ASSERT_EQ(Hw().exits, std::vector<Exit>{Exit::Submitted});
			const GSRendererHW::DrawTargets& t = Hw().seen[0].t;
			EXPECT_EQ(t.shuffle_target, c.shuffle);
			// Reading its own block, a shuffle target stays a possible shuffle; nothing else here is one.
			EXPECT_EQ(t.possible_shuffle, c.shuffle);
			EXPECT_EQ(t.channel_fetch, 0);
			ASSERT_NE(t.src, nullptr);
			EXPECT_TRUE(t.req_color);
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	TEST_F(DrawSourceTest, AChannelShuffleFetchesTheChannelItsClampOrFirstTexelSelects)
	{
		Open();
		// An 8-bit view of a 32-bit picture at the frame's own block, drawn as one 8 x 16 sprite: a
		// channel shuffle.
		struct Case
		{
			const char* name;
			u64 clamp;
			u32 u, v; // first texel in 1/16 units
			int fetch;
			bool picture = true; // the 32-bit picture is in the cache
			u32 fbmsk = 0;
		};
		const Case cases[] = {
			{"region repeat, MAXU bit 3 and MAXV bit 1", Clamp(REGION_REPEAT, REGION_REPEAT, 7, 8, 1, 2), 0, 0, 4},
			{"region repeat, MAXU bit 3, MAXV bit 1 clear", Clamp(REGION_REPEAT, REGION_REPEAT, 7, 8, 1, 0), 0, 0, 3},
			{"region repeat, MINU bit 3 clear, MAXV bit 1", Clamp(REGION_REPEAT, REGION_REPEAT, 7, 0, 1, 2), 0, 0, 2},
			{"region repeat, MINU bit 3 clear, MAXV bit 1 clear", Clamp(REGION_REPEAT, REGION_REPEAT, 7, 0, 1, 0), 0, 0, 1},
			// Only alpha written, from its top bits down: green and blue gathered into alpha.
			{"region repeat, MINU bit 3 clear, MAXV bit 1, alpha 0x80 written", Clamp(REGION_REPEAT, REGION_REPEAT, 7, 0, 1, 2),
				0, 0, 6, true, 0x80FFFFFFu},
			{"region repeat, MINU bit 3 clear, MAXV bit 1, alpha 0xFE written", Clamp(REGION_REPEAT, REGION_REPEAT, 7, 0, 1, 2),
				0, 0, 6, true, 0xFEFFFFFFu},
			{"region repeat, MINU bit 3 clear, MAXV bit 1, alpha 0x81 written", Clamp(REGION_REPEAT, REGION_REPEAT, 7, 0, 1, 2),
				0, 0, 2, true, 0x81FFFFFFu},
			// Across, the first texel's row picks the channel when V does not repeat.
			{"region repeat across, MAXU bit 3, V bit 5", Clamp(REGION_REPEAT, REGION_CLAMP, 7, 8, 0, 63), 0, 2 * 16, 4},
			{"region repeat across, MAXU bit 3, V bit 5 clear", Clamp(REGION_REPEAT, REGION_CLAMP, 7, 8, 0, 63), 0, 1 * 16, 3},
			{"region clamp, first texel (8, 2)", Clamp(REGION_CLAMP, REGION_CLAMP, 0, 63, 0, 63), 8 * 16, 2 * 16, 4},
			{"region clamp, first texel (0, 2)", Clamp(REGION_CLAMP, REGION_CLAMP, 0, 63, 0, 63), 0, 2 * 16, 2},
			// Read from GS memory the 8-bit texture is only itself: nothing to shuffle.
			{"no picture to view", Clamp(REGION_REPEAT, REGION_REPEAT, 7, 8, 1, 2), 0, 0, 4, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const GSTextureCache::Target* picture = nullptr;
			if (c.picture)
			{
				picture = MakeTarget(8 * 32, 2, 128, 64, 1.0f);
				ASSERT_NE(picture, nullptr);
			}
			Gif g = Base(Frame(8, 2, PSMCT32, c.fbmsk));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(8 * 32, 2, PSMT8, 7, 6));
			g.ad(GIF_A_D_REG_CLAMP_1, c.clamp);
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(0x80808080);
			SpriteUv(g, 0, 0, c.u, c.v, 8 * 16, 16 * 16, c.u + 8 * 16, c.v + 16 * 16);
			Run(g);
			ASSERT_EQ(Hw().exits, std::vector<Exit>{Exit::Submitted});
			const SourceHW::Seen& s = Hw().seen[0];
			EXPECT_EQ(s.t.channel_fetch, c.fetch);
			EXPECT_EQ(s.t.possible_shuffle, c.picture);
			// The texture ends up reading the frame's own target: the picture, or, read from GS memory,
			// the target made for the frame, once the draw is taken for a channel shuffle.
			ASSERT_NE(s.t.rt, nullptr);
			EXPECT_EQ(s.src_origin, c.picture ? picture : s.t.rt);
			// A channel shuffle reads alpha alone, or colour alone.
			EXPECT_EQ(s.t.req_alpha, c.fetch == 4);
			EXPECT_EQ(s.t.req_color, c.fetch != 4);
			EXPECT_NE(s.t.src, nullptr);
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	TEST_F(DrawSourceTest, AMipmappedDrawReadsTheLevelsItsLevelRangeAndFilterSelect)
	{
		GSConfig.hw_mipmap = true;
		Open();
		// A 256 x 256 texture with three smaller levels; one triangle whose Q values give a level
		// range of about 1.2 to 2.7 (level = -log2 Q).
		struct Case
		{
			const char* name;
			u32 mmin;
			float lmin, lmax;
			int first, last;
		};
		const Case cases[] = {
			{"linear between levels", 5, 1.2f, 2.7f, 1, 3},
			{"linear between levels, from 1.6", 5, 1.6f, 2.7f, 1, 3},
			{"nearest level, from 1.6", 4, 1.6f, 2.7f, 2, 3},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Gif g = Base(Frame(0, 4));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x2000, 4, PSMCT32, 8, 8));
			// Levels 1-3 at 0x2400, 0x2500 and 0x2540.
			g.ad(GIF_A_D_REG_MIPTBP1_1,
				0x2400ull | (2ull << 14) | (0x2500ull << 20) | (1ull << 34) | (0x2540ull << 40) | (1ull << 54));
			g.ad(GIF_A_D_REG_TEX1_1, Tex1(3, true, c.mmin));
			g.ad(GIF_A_D_REG_CLAMP_1, Clamp(REGION_CLAMP, REGION_CLAMP, 0, 255, 0, 255));
			g.prim(PRIM_TRIANGLE | TME);
			const float q0 = std::exp2(-c.lmin), q1 = std::exp2(-c.lmax), q2 = std::exp2(-(c.lmin + c.lmax) / 2);
			// Texels (0, 0), (128, 0) and (0, 128) of level 0.
			g.ad(GIF_A_D_REG_ST, St(0.0f, 0.0f)).rgbaq(0x80808080, q0).xyz2(0, 0);
			g.ad(GIF_A_D_REG_ST, St(q1 * 0.5f, 0.0f)).rgbaq(0x80808080, q1).xyz2(64, 0);
			g.ad(GIF_A_D_REG_ST, St(0.0f, q2 * 0.5f)).rgbaq(0x80808080, q2).xyz2(0, 64);
			Run(g);
			ASSERT_EQ(Hw().exits, std::vector<Exit>{Exit::Submitted});
			const SourceHW::Seen& s = Hw().seen[0];
			ASSERT_NEAR(Hw().m_vertex_trace.m_lod.x, c.lmin, 0.05f);
			ASSERT_NEAR(Hw().m_vertex_trace.m_lod.y, c.lmax, 0.05f);
			EXPECT_EQ(s.level_range[0], c.first);
			EXPECT_EQ(s.level_range[1], c.last);
			// The lookup gets the first level and, with hardware levels, the deepest one.
			EXPECT_EQ(s.t.lod.x, c.first);
			EXPECT_EQ(s.t.lod.y, 3);
			// Everything after works in the first level's layout and coordinates.
			ASSERT_NE(s.t.src, nullptr);
			const u32 level_bp[] = {0x2000, 0x2400, 0x2500, 0x2540};
			EXPECT_EQ(s.src_TEX0.TBP0, level_bp[c.first]);
			EXPECT_EQ(s.src_TEX0.TW, 8u - c.first);
			EXPECT_EQ(s.regs.CLAMP.MAXU, 255u >> c.first);
			EXPECT_EQ(s.regs.CLAMP.MAXV, 255u >> c.first);
			EXPECT_FLOAT_EQ(s.tmax.x, 128.0f / static_cast<float>(1 << c.first));
			EXPECT_FLOAT_EQ(s.tmax.y, 128.0f / static_cast<float>(1 << c.first));
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	TEST_F(DrawSourceTest, ANativeDownscaleWithoutAlphaTestOrBlendingRunsAtNativeScale)
	{
		GSConfig.upscale_multiplier = 2.0f;
		GSConfig.pcrtc_offsets = true;
		// Two sprites shrinking 128 texels onto 32 pixels, linear magnification.
		struct Case
		{
			const char* name;
			u8 native;
			bool blend; // an opaque blend: (Cs - Cd) * 128 + Cd
			int kind;
			float scale;
		};
		const Case cases[] = {
			{"native scaling 1", 1, false, 1, 1.0f},
			{"native scaling off", 0, false, 0, 2.0f},
			{"native scaling 3, blended", 3, true, 1, 2.0f},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			GSConfig.UserHacks_native_scaling = c.native;
			Open();
			Gif g = Base(Frame(0, 4));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x2000, 4, PSMCT32, 8, 8));
			g.ad(GIF_A_D_REG_TEX1_1, Tex1(0, true, 1));
			g.ad(GIF_A_D_REG_ALPHA_1, 0x64ull | (128ull << 32));
			g.prim(PRIM_SPRITE | TME | FST | (c.blend ? ABE : 0));
			g.rgbaq(0x80808080);
			SpriteUv(g, 0, 0, 0, 0, 16 * 16, 32 * 16, 64 * 16, 128 * 16);
			SpriteUv(g, 16 * 16, 0, 64 * 16, 0, 32 * 16, 32 * 16, 128 * 16, 128 * 16);
			Run(g);
			ASSERT_EQ(Hw().exits, std::vector<Exit>{Exit::Submitted});
			const SourceHW::Seen& s = Hw().seen[0];
			EXPECT_EQ(s.t.scaling_kind, c.kind);
			EXPECT_EQ(s.t.scale, c.scale);
			EXPECT_FALSE(s.native_source);
			EXPECT_FALSE(s.t.copy_at_source_scale);
			EXPECT_GE(s.t.t_size.x, 256);
			g_texture_cache->RemoveAll(true, true, true);
			renderer.reset();
			g_gs_device.reset();
		}
	}

	// A shrink drawn with nearest magnification into a buffer that the draw before it magnified
	// linearly is still a native downscale; a previous draw that sampled another buffer, or sampled
	// this one with nearest magnification, does not make it one.
	TEST_F(DrawSourceTest, ADownscaleIntoABufferThePreviousDrawFilteredCountsAsLinear)
	{
		GSConfig.upscale_multiplier = 2.0f;
		GSConfig.pcrtc_offsets = true;
		GSConfig.UserHacks_native_scaling = 1;
		struct Case
		{
			const char* name;
			u32 previous_tbp; // what the draw before sampled, in blocks
			bool previous_linear;
			int kind;
		};
		const Case cases[] = {
			{"the previous draw filtered this frame buffer", 0x0000, true, 1},
			{"the previous draw read it unfiltered", 0x0000, false, 0},
			{"the previous draw filtered another buffer", 0x3000, true, 0},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Open();
			Gif g = Base(Frame(0x1000 / 32, 4));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(c.previous_tbp, 4, PSMCT32, 8, 8));
			g.ad(GIF_A_D_REG_TEX1_1, Tex1(0, c.previous_linear, 1));
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(0x80808080);
			SpriteUv(g, 0, 0, 0, 0, 64 * 16, 64 * 16, 64 * 16, 64 * 16);
			// Two sprites shrinking 128 texels onto 32 pixels of the frame at block 0, nearest
			// magnification, linear minification.
			g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 4));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x2000, 4, PSMCT32, 8, 8));
			g.ad(GIF_A_D_REG_TEX1_1, Tex1(0, false, 1));
			g.prim(PRIM_SPRITE | TME | FST);
			SpriteUv(g, 0, 0, 0, 0, 16 * 16, 32 * 16, 64 * 16, 128 * 16);
			SpriteUv(g, 16 * 16, 0, 64 * 16, 0, 32 * 16, 32 * 16, 128 * 16, 128 * 16);
			Run(g);
			ASSERT_EQ(Hw().exits, (std::vector<Exit>{Exit::Submitted, Exit::Submitted}));
			EXPECT_EQ(Hw().seen[1].t.scaling_kind, c.kind);
			g_texture_cache->RemoveAll(true, true, true);
			renderer.reset();
			g_gs_device.reset();
		}
	}

	TEST_F(DrawSourceTest, TheTwoNativeBlurPassesAreCountedWhenTheirLayoutMatches)
	{
		GSConfig.upscale_multiplier = 2.0f;
		Open();
		constexpr u32 B = 0x1000;
		GSJxoSetNativeBlurCopy(B);
		// Upscaled pictures at 0x2000 and at the blur block, both 256 x 64.
		ASSERT_NE(MakeTarget(0x2000, 4, 256, 64, 2.0f), nullptr);
		ASSERT_NE(MakeTarget(B, 4, 256, 64, 2.0f), nullptr);
		struct Case
		{
			const char* name;
			u32 fbp, tbp;
			bool abe;
			u64 alpha;
			u32 x1, y1; // second corner, 1/16 pixel; the first is (0, 0)
			u32 du, dv; // first texel minus first pixel, 1/16 units
			u8 mode;
		};
		const Case cases[] = {
			{"copy into the blur block one texel over", B / 32, 0x2000, false, 0, 32 * 16, 16 * 16, 16, 16, 1},
			{"copy one row too tall", B / 32, 0x2000, false, 0, 32 * 16, 17 * 16, 16, 16, 0},
			{"copy without the texel offset", B / 32, 0x2000, false, 0, 32 * 16, 16 * 16, 0, 0, 0},
			{"blend of the blur block back", 0x2000 / 32, B, true, 0x54, 32 * 16, 16 * 16, 0, 0, 2},
			{"blend back with another equation", 0x2000 / 32, B, true, 0x44, 32 * 16, 16 * 16, 0, 0, 0},
		};
		u64 counts[2] = {0, 0};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Gif g = Base(Frame(c.fbp, 4));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(c.tbp, 4, PSMCT32, 8, 6));
			g.ad(GIF_A_D_REG_TEX1_1, Tex1(0, true, 1));
			g.ad(GIF_A_D_REG_ALPHA_1, c.alpha);
			g.prim(PRIM_SPRITE | TME | FST | (c.abe ? ABE : 0));
			g.rgbaq(0x80808080);
			SpriteUv(g, 0, 0, c.du, c.dv, c.x1, c.y1, c.x1 + c.du, c.y1 + c.dv);
			Run(g);
			ASSERT_EQ(Hw().exits, std::vector<Exit>{Exit::Submitted});
			const SourceHW::Seen& s = Hw().seen[0];
			ASSERT_NE(s.src_origin, nullptr);
			EXPECT_EQ(s.t.scale, 2.0f);
			EXPECT_EQ(s.native_mode, c.mode);
			EXPECT_EQ(s.native_source, c.mode != 0);
			if (c.mode != 0)
				counts[c.mode - 1]++;
			EXPECT_EQ(GSJxoGetNativeBlurCopyCount(1), counts[0]);
			EXPECT_EQ(GSJxoGetNativeBlurCopyCount(2), counts[1]);
		}
	}

	TEST_F(DrawSourceTest, ADrawEndsThroughTheCleanUpExitWhenItsSourceCannotBeHadOrLeavesNothingWritten)
	{
		Open();
		{
			SCOPED_TRACE("a 2048-texel texture without a region");
			Gif g = Base(Frame(0, 4));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x2000, 4, PSMCT32, 11, 11));
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(0x80808080);
			SpriteUv(g, 0, 0, 0, 0, 64 * 16, 64 * 16, 64 * 16, 64 * 16);
			Run(g);
			EXPECT_EQ(Hw().exits, std::vector<Exit>{Exit::Cleanup});
			EXPECT_EQ(g_texture_cache->GetTargetMemoryUsage(), start_target_bytes);
			EXPECT_EQ(g_texture_cache->GetSourceMemoryUsage(), start_source_bytes);
		}
		// A picture whose alpha is known to be the one given, sampled under GEQUAL 1 with AFAIL
		// KEEP: alpha 0 fails everywhere, so nothing is written; alpha 128 passes everywhere and
		// the test goes.
		for (const int alpha : {0, 128})
		{
			SCOPED_TRACE(alpha);
			GSTextureCache::Target* pic = MakeTarget(0x2000, 4, 256, 64, 1.0f);
			ASSERT_NE(pic, nullptr);
			pic->m_alpha_min = pic->m_alpha_max = alpha;
			const u64 bytes = g_texture_cache->GetTargetMemoryUsage();
			Gif g = Base(Frame(0, 4));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x2000, 4, PSMCT32, 8, 6));
			g.ad(GIF_A_D_REG_TEST_1, AlphaTest(ATST_GEQUAL, 1));
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(0x80808080);
			SpriteUv(g, 0, 0, 0, 0, 64 * 16, 64 * 16, 64 * 16, 64 * 16);
			Run(g);
			if (alpha == 0)
			{
				EXPECT_EQ(Hw().exits, std::vector<Exit>{Exit::Cleanup});
				// The source made for the draw is gone again; the picture stays.
				EXPECT_EQ(g_texture_cache->GetTemporarySource(), nullptr);
				EXPECT_EQ(g_texture_cache->GetTargetMemoryUsage(), bytes);
			}
			else
			{
				ASSERT_EQ(Hw().exits, std::vector<Exit>{Exit::Submitted});
				const SourceHW::Seen& s = Hw().seen[0];
				EXPECT_EQ(s.src_origin, pic);
				EXPECT_FALSE(s.regs.TEST.ATE);
				EXPECT_FALSE(s.d.no_rt);
			}
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	TEST_F(DrawSourceTest, AnAlphaTestFoldedAtAdmissionKeepsItsMaskWhenTheSourceBringsItsAlpha)
	{
		Open();
		// An alpha test that never passes and keeps colour only (AFAIL RGB_ONLY): admission folds it
		// into a mask over alpha. The picture sampled knows its alpha, so the fold is looked at again;
		// the mask the draw goes on with is still the folded one.
		GSTextureCache::Target* pic = MakeTarget(0x2000, 4, 256, 64, 1.0f);
		ASSERT_NE(pic, nullptr);
		pic->m_alpha_min = pic->m_alpha_max = 128;
		Gif g = Base(Frame(0, 4));
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x2000, 4, PSMCT32, 8, 6));
		g.ad(GIF_A_D_REG_TEST_1, AlphaTest(0, 0) | (3ull << 12));
		g.prim(PRIM_SPRITE | TME | FST);
		g.rgbaq(0x80808080);
		SpriteUv(g, 0, 0, 0, 0, 64 * 16, 64 * 16, 64 * 16, 64 * 16);
		Run(g);
		ASSERT_EQ(Hw().exits, std::vector<Exit>{Exit::Submitted});
		const SourceHW::Seen& s = Hw().seen[0];
		EXPECT_EQ(s.src_origin, pic);
		EXPECT_FALSE(s.regs.TEST.ATE);
		EXPECT_EQ(s.regs.FRAME.FBMSK, 0xFF000000u);
		EXPECT_EQ(s.d.fm, 0xFF000000u);
		EXPECT_EQ(s.d.zm, 0xFFFFFFFFu);
		EXPECT_FALSE(s.d.no_rt);
	}

	TEST_F(DrawSourceTest, ATextureFarLargerThanWhatTheDrawReadsIsReadThroughARegion)
	{
		GSConfig.UserHacks_EstimateTextureRegion = true;
		GSConfig.hw_mipmap = true;
		Open();
		// One FST sprite reading texels 0 to 300.25 by 0 to 200.25 of its first level.
		struct Case
		{
			const char* name;
			u32 tw;
			u64 tex1;
			u32 scale; // level 0 texels per texel of the level read
			bool region;
		};
		const Case cases[] = {
			{"a 512 x 512 texture", 9, Tex1(0, false, 0), 1, true},
			// FST with K = 1.0 reads level 1 only: its 512 x 512 layer, in its own texels.
			{"level 1 of a 1024 x 1024 texture", 10, Tex1(1, false, 4, false, 16), 2, true},
			{"a 256 x 256 texture", 8, Tex1(0, false, 0), 1, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Gif g = Base(Frame(0, 8));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x2000, 16, PSMCT32, c.tw, c.tw));
			g.ad(GIF_A_D_REG_MIPTBP1_1, 0x2800ull | (8ull << 14));
			g.ad(GIF_A_D_REG_TEX1_1, c.tex1);
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(0x80808080);
			const u32 u1 = c.scale * 4804, v1 = c.scale * 3204; // 300.25 and 200.25 texels
			SpriteUv(g, 0, 0, 0, 0, 300 * 16, 200 * 16, u1, v1);
			Run(g);
			ASSERT_EQ(Hw().exits, std::vector<Exit>{Exit::Submitted});
			const SourceHW::Seen& s = Hw().seen[0];
			EXPECT_EQ(s.t.lod.x, c.scale == 2 ? 1 : 0);
			const GIFRegCLAMP& C = s.regs.CLAMP;
			if (c.region)
			{
				EXPECT_EQ(C.WMS, REGION_CLAMP);
				EXPECT_EQ(C.WMT, REGION_CLAMP);
				EXPECT_EQ(C.MINU, 0u);
				EXPECT_EQ(C.MINV, 0u);
				EXPECT_EQ(C.MAXU, 300u);
				EXPECT_EQ(C.MAXV, 200u);
			}
			else
			{
				EXPECT_EQ(C.WMS, 0u);
				EXPECT_EQ(C.WMT, 0u);
			}
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	TEST_F(DrawSourceTest, ATextureInsideTheFrameThatTurnsOutUnreadNoLongerKeepsTheFrame)
	{
		Open();
		// One sprite over the whole 64 x 64 frame, modulating a texture that lies in the frame's
		// second page. Black vertices of alpha 0 leave nothing of the texture in the output; alpha
		// 128 lets its alpha through.
		for (const u32 colour : {0x00000000u, 0x80000000u})
		{
			SCOPED_TRACE(colour);
			Gif g = Base(Frame(0, 1));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(32, 1, PSMCT32, 6, 5));
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(colour);
			SpriteUv(g, 0, 0, 0, 0, 64 * 16, 64 * 16, 64 * 16, 32 * 16);
			Run(g);
			ASSERT_EQ(Hw().exits, std::vector<Exit>{Exit::Submitted});
			const SourceHW::Seen& s = Hw().seen[0];
			EXPECT_TRUE(s.d.tex_in_rt);
			const bool read = colour != 0;
			EXPECT_EQ(s.uses_texture, read);
			EXPECT_EQ(s.t.src != nullptr, read);
			EXPECT_FALSE(s.t.req_color);
			EXPECT_EQ(s.t.req_alpha, read);
			// The draw covers every pixel it writes: only a texture read from the frame keeps it.
			EXPECT_EQ(s.d.preserve_rt_color, read);
			EXPECT_EQ(s.d.preserve_rt_alpha, read);
			g_texture_cache->RemoveAll(true, true, true);
		}
	}
	// A texture starting a row of pages before a target, placed by its region's corner on the target's
	// first page. A draw whose frame starts at the texture's own base is moved into the target: its
	// frame and depth bases move by the pages between them and its rectangle by the texture's offset in
	// the target. A draw into another buffer keeps its own.
	TEST_F(DrawSourceTest, ADrawAtTheBaseOfATextureInsideATargetMovesIntoTheTarget)
	{
		GSConfig.UserHacks_TextureInsideRt = 1;
		struct Case
		{
			const char* name;
			u32 fbp;
			u32 want_fbp, want_zbp;
			float want_top;
		};
		const Case cases[] = {
			{"at the texture's base", 0xFC0 / 32, 0x1000 / 32, 402, 0.0f},
			{"into another buffer", 0x3000 / 32, 0x3000 / 32, 400, 32.0f},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Open();
			// The cache reaches the drawing renderer through the GS front's pointer, as in the product.
			struct FrontRenderer
			{
				explicit FrontRenderer(GSRenderer* r) { g_gs_renderer.reset(r); }
				~FrontRenderer() { static_cast<void>(g_gs_renderer.release()); }
			};
			{
				FrontRenderer front(renderer.get());
				GSTextureCache::Target* target = MakeTarget(0x1000, 2, 128, 64, 1.0f);
				ASSERT_NE(target, nullptr);
				Gif g = Base(Frame(c.fbp, 2));
				g.ad(GIF_A_D_REG_TEX0_1, Tex0(0xFC0, 2, PSMCT32, 7, 7));
				g.ad(GIF_A_D_REG_CLAMP_1, Clamp(REGION_CLAMP, REGION_CLAMP, 0, 63, 32, 95));
				g.prim(PRIM_SPRITE | TME | FST);
				g.rgbaq(0x80808080);
				SpriteUv(g, 0, 32 * 16, 0, 32 * 16, 64 * 16, 96 * 16, 64 * 16, 96 * 16);
				Run(g);
				ASSERT_EQ(Hw().exits, std::vector<Exit>{Exit::Submitted});
				const SourceHW::Seen& s = Hw().seen[0];
				EXPECT_EQ(s.src_origin, target);
				EXPECT_EQ(static_cast<u32>(s.regs.FRAME.FBP), c.want_fbp);
				EXPECT_EQ(static_cast<u32>(s.regs.ZBUF.ZBP), c.want_zbp);
				EXPECT_EQ(s.pmin.y, c.want_top);
				g_texture_cache->RemoveAll(true, true, true);
			}
			renderer.reset();
			g_gs_device.reset();
		}
	}
} // namespace
