#include "wexlo/emu/DEV9/PacketReader/ARP/ARP_PacketEditor.h"

namespace PacketReader::ARP
{
	ARP_PacketEditor::ARP_PacketEditor(PayloadPtrEditor* data)
		: payload(data)
	{
	}

	int ARP_PacketEditor::GetLength() const
	{
		if (payload->length < 8)
			return 8;
		return 8 + 2 * (payload->data[4] + payload->data[5]);
	}

	bool ARP_PacketEditor::IsValid() const
	{
		return payload->length >= 8 && GetLength() <= payload->length;
	}

	// The sizes are only read once the bytes are known to hold them.
	u8* ARP_PacketEditor::At(int hardwareLengths, int protocolLengths)
	{
		if (!IsValid())
			return nullptr;
		return payload->data + 8 + hardwareLengths * payload->data[4] + protocolLengths * payload->data[5];
	}

	u8* ARP_PacketEditor::SenderHardwareAddress()
	{
		return At(0, 0);
	}

	u8* ARP_PacketEditor::SenderProtocolAddress()
	{
		return At(1, 0);
	}

	u8* ARP_PacketEditor::TargetHardwareAddress()
	{
		return At(1, 1);
	}

	u8* ARP_PacketEditor::TargetProtocolAddress()
	{
		return At(2, 1);
	}
} // namespace PacketReader::ARP
