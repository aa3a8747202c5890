/*
 * Stores the address, word and simplify choice in statics first, because the instruction's printer
 * is passed only the output string.
 */
#include "wexlo/debugger/R5900Disassembler.h"

#include "wexlo/debugger/disasm/R5900Disasm.h"
#include "wexlo/emu/EE/R5900.h"

namespace R5900
{
	void disR5900Fasm(std::string& output, unsigned int code, unsigned int pc, bool simplify)
	{
		opcode_addr = pc;
		disasmOpcode = code;
		disSimplify = simplify;
		GetInstruction(code).disasm(output);
	}
} // namespace R5900
