// Prints every DNS message the adapter sees in either direction, header field by field and entry by
// entry, when DNS logging is on.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/IP_Payload.h"

#include "common/Types.h"

#include <string>
#include <vector>

namespace PacketReader::IP::UDP::DNS
{
	class DNS_Packet;
}

namespace InternalServers
{
	class DNS_Logger
	{
	public:
		// Both take the UDP datagram to or from port 53; a message the parser refuses is not printed.
		void InspectSend(PacketReader::IP::IP_Payload* payload);
		void InspectRecv(PacketReader::IP::IP_Payload* payload);

		static void LogPacket(PacketReader::IP::UDP::DNS::DNS_Packet* dns);
		// Each byte in decimal, joined by ':'.
		static std::string VectorToString(const std::vector<u8>& data);
	};
} // namespace InternalServers
