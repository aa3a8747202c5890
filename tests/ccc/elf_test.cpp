/*
 * Builds small ELF images and symbol tables in memory and checks what parsing, address lookup,
 * symbol import and printing make of them. ElfWriter lays out a whole image, and patched() then
 * overwrites a few header bytes to bring in one fault at a time. The symbol table tests need no
 * image: Symtab turns a list of entries into raw table and string bytes, which go straight to the
 * import and print functions.
 */
#include "ccc/elf.h"
#include "ccc/elf_symtab.h"

#include "elf_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
	using namespace ccc;
	using test::ElfWriter;
	using test::Symtab;
	using test::SymtabEntry;

	// Changes a copy, so the caller's image stays good. The type of the value sets how many bytes
	// are overwritten, hence the casts at the calls, and the offset plus that size has to lie
	// within the image.
	template <typename Field>
	std::vector<u8> patched(std::vector<u8> image, size_t offset, Field value)
	{
		memcpy(image.data() + offset, &value, sizeof(value));
		return image;
	}

	std::vector<u8> one_section()
	{
		ElfWriter writer;
		writer.sections.push_back({".text", 1, 0x100000, std::vector<u8>(16, 0xaa), 0});
		return writer.build();
	}

	TEST(ElfFile, EachStructuralFaultHasItsMessage)
	{
		const std::vector<u8> good = one_section();
		ElfHeader header;
		memcpy(&header, good.data() + 16, sizeof(header));
		const u8 ident[16] = {0x7f, 'E', 'L', 'F', 1};

		struct Case
		{
			const char* what;
			std::vector<u8> image;
			const char* message;
		};
		// Offsets count from the start of the file: 28 and 32 hold where the program and section
		// headers start, 44 and 48 their counts, 50 the index of the names section. Adding 40, the
		// size of a section header, reaches the second one. The program header case leaves 16
		// bytes where 32 are needed. In the last case 32-bit arithmetic would wrap: 0xfffffff0
		// plus two section headers is 0x40, which looks like a good offset.
		std::vector<Case> cases = {
			{"empty", {}, "ELF ident header out of range."},
			{"15 bytes", std::vector<u8>(good.begin(), good.begin() + 15), "ELF ident header out of range."},
			{"16 bytes of identification", std::vector<u8>(ident, ident + 16), "ELF file header out of range."},
			{"no magic", patched(good, 0, u32(0x12345678)), "Not an ELF file."},
			{"64-bit class", patched(good, 4, u8(2)), "Wrong ELF class (not 32 bit)."},
			{"names table header past the end", patched(good, 50, u16(100)), "ELF section name header out of range."},
			{"more sections than the file holds", patched(good, 48, u16(header.e_shnum + 1)), "ELF section header out of range."},
			{"a section name past the end", patched(good, header.e_shoff + 40, u32(0x100000)), "ELF section name out of range."},
			{"a program header past the end", patched(patched(good, 44, u16(1)), 28, u32(good.size() - 16)),
				"ELF program header out of range."},
			{"offsets near the top of 32 bits", patched(good, 32, u32(0xfffffff0)), "ELF section name header out of range."},
		};
		for (const Case& c : cases)
		{
			Result<ElfFile> elf = ElfFile::parse(c.image);
			ASSERT_FALSE(elf.success()) << c.what;
			EXPECT_EQ(elf.error().message, c.message) << c.what;
			EXPECT_STREQ(elf.error().source_file, "ccc/elf.cpp");
		}
	}

	TEST(ElfFile, AFileWithoutSectionsParsesWhenItsHeaderFits)
	{
		std::vector<u8> image = one_section();
		// 52 bytes are the 16 of identification and the 36 of the file header. The section headers
		// are cut off, so their offset, their count and the names index are set to zero.
		image.resize(52);
		image = patched(patched(patched(image, 32, u32(0)), 48, u16(0)), 50, u16(0));
		Result<ElfFile> elf = ElfFile::parse(image);
		ASSERT_TRUE(elf.success()) << elf.error().message;
		EXPECT_TRUE(elf->sections.empty());
		EXPECT_TRUE(elf->segments.empty());
	}

	TEST(ElfFile, SectionsSegmentsAndTheLoadedBytesAreFound)
	{
		ElfWriter writer;
		writer.entry = 0x100010;
		// Each payload byte equals its position, so a byte read back shows which segment it came
		// from: address 0x100010 is 0x10 through the first segment but 0x28 through the second.
		for (u32 i = 0; i < 0x40; i++)
			writer.payload.push_back(static_cast<u8>(i));
		writer.segments.resize(2); // before payload_offset(), which counts them
		ElfProgramHeader first{1, writer.payload_offset() + 0, 0x100000, 0x100000, 0x20, 0x20, 5, 4};
		ElfProgramHeader second{1, writer.payload_offset() + 0x20, 0x100008, 0x100008, 0x10, 0x100, 5, 4};
		writer.segments = {first, second};
		writer.sections.push_back({".text", 1, 0x100000, std::vector<u8>(4, 0), 0});
		writer.sections.push_back({".bss", 8, 0, {}, 0});

		Result<ElfFile> elf = ElfFile::parse(writer.build());
		ASSERT_TRUE(elf.success()) << elf.error().message;
		ASSERT_EQ(elf->sections.size(), 4u);
		EXPECT_EQ(elf->sections[0].name, "");
		EXPECT_EQ(elf->lookup_section(".bss"), &elf->sections[2]);
		EXPECT_EQ(elf->lookup_section(".bs"), nullptr);
		EXPECT_EQ(elf->entry_point_segment(), &elf->segments[1]); // the later of the two

		struct Case
		{
			u32 address;
			u32 size;
			std::optional<u8> first_byte; // nothing: no bytes
			u32 expected_size;
		};
		// The second case ends exactly where the first segment's file bytes do, at 0x100020, and
		// still has to succeed. In the sixth, 0xfffffff0 plus 0x20 would wrap to 0x10 in 32 bits.
		const Case cases[] = {
			{0x100000, 4, u8(0), 4},
			{0x100004, 0x1c, u8(4), 0x1c},
			{0x100018, 0x10, std::nullopt, 0}, // straddles the first segment's file bytes; the second's are 0x100008-0x100018
			{0x100010, 8, u8(0x10), 8},        // the first segment holds it (first in header order)
			{0x100018, 0, std::nullopt, 0},    // size 0 at the end of the second segment's file bytes...
			{0xfffffff0, 0x20, std::nullopt, 0},
			{0x200000, 1, std::nullopt, 0},
		};
		for (const Case& c : cases)
		{
			std::optional<std::span<const u8>> bytes = elf->get_virtual(c.address, c.size);
			// The empty range has no first byte either, but it has to give a span, so it is kept
			// out of the failing cases.
			if (!c.first_byte && !(c.size == 0 && c.address == 0x100018))
			{
				EXPECT_FALSE(bytes.has_value()) << std::hex << c.address;
				continue;
			}
			ASSERT_TRUE(bytes.has_value()) << std::hex << c.address;
			EXPECT_EQ(bytes->size(), c.expected_size);
			if (c.first_byte)
			{
				EXPECT_EQ((*bytes)[0], *c.first_byte) << std::hex << c.address;
			}
		}
		// ...is an empty span; one byte there is beyond both segments' file bytes though the memory size is larger.
		EXPECT_FALSE(elf->get_virtual(0x100018 + 0x8, 1).has_value());
	}

	TEST(ElfFile, SectionSymbolsTakeEverySectionWithItsAddressAndSize)
	{
		ElfWriter writer;
		writer.sections.push_back({".text", 1, 0x100000, std::vector<u8>(12, 0), 0});
		writer.sections.push_back({".comment", 1, 0, std::vector<u8>(3, 0), 0});
		Result<ElfFile> elf = ElfFile::parse(writer.build());
		ASSERT_TRUE(elf.success());

		SymbolDatabase database;
		SymbolGroup group{*database.get_symbol_source("ELF Section Headers"), nullptr};
		ASSERT_TRUE(elf->create_section_symbols(database, group).success());
		ASSERT_EQ(database.sections.size(), 4);
		EXPECT_EQ(database.sections.symbol_from_index(0)->name(), "");
		// An address of 0 in the section header becomes an invalid Address, here for the unnamed
		// section and below for .comment.
		EXPECT_FALSE(database.sections.symbol_from_index(0)->address().valid());
		EXPECT_EQ(database.sections.symbol_from_index(1)->address(), Address(0x100000));
		EXPECT_EQ(database.sections.symbol_from_index(1)->size(), 12u);
		EXPECT_FALSE(database.sections.symbol_from_index(2)->address().valid());
	}

	// Runs one import on a fresh database and keeps the result for the test to check, as ASSERT
	// macros can't be used in a constructor. The existing function has to be created before the
	// import for its address to count as taken.
	struct Imported
	{
		SymbolDatabase database;
		SymbolGroup group;
		Result<void> result;

		Imported(const std::vector<SymtabEntry>& entries, u32 flags = 0, bool with_existing_function = false)
		{
			group.source = *database.get_symbol_source("Symbol Table");
			if (with_existing_function)
				database.functions.create_symbol("from mdebug", Address(0x100), *database.get_symbol_source(".mdebug"), nullptr);
			Symtab table(entries);
			result = elf::import_symbols(database, group, table.symtab, table.strtab, flags, DemanglerFunctions());
		}
	};

	TEST(ElfSymbols, EntriesBecomeTheSymbolsOfTheirType)
	{
		// The fourth number holds the binding in its high four bits and the type in its low four:
		// 0x12 is a global function, 0x22 a weak one, 0x11 a global object. A fifth number of 2
		// means hidden visibility.
		Imported imported({
			{"null", 0, 0, 0x12},
			{"top", 0xffffffff, 0, 0x12},
			{"func", 0x100, 24, 0x12},
			{"weak_func", 0x200, 8, 0x22},
			{"hidden_func", 0x300, 8, 0x12, 2},
			{"object", 0x400, 4, 0x11},
			{"empty_object", 0x500, 0, 0x11},
			{"gcc2_compiled.", 0x600, 0, 0x00},
			{"gcc2_compiled.", 0x604, 4, 0x11},
			{"label", 0x608, 0, 0x10},
			{"file.c", 0x700, 0, 0x04},
			{"section", 0x800, 0, 0x03},
		});
		ASSERT_TRUE(imported.result.success()) << imported.result.error().message;
		const SymbolDatabase& d = imported.database;

		// The entries at 0 and 0xffffffff and the hidden one create no function, which leaves two
		// of five.
		ASSERT_EQ(d.functions.size(), 2);
		EXPECT_EQ(d.functions.symbol_from_index(0)->name(), "func");
		EXPECT_EQ(d.functions.symbol_from_index(0)->size(), 24u);
		EXPECT_EQ(d.functions.symbol_from_index(1)->name(), "weak_func");

		ASSERT_EQ(d.global_variables.size(), 2);
		EXPECT_EQ(d.global_variables.symbol_from_index(0)->name(), "object");
		EXPECT_EQ(d.global_variables.symbol_from_index(0)->size(), 4u);
		EXPECT_EQ(d.global_variables.symbol_from_index(1)->name(), "gcc2_compiled.");

		// With a size of 0, empty_object becomes a label, while the 4-byte gcc2_compiled. object
		// above is a global variable. Only the untyped gcc2_compiled. is marked as junk.
		ASSERT_EQ(d.labels.size(), 3);
		EXPECT_EQ(d.labels.symbol_from_index(0)->name(), "empty_object");
		EXPECT_FALSE(d.labels.symbol_from_index(0)->is_junk);
		EXPECT_EQ(d.labels.symbol_from_index(1)->name(), "gcc2_compiled.");
		EXPECT_TRUE(d.labels.symbol_from_index(1)->is_junk);
		EXPECT_FALSE(d.labels.symbol_from_index(2)->is_junk);

		ASSERT_EQ(d.source_files.size(), 1);
		EXPECT_EQ(d.source_files.symbol_from_index(0)->name(), "file.c");
		EXPECT_FALSE(d.source_files.symbol_from_index(0)->address().valid());
	}

	TEST(ElfSymbols, AnAddressTakenAlreadyIsSkippedUnlessDuplicatesAreKept)
	{
		const std::vector<SymtabEntry> entries = {{"func", 0x100, 8, 0x12}};
		// Without the flag the function already at 0x100 stays and the table's entry is dropped;
		// with it, both are kept at one address.
		Imported skipped(entries, 0, true);
		ASSERT_TRUE(skipped.result.success());
		EXPECT_EQ(skipped.database.functions.size(), 1);

		Imported kept(entries, KEEP_DUPLICATE_SYMBOLS, true);
		ASSERT_TRUE(kept.result.success());
		EXPECT_EQ(kept.database.functions.size(), 2);
	}

	TEST(ElfSymbols, ANameOutsideTheStringTableFailsAndKeepsWhatCameBefore)
	{
		Symtab table({{"first", 0x100, 4, 0x12}, {"second", 0x200, 4, 0x12}});
		table.strtab.resize(3); // "second" and the end of "first" are gone
		SymbolDatabase database;
		SymbolGroup group{*database.get_symbol_source("Symbol Table"), nullptr};
		Result<void> result = elf::import_symbols(database, group, table.symtab, table.strtab, 0, DemanglerFunctions());
		ASSERT_FALSE(result.success());
		EXPECT_EQ(result.error().message, "Symbol string out of range.");
		// The first entry fails already, as the end of its name is gone, so no function is
		// created.
		EXPECT_EQ(database.functions.size(), 0);

		Symtab short_table({{"f", 0x100, 4, 0x12}});
		// An entry takes 16 bytes, so 15 hold no whole entry. That counts as an empty table and
		// not as an error.
		short_table.symtab.resize(15);
		EXPECT_TRUE(
			elf::import_symbols(database, group, short_table.symtab, short_table.strtab, 0, DemanglerFunctions()).success());
		EXPECT_EQ(database.functions.size(), 0);
	}

	std::string printed(const Symtab& table, Result<void>* result = nullptr)
	{
		char* buffer = nullptr;
		size_t size = 0;
		FILE* out = open_memstream(&buffer, &size);
		Result<void> printed_result = elf::print_symbol_table(out, table.symtab, table.strtab);
		// Closing the stream brings buffer and size up to date, so both are read only after it.
		// The buffer is then the caller's to free.
		fclose(out);
		std::string text(buffer, size);
		free(buffer);
		if (result)
			*result = std::move(printed_result);
		return text;
	}

	TEST(ElfSymbols, TheTablePrintsOneLinePerEntry)
	{
		// 0xb2 splits into binding 11, which has no name and prints as ERROR, and type 2, a
		// function. 0xa0 has binding 10, GNU_UNIQUE, whose ten characters push the rest of its
		// line to the right.
		Symtab table({{"", 0, 0, 0x00, 0, 0}, {"main", 0x100008, 64, 0x12, 0, 1}, {"odd", 0x20, 3, 0xb2, 3, 65521},
			{"local", 1, 0, 0xa0, 1, 2}});
		Result<void> result;
		EXPECT_EQ(printed(table, &result),
			"ELF SYMBOLS:\n"
			"   Num:    Value  Size Type    Bind   Vis      Ndx Name\n"
			"     0: 00000000     0 NOTYPE  LOCAL   DEFAULT   0 \n"
			"     1: 00100008    64 FUNC    GLOBAL  DEFAULT   1 main\n"
			"     2: 00000020     3 FUNC    ERROR   PROTECTED 65521 odd\n"
			"     3: 00000001     0 NOTYPE  GNU_UNIQUE INTERNAL   2 local\n");
		EXPECT_TRUE(result.success());

		// Two bytes still hold the empty name but not all of "main", so the first line stays and
		// the second isn't started.
		table.strtab.resize(2);
		EXPECT_EQ(printed(table, &result),
			"ELF SYMBOLS:\n"
			"   Num:    Value  Size Type    Bind   Vis      Ndx Name\n"
			"     0: 00000000     0 NOTYPE  LOCAL   DEFAULT   0 \n");
		ASSERT_FALSE(result.success());
		EXPECT_EQ(result.error().message, "Symbol string out of range.");
	}
} // namespace
