/*
 * Carries the guest's Ethernet traffic over host sockets. send unpacks one guest frame: ARP is
 * answered through pendingFrames, while IPv4 goes to a session found by remote address, protocol
 * and ports, created on first use. recv hands back at most one frame per call, trying the base
 * class, then pendingFrames, then the sessions. The two run on different threads, so a closing
 * session leaves the maps at once and is deleted later, under the lock the other thread holds
 * while it uses sessions. send and recv take these locks one after the other, never nested, so
 * they cannot deadlock.
 */
#include "wexlo/emu/DEV9/sockets.h"

#include "common/Console.h"
#include "wexlo/config/Host.h"
#include "wexlo/emu/DEV9/AdapterUtils.h"
#include "wexlo/emu/DEV9/PacketReader/ARP/ARP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/TCP/TCP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"
#include "wexlo/emu/DEV9/Sessions/ICMP_Session.h"
#include "wexlo/emu/DEV9/Sessions/TCP_Session.h"
#include "wexlo/emu/DEV9/Sessions/UDP_FixedPort.h"
#include "wexlo/emu/DEV9/Sessions/UDP_Session.h"

#include <chrono>
#include <cstring>

#include <net/if.h>

using namespace PacketReader;
using namespace PacketReader::ARP;
using namespace PacketReader::IP;
using namespace PacketReader::IP::TCP;
using namespace PacketReader::IP::UDP;
using namespace Sessions;

namespace
{
	constexpr u16 kEtherTypeIPv4 = 0x0800;
	constexpr u16 kEtherTypeARP = 0x0806;
	constexpr IP_Address kLimitedBroadcast{{255, 255, 255, 255}};

	// The host adapter the settings name ("Auto" or an interface), with the address sessions bind to.
	struct ChosenAdapter
	{
		// Stays false on every failure path; callers must test it before using adapter or bindIP.
		bool found = false;
		ifaddrs adapter{};
		IP_Address bindIP{};
		// Filled by the same lookup as adapter and kept beside it for as long as the adapter entry
		// is in use.
		AdapterUtils::AdapterBuffer list;
	};

	ChosenAdapter ChooseAdapter()
	{
		ChosenAdapter chosen;
		const std::string& device = EmuConfig.DEV9.EthDevice;
		if (device == "Auto")
		{
			if (!AdapterUtils::GetAdapterAuto(&chosen.adapter, &chosen.list))
			{
				Console.Error("DEV9: Socket: Auto Selection Failed, Check You Connection or Manually Specify Adapter");
				return chosen;
			}
			// bindIP keeps its zero value here, which leaves the host to pick the outgoing
			// interface for each socket.
			chosen.found = true;
			return chosen;
		}
		if (!AdapterUtils::GetAdapter(device, &chosen.adapter, &chosen.list))
		{
			Console.Error("DEV9: Socket: Failed to Get Adapter");
			return chosen;
		}
		const std::optional<IP_Address> address = AdapterUtils::GetAdapterIP(&chosen.adapter);
		if (!address)
		{
			Console.Error("DEV9: Socket: Failed To Get Adapter IP");
			return chosen;
		}
		chosen.bindIP = *address;
		chosen.found = true;
		return chosen;
	}

	// Gives the callers the port numbers for the session key; the session itself is later handed
	// the packet's original payload, not this parsed copy.
	template <typename Packet>
	std::unique_ptr<Packet> ParseSegment(IP_Packet* packet)
	{
		auto* payload = static_cast<IP_PayloadPtr*>(packet->GetPayload());
		return std::make_unique<Packet>(payload->data, payload->length);
	}
} // namespace

// The constructing thread is recorded as the send thread, and QueueForDeletion relies on that to
// pick a queue. If no adapter is found, the constructor returns early and isInitialised stays
// false.
SocketAdapter::SocketAdapter(SessionClock clock)
	: sendThread(std::this_thread::get_id())
	, clock(std::move(clock))
{
	ChosenAdapter chosen = ChooseAdapter();
	if (!chosen.found)
		return;
	adapterIP = chosen.bindIP;

	InitInternalServer(&chosen.adapter, true, guestIP, netmask, internalIP);

	if (const std::optional<MAC_Address> hostMAC = AdapterUtils::GetAdapterMAC(&chosen.adapter))
	{
		MAC_Address mac = ps2MAC;
		// The last two bytes of the host's address go in swapped, so a host address ending in
		// 12:34 gives the guest one ending in 34:12. The first four bytes remain those of ps2MAC.
		mac.bytes[4] = hostMAC->bytes[5];
		mac.bytes[5] = hostMAC->bytes[4];
		SetMACAddress(&mac);
	}
	else
		Console.Error("DEV9: Socket: Failed to get MAC address for adapter");

	initialised = true;
}

// Takes neither lock, so no other thread may still be inside send, recv or reset when this runs.
SocketAdapter::~SocketAdapter()
{
	const std::vector<ConnectionKey> keys = connections.GetKeys();
	DevCon.WriteLn("DEV9: Socket: Closing %d Connections", static_cast<int>(keys.size()));
	for (const ConnectionKey& key : keys)
	{
		BaseSession* session = nullptr;
		if (connections.TryGetValue(key, &session) && session)
			delete session;
	}
	connections.Clear();
	// Fixed ports are also entered in connections, so the loop above has already deleted them;
	// this map is only emptied, as deleting through it would free them twice.
	fixedUDPPorts.Clear();

	DevCon.WriteLn("DEV9: Socket: Found %d Connections in send delete queue", static_cast<int>(closedOnSendThread.size()));
	DevCon.WriteLn("DEV9: Socket: Found %d Connections in recv delete queue", static_cast<int>(closedOnRecvThread.size()));
	for (BaseSession* session : closedOnSendThread)
		delete session;
	closedOnSendThread.clear();
	for (BaseSession* session : closedOnRecvThread)
		delete session;
	closedOnRecvThread.clear();

	EthernetFrame* frame = nullptr;
	// Dequeue can fail while the queue is not yet empty, so the loop waits a millisecond and tries
	// again instead of leaking the frame.
	while (!pendingFrames.IsEmpty())
	{
		if (pendingFrames.Dequeue(&frame))
			delete frame;
		else
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

std::vector<AdapterEntry> SocketAdapter::GetAdapters()
{
	using NetApi = WexloConfig::DEV9Options::NetApi;
	std::vector<AdapterEntry> adapters;
	adapters.push_back({NetApi::Sockets, Host::TranslateToString("DEV9", "Auto"), "Auto"});

	AdapterUtils::AdapterBuffer list;
	for (const ifaddrs* entry = AdapterUtils::GetAllAdapters(&list); entry; entry = entry->ifa_next)
	{
		// An interface can be listed without an address, so the null test has to come before the
		// address family is read. Masking both flags and comparing with IFF_UP rejects interfaces
		// that are down and loopbacks in one test.
		if ((entry->ifa_flags & (IFF_UP | IFF_LOOPBACK)) != IFF_UP || !entry->ifa_addr || !entry->ifa_name)
			continue;
		if (AdapterUtils::ReadAddressFamily(entry->ifa_addr) != AF_INET)
			continue;
		adapters.push_back({NetApi::Sockets, entry->ifa_name, entry->ifa_name});
	}
	return adapters;
}

AdapterOptions SocketAdapter::GetAdapterOptions()
{
	return static_cast<AdapterOptions>(AdapterOptions_DHCP_ForcedOn | AdapterOptions_DHCP_OverrideIP |
		AdapterOptions_DHCP_OverrideSubnet | AdapterOptions_DHCP_OverrideGateway);
}

// Only the internal server takes the new settings, with a null adapter if none is found. adapterIP
// and the open sessions stay as they are.
void SocketAdapter::reloadSettings()
{
	ChosenAdapter chosen = ChooseAdapter();
	ReloadInternalServer(chosen.found ? &chosen.adapter : nullptr, true, guestIP, netmask, internalIP);
}

void SocketAdapter::reset()
{
	const std::vector<ConnectionKey> keys = connections.GetKeys();
	DevCon.WriteLn("DEV9: Socket: Reset %d Connections", static_cast<int>(keys.size()));
	// As while a session takes a guest packet: the receive thread deletes none of them meanwhile.
	std::lock_guard guard(sendLock);
	for (const ConnectionKey& key : keys)
	{
		// The keys were copied before the lock was taken, so a session may have closed since; the
		// lookup under the lock skips it.
		BaseSession* session = nullptr;
		if (connections.TryGetValue(key, &session) && session)
			session->Reset();
	}
}

// The base class sees the frame first, and a true result from it ends the matter. Otherwise the
// result tells whether the frame was accepted, which does not mean that anything was sent: an ARP
// request that gets no reply still counts as accepted.
bool SocketAdapter::send(NetPacket* packet)
{
	InspectSend(packet);
	if (NetAdapter::send(packet))
		return true;

	bool result = false;
	EthernetFrame frame(packet);
	if (frame.IsValid())
	{
		switch (frame.protocol)
		{
			case kEtherTypeIPv4:
			{
				auto* bytes = static_cast<PayloadPtr*>(frame.GetPayload());
				IP_Packet ip(bytes->data, bytes->length);
				result = ip.IsValid() && SendIP(&ip);
				break;
			}
			case kEtherTypeARP:
				SendARP(&frame);
				result = true;
				break;
			// Frames with these two values are dropped quietly and reported as accepted, so they
			// do not reach the error message below.
			case 0x0000:
			case 0x0C00: result = true; break;
			default: Console.Error("DEV9: Socket: Unkown EtherframeType %X", frame.protocol); break;
		}
	}

	// The receive thread may have looked up one of these sessions just before it left the map and
	// still be polling it. Taking recvLock waits for that poll to end, and later polls can no
	// longer find the session.
	DeleteClosed(&closedOnSendThread, &recvLock);
	return result;
}

void SocketAdapter::DeleteClosed(std::vector<BaseSession*>* closed, std::mutex* lock)
{
	// The list belongs to the calling thread, so it can be tested without the lock; the usual call
	// with nothing to delete then never waits for the other thread.
	if (closed->empty())
		return;
	std::lock_guard guard(*lock);
	for (BaseSession* session : *closed)
		delete session;
	closed->clear();
}

void SocketAdapter::SendARP(EthernetFrame* frame)
{
	auto* bytes = static_cast<PayloadPtr*>(frame->GetPayload());
	ARP_Packet request(bytes->data, bytes->length);
	// Only requests (op 1) for IPv4 over 6-byte hardware addresses are answered. The length test
	// matters for the copies below, which always move 6 and 4 bytes.
	if (!request.IsValid() || request.protocol != kEtherTypeIPv4 || request.op != 1)
		return;
	if (request.hardwareAddressLength != 6 || request.protocolAddressLength != 4)
		return;
	// A guest asking for its own address is checking whether another host uses it; a reply would
	// look like an address conflict.
	if (std::memcmp(request.targetProtocolAddress.get(), guestIP.bytes, 4) == 0)
		return;

	auto* reply = new ARP_Packet(6, 4);
	reply->hardwareType = request.hardwareType;
	reply->protocol = request.protocol;
	reply->op = 2;
	std::memcpy(reply->senderHardwareAddress.get(), internalMAC.bytes, 6);
	// The reply claims whatever address was asked for, so every other address resolves to
	// internalMAC and its traffic comes to this adapter.
	std::memcpy(reply->senderProtocolAddress.get(), request.targetProtocolAddress.get(), 4);
	std::memcpy(reply->targetHardwareAddress.get(), request.senderHardwareAddress.get(), 6);
	std::memcpy(reply->targetProtocolAddress.get(), request.senderProtocolAddress.get(), 4);

	auto* answer = new EthernetFrame(reply);
	answer->destinationMAC = ps2MAC;
	answer->sourceMAC = internalMAC;
	answer->protocol = kEtherTypeARP;
	pendingFrames.Enqueue(answer);
}

bool SocketAdapter::SendIP(IP_Packet* packet)
{
	if (!packet->VerifyChecksum())
	{
		Console.Error("DEV9: Socket: IP packet with bad CSUM");
		return false;
	}
	// The ports stay 0 for ICMP, which therefore has one session per remote address; SendTCP and
	// SendUDP fill them in on their own copy of the key.
	const ConnectionKey key{packet->destinationIP, packet->protocol, 0, 0};

	// Held until the session has taken the packet, because the receive thread deletes the sessions
	// that closed on it under this same lock.
	std::lock_guard guard(sendLock);
	switch (packet->protocol)
	{
		case 1: return SendICMP(key, packet);
		case 2: Console.Error("DEV9: Socket: IGMP Packets not supported in socket mode"); return false;
		case 6: return SendTCP(key, packet);
		case 17: return SendUDP(key, packet);
		default: Console.Error("DEV9: Socket: Unkown IPv4 Protocol %X", packet->protocol); return false;
	}
}

// The -1 must stay distinct from 0: callers create a session only on -1, and a refusal by an
// existing session must not replace it.
int SocketAdapter::SendFromConnection(ConnectionKey key, IP_Packet* packet)
{
	BaseSession* session = nullptr;
	if (!connections.TryGetValue(key, &session) || !session)
		return -1;
	return session->Send(packet->GetPayload()) ? 1 : 0;
}

// Addresses and handler are set before the session is in the map, where the receive thread finds it.
void SocketAdapter::Publish(BaseSession* session, IP_Address remote)
{
	session->sourceIP = guestIP;
	session->destIP = remote;
	connections.Add(session->key, session);
}

// Does its own lookup instead of using SendFromConnection, since an ICMP session also needs the
// whole IP packet. The cast holds because sessions under a protocol 1 key are created only here.
bool SocketAdapter::SendICMP(ConnectionKey key, IP_Packet* packet)
{
	BaseSession* found = nullptr;
	if (connections.TryGetValue(key, &found) && found)
		return static_cast<ICMP_Session*>(found)->Send(packet->GetPayload(), packet);

	DevCon.WriteLn("DEV9: Socket: Creating New ICMP Connection");
	auto* session = new ICMP_Session(key, adapterIP, &connections, clock);
	session->AddConnectionClosedHandler([this](BaseSession* closed) { HandleConnectionClosed(closed); });
	Publish(session, packet->destinationIP);
	return session->Send(packet->GetPayload(), packet);
}

bool SocketAdapter::SendTCP(ConnectionKey key, IP_Packet* packet)
{
	const auto tcp = ParseSegment<TCP_Packet>(packet);
	if (!tcp->IsValid())
		return false;
	key.guestPort = tcp->sourcePort;
	key.remotePort = tcp->destinationPort;

	const int sent = SendFromConnection(key, packet);
	if (sent != -1)
		return sent == 1;

	Console.WriteLn("DEV9: Socket: Creating New TCP Connection to %d", tcp->destinationPort);
	auto* session = new TCP_Session(key, adapterIP, clock);
	session->AddConnectionClosedHandler([this](BaseSession* closed) { HandleConnectionClosed(closed); });
	Publish(session, packet->destinationIP);
	return session->Send(packet->GetPayload());
}

// Sessions sharing a guest source port share one fixed port. If the guest sends from port 5000 to
// two remotes, the first datagram creates the fixed port and a client session, and the second
// finds the port and adds only another client.
bool SocketAdapter::SendUDP(ConnectionKey key, IP_Packet* packet)
{
	const auto udp = ParseSegment<UDP_Packet>(packet);
	if (!udp->IsValid())
		return false;
	key.guestPort = udp->sourcePort;
	key.remotePort = udp->destinationPort;

	const int sent = SendFromConnection(key, packet);
	if (sent != -1)
		return sent == 1;

	BaseSession* fixedSession = nullptr;
	if (!fixedUDPPorts.TryGetValue(udp->sourcePort, &fixedSession))
	{
		Console.WriteLn("DEV9: Socket: Binding UDP fixed port %d", udp->sourcePort);
		// The zero address and remote port keep this key apart from those of the client sessions,
		// while being in connections gets the port polled by RecvFromSessions.
		auto* fixed = new UDP_FixedPort(ConnectionKey{{}, 17, udp->sourcePort, 0}, adapterIP, udp->sourcePort, clock);
		fixed->AddConnectionClosedHandler([this](BaseSession* closed) { HandleFixedPortClosed(closed); });
		fixed->sourceIP = guestIP;
		fixed->destIP = {};
		// Both maps must hold the port before Init runs: a close raised inside Init reaches
		// HandleFixedPortClosed, which ignores a session that connections does not hold.
		connections.Add(fixed->key, fixed);
		fixedUDPPorts.Add(udp->sourcePort, fixed);
		fixedSession = fixed;
		fixed->Init();
	}

	Console.WriteLn("DEV9: Socket: Creating New UDP Connection from fixed port %d to %d", udp->sourcePort, udp->destinationPort);
	const IP_Address destination = packet->destinationIP;
	const bool isBroadcast = destination == kLimitedBroadcast || destination == broadcastIP;
	// Matches first bytes 224 to 239: 239 is 0xEF, and masking it with 0xF0 leaves 0xE0.
	const bool isMulticast = (destination.bytes[0] & 0xF0) == 0xE0;
	// Init may have closed the port at once: it is then out of the map but not yet deleted, and
	// refuses clients.
	BaseSession* session = static_cast<UDP_FixedPort*>(fixedSession)->NewClientSession(key, isBroadcast, isMulticast);
	if (!session)
	{
		Console.Error("DEV9: Socket: Failed to Create New UDP Connection from fixed port");
		Console.WriteLn("DEV9: Socket: Retrying with dynamic port to %d", udp->destinationPort);
		session = new UDP_Session(key, adapterIP, clock);
	}
	session->AddConnectionClosedHandler([this](BaseSession* closed) { HandleConnectionClosed(closed); });
	Publish(session, destination);
	return session->Send(packet->GetPayload());
}

bool SocketAdapter::recv(NetPacket* packet)
{
	if (NetAdapter::recv(packet))
		return true;

	bool result = false;
	EthernetFrame* frame = nullptr;
	if (pendingFrames.Dequeue(&frame))
	{
		// A frame that cannot be written is lost, as it is deleted whatever the result.
		result = frame->WritePacket(packet);
		if (result)
			InspectRecv(packet);
		delete frame;
	}
	else
		result = RecvFromSessions(packet);

	// RecvFromSessions has released recvLock by now. sendLock makes sure that SendIP or reset is
	// not still using a session from this list.
	DeleteClosed(&closedOnRecvThread, &sendLock);
	return result;
}

bool SocketAdapter::RecvFromSessions(NetPacket* packet)
{
	std::lock_guard guard(recvLock);
	// GetKeys returns a copy, so a session may close and leave the map during its own Recv without
	// upsetting the loop.
	for (const ConnectionKey& key : connections.GetKeys())
	{
		BaseSession* session = nullptr;
		if (!connections.TryGetValue(key, &session) || !session)
			continue;
		std::optional<ReceivedPayload> received = session->Recv();
		if (!received)
			continue;

		// The new packet takes over the payload and the frame takes over the packet, so nothing is
		// deleted by hand here. The guest's address, the session's source, becomes the destination
		// on the way back.
		auto* ip = new IP_Packet(received->data.release());
		ip->sourceIP = received->sourceIP;
		ip->destinationIP = session->sourceIP;
		EthernetFrame frame(ip);
		frame.destinationMAC = ps2MAC;
		frame.sourceMAC = internalMAC;
		frame.protocol = kEtherTypeIPv4;
		if (!frame.WritePacket(packet))
		{
			Console.Error("DEV9: Socket: Packet of %d bytes does not fit a frame, dropping", ip->GetLength());
			// The payload has already been taken from its session, so it is not offered again, and
			// this call ends without trying the remaining sessions.
			return false;
		}
		InspectRecv(packet);
		return true;
	}
	return false;
}

// Deleted at the end of the current (or next) send or recv call on the thread it closed on, never
// inside the call chain that raised its event.
void SocketAdapter::QueueForDeletion(BaseSession* session)
{
	if (std::this_thread::get_id() == sendThread)
		closedOnSendThread.push_back(session);
	else
		closedOnRecvThread.push_back(session);
}

void SocketAdapter::HandleConnectionClosed(BaseSession* session)
{
	const ConnectionKey key = session->key;
	// Guards against a repeated close event: only the call that takes the session out of the map
	// queues it, so it is deleted once.
	if (!connections.Remove(key, session))
		return;
	QueueForDeletion(session);
	switch (key.protocol)
	{
		case 1: Console.WriteLn("DEV9: Socket: Closed Dead ICMP Connection"); break;
		case 6: Console.WriteLn("DEV9: Socket: Closed Dead TCP Connection to %d", key.remotePort); break;
		case 17: Console.WriteLn("DEV9: Socket: Closed Dead UDP Connection to %d", key.remotePort); break;
		default: Console.WriteLn("DEV9: Socket: Closed Dead Unk Connection"); break;
	}
}

void SocketAdapter::HandleFixedPortClosed(BaseSession* session)
{
	const ConnectionKey key = session->key;
	if (!connections.Remove(key, session))
		return;
	// With the port gone from this map too, the next datagram from it that has no session binds a
	// new fixed port.
	fixedUDPPorts.Remove(key.guestPort, session);
	QueueForDeletion(session);
	Console.WriteLn("DEV9: Socket: Unbound fixed port %d", key.guestPort);
}
