#include "wexlo/emu/DEV9/Sessions/UDP_Session.h"

#include "common/Console.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"
#include "wexlo/emu/DEV9/Sessions/UDP_Common.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::UDP;

namespace Sessions
{
	namespace
	{
		sockaddr_in SocketAddress(IP_Address address, u16 port)
		{
			sockaddr_in result{};
			result.sin_family = AF_INET;
			result.sin_port = htons(port);
			std::memcpy(&result.sin_addr, address.bytes, 4);
			return result;
		}

		constexpr IP_Address kLimitedBroadcast{{255, 255, 255, 255}};
	} // namespace

	UDP_Session::UDP_Session(ConnectionKey key, IP_Address adapterIP, SessionClock clock)
		: UDP_BaseSession(key, adapterIP, std::move(clock))
	{
		deathClock = Now();
	}

	UDP_Session::UDP_Session(
		ConnectionKey key, IP_Address adapterIP, bool isBroadcast, bool isMulticast, int socket, SessionClock clock)
		: UDP_BaseSession(key, adapterIP, std::move(clock))
		, hostSocket(socket)
		, srcPort(key.guestPort)
		, destPort(key.remotePort)
		, isBroadcast(isBroadcast)
		, isMulticast(isMulticast)
		, isFixedPort(true)
	{
		deathClock = Now();
		open = true;
	}

	UDP_Session::~UDP_Session()
	{
		open = false;
		if (!isFixedPort && hostSocket != -1)
			::close(hostSocket);
	}

	std::optional<ReceivedPayload> UDP_Session::Recv()
	{
		if (!open)
			return std::nullopt;
		// The fixed port reads for its clients; a client only watches its idle time.
		if (isFixedPort)
		{
			if (Now() - deathClock.load() > maxIdle)
			{
				Console.WriteLn("DEV9: UDP: Fixed port max idle reached");
				open = false;
				RaiseEventConnectionClosed();
			}
			return std::nullopt;
		}
		UDP_Common::RecvResult received = UDP_Common::RecvFrom(hostSocket, srcPort);
		if (!received.ok)
		{
			RaiseEventConnectionClosed();
			return std::nullopt;
		}
		if (received.payload)
			return std::move(received.payload);
		if (Now() - deathClock.load() > maxIdle)
		{
			Console.WriteLn("DEV9: UDP: Max idle reached");
			RaiseEventConnectionClosed();
		}
		return std::nullopt;
	}

	bool UDP_Session::WillRecive(IP_Address address)
	{
		if (!open)
			return false;
		// The key's remote address, not destIP: the fixed port polls a client from the moment it joins,
		// while the adapter is still setting the client's addresses on the send thread.
		if (!isBroadcast && !isMulticast && !(address == key.address))
			return false;
		deathClock = Now();
		return true;
	}

	bool UDP_Session::Send(IP_Payload* payload)
	{
		deathClock = Now();
		const PayloadBytes bytes(payload);
		UDP_Packet udp(bytes.data, bytes.length);
		if (!udp.IsValid())
			return false;

		// A dynamic session takes its ports from its first datagram and opens its socket for it (once:
		// a datagram to remote port 0 must not open another).
		if (!isFixedPort && hostSocket == -1)
		{
			if (!Start(udp.sourcePort, udp.destinationPort))
				return false;
		}
		else if (udp.destinationPort != destPort || udp.sourcePort != srcPort)
		{
			Console.Error("DEV9: UDP: Packet invalid for current session (duplicate key?)");
			return false;
		}

		auto* data = static_cast<PayloadPtr*>(udp.GetPayload());
		if (!Transmit(data->data, data->length, false))
		{
			const int error = errno;
			Console.Error("DEV9: UDP: Send error %d", error);
			if (error != ECONNREFUSED)
			{
				RaiseEventConnectionClosed();
				return false;
			}
			// The refusal belonged to an earlier datagram (a port-unreachable that came back since).
			if (!Transmit(data->data, data->length, true))
			{
				Console.Error("DEV9: UDP: Send error (second attempt) %d", errno);
				return false;
			}
		}

		// Nothing can answer guest port 0: the flow ends with its datagram.
		if (srcPort == 0)
			RaiseEventConnectionClosed();
		return true;
	}

	bool UDP_Session::Start(u16 guestPort, u16 remotePort)
	{
		destPort = remotePort;
		srcPort = guestPort;
		hostSocket = UDP_Common::CreateSocket(adapterIP, std::nullopt);
		if (hostSocket == -1)
		{
			RaiseEventConnectionClosed();
			return false;
		}
		const sockaddr_in remote = SocketAddress(destIP, destPort);
		if (connect(hostSocket, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) != 0)
		{
			Console.Error("DEV9: UDP: Failed to connect socket. Error: %d", errno);
			RaiseEventConnectionClosed();
			return false;
		}
		if (srcPort != 0)
			open = true;
		return true;
	}

	// `retry`: the second attempt after a refusal, which goes to the remote itself even for a
	// broadcast client.
	bool UDP_Session::Transmit(const u8* data, int length, bool retry)
	{
		const size_t size = static_cast<size_t>(length);
		if (!isFixedPort)
			return ::send(hostSocket, data, size, 0) >= 0;
		const sockaddr_in to = SocketAddress(isBroadcast && !retry ? kLimitedBroadcast : destIP, destPort);
		return sendto(hostSocket, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) >= 0;
	}

	void UDP_Session::Reset()
	{
		RaiseEventConnectionClosed();
	}
} // namespace Sessions
