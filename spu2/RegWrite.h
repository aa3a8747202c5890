// The register write handlers, one function per register of the 1024-slot table. They live in a
// header so that a reader of the table can name them.
#pragma once

#include "spu2/Defs.h"

#include <array>
#include <cstring>

using RegWriteHandler = void (*)(u16 value);

// Slot n handles the register at byte offset 2n; SPU2_FastWrite folds offsets above 0x7FF onto it.
extern const std::array<RegWriteHandler, 0x400> tbl_reg_writes;

// A pointer-map store: the value goes where the slot's read comes from. Fields of other widths are
// reached through their halves, so the store copies bytes rather than writing through a u16 lvalue.
inline void RegStore(u32 slot, u16 value)
{
	std::memcpy(regtable[slot], &value, sizeof(value));
}

inline u16 RegLoad(u32 slot)
{
	u16 value;
	std::memcpy(&value, regtable[slot], sizeof(value));
	return value;
}

// Shared parts of the core registers that need more than a store.
void RegWriteVoiceMix(V_Core& core, u32& reg, bool high, u16 value, s32 VoiceRoute::*mask);
void RegWriteMmix(V_Core& core, u16 value);
void RegWriteAttr(V_Core& core, u16 value);
void RegWriteData(V_Core& core, u16 value);
void RegWriteAdmas(V_Core& core, u16 value);

template <int core, int voice, int param>
void RegWrite_VoiceParams(u16 value)
{
	const V_Voice v = Cores[core].Voices[voice];
	if constexpr (param == 0)
		v.Volume.Left.RegSet(value);
	else if constexpr (param == 1)
		v.Volume.Right.RegSet(value);
	else if constexpr (param == 2)
		v.Pitch = value;
	else if constexpr (param == 3)
	{
		v.ADSR.Reg = (v.ADSR.Reg & 0xFFFF0000u) | value;
		v.ADSR.UpdateCache();
	}
	else if constexpr (param == 4)
	{
		v.ADSR.Reg = (v.ADSR.Reg & 0xFFFFu) | (static_cast<u32>(value) << 16);
		v.ADSR.UpdateCache();
	}
	else if constexpr (param == 5)
		v.ADSR.Value = value;
	// 6 and 7 (VOLXL, VOLXR) show the current volumes and take no writes.
}

template <int core, int voice, int param>
void RegWrite_VoiceAddr(u16 value)
{
	const V_Voice v = Cores[core].Voices[voice];
	const u32 high = static_cast<u32>(value & 0xF) << 16;
	const u32 low = value & 0xFFF8u;
	if constexpr (param == 0)
		v.StartAddr = (v.StartAddr & 0xFFF8) | high;
	else if constexpr (param == 1)
		v.StartAddr = (v.StartAddr & 0xF0000) | low;
	else if constexpr (param == 2)
	{
		v.LoopLocked = 1;
		v.LoopAddr = (v.LoopAddr & 0xFFF8) | high;
	}
	else if constexpr (param == 3)
	{
		v.LoopLocked = 1;
		v.LoopAddr = (v.LoopAddr & 0xF0000) | low;
	}
	else if constexpr (param == 4)
		v.NextAddr = (v.NextAddr & 0xFFF8) | high | 1;
	else if constexpr (param == 5)
		v.NextAddr = (v.NextAddr & 0xF0000) | low | 1;
}

// offset: the register's byte offset within the core (0x180-0x344).
template <int core, u32 offset>
void RegWrite_Core(u16 value)
{
	V_Core& c = Cores[core];
	constexpr u32 slot = (offset + core * 0x400) >> 1;
	if constexpr (offset == 0x180)
	{
		c.Regs.PMON = (c.Regs.PMON & 0xFFFF0000u) | value;
		for (int v = 1; v < 16; v++)
			c.Voices[v].PitchMod = (value >> v) & 1;
	}
	else if constexpr (offset == 0x182)
	{
		c.Regs.PMON = (c.Regs.PMON & 0xFFFFu) | (static_cast<u32>(value) << 16);
		for (int v = 16; v < 24; v++)
			c.Voices[v].PitchMod = (value >> (v - 16)) & 1;
	}
	else if constexpr (offset == 0x184)
	{
		c.Regs.NON = (c.Regs.NON & 0xFFFF0000u) | value;
		for (int v = 0; v < 16; v++)
			c.Voices[v].NoiseOn = (value >> v) & 1;
	}
	else if constexpr (offset == 0x186)
	{
		c.Regs.NON = (c.Regs.NON & 0xFFFFu) | (static_cast<u32>(value) << 16);
		for (int v = 16; v < 24; v++)
			c.Voices[v].NoiseOn = (value >> (v - 16)) & 1;
	}
	else if constexpr (offset == 0x188 || offset == 0x18A)
		RegWriteVoiceMix(c, c.Regs.VMIXL, offset == 0x18A, value, &VoiceRoute::DirectL);
	else if constexpr (offset == 0x18C || offset == 0x18E)
		RegWriteVoiceMix(c, c.Regs.VMIXEL, offset == 0x18E, value, &VoiceRoute::EffectL);
	else if constexpr (offset == 0x190 || offset == 0x192)
		RegWriteVoiceMix(c, c.Regs.VMIXR, offset == 0x192, value, &VoiceRoute::DirectR);
	else if constexpr (offset == 0x194 || offset == 0x196)
		RegWriteVoiceMix(c, c.Regs.VMIXER, offset == 0x196, value, &VoiceRoute::EffectR);
	else if constexpr (offset == 0x198)
		RegWriteMmix(c, value);
	else if constexpr (offset == 0x19A)
		RegWriteAttr(c, value);
	else if constexpr (offset == 0x1AC)
		RegWriteData(c, value);
	else if constexpr (offset == 0x1B0)
		RegWriteAdmas(c, value);
	else if constexpr (offset == 0x340)
		c.Regs.ENDX &= 0xFF0000;
	else if constexpr (offset == 0x342)
		c.Regs.ENDX &= 0xFFFF;
	else
		RegStore(slot, value); // IRQA, KON, KOFF, TSA, ESA, the reverb addresses, EEA, STATX
}

// offset: the core 0 offset of the register (0x760-0x786); core 1's registers follow at +0x28.
template <int core, u32 offset>
void RegWrite_CoreExt(u16 value)
{
	V_Core& c = Cores[core];
	constexpr u32 slot = (offset + core * 0x28) >> 1;
	const s32 sext = static_cast<s16>(value);
	if constexpr (offset == 0x760)
		c.OutputVolume.Left.RegSet(value);
	else if constexpr (offset == 0x762)
		c.OutputVolume.Right.RegSet(value);
	else if constexpr (offset == 0x764)
		c.EffectsVolume.Left = sext;
	else if constexpr (offset == 0x766)
		c.EffectsVolume.Right = sext;
	else if constexpr (offset == 0x768)
		c.ExternalVolume.Left = sext;
	else if constexpr (offset == 0x76A)
		c.ExternalVolume.Right = sext;
	else if constexpr (offset == 0x76C)
		c.SoundInVolume.Left = sext;
	else if constexpr (offset == 0x76E)
		c.SoundInVolume.Right = sext;
	else if constexpr (offset == 0x770 || offset == 0x772)
		; // MVOLXL, MVOLXR show the current master volumes and take no writes
	else
		RegStore(slot, value); // the reverb coefficients
}

template <u32 offset>
void RegWrite_SPDIF(u16 value)
{
	RegStore(offset >> 1, value);
	UpdateSpdifMode();
}

template <u32 offset>
void RegWrite_Raw(u16 value)
{
	RegStore(offset >> 1, value);
}

void RegWrite_Null(u16 value);
