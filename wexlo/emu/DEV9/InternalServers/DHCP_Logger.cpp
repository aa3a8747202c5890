#include "wexlo/emu/DEV9/InternalServers/DHCP_Logger.h"

#include "common/Console.h"
#include "wexlo/emu/DEV9/AdapterUtils.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DHCP/DHCP_Options.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DHCP/DHCP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::UDP;
using namespace PacketReader::IP::UDP::DHCP;

namespace
{
	std::string IpToString(IP_Address address)
	{
		char text[16];
		std::snprintf(text, sizeof(text), "%u.%u.%u.%u", address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]);
		return text;
	}

	const char* OpName(u8 op)
	{
		switch (op)
		{
			case 1: return "Request";
			case 2: return "Reply";
			default: return "Unknown";
		}
	}

	const char* HardwareTypeName(u8 type)
	{
		switch (type)
		{
			case 1: return "Ethernet";
			case 6: return "IEEE 802";
			default: return "Unknown";
		}
	}

	const char* MessageName(u32 type)
	{
		switch (type)
		{
			case 1: return "DHCP Discover";
			case 2: return "DHCP Offer";
			case 3: return "DHCP Request";
			case 4: return "DHCP Decline";
			case 5: return "DHCP ACK";
			case 6: return "DHCP NACK";
			case 7: return "DHCP Release";
			case 8: return "DHCP Inform";
			default: return "Unknown";
		}
	}

	const char* Bool(bool value)
	{
		return value ? "True" : "False";
	}

	// Text from the guest is printed within its length, embedded zeros and all.
	void LogText(const char* label, const std::string& text)
	{
		Console.WriteLn("DEV9: DHCP: %s %.*s", label, static_cast<int>(text.size()), text.data());
	}

	void LogAddresses(const char* countLabel, const char* label, const std::vector<IP_Address>& addresses)
	{
		Console.WriteLn("DEV9: DHCP: %s %i", countLabel, static_cast<int>(addresses.size()));
		for (const IP_Address& address : addresses)
			Console.WriteLn("DEV9: DHCP: %s %s", label, IpToString(address).c_str());
	}

	void LogOption(const BaseOption* option)
	{
		switch (option->GetCode())
		{
			case 1:
				Console.WriteLn("DEV9: DHCP: Subnet %s", IpToString(static_cast<const DHCPopSubnet*>(option)->address).c_str());
				break;
			case 3: LogAddresses("Routers Count", "Router", static_cast<const DHCPopRouter*>(option)->addresses); break;
			case 6: LogAddresses("DNS Count", "DNS", static_cast<const DHCPopDNS*>(option)->addresses); break;
			case 12: LogText("Host Name", static_cast<const DHCPopHostName*>(option)->text); break;
			case 15: LogText("Domain Name", static_cast<const DHCPopDnsName*>(option)->text); break;
			case 28:
				Console.WriteLn(
					"DEV9: DHCP: Broadcast IP %s", IpToString(static_cast<const DHCPopBCIP*>(option)->address).c_str());
				break;
			case 46:
			{
				const auto* type = static_cast<const DHCPopNBIOSType*>(option);
				Console.WriteLn("DEV9: DHCP: NetBIOS B-Node %s", Bool(type->GetBNode()));
				Console.WriteLn("DEV9: DHCP: NetBIOS P-Node %s", Bool(type->GetPNode()));
				Console.WriteLn("DEV9: DHCP: NetBIOS M-Node %s", Bool(type->GetMNode()));
				Console.WriteLn("DEV9: DHCP: NetBIOS H-Node %s", Bool(type->GetHNode()));
				break;
			}
			case 50:
				Console.WriteLn(
					"DEV9: DHCP: Requested IP %s", IpToString(static_cast<const DHCPopREQIP*>(option)->address).c_str());
				break;
			case 51:
				Console.WriteLn("DEV9: DHCP: IP Least Time %i", static_cast<int>(static_cast<const DHCPopIPLT*>(option)->value));
				break;
			case 53:
			{
				const u32 type = static_cast<const DHCPopMSG*>(option)->value;
				Console.WriteLn("DEV9: DHCP: Message %s (%i)", MessageName(type), static_cast<int>(type));
				break;
			}
			case 54:
				Console.WriteLn(
					"DEV9: DHCP: Server IP %s", IpToString(static_cast<const DHCPopSERVIP*>(option)->address).c_str());
				break;
			case 55:
			{
				const auto& codes = static_cast<const DHCPopREQLIST*>(option)->bytes;
				Console.WriteLn("DEV9: DHCP: Request Count %i", static_cast<int>(codes.size()));
				for (const u8 code : codes)
					Console.WriteLn("DEV9: DHCP: Requested %s (%i)", InternalServers::DHCP_Logger::OptionToString(code), code);
				break;
			}
			case 56: LogText("Message", static_cast<const DHCPopMSGStr*>(option)->text); break;
			case 57:
				Console.WriteLn(
					"DEV9: DHCP: Max Message Size %i", static_cast<int>(static_cast<const DHCPopMMSGS*>(option)->value));
				break;
			case 58:
				Console.WriteLn(
					"DEV9: DHCP: Renewal Time (T1) %i", static_cast<int>(static_cast<const DHCPopT1*>(option)->value));
				break;
			case 59:
				Console.WriteLn(
					"DEV9: DHCP: Rebinding Time (T2) %i", static_cast<int>(static_cast<const DHCPopT2*>(option)->value));
				break;
			case 60: LogText("Class ID", static_cast<const DHCPopClassID*>(option)->text); break;
			case 61:
			{
				const auto& id = static_cast<const DHCPopClientID*>(option)->bytes;
				const std::string bytes(id.begin(), id.end());
				Console.WriteLn("DEV9: DHCP: Client ID %s", InternalServers::DHCP_Logger::ClientIdToString(bytes).c_str());
				break;
			}
			default: break;
		}
	}
} // namespace

namespace InternalServers
{
	void DHCP_Logger::Init(ifaddrs* adapter)
	{
		hostIP = AdapterUtils::GetAdapterIP(adapter).value_or(IP_Address{});
	}

	void DHCP_Logger::InspectSend(IP_Payload* payload)
	{
		Inspect(payload);
	}

	void DHCP_Logger::InspectRecv(IP_Payload* payload)
	{
		Inspect(payload);
	}

	void DHCP_Logger::Inspect(IP_Payload* payload)
	{
		auto* udp = static_cast<UDP_Packet*>(payload);
		Payload* body = udp->GetPayload();
		std::vector<u8> bytes(static_cast<size_t>(body->GetLength()));
		int offset = 0;
		if (!body->WriteBytes(bytes.data(), &offset, static_cast<int>(bytes.size())))
			return;
		DHCP_Packet dhcp(bytes.data(), static_cast<int>(bytes.size()));
		if (!dhcp.IsValid())
			return;
		Console.WriteLn("DEV9: DHCP: Host PC IP is %s", IpToString(hostIP).c_str());
		LogPacket(&dhcp);
	}

	void DHCP_Logger::LogPacket(DHCP_Packet* dhcp)
	{
		Console.WriteLn("DEV9: DHCP: Op %s (%i)", OpName(dhcp->op), dhcp->op);
		Console.WriteLn("DEV9: DHCP: Hardware Type %s (%i)", HardwareTypeName(dhcp->hardwareType), dhcp->hardwareType);
		Console.WriteLn("DEV9: DHCP: Hardware Address Length %i", dhcp->hardwareAddressLength);
		Console.WriteLn("DEV9: DHCP: Hops %i", dhcp->hops);
		Console.WriteLn("DEV9: DHCP: Transaction ID %i", static_cast<int>(dhcp->transactionID));
		Console.WriteLn("DEV9: DHCP: Seconds %i", dhcp->seconds);
		Console.WriteLn("DEV9: DHCP: Flags 0x%.4X", dhcp->flags);
		Console.WriteLn("DEV9: DHCP: Client IP %s", IpToString(dhcp->clientIP).c_str());
		Console.WriteLn("DEV9: DHCP: Your IP %s", IpToString(dhcp->yourIP).c_str());
		Console.WriteLn("DEV9: DHCP: Server IP %s", IpToString(dhcp->serverIP).c_str());
		Console.WriteLn("DEV9: DHCP: Gateway IP %s", IpToString(dhcp->gatewayIP).c_str());
		const int addressLength = std::min<int>(dhcp->hardwareAddressLength, sizeof(dhcp->clientHardwareAddress));
		Console.WriteLn("DEV9: DHCP: Client Hardware Address %s",
			HardwareAddressToString(dhcp->clientHardwareAddress, addressLength).c_str());
		Console.WriteLn("DEV9: DHCP: Magic Cookie 0x%.8X", dhcp->magicCookie);
		Console.WriteLn("DEV9: DHCP: Options Count %i", static_cast<int>(dhcp->options.size()));
		for (const BaseOption* option : dhcp->options)
		{
			Console.WriteLn("DEV9: DHCP: Option %s (%i)", OptionToString(option->GetCode()), option->GetCode());
			Console.WriteLn("DEV9: DHCP: Option Size %i", option->GetLength());
			LogOption(option);
		}
	}

	std::string DHCP_Logger::HardwareAddressToString(const u8* address, int count)
	{
		std::string text;
		for (int i = 0; i < count; i++)
		{
			char hex[3];
			std::snprintf(hex, sizeof(hex), "%.2X", address[i]);
			if (i > 0)
				text += ':';
			text += hex;
		}
		return text;
	}

	std::string DHCP_Logger::ClientIdToString(const std::string& bytes)
	{
		return HardwareAddressToString(reinterpret_cast<const u8*>(bytes.data()), static_cast<int>(bytes.size()));
	}

	const char* DHCP_Logger::OptionToString(u8 code)
	{
		switch (code)
		{
			case 0: return "Nop";
			case 1: return "Subnet";
			case 3: return "Routers";
			case 6: return "DNS";
			case 12: return "Host Name";
			case 15: return "DNS Name";
			case 28: return "Broadcast IP";
			case 46: return "NetBIOS Type";
			case 50: return "Requested IP";
			case 51: return "IP Lease Time";
			case 53: return "Message Type";
			case 54: return "Server IP";
			case 55: return "Request List";
			case 56: return "Message String";
			case 57: return "Max Message Size";
			case 58: return "Renewal Time T1";
			case 59: return "Rebinding Time T2";
			case 60: return "Class ID";
			case 61: return "Client ID";
			case 255: return "End";
			default: return "Unknown";
		}
	}
} // namespace InternalServers
