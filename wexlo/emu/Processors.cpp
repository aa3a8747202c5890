#include "wexlo/emu/Processors.h"

namespace
{
	void IopNothing() {}
	s32 IopExecuteBlock(s32) { return 0; }
	void IopClear(u32, u32) {}
} // namespace

IopCpuProvider* psxCpu = nullptr;
// The IOP interpreter is not part of this library: its table runs nothing.
IopCpuProvider psxInt = {IopNothing, IopNothing, IopExecuteBlock, IopClear, IopNothing};
