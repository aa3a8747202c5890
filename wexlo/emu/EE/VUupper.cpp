// The upper FMAC operations that write VF[fd]: ADD, SUB, MUL, MADD and MSUB with a broadcast
// component, Q, I or a whole vector, MAX and MINI, and OPMSUB, for both units. Each form is one
// template; the members are its instances on a unit's register file.
#include "wexlo/emu/EE/VUmicro.h"

#include "wexlo/config/Config.h"

#include <bit>
#include <cmath>
#include <utility>

VECTOR RDzero;

namespace
{
	constexpr u32 kSign = 0x80000000u;
	constexpr u32 kExponent = 0x7F800000u;

	u32 Fd(u32 code) { return (code >> 6) & 0x1F; }
	u32 Fs(u32 code) { return (code >> 11) & 0x1F; }
	u32 Ft(u32 code) { return (code >> 16) & 0x1F; }
	// Component c (0 = x) is written when its destination bit (24 - c) is set.
	bool Enabled(u32 code, int c) { return (code >> (24 - c)) & 1; }

	VECTOR& Destination(VURegs& vu, u32 code)
	{
		const u32 fd = Fd(code);
		return fd == 0 ? RDzero : vu.VF[fd];
	}

	// What the arithmetic sees of a source: infinities and NaNs become the largest finite value of
	// their sign while the clamp is on, zeros and denormals always a zero of their sign. The register
	// keeps its pattern.
	float Condition(u32 v, bool clamp)
	{
		const u32 e = v & kExponent;
		if (e == kExponent)
			return std::bit_cast<float>(clamp ? (v & kSign) | 0x7F7FFFFFu : v);
		if (e == 0)
			return std::bit_cast<float>(v & kSign);
		return std::bit_cast<float>(v);
	}

	// Both units condition their operands by VU0's overflow setting; VU1's own setting only clamps
	// its results (in the MAC update). That is how the interpreter has always behaved, so it stays.
	bool OperandClamp() { return EmuConfig.Cpu.Recompiler.vu0Overflow; }

	// Calls f(std::integral_constant<int, c>) for c = x, y, z, w in that order.
	template <typename F>
	void ForEachComponent(F&& f)
	{
		[&]<int... c>(std::integer_sequence<int, c...>) { (f(std::integral_constant<int, c>{}), ...); }(
			std::make_integer_sequence<int, 4>{});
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
	// an fd equal to ft still feeds every component the value from before the operation.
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
	void ExponentGap(u32& a, u32& b)
	{
		const int d = static_cast<int>((a >> 23) & 0xFF) - static_cast<int>((b >> 23) & 0xFF);
		if (d >= 25)
			b &= kSign;
		else if (d <= -25)
			a &= kSign;
	}

	template <Op op>
	float Compute(float a, float b, u32 acc, bool clamp)
	{
		if constexpr (op == Op::Add)
			return a + b;
		else if constexpr (op == Op::Sub)
			return a - b;
		else if constexpr (op == Op::Mul)
			return a * b;
		else if constexpr (op == Op::Madd)
			return std::fmaf(a, b, Condition(acc, clamp));
		else
			return std::fmaf(-a, b, Condition(acc, clamp));
	}

	template <int unit, Op op, typename Operand>
	void Arith()
	{
		VURegs& vu = vuRegs[unit];
		const u32 code = vu.code;
		const bool clamp = OperandClamp();
		const bool gap = op == Op::Add && Operand::kIsI && EmuConfig.Gamefixes.VuAddSubHack;
		VECTOR& dst = Destination(vu, code);
		const VECTOR& fs = vu.VF[Fs(code)];
		const VECTOR& ft = vu.VF[Ft(code)];
		u32 scalar = 0;
		if constexpr (!Operand::kPerComponent)
			scalar = Operand::Read(vu, code);
		ForEachComponent([&](auto component) {
			constexpr int c = decltype(component)::value;
			if (!Enabled(code, c)) {
				MacClear<c>(&vu);
				return;
			}
			u32 a = fs.UL[c];
			u32 b = Operand::kPerComponent ? ft.UL[c] : scalar;
			if (gap)
				ExponentGap(a, b);
			const float r = Compute<op>(Condition(a, clamp), Condition(b, clamp), vu.ACC.UL[c], clamp);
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
		ForEachComponent([&](auto component) {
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

	// ACC.xyz minus the cross products fs.yzx * ft.zxy; the mask is not consulted, w and its MAC
	// bits stay as they were.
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
		const float ax = Condition(vu.ACC.UL[0], clamp), ay = Condition(vu.ACC.UL[1], clamp),
					az = Condition(vu.ACC.UL[2], clamp);
		VECTOR& dst = Destination(vu, code);
		dst.UL[0] = VU_MACx_UPDATE(&vu, std::fmaf(-fy, tz, ax));
		dst.UL[1] = VU_MACy_UPDATE(&vu, std::fmaf(-fz, tx, ay));
		dst.UL[2] = VU_MACz_UPDATE(&vu, std::fmaf(-fx, ty, az));
		VU_STAT_UPDATE(&vu);
	}

} // namespace

// Each member once per unit: VU0MI_ on vuRegs[0], VU1MI_ on vuRegs[1].
#define VU_DEFINE_BROADCAST(NAME, OP)                         \
	void VU0MI_##NAME##x() { Arith<0, Op::OP, Broadcast<0>>(); } \
	void VU0MI_##NAME##y() { Arith<0, Op::OP, Broadcast<1>>(); } \
	void VU0MI_##NAME##z() { Arith<0, Op::OP, Broadcast<2>>(); } \
	void VU0MI_##NAME##w() { Arith<0, Op::OP, Broadcast<3>>(); } \
	void VU1MI_##NAME##x() { Arith<1, Op::OP, Broadcast<0>>(); } \
	void VU1MI_##NAME##y() { Arith<1, Op::OP, Broadcast<1>>(); } \
	void VU1MI_##NAME##z() { Arith<1, Op::OP, Broadcast<2>>(); } \
	void VU1MI_##NAME##w() { Arith<1, Op::OP, Broadcast<3>>(); }

#define VU_DEFINE_MAXMIN_BROADCAST(NAME, IS_MAX)                \
	void VU0MI_##NAME##x() { MaxMin<0, IS_MAX, Broadcast<0>>(); } \
	void VU0MI_##NAME##y() { MaxMin<0, IS_MAX, Broadcast<1>>(); } \
	void VU0MI_##NAME##z() { MaxMin<0, IS_MAX, Broadcast<2>>(); } \
	void VU0MI_##NAME##w() { MaxMin<0, IS_MAX, Broadcast<3>>(); } \
	void VU1MI_##NAME##x() { MaxMin<1, IS_MAX, Broadcast<0>>(); } \
	void VU1MI_##NAME##y() { MaxMin<1, IS_MAX, Broadcast<1>>(); } \
	void VU1MI_##NAME##z() { MaxMin<1, IS_MAX, Broadcast<2>>(); } \
	void VU1MI_##NAME##w() { MaxMin<1, IS_MAX, Broadcast<3>>(); }

#define VU_DEFINE_SCALAR(NAME, OP, OPERAND)             \
	void VU0MI_##NAME() { Arith<0, Op::OP, OPERAND>(); } \
	void VU1MI_##NAME() { Arith<1, Op::OP, OPERAND>(); }

#define VU_DEFINE_MAXMIN(NAME, IS_MAX, OPERAND)             \
	void VU0MI_##NAME() { MaxMin<0, IS_MAX, OPERAND>(); } \
	void VU1MI_##NAME() { MaxMin<1, IS_MAX, OPERAND>(); }

VU_DEFINE_BROADCAST(ADD, Add)
VU_DEFINE_BROADCAST(SUB, Sub)
VU_DEFINE_BROADCAST(MADD, Madd)
VU_DEFINE_BROADCAST(MSUB, Msub)
VU_DEFINE_BROADCAST(MUL, Mul)
VU_DEFINE_MAXMIN_BROADCAST(MAX, true)
VU_DEFINE_MAXMIN_BROADCAST(MINI, false)

VU_DEFINE_SCALAR(MULq, Mul, QReg)
VU_DEFINE_SCALAR(ADDq, Add, QReg)
VU_DEFINE_SCALAR(MADDq, Madd, QReg)
VU_DEFINE_SCALAR(SUBq, Sub, QReg)
VU_DEFINE_SCALAR(MSUBq, Msub, QReg)
VU_DEFINE_SCALAR(MULi, Mul, IReg)
VU_DEFINE_SCALAR(ADDi, Add, IReg)
VU_DEFINE_SCALAR(MADDi, Madd, IReg)
VU_DEFINE_SCALAR(SUBi, Sub, IReg)
VU_DEFINE_SCALAR(MSUBi, Msub, IReg)
VU_DEFINE_MAXMIN(MAXi, true, IReg)
VU_DEFINE_MAXMIN(MINIi, false, IReg)

VU_DEFINE_SCALAR(ADD, Add, Vector)
VU_DEFINE_SCALAR(SUB, Sub, Vector)
VU_DEFINE_SCALAR(MUL, Mul, Vector)
VU_DEFINE_SCALAR(MADD, Madd, Vector)
VU_DEFINE_SCALAR(MSUB, Msub, Vector)
VU_DEFINE_MAXMIN(MAX, true, Vector)
VU_DEFINE_MAXMIN(MINI, false, Vector)

void VU0MI_OPMSUB() { OpMsub<0>(); }
void VU1MI_OPMSUB() { OpMsub<1>(); }
