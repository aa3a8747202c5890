// The register-usage records of the upper operations that write the accumulator, of ABS, the
// fixed-point conversions, CLIP and NOP. Each record writes only the fields that describe its
// operation; the others keep what the step loop left in them.
#include "wexlo/emu/EE/VUmicro.h"

namespace
{
	// VIread and VIwrite are bit masks over the integer and control registers, as kI shows with
	// its shift by a register number. The accumulator gets bit 19 of the same masks, so a
	// dependency on it is found like any other register dependency.
	constexpr u32 kAcc = 1u << 19;
	constexpr u32 kI = 1u << VUReg::I;
	constexpr u32 kVf00Read = 1u << 24; // a vector source is VF00
	// Component masks run x = 8, y = 4, z = 2, w = 1, so xyz is 8 + 4 + 2 = 0xE.
	constexpr u8 kXYZ = 0xE;
	constexpr u8 kW = 0x1;
	constexpr u8 kAllMask = 0xFF;

	// The instruction word is taken from the unit's own state, so it must already be in
	// vuRegs[unit].code when a record function is called.
	template <int unit>
	u32 Code()
	{
		return vuRegs[unit].code;
	}
	// The component mask sits in bits 21 to 24: a code of 0x01800000 gives 0xC, which is x and y.
	u8 Dest(u32 code)
	{
		return static_cast<u8>((code >> 21) & 0xF);
	}
	u8 Ft(u32 code)
	{
		return static_cast<u8>((code >> 16) & 0x1F);
	}
	u8 Fs(u32 code)
	{
		return static_cast<u8>((code >> 11) & 0x1F);
	}

	// The second operand: a broadcast component of ft, the whole of ft, Q or I.
	enum class Second
	{
		// X to W must stay first and in this order, because AccRecord uses their values 0 to 3 as
		// shift counts to form the component mask.
		X,
		Y,
		Z,
		W,
		Full,
		Q,
		I,
	};

	// ADDA, SUBA and MULA read ACC only for the components they keep; MADDA and MSUBA always.
	enum class AccRead
	{
		Partial,
		Always,
	};

	// `ft_marks_vf00`: whether an ft of 0 counts as a VF00 source (MULA's broadcast forms read VF00's
	// constant components without marking them; the Q and I forms have no ft).
	template <int unit, Second second, AccRead acc, bool ft_marks_vf00>
	void AccRecord(_VURegsNum* r)
	{
		const u32 code = Code<unit>();
		const u8 dest = Dest(code);
		r->pipe = VUPIPE_FMAC;
		// No vector register is written. The result is recorded through the kAcc bit of VIwrite,
		// while VFwxyzw still carries the components that change.
		r->VFwrite = 0;
		r->VFwxyzw = dest;
		r->VFread0 = Fs(code);
		r->VFr0xyzw = dest;
		constexpr bool scalar_register = second == Second::Q || second == Second::I;
		if constexpr (scalar_register)
		{
			r->VFread1 = 0;
		}
		else
		{
			r->VFread1 = Ft(code);
			// A broadcast reads one component of ft whatever the destination mask is: Z has the
			// value 2, so 8 >> 2 gives 2, the z bit. The whole-vector form reads the components it
			// writes.
			r->VFr1xyzw = second == Second::Full ? dest : static_cast<u8>(8 >> static_cast<int>(second));
		}
		r->VIwrite = kAcc;
		u32 read = second == Second::Q ? VUREG_Q_BIT : second == Second::I ? kI : 0;
		// A partial write leaves the remaining components of the accumulator as they were, so the
		// instruction depends on the earlier value. With dest 0xC, z and w are kept and kAcc is
		// added; with dest 0xF an ADDA, SUBA or MULA replaces everything and needs no read.
		if (acc == AccRead::Always || dest != 0xF)
			read |= kAcc;
		// The scalar_register test keeps the placeholder 0 in VFread1 from being taken for a real
		// read of VF00. An fs of 0 is marked in every form.
		if (r->VFread0 == 0 || (ft_marks_vf00 && !scalar_register && r->VFread1 == 0))
			read |= kVf00Read;
		r->VIread = read;
	}

	// The component mask is fixed at xyz and the dest field of the code is not consulted. As w is
	// never written, the accumulator is recorded as read every time, by the same rule that
	// AccRecord applies to a partial write.
	template <int unit>
	void OpmulaRecord(_VURegsNum* r)
	{
		const u32 code = Code<unit>();
		r->pipe = VUPIPE_FMAC;
		r->VFwrite = 0;
		r->VFwxyzw = kXYZ;
		r->VFread0 = Fs(code);
		r->VFr0xyzw = kXYZ;
		r->VFread1 = Ft(code);
		r->VFr1xyzw = kXYZ;
		r->VIwrite = kAcc;
		r->VIread = kAcc | (r->VFread0 == 0 || r->VFread1 == 0 ? kVf00Read : 0);
	}

	// ABS, ITOF and FTOI: VF[ft] from VF[fs], component by component.
	template <int unit>
	void ConvertRecord(_VURegsNum* r)
	{
		const u32 code = Code<unit>();
		const u8 dest = Dest(code);
		r->pipe = VUPIPE_FMAC;
		// The destination is in the ft field, not a second source, so VFread1 is set to 0 below.
		r->VFwrite = Ft(code);
		r->VFwxyzw = dest;
		r->VFread0 = Fs(code);
		r->VFr0xyzw = dest;
		r->VFread1 = 0;
		r->VFr1xyzw = kAllMask;
		r->VIwrite = 0;
		// VF00 is constant, so a conversion into it has no effect, and its source is not marked
		// either. With ft = 0 and fs = 0 VIread is 0; with ft = 5 and fs = 0 it is kVf00Read.
		r->VIread = r->VFwrite != 0 && r->VFread0 == 0 ? kVf00Read : 0;
	}

	// The judgement enters the clip flag through the FMAC result.
	template <int unit>
	void ClipRecord(_VURegsNum* r)
	{
		const u32 code = Code<unit>();
		r->pipe = VUPIPE_FMAC;
		r->VFwrite = 0;
		r->VFread0 = Fs(code);
		r->VFr0xyzw = kXYZ;
		r->VFread1 = Ft(code);
		// The x, y and z of fs are judged against the w of ft alone, so a pending write to another
		// component of ft does not matter.
		r->VFr1xyzw = kW;
		r->VIwrite = VUREG_CLIP_BIT;
		// The clip flag is read as well as written because a new judgement is shifted in beside
		// the earlier ones, which makes each CLIP depend on the one before it.
		r->VIread = VUREG_CLIP_BIT | (r->VFread0 == 0 || r->VFread1 == 0 ? kVf00Read : 0);
	}

	// It reads no instruction word, so it needs no unit parameter and serves both units. The
	// component masks are not touched.
	void NopRecord(_VURegsNum* r)
	{
		r->pipe = VUPIPE_NONE;
		r->VFwrite = 0;
		r->VFread0 = 0;
		r->VFread1 = 0;
		r->VIwrite = 0;
		r->VIread = 0;
	}
} // namespace

// Defines the VU0 and VU1 functions of one form. The second and acc arguments are pasted in as
// enumerator names, so they must be spelled as in Second and AccRead.
#define VU_ACC_RECORD(name, second, acc, ft_marks_vf00)                                                                          \
	void VU0regsMI_##name(_VURegsNum* r)                                                                                         \
	{                                                                                                                            \
		AccRecord<0, Second::second, AccRead::acc, ft_marks_vf00>(r);                                                            \
	}                                                                                                                            \
	void VU1regsMI_##name(_VURegsNum* r)                                                                                         \
	{                                                                                                                            \
		AccRecord<1, Second::second, AccRead::acc, ft_marks_vf00>(r);                                                            \
	}
// The component letter is joined to the family name first, so ADDA with x becomes VU0regsMI_ADDAx
// and VU1regsMI_ADDAx.
#define VU_ACC_BROADCAST_RECORDS(name, acc, ft_marks_vf00)                                                                       \
	VU_ACC_RECORD(name##x, X, acc, ft_marks_vf00)                                                                                \
	VU_ACC_RECORD(name##y, Y, acc, ft_marks_vf00)                                                                                \
	VU_ACC_RECORD(name##z, Z, acc, ft_marks_vf00)                                                                                \
	VU_ACC_RECORD(name##w, W, acc, ft_marks_vf00)
// The false has no effect on the result, since AccRecord ignores ft_marks_vf00 for Q and I.
#define VU_ACC_SCALAR_RECORDS(name, acc)                                                                                         \
	VU_ACC_RECORD(name##q, Q, acc, false)                                                                                        \
	VU_ACC_RECORD(name##i, I, acc, false)

// Five families with four broadcast, two scalar and one whole-vector form each give 35 forms, or
// 70 functions. Only the broadcast MULA forms turn off the VF00 mark for ft; the whole-vector MULA
// keeps it.
VU_ACC_BROADCAST_RECORDS(ADDA, Partial, true)
VU_ACC_BROADCAST_RECORDS(SUBA, Partial, true)
VU_ACC_BROADCAST_RECORDS(MULA, Partial, false)
VU_ACC_BROADCAST_RECORDS(MADDA, Always, true)
VU_ACC_BROADCAST_RECORDS(MSUBA, Always, true)
VU_ACC_SCALAR_RECORDS(ADDA, Partial)
VU_ACC_SCALAR_RECORDS(SUBA, Partial)
VU_ACC_SCALAR_RECORDS(MULA, Partial)
VU_ACC_SCALAR_RECORDS(MADDA, Always)
VU_ACC_SCALAR_RECORDS(MSUBA, Always)
VU_ACC_RECORD(ADDA, Full, Partial, true)
VU_ACC_RECORD(SUBA, Full, Partial, true)
VU_ACC_RECORD(MULA, Full, Partial, true)
VU_ACC_RECORD(MADDA, Full, Always, true)
VU_ACC_RECORD(MSUBA, Full, Always, true)
void VU0regsMI_OPMULA(_VURegsNum* r)
{
	OpmulaRecord<0>(r);
}
void VU1regsMI_OPMULA(_VURegsNum* r)
{
	OpmulaRecord<1>(r);
}

// The fixed-point position in a name such as ITOF12 does not change which registers are used, so
// all these operations share one record.
#define VU_CONVERT_RECORD(name)                                                                                                  \
	void VU0regsMI_##name(_VURegsNum* r)                                                                                         \
	{                                                                                                                            \
		ConvertRecord<0>(r);                                                                                                     \
	}                                                                                                                            \
	void VU1regsMI_##name(_VURegsNum* r)                                                                                         \
	{                                                                                                                            \
		ConvertRecord<1>(r);                                                                                                     \
	}
VU_CONVERT_RECORD(ABS)
VU_CONVERT_RECORD(ITOF0)
VU_CONVERT_RECORD(ITOF4)
VU_CONVERT_RECORD(ITOF12)
VU_CONVERT_RECORD(ITOF15)
VU_CONVERT_RECORD(FTOI0)
VU_CONVERT_RECORD(FTOI4)
VU_CONVERT_RECORD(FTOI12)
VU_CONVERT_RECORD(FTOI15)
void VU0regsMI_CLIP(_VURegsNum* r)
{
	ClipRecord<0>(r);
}
void VU1regsMI_CLIP(_VURegsNum* r)
{
	ClipRecord<1>(r);
}
void VU0regsMI_NOP(_VURegsNum* r)
{
	NopRecord(r);
}
void VU1regsMI_NOP(_VURegsNum* r)
{
	NopRecord(r);
}
