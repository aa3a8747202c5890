// A guest made of crafted frames alone, on the socket adapter, against servers on 127.0.0.1: it
// resolves the gateway, takes its address from the internal DHCP server, talks TCP to an echo server
// and closes in either order, exchanges UDP through its fixed port and pings (raw ICMP, as root).
// The send and receive threads run with sessions opening, closing and being deleted all along.
#include "tests/wexlo/emu/DEV9/socket_fixture.h"

#include <cstring>

#include <unistd.h>

using namespace quorel::testing;
using namespace PacketReader;
using namespace PacketReader::IP;

namespace
{
	class SocketGuestTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			g_fakeSocketHost = FakeSocketHost{};
			EmuConfig.DEV9.EthDevice = "Auto";
		}
	};

	Octets Text(const std::string& text)
	{
		return Octets(text.begin(), text.end());
	}

	void Put32(Octets& to, size_t at, u32 value)
	{
		for (int i = 0; i < 4; i++)
			to[at + i] = static_cast<u8>(value >> (24 - 8 * i));
	}

	// A DHCP message from the guest: DISCOVER (1) or REQUEST (3) for `requested`.
	Octets DhcpFrame(const MAC_Address& mac, u8 type, u32 xid, IP_Address requested = {})
	{
		Octets dhcp(236, 0);
		dhcp[0] = 1;
		dhcp[1] = 1;
		dhcp[2] = 6;
		Put32(dhcp, 4, xid);
		std::memcpy(dhcp.data() + 28, mac.bytes, 6);
		const u8 cookie[] = {99, 130, 83, 99};
		dhcp.insert(dhcp.end(), cookie, cookie + 4);
		dhcp.insert(dhcp.end(), {53, 1, type});
		if (type == 3)
		{
			dhcp.insert(dhcp.end(), {50, 4});
			dhcp.insert(dhcp.end(), requested.bytes, requested.bytes + 4);
			dhcp.insert(dhcp.end(), {54, 4, 192, 0, 2, 1});
		}
		dhcp.insert(dhcp.end(), {55, 3, 1, 3, 6, 255});
		const IP_Address none{}, all{{255, 255, 255, 255}};
		return EthernetBytes(kBroadcastMAC, mac, 0x0800, IPv4Bytes(none, all, 17, UdpBytes(none, all, 68, 67, dhcp)));
	}

	// The options of a DHCP reply by code.
	std::map<u8, Octets> DhcpOptions(const Octets& dhcp)
	{
		std::map<u8, Octets> options;
		for (size_t at = 240; at < dhcp.size() && dhcp[at] != 255;)
		{
			if (dhcp[at] == 0)
			{
				at++;
				continue;
			}
			if (at + 1 >= dhcp.size() || at + 2 + dhcp[at + 1] > dhcp.size())
				break;
			options[dhcp[at]] =
				Octets(dhcp.begin() + static_cast<long>(at) + 2, dhcp.begin() + static_cast<long>(at) + 2 + dhcp[at + 1]);
			at += 2 + dhcp[at + 1];
		}
		return options;
	}

	IP_Address Address(const Octets& bytes, size_t at)
	{
		IP_Address address;
		std::memcpy(address.bytes, bytes.data() + at, 4);
		return address;
	}
} // namespace

TEST_F(SocketGuestTest, AGuestOfCraftedFramesJoinsTheNetworkAndTalksToTheHost)
{
	const ChildOutput child = RunWithLog(
		[]
		{
			const int failures = FailuresSoFar();
			EchoServer echo;
			SocketGuest guest;
			const MAC_Address mac = guest.MAC();

			// The gateway by ARP.
			EXPECT_TRUE(guest.Send(EthernetBytes(kBroadcastMAC, mac, 0x0806, ArpRequestBytes(mac, {}, kGatewayIP))));
			const auto arp = guest.NextWhere([](const GuestView& v) { return v.type == 0x0806; });
			EXPECT_TRUE(arp && std::equal(kGatewayMAC.bytes, kGatewayMAC.bytes + 6, arp->data.begin() + 8));

			// The address from the internal DHCP server.
			const auto dhcpReply = [&](u8 expectedType)
			{
				const auto view = guest.NextWhere([](const GuestView& v) { return v.protocol == 17 && v.destinationPort == 68; });
				EXPECT_TRUE(view);
				if (!view)
					return Octets{};
				EXPECT_TRUE(view->ipChecksumOK && view->segmentChecksumOK);
				EXPECT_EQ(view->sourcePort, 67);
				EXPECT_EQ(DhcpOptions(view->data)[53], Octets{expectedType});
				return view->data;
			};
			EXPECT_TRUE(guest.Send(DhcpFrame(mac, 1, 0x1234)));
			const Octets offer = dhcpReply(2);
			EXPECT_TRUE(guest.Send(DhcpFrame(mac, 3, 0x1234, kGuestIP)));
			const Octets ack = dhcpReply(5);
			if (ack.size() < 240)
				return 1;
			EXPECT_EQ(Address(offer, 16), kGuestIP);
			EXPECT_EQ(Address(ack, 16), kGuestIP);
			auto options = DhcpOptions(ack);
			EXPECT_EQ(options[1], (Octets{255, 255, 255, 0}));
			EXPECT_EQ(options[3], (Octets{192, 0, 2, 1}));

			// TCP: the guest closes first, then the server.
			GuestTcp first(guest, 40001, echo.TcpPort());
			EXPECT_TRUE(first.Connect());
			EXPECT_TRUE(first.Write(Text("hello over tcp")));
			EXPECT_EQ(first.Read(14), Text("hello over tcp"));
			EXPECT_TRUE(first.Write(Pattern(1400, 3)));
			EXPECT_EQ(first.Read(1400), Pattern(1400, 3));
			EXPECT_TRUE(first.CloseFirst());
			GuestTcp second(guest, 40002, echo.TcpPort());
			EXPECT_TRUE(second.Connect(50000));
			EXPECT_TRUE(second.Write(Text("bye !close")));
			EXPECT_EQ(second.Read(10), Text("bye !close"));
			EXPECT_TRUE(second.CloseAfterServer());
			EXPECT_EQ(echo.Accepted(), 2);

			// UDP through the fixed port 5353.
			EXPECT_TRUE(guest.Send(
				GuestIPv4Frame(mac, kLoopbackIP, 17, UdpBytes(kGuestIP, kLoopbackIP, 5353, echo.UdpPort(), Text("over udp")))));
			const auto udp = guest.NextWhere([](const GuestView& v) { return v.protocol == 17 && v.destinationPort == 5353; });
			EXPECT_TRUE(udp && udp->data == Text("over udp") && udp->sourcePort == echo.UdpPort() && udp->segmentChecksumOK);
			return FailuresSoFar() > failures ? 1 : 0;
		},
		60);
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_EQ(CountLines(child.output, "DEV9: Socket: Closed Dead TCP Connection to"), 2) << child.output;
}

TEST_F(SocketGuestTest, AGuestPingsTheHostOverRawIcmp)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "raw ICMP sockets need root";
	const ChildOutput child = RunWithLog(
		[]
		{
			const int failures = FailuresSoFar();
			SocketGuest guest;
			EXPECT_TRUE(guest.Send(GuestIPv4Frame(guest.MAC(), kLoopbackIP, 1, IcmpEchoBytes(0x7777, 9, Pattern(56, 4)))));
			const auto reply = guest.NextWhere([](const GuestView& v) { return v.protocol == 1; });
			EXPECT_TRUE(reply);
			if (reply)
			{
				EXPECT_EQ(reply->icmpType, 0);
				EXPECT_EQ(reply->icmpIdentifier, 0x7777);
				EXPECT_EQ(reply->icmpSequence, 9);
				EXPECT_EQ(reply->data, Pattern(56, 4));
				EXPECT_EQ(reply->ipSource, kLoopbackIP);
				EXPECT_TRUE(reply->ipChecksumOK && reply->segmentChecksumOK);
			}
			return FailuresSoFar() > failures ? 1 : 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
}

// Connections open, carry data and end by either side's close or the guest's reset, UDP flows come
// and go, and the adapter is reset, while the receive thread polls: sessions close on both threads
// and are deleted on both. It runs in the test's own process, so that a thread checker sees it (a
// forked child is not watched).
TEST_F(SocketGuestTest, SendAndReceiveThreadsWithSessionsComingAndGoing)
{
	TestClock clock;
	EchoServer echo;
	SocketGuest guest(clock.Get());
	for (int round = 0; round < 24 && !HasFailure(); round++)
	{
		SCOPED_TRACE("round " + std::to_string(round));
		GuestTcp tcp(guest, static_cast<u16>(42000 + round), echo.TcpPort());
		EXPECT_TRUE(tcp.Connect(static_cast<u32>(round) * 100000));
		const Octets data = Pattern(200 + round, static_cast<u8>(round));
		EXPECT_TRUE(tcp.Write(data));
		EXPECT_EQ(tcp.Read(data.size()), data);
		switch (round % 3)
		{
			case 0: EXPECT_TRUE(tcp.CloseFirst()); break;
			case 1:
				EXPECT_TRUE(tcp.Write(Text("!close")));
				EXPECT_EQ(tcp.Read(6), Text("!close"));
				EXPECT_TRUE(tcp.CloseAfterServer());
				break;
			case 2: EXPECT_TRUE(tcp.Reset()); break;
		}
		const u16 udpPort = static_cast<u16>(6100 + round % 4);
		EXPECT_TRUE(guest.Send(
			GuestIPv4Frame(guest.MAC(), kLoopbackIP, 17, UdpBytes(kGuestIP, kLoopbackIP, udpPort, echo.UdpPort(), data))));
		const auto echoed =
			guest.NextWhere([udpPort](const GuestView& v) { return v.protocol == 17 && v.destinationPort == udpPort; });
		EXPECT_TRUE(echoed && echoed->data == data);
		// Every eighth round the UDP flows pass their idle limit and close on the receive thread.
		if (round % 8 == 7)
			clock.Advance(std::chrono::seconds(121));
		if (round == 12)
			guest.Adapter().reset();
	}
	EXPECT_EQ(echo.Accepted(), 24);
}
