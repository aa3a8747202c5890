/*
 * Reads one bound socket on behalf of a group of client sessions and passes a datagram on only
 * when a client claims its sender. `Init` has to come before `NewClientSession`, which hands the
 * descriptor to each client for sending and refuses until `open` is set. `childLock` guards the
 * client list. A client leaves through its closed handler, and the last to leave closes the port.
 */
#include "wexlo/emu/DEV9/Sessions/UDP_FixedPort.h"

#include "common/Console.h"
#include "wexlo/emu/DEV9/Sessions/UDP_Common.h"
#include "wexlo/emu/DEV9/Sessions/UDP_Session.h"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

using namespace PacketReader::IP;

namespace Sessions
{
	UDP_FixedPort::UDP_FixedPort(ConnectionKey key, IP_Address adapterIP, u16 port, SessionClock clock)
		: BaseSession(key, adapterIP, std::move(clock))
		, port(port)
	{
	}

	UDP_FixedPort::~UDP_FixedPort()
	{
		DevCon.WriteLn("DEV9: Socket: UDPFixedPort %d had %d child connections", port, static_cast<int>(children.size()));
		open = false;
		if (hostSocket != -1)
			::close(hostSocket);
	}

	void UDP_FixedPort::Init()
	{
		hostSocket = UDP_Common::CreateSocket(adapterIP, port);
		if (hostSocket == -1)
		{
			RaiseEventConnectionClosed();
			return;
		}
		const int on = 1;
		if (setsockopt(hostSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0)
			Console.Error("DEV9: UDP: Failed to set SO_BROADCAST. Error: %d", errno);
		// Published last: the receive thread reads the socket only once it sees the port open.
		open = true;
	}

	UDP_Session* UDP_FixedPort::NewClientSession(ConnectionKey key, bool isBroadcast, bool isMulticast)
	{
		// Testing `open` and listing the child under one lock pairs with the failure path of
		// `Recv`, which clears `open` and copies the list under it: a new client is either in that
		// copy or refused.
		std::lock_guard guard(childLock);
		if (!open)
			return nullptr;
		auto* session = new UDP_Session(key, adapterIP, isBroadcast, isMulticast, hostSocket, clock);
		session->AddConnectionClosedHandler([this](BaseSession* child) { HandleChildConnectionClosed(child); });
		children.push_back(session);
		return session;
	}

	std::optional<ReceivedPayload> UDP_FixedPort::Recv()
	{
		if (!open)
			return std::nullopt;
		UDP_Common::RecvResult received = UDP_Common::RecvFrom(hostSocket, port);
		if (received.ok)
		{
			if (!received.payload)
				return std::nullopt;
			std::lock_guard guard(childLock);
			// The first client to accept takes the datagram. Broadcast and multicast clients
			// accept any sender, so with several clients the list order can decide.
			for (UDP_BaseSession* child : children)
			{
				if (child->WillRecive(received.payload->sourceIP))
					return std::move(received.payload);
			}
			Console.Error("DEV9: UDP: Unexpected packet, dropping");
			return std::nullopt;
		}

		std::vector<UDP_BaseSession*> closing;
		{
			std::lock_guard guard(childLock);
			open = false;
			closing = children;
		}
		// A closing child takes childLock in its handler, and the last one closes this port: nothing
		// of it is touched after these calls.
		if (closing.empty())
			RaiseEventConnectionClosed();
		else
		{
			for (UDP_BaseSession* child : closing)
				child->ForceClose();
		}
		return std::nullopt;
	}

	bool UDP_FixedPort::Send(PacketReader::IP::IP_Payload*)
	{
		return false;
	}

	void UDP_FixedPort::Reset()
	{
		// A copy, because each reset can remove its client from `children` through the closed
		// handler, which also takes `childLock`.
		std::vector<UDP_BaseSession*> resetting;
		{
			std::lock_guard guard(childLock);
			resetting = children;
		}
		for (UDP_BaseSession* child : resetting)
			child->Reset();
	}

	void UDP_FixedPort::HandleChildConnectionClosed(BaseSession* child)
	{
		std::lock_guard guard(childLock);
		const auto found = std::find(children.begin(), children.end(), child);
		if (found != children.end())
			children.erase(found);
		if (children.empty())
		{
			open = false;
			RaiseEventConnectionClosed();
		}
	}
} // namespace Sessions
