// The vector types against lane-by-lane scalar references, on random inputs mixed with the values
// where instruction sets disagree (NaN, infinities, signed zeros, the int32 limits).
#include "wexlo/GS/GSVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>
#include <xmmintrin.h>

namespace
{
	// Rounds per table entry or loop, with the conversion test running four times as many. The
	// float table test also uses the value to end its round loop early after a mismatch.
	constexpr int kRounds = 2000;

	// One 16-byte register seen as an array of T, so N is 16 for u8, 8 for u16, 4 for u32 and 2
	// for u64. Signedness comes from T, which lets the same bits be compared or saturated as
	// signed or unsigned just by naming another type.
	template <class T>
	struct Lanes
	{
		static constexpr int N = 16 / sizeof(T);
		T v[N];
	};

	template <class T>
	Lanes<T> Get(const GSVector4i& x)
	{
		Lanes<T> l;
		// Copying the bytes keeps the reinterpretation defined for whichever lane type is asked
		// for, where reading the vector through a cast pointer would break the aliasing rules.
		// Lane 0 is the lowest address.
		std::memcpy(l.v, &x, 16);
		return l;
	}

	template <class T>
	GSVector4i Put(const Lanes<T>& l)
	{
		GSVector4i x;
		std::memcpy(&x, l.v, 16);
		return x;
	}

	// Lane-wise reference of a binary operation on lanes of type T.
	template <class T, class F>
	GSVector4i Map2(const GSVector4i& a, const GSVector4i& b, F f)
	{
		// Both operands are unpacked first and f runs once per lane. For types narrower than int,
		// f works on promoted values and its result is cut back to T by the cast, which gives the
		// wrapping result: for u8, 200 + 100 is 300 in int and becomes 44. Saturating entries
		// therefore have to clamp inside f, before the cast.
		const Lanes<T> x = Get<T>(a), y = Get<T>(b);
		Lanes<T> r;
		for (int i = 0; i < Lanes<T>::N; i++)
			r.v[i] = static_cast<T>(f(x.v[i], y.v[i]));
		return Put(r);
	}

	template <class T, class F>
	GSVector4i Map1(const GSVector4i& a, F f)
	{
		const Lanes<T> x = Get<T>(a);
		Lanes<T> r;
		for (int i = 0; i < Lanes<T>::N; i++)
			r.v[i] = static_cast<T>(f(x.v[i]));
		return Put(r);
	}

	// A comparison result as the instructions leave it: all bits of the lane set for true, all
	// clear for false. The inner cast makes the complement work for narrow types, where ~0 is
	// computed as an int and then cut down to 0xff or 0xffff.
	template <class T>
	T Mask(bool b)
	{
		return b ? static_cast<T>(~static_cast<T>(0)) : static_cast<T>(0);
	}

	// Clamps w to the range of T. Wide must be able to hold the unclamped result and both limits
	// of T, or the comparisons lose their meaning: callers use int for sums of 8- and 16-bit lanes
	// and s64 for 32-bit lanes. Sat<int, u8>(3 - 5) gives 0 and Sat<int, s8>(100 + 100) gives 127.
	template <class Wide, class T>
	T Sat(Wide w)
	{
		if (w < static_cast<Wide>(std::numeric_limits<T>::min()))
			return std::numeric_limits<T>::min();
		if (w > static_cast<Wide>(std::numeric_limits<T>::max()))
			return std::numeric_limits<T>::max();
		return static_cast<T>(w);
	}

	// Source of all random operands. A fixed seed makes the sequence of raw draws repeat from run
	// to run, but a test consumes one shared stream, so adding, removing or reordering draws
	// changes the inputs of whatever comes after.
	class Inputs
	{
	public:
		explicit Inputs(u32 seed)
			: m_rng(seed)
		{
		}

		// Random bits with edge values dropped into some lanes.
		GSVector4i Int()
		{
			// The list holds the signed and unsigned limits of 8-, 16- and 32-bit lanes, because
			// the same vector is fed to operations of each width. 0x80008000, for example, is the
			// s16 minimum in both halves of a 32-bit lane.
			static const u32 kEdges[] = {
				0, 1, 0xffffffff, 0x80000000, 0x7fffffff, 0x8000, 0x7fff, 0x80, 0x7f, 0xff, 0xffff, 0x80008000};
			GSVector4i v;
			// About one lane in four is an edge value. Drawing per lane mixes edges with random
			// bits in one vector, so a lane that disturbs its neighbour shows up.
			for (int i = 0; i < 4; i++)
				v.U32[i] = (m_rng() % 4 == 0) ? kEdges[m_rng() % std::size(kEdges)] : static_cast<u32>(m_rng());
			return v;
		}
		// Per-lane shift counts, partly beyond the lane width.
		GSVector4i Counts(u32 width)
		{
			GSVector4i v;
			// Four draws in five stay in 0 to width + 7, so for 32-bit lanes the counts 32 to 39
			// come up often and test the behaviour just past the width. The fifth is a full 32-bit
			// number, which catches code that looks at the low bits of the count alone.
			for (int i = 0; i < 4; i++)
				v.U32[i] = (m_rng() % 5 == 0) ? static_cast<u32>(m_rng()) : static_cast<u32>(m_rng() % (width + 8));
			return v;
		}
		GSVector4i Counts16()
		{
			GSVector4i v;
			// The same mix for 16-bit lanes: mostly counts of 0 to 23, sometimes a full 16-bit
			// value.
			for (int i = 0; i < 8; i++)
				v.U16[i] = (m_rng() % 5 == 0) ? static_cast<u16>(m_rng()) : static_cast<u16>(m_rng() % 24);
			return v;
		}
		GSVector4i Counts64()
		{
			GSVector4i v;
			// Mostly counts of 0 to 71. The rare full value is built from two 32-bit draws, so a
			// count can have bits in its upper half that must still be treated as out of range.
			for (int i = 0; i < 2; i++)
				v.U64[i] = (m_rng() % 5 == 0) ? (u64(m_rng()) << 32 | m_rng()) : u64(m_rng() % 72);
			return v;
		}
		float Float()
		{
			// 2147483520 is the largest float below 2^31 and -2147483904 the first one below
			// -2^31, so together with the two powers they surround both ends of the s32 range. The
			// values of 1e-40 are denormals, and the halves test ties when rounding.
			static const float kEdges[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 1.5f, 2.5f, -2.5f, 3.5f,
				std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
				std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(), 2147483648.0f, -2147483648.0f,
				2147483520.0f, -2147483904.0f, 4294967296.0f, 1e-40f, -1e-40f, 3e38f, -3e38f, 8388608.5f, 16777217.0f, 65535.75f};
			// A quarter of the draws are edge values, a quarter raw bit patterns, and the
			// remaining half ordinary numbers. Raw bits alone would rarely land in the range where
			// conversions and rounding do something interesting.
			switch (m_rng() % 4)
			{
				case 0: return kEdges[m_rng() % std::size(kEdges)];
				case 1:
				{
					// Any bit pattern is allowed here, including NaNs with odd payloads and
					// denormals.
					u32 bits = static_cast<u32>(m_rng());
					float f;
					std::memcpy(&f, &bits, 4);
					return f;
				}
				// A signed 32-bit integer divided by 2^0 to 2^23, which gives magnitudes up to
				// 2^31 with a varying number of fraction bits.
				default: return static_cast<float>(static_cast<s32>(m_rng())) / static_cast<float>(1u << (m_rng() % 24));
			}
		}
		// The order in which the four arguments are evaluated is left to the compiler, so the lane
		// that receives a given draw can differ between compilers even with the same seed.
		GSVector4 Vec4() { return GSVector4(Float(), Float(), Float(), Float()); }
		double Double()
		{
			// These surround the points where truncation to s32 starts to overflow. 2147483647.9
			// and -2147483648.9 still truncate to values that fit, while 2147483648.0 and
			// -2147483649.0 do not.
			static const double kEdges[] = {0.0, -0.0, 2147483647.0, 2147483647.9, 2147483648.0, -2147483648.0, -2147483648.9,
				-2147483649.0, 1e300, -1e300, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
				-0.5, 3.75};
			if (m_rng() % 3 == 0)
				return kEdges[m_rng() % std::size(kEdges)];
			// A 64-bit integer scaled down by 2^0 to 2^39, so results fall both inside and far
			// outside the s32 range.
			return static_cast<double>(static_cast<s64>(u64(m_rng()) << 32 | m_rng())) /
				static_cast<double>(u64(1) << (m_rng() % 40));
		}
		u32 Next() { return static_cast<u32>(m_rng()); }

	private:
		std::mt19937 m_rng;
	};

	// One row of the integer table: the expression under test and its scalar counterpart, both
	// given the same a, b and c. An operation with fewer operands ignores the rest, which lets a
	// single loop drive the whole table.
	struct IntOp
	{
		const char* name;
		std::function<GSVector4i(const GSVector4i&, const GSVector4i&, const GSVector4i&)> vec;
		std::function<GSVector4i(const GSVector4i&, const GSVector4i&, const GSVector4i&)> ref;
		// How the second operand is drawn.
		enum Second
		{
			// The default, so a row that leaves the last field out gets an ordinary Int() operand.
			// The Count kinds are for variable shifts, where random bits would nearly always be
			// far beyond the lane width.
			Any,
			Count32,
			Count16,
			Count64
		} second = Any;
	};

	std::string Hex(const GSVector4i& v)
	{
		// Four groups of eight digits, three spaces and the terminator need 36 bytes. Lane 0 is
		// printed first, at the left.
		char buf[64];
		std::snprintf(buf, sizeof(buf), "%08x %08x %08x %08x", v.U32[0], v.U32[1], v.U32[2], v.U32[3]);
		return buf;
	}

	// Byte indices, about half of them below 16 and the rest anywhere up to 255.
	GSVector4i ShuffleIndices(const GSVector4i& b)
	{
		// blend8 looks at bit 7 of each mask byte. After the shift by 3, that bit is bit 10 of the
		// 16-bit lane for its low byte and zero for its high byte, so high bytes keep their full
		// value. With the lane 0x04f3 the mask is 0x009e, and the low byte 0xf3 becomes 0x03 while
		// the high byte stays 0x04.
		return b.blend8(b & GSVector4i::broadcast8(0x0f), b.srl16<3>());
	}

	// Expected float to s32 conversion: toward zero, clamped at both ends, with NaN giving 0. So
	// 3e9f gives 2147483647 and -1.5f gives -1.
	s32 TruncSat(float f)
	{
		// NaN has to be taken out first, since both range tests are false for it and it would
		// reach the cast, which is undefined for values that do not fit.
		if (std::isnan(f))
			return 0;
		if (f >= 2147483648.0f)
			return std::numeric_limits<s32>::max();
		if (f <= -2147483648.0f)
			return std::numeric_limits<s32>::min();
		return static_cast<s32>(f);
	}

	// The same rule for doubles, but with another lower bound. A double can lie between
	// -2147483649 and -2147483648, and such a value truncates to the s32 minimum without overflow,
	// so clamping starts one lower than for floats.
	s32 TruncSatD(double d)
	{
		if (std::isnan(d))
			return 0;
		if (d >= 2147483648.0)
			return std::numeric_limits<s32>::max();
		if (d <= -2147483649.0)
			return std::numeric_limits<s32>::min();
		return static_cast<s32>(d);
	}

	// With denormals read as zero (the process runs so) the vector instructions see a denormal input as a
	// zero of its sign; a scalar comparison may or may not, as the compiler picks the instruction.
	float AsInput(float x)
	{
		// Bit 6 of MXCSR is the denormals-are-zero flag. When it is clear, the instructions see
		// the denormal as it is and the reference must do so too.
		if ((_mm_getcsr() & 0x0040) == 0)
			return x;
		u32 bits;
		std::memcpy(&bits, &x, 4);
		// An exponent field of zero means a zero or a denormal. Keeping the sign bit alone turns
		// -1e-40f into -0.0f, and an actual zero comes out unchanged. Working on the bits avoids a
		// float comparison, whose own treatment of denormals is what is in doubt.
		if ((bits & 0x7f800000u) == 0)
			bits &= 0x80000000u;
		std::memcpy(&x, &bits, 4);
		return x;
	}

	// min/max as the reference machine does them: NaN wins, -0 is below +0.
	float RefMin(float a, float b)
	{
		// Done before the tests below, so that a denormal flushed to zero takes the signed-zero
		// path. With the flag set, the minimum of 1e-40f and -1e-40f is -0.
		a = AsInput(a);
		b = AsInput(b);
		if (std::isnan(a) || std::isnan(b))
			return std::numeric_limits<float>::quiet_NaN();
		// The two zeros compare equal, so the plain comparison would return b whatever its sign:
		// for a = -0 and b = +0 that would be +0. The sign bits decide instead, and one negative
		// zero is enough to make the minimum negative.
		if (a == 0 && b == 0)
			return (std::signbit(a) || std::signbit(b)) ? -0.0f : 0.0f;
		return a < b ? a : b;
	}
	float RefMax(float a, float b)
	{
		a = AsInput(a);
		b = AsInput(b);
		if (std::isnan(a) || std::isnan(b))
			return std::numeric_limits<float>::quiet_NaN();
		// Mirror image of the minimum: the result is -0 when both operands are negative zeros, and
		// +0 as soon as one is positive.
		if (a == 0 && b == 0)
			return (std::signbit(a) && std::signbit(b)) ? -0.0f : 0.0f;
		return a > b ? a : b;
	}

	// Bit comparison, so -0 and +0 count as different, which == would hide. NaNs are matched as a
	// class, because sign and payload may differ between the vector instruction and the scalar
	// code.
	bool SameFloat(float a, float b)
	{
		if (std::isnan(a) || std::isnan(b))
			return std::isnan(a) && std::isnan(b);
		return std::memcmp(&a, &b, 4) == 0;
	}
	bool SameDouble(double a, double b)
	{
		if (std::isnan(a) || std::isnan(b))
			return std::isnan(a) && std::isnan(b);
		return std::memcmp(&a, &b, 8) == 0;
	}
} // namespace

TEST(GSVector4i, LaneOperationsMatchScalarReference)
{
	using V = const GSVector4i&;
	// Each row holds a name, the vector expression and its reference. Several comparison rows
	// first blend lanes of b into a, because two random lanes are rarely equal: blend32<0x5>
	// replaces lanes 0 and 2 and leaves 1 and 3 equal. The 16-bit unsigned products are computed
	// in u32, since 65535 * 65535 does not fit in the int that u16 promotes to. The rounded
	// average adds 1 before halving, so 1 and 2 give 2.
	const std::vector<IntOp> ops = {
		{"add8", [](V a, V b, V) { return a.add8(b); },
			[](V a, V b, V) { return Map2<u8>(a, b, [](u8 x, u8 y) { return x + y; }); }},
		{"add16", [](V a, V b, V) { return a.add16(b); },
			[](V a, V b, V) { return Map2<u16>(a, b, [](u16 x, u16 y) { return x + y; }); }},
		{"add32", [](V a, V b, V) { return a + b; },
			[](V a, V b, V) { return Map2<u32>(a, b, [](u32 x, u32 y) { return x + y; }); }},
		{"add64", [](V a, V b, V) { return a.add64(b); },
			[](V a, V b, V) { return Map2<u64>(a, b, [](u64 x, u64 y) { return x + y; }); }},
		{"sub8", [](V a, V b, V) { return a.sub8(b); },
			[](V a, V b, V) { return Map2<u8>(a, b, [](u8 x, u8 y) { return x - y; }); }},
		{"sub16", [](V a, V b, V) { return a.sub16(b); },
			[](V a, V b, V) { return Map2<u16>(a, b, [](u16 x, u16 y) { return x - y; }); }},
		{"sub32", [](V a, V b, V) { return a - b; },
			[](V a, V b, V) { return Map2<u32>(a, b, [](u32 x, u32 y) { return x - y; }); }},
		{"sub64", [](V a, V b, V) { return a.sub64(b); },
			[](V a, V b, V) { return Map2<u64>(a, b, [](u64 x, u64 y) { return x - y; }); }},
		{"adds8", [](V a, V b, V) { return a.adds8(b); },
			[](V a, V b, V) { return Map2<s8>(a, b, [](s8 x, s8 y) { return Sat<int, s8>(x + y); }); }},
		{"adds16", [](V a, V b, V) { return a.adds16(b); },
			[](V a, V b, V) { return Map2<s16>(a, b, [](s16 x, s16 y) { return Sat<int, s16>(x + y); }); }},
		{"addus8", [](V a, V b, V) { return a.addus8(b); },
			[](V a, V b, V) { return Map2<u8>(a, b, [](u8 x, u8 y) { return Sat<int, u8>(x + y); }); }},
		{"addus16", [](V a, V b, V) { return a.addus16(b); },
			[](V a, V b, V) { return Map2<u16>(a, b, [](u16 x, u16 y) { return Sat<int, u16>(x + y); }); }},
		{"subs8", [](V a, V b, V) { return a.subs8(b); },
			[](V a, V b, V) { return Map2<s8>(a, b, [](s8 x, s8 y) { return Sat<int, s8>(x - y); }); }},
		{"subs16", [](V a, V b, V) { return a.subs16(b); },
			[](V a, V b, V) { return Map2<s16>(a, b, [](s16 x, s16 y) { return Sat<int, s16>(x - y); }); }},
		{"subus8", [](V a, V b, V) { return a.subus8(b); },
			[](V a, V b, V) { return Map2<u8>(a, b, [](u8 x, u8 y) { return Sat<int, u8>(x - y); }); }},
		{"subus16", [](V a, V b, V) { return a.subus16(b); },
			[](V a, V b, V) { return Map2<u16>(a, b, [](u16 x, u16 y) { return Sat<int, u16>(x - y); }); }},
		{"avg8", [](V a, V b, V) { return a.avg8(b); },
			[](V a, V b, V) { return Map2<u8>(a, b, [](u8 x, u8 y) { return (x + y + 1) >> 1; }); }},
		{"avg16", [](V a, V b, V) { return a.avg16(b); },
			[](V a, V b, V) { return Map2<u16>(a, b, [](u16 x, u16 y) { return (x + y + 1) >> 1; }); }},
		{"mul16hs", [](V a, V b, V) { return a.mul16hs(b); },
			[](V a, V b, V) { return Map2<s16>(a, b, [](s16 x, s16 y) { return (x * y) >> 16; }); }},
		{"mul16hu", [](V a, V b, V) { return a.mul16hu(b); },
			[](V a, V b, V) { return Map2<u16>(a, b, [](u16 x, u16 y) { return (u32(x) * y) >> 16; }); }},
		{"mul16l", [](V a, V b, V) { return a.mul16l(b); },
			[](V a, V b, V) { return Map2<u16>(a, b, [](u16 x, u16 y) { return u32(x) * y; }); }},
		{"mul16hrs", [](V a, V b, V) { return a.mul16hrs(b); },
			[](V a, V b, V) { return Map2<s16>(a, b, [](s16 x, s16 y) { return ((x * y >> 14) + 1) >> 1; }); }},
		{"mul32l", [](V a, V b, V) { return a.mul32l(b); },
			[](V a, V b, V) { return Map2<u32>(a, b, [](u32 x, u32 y) { return x * y; }); }},
		{"madd_s16", [](V a, V b, V) { return a.madd_s16(b); },
			[](V a, V b, V)
			{
				const Lanes<s16> x = Get<s16>(a), y = Get<s16>(b);
				Lanes<u32> r;
				// Neighbouring s16 products are added in pairs, 0 with 1, 2 with 3 and so on. A
				// single product fits in s32, but the sum may not: four factors of -32768 give
				// 2^30 + 2^30 = 2^31. Adding as u32 makes that wrap to 0x80000000 instead of
				// overflowing a signed type.
				for (int i = 0; i < 4; i++)
					r.v[i] = static_cast<u32>(x.v[2 * i] * y.v[2 * i]) + static_cast<u32>(x.v[2 * i + 1] * y.v[2 * i + 1]);
				return Put(r);
			}},
		{"lerp16<0>", [](V a, V b, V c) { return a.lerp16<0>(b, c); },
			[](V a, V b, V c)
			{
				const Lanes<s16> x = Get<s16>(a), y = Get<s16>(b), f = Get<s16>(c);
				Lanes<s16> r;
				for (int i = 0; i < 8; i++)
				{
					// The difference wraps to 16 bits before it is multiplied, as it does in a
					// 16-bit lane. With x = -30000 and y = 30000 it is -5536 and not 60000.
					const s16 d = static_cast<s16>(y.v[i] - x.v[i]);
					// f is a fraction with 15 bits, and the product is rounded to nearest by
					// keeping one extra bit, adding 1 and dropping it. For d = 100 and f = 0x4000
					// this is (100 + 1) >> 1 = 50, half the distance. The sum with x wraps to 16
					// bits again.
					r.v[i] = static_cast<s16>(x.v[i] + (((d * f.v[i] >> 14) + 1) >> 1));
				}
				return Put(r);
			}},
		{"modulate16<1>", [](V a, V b, V) { return a.modulate16<1>(b); },
			[](V a, V b, V) { return Map2<s16>(a, b, [](s16 x, s16 y) { return (static_cast<s16>(x << 2) * y) >> 16; }); }},
		{"min_i8", [](V a, V b, V) { return a.min_i8(b); },
			[](V a, V b, V) { return Map2<s8>(a, b, [](s8 x, s8 y) { return std::min(x, y); }); }},
		{"max_u8", [](V a, V b, V) { return a.max_u8(b); },
			[](V a, V b, V) { return Map2<u8>(a, b, [](u8 x, u8 y) { return std::max(x, y); }); }},
		{"min_u8", [](V a, V b, V) { return a.min_u8(b); },
			[](V a, V b, V) { return Map2<u8>(a, b, [](u8 x, u8 y) { return std::min(x, y); }); }},
		{"max_i8", [](V a, V b, V) { return a.max_i8(b); },
			[](V a, V b, V) { return Map2<s8>(a, b, [](s8 x, s8 y) { return std::max(x, y); }); }},
		{"min_i16", [](V a, V b, V) { return a.min_i16(b); },
			[](V a, V b, V) { return Map2<s16>(a, b, [](s16 x, s16 y) { return std::min(x, y); }); }},
		{"max_u16", [](V a, V b, V) { return a.max_u16(b); },
			[](V a, V b, V) { return Map2<u16>(a, b, [](u16 x, u16 y) { return std::max(x, y); }); }},
		{"min_u16", [](V a, V b, V) { return a.min_u16(b); },
			[](V a, V b, V) { return Map2<u16>(a, b, [](u16 x, u16 y) { return std::min(x, y); }); }},
		{"max_i16", [](V a, V b, V) { return a.max_i16(b); },
			[](V a, V b, V) { return Map2<s16>(a, b, [](s16 x, s16 y) { return std::max(x, y); }); }},
		{"min_i32", [](V a, V b, V) { return a.min_i32(b); },
			[](V a, V b, V) { return Map2<s32>(a, b, [](s32 x, s32 y) { return std::min(x, y); }); }},
		{"max_i32", [](V a, V b, V) { return a.max_i32(b); },
			[](V a, V b, V) { return Map2<s32>(a, b, [](s32 x, s32 y) { return std::max(x, y); }); }},
		{"min_u32", [](V a, V b, V) { return a.min_u32(b); },
			[](V a, V b, V) { return Map2<u32>(a, b, [](u32 x, u32 y) { return std::min(x, y); }); }},
		{"max_u32", [](V a, V b, V) { return a.max_u32(b); },
			[](V a, V b, V) { return Map2<u32>(a, b, [](u32 x, u32 y) { return std::max(x, y); }); }},
		{"sat_i32", [](V a, V b, V c) { return a.sat_i32(b.min_i32(c), b.max_i32(c)); },
			[](V a, V b, V c)
			{
				const Lanes<s32> x = Get<s32>(a), y = Get<s32>(b), z = Get<s32>(c);
				Lanes<s32> r;
				// b and c are random, so they are sorted into a lower and an upper bound on both
				// sides. std::clamp is undefined when the lower bound is above the upper one.
				for (int i = 0; i < 4; i++)
					r.v[i] = std::clamp(x.v[i], std::min(y.v[i], z.v[i]), std::max(y.v[i], z.v[i]));
				return Put(r);
			}},
		{"sat_u8", [](V a, V b, V c) { return a.sat_u8(b.min_u8(c), b.max_u8(c)); },
			[](V a, V b, V c)
			{
				const Lanes<u8> x = Get<u8>(a), y = Get<u8>(b), z = Get<u8>(c);
				Lanes<u8> r;
				// Same sorting of the bounds as for s32, with the comparisons made on unsigned
				// bytes, so 0x80 is above 0x7f here.
				for (int i = 0; i < 16; i++)
					r.v[i] = std::clamp(x.v[i], std::min(y.v[i], z.v[i]), std::max(y.v[i], z.v[i]));
				return Put(r);
			}},
		{"sat_i8/i16/u16/u32",
			[](V a, V b, V c)
			{
				// Four widths share one row by xoring their results. A mismatch in one of them
				// shows in the combined value, but the failure message does not tell which width
				// it came from.
				return a.sat_i8(b.min_i8(c), b.max_i8(c)) ^ a.sat_i16(b.min_i16(c), b.max_i16(c)) ^
					a.sat_u16(b.min_u16(c), b.max_u16(c)) ^ a.sat_u32(b.min_u32(c), b.max_u32(c));
			},
			[](V a, V b, V c)
			{
				// The parameters take the lane type of the caller, so the one lambda compares
				// signed or unsigned as each width requires.
				auto clamp = [](auto x, auto y, auto z) { return std::clamp(x, std::min(y, z), std::max(y, z)); };
				Lanes<s8> i8 = Get<s8>(a);
				const Lanes<s8> b8 = Get<s8>(b), c8 = Get<s8>(c);
				for (int i = 0; i < 16; i++)
					i8.v[i] = clamp(i8.v[i], b8.v[i], c8.v[i]);
				Lanes<s16> i16 = Get<s16>(a);
				const Lanes<s16> b16 = Get<s16>(b), c16 = Get<s16>(c);
				Lanes<u16> u16l = Get<u16>(a);
				const Lanes<u16> bu = Get<u16>(b), cu = Get<u16>(c);
				for (int i = 0; i < 8; i++)
				{
					i16.v[i] = clamp(i16.v[i], b16.v[i], c16.v[i]);
					u16l.v[i] = clamp(u16l.v[i], bu.v[i], cu.v[i]);
				}
				Lanes<u32> u32l = Get<u32>(a);
				const Lanes<u32> b32 = Get<u32>(b), c32 = Get<u32>(c);
				for (int i = 0; i < 4; i++)
					u32l.v[i] = clamp(u32l.v[i], b32.v[i], c32.v[i]);
				// Each array started as a copy of a and was clamped in place. Joining them with
				// the same xor as the vector side makes the two results comparable.
				return Put(i8) ^ Put(i16) ^ Put(u16l) ^ Put(u32l);
			}},
		{"eq8", [](V a, V b, V) { return a.eq8(b); },
			[](V a, V b, V) { return Map2<u8>(a, b, [](u8 x, u8 y) { return Mask<u8>(x == y); }); }},
		{"eq16 (half the lanes equal)", [](V a, V b, V) { return a.eq16(a.blend16<0x55>(b)); },
			[](V a, V b, V) { return Map2<u16>(a, a.blend16<0x55>(b), [](u16 x, u16 y) { return Mask<u16>(x == y); }); }},
		{"eq32", [](V a, V b, V) { return a == a.blend32<0x5>(b); },
			[](V a, V b, V) { return Map2<u32>(a, a.blend32<0x5>(b), [](u32 x, u32 y) { return Mask<u32>(x == y); }); }},
		{"eq64", [](V a, V b, V) { return a.eq64(a.blend32<0x3>(b)); },
			[](V a, V b, V) { return Map2<u64>(a, a.blend32<0x3>(b), [](u64 x, u64 y) { return Mask<u64>(x == y); }); }},
		{"neq32", [](V a, V b, V) { return a != a.blend32<0xa>(b); },
			[](V a, V b, V) { return Map2<u32>(a, a.blend32<0xa>(b), [](u32 x, u32 y) { return Mask<u32>(x != y); }); }},
		{"gt8", [](V a, V b, V) { return a.gt8(b); },
			[](V a, V b, V) { return Map2<s8>(a, b, [](s8 x, s8 y) { return Mask<s8>(x > y); }); }},
		{"gt16", [](V a, V b, V) { return a.gt16(b); },
			[](V a, V b, V) { return Map2<s16>(a, b, [](s16 x, s16 y) { return Mask<s16>(x > y); }); }},
		{"gt32", [](V a, V b, V) { return a > b; },
			[](V a, V b, V) { return Map2<s32>(a, b, [](s32 x, s32 y) { return Mask<s32>(x > y); }); }},
		{"gt64", [](V a, V b, V) { return a.gt64(b); },
			[](V a, V b, V) { return Map2<s64>(a, b, [](s64 x, s64 y) { return Mask<s64>(x > y); }); }},
		{"lt16", [](V a, V b, V) { return a.lt16(b); },
			[](V a, V b, V) { return Map2<s16>(a, b, [](s16 x, s16 y) { return Mask<s16>(x < y); }); }},
		{"le32", [](V a, V b, V) { return a <= a.blend32<0x3>(b); },
			[](V a, V b, V) { return Map2<s32>(a, a.blend32<0x3>(b), [](s32 x, s32 y) { return Mask<s32>(x <= y); }); }},
		{"ge32", [](V a, V b, V) { return a >= a.blend32<0xc>(b); },
			[](V a, V b, V) { return Map2<s32>(a, a.blend32<0xc>(b), [](s32 x, s32 y) { return Mask<s32>(x >= y); }); }},
		{"ge8", [](V a, V b, V) { return a.ge8(b); },
			[](V a, V b, V) { return Map2<s8>(a, b, [](s8 x, s8 y) { return Mask<s8>(x >= y); }); }},
		{"le64", [](V a, V b, V) { return a.le64(b); },
			[](V a, V b, V) { return Map2<s64>(a, b, [](s64 x, s64 y) { return Mask<s64>(x <= y); }); }},
		{"and", [](V a, V b, V) { return a & b; },
			[](V a, V b, V) { return Map2<u64>(a, b, [](u64 x, u64 y) { return x & y; }); }},
		{"or", [](V a, V b, V) { return a | b; },
			[](V a, V b, V) { return Map2<u64>(a, b, [](u64 x, u64 y) { return x | y; }); }},
		{"xor", [](V a, V b, V) { return a ^ b; },
			[](V a, V b, V) { return Map2<u64>(a, b, [](u64 x, u64 y) { return x ^ y; }); }},
		{"andnot", [](V a, V b, V) { return a.andnot(b); },
			[](V a, V b, V) { return Map2<u64>(a, b, [](u64 x, u64 y) { return x & ~y; }); }},
		{"not", [](V a, V, V) { return ~a; }, [](V a, V, V) { return Map1<u64>(a, [](u64 x) { return ~x; }); }},
		{"blend", [](V a, V b, V c) { return a.blend(b, c); },
			[](V a, V b, V c)
			{
				const Lanes<u64> x = Get<u64>(a), y = Get<u64>(b), m = Get<u64>(c);
				Lanes<u64> r;
				// The selection is per bit, so the lane width does not matter and a mask byte of
				// 0x0f takes half a byte from each operand. blend8 differs in this, as it decides
				// whole bytes.
				for (int i = 0; i < 2; i++)
					r.v[i] = (x.v[i] & ~m.v[i]) | (y.v[i] & m.v[i]);
				return Put(r);
			}},
		{"blend8", [](V a, V b, V c) { return a.blend8(b, c); },
			[](V a, V b, V c)
			{
				const Lanes<u8> x = Get<u8>(a), y = Get<u8>(b), m = Get<u8>(c);
				Lanes<u8> r;
				// Bit 7 of the mask byte alone chooses; the other seven bits are ignored. A mask
				// byte of 0x7f therefore keeps the byte of a.
				for (int i = 0; i < 16; i++)
					r.v[i] = (m.v[i] & 0x80) ? y.v[i] : x.v[i];
				return Put(r);
			}},
		{"blend16<0x96>", [](V a, V b, V) { return a.blend16<0x96>(b); },
			[](V a, V b, V)
			{
				Lanes<u16> x = Get<u16>(a);
				const Lanes<u16> y = Get<u16>(b);
				// 0x96 is 10010110 in binary, with lane 0 at the lowest bit, so lanes 1, 2, 4 and
				// 7 come from b and the others stay.
				for (int i = 0; i < 8; i++)
					if ((0x96 >> i) & 1)
						x.v[i] = y.v[i];
				return Put(x);
			}},
		{"shuffle8 (indices of 16 and more give 0)", [](V a, V b, V) { return a.shuffle8(ShuffleIndices(b)); },
			[](V a, V b, V)
			{
				const Lanes<u8> x = Get<u8>(a), idx = Get<u8>(ShuffleIndices(b));
				Lanes<u8> r;
				// The bound of 16 applies to the whole index byte. An index such as 0x13 gives 0
				// here and is not reduced to 3.
				for (int i = 0; i < 16; i++)
					r.v[i] = idx.v[i] < 16 ? x.v[idx.v[i]] : 0;
				return Put(r);
			}},
		{"ps16", [](V a, V b, V) { return a.ps16(b); },
			[](V a, V b, V)
			{
				const Lanes<s16> x = Get<s16>(a), y = Get<s16>(b);
				Lanes<s8> r;
				// The lanes of a fill the lower half of the result and those of b the upper half.
				// Narrowing saturates as signed, so 300 becomes 127 and -300 becomes -128.
				for (int i = 0; i < 8; i++)
				{
					r.v[i] = Sat<int, s8>(x.v[i]);
					r.v[i + 8] = Sat<int, s8>(y.v[i]);
				}
				return Put(r);
			}},
		{"pu16", [](V a, V b, V) { return a.pu16(b); },
			[](V a, V b, V)
			{
				const Lanes<s16> x = Get<s16>(a), y = Get<s16>(b);
				Lanes<u8> r;
				// The source is still read as signed while the target is unsigned: 300 becomes 255
				// and -5 becomes 0. A source lane of 0xffff is -1 and so gives 0, not 255.
				for (int i = 0; i < 8; i++)
				{
					r.v[i] = Sat<int, u8>(x.v[i]);
					r.v[i + 8] = Sat<int, u8>(y.v[i]);
				}
				return Put(r);
			}},
		{"ps32", [](V a, V b, V) { return a.ps32(b); },
			[](V a, V b, V)
			{
				const Lanes<s32> x = Get<s32>(a), y = Get<s32>(b);
				Lanes<s16> r;
				// Signed 32-bit to signed 16-bit, so 40000 becomes 32767.
				for (int i = 0; i < 4; i++)
				{
					r.v[i] = Sat<s64, s16>(x.v[i]);
					r.v[i + 4] = Sat<s64, s16>(y.v[i]);
				}
				return Put(r);
			}},
		{"pu32", [](V a, V b, V) { return a.pu32(b); },
			[](V a, V b, V)
			{
				const Lanes<s32> x = Get<s32>(a), y = Get<s32>(b);
				Lanes<u16> r;
				// Signed source and unsigned target again: 70000 becomes 65535 and a negative lane
				// becomes 0.
				for (int i = 0; i < 4; i++)
				{
					r.v[i] = Sat<s64, u16>(x.v[i]);
					r.v[i + 4] = Sat<s64, u16>(y.v[i]);
				}
				return Put(r);
			}},
		{"upl8", [](V a, V b, V) { return a.upl8(b); },
			[](V a, V b, V)
			{
				const Lanes<u8> x = Get<u8>(a), y = Get<u8>(b);
				Lanes<u8> r;
				// Interleaves the low eight bytes of both operands, with a in the even positions
				// and b in the odd ones.
				for (int i = 0; i < 8; i++)
				{
					r.v[2 * i] = x.v[i];
					r.v[2 * i + 1] = y.v[i];
				}
				return Put(r);
			}},
		{"uph16", [](V a, V b, V) { return a.uph16(b); },
			[](V a, V b, V)
			{
				const Lanes<u16> x = Get<u16>(a), y = Get<u16>(b);
				Lanes<u16> r;
				// The upper half is interleaved here, so source lanes start at 4 and the low four
				// lanes of both operands are dropped.
				for (int i = 0; i < 4; i++)
				{
					r.v[2 * i] = x.v[i + 4];
					r.v[2 * i + 1] = y.v[i + 4];
				}
				return Put(r);
			}},
		{"upl32", [](V a, V b, V) { return a.upl32(b); }, [](V a, V b, V) { return GSVector4i(a.x, b.x, a.y, b.y); }},
		{"uph32", [](V a, V b, V) { return a.uph32(b); }, [](V a, V b, V) { return GSVector4i(a.z, b.z, a.w, b.w); }},
		{"upl64/uph64", [](V a, V b, V) { return a.upl64(b).add64(a.uph64()); },
			[](V a, V b, V)
			{
				Lanes<u64> r;
				// The sum combines {a0, b0} from upl64 with {a1, 0} from uph64. The upper lane
				// expects b's low half alone, so uph64 without an operand has to leave zero there.
				r.v[0] = Get<u64>(a).v[0] + Get<u64>(a).v[1];
				r.v[1] = Get<u64>(b).v[0];
				return Put(r);
			}},
		{"widen i8to16/u8to32", [](V a, V, V) { return a.i8to16().add32(a.u8to32()); },
			[](V a, V, V)
			{
				const Lanes<s8> x = Get<s8>(a);
				Lanes<s16> w;
				for (int i = 0; i < 8; i++)
					w.v[i] = x.v[i];
				// The widened 16-bit lanes are read back as 32-bit ones, because the vector side
				// adds them with add32. A carry out of the lower 16 bits then reaches the upper 16
				// on both sides; adding lane by lane as s16 would lose it.
				Lanes<u32> r = Get<u32>(Put(w));
				// The cast to u8 undoes the sign, so byte 0xff adds 255 here although it was
				// widened to -1 above.
				for (int i = 0; i < 4; i++)
					r.v[i] += static_cast<u8>(x.v[i]);
				return Put(r);
			}},
		{"widen i16to32/u16to64/i32to64", [](V a, V, V) { return a.i16to32().add64(a.u16to64()).add64(a.i32to64()); },
			[](V a, V, V)
			{
				const Lanes<s16> x = Get<s16>(a);
				const Lanes<s32> y = Get<s32>(a);
				Lanes<s32> w;
				for (int i = 0; i < 4; i++)
					w.v[i] = x.v[i];
				// Pairs of widened 32-bit lanes are reread as one 64-bit lane for add64, so
				// carries cross the middle as they do in the vector expression.
				Lanes<u64> r = Get<u64>(Put(w));
				// The u16 cast gives the zero-extended term. Going through s64 first sign-extends
				// the 32-bit lane before it becomes unsigned, and the sums then wrap modulo 2^64.
				for (int i = 0; i < 2; i++)
					r.v[i] += static_cast<u16>(x.v[i]) + static_cast<u64>(static_cast<s64>(y.v[i]));
				return Put(r);
			}},
		{"widen u8to64/i8to64/u32to64", [](V a, V, V) { return a.u8to64().sub64(a.i8to64()).add64(a.u32to64()); },
			[](V a, V, V)
			{
				const Lanes<s8> x = Get<s8>(a);
				const Lanes<u32> y = Get<u32>(a);
				Lanes<u64> r;
				// Subtracting the sign-extended byte from the zero-extended one tells the two
				// widenings apart: for 0xff it is 255 - (-1) = 256, and for bytes below 0x80 it is
				// 0. The zero-extended u32 lane is added on top.
				for (int i = 0; i < 2; i++)
					r.v[i] = static_cast<u8>(x.v[i]) - static_cast<u64>(static_cast<s64>(x.v[i])) + y.v[i];
				return Put(r);
			}},
		{"abs8/16/32", [](V a, V b, V c) { return a.abs8().add32(b.abs16()).add32(c.abs32()); },
			[](V a, V b, V c)
			{
				// For s8 and s16 the negation happens in int and is cut back, so -128 becomes 128
				// and ends as the byte 0x80 again. The minimum therefore maps to itself.
				const GSVector4i x = Map1<s8>(a, [](s8 v) { return v < 0 ? -v : v; });
				const GSVector4i y = Map1<s16>(b, [](s16 v) { return v < 0 ? -v : v; });
				// There is no wider promotion for 32 bits, and negating the s32 minimum would
				// overflow. Subtracting from 0u gives the same bits with defined wrapping and
				// leaves 0x80000000 as it is.
				const GSVector4i z = Map1<u32>(c, [](u32 v) { return static_cast<s32>(v) < 0 ? 0u - v : v; });
				return Map2<u32>(Map2<u32>(x, y, [](u32 p, u32 q) { return p + q; }), z, [](u32 p, u32 q) { return p + q; });
			}},
		{"byte shifts", [](V a, V b, V) { return a.srl<3>().add32(a.sll<5>()).add32(a.srl<7>(b)); },
			[](V a, V b, V)
			{
				const Lanes<u8> x = Get<u8>(a), y = Get<u8>(b);
				Lanes<u8> s1{}, s2{}, s3{};
				// The shifts count bytes, not bits, and zeros come in at the open end. The third
				// form slides over a followed by b: with a shift of 7, result bytes 0 to 8 are
				// a[7] to a[15], and bytes 9 to 15 are b[0] to b[6].
				for (int i = 0; i < 16; i++)
				{
					s1.v[i] = i + 3 < 16 ? x.v[i + 3] : 0;
					s2.v[i] = i >= 5 ? x.v[i - 5] : 0;
					s3.v[i] = i + 7 < 16 ? x.v[i + 7] : y.v[i + 7 - 16];
				}
				auto add = [](u32 p, u32 q) { return p + q; };
				return Map2<u32>(Map2<u32>(Put(s1), Put(s2), add), Put(s3), add);
			}},
		{"immediate shifts 16", [](V a, V, V) { return a.sll16<3>() ^ a.srl16<15>() ^ a.sra16<7>() ^ a.sll16(17) ^ a.sra16(20); },
			[](V a, V, V)
			{
				return Map1<u16>(a,
					[](u16 v)
					{
						// The term for sll16(17) is missing because a left shift past the width
						// gives 0, and sra16(20) behaves like a shift by 15, which fills the lane
						// with the sign. The casts to u16 remove the bits that promotion to int
						// adds above the lane.
						return static_cast<u16>(v << 3) ^ (v >> 15) ^ static_cast<u16>(static_cast<s16>(v) >> 7) ^
							static_cast<u16>(static_cast<s16>(v) >> 15);
					});
			}},
		{"immediate shifts 32", [](V a, V, V) { return a.sll32<9>() ^ a.srl32<31>() ^ a.sra32<31>() ^ a.srl32(32) ^ a.sll32(4); },
			[](V a, V, V) {
				// srl32(32) contributes zero and so has no term. The arithmetic shift goes through
				// s32 to bring in copies of the sign bit.
				return Map1<u32>(
					a, [](u32 v) { return (v << 9) ^ (v >> 31) ^ static_cast<u32>(static_cast<s32>(v) >> 31) ^ (v << 4); });
			}},
		{"immediate shifts 64",
			[](V a, V, V) { return a.sll64<13>() ^ a.srl64<63>() ^ a.sra64<5>() ^ a.sra64(63) ^ a.sra64(64) ^ a.sra64(0); },
			[](V a, V, V)
			{
				return Map1<u64>(a,
					[](u64 v)
					{
						const s64 s = static_cast<s64>(v);
						// Arithmetic shifts by 63 and by 64 both have to fill the lane with the
						// sign, so their two terms cancel in the xor, and bits remain if one of
						// them differs from the other. The last term is the shift by 0, which
						// returns v unchanged.
						return (v << 13) ^ (v >> 63) ^ static_cast<u64>(s >> 5) ^ static_cast<u64>(s >> 63) ^
							static_cast<u64>(s >> 63) ^ v;
					});
			}},
		{"sllv32", [](V a, V b, V) { return a.sllv32(b); },
			[](V a, V b, V) { return Map2<u32>(a, b, [](u32 x, u32 n) { return n > 31 ? 0 : x << n; }); }, IntOp::Count32},
		{"srlv32", [](V a, V b, V) { return a.srlv32(b); },
			[](V a, V b, V) { return Map2<u32>(a, b, [](u32 x, u32 n) { return n > 31 ? 0 : x >> n; }); }, IntOp::Count32},
		{"srav32", [](V a, V b, V) { return a.srav32(b); },
			[](V a, V b, V)
			{ return Map2<u32>(a, b, [](u32 x, u32 n) { return static_cast<u32>(static_cast<s32>(x) >> (n > 31 ? 31 : n)); }); },
			IntOp::Count32},
		{"sllv16", [](V a, V b, V) { return a.sllv16(b); },
			[](V a, V b, V) { return Map2<u16>(a, b, [](u16 x, u16 n) { return n > 15 ? 0 : x << n; }); }, IntOp::Count16},
		{"srlv16", [](V a, V b, V) { return a.srlv16(b); },
			[](V a, V b, V) { return Map2<u16>(a, b, [](u16 x, u16 n) { return n > 15 ? 0 : x >> n; }); }, IntOp::Count16},
		{"srav16", [](V a, V b, V) { return a.srav16(b); },
			[](V a, V b, V) { return Map2<u16>(a, b, [](u16 x, u16 n) { return static_cast<s16>(x) >> (n > 15 ? 15 : n); }); },
			IntOp::Count16},
		{"sllv64", [](V a, V b, V) { return a.sllv64(b); },
			[](V a, V b, V) { return Map2<u64>(a, b, [](u64 x, u64 n) { return n > 63 ? 0 : x << n; }); }, IntOp::Count64},
		{"srlv64", [](V a, V b, V) { return a.srlv64(b); },
			[](V a, V b, V) { return Map2<u64>(a, b, [](u64 x, u64 n) { return n > 63 ? 0 : x >> n; }); }, IntOp::Count64},
		{"swizzles", [](V a, V b, V) { return a.wzyx() ^ a.xxyy(b) ^ a.zwxy().ywzx(b); },
			[](V a, V b, V) { return GSVector4i(a.w ^ a.x ^ a.w, a.z ^ a.x ^ a.y, a.y ^ b.y ^ b.z, a.x ^ b.y ^ b.x); }},
		{"16-bit shuffles",
			[](V a, V, V) { return a.shufflelo16<_MM_SHUFFLE(0, 1, 2, 3)>().shufflehi16<_MM_SHUFFLE(3, 3, 0, 0)>(); },
			[](V a, V, V)
			{
				const Lanes<u16> x = Get<u16>(a);
				// _MM_SHUFFLE lists its selectors from the highest lane down. (0, 1, 2, 3)
				// therefore reverses the low four words, and (3, 3, 0, 0) gives words 4, 4, 7, 7
				// in the upper half.
				const Lanes<u16> r = {{x.v[3], x.v[2], x.v[1], x.v[0], x.v[4], x.v[4], x.v[7], x.v[7]}};
				return Put(r);
			}},
		{"broadcasts", [](V a, V, V) { return a.broadcast8() ^ a.broadcast16() ^ a.broadcast32() ^ a.broadcast64(); },
			[](V a, V, V)
			{
				const u8 b = Get<u8>(a).v[0];
				const u16 h = Get<u16>(a).v[0];
				const u32 w = Get<u32>(a).v[0];
				const u64 d = Get<u64>(a).v[0];
				// Multiplying by a constant with a 1 at the bottom of each lane copies the value
				// into all of them without carries: 0xab * 0x0101 is 0xabab. The lambda ignores
				// its argument, as both 64-bit halves must come out equal.
				return Map1<u64>(a,
					[&](u64)
					{ return (0x0101010101010101ull * b) ^ (0x0001000100010001ull * h) ^ (0x0000000100000001ull * w) ^ d; });
			}},
		{"insert/extract",
			[](V a, V b, V)
			{
				return a.insert8<5>(b.extract8<9>())
					.insert16<6>(b.extract16<1>())
					.insert32<3>(b.extract32<2>())
					.insert64<0>(b.extract64<1>());
			},
			[](V a, V b, V)
			{
				// The writes follow the order of the chained inserts. The fields overlap, U32[3]
				// covering U16[6] and U64[0] covering U8[5], so another order would give another
				// result.
				GSVector4i r = a;
				r.U8[5] = b.U8[9];
				r.U16[6] = b.U16[1];
				r.U32[3] = b.U32[2];
				r.U64[0] = b.U64[1];
				return r;
			}},
		{"rintersect/runion", [](V a, V b, V) { return a.rintersect(b) ^ a.runion(b).xyxy(); },
			[](V a, V b, V)
			{
				// An intersection takes the larger left and top and the smaller right and bottom,
				// and a union the reverse. xyxy() repeats the union's left and top, so the union's
				// min(a.x, b.x) appears in both the x and z lanes.
				return GSVector4i(std::max(a.x, b.x) ^ std::min(a.x, b.x), std::max(a.y, b.y) ^ std::min(a.y, b.y),
					std::min(a.z, b.z) ^ std::min(a.x, b.x), std::min(a.w, b.w) ^ std::min(a.y, b.y));
			}},
		{"ralign",
			[](V a, V, V)
			{
				return a.ralign<Align_Outside>(GSVector2i(64, 32)) ^ a.ralign<Align_Inside>(GSVector2i(8, 16)) ^
					a.ralign<Align_NegInf>(GSVector2i(4, 4)) ^ a.ralign<Align_PosInf>(GSVector2i(2, 128));
			},
			[](V a, V, V)
			{
				// Clears the low bits, which needs s to be a power of two and rounds toward minus
				// infinity for negative values too: -5 with s = 4 gives -8. The arithmetic is
				// unsigned so that coordinates near the s32 limits wrap.
				auto down = [](int v, int s) { return static_cast<int>(static_cast<u32>(v) & ~static_cast<u32>(s - 1)); };
				// Adds s - 1 and rounds down, so a multiple of s stays put: 8 with s = 8 gives 15
				// and then 8 again, while 9 gives 16.
				auto up = [&](int v, int s) { return down(static_cast<int>(static_cast<u32>(v) + static_cast<u32>(s - 1)), s); };
				// Outside moves left and top down and right and bottom up, Inside does the
				// opposite, and the other two modes move all four edges the same way. The x part
				// of the size applies to left and right, the y part to top and bottom.
				return GSVector4i(down(a.x, 64) ^ up(a.x, 8) ^ down(a.x, 4) ^ up(a.x, 2),
					down(a.y, 32) ^ up(a.y, 16) ^ down(a.y, 4) ^ up(a.y, 128),
					up(a.z, 64) ^ down(a.z, 8) ^ down(a.z, 4) ^ up(a.z, 2),
					up(a.w, 32) ^ down(a.w, 16) ^ down(a.w, 4) ^ up(a.w, 128));
			}},
	};

	// One generator runs through the whole table, so inserting a row changes the inputs of the
	// rows after it. New rows go at the end if existing inputs should stay the same.
	Inputs in(2024);
	for (const IntOp& op : ops)
	{
		for (int round = 0; round < kRounds; round++)
		{
			const GSVector4i a = in.Int();
			GSVector4i b;
			switch (op.second)
			{
				case IntOp::Count32: b = in.Counts(32); break;
				case IntOp::Count16: b = in.Counts16(); break;
				case IntOp::Count64: b = in.Counts64(); break;
				default: b = in.Int(); break;
			}
			// Drawn even for operations that ignore it, so the amount taken from the generator
			// does not depend on how many operands a row uses.
			const GSVector4i c = in.Int();
			const GSVector4i got = op.vec(a, b, c);
			const GSVector4i want = op.ref(a, b, c);
			if (!got.eq(want))
			{
				ADD_FAILURE() << op.name << ": a=" << Hex(a) << " b=" << Hex(b) << " c=" << Hex(c) << " got " << Hex(got)
							  << " want " << Hex(want);
				// Leaves the round loop and goes on with the next row, which limits the output to
				// one report per operation while the rest of the table is still tested.
				break;
			}
		}
	}
}

TEST(GSVector4i, ReductionsMasksAndRectangles)
{
	Inputs in(77);
	for (int round = 0; round < kRounds; round++)
	{
		const GSVector4i a = in.Int();
		EXPECT_EQ(a.minv_s32(), std::min({a.x, a.y, a.z, a.w}));
		EXPECT_EQ(a.maxv_s32(), std::max({a.x, a.y, a.z, a.w}));
		EXPECT_EQ(a.minv_u32(), std::min({a.U32[0], a.U32[1], a.U32[2], a.U32[3]}));
		EXPECT_EQ(a.maxv_u32(), std::max({a.U32[0], a.U32[1], a.U32[2], a.U32[3]}));
		// Bit i of the mask is the top bit of byte i, giving a 16-bit value whatever lane type the
		// vector holds.
		int mask = 0;
		for (int i = 0; i < 16; i++)
			mask |= (a.U8[i] >> 7) << i;
		ASSERT_EQ(a.mask(), mask);
		// alltrue looks at the top bit of each byte, so a vector of 0x80 bytes counts as true.
		// allfalse, checked next, depends on all 128 bits. The two agree with intuition for
		// comparison results, where a lane is all ones or all zeros.
		ASSERT_EQ(a.alltrue(), mask == 0xffff);
		ASSERT_EQ(a.allfalse(), a.U64[0] == 0 && a.U64[1] == 0);
		// Rectangles are left, top, right, bottom. A zero or negative extent in one direction is
		// enough to be empty.
		ASSERT_EQ(a.rempty(), a.z <= a.x || a.w <= a.y);
	}
	EXPECT_TRUE(GSVector4i::xffffffff().alltrue());
	EXPECT_TRUE(GSVector4i::zero().allfalse());
	const GSVector4i r(10, 20, 30, 60);
	EXPECT_EQ(r.width(), 20);
	EXPECT_EQ(r.height(), 40);
	// The size is returned as a rectangle moved to the origin: 30 - 10 = 20 and 60 - 20 = 40.
	EXPECT_TRUE(r.rsize().eq(GSVector4i(0, 0, 20, 40)));
	// Touching the left and top edges still counts as contained; one pixel further left, at 9,
	// does not.
	EXPECT_TRUE(r.rcontains(GSVector4i(10, 20, 11, 21)));
	EXPECT_FALSE(r.rcontains(GSVector4i(9, 20, 11, 21)));
	EXPECT_FALSE(r.rintersects(GSVector4i(30, 20, 40, 60))) << "right edges are exclusive";
	// Starts at 29, 59, which is the last pixel inside the half-open range that ends at 30, 60.
	EXPECT_TRUE(r.rintersects(GSVector4i(29, 59, 40, 60)));
}

TEST(GSVector4i, LoadsAndStores)
{
	alignas(16) u8 buf[48];
	// The step of 7 is odd, so the 48 values differ from each other modulo 256, and a load from a
	// wrong offset cannot match by chance.
	for (int i = 0; i < 48; i++)
		buf[i] = static_cast<u8>(i * 7 + 1);
	const GSVector4i a = GSVector4i::load<true>(buf);
	// An offset of 3 breaks the 16-byte alignment that the first load relies on, which is the case
	// the false argument is for.
	const GSVector4i u = GSVector4i::load<false>(buf + 3);
	EXPECT_EQ(std::memcmp(&a, buf, 16), 0);
	EXPECT_EQ(std::memcmp(&u, buf + 3, 16), 0);
	const GSVector4i l = GSVector4i::loadl(buf + 1);
	EXPECT_EQ(std::memcmp(&l, buf + 1, 8), 0);
	// loadl reads eight bytes and has to clear the upper half, not leave it undefined.
	EXPECT_EQ(l.U64[1], 0u);
	// loadh replaces the upper half and must keep the lower half of the vector passed in. Without
	// that vector the lower half is zero, as checked below.
	const GSVector4i h = GSVector4i::loadh(buf + 5, l);
	EXPECT_EQ(h.U64[0], l.U64[0]);
	EXPECT_EQ(std::memcmp(&h.U64[1], buf + 5, 8), 0);
	EXPECT_EQ(GSVector4i::loadh(buf).U64[0], 0u);

	alignas(16) u8 out[32] = {};
	GSVector4i::store<false>(out + 1, u);
	// Checked before the next stores, because storeh writes to bytes 12 to 19 and overlaps the 16
	// bytes stored from offset 1.
	EXPECT_EQ(std::memcmp(out + 1, buf + 3, 16), 0);
	// The two halves go to adjoining places, bytes 20 to 27 and then 12 to 19. Since both are
	// compared after both stores, a storeh that wrote more than eight bytes would damage the first
	// result and be noticed.
	GSVector4i::storel(out + 20, a);
	GSVector4i::storeh(out + 12, a);
	EXPECT_EQ(std::memcmp(out + 20, buf, 8), 0);
	EXPECT_EQ(std::memcmp(out + 12, buf + 8, 8), 0);
	EXPECT_EQ(GSVector4i::store(a), a.x);
	EXPECT_EQ(GSVector4i::storeq(a), a.I64[0]);
	EXPECT_TRUE(GSVector4i::load(-5).eq(GSVector4i(-5, 0, 0, 0)));
	// The 64-bit load sign-extends, so -5 fills lane 1 with -1, while the 32-bit load above leaves
	// the other lanes zero.
	EXPECT_TRUE(GSVector4i::loadq(-5).eq(GSVector4i(-5, -1, 0, 0)));
	// The first value of each pair goes to the low half of the 32-bit lane: 1 and 2 make 0x20001,
	// and 7 with -8 (0xfff8) makes 0xfff80007.
	EXPECT_TRUE(GSVector4i(s16(1), 2, 3, 4, 5, 6, 7, -8).eq(GSVector4i(0x20001, 0x40003, 0x60005, static_cast<int>(0xfff80007))));
}

namespace
{
	// Unlike the integer rows, the reference here works on a single lane, so it suits operations
	// whose result in a lane depends on the same lane of the operands.
	struct FloatOp
	{
		const char* name;
		std::function<GSVector4(const GSVector4&, const GSVector4&, const GSVector4&)> vec;
		std::function<float(float, float, float)> ref;
	};
} // namespace

TEST(GSVector4, LaneOperationsMatchScalarReference)
{
	using V = const GSVector4&;
	// The all-ones pattern is itself a NaN, so SameFloat accepts a true lane as NaN against NaN,
	// while a false lane must be +0 bit for bit. The bits are copied in, since no arithmetic would
	// produce them reliably.
	auto mask = [](bool b)
	{
		const u32 bits = b ? 0xffffffffu : 0u;
		float f;
		std::memcpy(&f, &bits, 4);
		return f;
	};
	// The eq row has a dummy reference: its vector side mixes lanes of a and b by position, which
	// a function of three scalars cannot know, so the loop below works out its expected value. The
	// round row relies on the default rounding mode, in which nearbyint sends ties to the even
	// neighbour.
	const std::vector<FloatOp> ops = {
		{"add", [](V a, V b, V) { return a + b; }, [](float x, float y, float) { return x + y; }},
		{"sub", [](V a, V b, V) { return a - b; }, [](float x, float y, float) { return x - y; }},
		{"mul", [](V a, V b, V) { return a * b; }, [](float x, float y, float) { return x * y; }},
		{"div", [](V a, V b, V) { return a / b; }, [](float x, float y, float) { return x / y; }},
		{"madd (product rounded first)", [](V a, V b, V c) { return a.madd(b, c); },
			[](float x, float y, float z)
			{
				// volatile forces the product to be rounded to float and stored. Without it the
				// compiler could fuse the two steps into one instruction with a single rounding,
				// and the last bit would sometimes differ from the expected two-step result.
				volatile float p = x * y;
				return p + z;
			}},
		{"msub", [](V a, V b, V c) { return a.msub(b, c); },
			[](float x, float y, float z)
			{
				volatile float p = x * y;
				return p - z;
			}},
		{"nmadd", [](V a, V b, V c) { return a.nmadd(b, c); },
			[](float x, float y, float z)
			{
				// The product is subtracted from the third operand, so the result is c - a * b.
				volatile float p = x * y;
				return z - p;
			}},
		{"min", [](V a, V b, V) { return a.min(b); }, [](float x, float y, float) { return RefMin(x, y); }},
		{"max", [](V a, V b, V) { return a.max(b); }, [](float x, float y, float) { return RefMax(x, y); }},
		{"sat", [](V a, V b, V c) { return a.sat(b, c); }, [](float x, float y, float z) { return RefMin(RefMax(x, y), z); }},
		{"floor", [](V a, V, V) { return a.floor(); }, [](float x, float, float) { return std::floor(x); }},
		{"ceil", [](V a, V, V) { return a.ceil(); }, [](float x, float, float) { return std::ceil(x); }},
		{"trunc", [](V a, V, V) { return a.trunc(); }, [](float x, float, float) { return std::trunc(x); }},
		{"round (ties to even)", [](V a, V, V) { return a.round(); }, [](float x, float, float) { return std::nearbyint(x); }},
		{"abs", [](V a, V, V) { return a.abs(); }, [](float x, float, float) { return std::fabs(x); }},
		{"neg", [](V a, V, V) { return -a; }, [](float x, float, float) { return -x; }},
		{"sqrt", [](V a, V, V) { return a.sqrt(); }, [](float x, float, float) { return std::sqrt(x); }},
		{"rcp", [](V a, V, V) { return a.rcp(); }, [](float x, float, float) { return 1.0f / x; }},
		{"replace_nan", [](V a, V b, V) { return a.replace_nan(b); },
			[](float x, float y, float) { return std::isnan(x) ? y : x; }},
		{"eq", [](V a, V b, V) { return a == a.blend32<0x5>(b); }, [](float, float, float) { return 0.0f; }},
		{"lt", [=](V a, V b, V) { return a < b; }, [=](float x, float y, float) { return mask(x < y); }},
		{"le", [=](V a, V b, V) { return a <= b; }, [=](float x, float y, float) { return mask(x <= y); }},
		{"gt", [=](V a, V b, V) { return a > b; }, [=](float x, float y, float) { return mask(x > y); }},
		{"ge", [=](V a, V b, V) { return a >= b; }, [=](float x, float y, float) { return mask(x >= y); }},
		{"neq (true with NaN)", [=](V a, V b, V) { return a != b; }, [=](float x, float y, float) { return mask(x != y); }},
		{"isnan", [=](V a, V, V) { return a.isnan(); }, [=](float x, float, float) { return mask(std::isnan(x)); }},
		{"blend32 by sign", [](V a, V b, V c) { return a.blend32(b, c); },
			[](float x, float y, float z) { return std::signbit(z) ? y : x; }},
	};

	Inputs in(99);
	for (const FloatOp& op : ops)
	{
		for (int round = 0; round < kRounds; round++)
		{
			const GSVector4 a = in.Vec4(), b = in.Vec4(), c = in.Vec4();
			const GSVector4 got = op.vec(a, b, c);
			for (int i = 0; i < 4; i++)
			{
				float want;
				if (std::string(op.name) == "eq")
				{
					// Matches blend32<0x5>, which takes lanes 0 and 2 from b. The other two lanes
					// compare a with itself, which is true unless the lane is NaN.
					const float bb = (i == 0 || i == 2) ? b.v[i] : a.v[i];
					want = mask(a.v[i] == bb);
				}
				else
				{
					want = op.ref(a.v[i], b.v[i], c.v[i]);
				}
				if (!SameFloat(got.v[i], want))
				{
					ADD_FAILURE() << op.name << " lane " << i << ": " << a.v[i] << ", " << b.v[i] << ", " << c.v[i] << " got "
								  << got.v[i] << " want " << want;
					// The break below leaves the lane loop only, so the counter is pushed to its
					// end to stop the rounds as well. The next operation then starts normally.
					round = kRounds;
					break;
				}
			}
		}
	}
}

TEST(GSVector4, ConversionsSaturateAndMapNaNToZero)
{
	Inputs in(5);
	for (int round = 0; round < kRounds * 4; round++)
	{
		const GSVector4 f = in.Vec4();
		// Construction from a float vector truncates, while rne rounds to the nearest integer with
		// ties to even. Both are checked on the same input.
		const GSVector4i t(f);
		const GSVector4i n = GSVector4i::rne(f);
		for (int i = 0; i < 4; i++)
		{
			ASSERT_EQ(t.I32[i], TruncSat(f.v[i])) << "truncating " << f.v[i];
			// Rounding comes first and the clamp second, and the truncation inside TruncSat no
			// longer changes anything because the value is already whole. Infinities and NaN pass
			// through nearbyint and are handled there.
			ASSERT_EQ(n.I32[i], TruncSat(std::nearbyint(f.v[i]))) << "rounding " << f.v[i];
		}
		const GSVector4i i4 = in.Int();
		const GSVector4 back(i4);
		// The same bits read as unsigned: 0xffffffff becomes 4294967296.0f here, after rounding to
		// the nearest float, but -1.0f in the signed conversion.
		const GSVector4 ub = GSVector4::u32tof(i4);
		for (int i = 0; i < 4; i++)
		{
			ASSERT_EQ(back.v[i], static_cast<float>(i4.I32[i]));
			ASSERT_EQ(ub.v[i], static_cast<float>(i4.U32[i])) << i4.U32[i];
		}
	}
	// The cases by name: overflow both ways, NaN, the last values that fit.
	const GSVector4i e(GSVector4(std::numeric_limits<float>::quiet_NaN(), 3e9f, -3e9f, 2147483520.0f));
	EXPECT_TRUE(e.eq(GSVector4i(0, 0x7fffffff, static_cast<int>(0x80000000), 2147483520)));
	// Ties to even in small: 0.5 goes to 0, 1.5 to 2 and -2.5 to -2. Negative infinity saturates
	// to the s32 minimum.
	const GSVector4i r = GSVector4i::rne(GSVector4(0.5f, 1.5f, -2.5f, -std::numeric_limits<float>::infinity()));
	EXPECT_TRUE(r.eq(GSVector4i(0, 2, -2, static_cast<int>(0x80000000))));
	// The lowest byte goes to the first lane: 0x10, 0x01, 0xff and 0x80 give 16, 1, 255 and 128.
	EXPECT_TRUE((GSVector4::rgba32(0x80ff0110u) == GSVector4(16.0f, 1.0f, 255.0f, 128.0f)).alltrue());
}

TEST(GSVector4, DoubleLanes)
{
	Inputs in(11);
	for (int round = 0; round < kRounds; round++)
	{
		const double a0 = in.Double(), a1 = in.Double(), b0 = in.Double(), b1 = in.Double();
		const GSVector4 a = GSVector4::f64(a0, a1), b = GSVector4::f64(b0, b1);
		const double as[2] = {a0, a1}, bs[2] = {b0, b1};
		// The square root is taken of the absolute value, so negative inputs give a number to
		// compare and not just NaN.
		const GSVector4 add = a.add64(b), sub = a.sub64(b), mul = a.mul64(b), div = a.div64(b), mn = a.min64(b), mx = a.max64(b),
						sq = a.abs64().sqrt64(), ng = a.neg64();
		const GSVector4 gt = a.gt64(b), le = a.le64(b);
		const GSVector4i ti = a.f64toi32();
		for (int i = 0; i < 2; i++)
		{
			ASSERT_TRUE(SameDouble(add.F64[i], as[i] + bs[i]));
			ASSERT_TRUE(SameDouble(sub.F64[i], as[i] - bs[i]));
			ASSERT_TRUE(SameDouble(mul.F64[i], as[i] * bs[i]));
			ASSERT_TRUE(SameDouble(div.F64[i], as[i] / bs[i]));
			ASSERT_TRUE(SameDouble(sq.F64[i], std::sqrt(std::fabs(as[i]))));
			ASSERT_TRUE(SameDouble(ng.F64[i], -as[i]));
			// NaN and pairs of zeros are split off because std::min and std::max settle neither
			// the way the vector type does: they would return one operand depending on argument
			// order.
			const bool nan = std::isnan(as[i]) || std::isnan(bs[i]);
			const bool zeros = as[i] == 0 && bs[i] == 0;
			if (nan)
			{
				ASSERT_TRUE(std::isnan(mn.F64[i]) && std::isnan(mx.F64[i]));
			}
			else if (zeros)
			{
				// Same rule as for floats: one negative zero makes the minimum negative, and the
				// maximum is negative when both are.
				ASSERT_EQ(std::signbit(mn.F64[i]), std::signbit(as[i]) || std::signbit(bs[i]));
				ASSERT_EQ(std::signbit(mx.F64[i]), std::signbit(as[i]) && std::signbit(bs[i]));
			}
			else
			{
				ASSERT_EQ(mn.F64[i], std::min(as[i], bs[i]));
				ASSERT_EQ(mx.F64[i], std::max(as[i], bs[i]));
			}
			// A comparison with NaN is false on the scalar side, so both masks are expected to be
			// zero in such a lane.
			ASSERT_EQ(gt.U64[i], as[i] > bs[i] ? ~u64(0) : 0);
			ASSERT_EQ(le.U64[i], as[i] <= bs[i] ? ~u64(0) : 0);
			ASSERT_EQ(ti.I32[i], TruncSatD(as[i])) << as[i];
		}
		// Two doubles fill two of the four s32 lanes, and the other two must be cleared.
		ASSERT_EQ(ti.U64[1], 0u);
	}
	const GSVector4 f(1.5f, -2.25f, 7.0f, 8.0f);
	// Widens the lower two floats; 7 and 8 have no place in the result and are dropped.
	const GSVector4 d = f.f32to64();
	EXPECT_EQ(d.F64[0], 1.5);
	EXPECT_EQ(d.F64[1], -2.25);
	const GSVector4 back = d.f64to32();
	EXPECT_EQ(back.x, 1.5f);
	EXPECT_EQ(back.y, -2.25f);
	// Narrowing two doubles leaves the upper half free, which has to be zero.
	EXPECT_EQ(back.z, 0.0f);
}

TEST(GSVector4, HorizontalShufflesAndMemory)
{
	Inputs in(3);
	for (int round = 0; round < kRounds; round++)
	{
		const GSVector4 a = in.Vec4(), b = in.Vec4();
		const GSVector4 h = a.hadd(b), d = a.dot(b), s = a.hsub();
		// Sums of neighbours, with the two from a in the lower half and the two from b in the
		// upper.
		ASSERT_TRUE(
			SameFloat(h.x, a.x + a.y) && SameFloat(h.y, a.z + a.w) && SameFloat(h.z, b.x + b.y) && SameFloat(h.w, b.z + b.w));
		ASSERT_TRUE(SameFloat(s.x, a.x - a.y) && SameFloat(s.y, a.z - a.w));
		const float p[4] = {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w};
		// The order of additions is part of the expectation, since float addition is not
		// associative. For products 1e30, -1e30, 1 and 0 the pairwise sum is 1, while adding from
		// the right would lose the 1 and give 0.
		const float want = (p[0] + p[1]) + (p[2] + p[3]);
		for (int i = 0; i < 4; i++)
			ASSERT_TRUE(SameFloat(d.v[i], want));
		// l2h keeps the low half of a and puts b's low half above it; h2l keeps the high half of a
		// and puts b's high half below it. upl and uph interleave the low and the high halves,
		// starting with a.
		const GSVector4 sw = a.wzyx(), two = a.xyxy(b), lh = a.l2h(b), hl = a.h2l(b), up = a.upl(b), uh = a.uph(b);
		ASSERT_TRUE(SameFloat(sw.x, a.w) && SameFloat(sw.w, a.x) && SameFloat(sw.y, a.z));
		ASSERT_TRUE(SameFloat(two.x, a.x) && SameFloat(two.y, a.y) && SameFloat(two.z, b.x) && SameFloat(two.w, b.y));
		ASSERT_TRUE(SameFloat(lh.z, b.x) && SameFloat(lh.w, b.y) && SameFloat(lh.x, a.x));
		ASSERT_TRUE(SameFloat(hl.x, b.z) && SameFloat(hl.y, b.w) && SameFloat(hl.z, a.z));
		ASSERT_TRUE(SameFloat(up.y, b.x) && SameFloat(up.z, a.y) && SameFloat(uh.x, a.z) && SameFloat(uh.w, b.w));
		// One bit per lane, taken from the sign bit itself, so -0 and negative NaNs set it too.
		int m = 0;
		for (int i = 0; i < 4; i++)
			m |= (a.U32[i] >> 31) << i;
		ASSERT_EQ(a.mask(), m);
		// The first argument is the source lane in b and the second the target lane in a, so b.z
		// lands in y.
		ASSERT_TRUE(SameFloat(a.insert32<2, 1>(b).y, b.z));
		ASSERT_TRUE(SameFloat(a.extract32<3>(), a.w));
	}
	alignas(16) float buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	const GSVector4 u = GSVector4::load<false>(buf + 1);
	EXPECT_TRUE((u == GSVector4(2, 3, 4, 5)).alltrue());
	const GSVector4 l = GSVector4::loadl(buf + 4);
	EXPECT_TRUE((l == GSVector4(5, 6, 0, 0)).alltrue());
	// The new values go to the upper half, and 5, 6 stay below from the vector passed in.
	EXPECT_TRUE((GSVector4::loadh(buf, l) == GSVector4(5, 6, 1, 2)).alltrue());
	float out[4] = {};
	// u is 2, 3, 4, 5, so its upper half is 4 and 5.
	GSVector4::storeh(out, u);
	EXPECT_EQ(out[0], 4.0f);
	EXPECT_EQ(out[1], 5.0f);
	EXPECT_EQ(GSVector4::store(u), 2.0f);
	const GSVector4 rect(0.0f, 0.0f, 10.0f, 10.0f);
	// Left and top take the larger value, max(0, 5) = 5 and max(0, -5) = 0; right and bottom the
	// smaller, min(10, 20) = 10 and min(10, 5) = 5.
	EXPECT_TRUE((rect.rintersect(GSVector4(5.0f, -5.0f, 20.0f, 5.0f)) == GSVector4(5.0f, 0.0f, 10.0f, 5.0f)).alltrue());
	// The height is 4, but left equals right, and a width of zero already makes the rectangle
	// empty.
	EXPECT_TRUE(GSVector4(1.0f, 1.0f, 1.0f, 5.0f).rempty());
}

TEST(GSVector2T, PairArithmetic)
{
	const GSVector2i a(3, -4), b(5, 6);
	EXPECT_EQ(a + b, GSVector2i(8, 2));
	EXPECT_EQ(a - b, GSVector2i(-2, -10));
	EXPECT_EQ(a * 2, GSVector2i(6, -8));
	EXPECT_NE(a, b);
	EXPECT_EQ(static_cast<GSVector2>(a), GSVector2(3.0f, -4.0f));
	// A pair fills the lower two lanes and the upper two are zero.
	EXPECT_TRUE(GSVector4i(a).eq(GSVector4i(3, -4, 0, 0)));
	EXPECT_EQ(GSVector2(1.0f, 2.0f) / GSVector2(2.0f, 4.0f), GSVector2(0.5f, 0.5f));
}
