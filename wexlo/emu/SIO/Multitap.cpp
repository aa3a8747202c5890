// The multitaps of the two console ports: the support check and the selection of the slot that later
// pad and memory-card commands of the port reach, with the block each record keeps in a save state.
#include "wexlo/emu/SIO/Sio.h"

#include "common/Console.h"
#include "wexlo/StateWrapper.h"
#include "wexlo/config/Config.h"

#include <initializer_list>

MultitapProtocol g_MultitapArr[2];

namespace
{
	constexpr u8 MAX_SLOT = 3;

	bool Enabled()
	{
		return g_Sio2.port == 0 ? EmuConfig.Pad.MultitapPort1 : EmuConfig.Pad.MultitapPort2;
	}

	void Answer(std::initializer_list<u8> bytes)
	{
		g_Sio2FifoOut.insert(g_Sio2FifoOut.end(), bytes);
	}
} // namespace

void MultitapProtocol::SupportCheck()
{
	if (Enabled())
		Answer({0xFF, 0x80, 0x5A, 0x04, 0x00, 0x5A});
	else
		Answer({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
}

void MultitapProtocol::Select(MultitapMode mode)
{
	// Without a multitap the slot byte stays where it is: the controller drops it with the command.
	if (!Enabled() || g_Sio2FifoIn.empty())
	{
		Answer({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
		return;
	}
	const u8 newSlot = g_Sio2FifoIn.front();
	g_Sio2FifoIn.pop_front();
	if (newSlot > MAX_SLOT)
	{
		Answer({0xFF, 0x80, 0x5A, 0x00, 0x00, 0xFF, 0x66});
		return;
	}
	if (mode == MULTITAP_SELECT_PAD)
		padSlot = newSlot;
	else
		memcardSlot = newSlot;
	Answer({0xFF, 0x80, 0x5A, 0x00, 0x00, newSlot, 0x5A});
}

void MultitapProtocol::SendToMultitap()
{
	if (g_Sio2FifoIn.empty())
		return;
	const u8 command = g_Sio2FifoIn.front();
	g_Sio2FifoIn.pop_front();
	switch (command)
	{
		case MULTITAP_SUPPORT_CHECK:
		case MULTITAP_SUPPORT_CHECK_2: SupportCheck(); break;
		case MULTITAP_SELECT_PAD:
		case MULTITAP_SELECT_MEMCARD: Select(static_cast<MultitapMode>(command)); break;
		default: DevCon.Warning("%s() Unhandled MultitapMode (%02X)", "SendToMultitap", command); break;
	}
}

bool MultitapProtocol::DoState(StateWrapper& sw)
{
	if (!sw.DoMarker("Multitap"))
		return false;
	u8 pad = padSlot;
	u8 card = memcardSlot;
	sw.Do(&pad);
	sw.Do(&card);
	if (sw.HasError())
		return false;
	if (sw.IsReading())
	{
		if (pad > MAX_SLOT || card > MAX_SLOT)
		{
			Console.Error("Multitap: refusing a saved slot beyond the multitap's four (pad %u, memory card %u).", pad, card);
			return false;
		}
		padSlot = pad;
		memcardSlot = card;
	}
	return true;
}
