// What the EE's event test, reset, system-call hooks and hardware pages call of the units around the
// EE: the handlers of the EE events and the PlayStation graphics window (the IOP's side is the IOP's
// own, wexlo/emu/IOP/R3000A.h, and its blank edges are its root counters', IopCounters.h). The graphics
// window is the PS1 GPU bridge's EE side (wexlo/emu/IOP/IopPgif.cpp). The interrupt lines are the DMA controller's
// (Dmac.h).
#pragma once

#include "common/Types.h"
#include "wexlo/emu/EE/Dmac.h"
#include "wexlo/emu/EE/R5900.h"
#include "wexlo/emu/IOP/R3000A.h"

// The handlers of the EE events, by event number (the VIF units' are the VIF's, Vif.h).
void gifInterrupt();
void gifMFIFOInterrupt();

// The PS1 graphics interface's reset.
void pgifInit();
// The PlayStation graphics interface at 0x1000F300 .. 0x1000F3FF.
u32 PGIFr(int address);
void PGIFw(int address, u32 value);
void PGIFrQword(u32 address, void* data);
void PGIFwQword(u32 address, const void* data);
