// What every session of the socket adapter shares: the payload it hands back for the guest, its key
// and addresses, and the closed event through which the adapter learns that a session is done.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/IP_Address.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Payload.h"
#include "wexlo/emu/DEV9/Sessions/ConnectionKey.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Sessions
{
	// Where the sessions' idle limits and time-outs read the time; empty means the steady clock.
	using SessionClock = std::function<std::chrono::steady_clock::time_point()>;

	struct ReceivedPayload
	{
		// The remote host, or the router that answered a ping.
		PacketReader::IP::IP_Address sourceIP{};
		std::unique_ptr<PacketReader::IP::IP_Payload> data;
	};

	class BaseSession
	{
	public:
		using ClosedHandler = std::function<void(BaseSession*)>;

		const ConnectionKey key;
		// The guest's address: the destination of everything the session returns.
		PacketReader::IP::IP_Address sourceIP{};
		// The remote address.
		PacketReader::IP::IP_Address destIP{};

	protected:
		// The host address sockets bind to; 0.0.0.0 for none.
		const PacketReader::IP::IP_Address adapterIP;
		const SessionClock clock;

	private:
		std::mutex handlersLock;
		std::vector<ClosedHandler> closedHandlers;

	public:
		BaseSession(ConnectionKey key, PacketReader::IP::IP_Address adapterIP, SessionClock clock = {});
		BaseSession(const BaseSession&) = delete;
		BaseSession& operator=(const BaseSession&) = delete;
		virtual ~BaseSession() = default;

		// At most one packet for the guest per call; never waits.
		virtual std::optional<ReceivedPayload> Recv() = 0;
		// One packet from the guest; false when it was refused or could not be carried.
		virtual bool Send(PacketReader::IP::IP_Payload* payload) = 0;
		virtual void Reset() = 0;

		void AddConnectionClosedHandler(ClosedHandler handler);
		// Each handler runs once however often, and from however many threads, the event is raised. A
		// handler may queue the session for deletion: the caller touches nothing of it afterwards.
		void RaiseEventConnectionClosed();

	protected:
		std::chrono::steady_clock::time_point Now() const;
	};

	// The bytes of a payload the adapter hands a session, with the copy that holds them when the
	// payload is not a plain view.
	struct PayloadBytes
	{
		const u8* data = nullptr;
		int length = 0;
		std::unique_ptr<u8[]> owned;

		explicit PayloadBytes(PacketReader::IP::IP_Payload* payload);
	};
} // namespace Sessions
