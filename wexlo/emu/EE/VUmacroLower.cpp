// The other macro operations: the fixed-point conversions, CLIPw, the divide unit writing Q at once,
// the 16-bit integer operations with the save record VU0's branches read, the moves, the loads and
// stores of VU0 data memory (and of VU1's register record through address bit 10), and R.
#include "wexlo/emu/EE/VUmacro.h"

#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VUarith.h"

#include <cmath>
#include <cstring>

using namespace VUArith;

namespace
{
	VURegs& Vu0()
	{
		return vuRegs[0];
	}

	u32 TakeWord()
	{
		Vu0().code = cpuRegs.opcodeWord;
		return Vu0().code;
	}

	// Integer register fields are four bits wide.
	u32 Is(u32 code)
	{
		return (code >> 11) & 0xF;
	}
	u32 It(u32 code)
	{
		return (code >> 16) & 0xF;
	}
	u32 Id(u32 code)
	{
		return (code >> 6) & 0xF;
	}
	s16 Imm5(u32 code)
	{
		return static_cast<s16>(static_cast<u16>(((code >> 6) & 0x1F) << 11)) >> 11;
	}
	u32 Fsf(u32 code)
	{
		return (code >> 21) & 3;
	}
	u32 Ftf(u32 code)
	{
		return (code >> 23) & 3;
	}

	u16 Vi(u32 r)
	{
		return Vu0().VI[r].US[0];
	}
	// Only the low half-word of a slot is the register.
	void SetVi(u32 r, u32 v)
	{
		Vu0().VI[r].US[0] = static_cast<u16>(v);
	}

	// VU0's branches compare the value a register had before the operation just before them wrote it.
	void SaveVi(u32 r)
	{
		VURegs& vu = Vu0();
		if (vu.viHoldSteps == 0 || vu.viHeldReg != r)
		{
			vu.viHeldReg = r;
			vu.viHeldValue = Vi(r);
		}
		vu.viHoldSteps = 2;
	}

	// The quadword at a VU0 address: bit 10 opens VU1's register record (VF then VI), otherwise data
	// memory wrapping every 256 quadwords.
	u8* Quadword(u16 a)
	{
		if (a & 0x400)
			return reinterpret_cast<u8*>(&vuRegs[1]) + (a & 0x3Fu) * 16;
		return Vu0().dataMem + (a & 0xFFu) * 16;
	}

	// Q and the divide unit's flags: I and D (bits 4, 5) of the working status are this operation's,
	// and in the status register bits 4, 5, 10 and 11 are rewritten from it alone.
	void PublishDivide(u32 q, u32 flags)
	{
		VURegs& vu = Vu0();
		vu.status = (vu.status & ~0x30u) | flags;
		vu.qResult.UL = q;
		vu.VI[VUReg::Q].UL = q;
		u32& status = vu.VI[VUReg::STATUS].UL;
		status = (status & 0x3CF) | flags << 6 | flags;
	}

	constexpr u32 kInvalid = 0x10, kDivideByZero = 0x20;

	u32 Field(const VECTOR& v, u32 f)
	{
		return v.UL[f];
	}
} // namespace

// The conversions and CLIPw are the micro-mode forms on VU0; CLIPw's judgement is architectural at
// once.
void VITOF0()
{
	TakeWord();
	IntToFloat<0, 0>();
}
void VITOF4()
{
	TakeWord();
	IntToFloat<0, 4>();
}
void VITOF12()
{
	TakeWord();
	IntToFloat<0, 12>();
}
void VITOF15()
{
	TakeWord();
	IntToFloat<0, 15>();
}
void VFTOI0()
{
	TakeWord();
	FloatToInt<0, 0>();
}
void VFTOI4()
{
	TakeWord();
	FloatToInt<0, 4>();
}
void VFTOI12()
{
	TakeWord();
	FloatToInt<0, 12>();
}
void VFTOI15()
{
	TakeWord();
	FloatToInt<0, 15>();
}

void VCLIPw()
{
	TakeWord();
	Clip<0>();
	Vu0().VI[VUReg::CLIP].UL = Vu0().clip;
}

void VDIV()
{
	const u32 code = TakeWord();
	const VURegs& vu = Vu0();
	const bool clamp = OperandClamp();
	const u32 sraw = Field(vu.VF[Fs(code)], Fsf(code)), traw = Field(vu.VF[Ft(code)], Ftf(code));
	const float s = Condition(sraw, clamp), t = Condition(traw, clamp);
	if (t == 0.0f)
	{
		const u32 flags = s == 0.0f ? kInvalid : kDivideByZero;
		PublishDivide(((sraw ^ traw) & kSign) | kLargest, flags);
		return;
	}
	PublishDivide(DivideResult(s / t, clamp), 0);
}

void VSQRT()
{
	const u32 code = TakeWord();
	const VURegs& vu = Vu0();
	const bool clamp = OperandClamp();
	const float t = Condition(Field(vu.VF[Ft(code)], Ftf(code)), clamp);
	PublishDivide(DivideResult(std::sqrt(std::fabs(t)), clamp), t < 0.0f ? kInvalid : 0);
}

void VRSQRT()
{
	const u32 code = TakeWord();
	const VURegs& vu = Vu0();
	const bool clamp = OperandClamp();
	const u32 sraw = Field(vu.VF[Fs(code)], Fsf(code)), traw = Field(vu.VF[Ft(code)], Ftf(code));
	const float s = Condition(sraw, clamp), t = Condition(traw, clamp);
	const u32 sign = (sraw ^ traw) & kSign;
	if (t == 0.0f)
	{
		if (s == 0.0f)
			PublishDivide(sign, kInvalid | kDivideByZero);
		else
			PublishDivide(sign | kLargest, kDivideByZero);
		return;
	}
	PublishDivide(DivideResult(s / std::sqrt(std::fabs(t)), clamp), t < 0.0f ? kInvalid : 0);
}

// The divide unit's results are visible at once in macro mode: nothing to wait for.
void VWAITQ()
{
	TakeWord();
}

namespace
{
	template <typename F>
	void IntegerOp(F&& f)
	{
		const u32 code = TakeWord();
		const u32 id = Id(code);
		if (id == 0)
			return;
		SaveVi(id);
		SetVi(id, f(Vi(Is(code)), Vi(It(code))));
	}
} // namespace

void VIADD()
{
	IntegerOp([](u16 s, u16 t) { return static_cast<u32>(s + t); });
}
void VISUB()
{
	IntegerOp([](u16 s, u16 t) { return static_cast<u32>(s - t); });
}
void VIAND()
{
	IntegerOp([](u16 s, u16 t) { return static_cast<u32>(s & t); });
}
void VIOR()
{
	IntegerOp([](u16 s, u16 t) { return static_cast<u32>(s | t); });
}

void VIADDI()
{
	const u32 code = TakeWord();
	const u32 it = It(code);
	if (it == 0)
		return;
	SaveVi(it);
	SetVi(it, static_cast<u32>(Vi(Is(code)) + Imm5(code)));
}

void VMTIR()
{
	const u32 code = TakeWord();
	const u32 it = It(code);
	if (it == 0)
		return;
	SaveVi(it);
	SetVi(it, Field(Vu0().VF[Fs(code)], Fsf(code)));
}

void VMFIR()
{
	const u32 code = TakeWord();
	const u32 ft = Ft(code);
	if (ft == 0)
		return;
	VURegs& vu = Vu0();
	const s32 v = vu.VI[Is(code)].SS[0];
	ForSelected(code, [&](int c) { vu.VF[ft].SL[c] = v; });
}

void VMOVE()
{
	const u32 code = TakeWord();
	const u32 ft = Ft(code);
	if (ft == 0)
		return;
	VURegs& vu = Vu0();
	const u32 fs = Fs(code);
	ForSelected(code, [&](int c) { vu.VF[ft].UL[c] = vu.VF[fs].UL[c]; });
}

// A rotation by one field, exact also when ft is fs: x is taken before anything is written.
void VMR32()
{
	const u32 code = TakeWord();
	const u32 ft = Ft(code);
	if (ft == 0)
		return;
	VURegs& vu = Vu0();
	VECTOR& src = vu.VF[Fs(code)];
	VECTOR& dst = vu.VF[ft];
	const u32 x = src.UL[0];
	if (Enabled(code, 0))
		dst.UL[0] = src.UL[1];
	if (Enabled(code, 1))
		dst.UL[1] = src.UL[2];
	if (Enabled(code, 2))
		dst.UL[2] = src.UL[3];
	if (Enabled(code, 3))
		dst.UL[3] = x;
}

namespace
{
	void LoadQuad(u32 code, u32 ft, u16 address)
	{
		if (ft == 0)
			return;
		const u8* q = Quadword(address);
		VECTOR& dst = Vu0().VF[ft];
		ForSelected(code, [&](int c) { std::memcpy(&dst.UL[c], q + 4 * c, 4); });
	}

	void StoreQuad(u32 code, u32 fs, u16 address)
	{
		u8* q = Quadword(address);
		// Through a copy: the address may reach VU1's VF and VI, and VU0's fs is separate from it.
		const VECTOR src = Vu0().VF[fs];
		ForSelected(code, [&](int c) { std::memcpy(q + 4 * c, &src.UL[c], 4); });
	}
} // namespace

void VLQI()
{
	const u32 code = TakeWord();
	const u32 is = Is(code);
	SaveVi(is);
	LoadQuad(code, Ft(code), Vi(is));
	if (is != 0)
		SetVi(is, Vi(is) + 1u);
}

void VLQD()
{
	const u32 code = TakeWord();
	const u32 is = Is(code);
	SaveVi(is);
	if (is != 0)
		SetVi(is, Vi(is) - 1u);
	LoadQuad(code, Ft(code), Vi(is));
}

void VSQI()
{
	const u32 code = TakeWord();
	const u32 it = It(code);
	SaveVi(it);
	StoreQuad(code, Fs(code), Vi(it));
	if (it != 0)
		SetVi(it, Vi(it) + 1u);
}

void VSQD()
{
	const u32 code = TakeWord();
	const u32 it = It(code);
	SaveVi(it);
	if (it != 0)
		SetVi(it, Vi(it) - 1u);
	StoreQuad(code, Fs(code), Vi(it));
}

// The last selected field wins; the save record is not touched.
void VILWR()
{
	const u32 code = TakeWord();
	const u32 it = It(code);
	if (it == 0)
		return;
	const u8* q = Quadword(Vi(Is(code)));
	ForSelected(code,
		[&](int c)
		{
			u32 word;
			std::memcpy(&word, q + 4 * c, 4);
			SetVi(it, word);
		});
}

void VISWR()
{
	const u32 code = TakeWord();
	u8* q = Quadword(Vi(Is(code)));
	const u32 value = Vi(It(code));
	ForSelected(code, [&](int c) { std::memcpy(q + 4 * c, &value, 4); });
}

namespace
{
	constexpr u32 kOneExponent = 0x3F800000u;
	u32& R()
	{
		return Vu0().VI[VUReg::R].UL;
	}

	void FillR(u32 code, u32 ft)
	{
		VECTOR& dst = Vu0().VF[ft];
		const u32 r = R();
		ForSelected(code, [&](int c) { dst.UL[c] = r; });
	}
} // namespace

// A 23-bit shift register: the mantissa moves up by one, the new bit 0 is bit 4 XOR bit 22.
void VRNEXT()
{
	const u32 code = TakeWord();
	const u32 ft = Ft(code);
	if (ft == 0)
		return;
	const u32 r = R();
	R() = kOneExponent | ((r & 0x3FFFFFu) << 1) | (((r >> 4) ^ (r >> 22)) & 1u);
	FillR(code, ft);
}

void VRGET()
{
	const u32 code = TakeWord();
	if (const u32 ft = Ft(code); ft != 0)
		FillR(code, ft);
}

void VRINIT()
{
	const u32 code = TakeWord();
	R() = kOneExponent | (Field(Vu0().VF[Fs(code)], Fsf(code)) & kMantissa);
}

void VRXOR()
{
	const u32 code = TakeWord();
	R() = kOneExponent | ((R() ^ Field(Vu0().VF[Fs(code)], Fsf(code))) & kMantissa);
}
