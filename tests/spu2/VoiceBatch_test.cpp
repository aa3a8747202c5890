// The voices stepped in batches against the same voices stepped one after another: random sample data,
// envelopes, volumes, pitches above and below the limit, pitch modulation, noise, voices playing the
// capture areas that voices 1 and 3 rewrite, and keys, register writes, address jumps and saves and
// loads between samples. Every voice sum of every sample, the voice records and sound RAM must agree.

#include "spu2/Defs.h"
#include "spu2/Savestate.h"
#include "tests/spu2/RecordingHost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

using namespace spu2test;

namespace
{

	constexpr u32 SampleFrom = 0x2800;
	constexpr u32 SampleTo = 0xA000;

	// An address a voice may play from: mostly sample data, sometimes a capture area of either core at
	// about the word being written now, so that a voice reads what voice 1 or 3 writes in the same sample.
	u32 PlayAddress(std::mt19937& rng)
	{
		if (rng() % 6 == 0)
			return 0x400 + 0x200 * (rng() % 2) + 0x800 * (rng() % 2) + ((OutPos + 8 * (rng() % 3)) & 0x1F8);
		return SampleFrom + 8 * (rng() % ((SampleTo - SampleFrom) / 8));
	}

	void VoiceRegister(int core, int voice, int param, u16 value)
	{
		Reg(0x400 * static_cast<u32>(core) + 16 * static_cast<u32>(voice) + 2 * static_cast<u32>(param), value);
	}

	void AddressRegister(int core, int voice, int which, u32 address)
	{
		const u32 at = 0x400 * static_cast<u32>(core) + 0x1C0 + 12 * static_cast<u32>(voice) + 4 * static_cast<u32>(which);
		Reg(at, static_cast<u16>(address >> 16));
		Reg(at + 2, static_cast<u16>(address));
	}

	u16 Pitch(std::mt19937& rng)
	{
		switch (rng() % 4)
		{
			case 0: return static_cast<u16>(rng()); // often above the limit
			case 1: return static_cast<u16>(0x3000 + rng() % 0x1800);
			default: return static_cast<u16>(rng() % 0x2000);
		}
	}

	void SetUpVoices(u32 seed)
	{
		ResetSpu2();
		std::mt19937 rng(seed);
		for (u32 w = 0x400; w < SampleTo; w++)
			_spu2mem[w] = static_cast<u16>(rng());
		for (u32 b = SampleFrom; b < SampleTo; b += 8)
		{
			u32 flags = 0;
			if (rng() % 10 == 0)
				flags |= 0x4;
			if (rng() % 12 == 0)
				flags |= rng() % 3 ? 0x3 : 0x1; // the end of a loop, or of the sample
			_spu2mem[b] = static_cast<u16>((rng() % 13) | ((rng() % 16) << 4) | (flags << 8));
		}
		for (int c = 0; c < 2; c++)
		{
			const u32 base = 0x400 * static_cast<u32>(c);
			for (u32 r = 0x188; r < 0x198; r += 2)
				Reg(base + r, static_cast<u16>(rng()));
			Reg(base + 0x180, static_cast<u16>(rng()));
			Reg(base + 0x182, static_cast<u16>(rng()));
			Reg(base + 0x184, static_cast<u16>(rng() & rng()));
			Reg(base + 0x186, static_cast<u16>(rng() & rng()));
			for (int v = 0; v < 24; v++)
			{
				VoiceRegister(c, v, 0, static_cast<u16>(rng()));
				VoiceRegister(c, v, 1, static_cast<u16>(rng()));
				VoiceRegister(c, v, 2, Pitch(rng));
				VoiceRegister(c, v, 3, static_cast<u16>(rng()));
				VoiceRegister(c, v, 4, static_cast<u16>(rng()));
				AddressRegister(c, v, 0, PlayAddress(rng));
			}
			Cores[c].NoiseClock = static_cast<u8>(rng() % 64);
			Cores[c].Voices[0].PitchMod = 1; // no register sets it, a loaded state may: voice 0 ignores it
			StartVoices(c, static_cast<u32>(rng()) | static_cast<u32>(rng()));
		}
	}

	// A save and a load of the whole SPU2: the voices go out to their records and come back.
	void SaveAndLoad()
	{
		static std::vector<u8> block(SPU2Savestate::BlockSize);
		SPU2Savestate::FreezeIt(block.data());
		ASSERT_EQ(SPU2Savestate::ThawIt(block.data(), block.size()), 0);
	}

	// Between two samples: keys on and off, a voice register, modulation and noise, an address jump, now
	// and then a save and load.
	void Disturb(std::mt19937& rng)
	{
		const int c = static_cast<int>(rng() % 2);
		const int v = static_cast<int>(rng() % 24);
		switch (rng() % 64)
		{
			case 0: StartVoices(c, (1u << v) | (1u << (rng() % 24))); break;
			case 1: StopVoices(c, (1u << v) | static_cast<u32>(rng() & rng() & 0xFFFFFF)); break;
			case 2:
			case 3:
			case 4:
				VoiceRegister(c, v, static_cast<int>(rng() % 6), static_cast<u16>(rng())); // level up to 0xFFFF too
				break;
			case 5: VoiceRegister(c, v, 2, Pitch(rng)); break;
			case 6: Reg(0x400 * static_cast<u32>(c) + 0x180 + 2 * (rng() % 4), static_cast<u16>(rng())); break;
			case 7:
				AddressRegister(c, v, 2, PlayAddress(rng)); // the next address
				break;
			case 8:
				AddressRegister(c, v, rng() % 2, PlayAddress(rng)); // the start or the loop address
				break;
			case 9:
			case 10:
			{
				// A key on at the block that voice 1 or 3 writes into in the coming sample: the voice decodes
				// that block in the same sample.
				const u32 area = 0x400 + 0x200 * (rng() % 2) + 0x800 * static_cast<u32>(c);
				const int later = 2 + static_cast<int>(rng() % 8);
				AddressRegister(c, later, 0, (area + OutPos) & ~7u);
				StartVoices(c, 1u << later);
				break;
			}
			case 11:
				if (rng() % 4 == 0)
					SaveAndLoad();
				break;
			default: break;
		}
	}

	struct Played
	{
		std::vector<VoiceMixSums> sums;
		std::vector<u8> cores;
		std::vector<u16> mem;
	};

	Played Play(void (*step)(int, VoiceMixSums&), u32 seed, int samples)
	{
		std::mt19937 rng(seed ^ 0x9E3779B9u);
		Played p;
		for (int n = 0; n < samples; n++)
		{
			Disturb(rng);
			for (int c = 0; c < 2; c++)
			{
				VoiceMixSums s{};
				step(c, s);
				p.sums.push_back(s);
				isa_native::UpdateNoise(Cores[c]);
			}
			OutPos = (OutPos + 1) & 0x1FF;
		}
		const u8* cores = reinterpret_cast<const u8*>(Cores);
		p.cores.assign(cores, cores + sizeof(Cores));
		p.mem.assign(_spu2mem, _spu2mem + SPU2_RAM_WORDS);
		return p;
	}

	bool Same(const VoiceMixSums& a, const VoiceMixSums& b)
	{
		return a.DirectL == b.DirectL && a.DirectR == b.DirectR && a.EffectL == b.EffectL && a.EffectR == b.EffectR;
	}

	void Restore(const std::vector<u8>& cores, const std::vector<u16>& mem, const std::vector<PcmCacheEntry>& cache, u16 outPos)
	{
		std::memcpy(static_cast<void*>(Cores), cores.data(), sizeof(Cores));
		std::memcpy(_spu2mem, mem.data(), sizeof(_spu2mem));
		std::memcpy(pcm_cache_data, cache.data(), sizeof(pcm_cache_data));
		OutPos = outPos;
	}

	void ExpectSame(const Played& batched, const Played& single, u32 seed, int lanes)
	{
		size_t heard = 0;
		for (size_t i = 0; i < single.sums.size(); i++)
		{
			const VoiceMixSums& a = batched.sums[i];
			const VoiceMixSums& b = single.sums[i];
			ASSERT_TRUE(Same(a, b)) << lanes << " lanes, seed " << seed << ", sample " << i / 2 << " of core " << i % 2 << ": "
									<< a.DirectL << " " << a.DirectR << " " << a.EffectL << " " << a.EffectR << " vs "
									<< b.DirectL << " " << b.DirectR << " " << b.EffectL << " " << b.EffectR;
			heard += (b.DirectL | b.DirectR | b.EffectL | b.EffectR) != 0;
		}
		EXPECT_GT(heard, single.sums.size() / 2) << "seed " << seed << ": the voices are heard";
		for (size_t at = 0; at < single.cores.size(); at++)
			ASSERT_EQ(batched.cores[at], single.cores[at]) << lanes << " lanes, seed " << seed << ": core byte " << at;
		for (u32 w = 0; w < SPU2_RAM_WORDS; w++)
			ASSERT_EQ(batched.mem[w], single.mem[w]) << lanes << " lanes, seed " << seed << ": sound RAM word " << std::hex << w;
	}

	TEST(Spu2VoiceBatches, BatchedStepGivesEverySampleAndStateOfTheOneByOneStep)
	{
		if (!__builtin_cpu_supports("avx2"))
			std::printf("this processor has no AVX2: the batches of eight run as batches of four\n");
		constexpr int samples = 6000;
		std::vector<u8> cores(sizeof(Cores));
		std::vector<u16> mem(SPU2_RAM_WORDS);
		std::vector<PcmCacheEntry> cache(PCM_CACHE_BLOCKS);
		const auto four = [](int c, VoiceMixSums& s) { StepCoreVoicesBatched(c, 4, s); };
		const auto eight = [](int c, VoiceMixSums& s) { StepCoreVoicesBatched(c, 8, s); };
		for (u32 seed = 1; seed <= 6; seed++)
		{
			SetUpVoices(seed);
			std::memcpy(cores.data(), static_cast<const void*>(Cores), sizeof(Cores));
			std::memcpy(mem.data(), _spu2mem, sizeof(_spu2mem));
			std::memcpy(cache.data(), pcm_cache_data, sizeof(pcm_cache_data));
			const u16 outPos = OutPos;

			const Played single = Play(StepCoreVoicesOneByOne, seed, samples);
			Restore(cores, mem, cache, outPos);
			ExpectSame(Play(four, seed, samples), single, seed, 4);
			Restore(cores, mem, cache, outPos);
			ExpectSame(Play(eight, seed, samples), single, seed, 8);
			if (HasFatalFailure())
				return;
		}
	}

} // namespace
