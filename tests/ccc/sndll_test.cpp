// SNDLL symbol lists: the header checks, where records and names are read from, and what their symbols
// become in a database.
#include "ccc/sndll.h"
#include "sndll_writer.h"
#include "tests/wexlo/savestate/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
	using namespace ccc;
	using namespace ccc::test;

	// Overwrites part of an already built list with the bytes of value, in the host's byte order
	// and at any alignment. The vector is not grown, so offset + sizeof(value) must lie inside it.
	template <typename Value>
	void poke_at(std::vector<u8>& bytes, size_t offset, Value value)
	{
		memcpy(bytes.data() + offset, &value, sizeof(value));
	}

	// Success gives an empty text, so accepted and rejected inputs can share one comparison.
	std::string message(const Result<SNDLLFile>& result)
	{
		return result.success() ? std::string() : result.error().message;
	}

	TEST(Sndll, HeadersAreCheckedBeforeAnyRecordIsRead)
	{
		SndllWriter v1;
		v1.version = '1';
		std::vector<u8> bad_version = SndllWriter().build();
		bad_version[3] = '3';
		// 52 bytes would hold a whole version 1 header, but the writer gives version 2 a 60-byte
		// one, so its last 8 bytes are missing.
		std::vector<u8> short_v2 = SndllWriter().build();
		short_v2.resize(52);
		std::vector<u8> not_sndll = SndllWriter().build();
		not_sndll[2] = 'X';
		// Offset 16 holds the record count. This value and the 0xfffff below sit on the two sides
		// of the limit: the first fails on the count itself, the second gets past that check and
		// fails on the records.
		std::vector<u8> too_many = SndllWriter().build();
		poke_at<u32>(too_many, 16, 0x100000);
		std::vector<u8> most = SndllWriter().build();
		poke_at<u32>(most, 16, 0xfffff);
		std::vector<u8> path_past_end = SndllWriter().build();
		poke_at<u32>(path_past_end, 20, 0x1000);

		struct Case
		{
			const char* what;
			std::vector<u8> bytes;
			// Both not_sndll cases are parsed as SNDLLType::FILE, yet the message says "section"
			// once the address is 0x1000: the wording follows the address, not the type.
			Address address;
			const char* message;
		};
		const Case cases[] = {
			{"three bytes", {'S', 'N', 'R'}, Address(), "Failed to read SNDLL header."},
			{"not a file", not_sndll, Address(), "Not a SNDLL file."},
			{"not a section", not_sndll, Address(0x1000), "Not a SNDLL section."},
			{"version 3", bad_version, Address(), "Unknown SNDLL version '3'."},
			{"short version 2", short_v2, Address(), "File too small to contain SNDLL V2 header."},
			{"version 1", v1.build(), Address(), ""},
			{"count 0x100000", too_many, Address(), "SNDLL symbol count is too high."},
			// Accepted as a count, but the records are not there.
			{"count 0xfffff", most, Address(), "SNDLL symbol out of range."},
			{"path past the end", path_past_end, Address(), "SNDLL header has invalid ELF path field."},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			EXPECT_EQ(message(parse_sndll_file(c.bytes, c.address, SNDLLType::FILE)), c.message);
		}

		Result<SNDLLFile> parsed = parse_sndll_file(v1.build(), Address(), SNDLLType::FILE);
		ASSERT_TRUE(parsed.success());
		EXPECT_EQ(v1.build().size(), 52u);
		EXPECT_EQ(parsed->version, SNDLL_V1);
		EXPECT_TRUE(parsed->symbols.empty());
		EXPECT_EQ(parsed->elf_path, "");
	}

	TEST(Sndll, ACountTheBytesCannotHoldAllocatesNoRoomForIt)
	{
		SndllWriter writer;
		writer.records = {{"one", 0x100}};
		// A count of 1 is true to the one record built, and shows that an ordinary parse stays
		// under the same limit as the rejected one.
		for (const u32 count : {1u, 0xfffffu})
		{
			SCOPED_TRACE(count);
			std::vector<u8> bytes = writer.build();
			poke_at<u32>(bytes, 16, count);
			test_alloc::LargestSince();
			Result<SNDLLFile> parsed = parse_sndll_file(bytes, Address(), SNDLLType::FILE);
			EXPECT_EQ(message(parsed), count == 1 ? "" : "SNDLL symbol out of range.");
			// Room for a million records would be tens of megabytes.
			EXPECT_LT(test_alloc::LargestSince(), 1024u);
		}
	}

	TEST(Sndll, RecordsAndNamesAreReadRelativeToTheLoadAddress)
	{
		SndllWriter writer;
		writer.load_address = 0x200000;
		// The empty name makes the writer store 0 as the name field, and 9 is a type the printer
		// has no word for, so it comes out as " invalid" below.
		writer.records = {{"first", 0x100, SNDLL_SYMBOL_EXTERNAL}, {"", 0x200, SNDLL_SYMBOL_WEAK}, {"third", 0x300, 9}};
		writer.elf_path = "host:game.elf";
		std::vector<u8> bytes = writer.build();
		// A name pointing outside the section is left empty, not an error.
		poke_at<u32>(bytes, 60 + 24, 0x300000);
		// The records start 0x3c into the section: the field says 0x20003c.
		u32 symbols;
		memcpy(&symbols, bytes.data() + 12, 4);
		ASSERT_EQ(symbols, 0x20003cu);

		Result<SNDLLFile> parsed = parse_sndll_file(bytes, Address(0x200000), SNDLLType::SECTION);
		ASSERT_TRUE(parsed.success()) << parsed.error().message;
		// The writer stores the path as a plain offset from the start of the list, without the
		// load address that the name fields carry, and it is still found when the list is read at
		// 0x200000.
		EXPECT_EQ(parsed->elf_path, "host:game.elf");
		ASSERT_EQ(parsed->symbols.size(), 3u);
		EXPECT_EQ(parsed->symbols[0].string, "first");
		EXPECT_EQ(parsed->symbols[0].value, 0x100u);
		EXPECT_EQ(parsed->symbols[0].type, SNDLL_SYMBOL_EXTERNAL);
		EXPECT_EQ(parsed->symbols[1].string, "");
		EXPECT_EQ(parsed->symbols[1].type, SNDLL_SYMBOL_WEAK);
		EXPECT_EQ(parsed->symbols[2].string, "");
		EXPECT_EQ(parsed->symbols[2].value, 0x300u);

		// Read as if loaded at 0, the records lie far outside.
		EXPECT_EQ(message(parse_sndll_file(bytes, Address(), SNDLLType::FILE)), "SNDLL symbol out of range.");

		// open_memstream sets text and length when the stream is flushed or closed, so they are
		// read after fclose. The buffer comes from malloc and is released with free.
		char* text = nullptr;
		size_t length = 0;
		FILE* out = open_memstream(&text, &length);
		print_sndll_symbols(out, *parsed);
		fclose(out);
		EXPECT_EQ(std::string(text, length),
			"SNDLL SYMBOLS:\n"
			"EXTERNAL 00000100 first\n"
			"    WEAK 00000200 (no string)\n"
			" invalid 00000300 (no string)\n");
		free(text);
	}

	TEST(Sndll, SymbolsBecomeFunctionsGlobalsOrLabelsByTheirSection)
	{
		SNDLLFile sndll;
		sndll.type = SNDLLType::FILE;
		sndll.address = Address(0x10);
		sndll.symbols = {{SNDLL_SYMBOL_EXTERNAL, 0x1000, "code"}, {SNDLL_SYMBOL_EXTERNAL, 0x2000, "data"},
			{SNDLL_SYMBOL_ABSOLUTE, 0x3000, "elsewhere"}, {SNDLL_SYMBOL_EXTERNAL, 0, "zero"}, {SNDLL_SYMBOL_EXTERNAL, 0x1020, ""},
			{SNDLL_SYMBOL_EXTERNAL, 0x1030, "again"}};

		for (const bool keep : {false, true})
		{
			SCOPED_TRACE(keep ? "duplicates kept" : "duplicates skipped");
			SymbolDatabase database;
			Result<SymbolSourceHandle> source = database.get_symbol_source("SNDLL Symbol Table");
			ASSERT_TRUE(source.success());
			// Each section spans 0x100 bytes, so .text takes in 0x1010 and .data takes in 0x2010,
			// while 0x3000 is in neither and its symbol becomes a label.
			for (const auto& [name, address] : {std::pair<const char*, u32>{".text", 0x1000}, {".data", 0x2000}})
			{
				Result<Section*> section = database.sections.create_symbol(name, Address(address), *source, nullptr);
				ASSERT_TRUE(section.success());
				(*section)->set_size(0x100);
			}
			// Where "again" lands once the file's address is added.
			ASSERT_TRUE(database.functions.create_symbol("known", Address(0x1040), *source, nullptr).success());

			ASSERT_TRUE(import_sndll_symbols(
				database, sndll, SymbolGroup{*source, nullptr}, keep ? KEEP_DUPLICATE_SYMBOLS : NO_IMPORTER_FLAGS, {})
							.success());
			auto name_at = [](const auto& list, u32 address)
			{
				const auto* symbol = list.symbol_from_handle(list.first_handle_from_starting_address(Address(address)));
				return symbol ? symbol->name() : std::string("nothing");
			};
			// A standalone file's address is added to all but absolute values.
			EXPECT_EQ(name_at(database.functions, 0x1010), "code");
			EXPECT_EQ(name_at(database.global_variables, 0x2010), "data");
			EXPECT_EQ(name_at(database.labels, 0x3000), "elsewhere");
			// Two functions are "known" and "code"; the third is "again", which lands on "known"
			// at 0x1030 + 0x10 = 0x1040 and enters if duplicates are kept. The nameless symbol at
			// 0x1020 would fall in .text too, but adds nothing to either count.
			EXPECT_EQ(database.functions.size(), keep ? 3 : 2);
			EXPECT_EQ(database.global_variables.size(), 1);
			EXPECT_EQ(database.labels.size(), 1);
			// A symbol whose value is 0 is left out, although adding the file's address would have
			// made it 0x10.
			EXPECT_TRUE(database.functions.handles_from_name("zero").empty());
		}
	}
} // namespace
