// An ARP message of any hardware and protocol address sizes: 8 header bytes, then the sender's and the
// target's hardware and protocol addresses.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/Payload.h"

#include <memory>

namespace PacketReader::ARP
{
	class ARP_Packet : public Payload
	{
	public:
		u16 hardwareType = 0;
		u16 protocol = 0;
		u8 hardwareAddressLength;
		u8 protocolAddressLength;
		u16 op = 0;
		std::unique_ptr<u8[]> senderHardwareAddress;
		std::unique_ptr<u8[]> senderProtocolAddress;
		std::unique_ptr<u8[]> targetHardwareAddress;
		std::unique_ptr<u8[]> targetProtocolAddress;

	private:
		bool valid = true;

	public:
		// The four addresses zero-filled; the creator sets the rest.
		ARP_Packet(u8 hwAddrLen, u8 procAddrLen);
		// Bytes shorter than the header, or than the addresses its sizes announce, are refused:
		// IsValid() is false and both sizes are 0.
		ARP_Packet(const u8* buffer, int bufferSize);

		bool IsValid() const { return valid; }

		int GetLength() override;
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) override;
		ARP_Packet* Clone() const override;

	private:
		ARP_Packet(const ARP_Packet& original);
	};
} // namespace PacketReader::ARP
