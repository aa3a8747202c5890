// The GS code's small vector types: GSVector4i (four 32-bit integers, or 8/16/64-bit lanes),
// GSVector4 (four floats, or two doubles) and GSVector2T (a pair), on SSE4.1.
//
// Results are the same as those of the 128-bit vector code the GS was first written against, also
// where the x86 instructions differ: float-to-integer conversions saturate and turn NaN into 0,
// byte shuffles zero every lane whose index is 16 or more, and float min/max return NaN when either
// input is NaN and put -0 below +0. Multiply-adds are never fused. A GSVector4i rectangle is
// (left, top, right, bottom), right and bottom exclusive.
#pragma once

#include "common/Types.h"

#include <cstring>
#include <smmintrin.h>
#include <nmmintrin.h>

// A plain pair with componentwise arithmetic. Unlike the vector classes below, its comparisons
// give a single bool rather than a lane mask.
template <class T>
struct GSVector2T
{
	// x, r and v[0] name the same storage, as do y, g and v[1]. The constructors initialise x and
	// y, so a constant expression must read the pair through those names.
	union
	{
		struct
		{
			T x, y;
		};
		struct
		{
			T r, g;
		};
		T v[2];
	};

	constexpr GSVector2T()
		: x(0)
		, y(0)
	{
	}
	// Explicit, so that a scalar does not silently become a pair: GSVector2T(5) is (5, 5).
	constexpr explicit GSVector2T(T xy)
		: x(xy)
		, y(xy)
	{
	}
	constexpr GSVector2T(T x_, T y_)
		: x(x_)
		, y(y_)
	{
	}

	constexpr bool operator==(const GSVector2T& o) const { return x == o.x && y == o.y; }
	// Defined as the negation of ==, so a float pair holding a NaN is unequal even to itself.
	constexpr bool operator!=(const GSVector2T& o) const { return !(*this == o); }

	constexpr GSVector2T operator+(const GSVector2T& o) const { return GSVector2T(x + o.x, y + o.y); }
	constexpr GSVector2T operator-(const GSVector2T& o) const { return GSVector2T(x - o.x, y - o.y); }
	constexpr GSVector2T operator*(const GSVector2T& o) const { return GSVector2T(x * o.x, y * o.y); }
	// For an int pair the quotients truncate toward zero, and both components of o must be
	// nonzero.
	constexpr GSVector2T operator/(const GSVector2T& o) const { return GSVector2T(x / o.x, y / o.y); }
	constexpr GSVector2T operator*(T s) const { return GSVector2T(x * s, y * s); }
	constexpr GSVector2T operator/(T s) const { return GSVector2T(x / s, y / s); }
	constexpr GSVector2T& operator+=(const GSVector2T& o)
	{
		x += o.x;
		y += o.y;
		return *this;
	}
	constexpr GSVector2T& operator-=(const GSVector2T& o)
	{
		x -= o.x;
		y -= o.y;
		return *this;
	}

	// Converts by static_cast, so float to int drops the fraction: (2.7, -2.7) becomes (2, -2).
	// There is no saturation here as there is in GSVector4i's conversion, so the values must fit
	// U.
	template <class U>
	constexpr explicit operator GSVector2T<U>() const
	{
		return GSVector2T<U>(static_cast<U>(x), static_cast<U>(y));
	}
};

using GSVector2 = GSVector2T<float>;
using GSVector2i = GSVector2T<int>;

// GSVector4i's conversions take this type by reference. Their bodies read its register and
// therefore stand at the end of the header, after the full definition.
class GSVector4;

namespace gsvector_detail
{
	// Truncating float-to-int32 conversion that saturates and maps NaN to 0 (cvttps2dq alone gives
	// 0x80000000 for both overflow directions and for NaN).
	inline __m128i CvtTruncSat(__m128 v)
	{
		// Lanes out of range and NaN lanes come back as 0x80000000, which is already the right
		// answer for negative overflow. The two masks below repair the other cases.
		const __m128i r = _mm_cvttps_epi32(v);
		// 2^31 is exactly representable as a float. XOR with the all-ones mask turns 0x80000000
		// into 0x7fffffff, so 3e9 gives INT32_MAX while -3e9 keeps INT32_MIN. NaN fails this
		// comparison and is cleared by the ordered mask instead.
		const __m128 pos_over = _mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f));
		const __m128 ordered = _mm_cmpord_ps(v, v);
		return _mm_and_si128(_mm_xor_si128(r, _mm_castps_si128(pos_over)), _mm_castps_si128(ordered));
	}

	// The double counterpart of CvtTruncSat: two inputs, results in lanes 0 and 1, zeros above.
	// For example (5e9, -1.5) gives (0x7fffffff, -1, 0, 0).
	inline __m128i CvtTruncSatPd(__m128d v)
	{
		const __m128i r = _mm_cvttpd_epi32(v);
		const __m128i pos_over = _mm_castpd_si128(_mm_cmpge_pd(v, _mm_set1_pd(2147483648.0)));
		const __m128i ordered = _mm_castpd_si128(_mm_cmpord_pd(v, v));
		// The double masks are 64 bits wide; bring their low halves into lanes 0 and 1.
		const __m128i over32 = _mm_shuffle_epi32(pos_over, _MM_SHUFFLE(3, 3, 2, 0));
		const __m128i ord32 = _mm_shuffle_epi32(ordered, _MM_SHUFFLE(3, 3, 2, 0));
		// The shuffles leave copies of the upper double's mask in lanes 2 and 3. Without this
		// limit, an overflow in the upper double would set bits in those lanes, which must stay 0.
		const __m128i keep = _mm_and_si128(ord32, _mm_set_epi32(0, 0, -1, -1));
		return _mm_and_si128(_mm_xor_si128(r, _mm_and_si128(over32, keep)), keep);
	}
} // namespace gsvector_detail

// How ralign rounds the edges. On a grid of 8 the rectangle (3, 3, 13, 13) becomes (0, 0, 16, 16)
// with Outside, (8, 8, 8, 8) with Inside, (0, 0, 8, 8) with NegInf and (8, 8, 16, 16) with PosInf.
enum Align_Mode
{
	Align_Outside,
	Align_Inside,
	Align_NegInf,
	Align_PosInf
};

// One 128-bit integer register. The methods return a new vector and leave this one alone, except
// the compound assignment operators. A number in a method name is the lane width in bits; i or s
// means signed lanes and u unsigned ones, and the caller chooses the reading, since the register
// itself carries no lane type.
class alignas(16) GSVector4i
{
public:
	// All views overlay the same 16 bytes, lowest lane first. With x = 0x11223344, U8[0] is 0x44
	// and U16[0] is 0x3344.
	union
	{
		struct
		{
			int x, y, z, w;
		};
		struct
		{
			int r, g, b, a;
		};
		struct
		{
			int left, top, right, bottom;
		};
		int v[4];
		float F32[4];
		s8 I8[16];
		s16 I16[8];
		s32 I32[4];
		s64 I64[2];
		u8 U8[16];
		u16 U16[8];
		u32 U32[4];
		u64 U64[2];
		__m128i m;
	};

	// Leaves the lanes uninitialised; use zero() where a defined value is needed.
	GSVector4i() = default;
	// The set intrinsics take the highest lane first, hence the reversed arguments here and in the
	// two constructors below.
	GSVector4i(int x_, int y_, int z_, int w_) { m = _mm_set_epi32(w_, z_, y_, x_); }
	GSVector4i(s16 s0, s16 s1, s16 s2, s16 s3, s16 s4, s16 s5, s16 s6, s16 s7)
	{
		m = _mm_set_epi16(s7, s6, s5, s4, s3, s2, s1, s0);
	}
	GSVector4i(
		s8 b0, s8 b1, s8 b2, s8 b3, s8 b4, s8 b5, s8 b6, s8 b7, s8 b8, s8 b9, s8 b10, s8 b11, s8 b12, s8 b13, s8 b14, s8 b15)
	{
		m = _mm_set_epi8(b15, b14, b13, b12, b11, b10, b9, b8, b7, b6, b5, b4, b3, b2, b1, b0);
	}
	explicit GSVector4i(__m128i v_) { m = v_; }
	// Copies i into all four lanes, whereas load(int) fills lane 0 and clears the rest.
	explicit GSVector4i(int i) { m = _mm_set1_epi32(i); }
	// The pair goes into lanes 0 and 1 and the upper lanes become 0, so read as a rectangle it is
	// (x, y, 0, 0).
	explicit GSVector4i(const GSVector2i& v_) { m = _mm_set_epi32(0, 0, v_.y, v_.x); }
	// Truncating conversion: saturates to the int32 range, NaN gives 0.
	explicit GSVector4i(const GSVector4& f);

	// Runs the ordinary constructor, so the result cannot be used where the language demands a
	// constant expression.
	static GSVector4i cxpr(int x_, int y_, int z_, int w_) { return GSVector4i(x_, y_, z_, w_); }
	static GSVector4i cxpr(int i) { return GSVector4i(i); }
	// Conversion rounding to nearest, ties to even, whatever the rounding mode; saturates, NaN gives 0.
	static GSVector4i rne(const GSVector4& f);
	// Reinterprets the bits without converting: a lane of 1.0f becomes 0x3f800000, where the
	// converting constructor would give 1.
	static GSVector4i cast(const GSVector4& f);

	static GSVector4i zero() { return GSVector4i(_mm_setzero_si128()); }
	static GSVector4i xffffffff() { return GSVector4i(_mm_set1_epi32(-1)); }

	// Rectangles.
	int width() const { return z - x; }
	// Like width(), negative for an inverted rectangle, such as the one rintersect returns for
	// disjoint inputs.
	int height() const { return w - y; }
	// Subtracts (left, top) from both corners, moving the rectangle to the origin: (10, 20, 50,
	// 80) gives (0, 0, 40, 60), with the width in z and the height in w.
	GSVector4i rsize() const { return sub32(xyxy()); }
	// Zero extent in either direction counts as empty, and so does an inverted rectangle.
	bool rempty() const { return z <= x || w <= y; }
	bool rvalid() const { return !rempty(); }
	// Mask 0xc takes lanes 2 and 3 from the minimum, so left and top are the larger and right and
	// bottom the smaller of the two. (0, 0, 10, 10) with (5, 5, 20, 20) gives (5, 5, 10, 10).
	// Disjoint rectangles give an inverted result, for instance (8, 8, 4, 4), so test rempty
	// before using its size.
	GSVector4i rintersect(const GSVector4i& o) const { return max_i32(o).blend32<0xc>(min_i32(o)); }
	// Rectangles that merely touch along an edge do not intersect, because right and bottom are
	// exclusive.
	bool rintersects(const GSVector4i& o) const { return rintersect(o).rvalid(); }
	// Holds when clipping o to this rectangle leaves its four coordinates unchanged. That tests
	// coordinates rather than area, so an empty o lying within the bounds counts as contained.
	bool rcontains(const GSVector4i& o) const { return rintersect(o).eq(o); }
	// The bounding box of both. An empty operand is not skipped: (0, 0, 0, 0) joined with (5, 5,
	// 8, 8) gives (0, 0, 8, 8).
	GSVector4i runion(const GSVector4i& o) const { return min_i32(o).blend32<0xc>(max_i32(o)); }
	// Aligns the rectangle to a grid whose steps are powers of two.
	template <Align_Mode mode>
	GSVector4i ralign(const GSVector2i& a) const
	{
		// Step minus one is a mask of the low bits only for a power of two: 8 gives 7. A step of 1
		// gives 0 and leaves that axis unchanged.
		const GSVector4i mask(a.x - 1, a.y - 1, a.x - 1, a.y - 1);
		GSVector4i v_;
		if constexpr (mode == Align_Inside)
			v_ = add32(mask.blend32<0xc>(zero())); // left and top up, right and bottom down
		else if constexpr (mode == Align_Outside)
			v_ = add32(zero().blend32<0xc>(mask)); // left and top down, right and bottom up
		else if constexpr (mode == Align_NegInf)
			v_ = *this;
		else
			v_ = add32(mask);
		// Clearing the low bits rounds down, for negative coordinates too: -3 on a grid of 8
		// becomes -8. The modes therefore differ only in which edges had step - 1 added
		// beforehand, which turns rounding down into rounding up.
		return v_.andnot(mask);
	}

	// Clamping.
	GSVector4i sat_i8(const GSVector4i& lo, const GSVector4i& hi) const { return max_i8(lo).min_i8(hi); }
	// In all the sat forms the lower bound is applied first, so where lo exceeds hi the lane ends
	// up as hi.
	GSVector4i sat_u8(const GSVector4i& lo, const GSVector4i& hi) const { return max_u8(lo).min_u8(hi); }
	GSVector4i sat_i16(const GSVector4i& lo, const GSVector4i& hi) const { return max_i16(lo).min_i16(hi); }
	GSVector4i sat_u16(const GSVector4i& lo, const GSVector4i& hi) const { return max_u16(lo).min_u16(hi); }
	GSVector4i sat_i32(const GSVector4i& lo, const GSVector4i& hi) const { return max_i32(lo).min_i32(hi); }
	GSVector4i sat_u32(const GSVector4i& lo, const GSVector4i& hi) const { return max_u32(lo).min_u32(hi); }

	GSVector4i min_i8(const GSVector4i& o) const { return GSVector4i(_mm_min_epi8(m, o.m)); }
	GSVector4i max_i8(const GSVector4i& o) const { return GSVector4i(_mm_max_epi8(m, o.m)); }
	// Signedness decides the order: the byte 0xff is 255 here but -1 to min_i8 and max_i8.
	GSVector4i min_u8(const GSVector4i& o) const { return GSVector4i(_mm_min_epu8(m, o.m)); }
	GSVector4i max_u8(const GSVector4i& o) const { return GSVector4i(_mm_max_epu8(m, o.m)); }
	GSVector4i min_i16(const GSVector4i& o) const { return GSVector4i(_mm_min_epi16(m, o.m)); }
	GSVector4i max_i16(const GSVector4i& o) const { return GSVector4i(_mm_max_epi16(m, o.m)); }
	GSVector4i min_u16(const GSVector4i& o) const { return GSVector4i(_mm_min_epu16(m, o.m)); }
	GSVector4i max_u16(const GSVector4i& o) const { return GSVector4i(_mm_max_epu16(m, o.m)); }
	GSVector4i min_i32(const GSVector4i& o) const { return GSVector4i(_mm_min_epi32(m, o.m)); }
	GSVector4i max_i32(const GSVector4i& o) const { return GSVector4i(_mm_max_epi32(m, o.m)); }
	GSVector4i min_u32(const GSVector4i& o) const { return GSVector4i(_mm_min_epu32(m, o.m)); }
	GSVector4i max_u32(const GSVector4i& o) const { return GSVector4i(_mm_max_epu32(m, o.m)); }

	// Horizontal minimum/maximum of the four 32-bit lanes.
	s32 minv_s32() const
	{
		// Folds the halves together, then the neighbours. (7, 3, 9, 5) against its swapped halves
		// (9, 5, 7, 3) gives (7, 3, 7, 3), and the second step leaves 3 in lane 0.
		const __m128i t = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
		return _mm_cvtsi128_si32(_mm_min_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1))));
	}
	s32 maxv_s32() const
	{
		const __m128i t = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
		return _mm_cvtsi128_si32(_mm_max_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1))));
	}
	u32 minv_u32() const
	{
		// The same fold with unsigned order, so 0xffffffff counts as the largest value and not as
		// -1.
		const __m128i t = _mm_min_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
		return static_cast<u32>(_mm_cvtsi128_si32(_mm_min_epu32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)))));
	}
	u32 maxv_u32() const
	{
		const __m128i t = _mm_max_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
		return static_cast<u32>(_mm_cvtsi128_si32(_mm_max_epu32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)))));
	}

	// Blends. blend8 takes each byte from o where the mask byte's top bit is set; blend takes each
	// bit from o where the mask bit is set.
	GSVector4i blend8(const GSVector4i& o, const GSVector4i& mask) const { return GSVector4i(_mm_blendv_epi8(m, o.m, mask.m)); }
	// Bit i of mask takes 16-bit lane i from o; a clear bit keeps this vector's lane.
	template <int mask>
	GSVector4i blend16(const GSVector4i& o) const
	{
		return GSVector4i(_mm_blend_epi16(m, o.m, mask));
	}
	// Bit i of mask takes 32-bit lane i from o, so 0xc takes z and w. The detour through the float
	// blend only reinterprets the register, so the integer bits arrive unchanged.
	template <int mask>
	GSVector4i blend32(const GSVector4i& o) const
	{
		return GSVector4i(_mm_castps_si128(_mm_blend_ps(_mm_castsi128_ps(m), _mm_castsi128_ps(o.m), mask)));
	}
	// A mask may split a byte: 0xab blended with 0xcd under the mask 0x0f gives 0xad.
	GSVector4i blend(const GSVector4i& o, const GSVector4i& mask) const
	{
		return GSVector4i(_mm_or_si128(_mm_andnot_si128(mask.m, m), _mm_and_si128(mask.m, o.m)));
	}
	// Takes the odd 16-bit lanes from o, which is the upper half of each 32-bit lane, and keeps
	// the even ones.
	GSVector4i mix16(const GSVector4i& o) const { return blend16<0xaa>(o); }

	// Byte table lookup: each result byte is this vector's byte at the index in mask, or 0 when the
	// index is 16 or more.
	GSVector4i shuffle8(const GSVector4i& mask) const
	{
		// The instruction zeroes a byte only when the index has its top bit set and otherwise uses
		// the low four bits, so 18 would read byte 2. The signed comparison turns indices 16 to
		// 127 into 0xff; those from 128 up compare as negative but have the top bit already.
		const __m128i idx = _mm_or_si128(mask.m, _mm_cmpgt_epi8(mask.m, _mm_set1_epi8(15)));
		return GSVector4i(_mm_shuffle_epi8(m, idx));
	}

	// Packs with saturation: this vector's lanes form the low half, o's the high half.
	GSVector4i ps16(const GSVector4i& o) const { return GSVector4i(_mm_packs_epi16(m, o.m)); }
	// The forms without an argument put the same packed lanes in both halves.
	GSVector4i ps16() const { return GSVector4i(_mm_packs_epi16(m, m)); }
	// The source lanes are read as signed even though the result is unsigned: -5 packs to 0 and
	// 300 to 255, and a lane of 0x8000 or more counts as negative and gives 0.
	GSVector4i pu16(const GSVector4i& o) const { return GSVector4i(_mm_packus_epi16(m, o.m)); }
	GSVector4i pu16() const { return GSVector4i(_mm_packus_epi16(m, m)); }
	GSVector4i ps32(const GSVector4i& o) const { return GSVector4i(_mm_packs_epi32(m, o.m)); }
	GSVector4i ps32() const { return GSVector4i(_mm_packs_epi32(m, m)); }
	// Signed 32-bit lanes to unsigned 16-bit ones: 70000 packs to 65535 and a negative lane to 0.
	GSVector4i pu32(const GSVector4i& o) const { return GSVector4i(_mm_packus_epi32(m, o.m)); }
	GSVector4i pu32() const { return GSVector4i(_mm_packus_epi32(m, m)); }

	// Interleaves of the low or high halves; without an argument the other source is zero.
	GSVector4i upl8(const GSVector4i& o) const { return GSVector4i(_mm_unpacklo_epi8(m, o.m)); }
	GSVector4i uph8(const GSVector4i& o) const { return GSVector4i(_mm_unpackhi_epi8(m, o.m)); }
	// This vector supplies the lower lane of each pair and o the upper: lanes a0, a1 and b0, b1
	// become a0, b0, a1, b1.
	GSVector4i upl16(const GSVector4i& o) const { return GSVector4i(_mm_unpacklo_epi16(m, o.m)); }
	GSVector4i uph16(const GSVector4i& o) const { return GSVector4i(_mm_unpackhi_epi16(m, o.m)); }
	GSVector4i upl32(const GSVector4i& o) const { return GSVector4i(_mm_unpacklo_epi32(m, o.m)); }
	GSVector4i uph32(const GSVector4i& o) const { return GSVector4i(_mm_unpackhi_epi32(m, o.m)); }
	GSVector4i upl64(const GSVector4i& o) const { return GSVector4i(_mm_unpacklo_epi64(m, o.m)); }
	GSVector4i uph64(const GSVector4i& o) const { return GSVector4i(_mm_unpackhi_epi64(m, o.m)); }
	// Zeros land in the upper byte of each pair, which makes this a zero extension of the low
	// eight bytes: 0xff becomes 0x00ff.
	GSVector4i upl8() const { return upl8(zero()); }
	GSVector4i uph8() const { return uph8(zero()); }
	GSVector4i upl16() const { return upl16(zero()); }
	GSVector4i uph16() const { return uph16(zero()); }
	GSVector4i upl32() const { return upl32(zero()); }
	GSVector4i uph32() const { return uph32(zero()); }
	GSVector4i upl64() const { return upl64(zero()); }
	// Moves the high 64 bits down and clears the top, while upl64() keeps the low 64 bits and
	// clears the top.
	GSVector4i uph64() const { return uph64(zero()); }

	// Widening of the low lanes.
	GSVector4i i8to16() const { return GSVector4i(_mm_cvtepi8_epi16(m)); }
	// The u forms extend with zeros and the i forms with the sign: byte 0xff becomes 255 here and
	// -1 in i8to16.
	GSVector4i u8to16() const { return GSVector4i(_mm_cvtepu8_epi16(m)); }
	GSVector4i i8to32() const { return GSVector4i(_mm_cvtepi8_epi32(m)); }
	GSVector4i u8to32() const { return GSVector4i(_mm_cvtepu8_epi32(m)); }
	GSVector4i i8to64() const { return GSVector4i(_mm_cvtepi8_epi64(m)); }
	// Consumes just the two lowest bytes; the rest of the source is ignored.
	GSVector4i u8to64() const { return GSVector4i(_mm_cvtepu8_epi64(m)); }
	GSVector4i i16to32() const { return GSVector4i(_mm_cvtepi16_epi32(m)); }
	GSVector4i u16to32() const { return GSVector4i(_mm_cvtepu16_epi32(m)); }
	GSVector4i i16to64() const { return GSVector4i(_mm_cvtepi16_epi64(m)); }
	GSVector4i u16to64() const { return GSVector4i(_mm_cvtepu16_epi64(m)); }
	GSVector4i i32to64() const { return GSVector4i(_mm_cvtepi32_epi64(m)); }
	GSVector4i u32to64() const { return GSVector4i(_mm_cvtepu32_epi64(m)); }

	// Whole-register byte shifts; srl<i>(o) shifts the 32-byte value (o:this) right by i bytes.
	template <int i>
	GSVector4i srl() const
	{
		return GSVector4i(_mm_srli_si128(m, i));
	}
	// With this = (1, 2, 3, 4) and o = (5, 6, 7, 8), srl<4> gives (2, 3, 4, 5): o's low bytes fill
	// the space freed at the top.
	template <int i>
	GSVector4i srl(const GSVector4i& o) const
	{
		return GSVector4i(_mm_alignr_epi8(o.m, m, i));
	}
	// Moves bytes toward the higher lanes and fills with zeros, crossing lane borders, unlike
	// sll16 to sll64.
	template <int i>
	GSVector4i sll() const
	{
		return GSVector4i(_mm_slli_si128(m, i));
	}

	// Lane shifts by an immediate or a common count; counts of the lane width or more give 0 (or
	// all sign bits for the arithmetic right shifts).
	template <int i>
	GSVector4i sll16() const
	{
		return GSVector4i(_mm_slli_epi16(m, i));
	}
	template <int i>
	GSVector4i srl16() const
	{
		return GSVector4i(_mm_srli_epi16(m, i));
	}
	template <int i>
	GSVector4i sra16() const
	{
		return GSVector4i(_mm_srai_epi16(m, i));
	}
	template <int i>
	GSVector4i sll32() const
	{
		return GSVector4i(_mm_slli_epi32(m, i));
	}
	template <int i>
	GSVector4i srl32() const
	{
		return GSVector4i(_mm_srli_epi32(m, i));
	}
	template <int i>
	GSVector4i sra32() const
	{
		return GSVector4i(_mm_srai_epi32(m, i));
	}
	template <int i>
	GSVector4i sll64() const
	{
		return GSVector4i(_mm_slli_epi64(m, i));
	}
	template <int i>
	GSVector4i srl64() const
	{
		return GSVector4i(_mm_srli_epi64(m, i));
	}
	// Goes through the run-time version because SSE has no immediate form of this shift.
	template <int i>
	GSVector4i sra64() const
	{
		return sra64(i);
	}
	// The count is read as an unsigned 64-bit number from the low half of the count register, so a
	// negative i acts as a huge count and gives 0.
	GSVector4i sll16(int i) const { return GSVector4i(_mm_sll_epi16(m, _mm_cvtsi32_si128(i))); }
	GSVector4i srl16(int i) const { return GSVector4i(_mm_srl_epi16(m, _mm_cvtsi32_si128(i))); }
	GSVector4i sra16(int i) const { return GSVector4i(_mm_sra_epi16(m, _mm_cvtsi32_si128(i))); }
	GSVector4i sll32(int i) const { return GSVector4i(_mm_sll_epi32(m, _mm_cvtsi32_si128(i))); }
	GSVector4i srl32(int i) const { return GSVector4i(_mm_srl_epi32(m, _mm_cvtsi32_si128(i))); }
	GSVector4i sra32(int i) const { return GSVector4i(_mm_sra_epi32(m, _mm_cvtsi32_si128(i))); }
	GSVector4i sll64(int i) const { return GSVector4i(_mm_sll_epi64(m, _mm_cvtsi32_si128(i))); }
	GSVector4i srl64(int i) const { return GSVector4i(_mm_srl_epi64(m, _mm_cvtsi32_si128(i))); }
	GSVector4i sra64(int i) const
	{
		// No 64-bit arithmetic shift before AVX-512: shift logically and put the sign bits back.
		const int n = i > 63 ? 63 : i;
		// All ones in each negative lane: the supply of sign bits for the fill below.
		const __m128i sign = _mm_cmpgt_epi64(_mm_setzero_si128(), m);
		// For -8 shifted by 1 this gives 0x7ffffffffffffffc. The fill is 0x8000000000000000, and
		// OR of the two gives -4. Capping n at 63 keeps a larger count from losing the sign.
		const __m128i shifted = _mm_srl_epi64(m, _mm_cvtsi32_si128(n));
		const __m128i fill = _mm_sll_epi64(sign, _mm_cvtsi32_si128(64 - n));
		return GSVector4i(_mm_or_si128(shifted, fill)); // a count of 64 shifts the fill out entirely
	}

	// Lane shifts by a per-lane count taken from o (unsigned; counts of the lane width or more give
	// 0, or all sign bits for the arithmetic shifts).
	GSVector4i sllv16(const GSVector4i& o) const { return Varshift16(o, 0); }
	// The kind argument selects the operation in Varshift16: 0 left, 1 logical right, 2 arithmetic
	// right.
	GSVector4i srlv16(const GSVector4i& o) const { return Varshift16(o, 1); }
	GSVector4i srav16(const GSVector4i& o) const { return Varshift16(o, 2); }
	GSVector4i sllv32(const GSVector4i& o) const
	{
		// Shift left by n is a multiply by 2^n; build 2^n from the float exponent field.
		const __m128i n = o.m;
		// An unsigned n < 32 test made from a signed comparison by flipping the sign bit on both
		// sides. Lanes with larger counts are zeroed at the end, since the multiplier only sees
		// the low five bits of the count.
		const __m128i in_range = _mm_cmplt_epi32(_mm_xor_si128(n, _mm_set1_epi32(INT32_MIN)), _mm_set1_epi32(INT32_MIN + 32));
		// Adding n to the exponent field of 1.0f (0x3f800000) gives the float 2^n: n = 5 gives
		// 32.0f, which converts to 32. The low half of the product then drops the overflowing bits
		// just as a shift would.
		const __m128i pow2 = _mm_cvttps_epi32(_mm_castsi128_ps(
			_mm_add_epi32(_mm_slli_epi32(_mm_and_si128(n, _mm_set1_epi32(31)), 23), _mm_set1_epi32(0x3f800000))));
		// 2^31 does not fit a signed conversion (gives 0x80000000, which is what is wanted).
		return GSVector4i(_mm_and_si128(_mm_mullo_epi32(m, pow2), in_range));
	}
	// A right shift has no such multiply form, so this and srav32 go lane by lane through
	// Varshift32.
	GSVector4i srlv32(const GSVector4i& o) const { return Varshift32(o, false); }
	GSVector4i srav32(const GSVector4i& o) const { return Varshift32(o, true); }
	GSVector4i sllv64(const GSVector4i& o) const
	{
		// The instruction applies one count, the low 64 bits of its operand, to both lanes. So the
		// whole vector is shifted once per count and the blend keeps lane 0 of the first result
		// and lane 1 of the second.
		const __m128i lo = _mm_sll_epi64(m, o.m);
		const __m128i hi = _mm_sll_epi64(m, _mm_unpackhi_epi64(o.m, o.m));
		return GSVector4i(_mm_blend_epi16(lo, hi, 0xf0));
	}
	GSVector4i srlv64(const GSVector4i& o) const
	{
		// Same two-pass scheme as sllv64, with zeros shifted in at the top.
		const __m128i lo = _mm_srl_epi64(m, o.m);
		const __m128i hi = _mm_srl_epi64(m, _mm_unpackhi_epi64(o.m, o.m));
		return GSVector4i(_mm_blend_epi16(lo, hi, 0xf0));
	}

	// Lane arithmetic; the s forms saturate signed, the us forms saturate unsigned.
	GSVector4i add8(const GSVector4i& o) const { return GSVector4i(_mm_add_epi8(m, o.m)); }
	// Plain forms wrap: 32767 + 1 gives -32768 here, where adds16 stays at 32767.
	GSVector4i add16(const GSVector4i& o) const { return GSVector4i(_mm_add_epi16(m, o.m)); }
	GSVector4i add32(const GSVector4i& o) const { return GSVector4i(_mm_add_epi32(m, o.m)); }
	GSVector4i add64(const GSVector4i& o) const { return GSVector4i(_mm_add_epi64(m, o.m)); }
	GSVector4i adds8(const GSVector4i& o) const { return GSVector4i(_mm_adds_epi8(m, o.m)); }
	GSVector4i adds16(const GSVector4i& o) const { return GSVector4i(_mm_adds_epi16(m, o.m)); }
	// Clamps at 255, so 250 + 10 gives 255; subus8 correspondingly stops at 0, so 5 - 10 gives 0.
	GSVector4i addus8(const GSVector4i& o) const { return GSVector4i(_mm_adds_epu8(m, o.m)); }
	GSVector4i addus16(const GSVector4i& o) const { return GSVector4i(_mm_adds_epu16(m, o.m)); }
	GSVector4i sub8(const GSVector4i& o) const { return GSVector4i(_mm_sub_epi8(m, o.m)); }
	GSVector4i sub16(const GSVector4i& o) const { return GSVector4i(_mm_sub_epi16(m, o.m)); }
	GSVector4i sub32(const GSVector4i& o) const { return GSVector4i(_mm_sub_epi32(m, o.m)); }
	GSVector4i sub64(const GSVector4i& o) const { return GSVector4i(_mm_sub_epi64(m, o.m)); }
	GSVector4i subs8(const GSVector4i& o) const { return GSVector4i(_mm_subs_epi8(m, o.m)); }
	GSVector4i subs16(const GSVector4i& o) const { return GSVector4i(_mm_subs_epi16(m, o.m)); }
	GSVector4i subus8(const GSVector4i& o) const { return GSVector4i(_mm_subs_epu8(m, o.m)); }
	GSVector4i subus16(const GSVector4i& o) const { return GSVector4i(_mm_subs_epu16(m, o.m)); }
	// Unsigned average rounded up, (a + b + 1) >> 1, computed without overflow: 1 and 2 give 2.
	GSVector4i avg8(const GSVector4i& o) const { return GSVector4i(_mm_avg_epu8(m, o.m)); }
	GSVector4i avg16(const GSVector4i& o) const { return GSVector4i(_mm_avg_epu16(m, o.m)); }
	// The upper 16 bits of the signed 32-bit product, which is the product divided by 65536 and
	// rounded down.
	GSVector4i mul16hs(const GSVector4i& o) const { return GSVector4i(_mm_mulhi_epi16(m, o.m)); }
	GSVector4i mul16hu(const GSVector4i& o) const { return GSVector4i(_mm_mulhi_epu16(m, o.m)); }
	GSVector4i mul16l(const GSVector4i& o) const { return GSVector4i(_mm_mullo_epi16(m, o.m)); }
	// Computes (a * b + 0x4000) >> 15, a rounded product of Q15 fractions: 16384 * 16384 (0.5 *
	// 0.5) gives 8192. The one overflowing case, -32768 * -32768, wraps to -32768.
	GSVector4i mul16hrs(const GSVector4i& o) const { return GSVector4i(_mm_mulhrs_epi16(m, o.m)); }
	// Keeps the low 32 bits of the product, which are the same for signed and unsigned lanes.
	GSVector4i mul32l(const GSVector4i& o) const { return GSVector4i(_mm_mullo_epi32(m, o.m)); }
	// Products of adjacent signed 16-bit pairs, summed into 32-bit lanes.
	GSVector4i madd_s16(const GSVector4i& o) const { return GSVector4i(_mm_madd_epi16(m, o.m)); }
	GSVector4i abs8() const { return GSVector4i(_mm_abs_epi8(m)); }
	// The most negative value has no positive counterpart and stays as it is: -32768 remains
	// -32768. The 8-bit and 32-bit forms behave alike.
	GSVector4i abs16() const { return GSVector4i(_mm_abs_epi16(m)); }
	GSVector4i abs32() const { return GSVector4i(_mm_abs_epi32(m)); }
	// a + (b - a) * f for 16-bit lanes, f a signed fraction with 15 - shift fractional bits.
	template <int shift>
	GSVector4i lerp16(const GSVector4i& b_, const GSVector4i& f) const
	{
		// With shift 0, a = 100, b = 200 and f = 16384 (one half), the difference 100 scales to 50
		// and the result is 150. The difference is formed in 16 bits and wraps, so a and b must
		// lie within that range of each other.
		return add16(b_.sub16(*this).modulate16<shift>(f));
	}
	// (this << shift) * f, keeping the rounded high half (a Q15 multiply of 16-bit lanes).
	template <int shift>
	GSVector4i modulate16(const GSVector4i& f) const
	{
		// Shift 0 uses the rounding multiply. Other shifts take the plain high half, which rounds
		// down and divides by 65536 instead of 32768; the extra 1 in shift + 1 makes up for that.
		// With shift 1, 100 and f = 8192 give (400 * 8192) >> 16 = 50. The shifted value must
		// still fit 16 signed bits.
		if constexpr (shift == 0)
			return mul16hrs(f);
		else
			return sll16<shift + 1>().mul16hs(f);
	}

	// Comparisons give all ones in the lanes where they hold.
	GSVector4i eq8(const GSVector4i& o) const { return GSVector4i(_mm_cmpeq_epi8(m, o.m)); }
	// The resulting masks can go straight into blend8, blend or the bitwise operators.
	GSVector4i eq16(const GSVector4i& o) const { return GSVector4i(_mm_cmpeq_epi16(m, o.m)); }
	GSVector4i eq32(const GSVector4i& o) const { return GSVector4i(_mm_cmpeq_epi32(m, o.m)); }
	GSVector4i eq64(const GSVector4i& o) const { return GSVector4i(_mm_cmpeq_epi64(m, o.m)); }
	GSVector4i neq8(const GSVector4i& o) const { return ~eq8(o); }
	GSVector4i neq16(const GSVector4i& o) const { return ~eq16(o); }
	GSVector4i neq32(const GSVector4i& o) const { return ~eq32(o); }
	GSVector4i neq64(const GSVector4i& o) const { return ~eq64(o); }
	// The comparisons are signed: byte 0x80 counts as -128 and is below 0.
	GSVector4i gt8(const GSVector4i& o) const { return GSVector4i(_mm_cmpgt_epi8(m, o.m)); }
	GSVector4i gt16(const GSVector4i& o) const { return GSVector4i(_mm_cmpgt_epi16(m, o.m)); }
	GSVector4i gt32(const GSVector4i& o) const { return GSVector4i(_mm_cmpgt_epi32(m, o.m)); }
	GSVector4i gt64(const GSVector4i& o) const { return GSVector4i(_mm_cmpgt_epi64(m, o.m)); }
	// SSE offers only equal and greater, so "at least" is the negation of o > this, and the lt
	// forms swap the operands. Integers have no unordered case, so the negation is exact.
	GSVector4i ge8(const GSVector4i& o) const { return ~o.gt8(*this); }
	GSVector4i ge16(const GSVector4i& o) const { return ~o.gt16(*this); }
	GSVector4i ge32(const GSVector4i& o) const { return ~o.gt32(*this); }
	GSVector4i ge64(const GSVector4i& o) const { return ~o.gt64(*this); }
	GSVector4i lt8(const GSVector4i& o) const { return o.gt8(*this); }
	GSVector4i lt16(const GSVector4i& o) const { return o.gt16(*this); }
	GSVector4i lt32(const GSVector4i& o) const { return o.gt32(*this); }
	GSVector4i lt64(const GSVector4i& o) const { return o.gt64(*this); }
	GSVector4i le8(const GSVector4i& o) const { return ~gt8(o); }
	GSVector4i le16(const GSVector4i& o) const { return ~gt16(o); }
	GSVector4i le32(const GSVector4i& o) const { return ~gt32(o); }
	GSVector4i le64(const GSVector4i& o) const { return ~gt64(o); }

	// The top bit of each byte.
	int mask() const { return _mm_movemask_epi8(m); }
	// Looks at the top bit of each byte, which settles the matter for comparison masks. For other
	// data it does not mean that all bits are set.
	bool alltrue() const { return mask() == 0xffff; }
	// Tests all 128 bits and not just the top ones: a vector of 0x01 bytes has mask() == 0 and yet
	// is not allfalse.
	bool allfalse() const { return _mm_testz_si128(m, m) != 0; }
	bool anytrue() const { return !allfalse(); }
	// All 128 bits equal.
	bool eq(const GSVector4i& o) const
	{
		// Equal bits cancel under XOR, so the vectors match exactly when nothing is left. This
		// gives one bool, where operator== gives a mask per lane.
		const __m128i d = _mm_xor_si128(m, o.m);
		return _mm_testz_si128(d, d) != 0;
	}

	// Returns a copy with lane i replaced by the low bits of a_. In all the insert and extract
	// forms the lane is a compile-time constant within the register.
	template <int i>
	GSVector4i insert8(int a_) const
	{
		return GSVector4i(_mm_insert_epi8(m, a_, i));
	}
	template <int i>
	GSVector4i insert16(int a_) const
	{
		return GSVector4i(_mm_insert_epi16(m, a_, i));
	}
	template <int i>
	GSVector4i insert32(int a_) const
	{
		return GSVector4i(_mm_insert_epi32(m, a_, i));
	}
	template <int i>
	GSVector4i insert64(s64 a_) const
	{
		return GSVector4i(_mm_insert_epi64(m, a_, i));
	}
	// The 8-bit and 16-bit extracts extend with zeros, so byte 0xff comes back as 255; cast to s8
	// or s16 for a signed lane.
	template <int i>
	int extract8() const
	{
		return _mm_extract_epi8(m, i);
	}
	template <int i>
	int extract16() const
	{
		return _mm_extract_epi16(m, i);
	}
	template <int i>
	int extract32() const
	{
		return _mm_extract_epi32(m, i);
	}
	template <int i>
	s64 extract64() const
	{
		return _mm_extract_epi64(m, i);
	}

	// Two bits of imm per result lane, lowest lane first: 0xe4 keeps the order and 0 copies lane 0
	// everywhere.
	template <int imm>
	GSVector4i shuffle32() const
	{
		return GSVector4i(_mm_shuffle_epi32(m, imm));
	}
	// Permutes the four low 16-bit lanes and passes the high 64 bits through; shufflehi16 does the
	// opposite.
	template <int imm>
	GSVector4i shufflelo16() const
	{
		return GSVector4i(_mm_shufflelo_epi16(m, imm));
	}
	template <int imm>
	GSVector4i shufflehi16() const
	{
		return GSVector4i(_mm_shufflehi_epi16(m, imm));
	}

	// Loads and stores; the aligned forms need 16-byte alignment, loadl/storel move the low 64 bits.
	template <bool aligned>
	static GSVector4i load(const void* p)
	{
		// The aligned instruction faults on an address that is not a multiple of 16, so pass true
		// only where alignment is guaranteed.
		if constexpr (aligned)
			return GSVector4i(_mm_load_si128(static_cast<const __m128i*>(p)));
		else
			return GSVector4i(_mm_loadu_si128(static_cast<const __m128i*>(p)));
	}
	static GSVector4i loadnt(const void* p)
	{
		// Needs a 16-byte aligned address. The cast removes const merely because the intrinsic's
		// parameter lacks it; the memory is only read.
		return GSVector4i(_mm_stream_load_si128(static_cast<__m128i*>(const_cast<void*>(p))));
	}
	// Reads 8 bytes and clears the high half, so it may be used where 16 readable bytes are not
	// available.
	static GSVector4i loadl(const void* p) { return GSVector4i(_mm_loadl_epi64(static_cast<const __m128i*>(p))); }
	// Puts the 8 bytes in the high half and clears the low half; the overload with lo keeps lo's
	// low half instead.
	static GSVector4i loadh(const void* p)
	{
		return GSVector4i(_mm_slli_si128(_mm_loadl_epi64(static_cast<const __m128i*>(p)), 8));
	}
	static GSVector4i loadh(const void* p, const GSVector4i& lo)
	{
		return GSVector4i(_mm_unpacklo_epi64(lo.m, _mm_loadl_epi64(static_cast<const __m128i*>(p))));
	}
	// Sets lane 0 and clears the others. To fill all lanes use broadcast32 or the int constructor.
	static GSVector4i load(int i) { return GSVector4i(_mm_cvtsi32_si128(i)); }
	static GSVector4i loadq(s64 i) { return GSVector4i(_mm_cvtsi64_si128(i)); }
	template <bool aligned>
	static void store(void* p, const GSVector4i& v_)
	{
		if constexpr (aligned)
			_mm_store_si128(static_cast<__m128i*>(p), v_.m);
		else
			_mm_storeu_si128(static_cast<__m128i*>(p), v_.m);
	}
	// A streaming store: p must be 16-byte aligned, and the write is weakly ordered, so a store
	// fence is needed before another thread is told that the data is ready.
	static void storent(void* p, const GSVector4i& v_) { _mm_stream_si128(static_cast<__m128i*>(p), v_.m); }
	static void storel(void* p, const GSVector4i& v_) { _mm_storel_epi64(static_cast<__m128i*>(p), v_.m); }
	// Writes the upper 64 bits to p itself, not to p + 8.
	static void storeh(void* p, const GSVector4i& v_) { _mm_storel_epi64(static_cast<__m128i*>(p), _mm_srli_si128(v_.m, 8)); }
	// With no address, store returns lane 0 as an int and storeq the low 64 bits.
	static int store(const GSVector4i& v_) { return _mm_cvtsi128_si32(v_.m); }
	static s64 storeq(const GSVector4i& v_) { return _mm_cvtsi128_si64(v_.m); }

	// Only the low byte of i counts: 0x1ff fills the vector with 0xff.
	static GSVector4i broadcast8(int i) { return GSVector4i(_mm_set1_epi8(static_cast<char>(i))); }
	static GSVector4i broadcast16(int i) { return GSVector4i(_mm_set1_epi16(static_cast<short>(i))); }
	static GSVector4i broadcast32(int i) { return GSVector4i(_mm_set1_epi32(i)); }
	static GSVector4i broadcast64(s64 i) { return GSVector4i(_mm_set1_epi64x(i)); }
	// Lane 0 (of 8, 16, 32 or 64 bits) in every lane.
	GSVector4i broadcast8() const { return GSVector4i(_mm_shuffle_epi8(m, _mm_setzero_si128())); }
	// Takes two steps: lane 0 is copied over the low four lanes, then the lowest 32 bits, now two
	// copies of it, over the whole register.
	GSVector4i broadcast16() const { return GSVector4i(_mm_shuffle_epi32(_mm_shufflelo_epi16(m, 0), 0)); }
	GSVector4i broadcast32() const { return GSVector4i(_mm_shuffle_epi32(m, 0)); }
	GSVector4i broadcast64() const { return GSVector4i(_mm_unpacklo_epi64(m, m)); }

	// Bitwise; a.andnot(b) is a & ~b.
	GSVector4i andnot(const GSVector4i& o) const { return GSVector4i(_mm_andnot_si128(o.m, m)); }
	GSVector4i operator&(const GSVector4i& o) const { return GSVector4i(_mm_and_si128(m, o.m)); }
	GSVector4i operator|(const GSVector4i& o) const { return GSVector4i(_mm_or_si128(m, o.m)); }
	GSVector4i operator^(const GSVector4i& o) const { return GSVector4i(_mm_xor_si128(m, o.m)); }
	GSVector4i operator~() const { return GSVector4i(_mm_xor_si128(m, _mm_set1_epi32(-1))); }
	GSVector4i& operator&=(const GSVector4i& o)
	{
		m = _mm_and_si128(m, o.m);
		return *this;
	}
	GSVector4i& operator|=(const GSVector4i& o)
	{
		m = _mm_or_si128(m, o.m);
		return *this;
	}
	GSVector4i& operator^=(const GSVector4i& o)
	{
		m = _mm_xor_si128(m, o.m);
		return *this;
	}
	// Arithmetic and comparison operators work on the four 32-bit lanes.
	GSVector4i operator+(const GSVector4i& o) const { return add32(o); }
	GSVector4i operator-(const GSVector4i& o) const { return sub32(o); }
	GSVector4i& operator+=(const GSVector4i& o) { return *this = add32(o); }
	GSVector4i& operator-=(const GSVector4i& o) { return *this = sub32(o); }
	// Gives a mask vector, not a bool, so it cannot serve as an if condition. Use eq() for that,
	// or alltrue() on the mask.
	GSVector4i operator==(const GSVector4i& o) const { return eq32(o); }
	GSVector4i operator!=(const GSVector4i& o) const { return neq32(o); }
	GSVector4i operator<(const GSVector4i& o) const { return lt32(o); }
	GSVector4i operator>(const GSVector4i& o) const { return gt32(o); }
	GSVector4i operator<=(const GSVector4i& o) const { return le32(o); }
	GSVector4i operator>=(const GSVector4i& o) const { return ge32(o); }

// Defines one shuffle in two overloads. Each argument pair is a letter for the method name and the
// matching lane number for the selector. The two-source form inherits the limit of the
// instruction, which picks its lower two results from the first operand and its upper two from the
// second.
#define GSVECTOR4I_SHUFFLE_4(xs, xn, ys, yn, zs, zn, ws, wn)                                                                     \
	GSVector4i xs##ys##zs##ws() const                                                                                            \
	{                                                                                                                            \
		return GSVector4i(_mm_shuffle_epi32(m, _MM_SHUFFLE(wn, zn, yn, xn)));                                                    \
	}                                                                                                                            \
	GSVector4i xs##ys##zs##ws(const GSVector4i& o) const                                                                         \
	{                                                                                                                            \
		return GSVector4i(                                                                                                       \
			_mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(m), _mm_castsi128_ps(o.m), _MM_SHUFFLE(wn, zn, yn, xn))));          \
	}
// Each level appends one more letter in its four variants, so the four calls at the bottom produce
// all 256 names from xxxx to wwww, among them the xyxy() that rsize uses.
#define GSVECTOR4I_SHUFFLE_3(xs, xn, ys, yn, zs, zn)                                                                             \
	GSVECTOR4I_SHUFFLE_4(xs, xn, ys, yn, zs, zn, x, 0)                                                                           \
	GSVECTOR4I_SHUFFLE_4(xs, xn, ys, yn, zs, zn, y, 1)                                                                           \
	GSVECTOR4I_SHUFFLE_4(xs, xn, ys, yn, zs, zn, z, 2)                                                                           \
	GSVECTOR4I_SHUFFLE_4(xs, xn, ys, yn, zs, zn, w, 3)
#define GSVECTOR4I_SHUFFLE_2(xs, xn, ys, yn)                                                                                     \
	GSVECTOR4I_SHUFFLE_3(xs, xn, ys, yn, x, 0)                                                                                   \
	GSVECTOR4I_SHUFFLE_3(xs, xn, ys, yn, y, 1)                                                                                   \
	GSVECTOR4I_SHUFFLE_3(xs, xn, ys, yn, z, 2)                                                                                   \
	GSVECTOR4I_SHUFFLE_3(xs, xn, ys, yn, w, 3)
#define GSVECTOR4I_SHUFFLE_1(xs, xn)                                                                                             \
	GSVECTOR4I_SHUFFLE_2(xs, xn, x, 0)                                                                                           \
	GSVECTOR4I_SHUFFLE_2(xs, xn, y, 1)                                                                                           \
	GSVECTOR4I_SHUFFLE_2(xs, xn, z, 2)                                                                                           \
	GSVECTOR4I_SHUFFLE_2(xs, xn, w, 3)
	// xyzw(): lanes picked from this vector; xyzw(o): x, y from this vector and z, w from o.
	GSVECTOR4I_SHUFFLE_1(x, 0)
	GSVECTOR4I_SHUFFLE_1(y, 1)
	GSVECTOR4I_SHUFFLE_1(z, 2)
	GSVECTOR4I_SHUFFLE_1(w, 3)
#undef GSVECTOR4I_SHUFFLE_1
#undef GSVECTOR4I_SHUFFLE_2
#undef GSVECTOR4I_SHUFFLE_3
#undef GSVECTOR4I_SHUFFLE_4

private:
	// Goes through arrays because SSE4.1 has no per-lane 16-bit shift. kind is 0 for left, 1 for
	// logical right and anything else for arithmetic right.
	GSVector4i Varshift16(const GSVector4i& o, int kind) const
	{
		alignas(16) u16 a_[8], n[8], r_[8];
		_mm_store_si128(reinterpret_cast<__m128i*>(a_), m);
		_mm_store_si128(reinterpret_cast<__m128i*>(n), o.m);
		for (int i = 0; i < 8; i++)
		{
			// The count is unsigned, so a lane holding -1 means 65535 and falls under the
			// out-of-range rule. The explicit limits are needed because the C++ shift acts on a
			// promoted 32-bit int: counts of 16 to 31 would follow that width, and larger ones are
			// undefined.
			const u32 c = n[i];
			if (kind == 0)
				r_[i] = c > 15 ? 0 : static_cast<u16>(a_[i] << c);
			else if (kind == 1)
				r_[i] = c > 15 ? 0 : static_cast<u16>(a_[i] >> c);
			else
				r_[i] = static_cast<u16>(static_cast<s16>(a_[i]) >> (c > 15 ? 15 : c));
		}
		return GSVector4i(_mm_load_si128(reinterpret_cast<const __m128i*>(r_)));
	}
	// The 32-bit right shifts. C++ leaves a shift by 32 or more undefined, so the arithmetic form
	// caps the count at 31, which leaves just sign bits, and the logical form returns 0 directly.
	GSVector4i Varshift32(const GSVector4i& o, bool arithmetic) const
	{
		alignas(16) u32 a_[4], n[4], r_[4];
		_mm_store_si128(reinterpret_cast<__m128i*>(a_), m);
		_mm_store_si128(reinterpret_cast<__m128i*>(n), o.m);
		for (int i = 0; i < 4; i++)
		{
			if (arithmetic)
				r_[i] = static_cast<u32>(static_cast<s32>(a_[i]) >> (n[i] > 31 ? 31 : n[i]));
			else
				r_[i] = n[i] > 31 ? 0 : a_[i] >> n[i];
		}
		return GSVector4i(_mm_load_si128(reinterpret_cast<const __m128i*>(r_)));
	}
};

// One 128-bit register of floats, which the methods ending in 64 treat as two doubles. Comparisons
// return all-ones or all-zero lanes in the same type; such a mask is meant for blend32, the
// bitwise operators and mask(), since all ones read as a float is a NaN.
class alignas(16) GSVector4
{
public:
	// The integer and double views overlay the same bits, so reading I32 shows the float's
	// encoding and not its converted value.
	union
	{
		struct
		{
			float x, y, z, w;
		};
		struct
		{
			float r, g, b, a;
		};
		struct
		{
			float left, top, right, bottom;
		};
		float v[4];
		float F32[4];
		double F64[2];
		s8 I8[16];
		s16 I16[8];
		s32 I32[4];
		s64 I64[2];
		u8 U8[16];
		u16 U16[8];
		u32 U32[4];
		u64 U64[2];
		__m128 m;
	};

	// Leaves the lanes uninitialised, as in GSVector4i.
	GSVector4() = default;
	GSVector4(float x_, float y_, float z_, float w_) { m = _mm_set_ps(w_, z_, y_, x_); }
	explicit GSVector4(__m128 v_) { m = v_; }
	explicit GSVector4(float f) { m = _mm_set1_ps(f); }
	// Converts i and copies it to all lanes. A float holds 24 significant bits, so larger integers
	// may round: 16777217 becomes 16777216.
	explicit GSVector4(int i) { m = _mm_cvtepi32_ps(_mm_set1_epi32(i)); }
	// Lanes 2 and 3 become 0.
	explicit GSVector4(const GSVector2& v_) { m = _mm_set_ps(0.0f, 0.0f, v_.y, v_.x); }
	// Converts each signed 32-bit lane.
	explicit GSVector4(const GSVector4i& v_) { m = _mm_cvtepi32_ps(v_.m); }

	static GSVector4 cxpr(float x_, float y_, float z_, float w_) { return GSVector4(x_, y_, z_, w_); }
	static GSVector4 cxpr(float f) { return GSVector4(f); }
	// Moves the bits over unchanged, for example to use an integer comparison result as a float
	// mask. The constructor from GSVector4i converts the values instead.
	static GSVector4 cast(const GSVector4i& v_) { return GSVector4(_mm_castsi128_ps(v_.m)); }
	// x_ becomes the low double, in lanes 0 and 1, and y_ the high one.
	static GSVector4 f64(double x_, double y_) { return GSVector4(_mm_castpd_ps(_mm_set_pd(y_, x_))); }
	// The four bytes of c (red in the low byte) as floats 0 to 255.
	static GSVector4 rgba32(u32 c) { return GSVector4(GSVector4i::load(static_cast<int>(c)).u8to32()); }
	// Converts each unsigned 32-bit lane exactly as far as a float can hold it.
	static GSVector4 u32tof(const GSVector4i& v_)
	{
		// The conversion instruction reads its lanes as signed, so 0x80000000 and above would turn
		// negative. Each 16-bit half converts exactly, and so does the product with 65536, so
		// rounding happens once, in the final sum: 0xffffffff gives 4294967296.0f.
		const __m128i hi = _mm_srli_epi32(v_.m, 16);
		const __m128i lo = _mm_and_si128(v_.m, _mm_set1_epi32(0xffff));
		return GSVector4(_mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(hi), _mm_set1_ps(65536.0f)), _mm_cvtepi32_ps(lo)));
	}

	static GSVector4 zero() { return GSVector4(_mm_setzero_ps()); }
	static GSVector4 xffffffff() { return cast(GSVector4i::xffffffff()); }

	// Rectangles.
	float width() const { return z - x; }
	float height() const { return w - y; }
	// Written as negated comparisons so that a NaN coordinate makes the rectangle empty; z <= x
	// would be false for NaN.
	bool rempty() const { return !(z > x) || !(w > y); }
	// Same lane scheme as the integer version. min and max pass NaN on, so a NaN coordinate in
	// either input makes the result empty by rempty.
	GSVector4 rintersect(const GSVector4& o) const { return max(o).blend32<0xc>(min(o)); }
	GSVector4 runion(const GSVector4& o) const { return min(o).blend32<0xc>(max(o)); }

	// Arithmetic. madd and friends round the product and the sum separately (no fused multiply-add),
	// so results are the same on every machine.
	GSVector4 operator+(const GSVector4& o) const { return GSVector4(_mm_add_ps(m, o.m)); }
	GSVector4 operator-(const GSVector4& o) const { return GSVector4(_mm_sub_ps(m, o.m)); }
	GSVector4 operator*(const GSVector4& o) const { return GSVector4(_mm_mul_ps(m, o.m)); }
	GSVector4 operator/(const GSVector4& o) const { return GSVector4(_mm_div_ps(m, o.m)); }
	GSVector4 operator+(float f) const { return *this + GSVector4(f); }
	GSVector4 operator-(float f) const { return *this - GSVector4(f); }
	GSVector4 operator*(float f) const { return *this * GSVector4(f); }
	GSVector4 operator/(float f) const { return *this / GSVector4(f); }
	GSVector4 operator-() const { return neg(); }
	GSVector4& operator+=(const GSVector4& o) { return *this = *this + o; }
	GSVector4& operator-=(const GSVector4& o) { return *this = *this - o; }
	GSVector4& operator*=(const GSVector4& o) { return *this = *this * o; }
	GSVector4& operator/=(const GSVector4& o) { return *this = *this / o; }
	GSVector4& operator*=(float f) { return *this = *this * f; }
	// this * mul + add. msub subtracts its last operand from the product, and nmadd subtracts the
	// product from it.
	GSVector4 madd(const GSVector4& mul, const GSVector4& add) const { return *this * mul + add; }
	GSVector4 msub(const GSVector4& mul, const GSVector4& sub) const { return *this * mul - sub; }
	GSVector4 nmadd(const GSVector4& mul, const GSVector4& add) const { return add - *this * mul; }
	// Here this vector is the addend: addm gives this + a_ * b_ and subm gives this - a_ * b_, so
	// 10 with factors 2 and 3 gives 16 and 4.
	GSVector4 addm(const GSVector4& a_, const GSVector4& b_) const { return a_.madd(b_, *this); }
	GSVector4 subm(const GSVector4& a_, const GSVector4& b_) const { return a_.nmadd(b_, *this); }
	// Adds neighbours: (x + y, z + w, x + y, z + w). With an argument, the upper two lanes hold
	// o's sums instead.
	GSVector4 hadd() const { return GSVector4(_mm_hadd_ps(m, m)); }
	GSVector4 hadd(const GSVector4& o) const { return GSVector4(_mm_hadd_ps(m, o.m)); }
	// The lower lane minus the upper one of each pair: (x - y, z - w), repeated in the upper half.
	GSVector4 hsub() const { return GSVector4(_mm_hsub_ps(m, m)); }
	GSVector4 hsub(const GSVector4& o) const { return GSVector4(_mm_hsub_ps(m, o.m)); }
	// (x*o.x + y*o.y) + (z*o.z + w*o.w) in every lane.
	GSVector4 dot(const GSVector4& o) const
	{
		// The first horizontal add forms the two pair sums and the second joins them. This order
		// is part of the result, because float addition rounds and is not associative.
		const __m128 p = _mm_mul_ps(m, o.m);
		const __m128 h = _mm_hadd_ps(p, p);
		return GSVector4(_mm_hadd_ps(h, h));
	}
	// An exact reciprocal (the estimate instructions differ between processors).
	GSVector4 rcp() const { return GSVector4(_mm_div_ps(_mm_set1_ps(1.0f), m)); }
	// Gives exactly what rcp() gives, with no estimate and refinement steps. A zero lane yields an
	// infinity with the sign of the zero.
	GSVector4 rcpnr() const { return rcp(); }
	GSVector4 sqrt() const { return GSVector4(_mm_sqrt_ps(m)); }
	// -0.0f is the sign bit alone; clearing it leaves the other bits untouched, NaN payloads
	// included.
	GSVector4 abs() const { return GSVector4(_mm_andnot_ps(_mm_set1_ps(-0.0f), m)); }
	// Flips the sign bit, so +0 becomes -0; subtracting from zero would give +0.
	GSVector4 neg() const { return GSVector4(_mm_xor_ps(_mm_set1_ps(-0.0f), m)); }
	// The direction is encoded in the instruction, so this and the roundings below ignore the
	// thread's rounding mode. -1.5 goes to -2 here and to -1 with ceil and trunc.
	GSVector4 floor() const { return GSVector4(_mm_round_ps(m, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC)); }
	GSVector4 ceil() const { return GSVector4(_mm_round_ps(m, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC)); }
	GSVector4 trunc() const { return GSVector4(_mm_round_ps(m, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC)); }
	// Nearest, ties to even.
	GSVector4 round() const { return GSVector4(_mm_round_ps(m, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)); }
	// NaN in a lane when either input lane is NaN, and -0 below +0. (minps/maxps return the second
	// operand for NaN and for equal values; taking both orders settles the zeros.)
	GSVector4 min(const GSVector4& o) const
	{
		const __m128 nan = _mm_cmpunord_ps(m, o.m);
		// For ordinary values both orders agree and the OR changes nothing. For +0 and -0 they
		// return different zeros, and the OR keeps the sign bit, giving -0.
		const __m128 r = _mm_or_ps(_mm_min_ps(m, o.m), _mm_min_ps(o.m, m));
		// A sum with a NaN operand is NaN, so these lanes propagate it whichever side it came
		// from.
		return GSVector4(_mm_blendv_ps(r, _mm_add_ps(m, o.m), nan));
	}
	GSVector4 max(const GSVector4& o) const
	{
		const __m128 nan = _mm_cmpunord_ps(m, o.m);
		// The mirror of min: the AND drops the sign bit when the two orders return different
		// zeros, so the result is +0.
		const __m128 r = _mm_and_ps(_mm_max_ps(m, o.m), _mm_max_ps(o.m, m));
		return GSVector4(_mm_blendv_ps(r, _mm_add_ps(m, o.m), nan));
	}
	// A NaN lane stays NaN through both steps; use replace_nan first where a number is required.
	// Where lo exceeds hi the result is hi.
	GSVector4 sat(const GSVector4& lo, const GSVector4& hi) const { return max(lo).min(hi); }
	GSVector4 sat(float hi) const { return sat(zero(), GSVector4(hi)); }
	// Each NaN lane replaced by the lane of o.
	GSVector4 replace_nan(const GSVector4& o) const { return GSVector4(_mm_blendv_ps(m, o.m, _mm_cmpunord_ps(m, m))); }

	// Bit i of mask takes lane i from o, as in GSVector4i::blend32.
	template <int mask>
	GSVector4 blend32(const GSVector4& o) const
	{
		return GSVector4(_mm_blend_ps(m, o.m, mask));
	}
	// Each lane from o where the mask lane's sign bit is set.
	GSVector4 blend32(const GSVector4& o, const GSVector4& mask) const { return GSVector4(_mm_blendv_ps(m, o.m, mask.m)); }
	// Interleaves the low lanes as (x, o.x, y, o.y); uph does the same with z and w.
	GSVector4 upl(const GSVector4& o) const { return GSVector4(_mm_unpacklo_ps(m, o.m)); }
	GSVector4 uph(const GSVector4& o) const { return GSVector4(_mm_unpackhi_ps(m, o.m)); }
	// Joins the low halves as (x, y, o.x, o.y). The double casts only make the unpack move 64 bits
	// at a time.
	GSVector4 upld(const GSVector4& o) const
	{
		return GSVector4(_mm_castpd_ps(_mm_unpacklo_pd(_mm_castps_pd(m), _mm_castps_pd(o.m))));
	}
	// Joins the high halves as (z, w, o.z, o.w). h2l(o) yields the same halves in the opposite
	// order, (o.z, o.w, z, w).
	GSVector4 uphd(const GSVector4& o) const
	{
		return GSVector4(_mm_castpd_ps(_mm_unpackhi_pd(_mm_castps_pd(m), _mm_castps_pd(o.m))));
	}
	// o's low half into this vector's high half, and o's high half into this vector's low half.
	GSVector4 l2h(const GSVector4& o) const { return GSVector4(_mm_movelh_ps(m, o.m)); }
	GSVector4 h2l(const GSVector4& o) const { return GSVector4(_mm_movehl_ps(m, o.m)); }
	GSVector4 l2h() const { return l2h(*this); }
	GSVector4 h2l() const { return h2l(*this); }

	// Computes this & ~o. The intrinsic inverts its first operand, hence the swapped arguments.
	GSVector4 andnot(const GSVector4& o) const { return GSVector4(_mm_andnot_ps(o.m, m)); }
	GSVector4 operator&(const GSVector4& o) const { return GSVector4(_mm_and_ps(m, o.m)); }
	GSVector4 operator|(const GSVector4& o) const { return GSVector4(_mm_or_ps(m, o.m)); }
	GSVector4 operator^(const GSVector4& o) const { return GSVector4(_mm_xor_ps(m, o.m)); }
	GSVector4& operator&=(const GSVector4& o)
	{
		m = _mm_and_ps(m, o.m);
		return *this;
	}
	GSVector4& operator|=(const GSVector4& o)
	{
		m = _mm_or_ps(m, o.m);
		return *this;
	}
	GSVector4& operator^=(const GSVector4& o)
	{
		m = _mm_xor_ps(m, o.m);
		return *this;
	}

	// Ordered comparisons (false with NaN) except !=, which holds with NaN.
	GSVector4 operator==(const GSVector4& o) const { return GSVector4(_mm_cmpeq_ps(m, o.m)); }
	GSVector4 operator!=(const GSVector4& o) const { return GSVector4(_mm_cmpneq_ps(m, o.m)); }
	GSVector4 operator<(const GSVector4& o) const { return GSVector4(_mm_cmplt_ps(m, o.m)); }
	GSVector4 operator<=(const GSVector4& o) const { return GSVector4(_mm_cmple_ps(m, o.m)); }
	GSVector4 operator>(const GSVector4& o) const { return GSVector4(_mm_cmpgt_ps(m, o.m)); }
	GSVector4 operator>=(const GSVector4& o) const { return GSVector4(_mm_cmpge_ps(m, o.m)); }
	// NaN is the only value that is unordered with itself.
	GSVector4 isnan() const { return GSVector4(_mm_cmpunord_ps(m, m)); }

	// The sign bit of each lane.
	int mask() const { return _mm_movemask_ps(m); }
	bool alltrue() const { return mask() == 0xf; }
	// Examines the sign bits alone, so a vector of positive numbers is allfalse as well. The
	// integer class tests all 128 bits instead.
	bool allfalse() const { return mask() == 0; }
	bool anytrue() const { return mask() != 0; }

	// Copies lane src of o into lane dst of the result: insert32<0, 3>(o) puts o.x into w. The low
	// four bits of the immediate would zero lanes and are left clear.
	template <int src, int dst>
	GSVector4 insert32(const GSVector4& o) const
	{
		return GSVector4(_mm_insert_ps(m, o.m, (src << 6) | (dst << 4)));
	}
	// Not named i: without optimisation the intrinsic is a macro whose union has a member i.
	template <int lane>
	float extract32() const
	{
		float f;
		// The intrinsic returns the lane's bits as an int. They are copied into a float because a
		// cast would convert the number: 1.0f would come out as 1065353216.0f.
		const int bits = _mm_extract_ps(m, lane);
		std::memcpy(&f, &bits, sizeof(f));
		return f;
	}

	template <bool aligned>
	static GSVector4 load(const void* p)
	{
		// As with the integer loads, the aligned form faults on an address that is not a multiple
		// of 16.
		if constexpr (aligned)
			return GSVector4(_mm_load_ps(static_cast<const float*>(p)));
		else
			return GSVector4(_mm_loadu_ps(static_cast<const float*>(p)));
	}
	// Sets lane 0 and clears the rest, unlike the float constructor, which fills all lanes.
	static GSVector4 load(float f) { return GSVector4(_mm_set_ss(f)); }
	static GSVector4 loadl(const void* p) { return GSVector4(_mm_castsi128_ps(_mm_loadl_epi64(static_cast<const __m128i*>(p)))); }
	// Keeps lo's low half and reads 8 bytes from p into the high half.
	static GSVector4 loadh(const void* p, const GSVector4& lo)
	{
		return GSVector4(_mm_castsi128_ps(GSVector4i::loadh(p, GSVector4i(_mm_castps_si128(lo.m))).m));
	}
	template <bool aligned>
	static void store(void* p, const GSVector4& v_)
	{
		if constexpr (aligned)
			_mm_store_ps(static_cast<float*>(p), v_.m);
		else
			_mm_storeu_ps(static_cast<float*>(p), v_.m);
	}
	static void storel(void* p, const GSVector4& v_) { _mm_storel_epi64(static_cast<__m128i*>(p), _mm_castps_si128(v_.m)); }
	// Writes z and w to the 8 bytes at p.
	static void storeh(void* p, const GSVector4& v_)
	{
		_mm_storel_epi64(static_cast<__m128i*>(p), _mm_srli_si128(_mm_castps_si128(v_.m), 8));
	}
	static float store(const GSVector4& v_) { return _mm_cvtss_f32(v_.m); }
	static GSVector4 broadcast32(const GSVector4& v_) { return GSVector4(_mm_shuffle_ps(v_.m, v_.m, 0)); }
	// Reads 8 bytes, such as a pair of floats, and repeats them in both halves: (p0, p1, p0, p1).
	// The double load moves the bits without converting them.
	static GSVector4 broadcast64(const void* p)
	{
		return GSVector4(_mm_castpd_ps(_mm_loaddup_pd(static_cast<const double*>(p))));
	}

	// The vector as two doubles.
	GSVector4 add64(const GSVector4& o) const { return D(_mm_add_pd(Pd(), o.Pd())); }
	GSVector4 sub64(const GSVector4& o) const { return D(_mm_sub_pd(Pd(), o.Pd())); }
	GSVector4 mul64(const GSVector4& o) const { return D(_mm_mul_pd(Pd(), o.Pd())); }
	GSVector4 div64(const GSVector4& o) const { return D(_mm_div_pd(Pd(), o.Pd())); }
	GSVector4 sqrt64() const { return D(_mm_sqrt_pd(Pd())); }
	GSVector4 abs64() const { return D(_mm_andnot_pd(_mm_set1_pd(-0.0), Pd())); }
	GSVector4 neg64() const { return D(_mm_xor_pd(_mm_set1_pd(-0.0), Pd())); }
	// Settles zeros and NaN with the same steps as the float min, one double at a time.
	GSVector4 min64(const GSVector4& o) const
	{
		const __m128d nan = _mm_cmpunord_pd(Pd(), o.Pd());
		const __m128d r = _mm_or_pd(_mm_min_pd(Pd(), o.Pd()), _mm_min_pd(o.Pd(), Pd()));
		return D(_mm_blendv_pd(r, _mm_add_pd(Pd(), o.Pd()), nan));
	}
	GSVector4 max64(const GSVector4& o) const
	{
		const __m128d nan = _mm_cmpunord_pd(Pd(), o.Pd());
		// AND keeps the positive zero, as in the float max.
		const __m128d r = _mm_and_pd(_mm_max_pd(Pd(), o.Pd()), _mm_max_pd(o.Pd(), Pd()));
		return D(_mm_blendv_pd(r, _mm_add_pd(Pd(), o.Pd()), nan));
	}
	// Each result covers a whole double, so mask() reports two bits per comparison: 0x3 when only
	// the low doubles are equal and 0xc when only the high ones are.
	GSVector4 eq64(const GSVector4& o) const { return D(_mm_cmpeq_pd(Pd(), o.Pd())); }
	GSVector4 neq64(const GSVector4& o) const { return D(_mm_cmpneq_pd(Pd(), o.Pd())); }
	GSVector4 lt64(const GSVector4& o) const { return D(_mm_cmplt_pd(Pd(), o.Pd())); }
	GSVector4 le64(const GSVector4& o) const { return D(_mm_cmple_pd(Pd(), o.Pd())); }
	GSVector4 gt64(const GSVector4& o) const { return D(_mm_cmpgt_pd(Pd(), o.Pd())); }
	GSVector4 ge64(const GSVector4& o) const { return D(_mm_cmpge_pd(Pd(), o.Pd())); }
	// Lanes 0 and 1 as doubles.
	GSVector4 f32to64() const { return D(_mm_cvtps_pd(m)); }
	// Reads just the 8 bytes of two floats. Widening to double is exact, while f64to32 rounds on
	// the way back.
	static GSVector4 f32to64(const void* p) { return loadl(p).f32to64(); }
	// The two doubles as floats in lanes 0 and 1; lanes 2 and 3 are 0.
	GSVector4 f64to32() const { return GSVector4(_mm_cvtpd_ps(Pd())); }
	// The two doubles truncated into lanes 0 and 1, saturating, NaN giving 0; lanes 2 and 3 are 0.
	GSVector4i f64toi32() const { return GSVector4i(gsvector_detail::CvtTruncSatPd(Pd())); }

// The float twin of the integer shuffle macros: letter and lane number pairs, with the one-source
// and two-source overloads defined together.
#define GSVECTOR4_SHUFFLE_4(xs, xn, ys, yn, zs, zn, ws, wn)                                                                      \
	GSVector4 xs##ys##zs##ws() const                                                                                             \
	{                                                                                                                            \
		return GSVector4(_mm_shuffle_ps(m, m, _MM_SHUFFLE(wn, zn, yn, xn)));                                                     \
	}                                                                                                                            \
	GSVector4 xs##ys##zs##ws(const GSVector4& o) const                                                                           \
	{                                                                                                                            \
		return GSVector4(_mm_shuffle_ps(m, o.m, _MM_SHUFFLE(wn, zn, yn, xn)));                                                   \
	}
// Each level fixes one more letter, again ending in all 256 four-letter names.
#define GSVECTOR4_SHUFFLE_3(xs, xn, ys, yn, zs, zn)                                                                              \
	GSVECTOR4_SHUFFLE_4(xs, xn, ys, yn, zs, zn, x, 0)                                                                            \
	GSVECTOR4_SHUFFLE_4(xs, xn, ys, yn, zs, zn, y, 1)                                                                            \
	GSVECTOR4_SHUFFLE_4(xs, xn, ys, yn, zs, zn, z, 2)                                                                            \
	GSVECTOR4_SHUFFLE_4(xs, xn, ys, yn, zs, zn, w, 3)
#define GSVECTOR4_SHUFFLE_2(xs, xn, ys, yn)                                                                                      \
	GSVECTOR4_SHUFFLE_3(xs, xn, ys, yn, x, 0)                                                                                    \
	GSVECTOR4_SHUFFLE_3(xs, xn, ys, yn, y, 1)                                                                                    \
	GSVECTOR4_SHUFFLE_3(xs, xn, ys, yn, z, 2)                                                                                    \
	GSVECTOR4_SHUFFLE_3(xs, xn, ys, yn, w, 3)
#define GSVECTOR4_SHUFFLE_1(xs, xn)                                                                                              \
	GSVECTOR4_SHUFFLE_2(xs, xn, x, 0)                                                                                            \
	GSVECTOR4_SHUFFLE_2(xs, xn, y, 1)                                                                                            \
	GSVECTOR4_SHUFFLE_2(xs, xn, z, 2)                                                                                            \
	GSVECTOR4_SHUFFLE_2(xs, xn, w, 3)
	// xyzw(): lanes picked from this vector; xyzw(o): x, y from this vector and z, w from o.
	GSVECTOR4_SHUFFLE_1(x, 0)
	GSVECTOR4_SHUFFLE_1(y, 1)
	GSVECTOR4_SHUFFLE_1(z, 2)
	GSVECTOR4_SHUFFLE_1(w, 3)
#undef GSVECTOR4_SHUFFLE_1
#undef GSVECTOR4_SHUFFLE_2
#undef GSVECTOR4_SHUFFLE_3
#undef GSVECTOR4_SHUFFLE_4

private:
	// Views the register as two doubles without changing a bit; D is the way back. The 64-bit
	// methods wrap their intrinsics in this pair.
	__m128d Pd() const
	{
		return _mm_castps_pd(m);
	}
	static GSVector4 D(__m128d d)
	{
		return GSVector4(_mm_castpd_ps(d));
	}
};

inline GSVector4i::GSVector4i(const GSVector4& f)
{
	m = gsvector_detail::CvtTruncSat(f.m);
}

inline GSVector4i GSVector4i::rne(const GSVector4& f)
{
	return GSVector4i(gsvector_detail::CvtTruncSat(_mm_round_ps(f.m, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)));
}

inline GSVector4i GSVector4i::cast(const GSVector4& f)
{
	return GSVector4i(_mm_castps_si128(f.m));
}

// The unions must add nothing to the register's own size and alignment, so that arrays of vectors
// are contiguous 16-byte units whose elements suit the aligned loads and stores.
static_assert(sizeof(GSVector4i) == 16 && alignof(GSVector4i) == 16);
static_assert(sizeof(GSVector4) == 16 && alignof(GSVector4) == 16);
// Two packed ints without padding, the same 8 bytes that loadl reads and storel writes.
static_assert(sizeof(GSVector2i) == 8);
