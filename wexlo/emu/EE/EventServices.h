// What the EE's event test, reset, system-call hooks and hardware pages call of the units around the
// EE: the handlers of the EE events and the PlayStation graphics window (the IOP's side is the IOP's
// own, wexlo/emu/IOP/R3000A.h, and its blank edges are its root counters', IopCounters.h). The event
// handlers' units are not part of this library yet: these are their least forms
// (wexlo/emu/EE/EventServices.cpp), each recording its event and returning. The graphics window is the
// PS1 GPU bridge's EE side (wexlo/emu/IOP/IopPgif.cpp). The interrupt lines are the DMA controller's
// (Dmac.h).
#pragma once

#include "common/Types.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IOP/R3000A.h"

// The handlers of the EE events, by event number.
void vif0Interrupt();
void vif1Interrupt();
void gifInterrupt();
void vifMFIFOInterrupt();
void gifMFIFOInterrupt();
void vif0VUFinish();
void vif1VUFinish();

// The PS1 graphics interface's reset.
void pgifInit();
// The PlayStation graphics interface at 0x1000F300 .. 0x1000F3FF.
u32 PGIFr(int address);
void PGIFw(int address, u32 value);
void PGIFrQword(u32 address, void* data);
void PGIFwQword(u32 address, const void* data);

namespace EventServicesInternal
{
	// What the least forms saw since the last Clear: the events whose handlers ran, in order (the
	// first 64), and the calls of the others.
	struct Record
	{
		u8 handled[64];
		u32 handled_count;
	};
	const Record& Get();
	void Clear();
	// Called by every event handler with its event, after it recorded it (null for none): a test's
	// handler may schedule events from there.
	void SetHandlerHook(void (*hook)(EE_EventType event));
} // namespace EventServicesInternal
