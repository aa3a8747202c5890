#include "wexlo/emu/DEV9/InternalServers/DHCP_Server.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/DEV9/AdapterUtils.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DHCP/DHCP_Options.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DHCP/DHCP_Packet.h"
#include "wexlo/emu/DEV9/net.h"

#include <cstring>
#include <memory>
#include <vector>

#include <netinet/in.h>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::UDP;
using namespace PacketReader::IP::UDP::DHCP;
using DnsMode = WexloConfig::DEV9Options::DnsMode;

namespace
{
	constexpr u16 kServerPort = 67;
	constexpr u16 kClientPort = 68;
	constexpr u32 kDefaultLeaseTime = 86400;
	constexpr const char* kDomainName = "WEXLO";

	enum MessageType : u8
	{
		kDiscover = 1,
		kOffer = 2,
		kRequest = 3,
		kAck = 5,
		kRelease = 7,
	};

	IP_Address FromSetting(const u8 (&setting)[4])
	{
		IP_Address address;
		std::memcpy(address.bytes, setting, 4);
		return address;
	}

	bool IsZero(IP_Address address)
	{
		return address.integer == 0;
	}

	// The adapter's netmask when it has an IPv4 one.
	IP_Address AdapterNetmask(const ifaddrs* adapter)
	{
		if (!adapter || !adapter->ifa_netmask || AdapterUtils::ReadAddressFamily(adapter->ifa_netmask) != AF_INET)
			return {};
		sockaddr_in mask;
		std::memcpy(&mask, adapter->ifa_netmask, sizeof(mask));
		IP_Address address;
		std::memcpy(address.bytes, &mask.sin_addr, 4);
		return address;
	}

	// The payload's bytes, wherever they live.
	std::vector<u8> PayloadBytes(Payload* payload)
	{
		std::vector<u8> bytes(static_cast<size_t>(payload->GetLength()));
		int offset = 0;
		if (!payload->WriteBytes(bytes.data(), &offset, static_cast<int>(bytes.size())))
			bytes.clear();
		return bytes;
	}
} // namespace

namespace InternalServers
{
	struct DHCP_Server::Request
	{
		u32 leaseTime = kDefaultLeaseTime;
		u8 messageType = 0;
		std::vector<u8> requestList;
	};

	DHCP_Server::DHCP_Server(std::function<void()> receivedcallback)
		: callback(std::move(receivedcallback))
	{
	}

	DHCP_Server::~DHCP_Server()
	{
		// A reply whose enqueue is half done is not ready yet: wait for it rather than leave it.
		while (!replyQueue.IsEmpty())
		{
			UDP_Packet* reply;
			if (replyQueue.Dequeue(&reply))
				delete reply;
			else
				std::this_thread::yield();
		}
	}

	void DHCP_Server::Init(ifaddrs* adapter, IP_Address ipOverride, IP_Address netmaskOverride, IP_Address gatewayOverride)
	{
		const auto& config = EmuConfig.DEV9;
		dns1 = dns2 = netmask = gateway = broadcastIP = IP_Address{};

		ps2IP = !IsZero(ipOverride) ? ipOverride : FromSetting(config.PS2IP);

		if (!IsZero(netmaskOverride))
			netmask = netmaskOverride;
		else if (config.AutoMask)
			netmask = AdapterNetmask(adapter);
		else
			netmask = FromSetting(config.Mask);

		if (!IsZero(gatewayOverride))
			gateway = gatewayOverride;
		else if (config.AutoGateway)
		{
			const std::vector<IP_Address> gateways = AdapterUtils::GetGateways(adapter);
			if (!gateways.empty())
				gateway = gateways[0];
		}
		else
			gateway = FromSetting(config.Gateway);

		if (config.ModeDNS1 == DnsMode::Manual)
			dns1 = FromSetting(config.DNS1);
		else if (config.ModeDNS1 == DnsMode::Internal)
			dns1 = NetAdapter::internalIP;
		if (config.ModeDNS2 == DnsMode::Manual)
			dns2 = FromSetting(config.DNS2);
		else if (config.ModeDNS2 == DnsMode::Internal)
			dns2 = NetAdapter::internalIP;

		if (config.ModeDNS1 == DnsMode::Auto || config.ModeDNS2 == DnsMode::Auto)
		{
			const std::vector<IP_Address> hostServers = AdapterUtils::GetDNS(adapter);
			if (config.ModeDNS1 == DnsMode::Auto)
			{
				if (!hostServers.empty())
				{
					dns1 = hostServers[0];
					if (config.ModeDNS2 == DnsMode::Auto && hostServers.size() >= 2)
						dns2 = hostServers[1];
				}
			}
			else if (!hostServers.empty())
				dns2 = hostServers.size() >= 2 ? hostServers[1] : hostServers[0];
		}

		if (IsZero(dns1) && !IsZero(dns2))
		{
			Console.Error("DHCP: DNS1 is zero, but DNS2 is valid, using DNS2 as DNS1");
			dns1 = dns2;
			dns2 = IP_Address{};
		}

		if (!IsZero(netmask))
		{
			for (int i = 0; i < 4; i++)
				broadcastIP.bytes[i] = static_cast<u8>(ps2IP.bytes[i] | ~netmask.bytes[i]);
		}
	}

	void DHCP_Server::SetMaxMessageSize(u32 requested)
	{
		u32 size = requested;
		if (size < minMessageSize)
			size = minMessageSize;
		else if (size > maxMessageSize)
			size = maxMessageSize;
		if (size != requested)
			Console.Error("DHCP: Max Message Size %u out of range, using %u", requested, size);
		maxMs = static_cast<u16>(size);
	}

	void DHCP_Server::ReadRequestOptions(const DHCP_Packet& dhcp, Request* request)
	{
		for (const BaseOption* option : dhcp.options)
		{
			switch (option->GetCode())
			{
				case 0:
				case 12:
				case 56:
				case 60:
				case 61:
				case 255: break;
				case 1:
					if (!(static_cast<const DHCPopSubnet*>(option)->address == netmask))
						Console.Error("DHCP: SubnetMask missmatch");
					break;
				case 3:
				{
					const auto& routers = static_cast<const DHCPopRouter*>(option)->addresses;
					if (routers.size() != 1)
						Console.Error("DHCP: Routers count missmatch");
					if (!routers.empty() && !(routers[0] == gateway))
						Console.Error("DHCP: RouterIP missmatch");
					break;
				}
				case 6:
				{
					const auto& servers = static_cast<const DHCPopDNS*>(option)->addresses;
					const size_t count = servers.size();
					if ((count == 2 && IsZero(dns2)) || (count == 1 && (IsZero(dns1) || !IsZero(dns2))) ||
						(count == 0 && !IsZero(dns1)) || count > 2)
						Console.Error("DHCP: DNS count missmatch");
					if (count > 0 && (!(servers[0] == dns1) || (count >= 2 && !(servers[1] == dns2))))
						Console.Error("DHCP: DNS missmatch");
					break;
				}
				case 50:
					if (!(static_cast<const DHCPopREQIP*>(option)->address == ps2IP))
						Console.Error("DHCP: ReqIP missmatch");
					break;
				case 51: request->leaseTime = static_cast<const DHCPopIPLT*>(option)->value; break;
				case 53: request->messageType = static_cast<u8>(static_cast<const DHCPopMSG*>(option)->value); break;
				case 54:
					if (!(static_cast<const DHCPopSERVIP*>(option)->address == NetAdapter::internalIP))
						Console.Error("DHCP: ServIP missmatch");
					break;
				case 55: request->requestList = static_cast<const DHCPopREQLIST*>(option)->bytes; break;
				case 57: SetMaxMessageSize(static_cast<const DHCPopMMSGS*>(option)->value); break;
				default: Console.Error("DHCP: Got Unhandled Option %d", option->GetCode()); break;
			}
		}
	}

	void DHCP_Server::AddRequestedOptions(const Request& request, DHCP_Packet* reply)
	{
		for (const u8 code : request.requestList)
		{
			switch (code)
			{
				case 1: reply->options.push_back(new DHCPopSubnet(netmask)); break;
				case 3:
					if (!IsZero(gateway))
						reply->options.push_back(new DHCPopRouter({gateway}));
					break;
				case 6:
					if (IsZero(dns1))
						break;
					if (IsZero(dns2))
						reply->options.push_back(new DHCPopDNS({dns1}));
					else
						reply->options.push_back(new DHCPopDNS({dns1, dns2}));
					break;
				case 15: reply->options.push_back(new DHCPopDnsName(kDomainName)); break;
				case 28: reply->options.push_back(new DHCPopBCIP(broadcastIP)); break;
				case 50: reply->options.push_back(new DHCPopREQIP(ps2IP)); break;
				case 53:
				case 54:
					// Sent with every reply anyway.
					break;
				default: Console.Error("DHCP: Got Unhandled Request %d", code); break;
			}
		}
	}

	bool DHCP_Server::Send(UDP_Packet* udpPacket)
	{
		const std::vector<u8> bytes = PayloadBytes(udpPacket->GetPayload());
		DHCP_Packet dhcp(bytes.data(), static_cast<int>(bytes.size()));
		// A refused message was logged by the parser and gets no reply.
		if (!dhcp.IsValid())
			return true;

		Request request;
		ReadRequestOptions(dhcp, &request);
		if (request.messageType == kRelease)
			return true;

		auto reply = std::make_unique<DHCP_Packet>();
		reply->op = 2;
		reply->hardwareType = dhcp.hardwareType;
		reply->hardwareAddressLength = dhcp.hardwareAddressLength;
		reply->transactionID = dhcp.transactionID;
		reply->yourIP = ps2IP;
		reply->serverIP = NetAdapter::internalIP;
		std::memcpy(reply->clientHardwareAddress, dhcp.clientHardwareAddress, 6);
		reply->magicCookie = dhcp.magicCookie;
		reply->maxLength = maxMs;

		if (request.messageType == kDiscover || request.messageType == kRequest)
		{
			reply->options.push_back(new DHCPopMSG(request.messageType == kDiscover ? kOffer : kAck));
			AddRequestedOptions(request, reply.get());
			reply->options.push_back(new DHCPopIPLT(request.leaseTime));
		}
		reply->options.push_back(new DHCPopSERVIP(NetAdapter::internalIP));
		reply->options.push_back(new DHCPopEND());

		auto* udp = new UDP_Packet(reply.release());
		udp->sourcePort = kServerPort;
		udp->destinationPort = kClientPort;
		replyQueue.Enqueue(udp);
		if (callback)
			callback();
		return true;
	}

	UDP_Packet* DHCP_Server::Recv()
	{
		UDP_Packet* reply;
		if (replyQueue.Dequeue(&reply))
			return reply;
		return nullptr;
	}
} // namespace InternalServers
