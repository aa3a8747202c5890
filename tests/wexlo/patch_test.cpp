// Patch text: the four line handlers with their messages, the scan for lines outside every group,
// the groups' descriptions and the final write of a pointer-write code.
#include "wexlo/patches/Patch.h"

#include "common/MemoryInterface.h"
#include "tests/common/log_capture.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{

	using testing::HasSubstr;
	using testing::Not;

	// What a group holds, in one comparable line.
	std::string Describe(const Patch::PatchGroup& group)
	{
		std::string out;
		for (const Patch::PatchCommand& command : group.patches)
		{
			out += "patch{" + command.ToString();
			// For a bytes command, data is the length and data_ptr the buffer, so data bounds the
			// dump. The value 0A0B0C gives "3 bytes 0a 0b 0c": the 3 comes from ToString, the
			// bytes from this loop.
			if (command.data_ptr)
			{
				out += " bytes";
				for (u64 i = 0; i < command.data; i++)
					out += fmt::format(" {:02x}", command.data_ptr[i]);
			}
			out += "}";
		}
		// An override that is not set adds no text, so a refused line shows as an unchanged
		// string. Seven decimals keep float ratios apart: 16/9 prints as 1.7777778.
		if (group.override_aspect_ratio)
			out += fmt::format("aspect{{{:.7f}}}", *group.override_aspect_ratio);
		if (group.override_interlace_mode)
			out += fmt::format("interlace{{{}}}", *group.override_interlace_mode);
		// The braces are written even for a patch without entries, so a taken "0,0,0" line gives
		// "dpatch{}" and can be told from a refused one, which gives nothing.
		for (const Patch::DynamicPatch& dynamic : group.dpatches)
		{
			out += "dpatch{";
			for (const Patch::DynamicPatchEntry& e : dynamic.pattern)
				out += fmt::format("p{:x}={:x};", e.offset, e.value);
			for (const Patch::DynamicPatchEntry& e : dynamic.replacement)
				out += fmt::format("r{:x}={:x};", e.offset, e.value);
			out += "}";
		}
		return out;
	}

	// Runs the handler for `key` on an empty group in a child with the log on; gives the group as
	// Describe has it and the log.
	struct HandlerRun
	{
		std::string group;
		std::string log;
	};

	// Looks the handler up by its exact keyword, as text read from a file would need. A key that
	// is not in the table runs no handler and comes back with an empty group and an empty log.
	HandlerRun RunHandler(const std::string& key, const std::string& value)
	{
		// The group exists only in the child, so it has to come back as text in the same output as
		// the log.
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				Patch::PatchGroup group;
				for (const Patch::PatchTextTable& row : Patch::s_patch_commands)
				{
					if (key == row.keyword)
						row.func(&group, key, value);
				}
				// The marker and the closing ">" with its newline let the parent cut the group out
				// of whatever the log printed around it.
				std::printf("GROUP<%s>\n", Describe(group).c_str());
				return 0;
			});
		HandlerRun run;
		const size_t open = child.output.find("GROUP<");
		const size_t close = child.output.rfind(">\n");
		// An empty group prints "GROUP<>": open is 0 and close is 6 when no log precedes it, so
		// close > open still holds and the cut below has length 0.
		if (open != std::string::npos && close != std::string::npos && close > open)
		{
			run.group = child.output.substr(open + 6, close - open - 6);
			// The log is what stands on both sides of the marker line, so it does not matter
			// whether the messages reach the output before or after the group.
			run.log = child.output.substr(0, open) + child.output.substr(close + 2);
		}
		else
		{
			// A fatal assertion cannot be used in a function that returns a value. The failure is
			// recorded here and the caller goes on with empty strings.
			ADD_FAILURE() << "the child printed no group: " << child.output;
		}
		return run;
	}

	TEST(PatchHandlers, TheKeywordTableNamesTheFourHandlersInOrder)
	{
		// The size check is fatal because the lines below index the table up to entry 3.
		ASSERT_EQ(Patch::s_patch_commands.size(), 4u);
		EXPECT_STREQ(Patch::s_patch_commands[0].keyword, "patch");
		EXPECT_EQ(Patch::s_patch_commands[0].func, &Patch::PatchFunc::patch);
		EXPECT_STREQ(Patch::s_patch_commands[1].keyword, "gsaspectratio");
		EXPECT_EQ(Patch::s_patch_commands[1].func, &Patch::PatchFunc::gsaspectratio);
		EXPECT_STREQ(Patch::s_patch_commands[2].keyword, "gsinterlacemode");
		EXPECT_EQ(Patch::s_patch_commands[2].func, &Patch::PatchFunc::gsinterlacemode);
		EXPECT_STREQ(Patch::s_patch_commands[3].keyword, "dpatch");
		EXPECT_EQ(Patch::s_patch_commands[3].func, &Patch::PatchFunc::dpatch);
	}

	struct HandlerCase
	{
		// Picks the row of the table and is also handed to the handler, whose messages may repeat
		// it as "patch=" or "dpatch=".
		const char* key;
		// The text after the equals sign, passed on untrimmed; blanks inside it are part of what
		// is tested.
		const char* value;
		const char* group;   // what the group then holds
		const char* message; // the one line logged; empty when the line is taken
	};

	TEST(PatchHandlers, EachLineIsTakenOrRefusedWithItsMessage)
	{
		const std::string address_hint = "a hex number without prefix (e.g. 0123ABCD) is expected";
		// Hex fields are bounded by their width: nine digits overflow a 32-bit address and
		// seventeen overflow 64-bit data. Trailing text is treated differently by the handlers:
		// patch refuses "1G", while dpatch takes "CDx" as cd and gsinterlacemode takes "0x" as 0.
		// These rows fix that difference, so sharing one strict parser among the handlers would
		// break them.
		const std::vector<HandlerCase> cases = {
			{"patch", "1,EE,100,word,A", "patch{1,EE,word,00000100,a}", ""},
			{"patch", "3,IOP,0001FFFF,bedouble,FFFFFFFFFFFFFFFF", "patch{3,IOP,bedouble,0001ffff,ffffffffffffffff}", ""},
			{"patch", "0,EE,0,extended,0", "patch{0,EE,extended,00000000,0}", ""},
			{"patch", "2,EE,20,bytes,0A0B0C", "patch{2,EE,bytes,00000020,3 bytes 0a 0b 0c}", ""},
			{"patch", "1,EE,0x100,word,A", "",
				"(Patch) Error Parsing: patch=1,EE,0x100,word,A: Malformed address '0x100', a hex number without prefix (e.g. 0123ABCD) is expected"},
			{"patch", "1,EE,100 ,word,A", "",
				"(Patch) Error Parsing: patch=1,EE,100 ,word,A: Malformed address '100 ', a hex number without prefix (e.g. 0123ABCD) is expected"},
			{"patch", "1,EE,100000000,word,A", "",
				"(Patch) Error Parsing: patch=1,EE,100000000,word,A: Malformed address '100000000', a hex number without prefix (e.g. 0123ABCD) is expected"},
			{"patch", "1, EE,100,word,A", "", "(Patch) Error Parsing: patch=1, EE,100,word,A: Unrecognized CPU Target: ' EE'"},
			{"patch", "1,ee,100,word,A", "", "(Patch) Error Parsing: patch=1,ee,100,word,A: Unrecognized CPU Target: 'ee'"},
			{"patch", "1,EE,100,word,A,B", "",
				"(Patch) Error Parsing: patch=1,EE,100,word,A,B: Expected 5 data parameters; only found 6"},
			{"patch", "1,EE,100,word", "",
				"(Patch) Error Parsing: patch=1,EE,100,word: Expected 5 data parameters; only found 4"},
			{"patch", "4,EE,100,word,A", "",
				"(Patch) Error Parsing: patch=4,EE,100,word,A: Invalid 'place' value '4' (0: on boot only, 1: continuously, 2: on boot and continuously, 3: on boot and when enabled in the GUI)"},
			{"patch", "01,EE,100,word,A", "",
				"(Patch) Error Parsing: patch=01,EE,100,word,A: Invalid 'place' value '01' (0: on boot only, 1: continuously, 2: on boot and continuously, 3: on boot and when enabled in the GUI)"},
			// The place is looked at before the address, the address before the CPU, the CPU before the type.
			{"patch", "9,XX,zz,qword,A", "",
				"(Patch) Error Parsing: patch=9,XX,zz,qword,A: Invalid 'place' value '9' (0: on boot only, 1: continuously, 2: on boot and continuously, 3: on boot and when enabled in the GUI)"},
			{"patch", "1,XX,zz,qword,A", "",
				"(Patch) Error Parsing: patch=1,XX,zz,qword,A: Malformed address 'zz', a hex number without prefix (e.g. 0123ABCD) is expected"},
			{"patch", "1,XX,10,qword,A", "", "(Patch) Error Parsing: patch=1,XX,10,qword,A: Unrecognized CPU Target: 'XX'"},
			{"patch", "1,EE,10,qword,A", "", "(Patch) Error Parsing: patch=1,EE,10,qword,A: Unrecognized Operand Size: 'qword'"},
			{"patch", "1,EE,10,word,1G", "",
				"(Patch) Error Parsing: patch=1,EE,10,word,1G: Malformed data '1G', a hex number without prefix (e.g. 0123ABCD) is expected"},
			{"patch", "1,EE,10,double,10000000000000000", "",
				"(Patch) Error Parsing: patch=1,EE,10,double,10000000000000000: Malformed data '10000000000000000', a hex number without prefix (e.g. 0123ABCD) is expected"},
			// A value is not held to its type's width.
			{"patch", "1,EE,10,byte,1FF", "patch{1,EE,byte,00000010,1ff}", ""},
			{"patch", "1,EE,10,bytes,", "",
				"(Patch) Error Parsing: patch=1,EE,10,bytes,: Malformed data '', a hex string without prefix (e.g. 0123ABCD) is expected"},
			{"patch", "1,EE,10,bytes,0G", "",
				"(Patch) Error Parsing: patch=1,EE,10,bytes,0G: Malformed data '0G', a hex string without prefix (e.g. 0123ABCD) is expected"},
			{"patch", "1,EE,10,bytes,0A0", "",
				"(Patch) Error Parsing: patch=1,EE,10,bytes,0A0: Malformed data '0A0', a hex string without prefix (e.g. 0123ABCD) is expected"},
			{"gsaspectratio", "16:9", "aspect{1.7777778}", ""},
			{"gsaspectratio", " 4 : 3 trailing", "aspect{1.3333334}", ""},
			{"gsaspectratio", "16:0", "", "Patch error: 16:0 is an unknown aspect ratio."},
			{"gsaspectratio", "0:9", "", "Patch error: 0:9 is an unknown aspect ratio."},
			{"gsaspectratio", "16/9", "", "Patch error: 16/9 is an unknown aspect ratio."},
			{"gsaspectratio", "-16:9", "", "Patch error: -16:9 is an unknown aspect ratio."},
			{"gsinterlacemode", "9", "interlace{9}", ""},
			{"gsinterlacemode", "0x", "interlace{0}", ""},
			{"gsinterlacemode", "10", "", "Patch error: 10 is an unknown interlace mode."},
			{"gsinterlacemode", "-1", "", "Patch error: -1 is an unknown interlace mode."},
			{"gsinterlacemode", "x", "", "Patch error: x is an unknown interlace mode."},
			{"dpatch", "0,1,1,0,1234,0,5678", "dpatch{p0=1234;r0=5678;}", ""},
			{"dpatch", "0,2,0,4,AB,8,CDx", "dpatch{p4=ab;p8=cd;}", ""},
			{"dpatch", "0,0,0", "dpatch{}", ""},
			{"dpatch", "1,1,1,0,1234,0,5678", "",
				"(dPatch) Error Parsing: dpatch=1,1,1,0,1234,0,5678: Unsupported version/type '1', only 0 is currently supported"},
			{"dpatch", "0,1,0,0", "",
				"(dPatch) Error Parsing: dpatch=0,1,0,0: Expected 2 fields for each 1 patterns and 0 replacements; found 2"},
			{"dpatch", "0,1", "", "(dPatch) Error Parsing: dpatch=0,1: Expected at least 3 data parameters; only found 2"},
			{"dpatch", "v,1,1", "",
				"(dPatch) Error Parsing: dpatch=v,1,1: Malformed version/type 'v', a decimal number(e.g. 0,1,2) is expected"},
			{"dpatch", "0,x,y", "",
				"(dPatch) Error Parsing: dpatch=0,x,y: Malformed number of patterns 'x', a decimal number is expected"},
			{"dpatch", "0,1,y", "",
				"(dPatch) Error Parsing: dpatch=0,1,y: Malformed number of replacements 'y', a decimal number is expected"},
			// Counts near 2^32 must not wrap around into the number of fields given.
			{"dpatch", "0,2147483648,2147483648,0,0", "",
				"(dPatch) Error Parsing: dpatch=0,2147483648,2147483648,0,0: Expected 2 fields for each 2147483648 patterns and 2147483648 replacements; found 3"},
			// One bad entry drops the whole line, the good entries before it too.
			{"dpatch", "0,1,1,0,1234,g,5678", "",
				"(dPatch) Error Parsing: dpatch=0,1,1,0,1234,g,5678: Malformed offset 'g', a hex number without prefix (e.g. 0123ABCD) is expected"},
			{"dpatch", "0,1,1,0,1234,0,", "",
				"(dPatch) Error Parsing: dpatch=0,1,1,0,1234,0,: Malformed value '', a hex number without prefix (e.g. 0123ABCD) is expected"},
			{"dpatch", "0,1,0,0,100000000", "",
				"(dPatch) Error Parsing: dpatch=0,1,0,0,100000000: Malformed value '100000000', a hex number without prefix (e.g. 0123ABCD) is expected"},
		};

		for (const HandlerCase& c : cases)
		{
			SCOPED_TRACE(std::string(c.key) + "=" + c.value);
			// Each case gets its own child and a new group, so neither overrides nor messages
			// carry over from the row before.
			const HandlerRun run = RunHandler(c.key, c.value);
			EXPECT_EQ(run.group, c.group);
			// The whole log is compared, not searched: a refused line must log its message once
			// and nothing more, and a taken line must stay silent.
			if (*c.message)
				EXPECT_EQ(run.log, std::string(c.message) + "\n");
			else
				EXPECT_EQ(run.log, "");
		}
	}

	// Refused lines are mixed with good ones on one group. Commands append in order, and a refused
	// override must keep the value set before it: 4:0 leaves 4/3 and mode 12 leaves 2.
	TEST(PatchHandlers, ASecondLineAddsToTheGroupAndABadOneLeavesItAsItWas)
	{
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[]
			{
				Patch::PatchGroup group;
				Patch::PatchFunc::patch(&group, "patch", "1,EE,100,word,A");
				Patch::PatchFunc::patch(&group, "patch", "1,EE,100,word");
				Patch::PatchFunc::patch(&group, "patch", "0,IOP,200,short,B");
				Patch::PatchFunc::gsaspectratio(&group, "gsaspectratio", "4:3");
				Patch::PatchFunc::gsaspectratio(&group, "gsaspectratio", "4:0");
				Patch::PatchFunc::gsinterlacemode(&group, "gsinterlacemode", "2");
				Patch::PatchFunc::gsinterlacemode(&group, "gsinterlacemode", "12");
				std::printf("GROUP<%s>\n", Describe(group).c_str());
				return 0;
			});
		// A substring is searched because the output also holds the messages of the three refused
		// lines. The markers at both ends still fix the group's full content, so an extra command
		// would fail the match.
		EXPECT_THAT(child.output,
			HasSubstr("GROUP<patch{1,EE,word,00000100,a}patch{0,IOP,short,00000200,b}aspect{1.3333334}interlace{2}>"));
	}

	TEST(PatchLines, APreparedLineLosesItsBlanksAndItsComment)
	{
		const std::vector<std::pair<std::string, std::string>> cases = {
			{"  patch=1,EE,0,word,0  ", "patch=1,EE,0,word,0"},
			{"// a comment", ""},
			{"\tpatch=1,EE,0,word,0 // why ", "patch=1,EE,0,word,0 "},
			{"[Group] // note", "[Group] "},
			{"description=http://x", "description=http:"},
		};
		for (const auto& [line, prepared] : cases)
		{
			// TrimPatchLine changes its argument in place, so it works on a copy and the original
			// stays for the failure message.
			std::string text = line;
			Patch::TrimPatchLine(text);
			EXPECT_EQ(text, prepared) << line;
		}
	}

	// The scan answers true at a patch line met before a header and false once a header comes
	// first. The key is compared exactly after trimming: " patch = " counts, while "patches",
	// "dpatch" and "PATCH" do not.
	TEST(PatchScan, APatchLineBeforeTheFirstHeaderIsUnlabelled)
	{
		const std::vector<std::pair<std::string, bool>> cases = {
			{"// header comment\n\ncomment=x\npatch=1,EE,0,word,0\n[Group]\n", true},
			{" patch = 1,EE,0,word,0", true},
			{"[Group]\npatch=1,EE,0,word,0\n", false},
			{"author=me\n[G]\npatch=1,EE,0,word,0\n", false},
			// A header needs three characters; "[]" is none and does not stop the scan.
			{"[]\npatch=1,EE,0,word,0\n", true},
			// After the comment is cut a header ends in a blank, not "]": it is no header.
			{"[Group] // x\npatch=1,EE,0,word,0\n", true},
			{"// patch=1,EE,0,word,0\n[Group]\n", false},
			{"patches=1\ndpatch=0,0,0\nPATCH=1\n", false},
			{"", false},
		};
		for (const auto& [text, unlabelled] : cases)
			EXPECT_EQ(Patch::PatchStringHasUnlabelledPatch(text), unlabelled) << text;
	}

	// Joins the list in its own order, so one comparison checks the fields, the order and the
	// number of entries. A missing place prints as "-" to keep it apart from place 0.
	std::string DescribeInfos(const std::vector<Patch::PatchInfo>& infos)
	{
		std::string out;
		for (const Patch::PatchInfo& info : infos)
			out += fmt::format("[{}|{}|{}|{}]", info.name, info.description, info.author,
				info.place ? std::to_string(*info.place) : std::string("-"));
		return out;
	}

	// A group has a place when its patch lines agree on one. Both lines of Widescreen say 3, the
	// second with blanks around it, so it gets 3. Mixed goes 0, 1, 0 and must not regain a place
	// when 0 returns. A dpatch line or the invalid place 7 leaves none. A description wins over
	// comments before and after it, and a comment serves when there is no description.
	TEST(PatchDescriptions, EachNamedGroupIsDescribedOnceWithItsPlace)
	{
		const std::string text = "patch=1,EE,0,word,0\n"
								 "author=nobody\n"
								 "patch=2,EE,4,word,0\n"
								 "[Widescreen]\n"
								 "author=A\n"
								 "comment=first comment\n"
								 "description=the description\n"
								 "comment=second comment\n"
								 "patch=3,EE,0,word,0\n"
								 "patch = 3 ,EE,4,word,0\n"
								 "[Mixed]\n"
								 "patch=0,EE,0,word,0\n"
								 "patch=1,EE,0,word,0\n"
								 "patch=0,EE,0,word,0\n"
								 "[Dynamic]\n"
								 "patch=1,EE,0,word,0\n"
								 "dpatch=0,0,0\n"
								 "[Bad place]\n"
								 "patch=7,EE,0,word,0\n"
								 "[Comment only]\n"
								 "comment=said once\n"
								 "[Widescreen]\n"
								 "description=the second one\n"
								 "patch=1,EE,0,word,0\n"
								 "[Empty]\n";

		std::vector<Patch::PatchInfo> infos;
		// Counts the patch lines in front of the first header. There are two here; the author line
		// between them is not counted and must not end up in the first group.
		u32 unlabelled = 0;
		Patch::ExtractPatchInfo(&infos, &unlabelled, text);
		// The second Widescreen group is missing as a whole: neither its description nor its place
		// 1 replaces what the first one gave. A group without patch lines is still listed.
		EXPECT_EQ(DescribeInfos(infos),
			"[Widescreen|the description|A|3]"
			"[Mixed|||-]"
			"[Dynamic|||-]"
			"[Bad place|||-]"
			"[Comment only|said once||-]"
			"[Empty|||-]");
		EXPECT_EQ(unlabelled, 2u);

		// Without a counter the same descriptions come; into a list that has one, a name already there
		// is not added again.
		std::vector<Patch::PatchInfo> more = {Patch::PatchInfo{"Mixed", "kept", "", std::nullopt}};
		// The counter is optional, so null must be accepted. The list is added to, not cleared
		// first.
		Patch::ExtractPatchInfo(&more, nullptr, text);
		// The given entry plus Widescreen, Dynamic, Bad place, Comment only and Empty make six;
		// Mixed from the text is dropped in favour of the entry already there. The check is fatal
		// because the list is indexed next.
		ASSERT_EQ(more.size(), 6u);
		EXPECT_EQ(more[0].description, "kept");
		EXPECT_EQ(more[1].name, "Widescreen");
	}

	// Runs in a child because the log is part of what is checked: the full output must be the
	// INFOS line, so any warning about the second group would fail the comparison.
	TEST(PatchDescriptions, ADuplicateNameIsDroppedWithoutAWord)
	{
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[]
			{
				std::vector<Patch::PatchInfo> infos;
				Patch::ExtractPatchInfo(&infos, nullptr, "[Same]\ndescription=one\n[Same]\ndescription=two\n");
				std::printf("INFOS<%s>\n", DescribeInfos(infos).c_str());
				return 0;
			});
		EXPECT_EQ(child.output, "INFOS<[Same|one||-]>\n");
	}

	// Guest memory as a map of bytes that records every write; unwritten bytes read as zero.
	class RecordingMemory final : public MemoryInterface
	{
	public:
		// Public so that a test can seed memory without leaving an entry in writes. One key is one
		// byte, with the low byte of a value at the lowest address.
		std::map<u32, u8> bytes;
		// One entry per write, in order, as bits@address=value in hex; a 32-bit write of DEADBEEF
		// at 0x100 is "32@100=deadbeef".
		std::vector<std::string> writes;

		u8 Read8(u32 a, bool* valid) override { return static_cast<u8>(Read(a, 1, valid)); }
		u16 Read16(u32 a, bool* valid) override { return static_cast<u16>(Read(a, 2, valid)); }
		u32 Read32(u32 a, bool* valid) override { return static_cast<u32>(Read(a, 4, valid)); }
		u64 Read64(u32 a, bool* valid) override { return Read(a, 8, valid); }
		// Reads of 128 bits and the bulk transfers report failure here and are not recorded, so
		// code that switches to them needs this class extended before its writes can be seen.
		u128 Read128(u32, bool* valid) override
		{
			// The flag is an optional output, so null has to be allowed for.
			if (valid)
				*valid = false;
			return u128{};
		}
		bool ReadBytes(u32, void*, u32) override { return false; }
		bool Write8(u32 a, u8 v) override { return Write(a, 1, v); }
		bool Write16(u32 a, u16 v) override { return Write(a, 2, v); }
		bool Write32(u32 a, u32 v) override { return Write(a, 4, v); }
		bool Write64(u32 a, u64 v) override { return Write(a, 8, v); }
		bool Write128(u32, u128) override { return false; }
		bool WriteBytes(u32, const void*, u32) override { return false; }
		bool CompareBytes(u32, const void*, u32) override { return false; }

	private:
		// Builds the value from the highest address down, so the first byte ends up lowest: 34 at
		// 0x200 and 12 at 0x201 give (0x12 << 8) | 0x34 = 0x1234.
		u64 Read(u32 a, int size, bool* valid)
		{
			if (valid)
				*valid = true;
			u64 value = 0;
			// Indexing a map creates missing bytes as zero, which is how unwritten memory reads as
			// 0. It also means that a read may add keys to bytes, so the map's size says nothing
			// about writes.
			for (int i = size - 1; i >= 0; i--)
				value = (value << 8) | bytes[a + i];
			return value;
		}
		bool Write(u32 a, int size, u64 v)
		{
			// The value was already narrowed by the parameter of the typed function, so a byte
			// write of DEADBEEF is logged as ef.
			writes.push_back(fmt::format("{}@{:x}={:x}", size * 8, a, v));
			for (int i = 0; i < size; i++)
				bytes[a + i] = static_cast<u8>(v >> (8 * i));
			return true;
		}
	};

	// Widths 0, 1 and 2 stand for one, two and four bytes; any other tested value, 3 and the
	// largest included, must write nothing. Each write is compared with memory first.
	TEST(PatchCheats, APointerWriteWritesItsWidthOnlyWhereTheValueDiffers)
	{
		struct Case
		{
			u32 width;
			std::vector<std::string> writes;
		};
		const std::vector<Case> cases = {
			{0, {"8@100=ef"}},
			{1, {"16@100=beef"}},
			{2, {"32@100=deadbeef"}},
			{3, {}},
			{0xFFFFFFFF, {}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.width);
			// Memory and state are new for each width; bytes left by the previous case would make
			// the next write look already done.
			RecordingMemory ee;
			Patch::ExtendedState state;
			// PrevCheatAddr holds the address to write to and IterationIncrement the value,
			// whatever their names suggest.
			state.PrevCheatAddr = 0x100;
			state.IterationIncrement = 0xDEADBEEF;
			state.PointerWriteWidth = c.width;
			Patch::writeCheat(ee, state);
			EXPECT_EQ(ee.writes, c.writes);
			// Once the value is there, the same write writes nothing.
			ee.writes.clear();
			// The state is passed again without being set up anew, so the first call must leave
			// address, value and width usable.
			Patch::writeCheat(ee, state);
			EXPECT_TRUE(ee.writes.empty());
		}

		// Only the width's bytes are compared: an equal halfword under a different word is left alone.
		RecordingMemory ee;
		// The halfword reads 0x1234, equal to the low half of 0x55551234, while the whole word
		// reads 0x00991234 and differs. A comparison of four bytes would cause a write here.
		ee.bytes[0x200] = 0x34;
		ee.bytes[0x201] = 0x12;
		ee.bytes[0x202] = 0x99;
		Patch::ExtendedState state;
		state.PrevCheatAddr = 0x200;
		state.IterationIncrement = 0x55551234;
		state.PointerWriteWidth = 1;
		Patch::writeCheat(ee, state);
		EXPECT_TRUE(ee.writes.empty());
	}

} // namespace
