// The EE's floating-point unit as the interpreter runs it. The unit is not IEEE 754: it has no
// infinities, NaNs or denormals and saturates instead of overflowing. Host single precision stands in
// for it, with every operand conditioned on the way in, every result tested on the way out, and the
// unit's own overflow, underflow, divide and invalid flags kept in FCR31.
//
// This file is built with -ffp-contract=off: MADD.S and MSUB.S round the product before the sum, and
// a contracted multiply-add would round once and give different low bits.
#include "wexlo/emu/EE/R5900OpcodeImpl.h"

#include "common/Console.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/vtlb.h"
#include "platform/fp_control.h"

#include <bit>
#include <cmath>

namespace
{
	namespace Fcr31
	{
		constexpr u32 SU = 0x8, SO = 0x10, SD = 0x20, SI = 0x40;
		constexpr u32 U = 0x4000, O = 0x8000, D = 0x10000, I = 0x20000;
		constexpr u32 C = 0x800000;
	} // namespace Fcr31

	constexpr u32 kSign = 0x80000000u;
	constexpr u32 kMaxMagnitude = 0x7F7FFFFFu;
	constexpr u32 kInfinity = 0x7F800000u;

	inline u32 Fs()
	{
		return (cpuRegs.opcodeWord >> 11) & 0x1F;
	}
	inline u32 Ft()
	{
		return (cpuRegs.opcodeWord >> 16) & 0x1F;
	}
	inline u32 Fd()
	{
		return (cpuRegs.opcodeWord >> 6) & 0x1F;
	}
	inline u32 Rt()
	{
		return (cpuRegs.opcodeWord >> 16) & 0x1F;
	}
	inline u32 Rs()
	{
		return (cpuRegs.opcodeWord >> 21) & 0x1F;
	}

	inline u32& FPR(u32 n)
	{
		return cop1Regs.FPR[n];
	}
	inline u32& FCR31()
	{
		return cop1Regs.FCR[31];
	}

	inline u32 Exponent(u32 bits)
	{
		return (bits >> 23) & 0xFF;
	}
	inline float AsFloat(u32 bits)
	{
		return std::bit_cast<float>(bits);
	}
	inline u32 AsBits(float f)
	{
		return std::bit_cast<u32>(f);
	}

	// Infinity and NaN become the largest finite value of their sign; zero and denormals become zero
	// of their sign.
	inline u32 Condition(u32 bits)
	{
		const u32 exponent = Exponent(bits);
		if (exponent == 0xFF)
			return (bits & kSign) | kMaxMagnitude;
		if (exponent == 0)
			return bits & kSign;
		return bits;
	}

	inline float Operand(u32 bits)
	{
		return AsFloat(Condition(bits));
	}

	// Only infinity and NaN are mapped: the divisor and square-root operands whose zero case the
	// caller has already taken.
	inline float Unbounded(u32 bits)
	{
		return AsFloat(Exponent(bits) == 0xFF ? (bits & kSign) | kMaxMagnitude : bits);
	}

	// The unit rounds to nearest, and a denormal result must reach TestResult as a denormal to raise
	// U. The thread's control word belongs to the vector units and the round-mode settings (round
	// toward zero with flush to zero by default), so every operation that rounds runs under the
	// default word and puts the thread's back afterwards. Nothing inside can leave the scope by a jump.
	// The compiler does not order arithmetic against the control register: the barriers keep the
	// operand loads after the switch and the result's store before the switch back.
	class HostRounding
	{
	public:
		HostRounding() noexcept
			: m_scope(jxo::platform::kFpControlDefault)
		{
			asm volatile("" ::: "memory");
		}
		~HostRounding() { asm volatile("" ::: "memory"); }
		HostRounding(const HostRounding&) = delete;
		HostRounding& operator=(const HostRounding&) = delete;

	private:
		jxo::platform::FpControlScope m_scope;
	};

	inline void SetFlags(u32 flags)
	{
		FCR31() |= flags;
	}
	inline void ClearFlags(u32 flags)
	{
		FCR31() &= ~flags;
	}

	// The unit's saturation of a result, with the overflow and underflow flags it reports.
	u32 TestResult(float value)
	{
		const u32 bits = AsBits(value);
		if ((bits & ~kSign) == kInfinity)
		{
			SetFlags(Fcr31::O | Fcr31::SO);
			return (bits & kSign) | kMaxMagnitude;
		}
		if (Exponent(bits) == 0 && (bits & ~kSign) != 0)
		{
			ClearFlags(Fcr31::O);
			SetFlags(Fcr31::U | Fcr31::SU);
			return bits & kSign;
		}
		ClearFlags(Fcr31::O | Fcr31::U);
		return bits;
	}

	// The saturation of quotients, which sets no flag.
	u32 BoundQuotient(float value)
	{
		const u32 bits = AsBits(value);
		if ((bits & ~kSign) == kInfinity)
			return (bits & kSign) | kMaxMagnitude;
		if (Exponent(bits) == 0 && (bits & ~kSign) != 0)
			return bits & kSign;
		return bits;
	}

	inline float A()
	{
		return Operand(FPR(Fs()));
	}
	inline float B()
	{
		return Operand(FPR(Ft()));
	}

	inline void SetCondition(bool c)
	{
		if (c)
			SetFlags(Fcr31::C);
		else
			ClearFlags(Fcr31::C);
	}

	inline bool ConditionSet()
	{
		return (FCR31() & Fcr31::C) != 0;
	}

	// Raw patterns in sign-magnitude order: as signed integers, reversed when both are negative, so
	// that -0 sorts below +0.
	inline bool SignMagnitudeLess(u32 a, u32 b)
	{
		const s32 sa = static_cast<s32>(a);
		const s32 sb = static_cast<s32>(b);
		if (sa < 0 && sb < 0)
			return sa > sb;
		return sa < sb;
	}

	// pc names the delay slot. A branch not taken tests no events, unlike BEQ and BNE.
	inline u32 BranchTarget()
	{
		return cpuRegs.pc + (static_cast<u32>(static_cast<s16>(cpuRegs.opcodeWord)) << 2);
	}

	inline void Branch(bool taken)
	{
		if (taken)
			intDoBranch(BranchTarget());
	}

	inline void BranchLikely(bool taken)
	{
		if (taken)
			intDoBranch(BranchTarget());
		else
			cpuRegs.pc += 4;
	}

	inline u32 Address()
	{
		return cpuRegs.GPR[Rs()].UL[0] + static_cast<u32>(static_cast<s32>(static_cast<s16>(cpuRegs.opcodeWord)));
	}

	inline u64 SignExtend32(u32 v)
	{
		return static_cast<u64>(static_cast<s64>(static_cast<s32>(v)));
	}
} // namespace

namespace R5900::Interpreter::OpcodeImpl
{
	void LWC1()
	{
		const u32 addr = Address();
		if (addr & 3)
		{
			Console.Error("FPU (LWC1 Opcode): Invalid Unaligned Memory Address");
			return;
		}
		// Read into a local first: a miss abandons the instruction before the register changes.
		const u32 value = vtlb_memRead<u32>(addr);
		FPR(Ft()) = value;
	}

	void SWC1()
	{
		const u32 addr = Address();
		if (addr & 3)
		{
			Console.Error("FPU (SWC1 Opcode): Invalid Unaligned Memory Address");
			return;
		}
		vtlb_memWrite<u32>(addr, FPR(Ft()));
	}
} // namespace R5900::Interpreter::OpcodeImpl

namespace R5900::Interpreter::OpcodeImpl::COP1
{
	// ---- moves -------------------------------------------------------------------------------

	void MFC1()
	{
		if (const u32 rt = Rt())
			cpuRegs.GPR[rt].UD[0] = SignExtend32(FPR(Fs()));
	}

	void MTC1()
	{
		FPR(Fs()) = cpuRegs.GPR[Rt()].UL[0];
	}

	// The implementation register reads as a fixed value, whatever the register file holds.
	void CFC1()
	{
		const u32 rt = Rt();
		if (!rt)
			return;
		const u32 fs = Fs();
		const u32 value = fs == 0 ? 0x2E00u : fs == 31 ? FCR31() : 0u;
		cpuRegs.GPR[rt].UD[0] = SignExtend32(value);
	}

	void CTC1()
	{
		if (Fs() == 31)
			FCR31() = cpuRegs.GPR[Rt()].UL[0];
	}

	void MOV_S()
	{
		FPR(Fd()) = FPR(Fs());
	}

	// ---- branches ----------------------------------------------------------------------------

	void BC1F()
	{
		Branch(!ConditionSet());
	}
	void BC1T()
	{
		Branch(ConditionSet());
	}
	void BC1FL()
	{
		BranchLikely(!ConditionSet());
	}
	void BC1TL()
	{
		BranchLikely(ConditionSet());
	}

	// ---- arithmetic --------------------------------------------------------------------------

	void ADD_S()
	{
		const HostRounding nearest;
		FPR(Fd()) = TestResult(A() + B());
	}
	void SUB_S()
	{
		const HostRounding nearest;
		FPR(Fd()) = TestResult(A() - B());
	}
	void MUL_S()
	{
		const HostRounding nearest;
		FPR(Fd()) = TestResult(A() * B());
	}
	void ADDA_S()
	{
		const HostRounding nearest;
		cop1Regs.ACC = TestResult(A() + B());
	}
	void SUBA_S()
	{
		const HostRounding nearest;
		cop1Regs.ACC = TestResult(A() - B());
	}
	void MULA_S()
	{
		const HostRounding nearest;
		cop1Regs.ACC = TestResult(A() * B());
	}

	// The product is rounded and conditioned on its own before the accumulator takes it.
	void MADD_S()
	{
		const HostRounding nearest;
		const float product = Operand(AsBits(A() * B()));
		FPR(Fd()) = TestResult(Operand(cop1Regs.ACC) + product);
	}

	void MSUB_S()
	{
		const HostRounding nearest;
		const float product = Operand(AsBits(A() * B()));
		FPR(Fd()) = TestResult(Operand(cop1Regs.ACC) - product);
	}

	// One rounding for the whole multiply-add, on the accumulator as it stands.
	void MADDA_S()
	{
		const HostRounding nearest;
		cop1Regs.ACC = TestResult(std::fmaf(A(), B(), AsFloat(cop1Regs.ACC)));
	}
	void MSUBA_S()
	{
		const HostRounding nearest;
		cop1Regs.ACC = TestResult(std::fmaf(-A(), B(), AsFloat(cop1Regs.ACC)));
	}

	void DIV_S()
	{
		const HostRounding nearest;
		const u32 fs = FPR(Fs());
		const u32 ft = FPR(Ft());
		if (Exponent(ft) == 0)
		{
			if (Exponent(fs) == 0)
				SetFlags(Fcr31::I | Fcr31::SI);
			else
				SetFlags(Fcr31::D | Fcr31::SD);
			FPR(Fd()) = ((fs ^ ft) & kSign) | kMaxMagnitude;
			return;
		}
		FPR(Fd()) = BoundQuotient(Operand(fs) / Unbounded(ft));
	}

	void SQRT_S()
	{
		const HostRounding nearest;
		ClearFlags(Fcr31::D | Fcr31::I);
		const u32 ft = FPR(Ft());
		if (Exponent(ft) == 0)
		{
			FPR(Fd()) = ft & kSign;
			return;
		}
		if (ft & kSign)
			SetFlags(Fcr31::I | Fcr31::SI);
		FPR(Fd()) = AsBits(std::sqrt(Unbounded(ft & ~kSign)));
	}

	void RSQRT_S()
	{
		const HostRounding nearest;
		ClearFlags(Fcr31::D | Fcr31::I);
		const u32 ft = FPR(Ft());
		if (Exponent(ft) == 0)
		{
			SetFlags(Fcr31::D | Fcr31::SD);
			FPR(Fd()) = ft | kMaxMagnitude;
			return;
		}
		if (ft & kSign)
			SetFlags(Fcr31::I | Fcr31::SI);
		FPR(Fd()) = BoundQuotient(A() / std::sqrt(Unbounded(ft & ~kSign)));
	}

	// ---- by bit pattern ----------------------------------------------------------------------

	void ABS_S()
	{
		FPR(Fd()) = FPR(Fs()) & ~kSign;
		ClearFlags(Fcr31::O | Fcr31::U);
	}

	void NEG_S()
	{
		FPR(Fd()) = FPR(Fs()) ^ kSign;
		ClearFlags(Fcr31::O | Fcr31::U);
	}

	void MAX_S()
	{
		const u32 fs = FPR(Fs());
		const u32 ft = FPR(Ft());
		FPR(Fd()) = SignMagnitudeLess(fs, ft) ? ft : fs;
		ClearFlags(Fcr31::O | Fcr31::U);
	}

	void MIN_S()
	{
		const u32 fs = FPR(Fs());
		const u32 ft = FPR(Ft());
		FPR(Fd()) = SignMagnitudeLess(ft, fs) ? ft : fs;
		ClearFlags(Fcr31::O | Fcr31::U);
	}

	// ---- comparisons -------------------------------------------------------------------------

	void C_F()
	{
		ClearFlags(Fcr31::C);
	}
	void C_EQ()
	{
		SetCondition(A() == B());
	}
	void C_LT()
	{
		SetCondition(A() < B());
	}
	void C_LE()
	{
		SetCondition(A() <= B());
	}

	// ---- conversions -------------------------------------------------------------------------

	void CVT_S()
	{
		const HostRounding nearest;
		FPR(Fd()) = AsBits(static_cast<float>(static_cast<s32>(FPR(Fs()))));
	}

	// Above exponent 157 the magnitude is 2^31 or more (or not a number at all): the conversion
	// saturates by sign instead of taking the host's out-of-range answer.
	void CVT_W()
	{
		const u32 fs = FPR(Fs());
		if (Exponent(fs) > 157)
		{
			FPR(Fd()) = (fs & kSign) ? 0x80000000u : 0x7FFFFFFFu;
			return;
		}
		FPR(Fd()) = static_cast<u32>(static_cast<s32>(AsFloat(fs)));
	}
} // namespace R5900::Interpreter::OpcodeImpl::COP1
