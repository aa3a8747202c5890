// The COP2 operations: the decode tables name and cost them now, and each does nothing until the
// COP2 unit is part of this library.
#include "wexlo/emu/EE/R5900OpcodeImpl.h"

namespace R5900::Interpreter::OpcodeImpl
{
	void COP2() {}
	void LQC2() {}
	void SQC2() {}
} // namespace R5900::Interpreter::OpcodeImpl
