// VU0's macro operations against a second implementation written here from the rules alone, on
// random bit patterns weighted to the exponents where the rules act (0, 1, 254, 255, denormals),
// under every rounding mode with flush to zero on and off, vu0Overflow on and off and the add/sub
// fix on and off: the same registers, flags and memory for every operation of both tables.
#include "tests/wexlo/emu/EE/VUMacroSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <xmmintrin.h>

namespace
{
	using namespace VUMacroSupport;

	// ---- the rules ------------------------------------------------------------------------------

	constexpr u32 kSignBit = 0x80000000u, kLargestFinite = 0x7F7FFFFFu;

	float F(u32 v)
	{
		return std::bit_cast<float>(v);
	}
	u32 B(float f)
	{
		return std::bit_cast<u32>(f);
	}
	// Biased exponent: 0 for zeros and denormals, 127 for 1.0, 255 for infinities and NaNs.
	u32 Exponent(u32 v)
	{
		return (v >> 23) & 0xFF;
	}

	// Read afresh on each call, so the mode has to be applied before the rules run.
	bool Overflow()
	{
		return EmuConfig.Cpu.Recompiler.vu0Overflow;
	}

	// An operand as the arithmetic sees it.
	float Operand(u32 v)
	{
		// Infinities and NaNs alike become the largest finite value of their sign under
		// vu0Overflow: 0xFF800000 turns into 0xFF7FFFFF. Without it they pass through unchanged.
		if (Exponent(v) == 255)
			return F(Overflow() ? (v & kSignBit) | kLargestFinite : v);
		// Keeping the sign alone turns a denormal into a zero of its sign: 0x80000001 becomes
		// 0x80000000.
		if (Exponent(v) == 0)
			return F(v & kSignBit);
		return F(v);
	}

	// One field's MAC bits for a result, and the word to store. Field 0 is x.
	u32 Flag(u32& mac, int field, float r)
	{
		// Each group of four MAC bits runs from x at the top to w at the bottom, so shifting by
		// the field picks its bit. For z (field 2) the zero bit is 0x0002 and the overflow bit
		// 0x2000.
		const u32 zero = 0x0008u >> field, sign = 0x0080u >> field, under = 0x0800u >> field, over = 0x8000u >> field;
		const u32 raw = B(r);
		// Taken from the raw bit, not from a comparison with zero, so a result of -0 sets both
		// sign and zero.
		mac = (raw & kSignBit) ? mac | sign : mac & ~sign;
		if (r == 0.0f)
		{
			mac = (mac | zero) & ~(under | over);
			return raw;
		}
		if (Exponent(raw) == 255)
		{
			// The overflow bit is set whether or not vu0Overflow is on; the setting changes only
			// the word that is stored.
			mac = (mac | over) & ~(zero | under);
			return Overflow() ? (raw & kSignBit) | kLargestFinite : raw;
		}
		if (Exponent(raw) == 0)
		{
			// A denormal result counts as underflow and as zero, and a zero of its sign is stored.
			mac = (mac | under | zero) & ~over;
			return raw & kSignBit;
		}
		mac &= ~(zero | under | over);
		return raw;
	}

	// acc + a * b with one rounding, by the host's double arithmetic: the product of two singles is
	// exact in a double, the sum is taken toward zero with its inexactness kept in the last bit (which
	// a double has to spare), and that rounds to a single as the exact value would, in the thread's
	// mode.
	float Fused(float a, float b, float acc)
	{
		const unsigned csr = _mm_getcsr();
		// Two 24-bit significands need at most 48 bits, and a double holds 53, so the product has
		// no error. The volatile variables keep the arithmetic on its own side of the control-word
		// writes below.
		volatile double p = static_cast<double>(a) * static_cast<double>(b);
		volatile double c = acc;
		// Clears the six sticky exception flags and selects rounding toward zero. Without the
		// clearing, an inexact flag left by earlier arithmetic would be taken for one raised by
		// this sum.
		_mm_setcsr((csr & ~0x603Fu) | 0x6000u);
		volatile double s = p + c;
		const bool inexact = _mm_getcsr() & 0x20u;
		// The caller's mode has to be back before the final conversion, which is the one rounding
		// the result is meant to show.
		_mm_setcsr(csr);
		double sum = s;
		if (!inexact)
		{
			// Exact: taken again in the thread's mode, which gives an exact zero its sign.
			volatile double again = p + c;
			// The sign of an exact zero depends on the mode: 1 + (-1) is -0 toward minus infinity
			// and +0 in the other modes, while the sum above was always taken toward zero.
			sum = again;
		}
		else if (std::isfinite(sum))
		{
			// The last bit records that something was cut off. With acc = 1 and a product of 2^-60
			// the truncated sum is exactly 1, which would stay 1 even when rounding up; with the
			// bit set it rounds up to the next single, 1 + 2^-23.
			sum = std::bit_cast<double>(std::bit_cast<u64>(sum) | 1);
		}
		volatile float out = static_cast<float>(sum);
		return out;
	}

	// Call it once vu.mac is final for the whole instruction, since each status bit sums up one
	// group of four MAC bits.
	void PublishFmac(VURegs& vu)
	{
		const u32 s = ((vu.mac & 0x000F) ? 1u : 0u) | ((vu.mac & 0x00F0) ? 2u : 0u) | ((vu.mac & 0x0F00) ? 4u : 0u) |
			((vu.mac & 0xF000) ? 8u : 0u);
		vu.status = s;
		// Bits 6-11 are kept and the new flags are ORed into them, so they accumulate, while bits
		// 0-5 are replaced. A mac of 0x0088 gives s = 3 and sets 0xC3.
		vu.VI[VUReg::STATUS].UL = (vu.VI[VUReg::STATUS].UL & 0xFC0) | s << 6 | s;
		vu.VI[VUReg::MAC].UL = vu.mac;
	}

	// Kinds name formulas, not encodings; Desc adds the operand and the destination. Nothing still
	// goes through Reference, which records the opcode, while the test skips Reference for Unknown
	// and so expects no change in the compared state.
	enum class K
	{
		Add,
		Sub,
		Mul,
		Madd,
		Msub,
		Max,
		Mini,
		OpMula,
		OpMsub,
		Abs,
		Nothing,
		Itof,
		Ftoi,
		Clip,
		Move,
		Mr32,
		Lqi,
		Sqi,
		Lqd,
		Sqd,
		Div,
		Sqrt,
		Rsqrt,
		Mtir,
		Mfir,
		Ilwr,
		Iswr,
		Rnext,
		Rget,
		Rinit,
		Rxor,
		Iadd,
		Isub,
		Iaddi,
		Iand,
		Ior,
		Unknown,
	};
	// These follow the broadcast fields 0-3, so operand < 4 is the test for a broadcast form.
	constexpr int kVector = 4, kI = 5, kQ = 6;
	struct Desc
	{
		K kind = K::Unknown;
		int operand = kVector; // 0-3: a broadcast field; for ITOF and FTOI the fraction bits
		// Read by Fmac only; OuterProduct is told its destination by its msub argument.
		bool to_acc = false;
	};

	// The families of both tables by position, as the architecture numbers them.
	Desc Describe(int table, u32 p)
	{
		// For the first 16 positions the upper two bits choose the family and the lower two the
		// broadcast field: position 9 is Madd with y. Table 2 has the same layout with ACC as
		// destination.
		const K order[] = {K::Add, K::Sub, K::Madd, K::Msub};
		if (p < 16)
			return {order[p >> 2], static_cast<int>(p & 3), table == 2};
		if (table == 1)
		{
			if (p < 24)
				return {p < 20 ? K::Max : K::Mini, static_cast<int>(p & 3)};
			if (p < 28)
				return {K::Mul, static_cast<int>(p & 3)};
			switch (p)
			{
				case 28: return {K::Mul, kQ};
				case 29: return {K::Max, kI};
				case 30: return {K::Mul, kI};
				case 31: return {K::Mini, kI};
				case 32: return {K::Add, kQ};
				case 33: return {K::Madd, kQ};
				case 34: return {K::Add, kI};
				case 35: return {K::Madd, kI};
				case 36: return {K::Sub, kQ};
				case 37: return {K::Msub, kQ};
				case 38: return {K::Sub, kI};
				case 39: return {K::Msub, kI};
				case 40: return {K::Add};
				case 41: return {K::Madd};
				case 42: return {K::Mul};
				case 43: return {K::Max};
				case 44: return {K::Sub};
				case 45: return {K::Msub};
				case 46: return {K::OpMsub};
				case 47: return {K::Mini};
				case 48: return {K::Iadd};
				case 49: return {K::Isub};
				case 50: return {K::Iaddi};
				case 52: return {K::Iand};
				case 53: return {K::Ior};
				// Unassigned positions keep the default kind, Unknown.
				default: return {};
			}
		}
		// Indexed by the low two bits for both conversions: position 22 is Ftoi with 12 fraction
		// bits.
		const int fractions[] = {0, 4, 12, 15};
		if (p < 20)
			return {K::Itof, fractions[p & 3]};
		if (p < 24)
			return {K::Ftoi, fractions[p & 3]};
		if (p < 28)
			return {K::Mul, static_cast<int>(p & 3), true};
		switch (p)
		{
			case 28: return {K::Mul, kQ, true};
			case 29: return {K::Abs};
			case 30: return {K::Mul, kI, true};
			case 31: return {K::Clip};
			case 32: return {K::Add, kQ, true};
			case 33: return {K::Madd, kQ, true};
			case 34: return {K::Add, kI, true};
			case 35: return {K::Madd, kI, true};
			case 36: return {K::Sub, kQ, true};
			case 37: return {K::Msub, kQ, true};
			case 38: return {K::Sub, kI, true};
			case 39: return {K::Msub, kI, true};
			case 40: return {K::Add, kVector, true};
			case 41: return {K::Madd, kVector, true};
			case 42: return {K::Mul, kVector, true};
			case 44: return {K::Sub, kVector, true};
			case 45: return {K::Msub, kVector, true};
			case 46: return {K::OpMula};
			case 47: return {K::Nothing};
			case 48: return {K::Move};
			case 49: return {K::Mr32};
			case 52: return {K::Lqi};
			case 53: return {K::Sqi};
			case 54: return {K::Lqd};
			case 55: return {K::Sqd};
			case 56: return {K::Div};
			case 57: return {K::Sqrt};
			case 58: return {K::Rsqrt};
			case 59: return {K::Nothing};
			case 60: return {K::Mtir};
			case 61: return {K::Mfir};
			case 62: return {K::Ilwr};
			case 63: return {K::Iswr};
			case 64: return {K::Rnext};
			case 65: return {K::Rget};
			case 66: return {K::Rinit};
			case 67: return {K::Rxor};
			default: return {};
		}
	}

	// Every field is decoded for every word, although they overlap: fsf and ftf share the bits of
	// mask, and imm5 those of fd and id. Each operation must read only the ones its format has.
	struct Fields
	{
		u32 word, fd, fs, ft, is, it, id, mask, fsf, ftf;
		s32 imm5;
		// Integer register numbers keep four bits, as there are 16 of them. The immediate is
		// sign-extended from five bits: 0x1F gives -1 and 0x10 gives -16.
		explicit Fields(u32 w)
			: word(w)
			, fd((w >> 6) & 31)
			, fs((w >> 11) & 31)
			, ft((w >> 16) & 31)
			, is((w >> 11) & 15)
			, it((w >> 16) & 15)
			, id((w >> 6) & 15)
			, mask((w >> 21) & 15)
			, fsf((w >> 21) & 3)
			, ftf((w >> 23) & 3)
			, imm5(((w >> 6) & 0x10) ? static_cast<s32>((w >> 6) & 0x1F) - 32 : static_cast<s32>((w >> 6) & 0x1F))
		{
		}
		// Field 0 is x, the highest mask bit, so a mask of 8 selects x alone and 1 selects w
		// alone.
		bool Selected(int c) const { return mask & (8u >> c); }
	};

	void Fmac(VURegs& vu, const Fields& f, const Desc& d)
	{
		// Copies, because fd may be fs or ft: a broadcast of x into its own register would
		// otherwise use the new x for y, z and w.
		const VECTOR fs = vu.VF[f.fs], ft = vu.VF[f.ft];
		// With fd = 0 the results go to a scratch register: vf00 keeps its value, yet the flags
		// are still computed and published.
		u32* dst = d.to_acc ? vu.ACC.UL : f.fd == 0 ? RDzero.UL : vu.VF[f.fd].UL;
		const u32 scalar = d.operand == kI ? vu.VI[VUReg::I].UL
			: d.operand == kQ              ? vu.VI[VUReg::Q].UL
			: d.operand < 4                ? ft.UL[d.operand]
										   : 0;
		const bool fix = EmuConfig.Gamefixes.VuAddSubHack && d.kind == K::Add && d.operand == kI && !d.to_acc;
		for (int c = 0; c < 4; c++)
		{
			if (!f.Selected(c))
			{
				// An unselected field loses all four of its MAC bits rather than keeping the old
				// ones; for y the mask is 0x4444.
				vu.mac &= ~(0x8888u >> c);
				continue;
			}
			u32 a = fs.UL[c], b = d.operand == kVector ? ft.UL[c] : scalar;
			if (fix)
			{
				// The operand that is more than 24 binades smaller becomes a zero of its sign.
				// With a = 1.0 (exponent 127) and b = 2^-30 (exponent 97) the difference is 30 and
				// b is dropped; at exactly 24 both stay.
				const int diff = static_cast<int>(Exponent(a)) - static_cast<int>(Exponent(b));
				if (diff > 24)
					b &= kSignBit;
				if (diff < -24)
					a &= kSignBit;
			}
			// ACC needs no copy even when it is the destination, because field c is read here
			// before it is written and no other field looks at it.
			const float x = Operand(a), y = Operand(b), acc = Operand(vu.ACC.UL[c]);
			float r = 0;
			switch (d.kind)
			{
				case K::Add: r = x + y; break;
				case K::Sub: r = x - y; break;
				case K::Mul: r = x * y; break;
				case K::Madd: r = Fused(x, y, acc); break;
				// Only Msub is left here, as Reference sends no other kind. Negating one factor is
				// exact, so acc - x * y still has a single rounding.
				default: r = Fused(-x, y, acc); break;
			}
			dst[c] = Flag(vu.mac, c, r);
		}
		PublishFmac(vu);
	}

	// Sign-magnitude order of raw patterns: is a below b?
	bool Below(u32 a, u32 b)
	{
		// With different signs the negative pattern is the lower one, which puts -0 below +0.
		if ((a ^ b) & kSignBit)
			return a & kSignBit;
		// Between two negatives the larger magnitude is lower. NaN patterns are ordered like any
		// other bits, with no unordered case.
		return (a & kSignBit) ? (a & ~kSignBit) > (b & ~kSignBit) : (a & ~kSignBit) < (b & ~kSignBit);
	}

	void Order(VURegs& vu, const Fields& f, const Desc& d)
	{
		// Unlike Fmac there are no flags to publish, so a destination of vf00 leaves nothing to
		// do.
		if (f.fd == 0)
			return;
		const VECTOR fs = vu.VF[f.fs], ft = vu.VF[f.ft];
		const u32 scalar = d.operand == kI ? vu.VI[VUReg::I].UL : d.operand < 4 ? ft.UL[d.operand] : 0;
		for (int c = 0; c < 4; c++)
		{
			if (!f.Selected(c))
				continue;
			const u32 a = fs.UL[c], b = d.operand == kVector ? ft.UL[c] : scalar;
			const bool a_below = Below(a, b);
			// Max takes b when a is below it, Mini when it is not. The chosen word is stored as it
			// is, without clamping or flushing.
			vu.VF[f.fd].UL[c] = (d.kind == K::Max) == a_below ? b : a;
		}
	}

	void OuterProduct(VURegs& vu, const Fields& f, bool msub)
	{
		const VECTOR fs = vu.VF[f.fs], ft = vu.VF[f.ft], acc = vu.ACC;
		// Cross-product order: x uses fs.y and ft.z, y uses fs.z and ft.x, z uses fs.x and ft.y.
		const int first[3] = {1, 2, 0}, second[3] = {2, 0, 1};
		u32* dst = msub ? (f.fd == 0 ? RDzero.UL : vu.VF[f.fd].UL) : vu.ACC.UL;
		// The destination mask is not consulted: x, y and z are always written. The MAC bits of w
		// keep their earlier value and still count in the published status.
		for (int c = 0; c < 3; c++)
		{
			const float a = Operand(fs.UL[first[c]]), b = Operand(ft.UL[second[c]]);
			const float r = msub ? Fused(-a, b, Operand(acc.UL[c])) : a * b;
			dst[c] = Flag(vu.mac, c, r);
		}
		PublishFmac(vu);
	}

	// Keeps the value an integer register had before a write, so call it before changing the
	// register. If the same register is still held, the older value stays and only the count
	// restarts at 2.
	void Save(VURegs& vu, u32 r)
	{
		if (vu.viHoldSteps == 0 || vu.viHeldReg != r)
		{
			vu.viHeldReg = r;
			vu.viHeldValue = vu.VI[r].US[0];
		}
		vu.viHoldSteps = 2;
	}

	u32* Address(u16 a)
	{
		// The low six bits index quadwords from the start of VU1's record, so 0x40F is VF[15] and
		// 0x425 is VI[5].
		if (a & 0x400)
			return reinterpret_cast<u32*>(&vuRegs[1]) + (a & 63) * 4; // VU1's VF and then VI, 16 bytes each
		// VU0's memory is 256 quadwords and addresses wrap: 0x1FF reaches quadword 255, at byte
		// 4080.
		return reinterpret_cast<u32*>(vuRegs[0].dataMem) + (a & 255) * 4;
	}

	void Divide(VURegs& vu, u32 q, u32 flags)
	{
		// Only the two divide bits change here; the FMAC bits below them stay.
		vu.status = (vu.status & ~0x30u) | flags;
		vu.qResult.UL = q;
		vu.VI[VUReg::Q].UL = q;
		// The mask drops bits 4-5 and their copies in bits 10-11, so a divide replaces both,
		// whereas PublishFmac accumulates its upper copies. Flags of 0x20 set 0x820, and a later
		// divide with no flags clears both again.
		vu.VI[VUReg::STATUS].UL = (vu.VI[VUReg::STATUS].UL & 0x3CF) | flags << 6 | flags;
	}

	// Brings a quotient into the range Q may hold: infinity is clamped only under vu0Overflow, but
	// a denormal always becomes a zero of its sign.
	u32 Quotient(float q)
	{
		const u32 raw = B(q);
		if (Exponent(raw) == 255 && Overflow())
			return (raw & kSignBit) | kLargestFinite;
		if (Exponent(raw) == 0)
			return raw & kSignBit;
		return raw;
	}

	// Applies one operation to VU0's live registers, so the caller must first restore the state
	// that the tested code started from.
	void Reference(u32 word, const Desc& d)
	{
		VURegs& vu = vuRegs[0];
		vu.code = word;
		const Fields f(word);
		auto vi = [&](u32 r) -> u16 { return vu.VI[r].US[0]; };
		// Writes the low 16 bits only. The upper half of the slot keeps its old contents, and sums
		// wrap by truncation.
		auto set_vi = [&](u32 r, u32 v) { vu.VI[r].US[0] = static_cast<u16>(v); };
		switch (d.kind)
		{
			case K::Add:
			case K::Sub:
			case K::Mul:
			case K::Madd:
			case K::Msub: Fmac(vu, f, d); break;
			case K::Max:
			case K::Mini: Order(vu, f, d); break;
			case K::OpMula: OuterProduct(vu, f, false); break;
			case K::OpMsub: OuterProduct(vu, f, true); break;
			case K::Abs:
				if (f.ft != 0)
					for (int c = 0; c < 4; c++)
						if (f.Selected(c))
							vu.VF[f.ft].UL[c] = vu.VF[f.fs].UL[c] & ~kSignBit;
				break;
			case K::Nothing:
			case K::Unknown: break;
			case K::Itof:
				if (f.ft != 0)
					for (int c = 0; c < 4; c++)
						if (f.Selected(c))
						{
							// A 32-bit integer is exact in a double, which leaves the conversion
							// to single as the only rounding. The division by a power of two that
							// follows is exact.
							const volatile double exact = vu.VF[f.fs].SL[c];
							const volatile float rounded = static_cast<float>(exact);
							vu.VF[f.ft].F[c] = rounded / static_cast<float>(1 << d.operand);
						}
				break;
			case K::Ftoi:
				if (f.ft != 0)
					for (int c = 0; c < 4; c++)
						if (f.Selected(c))
						{
							const float scaled = vu.VF[f.fs].F[c] * static_cast<float>(1 << d.operand);
							// Exponent 158 means a magnitude of 2^31 or more, infinities and NaNs
							// included: the result saturates by sign. Below that the value is
							// truncated in double, whatever the rounding mode.
							if (Exponent(B(scaled)) >= 158)
								vu.VF[f.ft].UL[c] = (B(scaled) & kSignBit) ? 0x80000000u : 0x7FFFFFFFu;
							else
								vu.VF[f.ft].SL[c] =
									static_cast<s32>(std::trunc(static_cast<double>(vu.VF[f.fs].F[c]) * (1 << d.operand)));
						}
				break;
			case K::Clip:
			{
				const u32 w = vu.VF[f.ft].UL[3];
				// A zero or denormal w gives the largest denormal as limit, so denormal
				// coordinates are never outside it, while the smallest normal, 0x00800000, is.
				const s32 m = static_cast<s32>(Exponent(w) == 0 ? 0x007FFFFFu : w & ~kSignBit);
				u32 bits = 0;
				for (int c = 0; c < 3; c++)
				{
					const u32 v = vu.VF[f.fs].UL[c];
					// Signed comparison makes a negative pattern fail the first test; flipping the
					// sign tests the other side. With x = -2 and w = 1, 0x40000000 exceeds
					// 0x3F800000 and bit 1 is set.
					bits |= (static_cast<s32>(v) > m ? 1u : 0u) << (2 * c);
					bits |= (static_cast<s32>(v ^ kSignBit) > m ? 1u : 0u) << (2 * c + 1);
				}
				// Six new bits enter at the bottom, so 24 bits hold the last four results.
				vu.clip = ((vu.clip << 6) | bits) & 0xFFFFFF;
				vu.VI[VUReg::CLIP].UL = vu.clip;
				break;
			}
			case K::Move:
				if (f.ft != 0)
					for (int c = 0; c < 4; c++)
						if (f.Selected(c))
							vu.VF[f.ft].UL[c] = vu.VF[f.fs].UL[c];
				break;
			case K::Mr32:
				if (f.ft != 0)
				{
					// A copy, since ft may be fs: w takes the old x, which the loop has already
					// overwritten by then.
					const VECTOR s = vu.VF[f.fs];
					for (int c = 0; c < 4; c++)
						if (f.Selected(c))
							vu.VF[f.ft].UL[c] = s.UL[(c + 1) & 3];
				}
				break;
			case K::Lqi:
			case K::Lqd:
				// Must come before either step of the address register, and happens even if ft is
				// vf00 and nothing is loaded.
				Save(vu, f.is);
				if (d.kind == K::Lqd && f.is != 0)
					set_vi(f.is, vi(f.is) - 1u);
				// Only the load depends on ft; the address register is stepped in any case. Lqd
				// uses the decremented address and Lqi the one before its increment.
				if (f.ft != 0)
				{
					const u32* q = Address(vi(f.is));
					for (int c = 0; c < 4; c++)
						if (f.Selected(c))
							vu.VF[f.ft].UL[c] = q[c];
				}
				if (d.kind == K::Lqi && f.is != 0)
					set_vi(f.is, vi(f.is) + 1u);
				break;
			case K::Sqi:
			case K::Sqd:
			{
				// Stores take their address register from the ft position, because the fs position
				// names the data.
				Save(vu, f.it);
				if (d.kind == K::Sqd && f.it != 0)
					set_vi(f.it, vi(f.it) - 1u);
				const VECTOR s = vu.VF[f.fs];
				u32* q = Address(vi(f.it));
				for (int c = 0; c < 4; c++)
					if (f.Selected(c))
						q[c] = s.UL[c];
				if (d.kind == K::Sqi && f.it != 0)
					set_vi(f.it, vi(f.it) + 1u);
				break;
			}
			case K::Div:
			{
				const u32 sr = vu.VF[f.fs].UL[f.fsf], tr = vu.VF[f.ft].UL[f.ftf];
				const float s = Operand(sr), t = Operand(tr);
				// Operand has made denormals zero, so a denormal divisor lands here too. The
				// result is the largest finite value even without vu0Overflow, signed by the raw
				// words; 0/0 raises 0x10 and any other dividend 0x20.
				if (t == 0.0f)
					Divide(vu, ((sr ^ tr) & kSignBit) | kLargestFinite, s == 0.0f ? 0x10 : 0x20);
				else
					Divide(vu, Quotient(s / t), 0);
				break;
			}
			case K::Sqrt:
			{
				const float t = Operand(vu.VF[f.ft].UL[f.ftf]);
				// The root is taken of the magnitude, and a negative operand raises 0x10. -0 is
				// not below zero and raises nothing.
				Divide(vu, Quotient(std::sqrt(std::fabs(t))), t < 0.0f ? 0x10 : 0);
				break;
			}
			case K::Rsqrt:
			{
				const u32 sr = vu.VF[f.fs].UL[f.fsf], tr = vu.VF[f.ft].UL[f.ftf];
				const float s = Operand(sr), t = Operand(tr);
				const u32 sign = (sr ^ tr) & kSignBit;
				// Differs from Div when both are zero: the result is a signed zero and both flags,
				// 0x30, are raised. For a nonzero divisor the sign comes from s alone.
				if (t == 0.0f)
					Divide(vu, s == 0.0f ? sign : sign | kLargestFinite, s == 0.0f ? 0x30 : 0x20);
				else
					Divide(vu, Quotient(s / std::sqrt(std::fabs(t))), t < 0.0f ? 0x10 : 0);
				break;
			}
			case K::Mtir:
				if (f.it != 0)
				{
					Save(vu, f.it);
					set_vi(f.it, vu.VF[f.fs].UL[f.fsf]);
				}
				break;
			case K::Mfir:
				// The 16-bit register is sign-extended into each selected field: 0x8000 becomes
				// 0xFFFF8000.
				if (f.ft != 0)
					for (int c = 0; c < 4; c++)
						if (f.Selected(c))
							vu.VF[f.ft].SL[c] = static_cast<s16>(vi(f.is));
				break;
			case K::Ilwr:
				if (f.it != 0)
				{
					// With several fields selected the last one in x, y, z, w order wins. No old
					// value is held for this write.
					const u32* q = Address(vi(f.is));
					for (int c = 0; c < 4; c++)
						if (f.Selected(c))
							set_vi(f.it, q[c] & 0xFFFF);
				}
				break;
			case K::Iswr:
			{
				u32* q = Address(vi(f.is));
				// The integer is zero-extended to the whole word, and each selected field gets the
				// same value.
				for (int c = 0; c < 4; c++)
					if (f.Selected(c))
						q[c] = vi(f.it);
				break;
			}
			case K::Rnext:
			case K::Rget:
				// With ft = 0 nothing happens at all, so Rnext does not advance R either.
				if (f.ft != 0)
				{
					u32& r = vu.VI[VUReg::R].UL;
					// A 23-bit shift register: the low 22 bits move up and bit 0 becomes bit 4 XOR
					// bit 22. 0x3F800010 is followed by 0x3F800021. The fixed upper bits keep R a
					// float from 1 up to, but not including, 2.
					if (d.kind == K::Rnext)
						r = 0x3F800000u | ((r & 0x3FFFFFu) << 1) | (((r >> 4) ^ (r >> 22)) & 1u);
					for (int c = 0; c < 4; c++)
						if (f.Selected(c))
							vu.VF[f.ft].UL[c] = r;
				}
				break;
			case K::Rinit: vu.VI[VUReg::R].UL = 0x3F800000u | (vu.VF[f.fs].UL[f.fsf] & 0x7FFFFFu); break;
			case K::Rxor: vu.VI[VUReg::R].UL = 0x3F800000u | ((vu.VI[VUReg::R].UL ^ vu.VF[f.fs].UL[f.fsf]) & 0x7FFFFFu); break;
			case K::Iadd:
			case K::Isub:
			case K::Iand:
			case K::Ior:
				if (f.id != 0)
				{
					Save(vu, f.id);
					const u16 s = vi(f.is), t = vi(f.it);
					// Computed as int and cut to 16 bits by set_vi, so 0 - 1 is stored as 0xFFFF.
					const u32 r = d.kind == K::Iadd ? s + t : d.kind == K::Isub ? s - t : d.kind == K::Iand ? s & t : s | t;
					set_vi(f.id, r);
				}
				break;
			case K::Iaddi:
				if (f.it != 0)
				{
					// The destination is the it register here, since the bits of id carry the
					// immediate.
					Save(vu, f.it);
					set_vi(f.it, static_cast<u32>(vi(f.is) + f.imm5));
				}
				break;
		}
	}

	// ---- the patterns ---------------------------------------------------------------------------

	// Mostly the exponents where the rules act; NaNs only while vu0Overflow turns them into numbers
	// (which NaN two NaNs give is the host's choice of operand order).
	u32 Draw(std::mt19937& rng, bool nans)
	{
		const u32 sign = rng() & kSignBit, mantissa = rng() & 0x7FFFFF;
		switch (rng() % 12)
		{
			case 0: return sign;
			case 1: return sign | mantissa;
			case 2: return sign | 1u << 23 | mantissa;
			case 3: return sign | 254u << 23 | mantissa;
			case 4: return sign | 0x7F800000u;
			// The set low bit guarantees a nonzero mantissa; without it the pattern could be an
			// infinity.
			case 5: return nans ? sign | 0x7F800000u | mantissa | 1 : sign | 0x7F800000u;
			case 6: return sign | kLargestFinite;
			case 7: return sign | (1 + rng() % 254) << 23 | mantissa;
			case 8: return rng() & 0x80FFFFFF;                          // small integers for ITOF, tiny values otherwise
			case 9: return sign | (0x96 + rng() % 12) << 23 | mantissa; // around 2^24 .. 2^35 for FTOI
			// Two of the twelve cases: magnitudes from 2^-7 to just under 2^8, close enough for
			// sums to cancel and round.
			default: return sign | (120 + rng() % 15) << 23 | mantissa;
		}
	}

	void Randomise(std::mt19937& rng, bool nans)
	{
		for (VURegs& vu : vuRegs)
		{
			// Starts at 1, leaving vf00 alone. Both units are filled because addresses with bit 10
			// set read VU1's registers.
			for (int r = 1; r < 32; r++)
				for (u32& w : vu.VF[r].UL)
					w = Draw(rng, nans);
			for (u32& w : vu.ACC.UL)
				w = Draw(rng, nans);
		}
		VURegs& vu = vuRegs[0];
		for (int r = 1; r < 16; r++)
			vu.VI[r].UL = rng() & 1 ? rng() : (rng() & 0x40F); // addresses near both ends of the map
		vu.VI[VUReg::STATUS].UL = rng() & 0xFFF;
		vu.VI[VUReg::MAC].UL = rng() & 0xFFFF;
		vu.VI[VUReg::CLIP].UL = vu.clip = rng() & 0xFFFFFF;
		vu.VI[VUReg::R].UL = 0x3F800000u | (rng() & 0x7FFFFF);
		vu.VI[VUReg::I].UL = Draw(rng, nans);
		vu.VI[VUReg::Q].UL = Draw(rng, nans);
		// Drawn apart from the MAC and STATUS slots above, so code that reads one copy where the
		// rules read the other gives a visible difference.
		vu.mac = rng() & 0xFFFF;
		vu.status = rng() & 0x3F;
		// Zero to two steps, so Save meets both an expired hold and a live one.
		vu.viHoldSteps = static_cast<u8>(rng() % 3);
		vu.viHeldReg = rng() & 15;
		vu.viHeldValue = rng() & 0xFFFF;
	}

	// Register numbers from a small set, so that fd, fs and ft often meet and vf00/vi00 turn up.
	u32 RandomFields(std::mt19937& rng)
	{
		// Half of the draws come from registers 0-3.
		auto reg = [&] { return rng() & 1 ? rng() % 4 : rng() % 32; };
		return (rng() & 15) << 21 | reg() << 16 | reg() << 11;
	}

	TEST(VUMacroReference, EveryOperationMatchesTheRulesUnderEveryMode)
	{
		HwTest::ResetMachine();
		Fresh();
		std::mt19937 rng(0x7E5710);
		for (u8& b : std::span(vuRegs[0].dataMem, 4096))
			b = static_cast<u8>(rng());
		int compared = 0, failures = 0, control_word_changed = 0;
		for (u32 rounding = 0; rounding < 4; rounding++)
		{
			for (bool fz : {false, true})
			{
				for (bool overflow : {false, true})
				{
					const Mode mode{u64{rounding} << 22 | (fz ? kFz : 0), overflow};
					const u64 control = VUFpControlWord(FPControlRegister{mode.fpcr});
					// In force for both the tested code and Reference, so that both round in the
					// same host mode.
					const jxo::platform::FpControlScope fp(control);
					for (int table = 1; table <= 2; table++)
					{
						// Table 1 stops at 60 because a function field of 0x3C-0x3F selects table
						// 2, whose position has five more bits from the fd field.
						for (u32 p = 0; p < (table == 1 ? 60u : 128u); p++)
						{
							if (table == 1 && (p == 56 || p == 57))
								continue; // the micro-program calls
							const Desc d = Describe(table, p);
							for (int trial = 0; trial < 24; trial++)
							{
								ApplyMode({mode.fpcr, overflow, static_cast<bool>(rng() & 1)});
								Randomise(rng, overflow);
								u32 word = 0x4A000000 | RandomFields(rng);
								// Table 1 gets a random fd; in table 2 those bits belong to the
								// position: 53 becomes 13 << 6 | 0x3C | 1.
								word |= table == 1 ? ((rng() & 31) << 6 | p) : ((p >> 2) << 6 | 0x3C | (p & 3));
								const State before = State::Take();
								Issue(word);
								// Checked before Reference runs, as Fused itself changes and
								// restores the control word.
								if (jxo::platform::readFpControl() != control)
									control_word_changed++;
								const State got = State::Take();
								// Puts back the registers, flags and memory from before Issue, so
								// both sides start from the same state.
								before.Restore();
								if (d.kind != K::Unknown)
									Reference(word, d);
								const State want = State::Take();
								compared++;
								const std::string diff = Differences(got, want);
								// The counter moves only on a difference, so all failures are
								// counted but just the first eight are printed.
								if (!diff.empty() && failures++ < 8)
									ADD_FAILURE() << "table " << table << " position " << p << " word 0x" << std::hex << word
												  << " rounding " << rounding << " fz " << fz << " overflow " << overflow
												  << " fix " << EmuConfig.Gamefixes.VuAddSubHack << "\n"
												  << diff;
								// The next trial goes on from the tested code's result. Both sides
								// share that start, so one mismatch does not cause later ones.
								got.Restore();
							}
						}
					}
				}
			}
		}
		EXPECT_EQ(failures, 0) << "of " << compared;
		EXPECT_EQ(control_word_changed, 0);
	}
} // namespace
