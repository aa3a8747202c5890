#include "Processors.h"

namespace
{
	void IopNothing() {}
	s32 IopExecuteBlock(s32) { return 0; }
	void IopClear(u32, u32) {}
	void EeNothing() {}
	void EeClear(u32, u32) {}
} // namespace

R5900cpu intCpu = {EeNothing, EeNothing, EeNothing, EeNothing, EeNothing, EeNothing, EeNothing, EeClear};
InterpVU0 CpuIntVU0;
InterpVU1 CpuIntVU1;

R5900cpu* Cpu = nullptr;
R3000Acpu* psxCpu = nullptr;
// The IOP interpreter is not part of this library: its table runs nothing.
R3000Acpu psxInt = {IopNothing, IopNothing, IopExecuteBlock, IopClear, IopNothing};
BaseVUmicroCPU* CpuVU0 = nullptr;
BaseVUmicroCPU* CpuVU1 = nullptr;
