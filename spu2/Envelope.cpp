// The ADSR envelope and the volume sweeps: rate counters that move a level by a step when they fill.

#include "spu2/Envelope.h"

// Unpacks both registers into one record per phase; AdsrStep takes its rates from these, so a
// register change needs a new call.
void V_ADSR::UpdateCache() const
{
	const u16 a1 = Adsr1();
	const u16 a2 = Adsr2();
	SetPhaseRecord(PHASE_ATTACK,
		{0, static_cast<u8>(a1 >> 15), static_cast<u8>((a1 >> 10) & 0x1F), static_cast<s8>(7 - ((a1 >> 8) & 3)), 0x7FFF});
	// A low nibble of 15 gives 0x8000, above the highest level, so decay ends on its first sample.
	SetPhaseRecord(PHASE_DECAY, {1, 1, static_cast<u8>((a1 >> 4) & 0xF), -8, ((a1 & 0xF) + 1) * 0x800});
	const u8 sustainDecrease = (a2 >> 14) & 1;
	const int sustainStep = (a2 >> 6) & 3;
	// AdsrStep never compares the sustain target.
	SetPhaseRecord(PHASE_SUSTAIN,
		{sustainDecrease, static_cast<u8>(a2 >> 15), static_cast<u8>((a2 >> 8) & 0x1F),
			static_cast<s8>(sustainDecrease ? -8 + sustainStep : 7 - sustainStep), 0});
	SetPhaseRecord(PHASE_RELEASE, {1, static_cast<u8>((a2 >> 5) & 1), static_cast<u8>(a2 & 0x1F), -8, 0});
}

void V_ADSR::Attack() const
{
	Phase = PHASE_ATTACK;
	Counter = 0;
	Value = 0;
}

void V_ADSR::Release() const
{
	if (Phase != PHASE_STOPPED)
	{
		// Value stays, so the fall starts from the current level.
		Phase = PHASE_RELEASE;
		Counter = 0;
	}
}

void V_VolumeSlide::RegSet(u16 value)
{
	// A sweep starts from the present level; a fixed 0x3FFF sets 0x7FFE.
	Spu2Rate::SweepSet(*this, value);
}

void V_VolumeSlide::Update()
{
	Spu2Rate::SweepStep(*this);
}

void V_VoiceSlide::RegSet(u16 value) const
{
	Spu2Rate::SweepSet(*this, value);
}
