// The reader against the MIPS cross toolchain's own reader: the sections, segments and symbols of an
// executable the toolchain built (CCC_TOOLCHAIN_ELF) as its readelf (CCC_READELF) lists them.
#include "ccc/elf.h"
#include "ccc/elf_symtab.h"
#include "tests/ccc/golden_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	using namespace ccc;

	using ccc::test::run;

	// Checks the ccc reader against the text readelf prints for the same executable. Each test
	// parses the file afresh through toolchain_elf, runs readelf through run, cuts its output with
	// lines_of, picks out the wanted rows with a regular expression and compares the fields one by
	// one. Rows that do not match are skipped, so the tests also compare counts. The second test
	// compares whole printed symbol lines, then imports the same table into a database.
	std::vector<std::string> lines_of(const std::string& text)
	{
		std::vector<std::string> lines;
		std::istringstream in(text);
		for (std::string line; std::getline(in, line);)
			lines.push_back(line);
		return lines;
	}

	// Words separated by single spaces, so that column widths do not matter.
	std::string words(const std::string& line)
	{
		// Extraction skips any run of blanks, so "  .text   " becomes ".text" and a blank column
		// becomes the empty string, which is the form the name of section 0 is compared in.
		std::istringstream in(line);
		std::string word, result;
		while (in >> word)
			result += (result.empty() ? "" : " ") + word;
		return result;
	}

	// ASSERT macros need a void function, so a failed parse is only recorded here and an empty
	// ElfFile goes back. Callers must check for the contents they need before indexing into it.
	ElfFile toolchain_elf()
	{
		std::ifstream file(CCC_TOOLCHAIN_ELF, std::ios::binary);
		// The extra parentheses keep this from being parsed as a function declaration.
		std::vector<u8> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
		Result<ElfFile> elf = ElfFile::parse(std::move(image));
		EXPECT_TRUE(elf.success());
		return elf.success() ? std::move(*elf) : ElfFile{};
	}

	TEST(ElfToolchain, SectionsAndSegmentsAgreeWithTheToolchainsReader)
	{
		const ElfFile elf = toolchain_elf();
		ASSERT_GT(elf.sections.size(), 10u);

		// "  [ 1] .text  PROGBITS  00100000 010000 000140 00  AX  0   0 16"
		const std::regex section_line(R"(^\s*\[\s*(\d+)\]\s(.{17})\s*\S+\s+([0-9a-f]{8}) ([0-9a-f]{6}) ([0-9a-f]{6}))");
		// Counts matched rows, since a pattern that matched nothing would otherwise let the loop
		// pass without comparing a thing.
		size_t sections = 0;
		for (const std::string& line : lines_of(run(std::string(CCC_READELF) + " -W -S " + CCC_TOOLCHAIN_ELF)))
		{
			std::smatch m;
			if (!std::regex_search(line, m, section_line))
				continue;
			const size_t index = std::stoul(m[1]);
			ASSERT_LT(index, elf.sections.size());
			const ElfSection& section = elf.sections[index];
			// The name is captured as a fixed 17-character column because section 0 has none; a
			// pattern for a word would take its type instead.
			EXPECT_EQ(section.name, words(m[2])) << line;
			EXPECT_EQ(section.header.sh_addr, std::stoul(m[3], nullptr, 16)) << line;
			EXPECT_EQ(section.header.sh_offset, std::stoul(m[4], nullptr, 16)) << line;
			EXPECT_EQ(section.header.sh_size, std::stoul(m[5], nullptr, 16)) << line;
			sections++;
		}
		EXPECT_EQ(sections, elf.sections.size());
		ASSERT_NE(elf.lookup_section(".mdebug"), nullptr);
		ASSERT_NE(elf.lookup_section(".symtab"), nullptr);

		// "  LOAD  0x010000 0x00100000 0x00100000 0x00140 0x00140 R E 0x10000"
		const std::regex segment_line(R"(^\s+[A-Z_]+\s+0x([0-9a-f]+) 0x([0-9a-f]+) 0x([0-9a-f]+) 0x([0-9a-f]+) 0x([0-9a-f]+))");
		// Both count and index: segment rows carry no number, so the nth matching row is compared
		// with the nth program header.
		size_t segments = 0;
		for (const std::string& line : lines_of(run(std::string(CCC_READELF) + " -W -l " + CCC_TOOLCHAIN_ELF)))
		{
			std::smatch m;
			if (!std::regex_search(line, m, segment_line))
				continue;
			ASSERT_LT(segments, elf.segments.size());
			const ElfProgramHeader& segment = elf.segments[segments++];
			EXPECT_EQ(segment.p_offset, std::stoul(m[1], nullptr, 16)) << line;
			EXPECT_EQ(segment.p_vaddr, std::stoul(m[2], nullptr, 16)) << line;
			EXPECT_EQ(segment.p_paddr, std::stoul(m[3], nullptr, 16)) << line;
			EXPECT_EQ(segment.p_filesz, std::stoul(m[4], nullptr, 16)) << line;
			EXPECT_EQ(segment.p_memsz, std::stoul(m[5], nullptr, 16)) << line;
		}
		EXPECT_EQ(segments, elf.segments.size());
		ASSERT_NE(elf.entry_point_segment(), nullptr);
		// The entry address must also be backed by bytes of the image, at least the four of one
		// MIPS instruction.
		EXPECT_TRUE(elf.get_virtual(elf.file_header.e_entry, 4).has_value());
	}

	TEST(ElfToolchain, ThePrintedSymbolTableAgreesWithTheToolchainsReader)
	{
		const ElfFile elf = toolchain_elf();
		const ElfSection* symtab = elf.lookup_section(".symtab");
		ASSERT_NE(symtab, nullptr);
		// sh_link of a symbol table is the section index of its string table.
		const ElfSection& strtab = elf.sections.at(symtab->header.sh_link);
		const std::span<const u8> image(elf.image);

		char* buffer = nullptr;
		size_t size = 0;
		FILE* out = open_memstream(&buffer, &size);
		Result<void> printed = elf::print_symbol_table(out, image.subspan(symtab->header.sh_offset, symtab->header.sh_size),
			image.subspan(strtab.header.sh_offset, strtab.header.sh_size));
		// The stream's buffer and size are dependable only after a flush or close, so the close
		// comes before the copy. The buffer belongs to the caller, and printed is asserted only
		// after the free so that a failure does not leak it.
		fclose(out);
		const std::vector<std::string> ours = lines_of(std::string(buffer, size));
		free(buffer);
		ASSERT_TRUE(printed.success());

		// Their entry lines, with the section index written as a number.
		std::vector<std::string> theirs;
		for (const std::string& line : lines_of(run(std::string(CCC_READELF) + " -W -s " + CCC_TOOLCHAIN_ELF)))
		{
			std::string normalised = words(line);
			if (!std::regex_search(normalised, std::regex(R"(^\d+: )")))
				continue;
			// It names a section symbol after its section; the table itself gives it no name.
			normalised = std::regex_replace(normalised, std::regex("^(.* SECTION .*) \\S+$"), "$1");
			// The section index may end the line, as it does for a nameless symbol, so the pattern
			// accepts a space or the end and puts back what it matched.
			normalised = std::regex_replace(normalised, std::regex(" UND( |$)"), " 0$1");
			normalised = std::regex_replace(normalised, std::regex(" ABS( |$)"), " 65521$1");
			theirs.push_back(normalised);
		}
		ASSERT_GT(theirs.size(), 20u);
		// The printer's first two lines are not entries, hence the shift by two below.
		ASSERT_EQ(ours.size(), theirs.size() + 2);
		for (size_t i = 0; i < theirs.size(); i++)
			EXPECT_EQ(words(ours[i + 2]), theirs[i]);

		SymbolDatabase database;
		SymbolGroup group{*database.get_symbol_source("ELF Symbol Table"), nullptr};
		ASSERT_TRUE(elf::import_symbols(database, group, image.subspan(symtab->header.sh_offset, symtab->header.sh_size),
			image.subspan(strtab.header.sh_offset, strtab.header.sh_size), 0, DemanglerFunctions())
						.success());
		// The lookup wants a function starting exactly at the entry address, so the executable has
		// to be linked with count_nodes as its entry point.
		EXPECT_EQ(database.functions
					  .symbol_from_handle(database.functions.first_handle_from_starting_address(Address(elf.file_header.e_entry)))
					  ->name(),
			"count_nodes");
	}
} // namespace
