/*
 * Compares two type trees and reports whether they match, match with a preference for one side, or
 * differ and why. compare_nodes checks the node kind, then the fields common to all nodes, then
 * the content of that kind; children go through compare_nodes_and_merge, which calls compare_nodes
 * again and folds the outcome into the parent's result. When a database is given, a child pair
 * that differs gets a second chance: an unresolved type name is looked up and its definition
 * compared instead. The walk stops at the first child that makes the result differ. Small helpers
 * give built-in sizes and display texts.
 */
#include "ccc/ast.h"

#include "ccc/symbol_database.h"

namespace ccc::ast
{
	// With the skip flag set the member keeps its earlier value, which is AS_PUBLIC unless
	// something changed it.
	void Node::set_access_specifier(AccessSpecifier specifier, u32 importer_flags)
	{
		if ((importer_flags & SKIP_ACCESS_SPECIFIERS) == 0)
			access_specifier = specifier;
	}

	DataTypeHandle TypeName::data_type_handle_unless_forward_declared() const
	{
		return is_forward_declared ? DataTypeHandle() : data_type_handle;
	}

	s32 builtin_class_size(BuiltInClass bclass)
	{
		switch (bclass)
		{
			case BuiltInClass::UNSIGNED_8:
			case BuiltInClass::SIGNED_8:
			case BuiltInClass::UNQUALIFIED_8:
			case BuiltInClass::BOOL_8: return 1;
			case BuiltInClass::UNSIGNED_16:
			case BuiltInClass::SIGNED_16: return 2;
			case BuiltInClass::UNSIGNED_32:
			case BuiltInClass::SIGNED_32:
			case BuiltInClass::FLOAT_32: return 4;
			case BuiltInClass::UNSIGNED_64:
			case BuiltInClass::SIGNED_64:
			case BuiltInClass::FLOAT_64: return 8;
			case BuiltInClass::UNSIGNED_128:
			case BuiltInClass::SIGNED_128:
			case BuiltInClass::UNQUALIFIED_128:
			case BuiltInClass::FLOAT_128: return 16;
			default: return 0;
		}
	}

	// Builds a fresh result, so a preference or reason gathered so far is dropped.
	static CompareResult differs(CompareFailReason reason)
	{
		return CompareResult{CompareResultType::DIFFERS, reason};
	}

	// Both are compiler-made anonymous names ("$_12"), or both are virtual table pointers, or the same text.
	static bool names_match(const Node& lhs, const Node& rhs)
	{
		if (lhs.name == rhs.name)
			return true;
		if (lhs.is_vtable_pointer && rhs.is_vtable_pointer)
			return true;
		// Only the prefix counts, so "$_12" matches "$_7" but not "foo".
		return lhs.name.size() >= 2 && rhs.name.size() >= 2 && lhs.name.compare(0, 2, "$_") == 0 &&
			rhs.name.compare(0, 2, "$_") == 0;
	}

	// A child missing on both sides matches; on one side only, the nodes differ.
	static bool merge_children(
		CompareResult& result, const std::unique_ptr<Node>& lhs, const std::unique_ptr<Node>& rhs, const SymbolDatabase* database)
	{
		// As in compare_nodes_and_merge, returning true tells the caller that result now differs
		// and comparing can stop.
		if (!lhs || !rhs)
		{
			if (!lhs && !rhs)
				return false;
			result = differs(COMPARE_FAIL_DESCRIPTOR);
			return true;
		}
		return compare_nodes_and_merge(result, *lhs, *rhs, database);
	}

	// Elements are paired by position, so the same members in another order differ. Callers must
	// compare the sizes first, because the loop indexes rhs by the size of lhs.
	static bool merge_child_lists(CompareResult& result, const std::vector<std::unique_ptr<Node>>& lhs,
		const std::vector<std::unique_ptr<Node>>& rhs, const SymbolDatabase* database)
	{
		for (size_t i = 0; i < lhs.size(); i++)
		{
			if (merge_children(result, lhs[i], rhs[i], database))
				return true;
		}
		return false;
	}

	static CompareResult compare_intrusive_fields(const Node& lhs, const Node& rhs, CompareResult result)
	{
		if (lhs.storage_class != rhs.storage_class)
		{
			// A typedef on one side and no storage class on the other still match, with the
			// typedef side preferred. The checks below still run and can turn this into a
			// difference.
			if (lhs.storage_class == STORAGE_CLASS_TYPEDEF && rhs.storage_class == STORAGE_CLASS_NONE)
				result.type = CompareResultType::MATCHES_FAVOUR_LHS;
			else if (lhs.storage_class == STORAGE_CLASS_NONE && rhs.storage_class == STORAGE_CLASS_TYPEDEF)
				result.type = CompareResultType::MATCHES_FAVOUR_RHS;
			else
				return differs(COMPARE_FAIL_STORAGE_CLASS);
		}
		if (!names_match(lhs, rhs))
			return differs(COMPARE_FAIL_NAME);
		if (lhs.offset_bytes != rhs.offset_bytes)
			return differs(COMPARE_FAIL_RELATIVE_OFFSET);
		if (lhs.size_bits != rhs.size_bits)
			return differs(COMPARE_FAIL_SIZE);
		if (lhs.is_const != rhs.is_const)
			return differs(COMPARE_FAIL_CONSTNESS);
		return result;
	}

	static CompareResult compare_functions(
		const Function& lhs, const Function& rhs, const SymbolDatabase* database, CompareResult result)
	{
		// An absent return type is not the same as one that is present but null: presence is
		// compared here, null pointers in merge_children.
		if (lhs.return_type.has_value() != rhs.return_type.has_value())
			return differs(COMPARE_FAIL_FUNCTION_RETURN_TYPE_HAS_VALUE);
		if (lhs.return_type.has_value() && merge_children(result, *lhs.return_type, *rhs.return_type, database))
			return result;
		if (lhs.parameters.has_value() != rhs.parameters.has_value())
			return differs(COMPARE_FAIL_FUNCTION_PARAMETER);
		if (lhs.parameters.has_value())
		{
			if (lhs.parameters->size() != rhs.parameters->size())
				return differs(COMPARE_FAIL_FUNCTION_PARAMETER_COUNT);
			if (merge_child_lists(result, *lhs.parameters, *rhs.parameters, database))
				return result;
		}
		if (lhs.modifier != rhs.modifier)
			return differs(COMPARE_FAIL_FUNCTION_MODIFIER);
		return result;
	}

	static CompareResult compare_structs(
		const StructOrUnion& lhs, const StructOrUnion& rhs, const SymbolDatabase* database, CompareResult result)
	{
		// A struct against a union is reported with the descriptor reason, as if the node kinds
		// differed.
		if (lhs.is_struct != rhs.is_struct)
			return differs(COMPARE_FAIL_DESCRIPTOR);
		if (lhs.base_classes.size() != rhs.base_classes.size())
			return differs(COMPARE_FAIL_BASE_CLASS_COUNT);
		// Base classes, fields and member functions are compared in this order, each list after
		// its size check, and the first difference ends the comparison.
		if (merge_child_lists(result, lhs.base_classes, rhs.base_classes, database))
			return result;
		if (lhs.fields.size() != rhs.fields.size())
			return differs(COMPARE_FAIL_FIELDS_SIZE);
		if (merge_child_lists(result, lhs.fields, rhs.fields, database))
			return result;
		if (lhs.member_functions.size() != rhs.member_functions.size())
			return differs(COMPARE_FAIL_MEMBER_FUNCTION_COUNT);
		if (merge_child_lists(result, lhs.member_functions, rhs.member_functions, database))
			return result;
		return result;
	}

	static CompareResult compare_type_names(const TypeName& lhs, const TypeName& rhs, CompareResult result)
	{
		// The source and the forward-declared mark are not compared, so a reference and a cross
		// reference to the same data type match.
		if (lhs.data_type_handle != rhs.data_type_handle)
			return differs(COMPARE_FAIL_TYPE_NAME);
		if ((lhs.unresolved_stabs != nullptr) != (rhs.unresolved_stabs != nullptr))
			return differs(COMPARE_FAIL_TYPE_NAME);
		// Only the text is compared here; the file handle and the type number, which is looked up
		// per source file, play no part until try_to_match_wobbly_typedefs.
		if (lhs.unresolved_stabs && lhs.unresolved_stabs->type_name != rhs.unresolved_stabs->type_name)
			return differs(COMPARE_FAIL_TYPE_NAME);
		return result;
	}

	// The flag applies to this pair alone: children are compared through compare_nodes_and_merge,
	// which always turns it on.
	CompareResult compare_nodes(const Node& lhs, const Node& rhs, const SymbolDatabase* database, bool check_intrusive_fields)
	{
		CompareResult result;
		// Must come first, because the casts in the switch require both nodes to be of the same
		// kind.
		if (lhs.descriptor != rhs.descriptor)
			return differs(COMPARE_FAIL_DESCRIPTOR);

		if (check_intrusive_fields)
		{
			result = compare_intrusive_fields(lhs, rhs, result);
			if (result.type == CompareResultType::DIFFERS)
				return result;
		}

		switch (lhs.descriptor)
		{
			case ARRAY:
			{
				const Array& left = lhs.as<Array>();
				const Array& right = rhs.as<Array>();
				if (merge_children(result, left.element_type, right.element_type, database))
					return result;
				if (left.element_count != right.element_count)
					return differs(COMPARE_FAIL_ARRAY_ELEMENT_COUNT);
				return result;
			}
			case BITFIELD:
			{
				const BitField& left = lhs.as<BitField>();
				const BitField& right = rhs.as<BitField>();
				if (left.bitfield_offset_bits != right.bitfield_offset_bits)
					return differs(COMPARE_FAIL_BITFIELD_OFFSET);
				// The return value can be ignored: nothing is left to check and result already
				// holds the outcome.
				merge_children(result, left.underlying_type, right.underlying_type, database);
				return result;
			}
			case BUILTIN:
				if (lhs.as<BuiltIn>().bclass != rhs.as<BuiltIn>().bclass)
					return differs(COMPARE_FAIL_BUILTIN_CLASS);
				return result;
			case ENUM:
			{
				const Enum& left = lhs.as<Enum>();
				const Enum& right = rhs.as<Enum>();
				// Pairs of value and name must agree in the same order.
				if (left.constants != right.constants)
					return differs(COMPARE_FAIL_ENUM_CONSTANT);
				return result;
			}
			// Two error nodes match whatever their messages say.
			case ERROR_NODE: return result;
			case FUNCTION: return compare_functions(lhs.as<Function>(), rhs.as<Function>(), database, result);
			case POINTER_OR_REFERENCE:
			{
				const PointerOrReference& left = lhs.as<PointerOrReference>();
				const PointerOrReference& right = rhs.as<PointerOrReference>();
				if (left.is_pointer != right.is_pointer)
					return differs(COMPARE_FAIL_DESCRIPTOR);
				merge_children(result, left.value_type, right.value_type, database);
				return result;
			}
			case POINTER_TO_DATA_MEMBER:
			{
				const PointerToDataMember& left = lhs.as<PointerToDataMember>();
				const PointerToDataMember& right = rhs.as<PointerToDataMember>();
				if (merge_children(result, left.class_type, right.class_type, database))
					return result;
				merge_children(result, left.member_type, right.member_type, database);
				return result;
			}
			case STRUCT_OR_UNION: return compare_structs(lhs.as<StructOrUnion>(), rhs.as<StructOrUnion>(), database, result);
			case TYPE_NAME: return compare_type_names(lhs.as<TypeName>(), rhs.as<TypeName>(), result);
		}
		return result;
	}

	bool compare_nodes_and_merge(CompareResult& dest, const Node& lhs, const Node& rhs, const SymbolDatabase* database)
	{
		const CompareResult result = compare_nodes(lhs, rhs, database, true);

		// Kept apart from result, so a match through a typedef can replace the type while the
		// reason of the direct comparison stays available. A reason can therefore accompany a
		// match, and callers must look at the type first.
		CompareResultType type = result.type;
		// Without a database a difference is final. Otherwise each side is tried as the type name,
		// and the side that holds it is favoured.
		if (database && type == CompareResultType::DIFFERS)
		{
			if (try_to_match_wobbly_typedefs(lhs, rhs, *database))
				type = CompareResultType::MATCHES_FAVOUR_LHS;
			else if (try_to_match_wobbly_typedefs(rhs, lhs, *database))
				type = CompareResultType::MATCHES_FAVOUR_RHS;
		}

		// The stronger outcome wins: differs, then confused, then a favoured side, then no swap.
		// For example, one field favouring the left and a later one favouring the right give
		// MATCHES_CONFUSED, while no swap and a left favour give MATCHES_FAVOUR_LHS.
		if (dest.type != type)
		{
			using enum CompareResultType;
			auto either = [&](CompareResultType t) { return dest.type == t || type == t; };
			if (either(DIFFERS))
				dest.type = DIFFERS;
			else if (either(MATCHES_CONFUSED) || (either(MATCHES_FAVOUR_LHS) && either(MATCHES_FAVOUR_RHS)))
				dest.type = MATCHES_CONFUSED;
			else if (either(MATCHES_FAVOUR_LHS))
				dest.type = MATCHES_FAVOUR_LHS;
			else if (either(MATCHES_FAVOUR_RHS))
				dest.type = MATCHES_FAVOUR_RHS;
		}

		// The first reason found is kept, also when a wobbly typedef made the difference a match.
		if (dest.fail_reason == COMPARE_FAIL_NO_REASON)
			dest.fail_reason = result.fail_reason;

		return dest.type == CompareResultType::DIFFERS;
	}

	bool try_to_match_wobbly_typedefs(const Node& type_name, const Node& raw, const SymbolDatabase& database)
	{
		if (type_name.descriptor != TYPE_NAME)
			return false;
		const TypeName& name = type_name.as<TypeName>();
		if (!name.unresolved_stabs)
			return false;
		const TypeName::UnresolvedStabs& unresolved = *name.unresolved_stabs;
		// Both are needed, because the number is looked up in the table of that one file.
		if (!unresolved.referenced_file_handle.valid() || !unresolved.stabs_type_number.valid())
			return false;

		const SourceFile* source_file = database.source_files.symbol_from_handle(unresolved.referenced_file_handle);
		CCC_CHECK(source_file);

		auto found = source_file->stabs_type_number_to_handle.find(unresolved.stabs_type_number);
		if (found == source_file->stabs_type_number_to_handle.end())
			return false;

		const DataType* referenced_type = database.data_types.symbol_from_handle(found->second);
		CCC_CHECK(referenced_type && referenced_type->type());

		// The definition's own name, storage class and offset need not agree with raw, so the
		// common fields are skipped at this level. The database is passed on so that nested names
		// can be matched the same way. A favoured or confused match counts as a match.
		return compare_nodes(*referenced_type->type(), raw, &database, false).type != CompareResultType::DIFFERS;
	}

	const char* compare_fail_reason_to_string(CompareFailReason reason)
	{
		// Indexed by the value of CompareFailReason, so the order must follow the enum:
		// COMPARE_FAIL_SIZE is 7 and picks "size".
		static const char* const texts[] = {
			"error",
			"descriptor",
			"storage class",
			"name",
			"relative offset",
			"absolute offset",
			"bitfield offset",
			"size",
			"constness",
			"array element count",
			"builtin class",
			"function return type has value",
			"function paramaeter count",
			"function parameter",
			"function modifier",
			"enum constant",
			"base class count",
			"fields size",
			"member function count",
			"vtable global",
			"type name",
			"variable class",
			"variable type",
			"variable storage",
			"variable block",
		};
		// The 25 texts cover the values 0 to 24; 25 and above give an empty string.
		return reason < std::size(texts) ? texts[reason] : "";
	}

	const char* type_name_source_to_string(TypeNameSource source)
	{
		switch (source)
		{
			case TypeNameSource::REFERENCE: return "reference";
			case TypeNameSource::CROSS_REFERENCE: return "cross_reference";
			case TypeNameSource::THIS: return "this";
		}
		// Reached only for a value that is none of the enumerators.
		return "";
	}
} // namespace ccc::ast
