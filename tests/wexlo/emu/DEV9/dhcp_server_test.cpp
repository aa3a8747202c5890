// The internal DHCP server: guest frames in and reply frames out through the adapter base, byte for
// byte; the address plan and the replies for each kind of request; the maximum message size a client
// announces, kept inside the frame buffer; the logger's lines for one exchange; and replies left queued
// when the server goes.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/DEV9/fake_host_network.h"
#include "tests/wexlo/emu/DEV9/net_fixture.h"

#include "wexlo/emu/DEV9/InternalServers/DHCP_Server.h"
#include "wexlo/emu/DEV9/PacketReader/EthernetFrame.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DHCP/DHCP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace quorel::testing;
using PacketReader::MAC_Address;
using PacketReader::IP::IP_Address;
using DnsMode = WexloConfig::DEV9Options::DnsMode;
using Octets = std::vector<u8>;

namespace
{
	constexpr IP_Address kPs2IP{{10, 0, 0, 50}};
	constexpr IP_Address kMask{{255, 255, 255, 0}};
	constexpr IP_Address kGateway{{10, 0, 0, 1}};
	constexpr IP_Address kServer{{192, 0, 2, 1}};
	constexpr MAC_Address kBroadcastMAC{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
	constexpr u32 kXid = 0x3903F326;

	// The parameter is a reference to an array of exactly four bytes, so a pointer or an array of
	// another length does not compile and the copy of four bytes cannot run past the setting.
	void Set(u8 (&setting)[4], IP_Address address)
	{
		std::copy(address.bytes, address.bytes + 4, setting);
	}

	// Takes ints so that literals and expressions can be mixed in one list; only the low eight
	// bits of each are kept.
	void Append(Octets& to, std::initializer_list<int> bytes)
	{
		for (int b : bytes)
			to.push_back(static_cast<u8>(b));
	}

	void Append(Octets& to, const u8* bytes, size_t count)
	{
		to.insert(to.end(), bytes, bytes + count);
	}

	// Network byte order, high byte first, over bytes that already exist: `to` must hold at least
	// at + 2 bytes, as the call overwrites and does not grow it. Used for lengths and checksums
	// that are known only after the header has been laid out.
	void Put16(Octets& to, size_t at, u16 value)
	{
		to[at] = static_cast<u8>(value >> 8);
		to[at + 1] = static_cast<u8>(value);
	}

	// The Internet checksum, the ones' complement of the ones' complement sum of big-endian 16-bit
	// words. The checksum field inside `bytes` must still be zero. For the IPv4 header of a
	// 576-byte reply the words add up to 0x30950, which folds to 0x0953 and gives 0xF6AC.
	u16 Checksum(const Octets& bytes)
	{
		u32 sum = 0;
		for (size_t i = 0; i + 1 < bytes.size(); i += 2)
			sum += static_cast<u32>((bytes[i] << 8) | bytes[i + 1]);
		// An odd last byte counts as the high half of a word whose low half is zero.
		if (bytes.size() % 2)
			sum += static_cast<u32>(bytes.back() << 8);
		// Adding the carries back in can itself carry, so this repeats until the sum fits 16 bits.
		while (sum >> 16)
			sum = (sum & 0xFFFF) + (sum >> 16);
		return static_cast<u16>(~sum);
	}

	// The settings the tests start from: a fixed address with a manual netmask and gateway, the
	// server's own DNS first and a manual second one left empty.
	void DefaultSettings()
	{
		auto& c = EmuConfig.DEV9;
		Set(c.PS2IP, kPs2IP);
		Set(c.Mask, kMask);
		Set(c.Gateway, kGateway);
		c.AutoMask = false;
		c.AutoGateway = false;
		c.ModeDNS1 = DnsMode::Internal;
		c.ModeDNS2 = DnsMode::Manual;
		Set(c.DNS1, IP_Address{});
		Set(c.DNS2, IP_Address{});
		c.InterceptDHCP = true;
		c.EthLogDHCP = false;
		c.EthLogDNS = false;
		// Also drops gateways and DNS servers given to the fake host, so a test that needs them
		// has to set them after this call.
		g_fakeHostNetwork = FakeHostNetwork{};
	}

	// A client's message: the fixed part with its transaction ID, MAC and the magic cookie, then
	// `options` as they stand (END included by the caller).
	Octets ClientMessage(const MAC_Address& mac, std::initializer_list<int> options)
	{
		Octets m{1, 1, 6, 0};
		// The shifted parts of kXid may stand in a list of ints only because kXid is constexpr:
		// each value is then a constant known to fit, not a narrowing conversion. The four zeros
		// are the seconds and the flags.
		Append(m, {kXid >> 24, (kXid >> 16) & 0xFF, (kXid >> 8) & 0xFF, kXid & 0xFF, 0, 0, 0, 0});
		m.resize(28, 0);
		Append(m, mac.bytes, 6);
		// Zeroes the rest of the hardware address field and the server name and boot file fields,
		// so that the cookie lands at 236 and the options at 240, where OptionsOf starts.
		m.resize(236, 0);
		Append(m, {0x63, 0x82, 0x53, 0x63});
		Append(m, options);
		return m;
	}

	// The message as the guest's stack sends it, built with the packet model: from 0.0.0.0:68 to
	// 255.255.255.255:67, broadcast from the guest's MAC.
	std::unique_ptr<NetPacket> GuestFrame(const MAC_Address& mac, const Octets& message)
	{
		using namespace PacketReader;
		// The packet is nested from the inside out: payload in UDP, UDP in IP, IP in the Ethernet
		// frame. Each heap object is handed to the layer around it and is not deleted here.
		auto* udp = new IP::UDP::UDP_Packet(new PayloadData(message.data(), static_cast<int>(message.size())));
		udp->sourcePort = 68;
		udp->destinationPort = 67;
		auto* ip = new IP::IP_Packet(udp);
		ip->timeToLive = 64;
		ip->destinationIP = IP_Address{{255, 255, 255, 255}};
		EthernetFrame frame(ip);
		frame.destinationMAC = kBroadcastMAC;
		frame.sourceMAC = mac;
		frame.protocol = static_cast<u16>(EtherType::IPv4);
		auto packet = std::make_unique<NetPacket>();
		// EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
		// be used in a function that returns one.
		EXPECT_TRUE(frame.WritePacket(packet.get()));
		return packet;
	}

	// The reply frame the guest must receive, written out by hand: Ethernet from the server's MAC,
	// IPv4 (time to live 0, as the adapter leaves it) from 192.0.2.1 to the broadcast address, UDP
	// from 67 to 68, and a DHCP reply of `dhcpLength` bytes whose options are `options`.
	Octets ExpectedReply(const MAC_Address& guest, const Octets& options, int dhcpLength = 548)
	{
		// Operation 2 marks a reply. The transaction ID must be the client's own, and the address
		// at offset 16 is the one being handed out, followed by the server's.
		Octets dhcp{2, 1, 6, 0};
		Append(dhcp, {kXid >> 24, (kXid >> 16) & 0xFF, (kXid >> 8) & 0xFF, kXid & 0xFF, 0, 0, 0, 0, 0, 0, 0, 0});
		Append(dhcp, kPs2IP.bytes, 4);
		Append(dhcp, kServer.bytes, 4);
		Append(dhcp, {0, 0, 0, 0});
		Append(dhcp, guest.bytes, 6);
		dhcp.resize(236, 0);
		Append(dhcp, {0x63, 0x82, 0x53, 0x63});
		Append(dhcp, options.data(), options.size());
		// Pads with zeros after END. The default of 548 is a 576-byte IP packet less 20 bytes of
		// IPv4 header and 8 of UDP header. The options must fit in dhcpLength - 240 bytes, since a
		// shorter length would cut them off.
		dhcp.resize(static_cast<size_t>(dhcpLength), 0);

		Octets udp{0, 67, 0, 68, 0, 0, 0, 0};
		Put16(udp, 4, static_cast<u16>(8 + dhcp.size()));
		Append(udp, dhcp.data(), dhcp.size());
		// The UDP checksum also covers a pseudo header that is never sent: source, destination, a
		// zero, protocol 17 and the UDP length. The length therefore enters the sum twice, here
		// and in the UDP header.
		Octets pseudo{192, 0, 2, 1, 255, 255, 255, 255, 0, 17, 0, 0};
		Put16(pseudo, 10, static_cast<u16>(udp.size()));
		Append(pseudo, udp.data(), udp.size());
		// The pseudo header's copy was made while the UDP checksum field was still zero, so the
		// result can go straight into the real header at offset 6.
		Put16(udp, 6, Checksum(pseudo));

		Octets ip{0x45, 0, 0, 0, 0, 0, 0, 0, 0, 17, 0, 0, 192, 0, 2, 1, 255, 255, 255, 255};
		Put16(ip, 2, static_cast<u16>(20 + udp.size()));
		// Has to follow the total length, which the header checksum covers. The argument is
		// evaluated before Put16 writes, so the field is summed as zero.
		Put16(ip, 10, Checksum(ip));

		// The frame goes to the guest's own MAC although the IP destination is the broadcast
		// address. The last two bytes of the next line, 0x0800, are the IPv4 frame type.
		Octets frame(guest.bytes, guest.bytes + 6);
		Append(frame, {0x76, 0x6D, 0xF4, 0x63, 0x30, 0x31, 0x08, 0x00});
		Append(frame, ip.data(), ip.size());
		Append(frame, udp.data(), udp.size());
		return frame;
	}

	// Runs the server behind a whole adapter, so requests and replies pass as Ethernet frames; the
	// tests of the plain DhcpServer suite below call the server directly.
	class DhcpServerTest : public SmapTest
	{
	protected:
		void SetUp() override
		{
			// The base comes first, so that the DHCP settings written next hold whatever it has
			// set up.
			SmapTest::SetUp();
			DefaultSettings();
		}

		// The reply frames for one guest frame, or none.
		std::vector<Octets> Exchange(ServerAdapter& adapter, const Octets& message)
		{
			// The frame's source is the adapter's MAC, whatever hardware address `message` carries
			// inside.
			auto frame = GuestFrame(adapter.GetMAC(), message);
			EXPECT_TRUE(adapter.send(frame.get()));
			std::vector<Octets> replies;
			NetPacket packet;
			// Drains the adapter until it has nothing more, so a test can check the number of
			// replies as well as their bytes, and the next exchange starts with an empty queue.
			// The bytes are copied out because the same packet object takes each frame.
			while (adapter.recv(&packet))
				replies.emplace_back(packet.buffer, packet.buffer + packet.size);
			return replies;
		}
	};

	// The bytes from the options up to and including END of a reply's DHCP data.
	Octets OptionsOf(const Octets& dhcp)
	{
		Octets options;
		// Walks code, length and data. Option 53,1,2 at 240 copies bytes 240 to 242 and leaves i
		// at 242, so the loop's step lands on the next code at 243. A zero is a pad byte without a
		// length and is kept. The length an option gives must stay inside `dhcp`.
		for (size_t i = 240; i < dhcp.size(); i++)
		{
			options.push_back(dhcp[i]);
			if (dhcp[i] == 255)
				break;
			if (dhcp[i] != 0 && i + 1 < dhcp.size())
			{
				const size_t length = dhcp[i + 1];
				options.insert(
					options.end(), dhcp.begin() + static_cast<long>(i) + 1, dhcp.begin() + static_cast<long>(i + 2 + length));
				i += 1 + length;
			}
		}
		return options;
	}

	Octets DhcpDataOf(PacketReader::IP::UDP::UDP_Packet& reply)
	{
		PacketReader::Payload* payload = reply.GetPayload();
		Octets bytes(static_cast<size_t>(payload->GetLength()));
		int offset = 0;
		EXPECT_TRUE(payload->WriteBytes(bytes.data(), &offset, static_cast<int>(bytes.size())));
		return bytes;
	}

	// Counts occurrences that do not overlap, so a needle found twice in one line counts as two.
	// The needle must not be empty, or the search would never move on.
	int CountLines(const std::string& text, const std::string& needle)
	{
		int count = 0;
		for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
			count++;
		return count;
	}

	// 86400 seconds is 0x00015180: one day, the lease expected when the client asks for none.
	const Octets kLease86400{51, 4, 0x00, 0x01, 0x51, 0x80};
	// Closes the replies expected here: the server identifier and END come last, after the
	// requested options and the lease time.
	const Octets kServerIdEnd{54, 4, 192, 0, 2, 1, 255};

	Octets Join(std::initializer_list<Octets> parts)
	{
		Octets all;
		for (const Octets& part : parts)
			all.insert(all.end(), part.begin(), part.end());
		return all;
	}
} // namespace

TEST_F(DhcpServerTest, DiscoverAndRequestGetOfferAndAckFramesByteForByte)
{
	ServerAdapter adapter;
	adapter.Start(nullptr);
	const MAC_Address guest = adapter.GetMAC();

	// The option list after code 55 asks for netmask, router, DNS and domain name; the offer gives
	// them in that order, between the message type and the lease time.
	const auto offers = Exchange(adapter, ClientMessage(guest, {53, 1, 1, 55, 4, 1, 3, 6, 15, 255}));
	ASSERT_EQ(offers.size(), 1u);
	// 14 bytes of Ethernet header and the 576-byte IP packet, the size used when the client
	// announces no maximum.
	EXPECT_EQ(offers[0].size(), 14u + 576u);
	EXPECT_EQ(offers[0],
		ExpectedReply(guest,
			Join({{53, 1, 2}, {1, 4, 255, 255, 255, 0}, {3, 4, 10, 0, 0, 1}, {6, 4, 192, 0, 2, 1},
				{15, 5, 'W', 'E', 'X', 'L', 'O'}, kLease86400, kServerIdEnd})));

	// Asks for the router before the netmask, and the ACK has to keep that order. The requested
	// address and server agree with the plan, and the asked lease of 0x0E10, 3600 seconds, comes
	// back in place of the day.
	const auto acks = Exchange(adapter,
		ClientMessage(guest, {53, 1, 3, 50, 4, 10, 0, 0, 50, 54, 4, 192, 0, 2, 1, 51, 4, 0, 0, 0x0E, 0x10, 55, 2, 3, 1, 255}));
	ASSERT_EQ(acks.size(), 1u);
	EXPECT_EQ(acks[0],
		ExpectedReply(
			guest, Join({{53, 1, 5}, {3, 4, 10, 0, 0, 1}, {1, 4, 255, 255, 255, 0}, {51, 4, 0, 0, 0x0E, 0x10}, kServerIdEnd})));

	// Nothing else is left for the guest, and a request never reaches the host network.
	NetPacket packet;
	EXPECT_FALSE(adapter.recv(&packet));
}

// A blocking adapter's internal-server thread moves the replies into the receive FIFO itself, one
// frame per request however quickly they come, and stops with the adapter.
TEST_F(DhcpServerTest, BlockingAdapterDeliversEveryReplyToTheReceiveFifo)
{
	constexpr int requests = 8;
	MAC_Address guest;
	{
		// The inner block ends the adapter, and with it its thread, before the FIFO's contents are
		// compared below. `guest` is declared outside because the expected frame needs it
		// afterwards.
		ServerAdapter adapter(true);
		adapter.Start(nullptr);
		guest = adapter.GetMAC();
		const Octets discover = ClientMessage(guest, {53, 1, 1, 55, 1, 1, 255});
		for (int i = 0; i < requests; i++)
		{
			auto frame = GuestFrame(guest, discover);
			EXPECT_TRUE(adapter.send(frame.get()));
		}
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		// The replies arrive from another thread, so the frame counter is polled. The deadline
		// turns a lost frame into a failed count on the next check and not into a test that hangs.
		while (DEV9read8(SmapReg::RxFifoFrameCnt) < requests && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		EXPECT_EQ(DEV9read8(SmapReg::RxFifoFrameCnt), requests);
		NetPacket packet;
		// The frames have already gone to the FIFO, so none may be left for a direct recv, which
		// would deliver it twice.
		EXPECT_FALSE(adapter.recv(&packet));
	}
	const Octets offer = ExpectedReply(guest, Join({{53, 1, 2}, {1, 4, 255, 255, 255, 0}, kLease86400, kServerIdEnd}));
	// The first receive descriptor holds the frame's length at offset 4, here 14 + 576 = 590
	// bytes. Only the first of the eight frames is compared byte for byte; the others are covered
	// by the count.
	EXPECT_EQ(StoredHalf(SmapReg::RxBdBase + 4), offer.size());
	EXPECT_EQ(Octets(dev9.rxFifo, dev9.rxFifo + offer.size()), offer);
}

TEST(DhcpServer, RepliesForEachKindOfRequest)
{
	struct Row
	{
		const char* name;
		// Changes the defaults for this row. It runs in the child process, so nothing has to be
		// restored for the next row.
		std::function<void(WexloConfig::DEV9Options&)> settings;
		std::vector<IP_Address> hostGateways;
		std::vector<IP_Address> hostDns;
		// Appended to the message as they stand, which lets a row send a list the parser must
		// refuse.
		Octets options; // of the request, END included
		bool replies;
		Octets replyOptions;            // up to END
		// An empty list is a check too: the child's output may then not contain "DHCP" at all.
		std::vector<const char*> lines; // each logged once
	};
	const auto none = [](WexloConfig::DEV9Options&) {};
	// A code the server does not hand out, such as 42, is logged and skipped while the rest of the
	// list is still answered. Inform, decline and a message without a type get a reply of just the
	// server identifier and END; a release and a refused message get none.
	const std::vector<Row> rows = {
		{"request list with the server's DNS and an empty second one", none, {}, {}, {53, 1, 1, 55, 4, 1, 3, 6, 15, 255}, true,
			Join({{53, 1, 2}, {1, 4, 255, 255, 255, 0}, {3, 4, 10, 0, 0, 1}, {6, 4, 192, 0, 2, 1},
				{15, 5, 'W', 'E', 'X', 'L', 'O'}, kLease86400, kServerIdEnd}),
			{}},
		{"request list with two manual DNS servers",
			[](auto& c)
			{
				c.ModeDNS1 = DnsMode::Manual;
				Set(c.DNS1, IP_Address{{10, 0, 0, 2}});
				Set(c.DNS2, IP_Address{{10, 0, 0, 3}});
			},
			{}, {}, {53, 1, 1, 55, 4, 1, 3, 6, 15, 255}, true,
			Join({{53, 1, 2}, {1, 4, 255, 255, 255, 0}, {3, 4, 10, 0, 0, 1}, {6, 8, 10, 0, 0, 2, 10, 0, 0, 3},
				{15, 5, 'W', 'E', 'X', 'L', 'O'}, kLease86400, kServerIdEnd}),
			{}},
		{"request for a lease of an hour", none, {}, {}, {53, 1, 3, 51, 4, 0, 0, 0x0E, 0x10, 255}, true,
			Join({{53, 1, 5}, {51, 4, 0, 0, 0x0E, 0x10}, kServerIdEnd}), {}},
		{"release", none, {}, {}, {53, 1, 7, 54, 4, 192, 0, 2, 1, 255}, false, {}, {}},
		{"inform", none, {}, {}, {53, 1, 8, 55, 1, 1, 255}, true, kServerIdEnd, {}},
		{"decline", none, {}, {}, {53, 1, 4, 255}, true, kServerIdEnd, {}},
		{"no message type", none, {}, {}, {55, 1, 1, 255}, true, kServerIdEnd, {}},
		{"requested code the server does not hand out", none, {}, {}, {53, 1, 1, 55, 2, 42, 50, 255}, true,
			Join({{53, 1, 2}, {50, 4, 10, 0, 0, 50}, kLease86400, kServerIdEnd}), {"DHCP: Got Unhandled Request 42"}},
		{"automatic gateway without one on the host", [](auto& c) { c.AutoGateway = true; }, {}, {}, {53, 1, 1, 55, 2, 3, 1, 255},
			true, Join({{53, 1, 2}, {1, 4, 255, 255, 255, 0}, kLease86400, kServerIdEnd}), {}},
		{"manual DNS1 empty with DNS2 set",
			[](auto& c)
			{
				c.ModeDNS1 = DnsMode::Manual;
				Set(c.DNS2, IP_Address{{10, 0, 0, 53}});
			},
			{}, {}, {53, 1, 1, 55, 1, 6, 255}, true, Join({{53, 1, 2}, {6, 4, 10, 0, 0, 53}, kLease86400, kServerIdEnd}),
			{"DHCP: DNS1 is zero, but DNS2 is valid, using DNS2 as DNS1"}},
		{"everything from the host adapter",
			[](auto& c)
			{
				c.AutoMask = true;
				c.AutoGateway = true;
				c.ModeDNS1 = DnsMode::Auto;
				c.ModeDNS2 = DnsMode::Auto;
			},
			{IP_Address{{10, 0, 0, 254}}, IP_Address{{10, 0, 0, 253}}}, {IP_Address{{8, 8, 4, 4}}, IP_Address{{1, 1, 1, 1}}},
			{53, 1, 1, 55, 4, 1, 3, 6, 28, 255}, true,
			Join({{53, 1, 2}, {1, 4, 255, 255, 0, 0}, {3, 4, 10, 0, 0, 254}, {6, 8, 8, 8, 4, 4, 1, 1, 1, 1},
				{28, 4, 10, 0, 255, 255}, kLease86400, kServerIdEnd}),
			{}},
		{"manual DNS1 with the host's only server second",
			[](auto& c)
			{
				// With only DNS2 automatic it takes the host's first server. In the row above,
				// where both are automatic, DNS2 takes the second.
				c.ModeDNS1 = DnsMode::Manual;
				c.ModeDNS2 = DnsMode::Auto;
				Set(c.DNS1, IP_Address{{10, 0, 0, 2}});
			},
			{}, {IP_Address{{8, 8, 4, 4}}}, {53, 1, 1, 55, 1, 6, 255}, true,
			Join({{53, 1, 2}, {6, 8, 10, 0, 0, 2, 8, 8, 4, 4}, kLease86400, kServerIdEnd}), {}},
		{"client's view differs from the plan", none, {}, {},
			{53, 1, 3, 1, 4, 255, 0, 0, 0, 3, 8, 10, 0, 0, 9, 10, 0, 0, 1, 6, 8, 192, 0, 2, 1, 10, 0, 0, 3, 50, 4, 10, 0, 0, 51,
				54, 4, 10, 0, 0, 1, 58, 4, 0, 0, 1, 0, 255},
			true, Join({{53, 1, 5}, kLease86400, kServerIdEnd}),
			{"DHCP: SubnetMask missmatch", "DHCP: Routers count missmatch", "DHCP: RouterIP missmatch",
				"DHCP: DNS count missmatch", "DHCP: DNS missmatch", "DHCP: ReqIP missmatch", "DHCP: ServIP missmatch",
				"DHCP: Got Unhandled Option 58"}},
		{"message the parser refuses", none, {}, {}, {53, 1, 1, 55, 9, 1, 3}, false, {},
			{"DEV9: DHCP_Packet: Option 55 with len 9 runs past the end of the packet"}},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		const auto child = RunWithLog(
			[&row]
			{
				// Must come before the row's own values, as it resets both the settings and the
				// fake host network.
				DefaultSettings();
				row.settings(EmuConfig.DEV9);
				g_fakeHostNetwork.gateways = row.hostGateways;
				g_fakeHostNetwork.dns = row.hostDns;
				FakeAdapter host(IP_Address{{10, 0, 0, 9}}, IP_Address{{255, 255, 0, 0}});
				// Counts the server's calls to its callback: one for a queued reply and none when
				// a request leaves nothing to fetch.
				int signalled = 0;
				InternalServers::DHCP_Server server([&] { signalled++; });
				server.Init(host.get());

				Octets message = ClientMessage(MAC_Address{{2, 0, 0, 0, 0, 7}}, {});
				message.insert(message.end(), row.options.begin(), row.options.end());
				// The payload is built on message's own data pointer, so `message` is declared
				// first and outlives the request.
				PacketReader::IP::UDP::UDP_Packet request(
					new PacketReader::PayloadPtr(message.data(), static_cast<int>(message.size())));
				// True even for a release or a message the parser refuses; whether there is an
				// answer shows only in Recv.
				EXPECT_TRUE(server.Send(&request));
				// The reply belongs to the caller, who has to delete it.
				std::unique_ptr<PacketReader::IP::UDP::UDP_Packet> reply(server.Recv());
				EXPECT_EQ(reply != nullptr, row.replies);
				EXPECT_EQ(signalled, row.replies ? 1 : 0);
				EXPECT_EQ(server.Recv(), nullptr);
				if (reply)
				{
					EXPECT_EQ(reply->sourcePort, 67);
					EXPECT_EQ(reply->destinationPort, 68);
					const Octets dhcp = DhcpDataOf(*reply);
					EXPECT_EQ(dhcp.size(), 548u);
					EXPECT_EQ(OptionsOf(dhcp), row.replyOptions);
				}
				// Failed expectations are recorded in the child's memory only, so the exit code
				// carries them to the parent, which prints the child's output.
				return ::testing::Test::HasFailure() ? 1 : 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		for (const char* line : row.lines)
			EXPECT_EQ(CountLines(child.output, line), 1) << line << "\n" << child.output;
		if (row.lines.empty())
		{
			EXPECT_EQ(CountLines(child.output, "DHCP"), 0) << child.output;
		}
	}
}

TEST(DhcpServer, AnnouncedMessageSizeHoldsForLaterRepliesWithinTheFrameBuffer)
{
	struct Row
	{
		// The announced size counts the IP and UDP headers.
		int announced;
		int used;
		bool logged;
	};
	// The size is kept between 269 and 2034, and a line is logged when it had to be changed. The
	// rows sit on both limits, one above the upper one and far outside each. 269 is 28 bytes of
	// headers, 240 of fixed DHCP part and one END; 2034 with the Ethernet header makes a frame of
	// 2048 bytes.
	for (const Row& row : {Row{1000, 1000, false}, Row{100, 269, true}, Row{65535, 2034, true}, Row{269, 269, false},
			 Row{2034, 2034, false}, Row{2035, 2034, true}})
	{
		SCOPED_TRACE(row.announced);
		const auto child = RunWithLog(
			[&row]
			{
				DefaultSettings();
				// No callback and no host adapter: replies are fetched directly with Recv, and the
				// default settings take nothing from the host.
				InternalServers::DHCP_Server server(nullptr);
				server.Init(nullptr);
				const auto send = [&server](const Octets& options)
				{
					Octets message = ClientMessage(MAC_Address{{2, 0, 0, 0, 0, 7}}, {});
					message.insert(message.end(), options.begin(), options.end());
					PacketReader::IP::UDP::UDP_Packet request(
						new PacketReader::PayloadPtr(message.data(), static_cast<int>(message.size())));
					server.Send(&request);
					std::unique_ptr<PacketReader::IP::UDP::UDP_Packet> reply(server.Recv());
					// A missing reply becomes an empty vector, so it fails the size checks below
					// and is not dereferenced.
					return reply ? DhcpDataOf(*reply) : Octets{};
				};
				// Option 57 carries the size high byte first: 1000 is 0x03E8, sent as 3 and 232.
				const u8 high = static_cast<u8>(row.announced >> 8), low = static_cast<u8>(row.announced);
				const Octets first = send({53, 1, 1, 57, 2, high, low, 55, 3, 1, 3, 6, 255});
				// Announces no size itself, so its reply shows that the server remembers the one
				// from the first message.
				const Octets later = send({53, 1, 3, 255});
				// Without the 20 and 8 bytes of IP and UDP header: an announced 1000 gives 972
				// bytes of DHCP data.
				EXPECT_EQ(first.size(), static_cast<size_t>(row.used - 28));
				EXPECT_EQ(later.size(), static_cast<size_t>(row.used - 28));
				// The smallest message holds the fixed part and an END only.
				if (row.used == 269 && first.size() == 241)
				{
					EXPECT_EQ(first[240], 255);
				}
				return ::testing::Test::HasFailure() ? 1 : 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		// At most one line for the two messages: the remembered size is not reported again for the
		// second.
		EXPECT_EQ(CountLines(child.output, "DHCP: Max Message Size"), row.logged ? 1 : 0) << child.output;
	}
}

TEST_F(DhcpServerTest, LargestAndSmallestAnnouncedSizesGiveFramesThatFitTheBuffer)
{
	ServerAdapter adapter;
	adapter.Start(nullptr);
	const MAC_Address guest = adapter.GetMAC();
	// Both sizes go through one adapter, largest first, so the second announcement also has to
	// replace the remembered first one.
	for (const int announced : {65535, 100})
	{
		SCOPED_TRACE(announced);
		const u8 high = static_cast<u8>(announced >> 8), low = static_cast<u8>(announced);
		const auto replies = Exchange(adapter, ClientMessage(guest, {53, 1, 1, 57, 2, high, low, 55, 4, 1, 3, 6, 15, 255}));
		ASSERT_EQ(replies.size(), 1u);
		const int used = announced > 2034 ? 2034 : 269;
		// 14 + 2034 = 2048 bytes at most and 14 + 269 = 283 at least. In the small frame the four
		// requested options find no room, yet one reply still comes.
		EXPECT_EQ(replies[0].size(), static_cast<size_t>(14 + used));
		EXPECT_LE(replies[0].size(), static_cast<size_t>(NetPacket::bufferSize));
	}
}

TEST_F(DhcpServerTest, LoggerPrintsEveryFieldOfOneExchange)
{
	// Set before the fork, so the child inherits it.
	EmuConfig.DEV9.EthLogDHCP = true;
	// The fixture's adapter, whose internal servers run threads, goes before the fork: under the thread
	// checker a child forked while other threads run may start none of its own.
	nif.reset();
	adapter = nullptr;
	const auto child = RunWithLog(
		[this]
		{
			FakeAdapter host(IP_Address{{10, 0, 0, 9}}, IP_Address{{255, 255, 255, 0}});
			// Hides the fixture's member of the same name, which was cleared above.
			ServerAdapter adapter;
			adapter.Start(host.get());
			// A fixed address in the message, so that the logged hardware address and client ID do
			// not depend on the adapter's MAC. The host name below carries a trailing zero byte,
			// which counts in its option size of 6 but is not printed.
			const MAC_Address guest{{0x00, 0x04, 0x1F, 0x82, 0x30, 0x31}};
			const auto replies = Exchange(adapter,
				ClientMessage(guest,
					{53, 1, 1, 61, 7, 1, 0x00, 0x04, 0x1F, 0x82, 0x30, 0x31, 12, 4, 'p', 's', '2', 0, 57, 2, 0x02, 0x40, 55, 2, 1,
						3, 255}));
			return replies.size() == 1 ? 0 : 1;
		});
	ASSERT_EQ(child.exitCode, 0) << child.output;

	std::vector<std::string> lines;
	for (size_t start = 0; start < child.output.size();)
	{
		size_t end = child.output.find('\n', start);
		// A last line without a newline ends at the end of the output; `start` then passes the
		// size and the loop stops.
		if (end == std::string::npos)
			end = child.output.size();
		const std::string line = child.output.substr(start, end - start);
		// rfind with position 0 tests for the prefix only, so other output of the child is left
		// out of the comparison.
		if (line.rfind("DEV9: DHCP: ", 0) == 0)
			lines.push_back(line);
		start = end + 1;
	}
	// The header fields that are the same in the request and the reply, inserted once for each.
	// The transaction ID is kXid in decimal.
	const std::vector<std::string> fixed = {
		"DEV9: DHCP: Hardware Type Ethernet (1)",
		"DEV9: DHCP: Hardware Address Length 6",
		"DEV9: DHCP: Hops 0",
		"DEV9: DHCP: Transaction ID 956560166",
		"DEV9: DHCP: Seconds 0",
		"DEV9: DHCP: Flags 0x0000",
		"DEV9: DHCP: Client IP 0.0.0.0",
	};
	std::vector<std::string> expected = {
		"DEV9: DHCP: Packet Sent To 255.255.255.255",
		"DEV9: DHCP: Host PC IP is 10.0.0.9",
		"DEV9: DHCP: Op Request (1)",
	};
	expected.insert(expected.end(), fixed.begin(), fixed.end());
	// The rest of the request, then the heading of the reply up to its operation, so that the
	// common fields can follow again. The option count of 6 includes END, and each option size
	// includes the code and length bytes: 3 for the message type, 1 for END.
	const std::vector<std::string> discover = {
		"DEV9: DHCP: Your IP 0.0.0.0",
		"DEV9: DHCP: Server IP 0.0.0.0",
		"DEV9: DHCP: Gateway IP 0.0.0.0",
		"DEV9: DHCP: Client Hardware Address 00:04:1F:82:30:31",
		"DEV9: DHCP: Magic Cookie 0x63825363",
		"DEV9: DHCP: Options Count 6",
		"DEV9: DHCP: Option Message Type (53)",
		"DEV9: DHCP: Option Size 3",
		"DEV9: DHCP: Message DHCP Discover (1)",
		"DEV9: DHCP: Option Client ID (61)",
		"DEV9: DHCP: Option Size 9",
		"DEV9: DHCP: Client ID 01:00:04:1F:82:30:31",
		"DEV9: DHCP: Option Host Name (12)",
		"DEV9: DHCP: Option Size 6",
		"DEV9: DHCP: Host Name ps2",
		"DEV9: DHCP: Option Max Message Size (57)",
		"DEV9: DHCP: Option Size 4",
		"DEV9: DHCP: Max Message Size 576",
		"DEV9: DHCP: Option Request List (55)",
		"DEV9: DHCP: Option Size 4",
		"DEV9: DHCP: Request Count 2",
		"DEV9: DHCP: Requested Subnet (1)",
		"DEV9: DHCP: Requested Routers (3)",
		"DEV9: DHCP: Option End (255)",
		"DEV9: DHCP: Option Size 1",
		"DEV9: DHCP: Packet Sent From 192.0.2.1",
		"DEV9: DHCP: Host PC IP is 10.0.0.9",
		"DEV9: DHCP: Op Reply (2)",
	};
	expected.insert(expected.end(), discover.begin(), discover.end());
	expected.insert(expected.end(), fixed.begin(), fixed.end());
	const std::vector<std::string> offer = {
		"DEV9: DHCP: Your IP 10.0.0.50",
		"DEV9: DHCP: Server IP 192.0.2.1",
		"DEV9: DHCP: Gateway IP 0.0.0.0",
		"DEV9: DHCP: Client Hardware Address 00:04:1F:82:30:31",
		"DEV9: DHCP: Magic Cookie 0x63825363",
		"DEV9: DHCP: Options Count 6",
		"DEV9: DHCP: Option Message Type (53)",
		"DEV9: DHCP: Option Size 3",
		"DEV9: DHCP: Message DHCP Offer (2)",
		"DEV9: DHCP: Option Subnet (1)",
		"DEV9: DHCP: Option Size 6",
		"DEV9: DHCP: Subnet 255.255.255.0",
		"DEV9: DHCP: Option Routers (3)",
		"DEV9: DHCP: Option Size 6",
		"DEV9: DHCP: Routers Count 1",
		"DEV9: DHCP: Router 10.0.0.1",
		"DEV9: DHCP: Option IP Lease Time (51)",
		"DEV9: DHCP: Option Size 6",
		"DEV9: DHCP: IP Least Time 86400",
		"DEV9: DHCP: Option Server IP (54)",
		"DEV9: DHCP: Option Size 6",
		"DEV9: DHCP: Server IP 192.0.2.1",
		"DEV9: DHCP: Option End (255)",
		"DEV9: DHCP: Option Size 1",
	};
	expected.insert(expected.end(), offer.begin(), offer.end());
	EXPECT_EQ(lines, expected) << child.output;
}

// Also run outside the child, so that a leak checker sees replies the server did not free.
static void DestroyWithQueuedReplies()
{
	DefaultSettings();
	// Held by pointer so that the server can be destroyed at a chosen point, with three replies
	// queued and none fetched.
	auto server = std::make_unique<InternalServers::DHCP_Server>(nullptr);
	server->Init(nullptr);
	Octets message = ClientMessage(MAC_Address{{2, 0, 0, 0, 0, 7}}, {53, 1, 1, 55, 1, 1, 255});
	for (int i = 0; i < 3; i++)
	{
		PacketReader::IP::UDP::UDP_Packet request(new PacketReader::PayloadPtr(message.data(), static_cast<int>(message.size())));
		server->Send(&request);
	}
	server.reset();
}

TEST(DhcpServer, RepliesStillQueuedAreFreedWithTheServer)
{
	DestroyWithQueuedReplies();
	// The second run, in a child, is there for its output: the server must also go without
	// reporting a queue that is not empty.
	const auto child = RunWithLog(
		[]
		{
			DestroyWithQueuedReplies();
			return 0;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_EQ(CountLines(child.output, "Queue not empty"), 0) << child.output;
}
