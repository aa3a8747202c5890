// The IOP's FireWire controller, as far as IOP software needs one that answers: identification words,
// write-one-to-clear interrupt status and the PHY access word over 16 PHY register bytes. No bus
// traffic exists.
#include "wexlo/emu/IOP/IopFireWire.h"

#include "common/Console.h"
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/emu/IOP/IopDevices.h"
#include "wexlo/emu/IOP/R3000A.h"

u32* IopFireWire::image = nullptr;
u8 IopFireWire::phy[16] = {};

namespace
{
	u32*& s_fwregs = IopFireWire::image;
	u8 (&s_phyregs)[16] = IopFireWire::phy;

	constexpr u32 kIdentity = 0x8400;
	constexpr u32 kControl = 0x8408;
	constexpr u32 kFixedEight = 0x8410;
	constexpr u32 kPhyAccess = 0x8414;
	constexpr u32 kIntStatus0 = 0x8420;
	constexpr u32 kIntMask0 = 0x8424;
	constexpr u32 kIntStatus1 = 0x8428;
	constexpr u32 kIntStatus2 = 0x8430;
	constexpr u32 kVersion = 0x847C;

	constexpr u32 kPhyReadIrq = 1u << 30;

	u32& Reg(u32 offset)
	{
		// Offsets come masked to 16 bits, so every word lies inside the 64 KiB image.
		return s_fwregs[(offset & 0xFFFF) >> 2];
	}
} // namespace

void PHYRead()
{
	u32& access = Reg(kPhyAccess);
	const u32 reg = (access >> 24) & 0xF;
	access = (access & ~0x80000000u) | s_phyregs[reg] | (reg << 8);
	if (Reg(kIntMask0) & kPhyReadIrq)
	{
		Reg(kIntStatus0) |= kPhyReadIrq;
		fwIrq();
	}
}

u32 FWread32(u32 address)
{
	// A closed device answers nothing rather than reaching through a null image.
	if (!s_fwregs)
		return 0;
	const u32 offset = address & 0xFFFF;
	u32 value;
	switch (offset)
	{
		case kIdentity: value = 0xFFC00001; break;
		case kVersion: value = 0x10000001; break;
		default: value = Reg(offset); break;
	}
	DevCon.WriteLn("FW: read mem 0x%x: 0x%x", address, value);
	return value;
}

void FWwrite32(u32 address, u32 value)
{
	if (!s_fwregs)
		return;
	const u32 offset = address & 0xFFFF;
	switch (offset)
	{
		case kControl: Reg(offset) = value & ~(1u << 23); break;
		case kFixedEight: Reg(offset) = 8; break;
		case kPhyAccess:
			Reg(offset) = value;
			if (value & 0x40000000)
			{
				s_phyregs[(value >> 8) & 0xF] = static_cast<u8>(value);
				Reg(offset) = value & 0xBFFF0000;
			}
			else if (value & 0x80000000)
			{
				PHYRead();
			}
			break;
		case kIntStatus0:
		case kIntStatus1:
		case kIntStatus2: Reg(offset) &= ~value; break;
		default: Reg(offset) = value; break;
	}
	DevCon.WriteLn("FW: write mem 0x%x: 0x%x", address, value);
}

u8 FWphyRegister(int index)
{
	return s_phyregs[index & 0xF];
}
