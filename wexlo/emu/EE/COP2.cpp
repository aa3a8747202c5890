// The EE's coprocessor 2, VU0 in macro mode: the quadword loads and stores of VF registers, the moves
// between EE registers and VU0's VF and control registers with their interlocks, and the decoding
// of the COP2 word into the branch group and the two tables of macro instructions. Before it touches
// VU0 an instruction lets a running VU0 program catch up with the EE's time.
#include "wexlo/emu/EE/R5900OpcodeImpl.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/EE/VU.h"
#include "wexlo/emu/EE/VUmacro.h"
#include "wexlo/emu/EE/vtlb.h"

#include <array>
#include <cstring>

namespace
{
	namespace Impl = R5900::Interpreter::OpcodeImpl;
	using Op = void (*)();

	u32 Code()
	{
		return cpuRegs.opcodeWord;
	}
	u32 Rs()
	{
		return (Code() >> 21) & 0x1F;
	}
	u32 Rt()
	{
		return (Code() >> 16) & 0x1F;
	}
	u32 Fs()
	{
		return (Code() >> 11) & 0x1F;
	}
	bool Interlock()
	{
		return Code() & 1;
	}

	VURegs& Vu0()
	{
		return vuRegs[0];
	}
	u32& VpuStat()
	{
		return vuRegs[0].VI[VUReg::VPU_STAT].UL;
	}

	// A running VU0 program runs up to the EE's time, no further.
	void CatchUpVu0()
	{
		if (!(VpuStat() & VUStat::VU0_RUNNING))
			return;
		if (!EmuConfig.Cpu.Recompiler.EnableEE)
			intUpdateCPUCycles();
		const s32 d = static_cast<s32>(static_cast<u32>(cpuRegs.cycleCount) - static_cast<u32>(Vu0().cycle));
		if (d >= 0)
			CpuVU0->Execute(static_cast<u32>(d));
	}

	// The low four address bits are not part of a quadword address: the access never straddles a
	// quadword, and so never a page.
	u32 QuadAddress()
	{
		return (cpuRegs.GPR[Rs()].UL[0] + static_cast<u32>(static_cast<s16>(Code()))) & ~0xFu;
	}

	void StoreVf(VECTOR& vf, const u128& v)
	{
		std::memcpy(vf.UL, &v, 16);
	}
	u128 LoadVf(const VECTOR& vf)
	{
		u128 v;
		std::memcpy(&v, vf.UL, 16);
		return v;
	}

	void CtcSlot(u32 fs, u32 v, u32 rt_low16)
	{
		VURegs& vu = Vu0();
		switch (fs)
		{
			case 0:
			case VUReg::MAC:
			case VUReg::TPC:
			case VUReg::VPU_STAT: break;
			case VUReg::CLIP:
				vu.clip = v;
				vu.VI[VUReg::CLIP].UL = v;
				break;
			case VUReg::R: vu.VI[VUReg::R].UL = 0x3F800000 | (v & 0x7FFFFF); break;
			case VUReg::FBRST:
				vu.VI[VUReg::FBRST].UL = v & 0xC0C;
				if (v & 0x1)
					Console.Error("fixme: VU0 Force Break");
				if (v & 0x2)
					vu0ResetRegs();
				if (v & 0x100)
					Console.Error("fixme: VU1 Force Break");
				if (v & 0x200)
					vu1ResetRegs();
				break;
			case VUReg::CMSAR1:
				vu1Finish(true);
				vu1ExecMicro(rt_low16);
				break;
			default: vu.VI[fs].UL = v; break;
		}
	}

	using namespace Impl;

	// The 32 COP2 entries by rs, the branch group by rt, special 1 by funct and special 2 by
	// (funct & 3) | bits 6-10 << 2, whose entries are VU0's macro operations.
	constexpr std::array<Op, 32> kCop2 = []
	{
		std::array<Op, 32> t{};
		t.fill(COP2_Unknown);
		t[1] = QMFC2;
		t[2] = CFC2;
		t[5] = QMTC2;
		t[6] = CTC2;
		t[8] = COP2_BC2;
		for (int i = 16; i < 32; i++)
			t[i] = COP2_SPECIAL;
		return t;
	}();

	constexpr std::array<Op, 32> kBc2 = []
	{
		std::array<Op, 32> t{};
		t.fill(COP2_Unknown);
		t[0] = BC2F;
		t[1] = BC2T;
		t[2] = BC2FL;
		t[3] = BC2TL;
		return t;
	}();

	constexpr std::array<Op, 64> kSpecial1 = []
	{
		std::array<Op, 64> t{};
		t.fill(COP2_Unknown);
#define VU_PLACE_MACRO_OP(position, name) t[position] = ::name;
		VU_MACRO_SPECIAL1_OPS(VU_PLACE_MACRO_OP)
		t[56] = VCALLMS;
		t[57] = VCALLMSR;
		for (int i = 60; i < 64; i++)
			t[i] = COP2_SPECIAL2;
		return t;
	}();

	constexpr std::array<Op, 128> kSpecial2 = []
	{
		std::array<Op, 128> t{};
		t.fill(COP2_Unknown);
		VU_MACRO_SPECIAL2_OPS(VU_PLACE_MACRO_OP)
#undef VU_PLACE_MACRO_OP
		return t;
	}();
} // namespace

namespace R5900::Interpreter::OpcodeImpl
{
	void COP2()
	{
		kCop2[Rs()]();
	}
	void COP2_BC2()
	{
		kBc2[Rt()]();
	}
	void COP2_Unknown() {}

	void COP2_SPECIAL()
	{
		_vu0FinishMicro();
		kSpecial1[Code() & 0x3F]();
	}

	void COP2_SPECIAL2()
	{
		kSpecial2[(Code() & 3) | (((Code() >> 6) & 0x1F) << 2)]();
	}

	void LQC2()
	{
		CatchUpVu0();
		const u128 v = vtlb_memRead128(QuadAddress());
		if (const u32 ft = Rt(); ft != 0)
			StoreVf(Vu0().VF[ft], v);
	}

	void SQC2()
	{
		CatchUpVu0();
		vtlb_memWrite128(QuadAddress(), LoadVf(Vu0().VF[Rt()]));
	}

	void QMFC2()
	{
		CatchUpVu0();
		if (Interlock())
			_vu0FinishMicro();
		if (const u32 rt = Rt(); rt != 0)
			GprStore128(cpuRegs.GPR[rt], LoadVf(Vu0().VF[Fs()]));
	}

	void QMTC2()
	{
		CatchUpVu0();
		if (Interlock())
			_vu0WaitMicro();
		if (const u32 fs = Fs(); fs != 0)
			StoreVf(Vu0().VF[fs], GprLoad128(cpuRegs.GPR[Rt()]));
	}

	void CFC2()
	{
		CatchUpVu0();
		if (Interlock())
			_vu0FinishMicro();
		const u32 rt = Rt();
		if (rt == 0)
			return;
		const u32 fs = Fs();
		u32 value = Vu0().VI[fs].UL;
		if (fs == VUReg::R)
			value &= 0x7FFFFF;
		cpuRegs.GPR[rt].SD[0] = static_cast<s32>(value);
	}

	void CTC2()
	{
		CatchUpVu0();
		if (Interlock())
			_vu0WaitMicro();
		const GPR_reg& rt = cpuRegs.GPR[Rt()];
		CtcSlot(Fs(), rt.UL[0], rt.US[0]);
	}
} // namespace R5900::Interpreter::OpcodeImpl
