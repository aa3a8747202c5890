// UDP flows against peers on 127.0.0.1 (and, where a test needs more addresses or a broadcast, inside
// a network namespace of its own): a dynamic session both ways, guest port 0, a fixed port sorting
// replies among its clients, the idle limit on a clock the test moves, the retry after a refusal, the
// fixed port whose bind fails, and datagrams too large for a frame.
#include "tests/wexlo/emu/DEV9/Sessions/session_fixture.h"

#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"
#include "wexlo/emu/DEV9/Sessions/UDP_Common.h"
#include "wexlo/emu/DEV9/Sessions/UDP_FixedPort.h"
#include "wexlo/emu/DEV9/Sessions/UDP_Session.h"

#include <atomic>
#include <cstdio>
#include <thread>

using namespace quorel::testing;
using namespace PacketReader;
using namespace PacketReader::IP;
using PacketReader::IP::UDP::UDP_Packet;
using Sessions::ConnectionKey;
using Sessions::UDP_FixedPort;
using Sessions::UDP_Session;

namespace
{
	struct Datagram
	{
		IP_Address from;
		u16 sourcePort, destinationPort;
		Octets data;
	};
	std::optional<Datagram> Unpack(std::optional<Sessions::ReceivedPayload> received)
	{
		if (!received)
			return std::nullopt;
		auto* udp = dynamic_cast<UDP_Packet*>(received->data.get());
		if (!udp)
			return std::nullopt;
		return Datagram{received->sourceIP, udp->sourcePort, udp->destinationPort, Serialise(*udp->GetPayload())};
	}

	// A session as the adapter sets it up, counting its closed events.
	template <typename S>
	struct Tracked
	{
		std::unique_ptr<S> session;
		std::shared_ptr<std::atomic<int>> closed = std::make_shared<std::atomic<int>>(0);

		explicit Tracked(std::unique_ptr<S> made, IP_Address remote)
			: session(std::move(made))
		{
			session->AddConnectionClosedHandler([closed = closed](Sessions::BaseSession*) { (*closed)++; });
			session->sourceIP = kGuestIP;
			session->destIP = remote;
		}
		S* operator->() { return session.get(); }
		int Closed() const { return closed->load(); }
	};

	Tracked<UDP_Session> Dynamic(IP_Address remote, u16 guestPort, u16 remotePort, Sessions::SessionClock clock = {})
	{
		return Tracked<UDP_Session>(
			std::make_unique<UDP_Session>(ConnectionKey{remote, 17, guestPort, remotePort}, IP_Address{}, clock), remote);
	}

	Tracked<UDP_FixedPort> FixedPort(u16 port, IP_Address adapterIP = {}, Sessions::SessionClock clock = {})
	{
		Tracked<UDP_FixedPort> fixed(
			std::make_unique<UDP_FixedPort>(ConnectionKey{{}, 17, port, 0}, adapterIP, port, clock), IP_Address{});
		fixed->Init();
		return fixed;
	}

	// A client of `fixed`, owned by the test as the adapter would own it.
	Tracked<UDP_Session> Client(Tracked<UDP_FixedPort>& fixed, IP_Address remote, u16 remotePort, bool broadcast = false)
	{
		UDP_Session* made =
			fixed->NewClientSession(ConnectionKey{remote, 17, fixed->key.guestPort, remotePort}, broadcast, false);
		EXPECT_NE(made, nullptr);
		return Tracked<UDP_Session>(std::unique_ptr<UDP_Session>(made), remote);
	}

	bool Send(Sessions::BaseSession& session, IP_Address to, u16 from, u16 toPort, const Octets& data)
	{
		GuestPacket datagram = GuestDatagram(to, from, toPort, data);
		return session.Send(datagram.Payload());
	}
} // namespace

// The first datagram opens the session's own socket; the server's answer comes back to the guest's
// port from the server's; a datagram from another guest port under the same key is refused.
TEST(UdpSession, DynamicSessionCarriesBothWaysAndRefusesAnotherGuestPort)
{
	const auto child = RunWithLog(
		[]
		{
			const int failures = FailuresSoFar();
			UdpPeer server;
			auto s = Dynamic(kLoopbackIP, 5000, server.Port());
			EXPECT_FALSE(s->Recv());
			EXPECT_TRUE(Send(*s.session, kLoopbackIP, 5000, server.Port(), Pattern(100, 1)));
			const auto got = server.Receive();
			EXPECT_TRUE(got);
			if (!got)
				return 1;
			EXPECT_EQ(got->first, Pattern(100, 1));
			server.SendTo(kLoopbackIP, got->second, Pattern(30, 2));
			const auto reply = Unpack(Await([&] { return s->Recv(); }));
			EXPECT_TRUE(reply);
			if (reply)
			{
				EXPECT_EQ(reply->from, kLoopbackIP);
				EXPECT_EQ(reply->sourcePort, server.Port());
				EXPECT_EQ(reply->destinationPort, 5000);
				EXPECT_EQ(reply->data, Pattern(30, 2));
			}
			EXPECT_FALSE(Send(*s.session, kLoopbackIP, 5001, server.Port(), Pattern(10, 3)));
			EXPECT_FALSE(server.Receive(std::chrono::milliseconds(100)));
			EXPECT_EQ(s.Closed(), 0);
			return FailuresSoFar() > failures ? 1 : 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_EQ(CountLines(child.output, "DEV9: UDP: Packet invalid for current session (duplicate key?)"), 1) << child.output;
}

// Nothing can answer guest port 0: its datagram is sent and the flow closes at once; a fixed port
// bound for port 0 closes with its client.
TEST(UdpSession, GuestPortZeroClosesRightAfterItsDatagram)
{
	UdpPeer server;
	{
		auto s = Dynamic(kLoopbackIP, 0, server.Port());
		EXPECT_TRUE(Send(*s.session, kLoopbackIP, 0, server.Port(), Pattern(8, 1)));
		EXPECT_EQ(s.Closed(), 1);
		const auto got = server.Receive();
		ASSERT_TRUE(got);
		EXPECT_EQ(got->first, Pattern(8, 1));
	}
	{
		auto fixed = FixedPort(0, kLoopbackIP);
		auto client = Client(fixed, kLoopbackIP, server.Port());
		EXPECT_TRUE(Send(*client.session, kLoopbackIP, 0, server.Port(), Pattern(8, 2)));
		EXPECT_EQ(client.Closed(), 1);
		EXPECT_EQ(fixed.Closed(), 1);
		const auto got = server.Receive();
		ASSERT_TRUE(got);
		EXPECT_EQ(got->first, Pattern(8, 2));
	}
}

// Two clients of fixed port 5000 talking to servers on 127.0.0.1 and 127.0.0.2: a reply from the
// second server is the second client's (the first one's idle time runs on); a datagram from 127.0.0.3
// is dropped; a broadcast client then accepts it from any sender.
TEST(UdpSession, FixedPortSortsRepliesAmongItsClients)
{
	const auto child = RunInPrivateNetwork(
		"ip link add q0 type veth peer name q1 && ip link set q1 up && ip addr add 10.78.0.1/24 dev q0 && ip link set q0 up && ip route add default dev q0",
		[]
		{
			const int failures = FailuresSoFar();
			TestClock clock;
			const IP_Address second{{127, 0, 0, 2}}, third{{127, 0, 0, 3}};
			UdpPeer serverA(kLoopbackIP), serverB(second), stranger(third);
			auto fixed = FixedPort(5000, {}, clock.Get());
			auto a = Client(fixed, kLoopbackIP, serverA.Port());
			auto b = Client(fixed, second, serverB.Port());
			EXPECT_TRUE(Send(*a.session, kLoopbackIP, 5000, serverA.Port(), Pattern(20, 1)));
			EXPECT_TRUE(Send(*b.session, second, 5000, serverB.Port(), Pattern(20, 2)));
			const auto atA = serverA.Receive(), atB = serverB.Receive();
			EXPECT_TRUE(atA && atB);
			if (!atA || !atB)
				return 1;
			EXPECT_EQ(atA->second, 5000) << "peers see the guest's own port";
			EXPECT_EQ(atB->second, 5000);

			clock.Advance(std::chrono::seconds(100));
			serverB.SendTo(kLoopbackIP, 5000, Pattern(12, 3));
			const auto reply = Unpack(Await([&] { return fixed->Recv(); }));
			EXPECT_TRUE(reply);
			if (reply)
			{
				EXPECT_EQ(reply->from, second);
				EXPECT_EQ(reply->sourcePort, serverB.Port());
				EXPECT_EQ(reply->destinationPort, 5000);
				EXPECT_EQ(reply->data, Pattern(12, 3));
			}
			stranger.SendTo(kLoopbackIP, 5000, Pattern(12, 4));
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
			EXPECT_FALSE(fixed->Recv());
			std::printf("-- stranger dropped --\n");
			std::fflush(stdout);

			clock.Advance(std::chrono::seconds(50));
			EXPECT_FALSE(a->Recv());
			EXPECT_FALSE(b->Recv());
			EXPECT_EQ(a.Closed(), 1) << "150 s without activity";
			EXPECT_EQ(b.Closed(), 0) << "50 s since the reply it accepted";
			EXPECT_EQ(fixed.Closed(), 0);

			auto all = Client(fixed, IP_Address{{255, 255, 255, 255}}, 9999, true);
			EXPECT_TRUE(Send(*all.session, IP_Address{{255, 255, 255, 255}}, 5000, 9999, Pattern(6, 5)));
			stranger.SendTo(kLoopbackIP, 5000, Pattern(12, 6));
			const auto anyone = Unpack(Await([&] { return fixed->Recv(); }));
			EXPECT_TRUE(anyone);
			if (anyone)
			{
				EXPECT_EQ(anyone->from, third);
				EXPECT_EQ(anyone->data, Pattern(12, 6));
			}
			return FailuresSoFar() > failures ? 1 : 0;
		});
	if (SkippedForNetwork(child))
		GTEST_SKIP() << "needs root and a network namespace of its own: " << child.output;
	EXPECT_EQ(child.exitCode, 0) << child.output;
	const size_t mark = child.output.find("-- stranger dropped --");
	ASSERT_NE(mark, std::string::npos) << child.output;
	EXPECT_EQ(CountLines(child.output.substr(0, mark), "DEV9: UDP: Unexpected packet, dropping"), 1) << child.output;
	EXPECT_EQ(CountLines(child.output, "DEV9: UDP: Unexpected packet, dropping"), 1) << child.output;
}

// A client is among its fixed port's children, and polled by the receive thread, before the adapter has
// set its addresses on the send thread: it sorts by the remote address of its key, which never changes,
// so a datagram from its server that is already waiting reaches it all the same.
TEST(UdpSession, NewClientTakesItsServersDatagramBeforeItsAddressesAreSet)
{
	const auto child = RunWithLog(
		[]
		{
			const int failures = FailuresSoFar();
			UdpPeer server;
			const u16 port = FreePort();
			auto fixed = FixedPort(port, kLoopbackIP);
			std::unique_ptr<UDP_Session> client(
				fixed->NewClientSession(ConnectionKey{kLoopbackIP, 17, port, server.Port()}, false, false));
			EXPECT_TRUE(client);
			if (!client)
				return 1;
			server.SendTo(kLoopbackIP, port, Pattern(10, 4));
			const auto reply = Unpack(Await([&] { return fixed->Recv(); }, std::chrono::seconds(2)));
			EXPECT_TRUE(reply);
			if (reply)
			{
				EXPECT_EQ(reply->from, kLoopbackIP);
				EXPECT_EQ(reply->sourcePort, server.Port());
				EXPECT_EQ(reply->data, Pattern(10, 4));
			}
			return FailuresSoFar() > failures ? 1 : 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_EQ(CountLines(child.output, "DEV9: UDP: Unexpected packet, dropping"), 0) << child.output;
}

// 120 seconds without activity are allowed, 121 are not: a client closes, and its fixed port with it
// (once deleted, its port is free); a dynamic session closes with its own line.
TEST(UdpSession, IdleFlowsCloseAfterOneHundredTwentySeconds)
{
	const auto child = RunWithLog(
		[]
		{
			const int failures = FailuresSoFar();
			TestClock clock;
			UdpPeer server;
			const u16 port = FreePort();
			auto fixed = FixedPort(port, kLoopbackIP, clock.Get());
			auto client = Client(fixed, kLoopbackIP, server.Port());
			auto dynamic = Dynamic(kLoopbackIP, 6000, server.Port(), clock.Get());
			EXPECT_TRUE(Send(*client.session, kLoopbackIP, port, server.Port(), Pattern(4, 1)));
			EXPECT_TRUE(Send(*dynamic.session, kLoopbackIP, 6000, server.Port(), Pattern(4, 2)));

			clock.Advance(std::chrono::seconds(120));
			EXPECT_FALSE(client->Recv());
			EXPECT_FALSE(dynamic->Recv());
			EXPECT_EQ(client.Closed() + dynamic.Closed() + fixed.Closed(), 0);

			clock.Advance(std::chrono::seconds(1));
			EXPECT_FALSE(client->Recv());
			EXPECT_FALSE(dynamic->Recv());
			EXPECT_EQ(client.Closed(), 1);
			EXPECT_EQ(dynamic.Closed(), 1);
			EXPECT_EQ(fixed.Closed(), 1);
			EXPECT_FALSE(UdpPeer(kLoopbackIP, port, false).IsOpen()) << "still bound until deleted";
			fixed.session.reset();
			EXPECT_TRUE(UdpPeer(kLoopbackIP, port, false).IsOpen());
			return FailuresSoFar() > failures ? 1 : 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_EQ(CountLines(child.output, "DEV9: UDP: Fixed port max idle reached"), 1) << child.output;
	EXPECT_EQ(CountLines(child.output, "DEV9: UDP: Max idle reached"), 1) << child.output;
	EXPECT_EQ(CountLines(child.output, "child connections"), 1) << child.output;
}

// A datagram to a closed port brings back a port-unreachable; the next send on the connected socket
// fails with the refusal, is tried once more, and reaches the server that has opened the port since.
TEST(UdpSession, SendRefusedByAnEarlierDatagramIsRetriedOnce)
{
	const auto child = RunWithLog(
		[]
		{
			const int failures = FailuresSoFar();
			const u16 port = FreePort();
			auto s = Dynamic(kLoopbackIP, 7000, port);
			EXPECT_TRUE(Send(*s.session, kLoopbackIP, 7000, port, Pattern(5, 1)));
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
			UdpPeer server(kLoopbackIP, port);
			EXPECT_TRUE(server.IsOpen());
			EXPECT_TRUE(Send(*s.session, kLoopbackIP, 7000, port, Pattern(5, 2)));
			const auto got = server.Receive();
			EXPECT_TRUE(got);
			if (got)
			{
				EXPECT_EQ(got->first, Pattern(5, 2));
			}
			EXPECT_EQ(s.Closed(), 0);
			return FailuresSoFar() > failures ? 1 : 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_EQ(CountLines(child.output, "DEV9: UDP: Send error 111"), 1) << child.output;
	EXPECT_EQ(CountLines(child.output, "second attempt"), 0) << child.output;
}

// Another socket holds the guest's port: the fixed port cannot bind it, and serves on a port the host
// chooses all the same.
TEST(UdpSession, FixedPortWhoseBindFailsStillServes)
{
	const auto child = RunWithLog(
		[]
		{
			const int failures = FailuresSoFar();
			UdpPeer holder(kLoopbackIP, 0, false);
			UdpPeer server;
			auto fixed = FixedPort(holder.Port(), kLoopbackIP);
			auto client = Client(fixed, kLoopbackIP, server.Port());
			EXPECT_TRUE(Send(*client.session, kLoopbackIP, holder.Port(), server.Port(), Pattern(9, 1)));
			const auto got = server.Receive();
			EXPECT_TRUE(got);
			if (!got)
				return 1;
			EXPECT_NE(got->second, holder.Port());
			server.SendTo(kLoopbackIP, got->second, Pattern(9, 2));
			const auto reply = Unpack(Await([&] { return fixed->Recv(); }));
			EXPECT_TRUE(reply);
			if (reply)
			{
				EXPECT_EQ(reply->destinationPort, holder.Port());
				EXPECT_EQ(reply->data, Pattern(9, 2));
			}
			EXPECT_FALSE(holder.Receive(std::chrono::milliseconds(50)));
			return FailuresSoFar() > failures ? 1 : 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_EQ(CountLines(child.output, "DEV9: UDP: Failed to bind socket. Error: 98"), 1) << child.output;
}

// A frame holds 2,006 bytes of UDP data: a longer datagram is read and dropped with one line, and the
// next one comes through.
TEST(UdpSession, DatagramLongerThanAFrameCarriesIsDropped)
{
	struct Row
	{
		size_t length;
		bool delivered;
	};
	const std::vector<Row> rows = {{4000, false}, {2007, false}, {2006, true}, {0, true}};
	const auto child = RunWithLog(
		[&rows]
		{
			const int failures = FailuresSoFar();
			UdpPeer server;
			auto s = Dynamic(kLoopbackIP, 5000, server.Port());
			EXPECT_TRUE(Send(*s.session, kLoopbackIP, 5000, server.Port(), Pattern(4, 1)));
			const auto got = server.Receive();
			EXPECT_TRUE(got);
			if (!got)
				return 1;
			for (const Row& row : rows)
			{
				server.SendTo(kLoopbackIP, got->second, Pattern(row.length, 7));
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
				const auto reply = Unpack(s->Recv());
				EXPECT_EQ(reply.has_value(), row.delivered) << row.length;
				if (reply)
				{
					EXPECT_EQ(reply->data, Pattern(row.length, 7)) << row.length;
				}
			}
			EXPECT_EQ(s.Closed(), 0);
			return FailuresSoFar() > failures ? 1 : 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_EQ(CountLines(child.output, "larger than a frame can carry, dropping"), 2) << child.output;
	EXPECT_EQ(CountLines(child.output, "Datagram of 4000 bytes"), 1) << child.output;
}

// The guest sends on one thread while another receives, and then closes everything from there: a
// client of a fixed port and a dynamic session against an echoing peer.
TEST(UdpSession, SendsOnOneThreadWhileAnotherReceivesAndCloses)
{
	constexpr int datagrams = 200;
	UdpPeer echo;
	std::atomic<bool> echoing{true};
	std::thread echoer(
		[&]
		{
			while (echoing.load())
			{
				if (const auto got = echo.Receive(std::chrono::milliseconds(20)))
					echo.SendTo(kLoopbackIP, got->second, got->first);
			}
		});
	const u16 port = FreePort();
	auto fixed = FixedPort(port, kLoopbackIP);
	auto client = Client(fixed, kLoopbackIP, echo.Port());
	auto dynamic = Dynamic(kLoopbackIP, 6100, echo.Port());

	// At most a window of datagrams in flight, so that none is lost at a slow peer's socket.
	constexpr int window = 16;
	std::atomic<int> viaFixed{0}, viaDynamic{0};
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	std::thread sender(
		[&]
		{
			for (int i = 0; i < datagrams; i++)
			{
				while ((i - viaFixed.load() >= window || i - viaDynamic.load() >= window) &&
					std::chrono::steady_clock::now() < deadline)
					std::this_thread::sleep_for(std::chrono::microseconds(200));
				EXPECT_TRUE(Send(*client.session, kLoopbackIP, port, echo.Port(), Pattern(16, static_cast<u8>(i))));
				EXPECT_TRUE(Send(*dynamic.session, kLoopbackIP, 6100, echo.Port(), Pattern(16, static_cast<u8>(i))));
			}
		});
	while ((viaFixed.load() < datagrams || viaDynamic.load() < datagrams) && std::chrono::steady_clock::now() < deadline)
	{
		bool any = false;
		while (fixed->Recv())
			viaFixed++, any = true;
		while (dynamic->Recv())
			viaDynamic++, any = true;
		if (!any)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	sender.join();
	fixed->Reset();
	dynamic->Reset();
	echoing = false;
	echoer.join();
	EXPECT_EQ(viaFixed.load(), datagrams);
	EXPECT_EQ(viaDynamic.load(), datagrams);
	EXPECT_EQ(client.Closed(), 1);
	EXPECT_EQ(fixed.Closed(), 1);
	EXPECT_EQ(dynamic.Closed(), 1);
}
