// A whole .mdebug section imported into a symbol database: the external symbols read, every translation
// unit analysed, then the passes over the whole table that resolve type names, compute type sizes, copy
// them onto variables and drop the function addresses the tables get wrong.
#pragma once

#include "ccc/ast.h"
#include "ccc/importer_flags.h"
#include "ccc/mdebug_analysis.h"
#include "ccc/mdebug_section.h"
#include "ccc/symbol_database.h"
#include "ccc/util.h"

#include <atomic>
#include <span>

namespace ccc::mdebug
{
	// No other thread may use the database during the call; another may set interrupt, which is looked at
	// before each translation unit.
	Result<void> import_symbol_table(SymbolDatabase& database, std::span<const u8> elf, s32 section_offset,
		const SymbolGroup& group, u32 importer_flags, const DemanglerFunctions& demangler, const std::atomic<bool>* interrupt);
	Result<void> import_files(SymbolDatabase& database, const AnalysisContext& context, const std::atomic<bool>* interrupt);
	Result<void> import_file(SymbolDatabase& database, const File& file, const AnalysisContext& context);

	// Points every type name of the group's symbols that still carries its STABS reference at the data
	// type it means; the last failure is returned after all of them have been tried.
	Result<void> resolve_type_names(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags);
	// Fills in computed_size_bytes throughout the tree, following type names into the data types they
	// name. The walk keeps its own stack, so however long a chain of type names is, it costs no more of
	// the thread's stack than a short one.
	void compute_size_bytes(ast::Node& node, SymbolDatabase& database);
} // namespace ccc::mdebug
