// The VU processor providers and the VU memory reset.
#include "wexlo/emu/EE/VU.h"

#include <cstring>

InterpVU0 CpuIntVU0;
InterpVU1 CpuIntVU1;
BaseVUmicroCPU* CpuVU0 = nullptr;
BaseVUmicroCPU* CpuVU1 = nullptr;

void vuMemReset()
{
	for (VURegs& vu : vuRegs) {
		std::memset(vu.Mem, 0, vu.MemSize);
		std::memset(vu.Micro, 0, vu.MicroSize);
	}
}
