/*
 * Parses, builds and checksums a UDP datagram around one owned Payload. The byte constructor
 * leaves the payload as a view into the received buffer, so that buffer must outlive the packet.
 * GetLength adds the 8-byte header to the payload, and writing and checksumming both take their
 * size from it.
 */
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/UDP_Packet.h"

#include "common/Console.h"
#include "wexlo/emu/DEV9/PacketReader/NetLib.h"

namespace PacketReader::IP::UDP
{
	UDP_Packet::UDP_Packet(Payload* data)
		: payload(data)
	{
	}

	UDP_Packet::UDP_Packet(const u8* buffer, int bufferSize)
	{
		const int length = bufferSize >= 8 ? NetLib::ReadUInt16(buffer, 4) : 0;
		if (bufferSize < 8 || length < 8)
		{
			if (bufferSize < 8)
				NetLib::LogRefusal("UDP_Packet: %d bytes do not hold the 8-byte header", bufferSize);
			else
				NetLib::LogRefusal("UDP_Packet: Length %d is below 8", length);
			valid = false;
			// Not left null, since GetLength, WriteBytes and Clone dereference it.
			payload = new PayloadPtr(nullptr, 0);
			return;
		}
		sourcePort = NetLib::ReadUInt16(buffer, 0);
		destinationPort = NetLib::ReadUInt16(buffer, 2);
		checksum = NetLib::ReadUInt16(buffer, 6);

		// With a length field of 20, 46 bytes given yield a 12-byte payload and 16 bytes given
		// yield 8.
		int used = length;
		if (bufferSize < length)
		{
			Console.Error("DEV9: UDP_Packet: Unexpected Length");
			used = bufferSize;
		}
		payload = new PayloadPtr(buffer + 8, used - 8);
	}

	// Cloning a view yields a PayloadData, so the copy does not depend on the received buffer.
	UDP_Packet::UDP_Packet(const UDP_Packet& original)
		: IP_Payload()
		, sourcePort(original.sourcePort)
		, destinationPort(original.destinationPort)
		, checksum(original.checksum)
		, payload(original.payload->Clone())
		, valid(original.valid)
	{
	}

	UDP_Packet::~UDP_Packet()
	{
		delete payload;
	}

	UDP_Packet* UDP_Packet::Clone() const
	{
		return new UDP_Packet(*this);
	}

	int UDP_Packet::GetLength()
	{
		return 8 + payload->GetLength();
	}

	bool UDP_Packet::WriteBytes(u8* buffer, int* offset, int bufferLength)
	{
		const int length = GetLength();
		// Checked before the first field goes out, so a refusal leaves no half-written header; the
		// payload can hold at most 65535 - 8 = 65527 bytes.
		if (length > 0xFFFF || !NetLib::HasRoom(offset, length, bufferLength))
			return false;
		NetLib::WriteUInt16(buffer, offset, sourcePort);
		NetLib::WriteUInt16(buffer, offset, destinationPort);
		NetLib::WriteUInt16(buffer, offset, static_cast<u16>(length));
		NetLib::WriteUInt16(buffer, offset, checksum);
		return payload->WriteBytes(buffer, offset, bufferLength);
	}

	void UDP_Packet::CalculateChecksum(IP_Address source, IP_Address destination)
	{
		checksum = 0;
		checksum = SegmentChecksum(*this, GetLength(), &source, &destination);
	}

	bool UDP_Packet::VerifyChecksum(IP_Address source, IP_Address destination)
	{
		return SegmentChecksum(*this, GetLength(), &source, &destination) == 0;
	}
} // namespace PacketReader::IP::UDP
