// The IOP's geometry coprocessor (COP2): the names and fields of its register file in psxRegs, the
// saturation and flag rules its commands share, and the entries the interpreter dispatches to, each
// working on the instruction word in psxRegs.code (IopGte.cpp, IopGteColour.cpp).
#pragma once

#include "common/Types.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <cstdint>

// clang-format off
#define IOP_GTE_ENTRIES(X)                                                                                                       \
	X(RTPS)                                                                                                                      \
	X(NCLIP) X(OP) X(DPCS) X(INTPL) X(MVMVA) X(NCDS) X(CDP) X(NCDT) X(NCCS) X(CC) X(NCS) X(NCT) X(SQR) X(DCPL) X(DPCT) X(AVSZ3)  \
		X(AVSZ4) X(RTPT) X(GPF) X(GPL) X(NCCT) X(MFC2) X(CFC2) X(MTC2) X(CTC2) X(LWC2) X(SWC2)
// clang-format on

#define IOP_GTE_DECLARE(name) void gte##name();
IOP_GTE_ENTRIES(IOP_GTE_DECLARE)
#undef IOP_GTE_DECLARE

namespace IopGte
{
	// Data register numbers (gteData).
	namespace Data
	{
		inline constexpr int VXY0 = 0; // VXYn = 2n, VZn = 2n + 1
		inline constexpr int VZ0 = 1;
		inline constexpr int RGB = 6;
		inline constexpr int OTZ = 7;
		inline constexpr int IR0 = 8;   // IR1..IR3 follow
		inline constexpr int SXY0 = 12; // SXY1, SXY2 follow
		inline constexpr int SXYP = 15;
		inline constexpr int SZ0 = 16;  // SZ1..SZ3 follow
		inline constexpr int RGB0 = 20; // RGB1, RGB2 follow
		inline constexpr int MAC0 = 24; // MAC1..MAC3 follow
		inline constexpr int IRGB = 28;
		inline constexpr int ORGB = 29;
		inline constexpr int LZCS = 30;
		inline constexpr int LZCR = 31;
	} // namespace Data

	// Control register numbers (gteCtrl). A matrix is five words of nine s16 elements, row by row,
	// the low half of a word before its high half; a vector is three s32 words.
	namespace Ctrl
	{
		inline constexpr int RT = 0;
		inline constexpr int TR = 5;
		inline constexpr int LLM = 8;
		inline constexpr int BK = 13;
		inline constexpr int LCM = 16;
		inline constexpr int FC = 21;
		inline constexpr int OFX = 24;
		inline constexpr int OFY = 25;
		inline constexpr int H = 26;
		inline constexpr int DQA = 27;
		inline constexpr int DQB = 28;
		inline constexpr int ZSF3 = 29;
		inline constexpr int ZSF4 = 30;
		inline constexpr int FLAG = 31;
	} // namespace Ctrl

	// FLAG bits. Components n = 1, 2, 3.
	namespace Flag
	{
		inline constexpr u32 Error = 1u << 31;
		inline constexpr u32 MacNegative(int n)
		{
			return 1u << (30 - n);
		}
		inline constexpr u32 MacPositive(int n)
		{
			return 1u << (27 - n);
		}
		// IR saturation, and the clamps of the lighting commands' component n.
		inline constexpr u32 Component(int n)
		{
			return 1u << (25 - n);
		}
		inline constexpr u32 Colour(int n)
		{
			return 1u << (22 - n);
		}
		inline constexpr u32 Depth = 1u << 18; // an SZ value or OTZ
		inline constexpr u32 Divide = 1u << 17;
		inline constexpr u32 ScreenX = 1u << 14;
		inline constexpr u32 ScreenY = 1u << 13;
		inline constexpr u32 Ir0 = 1u << 12;
		// What sets the error bit: geometry (RTPS, RTPT, MVMVA) and the other commands.
		inline constexpr u32 GeometryErrors = 0x3F87E000;
		inline constexpr u32 CommandErrors = 0x0187E000;
	} // namespace Flag

	// The command word's fields.
	inline bool Sf(u32 code)
	{
		return (code >> 19) & 1;
	}
	inline bool Lm(u32 code)
	{
		return (code >> 10) & 1;
	}
	inline u32 Mx(u32 code)
	{
		return (code >> 17) & 3;
	}
	inline u32 Vx(u32 code)
	{
		return (code >> 15) & 3;
	}
	inline u32 Cv(u32 code)
	{
		return (code >> 13) & 3;
	}

	inline u32& D(int index)
	{
		return psxRegs.gteData[index];
	}
	inline u32& C(int index)
	{
		return psxRegs.gteCtrl[index];
	}
	inline u32& FLAG()
	{
		return psxRegs.gteCtrl[Ctrl::FLAG];
	}

	inline s32 Low(u32 word)
	{
		return static_cast<s16>(word & 0xFFFF);
	}
	inline s32 High(u32 word)
	{
		return static_cast<s16>(word >> 16);
	}
	inline u32 Pack(s32 low, s32 high)
	{
		return (static_cast<u32>(low) & 0xFFFF) | (static_cast<u32>(high) << 16);
	}

	// Element k (0..8, row by row) of the matrix at control register `base`.
	inline s32 Element(int base, int k)
	{
		const u32 word = C(base + k / 2);
		return (k & 1) ? High(word) : Low(word);
	}
	// Row n (1..3) of a matrix times a vector: 32-bit products summed with 32-bit wrapping.
	inline s32 RowDot(int base, int n, s32 x, s32 y, s32 z)
	{
		const int k = (n - 1) * 3;
		const u32 sum = static_cast<u32>(Element(base, k)) * static_cast<u32>(x) +
			static_cast<u32>(Element(base, k + 1)) * static_cast<u32>(y) +
			static_cast<u32>(Element(base, k + 2)) * static_cast<u32>(z);
		return static_cast<s32>(sum);
	}

	inline s32 VX(int i)
	{
		return Low(D(Data::VXY0 + 2 * i));
	}
	inline s32 VY(int i)
	{
		return High(D(Data::VXY0 + 2 * i));
	}
	inline s32 VZ(int i)
	{
		return Low(D(Data::VZ0 + 2 * i));
	}
	inline s32 IR(int n)
	{
		return static_cast<s32>(D(Data::IR0 + n));
	}
	inline s32 MAC(int n)
	{
		return static_cast<s32>(D(Data::MAC0 + n));
	}
	inline void SetMAC(int n, s32 value)
	{
		D(Data::MAC0 + n) = static_cast<u32>(value);
	}
	// R, G, B of RGB for n = 1, 2, 3.
	inline u32 Colour(int n)
	{
		return (D(Data::RGB) >> (8 * (n - 1))) & 0xFF;
	}

	// Clamps `value` to [low, high], setting `flag` when it had to.
	inline s64 Clamp(s64 value, s64 low, s64 high, u32 flag)
	{
		if (value < low)
		{
			FLAG() |= flag;
			return low;
		}
		if (value > high)
		{
			FLAG() |= flag;
			return high;
		}
		return value;
	}
	// MACn from a 64-bit sum: the low 32 bits kept, bits 29..24 set when the sum leaves s32.
	inline void SetMACChecked(int n, s64 sum)
	{
		if (sum < INT32_MIN)
			FLAG() |= Flag::MacNegative(n);
		else if (sum > INT32_MAX)
			FLAG() |= Flag::MacPositive(n);
		SetMAC(n, static_cast<s32>(static_cast<u32>(sum)));
	}
	// IRn = MACn clamped to [low, 0x7FFF].
	inline void SaturateIR(int n, s32 low)
	{
		D(Data::IR0 + n) = static_cast<u32>(static_cast<s32>(Clamp(MAC(n), low, 0x7FFF, Flag::Component(n))));
	}
	inline void SaturateIRs(s32 low)
	{
		SaturateIR(1, low);
		SaturateIR(2, low);
		SaturateIR(3, low);
	}
	inline void Summarise(u32 mask)
	{
		if (FLAG() & mask)
			FLAG() |= Flag::Error;
	}
} // namespace IopGte
