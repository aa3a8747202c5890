/*
 * Stores, copies and writes out payload bytes for an owner and two kinds of view. A negative
 * length counts as 0, and Clone gives an owning PayloadData in each case, so a clone outlives the
 * buffer a view points into.
 */
#include "wexlo/emu/DEV9/PacketReader/Payload.h"

#include "wexlo/emu/DEV9/PacketReader/NetLib.h"

namespace PacketReader
{
	PayloadData::PayloadData(int len)
		: length(len > 0 ? len : 0)
	{
		// With length 0, data stays null, which WriteBytes and Clone accept because they then copy
		// nothing.
		if (length > 0)
			data = std::make_unique<u8[]>(static_cast<size_t>(length));
	}

	PayloadData::PayloadData(const u8* bytes, int len)
		: PayloadData(len)
	{
		if (length > 0)
			std::memcpy(data.get(), bytes, static_cast<size_t>(length));
	}

	bool PayloadData::WriteBytes(u8* buffer, int* offset, int bufferLength)
	{
		if (!NetLib::HasRoom(offset, length, bufferLength))
			return false;
		NetLib::WriteByteArray(buffer, offset, length, data.get());
		return true;
	}

	PayloadData* PayloadData::Clone() const
	{
		return new PayloadData(data.get(), length);
	}

	PayloadPtr::PayloadPtr(const u8* bytes, int len)
		: data(bytes)
		, length(len > 0 ? len : 0)
	{
	}

	bool PayloadPtr::WriteBytes(u8* buffer, int* offset, int bufferLength)
	{
		// The room check comes first, so even bytes already in place are refused when they run
		// past bufferLength.
		if (!NetLib::HasRoom(offset, length, bufferLength))
			return false;
		if (data == buffer + *offset)
			return true;
		NetLib::WriteByteArray(buffer, offset, length, data);
		return true;
	}

	PayloadData* PayloadPtr::Clone() const
	{
		return new PayloadData(data, length);
	}

	PayloadPtrEditor::PayloadPtrEditor(u8* bytes, int len)
		: data(bytes)
		, length(len > 0 ? len : 0)
	{
	}

	bool PayloadPtrEditor::WriteBytes(u8*, int*, int)
	{
		return true;
	}

	PayloadData* PayloadPtrEditor::Clone() const
	{
		return new PayloadData(data, length);
	}
} // namespace PacketReader
