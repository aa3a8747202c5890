// What the IOP core and its register pages call of the devices around it: the handlers of its
// scheduled events, the PlayStation GPU bridge (IopPgif.cpp) and MDEC (IopMdec.cpp), the IOP's DMA channels
// (IopDma.cpp), FireWire (IopFireWire.cpp) and the PlayStation BIOS hook (PsxBios.cpp); the root
// counters are in IopCounters.h. The event test notes every delivery here, so that the IOP's order of
// calls can be seen whichever unit handles an event; tests' device doubles note their calls too.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/IOP/IopCounters.h"
#include "wexlo/emu/IOP/R3000A.h"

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

// The IOP hardware registers' reset (wexlo/emu/IOP/IopHwPages.cpp).
void psxHwReset();

// The PlayStation GPU bridge: GP0/GP1 and DMA channel 2's registers, by physical address.
u32 psxGPUr(u32 address);
void psxGPUw(u32 address, u32 value);
u32 psxDma2GpuR(u32 address);
void psxDma2GpuW(u32 address, u32 value);

// The PlayStation MDEC: its two ports, its reset and DMA channels 0 (in) and 1 (out).
void mdecInit();
u32 mdecRead0();
u32 mdecRead1();
void mdecWrite0(u32 value);
void mdecWrite1(u32 value);
void psxDma0(u32 madr, u32 bcr, u32 chcr);
void psxDma1(u32 madr, u32 bcr, u32 chcr);

// FireWire's registers (0x1F808400 onward), by physical address.
u32 FWread32(u32 address);
void FWwrite32(u32 address, u32 value);

// The PlayStation BIOS's output watch (wexlo/emu/IOP/PsxBios.cpp): its reset, which pushes out
// unfinished text, and the look at a call about to enter 0xA0, 0xB0 or 0xC0 (always 0: the BIOS's
// own function runs).
void psxBiosReset();
int psxBiosCall();

namespace IopDevicesInternal
{
	// What the event test and the device doubles noted since the last Clear.
	struct Record
	{
		IopEventId handled[64]; // the events whose handlers ran, in order (the first 64)
		u32 handled_count;
		u32 cdvd_reads; // cdvdRead calls, and the latest register
		u32 cdvd_last_reg;
		// The calls a device double noted, with the values it took or gave, in order: the
		// function's name and its arguments (the first 256).
		struct Call
		{
			const char* name;
			u32 a;
			u32 b;
		};
		Call calls[256];
		u32 call_count;
	};
	const Record& Get();
	void Clear();
	// Called at every event's delivery, after it was noted and before its handler runs (null for
	// none): a test's hook may schedule events from there.
	void SetHandlerHook(void (*hook)(IopEventId event));
	// Notes a delivered event (the event test calls it) and a CDVD register read.
	void Handled(IopEventId event);
	void CdvdRead(u8 reg);
	void Called(const char* name, u32 a = 0, u32 b = 0);
} // namespace IopDevicesInternal
