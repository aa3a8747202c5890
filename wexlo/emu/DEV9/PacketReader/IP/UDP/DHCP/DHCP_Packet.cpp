#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DHCP/DHCP_Packet.h"

#include "common/Console.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DHCP/DHCP_Options.h"
#include "wexlo/emu/DEV9/PacketReader/NetLib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace PacketReader::IP::UDP::DHCP
{
	namespace
	{
		IP_Address ReadAddress(const u8* buffer, int position)
		{
			IP_Address address;
			std::memcpy(address.bytes, buffer + position, 4);
			return address;
		}
	} // namespace

	DHCP_Packet::DHCP_Packet(const u8* buffer, int bufferSize)
	{
		if (bufferSize < fixedLength)
		{
			Refuse("DHCP_Packet: %d bytes do not hold the %d-byte fixed part", bufferSize, fixedLength);
			return;
		}
		op = buffer[0];
		hardwareType = buffer[1];
		hardwareAddressLength = buffer[2];
		hops = buffer[3];
		transactionID = NetLib::ReadUInt32(buffer, 4);
		seconds = NetLib::ReadUInt16(buffer, 8);
		flags = NetLib::ReadUInt16(buffer, 10);
		clientIP = ReadAddress(buffer, 12);
		yourIP = ReadAddress(buffer, 16);
		serverIP = ReadAddress(buffer, 20);
		gatewayIP = ReadAddress(buffer, 24);
		std::memcpy(clientHardwareAddress, buffer + 28, sizeof(clientHardwareAddress));
		magicCookie = NetLib::ReadUInt32(buffer, 236);
		ReadOptions(buffer, bufferSize);
	}

	void DHCP_Packet::ReadOptions(const u8* buffer, int bufferSize)
	{
		int position = fixedLength;
		while (true)
		{
			// A message that stops at its fixed part, or whose NOPs run to the end, has no END either.
			if (position < bufferSize && buffer[position] == 255)
			{
				options.push_back(new DHCPopEND());
				return;
			}
			if (position + 1 >= bufferSize)
			{
				Console.Error("DEV9: DHCP_Packet: Unexpected end of packet");
				options.push_back(new DHCPopEND());
				return;
			}
			const u8 code = buffer[position];
			if (code == 0)
			{
				options.push_back(new DHCPopNOP());
				position++;
				continue;
			}
			const int length = buffer[position + 1];
			const int fixed = FixedBodySize(code);
			if (fixed == -1 && length > maxOptionBody)
			{
				Refuse("DHCP_Packet: Option %d of %d bytes is longer than an option can hold", code, length);
				return;
			}
			const int read = std::max(length, fixed);
			if (read > bufferSize - position - 2)
			{
				Refuse("DHCP_Packet: Option %d with len %d runs past the end of the packet", code, length);
				return;
			}
			if (BaseOption* option = ReadOption(code, buffer, position))
				options.push_back(option);
			else
				Console.Error("DEV9: DHCP_Packet: Got Unknown Option %d with len %d", code, length);
			position += length + 2;
			if (position >= bufferSize)
			{
				Console.Error("DEV9: DHCP_Packet: Unexpected end of packet");
				options.push_back(new DHCPopNOP());
				return;
			}
		}
	}

	void DHCP_Packet::Refuse(const char* format, int a, int b)
	{
		char text[128];
		std::snprintf(text, sizeof(text), format, a, b);
		NetLib::LogRefusal("%s", text);
		valid = false;
		for (BaseOption* option : options)
			delete option;
		options.clear();
	}

	DHCP_Packet::DHCP_Packet(const DHCP_Packet& original)
		: Payload()
		, op(original.op)
		, hardwareType(original.hardwareType)
		, hardwareAddressLength(original.hardwareAddressLength)
		, hops(original.hops)
		, transactionID(original.transactionID)
		, seconds(original.seconds)
		, flags(original.flags)
		, clientIP(original.clientIP)
		, yourIP(original.yourIP)
		, serverIP(original.serverIP)
		, gatewayIP(original.gatewayIP)
		, magicCookie(original.magicCookie)
		, maxLength(original.maxLength)
		, valid(original.valid)
	{
		std::memcpy(clientHardwareAddress, original.clientHardwareAddress, sizeof(clientHardwareAddress));
		options.reserve(original.options.size());
		for (const BaseOption* option : original.options)
			options.push_back(option->Clone());
	}

	DHCP_Packet::~DHCP_Packet()
	{
		for (BaseOption* option : options)
			delete option;
	}

	DHCP_Packet* DHCP_Packet::Clone() const
	{
		return new DHCP_Packet(*this);
	}

	bool DHCP_Packet::WriteBytes(u8* buffer, int* offset, int bufferLength)
	{
		const int length = GetLength();
		if (length < fixedLength + 1 || !NetLib::HasRoom(offset, length, bufferLength))
			return false;
		const int start = *offset;
		NetLib::WriteUInt8(buffer, offset, op);
		NetLib::WriteUInt8(buffer, offset, hardwareType);
		NetLib::WriteUInt8(buffer, offset, hardwareAddressLength);
		NetLib::WriteUInt8(buffer, offset, hops);
		NetLib::WriteUInt32(buffer, offset, transactionID);
		NetLib::WriteUInt16(buffer, offset, seconds);
		NetLib::WriteUInt16(buffer, offset, flags);
		NetLib::WriteByteArray(buffer, offset, 4, clientIP.bytes);
		NetLib::WriteByteArray(buffer, offset, 4, yourIP.bytes);
		NetLib::WriteByteArray(buffer, offset, 4, serverIP.bytes);
		NetLib::WriteByteArray(buffer, offset, 4, gatewayIP.bytes);
		NetLib::WriteByteArray(buffer, offset, sizeof(clientHardwareAddress), clientHardwareAddress);
		std::memset(buffer + *offset, 0, 64 + 128);
		*offset += 64 + 128;
		NetLib::WriteUInt32(buffer, offset, magicCookie);

		// Each option is written only when an END still fits after it, so the message always closes.
		const int end = start + length;
		for (const BaseOption* option : options)
		{
			if (*offset - start + option->GetLength() >= length)
			{
				Console.Error("DEV9: DHCP_Packet: Oversized DHCP packet not handled");
				NetLib::WriteUInt8(buffer, offset, 255);
				break;
			}
			option->WriteBytes(buffer, offset, end);
		}
		std::memset(buffer + *offset, 0, static_cast<size_t>(end - *offset));
		*offset = end;
		return true;
	}
} // namespace PacketReader::IP::UDP::DHCP
