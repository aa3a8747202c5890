// The EE disassembler: one instruction word and its address to one line of assembly text.
//
// One thread at a time: the printers keep their state in process-wide statics without a lock
// (wexlo/debugger/disasm/R5900Disasm.h).
#pragma once

#include <string>

namespace R5900
{
	// Appends the text of `code` read from `pc`, in the shortened forms where `simplify` is set; no
	// address, word, padding or line end is added.
	void disR5900Fasm(std::string& output, unsigned int code, unsigned int pc, bool simplify);
} // namespace R5900
