#include "wexlo/emu/DEV9/PacketReader/EthernetFrameEditor.h"

#include "wexlo/emu/DEV9/PacketReader/NetLib.h"

namespace PacketReader
{
	EthernetFrameEditor::EthernetFrameEditor(NetPacket* pkt)
		: packet(pkt)
	{
		if (packet->size < headerLength || packet->size > NetPacket::bufferSize)
		{
			NetLib::LogRefusal("EthernetFrame: Frame of %d bytes does not hold its %d-byte header", packet->size, headerLength);
			valid = false;
			payload = new PayloadPtrEditor(nullptr, 0);
			return;
		}
		payload = new PayloadPtrEditor(packet->buffer + headerLength, packet->size - headerLength);
	}

	EthernetFrameEditor::~EthernetFrameEditor()
	{
		delete payload;
	}

	void EthernetFrameEditor::SetDestinationMAC(MAC_Address value)
	{
		if (valid)
			std::memcpy(packet->buffer, value.bytes, 6);
	}

	MAC_Address EthernetFrameEditor::GetSourceMAC() const
	{
		MAC_Address mac;
		if (valid)
			std::memcpy(mac.bytes, packet->buffer + 6, 6);
		return mac;
	}

	void EthernetFrameEditor::SetSourceMAC(MAC_Address value)
	{
		if (valid)
			std::memcpy(packet->buffer + 6, value.bytes, 6);
	}

	u16 EthernetFrameEditor::GetProtocol() const
	{
		return valid ? NetLib::ReadUInt16(packet->buffer, 12) : 0;
	}
} // namespace PacketReader
