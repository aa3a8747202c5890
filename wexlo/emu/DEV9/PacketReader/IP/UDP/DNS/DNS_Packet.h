// A DNS message as a UDP datagram to or from port 53 carries it: the 12-byte header, the questions,
// then the answer, authority and additional records.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DNS/DNS_Classes.h"
#include "wexlo/emu/DEV9/PacketReader/Payload.h"

#include <vector>

namespace PacketReader::IP::UDP::DNS
{
	class DNS_Packet : public Payload
	{
	public:
		static constexpr int headerLength = 12;

		u16 id = 0;
		// QR bit 7, op code bits 3-6, AA bit 2, TC bit 1, RD bit 0.
		u8 flags1 = 0;
		// RA bit 7, Z bit 6, AD bit 5, CD bit 4, result code bits 0-3.
		u8 flags2 = 0;
		std::vector<DNS_QuestionEntry> questions;
		std::vector<DNS_ResponseEntry> answers;
		std::vector<DNS_ResponseEntry> authorities;
		std::vector<DNS_ResponseEntry> additional;

	private:
		bool valid = true;

	public:
		DNS_Packet() = default;
		// A message shorter than its header, or whose counted entries do not all lie within `length`
		// (a name or record running past the end, a compression pointer that does not lead back), is
		// refused with one log line: IsValid() is false and every list is empty.
		DNS_Packet(const u8* buffer, int length);
		DNS_Packet(const DNS_Packet&) = default;
		DNS_Packet& operator=(const DNS_Packet&) = delete;
		~DNS_Packet() override = default;

		bool IsValid() const { return valid; }

		u8 GetQR() const { return (flags1 >> 7) & 1; }
		void SetQR(u8 value) { SetBits(&flags1, 7, 1, value); }
		u8 GetOpCode() const { return (flags1 >> 3) & 0xF; }
		void SetOpCode(u8 value) { SetBits(&flags1, 3, 0xF, value); }
		u8 GetAA() const { return (flags1 >> 2) & 1; }
		void SetAA(u8 value) { SetBits(&flags1, 2, 1, value); }
		u8 GetTC() const { return (flags1 >> 1) & 1; }
		void SetTC(u8 value) { SetBits(&flags1, 1, 1, value); }
		u8 GetRD() const { return flags1 & 1; }
		void SetRD(u8 value) { SetBits(&flags1, 0, 1, value); }

		u8 GetRA() const { return (flags2 >> 7) & 1; }
		void SetRA(u8 value) { SetBits(&flags2, 7, 1, value); }
		u8 GetZ0() const { return (flags2 >> 6) & 1; }
		u8 GetAD() const { return (flags2 >> 5) & 1; }
		void SetAD(u8 value) { SetBits(&flags2, 5, 1, value); }
		u8 GetCD() const { return (flags2 >> 4) & 1; }
		void SetCD(u8 value) { SetBits(&flags2, 4, 1, value); }
		u8 GetRCode() const { return flags2 & 0xF; }
		void SetRCode(u8 value) { SetBits(&flags2, 0, 0xF, value); }

		int GetLength() override;
		// The counts are taken from the list sizes.
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) override;
		DNS_Packet* Clone() const override;

	private:
		static void SetBits(u8* field, int shift, u8 mask, u8 value)
		{
			*field = static_cast<u8>((*field & ~(mask << shift)) | ((value & mask) << shift));
		}
		void Refuse(const char* what, int index);
	};
} // namespace PacketReader::IP::UDP::DNS
