#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DNS/DNS_Packet.h"

#include "wexlo/emu/DEV9/PacketReader/NetLib.h"

namespace PacketReader::IP::UDP::DNS
{
	namespace
	{
		// Entries are added one by one as they parse: the counts come from the guest and are never
		// used to reserve anything.
		template <typename Entry>
		bool ReadEntries(const u8* buffer, int length, int* offset, int count, std::vector<Entry>* into, int* failed)
		{
			for (int i = 0; i < count; i++)
			{
				bool ok = false;
				Entry entry(buffer, length, offset, &ok);
				if (!ok)
				{
					*failed = i;
					return false;
				}
				into->push_back(std::move(entry));
			}
			return true;
		}
	} // namespace

	DNS_Packet::DNS_Packet(const u8* buffer, int length)
	{
		if (length < headerLength)
		{
			NetLib::LogRefusal("DNS_Packet: %d bytes do not hold the %d-byte header", length, headerLength);
			valid = false;
			return;
		}
		id = NetLib::ReadUInt16(buffer, 0);
		flags1 = buffer[2];
		flags2 = buffer[3];
		const int questionCount = NetLib::ReadUInt16(buffer, 4);
		const int answerCount = NetLib::ReadUInt16(buffer, 6);
		const int authorityCount = NetLib::ReadUInt16(buffer, 8);
		const int additionalCount = NetLib::ReadUInt16(buffer, 10);

		int offset = headerLength;
		int failed = 0;
		if (!ReadEntries(buffer, length, &offset, questionCount, &questions, &failed))
			Refuse("question", failed);
		else if (!ReadEntries(buffer, length, &offset, answerCount, &answers, &failed))
			Refuse("answer", failed);
		else if (!ReadEntries(buffer, length, &offset, authorityCount, &authorities, &failed))
			Refuse("authority record", failed);
		else if (!ReadEntries(buffer, length, &offset, additionalCount, &additional, &failed))
			Refuse("additional record", failed);
	}

	void DNS_Packet::Refuse(const char* what, int index)
	{
		NetLib::LogRefusal("DNS_Packet: %s %d does not lie within the message", what, index);
		valid = false;
		questions.clear();
		answers.clear();
		authorities.clear();
		additional.clear();
	}

	int DNS_Packet::GetLength()
	{
		int length = headerLength;
		for (const DNS_QuestionEntry& entry : questions)
			length += entry.GetLength();
		for (const auto* list : {&answers, &authorities, &additional})
			for (const DNS_ResponseEntry& entry : *list)
				length += entry.GetLength();
		return length;
	}

	bool DNS_Packet::WriteBytes(u8* buffer, int* offset, int bufferLength)
	{
		if (!NetLib::HasRoom(offset, GetLength(), bufferLength))
			return false;
		NetLib::WriteUInt16(buffer, offset, id);
		NetLib::WriteUInt8(buffer, offset, flags1);
		NetLib::WriteUInt8(buffer, offset, flags2);
		NetLib::WriteUInt16(buffer, offset, static_cast<u16>(questions.size()));
		NetLib::WriteUInt16(buffer, offset, static_cast<u16>(answers.size()));
		NetLib::WriteUInt16(buffer, offset, static_cast<u16>(authorities.size()));
		NetLib::WriteUInt16(buffer, offset, static_cast<u16>(additional.size()));
		for (const DNS_QuestionEntry& entry : questions)
			entry.WriteBytes(buffer, offset, bufferLength);
		for (const auto* list : {&answers, &authorities, &additional})
			for (const DNS_ResponseEntry& entry : *list)
				entry.WriteBytes(buffer, offset, bufferLength);
		return true;
	}

	DNS_Packet* DNS_Packet::Clone() const
	{
		return new DNS_Packet(*this);
	}
} // namespace PacketReader::IP::UDP::DNS
