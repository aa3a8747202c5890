/*
 * Builds guest packets as real bytes, offers UDP and TCP peers on host sockets for sessions to
 * talk to, and runs test bodies in a network namespace of their own. Packets go out through the
 * serialiser and are parsed back, so a test sends what a guest's bytes decode to. The peers bind
 * port 0 when the kernel is to choose, then read the number back with getsockname. The TCP peer
 * accepts lazily: most of its calls first take the waiting connection, and all share that one
 * descriptor until it is closed.
 */
#include "tests/wexlo/emu/DEV9/Sessions/session_fixture.h"

#include "wexlo/emu/DEV9/PacketReader/IP/ICMP/ICMP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace PacketReader;
using namespace PacketReader::IP;

namespace quorel::testing
{
	namespace
	{
		// Exit code that means the namespace could not be prepared. A test body must not return
		// it, or its run would count as skipped.
		constexpr int kCannotSetUp = 77;

		// The port is swapped to network order here, while the address bytes are already in that
		// order and are copied as they stand.
		sockaddr_in SocketAddress(IP_Address address, u16 port)
		{
			sockaddr_in result{};
			result.sin_family = AF_INET;
			result.sin_port = htons(port);
			std::memcpy(&result.sin_addr, address.bytes, 4);
			return result;
		}
	} // namespace

	// The segment is written out with its headers and then parsed again, so the packet and the
	// bytes in the result describe the same datagram. Tests can therefore compare a quoted header
	// with the bytes directly.
	GuestPacket MakeGuestPacket(IP_Payload* segment, IP_Address source, IP_Address destination, u8 ttl)
	{
		IP_Packet built(segment);
		built.timeToLive = ttl;
		built.sourceIP = source;
		built.destinationIP = destination;
		GuestPacket guest;
		guest.bytes.resize(static_cast<size_t>(built.GetLength()));
		int offset = 0;
		EXPECT_TRUE(built.WriteBytes(guest.bytes.data(), &offset, static_cast<int>(guest.bytes.size())));
		guest.packet = std::make_unique<IP_Packet>(guest.bytes.data(), static_cast<int>(guest.bytes.size()));
		EXPECT_TRUE(guest.packet->IsValid());
		return guest;
	}

	// Type 8 is an echo request. Identifier 0x1234 with sequence 0x0506 gives the header data 12
	// 34 05 06, which a reply to the guest has to repeat.
	GuestPacket GuestPing(IP_Address destination, u16 identifier, u16 sequence, const Octets& data)
	{
		auto* echo = new ICMP::ICMP_Packet(new PayloadData(data.data(), static_cast<int>(data.size())));
		echo->type = 8;
		ICMP::ICMP_HeaderDataIdentifier(identifier, sequence).WriteHeaderData(echo->headerData);
		return MakeGuestPacket(echo, kGuestIP, destination);
	}

	GuestPacket GuestDatagram(IP_Address destination, u16 sourcePort, u16 destinationPort, const Octets& data)
	{
		auto* udp = new UDP::UDP_Packet(new PayloadData(data.data(), static_cast<int>(data.size())));
		udp->sourcePort = sourcePort;
		udp->destinationPort = destinationPort;
		return MakeGuestPacket(udp, kGuestIP, destination);
	}

	Octets Serialise(IP_Payload& payload)
	{
		Octets bytes(static_cast<size_t>(payload.GetLength()));
		int offset = 0;
		EXPECT_TRUE(payload.WriteBytes(bytes.data(), &offset, static_cast<int>(bytes.size())));
		return bytes;
	}

	Octets Serialise(Payload& payload)
	{
		Octets bytes(static_cast<size_t>(payload.GetLength()));
		int offset = 0;
		EXPECT_TRUE(payload.WriteBytes(bytes.data(), &offset, static_cast<int>(bytes.size())));
		return bytes;
	}

	// Seed 3 gives 3, 16, 29 and so on, modulo 256. As 13 is odd, no value repeats within 256
	// bytes, so shifted or swapped data shows up in a comparison.
	Octets Pattern(size_t length, u8 seed)
	{
		Octets bytes(length);
		for (size_t i = 0; i < length; i++)
			bytes[i] = static_cast<u8>(seed + i * 13);
		return bytes;
	}

	// Polls at least once, even with a limit of zero, and sleeps a millisecond between tries so
	// that the wait does not spin.
	std::optional<Sessions::ReceivedPayload> Await(
		const std::function<std::optional<Sessions::ReceivedPayload>()>& poll, std::chrono::milliseconds limit)
	{
		const auto deadline = std::chrono::steady_clock::now() + limit;
		do
		{
			if (auto received = poll())
				return received;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		} while (std::chrono::steady_clock::now() < deadline);
		return std::nullopt;
	}

	// Counts occurrences that do not overlap, so two on one line count as two.
	int CountLines(const std::string& text, const std::string& needle)
	{
		int count = 0;
		for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
			count++;
		return count;
	}

	// On failure the descriptor is -1, which the destructor checks before closing. Address reuse
	// has to be set before bind to have an effect.
	UdpPeer::UdpPeer(IP_Address address, u16 wanted, bool reuse)
	{
		fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		if (fd == -1)
			return;
		const int on = 1;
		if (reuse)
			setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
		const sockaddr_in local = SocketAddress(address, wanted);
		sockaddr_in bound{};
		socklen_t size = sizeof(bound);
		if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
			getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0)
		{
			::close(fd);
			fd = -1;
			return;
		}
		port = ntohs(bound.sin_port);
	}

	UdpPeer::~UdpPeer()
	{
		if (fd != -1)
			::close(fd);
	}

	void UdpPeer::SendTo(IP_Address address, u16 to, const Octets& data) const
	{
		const sockaddr_in remote = SocketAddress(address, to);
		EXPECT_EQ(sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)),
			static_cast<ssize_t>(data.size()));
	}

	// An empty datagram comes back as empty data, not as nullopt, which is kept for a time-out or
	// an error. The buffer is larger than any UDP payload over IPv4, so nothing is cut off. The
	// sender's address is kept aside in lastSender; only its port is returned.
	std::optional<std::pair<Octets, u16>> UdpPeer::Receive(std::chrono::milliseconds limit) const
	{
		pollfd entry{fd, POLLIN, 0};
		if (poll(&entry, 1, static_cast<int>(limit.count())) <= 0)
			return std::nullopt;
		Octets data(65536);
		sockaddr_in from{};
		socklen_t size = sizeof(from);
		const ssize_t got = recvfrom(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
		if (got < 0)
			return std::nullopt;
		data.resize(static_cast<size_t>(got));
		std::memcpy(lastSender.bytes, &from.sin_addr, 4);
		return std::make_pair(std::move(data), ntohs(from.sin_port));
	}

	TcpServer::TcpServer(IP_Address address, int receiveBuffer)
	{
		listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (listener == -1)
			return;
		const int on = 1;
		setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
		// Set on the listener before listen, because accepted connections inherit the size and the
		// window offered in the handshake depends on it.
		if (receiveBuffer > 0)
			setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
		const sockaddr_in local = SocketAddress(address, 0);
		sockaddr_in bound{};
		socklen_t size = sizeof(bound);
		if (bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 || listen(listener, 4) != 0 ||
			getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size) != 0)
		{
			::close(listener);
			listener = -1;
			return;
		}
		port = ntohs(bound.sin_port);
	}

	TcpServer::~TcpServer()
	{
		Close();
		if (listener != -1)
			::close(listener);
	}

	// Returns at once while a connection is held, so the other methods can call it freely. The
	// kernel completes the handshake by itself, so a client may already be connected before this
	// runs.
	bool TcpServer::Accept(std::chrono::milliseconds limit)
	{
		if (connection != -1)
			return true;
		pollfd entry{listener, POLLIN, 0};
		if (poll(&entry, 1, static_cast<int>(limit.count())) <= 0)
			return false;
		connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
		return connection != -1;
	}

	// Gives the all-zero address when no client arrives or the lookup fails.
	IP_Address TcpServer::PeerAddress()
	{
		IP_Address address{};
		sockaddr_in peer{};
		socklen_t size = sizeof(peer);
		if (Accept() && getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &size) == 0)
			std::memcpy(address.bytes, &peer.sin_addr, 4);
		return address;
	}

	// A send may take only part of the data, so the loop continues from what was accepted.
	// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
	// end the process.
	bool TcpServer::Write(const Octets& data)
	{
		if (!Accept())
			return false;
		size_t done = 0;
		while (done < data.size())
		{
			const ssize_t sent = ::send(connection, data.data() + done, data.size() - done, MSG_NOSIGNAL);
			if (sent <= 0)
				return false;
			done += static_cast<size_t>(sent);
		}
		return true;
	}

	// Returns what arrived, possibly less than length, on time-out, end of stream or error.
	// Accepting and reading each get the full limit, so a call can last about twice as long. Bytes
	// beyond length stay in the socket for the next read.
	Octets TcpServer::Read(size_t length, std::chrono::milliseconds limit)
	{
		Octets data;
		if (!Accept(limit))
			return data;
		const auto deadline = std::chrono::steady_clock::now() + limit;
		while (data.size() < length)
		{
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
			pollfd entry{connection, POLLIN, 0};
			if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0)
				break;
			u8 chunk[4096];
			const ssize_t got = ::recv(connection, chunk, std::min(sizeof(chunk), length - data.size()), 0);
			if (got <= 0)
				break;
			data.insert(data.end(), chunk, chunk + got);
		}
		return data;
	}

	// Neither accepts nor waits: it drains what the kernel already holds and stops at the first
	// call that has nothing to give.
	Octets TcpServer::ReadAvailable()
	{
		Octets data;
		if (connection == -1)
			return data;
		u8 chunk[65536];
		for (;;)
		{
			const ssize_t got = ::recv(connection, chunk, sizeof(chunk), MSG_DONTWAIT);
			if (got <= 0)
				break;
			data.insert(data.end(), chunk, chunk + got);
		}
		return data;
	}

	// True only for an orderly end, where recv gives 0. A reset gives -1 and so false; waiting
	// data also gives false, and one byte of it is consumed.
	bool TcpServer::SawEnd(std::chrono::milliseconds limit)
	{
		if (!Accept(limit))
			return false;
		pollfd entry{connection, POLLIN, 0};
		if (poll(&entry, 1, static_cast<int>(limit.count())) <= 0)
			return false;
		u8 byte;
		return ::recv(connection, &byte, 1, MSG_DONTWAIT) == 0;
	}

	// The listener stays open, and the -1 lets the next Accept take a new client. On Linux,
	// closing with unread data sends a reset instead of a normal end.
	void TcpServer::Close()
	{
		if (connection != -1)
			::close(connection);
		connection = -1;
	}

	// Bound but never listening: the port stays reserved while this object lives, and the kernel
	// refuses each connection attempt to it.
	RefusingPort::RefusingPort()
	{
		fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		const sockaddr_in local = SocketAddress(kLoopbackIP, 0);
		sockaddr_in bound{};
		socklen_t size = sizeof(bound);
		if (fd != -1 && bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0 &&
			getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) == 0)
			port = ntohs(bound.sin_port);
	}

	RefusingPort::~RefusingPort()
	{
		if (fd != -1)
			::close(fd);
	}

	// The probe's socket closes on return, so the number is no longer reserved when the caller
	// gets it.
	u16 FreePort()
	{
		UdpPeer probe(kLoopbackIP, 0, false);
		return probe.Port();
	}

	ChildOutput RunInPrivateNetwork(const std::string& setup, const std::function<int()>& body, unsigned seconds)
	{
		return RunWithLog(
			[&]
			{
				// Creating a network namespace needs privileges, hence the root check. The shell
				// started below inherits the namespace, so its commands leave the host's network
				// alone.
				if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
					return kCannotSetUp;
				// Loopback is down in a new namespace, so it comes up first. A setup of "true"
				// runs "ip link set lo up && true", and any failing step stops the chain.
				const std::string commands = "ip link set lo up" + (setup.empty() ? "" : " && " + setup);
				if (std::system(commands.c_str()) != 0)
					return kCannotSetUp;
				return body();
			},
			seconds);
	}

	bool SkippedForNetwork(const ChildOutput& child)
	{
		return child.exitCode == kCannotSetUp;
	}

	// Passing EXPECT checks record no part, so a body compares this count before and after its
	// work to choose its exit code.
	int FailuresSoFar()
	{
		return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
	}
} // namespace quorel::testing
