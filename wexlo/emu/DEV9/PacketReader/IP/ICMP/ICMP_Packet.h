// An ICMP message: type, code, checksum, the four bytes after it kept raw, and the message body.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/IP_Payload.h"
#include "wexlo/emu/DEV9/PacketReader/Payload.h"

namespace PacketReader::IP::ICMP
{
	class ICMP_Packet : public IP_Payload
	{
	public:
		u8 type = 0;
		u8 code = 0;
		u16 checksum = 0;
		u8 headerData[4] = {};

	private:
		Payload* payload;
		bool valid = true;

	public:
		// The caller sets type, code and header data; takes ownership of the payload.
		explicit ICMP_Packet(Payload* data);
		// Fewer than 8 bytes are refused: IsValid() is false and the body empty.
		ICMP_Packet(const u8* buffer, int bufferSize);
		ICMP_Packet(const ICMP_Packet& original);
		ICMP_Packet& operator=(const ICMP_Packet&) = delete;
		~ICMP_Packet() override;

		bool IsValid() const { return valid; }
		Payload* GetPayload() { return payload; }

		int GetLength() override;
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) override;
		u8 GetProtocol() const override { return 1; }
		// ICMP has no pseudo-header: the addresses are not used.
		bool VerifyChecksum(IP_Address source, IP_Address destination) override;
		void CalculateChecksum(IP_Address source, IP_Address destination) override;
		ICMP_Packet* Clone() const override;
	};

	// The identifier and sequence number of an echo message, big-endian in its header data.
	class ICMP_HeaderDataIdentifier
	{
	public:
		u16 identifier;
		u16 sequenceNumber;

		ICMP_HeaderDataIdentifier(u16 id, u16 seq);
		explicit ICMP_HeaderDataIdentifier(const u8* headerData);

		void WriteHeaderData(u8* headerData) const;
	};
} // namespace PacketReader::IP::ICMP
