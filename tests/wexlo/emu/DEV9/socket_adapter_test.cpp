// The socket adapter on a host adapter of the tests' own, with every destination on 127.0.0.1 or
// inside a network namespace the test makes: the adapter choice and the guest's MAC, the settings
// list, ARP, what send refuses, UDP fixed ports and their clients, shared ping sessions, sessions
// closing during the receive walk, the address sockets bind to, and the send and receive threads with
// sessions opening, closing and being deleted.
#include "tests/wexlo/emu/DEV9/socket_fixture.h"

#include "wexlo/emu/DEV9/Sessions/TCP_Session.h"

#include <cstring>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorel::testing;
using namespace PacketReader;
using namespace PacketReader::IP;
using NetApi = WexloConfig::DEV9Options::NetApi;

namespace
{
	class SocketAdapterTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			g_fakeSocketHost = FakeSocketHost{};
			EmuConfig.DEV9.EthDevice = "Auto";
			EmuConfig.DEV9.EthLogDNS = false;
			EmuConfig.DEV9.EthLogDHCP = false;
		}
	};

	MAC_Address Mac(const Octets& bytes, size_t at)
	{
		MAC_Address mac;
		std::memcpy(mac.bytes, bytes.data() + at, 6);
		return mac;
	}
	IP_Address Address(const Octets& bytes, size_t at)
	{
		IP_Address address;
		std::memcpy(address.bytes, bytes.data() + at, 4);
		return address;
	}

	Octets Text(const char* text)
	{
		return Octets(text, text + std::strlen(text));
	}

	// A datagram from the guest's `port` to `to`:`toPort`.
	Octets GuestUdp(SocketGuest& guest, IP_Address to, u16 port, u16 toPort, const Octets& data)
	{
		return GuestIPv4Frame(guest.MAC(), to, 17, UdpBytes(kGuestIP, to, port, toPort, data));
	}

	bool IsUdpTo(const GuestView& view, u16 port)
	{
		return view.type == 0x0800 && view.protocol == 17 && view.destinationPort == port;
	}

	// What the child printed between two marker lines.
	std::string Between(const std::string& output, const std::string& from, const std::string& to)
	{
		const size_t start = output.find(from);
		const size_t end = output.find(to);
		if (start == std::string::npos || end == std::string::npos || end < start)
			return "<markers missing>";
		return output.substr(start + from.size(), end - start - from.size());
	}

	void Mark(const char* line)
	{
		std::fflush(nullptr);
		std::printf("%s", line);
		std::fflush(nullptr);
	}
} // namespace

// The host adapter "Auto" or a name chooses, and what a failed choice leaves: no adapter, and the
// line saying why. The guest's MAC keeps the base's first four bytes and takes the host's last two
// in turned order.
TEST_F(SocketAdapterTest, AdapterChoiceAndTheGuestMac)
{
	struct Case
	{
		const char* name;
		const char* device;
		bool autoFound;
		bool ipv4;
		bool mac;
		bool initialised;
		const char* logged;
		IP_Address bindIP;
	};
	const Case cases[] = {
		{"auto", "Auto", true, true, true, true, nullptr, {}},
		{"auto finds nothing", "Auto", false, true, true, false,
			"DEV9: Socket: Auto Selection Failed, Check You Connection or Manually Specify Adapter", {}},
		{"named", "fake0", true, true, true, true, nullptr, {{127, 0, 0, 2}}},
		{"named, not there", "eth9", true, true, true, false, "DEV9: Socket: Failed to Get Adapter", {}},
		{"named, no IPv4 address", "fake0", true, false, true, false, "DEV9: Socket: Failed To Get Adapter IP", {}},
		{"no host MAC", "Auto", true, true, false, true, "DEV9: Socket: Failed to get MAC address for adapter", {}},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const ChildOutput child = RunWithLog(
			[&]
			{
				const int failures = FailuresSoFar();
				EmuConfig.DEV9.EthDevice = c.device;
				g_fakeSocketHost.autoFound = c.autoFound;
				g_fakeSocketHost.ipv4 = c.ipv4;
				if (!c.mac)
					g_fakeSocketHost.mac.reset();
				SocketAdapter adapter;
				EXPECT_EQ(adapter.isInitialised(), c.initialised);
				EXPECT_FALSE(adapter.blocks());
				if (c.initialised)
				{
					EXPECT_EQ(adapter.GetAdapterIP(), c.bindIP);
					const MAC_Address expected = c.mac ? MAC_Address{{0x00, 0x04, 0x1F, 0x82, 0xCD, 0xAB}} : kGuestBaseMAC;
					EXPECT_EQ(adapter.GetMAC(), expected);
				}
				return FailuresSoFar() > failures ? 1 : 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		if (c.logged)
		{
			EXPECT_NE(child.output.find(c.logged), std::string::npos) << child.output;
		}
	}
	EXPECT_EQ(SocketAdapter::GetAdapterOptions(), 15u);
}

// The settings list: "Auto", then every IPv4 address of an interface that is up and not a loopback,
// in the host's order, an interface with two addresses twice.
TEST_F(SocketAdapterTest, TheSettingsListHasAutoThenEveryUsableIPv4Address)
{
	g_fakeSocketHost.interfaces = {
		{"eth0", {{10, 0, 0, 5}}, IFF_UP | IFF_RUNNING},
		{"lo", {{127, 0, 0, 1}}, IFF_UP | IFF_LOOPBACK},
		{"eth1", {{10, 0, 1, 5}}, 0},
		{"eth0", {}, IFF_UP, true},
		{"eth0", {{10, 0, 0, 6}}, IFF_UP},
		{"wlan0", {{192, 168, 1, 3}}, IFF_UP | IFF_BROADCAST},
	};
	const std::vector<AdapterEntry> list = SocketAdapter::GetAdapters();
	std::vector<std::string> shown;
	for (const AdapterEntry& entry : list)
	{
		EXPECT_EQ(entry.type, NetApi::Sockets);
		shown.push_back(entry.name + "=" + entry.id);
	}
	EXPECT_EQ(shown, (std::vector<std::string>{"Auto=Auto", "eth0=eth0", "eth0=eth0", "wlan0=wlan0"}));
}

// Every address but the guest's own resolves to the gateway's MAC.
TEST_F(SocketAdapterTest, ArpAnswersForEveryAddressButTheGuests)
{
	SocketGuest guest;
	const MAC_Address mine = guest.MAC();
	EXPECT_TRUE(guest.Send(EthernetBytes(kBroadcastMAC, mine, 0x0806, ArpRequestBytes(mine, kGuestIP, {{8, 8, 8, 8}}))));
	const std::optional<Octets> reply = guest.Next();
	ASSERT_TRUE(reply);
	ASSERT_EQ(reply->size(), 14u + 28u);
	EXPECT_EQ(Mac(*reply, 0), mine);
	EXPECT_EQ(Mac(*reply, 6), kGatewayMAC);
	EXPECT_EQ((*reply)[12], 0x08);
	EXPECT_EQ((*reply)[13], 0x06);
	const Octets arp(reply->begin() + 14, reply->end());
	EXPECT_EQ(arp[7], 2) << "a reply";
	EXPECT_EQ(Mac(arp, 8), kGatewayMAC);
	EXPECT_EQ(Address(arp, 14), (IP_Address{{8, 8, 8, 8}}));
	EXPECT_EQ(Mac(arp, 18), mine);
	EXPECT_EQ(Address(arp, 24), kGuestIP);

	EXPECT_TRUE(guest.Send(EthernetBytes(kBroadcastMAC, mine, 0x0806, ArpRequestBytes(mine, {}, kGuestIP))));
	EXPECT_FALSE(guest.Next(std::chrono::milliseconds(200))) << "the guest's own address is not answered";
}

// What send takes silently, and what it refuses with a line.
TEST_F(SocketAdapterTest, FramesSendRefusesOrDropsSilently)
{
	struct Case
	{
		const char* name;
		std::function<Octets(const MAC_Address&)> frame;
		bool result;
		const char* logged;
	};
	const Case cases[] = {
		{"EtherType 0", [](const MAC_Address& m) { return EthernetBytes(kGatewayMAC, m, 0x0000, Octets(46, 0)); }, true, nullptr},
		{"EtherType 0x0C00", [](const MAC_Address& m) { return EthernetBytes(kGatewayMAC, m, 0x0C00, Octets(46, 0)); }, true,
			nullptr},
		{"IPv6", [](const MAC_Address& m) { return EthernetBytes(kGatewayMAC, m, 0x86DD, Octets(46, 0)); }, false,
			"DEV9: Socket: Unkown EtherframeType 86DD"},
		{"bad IPv4 checksum",
			[](const MAC_Address& m)
			{
				Octets frame = GuestIPv4Frame(m, kLoopbackIP, 17, UdpBytes(kGuestIP, kLoopbackIP, 1, 2, {}));
				frame[14 + 10] ^= 0x55;
				return frame;
			},
			false, "DEV9: Socket: IP packet with bad CSUM"},
		{"IGMP",
			[](const MAC_Address& m) {
				return GuestIPv4Frame(m, {{224, 0, 0, 1}}, 2, Octets(8, 0));
			},
			false, "DEV9: Socket: IGMP Packets not supported in socket mode"},
		{"another protocol", [](const MAC_Address& m) { return GuestIPv4Frame(m, kLoopbackIP, 50, Octets(8, 0)); }, false,
			"DEV9: Socket: Unkown IPv4 Protocol 32"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const ChildOutput child = RunWithLog(
			[&]
			{
				SocketGuest guest;
				const Octets frame = c.frame(guest.MAC());
				Mark("--- sending\n");
				const bool result = guest.Send(frame);
				Mark("--- sent\n");
				return result == c.result ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		const std::string lines = Between(child.output, "--- sending\n", "--- sent\n");
		if (c.logged)
		{
			EXPECT_NE(lines.find(c.logged), std::string::npos) << child.output;
		}
		else
		{
			EXPECT_EQ(lines, "") << "consumed without a line";
		}
	}
}

// Port 5000 is bound once for the guest; each server it talks to from there is a client of that
// port, and both servers' answers come back to the guest.
TEST_F(SocketAdapterTest, AFixedPortIsBoundOnceAndServesEveryClient)
{
	const ChildOutput child = RunWithLog(
		[]
		{
			const int failures = FailuresSoFar();
			UdpPeer first, second;
			SocketGuest guest;
			EXPECT_TRUE(guest.Send(GuestUdp(guest, kLoopbackIP, 5000, first.Port(), Text("one"))));
			EXPECT_TRUE(guest.Send(GuestUdp(guest, kLoopbackIP, 5000, second.Port(), Text("two"))));
			const auto atFirst = first.Receive();
			const auto atSecond = second.Receive();
			EXPECT_TRUE(atFirst && atFirst->first == Text("one") && atFirst->second == 5000);
			EXPECT_TRUE(atSecond && atSecond->first == Text("two") && atSecond->second == 5000);
			first.SendTo(kLoopbackIP, 5000, Text("back one"));
			second.SendTo(kLoopbackIP, 5000, Text("back two"));
			std::vector<Octets> answers;
			for (int i = 0; i < 2; i++)
			{
				const auto view = guest.NextWhere([](const GuestView& v) { return IsUdpTo(v, 5000); });
				EXPECT_TRUE(view);
				if (!view)
					break;
				EXPECT_TRUE(view->ipChecksumOK && view->segmentChecksumOK);
				EXPECT_EQ(view->ipDestination, kGuestIP);
				answers.push_back(view->data);
			}
			std::sort(answers.begin(), answers.end());
			EXPECT_EQ(answers, (std::vector<Octets>{Text("back one"), Text("back two")}));
			return FailuresSoFar() > failures ? 1 : 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_EQ(CountLines(child.output, "DEV9: Socket: Binding UDP fixed port 5000"), 1) << child.output;
	EXPECT_EQ(CountLines(child.output, "DEV9: Socket: Creating New UDP Connection from fixed port 5000 to"), 2) << child.output;
}

// A broadcast or multicast client takes a datagram from any sender on its fixed port; a plain client
// only its server's. Inside a namespace of the test's own, where a broadcast reaches nothing beyond.
TEST_F(SocketAdapterTest, BroadcastAndMulticastClientsHearEverySender)
{
	struct Case
	{
		const char* name;
		IP_Address to;
		bool heard;
	};
	const Case cases[] = {
		{"limited broadcast", {{255, 255, 255, 255}}, true},
		{"the guest network's broadcast", {{192, 0, 2, 255}}, true},
		{"multicast", {{239, 1, 2, 3}}, true},
		{"unicast", {{127, 0, 0, 3}}, false},
	};
	const ChildOutput child =
		RunInPrivateNetwork("ip link add v0 type veth peer name v1 && ip addr add 10.9.0.2/24 dev v0 && ip link set v0 up && "
							"ip link set v1 up && ip route add default via 10.9.0.1",
			[&]
			{
				const int failures = FailuresSoFar();
				SocketGuest guest;
				UdpPeer sender;
				u16 port = 6000;
				for (const Case& c : cases)
				{
					SCOPED_TRACE(c.name);
					EXPECT_TRUE(guest.Send(GuestUdp(guest, c.to, port, 7000, Text("hello"))));
					sender.SendTo(kLoopbackIP, port, Text("from elsewhere"));
					const auto view =
						guest.NextWhere([port](const GuestView& v) { return IsUdpTo(v, port); }, std::chrono::milliseconds(500));
					EXPECT_EQ(view.has_value(), c.heard);
					if (view)
					{
						EXPECT_EQ(view->ipSource, kLoopbackIP);
						EXPECT_EQ(view->sourcePort, sender.Port());
					}
					port++;
				}
				return FailuresSoFar() > failures ? 1 : 0;
			});
	if (SkippedForNetwork(child))
		GTEST_SKIP() << "needs root for a network namespace";
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_EQ(CountLines(child.output, "DEV9: UDP: Unexpected packet, dropping"), 1) << child.output;
}

// Pings in flight to one address share a session, another address has its own, and a ping after
// they all ended opens a new one. The namespace answers no echo, so they end by their time-out.
TEST_F(SocketAdapterTest, PingsInFlightToOneAddressShareASession)
{
	TestClock clock;
	const ChildOutput child = RunInPrivateNetwork("echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all",
		[&]
		{
			const int failures = FailuresSoFar();
			SocketGuest guest(clock.Get());
			const auto ping = [&](IP_Address to, u16 sequence)
			{ EXPECT_TRUE(guest.Send(GuestIPv4Frame(guest.MAC(), to, 1, IcmpEchoBytes(0x4242, sequence, Pattern(32, 1))))); };
			ping(kLoopbackIP, 1);
			ping(kLoopbackIP, 2);
			ping({{127, 0, 0, 2}}, 3);
			Mark("--- two sessions\n");
			clock.Advance(std::chrono::seconds(31));
			EXPECT_FALSE(guest.Next(std::chrono::milliseconds(300))) << "a time-out gives the guest nothing";
			Mark("--- timed out\n");
			ping(kLoopbackIP, 4);
			std::fflush(nullptr);
			return FailuresSoFar() > failures ? 1 : 0;
		});
	if (SkippedForNetwork(child))
		GTEST_SKIP() << "needs root for a network namespace";
	EXPECT_EQ(child.exitCode, 0) << child.output;
	const size_t split = child.output.find("--- two sessions");
	const size_t later = child.output.find("--- timed out");
	ASSERT_NE(later, std::string::npos) << child.output;
	EXPECT_EQ(CountLines(child.output.substr(0, split), "DEV9: Socket: Creating New ICMP Connection"), 2) << child.output;
	EXPECT_EQ(CountLines(child.output.substr(split, later - split), "DEV9: Socket: Closed Dead ICMP Connection"), 2)
		<< child.output;
	EXPECT_EQ(CountLines(child.output.substr(later), "DEV9: Socket: Creating New ICMP Connection"), 1) << child.output;
}

// A flow that reaches its idle limit while a receive call walks the sessions leaves the map at once and
// is deleted, with its fixed port, at the end of that call (the calls here run one at a time on a
// thread of their own); the other flow's datagram still comes, and the idle port is bound anew for
// the next datagram from it.
TEST_F(SocketAdapterTest, AFlowTimingOutDuringTheWalkIsTakenOutAndDeletedAfterIt)
{
	TestClock clock;
	const ChildOutput child = RunWithLog(
		[&]
		{
			const int failures = FailuresSoFar();
			UdpPeer idle, busy;
			SocketGuest guest(clock.Get(), false);
			EXPECT_TRUE(guest.Send(GuestUdp(guest, kLoopbackIP, 5001, idle.Port(), Text("early"))));
			clock.Advance(std::chrono::seconds(100));
			EXPECT_TRUE(guest.Send(GuestUdp(guest, kLoopbackIP, 5002, busy.Port(), Text("late"))));
			EXPECT_TRUE(idle.Receive() && busy.Receive());
			busy.SendTo(kLoopbackIP, 5002, Text("still here"));
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
			clock.Advance(std::chrono::seconds(30));
			const auto call = [&]
			{
				Mark("--- receive call\n");
				std::optional<Octets> frame = guest.ReceiveOnce();
				Mark("--- receive call done\n");
				return frame;
			};
			std::optional<GuestView> view;
			for (int calls = 0; calls < 4 && !view; calls++)
			{
				if (const std::optional<Octets> frame = call())
					view = TakeApart(*frame);
			}
			EXPECT_TRUE(view && view->data == Text("still here"));
			for (int calls = 0; calls < 4; calls++)
				call();
			Mark("--- walks done\n");
			EXPECT_TRUE(guest.Send(GuestUdp(guest, kLoopbackIP, 5001, idle.Port(), Text("again"))));
			EXPECT_TRUE(idle.Receive());
			return FailuresSoFar() > failures ? 1 : 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	// The call in which the flow closed also deleted it and its port before returning.
	const std::string& out = child.output;
	const size_t closed = out.find("DEV9: Socket: Closed Dead UDP Connection to");
	ASSERT_NE(closed, std::string::npos) << out;
	const size_t callStart = out.rfind("--- receive call\n", closed);
	const size_t callEnd = out.find("--- receive call done\n", closed);
	ASSERT_NE(callStart, std::string::npos) << out;
	ASSERT_NE(callEnd, std::string::npos) << out;
	const std::string inCall = out.substr(callStart, callEnd - callStart);
	EXPECT_EQ(CountLines(inCall, "DEV9: Socket: Unbound fixed port 5001"), 1) << out;
	EXPECT_EQ(CountLines(inCall, "DEV9: Socket: UDPFixedPort 5001 had 0 child connections"), 1) << out;
	const std::string after = out.substr(out.find("--- walks done"));
	EXPECT_EQ(CountLines(after, "DEV9: Socket: Binding UDP fixed port 5001"), 1) << out;
	EXPECT_EQ(CountLines(out, "Unbound fixed port 5002"), 0) << out;
}

// With "Auto" sockets are bound to no address (a fixed port on every address); with a named adapter
// to its address, which the servers on 127.0.0.1 see as the sender.
TEST_F(SocketAdapterTest, SocketsBindToTheNamedAdaptersAddress)
{
	struct Case
	{
		const char* device;
		IP_Address seen;
	};
	const Case cases[] = {{"Auto", kLoopbackIP}, {"fake0", {{127, 0, 0, 2}}}};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.device);
		const ChildOutput child = RunWithLog(
			[&]
			{
				const int failures = FailuresSoFar();
				EmuConfig.DEV9.EthDevice = c.device;
				SocketGuest guest;
				TcpServer tcp;
				UdpPeer udp;
				EXPECT_TRUE(guest.Send(GuestIPv4Frame(
					guest.MAC(), kLoopbackIP, 6, TcpBytes(kGuestIP, kLoopbackIP, 41000, tcp.Port(), 100, 0, 0x02))));
				EXPECT_EQ(tcp.PeerAddress(), c.seen);
				EXPECT_TRUE(guest.Send(GuestUdp(guest, kLoopbackIP, 5003, udp.Port(), Text("where from"))));
				EXPECT_TRUE(udp.Receive());
				EXPECT_EQ(udp.LastSender(), c.seen);
				return FailuresSoFar() > failures ? 1 : 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
	}
}

// A closed event for a session the adapter does not hold under its key (gone, or held by another
// session) leaves no line, takes nothing out of the map and queues nothing for deletion (the strays
// here are the test's own: deleting one would crash).
TEST_F(SocketAdapterTest, AClosedEventForASessionNotHeldDoesNothing)
{
	const ChildOutput child = RunWithLog(
		[]
		{
			const int failures = FailuresSoFar();
			SocketGuest guest;
			UdpPeer peer;
			EXPECT_TRUE(guest.Send(GuestUdp(guest, kLoopbackIP, 5004, peer.Port(), Text("first"))));
			EXPECT_TRUE(peer.Receive());
			Sessions::TCP_Session gone(Sessions::ConnectionKey{kLoopbackIP, 6, 1234, 80}, {});
			Sessions::TCP_Session sameKey(Sessions::ConnectionKey{kLoopbackIP, 17, 5004, peer.Port()}, {});
			Sessions::TCP_Session samePort(Sessions::ConnectionKey{{}, 17, 5004, 0}, {});
			Mark("--- closing\n");
			guest.Adapter().HandleConnectionClosed(&gone);
			guest.Adapter().HandleFixedPortClosed(&gone);
			guest.Adapter().HandleConnectionClosed(&sameKey);
			guest.Adapter().HandleFixedPortClosed(&samePort);
			// The flow's own session still carries it, and a send deletes whatever was queued.
			EXPECT_TRUE(guest.Send(GuestUdp(guest, kLoopbackIP, 5004, peer.Port(), Text("second"))));
			EXPECT_TRUE(peer.Receive());
			Mark("--- closed\n");
			return FailuresSoFar() > failures ? 1 : 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_EQ(Between(child.output, "--- closing\n", "--- closed\n"), "") << child.output;
}
