// Prints every DHCP message the adapter sees in either direction, field by field and option by
// option, when DHCP logging is on.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/IP_Address.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Payload.h"

#include <string>

struct ifaddrs;

namespace PacketReader::IP::UDP::DHCP
{
	class DHCP_Packet;
}

namespace InternalServers
{
	class DHCP_Logger
	{
		// The host adapter's address, 0 when unknown.
		PacketReader::IP::IP_Address hostIP{};

	public:
		void Init(ifaddrs* adapter);

		// Both take the UDP datagram to or from port 67; a message the parser refuses is not printed.
		void InspectSend(PacketReader::IP::IP_Payload* payload);
		void InspectRecv(PacketReader::IP::IP_Payload* payload);

		static std::string HardwareAddressToString(const u8* address, int count);
		static std::string ClientIdToString(const std::string& bytes);
		static const char* OptionToString(u8 code);

	private:
		void Inspect(PacketReader::IP::IP_Payload* payload);
		void LogPacket(PacketReader::IP::UDP::DHCP::DHCP_Packet* dhcp);
	};
} // namespace InternalServers
