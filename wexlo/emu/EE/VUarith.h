// The floating-point rules every VU operation follows, for the micro-mode operations of both units and
// the EE's macro operations on VU0 alike: what the arithmetic sees of an operand, the flagging of a
// result through the MAC update, and the field loop of the FMAC families with their destinations
// (VF[fd], RDzero for fd 0, or ACC), MAX and MINI on raw patterns, the outer-product halves, ABS,
// the fixed-point conversions and the clipping judgement.
// Each form is one template; a member is its instance on a unit's register file.
#pragma once

#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/VUmicro.h"

#include <bit>
#include <cmath>
#include <utility>

namespace VUArith
{
	inline constexpr u32 kSign = 0x80000000u;
	inline constexpr u32 kExponent = 0x7F800000u;
	inline constexpr u32 kMantissa = 0x007FFFFFu;
	inline constexpr u32 kLargest = 0x7F7FFFFFu;

	inline u32 Fd(u32 code)
	{
		return (code >> 6) & 0x1F;
	}
	inline u32 Fs(u32 code)
	{
		return (code >> 11) & 0x1F;
	}
	inline u32 Ft(u32 code)
	{
		return (code >> 16) & 0x1F;
	}
	// Component c (0 = x) is written when its destination bit (24 - c) is set.
	inline bool Enabled(u32 code, int c)
	{
		return (code >> (24 - c)) & 1;
	}

	// What the arithmetic sees of a source: infinities and NaNs become the largest finite value of
	// their sign while the clamp is on, zeros and denormals always a zero of their sign. The register
	// keeps its pattern.
	inline float Condition(u32 v, bool clamp)
	{
		const u32 e = v & kExponent;
		if (e == kExponent)
			return std::bit_cast<float>(clamp ? (v & kSign) | kLargest : v);
		if (e == 0)
			return std::bit_cast<float>(v & kSign);
		return std::bit_cast<float>(v);
	}

	// Both units condition their operands by VU0's overflow setting; VU1's own setting only clamps
	// its results (in the MAC update). The macro operations work on VU0 only, so for them the two
	// are the same.
	inline bool OperandClamp()
	{
		return EmuConfig.Cpu.Recompiler.vu0Overflow;
	}

	// The result rule of the divide unit, which has no MAC flags: an exponent of 255 becomes the
	// largest finite value of its sign under the clamp, an exponent of 0 a zero of its sign.
	inline u32 DivideResult(float r, bool clamp)
	{
		const u32 v = std::bit_cast<u32>(r);
		const u32 e = v & kExponent;
		if (e == kExponent)
			return clamp ? (v & kSign) | kLargest : v;
		if (e == 0)
			return v & kSign;
		return v;
	}

	// Calls f(std::integral_constant<int, c>) for c = x, y, z, w in that order.
	template <typename F>
	void ForEachComponent(F&& f)
	{
		[&]<int... c>(std::integer_sequence<int, c...>)
		{
			(f(std::integral_constant<int, c>{}), ...);
		}
		(std::make_integer_sequence<int, 4>{});
	}

	template <int c>
	u32 MacUpdate(VURegs* vu, float r)
	{
		if constexpr (c == 0)
			return VU_MACx_UPDATE(vu, r);
		else if constexpr (c == 1)
			return VU_MACy_UPDATE(vu, r);
		else if constexpr (c == 2)
			return VU_MACz_UPDATE(vu, r);
		else
			return VU_MACw_UPDATE(vu, r);
	}

	template <int c>
	void MacClear(VURegs* vu)
	{
		if constexpr (c == 0)
			VU_MACx_CLEAR(vu);
		else if constexpr (c == 1)
			VU_MACy_CLEAR(vu);
		else if constexpr (c == 2)
			VU_MACz_CLEAR(vu);
		else
			VU_MACw_CLEAR(vu);
	}

	// The second operand of a form. A scalar one is read once, before any component is written, so
	// a destination equal to ft still feeds every component the value from before the operation.
	template <int bc>
	struct Broadcast
	{
		static constexpr bool kPerComponent = false;
		static constexpr bool kIsI = false;
		static u32 Read(const VURegs& vu, u32 code) { return vu.VF[Ft(code)].UL[bc]; }
	};
	struct QReg
	{
		static constexpr bool kPerComponent = false;
		static constexpr bool kIsI = false;
		static u32 Read(const VURegs& vu, u32) { return vu.VI[VUReg::Q].UL; }
	};
	struct IReg
	{
		static constexpr bool kPerComponent = false;
		static constexpr bool kIsI = true;
		static u32 Read(const VURegs& vu, u32) { return vu.VI[VUReg::I].UL; }
	};
	struct Vector
	{
		static constexpr bool kPerComponent = true;
		static constexpr bool kIsI = false;
		static u32 Read(const VURegs&, u32) { return 0; }
	};

	// Where a form's results go: VF[fd] (RDzero for fd 0, so VF00 stays constant) or the accumulator.
	struct ToFd
	{
		static constexpr bool kIsAcc = false;
		static VECTOR& Get(VURegs& vu, u32 code)
		{
			const u32 fd = Fd(code);
			return fd == 0 ? RDzero : vu.VF[fd];
		}
	};
	struct ToAcc
	{
		static constexpr bool kIsAcc = true;
		static VECTOR& Get(VURegs& vu, u32) { return vu.ACC; }
	};

	enum class Op
	{
		Add,
		Sub,
		Mul,
		Madd,
		Msub,
	};

	// Under the add/sub game fix an I operand 25 or more binades below fs (or fs that far below I)
	// counts as a zero of its sign.
	inline void ExponentGap(u32& a, u32& b)
	{
		const int d = static_cast<int>((a >> 23) & 0xFF) - static_cast<int>((b >> 23) & 0xFF);
		if (d > 24)
			b &= kSign;
		else if (d < -24)
			a &= kSign;
	}

	// The multiply-adds round once: the product is neither rounded nor flagged on its own. fmaf is
	// the host's fused instruction here (glibc selects it at load time), under the thread's rounding
	// and flush-to-zero mode like every other operation.
	template <Op op>
	float Compute(float a, float b, float acc)
	{
		if constexpr (op == Op::Add)
			return a + b;
		else if constexpr (op == Op::Sub)
			return a - b;
		else if constexpr (op == Op::Mul)
			return a * b;
		else if constexpr (op == Op::Madd)
			return std::fmaf(a, b, acc);
		else
			return std::fmaf(-a, b, acc);
	}

	// The field loop: each selected component through conversion, the operation and the MAC update
	// in the order x, y, z, w; an unselected one only clears its MAC bits. Then the working status.
	template <int unit, Op op, typename Operand, typename Dest>
	void Arith()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const bool clamp = OperandClamp();
		// Only ADDi with an fd consults the game fix.
		const bool gap = op == Op::Add && Operand::kIsI && !Dest::kIsAcc && EmuConfig.Gamefixes.VuAddSubHack;
		VECTOR& dst = Dest::Get(vu, code);
		const VECTOR& fs = vu.VF[Fs(code)];
		const VECTOR& ft = vu.VF[Ft(code)];
		u32 scalar = 0;
		if constexpr (!Operand::kPerComponent)
			scalar = Operand::Read(vu, code);
		ForEachComponent(
			[&](auto component)
			{
				constexpr int c = decltype(component)::value;
				if (!Enabled(code, c))
				{
					MacClear<c>(&vu);
					return;
				}
				u32 a = fs.UL[c];
				u32 b = Operand::kPerComponent ? ft.UL[c] : scalar;
				if (gap)
					ExponentGap(a, b);
				float acc = 0.0f;
				if constexpr (op == Op::Madd || op == Op::Msub)
					acc = Condition(vu.ACC.UL[c], clamp);
				const float r = Compute<op>(Condition(a, clamp), Condition(b, clamp), acc);
				dst.UL[c] = MacUpdate<c>(&vu, r);
			});
		VU_STAT_UPDATE(&vu);
	}

	// MAX and MINI order the raw patterns as signed integers, reversed when both are negative, which
	// is the IEEE order with -0 below +0 and NaNs beyond the infinities. No flag, no conditioning,
	// and an fd of 0 does nothing at all.
	template <int unit, bool is_max, typename Operand>
	void MaxMin()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 fd = Fd(code);
		if (fd == 0)
			return;
		const VECTOR& fs = vu.VF[Fs(code)];
		const VECTOR& ft = vu.VF[Ft(code)];
		s32 scalar = 0;
		if constexpr (!Operand::kPerComponent)
			scalar = static_cast<s32>(Operand::Read(vu, code));
		VECTOR& dst = vu.VF[fd];
		ForEachComponent(
			[&](auto component)
			{
				constexpr int c = decltype(component)::value;
				if (!Enabled(code, c))
					return;
				const s32 a = fs.SL[c];
				const s32 b = Operand::kPerComponent ? ft.SL[c] : scalar;
				const bool larger = (a < 0 && b < 0) ? (b < a) : (b > a);
				const bool take_b = is_max ? larger : (b != a && !larger);
				dst.SL[c] = take_b ? b : a;
			});
	}

	// ACC.xyz minus the cross products fs.yzx * ft.zxy, every operand read before anything is
	// written; the mask is not consulted, w and its MAC bits stay as they were.
	template <int unit>
	void OpMsub()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const bool clamp = OperandClamp();
		const VECTOR& fs = vu.VF[Fs(code)];
		const VECTOR& ft = vu.VF[Ft(code)];
		const float fx = Condition(fs.UL[0], clamp), fy = Condition(fs.UL[1], clamp), fz = Condition(fs.UL[2], clamp);
		const float tx = Condition(ft.UL[0], clamp), ty = Condition(ft.UL[1], clamp), tz = Condition(ft.UL[2], clamp);
		const float ax = Condition(vu.ACC.UL[0], clamp), ay = Condition(vu.ACC.UL[1], clamp), az = Condition(vu.ACC.UL[2], clamp);
		VECTOR& dst = ToFd::Get(vu, code);
		dst.UL[0] = VU_MACx_UPDATE(&vu, std::fmaf(-fy, tz, ax));
		dst.UL[1] = VU_MACy_UPDATE(&vu, std::fmaf(-fz, tx, ay));
		dst.UL[2] = VU_MACz_UPDATE(&vu, std::fmaf(-fx, ty, az));
		VU_STAT_UPDATE(&vu);
	}

	// ACC.xyz = fs.yzx * ft.zxy, the other half of the outer product; like OPMSUB it ignores the
	// mask and leaves ACC.w and the w MAC bits alone.
	template <int unit>
	void OpMula()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const bool clamp = OperandClamp();
		const VECTOR& fs = vu.VF[Fs(code)];
		const VECTOR& ft = vu.VF[Ft(code)];
		const float fx = Condition(fs.UL[0], clamp), fy = Condition(fs.UL[1], clamp), fz = Condition(fs.UL[2], clamp);
		const float tx = Condition(ft.UL[0], clamp), ty = Condition(ft.UL[1], clamp), tz = Condition(ft.UL[2], clamp);
		vu.ACC.UL[0] = VU_MACx_UPDATE(&vu, fy * tz);
		vu.ACC.UL[1] = VU_MACy_UPDATE(&vu, fz * tx);
		vu.ACC.UL[2] = VU_MACz_UPDATE(&vu, fx * ty);
		VU_STAT_UPDATE(&vu);
	}

	// Calls f(c) for each component c selected by the mask, in the order x, y, z, w.
	template <typename F>
	void ForSelected(u32 code, F&& f)
	{
		ForEachComponent(
			[&](auto component)
			{
				constexpr int c = decltype(component)::value;
				if (Enabled(code, c))
					f(c);
			});
	}

	// ft = |fs| on the raw patterns: no conditioning, no flags; ft 0 does nothing.
	template <int unit>
	void Abs()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 ft = Ft(code);
		if (ft == 0)
			return;
		const VECTOR& fs = vu.VF[Fs(code)];
		ForSelected(code, [&](int c) { vu.VF[ft].UL[c] = fs.UL[c] & ~kSign; });
	}

	// ft = the signed integers of fs as singles, scaled by 2^-fraction; ft 0 does nothing. The
	// integer rounds by the host mode; the scaling by a power of two is exact.
	template <int unit, int fraction>
	void IntToFloat()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 ft = Ft(code);
		if (ft == 0)
			return;
		const VECTOR& fs = vu.VF[Fs(code)];
		constexpr float scale = 1.0f / static_cast<float>(1u << fraction);
		ForSelected(code,
			[&](int c)
			{
				const float f = static_cast<float>(fs.SL[c]) * scale;
				vu.VF[ft].F[c] = f;
			});
	}

	// ft = fs times 2^fraction truncated to a signed integer, saturating; ft 0 does nothing. A power
	// of two scales exactly, so truncating the scaled single is truncating the exact product. From a
	// biased exponent of 158 on (2^31, infinities, NaNs) the result saturates by the sign.
	template <int unit, int fraction>
	void FloatToInt()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const u32 ft = Ft(code);
		if (ft == 0)
			return;
		const VECTOR& fs = vu.VF[Fs(code)];
		constexpr float scale = static_cast<float>(1u << fraction);
		ForSelected(code,
			[&](int c)
			{
				const float v = fraction == 0 ? fs.F[c] : fs.F[c] * scale;
				const u32 bits = std::bit_cast<u32>(v);
				if ((bits & 0x7F000000u) >= 0x4F000000u)
					vu.VF[ft].UL[c] = (bits & kSign) ? 0x80000000u : 0x7FFFFFFFu;
				else
					vu.VF[ft].SL[c] = static_cast<s32>(v);
			});
	}

	// The raw x, y, z patterns of fs against the magnitude of ft.w as signed integers, into the
	// working clip word only; a zero or denormal w judges against the largest denormal. Four
	// judgements of six bits are kept, the newest lowest. The mask is not consulted.
	template <int unit>
	void Clip()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const VECTOR& fs = vu.VF[Fs(code)];
		const u32 w = vu.VF[Ft(code)].UL[3];
		const s32 limit = static_cast<s32>((w & kExponent) == 0 ? kMantissa : w & ~kSign);
		u32 judgement = 0;
		for (int c = 0; c < 3; c++)
		{
			const s32 v = fs.SL[c];
			if (v > limit)
				judgement |= 1u << (2 * c);
			if (static_cast<s32>(static_cast<u32>(v) ^ kSign) > limit)
				judgement |= 2u << (2 * c);
		}
		vu.clip = ((vu.clip << 6) | judgement) & 0xFFFFFF;
	}
} // namespace VUArith
