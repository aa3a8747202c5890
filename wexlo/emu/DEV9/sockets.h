// The user-mode network adapter: the guest gets a private Ethernet segment whose gateway owns every
// IPv4 address but the guest's, and each of its TCP connections, UDP flows and ping targets becomes a
// session carried over ordinary host sockets.
#pragma once

#include "wexlo/DEV9/AdapterEntry.h"
#include "wexlo/emu/DEV9/PacketReader/EthernetFrame.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Packet.h"
#include "wexlo/emu/DEV9/Sessions/BaseSession.h"
#include "wexlo/emu/DEV9/Sessions/ConnectionKey.h"
#include "wexlo/emu/DEV9/Sessions/ThreadSafeMap.h"
#include "wexlo/emu/DEV9/Sessions/SimpleQueue.h"
#include "wexlo/emu/DEV9/net.h"

#include <mutex>
#include <thread>
#include <vector>

class SocketAdapter : public NetAdapter
{
public:
	// The virtual network: the gateway and internal servers are NetAdapter::internalIP.
	static constexpr PacketReader::IP::IP_Address guestIP{{192, 0, 2, 100}};
	static constexpr PacketReader::IP::IP_Address netmask{{255, 255, 255, 0}};
	static constexpr PacketReader::IP::IP_Address broadcastIP{{192, 0, 2, 255}};

private:
	// Frames the send path prepared for the guest (ARP replies); pushed by the send thread only.
	SimpleQueue<PacketReader::EthernetFrame*> pendingFrames;
	bool initialised = false;
	// 0.0.0.0 when the adapter was chosen automatically: sockets are then bound to no address.
	PacketReader::IP::IP_Address adapterIP{};

	// Not owned by the maps: a session closed is taken out at once and deleted by the adapter later.
	ThreadSafeMap<Sessions::ConnectionKey, Sessions::BaseSession*> connections;
	ThreadSafeMap<u16, Sessions::BaseSession*> fixedUDPPorts;

	const std::thread::id sendThread;
	std::vector<Sessions::BaseSession*> closedOnSendThread;
	std::vector<Sessions::BaseSession*> closedOnRecvThread;
	// Held by recv while it polls sessions and by send while it deletes those closed on the send thread.
	std::mutex recvLock;
	// Held by SendIP while a session takes a guest packet and by recv while it deletes the others.
	std::mutex sendLock;

	// Where the sessions' idle limits read the time; empty means the steady clock.
	const Sessions::SessionClock clock;

public:
	explicit SocketAdapter(Sessions::SessionClock clock = {});
	~SocketAdapter() override;

	// "Auto" first, then one entry per IPv4 address of an interface that is up and not a loopback.
	static std::vector<AdapterEntry> GetAdapters();
	static AdapterOptions GetAdapterOptions();

	bool blocks() override { return false; }
	bool isInitialised() override { return initialised; }
	// Receive thread only; never waits.
	bool recv(NetPacket* packet) override;
	// The thread that constructed the adapter only.
	bool send(NetPacket* packet) override;
	void reset() override;
	void reloadSettings() override;
	void close() override {}

	// The address sessions bind their sockets to (0.0.0.0 for none).
	PacketReader::IP::IP_Address GetAdapterIP() const { return adapterIP; }

private:
	void SendARP(PacketReader::EthernetFrame* frame);
	bool SendIP(PacketReader::IP::IP_Packet* packet);
	bool SendICMP(Sessions::ConnectionKey key, PacketReader::IP::IP_Packet* packet);
	bool SendTCP(Sessions::ConnectionKey key, PacketReader::IP::IP_Packet* packet);
	bool SendUDP(Sessions::ConnectionKey key, PacketReader::IP::IP_Packet* packet);
	// 1 sent, 0 refused by the session, -1 no session under the key.
	int SendFromConnection(Sessions::ConnectionKey key, PacketReader::IP::IP_Packet* packet);
	void Publish(Sessions::BaseSession* session, PacketReader::IP::IP_Address remote);

	bool RecvFromSessions(NetPacket* packet);
	void DeleteClosed(std::vector<Sessions::BaseSession*>* closed, std::mutex* lock);

	void QueueForDeletion(Sessions::BaseSession* session);

public:
	// The closed-event handlers of every session the adapter makes; a session whose key the adapter no
	// longer holds is left alone.
	void HandleConnectionClosed(Sessions::BaseSession* session);
	void HandleFixedPortClosed(Sessions::BaseSession* session);
};
