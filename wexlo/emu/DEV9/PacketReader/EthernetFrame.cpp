#include "wexlo/emu/DEV9/PacketReader/EthernetFrame.h"

#include "wexlo/emu/DEV9/PacketReader/NetLib.h"

namespace PacketReader
{
	EthernetFrame::EthernetFrame(Payload* data)
		: payload(data)
	{
	}

	EthernetFrame::EthernetFrame(NetPacket* packet)
	{
		if (packet->size < headerLength || packet->size > NetPacket::bufferSize)
		{
			NetLib::LogRefusal("EthernetFrame: Frame of %d bytes does not hold its %d-byte header", packet->size, headerLength);
			valid = false;
			payload = new PayloadPtr(nullptr, 0);
			return;
		}
		std::memcpy(destinationMAC.bytes, packet->buffer, 6);
		std::memcpy(sourceMAC.bytes, packet->buffer + 6, 6);
		protocol = NetLib::ReadUInt16(packet->buffer, 12);
		payload = new PayloadPtr(packet->buffer + headerLength, packet->size - headerLength);
	}

	EthernetFrame::~EthernetFrame()
	{
		delete payload;
	}

	bool EthernetFrame::WritePacket(NetPacket* packet)
	{
		const int payloadLength = payload->GetLength();
		if (payloadLength > NetPacket::bufferSize - headerLength)
			return false;

		int offset = 0;
		NetLib::WriteByteArray(packet->buffer, &offset, 6, destinationMAC.bytes);
		NetLib::WriteByteArray(packet->buffer, &offset, 6, sourceMAC.bytes);
		NetLib::WriteUInt16(packet->buffer, &offset, protocol);
		if (!payload->WriteBytes(packet->buffer, &offset, NetPacket::bufferSize))
			return false;
		packet->size = headerLength + payloadLength;
		return true;
	}
} // namespace PacketReader
