// The adapter's built-in DHCP server: it hands the guest an address, netmask, gateway and name
// servers from the DEV9 settings and the host adapter, so the guest needs no DHCP server on the host's
// network. It keeps no leases: every DISCOVER gets an OFFER and every REQUEST an ACK for the same
// address.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/IP_Address.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"
#include "wexlo/emu/DEV9/Sessions/SimpleQueue.h"

#include <functional>

struct ifaddrs;

namespace PacketReader::IP::UDP::DHCP
{
	class DHCP_Packet;
}

namespace InternalServers
{
	class DHCP_Server
	{
	public:
		// Replies never exceed the frame buffer less its Ethernet header, and always hold the fixed
		// part, the IP and UDP headers and an END.
		static constexpr int minMessageSize = 269;
		static constexpr int maxMessageSize = 2034;

	private:
		PacketReader::IP::IP_Address ps2IP{};
		PacketReader::IP::IP_Address gateway{};
		PacketReader::IP::IP_Address broadcastIP{};
		PacketReader::IP::IP_Address dns1{};
		PacketReader::IP::IP_Address dns2{};
		PacketReader::IP::IP_Address netmask{};
		std::function<void()> callback;
		SimpleQueue<PacketReader::IP::UDP::UDP_Packet*> replyQueue;
		// The maximum message size the client last announced, kept for later replies.
		u16 maxMs = 576;

	public:
		// `receivedcallback` runs after each reply is queued, on the thread that sent the request.
		explicit DHCP_Server(std::function<void()> receivedcallback);
		DHCP_Server(const DHCP_Server&) = delete;
		DHCP_Server& operator=(const DHCP_Server&) = delete;
		~DHCP_Server();

		// The address plan from the settings and `adapter` (the host adapter, or null); an override of
		// 0 leaves the choice to the settings. Called again when the settings change.
		void Init(ifaddrs* adapter, PacketReader::IP::IP_Address ipOverride = {},
			PacketReader::IP::IP_Address netmaskOverride = {}, PacketReader::IP::IP_Address gatewayOverride = {});

		// Takes one datagram the guest sent to port 67 (the caller keeps it); always true, as it never
		// goes on to the host network.
		bool Send(PacketReader::IP::UDP::UDP_Packet* udpPacket);
		// The next reply, from port 67 to 68, or null; the caller takes it.
		PacketReader::IP::UDP::UDP_Packet* Recv();

	private:
		struct Request;
		void ReadRequestOptions(const PacketReader::IP::UDP::DHCP::DHCP_Packet& dhcp, Request* request);
		void SetMaxMessageSize(u32 requested);
		void AddRequestedOptions(const Request& request, PacketReader::IP::UDP::DHCP::DHCP_Packet* reply);
	};
} // namespace InternalServers
