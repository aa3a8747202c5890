// The adapter's built-in DNS server and its logger. They are not part of this library yet: the server
// takes every query and answers none, the logger prints nothing.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/IP_Payload.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"

#include <functional>

struct ifaddrs;

namespace InternalServers
{
	class DNS_Logger
	{
	public:
		void InspectSend(PacketReader::IP::IP_Payload*) {}
		void InspectRecv(PacketReader::IP::IP_Payload*) {}
	};

	class DNS_Server
	{
	public:
		explicit DNS_Server(std::function<void()> receivedcallback)
			: callback(std::move(receivedcallback))
		{
		}

		void Init(ifaddrs*) {}
		bool Send(PacketReader::IP::UDP::UDP_Packet*) { return true; }
		PacketReader::IP::UDP::UDP_Packet* Recv() { return nullptr; }

		std::function<void()> callback;
	};
} // namespace InternalServers
