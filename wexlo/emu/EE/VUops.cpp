// The units' opcode tables with their second-level dispatchers, and the register-usage record
// tables that mirror them entry for entry. An entry without an instruction holds the unknown
// handler, which does nothing, and the unknown record, which leaves the record as it was.
#include "wexlo/emu/EE/VUmicro.h"

#include <array>

// Turns the operation lists of the header into dispatch tables, once per unit, at compile time.
// Each list fills two tables, one of operations and one of usage records, so an instruction sits
// at the same index in both. A step enters through the upper or lower opcode table; entries that
// need more bits hold a dispatcher, which reads the next index from the unit's code field and
// calls on into a smaller table. The caller must therefore store the instruction word in code
// before any lookup, for records as well as for operations.
void VU0unknown() {}
void VU1unknown() {}
// Exec passes in a zeroed record, so leaving it untouched means no pipe, no registers and no
// cycles.
void VU0regsunknown(_VURegsNum*) {}
void VU1regsunknown(_VURegsNum*) {}
void VU0MI_NOP() {}
void VU1MI_NOP() {}

namespace
{
	// Gives every entry a callable handler before the lists are placed. The dispatchers call
	// entries without a null test, so a gap left empty would crash.
	template <typename T, size_t N>
	constexpr std::array<T, N> Filled(T value)
	{
		std::array<T, N> a{};
		for (T& e : a)
			e = value;
		return a;
	}

	// The tables of one unit; `unit == 0 ? VU0x : VU1x` picks the unit's own member.
	template <int unit>
	struct Tables
	{
		// The unit is a template parameter, so each choice of this kind is settled during
		// compilation and costs nothing at dispatch.
		static constexpr VUOp kUnknown = unit == 0 ? VU0unknown : VU1unknown;
		static constexpr VURegsOp kRegsUnknown = unit == 0 ? VU0regsunknown : VU1regsunknown;

		// The four FD tables by bc (bits 1-0), each indexed by fd (bits 10-6).
		static constexpr auto kFd = []
		{
			std::array<std::array<VUOp, 32>, 4> t{};
			// Places missing from the list keep this handler; place 43, for example, leaves
			// t[3][10] unknown.
			t.fill(Filled<VUOp, 32>(kUnknown));
// The low two bits of the place pick the table and the rest the entry: ABS at 29 lands in t[1][7].
// NOP is not in the list and is set by hand at t[3][11], which would be place 47.
#define VU_PLACE_UPPER_ACC_OP(place, name) t[(place)&3][(place) >> 2] = unit == 0 ? VU0MI_##name : VU1MI_##name;
			VU_UPPER_ACC_OPS(VU_PLACE_UPPER_ACC_OP)
#undef VU_PLACE_UPPER_ACC_OP
			t[3][11] = unit == 0 ? VU0MI_NOP : VU1MI_NOP;
			return t;
		}();
		// Built from the same list as kFd, with NOP again added by hand. An entry set by hand in
		// one table has to be set in the other, or the step would run an operation with the wrong
		// record.
		static constexpr auto kRegsFd = []
		{
			std::array<std::array<VURegsOp, 32>, 4> t{};
			t.fill(Filled<VURegsOp, 32>(kRegsUnknown));
#define VU_PLACE_UPPER_ACC_RECORD(place, name) t[(place)&3][(place) >> 2] = unit == 0 ? VU0regsMI_##name : VU1regsMI_##name;
			VU_UPPER_ACC_OPS(VU_PLACE_UPPER_ACC_RECORD)
#undef VU_PLACE_UPPER_ACC_RECORD
			t[3][11] = unit == 0 ? VU0regsMI_NOP : VU1regsMI_NOP;
			return t;
		}();

		// The list covers 0x00 to 0x2F and the dispatchers take 0x3C to 0x3F, so 0x30 to 0x3B stay
		// unknown.
		static constexpr auto kUpper = []
		{
			auto t = Filled<VUOp, 64>(kUnknown);
#define VU_PLACE_UPPER_FD_OP(opcode, name) t[opcode] = unit == 0 ? VU0MI_##name : VU1MI_##name;
			VU_UPPER_FD_OPS(VU_PLACE_UPPER_FD_OP)
#undef VU_PLACE_UPPER_FD_OP
			t[0x3C] = unit == 0 ? VU0_UPPER_FD_00 : VU1_UPPER_FD_00;
			// The low two bits of the opcode match the table number: 0x3D ends in 01 and goes to
			// kFd[1].
			t[0x3D] = unit == 0 ? VU0_UPPER_FD_01 : VU1_UPPER_FD_01;
			t[0x3E] = unit == 0 ? VU0_UPPER_FD_10 : VU1_UPPER_FD_10;
			t[0x3F] = unit == 0 ? VU0_UPPER_FD_11 : VU1_UPPER_FD_11;
			return t;
		}();
		// Its last four entries are record dispatchers, which pass the record pointer down to the
		// second level.
		static constexpr auto kRegsUpper = []
		{
			auto t = Filled<VURegsOp, 64>(kRegsUnknown);
#define VU_PLACE_UPPER_FD_RECORD(opcode, name) t[opcode] = unit == 0 ? VU0regsMI_##name : VU1regsMI_##name;
			VU_UPPER_FD_OPS(VU_PLACE_UPPER_FD_RECORD)
#undef VU_PLACE_UPPER_FD_RECORD
			t[0x3C] = unit == 0 ? VU0regs_UPPER_FD_00 : VU1regs_UPPER_FD_00;
			t[0x3D] = unit == 0 ? VU0regs_UPPER_FD_01 : VU1regs_UPPER_FD_01;
			t[0x3E] = unit == 0 ? VU0regs_UPPER_FD_10 : VU1regs_UPPER_FD_10;
			t[0x3F] = unit == 0 ? VU0regs_UPPER_FD_11 : VU1regs_UPPER_FD_11;
			return t;
		}();

		// The four T3 tables by bits 1-0, each indexed by bits 10-6.
		static constexpr auto kT3 = []
		{
			std::array<std::array<VUOp, 32>, 4> t{};
			t.fill(Filled<VUOp, 32>(kUnknown));
// XGKICK at 108 lands in t[0][27], since 108 & 3 is 0 and 108 >> 2 is 27. Two lists fill these
// tables; their places must not overlap, because a later assignment would silently replace an
// earlier one.
#define VU_PLACE_T3_OP(place, name) t[(place)&3][(place) >> 2] = unit == 0 ? VU0MI_##name : VU1MI_##name;
			VU_LOWER_T3_OPS(VU_PLACE_T3_OP)
			VU_LOWER_T3_UNIT_OPS(VU_PLACE_T3_OP)
#undef VU_PLACE_T3_OP
			return t;
		}();
		// Has to take in the same two lists as kT3; leaving one out would give its operations
		// empty records, and the step would then miss their stalls.
		static constexpr auto kRegsT3 = []
		{
			std::array<std::array<VURegsOp, 32>, 4> t{};
			t.fill(Filled<VURegsOp, 32>(kRegsUnknown));
#define VU_PLACE_T3_RECORD(place, name) t[(place)&3][(place) >> 2] = unit == 0 ? VU0regsMI_##name : VU1regsMI_##name;
			VU_LOWER_T3_OPS(VU_PLACE_T3_RECORD)
			VU_LOWER_T3_UNIT_OPS(VU_PLACE_T3_RECORD)
#undef VU_PLACE_T3_RECORD
			return t;
		}();

		// Five integer operations sit here directly. Apart from them and the four dispatchers at
		// 60 to 63, all entries are unknown, including 51 between IADDI and IAND.
		static constexpr auto kLowerOP = []
		{
			auto t = Filled<VUOp, 64>(kUnknown);
#define VU_PLACE_LOWEROP_OP(funct, name) t[funct] = unit == 0 ? VU0MI_##name : VU1MI_##name;
			VU_LOWEROP_OPS(VU_PLACE_LOWEROP_OP)
#undef VU_PLACE_LOWEROP_OP
			t[60] = unit == 0 ? VU0LowerOP_T3_00 : VU1LowerOP_T3_00;
			// As with the upper opcodes, the low two bits choose the table: 61 & 3 is 1, so 61
			// leads to kT3[1].
			t[61] = unit == 0 ? VU0LowerOP_T3_01 : VU1LowerOP_T3_01;
			t[62] = unit == 0 ? VU0LowerOP_T3_10 : VU1LowerOP_T3_10;
			t[63] = unit == 0 ? VU0LowerOP_T3_11 : VU1LowerOP_T3_11;
			return t;
		}();
		// Mirrors kLowerOP, down to the four dispatchers set by hand.
		static constexpr auto kRegsLowerOP = []
		{
			auto t = Filled<VURegsOp, 64>(kRegsUnknown);
#define VU_PLACE_LOWEROP_RECORD(funct, name) t[funct] = unit == 0 ? VU0regsMI_##name : VU1regsMI_##name;
			VU_LOWEROP_OPS(VU_PLACE_LOWEROP_RECORD)
#undef VU_PLACE_LOWEROP_RECORD
			t[60] = unit == 0 ? VU0regsLowerOP_T3_00 : VU1regsLowerOP_T3_00;
			t[61] = unit == 0 ? VU0regsLowerOP_T3_01 : VU1regsLowerOP_T3_01;
			t[62] = unit == 0 ? VU0regsLowerOP_T3_10 : VU1regsLowerOP_T3_10;
			t[63] = unit == 0 ? VU0regsLowerOP_T3_11 : VU1regsLowerOP_T3_11;
			return t;
		}();

		// Entry 64 opens the second level. Everything above it stays unknown, as do gaps in the
		// list such as 25.
		static constexpr auto kLower = []
		{
			auto t = Filled<VUOp, 128>(kUnknown);
#define VU_PLACE_LOWER_OP(opcode, name) t[opcode] = unit == 0 ? VU0MI_##name : VU1MI_##name;
			VU_LOWER_FIRST_HALF_OPS(VU_PLACE_LOWER_OP)
#undef VU_PLACE_LOWER_OP
			t[64] = unit == 0 ? VU0LowerOP : VU1LowerOP;
			return t;
		}();
		// The step indexes this table and kLower with the same lower >> 25, so entry 64 must lead
		// to the record dispatcher of the same unit.
		static constexpr auto kRegsLower = []
		{
			auto t = Filled<VURegsOp, 128>(kRegsUnknown);
#define VU_PLACE_LOWER_RECORD(opcode, name) t[opcode] = unit == 0 ? VU0regsMI_##name : VU1regsMI_##name;
			VU_LOWER_FIRST_HALF_OPS(VU_PLACE_LOWER_RECORD)
#undef VU_PLACE_LOWER_RECORD
			t[64] = unit == 0 ? VU0regsLowerOP : VU1regsLowerOP;
			return t;
		}();
	};

	// The index of a second-level table: bits 10-6 (FD and T3 tables) or bits 5-0 (LowerOP).
	u32 Fd(int unit)
	{
		// Five bits give 0 to 31, so the index always fits a 32-entry table. An upper word ending
		// in 0x1FD has 0x3D in bits 5-0 and 7 in bits 10-6, which leads to ABS.
		return (vuRegs[unit].code >> 6) & 0x1F;
	}
	u32 Funct(int unit)
	{
		// Six bits give 0 to 63, exactly the size of a LowerOP table.
		return vuRegs[unit].code & 0x3F;
	}
} // namespace

// The two digits in each name are the table number in binary, so 10 means kFd[2]. The initialisers
// are constant expressions, so the tables are ready before any dynamic initialisation runs.
const std::array<VUOp, 32> VU0_UPPER_FD_00_TABLE = Tables<0>::kFd[0];
const std::array<VUOp, 32> VU0_UPPER_FD_01_TABLE = Tables<0>::kFd[1];
const std::array<VUOp, 32> VU0_UPPER_FD_10_TABLE = Tables<0>::kFd[2];
const std::array<VUOp, 32> VU0_UPPER_FD_11_TABLE = Tables<0>::kFd[3];
const std::array<VUOp, 32> VU1_UPPER_FD_00_TABLE = Tables<1>::kFd[0];
const std::array<VUOp, 32> VU1_UPPER_FD_01_TABLE = Tables<1>::kFd[1];
const std::array<VUOp, 32> VU1_UPPER_FD_10_TABLE = Tables<1>::kFd[2];
const std::array<VUOp, 32> VU1_UPPER_FD_11_TABLE = Tables<1>::kFd[3];
// Number and unit have to agree with the operation table of the same name; a mismatch would still
// compile, as the types are equal.
const std::array<VURegsOp, 32> VU0regs_UPPER_FD_00_TABLE = Tables<0>::kRegsFd[0];
const std::array<VURegsOp, 32> VU0regs_UPPER_FD_01_TABLE = Tables<0>::kRegsFd[1];
const std::array<VURegsOp, 32> VU0regs_UPPER_FD_10_TABLE = Tables<0>::kRegsFd[2];
const std::array<VURegsOp, 32> VU0regs_UPPER_FD_11_TABLE = Tables<0>::kRegsFd[3];
const std::array<VURegsOp, 32> VU1regs_UPPER_FD_00_TABLE = Tables<1>::kRegsFd[0];
const std::array<VURegsOp, 32> VU1regs_UPPER_FD_01_TABLE = Tables<1>::kRegsFd[1];
const std::array<VURegsOp, 32> VU1regs_UPPER_FD_10_TABLE = Tables<1>::kRegsFd[2];
const std::array<VURegsOp, 32> VU1regs_UPPER_FD_11_TABLE = Tables<1>::kRegsFd[3];

// Reached only through entries 60 to 63 of a LowerOP table, never from the first level.
const std::array<VUOp, 32> VU0LowerOP_T3_00_TABLE = Tables<0>::kT3[0];
const std::array<VUOp, 32> VU0LowerOP_T3_01_TABLE = Tables<0>::kT3[1];
const std::array<VUOp, 32> VU0LowerOP_T3_10_TABLE = Tables<0>::kT3[2];
const std::array<VUOp, 32> VU0LowerOP_T3_11_TABLE = Tables<0>::kT3[3];
const std::array<VUOp, 32> VU1LowerOP_T3_00_TABLE = Tables<1>::kT3[0];
const std::array<VUOp, 32> VU1LowerOP_T3_01_TABLE = Tables<1>::kT3[1];
const std::array<VUOp, 32> VU1LowerOP_T3_10_TABLE = Tables<1>::kT3[2];
const std::array<VUOp, 32> VU1LowerOP_T3_11_TABLE = Tables<1>::kT3[3];
const std::array<VURegsOp, 32> VU0regsLowerOP_T3_00_TABLE = Tables<0>::kRegsT3[0];
const std::array<VURegsOp, 32> VU0regsLowerOP_T3_01_TABLE = Tables<0>::kRegsT3[1];
const std::array<VURegsOp, 32> VU0regsLowerOP_T3_10_TABLE = Tables<0>::kRegsT3[2];
const std::array<VURegsOp, 32> VU0regsLowerOP_T3_11_TABLE = Tables<0>::kRegsT3[3];
const std::array<VURegsOp, 32> VU1regsLowerOP_T3_00_TABLE = Tables<1>::kRegsT3[0];
const std::array<VURegsOp, 32> VU1regsLowerOP_T3_01_TABLE = Tables<1>::kRegsT3[1];
const std::array<VURegsOp, 32> VU1regsLowerOP_T3_10_TABLE = Tables<1>::kRegsT3[2];
const std::array<VURegsOp, 32> VU1regsLowerOP_T3_11_TABLE = Tables<1>::kRegsT3[3];

// These hold pointers to the T3 dispatchers, not to the T3 tables, so each level costs one more
// indirect call.
const std::array<VUOp, 64> VU0LowerOP_TABLE = Tables<0>::kLowerOP;
const std::array<VUOp, 64> VU1LowerOP_TABLE = Tables<1>::kLowerOP;
const std::array<VURegsOp, 64> VU0regsLowerOP_TABLE = Tables<0>::kRegsLowerOP;
const std::array<VURegsOp, 64> VU1regsLowerOP_TABLE = Tables<1>::kRegsLowerOP;

// The first-level tables, whose addresses the step keeps in its per-unit traits.
const std::array<VUOp, 64> VU0_UPPER_OPCODE = Tables<0>::kUpper;
const std::array<VUOp, 64> VU1_UPPER_OPCODE = Tables<1>::kUpper;
const std::array<VUOp, 128> VU0_LOWER_OPCODE = Tables<0>::kLower;
const std::array<VUOp, 128> VU1_LOWER_OPCODE = Tables<1>::kLower;
const std::array<VURegsOp, 64> VU0regs_UPPER_OPCODE = Tables<0>::kRegsUpper;
const std::array<VURegsOp, 64> VU1regs_UPPER_OPCODE = Tables<1>::kRegsUpper;
const std::array<VURegsOp, 128> VU0regs_LOWER_OPCODE = Tables<0>::kRegsLower;
const std::array<VURegsOp, 128> VU1regs_LOWER_OPCODE = Tables<1>::kRegsLower;

// Each dispatcher hands over to its table's entry with nothing passed but the record.
void VU0_UPPER_FD_00()
{
	VU0_UPPER_FD_00_TABLE[Fd(0)]();
}
void VU0_UPPER_FD_01()
{
	VU0_UPPER_FD_01_TABLE[Fd(0)]();
}
void VU0_UPPER_FD_10()
{
	VU0_UPPER_FD_10_TABLE[Fd(0)]();
}
void VU0_UPPER_FD_11()
{
	VU0_UPPER_FD_11_TABLE[Fd(0)]();
}
// The VU1 dispatchers must read unit 1's code; with index 0 they would decode whatever VU0 handled
// last.
void VU1_UPPER_FD_00()
{
	VU1_UPPER_FD_00_TABLE[Fd(1)]();
}
void VU1_UPPER_FD_01()
{
	VU1_UPPER_FD_01_TABLE[Fd(1)]();
}
void VU1_UPPER_FD_10()
{
	VU1_UPPER_FD_10_TABLE[Fd(1)]();
}
void VU1_UPPER_FD_11()
{
	VU1_UPPER_FD_11_TABLE[Fd(1)]();
}
// Called while code holds the upper word, before the operation itself runs, so that stalls can be
// worked out in advance.
void VU0regs_UPPER_FD_00(_VURegsNum* r)
{
	VU0regs_UPPER_FD_00_TABLE[Fd(0)](r);
}
void VU0regs_UPPER_FD_01(_VURegsNum* r)
{
	VU0regs_UPPER_FD_01_TABLE[Fd(0)](r);
}
void VU0regs_UPPER_FD_10(_VURegsNum* r)
{
	VU0regs_UPPER_FD_10_TABLE[Fd(0)](r);
}
void VU0regs_UPPER_FD_11(_VURegsNum* r)
{
	VU0regs_UPPER_FD_11_TABLE[Fd(0)](r);
}
void VU1regs_UPPER_FD_00(_VURegsNum* r)
{
	VU1regs_UPPER_FD_00_TABLE[Fd(1)](r);
}
void VU1regs_UPPER_FD_01(_VURegsNum* r)
{
	VU1regs_UPPER_FD_01_TABLE[Fd(1)](r);
}
void VU1regs_UPPER_FD_10(_VURegsNum* r)
{
	VU1regs_UPPER_FD_10_TABLE[Fd(1)](r);
}
void VU1regs_UPPER_FD_11(_VURegsNum* r)
{
	VU1regs_UPPER_FD_11_TABLE[Fd(1)](r);
}

// Reached when bits 31-25 of the lower word are 64. Bits 5-0 then name an integer operation
// directly, such as 48 for IADD, or one of the T3 dispatchers.
void VU0LowerOP()
{
	VU0LowerOP_TABLE[Funct(0)]();
}
void VU1LowerOP()
{
	VU1LowerOP_TABLE[Funct(1)]();
}
// Follows the same path as the operation but earlier in the step; code is switched to the upper
// word in between and has to be set back before VU0LowerOP runs.
void VU0regsLowerOP(_VURegsNum* r)
{
	VU0regsLowerOP_TABLE[Funct(0)](r);
}
void VU1regsLowerOP(_VURegsNum* r)
{
	VU1regsLowerOP_TABLE[Funct(1)](r);
}
// Third and last lookup for a lower instruction: 64 in bits 31-25, 60 in bits 5-0, then bits 10-6,
// where 12 selects MOVE.
void VU0LowerOP_T3_00()
{
	VU0LowerOP_T3_00_TABLE[Fd(0)]();
}
void VU0LowerOP_T3_01()
{
	VU0LowerOP_T3_01_TABLE[Fd(0)]();
}
void VU0LowerOP_T3_10()
{
	VU0LowerOP_T3_10_TABLE[Fd(0)]();
}
void VU0LowerOP_T3_11()
{
	VU0LowerOP_T3_11_TABLE[Fd(0)]();
}
void VU1LowerOP_T3_00()
{
	VU1LowerOP_T3_00_TABLE[Fd(1)]();
}
void VU1LowerOP_T3_01()
{
	VU1LowerOP_T3_01_TABLE[Fd(1)]();
}
void VU1LowerOP_T3_10()
{
	VU1LowerOP_T3_10_TABLE[Fd(1)]();
}
// WAITP, at place 123, arrives here with 30 in bits 10-6, because 30 * 4 + 3 is 123.
void VU1LowerOP_T3_11()
{
	VU1LowerOP_T3_11_TABLE[Fd(1)]();
}
// The record pointer passes through all three levels unchanged, so the last handler fills the
// step's own record directly.
void VU0regsLowerOP_T3_00(_VURegsNum* r)
{
	VU0regsLowerOP_T3_00_TABLE[Fd(0)](r);
}
void VU0regsLowerOP_T3_01(_VURegsNum* r)
{
	VU0regsLowerOP_T3_01_TABLE[Fd(0)](r);
}
void VU0regsLowerOP_T3_10(_VURegsNum* r)
{
	VU0regsLowerOP_T3_10_TABLE[Fd(0)](r);
}
void VU0regsLowerOP_T3_11(_VURegsNum* r)
{
	VU0regsLowerOP_T3_11_TABLE[Fd(0)](r);
}
void VU1regsLowerOP_T3_00(_VURegsNum* r)
{
	VU1regsLowerOP_T3_00_TABLE[Fd(1)](r);
}
void VU1regsLowerOP_T3_01(_VURegsNum* r)
{
	VU1regsLowerOP_T3_01_TABLE[Fd(1)](r);
}
void VU1regsLowerOP_T3_10(_VURegsNum* r)
{
	VU1regsLowerOP_T3_10_TABLE[Fd(1)](r);
}
// For an index without an instruction, such as 31, the unknown record handler runs and the step
// goes on with an empty lower record.
void VU1regsLowerOP_T3_11(_VURegsNum* r)
{
	VU1regsLowerOP_T3_11_TABLE[Fd(1)](r);
}
