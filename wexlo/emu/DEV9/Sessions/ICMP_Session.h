// The guest's pings to one address, carried over host ICMP sockets (datagram sockets where the host
// allows them, raw ones otherwise), and the guest's port-unreachable messages, which reset the
// session or fixed UDP port they reject.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/IP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/Payload.h"
#include "wexlo/emu/DEV9/Sessions/BaseSession.h"
#include "wexlo/emu/DEV9/Sessions/ThreadSafeMap.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace Sessions
{
	class ICMP_Session : public BaseSession
	{
	public:
		using ConnectionMap = ThreadSafeMap<ConnectionKey, BaseSession*>;

		// A request without an answer within this long ends without one.
		static constexpr std::chrono::seconds pingTimeout{30};

		// One echo request in flight, on a host socket of its own.
		class Ping
		{
		public:
			struct PingReply
			{
				PacketReader::IP::IP_Address address{};
				// The ICMP type, or -1 for a receive error, -2 for a time-out.
				int type = 0;
				// The ICMP code, or the error number with type -1.
				int code = 0;
				int dataLength = 0;
				// Into the ping's buffer.
				const u8* data = nullptr;
			};

			// 0 datagram ICMP sockets, 1 raw ones; moves to 1 the first time a datagram socket is
			// refused and stays there for the rest of the process.
			static std::atomic<int> icmpConnectionKind;

			// The guest's identifier and sequence number, restored in the reply.
			u8 headerData[4] = {};
			std::unique_ptr<PacketReader::IP::IP_Packet> requestPacket;

		private:
			int icmpSocket = -1;
			// The kind this ping's socket was opened as: what it receives is laid out by it.
			int socketKind = 0;
			std::chrono::steady_clock::time_point sentTime;
			u16 icmpID = 0;
			PingReply reply;
			int bufferSize = 0;
			std::unique_ptr<u8[]> buffer;
			const SessionClock& clock;

		public:
			// `requestSize`: the length of the guest's echo data.
			Ping(int requestSize, const SessionClock& clock);
			Ping(const Ping&) = delete;
			Ping& operator=(const Ping&) = delete;
			~Ping();

			bool IsOpen() const { return icmpSocket != -1; }
			bool Send(PacketReader::IP::IP_Address adapterIP, PacketReader::IP::IP_Address destIP, int ttl,
				PacketReader::PayloadPtr* data);
			// Null while the ping is still waiting (or what arrived was not for it).
			PingReply* Recv();

		private:
			std::chrono::steady_clock::time_point Now() const;
			void CloseSocket();
			PingReply* ReadErrorQueue();
			PingReply* Parse(const u8* message, int length);
		};

	private:
		std::mutex pingLock;
		std::vector<std::unique_ptr<Ping>> pings;
		ConnectionMap* connections;
		std::atomic<int> openPings{0};

	public:
		ICMP_Session(
			ConnectionKey key, PacketReader::IP::IP_Address adapterIP, ConnectionMap* connections, SessionClock clock = {});
		~ICMP_Session() override;

		std::optional<ReceivedPayload> Recv() override;
		// Refused: an ICMP session needs the whole IP packet.
		bool Send(PacketReader::IP::IP_Payload* payload) override;
		// One ICMP message from the guest: `payload` is the packet's ICMP message.
		bool Send(PacketReader::IP::IP_Payload* payload, PacketReader::IP::IP_Packet* packet);
		void Reset() override;

	private:
		void ResetRejected(const u8* quoted, int length);
		void PingDone();
	};
} // namespace Sessions
