// The host socket bound to the guest's own UDP port number, so that peers see the guest's port: it
// sorts what it receives among its client sessions, one per remote the guest talks to from that port,
// and lives as long as it has clients.
#pragma once

#include "wexlo/emu/DEV9/Sessions/UDP_BaseSession.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace Sessions
{
	class UDP_Session;

	class UDP_FixedPort : public BaseSession
	{
		std::atomic<bool> open{false};
		int hostSocket = -1;
		const u16 port;
		std::mutex childLock;
		// Not owned: the adapter owns every session.
		std::vector<UDP_BaseSession*> children;

	public:
		UDP_FixedPort(ConnectionKey key, PacketReader::IP::IP_Address adapterIP, u16 port, SessionClock clock = {});
		~UDP_FixedPort() override;

		// Opens the socket; raises the closed event when none could be opened.
		void Init();
		// A new client on this port's socket; null when the socket is not open.
		UDP_Session* NewClientSession(ConnectionKey key, bool isBroadcast, bool isMulticast);

		std::optional<ReceivedPayload> Recv() override;
		// Always false: the guest's datagrams go to the client sessions.
		bool Send(PacketReader::IP::IP_Payload* payload) override;
		// Resets the clients; the port closes with the last of them.
		void Reset() override;

	private:
		void HandleChildConnectionClosed(BaseSession* child);
	};
} // namespace Sessions
