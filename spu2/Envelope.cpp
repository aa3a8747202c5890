// The ADSR envelope and the volume sweeps: rate counters that move a level by a step when they fill.

#include "spu2/Envelope.h"

void V_ADSR::UpdateCache()
{
	const u16 a1 = Adsr1();
	const u16 a2 = Adsr2();
	Phases[PHASE_ATTACK] = {0, static_cast<u8>(a1 >> 15), static_cast<u8>((a1 >> 10) & 0x1F),
		static_cast<s8>(7 - ((a1 >> 8) & 3)), 0x7FFF};
	Phases[PHASE_DECAY] = {1, 1, static_cast<u8>((a1 >> 4) & 0xF), -8, ((a1 & 0xF) + 1) * 0x800};
	const u8 sustainDecrease = (a2 >> 14) & 1;
	const int sustainStep = (a2 >> 6) & 3;
	Phases[PHASE_SUSTAIN] = {sustainDecrease, static_cast<u8>(a2 >> 15), static_cast<u8>((a2 >> 8) & 0x1F),
		static_cast<s8>(sustainDecrease ? -8 + sustainStep : 7 - sustainStep), 0};
	Phases[PHASE_RELEASE] = {1, static_cast<u8>((a2 >> 5) & 1), static_cast<u8>(a2 & 0x1F), -8, 0};
}

bool V_ADSR::Calculate(int)
{
	return Spu2Rate::AdsrStep(*this);
}

void V_ADSR::Attack()
{
	Phase = PHASE_ATTACK;
	Counter = 0;
	Value = 0;
}

void V_ADSR::Release()
{
	if (Phase != PHASE_STOPPED)
	{
		Phase = PHASE_RELEASE;
		Counter = 0;
	}
}

void V_VolumeSlide::RegSet(u16 value)
{
	RegValue = value;
	if (!(value & 0x8000))
		Value = static_cast<s16>(static_cast<u16>(value << 1));
}

void V_VolumeSlide::Update()
{
	Spu2Rate::SweepStep(*this);
}
