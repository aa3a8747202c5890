// The network adapter base and the packet-capture adapter over capture files: the start and stop of
// the network, which guest frames the internal servers take, bridged address rewriting, the trimming
// of received frames, and frames from a capture reaching the Ethernet controller's receive FIFO.
#include "tests/common/log_capture.h"
#include "tests/wexlo/emu/DEV9/net_fixture.h"
#include "tests/wexlo/emu/DEV9/pcap_fixture.h"

#include "wexlo/emu/DEV9/PacketReader/IP/IP_Packet.h"
#include "wexlo/emu/DEV9/sockets.h"

#include <chrono>
#include <thread>

using namespace quorel::testing;
using PacketReader::MAC_Address;
using PacketReader::IP::IP_Address;
using NetApi = WexloConfig::DEV9Options::NetApi;

namespace
{
	// The guest's MAC behind the capture adapter on lo (host MAC 00:00:00:00:00:00).
	constexpr MAC_Address kGuestMAC{{0x00, 0x04, 0x1F, 0x82, 0x00, 0x00}};
	constexpr MAC_Address kHostMAC{};
	constexpr MAC_Address kOtherMAC{{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}};
	constexpr MAC_Address kBroadcast{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
	constexpr IP_Address kGuestIP{{192, 168, 1, 50}};
	constexpr IP_Address kPeerIP{{192, 168, 1, 7}};
	constexpr IP_Address kInternalIP{{192, 0, 2, 1}};

	// Writes in network byte order, high byte first: 0x0800 becomes 08 00. Both bytes must already
	// exist in b, since nothing here grows it.
	void Put16(std::vector<u8>& b, size_t at, u16 v)
	{
		b[at] = static_cast<u8>(v >> 8);
		b[at + 1] = static_cast<u8>(v);
	}

	// Fixes the offsets the tests read back through Mac(): destination at 0, source at 6, protocol
	// at 12, and the payload from 14 on.
	std::vector<u8> EthHeader(MAC_Address dst, MAC_Address src, u16 protocol)
	{
		std::vector<u8> frame(14);
		std::copy(dst.bytes, dst.bytes + 6, frame.begin());
		std::copy(src.bytes, src.bytes + 6, frame.begin() + 6);
		Put16(frame, 12, protocol);
		return frame;
	}

	// An IPv4 frame of `protocol` with `payload` bytes after the IP header (a UDP header first for
	// UDP); `padTo` pads the frame with zeros as a wire minimum would.
	std::vector<u8> IpFrame(MAC_Address dst, MAC_Address src, IP_Address from, IP_Address to, u8 protocol, u16 srcPort,
		u16 dstPort, size_t payload, size_t padTo = 0)
	{
		std::vector<u8> frame = EthHeader(dst, src, 0x0800);
		// The UDP length field counts its own 8-byte header. With the default payload of 16 the
		// segment is 24 bytes, the IP total length 44 and the whole frame 58. The UDP checksum
		// stays 0, which in IPv4 means that none was computed.
		const size_t segment = protocol == 17 ? 8 + payload : payload;
		std::vector<u8> ip(20 + segment, 0);
		ip[0] = 0x45;
		Put16(ip, 2, static_cast<u16>(ip.size()));
		ip[8] = 64;
		ip[9] = protocol;
		std::copy(from.bytes, from.bytes + 4, ip.begin() + 12);
		std::copy(to.bytes, to.bytes + 4, ip.begin() + 16);
		// The checksum must be taken after the other header fields are set and while bytes 10 and
		// 11 are still 0. The ports written afterwards lie beyond the 20 bytes it covers, so they
		// do not invalidate it.
		Put16(ip, 10, PacketReader::IP::IP_Packet::InternetChecksum(ip.data(), 20));
		if (protocol == 17)
		{
			Put16(ip, 20, srcPort);
			Put16(ip, 22, dstPort);
			Put16(ip, 24, static_cast<u16>(segment));
		}
		// Neighbouring payload bytes differ (1, 4, 7 and so on), so a shifted or shortened payload
		// shows up when whole frames are compared.
		for (size_t i = 0; i < payload; i++)
			ip[20 + (segment - payload) + i] = static_cast<u8>(i * 3 + 1);
		frame.insert(frame.end(), ip.begin(), ip.end());
		if (frame.size() < padTo)
			frame.resize(padTo, 0);
		return frame;
	}

	std::vector<u8> UdpFrame(
		MAC_Address dst, MAC_Address src, IP_Address from, IP_Address to, u16 srcPort, u16 dstPort, size_t payload = 16)
	{
		return IpFrame(dst, src, from, to, 17, srcPort, dstPort, payload);
	}

	// An ARP message (Ethernet, IPv4): op, sender and target addresses.
	std::vector<u8> ArpFrame(
		MAC_Address dst, MAC_Address src, u16 op, MAC_Address sha, IP_Address spa, MAC_Address tha, IP_Address tpa)
	{
		// The message is 28 bytes, which makes a 42-byte frame. The sender's MAC lies at 14 + 8
		// and the target's at 14 + 18, the offsets the bridging test reads.
		std::vector<u8> frame = EthHeader(dst, src, 0x0806);
		const u8 header[] = {0x00, 0x01, 0x08, 0x00, 6, 4, static_cast<u8>(op >> 8), static_cast<u8>(op)};
		frame.insert(frame.end(), header, header + 8);
		frame.insert(frame.end(), sha.bytes, sha.bytes + 6);
		frame.insert(frame.end(), spa.bytes, spa.bytes + 4);
		frame.insert(frame.end(), tha.bytes, tha.bytes + 6);
		frame.insert(frame.end(), tpa.bytes, tpa.bytes + 4);
		return frame;
	}

	// The frame followed by its Ethernet check sequence (least significant byte first).
	std::vector<u8> WithFcs(std::vector<u8> frame)
	{
		// CRC-32 worked bit by bit in its reflected form: it starts from all ones, shifts right,
		// and is inverted at the end. It covers the whole frame passed in, so any padding has to
		// be added before this call.
		u32 crc = 0xFFFFFFFF;
		for (u8 byte : frame)
		{
			crc ^= byte;
			for (int bit = 0; bit < 8; bit++)
				crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
		}
		crc = ~crc;
		for (int i = 0; i < 4; i++)
			frame.push_back(static_cast<u8>(crc >> (8 * i)));
		return frame;
	}

	// The frame has to fit in the packet's buffer, as the copy checks no bound. The size is set to
	// match, and Frame() relies on it to read the same bytes back.
	NetPacket Packet(const std::vector<u8>& frame)
	{
		NetPacket packet;
		std::copy(frame.begin(), frame.end(), packet.buffer);
		packet.size = static_cast<int>(frame.size());
		return packet;
	}

	std::vector<u8> Frame(const NetPacket& packet)
	{
		return std::vector<u8>(packet.buffer, packet.buffer + packet.size);
	}

	MAC_Address Mac(const std::vector<u8>& frame, size_t at)
	{
		MAC_Address mac;
		std::copy(frame.begin() + at, frame.begin() + at + 6, mac.bytes);
		return mac;
	}

	// Gives each test an empty Ethernet capture on "lo" and no running adapter. Tests then either
	// build an adapter of their own with Open() and call it directly, or start the network through
	// InitNet(), which puts the adapter in nif.
	class PcapAdapterTest : public SmapTest
	{
	protected:
		void SetUp() override
		{
			SmapTest::SetUp();
			// Drops any adapter the base set-up left in nif, so a later check of nif speaks about
			// what the test itself started.
			nif.reset();
			capture.file = tmp / "frames.pcap";
			// The file has to exist before an adapter opens it. Without records it still opens, so
			// tests that only send or check modes need not write any frames.
			WritePcapFile(capture.file, {});
			capture.Install();
			EmuConfig.DEV9.EthEnable = true;
			EmuConfig.DEV9.EthDevice = "lo";
			EmuConfig.DEV9.EthApi = NetApi::PCAP_Bridged;
			EmuConfig.DEV9.InterceptDHCP = false;
		}

		void TearDown() override
		{
			// The network stops first, so no receive thread is still running when the base class
			// tears down the state that thread works on.
			TermNet();
			SmapTest::TearDown();
		}

		std::unique_ptr<PCAPAdapter> Open(NetApi api)
		{
			// The adapter's constructor takes no arguments, so the mode has to be in the settings
			// before it runs. The caller owns the result and nif stays untouched.
			EmuConfig.DEV9.EthApi = api;
			auto pcap = std::make_unique<PCAPAdapter>();
			EXPECT_TRUE(pcap->isInitialised());
			return pcap;
		}

		// Every frame the adapter delivers until it has none.
		static std::vector<std::vector<u8>> Drain(NetAdapter& adapter)
		{
			// One packet is reused for all calls, so each frame is copied out before the next recv
			// overwrites it. The first false ends the loop, even if records were still to follow.
			std::vector<std::vector<u8>> frames;
			NetPacket packet;
			while (adapter.recv(&packet))
				frames.push_back(Frame(packet));
			return frames;
		}

		CaptureRecorder capture;
	};
} // namespace

TEST_F(PcapAdapterTest, AdapterKindsThatCannotStartLeaveTheNetworkOff)
{
	struct Case
	{
		const char* name;
		NetApi api;
		bool captureFile;
		int linkType;
	};
	const Case cases[] = {
		{"Unset", NetApi::Unset, true, DLT_EN10MB},
		{"TAP", NetApi::TAP, true, DLT_EN10MB},
		{"capture that does not open", NetApi::PCAP_Bridged, false, DLT_EN10MB},
		{"not an Ethernet link", NetApi::PCAP_Switched, true, DLT_RAW},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		// The body's 0 stands for success and is checked below as the exit code. The first two
		// kinds get a capture that would open, so their failure must come from the kind itself.
		const ChildOutput child = RunWithLog(
			[&]
			{
				if (c.captureFile)
					WritePcapFile(capture.file, {}, c.linkType);
				else
					std::filesystem::remove(capture.file);
				// Switched on again for each case, so that finding it off afterwards shows
				// InitNet() turned it off.
				EmuConfig.DEV9.EthEnable = true;
				EmuConfig.DEV9.EthApi = c.api;
				InitNet();
				return !EmuConfig.DEV9.EthEnable && !nif ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("DEV9: Failed to GetNetAdapter()"), std::string::npos) << child.output;
	}
}

// The socket kind starts the socket adapter, here on the host's loopback interface, with its receive
// thread; the network stops again without a trace.
TEST_F(PcapAdapterTest, TheSocketKindStartsTheSocketAdapter)
{
	const ChildOutput child = RunWithLog(
		[&]
		{
			EmuConfig.DEV9.EthEnable = true;
			EmuConfig.DEV9.EthApi = NetApi::Sockets;
			EmuConfig.DEV9.EthDevice = "lo";
			InitNet();
			auto* sockets = dynamic_cast<SocketAdapter*>(nif.get());
			// The result is worked out before TermNet(), because sockets points into the adapter
			// that nif owns and must not be used once the network has stopped.
			const bool started = EmuConfig.DEV9.EthEnable && sockets && sockets->isInitialised() &&
				sockets->GetAdapterIP() == PacketReader::IP::IP_Address{{127, 0, 0, 1}};
			TermNet();
			return started && !nif ? 0 : 1;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
}

// The recorder keeps the arguments of the open, so the two modes are told apart by what they asked
// of the capture: bridged opens without promiscuous mode or a filter, switched with both.
TEST_F(PcapAdapterTest, CaptureOpensByModeAndTheGuestMacTakesTheHostsLastBytes)
{
	auto bridged = Open(NetApi::PCAP_Bridged);
	EXPECT_EQ(capture.openedName, "lo");
	EXPECT_EQ(capture.snapshotLength, 65536);
	EXPECT_EQ(capture.timeoutMs, 1);
	EXPECT_FALSE(capture.promiscuous);
	EXPECT_TRUE(capture.filters.empty());
	EXPECT_FALSE(bridged->blocks());
	// The host's MAC on lo is zero, so its bytes 5 and 4 make the guest's last two zero.
	EXPECT_EQ(bridged->GetMAC(), kGuestMAC);
	// The EEPROM holds the MAC as three 16-bit words, low byte first: 00 04 gives 0x0400, 1F 82
	// gives 0x821F and 00 00 gives 0. The fourth word is their sum, here 0x861F, cut to 16 bits.
	const u16 words[4] = {0x0400, 0x821F, 0x0000, static_cast<u16>(0x0400 + 0x821F)};
	EXPECT_TRUE(std::equal(words, words + 4, dev9.eepromWords));
	bridged.reset();

	auto switched = Open(NetApi::PCAP_Switched);
	EXPECT_TRUE(capture.promiscuous);
	EXPECT_EQ(capture.filters, std::vector<std::string>{"ether broadcast or ether dst 00:04:1f:82:00:00"});
}

// Compiled by libpcap, the switched filter passes broadcast frames and frames to the guest only.
TEST_F(PcapAdapterTest, SwitchedFilterSelectsTheGuestsFrames)
{
	auto switched = Open(NetApi::PCAP_Switched);
	ASSERT_EQ(capture.filters.size(), 1u);
	// A dead handle supplies just the link type and snapshot length for compiling, so the filter
	// is tested without an interface or a capture file.
	pcap_t* const dead = pcap_open_dead(DLT_EN10MB, 65536);
	bpf_program program{};
	ASSERT_EQ(pcap_compile(dead, &program, capture.filters[0].c_str(), 1, PCAP_NETMASK_UNKNOWN), 0) << pcap_geterr(dead);
	const auto passes = [&program](const std::vector<u8>& frame)
	{
		pcap_pkthdr header{};
		// The filter program reads both lengths from this header, so they must match the frame; a
		// caplen of 0 would leave it no bytes to test.
		header.caplen = header.len = static_cast<u32>(frame.size());
		return pcap_offline_filter(&program, &header, frame.data()) != 0;
	};
	EXPECT_TRUE(passes(UdpFrame(kGuestMAC, kOtherMAC, kPeerIP, kGuestIP, 1, 2)));
	EXPECT_TRUE(passes(UdpFrame(kBroadcast, kOtherMAC, kPeerIP, kGuestIP, 1, 2)));
	EXPECT_FALSE(passes(UdpFrame(kOtherMAC, kGuestMAC, kGuestIP, kPeerIP, 1, 2)));
	pcap_freecode(&program);
	pcap_close(dead);
}

// Each case sends one guest frame and looks at what reached the capture's inject call. The two
// DHCP rows carry the same frame and differ just in the setting, while the two DNS rows differ in
// the destination address.
TEST_F(PcapAdapterTest, GuestFramesTheInternalServersTakeNeverReachTheInterface)
{
	struct Case
	{
		const char* name;
		bool interceptDhcp;
		std::vector<u8> frame;
		bool injected;
	};
	const IP_Address any{{0, 0, 0, 0}};
	const IP_Address all{{255, 255, 255, 255}};
	const IP_Address outside{{8, 8, 8, 8}};
	const Case cases[] = {
		{"DHCP discover, interception off", false, UdpFrame(kBroadcast, kGuestMAC, any, all, 68, 67), true},
		{"DHCP discover, interception on", true, UdpFrame(kBroadcast, kGuestMAC, any, all, 68, 67), false},
		{"datagram to 192.0.2.1:1234", false, UdpFrame(kHostMAC, kGuestMAC, kGuestIP, kInternalIP, 4000, 1234), false},
		{"DNS query to 192.0.2.1", false, UdpFrame(kHostMAC, kGuestMAC, kGuestIP, kInternalIP, 4000, 53), false},
		{"TCP to 192.0.2.1", false, IpFrame(kHostMAC, kGuestMAC, kGuestIP, kInternalIP, 6, 0, 0, 20), false},
		{"DNS query to another server", false, UdpFrame(kHostMAC, kGuestMAC, kGuestIP, outside, 4000, 53), true},
		{"ARP request", false, ArpFrame(kBroadcast, kGuestMAC, 1, kGuestMAC, kGuestIP, MAC_Address{}, kPeerIP), true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		EmuConfig.DEV9.InterceptDHCP = c.interceptDhcp;
		// The recorder outlives the adapters, so frames injected in an earlier case would
		// otherwise be counted here.
		capture.injected.clear();
		auto adapter = Open(NetApi::PCAP_Switched);
		NetPacket packet = Packet(c.frame);
		// A frame the internal servers take also counts as sent, so the return value cannot tell
		// the two outcomes apart; the injected count does.
		EXPECT_TRUE(adapter->send(&packet));
		EXPECT_EQ(capture.injected.size(), c.injected ? 1u : 0u);
		// EXPECT_EQ does not stop the test, so the vector may still be empty here, and indexing it
		// would then be undefined. Switched mode must pass the frame on byte for byte, with the
		// guest's MAC still the source.
		if (c.injected && !capture.injected.empty())
		{
			EXPECT_EQ(capture.injected[0], c.frame);
		}
	}
}

// The sends must come before the receive half: they teach the adapter the guest's IP address, by
// which incoming frames are matched. Other stations see the host's MAC for both machines, so the
// destination MAC alone cannot tell their frames apart.
TEST_F(PcapAdapterTest, BridgedModeRewritesAddressesBothWays)
{
	auto adapter = Open(NetApi::PCAP_Bridged);

	// Out: the host's MAC as source, and as ARP sender; the guest's address is learnt.
	NetPacket arp = Packet(ArpFrame(kBroadcast, kGuestMAC, 1, kGuestMAC, kGuestIP, MAC_Address{}, kPeerIP));
	ASSERT_TRUE(adapter->send(&arp));
	NetPacket udp = Packet(UdpFrame(kOtherMAC, kGuestMAC, kGuestIP, kPeerIP, 1000, 2000));
	ASSERT_TRUE(adapter->send(&udp));
	ASSERT_EQ(capture.injected.size(), 2u);
	EXPECT_EQ(Mac(capture.injected[0], 6), kHostMAC);
	EXPECT_EQ(Mac(capture.injected[0], 14 + 8), kHostMAC);
	EXPECT_EQ(Mac(capture.injected[1], 6), kHostMAC);
	EXPECT_EQ(Mac(capture.injected[1], 0), kOtherMAC);

	// In: frames to the guest's address come to the guest's MAC; an ARP reply also names it.
	const std::vector<u8> toGuest = UdpFrame(kHostMAC, kOtherMAC, kPeerIP, kGuestIP, 2000, 1000);
	// Same MACs and ports as toGuest but a different IP address, so it must come through
	// unchanged.
	const std::vector<u8> toHost = UdpFrame(kHostMAC, kOtherMAC, kPeerIP, IP_Address{{192, 168, 1, 2}}, 2000, 1000);
	const std::vector<u8> reply = ArpFrame(kHostMAC, kOtherMAC, 2, kOtherMAC, kPeerIP, kHostMAC, kGuestIP);
	NetPacket packet = Packet(toGuest);
	adapter->SetMACBridgedRecv(&packet);
	EXPECT_EQ(Mac(Frame(packet), 0), kGuestMAC);
	packet = Packet(toHost);
	adapter->SetMACBridgedRecv(&packet);
	EXPECT_EQ(Frame(packet), toHost);
	packet = Packet(reply);
	adapter->SetMACBridgedRecv(&packet);
	EXPECT_EQ(Mac(Frame(packet), 0), kGuestMAC);
	EXPECT_EQ(Mac(Frame(packet), 14 + 18), kGuestMAC);
}

// The expected sizes follow from the frame's own lengths. A UDP payload of 100 gives 14 + 20 + 8 +
// 100 = 142, so the 4 check bytes go. A total length of 20 would give 34, but the cut stops at 60.
// A total length of 100 would need 114 bytes, yet a 64-byte capture is not grown.
TEST_F(PcapAdapterTest, ReceivedFramesLosePaddingAndCheckSequence)
{
	auto adapter = Open(NetApi::PCAP_Switched);
	// This protocol has no length field to trim by. The same 60 bytes are tried with and without a
	// check sequence, and both must end at 60: the last four bytes go only when they are one. The
	// row from the host's own MAC keeps all 14 + 4 = 18 bytes.
	std::vector<u8> unknown = EthHeader(kGuestMAC, kOtherMAC, 0x88B5);
	unknown.resize(60, 0x5A);
	struct Case
	{
		const char* name;
		std::vector<u8> frame;
		int size;
	};
	const Case cases[] = {
		{"IPv4 total length 20 in 64 bytes", IpFrame(kGuestMAC, kOtherMAC, kPeerIP, kGuestIP, 253, 0, 0, 0, 64), 60},
		{"IPv4 total length 100, 64 bytes captured",
			[&]
			{
				auto f = IpFrame(kGuestMAC, kOtherMAC, kPeerIP, kGuestIP, 253, 0, 0, 80);
				f.resize(64);
				return f;
			}(),
			64},
		{"IPv4 with a check sequence", WithFcs(IpFrame(kGuestMAC, kOtherMAC, kPeerIP, kGuestIP, 17, 1, 2, 100)), 14 + 128},
		{"ARP padded with a check sequence",
			WithFcs(
				[]
				{
					auto f = ArpFrame(kGuestMAC, kOtherMAC, 2, kOtherMAC, kPeerIP, kGuestMAC, kGuestIP);
					f.resize(60);
					return f;
				}()),
			60},
		{"unknown protocol with its check sequence", WithFcs(unknown), 60},
		{"unknown protocol without one", unknown, 60},
		{"from the host itself", WithFcs(EthHeader(kGuestMAC, kHostMAC, 0x88B5)), 18},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		NetPacket packet = Packet(c.frame);
		adapter->HandleFrameCheckSequence(&packet);
		EXPECT_EQ(packet.size, c.size);
	}
}

// Of the six records just the first and fifth may come out. Drain() stops at the first false, so
// this also shows that recv skips unwanted records within one call instead of reporting them as
// the end.
TEST_F(PcapAdapterTest, OnlyFramesForTheGuestComeOutOfTheCapture)
{
	const std::vector<u8> toGuest = UdpFrame(kGuestMAC, kOtherMAC, kPeerIP, kGuestIP, 5, 6);
	std::vector<u8> broadcast = ArpFrame(kBroadcast, kOtherMAC, 1, kOtherMAC, kPeerIP, MAC_Address{}, kGuestIP);
	// Padded before WithFcs() is applied, so the check sequence covers the padding and this
	// 60-byte form is what must come out.
	broadcast.resize(60, 0);
	// With 1400 payload bytes the frame is 1442 long, while its record below is given 1600, and it
	// must not be delivered. The last record's ten 0xFF bytes begin like a broadcast, but are
	// fewer than the 14 of a header.
	std::vector<u8> jumbo = UdpFrame(kGuestMAC, kOtherMAC, kPeerIP, kGuestIP, 5, 6, 1400);
	WritePcapFile(capture.file,
		{
			{toGuest},
			{UdpFrame(kOtherMAC, kGuestMAC, kGuestIP, kPeerIP, 1, 2)},
			{UdpFrame(kGuestMAC, kGuestMAC, kGuestIP, kGuestIP, 1, 2)},
			{jumbo, 1600},
			{WithFcs(broadcast)},
			{std::vector<u8>(10, 0xFF)},
		});
	auto adapter = Open(NetApi::PCAP_Switched);
	const auto frames = Drain(*adapter);
	ASSERT_EQ(frames.size(), 2u);
	EXPECT_EQ(frames[0], toGuest);
	// The padded ARP message comes out at the 60-byte minimum, without its check sequence.
	EXPECT_EQ(frames[1], broadcast);
}

// The length passed as an argument is the one judged, not the buffer's contents: the 13-byte case
// still has 60 bytes behind it and is refused.
TEST_F(PcapAdapterTest, VerifyPktTakesFramesForTheGuestOnly)
{
	auto adapter = Open(NetApi::PCAP_Switched);
	struct Case
	{
		const char* name;
		MAC_Address dst, src;
		int size;
		bool accepted;
	};
	const Case cases[] = {
		{"to the guest", kGuestMAC, kOtherMAC, 60, true},
		{"broadcast", kBroadcast, kOtherMAC, 60, true},
		{"to another station", kOtherMAC, kHostMAC, 60, false},
		{"the guest's own frame back", kBroadcast, kGuestMAC, 60, false},
		{"shorter than a header", kGuestMAC, kOtherMAC, 13, false},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		std::vector<u8> frame = EthHeader(c.dst, c.src, 0x0800);
		frame.resize(60, 0);
		NetPacket packet = Packet(frame);
		// A marker that no case passes as its length. It must survive a refusal, and be replaced
		// by the given length on acceptance.
		packet.size = 1;
		EXPECT_EQ(adapter->VerifyPkt(&packet, c.size), c.accepted);
		EXPECT_EQ(packet.size, c.accepted ? c.size : 1);
	}
}

// A capture without non-blocking mode makes the adapter blocking: its internal servers get a thread
// of their own, which stops with the adapter.
TEST_F(PcapAdapterTest, BlockingCaptureRunsAndStopsTheInternalServerThread)
{
	// Set before the adapter is opened, since the blocking mode is settled when the capture opens.
	capture.nonBlocking = false;
	const ChildOutput child = RunWithLog(
		[&]
		{
			auto adapter = Open(NetApi::PCAP_Bridged);
			const bool blocking = adapter->blocks();
			NetPacket packet;
			const bool delivered = adapter->recv(&packet);
			// Destroyed inside the body, so stopping the thread is part of the test: a destructor
			// that waited forever would never reach the return below.
			adapter.reset();
			return blocking && !delivered ? 0 : 1;
		},
		60);
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_NE(child.output.find("DEV9: Continuing in blocking mode"), std::string::npos) << child.output;
}

// Started from the settings, the receive thread moves captured frames for the guest into the
// controller's receive FIFO; a change of device restarts the adapter, other changes keep it.
TEST_F(PcapAdapterTest, TheReceiveThreadFillsTheReceiveFifo)
{
	// The two wanted frames differ in size, 14 + 28 + 40 = 82 and 14 + 28 + 100 = 142 bytes, so
	// their descriptors cannot be mistaken for each other. The record between them is for another
	// station and must leave no descriptor.
	const std::vector<u8> first = UdpFrame(kGuestMAC, kOtherMAC, kPeerIP, kGuestIP, 5, 6, 40);
	const std::vector<u8> second = UdpFrame(kBroadcast, kOtherMAC, kPeerIP, kGuestIP, 5, 6, 100);
	WritePcapFile(capture.file, {{first}, {UdpFrame(kOtherMAC, kGuestMAC, kGuestIP, kPeerIP, 1, 2)}, {second}});
	EmuConfig.DEV9.EthApi = NetApi::PCAP_Switched;
	InitNet();
	ASSERT_TRUE(nif);
	NetAdapter* const started = nif.get();

	// The frames arrive on another thread, so the count is polled. The deadline keeps a thread
	// that delivers nothing from hanging the test, and the assertion after the loop decides the
	// result either way.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (DEV9read8(SmapReg::RxFifoFrameCnt) < 2 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	ASSERT_EQ(DEV9read8(SmapReg::RxFifoFrameCnt), 2);
	// Receive descriptors are 8 bytes apart with the length at offset 4, so the second frame's
	// length is at base + 12.
	EXPECT_EQ(StoredHalf(SmapReg::RxBdBase + 4), first.size());
	EXPECT_EQ(StoredHalf(SmapReg::RxBdBase + 8 + 4), second.size());
	EXPECT_EQ(std::vector<u8>(dev9.rxFifo, dev9.rxFifo + first.size()), first);
	DEV9async(1);
	EXPECT_EQ(dev9.intrStat & Dev9Intr::SmapRxEnd, Dev9Intr::SmapRxEnd);

	// A full copy taken before the change, because the reconfiguration is handed the old settings
	// and finds the new ones in EmuConfig.
	WexloConfig old = EmuConfig;
	EmuConfig.DEV9.InterceptDHCP = true;
	ReconfigureLiveNet(old);
	EXPECT_EQ(nif.get(), started);
	// The count of opens backs up the pointer check, since a new adapter could be given the old
	// one's address.
	EXPECT_EQ(capture.opens, 1);

	// Taken afresh, so the mode is the only difference this time; the older copy would also still
	// differ in InterceptDHCP.
	old = EmuConfig;
	EmuConfig.DEV9.EthApi = NetApi::PCAP_Bridged;
	ReconfigureLiveNet(old);
	ASSERT_TRUE(nif);
	EXPECT_EQ(capture.opens, 2);
	EXPECT_FALSE(capture.promiscuous);

	// Started again without a stop, the network replaces its adapter and thread.
	InitNet();
	ASSERT_TRUE(nif);
	EXPECT_EQ(capture.opens, 3);

	// Switching Ethernet off through the settings must remove the adapter, not merely leave it
	// idle, hence the check that nif is empty.
	old = EmuConfig;
	EmuConfig.DEV9.EthEnable = false;
	ReconfigureLiveNet(old);
	EXPECT_FALSE(nif);
}
