// The rate rules of the envelope and the volume sweeps, inline for the voice step; the members of
// V_ADSR and V_VolumeSlide call the same code.
#pragma once

#include "spu2/Defs.h"

#include <algorithm>

namespace Spu2Rate
{
	// One rate step: the counter increment and the level step of a (shift, step) pair. Shifts
	// above 11 slow the counter, shifts below 11 enlarge the step.
	struct Rate
	{
		s32 inc;
		s32 step;
	};

	inline Rate BaseRate(int shift, int step)
	{
		return {0x8000 >> std::max(0, shift - 11), step * (1 << std::max(0, 11 - shift))};
	}

	// One sample of an active envelope; false when it has ended.
	inline bool AdsrStep(V_ADSR& env)
	{
		const V_ADSRPhase& p = env.Phases[env.Phase];
		Rate r = BaseRate(p.Shift, p.Step);
		if (p.Exponential)
		{
			if (p.Decrease)
				r.step = static_cast<s16>((r.step * env.Value) >> 15);
			else if (env.Value > 0x6000)
				r.inc = 0x2000 >> std::max(0, p.Shift - 11);
		}
		env.Counter += static_cast<u32>(std::max(r.inc, 1));
		if (env.Counter >= 0x8000)
		{
			env.Value = std::clamp(env.Value + r.step, 0, 0x7FFF);
			env.Counter = 0;
		}
		if (env.Phase == V_ADSR::PHASE_SUSTAIN)
			return env.Value != 0;
		if (p.Decrease ? env.Value <= p.Target : env.Value >= p.Target)
			env.Phase++;
		return env.Phase < 5;
	}

	inline void SweepStep(V_VolumeSlide& slide)
	{
		const u16 reg = slide.RegValue;
		if (!(reg & 0x8000))
			return;
		const bool exponential = reg & 0x4000;
		const bool decreasing = reg & 0x2000;
		const bool inverted = reg & 0x1000;
		const int step0 = reg & 3;
		const int shift = (reg >> 2) & 0x1F;
		Rate r = BaseRate(shift, decreasing ? -8 + step0 : 7 - step0);
		if (exponential)
		{
			if (decreasing)
				r.step = static_cast<s16>((r.step * slide.Value) >> 15);
			else if (slide.Value > 0x6000)
				r.inc = 0x2000 >> std::max(0, shift - 11);
		}
		// The slowest rates keep a zero increment: such a sweep stands still.
		if (r.inc < 1 && shift != 31 && step0 != 3)
			r.inc = 1;
		slide.Counter += static_cast<u32>(r.inc);
		if (slide.Counter < 0x8000)
			return;
		slide.Counter = 0;
		s32 step = r.step;
		if (inverted && !(decreasing && exponential))
			step = -step;
		if (!decreasing)
			slide.Value = std::clamp(slide.Value + step, -0x8000, 0x7FFF);
		else if (!exponential)
			slide.Value = inverted ? std::clamp(slide.Value + step, -0x8000, 0) : std::clamp(slide.Value + step, 0, 0x7FFF);
		else
			slide.Value = std::clamp(slide.Value + step, 0, 0x7FFF);
	}
} // namespace Spu2Rate
