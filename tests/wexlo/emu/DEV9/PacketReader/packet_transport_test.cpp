// ICMP, UDP and TCP segments: lengths, header length and data offset with padding, options, flags,
// clones, and pseudo-header checksums against RFC 1071.
#include "packet_fixtures.h"

#include "wexlo/emu/DEV9/PacketReader/EthernetFrame.h"
#include "wexlo/emu/DEV9/PacketReader/IP/ICMP/ICMP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/TCP/TCP_Options.h"
#include "wexlo/emu/DEV9/PacketReader/IP/TCP/TCP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"

#include <gtest/gtest.h>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace quorel::testing::packets;

namespace
{

	// ExpectedChecksum spells out these two addresses as bytes in its pseudo-header, so a change
	// here must be made there as well.
	const IP_Address source{{10, 0, 0, 2}};
	const IP_Address destination{{192, 0, 2, 1}};

	// Besides returning the bytes, checks that WriteBytes moves the offset by exactly what
	// GetLength promised.
	Bytes Written(IP_Payload& segment)
	{
		Bytes out(static_cast<std::size_t>(segment.GetLength()));
		int offset = 0;
		EXPECT_TRUE(segment.WriteBytes(out.data(), &offset, static_cast<int>(out.size())));
		EXPECT_EQ(offset, static_cast<int>(out.size()));
		return out;
	}

	// RFC 1071 over the pseudo-header and the segment as written with its checksum field zeroed.
	u16 ExpectedChecksum(Bytes segment, int checksumAt, u8 protocol)
	{
		// The segment is passed by value, so clearing the checksum field leaves the caller's bytes
		// intact.
		segment[checksumAt] = segment[checksumAt + 1] = 0;
		Bytes all{10, 0, 0, 2, 192, 0, 2, 1, 0, protocol};
		// The pseudo-header carries the true segment length, taken before any padding: a 13-byte
		// segment is summed with 13, not 14.
		all.push_back(static_cast<u8>(segment.size() >> 8));
		all.push_back(static_cast<u8>(segment.size()));
		Append(all, segment);
		if (all.size() % 2)
			all.push_back(0);
		return Rfc1071(all);
	}

	// The PayloadData must copy the bytes, because callers pass temporaries that are gone before
	// the segment is written.
	PayloadData* DataOf(const Bytes& bytes)
	{
		return new PayloadData(bytes.data(), static_cast<int>(bytes.size()));
	}

	// The options take 4 + 1 + 3 + 1 + 1 + 10 = 20 bytes, so the header comes to 40 without
	// padding. The caller takes over the returned packet.
	TCP::TCP_Packet* SynWithAllOptions()
	{
		auto* tcp = new TCP::TCP_Packet(new PayloadData(0));
		tcp->sourcePort = 49152;
		tcp->destinationPort = 80;
		tcp->sequenceNumber = 0x01020304;
		tcp->windowSize = 0xFAF0;
		tcp->SetSYN(true);
		tcp->options = {new TCP::TCPopMSS(1460), new TCP::TCPopNOP(), new TCP::TCPopWS(7), new TCP::TCPopNOP(),
			new TCP::TCPopNOP(), new TCP::TCPopTS(0x11223344, 0)};
		return tcp;
	}

} // namespace

TEST(UDP_Packet, FiveBytePayloadGivesLength13AndAChecksumOverOnePadByte)
{
	UDP::UDP_Packet udp(DataOf({'h', 'e', 'l', 'l', 'o'}));
	udp.sourcePort = 1234;
	udp.destinationPort = 53;
	EXPECT_EQ(udp.GetLength(), 13);
	// Stores the result in the checksum field. It must run before Written, because a UDP segment
	// written on its own sends out whatever value the field holds.
	udp.CalculateChecksum(source, destination);
	const Bytes bytes = Written(udp);
	EXPECT_EQ(Get16(&bytes[4]), 13);
	EXPECT_EQ(udp.checksum, ExpectedChecksum(bytes, 6, 17));
	EXPECT_TRUE(udp.VerifyChecksum(source, destination));
	// The destination address is part of the sum through the pseudo-header, so the same segment
	// fails for another address.
	EXPECT_FALSE(udp.VerifyChecksum(source, IP_Address{{192, 0, 2, 2}}));
}

TEST(UDP_Packet, LengthFieldSmallerThanTheBytesKeepsOnlyItsPayload)
{
	// The length field says 10 while 12 bytes are supplied, so 10 - 8 = 2 payload bytes remain and
	// the last two are dropped.
	Bytes bytes{0x04, 0xD2, 0x00, 0x35, 0x00, 0x0A, 0x00, 0x00, 0xA1, 0xA2, 0xA3, 0xA4};
	UDP::UDP_Packet udp(bytes.data(), static_cast<int>(bytes.size()));
	ASSERT_TRUE(udp.IsValid());
	EXPECT_EQ(udp.sourcePort, 1234);
	EXPECT_EQ(udp.destinationPort, 53);
	EXPECT_EQ(udp.GetPayload()->GetLength(), 2);
	EXPECT_EQ(Written(udp), Bytes(bytes.begin(), bytes.begin() + 10));
}

TEST(TCP_Packet, SynWithEveryOptionHasA40ByteHeaderAndDataOffsetA0)
{
	std::unique_ptr<TCP::TCP_Packet> tcp(SynWithAllOptions());
	tcp->dataOffsetByte = 0x0F; // bit 0 survives, bits 1-3 are cleared
	// GetLength also refreshes headerLength and dataOffsetByte from the options, so it has to run
	// before either is read. 40 / 4 = 10 goes into the high nibble, turning 0x0F into 0xA1.
	EXPECT_EQ(tcp->GetLength(), 40);
	EXPECT_EQ(tcp->headerLength, 40);
	EXPECT_EQ(tcp->dataOffsetByte, 0xA1);
	tcp->dataOffsetByte = 0;
	// Called for that side effect alone.
	tcp->GetLength();
	EXPECT_EQ(tcp->dataOffsetByte, 0xA0);

	const Bytes bytes = Written(*tcp);
	// The checksum bytes stay 0 because nothing has calculated one, and writing a TCP segment by
	// itself does not fill it in.
	Bytes expected{0xC0, 0x00, 0x00, 0x50, 1, 2, 3, 4, 0, 0, 0, 0, 0xA0, 0x02, 0xFA, 0xF0, 0, 0, 0, 0};
	Append(expected, {2, 4, 0x05, 0xB4, 1, 3, 3, 7, 1, 1, 8, 10, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0});
	EXPECT_EQ(bytes, expected);

	TCP::TCP_Packet parsed(bytes.data(), static_cast<int>(bytes.size()));
	ASSERT_TRUE(parsed.IsValid());
	// NOPs are kept as options of their own, which is why MSS, WS and TS sit at indexes 0, 2 and
	// 5.
	ASSERT_EQ(parsed.options.size(), 6u);
	EXPECT_EQ(static_cast<TCP::TCPopMSS*>(parsed.options[0])->maxSegmentSize, 1460);
	EXPECT_EQ(static_cast<TCP::TCPopWS*>(parsed.options[2])->windowScale, 7);
	EXPECT_EQ(static_cast<TCP::TCPopTS*>(parsed.options[5])->senderTimeStamp, 0x11223344u);
	EXPECT_EQ(parsed.GetPayload()->GetLength(), 0);
}

TEST(TCP_Packet, SevenBytesOfOptionsArePaddedToA28ByteHeader)
{
	TCP::TCP_Packet tcp(DataOf({0xDA, 0xDB}));
	tcp.options = {new TCP::TCPopMSS(536), new TCP::TCPopWS(2)};
	// 4 + 3 = 7 option bytes round up to 8, so the header is 28 bytes, the offset byte 0x70 (seven
	// words), and two data bytes make 30. The filler is a single 0 placed before the data.
	EXPECT_EQ(tcp.GetLength(), 30);
	EXPECT_EQ(tcp.headerLength, 28);
	EXPECT_EQ(tcp.dataOffsetByte, 0x70);
	const Bytes bytes = Written(tcp);
	EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.end()), (Bytes{2, 4, 0x02, 0x18, 3, 3, 2, 0, 0xDA, 0xDB}));
}

TEST(TCP_Packet, FlagSettersChangeOnlyTheirOwnBit)
{
	TCP::TCP_Packet tcp(new PayloadData(0));
	tcp.flags = 0x12;
	tcp.SetACK(false);
	EXPECT_EQ(tcp.flags, 0x02);

	using Setter = void (TCP::TCP_Packet::*)(bool);
	using Getter = bool (TCP::TCP_Packet::*)() const;
	// Pairs a flag's setter and getter with its bit, so one loop can test them all.
	struct Flag
	{
		Setter set;
		Getter get;
		u8 bit;
	};
	const Flag flags[] = {{&TCP::TCP_Packet::SetFIN, &TCP::TCP_Packet::GetFIN, 0x01},
		{&TCP::TCP_Packet::SetSYN, &TCP::TCP_Packet::GetSYN, 0x02}, {&TCP::TCP_Packet::SetRST, &TCP::TCP_Packet::GetRST, 0x04},
		{&TCP::TCP_Packet::SetPSH, &TCP::TCP_Packet::GetPSH, 0x08}, {&TCP::TCP_Packet::SetACK, &TCP::TCP_Packet::GetACK, 0x10},
		{&TCP::TCP_Packet::SetURG, &TCP::TCP_Packet::GetURG, 0x20}};
	for (const Flag& f : flags)
	{
		SCOPED_TRACE(int(f.bit));
		tcp.flags = 0;
		(tcp.*f.set)(true);
		EXPECT_EQ(tcp.flags, f.bit);
		EXPECT_TRUE((tcp.*f.get)());
		// Starting from 0xFF shows that clearing leaves the other seven bits set, including the
		// two that have no row in this table. For RST the result is 0xFB.
		tcp.flags = 0xFF;
		(tcp.*f.set)(false);
		EXPECT_EQ(tcp.flags, 0xFF & ~f.bit);
		EXPECT_FALSE((tcp.*f.get)());
	}
}

TEST(TransportSegments, ClonesWriteTheSameBytesWithoutRecomputing)
{
	// A UDP datagram and a TCP segment as received, their checksums deliberately wrong, the TCP header
	// ending its options (MSS, WS) with END before a 32-byte header length.
	Bytes udpBytes{0x00, 0x44, 0x00, 0x43, 0x00, 0x0B, 0xBE, 0xEF, 1, 2, 3};
	// 0x81 declares eight words, 32 bytes, and has its lowest bit set. MSS and WS would rebuild as
	// a 28-byte header, so the clone must keep the received length and that low bit for its bytes
	// to match.
	Bytes tcpBytes{0x00, 0x50, 0xC0, 0x00, 0, 0, 0, 9, 0, 0, 0, 7, 0x81, 0x18, 0x10, 0x00, 0xBE, 0xEF, 0, 0};
	Append(tcpBytes, {2, 4, 0x05, 0xB4, 3, 3, 0, 0, 0, 0, 0, 0, 0x51, 0x52});

	std::unique_ptr<IP_Payload> udpClone;
	std::unique_ptr<IP_Payload> tcpClone;
	{
		UDP::UDP_Packet udp(udpBytes.data(), static_cast<int>(udpBytes.size()));
		TCP::TCP_Packet tcp(tcpBytes.data(), static_cast<int>(tcpBytes.size()));
		ASSERT_TRUE(udp.IsValid());
		ASSERT_TRUE(tcp.IsValid());
		EXPECT_EQ(tcp.headerLength, 32);
		EXPECT_EQ(tcp.options.size(), 2u);
		udpClone.reset(udp.Clone());
		tcpClone.reset(tcp.Clone());
	}
	// Copied before the sources are cleared below, as these are what the clones are compared with.
	const Bytes received[] = {udpBytes, tcpBytes};
	udpBytes.assign(udpBytes.size(), 0);
	tcpBytes.assign(tcpBytes.size(), 0);

	u8 out[64];
	int offset = 0;
	// The buffer is larger than either segment, so the offset is what tells how many bytes were
	// written: 11 for UDP, 34 for TCP.
	ASSERT_TRUE(udpClone->WriteBytes(out, &offset, sizeof(out)));
	EXPECT_EQ(Bytes(out, out + offset), received[0]);
	offset = 0;
	ASSERT_TRUE(tcpClone->WriteBytes(out, &offset, sizeof(out)));
	EXPECT_EQ(Bytes(out, out + offset), received[1]);
}

TEST(TransportSegments, CalculatedChecksumsVerifyAndMatchRfc1071)
{
	auto* udp = new UDP::UDP_Packet(DataOf({1, 2, 3, 4, 5, 6, 7}));
	udp->sourcePort = 5000;
	udp->destinationPort = 6000;
	auto* icmp = new ICMP::ICMP_Packet(DataOf({'p', 'i', 'n', 'g', '!'}));
	icmp->type = 8;
	// Puts the identifier and sequence number into the ICMP header's data bytes before the
	// checksum is calculated, since the sum covers them.
	ICMP::ICMP_HeaderDataIdentifier(0xBEEF, 3).WriteHeaderData(icmp->headerData);
	auto* tcp = SynWithAllOptions();
	struct Case
	{
		IP_Payload* segment;
		// Offset of the checksum field within the segment; it differs by protocol.
		int checksumAt;
	};
	for (const Case c : {Case{udp, 6}, Case{icmp, 2}, Case{tcp, 16}})
	{
		// Takes over the raw pointer, so each segment is released at the end of its pass through
		// the loop.
		std::unique_ptr<IP_Payload> owned(c.segment);
		SCOPED_TRACE(int(c.segment->GetProtocol()));
		c.segment->CalculateChecksum(source, destination);
		EXPECT_TRUE(c.segment->VerifyChecksum(source, destination));
		Bytes bytes = Written(*c.segment);
		const u16 stored = Get16(&bytes[c.checksumAt]);
		// Protocol 1 is ICMP, whose checksum covers the message alone, without a pseudo-header.
		// The other two go through ExpectedChecksum.
		if (c.segment->GetProtocol() == 1)
		{
			bytes[2] = bytes[3] = 0;
			EXPECT_EQ(stored, Rfc1071(bytes));
		}
		else
		{
			EXPECT_EQ(stored, ExpectedChecksum(bytes, c.checksumAt, c.segment->GetProtocol()));
		}
	}
}

TEST(TransportSegments, FrameBuiltDownToTcpParsesBackWithValidChecksums)
{
	// No checksum is calculated by hand in this test. Both verify after parsing, so writing the IP
	// packet must fill in its own and that of the segment it carries, using the addresses set
	// below.
	auto* tcp = SynWithAllOptions();
	auto* ip = new IP_Packet(tcp);
	ip->sourceIP = source;
	ip->destinationIP = destination;
	ip->timeToLive = 64;
	EthernetFrame frame(ip);
	frame.protocol = static_cast<u16>(EtherType::IPv4);
	NetPacket packet{};
	ASSERT_TRUE(frame.WritePacket(&packet));
	EXPECT_EQ(packet.size, 14 + 20 + 40);

	EthernetFrame parsed(&packet);
	ASSERT_TRUE(parsed.IsValid());
	// Both payload casts give views into packet.buffer, not copies, so packet has to outlive them.
	// The corruption step further down relies on this.
	auto* body = static_cast<PayloadPtr*>(parsed.GetPayload());
	IP_Packet parsedIp(body->data, body->length);
	ASSERT_TRUE(parsedIp.IsValid());
	EXPECT_TRUE(parsedIp.VerifyChecksum());
	EXPECT_EQ(parsedIp.protocol, 6);
	EXPECT_EQ(parsedIp.timeToLive, 64);
	auto* segment = static_cast<IP_PayloadPtr*>(parsedIp.GetPayload());
	TCP::TCP_Packet parsedTcp(segment->data, segment->length);
	ASSERT_TRUE(parsedTcp.IsValid());
	EXPECT_TRUE(parsedTcp.VerifyChecksum(parsedIp.sourceIP, parsedIp.destinationIP));
	EXPECT_TRUE(parsedTcp.GetSYN());
	EXPECT_EQ(parsedTcp.options.size(), 6u);

	// One flipped bit in the data is caught.
	packet.buffer[14 + 20 + 5] ^= 0x01;
	// Byte 5 of the segment belongs to the sequence number, where 0x02 becomes 0x03. The header
	// still parses, so it is the checksum that must expose the change. A fresh TCP_Packet is built
	// through the same view to pick up the altered byte.
	TCP::TCP_Packet corrupted(segment->data, segment->length);
	EXPECT_FALSE(corrupted.VerifyChecksum(parsedIp.sourceIP, parsedIp.destinationIP));
}

TEST(ICMP_Packet, EchoParsesItsIdentifierAndBody)
{
	Bytes bytes{8, 0, 0, 0, 0x12, 0x34, 0x00, 0x07, 'a', 'b', 'c'};
	// The sum is worked out before Put16 stores it, while bytes 2 and 3 are still 0. With 11
	// bytes, the final 'c' counts as the high half of a word.
	Put16(bytes, 2, Rfc1071(bytes));
	ICMP::ICMP_Packet icmp(bytes.data(), static_cast<int>(bytes.size()));
	ASSERT_TRUE(icmp.IsValid());
	EXPECT_EQ(icmp.GetLength(), 11);
	EXPECT_TRUE(icmp.VerifyChecksum(source, destination));
	const ICMP::ICMP_HeaderDataIdentifier id(icmp.headerData);
	EXPECT_EQ(id.identifier, 0x1234);
	EXPECT_EQ(id.sequenceNumber, 7);
	// Writing back unchanged bytes includes the checksum as it was received.
	EXPECT_EQ(Written(icmp), bytes);
}
