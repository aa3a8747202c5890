// A UDP datagram: both ports, its length, the pseudo-header checksum and the payload.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/IP_Payload.h"
#include "wexlo/emu/DEV9/PacketReader/Payload.h"

namespace PacketReader::IP::UDP
{
	class UDP_Packet : public IP_Payload
	{
	public:
		u16 sourcePort = 0;
		u16 destinationPort = 0;
		u16 checksum = 0;

	private:
		Payload* payload;
		bool valid = true;

	public:
		// The caller sets both ports; takes ownership of the payload.
		explicit UDP_Packet(Payload* data);
		// Fewer than 8 bytes, or a length field below 8, are refused: IsValid() is false and the
		// payload empty. Bytes beyond the length field are ignored; a length field beyond the bytes
		// given is logged and cut to them.
		UDP_Packet(const u8* buffer, int bufferSize);
		UDP_Packet(const UDP_Packet& original);
		UDP_Packet& operator=(const UDP_Packet&) = delete;
		~UDP_Packet() override;

		bool IsValid() const { return valid; }
		Payload* GetPayload() { return payload; }

		int GetLength() override;
		// Also false when the datagram is longer than its 16-bit length field can say.
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) override;
		u8 GetProtocol() const override { return 17; }
		bool VerifyChecksum(IP_Address source, IP_Address destination) override;
		void CalculateChecksum(IP_Address source, IP_Address destination) override;
		UDP_Packet* Clone() const override;
	};
} // namespace PacketReader::IP::UDP
