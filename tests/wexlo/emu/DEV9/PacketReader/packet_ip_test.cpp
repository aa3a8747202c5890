// IPv4 packets: parsing with options and padding, building with header length and checksum, clones,
// and the Internet checksum against RFC 1071.
#include "packet_fixtures.h"

#include "tests/common/log_capture.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"

#include <gtest/gtest.h>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace quorel::testing::packets;

namespace
{

	// Sizes the buffer from GetLength, which covers header, padded options and payload, so the
	// write has exactly the room it needs.
	Bytes Written(IP_Packet& packet)
	{
		Bytes out(static_cast<std::size_t>(packet.GetLength()));
		int offset = 0;
		EXPECT_TRUE(packet.WriteBytes(out.data(), &offset, static_cast<int>(out.size())));
		return out;
	}

	// Counts matches anywhere in the text, moving on one character after a hit.
	int Count(const std::string& text, const std::string& what)
	{
		int count = 0;
		for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
			++count;
		return count;
	}

} // namespace

TEST(InternetChecksum, AgreesWithRfc1071OnEveryLengthIncludingOddOnes)
{
	Bytes bytes;
	// A fixed seed gives the same bytes on each run. Bits 16 to 23 are taken because the low bits
	// of this kind of generator repeat after short periods.
	std::uint32_t seed = 0x1234567;
	for (int i = 0; i < 301; ++i)
	{
		seed = seed * 1103515245 + 12345;
		bytes.push_back(static_cast<u8>(seed >> 16));
	}
	// All 0xFF words make the sum carry on every addition.
	Bytes ones(64, 0xFF);
	for (const Bytes* data : {&bytes, &ones})
	{
		for (int length : {0, 1, 2, 3, 19, 20, 64, 255, 300, 301})
		{
			// The run of 0xFF has 64 bytes, so lengths 255 and up apply to the generated bytes
			// alone.
			if (length > static_cast<int>(data->size()))
				continue;
			SCOPED_TRACE(length);
			EXPECT_EQ(IP_Packet::InternetChecksum(data->data(), length), Rfc1071(data->data(), length));
		}
	}
	// An empty sum is 0, whose complement is 0xFFFF. A lone byte counts as the high half of a
	// word: 0x3C becomes 0x3C00, and the result is 0xC3FF.
	EXPECT_EQ(IP_Packet::InternetChecksum(bytes.data(), 0), 0xFFFF);
	const u8 one = 0x3C;
	EXPECT_EQ(IP_Packet::InternetChecksum(&one, 1), static_cast<u16>(~(0x3C << 8)));
}

TEST(IP_Packet, BuiltUdpPacketHasTotalLength120ProtocolUdpTtlZeroAndAValidChecksum)
{
	// 92 data bytes + 8 of UDP header + 20 of IPv4 header = 120. The time to live is not set
	// anywhere here, so byte 8 must be 0.
	auto* udp = new UDP::UDP_Packet(new PayloadData(92));
	udp->sourcePort = 68;
	udp->destinationPort = 67;
	IP_Packet packet(udp);
	packet.sourceIP = IP_Address{{192, 0, 2, 1}};
	packet.destinationIP = IP_Address{{255, 255, 255, 255}};
	const Bytes bytes = Written(packet);

	ASSERT_EQ(bytes.size(), 120u);
	EXPECT_EQ(bytes[0], 0x45);
	EXPECT_EQ(Get16(&bytes[2]), 120);
	EXPECT_EQ(bytes[8], 0);
	EXPECT_EQ(bytes[9], 17);
	// Summing a header together with its correct checksum gives 0xFFFF, so the complement is 0.
	EXPECT_EQ(IP_Packet::InternetChecksum(bytes.data(), 20), 0);
	EXPECT_EQ(Rfc1071(bytes.data(), 20), 0);
	Bytes zeroed(bytes.begin(), bytes.begin() + 20);
	zeroed[10] = zeroed[11] = 0;
	EXPECT_EQ(Get16(&bytes[10]), Rfc1071(zeroed));

	IP_Packet parsed(bytes.data(), static_cast<int>(bytes.size()));
	ASSERT_TRUE(parsed.IsValid());
	EXPECT_TRUE(parsed.VerifyChecksum());
	EXPECT_EQ(parsed.GetPayload()->GetLength(), 100);
	// VerifyChecksum must work from the packet's current fields, not from the received bytes, for
	// this change to be noticed.
	parsed.identification ^= 1;
	EXPECT_FALSE(parsed.VerifyChecksum());
}

TEST(IP_Packet, ThreeNopOptionsMakeA24ByteHeaderWithOnePadByte)
{
	IP_Packet packet(new IP_PayloadData(4, 0xFD));
	for (int i = 0; i < 3; ++i)
		packet.options.push_back(new IPopNOP());
	// Three one-byte options round up to 4, so the header is 24 bytes and the packet 24 + 4 = 28.
	// Byte 0 is then 0x46: version 4, six words.
	EXPECT_EQ(packet.GetLength(), 28);
	EXPECT_EQ(packet.GetHeaderLength(), 24);
	const Bytes bytes = Written(packet);
	EXPECT_EQ(bytes[0], 0x46);
	EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.begin() + 24), (Bytes{1, 1, 1, 0}));
	EXPECT_EQ(bytes[9], 0xFD);
	EXPECT_EQ(Rfc1071(bytes.data(), 24), 0);
}

TEST(IP_Packet, OptionsEndAtEndAndThePayloadStillStartsAtTheHeaderLength)
{
	// NOP, END, then bytes that would read as a Router Alert if parsing went on.
	Bytes bytes = Ipv4Header(0xFD, 32, {1, 0, 148, 4, 0, 0, 0, 0});
	Append(bytes, {0xD0, 0xD1, 0xD2, 0xD3});
	// Must come after the other header bytes are final, and while the checksum field is still 0 as
	// Ipv4Header left it.
	Put16(bytes, 10, Rfc1071(bytes.data(), 28));
	IP_Packet packet(bytes.data(), static_cast<int>(bytes.size()));
	ASSERT_TRUE(packet.IsValid());
	// The NOP is kept; END stops the parsing and is not stored as an option.
	ASSERT_EQ(packet.options.size(), 1u);
	EXPECT_EQ(packet.options[0]->GetCode(), 1);
	EXPECT_EQ(packet.GetHeaderLength(), 28);
	auto* payload = static_cast<IP_PayloadPtr*>(packet.GetPayload());
	// The payload position comes from the header-length nibble, 7 * 4 = 28, and not from offset 22
	// where option parsing stopped.
	EXPECT_EQ(payload->data, bytes.data() + 28);
	EXPECT_EQ(payload->length, 4);
	EXPECT_EQ(payload->GetProtocol(), 0xFD);

	// A header padded with zeros after its END checks over the header length it came with.
	Bytes padded = Ipv4Header(0xFD, 32, {1, 0, 0, 0, 0, 0, 0, 0});
	Append(padded, {0xD0, 0xD1, 0xD2, 0xD3});
	Put16(padded, 10, Rfc1071(padded.data(), 28));
	IP_Packet zeroPadded(padded.data(), static_cast<int>(padded.size()));
	// The one stored NOP would rebuild as a 24-byte header starting 0x46, not the received 0x47,
	// and the sum would no longer agree.
	EXPECT_TRUE(zeroPadded.VerifyChecksum());
}

TEST(IP_Packet, EthernetPaddingAfterThePacketIsLeftOut)
{
	Bytes bytes = Ipv4Header(17, 28);
	Append(bytes, {0, 1, 0, 2, 0, 8, 0, 0});
	// Pads to 46 bytes, the smallest Ethernet payload. The total length of 28 decides where the
	// packet ends, so the 18 bytes of 0xAA are ignored.
	bytes.resize(46, 0xAA);
	IP_Packet packet(bytes.data(), static_cast<int>(bytes.size()));
	ASSERT_TRUE(packet.IsValid());
	EXPECT_EQ(packet.GetPayload()->GetLength(), 8);
	EXPECT_EQ(packet.GetLength(), 28);
}

TEST(IP_Packet, ShortBytesShortenThePayloadWithALogLineUnlessQuotedByIcmp)
{
	for (const bool fromICMP : {false, true})
	{
		SCOPED_TRACE(fromICMP);
		const auto child = quorel::testing::RunWithLog(
			[fromICMP]
			{
				Bytes bytes = Ipv4Header(17, 100);
				// The header promises 100 bytes but 48 are present, leaving 48 - 20 = 28 of
				// payload. ICMP errors commonly quote just the start of a packet, so that case
				// must not log.
				bytes.resize(48, 0x55);
				IP_Packet packet(bytes.data(), static_cast<int>(bytes.size()), fromICMP);
				return packet.IsValid() && packet.GetPayload()->GetLength() == 28 ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_EQ(Count(child.output, "DEV9: IP_Packet: Unexpected Length"), fromICMP ? 0 : 1) << child.output;
	}
}

TEST(IP_Packet, CloneWritesTheSameBytesOptionsIncluded)
{
	// Router Alert, an unknown option of 3 bytes, NOP: 8 bytes of options.
	Bytes bytes = Ipv4Header(6, 32, {148, 4, 0x12, 0x34, 0x88, 3, 0x77, 1});
	Append(bytes, {0xC0, 0xC1, 0xC2, 0xC3});
	std::unique_ptr<IP_Packet> clone;
	Bytes original;
	{
		IP_Packet packet(bytes.data(), static_cast<int>(bytes.size()));
		ASSERT_TRUE(packet.IsValid());
		ASSERT_EQ(packet.options.size(), 3u);
		EXPECT_EQ(static_cast<IPopRouterAlert*>(packet.options[0])->value, 0x1234);
		EXPECT_EQ(packet.options[1]->GetCode(), 0x88);
		// The length includes the code and length bytes, so 3 means a single data byte, 0x77.
		EXPECT_EQ(packet.options[1]->GetLength(), 3);
		clone.reset(packet.Clone());
		original = Written(packet);
	}
	// Overwrites the source instead of freeing it, so a clone still pointing there would write
	// zeros and differ.
	bytes.assign(bytes.size(), 0);
	EXPECT_EQ(Written(*clone), original);
	// What was written is the received packet with its checksum filled in.
	EXPECT_EQ(Bytes(original.begin() + 20, original.begin() + 28), (Bytes{148, 4, 0x12, 0x34, 0x88, 3, 0x77, 1}));
	EXPECT_EQ(Rfc1071(original.data(), 28), 0);
	EXPECT_EQ(original[8], 64);
}

TEST(IP_Packet, WriteBytesRefusesTooLittleRoomAndHeadersItCannotEncode)
{
	IP_Packet packet(new IP_PayloadData(10, 17));
	Bytes out(30, 0x33);
	int offset = 0;
	// The packet needs 20 + 10 = 30 bytes. With 29 it must fail before writing anything, leaving
	// both offset and buffer as they were.
	EXPECT_FALSE(packet.WriteBytes(out.data(), &offset, 29));
	EXPECT_EQ(offset, 0);
	EXPECT_EQ(out, Bytes(30, 0x33));
	offset = 0;
	EXPECT_TRUE(packet.WriteBytes(out.data(), &offset, 30));
	EXPECT_EQ(offset, 30);

	// Eleven Router Alerts need a 64-byte header, which the length nibble cannot say.
	for (int i = 0; i < 11; ++i)
		packet.options.push_back(new IPopRouterAlert(0));
	// 20 + 11 * 4 = 64 exceeds the 60 bytes that nibble 15 can express. The buffer is far larger
	// than the packet, so lack of room cannot be the cause of the refusal.
	Bytes wide(200, 0x33);
	offset = 0;
	EXPECT_FALSE(packet.WriteBytes(wide.data(), &offset, 200));
	EXPECT_EQ(wide, Bytes(200, 0x33));
}
