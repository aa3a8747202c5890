// The rate rules of the envelope and the volume sweeps, inline for the voice step; the members of
// V_ADSR and V_VolumeSlide call the same code.
#pragma once

#include "spu2/Defs.h"

#include <algorithm>

namespace Spu2Rate
{
	// The counter increment of a rate: shifts above 11 slow the counter.
	inline s32 RateInc(int shift)
	{
		return 0x8000 >> std::max(0, shift - 11);
	}

	// The level step of a rate: shifts below 11 enlarge it.
	inline s32 RateStep(int shift, int step)
	{
		return step * (1 << std::max(0, 11 - shift));
	}

	// The step of an exponential decrease shrinks with the level.
	inline s32 ExponentialDecrease(s32 step, s32 value)
	{
		return static_cast<s16>((step * value) >> 15);
	}

	// One sample of voice i's active envelope; false when it has ended. The level step is worked out
	// only when the counter fills.
	[[gnu::always_inline]] inline bool AdsrStep(VoiceBank& b, int i)
	{
		const u32 phase = b.AdsrPhase[i];
		const u32 rates = b.PhaseRates[phase - 1][i];
		const bool decrease = rates & 0xFF;
		const bool exponential = (rates >> 8) & 0xFF;
		const int shift = (rates >> 16) & 0xFF;
		const int rateStep = static_cast<s8>(rates >> 24);
		const s32 target = b.PhaseTarget[phase - 1][i];
		s32 inc = RateInc(shift);
		if (exponential && !decrease && b.AdsrValue[i] > 0x6000)
			inc >>= 2;
		b.AdsrCounter[i] += static_cast<u32>(std::max(inc, 1));
		if (b.AdsrCounter[i] >= 0x8000)
		{
			s32 step = RateStep(shift, rateStep);
			if (exponential && decrease)
				step = ExponentialDecrease(step, b.AdsrValue[i]);
			b.AdsrValue[i] = std::clamp(b.AdsrValue[i] + step, 0, 0x7FFF);
			b.AdsrCounter[i] = 0;
		}
		if (phase == V_ADSR::PHASE_SUSTAIN)
			return b.AdsrValue[i] != 0;
		if (decrease ? b.AdsrValue[i] <= target : b.AdsrValue[i] >= target)
			b.AdsrPhase[i]++;
		return b.AdsrPhase[i] < 5;
	}

	inline bool AdsrStep(const V_ADSR& env)
	{
		return AdsrStep(env.Bank, env.Voice);
	}

	// Slide: a V_VolumeSlide or a voice's V_VoiceSlide.
	template <typename Slide>
	[[gnu::noinline]] inline void SweepFill(Slide& slide)
	{
		const u16 reg = static_cast<u16>(slide.RegValue);
		const bool exponential = reg & 0x4000;
		const bool decreasing = reg & 0x2000;
		const bool inverted = reg & 0x1000;
		const int step0 = reg & 3;
		s32 step = RateStep((reg >> 2) & 0x1F, decreasing ? -8 + step0 : 7 - step0);
		if (exponential && decreasing)
			step = ExponentialDecrease(step, slide.Value);
		slide.Counter = 0;
		if (inverted && !(decreasing && exponential))
			step = -step;
		if (!decreasing)
			slide.Value = std::clamp(slide.Value + step, -0x8000, 0x7FFF);
		else if (!exponential)
			slide.Value = inverted ? std::clamp(slide.Value + step, -0x8000, 0) : std::clamp(slide.Value + step, 0, 0x7FFF);
		else
			slide.Value = std::clamp(slide.Value + step, 0, 0x7FFF);
	}

	// One sample of a volume sweep; nothing for a fixed volume. The level moves when the counter fills.
	template <typename Slide>
	inline void SweepStep(Slide& slide)
	{
		const u16 reg = static_cast<u16>(slide.RegValue);
		if (!(reg & 0x8000))
			return;
		const int shift = (reg >> 2) & 0x1F;
		s32 inc = RateInc(shift);
		if ((reg & 0x6000) == 0x4000 && slide.Value > 0x6000) // exponential increase near the top
			inc >>= 2;
		// The slowest rates keep a zero increment: such a sweep stands still.
		if (inc < 1 && shift != 31 && (reg & 3) != 3)
			inc = 1;
		slide.Counter += static_cast<u32>(inc);
		if (slide.Counter >= 0x8000)
			SweepFill(slide);
	}

	// A volume register written: a fixed volume takes its level at once.
	template <typename Slide>
	inline void SweepSet(Slide& slide, u16 value)
	{
		slide.RegValue = value;
		if (!(value & 0x8000))
			slide.Value = static_cast<s16>(static_cast<u16>(value << 1));
	}
} // namespace Spu2Rate
