// The lane operations in the host's 128-bit vector instructions (SSE2 with the SSE4.1 forms of the
// build's baseline), and the table that pairs each with its per-lane statement.
#include "wexlo/emu/EE/MMILanesInternal.h"

#include <cstring>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

namespace R5900::MMILanes
{
	namespace Vector
	{
#if defined(__SSE4_1__)
		namespace
		{
			// The register file is only eight-byte aligned: unaligned loads and stores.
			inline __m128i Load(const GPR_reg& r)
			{
				return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&r));
			}
			inline void Store(GPR_reg& r, __m128i v)
			{
				_mm_storeu_si128(reinterpret_cast<__m128i*>(&r), v);
			}

			inline __m128i Ones()
			{
				// XOR with all ones stands in for a NOT, which SSE lacks; the carry mask and PNOR
				// both rely on it.
				return _mm_set1_epi32(-1);
			}

			// Both operands are loaded before rd is stored, so rd may be either of them.
			template <__m128i (*F)(__m128i, __m128i)>
			inline void Binary(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt)
			{
				Store(rd, F(Load(rs), Load(rt)));
			}

			// Word saturation has no instruction: the wrapped result where the signs say no overflow,
			// else the bound on the side of rs's sign.
			inline __m128i AddsEpi32(__m128i a, __m128i b)
			{
				const __m128i sum = _mm_add_epi32(a, b);
				// Overflow means both operands differ in sign from the sum, so the AND has its top
				// bit set just then, and the arithmetic shift spreads that bit over the word.
				// 0x7FFFFFFF + 1 wraps to 0x80000000: both XORs have bit 31 set, and the mask is
				// all ones.
				const __m128i overflow = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(a, sum), _mm_xor_si128(b, sum)), 31);
				// The sign fill of a is 0 or all ones, so the XOR gives 0x7FFFFFFF for a
				// non-negative a and 0x80000000 for a negative one.
				const __m128i bound = _mm_xor_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(0x7FFFFFFF));
				return _mm_blendv_epi8(sum, bound, overflow);
			}

			inline __m128i SubsEpi32(__m128i a, __m128i b)
			{
				const __m128i diff = _mm_sub_epi32(a, b);
				// A difference can overflow only when the operands' signs differ, and has done so
				// when the result's sign is not a's. For 0x80000000 - 1 the wrapped 0x7FFFFFFF
				// fails the sign check, and the bound 0x80000000 is taken.
				const __m128i overflow = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(a, b), _mm_xor_si128(a, diff)), 31);
				const __m128i bound = _mm_xor_si128(_mm_srai_epi32(a, 31), _mm_set1_epi32(0x7FFFFFFF));
				return _mm_blendv_epi8(diff, bound, overflow);
			}

			// Unsigned word saturation: a carry shows as a sum below either operand, a borrow as a
			// minuend below the subtrahend.
			inline __m128i AddusEpi32(__m128i a, __m128i b)
			{
				const __m128i sum = _mm_add_epi32(a, b);
				// There is no unsigned word compare, so sum >= a is tested as max(sum, a) == sum
				// and then inverted. 0xFFFFFFFF + 2 wraps to 1, the maximum is not the sum, and
				// the all-ones carry mask turns the result into 0xFFFFFFFF.
				const __m128i carry = _mm_xor_si128(_mm_cmpeq_epi32(_mm_max_epu32(sum, a), sum), Ones());
				return _mm_or_si128(sum, carry);
			}

			inline __m128i SubusEpi32(__m128i a, __m128i b)
			{
				// Raising a to at least b first makes the subtraction stop at zero: 3 - 5 becomes
				// 5 - 5 = 0, while 7 - 5 stays 2.
				return _mm_sub_epi32(_mm_max_epu32(a, b), b);
			}

			inline __m128i AbsEpi32(__m128i v)
			{
				// The most negative word has no positive twin: abs leaves 0x80000000, which the
				// unsigned minimum with 0x7FFFFFFF brings to the bound.
				return _mm_min_epu32(_mm_abs_epi32(v), _mm_set1_epi32(0x7FFFFFFF));
			}

			inline __m128i AbsEpi16(__m128i v)
			{
				// The halfword 0x8000 stays 0x8000 under abs, and the unsigned minimum makes it
				// 0x7FFF; other magnitudes pass unchanged.
				return _mm_min_epu16(_mm_abs_epi16(v), _mm_set1_epi16(0x7FFF));
			}

			inline __m128i Count(u32 n)
			{
				// The shift instructions read their count from the whole low 64 bits of the
				// register, so the bits above n must be zero, as this move leaves them.
				return _mm_cvtsi32_si128(static_cast<int>(n));
			}

			// Words 0 and 2 of `v` sign-extended into doublewords 0 and 1.
			inline __m128i SignExtendEvenWords(__m128i v)
			{
				// Words 0 and 2 are each doubled into their neighbour, then mask 0xCC (halfwords
				// 2, 3, 6 and 7) replaces words 1 and 3 with the sign fill. What words 1 and 3 of
				// v held is lost.
				const __m128i low = _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 0, 0));
				return _mm_blend_epi16(low, _mm_srai_epi32(low, 31), 0xCC);
			}

			// Lane 0 of `a` with lane 2 of `b`, words 1 and 3 don't care.
			inline __m128i EvenWordsOf(__m128i a, __m128i b)
			{
				return _mm_blend_epi16(a, b, 0xF0);
			}
		} // namespace

#define MMI_BINARY(name, intrinsic)                                                                                              \
	void name(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)                                                            \
	{                                                                                                                            \
		Binary<intrinsic>(rd, rs, rt);                                                                                           \
	}

		// The operands go in as (rs, rt), which matters for the subtractions and the greater-than
		// compares: PSUBW is rs - rt, and PCGTW sets a lane to all ones where rs > rt, signed, and
		// to zero elsewhere.
		MMI_BINARY(PADDW, _mm_add_epi32)
		MMI_BINARY(PSUBW, _mm_sub_epi32)
		MMI_BINARY(PADDH, _mm_add_epi16)
		MMI_BINARY(PSUBH, _mm_sub_epi16)
		MMI_BINARY(PADDB, _mm_add_epi8)
		MMI_BINARY(PSUBB, _mm_sub_epi8)
		MMI_BINARY(PADDSW, AddsEpi32)
		MMI_BINARY(PSUBSW, SubsEpi32)
		MMI_BINARY(PADDSH, _mm_adds_epi16)
		MMI_BINARY(PSUBSH, _mm_subs_epi16)
		MMI_BINARY(PADDSB, _mm_adds_epi8)
		MMI_BINARY(PSUBSB, _mm_subs_epi8)
		MMI_BINARY(PADDUW, AddusEpi32)
		MMI_BINARY(PSUBUW, SubusEpi32)
		MMI_BINARY(PADDUH, _mm_adds_epu16)
		MMI_BINARY(PSUBUH, _mm_subs_epu16)
		MMI_BINARY(PADDUB, _mm_adds_epu8)
		MMI_BINARY(PSUBUB, _mm_subs_epu8)
		MMI_BINARY(PMAXW, _mm_max_epi32)
		MMI_BINARY(PMAXH, _mm_max_epi16)
		MMI_BINARY(PMINW, _mm_min_epi32)
		MMI_BINARY(PMINH, _mm_min_epi16)
		MMI_BINARY(PCGTW, _mm_cmpgt_epi32)
		MMI_BINARY(PCGTH, _mm_cmpgt_epi16)
		MMI_BINARY(PCGTB, _mm_cmpgt_epi8)
		MMI_BINARY(PCEQW, _mm_cmpeq_epi32)
		MMI_BINARY(PCEQH, _mm_cmpeq_epi16)
		MMI_BINARY(PCEQB, _mm_cmpeq_epi8)
		MMI_BINARY(PAND, _mm_and_si128)
		MMI_BINARY(POR, _mm_or_si128)
		MMI_BINARY(PXOR, _mm_xor_si128)
#undef MMI_BINARY

		void PNOR(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			Store(rd, _mm_xor_si128(_mm_or_si128(Load(rs), Load(rt)), Ones()));
		}

		void PADSBH(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			const __m128i s = Load(rs), t = Load(rt);
			// Mask 0xF0 takes halfwords 4 to 7 from the sums; halfwords 0 to 3 are rs - rt. Both
			// wrap without saturation.
			Store(rd, _mm_blend_epi16(_mm_sub_epi16(s, t), _mm_add_epi16(s, t), 0xF0));
		}

		void PABSW(GPR_reg& rd, const GPR_reg&, const GPR_reg& rt, u32)
		{
			Store(rd, AbsEpi32(Load(rt)));
		}
		void PABSH(GPR_reg& rd, const GPR_reg&, const GPR_reg& rt, u32)
		{
			Store(rd, AbsEpi16(Load(rt)));
		}

		// Two words only: the host's count of redundant sign bits is the whole operation.
		void PLZCW(GPR_reg& rd, const GPR_reg& rs, const GPR_reg&, u32)
		{
			// The count leaves out the sign bit itself: 0 and 0xFFFFFFFF give 31, 1 gives 30,
			// 0x80000000 gives 0. The upper doubleword of rd keeps its old value, unlike in the
			// operations that store a full vector.
			const u32 w0 = rs.UL[0], w1 = rs.UL[1];
			rd.UL[0] = static_cast<u32>(__builtin_clrsb(static_cast<s32>(w0)));
			rd.UL[1] = static_cast<u32>(__builtin_clrsb(static_cast<s32>(w1)));
		}

		void PEXT5(GPR_reg& rd, const GPR_reg&, const GPR_reg& rt, u32)
		{
			// Each word's low 16 bits are spread out as 5:5:5:1 fields into the top bits of four
			// bytes, and the low bits of those bytes stay zero: 0x7FFF becomes 0x00F8F8F8 and
			// 0x8000 becomes 0x80000000. The upper half of each source word is ignored.
			const __m128i t = Load(rt);
			const __m128i r = _mm_slli_epi32(_mm_and_si128(t, _mm_set1_epi32(0x001F)), 3);
			const __m128i g = _mm_slli_epi32(_mm_and_si128(t, _mm_set1_epi32(0x03E0)), 6);
			const __m128i b = _mm_slli_epi32(_mm_and_si128(t, _mm_set1_epi32(0x7C00)), 9);
			const __m128i a = _mm_slli_epi32(_mm_and_si128(t, _mm_set1_epi32(0x8000)), 16);
			Store(rd, _mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(b, a)));
		}

		void PPAC5(GPR_reg& rd, const GPR_reg&, const GPR_reg& rt, u32)
		{
			// The reverse of PEXT5 drops the low three bits of each colour byte without rounding
			// and keeps only bit 31 of the top byte: 0x80FFFFFF packs to 0xFFFF, and a low byte of
			// 0x0F packs to 1. The upper half of each result word is zero.
			const __m128i t = Load(rt);
			const __m128i r = _mm_and_si128(_mm_srli_epi32(t, 3), _mm_set1_epi32(0x001F));
			const __m128i g = _mm_and_si128(_mm_srli_epi32(t, 6), _mm_set1_epi32(0x03E0));
			const __m128i b = _mm_and_si128(_mm_srli_epi32(t, 9), _mm_set1_epi32(0x7C00));
			const __m128i a = _mm_and_si128(_mm_srli_epi32(t, 16), _mm_set1_epi32(0x8000));
			Store(rd, _mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(b, a)));
		}

		void PSLLH(GPR_reg& rd, const GPR_reg&, const GPR_reg& rt, u32 sa)
		{
			// The field holds 0 to 31, but the host clears a halfword for counts above 15. The
			// mask makes an amount of 17 shift by 1 instead.
			Store(rd, _mm_sll_epi16(Load(rt), Count(sa & 15)));
		}
		void PSRLH(GPR_reg& rd, const GPR_reg&, const GPR_reg& rt, u32 sa)
		{
			Store(rd, _mm_srl_epi16(Load(rt), Count(sa & 15)));
		}
		void PSRAH(GPR_reg& rd, const GPR_reg&, const GPR_reg& rt, u32 sa)
		{
			Store(rd, _mm_sra_epi16(Load(rt), Count(sa & 15)));
		}
		void PSLLW(GPR_reg& rd, const GPR_reg&, const GPR_reg& rt, u32 sa)
		{
			Store(rd, _mm_sll_epi32(Load(rt), Count(sa & 31)));
		}
		void PSRLW(GPR_reg& rd, const GPR_reg&, const GPR_reg& rt, u32 sa)
		{
			Store(rd, _mm_srl_epi32(Load(rt), Count(sa & 31)));
		}
		void PSRAW(GPR_reg& rd, const GPR_reg&, const GPR_reg& rt, u32 sa)
		{
			Store(rd, _mm_sra_epi32(Load(rt), Count(sa & 31)));
		}

		// One shift of the whole register per amount, then lane 0 of the first with lane 2 of the
		// second.
		template <__m128i (*Shift)(__m128i, __m128i)>
		inline void VariableShift(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt)
		{
			const __m128i t = Load(rt);
			// Only the low five bits of words 0 and 2 of rs count, so 33 shifts by 1. Both amounts
			// are read before the store, which lets rd be the same register as rs.
			const __m128i first = Shift(t, Count(rs.UL[0] & 31));
			const __m128i second = Shift(t, Count(rs.UL[2] & 31));
			// The sign extension applies to the logical right shift too: 0x80000000 shifted by 0
			// ends as 0xFFFFFFFF80000000.
			Store(rd, SignExtendEvenWords(EvenWordsOf(first, second)));
		}

		void PSLLVW(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			VariableShift<_mm_sll_epi32>(rd, rs, rt);
		}
		void PSRLVW(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			VariableShift<_mm_srl_epi32>(rd, rs, rt);
		}
		void PSRAVW(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			VariableShift<_mm_sra_epi32>(rd, rs, rt);
		}

		// Interleaves take rt's lane first.
		void PEXTLW(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			// From the lowest word up, the result is rt0, rs0, rt1, rs1; the upper form does the
			// same with words 2 and 3.
			Store(rd, _mm_unpacklo_epi32(Load(rt), Load(rs)));
		}
		void PEXTUW(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			Store(rd, _mm_unpackhi_epi32(Load(rt), Load(rs)));
		}
		void PEXTLH(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			Store(rd, _mm_unpacklo_epi16(Load(rt), Load(rs)));
		}
		void PEXTUH(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			Store(rd, _mm_unpackhi_epi16(Load(rt), Load(rs)));
		}
		void PEXTLB(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			Store(rd, _mm_unpacklo_epi8(Load(rt), Load(rs)));
		}
		void PEXTUB(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			Store(rd, _mm_unpackhi_epi8(Load(rt), Load(rs)));
		}

		void PPACW(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			const __m128 t = _mm_castsi128_ps(Load(rt)), s = _mm_castsi128_ps(Load(rs));
			// The float shuffle is used because it picks two words from each of two sources,
			// giving rt0, rt2, rs0, rs2. The casts only relabel the bits, so no value is
			// converted.
			Store(rd, _mm_castps_si128(_mm_shuffle_ps(t, s, _MM_SHUFFLE(2, 0, 2, 0))));
		}

		// The even lanes, zero-extended, fit the unsigned pack exactly.
		void PPACH(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			// The pack saturates signed words, so the odd halfwords must be cleared first:
			// 0x00018000 unmasked would pack to 0xFFFF, but masked it gives the wanted 0x8000.
			const __m128i low = _mm_set1_epi32(0xFFFF);
			Store(rd, _mm_packus_epi32(_mm_and_si128(Load(rt), low), _mm_and_si128(Load(rs), low)));
		}

		void PPACB(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			const __m128i low = _mm_set1_epi16(0xFF);
			Store(rd, _mm_packus_epi16(_mm_and_si128(Load(rt), low), _mm_and_si128(Load(rs), low)));
		}

		void PINTH(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			// The byte shift brings the upper four halfwords of rs down, so the result runs rt0,
			// rs4, rt1, rs5, rt2, rs6, rt3, rs7.
			Store(rd, _mm_unpacklo_epi16(Load(rt), _mm_srli_si128(Load(rs), 8)));
		}

		void PINTEH(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			// Shifting rs left by 16 moves its even halfwords into the odd places, which mask 0xAA
			// selects: rt0, rs0, rt2, rs2, and so on.
			Store(rd, _mm_blend_epi16(Load(rt), _mm_slli_epi32(Load(rs), 16), 0xAA));
		}

		void PCPYLD(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			Store(rd, _mm_unpacklo_epi64(Load(rt), Load(rs)));
		}
		void PCPYUD(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32)
		{
			// Here rs comes first, the reverse of PCPYLD: the upper doubleword of rs lands in the
			// low half of rd and that of rt in the high half.
			Store(rd, _mm_unpackhi_epi64(Load(rs), Load(rt)));
		}

		void PCPYH(GPR_reg& rd, const GPR_reg&, const GPR_reg& rt, u32)
		{
			// Halfword 0 fills the lower four lanes and halfword 4 the upper four.
			Store(rd, _mm_shufflehi_epi16(_mm_shufflelo_epi16(Load(rt), 0), 0));
		}

		// The same order in both halves of the register.
		template <int order>
		inline void HalfwordShuffle(GPR_reg& rd, const GPR_reg& rt)
		{
			Store(rd, _mm_shufflehi_epi16(_mm_shufflelo_epi16(Load(rt), order), order));
		}

		void PEXEH(GPR_reg& rd, const GPR_reg&, const GPR_reg& rt, u32)
		{
			// The macro lists sources from the highest lane down, so this order swaps halfwords 0
			// and 2 of each half and leaves 1 and 3 in place.
			HalfwordShuffle<_MM_SHUFFLE(3, 0, 1, 2)>(rd, rt);
		}
		void PREVH(GPR_reg& rd, const GPR_reg&, const GPR_reg& rt, u32)
		{
			HalfwordShuffle<_MM_SHUFFLE(0, 1, 2, 3)>(rd, rt);
		}
		void PEXCH(GPR_reg& rd, const GPR_reg&, const GPR_reg& rt, u32)
		{
			// Swaps the middle two halfwords, 1 and 2, of each half.
			HalfwordShuffle<_MM_SHUFFLE(3, 1, 2, 0)>(rd, rt);
		}
		void PEXEW(GPR_reg& rd, const GPR_reg&, const GPR_reg& rt, u32)
		{
			Store(rd, _mm_shuffle_epi32(Load(rt), _MM_SHUFFLE(3, 0, 1, 2)));
		}
		void PEXCW(GPR_reg& rd, const GPR_reg&, const GPR_reg& rt, u32)
		{
			Store(rd, _mm_shuffle_epi32(Load(rt), _MM_SHUFFLE(3, 1, 2, 0)));
		}
		void PROT3W(GPR_reg& rd, const GPR_reg&, const GPR_reg& rt, u32)
		{
			// Rotates the three low words: the result is rt1, rt2, rt0, with word 3 unchanged.
			Store(rd, _mm_shuffle_epi32(Load(rt), _MM_SHUFFLE(3, 0, 2, 1)));
		}
#else
		// A host below the build's baseline runs the per-lane statements.
#define MMI_SCALAR_FORM(name)                                                                                                    \
	void name(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32 sa)                                                         \
	{                                                                                                                            \
		Scalar::name(rd, rs, rt, sa);                                                                                            \
	}
		MMI_LANE_OPERATIONS(MMI_SCALAR_FORM)
#undef MMI_SCALAR_FORM
#endif
	} // namespace Vector

	namespace
	{
#define MMI_TABLE_ENTRY(name) {#name, Vector::name, Scalar::name},
		// Both forms and the name come from the same operation list, so an operation added there
		// needs a Vector and a Scalar function of that name or the table will not compile.
		constexpr LaneOperation kOperations[] = {MMI_LANE_OPERATIONS(MMI_TABLE_ENTRY)};
#undef MMI_TABLE_ENTRY
	} // namespace

	std::span<const LaneOperation> Operations()
	{
		// The span views a constant array with static storage, so it stays valid for the whole
		// run.
		return kOperations;
	}

	// A linear search by exact, case-sensitive name; an unknown name gives null, which callers
	// must check. The name itself must not be null, since strcmp reads it. The result points into
	// the static table and is not the caller's to free.
	const LaneOperation* Find(const char* name)
	{
		for (const LaneOperation& op : kOperations)
		{
			if (std::strcmp(op.name, name) == 0)
				return &op;
		}
		return nullptr;
	}
} // namespace R5900::MMILanes
