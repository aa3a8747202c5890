// The adapter's register window: the decode of every access into the ATA, SPEED, Ethernet and
// FLASH blocks, the register file behind the rest, and the interrupt causes.
#include "wexlo/emu/DEV9/DEV9.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/DEV9/ATA.h"
#include "wexlo/emu/DEV9/DEV9Internal.h"
#include "wexlo/emu/IOP/IOP.h"

// The single record behind every handler here. DEV9init destroys and rebuilds it in place, so its
// address stays the same across restarts.
dev9Struct dev9;

namespace
{
	bool Enabled()
	{
		return EmuConfig.DEV9.EthEnable || EmuConfig.DEV9.HddEnable;
	}

	// Clearing the low five bits leaves the block's base: 0x1000005C becomes 0x10000040 and
	// matches, while 0x10000060 does not.
	bool IsAta(u32 addr)
	{
		return (addr & ~0x1Fu) == Dev9Reg::AtaBase;
	}

	// Covers 0x10000000 to 0x100000FF, which includes the ATA block, so callers must test IsAta
	// first or disk registers would go to the SPEED handlers.
	bool IsSpeed(u32 addr)
	{
		return (addr >> 8) == (Dev9Reg::Rev >> 8);
	}

	bool IsSmap(u32 addr)
	{
		return addr >= Dev9Reg::SmapStart && addr < Dev9Reg::FlashBase;
	}

	bool IsFlash(u32 addr)
	{
		return (addr & ~0x1Fu) == Dev9Reg::FlashBase;
	}

	// The value the probe at 0x1F80146E reads.
	constexpr u16 kProbeValue = 50;
} // namespace

u32 Dev9Internal::ReadRegisterFile(u32 addr, int bytes)
{
	u32 value = 0;
	// The index is masked for each byte, so two bytes at 0xFFFF come from 0xFFFF and then 0x0000.
	// Four bytes is the limit, as a fifth would shift by 32.
	for (int i = 0; i < bytes; i++)
		value |= static_cast<u32>(dev9.registerFile[(addr + i) & 0xFFFF]) << (8 * i);
	return value;
}

void Dev9Internal::WriteRegisterFile(u32 addr, u32 value, int bytes)
{
	for (int i = 0; i < bytes; i++)
		dev9.registerFile[(addr + i) & 0xFFFF] = static_cast<u8>(value >> (8 * i));
}

void DEV9async(u32 cycles)
{
	smap_async(cycles);
	// The disk exists only from DEV9init to DEV9shutdown.
	if (dev9.ata)
		dev9.ata->Async(cycles);
}

// A cause outside the mask stays latched in intrStat, so enabling it later makes this true without
// a new event.
bool DEV9irqHandler()
{
	return (dev9.intrStat & dev9.intrMask) != 0;
}

void _DEV9irq(int cause, int cycles)
{
	// Latched before the interrupt is requested, and whatever the mask holds, so the cause is
	// already visible when the IOP looks.
	dev9.intrStat |= static_cast<u16>(cause);
	dev9Irq(cycles < 1 ? 1 : cycles);
}

u8 DEV9read8(u32 addr)
{
	// With both devices switched off the whole window reads 0, the probe address included.
	if (!Enabled())
		return 0;
	if (IsAta(addr))
		return dev9.ata ? static_cast<u8>(dev9.ata->Read(addr, 8)) : 0;
	if (IsSpeed(addr))
		return static_cast<u8>(SpeedRead(addr, 8));
	if (IsSmap(addr))
		return smap_read8(addr);
	if (IsFlash(addr))
		return static_cast<u8>(FLASHread32(addr, 1));
	if (addr == Dev9Reg::Probe)
		return kProbeValue;
	const u8 value = static_cast<u8>(Dev9Internal::ReadRegisterFile(addr, 1));
	Console.Error("DEV9: Unknown 8bit read at address %x value %x", addr, value);
	return value;
}

u16 DEV9read16(u32 addr)
{
	if (!Enabled())
		return 0;
	if (IsAta(addr))
		return dev9.ata ? dev9.ata->Read(addr, 16) : 0;
	if (IsSpeed(addr))
		return SpeedRead(addr, 16);
	if (IsSmap(addr))
		return smap_read16(addr);
	if (IsFlash(addr))
		return static_cast<u16>(FLASHread32(addr, 2));
	if (addr == Dev9Reg::Probe)
		return kProbeValue;
	const u16 value = static_cast<u16>(Dev9Internal::ReadRegisterFile(addr, 2));
	Console.Error("DEV9: Unknown 16bit read at address %x value %x", addr, value);
	return value;
}

// The SPEED block has no 32-bit case: a word read at 0x10000028 returns register file bytes 0x0028
// to 0x002B, not intrStat.
u32 DEV9read32(u32 addr)
{
	if (!Enabled())
		return 0;
	if (IsAta(addr))
	{
		Console.Error("DEV9: ATA does not support 32bit reads %x", addr);
		return 0;
	}
	if (IsSmap(addr))
		return smap_read32(addr);
	if (IsFlash(addr))
		return FLASHread32(addr, 4);
	const u32 value = Dev9Internal::ReadRegisterFile(addr, 4);
	Console.Error("DEV9: Unknown 32bit read at address %x value %x", addr, value);
	return value;
}

void DEV9write8(u32 addr, u8 value)
{
	if (!Enabled())
		return;
	if (IsAta(addr))
	{
		if (dev9.ata)
			dev9.ata->Write(addr, value, 8);
		return;
	}
	if (IsSpeed(addr))
	{
		SpeedWrite(addr, value, 8);
		return;
	}
	if (IsSmap(addr))
	{
		smap_write8(addr, value);
		return;
	}
	if (IsFlash(addr))
	{
		FLASHwrite32(addr, value, 1);
		return;
	}
	// Nothing is stored, so a later read of this address still gives the old byte.
	Console.Error("DEV9: Unknown 8bit write at address %x value %x", addr, value);
}

void DEV9write16(u32 addr, u16 value)
{
	if (!Enabled())
		return;
	if (IsAta(addr))
	{
		if (dev9.ata)
			dev9.ata->Write(addr, value, 16);
		return;
	}
	if (IsSpeed(addr))
	{
		SpeedWrite(addr, value, 16);
		return;
	}
	if (IsSmap(addr))
	{
		smap_write16(addr, value);
		return;
	}
	if (IsFlash(addr))
	{
		FLASHwrite32(addr, value, 2);
		return;
	}
	// Kept in the register file, where a later read of an address without a handler finds it.
	Dev9Internal::WriteRegisterFile(addr, value, 2);
	Console.Error("DEV9: *Unknown 16bit write at address %x value %x", addr, value);
}

void DEV9write32(u32 addr, u32 value)
{
	// The disk's registers are 16 bits wide: a word store there goes nowhere, enabled or not.
	if (IsAta(addr))
		return;
	if (!Enabled())
		return;
	if (IsSmap(addr))
	{
		smap_write32(addr, value);
		return;
	}
	if (IsFlash(addr))
	{
		FLASHwrite32(addr, value, 4);
		return;
	}
	// A word store here changes neither intrMask nor the register file. Other SPEED words fall
	// through to the register file without reaching SpeedWrite.
	if (addr == Dev9Reg::IntrMask)
	{
		Console.Error("DEV9: SPD_R_INTR_MASK, WTFH ?");
		return;
	}
	Dev9Internal::WriteRegisterFile(addr, value, 4);
	Console.Error("DEV9: Unknown 32bit write at address %x write %x", addr, value);
}
