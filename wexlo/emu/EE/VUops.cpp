// The units' opcode and register-usage tables with their dispatchers. The arithmetic and the other
// lower operations are not part of this library yet: their entries are the unknown handler, which
// does nothing and leaves the record empty; the upper NOP and VU1's XGKICK are here.
#include "wexlo/emu/EE/VUmicro.h"

#include <array>

namespace
{
	template <typename T, size_t N>
	constexpr std::array<T, N> Filled(T value)
	{
		std::array<T, N> a{};
		for (T& e : a)
			e = value;
		return a;
	}

	// The tables of one unit, built once from its unknown handlers.
	template <int unit>
	struct Tables
	{
		static void Unknown() {}
		static void RegsUnknown(_VURegsNum*) {}
		static void Nop() {}
		static void RegsNop(_VURegsNum* r) { r->pipe = VUPIPE_NONE; }

		static u32 Code() { return vuRegs[unit].code; }

		static constexpr auto kFd11 = [] {
			auto t = Filled<VUOp, 32>(Unknown);
			t[11] = Nop;
			return t;
		}();
		static constexpr auto kRegsFd11 = [] {
			auto t = Filled<VURegsOp, 32>(RegsUnknown);
			t[11] = RegsNop;
			return t;
		}();
		static constexpr auto kT3_00 = [] {
			auto t = Filled<VUOp, 32>(Unknown);
			if constexpr (unit == 1)
				t[27] = VU1MI_XGKICK;
			return t;
		}();
		static constexpr auto kRegsT3_00 = [] {
			auto t = Filled<VURegsOp, 32>(RegsUnknown);
			if constexpr (unit == 1)
				t[27] = VU1regsMI_XGKICK;
			return t;
		}();

		static void UpperFD_11() { kFd11[(Code() >> 6) & 0x1F](); }
		static void RegsUpperFD_11(_VURegsNum* r) { kRegsFd11[(Code() >> 6) & 0x1F](r); }
		static void LowerT3_00() { kT3_00[(Code() >> 6) & 0x1F](); }
		static void RegsLowerT3_00(_VURegsNum* r) { kRegsT3_00[(Code() >> 6) & 0x1F](r); }

		static constexpr auto kLowerOP = [] {
			auto t = Filled<VUOp, 64>(Unknown);
			t[60] = LowerT3_00;
			return t;
		}();
		static constexpr auto kRegsLowerOP = [] {
			auto t = Filled<VURegsOp, 64>(RegsUnknown);
			t[60] = RegsLowerT3_00;
			return t;
		}();
		static void LowerOP() { kLowerOP[Code() & 0x3F](); }
		static void RegsLowerOP(_VURegsNum* r) { kRegsLowerOP[Code() & 0x3F](r); }

		static constexpr auto kUpper = [] {
			auto t = Filled<VUOp, 64>(Unknown);
			t[63] = UpperFD_11;
			return t;
		}();
		static constexpr auto kRegsUpper = [] {
			auto t = Filled<VURegsOp, 64>(RegsUnknown);
			t[63] = RegsUpperFD_11;
			return t;
		}();
		static constexpr auto kLower = [] {
			auto t = Filled<VUOp, 128>(Unknown);
			t[64] = LowerOP;
			return t;
		}();
		static constexpr auto kRegsLower = [] {
			auto t = Filled<VURegsOp, 128>(RegsUnknown);
			t[64] = RegsLowerOP;
			return t;
		}();
	};

} // namespace

void VU0unknown() {}
void VU1unknown() {}
void VU0regsunknown(_VURegsNum*) {}
void VU1regsunknown(_VURegsNum*) {}

void VU1MI_XGKICK()
{
	VURegs& vu = vuRegs[1];
	if (vu.kickActive)
		_vuXGKICKTransfer(0, true);
	const u32 is = (vu.code >> 11) & 0xF;
	vu.kickAddr = (vu.VI[is].UL & 0x3FF) * 16;
	vu.kickBytesToEnd = 0x4000 - vu.kickAddr;
	vu.kickRemaining = 0;
	vu.kickLastPacket = 0;
	vu.kickLastCycle = vu.cycle;
	vu.kickCycles = 1;
	vu.kickActive = 1;
	vuRegs[0].VI[VUReg::VPU_STAT].UL |= VUStat::VU1_XGKICK;
}

void VU1regsMI_XGKICK(_VURegsNum* VUregsn) { VUregsn->pipe = VUPIPE_XGKICK; }

const std::array<VUOp, 64> VU0_UPPER_OPCODE = Tables<0>::kUpper;
const std::array<VUOp, 64> VU1_UPPER_OPCODE = Tables<1>::kUpper;
const std::array<VUOp, 128> VU0_LOWER_OPCODE = Tables<0>::kLower;
const std::array<VUOp, 128> VU1_LOWER_OPCODE = Tables<1>::kLower;
const std::array<VURegsOp, 64> VU0regs_UPPER_OPCODE = Tables<0>::kRegsUpper;
const std::array<VURegsOp, 64> VU1regs_UPPER_OPCODE = Tables<1>::kRegsUpper;
const std::array<VURegsOp, 128> VU0regs_LOWER_OPCODE = Tables<0>::kRegsLower;
const std::array<VURegsOp, 128> VU1regs_LOWER_OPCODE = Tables<1>::kRegsLower;
