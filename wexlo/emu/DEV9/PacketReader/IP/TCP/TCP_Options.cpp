/*
 * Reads TCP options from received bytes and writes them back in network form. The multi-byte
 * options share Begin, which checks room for the whole option and writes the two leading bytes,
 * after which the option adds its value.
 */
#include "wexlo/emu/DEV9/PacketReader/IP/TCP/TCP_Options.h"

#include "wexlo/emu/DEV9/PacketReader/NetLib.h"

namespace PacketReader::IP::TCP
{
	namespace
	{
		// Writes the code and length bytes once the whole option is known to fit.
		bool Begin(const BaseOption& option, u8* buffer, int* offset, int bufferLength)
		{
			// Checking the full length here lets callers write their values without a further
			// check, so an option is not left half written.
			if (!NetLib::HasRoom(offset, option.GetLength(), bufferLength))
				return false;
			NetLib::WriteUInt8(buffer, offset, option.GetCode());
			NetLib::WriteUInt8(buffer, offset, option.GetLength());
			return true;
		}
	} // namespace

	// NOP is a lone code byte, so it cannot go through Begin, which would add a length byte.
	bool TCPopNOP::WriteBytes(u8* buffer, int* offset, int bufferLength) const
	{
		if (!NetLib::HasRoom(offset, GetLength(), bufferLength))
			return false;
		NetLib::WriteUInt8(buffer, offset, GetCode());
		return true;
	}

	TCPopMSS::TCPopMSS(u16 mss)
		: maxSegmentSize(mss)
	{
	}

	TCPopMSS::TCPopMSS(const u8* data, int offset)
		: maxSegmentSize(NetLib::ReadUInt16(data, offset + 2))
	{
	}

	bool TCPopMSS::WriteBytes(u8* buffer, int* offset, int bufferLength) const
	{
		if (!Begin(*this, buffer, offset, bufferLength))
			return false;
		NetLib::WriteUInt16(buffer, offset, maxSegmentSize);
		return true;
	}

	TCPopWS::TCPopWS(u8 ws)
		: windowScale(ws)
	{
	}

	TCPopWS::TCPopWS(const u8* data, int offset)
		: windowScale(data[offset + 2])
	{
	}

	bool TCPopWS::WriteBytes(u8* buffer, int* offset, int bufferLength) const
	{
		if (!Begin(*this, buffer, offset, bufferLength))
			return false;
		NetLib::WriteUInt8(buffer, offset, windowScale);
		return true;
	}

	TCPopTS::TCPopTS(u32 senderTS, u32 echoTS)
		: senderTimeStamp(senderTS)
		, echoTimeStamp(echoTS)
	{
	}

	// The two stamps sit at bytes 2-5 and 6-9 of the option, which accounts for its length of 10.
	TCPopTS::TCPopTS(const u8* data, int offset)
		: senderTimeStamp(NetLib::ReadUInt32(data, offset + 2))
		, echoTimeStamp(NetLib::ReadUInt32(data, offset + 6))
	{
	}

	bool TCPopTS::WriteBytes(u8* buffer, int* offset, int bufferLength) const
	{
		if (!Begin(*this, buffer, offset, bufferLength))
			return false;
		NetLib::WriteUInt32(buffer, offset, senderTimeStamp);
		NetLib::WriteUInt32(buffer, offset, echoTimeStamp);
		return true;
	}
} // namespace PacketReader::IP::TCP
