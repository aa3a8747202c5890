// What the expression units and the guardian reach of the machine, for a program without it: the
// IOP's registrations of the guardian (kept, never called here) and the EE's instruction look-up, which
// only a memory operand at pc needs, so reaching it is a fault of the test.
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IOP/IopBios.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <cstdlib>

namespace
{
	void (*s_irx_clearer)() = nullptr;
	R3000A::IrxSymbolWriter s_irx_writer = nullptr;
} // namespace

void R3000A::SetIrxModuleClearer(void (*clear)())
{
	s_irx_clearer = clear;
}

void R3000A::SetIrxSymbolWriter(IrxSymbolWriter writer)
{
	s_irx_writer = writer;
}

const R5900::OpcodeRecord& R5900::GetInstruction(u32)
{
	std::abort();
}
