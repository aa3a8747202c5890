// The hard disk answering as absent: no image opens, so the adapter switches HddEnable off; its
// registers read 0 and no DMA data phase becomes ready.
#include "wexlo/emu/DEV9/ATA.h"

int ATA::Open(const std::string&)
{
	return -1;
}

void ATA::Close() {}

u16 ATA::Read(u32, int)
{
	return 0;
}

void ATA::Write(u32, u16, int) {}

int ATA::ReadDMAToFIFO(u8*, int)
{
	return 0;
}

int ATA::WriteDMAFromFIFO(u8*, int)
{
	return 0;
}

void ATA::Async(u32) {}

void ATA::ATA_HardReset() {}
