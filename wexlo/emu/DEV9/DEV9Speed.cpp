// The SPEED interface chip's registers and the serial EEPROM clocked through its PIO registers.
#include "wexlo/emu/DEV9/DEV9.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/DEV9/ATA.h"
#include "wexlo/emu/DEV9/DEV9Internal.h"
#include "wexlo/emu/IOP/IOP.h"

namespace
{
	// PIO bits: both must be set for the EEPROM to take a write.
	constexpr u16 kPioEnable = 0xC0;
	constexpr u16 kPioChipSelect = 0x30;
	constexpr u16 kPioDeselected = 0x20;
	constexpr u16 kPioDataIn = 0x20;
	constexpr u16 kPioDataOut = 0x10;

	constexpr u8 kEepromRead = 2;
	constexpr u8 kEepromWrite = 1;
	constexpr u8 kDummyBit = 0xFF;
	constexpr u8 kDataState = 9;
	// The image's words; the six address bits wrap inside them.
	constexpr u8 kEepromWordMask = 31;

	u16& EepromWord()
	{
		return dev9.eepromWords[dev9.eepromAddress & kEepromWordMask];
	}

	// After the sixteenth bit a sequential access moves on to the next word.
	void EepromNextBit()
	{
		dev9.eepromBit++;
		if (dev9.eepromBit == 16)
		{
			dev9.eepromAddress = (dev9.eepromAddress + 1) & kEepromWordMask;
			dev9.eepromBit = 0;
		}
	}

	void EepromDataWrite(u16 value)
	{
		if ((value & kPioEnable) != kPioEnable)
			return;
		const u8 in = (value & kPioDataIn) ? 1 : 0;
		const u8 state = dev9.eepromState;
		if (state == 0)
		{
			dev9.eepromState = 1;
			dev9.eepromCommand = 0;
		}
		else if (state == 1)
		{
			dev9.eepromCommand = static_cast<u8>((dev9.eepromCommand & 1) | (in << 1));
			dev9.eepromBit = kDummyBit;
			dev9.eepromState = 2;
		}
		else if (state == 2)
		{
			dev9.eepromCommand = static_cast<u8>((dev9.eepromCommand & 2) | in);
			dev9.eepromState = 3;
		}
		else if (state <= 8)
		{
			const u8 bit = static_cast<u8>(8 - state);
			dev9.eepromAddress = static_cast<u8>((dev9.eepromAddress & ~(1u << bit)) | (in << bit));
			dev9.eepromState++;
		}
		else if (state == kDataState)
		{
			// Before init there is no image to write.
			if (dev9.eepromCommand != kEepromWrite || !dev9.eepromWords)
				return;
			if (dev9.eepromBit == kDummyBit)
			{
				dev9.eepromBit = 0;
				return;
			}
			const u16 mask = static_cast<u16>(0x8000u >> dev9.eepromBit);
			u16& word = EepromWord();
			word = static_cast<u16>((word & ~mask) | (((value >> 15) & 1) ? mask : 0));
			EepromNextBit();
		}
		else
			Console.Error("DEV9: Unknown EEPROM COMMAND");
	}

	u16 EepromDataRead()
	{
		if (dev9.eepromState != kDataState || dev9.eepromCommand != kEepromRead || !dev9.eepromWords)
			return 0;
		if (dev9.eepromBit == kDummyBit)
		{
			dev9.eepromBit = 0;
			return 0;
		}
		const u16 out = ((EepromWord() >> (15 - dev9.eepromBit)) & 1) ? kPioDataOut : 0;
		EepromNextBit();
		return out;
	}

	void PioDirWrite(u16 value, int width)
	{
		DevCon.WriteLn("DEV9: SPD_R_PIO_DIR %dbit write %x", width, value);
		if ((value & kPioEnable) != kPioEnable)
			return;
		if ((value & kPioChipSelect) == kPioDeselected)
			dev9.eepromState = 0;
	}

	u16 DbufStat()
	{
		const s32 blocks = Dev9Internal::FifoLevel() / 512;
		const u16 b = static_cast<u16>(blocks & 0xFF);
		u16 value;
		if (!(dev9.xfrCtrl & 1))
			value = static_cast<u16>(b + (b < 16 ? 0x20 : 0) + (b == 0 ? 0x40 : 0));
		else
			value = static_cast<u16>(((16 - blocks) & 0xFF) + (b == 0 ? 0x20 : 0x40));
		if (b == 16)
			value += 0x80;
		return value;
	}

	void DmaCtrlWrite(u16 value)
	{
		dev9.dmaCtrl = value;
		if (value & 0x10)
			Console.Error("DEV9: SPD_R_DMA_CTRL Pause DMA Not Implemented");
		if (value & 0xFFE8)
			Console.Error("DEV9: SPD_R_DMA_CTRL Unknown value written %x", value);
	}

	void IntrMaskWrite(u16 value)
	{
		if (value != dev9.intrMask && ((value | dev9.intrMask) & dev9.intrStat) != 0)
			dev9Irq(1);
		dev9.intrMask = value;
	}

	void XfrCtrlWrite(u16 value)
	{
		const u16 old = dev9.xfrCtrl;
		dev9.xfrCtrl = value;
		if ((old ^ value) & 1)
			DEV9runFIFO();
		if (value & 0x80)
			DEV9runFIFO();
		if (value & ~0x0087)
			Console.Error("DEV9: SPD_R_XFR_CTRL Unknown value written %x", value);
	}

	void DbufStatWrite(u16 value)
	{
		if (value & 1)
			dev9.fifoBytesRead = 0;
		if (value & 2)
			dev9.fifoBytesWritten = 0;
		if (value != 0)
			FIFOIntr();
		if (value != 3)
			Console.Error("DEV9: SPD_R_DBUF_STAT 16bit write %x Which != 3!!!", value);
	}

	void IfCtrlWrite(u16 value)
	{
		const u16 old = dev9.ifCtrl;
		dev9.ifCtrl = value;
		if ((old ^ value) & 2)
			DEV9runFIFO();
		if (value & 4)
			DEV9runFIFO();
		if (value & 0x10)
			Console.Error("DEV9: IF_CTRL Unknown Bit 4 Set");
		if (value & 0x20)
			Console.Error("DEV9: IF_CTRL Unknown Bit 5 Set");
		if (!(value & 0x40) && dev9.ata)
			dev9.ata->ATA_HardReset();
		if (value & 0x80)
		{
			DevCon.WriteLn("DEV9: IF_CTRL ATA Reset");
			dev9.ifCtrl = 0x001A;
			dev9.pioMode = 0x0024;
			dev9.mdmaMode = 0x0045;
			dev9.udmaMode = 0x0083;
		}
		if (value & 0xFF00)
			Console.Error("DEV9: IF_CTRL Unknown Bit(s) %x", value & 0xFF00);
	}

	void PioModeWrite(u16 value)
	{
		dev9.pioMode = value;
		switch (value)
		{
			case 0x92:
			case 0x72:
			case 0x32:
			case 0x24:
			case 0x23: break;
			default: Console.Error("DEV9: SPD_R_PIO_MODE UNKNOWN MODE %x", value); break;
		}
	}

	void MdmaModeWrite(u16 value, int width)
	{
		DevCon.WriteLn("DEV9: SPD_R_MDMA_MODE 16bit write %dbit write %x", width, value);
		dev9.mdmaMode = value;
		switch (value)
		{
			case 0xFF: DevCon.WriteLn("DEV9: SPD_R_MDMA_MODE 0"); break;
			case 0x45: DevCon.WriteLn("DEV9: SPD_R_MDMA_MODE 1"); break;
			case 0x24: DevCon.WriteLn("DEV9: SPD_R_MDMA_MODE 2"); break;
			default: Console.Error("DEV9: SPD_R_MDMA_MODE UNKNOWN MODE %x", value); break;
		}
	}

	void UdmaModeWrite(u16 value, int width)
	{
		DevCon.WriteLn("DEV9: SPD_R_UDMA_MODE 16bit write %dbit write %x", width, value);
		dev9.udmaMode = value;
		switch (value)
		{
			case 0xA7: DevCon.WriteLn("DEV9: SPD_R_UDMA_MODE 0"); break;
			case 0x85: DevCon.WriteLn("DEV9: SPD_R_UDMA_MODE 1"); break;
			case 0x63: DevCon.WriteLn("DEV9: SPD_R_UDMA_MODE 2"); break;
			case 0x62: DevCon.WriteLn("DEV9: SPD_R_UDMA_MODE 3"); break;
			case 0x61: DevCon.WriteLn("DEV9: SPD_R_UDMA_MODE 4"); break;
			default: Console.Error("DEV9: SPD_R_UDMA_MODE UNKNOWN MODE %x", value); break;
		}
	}
} // namespace

u16 SpeedRead(u32 addr, int width)
{
	switch (addr)
	{
		case Dev9Reg::Rev: return 0;
		case Dev9Reg::Rev1: return 0x11;
		case Dev9Reg::Rev3: return EmuConfig.DEV9.EthEnable ? 0x23 : 0x22;
		case Dev9Reg::R0e: DevCon.WriteLn("DEV9: SPD_R_0e %dbit read %x", width, 2); return 2;
		case Dev9Reg::Status: return 1;
		case Dev9Reg::IntrStat: return dev9.intrStat;
		case Dev9Reg::IntrMask: return dev9.intrMask;
		case Dev9Reg::PioData: return EepromDataRead();
		case Dev9Reg::XfrCtrl: DevCon.WriteLn("DEV9: SPD_R_XFR_CTRL %dbit read %x", width, dev9.xfrCtrl); return dev9.xfrCtrl;
		case Dev9Reg::DbufStat: return DbufStat();
		case Dev9Reg::IfCtrl: return dev9.ifCtrl;
		default:
		{
			const u16 value = static_cast<u16>(Dev9Internal::ReadRegisterFile(addr, 2));
			Console.Error("DEV9: Unknown %dbit read at address %x value %x", width, addr, value);
			return value;
		}
	}
}

void SpeedWrite(u32 addr, u16 value, int width)
{
	switch (addr)
	{
		case Dev9Reg::Status: break;
		case Dev9Reg::DmaCtrl: DmaCtrlWrite(value); break;
		case Dev9Reg::IntrStat:
			DevCon.Warning("DEV9: SPD_R_INTR_STAT %dbit write, WTF? %x", width, value);
			dev9.intrStat = value;
			break;
		case Dev9Reg::IntrMask: IntrMaskWrite(value); break;
		case Dev9Reg::PioDir: PioDirWrite(value, width); break;
		case Dev9Reg::PioData: EepromDataWrite(value); break;
		case Dev9Reg::XfrCtrl: XfrCtrlWrite(value); break;
		case Dev9Reg::DbufStat: DbufStatWrite(value); break;
		case Dev9Reg::IfCtrl: IfCtrlWrite(value); break;
		case Dev9Reg::PioMode: PioModeWrite(value); break;
		case Dev9Reg::MdmaMode: MdmaModeWrite(value, width); break;
		case Dev9Reg::UdmaMode: UdmaModeWrite(value, width); break;
		default:
			Dev9Internal::WriteRegisterFile(addr, value & 0xFF, 1);
			Console.Error("DEV9: Unknown %dbit write at address %x value %x", width, addr, value);
			break;
	}
}
