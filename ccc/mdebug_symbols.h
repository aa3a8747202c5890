// The raw local symbols of one translation unit of a .mdebug section, classified: STABS strings parsed
// (continuation pieces joined first), source-file, block and function-end markers told apart, the MIPS
// table's own symbols passed on, and repeated type definitions marked so that they are imported once.
#pragma once

#include "ccc/mdebug_section.h"
#include "ccc/stabs.h"
#include "ccc/util.h"

#include <vector>

namespace ccc::mdebug
{
	enum class ParsedSymbolKind : u32
	{
		NAME_AND_TYPE = 0,
		SOURCE_FILE = 1,
		SUB_SOURCE_FILE = 2,
		LBRAC = 3,
		RBRAC = 4,
		FUNCTION_END = 5,
		NOT_STABS = 6,
	};

	// Points at the raw symbol (and through it into the image): it must not outlive them.
	struct ParsedSymbol
	{
		ParsedSymbolKind type = ParsedSymbolKind::NOT_STABS;
		const Symbol* raw = nullptr; // of a joined continuation, its last piece
		StabsSymbol stabs_symbol;    // for NAME_AND_TYPE only
		bool is_duplicate = false;   // another symbol of the file already defines this type
		bool is_typedef = false;
	};

	// importer_flags is the caller's own copy for this translation unit: a truncated stab clears
	// STRICT_CHECKS in it, for the rest of the unit.
	Result<std::vector<ParsedSymbol>> parse_symbols(const std::vector<Symbol>& input, u32& importer_flags);
} // namespace ccc::mdebug
