// What the DMA controller calls of the units around it that are not part of this library yet: the
// VIF channels' start entries. These are their least forms (wexlo/emu/EE/HwServices.cpp): every call
// is recorded.
#pragma once

#include "common/Types.h"

// ---- channel engines: the start entries ----------------------------------------------------------
void dmaVIF0();
void dmaVIF1();

namespace HwServicesInternal
{
	// The calls the least forms saw since the last Clear, by name in order (the first 64).
	struct Record
	{
		const char* calls[64];
		u32 call_count;
	};
	const Record& Get();
	void Clear();
	// Whether `name` was called, and how often.
	u32 Count(const char* name);
	// Called by every channel start entry with its channel (null for none).
	void SetStartHook(void (*hook)(u32 channel));
} // namespace HwServicesInternal
