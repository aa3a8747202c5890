// The hard disk on the ATA interface behind the SPEED chip, as the adapter reaches it. The disk is
// not part of this library yet: it answers as absent (no image opens, registers read 0, no DMA data
// phase is ever ready).
#pragma once

#include "common/Types.h"

#include <string>

class ATA
{
public:
	// A DMA data phase is ready to move through the FIFO.
	bool dmaReady = false;

	// 0 on success, -1 on failure.
	int Open(const std::string& path);
	void Close();

	u16 Read(u32 addr, int width);
	void Write(u32 addr, u16 value, int width);

	// The DMA data phase: the bytes moved of `len`.
	int ReadDMAToFIFO(u8* dst, int len);
	int WriteDMAFromFIFO(u8* src, int len);

	void Async(u32 cycles);
	// The interface reset from SPD_R_IF_CTRL.
	void ATA_HardReset();
};
