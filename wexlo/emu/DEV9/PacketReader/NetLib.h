// Big-endian field access shared by the packet classes, the room check every writer makes before it
// writes, and the one way a parser refuses bytes it cannot trust.
#pragma once

#include "common/Types.h"

#include <cstring>

namespace PacketReader::NetLib
{
	inline u16 ReadUInt16(const u8* buffer, int position)
	{
		return static_cast<u16>((buffer[position] << 8) | buffer[position + 1]);
	}

	inline u32 ReadUInt32(const u8* buffer, int position)
	{
		return (static_cast<u32>(buffer[position]) << 24) | (static_cast<u32>(buffer[position + 1]) << 16) |
			(static_cast<u32>(buffer[position + 2]) << 8) | buffer[position + 3];
	}

	inline void WriteUInt8(u8* buffer, int* offset, u8 value)
	{
		buffer[(*offset)++] = value;
	}

	inline void WriteUInt16(u8* buffer, int* offset, u16 value)
	{
		buffer[*offset] = static_cast<u8>(value >> 8);
		buffer[*offset + 1] = static_cast<u8>(value);
		*offset += 2;
	}

	inline void WriteUInt32(u8* buffer, int* offset, u32 value)
	{
		buffer[*offset] = static_cast<u8>(value >> 24);
		buffer[*offset + 1] = static_cast<u8>(value >> 16);
		buffer[*offset + 2] = static_cast<u8>(value >> 8);
		buffer[*offset + 3] = static_cast<u8>(value);
		*offset += 4;
	}

	// The source may overlap the destination (a frame written back over the bytes it was parsed from).
	inline void WriteByteArray(u8* buffer, int* offset, int length, const u8* data)
	{
		if (length > 0)
			std::memmove(buffer + *offset, data, static_cast<size_t>(length));
		*offset += length;
	}

	// True when `needed` bytes fit between `*offset` and the end of a buffer of `bufferLength` bytes.
	inline bool HasRoom(const int* offset, int needed, int bufferLength)
	{
		return *offset >= 0 && needed >= 0 && *offset <= bufferLength && needed <= bufferLength - *offset;
	}

	// The Internet checksum: the ones' complement of the ones' complement sum of big-endian 16-bit
	// words, an odd last byte counting as the high byte of a word.
	u16 InternetChecksum(const u8* buffer, int length);

	// Logs why received bytes were refused; the parser then reports itself invalid and the caller drops
	// the packet.
	[[gnu::format(printf, 1, 2)]] void LogRefusal(const char* format, ...);
} // namespace PacketReader::NetLib
