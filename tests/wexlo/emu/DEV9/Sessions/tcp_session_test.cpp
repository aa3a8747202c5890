// TCP connections against servers on 127.0.0.1, driven segment by segment as a guest would: scripts
// of guest segments against the segments and states that must follow (handshake, numbering checks,
// overlapping data, the window, both close orders), a server that stops reading while the guest keeps
// sending, and a guest MSS larger than a frame.
#include "tests/wexlo/emu/DEV9/Sessions/session_fixture.h"

#include "wexlo/emu/DEV9/PacketReader/EthernetFrame.h"
#include "wexlo/emu/DEV9/PacketReader/IP/TCP/TCP_Options.h"
#include "wexlo/emu/DEV9/PacketReader/IP/TCP/TCP_Packet.h"
#include "wexlo/emu/DEV9/Sessions/TCP_Session.h"

#include <cstdio>
#include <sstream>
#include <thread>

using namespace quorel::testing;
using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::TCP;
using Sessions::ConnectionKey;
using Sessions::TCP_Session;
using State = Sessions::TcpSessionState;

namespace
{
	constexpr u16 kGuestPort = 40000;
	// The guest's initial sequence number; guest numbers in the scripts count from it.
	constexpr u32 kIsn = 7000;

	constexpr u8 F = 0x01, S = 0x02, R = 0x04, P = 0x08, A = 0x10, U = 0x20;

	// Options as text: "MSS1460,NOP,WS0,TS77" (a timestamp's number is its TSval from the guest, its
	// TSecr towards the guest).
	std::vector<BaseOption*> MakeOptions(const std::string& text)
	{
		std::vector<BaseOption*> options;
		std::stringstream list(text);
		std::string item;
		while (std::getline(list, item, ','))
		{
			if (item == "NOP")
				options.push_back(new TCPopNOP());
			else if (item.rfind("MSS", 0) == 0)
				options.push_back(new TCPopMSS(static_cast<u16>(std::stoi(item.substr(3)))));
			else if (item.rfind("WS", 0) == 0)
				options.push_back(new TCPopWS(static_cast<u8>(std::stoi(item.substr(2)))));
			else if (item.rfind("TS", 0) == 0)
				options.push_back(new TCPopTS(static_cast<u32>(std::stoul(item.substr(2))), 0));
		}
		return options;
	}

	std::string DescribeOptions(const TCP_Packet& segment)
	{
		std::string text;
		for (const BaseOption* option : segment.options)
		{
			if (!text.empty())
				text += ",";
			if (auto* mss = dynamic_cast<const TCPopMSS*>(option))
				text += "MSS" + std::to_string(mss->maxSegmentSize);
			else if (auto* ws = dynamic_cast<const TCPopWS*>(option))
				text += "WS" + std::to_string(ws->windowScale);
			else if (auto* ts = dynamic_cast<const TCPopTS*>(option))
				text += "TS" + std::to_string(ts->echoTimeStamp);
			else if (option->GetCode() == 1)
				text += "NOP";
			else
				text += "?" + std::to_string(option->GetCode());
		}
		return text;
	}

	// The guest's byte stream and the remote's: a byte's value depends on its whole position, so a
	// repeated or skipped stretch never lines up again.
	u8 StreamByte(u64 position, u64 seed)
	{
		u64 x = position * 0x9E3779B97F4A7C15ull + seed;
		x ^= x >> 31;
		x *= 0xBF58476D1CE4E5B9ull;
		return static_cast<u8>(x >> 56);
	}
	Octets Stream(u64 from, size_t length, u64 seed)
	{
		Octets bytes(length);
		for (size_t i = 0; i < length; i++)
			bytes[i] = StreamByte(from + i, seed);
		return bytes;
	}
	constexpr u64 kGuestSeed = 1, kRemoteSeed = 2;

	struct Connection
	{
		std::unique_ptr<TCP_Session> session;
		std::shared_ptr<std::atomic<int>> closed = std::make_shared<std::atomic<int>>(0);

		Connection(u16 remotePort, Sessions::SessionClock clock = {})
		{
			session = std::make_unique<TCP_Session>(ConnectionKey{kLoopbackIP, 6, kGuestPort, remotePort}, IP_Address{}, clock);
			session->AddConnectionClosedHandler([closed = closed](Sessions::BaseSession*) { (*closed)++; });
			session->sourceIP = kGuestIP;
			session->destIP = kLoopbackIP;
		}

		// `data`: the guest's stream from the segment's own position.
		bool Send(u16 remotePort, u8 flags, u32 seq, u32 ack, const Octets& data = {}, const std::string& options = "",
			u16 window = 2920)
		{
			auto* segment = new TCP_Packet(new PayloadData(data.data(), static_cast<int>(data.size())));
			segment->sourcePort = kGuestPort;
			segment->destinationPort = remotePort;
			segment->sequenceNumber = seq;
			segment->acknowledgementNumber = ack;
			segment->flags = flags;
			segment->windowSize = window;
			segment->options = MakeOptions(options);
			GuestPacket packet = MakeGuestPacket(segment, kGuestIP, kLoopbackIP);
			return session->Send(packet.Payload());
		}

		std::unique_ptr<TCP_Packet> Next(std::chrono::milliseconds limit = std::chrono::seconds(5))
		{
			auto received = Await([&] { return session->Recv(); }, limit);
			if (!received)
				return nullptr;
			EXPECT_EQ(received->sourceIP, kLoopbackIP);
			return std::unique_ptr<TCP_Packet>(dynamic_cast<TCP_Packet*>(received->data.release()));
		}
	};

	// One step of a script.
	enum class Op
	{
		Guest,       // a guest segment, and what Send answers
		Reply,       // the next segment for the guest
		Quiet,       // no segment for the guest for a while
		State,       // the session's state
		HostWrite,   // the server writes `length` bytes of the remote's stream
		HostRead,    // the server reads exactly `length` bytes of the guest's stream
		HostNothing, // the server has nothing to read
		HostEnd,     // the server sees the end of the guest's stream
		HostClose,   // the server closes the connection
		Closed,      // the closed event has been raised `length` times
	};

	struct Step
	{
		Op op = Op::Quiet;
		u8 flags = 0;
		// Guest segments: the guest's sequence number counted from its ISN, and the acknowledgement as sent.
		// Replies: the session's sequence number as sent, and the acknowledgement counted from the ISN.
		u32 seq = 0;
		u32 ack = 0;
		int length = 0;
		std::string options;
		u16 window = 2920;
		bool result = true;
		State state = State::Initial;
	};

	Step G(u8 flags, u32 seq, u32 ack, int length = 0, std::string options = "", u16 window = 2920, bool result = true)
	{
		return {Op::Guest, flags, seq, ack, length, std::move(options), window, result, State::Initial};
	}
	Step GRefused(u8 flags, u32 seq, u32 ack)
	{
		return G(flags, seq, ack, 0, "", 2920, false);
	}
	// `options` "*" leaves the options unchecked; `window` 0 leaves the window unchecked.
	Step Rep(u8 flags, u32 seq, u32 ack, int length = 0, std::string options = "", u16 window = 2920)
	{
		return {Op::Reply, flags, seq, ack, length, std::move(options), window, true, State::Initial};
	}
	Step St(State state)
	{
		Step step;
		step.op = Op::State;
		step.state = state;
		return step;
	}
	Step Do(Op op, int length = 0)
	{
		Step step;
		step.op = op;
		step.length = length;
		return step;
	}

	// The connection every script after the handshake starts from: no options, guest ISN 7000.
	const std::vector<Step> kOpen = {G(S, 0, 0), Rep(S | A, 1, 1, 0, "MSS1460,NOP,WS0"), G(A, 1, 2), St(State::Connected)};

	struct Script
	{
		const char* name;
		std::vector<Step> steps;
		bool refused = false;
		// A line the script must have logged.
		const char* logged = nullptr;
	};

	std::vector<Step> Opened(std::vector<Step> rest)
	{
		std::vector<Step> steps = kOpen;
		steps.insert(steps.end(), rest.begin(), rest.end());
		return steps;
	}

	const Script kScripts[] = {
		{"SynWithMssAndTimestamps",
			{G(S, 0, 0, 0, "MSS1460,NOP,NOP,TS77"), St(State::SendingSYN_ACK),
				Rep(S | A, 1, 1, 0, "MSS1460,NOP,WS0,NOP,NOP,TS77"), St(State::SentSYN_ACK), G(A, 1, 2, 0, "NOP,NOP,TS78"),
				St(State::Connected), Do(Op::Quiet), Do(Op::Closed, 0)}},
		{"SynWithoutOptions", kOpen},
		{"FirstSegmentWithoutSyn",
			{G(A, 1, 1), Rep(R, 1, 0, 0, "", 0), St(State::Flushing), Do(Op::Quiet), St(State::Closed), Do(Op::Closed, 1)}, false,
			"DEV9: TCP: Attempt to send data to a non connected connection"},
		{"RefusedConnect", {G(S, 0, 0), Do(Op::Quiet), St(State::Closed), Do(Op::Closed, 1)}, true,
			"DEV9: TCP: Connect error: 111"},
		{"RepeatedSynWhileConnecting",
			{G(S, 0, 0), G(S, 0, 0), St(State::SendingSYN_ACK), GRefused(S, 5, 0), St(State::SendingSYN_ACK),
				Rep(S | A, 1, 1, 0, "MSS1460,NOP,WS0"), G(S, 0, 0), St(State::SentSYN_ACK), G(S, 9, 0), Rep(R, 2, 1, 0, "", 0),
				St(State::Flushing)},
			false, "DEV9: TCP: Invalid repeated SYN (SendingSYN_ACK)"},
		// 10 bytes accepted at 1; 30 bytes from 1 again write their last 20; then 10 bytes from 11 (the
		// start of the accepted overlap) are all old: nothing is written, only acknowledged.
		{"OverlappingData",
			Opened({G(A, 1, 2, 10), Rep(A, 2, 11), Do(Op::HostRead, 10), G(A | P, 1, 2, 30), Rep(A, 2, 31), Do(Op::HostRead, 20),
				G(A, 11, 2, 10), Rep(A, 2, 31), Do(Op::HostNothing), St(State::Connected)})},
		{"BadSequenceNumber",
			Opened({G(A, 1, 2, 10), Rep(A, 2, 11), G(A, 60, 2, 10), Rep(R, 2, 11, 0, "", 0), St(State::Flushing), Do(Op::Quiet),
				Do(Op::Closed, 1)}),
			false, "DEV9: TCP: [PS2] Sent unexpected sequence number in a data packet, got 7060 expected 7011"},
		{"BadAcknowledgementNumber", Opened({G(A, 1, 99, 10), Rep(R, 2, 1, 0, "", 0), St(State::Flushing), Do(Op::HostNothing)}),
			false, "DEV9: TCP: [PS2] Sent unexpected acknowledgement number, did not match old numbers, got 99 expected 2"},
		{"SynOnAnOpenConnection", Opened({G(S | A, 1, 2), Rep(R, 2, 1, 0, "", 0), St(State::Flushing)}), false,
			"DEV9: TCP: Attempt to connect to an existing connection"},
		{"UrgentData", Opened({G(A | U, 1, 2, 5), Rep(R, 2, 1, 0, "", 0), Do(Op::HostNothing)}), false,
			"DEV9: TCP: Urgent data not supported"},
		{"SegmentsOf1448WithTimestamps",
			{G(S, 0, 0, 0, "MSS1460,TS5", 65535), Rep(S | A, 1, 1, 0, "*"), G(A, 1, 2, 0, "TS6", 65535), Do(Op::HostWrite, 4000),
				Rep(A | P, 2, 1, 1448, "NOP,NOP,TS6"), Rep(A | P, 1450, 1, 1448, "*"), Rep(A | P, 2898, 1, 1104, "*"),
				Do(Op::Quiet)}},
		// Window 1000 << 2: 4,000 bytes in flight at most until the guest acknowledges.
		{"WindowScale2",
			{G(S, 0, 0, 0, "WS2", 1000), Rep(S | A, 1, 1, 0, "MSS1460,NOP,WS0"), G(A, 1, 2, 0, "", 1000), Do(Op::HostWrite, 6000),
				Rep(A | P, 2, 1, 1460), Rep(A | P, 1462, 1, 1460), Rep(A | P, 2922, 1, 1080), Do(Op::Quiet),
				G(A, 1, 1462, 0, "", 1000), Rep(A | P, 4002, 1, 1460), Do(Op::Quiet)},
			false, "DEV9: TCP: Non-zero window scale option"},
		{"GuestClosesFirst",
			Opened({G(F | A, 1, 2), Rep(A, 2, 2), St(State::ClosedByPS2), Do(Op::HostEnd), Do(Op::HostWrite, 5),
				Rep(A | P, 2, 2, 5), G(A, 2, 7), Do(Op::HostClose), Rep(F | A, 7, 2), St(State::ClosedByPS2AndRemote),
				Do(Op::Closed, 0), G(A, 2, 8), St(State::Closed), Do(Op::Closed, 1)})},
		{"GuestDataAfterItsFin",
			Opened({G(F | A, 1, 2), Rep(A, 2, 2), G(A, 2, 2, 10), Rep(R, 2, 2, 0, "", 0), St(State::Flushing)}), false,
			"DEV9: TCP: Invalid packet, packet has data"},
		{"RemoteClosesFirst",
			Opened({Do(Op::HostClose), Rep(F | A, 2, 1), St(State::ClosedByRemote), G(A, 1, 3, 4), Rep(A, 3, 5), G(F | A, 5, 3),
				Rep(A, 3, 6), St(State::Flushing), Do(Op::Quiet), St(State::Closed), Do(Op::Closed, 1)})},
		{"RemoteClosesFirstAndTheGuestAcknowledgesLate",
			Opened({Do(Op::HostClose), Rep(F | A, 2, 1), G(F | A, 1, 2), Rep(A, 3, 2), St(State::ClosedByRemoteAndPS2),
				G(A, 2, 3), St(State::Flushing), Do(Op::Quiet), Do(Op::Closed, 1)})},
		{"GuestResets", Opened({G(R, 1, 2), St(State::Closed), Do(Op::Closed, 1), GRefused(A, 1, 2)}), false,
			"DEV9: TCP: Attempt to send to a closed TCP connection"},
	};

	class TcpScript : public ::testing::TestWithParam<Script>
	{
	};

	// Runs a script; failures are reported with the step that failed.
	void RunScript(const Script& script)
	{
		TcpServer server;
		RefusingPort nobody;
		ASSERT_TRUE(server.IsOpen());
		const u16 remotePort = script.refused ? nobody.Port() : server.Port();
		Connection c(remotePort);
		u64 guestRead = 0, remoteWritten = 0, remoteDelivered = 0;
		for (size_t i = 0; i < script.steps.size(); i++)
		{
			const Step& step = script.steps[i];
			SCOPED_TRACE("step " + std::to_string(i));
			switch (step.op)
			{
				case Op::Guest:
				{
					const Octets data =
						step.length ? Stream(step.seq - 1, static_cast<size_t>(step.length), kGuestSeed) : Octets{};
					EXPECT_EQ(
						c.Send(remotePort, step.flags, kIsn + step.seq, step.ack, data, step.options, step.window), step.result);
					break;
				}
				case Op::Reply:
				{
					auto segment = c.Next();
					ASSERT_TRUE(segment) << "no segment for the guest";
					EXPECT_EQ(segment->flags, step.flags);
					EXPECT_EQ(segment->sequenceNumber, step.seq);
					if (step.flags != R)
					{
						EXPECT_EQ(segment->acknowledgementNumber, kIsn + step.ack);
					}
					EXPECT_EQ(segment->sourcePort, remotePort);
					EXPECT_EQ(segment->destinationPort, kGuestPort);
					if (step.window)
					{
						EXPECT_EQ(segment->windowSize, step.window);
					}
					if (step.options != "*")
					{
						EXPECT_EQ(DescribeOptions(*segment), step.options);
					}
					const Octets data = Serialise(*segment->GetPayload());
					EXPECT_EQ(data.size(), static_cast<size_t>(step.length));
					if (!data.empty())
					{
						EXPECT_EQ(data, Stream(remoteDelivered, data.size(), kRemoteSeed));
						remoteDelivered += data.size();
					}
					break;
				}
				case Op::Quiet:
					for (int poll = 0; poll < 50; poll++)
					{
						auto segment = c.session->Recv();
						EXPECT_FALSE(segment) << "an unexpected segment for the guest";
						if (segment)
							break;
						std::this_thread::sleep_for(std::chrono::milliseconds(1));
					}
					break;
				case Op::State: EXPECT_EQ(c.session->GetState(), step.state); break;
				case Op::HostWrite:
					ASSERT_TRUE(server.Write(Stream(remoteWritten, static_cast<size_t>(step.length), kRemoteSeed)));
					remoteWritten += static_cast<u64>(step.length);
					// Everything written has reached the session's socket before it is polled.
					std::this_thread::sleep_for(std::chrono::milliseconds(50));
					break;
				case Op::HostRead:
					EXPECT_EQ(server.Read(static_cast<size_t>(step.length)),
						Stream(guestRead, static_cast<size_t>(step.length), kGuestSeed));
					guestRead += static_cast<u64>(step.length);
					break;
				case Op::HostNothing: EXPECT_TRUE(server.Read(1, std::chrono::milliseconds(100)).empty()); break;
				case Op::HostEnd: EXPECT_TRUE(server.SawEnd()); break;
				case Op::HostClose:
					ASSERT_TRUE(server.Accept());
					server.Close();
					break;
				case Op::Closed: EXPECT_EQ(c.closed->load(), step.length); break;
			}
			if (::testing::Test::HasFatalFailure())
				return;
		}
	}
} // namespace

TEST_P(TcpScript, FollowsTheGuestAndTheRemote)
{
	const Script& script = GetParam();
	const auto child = RunWithLog(
		[&]
		{
			const int failures = FailuresSoFar();
			RunScript(script);
			return FailuresSoFar() > failures ? 1 : 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	if (script.logged)
	{
		EXPECT_NE(child.output.find(script.logged), std::string::npos) << child.output;
	}
}

INSTANTIATE_TEST_SUITE_P(Scripts, TcpScript, ::testing::ValuesIn(kScripts),
	[](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

// A server that stops reading: every Send returns at once, acknowledging only what the host socket
// took, and the guest's segments sent past that are dropped without a reset. Once the server reads
// again the guest's retransmissions bring the rest: the server has every byte once and in order.
TEST(TcpSession, AStalledServerNeverHoldsUpTheGuestAndLosesNothing)
{
	const auto child = RunWithLog(
		[]
		{
			const int failures = FailuresSoFar();
			TcpServer server(kLoopbackIP, 4096);
			Connection c(server.Port());
			EXPECT_TRUE(c.Send(server.Port(), S, kIsn, 0, {}, "MSS1460"));
			auto synAck = c.Next();
			if (!synAck)
				return 1;
			EXPECT_TRUE(c.Send(server.Port(), A, kIsn + 1, 2));
			EXPECT_TRUE(server.Accept());

			constexpr int kSegment = 1460, kInFlight = 8;
			u64 acked = 0; // guest bytes the session acknowledged
			u64 stalledAt = 0;
			u64 received = 0;
			bool reading = false;
			int stillRounds = 0;
			auto slowest = std::chrono::steady_clock::duration::zero();
			u64 target = 0;
			for (int round = 0; round < 200000; round++)
			{
				if (reading)
				{
					const Octets got = server.ReadAvailable();
					if (!got.empty() && got != Stream(received, got.size(), kGuestSeed))
					{
						ADD_FAILURE() << "the server's bytes from " << received << " are not the guest's";
						break;
					}
					received += got.size();
					if (acked >= target && received >= target)
						break;
				}
				// The guest sends a window of segments from what was acknowledged, as a retransmission would.
				for (int k = 0; k < kInFlight; k++)
				{
					const u64 from = acked + static_cast<u64>(k) * kSegment;
					if (reading && from >= target)
						break;
					const size_t length = reading ? std::min<u64>(kSegment, target - from) : kSegment;
					const auto start = std::chrono::steady_clock::now();
					EXPECT_TRUE(c.Send(server.Port(), A, kIsn + 1 + static_cast<u32>(from), 2, Stream(from, length, kGuestSeed)));
					slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
				}
				u64 before = acked;
				while (auto segment = c.session->Recv())
				{
					auto* tcp = dynamic_cast<TCP_Packet*>(segment->data.get());
					EXPECT_FALSE(tcp->GetRST()) << "reset at " << acked;
					if (tcp->GetRST())
						return 1;
					const u64 ack = tcp->acknowledgementNumber - (kIsn + 1);
					EXPECT_LE(ack, acked + kInFlight * kSegment);
					acked = std::max(acked, ack);
				}
				if (!reading)
				{
					stillRounds = acked == before ? stillRounds + 1 : 0;
					if (stillRounds == 20)
					{
						// The socket is full: now the server reads, and the guest sends 1 MB more.
						stalledAt = acked;
						target = acked + (1 << 20);
						reading = true;
					}
					if (acked > (256u << 20))
						break;
				}
			}
			EXPECT_TRUE(reading) << "the host socket never filled";
			EXPECT_GT(stalledAt, 0u);
			EXPECT_EQ(acked, target);
			EXPECT_EQ(received, target);
			EXPECT_LT(slowest, std::chrono::milliseconds(500)) << "a Send waited for the host";
			EXPECT_EQ(c.session->GetState(), State::Connected);
			return FailuresSoFar() > failures ? 1 : 0;
		},
		120);
	EXPECT_EQ(child.exitCode, 0) << child.output;
}

// The guest sends its data and then its FIN while the server is not reading: the FIN comes after bytes
// the host socket has not taken yet, so it is acknowledged only as far as the socket took (no reset);
// once the server reads, the guest's retransmissions and its FIN again bring every byte and the end.
TEST(TcpSession, AGuestFinAfterDataTheSocketHasNotTakenWaitsForTheRest)
{
	const auto child = RunWithLog(
		[]
		{
			const int failures = FailuresSoFar();
			TcpServer server(kLoopbackIP, 4096);
			Connection c(server.Port());
			EXPECT_TRUE(c.Send(server.Port(), S, kIsn, 0, {}, "MSS1460"));
			if (!c.Next())
				return 1;
			EXPECT_TRUE(c.Send(server.Port(), A, kIsn + 1, 2));
			EXPECT_TRUE(server.Accept());

			constexpr int kSegment = 1460;
			u64 acked = 0, sent = 0;
			// Every segment for the guest now is an acknowledgement; a reset ends the test.
			auto drain = [&]
			{
				while (auto segment = c.session->Recv())
				{
					auto* tcp = dynamic_cast<TCP_Packet*>(segment->data.get());
					EXPECT_FALSE(tcp->GetRST()) << "reset with " << acked << " of " << sent << " bytes acknowledged";
					if (tcp->GetRST())
						return false;
					acked = std::max<u64>(acked, tcp->acknowledgementNumber - (kIsn + 1));
				}
				return true;
			};
			// New data only, never a retransmission, until the socket takes less than was sent.
			while (acked == sent && sent < (64u << 20))
			{
				EXPECT_TRUE(
					c.Send(server.Port(), A | P, kIsn + 1 + static_cast<u32>(sent), 2, Stream(sent, kSegment, kGuestSeed)));
				sent += kSegment;
				if (!drain())
					return 1;
			}
			EXPECT_LT(acked, sent) << "the host socket never filled";

			const u64 takenBeforeFin = acked;
			EXPECT_TRUE(c.Send(server.Port(), F | A, kIsn + 1 + static_cast<u32>(sent), 2));
			if (!drain())
				return 1;
			EXPECT_EQ(acked, takenBeforeFin);
			EXPECT_EQ(c.session->GetState(), State::Connected);

			// The server reads again; the guest sends what is unacknowledged, then its FIN once more.
			u64 received = 0;
			for (int round = 0; round < 100000 && acked < sent; round++)
			{
				const Octets got = server.ReadAvailable();
				EXPECT_EQ(got, Stream(received, got.size(), kGuestSeed));
				received += got.size();
				for (u64 from = acked; from < sent && from < acked + 8 * kSegment; from += kSegment)
				{
					const size_t length = std::min<u64>(kSegment, sent - from);
					EXPECT_TRUE(
						c.Send(server.Port(), A | P, kIsn + 1 + static_cast<u32>(from), 2, Stream(from, length, kGuestSeed)));
				}
				if (!drain())
					return 1;
			}
			EXPECT_EQ(acked, sent);
			EXPECT_TRUE(c.Send(server.Port(), F | A, kIsn + 1 + static_cast<u32>(sent), 2));
			auto finAck = c.Next();
			EXPECT_TRUE(finAck && finAck->GetACK() && !finAck->GetRST());
			if (finAck)
			{
				EXPECT_EQ(finAck->acknowledgementNumber, kIsn + 1 + static_cast<u32>(sent) + 1);
			}
			EXPECT_EQ(c.session->GetState(), State::ClosedByPS2);
			const Octets rest = server.Read(static_cast<size_t>(sent - received));
			EXPECT_EQ(rest, Stream(received, rest.size(), kGuestSeed));
			EXPECT_EQ(received + rest.size(), sent);
			EXPECT_TRUE(server.SawEnd());
			return FailuresSoFar() > failures ? 1 : 0;
		},
		120);
	EXPECT_EQ(child.exitCode, 0) << child.output;
}

// With a window far larger than the data, what is in flight is bounded by the 64 remembered sequence
// numbers: 64 segments go out, then nothing until the guest acknowledges past the oldest of them, and
// every acknowledgement among them is still taken.
TEST(TcpSession, NoMoreThanSixtyFourSegmentsInFlight)
{
	const auto child = RunWithLog(
		[]
		{
			const int failures = FailuresSoFar();
			TcpServer server;
			Connection c(server.Port());
			// MSS 100 and a window of 65,535 << 7: only the history limits the segments.
			EXPECT_TRUE(c.Send(server.Port(), S, kIsn, 0, {}, "MSS100,WS7", 65535));
			if (!c.Next())
				return 1;
			EXPECT_TRUE(c.Send(server.Port(), A, kIsn + 1, 2, {}, "", 65535));
			constexpr size_t kTotal = 10000;
			EXPECT_TRUE(server.Write(Stream(0, kTotal, kRemoteSeed)));
			std::this_thread::sleep_for(std::chrono::milliseconds(50));

			size_t delivered = 0;
			// Takes segments until none comes for 50 ms; each must carry the next 100 bytes of the stream.
			auto take = [&]
			{
				size_t count = 0;
				while (auto segment = c.Next(std::chrono::milliseconds(50)))
				{
					EXPECT_EQ(segment->sequenceNumber, 2 + delivered);
					const Octets data = Serialise(*segment->GetPayload());
					EXPECT_EQ(data, Stream(delivered, 100, kRemoteSeed));
					delivered += data.size();
					count++;
				}
				return count;
			};
			EXPECT_EQ(take(), 64u);
			// The oldest unacknowledged number, as a guest repeating its acknowledgement sends it.
			EXPECT_TRUE(c.Send(server.Port(), A, kIsn + 1, 2, {}, "", 65535));
			EXPECT_EQ(take(), 0u);
			EXPECT_TRUE(c.Send(server.Port(), A, kIsn + 1, 2 + 100, {}, "", 65535));
			EXPECT_EQ(take(), 1u);
			EXPECT_TRUE(c.Send(server.Port(), A, kIsn + 1, 2 + static_cast<u32>(delivered), {}, "", 65535));
			EXPECT_EQ(take(), 35u);
			EXPECT_EQ(delivered, kTotal);
			EXPECT_EQ(c.session->GetState(), State::Connected);
			return FailuresSoFar() > failures ? 1 : 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
}

// A guest MSS of 65,535 with timestamps: the remote's data still comes in segments that fit one
// 2,048-byte frame with all their headers.
TEST(TcpSession, SegmentsFitOneFrameWhateverTheGuestMss)
{
	const auto child = RunWithLog(
		[]
		{
			const int failures = FailuresSoFar();
			TcpServer server;
			Connection c(server.Port());
			EXPECT_TRUE(c.Send(server.Port(), S, kIsn, 0, {}, "MSS65535,TS1", 65535));
			auto synAck = c.Next();
			if (!synAck)
				return 1;
			EXPECT_EQ(DescribeOptions(*synAck), "MSS65535,NOP,WS0,NOP,NOP,TS1");
			EXPECT_EQ(synAck->windowSize, 65535);
			EXPECT_TRUE(c.Send(server.Port(), A, kIsn + 1, 2, {}, "TS2", 65535));
			constexpr size_t kTotal = 20000;
			EXPECT_TRUE(server.Write(Stream(0, kTotal, kRemoteSeed)));
			size_t delivered = 0, largest = 0;
			while (delivered < kTotal)
			{
				auto segment = c.Next();
				if (!segment)
					break;
				const Octets data = Serialise(*segment->GetPayload());
				EXPECT_EQ(data, Stream(delivered, data.size(), kRemoteSeed));
				delivered += data.size();
				auto* ip = new IP_Packet(segment.release());
				ip->sourceIP = kLoopbackIP;
				ip->destinationIP = kGuestIP;
				EthernetFrame frame(ip);
				frame.protocol = static_cast<u16>(EtherType::IPv4);
				NetPacket packet;
				EXPECT_TRUE(frame.WritePacket(&packet)) << data.size() << " bytes of data do not fit a frame";
				largest = std::max(largest, data.size());
			}
			EXPECT_EQ(delivered, kTotal);
			// 2,048 less 14 (Ethernet), 20 (IPv4) and 32 (TCP with the timestamp option).
			EXPECT_EQ(largest, 1982u);
			return FailuresSoFar() > failures ? 1 : 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
}
