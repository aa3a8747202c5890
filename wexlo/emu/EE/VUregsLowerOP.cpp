// The register-usage records of the lower operations reached through LowerOP: the integer arithmetic,
// the moves, the memory operations with post-increment and pre-decrement, R, the VIF's double-buffer
// registers, the divide and elementary-function units and the GIF kick. Each record writes only the
// fields that describe its operation; the others keep what the step loop left in them.
#include "wexlo/emu/EE/VUmicro.h"

namespace
{
	constexpr u32 kR = 1u << VUReg::R;
	constexpr u32 kVf00Read = 1u << 24; // a vector source is VF00
	constexpr u8 kAllMask = 0xFF;

	template <int unit>
	u32 Code()
	{
		return vuRegs[unit].code;
	}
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
	// The one component a single-component source reads, as a mask (x 8 ... w 1).
	u8 FsfLane(u32 code)
	{
		return static_cast<u8>(8 >> ((code >> 21) & 3));
	}
	u8 FtfLane(u32 code)
	{
		return static_cast<u8>(8 >> ((code >> 23) & 3));
	}

	// In a record's integer sets, the registers named by the word's it, is and id fields.
	constexpr u32 kIt = 1u << 29;
	constexpr u32 kIs = 1u << 30;
	constexpr u32 kId = 1u << 31;
	u32 Resolve(u32 set, u32 code)
	{
		u32 r = set & ~(kIt | kIs | kId);
		if (set & kIt)
			r |= 1u << ((code >> 16) & 0xF);
		if (set & kIs)
			r |= 1u << ((code >> 11) & 0xF);
		if (set & kId)
			r |= 1u << ((code >> 6) & 0xF);
		return r;
	}

	// `cycles` < 0: the record leaves the latency alone.
	template <int cycles>
	void Latency(_VURegsNum* r)
	{
		if constexpr (cycles >= 0)
			r->cycles = cycles;
	}

	// No vector register: the integer unit's operations, the waits and the kick.
	template <int unit, VUPipe pipe, u32 written, u32 read, int cycles>
	void Scalar(_VURegsNum* r)
	{
		const u32 code = Code<unit>();
		r->pipe = pipe;
		r->VFwrite = 0;
		r->VFread0 = 0;
		r->VFread1 = 0;
		r->VIwrite = Resolve(written, code);
		r->VIread = Resolve(read, code);
		Latency<cycles>(r);
	}

	// Writes the selected components of VF[ft] and reads no vector register.
	template <int unit, u32 written, u32 read>
	void ToFt(_VURegsNum* r)
	{
		const u32 code = Code<unit>();
		r->pipe = VUPIPE_FMAC;
		r->VFwrite = Ft(code);
		r->VFwxyzw = Dest(code);
		r->VFread0 = 0;
		r->VFread1 = 0;
		r->VIwrite = Resolve(written, code);
		r->VIread = Resolve(read, code);
	}

	// Reads fs, one component (fsf) or the selected ones, and writes no vector register.
	template <int unit, VUPipe pipe, bool one_component, u32 written, u32 read, int cycles = -1>
	void FromFs(_VURegsNum* r)
	{
		const u32 code = Code<unit>();
		r->pipe = pipe;
		r->VFwrite = 0;
		r->VFread0 = Fs(code);
		r->VFr0xyzw = one_component ? FsfLane(code) : Dest(code);
		r->VFread1 = 0;
		r->VIwrite = Resolve(written, code);
		r->VIread = Resolve(read, code) | (r->VFread0 == 0 ? kVf00Read : 0);
		Latency<cycles>(r);
	}

	// A quadword store reads the selected components of fs and steps it; VF00 as a source is not marked.
	template <int unit>
	void Store(_VURegsNum* r)
	{
		FromFs<unit, VUPIPE_FMAC, false, kIt, kIt>(r);
		r->VIread &= ~kVf00Read;
	}

	// MOVE names no pipeline when it has no destination, so it enters no FMAC result.
	template <int unit>
	void MoveRecord(_VURegsNum* r)
	{
		const u32 code = Code<unit>();
		const u8 ft = Ft(code), dest = Dest(code);
		r->pipe = ft != 0 ? VUPIPE_FMAC : VUPIPE_NONE;
		r->VFwrite = ft;
		r->VFwxyzw = dest;
		r->VFread0 = Fs(code);
		r->VFr0xyzw = dest;
		r->VFread1 = 0;
		r->VFr1xyzw = 0;
		r->VIwrite = 0;
		r->VIread = ft != 0 && r->VFread0 == 0 ? kVf00Read : 0;
	}

	// Each component reads the next one of fs: x reads y, ..., w reads x.
	template <int unit>
	void Mr32Record(_VURegsNum* r)
	{
		const u32 code = Code<unit>();
		const u8 ft = Ft(code), dest = Dest(code);
		r->pipe = VUPIPE_FMAC;
		r->VFwrite = ft;
		r->VFwxyzw = dest;
		r->VFread0 = Fs(code);
		r->VFr0xyzw = static_cast<u8>(((dest >> 1) | (dest << 3)) & 0xF);
		r->VFread1 = 0;
		r->VFr1xyzw = kAllMask;
		r->VIwrite = 0;
		r->VIread = ft != 0 && r->VFread0 == 0 ? kVf00Read : 0;
	}

	// DIV and RSQRT read one component of each source; SQRT only ft's.
	template <int unit, bool reads_fs, int cycles>
	void DivideRecord(_VURegsNum* r)
	{
		const u32 code = Code<unit>();
		r->pipe = VUPIPE_FDIV;
		r->VFwrite = 0;
		r->VFread0 = reads_fs ? Fs(code) : 0;
		r->VFr0xyzw = reads_fs ? FsfLane(code) : 0;
		r->VFread1 = Ft(code);
		r->VFr1xyzw = FtfLane(code);
		r->VIwrite = VUREG_Q_BIT;
		r->VIread = r->VFread1 == 0 || (reads_fs && r->VFread0 == 0) ? kVf00Read : 0;
		r->cycles = cycles;
	}

	template <int unit, bool one_component, int cycles>
	void EfuRecord(_VURegsNum* r)
	{
		FromFs<unit, VUPIPE_EFU, one_component, VUREG_P_BIT, 0, cycles>(r);
	}
} // namespace

#define VU_LOWEROP_RECORD(name, ...)                                                                                             \
	void VU0regsMI_##name(_VURegsNum* r)                                                                                         \
	{                                                                                                                            \
		__VA_ARGS__<0>(r);                                                                                                       \
	}                                                                                                                            \
	void VU1regsMI_##name(_VURegsNum* r)                                                                                         \
	{                                                                                                                            \
		__VA_ARGS__<1>(r);                                                                                                       \
	}
#define VU_LOWEROP_RECORD_OF(name, form, ...)                                                                                    \
	void VU0regsMI_##name(_VURegsNum* r)                                                                                         \
	{                                                                                                                            \
		form<0, __VA_ARGS__>(r);                                                                                                 \
	}                                                                                                                            \
	void VU1regsMI_##name(_VURegsNum* r)                                                                                         \
	{                                                                                                                            \
		form<1, __VA_ARGS__>(r);                                                                                                 \
	}

VU_LOWEROP_RECORD_OF(IADD, Scalar, VUPIPE_IALU, kId, kIs | kIt, 0)
VU_LOWEROP_RECORD_OF(ISUB, Scalar, VUPIPE_IALU, kId, kIs | kIt, 0)
VU_LOWEROP_RECORD_OF(IAND, Scalar, VUPIPE_IALU, kId, kIs | kIt, 0)
VU_LOWEROP_RECORD_OF(IOR, Scalar, VUPIPE_IALU, kId, kIs | kIt, 0)
VU_LOWEROP_RECORD_OF(IADDI, Scalar, VUPIPE_IALU, kIt, kIs, 0)
// Only ILWR's result takes time a branch waits for.
VU_LOWEROP_RECORD_OF(ILWR, Scalar, VUPIPE_IALU, kIt, kIs, 4)
VU_LOWEROP_RECORD_OF(ISWR, Scalar, VUPIPE_IALU, 0, kIs | kIt, -1)
VU_LOWEROP_RECORD_OF(XTOP, Scalar, VUPIPE_IALU, kIt, 0, 0)
VU_LOWEROP_RECORD_OF(XITOP, Scalar, VUPIPE_IALU, kIt, 0, 0)
VU_LOWEROP_RECORD(MOVE, MoveRecord)
VU_LOWEROP_RECORD(MR32, Mr32Record)
VU_LOWEROP_RECORD_OF(MFIR, ToFt, 0, kIs)
VU_LOWEROP_RECORD_OF(MFP, ToFt, 0, VUREG_P_BIT)
VU_LOWEROP_RECORD_OF(RGET, ToFt, 0, kR)
VU_LOWEROP_RECORD_OF(RNEXT, ToFt, kR, kR)
VU_LOWEROP_RECORD_OF(LQI, ToFt, kIs, kIs)
VU_LOWEROP_RECORD_OF(LQD, ToFt, kIs, kIs)
VU_LOWEROP_RECORD(SQI, Store)
VU_LOWEROP_RECORD(SQD, Store)
VU_LOWEROP_RECORD_OF(MTIR, FromFs, VUPIPE_FMAC, true, kIt, 0)
VU_LOWEROP_RECORD_OF(RINIT, FromFs, VUPIPE_FMAC, true, kR, 0)
VU_LOWEROP_RECORD_OF(RXOR, FromFs, VUPIPE_FMAC, true, kR, kR)
VU_LOWEROP_RECORD_OF(DIV, DivideRecord, true, 7)
VU_LOWEROP_RECORD_OF(SQRT, DivideRecord, false, 7)
VU_LOWEROP_RECORD_OF(RSQRT, DivideRecord, true, 13)
// The waits only stall on the unit's result in flight.
VU_LOWEROP_RECORD_OF(WAITQ, Scalar, VUPIPE_FDIV, 0, 0, -1)
VU_LOWEROP_RECORD_OF(WAITP, Scalar, VUPIPE_EFU, 0, 0, 0)
VU_LOWEROP_RECORD_OF(ESADD, EfuRecord, false, 11)
VU_LOWEROP_RECORD_OF(ERSADD, EfuRecord, false, 18)
VU_LOWEROP_RECORD_OF(ELENG, EfuRecord, false, 18)
VU_LOWEROP_RECORD_OF(ERLENG, EfuRecord, false, 24)
VU_LOWEROP_RECORD_OF(ESUM, EfuRecord, false, 12)
VU_LOWEROP_RECORD_OF(EATANxy, EfuRecord, false, 54)
VU_LOWEROP_RECORD_OF(EATANxz, EfuRecord, false, 54)
VU_LOWEROP_RECORD_OF(ESQRT, EfuRecord, true, 12)
VU_LOWEROP_RECORD_OF(ERSQRT, EfuRecord, true, 18)
VU_LOWEROP_RECORD_OF(ERCPR, EfuRecord, true, 12)
VU_LOWEROP_RECORD_OF(ESIN, EfuRecord, true, 29)
VU_LOWEROP_RECORD_OF(EATAN, EfuRecord, true, 54)
VU_LOWEROP_RECORD_OF(EEXP, EfuRecord, true, 44)
VU_LOWEROP_RECORD_OF(XGKICK, Scalar, VUPIPE_XGKICK, 0, kIs, -1)
