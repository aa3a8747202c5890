// The commands a memory card answers: the PS2 card commands that the SIO2 controller routes here and
// the byte-by-byte PS1 card protocol. Parameters come from the SIO2 in-queue, answers go to its
// out-queue; card storage is reached through the FileMcd_ functions.
#pragma once

#include "common/Types.h"

#include <cstddef>

// One card position's protocol state.
struct McdSlotState
{
	u8 terminator = 0x55; // ends every PS2 answer; 0x66 while an automatic eject is pending
	bool sectorValid = false;
	u32 sector = 0;
	u32 byteOffset = 0; // where the next read, write or erase happens, spare areas included
	u8 port = 0;
	u8 slot = 0;
	u64 ejectCountdown = 0; // frames left of a forced ejection; the card is absent meanwhile
};

// Indexed [port][slot]; `mcd` is the card the current command addresses.
extern McdSlotState mcds[2][4];
extern McdSlotState* mcd;
// Terminator 0x55, the record's own position, no ejection; `mcd` at port 0 slot 0.
void ResetMemcardSlots();

class MemoryCardProtocol
{
public:
	u64 ps1Position = 2;
	u8 ps1SectorHigh = 0;
	u8 ps1SectorLow = 0;
	u8 ps1Checksum = 0;
	u8 ps1ExpectedChecksum = 0;
	u8 ps1Buffer[128] = {};

	void The2bTerminator(size_t length);
	void ResetPS1State();

	void Probe();
	void ReadWriteEnd();
	void SetSector();
	void GetSpecs();
	void SetTerminator();
	void GetTerminator();
	void WriteData();
	void ReadData();
	void EraseBlock();

	u8 PS1Read(u8 data);
	u8 PS1State(u8 data);
	u8 PS1Write(u8 data);
	u8 PS1Pocketstation(u8 data);

private:
	// A PS1 card answers a PS2 command with zeros up to the command's length: true when it did.
	bool PS1Fail();
};

extern MemoryCardProtocol g_MemoryCardProtocol;
