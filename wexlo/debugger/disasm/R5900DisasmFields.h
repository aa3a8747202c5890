// The printers' own view of the word being printed: its fields and the addresses it names. Included only
// by the printers' sources.
#pragma once

#include "wexlo/debugger/disasm/R5900Disasm.h"

namespace R5900::DisasmFields
{
	inline u32 Rs()
	{
		return (disasmOpcode >> 21) & 0x1F;
	}
	inline u32 Rt()
	{
		return (disasmOpcode >> 16) & 0x1F;
	}
	inline u32 Rd()
	{
		return (disasmOpcode >> 11) & 0x1F;
	}
	inline u32 Sa()
	{
		return (disasmOpcode >> 6) & 0x1F;
	}
	inline u32 Funct()
	{
		return disasmOpcode & 0x3F;
	}
	inline u32 Imm16()
	{
		return disasmOpcode & 0xFFFF;
	}
	inline s32 SImm16()
	{
		return static_cast<s16>(disasmOpcode & 0xFFFF);
	}
	inline u32 Pc()
	{
		return static_cast<u32>(opcode_addr);
	}

	// The target of a PC-relative branch: the delay slot's address plus four times the offset, in 32 bits.
	inline u32 BranchTarget()
	{
		return Pc() + 4 + static_cast<u32>(SImm16()) * 4;
	}
} // namespace R5900::DisasmFields
