// The hardware renderer's CPU paths on batches that GIF packets build through the state machine:
// which small sprites the per-pixel sprite renderer takes and what it leaves in GS memory, which
// batches are palette draws, which the software rasteriser draws into GS memory in place of the GPU,
// and the sprite classifiers and edge fix.
#include "tests/wexlo/GS/GifBuilder.h"
#include "tests/wexlo/GS/LocalMemoryOracle.h"
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"
#include "tests/wexlo/GS/Renderers/SW/SwScene.h"
#include "wexlo/GS/Renderers/SW/GSRendererSW.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using gstest::Gif;
	using swscene::Colour;
	using swscene::Frame;
	using swscene::Prim;
	using swscene::Rgba;
	using swscene::Upload;
	using swscene::Uv;
	using swscene::Xyz;
	using swscene::Zbuf;

	constexpr u32 PSMCT32 = 0x00, PSMCT16 = 0x02, PSMT8 = 0x13;
	constexpr u32 POINT = 0, LINE = 1, TRIANGLE = 3, STRIP = 4, SPRITE = 6;
	constexpr u32 TFX_MODULATE = 0, TFX_DECAL = 1;

	u64 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th, bool tcc, u32 tfx, u32 cbp = 0, bool load_clut = false)
	{
		return tbp | (u64(tbw) << 14) | (u64(psm) << 20) | (u64(tw) << 26) | (u64(th) << 30) | (u64(tcc) << 34) |
			(u64(tfx) << 35) | (u64(cbp) << 37) | (u64(load_clut ? 1 : 0) << 61);
	}
	// TEST: alpha test (ATE with ATST, AFAIL) and depth test (ZTE with ZTST).
	u64 TestReg(bool zte, u32 ztst, bool ate = false, u32 atst = 0, u32 afail = 0)
	{
		return u64(ate) | (u64(atst) << 1) | (u64(afail) << 12) | (u64(zte) << 16) | (u64(ztst) << 17);
	}
	u64 Alpha(u32 a, u32 b, u32 c, u32 d, u32 fix)
	{
		return a | (b << 2) | (c << 4) | (d << 6) | (u64(fix) << 32);
	}

	// 32-bit words of local memory as the plain model of the GS's layouts places them.
	u32& Word(u8* vm, u32 psm_layout, int x, int y, u32 bp, u32 bw)
	{
		return reinterpret_cast<u32*>(vm)[oracle::address(psm_layout, false, x, y, bp, bw)];
	}

	// A hardware renderer that, while `on_draw` is set, hands each flushed batch to it instead of
	// drawing it, with the draw's registers and rectangle found as the draw finds them; otherwise it
	// draws, and counts the batches that went on to the GPU stages.
	class CpuHW final : public GSRendererHW
	{
	public:
		std::function<void(CpuHW&)> on_draw;
		// Runs when a batch enters the GPU stages, before them.
		std::function<void(CpuHW&)> on_gpu;
		int gpu_stages = 0;

		void Draw() override
		{
			if (!on_draw)
			{
				GSRendererHW::Draw();
				return;
			}
			const GSDrawingContext& c = *m_active_context;
			m_draw_ctx = {c.TEX0, m_active_env->TEXA, c.CLAMP, c.TEST, c.FRAME, c.ZBUF};
			m_draw_ctx.ZBUF.ZMSK = c.ZBUF.ZMSK || !c.TEST.ZTE;
			const GSVertexTrace& vt = m_vertex_trace;
			const auto edge = [](float v) { return static_cast<int>(std::nearbyint(v + 0.4f)); };
			GSVector4i rect(edge(vt.m_min.p.x), edge(vt.m_min.p.y), edge(vt.m_max.p.x), edge(vt.m_max.p.y));
			if (rect.x == rect.z)
				rect.z++;
			if (rect.y == rect.w)
				rect.w++;
			m_draw_rect = rect.rintersect(c.pixel_scissor);
			CalculatePrimitiveCoversWithoutGaps();
			on_draw(*this);
		}
		void DrawSourcesAndTargets(DrawDecisions& d) override
		{
			gpu_stages++;
			if (on_gpu)
				on_gpu(*this);
			GSRendererHW::DrawSourcesAndTargets(d);
		}
		bool CallSwPrimRender() { return m_sw_prim_render(*this, true, true); }
		GSVector4i DrawRect() const { return m_draw_rect; }
	};

	class CpuPathTest : public testing::Test
	{
	protected:
		void SetUp() override
		{
			saved_config = GSConfig;
			GSConfig = WexloConfig::GSOptions();
			// As the product ships: CPU sprites for one-page frames, palettes converted on the GPU.
			GSConfig.UserHacks_CPUSpriteRenderBW = 1;
			GSConfig.UserHacks_CPUSpriteRenderLevel = 1;
			GSConfig.paltex = true;
			auto device = std::make_unique<ProfileDevice>();
			device->SetFeatures(MetalProfile());
			dev = device.get();
			g_gs_device = std::move(device);
			NewRenderer();
			start_target_bytes = g_texture_cache->GetTargetMemoryUsage();
		}
		void TearDown() override
		{
			g_texture_cache->RemoveAll(true, true, true);
			g_gs_renderer.reset();
			hw = nullptr;
			g_gs_device.reset();
			GSConfig = saved_config;
		}

		// Context 1 over a 64 x 64 scissor at offset 0, a one-page frame at page 16 and masked depth.
		static Gif Base(u32 fpsm = PSMCT32, u32 fbw = 1)
		{
			Gif g;
			g.ad(GIF_A_D_REG_PRMODECONT, 1);
			g.ad(GIF_A_D_REG_SCISSOR_1, (1023ull << 16) | (1023ull << 48));
			g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
			g.ad(GIF_A_D_REG_FRAME_1, Frame(16, fbw, fpsm));
			g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0x30, true));
			g.ad(GIF_A_D_REG_TEST_1, 0);
			return g;
		}
		// A textured sprite with one texel per pixel, texels from (u, v).
		static void TexSprite(Gif& g, int x0, int y0, int x1, int y1, int u = 0, int v = 0)
		{
			g.ad(GIF_A_D_REG_UV, Uv(static_cast<float>(u), static_cast<float>(v)));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(x0), static_cast<float>(y0)));
			g.ad(GIF_A_D_REG_UV, Uv(static_cast<float>(u + x1 - x0), static_cast<float>(v + y1 - y0)));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(x1), static_cast<float>(y1)));
		}
		// The renderer under test is the GS renderer: the texture cache reaches GS memory through it.
		void NewRenderer()
		{
			g_gs_renderer.reset();
			auto r = std::make_unique<CpuHW>();
			hw = r.get();
			g_gs_renderer = std::move(r);
		}
		void Run(const Gif& g)
		{
			gstest::Send(*hw, g);
			hw->Flush(GSState::FLUSH_RESET);
		}
		u8* Vm() { return hw->GetLocalMemory().vm8(); }

		ProfileDevice* dev = nullptr;
		CpuHW* hw = nullptr;
		WexloConfig::GSOptions saved_config;
		u64 start_target_bytes = 0;
	};

	// ---- the per-pixel sprite renderer ----

	TEST_F(CpuPathTest, OnlyWholeSmallTexturesCopiedOneToOneInto32BitFramesQualifyForTheSpriteRenderer)
	{
		struct Row
		{
			const char* name;
			int x0, y0, x1, y1;
			u32 tw;
			u32 fpsm;
			u64 test;
			bool zmsk;
			bool qualifies;
		};
		constexpr u32 ALWAYS = 1, GEQUAL = 2, GREATER = 3;
		const Row rows[] = {
			{"64 x 64 PSMCT32 one to one", 0, 0, 64, 64, 6, PSMCT32, 0, false, true},
			{"66 x 64", 0, 0, 66, 64, 7, PSMCT32, 0, false, false},
			{"odd origin", 1, 0, 65, 64, 6, PSMCT32, 0, false, false},
			{"PSMCT16 frame", 0, 0, 64, 64, 6, PSMCT16, 0, false, false},
			{"smaller than the texture", 0, 0, 32, 32, 6, PSMCT32, 0, false, false},
			{"depth GEQUAL", 0, 0, 64, 64, 6, PSMCT32, TestReg(true, GEQUAL), true, false},
			{"depth GREATER", 0, 0, 64, 64, 6, PSMCT32, TestReg(true, GREATER), true, false},
			{"depth ALWAYS written", 0, 0, 64, 64, 6, PSMCT32, TestReg(true, ALWAYS), false, false},
			{"depth ALWAYS masked", 0, 0, 64, 64, 6, PSMCT32, TestReg(true, ALWAYS), true, true},
			{"depth ALWAYS, alpha test failing with FB_ONLY", 0, 0, 64, 64, 6, PSMCT32, TestReg(true, ALWAYS, true, 0, 1), false,
				true},
			{"depth ALWAYS, alpha test failing with ZB_ONLY", 0, 0, 64, 64, 6, PSMCT32, TestReg(true, ALWAYS, true, 0, 2), false,
				false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			std::vector<bool> seen;
			hw->on_draw = [&](CpuHW& r) { seen.push_back(r.CanUseSwSpriteRender()); };
			Gif g = Base(row.fpsm);
			g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0x30, row.zmsk));
			g.ad(GIF_A_D_REG_TEST_1, row.test);
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x1000, 1, PSMCT32, row.tw, 6, true, TFX_MODULATE));
			g.prim(Prim(SPRITE, false, true, false, false, true));
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(0x80, 0x80, 0x80, 0x80));
			TexSprite(g, row.x0, row.y0, row.x1, row.y1);
			Run(g);
			EXPECT_EQ(seen, std::vector<bool>{row.qualifies});
		}
	}

	TEST_F(CpuPathTest, TheSpriteRendererWritesTheGSTextureFunctionAndBlendIntoGSMemory)
	{
		// An 8 x 2 sprite at (10, 4) of a 128-pixel-wide frame at page 16, reading texels from (4, 2)
		// of a texture at block 0x1000; the old frame pixels are 0x11223344 around and under it.
		constexpr u32 FBP = 16, FBW = 2, TBP = 0x1000, TBW = 1;
		const auto texel = [](int x, int y) { return Colour(16 * x + y, 200 - x, 7 * y, 0x40 + x); };
		struct Row
		{
			const char* name;
			bool textured;
			u32 tfx;
			bool tcc;
			u32 vertex;   // vertex colour, red lowest
			u32 constant; // the texel everywhere when not 0, else texel(x, y)
			bool abe;
			u64 alpha;
			bool colclamp;
			u32 fbmsk;
			u32 want; // every written pixel when not 0, else the texel itself
		};
		const u32 grey = Colour(128, 128, 128, 128);
		const Row rows[] = {
			{"modulate by 128 keeps the texels", true, TFX_MODULATE, true, grey, 0, false, 0, true, 0, 0},
			{"modulate by 255 doubles and saturates", true, TFX_MODULATE, true, Colour(255, 255, 255, 255),
				Colour(100, 200, 0, 0x40), false, 0, true, 0, Colour(199, 255, 0, 127)},
			{"decal without TCC takes the vertex alpha", true, TFX_DECAL, false, Colour(1, 2, 3, 0x33), Colour(100, 200, 0, 0x40),
				false, 0, true, 0, Colour(100, 200, 0, 0x33)},
			// Cd + Cs * FIX / 128: 0x44 + 0xE8 = 300 for red, 0x33 + 0x10 for green, 0x22 + 0 for blue.
			{"a blend of 300 wraps to 44 without COLCLAMP", false, 0, false, Colour(0xE8, 0x10, 0, 0x80), 0, true,
				Alpha(0, 2, 2, 1, 128), false, 0, Colour(44, 0x43, 0x22, 0x80)},
			{"a blend of 300 clamps to 255 with COLCLAMP", false, 0, false, Colour(0xE8, 0x10, 0, 0x80), 0, true,
				Alpha(0, 2, 2, 1, 128), true, 0, Colour(255, 0x43, 0x22, 0x80)},
			{"FBMSK keeps the old bits", true, TFX_MODULATE, true, grey, 0, false, 0, true, 0xFF00FF00u, 0},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			NewRenderer();
			u8* vm = Vm();
			for (int y = 0; y < 64; y++)
				for (int x = 0; x < 128; x++)
					Word(vm, 0, x, y, FBP * 32, FBW) = 0x11223344u;
			for (int y = 0; y < 8; y++)
				for (int x = 0; x < 16; x++)
					Word(vm, 0, x, y, TBP, TBW) = row.constant ? row.constant : texel(x, y);
			std::vector<u8> want(vm, vm + GSLocalMemory::m_vmsize);
			for (int y = 0; y < 2; y++)
			{
				for (int x = 0; x < 8; x++)
				{
					const u32 src = row.want ? row.want : texel(4 + x, 2 + y);
					const u32 old = 0x11223344u;
					Word(want.data(), 0, 10 + x, 4 + y, FBP * 32, FBW) = (src & ~row.fbmsk) | (old & row.fbmsk);
				}
			}

			int drawn = 0;
			hw->on_draw = [&](CpuHW& r)
			{
				r.SwSpriteRender();
				drawn++;
			};
			Gif g = Base();
			g.ad(GIF_A_D_REG_FRAME_1, Frame(FBP, FBW, PSMCT32, row.fbmsk));
			g.ad(GIF_A_D_REG_ALPHA_1, row.alpha);
			g.ad(GIF_A_D_REG_COLCLAMP, row.colclamp);
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(TBP, TBW, PSMCT32, 4, 3, row.tcc, row.tfx));
			g.prim(Prim(SPRITE, false, row.textured, row.abe, false, true));
			const u32 c = row.vertex;
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24));
			TexSprite(g, 10, 4, 18, 6, 4, 2);
			Run(g);
			ASSERT_EQ(drawn, 1);
			EXPECT_EQ(Word(vm, 0, 10, 4, FBP * 32, FBW), Word(want.data(), 0, 10, 4, FBP * 32, FBW));
			EXPECT_EQ(std::memcmp(vm, want.data(), want.size()), 0);
		}
	}

	TEST(CpuPixelAddress, EveryFormatsPixelAddressIsWhereTheModelPutsIt)
	{
		// The first local memory made fills the format table.
		const GSLocalMemory mem;
		const int formats[] = {0x00, 0x01, 0x02, 0x0A, 0x13, 0x14, 0x1B, 0x24, 0x2C, 0x30, 0x31, 0x32, 0x3A};
		for (const int psm : formats)
		{
			const oracle::Format& f = *oracle::findFormat(psm);
			for (const u32 bp : {0u, 0x20u, 0x1234u})
				for (const u32 bw : {1u, 2u, 5u})
					for (int y = 0; y < 160; y += 7)
						for (int x = 0; x < 300; x += 5)
						{
							const u32 got = GSLocalMemory::m_psm[psm].swizzle.pa(x, y, bp, bw) % (oracle::kMemSize * 8 / f.bpp);
							ASSERT_EQ(got, oracle::address(f.layout, f.z, x, y, bp, bw))
								<< "psm " << psm << " (" << x << "," << y << ")";
						}
		}
	}

	// ---- palette draws ----

	TEST_F(CpuPathTest, RowsOfPointsAtTheTopLeftOfAPageArePaletteDraws)
	{
		static GSPrivRegSet regs;
		std::memset(&regs, 0, sizeof(regs));
		regs.DISPFB1 = 100; // displayed from page 100
		regs.DISPFB2 = 100;
		hw->SetPrivRegs(&regs);
		struct Row
		{
			const char* name;
			int points;
			u32 fbp;
			u32 fpsm;
			bool depth_written;
			int want;
		};
		const Row rows[] = {
			{"16 x 1 points, 32-bit frame and palette", 16, 16, PSMCT32, false, 1},
			{"64 points, a page wide", 64, 16, PSMCT32, false, 1},
			{"points writing depth", 16, 16, PSMCT32, true, 1},
			{"a right edge of 24", 24, 16, PSMCT32, false, 0},
			{"16-bit frame for a 32-bit palette", 16, 16, PSMCT16, false, 0},
			{"into a displayed buffer", 16, 100, PSMCT32, false, 0},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			std::vector<int> seen;
			hw->on_draw = [&](CpuHW& r) { seen.push_back(r.PossibleCLUTDraw()); };
			Gif g = Base(row.fpsm);
			g.ad(GIF_A_D_REG_FRAME_1, Frame(row.fbp, 1, row.fpsm));
			if (row.depth_written)
			{
				g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0x30, false));
				g.ad(GIF_A_D_REG_TEST_1, TestReg(true, 1));
			}
			g.prim(Prim(POINT));
			for (int i = 0; i < row.points; i++)
			{
				g.ad(GIF_A_D_REG_RGBAQ, Rgba(i, 255 - i, 0, 0x80));
				g.xyz2(i, 0);
			}
			Run(g);
			EXPECT_EQ(seen, std::vector<int>{row.want});
		}
		hw->SetPrivRegs(nullptr);
	}

	TEST_F(CpuPathTest, ATexturedPaletteDrawTakesItsPaletteFromACleanGPUTargetOrFromGSMemory)
	{
		// A 16 x 1 sprite copying 16 texels of a 32-bit texture at block 0x1000 into the frame.
		struct Row
		{
			const char* name;
			bool gpu_clut_mode;
			bool target;
			bool upload_before;
			int want;
		};
		const Row rows[] = {
			{"GPU-target palettes, a clean target holds the texture", true, true, false, 2},
			{"GPU-target palettes, the texture was just uploaded", true, true, true, 1},
			{"GPU-target palettes off", false, true, false, 1},
			{"no target over the texture", true, false, false, 1},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			g_texture_cache->RemoveAll(true, true, true);
			GSConfig.UserHacks_GPUTargetCLUTMode = row.gpu_clut_mode;
			if (row.target)
			{
				GIFRegTEX0 t = {};
				t.TBP0 = 0x1000;
				t.TBW = 1;
				t.PSM = PSMCT32;
				GSTextureCache::Target* tgt = GSTextureCache::Target::Create(t, 64, 32, 1.0f, GSTextureCache::ColorTarget, true);
				ASSERT_NE(tgt, nullptr);
				tgt->UpdateValidity(GSVector4i(0, 0, 64, 32));
			}
			std::vector<int> seen;
			hw->on_draw = [&](CpuHW& r) { seen.push_back(r.PossibleCLUTDraw()); };
			Gif g = Base();
			if (row.upload_before)
			{
				const std::vector<u32> texels(16, 0x80402010u);
				Upload(g, 0x1000, 1, PSMCT32, 0, 0, 16, 1, texels.data(), texels.size() * 4);
			}
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x1000, 1, PSMCT32, 4, 0, true, TFX_DECAL));
			g.prim(Prim(SPRITE, false, true, false, false, true));
			TexSprite(g, 0, 0, 16, 1);
			Run(g);
			EXPECT_EQ(seen, std::vector<int>{row.want});
		}
	}

	TEST_F(CpuPathTest, AggressivePaletteDrawsAreOnePageWideAndMaskDepth)
	{
		struct Row
		{
			const char* name;
			u32 type;
			u32 fbw;
			u64 test;
			bool abe;
			u32 cbp;
			bool want;
		};
		const Row rows[] = {
			{"points", POINT, 1, 0, false, 0, true},
			{"lines", LINE, 1, 0, false, 0, true},
			{"points with an alpha test", POINT, 1, TestReg(false, 0, true, 7), false, 0, false},
			{"points two pages wide", POINT, 2, 0, false, 0, false},
			{"blended points writing colour", POINT, 1, 0, true, 0, false},
			{"sprites onto the palette's page", SPRITE, 1, 0, false, 16 * 32, true},
			{"sprites onto the page before the palette's", SPRITE, 1, 0, false, 17 * 32, true},
			{"sprites two pages before the palette's", SPRITE, 1, 0, false, 18 * 32, false},
			{"triangles", TRIANGLE, 1, 0, false, 0, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			std::vector<bool> seen;
			hw->on_draw = [&](CpuHW& r) { seen.push_back(r.PossibleCLUTDrawAggressive()); };
			Gif g = Base(PSMCT32, row.fbw);
			g.ad(GIF_A_D_REG_TEST_1, row.test);
			// A palette loaded from cbp becomes the CLUT's.
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x2000, 1, PSMT8, 4, 4, true, TFX_DECAL, row.cbp, true));
			g.prim(Prim(row.type, false, false, row.abe));
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(1, 2, 3, 0x80));
			g.xyz2(0, 0).xyz2(8, 1).xyz2(0, 1);
			Run(g);
			ASSERT_FALSE(seen.empty());
			EXPECT_EQ(seen.front(), row.want);
		}
	}

	// ---- the software rasteriser in place of the GPU ----

	// A 32-bit 16 x 16 texture at block 0x1000, an 8-bit one at 0x1100 with its 256-entry palette at
	// 0x1200, then two modulated sprites from one of them into the one-page frame at page 16.
	Gif SmallTexturedBatch(bool paletted)
	{
		Gif g;
		std::vector<u32> rgba(16 * 16);
		for (int i = 0; i < 256; i++)
			rgba[static_cast<size_t>(i)] = Colour(i, 255 - i, (i * 5) & 255, 0x40 + (i & 0x3F));
		Upload(g, 0x1000, 1, PSMCT32, 0, 0, 16, 16, rgba.data(), rgba.size() * 4);
		std::vector<u8> index(16 * 16);
		for (int i = 0; i < 256; i++)
			index[static_cast<size_t>(i)] = static_cast<u8>(255 - i);
		Upload(g, 0x1100, 1, PSMT8, 0, 0, 16, 16, index.data(), index.size());
		Upload(g, 0x1200, 1, PSMCT32, 0, 0, 16, 16, rgba.data(), rgba.size() * 4);
		g.ad(GIF_A_D_REG_PRMODECONT, 1);
		g.ad(GIF_A_D_REG_SCISSOR_1, (63ull << 16) | (63ull << 48));
		g.ad(GIF_A_D_REG_XYOFFSET_1, 0);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(16, 1));
		g.ad(GIF_A_D_REG_ZBUF_1, Zbuf(300, 0x30, true));
		g.ad(GIF_A_D_REG_TEST_1, 0);
		g.ad(GIF_A_D_REG_TEX0_1,
			paletted ? Tex0(0x1100, 1, PSMT8, 4, 4, true, TFX_MODULATE, 0x1200, true)
					 : Tex0(0x1000, 1, PSMCT32, 4, 4, true, TFX_MODULATE));
		g.prim(Prim(SPRITE, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0x40, 0x80, 0xFF, 0x80));
		for (const int x : {4, 24})
		{
			g.ad(GIF_A_D_REG_UV, Uv(0, 0));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(x), 6.0f));
			g.ad(GIF_A_D_REG_UV, Uv(16, 16));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(x + 16), 22.0f));
		}
		return g;
	}

	TEST_F(CpuPathTest, ASmallTexturedBatchIsRasterisedIntoGSMemoryAsTheSoftwareRendererDrawsIt)
	{
		for (const bool paletted : {false, true})
		{
			SCOPED_TRACE(paletted ? "8-bit paletted texture" : "32-bit texture");
			NewRenderer();
			const Gif g = SmallTexturedBatch(paletted);

			// The software renderer, drawing on this thread, is the reference.
			std::vector<u8> reference;
			{
				std::unique_ptr<GSRenderer> under_test = std::move(g_gs_renderer);
				g_gs_renderer = std::make_unique<GSRendererSW>(0);
				gstest::Send(*g_gs_renderer, g);
				g_gs_renderer->Flush(GSState::FLUSH_RESET);
				const u8* vm = g_gs_renderer->GetLocalMemory().vm8();
				reference.assign(vm, vm + GSLocalMemory::m_vmsize);
				g_gs_renderer = std::move(under_test);
			}
			dev->ClearCalls();
			Run(g);
			EXPECT_EQ(hw->gpu_stages, 0);
			EXPECT_EQ(dev->Count("RenderHW"), 0u);
			EXPECT_EQ(g_texture_cache->GetTargetMemoryUsage(), start_target_bytes);
			// Something was drawn, and exactly what the software renderer drew.
			EXPECT_NE(Word(Vm(), 0, 4, 6, 16 * 32, 1), 0u);
			EXPECT_EQ(std::memcmp(Vm(), reference.data(), reference.size()), 0);
			const std::vector<GSState::GSUploadQueue>& q = hw->GetUploadQueue();
			ASSERT_FALSE(q.empty());
			EXPECT_EQ(q.back().kind, 0);
			EXPECT_TRUE(q.back().rect.eq(GSVector4i(4, 6, 40, 22)))
				<< q.back().rect.x << "," << q.back().rect.y << "," << q.back().rect.z << "," << q.back().rect.w;
			GIFRegBITBLTBUF b;
			std::memcpy(&b, &q.back().blit, sizeof(b));
			EXPECT_EQ(b.DBP, 16u * 32);
			EXPECT_EQ(b.DBW, 1u);
			EXPECT_EQ(b.DPSM, PSMCT32);
			EXPECT_EQ(q.back().draw, GSState::s_n);
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	TEST_F(CpuPathTest, NothingIsRenderedOnTheCPUWithTheFrameWidthLimitOff)
	{
		GSConfig.UserHacks_CPUSpriteRenderBW = 0;
		for (const bool paletted : {false, true})
		{
			NewRenderer();
			std::vector<bool> seen;
			Run(SmallTexturedBatch(paletted));
			EXPECT_EQ(hw->gpu_stages, 1);
			EXPECT_EQ(Word(Vm(), 0, 4, 6, 16 * 32, 1), 0u);
			for (const GSState::GSUploadQueue& q : hw->GetUploadQueue())
			{
				GIFRegBITBLTBUF b;
				std::memcpy(&b, &q.blit, sizeof(b));
				EXPECT_NE(b.DBP, 16u * 32) << "a CPU draw into the frame was logged";
			}
			// Asked directly, nothing qualifies either.
			hw->on_draw = [&](CpuHW& r) { seen.push_back(r.CanUseSwPrimRender(false, true, true)); };
			Run(SmallTexturedBatch(paletted));
			EXPECT_EQ(seen, std::vector<bool>{false});
			g_texture_cache->RemoveAll(true, true, true);
		}
	}

	TEST_F(CpuPathTest, TheCPUPrimitiveRendererRefusesWhatItCannotWrite)
	{
		// A 24-bit frame with the destination alpha test, and a draw whose masks leave nothing.
		for (const u64 frame : {Frame(16, 1, 0x01), Frame(16, 1, PSMCT32, 0xFFFFFFFFu)})
		{
			std::vector<bool> drawn;
			hw->on_draw = [&](CpuHW& r) { drawn.push_back(r.CallSwPrimRender()); };
			Gif g = Base();
			g.ad(GIF_A_D_REG_FRAME_1, frame);
			g.ad(GIF_A_D_REG_TEST_1, 1ull << 14);
			g.prim(Prim(SPRITE));
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(1, 2, 3, 4));
			g.xyz2(0, 0).xyz2(8, 8);
			Run(g);
			EXPECT_EQ(drawn, std::vector<bool>{false});
			EXPECT_EQ(Word(Vm(), 0, 0, 0, 16 * 32, 1), 0u);
		}
	}

	TEST_F(CpuPathTest, ATextureAGPUTargetHoldsIsDrawnOnTheCPUOnlyWhereGSMemoryCanHaveItsTexels)
	{
		// A 32-bit target of 64 x 32 at block 0x1000 holding a known picture, drawn since its last
		// read-back; a sprite samples 16 x 16 texels of block 0x1000 in the row's format.
		std::vector<u32> picture(64 * 32);
		for (size_t i = 0; i < picture.size(); i++)
			picture[i] = 0x80000000u | static_cast<u32>(i * 2654435761u >> 8);
		struct Row
		{
			const char* name;
			u32 tpsm;
			bool rgb_valid;
			bool want;
			bool read_back;
		};
		const Row rows[] = {
			{"the same layout stays on the GPU", PSMCT32, true, false, false},
			{"no valid colour in the target: GS memory holds it", PSMCT32, false, true, false},
			{"16-bit texels of a 32-bit target stay on the GPU", PSMCT16, true, false, false},
			{"8-bit texels of a 32-bit target are read back first", PSMT8, true, true, true},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			g_texture_cache->RemoveAll(true, true, true);
			std::memset(Vm(), 0, GSLocalMemory::m_vmsize);
			GIFRegTEX0 t = {};
			t.TBP0 = 0x1000;
			t.TBW = 1;
			t.PSM = PSMCT32;
			GSTextureCache::Target* tgt = GSTextureCache::Target::Create(t, 64, 32, 1.0f, GSTextureCache::ColorTarget, true);
			ASSERT_NE(tgt, nullptr);
			ASSERT_TRUE(tgt->m_texture->Update(GSVector4i(0, 0, 64, 32), picture.data(), 64 * 4));
			tgt->UpdateValidity(GSVector4i(0, 0, 64, 32));
			tgt->UpdateDrawn(GSVector4i(0, 0, 64, 32));
			tgt->m_rgb_valid = row.rgb_valid;
			tgt->m_alpha_low_valid = tgt->m_alpha_high_valid = true;
			ASSERT_TRUE(tgt->m_dirty_rects.empty());
			ASSERT_FALSE(tgt->m_drawn_since_readback.rempty());

			std::vector<bool> seen;
			hw->on_draw = [&](CpuHW& r) { seen.push_back(r.CanUseSwPrimRender(false, true, true)); };
			Gif g = Base();
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x1000, 1, row.tpsm, 4, 4, true, TFX_MODULATE));
			g.prim(Prim(SPRITE, false, true, false, false, true));
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(0x80, 0x80, 0x80, 0x80));
			TexSprite(g, 0, 0, 16, 16);
			Run(g);
			EXPECT_EQ(seen, std::vector<bool>{row.want});
			const u32 first = Word(Vm(), 0, 0, 0, 0x1000, 1), last = Word(Vm(), 0, 63, 31, 0x1000, 1);
			if (row.read_back)
			{
				EXPECT_EQ(first, picture[0]);
				EXPECT_EQ(last, picture[64 * 32 - 1]);
			}
			else
			{
				EXPECT_EQ(first, 0u);
				EXPECT_EQ(last, 0u);
			}
		}
	}

	TEST_F(CpuPathTest, AMovieBlitOfMoreThan1024LinesIsCopiedAndSkipped)
	{
		// A 64 x 1024 movie frame 32 rows down the one-page frame buffer at page 0, blitted over the
		// frame's first `lines` rows.
		for (const int lines : {1024, 1100})
		{
			SCOPED_TRACE(lines);
			g_texture_cache->RemoveAll(true, true, true);
			bool answer = true;
			GSVector2i size(0, 0);
			size_t stretches = 0;
			const auto on_draw = [&](CpuHW& r)
			{
				const GIFRegTEX0& TEX0 = r.GetDrawContext().TEX0;
				GSTextureCache::Source* src =
					g_texture_cache->LookupSource(false, TEX0, r.GetDrawContext().TEXA, r.GetDrawContext().CLAMP,
						GSVector4i(0, 0, 64, 1024), nullptr, false, false, r.GetDrawContext().FRAME, true, true);
				ASSERT_NE(src, nullptr);
				dev->ClearCalls();
				answer = r.OI_BlitFMV(nullptr, src, r.DrawRect());
				size = src->m_unscaled_size;
				stretches = dev->CallsNamed("DoStretchRect").size();
			};
			NewRenderer();
			hw->on_draw = on_draw;
			Gif g = Base();
			// Every texel of the movie frame is non-zero; below it GS memory is zero.
			std::vector<u32> movie(64 * 1024);
			for (size_t i = 0; i < movie.size(); i++)
				movie[i] = 0xFF000000u | static_cast<u32>(i / 64 + 1);
			Upload(g, 32, 1, PSMCT32, 0, 0, 64, 1024, movie.data(), movie.size() * 4);
			g.ad(GIF_A_D_REG_SCISSOR_1, (2047ull << 16) | (2047ull << 48));
			g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 1));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(32, 1, PSMCT32, 6, 10, true, TFX_DECAL));
			g.prim(Prim(SPRITE, false, true, false, false, true));
			g.ad(GIF_A_D_REG_UV, Uv(0, 0));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(0, 0));
			g.ad(GIF_A_D_REG_UV, Uv(64, 1024));
			g.ad(GIF_A_D_REG_XYZ2, Xyz(64, static_cast<float>(lines)));
			Run(g);
			if (lines == 1024)
			{
				EXPECT_TRUE(answer);
				EXPECT_EQ(stretches, 0u);
				EXPECT_EQ(size.y, 1024);
				EXPECT_EQ(Word(Vm(), 0, 0, 1040, 32, 1), 0u);
			}
			else
			{
				// The draw is done: the source grew to hold the blit, which was stretched into it.
				EXPECT_FALSE(answer);
				EXPECT_EQ(stretches, 1u);
				EXPECT_EQ(size.x, 64);
				EXPECT_EQ(size.y, lines - 32);
				// GS memory holds the taller picture, below the movie frame's own rows too.
				EXPECT_NE(Word(Vm(), 0, 0, 1040, 32, 1), 0u);
			}
		}
	}

	TEST_F(CpuPathTest, StripsOfSpritesThatStepThroughTheirTextureWithoutGapsButShifted)
	{
		struct Row
		{
			const char* name;
			std::vector<std::array<int, 8>> sprites; // x0, y0, x1, y1 in pixels; u0, v0, u1, v1 in 1/16 texel
			bool want;
		};
		const Row rows[] = {
			{"one sprite", {{0, 0, 64, 32, 0, 0, 1024, 512}}, true},
			{"horizontal strips stepping on by a half texel",
				{{0, 0, 64, 8, 0, 0, 1024, 128}, {0, 8, 64, 16, 136, 136, 1024, 264}}, true},
			{"horizontal strips continuing exactly", {{0, 0, 64, 8, 0, 0, 1024, 128}, {0, 8, 64, 16, 0, 128, 1024, 256}}, false},
			{"horizontal strips with a gap", {{0, 0, 64, 8, 0, 0, 1024, 128}, {0, 8, 64, 16, 0, 160, 1024, 288}}, false},
			{"vertical strips stepping on by a half texel", {{0, 0, 8, 32, 0, 0, 128, 512}, {8, 0, 16, 32, 136, 0, 264, 512}},
				true},
			{"vertical strips continuing exactly", {{0, 0, 8, 32, 0, 0, 128, 512}, {8, 0, 16, 32, 128, 0, 256, 512}}, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			std::vector<bool> seen;
			hw->on_draw = [&](CpuHW& r) { seen.push_back(r.TextureCoversWithoutGapsNotEqual()); };
			Gif g = Base();
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x1000, 1, PSMCT32, 6, 5, true, TFX_DECAL));
			g.prim(Prim(SPRITE, false, true, false, false, true));
			for (const std::array<int, 8>& sp : row.sprites)
			{
				g.ad(GIF_A_D_REG_UV, static_cast<u64>(sp[4]) | (static_cast<u64>(sp[5]) << 16));
				g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(sp[0]), static_cast<float>(sp[1])));
				g.ad(GIF_A_D_REG_UV, static_cast<u64>(sp[6]) | (static_cast<u64>(sp[7]) << 16));
				g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(sp[2]), static_cast<float>(sp[3])));
			}
			Run(g);
			EXPECT_EQ(seen, std::vector<bool>{row.want});
		}
	}

	struct Profile
	{
		const char* name;
		GSDeviceFeatures (*features)();
	};

	class CpuDrawTest : public CpuPathTest, public testing::WithParamInterface<Profile>
	{
	protected:
		void SetUp() override
		{
			CpuPathTest::SetUp();
			dev->SetFeatures(GetParam().features());
		}
	};

	TEST_P(CpuDrawTest, APaletteDrawnAsPointsReachesTheNextDrawsPaletteWithoutTheGPU)
	{
		// Sixteen points write a 16-entry 32-bit palette (8 x 2 pixels) at the top left of page 20;
		// a 4-bit texture then loads it as its palette and is drawn into a frame two pages wide.
		const auto entry = [](int i) { return Colour(16 * i, 255 - 8 * i, i, 0x80); };
		struct Mode
		{
			const char* name;
			u8 sprite_bw;
			u8 clut_render;
		};
		// As shipped the points are a small draw for the CPU; with that off, a palette draw.
		for (const Mode& mode : {Mode{"CPU sprite rendering", 1, 0}, Mode{"CPU palette rendering", 0, 1}})
		{
			SCOPED_TRACE(mode.name);
			GSConfig.UserHacks_CPUSpriteRenderBW = mode.sprite_bw;
			GSConfig.UserHacks_CPUCLUTRender = mode.clut_render;
			NewRenderer();
			Gif g = Base();
			g.ad(GIF_A_D_REG_FRAME_1, Frame(20, 1));
			g.prim(Prim(POINT));
			for (int i = 0; i < 16; i++)
			{
				const u32 c = entry(i);
				g.ad(GIF_A_D_REG_RGBAQ, Rgba(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24));
				g.xyz2(i % 8, i / 8);
			}
			std::vector<u8> texels(16 * 16 / 2, 0x10);
			Upload(g, 0x1000, 1, 0x14, 0, 0, 16, 16, texels.data(), texels.size());
			g.ad(GIF_A_D_REG_FRAME_1, Frame(30, 2));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x1000, 1, 0x14, 4, 4, true, TFX_DECAL, 20 * 32, true));
			g.prim(Prim(SPRITE, false, true, false, false, true));
			TexSprite(g, 0, 0, 16, 16);

			std::vector<u32> palette;
			size_t downloads = 1, renders = 1;
			hw->on_gpu = [&](CpuHW& r)
			{
				const u32* p = r.GetLocalMemory().m_clutCache.m_palette32;
				palette.assign(p, p + 16);
				downloads = dev->Count("DownloadCopy");
				renders = dev->Count("RenderHW");
			};
			dev->ClearCalls();
			Run(g);

			// The points were drawn on the CPU; only the textured sprite went on to the GPU stages.
			EXPECT_EQ(hw->gpu_stages, 1);
			ASSERT_EQ(palette.size(), 16u);
			for (int i = 0; i < 16; i++)
				EXPECT_EQ(palette[static_cast<size_t>(i)], entry(i)) << "entry " << i;
			EXPECT_EQ(downloads, 0u);
			EXPECT_EQ(renders, 0u);
		}
	}

	// The sprite fixes as the whole draw applies them, into a frame ten pages wide that no CPU path takes.
	TEST_P(CpuDrawTest, TheWholeDrawPullsInTheFarEdgeOfAnUpscaledBilinearSprite)
	{
		GSConfig.upscale_multiplier = 2.0f;
		const bool saved_coverage = g_jxo_fixes.sprite_coverage;
		g_jxo_fixes.sprite_coverage = true;
		NewRenderer();
		Gif g = Base(PSMCT32, 10);
		g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
		g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x1000, 1, PSMCT32, 6, 6, true, TFX_MODULATE));
		g.ad(GIF_A_D_REG_TEX1_1, (1ull << 5) | (1ull << 6));
		g.prim(Prim(SPRITE, false, true, false, false, true));
		g.ad(GIF_A_D_REG_RGBAQ, Rgba(0x80, 0x80, 0x80, 0x80));
		TexSprite(g, 0, 0, 64, 64);
		dev->draws.clear();
		Run(g);
		g_jxo_fixes.sprite_coverage = saved_coverage;
		ASSERT_EQ(dev->draws.size(), 1u);
		const std::vector<GSVertex>& v = dev->draws[0].vertices;
		ASSERT_EQ(v.size(), 2u);
		// 64 pixels over 64 texels at scale 2: 64 * 63 / 63.5 = 63.496 texels, 1015 sixteenths.
		EXPECT_EQ(v[0].UV.U, 0);
		EXPECT_EQ(v[1].UV.U, 1015);
		EXPECT_EQ(v[1].UV.V, 1015);
	}

	TEST_P(CpuDrawTest, TheWholeDrawCountsTexelQuadsOnlyForAxisAlignedQuads)
	{
		const bool saved_coverage = g_jxo_fixes.sprite_coverage;
		g_jxo_fixes.sprite_coverage = true;
		struct Row
		{
			const char* name;
			int corners[4][2]; // pixel corners, texels following them one to one from (0, 0) at the first
			u64 counted;
		};
		const Row rows[] = {
			{"an axis-aligned quad", {{0, 0}, {32, 0}, {0, 16}, {32, 16}}, 1},
			{"a rotated quad", {{16, 0}, {32, 8}, {0, 8}, {16, 16}}, 0},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			NewRenderer();
			Gif g = Base(PSMCT32, 10);
			g.ad(GIF_A_D_REG_FRAME_1, Frame(0, 10));
			g.ad(GIF_A_D_REG_TEX0_1, Tex0(0x1000, 1, PSMCT32, 6, 6, true, TFX_MODULATE));
			g.prim(Prim(TRIANGLE, false, true, false, false, true));
			g.ad(GIF_A_D_REG_RGBAQ, Rgba(0x80, 0x80, 0x80, 0x80));
			for (const int k : {0, 1, 2, 1, 2, 3})
			{
				const int x = row.corners[k][0], y = row.corners[k][1];
				g.ad(GIF_A_D_REG_UV, Uv(static_cast<float>(x), static_cast<float>(y)));
				g.ad(GIF_A_D_REG_XYZ2, Xyz(static_cast<float>(x), static_cast<float>(y)));
			}
			const u64 before = g_jxo_fixes.sprite_coverage_draws.load();
			dev->draws.clear();
			Run(g);
			EXPECT_EQ(dev->draws.size(), 1u);
			EXPECT_EQ(g_jxo_fixes.sprite_coverage_draws.load() - before, row.counted);
		}
		g_jxo_fixes.sprite_coverage = saved_coverage;
	}

	INSTANTIATE_TEST_SUITE_P(Profiles, CpuDrawTest,
		testing::Values(Profile{"Metal", &MetalProfile}, Profile{"FetchAA1", &FetchAA1Profile}),
		[](const testing::TestParamInfo<Profile>& p) { return std::string(p.param.name); });

	// ---- texel quads and sprite edges ----

	class CpuSpriteShapeTest : public HWVertexFixture
	{
	};

	TEST_F(CpuSpriteShapeTest, TwoTrianglesOfAnAxisAlignedTexelQuadAreTexelQuads)
	{
		prim.FST = 1;
		struct V
		{
			u16 x, y, u, v;
		};
		struct Row
		{
			const char* name;
			std::vector<V> v;
			std::vector<u16> idx;
			bool want;
		};
		// A 16 x 8 quad at (32, 16) in 1/16 units, U and V following the corners.
		const std::vector<V> quad = {{512, 256, 0, 0}, {768, 256, 256, 0}, {512, 384, 0, 128}, {768, 384, 256, 128}};
		const Row rows[] = {
			{"axis-aligned quad", quad, {0, 1, 2, 1, 2, 3}, true},
			{"rotated quad", {{640, 256, 0, 0}, {768, 320, 256, 0}, {512, 320, 0, 128}, {640, 384, 256, 128}}, {0, 1, 2, 1, 2, 3},
				false},
			{"U changing down a vertical edge", {{512, 256, 0, 0}, {768, 256, 256, 0}, {512, 384, 16, 128}, {768, 384, 256, 128}},
				{0, 1, 2, 1, 2, 3}, false},
			{"V changing along a horizontal edge",
				{{512, 256, 0, 0}, {768, 256, 256, 16}, {512, 384, 0, 128}, {768, 384, 256, 128}}, {0, 1, 2, 1, 2, 3}, false},
			{"a triangle with two equal corners", quad, {0, 1, 1, 1, 2, 3}, false},
			{"not whole triangles", quad, {0, 1, 2, 1}, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			Batch b;
			for (const V& v : row.v)
				b.Add(v.x, v.y).Uv(v.u, v.v);
			b.idx = row.idx;
			Load(b, GS_TRIANGLELIST);
			EXPECT_EQ(Hw().JxoTrianglesAreTexelQuads(), row.want);
		}
	}

	TEST_F(CpuSpriteShapeTest, TheFarTexelEdgeOfAnUpscaledBilinearSpriteIsPulledIn)
	{
		prim.FST = 1;
		struct Row
		{
			const char* name;
			u16 x0, y0, x1, y1, u0, v0, u1, v1;
			float scale;
			u16 want_u0, want_v0, want_u1, want_v1;
		};
		const Row rows[] = {
			// f = 32, g = 32 at scale 2: f' = 32 * 31 / 31.5 = 31.49, 503 sixteenths; f = 16, g = 16:
			// f' = 16 * 15 / 15.5 = 15.48, 247 sixteenths.
			{"32 x 16 at scale 2", 0, 0, 512, 256, 0, 0, 512, 256, 2.0f, 0, 0, 503, 247},
			{"drawn right to left", 512, 0, 0, 256, 512, 0, 0, 256, 2.0f, 503, 0, 0, 247},
			{"one pixel wide", 0, 0, 16, 256, 0, 0, 16, 256, 2.0f, 0, 0, 16, 247},
			{"one to one at scale 1", 0, 0, 512, 256, 0, 0, 512, 256, 1.0f, 0, 0, 512, 256},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.name);
			Batch b;
			b.Add(row.x0, row.y0).Uv(row.u0, row.v0);
			b.Add(row.x1, row.y1).Uv(row.u1, row.v1);
			Load(b, GS_SPRITE);
			Hw().JxoLinearSpriteEdges(row.scale);
			const GSVertex* v = Hw().m_active_vertices->buff;
			EXPECT_EQ(v[0].UV.U, row.want_u0);
			EXPECT_EQ(v[0].UV.V, row.want_v0);
			EXPECT_EQ(v[1].UV.U, row.want_u1);
			EXPECT_EQ(v[1].UV.V, row.want_v1);
			// Positions stay.
			EXPECT_EQ(v[0].XYZ.X, row.x0);
			EXPECT_EQ(v[1].XYZ.X, row.x1);
		}
	}
} // namespace
