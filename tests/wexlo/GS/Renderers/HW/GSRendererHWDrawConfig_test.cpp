// The configuration and submission stage of the hardware draw, on batches that GIF packets build
// through the state machine and the draw's admission. The test's renderer stands in for the stage
// of sources and targets (targets made by the texture cache's own functions) and for the
// bookkeeping after the draw; what reaches the CPU test device is the record the stage built.
#include "tests/wexlo/GS/GifBuilder.h"
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"

#include "wexlo/GS/GS.h"
#include "wexlo/GS/GSPerfMon.h"
#include "wexlo/GS/GSUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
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
	u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th, u32 tcc = 1)
	{
		return tbp | (static_cast<u64>(tbw) << 14) | (static_cast<u64>(psm) << 20) | (static_cast<u64>(tw) << 26) |
			(static_cast<u64>(th) << 30) | (static_cast<u64>(tcc) << 34);
	}
	u64 Alpha(u32 a, u32 b, u32 c, u32 d, u32 fix = 0)
	{
		return a | (b << 2) | (c << 4) | (d << 6) | (static_cast<u64>(fix) << 32);
	}
	constexpr u64 PRIM_SPRITE = 6, ABE = 1 << 6, TME = 1 << 4, FST = 1 << 8;
	constexpr u64 TEST_DATE = 1ull << 14;
	constexpr u64 TEST_ZTE = 1ull << 16, TEST_ZTST_ALWAYS = 1ull << 17;
	// TEX1 with bilinear magnification and minification.
	constexpr u64 TEX1_LINEAR = (1ull << 5) | (1ull << 6);
	constexpr u32 BLEND_CS = 0, BLEND_CD = 1, BLEND_AS = 0;
	constexpr u32 PSMCT32 = 0x00, PSMT8 = 0x13;
	constexpr u32 REGION_REPEAT = 3;
	// CLAMP with region-repeat in both directions and the given masks and fixed bits.
	u64 RegionRepeat(u32 minu, u32 maxu, u32 minv, u32 maxv)
	{
		return REGION_REPEAT | (REGION_REPEAT << 2) | (static_cast<u64>(minu) << 4) | (static_cast<u64>(maxu) << 14) |
			(static_cast<u64>(minv) << 24) | (static_cast<u64>(maxv) << 34);
	}

	// A channel shuffle of the frame's own memory read as 8-bit texels, texel for pixel, in sprites
	// 8 pixels wide and 2 high over r: more than 64 vertices once r is 64 x 10 or more. The depth
	// test is as the draw leaves it (always passing), so that a next batch of the same set-up
	// compares equal.
	constexpr u32 kShuffleFbmsk = 0x00FFFFFF;
	void ShuffleBatch(gstest::Gif& g, const GSVector4i& r)
	{
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(0, 20, PSMT8, 10, 10));
		g.ad(GIF_A_D_REG_CLAMP_1, RegionRepeat(0x3F7, 0, 0x3FD, 2));
		g.ad(GIF_A_D_REG_TEST_1, TEST_ZTE | TEST_ZTST_ALWAYS);
		g.prim(PRIM_SPRITE | TME | FST);
		g.rgbaq(0x80808080);
		for (int y = r.y; y < r.w; y += 2)
		{
			for (int x = r.x; x < r.z; x += 8)
			{
				g.ad(GIF_A_D_REG_UV, static_cast<u64>(x * 16) | (static_cast<u64>(y * 16) << 16));
				g.xyz2(x, y);
				g.ad(GIF_A_D_REG_UV, static_cast<u64>((x + 8) * 16) | (static_cast<u64>((y + 2) * 16) << 16));
				g.xyz2(x + 8, y + 2);
			}
		}
	}

	// A device that has a stencil buffer and expands sprites, without barriers or primitive IDs.
	GSDeviceFeatures StencilProfile()
	{
		GSDeviceFeatures f = {};
		f.vs_expand = 1;
		f.has_stencil = 1;
		return f;
	}

	// A renderer whose stage of sources and targets is the test's: `targets` fills the record the
	// stage hands on; a configured draw goes on to the bookkeeping.
	class ConfigHW final : public GSRendererHW
	{
	public:
		// False when the draw ended there.
		std::function<bool(ConfigHW&, DrawDecisions&, DrawTargets&)> targets;
		int reached = 0;  // draws that got past admission
		int bookkept = 0; // draws the stage handed to the bookkeeping
		// Per draw past admission: why its batch was flushed and whether the registers already
		// written announce a next batch of the same set-up.
		std::vector<GSFlushReason> reasons;
		std::vector<bool> next_matches;
		GSTextureCache::Target* last_rt = nullptr; // the colour target of the last configured draw

		// Without `targets` the draw's own stage of sources and targets runs.
		void DrawSourcesAndTargets(DrawDecisions& d) override
		{
			reached++;
			reasons.push_back(m_flush_reason);
			next_matches.push_back(NextDrawMatchesShuffle());
			if (!targets)
			{
				GSRendererHW::DrawSourcesAndTargets(d);
				return;
			}
			DrawTargets t;
			if (targets(*this, d, t))
				DrawSubmit(d, t);
		}
		void DrawSubmit(DrawDecisions& d, DrawTargets& t) override
		{
			last_rt = t.rt;
			if (DrawConfigureAndSubmit(d, t))
			{
				bookkept++;
				DrawBookkeeping(d, t);
			}
		}

		// The colour target of the draw's frame, as the texture cache makes it for a draw.
		GSTextureCache::Target* FrameTarget(float scale)
		{
			const GIFRegFRAME& F = m_draw_ctx.FRAME;
			GIFRegTEX0 tex = {};
			tex.TBP0 = static_cast<u32>(F.FBP) * 32;
			tex.TBW = static_cast<u32>(F.FBW);
			tex.PSM = static_cast<u32>(F.PSM);
			const GSVector2i size(640, 512);
			// The target starts at the frame's block: the draw is not offset into it.
			m_target_offset_draw = false;
			return g_texture_cache->CreateTarget(
				tex, size, size, scale, GSTextureCache::ColorTarget, true, 0, false, false, false, m_draw_rect, nullptr);
		}
		// The source of the draw's texture, read from GS memory.
		GSTextureCache::Source* TextureSource(const GSVector4i& texels)
		{
			return g_texture_cache->LookupSource(true, m_draw_ctx.TEX0, m_draw_ctx.TEXA, m_draw_ctx.CLAMP, texels, nullptr, false,
				m_vertex_trace.m_filter.opt_linear, m_draw_ctx.FRAME, true, true);
		}
		// The source stage itself: the texture source and the channel a channel shuffle fetches.
		bool SourceStage(DrawDecisions& d, DrawTargets& t) { return DrawTextureSource(d, t); }
		bool Linear() const { return m_vertex_trace.m_filter.opt_linear; }
		bool ChannelShuffle() const { return m_channel_shuffle; }
		// What the stage of sources and targets records for a channel-shuffle run that a new target starts.
		void OpenShuffleRun(const GSTextureCache::Source* src)
		{
			m_channel_shuffle_tbp = static_cast<u32>(src->m_TEX0.TBP0);
			m_channel_shuffle_end_block = 0x3FFF;
		}
		bool HoldsShuffleRecord() const { return m_channel_shuffle_target != nullptr; }
		const GSTextureCache::Target* HeldTarget() const { return m_channel_shuffle_target; }
		const GSHWDrawConfig& HeldRecord() const { return m_conf; }
		bool TexelQuads() const { return m_jxo_texel_quads; }
	};

	// "key: value" lines of a record dump, each key prefixed by the sections it lies in.
	std::vector<std::string> Flat(const std::string& text)
	{
		std::vector<std::string> out, sections;
		std::istringstream in(text);
		std::string line;
		while (std::getline(in, line))
		{
			const size_t depth = line.find_first_not_of('\t');
			const std::string content = line.substr(depth);
			sections.resize(depth);
			if (!content.empty() && content.back() == ':')
			{
				sections.push_back(content.substr(0, content.size() - 1));
				continue;
			}
			std::string key;
			for (const std::string& s : sections)
				key += s + ".";
			out.push_back(key + content);
		}
		return out;
	}

	// base with the lines of `changed` in place of the lines with their keys.
	std::vector<std::string> With(std::vector<std::string> base, const std::vector<std::string>& changed)
	{
		for (const std::string& c : changed)
		{
			const std::string key = c.substr(0, c.find(": ") + 2);
			bool found = false;
			for (std::string& b : base)
			{
				if (b.compare(0, key.size(), key) == 0)
				{
					b = c;
					found = true;
					break;
				}
			}
			EXPECT_TRUE(found) << "no line " << key;
		}
		return base;
	}

	// An untextured, unblended sprite of 64 x 64 at the origin into a 32-bit target at scale 1,
	// without depth, alpha test or dithering, on a device that expands sprites in the vertex shader.
	// The new target holds GS memory's zero alpha doubled, and the draw's alpha (at most 128) keeps
	// it so: the shader halves what it writes.
	const std::vector<std::string> kUntexturedSprite = {
		"topology: Triangle (2)",
		"require_one_barrier: false",
		"require_full_barrier: false",
		"drawarea: (the target's)",
		"samplearea: [0, 0, 0, 0]",
		"tex_hazard: NONE",
		"destination_alpha: Off (0)",
		"datm: DATM0 (0)",
		"line_expand: false",
		"colormask: f",
		"ps.aem_fmt: 0",
		"ps.pal_fmt: 0",
		"ps.dst_fmt: 32bit (0)",
		"ps.depth_fmt: None (0)",
		"ps.aem: 0",
		"ps.fba: 0",
		"ps.fog: 0",
		"ps.iip: 0",
		"ps.date: Off (0)",
		"ps.atst: NONE (0)",
		"ps.afail: KEEP (0)",
		"ps.fst: 0",
		"ps.tfx: 4",
		"ps.tcc: RGB (0)",
		"ps.wms: REPEAT (0)",
		"ps.wmt: REPEAT (0)",
		"ps.adjs: 0",
		"ps.adjt: 0",
		"ps.ltf: 0",
		"ps.shuffle: 0",
		"ps.shuffle_same: 0",
		"ps.real16src: 0",
		"ps.process_ba: 0",
		"ps.process_rg: 0",
		"ps.shuffle_across: 0",
		"ps.write_rg: 0",
		"ps.fbmask: 0",
		"ps.blend: (Cs - Cs) * As + Cs",
		"ps.fixed_one_a: 0",
		"ps.blend_hw: Off (0)",
		"ps.a_masked: 0",
		"ps.colclip_hw: 0",
		"ps.rta_correction: 1",
		"ps.rta_source_correction: 0",
		"ps.colclip: 0",
		"ps.blend_mix: 0",
		"ps.round_inv: 0",
		"ps.pabe: 0",
		"ps.no_color: 0",
		"ps.no_color1: 1",
		"ps.channel: None (0)",
		"ps.dither: None (0)",
		"ps.dither_adjust: 0",
		"ps.zclamp: 0",
		"ps.tcoffsethack: 0",
		"ps.urban_chaos_hle: 0",
		"ps.vespary_hle: 0",
		"ps.tex_is_fb: 0",
		"ps.automatic_lod: 0",
		"ps.manual_lod: 0",
		"ps.point_sampler: 0",
		"ps.region_rect: 0",
		"ps.scanmsk: Normal (0)",
		"ps.aa1: NONE (0)",
		"ps.abe: 0",
		"ps.sw_aniso: 0",
		"ps.rov_color: 0",
		"ps.rov_depth: NONE (0)",
		"ps.ztst: NEVER (0)",
		"ps.zfloor: 0",
		"vs.fst: 0",
		"vs.tme: 0",
		"vs.iip: 0",
		"vs.point_size: 0",
		"vs.expand: Sprite (3)",
		"blend.enable: 0",
		"blend.constant_enable: 0",
		"blend.constant: 0",
		"blend.equation: Cs * Cs + Cd * Cs",
		"blend.equation_alpha: Cs * Cs + Cd * Cs",
		"sampler.tau: 0",
		"sampler.tav: 0",
		"sampler.biln: 0",
		"sampler.triln: Nearest (0)",
		"sampler.lodclamp: 0",
		"depth.ztst: ALWAYS (1)",
		"depth.zwe: 0",
		"depth.date: 0",
		"depth.date_one: 0",
		"cb_ps.FogColor_AREF: [0, 0, 0, 0]",
		"cb_ps.WH: [0, 0, 0, 0]",
		"cb_ps.TA_MaxDepth_Af: [0, 0, 0, 0]",
		"cb_ps.FbMask: [0, 0, 0, 0]",
		"cb_ps.HalfTexel: [0, 0, 0, 0]",
		"cb_ps.MinMax: [0, 0, 0, 0]",
		"cb_ps.LODParams: [0, 0, 0, 0]",
		"cb_ps.STRange: [0, 0, 0, 0]",
		"cb_ps.ChannelShuffle: [0, 0, 0, 0]",
		"cb_ps.ChannelShuffleOffset: [0, 0]",
		"cb_ps.TCOffsetHack: [0, 0]",
		"cb_ps.STScale: [0, 0]",
		"cb_ps.DitherMatrix_0: [0, 0, 0, 0]",
		"cb_ps.DitherMatrix_1: [0, 0, 0, 0]",
		"cb_ps.DitherMatrix_2: [0, 0, 0, 0]",
		"cb_ps.DitherMatrix_3: [0, 0, 0, 0]",
		"cb_ps.ScaleFactor: [0.0625, 1, 1, 0]",
		"cb_ps.LineCovScale: 0",
	};

	// Line by line, so that a failure names the lines that differ.
	void ExpectLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected)
	{
		ASSERT_EQ(actual.size(), expected.size());
		for (size_t i = 0; i < actual.size(); i++)
			EXPECT_EQ(actual[i], expected[i]);
	}

	std::vector<std::string> Dump(const GSHWDrawConfig& c)
	{
		return Flat(GSHWDrawConfig::DumpText(c, true, true, true, true, true, false, false, false, true));
	}

	class DrawConfigTest : public testing::TestWithParam<bool>
	{
	protected:
		void SetUp() override
		{
			saved_config = GSConfig;
			saved_n = GSState::s_n;
			GSConfig = WexloConfig::GSOptions();
			auto device = std::make_unique<ProfileDevice>();
			device->SetFeatures(MetalProfile());
			dev = device.get();
			g_gs_device = std::move(device);
			renderer = std::make_unique<ConfigHW>();
			// By default the draw has a colour target at scale 1 and nothing else.
			SetTargets(
				[](ConfigHW& hw, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets& t)
				{
					t.rt = hw.FrameTarget(1.0f);
					return true;
				});
		}
		void TearDown() override
		{
			g_texture_cache->RemoveAll(true, true, true);
			EXPECT_EQ(g_texture_cache->GetTemporarySource(), nullptr);
			renderer.reset();
			g_gs_device.reset();
			GSConfig = saved_config;
			GSState::s_n = saved_n;
		}

		ConfigHW& Hw() { return *renderer; }
		// The test's stand-in for the stage of sources and targets; with the draw's own stages
		// (the test's parameter) the stand-in is not used.
		void SetTargets(std::function<bool(ConfigHW&, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets&)> f)
		{
			renderer->targets = OwnStages() ? nullptr : std::move(f);
		}
		static bool OwnStages() { return GetParam(); }

		// Context 1 over the whole GS space, no XY offset, depth writes masked and the depth test off.
		static Gif Base(u64 frame)
		{
			Gif g;
			g.ad(GIF_A_D_REG_PRMODECONT, 1);
			g.ad(GIF_A_D_REG_SCISSOR_1, (2046ull << 16) | (2046ull << 48));
			g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
			g.ad(GIF_A_D_REG_FRAME_1, frame);
			g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0, true));
			g.ad(GIF_A_D_REG_TEST_1, 0);
			return g;
		}
		static void Sprite(Gif& g, u64 prim, u32 rgba)
		{
			g.prim(prim);
			g.rgbaq(rgba);
			g.xyz2(0, 0).xyz2(64, 64);
		}
		void Run(const Gif& g)
		{
			gstest::Send(Hw(), g);
			Hw().Flush(GSState::FLUSH_RESET);
		}

		ProfileDevice* dev = nullptr;
		std::unique_ptr<ConfigHW> renderer;
		WexloConfig::GSOptions saved_config;
		u64 saved_n = 0;
	};

	TEST_P(DrawConfigTest, DrawsGiveTheRecordOfTheirEmulation)
	{
		struct Case
		{
			const char* name;
			GSDeviceFeatures (*features)();
			u64 test;
			u64 prim;
			u64 alpha;
			u32 rgba;
			bool mixed_alpha; // the target holds alpha on both sides of 128, stored plainly
			std::vector<std::string> changed;
			bool textured = false; // a 64 x 64 32-bit texture in GS memory, read texel for texel
		};
		const Case cases[] = {
			{"a clear", &MetalProfile, 0, PRIM_SPRITE, 0, 0x80402010, false, {}},
			// (Cs - Cd) * As + Cd with one alpha of 64 over the batch: the coefficient becomes the
			// constant 64; without colour clamping the lerp stays in range, so it is blended as with
			// it: the shader's floored share Cs x Af (Af = 1/2 in the pixel constants), the host's
			// Cd x (1 - Af).
			{"a Cd blend", &MetalProfile, 0, PRIM_SPRITE | ABE, Alpha(BLEND_CS, BLEND_CD, BLEND_AS, BLEND_CD), 0x40402010, false,
				{"ps.blend: (Cs - 0) * Af + 0", "ps.blend_mix: 1", "blend.enable: 1", "blend.constant_enable: 1",
					"blend.constant: 64", "blend.equation: Cs * 1 + Cd * (1 - Cf)", "blend.equation_alpha: Cs * 1 + Cd * 0",
					"cb_ps.TA_MaxDepth_Af: [0, 0, 0, 0.5]"}},
			// DATM 0 over a target whose alpha spans the test, on a device without barriers or
			// primitive IDs: the stencil is written once; the target's alpha goes back to plain
			// storage (it reaches 255), so the shader writes alpha as it is. The pixel constants keep
			// the Af of the draw before, which neither this draw nor the next reads.
			{"DATE by stencil", &StencilProfile, TEST_DATE, PRIM_SPRITE, 0, 0x40402010, true,
				{"destination_alpha: StencilOne (2)", "ps.rta_correction: 0", "depth.date: 1", "depth.date_one: 1",
					"cb_ps.TA_MaxDepth_Af: [0, 0, 0, 0.5]"}},
			// Point sampled with plain repeat, modulated by a constant 128: the texture decals; the
			// sample area is the texels read, one texel wider each way and kept inside the texture.
			// The texture's alpha is not known, so it may exceed 1.0: the target's alpha goes back to
			// plain storage. The texture-coordinate offsets are the settings' 0 over -1000, a negative zero.
			{"an opaque textured sprite", &MetalProfile, 0, PRIM_SPRITE | TME | FST, 0, 0x80808080, false,
				{"samplearea: [0, 0, 64, 64]", "ps.rta_correction: 0", "ps.fst: 1", "ps.tfx: 1", "ps.tcc: RGBA (1)", "vs.fst: 1",
					"vs.tme: 1", "sampler.tau: 1", "sampler.tav: 1", "sampler.lodclamp: 1", "cb_ps.WH: [64, 64, 64, 64]",
					"cb_ps.HalfTexel: [-0.0078125, -0.0078125, 0.0078125, 0.0078125]", "cb_ps.TCOffsetHack: [-0, -0]",
					"cb_ps.STScale: [1, 1]", "cb_ps.TA_MaxDepth_Af: [0, 0, 0, 0.5]"},
				true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			dev->SetFeatures(c.features());
			dev->draws.clear();
			const bool mixed = c.mixed_alpha;
			const bool textured = c.textured;
			SetTargets(
				[mixed, textured](ConfigHW& hw, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets& t)
				{
					t.rt = hw.FrameTarget(1.0f);
					if (textured)
					{
						t.tex_rect = {GSVector4i(0, 0, 64, 64), 0};
						t.src = hw.TextureSource(t.tex_rect.rect);
						EXPECT_NE(t.src, nullptr);
					}
					if (t.rt && mixed)
					{
						t.rt->m_alpha_min = 0;
						t.rt->m_alpha_max = 255;
						t.rt->m_alpha_scaled = false;
					}
					return t.rt && (t.src || !textured);
				});
			Gif g = Base(Frame(0, 10));
			const bool prior = mixed && OwnStages();
			if (prior)
			{
				// The draw's own stages learn the target's alpha from a draw before: alpha 0 and 255 side by side.
				g.prim(PRIM_SPRITE);
				g.rgbaq(0x00402010);
				g.xyz2(0, 0).xyz2(32, 64);
				g.rgbaq(0xFF402010);
				g.xyz2(32, 0).xyz2(64, 64);
			}
			g.ad(GIF_A_D_REG_TEST_1, c.test);
			g.ad(GIF_A_D_REG_ALPHA_1, c.alpha);
			g.ad(GIF_A_D_REG_COLCLAMP, 0);
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x1000, 1, PSMCT32, 6, 6));
			g.prim(c.prim);
			g.rgbaq(c.rgba);
			g.ad(GIF_A_D_REG_UV, 0);
			g.xyz2(0, 0);
			g.ad(GIF_A_D_REG_UV, 1024 | (1024ull << 16));
			g.xyz2(64, 64);
			Run(g);
			ASSERT_EQ(dev->draws.size(), prior ? 2u : 1u);
			const GSHWDrawConfig& conf = dev->draws.back().config;
			ASSERT_NE(conf.render_target, nullptr);
			// The draw area is the sprite widened by a pixel and kept inside the target, whose size
			// the stage of sources and targets chose.
			const GSVector2i ts = conf.render_target->GetSize();
			std::vector<std::string> changed = c.changed;
			changed.push_back(
				"drawarea: [0, 0, " + std::to_string(std::min(65, ts.x)) + ", " + std::to_string(std::min(65, ts.y)) + "]");
			ExpectLines(Dump(conf), With(kUntexturedSprite, changed));
			// Only a destination alpha test by stencil or primitive ID cuts the scissor to the draw.
			EXPECT_TRUE(conf.scissor.eq(c.test ? conf.drawarea : GSVector4i(0, 0, ts.x, ts.y)));
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	// An alpha test whose failing pixels still write the frame's alpha (FB_ONLY, and RGB_ONLY on a
	// frame without a 32-bit layout) leaves the target with the alpha of all its pixels, not only of
	// the passing ones; the others leave it with the passing ones' range. The texture's alphas run
	// from 0 to 255, the test is LESS 100, and the new target holds its zero alpha doubled.
	TEST_P(DrawConfigTest, AnAlphaTestLeavesTheTargetTheAlphaItsPixelsWrite)
	{
		constexpr u32 PSMCT16 = 0x02, KEEP = 0, FB_ONLY = 1, ZB_ONLY = 2, RGB_ONLY = 3;
		struct Case
		{
			const char* name;
			u32 fpsm;
			u32 afail;
			int alpha_max; // the target's, after the draw
			bool doubled;  // alpha stays stored doubled
		};
		const Case cases[] = {
			{"failing pixels write the frame", PSMCT32, FB_ONLY, 255, false},
			{"failing pixels write nothing", PSMCT32, KEEP, 99, true},
			{"failing pixels write depth only", PSMCT32, ZB_ONLY, 99, true},
			{"failing pixels write colour without alpha", PSMCT32, RGB_ONLY, 99, true},
			// 16 bits keep only the alpha bit: 255 keeps it (as 128, which may stay doubled), 99 does not.
			{"failing pixels write colour and the alpha bit of a 16-bit frame", PSMCT16, RGB_ONLY, 128, true},
		};
		GSLocalMemory& mem = Hw().GetLocalMemory();
		for (int y = 0; y < 64; y++)
			for (int x = 0; x < 64; x++)
				mem.vm32()[GSLocalMemory::PixelAddress32(x, y, 0x1000, 1)] =
					0x00204080u | (static_cast<u32>(x * 4 + y / 16) << 24);
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			dev->draws.clear();
			GSTextureCache::Target* rt = nullptr;
			SetTargets(
				[&rt](ConfigHW& hw, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets& t)
				{
					t.rt = rt = hw.FrameTarget(1.0f);
					t.tex_rect = {GSVector4i(0, 0, 64, 64), 0};
					t.src = hw.TextureSource(t.tex_rect.rect);
					EXPECT_NE(t.src, nullptr);
					return t.rt && t.src;
				});
			// Depth written, so that the test stays to decide it.
			Gif g = Base(Frame(0, 10, c.fpsm));
			g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0, false));
			g.ad(GIF_A_D_REG_TEST_1, 1 | (2u << 1) | (100u << 4) | (c.afail << 12) | TEST_ZTE | TEST_ZTST_ALWAYS);
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x1000, 1, PSMCT32, 6, 6) | (1ull << 35));
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(0x80808080);
			g.ad(GIF_A_D_REG_UV, 0);
			g.xyz2(0, 0);
			g.ad(GIF_A_D_REG_UV, 1024 | (1024ull << 16));
			g.xyz2(64, 64);
			Run(g);
			ASSERT_EQ(dev->draws.size(), 1u);
			if (OwnStages())
			{
				GIFRegTEX0 TEX0 = {};
				TEX0.TBW = 10;
				TEX0.PSM = c.fpsm;
				rt = g_texture_cache->LookupDrawTarget(TEX0, GSVector2i(1, 1), 1.0f, GSTextureCache::ColorTarget, false, 0, false,
					true, true, GSVector4i::zero(), false, false, true, nullptr, nullptr, -1);
			}
			ASSERT_NE(rt, nullptr);
			EXPECT_EQ(rt->m_alpha_max, c.alpha_max);
			EXPECT_EQ(rt->m_alpha_scaled, c.doubled);
			EXPECT_EQ(dev->draws.back().config.ps.rta_correction, c.doubled ? 1u : 0u);
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	TEST_P(DrawConfigTest, DumpsAreWrittenOnlyForDrawsTheDumpRangeAccepts)
	{
		char pattern[] = "/tmp/gs-hw-config-dump-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		const std::filesystem::path dir = pattern;
		GSConfig.DumpGSData = true;
		GSConfig.SaveRT = GSConfig.SaveDepth = GSConfig.SaveTexture = GSConfig.SaveHWConfig = true;
		GSConfig.HWDumpDirectory = GSConfig.SWDumpDirectory = dir.string();
		const auto files = [&dir]()
		{
			std::vector<std::string> names;
			for (const auto& e : std::filesystem::directory_iterator(dir))
				names.push_back(e.path().filename().string());
			std::sort(names.begin(), names.end());
			return names;
		};
		const auto draw = [this]()
		{
			Gif g = Base(Frame(0, 10));
			Sprite(g, PRIM_SPRITE, 0x80402010);
			Run(g);
		};

		GSState::s_n = 40;
		GSConfig.SaveDrawStart = 1000;
		draw();
		EXPECT_EQ(dev->draws.size(), 1u);
		EXPECT_EQ(files(), std::vector<std::string>{});

		GSConfig.SaveDrawStart = 0;
		g_texture_cache->RemoveAll(true, true, true);
		draw();
		ASSERT_EQ(dev->draws.size(), 2u);
		// The state counts the draw before drawing it.
		const u64 n = GSState::s_n;
		// The colour target before and after the draw, and the record; the texture writer stores
		// pictures as PNG.
		char rt_name[64], rt_after_name[64], conf_name[64];
		std::snprintf(rt_name, sizeof(rt_name), "%05llu_f%05u_rt0_00000_(00000)_%s.png", static_cast<unsigned long long>(n),
			g_perfmon.GetFrame(), GSUtil::GetPSMName(PSMCT32));
		std::snprintf(rt_after_name, sizeof(rt_after_name), "%05llu_f%05u_rt1_00000_(00000)_%s.png",
			static_cast<unsigned long long>(n), g_perfmon.GetFrame(), GSUtil::GetPSMName(PSMCT32));
		std::snprintf(conf_name, sizeof(conf_name), "%05llu_hwconfig.txt", static_cast<unsigned long long>(n));
		EXPECT_EQ(files(), (std::vector<std::string>{rt_name, rt_after_name, conf_name}));
		// The record file holds every section of the record as the device received it.
		std::ifstream in(dir / conf_name);
		const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		EXPECT_EQ(text, GSHWDrawConfig::DumpText(dev->draws.back().config, true, true, true, true, true, true, true, true, true));
		std::filesystem::remove_all(dir);
	}

	TEST_P(DrawConfigTest, ADrawThatWritesNoColourAndMasksDepthNeverReachesTheDevice)
	{
		// DATE keeps the admission from dropping the draw; the frame mask leaves nothing to write.
		for (const u32 fbmsk : {0xFFFFFFFFu, 0u})
		{
			SCOPED_TRACE(fbmsk);
			dev->draws.clear();
			Hw().bookkept = 0;
			Gif g = Base(Frame(0, 10, PSMCT32, fbmsk));
			g.ad(GIF_A_D_REG_TEST_1, TEST_DATE);
			Sprite(g, PRIM_SPRITE, 0x80402010);
			Run(g);
			EXPECT_EQ(Hw().bookkept, 1);
			EXPECT_EQ(dev->draws.size(), fbmsk ? 0u : 1u);
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	TEST_P(DrawConfigTest, UpscaledBilinearSpritesAreRoundedOnlyWhenTheSettingAsksForIt)
	{
		GSConfig.upscale_multiplier = 2.0f;
		SetTargets(
			[](ConfigHW& hw, GSRendererHW::DrawDecisions&, GSRendererHW::DrawTargets& t)
			{
				EXPECT_TRUE(hw.Linear());
				t.rt = hw.FrameTarget(2.0f);
				t.src = hw.TextureSource(GSVector4i(0, 0, 64, 64));
				return t.rt && t.src;
			});
		struct Case
		{
			s8 setting;
			bool align_x;
			u16 x1;       // the far corner's x, 1/16 pixel
			u16 x1_drawn; // and as drawn
			u16 u1, v1;   // the far corner's texel coordinates as drawn, 1/16 texel
		};
		// Setting 1 leaves a bilinear batch that the sprite coverage did not mark alone; setting 2
		// pulls the far edge half a texel in, as bilinear sampling of the upscaled target needs. A
		// single sprite ending half a pixel into a column is aligned to the column's end, with its
		// texels when they end on a texel.
		for (const Case& c : {Case{1, false, 1024, 1024, 1024, 1024}, Case{2, false, 1024, 1024, 1016, 1016},
				 Case{0, true, 1032, 1040, 1032, 1024}, Case{0, true, 1028, 1028, 1024, 1024}})
		{
			SCOPED_TRACE(testing::Message() << static_cast<int>(c.setting) << " x1 " << c.x1);
			GSConfig.UserHacks_round_sprite_offset = c.setting;
			GSConfig.UserHacks_align_sprite_X = c.align_x;
			dev->draws.clear();
			Gif g = Base(Frame(0, 10));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x1000, 1, PSMCT32, 6, 6));
			g.ad(GIF_A_D_REG_TEX1_1, TEX1_LINEAR);
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(0x80808080);
			g.ad(GIF_A_D_REG_UV, 0);
			g.xyz2(0, 0);
			g.ad(GIF_A_D_REG_UV, 1024 | (1024ull << 16));
			g.ad(GIF_A_D_REG_XYZ2, c.x1 | (1024ull << 16));
			Run(g);
			ASSERT_EQ(dev->draws.size(), 1u);
			EXPECT_FALSE(Hw().TexelQuads());
			EXPECT_EQ(dev->draws[0].vertices.at(1).XYZ.X, c.x1_drawn);
			const std::vector<GSVertex>& v = dev->draws[0].vertices;
			ASSERT_EQ(v.size(), 2u);
			EXPECT_EQ(v[0].UV.U, 0);
			EXPECT_EQ(v[1].UV.U, c.u1);
			EXPECT_EQ(v[1].UV.V, c.v1);
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	TEST_P(DrawConfigTest, AChannelShuffleIsOneSpriteOverTheWholeShuffleArea)
	{
		struct Case
		{
			const char* name;
			u32 fbmsk;
			int channel;
			GSVector4i constants;
			u32 fbmsk_after;
		};
		const Case cases[] = {
			{"green and blue to alpha", 0xF0FFFFFF, 6, GSVector4i(0xF0, 4, 0x0F, 4), 0x00FFFFFF},
			// Top bytes that are not a shifted mask read green.
			{"green for no alpha mask", 0x00FFFFFF, 2, GSVector4i(0), 0x00FFFFFF},
			{"green for an unshifted mask", 0x7FFFFFFF, 2, GSVector4i(0), 0x7FFFFFFF},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			dev->draws.clear();
			SetTargets(
				[](ConfigHW& hw, GSRendererHW::DrawDecisions& d, GSRendererHW::DrawTargets& t)
				{
					t.rt = hw.FrameTarget(1.0f);
					if (!hw.SourceStage(d, t))
						return false;
					EXPECT_EQ(t.src->m_origin_target, t.rt);
					return true;
				});
			// The frame's own memory read as 8-bit texels, one page drawn.
			Gif g = Base(Frame(0, 10, PSMCT32, c.fbmsk));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0, 20, PSMT8, 10, 10));
			g.ad(GIF_A_D_REG_CLAMP_1, RegionRepeat(0x3F7, 0, 0x3FD, 2));
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(0x80808080);
			g.ad(GIF_A_D_REG_UV, 0);
			g.xyz2(0, 0);
			g.ad(GIF_A_D_REG_UV, 1024 | (512ull << 16));
			g.xyz2(64, 32);
			Run(g);
			ASSERT_EQ(dev->draws.size(), 1u);
			const GSRecordedDraw& r = dev->draws[0];
			EXPECT_EQ(r.config.ps.channel, static_cast<u32>(c.channel));
			// The constants belong to the shift of green and blue into alpha; other channels leave them.
			if (c.channel == 6)
			{
				EXPECT_TRUE(r.config.cb_ps.ChannelShuffle.eq(c.constants));
			}
			EXPECT_EQ(static_cast<u32>(Hw().GetDrawContext().FRAME.FBMSK), c.fbmsk_after);
			// Without texture-inside-target handling the whole 1024 x 1024 area is drawn by one sprite.
			ASSERT_EQ(r.vertices.size(), 2u);
			EXPECT_EQ(r.vertices[0].XYZ.X, 0);
			EXPECT_EQ(r.vertices[0].XYZ.Y, 0);
			EXPECT_EQ(r.vertices[1].XYZ.X, 0x4000);
			EXPECT_EQ(r.vertices[1].XYZ.Y, 0x4000);
			EXPECT_EQ(r.vertices[1].UV.U, 0x4000);
			EXPECT_EQ(r.vertices[1].UV.V, 0x4000);
			EXPECT_TRUE(r.config.drawarea.eq(GSVector4i(0, 0, 640, 512)));
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	TEST_P(DrawConfigTest, AShuffleInsideItsTargetMarksEveryPageRowItCoversDrawn)
	{
		GSConfig.UserHacks_TextureInsideRt = 1;
		enum Next
		{
			NONE,
			KICKED,  // the next batch's first sprite flushes this one: a change of context
			FLUSHED, // the next batch's registers are written, then this batch is flushed for another reason
		};
		struct Case
		{
			const char* name;
			GSVector4i batch;   // what the shuffle's sprites cover
			GSVector4i widened; // the same in whole pages
			Next next;
			u32 next_fbp; // where the next batch draws
		};
		// The frame is 10 pages of 64 x 32 wide.
		const Case cases[] = {
			{"bottom inside a page row", {0, 0, 64, 20}, {0, 0, 64, 32}, NONE, 0},
			{"top and bottom inside page rows", {0, 40, 64, 56}, {0, 32, 64, 64}, NONE, 0},
			{"columns inside a page", {8, 0, 56, 24}, {0, 0, 64, 32}, NONE, 0},
			// A next batch of the same set-up two pages on, in the same row, adds no row: its row is
			// counted already. Whether the change of context flushed the batch (the registers written
			// are the next batch's) or another reason did makes no difference, nor does a next batch
			// one row further.
			{"next batch in the same row, context change", {0, 0, 64, 20}, {0, 0, 64, 32}, KICKED, 2},
			{"next batch in the same row, other flush", {0, 0, 64, 20}, {0, 0, 64, 32}, FLUSHED, 2},
			{"next batch in the next row", {0, 0, 64, 20}, {0, 0, 64, 32}, KICKED, 10},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetTargets(
				[](ConfigHW& hw, GSRendererHW::DrawDecisions& d, GSRendererHW::DrawTargets& t)
				{
					t.rt = hw.FrameTarget(1.0f);
					return hw.SourceStage(d, t);
				});
			dev->draws.clear();
			Hw().reasons.clear();
			Hw().next_matches.clear();
			Hw().last_rt = nullptr;
			Gif g = Base(Frame(0, 10, PSMCT32, kShuffleFbmsk));
			ShuffleBatch(g, c.batch);
			if (c.next != NONE)
			{
				g.ad(GIF_A_D_REG_FRAME_1, Frame(c.next_fbp, 10, PSMCT32, kShuffleFbmsk));
				if (c.next == KICKED)
				{
					g.prim(PRIM_SPRITE | TME | FST);
					g.ad(GIF_A_D_REG_UV, 0);
					g.xyz2(0, 0);
					g.ad(GIF_A_D_REG_UV, 128 | (32ull << 16));
					g.xyz2(8, 2);
				}
			}
			gstest::Send(Hw(), g);
			if (c.next != KICKED)
				Hw().Flush(GSState::FLUSH_RESET);

			// The shuffle is drawn (a kicked next batch is still pending), by one sprite over its pages.
			ASSERT_EQ(Hw().reasons.size(), 1u);
			EXPECT_EQ(Hw().reasons[0] == GSState::FLUSH_CONTEXT_CHANGE, c.next == KICKED);
			EXPECT_TRUE(Hw().next_matches[0]);
			ASSERT_EQ(dev->draws.size(), 1u);
			const std::vector<GSVertex>& v = dev->draws[0].vertices;
			ASSERT_EQ(v.size(), 2u);
			const GSVector4i& w = c.widened;
			EXPECT_TRUE(GSVector4i(v[0].XYZ.X, v[0].XYZ.Y, v[1].XYZ.X, v[1].XYZ.Y)
							.eq(GSVector4i(w.x * 16, w.y * 16, w.z * 16, w.w * 16)));
			GSTextureCache::Target* const rt = Hw().last_rt;
			ASSERT_NE(rt, nullptr);
			EXPECT_TRUE(rt->m_valid_rect.rintersect(c.widened).eq(c.widened));
			// What the target holds over those pages is newer than GS memory there: a read-back takes it.
			EXPECT_TRUE(rt->m_drawn_since_readback.eq(c.widened));

			if (c.next == KICKED)
				Hw().Flush(GSState::FLUSH_RESET);
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	TEST_P(DrawConfigTest, ARunOfPageByPageChannelShufflesIsDrawnOnceWhenTheRunEnds)
	{
		// Batches are buffered, so that each one sees the registers of the one after it.
		GSConfig.UserHacks_DrawBuffering = true;
		GSConfig.UserHacks_TextureInsideRt = 1;
		struct Case
		{
			const char* name;
			GSDeviceFeatures (*features)();
			u64 date;
			bool reset = false;   // the renderer is reset while the record is held
			bool removed = false; // the cache removes the record's target by its address meanwhile
		};
		// With DATE on a device without barriers the record draws with a stencil texture of its own,
		// which must outlive the held record. A reset drops the targets, and the held record with them.
		for (const Case& c : {Case{"plain", &MetalProfile, 0}, Case{"DATE by stencil", &StencilProfile, TEST_DATE},
				 Case{"reset while held", &StencilProfile, TEST_DATE, true},
				 Case{"target removed while held", &StencilProfile, TEST_DATE, false, true}})
		{
			SCOPED_TRACE(c.name);
			dev->SetFeatures(c.features());
			if (c.date && OwnStages())
			{
				// The draw's own stages learn the target's alpha from a draw before: alpha 0 and 255
				// side by side over the run's pages.
				Gif prior = Base(Frame(0, 10));
				prior.prim(PRIM_SPRITE);
				prior.rgbaq(0x00402010);
				prior.xyz2(0, 0).xyz2(256, 32);
				prior.rgbaq(0xFF402010);
				prior.xyz2(256, 0).xyz2(512, 32);
				Run(prior);
			}
			dev->draws.clear();
			Hw().reached = 0;
			SetTargets(
				[](ConfigHW& hw, GSRendererHW::DrawDecisions& d, GSRendererHW::DrawTargets& t)
				{
					t.rt = hw.FrameTarget(1.0f);
					if (!hw.ChannelShuffle())
						return true;
					// A target whose alpha spans both sides of the destination alpha test.
					t.rt->m_alpha_min = 0;
					t.rt->m_alpha_max = 255;
					t.rt->m_alpha_scaled = false;
					if (!hw.SourceStage(d, t))
						return false;
					hw.OpenShuffleRun(t.src);
					return true;
				});
			// Eight one-page shuffles, each reading the page it writes as 8-bit texels, one page on from the last.
			Gif g = Base(Frame(0, 10, PSMCT32, 0x00FFFFFF));
			g.ad(GIF_A_D_REG_CLAMP_1, RegionRepeat(0x3F7, 0, 0x3FD, 2));
			// The depth test as the draw leaves it (always passing), so that consecutive batches compare equal.
			g.ad(GIF_A_D_REG_TEST_1, TEST_ZTE | TEST_ZTST_ALWAYS | c.date);
			for (u32 page = 0; page < 8; page++)
			{
				g.ad(GIF_A_D_REG_FRAME_1, Frame(page, 10, PSMCT32, 0x00FFFFFF));
				g.ad(GIF_A_D_REG_TEX0_1, Tex0(page * 32, 20, PSMT8, 10, 10));
				g.prim(PRIM_SPRITE | TME | FST);
				g.rgbaq(0x80808080);
				g.ad(GIF_A_D_REG_UV, 0);
				g.xyz2(0, 0);
				g.ad(GIF_A_D_REG_UV, 1024 | (512ull << 16));
				g.xyz2(64, 32);
			}
			gstest::Send(Hw(), g);
			EXPECT_EQ(dev->draws.size(), 0u);
			ASSERT_TRUE(Hw().HoldsShuffleRecord());
			GSTexture* const held_ds = Hw().HeldRecord().depth_stencil;
			EXPECT_EQ(held_ds != nullptr, c.date != 0);
			if (held_ds)
			{
				// An allocation meanwhile does not get the held record's stencil texture.
				GSTexture* other = g_gs_device->CreateDepthStencil(held_ds->GetSize(), false);
				EXPECT_NE(other, held_ds);
				g_gs_device->Recycle(other);
			}
			if (c.reset)
			{
				Hw().Reset(true);
				EXPECT_FALSE(Hw().HoldsShuffleRecord());
			}
			if (c.removed)
			{
				// The run's pages go into the target before it goes, drawn with the record's own copies;
				// the run ends there. As for a transfer, the batch still queued goes first.
				Hw().Flush(GSState::FLUSH_RESET);
				ASSERT_TRUE(Hw().HoldsShuffleRecord());
				const u32 tbp = static_cast<u32>(Hw().HeldTarget()->m_TEX0.TBP0);
				const GSTexture* const held_rt = Hw().HeldTarget()->m_texture;
				g_texture_cache->InvalidateVideoMemType(GSTextureCache::ColorTarget, tbp, PSMCT32, 0, false);
				EXPECT_FALSE(Hw().HoldsShuffleRecord());
				ASSERT_EQ(dev->draws.size(), 1u);
				EXPECT_EQ(dev->draws[0].config.render_target, held_rt);
				EXPECT_EQ(dev->draws[0].config.ps.channel, 2u);
				EXPECT_EQ(dev->draws[0].config.depth_stencil, held_ds);
				EXPECT_EQ(dev->draws[0].vertices.size(), 2u);
			}

			// A different batch ends the run: the held record is drawn first, then the batch itself.
			Gif next;
			next.ad(GIF_A_D_REG_TEST_1, 0);
			next.ad(GIF_A_D_REG_FRAME_1, Frame(100, 10));
			Sprite(next, PRIM_SPRITE, 0x80402010);
			Run(next);
			EXPECT_EQ(Hw().reached, 2);
			if (c.reset || c.removed)
			{
				// Only the new batch is drawn after: nothing more of the run.
				EXPECT_EQ(dev->draws.size(), c.removed ? 2u : 1u);
				EXPECT_FALSE(Hw().HoldsShuffleRecord());
				g_texture_cache->RemoveAll(true, true, true);
				continue;
			}
			ASSERT_EQ(dev->draws.size(), 2u);
			const GSHWDrawConfig& run = dev->draws[0].config;
			// Seven batches were skipped: eight pages side by side in one row, inside the 640-pixel target.
			EXPECT_EQ(run.scissor.width(), 64 * 8);
			// No alpha shift in the frame mask: the source stage's coordinate test reads green.
			EXPECT_EQ(run.ps.channel, 2u);
			EXPECT_EQ(run.depth_stencil, held_ds);
			EXPECT_EQ(dev->draws[0].vertices.size(), 2u);
			EXPECT_FALSE(Hw().HoldsShuffleRecord());
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	INSTANTIATE_TEST_SUITE_P(Stages, DrawConfigTest, testing::Values(false, true),
		[](const testing::TestParamInfo<bool>& p)
		{ return std::string(p.param ? "ThroughTheWholeDraw" : "StandInSourcesAndTargets"); });

	// The whole draw on the renderer that the texture cache reads and writes GS memory through.
	class WholeDrawReadBackTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			saved_config = GSConfig;
			GSConfig = WexloConfig::GSOptions();
			GSConfig.UserHacks_TextureInsideRt = 1;
			auto device = std::make_unique<ProfileDevice>();
			device->SetFeatures(MetalProfile());
			dev = device.get();
			g_gs_device = std::move(device);
			g_gs_renderer = std::make_unique<GSRendererHW>();
		}
		void TearDown() override
		{
			g_texture_cache->RemoveAll(true, true, true);
			g_gs_renderer.reset();
			g_gs_device.reset();
			GSConfig = saved_config;
		}
		static GSRendererHW& Hw() { return static_cast<GSRendererHW&>(*g_gs_renderer); }

		ProfileDevice* dev = nullptr;
		WexloConfig::GSOptions saved_config;
	};

	TEST_F(WholeDrawReadBackTest, WhatAShuffleDrewOverItsPageRowReachesGSMemory)
	{
		// The frame's first page, drawn down to row 24; then a shuffle of its rows 0 to 20, which
		// draws the whole page.
		Gif g;
		g.ad(GIF_A_D_REG_PRMODECONT, 1);
		g.ad(GIF_A_D_REG_SCISSOR_1, (2046ull << 16) | (2046ull << 48));
		g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0, true));
		g.ad(GIF_A_D_REG_TEST_1, 0);
		g.prim(PRIM_SPRITE);
		g.rgbaq(0x80402010);
		g.xyz2(0, 0).xyz2(64, 24);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, PSMCT32, kShuffleFbmsk));
		ShuffleBatch(g, GSVector4i(0, 0, 64, 20));
		gstest::Send(Hw(), g);
		Hw().Flush(GSState::FLUSH_RESET);
		ASSERT_EQ(dev->draws.size(), 2u);
		const GSHWDrawConfig& shuffle = dev->draws[1].config;
		ASSERT_EQ(shuffle.ps.channel, 2u);
		ASSERT_NE(shuffle.render_target, nullptr);
		ASSERT_EQ(dev->draws[1].vertices.size(), 2u);
		EXPECT_EQ(dev->draws[1].vertices[1].XYZ.X, 64 * 16);
		EXPECT_EQ(dev->draws[1].vertices[1].XYZ.Y, 32 * 16);

		// What the sprite left below the batch, in the rows no earlier draw reached.
		constexpr u32 written = 0x40A1B2C3;
		ASSERT_TRUE(shuffle.render_target->Update(GSVector4i(10, 26, 11, 27), &written, 4));
		g_texture_cache->InvalidateLocalMem(GSLocalMemory::GetOffset(0, 10, PSMCT32), GSVector4i(0, 0, 64, 32), false);
		EXPECT_EQ(Hw().GetLocalMemory().ReadPixel32(10, 26, 0, 10), written);
	}

	TEST_F(WholeDrawReadBackTest, AnUploadBelowTheShuffleLeavesWhatTheTargetDrewReadable)
	{
		// The frame's first page drawn down to row 24, then an upload into rows 26 and 27 that the
		// target has not taken yet, then a shuffle of rows 0 to 20 drawn over the whole page.
		Gif g;
		g.ad(GIF_A_D_REG_PRMODECONT, 1);
		g.ad(GIF_A_D_REG_SCISSOR_1, (2046ull << 16) | (2046ull << 48));
		g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0, true));
		g.ad(GIF_A_D_REG_TEST_1, 0);
		g.prim(PRIM_SPRITE);
		g.rgbaq(0x80402010);
		g.xyz2(0, 0).xyz2(64, 24);
		constexpr u32 uploaded = 0x11223344;
		g.ad(GIF_A_D_REG_BITBLTBUF, 10ull << 48);
		g.ad(GIF_A_D_REG_TRXPOS, 26ull << 48);
		g.ad(GIF_A_D_REG_TRXREG, 8ull | (2ull << 32));
		g.ad(GIF_A_D_REG_TRXDIR, 0);
		const std::vector<u32> pixels(16, uploaded);
		gstest::AppendImage(g, reinterpret_cast<const u8*>(pixels.data()), pixels.size() * 4);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10, PSMCT32, kShuffleFbmsk));
		ShuffleBatch(g, GSVector4i(0, 0, 64, 20));
		gstest::Send(Hw(), g);
		Hw().Flush(GSState::FLUSH_RESET);
		ASSERT_EQ(dev->draws.size(), 2u);
		const GSHWDrawConfig& shuffle = dev->draws[1].config;
		ASSERT_EQ(shuffle.ps.channel, 2u);
		ASSERT_NE(shuffle.render_target, nullptr);
		GSTextureCache::Target* const rt = g_texture_cache->GetTargetWithSharedBits(0, PSMCT32);
		ASSERT_NE(rt, nullptr);
		ASSERT_FALSE(rt->m_dirty_rects.empty()) << "the upload is still to be taken by the target";

		// Everything read back at once (a purge, a snapshot): the batch's rows come from the target,
		// the uploaded ones stay as GS memory has them.
		constexpr u32 shuffled = 0x40A1B2C3;
		ASSERT_TRUE(shuffle.render_target->Update(GSVector4i(10, 10, 11, 11), &shuffled, 4));
		g_texture_cache->ReadbackAll();
		EXPECT_EQ(Hw().GetLocalMemory().ReadPixel32(10, 10, 0, 10), shuffled);
		EXPECT_EQ(Hw().GetLocalMemory().ReadPixel32(2, 26, 0, 10), uploaded);
	}
} // namespace
