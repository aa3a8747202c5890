// What the DMA controller and the FIFO windows call of the units around them that are not part of
// this library yet: the channel engines' start entries and the VIF command processors. These are their
// least forms (wexlo/emu/EE/HwServices.cpp): the command processors keep what they were given, and
// every call is recorded.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/GIF/Gif_Unit.h"

// ---- channel engines: the start entries ----------------------------------------------------------
void dmaVIF0();
void dmaVIF1();

// ---- VIF -----------------------------------------------------------------------------------------
// The VIF FIFO windows (wexlo/emu/EE/FiFo.cpp) feed the command processors four words at a time.
bool VIF0transfer(u32* data, int size, bool TTE);
bool VIF1transfer(u32* data, int size, bool TTE);
// What the FIFO windows read of a VIF's command state: an interrupt offset is pending, and the
// pipeline state (VIF_STAT bits 0-1) the command processor is in.
struct VifCommandState
{
	bool irq_offset_pending;
	u32 pipeline_state;
};
extern VifCommandState vif0Command, vif1Command;


namespace HwServicesInternal
{
	// The calls the least forms saw since the last Clear, by name in order (the first 64), and the
	// quadwords the command processors were given (the first 16 per VIF).
	struct Record
	{
		const char* calls[64];
		u32 call_count;
		u128 vif0_fifo[16];
		u32 vif0_fifo_count;
		u128 vif1_fifo[16];
		u32 vif1_fifo_count;
	};
	const Record& Get();
	void Clear();
	// Whether `name` was called, and how often.
	u32 Count(const char* name);
	// Called by every channel start entry with its channel (null for none).
	void SetStartHook(void (*hook)(u32 channel));
} // namespace HwServicesInternal
