// The IOP root counters: six timers (0 to 2 of 16 bits, 3 to 5 of 32 bits) that count IOP cycles,
// pixel-clock ticks, horizontal blanks or prescaled cycles, gated by the blanking signals, plus two
// records of the same shape that pace the SPU2 (every 768 cycles) and the USB (every millisecond).
// Counts are worked out from elapsed cycles when they are read or written; one next counter event
// tells the IOP core when to run psxRcntUpdate.
#pragma once

#include "common/Types.h"

#include <cstddef>

// One counter record. Saved raw in save states, so its layout is part of the state format.
struct psxCounter
{
	u64 count;
	u64 target;      // bit 36 set: the target is not armed
	u32 rate;        // IOP cycles per count; psxRcntCountsHBlanks means it counts horizontal blanks
	u32 interrupt;   // the I_STAT bit the counter raises
	u64 startCycle;  // the IOP cycle the next counts are measured from
	s32 deltaCycles; // the period of the SPU2 and USB records
	u32 mode;        // the mode register (low 16 bits)
	u8 repeatLatch;  // mode bit 6 as it was at the last re-arm of the interrupt request
	u8 toggleLatch;  // mode bit 7 likewise
	u8 reserved[6];
};
static_assert(sizeof(psxCounter) == 48);
static_assert(offsetof(psxCounter, count) == 0);
static_assert(offsetof(psxCounter, target) == 8);
static_assert(offsetof(psxCounter, rate) == 16);
static_assert(offsetof(psxCounter, interrupt) == 20);
static_assert(offsetof(psxCounter, startCycle) == 24);
static_assert(offsetof(psxCounter, deltaCycles) == 32);
static_assert(offsetof(psxCounter, mode) == 36);
static_assert(offsetof(psxCounter, repeatLatch) == 40);
static_assert(offsetof(psxCounter, toggleLatch) == 41);
static_assert(offsetof(psxCounter, reserved) == 42);

// The rate of a counter that counts horizontal blanks instead of cycles.
inline constexpr u32 psxRcntCountsHBlanks = 0x2001;
// Records 6 and 7: the SPU2's and the USB's ticks.
inline constexpr int psxRcntSpu2 = 6;
inline constexpr int psxRcntUsb = 7;

// The records as psxRcntInit leaves them at cycle 0 with the IOP's own clock: counters 0 to 5 count
// IOP cycles with no target armed, the SPU2 and USB ticks have their periods.
inline constexpr u64 psxRcntTargetOff = 1ull << 36;
inline constexpr psxCounter psxRcntResetState[8] = {
	{0, psxRcntTargetOff, 1, 0x10, 0, 0, 0x400, 0, 0, {}},
	{0, psxRcntTargetOff, 1, 0x20, 0, 0, 0x400, 0, 0, {}},
	{0, psxRcntTargetOff, 1, 0x40, 0, 0, 0x400, 0, 0, {}},
	{0, psxRcntTargetOff, 1, 0x4000, 0, 0, 0x400, 0, 0, {}},
	{0, psxRcntTargetOff, 1, 0x8000, 0, 0, 0x400, 0, 0, {}},
	{0, psxRcntTargetOff, 1, 0x10000, 0, 0, 0x400, 0, 0, {}},
	{0, 0, 768, 0, 0, 768, 8, 0, 0, {}},
	{0, 0, 36864, 0, 0, 36864, 8, 0, 0, {}},
};

// Defined here, as psxRegs is, so that the library's SPU2, which moves record 6 and the next counter
// event, needs nothing of the IOP's code. The IOP core runs psxRcntUpdate once its cycle reaches
// psxNextStartCounter + psxNextDeltaCounter. Until the IOP's reset schedules it no event is due, and
// every rate is one a counter can have, so that a counter looked at before then divides by no zero.
inline psxCounter psxCounters[8] = {psxRcntResetState[0], psxRcntResetState[1], psxRcntResetState[2], psxRcntResetState[3],
	psxRcntResetState[4], psxRcntResetState[5], psxRcntResetState[6], psxRcntResetState[7]};
inline u64 psxNextStartCounter;
inline s32 psxNextDeltaCounter = 0x7FFFFFFF;
// The blanking signals as the EE's video timing last set them (1 = in the blank).
extern u8 hBlanking;
extern u8 vBlanking;

// Resets the eight records at the current IOP cycle; the blanking signals stay as they are.
void psxRcntInit();
u16 psxRcntRcount16(int n);
u32 psxRcntRcount32(int n);
void psxRcntWcount16(int n, u16 value);
void psxRcntWcount32(int n, u32 value);
// Counters 0 to 2, and 3 to 5.
void psxRcntWmode16(int n, u32 value);
void psxRcntWmode32(int n, u32 value);
void psxRcntWtarget16(int n, u32 value);
void psxRcntWtarget32(int n, u32 value);
// Re-arms the interrupt request after a read of the mode register.
void psxRcntSetNewIntrMode(int n);
// The counter event: brings counters 0 to 5 up to date, fires what they reached, runs the SPU2, DEV9
// and USB ticks and schedules the next event.
void psxRcntUpdate();

// The blank edges, from the EE's video timing.
void psxHBlankStart();
void psxHBlankEnd();
void psxVBlankStart();
void psxVBlankEnd();
