// What the IOP core calls of the devices around it: the handlers of its scheduled events, the root
// counters' update, the PlayStation BIOS hook and the IRX import hook. Those units are not part of
// this library yet: these are their least forms (they do nothing; the CDVD drive's and the
// PlayStation CD-ROM controller's are their own, in wexlo/emu/CDVD). The event test notes every
// delivery, so that the IOP's order of calls can be seen whichever unit handles an event.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/IOP/R3000A.h"

// SIF DMA ends.
void sif0Interrupt();
void sif1Interrupt();
void sif2Interrupt();
// IOP DMA channels 11 and 12.
void psxDMA11Interrupt();
void psxDMA12Interrupt();
// The CDVD drive and the PlayStation CD-ROM controller.
void cdvdActionInterrupt();
void cdvdReadInterrupt();
void cdvdSectorReady();
void cdrInterrupt();
void cdrReadInterrupt();
// The CDVD registers, by number (0..255).
u8 cdvdRead(u8 reg);
void cdvdWrite(u8 reg, u8 value);
// The DEV9 and USB events' handlers (the interrupt controller's side).
void dev9Interrupt();
void usbInterrupt();

// The IOP root counters: the start and delta of their next event, and its handler.
extern u64 psxNextStartCounter;
extern s32 psxNextDeltaCounter;
void psxRcntUpdate();

// The IOP hardware registers' reset.
void psxHwReset();
// The PlayStation BIOS services: their reset and the call at 0xA0, 0xB0 and 0xC0.
void psxBiosReset();
void psxBiosCall();
// The IRX import hook: the import table of the stub at `pc` and the call of its entry `index`;
// non-zero when the call was handled (v0 and pc set).
namespace R3000A
{
	u32 irxImportTableAddr(u32 pc);
	int irxImportExec(u32 importTable, u16 index);
} // namespace R3000A

namespace IopDevicesInternal
{
	// What the least forms saw since the last Clear.
	struct Record
	{
		IopEventId handled[64]; // the events whose handlers ran, in order (the first 64)
		u32 handled_count;
		u32 rcnt_updates;
		u32 bios_calls;
		u32 bios_call_pc; // pc at the latest BIOS call
		u32 import_calls;
		u32 import_table; // arguments of the latest import call
		u16 import_index;
		u32 hw_resets;
		u32 cdvd_reads; // cdvdRead calls, and the latest register
		u32 cdvd_last_reg;
	};
	const Record& Get();
	void Clear();
	// Called at every event's delivery, after it was noted and before its handler runs (null for
	// none): a test's hook may schedule events from there.
	void SetHandlerHook(void (*hook)(IopEventId event));
	// What the import hook answers (0: not handled); when non-zero it also sets pc to ra as a
	// handled call does.
	void SetImportResult(int result);
	// Notes a delivered event (the event test calls it) and a CDVD register read.
	void Handled(IopEventId event);
	void CdvdRead(u8 reg);
} // namespace IopDevicesInternal
