// What the socket adapter tests share: a host adapter of the tests' own (the test program is linked
// with AdapterUtils' adapter choice, hardware address and interface list wrapped, so the machine's own
// interfaces never decide a result), guest frames crafted byte by byte, and a guest that sends them
// on the test's thread while a receive thread of its own polls the adapter as the network layer does.
#pragma once

#include "tests/wexlo/emu/DEV9/Sessions/session_fixture.h"
#include "wexlo/emu/DEV9/PacketReader/MAC_Address.h"
#include "wexlo/emu/DEV9/PacketReader/NetPacket.h"
#include "wexlo/emu/DEV9/sockets.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorel::testing
{
	constexpr PacketReader::MAC_Address kGuestBaseMAC{{0x00, 0x04, 0x1F, 0x82, 0x30, 0x31}};
	constexpr PacketReader::MAC_Address kGatewayMAC{{0x76, 0x6D, 0xF4, 0x63, 0x30, 0x31}};
	constexpr PacketReader::MAC_Address kBroadcastMAC{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
	constexpr PacketReader::IP::IP_Address kGatewayIP{{192, 0, 2, 1}};

	struct FakeInterface
	{
		std::string name;
		PacketReader::IP::IP_Address address;
		unsigned flags;
		bool ipv6 = false;
	};

	// The host as the wrapped functions report it.
	struct FakeSocketHost
	{
		// "Auto" finds this adapter; a named choice finds it by `name`.
		bool autoFound = true;
		std::string name = "fake0";
		PacketReader::IP::IP_Address address{{127, 0, 0, 2}};
		// False: the adapter has an IPv6 address only.
		bool ipv4 = true;
		std::optional<PacketReader::MAC_Address> mac = PacketReader::MAC_Address{{0x02, 0x11, 0x22, 0x33, 0xAB, 0xCD}};
		// What the interface list holds.
		std::vector<FakeInterface> interfaces;
		int listQueries = 0;
	};
	extern FakeSocketHost g_fakeSocketHost;

	// Crafted frames and packets, with checksums of the tests' own.
	Octets EthernetBytes(
		const PacketReader::MAC_Address& to, const PacketReader::MAC_Address& from, u16 type, const Octets& payload);
	Octets IPv4Bytes(
		PacketReader::IP::IP_Address from, PacketReader::IP::IP_Address to, u8 protocol, const Octets& payload, u8 ttl = 64);
	Octets TcpBytes(PacketReader::IP::IP_Address from, PacketReader::IP::IP_Address to, u16 sourcePort, u16 destinationPort,
		u32 seq, u32 ack, u8 flags, const Octets& data = {}, const Octets& options = {}, u16 window = 8192);
	Octets UdpBytes(PacketReader::IP::IP_Address from, PacketReader::IP::IP_Address to, u16 sourcePort, u16 destinationPort,
		const Octets& data);
	Octets IcmpEchoBytes(u16 identifier, u16 sequence, const Octets& data);
	Octets ArpRequestBytes(
		const PacketReader::MAC_Address& sender, PacketReader::IP::IP_Address senderIP, PacketReader::IP::IP_Address target);
	u16 InternetChecksum(const Octets& bytes);

	// A guest frame from the guest's MAC to the gateway's (or `to`).
	Octets GuestIPv4Frame(const PacketReader::MAC_Address& guestMAC, PacketReader::IP::IP_Address to, u8 protocol,
		const Octets& segment, PacketReader::IP::IP_Address from = kGuestIP);

	// A frame for the guest taken apart: every layer it holds, with its checks.
	struct GuestView
	{
		PacketReader::MAC_Address destination, source;
		u16 type = 0;
		// IPv4
		PacketReader::IP::IP_Address ipSource{}, ipDestination{};
		u8 protocol = 0;
		bool ipChecksumOK = false;
		bool segmentChecksumOK = false;
		// TCP / UDP
		u16 sourcePort = 0, destinationPort = 0;
		u32 seq = 0, ack = 0;
		u8 flags = 0;
		// ICMP
		u8 icmpType = 0;
		u16 icmpIdentifier = 0, icmpSequence = 0;
		// The transport's data (ARP: the ARP message).
		Octets data;
	};
	// Nothing when the frame does not parse.
	std::optional<GuestView> TakeApart(const Octets& frame);

	// The adapter with a receive thread of its own; the test's thread is the send thread.
	class SocketGuest
	{
		std::unique_ptr<SocketAdapter> adapter;
		std::thread receiver;
		std::atomic<bool> running{true};
		std::mutex lock;
		std::condition_variable arrived;
		std::deque<Octets> frames;

	public:
		// Without a receive thread, ReceiveOnce makes each receive call.
		explicit SocketGuest(Sessions::SessionClock clock = {}, bool receiveThread = true);
		~SocketGuest();

		SocketAdapter& Adapter() { return *adapter; }
		PacketReader::MAC_Address MAC() const { return adapter->GetMAC(); }
		bool Send(const Octets& frame);
		// One receive call, on a thread other than the test's (the send thread), waited for.
		std::optional<Octets> ReceiveOnce();
		// The next frame for the guest within `limit`.
		std::optional<Octets> Next(std::chrono::milliseconds limit = std::chrono::seconds(5));
		// The next frame that `accept` takes; others are dropped.
		std::optional<GuestView> NextWhere(
			const std::function<bool(const GuestView&)>& accept, std::chrono::milliseconds limit = std::chrono::seconds(5));
	};

	// TCP and UDP echo servers on 127.0.0.1, each connection served until the client ends its stream
	// (then the server ends its own), or until data containing "!close" has been echoed (then the
	// server closes first).
	class EchoServer
	{
		int listener = -1;
		int udp = -1;
		u16 tcpPort = 0, udpPort = 0;
		std::atomic<bool> running{true};
		std::thread worker;
		std::atomic<int> accepted{0};

	public:
		EchoServer();
		~EchoServer();
		u16 TcpPort() const { return tcpPort; }
		u16 UdpPort() const { return udpPort; }
		int Accepted() const { return accepted.load(); }

	private:
		void Serve();
	};

	// One TCP connection of the guest, driven segment by segment.
	class GuestTcp
	{
		SocketGuest& guest;
		const u16 port;
		const u16 serverPort;
		const PacketReader::IP::IP_Address server;
		u32 seq = 0;
		u32 ack = 0;

	public:
		GuestTcp(SocketGuest& guest, u16 port, u16 serverPort, PacketReader::IP::IP_Address server = kLoopbackIP);
		bool Connect(u32 isn = 1000);
		bool Write(const Octets& data);
		Octets Read(size_t length);
		// The guest sends FIN first and acknowledges the server's.
		bool CloseFirst();
		// The server's FIN comes first (after its last data); the guest acknowledges it, then sends its own.
		bool CloseAfterServer();
		bool Reset();

	private:
		bool SendSegment(u8 flags, const Octets& data = {}, const Octets& options = {});
		std::optional<GuestView> NextSegment();
	};
} // namespace quorel::testing
