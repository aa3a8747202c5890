#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DNS/DNS_Classes.h"

#include "wexlo/emu/DEV9/PacketReader/NetLib.h"

namespace PacketReader::IP::UDP::DNS
{
	namespace
	{
		// Reads one name part starting at `start`; `limit` is the offset every pointer in it must lead
		// below, and `used` the wire bytes of the whole name so far.
		bool ReadName(const u8* buffer, int length, int start, int limit, int* end, int* used, std::string* out)
		{
			int position = start;
			while (true)
			{
				if (position < 0 || position >= length)
					return false;
				const int label = buffer[position];
				if (label == 0)
				{
					if (++*used > DNS_QuestionEntry::maxNameLength)
						return false;
					*end = position + 1;
					return true;
				}
				if (label >= 192)
				{
					if (position + 1 >= length)
						return false;
					const int target = ((label & 0x3F) << 8) | buffer[position + 1];
					// Each followed pointer must land before the part that holds it, so the chain of
					// targets only ever descends and ends.
					if (target >= limit)
						return false;
					*end = position + 2;
					int ignored = 0;
					return ReadName(buffer, length, target, target, &ignored, used, out);
				}
				*used += label + 1;
				if (*used > DNS_QuestionEntry::maxNameLength || label > length - position - 1)
					return false;
				out->append(reinterpret_cast<const char*>(buffer + position + 1), static_cast<size_t>(label));
				position += label + 1;
				if (position >= length)
					return false;
				if (buffer[position] != 0)
					out->push_back('.');
			}
		}
	} // namespace

	bool DNS_QuestionEntry::ReadDNS_String(const u8* buffer, int length, int* offset, std::string* outName)
	{
		outName->clear();
		int used = 0;
		int end = 0;
		if (!ReadName(buffer, length, *offset, *offset, &end, &used, outName))
			return false;
		*offset = end;
		return true;
	}

	void DNS_QuestionEntry::WriteDNS_String(u8* buffer, int* offset, const std::string& value)
	{
		size_t start = 0;
		while (start <= value.size())
		{
			size_t dot = value.find('.', start);
			if (dot == std::string::npos)
				dot = value.size();
			const size_t piece = dot - start;
			if (piece > 0)
			{
				NetLib::WriteUInt8(buffer, offset, static_cast<u8>(piece));
				NetLib::WriteByteArray(
					buffer, offset, static_cast<int>(piece), reinterpret_cast<const u8*>(value.data() + start));
			}
			start = dot + 1;
		}
		NetLib::WriteUInt8(buffer, offset, 0);
	}

	int DNS_QuestionEntry::DNS_StringLength(const std::string& value)
	{
		int length = 1;
		size_t start = 0;
		while (start <= value.size())
		{
			size_t dot = value.find('.', start);
			if (dot == std::string::npos)
				dot = value.size();
			if (dot > start)
				length += static_cast<int>(dot - start) + 1;
			start = dot + 1;
		}
		return length;
	}

	DNS_QuestionEntry::DNS_QuestionEntry(const std::string& qName, u16 qType, u16 qClass)
		: name(qName)
		, type(qType)
		, dnsClass(qClass)
	{
	}

	DNS_QuestionEntry::DNS_QuestionEntry(const u8* buffer, int length, int* offset, bool* ok)
	{
		*ok = ReadDNS_String(buffer, length, offset, &name) && length - *offset >= 4;
		if (!*ok)
			return;
		type = NetLib::ReadUInt16(buffer, *offset);
		dnsClass = NetLib::ReadUInt16(buffer, *offset + 2);
		*offset += 4;
	}

	int DNS_QuestionEntry::GetLength() const
	{
		return DNS_StringLength(name) + 4;
	}

	bool DNS_QuestionEntry::WriteBytes(u8* buffer, int* offset, int bufferLength) const
	{
		if (!NetLib::HasRoom(offset, GetLength(), bufferLength))
			return false;
		WriteDNS_String(buffer, offset, name);
		NetLib::WriteUInt16(buffer, offset, type);
		NetLib::WriteUInt16(buffer, offset, dnsClass);
		return true;
	}

	DNS_ResponseEntry::DNS_ResponseEntry(const std::string& rName, u16 rType, u16 rClass, const std::vector<u8>& rData, u32 rTTL)
		: DNS_QuestionEntry(rName, rType, rClass)
		, ttl(rTTL)
		, data(rData)
	{
	}

	DNS_ResponseEntry::DNS_ResponseEntry(const u8* buffer, int length, int* offset, bool* ok)
		: DNS_QuestionEntry(buffer, length, offset, ok)
	{
		if (!*ok)
			return;
		if (length - *offset < 6)
		{
			*ok = false;
			return;
		}
		ttl = NetLib::ReadUInt32(buffer, *offset);
		const int dataLength = NetLib::ReadUInt16(buffer, *offset + 4);
		*offset += 6;
		if (dataLength > length - *offset)
		{
			*ok = false;
			return;
		}
		data.assign(buffer + *offset, buffer + *offset + dataLength);
		*offset += dataLength;
	}

	int DNS_ResponseEntry::GetLength() const
	{
		return DNS_QuestionEntry::GetLength() + 6 + static_cast<int>(data.size());
	}

	bool DNS_ResponseEntry::WriteBytes(u8* buffer, int* offset, int bufferLength) const
	{
		if (!NetLib::HasRoom(offset, GetLength(), bufferLength))
			return false;
		WriteDNS_String(buffer, offset, name);
		NetLib::WriteUInt16(buffer, offset, type);
		NetLib::WriteUInt16(buffer, offset, dnsClass);
		NetLib::WriteUInt32(buffer, offset, ttl);
		NetLib::WriteUInt16(buffer, offset, static_cast<u16>(data.size()));
		NetLib::WriteByteArray(buffer, offset, static_cast<int>(data.size()), data.data());
		return true;
	}
} // namespace PacketReader::IP::UDP::DNS
