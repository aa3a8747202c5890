// The lane operations one lane at a time, in wide integer arithmetic: the statement of each result
// that the vector forms are checked against.
#include "wexlo/emu/EE/MMILanesInternal.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace R5900::MMILanes::Scalar
{
	namespace
	{
		// Lane i of a register as an element of type T (lanes from the least significant end).
		template <typename T>
		T Get(const GPR_reg& r, int i)
		{
			// The byte offset relies on a little-endian host: halfword lane 3 is bytes 6 and 7.
			// Nothing checks i, so it must stay below Lanes<T>.
			T v;
			std::memcpy(&v, r.UC + i * sizeof(T), sizeof(T));
			return v;
		}

		// Changes only the bytes of lane i. Callers spell out T, because a deduced type could be a
		// promoted int, which would store four bytes over the neighbouring lanes.
		template <typename T>
		void Put(GPR_reg& r, int i, T v)
		{
			std::memcpy(r.UC + i * sizeof(T), &v, sizeof(T));
		}

		// Sixteen bytes, eight halfwords, four words or two doublewords fill the 128-bit register.
		template <typename T>
		constexpr int Lanes = 16 / sizeof(T);

		// Limits a result computed in 64 bits to the range of T: Clamp<s8>(200) gives 127, and for
		// an unsigned T a negative value gives 0. T's own limits must fit s64, so u64 cannot be
		// used here.
		template <typename T>
		T Clamp(s64 v)
		{
			return static_cast<T>(std::clamp<s64>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
		}

		// rd lane i = f(rs lane i, rt lane i), with the operands copied first (rd may be rs or rt).
		template <typename T, typename F>
		void Each(GPR_reg& rd, const GPR_reg& rs_in, const GPR_reg& rt_in, F f)
		{
			const GPR_reg rs = rs_in, rt = rt_in;
			for (int i = 0; i < Lanes<T>; i++)
				Put<T>(rd, i, f(Get<T>(rs, i), Get<T>(rt, i)));
		}

		// The complement is taken after promotion to int, so the cast back is what leaves exactly
		// the lane's width of ones: 0xFF for u8, -1 for s8.
		template <typename T>
		T Mask(bool c)
		{
			return c ? static_cast<T>(~T{0}) : T{0};
		}

		// rd from a list of source lanes: entry i names (register, lane) for rd lane i.
		struct Pick
		{
			bool from_rs;
			// Counted in elements of the T given to Gather, from the least significant end.
			int lane;
		};

		// N is deduced from the braced list, so callers give only the element type and the picks.
		template <typename T, int N>
		void Gather(GPR_reg& rd, const GPR_reg& rs_in, const GPR_reg& rt_in, const Pick (&picks)[N])
		{
			// A list with an entry too few or too many fails to compile, so every lane of rd gets
			// written.
			static_assert(N == Lanes<T>);
			// The copies matter more here than in Each, since a pick may name a lane that was
			// already overwritten. With rd = rt, PEXEW writes lane 0 first and then needs the old
			// lane 0 for lane 2.
			const GPR_reg rs = rs_in, rt = rt_in;
			for (int i = 0; i < N; i++)
				Put<T>(rd, i, Get<T>(picks[i].from_rs ? rs : rt, picks[i].lane));
		}

		// Values for Pick::from_rs that keep the lists below short: S takes the lane from rs, T_
		// from rt.
		constexpr bool S = true, T_ = false;

		// Leading bits equal to the sign bit, counted one by one, less one.
		u32 LeadingSignBits(u32 w)
		{
			const u32 sign = w >> 31;
			u32 n = 0;
			// Bit 31 matches itself, so n is at least 1 and the final subtraction cannot wrap. The
			// bound on bit ends the count for 0 and 0xFFFFFFFF, which both give 31; 0x80000000
			// gives 0 and 0x00000001 gives 30.
			for (int bit = 31; bit >= 0 && ((w >> bit) & 1) == sign; bit--)
				n++;
			return n - 1;
		}
	} // namespace

	// ---- wrapping arithmetic -------------------------------------------------------------------

	void PADDW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// Unsigned elements make the overflow well defined: 0xFFFFFFFF + 1 wraps to 0, and no
		// carry reaches the next lane.
		Each<u32>(d, s, t, [](u32 a, u32 b) { return u32(a + b); });
	}
	void PSUBW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<u32>(d, s, t, [](u32 a, u32 b) { return u32(a - b); });
	}
	void PADDH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// Halfwords are added as int, and the cast drops the carry: 0xFFFF + 1 = 0x10000 becomes
		// 0.
		Each<u16>(d, s, t, [](u16 a, u16 b) { return u16(a + b); });
	}
	void PSUBH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<u16>(d, s, t, [](u16 a, u16 b) { return u16(a - b); });
	}
	void PADDB(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<u8>(d, s, t, [](u8 a, u8 b) { return u8(a + b); });
	}
	void PSUBB(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<u8>(d, s, t, [](u8 a, u8 b) { return u8(a - b); });
	}

	// ---- saturating arithmetic -----------------------------------------------------------------

	void PADDSW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// The first operand is widened before the addition, so the true sum reaches Clamp:
		// 0x7FFFFFFF + 1 stays at 0x7FFFFFFF. Adding in s32 would overflow first.
		Each<s32>(d, s, t, [](s32 a, s32 b) { return Clamp<s32>(s64(a) + b); });
	}
	void PSUBSW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<s32>(d, s, t, [](s32 a, s32 b) { return Clamp<s32>(s64(a) - b); });
	}
	void PADDSH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<s16>(d, s, t, [](s16 a, s16 b) { return Clamp<s16>(s64(a) + b); });
	}
	void PSUBSH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<s16>(d, s, t, [](s16 a, s16 b) { return Clamp<s16>(s64(a) - b); });
	}
	void PADDSB(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<s8>(d, s, t, [](s8 a, s8 b) { return Clamp<s8>(s64(a) + b); });
	}
	void PSUBSB(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<s8>(d, s, t, [](s8 a, s8 b) { return Clamp<s8>(s64(a) - b); });
	}
	void PADDUW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// Unsigned elements widen without a sign, so the largest sum, 0x1FFFFFFFE, still fits s64
		// and is cut to 0xFFFFFFFF.
		Each<u32>(d, s, t, [](u32 a, u32 b) { return Clamp<u32>(s64(a) + b); });
	}
	void PSUBUW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// The difference is signed even though the lanes are not: 1 - 2 gives -1, which clamps to
		// 0 instead of wrapping to 0xFFFFFFFF.
		Each<u32>(d, s, t, [](u32 a, u32 b) { return Clamp<u32>(s64(a) - b); });
	}
	void PADDUH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<u16>(d, s, t, [](u16 a, u16 b) { return Clamp<u16>(s64(a) + b); });
	}
	void PSUBUH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<u16>(d, s, t, [](u16 a, u16 b) { return Clamp<u16>(s64(a) - b); });
	}
	void PADDUB(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// 200 + 100 = 300 is held at 255.
		Each<u8>(d, s, t, [](u8 a, u8 b) { return Clamp<u8>(s64(a) + b); });
	}
	void PSUBUB(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<u8>(d, s, t, [](u8 a, u8 b) { return Clamp<u8>(s64(a) - b); });
	}

	// ---- maximum, minimum, comparisons -----------------------------------------------------

	void PMAXW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// The element type decides the order: as s32, 0xFFFFFFFF is -1 and loses to 0.
		Each<s32>(d, s, t, [](s32 a, s32 b) { return a > b ? a : b; });
	}
	void PMAXH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<s16>(d, s, t, [](s16 a, s16 b) { return a > b ? a : b; });
	}
	void PMINW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<s32>(d, s, t, [](s32 a, s32 b) { return a < b ? a : b; });
	}
	void PMINH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<s16>(d, s, t, [](s16 a, s16 b) { return a < b ? a : b; });
	}
	void PCGTW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// A signed comparison, so 0 counts as greater than 0x80000000. The lane becomes all ones
		// or all zeros, usable as a bit mask.
		Each<s32>(d, s, t, [](s32 a, s32 b) { return Mask<s32>(a > b); });
	}
	void PCGTH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<s16>(d, s, t, [](s16 a, s16 b) { return Mask<s16>(a > b); });
	}
	void PCGTB(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<s8>(d, s, t, [](s8 a, s8 b) { return Mask<s8>(a > b); });
	}
	void PCEQW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// Equality does not depend on sign, so unsigned elements serve here.
		Each<u32>(d, s, t, [](u32 a, u32 b) { return Mask<u32>(a == b); });
	}
	void PCEQH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<u16>(d, s, t, [](u16 a, u16 b) { return Mask<u16>(a == b); });
	}
	void PCEQB(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<u8>(d, s, t, [](u8 a, u8 b) { return Mask<u8>(a == b); });
	}

	// Subtracts in the four low halfwords and adds in the four high ones, both wrapping. With 1 in
	// each lane of rs and 2 in each lane of rt, lanes 0 to 3 hold 0xFFFF and lanes 4 to 7 hold 3.
	void PADSBH(GPR_reg& d, const GPR_reg& s_in, const GPR_reg& t_in, u32)
	{
		const GPR_reg s = s_in, t = t_in;
		// The choice depends on the lane number, which Each does not pass to its function, hence
		// the separate loop.
		for (int i = 0; i < 8; i++)
			Put<u16>(d, i, u16(i < 4 ? Get<u16>(s, i) - Get<u16>(t, i) : Get<u16>(s, i) + Get<u16>(t, i)));
	}

	// ---- logic -------------------------------------------------------------------------------

	void PAND(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// Bitwise results are the same at any lane width, so bytes do for the whole register.
		Each<u8>(d, s, t, [](u8 a, u8 b) { return u8(a & b); });
	}
	void POR(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<u8>(d, s, t, [](u8 a, u8 b) { return u8(a | b); });
	}
	void PXOR(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<u8>(d, s, t, [](u8 a, u8 b) { return u8(a ^ b); });
	}
	void PNOR(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// The complement of the promoted int also sets the bits above the byte; the cast removes
		// them.
		Each<u8>(d, s, t, [](u8 a, u8 b) { return u8(~(a | b)); });
	}

	// ---- unary -------------------------------------------------------------------------------

	void PABSW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// Only rt is used. Negating in 64 bits avoids overflow for the most negative word, and the
		// clamp then turns 0x80000000 into 0x7FFFFFFF.
		Each<s32>(d, s, t, [](s32, s32 b) { return Clamp<s32>(b < 0 ? -s64(b) : s64(b)); });
	}
	void PABSH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<s16>(d, s, t, [](s16, s16 b) { return Clamp<s16>(b < 0 ? -s64(b) : s64(b)); });
	}

	// Reads rs, and keeps rd's upper doubleword.
	void PLZCW(GPR_reg& d, const GPR_reg& s_in, const GPR_reg&, u32)
	{
		const GPR_reg s = s_in;
		// Each of the two low words gets its own count: 0x0000FFFF has sixteen leading zeros and
		// gives 15.
		d.UL[0] = LeadingSignBits(s.UL[0]);
		d.UL[1] = LeadingSignBits(s.UL[1]);
	}

	// Spreads the low 16 bits of each rt word, fields of 5, 5, 5 and 1 bits, over four bytes; the
	// upper 16 bits are ignored. Each 5-bit field lands in the top of its byte with zeros below,
	// so 0x1F becomes 0xF8, not 0xFF: 0xFFFF gives 0x80F8F8F8.
	void PEXT5(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<u32>(d, s, t,
			[](u32, u32 w)
			{
				const u32 r = w & 0x1F, g = (w >> 5) & 0x1F, b = (w >> 10) & 0x1F, a = (w >> 15) & 1;
				return (r << 3) | (g << 11) | (b << 19) | (a << 31);
			});
	}

	// The reverse packing: keeps the top five bits of each of the three low bytes and bit 31, and
	// leaves the upper halfword zero. 0x80F8F8F8 gives back 0xFFFF, but low bits that PEXT5 would
	// not have set are lost.
	void PPAC5(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Each<u32>(d, s, t,
			[](u32, u32 w)
			{
				const u32 r = (w >> 3) & 0x1F, g = (w >> 11) & 0x1F, b = (w >> 19) & 0x1F, a = w >> 31;
				return r | (g << 5) | (b << 10) | (a << 15);
			});
	}

	// ---- shifts ------------------------------------------------------------------------------

	void PSLLH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32 sa)
	{
		// Only the low four bits of sa count, so 17 shifts by 1 and a halfword is never shifted
		// out entirely.
		Each<u16>(d, s, t, [sa](u16, u16 b) { return u16(b << (sa & 15)); });
	}
	void PSRLH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32 sa)
	{
		Each<u16>(d, s, t, [sa](u16, u16 b) { return u16(b >> (sa & 15)); });
	}
	void PSRAH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32 sa)
	{
		// The signed element makes the shift copy the sign bit: 0x8000 shifted by 15 gives 0xFFFF,
		// where PSRLH gives 1.
		Each<s16>(d, s, t, [sa](s16, s16 b) { return s16(b >> (sa & 15)); });
	}
	void PSLLW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32 sa)
	{
		// The mask also keeps the shift defined in C++, where shifting a 32-bit value by 32 or
		// more is not.
		Each<u32>(d, s, t, [sa](u32, u32 b) { return u32(b << (sa & 31)); });
	}
	void PSRLW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32 sa)
	{
		Each<u32>(d, s, t, [sa](u32, u32 b) { return u32(b >> (sa & 31)); });
	}
	void PSRAW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32 sa)
	{
		Each<s32>(d, s, t, [sa](s32, s32 b) { return s32(b >> (sa & 31)); });
	}

	namespace
	{
		// Words 0 and 2 of rt shifted by the amounts in rs's words 0 and 2, each sign-extended into
		// its doubleword.
		template <typename F>
		void VariableShift(GPR_reg& d, const GPR_reg& s_in, const GPR_reg& t_in, F f)
		{
			const GPR_reg s = s_in, t = t_in;
			// Words 1 and 3 of both operands are ignored. The cast to s32 precedes the widening,
			// which is what extends the sign: 0x40000000 shifted left by 1 gives
			// 0xFFFFFFFF80000000.
			for (int k = 0; k < 2; k++)
				d.SD[k] = static_cast<s32>(f(t.UL[2 * k], s.UL[2 * k] & 31));
		}
	} // namespace

	void PSLLVW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		VariableShift(d, s, t, [](u32 v, u32 n) { return v << n; });
	}
	void PSRLVW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// The shift fills with zeros, yet the result is still sign-extended: 0x80000000 with
		// amount 0 becomes 0xFFFFFFFF80000000.
		VariableShift(d, s, t, [](u32 v, u32 n) { return v >> n; });
	}
	void PSRAVW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// The value is made signed for the shift so that its sign bit is copied in.
		VariableShift(d, s, t, [](u32 v, u32 n) { return static_cast<u32>(static_cast<s32>(v) >> n); });
	}

	// ---- rearrangement -----------------------------------------------------------------------

	void PEXTLW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// Lists start at the least significant lane, so rt supplies the even lanes and rs the odd
		// ones. With rs zero this zero-extends rt's two low words to doublewords.
		Gather<u32>(d, s, t, {{T_, 0}, {S, 0}, {T_, 1}, {S, 1}});
	}
	void PEXTUW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Gather<u32>(d, s, t, {{T_, 2}, {S, 2}, {T_, 3}, {S, 3}});
	}
	void PEXTLH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Gather<u16>(d, s, t, {{T_, 0}, {S, 0}, {T_, 1}, {S, 1}, {T_, 2}, {S, 2}, {T_, 3}, {S, 3}});
	}
	void PEXTUH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Gather<u16>(d, s, t, {{T_, 4}, {S, 4}, {T_, 5}, {S, 5}, {T_, 6}, {S, 6}, {T_, 7}, {S, 7}});
	}
	void PEXTLB(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Gather<u8>(d, s, t,
			{{T_, 0}, {S, 0}, {T_, 1}, {S, 1}, {T_, 2}, {S, 2}, {T_, 3}, {S, 3}, {T_, 4}, {S, 4}, {T_, 5}, {S, 5}, {T_, 6},
				{S, 6}, {T_, 7}, {S, 7}});
	}
	void PEXTUB(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Gather<u8>(d, s, t,
			{{T_, 8}, {S, 8}, {T_, 9}, {S, 9}, {T_, 10}, {S, 10}, {T_, 11}, {S, 11}, {T_, 12}, {S, 12}, {T_, 13}, {S, 13},
				{T_, 14}, {S, 14}, {T_, 15}, {S, 15}});
	}
	void PPACW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// Keeps the even words, rt's in the low half. Given a PEXTUW result as rs and the matching
		// PEXTLW result as rt, it restores the original rt.
		Gather<u32>(d, s, t, {{T_, 0}, {T_, 2}, {S, 0}, {S, 2}});
	}
	void PPACH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Gather<u16>(d, s, t, {{T_, 0}, {T_, 2}, {T_, 4}, {T_, 6}, {S, 0}, {S, 2}, {S, 4}, {S, 6}});
	}
	void PPACB(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Gather<u8>(d, s, t,
			{{T_, 0}, {T_, 2}, {T_, 4}, {T_, 6}, {T_, 8}, {T_, 10}, {T_, 12}, {T_, 14}, {S, 0}, {S, 2}, {S, 4}, {S, 6}, {S, 8},
				{S, 10}, {S, 12}, {S, 14}});
	}
	void PINTH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// Pairs rt's low four halfwords with rs's high four, unlike PEXTLH, which takes the low
		// half of both.
		Gather<u16>(d, s, t, {{T_, 0}, {S, 4}, {T_, 1}, {S, 5}, {T_, 2}, {S, 6}, {T_, 3}, {S, 7}});
	}
	void PINTEH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Gather<u16>(d, s, t, {{T_, 0}, {S, 0}, {T_, 2}, {S, 2}, {T_, 4}, {S, 4}, {T_, 6}, {S, 6}});
	}
	void PCPYLD(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Gather<u64>(d, s, t, {{T_, 0}, {S, 0}});
	}
	void PCPYUD(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// The operand order is the opposite of PCPYLD's: here rs supplies the low doubleword and
		// rt the high one.
		Gather<u64>(d, s, t, {{S, 1}, {T_, 1}});
	}
	void PCPYH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// Halfword 0 fills the low doubleword and halfword 4 the high one; rs plays no part.
		Gather<u16>(d, s, t, {{T_, 0}, {T_, 0}, {T_, 0}, {T_, 0}, {T_, 4}, {T_, 4}, {T_, 4}, {T_, 4}});
	}
	void PEXEH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// Swaps halfwords 0 and 2 within each doubleword; 1 and 3 stay in place.
		Gather<u16>(d, s, t, {{T_, 2}, {T_, 1}, {T_, 0}, {T_, 3}, {T_, 6}, {T_, 5}, {T_, 4}, {T_, 7}});
	}
	void PREVH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Gather<u16>(d, s, t, {{T_, 3}, {T_, 2}, {T_, 1}, {T_, 0}, {T_, 7}, {T_, 6}, {T_, 5}, {T_, 4}});
	}
	void PEXCH(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// Swaps the two middle halfwords of each doubleword, leaving the outer ones.
		Gather<u16>(d, s, t, {{T_, 0}, {T_, 2}, {T_, 1}, {T_, 3}, {T_, 4}, {T_, 6}, {T_, 5}, {T_, 7}});
	}
	void PEXEW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Gather<u32>(d, s, t, {{T_, 2}, {T_, 1}, {T_, 0}, {T_, 3}});
	}
	void PEXCW(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		Gather<u32>(d, s, t, {{T_, 0}, {T_, 2}, {T_, 1}, {T_, 3}});
	}
	void PROT3W(GPR_reg& d, const GPR_reg& s, const GPR_reg& t, u32)
	{
		// Rotates the three low words down by one and keeps word 3: lanes 10, 20, 30, 40 become
		// 20, 30, 10, 40.
		Gather<u32>(d, s, t, {{T_, 1}, {T_, 2}, {T_, 0}, {T_, 3}});
	}
} // namespace R5900::MMILanes::Scalar
