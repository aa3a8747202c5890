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
	constexpr u32 PS_AFAIL_FB_ONLY = 1, PS_AFAIL_ZB_ONLY = 2, PS_AFAIL_RGB_ONLY_DSB = 4, PS_AFAIL_RGB_ONLY_SW_Z = 5;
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

	bool IsDualSource(u8 factor)
	{
		return factor == F_CS1 || factor == F_ICS1 || factor == F_AS1 || factor == F_IAS1;
	}

	// The fixed-function part of one pass.
	struct Pass
	{
		u8 op;
		u8 src;
		u8 dst;
	};
} // namespace

// What blending emulation has decided so far for one draw.
struct GSRendererHW::BlendPlan
{
	// The device, the accuracy level and the draw.
	bool barrier_device;
	u8 level;
	bool no_overlap;
	bool pabe_on;
	bool clamp;
	bool dither_requested;
	// The equation, and what its coefficient is known to be.
	u32 A = 0, B = 0, C = 0, D = 0;
	int afix = 0;
	u32 c_after_constants = 0; // C once constant alphas became the fixed one
	bool as_zero = false, as_one = false, as_high_min = false, as_high_max = false, as_le_one = false, ad_high_min = false;
	bool af_zero = false, af_one = false, af_high = false, af_le_one = false;
	bool coef_one = false, coef_le_one = false, coef_high_min = false, coef_high_max = false;
	HWBlend entry = {};
	u16 flags = 0;
	// What the equation needs, and where it is done.
	bool pabe_applies = false;
	bool in_range = false;
	bool accumulation_computed = false;
	bool accumulation = false;
	bool mix1_usable = false;
	bool second_pass_support = false;
	bool kind1 = false, kind2 = false, kind3 = false;
	bool blend_mix = false;
	bool second_pass = false;
	bool ad_unscalable = false;
	bool prefer_shader = false;
	bool cd_output = false;
	bool shader = false;
};

__attribute__((always_inline)) inline const GSVertexTrace::VertexAlpha& GSRendererHW::BlendSourceAlpha()
{
	if (!m_vertex_trace.m_alpha.valid)
		CalcAlphaMinMax(0, 500);
	return m_vertex_trace.m_alpha;
}

__attribute__((always_inline)) inline bool GSRendererHW::BlendingTurnsOff()
{
	const GIFRegALPHA& ALPHA = m_active_context->ALPHA;
	const GIFRegFRAME& FRAME = m_draw_ctx.FRAME;
	const GSLocalMemory::GSPsmEntry& fpsm = GSLocalMemory::m_psm[static_cast<u32>(FRAME.PSM)];
	// Alpha below 128 is drawn unblended: a draw whose every pixel stays below, or one where the
	// blended pixels come out as the source anyway, needs no blending at all.
	if (m_active_env->PABE.PABE)
	{
		const int amax = BlendSourceAlpha().max;
		const u32 equation = static_cast<u32>(ALPHA.A) | (static_cast<u32>(ALPHA.B) << 2) | (static_cast<u32>(ALPHA.C) << 4) |
			(static_cast<u32>(ALPHA.D) << 6);
		// 0x44: (Cs - Cd) * As + Cd.
		if (amax < 128 || (amax == 128 && equation == 0x44))
			return true;
	}

	const u32 colour_bits = fpsm.bitsPerPixel == 16 ? 0xFF070707u : 0xFF000000u;
	return (!m_active_prim->ABE || (static_cast<u32>(FRAME.FBMSK) | colour_bits) == 0xFFFFFFFFu) && !IsCoverageAlpha();
}

__attribute__((always_inline)) inline void GSRendererHW::ReadBlendEquation(BlendPlan& p, int blend_alpha_min, int blend_alpha_max)
{
	const GIFRegALPHA& ALPHA = m_active_context->ALPHA;
	const GSDrawingEnvironment& env = *m_active_env;
	GSHWDrawConfig::PSSelector& ps = m_conf.ps;
	// Operand 3 is reserved: as a colour it reads as zero, as a coefficient (with the table's three
	// rows) it leaves D, as the other renderer steps take it.
	p.A = std::min<u32>(static_cast<u32>(ALPHA.A), OP_ZERO);
	p.B = std::min<u32>(static_cast<u32>(ALPHA.B), OP_ZERO);
	p.C = static_cast<u32>(ALPHA.C);
	p.D = std::min<u32>(static_cast<u32>(ALPHA.D), OP_ZERO);
	p.afix = static_cast<int>(ALPHA.FIX);
	if (p.C == 3)
	{
		p.C = COEF_AF;
		p.afix = 0;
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
			p.A = p.A == OP_CS ? OP_ZERO : p.A;
			p.B = p.B == OP_CS ? OP_ZERO : p.B;
			p.D = p.D == OP_CS ? OP_ZERO : p.D;
		}
	}
	// Constant coefficients become the fixed one.
	if (p.C == COEF_AD)
	{
		if (blend_alpha_min == blend_alpha_max)
		{
			p.C = COEF_AF;
			p.afix = blend_alpha_min;
		}
		else if (ps.dst_fmt == 1)
		{
			// A 24-bit frame reads its alpha as 1.0.
			p.C = COEF_AF;
			p.afix = 128;
		}
	}
	else if (p.C == COEF_AS)
	{
		const GSVertexTrace::VertexAlpha& a = BlendSourceAlpha();
		if (a.min == a.max)
		{
			p.C = COEF_AF;
			p.afix = a.min;
		}
	}
	p.c_after_constants = p.C;
}

__attribute__((always_inline)) inline void GSRendererHW::ReadCoefficientFacts(BlendPlan& p, int blend_alpha_min)
{
	int as_min = 0, as_max = 0;
	if (p.C == COEF_AS)
	{
		const GSVertexTrace::VertexAlpha& a = BlendSourceAlpha();
		as_min = a.min;
		as_max = a.max;
	}
	const bool is_as = p.C == COEF_AS, is_ad = p.C == COEF_AD, is_af = p.C == COEF_AF;
	p.as_zero = is_as && as_max == 0;
	p.as_one = is_as && as_min == 128 && as_max == 128;
	p.as_high_min = is_as && as_min > 128;
	p.as_high_max = is_as && as_max > 128;
	p.as_le_one = is_as && as_max <= 128;
	p.ad_high_min = is_ad && blend_alpha_min > 128;
	p.af_zero = is_af && p.afix == 0;
	p.af_one = is_af && p.afix == 128;
	p.af_high = is_af && p.afix > 128;
	p.af_le_one = is_af && p.afix <= 128;
	p.coef_one = p.as_one || p.af_one;
	p.coef_le_one = p.as_le_one || p.af_le_one;
	p.coef_high_min = p.as_high_min || p.af_high;
	p.coef_high_max = p.as_high_max || p.af_high;
}

__attribute__((always_inline)) inline void GSRendererHW::SimplifyBlendEquation(BlendPlan& p)
{
	GSHWDrawConfig::PSSelector& ps = m_conf.ps;
	// Equations whose result is one operand, or zero once clamped.
	if (p.A == p.B || (p.B == p.D && p.coef_one))
	{
		if (p.A != p.B)
			p.D = p.A;
		p.A = p.B = OP_CS;
		p.C = COEF_AS;
	}
	else if (p.as_zero || p.af_zero)
	{
		p.A = p.B = OP_CS;
	}
	else if (p.A == OP_ZERO && p.clamp && (p.D == OP_ZERO || (p.B == p.D && (p.as_high_min || p.ad_high_min || p.af_high))))
	{
		p.A = p.B = OP_CS;
		p.C = COEF_AS;
		p.D = OP_ZERO;
	}
	m_blend_equation = static_cast<u8>(p.A | (p.B << 2) | (p.C << 4) | (p.D << 6));
	m_blend_afix = static_cast<u8>(p.afix);

	ps.blend_a = p.A;
	ps.blend_b = p.B;
	ps.blend_c = p.C;
	ps.blend_d = p.D;

	// With alpha not written the shader can hand the destination alpha over as its own, so the
	// host blend uses the source-alpha entry.
	u32 lookup_c = p.C;
	if (p.C == COEF_AD && !m_conf.colormask.wa && (p.level > LEVEL_MINIMUM || !p.clamp || m_conf.require_one_barrier))
	{
		ps.a_masked = 1;
		m_conf.require_one_barrier = true;
		lookup_c = COEF_AS;
	}

	p.entry = GSDevice::m_blendMap[p.A * 27 + p.B * 9 + lookup_c * 3 + p.D];
	p.flags = p.entry.flags;
}

__attribute__((always_inline)) inline void GSRendererHW::WeighBlendNeeds(
	BlendPlan& p, int blend_alpha_max, bool can_scale_rt_alpha, bool new_rt_alpha_scale)
{
	const GSDeviceFeatures& features = g_gs_device->Features();
	p.pabe_applies = p.pabe_on && BlendSourceAlpha().min < 128;
	p.in_range = false;
	if (!p.pabe_applies)
	{
		const bool bounded_form = (p.A == OP_CD && p.B == OP_ZERO && p.D == OP_ZERO) ||
			(p.A == OP_ZERO && p.B == OP_CD && p.D == OP_CD) || (p.A == OP_CS && p.B == OP_CD && p.D == OP_CD) ||
			(p.flags & BLEND_MIX3);
		p.in_range =
			bounded_form && (p.coef_le_one || (p.c_after_constants == COEF_AD && blend_alpha_max <= 128 && new_rt_alpha_scale));
	}
	p.accumulation_computed = (p.flags & BLEND_ACCU) || (p.coef_one && p.A != p.D && p.entry.dst != F_ZERO);
	p.accumulation = p.accumulation_computed;
	p.mix1_usable = (p.flags & BLEND_MIX1) && (p.B != p.D || !p.coef_high_min);
	const bool mix_candidate = p.mix1_usable || (p.flags & BLEND_MIX2) || (p.flags & BLEND_MIX3);
	p.second_pass_support = p.level > LEVEL_MINIMUM && !features.texture_barrier && p.no_overlap && p.clamp;
	p.kind1 = p.second_pass_support && p.mix1_usable && p.coef_high_max && p.D == OP_ZERO;
	p.kind2 = p.second_pass_support && (p.flags & BLEND_MIX1) && p.B == p.D && p.coef_high_min && !p.dither_requested;
	p.kind3 = p.second_pass_support && (p.flags & BLEND_MIX3) && p.coef_high_min && !p.dither_requested;
	// The host blend unit rounds both of its products where the GS floors their sum (2 apart on a unit
	// that keeps 8 bits); the shader's floored share of a blend mix leaves it one rounding. A result
	// that cannot leave its inputs' range never wraps, so without CLAMP it is blended so too, unless a
	// dither may take it out of the range.
	p.blend_mix = mix_candidate && (p.clamp || (p.in_range && !p.dither_requested)) && !p.kind1 && !p.kind2 && !p.kind3;
	p.second_pass = p.second_pass_support && (p.kind1 || p.kind2 || p.kind3 || (p.flags & BLEND_SECOND_PASS));
	p.ad_unscalable = p.c_after_constants == COEF_AD && !can_scale_rt_alpha && !new_rt_alpha_scale;
}

__attribute__((always_inline)) inline void GSRendererHW::ChooseBlendUnit(
	BlendPlan& p, GSTextureCache::Target* rt, int blend_alpha_max, bool can_scale_rt_alpha, bool new_rt_alpha_scale)
{
	const GSDeviceFeatures& features = g_gs_device->Features();
	const GSLocalMemory::GSPsmEntry& fpsm = GSLocalMemory::m_psm[static_cast<u32>(m_draw_ctx.FRAME.PSM)];
	GSHWDrawConfig::PSSelector& ps = m_conf.ps;
	if (p.barrier_device && m_conf.require_full_barrier)
		p.prefer_shader = true;
	else if (!m_conf.require_one_barrier && !m_conf.require_full_barrier)
		p.prefer_shader = ps.shuffle || (p.no_overlap && m_conf.texture && m_conf.texture == m_conf.render_target);
	else
		p.prefer_shader = p.no_overlap || m_channel_shuffle || ps.shuffle;

	bool force_shader;
	if (!p.barrier_device && !p.no_overlap)
		force_shader = p.prefer_shader;
	else if (p.flags & BLEND_A_MAX)
		force_shader = true;
	else if ((ps.a_masked || m_conf.require_one_barrier) && (p.no_overlap || features.framebuffer_fetch))
		force_shader = true;
	else if (!p.second_pass && !(p.flags & BLEND_HW2) && p.coef_high_max && p.no_overlap)
		force_shader = true;
	else if (p.C == COEF_AD && !p.second_pass && p.no_overlap)
		force_shader = p.prefer_shader || !new_rt_alpha_scale;
	else
		force_shader = p.prefer_shader;

	bool level_force = false;
	if (p.level >= LEVEL_MEDIUM && (p.barrier_device || p.no_overlap))
	{
		if (p.barrier_device && m_vertex_trace.m_primclass == GS_SPRITE_CLASS)
			level_force = ComputeDrawlistGetSize(rt ? rt->m_scale : 1.0f) < 100;
		if (p.level >= LEVEL_HIGH)
		{
			level_force =
				level_force || (p.C == COEF_AD && !(blend_alpha_max <= 128 && (can_scale_rt_alpha || new_rt_alpha_scale)));
			level_force = level_force || (p.A != p.B && p.af_high);
		}
		if (p.level >= LEVEL_FULL)
			level_force = level_force || (p.A != p.B && p.as_high_max);
		if (p.level >= LEVEL_MAXIMUM)
		{
			level_force = true;
			if (p.barrier_device && fpsm.bitsPerPixel != 32)
				p.accumulation = false;
		}
	}

	// Under PABE the pixels below 128 take Cs: the equation keeps Cd only for the others.
	p.cd_output = (p.flags & BLEND_CD) != 0 && !p.pabe_applies;
	if (p.level == LEVEL_MINIMUM)
	{
		p.shader = (p.flags & BLEND_NO_REC) != 0;
	}
	else
	{
		p.cd_output = p.cd_output && !p.dither_requested;
		p.in_range = p.in_range && !p.dither_requested && !p.prefer_shader;
		if (p.prefer_shader)
			p.accumulation = false;
		p.shader = level_force || force_shader || p.accumulation_computed || (p.flags & BLEND_NO_REC);
		if (p.blend_mix)
		{
			p.blend_mix = !p.shader;
			p.shader = true;
		}
	}

	// Under PABE an equation that keeps Cd writes Cs on the pixels below 128: the shader gives Cs there
	// and nothing elsewhere, and the host adds Cd where its second output says the pixel is blended. No
	// read of the frame is needed, so overlapping primitives and either COLCLAMP are drawn so too.
	if (p.pabe_applies && (p.flags & BLEND_CD))
	{
		p.accumulation = true;
		p.blend_mix = false;
		p.shader = true;
	}

	const bool depth_read_in_shader = ps.afail == PS_AFAIL_FB_ONLY || ps.afail == PS_AFAIL_RGB_ONLY_DSB ||
		ps.afail == PS_AFAIL_RGB_ONLY_SW_Z || ps.aa1 == AA1_TRIANGLE_SW_Z;
	// A pixel failing into depth only writes back the target's own value: no host blend may follow.
	if ((features.framebuffer_fetch && (ps.a_masked || m_conf.require_one_barrier || m_conf.require_full_barrier)) ||
		(depth_read_in_shader && !features.depth_feedback) || ps.afail == PS_AFAIL_ZB_ONLY || GSConfig.UseDebugBlend)
	{
		p.cd_output = p.in_range = p.accumulation = p.blend_mix = false;
		p.shader = true;
	}
	if (p.flags & BLEND_NO_REC)
		p.shader = true;
}

__attribute__((always_inline)) inline void GSRendererHW::EmulateColourWrap(BlendPlan& p, GSTextureCache::Target* rt)
{
	const GSDeviceFeatures& features = g_gs_device->Features();
	GSHWDrawConfig::PSSelector& ps = m_conf.ps;
	GSTexture*& colclip_target = g_gs_device->ColclipTarget();
	GSTexture* rt_texture = rt ? rt->m_texture : m_conf.render_target;
	if (colclip_target && rt_texture && colclip_target->GetSize() != rt_texture->GetSize())
	{
		// Another size: what the target holds goes back into its frame before this draw starts anew.
		const GSVector4 area(m_conf.colclip_update_area);
		const GSVector2i cs = colclip_target->GetSize();
		const GSVector4 size(
			static_cast<float>(cs.x), static_cast<float>(cs.y), static_cast<float>(cs.x), static_cast<float>(cs.y));
		g_gs_device->StretchRect(colclip_target, area / size, rt_texture, area,
			ShaderConvertSelector(ShaderConvert::COLCLIP_RESOLVE, 0xF), Filter::Nearest);
		g_gs_device->Recycle(colclip_target);
		colclip_target = nullptr;
	}

	// A blend mix without CLAMP stands only on a result in range; otherwise the shader blends in full.
	if (!p.in_range)
		p.blend_mix = false;
	const bool next_continues = NextDrawColClip();
	if (colclip_target)
	{
		m_conf.colclip_mode = next_continues ? GSHWDrawConfig::ColClipMode::NoModify : GSHWDrawConfig::ColClipMode::ResolveOnly;
		if (p.cd_output || p.in_range)
		{
			p.shader = p.shader && p.blend_mix;
		}
		else if (p.accumulation)
		{
			ps.colclip_hw = 1;
			p.shader = true;
		}
		else if (p.shader)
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
		if (p.cd_output || p.in_range)
		{
			m_conf.colclip_mode = GSHWDrawConfig::ColClipMode::NoModify;
			p.shader = p.shader && p.blend_mix;
		}
		else if (features.framebuffer_fetch || p.no_overlap || (p.flags & BLEND_NO_REC))
		{
			ps.colclip = 1;
			m_conf.colclip_mode = GSHWDrawConfig::ColClipMode::NoModify;
			p.accumulation = p.blend_mix = false;
			p.shader = true;
		}
		else if (p.accumulation)
		{
			ps.colclip_hw = 1;
			m_conf.colclip_mode = hw_mode;
			p.shader = true;
		}
		else if (p.shader)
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

__attribute__((always_inline)) inline void GSRendererHW::ApplyPabeToShaderBlend(BlendPlan& p)
{
	GSHWDrawConfig::PSSelector& ps = m_conf.ps;
	if (p.accumulation && p.entry.op != BLEND_REV_SUB)
	{
		ps.pabe = 1;
	}
	else if (!p.barrier_device)
	{
		ps.pabe = !(p.accumulation || p.blend_mix);
	}
	else
	{
		ps.pabe = 1;
		if (ps.colclip_hw)
		{
			ps.colclip_hw = 0;
			ps.colclip = 1;
			m_conf.colclip_mode =
				g_gs_device->ColclipTarget() ? GSHWDrawConfig::ColClipMode::EarlyResolve : GSHWDrawConfig::ColClipMode::NoModify;
		}
		p.accumulation = p.blend_mix = false;
	}
}

__attribute__((always_inline)) inline void GSRendererHW::BlendCdOutput(
	const DATEOptions& date, GSTextureCache::Target* rt, bool can_scale_rt_alpha, bool& new_rt_alpha_scale)
{
	GSHWDrawConfig::PSSelector& ps = m_conf.ps;
	m_conf.blend = {};
	ps.blend_a = ps.blend_b = ps.blend_c = ps.blend_d = 0;
	m_conf.colormask.key &= 0x8;
	if (can_scale_rt_alpha && !new_rt_alpha_scale && m_conf.colormask.wa && rt)
	{
		// Only alpha is written: when it replaces every pixel's alpha it can be kept doubled from here on.
		new_rt_alpha_scale = m_draw_rect.rintersect(rt->m_valid_rect).eq(rt->m_valid_rect) && m_primitive_cover == CoverFull &&
			!date.DATE && m_draw_ctx.TEST.AFAIL == AFAIL_FB_ONLY && IsDepthAlwaysPassing();
	}
}

__attribute__((always_inline)) inline void GSRendererHW::ShaderBlend(BlendPlan& p, DATEOptions& date)
{
	const GSDeviceFeatures& features = g_gs_device->Features();
	GSHWDrawConfig::PSSelector& ps = m_conf.ps;
	if (p.C == COEF_AF)
		m_conf.cb_ps.TA_MaxDepth_Af.w = static_cast<float>(p.afix) / 128.0f;

	if (p.accumulation)
	{
		// The host blend adds (or subtracts) the destination; the shader computes only the rest.
		p.A = p.A == OP_CD ? OP_ZERO : p.A;
		p.B = p.B == OP_CD ? OP_ZERO : p.B;
		p.D = p.D == OP_CD ? OP_ZERO : p.D;
		if (p.A == OP_ZERO)
		{
			p.A = p.D;
			p.D = OP_ZERO;
		}
		u8 op = p.entry.op;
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
				p.A = p.B;
				p.B = OP_ZERO;
			}
		}
		else if (ps.pabe)
		{
			dst = F_CS1;
		}
		if (ps.pabe)
			ps.no_color1 = 0;
		ps.blend_a = p.A;
		ps.blend_b = p.B;
		ps.blend_d = p.D;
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
	else if (p.blend_mix)
	{
		if (p.dither_requested)
		{
			const bool adjustable = (p.A == OP_CS && p.B == OP_CD) || (p.A == OP_CD && p.B == OP_CS);
			ps.dither = adjustable ? 1 : 0;
			ps.dither_adjust = adjustable ? 1 : 0;
		}
		u8 op = p.entry.op;
		u8 dst = p.entry.dst;
		if (!p.mix1_usable && (p.flags & BLEND_MIX2))
		{
			p.A = OP_CS;
			p.B = OP_ZERO;
			p.D = OP_CS;
			ps.blend_hw = HW_BMIX2_OVERFLOW;
			dst = F_CS1;
			ps.no_color1 = 0;
		}
		else
		{
			if (!p.mix1_usable && (p.flags & BLEND_MIX3))
			{
				p.A = OP_ZERO;
				p.B = OP_CS;
				p.D = OP_CS;
			}
			else if (p.mix1_usable)
			{
				if (p.B == p.D && (p.as_high_min || p.ad_high_min || p.af_high))
				{
					ps.blend_hw = HW_BMIX1_ALPHA_HIGH_ONE;
					op = BLEND_SUB;
					dst = F_CS1;
				}
				else if (p.A == p.D)
				{
					ps.blend_hw = HW_BMIX1_SRC_HALF;
				}
				p.A = OP_CS;
				p.B = p.D = OP_ZERO;
			}
			if (IsDualSource(dst))
				ps.no_color1 = 0;
		}
		ps.blend_a = p.A;
		ps.blend_b = p.B;
		ps.blend_d = p.D;
		m_conf.blend = {};
		m_conf.blend.enable = 1;
		m_conf.blend.constant_enable = p.C == COEF_AF;
		m_conf.blend.op = op;
		m_conf.blend.src_factor = F_ONE;
		m_conf.blend.dst_factor = dst;
		m_conf.blend.src_factor_alpha = F_ONE;
		m_conf.blend.dst_factor_alpha = F_ZERO;
		m_conf.blend.constant = static_cast<u8>(p.afix);
		ps.blend_mix = op == BLEND_REV_SUB ? 2 : 1;
		if (op == BLEND_REV_SUB)
			ps.round_inv = 1;
	}
	else
	{
		// The shader blends on its own, reading the destination where the equation does.
		m_conf.blend = {};
		if (ps.a_masked && (p.flags & BLEND_NO_REC))
			m_conf.require_one_barrier = true;
		else if (!(p.flags & BLEND_NO_REC))
			(p.barrier_device ? m_conf.require_full_barrier : m_conf.require_one_barrier) = true;
	}

	if (date.DATE_PRIMID && m_conf.require_full_barrier &&
		(features.texture_barrier || (features.per_draw_fb_copy && !p.no_overlap)))
	{
		// With a barrier between primitives anyway, the shader tests destination alpha itself.
		date.DATE_BARRIER = true;
		date.DATE_PRIMID = false;
	}
}

__attribute__((always_inline)) inline void GSRendererHW::ScaleTargetAlphaForHostBlend(
	const BlendPlan& p, const DATEOptions& date, GSTextureCache::Target* rt, bool can_scale_rt_alpha, bool& new_rt_alpha_scale)
{
	GSHWDrawConfig::PSSelector& ps = m_conf.ps;
	const GSLocalMemory::GSPsmEntry& fpsm = GSLocalMemory::m_psm[static_cast<u32>(m_draw_ctx.FRAME.PSM)];
	if (!(p.C == COEF_AD && !ps.a_masked && can_scale_rt_alpha && !(p.flags & BLEND_A_MAX) && rt))
		return;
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

__attribute__((always_inline)) inline void GSRendererHW::HostBlend(
	BlendPlan& p, const DATEOptions& date, GSTextureCache::Target* rt, bool can_scale_rt_alpha, bool& new_rt_alpha_scale)
{
	GSHWDrawConfig::PSSelector& ps = m_conf.ps;

	ps.blend_a = ps.blend_b = ps.blend_d = OP_CS;

	ScaleTargetAlphaForHostBlend(p, date, rt, can_scale_rt_alpha, new_rt_alpha_scale);

	Pass first{p.entry.op, p.entry.src, p.entry.dst};
	GSHWDrawConfig::BlendMultiPass& mp = m_conf.blend_multi_pass;
	bool second_enabled = false;
	Pass second{BLEND_ADD, F_ONE, F_ZERO};
	bool second_constant = false;
	u8 second_constant_value = 0;
	if (p.second_pass_support)
	{
		const auto set_second = [&](u8 blend_hw, u8 op, u8 src, u8 dst)
		{
			second_enabled = true;
			mp.blend_hw = blend_hw;
			second = {op, src, dst};
		};
		if (p.kind1)
		{
			first = {p.entry.op, F_ONE, F_ONE};
			set_second(HW_SRC_ALPHA_DST_FACTOR, BLEND_ADD, F_CD, p.C == COEF_AF ? F_CF : F_CS1);
			second_constant = p.C == COEF_AF;
			second_constant_value = static_cast<u8>(p.afix);
		}
		else if (p.kind2)
		{
			ps.blend_hw = HW_SRC_INV_DST_BLEND_HALF;
			first = {BLEND_SUB, F_ONE, F_CS1};
			set_second(HW_SRC_ONE_DST_FACTOR, p.entry.op, F_CD, F_ONE);
		}
		else if (p.kind3)
		{
			ps.blend_hw = HW_INV_SRC_DST_BLEND_HALF;
			first = {BLEND_REV_SUB, F_ONE, F_CS1};
			set_second(HW_SRC_ONE_DST_FACTOR, p.entry.op, F_CD, F_ONE);
		}
		else if ((p.flags & BLEND_HW1) && (p.coef_high_max || p.ad_unscalable))
		{
			ps.blend_hw = HW_SRC_HALF_ONE_DST_FACTOR;
			first = {p.entry.op, p.entry.src, p.C == COEF_AD ? F_AD : F_CS1};
			set_second(HW_SRC_ONE_DST_FACTOR, p.entry.op, p.entry.src, F_ONE);
		}
		else if ((p.flags & BLEND_HW3) && p.ad_unscalable)
		{
			set_second(0, p.entry.op, p.entry.src, F_ONE);
		}
		else if ((p.flags & BLEND_HW4) && p.coef_high_max)
		{
			ps.blend_hw = HW_SRC_ALPHA_DST_FACTOR;
			first = {BLEND_ADD, F_CD, p.C == COEF_AF ? F_CF : F_CS1};
			ps.dither = 0;
			set_second(0, p.entry.op, p.entry.src, F_ONE);
			mp.dither = p.dither_requested ? GSConfig.dithering_ps2 : 0;
		}
		else if ((p.flags & BLEND_HW5) && p.ad_unscalable)
		{
			set_second(HW_SRC_ONE_DST_FACTOR, BLEND_ADD, F_CD, F_ONE);
		}
		else if ((p.flags & BLEND_HW6) && p.ad_unscalable)
		{
			p.C = COEF_AF;
			p.afix = 64;
			ps.blend_c = COEF_AF;
			first = {p.entry.op, F_CF, p.entry.dst};
			set_second(HW_SRC_ONE_DST_FACTOR, BLEND_ADD, F_CD, F_ONE);
		}
		else if ((p.flags & BLEND_HW7) && p.ad_unscalable)
		{
			ps.blend_hw = HW_SRC_HALF_ONE_DST_FACTOR;
			first = {BLEND_SUB, F_CD, F_AD};
			set_second(HW_SRC_ONE_DST_FACTOR, BLEND_ADD, F_CD, F_ONE);
		}
		else if (p.flags & BLEND_HW8)
		{
			set_second(HW_SRC_DOUBLE, p.entry.op, F_AD, F_ONE);
		}
		else if ((p.flags & BLEND_HW9) && p.ad_unscalable)
		{
			set_second(0, BLEND_REV_SUB, F_AD, F_ONE);
		}
	}

	if (!second_enabled)
	{
		if (p.flags & BLEND_HW1)
			ps.blend_hw = HW_SRC_ONE_DST_FACTOR;
		else if (p.flags & BLEND_HW2)
			ps.blend_hw = HW_SRC_ALPHA_DST_FACTOR;
		else if ((p.flags & BLEND_HW3) && p.ad_unscalable)
			ps.blend_hw = HW_SRC_DOUBLE;
	}

	m_conf.blend = {};
	m_conf.blend.enable = 1;
	m_conf.blend.constant_enable = p.C == COEF_AF;
	m_conf.blend.op = first.op;
	m_conf.blend.src_factor = first.src;
	m_conf.blend.dst_factor = first.dst;
	// The second pass writes alpha; the first keeps the destination's.
	m_conf.blend.src_factor_alpha = second_enabled ? F_ZERO : F_ONE;
	m_conf.blend.dst_factor_alpha = second_enabled ? F_ONE : F_ZERO;
	m_conf.blend.constant = static_cast<u8>(p.afix);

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
	if (p.C == COEF_AF &&
		(hw == HW_SRC_ALPHA_DST_FACTOR || hw == HW_SRC_HALF_ONE_DST_FACTOR || hw == HW_SRC_INV_DST_BLEND_HALF ||
			hw == HW_INV_SRC_DST_BLEND_HALF || (second_enabled && mp.blend_hw == HW_SRC_ALPHA_DST_FACTOR)))
		m_conf.cb_ps.TA_MaxDepth_Af.w = static_cast<float>(p.afix) / 128.0f;

	if (IsDualSource(first.src) || IsDualSource(first.dst))
		ps.no_color1 = 0;
	if (first.op == BLEND_REV_SUB)
		ps.round_inv = 1;
	if (p.second_pass_support)
		mp.no_color1 = !(second_enabled && (IsDualSource(second.src) || IsDualSource(second.dst)));
}

void GSRendererHW::EmulateBlending(int blend_alpha_min, int blend_alpha_max, DATEOptions& date, GSTextureCache::Target* rt,
	bool can_scale_rt_alpha, bool& new_rt_alpha_scale)
{
	// 1-2. Draws that need no blending.
	if (BlendingTurnsOff())
	{
		m_conf.blend = {};
		return;
	}

	const GSDeviceFeatures& features = g_gs_device->Features();
	const GSDrawingEnvironment& env = *m_active_env;
	BlendPlan p;
	p.barrier_device = features.texture_barrier || features.per_draw_fb_copy;
	p.level = GSConfig.accurate_blending_unit;
	p.no_overlap = m_prim_overlap == PRIM_OVERLAP_NO;
	p.pabe_on = env.PABE.PABE;
	p.clamp = env.COLCLAMP.CLAMP;
	p.dither_requested = m_conf.ps.dither != 0;

	// 3-5. The equation, a black source taken out and constant coefficients made the fixed one.
	ReadBlendEquation(p, blend_alpha_min, blend_alpha_max);
	// 6. What the coefficient is known to be.
	ReadCoefficientFacts(p, blend_alpha_min);
	// 7-10. The equation simplified and saved, a masked Ad, and its entry of the blend map.
	SimplifyBlendEquation(p);
	// 11. What the equation needs.
	WeighBlendNeeds(p, blend_alpha_max, can_scale_rt_alpha, new_rt_alpha_scale);
	// 12-16. Shader or host blend unit.
	ChooseBlendUnit(p, rt, blend_alpha_max, can_scale_rt_alpha, new_rt_alpha_scale);
	// 17. Colour wrapping.
	if (!p.clamp)
		EmulateColourWrap(p, rt);
	// 18. PABE in the shader.
	if (p.pabe_applies && p.shader)
		ApplyPabeToShaderBlend(p);

	// 19-22. The outcome.
	if (p.cd_output)
		BlendCdOutput(date, rt, can_scale_rt_alpha, new_rt_alpha_scale);
	else if (p.shader)
		ShaderBlend(p, date);
	else
		HostBlend(p, date, rt, can_scale_rt_alpha, new_rt_alpha_scale);
}
