// The mixer: one stereo output sample of the SPU2 from both cores' inputs, voices, reverb and
// routing, with core 0's output chained into core 1 as its external input.

#include "spu2/Defs.h"
#include "spu2/Envelope.h"
#include "spu2/Host.h"

#include <algorithm>

namespace
{
	inline s32 Clamp16(s32 v)
	{
		return std::clamp(v, -0x8000, 0x7FFF);
	}

	// Works in 32 bits, so both factors must already be in 16-bit range. Volume 0x4000 halves the
	// sample: 0x4000 * 1000 >> 15 = 500.
	inline s32 Scale(s32 volume, s32 sample)
	{
		return (volume * sample) >> 15;
	}

	inline void Capture(u32 area, s32 value)
	{
		// OutPos stays within 0 to 0x1FF, so each area is a ring of 512 words.
		const u32 a = area + OutPos;
		TestIrq(a);
		_spu2mem[a] = static_cast<u16>(value);
	}

	// The core's voice sums, clamped, into its four capture areas.
	void CaptureSums(int core, VoiceMixSums& s)
	{
		// The clamped sums are written back through the reference, so the direct and reverb
		// routing that follows uses the same values as the capture.
		s.DirectL = Clamp16(s.DirectL);
		s.DirectR = Clamp16(s.DirectR);
		s.EffectL = Clamp16(s.EffectL);
		s.EffectR = Clamp16(s.EffectR);
		const u32 base = 0x800 * static_cast<u32>(core);
		Capture(Spu2Area::DirectLeft + base, s.DirectL);
		Capture(Spu2Area::DirectRight + base, s.DirectR);
		Capture(Spu2Area::EffectLeft + base, s.EffectL);
		Capture(Spu2Area::EffectRight + base, s.EffectR);
	}

	StereoOut32 ReverbInput(const V_Core& c, StereoOut32 in, const VoiceMixSums& s, StereoOut32 ext)
	{
		// The routing fields are masks of 0 or -1, so the AND drops or keeps a whole sample. The
		// sum may pass 16 bits; DoReverb clamps it when it stores it.
		const InputRouting& r = c.EffectRouting;
		return {(r.SoundInL & in.Left) + (r.VoicesL & s.EffectL) + (r.ExternalL & ext.Left),
			(r.SoundInR & in.Right) + (r.VoicesR & s.EffectR) + (r.ExternalR & ext.Right)};
	}

	StereoOut32 CoreOutput(const V_Core& c, StereoOut32 in, const VoiceMixSums& s, StereoOut32 ext, StereoOut32 rev)
	{
		const InputRouting& r = c.DirectRouting;
		// Clamping comes before the master volume so that the product in Scale cannot overflow.
		const s32 l = Clamp16(
			(r.VoicesL & s.DirectL) + (r.SoundInL & in.Left) + (r.ExternalL & ext.Left) + Scale(c.EffectsVolume.Left, rev.Left));
		const s32 rr = Clamp16((r.VoicesR & s.DirectR) + (r.SoundInR & in.Right) + (r.ExternalR & ext.Right) +
			Scale(c.EffectsVolume.Right, rev.Right));
		return {Scale(l, c.OutputVolume.Left.Value), Scale(rr, c.OutputVolume.Right.Value)};
	}

	StereoOut32 ScaledInput(V_Core& c)
	{
		// ReadInput also reports DMA progress and refills the buffer, so it must run at most once
		// per core and sample.
		const StereoOut32 in = c.ReadInput();
		return {Scale(c.SoundInVolume.Left, in.Left), Scale(c.SoundInVolume.Right, in.Right)};
	}
} // namespace

void isa_native::spu2Mix()
{
	V_Core& c0 = Cores[0];
	V_Core& c1 = Cores[1];

	const StereoOut32 in0 = ScaledInput(c0);
	// With bit 8 set, core 1's stream is read by ReadInput_HiFi below. Reading it here too would
	// count its progress twice.
	const StereoOut32 in1 = (PlayMode & 8) ? StereoOut32::Empty : ScaledInput(c1);

	VoiceMixSums s0{}, s1{};
	StepCoreVoices(0, s0);
	StepCoreVoices(1, s1);

	Spu2Rate::SweepStep(c0.OutputVolume.Left);
	Spu2Rate::SweepStep(c0.OutputVolume.Right);
	isa_native::UpdateNoise(c0);
	CaptureSums(0, s0);
	// Runs even when core 0 is silenced, so the reverb history keeps moving.
	const StereoOut32 rev0 = c0.DoReverb(ReverbInput(c0, in0, s0, StereoOut32::Empty));
	StereoOut32 out0 = StereoOut32::Empty;
	if (!(PlayMode & 4) && !c0.Mute)
		out0 = CoreOutput(c0, in0, s0, StereoOut32::Empty, rev0);
	Capture(Spu2Area::OutputLeft, out0.Left);
	Capture(Spu2Area::OutputRight, out0.Right);

	// Needs core 0's finished output, which fixes the order of the two cores.
	const StereoOut32 ext{Scale(c1.ExternalVolume.Left, out0.Left), Scale(c1.ExternalVolume.Right, out0.Right)};
	Spu2Rate::SweepStep(c1.OutputVolume.Left);
	Spu2Rate::SweepStep(c1.OutputVolume.Right);
	isa_native::UpdateNoise(c1);
	CaptureSums(1, s1);
	const StereoOut32 rev1 = c1.DoReverb(ReverbInput(c1, in1, s1, ext));
	const StereoOut32 out = (PlayMode & 8) ? c1.ReadInput_HiFi() : CoreOutput(c1, in1, s1, ext, rev1);

	Spu2Iop::Output(out);
	// Advances last because the input reads and captures above all index with the same position;
	// 0x1FF wraps to 0.
	OutPos = (OutPos + 1) & 0x1FF;
}
