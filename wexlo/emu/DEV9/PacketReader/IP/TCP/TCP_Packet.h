// A TCP segment: ports, sequence and acknowledgement numbers, the data offset and flags, window,
// checksum, urgent pointer, options and the payload.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/BaseOption.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Payload.h"
#include "wexlo/emu/DEV9/PacketReader/Payload.h"

#include <vector>

namespace PacketReader::IP::TCP
{
	class TCP_Packet : public IP_Payload
	{
	public:
		static constexpr int maxHeaderLength = 60;

		u16 sourcePort = 0;
		u16 destinationPort = 0;
		u32 sequenceNumber = 0;
		u32 acknowledgementNumber = 0;
		// Header byte 12: the header length in 32-bit words in the high nibble; bit 0 is kept, bits 1-3
		// are cleared whenever the header length is recomputed.
		u8 dataOffsetByte = 0;
		int headerLength = 20;
		u8 flags = 0;
		u16 windowSize = 0;
		u16 checksum = 0;
		u16 urgentPointer = 0;
		std::vector<BaseOption*> options;

	private:
		Payload* payload;
		bool valid = true;

	public:
		// The caller sets ports, numbers, window and options; takes ownership of the payload.
		explicit TCP_Packet(Payload* data);
		// Fewer than 20 bytes, a header length below 20 or past the bytes, or an option that runs past
		// the header are refused: IsValid() is false and the payload empty.
		TCP_Packet(const u8* buffer, int bufferSize);
		TCP_Packet(const TCP_Packet& original);
		TCP_Packet& operator=(const TCP_Packet&) = delete;
		~TCP_Packet() override;

		bool IsValid() const { return valid; }
		Payload* GetPayload() { return payload; }

		// Recomputes the header length and the data offset.
		int GetLength() override;
		// Writes the header length last computed, unless the options no longer fit it. Also false when
		// the header would be longer than 60 bytes.
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) override;
		u8 GetProtocol() const override { return 6; }
		bool VerifyChecksum(IP_Address source, IP_Address destination) override;
		void CalculateChecksum(IP_Address source, IP_Address destination) override;
		TCP_Packet* Clone() const override;

		bool GetFIN() const { return flags & FIN; }
		void SetFIN(bool value) { SetFlag(FIN, value); }
		bool GetSYN() const { return flags & SYN; }
		void SetSYN(bool value) { SetFlag(SYN, value); }
		bool GetRST() const { return flags & RST; }
		void SetRST(bool value) { SetFlag(RST, value); }
		bool GetPSH() const { return flags & PSH; }
		void SetPSH(bool value) { SetFlag(PSH, value); }
		bool GetACK() const { return flags & ACK; }
		void SetACK(bool value) { SetFlag(ACK, value); }
		bool GetURG() const { return flags & URG; }
		void SetURG(bool value) { SetFlag(URG, value); }

	private:
		static constexpr u8 FIN = 0x01;
		static constexpr u8 SYN = 0x02;
		static constexpr u8 RST = 0x04;
		static constexpr u8 PSH = 0x08;
		static constexpr u8 ACK = 0x10;
		static constexpr u8 URG = 0x20;

		void SetFlag(u8 bit, bool value) { flags = value ? (flags | bit) : (flags & ~bit); }
		int OptionsLength() const;
		void ReadOptions(const u8* buffer);
		[[gnu::format(printf, 2, 3)]] void Refuse(const char* format, ...);
	};
} // namespace PacketReader::IP::TCP
