// The first half of the lower operations for both units: the quadword and integer loads and stores
// with the data-address rule (VU0's window onto VU1's registers included), the immediate integer
// arithmetic with the hold a branch in the next pair reads, the flag tests and sets, and the
// branches with their delay-slot chaining. Each operation is one template; the members are its
// instances on a unit's register file.
#include "wexlo/emu/EE/VUmicro.h"

#include "wexlo/emu/EE/VUlowerInternal.h"

using namespace VULower;

namespace
{
	constexpr u32 kVi01 = 1;

	u16 Imm11(u32 code)
	{
		return static_cast<u16>((code & 0x400) ? (code & 0x7FF) | 0xF800 : code & 0x3FF);
	}
	u16 Imm15(u32 code)
	{
		return static_cast<u16>(((code >> 10) & 0x7800) | (code & 0x7FF));
	}
	u32 Imm12(u32 code)
	{
		return ((code >> 10) & 0x800) | (code & 0x7FF);
	}
	u32 Imm24(u32 code)
	{
		return code & 0xFFFFFF;
	}

	// A branch's view of an integer register: the value from before an integer write of the
	// previous pair while its hold lasts.
	u16 ViReadHeld(const VURegs& vu, u32 r)
	{
		if (vu.viHoldSteps != 0 && vu.viHeldReg == r)
			return static_cast<u16>(vu.viHeldValue);
		return ViRead(vu, r);
	}

	template <int unit>
	u16 Address(u32 base_reg, u32 code)
	{
		return static_cast<u16>(ViRead(vuRegs[unit], base_reg) + Imm11(code));
	}

	// ---- loads and stores ---------------------------------------------------------------------------

	template <int unit>
	void Lq()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 ft = Ft(code);
		if (ft == 0)
			return;
		const u8* qw = Quadword<unit>(Address<unit>(Is(code), code));
		for (int c = 0; c < 4; c++)
			if (Selected(code, c))
				vu.VF[ft].UL[c] = LoadWord(qw, c);
	}

	template <int unit>
	void Sq()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 fs = Fs(code);
		u8* qw = Quadword<unit>(Address<unit>(It(code), code));
		for (int c = 0; c < 4; c++)
			if (Selected(code, c))
				StoreWord(qw, c, vu.VF[fs].UL[c]);
	}

	template <int unit>
	void Ilw()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 it = It(code);
		if (it == 0)
			return;
		const u8* qw = Quadword<unit>(Address<unit>(Is(code), code));
		// In x, y, z, w order, so the last selected component is the one left.
		for (int c = 0; c < 4; c++)
			if (Selected(code, c))
				ViWrite(vu, it, LoadWord(qw, c));
	}

	template <int unit>
	void Isw()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 value = ViRead(vu, It(code));
		u8* qw = Quadword<unit>(Address<unit>(Is(code), code));
		for (int c = 0; c < 4; c++)
			if (Selected(code, c))
				StoreWord(qw, c, value);
	}

	// ---- immediate integer arithmetic ---------------------------------------------------------------

	template <int unit, bool subtract>
	void IaddiuIsubiu()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 it = It(code);
		if (it == 0)
			return;
		SaveVi(vu, it);
		const u16 s = ViRead(vu, Is(code));
		ViWrite(vu, it, subtract ? s - Imm15(code) : s + Imm15(code));
	}

	// ---- flags: the tests read the committed flags, the sets write the working ones ----------------

	u32 CommittedStatus(const VURegs& vu)
	{
		return vu.VI[VUReg::STATUS].UL;
	}
	u32 CommittedMac(const VURegs& vu)
	{
		return vu.VI[VUReg::MAC].UL;
	}
	u32 CommittedClip(const VURegs& vu)
	{
		return vu.VI[VUReg::CLIP].UL;
	}

	enum class ClipTest
	{
		Eq,
		And,
		Or,
	};

	template <int unit, ClipTest test>
	void ClipFlagTest()
	{
		VURegs& vu = vuRegs[unit];
		const u32 imm = Imm24(vu.code);
		const u32 clip = CommittedClip(vu);
		bool result;
		if constexpr (test == ClipTest::Eq)
			result = ((clip ^ imm) & 0xFFFFFF) == 0;
		else if constexpr (test == ClipTest::And)
			result = (clip & imm) != 0;
		else
			result = ((clip | imm) & 0xFFFFFF) == 0xFFFFFF;
		ViWrite(vu, kVi01, result ? 1 : 0);
	}

	template <int unit>
	void Fcset()
	{
		VURegs& vu = vuRegs[unit];
		vu.clip = Imm24(vu.code);
	}

	template <int unit>
	void Fcget()
	{
		VURegs& vu = vuRegs[unit];
		ViWrite(vu, It(vu.code), CommittedClip(vu) & 0xFFF);
	}

	enum class StatusTest
	{
		Eq,
		And,
		Or,
	};

	template <int unit, StatusTest test>
	void StatusFlagTest()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 imm = Imm12(code);
		const u32 status = CommittedStatus(vu);
		u32 result;
		if constexpr (test == StatusTest::Eq)
			result = (status & 0xFFF) == imm ? 1 : 0;
		else if constexpr (test == StatusTest::And)
			result = status & imm;
		else
			result = (status & 0xFFF) | imm;
		ViWrite(vu, It(code), result);
	}

	// Only the sticky bits are set; the current zero, sign, underflow, overflow, invalid and
	// divide-by-zero bits stay.
	template <int unit>
	void Fsset()
	{
		VURegs& vu = vuRegs[unit];
		vu.status = (Imm12(vu.code) & 0xFC0) | (vu.status & 0x3F);
	}

	enum class MacTest
	{
		Eq,
		And,
		Or,
	};

	template <int unit, MacTest test>
	void MacFlagTest()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 s = ViRead(vu, Is(code));
		const u32 mac = CommittedMac(vu);
		u32 result;
		if constexpr (test == MacTest::Eq)
			result = s == (mac & 0xFFFF) ? 1 : 0;
		else if constexpr (test == MacTest::And)
			result = s & mac;
		else
			result = s | mac;
		ViWrite(vu, It(code), result);
	}

	// ---- branches -----------------------------------------------------------------------------------

	constexpr u32 kPcWrap[2] = {0xFFF, 0x3FFF};

	u32& Tpc(VURegs& vu)
	{
		return vu.VI[VUReg::TPC].UL;
	}

	// A branch met in the delay slot of a taken one is taken after the first target's pair.
	void Take(VURegs& vu, u32 target)
	{
		if (vu.branchCountdown == 1)
		{
			vu.delaySlotTarget = target;
			vu.delaySlotBranch = 1;
		}
		else
		{
			vu.branchCountdown = 2;
			vu.branchTarget = target;
		}
	}

	template <int unit>
	u32 RelativeTarget(VURegs& vu)
	{
		const s32 offset = static_cast<s16>(Imm11(vu.code));
		return (Tpc(vu) + static_cast<u32>(offset * 8)) & kPcWrap[unit];
	}

	// The pair after the delay slot, in pairs; in a delay slot, the pair after the first target.
	u32 LinkValue(VURegs& vu)
	{
		const u32 next = vu.branchCountdown == 1 ? vu.branchTarget : Tpc(vu);
		return (next + 8) / 8;
	}

	template <int unit>
	void Branch()
	{
		VURegs& vu = vuRegs[unit];
		Take(vu, RelativeTarget<unit>(vu));
	}

	template <int unit>
	void Bal()
	{
		VURegs& vu = vuRegs[unit];
		const u32 link = LinkValue(vu);
		Take(vu, RelativeTarget<unit>(vu));
		ViWrite(vu, It(vu.code), link);
	}

	// The register is read before the link is written, so JALR vi03, vi03 jumps to the old vi03.
	template <int unit, bool link>
	void Jump()
	{
		VURegs& vu = vuRegs[unit];
		const u32 target = static_cast<u32>(ViRead(vu, Is(vu.code))) * 8;
		const u32 link_value = LinkValue(vu);
		Take(vu, target);
		if constexpr (link)
			ViWrite(vu, It(vu.code), link_value);
	}

	enum class Cond
	{
		Eq,
		Ne,
		Ltz,
		Gtz,
		Lez,
		Gez,
	};

	template <int unit, Cond cond>
	void ConditionalBranch()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u16 s = ViReadHeld(vu, Is(code));
		bool taken;
		if constexpr (cond == Cond::Eq || cond == Cond::Ne)
		{
			const u16 t = ViReadHeld(vu, It(code));
			taken = (s == t) == (cond == Cond::Eq);
		}
		else
		{
			const s16 v = static_cast<s16>(s);
			if constexpr (cond == Cond::Ltz)
				taken = v < 0;
			else if constexpr (cond == Cond::Gtz)
				taken = v > 0;
			else if constexpr (cond == Cond::Lez)
				taken = v <= 0;
			else
				taken = v >= 0;
		}
		if (taken)
			Take(vu, RelativeTarget<unit>(vu));
	}
} // namespace

#define VU_LOWER_OP(name, ...)                                                                                                   \
	void VU0MI_##name()                                                                                                          \
	{                                                                                                                            \
		__VA_ARGS__<0>();                                                                                                        \
	}                                                                                                                            \
	void VU1MI_##name()                                                                                                          \
	{                                                                                                                            \
		__VA_ARGS__<1>();                                                                                                        \
	}
#define VU_LOWER_OP2(name, form, arg)                                                                                            \
	void VU0MI_##name()                                                                                                          \
	{                                                                                                                            \
		form<0, arg>();                                                                                                          \
	}                                                                                                                            \
	void VU1MI_##name()                                                                                                          \
	{                                                                                                                            \
		form<1, arg>();                                                                                                          \
	}

VU_LOWER_OP(LQ, Lq)
VU_LOWER_OP(SQ, Sq)
VU_LOWER_OP(ILW, Ilw)
VU_LOWER_OP(ISW, Isw)
VU_LOWER_OP2(IADDIU, IaddiuIsubiu, false)
VU_LOWER_OP2(ISUBIU, IaddiuIsubiu, true)
VU_LOWER_OP2(FCEQ, ClipFlagTest, ClipTest::Eq)
VU_LOWER_OP(FCSET, Fcset)
VU_LOWER_OP2(FCAND, ClipFlagTest, ClipTest::And)
VU_LOWER_OP2(FCOR, ClipFlagTest, ClipTest::Or)
VU_LOWER_OP2(FSEQ, StatusFlagTest, StatusTest::Eq)
VU_LOWER_OP(FSSET, Fsset)
VU_LOWER_OP2(FSAND, StatusFlagTest, StatusTest::And)
VU_LOWER_OP2(FSOR, StatusFlagTest, StatusTest::Or)
VU_LOWER_OP2(FMEQ, MacFlagTest, MacTest::Eq)
VU_LOWER_OP2(FMAND, MacFlagTest, MacTest::And)
VU_LOWER_OP2(FMOR, MacFlagTest, MacTest::Or)
VU_LOWER_OP(FCGET, Fcget)
VU_LOWER_OP(B, Branch)
VU_LOWER_OP(BAL, Bal)
VU_LOWER_OP2(JR, Jump, false)
VU_LOWER_OP2(JALR, Jump, true)
VU_LOWER_OP2(IBEQ, ConditionalBranch, Cond::Eq)
VU_LOWER_OP2(IBNE, ConditionalBranch, Cond::Ne)
VU_LOWER_OP2(IBLTZ, ConditionalBranch, Cond::Ltz)
VU_LOWER_OP2(IBGTZ, ConditionalBranch, Cond::Gtz)
VU_LOWER_OP2(IBLEZ, ConditionalBranch, Cond::Lez)
VU_LOWER_OP2(IBGEZ, ConditionalBranch, Cond::Gez)
