// The voices: key on and off, the per-sample voice step with ADPCM decoding through the decoded-block
// cache, Gaussian interpolation and pitch modulation, and the noise generator.

#include "spu2/Defs.h"
#include "spu2/Envelope.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__SSE4_1__)
#include <smmintrin.h>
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

	template <bool Irq>
	[[gnu::always_inline]] inline void MixVoice(V_Core& core, int coreIdx, int voiceIdx, VoiceMixSums& sums)
	{
		V_Voice& v = core.Voices[voiceIdx];
		Spu2Rate::SweepStep(v.Volume.Left);
		Spu2Rate::SweepStep(v.Volume.Right);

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
			const u32 a = (voiceIdx == 1 ? Spu2Area::Voice1Out : Spu2Area::Voice3Out) + 0x800 * coreIdx + OutPos;
			VoiceIrq<Irq>(a);
			_spu2mem[a] = static_cast<u16>(captured);
		}

		const VoiceRoute& route = core.VoiceRouting[voiceIdx];
		sums.DirectL += left & route.DirectL;
		sums.DirectR += right & route.DirectR;
		sums.EffectL += left & route.EffectL;
		sums.EffectR += right & route.EffectR;
	}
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
