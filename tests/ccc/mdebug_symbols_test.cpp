/*
 * Builds small .mdebug sections in memory, reads them back and checks what mdebug::parse_symbols
 * makes of the raw symbols. A test lists its symbols, passes them through read_back to get a Unit,
 * and compares the parsed kinds, names, marks and errors with what it expects. The flags argument
 * goes in and comes out by reference, so some tests also check it after the call. Warnings collect
 * in s_warnings, and a test that parses twice has to clear it in between if it wants to see the
 * second run alone.
 */
#include "ccc/importer_flags.h"
#include "ccc/mdebug_symbols.h"
#include "mdebug_writer.h"

#include "warning_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
	using namespace ccc;
	using namespace ccc::test;
	using mdebug::ParsedSymbol;
	using Kind = mdebug::ParsedSymbolKind;

	class MdebugSymbols : public WarningCapture
	{
	};

	// One translation unit written into an .mdebug section and read back as the raw symbols the importer
	// classifies; they point into the image, which the unit keeps.
	struct Unit
	{
		ElfFile elf;
		mdebug::File file;
	};

	// Failures are recorded with EXPECT because the ASSERT macros return without a value and
	// cannot be used here. After a failure the caller still gets a non-null unit, which may hold
	// no symbols.
	std::unique_ptr<Unit> read_back(const std::vector<MdebugSymbol>& symbols)
	{
		MdebugWriter writer;
		MdebugFileSpec file;
		file.name = "unit.c";
		file.symbols = symbols;
		writer.files = {file};
		auto unit = std::make_unique<Unit>();
		Result<ElfFile> elf = ElfFile::parse(elf_with_mdebug(writer.build(MDEBUG_SECTION_OFFSET).bytes));
		EXPECT_TRUE(elf.success());
		if (!elf.success())
			return unit;
		// The ELF moves into the unit before the reader runs, so the symbols point into the image
		// the unit owns and not into a local.
		unit->elf = std::move(*elf);
		mdebug::SymbolTableReader reader;
		// The offset must be the one given to writer.build above, or the reader would look for the
		// tables in the wrong place.
		EXPECT_TRUE(reader.init(unit->elf.image, static_cast<s32>(MDEBUG_SECTION_OFFSET)).success());
		Result<mdebug::File> parsed = reader.parse_file(0);
		EXPECT_TRUE(parsed.success());
		if (parsed.success())
			unit->file = std::move(*parsed);
		// The tests index file.symbols by positions in their own lists, so a symbol lost or added
		// on the way would shift those checks.
		EXPECT_EQ(unit->file.symbols.size(), symbols.size());
		return unit;
	}

	MdebugSymbol lsym(const char* text)
	{
		return stab(mdebug::N_LSYM, text);
	}

	TEST_F(MdebugSymbols, PiecesEndingInABackslashAreJoinedIntoOneStab)
	{
		// The doubled backslash is one character in the string. Joined without it, the pieces read
		// int:t(0,1)=r(0,1);-2147483648;2147483647; as a single stab.
		const auto unit = read_back({lsym("int:t(0,1)=r(0,1);\\"), lsym("-2147483648;\\"), lsym("2147483647;")});
		u32 flags = STRICT_CHECKS;
		Result<std::vector<ParsedSymbol>> parsed = mdebug::parse_symbols(unit->file.symbols, flags);
		ASSERT_TRUE(parsed.success()) << parsed.error().message;
		ASSERT_EQ(parsed->size(), 1u);
		const ParsedSymbol& symbol = (*parsed)[0];
		EXPECT_EQ(symbol.type, Kind::NAME_AND_TYPE);
		// The joined stab is credited to its last piece, index 2, not to the one that holds the
		// name.
		EXPECT_EQ(symbol.raw, &unit->file.symbols[2]);
		EXPECT_EQ(symbol.stabs_symbol.name, "int");
		ASSERT_EQ(symbol.stabs_symbol.type->descriptor, StabsTypeDescriptor::RANGE);
		// The bounds are kept as text, so they compare as strings, sign included.
		EXPECT_EQ(symbol.stabs_symbol.type->as<StabsRangeType>().low, "-2147483648");
		EXPECT_EQ(symbol.stabs_symbol.type->as<StabsRangeType>().high, "2147483647");
		EXPECT_TRUE(symbol.is_typedef);
		EXPECT_TRUE(s_warnings.empty());

		// A piece that ends nothing, and one left over at the end of the unit.
		for (const auto& [symbols, succeeds] : std::vector<std::pair<std::vector<MdebugSymbol>, bool>>{
				 {{lsym("int:t(0,1)=\\"), lsym("")}, false},
				 {{lsym("x:\\"), stab(mdebug::N_FUN, "")}, false},
				 {{lsym("x:\\")}, true},
			 })
		{
			// An empty N_LSYM or an empty N_FUN after a pending piece is an error. If the list
			// just ends, the pending piece is dropped and the parse succeeds with no symbols.
			const auto pieces = read_back(symbols);
			Result<std::vector<ParsedSymbol>> result = mdebug::parse_symbols(pieces->file.symbols, flags);
			ASSERT_EQ(result.success(), succeeds);
			if (succeeds)
				EXPECT_TRUE(result->empty());
			else
				EXPECT_EQ(result.error().message, "Invalid STABS continuation.");
		}
		EXPECT_TRUE(s_warnings.empty());
	}

	TEST_F(MdebugSymbols, EachCodeIsClassifiedWarnedAboutOrPassedOver)
	{
		const auto unit = read_back({
			{"unit.c", 0, 11, 1, 26}, // the table's own file symbol
			stab(0, "@stabs"),
			stab(mdebug::N_SO, "/src/"),
			stab(mdebug::N_SO, "unit.c"),
			stab(mdebug::N_OPT, "gcc2_compiled."),
			stab(mdebug::N_BINCL, "header.h"),
			stab(mdebug::N_SOL, "header.h"),
			stab(mdebug::N_EINCL, ""),
			stab(mdebug::N_GSYM, ""),
			stab(mdebug::N_FUN, "f:F(0,1)"),
			stab(mdebug::N_LBRAC, ""),
			stab(mdebug::N_SLINE, "line"),
			stab(mdebug::N_RBRAC, ""),
			stab(mdebug::N_FUN, ""),
			stab(mdebug::N_MAIN, "main"),
			{"f", 0x100, 6, 1, 1},
		});
		u32 flags = STRICT_CHECKS;
		Result<std::vector<ParsedSymbol>> parsed = mdebug::parse_symbols(unit->file.symbols, flags);
		ASSERT_TRUE(parsed.success()) << parsed.error().message;
		// The number is the position in the list above. Positions 1, 4, 5, 7 and 8 give no symbol
		// and no warning; 11 and 14 give a warning instead. An N_FUN with text (9) is a named
		// symbol, while an empty one (13) ends the function.
		const std::vector<std::pair<Kind, size_t>> expected = {
			{Kind::NOT_STABS, 0},
			{Kind::SOURCE_FILE, 2},
			{Kind::SOURCE_FILE, 3},
			{Kind::SUB_SOURCE_FILE, 6},
			{Kind::NAME_AND_TYPE, 9},
			{Kind::LBRAC, 10},
			{Kind::RBRAC, 12},
			{Kind::FUNCTION_END, 13},
			{Kind::NOT_STABS, 15},
		};
		ASSERT_EQ(parsed->size(), expected.size());
		for (size_t i = 0; i < expected.size(); i++)
		{
			EXPECT_EQ((*parsed)[i].type, expected[i].first) << i;
			EXPECT_EQ((*parsed)[i].raw, &unit->file.symbols[expected[i].second]) << i;
		}
		EXPECT_EQ((*parsed)[4].stabs_symbol.name, "f");
		EXPECT_EQ(s_warnings, (std::vector<std::string>{"Unhandled N_SLINE symbol: line", "Unhandled N_MAIN symbol: main"}));
		// Unhandled codes are warnings even under strict checks, and they leave the flags as they
		// were.
		EXPECT_EQ(flags, static_cast<u32>(STRICT_CHECKS));
	}

	TEST_F(MdebugSymbols, LeftoverTextWarnsOrFailsByTheUnitsChecks)
	{
		// The range type is complete after "127;", so "junk" is what remains.
		const auto unit = read_back({lsym("c:t(0,1)=r(0,1);0;127;junk")});
		u32 flags = 0;
		Result<std::vector<ParsedSymbol>> parsed = mdebug::parse_symbols(unit->file.symbols, flags);
		ASSERT_TRUE(parsed.success()) << parsed.error().message;
		ASSERT_EQ(parsed->size(), 1u);
		EXPECT_EQ((*parsed)[0].stabs_symbol.name, "c");
		EXPECT_EQ(s_warnings, std::vector<std::string>{"Unknown data 'junk' at the end of the 'c' stab."});

		// Without this the warning of the first run would still be there and fail the emptiness
		// check below.
		s_warnings.clear();
		flags = STRICT_CHECKS;
		parsed = mdebug::parse_symbols(unit->file.symbols, flags);
		ASSERT_FALSE(parsed.success());
		EXPECT_EQ(parsed.error().message, "Unknown data 'junk' at the end of the 'c' stab.");
		EXPECT_TRUE(s_warnings.empty());

		// The error gives the character code in hexadecimal: 'Q' is 0x51.
		const auto bad = read_back({lsym("c:t(0,1)=Q")});
		parsed = mdebug::parse_symbols(bad->file.symbols, flags);
		ASSERT_FALSE(parsed.success());
		EXPECT_EQ(parsed.error().message, "Invalid type descriptor 'Q' (51). Symbol string: c:t(0,1)=Q");
	}

	TEST_F(MdebugSymbols, ATruncatedStabIsDroppedAndRelaxesTheUnitsChecks)
	{
		// The first stab is a cross reference to a struct whose name lacks its closing colon, so
		// it counts as cut off.
		const auto unit =
			read_back({lsym("s:T(0,1)=xsthing"), lsym("c:t(0,2)=r(0,2);0;127;junk"), lsym("i:t(0,3)=r(0,3);0;255;")});
		// The second flag is there to show that a truncated stab clears STRICT_CHECKS and leaves
		// other bits alone.
		u32 flags = STRICT_CHECKS | KEEP_DUPLICATE_TYPES;
		Result<std::vector<ParsedSymbol>> parsed = mdebug::parse_symbols(unit->file.symbols, flags);
		ASSERT_TRUE(parsed.success()) << parsed.error().message;
		ASSERT_EQ(parsed->size(), 2u);
		EXPECT_EQ((*parsed)[0].stabs_symbol.name, "c");
		EXPECT_EQ((*parsed)[1].stabs_symbol.name, "i");
		EXPECT_EQ(flags, static_cast<u32>(KEEP_DUPLICATE_TYPES));
		ASSERT_EQ(s_warnings.size(), 2u);
		EXPECT_EQ(s_warnings[0], std::string(STAB_TRUNCATED_ERROR_MESSAGE) + " Symbol string: s:T(0,1)=xsthing");
		// Under strict checks this text would fail the parse. It is a mere warning here because
		// the truncated stab before it has already relaxed the flags.
		EXPECT_EQ(s_warnings[1], "Unknown data 'junk' at the end of the 'c' stab.");
	}

	TEST_F(MdebugSymbols, RepeatedTypeDefinitionsAreMarkedOnce)
	{
		const auto unit = read_back({
			lsym(" :T(1,1)=eSMALL:0,LARGE:1,;"), // an anonymous enum tag named by the typedef after it
			lsym("size_kind:t(1,2)=(1,1)"), lsym("node:T(1,3)=s4value:(1,4)=r(1,4);0;255;,0,8;;"),
			lsym("node:t(1,3)"),            // the tag again as a typedef
			lsym("other:t(1,3)"),           // another name for it
			lsym("colour:t(1,5)=eRED:0,;"), // an enum defined by a typedef is not one
			lsym("node_t:t(1,6)=(1,3)"), lsym("n:G(1,3)"),
			lsym("void:t(1,7)=(1,7)"), // defined as itself, and no duplicate of itself
		});
		u32 flags = 0;
		Result<std::vector<ParsedSymbol>> parsed = mdebug::parse_symbols(unit->file.symbols, flags);
		ASSERT_TRUE(parsed.success()) << parsed.error().message;
		// Nine stabs go in and nine symbols come out: duplicates are marked, not removed.
		ASSERT_EQ(parsed->size(), 9u);
		struct Expected
		{
			const char* name;
			bool is_typedef;
			bool is_duplicate;
		};
		// The first tag has a blank name and takes size_kind from the typedef of (1,1), which then
		// becomes the duplicate. The typedef node repeats both name and number of its tag, so it
		// is marked too; other and node_t bring new names for (1,3) and are not.
		const Expected expected[] = {
			{"size_kind", true, false},
			{"size_kind", true, true},
			{"node", false, false},
			{"node", true, true},
			{"other", true, false},
			{"colour", false, false},
			{"node_t", true, false},
			{"n", false, false},
			{"void", true, false},
		};
		for (size_t i = 0; i < std::size(expected); i++)
		{
			EXPECT_EQ((*parsed)[i].stabs_symbol.name, expected[i].name) << i;
			EXPECT_EQ((*parsed)[i].is_typedef, expected[i].is_typedef) << i;
			EXPECT_EQ((*parsed)[i].is_duplicate, expected[i].is_duplicate) << i;
		}
		EXPECT_TRUE(s_warnings.empty());
	}
} // namespace
