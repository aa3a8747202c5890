// An IPv4 address in wire order, copied and compared as one 32-bit value (0 is "none").
#pragma once

#include "common/Types.h"

namespace PacketReader::IP
{
	union IP_Address
	{
		u8 bytes[4];
		u32 integer;

		friend bool operator==(const IP_Address& a, const IP_Address& b) { return a.integer == b.integer; }
	};
	static_assert(sizeof(IP_Address) == 4);
} // namespace PacketReader::IP
