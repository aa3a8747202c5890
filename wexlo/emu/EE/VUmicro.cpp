// The two interpreter drivers and the pointers to the drivers a machine runs.
#include "wexlo/emu/EE/VU.h"

#include "common/Console.h"

// Ties each driver object to its own register set, unit 0 or unit 1, for resets, start addresses
// and single steps. Both CpuVU pointers begin null, so they must be assigned before use.
InterpVU0 CpuIntVU0;
InterpVU1 CpuIntVU1;
BaseVUmicroCPU* CpuVU0 = nullptr;
BaseVUmicroCPU* CpuVU1 = nullptr;

InterpVU0::InterpVU0()
{
	unitIndex = 0;
	isInterpreter = true;
}

InterpVU1::InterpVU1()
{
	unitIndex = 1;
	isInterpreter = true;
}

namespace
{
	void ResetRings(VURegs& vu, const char* line)
	{
		Console.Warning("%s", line);
		vu.fmacPipe.head = vu.fmacPipe.tail = vu.fmacPipe.count = 0;
		vu.ialuPipe.head = vu.ialuPipe.tail = vu.ialuPipe.count = 0;
	}
} // namespace

void InterpVU0::Reset()
{
	ResetRings(vuRegs[0], "VU0 Int Reset");
}
void InterpVU1::Reset()
{
	ResetRings(vuRegs[1], "VU1 Int Reset");
}
void InterpVU0::SetStartPC(u32 startPC)
{
	vuRegs[0].startPc = startPC;
}
void InterpVU1::SetStartPC(u32 startPC)
{
	vuRegs[1].startPc = startPC;
}
void InterpVU0::Step()
{
	vu0Exec(&vuRegs[0]);
}

void InterpVU1::Step()
{
	// Exec masks TPC on entry for unit 0 only, so VU1's byte address has to be wrapped here.
	vuRegs[1].VI[VUReg::TPC].UL &= 0x3FFF;
	vu1Exec(&vuRegs[1]);
}
