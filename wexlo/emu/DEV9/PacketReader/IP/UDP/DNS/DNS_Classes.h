// The question entries and resource records of a DNS message, and the name codec they share. Names are
// read with compression pointers followed, and always written out uncompressed.
#pragma once

#include "common/Types.h"

#include <string>
#include <vector>

namespace PacketReader::IP::UDP::DNS
{
	class DNS_QuestionEntry
	{
	public:
		// Labels joined by '.', without a trailing dot.
		std::string name;
		u16 type = 0;
		u16 dnsClass = 0;

		DNS_QuestionEntry(const std::string& qName, u16 qType, u16 qClass);
		// Reads the name, type and class at *offset and advances past them. False in *ok (and *offset
		// unspecified) when the entry does not lie within the `length` bytes of the message.
		DNS_QuestionEntry(const u8* buffer, int length, int* offset, bool* ok);
		DNS_QuestionEntry(const DNS_QuestionEntry&) = default;
		DNS_QuestionEntry& operator=(const DNS_QuestionEntry&) = default;
		virtual ~DNS_QuestionEntry() = default;

		// Exactly the bytes WriteBytes writes.
		virtual int GetLength() const;
		// Nothing is written, and false returned, when GetLength() bytes do not fit before bufferLength.
		virtual bool WriteBytes(u8* buffer, int* offset, int bufferLength) const;

		// The longest name as read, counted in wire bytes (length bytes and the closing 0 included).
		static constexpr int maxNameLength = 255;

		// Reads the name at *offset into *outName, following compression pointers, and leaves *offset just
		// after the closing 0 byte or pointer. A pointer must lead back before the start of the name part
		// it ends (so no pointer can reach itself, ahead or round a loop); false when a pointer does not,
		// when the name runs past `length`, or when it would exceed maxNameLength.
		static bool ReadDNS_String(const u8* buffer, int length, int* offset, std::string* outName);
		// Every non-empty piece between dots as a length byte and its characters, then a 0 byte.
		static void WriteDNS_String(u8* buffer, int* offset, const std::string& value);
		// What WriteDNS_String writes for `value`: the empty name and empty pieces take no label.
		static int DNS_StringLength(const std::string& value);
	};

	class DNS_ResponseEntry : public DNS_QuestionEntry
	{
	public:
		u32 ttl = 0;
		// The record data, kept raw.
		std::vector<u8> data;

		DNS_ResponseEntry(const std::string& rName, u16 rType, u16 rClass, const std::vector<u8>& rData, u32 rTTL);
		DNS_ResponseEntry(const u8* buffer, int length, int* offset, bool* ok);
		DNS_ResponseEntry(const DNS_ResponseEntry&) = default;
		DNS_ResponseEntry& operator=(const DNS_ResponseEntry&) = default;
		~DNS_ResponseEntry() override = default;

		int GetLength() const override;
		bool WriteBytes(u8* buffer, int* offset, int bufferLength) const override;
	};
} // namespace PacketReader::IP::UDP::DNS
