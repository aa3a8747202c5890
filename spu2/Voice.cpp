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
	constexpr s32 tbl_XA_Factor[16][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
		{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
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

void V_Voice::Start() const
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

void V_Voice::Stop() const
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
	[[gnu::always_inline]] inline void StopVoice(VoiceBank& b, int i)
	{
		b.AdsrValue[i] = 0;
		b.AdsrPhase[i] = V_ADSR::PHASE_STOPPED;
	}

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
	void LookupBlock(VoiceBank& b, int i)
	{
		PcmCacheEntry& e = pcm_cache_data[(b.NextAddr[i] >> 3) & (PCM_CACHE_BLOCKS - 1)];
		b.DecodedBlock[i] = e.Sampledata;
		if (e.Validated && e.Prev1 == b.Hist1[i] && e.Prev2 == b.Hist2[i])
		{
			b.Hist1[i] = e.Sampledata[27];
			b.Hist2[i] = e.Sampledata[26];
			return;
		}
		const u32 block = b.NextAddr[i] & 0xFFFF8;
		if (block >= Spu2Area::CachedFrom)
		{
			e.Validated = true;
			e.Prev1 = b.Hist1[i];
			e.Prev2 = b.Hist2[i];
		}
		DecodeBlock(e.Sampledata, GetMemPtr(block), b.Hist1[i], b.Hist2[i]);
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

	// The block header's flags and loop address.
	template <bool Irq>
	[[gnu::always_inline]] inline void ReadHeader(VoiceBank& b, int i)
	{
		VoiceIrq<Irq>(b.NextAddr[i] & 0xFFFF8);
		const u16 header = _spu2mem[b.NextAddr[i] & 0xFFFF8];
		b.BlockFlags[i] = static_cast<u8>(header >> 8);
		if ((header & 0x400) && !b.LoopLocked[i])
			b.LoopAddr[i] = b.NextAddr[i] & 0xFFFF8;
	}

	// The refill of the sample ring with the walk of the voice's address, once the ring runs low.
	template <bool Irq>
	[[gnu::always_inline]] inline void RefillRing(V_Core& core, int i)
	{
		VoiceBank& b = core.Voices;
		if (b.AdsrPhase[i] != V_ADSR::PHASE_STOPPED)
		{
			if (!b.DecodedBlock[i])
				LookupBlock(b, i);
			FillRing(b.SampleRing[i], b.RingWrite[i], b.DecodedBlock[i] + (b.NextAddr[i] & 7) * 4 - 4);
		}
		b.RingWrite[i] += 4;
		VoiceIrq<Irq>(b.NextAddr[i]);
		b.NextAddr[i] = (b.NextAddr[i] + 1) & SPU2_ADDR_MASK;
		if ((b.NextAddr[i] & 7) == 0)
		{
			if (b.BlockFlags[i] & 1)
			{
				core.Regs.ENDX |= 1u << i;
				b.NextAddr[i] = b.LoopAddr[i];
				if (!(b.BlockFlags[i] & 2))
					StopVoice(b, i);
			}
			VoiceIrq<Irq>(b.NextAddr[i]);
			b.NextAddr[i] = (b.NextAddr[i] + 1) & SPU2_ADDR_MASK;
			b.DecodedBlock[i] = nullptr;
		}
	}

	bool RingRunsLow(const VoiceBank& b, int i)
	{
		return static_cast<s32>(b.RingWrite[i] - b.RingRead[i]) <= 12;
	}

	// The front of a voice step: the volume sweeps, the block header, the ring. Everything here reads
	// sound RAM.
	template <bool Irq>
	[[gnu::always_inline]] inline void FetchVoice(V_Core& core, int i)
	{
		VoiceBank& b = core.Voices;
		const V_VoiceSlide left{b.VolReg[0][i], b.VolCounter[0][i], b.VolValue[0][i]};
		const V_VoiceSlide right{b.VolReg[1][i], b.VolCounter[1][i], b.VolValue[1][i]};
		Spu2Rate::SweepStep(left);
		Spu2Rate::SweepStep(right);
		ReadHeader<Irq>(b, i);
		if (RingRunsLow(b, i))
			RefillRing<Irq>(core, i);
	}

	u32 CaptureAddress(int coreIdx, int voiceIdx)
	{
		return (voiceIdx == 1 ? Spu2Area::Voice1Out : Spu2Area::Voice3Out) + 0x800 * coreIdx + OutPos;
	}

	template <bool Irq>
	[[gnu::always_inline]] inline void MixVoice(V_Core& core, int coreIdx, int voiceIdx, VoiceMixSums& sums)
	{
		VoiceBank& b = core.Voices;
		const int i = voiceIdx;
		FetchVoice<Irq>(core, i);

		s32 left = 0;
		s32 right = 0;
		s32 captured = 0;
		if (b.AdsrPhase[i] != V_ADSR::PHASE_STOPPED)
		{
			s32 sample;
			if (b.NoiseOn[i])
				sample = static_cast<s16>(core.NoiseValue);
			else
			{
				sample = Interpolate(b.SampleRing[i], b.RingRead[i], interpTable[(b.PitchCounter[i] >> 4) & 0xFF]);
			}
			if (!Spu2Rate::AdsrStep(b, i))
				StopVoice(b, i);
			b.EnvOut[i] = (b.AdsrValue[i] * sample) >> 15;
			captured = b.EnvOut[i];
			left = (b.VolValue[0][i] * b.EnvOut[i]) >> 15;
			right = (b.VolValue[1][i] * b.EnvOut[i]) >> 15;
		}

		s32 pitch = static_cast<u16>(b.Pitch[i]);
		if (voiceIdx > 0 && b.PitchMod[i])
		{
			const u32 factor = static_cast<u32>(core.Voices.EnvOut[voiceIdx - 1] + 0x8000);
			const s32 modulated = static_cast<s32>(factor * static_cast<u32>(pitch)) >> 15;
			pitch = std::clamp(modulated, 0, 0x3FFF);
		}
		pitch = std::min(pitch, 0x3FFF);
		const u32 s = b.PitchCounter[i] + static_cast<u32>(pitch);
		b.PitchCounter[i] = s & 0xFFF;
		b.RingRead[i] += s >> 12;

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

	// The batched step runs the fronts of all the core's voices first (sweeps, block headers, ring
	// refills in voice order), then the rest of the step (interpolation, envelope, volumes, pitch,
	// routing) in lanes, batch after batch, and writes the capture areas of voices 1 and 3 after the
	// first batch. A voice after voice 1 or 3 whose front reads the block holding that voice's capture
	// word this sample would see the word before it was written: the core then steps its voices one by
	// one.
	bool FrontReadsACapture(const V_Core& c, int core)
	{
		const u32 a1 = CaptureAddress(core, 1) & 0xFFFF8;
		const u32 a3 = CaptureAddress(core, 3) & 0xFFFF8;
		bool hit = false;
		for (int v = 2; v < 24; v++)
		{
			const u32 block = c.Voices.NextAddr[v] & 0xFFFF8;
			hit |= block == a1 || (v >= 4 && block == a3);
		}
		return hit;
	}

	// The lane helpers below take and give vectors by value; they are always inlined, so no call
	// crosses the calling convention that the warning is about (it is given at the end of the file,
	// so it stays off to the end).
#pragma GCC diagnostic ignored "-Wpsabi"

	// The lanes of a batch of N voices, as the compiler's generic vectors: the same code gives the
	// 4-lane form and, compiled for the wider registers, the 8-lane one.
	template <int N>
	struct Lanes
	{
		typedef s32 I __attribute__((vector_size(4 * N)));
		typedef u32 U __attribute__((vector_size(4 * N)));
		typedef float F __attribute__((vector_size(4 * N)));
		typedef s32 Q __attribute__((vector_size(16)));
		typedef s16 H __attribute__((vector_size(8)));
	};

	template <typename V, typename T>
	[[gnu::always_inline]] inline V LoadLanes(const T* p)
	{
		V v;
		std::memcpy(&v, p, sizeof v);
		return v;
	}

	template <typename T, typename V>
	[[gnu::always_inline]] inline void StoreLanes(T* p, const V& v)
	{
		std::memcpy(p, &v, sizeof v);
	}

	template <typename V>
	[[gnu::always_inline]] inline V Max(V a, V b)
	{
		return a > b ? a : b;
	}

	template <typename V>
	[[gnu::always_inline]] inline V Min(V a, V b)
	{
		return a < b ? a : b;
	}

	// The lanes set in a mask, as bits; the wider form takes its halves, as the sign-bit gather of the
	// base instruction set has four lanes.
	template <int N, typename V>
	[[gnu::always_inline]] inline u32 Bits(V m)
	{
		typedef float Q __attribute__((vector_size(16)));
		if constexpr (N == 8)
			return static_cast<u32>(__builtin_ia32_movmskps((Q)__builtin_shufflevector(m, m, 0, 1, 2, 3)) |
				(__builtin_ia32_movmskps((Q)__builtin_shufflevector(m, m, 4, 5, 6, 7)) << 4));
		else
			return static_cast<u32>(__builtin_ia32_movmskps((Q)m));
	}

	// 2^e for small exponents in each lane, truncated to an integer: 0 for e < 0.
	template <int N>
	[[gnu::always_inline]] inline typename Lanes<N>::I PowerOfTwo(typename Lanes<N>::I e)
	{
		using L = Lanes<N>;
		return __builtin_convertvector((typename L::F)((e + 127) << 23), typename L::I);
	}

	// The volume sweeps of N voices from `first`: a swept volume's counter moves by its rate, and the
	// rare counter that fills moves its level through the one-voice code.
	template <int N>
	[[gnu::always_inline]] inline void SweepLanes(VoiceBank& b, int first)
	{
		using I = typename Lanes<N>::I;
		using U = typename Lanes<N>::U;
		for (int side = 0; side < 2; side++)
		{
			const I reg = LoadLanes<I>(&b.VolReg[side][first]);
			const I value = LoadLanes<I>(&b.VolValue[side][first]);
			U counter = LoadLanes<U>(&b.VolCounter[side][first]);
			const I on = (reg & 0x8000) != 0;
			const I shift = (reg >> 2) & 0x1F;
			I inc = PowerOfTwo<N>(15 - Max<I>(shift - 11, I{} + 0));
			const I nearTop = ((reg & 0x6000) == 0x4000) & (value > 0x6000);
			inc = nearTop ? inc >> 2 : inc;
			// The slowest rates keep a zero increment: such a sweep stands still.
			const I still = (shift == 31) | ((reg & 3) == 3);
			inc = ((inc == 0) & ~still) ? I{} + 1 : inc;
			counter += (U)(inc & on);
			StoreLanes(&b.VolCounter[side][first], counter);
			const u32 fill = Bits<N>(on & (counter >= 0x8000u));
			if (fill != 0) [[unlikely]]
			{
				for (int k = 0; k < N; k++)
				{
					const V_Voice voice = b[first + k];
					if (fill & (1u << k))
						Spu2Rate::SweepFill(side == 0 ? voice.Volume.Left : voice.Volume.Right);
				}
			}
		}
	}

	// The fronts of all the core's voices: sweeps and block headers, then the ring refills in voice
	// order.
	template <int N>
	[[gnu::always_inline]] inline void FrontLanes(V_Core& core)
	{
		using I = typename Lanes<N>::I;
		VoiceBank& b = core.Voices;
		for (int first = 0; first < 24; first += N)
			SweepLanes<N>(b, first);
		for (int v = 0; v < 24; v++)
		{
			const u32 at = b.NextAddr[v] & 0xFFFF8;
			const u16 header = _spu2mem[at];
			b.BlockFlags[v] = static_cast<u8>(header >> 8);
			if ((header & 0x400) && !b.LoopLocked[v])
				b.LoopAddr[v] = at;
		}
		u32 low = 0;
		for (int first = 0; first < 24; first += N)
		{
			const I pending = LoadLanes<I>(&b.RingWrite[first]) - LoadLanes<I>(&b.RingRead[first]);
			low |= Bits<N>(pending <= 12) << first;
		}
		while (low != 0)
		{
			const int v = std::countr_zero(low);
			low &= low - 1;
			RefillRing<false>(core, v);
		}
	}

	// The interpolated samples of four voices from `first`: each voice's four ring samples against its
	// Gaussian row, turned so that lane j holds voice j's.
	template <int N>
	[[gnu::always_inline]] inline typename Lanes<N>::Q Interpolate4(const VoiceBank& b, int first)
	{
		using Q = typename Lanes<N>::Q;
		Q taps[4], coefs[4];
#pragma GCC unroll 4
		for (int k = 0; k < 4; k++)
		{
			const int v = first + k;
			const u32 at = b.RingRead[v] & 31;
			const s32* ring = b.SampleRing[v];
			if (at <= 28) [[likely]]
				taps[k] = LoadLanes<Q>(ring + at);
			else
				taps[k] = Q{ring[at], ring[(at + 1) & 31], ring[(at + 2) & 31], ring[(at + 3) & 31]};
			coefs[k] = (Q)_mm_cvtepi16_epi32(
				_mm_loadl_epi64(reinterpret_cast<const __m128i*>(interpTable[(b.PitchCounter[v] >> 4) & 0xFF].data())));
		}
		// Lane j of p[k] is voice k's product of tap j: turn the four, so that the sum of the rows
		// gives each voice its sample in its lane.
		Q p[4];
#pragma GCC unroll 4
		for (int k = 0; k < 4; k++)
			p[k] = (taps[k] * coefs[k]) >> 15;
		const Q t0 = __builtin_shufflevector(p[0], p[1], 0, 4, 1, 5);
		const Q t1 = __builtin_shufflevector(p[0], p[1], 2, 6, 3, 7);
		const Q t2 = __builtin_shufflevector(p[2], p[3], 0, 4, 1, 5);
		const Q t3 = __builtin_shufflevector(p[2], p[3], 2, 6, 3, 7);
		const Q r0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
		const Q r1 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
		const Q r2 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
		const Q r3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
		return r0 + r1 + r2 + r3;
	}

	template <int N>
	[[gnu::always_inline]] inline typename Lanes<N>::I InterpolateLanes(const VoiceBank& b, int first)
	{
		if constexpr (N == 8)
			return __builtin_shufflevector(Interpolate4<N>(b, first), Interpolate4<N>(b, first + 4), 0, 1, 2, 3, 4, 5, 6, 7);
		else
			return Interpolate4<N>(b, first);
	}

	// The lane masks of the route: each field of VoiceRoute across the voices, from the records turned
	// about.
	template <int N>
	[[gnu::always_inline]] inline void RouteLanes(const V_Core& core, int first, typename Lanes<N>::I (&route)[4])
	{
		using I = typename Lanes<N>::I;
		static_assert(sizeof(VoiceRoute) == 16);
		const s32* r = &core.VoiceRouting[first].DirectL;
		if constexpr (N == 8)
		{
			// Two records a vector: voices 0-1, 2-3, 4-5, 6-7.
			const I a = LoadLanes<I>(r), b = LoadLanes<I>(r + 8), c = LoadLanes<I>(r + 16), d = LoadLanes<I>(r + 24);
			// Within each half, fields of voices k, k+2 side by side: then one pass across the halves.
			const I ab0 = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);   // DL0 DL2 DR0 DR2 DL1 DL3 DR1 DR3
			const I ab1 = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15); // EL0 EL2 ER0 ER2 EL1 EL3 ER1 ER3
			const I cd0 = __builtin_shufflevector(c, d, 0, 8, 1, 9, 4, 12, 5, 13);
			const I cd1 = __builtin_shufflevector(c, d, 2, 10, 3, 11, 6, 14, 7, 15);
			route[0] = __builtin_shufflevector(ab0, cd0, 0, 4, 1, 5, 8, 12, 9, 13);
			route[1] = __builtin_shufflevector(ab0, cd0, 2, 6, 3, 7, 10, 14, 11, 15);
			route[2] = __builtin_shufflevector(ab1, cd1, 0, 4, 1, 5, 8, 12, 9, 13);
			route[3] = __builtin_shufflevector(ab1, cd1, 2, 6, 3, 7, 10, 14, 11, 15);
		}
		else
		{
			const I a = LoadLanes<I>(r), b = LoadLanes<I>(r + 4), c = LoadLanes<I>(r + 8), d = LoadLanes<I>(r + 12);
			const I t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
			const I t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
			const I t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
			const I t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
			route[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
			route[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
			route[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
			route[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
		}
	}

	// The step past the front for N voices from `first`, loaded from and stored to the bank: the
	// interpolated sample, the envelope, the output with its routing, and the pitch. `prevEnv` holds
	// the previous batch's outputs; its last lane modulates this batch's first voice. Gives the outputs
	// (zero for voices that are off).
	template <int N>
	[[gnu::always_inline]] inline typename Lanes<N>::I StepLanes(
		V_Core& core, int first, typename Lanes<N>::I& prevEnv, typename Lanes<N>::I (&acc)[4])
	{
		using I = typename Lanes<N>::I;
		using U = typename Lanes<N>::U;
		VoiceBank& b = core.Voices;
		const I zero = I{} + 0;

		I sample = InterpolateLanes<N>(b, first);
		const I noise = LoadLanes<I>(&b.NoiseOn[first]) != 0;
		sample = noise ? I{} + static_cast<s16>(core.NoiseValue) : sample;

		const I phase = LoadLanes<I>(&b.AdsrPhase[first]);
		const I on = phase != 0;
		const I value = LoadLanes<I>(&b.AdsrValue[first]);
		const U counter0 = LoadLanes<U>(&b.AdsrCounter[first]);
		I rates = LoadLanes<I>(&b.PhaseRates[0][first]);
		I target = LoadLanes<I>(&b.PhaseTarget[0][first]);
#pragma GCC unroll 3
		for (int p = 2; p < 5; p++)
		{
			const I at = phase == p;
			rates = at ? LoadLanes<I>(&b.PhaseRates[p - 1][first]) : rates;
			target = at ? LoadLanes<I>(&b.PhaseTarget[p - 1][first]) : target;
		}
		const I dec = (rates & 0xFF) != 0;
		const I expo = ((rates >> 8) & 0xFF) != 0;
		const I shift = (rates >> 16) & 0xFF;
		const I rateStep = rates >> 24;

		// The envelope: the counter, the level step when it fills, the phase's end.
		I inc = PowerOfTwo<N>(15 - Max<I>(shift - 11, zero));
		inc = (~dec & expo & (value > 0x6000)) ? inc >> 2 : inc;
		inc = Max<I>(inc, zero + 1);
		U counter = counter0 + (U)inc;
		const I fill = counter >= 0x8000u;
		I step = rateStep * PowerOfTwo<N>(Max<I>(11 - shift, zero));
		const I expStep = ((step * value) >> 15) << 16 >> 16;
		step = (expo & dec) ? expStep : step;
		const I stepped = Min<I>(Max<I>(value + step, zero), zero + 0x7FFF);
		const I level = fill ? stepped : value;
		counter = fill ? U{} : counter;

		const I sustain = phase == static_cast<s32>(V_ADSR::PHASE_SUSTAIN);
		const I reached = dec ? level <= target : level >= target;
		I nextPhase = phase - (~sustain & reached);
		const I alive = sustain ? level != 0 : nextPhase < 5;
		const I newLevel = on ? (level & alive) : value;
		StoreLanes(&b.AdsrValue[first], newLevel);
		StoreLanes(&b.AdsrCounter[first], on ? counter : counter0);
		StoreLanes(&b.AdsrPhase[first], on ? (nextPhase & alive) : phase);

		const I captured = ((newLevel * sample) >> 15) & on;
		const I envOut = on ? captured : LoadLanes<I>(&b.EnvOut[first]);
		StoreLanes(&b.EnvOut[first], envOut);
		const I left = (LoadLanes<I>(&b.VolValue[0][first]) * captured) >> 15;
		const I right = (LoadLanes<I>(&b.VolValue[1][first]) * captured) >> 15;
		I route[4];
		RouteLanes<N>(core, first, route);
		acc[0] += left & route[0];
		acc[1] += right & route[1];
		acc[2] += left & route[2];
		acc[3] += right & route[3];

		// The pitch, modulated by the previous voice's output of this sample. Voice 0 meets the zero
		// that the first batch's previous output starts with, and (0x8000 * pitch) >> 15 leaves its
		// pitch as it is.
		I previous;
		if constexpr (N == 8)
			previous = __builtin_shufflevector(envOut, prevEnv, 15, 0, 1, 2, 3, 4, 5, 6);
		else
			previous = __builtin_shufflevector(envOut, prevEnv, 7, 0, 1, 2);
		prevEnv = envOut;
		const I pitch = LoadLanes<I>(&b.Pitch[first]) & 0xFFFF;
		const I modOn = LoadLanes<I>(&b.PitchMod[first]) != 0;
		const I modulated = (I)((U)(previous + 0x8000) * (U)pitch) >> 15;
		const I limit = zero + 0x3FFF;
		const I effective = Min<I>(modOn ? Min<I>(Max<I>(modulated, zero), limit) : pitch, limit);
		const U sum = LoadLanes<U>(&b.PitchCounter[first]) + (U)effective;
		StoreLanes(&b.PitchCounter[first], sum & 0xFFF);
		StoreLanes(&b.RingRead[first], LoadLanes<U>(&b.RingRead[first]) + (sum >> 12));
		return captured;
	}

	template <int N>
	[[gnu::always_inline]] inline s32 Total(typename Lanes<N>::I x)
	{
		using Q = typename Lanes<N>::Q;
		Q q;
		if constexpr (N == 8)
			q = __builtin_shufflevector(x, x, 0, 1, 2, 3) + __builtin_shufflevector(x, x, 4, 5, 6, 7);
		else
			q = x;
		q += __builtin_shufflevector(q, q, 2, 3, 0, 1);
		q += __builtin_shufflevector(q, q, 1, 0, 3, 2);
		return q[0];
	}

	template <int N>
	[[gnu::always_inline]] inline void MixCoreLanes(V_Core& c, int core, VoiceMixSums& sums)
	{
		using I = typename Lanes<N>::I;
		I prevEnv = I{} + 0;
		I acc[4] = {prevEnv, prevEnv, prevEnv, prevEnv};
		FrontLanes<N>(c);
		for (int first = 0; first < 24; first += N)
		{
			const I captured = StepLanes<N>(c, first, prevEnv, acc);
			if (first == 0)
			{
				_spu2mem[CaptureAddress(core, 1)] = static_cast<u16>(captured[1]);
				_spu2mem[CaptureAddress(core, 3)] = static_cast<u16>(captured[3]);
			}
		}
		sums.DirectL += Total<N>(acc[0]);
		sums.DirectR += Total<N>(acc[1]);
		sums.EffectL += Total<N>(acc[2]);
		sums.EffectR += Total<N>(acc[3]);
	}

	[[gnu::noinline]] void MixCoreLanes4(V_Core& c, int core, VoiceMixSums& sums)
	{
		MixCoreLanes<4>(c, core, sums);
	}

#if defined(__GNUC__) && defined(__x86_64__)
	// The same step for eight voices at once, where the processor has the wider lanes.
	[[gnu::noinline, gnu::target("avx2")]] void MixCoreLanes8(V_Core& c, int core, VoiceMixSums& sums)
	{
		MixCoreLanes<8>(c, core, sums);
	}

	// The wider lanes when the processor has them, decided once.
	const bool s_avx2 = __builtin_cpu_supports("avx2");
#else
	void MixCoreLanes8(V_Core& c, int core, VoiceMixSums& sums)
	{
		MixCoreLanes<4>(c, core, sums);
	}
	const bool s_avx2 = false;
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
	StepCoreVoicesBatched(core, s_avx2 ? 8 : 4, sums);
}

void StepCoreVoicesBatched(int core, int lanes, VoiceMixSums& sums)
{
	V_Core& c = Cores[core];
	lanes = lanes == 8 && s_avx2 ? 8 : 4;
	if (!(Cores[0].IrqEnable | Cores[1].IrqEnable) && !FrontReadsACapture(c, core)) [[likely]]
	{
		if (lanes == 8)
			MixCoreLanes8(c, core, sums);
		else
			MixCoreLanes4(c, core, sums);
		return;
	}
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
