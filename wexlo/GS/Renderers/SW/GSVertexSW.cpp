/*
 * Converts packed GS vertices to the renderer's float form through a table of 32 specialised
 * loops. InitStatic fills that table and has to run before an entry is called. An entry is picked
 * once by primitive class, texturing, coordinate kind and Q division, then handles a whole run of
 * vertices. As these choices are template arguments, the loop does not test them for each vertex.
 */
#include "GSVertexSW.h"

#include "wexlo/GS/GSLocalMemory.h"

GSVertexSW::ConvertFunction GSVertexSW::s_cvb[4][2][2][2];

namespace isa_native
{
	template <u32 primClass, u32 textured, u32 fixedPointUV, u32 divideByQ>
	void ConvertVertexBuffer(const GSDrawingContext* context, GSVertexSW* dst, const GSVertex* src, u32 count)
	{
		constexpr bool sprite = primClass == 3;
		const int n = static_cast<int>(count);
		if (n <= 0)
			return;

		const GSVector4i offset(static_cast<int>(context->XYOFFSET.OFX), static_cast<int>(context->XYOFFSET.OFY), 0, 0);
		// Normalised S and T become texels x 65536: with TW = 8, S = 0.5 gives 0.5 x 256 x 65536 =
		// 8388608.
		[[maybe_unused]] const GSVector4 scale(65536.0f * static_cast<float>(1u << context->TEX0.TW),
			65536.0f * static_cast<float>(1u << context->TEX0.TH), 1.0f, 1.0f);
		const u32 zclass = GSLocalMemory::m_psm[context->ZBUF.PSM].colorClass & 3u;
		// Class 0 keeps 32 bits, class 1 gives 0xFFFFFF and class 2 gives 0xFFFF.
		[[maybe_unused]] const u32 zmax = 0xFFFFFFFFu >> (8 * zclass);

		for (int i = 0; i < n; i++)
		{
			const GSVertex& s = src[i];
			GSVertexSW& d = dst[i];

			const GSVector4i m0 = GSVector4i::load<true>(&s.m0);
			const GSVector4i m1 = GSVector4i::load<true>(&s.m1);
			const u32 z = s.XYZ.Z;
			const float fog = static_cast<float>(s.FOG) * 128.0f;

			// x, y in lanes 0 and 1 (the upper lanes hold the depth's halves and are replaced).
			const GSVector4 xy = GSVector4(m1.upl16().sub32(offset)) * 0.0625f;
			if constexpr (sprite)
			{
				const GSVector4 zf(static_cast<float>(static_cast<s32>(z)), fog, 0.0f, 0.0f);
				d.position = xy.l2h(zf);
			}
			else
			{
				// A double holds any 32-bit depth exactly, and widening to s64 first keeps depths
				// from 0x80000000 up positive.
				const __m128d zd = _mm_cvtsi64_sd(_mm_setzero_pd(), static_cast<s64>(z));
				d.position = GSVector4(_mm_castpd_ps(_mm_unpacklo_pd(_mm_castps_pd(xy.m), zd)));
			}

			d.colour = GSVector4(m0.srl<8>().u8to32().sll32<7>());

			GSVector4 t;
			if constexpr (!textured)
			{
				t = GSVector4::zero();
			}
			else if constexpr (fixedPointUV)
			{
				// U, V and the fog word's low half in lanes 0 to 2.
				t = GSVector4(m1.srl<8>().u16to32()) * 4096.0f;
			}
			else
			{
				const GSVector4 stq = GSVector4::cast(m0).xyww(); // S, T, Q, Q
				if constexpr (divideByQ)
				{
					GSVector4 q = stq.wwww();
					if constexpr (sprite)
					{
						// Both corners of a sprite divide by the second one's Q. Counting from the
						// end, first corners lie at even distances; the last vertex is at distance
						// 1, so src[i + 1] stays in range.
						if (((n - i) & 1) == 0)
							q = GSVector4(src[i + 1].RGBAQ.Q);
					}
					t = (stq / q) * scale;
					t = t.blend32<4>(q);
				}
				else
				{
					t = stq * scale;
				}
			}

			if constexpr (sprite)
			{
				const u32 zc = z < zmax ? z : zmax;
				d.texCoord = t.blend32<8>(GSVector4::cast(GSVector4i(static_cast<int>(zc))));
			}
			else
			{
				d.texCoord = t.blend32<8>(GSVector4(fog));
			}
		}
	}
} // namespace isa_native

namespace
{
	template <u32 p, u32 tme, u32 fst, u32 q>
	void Fill()
	{
		GSVertexSW::s_cvb[p][tme][fst][q] = &isa_native::ConvertVertexBuffer<p, tme, fst, q>;
		// The recursion steps q fastest, then fst, tme and p, and ends after <3, 1, 1, 1>.
		if constexpr (q == 0)
			Fill<p, tme, fst, 1>();
		else if constexpr (fst == 0)
			Fill<p, tme, 1, 0>();
		else if constexpr (tme == 0)
			Fill<p, 1, 0, 0>();
		else if constexpr (p < 3)
			Fill<p + 1, 0, 0, 0>();
	}
} // namespace

void GSVertexSW::InitStatic()
{
	Fill<0, 0, 0, 0>();
}
