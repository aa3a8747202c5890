// The network adapter base with its internal DHCP and DNS servers, and the start and stop of the
// adapter and of the thread that moves its frames into the Ethernet controller.
#include "wexlo/emu/DEV9/net.h"

#include "common/Console.h"
#include "wexlo/config/Config.h"
#include "wexlo/emu/DEV9/DEV9.h"
#include "wexlo/emu/DEV9/PacketReader/EthernetFrame.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"
#include "wexlo/emu/DEV9/pcap_io.h"
#include "wexlo/emu/DEV9/smap.h"
#include "wexlo/emu/DEV9/sockets.h"

#include <chrono>
#include <cstring>

#include <pthread.h>
#include <sched.h>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::UDP;

const IP_Address NetAdapter::internalIP{{192, 0, 2, 1}};
const MAC_Address NetAdapter::internalMAC{{0x76, 0x6D, 0xF4, 0x63, 0x30, 0x31}};
const MAC_Address defaultMAC{{0x00, 0x04, 0x1F, 0x82, 0x30, 0x31}};

// Set before the receive thread starts and cleared after it has been joined, so that thread uses
// it without a lock.
std::unique_ptr<NetAdapter> nif;
// Held around `rx_process` and the room check before it, because `NetRxThread` and
// `InternalServerThread` both feed the controller.
std::mutex rx_mutex;

namespace
{
	std::thread rx_thread;
	std::atomic<bool> RxRunning{false};

	constexpr u16 kDhcpPort = 67;
	constexpr u16 kDnsPort = 53;
	constexpr IP_Address kBroadcastIP{{255, 255, 255, 255}};
	constexpr MAC_Address kBroadcastMAC{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

	// The IPv4 packet and UDP datagram a frame carries, parsed as far as they go.
	struct ParsedUdp
	{
		std::unique_ptr<EthernetFrame> frame;
		std::unique_ptr<IP_Packet> ip;
		std::unique_ptr<UDP_Packet> udp;
	};

	// Stops at the first layer that does not fit: `ip` stays null for anything but a valid IPv4
	// packet, `udp` for other protocols too. A set `udp` implies a set `ip`, which the callers
	// rely on.
	ParsedUdp ParseIPv4(NetPacket* packet)
	{
		ParsedUdp parsed;
		parsed.frame = std::make_unique<EthernetFrame>(packet);
		if (!parsed.frame->IsValid() || parsed.frame->protocol != static_cast<u16>(EtherType::IPv4))
			return parsed;
		auto* bytes = static_cast<PayloadPtr*>(parsed.frame->GetPayload());
		auto ip = std::make_unique<IP_Packet>(bytes->data, bytes->length);
		if (!ip->IsValid())
			return parsed;
		parsed.ip = std::move(ip);
		if (parsed.ip->protocol != static_cast<u8>(IP_Type::UDP))
			return parsed;
		auto* segment = static_cast<IP_PayloadPtr*>(parsed.ip->GetPayload());
		auto udp = std::make_unique<UDP_Packet>(segment->data, segment->length);
		if (udp->IsValid())
			parsed.udp = std::move(udp);
		return parsed;
	}

	// Expects `nif` to be set. The flag goes down first so that the loop can end, and the adapter
	// is destroyed only after the join, since the thread may call `nif->recv` until then.
	void StopNet()
	{
		RxRunning = false;
		nif->close();
		Console.WriteLn("DEV9: Waiting for RX-net thread to terminate..");
		if (rx_thread.joinable())
			rx_thread.join();
		Console.WriteLn("DEV9: Done");
		nif.reset();
	}

	// Under SCHED_OTHER the highest priority is the only one, so this changes nothing there.
	void RaisePriority(std::thread& thread)
	{
		int policy = 0;
		sched_param param{};
		if (pthread_getschedparam(thread.native_handle(), &policy, &param) != 0)
			return;
		param.sched_priority = sched_get_priority_max(policy);
		pthread_setschedparam(thread.native_handle(), policy, &param);
	}

	void NetRxThread()
	{
		NetPacket packet;
		while (RxRunning)
		{
			while (rx_fifo_can_rx() && nif->recv(&packet))
			{
				std::lock_guard lock(rx_mutex);
				// Checked again under the lock: the internal servers' thread may have filled the
				// FIFO since. The frame has already left the adapter, so it is dropped.
				if (rx_fifo_can_rx())
					rx_process(&packet);
				else
					Console.Warning("DEV9: rx_fifo_can_rx() false after nif->recv(), dropping");
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
} // namespace

NetAdapter::NetAdapter()
	: dhcpServer([this] { InternalSignalReceived(); })
	, dnsServer([this] { InternalSignalReceived(); })
{
	SetMACAddress(nullptr);
}

NetAdapter::~NetAdapter()
{
	if (internalRxThreadRunning)
	{
		internalRxThreadRunning = false;
		{
			// The wait ends only when `internalRxHasData` is true, so clearing the running flag
			// alone could leave the join waiting. Setting it under the mutex keeps the change from
			// falling between the thread's test and its sleep.
			std::lock_guard lock(internalRxMutex);
			internalRxHasData = true;
		}
		internalRxCV.notify_all();
		internalRxThread.join();
	}
}

// Null selects `defaultMAC`. With an EEPROM present, the address goes into words 0 to 2 and their
// sum modulo 65,536 into word 3. On a little-endian host the default gives 0x0400 + 0x821F +
// 0x3130 = 0xB74F.
void NetAdapter::SetMACAddress(const MAC_Address* mac)
{
	ps2MAC = mac ? *mac : defaultMAC;
	if (!dev9.eepromWords)
		return;
	u16 words[3];
	std::memcpy(words, ps2MAC.bytes, sizeof(words));
	for (int i = 0; i < 3; i++)
		dev9.eepromWords[i] = words[i];
	dev9.eepromWords[3] = static_cast<u16>(words[0] + words[1] + words[2]);
}

void NetAdapter::InitInternalServer(
	ifaddrs* adapter, bool dhcpForced, IP_Address ipOverride, IP_Address subnetOverride, IP_Address gatewayOverride)
{
	if (!adapter)
		Console.Error("DEV9: InitInternalServer() got nullptr for adapter");
	dhcpLogger.Init(adapter);
	dhcpOn = dhcpForced || EmuConfig.DEV9.InterceptDHCP;
	if (dhcpOn)
		dhcpServer.Init(adapter, ipOverride, subnetOverride, gatewayOverride);
	dnsServer.Init(adapter);
	if (blocks())
	{
		// From here the thread delivers the servers' replies and `recv` leaves them alone. The
		// flag is set before the thread starts, since its loop would otherwise end at once.
		internalRxThreadRunning = true;
		internalRxThread = std::thread(&NetAdapter::InternalServerThread, this);
	}
}

void NetAdapter::ReloadInternalServer(
	ifaddrs* adapter, bool dhcpForced, IP_Address ipOverride, IP_Address subnetOverride, IP_Address gatewayOverride)
{
	if (!adapter)
		Console.Error("DEV9: ReloadInternalServer() got nullptr for adapter");
	dhcpOn = dhcpForced || EmuConfig.DEV9.InterceptDHCP;
	if (dhcpOn)
		dhcpServer.Init(adapter, ipOverride, subnetOverride, gatewayOverride);
	dnsServer.Init(adapter);
}

// Called back by the DHCP and DNS servers. Without a reply thread there is nothing to wake: `recv`
// takes the replies instead.
void NetAdapter::InternalSignalReceived()
{
	if (!internalRxThreadRunning)
		return;
	{
		std::lock_guard lock(internalRxMutex);
		internalRxHasData = true;
	}
	internalRxCV.notify_all();
}

void NetAdapter::InternalServerThread()
{
	NetPacket packet;
	while (internalRxThreadRunning)
	{
		{
			std::unique_lock wait(internalRxMutex);
			internalRxCV.wait(wait, [this] { return internalRxHasData; });
			// Cleared before the replies are taken: one queued while they are being taken signals
			// again and is taken on the next round, rather than waiting for some later reply.
			internalRxHasData = false;
		}
		std::lock_guard lock(rx_mutex);
		while (rx_fifo_can_rx() && InternalServerRecv(&packet))
			rx_process(&packet);
	}
}

bool NetAdapter::recv(NetPacket* packet)
{
	if (internalRxThreadRunning)
		return false;
	return InternalServerRecv(packet);
}

bool NetAdapter::send(NetPacket* packet)
{
	return InternalServerSend(packet);
}

// Takes one reply, DHCP before DNS, and wraps it in IPv4 and Ethernet. DHCP replies are broadcast
// because the guest may not have an address yet; DNS replies go to the address the guest last
// used.
bool NetAdapter::InternalServerRecv(NetPacket* packet)
{
	IP_Address destination;
	UDP_Packet* reply = dhcpServer.Recv();
	if (reply)
		destination = kBroadcastIP;
	else if ((reply = dnsServer.Recv()))
		destination = dnsClientIP.load();
	else
		return false;

	auto* ip = new IP_Packet(reply);
	ip->sourceIP = internalIP;
	ip->destinationIP = destination;
	EthernetFrame frame(ip);
	frame.sourceMAC = internalMAC;
	frame.destinationMAC = ps2MAC;
	frame.protocol = static_cast<u16>(EtherType::IPv4);
	if (!frame.WritePacket(packet))
		return false;
	InspectRecv(packet);
	return true;
}

// True means the packet was dealt with here; for DHCP and DNS the server's own result is passed
// on. DHCP is matched by port whatever its destination, as a client may broadcast before it knows
// a server. Everything else must be addressed to `internalIP`.
bool NetAdapter::InternalServerSend(NetPacket* packet)
{
	ParsedUdp parsed = ParseIPv4(packet);
	if (!parsed.ip)
		return false;
	if (parsed.udp && parsed.udp->destinationPort == kDhcpPort && dhcpOn)
		return dhcpServer.Send(parsed.udp.get());
	if (!(parsed.ip->destinationIP == internalIP))
		return false;
	if (parsed.udp)
	{
		// Stored before the query is handed over, because the reply may be taken on another thread
		// and is addressed with this value.
		dnsClientIP.store(parsed.ip->sourceIP);
		if (parsed.udp->destinationPort == kDnsPort)
			return dnsServer.Send(parsed.udp.get());
	}
	// Other traffic to the internal address counts as handled and goes unanswered.
	return true;
}

void NetAdapter::InspectSend(NetPacket* packet)
{
	const auto& config = EmuConfig.DEV9;
	if (!config.EthLogDNS && !config.EthLogDHCP)
		return;
	ParsedUdp parsed = ParseIPv4(packet);
	if (!parsed.udp)
		return;
	const u8* to = parsed.ip->destinationIP.bytes;
	if (config.EthLogDNS && parsed.udp->destinationPort == kDnsPort)
	{
		Console.WriteLn("DEV9: DNS: Packet Sent To %i.%i.%i.%i", to[0], to[1], to[2], to[3]);
		dnsLogger.InspectSend(parsed.udp.get());
	}
	if (config.EthLogDHCP && parsed.udp->destinationPort == kDhcpPort)
	{
		Console.WriteLn("DEV9: DHCP: Packet Sent To %i.%i.%i.%i", to[0], to[1], to[2], to[3]);
		dhcpLogger.InspectSend(parsed.udp.get());
	}
}

// Tests the source port where `InspectSend` tests the destination, since replies come from the
// server's port.
void NetAdapter::InspectRecv(NetPacket* packet)
{
	const auto& config = EmuConfig.DEV9;
	if (!config.EthLogDNS && !config.EthLogDHCP)
		return;
	ParsedUdp parsed = ParseIPv4(packet);
	if (!parsed.udp)
		return;
	const u8* from = parsed.ip->sourceIP.bytes;
	if (config.EthLogDNS && parsed.udp->sourcePort == kDnsPort)
	{
		Console.WriteLn("DEV9: DNS: Packet Sent From %i.%i.%i.%i", from[0], from[1], from[2], from[3]);
		dnsLogger.InspectRecv(parsed.udp.get());
	}
	if (config.EthLogDHCP && parsed.udp->sourcePort == kDhcpPort)
	{
		Console.WriteLn("DEV9: DHCP: Packet Sent From %i.%i.%i.%i", from[0], from[1], from[2], from[3]);
		dhcpLogger.InspectRecv(parsed.udp.get());
	}
}

// `packet->buffer` must already hold the frame; `size` is stored only when it is accepted. Fewer
// than 14 bytes cannot hold an Ethernet header. Only the guest's own address and broadcast pass as
// destinations, so multicast frames are refused.
bool NetAdapter::VerifyPkt(NetPacket* packet, int size)
{
	if (size < 14)
		return false;
	MAC_Address destination, source;
	std::memcpy(destination.bytes, packet->buffer, 6);
	std::memcpy(source.bytes, packet->buffer + 6, 6);
	if (!(destination == ps2MAC) && !(destination == kBroadcastMAC))
		return false;
	if (source == ps2MAC)
		return false;
	packet->size = size;
	return true;
}

void tx_put(NetPacket* packet)
{
	if (nif)
		nif->send(packet);
}

void ad_reset()
{
	if (nif)
		nif->reset();
}

void InitNet()
{
	using NetApi = WexloConfig::DEV9Options::NetApi;
	// A second start without a stop replaces the running adapter instead of abandoning its thread.
	if (RxRunning)
		StopNet();
	std::unique_ptr<NetAdapter> adapter;
	switch (EmuConfig.DEV9.EthApi)
	{
		case NetApi::PCAP_Bridged:
		case NetApi::PCAP_Switched: adapter = std::make_unique<PCAPAdapter>(); break;
		case NetApi::Sockets: adapter = std::make_unique<SocketAdapter>(); break;
		default: break;
	}
	if (!adapter || !adapter->isInitialised())
	{
		Console.Error("DEV9: Failed to GetNetAdapter()");
		EmuConfig.DEV9.EthEnable = false;
		return;
	}
	// Both must be in place before the thread starts: it tests `RxRunning` first and calls `nif`
	// without a null check.
	nif = std::move(adapter);
	RxRunning = true;
	rx_thread = std::thread(NetRxThread);
	RaisePriority(rx_thread);
}

void TermNet()
{
	if (RxRunning)
		StopNet();
}

void ReconfigureLiveNet(const WexloConfig& old)
{
	const auto& now = EmuConfig.DEV9;
	if (now.EthEnable)
	{
		// The same device and API keep the running adapter, which only reloads its settings; a
		// different one, or networking just switched on, needs a fresh start.
		if (old.DEV9.EthEnable && old.DEV9.EthDevice == now.EthDevice && old.DEV9.EthApi == now.EthApi)
		{
			if (nif)
				nif->reloadSettings();
			return;
		}
		if (RxRunning)
			StopNet();
		InitNet();
	}
	else if (old.DEV9.EthEnable && RxRunning)
		StopNet();
}
