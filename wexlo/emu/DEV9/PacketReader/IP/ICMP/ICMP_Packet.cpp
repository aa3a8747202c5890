#include "wexlo/emu/DEV9/PacketReader/IP/ICMP/ICMP_Packet.h"

#include "wexlo/emu/DEV9/PacketReader/NetLib.h"

namespace PacketReader::IP::ICMP
{
	ICMP_Packet::ICMP_Packet(Payload* data)
		: payload(data)
	{
	}

	ICMP_Packet::ICMP_Packet(const u8* buffer, int bufferSize)
	{
		if (bufferSize < 8)
		{
			NetLib::LogRefusal("ICMP_Packet: %d bytes do not hold the 8-byte header", bufferSize);
			valid = false;
			payload = new PayloadPtr(nullptr, 0);
			return;
		}
		type = buffer[0];
		code = buffer[1];
		checksum = NetLib::ReadUInt16(buffer, 2);
		std::memcpy(headerData, buffer + 4, 4);
		payload = new PayloadPtr(buffer + 8, bufferSize - 8);
	}

	ICMP_Packet::ICMP_Packet(const ICMP_Packet& original)
		: IP_Payload()
		, type(original.type)
		, code(original.code)
		, checksum(original.checksum)
		, payload(original.payload->Clone())
		, valid(original.valid)
	{
		std::memcpy(headerData, original.headerData, 4);
	}

	ICMP_Packet::~ICMP_Packet()
	{
		delete payload;
	}

	ICMP_Packet* ICMP_Packet::Clone() const
	{
		return new ICMP_Packet(*this);
	}

	int ICMP_Packet::GetLength()
	{
		return 8 + payload->GetLength();
	}

	bool ICMP_Packet::WriteBytes(u8* buffer, int* offset, int bufferLength)
	{
		if (!NetLib::HasRoom(offset, GetLength(), bufferLength))
			return false;
		NetLib::WriteUInt8(buffer, offset, type);
		NetLib::WriteUInt8(buffer, offset, code);
		NetLib::WriteUInt16(buffer, offset, checksum);
		NetLib::WriteByteArray(buffer, offset, 4, headerData);
		return payload->WriteBytes(buffer, offset, bufferLength);
	}

	void ICMP_Packet::CalculateChecksum(IP_Address, IP_Address)
	{
		checksum = 0;
		checksum = SegmentChecksum(*this, GetLength(), nullptr, nullptr);
	}

	bool ICMP_Packet::VerifyChecksum(IP_Address, IP_Address)
	{
		return SegmentChecksum(*this, GetLength(), nullptr, nullptr) == 0;
	}

	ICMP_HeaderDataIdentifier::ICMP_HeaderDataIdentifier(u16 id, u16 seq)
		: identifier(id)
		, sequenceNumber(seq)
	{
	}

	ICMP_HeaderDataIdentifier::ICMP_HeaderDataIdentifier(const u8* headerData)
		: identifier(NetLib::ReadUInt16(headerData, 0))
		, sequenceNumber(NetLib::ReadUInt16(headerData, 2))
	{
	}

	void ICMP_HeaderDataIdentifier::WriteHeaderData(u8* headerData) const
	{
		int offset = 0;
		NetLib::WriteUInt16(headerData, &offset, identifier);
		NetLib::WriteUInt16(headerData, &offset, sequenceNumber);
	}
} // namespace PacketReader::IP::ICMP
