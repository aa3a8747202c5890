// Bytes that do not hold together are refused, each with one log line, without reading outside them
// (the rows run from heap copies of exactly their bytes, so a sanitizer build sees any stray read).
#include "packet_fixtures.h"

#include "tests/common/log_capture.h"
#include "wexlo/emu/DEV9/PacketReader/ARP/ARP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/ARP/ARP_PacketEditor.h"
#include "wexlo/emu/DEV9/PacketReader/EthernetFrame.h"
#include "wexlo/emu/DEV9/PacketReader/EthernetFrameEditor.h"
#include "wexlo/emu/DEV9/PacketReader/IP/ICMP/ICMP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/TCP/TCP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace quorel::testing::packets;

namespace
{

	// Selects the parser that Refused runs a row through.
	enum class Layer
	{
		Frame,
		FrameEditor,
		Arp,
		Ip,
		Udp,
		Tcp,
		Icmp
	};

	struct Row
	{
		const char* name;
		Layer layer;
		Bytes bytes;
		// Start of the expected log line; CountLines matches it from the beginning of a line, so
		// the rest of the message may vary.
		const char* line;
		std::optional<int> frameSize = {}; // for the frame layers: the size the packet claims, when not its bytes' count
	};

	// The high nibble of dataOffsetByte is the header length in 32-bit words: 0x40 says 16 bytes,
	// 0x50 says 20, 0x60 says 24. It is not derived from the options, so Tcp(0x60) without any
	// claims four bytes that are not there.
	Bytes Tcp(int dataOffsetByte, const Bytes& options = {})
	{
		Bytes bytes{0, 80, 0, 81, 0, 0, 0, 1, 0, 0, 0, 0, static_cast<u8>(dataOffsetByte), 0x02, 0x10, 0, 0, 0, 0, 0};
		Append(bytes, options);
		return bytes;
	}

	// Parses the row's bytes from a heap block of exactly their size; true when the layer refused them.
	bool Refused(const Row& row)
	{
		const std::size_t count = row.bytes.size();
		std::unique_ptr<u8[]> exact(new u8[count ? count : 1]);
		std::memcpy(exact.get(), row.bytes.data(), count);
		const int size = static_cast<int>(count);

		switch (row.layer)
		{
			case Layer::Frame:
			case Layer::FrameEditor:
			{
				// Frame layers read from a whole NetPacket, whose tail PacketOf fills with 0xEE;
				// the exact block serves the other layers.
				auto packet = PacketOf(row.bytes);
				// Set after PacketOf so that the claimed size can disagree with the bytes, as in
				// the -5 and 4096 rows.
				packet->size = row.frameSize.value_or(size);
				if (row.layer == Layer::Frame)
				{
					EthernetFrame frame(packet.get());
					// A refused frame still hands out a payload object of length 0, so callers can
					// use it without a null check.
					return !frame.IsValid() && frame.GetPayload()->GetLength() == 0;
				}
				EthernetFrameEditor editor(packet.get());
				// The ARP editor is laid over the empty payload of a refused frame. It must give
				// null addresses and stay silent, since the row allows a single DEV9 line and the
				// frame's own message is that line.
				ARP::ARP_PacketEditor arp(editor.GetPayload());
				return !editor.IsValid() && editor.GetProtocol() == 0 && arp.TargetProtocolAddress() == nullptr;
			}
			case Layer::Arp:
			{
				ARP::ARP_Packet arp(exact.get(), size);
				PayloadPtrEditor view(exact.get(), size);
				ARP::ARP_PacketEditor editor(&view);
				// A refused ARP_Packet reports just its 8 fixed bytes. The packet and the editor
				// see the same bytes, yet one log line is allowed for both together.
				return !arp.IsValid() && arp.GetLength() == 8 && !editor.IsValid() && editor.TargetProtocolAddress() == nullptr;
			}
			case Layer::Ip:
			{
				IP_Packet packet(exact.get(), size);
				// Options read before the bad one must be dropped too: {1, 1, 68, 1} holds two
				// good NOPs ahead of the failure.
				return !packet.IsValid() && packet.GetPayload()->GetLength() == 0 && packet.options.empty();
			}
			case Layer::Udp:
			{
				UDP::UDP_Packet udp(exact.get(), size);
				return !udp.IsValid() && udp.GetPayload()->GetLength() == 0;
			}
			case Layer::Tcp:
			{
				TCP::TCP_Packet tcp(exact.get(), size);
				return !tcp.IsValid() && tcp.GetPayload()->GetLength() == 0 && tcp.options.empty();
			}
			case Layer::Icmp:
			{
				ICMP::ICMP_Packet icmp(exact.get(), size);
				return !icmp.IsValid() && icmp.GetPayload()->GetLength() == 0;
			}
		}
		// Reached for a layer value without a case above; it counts as not refused, so the row
		// would fail.
		return false;
	}

	// Counts the lines that begin with prefix; a match further along a line does not count. A last
	// line without a newline is included, and empty text gives 0.
	int CountLines(const std::string& text, const std::string& prefix)
	{
		int count = 0;
		std::size_t start = 0;
		while (start < text.size())
		{
			std::size_t end = text.find('\n', start);
			if (end == std::string::npos)
				end = text.size();
			if (text.compare(start, prefix.size(), prefix) == 0)
				++count;
			start = end + 1;
		}
		return count;
	}

} // namespace

TEST(HostilePackets, EachMalformedHeaderIsRefusedWithOneLogLine)
{
	const Bytes arpHeader{0, 1, 8, 0, 6, 4, 0, 1};
	Bytes arpShort = arpHeader;
	// Address sizes 6 and 4 call for 28 bytes, so 27 is one short.
	arpShort.resize(27, 0);

	Bytes ipPast = Ipv4Header(17, 60);
	// Nibble 15 declares a 60-byte header. The total length of 60 agrees with it, so what fails is
	// the 40 bytes actually present.
	ipPast[0] = 0x4F;
	ipPast.resize(40, 0);
	Bytes ipNibble = Ipv4Header(17, 40);
	// Nibble 4 declares 16 bytes, below the 20-byte minimum, while the total length matches the 40
	// bytes held.
	ipNibble[0] = 0x44;
	ipNibble.resize(40, 0);

	// Option rows use a 24-byte header, leaving four option bytes. In {1, 7, 5, 0} option 7 claims
	// 5 bytes where 3 remain, and in {1, 1, 1, 148} the code sits in the last byte, with no place
	// for its length. A new row should break one rule at a time, because the test accepts one line
	// per row.
	const std::vector<Row> rows = {
		{"frame shorter than its header", Layer::Frame, Bytes(13, 0x01), "DEV9: EthernetFrame: Frame of 13 bytes"},
		{"frame with a negative size", Layer::Frame, EthernetHeader(0x0800), "DEV9: EthernetFrame: Frame of -5 bytes", -5},
		{"frame larger than its buffer", Layer::Frame, EthernetHeader(0x0800), "DEV9: EthernetFrame: Frame of 4096 bytes", 4096},
		{"edited frame shorter than its header", Layer::FrameEditor, Bytes(5, 0x01), "DEV9: EthernetFrame: Frame of 5 bytes"},
		{"ARP shorter than its header", Layer::Arp, Bytes{0, 1, 8, 0, 6}, "DEV9: ARP_Packet: 5 bytes"},
		{"ARP shorter than its addresses", Layer::Arp, arpShort, "DEV9: ARP_Packet: 27 bytes do not hold the 28-byte"},
		{"IPv4 shorter than 20 bytes", Layer::Ip, Bytes(19, 0x45), "DEV9: IP_Packet: 19 bytes"},
		{"IPv4 header-length nibble below 5", Layer::Ip, ipNibble, "DEV9: IP_Packet: Header length 16 is below 20"},
		{"IPv4 header past the bytes", Layer::Ip, ipPast, "DEV9: IP_Packet: Header length 60 runs past"},
		{"IPv4 total length below the header", Layer::Ip, Ipv4Header(17, 19), "DEV9: IP_Packet: Total length 19"},
		{"IPv4 option length 0", Layer::Ip, Ipv4Header(17, 24, {7, 0, 0, 0}), "DEV9: IP_Packet: Option length 0 is below 2"},
		{"IPv4 option length 1", Layer::Ip, Ipv4Header(17, 24, {1, 1, 68, 1}), "DEV9: IP_Packet: Option length 1 is below 2"},
		{"IPv4 option past the header", Layer::Ip, Ipv4Header(17, 24, {1, 7, 5, 0}),
			"DEV9: IP_Packet: Option of length 5 runs past"},
		{"IPv4 option without its length byte", Layer::Ip, Ipv4Header(17, 24, {1, 1, 1, 148}),
			"DEV9: IP_Packet: Option 148 has no length"},
		{"UDP shorter than its header", Layer::Udp, Bytes{0, 1, 0, 2, 0, 8, 0}, "DEV9: UDP_Packet: 7 bytes"},
		{"UDP length below 8", Layer::Udp, Bytes{0, 1, 0, 2, 0, 7, 0, 0, 9}, "DEV9: UDP_Packet: Length 7 is below 8"},
		{"TCP shorter than its header", Layer::Tcp, Bytes(19, 0x50), "DEV9: TCP_Packet: 19 bytes"},
		{"TCP header length below 20", Layer::Tcp, Tcp(0x40), "DEV9: TCP_Packet: Header length 16 is below 20"},
		{"TCP header past the data", Layer::Tcp, Tcp(0x60), "DEV9: TCP_Packet: Header length 24 runs past"},
		{"TCP option length 0", Layer::Tcp, Tcp(0x60, {2, 0, 0, 0}), "DEV9: TCP_Packet: Option length 0 is below 2"},
		{"TCP option past the header", Layer::Tcp, Tcp(0x60, {1, 8, 10, 0}), "DEV9: TCP_Packet: Option of length 10 runs past"},
		{"TCP option without its length byte", Layer::Tcp, Tcp(0x60, {1, 1, 1, 2}), "DEV9: TCP_Packet: Option 2 has no length"},
		{"ICMP shorter than 8 bytes", Layer::Icmp, Bytes{8, 0, 0, 0, 0, 1, 0}, "DEV9: ICMP_Packet: 7 bytes"},
	};

	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		const auto child = quorel::testing::RunWithLog([&row] { return Refused(row) ? 0 : 1; });
		EXPECT_EQ(child.exitCode, 0) << child.output;
		// The two counts work together: the expected line occurs once, and no other DEV9 line
		// occurs beside it.
		EXPECT_EQ(CountLines(child.output, row.line), 1) << child.output;
		EXPECT_EQ(CountLines(child.output, "DEV9: "), 1) << child.output;
	}
}

TEST(HostilePackets, ArpEditorOverTooFewBytesGivesNoAddresses)
{
	Bytes bytes{0, 1, 8, 0, 6, 4, 0, 1};
	bytes.resize(27, 0);
	PayloadPtrEditor view(bytes.data(), static_cast<int>(bytes.size()));
	ARP::ARP_PacketEditor editor(&view);
	EXPECT_FALSE(editor.IsValid());
	EXPECT_EQ(editor.SenderHardwareAddress(), nullptr);
	EXPECT_EQ(editor.TargetProtocolAddress(), nullptr);
	// The 28th byte completes the message. Growing the vector may move its storage, so the view's
	// data pointer has to be refreshed along with its length.
	bytes.push_back(0);
	view.length = static_cast<int>(bytes.size());
	view.data = bytes.data();
	// The same editor turns valid without being rebuilt, so it must consult the view on each call
	// instead of keeping an earlier verdict.
	EXPECT_TRUE(editor.IsValid());
	EXPECT_EQ(editor.TargetProtocolAddress(), bytes.data() + 24);
}
