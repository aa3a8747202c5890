// The executable reader on executables the tests make: the size bounds, the CRC, the entry point of
// both kinds, the text range, tables that do not fit the file, and the header dumps.
#include "common/Error.h"
#include "tests/common/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/support/executable_fixtures.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/CDVD/IsoReader.h"
#include "wexlo/elf/Elf.h"
#include "wexlo/config/SourceLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::Not;
using wexlo_test::ElfLayout;

namespace
{
	class ElfObjectTest : public quorel::testing::TempDirTest
	{
	protected:
		// Loops pass the same name on every turn, so a later call replaces the earlier file. The
		// path comes back as a string, ready for OpenFile.
		std::string Write(const std::string& name, const std::vector<u8>& bytes)
		{
			const std::filesystem::path path = tmp / name;
			quorel::testing::writeFile(path, bytes);
			return path.string();
		}

		// Two loadable segments whose memory sizes exceed their file data: 0x100 bytes of memory
		// for 16 in the file, then 0x80 for 8. Only the entry point varies, so a test can aim it
		// inside either segment or outside both.
		ElfLayout TwoSegments(u32 entry)
		{
			ElfLayout layout;
			layout.entry = entry;
			layout.segments = {{1, 0x100000, 0x100, std::vector<u8>(16, 0x11)}, {1, 0x200000, 0x80, std::vector<u8>(8, 0x22)}};
			return layout;
		}
	};

	TEST_F(ElfObjectTest, TheSizeBoundsAndTheirTexts)
	{
		struct Row
		{
			s64 size;
			const char* error;
		};
		// Both bounds are exclusive. 52 bytes is exactly an ELF32 header and is still refused, so
		// 53 is the smallest size that passes; 0x10000000 is 256 MiB itself and is refused, one
		// byte less is not.
		const Row rows[] = {
			{-1, "ELF file does not exist!"},
			{0, "Unexpected end of ELF file."},
			{52, "Unexpected end of ELF file."},
			{53, nullptr},
			{0x10000000 - 1, nullptr},
			{0x10000000, "Illegal ELF file size over 256MB!"},
			{0x7FFFFFFF, "Illegal ELF file size over 256MB!"},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.size);
			// Made anew for each row, so an accepted size can be seen to leave the description
			// empty.
			Error error;
			EXPECT_EQ(ElfObject::CheckElfSize(row.size, &error), row.error == nullptr);
			EXPECT_EQ(error.GetDescription(), row.error ? row.error : "");
		}
	}

	TEST_F(ElfObjectTest, OpeningAHostFileChecksItsSizeAndMatchesTheNameInAnyCase)
	{
		// A default layout has neither segments nor sections, which leaves the bare 52-byte
		// header, one byte under the smallest size accepted.
		std::vector<u8> bytes = wexlo_test::MakeElf(ElfLayout());
		ASSERT_EQ(bytes.size(), 52u);

		ElfObject elf;
		Error error;
		EXPECT_FALSE(elf.OpenFile(Write("short.elf", bytes), false, &error));
		EXPECT_EQ(error.GetDescription(), "Unexpected end of ELF file.");

		bytes.push_back(0);
		// The file is stored as Boot.ELF and asked for as boot.elf. The open has to find it
		// whatever the case, while GetPath keeps the spelling that was asked for.
		Write("Boot.ELF", bytes);
		const std::string asked = (tmp / "boot.elf").string();
		ASSERT_TRUE(elf.OpenFile(asked, false, &error)) << error.GetDescription();
		EXPECT_EQ(elf.GetData().size(), 53u);
		EXPECT_EQ(elf.GetPath(), asked);
		EXPECT_EQ(elf.GetEntryPoint(), 0x100000u);

		const std::string missing = (tmp / "none.elf").string();
		EXPECT_FALSE(elf.OpenFile(missing, false, &error));
		EXPECT_EQ(error.GetDescription(), "Failed to read ELF from '" + missing + "'");
	}

	TEST_F(ElfObjectTest, TrailingBytesThatFillNoWordStayOutOfTheCRC)
	{
		std::vector<u8> bytes = wexlo_test::MakeElf(TwoSegments(0x100000));
		// Adjusts the image so that its CRC comes out at a chosen value, which the loop can then
		// expect whatever is appended.
		wexlo_test::SetCrc(&bytes, 0xC0FFEE11);
		// One to three extra bytes never complete a 4-byte word, so the CRC must equal that of the
		// file with nothing added.
		for (size_t extra = 0; extra <= 3; extra++)
		{
			SCOPED_TRACE(extra);
			std::vector<u8> file = bytes;
			file.insert(file.end(), extra, 0xA5);
			ElfObject elf;
			ASSERT_TRUE(elf.OpenFile(Write("crc.elf", file), false, nullptr));
			EXPECT_EQ(elf.GetCRC(), 0xC0FFEE11u);
		}
	}

	TEST_F(ElfObjectTest, APlayStationExecutableGivesItsPcAndWarnsOfAShortText)
	{
		struct Row
		{
			const char* what;
			std::vector<u8> bytes;
			u32 entry;
			bool warns;
		};
		// The text starts after a 2048-byte header. In the second row 2048 bytes are claimed but
		// 3072 - 2048 = 1024 are there, which draws the warning and still yields the entry point.
		// A cut header or a missing magic gives 0xFFFFFFFF and no warning.
		const Row rows[] = {
			{"whole", wexlo_test::MakePsxExe(0x80010000, 0x800, 2048 + 0x800), 0x80010000, false},
			{"text cut short", wexlo_test::MakePsxExe(0x80020000, 0x800, 2048 + 0x400), 0x80020000, true},
			{"header cut short", wexlo_test::MakePsxExe(0x80030000, 0, 40), 0xFFFFFFFF, false},
			{"no magic", std::vector<u8>(4096, 0), 0xFFFFFFFF, false},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			const std::string path = Write("psx.exe", row.bytes);
			// The callback answers with a number instead of assertions: 1 for a failed open, 2 for
			// a wrong entry point, 3 for a text range that is not empty. It comes back as exitCode
			// beside the captured log.
			const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
				[&]
				{
					ElfObject elf;
					// A host file skips the size check, so even the 40-byte one opens.
					if (!elf.OpenFile(path, true, nullptr))
						return 1;
					if (elf.GetEntryPoint() != row.entry)
						return 2;
					return elf.GetTextRange() == std::pair<u32, u32>(0, 0) ? 0 : 3;
				});
			EXPECT_EQ(child.exitCode, 0) << child.output;
			const auto warning =
				HasSubstr("Incorrect file size in PS-EXE header: 2048 bytes should not be greater than 1024 bytes");
			if (row.warns)
				EXPECT_THAT(child.output, warning);
			else
				EXPECT_THAT(child.output, Not(warning));
		}
	}

	TEST_F(ElfObjectTest, FromADiscEveryKindOfExecutableHasItsSizeChecked)
	{
		// The same 40 bytes open as a host file in the test above; read from a disc they fail the
		// size check.
		const std::vector<u8> small_psx = wexlo_test::MakePsxExe(0x80010000, 0, 40);
		std::vector<u8> elf_bytes = wexlo_test::MakeElf(TwoSegments(0x200004));
		wexlo_test::SetCrc(&elf_bytes, 0x1234);
		const std::filesystem::path image = tmp / "disc.iso";
		wexlo_test::MakeIso(image, {{"PSX.EXE", small_psx}, {"GAME.ELF", elf_bytes}});
		// A fatal assertion inside a helper only returns from that helper, so the test has to ask
		// before it goes on without an image.
		ASSERT_FALSE(HasFatalFailure());

		Error error;
		// The opened disc is shared state: cdvdLoadElf takes no handle to it, so this must come
		// before the loads and DoCDVDclose after them.
		ASSERT_TRUE(ISOopen(image.string(), &error)) << error.GetDescription();

		ElfObject elf;
		EXPECT_FALSE(cdvdLoadElf(&elf, "cdrom:\\PSX.EXE", true, &error));
		EXPECT_EQ(error.GetDescription(), "Unexpected end of ELF file.");
		EXPECT_FALSE(cdvdLoadElf(&elf, "cdrom0:\\NONE.ELF;1", false, &error));
		EXPECT_EQ(error.GetDescription(), "Path component 'NONE.ELF' not found");

		// Lower case and no version suffix still find GAME.ELF. The path kept is the name as
		// asked, without the device prefix.
		ASSERT_TRUE(cdvdLoadElf(&elf, "cdrom0:\\game.elf", false, &error)) << error.GetDescription();
		EXPECT_EQ(elf.GetPath(), "game.elf");
		EXPECT_EQ(elf.GetCRC(), 0x1234u);
		EXPECT_EQ(elf.GetTextRange(), std::make_pair(0x200000u, 0x80u));
		DoCDVDclose();
	}

	TEST_F(ElfObjectTest, TheTextRangeIsTheSegmentHoldingTheEntryPoint)
	{
		struct Row
		{
			u32 entry;
			std::pair<u32, u32> range;
		};
		// A range runs from its start up to, but not including, start plus memory size: 0x1000FF
		// is the last address of the first segment and 0x100100 is outside. Memory size counts,
		// not file size, as 0x1000FF lies far beyond the 16 bytes stored.
		const Row rows[] = {
			{0x100000, {0x100000, 0x100}},
			{0x1000FF, {0x100000, 0x100}},
			{0x100100, {0, 0}},
			{0x20007F, {0x200000, 0x80}},
			{0x0FFFFF, {0, 0}},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.entry);
			ElfObject elf;
			ASSERT_TRUE(elf.OpenFile(Write("range.elf", wexlo_test::MakeElf(TwoSegments(row.entry))), false, nullptr));
			EXPECT_EQ(elf.GetTextRange(), row.range);
		}

		// A segment reaching past the top of the address space still holds its addresses.
		ElfLayout top;
		top.entry = 0xFFFFFFF0;
		// In 32 bits 0xFFFFFF00 + 0x200 wraps to 0x100, so comparing the entry with that end would
		// miss it. The distance from the start, 0xF0, is below 0x200.
		top.segments = {{1, 0xFFFFFF00, 0x200, {}}};
		ElfObject elf;
		ASSERT_TRUE(elf.OpenFile(Write("top.elf", wexlo_test::MakeElf(top)), false, nullptr));
		EXPECT_EQ(elf.GetTextRange(), std::make_pair(0xFFFFFF00u, 0x200u));
	}

	TEST_F(ElfObjectTest, TablesThatDoNotFitTheFileAreRefusedAndNeverWalked)
	{
		// The first program header fits, the count claims far more than the file holds.
		std::vector<u8> bytes = wexlo_test::MakeElf(TwoSegments(0x100000));
		// Offset 44 holds the program header count. 65535 entries of 32 bytes would need about 2
		// MB.
		wexlo_test::Put16(&bytes, 44, 0xFFFF);
		const std::string many = Write("many.elf", bytes);
		// The section table starts inside the file and runs out of it.
		std::vector<u8> sections = wexlo_test::MakeElf(ElfLayout{2, 8, 0x100000, {}, {{".text", 1, 0, {1, 2, 3, 4}}}});
		// Offset 48 holds the section header count; 200 entries of 40 bytes need 8000 bytes, far
		// more than this small file has.
		wexlo_test::Put16(&sections, 48, 200);

		const std::string cut = Write("cut.elf", sections);
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				ConsoleLogging.ELF.Enabled = true;
				ElfObject elf;
				// A table that does not fit does not stop the file from opening; it counts as
				// having no entries, so no segment can hold the entry point.
				if (!elf.OpenFile(many, false, nullptr) || elf.GetProgramHeaderCount() != 0 ||
					elf.GetTextRange() != std::pair<u32, u32>(0, 0))
					return 1;
				elf.LoadHeaders();
				ElfObject other;
				if (!other.OpenFile(cut, false, nullptr))
					return 2;
				other.LoadHeaders();
				return 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_THAT(
			child.output, HasSubstr("(ELF) Program header offset 52 is larger than file size " + std::to_string(bytes.size())));
		EXPECT_THAT(child.output, HasSubstr("(ELF) Section header offset"));
		// These titles head each dumped entry, so their absence shows that neither table was
		// walked.
		EXPECT_THAT(child.output, Not(HasSubstr("Elf32 Program Header")));
		EXPECT_THAT(child.output, Not(HasSubstr("ELF32 Section Header")));
	}

	TEST_F(ElfObjectTest, TheHeaderDumpsOfOneFile)
	{
		ElfLayout layout = TwoSegments(0x100000);
		// A type the dump has no name for, to be printed as "unknown 4".
		layout.segments[1].type = 4;
		// The file gets four sections from these two: a null one comes first and the name table,
		// .shstrtab, last at index 3.
		layout.sections = {{".text", 1, 0x100000, {0, 0, 0, 0}}, {".bss", 8, 0x200000, {}}};
		std::vector<u8> bytes = wexlo_test::MakeElf(layout);
		// A third file whose second section's name lies past the end of the name table.
		std::vector<u8> bad_name = bytes;
		u32 shoff;
		std::memcpy(&shoff, bad_name.data() + 32, 4);
		// Section headers are 40 bytes and begin with the name's offset, so this spoils the name
		// of index 2, .bss. shoff was read from offset 32 of the ELF header.
		wexlo_test::Put32(&bad_name, shoff + 40 * 2, 0x7FFFFFFF);
		const std::string good = Write("dump.elf", bytes);
		const std::string bad = Write("badname.elf", bad_name);

		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				ConsoleLogging.ELF.Enabled = true;
				ElfObject elf;
				if (!elf.OpenFile(good, false, nullptr))
					return 1;
				elf.LoadHeaders();
				ElfObject other;
				if (!other.OpenFile(bad, false, nullptr))
					return 2;
				// Only the section headers are dumped here. The good file prints "[2] .bss", so a
				// "[2] " with nothing after it can come only from this one.
				other.LoadSectionHeaders();
				return 0;
			});
		ASSERT_EQ(child.exitCode, 0) << child.output;
		const std::string& out = child.output;
		// Each string is looked for on its own, so their order is not checked, but lines joined in
		// one string must be adjacent. The first segment's offset 0x74 is 52 + 2 * 32 = 116, just
		// past the two program headers.
		for (const char* line : {"ELF     : type:      executable\n", "ELF     : machine:  mips_rs3000\n",
				 "ELF     : version:   1\n", "ELF     : entry:\t    00100000\n", "ELF     : ph off:    00000034\n",
				 "ELF     : ph num:    00000002\n", "ELF     : sh num:    00000004\n", "ELF     : sh strndx: 00000003\n",
				 "ELF     : Elf32 Program Header\nELF     : type:      load\nELF     : offset:    00000074\n"
				 "ELF     : vaddr:     00100000\nELF     : paddr:     00100000\nELF     : file size: 00000010\n"
				 "ELF     : mem size:  00000100\nELF     : flags:     00000007\nELF     : palign:    00000010\n",
				 "ELF     : type:      unknown 4\n", "ELF     : ELF32 Section Header [0] \nELF     : type:      null\n",
				 "ELF     : ELF32 Section Header [1] .text\nELF     : type:      progbits\n",
				 "ELF     : ELF32 Section Header [2] .bss\nELF     : type:      no bits\n",
				 "ELF     : ELF32 Section Header [3] .shstrtab\nELF     : type:      strtab\n", "ELF     : addr:      00100000\n",
				 "ELF     : ELF32 Section Header [2] \n"})
			EXPECT_THAT(out, HasSubstr(line));
	}
} // namespace
