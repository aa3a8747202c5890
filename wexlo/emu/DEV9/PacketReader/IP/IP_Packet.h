// An IPv4 packet: the header with its options, and the payload. A parsed packet's payload is a view
// over the received bytes; writing recomputes the header length and fills the header checksum and
// then the payload's own checksum. Fragments are carried through, never reassembled.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/IP_Address.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Options.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Payload.h"
#include "wexlo/emu/DEV9/PacketReader/Payload.h"

#include <vector>

namespace PacketReader::IP
{
	enum struct IP_Type : u8
	{
		ICMP = 0x01,
		TCP = 0x06,
		UDP = 0x11,
	};

	class IP_Packet : public Payload
	{
	public:
		static constexpr int maxHeaderLength = 60;

		u8 versionByte = 0x40;
		int headerLength = 20;
		u8 typeOfService = 0;
		u16 identification = 0;
		u8 fragmentByte1 = 0;
		u8 fragmentByte2 = 0;
		u8 timeToLive = 0;
		u8 protocol;
		u16 checksum = 0;
		IP_Address sourceIP{};
		IP_Address destinationIP{};
		std::vector<IPOption*> options;

	private:
		IP_Payload* payload;
		bool valid = true;

	public:
		// Time to live 0 and both addresses 0 until the caller sets them; takes ownership of the payload.
		explicit IP_Packet(IP_Payload* data);
		// `fromICMP`: the bytes are a header quoted in an ICMP error and may be cut short, so a short
		// packet is not logged. A header that does not hold together (a length nibble below 5 or past
		// the bytes, a total length below the header, an option that runs past it) is refused:
		// IsValid() is false and the payload is empty.
		IP_Packet(const u8* buffer, int bufferSize, bool fromICMP = false);
		IP_Packet(const IP_Packet& original);
		IP_Packet& operator=(const IP_Packet&) = delete;
		~IP_Packet() override;

		bool IsValid() const { return valid; }
		int GetHeaderLength() const { return headerLength; }
		IP_Payload* GetPayload() { return payload; }

		int GetLength() override;
		// Also false when the header (over 60 bytes) or the total length (over 65535) cannot be encoded.
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) override;
		IP_Packet* Clone() const override;

		void CalculateChecksum();
		bool VerifyChecksum();

		static u16 InternetChecksum(const u8* buffer, int length);

	private:
		void ReadOptions(const u8* buffer);
		[[gnu::format(printf, 2, 3)]] void Refuse(const char* format, ...);
		// The header as written, with `checksumField` in bytes 10-11; `image` holds maxHeaderLength bytes.
		void WriteHeader(u8* image, u16 checksumField);
	};
} // namespace PacketReader::IP
