// A MAC address in wire order.
#pragma once

#include "common/Types.h"

#include <cstring>

namespace PacketReader
{
	struct MAC_Address
	{
		u8 bytes[6] = {};

		friend bool operator==(const MAC_Address& a, const MAC_Address& b)
		{
			return std::memcmp(a.bytes, b.bytes, sizeof(a.bytes)) == 0;
		}
	};
	static_assert(sizeof(MAC_Address) == 6);
} // namespace PacketReader
