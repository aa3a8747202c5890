// Reads and changes the addresses of an ARP message where it lies in a frame being edited. The address
// sizes are read from the message on every call, so the offsets follow them.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/Payload.h"

namespace PacketReader::ARP
{
	class ARP_PacketEditor
	{
		PayloadPtrEditor* payload;

	public:
		explicit ARP_PacketEditor(PayloadPtrEditor* data);

		// False when the bytes do not hold the header and the addresses its sizes announce; the
		// address accessors then return null.
		bool IsValid() const;

		u8* SenderHardwareAddress();
		u8* SenderProtocolAddress();
		u8* TargetHardwareAddress();
		u8* TargetProtocolAddress();

		int GetLength() const;

	private:
		// The address after the header and the given numbers of hardware and protocol addresses.
		u8* At(int hardwareLengths, int protocolLengths);
	};
} // namespace PacketReader::ARP
