// The EE's multimedia instructions: the lane operations (MMILanes.cpp), the funnel shift, the moves
// between HI/LO and the general registers, and the parallel multiply, multiply-add and divide, which
// use all 128 bits of HI and LO (doubleword 1 is pipeline 1's HI1/LO1).
//
// An operation that only writes rd does nothing when rd is 0; one that also writes HI/LO still
// updates them and skips only the rd write.
#include "wexlo/emu/EE/R5900OpcodeImpl.h"

#include "wexlo/emu/EE/MMILanesInternal.h"
#include "wexlo/emu/EE/R5900.h"

#include <algorithm>
#include <climits>

namespace
{
	inline u32 Rs()
	{
		return (cpuRegs.opcodeWord >> 21) & 0x1F;
	}
	inline u32 Rt()
	{
		return (cpuRegs.opcodeWord >> 16) & 0x1F;
	}
	inline u32 Rd()
	{
		return (cpuRegs.opcodeWord >> 11) & 0x1F;
	}
	inline u32 Sa()
	{
		return (cpuRegs.opcodeWord >> 6) & 0x1F;
	}

	inline u64 SignExtend32(u32 v)
	{
		return static_cast<u64>(static_cast<s64>(static_cast<s32>(v)));
	}

	template <R5900::MMILanes::LaneFunction F>
	inline void Lane()
	{
		if (const u32 rd = Rd())
			F(cpuRegs.GPR[rd], cpuRegs.GPR[Rs()], cpuRegs.GPR[Rt()], Sa());
	}

	// The rd write of the operations that also write HI/LO.
	inline void SetRd128(const GPR_reg& value)
	{
		if (const u32 rd = Rd())
			cpuRegs.GPR[rd] = value;
	}

	// HI word : LO word of lane `w` as one 64-bit value.
	inline u64 HiLoPair(u32 w)
	{
		return (static_cast<u64>(cpuRegs.HI.UL[w]) << 32) | cpuRegs.LO.UL[w];
	}

	inline u32 SaturateWord(s64 v)
	{
		return static_cast<u32>(std::clamp<s64>(v, INT_MIN, INT_MAX));
	}
	inline u16 SaturateHalf(s32 v)
	{
		return static_cast<u16>(std::clamp<s32>(v, SHRT_MIN, SHRT_MAX));
	}

	// The division rules of DIV: the most negative dividend by -1 overflows to itself with remainder
	// 0; a zero divisor answers +1 for a negative dividend, -1 otherwise, and the dividend as the
	// remainder.
	struct Quotient
	{
		u32 q, r;
	};

	inline Quotient DivideSigned(s32 n, s32 d)
	{
		if (n == INT_MIN && d == -1)
			return {0x80000000u, 0};
		if (d == 0)
			return {n < 0 ? 1u : 0xFFFFFFFFu, static_cast<u32>(n)};
		return {static_cast<u32>(n / d), static_cast<u32>(n % d)};
	}

	inline Quotient DivideUnsigned(u32 n, u32 d)
	{
		if (d == 0)
			return {0xFFFFFFFFu, n};
		return {n / d, n % d};
	}

	// PMADDW/PMSUBW's high half: the low word of the signed 64-bit quotient t / 0xFFFFFFFF.
	inline u32 HighOfSum(u64 t)
	{
		return static_cast<u32>(static_cast<s64>(t) / static_cast<s64>(0xFFFFFFFFll));
	}

	// Whether PMADDW's lane 0 takes its extra 0x70000000 on the dividend.
	inline bool LaneZeroAdjusted(u32 rs_w0, u32 rt_w0)
	{
		const bool special = rt_w0 == 0 || rt_w0 == 0x7FFFFFFFu || rt_w0 == 0x80000000u || rt_w0 == 0xFFFFFFFFu;
		return special && rt_w0 != rs_w0;
	}

	// The multiply-accumulate of PMADDW (sign +1) and PMSUBW (sign -1) on word lanes 0 and 2.
	template <bool add>
	void MultiplyAccumulateWords()
	{
		const GPR_reg rs = cpuRegs.GPR[Rs()];
		const GPR_reg rt = cpuRegs.GPR[Rt()];
		GPR_reg out;
		for (int k = 0; k < 2; k++)
		{
			const u32 w = 2 * k;
			const u64 p = static_cast<u64>(static_cast<s64>(rs.SL[w]) * rt.SL[w]);
			const u64 lo_word = SignExtend32(cpuRegs.LO.UL[w]);
			const u64 p_low = SignExtend32(static_cast<u32>(p));
			const u64 hi_shifted = static_cast<u64>(cpuRegs.HI.UL[w]) << 32;
			const u64 lo_sum = add ? lo_word + p_low : lo_word - p_low;
			u64 t = add ? p + hi_shifted : hi_shifted - p;
			// Kept as the unit has long been modelled: nothing tells whether a guest depends on it,
			// and it touches only PMADDW's lane 0.
			if (add && k == 0 && LaneZeroAdjusted(rs.UL[0], rt.UL[0]))
				t += 0x70000000u;
			const u32 high = HighOfSum(t);
			cpuRegs.LO.UD[k] = lo_sum;
			cpuRegs.HI.UD[k] = SignExtend32(high);
			out.UL[w] = static_cast<u32>(lo_sum);
			out.UL[w + 1] = high;
		}
		SetRd128(out);
	}

	// The eight halfword products of PMULTH, PMADDH and PMSUBH.
	inline void HalfwordProducts(s32 (&p)[8])
	{
		const GPR_reg& rs = cpuRegs.GPR[Rs()];
		const GPR_reg& rt = cpuRegs.GPR[Rt()];
		for (int i = 0; i < 8; i++)
			p[i] = static_cast<s32>(rs.SS[i]) * rt.SS[i];
	}

	// LO takes products 0, 1, 4, 5 and HI 2, 3, 6, 7.
	constexpr int kLoProduct[4] = {0, 1, 4, 5};
	constexpr int kHiProduct[4] = {2, 3, 6, 7};

	template <int sign>
	void MultiplyAccumulateHalves()
	{
		s32 p[8];
		HalfwordProducts(p);
		for (int i = 0; i < 4; i++)
		{
			cpuRegs.LO.UL[i] += static_cast<u32>(sign * static_cast<s64>(p[kLoProduct[i]]));
			cpuRegs.HI.UL[i] += static_cast<u32>(sign * static_cast<s64>(p[kHiProduct[i]]));
		}
		GPR_reg out;
		out.UL[0] = cpuRegs.LO.UL[0];
		out.UL[1] = cpuRegs.HI.UL[0];
		out.UL[2] = cpuRegs.LO.UL[2];
		out.UL[3] = cpuRegs.HI.UL[2];
		SetRd128(out);
	}

	// PHMADH (subtract false) and PHMSBH: the pairs (h1, h0), (h3, h2), (h5, h4), (h7, h6) go in turn
	// to LO doubleword 0, HI doubleword 0, LO doubleword 1, HI doubleword 1.
	template <bool subtract>
	void HorizontalMultiplyAdd()
	{
		const GPR_reg rs = cpuRegs.GPR[Rs()];
		const GPR_reg rt = cpuRegs.GPR[Rt()];
		GPR_reg out;
		for (int j = 0; j < 4; j++)
		{
			const u32 odd = static_cast<u32>(static_cast<s32>(rs.SS[2 * j + 1]) * rt.SS[2 * j + 1]);
			const u32 even = static_cast<u32>(static_cast<s32>(rs.SS[2 * j]) * rt.SS[2 * j]);
			const u32 r = subtract ? odd - even : odd + even;
			GPR_reg& target = (j & 1) ? cpuRegs.HI : cpuRegs.LO;
			const int dw = j >> 1;
			target.UL[2 * dw] = r;
			target.UL[2 * dw + 1] = subtract ? ~odd : odd;
			out.UL[j] = r;
		}
		SetRd128(out);
	}
} // namespace

namespace R5900::Interpreter::OpcodeImpl::MMI
{
	// ---- lane operations ---------------------------------------------------------------------

#define MMI_LANE_BODY(name)                                                                                                      \
	void name()                                                                                                                  \
	{                                                                                                                            \
		Lane<R5900::MMILanes::Vector::name>();                                                                                   \
	}
	MMI_LANE_OPERATIONS(MMI_LANE_BODY)
#undef MMI_LANE_BODY

	// rd = the low 128 bits of (rs : rt) >> 8 * SA, counted as the unit counts it: from 64 bits on,
	// only rt's upper and rs's two doublewords take part.
	void QFSRV()
	{
		const u32 rd = Rd();
		if (!rd)
			return;
		const GPR_reg rs = cpuRegs.GPR[Rs()];
		const GPR_reg rt = cpuRegs.GPR[Rt()];
		const u32 b = cpuRegs.SA * 8;
		GPR_reg out;
		if (b == 0)
		{
			out = rt;
		}
		else if (b < 64)
		{
			out.UD[0] = (rt.UD[0] >> b) | (rt.UD[1] << (64 - b));
			out.UD[1] = (rt.UD[1] >> b) | (rs.UD[0] << (64 - b));
		}
		else
		{
			const u32 s = b & 63;
			out.UD[0] = rt.UD[1] >> s;
			out.UD[1] = rs.UD[0] >> s;
			if (s)
			{
				out.UD[0] |= rs.UD[0] << (64 - s);
				out.UD[1] |= rs.UD[1] << (64 - s);
			}
		}
		cpuRegs.GPR[rd] = out;
	}

	// ---- HI/LO moves -------------------------------------------------------------------------

	void PMFHI()
	{
		if (const u32 rd = Rd())
			cpuRegs.GPR[rd] = cpuRegs.HI;
	}

	void PMFLO()
	{
		if (const u32 rd = Rd())
			cpuRegs.GPR[rd] = cpuRegs.LO;
	}

	void PMTHI()
	{
		cpuRegs.HI = cpuRegs.GPR[Rs()];
	}
	void PMTLO()
	{
		cpuRegs.LO = cpuRegs.GPR[Rs()];
	}

	// Only the LW format exists; the others leave HI and LO alone.
	void PMTHL()
	{
		if (Sa() != 0)
			return;
		const GPR_reg rs = cpuRegs.GPR[Rs()];
		cpuRegs.LO.UL[0] = rs.UL[0];
		cpuRegs.HI.UL[0] = rs.UL[1];
		cpuRegs.LO.UL[2] = rs.UL[2];
		cpuRegs.HI.UL[2] = rs.UL[3];
	}

	void PMFHL()
	{
		const u32 rd = Rd();
		if (!rd)
			return;
		const GPR_reg& hi = cpuRegs.HI;
		const GPR_reg& lo = cpuRegs.LO;
		GPR_reg out;
		// LH and SH take these eight words in this order.
		const u32 words[8] = {lo.UL[0], lo.UL[1], hi.UL[0], hi.UL[1], lo.UL[2], lo.UL[3], hi.UL[2], hi.UL[3]};
		switch (Sa())
		{
			case 0: // LW
				out.UL[0] = lo.UL[0];
				out.UL[1] = hi.UL[0];
				out.UL[2] = lo.UL[2];
				out.UL[3] = hi.UL[2];
				break;
			case 1: // UW
				out.UL[0] = lo.UL[1];
				out.UL[1] = hi.UL[1];
				out.UL[2] = lo.UL[3];
				out.UL[3] = hi.UL[3];
				break;
			case 2: // SLW
				for (int k = 0; k < 2; k++)
					out.UD[k] = SignExtend32(SaturateWord(static_cast<s64>(HiLoPair(2 * k))));
				break;
			case 3: // LH
				for (int i = 0; i < 8; i++)
					out.US[i] = static_cast<u16>(words[i]);
				break;
			case 4: // SH
				for (int i = 0; i < 8; i++)
					out.US[i] = SaturateHalf(static_cast<s32>(words[i]));
				break;
			default: return;
		}
		cpuRegs.GPR[rd] = out;
	}

	// ---- multiply, multiply-add, divide ------------------------------------------------------

	void PMULTW()
	{
		const GPR_reg rs = cpuRegs.GPR[Rs()];
		const GPR_reg rt = cpuRegs.GPR[Rt()];
		GPR_reg out;
		for (int k = 0; k < 2; k++)
		{
			const u64 p = static_cast<u64>(static_cast<s64>(rs.SL[2 * k]) * rt.SL[2 * k]);
			cpuRegs.LO.UD[k] = SignExtend32(static_cast<u32>(p));
			cpuRegs.HI.UD[k] = SignExtend32(static_cast<u32>(p >> 32));
			out.UD[k] = p;
		}
		SetRd128(out);
	}

	// HI and LO are still sign-extended from bit 31.
	void PMULTUW()
	{
		const GPR_reg rs = cpuRegs.GPR[Rs()];
		const GPR_reg rt = cpuRegs.GPR[Rt()];
		GPR_reg out;
		for (int k = 0; k < 2; k++)
		{
			const u64 p = static_cast<u64>(rs.UL[2 * k]) * rt.UL[2 * k];
			cpuRegs.LO.UD[k] = SignExtend32(static_cast<u32>(p));
			cpuRegs.HI.UD[k] = SignExtend32(static_cast<u32>(p >> 32));
			out.UD[k] = p;
		}
		SetRd128(out);
	}

	void PMADDUW()
	{
		const GPR_reg rs = cpuRegs.GPR[Rs()];
		const GPR_reg rt = cpuRegs.GPR[Rt()];
		GPR_reg out;
		for (int k = 0; k < 2; k++)
		{
			const u64 q = static_cast<u64>(rs.UL[2 * k]) * rt.UL[2 * k] + HiLoPair(2 * k);
			cpuRegs.LO.UD[k] = SignExtend32(static_cast<u32>(q));
			cpuRegs.HI.UD[k] = SignExtend32(static_cast<u32>(q >> 32));
			out.UD[k] = q;
		}
		SetRd128(out);
	}

	void PMADDW()
	{
		MultiplyAccumulateWords<true>();
	}
	void PMSUBW()
	{
		MultiplyAccumulateWords<false>();
	}

	void PMULTH()
	{
		s32 p[8];
		HalfwordProducts(p);
		for (int i = 0; i < 4; i++)
		{
			cpuRegs.LO.SL[i] = p[kLoProduct[i]];
			cpuRegs.HI.SL[i] = p[kHiProduct[i]];
		}
		GPR_reg out;
		for (int i = 0; i < 4; i++)
			out.SL[i] = p[2 * i];
		SetRd128(out);
	}

	void PMADDH()
	{
		MultiplyAccumulateHalves<1>();
	}
	void PMSUBH()
	{
		MultiplyAccumulateHalves<-1>();
	}
	void PHMADH()
	{
		HorizontalMultiplyAdd<false>();
	}
	void PHMSBH()
	{
		HorizontalMultiplyAdd<true>();
	}

	void PDIVW()
	{
		const GPR_reg rs = cpuRegs.GPR[Rs()];
		const GPR_reg rt = cpuRegs.GPR[Rt()];
		for (int k = 0; k < 2; k++)
		{
			const Quotient d = DivideSigned(rs.SL[2 * k], rt.SL[2 * k]);
			cpuRegs.LO.UD[k] = SignExtend32(d.q);
			cpuRegs.HI.UD[k] = SignExtend32(d.r);
		}
	}

	void PDIVUW()
	{
		const GPR_reg rs = cpuRegs.GPR[Rs()];
		const GPR_reg rt = cpuRegs.GPR[Rt()];
		for (int k = 0; k < 2; k++)
		{
			const Quotient d = DivideUnsigned(rs.UL[2 * k], rt.UL[2 * k]);
			cpuRegs.LO.UD[k] = SignExtend32(d.q);
			cpuRegs.HI.UD[k] = SignExtend32(d.r);
		}
	}

	// Four words by one halfword, into the four words of LO and HI.
	void PDIVBW()
	{
		const GPR_reg rs = cpuRegs.GPR[Rs()];
		const s32 divisor = cpuRegs.GPR[Rt()].SS[0];
		for (int i = 0; i < 4; i++)
		{
			const Quotient d = DivideSigned(rs.SL[i], divisor);
			cpuRegs.LO.UL[i] = d.q;
			cpuRegs.HI.UL[i] = d.r;
		}
	}
} // namespace R5900::Interpreter::OpcodeImpl::MMI
