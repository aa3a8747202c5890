// A BOOTP/DHCP message as a UDP datagram to or from ports 67 and 68 carries it: the fixed 240 bytes
// (the server host name and boot file name are not kept: read past, written as zeros) and the options
// in message order.
#pragma once

#include "wexlo/emu/DEV9/PacketReader/IP/BaseOption.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Address.h"
#include "wexlo/emu/DEV9/PacketReader/Payload.h"

#include <vector>

namespace PacketReader::IP::UDP::DHCP
{
	class DHCP_Packet : public Payload
	{
	public:
		// The fixed part before the options; the IP and UDP headers around a message.
		static constexpr int fixedLength = 240;
		static constexpr int headersLength = 28;

		u8 op = 0;
		u8 hardwareType = 0;
		u8 hardwareAddressLength = 0;
		u8 hops = 0;
		u32 transactionID = 0;
		u16 seconds = 0;
		u16 flags = 0;
		IP_Address clientIP{};
		IP_Address yourIP{};
		IP_Address serverIP{};
		IP_Address gatewayIP{};
		u8 clientHardwareAddress[16]{};
		u32 magicCookie = 0;
		std::vector<BaseOption*> options;
		// The largest message, IP and UDP headers included.
		int maxLength = 576;

	private:
		bool valid = true;

	public:
		// Every field zero and no options; the creator fills them.
		DHCP_Packet() = default;
		// The option list ends with an END, or with a NOP when the options ran to the end of the data;
		// unknown options are logged and dropped. Fewer than 240 bytes, or an option whose body runs
		// past the data (or past what an option can hold), are refused with one log line: IsValid() is
		// false and there are no options.
		DHCP_Packet(const u8* buffer, int bufferSize);
		DHCP_Packet(const DHCP_Packet& original);
		DHCP_Packet& operator=(const DHCP_Packet&) = delete;
		~DHCP_Packet() override;

		bool IsValid() const { return valid; }

		// maxLength - 28: a message always occupies exactly that much, zero-filled after its options.
		int GetLength() override { return maxLength - headersLength; }
		// Options that would leave no room for an END are logged and cut with one. False, with nothing
		// written, when the room is not there or the length cannot hold the fixed part and an END.
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) override;
		DHCP_Packet* Clone() const override;

	private:
		void ReadOptions(const u8* buffer, int bufferSize);
		void Refuse(const char* format, int a, int b);
	};
} // namespace PacketReader::IP::UDP::DHCP
