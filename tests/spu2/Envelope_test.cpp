// Envelopes, volume sweeps and the noise generator, step by step against models written from the
// rate rules (floor division instead of shifts, explicit parity for the noise feedback).

#include "spu2/Defs.h"
#include "spu2/Envelope.h"
#include "tests/spu2/RecordingHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

using namespace spu2test;

namespace
{

	// Steps the envelope, the volume sweep and the noise generator in lockstep with separate
	// models and compares level and counter after every step, so a failure names the first step
	// that differs. EnvModel and SweepModel take the same register words as the tested code and
	// share BaseRate, FloorDiv and Pow2; the noise model is written out in its test. Both sides
	// must start from the same state and get a release at the same step, or they drift apart.
	s64 FloorDiv(s64 a, s64 b)
	{
		s64 q = a / b;
		// Plain division rounds towards zero, so a negative inexact result is moved down by one:
		// -7 / 2 gives -3 and becomes -4, as an arithmetic right shift would.
		if ((a % b != 0) && ((a < 0) != (b < 0)))
			q--;
		return q;
	}

	s64 Pow2(int n)
	{
		return s64{1} << n;
	}

	// The counter increment and the level step of a rate: shifts above 11 slow the counter, shifts
	// below 11 enlarge the step.
	void BaseRate(int shift, int step, s64& inc, s64& st)
	{
		// Shift 12 gives 0x4000, so the level moves on every second sample. From shift 27 on the
		// result is 0, and each caller decides what that means.
		inc = shift > 11 ? FloorDiv(0x8000, Pow2(shift - 11)) : 0x8000;
		st = shift < 11 ? step * Pow2(11 - shift) : step;
	}

	// Phases 1 to 4 are attack, decay, sustain and release; reaching 5 means that the voice has
	// ended.
	struct EnvModel
	{
		int phase = 1;
		s64 value = 0;
		s64 counter = 0;

		// One sample of an active envelope; false when the voice stops.
		bool Step(u16 a1, u16 a2)
		{
			int dec = 0, exp = 0, shift = 0, step = 0;
			s64 target = 0;
			switch (phase)
			{
				case 1:
					dec = 0;
					exp = a1 >> 15;
					shift = (a1 >> 10) & 31;
					step = 7 - ((a1 >> 8) & 3);
					target = 0x7FFF;
					break;
				case 2:
					dec = 1;
					exp = 1;
					shift = (a1 >> 4) & 15;
					step = -8;
					// A level field of 8 gives 9 * 0x800 = 0x4800. Field 15 gives 0x8000, above
					// the highest level, so decay ends at its first check.
					target = ((a1 & 15) + 1) * 0x800;
					break;
				case 3:
					dec = (a2 >> 14) & 1;
					exp = a2 >> 15;
					shift = (a2 >> 8) & 31;
					// Steps run from -8 to -5 when falling and from 7 to 4 when rising. No target
					// is set, as the level alone does not lead from sustain to release.
					step = dec ? -8 + ((a2 >> 6) & 3) : 7 - ((a2 >> 6) & 3);
					break;
				default:
					dec = 1;
					exp = (a2 >> 5) & 1;
					shift = a2 & 31;
					step = -8;
					break;
			}
			s64 inc, st;
			BaseRate(shift, step, inc, st);
			// An exponential fall scales the step by the level. Rounding down keeps it at -1 or
			// lower while the level is above 0, so the envelope does reach silence.
			if (exp && dec)
				st = static_cast<s16>(FloorDiv(st * value, 32768));
			else if (exp && value > 0x6000)
				inc = shift > 11 ? FloorDiv(0x2000, Pow2(shift - 11)) : 0x2000;
			// An increment of 0 counts as 1 here, so even the slowest envelope moves on; sweeps
			// can stand still instead.
			counter += std::max<s64>(inc, 1);
			if (counter >= 0x8000)
			{
				value = std::clamp<s64>(value + st, 0, 0x7FFF);
				// The excess is dropped rather than carried into the next step.
				counter = 0;
			}
			// Sustain goes on until a release, unless its level falls to 0, which stops the voice.
			if (phase == 3)
				return value != 0;
			if (dec ? value <= target : value >= target)
				phase++;
			return phase < 5;
		}
	};

	TEST(Spu2Envelope, PhasesFollowTheModelStepByStep)
	{
		struct Case
		{
			const char* what;
			u16 adsr1;
			u16 adsr2;
			int keyOffAt; // -1: never
			bool endsInSustain;
		};
		const Case cases[] = {
			{"linear attack, sustain decays to silence", (2 << 10) | (1 << 8) | (3 << 4) | 8, (1 << 14) | (6 << 8) | (2 << 6) | 4,
				-1, true},
			{"exponential attack and sustain, exponential release", 0x8000 | (10 << 10) | (5 << 4) | 15,
				0x8000 | (12 << 8) | (1 << 6) | (1 << 5) | 9, 8000, false},
			{"slow attack, exponential decreasing sustain", (12 << 10) | (3 << 8) | (9 << 4) | 2,
				0x8000 | (1 << 14) | (10 << 8) | (3 << 6) | 13, -1, true},
			{"increasing sustain holds until released", (0 << 10) | (4 << 4) | 3, (5 << 8) | 1, 60000, false},
		};
		for (const Case& k : cases)
		{
			VoiceBank bank{};
			const V_ADSR env = bank[0].ADSR;
			// The first register is the low half of the word and the second the high half.
			env.Reg = k.adsr1 | (static_cast<u32>(k.adsr2) << 16);
			env.UpdateCache();
			env.Attack();
			EnvModel model;
			bool seenSustain = false;
			int n = 0;
			for (; n < 400000; n++)
			{
				if (n == k.keyOffAt)
				{
					// The model has to be released before the same step, with its counter cleared
					// as Release does.
					env.Release();
					model.phase = 4;
					model.counter = 0;
				}
				// Taken before the step, so that the phase in which the voice ended is known
				// whatever the step does to it.
				const int phaseBefore = env.Phase;
				const bool alive = Spu2Rate::AdsrStep(env);
				const bool modelAlive = model.Step(k.adsr1, k.adsr2);
				ASSERT_EQ(alive, modelAlive) << k.what << " step " << n;
				ASSERT_EQ(env.Value, model.value) << k.what << " step " << n;
				ASSERT_EQ(env.Counter, model.counter) << k.what << " step " << n;
				if (!alive)
				{
					EXPECT_EQ(phaseBefore == V_ADSR::PHASE_SUSTAIN, k.endsInSustain) << k.what;
					break;
				}
				// Compared only while the voice lives, since the model leaves release with a phase
				// number of 5.
				ASSERT_EQ(env.Phase, model.phase) << k.what << " step " << n;
				seenSustain |= env.Phase == V_ADSR::PHASE_SUSTAIN;
			}
			EXPECT_TRUE(seenSustain) << k.what;
			EXPECT_LT(n, 400000) << k.what << " never ended";
		}
	}

	TEST(Spu2Envelope, ReleaseOnlyTouchesASoundingEnvelope)
	{
		VoiceBank bank{};
		const V_ADSR env = bank[0].ADSR;
		// A silent envelope must stay at phase 0: a release may not wake it.
		env.Release();
		EXPECT_EQ(env.Phase, 0);
		env.Phase = V_ADSR::PHASE_DECAY;
		env.Counter = 5;
		env.Release();
		EXPECT_EQ(env.Phase, V_ADSR::PHASE_RELEASE);
		EXPECT_EQ(env.Counter, 0u);
	}

	void SweepModel(u16 reg, s64& counter, s64& value)
	{
		// Without the top bit the register asks for no sweep, and the model leaves level and
		// counter alone.
		if (!(reg & 0x8000))
			return;
		const bool exp = reg & 0x4000, dec = reg & 0x2000, inv = reg & 0x1000;
		const int step0 = reg & 3, shift = (reg >> 2) & 31;
		s64 inc, st;
		BaseRate(shift, dec ? step0 - 8 : 7 - step0, inc, st);
		if (exp && dec)
			st = static_cast<s16>(FloorDiv(st * value, 32768));
		else if (exp && value > 0x6000)
			inc = shift > 11 ? FloorDiv(0x2000, Pow2(shift - 11)) : 0x2000;
		// A zero increment is raised to 1 except at shift 31 or step 3. Shift 28 with step 2 thus
		// moves once in 32768 samples, while step 3 there stands still.
		if (inc < 1 && shift != 31 && step0 != 3)
			inc = 1;
		counter += inc;
		if (counter < 0x8000)
			return;
		counter = 0;
		// Inversion turns the direction round, but an exponential fall is left as it is.
		if (inv && !(dec && exp))
			st = -st;
		// A fall stops at 0. The inverted linear one climbs from below, so for it 0 is the upper
		// limit.
		s64 lo = -0x8000, hi = 0x7FFF;
		if (dec && !exp && inv)
			hi = 0;
		else if (dec)
			lo = 0;
		value = std::clamp(value + st, lo, hi);
	}

	TEST(Spu2Envelope, VolumeSweepsFollowTheModelStepByStep)
	{
		struct Case
		{
			const char* what;
			u16 reg;
			s32 start;
			bool frozen;
		};
		const Case cases[] = {
			{"linear increase", 0x8000 | (3 << 2), 0, false},
			{"linear decrease", 0xA000 | (5 << 2) | 1, 0x7FFF, false},
			{"exponential increase", 0xC000 | (8 << 2) | 2, 0, false},
			{"exponential decrease", 0xE000 | (4 << 2), 0x7FFF, false},
			{"inverted increase", 0x9000 | (2 << 2), 0, false},
			{"inverted linear decrease", 0xB000 | (2 << 2), -0x4000, false},
			{"inverted exponential decrease", 0xF000 | (2 << 2), 0x6000, false},
			{"slow rate", 0x8000 | (28 << 2) | 2, 0x100, false},
			{"shift 31 stands still", 0x8000 | (31 << 2), 0x1234, true},
			{"step 3 at a zero increment stands still", 0xA000 | (28 << 2) | 3, 0x1234, true},
		};
		for (const Case& k : cases)
		{
			V_VolumeSlide slide{};
			slide.Value = k.start;
			slide.RegSet(k.reg);
			ASSERT_EQ(slide.Value, k.start) << k.what << ": a sweep keeps the level it had";
			s64 counter = 0, value = k.start;
			// 40000 samples are enough for the slowest moving case, which takes its first step
			// after 32768.
			for (int n = 0; n < 40000; n++)
			{
				slide.Update();
				SweepModel(k.reg, counter, value);
				ASSERT_EQ(slide.Value, value) << k.what << " step " << n;
				ASSERT_EQ(slide.Counter, counter) << k.what << " step " << n;
			}
			if (k.frozen)
			{
				EXPECT_EQ(slide.Value, k.start) << k.what;
				EXPECT_EQ(slide.Counter, 0u) << k.what;
			}
			else
			{
				EXPECT_NE(slide.Value, k.start) << k.what;
			}
		}
	}

	TEST(Spu2Envelope, NoiseSequencePerClockFollowsTheModel)
	{
		// The fixed seed gives the same start values on every run.
		std::mt19937 rng(99);
		for (int clock = 0; clock < 64; clock++)
		{
			V_Core core{};
			core.NoiseClock = static_cast<u8>(clock);
			core.NoiseValue = clock == 0 ? 0 : static_cast<u32>(rng());
			core.NoiseCounter = clock % 7 == 0 ? 0x7FF00000u : 0; // a stale counter from a slower clock
			u64 counter = core.NoiseCounter;
			u32 value = core.NoiseValue;
			// The threshold halves with every four clocks, from 0x80000000 at clock 0 to 0x10000
			// at clock 63.
			const u64 level = u64{0x8000} >> (clock >> 2) << 16;
			const u64 fraction = std::array<u64, 4>{0, 84, 140, 180}[clock & 3];
			int shifts = 0;
			for (int n = 0; n < 70000; n++)
			{
				isa_native::UpdateNoise(core);
				// The model counts in 64 bits, so the mask restores the wrap of the 32-bit
				// counter.
				counter = (counter + 0x10000 + fraction) & 0xFFFFFFFF;
				if ((counter & 0xFFFF) >= 210)
					counter = (counter - fraction + 0x10000) & 0xFFFFFFFF;
				if (counter >= level)
				{
					// A stale counter can hold the threshold many times over; it is taken out
					// completely, yet the register shifts only once per sample.
					while (counter >= level)
						counter -= level;
					const u32 taps = value & ((1u << 15) | (1u << 12) | (1u << 11) | (1u << 10));
					// The new bit is the inverted parity of the four taps, so a register of 0 gets
					// a 1 and does not stay stuck.
					value = (value << 1) | ((std::popcount(taps) & 1) ^ 1);
					shifts++;
				}
				ASSERT_EQ(core.NoiseCounter, counter) << "clock " << clock << " step " << n;
				ASSERT_EQ(core.NoiseValue, value) << "clock " << clock << " step " << n;
			}
			EXPECT_GT(shifts, 0) << clock;
		}
	}

} // namespace
