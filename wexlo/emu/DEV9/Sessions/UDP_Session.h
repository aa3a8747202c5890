// One UDP flow (guest port, remote address, remote port): a client of the guest port's fixed port,
// sending through its shared socket, or a session with a connected socket of its own on a port the
// host chooses when the fixed port cannot be used.
#pragma once

#include "wexlo/emu/DEV9/Sessions/UDP_BaseSession.h"

#include <atomic>
#include <chrono>

namespace Sessions
{
	class UDP_Session : public UDP_BaseSession
	{
	public:
		// A flow without a send (or, for a client, an accepted datagram) for longer than this closes.
		static constexpr std::chrono::seconds maxIdle{120};

	private:
		std::atomic<bool> open{false};
		// A client's is its fixed port's, not owned; a dynamic session's its own, -1 until the first send.
		int hostSocket = -1;
		u16 srcPort = 0;
		// 0 in a dynamic session until its first packet.
		u16 destPort = 0;
		bool isBroadcast = false;
		bool isMulticast = false;
		bool isFixedPort = false;
		std::atomic<std::chrono::steady_clock::time_point> deathClock;

	public:
		// A dynamic session.
		UDP_Session(ConnectionKey key, PacketReader::IP::IP_Address adapterIP, SessionClock clock = {});
		// A client of a fixed port, on its socket.
		UDP_Session(ConnectionKey key, PacketReader::IP::IP_Address adapterIP, bool isBroadcast, bool isMulticast, int socket,
			SessionClock clock = {});
		~UDP_Session() override;

		std::optional<ReceivedPayload> Recv() override;
		bool Send(PacketReader::IP::IP_Payload* payload) override;
		void Reset() override;
		bool WillRecive(PacketReader::IP::IP_Address address) override;

	private:
		bool Start(u16 guestPort, u16 remotePort);
		bool Transmit(const u8* data, int length, bool retry);
	};
} // namespace Sessions
