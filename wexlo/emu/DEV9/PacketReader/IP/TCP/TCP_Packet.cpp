/*
 * Parses a TCP segment into fields, options and a payload view, and writes it back. Parsing checks
 * the header length and then walks the options; a failure goes to Refuse, which leaves an invalid
 * but usable object with an empty payload. GetLength recomputes the stored header length and data
 * offset from the options, whereas WriteBytes uses the stored values as long as the options fit.
 * That difference lets VerifyChecksum rebuild the header at its received size, while
 * CalculateChecksum settles a new size first.
 */
#include "wexlo/emu/DEV9/PacketReader/IP/TCP/TCP_Packet.h"

#include "common/Console.h"
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Options.h"
#include "wexlo/emu/DEV9/PacketReader/IP/TCP/TCP_Options.h"
#include "wexlo/emu/DEV9/PacketReader/NetLib.h"

#include <cstdarg>
#include <cstdio>

namespace PacketReader::IP::TCP
{
	TCP_Packet::TCP_Packet(Payload* data)
		: payload(data)
	{
	}

	TCP_Packet::TCP_Packet(const u8* buffer, int bufferSize)
		: payload(nullptr)
	{
		if (bufferSize < 20)
		{
			Refuse("%d bytes do not hold the 20-byte header", bufferSize);
			return;
		}
		sourcePort = NetLib::ReadUInt16(buffer, 0);
		destinationPort = NetLib::ReadUInt16(buffer, 2);
		sequenceNumber = NetLib::ReadUInt32(buffer, 4);
		acknowledgementNumber = NetLib::ReadUInt32(buffer, 8);
		dataOffsetByte = buffer[12];
		// The high nibble counts 32-bit words: 0x50 gives 5 * 4 = 20 bytes, and 0x80 gives 32,
		// leaving 12 for options.
		headerLength = (dataOffsetByte >> 4) * 4;
		flags = buffer[13];
		windowSize = NetLib::ReadUInt16(buffer, 14);
		checksum = NetLib::ReadUInt16(buffer, 16);
		urgentPointer = NetLib::ReadUInt16(buffer, 18);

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
		ReadOptions(buffer);
		if (!valid)
			return;
		// The payload is a view, so the received bytes must outlive this segment; a clone may be
		// kept longer if the payload's own Clone copies them.
		payload = new PayloadPtr(buffer + headerLength, bufferSize - headerLength);
	}

	void TCP_Packet::ReadOptions(const u8* buffer)
	{
		int position = 20;
		while (position < headerLength)
		{
			const u8 code = buffer[position];
			if (code == 0)
				break;
			if (code == 1)
			{
				options.push_back(new TCPopNOP());
				position++;
				continue;
			}
			// A code in the last header byte has no room for a length; reading on would take a
			// payload byte as the length or pass the end of the buffer.
			if (position + 1 >= headerLength)
			{
				Refuse("Option %d has no length byte in the header", code);
				return;
			}
			const int length = buffer[position + 1];
			// Code and length bytes are included in the count, so anything below 2 is malformed,
			// and 0 would keep the loop at the same option.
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
			// A known code whose length byte disagrees with its size is kept whole, as unknown ones are.
			if (code == 2 && length == 4)
				options.push_back(new TCPopMSS(buffer, position));
			else if (code == 3 && length == 3)
				options.push_back(new TCPopWS(buffer, position));
			else if (code == 8 && length == 10)
				options.push_back(new TCPopTS(buffer, position));
			else
			{
				Console.Error("Got Unknown TCP Option %d with len %d", code, length);
				options.push_back(new IPopUnk(buffer, position));
			}
			position += length;
		}
	}

	// Runs during construction while payload is still null; a later call would leak the existing
	// one. Ports and other fields read before the failure remain set.
	void TCP_Packet::Refuse(const char* format, ...)
	{
		char text[128];
		va_list args;
		va_start(args, format);
		std::vsnprintf(text, sizeof(text), format, args);
		va_end(args);
		NetLib::LogRefusal("TCP_Packet: %s", text);
		valid = false;
		for (BaseOption* option : options)
			delete option;
		options.clear();
		headerLength = 20;
		// Matches the 20-byte header set above: 5 words in the high nibble.
		dataOffsetByte = 0x50;
		payload = new PayloadPtr(nullptr, 0);
	}

	TCP_Packet::TCP_Packet(const TCP_Packet& original)
		: IP_Payload()
		, sourcePort(original.sourcePort)
		, destinationPort(original.destinationPort)
		, sequenceNumber(original.sequenceNumber)
		, acknowledgementNumber(original.acknowledgementNumber)
		, dataOffsetByte(original.dataOffsetByte)
		, headerLength(original.headerLength)
		, flags(original.flags)
		, windowSize(original.windowSize)
		, checksum(original.checksum)
		, urgentPointer(original.urgentPointer)
		, payload(original.payload->Clone())
		, valid(original.valid)
	{
		options.reserve(original.options.size());
		for (const BaseOption* option : original.options)
			options.push_back(option->Clone());
	}

	TCP_Packet::~TCP_Packet()
	{
		for (BaseOption* option : options)
			delete option;
		delete payload;
	}

	TCP_Packet* TCP_Packet::Clone() const
	{
		return new TCP_Packet(*this);
	}

	int TCP_Packet::OptionsLength() const
	{
		int length = 0;
		for (const BaseOption* option : options)
			length += option->GetLength();
		return length;
	}

	int TCP_Packet::GetLength()
	{
		// Options of 4 and 3 bytes need 27 bytes, which round up to 28; the data offset then
		// becomes 7 << 4 = 0x70.
		headerLength = (20 + OptionsLength() + 3) & ~3;
		dataOffsetByte = static_cast<u8>((dataOffsetByte & 0x01) | ((headerLength / 4) << 4));
		return headerLength + payload->GetLength();
	}

	bool TCP_Packet::WriteBytes(u8* buffer, int* offset, int bufferLength)
	{
		// Recomputes just when the options have outgrown the stored length. Doing so on each write
		// would shrink a received header with padding and spoil its verification.
		if (headerLength < 20 || 20 + OptionsLength() > headerLength)
			GetLength();
		if (headerLength > maxHeaderLength)
			return false;
		const int start = *offset;
		// Room is checked for header and payload together before the first byte is written.
		if (!NetLib::HasRoom(offset, headerLength + payload->GetLength(), bufferLength))
			return false;

		NetLib::WriteUInt16(buffer, offset, sourcePort);
		NetLib::WriteUInt16(buffer, offset, destinationPort);
		NetLib::WriteUInt32(buffer, offset, sequenceNumber);
		NetLib::WriteUInt32(buffer, offset, acknowledgementNumber);
		NetLib::WriteUInt8(buffer, offset, dataOffsetByte);
		NetLib::WriteUInt8(buffer, offset, flags);
		NetLib::WriteUInt16(buffer, offset, windowSize);
		NetLib::WriteUInt16(buffer, offset, checksum);
		NetLib::WriteUInt16(buffer, offset, urgentPointer);
		for (const BaseOption* option : options)
			option->WriteBytes(buffer, offset, start + headerLength);
		// Fills the gap between the last option and the end of the header with zeros, so stale
		// buffer bytes do not reach the output or the checksum.
		std::memset(buffer + *offset, 0, static_cast<size_t>(start + headerLength - *offset));
		*offset = start + headerLength;
		return payload->WriteBytes(buffer, offset, bufferLength);
	}

	void TCP_Packet::CalculateChecksum(IP_Address source, IP_Address destination)
	{
		// The length must be settled before the sum, because SegmentChecksum writes the segment
		// through WriteBytes with the header length and data offset stored here.
		const int length = GetLength();
		checksum = 0;
		checksum = SegmentChecksum(*this, length, &source, &destination);
	}

	// Over the header length as received: a header whose options end early with zero padding after
	// them checks as it came, where a recomputed (shorter) length would not.
	bool TCP_Packet::VerifyChecksum(IP_Address source, IP_Address destination)
	{
		if (!valid || headerLength < 20 || headerLength > maxHeaderLength || 20 + OptionsLength() > headerLength)
			return false;
		// Adds up the stored header length instead of calling GetLength, which would replace it.
		// The received checksum stays in place, so an intact segment sums to 0.
		return SegmentChecksum(*this, headerLength + payload->GetLength(), &source, &destination) == 0;
	}
} // namespace PacketReader::IP::TCP
