#include "wexlo/emu/DEV9/PacketReader/NetLib.h"

#include "common/Console.h"

#include <cstdarg>
#include <cstdio>

namespace PacketReader::NetLib
{
	u16 InternetChecksum(const u8* buffer, int length)
	{
		// Carries are folded once at the end: a 64-bit sum of 16-bit words cannot overflow.
		u64 sum = 0;
		int i = 0;
		for (; i + 1 < length; i += 2)
			sum += ReadUInt16(buffer, i);
		if (i < length)
			sum += static_cast<u32>(buffer[i]) << 8;
		while (sum >> 16)
			sum = (sum & 0xFFFF) + (sum >> 16);
		return static_cast<u16>(~sum);
	}

	void LogRefusal(const char* format, ...)
	{
		char text[256];
		va_list args;
		va_start(args, format);
		std::vsnprintf(text, sizeof(text), format, args);
		va_end(args);
		Console.Error("DEV9: %s", text);
	}
} // namespace PacketReader::NetLib
