// The ELF symbol table (.symtab with its linked string table): its entries become functions, global
// variables, labels and source files of a symbol database, or a printed listing.
#pragma once

#include "ccc/importer_flags.h"
#include "ccc/symbol_database.h"
#include "ccc/util.h"

#include <cstdio>
#include <span>

namespace ccc::elf
{
	Result<void> import_symbols(SymbolDatabase& database, const SymbolGroup& group, std::span<const u8> symtab,
		std::span<const u8> strtab, u32 importer_flags, DemanglerFunctions demangler);
	Result<void> print_symbol_table(FILE* out, std::span<const u8> symtab, std::span<const u8> strtab);
} // namespace ccc::elf
