// What the EE's event test, reset and system-call hooks call of the units around the EE: the
// interrupt and DMA controllers' interrupt lines, the handlers of the EE events, the counters' event,
// the IOP's event side and its BIOS parameters. Those units are not part
// of this library yet: these are their least forms (wexlo/emu/EE/EventServices.cpp). The interrupt
// lines read the registers in eeHw; each event handler records its event and returns; the counters'
// event parks the next counter event out of reach; the rest record that they ran.
#pragma once

#include "common/Types.h"
#include "wexlo/emu/EE/R5900.h"

// The interrupt controller's line (0x400 when INTC_STAT AND INTC_MASK is not 0) and the DMA
// controller's (0x800 when an unmasked DMAC_STAT bit, or bit 15, is set and the controller runs).
u32 intcInterrupt();
u32 dmacInterrupt();

inline constexpr u32 DMAC_CTRL = 0x1000E000;
inline constexpr u32 DMAC_ENABLER = 0x1000F520;

// The handlers of the EE events, by event number.
void vif0Interrupt();
void vif1Interrupt();
void gifInterrupt();
void ipu0Interrupt();
void ipu1Interrupt();
void EEsif0Interrupt();
void EEsif1Interrupt();
void SPRFROMinterrupt();
void SPRTOinterrupt();
void vifMFIFOInterrupt();
void gifMFIFOInterrupt();
void vif0VUFinish();
void vif1VUFinish();
void ipuCMDProcess();
void MTVUInterrupt();

// The root counters' event: the start cycle and delta of the next one, and its handler.
extern u32 nextDeltaCounter;
extern u64 nextStartCounter;
void rcntUpdate();

// The IOP's side of the event test: set while the EE runs the IOP (or by the IOP to ask for a run),
// its own event test, its reset (PSXCLK back to 36,864,000) and the PS1 graphics interface's reset.
extern bool iopEventAction;
void iopEventTest();
void psxReset();
void pgifInit();

// The BIOS module's parameter state the system-call hooks read and set, and the fill of the two
// parameter blocks from the user's settings (zeros here).
extern bool AllowParams1;
extern bool AllowParams2;
extern bool ParamsRead;
extern bool NoOSD;
extern u32 configParams1;
extern u8 configParams2[4];
void ReadOSDConfigParames();

namespace EventServicesInternal
{
	// What the least forms saw since the last Clear: the events whose handlers ran, in order (the
	// first 64), and the calls of the others.
	struct Record
	{
		u8 handled[64];
		u32 handled_count;
		u32 rcnt_updates;
		u32 iop_event_tests;
		u32 psx_resets;
		u32 pgif_inits;
		u32 osd_reads;
	};
	const Record& Get();
	void Clear();
	// Called by every event handler with its event, after it recorded it (null for none): a test's
	// handler may schedule events from there.
	void SetHandlerHook(void (*hook)(EE_EventType event));
} // namespace EventServicesInternal
