// Ethernet frames, the raw payloads and ARP: parsing, building, writing back and editing in place.
#include "packet_fixtures.h"

#include "wexlo/emu/DEV9/PacketReader/ARP/ARP_Packet.h"
#include "wexlo/emu/DEV9/PacketReader/ARP/ARP_PacketEditor.h"
#include "wexlo/emu/DEV9/PacketReader/EthernetFrame.h"
#include "wexlo/emu/DEV9/PacketReader/EthernetFrameEditor.h"

#include <gtest/gtest.h>

using namespace PacketReader;
using namespace quorel::testing::packets;

namespace
{

	// An ARP request from 02:00:00:00:00:02 (10.0.0.2) for 10.0.0.1.
	Bytes ArpRequest()
	{
		// Eight fixed bytes (hardware type 1, protocol 0x0800, address sizes 6 and 4, operation
		// 1), then 2 * (6 + 4) address bytes, give 28 in total. The target hardware address stays
		// zero because it is what a request asks for.
		Bytes arp{0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
		Append(arp, {0x02, 0, 0, 0, 0, 0x02, 10, 0, 0, 2});
		Append(arp, {0, 0, 0, 0, 0, 0, 10, 0, 0, 1});
		return arp;
	}

	// Uses EXPECT_TRUE because the ASSERT macros return void and cannot stand in a function that
	// returns a value.
	Bytes WrittenFrame(EthernetFrame& frame)
	{
		NetPacket out{};
		EXPECT_TRUE(frame.WritePacket(&out));
		return BytesOf(out);
	}

} // namespace

TEST(EthernetFrame, HeaderOnlyFrameHasEmptyPayloadAndWritesBackItsFourteenBytes)
{
	const Bytes header = EthernetHeader(0x88B5);
	auto packet = PacketOf(header);
	// The payload length is the packet's size less the 14 header bytes, here 14 - 14 = 0; the
	// payload object must still exist.
	EthernetFrame frame(packet.get());
	ASSERT_TRUE(frame.IsValid());
	EXPECT_EQ(frame.GetPayload()->GetLength(), 0);
	EXPECT_EQ(frame.protocol, 0x88B5);
	// On the wire the destination address comes first. The two addresses differ in their last
	// byte, so swapped fields would fail here.
	EXPECT_EQ(frame.sourceMAC.bytes[5], 0x02);
	EXPECT_EQ(frame.destinationMAC.bytes[5], 0x01);
	EXPECT_EQ(WrittenFrame(frame), header);
}

TEST(EthernetFrame, BuiltFrameHasZeroAddressesAndTypeUntilSet)
{
	// The frame is handed this pointer and the test does not delete it. data[1] is left unset, and
	// the expected 0x00 requires PayloadData(int) to zero its bytes.
	auto* data = new PayloadData(3);
	data->data[0] = 0xAA;
	data->data[2] = 0xCC;
	EthernetFrame frame(data);
	Bytes expected(14, 0);
	Append(expected, {0xAA, 0x00, 0xCC});
	EXPECT_EQ(WrittenFrame(frame), expected);

	// The same frame is written a second time, so the first write must not have used up its
	// payload. 0x0806 goes out high byte first, at offsets 12 and 13.
	frame.protocol = static_cast<u16>(EtherType::ARP);
	frame.sourceMAC.bytes[0] = 0x76;
	const Bytes written = WrittenFrame(frame);
	EXPECT_EQ(written[6], 0x76);
	EXPECT_EQ(written[12], 0x08);
	EXPECT_EQ(written[13], 0x06);
}

TEST(EthernetFrame, FrameWrittenBackOverItsOwnPacketKeepsItsBytes)
{
	Bytes bytes = EthernetHeader(0x0800);
	for (int i = 0; i < 50; ++i)
		bytes.push_back(static_cast<u8>(i * 7));
	auto packet = PacketOf(bytes);
	// The payload is a view into this same packet's buffer, so writing back copies bytes onto
	// themselves. Neighbouring payload bytes differ by 7, which makes a copy shifted by one
	// visible.
	EthernetFrame frame(packet.get());
	ASSERT_TRUE(frame.WritePacket(packet.get()));
	EXPECT_EQ(BytesOf(*packet), bytes);
}

TEST(EthernetFrame, WritePacketRefusesAFrameLargerThanTheBuffer)
{
	struct Case
	{
		int payload;
		bool fits;
	};
	// Header plus payload may fill the buffer exactly: bufferSize - 14 fits, and one byte more
	// does not.
	for (const Case c : {Case{NetPacket::bufferSize - 14, true}, Case{NetPacket::bufferSize - 13, false}})
	{
		SCOPED_TRACE(c.payload);
		EthernetFrame frame(new PayloadData(c.payload));
		NetPacket out{};
		// The 77 and 0x5A are markers that a refused write must leave alone. A successful write
		// replaces 0x5A with 0x00, the first byte of the unset destination address.
		out.size = 77;
		out.buffer[0] = 0x5A;
		EXPECT_EQ(frame.WritePacket(&out), c.fits);
		EXPECT_EQ(out.size, c.fits ? NetPacket::bufferSize : 77);
		EXPECT_EQ(out.buffer[0], c.fits ? 0x00 : 0x5A);
	}
}

TEST(Payload, PointerCloneOwnsItsBytesAfterTheFrameIsGone)
{
	Bytes bytes = EthernetHeader(0x1234);
	Append(bytes, {1, 2, 3, 4, 5});
	auto packet = PacketOf(bytes);
	std::unique_ptr<Payload> clone;
	{
		EthernetFrame frame(packet.get());
		clone.reset(frame.GetPayload()->Clone());
	}
	// Frees the buffer that the frame's payload pointed into, so a clone that still referred to it
	// would read released memory below.
	packet.reset();
	ASSERT_EQ(clone->GetLength(), 5);
	u8 out[5] = {};
	int offset = 0;
	ASSERT_TRUE(clone->WriteBytes(out, &offset, 5));
	EXPECT_EQ(offset, 5);
	EXPECT_EQ(Bytes(out, out + 5), (Bytes{1, 2, 3, 4, 5}));
}

TEST(Payload, WritersCheckTheRoomLeftAndEditorWritesNothing)
{
	const u8 source[4] = {9, 8, 7, 6};
	u8 out[6] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11};

	PayloadPtr view(source, 4);
	// The third argument is the size of the whole buffer, not the room left: 3 + 4 runs past 6 and
	// is refused with the offset unmoved, while 2 + 4 = 6 fits exactly.
	int offset = 3;
	EXPECT_FALSE(view.WriteBytes(out, &offset, 6));
	EXPECT_EQ(offset, 3);
	offset = 2;
	EXPECT_TRUE(view.WriteBytes(out, &offset, 6));
	EXPECT_EQ(offset, 6);
	EXPECT_EQ(Bytes(out, out + 6), (Bytes{0x11, 0x11, 9, 8, 7, 6}));

	u8 edited[4] = {1, 2, 3, 4};
	PayloadPtrEditor editor(edited, 4);
	offset = 1;
	// An editor's WriteBytes reports success yet copies nothing and leaves the offset where it
	// was.
	EXPECT_TRUE(editor.WriteBytes(out, &offset, 6));
	EXPECT_EQ(offset, 1);
	EXPECT_EQ(Bytes(out, out + 6), (Bytes{0x11, 0x11, 9, 8, 7, 6}));
	std::unique_ptr<PayloadData> copy(editor.Clone());
	// Changed after cloning, to show that the clone holds its own copy.
	edited[0] = 0x99;
	EXPECT_EQ(copy->data[0], 1);
}

TEST(ARP, RequestParsesAndWritesBackByteForByteAndSoDoesItsClone)
{
	EXPECT_EQ(ARP::ARP_Packet(6, 4).GetLength(), 28);

	Bytes frameBytes = EthernetHeader(0x0806);
	Append(frameBytes, ArpRequest());
	auto packet = PacketOf(frameBytes);
	EthernetFrame frame(packet.get());
	// A frame parsed from a packet holds a PayloadPtr, which is what makes this cast valid.
	auto* body = static_cast<PayloadPtr*>(frame.GetPayload());
	ARP::ARP_Packet arp(body->data, body->length);
	ASSERT_TRUE(arp.IsValid());
	EXPECT_EQ(arp.GetLength(), 28);
	EXPECT_EQ(arp.op, 1);
	EXPECT_EQ(arp.protocol, 0x0800);
	EXPECT_EQ(arp.targetProtocolAddress[3], 1);

	u8 out[28];
	int offset = 0;
	ASSERT_TRUE(arp.WriteBytes(out, &offset, 28));
	EXPECT_EQ(offset, 28);
	EXPECT_EQ(Bytes(out, out + 28), ArpRequest());

	std::unique_ptr<ARP::ARP_Packet> clone(arp.Clone());
	// From here body and the frame's payload point at freed memory. The frame's MAC fields are its
	// own values and can still be read, and the clone must carry all the ARP bytes itself.
	packet.reset();
	EthernetFrame rebuilt(clone.release());
	rebuilt.destinationMAC = frame.destinationMAC;
	rebuilt.sourceMAC = frame.sourceMAC;
	rebuilt.protocol = 0x0806;
	EXPECT_EQ(WrittenFrame(rebuilt), frameBytes);
}

TEST(ARP, EditorOffsetsFollowTheSizesInTheMessage)
{
	struct Case
	{
		u8 h, p;
		int senderProtocol, targetHardware, targetProtocol;
	};
	// Addresses follow the 8 fixed bytes in the order sender hardware, sender protocol, target
	// hardware, target protocol. For 2/3 they start at 8, 8 + 2 = 10, 10 + 3 = 13 and 13 + 2 = 15.
	for (const Case c : {Case{6, 4, 14, 18, 24}, Case{2, 3, 10, 13, 15}})
	{
		SCOPED_TRACE(testing::Message() << int(c.h) << "/" << int(c.p));
		Bytes bytes = EthernetHeader(0x0806);
		Append(bytes, {0, 1, 8, 0, c.h, c.p, 0, 2});
		bytes.resize(bytes.size() + 2 * (c.h + c.p), 0);
		auto packet = PacketOf(bytes);
		EthernetFrameEditor frame(packet.get());
		ASSERT_TRUE(frame.IsValid());
		ARP::ARP_PacketEditor arp(frame.GetPayload());
		ASSERT_TRUE(arp.IsValid());
		const u8* base = packet->buffer + 14;
		EXPECT_EQ(arp.SenderHardwareAddress() - base, 8);
		EXPECT_EQ(arp.SenderProtocolAddress() - base, c.senderProtocol);
		EXPECT_EQ(arp.TargetHardwareAddress() - base, c.targetHardware);
		EXPECT_EQ(arp.TargetProtocolAddress() - base, c.targetProtocol);
		EXPECT_EQ(arp.GetLength(), 8 + 2 * (c.h + c.p));

		// The accessors return pointers into the packet, so this store must appear in its buffer.
		arp.TargetHardwareAddress()[0] = 0xAB;
		EXPECT_EQ(packet->buffer[14 + c.targetHardware], 0xAB);
	}
}

TEST(EthernetFrame, EditorChangesTheHeaderInPlace)
{
	Bytes bytes = EthernetHeader(0x0806);
	Append(bytes, ArpRequest());
	auto packet = PacketOf(bytes);
	EthernetFrameEditor frame(packet.get());
	EXPECT_EQ(frame.GetProtocol(), 0x0806);
	EXPECT_EQ(frame.GetSourceMAC().bytes[5], 0x02);
	EXPECT_EQ(frame.GetPayload()->GetLength(), 28);
	EXPECT_EQ(frame.GetPayload()->data, packet->buffer + 14);

	MAC_Address mac;
	for (u8 i = 0; i < 6; ++i)
		mac.bytes[i] = static_cast<u8>(0xA0 + i);
	frame.SetDestinationMAC(mac);
	// A different first byte for the source shows that each setter writes to its own six bytes.
	mac.bytes[0] = 0xB0;
	frame.SetSourceMAC(mac);
	EXPECT_EQ(packet->buffer[0], 0xA0);
	EXPECT_EQ(packet->buffer[5], 0xA5);
	EXPECT_EQ(packet->buffer[6], 0xB0);
	EXPECT_EQ(packet->buffer[11], 0xA5);
	EXPECT_EQ(packet->buffer[12], 0x08);
	EXPECT_EQ(packet->size, 42);
}
