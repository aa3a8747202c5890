// The memory-card commands. Every PS2 answer ends in 0x2B and the card's terminator; the PS1 protocol
// answers one byte per byte received, its position counting from the command byte.
#include "wexlo/emu/SIO/Memcard/MemoryCardProtocol.h"

#include "common/Console.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/SIO/Sio.h"

#include <cstring>
#include <vector>

// Storage calls take their port, slot and offset from the record `mcd` points at, so it has to
// point at the addressed card before a command runs. SetSector places the byte offset, and the PS2
// reads and writes that follow move it on.
McdSlotState mcds[2][4];
McdSlotState* mcd = &mcds[0][0];
MemoryCardProtocol g_MemoryCardProtocol;

namespace
{
	// A parameter the host did not send reads as 0.
	u8 TakeIn()
	{
		if (g_Sio2FifoIn.empty())
			return 0;
		const u8 b = g_Sio2FifoIn.front();
		g_Sio2FifoIn.pop_front();
		return b;
	}

	void Out(u8 b)
	{
		g_Sio2FifoOut.push_back(b);
	}

	constexpr u32 PS1_SECTOR_SIZE = 128;
	constexpr u32 PS1_SECTORS = 0x400;
} // namespace

void ResetMemcardSlots()
{
	for (u32 port = 0; port < 2; port++)
	{
		for (u32 slot = 0; slot < 4; slot++)
		{
			McdSlotState& s = mcds[port][slot];
			s.terminator = 0x55;
			s.port = static_cast<u8>(port);
			s.slot = static_cast<u8>(slot);
			s.ejectCountdown = 0;
		}
	}
	mcd = &mcds[0][0];
}

// Bytes already queued count towards the length: with an empty queue, length 4 gives 00 00 2B and
// the terminator, and length 9 gives seven zeros first.
void MemoryCardProtocol::The2bTerminator(size_t length)
{
	while (g_Sio2FifoOut.size() + 2 < length)
		Out(0x00);
	Out(0x2B);
	Out(mcd->terminator);
}

void MemoryCardProtocol::ResetPS1State()
{
	// The handlers' first step is position 2, so this must run before each new PS1 command, or the
	// next one would resume in the middle of the sequence.
	ps1Position = 2;
	ps1SectorHigh = 0;
	ps1SectorLow = 0;
	ps1Checksum = 0;
	ps1ExpectedChecksum = 0;
	std::memset(ps1Buffer, 0, sizeof(ps1Buffer));
}

bool MemoryCardProtocol::PS1Fail()
{
	// With a transfer length of 0 there is nothing to fill, so the caller goes on with its PS2
	// answer even for a PS1 card.
	if (!FileMcd_IsPSX(mcd->port, mcd->slot) || g_Sio2.transferLength == 0)
		return false;
	while (g_Sio2FifoOut.size() < g_Sio2.transferLength)
		Out(0x00);
	return true;
}

void MemoryCardProtocol::Probe()
{
	if (PS1Fail())
		return;
	if (FileMcd_IsPresent(mcd->port, mcd->slot))
	{
		The2bTerminator(4);
	}
	else
	{
		for (int i = 0; i < 4; i++)
			Out(0xFF);
	}
}

void MemoryCardProtocol::ReadWriteEnd()
{
	if (PS1Fail())
		return;
	The2bTerminator(4);
}

void MemoryCardProtocol::SetSector()
{
	if (PS1Fail())
		return;
	u8 bytes[4];
	u8 x = 0;
	for (u8& b : bytes)
	{
		b = TakeIn();
		x ^= b;
	}
	const u8 check = TakeIn();
	mcd->sectorValid = x == check;
	if (!mcd->sectorValid)
	{
		Console.Warning(
			"%s() Warning! Memcard sector checksum failed! (Expected %02X != Actual %02X) Please report to the WEXLO team!",
			"SetSector", check, x);
	}
	// The number arrives lowest byte first: 05 01 00 00 is sector 0x105 (261), with check byte 05
	// ^ 01 = 04.
	mcd->sector = u32{bytes[0]} | u32{bytes[1]} << 8 | u32{bytes[2]} << 16 | u32{bytes[3]} << 24;
	McdSizeInfo info{};
	// Stands as the sector size if the size query leaves the field alone.
	info.SectorSize = 512;
	FileMcd_GetSizeInfo(mcd->port, mcd->slot, &info);
	// Each sector is followed by 16 spare bytes, so with 512-byte sectors sector 261 starts at 528
	// * 261 = 137808.
	mcd->byteOffset = (u32{info.SectorSize} + 16) * mcd->sector;
	The2bTerminator(9);
}

void MemoryCardProtocol::GetSpecs()
{
	if (PS1Fail())
		return;
	McdSizeInfo info{};
	FileMcd_GetSizeInfo(mcd->port, mcd->slot, &info);
	Out(0x2B);
	Out(info.SectorSize & 0xFF);
	Out(info.SectorSize >> 8);
	Out(info.EraseBlockSizeInSectors & 0xFF);
	Out(info.EraseBlockSizeInSectors >> 8);
	for (int i = 0; i < 4; i++)
		Out(static_cast<u8>(info.McdSizeInSectors >> (8 * i)));
	Out(info.Xor);
	Out(mcd->terminator);
}

void MemoryCardProtocol::SetTerminator()
{
	if (PS1Fail())
		return;
	// Stored before answering, so this answer already ends in the new terminator.
	mcd->terminator = TakeIn();
	Out(0x00);
	Out(0x2B);
	Out(mcd->terminator);
}

void MemoryCardProtocol::GetTerminator()
{
	if (PS1Fail())
		return;
	Out(0x2B);
	// The first copy is the value asked for, the second the usual end of the answer.
	Out(mcd->terminator);
	Out(mcd->terminator);
}

void MemoryCardProtocol::WriteData()
{
	if (PS1Fail())
		return;
	Out(0x00);
	Out(0x2B);
	const u8 count = TakeIn();
	u8 data[256];
	u8 x = 0;
	for (u32 i = 0; i < count; i++)
	{
		data[i] = TakeIn();
		x ^= data[i];
		// One zero per byte taken in, which makes the whole answer count + 4 bytes long.
		Out(0x00);
	}
	FileMcd_Save(mcd->port, mcd->slot, data, mcd->byteOffset, count);
	Out(x);
	Out(mcd->terminator);
	// Lets a sector be written in pieces without another SetSector: four writes of 128 and one of
	// 16 advance 528 bytes, to the next 512-byte sector.
	mcd->byteOffset += count;
	// FileMcd_Swap refuses to swap the cards while this mark lasts.
	MemcardBusy::SetBusy();
}

void MemoryCardProtocol::ReadData()
{
	if (PS1Fail())
		return;
	const u8 count = TakeIn();
	Out(0x00);
	Out(0x2B);
	// Zeroed so that bytes the storage does not fill go out as 0.
	u8 data[256] = {};
	FileMcd_Read(mcd->port, mcd->slot, data, mcd->byteOffset, count);
	u8 x = 0;
	for (u32 i = 0; i < count; i++)
	{
		Out(data[i]);
		x ^= data[i];
	}
	Out(x);
	Out(mcd->terminator);
	mcd->byteOffset += count;
}

void MemoryCardProtocol::EraseBlock()
{
	if (PS1Fail())
		return;
	FileMcd_EraseBlock(mcd->port, mcd->slot, mcd->byteOffset);
	The2bTerminator(4);
	MemcardBusy::SetBusy();
}

u8 MemoryCardProtocol::PS1Read(u8 data)
{
	if (!FileMcd_IsPresent(mcd->port, mcd->slot))
		return 0xFF;

	u8 ret = 0x00;
	bool last = false;
	switch (ps1Position)
	{
		case 2: ret = 0x5A; break;
		case 3: ret = 0x5D; break;
		case 4: ps1SectorHigh = data; break;
		case 5:
			ps1SectorLow = data;
			mcd->sector = u32{ps1SectorHigh} * 256 + ps1SectorLow;
			mcd->sectorValid = ps1SectorHigh < 4;
			// PS1 sectors have no spare area: high 1, low 2 is sector 258, at byte 33024.
			mcd->byteOffset = mcd->sector * PS1_SECTOR_SIZE;
			break;
		case 6: ret = 0x5C; break;
		case 7: ret = 0x5D; break;
		case 8: ret = ps1SectorHigh; break;
		case 9: ret = ps1SectorLow; break;
		case 138: ret = ps1Checksum; break;
		case 139:
			ret = 0x47;
			last = true;
			break;
		default:
			if (ps1Position >= 10 && ps1Position <= 137)
			{
				// The whole sector is fetched once, at the first data byte; the checksum starts
				// from the two address bytes and is complete when position 138 sends it.
				if (ps1Position == 10)
				{
					ps1Checksum = ps1SectorHigh ^ ps1SectorLow;
					FileMcd_Read(mcd->port, mcd->slot, ps1Buffer, mcd->byteOffset, PS1_SECTOR_SIZE);
				}
				ret = ps1Buffer[ps1Position - 10];
				ps1Checksum ^= ret;
			}
			else
			{
				// Past the end of the command: nothing more to say.
				g_Sio0.SetAcknowledge(false);
				return 0xFF;
			}
			break;
	}
	// The acknowledge asks the host for another byte, so it is withheld on the last one.
	g_Sio0.SetAcknowledge(!last);
	ps1Position++;
	return ret;
}

u8 MemoryCardProtocol::PS1State(u8 data)
{
	Console.Error("%s(%02X) I do not exist, please change that ASAP.", "PS1State", data);
	return 0x00;
}

u8 MemoryCardProtocol::PS1Write(u8 data)
{
	if (ps1Position > 137)
	{
		g_Sio0.SetAcknowledge(false);
		return 0xFF;
	}
	MemcardBusy::SetBusy();
	u8 ret = 0x00;
	bool last = false;
	switch (ps1Position)
	{
		case 2: ret = 0x5A; break;
		case 3: ret = 0x5D; break;
		case 4: ps1SectorHigh = data; break;
		case 5:
			ps1SectorLow = data;
			mcd->sector = u32{ps1SectorHigh} * 256 + ps1SectorLow;
			mcd->sectorValid = mcd->sector < PS1_SECTORS;
			mcd->byteOffset = mcd->sector * PS1_SECTOR_SIZE;
			break;
		case 134: ps1ExpectedChecksum = data; break;
		case 135: ret = 0x5C; break;
		case 136: ret = 0x5D; break;
		case 137:
			last = true;
			if (!mcd->sectorValid)
				ret = 0xFF;
			else if (ps1ExpectedChecksum == ps1Checksum)
			{
				// Storage is touched only here, after all 128 bytes and the checksum have arrived,
				// so a command broken off earlier leaves the card unchanged.
				FileMcd_Save(mcd->port, mcd->slot, ps1Buffer, mcd->byteOffset, PS1_SECTOR_SIZE);
				ret = 0x47;
			}
			else
				ret = 0x4E;
			break;
		default:
			// Positions 6 to 133 carry the data, into buffer indexes 0 to 127. The checksum must
			// be seeded before the first byte is mixed in.
			if (ps1Position == 6)
				ps1Checksum = ps1SectorHigh ^ ps1SectorLow;
			ps1Buffer[ps1Position - 6] = data;
			ps1Checksum ^= data;
			break;
	}
	g_Sio0.SetAcknowledge(!last);
	ps1Position++;
	return ret;
}

u8 MemoryCardProtocol::PS1Pocketstation(u8)
{
	g_Sio0.SetAcknowledge(false);
	return 0x00;
}
