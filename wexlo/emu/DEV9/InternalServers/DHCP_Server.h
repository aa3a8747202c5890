// The adapter's built-in DHCP server and its logger. They are not part of this library yet: the server
// takes every request (so none leaves for the host network) and queues no reply, the logger prints
// nothing.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/IP_Address.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Payload.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"

#include <functional>

struct ifaddrs;

namespace InternalServers
{
	class DHCP_Logger
	{
	public:
		void Init(ifaddrs*) {}
		void InspectSend(PacketReader::IP::IP_Payload*) {}
		void InspectRecv(PacketReader::IP::IP_Payload*) {}
	};

	class DHCP_Server
	{
	public:
		explicit DHCP_Server(std::function<void()> receivedcallback)
			: callback(std::move(receivedcallback))
		{
		}

		bool Init(ifaddrs*, PacketReader::IP::IP_Address, PacketReader::IP::IP_Address, PacketReader::IP::IP_Address)
		{
			return true;
		}
		bool Send(PacketReader::IP::UDP::UDP_Packet*) { return true; }
		PacketReader::IP::UDP::UDP_Packet* Recv() { return nullptr; }

		std::function<void()> callback;
	};
} // namespace InternalServers
