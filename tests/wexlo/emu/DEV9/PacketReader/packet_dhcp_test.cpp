// DHCP messages: the fixed part read and written back, the option list as the parser builds it (END,
// NOP after a message that runs out, unknown options dropped), refused messages, the option writers,
// the zero-filled length a message occupies, and clones.
#include "packet_fixtures.h"

#include "tests/common/log_capture.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DHCP/DHCP_Options.h"
#include "wexlo/emu/DEV9/PacketReader/IP/UDP/DHCP/DHCP_Packet.h"

#include <gtest/gtest.h>

#include <string>

using namespace PacketReader;
using namespace PacketReader::IP;
using namespace PacketReader::IP::UDP::DHCP;
using namespace quorel::testing::packets;

namespace
{

	// Builds DHCP messages and single options as raw bytes, feeds them to the parser or the
	// writers, and compares the outcome with bytes worked out by hand. Incoming messages start
	// from a shared 240-byte fixed part with the option bytes put behind it. Where log lines
	// matter, the work runs inside RunWithLog: the lambda does its checks and returns 0 or 1, and
	// the caller then looks at exitCode and counts lines in output. Output buffers are prefilled
	// with 0xEE, so a skipped or wrongly touched byte shows up in the comparison.
	int CountLines(const std::string& text, const std::string& needle)
	{
		int count = 0;
		std::size_t start = 0;
		while (start < text.size())
		{
			std::size_t end = text.find('\n', start);
			// The last line counts even without a newline; start then becomes text.size() + 1 and
			// ends the loop.
			if (end == std::string::npos)
				end = text.size();
			// Searching one line at a time means a line that holds the needle twice still counts
			// once.
			if (text.substr(start, end - start).find(needle) != std::string::npos)
				++count;
			start = end + 1;
		}
		return count;
	}

	// A request's fixed part: every field a distinct value, the server host name and boot file name
	// filled with letters the writer must not keep.
	Bytes FixedPart()
	{
		// Multi-byte fields are in network order: DE AD BE EF is the transaction ID, 00 05 the
		// seconds, 80 00 the flags.
		Bytes m{1, 1, 6, 2, 0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x05, 0x80, 0x00};
		Append(m, {10, 0, 0, 9, 10, 0, 0, 10, 10, 0, 0, 11, 10, 0, 0, 12});
		// All 16 bytes of the hardware address field are filled, though the length byte above says
		// 6, so a parser that kept just 6 would be noticed.
		for (int i = 0; i < 16; ++i)
			m.push_back(static_cast<u8>(0xA0 + i));
		// 12 + 16 + 16 bytes are in place, so this adds 192 letters at offsets 44 to 235, the two
		// name fields.
		m.resize(236, 'x');
		// The magic cookie takes offsets 236 to 239, which puts the first option byte at 240.
		Append(m, {0x63, 0x82, 0x53, 0x63});
		return m;
	}

	Bytes Message(std::initializer_list<int> options)
	{
		Bytes m = FixedPart();
		Append(m, options);
		return m;
	}

	// Lists the codes in list order, including the closing END or NOP that the parser adds itself
	// when the data has none.
	std::vector<int> Codes(const DHCP_Packet& packet)
	{
		std::vector<int> codes;
		for (const BaseOption* option : packet.options)
			codes.push_back(option->GetCode());
		return codes;
	}

	Bytes Written(const BaseOption& option)
	{
		// The buffer is exactly as long as the option claims to be, so a GetLength() that is too
		// small makes the write fail and one that is too large leaves the offset short.
		Bytes out(option.GetLength(), 0xEE);
		int offset = 0;
		EXPECT_TRUE(option.WriteBytes(out.data(), &offset, static_cast<int>(out.size())));
		EXPECT_EQ(offset, static_cast<int>(out.size()));
		return out;
	}

	// The packet written into a buffer 16 bytes longer than it, which must stay untouched.
	Bytes Written(DHCP_Packet& packet)
	{
		Bytes out(static_cast<std::size_t>(packet.GetLength()) + 16, 0xEE);
		int offset = 0;
		EXPECT_TRUE(packet.WriteBytes(out.data(), &offset, static_cast<int>(out.size())));
		EXPECT_EQ(offset, packet.GetLength());
		for (std::size_t i = static_cast<std::size_t>(packet.GetLength()); i < out.size(); ++i)
			EXPECT_EQ(out[i], 0xEE) << "written past the message at " << i;
		out.resize(static_cast<std::size_t>(packet.GetLength()));
		return out;
	}

} // namespace

TEST(DhcpPacket, FixedPartReadsAndWritesBackWithNamesZeroed)
{
	const Bytes bytes = Message({53, 1, 1, 255});
	DHCP_Packet packet(bytes.data(), static_cast<int>(bytes.size()));
	ASSERT_TRUE(packet.IsValid());
	EXPECT_EQ(packet.op, 1);
	EXPECT_EQ(packet.hardwareType, 1);
	EXPECT_EQ(packet.hardwareAddressLength, 6);
	EXPECT_EQ(packet.hops, 2);
	EXPECT_EQ(packet.transactionID, 0xDEADBEEFu);
	EXPECT_EQ(packet.seconds, 5);
	EXPECT_EQ(packet.flags, 0x8000);
	EXPECT_EQ(packet.clientIP, (IP_Address{{10, 0, 0, 9}}));
	EXPECT_EQ(packet.yourIP, (IP_Address{{10, 0, 0, 10}}));
	EXPECT_EQ(packet.serverIP, (IP_Address{{10, 0, 0, 11}}));
	EXPECT_EQ(packet.gatewayIP, (IP_Address{{10, 0, 0, 12}}));
	EXPECT_EQ(packet.clientHardwareAddress[0], 0xA0);
	EXPECT_EQ(packet.clientHardwareAddress[15], 0xAF);
	EXPECT_EQ(packet.magicCookie, 0x63825363u);
	// The message carries no option 57, so this is the value a packet has without one.
	EXPECT_EQ(packet.maxLength, 576);

	// The expected bytes are the first 44 as read, 192 zeros in place of the letters, the cookie
	// and options from 236 on, then zeros up to 576 - 28 = 548.
	Bytes expected(bytes.begin(), bytes.begin() + 44);
	expected.resize(236, 0);
	Append(expected, Bytes(bytes.begin() + 236, bytes.end()));
	expected.resize(548, 0);
	EXPECT_EQ(Written(packet), expected);

	std::unique_ptr<DHCP_Packet> clone(packet.Clone());
	EXPECT_EQ(Written(*clone), expected);
}

TEST(DhcpPacket, OptionListsEndWithEndOrWithNopWhenTheDataRunsOut)
{
	struct Row
	{
		const char* name;
		Bytes bytes;
		std::vector<int> codes;
		const char* line; // logged once, or null for no line at all
	};
	// The closing code depends on where the data stops. Right after a complete option the list
	// ends with 0, as for option 51 here; with no option at all, or a lone code byte, it ends with
	// 255. The unknown option 43 is stepped over by its length of 2, so parsing resumes at 54.
	// Zero bytes are kept as options of their own, and the two 7s behind END are not read.
	const std::vector<Row> rows = {
		{"discover with a request list", Message({53, 1, 1, 55, 3, 1, 3, 6, 255}), {53, 55, 255}, nullptr},
		{"last option runs exactly to the end", Message({53, 1, 1, 51, 4, 0, 0, 14, 16}), {53, 51, 0},
			"DEV9: DHCP_Packet: Unexpected end of packet"},
		{"unknown option between known ones", Message({53, 1, 3, 43, 2, 9, 9, 54, 4, 192, 0, 2, 1, 255}), {53, 54, 255},
			"DEV9: DHCP_Packet: Got Unknown Option 43 with len 2"},
		{"padding before the end", Message({0, 0, 53, 1, 8, 255, 7, 7}), {0, 0, 53, 255}, nullptr},
		{"fixed part only", Message({}), {255}, "DEV9: DHCP_Packet: Unexpected end of packet"},
		{"a code byte without its length", Message({53, 1, 1, 61}), {53, 255}, "DEV9: DHCP_Packet: Unexpected end of packet"},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		const auto child = quorel::testing::RunWithLog(
			[&row]
			{
				DHCP_Packet packet(row.bytes.data(), static_cast<int>(row.bytes.size()));
				return packet.IsValid() && Codes(packet) == row.codes ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		// Counting the bare prefix as well rules out additional messages, which the check for the
		// expected line alone would let through.
		EXPECT_EQ(CountLines(child.output, "DEV9: "), row.line ? 1 : 0) << child.output;
		if (row.line)
		{
			EXPECT_EQ(CountLines(child.output, row.line), 1) << child.output;
		}
	}
}

TEST(DhcpPacket, ParsedOptionsKeepTheirValues)
{
	const Bytes bytes = Message({53, 1, 3, 55, 4, 1, 3, 6, 15, 57, 2, 0x03, 0xE8, 51, 4, 0, 0, 0x0E, 0x10, 3, 8, 10, 0, 0, 1, 10,
		0, 0, 2, 6, 5, 8, 8, 8, 8, 9, 12, 5, 'a', 'b', 0, 'c', 'd', 46, 1, 0x0A, 61, 3, 1, 0xAA, 0xBB, 50, 4, 10, 0, 0, 50, 255});
	DHCP_Packet packet(bytes.data(), static_cast<int>(bytes.size()));
	ASSERT_TRUE(packet.IsValid());
	// This has to be an ASSERT: the static_casts below pick a type by position, and with a
	// different list they would treat an option as the wrong class.
	ASSERT_EQ(Codes(packet), (std::vector<int>{53, 55, 57, 51, 3, 6, 12, 46, 61, 50, 255}));
	const auto& o = packet.options;
	EXPECT_EQ(static_cast<DHCPopMSG*>(o[0])->value, 3u);
	EXPECT_EQ(static_cast<DHCPopREQLIST*>(o[1])->bytes, (std::vector<u8>{1, 3, 6, 15}));
	// 0x03E8 is 1000 and, on the next line, 0x00000E10 is 3600.
	EXPECT_EQ(static_cast<DHCPopMMSGS*>(o[2])->value, 1000u);
	EXPECT_EQ(static_cast<DHCPopIPLT*>(o[3])->value, 3600u);
	const auto& routers = static_cast<DHCPopRouter*>(o[4])->addresses;
	ASSERT_EQ(routers.size(), 2u);
	EXPECT_EQ(routers[1], (IP_Address{{10, 0, 0, 2}}));
	// A length of 5 holds one whole address.
	EXPECT_EQ(static_cast<DHCPopDNS*>(o[5])->addresses, (std::vector<IP_Address>{{{8, 8, 8, 8}}}));
	// The explicit length keeps the embedded zero; without it the literal would stop at "ab" and
	// the expected text would have 2 characters instead of 5.
	EXPECT_EQ(static_cast<DHCPopHostName*>(o[6])->text, std::string("ab\0cd", 5));
	// The node type byte is 0x0A, binary 1010: bits 0x02 (P) and 0x08 (H) are set, 0x01 (B) and
	// 0x04 (M) are clear.
	const auto* netbios = static_cast<DHCPopNBIOSType*>(o[7]);
	EXPECT_FALSE(netbios->GetBNode());
	EXPECT_TRUE(netbios->GetPNode());
	EXPECT_FALSE(netbios->GetMNode());
	EXPECT_TRUE(netbios->GetHNode());
	EXPECT_EQ(static_cast<DHCPopClientID*>(o[8])->bytes, (std::vector<u8>{1, 0xAA, 0xBB}));
	EXPECT_EQ(static_cast<DHCPopREQIP*>(o[9])->address, (IP_Address{{10, 0, 0, 50}}));

	// Clones copy their values: each writes what its original writes.
	for (const BaseOption* option : o)
	{
		std::unique_ptr<BaseOption> clone(option->Clone());
		EXPECT_EQ(Written(*clone), Written(*option)) << int(option->GetCode());
	}
}

TEST(DhcpPacket, MessagesThatDoNotHoldTogetherAreRefusedWithOneLine)
{
	// The 254 body bytes are all present and an END follows, so this message can be refused only
	// for the size: with code and length bytes the option would take 256 bytes, one more than the
	// 255 an option may occupy.
	Bytes longName = Message({12, 254});
	longName.resize(longName.size() + 254, 'n');
	longName.push_back(255);
	struct Row
	{
		const char* name;
		Bytes bytes;
		const char* line;
	};
	Bytes shortMessage = FixedPart();
	shortMessage.pop_back();
	// The subnet row shows that the length byte alone does not decide the bounds. Its length is 0,
	// but the body is always four bytes and just one byte, the 255, is left, so the message is
	// refused.
	const std::vector<Row> rows = {
		{"shorter than the fixed part", shortMessage, "DEV9: DHCP_Packet: 239 bytes"},
		{"body past the data", Message({53, 1, 1, 51, 4, 0, 0}), "DEV9: DHCP_Packet: Option 51 with len 4 runs past"},
		{"unknown body past the data", Message({43, 9, 1, 2}), "DEV9: DHCP_Packet: Option 43 with len 9 runs past"},
		{"fixed body past the data despite a short length byte", Message({53, 1, 1, 1, 0, 255}),
			"DEV9: DHCP_Packet: Option 1 with len 0 runs past"},
		{"a variable body longer than an option holds", longName, "DEV9: DHCP_Packet: Option 12 of 254 bytes"},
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
				DHCP_Packet packet(exact.get(), static_cast<int>(row.bytes.size()));
				// A refused packet keeps nothing: in the rows that begin with 53, 1, 1 that option
				// is sound, yet the list must end up empty.
				return !packet.IsValid() && packet.options.empty() ? 0 : 1;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_EQ(CountLines(child.output, row.line), 1) << child.output;
		EXPECT_EQ(CountLines(child.output, "DEV9: "), 1) << child.output;
	}
}

TEST(DhcpPacket, OptionWritersGiveCodeLengthAndBody)
{
	// A whole option as it lies in a message: code 61, length 7, seven body bytes. The constructor
	// is given the start of it, and writing must give the same 9 bytes back.
	const Bytes clientId{61, 7, 1, 0x00, 0x04, 0x1F, 0x82, 0x30, 0x31};
	struct Row
	{
		const char* name;
		// Shared ownership lets the rows be copied out of the initializer list into the vector,
		// which a unique_ptr would not allow.
		std::shared_ptr<BaseOption> option;
		Bytes bytes;
	};
	// Numbers come out in network order: a lease of 86400 seconds is 0x00015180, written 00 01 51
	// 80. An address list takes four bytes per entry, so two routers give length 8 and an empty
	// list still writes its code and a length of 0.
	const std::vector<Row> rows = {
		{"router with two addresses", std::make_shared<DHCPopRouter>(std::vector<IP_Address>{{{192, 0, 2, 1}}, {{10, 1, 2, 3}}}),
			{3, 8, 192, 0, 2, 1, 10, 1, 2, 3}},
		{"client identifier of 7 bytes", std::make_shared<DHCPopClientID>(clientId.data(), 0), clientId},
		{"domain name", std::make_shared<DHCPopDnsName>("WEXLO"), {15, 5, 'W', 'E', 'X', 'L', 'O'}},
		{"subnet", std::make_shared<DHCPopSubnet>(IP_Address{{255, 255, 255, 0}}), {1, 4, 255, 255, 255, 0}},
		{"broadcast", std::make_shared<DHCPopBCIP>(IP_Address{{10, 0, 0, 255}}), {28, 4, 10, 0, 0, 255}},
		{"requested address", std::make_shared<DHCPopREQIP>(IP_Address{{10, 0, 0, 7}}), {50, 4, 10, 0, 0, 7}},
		{"server identifier", std::make_shared<DHCPopSERVIP>(IP_Address{{192, 0, 2, 1}}), {54, 4, 192, 0, 2, 1}},
		{"lease time", std::make_shared<DHCPopIPLT>(86400), {51, 4, 0x00, 0x01, 0x51, 0x80}},
		{"message type", std::make_shared<DHCPopMSG>(5), {53, 1, 5}},
		{"no name servers", std::make_shared<DHCPopDNS>(std::vector<IP_Address>{}), {6, 0}},
		{"nop", std::make_shared<DHCPopNOP>(), {0}},
		{"end", std::make_shared<DHCPopEND>(), {255}},
	};
	for (const Row& row : rows)
	{
		SCOPED_TRACE(row.name);
		EXPECT_EQ(row.option->GetLength(), row.bytes.size());
		EXPECT_EQ(Written(*row.option), row.bytes);
		// One byte short of the need, which for NOP and END means no room at all. The writer must
		// find this out before its first store, since both the offset and the buffer have to stay
		// as they were.
		Bytes small(row.bytes.size() - 1, 0xEE);
		int offset = 0;
		EXPECT_FALSE(row.option->WriteBytes(small.data(), &offset, static_cast<int>(small.size())));
		EXPECT_EQ(offset, 0);
		EXPECT_EQ(small, Bytes(row.bytes.size() - 1, 0xEE));
	}
}

TEST(DhcpPacket, DomainNameLongerThanAnOptionHoldsIsLoggedAndCut)
{
	const auto child = quorel::testing::RunWithLog(
		[]
		{
			DHCPopDnsName name(std::string(300, 'q'));
			// 253 characters plus the code and length bytes make 255, the same limit that refuses
			// a 254-byte body when parsing.
			return name.text == std::string(253, 'q') && name.GetLength() == 255 ? 0 : 1;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_EQ(CountLines(child.output, "DEV9: DHCPopDnsName: Name too long"), 1) << child.output;
}

TEST(DhcpPacket, ReplyOccupiesItsMaximumLessHeadersZeroFilled)
{
	// 28 is the IPv4 header of 20 bytes plus the UDP header of 8. 269 is the smallest maximum that
	// works: 269 - 28 = 241 leaves one byte behind the fixed part, enough for END alone, so that
	// case has no message type option.
	for (int maxLength : {576, 1000, 269})
	{
		SCOPED_TRACE(maxLength);
		DHCP_Packet reply;
		reply.op = 2;
		reply.maxLength = maxLength;
		if (maxLength == 269)
			reply.options = {new DHCPopEND()};
		else
			reply.options = {new DHCPopMSG(2), new DHCPopEND()};
		EXPECT_EQ(reply.GetLength(), maxLength - 28);
		const Bytes out = Written(reply);
		ASSERT_EQ(out.size(), static_cast<std::size_t>(maxLength - 28));
		EXPECT_EQ(out[0], 2);
		// The first offset after END: 240 + 1, or 240 + 3 + 1 with the message type in front. For
		// 269 the tail is empty, since the message ends there.
		const std::size_t tail = maxLength == 269 ? 241 : 244;
		if (maxLength == 269)
			EXPECT_EQ(out[240], 255);
		else
			EXPECT_EQ(Bytes(out.begin() + 240, out.begin() + 244), (Bytes{53, 1, 2, 255}));
		EXPECT_EQ(Bytes(out.begin() + static_cast<long>(tail), out.end()), Bytes(out.size() - tail, 0));
	}
}

TEST(DhcpPacket, OptionsPastTheMessageAreCutWithAnEnd)
{
	const auto child = quorel::testing::RunWithLog(
		[]
		{
			DHCP_Packet reply;
			reply.maxLength = 280; // 12 bytes after the fixed part
			// The first subnet takes 6 of the 12 bytes. The second would fill the other 6 exactly
			// and leave no place for END, so it is dropped; END follows at once and 5 zeros fill
			// the rest.
			reply.options = {
				new DHCPopSubnet(IP_Address{{255, 0, 0, 0}}), new DHCPopSubnet(IP_Address{{255, 255, 0, 0}}), new DHCPopEND()};
			const Bytes out = Written(reply);
			const Bytes expected{1, 4, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0};
			// The expectations inside Written fail without changing the return value, so
			// HasFailure() is needed to carry them into the exit code.
			return out.size() == 252 && Bytes(out.begin() + 240, out.end()) == expected && !testing::Test::HasFailure() ? 0 : 1;
		});
	EXPECT_EQ(child.exitCode, 0) << child.output;
	EXPECT_EQ(CountLines(child.output, "DEV9: DHCP_Packet: Oversized DHCP packet not handled"), 1) << child.output;
}

TEST(DhcpPacket, WritingWithoutRoomWritesNothing)
{
	struct Row
	{
		const char* name;
		int maxLength;
		int bufferLength;
	};
	// In the first row 268 - 28 = 240 holds the fixed part but no END, however large the buffer
	// is. In the second the message needs 576 - 28 = 548 bytes and is offered 547.
	for (const Row& row : {Row{"no room for the fixed part and an end", 268, 600}, Row{"buffer one byte short", 576, 547}})
	{
		SCOPED_TRACE(row.name);
		DHCP_Packet reply;
		reply.maxLength = row.maxLength;
		reply.options = {new DHCPopEND()};
		// The real buffer is 600 bytes in both rows, so a write beyond the stated 547 lands in
		// memory that the final comparison covers.
		Bytes out(600, 0xEE);
		int offset = 0;
		EXPECT_FALSE(reply.WriteBytes(out.data(), &offset, row.bufferLength));
		EXPECT_EQ(offset, 0);
		EXPECT_EQ(out, Bytes(600, 0xEE));
	}
}
