#include "wexlo/emu/Processors.h"

namespace
{
	void IopNothing() {}
	s32 IopExecuteBlock(s32) { return 0; }
	void IopClear(u32, u32) {}
} // namespace

R3000Acpu* psxCpu = nullptr;
// The IOP interpreter is not part of this library: its table runs nothing.
R3000Acpu psxInt = {IopNothing, IopNothing, IopExecuteBlock, IopClear, IopNothing};
