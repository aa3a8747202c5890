#include "wexlo/emu/DEV9/PacketReader/IP/IP_Options.h"

#include "wexlo/emu/DEV9/PacketReader/NetLib.h"

namespace PacketReader::IP
{
	bool IPopNOP::WriteBytes(u8* buffer, int* offset, int bufferLength) const
	{
		if (!NetLib::HasRoom(offset, GetLength(), bufferLength))
			return false;
		NetLib::WriteUInt8(buffer, offset, GetCode());
		return true;
	}

	IPopRouterAlert::IPopRouterAlert(u16 parValue)
		: value(parValue)
	{
	}

	IPopRouterAlert::IPopRouterAlert(const u8* data, int offset)
		: value(NetLib::ReadUInt16(data, offset + 2))
	{
	}

	bool IPopRouterAlert::WriteBytes(u8* buffer, int* offset, int bufferLength) const
	{
		if (!NetLib::HasRoom(offset, GetLength(), bufferLength))
			return false;
		NetLib::WriteUInt8(buffer, offset, GetCode());
		NetLib::WriteUInt8(buffer, offset, GetLength());
		NetLib::WriteUInt16(buffer, offset, value);
		return true;
	}

	IPopUnk::IPopUnk(const u8* data, int offset)
		: code(data[offset])
		, length(data[offset + 1])
		, value(std::make_unique<u8[]>(length - 2u))
	{
		std::memcpy(value.get(), data + offset + 2, length - 2u);
	}

	IPopUnk::IPopUnk(const IPopUnk& original)
		: IPOption()
		, code(original.code)
		, length(original.length)
		, value(std::make_unique<u8[]>(original.length - 2u))
	{
		std::memcpy(value.get(), original.value.get(), length - 2u);
	}

	bool IPopUnk::WriteBytes(u8* buffer, int* offset, int bufferLength) const
	{
		if (!NetLib::HasRoom(offset, length, bufferLength))
			return false;
		NetLib::WriteUInt8(buffer, offset, code);
		NetLib::WriteUInt8(buffer, offset, length);
		NetLib::WriteByteArray(buffer, offset, length - 2, value.get());
		return true;
	}
} // namespace PacketReader::IP
