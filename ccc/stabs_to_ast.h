// STABS types of one translation unit turned into type trees: references by number are followed through
// the unit's numbered types, named types met below the top become type names for the importer to resolve
// later, and cycles end at a call-depth limit.
#pragma once

#include "ccc/ast.h"
#include "ccc/importer_flags.h"
#include "ccc/stabs.h"
#include "ccc/util.h"

#include <map>
#include <memory>
#include <string>

namespace ccc
{
	struct StabsToAstState
	{
		u32 file_handle; // of the source file being imported, copied into the type names made
		std::map<StabsTypeNumber, const StabsType*>* stabs_types; // every numbered type of the unit; not owned
		u32 importer_flags;
		DemanglerFunctions demangler;
	};

	// Conversions nested deeper than this fail (degradably: see STRICT_CHECKS).
	constexpr s32 MAX_STABS_TO_AST_DEPTH = 200;

	// enclosing_struct is the struct or union whose member is being converted. substitute_type_name lets a
	// named type become a type name; substitute_enclosing_struct lets a reference to enclosing_struct become
	// a type name of source "this". A successful result never holds a null node.
	Result<std::unique_ptr<ast::Node>> stabs_type_to_ast(const StabsType& type, const StabsType* enclosing_struct,
		const StabsToAstState& state, s32 depth, bool substitute_type_name, bool substitute_enclosing_struct);

	// A compiler may write a member function's class again in full as the pointee of one of its parameters:
	// such copies become type names of the class.
	void fix_recursively_emitted_structures(
		ast::StructOrUnion& outer, const std::string& name, StabsTypeNumber type_number, SourceFileHandle file);
} // namespace ccc
