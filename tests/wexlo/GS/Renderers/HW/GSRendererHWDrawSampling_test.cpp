// How a textured draw's record samples its source, on batches that GIF packets build through the
// state machine: the stage before it is played by the test (the source and targets come from the
// texture cache's own lookup and creation, the record is reset as the configuration resets it), and
// the record's sampling fields are read back through its text dump.
#include "tests/wexlo/GS/GifBuilder.h"
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"
#include "wexlo/GS/GS.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	using gstest::Gif;

	u64 Frame(u32 fbp, u32 fbw, u32 psm = 0)
	{
		return fbp | (static_cast<u64>(fbw) << 16) | (static_cast<u64>(psm) << 24);
	}
	u64 Zbuf(u32 zbp, u32 psm, bool zmsk)
	{
		return zbp | (static_cast<u64>(psm) << 24) | (static_cast<u64>(zmsk) << 32);
	}
	// TEX0 with TCC set; TFX MODULATE unless given.
	u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th, u32 tfx = 0, u32 cpsm = 0, u32 cbp = 0)
	{
		return tbp | (static_cast<u64>(tbw) << 14) | (static_cast<u64>(psm) << 20) | (static_cast<u64>(tw) << 26) |
			(static_cast<u64>(th) << 30) | (1ull << 34) | (static_cast<u64>(tfx) << 35) | (static_cast<u64>(cbp) << 37) |
			(static_cast<u64>(cpsm) << 51) | (1ull << 61);
	}
	u64 Clamp(u32 wms, u32 wmt, u32 minu, u32 maxu, u32 minv, u32 maxv)
	{
		return wms | (static_cast<u64>(wmt) << 2) | (static_cast<u64>(minu) << 4) | (static_cast<u64>(maxu) << 14) |
			(static_cast<u64>(minv) << 24) | (static_cast<u64>(maxv) << 34);
	}
	constexpr u64 PRIM_SPRITE = 6, TME = 1 << 4, FST = 1 << 8;
	constexpr u32 PSMCT32 = 0x00, PSMT8 = 0x13;
	constexpr u32 REPEAT = 0, CLAMP = 1, REGION_CLAMP = 2, REGION_REPEAT = 3;

	// A hardware renderer whose stages after admission are the test's: it builds the draw's sources
	// and targets as the test says, resets the record as the configuration does before its emulation
	// steps, and runs the texture sampling set-up on it.
	class SamplingHW final : public GSRendererHW
	{
	public:
		struct Seen
		{
			GSHWDrawConfig conf;
			GSTexture* src_texture;
			GSTexture* rt_texture;
			GSTexture* copy;
			bool texel_quads;
			std::string log;
		};
		std::function<void(SamplingHW&, DrawTargets&)> prepare;
		std::vector<Seen> seen;

		void DrawSourcesAndTargets(DrawDecisions& d) override
		{
			DrawTargets t;
			if (prepare)
				prepare(*this, t);
			ASSERT_NE(t.src, nullptr);
			const size_t leading = offsetof(GSHWDrawConfig, cb_vs);
			std::memset(static_cast<void*>(&m_conf), 0, leading);
			m_conf.cb_vs.texture_offset = GSVector2(0.0f);
			m_conf.render_target = t.rt ? t.rt->m_texture : nullptr;
			m_conf.depth_stencil = t.ds ? t.ds->m_texture : nullptr;
			EmulateZbuffer(t.ds);
			m_prim_overlap = PrimitiveOverlap(false);

			std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter> copy;
			std::string log = CaptureLog([&]() { SetupTextureSampling(d, t, copy); });
			seen.push_back({m_conf, t.src->m_texture, t.rt ? t.rt->m_texture : nullptr, copy.get(), m_jxo_texel_quads, log});
			copy.reset();
			CleanupDraw(true);
		}

		using GSRendererHW::m_conf;
		using GSRendererHW::m_draw_ctx;
		using GSRendererHW::m_jxo_texel_quads;
	};

	// The "key: value" lines of the dump's pixel selector, sampler and constant blocks, each led by
	// its block's name ("ps.tfx: 4").
	std::map<std::string, std::string> DumpFields(const GSHWDrawConfig& conf)
	{
		std::map<std::string, std::string> out;
		std::istringstream in(GSHWDrawConfig::DumpText(conf, true, false, false, false, true, false, false, true, true));
		std::string line, block;
		while (std::getline(in, line))
		{
			const size_t tabs = line.find_first_not_of('\t');
			const std::string text = line.substr(tabs);
			if (tabs == 0)
			{
				block = text.back() == ':' ? text.substr(0, text.size() - 1) : "";
				continue;
			}
			if (tabs != 1 || block.empty())
				continue;
			const size_t colon = text.find(": ");
			out[block + "." + text.substr(0, colon)] = text.substr(colon + 2);
		}
		return out;
	}

	// The named fields of the expected text, one "block.key: value" a line, against the dump.
	void ExpectFields(const GSHWDrawConfig& conf, const std::string& expected)
	{
		const std::map<std::string, std::string> fields = DumpFields(conf);
		std::istringstream in(expected);
		std::string line;
		std::string want, got;
		while (std::getline(in, line))
		{
			if (line.empty())
				continue;
			const std::string key = line.substr(0, line.find(": "));
			want += line + "\n";
			const auto it = fields.find(key);
			got += key + ": " + (it == fields.end() ? std::string("<missing>") : it->second) + "\n";
		}
		EXPECT_EQ(got, want);
	}

	class DrawSamplingTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			saved_config = GSConfig;
			GSConfig = WexloConfig::GSOptions();
			GSConfig.texture_preloading = 0;
			auto device = std::make_unique<ProfileDevice>();
			device->SetFeatures(MetalProfile());
			dev = device.get();
			g_gs_device = std::move(device);
			// The cache reads GS memory and the CLUT through the global renderer.
			g_gs_renderer = std::make_unique<SamplingHW>();
		}
		void TearDown() override
		{
			g_texture_cache->RemoveAll(true, true, true);
			EXPECT_EQ(g_texture_cache->GetTemporarySource(), nullptr);
			g_gs_renderer.reset();
			g_gs_device.reset();
			GSConfig = saved_config;
		}

		SamplingHW& Hw() { return static_cast<SamplingHW&>(*g_gs_renderer); }

		// Context 1 over the first 640 x 448 of a 32-bit frame at page 0, depth masked and untested,
		// nearest filtering, with the texture registers given.
		static Gif Base(u64 tex0, u64 clamp = 0, u64 tex1 = 0)
		{
			Gif g;
			g.ad(GIF_A_D_REG_PRMODECONT, 1);
			g.ad(GIF_A_D_REG_SCISSOR_1, (639ull << 16) | (447ull << 48));
			g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
			g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
			g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0, true));
			g.ad(GIF_A_D_REG_TEST_1, 0);
			g.ad(GIF_A_D_REG_TEX1_1, tex1);
			g.ad(GIF_A_D_REG_CLAMP_1, clamp);
			g.ad(GIF_A_D_REG_TEX0_1, tex0);
			return g;
		}
		// One FST sprite over pixels (x0, y0)-(x1, y1) reading texels (u0, v0)-(u1, v1).
		static void Sprite(Gif& g, int x0, int y0, int x1, int y1, int u0, int v0, int u1, int v1, u32 rgba = 0x80402010)
		{
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(rgba);
			g.ad(GIF_A_D_REG_UV, static_cast<u64>(u0 * 16) | (static_cast<u64>(v0 * 16) << 16));
			g.xyz2(x0, y0);
			g.ad(GIF_A_D_REG_UV, static_cast<u64>(u1 * 16) | (static_cast<u64>(v1 * 16) << 16));
			g.xyz2(x1, y1);
		}
		void Run(const Gif& g)
		{
			gstest::Send(Hw(), g);
			Hw().Flush(GSState::FLUSH_RESET);
		}

		// The frame target: 640 x 448 at page 0, all valid.
		static GSTextureCache::Target* FrameTarget()
		{
			GIFRegTEX0 layout = {};
			layout.TBP0 = 0;
			layout.TBW = 10;
			layout.PSM = PSMCT32;
			return g_texture_cache->CreateTarget(layout, GSVector2i(640, 448), GSVector2i(640, 448), 1.0f,
				GSTextureCache::ColorTarget, true, 0, false, false, false, GSVector4i(0, 0, 640, 448), nullptr);
		}
		// The draw's source as the texture cache finds it for the texels r of the draw's registers.
		static GSTextureCache::Source* Lookup(SamplingHW& r, const GSVector4i& texels)
		{
			const auto& c = r.m_draw_ctx;
			return g_texture_cache->LookupSource(
				true, c.TEX0, c.TEXA, c.CLAMP, texels, nullptr, false, false, c.FRAME, true, true);
		}
		// Prepares a draw sampling a texture in GS memory, into the frame target.
		void SampleMemory(const GSVector4i& texels)
		{
			Hw().prepare = [texels](SamplingHW& r, GSRendererHW::DrawTargets& t)
			{
				t.rt = FrameTarget();
				t.tex_rect = {texels, 0};
				t.src = Lookup(r, texels);
			};
		}

		ProfileDevice* dev = nullptr;
		WexloConfig::GSOptions saved_config;
	};

	TEST_F(DrawSamplingTest, OpaqueTexturedSpriteSamplesItsSourceWithPlainConstants)
	{
		// A 64 x 64 32-bit texture in GS memory drawn once over 64 x 64 pixels, vertex colour 128 grey.
		Gif g = Base(Tex0(0x1000, 1, PSMCT32, 6, 6));
		Sprite(g, 0, 0, 64, 64, 0, 0, 64, 64, 0x80808080);
		SampleMemory(GSVector4i(0, 0, 64, 64));
		Run(g);
		ASSERT_EQ(Hw().seen.size(), 1u);
		const SamplingHW::Seen& s = Hw().seen[0];
		EXPECT_EQ(s.conf.texture, s.src_texture);
		EXPECT_NE(s.conf.texture, s.rt_texture);
		EXPECT_EQ(s.conf.palette, nullptr);
		EXPECT_EQ(s.copy, nullptr);
		EXPECT_EQ(s.conf.tex_hazard, GSHWDrawConfig::TextureHazard::NONE);
		EXPECT_FALSE(s.conf.require_one_barrier || s.conf.require_full_barrier);
		// MODULATE by constant 128 grey is DECAL; the unset texture-coordinate offset is a negated
		// zero (the setting's thousandths, negated). Point-sampled with UV, the coordinates move onward
		// off the edges between texels that pixel centres fall on, by the bound of the host's
		// interpolation error at U and V 64 and a texel a pixel 64 pixels from the origin: 2^-20 of
		// 128 texels, 1/512 of a UV step.
		ExpectFields(s.conf, R"(
ps.aem_fmt: 0
ps.pal_fmt: 0
ps.depth_fmt: None (0)
ps.fst: 1
ps.tfx: 1
ps.tcc: RGBA (1)
ps.wms: REPEAT (0)
ps.wmt: REPEAT (0)
ps.adjs: 0
ps.adjt: 0
ps.ltf: 0
ps.no_color1: 1
ps.tcoffsethack: 0
ps.tex_is_fb: 0
ps.automatic_lod: 0
ps.manual_lod: 0
ps.point_sampler: 0
ps.region_rect: 0
ps.sw_aniso: 0
sampler.tau: 1
sampler.tav: 1
sampler.biln: 0
sampler.triln: Nearest (0)
sampler.lodclamp: 1
cb_vs.texture_scale: [0.0009765625, 0.0009765625]
cb_vs.texture_offset: [0.001953125, 0.001953125]
cb_ps.WH: [64, 64, 64, 64]
cb_ps.HalfTexel: [-0.0078125, -0.0078125, 0.0078125, 0.0078125]
cb_ps.MinMax: [0, 0, 0, 0]
cb_ps.STRange: [0, 0, 0, 0]
cb_ps.ChannelShuffleOffset: [0, 0]
cb_ps.TCOffsetHack: [-0, -0]
cb_ps.STScale: [1, 1]
cb_ps.ScaleFactor: [0.0625, 1, 1, 0]
)");
	}

	// The frame at page 0 read as its own texture, 1024 x 512 over the 640-wide buffer, with blending
	// at its lowest accuracy so the frame cannot be read through the frame buffer.
	class HazardTest : public DrawSamplingTest
	{
	protected:
		void SetUp() override
		{
			DrawSamplingTest::SetUp();
			GSConfig.accurate_blending_unit = 0;
		}
		// Draws (0, 0)-(64, 64) reading texels (u0, v0)-(u0 + 64, v0 + 64) of the frame, whose
		// valid area ends at valid_right; the target's pixel (200, 10) is marked.
		void DrawReadingFrame(int u0, int v0, int fail_creations, int valid_right = 640)
		{
			Gif g = Base(Tex0(0, 10, PSMCT32, 10, 9));
			Sprite(g, 0, 0, 64, 64, u0, v0, u0 + 64, v0 + 64);
			const GSVector4i texels(u0, v0, u0 + 64, v0 + 64);
			Hw().prepare = [this, texels, fail_creations, valid_right](SamplingHW& r, GSRendererHW::DrawTargets& t)
			{
				t.rt = FrameTarget();
				t.rt->ResizeValidity(GSVector4i(0, 0, valid_right, 448));
				const u32 mark = 0x11223344;
				t.rt->m_texture->Update(GSVector4i(200, 10, 201, 11), &mark, 4);
				t.tex_rect = {texels, 0};
				t.src = Lookup(r, texels);
				dev->fail_create_surface = fail_creations;
			};
			Run(g);
			dev->fail_create_surface = 0;
		}
	};

	TEST_F(HazardTest, ReadingApartFromTheDrawCopiesWhatIsReadAtItsOwnPlace)
	{
		DrawReadingFrame(192, 0, 0);
		ASSERT_EQ(Hw().seen.size(), 1u);
		const SamplingHW::Seen& s = Hw().seen[0];
		ASSERT_EQ(s.src_texture, s.rt_texture) << "the source samples the frame target's texture";
		ASSERT_NE(s.copy, nullptr);
		EXPECT_EQ(s.conf.texture, s.copy);
		EXPECT_EQ(s.copy->GetSize().x, 256);
		EXPECT_EQ(s.copy->GetSize().y, 64);
		EXPECT_EQ(static_cast<GSTextureCPU*>(s.copy)->PixelRGBA8(200, 10), 0x11223344u);
		EXPECT_EQ(s.conf.tex_hazard, GSHWDrawConfig::TextureHazard::NONE);
		EXPECT_FALSE(s.conf.require_one_barrier || s.conf.require_full_barrier);
		EXPECT_EQ(s.log, "");
		// The sampler reads the copy: 1024 x 512 texels over its 256 x 64.
		ExpectFields(s.conf, R"(
ps.tfx: 0
ps.tex_is_fb: 0
ps.no_color1: 1
cb_ps.WH: [1024, 512, 1024, 512]
cb_ps.STScale: [4, 8]
cb_ps.HalfTexel: [-0.001953125, -0.0078125, 0.001953125, 0.0078125]
cb_ps.ScaleFactor: [0.0625, 1, 1, 0]
)");
	}

	TEST_F(HazardTest, ReadingWhereTheDrawWritesReadsTheTargetBehindOneBarrier)
	{
		DrawReadingFrame(32, 0, 0);
		ASSERT_EQ(Hw().seen.size(), 1u);
		const SamplingHW::Seen& s = Hw().seen[0];
		EXPECT_EQ(s.copy, nullptr);
		EXPECT_EQ(s.conf.texture, s.rt_texture);
		EXPECT_EQ(s.conf.tex_hazard, GSHWDrawConfig::TextureHazard::RT);
		EXPECT_TRUE(s.conf.require_one_barrier);
		ExpectFields(s.conf, "cb_ps.STScale: [1.6, 1.1428572]\n");
	}

	TEST_F(HazardTest, ReadingThePixelsItWritesReadsThemThroughTheFrameBuffer)
	{
		GSConfig.accurate_blending_unit = 1;
		DrawReadingFrame(0, 0, 0);
		ASSERT_EQ(Hw().seen.size(), 1u);
		const SamplingHW::Seen& s = Hw().seen[0];
		EXPECT_EQ(s.copy, nullptr);
		EXPECT_EQ(s.conf.texture, nullptr);
		EXPECT_EQ(s.conf.tex_hazard, GSHWDrawConfig::TextureHazard::NONE);
		EXPECT_TRUE(s.conf.require_one_barrier);
		EXPECT_FALSE(s.conf.require_full_barrier);
		ExpectFields(s.conf, "ps.tfx: 0\nps.tex_is_fb: 1\ncb_ps.STScale: [1.6, 1.1428572]\n");
	}

	TEST_F(HazardTest, ACopyThatCannotBeHadLeavesTheDrawUntextured)
	{
		struct Row
		{
			const char* name;
			int valid_right;
			int fail;
			const char* log;
		};
		const Row rows[] = {
			{"allocation fails", 640, 100, "HW: Failed to allocate 256x64 texture for hazard copy"},
			{"nothing valid is read", 128, 0, nullptr},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			Hw().seen.clear();
			DrawReadingFrame(192, 0, row.fail, row.valid_right);
			ASSERT_EQ(Hw().seen.size(), 1u);
			const SamplingHW::Seen& s = Hw().seen[0];
			EXPECT_EQ(s.copy, nullptr);
			EXPECT_EQ(s.conf.texture, nullptr);
			if (row.log)
				EXPECT_NE(s.log.find(row.log), std::string::npos) << s.log;
			else
				EXPECT_EQ(s.log, "");
			ExpectFields(s.conf, R"(
ps.tfx: 4
ps.tex_is_fb: 0
ps.no_color1: 1
cb_ps.WH: [1024, 512, 1024, 512]
cb_ps.STScale: [1024, 512]
cb_ps.HalfTexel: [-0.5, -0.5, 0.5, 0.5]
cb_ps.ScaleFactor: [0.0625, 1, 1, 0]
)");
		}
	}

	TEST_F(DrawSamplingTest, ForcedTrilinearFiltersPalettesInTheShaderAndMipMapsPlainTextures)
	{
		GSConfig.TriFilter = 2;
		GSConfig.paltex = true;
		{
			SCOPED_TRACE("8-bit indices with a 32-bit palette");
			Gif g = Base(Tex0(0x1000, 1, PSMT8, 6, 6, 0, PSMCT32, 0x2000));
			Sprite(g, 0, 0, 64, 64, 0, 0, 64, 64);
			SampleMemory(GSVector4i(0, 0, 64, 64));
			dev->ClearCalls();
			Run(g);
			ASSERT_EQ(Hw().seen.size(), 1u);
			const SamplingHW::Seen& s = Hw().seen[0];
			EXPECT_NE(s.conf.palette, nullptr);
			EXPECT_EQ(dev->Count("GenerateMipmap"), 0u);
			ExpectFields(s.conf, R"(
ps.pal_fmt: 3
ps.ltf: 1
ps.automatic_lod: 0
ps.manual_lod: 0
sampler.biln: 0
sampler.triln: Nearest (0)
sampler.lodclamp: 1
)");
		}
		Hw().seen.clear();
		{
			SCOPED_TRACE("32-bit texels, plain wrap modes");
			Gif g = Base(Tex0(0x3000, 1, PSMCT32, 6, 6), Clamp(CLAMP, REPEAT, 0, 0, 0, 0));
			Sprite(g, 0, 0, 64, 64, 0, 0, 64, 64);
			SampleMemory(GSVector4i(0, 0, 64, 64));
			Run(g);
			ASSERT_EQ(Hw().seen.size(), 1u);
			const SamplingHW::Seen& s = Hw().seen[0];
			EXPECT_EQ(s.conf.palette, nullptr);
			ExpectFields(s.conf, R"(
ps.pal_fmt: 0
ps.ltf: 0
ps.automatic_lod: 1
ps.manual_lod: 0
sampler.tau: 0
sampler.tav: 1
sampler.biln: 1
sampler.triln: Linear_Mipmap_Linear (5)
sampler.lodclamp: 0
)");
		}
	}

	TEST_F(DrawSamplingTest, TexelExactQuadsCoverTexelsOnlyWhenPointSampled)
	{
		struct Row
		{
			const char* name;
			s8 tri_filter;
			float cov;
			bool sprite_cov;
			const char* fields;
		};
		const Row rows[] = {
			{"bilinear forced on", 2, 0.0f, false, "ps.ltf: 0\nsampler.biln: 1\n"},
			{"point sampled", 0, 0.484375f, true, "ps.ltf: 1\nsampler.biln: 0\n"},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			GSConfig.TriFilter = row.tri_filter;
			Hw().seen.clear();
			Gif g = Base(Tex0(0x1000, 1, PSMCT32, 6, 6));
			Sprite(g, 0, 0, 64, 64, 0, 0, 64, 64);
			const GSVector4i texels(0, 0, 64, 64);
			Hw().prepare = [texels](SamplingHW& r, GSRendererHW::DrawTargets& t)
			{
				t.rt = FrameTarget();
				t.tex_rect = {texels, 0};
				t.src = Lookup(r, texels);
				r.m_jxo_texel_quads = true;
			};
			Run(g);
			ASSERT_EQ(Hw().seen.size(), 1u);
			const SamplingHW::Seen& s = Hw().seen[0];
			EXPECT_EQ(s.conf.cb_ps.LineCovScale.y, row.cov);
			EXPECT_EQ(static_cast<bool>(s.conf.ps.sprite_cov), row.sprite_cov);
			EXPECT_EQ((s.conf.ps.key_hi >> 33) & 1, row.sprite_cov ? 1u : 0u) << "bit 97 of the selector";
			// The vertices are snapped only on the texel-exact path.
			EXPECT_EQ(s.texel_quads, row.sprite_cov);
			ExpectFields(s.conf, row.fields);
		}
	}

	TEST_F(DrawSamplingTest, RegionWrapModesReduceToPlainOnesWhereTheyChangeNothing)
	{
		// A 64 x 64 texture. The selector names only the modes the shader emulates; a plain clamp
		// shows as the sampler's not repeating.
		struct Row
		{
			const char* name;
			u32 wms, minu, maxu, wmt, minv, maxv;
			bool from_target;
			const char* fields;
		};
		const Row rows[] = {
			{"repeat masking nothing", REGION_REPEAT, 63, 0, REPEAT, 0, 0, false,
				"ps.wms: REPEAT (0)\nps.wmt: REPEAT (0)\nps.adjs: 0\nsampler.tau: 1\nsampler.tav: 1\n"},
			{"repeat of one column", REGION_REPEAT, 0, 5, REPEAT, 0, 0, false,
				"ps.wms: REGION_REPEAT (3)\nps.adjs: 0\nsampler.tau: 0\ncb_ps.MinMax: [0, 0, 5, 0]\n"},
			{"clamp over the whole width", REGION_CLAMP, 0, 63, REPEAT, 0, 0, false,
				"ps.wms: REPEAT (0)\nps.adjs: 0\nsampler.tau: 0\n"},
			{"clamp past the width", REGION_CLAMP, 0, 100, REPEAT, 0, 0, false, "ps.wms: REPEAT (0)\nsampler.tau: 0\n"},
			{"clamp the source holds alone", REGION_CLAMP, 8, 40, REPEAT, 0, 0, false,
				"ps.wms: REPEAT (0)\nps.adjs: 1\nsampler.tau: 0\n"},
			{"repeat masking nothing in v", REPEAT, 0, 0, REGION_REPEAT, 63, 0, false, "ps.wmt: REPEAT (0)\nsampler.tav: 1\n"},
			{"target keeps its clamp", REGION_CLAMP, 0, 63, REPEAT, 0, 0, true,
				"ps.wms: REGION_CLAMP (2)\nsampler.tau: 0\ncb_ps.MinMax: [0.0078125, 0, 0.9859375, 0]\n"},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			Hw().seen.clear();
			g_texture_cache->RemoveAll(true, true, true);
			Gif g = Base(Tex0(0x1000, 1, PSMCT32, 6, 6), Clamp(row.wms, row.wmt, row.minu, row.maxu, row.minv, row.maxv));
			Sprite(g, 0, 0, 64, 64, 0, 0, 64, 64);
			const GSVector4i texels(0, 0, 64, 64);
			const bool from_target = row.from_target;
			Hw().prepare = [texels, from_target](SamplingHW& r, GSRendererHW::DrawTargets& t)
			{
				t.rt = FrameTarget();
				if (from_target)
				{
					GIFRegTEX0 layout = {};
					layout.TBP0 = 0x1000;
					layout.TBW = 1;
					layout.PSM = PSMCT32;
					g_texture_cache->CreateTarget(layout, GSVector2i(64, 64), GSVector2i(64, 64), 1.0f,
						GSTextureCache::ColorTarget, true, 0, false, false, false, GSVector4i(0, 0, 64, 64), nullptr);
				}
				t.tex_rect = {texels, 0};
				t.src = Lookup(r, texels);
			};
			Run(g);
			ASSERT_EQ(Hw().seen.size(), 1u);
			ExpectFields(Hw().seen[0].conf, row.fields);
		}
	}
} // namespace

namespace
{
	// The same cases through the whole draw: the draw's own stages find the source and targets, and
	// the record is read where the device receives it.
	class WholeDrawSamplingTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			saved_config = GSConfig;
			saved_coverage = g_jxo_fixes.sprite_coverage;
			GSConfig = WexloConfig::GSOptions();
			GSConfig.texture_preloading = 0;
			auto device = std::make_unique<ProfileDevice>();
			device->SetFeatures(MetalProfile());
			dev = device.get();
			g_gs_device = std::move(device);
			g_gs_renderer = std::make_unique<GSRendererHW>();
		}
		void TearDown() override
		{
			g_texture_cache->RemoveAll(true, true, true);
			EXPECT_EQ(g_texture_cache->GetTemporarySource(), nullptr);
			g_gs_renderer.reset();
			g_gs_device.reset();
			GSConfig = saved_config;
			g_jxo_fixes.sprite_coverage = saved_coverage;
		}
		GSRendererHW& Hw() { return static_cast<GSRendererHW&>(*g_gs_renderer); }
		void Run(const Gif& g)
		{
			gstest::Send(Hw(), g);
			Hw().Flush(GSState::FLUSH_RESET);
		}
		// One FST sprite over pixels (x0, y0)-(x1, y1) reading texels (u0, v0)-(u1, v1).
		static void Sprite(Gif& g, int x0, int y0, int x1, int y1, int u0, int v0, int u1, int v1, u32 rgba = 0x80402010)
		{
			g.prim(PRIM_SPRITE | TME | FST);
			g.rgbaq(rgba);
			g.ad(GIF_A_D_REG_UV, static_cast<u64>(u0 * 16) | (static_cast<u64>(v0 * 16) << 16));
			g.xyz2(x0, y0);
			g.ad(GIF_A_D_REG_UV, static_cast<u64>(u1 * 16) | (static_cast<u64>(v1 * 16) << 16));
			g.xyz2(x1, y1);
		}
		// Context 1 as the direct tests set it, with the texture registers given.
		static Gif Base(u64 tex0, u64 clamp = 0)
		{
			Gif g;
			g.ad(GIF_A_D_REG_PRMODECONT, 1);
			g.ad(GIF_A_D_REG_SCISSOR_1, (639ull << 16) | (447ull << 48));
			g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
			g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
			g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0, true));
			g.ad(GIF_A_D_REG_TEST_1, 0);
			g.ad(GIF_A_D_REG_TEX1_1, 0);
			g.ad(GIF_A_D_REG_CLAMP_1, clamp);
			g.ad(GIF_A_D_REG_TEX0_1, tex0);
			return g;
		}
		// The whole frame drawn from a texture elsewhere: the frame becomes a target of its own.
		static Gif PaintFrame()
		{
			Gif g = Base(Tex0(0x3000, 10, PSMCT32, 10, 9));
			Sprite(g, 0, 0, 640, 448, 0, 0, 640, 448);
			return g;
		}

		ProfileDevice* dev = nullptr;
		WexloConfig::GSOptions saved_config;
		bool saved_coverage = false;
	};

	TEST_F(WholeDrawSamplingTest, AnOpaqueTexturedSpriteReachesTheDeviceWithItsSourceBound)
	{
		Gif g = Base(Tex0(0x1000, 1, PSMCT32, 6, 6));
		Sprite(g, 0, 0, 64, 64, 0, 0, 64, 64, 0x80808080);
		Run(g);
		ASSERT_EQ(dev->draws.size(), 1u);
		const GSHWDrawConfig& c = dev->draws[0].config;
		EXPECT_NE(c.texture, nullptr);
		EXPECT_NE(c.texture, c.render_target);
		ExpectFields(c, R"(
ps.tfx: 1
ps.tcc: RGBA (1)
ps.wms: REPEAT (0)
ps.ltf: 0
ps.no_color1: 1
sampler.tau: 1
sampler.tav: 1
sampler.biln: 0
sampler.triln: Nearest (0)
sampler.lodclamp: 1
cb_ps.WH: [64, 64, 64, 64]
cb_ps.STScale: [1, 1]
cb_ps.ScaleFactor: [0.0625, 1, 1, 0]
)");
	}

	TEST_F(WholeDrawSamplingTest, ADrawReadingItsFrameApartFromWhereItDrawsIsDrawnFromACopyOrUntextured)
	{
		struct Row
		{
			const char* name;
			int fail;
			bool copied;
		};
		const Row rows[] = {{"copy made", 0, true}, {"copy refused", 100, false}};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			// The pool would otherwise hand the last row's copy back.
			g_texture_cache->RemoveAll(true, true, true);
			g_gs_device->PurgePool();
			dev->draws.clear();
			GSConfig.accurate_blending_unit = 0;
			Run(PaintFrame());
			ASSERT_EQ(dev->draws.size(), 1u);
			GSTexture* const frame = dev->draws[0].config.render_target;
			ASSERT_NE(frame, nullptr);

			Gif g = Base(Tex0(0, 10, PSMCT32, 10, 9));
			Sprite(g, 0, 0, 64, 64, 192, 0, 256, 64);
			dev->fail_create_surface = row.fail;
			const std::string log = CaptureLog([&]() { Run(g); });
			dev->fail_create_surface = 0;
			ASSERT_EQ(dev->draws.size(), 2u) << "the draw reaches the device either way";
			const GSHWDrawConfig& c = dev->draws[1].config;
			EXPECT_EQ(c.render_target, frame);
			EXPECT_NE(c.texture, frame);
			EXPECT_EQ(c.tex_hazard, GSHWDrawConfig::TextureHazard::NONE);
			if (row.copied)
			{
				ASSERT_NE(c.texture, nullptr);
				EXPECT_EQ(c.texture->GetSize().x, 256);
				EXPECT_EQ(c.texture->GetSize().y, 64);
				ExpectFields(c, "ps.tfx: 0\ncb_ps.STScale: [4, 8]\n");
			}
			else
			{
				EXPECT_EQ(c.texture, nullptr);
				EXPECT_NE(log.find("HW: Failed to allocate 256x64 texture for hazard copy"), std::string::npos) << log;
				ExpectFields(c, "ps.tfx: 4\ncb_ps.STScale: [1024, 512]\ncb_ps.ScaleFactor: [0.0625, 1, 1, 0]\n");
			}
		}
	}

	TEST_F(WholeDrawSamplingTest, ForcedTrilinearThroughTheDraw)
	{
		GSConfig.TriFilter = 2;
		GSConfig.paltex = true;
		Gif pal = Base(Tex0(0x1000, 1, PSMT8, 6, 6, 0, PSMCT32, 0x2000));
		Sprite(pal, 0, 0, 64, 64, 0, 0, 64, 64);
		Run(pal);
		Gif plain = Base(Tex0(0x3000, 1, PSMCT32, 6, 6), Clamp(CLAMP, REPEAT, 0, 0, 0, 0));
		Sprite(plain, 0, 0, 64, 64, 0, 0, 64, 64);
		Run(plain);
		ASSERT_EQ(dev->draws.size(), 2u);
		{
			SCOPED_TRACE("paletted");
			EXPECT_NE(dev->draws[0].config.palette, nullptr);
			ExpectFields(dev->draws[0].config,
				"ps.pal_fmt: 3\nps.ltf: 1\nps.automatic_lod: 0\nsampler.biln: 0\nsampler.triln: Nearest (0)\n");
		}
		{
			SCOPED_TRACE("plain 32-bit");
			ExpectFields(dev->draws[1].config,
				"ps.ltf: 0\nps.automatic_lod: 1\nsampler.biln: 1\nsampler.triln: Linear_Mipmap_Linear (5)\nsampler.lodclamp: 0\n");
		}
	}

	TEST_F(WholeDrawSamplingTest, TexelExactSpritesAreSnappedOnlyWhenPointSampled)
	{
		g_jxo_fixes.sprite_coverage = true;
		struct Row
		{
			const char* name;
			s8 tri_filter;
			float cov;
			bool snapped;
		};
		const Row rows[] = {{"bilinear forced on", 2, 0.0f, false}, {"point sampled", 0, 0.484375f, true}};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			GSConfig.TriFilter = row.tri_filter;
			dev->draws.clear();
			Gif g = Base(Tex0(0x1000, 1, PSMCT32, 6, 6));
			Sprite(g, 0, 0, 64, 64, 0, 0, 64, 64);
			Run(g);
			ASSERT_EQ(dev->draws.size(), 1u);
			const GSHWDrawConfig& c = dev->draws[0].config;
			EXPECT_EQ(c.cb_ps.LineCovScale.y, row.cov);
			EXPECT_EQ(static_cast<bool>(c.ps.sprite_cov), row.snapped);
			EXPECT_EQ(static_cast<bool>(c.vs.jxo_snap), row.snapped);
		}
	}
} // namespace
