// The alpha side of a draw: the range of alpha values each target may hold (which lets the tests
// below be skipped or simplified), the way the destination alpha test is done on the device, whether
// target alpha stays stored doubled, and the source alpha test with the second pass that writes what
// failing pixels still write.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "wexlo/GS/GSDevice.h"

#include <algorithm>
#include <bit>

namespace
{
	constexpr u32 ATST_NEVER = 0, ATST_ALWAYS = 1, ATST_LESS = 2, ATST_LEQUAL = 3, ATST_EQUAL = 4, ATST_GEQUAL = 5,
				  ATST_GREATER = 6, ATST_NOTEQUAL = 7;
	constexpr u32 AFAIL_KEEP = 0, AFAIL_FB_ONLY = 1, AFAIL_ZB_ONLY = 2, AFAIL_RGB_ONLY = 3;
	// Pixel-selector fail modes beyond the GS's own four.
	constexpr u32 PS_AFAIL_RGB_ONLY_DSB = 4, PS_AFAIL_RGB_ONLY_SW_Z = 5;
	constexpr u32 ZTST_ALWAYS = 1, ZTST_GEQUAL = 2, ZTST_GREATER = 3;
	constexpr u32 BLEND_AD = 1;
	constexpr u32 AA1_TRIANGLE = 2, AA1_TRIANGLE_SW_Z = 3;
	constexpr u32 ROV_DEPTH_READ_WRITE = 1, ROV_DEPTH_READ_ONLY = 2;
	constexpr u32 EQ_Z = 1u << 18;
	constexpr u32 CHANNEL_ALPHA = 4;
	constexpr u32 FACTOR_SRC1_ALPHA = 10, FACTOR_INV_SRC1_ALPHA = 11, FACTOR_ONE = 14, FACTOR_ZERO = 15;
	constexpr float AREF_EPSILON = 0x1p-15f;

	bool ReadsFrameInShader(u32 afail)
	{
		return afail == AFAIL_FB_ONLY || afail == PS_AFAIL_RGB_ONLY_DSB || afail == PS_AFAIL_RGB_ONLY_SW_Z;
	}

	// All ones up to the highest set bit of v.
	int AllOnes(int v)
	{
		return v <= 0 ? 0 : static_cast<int>((1u << std::bit_width(static_cast<u32>(v))) - 1);
	}

	// The smallest x & keep over the alphas x from lo to hi (or over lo and hi alone).
	int SmallestBits(int lo, int hi, bool between, int keep)
	{
		if (!between)
			return std::min(lo & keep, hi & keep);
		int smallest = 255;
		for (int x = std::max(lo, 0); x <= std::min(hi, 255) && smallest != 0; x++)
			smallest = std::min(smallest, x & keep);
		return smallest;
	}

	// The blend reads the destination colour or alpha.
	bool BlendReadsCd(const GSHWDrawConfig::PSSelector& ps)
	{
		const u32 a = static_cast<u32>(ps.blend_a), b = static_cast<u32>(ps.blend_b), c = static_cast<u32>(ps.blend_c),
				  d = static_cast<u32>(ps.blend_d);
		return ((a | b | d) != 0 && ((a | b | c | d) & 1)) || (ps.a_masked && c == BLEND_AD);
	}
} // namespace

bool GSRendererHW::EmulateDATEEarlyFail(DATEOptions& date, const GSTextureCache::Target* rt)
{
	if (!date.DATE || !rt)
		return false;
	// The target's range decides the test for every pixel when no primitive of the draw can change
	// the alpha another one tests.
	const bool certain = m_prim_overlap == PRIM_OVERLAP_NO || (static_cast<u32>(m_draw_ctx.FRAME.FBMSK) & 0x80000000u);
	const int amin = rt->m_alpha_min, amax = rt->m_alpha_max;
	const int src_min = m_vertex_trace.m_alpha.min, src_max = m_vertex_trace.m_alpha.max;
	const bool fba = m_active_context->FBA.FBA;
	if (m_draw_ctx.TEST.DATM)
	{
		if (certain || amin < 128)
		{
			date.DATE = amin < 128;
			return amax < 128;
		}
		if (amax >= 128 && src_min < 128 && !fba)
			date.DATE = !IsCoverageAlphaFixedOne();
		else
			date.DATE = false;
		return false;
	}
	if (certain || amax >= 128)
	{
		date.DATE = amax >= 128;
		return amax >= 128 && amin >= 128;
	}
	if (amin >= 128)
		date.DATE = false;
	else
		date.DATE = src_max >= 128 || fba || IsCoverageAlphaFixedOne();
	return false;
}

void GSRendererHW::CalculateAlphaRange(GSTextureCache::Target* rt, GSTextureCache::Target* ds, DATEOptions& date,
	int& blend_alpha_min, int& blend_alpha_max, int& rt_new_alpha_min, int& rt_new_alpha_max)
{
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const GIFRegTEST& TEST = m_draw_ctx.TEST;
	if (rt)
	{
		const int old_min = rt->m_alpha_min, old_max = rt->m_alpha_max;
		rt_new_alpha_min = blend_alpha_min = old_min;
		rt_new_alpha_max = blend_alpha_max = old_max;
		if (GSLocalMemory::m_psm[rt->m_TEX0.PSM & 63].transferBitsPerPixel == 24)
			blend_alpha_min = blend_alpha_max = 128;

		int src_min = m_vertex_trace.m_alpha.min, src_max = m_vertex_trace.m_alpha.max;
		const int fba = m_active_context->FBA.FBA ? 128 : 0;
		src_min |= fba;
		src_max |= fba;

		const u32 fpsm = static_cast<u32>(FRAME.PSM);
		const int format_alpha = static_cast<int>(GSLocalMemory::m_psm[fpsm].frameMask >> 24);
		if (format_alpha != 0 && m_texture_shuffle.type == 0)
		{
			const bool alpha_always_written = !TEST.ATE || TEST.ATST == ATST_ALWAYS || TEST.AFAIL == AFAIL_FB_ONLY ||
				(TEST.AFAIL == AFAIL_RGB_ONLY && (fpsm & 0xF) != 0);
			const bool full_replace = m_draw_rect.rintersect(rt->m_valid_rect).eq(rt->m_valid_rect) &&
				m_primitive_cover == CoverFull && !date.DATE && alpha_always_written && IsDepthAlwaysPassing();
			int masked = !m_conf.colormask.wa ? 255 : m_conf.ps.fbmask ? (m_conf.cb_ps.FbMask.w & 0xFF) : 0;
			masked &= format_alpha;
			if (masked == 0)
			{
				if (full_replace)
				{
					rt_new_alpha_min = src_min;
					rt_new_alpha_max = src_max;
				}
				else
				{
					rt_new_alpha_min = std::min(old_min, src_min);
					rt_new_alpha_max = std::max(old_max, src_max);
				}
			}
			else if (masked != format_alpha)
			{
				// The written bits of a varying alpha reach their all-ones form: below the maximum lie
				// values whose unmasked bits are larger than the maximum's (0x13 under 0x80).
				const int written = src_min == src_max ? src_max : AllOnes(src_max);
				const int old_bits = (rt->m_alpha_range && old_min != old_max) ? AllOnes(old_max) : old_max;
				int new_max = (written & ~masked) | (old_bits & masked);
				if (!full_replace)
					new_max = std::max(new_max, old_max);
				rt_new_alpha_max = new_max;
				// Kept and written bits are disjoint: the smallest result takes the smallest of each,
				// which can lie below both ranges (0x80 kept under 0x7F, 0x7F written over 0x80: 0).
				const int vmin = m_vertex_trace.m_alpha.min, vmax = m_vertex_trace.m_alpha.max;
				const int keep = ~masked & 0xFF;
				int new_min = vmin == vmax ? ((vmin | fba) & keep) : (SmallestBits(vmin, vmax, true, keep & ~fba) | (fba & keep));
				new_min |= SmallestBits(old_min, old_max, rt->m_alpha_range && old_min != old_max, masked);
				rt_new_alpha_min = full_replace ? new_min : std::min(new_min, old_min);
			}
			if (masked == 0 && full_replace)
				rt->m_alpha_range = src_min != src_max;
			else
				rt->m_alpha_range = rt->m_alpha_range || ((src_min & ~masked) != (src_max & ~masked));
		}

		if (m_texture_shuffle.type != 0 && m_conf.colormask.wa)
		{
			const int ta0 = static_cast<int>(m_draw_ctx.TEXA.TA0), ta1 = static_cast<int>(m_draw_ctx.TEXA.TA1);
			const GSVertexTrace& vt = m_vertex_trace;
			const GSVector4i bbox(static_cast<int>(vt.m_min.p.x), static_cast<int>(vt.m_min.p.y), static_cast<int>(vt.m_max.p.x),
				static_cast<int>(vt.m_max.p.y));
			if (!bbox.rintersect(rt->m_valid_rect).eq(rt->m_valid_rect) || static_cast<u32>(FRAME.FBMSK) > 0x3FFFFu)
			{
				rt_new_alpha_max = fba | std::max(old_max, ta0 | ta1 | 0x7F);
				rt_new_alpha_min = std::min(old_min, ta0 & ta1 & 0x80);
			}
			else
			{
				rt_new_alpha_max = ta0 | ta1 | fba | 0x7F;
				rt_new_alpha_min = fba | (ta0 & ta1 & 0x80);
			}
			rt->m_alpha_range = true;
		}

		// A later primitive may blend with what an earlier one of the same draw wrote.
		if (m_prim_overlap != PRIM_OVERLAP_NO)
		{
			blend_alpha_min = std::min(blend_alpha_min, rt_new_alpha_min);
			blend_alpha_max = std::max(blend_alpha_max, rt_new_alpha_max);
		}
		if (!rt->m_32bit_format)
		{
			rt_new_alpha_min &= 0x80;
			rt_new_alpha_max &= 0x80;
		}
		if (rt_new_alpha_min == rt_new_alpha_max)
			rt->m_alpha_range = false;
	}

	if (ds)
	{
		// Depth's top byte is what a colour view of the buffer sees as alpha; 16-bit depth keeps the bit
		// in the alpha position of its 5-5-5-1 view.
		const u32 zmax = static_cast<u32>(std::clamp(static_cast<double>(m_vertex_trace.m_max.p.z), 0.0, 4294967295.0));
		const u32 zmin = static_cast<u32>(std::clamp(static_cast<double>(m_vertex_trace.m_min.p.z), 0.0, 4294967295.0));
		const bool z16 = (static_cast<u32>(m_draw_ctx.ZBUF.PSM) & 0xF) >= 2;
		const int top_max = z16 ? static_cast<int>((std::min(zmax, 0xFFFFu) >> 8) & 0x80) : static_cast<int>(zmax >> 24);
		const int top_min = z16 ? static_cast<int>((std::min(zmin, 0xFFFFu) >> 8) & 0x80) : static_cast<int>(zmin >> 24);
		ds->m_alpha_max = std::max(ds->m_alpha_max, top_max);
		ds->m_alpha_min = std::min(ds->m_alpha_min, top_min);
		if (z16)
		{
			ds->m_alpha_max &= 0x80;
			ds->m_alpha_min &= 0x80;
		}
	}
}

size_t GSRendererHW::ComputeDrawlistGetSize(float scale)
{
	if (m_drawlist.empty())
	{
		const GSDeviceFeatures& f = g_gs_device->Features();
		GetPrimitiveOverlapDrawlist(true, f.per_draw_fb_copy && !f.texture_barrier, scale, nullptr);
	}
	return m_drawlist.size();
}

void GSRendererHW::EmulateDATESelectMethod(
	DATEOptions& date, GSTextureCache::Target* rt, int& blend_alpha_min, int& blend_alpha_max)
{
	if (!date.DATE)
		return;
	const GIFRegTEST& TEST = m_draw_ctx.TEST;
	// Pixels that get drawn have passed the test, so blending sees only alpha on the passing side.
	if (TEST.DATM)
	{
		blend_alpha_min = std::max(blend_alpha_min, 128);
		blend_alpha_max = std::max(blend_alpha_max, 128);
	}
	else
	{
		blend_alpha_min = std::min(blend_alpha_min, 127);
		blend_alpha_max = std::min(blend_alpha_max, 127);
	}

	const GSDeviceFeatures& f = g_gs_device->Features();
	const bool barrier_device = f.texture_barrier || f.per_draw_fb_copy;
	const bool overlap = m_prim_overlap != PRIM_OVERLAP_NO;
	const auto full_barrier = [&]()
	{
		date.DATE_BARRIER = true;
		m_conf.require_full_barrier = true;
	};
	if (f.framebuffer_fetch || (barrier_device && m_conf.ps.aa1 != 0))
	{
		full_barrier();
		return;
	}
	if (!f.texture_barrier || overlap)
	{
		// A failing alpha test that still writes alpha makes the alpha a later primitive tests
		// depend on the order of the tests.
		const bool test_alters_alpha =
			TEST.ATE && TEST.ATST != ATST_NEVER && TEST.ATST != ATST_ALWAYS && TEST.AFAIL != AFAIL_KEEP && overlap;
		const bool alpha_written = m_conf.colormask.wa;
		if (barrier_device && (m_texture_shuffle.type != 0 || (alpha_written && test_alters_alpha)))
		{
			full_barrier();
			return;
		}
		if (alpha_written && !test_alters_alpha)
		{
			if ((m_active_context->FBA.FBA || IsCoverageAlphaFixedOne()) && f.has_stencil)
				date.DATE_one = !TEST.DATM;
		}
		else
		{
			if (f.texture_barrier && !alpha_written)
			{
				m_conf.require_one_barrier = true;
				date.DATE_BARRIER = true;
			}
			return;
		}
		if (static_cast<u32>(m_draw_ctx.FRAME.FBMSK) & 0x80000000u)
			return;
		const int src_min = m_vertex_trace.m_alpha.min, src_max = m_vertex_trace.m_alpha.max;
		if (((TEST.DATM && src_max <= 127) || (!TEST.DATM && src_min > 127)) && f.has_stencil)
			date.DATE_one = true;
		// Few groups of sprites apart from each other are cheaper with barriers between them.
		const auto few_groups = [&]()
		{ return m_vertex_trace.m_primclass == GS_SPRITE_CLASS && ComputeDrawlistGetSize(rt ? rt->m_scale : 1.0f) <= 9; };
		if (!f.texture_barrier || (m_active_indices->tail > 29 && !few_groups()))
		{
			if (barrier_device)
			{
				if (!m_conf.require_full_barrier && f.primitive_id)
					date.DATE_PRIMID = true;
			}
			else if (f.primitive_id)
			{
				date.DATE_PRIMID = true;
			}
			else if (f.has_stencil)
			{
				date.DATE_one = true;
			}
			return;
		}
	}
	full_barrier();
}

void GSRendererHW::DetermineAlphaScaling(GSTextureCache::Target* rt, GSTextureCache::Source* src, bool src_is_rt,
	int rt_new_alpha_max, bool& can_scale_rt_alpha, bool& rt_alpha_scaled)
{
	if (!rt)
	{
		can_scale_rt_alpha = false;
		rt_alpha_scaled = false;
		return;
	}
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const bool frame_alpha = (GSLocalMemory::m_psm[FRAME.PSM].frameMask & 0xFF000000u) != 0;
	can_scale_rt_alpha = rt_new_alpha_max <= 128 && frame_alpha;
	if (m_active_context->ALPHA.C == BLEND_AD && rt->m_alpha_min != rt->m_alpha_max && rt->m_alpha_max > 128)
		can_scale_rt_alpha = false;

	const u32 fbmsk_alpha = static_cast<u32>(FRAME.FBMSK) >> 24;
	const bool partial_alpha_mask = fbmsk_alpha != 0 && fbmsk_alpha != 0xFF;
	bool drop = false;
	bool just_clear = false;
	if (m_channel_shuffle && m_texture_shuffle.type == 0)
	{
		const bool fits = rt_new_alpha_max <= 128 && !partial_alpha_mask;
		drop = m_conf.ps.vespary_hle || (!src_is_rt && !fits) || (src_is_rt && !(fits && m_conf.ps.channel != CHANNEL_ALPHA));
	}
	else
	{
		if (m_conf.colormask.wa && !can_scale_rt_alpha)
		{
			drop = true;
			just_clear = rt->m_last_draw_number == static_cast<u64>(s_n);
		}
		if (m_texture_shuffle.type != 0 &&
			((m_conf.ps.process_ba & 1) || (m_conf.colormask.wa && static_cast<u32>(FRAME.FBMSK) > 0x3FFFFu)))
			drop = true;
	}

	if (drop && rt->m_alpha_scaled)
	{
		if (just_clear)
		{
			rt->m_alpha_scaled = false;
		}
		else
		{
			GSTexture* const before = rt->m_texture;
			rt->UnscaleRTAlpha();
			// The target may hold its pixels in a new texture now; a source sampling the target
			// follows it.
			m_conf.render_target = rt->m_texture;
			if (src_is_rt && src && src->m_texture == before)
				src->m_texture = rt->m_texture;
		}
	}
	rt_alpha_scaled = rt->m_alpha_scaled;
}

void GSRendererHW::GetAlphaTestConfigPS(u32 atst, u8 aref, bool invert, PS_ATST& ps_atst, float& ps_aref)
{
	static constexpr u32 inverted_atst[] = {
		ATST_ALWAYS, ATST_NEVER, ATST_GEQUAL, ATST_GREATER, ATST_NOTEQUAL, ATST_LESS, ATST_LEQUAL, ATST_EQUAL};
	if (invert)
		atst = inverted_atst[atst & 7];
	const float r = static_cast<float>(aref);
	switch (atst & 7)
	{
		case ATST_LESS:
			ps_atst = PS_ATST::LEQUAL;
			ps_aref = r - AREF_EPSILON;
			break;
		case ATST_LEQUAL:
			ps_atst = PS_ATST::LEQUAL;
			ps_aref = r + 1.0f - AREF_EPSILON;
			break;
		case ATST_EQUAL:
			ps_atst = PS_ATST::EQUAL;
			ps_aref = r;
			break;
		case ATST_GEQUAL:
			ps_atst = PS_ATST::GEQUAL;
			ps_aref = r - AREF_EPSILON;
			break;
		case ATST_GREATER:
			ps_atst = PS_ATST::GEQUAL;
			ps_aref = r + 1.0f - AREF_EPSILON;
			break;
		case ATST_NOTEQUAL:
			ps_atst = PS_ATST::NOTEQUAL;
			ps_aref = r;
			break;
		default:
			ps_atst = PS_ATST::NONE;
			ps_aref = r;
			break;
	}
}

void GSRendererHW::EmulateAlphaTest(DATEOptions& date)
{
	GIFRegTEST& TEST = m_draw_ctx.TEST;
	if (!TEST.ATE)
	{
		m_conf.alpha_test_mode = 0;
		return;
	}
	const bool depth_written = IsDepthWritten();
	const u8 cm = m_conf.colormask.wrgba();
	const bool colour_written = cm != 0, rgb_written = (cm & 7) != 0, alpha_written = (cm & 8) != 0;
	u32 afail = static_cast<u32>(TEST.AFAIL);
	// Without an alpha channel of its own to keep, RGB_ONLY is the frame-only mode.
	if (afail == AFAIL_RGB_ONLY && ((static_cast<u32>(m_draw_ctx.FRAME.PSM) & 0xF) != 0 || !alpha_written))
		afail = AFAIL_FB_ONLY;

	u32 atst = static_cast<u32>(TEST.ATST);
	if (afail == AFAIL_FB_ONLY && !depth_written)
	{
		// Failing pixels write what passing ones write.
		if (atst == ATST_NEVER)
		{
			// Once the test is gone nothing says depth stays unwritten: no pixel passes to write it.
			m_conf.depth.zwe = 0;
			m_draw_ctx.ZBUF.ZMSK = 1;
		}
		atst = ATST_ALWAYS;
		afail = colour_written ? AFAIL_FB_ONLY : AFAIL_KEEP;
	}
	else
	{
		if (!depth_written && !colour_written)
			atst = ATST_NEVER;
		switch (afail)
		{
			case AFAIL_RGB_ONLY:
				if (!alpha_written && !depth_written)
					atst = ATST_ALWAYS;
				afail = rgb_written ? AFAIL_RGB_ONLY : AFAIL_KEEP;
				break;
			case AFAIL_ZB_ONLY:
				if (!colour_written)
					atst = ATST_ALWAYS;
				afail = depth_written ? AFAIL_ZB_ONLY : AFAIL_KEEP;
				break;
			case AFAIL_FB_ONLY: afail = colour_written ? AFAIL_FB_ONLY : AFAIL_KEEP; break;
			default: break;
		}
	}
	TEST.ATST = atst;
	TEST.AFAIL = afail;
	if (atst == ATST_NEVER)
	{
		m_conf.alpha_test_mode = 6;
		return;
	}
	if (atst == ATST_ALWAYS)
	{
		TEST.ATE = 0;
		m_conf.alpha_test_mode = 0;
		return;
	}

	const u8 aref = static_cast<u8>(TEST.AREF);
	const auto shader_test = [&]()
	{
		PS_ATST ps_atst;
		float ps_aref;
		GetAlphaTestConfigPS(atst, aref, false, ps_atst, ps_aref);
		m_conf.ps.atst = static_cast<u32>(ps_atst);
		m_conf.cb_ps.FogColor_AREF.w = ps_aref;
	};
	if (afail == AFAIL_KEEP)
	{
		shader_test();
		m_conf.alpha_test_mode = 1;
		return;
	}

	const GSDeviceFeatures& f = g_gs_device->Features();
	const bool overlap = m_prim_overlap != PRIM_OVERLAP_NO;
	bool depth_safe = true;
	if (depth_written && TEST.ZTST != ZTST_ALWAYS && !(TEST.ZTST == ZTST_GEQUAL && (m_vertex_trace.m_eq & EQ_Z)))
		depth_safe = !overlap;
	const bool ad_blend_sees_alpha = m_active_context->ALPHA.C == BLEND_AD && alpha_written && overlap;
	const bool one_pass = depth_safe &&
		((afail == AFAIL_ZB_ONLY && depth_written) || (afail == AFAIL_FB_ONLY && colour_written) ||
			(afail == AFAIL_RGB_ONLY && rgb_written && !ad_blend_sees_alpha));

	const bool sw_z = depth_written && (afail == AFAIL_FB_ONLY || afail == AFAIL_RGB_ONLY);
	const bool barrier_device = f.texture_barrier || f.per_draw_fb_copy;
	const bool barrier_there = (one_pass && m_conf.require_one_barrier) || m_conf.require_full_barrier;
	const bool depth_read_there = ReadsFrameInShader(static_cast<u32>(m_conf.ps.afail)) || m_conf.ps.aa1 == AA1_TRIANGLE_SW_Z;
	const bool barrier_help = (barrier_device && barrier_there && (!sw_z || depth_read_there)) || (f.framebuffer_fetch && !sw_z);
	const bool in_shader =
		!((sw_z && !barrier_device) || (!barrier_help && !GSConfig.HWAccurateAlphaTest) || (one_pass && !barrier_help));
	if (in_shader)
	{
		shader_test();
		m_conf.ps.afail = afail;
		if ((afail == AFAIL_RGB_ONLY && rgb_written) || (afail == AFAIL_ZB_ONLY && depth_written) || sw_z)
		{
			if (barrier_device)
			{
				if (one_pass)
					m_conf.require_one_barrier = true;
				else
					m_conf.require_full_barrier = true;
			}
			if (afail == AFAIL_RGB_ONLY && depth_written)
				m_conf.ps.afail = PS_AFAIL_RGB_ONLY_SW_Z;
		}
		if (ReadsFrameInShader(static_cast<u32>(m_conf.ps.afail)) || m_conf.ps.aa1 == AA1_TRIANGLE_SW_Z)
		{
			if (barrier_device)
			{
				if (overlap)
					m_conf.require_full_barrier = true;
				else
					m_conf.require_one_barrier = true;
			}
			// Depth is written by the shader for the pixels it keeps, so it tests depth itself.
			if (TEST.ZTE && (TEST.ZTST == ZTST_GEQUAL || TEST.ZTST == ZTST_GREATER))
			{
				m_conf.ps.ztst = TEST.ZTST;
				m_conf.depth.ztst = ZTST_ALWAYS;
			}
		}
		m_conf.alpha_test_mode = 2;
		return;
	}

	// Modes 3 and 4 write every pixel's colour in the main pass and test the pixels again in the
	// second: a destination alpha test that reads the frame (behind a barrier) would see there the
	// alpha the main pass wrote, not the frame's before the draw. The generic two passes split the
	// pixels between them, each reading the frame where the other has not written.
	const bool date_rereads_alpha = date.DATE && date.DATE_BARRIER && alpha_written;
	if (afail == AFAIL_FB_ONLY && one_pass && !date_rereads_alpha)
	{
		m_conf.alpha_test_mode = 3;
		return;
	}
	shader_test();
	m_conf.ps.afail = AFAIL_KEEP;
	if (afail == AFAIL_RGB_ONLY && one_pass && !date_rereads_alpha)
	{
		// Colour from every pixel, alpha blended in by the test's outcome through the second output.
		m_conf.ps.afail = PS_AFAIL_RGB_ONLY_DSB;
		m_conf.ps.no_color1 = 0;
		m_conf.alpha_test_mode = 4;
		if (date.DATE && !date.DATE_BARRIER && f.primitive_id)
		{
			date.DATE_PRIMID = true;
			date.DATE_one = false;
		}
		return;
	}
	m_conf.alpha_test_mode = 5;
}

void GSRendererHW::EmulateDATEGetConfig(
	DATEOptions& date, bool rta_correction, std::unique_ptr<GSTexture, GSDevice::TextureRecycleDeleter>& temp_ds)
{
	using DA = GSHWDrawConfig::DestinationAlphaMode;
	if (!date.DATE)
	{
		m_conf.destination_alpha = DA::Off;
		return;
	}
	const GSDeviceFeatures& f = g_gs_device->Features();
	const bool scanmsk = (m_active_env->SCANMSK.MSK & 2) != 0;
	const auto barrier_needed = [this]() { return m_conf.require_one_barrier || m_conf.require_full_barrier; };
	if (!m_conf.colormask.wa && barrier_needed())
		date.DATE_BARRIER = true;
	// Skipped lines break the primitive-ID bookkeeping.
	if (scanmsk)
		date.DATE_PRIMID = false;

	DA mode = DA::Off;
	if (date.DATE_one)
		mode = DA::StencilOne;
	else if (date.DATE_PRIMID)
		mode = DA::PrimIDTracking;
	else if (date.DATE_BARRIER)
		mode = DA::Full;
	else if (f.has_stencil)
		mode = DA::Stencil;
	const u32 datm = static_cast<u32>(m_draw_ctx.TEST.DATM);
	m_conf.datm = static_cast<GSHWDrawConfig::SetDATM>(datm + (rta_correction ? 2 : 0));

	if ((mode == DA::Stencil || mode == DA::StencilOne) && !m_conf.depth_stencil)
	{
		const GSVector2i size = m_conf.render_target ? m_conf.render_target->GetSize() : GSVector2i(0, 0);
		temp_ds.reset(size.x > 0 && size.y > 0 ? g_gs_device->CreateDepthStencil(size, false) : nullptr);
		if (temp_ds)
		{
			m_conf.depth_stencil = temp_ds.get();
		}
		else
		{
			date.DATE_one = false;
			if (barrier_needed())
			{
				Console.Warning("HW: Depth buffer creation failed for Stencil Date. Fallback to Full.");
				mode = DA::Full;
				date.DATE_BARRIER = true;
			}
			else if (!f.primitive_id || scanmsk)
			{
				Console.Warning("HW: Depth buffer creation failed for Stencil Date.");
				mode = DA::Off;
				date.DATE = false;
			}
			else
			{
				Console.Warning("HW: Depth buffer creation failed for Stencil Date. Fallback to PrimIDTracking.");
				mode = DA::PrimIDTracking;
				date.DATE_PRIMID = true;
			}
		}
	}
	m_conf.destination_alpha = mode;

	switch (mode)
	{
		case DA::Full: m_conf.ps.date = 5 + datm; break;
		case DA::StencilOne:
			m_conf.depth.date = 1;
			m_conf.depth.date_one = 1;
			if (barrier_needed() || f.texture_barrier || (f.per_draw_fb_copy && m_conf.require_full_barrier))
			{
				m_conf.require_one_barrier = true;
				m_conf.ps.date = 5 + datm;
			}
			break;
		case DA::PrimIDTracking: m_conf.ps.date = 1 + datm; break;
		case DA::Stencil: m_conf.depth.date = 1; break;
		default: break;
	}
}

void GSRendererHW::EmulateAlphaTestSecondPass()
{
	const u32 mode = m_conf.alpha_test_mode;
	if (mode < 3 || mode > 6)
		return;
	GSHWDrawConfig::AlphaSecondPass& sp = m_conf.alpha_second_pass;
	const GIFRegTEST& TEST = m_draw_ctx.TEST;
	const u8 aref = static_cast<u8>(TEST.AREF);
	sp.ps = m_conf.ps;
	sp.colormask = m_conf.colormask;
	sp.depth = m_conf.depth;
	sp.enable = 0;
	// Through a read-write ordered depth view the shader writes depth, not the depth unit.
	bool main_z = m_conf.depth.zwe || m_conf.ps.rov_depth == ROV_DEPTH_READ_WRITE;
	bool second_z = main_z;

	const auto second_test = [&](bool invert)
	{
		PS_ATST ps_atst;
		float ps_aref;
		GetAlphaTestConfigPS(static_cast<u32>(TEST.ATST), aref, invert, ps_atst, ps_aref);
		sp.ps.atst = static_cast<u32>(ps_atst);
		sp.ps_aref = ps_aref;
	};

	if (mode == 3 || mode == 4)
	{
		// Colour from every pixel in the main pass; depth only from the passing ones in the second,
		// whose failing pixels write nothing (not the main pass's fail mode).
		const bool depth_was_written = main_z;
		main_z = false;
		sp.colormask.key = 0;
		sp.ps.afail = AFAIL_KEEP;
		if (depth_was_written)
		{
			sp.enable = 1;
			second_test(false);
		}
		if (mode == 4)
		{
			GSHWDrawConfig::BlendState& b = !m_conf.blend.enable ? m_conf.blend
				: m_conf.blend_multi_pass.enable                 ? m_conf.blend_multi_pass.blend
																 : m_conf.blend;
			if (!b.enable)
			{
				b.enable = 1;
				b.src_factor = FACTOR_ONE;
				b.dst_factor = FACTOR_ZERO;
			}
			b.src_factor_alpha = FACTOR_SRC1_ALPHA;
			b.dst_factor_alpha = FACTOR_INV_SRC1_ALPHA;
		}
	}
	else
	{
		if (mode == 6)
		{
			// No pixel passes: the main pass writes nothing, the second one what failing pixels write.
			m_conf.colormask.key = 0;
			main_z = false;
		}
		switch (static_cast<u32>(TEST.AFAIL))
		{
			case AFAIL_ZB_ONLY: sp.colormask.key = 0; break;
			case AFAIL_RGB_ONLY:
				second_z = false;
				sp.colormask.wa = 0;
				break;
			case AFAIL_FB_ONLY: second_z = false; break;
			default:
				// Failing pixels keep nothing: with no passing pixel either there is nothing to write.
				if (mode == 6)
				{
					sp.colormask.key = 0;
					second_z = false;
				}
				break;
		}
		if (second_z || sp.colormask.wrgba())
		{
			sp.enable = 1;
			second_test(true);
		}
	}
	if (!main_z)
		m_conf.depth.zwe = 0;
	if (!second_z)
		sp.depth.zwe = 0;

	pxAssertRel(!sp.enable || sp.colormask.wrgba() != 0 || second_z, "Alpha second pass has no color/depth write.");

	const auto without_depth_write = [](GSHWDrawConfig::PSSelector& ps)
	{
		if (ps.afail == PS_AFAIL_RGB_ONLY_SW_Z)
			ps.afail = AFAIL_RGB_ONLY;
		if (ps.aa1 == AA1_TRIANGLE_SW_Z)
			ps.aa1 = AA1_TRIANGLE;
		if (ps.rov_depth == ROV_DEPTH_READ_WRITE)
			ps.rov_depth = ROV_DEPTH_READ_ONLY;
	};
	if (!main_z)
		without_depth_write(m_conf.ps);
	if (sp.enable)
	{
		if (!second_z)
			without_depth_write(sp.ps);
		if (sp.colormask.wrgba() == 0)
		{
			sp.ps.fbmask = 0;
			sp.ps.blend_a = sp.ps.blend_b = sp.ps.blend_c = sp.ps.blend_d = 0;
			sp.ps.no_color = 1;
			sp.ps.no_color1 = 1;
			sp.ps.tex_is_fb = 0;
		}
		const GSHWDrawConfig::PSSelector& ps = sp.ps;
		const bool reads_targets = ps.fbmask || ps.tex_is_fb || ps.date == 5 || ps.date == 6 || BlendReadsCd(ps) ||
			ps.afail != AFAIL_KEEP || ps.aa1 == AA1_TRIANGLE_SW_Z || m_conf.tex_hazard != GSHWDrawConfig::TextureHazard::NONE;
		if (reads_targets)
		{
			sp.require_one_barrier = m_conf.require_one_barrier;
			sp.require_full_barrier = m_conf.require_full_barrier;
		}
	}

	if (m_conf.colormask.wrgba() == 0 && !main_z)
	{
		if (!sp.enable)
		{
			m_conf.alpha_test_mode = 7;
			return;
		}
		// The second pass is all that is left to draw.
		m_conf.ps = sp.ps;
		m_conf.colormask = sp.colormask;
		m_conf.depth = sp.depth;
		m_conf.cb_ps.FogColor_AREF.w = sp.ps_aref;
		m_conf.require_one_barrier = sp.require_one_barrier;
		m_conf.require_full_barrier = sp.require_full_barrier;
		sp.enable = 0;
		const u8 cm = m_conf.colormask.wrgba();
		if (m_conf.ps.rov_color && cm != 0 && cm != 0xF)
		{
			// Storage writes ignore the colour mask: the channels this pass leaves alone go through the
			// shader's frame mask as the main pass's did.
			const GSVector4i unwritten((cm & 1) ? 0 : 255, (cm & 2) ? 0 : 255, (cm & 4) ? 0 : 255, (cm & 8) ? 0 : 255);
			m_conf.cb_ps.FbMask = m_conf.ps.fbmask ? (m_conf.cb_ps.FbMask | unwritten) : unwritten;
			m_conf.ps.fbmask = 1;
		}
	}
}
