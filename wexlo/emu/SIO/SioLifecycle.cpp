// The serial ports' start and stop around a machine. Kept apart from the ports themselves, so that a
// program may stand in for them and still run the ports.
#include "wexlo/emu/SIO/Sio.h"

#include "wexlo/emu/SIO/Memcard/MemoryCardProtocol.h"

#include <cstring>

namespace
{
	constexpr u32 RECV1_DEVICE_ABSENT = 0x1D100;
} // namespace

bool Sio2::Initialize()
{
	SetCmd(0, 0);
	std::memset(send3, 0, sizeof(send3));
	std::memset(send1, 0, sizeof(send1));
	std::memset(send2, 0, sizeof(send2));
	dataIn = 0;
	dataOut = 0;
	ctrl = 0x3BC;
	recv1 = RECV1_DEVICE_ABSENT;
	recv2 = 0xF;
	recv3 = 0;
	unknown1 = 0;
	unknown2 = 0;
	iStat = 0;
	port = 0;
	g_Sio2FifoOut.clear();
	ResetMemcardSlots();
	return true;
}

bool Sio2::Shutdown()
{
	return true;
}

bool Sio0::Initialize()
{
	SoftReset();
	port = 0;
	slot = 0;
	ResetMemcardSlots();
	return true;
}

bool Sio0::Shutdown()
{
	return true;
}
