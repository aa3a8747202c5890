// What the session tests share: a clock the test moves, guest packets made with the packet model as
// the adapter hands them over, UDP peers on the loopback, and child processes in a network namespace
// of the test's own (so every packet a test sends stays on this machine).
#pragma once

#include "tests/common/log_capture.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Packet.h"
#include "wexlo/emu/DEV9/Sessions/BaseSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorel::testing
{
	using Octets = std::vector<u8>;

	constexpr PacketReader::IP::IP_Address kGuestIP{{192, 0, 2, 100}};
	constexpr PacketReader::IP::IP_Address kLoopbackIP{{127, 0, 0, 1}};

	// Starts at an arbitrary point and moves only when the test says.
	class TestClock
	{
		std::shared_ptr<std::atomic<std::chrono::steady_clock::time_point>> now =
			std::make_shared<std::atomic<std::chrono::steady_clock::time_point>>(
				std::chrono::steady_clock::time_point(std::chrono::hours(1000)));

	public:
		Sessions::SessionClock Get() const
		{
			return [now = now] { return now->load(); };
		}
		void Advance(std::chrono::milliseconds by) { now->store(now->load() + by); }
	};

	// A guest IPv4 packet as the adapter parses it from a frame: its payload a view over `bytes`.
	struct GuestPacket
	{
		Octets bytes;
		std::unique_ptr<PacketReader::IP::IP_Packet> packet;

		PacketReader::IP::IP_Payload* Payload() { return packet->GetPayload(); }
	};
	GuestPacket MakeGuestPacket(PacketReader::IP::IP_Payload* segment, PacketReader::IP::IP_Address source,
		PacketReader::IP::IP_Address destination, u8 ttl = 64);
	// An echo request from the guest.
	GuestPacket GuestPing(PacketReader::IP::IP_Address destination, u16 identifier, u16 sequence, const Octets& data);
	// A UDP datagram from the guest.
	GuestPacket GuestDatagram(PacketReader::IP::IP_Address destination, u16 sourcePort, u16 destinationPort, const Octets& data);

	Octets Serialise(PacketReader::IP::IP_Payload& payload);
	Octets Serialise(PacketReader::Payload& payload);
	Octets Pattern(size_t length, u8 seed);

	// Polls until `poll` yields something or `limit` (real time) has passed.
	std::optional<Sessions::ReceivedPayload> Await(const std::function<std::optional<Sessions::ReceivedPayload>()>& poll,
		std::chrono::milliseconds limit = std::chrono::seconds(10));

	int CountLines(const std::string& text, const std::string& needle);

	// A UDP socket on 127.0.0.1 (or `address`) that a test sends and receives with.
	class UdpPeer
	{
		int fd = -1;
		u16 port = 0;
		mutable PacketReader::IP::IP_Address lastSender{};

	public:
		explicit UdpPeer(PacketReader::IP::IP_Address address = kLoopbackIP, u16 port = 0, bool reuse = true);
		UdpPeer(const UdpPeer&) = delete;
		UdpPeer& operator=(const UdpPeer&) = delete;
		~UdpPeer();

		bool IsOpen() const { return fd != -1; }
		u16 Port() const { return port; }
		void SendTo(PacketReader::IP::IP_Address address, u16 port, const Octets& data) const;
		// The sender of the datagram last received.
		PacketReader::IP::IP_Address LastSender() const { return lastSender; }
		// The next datagram within `limit`, with the sender's port; nothing when none came.
		std::optional<std::pair<Octets, u16>> Receive(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
	};

	// A TCP server on 127.0.0.1 (or `address`): the listener, and the one connection it accepted.
	class TcpServer
	{
		int listener = -1;
		int connection = -1;
		u16 port = 0;

	public:
		// `receiveBuffer`: a small receive buffer makes a peer that stops reading fill up soon.
		explicit TcpServer(PacketReader::IP::IP_Address address = kLoopbackIP, int receiveBuffer = 0);
		TcpServer(const TcpServer&) = delete;
		TcpServer& operator=(const TcpServer&) = delete;
		~TcpServer();

		bool IsOpen() const { return listener != -1; }
		u16 Port() const { return port; }
		// Accepts the connection when it has not been yet; false when none came within `limit`.
		bool Accept(std::chrono::milliseconds limit = std::chrono::seconds(5));
		// The address the accepted connection comes from; 0.0.0.0 when none was accepted.
		PacketReader::IP::IP_Address PeerAddress();
		bool Write(const Octets& data);
		// Exactly `length` bytes within `limit`; fewer when the stream ended or time ran out.
		Octets Read(size_t length, std::chrono::milliseconds limit = std::chrono::seconds(5));
		// What is waiting now, without waiting for more.
		Octets ReadAvailable();
		// True when the peer closed its direction within `limit` (no data before the end).
		bool SawEnd(std::chrono::milliseconds limit = std::chrono::seconds(5));
		void Close();
	};

	// A port on 127.0.0.1 where a socket is bound but nothing listens: a connect there is refused.
	class RefusingPort
	{
		int fd = -1;
		u16 port = 0;

	public:
		RefusingPort();
		RefusingPort(const RefusingPort&) = delete;
		RefusingPort& operator=(const RefusingPort&) = delete;
		~RefusingPort();
		u16 Port() const { return port; }
	};

	// A port on 127.0.0.1 that nothing was bound to a moment ago.
	u16 FreePort();

	// Runs `body` in a child process inside a network namespace of its own, after `setup` (shell
	// commands run in that namespace). The test is skipped when the namespace cannot be made (not root).
	ChildOutput RunInPrivateNetwork(const std::string& setup, const std::function<int()>& body, unsigned seconds = 60);
	// Skips the calling test when the child could not make its network.
	bool SkippedForNetwork(const ChildOutput& child);

	// The failures of the running test so far: a forked child reports only those it adds.
	int FailuresSoFar();
} // namespace quorel::testing
