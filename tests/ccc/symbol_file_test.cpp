// Symbol files and their tables: what kind of file the bytes are, the tables an ELF or SNDLL file offers,
// and the import of a list of tables as one module.
#include "ccc/symbol_file.h"
#include "ccc/symbol_table.h"
#include "elf_writer.h"
#include "sndll_writer.h"
#include "warning_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using namespace ccc;
	using namespace ccc::test;

	// Deriving from WarningCapture gives the tests s_warnings, the list that the .sndata test
	// compares as a whole.
	class SymbolFiles : public WarningCapture
	{
	};

	using Tables = std::vector<std::unique_ptr<SymbolTable>>;

	// Returns null when parsing fails. A caller that passes error gets the message, or an empty
	// string on success, so one string comparison covers both outcomes. The name is "game.elf" for
	// all input, SNDLL bytes included.
	std::unique_ptr<SymbolFile> parse(std::vector<u8> bytes, std::string* error = nullptr)
	{
		Result<std::unique_ptr<SymbolFile>> file = parse_symbol_file(std::move(bytes), "game.elf");
		if (error)
			*error = file.success() ? std::string() : file.error().message;
		return file.success() ? std::move(*file) : nullptr;
	}

	// Keeps the order of the tables, so comparing the result checks their sequence as well as
	// their presence.
	std::vector<std::string> names(const Tables& tables)
	{
		std::vector<std::string> out;
		for (const auto& table : tables)
			out.push_back(table->name());
		return out;
	}

	ElfWriter elf_with_symtab()
	{
		// An ELF symbol table starts with a null symbol, hence the empty first entry. In "start",
		// 0x12 is binding 1 (global) in the high four bits and type 2 (function) in the low four,
		// which is why the import test finds it among the functions.
		const Symtab symtab({{"", 0, 0, 0}, {"start", 0x1000, 8, 0x12}});
		ElfWriter writer;
		// Header 0 is not in this list, so .text is 1, .symtab 2 and .strtab 3. The link of 3 in
		// .symtab names .strtab by that index, and ABrokenSymtabGivesNoTablesAtAll relies on
		// .symtab being header 2. Sections added later must go at the end.
		writer.sections = {{".text", 1, 0x1000, std::vector<u8>(16), 0}, {".symtab", 2, 0, symtab.symtab, 3},
			{".strtab", 3, 0, symtab.strtab, 0}};
		return writer;
	}

	TEST_F(SymbolFiles, TheFirstFourBytesTellTheKindOfFile)
	{
		std::vector<u8> class_2 = ElfWriter().build();
		// Byte 4 of an ELF file is its class: 1 for 32 bit, 2 for 64 bit. The magic before it
		// stays intact, so the file is still recognised as ELF and fails on the class.
		class_2[4] = 2;
		struct Case
		{
			const char* what;
			std::vector<u8> bytes;
			const char* message;
		};
		// The lengths matter: three bytes are too few to tell any kind, while the four of "SNR1"
		// settle the kind but leave no room for its header. An empty message means that parsing
		// must succeed.
		const Case cases[] = {
			{"three bytes", {0x7f, 'E', 'L'}, "File too small."},
			{"SNR1 alone", {'S', 'N', 'R', '1'}, "File too small to contain SNDLL V1 header."},
			{"SNR3", {'S', 'N', 'R', '3', 0, 0, 0, 0}, "Unknown file type."},
			{"class 2", class_2, "Wrong ELF class (not 32 bit)."},
			{"an ELF", ElfWriter().build(), ""},
			{"an SNDLL file", SndllWriter().build(), ""},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			std::string error;
			parse(c.bytes, &error);
			EXPECT_EQ(error, c.message);
		}
	}

	TEST_F(SymbolFiles, AnElfOffersItsSectionHeadersAndTheTablesItHas)
	{
		std::unique_ptr<SymbolFile> bare = parse(ElfWriter().build());
		ASSERT_NE(bare, nullptr);
		EXPECT_EQ(bare->name(), "game.elf");
		Result<Tables> bare_tables = bare->get_all_symbol_tables();
		ASSERT_TRUE(bare_tables.success());
		EXPECT_EQ(names(*bare_tables), std::vector<std::string>{"ELF Section Headers"});

		ElfWriter writer = elf_with_symtab();
		SndllWriter sndll;
		// 0x1004 lies inside .text, which covers 0x1000 to 0x100f.
		sndll.records = {{"sym", 0x1004}};
		writer.sections.push_back({".sndata", 1, 0, sndll.build(), 0});
		std::unique_ptr<SymbolFile> full = parse(writer.build());
		ASSERT_NE(full, nullptr);
		Result<Tables> tables = full->get_all_symbol_tables();
		ASSERT_TRUE(tables.success()) << tables.error().message;
		EXPECT_EQ(names(*tables), (std::vector<std::string>{"ELF Section Headers", "ELF Symbol Table", "SNDLL Symbol Table"}));

		// Tables come back in the order requested, here the reverse of what
		// get_all_symbol_tables() gives for the same two.
		Result<Tables> by_section = full->get_symbol_tables_from_sections({{".sndata", SNDLL}, {".symtab", SYMTAB}});
		ASSERT_TRUE(by_section.success()) << by_section.error().message;
		EXPECT_EQ(names(*by_section), (std::vector<std::string>{"SNDLL Symbol Table", "ELF Symbol Table"}));
		// One absent section fails the whole request, although .symtab is there and comes first.
		Result<Tables> missing = full->get_symbol_tables_from_sections({{".symtab", SYMTAB}, {".mdebug", MDEBUG}});
		ASSERT_FALSE(missing.success());
		EXPECT_EQ(missing.error().message, "No '.mdebug' section.");
	}

	TEST_F(SymbolFiles, ABrokenSymtabGivesNoTablesAtAll)
	{
		struct Case
		{
			const char* what;
			// A size of 0 leaves the section's own offset and size in place, so the first two
			// cases change the link alone.
			u32 link, offset, size;
			const char* message;
		};
		const Case cases[] = {
			{"no link", 0, 0, 0, "Section '.symtab' has no linked string table."},
			{"link past the sections", 9, 0, 0, "Section '.symtab' has out of range link field."},
			// Summed in 32 bits this would wrap round to 0x10.
			{"offset near the top", 3, 0xfffffff0, 0x20, "Section '.symtab' out of range."},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			std::vector<u8> image = elf_with_symtab().build();
			ElfHeader header;
			// The 16 identification bytes come before the fields that ElfHeader holds, so the copy
			// starts after them.
			memcpy(&header, image.data() + 16, sizeof(header));
			ElfSectionHeader symtab;
			// Header 2 is .symtab: one header precedes .text, the first section listed.
			const size_t at = header.e_shoff + 2 * sizeof(ElfSectionHeader);
			memcpy(&symtab, image.data() + at, sizeof(symtab));
			symtab.sh_link = c.link;
			if (c.size)
			{
				symtab.sh_offset = c.offset;
				symtab.sh_size = c.size;
			}
			memcpy(image.data() + at, &symtab, sizeof(symtab));
			std::unique_ptr<SymbolFile> file = parse(image);
			// Parsing still succeeds with the damaged header; the error appears only when the
			// tables are asked for.
			ASSERT_NE(file, nullptr);
			Result<Tables> tables = file->get_all_symbol_tables();
			ASSERT_FALSE(tables.success());
			EXPECT_EQ(tables.error().message, c.message);
		}
	}

	TEST_F(SymbolFiles, AnEmptySndataSectionIsAWarningAndNoTable)
	{
		std::vector<u8> starts_with_zero = SndllWriter().build();
		starts_with_zero[0] = 0;
		// Two contents count as empty: one shorter than the four-byte magic, and a complete list
		// whose first byte is zero. Neither stops the other tables from being offered.
		for (const std::vector<u8>& contents : {std::vector<u8>{'S', 'N', 'R'}, starts_with_zero})
		{
			// Without this the second pass would also see the warning of the first, and the
			// comparison with exactly one warning would fail.
			s_warnings.clear();
			ElfWriter writer = elf_with_symtab();
			writer.sections.push_back({".sndata", 1, 0, contents, 0});
			std::unique_ptr<SymbolFile> file = parse(writer.build());
			ASSERT_NE(file, nullptr);
			Result<Tables> tables = file->get_all_symbol_tables();
			ASSERT_TRUE(tables.success()) << tables.error().message;
			EXPECT_EQ(names(*tables), (std::vector<std::string>{"ELF Section Headers", "ELF Symbol Table"}));
			EXPECT_EQ(s_warnings, std::vector<std::string>{"Invalid SNDLL section."});
		}
	}

	TEST_F(SymbolFiles, AnSndllFileIsOneTableNamedByItsPath)
	{
		SndllWriter writer;
		writer.records = {{"sym", 0x1004}};
		for (const char* path : {"", "host:game.elf"})
		{
			SCOPED_TRACE(path);
			writer.elf_path = path;
			std::unique_ptr<SymbolFile> file = parse(writer.build());
			ASSERT_NE(file, nullptr);
			// The name comes from the path stored in the list, even when that is empty, and not
			// from the "game.elf" that parse() hands over.
			EXPECT_EQ(file->name(), path);
			Result<Tables> tables = file->get_all_symbol_tables();
			ASSERT_TRUE(tables.success());
			EXPECT_EQ(names(*tables), std::vector<std::string>{"SNDLL Symbol Table"});
			// Asking for .sndata fails too, although the file's whole content is such a list.
			Result<Tables> by_section = file->get_symbol_tables_from_sections({{".sndata", SNDLL}});
			ASSERT_FALSE(by_section.success());
			EXPECT_EQ(by_section.error().message, "An SNDLL file is not composed of sections.");
		}
	}

	TEST_F(SymbolFiles, TablesImportAsOneModuleThatGoesWholeWhenOneFails)
	{
		std::unique_ptr<SymbolFile> file = parse(elf_with_symtab().build());
		ASSERT_NE(file, nullptr);
		Result<Tables> tables = file->get_all_symbol_tables();
		ASSERT_TRUE(tables.success());

		// All three imports below share this database, so each count includes what the earlier
		// ones left.
		SymbolDatabase database;
		Result<ModuleHandle> empty =
			import_symbol_tables(database, Tables(), "empty.elf", Address(), NO_IMPORTER_FLAGS, {}, nullptr);
		ASSERT_TRUE(empty.success()) << empty.error().message;
		ASSERT_NE(database.modules.symbol_from_handle(*empty), nullptr);
		EXPECT_EQ(database.modules.symbol_from_handle(*empty)->name(), "empty.elf");
		EXPECT_EQ(database.symbol_count(), 2); // the module and its source

		Result<ModuleHandle> module =
			import_symbol_tables(database, *tables, "game.elf", Address(), NO_IMPORTER_FLAGS, {}, nullptr);
		ASSERT_TRUE(module.success()) << module.error().message;
		const Function* start =
			database.functions.symbol_from_handle(database.functions.first_handle_from_starting_address(0x1000));
		ASSERT_NE(start, nullptr);
		EXPECT_EQ(start->name(), "start");
		EXPECT_EQ(start->module_handle(), *module);
		// The import of no tables added no sections, so all five come from this file: the three
		// listed in elf_with_symtab() and two that the writer supplies.
		EXPECT_EQ(database.sections.size(), 5);

		// The section headers import, then the second table fails: nothing of the file stays.
		Tables failing;
		failing.push_back(std::make_unique<ElfSectionHeadersSymbolTable>(dynamic_cast<const ElfSymbolFile&>(*file).elf()));
		failing.push_back(std::make_unique<MdebugSymbolTable>(dynamic_cast<const ElfSymbolFile&>(*file).elf().image, 0));
		// Taken after the successful import, so the symbol sources it created are already counted.
		const s32 before = database.symbol_count();
		Result<ModuleHandle> failed =
			import_symbol_tables(database, failing, "broken.elf", Address(), NO_IMPORTER_FLAGS, {}, nullptr);
		ASSERT_FALSE(failed.success());
		EXPECT_FALSE(failed.error().message.empty());
		// Equal begin and end mean an empty range: no module of that name is left.
		EXPECT_EQ(
			database.modules.handles_from_name("broken.elf").begin(), database.modules.handles_from_name("broken.elf").end());
		// The failed import had read the same section headers again; a count above five would mean
		// its sections had outlived their module.
		EXPECT_EQ(database.sections.size(), 5);
		// The table's symbol source stays: it belongs to no module.
		EXPECT_EQ(database.symbol_count(), before + 1);
		EXPECT_EQ(database.symbol_sources.handles_from_name("MIPS Debug Symbol Table").empty(), false);
	}
} // namespace
