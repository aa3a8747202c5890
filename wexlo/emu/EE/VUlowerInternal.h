// What the lower operations of both units share: the instruction fields they decode, the 16-bit view
// of an integer register, the save record a branch reads, and the data-address map (VU0's window
// onto VU1's register record included). Private to the lower-operation sources.
#pragma once

#include "wexlo/emu/EE/VU.h"

#include <cstring>

namespace VULower
{
	inline u32 Ft(u32 code)
	{
		return (code >> 16) & 0x1F;
	}
	inline u32 Fs(u32 code)
	{
		return (code >> 11) & 0x1F;
	}
	// Integer register fields are four bits: bits 20, 15 and 10 are not part of them.
	inline u32 It(u32 code)
	{
		return (code >> 16) & 0xF;
	}
	inline u32 Is(u32 code)
	{
		return (code >> 11) & 0xF;
	}
	inline u32 Id(u32 code)
	{
		return (code >> 6) & 0xF;
	}
	// The component of fs a single-component operation reads (0 = x).
	inline u32 Fsf(u32 code)
	{
		return (code >> 21) & 3;
	}
	// Component c (0 = x) is selected when its destination bit (24 - c) is set.
	inline bool Selected(u32 code, int c)
	{
		return (code >> (24 - c)) & 1;
	}

	inline u16 ViRead(const VURegs& vu, u32 r)
	{
		return vu.VI[r].US[0];
	}
	// 16-bit writes keep the upper half of the slot's word; vi00 is never written.
	inline void ViWrite(VURegs& vu, u32 r, u32 v)
	{
		if (r != 0)
			vu.VI[r].US[0] = static_cast<u16>(v);
	}

	// Before an integer write to vi r: a branch in the next two cycles compares the value from before
	// it. A second write to the held register keeps the value from before the first.
	inline void SaveVi(VURegs& vu, u32 r)
	{
		if (vu.viHoldSteps == 0 || vu.viHeldReg != r)
		{
			vu.viHeldReg = r;
			vu.viHeldValue = ViRead(vu, r);
		}
		vu.viHoldSteps = 2;
	}

	// The quadword at data address `a` (in quadwords). VU1 wraps at 1024 quadwords; VU0 wraps at 256,
	// and its addresses with bit 10 set reach VU1's VF and VI, the first 1024 bytes of its record.
	template <int unit>
	u8* Quadword(u16 a)
	{
		if constexpr (unit == 1)
			return vuRegs[1].dataMem + (a & 0x3FFu) * 16;
		if (a & 0x400)
			return reinterpret_cast<u8*>(&vuRegs[1]) + (a & 0x3Fu) * 16;
		return vuRegs[0].dataMem + (a & 0xFFu) * 16;
	}

	inline u32 LoadWord(const u8* qw, int c)
	{
		u32 v;
		std::memcpy(&v, qw + 4 * c, 4);
		return v;
	}

	inline void StoreWord(u8* qw, int c, u32 v)
	{
		std::memcpy(qw + 4 * c, &v, 4);
	}
} // namespace VULower
