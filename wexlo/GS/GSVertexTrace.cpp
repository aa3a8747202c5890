/*
 * Measures a batch of indexed GS vertices: the bounds of position, colour and texture coordinates,
 * which lanes stay constant, and whether the texture is filtered linearly. The constructor fills a
 * table with FindMinMax instantiations for the drawing modes. Update picks the entry matching the
 * current registers, and that walker gathers raw bounds in a Bounds object, then writes them,
 * scaled, to m_min and m_max. The rest of Update reads those two, so the walk has to come first;
 * the equality bits, LOD range and filter flags follow from it.
 */
#include "GSVertexTrace.h"

#include "common/Console.h"
#include "GSConfig.h"
#include "GSState.h"
#include "GSVertex.h"

#include <bit>
#include <cfloat>
#include <utility>

namespace isa_native
{
	// Holds no state; FillTextureModes stores the addresses of its instantiations in the table
	// that Update calls through.
	struct GSVertexTraceFMM
	{
		template <GS_PRIM_CLASS primclass, u32 iip, u32 tme, u32 fst, u32 color>
		static void FindMinMax(GSVertexTrace& vt, const void* vertices, const u16* indices, int count);
	};

	namespace
	{
		// Running bounds of one walk. Colours are kept as whole first halves of the vertex (the
		// RGBA bytes are bytes 8-11) and positions as (X, Y, Z, FOG) in unsigned 32-bit lanes.
		struct Bounds
		{
			// Minimums start at the top of their range and maximums at the bottom, so the first
			// finite value merged replaces both.
			__m128i cmin = _mm_set1_epi8(static_cast<char>(0xFF));
			__m128i cmax = _mm_setzero_si128();
			__m128i pmin = _mm_set1_epi32(-1);
			__m128i pmax = _mm_setzero_si128();
			__m128 tmin = _mm_set1_ps(FLT_MAX);
			__m128 tmax = _mm_set1_ps(-FLT_MAX);
			__m128i uvmin = _mm_set1_epi32(-1);
			__m128i uvmax = _mm_setzero_si128();
			__m128 nan = _mm_setzero_ps();

			void Colour(const GSVertex& v)
			{
				// The S, T and Q bytes get compared too, but their results mean nothing;
				// FindMinMax shifts out bytes 8-11 and ignores the rest.
				cmin = _mm_min_epu8(cmin, v.m0);
				cmax = _mm_max_epu8(cmax, v.m0);
			}

			static __m128i Position(const GSVertex& v)
			{
				// Widening the low eight bytes puts X and Y in lanes 0 and 1, but splits Z into
				// two halves in lanes 2 and 3. The blend below replaces those halves with the
				// whole Z and FOG words.
				const __m128i xy = _mm_cvtepu16_epi32(v.m1);
				const __m128i zf = _mm_shuffle_epi32(v.m1, _MM_SHUFFLE(3, 1, 1, 0));
				return _mm_blend_epi16(xy, zf, 0xF0);
			}

			void Position(__m128i p)
			{
				// The comparison must be unsigned: a Z of 0x80000000 or more would count as
				// negative in a signed one.
				pmin = _mm_min_epu32(pmin, p);
				pmax = _mm_max_epu32(pmax, p);
			}

			// A NaN operand makes minps/maxps return their second operand, so a NaN lane never
			// reaches the running bounds.
			void Texture(__m128 t0, __m128 t1)
			{
				// Recorded per lane here because the min/max steps below drop NaNs without a
				// trace. A vertex with S and Q both zero, for example, divides 0 by 0.
				nan = _mm_or_ps(nan, _mm_cmpunord_ps(t0, t1));
				tmin = _mm_min_ps(t0, tmin);
				tmax = _mm_max_ps(t0, tmax);
				tmin = _mm_min_ps(t1, tmin);
				tmax = _mm_max_ps(t1, tmax);
			}

			// (S0/Q0, T0/Q0, Q0, Q0) and (S1/Q1, T1/Q1, Q1, Q1) with one division.
			void TexturePair(const GSVertex& v0, const GSVertex& v1)
			{
				const __m128 a = _mm_castsi128_ps(v0.m0);
				const __m128 b = _mm_castsi128_ps(v1.m0);
				const __m128 st = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0));
				const __m128 q = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 3, 3, 3));
				const __m128 d = _mm_div_ps(st, q);
				Texture(_mm_shuffle_ps(d, q, _MM_SHUFFLE(0, 0, 1, 0)), _mm_shuffle_ps(d, q, _MM_SHUFFLE(2, 2, 3, 2)));
			}

			// A sprite's corners both use the second vertex's Q.
			void TextureSprite(const GSVertex& v0, const GSVertex& v1)
			{
				const __m128 a = _mm_castsi128_ps(v0.m0);
				const __m128 b = _mm_castsi128_ps(v1.m0);
				const __m128 st = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 0, 1, 0));
				const __m128 q = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 3, 3));
				const __m128 d = _mm_div_ps(st, q);
				Texture(_mm_shuffle_ps(d, q, _MM_SHUFFLE(0, 0, 1, 0)), _mm_shuffle_ps(d, q, _MM_SHUFFLE(2, 2, 3, 2)));
			}

			void TextureSingle(const GSVertex& v)
			{
				const __m128 a = _mm_castsi128_ps(v.m0);
				const __m128 st = _mm_shuffle_ps(a, a, _MM_SHUFFLE(1, 0, 1, 0));
				const __m128 q = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 3, 3, 3));
				const __m128 t = _mm_shuffle_ps(_mm_div_ps(st, q), q, _MM_SHUFFLE(0, 0, 1, 0));
				Texture(t, t);
			}

			void TextureUV(const GSVertex& v)
			{
				// Gives (U, V, U, V), so with UV coordinates the third lane holds U and not Q.
				const __m128i uv = _mm_shuffle_epi32(_mm_cvtepu16_epi32(_mm_srli_si128(v.m1, 8)), _MM_SHUFFLE(1, 0, 1, 0));
				uvmin = _mm_min_epu32(uvmin, uv);
				uvmax = _mm_max_epu32(uvmax, uv);
			}
		};

		template <u32 tme, u32 fst>
		inline void TexturePair(Bounds& b, const GSVertex& v0, const GSVertex& v1)
		{
			if constexpr (tme && !fst)
				b.TexturePair(v0, v1);
			else if constexpr (tme && fst)
			{
				b.TextureUV(v0);
				b.TextureUV(v1);
			}
		}

		template <u32 tme, u32 fst>
		inline void TextureSingle(Bounds& b, const GSVertex& v)
		{
			if constexpr (tme && !fst)
				b.TextureSingle(v);
			else if constexpr (tme && fst)
				b.TextureUV(v);
		}
	} // namespace

	// Needs at least one index, or two for sprites; with fewer, the bounds would keep their
	// inverted starting values. The mode arguments are compile-time constants, so unused channels
	// cost nothing inside the loops.
	template <GS_PRIM_CLASS primclass, u32 iip, u32 tme, u32 fst, u32 color>
	void GSVertexTraceFMM::FindMinMax(GSVertexTrace& vt, const void* vertices, const u16* indices, int count)
	{
		const GSVertex* v = static_cast<const GSVertex*>(vertices);
		Bounds b;

		if constexpr (primclass == GS_SPRITE_CLASS)
		{
			// An odd index at the end has no partner and is skipped.
			for (int i = 0; i + 1 < count; i += 2)
			{
				const GSVertex& v0 = v[indices[i]];
				const GSVertex& v1 = v[indices[i + 1]];
				const __m128i p1 = Bounds::Position(v1);
				// Only X and Y of the first corner count; depth and fog are the second's.
				b.Position(_mm_blend_epi16(Bounds::Position(v0), p1, 0xF0));
				b.Position(p1);
				if constexpr (color)
					b.Colour(v1);
				if constexpr (tme && !fst)
					b.TextureSprite(v0, v1);
				else if constexpr (tme && fst)
				{
					b.TextureUV(v0);
					b.TextureUV(v1);
				}
			}
		}
		else
		{
			// Positions and texture coordinates come from every vertex, two at a time.
			constexpr bool allColours = primclass == GS_POINT_CLASS || iip;
			int i = 0;
			for (; i + 1 < count; i += 2)
			{
				const GSVertex& v0 = v[indices[i]];
				const GSVertex& v1 = v[indices[i + 1]];
				b.Position(Bounds::Position(v0));
				b.Position(Bounds::Position(v1));
				if constexpr (color && allColours)
				{
					b.Colour(v0);
					b.Colour(v1);
				}
				TexturePair<tme, fst>(b, v0, v1);
			}
			// An odd count leaves one index over: a single triangle takes one pair and then this
			// step.
			if (i < count)
			{
				const GSVertex& v0 = v[indices[i]];
				b.Position(Bounds::Position(v0));
				if constexpr (color && allColours)
					b.Colour(v0);
				TextureSingle<tme, fst>(b, v0);
			}
			// Flat shading: the last vertex of each primitive carries its colour.
			if constexpr (color && !allColours)
			{
				// Lines read colours at indices 1, 3, 5 and triangles at 2, 5, 8. An incomplete
				// last primitive adds none.
				constexpr int n = primclass == GS_LINE_CLASS ? 2 : 3;
				for (int k = n - 1; k < count; k += n)
					b.Colour(v[indices[k]]);
			}
		}

		const GSDrawingContext* ctx = vt.m_state->GetActiveContext();

		const __m128 off = _mm_set_ps(0.0f, 0.0f, static_cast<float>(ctx->XYOFFSET.OFY), static_cast<float>(ctx->XYOFFSET.OFX));
		const __m128 pscale = _mm_set_ps(1.0f, 1.0f, 1.0f / 16, 1.0f / 16);
		auto finishPosition = [&](__m128i p)
		{
			// Positions and the XY offset are both in sixteenths of a pixel: X = 32784 with OFX =
			// 32768 gives 16 / 16 = 1.0.
			const __m128 f = _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(p), off), pscale);
			// The conversion above is signed, so Z is converted again as unsigned and put back
			// into lane 2.
			const float z = static_cast<float>(static_cast<u32>(_mm_extract_epi32(p, 2)));
			return GSVector4(_mm_insert_ps(f, _mm_set_ss(z), 2 << 4));
		};
		vt.m_min.p = finishPosition(b.pmin);
		vt.m_max.p = finishPosition(b.pmax);

		if constexpr (color)
		{
			vt.m_min.c = GSVector4i(_mm_cvtepu8_epi32(_mm_srli_si128(b.cmin, 8)));
			vt.m_max.c = GSVector4i(_mm_cvtepu8_epi32(_mm_srli_si128(b.cmax, 8)));
		}
		else
		{
			vt.m_min.c = GSVector4i::zero();
			vt.m_max.c = GSVector4i::zero();
		}

		if constexpr (tme && !fst)
		{
			// S and T are fractions of the texture size, so this turns them into texels: with TW =
			// 8, 0.5 becomes 128. The UV branch reaches the same unit from sixteenths, where 2048
			// becomes 128.
			const float sw = static_cast<float>(1u << ctx->TEX0.TW);
			const float sh = static_cast<float>(1u << ctx->TEX0.TH);
			const __m128 s = _mm_set_ps(1.0f, 1.0f, sh, sw);
			vt.m_min.t = GSVector4(_mm_mul_ps(b.tmin, s));
			vt.m_max.t = GSVector4(_mm_mul_ps(b.tmax, s));
			vt.m_nan_lanes = static_cast<u32>(_mm_movemask_epi8(_mm_castps_si128(b.nan))) & ~4u;
		}
		else if constexpr (tme && fst)
		{
			const __m128 s = _mm_set_ps(1.0f, 1.0f, 1.0f / 16, 1.0f / 16);
			vt.m_min.t = GSVector4(_mm_mul_ps(_mm_cvtepi32_ps(b.uvmin), s));
			vt.m_max.t = GSVector4(_mm_mul_ps(_mm_cvtepi32_ps(b.uvmax), s));
		}
		else
		{
			vt.m_min.t = GSVector4::zero();
			vt.m_max.t = GSVector4::zero();
			vt.m_nan_lanes = 0;
		}
	}

	namespace
	{
		// slotIip chooses the table slot and iip the walker; they differ when sprites fill their
		// second slot.
		template <GS_PRIM_CLASS primclass, u32 iip, u32 color>
		void FillTextureModes(GSVertexTrace& vt, u32 slotIip)
		{
			auto& row = vt.m_find_min_max[color];
			constexpr int pc = primclass;
			// The first two indices are fst and tme. Without texturing fst makes no difference, so
			// both entries share one walker.
			row[0][0][slotIip][pc] = &GSVertexTraceFMM::FindMinMax<primclass, iip, 0, 0, color>;
			row[1][0][slotIip][pc] = &GSVertexTraceFMM::FindMinMax<primclass, iip, 0, 0, color>;
			row[0][1][slotIip][pc] = &GSVertexTraceFMM::FindMinMax<primclass, iip, 1, 0, color>;
			row[1][1][slotIip][pc] = &GSVertexTraceFMM::FindMinMax<primclass, iip, 1, 1, color>;
		}

		template <GS_PRIM_CLASS primclass, u32 color>
		void FillClass(GSVertexTrace& vt)
		{
			if constexpr (primclass == GS_SPRITE_CLASS)
			{
				// Sprites have no shading mode: both slots share the flat walker.
				FillTextureModes<primclass, 0, color>(vt, 0);
				FillTextureModes<primclass, 0, color>(vt, 1);
			}
			else
			{
				FillTextureModes<primclass, 0, color>(vt, 0);
				FillTextureModes<primclass, 1, color>(vt, 1);
			}
		}
	} // namespace

	// Update calls through the table without a null check, so each class and colour setting it can
	// select must be filled here.
	void GSVertexTracePopulateFunctions(GSVertexTrace& vt)
	{
		FillClass<GS_POINT_CLASS, 0>(vt);
		FillClass<GS_POINT_CLASS, 1>(vt);
		FillClass<GS_LINE_CLASS, 0>(vt);
		FillClass<GS_LINE_CLASS, 1>(vt);
		FillClass<GS_TRIANGLE_CLASS, 0>(vt);
		FillClass<GS_TRIANGLE_CLASS, 1>(vt);
		FillClass<GS_SPRITE_CLASS, 0>(vt);
		FillClass<GS_SPRITE_CLASS, 1>(vt);
	}
} // namespace isa_native

// The state is kept as a bare pointer and read in Update, so it must outlive this object.
GSVertexTrace::GSVertexTrace(const GSState* state)
	: m_precise_stq(false)
	, m_state(state)
	, m_primclass(GS_INVALID_CLASS)
	, m_eq(0)
	, m_nan_lanes(0)
	, m_lod(0.0f, 0.0f)
{
	m_min = {GSVector4i::zero(), GSVector4::zero(), GSVector4::zero()};
	m_max = m_min;
	m_alpha = {0, 0, 0, 0, false};
	m_filter = {0, 0, 0, 0, 0};
	isa_native::GSVertexTracePopulateFunctions(*this);
}

// Adds the float's unbiased exponent to a polynomial in its mantissa m, which lies in [1, 2). The
// factor (m - 1) makes powers of two exact: 8 has exponent 3 and m = 1, giving 3. The sign bit is
// ignored, and zero yields -127.
float GSVertexTrace::ApproxLog2(float v)
{
	const u32 bits = std::bit_cast<u32>(v);
	const float e = static_cast<float>(static_cast<int>((bits >> 23) & 0xFF) - 127);
	const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
	const float c0 = std::bit_cast<float>(0x3E515A4Bu);
	const float c1 = std::bit_cast<float>(0xBF8649E9u);
	const float c2 = std::bit_cast<float>(0x401221A2u);
	return e + (m - 1.0f) * ((c0 * m + c1) * m + c2);
}

void GSVertexTrace::Update(const void* vertices, const u16* indices, int vertexCount, int indexCount, GS_PRIM_CLASS primclass)
{
	// An empty batch leaves the previous results untouched.
	if (indexCount == 0)
		return;

	m_primclass = primclass;

	const GIFRegPRIM& prim = *m_state->GetActivePrim();
	const GSDrawingContext& ctx = *m_state->GetActiveContext();
	const u32 iip = prim.IIP;
	const u32 tme = prim.TME;
	const u32 fst = prim.FST;
	// When this is 0 the walker reports zero for both colour bounds, so the colour lanes compare
	// as equal.
	const u32 color = !(tme && ctx.TEX0.TFX == 1 && ctx.TEX0.TCC == 1);
	m_find_min_max[color][fst][tme][iip][primclass & 3](*this, vertices, indices, indexCount);

	// The flag also silences the warning for later batches. A Q that was NaN in every vertex ends
	// up here too, as its minimum is still FLT_MAX.
	if (!fst && !m_precise_stq && m_min.t.z > 1e30f)
	{
		Console.Warning("Vertex Trace: float overflow detected ! min %e max %e", m_min.t.z, m_max.t.z);
		m_precise_stq = true;
	}

	// Has to run before m_eq is built, so that the fixed alpha counts as constant.
	if (prim.AA1 && !prim.ABE && (primclass == GS_LINE_CLASS || primclass == GS_TRIANGLE_CLASS))
	{
		m_min.c.a = 128;
		m_max.c.a = 128;
	}

	// Colour takes the low bits, position starts at bit 16 and texture at bit 20, one bit per
	// lane; depth is therefore bit 18.
	m_eq = static_cast<u32>(m_min.c.eq32(m_max.c).mask()) | (static_cast<u32>((m_min.p == m_max.p).mask()) << 16) |
		(static_cast<u32>((m_min.t == m_max.t).mask()) << 20);

	m_alpha.valid = false;

	const u64 test = std::bit_cast<u64>(ctx.TEST);
	// The Z bounds are floats and can merge different depths: 0x01000000 and 0x01000001 both
	// become 16777216. Here the raw integers are checked, and in that example the OR gives
	// 0x01000001, which differs from z0 and clears the bit.
	if ((test & 0x50000) == 0x50000 && (m_eq & (1u << 18)))
	{
		const GSVertex* v = static_cast<const GSVertex*>(vertices);
		// Serves as both first index and step minus one: sprites visit vertices 1, 3, 5, whose
		// depth counts, and other classes visit all of them.
		const int s = primclass == GS_SPRITE_CLASS ? 1 : 0;
		if (s < vertexCount)
		{
			const u32 z0 = v[s].XYZ.Z;
			u32 acc = z0;
			if (z0 & 1)
			{
				for (int i = s; i < vertexCount; i += s + 1)
					acc &= v[i].XYZ.Z;
			}
			else
			{
				for (int i = s; i < vertexCount; i += s + 1)
					acc |= v[i].XYZ.Z;
			}
			if (acc != z0)
				m_eq &= ~(1u << 18);
		}
	}

	if (prim.TME)
	{
		const GIFRegTEX1& TEX1 = ctx.TEX1;
		const bool mmag = TEX1.MMAG != 0;
		const bool mmin = TEX1.MMIN == 1 || TEX1.MMIN >= 4;
		bool linear;
		if (TEX1.MXL == 0)
		{
			linear = mmag;
		}
		else
		{
			const float K = static_cast<float>(static_cast<int>(TEX1.K)) / 16.0f;
			if (TEX1.LCM == 1 || prim.FST == 1)
			{
				m_lod = GSVector2(K, K);
			}
			else
			{
				const float scale = static_cast<float>(1 << TEX1.L);
				// A larger Q means a lower LOD, so the maximum Q gives the lower end. With K = 1,
				// L = 0 and Q from 0.5 to 4, the range is -1 to 2; it straddles zero, so either
				// filter being linear is enough. Negative Q reverses the order, because ApproxLog2
				// ignores the sign, hence the swap.
				m_lod.x = K - ApproxLog2(m_max.t.z) * scale;
				m_lod.y = K - ApproxLog2(m_min.t.z) * scale;
				if (m_lod.x > m_lod.y)
					std::swap(m_lod.x, m_lod.y);
			}
			if (m_lod.y <= 0)
				linear = mmag;
			else if (m_lod.x > 0)
				linear = mmin;
			else
				linear = mmag || mmin;
		}

		bool opt;
		// Settings 0 and 1 force filtering off or on, and 3 forces it on except for sprites, which
		// follow the registers as every other setting does.
		switch (GSConfig.filter)
		{
			case 0: opt = false; break;
			case 1: opt = true; break;
			case 3: opt = primclass == GS_SPRITE_CLASS ? linear : true; break;
			default: opt = linear; break;
		}
		m_filter.mmag = mmag;
		m_filter.mmin = mmin;
		m_filter.linear = linear;
		m_filter.opt_linear = opt;
	}
}
