// The divide unit (DIV, SQRT, RSQRT into the pending Q) and the elementary-function unit (the E
// operations into the pending P) of both units, with WAITQ and WAITP. The results become visible as
// Q and P only when the pipelines retire them; the divide's invalid and divide-by-zero bits travel
// with its result in the working status.
#include "wexlo/emu/EE/VUarith.h"

#include <cmath>

namespace
{
	using VUArith::Condition;
	using VUArith::kLargest;
	using VUArith::kSign;

	// Bits 4 and 5 of the working status, just above the four low bits that VU_STAT_UPDATE derives
	// from the MAC flags. FSSET keeps both, because its 0x3F mask covers them.
	constexpr u32 kInvalid = 0x10, kDivideByZero = 0x20;

	// Component selector for the fs operand: bits 21 and 22 of the instruction give 0 to 3 for x,
	// y, z, w. The mask keeps the result a valid index into the four words of a register.
	u32 Fsf(u32 code)
	{
		return (code >> 21) & 3;
	}
	// The same selector for the ft operand, from bits 23 and 24, so a divide can pair, say, the z
	// of one register with the x of another.
	u32 Ftf(u32 code)
	{
		return (code >> 23) & 3;
	}

	// The operand rule applied to a result: an exponent of 255 clamps under vu0Overflow, an
	// exponent of 0 becomes a zero of its sign.
	float Ruled(float r, bool clamp)
	{
		// DivideResult hands back a bit pattern, so it has to be reinterpreted. A numeric
		// conversion would turn the pattern 0x3F800000 into 1065353216.0 instead of 1.0.
		return std::bit_cast<float>(VUArith::DivideResult(r, clamp));
	}

	// ---- divide unit ----

	template <int unit>
	void Div()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const bool clamp = VUArith::OperandClamp();
		// The raw words are kept beside the conditioned values because the zero-divisor path takes
		// its sign from them. A comparison with 0.0f cannot tell -0 from +0.
		const u32 nraw = vu.VF[VUArith::Fs(code)].UL[Fsf(code)], draw = vu.VF[VUArith::Ft(code)].UL[Ftf(code)];
		const float n = Condition(nraw, clamp), d = Condition(draw, clamp);
		// Both bits describe the latest divide alone, so they are cleared before the operands are
		// judged. The rest of the status is left as it was.
		vu.status &= ~(kInvalid | kDivideByZero);
		// Matches either sign of zero, and a denormal divisor too, since conditioning has already
		// made it a zero. Returning from here keeps the host from dividing by zero and producing
		// an infinity or NaN.
		if (d == 0.0f)
		{
			// Exactly one bit is raised: 0/0 is invalid only, 1/0 is divide-by-zero only.
			vu.status |= n == 0.0f ? kInvalid : kDivideByZero;
			// The sign is negative when the operand signs differ. For -1/+0, 0xBF800000 ^ 0 leaves
			// the sign bit set, so Q becomes the negative number of largest magnitude. 0/0 gets
			// the same treatment in DIV.
			vu.qResult.UL = ((nraw ^ draw) & kSign) | kLargest;
			return;
		}
		vu.qResult.UL = VUArith::DivideResult(n / d, clamp);
	}

	// Reads only the ft operand. Divide-by-zero is cleared here but never raised, so after a
	// square root it is off whatever an earlier divide left.
	template <int unit>
	void Sqrt()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const bool clamp = VUArith::OperandClamp();
		const float t = Condition(vu.VF[VUArith::Ft(code)].UL[Ftf(code)], clamp);
		vu.status &= ~(kInvalid | kDivideByZero);
		// -0 is not below zero, so it raises nothing.
		if (t < 0.0f)
			vu.status |= kInvalid;
		// The root is taken of the magnitude, so a negative operand still yields a number: -4 sets
		// invalid and gives 2. Without fabs the host would return a NaN.
		vu.qResult.UL = VUArith::DivideResult(std::sqrt(std::fabs(t)), clamp);
	}

	// Unlike DIV, 0/0 sets both bits; a non-zero numerator over zero gives the largest value with
	// the sign of the quotient.
	template <int unit>
	void Rsqrt()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const bool clamp = VUArith::OperandClamp();
		const u32 nraw = vu.VF[VUArith::Fs(code)].UL[Fsf(code)], draw = vu.VF[VUArith::Ft(code)].UL[Ftf(code)];
		const float n = Condition(nraw, clamp), d = Condition(draw, clamp);
		vu.status &= ~(kInvalid | kDivideByZero);
		// Taken from the raw words, and used only for a zero divisor, where it signs both the zero
		// and the largest value.
		const u32 sign = (nraw ^ draw) & kSign;
		if (d == 0.0f)
		{
			vu.status |= kDivideByZero;
			if (n == 0.0f)
			{
				vu.status |= kInvalid;
				// 0/0 yields a signed zero here, where DIV yields the largest value.
				vu.qResult.UL = sign;
			}
			else
			{
				vu.qResult.UL = sign | kLargest;
			}
			return;
		}
		// A negative divisor is flagged but the division still goes ahead on its magnitude. With n
		// = 6 and d = -4, invalid is set, the root is 2 and Q is 3; the sign of d plays no part in
		// the quotient.
		if (d < 0.0f)
			vu.status |= kInvalid;
		// The root is rounded to single before the division, so the quotient carries two
		// roundings. Folding both steps into one wider expression could change the last bit.
		const float root = std::sqrt(std::fabs(d));
		vu.qResult.UL = VUArith::DivideResult(n / root, clamp);
	}

	// ---- elementary-function unit ----

	// The coefficients are singles; the polynomials run in double on them.
	constexpr double kAtan[7] = {-0.33329856395721436, 0.19946536421775818, -0.13085336983203888, 0.0964200422167778,
		-0.055909886956214905, 0.021861229091882706, -0.004054057877510786};
	// kSin[i] multiplies t^(3 + 2i), which covers t^3, t^5, t^7 and t^9. The linear coefficient is
	// exactly 1, so Sin seeds its sum with t instead of reading it here.
	constexpr double kSin[4] = {-0.16666656732559204, 0.008333025500178337, -0.00019807413627859205, 2.601886990305502e-6};
	// kExp[i] multiplies t^(2 + i), from t^2 to t^6. The constant 1 and the linear term are added
	// in Exp.
	constexpr double kExp[5] = {
		0.03125758469104767, 0.002591371303424239, 0.00017156200192403048, 5.430199962574989e-6, 6.906000180606497e-7};
	// Kept as a float because the linear term is computed in single before it is widened;
	// kExpLinear is a float for the same reason.
	constexpr float kAtanLinear = 0.99999934f;
	constexpr float kQuarterPi = 0.78539819f; // 0x3F490FDB
	constexpr float kExpLinear = 0.24999869f;

	// pi/4 plus an odd polynomial in u, the argument itself.
	float Atan(float u, bool clamp)
	{
		const double wide = u;
		// The product is rounded to single first and only then widened. The loop then adds the
		// terms u^3 to u^15, lowest power first, each with a fused multiply-add in double.
		double a = static_cast<double>(u * kAtanLinear);
		for (int i = 0; i < 7; i++)
			a = std::fma(std::pow(wide, 3 + 2 * i), kAtan[i], a);
		// The polynomial is narrowed before pi/4 is added, so that addition happens in single.
		// Adding in double and narrowing once could give a different last bit. For u = 0 every
		// term vanishes and the result is kQuarterPi.
		return Ruled(static_cast<float>(a) + kQuarterPi, clamp);
	}

	// An odd polynomial in t, in radians. The argument is used as it stands, with no reduction to
	// a smaller range.
	float Sin(float t, bool clamp)
	{
		const double wide = t;
		double a = wide;
		for (int i = 0; i < 4; i++)
			a = std::fma(std::pow(wide, 3 + 2 * i), kSin[i], a);
		return Ruled(static_cast<float>(a), clamp);
	}

	// The reciprocal of the fourth power of a polynomial near e^(t/4).
	float Exp(float t, bool clamp)
	{
		const double wide = t;
		// 1 + t * kExpLinear in single with one rounding, widened afterwards for the higher terms.
		double a = static_cast<double>(std::fmaf(t, kExpLinear, 1.0f));
		// The square is multiplied out directly, so the loop below starts at i = 1 with the cube.
		a = std::fma(wide * wide, kExp[0], a);
		for (int i = 1; i < 5; i++)
			a = std::fma(std::pow(wide, 2 + i), kExp[i], a);
		const float g = static_cast<float>(a);
		// The fourth power is computed in double, narrowed, and put through the result rule before
		// it is inverted, so with the clamp on an overflow becomes the largest value and not an
		// infinity.
		const float h = Ruled(static_cast<float>(std::pow(static_cast<double>(g), 4)), clamp);
		// This makes the whole an approximation of e^-t. For t = 4 the polynomial gives about
		// 2.71827, its fourth power about 54.6, and the result about 0.0183. The reciprocal itself
		// is not put through the rule again.
		return 1.0f / h;
	}

	// y*y rounded, then x*x and z*z added each with one rounding.
	float SquareSum(float x, float y, float z)
	{
		// The order of the three terms decides the rounding, so they cannot be rearranged freely.
		return std::fmaf(z, z, std::fmaf(x, x, y * y));
	}

	// Selects the branch of Elementary at compile time. Exp is handled by the final else, so a new
	// member without a branch of its own would silently run Exp.
	enum class Efu
	{
		Sadd,
		Rsadd,
		Leng,
		Rleng,
		Sum,
		Sqrt,
		Rsqrt,
		Rcpr,
		Atan,
		AtanXy,
		AtanXz,
		Sin,
		Exp,
	};

	// One body for all E operations; if constexpr leaves just the chosen branch in each instance.
	// They read only fs, write only the pending P, and never touch the status, so a negative or
	// zero operand raises no flag here.
	template <int unit, Efu op>
	void Elementary()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const bool clamp = VUArith::OperandClamp();
		const VECTOR& fs = vu.VF[VUArith::Fs(code)];
		// The vector operations use x, y, z and w; the scalar ones use t, the component chosen by
		// the fsf field.
		const float x = Condition(fs.UL[0], clamp), y = Condition(fs.UL[1], clamp), z = Condition(fs.UL[2], clamp),
					w = Condition(fs.UL[3], clamp);
		const float t = Condition(fs.UL[Fsf(code)], clamp);
		float p = 0.0f;
		if constexpr (op == Efu::Sadd)
		{
			p = SquareSum(x, y, z);
		}
		else if constexpr (op == Efu::Rsadd)
		{
			const float s = SquareSum(x, y, z);
			// A zero sum is returned as zero, which avoids an infinity from 1/0.
			p = s != 0.0f ? 1.0f / s : s;
		}
		else if constexpr (op == Efu::Leng)
		{
			const float s = SquareSum(x, y, z);
			p = s < 0.0f ? s : std::sqrt(s);
		}
		else if constexpr (op == Efu::Rleng)
		{
			// Starts from x*x and fuses in y, then z, whereas SquareSum starts from y*y. The two
			// can differ in the last bit, so SquareSum cannot replace this line.
			const float s = std::fmaf(z, z, std::fmaf(y, y, x * x));
			// A NaN fails this comparison and is passed on unchanged by the else branch.
			if (s >= 0.0f)
			{
				const float r = std::sqrt(s);
				// For a zero sum the root, itself zero, is returned in place of its reciprocal.
				p = s == 0.0f ? r : 1.0f / r;
			}
			else
			{
				p = s;
			}
		}
		else if constexpr (op == Efu::Sum)
		{
			// Strictly left to right, with a rounding at each step. With x = 16777216, y = 1, z =
			// 1 and w = 0 both ones are lost and P is 16777216; adding y and z first would give
			// 16777218.
			p = ((x + y) + z) + w;
		}
		else if constexpr (op == Efu::Sqrt)
		{
			// A negative operand comes back unchanged, so -4 gives -4, unlike SQRT, which takes
			// the root of the magnitude.
			p = t < 0.0f ? t : std::sqrt(t);
		}
		else if constexpr (op == Efu::Rsqrt)
		{
			// -0 passes this test and its root is -0, so the zero keeps its sign. Negative
			// operands and NaN fall to the else branch and are returned as they are.
			if (t >= 0.0f)
			{
				const float r = std::sqrt(t);
				p = t == 0.0f ? r : 1.0f / r;
			}
			else
			{
				p = t;
			}
		}
		else if constexpr (op == Efu::Rcpr)
		{
			// Zero is its own result here, sign included, so no division by zero takes place.
			p = t != 0.0f ? 1.0f / t : t;
		}
		else if constexpr (op == Efu::Atan)
		{
			p = Atan(t, clamp);
		}
		else if constexpr (op == Efu::AtanXy || op == Efu::AtanXz)
		{
			// A zero or denormal x word gives +0 before any division.
			if ((fs.UL[0] & VUArith::kExponent) == 0)
				p = 0.0f;
			else
				p = Atan((op == Efu::AtanXy ? y : z) / x, clamp);
		}
		else if constexpr (op == Efu::Sin)
		{
			p = Sin(t, clamp);
		}
		else
		{
			p = Exp(t, clamp);
		}
		// Stored as it stands: only the Atan, Sin and Exp helpers apply the result rule, so the
		// sums, roots and reciprocals are not clamped on the way out.
		vu.pResult.F = p;
	}
} // namespace

// Each member once per unit: VU0MI_ on vuRegs[0], VU1MI_ on vuRegs[1].
#define VU_DEFINE_DIV_EFU_ON(U)                                                                                                  \
	void VU##U##MI_DIV()                                                                                                         \
	{                                                                                                                            \
		Div<U>();                                                                                                                \
	}                                                                                                                            \
	void VU##U##MI_SQRT()                                                                                                        \
	{                                                                                                                            \
		Sqrt<U>();                                                                                                               \
	}                                                                                                                            \
	void VU##U##MI_RSQRT()                                                                                                       \
	{                                                                                                                            \
		Rsqrt<U>();                                                                                                              \
	}                                                                                                                            \
	void VU##U##MI_ESADD()                                                                                                       \
	{                                                                                                                            \
		Elementary<U, Efu::Sadd>();                                                                                              \
	}                                                                                                                            \
	void VU##U##MI_ERSADD()                                                                                                      \
	{                                                                                                                            \
		Elementary<U, Efu::Rsadd>();                                                                                             \
	}                                                                                                                            \
	void VU##U##MI_ELENG()                                                                                                       \
	{                                                                                                                            \
		Elementary<U, Efu::Leng>();                                                                                              \
	}                                                                                                                            \
	void VU##U##MI_ERLENG()                                                                                                      \
	{                                                                                                                            \
		Elementary<U, Efu::Rleng>();                                                                                             \
	}                                                                                                                            \
	void VU##U##MI_EATAN()                                                                                                       \
	{                                                                                                                            \
		Elementary<U, Efu::Atan>();                                                                                              \
	}                                                                                                                            \
	void VU##U##MI_EATANxy()                                                                                                     \
	{                                                                                                                            \
		Elementary<U, Efu::AtanXy>();                                                                                            \
	}                                                                                                                            \
	void VU##U##MI_EATANxz()                                                                                                     \
	{                                                                                                                            \
		Elementary<U, Efu::AtanXz>();                                                                                            \
	}                                                                                                                            \
	void VU##U##MI_ESQRT()                                                                                                       \
	{                                                                                                                            \
		Elementary<U, Efu::Sqrt>();                                                                                              \
	}                                                                                                                            \
	void VU##U##MI_ERSQRT()                                                                                                      \
	{                                                                                                                            \
		Elementary<U, Efu::Rsqrt>();                                                                                             \
	}                                                                                                                            \
	void VU##U##MI_ESIN()                                                                                                        \
	{                                                                                                                            \
		Elementary<U, Efu::Sin>();                                                                                               \
	}                                                                                                                            \
	void VU##U##MI_ERCPR()                                                                                                       \
	{                                                                                                                            \
		Elementary<U, Efu::Rcpr>();                                                                                              \
	}                                                                                                                            \
	void VU##U##MI_EEXP()                                                                                                        \
	{                                                                                                                            \
		Elementary<U, Efu::Exp>();                                                                                               \
	}                                                                                                                            \
	void VU##U##MI_ESUM()                                                                                                        \
	{                                                                                                                            \
		Elementary<U, Efu::Sum>();                                                                                               \
	}                                                                                                                            \
	void VU##U##MI_WAITQ() {}                                                                                                    \
	void VU##U##MI_WAITP() {}

// The argument is both pasted into the member names and used as the template argument, so it must
// be a literal 0 or 1. WAITQ and WAITP have empty bodies: each operation has already computed its
// full pending result when it returns.
VU_DEFINE_DIV_EFU_ON(0)
VU_DEFINE_DIV_EFU_ON(1)

#undef VU_DEFINE_DIV_EFU_ON
