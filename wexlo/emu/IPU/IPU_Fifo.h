// The IPU's two 8-quadword FIFOs. Positions are in words and always multiples of 4; neither FIFO
// keeps its own count: the input's is g_BP.IFC, the output's IPU_CTRL.OFC.
#pragma once

#include "common/Types.h"

struct IPU_Fifo_Input
{
	alignas(16) u32 data[32];
	s32 read_pos;
	s32 write_pos;
	u32 _pad[2];

	// Takes up to `qwc` quadwords, as many as there is room for; the count taken.
	int write(const u32* src, int qwc);
	// One quadword into `dst`: 1, or 0 when empty. Running low asks the to-IPU channel for more.
	int read(void* dst);
	// Empties the FIFO and asks for data.
	void clear();
};

struct IPU_Fifo_Output
{
	alignas(16) u32 data[32];
	s32 read_pos;
	s32 write_pos;
	u32 _pad[2];

	// Takes up to `qwc` quadwords, as many as there is room for; the count taken. The from-IPU
	// channel, when running, is told.
	u32 write(const u32* src, u32 qwc);
	// Exactly `qwc` quadwords into `dst` (the caller sees that the FIFO holds them).
	void read(void* dst, u32 qwc);
	// One quadword from the read position on, without touching the count.
	void readQuadword(u32* dst);
	void clear();
};

struct IPU_Fifo
{
	IPU_Fifo_Input in;
	IPU_Fifo_Output out;

	// Zeroes both FIFOs and their positions, and nothing else.
	void init();
	// Empties both, with the counts in the registers.
	void clear();
};
static_assert(sizeof(IPU_Fifo_Input) == 144);
static_assert(sizeof(IPU_Fifo) == 288);
