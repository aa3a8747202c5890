/*
 * Supplies the tests' side of the DEV9 socket adapter: it builds guest frames byte by byte, pushes
 * them into a real `SocketAdapter`, and takes apart the frames that come back. `SocketGuest` owns
 * the adapter and queues what it receives, and `GuestTcp` plays a guest's end of one TCP
 * connection on top of it. `EchoServer` is a real host peer on loopback. At the end, replacements
 * for the `AdapterUtils` lookups answer from `g_fakeSocketHost`, so a test has to set that up
 * before it builds an adapter.
 */
#include "tests/wexlo/emu/DEV9/socket_fixture.h"

#include "wexlo/emu/DEV9/AdapterUtils.h"

#include <cstring>
#include <algorithm>
#include <cerrno>
#include <list>
#include <string_view>

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace PacketReader;
using namespace PacketReader::IP;
using quorel::testing::g_fakeSocketHost;

namespace quorel::testing
{
	// Global because the wrapped functions are reached through the linker and have no fixture to
	// ask. They read it on each call, so a change affects the next lookup, not an adapter already
	// chosen.
	FakeSocketHost g_fakeSocketHost;

	namespace
	{
		// Appends in network order, high byte first: 0x0800 becomes 08 00. The builders below rely
		// on this for every multi-byte field.
		void Put16(Octets& to, u16 value)
		{
			to.push_back(static_cast<u8>(value >> 8));
			to.push_back(static_cast<u8>(value));
		}
		void Put32(Octets& to, u32 value)
		{
			Put16(to, static_cast<u16>(value >> 16));
			Put16(to, static_cast<u16>(value));
		}
		// Overwrites two bytes already present, which is how a checksum gets in after being
		// computed over its own zeroed field. `at + 1` must lie inside the buffer.
		void Set16(Octets& to, size_t at, u16 value)
		{
			to[at] = static_cast<u8>(value >> 8);
			to[at + 1] = static_cast<u8>(value);
		}
		u16 Get16(const Octets& from, size_t at)
		{
			return static_cast<u16>((from[at] << 8) | from[at + 1]);
		}
		u32 Get32(const Octets& from, size_t at)
		{
			return (static_cast<u32>(Get16(from, at)) << 16) | Get16(from, at + 2);
		}
		void PutAddress(Octets& to, IP_Address address)
		{
			to.insert(to.end(), address.bytes, address.bytes + 4);
		}
		IP_Address GetAddress(const Octets& from, size_t at)
		{
			IP_Address address;
			std::memcpy(address.bytes, from.data() + at, 4);
			return address;
		}

		// The checksum over the pseudo-header and the segment, with the segment's own field as it is.
		u16 PseudoChecksum(IP_Address from, IP_Address to, u8 protocol, const Octets& segment)
		{
			Octets all;
			PutAddress(all, from);
			PutAddress(all, to);
			// The zero byte fills out the protocol's 16-bit word. The pseudo-header is then 12
			// bytes, an even count, so the segment's words stay aligned for the sum.
			all.push_back(0);
			all.push_back(protocol);
			Put16(all, static_cast<u16>(segment.size()));
			all.insert(all.end(), segment.begin(), segment.end());
			return InternetChecksum(all);
		}
	} // namespace

	// Ones' complement sum of big-endian 16-bit words, inverted. Over bytes that already hold
	// their correct checksum the result is 0, which is how `TakeApart` verifies. For example FF FF
	// 00 02 sums to 0x10001, folds to 0x0002 and gives 0xFFFD.
	u16 InternetChecksum(const Octets& bytes)
	{
		u32 sum = 0;
		for (size_t i = 0; i + 1 < bytes.size(); i += 2)
			sum += static_cast<u32>((bytes[i] << 8) | bytes[i + 1]);
		// An odd last byte counts as the high half of a word padded with zero.
		if (bytes.size() % 2)
			sum += static_cast<u32>(bytes.back() << 8);
		// One fold can itself carry into the upper half, hence a loop rather than a single
		// addition.
		while (sum >> 16)
			sum = (sum & 0xFFFF) + (sum >> 16);
		return static_cast<u16>(~sum);
	}

	Octets EthernetBytes(const MAC_Address& to, const MAC_Address& from, u16 type, const Octets& payload)
	{
		Octets frame(to.bytes, to.bytes + 6);
		frame.insert(frame.end(), from.bytes, from.bytes + 6);
		Put16(frame, type);
		frame.insert(frame.end(), payload.begin(), payload.end());
		return frame;
	}

	Octets IPv4Bytes(IP_Address from, IP_Address to, u8 protocol, const Octets& payload, u8 ttl)
	{
		// Version 4 with a header of five 32-bit words, so 20 bytes and no options.
		Octets packet = {0x45, 0};
		Put16(packet, static_cast<u16>(20 + payload.size()));
		Put16(packet, 0x1234);
		// The don't-fragment flag with a fragment offset of zero.
		Put16(packet, 0x4000);
		packet.push_back(ttl);
		packet.push_back(protocol);
		Put16(packet, 0);
		PutAddress(packet, from);
		PutAddress(packet, to);
		// Done before the payload is appended, because the IPv4 checksum covers the header alone.
		Set16(packet, 10, InternetChecksum(packet));
		packet.insert(packet.end(), payload.begin(), payload.end());
		return packet;
	}

	Octets TcpBytes(IP_Address from, IP_Address to, u16 sourcePort, u16 destinationPort, u32 seq, u32 ack, u8 flags,
		const Octets& data, const Octets& options, u16 window)
	{
		Octets segment;
		Put16(segment, sourcePort);
		Put16(segment, destinationPort);
		Put32(segment, seq);
		Put32(segment, ack);
		// Options are rounded up to whole 32-bit words, as the header length is counted in those:
		// 4 option bytes give 24, stored as 6 in the upper nibble (0x60), and 5 would give 28. The
		// nibble holds at most 15 words, so options must not exceed 40 bytes.
		const size_t header = 20 + ((options.size() + 3) & ~size_t{3});
		segment.push_back(static_cast<u8>((header / 4) << 4));
		segment.push_back(flags);
		Put16(segment, window);
		Put16(segment, 0);
		Put16(segment, 0);
		segment.insert(segment.end(), options.begin(), options.end());
		// Pads the options with zeros, TCP's end-of-options value, so that the data starts where
		// the header length says.
		segment.resize(header, 0);
		segment.insert(segment.end(), data.begin(), data.end());
		Set16(segment, 16, PseudoChecksum(from, to, 6, segment));
		return segment;
	}

	Octets UdpBytes(IP_Address from, IP_Address to, u16 sourcePort, u16 destinationPort, const Octets& data)
	{
		Octets datagram;
		Put16(datagram, sourcePort);
		Put16(datagram, destinationPort);
		Put16(datagram, static_cast<u16>(8 + data.size()));
		Put16(datagram, 0);
		datagram.insert(datagram.end(), data.begin(), data.end());
		u16 sum = PseudoChecksum(from, to, 17, datagram);
		// In UDP over IPv4 a checksum field of zero means none was computed, so a sum of zero is
		// sent as its ones' complement equal, 0xFFFF.
		Set16(datagram, 6, sum == 0 ? 0xFFFF : sum);
		return datagram;
	}

	Octets IcmpEchoBytes(u16 identifier, u16 sequence, const Octets& data)
	{
		Octets message = {8, 0, 0, 0};
		Put16(message, identifier);
		Put16(message, sequence);
		message.insert(message.end(), data.begin(), data.end());
		// ICMP over IPv4 has no pseudo-header, so the sum covers the message alone.
		Set16(message, 2, InternetChecksum(message));
		return message;
	}

	// Builds the 28-byte Ethernet/IPv4 request: hardware type 1, address lengths 6 and 4,
	// operation 1. The target's MAC is left zero, since that is what the request asks for.
	Octets ArpRequestBytes(const MAC_Address& sender, IP_Address senderIP, IP_Address target)
	{
		Octets arp;
		Put16(arp, 1);
		Put16(arp, 0x0800);
		arp.push_back(6);
		arp.push_back(4);
		Put16(arp, 1);
		arp.insert(arp.end(), sender.bytes, sender.bytes + 6);
		PutAddress(arp, senderIP);
		arp.insert(arp.end(), 6, 0);
		PutAddress(arp, target);
		return arp;
	}

	Octets GuestIPv4Frame(const MAC_Address& guestMAC, IP_Address to, u8 protocol, const Octets& segment, IP_Address from)
	{
		return EthernetBytes(kGatewayMAC, guestMAC, 0x0800, IPv4Bytes(from, to, protocol, segment));
	}

	// Gives nothing for a frame whose lengths do not hold together or whose type or protocol is
	// not handled. A wrong checksum is no reason to refuse: it is reported in the view's flags for
	// the test to judge.
	std::optional<GuestView> TakeApart(const Octets& frame)
	{
		if (frame.size() < 14)
			return std::nullopt;
		GuestView view;
		std::memcpy(view.destination.bytes, frame.data(), 6);
		std::memcpy(view.source.bytes, frame.data() + 6, 6);
		view.type = Get16(frame, 12);
		const Octets payload(frame.begin() + 14, frame.end());
		if (view.type == 0x0806)
		{
			// ARP is handed over whole, undecoded, once it has its 28 bytes.
			view.data = payload;
			return payload.size() >= 28 ? std::optional(view) : std::nullopt;
		}
		if (view.type != 0x0800 || payload.size() < 20 || (payload[0] >> 4) != 4)
			return std::nullopt;
		const size_t header = static_cast<size_t>(payload[0] & 0x0F) * 4;
		const size_t total = Get16(payload, 2);
		if (header < 20 || total < header || total > payload.size())
			return std::nullopt;
		view.ipChecksumOK = InternetChecksum(Octets(payload.begin(), payload.begin() + static_cast<long>(header))) == 0;
		view.protocol = payload[9];
		view.ipSource = GetAddress(payload, 12);
		view.ipDestination = GetAddress(payload, 16);
		// Cut at the IP total length rather than the frame's end, so Ethernet padding does not end
		// up in the data.
		const Octets segment(payload.begin() + static_cast<long>(header), payload.begin() + static_cast<long>(total));
		switch (view.protocol)
		{
			case 1:
				if (segment.size() < 8)
					return std::nullopt;
				view.icmpType = segment[0];
				view.icmpIdentifier = Get16(segment, 4);
				view.icmpSequence = Get16(segment, 6);
				view.segmentChecksumOK = InternetChecksum(segment) == 0;
				view.data.assign(segment.begin() + 8, segment.end());
				return view;
			case 6:
			{
				if (segment.size() < 20)
					return std::nullopt;
				const size_t tcpHeader = static_cast<size_t>(segment[12] >> 4) * 4;
				if (tcpHeader < 20 || tcpHeader > segment.size())
					return std::nullopt;
				view.sourcePort = Get16(segment, 0);
				view.destinationPort = Get16(segment, 2);
				view.seq = Get32(segment, 4);
				view.ack = Get32(segment, 8);
				view.flags = segment[13];
				view.segmentChecksumOK = PseudoChecksum(view.ipSource, view.ipDestination, 6, segment) == 0;
				view.data.assign(segment.begin() + static_cast<long>(tcpHeader), segment.end());
				return view;
			}
			case 17:
				// The UDP length field has to match the IP payload exactly.
				if (segment.size() < 8 || Get16(segment, 4) != segment.size())
					return std::nullopt;
				view.sourcePort = Get16(segment, 0);
				view.destinationPort = Get16(segment, 2);
				// A zero field means the sender gave no checksum, which counts as correct.
				view.segmentChecksumOK =
					Get16(segment, 6) == 0 || PseudoChecksum(view.ipSource, view.ipDestination, 17, segment) == 0;
				view.data.assign(segment.begin() + 8, segment.end());
				return view;
			default: return std::nullopt;
		}
	}

	// With `receiveThread` false nothing fills `frames`, so `Next` can only time out; such a test
	// drives the adapter through `ReceiveOnce`.
	SocketGuest::SocketGuest(Sessions::SessionClock clock, bool receiveThread)
		: adapter(std::make_unique<SocketAdapter>(std::move(clock)))
	{
		if (!receiveThread)
			return;
		receiver = std::thread(
			[this]
			{
				NetPacket packet;
				while (running)
				{
					// `recv` runs without the lock, which guards only the queue, so a test waiting
					// in `Next` is not held up by the adapter.
					if (adapter->recv(&packet))
					{
						std::lock_guard guard(lock);
						frames.emplace_back(packet.buffer, packet.buffer + packet.size);
						arrived.notify_all();
					}
					else
						std::this_thread::sleep_for(std::chrono::milliseconds(1));
				}
			});
	}

	SocketGuest::~SocketGuest()
	{
		// The thread uses the adapter, so it must have ended before the adapter is destroyed.
		running = false;
		if (receiver.joinable())
			receiver.join();
		adapter.reset();
	}

	bool SocketGuest::Send(const Octets& frame)
	{
		NetPacket packet;
		EXPECT_LE(frame.size(), sizeof(packet.buffer));
		std::memcpy(packet.buffer, frame.data(), std::min(frame.size(), sizeof(packet.buffer)));
		packet.size = static_cast<int>(frame.size());
		return adapter->send(&packet);
	}

	// Runs one `recv` on a thread of its own and waits for it, so the caller never overlaps with
	// it and the captured locals outlive it. Meant for a guest without a receive thread, as
	// otherwise two threads would be in `recv` together.
	std::optional<Octets> SocketGuest::ReceiveOnce()
	{
		std::optional<Octets> frame;
		std::thread(
			[&]
			{
				NetPacket packet;
				if (adapter->recv(&packet))
					frame.emplace(packet.buffer, packet.buffer + packet.size);
			})
			.join();
		return frame;
	}

	std::optional<Octets> SocketGuest::Next(std::chrono::milliseconds limit)
	{
		std::unique_lock guard(lock);
		// The predicate also catches a frame queued before the wait began, whose notification is
		// already past.
		if (!arrived.wait_for(guard, limit, [this] { return !frames.empty(); }))
			return std::nullopt;
		Octets frame = std::move(frames.front());
		frames.pop_front();
		return frame;
	}

	// Frames that `accept` turns down are dropped, not put back, so a test expecting several kinds
	// of frame in any order must accept them all.
	std::optional<GuestView> SocketGuest::NextWhere(
		const std::function<bool(const GuestView&)>& accept, std::chrono::milliseconds limit)
	{
		// One deadline for the whole search: unrelated traffic cannot extend the wait.
		const auto deadline = std::chrono::steady_clock::now() + limit;
		for (;;)
		{
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
			if (left.count() <= 0)
				return std::nullopt;
			std::optional<Octets> frame = Next(left);
			if (!frame)
				return std::nullopt;
			std::optional<GuestView> view = TakeApart(*frame);
			EXPECT_TRUE(view) << "a frame for the guest that does not parse";
			if (view && accept(*view))
				return view;
		}
	}

	// Both sockets bind to port 0 on loopback, so the kernel picks free ports and parallel runs do
	// not collide. The ports are read back, and the listener is listening, before the worker
	// starts.
	EchoServer::EchoServer()
	{
		listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
		udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
		sockaddr_in local{};
		local.sin_family = AF_INET;
		std::memcpy(&local.sin_addr, kLoopbackIP.bytes, 4);
		sockaddr_in bound{};
		socklen_t size = sizeof(bound);
		EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
		EXPECT_EQ(listen(listener, 16), 0);
		getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
		tcpPort = ntohs(bound.sin_port);
		// `getsockname` writes the length back, so it is set anew before the second call.
		size = sizeof(bound);
		EXPECT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
		getsockname(udp, reinterpret_cast<sockaddr*>(&bound), &size);
		udpPort = ntohs(bound.sin_port);
		worker = std::thread([this] { Serve(); });
	}

	EchoServer::~EchoServer()
	{
		running = false;
		// The worker notices `running` within one poll time-out of 10 ms when idle. The sockets
		// are closed only after it has stopped polling them.
		worker.join();
		::close(listener);
		::close(udp);
	}

	void EchoServer::Serve()
	{
		std::vector<int> clients;
		u8 buffer[65536];
		while (running)
		{
			// Rebuilt each round: the listener is entry 0, UDP entry 1 and the clients follow from
			// 2. A client accepted in this round is first polled in the next.
			std::vector<pollfd> entries = {{listener, POLLIN, 0}, {udp, POLLIN, 0}};
			for (int client : clients)
				entries.push_back({client, POLLIN, 0});
			if (poll(entries.data(), entries.size(), 10) <= 0)
				continue;
			if (entries[0].revents & POLLIN)
			{
				const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
				if (client != -1)
				{
					clients.push_back(client);
					accepted++;
				}
			}
			if (entries[1].revents & POLLIN)
			{
				sockaddr_in from{};
				socklen_t size = sizeof(from);
				const ssize_t got = recvfrom(udp, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &size);
				// Zero is a valid result here: an empty datagram is echoed as an empty datagram.
				if (got >= 0)
					sendto(udp, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), size);
			}
			for (size_t i = 2; i < entries.size(); i++)
			{
				if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR)))
					continue;
				const int client = entries[i].fd;
				// Accepted sockets are blocking, so the flag keeps one client from stalling the
				// loop.
				const ssize_t got = ::recv(client, buffer, sizeof(buffer), MSG_DONTWAIT);
				if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
					continue;
				// Zero is the peer's end of stream, and a negative result reaching this point is a
				// real error; both end the client.
				bool done = got <= 0;
				if (got > 0)
				{
					::send(client, buffer, static_cast<size_t>(got), MSG_NOSIGNAL);
					// Lets a test have the server close first: data containing "!close" is echoed
					// and then the connection ends. The marker must arrive within a single read to
					// be found.
					done = std::string_view(reinterpret_cast<char*>(buffer), static_cast<size_t>(got)).find("!close") !=
						std::string_view::npos;
				}
				if (done)
				{
					::close(client);
					// Removing from `clients` does not disturb the loop, which walks `entries`.
					clients.erase(std::find(clients.begin(), clients.end(), client));
				}
			}
		}
		for (int client : clients)
			::close(client);
	}

	// Sends nothing; `Connect` must come first. From then on `seq` is the next number the guest
	// sends and `ack` the next it expects from the server.
	GuestTcp::GuestTcp(SocketGuest& guest, u16 port, u16 serverPort, IP_Address server)
		: guest(guest)
		, port(port)
		, serverPort(serverPort)
		, server(server)
	{
	}

	// Leaves `seq` alone: each caller advances it by what it sent, one for a SYN or FIN and one
	// per data byte.
	bool GuestTcp::SendSegment(u8 flags, const Octets& data, const Octets& options)
	{
		return guest.Send(
			GuestIPv4Frame(guest.MAC(), server, 6, TcpBytes(kGuestIP, server, port, serverPort, seq, ack, flags, data, options)));
	}

	std::optional<GuestView> GuestTcp::NextSegment()
	{
		std::optional<GuestView> view = guest.NextWhere([this](const GuestView& v)
			{ return v.type == 0x0800 && v.protocol == 6 && v.destinationPort == port && v.sourcePort == serverPort; });
		if (view)
		{
			EXPECT_TRUE(view->ipChecksumOK);
			EXPECT_TRUE(view->segmentChecksumOK);
			EXPECT_EQ(view->ipSource, server);
			EXPECT_EQ(view->ipDestination, kGuestIP);
			// A reset fails the test here, but the segment is still returned to the caller.
			EXPECT_FALSE(view->flags & 0x04) << "reset on guest port " << port;
		}
		return view;
	}

	bool GuestTcp::Connect(u32 isn)
	{
		seq = isn;
		// MSS 1460.
		if (!SendSegment(0x02, {}, {2, 4, 0x05, 0xB4}))
			return false;
		std::optional<GuestView> synAck = NextSegment();
		// Exactly SYN and ACK, acknowledging the SYN's one number: an `isn` of 100 must be
		// answered with 101.
		if (!synAck || synAck->flags != 0x12 || synAck->ack != isn + 1)
			return false;
		seq = isn + 1;
		ack = synAck->seq + 1;
		return SendSegment(0x10);
	}

	// The acknowledgement may come before or after echoed data: Read passes over it.
	bool GuestTcp::Write(const Octets& data)
	{
		if (!SendSegment(0x18, data))
			return false;
		// Advances without waiting for the acknowledgement, so several writes can be in flight: 5
		// bytes sent at 101 make the next write start at 106.
		seq += static_cast<u32>(data.size());
		return true;
	}

	// Collects whole segments, so the result can be longer than `length`; it is shorter if the
	// time runs out or a segment does not start at `ack`. Ask for no more than the server will
	// send: an empty FIN is passed over like any empty segment, and `CloseAfterServer` would then
	// wait for it in vain.
	Octets GuestTcp::Read(size_t length)
	{
		Octets got;
		while (got.size() < length)
		{
			std::optional<GuestView> view = NextSegment();
			if (!view || view->seq != ack)
				break;
			if (view->data.empty())
				continue;
			got.insert(got.end(), view->data.begin(), view->data.end());
			ack += static_cast<u32>(view->data.size());
			SendSegment(0x10);
		}
		return got;
	}

	bool GuestTcp::CloseFirst()
	{
		// FIN with ACK. The FIN takes one sequence number, so its acknowledgement must equal the
		// advanced `seq`.
		if (!SendSegment(0x11))
			return false;
		seq++;
		bool finAcked = false, serverFin = false;
		// The acknowledgement and the server's own FIN may come in one segment or in two, in
		// either order.
		while (!finAcked || !serverFin)
		{
			std::optional<GuestView> view = NextSegment();
			if (!view)
				return false;
			if (view->ack == seq)
				finAcked = true;
			if (view->flags & 0x01)
			{
				serverFin = true;
				ack = view->seq + 1;
			}
		}
		return SendSegment(0x10);
	}

	// For a connection the server ends: its FIN must be the next number expected, so all data has
	// to be read beforehand. The guest acknowledges, sends its own FIN and needs a last
	// acknowledgement that carries no second FIN.
	bool GuestTcp::CloseAfterServer()
	{
		std::optional<GuestView> fin;
		// Passing over an acknowledgement of the guest's last data that comes after the echo.
		do
			fin = NextSegment();
		while (fin && !(fin->flags & 0x01) && fin->data.empty());
		if (!fin || !(fin->flags & 0x01) || fin->seq != ack)
			return false;
		ack++;
		if (!SendSegment(0x10) || !SendSegment(0x11))
			return false;
		seq++;
		std::optional<GuestView> last = NextSegment();
		return last && last->ack == seq && !(last->flags & 0x01);
	}

	bool GuestTcp::Reset()
	{
		return SendSegment(0x04);
	}
} // namespace quorel::testing

namespace
{
	// The records the wrapped functions hand out; they live as long as the program.
	struct Record
	{
		std::string name;
		sockaddr_in four{};
		sockaddr_in6 six{};
		ifaddrs entry{};
	};
	// A list because its elements never move: each `entry` points at the name and addresses inside
	// its own record, and a growing vector would leave those pointers dangling.
	std::list<Record> s_records;

	// Fills both address forms and lets `ipv6` pick the one `ifa_addr` shows. `ifa_next` stays
	// null until `FakeGetAllAdapters` links the record.
	ifaddrs* MakeRecord(const std::string& name, IP_Address address, unsigned flags, bool ipv6)
	{
		Record& record = s_records.emplace_back();
		record.name = name;
		record.four.sin_family = AF_INET;
		std::memcpy(&record.four.sin_addr, address.bytes, 4);
		record.six.sin6_family = AF_INET6;
		record.entry.ifa_name = record.name.data();
		record.entry.ifa_flags = flags;
		record.entry.ifa_addr = ipv6 ? reinterpret_cast<sockaddr*>(&record.six) : reinterpret_cast<sockaddr*>(&record.four);
		return &record.entry;
	}

	ifaddrs* TheAdapter()
	{
		// With `ipv4` off the adapter is still found but carries an IPv6 address, which is how a
		// test gets an adapter without an IPv4 one.
		return MakeRecord(g_fakeSocketHost.name, g_fakeSocketHost.address, IFF_UP, !g_fakeSocketHost.ipv4);
	}
} // namespace

// The linker sends every call of the wrapped functions here. The list handed out is the tests' own:
// nothing is left in `list` for freeifaddrs.
bool FakeGetAdapterAuto(ifaddrs* adapter, AdapterUtils::AdapterBuffer* list) asm(
	"__wrap__ZN12AdapterUtils14GetAdapterAutoEP7ifaddrsPSt10unique_ptrIS0_NS_17IfAdaptersDeleterEE");
// The label is `__wrap_` plus the mangled name of the function replaced, the form the linker's
// `--wrap` option looks for. A changed signature or namespace in `AdapterUtils` changes that name,
// and the label must follow; this one also depends on libstdc++'s `__cxx11` string.
bool FakeGetAdapter(const std::string& name, ifaddrs* adapter, AdapterUtils::AdapterBuffer* list) asm(
	"__wrap__ZN12AdapterUtils10GetAdapterERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEP7ifaddrsPSt10unique_ptrIS8_NS_17IfAdaptersDeleterEE");
std::optional<MAC_Address> FakeGetAdapterMAC(const ifaddrs* adapter) asm("__wrap__ZN12AdapterUtils13GetAdapterMACEPK7ifaddrs");
ifaddrs* FakeGetAllAdapters(AdapterUtils::AdapterBuffer* list) asm(
	"__wrap__ZN12AdapterUtils14GetAllAdaptersEPSt10unique_ptrI7ifaddrsNS_17IfAdaptersDeleterEE");

// Copies the record's entry into the caller's `ifaddrs`. The copied pointers still lead into
// `s_records`, which is why records are not freed.
bool FakeGetAdapterAuto(ifaddrs* adapter, AdapterUtils::AdapterBuffer* list)
{
	list->reset();
	if (!g_fakeSocketHost.autoFound)
		return false;
	*adapter = *TheAdapter();
	return true;
}

bool FakeGetAdapter(const std::string& name, ifaddrs* adapter, AdapterUtils::AdapterBuffer* list)
{
	list->reset();
	if (name != g_fakeSocketHost.name)
		return false;
	*adapter = *TheAdapter();
	return true;
}

std::optional<MAC_Address> FakeGetAdapterMAC(const ifaddrs*)
{
	// Empty when a test has reset it, which stands for a host whose MAC cannot be read.
	return g_fakeSocketHost.mac;
}

ifaddrs* FakeGetAllAdapters(AdapterUtils::AdapterBuffer* list)
{
	list->reset();
	// Counts the calls, so a test can tell how often the host's list was asked for.
	g_fakeSocketHost.listQueries++;
	ifaddrs* first = nullptr;
	// Points at the link to fill next, first the head and then each record's `ifa_next`. This
	// keeps the test's order without a special case for the first entry, and no interfaces give a
	// null list.
	ifaddrs** next = &first;
	for (const quorel::testing::FakeInterface& entry : g_fakeSocketHost.interfaces)
	{
		*next = MakeRecord(entry.name, entry.address, entry.flags, entry.ipv6);
		next = &(*next)->ifa_next;
	}
	return first;
}
