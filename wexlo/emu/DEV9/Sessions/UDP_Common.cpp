#include "wexlo/emu/DEV9/Sessions/UDP_Common.h"

#include "common/Console.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::UDP;

namespace Sessions
{
	int UDP_Common::CreateSocket(IP_Address adapterIP, std::optional<u16> port)
	{
		const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
		if (fd == -1)
		{
			Console.Error("DEV9: UDP: Failed to open socket. Error: %d", errno);
			return -1;
		}
		const int on = 1;
		if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
			Console.Error("DEV9: UDP: Failed to set SO_REUSEADDR. Error: %d", errno);
		if (port || adapterIP.integer != 0)
		{
			sockaddr_in local{};
			local.sin_family = AF_INET;
			local.sin_port = htons(port.value_or(0));
			std::memcpy(&local.sin_addr, adapterIP.bytes, 4);
			if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
				Console.Error("DEV9: UDP: Failed to bind socket. Error: %d", errno);
		}
		return fd;
	}

	UDP_Common::RecvResult UDP_Common::RecvFrom(int socket, u16 destPort)
	{
		// poll, not select: a descriptor past FD_SETSIZE would be written outside select's set. A
		// pending socket error (a port-unreachable) shows as readable here, as it does to select, and
		// comes out of the read.
		pollfd entry{socket, POLLIN | POLLPRI, 0};
		const int ready = poll(&entry, 1, 0);
		if (ready < 0)
		{
			Console.Error("DEV9: UDP: select failed. Error code: %d", errno);
			return {};
		}
		if (ready == 0)
			return {};
		if (entry.revents & (POLLPRI | POLLNVAL))
		{
			int error = 0;
			socklen_t size = sizeof(error);
			if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
				Console.Error("DEV9: UDP: Unknown UDP connection error (getsockopt error: %d)", errno);
			else
				Console.Error("DEV9: UDP: Socket error: %d", error);
			return {std::nullopt, false};
		}

		// Read whole into room for what a frame can carry; MSG_TRUNC gives the datagram's full length,
		// so one that would not fit is seen, and dropped, rather than cut.
		u8 buffer[maxDatagramData];
		sockaddr_in from{};
		socklen_t fromSize = sizeof(from);
		const ssize_t length =
			recvfrom(socket, buffer, sizeof(buffer), MSG_TRUNC | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromSize);
		if (length < 0)
		{
			const int error = errno;
			if (error == EAGAIN || error == EWOULDBLOCK)
				return {};
			Console.Error("DEV9: UDP: recvfrom error: %d", error);
			return {std::nullopt, error == ECONNREFUSED};
		}
		if (length > maxDatagramData)
		{
			Console.Error("DEV9: UDP: Datagram of %d bytes is larger than a frame can carry, dropping", static_cast<int>(length));
			return {};
		}

		auto* udp = new UDP_Packet(new PayloadData(buffer, static_cast<int>(length)));
		udp->sourcePort = ntohs(from.sin_port);
		udp->destinationPort = destPort;
		ReceivedPayload payload;
		std::memcpy(payload.sourceIP.bytes, &from.sin_addr, 4);
		payload.data.reset(udp);
		return {std::move(payload), true};
	}
} // namespace Sessions
