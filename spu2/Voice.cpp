// The voices: key on and off, the per-sample voice step with ADPCM decoding through the decoded-block
// cache, Gaussian interpolation and pitch modulation, and the noise generator.

#include "spu2/Defs.h"
#include "spu2/Envelope.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#if defined(__SSE4_1__)
#include <immintrin.h>
#endif

namespace isa_native
{
	constexpr s32 tbl_XA_Factor[16][2] = {
		{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60},
		{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
} // namespace isa_native

namespace
{
	constexpr std::array<u8, 64> MakeNoiseAdd()
	{
		std::array<u8, 64> t{};
		for (int k = 0; k < 64; k++)
			t[k] = static_cast<u8>(1 ^ ((k >> 5) & 1) ^ ((k >> 2) & 1) ^ ((k >> 1) & 1) ^ (k & 1));
		return t;
	}
} // namespace

constexpr std::array<u8, 64> noise_add = MakeNoiseAdd();
constexpr u16 noise_freq_add[5] = {0, 84, 140, 180, 210};

void V_Voice::Start()
{
	if (StartAddr & 7)
	{
		std::fprintf(stderr, " *** Misaligned StartA %05x!\n", StartAddr);
		StartAddr += 0x100000;
	}
	ADSR.Attack();
	LoopLocked = 0;
	BlockFlags = 0;
	PitchCounter = 0;
	NextAddr = StartAddr | 1;
	Hist1 = Hist2 = 0;
	DecodedBlock = nullptr;
	RingWrite = RingRead = 0;
}

void V_Voice::Stop()
{
	ADSR.Value = 0;
	ADSR.Phase = V_ADSR::PHASE_STOPPED;
}

void StartVoices(int core, u32 mask)
{
	for (int v = 0; v < 24; v++)
	{
		if (mask & (1u << v))
			Cores[core].Voices[v].Start();
	}
}

void StopVoices(int core, u32 mask)
{
	for (int v = 0; v < 24; v++)
	{
		if (mask & (1u << v))
			Cores[core].Voices[v].ADSR.Release();
	}
}

namespace
{
	void DecodeBlock(s16* out, const u16* block, s32& hist1, s32& hist2)
	{
		const u32 header = block[0];
		const int shift = header & 0xF;
		const s32 f0 = isa_native::tbl_XA_Factor[(header >> 4) & 0xF][0];
		const s32 f1 = isa_native::tbl_XA_Factor[(header >> 4) & 0xF][1];
		s32 h1 = hist1;
		s32 h2 = hist2;
		for (int i = 0; i < 28; i++)
		{
			const u32 word = block[1 + (i >> 2)];
			const s32 nibble = static_cast<s32>((word >> ((i & 3) * 4)) << 28) >> 28;
			const s32 s = std::clamp(((nibble * 4096) >> shift) + ((h1 * f0 + h2 * f1 + 32) >> 6), -0x8000, 0x7FFF);
			h2 = h1;
			h1 = s;
			out[i] = static_cast<s16>(s);
		}
		hist1 = h1;
		hist2 = h2;
	}

	// Points the voice at the decoded samples of its current block, decoding them unless a decode
	// made from the same prediction state is still valid.
	void LookupBlock(V_Voice& v)
	{
		PcmCacheEntry& e = pcm_cache_data[(v.NextAddr >> 3) & (PCM_CACHE_BLOCKS - 1)];
		v.DecodedBlock = e.Sampledata;
		if (e.Validated && e.Prev1 == v.Hist1 && e.Prev2 == v.Hist2)
		{
			v.Hist1 = e.Sampledata[27];
			v.Hist2 = e.Sampledata[26];
			return;
		}
		const u32 block = v.NextAddr & 0xFFFF8;
		if (block >= Spu2Area::CachedFrom)
		{
			e.Validated = true;
			e.Prev1 = v.Hist1;
			e.Prev2 = v.Hist2;
		}
		DecodeBlock(e.Sampledata, GetMemPtr(block), v.Hist1, v.Hist2);
	}

	// Four decoded samples into the ring at `at`. The ring index moves in fours from a multiple of four,
	// so the four slots are adjacent except in a thawed state that left it elsewhere.
	[[gnu::always_inline]] inline void FillRing(s32* ring, u32 at, const s16* src)
	{
#if defined(__SSE4_1__)
		if ((at & 31) <= 28) [[likely]]
		{
			s64 packed;
			std::memcpy(&packed, src, sizeof packed);
			_mm_storeu_si128(reinterpret_cast<__m128i*>(ring + (at & 31)), _mm_cvtepi16_epi32(_mm_cvtsi64_si128(packed)));
			return;
		}
#endif
		for (u32 k = 0; k < 4; k++)
			ring[(at + k) & 31] = src[k];
	}

	// The Gaussian interpolation of the four ring samples from `at`: each product is scaled before the
	// sum, as the hardware does.
	[[gnu::always_inline]] inline s32 Interpolate(const s32* ring, u32 at, const std::array<s16, 4>& row)
	{
#if defined(__SSE4_1__)
		if ((at & 31) <= 28) [[likely]]
		{
			s64 packed;
			std::memcpy(&packed, row.data(), sizeof packed);
			const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ring + (at & 31)));
			__m128i p = _mm_srai_epi32(_mm_mullo_epi32(samples, _mm_cvtepi16_epi32(_mm_cvtsi64_si128(packed))), 15);
			p = _mm_add_epi32(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 3, 2)));
			p = _mm_add_epi32(p, _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 3, 0, 1)));
			return _mm_cvtsi128_si32(p);
		}
#endif
		return ((ring[at & 31] * row[0]) >> 15) + ((ring[(at + 1) & 31] * row[1]) >> 15) +
		       ((ring[(at + 2) & 31] * row[2]) >> 15) + ((ring[(at + 3) & 31] * row[3]) >> 15);
	}

	// The IRQA test of the voice step when an interrupt is enabled; nothing in the step enables one, so
	// the step of a core picks the form once.
	template <bool Irq>
	[[gnu::always_inline]] inline void VoiceIrq(u32 a)
	{
		if constexpr (Irq)
			TestIrq(a);
	}

	// The front of a voice step: the volume sweeps, the block header's flags and loop address, and the
	// refill of the sample ring with the walk of the voice's address. Everything here reads sound RAM.
	template <bool Irq, bool Sweeps = true>
	[[gnu::always_inline]] inline void FetchVoice(V_Core& core, int voiceIdx)
	{
		V_Voice& v = core.Voices[voiceIdx];
		if constexpr (Sweeps)
		{
			Spu2Rate::SweepStep(v.Volume.Left);
			Spu2Rate::SweepStep(v.Volume.Right);
		}

		VoiceIrq<Irq>(v.NextAddr & 0xFFFF8);
		const u16 header = _spu2mem[v.NextAddr & 0xFFFF8];
		v.BlockFlags = static_cast<u8>(header >> 8);
		if ((header & 0x400) && !v.LoopLocked)
			v.LoopAddr = v.NextAddr & 0xFFFF8;

		if (static_cast<s32>(v.RingWrite - v.RingRead) <= 12)
		{
			if (v.ADSR.Phase != V_ADSR::PHASE_STOPPED)
			{
				if (!v.DecodedBlock)
					LookupBlock(v);
				FillRing(v.SampleRing, v.RingWrite, v.DecodedBlock + (v.NextAddr & 7) * 4 - 4);
			}
			v.RingWrite += 4;
			VoiceIrq<Irq>(v.NextAddr);
			v.NextAddr = (v.NextAddr + 1) & SPU2_ADDR_MASK;
			if ((v.NextAddr & 7) == 0)
			{
				if (v.BlockFlags & 1)
				{
					core.Regs.ENDX |= 1u << voiceIdx;
					v.NextAddr = v.LoopAddr;
					if (!(v.BlockFlags & 2))
						v.Stop();
				}
				VoiceIrq<Irq>(v.NextAddr);
				v.NextAddr = (v.NextAddr + 1) & SPU2_ADDR_MASK;
				v.DecodedBlock = nullptr;
			}
		}
	}

	u32 CaptureAddress(int coreIdx, int voiceIdx)
	{
		return (voiceIdx == 1 ? Spu2Area::Voice1Out : Spu2Area::Voice3Out) + 0x800 * coreIdx + OutPos;
	}

	template <bool Irq>
	[[gnu::always_inline]] inline void MixVoice(V_Core& core, int coreIdx, int voiceIdx, VoiceMixSums& sums)
	{
		V_Voice& v = core.Voices[voiceIdx];
		FetchVoice<Irq>(core, voiceIdx);

		s32 left = 0;
		s32 right = 0;
		s32 captured = 0;
		if (v.ADSR.Phase != V_ADSR::PHASE_STOPPED)
		{
			s32 sample;
			if (v.NoiseOn)
				sample = static_cast<s16>(core.NoiseValue);
			else
			{
				sample = Interpolate(v.SampleRing, v.RingRead, interpTable[(v.PitchCounter >> 4) & 0xFF]);
			}
			if (!Spu2Rate::AdsrStep(v.ADSR))
				v.Stop();
			v.EnvOut = (v.ADSR.Value * sample) >> 15;
			captured = v.EnvOut;
			left = (v.Volume.Left.Value * v.EnvOut) >> 15;
			right = (v.Volume.Right.Value * v.EnvOut) >> 15;
		}

		s32 pitch = v.Pitch;
		if (voiceIdx > 0 && v.PitchMod)
		{
			const u32 factor = static_cast<u32>(core.Voices[voiceIdx - 1].EnvOut + 0x8000);
			const s32 modulated = static_cast<s32>(factor * static_cast<u32>(pitch)) >> 15;
			pitch = std::clamp(modulated, 0, 0x3FFF);
		}
		pitch = std::min(pitch, 0x3FFF);
		const u32 s = v.PitchCounter + static_cast<u32>(pitch);
		v.PitchCounter = s & 0xFFF;
		v.RingRead += s >> 12;

		if (voiceIdx == 1 || voiceIdx == 3)
		{
			const u32 a = CaptureAddress(coreIdx, voiceIdx);
			VoiceIrq<Irq>(a);
			_spu2mem[a] = static_cast<u16>(captured);
		}

		const VoiceRoute& route = core.VoiceRouting[voiceIdx];
		sums.DirectL += left & route.DirectL;
		sums.DirectR += right & route.DirectR;
		sums.EffectL += left & route.EffectL;
		sums.EffectR += right & route.EffectR;
	}

	// A batch steps the fronts of its voices one by one in voice order, then the rest of the step
	// (interpolation, envelope, volumes, pitch, routing) for all its voices in lanes, then writes the
	// capture areas of voices 1 and 3. A voice later in the batch than voice 1 or 3 that reads the block
	// holding that voice's capture word this sample would see the word before it was written: the core
	// then steps its voices one by one.
	bool BatchReadsItsCapture(const V_Core& c, int core, int lanes)
	{
		const u32 a1 = CaptureAddress(core, 1) & 0xFFFF8;
		const u32 a3 = CaptureAddress(core, 3) & 0xFFFF8;
		bool hit = false;
		for (int v = 2; v < lanes; v++)
		{
			const u32 block = c.Voices[v].NextAddr & 0xFFFF8;
			hit |= block == a1 || (v >= 4 && block == a3);
		}
		return hit;
	}

#if defined(__SSE4_1__)
	// The taps and weights of one voice's sample: the four ring samples and their Gaussian row, the
	// noise value weighed by one ((n * 0x8000) >> 15 is n), or nothing for a voice that is off.
	[[gnu::always_inline]] inline void VoiceTaps(const V_Core& core, const V_Voice& v, __m128i& taps, __m128i& coefs)
	{
		if (v.ADSR.Phase == V_ADSR::PHASE_STOPPED)
		{
			taps = coefs = _mm_setzero_si128();
			return;
		}
		if (v.NoiseOn)
		{
			taps = _mm_cvtsi32_si128(static_cast<s16>(core.NoiseValue));
			coefs = _mm_cvtsi32_si128(0x8000);
			return;
		}
		const u32 at = v.RingRead & 31;
		if (at <= 28) [[likely]]
			taps = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.SampleRing + at));
		else
			taps = _mm_setr_epi32(
				v.SampleRing[at], v.SampleRing[(at + 1) & 31], v.SampleRing[(at + 2) & 31], v.SampleRing[(at + 3) & 31]);
		s64 packed;
		std::memcpy(&packed, interpTable[(v.PitchCounter >> 4) & 0xFF].data(), sizeof packed);
		coefs = _mm_cvtepi16_epi32(_mm_cvtsi64_si128(packed));
	}

	[[gnu::always_inline]] inline void Transpose(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
	{
		const __m128i t0 = _mm_unpacklo_epi32(a, b);
		const __m128i t1 = _mm_unpackhi_epi32(a, b);
		const __m128i t2 = _mm_unpacklo_epi32(c, d);
		const __m128i t3 = _mm_unpackhi_epi32(c, d);
		a = _mm_unpacklo_epi64(t0, t2);
		b = _mm_unpackhi_epi64(t0, t2);
		c = _mm_unpacklo_epi64(t1, t3);
		d = _mm_unpackhi_epi64(t1, t3);
	}

	// The lane loads and stores below move runs of a voice record whole.
	constexpr std::size_t EnvelopeRun = offsetof(V_Voice, ADSR) + offsetof(V_ADSR, Counter); // Counter, Value, Phase, Pitch
	constexpr std::size_t PitchRun = offsetof(V_Voice, PitchCounter);                        // PitchCounter, EnvOut
	static_assert(offsetof(V_Voice, ADSR) + offsetof(V_ADSR, Value) == EnvelopeRun + 4);
	static_assert(offsetof(V_Voice, ADSR) + offsetof(V_ADSR, Phase) == EnvelopeRun + 8);
	static_assert(offsetof(V_Voice, Pitch) == EnvelopeRun + 12 && offsetof(V_Voice, EnvOut) == PitchRun + 4);
	static_assert(sizeof(V_ADSRPhase) == 8 && offsetof(V_ADSRPhase, Target) == 4);
	static_assert(
		offsetof(V_ADSRPhase, Exponential) == 1 && offsetof(V_ADSRPhase, Shift) == 2 && offsetof(V_ADSRPhase, Step) == 3);

	[[gnu::always_inline]] inline __m128i Load128(const V_Voice& v, std::size_t at)
	{
		return _mm_loadu_si128(reinterpret_cast<const __m128i*>(reinterpret_cast<const char*>(&v) + at));
	}

	[[gnu::always_inline]] inline __m128i Load64(const void* p)
	{
		return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
	}

	// Two 32-bit fields at `at` of four records: the first fields of the four, then the second.
	[[gnu::always_inline]] inline void LoadPairs(const __m128i (&x)[4], __m128i& firsts, __m128i& seconds)
	{
		const __m128 lo = _mm_castsi128_ps(_mm_unpacklo_epi64(x[0], x[1]));
		const __m128 hi = _mm_castsi128_ps(_mm_unpacklo_epi64(x[2], x[3]));
		firsts = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
		seconds = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
	}

	// 2^e for small exponents in each lane as a float, truncated to an integer: 0 for e < 0.
	[[gnu::always_inline]] inline __m128i PowerOfTwo(__m128i e)
	{
		return _mm_cvttps_epi32(_mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(e, _mm_set1_epi32(127)), 23)));
	}

	// The volume sweeps of four voices in lanes: a swept volume's counter moves by its rate, and the
	// rare counter that fills moves its level through the one-voice code.
	[[gnu::always_inline]] inline void SweepLanes(V_Voice* vs)
	{
		static_assert(offsetof(V_Voice, Volume) == 0 && offsetof(V_VolumeSlide, Counter) == 4 &&
					  offsetof(V_VolumeSlide, Value) == 8 && sizeof(V_VolumeSlide) == 12);
		__m128i lReg = Load128(vs[0], 0);
		__m128i lCounter = Load128(vs[1], 0);
		__m128i lValue = Load128(vs[2], 0);
		__m128i rReg = Load128(vs[3], 0);
		Transpose(lReg, lCounter, lValue, rReg);
		__m128i rRuns[4];
		for (int k = 0; k < 4; k++)
			rRuns[k] = Load64(&vs[k].Volume.Right.Counter);
		__m128i rCounter, rValue;
		LoadPairs(rRuns, rCounter, rValue);

		const __m128i zero = _mm_setzero_si128();
		const auto sweep = [zero](__m128i reg, __m128i value, __m128i& counter) {
			const __m128i on = _mm_cmpeq_epi32(_mm_and_si128(reg, _mm_set1_epi32(0x8000)), _mm_set1_epi32(0x8000));
			const __m128i shift = _mm_and_si128(_mm_srli_epi32(reg, 2), _mm_set1_epi32(0x1F));
			__m128i inc = PowerOfTwo(_mm_sub_epi32(_mm_set1_epi32(15), _mm_max_epi32(_mm_sub_epi32(shift, _mm_set1_epi32(11)), zero)));
			const __m128i nearTop = _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(reg, _mm_set1_epi32(0x6000)), _mm_set1_epi32(0x4000)),
				_mm_cmpgt_epi32(value, _mm_set1_epi32(0x6000)));
			inc = _mm_blendv_epi8(inc, _mm_srai_epi32(inc, 2), nearTop);
			const __m128i still = _mm_or_si128(_mm_cmpeq_epi32(shift, _mm_set1_epi32(31)),
				_mm_cmpeq_epi32(_mm_and_si128(reg, _mm_set1_epi32(3)), _mm_set1_epi32(3)));
			inc = _mm_sub_epi32(inc, _mm_andnot_si128(still, _mm_cmpeq_epi32(inc, zero)));
			counter = _mm_add_epi32(counter, _mm_and_si128(inc, on));
			const __m128i fill = _mm_and_si128(on, _mm_cmpeq_epi32(_mm_max_epu32(counter, _mm_set1_epi32(0x8000)), counter));
			return _mm_movemask_ps(_mm_castsi128_ps(fill));
		};
		const int lFill = sweep(lReg, lValue, lCounter);
		const int rFill = sweep(rReg, rValue, rCounter);
		alignas(16) u32 lc[4], rc[4];
		_mm_store_si128(reinterpret_cast<__m128i*>(lc), lCounter);
		_mm_store_si128(reinterpret_cast<__m128i*>(rc), rCounter);
		for (int k = 0; k < 4; k++)
		{
			vs[k].Volume.Left.Counter = lc[k];
			vs[k].Volume.Right.Counter = rc[k];
		}
		if ((lFill | rFill) != 0) [[unlikely]]
		{
			for (int k = 0; k < 4; k++)
			{
				if (lFill & (1 << k))
					Spu2Rate::SweepFill(vs[k].Volume.Left);
				if (rFill & (1 << k))
					Spu2Rate::SweepFill(vs[k].Volume.Right);
			}
		}
	}

	// What the lanes take of four voices after their fronts, as in their records.
	struct Gathered
	{
		__m128i Sample, Counter, Value, PhaseWord, PitchWord, Rates, Target, PitchCounter, EnvOut, VolL, VolR, PitchMod;
		__m128i Route[4]; // DirectL, DirectR, EffectL, EffectR
	};

	// What the lanes give back; Advance is the number of ring samples to pass.
	struct Stepped
	{
		__m128i Counter, Level, PhaseWord, EnvOut, Captured, PitchCounter, Advance;
	};

	// The fronts of four voices from `first` one by one, then their lane inputs.
	[[gnu::always_inline]] inline void Gather4(V_Core& core, int first, Gathered& g)
	{
		V_Voice* const vs = &core.Voices[first];
		SweepLanes(vs);
#pragma GCC unroll 4
		for (int k = 0; k < 4; k++)
			FetchVoice<false, false>(core, first + k);

		__m128i t[4], c[4];
#pragma GCC unroll 4
		for (int k = 0; k < 4; k++)
			VoiceTaps(core, vs[k], t[k], c[k]);
		Transpose(t[0], t[1], t[2], t[3]);
		Transpose(c[0], c[1], c[2], c[3]);
		__m128i sample = _mm_srai_epi32(_mm_mullo_epi32(t[0], c[0]), 15);
#pragma GCC unroll 4
		for (int k = 1; k < 4; k++)
			sample = _mm_add_epi32(sample, _mm_srai_epi32(_mm_mullo_epi32(t[k], c[k]), 15));
		g.Sample = sample;

		// Counter, Value, Phase (with its padding) and Pitch of the four.
		g.Counter = Load128(vs[0], EnvelopeRun);
		g.Value = Load128(vs[1], EnvelopeRun);
		g.PhaseWord = Load128(vs[2], EnvelopeRun);
		g.PitchWord = Load128(vs[3], EnvelopeRun);
		Transpose(g.Counter, g.Value, g.PhaseWord, g.PitchWord);

		// The records of the current phases: flags, shift and step in one word, the target in the other.
		__m128i records[4];
#pragma GCC unroll 4
		for (int k = 0; k < 4; k++)
			records[k] = Load64(&vs[k].ADSR.Phases[vs[k].ADSR.Phase]);
		LoadPairs(records, g.Rates, g.Target);

		__m128i pitchRuns[4];
#pragma GCC unroll 4
		for (int k = 0; k < 4; k++)
			pitchRuns[k] = Load64(reinterpret_cast<const char*>(&vs[k]) + PitchRun);
		LoadPairs(pitchRuns, g.PitchCounter, g.EnvOut);

		g.VolL = _mm_setr_epi32(vs[0].Volume.Left.Value, vs[1].Volume.Left.Value, vs[2].Volume.Left.Value,
			vs[3].Volume.Left.Value);
		g.VolR = _mm_setr_epi32(vs[0].Volume.Right.Value, vs[1].Volume.Right.Value, vs[2].Volume.Right.Value,
			vs[3].Volume.Right.Value);
		// Voice 0 meets the zero that the first batch's previous output starts with, and
		// (0x8000 * pitch) >> 15 leaves its pitch as it is.
		g.PitchMod = _mm_setr_epi32(vs[0].PitchMod, vs[1].PitchMod, vs[2].PitchMod, vs[3].PitchMod);
#pragma GCC unroll 4
		for (int k = 0; k < 4; k++)
			g.Route[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&core.VoiceRouting[first + k]));
		Transpose(g.Route[0], g.Route[1], g.Route[2], g.Route[3]);
	}

	// The results of four voices from `first` back into their records: the envelope run with its
	// padding and pitch as they were.
	[[gnu::always_inline]] inline void Scatter4(V_Core& core, int first, const Gathered& g, const Stepped& o)
	{
		V_Voice* const vs = &core.Voices[first];
		__m128i e0 = o.Counter;
		__m128i e1 = o.Level;
		__m128i e2 = o.PhaseWord;
		__m128i e3 = g.PitchWord;
		Transpose(e0, e1, e2, e3);
		const __m128i pLo = _mm_unpacklo_epi32(o.PitchCounter, o.EnvOut);
		const __m128i pHi = _mm_unpackhi_epi32(o.PitchCounter, o.EnvOut);
		const __m128i runs[4] = {e0, e1, e2, e3};
		const __m128i pitchOut[4] = {pLo, _mm_unpackhi_epi64(pLo, pLo), pHi, _mm_unpackhi_epi64(pHi, pHi)};
		alignas(16) u32 advance[4];
		_mm_store_si128(reinterpret_cast<__m128i*>(advance), o.Advance);
#pragma GCC unroll 4
		for (int k = 0; k < 4; k++)
		{
			char* rec = reinterpret_cast<char*>(&vs[k]);
			_mm_storeu_si128(reinterpret_cast<__m128i*>(rec + EnvelopeRun), runs[k]);
			_mm_storel_epi64(reinterpret_cast<__m128i*>(rec + PitchRun), pitchOut[k]);
			vs[k].RingRead += advance[k];
		}
	}

	// The step past the front in lanes: interpolated sample in, envelope, output, routing and pitch.
	// `prevEnv` holds the previous batch's outputs; its last lane modulates this batch's first voice.
	[[gnu::always_inline]] inline Stepped LanesSse(const Gathered& g, __m128i& prevEnv, __m128i (&acc)[4])
	{
		const __m128i zero = _mm_setzero_si128();
		const __m128i ones = _mm_set1_epi32(-1);
		const __m128i byteMask = _mm_set1_epi32(0xFF);
		const __m128i value = g.Value;
		const __m128i phase = _mm_and_si128(g.PhaseWord, byteMask);
		const __m128i on = _mm_xor_si128(_mm_cmpeq_epi32(phase, zero), ones);
		const __m128i dec = _mm_xor_si128(_mm_cmpeq_epi32(_mm_and_si128(g.Rates, byteMask), zero), ones);
		const __m128i expo = _mm_xor_si128(_mm_cmpeq_epi32(_mm_and_si128(_mm_srli_epi32(g.Rates, 8), byteMask), zero), ones);
		const __m128i shift = _mm_and_si128(_mm_srli_epi32(g.Rates, 16), byteMask);
		const __m128i rateStep = _mm_srai_epi32(g.Rates, 24);

		// The envelope: the counter, the level step when it fills, the phase's end.
		const __m128i eleven = _mm_set1_epi32(11);
		__m128i inc = PowerOfTwo(_mm_sub_epi32(_mm_set1_epi32(15), _mm_max_epi32(_mm_sub_epi32(shift, eleven), zero)));
		const __m128i slow = _mm_andnot_si128(dec, _mm_and_si128(expo, _mm_cmpgt_epi32(value, _mm_set1_epi32(0x6000))));
		inc = _mm_blendv_epi8(inc, _mm_srai_epi32(inc, 2), slow);
		inc = _mm_max_epi32(inc, _mm_set1_epi32(1));
		__m128i counter = _mm_add_epi32(g.Counter, inc);
		const __m128i fill = _mm_cmpeq_epi32(_mm_max_epu32(counter, _mm_set1_epi32(0x8000)), counter);
		__m128i step = _mm_mullo_epi32(rateStep, PowerOfTwo(_mm_max_epi32(_mm_sub_epi32(eleven, shift), zero)));
		const __m128i expStep = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(_mm_mullo_epi32(step, value), 15), 16), 16);
		step = _mm_blendv_epi8(step, expStep, _mm_and_si128(expo, dec));
		const __m128i stepped = _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(value, step), zero), _mm_set1_epi32(0x7FFF));
		__m128i level = _mm_blendv_epi8(value, stepped, fill);
		counter = _mm_andnot_si128(fill, counter);

		const __m128i sustain = _mm_cmpeq_epi32(phase, _mm_set1_epi32(V_ADSR::PHASE_SUSTAIN));
		const __m128i reached = _mm_blendv_epi8(_mm_xor_si128(_mm_cmpgt_epi32(g.Target, level), ones),
			_mm_xor_si128(_mm_cmpgt_epi32(level, g.Target), ones), dec);
		__m128i nextPhase = _mm_sub_epi32(phase, _mm_andnot_si128(sustain, reached));
		const __m128i alive = _mm_blendv_epi8(_mm_cmpgt_epi32(_mm_set1_epi32(5), nextPhase),
			_mm_xor_si128(_mm_cmpeq_epi32(level, zero), ones), sustain);
		Stepped o;
		o.Level = _mm_blendv_epi8(value, _mm_and_si128(level, alive), on);
		o.Counter = _mm_blendv_epi8(g.Counter, counter, on);
		nextPhase = _mm_blendv_epi8(phase, _mm_and_si128(nextPhase, alive), on);
		o.PhaseWord = _mm_or_si128(_mm_andnot_si128(byteMask, g.PhaseWord), nextPhase);

		o.Captured = _mm_and_si128(_mm_srai_epi32(_mm_mullo_epi32(o.Level, g.Sample), 15), on);
		o.EnvOut = _mm_blendv_epi8(g.EnvOut, o.Captured, on);
		const __m128i left = _mm_srai_epi32(_mm_mullo_epi32(g.VolL, o.Captured), 15);
		const __m128i right = _mm_srai_epi32(_mm_mullo_epi32(g.VolR, o.Captured), 15);
		acc[0] = _mm_add_epi32(acc[0], _mm_and_si128(left, g.Route[0]));
		acc[1] = _mm_add_epi32(acc[1], _mm_and_si128(right, g.Route[1]));
		acc[2] = _mm_add_epi32(acc[2], _mm_and_si128(left, g.Route[2]));
		acc[3] = _mm_add_epi32(acc[3], _mm_and_si128(right, g.Route[3]));

		// The pitch, modulated by the previous voice's output of this sample.
		const __m128i previous = _mm_alignr_epi8(o.EnvOut, prevEnv, 12);
		prevEnv = o.EnvOut;
		const __m128i pitch = _mm_and_si128(g.PitchWord, _mm_set1_epi32(0xFFFF));
		const __m128i modOn = _mm_xor_si128(_mm_cmpeq_epi32(g.PitchMod, zero), ones);
		const __m128i modulated = _mm_srai_epi32(_mm_mullo_epi32(_mm_add_epi32(previous, _mm_set1_epi32(0x8000)), pitch), 15);
		const __m128i limit = _mm_set1_epi32(0x3FFF);
		const __m128i modClamped = _mm_min_epi32(_mm_max_epi32(modulated, zero), limit);
		const __m128i effective = _mm_min_epi32(_mm_blendv_epi8(pitch, modClamped, modOn), limit);
		const __m128i sum = _mm_add_epi32(g.PitchCounter, effective);
		o.PitchCounter = _mm_and_si128(sum, _mm_set1_epi32(0xFFF));
		o.Advance = _mm_srli_epi32(sum, 12);
		return o;
	}

	void WriteCaptures(int coreIdx, s32 voice1, s32 voice3)
	{
		_spu2mem[CaptureAddress(coreIdx, 1)] = static_cast<u16>(voice1);
		_spu2mem[CaptureAddress(coreIdx, 3)] = static_cast<u16>(voice3);
	}

	s32 Total(__m128i x)
	{
		x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(1, 0, 3, 2)));
		x = _mm_add_epi32(x, _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)));
		return _mm_cvtsi128_si32(x);
	}

	void MixCoreBatchedSse(V_Core& c, int core, VoiceMixSums& sums)
	{
		// Every voice reads its block's header first: start those loads together.
		for (const V_Voice& v : c.Voices)
			__builtin_prefetch(&_spu2mem[v.NextAddr & 0xFFFF8]);
		__m128i prevEnv = _mm_setzero_si128();
		__m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
		for (int first = 0; first < 24; first += 4)
		{
			Gathered g;
			Gather4(c, first, g);
			const Stepped o = LanesSse(g, prevEnv, acc);
			Scatter4(c, first, g, o);
			if (first == 0)
				WriteCaptures(core, _mm_extract_epi32(o.Captured, 1), _mm_extract_epi32(o.Captured, 3));
		}
		sums.DirectL += Total(acc[0]);
		sums.DirectR += Total(acc[1]);
		sums.EffectL += Total(acc[2]);
		sums.EffectR += Total(acc[3]);
	}
#endif
#if defined(__SSE4_1__) && defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
	// The same step for eight voices at once, where the processor has the wider lanes.
	struct Stepped8
	{
		__m256i Counter, Level, PhaseWord, EnvOut, Captured, PitchCounter, Advance;
	};

	[[gnu::always_inline]] inline __m256i Join(__m128i lo, __m128i hi)
	{
		return _mm256_set_m128i(hi, lo);
	}

	[[gnu::always_inline]] inline Stepped Half(const Stepped8& o, bool high)
	{
		const auto part = [high](__m256i x) { return high ? _mm256_extracti128_si256(x, 1) : _mm256_castsi256_si128(x); };
		return {part(o.Counter), part(o.Level), part(o.PhaseWord), part(o.EnvOut), part(o.Captured), part(o.PitchCounter),
			part(o.Advance)};
	}

	[[gnu::always_inline]] inline __m256i PowerOfTwo8(__m256i e)
	{
		return _mm256_cvttps_epi32(_mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(e, _mm256_set1_epi32(127)), 23)));
	}

	[[gnu::always_inline]] inline Stepped8 LanesAvx2(const Gathered& lo, const Gathered& hi, __m256i& prevEnv, __m256i (&acc)[4])
	{
		const __m256i gSample = Join(lo.Sample, hi.Sample);
		const __m256i gCounter = Join(lo.Counter, hi.Counter);
		const __m256i gValue = Join(lo.Value, hi.Value);
		const __m256i gPhaseWord = Join(lo.PhaseWord, hi.PhaseWord);
		const __m256i gPitchWord = Join(lo.PitchWord, hi.PitchWord);
		const __m256i gRates = Join(lo.Rates, hi.Rates);
		const __m256i gTarget = Join(lo.Target, hi.Target);
		const __m256i gPitchCounter = Join(lo.PitchCounter, hi.PitchCounter);
		const __m256i gEnvOut = Join(lo.EnvOut, hi.EnvOut);
		const __m256i gVolL = Join(lo.VolL, hi.VolL);
		const __m256i gVolR = Join(lo.VolR, hi.VolR);
		const __m256i gPitchMod = Join(lo.PitchMod, hi.PitchMod);
		const __m256i route0 = Join(lo.Route[0], hi.Route[0]);
		const __m256i route1 = Join(lo.Route[1], hi.Route[1]);
		const __m256i route2 = Join(lo.Route[2], hi.Route[2]);
		const __m256i route3 = Join(lo.Route[3], hi.Route[3]);
		const __m256i zero = _mm256_setzero_si256();
		const __m256i ones = _mm256_set1_epi32(-1);
		const __m256i byteMask = _mm256_set1_epi32(0xFF);
		const __m256i value = gValue;
		const __m256i phase = _mm256_and_si256(gPhaseWord, byteMask);
		const __m256i on = _mm256_xor_si256(_mm256_cmpeq_epi32(phase, zero), ones);
		const __m256i dec = _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_and_si256(gRates, byteMask), zero), ones);
		const __m256i expo = _mm256_xor_si256(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_srli_epi32(gRates, 8), byteMask), zero), ones);
		const __m256i shift = _mm256_and_si256(_mm256_srli_epi32(gRates, 16), byteMask);
		const __m256i rateStep = _mm256_srai_epi32(gRates, 24);

		// The envelope: the counter, the level step when it fills, the phase's end.
		const __m256i eleven = _mm256_set1_epi32(11);
		__m256i inc = PowerOfTwo8(_mm256_sub_epi32(_mm256_set1_epi32(15), _mm256_max_epi32(_mm256_sub_epi32(shift, eleven), zero)));
		const __m256i slow = _mm256_andnot_si256(dec, _mm256_and_si256(expo, _mm256_cmpgt_epi32(value, _mm256_set1_epi32(0x6000))));
		inc = _mm256_blendv_epi8(inc, _mm256_srai_epi32(inc, 2), slow);
		inc = _mm256_max_epi32(inc, _mm256_set1_epi32(1));
		__m256i counter = _mm256_add_epi32(gCounter, inc);
		const __m256i fill = _mm256_cmpeq_epi32(_mm256_max_epu32(counter, _mm256_set1_epi32(0x8000)), counter);
		__m256i step = _mm256_mullo_epi32(rateStep, PowerOfTwo8(_mm256_max_epi32(_mm256_sub_epi32(eleven, shift), zero)));
		const __m256i expStep = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_srai_epi32(_mm256_mullo_epi32(step, value), 15), 16), 16);
		step = _mm256_blendv_epi8(step, expStep, _mm256_and_si256(expo, dec));
		const __m256i stepped = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(value, step), zero), _mm256_set1_epi32(0x7FFF));
		__m256i level = _mm256_blendv_epi8(value, stepped, fill);
		counter = _mm256_andnot_si256(fill, counter);

		const __m256i sustain = _mm256_cmpeq_epi32(phase, _mm256_set1_epi32(V_ADSR::PHASE_SUSTAIN));
		const __m256i reached = _mm256_blendv_epi8(_mm256_xor_si256(_mm256_cmpgt_epi32(gTarget, level), ones),
			_mm256_xor_si256(_mm256_cmpgt_epi32(level, gTarget), ones), dec);
		__m256i nextPhase = _mm256_sub_epi32(phase, _mm256_andnot_si256(sustain, reached));
		const __m256i alive = _mm256_blendv_epi8(_mm256_cmpgt_epi32(_mm256_set1_epi32(5), nextPhase),
			_mm256_xor_si256(_mm256_cmpeq_epi32(level, zero), ones), sustain);
		Stepped8 o;
		o.Level = _mm256_blendv_epi8(value, _mm256_and_si256(level, alive), on);
		o.Counter = _mm256_blendv_epi8(gCounter, counter, on);
		nextPhase = _mm256_blendv_epi8(phase, _mm256_and_si256(nextPhase, alive), on);
		o.PhaseWord = _mm256_or_si256(_mm256_andnot_si256(byteMask, gPhaseWord), nextPhase);

		o.Captured = _mm256_and_si256(_mm256_srai_epi32(_mm256_mullo_epi32(o.Level, gSample), 15), on);
		o.EnvOut = _mm256_blendv_epi8(gEnvOut, o.Captured, on);
		const __m256i left = _mm256_srai_epi32(_mm256_mullo_epi32(gVolL, o.Captured), 15);
		const __m256i right = _mm256_srai_epi32(_mm256_mullo_epi32(gVolR, o.Captured), 15);
		acc[0] = _mm256_add_epi32(acc[0], _mm256_and_si256(left, route0));
		acc[1] = _mm256_add_epi32(acc[1], _mm256_and_si256(right, route1));
		acc[2] = _mm256_add_epi32(acc[2], _mm256_and_si256(left, route2));
		acc[3] = _mm256_add_epi32(acc[3], _mm256_and_si256(right, route3));

		// The pitch, modulated by the previous voice's output of this sample.
		const __m256i rotate = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
		const __m256i previous = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(o.EnvOut, rotate), _mm256_permutevar8x32_epi32(prevEnv, rotate), 0x01);
		prevEnv = o.EnvOut;
		const __m256i pitch = _mm256_and_si256(gPitchWord, _mm256_set1_epi32(0xFFFF));
		const __m256i modOn = _mm256_xor_si256(_mm256_cmpeq_epi32(gPitchMod, zero), ones);
		const __m256i modulated = _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_add_epi32(previous, _mm256_set1_epi32(0x8000)), pitch), 15);
		const __m256i limit = _mm256_set1_epi32(0x3FFF);
		const __m256i modClamped = _mm256_min_epi32(_mm256_max_epi32(modulated, zero), limit);
		const __m256i effective = _mm256_min_epi32(_mm256_blendv_epi8(pitch, modClamped, modOn), limit);
		const __m256i sum = _mm256_add_epi32(gPitchCounter, effective);
		o.PitchCounter = _mm256_and_si256(sum, _mm256_set1_epi32(0xFFF));
		o.Advance = _mm256_srli_epi32(sum, 12);
		return o;
	}

	void MixCoreBatchedAvx2(V_Core& c, int core, VoiceMixSums& sums)
	{
		for (const V_Voice& v : c.Voices)
			__builtin_prefetch(&_spu2mem[v.NextAddr & 0xFFFF8]);
		__m256i prevEnv = _mm256_setzero_si256();
		__m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
		for (int first = 0; first < 24; first += 8)
		{
			Gathered lo, hi;
			Gather4(c, first, lo);
			Gather4(c, first + 4, hi);
			const Stepped8 o = LanesAvx2(lo, hi, prevEnv, acc);
			const Stepped low = Half(o, false);
			Scatter4(c, first, lo, low);
			Scatter4(c, first + 4, hi, Half(o, true));
			if (first == 0)
				WriteCaptures(core, _mm_extract_epi32(low.Captured, 1), _mm_extract_epi32(low.Captured, 3));
		}
		const auto total = [](__m256i x) { return Total(_mm_add_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1))); };
		sums.DirectL += total(acc[0]);
		sums.DirectR += total(acc[1]);
		sums.EffectL += total(acc[2]);
		sums.EffectR += total(acc[3]);
	}
#pragma GCC pop_options

	// The wider lanes when the processor has them, decided once.
	const bool s_avx2 = __builtin_cpu_supports("avx2");
#endif
} // namespace

void StepVoice(int core, int voice, VoiceMixSums& sums)
{
	if (Cores[0].IrqEnable | Cores[1].IrqEnable)
		MixVoice<true>(Cores[core], core, voice, sums);
	else
		MixVoice<false>(Cores[core], core, voice, sums);
}

void StepCoreVoices(int core, VoiceMixSums& sums)
{
#if defined(__SSE4_1__)
	StepCoreVoicesBatched(core, s_avx2 ? 8 : 4, sums);
#else
	StepCoreVoicesOneByOne(core, sums);
#endif
}

void StepCoreVoicesBatched(int core, int lanes, VoiceMixSums& sums)
{
#if defined(__SSE4_1__)
	V_Core& c = Cores[core];
	lanes = lanes == 8 && s_avx2 ? 8 : 4;
	if (!(Cores[0].IrqEnable | Cores[1].IrqEnable) && !BatchReadsItsCapture(c, core, lanes)) [[likely]]
	{
		if (lanes == 8)
			MixCoreBatchedAvx2(c, core, sums);
		else
			MixCoreBatchedSse(c, core, sums);
		return;
	}
#else
	(void)lanes;
#endif
	StepCoreVoicesOneByOne(core, sums);
}

void StepCoreVoicesOneByOne(int core, VoiceMixSums& sums)
{
	V_Core& c = Cores[core];
	if (Cores[0].IrqEnable | Cores[1].IrqEnable)
	{
		for (int v = 0; v < 24; v++)
			MixVoice<true>(c, core, v, sums);
		return;
	}
	for (int v = 0; v < 24; v++)
		MixVoice<false>(c, core, v, sums);
}

void isa_native::UpdateNoise(V_Core& core)
{
	const u32 level = (0x8000u >> (core.NoiseClock >> 2)) << 16;
	const u32 fraction = noise_freq_add[core.NoiseClock & 3];
	core.NoiseCounter += 0x10000 + fraction;
	if ((core.NoiseCounter & 0xFFFF) >= 210)
		core.NoiseCounter += 0x10000 - fraction;
	if (core.NoiseCounter >= level)
	{
		core.NoiseCounter %= level;
		core.NoiseValue = (core.NoiseValue << 1) | noise_add[(core.NoiseValue >> 10) & 63];
	}
}
