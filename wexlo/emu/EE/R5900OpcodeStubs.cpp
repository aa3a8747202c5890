// The operations whose bodies belong to the COP0, COP2 and data-cache units: the decode tables name
// and cost them now, and each does nothing until its unit is part of this library.
#include "wexlo/emu/EE/R5900OpcodeImpl.h"

namespace R5900::Interpreter::OpcodeImpl
{
	void COP2() {}
	void CACHE() {}
	void LQC2() {}
	void SQC2() {}
	void MFC0() {}
	void MTC0() {}
	void BC0F() {}
	void BC0T() {}
	void BC0FL() {}
	void BC0TL() {}
	void TLBR() {}
	void TLBWI() {}
	void TLBWR() {}
	void TLBP() {}
	void ERET() {}
	void EI() {}
	void DI() {}
} // namespace R5900::Interpreter::OpcodeImpl
