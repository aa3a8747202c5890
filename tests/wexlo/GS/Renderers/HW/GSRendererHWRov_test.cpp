// Raster-ordered views: when a draw binds its targets as ordered storage, what the shader then does
// itself, and the conversions of the targets between their ordinary and storage textures.
#include "tests/wexlo/GS/Renderers/HW/GSRendererHWVertexFixture.h"

#include "wexlo/GS/GSPerfMon.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
	using DA = GSHWDrawConfig::DestinationAlphaMode;
	constexpr u32 ROV_NONE = 0, ROV_READ_WRITE = 1, ROV_READ_ONLY = 2;

	GSDeviceFeatures RasterOrderProfile()
	{
		GSDeviceFeatures f = MetalProfile();
		f.raster_order_views = 1;
		return f;
	}
	GSDeviceFeatures FetchWithRasterOrder()
	{
		GSDeviceFeatures f = FetchAA1Profile();
		f.raster_order_views = 1;
		return f;
	}
	bool IsStorage(const GSTexture* t)
	{
		return (t->GetUsage() & UsageShaderWrite) != 0;
	}

	class RovTest : public HWVertexFixture
	{
	protected:
		void SetUp() override
		{
			HWVertexFixture::SetUp();
			SetFeatures(RasterOrderProfile());
			GSConfig.HWROV = true;
			rt = MakeTarget(GSTextureCache::ColorTarget, 0);
			ds = MakeTarget(GSTextureCache::DepthTarget, 0x30);
			Reset();
		}
		GSTextureCache::Target* MakeTarget(int type, u32 psm)
		{
			GIFRegTEX0 t = {};
			t.TBW = 1;
			t.PSM = psm;
			GSTextureCache::Target* target = GSTextureCache::Target::Create(t, 64, 64, 1.0f, type, false);
			EXPECT_NE(target, nullptr);
			return target;
		}
		// An overlapping draw of two sprites whose shader reads the frame (a partial frame mask), with a
		// full barrier: two groups for the barriers.
		void Reset()
		{
			std::memset(static_cast<void*>(&Hw().m_conf), 0, sizeof(GSHWDrawConfig));
			Hw().m_draw_ctx = {};
			Hw().m_drawlist.clear();
			prim = {};
			Batch b;
			b.Add(0, 0).Add(32 * 16, 32 * 16).Add(16 * 16, 16 * 16).Add(48 * 16, 48 * 16);
			Load(b, GS_SPRITE);
			Hw().m_prim_overlap = GSState::PRIM_OVERLAP_YES;
			GSHWDrawConfig& c = Hw().m_conf;
			c.render_target = rt->m_texture;
			c.depth_stencil = ds->m_texture;
			c.colormask.key = 0xF;
			c.ps.fbmask = 1;
			c.require_full_barrier = true;
		}
		GSDeviceCPU& Device() { return static_cast<GSDeviceCPU&>(*g_gs_device); }

		GSTextureCache::Target* rt = nullptr;
		GSTextureCache::Target* ds = nullptr;
	};

	TEST_F(RovTest, WhenTheTargetsGoThroughOrderedViews)
	{
		struct Case
		{
			const char* name;
			GSDeviceFeatures features;
			bool setting;
			bool sample_rt, sample_ds, tex_is_fb;
			bool overlap;
			bool date, zclamp;
			bool depth_feedback; // FB_ONLY fail mode with depth written
			bool colour_feedback;
			bool want_colour, want_depth;
		};
		const Case cases[] = {
			{"colour read back under barriers", RasterOrderProfile(), true, false, false, false, true, false, false, false, true,
				true, false},
			{"setting off", RasterOrderProfile(), false, false, false, false, true, false, false, false, true, false, false},
			{"framebuffer fetch", FetchWithRasterOrder(), true, false, false, false, true, false, false, false, true, false,
				false},
			{"device without raster order", MetalProfile(), true, false, false, false, true, false, false, false, true, false,
				false},
			{"target sampled as a texture", RasterOrderProfile(), true, true, false, false, true, false, false, false, true,
				false, false},
			{"target sampled through the frame buffer", RasterOrderProfile(), true, true, false, true, true, false, false, false,
				true, true, false},
			{"depth sampled as a texture", RasterOrderProfile(), true, false, true, false, true, false, false, false, true, false,
				false},
			// One group of primitives: barriers cost nothing to avoid.
			{"a single group", RasterOrderProfile(), true, false, false, false, false, false, false, false, true, false, false},
			// The shader decides per pixel whether depth is written: depth goes along.
			{"colour with the destination alpha test", RasterOrderProfile(), true, false, false, false, true, true, false, false,
				true, true, true},
			{"colour with a depth clamp", RasterOrderProfile(), true, false, false, false, true, false, true, false, true, true,
				true},
			{"depth read by the shader", RasterOrderProfile(), true, false, false, false, true, false, false, true, false, true,
				true},
			{"nothing read back", RasterOrderProfile(), true, false, false, false, true, false, false, false, false, false,
				false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetFeatures(c.features);
			GSConfig.HWROV = c.setting;
			Reset();
			GSHWDrawConfig& conf = Hw().m_conf;
			if (!c.overlap)
			{
				Batch b;
				b.Add(0, 0).Add(32 * 16, 32 * 16).Add(32 * 16, 32 * 16).Add(64 * 16, 64 * 16);
				Load(b, GS_SPRITE);
			}
			conf.ps.fbmask = c.colour_feedback;
			conf.ps.tex_is_fb = c.tex_is_fb;
			conf.texture = c.sample_rt ? rt->m_texture : c.sample_ds ? ds->m_texture : nullptr;
			Hw().m_draw_ctx.TEST.DATE = c.date;
			conf.ps.zclamp = c.zclamp;
			if (c.depth_feedback)
			{
				Hw().m_draw_ctx.TEST.ZTE = 1;
				Hw().m_draw_ctx.TEST.ZTST = 2;
				conf.ps.afail = 1;
			}
			Hw().DetermineROVUsage(rt, ds);
			EXPECT_EQ(conf.ps.rov_color, c.want_colour);
			EXPECT_EQ(conf.ps.rov_depth != ROV_NONE, c.want_depth);
			const bool configured = c.want_colour || c.want_depth;
			// A configured draw is ordered by the views, never by barriers.
			EXPECT_EQ(conf.require_full_barrier, !configured);
			EXPECT_FALSE(conf.require_one_barrier);
		}
	}

	TEST_F(RovTest, TheShaderDoesTheBlendMaskAndTests)
	{
		// Cs - Cd times FIX plus Cd, the equation as the GS had it before blending emulation.
		Hw().m_blend_equation = static_cast<u8>(0 | (1 << 2) | (2 << 4) | (1 << 6));
		Hw().m_blend_afix = 0x40;
		GSHWDrawConfig& conf = Hw().m_conf;
		conf.colormask.key = 0x7;
		conf.ps.fbmask = 1;
		conf.cb_ps.FbMask = GSVector4i(0x0F, 0, 0, 0);
		conf.blend.enable = 1;
		conf.blend.src_factor = 14;
		conf.blend_multi_pass.enable = 1;
		conf.ps.blend_hw = 2;
		conf.ps.blend_mix = 1;
		conf.ps.round_inv = 1;
		conf.ps.dither = 1;
		conf.ps.dither_adjust = 1;
		conf.ps.colclip_hw = 1;
		conf.destination_alpha = DA::Stencil;
		conf.datm = GSHWDrawConfig::SetDATM::DATM1_RTA_CORRECTION;
		conf.depth.date = 1;
		conf.require_one_barrier = true;
		Hw().m_draw_ctx.TEST.DATM = 1;
		Hw().m_draw_ctx.TEST.ZTE = 1;
		Hw().m_draw_ctx.TEST.ZTST = 3;
		Hw().m_draw_ctx.TEST.ATE = 1;
		Hw().m_draw_ctx.TEST.ATST = 6;
		Hw().m_draw_ctx.TEST.AREF = 0x80;
		Hw().m_draw_ctx.TEST.AFAIL = 3;
		conf.alpha_test_mode = 5;
		conf.alpha_second_pass.enable = 1;
		Hw().ConfigureROV(true, true);

		EXPECT_EQ(conf.ps.rov_color, 1u);
		EXPECT_EQ(conf.ps.rov_depth, ROV_READ_WRITE);
		EXPECT_EQ(conf.depth.ztst, 1u);
		EXPECT_EQ(conf.depth.zwe, 0u);
		EXPECT_EQ(conf.ps.ztst, 3u);
		// Alpha is not written: its mask joins the frame mask already there.
		EXPECT_EQ(conf.cb_ps.FbMask.x, 0x0F);
		EXPECT_EQ(conf.cb_ps.FbMask.w, 255);
		EXPECT_EQ(conf.ps.fbmask, 1u);
		EXPECT_EQ(conf.ps.blend_a, 0u);
		EXPECT_EQ(conf.ps.blend_b, 1u);
		EXPECT_EQ(conf.ps.blend_c, 2u);
		EXPECT_EQ(conf.ps.blend_d, 1u);
		EXPECT_FLOAT_EQ(conf.cb_ps.TA_MaxDepth_Af.a, 0.5f);
		EXPECT_EQ(conf.blend.enable, 0u);
		EXPECT_EQ(conf.blend_multi_pass.enable, 0u);
		EXPECT_EQ(conf.ps.blend_hw, 0u);
		EXPECT_EQ(conf.ps.blend_mix, 0u);
		EXPECT_EQ(conf.ps.round_inv, 0u);
		EXPECT_EQ(conf.ps.no_color1, 1u);
		EXPECT_EQ(conf.ps.dither_adjust, 0u);
		EXPECT_EQ(conf.destination_alpha, DA::Full);
		EXPECT_EQ(conf.datm, GSHWDrawConfig::SetDATM::DATM0);
		EXPECT_EQ(conf.ps.date, 6u);
		EXPECT_EQ(conf.depth.date, 0u);
		EXPECT_EQ(conf.ps.colclip_hw, 0u);
		EXPECT_EQ(conf.ps.colclip, 1u);
		EXPECT_EQ(conf.colclip_mode, GSHWDrawConfig::ColClipMode::NoModify);
		// The alpha test, fail mode included, is the shader's: GREATER 0x80 with RGB_ONLY over depth.
		EXPECT_EQ(conf.alpha_test_mode, 2u);
		EXPECT_EQ(conf.ps.atst, 2u);
		EXPECT_FLOAT_EQ(conf.cb_ps.FogColor_AREF.w, 128.99997f);
		EXPECT_EQ(conf.ps.afail, 5u);
		EXPECT_EQ(conf.alpha_second_pass.enable, 0u);
		EXPECT_EQ(conf.alpha_second_pass.colormask.wrgba(), 0xF);
		EXPECT_EQ(conf.alpha_second_pass.depth.key, 0u);
		EXPECT_FALSE(conf.require_one_barrier);
		EXPECT_FALSE(conf.require_full_barrier);

		// With a colour-clip target held by the device the shader resolves into it early.
		Reset();
		GSTexture* clip = g_gs_device->CreateRenderTarget(64, 64, GSTexture::Format::RGBA16, false);
		ASSERT_NE(clip, nullptr);
		g_gs_device->ColclipTarget() = clip;
		Hw().m_conf.ps.colclip_hw = 1;
		Hw().m_draw_ctx.ZBUF.ZMSK = 1;
		Hw().m_draw_ctx.TEST.ZTE = 1;
		Hw().ConfigureROV(true, true);
		EXPECT_EQ(Hw().m_conf.colclip_mode, GSHWDrawConfig::ColClipMode::EarlyResolve);
		EXPECT_EQ(Hw().m_conf.ps.rov_depth, ROV_READ_ONLY);
		g_gs_device->ColclipTarget() = nullptr;
		g_gs_device->Recycle(clip);

		// No colour written: the shader writes none.
		Reset();
		Hw().m_conf.colormask.key = 0;
		Hw().ConfigureROV(true, false);
		EXPECT_EQ(Hw().m_conf.ps.no_color, 1u);
		EXPECT_EQ(Hw().m_conf.ps.rov_depth, ROV_NONE);
		EXPECT_FALSE(Hw().m_conf.require_full_barrier);
	}

	TEST_F(RovTest, TargetsChangeFormKeepingTheirContents)
	{
		// Cleared depth goes to storage cleared to the same value.
		g_gs_device->ClearDepth(ds->m_texture, 0.25f);
		GSTexture* old_ds = ds->m_texture;
		Hw().m_conf.ps.rov_depth = ROV_READ_WRITE;
		Hw().ConvertTextureTypeROV(nullptr, ds);
		ASSERT_NE(ds->m_texture, old_ds);
		EXPECT_TRUE(IsStorage(ds->m_texture));
		EXPECT_EQ(ds->m_texture->GetFormat(), GSTexture::Format::R32F);
		EXPECT_EQ(Hw().m_conf.depth_stencil, ds->m_texture);
		EXPECT_EQ(ds->m_texture->GetState(), GSTexture::StateCleared);
		EXPECT_FLOAT_EQ(ds->m_texture->GetClearDepth(), 0.25f);

		// Back to a depth-stencil texture when the draw does not use the view; a drawn texture is copied.
		ds->m_texture->SetState(GSTexture::StateDirty);
		const double copies = g_perfmon.GetCounter(GSPerfMon::TextureCopiesROV);
		Hw().m_conf.ps.rov_depth = ROV_NONE;
		Hw().ConvertTextureTypeROV(nullptr, ds);
		EXPECT_TRUE(ds->m_texture->IsDepthStencil());
		EXPECT_EQ(Hw().m_conf.depth_stencil, ds->m_texture);
		EXPECT_EQ(g_perfmon.GetCounter(GSPerfMon::TextureCopiesROV), copies + 1);

		// Colour to storage; an invalidated texture stays invalidated.
		g_gs_device->InvalidateRenderTarget(rt->m_texture);
		Hw().m_conf.ps.rov_color = 1;
		Hw().ConvertTextureTypeROV(rt, nullptr);
		EXPECT_TRUE(IsStorage(rt->m_texture));
		EXPECT_EQ(rt->m_texture->GetFormat(), GSTexture::Format::RGBA8);
		EXPECT_EQ(rt->m_texture->GetState(), GSTexture::StateInvalidated);
		EXPECT_EQ(Hw().m_conf.render_target, rt->m_texture);
		EXPECT_EQ(g_perfmon.GetCounter(GSPerfMon::TextureCopiesROV), copies + 1);

		// When no texture of the other form can be had the draw keeps its textures.
		Reset();
		GSTexture* kept = ds->m_texture;
		Hw().m_conf.ps.rov_depth = ROV_READ_ONLY;
		g_gs_device->PurgePool();
		Device().fail_create_surface = 2;
		EXPECT_FALSE(Hw().ConvertTextureTypeROVSingle(ds, true));
		Device().fail_create_surface = 0;
		EXPECT_EQ(ds->m_texture, kept);
		EXPECT_EQ(Hw().m_conf.depth_stencil, kept);
	}
} // namespace
