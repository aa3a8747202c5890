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
		const auto one = [&](const GSVector4& z) {
			return Low32Pair(_mm_round_pd(_mm_sub_pd(_mm_castps_pd(z.m), bias), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
		};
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
} // namespace GSDrawScanlineDetail

template <class Sel>
void GSDrawScanline::DrawScanlineBody(const Sel& sel, int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local)
{
	using namespace GSDrawScanlineDetail;
	const GSScanlineConstants& g = *local.constants;
	// The alpha test always follows the draw's own key.
	const GSScanlineRuntimeKey dsel{g.selector.key};
	u8* const vm = g.localMemory;

	const bool depth = sel.zw() || sel.ztest();
	const bool sprite = sel.prim() == 3;
	const bool fog = sel.fwrite() && sel.fge();
	const bool textured = sel.tfx() != 4;
	const bool colour = !(sel.tcc() && sel.tfx() == 1);
	const bool edge = sel.edge() != 0;
	const bool notest = sel.notest() != 0;

	int skip = 0;
	if (!notest)
	{
		skip = left & 3;
		left -= skip;
	}
	int steps = pixels + skip - 4;

	const GSVector2i* fza_base = &g.rowOffsets[top];
	const GSVector2i* fza_offset = &g.columnOffsets[left >> 2];

	GSVector4i test = notest ? GSVector4i::zero() : (StartMask(skip) | EndMask(steps));
	const GSScanlineLocalData::PixelOffsets& po = local.pixelOffsets[skip];

	// Start values.
	GSVector4 z0, z1;
	GSVector4i zconst = GSVector4i::zero();
	if (depth)
	{
		if (sprite)
		{
			zconst = local.step.spriteZ;
		}
		else if (sel.zequal())
		{
			zconst = GSVector4i(static_cast<int>(U32Sat(scan.position.F64[1])));
		}
		else
		{
			const GSVector4 zs = GSVector4::broadcast64(&scan.position.F64[1]);
			z0 = zs.add64(po.z.f32to64());
			z1 = zs.add64(po.z.zwzw().f32to64());
		}
	}

	GSVector4i f = GSVector4i::zero();
	if (fog)
	{
		if (sprite)
			f = local.step.spriteFog;
		else
			f = GSVector4i::broadcast16(GSVector4i(scan.texCoord.wwww()).x).add16(po.fog);
	}

	GSVector4 s, t, q;
	GSVector4i u, v;
	const bool mip = sel.mmin() != 0;
	if (textured)
	{
		if (!sel.fst())
		{
			s = scan.texCoord.xxxx() + po.s;
			t = scan.texCoord.yyyy() + po.t;
			q = scan.texCoord.zzzz() + po.q;
		}
		else
		{
			// Fixed-point coordinates carry no q: a per-pixel level of detail sees q = 1.
			q = GSVector4(1.0f);
			const GSVector4i st = GSVector4i(scan.texCoord);
			u = st.xxxx() + po.u;
			if (sprite && !mip)
				v = st.yyyy();
			else
				v = st.yyyy() + po.v;
		}
	}

	GSVector4i rb = GSVector4i::zero(), ga = GSVector4i::zero();
	if (colour)
	{
		if (sel.iip())
		{
			const GSVector4i c = GSVector4i(scan.colour);
			rb = GSVector4i((c.x & 0xFFFF) | (c.z << 16)).add16(po.rb);
			ga = GSVector4i((c.y & 0xFFFF) | (c.w << 16)).add16(po.ga);
		}
		else
		{
			rb = local.step.flatRB;
			ga = local.step.flatGA;
		}
	}

	const u32 tw = sel.tw() + 3;
	const GSVector4i mask16 = GSVector4i(0x00FF00FF);

	while (true)
	{
		const u32 fa = static_cast<u32>(fza_base->x + fza_offset->x) & 0x1FFFFF;
		const u32 za = static_cast<u32>(fza_base->y + fza_offset->y) & 0x1FFFFF;
		GSVector4i fm = g.frameMask;
		GSVector4i zm = g.depthMask;
		GSVector4i zs = zconst, zd = GSVector4i::zero(), fd = GSVector4i::zero();

		do
		{
			// 1. depth value
			if (depth && !sprite && !sel.zequal())
			{
				zs = sel.zoverflow() ? DepthOverflow(z0, z1) : DepthTrunc(z0, z1);
			}
			if (depth && sel.zclamp())
				zs = zs.min_u32(GSVector4i(static_cast<int>(0xFFFFFFFFu >> (8 * sel.zpsm()))));

			// 2. depth test
			if (sel.ztest())
			{
				zd = LoadGroup(vm, za);
				GSVector4i zdf = zd;
				if (sel.zpsm() != 0)
					zdf = zd & GSVector4i(static_cast<int>(0xFFFFFFFFu >> (8 * sel.zpsm())));
				const GSVector4i bias(static_cast<int>(0x80000000u));
				const GSVector4i a = zdf ^ bias, b = zs ^ bias;
				if (sel.ztst() == 2)
					test |= a > b;
				else if (sel.ztst() == 3)
					test |= a >= b;
				if (test.alltrue())
					break;
			}

			// 3-7. texture
			GSVector4i trb = GSVector4i::zero(), tga = GSVector4i::zero();
			if (textured)
			{
				GSVector4i U, V;
				if (!sel.fst())
				{
					U = GSVector4i(s / q);
					V = GSVector4i(t / q);
				}
				else
				{
					U = u;
					V = v;
				}

				GSVector4i level = GSVector4i::zero();
				GSVector4i fraction = GSVector4i::zero();
				GSVector4i wmin, wmax;
				if (mip)
				{
					if (sel.lcm())
					{
						level = GSVector4i(g.lodLevel.x);
						U = U.sra32(g.lodLevel.x);
						V = V.sra32(g.lodLevel.x);
						wmin = local.levelWrapMin;
						wmax = local.levelWrapMax;
						fraction = g.lodFraction;
					}
					else
					{
						const GSVector4i qi = GSVector4i::cast(q);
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
							fraction = (lodi & GSVector4i(0xFFFF)) | (lodi & GSVector4i(0xFFFF)).sll32<16>();
						level = lodi.sra32<16>();
						U = U.srav32(level);
						V = V.srav32(level);
						const u16* wb = g.wrapBounds;
						const GSVector4i l16 = level.ps32(level); // each lane's level for its u and v
						const GSVector4i minb(static_cast<s16>(wb[0]), static_cast<s16>(wb[0]), static_cast<s16>(wb[0]), static_cast<s16>(wb[0]), static_cast<s16>(wb[1]), static_cast<s16>(wb[1]), static_cast<s16>(wb[1]), static_cast<s16>(wb[1]));
						const GSVector4i maxb(static_cast<s16>(wb[2]), static_cast<s16>(wb[2]), static_cast<s16>(wb[2]), static_cast<s16>(wb[2]), static_cast<s16>(wb[3]), static_cast<s16>(wb[3]), static_cast<s16>(wb[3]), static_cast<s16>(wb[3]));
						wmin = minb.srlv16(l16);
						wmax = maxb.srlv16(l16);
					}
				}
				else
				{
					wmin = g.wrapMin;
					wmax = g.wrapMax;
				}

				const GSVector4i U0 = U, V0 = V; // before the half-texel shift
				// Bilinear: half a texel off the coordinate (of the level read), its four fraction bits the
				// weights, in both 16-bit halves of the lane.
				const auto weights = [&](GSVector4i& Ui, GSVector4i& Vi, GSVector4i& ufi, GSVector4i& vfi) {
					if (!(sel.fst() && !mip))
					{
						Ui = Ui - GSVector4i(32768);
						Vi = Vi - GSVector4i(32768);
					}
					ufi = Ui.srl32<12>() & GSVector4i(15);
					vfi = Vi.srl32<12>() & GSVector4i(15);
					ufi = ufi | ufi.sll32<16>();
					vfi = vfi | vfi.sll32<16>();
				};
				GSVector4i uf = GSVector4i::zero(), vf = GSVector4i::zero();
				if (sel.ltf())
					weights(U, V, uf, vf);

				const GSVector4i repeat = g.wrapRepeat;
				const auto wrap = [&](const GSVector4i& c, const GSVector4i& lo, const GSVector4i& hi) -> GSVector4i {
					const GSVector4i rep = (c & lo) | hi;
					const GSVector4i clamp = c.max_i16(lo).min_i16(hi);
					return clamp.blend8(rep, repeat);
				};

				const auto sample = [&](const GSVector4i& Ui, const GSVector4i& Vi, const GSVector4i& ufi, const GSVector4i& vfi,
										const GSVector4i& lo, const GSVector4i& hi, const GSVector4i& lvl, GSVector4i& orb, GSVector4i& oga) {
					const GSVector4i uv0 = Ui.sra32<16>().ps32(Vi.sra32<16>());
					const GSVector4i w0 = wrap(uv0, lo, hi);
					GSVector4i w1;
					if (sel.ltf())
						w1 = wrap(uv0.add16(GSVector4i::broadcast16(1)), lo, hi);
					// Texel addresses (row << pitch) + column, as 32-bit lanes.
					const GSVector4i a00 = w0.uph64().i16to32().sll32(static_cast<int>(tw)) + w0.i16to32();
					GSVector4i c00, c10, c01, c11;
					const bool oneLevel = !mip || sel.lcm();
					const auto gather = [&](const GSVector4i& addr) -> GSVector4i {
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
							return GSVector4i(static_cast<int>(pal[static_cast<const u8*>(b0)[i0]]), static_cast<int>(pal[static_cast<const u8*>(b1)[i1]]),
								static_cast<int>(pal[static_cast<const u8*>(b2)[i2]]), static_cast<int>(pal[static_cast<const u8*>(b3)[i3]]));
						}
						return GSVector4i(static_cast<int>(static_cast<const u32*>(b0)[i0]), static_cast<int>(static_cast<const u32*>(b1)[i1]),
							static_cast<int>(static_cast<const u32*>(b2)[i2]), static_cast<int>(static_cast<const u32*>(b3)[i3]));
					};
					c00 = gather(a00);
					if (sel.ltf())
					{
						const GSVector4i u0 = w0.i16to32(), v0 = w0.uph64().i16to32().sll32(static_cast<int>(tw));
						const GSVector4i u1 = w1.i16to32(), v1 = w1.uph64().i16to32().sll32(static_cast<int>(tw));
						c10 = gather(v0 + u1);
						c01 = gather(v1 + u0);
						c11 = gather(v1 + u1);
					}
					if (sel.ltf())
					{
						const auto lerp = [](const GSVector4i& a, const GSVector4i& b, const GSVector4i& w) -> GSVector4i {
							return a.add16(b.sub16(a).mul16l(w).sra16<4>());
						};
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
				};

				sample(U, V, uf, vf, wmin, wmax, level, trb, tga);

				if (sel.mmin() == 2)
				{
					// The next level at its own coordinate, half the first level's, filtered in its own texels.
					GSVector4i U1 = U0.sra32<1>(), V1 = V0.sra32<1>();
					GSVector4i uf1 = GSVector4i::zero(), vf1 = GSVector4i::zero();
					if (sel.ltf())
						weights(U1, V1, uf1, vf1);
					GSVector4i rb1, ga1;
					// A lane with no fraction (the last level among them) takes nothing of the next level:
					// it reads its own level again, in range of the halved bounds, so as never to read
					// past the last one.
					const GSVector4i next = level - fraction.neq32(GSVector4i::zero());
					sample(U1, V1, uf1, vf1, wmin.srl16<1>(), wmax.srl16<1>(), next, rb1, ga1);
					const GSVector4i fr = fraction.srl16<1>();
					trb = trb.add16(rb1.sub16(trb).sll16<1>().mul16hs(fr));
					tga = tga.add16(ga1.sub16(tga).sll16<1>().mul16hs(fr));
				}
			}

			// 8. texture function
			GSVector4i crb = rb, cga = ga;
			{
				const GSVector4i c255 = GSVector4i::broadcast16(255);
				const GSVector4i alphaOnly = GSVector4i(static_cast<int>(0xFFFF0000u));
				const GSVector4i ctga = ga.srl16<7>();
				const GSVector4i ctA = ctga & alphaOnly; // Ct alpha in the alpha lane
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

			// 9. coverage
			if (sel.aa1())
			{
				const int cov = edge ? static_cast<int>((scan.position.U32[0] & 0xFFFF) >> 9) : 128;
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

			// 10. alpha test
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
				if (run && dsel.atst() != 1)
				{
					const GSVector4i A = cga.srl32<16>();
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
						case 0: test |= fail; break;
						case 1: zm |= fail; break;
						case 2: fm |= fail; break;
						default:
							zm |= fail;
							fm |= fail & GSVector4i(static_cast<int>(0xFF000000u));
							break;
					}
					if (afail == 0 && test.alltrue())
						break;
				}
			}

			// 11. fog
			if (fog)
			{
				crb = g.fogRB.add16(crb.sub16(g.fogRB).sll16<1>().mul16hs(f));
				const GSVector4i fg = g.fogGA.add16(cga.sub16(g.fogGA).sll16<1>().mul16hs(f));
				cga = fg.blend16<0xAA>(cga);
			}

			// 12. frame read and destination alpha test
			if (sel.fwrite() || sel.ftest())
			{
				if (sel.rfb())
					fd = LoadGroup(vm, fa);
				if (sel.date() && (sel.fpsm() == 0 || sel.fpsm() == 2))
				{
					const GSVector4i bit = sel.fpsm() == 0 ? fd.srl32<31>() : (fd.srl32<15>() & GSVector4i(1));
					const GSVector4i set = bit == GSVector4i(1);
					test |= sel.datm() ? ~set : set;
					if (test.alltrue())
						break;
				}
			}

			// 13. masks
			if (!notest)
			{
				if (sel.fwrite())
					fm |= test;
				if (sel.zw())
					zm |= test;
			}

			// 14. depth write
			if (sel.zw())
			{
				const u32 zpsm = sel.zpsm();
				GSVector4i zv = zs;
				if (sel.ztest() && zpsm <= 1)
					zv = zs.blend8(zd, zm);
				if ((sel.ztest() && zpsm <= 1) || (notest && zpsm == 0))
					StoreWhole(vm, za, zv);
				else
				{
					const GSVector4i write = notest ? GSVector4i::xffffffff() : ~(zm == GSVector4i::xffffffff());
					if (zpsm == 0 && write.alltrue())
						StoreWhole(vm, za, zv);
					else
						StoreLanes(vm, za, zv, write, zpsm);
				}
			}

			// 15. frame write
			if (sel.fwrite())
			{
				const u32 fpsm = sel.fpsm();
				if (sel.abe() || sel.aa1())
				{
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
					const GSVector4i As = cga.srl32<16>() | (cga & GSVector4i(static_cast<int>(0xFFFF0000u)));
					const GSVector4i Ad = dga.srl32<16>() | (dga & GSVector4i(static_cast<int>(0xFFFF0000u)));
					const u32 bc = sel.blendc();
					const bool ad24 = bc == 1 && fpsm == 1;
					const GSVector4i C7 = bc == 0 ? As.sll16<7>() : bc == 1 ? Ad.sll16<7>() : g.blendFix;
					const auto blend = [&](const GSVector4i& src, const GSVector4i& dst) -> GSVector4i {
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
					crb = brb;
					cga = bga;
				}

				if (sel.dthe() && fpsm == 2)
				{
					const GSVector4i* dm = g.ditherTable + (top & 3) * 2;
					crb = crb.add16(dm[0]);
					cga = cga.add16(dm[1]);
				}

				GSVector4i c;
				if (sel.cclamp())
				{
					const GSVector4i lo = GSVector4i::zero(), hi = GSVector4i::broadcast16(255);
					c = crb.max_i16(lo).min_i16(hi) | cga.max_i16(lo).min_i16(hi).sll16<8>();
				}
				else
				{
					c = (crb & mask16) | (cga & mask16).sll16<8>();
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
					c = c.andnot(fm) | (fd & fm);
				if ((sel.rfb() && fpsm <= 1) || (notest && !sel.rfb() && fpsm == 0))
					StoreWhole(vm, fa, c);
				else
				{
					const GSVector4i write = notest ? GSVector4i::xffffffff() : ~(fm == GSVector4i::xffffffff());
					if (fpsm == 0 && write.alltrue())
						StoreWhole(vm, fa, c);
					else
						StoreLanes(vm, fa, c, write, fpsm);
				}
			}
		} while (false);

		// 16. step
		if (steps <= 0 || edge)
			break;

		if (!sprite)
		{
			if (depth && !sel.zequal())
			{
				z0 = z0.add64(local.step.z);
				z1 = z1.add64(local.step.z);
			}
			if (fog)
				f = f.add16(local.step.fog);
		}
		if (textured)
		{
			if (!sel.fst())
			{
				s = s + local.step.stq.xxxx();
				t = t + local.step.stq.yyyy();
				q = q + local.step.stq.zzzz();
			}
			else
			{
				u = u + local.step.stqi.xxxx();
				if (!(sprite && !mip))
					v = v + local.step.stqi.yyyy();
			}
		}
		if (colour && sel.iip())
		{
			rb = rb.add16(local.step.rbga.xxxx()).max_i16(GSVector4i::zero());
			ga = ga.add16(local.step.rbga.yyyy()).max_i16(GSVector4i::zero());
		}

		fza_offset++;
		steps -= 4;
		test = notest ? GSVector4i::zero() : EndMask(steps);
	}
}

template <u64 key>
void GSDrawScanline::CDrawScanlineT(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local)
{
	DrawScanlineBody(GSScanlineStaticKey<key>{}, pixels, left, top, scan, local);
}
