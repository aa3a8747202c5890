// The reverb: each core's work area in sound RAM between EffectsStart and EffectsEnd, left and right
// processed on alternate samples at half rate between 39-tap half-band resampling filters.

#include "spu2/Defs.h"

#include <algorithm>

#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif

namespace
{
	alignas(16) constexpr s16 s_down_taps[40] = {-1, 0, 2, 0, -10, 0, 35, 0, -103, 0, 266, 0, -616, 0, 1332, 0, -2960, 0, 10246,
		16384, 10246, 0, -2960, 0, 1332, 0, -616, 0, 266, 0, -103, 0, 35, 0, -10, 0, 2, 0, -1, 0};
	alignas(16) constexpr s16 s_up_taps[40] = {-2, 0, 4, 0, -20, 0, 70, 0, -206, 0, 532, 0, -1232, 0, 2664, 0, -5920, 0, 20492,
		32767, 20492, 0, -5920, 0, 2664, 0, -1232, 0, 532, 0, -206, 0, 70, 0, -20, 0, 4, 0, -2, 0};

	inline s32 Clamp16(s64 v)
	{
		return static_cast<s32>(std::clamp<s64>(v, -0x8000, 0x7FFF));
	}

	inline s16 SatAdd(s16 a, s16 b)
	{
		return static_cast<s16>(Clamp16(static_cast<s32>(a) + b));
	}

	// Products of samples with coefficients, each scaled back on its own. Work-area values can
	// grow past 16 bits before they are stored, so the product is taken in 64 bits.
	inline s32 Mul(s64 sample, s64 coef)
	{
		return static_cast<s32>((sample * coef) >> 15);
	}

	// The FIR over 40 consecutive history entries: products rounded to 16 bits, summed with
	// saturation in eight interleaved partial sums that are then added pairwise. No tap is -0x8000,
	// so a rounded product always fits 16 bits.
	s16 Fir(const s16* x, const s16 (&taps)[40])
	{
#if defined(__SSSE3__)
		// Lane l of the k-th group of eight is term 8k + l: lane-wise sums are the partial sums.
		const auto term = [&](int k)
		{
			const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 8 * k));
			return _mm_mulhrs_epi16(v, _mm_load_si128(reinterpret_cast<const __m128i*>(taps + 8 * k)));
		};
		__m128i sum = term(0);
		for (int k = 1; k < 5; k++)
			sum = _mm_adds_epi16(sum, term(k));
		sum = _mm_adds_epi16(sum, _mm_shufflelo_epi16(_mm_shufflehi_epi16(sum, 0xB1), 0xB1)); // l + (l ^ 1)
		sum = _mm_adds_epi16(sum, _mm_shuffle_epi32(sum, 0xB1));                              // pairs of pairs
		sum = _mm_adds_epi16(sum, _mm_shuffle_epi32(sum, 0x4E));                              // halves
		return static_cast<s16>(_mm_cvtsi128_si32(sum));
#else
		s16 scaled[40];
		for (int j = 0; j < 40; j++)
			scaled[j] = static_cast<s16>((static_cast<s32>(x[j]) * taps[j] + 0x4000) >> 15);
		s16 partial[8];
		for (int l = 0; l < 8; l++)
		{
			s16 sum = scaled[l];
			for (int j = l + 8; j < 40; j += 8)
				sum = SatAdd(sum, scaled[j]);
			partial[l] = sum;
		}
		const s16 a = SatAdd(partial[0], partial[1]);
		const s16 b = SatAdd(partial[2], partial[3]);
		const s16 c = SatAdd(partial[4], partial[5]);
		const s16 d = SatAdd(partial[6], partial[7]);
		return SatAdd(SatAdd(a, b), SatAdd(c, d));
#endif
	}
} // namespace

s16 isa_native::ReverbDownsample(V_Core& core, bool right)
{
	const u32 s = (core.ReverbBufPos + 25) & 63;
	return Fir(&core.ReverbInBuf[right ? 1 : 0][s], s_down_taps);
}

StereoOut32 isa_native::ReverbUpsample(V_Core& core)
{
	const u32 s = (core.ReverbBufPos + 25) & 63;
	return {Fir(&core.ReverbOutBuf[0][s], s_up_taps), Fir(&core.ReverbOutBuf[1][s], s_up_taps)};
}

StereoOut32 V_Core::DoReverb(StereoOut32 input)
{
	if (EffectsStart >= EffectsEnd)
		return StereoOut32::Empty;

	const u32 p = ReverbBufPos & 63;
	ReverbInBuf[0][p] = ReverbInBuf[0][p + 64] = static_cast<s16>(Clamp16(input.Left));
	ReverbInBuf[1][p] = ReverbInBuf[1][p + 64] = static_cast<s16>(Clamp16(input.Right));

	const int ch = static_cast<int>(Cycles & 1);
	const u32 t = Cycles >> 1;
	const u32 size = ((EffectsEnd & 0x3F0000) + 0x10000) - (EffectsStart & 0x3FFFFF);
	// Fourteen remainders by the same size: one division for the reciprocal, then two products each,
	// exact for every 32-bit dividend and every size from 1 up (1 gives the reciprocal 0 and so 0).
	const u64 inverse = size != 0 ? ~u64{0} / size + 1 : 0;
	const auto at = [&](u32 r)
	{
		u32 x = r + t;
		if (size != 0)
			x = static_cast<u32>((static_cast<unsigned __int128>(inverse * x) * size) >> 64);
		return (x + EffectsStart) & SPU2_ADDR_MASK;
	};
	const ReverbRegs& r = Reverb;
	const bool right = ch == 1;
	const u32 sameSrc = at(right ? r.IIR_SRC_A1 : r.IIR_SRC_A0);
	const u32 sameDst = at(right ? r.IIR_DEST_A1 : r.IIR_DEST_A0);
	const u32 samePrev = at((right ? r.IIR_DEST_A1 : r.IIR_DEST_A0) - 1);
	const u32 diffSrc = at(right ? r.IIR_SRC_B1 : r.IIR_SRC_B0);
	const u32 diffDst = at(right ? r.IIR_DEST_B1 : r.IIR_DEST_B0);
	const u32 diffPrev = at((right ? r.IIR_DEST_B1 : r.IIR_DEST_B0) - 1);
	const u32 comb1 = at(right ? r.ACC_SRC_A1 : r.ACC_SRC_A0);
	const u32 comb2 = at(right ? r.ACC_SRC_B1 : r.ACC_SRC_B0);
	const u32 comb3 = at(right ? r.ACC_SRC_C1 : r.ACC_SRC_C0);
	const u32 comb4 = at(right ? r.ACC_SRC_D1 : r.ACC_SRC_D0);
	const u32 mixA = right ? r.MIX_DEST_A1 : r.MIX_DEST_A0;
	const u32 mixB = right ? r.MIX_DEST_B1 : r.MIX_DEST_B0;
	const u32 apf1Dst = at(mixA);
	const u32 apf1Src = at(mixA - r.FB_SRC_A);
	const u32 apf2Dst = at(mixB);
	const u32 apf2Src = at(mixB - r.FB_SRC_B);

	if (EffectsEnable)
	{
		const u32 taps[14] = {sameSrc, sameDst, samePrev, diffSrc, diffDst, diffPrev, comb1, comb2, comb3, comb4, apf1Dst,
			apf1Src, apf2Dst, apf2Src};
		for (int k = 0; k < 2; k++)
		{
			const V_Core& w = Cores[k];
			if (!w.IrqEnable || w.IRQA < EffectsStart || w.IRQA > EffectsEnd)
				continue;
			if (std::find(std::begin(taps), std::end(taps), w.IRQA) != std::end(taps))
				SetIrqCall(k);
		}
	}

	const s16 inGain = right ? r.IN_COEF_R : r.IN_COEF_L;
	const s32 down = ::ReverbDownsample(*this, right);
	const auto M = [](u32 a) -> s32 { return static_cast<s16>(_spu2mem[a]); };

	const s32 acc =
		Mul(M(comb1), r.ACC_COEF_A) + Mul(M(comb2), r.ACC_COEF_B) + Mul(M(comb3), r.ACC_COEF_C) + Mul(M(comb4), r.ACC_COEF_D);
	const s32 apf1 = acc - Mul(M(apf1Src), r.FB_ALPHA);
	const s32 apf2 = M(apf1Src) + Mul(apf1, r.FB_ALPHA) - Mul(M(apf2Src), r.FB_X);
	const s32 out = M(apf2Src) + Mul(apf2, r.FB_X);

	if (EffectsEnable)
	{
		const s32 in = Mul(down, inGain);
		const s32 same = M(samePrev) + Mul(static_cast<s64>(in) + Mul(M(sameSrc), r.IIR_COEF) - M(samePrev), r.IIR_ALPHA);
		const s32 diff = M(diffPrev) + Mul(static_cast<s64>(in) + Mul(M(diffSrc), r.IIR_COEF) - M(diffPrev), r.IIR_ALPHA);
		_spu2mem[sameDst] = static_cast<u16>(Clamp16(same));
		_spu2mem[diffDst] = static_cast<u16>(Clamp16(diff));
		_spu2mem[apf1Dst] = static_cast<u16>(Clamp16(apf1));
		_spu2mem[apf2Dst] = static_cast<u16>(Clamp16(apf2));
	}

	ReverbOutBuf[ch][p] = ReverbOutBuf[ch][p + 64] = static_cast<s16>(Clamp16(out));
	ReverbOutBuf[ch ^ 1][p] = ReverbOutBuf[ch ^ 1][p + 64] = 0;
	ReverbBufPos = (p + 1) & 63;
	return ::ReverbUpsample(*this);
}
