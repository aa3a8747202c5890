// The scanline pixel pipeline, written once over where the key comes from: the generic functions
// read the draw's key at run time, the specialised ones a constant, and the compiler drops the
// stages and branches a constant key switches off.
#pragma once

#include "GSDrawScanline.h"

#include <cmath>

namespace GSDrawScanlineDetail
{
	// Low 32 bits of the saturating conversion of a double to a 64-bit integer (NaN gives 0).
	inline u32 Low32Sat(double d)
	{
		if (std::isnan(d))
			return 0;
		if (d >= 9223372036854775808.0)
			return 0xFFFFFFFFu;
		if (d < -9223372036854775808.0)
			return 0;
		return static_cast<u32>(static_cast<u64>(static_cast<s64>(d)));
	}

	// The conversion above for both doubles of v, already rounded to whole numbers; lanes 0 and 1.
	inline GSVector4i Low32Pair(__m128d r)
	{
		const __m128d limit = _mm_set1_pd(2251799813685248.0); // 2^51
		const __m128d mag = _mm_andnot_pd(_mm_set1_pd(-0.0), r);
		const int slow = _mm_movemask_pd(_mm_or_pd(_mm_cmpnlt_pd(mag, limit), _mm_cmpunord_pd(r, r)));
		if (slow)
		{
			alignas(16) double d[2];
			_mm_store_pd(d, r);
			return GSVector4i(static_cast<int>(Low32Sat(d[0])), static_cast<int>(Low32Sat(d[1])), 0, 0);
		}
		// Below 2^51 in magnitude, adding 1.5 x 2^52 leaves the integer in the low mantissa bits.
		const __m128d m = _mm_add_pd(r, _mm_set1_pd(6755399441055744.0));
		return GSVector4i(_mm_shuffle_epi32(_mm_castpd_si128(m), _MM_SHUFFLE(3, 3, 2, 0)));
	}

	// Four depth values from two pairs of doubles.
	inline GSVector4i DepthTrunc(const GSVector4& z0, const GSVector4& z1)
	{
		const GSVector4i a = Low32Pair(_mm_round_pd(_mm_castps_pd(z0.m), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
		const GSVector4i b = Low32Pair(_mm_round_pd(_mm_castps_pd(z1.m), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
		return a.upl64(b);
	}

	inline GSVector4i DepthOverflow(const GSVector4& z0, const GSVector4& z1)
	{
		const __m128d bias = _mm_set1_pd(2147483648.4999995);
		const auto one = [&](const GSVector4& z)
		{ return Low32Pair(_mm_round_pd(_mm_sub_pd(_mm_castps_pd(z.m), bias), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)); };
		return one(z0).upl64(one(z1)) ^ GSVector4i(static_cast<int>(0x80000000u));
	}

	// Unsigned 32-bit, truncating and saturating.
	inline u32 U32Sat(double d)
	{
		if (!(d > 0.0))
			return 0;
		if (d >= 4294967295.0)
			return 0xFFFFFFFFu;
		return static_cast<u32>(d);
	}

	inline GSVector4i LoadGroup(const u8* vm, u32 addr16)
	{
		const u8* p = vm + static_cast<size_t>(addr16) * 2;
		return GSVector4i::loadl(p).upl64(GSVector4i::loadl(p + 16));
	}

	// Stores the lanes of v selected by `write` (lane all ones) in the format's width.
	inline void StoreLanes(u8* vm, u32 addr16, const GSVector4i& v, const GSVector4i& write, u32 psm)
	{
		u8* p = vm + static_cast<size_t>(addr16) * 2;
		static constexpr int offs[4] = {0, 4, 16, 20};
		for (int i = 0; i < 4; i++)
		{
			if (!write.U32[i])
				continue;
			const u32 c = v.U32[i];
			u8* q = p + offs[i];
			if (psm == 0)
				std::memcpy(q, &c, 4);
			else if (psm == 1)
				std::memcpy(q, &c, 3);
			else
				std::memcpy(q, &c, 2);
		}
	}

	inline void StoreWhole(u8* vm, u32 addr16, const GSVector4i& v)
	{
		u8* p = vm + static_cast<size_t>(addr16) * 2;
		GSVector4i::storel(p, v);
		GSVector4i::storeh(p + 16, v);
	}

	// Rejected lanes for the first group of a span starting at lane `skip` with `steps` pixels after
	// the group's end (negative: the span ends inside the group).
	inline GSVector4i EndMask(int steps)
	{
		if (steps >= 0)
			return GSVector4i::zero();
		const int keep = 4 + steps; // lanes before this one are in the span
		return GSVector4i(0 >= keep ? -1 : 0, 1 >= keep ? -1 : 0, 2 >= keep ? -1 : 0, 3 >= keep ? -1 : 0);
	}

	inline GSVector4i StartMask(int skip)
	{
		return GSVector4i(0 < skip ? -1 : 0, 1 < skip ? -1 : 0, 2 < skip ? -1 : 0, 3 < skip ? -1 : 0);
	}

	// What a draw's key switches on for the whole span; constant for a specialised key.
	struct SpanKind
	{
		bool depth, sprite, fog, textured, colour, edge, notest, mip;
	};

	template <class Sel>
	__attribute__((always_inline)) inline SpanKind KindOf(const Sel& sel)
	{
		SpanKind k;
		k.depth = sel.zw() || sel.ztest();
		k.sprite = sel.prim() == 3;
		k.fog = sel.fwrite() && sel.fge();
		k.textured = sel.tfx() != 4;
		k.colour = !(sel.tcc() && sel.tfx() == 1);
		k.edge = sel.edge() != 0;
		k.notest = sel.notest() != 0;
		k.mip = sel.mmin() != 0;
		return k;
	}

	// The interpolated values the span steps group by group.
	struct SpanValues
	{
		GSVector4 z0, z1;
		GSVector4i zconst;
		GSVector4i f;
		GSVector4 s, t, q;
		GSVector4i u, v;
		GSVector4i urem; // exact sprite U: the remainder below a 16.16 step
		GSVector4i rb, ga;
	};

	// The start values of the span's first group of four pixels.
	template <class Sel>
	__attribute__((always_inline)) inline void StartValues(const Sel& sel, const SpanKind& k, const GSVertexSW& scan,
		const GSScanlineLocalData& local, const GSScanlineLocalData::PixelOffsets& po, SpanValues& sv)
	{
		// What the key leaves unused starts at zero; the steps never read it.
		sv.z0 = sv.z1 = GSVector4::zero();
		sv.s = sv.t = sv.q = GSVector4::zero();
		sv.u = sv.v = sv.urem = GSVector4i::zero();
		sv.zconst = GSVector4i::zero();
		if (k.depth)
		{
			if (k.sprite)
			{
				sv.zconst = local.step.spriteZ;
			}
			else if (sel.zequal())
			{
				sv.zconst = GSVector4i(static_cast<int>(U32Sat(scan.position.F64[1])));
			}
			else
			{
				const GSVector4 zs = GSVector4::broadcast64(&scan.position.F64[1]);
				sv.z0 = zs.add64(po.z.f32to64());
				sv.z1 = zs.add64(po.z.zwzw().f32to64());
			}
		}

		sv.f = GSVector4i::zero();
		if (k.fog)
		{
			if (k.sprite)
				sv.f = local.step.spriteFog;
			else
				sv.f = GSVector4i::broadcast16(GSVector4i(scan.texCoord.wwww()).x).add16(po.fog);
		}

		if (k.textured)
		{
			if (!sel.fst())
			{
				sv.s = scan.texCoord.xxxx() + po.s;
				sv.t = scan.texCoord.yyyy() + po.t;
				sv.q = scan.texCoord.zzzz() + po.q;
			}
			else
			{
				// Fixed-point coordinates carry no q: a per-pixel level of detail sees q = 1.
				sv.q = GSVector4(1.0f);
				if (k.sprite && !k.mip)
				{
					// The rasteriser's exact coordinates: U of the first group, V of the row.
					sv.u = local.sprite.u;
					sv.urem = local.sprite.rem;
					sv.v = local.sprite.v;
				}
				else
				{
					const GSVector4i st = GSVector4i(scan.texCoord);
					sv.u = st.xxxx() + po.u;
					sv.v = st.yyyy() + po.v;
				}
			}
		}

		sv.rb = GSVector4i::zero();
		sv.ga = GSVector4i::zero();
		if (k.colour)
		{
			if (sel.iip())
			{
				const GSVector4i c = GSVector4i(scan.colour);
				sv.rb = GSVector4i((c.x & 0xFFFF) | (c.z << 16)).add16(po.rb);
				sv.ga = GSVector4i((c.y & 0xFFFF) | (c.w << 16)).add16(po.ga);
			}
			else
			{
				sv.rb = local.step.flatRB;
				sv.ga = local.step.flatGA;
			}
		}
	}

	// The values of one group of four pixels as it goes through the steps.
	struct PixelGroup
	{
		u32 fa, za;
		GSVector4i test;
		GSVector4i fm, zm;
		GSVector4i zs, zd, fd;
		GSVector4i crb, cga;
	};

	// Depth value and depth test; true when every lane of the group is rejected.
	template <class Sel>
	__attribute__((always_inline)) inline bool DepthStep(
		const Sel& sel, const SpanKind& k, const u8* vm, const SpanValues& sv, PixelGroup& px)
	{
		if (k.depth && !k.sprite && !sel.zequal())
		{
			px.zs = sel.zoverflow() ? DepthOverflow(sv.z0, sv.z1) : DepthTrunc(sv.z0, sv.z1);
		}
		if (k.depth && sel.zclamp())
			px.zs = px.zs.min_u32(GSVector4i(static_cast<int>(0xFFFFFFFFu >> (8 * sel.zpsm()))));

		if (sel.ztest())
		{
			px.zd = LoadGroup(vm, px.za);
			GSVector4i zdf = px.zd;
			if (sel.zpsm() != 0)
				zdf = px.zd & GSVector4i(static_cast<int>(0xFFFFFFFFu >> (8 * sel.zpsm())));
			const GSVector4i bias(static_cast<int>(0x80000000u));
			const GSVector4i a = zdf ^ bias, b = px.zs ^ bias;
			if (sel.ztst() == 2)
				px.test |= a > b;
			else if (sel.ztst() == 3)
				px.test |= a >= b;
			if (px.test.alltrue())
				return true;
		}
		return false;
	}

	// The texture coordinates of a group at the level it reads, with the level, its fraction toward the
	// next level and the wrap bounds of that level.
	struct TexelCoords
	{
		GSVector4i U, V;
		GSVector4i level, fraction;
		GSVector4i wmin, wmax;
	};

	template <class Sel>
	__attribute__((always_inline)) inline TexelCoords TextureLevel(
		const Sel& sel, const SpanKind& k, const GSScanlineConstants& g, const GSScanlineLocalData& local, const SpanValues& sv)
	{
		TexelCoords tc;
		if (!sel.fst())
		{
			tc.U = GSVector4i(sv.s / sv.q);
			tc.V = GSVector4i(sv.t / sv.q);
		}
		else
		{
			tc.U = sv.u;
			tc.V = sv.v;
		}

		tc.level = GSVector4i::zero();
		tc.fraction = GSVector4i::zero();
		if (k.mip)
		{
			if (sel.lcm())
			{
				tc.level = GSVector4i(g.lodLevel.x);
				tc.U = tc.U.sra32(g.lodLevel.x);
				tc.V = tc.V.sra32(g.lodLevel.x);
				tc.wmin = local.levelWrapMin;
				tc.wmax = local.levelWrapMax;
				tc.fraction = g.lodFraction;
			}
			else
			{
				const GSVector4i qi = GSVector4i::cast(sv.q);
				const GSVector4 e = GSVector4(qi.srl32<23>() & GSVector4i(0xFF)) - GSVector4(127.0f);
				const GSVector4 m = GSVector4::cast((qi & GSVector4i(0x7FFFFF)) | GSVector4i(0x3F800000));
				const GSVector4 c = g.log2Coefficients;
				const GSVector4 poly = (m * c.xxxx() + c.yyyy()) * m + c.zzzz();
				const GSVector4 log2q = (m - GSVector4(1.0f)) * poly + e;
				const GSVector4 lod = (g.lodL * log2q + g.lodK).min(g.maxLod).max(GSVector4::zero());
				GSVector4i lodi = GSVector4i(lod);
				if (sel.mmin() == 1)
					lodi = lodi + GSVector4i(32768);
				else
					tc.fraction = (lodi & GSVector4i(0xFFFF)) | (lodi & GSVector4i(0xFFFF)).sll32<16>();
				tc.level = lodi.sra32<16>();
				tc.U = tc.U.srav32(tc.level);
				tc.V = tc.V.srav32(tc.level);
				const u16* wb = g.wrapBounds;
				const GSVector4i l16 = tc.level.ps32(tc.level); // each lane's level for its u and v
				const GSVector4i minb(static_cast<s16>(wb[0]), static_cast<s16>(wb[0]), static_cast<s16>(wb[0]),
					static_cast<s16>(wb[0]), static_cast<s16>(wb[1]), static_cast<s16>(wb[1]), static_cast<s16>(wb[1]),
					static_cast<s16>(wb[1]));
				const GSVector4i maxb(static_cast<s16>(wb[2]), static_cast<s16>(wb[2]), static_cast<s16>(wb[2]),
					static_cast<s16>(wb[2]), static_cast<s16>(wb[3]), static_cast<s16>(wb[3]), static_cast<s16>(wb[3]),
					static_cast<s16>(wb[3]));
				tc.wmin = minb.srlv16(l16);
				tc.wmax = maxb.srlv16(l16);
			}
		}
		else
		{
			tc.wmin = g.wrapMin;
			tc.wmax = g.wrapMax;
		}
		return tc;
	}

	// Bilinear: half a texel off the coordinate (of the level read), its four fraction bits the weights,
	// in both 16-bit halves of the lane.
	template <class Sel>
	__attribute__((always_inline)) inline void BilinearWeights(
		const Sel& sel, const SpanKind& k, GSVector4i& Ui, GSVector4i& Vi, GSVector4i& ufi, GSVector4i& vfi)
	{
		if (!(sel.fst() && !k.mip))
		{
			Ui = Ui - GSVector4i(32768);
			Vi = Vi - GSVector4i(32768);
		}
		ufi = Ui.srl32<12>() & GSVector4i(15);
		vfi = Vi.srl32<12>() & GSVector4i(15);
		ufi = ufi | ufi.sll32<16>();
		vfi = vfi | vfi.sll32<16>();
	}

	__attribute__((always_inline)) inline GSVector4i WrapTexel(
		const GSVector4i& c, const GSVector4i& lo, const GSVector4i& hi, const GSVector4i& repeat)
	{
		const GSVector4i rep = (c & lo) | hi;
		const GSVector4i clamp = c.max_i16(lo).min_i16(hi);
		return clamp.blend8(rep, repeat);
	}

	// Four texels at the addresses of addr, each lane from its level's texture (or all from the first
	// lane's level when the group reads one level), through the palette for an indexed texture.
	template <class Sel>
	__attribute__((always_inline)) inline GSVector4i GatherTexels(
		const Sel& sel, const GSScanlineConstants& g, bool oneLevel, const GSVector4i& lvl, const GSVector4i& addr)
	{
		const int i0 = addr.extract32<0>(), i1 = addr.extract32<1>(), i2 = addr.extract32<2>(), i3 = addr.extract32<3>();
		const void* b0;
		const void* b1;
		const void* b2;
		const void* b3;
		if (oneLevel)
		{
			const int li = lvl.extract32<0>();
			b0 = b1 = b2 = b3 = g.textureLevels[li < 0 ? 0 : li > 6 ? 6 : li];
		}
		else
		{
			const auto pick = [&](int li) { return g.textureLevels[li < 0 ? 0 : li > 6 ? 6 : li]; };
			b0 = pick(lvl.extract32<0>());
			b1 = pick(lvl.extract32<1>());
			b2 = pick(lvl.extract32<2>());
			b3 = pick(lvl.extract32<3>());
		}
		if (sel.tlu())
		{
			const u32* pal = g.palette;
			return GSVector4i(static_cast<int>(pal[static_cast<const u8*>(b0)[i0]]),
				static_cast<int>(pal[static_cast<const u8*>(b1)[i1]]), static_cast<int>(pal[static_cast<const u8*>(b2)[i2]]),
				static_cast<int>(pal[static_cast<const u8*>(b3)[i3]]));
		}
		return GSVector4i(static_cast<int>(static_cast<const u32*>(b0)[i0]), static_cast<int>(static_cast<const u32*>(b1)[i1]),
			static_cast<int>(static_cast<const u32*>(b2)[i2]), static_cast<int>(static_cast<const u32*>(b3)[i3]));
	}

	// One level's colour at the group's coordinates, wrapped and, when bilinear, filtered; red and blue
	// in orb, green and alpha in oga.
	template <class Sel>
	__attribute__((always_inline)) inline void SampleLevel(const Sel& sel, const SpanKind& k, const GSScanlineConstants& g,
		u32 tw, const GSVector4i& Ui, const GSVector4i& Vi, const GSVector4i& ufi, const GSVector4i& vfi, const GSVector4i& lo,
		const GSVector4i& hi, const GSVector4i& lvl, GSVector4i& orb, GSVector4i& oga)
	{
		const GSVector4i mask16 = GSVector4i(0x00FF00FF);
		const GSVector4i repeat = g.wrapRepeat;
		const GSVector4i uv0 = Ui.sra32<16>().ps32(Vi.sra32<16>());
		const GSVector4i w0 = WrapTexel(uv0, lo, hi, repeat);
		GSVector4i w1;
		if (sel.ltf())
			w1 = WrapTexel(uv0.add16(GSVector4i::broadcast16(1)), lo, hi, repeat);
		// Texel addresses (row << pitch) + column, as 32-bit lanes.
		const GSVector4i a00 = w0.uph64().i16to32().sll32(static_cast<int>(tw)) + w0.i16to32();
		GSVector4i c00, c10, c01, c11;
		const bool oneLevel = !k.mip || sel.lcm();
		c00 = GatherTexels(sel, g, oneLevel, lvl, a00);
		if (sel.ltf())
		{
			const GSVector4i u0 = w0.i16to32(), v0 = w0.uph64().i16to32().sll32(static_cast<int>(tw));
			const GSVector4i u1 = w1.i16to32(), v1 = w1.uph64().i16to32().sll32(static_cast<int>(tw));
			c10 = GatherTexels(sel, g, oneLevel, lvl, v0 + u1);
			c01 = GatherTexels(sel, g, oneLevel, lvl, v1 + u0);
			c11 = GatherTexels(sel, g, oneLevel, lvl, v1 + u1);
		}
		if (sel.ltf())
		{
			const auto lerp = [](const GSVector4i& a, const GSVector4i& b, const GSVector4i& w) -> GSVector4i
			{ return a.add16(b.sub16(a).mul16l(w).sra16<4>()); };
			const GSVector4i r00 = c00 & mask16, r10 = c10 & mask16, r01 = c01 & mask16, r11 = c11 & mask16;
			const GSVector4i g00 = c00.srl32<8>() & mask16, g10 = c10.srl32<8>() & mask16;
			const GSVector4i g01 = c01.srl32<8>() & mask16, g11 = c11.srl32<8>() & mask16;
			orb = lerp(lerp(r00, r10, ufi), lerp(r01, r11, ufi), vfi);
			oga = lerp(lerp(g00, g10, ufi), lerp(g01, g11, ufi), vfi);
		}
		else
		{
			orb = c00 & mask16;
			oga = c00.srl32<8>() & mask16;
		}
	}

	// The texture's colour of the group: its level, filtered, and blended with the next level's when
	// the draw filters between levels.
	template <class Sel>
	__attribute__((always_inline)) inline void SampleTexture(const Sel& sel, const SpanKind& k, const GSScanlineConstants& g,
		const GSScanlineLocalData& local, const SpanValues& sv, GSVector4i& trb, GSVector4i& tga)
	{
		const u32 tw = sel.tw() + 3;
		TexelCoords tc = TextureLevel(sel, k, g, local, sv);

		const GSVector4i U0 = tc.U, V0 = tc.V; // before the half-texel shift
		GSVector4i uf = GSVector4i::zero(), vf = GSVector4i::zero();
		if (sel.ltf())
			BilinearWeights(sel, k, tc.U, tc.V, uf, vf);

		SampleLevel(sel, k, g, tw, tc.U, tc.V, uf, vf, tc.wmin, tc.wmax, tc.level, trb, tga);

		if (sel.mmin() == 2)
		{
			// The next level at its own coordinate, half the first level's, filtered in its own texels.
			GSVector4i U1 = U0.sra32<1>(), V1 = V0.sra32<1>();
			GSVector4i uf1 = GSVector4i::zero(), vf1 = GSVector4i::zero();
			if (sel.ltf())
				BilinearWeights(sel, k, U1, V1, uf1, vf1);
			GSVector4i rb1, ga1;
			// A lane with no fraction (the last level among them) takes nothing of the next level:
			// it reads its own level again, in range of the halved bounds, so as never to read
			// past the last one.
			const GSVector4i next = tc.level - tc.fraction.neq32(GSVector4i::zero());
			SampleLevel(sel, k, g, tw, U1, V1, uf1, vf1, tc.wmin.srl16<1>(), tc.wmax.srl16<1>(), next, rb1, ga1);
			const GSVector4i fr = tc.fraction.srl16<1>();
			trb = trb.add16(rb1.sub16(trb).sll16<1>().mul16hs(fr));
			tga = tga.add16(ga1.sub16(tga).sll16<1>().mul16hs(fr));
		}
	}

	// The texture function: the texture's colour with the vertex colour into crb/cga.
	template <class Sel>
	__attribute__((always_inline)) inline void TextureFunction(const Sel& sel, const GSVector4i& rb, const GSVector4i& ga,
		const GSVector4i& trb, const GSVector4i& tga, GSVector4i& crb, GSVector4i& cga)
	{
		crb = rb;
		cga = ga;
		const GSVector4i c255 = GSVector4i::broadcast16(255);
		const GSVector4i alphaOnly = GSVector4i(static_cast<int>(0xFFFF0000u));
		const GSVector4i ctga = ga.srl16<7>();
		const GSVector4i ctA = ctga & alphaOnly;                       // Ct alpha in the alpha lane
		const GSVector4i ctAA = ctga.srl32<16>() | (ctga & alphaOnly); // Ct alpha in both lanes
		switch (sel.tfx())
		{
			case 0: // MODULATE
			{
				crb = trb.sll16<2>().mul16hs(rb).min_i16(c255);
				const GSVector4i m = tga.sll16<2>().mul16hs(ga).min_i16(c255);
				cga = sel.tcc() ? m : m.blend16<0xAA>(ctA);
				break;
			}
			case 1: // DECAL
				crb = trb;
				cga = sel.tcc() ? tga : tga.blend16<0xAA>(ctA);
				break;
			case 2: // HIGHLIGHT
			case 3: // HIGHLIGHT2
			{
				const GSVector4i& aa = ctAA;
				crb = trb.sll16<2>().mul16hs(rb).add16(aa).min_i16(c255);
				const GSVector4i gm = tga.sll16<2>().mul16hs(ga).add16(aa).min_i16(c255);
				GSVector4i alpha;
				if (!sel.tcc())
					alpha = ctA;
				else if (sel.tfx() == 2)
					alpha = tga.add16(aa).min_i16(c255);
				else
					alpha = tga;
				cga = gm.blend16<0xAA>(alpha);
				break;
			}
			default:
				if (sel.iip())
				{
					crb = rb.srl16<7>();
					cga = ga.srl16<7>();
				}
				break;
		}
	}

	// Coverage into the alpha of an antialiased primitive.
	template <class Sel>
	__attribute__((always_inline)) inline void Coverage(
		const Sel& sel, const SpanKind& k, const GSVertexSW& scan, GSVector4i& cga)
	{
		if (!sel.aa1())
			return;
		const int cov = k.edge ? static_cast<int>((scan.position.U32[0] & 0xFFFF) >> 9) : 128;
		const GSVector4i covA = GSVector4i(cov << 16);
		if (!sel.abe())
		{
			cga = cga.blend16<0xAA>(covA);
		}
		else
		{
			const GSVector4i is128 = (cga & GSVector4i(static_cast<int>(0xFFFF0000u))) == GSVector4i(128 << 16);
			cga = cga.blend8(cga.blend16<0xAA>(covA), is128);
		}
	}

	// The alpha test, always by the draw's own key; true when it rejects every lane of the group.
	__attribute__((always_inline)) inline bool AlphaTest(
		const GSScanlineRuntimeKey& dsel, const GSScanlineConstants& g, PixelGroup& px)
	{
		const u32 afail = dsel.afail();
		bool run;
		switch (afail)
		{
			case 0: run = true; break;
			case 1: run = dsel.zw() != 0; break;
			case 2: run = dsel.fwrite() != 0; break;
			default: run = !(dsel.fpsm() == 1 && !dsel.zw()); break;
		}
		if (!run || dsel.atst() == 1)
			return false;
		const GSVector4i A = px.cga.srl32<16>();
		const GSVector4i R = g.alphaRef;
		GSVector4i fail;
		switch (dsel.atst())
		{
			case 0: fail = GSVector4i::xffffffff(); break;
			case 2: fail = A >= R; break;
			case 3: fail = A > R; break;
			case 4: fail = A != R; break;
			case 5: fail = A < R; break;
			case 6: fail = A <= R; break;
			default: fail = A == R; break;
		}
		switch (afail)
		{
			case 0: px.test |= fail; break;
			case 1: px.zm |= fail; break;
			case 2: px.fm |= fail; break;
			default:
				px.zm |= fail;
				px.fm |= fail & GSVector4i(static_cast<int>(0xFF000000u));
				break;
		}
		return afail == 0 && px.test.alltrue();
	}

	__attribute__((always_inline)) inline void Fog(
		const GSScanlineConstants& g, const GSVector4i& f, GSVector4i& crb, GSVector4i& cga)
	{
		crb = g.fogRB.add16(crb.sub16(g.fogRB).sll16<1>().mul16hs(f));
		const GSVector4i fg = g.fogGA.add16(cga.sub16(g.fogGA).sll16<1>().mul16hs(f));
		cga = fg.blend16<0xAA>(cga);
	}

	// Frame read and destination alpha test; true when the test rejects every lane of the group.
	template <class Sel>
	__attribute__((always_inline)) inline bool FrameRead(const Sel& sel, const u8* vm, PixelGroup& px)
	{
		if (!(sel.fwrite() || sel.ftest()))
			return false;
		if (sel.rfb())
			px.fd = LoadGroup(vm, px.fa);
		if (sel.date() && (sel.fpsm() == 0 || sel.fpsm() == 2))
		{
			const GSVector4i bit = sel.fpsm() == 0 ? px.fd.srl32<31>() : (px.fd.srl32<15>() & GSVector4i(1));
			const GSVector4i set = bit == GSVector4i(1);
			px.test |= sel.datm() ? ~set : set;
			if (px.test.alltrue())
				return true;
		}
		return false;
	}

	template <class Sel>
	__attribute__((always_inline)) inline void DepthWrite(const Sel& sel, const SpanKind& k, u8* vm, const PixelGroup& px)
	{
		const u32 zpsm = sel.zpsm();
		GSVector4i zv = px.zs;
		if (sel.ztest() && zpsm <= 1)
			zv = px.zs.blend8(px.zd, px.zm);
		if ((sel.ztest() && zpsm <= 1) || (k.notest && zpsm == 0))
			StoreWhole(vm, px.za, zv);
		else
		{
			const GSVector4i write = k.notest ? GSVector4i::xffffffff() : ~(px.zm == GSVector4i::xffffffff());
			if (zpsm == 0 && write.alltrue())
				StoreWhole(vm, px.za, zv);
			else
				StoreLanes(vm, px.za, zv, write, zpsm);
		}
	}

	// Alpha blending of the group's colour with the frame's (and its per-pixel switch).
	template <class Sel>
	__attribute__((always_inline)) inline void AlphaBlend(const Sel& sel, const GSScanlineConstants& g, PixelGroup& px)
	{
		const GSVector4i mask16 = GSVector4i(0x00FF00FF);
		const u32 fpsm = sel.fpsm();
		const GSVector4i& fd = px.fd;
		GSVector4i drb = GSVector4i::zero(), dga = GSVector4i::zero();
		if (fpsm == 2)
		{
			const GSVector4i r = (fd & GSVector4i(0x1F)).sll32<3>();
			const GSVector4i gg = (fd.srl32<5>() & GSVector4i(0x1F)).sll32<3>();
			const GSVector4i b = (fd.srl32<10>() & GSVector4i(0x1F)).sll32<3>();
			const GSVector4i a = (fd & GSVector4i(0x8000)).srl32<15>().sll32<7>();
			drb = r | b.sll32<16>();
			dga = gg | a.sll32<16>();
		}
		else
		{
			drb = fd & mask16;
			dga = fd.srl32<8>() & mask16;
		}
		const auto pick = [](u32 sel_, const GSVector4i& src, const GSVector4i& dst) {
			return sel_ == 0 ? src : sel_ == 1 ? dst : GSVector4i::zero();
		};
		const GSVector4i& crb = px.crb;
		const GSVector4i& cga = px.cga;
		const GSVector4i As = cga.srl32<16>() | (cga & GSVector4i(static_cast<int>(0xFFFF0000u)));
		const GSVector4i Ad = dga.srl32<16>() | (dga & GSVector4i(static_cast<int>(0xFFFF0000u)));
		const u32 bc = sel.blendc();
		const bool ad24 = bc == 1 && fpsm == 1;
		const GSVector4i C7 = bc == 0 ? As.sll16<7>() : bc == 1 ? Ad.sll16<7>() : g.blendFix;
		const auto blend = [&](const GSVector4i& src, const GSVector4i& dst) -> GSVector4i
		{
			const GSVector4i A = pick(sel.blenda(), src, dst);
			const GSVector4i B = pick(sel.blendb(), src, dst);
			const GSVector4i D = pick(sel.blendd(), src, dst);
			const GSVector4i ab = A.sub16(B);
			if (ad24)
				return ab.add16(D);
			return ab.sll16<2>().mul16hs(C7).add16(D);
		};
		GSVector4i brb = blend(crb, drb);
		const GSVector4i bga0 = blend(cga, dga);
		GSVector4i bga = bga0.blend16<0xAA>(cga);
		if (sel.pabe())
		{
			const GSVector4i keep = (cga & GSVector4i(0x800000)) == GSVector4i::zero();
			brb = brb.blend8(crb, keep);
			bga = bga.blend8(cga, keep);
		}
		px.crb = brb;
		px.cga = bga;
	}

	// Dither, clamp or wrap, pack to the frame's format, keep the masked bits and store.
	template <class Sel>
	__attribute__((always_inline)) inline void FrameWrite(
		const Sel& sel, const SpanKind& k, const GSScanlineConstants& g, int top, u8* vm, PixelGroup& px)
	{
		const GSVector4i mask16 = GSVector4i(0x00FF00FF);
		const u32 fpsm = sel.fpsm();
		if (sel.abe() || sel.aa1())
			AlphaBlend(sel, g, px);

		if (sel.dthe() && fpsm == 2)
		{
			const GSVector4i* dm = g.ditherTable + (top & 3) * 2;
			px.crb = px.crb.add16(dm[0]);
			px.cga = px.cga.add16(dm[1]);
		}

		GSVector4i c;
		if (sel.cclamp())
		{
			const GSVector4i lo = GSVector4i::zero(), hi = GSVector4i::broadcast16(255);
			c = px.crb.max_i16(lo).min_i16(hi) | px.cga.max_i16(lo).min_i16(hi).sll16<8>();
		}
		else
		{
			c = (px.crb & mask16) | (px.cga & mask16).sll16<8>();
		}
		if (sel.fba() && fpsm != 1)
			c |= GSVector4i(static_cast<int>(0x80000000u));
		if (fpsm == 2)
		{
			const GSVector4i a = c & GSVector4i(static_cast<int>(0x8000F800u));
			const GSVector4i b = c & GSVector4i(0x00F800F8);
			c = a.srl32<16>() + b.srl32<9>() + a.srl32<6>() + b.srl32<3>();
		}
		if (sel.rfb())
			c = c.andnot(px.fm) | (px.fd & px.fm);
		if ((sel.rfb() && fpsm <= 1) || (k.notest && !sel.rfb() && fpsm == 0))
			StoreWhole(vm, px.fa, c);
		else
		{
			const GSVector4i write = k.notest ? GSVector4i::xffffffff() : ~(px.fm == GSVector4i::xffffffff());
			if (fpsm == 0 && write.alltrue())
				StoreWhole(vm, px.fa, c);
			else
				StoreLanes(vm, px.fa, c, write, fpsm);
		}
	}

	// The span's values at the next group of four pixels.
	template <class Sel>
	__attribute__((always_inline)) inline void StepValues(
		const Sel& sel, const SpanKind& k, const GSScanlineLocalData& local, SpanValues& sv)
	{
		if (!k.sprite)
		{
			if (k.depth && !sel.zequal())
			{
				sv.z0 = sv.z0.add64(local.step.z);
				sv.z1 = sv.z1.add64(local.step.z);
			}
			if (k.fog)
				sv.f = sv.f.add16(local.step.fog);
		}
		if (k.textured)
		{
			if (!sel.fst())
			{
				sv.s = sv.s + local.step.stq.xxxx();
				sv.t = sv.t + local.step.stq.yyyy();
				sv.q = sv.q + local.step.stq.zzzz();
			}
			else
			{
				if (k.sprite && !k.mip)
				{
					// Whole part and remainder of four pixels' step, with the carry of the remainder.
					const GSVector4i rem = sv.urem + local.sprite.remstep;
					const GSVector4i carry = rem.gt32(local.sprite.den1);
					sv.u = sv.u + local.sprite.ustep - carry;
					sv.urem = rem - (local.sprite.den & carry);
				}
				else
				{
					sv.u = sv.u + local.step.stqi.xxxx();
					sv.v = sv.v + local.step.stqi.yyyy();
				}
			}
		}
		if (k.colour && sel.iip())
		{
			sv.rb = sv.rb.add16(local.step.rbga.xxxx()).max_i16(GSVector4i::zero());
			sv.ga = sv.ga.add16(local.step.rbga.yyyy()).max_i16(GSVector4i::zero());
		}
	}
} // namespace GSDrawScanlineDetail

template <class Sel>
void GSDrawScanline::DrawScanlineBody(
	const Sel& sel, int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local)
{
	using namespace GSDrawScanlineDetail;
	const GSScanlineConstants& g = *local.constants;
	// The alpha test always follows the draw's own key.
	const GSScanlineRuntimeKey dsel{g.selector.key};
	u8* const vm = g.localMemory;
	const SpanKind k = KindOf(sel);

	int skip = 0;
	if (!k.notest)
	{
		skip = left & 3;
		left -= skip;
	}
	int steps = pixels + skip - 4;

	const GSVector2i* fza_base = &g.rowOffsets[top];
	const GSVector2i* fza_offset = &g.columnOffsets[left >> 2];

	GSVector4i test = k.notest ? GSVector4i::zero() : (StartMask(skip) | EndMask(steps));

	SpanValues sv;
	StartValues(sel, k, scan, local, local.pixelOffsets[skip], sv);

	while (true)
	{
		PixelGroup px;
		px.fa = static_cast<u32>(fza_base->x + fza_offset->x) & 0x1FFFFF;
		px.za = static_cast<u32>(fza_base->y + fza_offset->y) & 0x1FFFFF;
		px.test = test;
		px.fm = g.frameMask;
		px.zm = g.depthMask;
		px.zs = sv.zconst;
		px.zd = GSVector4i::zero();
		px.fd = GSVector4i::zero();

		do
		{
			if (DepthStep(sel, k, vm, sv, px))
				break;

			GSVector4i trb = GSVector4i::zero(), tga = GSVector4i::zero();
			if (k.textured)
				SampleTexture(sel, k, g, local, sv, trb, tga);

			TextureFunction(sel, sv.rb, sv.ga, trb, tga, px.crb, px.cga);
			Coverage(sel, k, scan, px.cga);
			if (AlphaTest(dsel, g, px))
				break;
			if (k.fog)
				Fog(g, sv.f, px.crb, px.cga);
			if (FrameRead(sel, vm, px))
				break;

			// Rejected lanes keep their frame and depth.
			if (!k.notest)
			{
				if (sel.fwrite())
					px.fm |= px.test;
				if (sel.zw())
					px.zm |= px.test;
			}

			if (sel.zw())
				DepthWrite(sel, k, vm, px);
			if (sel.fwrite())
				FrameWrite(sel, k, g, top, vm, px);
		} while (false);

		if (steps <= 0 || k.edge)
			break;

		StepValues(sel, k, local, sv);
		fza_offset++;
		steps -= 4;
		test = k.notest ? GSVector4i::zero() : EndMask(steps);
	}
}

template <u64 key>
void GSDrawScanline::CDrawScanlineT(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local)
{
	DrawScanlineBody(GSScanlineStaticKey<key>{}, pixels, left, top, scan, local);
}
