// Raster-ordered views: on a device that orders fragment accesses to storage textures but cannot
// fetch the frame buffer, a draw whose shader reads its own colour or depth target binds the target
// as ordered read-write storage instead of waiting on texture barriers between primitive groups. The
// shader then does all blending, masking and testing itself.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/GSPerfMon.h"

namespace
{
	constexpr u32 ATST_NEVER = 0;
	constexpr u32 AFAIL_KEEP = 0, AFAIL_FB_ONLY = 1, AFAIL_ZB_ONLY = 2, AFAIL_RGB_ONLY = 3;
	// These two continue the register's AFAIL range of 0 to 3, so they exist in the shader
	// selector alone and are not compared with TEST.AFAIL.
	constexpr u32 PS_AFAIL_RGB_ONLY_DSB = 4, PS_AFAIL_RGB_ONLY_SW_Z = 5;
	constexpr u32 ZTST_ALWAYS = 1, ZTST_GEQUAL = 2, ZTST_GREATER = 3;
	constexpr u32 BLEND_AD = 1, BLEND_FIX = 2;
	constexpr u32 AA1_TRIANGLE_SW_Z = 3;
	constexpr u32 ROV_DEPTH_NONE = 0, ROV_DEPTH_READ_WRITE = 1, ROV_DEPTH_READ_ONLY = 2;

	// Bit 0 of a selector marks the destination: 1 is Cd in a, b and d, and Ad in c. With a, b and
	// d all 0 the result is (Cs - Cs) * C + Cs = Cs whatever c holds, so that is no read unless
	// alpha is masked and c is Ad. a=0, b=1, c=0, d=1 does read it.
	bool BlendReadsCd(const GSHWDrawConfig::PSSelector& ps)
	{
		const u32 a = static_cast<u32>(ps.blend_a), b = static_cast<u32>(ps.blend_b), c = static_cast<u32>(ps.blend_c),
				  d = static_cast<u32>(ps.blend_d);
		return ((a | b | d) != 0 && ((a | b | c | d) & 1)) || (ps.a_masked && c == BLEND_AD);
	}
	// In these modes a pixel that fails the alpha test still writes colour but must leave depth
	// alone. It cannot simply be discarded, so the shader needs the old depth.
	bool ReadsDepthInShader(const GSHWDrawConfig::PSSelector& ps)
	{
		const u32 f = static_cast<u32>(ps.afail);
		return f == AFAIL_FB_ONLY || f == PS_AFAIL_RGB_ONLY_DSB || f == PS_AFAIL_RGB_ONLY_SW_Z;
	}
	bool IsStorage(const GSTexture* t)
	{
		return t && (t->GetUsage() & UsageShaderWrite) != 0;
	}
} // namespace

void GSRendererHW::DetermineROVUsage(GSTextureCache::Target* rt, GSTextureCache::Target* ds)
{
	const GSDeviceFeatures& f = g_gs_device->Features();
	if (!GSConfig.HWROV || !f.raster_order_views || f.framebuffer_fetch)
		return;
	// A target read as an ordinary texture cannot be bound as storage at the same time.
	if (m_conf.texture &&
		((rt && rt->m_texture == m_conf.texture && !m_conf.ps.tex_is_fb) || (ds && ds->m_texture == m_conf.texture)))
		return;

	const bool colour_written = rt && m_conf.colormask.wrgba() != 0;
	const bool depth_written = ds && IsDepthWritten();

	bool colour_feedback = false, depth_feedback = false;
	// Adds up over the passes it is called for: a flag raised by the first pass stays raised when
	// the second is examined.
	const auto feedback_of = [&](const GSHWDrawConfig::PSSelector& ps)
	{
		const u32 af = static_cast<u32>(ps.afail);
		colour_feedback = colour_feedback || ps.fbmask || ps.tex_is_fb || af == AFAIL_ZB_ONLY || af == AFAIL_RGB_ONLY ||
			af == PS_AFAIL_RGB_ONLY_SW_Z || BlendReadsCd(ps) || ps.date == 5 || ps.date == 6;
		depth_feedback = depth_feedback || ReadsDepthInShader(ps) || ps.aa1 == AA1_TRIANGLE_SW_Z;
	};
	const GSHWDrawConfig::AlphaSecondPass& sp = m_conf.alpha_second_pass;
	const bool second_full = sp.enable && sp.require_full_barrier;
	const bool full_barrier = m_conf.require_full_barrier || second_full;
	// Only passes that ask for a full barrier count as feedback. A draw content with one barrier
	// raises neither flag, so it does not pull a plain target into storage.
	if (m_conf.require_full_barrier)
		feedback_of(m_conf.ps);
	if (second_full)
		feedback_of(sp.ps);

	const bool colour_is_storage = rt && IsStorage(rt->m_texture);
	const bool depth_is_storage = ds && IsStorage(ds->m_texture);
	// A target that is already storage stays so even if this draw has no feedback, which avoids
	// converting it back and forth between draws.
	bool colour_rov = colour_is_storage || (colour_written && colour_feedback);
	bool depth_rov = depth_is_storage || (depth_written && depth_feedback);

	// Ordering covers storage accesses only, so when colour and depth disagree both normally move
	// together. The single exception is colour alone, where the depth unit can still test and
	// write by itself.
	if (rt && ds && colour_rov != depth_rov)
	{
		const GSHWDrawConfig::PSSelector& ps = m_conf.ps;
		const GIFRegTEST& T = m_draw_ctx.TEST;
		bool both = true;
		if (colour_rov && !depth_rov && !ReadsDepthInShader(ps) && ps.aa1 != AA1_TRIANGLE_SW_Z)
		{
			// Colour alone, unless the shader decides per pixel whether depth is written.
			const bool decides_depth = (ps.atst != 0 && ps.afail == AFAIL_KEEP) || ps.date != 0 || ps.scanmsk || ps.zclamp ||
				ps.zfloor || (T.ATE && (T.AFAIL == AFAIL_FB_ONLY || T.AFAIL == AFAIL_RGB_ONLY)) || T.DATE ||
				ps.rov_depth == ROV_DEPTH_READ_WRITE;
			// Once the shader can reject or alter a pixel's depth, a depth write done outside it
			// could disagree with the colour result, so depth has to follow colour into storage.
			both = decides_depth;
		}
		if (both)
			colour_rov = depth_rov = true;
	}

	// Without a full barrier the draw is one group, so the test below never converts a plain
	// target for it. With one, twelve groups justify the copy and a single group does not.
	const size_t group_count = full_barrier ? ComputeDrawlistGetSize(rt ? rt->m_scale : ds ? ds->m_scale : 1.0f) : 1;
	// Converting a target costs a copy: worth it only when barriers would split the draw.
	if (depth_is_storage || colour_is_storage ||
		((colour_rov != colour_is_storage || depth_rov != depth_is_storage) && group_count > 1))
		ConfigureROV(colour_rov, depth_rov);
}

void GSRendererHW::ConfigureROV(bool rov_color, bool rov_depth)
{
	const GIFRegTEST& T = m_draw_ctx.TEST;
	GSHWDrawConfig::PSSelector& ps = m_conf.ps;
	// The alpha half leaves out AFAIL_ZB_ONLY because there a failing pixel still writes depth.
	// With the test set to never, every pixel takes the fail path, so depth would otherwise be
	// wrongly marked read-only.
	const bool never_passes = (T.ZTE && T.ZTST == 0) || (T.ATE && T.ATST == ATST_NEVER && T.AFAIL != AFAIL_ZB_ONLY);
	if (rov_depth)
	{
		// The depth unit must neither reject nor write here, since the depth now lives in storage
		// and the shader compares and stores it.
		m_conf.depth.ztst = ZTST_ALWAYS;
		m_conf.depth.zwe = 0;
		// Read-only is chosen when no depth can be written: depth testing off, ZMSK set, or a test
		// that passes nothing.
		ps.rov_depth = (T.ZTE && !m_draw_ctx.ZBUF.ZMSK && !never_passes) ? ROV_DEPTH_READ_WRITE : ROV_DEPTH_READ_ONLY;
		if (T.ZTE && (T.ZTST == ZTST_GEQUAL || T.ZTST == ZTST_GREATER))
			ps.ztst = T.ZTST;
	}
	if (rov_color)
	{
		const u8 cm = m_conf.colormask.wrgba();
		if (cm == 0)
		{
			ps.no_color = 1;
		}
		else if (cm != 0xF)
		{
			// Storage writes ignore the colour mask: unwritten channels go through the shader's mask.
			const GSVector4i unwritten((cm & 1) ? 0 : 255, (cm & 2) ? 0 : 255, (cm & 4) ? 0 : 255, (cm & 8) ? 0 : 255);
			// Set bits mean keep. A colour mask of 0x7 gives 0, 0, 0, 255, so alpha is preserved.
			// The OR retains bits the draw had already masked, which a plain assignment would
			// lose.
			m_conf.cb_ps.FbMask = ps.fbmask ? (m_conf.cb_ps.FbMask | unwritten) : unwritten;
			ps.fbmask = 1;
		}

		// Taken before the selectors are overwritten below, because a draw already blending in the
		// shader shows it only through them.
		const bool selector_blend = ps.blend_a || ps.blend_b || ps.blend_c || ps.blend_d;
		if (m_conf.blend.enable || m_conf.blend_multi_pass.enable || selector_blend)
		{
			// The equation as the GS states it, all of it in the shader.
			ps.blend_a = m_blend_equation & 3;
			ps.blend_b = (m_blend_equation >> 2) & 3;
			ps.blend_c = (m_blend_equation >> 4) & 3;
			ps.blend_d = (m_blend_equation >> 6) & 3;
			// The constant factor uses 128 as 1.0, so an afix of 64 becomes 0.5 and 255 goes just
			// under 2.0.
			if (ps.blend_c == BLEND_FIX)
				m_conf.cb_ps.TA_MaxDepth_Af.a = static_cast<float>(m_blend_afix) / 128.0f;
			// Everything that split the equation between shader and blend unit is switched off
			// together. A leftover such as blend_mix or a second colour output would apply part of
			// the blend twice.
			m_conf.blend = {};
			m_conf.blend_multi_pass.enable = 0;
			ps.blend_hw = 0;
			ps.blend_mix = 0;
			ps.a_masked = 0;
			ps.round_inv = 0;
			ps.no_color1 = 1;
			if (ps.dither)
				ps.dither_adjust = 0;
		}

		using DA = GSHWDrawConfig::DestinationAlphaMode;
		if (m_conf.destination_alpha == DA::Stencil || m_conf.destination_alpha == DA::StencilOne ||
			m_conf.destination_alpha == DA::PrimIDTracking)
		{
			m_conf.destination_alpha = DA::Full;
			m_conf.datm = GSHWDrawConfig::SetDATM::DATM0;
			// The result is 5 or 6 depending on DATM, the two values DetermineROVUsage counts as
			// colour feedback. The shader tests the stored alpha directly, so the stencil flags
			// below are dropped.
			ps.date = 5 + static_cast<u32>(T.DATM);
			m_conf.depth.date = 0;
			m_conf.depth.date_one = 0;
		}

		if (ps.colclip_hw)
		{
			ps.colclip_hw = 0;
			ps.colclip = 1;
			// If earlier draws left a colclip target in use, its contents have to be resolved
			// before this draw goes to the real one; otherwise there is nothing to bring back.
			m_conf.colclip_mode =
				g_gs_device->ColclipTarget() ? GSHWDrawConfig::ColClipMode::EarlyResolve : GSHWDrawConfig::ColClipMode::NoModify;
		}

		// PABE turns blending off for source alpha below 128. When the minimum is already 128 or
		// more it changes nothing, and neither does it when a equals b and d is 0, because the
		// equation then yields Cs.
		if (m_active_env->PABE.PABE && m_vertex_trace.m_alpha.min < 128)
		{
			const auto non_trivial = [](u32 a, u32 b, u32 d) { return !(a == b && d == 0); };
			if (non_trivial(ps.blend_a, ps.blend_b, ps.blend_d))
				ps.pabe = 1;
		}

		// A never-passing test is left to its second pass: the shader has no comparison that fails all.
		if (T.ATE && m_conf.alpha_test_mode != 1 && m_conf.alpha_test_mode != 6)
		{
			m_conf.alpha_test_mode = 2;
			PS_ATST ps_atst;
			float ps_aref;
			GetAlphaTestConfigPS(static_cast<u32>(T.ATST), static_cast<u8>(T.AREF), false, ps_atst, ps_aref);
			ps.atst = static_cast<u32>(ps_atst);
			m_conf.cb_ps.FogColor_AREF.w = ps_aref;
			u32 afail = static_cast<u32>(T.AFAIL);
			// RGB_ONLY must hold back depth as well as alpha for failing pixels. When depth is
			// writable this takes the variant in which the shader does that itself.
			if (afail == AFAIL_RGB_ONLY && T.ZTE && !m_draw_ctx.ZBUF.ZMSK && !never_passes)
				afail = PS_AFAIL_RGB_ONLY_SW_Z;
			ps.afail = afail;
			GSHWDrawConfig::AlphaSecondPass& sp = m_conf.alpha_second_pass;
			// One pass now handles passing and failing pixels alike, so the second is disabled and
			// its state reset.
			sp.enable = 0;
			sp.colormask.key = 0xF;
			sp.depth.key = 0;
			sp.ps_aref = 0.0f;
		}
		ps.rov_color = 1;
	}
	// Ordered access already makes overlapping pixels see earlier results, so the draw need not be
	// split by barriers.
	m_conf.require_one_barrier = false;
	m_conf.require_full_barrier = false;
}

// Must run after ConfigureROV, whose rov_color and rov_depth decide the direction. Depth converts
// both ways because its storage form is R32F and cannot serve as a depth buffer. Colour goes one
// way: its storage texture is still a render target.
void GSRendererHW::ConvertTextureTypeROV(GSTextureCache::Target* rt, GSTextureCache::Target* ds)
{
	if (ds && m_conf.depth_stencil)
	{
		if (m_conf.ps.rov_depth != ROV_DEPTH_NONE && !(m_conf.depth_stencil->GetUsage() & UsageShaderWrite))
			ConvertTextureTypeROVSingle(ds, true);
		else if (m_conf.ps.rov_depth == ROV_DEPTH_NONE && !m_conf.depth_stencil->IsDepthStencil())
			ConvertTextureTypeROVSingle(ds, false);
	}
	if (rt && m_conf.render_target && m_conf.ps.rov_color && !(m_conf.render_target->GetUsage() & UsageShaderWrite))
		ConvertTextureTypeROVSingle(rt, true);
}

// Returns false, with the old texture still in place everywhere, when nothing is bound or the new
// surface cannot be created.
bool GSRendererHW::ConvertTextureTypeROVSingle(GSTextureCache::Target* t, bool to_rov)
{
	const bool depth = t->m_type == GSTextureCache::DepthTarget;
	// A reference, so that assigning it later updates the draw configuration itself.
	GSTexture*& slot = depth ? m_conf.depth_stencil : m_conf.render_target;
	GSTexture* old = slot;
	if (!old)
		return false;
	const GSVector2i size = old->GetSize();
	constexpr TextureUsage storage = static_cast<TextureUsage>(UsageRenderTarget | UsageFeedback | UsageShaderWrite);
	GSTexture* fresh = nullptr;
	if (to_rov)
		fresh =
			g_gs_device->FetchSurface(storage, size, 1, depth ? GSTexture::Format::R32F : GSTexture::Format::RGBA8, false, true);
	else if (depth)
		fresh = g_gs_device->CreateDepthStencil(size, false, true);
	else
		fresh = g_gs_device->FetchSurface(
			static_cast<TextureUsage>(UsageRenderTarget | UsageFeedback), size, 1, GSTexture::Format::RGBA8, false, true);
	if (!fresh)
		return false;

	// Only dirty textures hold pixels worth copying. A pending clear is repeated with its value
	// and an invalidated texture passes on just its state, so neither costs a copy.
	switch (old->GetState())
	{
		case GSTexture::StateDirty:
		{
			// Depth read as a float into storage and written back as depth on the way out.
			const ShaderConvert shader = depth && !to_rov ? ShaderConvert::DEPTH_COPY : ShaderConvert::COPY;
			g_gs_device->StretchRect(old, fresh, GSVector4(0.0f, 0.0f, static_cast<float>(size.x), static_cast<float>(size.y)),
				ShaderConvertSelector(shader, 0xF, depth && !to_rov), Filter::Nearest);
			g_perfmon.Put(GSPerfMon::TextureCopiesROV);
			break;
		}
		case GSTexture::StateInvalidated: fresh->SetState(GSTexture::StateInvalidated); break;
		case GSTexture::StateCleared:
			if (depth)
				g_gs_device->ClearDepth(fresh, old->GetClearDepth());
			else
				g_gs_device->ClearRenderTarget(fresh, old->GetClearColor());
			break;
	}

	// The draw may be using the cache's temporary depth instead of the target's own texture. Then
	// the cache's pointer is replaced and t->m_texture, a different texture, is left alone.
	if (depth && g_texture_cache && g_texture_cache->GetTemporaryZ() == old)
		g_texture_cache->SetTemporaryZ(fresh);
	else
		t->m_texture = fresh;
	slot = fresh;
	// Comes last: the copy reads from old, and the configuration and the owner must point to fresh
	// before old returns to the pool.
	g_gs_device->Recycle(old);
	return true;
}
