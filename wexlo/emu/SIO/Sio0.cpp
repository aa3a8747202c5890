// Serial port 0's registers: the byte-by-byte transfer to a pad or a PS1 memory card.
#include "wexlo/emu/SIO/Sio.h"

#include "common/Console.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardProtocol.h"
#include "wexlo/emu/SIO/Pad/Pad.h"
#include "wexlo/emu/SIO/Pad/PadBase.h"

namespace
{
	// deviceMode holds a transfer's first byte exactly as written, so these are raw byte values;
	// 0x00 means that no device has been picked.
	constexpr u8 MODE_NONE = 0x00;
	constexpr u8 MODE_PAD = 0x01;
	constexpr u8 MODE_MEMCARD = 0x81;
} // namespace

u8 Sio0::GetRxData()
{
	stat = (stat & ~(STAT_TX_READY | STAT_RX_READY | STAT_TX_DONE)) | STAT_TX_READY | STAT_TX_DONE;
	return static_cast<u8>(rxData);
}

u32 Sio0::GetStat()
{
	// The copy comes first because Interrupt clears the acknowledge bit: a reader sees 0x080 once
	// for each acknowledged byte. The call also schedules the port's event.
	const u32 ret = stat;
	Interrupt(SIO0_STAT_READ);
	return ret;
}

u16 Sio0::GetMode()
{
	return mode;
}

u16 Sio0::GetCtrl()
{
	return ctrl;
}

u16 Sio0::GetBaud()
{
	return baud;
}

void Sio0::SetMode(u16 value)
{
	mode = value;
}

void Sio0::SetBaud(u16 value)
{
	baud = value;
}

void Sio0::SetCtrl(u16 value)
{
	ctrl = value;
	port = (value & CTRL_PORT_SELECT) ? 1 : 0;
	if (value == 0)
		SoftReset();
	if (value & CTRL_ACK_ERRORS)
		stat &= ~(STAT_IRQ | STAT_PARITY_ERR);
	if (value & CTRL_RESET)
	{
		// The reset clears ctrl too, so the value just written does not read back, while port
		// keeps the selection taken from it above.
		SoftReset();
		stat = 0;
		mode = 0;
		ctrl = 0;
	}
}

// A card transfer's bytes after the first: the command byte, then the command's own bytes.
u8 Sio0::CardByte(u8 value)
{
	MemoryCardProtocol& p = g_MemoryCardProtocol;
	switch (cardCommand)
	{
		case 'R': return p.PS1Read(value);
		case 'S': return p.PS1State(value);
		case 'W': return p.PS1Write(value);
		case 'X': return p.PS1Pocketstation(value);
		case 0: break;
		default:
			Console.Error("%s(%02X) Unhandled memcard command (%02X)", "Memcard", value, cardCommand);
			SoftReset();
			SetAcknowledge(false);
			return 0xFF;
	}

	if (value == 'R' || value == 'S' || value == 'W')
	{
		// mcd was set when the device byte arrived. An absent or non-PS1 card gets no acknowledge,
		// which makes SetTxData end the transfer.
		if (FileMcd_IsPresent(mcd->port, mcd->slot) && FileMcd_IsPSX(mcd->port, mcd->slot))
		{
			cardCommand = value;
			SetAcknowledge(true);
			return cardFlag;
		}
		SetAcknowledge(false);
		return 0x00;
	}
	SetAcknowledge(false);
	return 0x00;
}

void Sio0::SetTxData(u8 value)
{
	stat |= STAT_TX_READY | STAT_RX_READY | STAT_TX_DONE;
	if (!(ctrl & CTRL_TX_ENABLE))
	{
		Console.Warning("%s(%02X) CTRL in illegal state, exiting instantly", "SetTxData", value);
		return;
	}

	txData = value;
	switch (deviceMode)
	{
		// The device byte is stored unchecked and acknowledged, and rxData keeps its old value. A
		// byte other than 0x01 or 0x81 fails one step later, in the default case.
		case MODE_NONE:
			deviceMode = value;
			::Pad::GetPad(port, slot)->SoftReset();
			mcd = &mcds[port & 1][slot & 3];
			SetAcknowledge(true);
			break;
		case MODE_PAD:
			SetAcknowledge(true);
			rxData = ::Pad::GetPad(port, slot)->SendCommandByte(value);
			break;
		case MODE_MEMCARD: rxData = CardByte(value); break;
		default:
			rxData = 0xFF;
			SetAcknowledge(false);
			break;
	}

	// Without an acknowledge the transfer is over. After 0x81 and then 0x00, CardByte clears the
	// acknowledge, deviceMode returns to 0 and the next byte picks a device again.
	if (!(stat & STAT_ACK))
		SoftReset();
	ScheduleEvent();
}
