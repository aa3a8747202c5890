// The function scanner: cuts a range of EE code without symbols into functions (named "z_un_" and
// their address, sized, hashed, marked when they seem not to return), and the instruction classes it
// and the stack walk read off the opcode tables' flags.
#pragma once

#include "common/MemoryInterface.h"
#include "common/Types.h"

namespace ccc
{
	class SymbolDatabase;
}

namespace MIPSAnalyst
{
	inline constexpr u32 INVALIDTARGET = 0xFFFFFFFF;

	// Adds the functions of [start, end) to the database; functions it already holds are kept and
	// jumped over.
	void ScanForFunctions(ccc::SymbolDatabase& database, MemoryInterface& memory, u32 start, u32 end, bool generate_hashes);

	// An instruction at or after `from` that branches back into [known_start, known_end], or
	// INVALIDTARGET.
	u32 ScanAheadForJumpback(u32 from, u32 known_start, u32 known_end, MemoryInterface& memory);

	// The target of a conditional branch that does not link (coprocessor branches included), else
	// INVALIDTARGET.
	u32 GetBranchTarget(u32 address, u32 word);
	// The target of J or JAL, else INVALIDTARGET.
	u32 GetJumpTarget(u32 address, u32 word);
	// Where a plain conditional branch certainly goes (its target when always taken, past its delay
	// slot when never taken), else INVALIDTARGET.
	u32 GetSureBranchTarget(u32 address, u32 word);

	// jr ra, jalr with ra as the jump register, and any other control transfer through register 31.
	bool IsReturnLike(u32 word);
	// A store of ra relative to sp.
	bool IsRAStore(u32 word);
	// An add-immediate to sp from sp.
	bool IsStackAdjust(u32 word);
	// An add-immediate of any registers.
	bool IsAddImmediate(u32 word);
} // namespace MIPSAnalyst
