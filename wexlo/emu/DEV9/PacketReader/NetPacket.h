// One Ethernet frame as the Ethernet controller and the network adapters pass it around: its byte count
// and the frame itself, starting at the first byte of the buffer.
#pragma once

#include "common/Types.h"

struct NetPacket
{
	static constexpr int bufferSize = 2048;

	int size = 0;
	u8 buffer[bufferSize];
};
