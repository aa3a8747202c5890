/*
 * Holds packet payloads either as an owned copy or as a view of someone else's bytes, and computes
 * transport checksums. Cloning either kind gives an owned copy. SegmentChecksum has the segment
 * write itself into a scratch buffer and sums the result, so it needs no knowledge of the
 * segment's layout.
 */
#include "wexlo/emu/DEV9/PacketReader/IP/IP_Payload.h"

#include "wexlo/emu/DEV9/PacketReader/NetLib.h"
#include "wexlo/emu/DEV9/PacketReader/NetPacket.h"

#include <vector>

namespace PacketReader::IP
{
	IP_PayloadData::IP_PayloadData(int len, u8 prot)
		: length(len > 0 ? len : 0)
		, protocol(prot)
	{
		if (length > 0)
			data = std::make_unique<u8[]>(static_cast<size_t>(length));
	}

	// A null pointer is accepted when the length is 0, which happens when an empty view is cloned.
	IP_PayloadData::IP_PayloadData(const u8* bytes, int len, u8 prot)
		: IP_PayloadData(len, prot)
	{
		if (length > 0)
			std::memcpy(data.get(), bytes, static_cast<size_t>(length));
	}

	bool IP_PayloadData::WriteBytes(u8* buffer, int* offset, int bufferLength)
	{
		if (!NetLib::HasRoom(offset, length, bufferLength))
			return false;
		NetLib::WriteByteArray(buffer, offset, length, data.get());
		return true;
	}

	IP_PayloadData* IP_PayloadData::Clone() const
	{
		return new IP_PayloadData(data.get(), length, protocol);
	}

	IP_PayloadPtr::IP_PayloadPtr(const u8* bytes, int len, u8 prot)
		: data(bytes)
		, length(len > 0 ? len : 0)
		, protocol(prot)
	{
	}

	bool IP_PayloadPtr::WriteBytes(u8* buffer, int* offset, int bufferLength)
	{
		if (!NetLib::HasRoom(offset, length, bufferLength))
			return false;
		if (data == buffer + *offset)
			return true;
		NetLib::WriteByteArray(buffer, offset, length, data);
		return true;
	}

	IP_PayloadData* IP_PayloadPtr::Clone() const
	{
		return new IP_PayloadData(data, length, protocol);
	}
} // namespace PacketReader::IP

namespace PacketReader::IP
{
	u16 SegmentChecksum(IP_Payload& segment, int length, const IP_Address* source, const IP_Address* destination)
	{
		const int head = source ? 12 : 0;
		// The pad byte is summed but is not part of the segment: 9 bytes with a pseudo-header make
		// 12 + 9 + 1 = 22.
		const int total = head + length + (length & 1);

		// Segments of a frame fit on the stack; larger built ones get the heap.
		u8 local[12 + NetPacket::bufferSize + 1];
		std::vector<u8> large;
		u8* bytes = local;
		if (total > static_cast<int>(sizeof(local)))
		{
			large.resize(static_cast<size_t>(total));
			bytes = large.data();
		}
		// Zeroing first supplies the pad byte, as the segment writes just its own length.
		std::memset(bytes, 0, static_cast<size_t>(total));

		int offset = 0;
		if (source)
		{
			NetLib::WriteByteArray(bytes, &offset, 4, source->bytes);
			NetLib::WriteByteArray(bytes, &offset, 4, destination->bytes);
			NetLib::WriteUInt8(bytes, &offset, 0);
			NetLib::WriteUInt8(bytes, &offset, segment.GetProtocol());
			NetLib::WriteUInt16(bytes, &offset, static_cast<u16>(length));
		}
		// The checksum field goes in as it stands: a caller computing a new checksum clears it
		// first, while one verifying leaves it and expects 0.
		segment.WriteBytes(bytes, &offset, head + length);
		return NetLib::InternetChecksum(bytes, total);
	}
} // namespace PacketReader::IP
