// The second half of the lower operations for both units: the integer arithmetic with the save record
// a branch reads, the moves between the register files, the post-increment and pre-decrement loads
// and stores and the integer word loads and stores on the unit's data-address map, the random
// register R, the VIF's double-buffer registers, and VU1's GIF kick. Each operation is one template;
// the members are its instances on a unit's register file.
#include "wexlo/emu/EE/VUmicro.h"

#include "wexlo/emu/EE/VUlowerInternal.h"
#include "wexlo/emu/VIF/Vif.h"

using namespace VULower;

namespace
{
	s32 Imm5(u32 code)
	{
		return static_cast<s32>(static_cast<u32>((code >> 6) & 0x1F) << 27) >> 27;
	}

	template <typename F>
	void ForSelected(u32 code, F&& f)
	{
		for (int c = 0; c < 4; c++)
			if (Selected(code, c))
				f(c);
	}

	// ---- integer arithmetic: the sources are read after the save, so id = is adds the old value ----

	enum class IntOp
	{
		Add,
		Sub,
		And,
		Or,
	};

	template <int unit, IntOp op>
	void IntegerOp()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 id = Id(code);
		if (id == 0)
			return;
		SaveVi(vu, id);
		const u16 s = ViRead(vu, Is(code)), t = ViRead(vu, It(code));
		u32 r;
		if constexpr (op == IntOp::Add)
			r = s + t;
		else if constexpr (op == IntOp::Sub)
			r = s - t;
		else if constexpr (op == IntOp::And)
			r = s & t;
		else
			r = s | t;
		ViWrite(vu, id, r);
	}

	template <int unit>
	void Iaddi()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 it = It(code);
		if (it == 0)
			return;
		SaveVi(vu, it);
		ViWrite(vu, it, static_cast<u32>(ViRead(vu, Is(code)) + Imm5(code)));
	}

	// ---- moves: raw words, selected components, nothing at all for ft 0 ----------------------------

	template <int unit>
	void Move()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 ft = Ft(code), fs = Fs(code);
		if (ft == 0)
			return;
		ForSelected(code, [&](int c) { vu.VF[ft].UL[c] = vu.VF[fs].UL[c]; });
	}

	// x is taken before anything is written, so ft = fs still rotates.
	template <int unit>
	void Mr32()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 ft = Ft(code);
		if (ft == 0)
			return;
		const VECTOR& src = vu.VF[Fs(code)];
		VECTOR& dst = vu.VF[ft];
		const u32 x = src.UL[0];
		ForSelected(code, [&](int c) { dst.UL[c] = c == 3 ? x : src.UL[c + 1]; });
	}

	// Every selected component of VF[ft] takes one word.
	template <int unit>
	void Fill(u32 code, u32 value)
	{
		const u32 ft = Ft(code);
		if (ft == 0)
			return;
		VECTOR& dst = vuRegs[unit].VF[ft];
		ForSelected(code, [&](int c) { dst.UL[c] = value; });
	}

	template <int unit>
	void Mfir()
	{
		const VURegs& vu = vuRegs[unit];
		Fill<unit>(vu.code, static_cast<u32>(static_cast<s32>(vu.VI[Is(vu.code)].SS[0])));
	}

	// P as the program sees it, not the elementary-function result still in flight.
	template <int unit>
	void Mfp()
	{
		const VURegs& vu = vuRegs[unit];
		Fill<unit>(vu.code, vu.VI[VUReg::P].UL);
	}

	template <int unit>
	void Rget()
	{
		const VURegs& vu = vuRegs[unit];
		Fill<unit>(vu.code, vu.VI[VUReg::R].UL);
	}

	template <int unit>
	void Mtir()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 it = It(code);
		if (it == 0)
			return;
		SaveVi(vu, it);
		ViWrite(vu, it, vu.VF[Fs(code)].UL[Fsf(code)]);
	}

	// ---- loads and stores with post-increment and pre-decrement -----------------------------------

	template <int unit>
	void LoadQuad(u32 code, u16 address)
	{
		const u32 ft = Ft(code);
		if (ft == 0)
			return;
		const u8* qw = Quadword<unit>(address);
		VECTOR& dst = vuRegs[unit].VF[ft];
		ForSelected(code, [&](int c) { dst.UL[c] = LoadWord(qw, c); });
	}

	template <int unit>
	void StoreQuad(u32 code, u16 address)
	{
		u8* qw = Quadword<unit>(address);
		const VECTOR& src = vuRegs[unit].VF[Fs(code)];
		ForSelected(code, [&](int c) { StoreWord(qw, c, src.UL[c]); });
	}

	// The address register is saved whatever its number; vi00 stays 0 and is never stepped.
	template <int unit, bool load>
	void PostIncrement()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 r = load ? Is(code) : It(code);
		SaveVi(vu, r);
		const u16 a = ViRead(vu, r);
		if constexpr (load)
			LoadQuad<unit>(code, a);
		else
			StoreQuad<unit>(code, a);
		ViWrite(vu, r, a + 1u);
	}

	template <int unit, bool load>
	void PreDecrement()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 r = load ? Is(code) : It(code);
		SaveVi(vu, r);
		ViWrite(vu, r, ViRead(vu, r) - 1u);
		const u16 a = ViRead(vu, r);
		if constexpr (load)
			LoadQuad<unit>(code, a);
		else
			StoreQuad<unit>(code, a);
	}

	// The components in x, y, z, w order, so the last selected one is the one left. Not saved.
	template <int unit>
	void Ilwr()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 it = It(code);
		if (it == 0)
			return;
		const u8* qw = Quadword<unit>(ViRead(vu, Is(code)));
		ForSelected(code, [&](int c) { ViWrite(vu, it, LoadWord(qw, c)); });
	}

	// The 16-bit value zero-extended into each selected word; vi00 stores 0.
	template <int unit>
	void Iswr()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 value = ViRead(vu, It(code));
		u8* qw = Quadword<unit>(ViRead(vu, Is(code)));
		ForSelected(code, [&](int c) { StoreWord(qw, c, value); });
	}

	// ---- R: a float in [1, 2) whose 23 mantissa bits are the generator's state --------------------

	constexpr u32 kOne = 0x3F800000u;
	constexpr u32 kMantissa = 0x007FFFFFu;

	u32& R(VURegs& vu)
	{
		return vu.VI[VUReg::R].UL;
	}

	template <int unit>
	void Rinit()
	{
		VURegs& vu = vuRegs[unit];
		R(vu) = kOne | (vu.VF[Fs(vu.code)].UL[Fsf(vu.code)] & kMantissa);
	}

	template <int unit>
	void Rxor()
	{
		VURegs& vu = vuRegs[unit];
		R(vu) = kOne | ((R(vu) ^ vu.VF[Fs(vu.code)].UL[Fsf(vu.code)]) & kMantissa);
	}

	// The mantissa shifts up by one, its top bit drops out and bit 4 XOR bit 22 enters at bit 0.
	// Without a destination R does not step.
	template <int unit>
	void Rnext()
	{
		VURegs& vu = vuRegs[unit];
		if (Ft(vu.code) == 0)
			return;
		const u32 r = R(vu);
		R(vu) = kOne | ((r & 0x3FFFFFu) << 1) | (((r >> 4) ^ (r >> 22)) & 1u);
		Fill<unit>(vu.code, R(vu));
	}

	// ---- the VIF's double-buffer registers: VU0 reads VIF0's, VU1 VIF1's; only VU1 has XTOP -------

	template <int unit>
	void Xitop()
	{
		VURegs& vu = vuRegs[unit];
		ViWrite(vu, It(vu.code), vifRegRead(unit, VifReg::ITOP));
	}

	template <int unit>
	void Xtop()
	{
		if constexpr (unit == 1)
		{
			VURegs& vu = vuRegs[1];
			ViWrite(vu, It(vu.code), vifRegRead(1, VifReg::TOP));
		}
	}

	// ---- GIF kick (VU1): a transfer still running is finished first, then the new one is set up;
	// the data move to path 1 as the execution loop earns cycles.

	template <int unit>
	void Xgkick()
	{
		if constexpr (unit == 1)
		{
			VURegs& vu = vuRegs[1];
			if (vu.kickActive)
				_vuXGKICKTransfer(0, true);
			vu.kickAddr = (ViRead(vu, Is(vu.code)) & 0x3FFu) * 16;
			vu.kickBytesToEnd = 0x4000 - vu.kickAddr;
			vu.kickRemaining = 0;
			vu.kickLastPacket = 0;
			vu.kickLastCycle = vu.cycle;
			// The kick itself counts as one cycle of the transfer.
			vu.kickCycles = 1;
			vu.kickActive = 1;
			vuRegs[0].VI[VUReg::VPU_STAT].UL |= VUStat::VU1_XGKICK;
		}
	}
} // namespace

#define VU_LOWER_INT_OP(name, ...)                                                                                               \
	void VU0MI_##name()                                                                                                          \
	{                                                                                                                            \
		__VA_ARGS__<0>();                                                                                                        \
	}                                                                                                                            \
	void VU1MI_##name()                                                                                                          \
	{                                                                                                                            \
		__VA_ARGS__<1>();                                                                                                        \
	}
#define VU_LOWER_INT_OP2(name, form, arg)                                                                                        \
	void VU0MI_##name()                                                                                                          \
	{                                                                                                                            \
		form<0, arg>();                                                                                                          \
	}                                                                                                                            \
	void VU1MI_##name()                                                                                                          \
	{                                                                                                                            \
		form<1, arg>();                                                                                                          \
	}

VU_LOWER_INT_OP2(IADD, IntegerOp, IntOp::Add)
VU_LOWER_INT_OP2(ISUB, IntegerOp, IntOp::Sub)
VU_LOWER_INT_OP2(IAND, IntegerOp, IntOp::And)
VU_LOWER_INT_OP2(IOR, IntegerOp, IntOp::Or)
VU_LOWER_INT_OP(IADDI, Iaddi)
VU_LOWER_INT_OP(MOVE, Move)
VU_LOWER_INT_OP(MR32, Mr32)
VU_LOWER_INT_OP(MFIR, Mfir)
VU_LOWER_INT_OP(MTIR, Mtir)
VU_LOWER_INT_OP(MFP, Mfp)
VU_LOWER_INT_OP2(LQI, PostIncrement, true)
VU_LOWER_INT_OP2(SQI, PostIncrement, false)
VU_LOWER_INT_OP2(LQD, PreDecrement, true)
VU_LOWER_INT_OP2(SQD, PreDecrement, false)
VU_LOWER_INT_OP(ILWR, Ilwr)
VU_LOWER_INT_OP(ISWR, Iswr)
VU_LOWER_INT_OP(RINIT, Rinit)
VU_LOWER_INT_OP(RGET, Rget)
VU_LOWER_INT_OP(RNEXT, Rnext)
VU_LOWER_INT_OP(RXOR, Rxor)
VU_LOWER_INT_OP(XTOP, Xtop)
VU_LOWER_INT_OP(XITOP, Xitop)
VU_LOWER_INT_OP(XGKICK, Xgkick)
