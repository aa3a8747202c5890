// The VU processor providers and the VU memory reset.
#include "wexlo/emu/EE/VU.h"

#include <cstring>

InterpVU0 CpuIntVU0;
InterpVU1 CpuIntVU1;
BaseVUmicroCPU* CpuVU0 = nullptr;
BaseVUmicroCPU* CpuVU1 = nullptr;

namespace
{
	VUInternal::MicroCalls s_micro_calls;
} // namespace

void _vu0FinishMicro() { s_micro_calls.finishes++; }

void vu0ExecMicro(u32 address)
{
	s_micro_calls.starts++;
	s_micro_calls.last_start = address;
}

const VUInternal::MicroCalls& VUInternal::GetMicroCallsForTest() { return s_micro_calls; }
void VUInternal::ClearMicroCallsForTest() { s_micro_calls = {}; }

void vuMemReset()
{
	for (VURegs& vu : vuRegs) {
		std::memset(vu.Mem, 0, vu.MemSize);
		std::memset(vu.Micro, 0, vu.MicroSize);
	}
}
