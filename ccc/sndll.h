// SNDLL symbol lists, standalone or as the contents of an ELF .sndata section: the header and records
// read into a self-contained copy, their symbols imported into a symbol database as functions, global
// variables or labels by the section that holds them, and a printed listing.
#pragma once

#include "ccc/importer_flags.h"
#include "ccc/symbol_database.h"
#include "ccc/util.h"

#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace ccc
{
	// The part of the header that is read; both versions' headers start with it.
	struct SNDLLHeaderCommon
	{
		u32 magic;
		u32 unused_1;
		u32 unused_2;
		u32 symbols;
		u32 symbol_count;
		u32 elf_path;
	};
	static_assert(sizeof(SNDLLHeaderCommon) == 24);

	enum class SNDLLType
	{
		SECTION = 0, // the contents of an ELF .sndata section
		FILE = 1,    // a standalone file
	};

	enum SNDLLVersion
	{
		SNDLL_V1 = 0,
		SNDLL_V2 = 1,
	};

	enum SNDLLSymbolType : u8
	{
		SNDLL_SYMBOL_NIL = 0,
		SNDLL_SYMBOL_EXTERNAL = 1,
		SNDLL_SYMBOL_RELATIVE = 2,
		SNDLL_SYMBOL_WEAK = 3,
		SNDLL_SYMBOL_ABSOLUTE = 4,
	};

	struct SNDLLSymbol
	{
		u8 type = SNDLL_SYMBOL_NIL;
		u32 value = 0;
		std::string string; // empty when the record has no name or it cannot be read
	};

	// Owns copies of everything it read: it does not refer to the bytes it came from.
	struct SNDLLFile
	{
		Address address; // where the bytes are loaded; records and names are addressed from it
		SNDLLType type = SNDLLType::FILE;
		SNDLLVersion version = SNDLL_V1;
		std::string elf_path;
		std::vector<SNDLLSymbol> symbols;
	};

	Result<SNDLLFile> parse_sndll_file(std::span<const u8> image, Address address, SNDLLType type);
	Result<void> import_sndll_symbols(SymbolDatabase& database, const SNDLLFile& sndll, const SymbolGroup& group,
		u32 importer_flags, DemanglerFunctions demangler);
	void print_sndll_symbols(FILE* out, const SNDLLFile& sndll);
} // namespace ccc
