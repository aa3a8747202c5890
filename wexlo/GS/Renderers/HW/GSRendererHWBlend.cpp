// Blending: the GS equation (A - B) * C + D split between the fixed-function blend unit, the pixel
// shader and a second blend pass, by what the device can do and the blending accuracy setting, with
// colour wrapping emulated through a colour-clip target or in the shader.
#include "wexlo/GS/Renderers/HW/GSRendererHW.h"

#include "wexlo/GS/GSDevice.h"

#include <algorithm>
#include <cstring>

namespace
{
	// Selector operands: A, B and D pick a colour, C a coefficient.
	constexpr u32 OP_CS = 0, OP_CD = 1, OP_ZERO = 2;
	constexpr u32 COEF_AS = 0, COEF_AD = 1, COEF_AF = 2;

	// Host blend operations and factors.
	constexpr u8 BLEND_ADD = 0, BLEND_SUB = 1, BLEND_REV_SUB = 2;
	constexpr u8 F_CD = 2, F_CS1 = 4, F_ICS1 = 5, F_AD = 8, F_AS1 = 10, F_IAS1 = 11, F_CF = 12, F_ONE = 14, F_ZERO = 15;

	// Flags of the blend map entries.
	constexpr u16 BLEND_CD = 0x0001;
	constexpr u16 BLEND_HW1 = 0x0002;
	constexpr u16 BLEND_HW2 = 0x0004;
	constexpr u16 BLEND_HW3 = 0x0008;
	constexpr u16 BLEND_HW4 = 0x0010;
	constexpr u16 BLEND_HW5 = 0x0020;
	constexpr u16 BLEND_HW6 = 0x0040;
	constexpr u16 BLEND_HW7 = 0x0080;
	constexpr u16 BLEND_HW8 = 0x0100;
	constexpr u16 BLEND_HW9 = 0x0200;
	constexpr u16 BLEND_MIX1 = 0x0400;
	constexpr u16 BLEND_MIX2 = 0x0800;
	constexpr u16 BLEND_MIX3 = 0x1000;
	constexpr u16 BLEND_ACCU = 0x2000;
	constexpr u16 BLEND_NO_REC = 0x4000;
	constexpr u16 BLEND_A_MAX = 0x8000;
	// The entries a second pass can fix up.
	constexpr u16 BLEND_SECOND_PASS = BLEND_HW3 | BLEND_HW4 | BLEND_HW5 | BLEND_HW6 | BLEND_HW7 | BLEND_HW8 | BLEND_HW9;

	// blend_hw values without blend mix, and with it.
	constexpr u8 HW_SRC_ONE_DST_FACTOR = 1, HW_SRC_ALPHA_DST_FACTOR = 2, HW_SRC_DOUBLE = 3, HW_SRC_HALF_ONE_DST_FACTOR = 4,
				 HW_SRC_INV_DST_BLEND_HALF = 5, HW_INV_SRC_DST_BLEND_HALF = 6;
	constexpr u8 HW_BMIX1_ALPHA_HIGH_ONE = 1, HW_BMIX1_SRC_HALF = 2, HW_BMIX2_OVERFLOW = 3;

	constexpr u32 AFAIL_FB_ONLY = 1, AFAIL_RGB_ONLY = 3;
	constexpr u32 PS_AFAIL_FB_ONLY = 1, PS_AFAIL_RGB_ONLY_DSB = 4, PS_AFAIL_RGB_ONLY_SW_Z = 5;
	constexpr u32 AA1_TRIANGLE_SW_Z = 3;
	constexpr u32 ATST_ALWAYS = 1;
	constexpr u32 TFX_MODULATE = 0, TFX_DECAL = 1;

	enum Level : u8
	{
		LEVEL_MINIMUM = 0,
		LEVEL_BASIC = 1,
		LEVEL_MEDIUM = 2,
		LEVEL_HIGH = 3,
		LEVEL_FULL = 4,
		LEVEL_MAXIMUM = 5,
	};

	bool IsDualSource(u8 factor) { return factor == F_CS1 || factor == F_ICS1 || factor == F_AS1 || factor == F_IAS1; }

	// The fixed-function part of one pass.
	struct Pass
	{
		u8 op;
		u8 src;
		u8 dst;
	};
} // namespace

void GSRendererHW::EmulateBlending(int blend_alpha_min, int blend_alpha_max, DATEOptions& date, GSTextureCache::Target* rt,
	bool can_scale_rt_alpha, bool& new_rt_alpha_scale)
{
	const GSDeviceFeatures& features = g_gs_device->Features();
	const bool barrier_device = features.texture_barrier || features.per_draw_fb_copy;
	const u8 level = GSConfig.accurate_blending_unit;
	const bool no_overlap = m_prim_overlap == PRIM_OVERLAP_NO;
	const GIFRegALPHA& ALPHA = m_active_context->ALPHA;
	const GSDrawingEnvironment& env = *m_active_env;
	const bool pabe_on = env.PABE.PABE;
	const bool clamp = env.COLCLAMP.CLAMP;
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const GSLocalMemory::GSPsmEntry& fpsm = GSLocalMemory::m_psm[static_cast<u32>(FRAME.PSM)];
	const bool dither_requested = m_conf.ps.dither != 0;
	GSHWDrawConfig::PSSelector& ps = m_conf.ps;

	const auto source_alpha = [this]() -> const GSVertexTrace::VertexAlpha& {
		if (!m_vertex_trace.m_alpha.valid)
			CalcAlphaMinMax(0, 500);
		return m_vertex_trace.m_alpha;
	};

	// Alpha below 128 is drawn unblended: a draw whose every pixel stays below, or one where the
	// blended pixels come out as the source anyway, needs no blending at all.
	if (pabe_on)
	{
		const int amax = source_alpha().max;
		const u32 equation = static_cast<u32>(ALPHA.A) | (static_cast<u32>(ALPHA.B) << 2) | (static_cast<u32>(ALPHA.C) << 4) |
							 (static_cast<u32>(ALPHA.D) << 6);
		// 0x44: (Cs - Cd) * As + Cd.
		if (amax < 128 || (amax == 128 && equation == 0x44))
		{
			m_conf.blend = {};
			return;
		}
	}

	const u32 colour_bits = fpsm.bitsPerPixel == 16 ? 0xFF070707u : 0xFF000000u;
	if (!m_active_prim->ABE || (static_cast<u32>(FRAME.FBMSK) | colour_bits) == 0xFFFFFFFFu)
	{
		if (!IsCoverageAlpha())
		{
			m_conf.blend = {};
			return;
		}
	}

	// Operand 3 is reserved: as a colour it reads as zero, as a coefficient (with the table's three
	// rows) it leaves D, as the other renderer steps take it.
	u32 A = std::min<u32>(static_cast<u32>(ALPHA.A), OP_ZERO);
	u32 B = std::min<u32>(static_cast<u32>(ALPHA.B), OP_ZERO);
	u32 C = static_cast<u32>(ALPHA.C);
	u32 D = std::min<u32>(static_cast<u32>(ALPHA.D), OP_ZERO);
	int afix = static_cast<int>(ALPHA.FIX);
	if (C == 3)
	{
		C = COEF_AF;
		afix = 0;
	}

	// A black source contributes nothing wherever it is added or subtracted.
	{
		const GSVertexTrace& vt = m_vertex_trace;
		const bool tme = m_active_prim->TME;
		const u32 tfx = static_cast<u32>(m_draw_ctx.TEX0.TFX);
		const bool no_fog = !m_active_prim->FGE || (env.FOGCOL.FCR | env.FOGCOL.FCG | env.FOGCOL.FCB) == 0;
		const bool black = (vt.m_max.c.U32[0] | vt.m_max.c.U32[1] | vt.m_max.c.U32[2]) == 0;
		if (!(tme && tfx == TFX_DECAL) && no_fog && black && (!tme || tfx == TFX_MODULATE || vt.m_max.c.U32[3] == 0))
		{
			A = A == OP_CS ? OP_ZERO : A;
			B = B == OP_CS ? OP_ZERO : B;
			D = D == OP_CS ? OP_ZERO : D;
		}
	}

	// Constant coefficients become the fixed one.
	if (C == COEF_AD)
	{
		if (blend_alpha_min == blend_alpha_max)
		{
			C = COEF_AF;
			afix = blend_alpha_min;
		}
		else if (ps.dst_fmt == 1)
		{
			// A 24-bit frame reads its alpha as 1.0.
			C = COEF_AF;
			afix = 128;
		}
	}
	else if (C == COEF_AS)
	{
		const GSVertexTrace::VertexAlpha& a = source_alpha();
		if (a.min == a.max)
		{
			C = COEF_AF;
			afix = a.min;
		}
	}
	const u32 c_after_constants = C;

	int as_min = 0, as_max = 0;
	if (C == COEF_AS)
	{
		const GSVertexTrace::VertexAlpha& a = source_alpha();
		as_min = a.min;
		as_max = a.max;
	}
	const bool is_as = C == COEF_AS, is_ad = C == COEF_AD, is_af = C == COEF_AF;
	const bool as_zero = is_as && as_max == 0;
	const bool as_one = is_as && as_min == 128 && as_max == 128;
	const bool as_high_min = is_as && as_min > 128;
	const bool as_high_max = is_as && as_max > 128;
	const bool as_le_one = is_as && as_max <= 128;
	const bool ad_high_min = is_ad && blend_alpha_min > 128;
	const bool af_zero = is_af && afix == 0;
	const bool af_one = is_af && afix == 128;
	const bool af_high = is_af && afix > 128;
	const bool af_le_one = is_af && afix <= 128;
	const bool coef_one = as_one || af_one;
	const bool coef_le_one = as_le_one || af_le_one;
	const bool coef_high_min = as_high_min || af_high;
	const bool coef_high_max = as_high_max || af_high;

	// Equations whose result is one operand, or zero once clamped.
	if (A == B || (B == D && coef_one))
	{
		if (A != B)
			D = A;
		A = B = OP_CS;
		C = COEF_AS;
	}
	else if (as_zero || af_zero)
	{
		A = B = OP_CS;
	}
	else if (A == OP_ZERO && clamp && (D == OP_ZERO || (B == D && (as_high_min || ad_high_min || af_high))))
	{
		A = B = OP_CS;
		C = COEF_AS;
		D = OP_ZERO;
	}

	m_blend_equation = static_cast<u8>(A | (B << 2) | (C << 4) | (D << 6));
	m_blend_afix = static_cast<u8>(afix);

	ps.blend_a = A;
	ps.blend_b = B;
	ps.blend_c = C;
	ps.blend_d = D;

	// With alpha not written the shader can hand the destination alpha over as its own, so the
	// host blend uses the source-alpha entry.
	u32 lookup_c = C;
	if (C == COEF_AD && !m_conf.colormask.wa && (level > LEVEL_MINIMUM || !clamp || m_conf.require_one_barrier))
	{
		ps.a_masked = 1;
		m_conf.require_one_barrier = true;
		lookup_c = COEF_AS;
	}

	const HWBlend entry = GSDevice::m_blendMap[A * 27 + B * 9 + lookup_c * 3 + D];
	const u16 flags = entry.flags;

	// ---- what the equation needs ----

	const bool pabe_applies = pabe_on && source_alpha().min < 128;
	bool in_range = false;
	if (!pabe_applies)
	{
		const bool bounded_form = (A == OP_CD && B == OP_ZERO && D == OP_ZERO) || (A == OP_ZERO && B == OP_CD && D == OP_CD) ||
								  (A == OP_CS && B == OP_CD && D == OP_CD) || (flags & BLEND_MIX3);
		in_range = bounded_form && (coef_le_one || (c_after_constants == COEF_AD && blend_alpha_max <= 128 && new_rt_alpha_scale));
	}
	const bool accumulation_computed = (flags & BLEND_ACCU) || (coef_one && A != D && entry.dst != F_ZERO);
	bool accumulation = accumulation_computed;
	const bool mix1_usable = (flags & BLEND_MIX1) && (B != D || !coef_high_min);
	const bool mix_candidate = mix1_usable || (flags & BLEND_MIX2) || (flags & BLEND_MIX3);
	const bool second_pass_support = level > LEVEL_MINIMUM && !features.texture_barrier && no_overlap && clamp;
	const bool kind1 = second_pass_support && mix1_usable && coef_high_max && D == OP_ZERO;
	const bool kind2 = second_pass_support && (flags & BLEND_MIX1) && B == D && coef_high_min && !dither_requested;
	const bool kind3 = second_pass_support && (flags & BLEND_MIX3) && coef_high_min && !dither_requested;
	bool blend_mix = mix_candidate && clamp && !kind1 && !kind2 && !kind3;
	const bool second_pass = second_pass_support && (kind1 || kind2 || kind3 || (flags & BLEND_SECOND_PASS));
	const bool ad_unscalable = c_after_constants == COEF_AD && !can_scale_rt_alpha && !new_rt_alpha_scale;

	bool prefer_shader;
	if (barrier_device && m_conf.require_full_barrier)
		prefer_shader = true;
	else if (!m_conf.require_one_barrier && !m_conf.require_full_barrier)
		prefer_shader = ps.shuffle || (no_overlap && m_conf.texture && m_conf.texture == m_conf.render_target);
	else
		prefer_shader = no_overlap || m_channel_shuffle || ps.shuffle;

	bool force_shader;
	if (!barrier_device && !no_overlap)
		force_shader = prefer_shader;
	else if (flags & BLEND_A_MAX)
		force_shader = true;
	else if ((ps.a_masked || m_conf.require_one_barrier) && (no_overlap || features.framebuffer_fetch))
		force_shader = true;
	else if (!second_pass && !(flags & BLEND_HW2) && coef_high_max && no_overlap)
		force_shader = true;
	else if (C == COEF_AD && !second_pass && no_overlap)
		force_shader = prefer_shader || !new_rt_alpha_scale;
	else
		force_shader = prefer_shader;

	bool level_force = false;
	if (level >= LEVEL_MEDIUM && (barrier_device || no_overlap))
	{
		if (barrier_device && m_vertex_trace.m_primclass == GS_SPRITE_CLASS)
			level_force = ComputeDrawlistGetSize(rt ? rt->m_scale : 1.0f) < 100;
		if (level >= LEVEL_HIGH)
		{
			level_force = level_force || (C == COEF_AD && !(blend_alpha_max <= 128 && (can_scale_rt_alpha || new_rt_alpha_scale)));
			level_force = level_force || (A != B && af_high);
		}
		if (level >= LEVEL_FULL)
			level_force = level_force || (A != B && as_high_max);
		if (level >= LEVEL_MAXIMUM)
		{
			level_force = true;
			if (barrier_device && fpsm.bitsPerPixel != 32)
				accumulation = false;
		}
	}

	// Under PABE the pixels below 128 take Cs: the equation keeps Cd only for the others.
	bool cd_output = (flags & BLEND_CD) != 0 && !pabe_applies;
	bool shader;
	if (level == LEVEL_MINIMUM)
	{
		shader = (flags & BLEND_NO_REC) != 0;
	}
	else
	{
		cd_output = cd_output && !dither_requested;
		in_range = in_range && !dither_requested && !prefer_shader;
		if (prefer_shader)
			accumulation = false;
		shader = level_force || force_shader || accumulation_computed || (flags & BLEND_NO_REC);
		if (blend_mix)
		{
			blend_mix = !shader;
			shader = true;
		}
	}

	// Under PABE an equation that keeps Cd writes Cs on the pixels below 128: the shader gives Cs there
	// and nothing elsewhere, and the host adds Cd where its second output says the pixel is blended. No
	// read of the frame is needed, so overlapping primitives and either COLCLAMP are drawn so too.
	if (pabe_applies && (flags & BLEND_CD))
	{
		accumulation = true;
		blend_mix = false;
		shader = true;
	}

	const bool depth_read_in_shader = ps.afail == PS_AFAIL_FB_ONLY || ps.afail == PS_AFAIL_RGB_ONLY_DSB ||
									  ps.afail == PS_AFAIL_RGB_ONLY_SW_Z || ps.aa1 == AA1_TRIANGLE_SW_Z;
	if ((features.framebuffer_fetch && (ps.a_masked || m_conf.require_one_barrier || m_conf.require_full_barrier)) ||
		(depth_read_in_shader && !features.depth_feedback) || GSConfig.UseDebugBlend)
	{
		cd_output = in_range = accumulation = blend_mix = false;
		shader = true;
	}
	if (flags & BLEND_NO_REC)
		shader = true;

	// ---- colour wrapping ----

	if (!clamp)
	{
		GSTexture*& colclip_target = g_gs_device->ColclipTarget();
		GSTexture* rt_texture = rt ? rt->m_texture : m_conf.render_target;
		if (colclip_target && rt_texture && colclip_target->GetSize() != rt_texture->GetSize())
		{
			// Another size: what the target holds goes back into its frame before this draw starts anew.
			const GSVector4 area(m_conf.colclip_update_area);
			const GSVector2i cs = colclip_target->GetSize();
			const GSVector4 size(static_cast<float>(cs.x), static_cast<float>(cs.y), static_cast<float>(cs.x), static_cast<float>(cs.y));
			g_gs_device->StretchRect(colclip_target, area / size, rt_texture, area, ShaderConvertSelector(ShaderConvert::COLCLIP_RESOLVE, 0xF),
				Filter::Nearest);
			g_gs_device->Recycle(colclip_target);
			colclip_target = nullptr;
		}

		const bool next_continues = NextDrawColClip();
		if (colclip_target)
		{
			m_conf.colclip_mode = next_continues ? GSHWDrawConfig::ColClipMode::NoModify : GSHWDrawConfig::ColClipMode::ResolveOnly;
			if (cd_output || in_range)
			{
				shader = false;
			}
			else if (accumulation)
			{
				ps.colclip_hw = 1;
				shader = true;
			}
			else if (shader)
			{
				ps.colclip = 1;
			}
			else
			{
				ps.colclip_hw = 1;
			}
		}
		else
		{
			const GSHWDrawConfig::ColClipMode hw_mode =
				next_continues ? GSHWDrawConfig::ColClipMode::ConvertOnly : GSHWDrawConfig::ColClipMode::ConvertAndResolve;
			if (cd_output || in_range)
			{
				m_conf.colclip_mode = GSHWDrawConfig::ColClipMode::NoModify;
				shader = false;
			}
			else if (features.framebuffer_fetch || no_overlap || (flags & BLEND_NO_REC))
			{
				ps.colclip = 1;
				m_conf.colclip_mode = GSHWDrawConfig::ColClipMode::NoModify;
				accumulation = blend_mix = false;
				shader = true;
			}
			else if (accumulation)
			{
				ps.colclip_hw = 1;
				m_conf.colclip_mode = hw_mode;
				shader = true;
			}
			else if (shader)
			{
				ps.colclip = 1;
				m_conf.colclip_mode = GSHWDrawConfig::ColClipMode::NoModify;
			}
			else
			{
				ps.colclip_hw = 1;
				m_conf.colclip_mode = hw_mode;
			}
		}
		static_assert(sizeof(m_conf.colclip_frame) == sizeof(m_draw_ctx.FRAME));
		std::memcpy(&m_conf.colclip_frame, &m_draw_ctx.FRAME, sizeof(m_conf.colclip_frame));
	}

	if (pabe_applies && shader)
	{
		if (accumulation && entry.op != BLEND_REV_SUB)
		{
			ps.pabe = 1;
		}
		else if (!barrier_device)
		{
			ps.pabe = !(accumulation || blend_mix);
		}
		else
		{
			ps.pabe = 1;
			if (ps.colclip_hw)
			{
				ps.colclip_hw = 0;
				ps.colclip = 1;
				m_conf.colclip_mode = g_gs_device->ColclipTarget() ? GSHWDrawConfig::ColClipMode::EarlyResolve :
																	 GSHWDrawConfig::ColClipMode::NoModify;
			}
			accumulation = blend_mix = false;
		}
	}

	// ---- outcomes ----

	if (cd_output)
	{
		m_conf.blend = {};
		ps.blend_a = ps.blend_b = ps.blend_c = ps.blend_d = 0;
		m_conf.colormask.key &= 0x8;
		if (can_scale_rt_alpha && !new_rt_alpha_scale && m_conf.colormask.wa && rt)
		{
			// Only alpha is written: when it replaces every pixel's alpha it can be kept doubled from here on.
			new_rt_alpha_scale = m_draw_rect.rintersect(rt->m_valid_rect).eq(rt->m_valid_rect) && m_primitive_cover == CoverFull && !date.DATE &&
								 m_draw_ctx.TEST.AFAIL == AFAIL_FB_ONLY && IsDepthAlwaysPassing();
		}
		return;
	}

	if (shader)
	{
		if (C == COEF_AF)
			m_conf.cb_ps.TA_MaxDepth_Af.w = static_cast<float>(afix) / 128.0f;

		if (accumulation)
		{
			// The host blend adds (or subtracts) the destination; the shader computes only the rest.
			A = A == OP_CD ? OP_ZERO : A;
			B = B == OP_CD ? OP_ZERO : B;
			D = D == OP_CD ? OP_ZERO : D;
			if (A == OP_ZERO)
			{
				A = D;
				D = OP_ZERO;
			}
			u8 op = entry.op;
			u8 dst = F_ONE;
			if (op == BLEND_REV_SUB)
			{
				if (ps.colclip_hw)
				{
					// The colour-clip target holds negative values: add the negated term.
					op = BLEND_ADD;
				}
				else
				{
					A = B;
					B = OP_ZERO;
				}
			}
			else if (ps.pabe)
			{
				dst = F_CS1;
			}
			if (ps.pabe)
				ps.no_color1 = 0;
			ps.blend_a = A;
			ps.blend_b = B;
			ps.blend_d = D;
			m_conf.blend = {};
			m_conf.blend.enable = 1;
			m_conf.blend.op = op;
			m_conf.blend.src_factor = F_ONE;
			m_conf.blend.dst_factor = dst;
			m_conf.blend.src_factor_alpha = F_ONE;
			m_conf.blend.dst_factor_alpha = F_ZERO;
			if (op == BLEND_REV_SUB)
				ps.round_inv = 1;
		}
		else if (blend_mix)
		{
			if (dither_requested)
			{
				const bool adjustable = (A == OP_CS && B == OP_CD) || (A == OP_CD && B == OP_CS);
				ps.dither = adjustable ? 1 : 0;
				ps.dither_adjust = adjustable ? 1 : 0;
			}
			u8 op = entry.op;
			u8 dst = entry.dst;
			if (!mix1_usable && (flags & BLEND_MIX2))
			{
				A = OP_CS;
				B = OP_ZERO;
				D = OP_CS;
				ps.blend_hw = HW_BMIX2_OVERFLOW;
				dst = F_CS1;
				ps.no_color1 = 0;
			}
			else
			{
				if (!mix1_usable && (flags & BLEND_MIX3))
				{
					A = OP_ZERO;
					B = OP_CS;
					D = OP_CS;
				}
				else if (mix1_usable)
				{
					if (B == D && (as_high_min || ad_high_min || af_high))
					{
						ps.blend_hw = HW_BMIX1_ALPHA_HIGH_ONE;
						op = BLEND_SUB;
						dst = F_CS1;
					}
					else if (A == D)
					{
						ps.blend_hw = HW_BMIX1_SRC_HALF;
					}
					A = OP_CS;
					B = D = OP_ZERO;
				}
				if (IsDualSource(dst))
					ps.no_color1 = 0;
			}
			ps.blend_a = A;
			ps.blend_b = B;
			ps.blend_d = D;
			m_conf.blend = {};
			m_conf.blend.enable = 1;
			m_conf.blend.constant_enable = C == COEF_AF;
			m_conf.blend.op = op;
			m_conf.blend.src_factor = F_ONE;
			m_conf.blend.dst_factor = dst;
			m_conf.blend.src_factor_alpha = F_ONE;
			m_conf.blend.dst_factor_alpha = F_ZERO;
			m_conf.blend.constant = static_cast<u8>(afix);
			ps.blend_mix = op == BLEND_REV_SUB ? 2 : 1;
			if (op == BLEND_REV_SUB)
				ps.round_inv = 1;
		}
		else
		{
			// The shader blends on its own, reading the destination where the equation does.
			m_conf.blend = {};
			if (ps.a_masked && (flags & BLEND_NO_REC))
				m_conf.require_one_barrier = true;
			else if (!(flags & BLEND_NO_REC))
				(barrier_device ? m_conf.require_full_barrier : m_conf.require_one_barrier) = true;
		}

		if (date.DATE_PRIMID && m_conf.require_full_barrier && (features.texture_barrier || (features.per_draw_fb_copy && !no_overlap)))
		{
			// With a barrier between primitives anyway, the shader tests destination alpha itself.
			date.DATE_BARRIER = true;
			date.DATE_PRIMID = false;
		}
		return;
	}

	// ---- the host blend unit, with a second pass where one is not enough ----

	ps.blend_a = ps.blend_b = ps.blend_d = OP_CS;

	if (C == COEF_AD && !ps.a_masked && can_scale_rt_alpha && !(flags & BLEND_A_MAX) && rt)
	{
		const GIFRegTEST& T = m_draw_ctx.TEST;
		const bool alpha_always_written = T.AFAIL == AFAIL_FB_ONLY || !T.ATE || T.ATST == ATST_ALWAYS ||
										  (T.AFAIL == AFAIL_RGB_ONLY && fpsm.transferBitsPerPixel != 32);
		const bool replaces_all = m_draw_rect.rintersect(rt->m_valid_rect).eq(rt->m_valid_rect) && m_primitive_cover == CoverFull &&
								  !date.DATE_PRIMID && alpha_always_written && !date.DATE_BARRIER && IsDepthAlwaysPassing();
		bool scaled = true;
		if (!replaces_all)
		{
			rt->ScaleRTAlpha();
			m_conf.render_target = rt->m_texture;
			// A target whose alpha could not be doubled stays plain, and so does what this draw writes.
			scaled = rt->m_alpha_scaled;
		}
		if (scaled)
			new_rt_alpha_scale = true;
		ps.rta_correction = rt->m_alpha_scaled;
	}

	Pass first{entry.op, entry.src, entry.dst};
	GSHWDrawConfig::BlendMultiPass& mp = m_conf.blend_multi_pass;
	bool second_enabled = false;
	Pass second{BLEND_ADD, F_ONE, F_ZERO};
	bool second_constant = false;
	u8 second_constant_value = 0;
	if (second_pass_support)
	{
		const auto set_second = [&](u8 blend_hw, u8 op, u8 src, u8 dst) {
			second_enabled = true;
			mp.blend_hw = blend_hw;
			second = {op, src, dst};
		};
		if (kind1)
		{
			first = {entry.op, F_ONE, F_ONE};
			set_second(HW_SRC_ALPHA_DST_FACTOR, BLEND_ADD, F_CD, C == COEF_AF ? F_CF : F_CS1);
			second_constant = C == COEF_AF;
			second_constant_value = static_cast<u8>(afix);
		}
		else if (kind2)
		{
			ps.blend_hw = HW_SRC_INV_DST_BLEND_HALF;
			first = {BLEND_SUB, F_ONE, F_CS1};
			set_second(HW_SRC_ONE_DST_FACTOR, entry.op, F_CD, F_ONE);
		}
		else if (kind3)
		{
			ps.blend_hw = HW_INV_SRC_DST_BLEND_HALF;
			first = {BLEND_REV_SUB, F_ONE, F_CS1};
			set_second(HW_SRC_ONE_DST_FACTOR, entry.op, F_CD, F_ONE);
		}
		else if ((flags & BLEND_HW1) && (coef_high_max || ad_unscalable))
		{
			ps.blend_hw = HW_SRC_HALF_ONE_DST_FACTOR;
			first = {entry.op, entry.src, C == COEF_AD ? F_AD : F_CS1};
			set_second(HW_SRC_ONE_DST_FACTOR, entry.op, entry.src, F_ONE);
		}
		else if ((flags & BLEND_HW3) && ad_unscalable)
		{
			set_second(0, entry.op, entry.src, F_ONE);
		}
		else if ((flags & BLEND_HW4) && coef_high_max)
		{
			ps.blend_hw = HW_SRC_ALPHA_DST_FACTOR;
			first = {BLEND_ADD, F_CD, C == COEF_AF ? F_CF : F_CS1};
			ps.dither = 0;
			set_second(0, entry.op, entry.src, F_ONE);
			mp.dither = dither_requested ? GSConfig.dithering_ps2 : 0;
		}
		else if ((flags & BLEND_HW5) && ad_unscalable)
		{
			set_second(HW_SRC_ONE_DST_FACTOR, BLEND_ADD, F_CD, F_ONE);
		}
		else if ((flags & BLEND_HW6) && ad_unscalable)
		{
			C = COEF_AF;
			afix = 64;
			ps.blend_c = COEF_AF;
			first = {entry.op, F_CF, entry.dst};
			set_second(HW_SRC_ONE_DST_FACTOR, BLEND_ADD, F_CD, F_ONE);
		}
		else if ((flags & BLEND_HW7) && ad_unscalable)
		{
			ps.blend_hw = HW_SRC_HALF_ONE_DST_FACTOR;
			first = {BLEND_SUB, F_CD, F_AD};
			set_second(HW_SRC_ONE_DST_FACTOR, BLEND_ADD, F_CD, F_ONE);
		}
		else if (flags & BLEND_HW8)
		{
			set_second(HW_SRC_DOUBLE, entry.op, F_AD, F_ONE);
		}
		else if ((flags & BLEND_HW9) && ad_unscalable)
		{
			set_second(0, BLEND_REV_SUB, F_AD, F_ONE);
		}
	}

	if (!second_enabled)
	{
		if (flags & BLEND_HW1)
			ps.blend_hw = HW_SRC_ONE_DST_FACTOR;
		else if (flags & BLEND_HW2)
			ps.blend_hw = HW_SRC_ALPHA_DST_FACTOR;
		else if ((flags & BLEND_HW3) && ad_unscalable)
			ps.blend_hw = HW_SRC_DOUBLE;
	}

	m_conf.blend = {};
	m_conf.blend.enable = 1;
	m_conf.blend.constant_enable = C == COEF_AF;
	m_conf.blend.op = first.op;
	m_conf.blend.src_factor = first.src;
	m_conf.blend.dst_factor = first.dst;
	// The second pass writes alpha; the first keeps the destination's.
	m_conf.blend.src_factor_alpha = second_enabled ? F_ZERO : F_ONE;
	m_conf.blend.dst_factor_alpha = second_enabled ? F_ONE : F_ZERO;
	m_conf.blend.constant = static_cast<u8>(afix);

	if (second_enabled)
	{
		mp.enable = 1;
		mp.blend = {};
		mp.blend.enable = 1;
		mp.blend.constant_enable = second_constant;
		mp.blend.op = second.op;
		mp.blend.src_factor = second.src;
		mp.blend.dst_factor = second.dst;
		mp.blend.src_factor_alpha = F_ONE;
		mp.blend.dst_factor_alpha = F_ZERO;
		mp.blend.constant = second_constant_value;
	}

	const u32 hw = ps.blend_hw;
	if (C == COEF_AF && (hw == HW_SRC_ALPHA_DST_FACTOR || hw == HW_SRC_HALF_ONE_DST_FACTOR || hw == HW_SRC_INV_DST_BLEND_HALF ||
							hw == HW_INV_SRC_DST_BLEND_HALF || (second_enabled && mp.blend_hw == HW_SRC_ALPHA_DST_FACTOR)))
		m_conf.cb_ps.TA_MaxDepth_Af.w = static_cast<float>(afix) / 128.0f;

	if (IsDualSource(first.src) || IsDualSource(first.dst))
		ps.no_color1 = 0;
	if (first.op == BLEND_REV_SUB)
		ps.round_inv = 1;
	if (second_pass_support)
		mp.no_color1 = !(second_enabled && (IsDualSource(second.src) || IsDualSource(second.dst)));
}
