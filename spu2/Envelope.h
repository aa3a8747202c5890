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

	// One sample of an active envelope; false when it has ended. The level step is worked out only
	// when the counter fills.
	[[gnu::always_inline]] inline bool AdsrStep(const V_ADSR& env)
	{
		const V_ADSRPhase p = env.PhaseRecord(env.Phase);
		s32 inc = RateInc(p.Shift);
		if (p.Exponential && !p.Decrease && env.Value > 0x6000)
			inc >>= 2;
		env.Counter += static_cast<u32>(std::max(inc, 1));
		if (env.Counter >= 0x8000)
		{
			s32 step = RateStep(p.Shift, p.Step);
			if (p.Exponential && p.Decrease)
				step = ExponentialDecrease(step, env.Value);
			env.Value = std::clamp(env.Value + step, 0, 0x7FFF);
			env.Counter = 0;
		}
		if (env.Phase == V_ADSR::PHASE_SUSTAIN)
			return env.Value != 0;
		if (p.Decrease ? env.Value <= p.Target : env.Value >= p.Target)
			env.Phase++;
		return env.Phase < 5;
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
