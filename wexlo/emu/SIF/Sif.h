// The SIF: three one-way FIFOs between the EE and the IOP, each driven from both ends by a DMA
// channel (SIF0 IOP to EE, SIF1 EE to IOP, SIF2 IOP to EE for the PlayStation graphics path), with
// the transfer loops both processors start, their completion events and the channels' save state.
#pragma once

#include "common/Types.h"

#include <cstddef>

// One SIF channel: its FIFO ring and both sides' progress. The order, widths and reserved bytes are
// the layout a save state stores.
struct sifChannelState
{
	static constexpr s32 kFifoWords = 128;

	u32 fifoData[kFifoWords];
	u32 fifoSpare[4]; // SIF0's filler words are copied through here
	s32 fifoReadPos;
	s32 fifoWritePos;
	s32 fifoCount;
	u8 eeEnd; // the EE side has seen the end of its chain
	u8 eeBusy;
	u8 reserved0[2];
	s32 eeCycles; // quadwords the EE side moved in this run
	u8 iopEnd;    // the IOP side is on its last block
	u8 iopBusy;
	u8 reserved1[2];
	s32 iopCycles;
	s32 iopFillWords; // SIF0: filler words due after the current IOP block
	s32 iopWordsLeft; // in the current IOP block
	u32 iopTag[4];    // word 0: IOP address in bits 0-23, bit 30 or 31 on the last block; word 1: count

	s32 Free() const { return kFifoWords - fifoCount; }
	// Copies n words into the ring at the write position (n <= Free()), or out of it at the read
	// position (n <= fifoCount), wrapping at word 127.
	void Write(const void* words, s32 n);
	void Read(void* words, s32 n);
};
static_assert(sizeof(sifChannelState) == 580);
static_assert(offsetof(sifChannelState, fifoData) == 0);
static_assert(offsetof(sifChannelState, fifoSpare) == 512);
static_assert(offsetof(sifChannelState, fifoReadPos) == 528);
static_assert(offsetof(sifChannelState, fifoWritePos) == 532);
static_assert(offsetof(sifChannelState, fifoCount) == 536);
static_assert(offsetof(sifChannelState, eeEnd) == 540);
static_assert(offsetof(sifChannelState, eeBusy) == 541);
static_assert(offsetof(sifChannelState, eeCycles) == 544);
static_assert(offsetof(sifChannelState, iopEnd) == 548);
static_assert(offsetof(sifChannelState, iopBusy) == 549);
static_assert(offsetof(sifChannelState, iopCycles) == 552);
static_assert(offsetof(sifChannelState, iopFillWords) == 556);
static_assert(offsetof(sifChannelState, iopWordsLeft) == 560);
static_assert(offsetof(sifChannelState, iopTag) == 564);

extern sifChannelState sif0, sif1, sif2;
// The SIF1 EE side is held by the DMA controller's stall control until D_STADR moves on.
extern u8 sif1_dma_stall;

// The EE side's start, when the DMA controller starts channel 5, 6 or 7.
void dmaSIF0();
void dmaSIF1();
void dmaSIF2();
// The transfer loops the IOP's channels 9 and 10 run once they marked their side busy.
void SIF0Dma();
void SIF1Dma();
// IOP events 2, 3 and 0: the IOP side's end.
void sif0Interrupt();
void sif1Interrupt();
void sif2Interrupt();
// EE events 5, 6 and 7: the EE side's end.
void EEsif0Interrupt();
void EEsif1Interrupt();
void EEsif2Interrupt();
// The EE's read of one SIF2 word: the word lands at 0x1000F3E0 of the EE's registers; always 1.
u32 ReadFifoSingleWord();
// Empties SIF0 and SIF1; SIF2 and the SIF1 stall are kept.
void sifReset();

// Whether a channel record loaded from outside could have been left by the transfer loops: ring
// positions 0 to 127, a count of 0 to 128, a 20-bit block count and at most 3 filler words.
bool sifChannelStateValid(const sifChannelState& state);
