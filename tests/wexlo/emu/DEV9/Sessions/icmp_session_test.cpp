// Pings over host ICMP sockets, every one inside a network namespace of the test's own: echo replies
// handed back with the guest's own identifier and sequence, messages for other pings ignored, an error
// quoting the ping mapped back onto the guest's request, the time-out on a clock the test moves, the
// switch to raw sockets; and the guest's port-unreachable messages resetting what they reject.
#include "tests/wexlo/emu/DEV9/Sessions/session_fixture.h"

#include "wexlo/emu/DEV9/PacketReader/IP/ICMP/ICMP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/NetLib.h"
#include "wexlo/emu/DEV9/Sessions/ICMP_Session.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorel::testing;
using namespace PacketReader;
using namespace PacketReader::IP;
using PacketReader::IP::ICMP::ICMP_Packet;
using Sessions::ConnectionKey;
using Sessions::ICMP_Session;

namespace
{
	// Datagram ICMP sockets are refused in a new namespace until its ping group range admits root.
	const char* const kAllowDatagram = "echo 0 0 > /proc/sys/net/ipv4/ping_group_range";
	const char* const kNoEchoAnswers = "echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all";

	struct Kind
	{
		const char* name;
		bool datagram;
	};
	const Kind kKinds[] = {{"raw sockets", false}, {"datagram sockets", true}};

	std::string NetworkFor(const Kind& kind, const std::string& more = "")
	{
		std::string setup = kind.datagram ? kAllowDatagram : "true";
		if (!more.empty())
			setup += " && " + more;
		return setup;
	}

	struct Session
	{
		ICMP_Session::ConnectionMap map;
		std::unique_ptr<ICMP_Session> session;
		std::atomic<int> closed{0};

		explicit Session(IP_Address destination, Sessions::SessionClock clock = {})
		{
			session = std::make_unique<ICMP_Session>(ConnectionKey{destination, 1, 0, 0}, IP_Address{}, &map, clock);
			session->AddConnectionClosedHandler([this](Sessions::BaseSession*) { closed++; });
			session->sourceIP = kGuestIP;
			session->destIP = destination;
		}
	};

	// The reply as the guest gets it: type, code, header data and body.
	struct Reply
	{
		IP_Address from;
		u8 type, code;
		Octets headerData, body;
	};
	std::optional<Reply> Unpack(std::optional<Sessions::ReceivedPayload> received)
	{
		if (!received)
			return std::nullopt;
		auto* icmp = dynamic_cast<ICMP_Packet*>(received->data.get());
		if (!icmp)
			return std::nullopt;
		return Reply{received->sourceIP, icmp->type, icmp->code, Octets(icmp->headerData, icmp->headerData + 4),
			Serialise(*icmp->GetPayload())};
	}

	// A raw ICMP socket of the test's own, which sees every ICMP message in the namespace.
	class Watcher
	{
	public:
		int fd;
		explicit Watcher(IP_Address bindTo = {})
		{
			fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
			if (bindTo.integer)
			{
				sockaddr_in local{};
				local.sin_family = AF_INET;
				std::memcpy(&local.sin_addr, bindTo.bytes, 4);
				bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
			}
		}
		~Watcher() { ::close(fd); }

		// The next echo request seen, IPv4 header included.
		Octets NextRequest() const
		{
			for (int tries = 0; tries < 100; tries++)
			{
				pollfd entry{fd, POLLIN, 0};
				if (poll(&entry, 1, 5000) <= 0)
					break;
				Octets packet(2048);
				const ssize_t got = recv(fd, packet.data(), packet.size(), 0);
				if (got < 28)
					continue;
				packet.resize(static_cast<size_t>(got));
				if (packet[(packet[0] & 0x0F) * 4] == 8)
					return packet;
			}
			return {};
		}

		void Send(IP_Address to, u8 type, u8 code, const u8 headerData[4], const Octets& body) const
		{
			ICMP_Packet message(new PayloadData(body.data(), static_cast<int>(body.size())));
			message.type = type;
			message.code = code;
			std::memcpy(message.headerData, headerData, 4);
			message.CalculateChecksum({}, {});
			const Octets bytes = Serialise(message);
			sockaddr_in remote{};
			remote.sin_family = AF_INET;
			std::memcpy(&remote.sin_addr, to.bytes, 4);
			EXPECT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)),
				static_cast<ssize_t>(bytes.size()));
		}
	};
} // namespace

// A ping to 127.0.0.1 comes back with the guest's identifier and sequence, though the host used its
// own; the session closes with its last ping. A second ping works the same way.
TEST(IcmpSession, EchoReplyCarriesTheGuestsIdentifierAndSequence)
{
	for (const Kind& kind : kKinds)
	{
		SCOPED_TRACE(kind.name);
		const auto child = RunInPrivateNetwork(NetworkFor(kind),
			[&kind]
			{
				const int failures = FailuresSoFar();
				for (u16 sequence : {7, 8})
				{
					Session s(kLoopbackIP);
					const Octets data = Pattern(40, static_cast<u8>(sequence));
					GuestPacket ping = GuestPing(kLoopbackIP, 0x4242, sequence, data);
					EXPECT_TRUE(s.session->Send(ping.Payload(), ping.packet.get()));
					EXPECT_EQ(s.closed.load(), 0);
					const auto reply = Unpack(Await([&] { return s.session->Recv(); }));
					EXPECT_TRUE(reply);
					if (reply)
					{
						EXPECT_EQ(reply->from, kLoopbackIP);
						EXPECT_EQ(reply->type, 0);
						EXPECT_EQ(reply->code, 0);
						EXPECT_EQ(reply->headerData, (Octets{0x42, 0x42, 0, static_cast<u8>(sequence)}));
						EXPECT_EQ(reply->body, data);
					}
					EXPECT_EQ(s.closed.load(), 1);
					EXPECT_FALSE(s.session->Recv());
				}
				EXPECT_EQ(ICMP_Session::Ping::icmpConnectionKind.load(), kind.datagram ? 0 : 1);
				return FailuresSoFar() > failures ? 1 : 0;
			});
		if (SkippedForNetwork(child))
			GTEST_SKIP() << "needs root and a network namespace of its own: " << child.output;
		EXPECT_EQ(child.exitCode, 0) << child.output;
		// Refused once in the namespace without datagram sockets, then never tried again.
		EXPECT_EQ(CountLines(child.output, "DEV9: ICMP: Failed To Open ICMP Socket"), kind.datagram ? 0 : 1) << child.output;
		EXPECT_EQ(CountLines(child.output, "DEV9: ICMP: Return Ping"), 2) << child.output;
	}
}

// With the host's echo answers off, the test answers for it: an echo reply with another identifier
// (someone else's ping) and an error quoting another ping are ignored; a time-exceeded message from
// 127.0.0.2 quoting this ping reaches the guest from 127.0.0.2 with the guest's IP header and first 8
// bytes of its message.
TEST(IcmpSession, ErrorQuotingThePingComesBackAsTheGuestsRequest)
{
	for (const Kind& kind : kKinds)
	{
		SCOPED_TRACE(kind.name);
		const auto child = RunInPrivateNetwork(NetworkFor(kind, kNoEchoAnswers),
			[&kind]
			{
				const int failures = FailuresSoFar();
				const IP_Address router{{127, 0, 0, 2}};
				// A raw socket bound to an address hears only what is sent to it: one listens, one answers.
				Watcher watcher, routerSocket(router);
				Session s(kLoopbackIP);
				const Octets data = Pattern(24, 3);
				GuestPacket ping = GuestPing(kLoopbackIP, 0x1234, 0x0506, data);
				EXPECT_TRUE(s.session->Send(ping.Payload(), ping.packet.get()));
				const Octets request = watcher.NextRequest();
				EXPECT_FALSE(request.empty());
				if (request.empty())
					return 1;
				const int header = (request[0] & 0x0F) * 4;
				const u8* sent = request.data() + header;
				EXPECT_EQ(NetLib::ReadUInt16(sent, 6), 1) << "the host's sequence number";

				// Another ping's answer and another ping's error.
				u8 other[4];
				std::memcpy(other, sent + 4, 4);
				other[1] ^= 0x5A;
				Octets foreignQuote(request.begin(), request.begin() + header + 8);
				foreignQuote[header + 5] ^= 0x5A;
				if (!kind.datagram)
				{
					// A datagram socket never hears of other pings at all; a raw one must sort them out.
					watcher.Send(kLoopbackIP, 0, 0, other, Octets(data));
					watcher.Send(kLoopbackIP, 11, 0, std::array<u8, 4>{}.data(), foreignQuote);
				}
				EXPECT_FALSE(Await([&] { return s.session->Recv(); }, std::chrono::milliseconds(300)));

				const Octets quote(request.begin(), request.begin() + header + 8);
				routerSocket.Send(kLoopbackIP, 11, 0, std::array<u8, 4>{}.data(), quote);
				const auto reply = Unpack(Await([&] { return s.session->Recv(); }));
				EXPECT_TRUE(reply);
				if (reply)
				{
					EXPECT_EQ(reply->from, router);
					EXPECT_EQ(reply->type, 11);
					EXPECT_EQ(reply->code, 0);
					EXPECT_EQ(reply->headerData, (Octets{0x12, 0x34, 0x05, 0x06}));
					EXPECT_EQ(reply->body, Octets(ping.bytes.begin(), ping.bytes.begin() + 28));
				}
				EXPECT_EQ(s.closed.load(), 1);
				return FailuresSoFar() > failures ? 1 : 0;
			});
		if (SkippedForNetwork(child))
			GTEST_SKIP() << "needs root and a network namespace of its own: " << child.output;
		EXPECT_EQ(child.exitCode, 0) << child.output;
	}
}

// A ping into a namespace whose only route leads to a veth pair with nothing behind it gets no answer:
// the silent address has a fixed link-layer address that neither end owns, so the frame is dropped at
// the far end and no failed address resolution answers for it either. After 30 seconds on the
// session's clock the ping ends with its developer line and nothing for the guest.
TEST(IcmpSession, PingWithoutAnswerTimesOutAfterThirtySeconds)
{
	const auto child =
		RunInPrivateNetwork("ip link add q0 type veth peer name q1 && ip link set q1 up && ip addr add 10.77.0.1/24 dev q0 && "
							"ip link set q0 up && ip neigh add 10.77.0.2 lladdr 02:00:00:00:00:02 dev q0 nud permanent",
			[]
			{
				const int failures = FailuresSoFar();
				TestClock clock;
				const IP_Address silent{{10, 77, 0, 2}};
				Session s(silent, clock.Get());
				GuestPacket ping = GuestPing(silent, 1, 1, Pattern(16, 1));
				EXPECT_TRUE(s.session->Send(ping.Payload(), ping.packet.get()));
				std::this_thread::sleep_for(std::chrono::milliseconds(100));
				EXPECT_FALSE(s.session->Recv());
				clock.Advance(std::chrono::milliseconds(29'999));
				EXPECT_FALSE(s.session->Recv());
				EXPECT_EQ(s.closed.load(), 0);
				std::printf("-- 30 s --\n");
				std::fflush(stdout);
				clock.Advance(std::chrono::milliseconds(1));
				EXPECT_FALSE(s.session->Recv());
				EXPECT_EQ(s.closed.load(), 1);
				return FailuresSoFar() > failures ? 1 : 0;
			});
	if (SkippedForNetwork(child))
		GTEST_SKIP() << "needs root and a network namespace of its own: " << child.output;
	EXPECT_EQ(child.exitCode, 0) << child.output;
	const size_t mark = child.output.find("-- 30 s --");
	ASSERT_NE(mark, std::string::npos) << child.output;
	EXPECT_EQ(CountLines(child.output.substr(0, mark), "DEV9: ICMP: ICMP timeout"), 0) << child.output;
	EXPECT_EQ(CountLines(child.output.substr(mark), "DEV9: ICMP: ICMP timeout"), 1) << child.output;
	EXPECT_EQ(CountLines(child.output, "DEV9: ICMP: Return Ping"), 0) << child.output;
}

namespace
{
	class RecordingSession : public Sessions::BaseSession
	{
	public:
		int* resets;
		RecordingSession(ConnectionKey key, int* resets)
			: BaseSession(key, IP_Address{})
			, resets(resets)
		{
		}
		std::optional<Sessions::ReceivedPayload> Recv() override { return std::nullopt; }
		bool Send(IP_Payload*) override { return false; }
		void Reset() override { (*resets)++; }
	};

	// What a session sent the guest, as the guest quotes it back: the IPv4 header and 8 bytes.
	Octets Quoted(IP_Address from, u8 protocol, u16 fromPort, u16 toPort)
	{
		Octets segment = Pattern(12, 9);
		segment[0] = static_cast<u8>(fromPort >> 8);
		segment[1] = static_cast<u8>(fromPort);
		segment[2] = static_cast<u8>(toPort >> 8);
		segment[3] = static_cast<u8>(toPort);
		IP_Packet sent(new IP_PayloadData(segment.data(), static_cast<int>(segment.size()), protocol));
		sent.timeToLive = 64;
		sent.sourceIP = from;
		sent.destinationIP = kGuestIP;
		Octets bytes = Serialise(static_cast<Payload&>(sent));
		bytes.resize(28);
		return bytes;
	}
} // namespace

// The guest rejects a datagram from 1.2.3.4 port 53 to its port 5000: the session (1.2.3.4, 17, 5000,
// 53) is reset, or, without one, the fixed port 5000; a quote found after junk bytes still counts.
TEST(IcmpSession, GuestPortUnreachableResetsTheRejectedSession)
{
	const IP_Address remote{{1, 2, 3, 4}};
	const Octets udpQuote = Quoted(remote, 17, 53, 5000);
	struct Row
	{
		const char* name;
		u8 type, code;
		Octets payload;
		// Which of the UDP session, the fixed port and a TCP session the map holds, and how often each
		// is reset.
		bool present[3];
		int resets[3];
		std::vector<const char*> lines;
	};
	// Two bytes ahead of the quote, neither of which starts an IPv4 header.
	Octets delayed(2 + udpQuote.size(), 0x17);
	std::copy(udpQuote.begin(), udpQuote.end(), delayed.begin() + 2);
	const std::vector<Row> rows = {
		{"the session", 3, 3, udpQuote, {true, true, true}, {1, 0, 0},
			{"DEV9: ICMP: Received Packet Rejected, Port Closed", "DEV9: ICMP: Reset Rejected Connection"}},
		{"the fixed port without a session", 3, 3, udpQuote, {false, true, true}, {0, 1, 0},
			{"DEV9: ICMP: Reset Rejected Connection"}},
		{"neither", 3, 3, udpQuote, {false, false, true}, {0, 0, 0}, {"DEV9: ICMP: Failed To Reset Rejected Connection"}},
		{"a quote two bytes late", 3, 3, delayed, {true, false, false}, {1, 0, 0},
			{"DEV9: ICMP: Malformed ICMP Packet", "DEV9: ICMP: Payload delayed 2 bytes",
				"DEV9: ICMP: Reset Rejected Connection"}},
		{"no quote to be found", 3, 3, Octets(40, 0x11), {true, true, true}, {0, 0, 0},
			{"DEV9: ICMP: Unable To Recover Data", "DEV9: ICMP: Failed To Reset Rejected Connection"}},
		{"a TCP segment", 3, 3, Quoted(remote, 6, 53, 5000), {true, true, true}, {0, 0, 1},
			{"DEV9: ICMP: Reset Rejected Connection"}},
		{"a quote cut before the ports", 3, 3, Octets(udpQuote.begin(), udpQuote.begin() + 22), {true, true, true}, {0, 0, 0},
			{"DEV9: ICMP: Failed To Reset Rejected Connection"}},
		{"another unreachable code", 3, 1, udpQuote, {true, true, true}, {0, 0, 0},
			{"DEV9: ICMP: Unsupported ICMP Code For Destination Unreachable 1"}},
		{"another type", 13, 0, udpQuote, {true, true, true}, {0, 0, 0}, {"DEV9: ICMP: Unsupported ICMP Type 13"}},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		const auto child = RunWithLog(
			[&]
			{
				const int failures = FailuresSoFar();
				int resets[3] = {};
				ICMP_Session::ConnectionMap map;
				RecordingSession udp(ConnectionKey{remote, 17, 5000, 53}, &resets[0]);
				RecordingSession fixedPort(ConnectionKey{{}, 17, 5000, 0}, &resets[1]);
				RecordingSession tcp(ConnectionKey{remote, 6, 5000, 53}, &resets[2]);
				RecordingSession* all[3] = {&udp, &fixedPort, &tcp};
				for (int i = 0; i < 3; i++)
				{
					if (row.present[i])
						map.Add(all[i]->key, all[i]);
				}
				ICMP_Session icmp(ConnectionKey{remote, 1, 0, 0}, IP_Address{}, &map);

				auto* message = new ICMP_Packet(new PayloadData(row.payload.data(), static_cast<int>(row.payload.size())));
				message->type = row.type;
				message->code = row.code;
				GuestPacket rejection = MakeGuestPacket(message, kGuestIP, remote);
				EXPECT_TRUE(icmp.Send(rejection.Payload(), rejection.packet.get()));
				for (int i = 0; i < 3; i++)
					EXPECT_EQ(resets[i], row.resets[i]) << i;
				return FailuresSoFar() > failures ? 1 : 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		for (const char* line : row.lines)
			EXPECT_EQ(CountLines(child.output, line), 1) << line << "\n" << child.output;
	}
}

// Pings go out on one thread while another takes the replies, then resets the session from there:
// every reply arrives once, and the closed event runs once.
TEST(IcmpSession, PingsOnOneThreadRepliesAndResetOnAnother)
{
	const auto child = RunInPrivateNetwork("true",
		[]
		{
			const int failures = FailuresSoFar();
			constexpr int pings = 50;
			Session s(kLoopbackIP);
			std::thread sender(
				[&]
				{
					for (u16 sequence = 1; sequence <= pings; sequence++)
					{
						GuestPacket ping = GuestPing(kLoopbackIP, 0x0101, sequence, Pattern(8, static_cast<u8>(sequence)));
						EXPECT_TRUE(s.session->Send(ping.Payload(), ping.packet.get()));
						if (sequence % 10 == 0)
							std::this_thread::sleep_for(std::chrono::milliseconds(2));
					}
				});
			std::set<int> sequences;
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
			while (sequences.size() < pings && std::chrono::steady_clock::now() < deadline)
			{
				if (const auto reply = Unpack(s.session->Recv()))
					sequences.insert(reply->headerData[2] << 8 | reply->headerData[3]);
				else
					std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
			sender.join();
			s.session->Reset();
			EXPECT_EQ(sequences.size(), static_cast<size_t>(pings));
			EXPECT_EQ(s.closed.load(), 1);
			return FailuresSoFar() > failures ? 1 : 0;
		});
	if (SkippedForNetwork(child))
		GTEST_SKIP() << "needs root and a network namespace of its own: " << child.output;
	EXPECT_EQ(child.exitCode, 0) << child.output;
}
