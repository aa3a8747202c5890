// The SIO2 controller: the command queue, the byte streams of each command and the routing of a
// finished command to the device its first byte names.
#include "wexlo/emu/SIO/Sio.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/IOP/R3000A.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardProtocol.h"
#include "wexlo/emu/SIO/Pad/Pad.h"

#include <algorithm>
#include <cstring>

namespace
{
	constexpr int SIO2_IRQ_LINE = 17;
	constexpr u32 RECV1_PORT1 = 0x100;
	constexpr u32 RECV1_PORT2 = 0x200;
	constexpr u32 RECV1_PRESENT = 0x1000;
	constexpr u32 RECV1_PORT0_MISSING = 0x1D000;
	constexpr u32 RECV1_PORT1_MISSING = 0x2D000;
	constexpr u32 RECV1_DEVICE_PRESENT = 0x1100;
	constexpr u32 RECV1_DEVICE_ABSENT = 0x1D100;

	u8 TakeIn()
	{
		const u8 b = g_Sio2FifoIn.front();
		g_Sio2FifoIn.pop_front();
		return b;
	}

} // namespace

void Sio2::SetCtrl(u32 value)
{
	ctrl = value;
	if (value & 1)
	{
		if (iStat != 0)
			DevCon.Warning("Nearly sent double SIO2 IRQ");
		else
			iopIntcIrq(SIO2_IRQ_LINE);
		iStat |= 1;
	}
}

void Sio2::SetCmd(u32 index, u32 value)
{
	send3[index & 15] = value;
	// Writing descriptor 0 starts a new queue, so it has to come before the command bytes and
	// before a DMA sets dmaBlockBytes, which is zeroed here. Answers still unread in the out-queue
	// are kept.
	if (index == 0)
	{
		entryRead = false;
		entryIndex = 0;
		transferLength = 0;
		reservedLength = 0;
		dmaBlockBytes = 0;
		queueComplete = false;
		g_Sio2FifoIn.clear();
		recv1 = 0;
	}
}

void Sio2::PortAccessed()
{
	// The port bit follows the order of calls, not the port member: from 0, the first call gives
	// 0x100 and the second turns it into 0x200. The other status bits stay.
	if (recv1 & RECV1_PORT1)
	{
		recv1 &= ~RECV1_PORT1;
		recv1 |= RECV1_PORT2;
	}
	else
	{
		recv1 |= RECV1_PORT1;
	}
}

void Sio2::Write(u8 data)
{
	// The first byte of each command loads its descriptor. For example, 0x0501 selects port 1 and
	// a length of 5 bytes.
	if (!entryRead)
	{
		if (entryIndex >= 16)
		{
			Console.Warning("%s(%02X) Received data after exhausting all queue entries!", "Write", data);
			return;
		}
		const u32 entry = send3[entryIndex];
		port = entry & 1;
		transferLength = (entry >> 8) & 0x3FF;
		entryRead = true;
		// A zero length ends the queue: this byte and later ones are dropped until descriptor 0 is
		// written again.
		if (transferLength == 0)
			queueComplete = true;
		g_Sio2FifoIn.clear();
	}

	if (queueComplete)
		return;

	g_Sio2FifoIn.push_back(data);
	// Bytes from the data register complete a command at the descriptor's length, but a DMA
	// completes it at its block size, so the handler also receives the block's filler bytes.
	const bool complete = dmaBlockBytes == 0 ? g_Sio2FifoIn.size() == transferLength : g_Sio2FifoIn.size() == dmaBlockBytes;
	if (!complete)
		return;

	// The queue moves on before the handler runs; transferLength still describes the finished
	// command, and Infrared relies on that.
	entryRead = false;
	entryIndex++;
	const u8 mode = TakeIn();
	switch (mode)
	{
		case 0x01: Pad(); break;
		case 0x21:
		{
			PortAccessed();
			const bool on = port == 0 ? EmuConfig.Pad.MultitapPort1 : EmuConfig.Pad.MultitapPort2;
			recv1 |= on ? RECV1_PRESENT : RECV1_PORT0_MISSING;
			g_MultitapArr[port].SendToMultitap();
			break;
		}
		case 0x61: Infrared(); break;
		case 0x81: Memcard(); break;
		default:
			Console.Error("%s(%02X) Unhandled SIO mode %02X", "Write", data, mode);
			g_Sio2FifoOut.push_back(0xFF);
			recv1 = RECV1_DEVICE_ABSENT;
			break;
	}

	if (dmaBlockBytes != 0)
	{
		// A DMA reads whole blocks, so the answer is filled up with zeros: with 36-byte blocks, 34
		// queued bytes become 36.
		while (g_Sio2FifoOut.size() % dmaBlockBytes != 0)
			g_Sio2FifoOut.push_back(0x00);
	}
}

u8 Sio2::Read()
{
	if (g_Sio2FifoOut.empty())
	{
		Console.Warning("%s() g_Sio2FifoOut underflow! Returning 0xff.", "Read");
		return 0xFF;
	}
	const u8 b = g_Sio2FifoOut.front();
	g_Sio2FifoOut.pop_front();
	return b;
}

void Sio2::Pad()
{
	PadBase* pad = ::Pad::GetPad(port, g_MultitapArr[port].GetPadSlot());
	PortAccessed();
	recv1 |= RECV1_PRESENT;
	// Both missing values contain the 0x1000 bit, so adding them to the present bit gives the same
	// result as setting them alone.
	if (pad->GetType() == ::Pad::ControllerType::NotConnected || pad->ejectCountdown != 0)
		recv1 |= port == 0 ? RECV1_PORT0_MISSING : RECV1_PORT1_MISSING;

	// This 0xFF answers the mode byte that Write has already taken, which keeps the answer as long
	// as the command.
	g_Sio2FifoOut.push_back(0xFF);
	pad->SoftReset();
	while (!g_Sio2FifoIn.empty())
	{
		const u8 b = TakeIn();
		g_Sio2FifoOut.push_back(pad->ejectCountdown != 0 ? 0xFF : pad->SendCommandByte(b));
	}
	// A pad's ejection is counted in pad commands, not frames: with a count of 1, this command is
	// answered with 0xFF throughout and the next one reaches the pad.
	if (pad->ejectCountdown != 0)
		pad->ejectCountdown--;
}

void Sio2::Infrared()
{
	recv1 = RECV1_DEVICE_ABSENT;
	if (!g_Sio2FifoIn.empty())
		g_Sio2FifoIn.pop_front();
	while (g_Sio2FifoOut.size() < transferLength)
		g_Sio2FifoOut.push_back(0xFF);
}

void Sio2::Memcard()
{
	mcd = &mcds[port][g_MultitapArr[port].GetMemcardSlot() & 3];

	if (mcd->ejectCountdown != 0)
	{
		// An ejected card answers 0xFF for the mode byte and for each byte after it. The count is
		// not lowered here; AutoEject::CountDownTicks does that.
		recv1 = RECV1_DEVICE_ABSENT;
		g_Sio2FifoOut.push_back(0xFF);
		while (!g_Sio2FifoIn.empty())
		{
			g_Sio2FifoIn.pop_front();
			g_Sio2FifoOut.push_back(0xFF);
		}
		return;
	}

	const bool present = FileMcd_IsPresent(mcd->port, mcd->slot);
	// Unlike Pad, this assigns recv1 outright, so port bits gathered from earlier commands in the
	// queue are lost.
	recv1 = present ? RECV1_DEVICE_PRESENT : RECV1_DEVICE_ABSENT;
	if (g_Sio2FifoIn.empty())
		return;
	const u8 command = TakeIn();
	const u8 presence = present ? 0x00 : 0xFF;
	// The two presence bytes stand for the mode byte and the command byte; whatever the handler
	// adds follows them.
	g_Sio2FifoOut.push_back(presence);
	g_Sio2FifoOut.push_back(presence);

	MemoryCardProtocol& p = g_MemoryCardProtocol;
	auto ps1 = [&p](u8 (MemoryCardProtocol::*handler)(u8))
	{
		// The whole PS1 command is already queued, so the state is reset once and the handler then
		// steps through it, giving one answer per byte. These are the handlers that Sio0::CardByte
		// calls byte by byte; 0x52 here is its 'R'.
		p.ResetPS1State();
		while (!g_Sio2FifoIn.empty())
			g_Sio2FifoOut.push_back((p.*handler)(TakeIn()));
	};
	switch (command)
	{
		case 0x11: p.Probe(); break;
		case 0x12:
		case 0x81: p.ReadWriteEnd(); break;
		case 0x21:
		case 0x22:
		case 0x23: p.SetSector(); break;
		case 0x26: p.GetSpecs(); break;
		case 0x27: p.SetTerminator(); break;
		case 0x28: p.GetTerminator(); break;
		case 0x42: p.WriteData(); break;
		case 0x43: p.ReadData(); break;
		case 0x82: p.EraseBlock(); break;
		case 0x52: ps1(&MemoryCardProtocol::PS1Read); break;
		case 0x53: ps1(&MemoryCardProtocol::PS1State); break;
		case 0x57: ps1(&MemoryCardProtocol::PS1Write); break;
		case 0x58: ps1(&MemoryCardProtocol::PS1Pocketstation); break;
		default: Console.Warning("%s() Unhandled memcard command %02X, things are about to break!", "Memcard", command); break;
	}
}
