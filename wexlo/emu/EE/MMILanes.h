// The multimedia unit's lane operations, rd = f(rs, rt, sa), each in the host's 128-bit vector form
// that the interpreter runs and in a plain per-lane form that states the same result lane by lane.
#pragma once

#include "wexlo/emu/EE/R5900.h"

#include <span>

namespace R5900::MMILanes
{
	// Writes the result into `rd`, which may be `rs` or `rt` itself. PLZCW keeps rd's upper
	// doubleword, so `rd` is also read.
	using LaneFunction = void (*)(GPR_reg& rd, const GPR_reg& rs, const GPR_reg& rt, u32 sa);

	struct LaneOperation
	{
		const char* name;
		LaneFunction vector;
		LaneFunction scalar;
	};

	// Every lane operation of the unit, by its instruction name.
	std::span<const LaneOperation> Operations();
	// The operation named `name`, or null.
	const LaneOperation* Find(const char* name);
} // namespace R5900::MMILanes
