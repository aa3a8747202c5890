// DNS messages: a query read and written back byte for byte, names with compression pointers, record
// lengths equal to what is written, the flag accessors, clones, and messages refused for names, counts
// or pointers that do not hold together.
#include "packet_fixtures.h"

#include "tests/common/log_capture.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DNS/DNS_Packet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace PacketReader;
using namespace PacketReader::IP::UDP::DNS;
using namespace quorel::testing::packets;

namespace
{

	// ID 0x1234, RD set, one question: "www.example.com" type A class IN.
	Bytes Query()
	{
		Bytes m{0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
		Append(m, {3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0});
		Append(m, {0, 1, 0, 1});
		return m;
	}

	Bytes Written(DNS_Packet& packet)
	{
		Bytes out(static_cast<std::size_t>(packet.GetLength()) + 8, 0xEE);
		int offset = 0;
		EXPECT_TRUE(packet.WriteBytes(out.data(), &offset, static_cast<int>(out.size())));
		EXPECT_EQ(offset, packet.GetLength());
		out.resize(static_cast<std::size_t>(offset));
		return out;
	}

	template <typename Entry>
	Bytes WrittenEntry(const Entry& entry)
	{
		Bytes out(static_cast<std::size_t>(entry.GetLength()) + 8, 0xEE);
		int offset = 0;
		EXPECT_TRUE(entry.WriteBytes(out.data(), &offset, static_cast<int>(out.size())));
		EXPECT_EQ(offset, entry.GetLength());
		out.resize(static_cast<std::size_t>(offset));
		return out;
	}

} // namespace

TEST(DnsPacket, QueryReadsAndWritesBackTheSameBytes)
{
	const Bytes bytes = Query();
	DNS_Packet packet(bytes.data(), static_cast<int>(bytes.size()));
	ASSERT_TRUE(packet.IsValid());
	EXPECT_EQ(packet.id, 0x1234);
	EXPECT_EQ(packet.GetRD(), 1);
	EXPECT_EQ(packet.GetQR(), 0);
	EXPECT_EQ(packet.GetOpCode(), 0);
	ASSERT_EQ(packet.questions.size(), 1u);
	EXPECT_EQ(packet.questions[0].name, "www.example.com");
	EXPECT_EQ(packet.questions[0].type, 1);
	EXPECT_EQ(packet.questions[0].dnsClass, 1);
	EXPECT_TRUE(packet.answers.empty());
	EXPECT_EQ(Written(packet), bytes);

	// A clone carries every list; one with all four filled writes the same bytes as its source.
	packet.answers.emplace_back("www.example.com", 1, 1, std::vector<u8>{10, 0, 0, 1}, 10800);
	packet.authorities.emplace_back("example.com", 2, 1, std::vector<u8>{2, 'n', 's', 0}, 60);
	packet.additional.emplace_back("", 41, 512, std::vector<u8>{}, 0);
	const Bytes full = Written(packet);
	std::unique_ptr<DNS_Packet> clone(packet.Clone());
	EXPECT_EQ(Written(*clone), full);
	EXPECT_EQ(Get16(full.data() + 4), 1);
	EXPECT_EQ(Get16(full.data() + 6), 1);
	EXPECT_EQ(Get16(full.data() + 8), 1);
	EXPECT_EQ(Get16(full.data() + 10), 1);
	// And the written message parses back to the same records.
	DNS_Packet again(full.data(), static_cast<int>(full.size()));
	ASSERT_TRUE(again.IsValid());
	ASSERT_EQ(again.answers.size(), 1u);
	EXPECT_EQ(again.answers[0].ttl, 10800u);
	EXPECT_EQ(again.answers[0].data, (std::vector<u8>{10, 0, 0, 1}));
	EXPECT_EQ(again.authorities[0].name, "example.com");
	EXPECT_EQ(again.additional[0].name, "");
	EXPECT_EQ(again.additional[0].dnsClass, 512);
}

TEST(DnsPacket, CompressedNamesReadInFullAndAreWrittenOut)
{
	// The answer's name is a pointer to the question's name; the authority record's name is a label
	// followed by a pointer to "example.com" inside it (offset 16).
	Bytes m = Query();
	m[7] = 1;
	m[9] = 1;
	Append(m, {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0x2A, 0x30, 0, 4, 192, 0, 2, 7});
	Append(m, {2, 'n', 's', 0xC0, 0x10, 0, 2, 0, 1, 0, 0, 0, 60, 0, 2, 0xAB, 0xCD});
	// The additional record's name points at the authority record's (offset 49), which points on.
	m[11] = 1;
	Append(m, {0xC0, 49, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0});
	DNS_Packet packet(m.data(), static_cast<int>(m.size()));
	ASSERT_TRUE(packet.IsValid());
	ASSERT_EQ(packet.answers.size(), 1u);
	EXPECT_EQ(packet.answers[0].name, "www.example.com");
	EXPECT_EQ(packet.answers[0].ttl, 10800u);
	EXPECT_EQ(packet.answers[0].data, (std::vector<u8>{192, 0, 2, 7}));
	ASSERT_EQ(packet.authorities.size(), 1u);
	EXPECT_EQ(packet.authorities[0].name, "ns.example.com");
	EXPECT_EQ(packet.authorities[0].type, 2);
	EXPECT_EQ(packet.authorities[0].data, (std::vector<u8>{0xAB, 0xCD}));
	ASSERT_EQ(packet.additional.size(), 1u);
	EXPECT_EQ(packet.additional[0].name, "ns.example.com");
	EXPECT_TRUE(packet.additional[0].data.empty());

	// Output is never compressed: the answer comes out with the name spelled out.
	Bytes answer{3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0};
	Append(answer, {0, 1, 0, 1, 0, 0, 0x2A, 0x30, 0, 4, 192, 0, 2, 7});
	EXPECT_EQ(WrittenEntry(packet.answers[0]), answer);
	EXPECT_EQ(packet.answers[0].GetLength(), static_cast<int>(packet.answers[0].name.size()) + 16);
	// Header, question 17 + 4, answer 17 + 10 + 4, authority 16 + 10 + 2, additional 16 + 10.
	EXPECT_EQ(Written(packet).size(), 12u + 21 + 31 + 28 + 26);
}

TEST(DnsPacket, NamesAreWrittenAsTheirNonEmptyPiecesAndMeasuredAsWritten)
{
	struct Row
	{
		const char* name;
		Bytes wire;
	};
	const std::vector<Row> rows = {
		{"", {0}},
		{"a", {1, 'a', 0}},
		{"www.example.com", {3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0}},
		{".a..b.", {1, 'a', 1, 'b', 0}},
		{".", {0}},
		{"...", {0}},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(std::string("name \"") + row.name + "\"");
		Bytes out(row.wire.size() + 4, 0xEE);
		int offset = 0;
		DNS_QuestionEntry::WriteDNS_String(out.data(), &offset, row.name);
		out.resize(static_cast<std::size_t>(offset));
		EXPECT_EQ(out, row.wire);
		EXPECT_EQ(DNS_QuestionEntry::DNS_StringLength(row.name), static_cast<int>(row.wire.size()));

		Bytes question = row.wire;
		Append(question, {0, 28, 0, 1});
		EXPECT_EQ(WrittenEntry(DNS_QuestionEntry(row.name, 28, 1)), question);
		Bytes record = question;
		Append(record, {0, 0, 0, 5, 0, 1, 9});
		EXPECT_EQ(WrittenEntry(DNS_ResponseEntry(row.name, 28, 1, {9}, 5)), record);
	}
}

TEST(DnsPacket, FlagAccessorsChangeOnlyTheirOwnBits)
{
	DNS_Packet packet;
	packet.flags1 = 0xFF;
	packet.SetOpCode(0);
	EXPECT_EQ(packet.flags1, 0x87);
	packet.SetOpCode(0x1F);
	EXPECT_EQ(packet.flags1, 0xFF);
	packet.flags2 = 0x80;
	packet.SetRCode(2);
	EXPECT_EQ(packet.flags2, 0x82);

	struct Row
	{
		const char* name;
		void (DNS_Packet::*set)(u8);
		u8 (DNS_Packet::*get)() const;
		u8 DNS_Packet::*field;
		u8 bit;
	};
	const std::vector<Row> rows = {
		{"QR", &DNS_Packet::SetQR, &DNS_Packet::GetQR, &DNS_Packet::flags1, 0x80},
		{"AA", &DNS_Packet::SetAA, &DNS_Packet::GetAA, &DNS_Packet::flags1, 0x04},
		{"TC", &DNS_Packet::SetTC, &DNS_Packet::GetTC, &DNS_Packet::flags1, 0x02},
		{"RD", &DNS_Packet::SetRD, &DNS_Packet::GetRD, &DNS_Packet::flags1, 0x01},
		{"RA", &DNS_Packet::SetRA, &DNS_Packet::GetRA, &DNS_Packet::flags2, 0x80},
		{"AD", &DNS_Packet::SetAD, &DNS_Packet::GetAD, &DNS_Packet::flags2, 0x20},
		{"CD", &DNS_Packet::SetCD, &DNS_Packet::GetCD, &DNS_Packet::flags2, 0x10},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		DNS_Packet p;
		(p.*row.set)(1);
		EXPECT_EQ(p.*row.field, row.bit);
		EXPECT_EQ((p.*row.get)(), 1);
		EXPECT_EQ(p.flags1 | p.flags2, row.bit);
		p.flags1 = p.flags2 = 0xFF;
		(p.*row.set)(0);
		EXPECT_EQ(p.*row.field, static_cast<u8>(~row.bit));
		EXPECT_EQ((p.*row.get)(), 0);
	}
	DNS_Packet z;
	z.flags2 = 0x40;
	EXPECT_EQ(z.GetZ0(), 1);
	EXPECT_EQ(z.GetRA() | z.GetAD() | z.GetCD() | z.GetRCode(), 0);
}

TEST(DnsPacket, MessagesThatDoNotHoldTogetherAreRefusedWithOneLine)
{
	const Bytes query = Query();
	auto withQuestion = [](std::initializer_list<int> name)
	{
		Bytes m{0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
		Append(m, name);
		Append(m, {0, 1, 0, 1});
		return m;
	};
	Bytes twoQuestions = query;
	twoQuestions[5] = 2;
	Bytes cutName(query.begin(), query.begin() + 20);
	Bytes cutType(query.begin(), query.end() - 1);
	Bytes cutRecord = query;
	cutRecord[7] = 1;
	Append(cutRecord, {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 1, 0, 4, 1, 2, 3});
	Bytes cutRecordHeader = query;
	cutRecordHeader[7] = 1;
	Append(cutRecordHeader, {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 1, 0});
	// Two names that are nothing but pointers at each other (12 -> 18 -> 12): no label is ever read, so
	// only the rule on pointers ends it.
	Bytes loop{0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0xC0, 18, 0, 1, 0, 1, 0xC0, 12, 0, 1, 0, 1};
	// A pointer ahead to a 0 byte inside the message (the high byte of the class at 16), which would
	// read as the empty name.
	Bytes ahead = withQuestion({0xC0, 16});
	// The message ends between the two bytes of a pointer.
	Bytes halfPointer{0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 0xC0};
	// Labels then a pointer back into the same name (12 -> "a" then pointer to 12).
	Bytes intoItself = withQuestion({1, 'a', 0xC0, 12});
	// A chain that descends first and then jumps back up: question 2 at 18 points to 12, whose name
	// points to 18.
	Bytes upAgain{0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 1, 'a', 0xC0, 18, 0, 1, 0xC0, 12, 0, 1, 0, 1};
	// 64 labels of three characters: 256 bytes on the wire.
	Bytes tooLong{0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
	for (int i = 0; i < 63; ++i)
		Append(tooLong, {3, 'a', 'b', 'c'});
	Append(tooLong, {2, 'a', 'b', 0, 0, 1, 0, 1});
	// The same length reached through a pointer.
	Bytes tooLongViaPointer{0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
	for (int i = 0; i < 60; ++i)
		Append(tooLongViaPointer, {3, 'a', 'b', 'c'});
	Append(tooLongViaPointer, {0, 0, 1, 0, 1});
	Append(tooLongViaPointer, {4, 'a', 'b', 'c', 'd', 9, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0xC0, 12, 0, 1, 0, 1});

	struct Row
	{
		const char* name;
		Bytes bytes;
		const char* line;
	};
	const std::vector<Row> rows = {
		{"shorter than the header", Bytes(query.begin(), query.begin() + 11), "DEV9: DNS_Packet: 11 bytes do not hold"},
		{"more questions than the data holds", twoQuestions, "DEV9: DNS_Packet: question 1 does not lie"},
		{"a label past the end", cutName, "DEV9: DNS_Packet: question 0 does not lie"},
		{"type and class past the end", cutType, "DEV9: DNS_Packet: question 0 does not lie"},
		{"record data past the end", cutRecord, "DEV9: DNS_Packet: answer 0 does not lie"},
		{"record header past the end", cutRecordHeader, "DEV9: DNS_Packet: answer 0 does not lie"},
		{"a pointer without its second byte", halfPointer, "DEV9: DNS_Packet: question 0 does not lie"},
		{"a name without its closing byte", Bytes{0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a'},
			"DEV9: DNS_Packet: question 0 does not lie"},
		{"a pointer at itself", withQuestion({0xC0, 12}), "DEV9: DNS_Packet: question 0 does not lie"},
		{"a forward pointer", ahead, "DEV9: DNS_Packet: question 0 does not lie"},
		{"a pointer past the message", withQuestion({0xFF, 0xFF}), "DEV9: DNS_Packet: question 0 does not lie"},
		{"a loop through two names", loop, "DEV9: DNS_Packet: question 0 does not lie"},
		{"labels then a pointer into the same name", intoItself, "DEV9: DNS_Packet: question 0 does not lie"},
		{"a chain that climbs back", upAgain, "DEV9: DNS_Packet: question 0 does not lie"},
		{"a name of 256 bytes", tooLong, "DEV9: DNS_Packet: question 0 does not lie"},
		{"a name of 256 bytes through a pointer", tooLongViaPointer, "DEV9: DNS_Packet: question 1 does not lie"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		// The parser reads from a heap copy of exactly the bytes, so a sanitizer sees a read past them.
		const auto child = quorel::testing::RunWithLog(
			[&row]
			{
				auto exact = std::make_unique<u8[]>(row.bytes.size());
				std::copy(row.bytes.begin(), row.bytes.end(), exact.get());
				DNS_Packet packet(exact.get(), static_cast<int>(row.bytes.size()));
				return !packet.IsValid() && packet.questions.empty() && packet.answers.empty() ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find(row.line), std::string::npos) << child.output;
		EXPECT_EQ(std::count(child.output.begin(), child.output.end(), '\n'), 1) << child.output;
	}

	// Just inside the limit: a name of 255 bytes on the wire.
	Bytes longest{0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
	for (int i = 0; i < 63; ++i)
		Append(longest, {3, 'a', 'b', 'c'});
	Append(longest, {1, 'a', 0, 0, 1, 0, 1});
	DNS_Packet packet(longest.data(), static_cast<int>(longest.size()));
	ASSERT_TRUE(packet.IsValid());
	EXPECT_EQ(packet.questions[0].GetLength(), 255 + 4);
	EXPECT_EQ(Written(packet), longest);
}
