/*
 * Parses a received IPv4 packet into header fields, an option list and a payload view, and writes
 * one back with its lengths and checksums filled in. A header that fails a check ends in Refuse,
 * which leaves an invalid packet with an empty payload instead of throwing. The header length is
 * shared state: parsing stores the received value, while GetLength replaces it with the one the
 * current options need. VerifyChecksum relies on the received value, so it belongs before
 * GetLength, CalculateChecksum or WriteBytes.
 */
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Packet.h"

#include "common/Console.h"
#include "wexlo/emu/DEV9/PacketReader/NetLib.h"

#include <cstdarg>
#include <cstdio>

namespace PacketReader::IP
{
	IP_Packet::IP_Packet(IP_Payload* data)
		: protocol(data->GetProtocol())
		, payload(data)
	{
	}

	IP_Packet::IP_Packet(const u8* buffer, int bufferSize, bool fromICMP)
		: protocol(0)
		, payload(nullptr)
	{
		if (bufferSize < 20)
		{
			Refuse("%d bytes do not hold the 20-byte header", bufferSize);
			return;
		}
		headerLength = (buffer[0] & 0x0F) * 4;
		if (headerLength < 20)
		{
			Refuse("Header length %d is below 20", headerLength);
			return;
		}
		if (headerLength > bufferSize)
		{
			Refuse("Header length %d runs past the bytes given", headerLength);
			return;
		}
		// This field decides where the packet ends, so trailing bytes are left out: 46 bytes with
		// a total length of 40 and a 20-byte header give a 20-byte payload. If it claims 1500 and
		// 600 bytes were given, the packet is cut to 600.
		int totalLength = NetLib::ReadUInt16(buffer, 2);
		if (totalLength < headerLength)
		{
			Refuse("Total length %d is below the header length", totalLength);
			return;
		}
		if (bufferSize < totalLength)
		{
			totalLength = bufferSize;
			if (!fromICMP)
				Console.Error("DEV9: IP_Packet: Unexpected Length");
		}

		typeOfService = buffer[1];
		identification = NetLib::ReadUInt16(buffer, 4);
		fragmentByte1 = buffer[6];
		fragmentByte2 = buffer[7];
		timeToLive = buffer[8];
		protocol = buffer[9];
		checksum = NetLib::ReadUInt16(buffer, 10);
		std::memcpy(sourceIP.bytes, buffer + 12, 4);
		std::memcpy(destinationIP.bytes, buffer + 16, 4);

		ReadOptions(buffer);
		// Refuse has already allocated the empty payload; going on would overwrite that pointer
		// and leak it.
		if (!valid)
			return;

		// However the options ended, the payload starts where the header length says.
		payload = new IP_PayloadPtr(buffer + headerLength, totalLength - headerLength, protocol);
	}

	// Expects headerLength to be at least 20 and within the bytes given, as the constructor has
	// checked; the bounds tests here compare against it alone.
	void IP_Packet::ReadOptions(const u8* buffer)
	{
		int position = 20;
		while (position < headerLength)
		{
			const u8 code = buffer[position];
			if (code == 0)
				break;
			if (code == 1)
			{
				options.push_back(new IPopNOP());
				position++;
				continue;
			}
			if (position + 1 >= headerLength)
			{
				Refuse("Option %d has no length byte in the header", code);
				return;
			}
			const int length = buffer[position + 1];
			// The length counts the code and length bytes too. A length of 0 would leave the
			// position unchanged and the loop would not end.
			if (length < 2)
			{
				Refuse("Option length %d is below 2", length);
				return;
			}
			if (position + length > headerLength)
			{
				Refuse("Option of length %d runs past the header", length);
				return;
			}
			if (code == 148 && length == 4)
				options.push_back(new IPopRouterAlert(buffer, position));
			else
			{
				Console.Error("DEV9: IP_Packet: Got Unknown IP Option %d with len %d", code, length);
				options.push_back(new IPopUnk(buffer, position));
			}
			position += length;
		}
	}

	// Called during construction, before a payload exists, since it assigns the pointer without
	// deleting an earlier one. Header fields already read keep their values; options parsed before
	// the bad one are freed.
	void IP_Packet::Refuse(const char* format, ...)
	{
		char text[128];
		va_list args;
		va_start(args, format);
		std::vsnprintf(text, sizeof(text), format, args);
		va_end(args);
		NetLib::LogRefusal("IP_Packet: %s", text);
		valid = false;
		for (IPOption* option : options)
			delete option;
		options.clear();
		headerLength = 20;
		payload = new IP_PayloadPtr(nullptr, 0, protocol);
	}

	// Makes a deep copy. A view payload clones into one that owns its bytes, so the copy does not
	// depend on the receive buffer.
	IP_Packet::IP_Packet(const IP_Packet& original)
		: Payload()
		, versionByte(original.versionByte)
		, headerLength(original.headerLength)
		, typeOfService(original.typeOfService)
		, identification(original.identification)
		, fragmentByte1(original.fragmentByte1)
		, fragmentByte2(original.fragmentByte2)
		, timeToLive(original.timeToLive)
		, protocol(original.protocol)
		, checksum(original.checksum)
		, sourceIP(original.sourceIP)
		, destinationIP(original.destinationIP)
		, payload(original.payload->Clone())
		, valid(original.valid)
	{
		options.reserve(original.options.size());
		for (const IPOption* option : original.options)
			options.push_back(static_cast<IPOption*>(option->Clone()));
	}

	// Anything pushed into the public options list must come from new and belong to this packet
	// alone, because it is deleted here.
	IP_Packet::~IP_Packet()
	{
		for (IPOption* option : options)
			delete option;
		delete payload;
	}

	IP_Packet* IP_Packet::Clone() const
	{
		return new IP_Packet(*this);
	}

	int IP_Packet::GetLength()
	{
		int optionLength = 0;
		for (const IPOption* option : options)
			optionLength += option->GetLength();
		// Rounds up to a multiple of 4, since the header length is encoded in 32-bit words: 5
		// option bytes give (20 + 5 + 3) & ~3 = 28.
		headerLength = (20 + optionLength + 3) & ~3;
		return headerLength + payload->GetLength();
	}

	void IP_Packet::WriteHeader(u8* image, u16 checksumField)
	{
		// Bytes after the last option stay zero, which a parser reads as END.
		std::memset(image, 0, maxHeaderLength);
		int offset = 0;
		// A 20-byte header gives 0x40 + 5 = 0x45. Above 60 bytes the word count would spill into
		// the version nibble, so callers rule that out first.
		NetLib::WriteUInt8(image, &offset, static_cast<u8>(versionByte + headerLength / 4));
		NetLib::WriteUInt8(image, &offset, typeOfService);
		NetLib::WriteUInt16(image, &offset, static_cast<u16>(headerLength + payload->GetLength()));
		NetLib::WriteUInt16(image, &offset, identification);
		NetLib::WriteUInt8(image, &offset, fragmentByte1);
		NetLib::WriteUInt8(image, &offset, fragmentByte2);
		NetLib::WriteUInt8(image, &offset, timeToLive);
		NetLib::WriteUInt8(image, &offset, protocol);
		NetLib::WriteUInt16(image, &offset, checksumField);
		NetLib::WriteByteArray(image, &offset, 4, sourceIP.bytes);
		NetLib::WriteByteArray(image, &offset, 4, destinationIP.bytes);
		for (const IPOption* option : options)
			option->WriteBytes(image, &offset, headerLength);
	}

	void IP_Packet::CalculateChecksum()
	{
		GetLength();
		if (headerLength > maxHeaderLength)
			return;
		u8 image[maxHeaderLength];
		WriteHeader(image, 0);
		checksum = InternetChecksum(image, headerLength);
	}

	// Over the header length as received: a header whose options end early with zero padding after
	// them checks as it came, where a recomputed (shorter) length would not.
	bool IP_Packet::VerifyChecksum()
	{
		int optionLength = 0;
		for (const IPOption* option : options)
			optionLength += option->GetLength();
		if (!valid || headerLength > maxHeaderLength || 20 + optionLength > headerLength)
			return false;
		u8 image[maxHeaderLength];
		WriteHeader(image, checksum);
		// Summing with the stored checksum in place gives 0 for an intact header.
		return InternetChecksum(image, headerLength) == 0;
	}

	bool IP_Packet::WriteBytes(u8* buffer, int* offset, int bufferLength)
	{
		const int totalLength = GetLength();
		if (headerLength > maxHeaderLength || totalLength > 0xFFFF)
			return false;
		if (!NetLib::HasRoom(offset, totalLength, bufferLength))
			return false;

		CalculateChecksum();
		// The payload's checksum may cover the addresses, so it is filled here, once they are
		// settled and before the payload is written.
		payload->CalculateChecksum(sourceIP, destinationIP);

		u8 image[maxHeaderLength];
		WriteHeader(image, checksum);
		NetLib::WriteByteArray(buffer, offset, headerLength, image);
		return payload->WriteBytes(buffer, offset, bufferLength);
	}

	u16 IP_Packet::InternetChecksum(const u8* buffer, int length)
	{
		return NetLib::InternetChecksum(buffer, length);
	}
} // namespace PacketReader::IP
