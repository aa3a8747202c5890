#include "GSRendererSW.h"

#include "common/Console.h"

#include <cfloat>
#include <cmath>
#include <utility>

void GSRendererSW::Draw()
{
}

template <u32 primClass>
void GSRendererSW::RewriteVerticesIfSTOverflow()
{
	const GIFRegPRIM& PRIM = *m_active_prim;
	if (!PRIM.TME || PRIM.FST)
		return;

	const GSDrawingContext& ctx = *m_active_context;
	const float tw = static_cast<float>(1u << ctx.TEX0.TW);
	const float th = static_cast<float>(1u << ctx.TEX0.TH);
	const float limit_texels = 32766.0f;
	const bool clamp_s = ctx.CLAMP.WMS == 1 || ctx.CLAMP.WMS == 2;
	const bool clamp_t = ctx.CLAMP.WMT == 1 || ctx.CLAMP.WMT == 2;

	GSVertexTrace& vt = m_vertex_trace;
	const bool over_s = clamp_s && (vt.m_min.t.x <= -limit_texels || vt.m_max.t.x >= limit_texels);
	const bool over_t = clamp_t && (vt.m_min.t.y <= -limit_texels || vt.m_max.t.y >= limit_texels);
	if (!over_s && !over_t && vt.m_nan_lanes == 0)
		return;

	const u32 count = m_active_indices->tail;
	if (count > 65535)
	{
		Console.Warning("Large ST detected but too many vertices to rewrite safely.");
		return;
	}

	while (m_vertex_limit + 3 < count)
		GrowVertexBuffer();

	constexpr u32 n = primClass == 0 ? 1 : primClass == 2 ? 3 : 2;
	constexpr bool sprite = primClass == 3;
	const float limit[2] = {limit_texels / tw, limit_texels / th};
	const bool clamped[2] = {clamp_s, clamp_t};

	GSVertexBuffer& vb = *m_active_vertices;
	u16* index = m_active_indices->buff;
	GSVertex* out = vb.scratch;

	for (u32 k = 0; k + n <= count; k += n)
	{
		GSVertex v[n];
		for (u32 j = 0; j < n; j++)
			v[j] = vb.buff[index[k + j]];

		bool bad[2];
		float repl[2];
		for (int axis = 0; axis < 2; axis++)
		{
			float lo = FLT_MAX, hi = -FLT_MAX;
			bool nan = false;
			for (u32 j = 0; j < n; j++)
			{
				const float q = sprite ? v[n - 1].RGBAQ.Q : v[j].RGBAQ.Q;
				const float c = (axis == 0 ? v[j].ST.S : v[j].ST.T) / q;
				if (std::isnan(c))
				{
					nan = true;
					continue;
				}
				lo = std::min(lo, c);
				hi = std::max(hi, c);
			}
			const bool below = lo <= -limit[axis];
			const bool above = hi >= limit[axis];
			bad[axis] = nan || (clamped[axis] && (below || above));
			repl[axis] = (nan || (below && above)) ? 0.0f : above ? limit[axis] : below ? -limit[axis] : 0.0f;
		}

		if (bad[0] && bad[1])
		{
			for (u32 j = 0; j < n; j++)
				v[j].RGBAQ.Q = 1.0f;
		}
		for (u32 j = 0; j < n; j++)
		{
			const float q = sprite ? v[n - 1].RGBAQ.Q : v[j].RGBAQ.Q;
			if (bad[0])
				v[j].ST.S = repl[0] * q;
			if (bad[1])
				v[j].ST.T = repl[1] * q;
		}
		for (u32 j = 0; j < n; j++)
		{
			out[k + j] = v[j];
			index[k + j] = static_cast<u16>(k + j);
		}
	}

	std::swap(vb.buff, vb.scratch);
	vb.head = vb.tail = vb.next = count;

	GSVector4 tmin(FLT_MAX), tmax(-FLT_MAX);
	for (u32 k = 0; k < count; k++)
	{
		const GSVertex& v = vb.buff[k];
		const float q = sprite ? vb.buff[(k | 1) < count ? (k | 1) : k].RGBAQ.Q : v.RGBAQ.Q;
		const GSVector4 c(v.ST.S / q, v.ST.T / q, v.RGBAQ.Q, v.RGBAQ.Q);
		tmin = tmin.min(c);
		tmax = tmax.max(c);
	}
	const GSVector4 scale(tw, th, 1.0f, 1.0f);
	vt.m_min.t = tmin * scale;
	vt.m_max.t = tmax * scale;
	const int eq = (vt.m_min.t == vt.m_max.t).mask();
	vt.m_eq = (vt.m_eq & ~(0xFu << 20)) | (static_cast<u32>(eq) << 20);
}

template void GSRendererSW::RewriteVerticesIfSTOverflow<0>();
template void GSRendererSW::RewriteVerticesIfSTOverflow<1>();
template void GSRendererSW::RewriteVerticesIfSTOverflow<2>();
template void GSRendererSW::RewriteVerticesIfSTOverflow<3>();
