// The register-usage records of the upper FMAC operations and of the first half of the lower
// operations: which pipeline each uses, what it reads and writes, and the latency of an integer
// load. The step loop fills one per half of a pair before it runs the pair.
#include "wexlo/emu/EE/VUmicro.h"

namespace
{
	constexpr u32 kAccRead = 1u << 19;  // the accumulator is a source
	constexpr u32 kVf00Read = 1u << 24; // a vector source is VF00
	constexpr u32 kIRead = 1u << 21;
	constexpr u32 kQRead = 1u << 22;
	constexpr u32 kMacBit = 1u << 17;
	constexpr u32 kVi01Bit = 1u << 1;

	// Component masks put x at 8, y at 4, z at 2 and w at 1, so 0xE leaves out w.
	constexpr u8 kXYZ = 0xE;

	template <int unit>
	u32 Code()
	{
		// The word comes from the unit's state, not from the record, so it must be stored in code
		// before the record function is called.
		return vuRegs[unit].code;
	}
	u8 Dest(u32 code)
	{
		// The field already has x in its top bit, the order the record's masks use, so it needs no
		// rearranging.
		return static_cast<u8>((code >> 21) & 0xF);
	}
	// Vector register fields are five bits wide: fd starts at bit 6, fs at bit 11 and ft at bit
	// 16.
	u8 Fd(u32 code)
	{
		return static_cast<u8>((code >> 6) & 0x1F);
	}
	u8 Fs(u32 code)
	{
		return static_cast<u8>((code >> 11) & 0x1F);
	}
	u8 Ft(u32 code)
	{
		return static_cast<u8>((code >> 16) & 0x1F);
	}
	u32 Is(u32 code)
	{
		// Only four bits of the field count, which keeps the result within vi00 to vi15: a field
		// of 3 gives 0x8.
		return 1u << ((code >> 11) & 0xF);
	}
	u32 It(u32 code)
	{
		return 1u << ((code >> 16) & 0xF);
	}

	// The second operand of an upper form: a broadcast component of ft, the whole of ft, Q or I.
	enum class Second
	{
		// The order from X to W matters, because UpperRecord shifts 8 right by the enumerator's
		// value.
		X,
		Y,
		Z,
		W,
		Full,
		Q,
		I,
	};

	// The latency field is left unset, since _vuAddUpperStalls enters every FMAC operation with a
	// fixed 4.
	template <int unit, Second second, bool acc>
	void UpperRecord(_VURegsNum* r)
	{
		const u32 code = Code<unit>();
		const u8 dest = Dest(code);
		r->pipe = VUPIPE_FMAC;
		r->VFwrite = Fd(code);
		r->VFwxyzw = dest;
		r->VFread0 = Fs(code);
		r->VFr0xyzw = dest;
		r->VFread1 = 0;
		if constexpr (second == Second::Full)
		{
			r->VFread1 = Ft(code);
			r->VFr1xyzw = dest;
		}
		else if constexpr (second != Second::Q && second != Second::I)
		{
			r->VFread1 = Ft(code);
			// A broadcast reads one component of ft whatever the destination mask is: Z has the
			// value 2 and gives 8 >> 2 = 2, so a pending write of ft's x does not stall it.
			r->VFr1xyzw = static_cast<u8>(8 >> static_cast<int>(second));
		}
		// Flag results are not listed as writes. CommitFmac then updates the sticky status bits
		// instead of replacing them, unless the lower half of the pair names the status register.
		r->VIwrite = 0;
		r->VIread = (second == Second::Q ? kQRead : 0) | (second == Second::I ? kIRead : 0) | (acc ? kAccRead : 0);
		// With Q or I, VFread1 is 0 because there is no ft operand, so that 0 must not be taken
		// for VF00.
		if (r->VFread0 == 0 || (r->VFread1 == 0 && second != Second::Q && second != Second::I))
			r->VIread |= kVf00Read;
	}

	template <int unit>
	void OpmsubRecord(_VURegsNum* r)
	{
		const u32 code = Code<unit>();
		r->pipe = VUPIPE_FMAC;
		r->VFwrite = Fd(code);
		// The word's destination field is not consulted: the write and both reads are always xyz.
		r->VFwxyzw = kXYZ;
		r->VFread0 = Fs(code);
		r->VFr0xyzw = kXYZ;
		r->VFread1 = Ft(code);
		r->VFr1xyzw = kXYZ;
		r->VIwrite = 0;
		// The accumulator bit is set unconditionally; the VF00 bit is added when either source is
		// register 0.
		r->VIread = kAccRead | (r->VFread0 == 0 || r->VFread1 == 0 ? kVf00Read : 0);
	}

	// In a lower record's sets, the integer registers named by the word's it and is fields.
	constexpr u32 kIt = 1u << 30;
	// These two are placeholders above the real register bits. Resolve has to strip them before a
	// set reaches a record, or they would pass for registers.
	constexpr u32 kIs = 1u << 31;
	u32 Resolve(u32 set, u32 code)
	{
		// For kIs | kMacBit and an is field of 5 the result is 0x20 | 0x20000 = 0x20020. If it and
		// is name the same register, the two collapse into one bit.
		return (set & ~(kIt | kIs)) | ((set & kIt) ? It(code) : 0) | ((set & kIs) ? Is(code) : 0);
	}

	// No lower instruction of this set names a second vector source; only LQ and SQ name a first
	// one or a written one. `cycles` < 0: no latency to report.
	template <int unit, VUPipe pipe, u32 written, u32 read, int cycles = -1>
	void LowerRecord(_VURegsNum* r)
	{
		const u32 code = Code<unit>();
		r->pipe = pipe;
		// Zero in the vector fields means no register, so the masks can keep old values. A caller
		// with a vector operand must fill its fields in afterwards.
		r->VFwrite = 0;
		r->VFread0 = 0;
		r->VFread1 = 0;
		r->VIwrite = Resolve(written, code);
		r->VIread = Resolve(read, code);
		// A negative value leaves the old latency in place. The FMAC and branch records can do
		// that because _vuAddLowerStalls does not read cycles for those pipelines. For integer
		// records, ILW's 4 enters the ialuPipe ring and a 0 enters nothing.
		if constexpr (cycles >= 0)
			r->cycles = cycles;
	}

	template <int unit>
	void LqRecord(_VURegsNum* r)
	{
		LowerRecord<unit, VUPIPE_FMAC, 0, kIs>(r);
		// This has to follow LowerRecord, which sets VFwrite to 0. The loaded register is ft,
		// while is holds the address base.
		r->VFwrite = Ft(Code<unit>());
		r->VFwxyzw = Dest(Code<unit>());
	}

	template <int unit>
	void SqRecord(_VURegsNum* r)
	{
		// The store's base register is in the it field, because the fs field names the vector to
		// be stored. A VF00 source is not marked in VIread here.
		LowerRecord<unit, VUPIPE_FMAC, 0, kIt>(r);
		r->VFread0 = Fs(Code<unit>());
		r->VFr0xyzw = Dest(Code<unit>());
	}
} // namespace

// The upper families, once per unit.
#define VU_UPPER_RECORD(name, second, acc)                                                                                       \
	void VU0regsMI_##name(_VURegsNum* r)                                                                                         \
	{                                                                                                                            \
		UpperRecord<0, Second::second, acc>(r);                                                                                  \
	}                                                                                                                            \
	void VU1regsMI_##name(_VURegsNum* r)                                                                                         \
	{                                                                                                                            \
		UpperRecord<1, Second::second, acc>(r);                                                                                  \
	}
// Each use defines eight functions: ADD gives ADDx, ADDy, ADDz and ADDw for VU0 and again for VU1.
#define VU_BROADCAST_RECORDS(name, acc)                                                                                          \
	VU_UPPER_RECORD(name##x, X, acc)                                                                                             \
	VU_UPPER_RECORD(name##y, Y, acc)                                                                                             \
	VU_UPPER_RECORD(name##z, Z, acc)                                                                                             \
	VU_UPPER_RECORD(name##w, W, acc)

// The flag tells whether the accumulator is a source, which holds for the MADD and MSUB forms
// alone.
VU_BROADCAST_RECORDS(ADD, false)
VU_BROADCAST_RECORDS(SUB, false)
VU_BROADCAST_RECORDS(MADD, true)
VU_BROADCAST_RECORDS(MSUB, true)
VU_BROADCAST_RECORDS(MAX, false)
VU_BROADCAST_RECORDS(MINI, false)
VU_BROADCAST_RECORDS(MUL, false)
VU_UPPER_RECORD(MULq, Q, false)
VU_UPPER_RECORD(ADDq, Q, false)
VU_UPPER_RECORD(SUBq, Q, false)
VU_UPPER_RECORD(MADDq, Q, true)
VU_UPPER_RECORD(MSUBq, Q, true)
VU_UPPER_RECORD(MAXi, I, false)
VU_UPPER_RECORD(MULi, I, false)
VU_UPPER_RECORD(MINIi, I, false)
VU_UPPER_RECORD(ADDi, I, false)
VU_UPPER_RECORD(SUBi, I, false)
VU_UPPER_RECORD(MADDi, I, true)
VU_UPPER_RECORD(MSUBi, I, true)
VU_UPPER_RECORD(ADD, Full, false)
VU_UPPER_RECORD(SUB, Full, false)
VU_UPPER_RECORD(MUL, Full, false)
VU_UPPER_RECORD(MAX, Full, false)
VU_UPPER_RECORD(MINI, Full, false)
VU_UPPER_RECORD(MADD, Full, true)
VU_UPPER_RECORD(MSUB, Full, true)
void VU0regsMI_OPMSUB(_VURegsNum* r)
{
	OpmsubRecord<0>(r);
}
void VU1regsMI_OPMSUB(_VURegsNum* r)
{
	OpmsubRecord<1>(r);
}

// The lower records, once per unit. The integer bits are reported for vi00 too.
#define VU_LOWER_RECORD(name, ...)                                                                                               \
	void VU0regsMI_##name(_VURegsNum* r)                                                                                         \
	{                                                                                                                            \
		LowerRecord<0, __VA_ARGS__>(r);                                                                                          \
	}                                                                                                                            \
	void VU1regsMI_##name(_VURegsNum* r)                                                                                         \
	{                                                                                                                            \
		LowerRecord<1, __VA_ARGS__>(r);                                                                                          \
	}

// LQ and SQ are written out because VU_LOWER_RECORD goes straight to LowerRecord, which reports no
// vector register. Without the vector fields, a later read of the loaded register would not wait
// for it.
void VU0regsMI_LQ(_VURegsNum* r)
{
	LqRecord<0>(r);
}
void VU1regsMI_LQ(_VURegsNum* r)
{
	LqRecord<1>(r);
}
// The stored vector is reported as a source, so the store waits for a pending FMAC write to the
// components it selects.
void VU0regsMI_SQ(_VURegsNum* r)
{
	SqRecord<0>(r);
}
void VU1regsMI_SQ(_VURegsNum* r)
{
	SqRecord<1>(r);
}
// Only ILW's result takes time a branch waits for.
VU_LOWER_RECORD(ILW, VUPIPE_IALU, kIt, kIs, 4)
VU_LOWER_RECORD(ISW, VUPIPE_IALU, 0, kIs | kIt, 0)
VU_LOWER_RECORD(IADDIU, VUPIPE_IALU, kIt, kIs, 0)
VU_LOWER_RECORD(ISUBIU, VUPIPE_IALU, kIt, kIs, 0)
VU_LOWER_RECORD(FCEQ, VUPIPE_FMAC, kVi01Bit, VUREG_CLIP_BIT)
VU_LOWER_RECORD(FCAND, VUPIPE_FMAC, kVi01Bit, VUREG_CLIP_BIT)
VU_LOWER_RECORD(FCOR, VUPIPE_FMAC, kVi01Bit, VUREG_CLIP_BIT)
VU_LOWER_RECORD(FCSET, VUPIPE_FMAC, VUREG_CLIP_BIT, 0)
VU_LOWER_RECORD(FSEQ, VUPIPE_FMAC, kIt, VUREG_STATUS_BIT)
VU_LOWER_RECORD(FSAND, VUPIPE_FMAC, kIt, VUREG_STATUS_BIT)
VU_LOWER_RECORD(FSOR, VUPIPE_FMAC, kIt, VUREG_STATUS_BIT)
VU_LOWER_RECORD(FSSET, VUPIPE_FMAC, VUREG_STATUS_BIT, 0)
VU_LOWER_RECORD(FMEQ, VUPIPE_FMAC, kIt, kIs | kMacBit)
VU_LOWER_RECORD(FMAND, VUPIPE_FMAC, kIt, kIs | kMacBit)
VU_LOWER_RECORD(FMOR, VUPIPE_FMAC, kIt, kIs | kMacBit)
VU_LOWER_RECORD(FCGET, VUPIPE_FMAC, kIt, VUREG_CLIP_BIT)
VU_LOWER_RECORD(B, VUPIPE_BRANCH, 0, 0)
VU_LOWER_RECORD(BAL, VUPIPE_BRANCH, kIt, 0)
VU_LOWER_RECORD(JR, VUPIPE_BRANCH, 0, kIs)
VU_LOWER_RECORD(JALR, VUPIPE_BRANCH, kIt, kIs)
VU_LOWER_RECORD(IBEQ, VUPIPE_BRANCH, 0, kIs | kIt)
VU_LOWER_RECORD(IBNE, VUPIPE_BRANCH, 0, kIs | kIt)
VU_LOWER_RECORD(IBLTZ, VUPIPE_BRANCH, 0, kIs)
VU_LOWER_RECORD(IBGTZ, VUPIPE_BRANCH, 0, kIs)
VU_LOWER_RECORD(IBLEZ, VUPIPE_BRANCH, 0, kIs)
VU_LOWER_RECORD(IBGEZ, VUPIPE_BRANCH, 0, kIs)
