// What the socket adapter finds a session by: the remote address, the IP protocol and both ports.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/IP_Address.h"

#include <cstddef>
#include <functional>

namespace Sessions
{
	struct ConnectionKey
	{
		// 0.0.0.0 for a fixed UDP port.
		PacketReader::IP::IP_Address address{};
		u8 protocol = 0;
		// 0 for ICMP.
		u16 guestPort = 0;
		// 0 for ICMP and for a fixed UDP port.
		u16 remotePort = 0;

		friend bool operator==(const ConnectionKey& a, const ConnectionKey& b)
		{
			return a.address == b.address && a.protocol == b.protocol && a.guestPort == b.guestPort &&
				a.remotePort == b.remotePort;
		}

		size_t Hash() const
		{
			size_t hash = 17;
			for (const u8 byte : address.bytes)
				hash = hash * 23 + byte;
			hash = hash * 23 + protocol;
			hash = hash * 23 + guestPort;
			hash = hash * 23 + remotePort;
			return hash;
		}
	};
} // namespace Sessions

template <>
struct std::hash<Sessions::ConnectionKey>
{
	size_t operator()(const Sessions::ConnectionKey& key) const noexcept { return key.Hash(); }
};
