// The bridge between the IOP's PS1 GPU ports (GP0, GP1 and DMA channel 2) and the EE's registers at
// 0x1000F300: a data FIFO (also the read-back path), a command FIFO, the PS1 GPU status, four
// information registers, a control register and channel 2's engine. The IOP side is declared with the
// IOP's devices (wexlo/emu/IOP/IopDevices.h), the EE side with the EE's services
// (wexlo/emu/EE/EventServices.h); what is below is for tests.
#pragma once

#include "common/Types.h"

namespace IopPgif
{
	inline constexpr s32 kDataFifoSize = 0x20000;
	inline constexpr s32 kCommandFifoSize = 8;
	// Zero-word linked-list nodes one fill step follows before it waits for the next fill request.
	inline constexpr int kHeadersPerFill = 256;

	s32 DataCount();
	s32 CommandCount();
	bool LinkedListActive();
	bool ToGpuActive();
	bool ToIopActive();
	u32 OldGp0Value();
} // namespace IopPgif
