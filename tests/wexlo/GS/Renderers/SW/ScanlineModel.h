// A scalar model of the scanline pixel pipeline, one lane at a time, and a random draw generator
// for comparing the drawer's functions against it and against each other.
#pragma once

#include "wexlo/GS/Renderers/SW/GSDrawScanline.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace scanline_model
{
	// Keeps the low 16 bits and reads them as signed, so sums wrap as in a 16-bit lane: 40000
	// becomes -25536.
	inline s16 W16(int x)
	{
		return static_cast<s16>(static_cast<u16>(x));
	}
	// Returns the upper half of the signed 32-bit product. The shift rounds down, not towards
	// zero, so MulHi(-1, 1) is -1.
	inline s16 MulHi(s16 a, s16 b)
	{
		return static_cast<s16>((static_cast<int>(a) * static_cast<int>(b)) >> 16);
	}
	inline s16 Min16(s16 a, s16 b)
	{
		return a < b ? a : b;
	}
	inline s16 Max16(s16 a, s16 b)
	{
		return a > b ? a : b;
	}

	// Casting a float outside int's range is undefined in C++, so those cases are settled before
	// the cast. INT_MAX has no exact float, hence the comparison with 2^31; -2^31 itself converts
	// exactly and falls through.
	inline int TruncSat(float f)
	{
		if (std::isnan(f))
			return 0;
		if (f >= 2147483648.0f)
			return INT_MAX;
		if (f < -2147483648.0f)
			return INT_MIN;
		return static_cast<int>(f);
	}

	// Goes through a signed 64-bit integer and keeps its low word, so values wrap instead of
	// clamping: -1.0 gives 0xFFFFFFFF and 2^32 + 5 gives 5. Beyond the 64-bit range the result is
	// the low word of the nearest limit.
	inline u32 Low32(double d)
	{
		if (std::isnan(d))
			return 0;
		if (d >= 9223372036854775808.0)
			return 0xFFFFFFFFu;
		if (d < -9223372036854775808.0)
			return 0;
		return static_cast<u32>(static_cast<s64>(d));
	}

	// Clamps where Low32 wraps: negatives and NaN become 0, anything from 2^32 - 1 up becomes
	// 0xFFFFFFFF, and fractions are dropped.
	inline u32 U32Sat(double d)
	{
		if (std::isnan(d) || d <= 0.0)
			return 0;
		if (d >= 4294967295.0)
			return 0xFFFFFFFFu;
		return static_cast<u32>(d);
	}

	// The width must stay below 64, or the shift that builds the mask is undefined. Key 0xB0 with
	// shift 4 and width 3 gives 0xB & 7 = 3.
	inline u32 Field(u64 key, int shift, int width)
	{
		return static_cast<u32>((key >> shift) & ((1ull << width) - 1));
	}

	// The accessors are expanded from the selector's own field list, so the model decodes a key
	// with the same shifts and widths as that list.
	struct Key
	{
		u64 k;
#define GS_MODEL_FIELD(name, shift, width)                                                                                       \
	u32 name() const                                                                                                             \
	{                                                                                                                            \
		return Field(k, shift, width);                                                                                           \
	}
		GS_SCANLINE_SELECTOR_FIELDS(GS_MODEL_FIELD)
#undef GS_MODEL_FIELD
	};

	// Memory of 4 MiB whose addresses wrap.
	struct Mem
	{
		// Borrowed, not owned. It must point to at least m_vmsize bytes, and the mask in At wraps
		// correctly only while that size is a power of two.
		u8* p;
		u8& At(u32 byte) { return p[byte & (GSLocalMemory::m_vmsize - 1)]; }
		// Built byte by byte, lowest first, so a word that straddles the end of memory continues
		// at address 0.
		u32 Read32(u32 byte)
		{
			u32 v = 0;
			for (int i = 0; i < 4; i++)
				v |= static_cast<u32>(At(byte + i)) << (8 * i);
			return v;
		}
		// Stores the low bytes of v and leaves the rest of the word alone: 3 bytes keep the top
		// byte of a 24-bit pixel, 2 bytes write one 16-bit pixel.
		void Write(u32 byte, u32 v, int bytes)
		{
			for (int i = 0; i < bytes; i++)
				At(byte + i) = static_cast<u8>(v >> (8 * i));
		}
	};

	// One span, as the pipeline's stage list describes it. `key` is the key the function was built
	// for; the alpha test reads the draw's own key from the constants.
	inline void Span(u64 key, int pixels, int left, int top, const GSVertexSW& scan, const GSScanlineLocalData& L, u8* memory)
	{
		const GSScanlineConstants& g = *L.constants;
		const Key s{key};
		const Key d{g.selector.key};
		Mem vm{memory};
		// Byte offsets of a group's four pixels from its address: two neighbours, then two more 16
		// bytes on. Depth and frame use the same table.
		static const int lane_off[4] = {0, 4, 16, 20};

		const bool depth = s.zw() || s.ztest();
		const bool sprite = s.prim() == 3;
		const bool fog = s.fwrite() && s.fge();
		const bool textured = s.tfx() != 4;
		// With tfx 1 and tcc set the result is the texel alone, so the vertex colour is neither
		// loaded nor stepped.
		const bool colour = !(s.tcc() && s.tfx() == 1);
		const bool mip = s.mmin() != 0;
		// With notest no lane is masked at either end and whole groups are written, so left and
		// pixels must both be multiples of four or neighbouring pixels are overwritten.
		const bool notest = s.notest();

		// The span is widened to the left to a group boundary. For left 6 and pixels 5: skip is 2,
		// x is 4 and steps is 3. The first group drops lanes 0 and 1, then steps becomes -1 and
		// the second drops lane 3, leaving pixels 6 to 10.
		int skip = notest ? 0 : (left & 3);
		int x = left - skip;
		int steps = pixels + skip - 4;
		const GSScanlineLocalData::PixelOffsets& po = L.pixelOffsets[skip];

		double z[4] = {};
		u32 zc[4] = {};
		s16 f16[8] = {};
		float sv[4] = {}, tv[4] = {}, qv[4] = {};
		int uv_u[4] = {}, uv_v[4] = {}, uv_rem[4] = {};
		s16 rb[8] = {}, ga[8] = {};

		for (int k = 0; k < 4; k++)
		{
			if (depth)
			{
				if (sprite)
					zc[k] = L.step.spriteZ.U32[k];
				else if (s.zequal())
					zc[k] = U32Sat(scan.position.F64[1]);
				else
					z[k] = scan.position.F64[1] + static_cast<double>(po.z.F32[k]);
			}
			if (textured)
			{
				if (!s.fst())
				{
					sv[k] = scan.texCoord.F32[0] + po.s.F32[k];
					tv[k] = scan.texCoord.F32[1] + po.t.F32[k];
					qv[k] = scan.texCoord.F32[2] + po.q.F32[k];
				}
				else
				{
					// The mipmap path still takes a logarithm of q for fixed coordinates. With 1.0
					// that logarithm is 0, so the level comes from lodK alone.
					qv[k] = 1.0f;
					if (sprite && !mip)
					{
						// The rasteriser's exact sprite coordinates.
						uv_u[k] = L.sprite.u.I32[k];
						uv_rem[k] = L.sprite.rem.I32[k];
						uv_v[k] = L.sprite.v.I32[k];
					}
					else
					{
						// Added as unsigned because signed overflow is undefined, while the
						// coordinate is meant to wrap.
						uv_u[k] =
							static_cast<int>(static_cast<u32>(TruncSat(scan.texCoord.F32[0])) + static_cast<u32>(po.u.I32[k]));
						uv_v[k] =
							static_cast<int>(static_cast<u32>(TruncSat(scan.texCoord.F32[1])) + static_cast<u32>(po.v.I32[k]));
					}
				}
			}
		}
		for (int j = 0; j < 8; j++)
		{
			if (fog)
				f16[j] = sprite ? L.step.spriteFog.I16[j] : W16(TruncSat(scan.texCoord.F32[3]) + po.fog.I16[j]);
			if (colour)
			{
				if (s.iip())
				{
					// Entry j belongs to pixel j / 2. Even entries hold red in rb and green in ga,
					// odd ones blue and alpha; the later stages index by 2 * k + h on that basis.
					const int c_rb = TruncSat(scan.colour.F32[(j & 1) ? 2 : 0]);
					const int c_ga = TruncSat(scan.colour.F32[(j & 1) ? 3 : 1]);
					rb[j] = W16(c_rb + po.rb.I16[j]);
					ga[j] = W16(c_ga + po.ga.I16[j]);
				}
				else
				{
					rb[j] = L.step.flatRB.I16[j];
					ga[j] = L.step.flatGA.I16[j];
				}
			}
		}

		const u32 tw = s.tw() + 3;
		bool first = true;
		while (true)
		{
			// The offsets count 16-bit units: 21 bits of them, doubled into bytes below, span
			// exactly 4 MiB.
			const u32 fa = static_cast<u32>(g.rowOffsets[top].x + g.columnOffsets[x >> 2].x) & 0x1FFFFF;
			const u32 za = static_cast<u32>(g.rowOffsets[top].y + g.columnOffsets[x >> 2].y) & 0x1FFFFF;
			bool test[4];
			u32 fm[4], zm[4], zs[4], zd[4] = {}, fd[4] = {};
			for (int k = 0; k < 4; k++)
			{
				// True means the lane is dead. Lanes before the span's start die in the first
				// group, and those past its end die once steps is negative.
				test[k] = !notest && ((first && k < skip) || (steps < 0 && k >= 4 + steps));
				// A set mask bit protects the stored bit. Later stages only add bits to these
				// copies, so each group starts again from the draw's masks.
				fm[k] = g.frameMask.U32[k];
				zm[k] = g.depthMask.U32[k];
				zs[k] = zc[k];
			}
			const auto all = [&]() { return test[0] && test[1] && test[2] && test[3]; };

			// The loop runs once and exists for its breaks: a group whose four lanes are all dead
			// leaves early, yet still reaches the stepping code below.
			do
			{
				for (int k = 0; k < 4; k++)
				{
					// Both forms drop the fraction. The first rounds z less almost 2^31 + 0.5 and
					// restores the top bit by the exclusive or, which keeps the value in signed
					// range: 5.75 becomes -2147483643, low word 0x80000005, then 5.
					if (depth && !sprite && !s.zequal())
						zs[k] = s.zoverflow() ? (Low32(std::nearbyint(z[k] - 2147483648.4999995)) ^ 0x80000000u)
											  : Low32(std::trunc(z[k]));
					// The limit follows the depth format: 0xFFFFFFFF, 0xFFFFFF or 0xFFFF for zpsm
					// 0, 1 and 2. Larger depths stick at it instead of losing their high bits.
					if (depth && s.zclamp())
						zs[k] = std::min(zs[k], 0xFFFFFFFFu >> (8 * s.zpsm()));
				}
				if (s.ztest())
				{
					for (int k = 0; k < 4; k++)
					{
						// The whole word is kept in zd because the write stage puts protected
						// bytes back from it; only the comparison uses the masked value. Equal
						// depths pass ztst 2 and fail ztst 3.
						zd[k] = vm.Read32(za * 2 + lane_off[k]);
						const u32 zdf = zd[k] & (0xFFFFFFFFu >> (8 * s.zpsm()));
						if (s.ztst() == 2 && zdf > zs[k])
							test[k] = true;
						if (s.ztst() == 3 && zdf >= zs[k])
							test[k] = true;
					}
					if (all())
						break;
				}

				s16 trb[8] = {}, tga[8] = {};
				if (textured)
				{
					for (int k = 0; k < 4; k++)
					{
						int U, V;
						if (!s.fst())
						{
							// Coordinates are 16.16 fixed point from here on. A zero q gives
							// infinity or NaN, which TruncSat turns into a limit or 0.
							U = TruncSat(sv[k] / qv[k]);
							V = TruncSat(tv[k] / qv[k]);
						}
						else
						{
							U = uv_u[k];
							V = uv_v[k];
						}
						int level = 0;
						u16 frac[2] = {0, 0};
						int umin, vmin, umax, vmax;
						if (mip && s.lcm())
						{
							// One level serves the whole draw, and its wrap bounds arrive already
							// scaled in L.
							level = g.lodLevel.I32[0];
							U >>= level;
							V >>= level;
							umin = L.levelWrapMin.U16[k];
							vmin = L.levelWrapMin.U16[4 + k];
							umax = L.levelWrapMax.U16[k];
							vmax = L.levelWrapMax.U16[4 + k];
							frac[0] = g.lodFraction.U16[2 * k];
							frac[1] = g.lodFraction.U16[2 * k + 1];
						}
						else if (mip)
						{
							// Splits q into exponent and a mantissa from 1 up to 2. The polynomial
							// carries a factor m - 1, so powers of two come out exact: q = 0.25
							// gives e = -2, m = 1 and log2q = -2. The sign of q is ignored.
							u32 qb;
							std::memcpy(&qb, &qv[k], 4);
							const float e = static_cast<float>(static_cast<int>((qb >> 23) & 0xFF) - 127);
							const u32 mb = (qb & 0x7FFFFF) | 0x3F800000;
							float m;
							std::memcpy(&m, &mb, 4);
							const float* c = g.log2Coefficients.F32;
							const float log2q = (m - 1.0f) * ((m * c[0] + c[1]) * m + c[2]) + e;
							float lod = g.lodL.F32[k] * log2q + g.lodK.F32[k];
							// A NaN skips the clamp and becomes level 0 in TruncSat.
							if (!std::isnan(lod))
							{
								lod = std::min(lod, g.maxLod.F32[k]);
								lod = std::max(lod, 0.0f);
							}
							int li = TruncSat(lod);
							// For mmin 1, adding half a level rounds to the nearest one: 1.5 is
							// 98304, plus 32768 is 131072, level 2. Otherwise the level is rounded
							// down and its fraction kept for blending.
							if (s.mmin() == 1)
								li += 32768;
							else
								frac[0] = frac[1] = static_cast<u16>(li & 0xFFFF);
							level = li >> 16;
							U >>= level;
							V >>= level;
							umin = g.wrapBounds[0] >> level;
							vmin = g.wrapBounds[1] >> level;
							umax = g.wrapBounds[2] >> level;
							vmax = g.wrapBounds[3] >> level;
						}
						else
						{
							umin = g.wrapMin.U16[k];
							vmin = g.wrapMin.U16[4 + k];
							umax = g.wrapMax.U16[k];
							vmax = g.wrapMax.U16[4 + k];
						}
						// Kept before the half-texel shift, since the next level halves the
						// unshifted coordinate and applies its own shift.
						const int U0 = U, V0 = V;
						// Bilinear: half a texel off the level's coordinate, its fraction's top four bits the weights.
						const auto weights = [&](int& Ui, int& Vi, int& ufi, int& vfi)
						{
							// Fixed coordinates without mipmapping are used as they arrive. For
							// the others, U = 0x2C000 becomes 0x24000: texel 2, with a weight of
							// 4/16 towards texel 3.
							if (!(s.fst() && !mip))
							{
								Ui -= 32768;
								Vi -= 32768;
							}
							ufi = (Ui >> 12) & 15;
							vfi = (Vi >> 12) & 15;
						};
						int uf = 0, vf = 0;
						if (s.ltf())
							weights(U, V, uf, vf);
						const bool repU = g.wrapRepeat.U32[0] != 0, repV = g.wrapRepeat.U32[2] != 0;
						// The two bounds change meaning with the mode. When repeating, lo is an
						// AND mask and hi the bits forced on: 17 with 15 and 0 gives 1. When
						// clamping they are the limits: 17 with 0 and 15 gives 15.
						const auto wrap = [](int c, int lo, int hi, bool rep) -> int
						{
							const s16 cc = static_cast<s16>(c), l = static_cast<s16>(lo), h = static_cast<s16>(hi);
							if (rep)
								return static_cast<s16>((cc & l) | h);
							return Min16(Max16(cc, l), h);
						};
						const auto sat16 = [](int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; };
						const auto sample = [&](int Ui, int Vi, int ufi, int vfi, int lo_u, int lo_v, int hi_u, int hi_v, int lvl,
												s16* orb, s16* oga)
						{
							const int iu = sat16(Ui >> 16), iv = sat16(Vi >> 16);
							const int u0 = wrap(iu, lo_u, hi_u, repU), v0 = wrap(iv, lo_v, hi_v, repV);
							// The neighbour is stepped first and wrapped afterwards, so the texel
							// right of a repeating texture's last column is column 0.
							const int u1 = wrap(W16(iu + 1), lo_u, hi_u, repU), v1 = wrap(W16(iv + 1), lo_v, hi_v, repV);
							// Seven levels can be addressed; a level outside 0 to 6 reads the
							// nearest one.
							const int li = lvl < 0 ? 0 : lvl > 6 ? 6 : lvl;
							const auto fetch = [&](int uu, int vv) -> u32
							{
								const long a = (static_cast<long>(vv) << tw) + uu;
								if (s.tlu())
									return g.palette[static_cast<const u8*>(g.textureLevels[li])[a]];
								return static_cast<const u32*>(g.textureLevels[li])[a];
							};
							const u32 c00 = fetch(u0, v0);
							u32 c10 = 0, c01 = 0, c11 = 0;
							if (s.ltf())
							{
								c10 = fetch(u1, v0);
								c01 = fetch(u0, v1);
								c11 = fetch(u1, v1);
							}
							const auto comp = [](u32 c, int i) { return static_cast<s16>((c >> (8 * i)) & 0xFF); };
							// Weights run from 0 to 15, so b is never fully reached: from 0 to 255
							// with weight 4 gives 1020 >> 4 = 63. Each blend rounds down, so
							// blending across before down is part of the exact result.
							const auto lerp = [](s16 a, s16 b, int w) { return W16(a + (W16(W16(b - a) * w) >> 4)); };
							// components r, g, b, a -> rb lanes 0 (r) and 1 (b), ga lanes 0 (g) and 1 (a)
							s16 out[4];
							for (int i = 0; i < 4; i++)
							{
								if (s.ltf())
									out[i] =
										lerp(lerp(comp(c00, i), comp(c10, i), ufi), lerp(comp(c01, i), comp(c11, i), ufi), vfi);
								else
									out[i] = comp(c00, i);
							}
							orb[0] = out[0];
							orb[1] = out[2];
							oga[0] = out[1];
							oga[1] = out[3];
						};
						s16 orb[2], oga[2];
						sample(U, V, uf, vf, umin, vmin, umax, vmax, level, orb, oga);
						if (s.mmin() == 2)
						{
							// The next level at half the coordinate, filtered in its own texels.
							int U1 = U0 >> 1, V1 = V0 >> 1, uf1 = 0, vf1 = 0;
							if (s.ltf())
								weights(U1, V1, uf1, vf1);
							s16 orb1[2], oga1[2];
							// With no fraction (the last level) the lane reads its own level again and blends none of it.
							const int next = (frac[0] | frac[1]) != 0 ? level + 1 : level;
							sample(U1, V1, uf1, vf1, umin >> 1, vmin >> 1, umax >> 1, vmax >> 1, next, orb1, oga1);
							for (int h = 0; h < 2; h++)
							{
								// The 16-bit fraction is halved to fit a signed factor, and the
								// doubled difference makes up for it: a difference of 100 at
								// 0x8000 gives 200 * 0x4000 >> 16 = 50.
								const s16 fr = static_cast<s16>(frac[h] >> 1);
								orb[h] = W16(orb[h] + MulHi(W16(W16(orb1[h] - orb[h]) << 1), fr));
								oga[h] = W16(oga[h] + MulHi(W16(W16(oga1[h] - oga[h]) << 1), fr));
							}
						}
						trb[2 * k] = orb[0];
						trb[2 * k + 1] = orb[1];
						tga[2 * k] = oga[0];
						tga[2 * k + 1] = oga[1];
					}
				}

				// texture function
				s16 crb[8], cga[8];
				for (int k = 0; k < 4; k++)
				{
					// Here the vertex alpha carries seven fraction bits, which are dropped.
					const s16 ctA = static_cast<s16>(static_cast<u16>(ga[2 * k + 1]) >> 7);
					for (int h = 0; h < 2; h++)
					{
						const int j = 2 * k + h;
						const bool alpha = h == 1;
						switch (s.tfx())
						{
							case 0:
								// Amounts to texel * colour / 128, so a colour of 128 leaves the
								// texel unchanged. Texel 200 with colour 255 gives 800 * 32640 >>
								// 16 = 398, held to 255.
								crb[j] = Min16(MulHi(W16(trb[j] << 2), rb[j]), 255);
								cga[j] = (alpha && !s.tcc()) ? ctA : Min16(MulHi(W16(tga[j] << 2), ga[j]), 255);
								break;
							case 1:
								crb[j] = trb[j];
								cga[j] = (alpha && !s.tcc()) ? ctA : tga[j];
								break;
							case 2:
							case 3:
								// Modulation with the vertex alpha added to the colours. The two
								// functions differ only in alpha when tcc is set: 2 adds the
								// vertex alpha to the texel's, 3 takes the texel's alone.
								crb[j] = Min16(W16(MulHi(W16(trb[j] << 2), rb[j]) + ctA), 255);
								if (!alpha)
									cga[j] = Min16(W16(MulHi(W16(tga[j] << 2), ga[j]) + ctA), 255);
								else if (!s.tcc())
									cga[j] = ctA;
								else if (s.tfx() == 2)
									cga[j] = Min16(W16(tga[j] + ctA), 255);
								else
									cga[j] = tga[j];
								break;
							default:
								// Without a texture, interpolated colours still carry seven
								// fraction bits but flat ones are used as they are, so the flat
								// values must be prepared differently for textured and untextured
								// draws.
								crb[j] = s.iip() ? static_cast<s16>(static_cast<u16>(rb[j]) >> 7) : rb[j];
								cga[j] = s.iip() ? static_cast<s16>(static_cast<u16>(ga[j]) >> 7) : ga[j];
								break;
						}
					}
				}

				if (s.aa1())
				{
					// Edge pixels take 0 to 127 from the low half of the position word (0x8000
					// gives 64), inner ones a full 128. With blending enabled, only an alpha of
					// exactly 128 is replaced.
					const int cov = s.edge() ? static_cast<int>((scan.position.U32[0] & 0xFFFF) >> 9) : 128;
					for (int k = 0; k < 4; k++)
						if (!s.abe() || static_cast<u16>(cga[2 * k + 1]) == 128)
							cga[2 * k + 1] = static_cast<s16>(cov);
				}

				// alpha test, from the draw's own key
				{
					bool run;
					// Skips the test when failing could change nothing, for example when a failure
					// only protects depth and the draw writes none.
					switch (d.afail())
					{
						case 0: run = true; break;
						case 1: run = d.zw(); break;
						case 2: run = d.fwrite(); break;
						default: run = !(d.fpsm() == 1 && !d.zw()); break;
					}
					if (run && d.atst() != 1)
					{
						for (int k = 0; k < 4; k++)
						{
							// The cases state when a lane fails, the reverse of the test's name:
							// atst 5 with reference 100 rejects 99 and passes 100.
							const int A = static_cast<u16>(cga[2 * k + 1]);
							const int R = g.alphaRef.I32[k];
							bool fail;
							switch (d.atst())
							{
								case 0: fail = true; break;
								case 2: fail = A >= R; break;
								case 3: fail = A > R; break;
								case 4: fail = A != R; break;
								case 5: fail = A < R; break;
								case 6: fail = A <= R; break;
								default: fail = A == R; break;
							}
							if (!fail)
								continue;
							// Only afail 0 kills the lane. The others let it go on and protect
							// depth, the frame, or depth plus the frame's top byte.
							switch (d.afail())
							{
								case 0: test[k] = true; break;
								case 1: zm[k] = 0xFFFFFFFFu; break;
								case 2: fm[k] = 0xFFFFFFFFu; break;
								default:
									zm[k] = 0xFFFFFFFFu;
									fm[k] |= 0xFF000000u;
									break;
							}
						}
						if (d.afail() == 0 && all())
							break;
					}
				}

				if (fog)
				{
					for (int j = 0; j < 8; j++)
					{
						// The factor has 15 fraction bits and 0 gives pure fog colour: 200 over
						// fog 100 at 16384 gives 100 + (200 * 16384 >> 16) = 150. Alpha is left as
						// it was.
						crb[j] = W16(g.fogRB.I16[j] + MulHi(W16(W16(crb[j] - g.fogRB.I16[j]) << 1), f16[j]));
						if ((j & 1) == 0)
							cga[j] = W16(g.fogGA.I16[j] + MulHi(W16(W16(cga[j] - g.fogGA.I16[j]) << 1), f16[j]));
					}
				}

				if (s.fwrite() || s.ftest())
				{
					if (s.rfb())
						for (int k = 0; k < 4; k++)
							fd[k] = vm.Read32(fa * 2 + lane_off[k]);
					// The 24-bit format is left out because it stores no alpha. A lane survives
					// when the stored alpha's top bit equals datm.
					if (s.date() && (s.fpsm() == 0 || s.fpsm() == 2))
					{
						for (int k = 0; k < 4; k++)
						{
							const bool bit = s.fpsm() == 0 ? (fd[k] >> 31) != 0 : ((fd[k] >> 15) & 1) != 0;
							if (bit != static_cast<bool>(s.datm()))
								test[k] = true;
						}
						if (all())
							break;
					}
				}

				// From here a dead lane is expressed as a full mask, which the write stages use to
				// skip it or to put the old value back.
				if (!notest)
					for (int k = 0; k < 4; k++)
					{
						if (test[k] && s.fwrite())
							fm[k] = 0xFFFFFFFFu;
						if (test[k] && s.zw())
							zm[k] = 0xFFFFFFFFu;
					}

				if (s.zw())
				{
					const u32 zpsm = s.zpsm();
					// A whole write stores all four bytes even for dead lanes, relying on the
					// merge with zd to restore them. With 24-bit depth, the word's top byte
					// survives only if bit 31 of the mask is set.
					const bool whole = (s.ztest() && zpsm <= 1) || (notest && zpsm == 0);
					for (int k = 0; k < 4; k++)
					{
						u32 zv = zs[k];
						if (s.ztest() && zpsm <= 1)
							for (int b = 0; b < 4; b++)
								if ((zm[k] >> (8 * b + 7)) & 1)
									zv = (zv & ~(0xFFu << (8 * b))) | (zd[k] & (0xFFu << (8 * b)));
						if (whole)
							vm.Write(za * 2 + lane_off[k], zv, 4);
						else if (notest || zm[k] != 0xFFFFFFFFu)
							vm.Write(za * 2 + lane_off[k], zv, zpsm == 0 ? 4 : zpsm == 1 ? 3 : 2);
					}
				}

				if (s.fwrite())
				{
					const u32 fpsm = s.fpsm();
					for (int k = 0; k < 4; k++)
					{
						s16 r = crb[2 * k], b = crb[2 * k + 1], gg = cga[2 * k], a = cga[2 * k + 1];
						if (s.abe() || s.aa1())
						{
							s16 dr, dg, db, da;
							if (fpsm == 2)
							{
								// Five-bit channels are widened by a plain shift, so 31 becomes
								// 248, and the single alpha bit counts as 0x80.
								dr = static_cast<s16>((fd[k] & 0x1F) << 3);
								dg = static_cast<s16>(((fd[k] >> 5) & 0x1F) << 3);
								db = static_cast<s16>(((fd[k] >> 10) & 0x1F) << 3);
								da = (fd[k] & 0x8000) ? 0x80 : 0;
							}
							else
							{
								dr = static_cast<s16>(fd[k] & 0xFF);
								dg = static_cast<s16>((fd[k] >> 8) & 0xFF);
								db = static_cast<s16>((fd[k] >> 16) & 0xFF);
								da = static_cast<s16>((fd[k] >> 24) & 0xFF);
							}
							const auto pick = [](u32 v, s16 src, s16 dst) -> s16 { return v == 0 ? src : v == 1 ? dst : 0; };
							const auto one = [&](s16 src, s16 dst, int j) -> s16
							{
								const s16 A = pick(s.blenda(), src, dst), B = pick(s.blendb(), src, dst),
										  D = pick(s.blendd(), src, dst);
								const s16 ab = W16(A - B);
								// A 24-bit frame has no alpha, so destination alpha counts as 1.0
								// and the product is just the difference.
								if (s.blendc() == 1 && fpsm == 1)
									return W16(ab + D);
								s16 c7;
								if (s.blendc() == 0)
									c7 = W16(a << 7);
								else if (s.blendc() == 1)
									c7 = W16(da << 7);
								else
									c7 = g.blendFix.I16[j];
								// Computes (A - B) * C / 128 + D. Source 20 over 200 with alpha
								// 0x40: -180 << 2 is -720, times 8192 >> 16 is -90, and adding 200
								// gives 110.
								return W16(MulHi(W16(ab << 2), c7) + D);
							};
							s16 br = one(r, dr, 2 * k), bb = one(b, db, 2 * k + 1), bg = one(gg, dg, 2 * k);
							// With pabe, a pixel whose source alpha has bit 7 clear keeps its
							// unblended colour. Alpha itself is not blended in either case.
							if (!(s.pabe() && !(a & 0x80)))
							{
								r = br;
								b = bb;
								gg = bg;
							}
						}
						// Applied before packing, so a sum pushed out of range is still clamped or
						// wrapped there.
						if (s.dthe() && fpsm == 2)
						{
							const GSVector4i* dm = g.ditherTable + (top & 3) * 2;
							r = W16(r + dm[0].I16[2 * k]);
							b = W16(b + dm[0].I16[2 * k + 1]);
							gg = W16(gg + dm[1].I16[2 * k]);
							a = W16(a + dm[1].I16[2 * k + 1]);
						}
						// With cclamp 260 becomes 255 and -3 becomes 0; without it they wrap to 4
						// and 253.
						const auto pack = [&](s16 v) -> u32
						{
							if (s.cclamp())
								return static_cast<u32>(v < 0 ? 0 : v > 255 ? 255 : v);
							return static_cast<u32>(v) & 0xFF;
						};
						u32 c = pack(r) | (pack(gg) << 8) | (pack(b) << 16) | (pack(a) << 24);
						if (s.fba() && fpsm != 1)
							c |= 0x80000000u;
						// Gathers the top five bits of each colour and the alpha bit in the low
						// half: 0x80FF8040 gives 0xFE08 there. Stray bits remain in the upper
						// half, which the two-byte write drops. The frame mask applies after this
						// step, so it uses the 16-bit layout.
						if (fpsm == 2)
							c = ((c & 0x8000F800u) >> 16) + ((c & 0x00F800F8u) >> 9) + ((c & 0x8000F800u) >> 6) +
								((c & 0x00F800F8u) >> 3);
						if (s.rfb())
							c = (c & ~fm[k]) | (fd[k] & fm[k]);
						const bool whole = (s.rfb() && fpsm <= 1) || (notest && !s.rfb() && fpsm == 0);
						if (whole)
							vm.Write(fa * 2 + lane_off[k], c, 4);
						else if (notest || fm[k] != 0xFFFFFFFFu)
							vm.Write(fa * 2 + lane_off[k], c, fpsm == 0 ? 4 : fpsm == 1 ? 3 : 2);
					}
				}
			} while (false);

			// An edge span is a single group, whatever its length.
			if (steps <= 0 || s.edge())
				break;
			for (int k = 0; k < 4; k++)
			{
				if (!sprite && depth && !s.zequal())
					z[k] += L.step.z.F64[k & 1];
				if (textured)
				{
					if (!s.fst())
					{
						sv[k] += L.step.stq.F32[0];
						tv[k] += L.step.stq.F32[1];
						qv[k] += L.step.stq.F32[2];
					}
					else
					{
						if (sprite && !mip)
						{
							// Steps the coordinate as quotient and remainder, so no rounding error
							// builds up. With den 3, den1 2 and remstep 1, the remainder runs 0,
							// 1, 2 and then carries one unit into u. v stays fixed along a
							// sprite's row.
							const int rem =
								static_cast<int>(static_cast<u32>(uv_rem[k]) + static_cast<u32>(L.sprite.remstep.I32[0]));
							const bool carry = rem > L.sprite.den1.I32[0];
							uv_u[k] = static_cast<int>(
								static_cast<u32>(uv_u[k]) + static_cast<u32>(L.sprite.ustep.I32[0]) + (carry ? 1u : 0u));
							uv_rem[k] =
								carry ? static_cast<int>(static_cast<u32>(rem) - static_cast<u32>(L.sprite.den.I32[0])) : rem;
						}
						else
						{
							uv_u[k] = static_cast<int>(static_cast<u32>(uv_u[k]) + static_cast<u32>(L.step.stqi.I32[0]));
							uv_v[k] = static_cast<int>(static_cast<u32>(uv_v[k]) + static_cast<u32>(L.step.stqi.I32[1]));
						}
					}
				}
			}
			for (int j = 0; j < 8; j++)
			{
				if (!sprite && fog)
					f16[j] = W16(f16[j] + L.step.fog.I16[j]);
				if (colour && s.iip())
				{
					// Stops interpolated colours at zero. A stored -30 would be read as unsigned
					// 65506 by the later shift and turn into 511.
					rb[j] = Max16(W16(rb[j] + L.step.rbga.I16[j & 1]), 0);
					ga[j] = Max16(W16(ga[j] + L.step.rbga.I16[2 + (j & 1)]), 0);
				}
			}
			x += 4;
			steps -= 4;
			first = false;
		}
	}
} // namespace scanline_model
