/*
 * Turns parsed STABS types into trees of AST nodes. stabs_type_to_ast opens a node budget for one
 * conversion and starts type_to_ast, which either answers with a type name or follows plain
 * numbered references to a definition and hands that to definition_to_ast. Inner types go back
 * through type_to_ast, so the budget, the read-only state and a depth that grows with nesting and
 * with references followed run through the whole recursion. Failures travel up as Result values;
 * some become error nodes instead unless STRICT_CHECKS is set. fix_recursively_emitted_structures
 * is a separate pass over a struct node that is already built.
 */
#include "ccc/stabs_to_ast.h"

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace ccc
{
	// A fixed path rather than __FILE__, so reported locations do not depend on the directory the
	// build runs in.
	static const char* const STABS_TO_AST_SOURCE = "ccc/stabs_to_ast.cpp";

// This is a macro so that __LINE__ gives the line where the error is raised.
#define AST_ERROR(...) ::ccc::format_error(STABS_TO_AST_SOURCE, __LINE__, __VA_ARGS__)

// Returns the failure of a conversion to the caller, converted to the caller's result type.
#define AST_TRY(result)                                                                                                          \
	do                                                                                                                           \
	{                                                                                                                            \
		if (!(result).success())                                                                                                 \
			return result;                                                                                                       \
	} while (0)

	using NodePointer = std::unique_ptr<ast::Node>;
	using Visibility = StabsStructOrUnionType::Visibility;

	// The depth limit alone does not bound the work: anonymous types that each refer twice to the next
	// expand to a tree that doubles with every level. One conversion makes at most this many nodes.
	constexpr s64 MAX_STABS_TO_AST_NODES = 1 << 16;

	// Passed by reference through one whole conversion, so that sibling subtrees draw on the same
	// allowance. A copy per branch would let a doubling tree grow unchecked.
	struct Budget
	{
		// Counts calls of type_to_ast. With one type at the top and twice as many on each level
		// below, levels 0 to 15 use 65535 of the 65536, and the next level runs out.
		s64 nodes_left = MAX_STABS_TO_AST_NODES;
	};

	// Declared ahead because the conversions call each other in a cycle: a struct converts its
	// fields, whose types may be structs again.
	static Result<NodePointer> type_to_ast(const StabsType& type, const StabsType* enclosing_struct, const StabsToAstState& state,
		s32 depth, bool substitute_type_name, bool substitute_enclosing_struct, Budget& budget);

	static Result<NodePointer> definition_to_ast(const StabsType& type, const StabsType* enclosing_struct,
		const StabsToAstState& state, s32 depth, bool substitute_type_name, bool substitute_enclosing_struct, Budget& budget);
	static Result<NodePointer> struct_or_union_to_ast(const StabsStructOrUnionType& type, const StabsToAstState& state, s32 depth,
		bool substitute_enclosing_struct, Budget& budget);
	static Result<std::vector<NodePointer>> member_functions_to_ast(
		const StabsStructOrUnionType& type, const StabsToAstState& state, s32 depth, Budget& budget);
	static Result<ast::BuiltInClass> classify_range(const StabsRangeType& range);

	// Anything other than private or protected comes out as public.
	static ast::AccessSpecifier access_specifier_of(Visibility visibility)
	{
		switch (visibility)
		{
			case Visibility::PRIVATE: return ast::AS_PRIVATE;
			case Visibility::PROTECTED: return ast::AS_PROTECTED;
			default: return ast::AS_PUBLIC;
		}
	}

	// Without STRICT_CHECKS a failure that only loses one type is reported and an error node stands in for it.
	static Result<NodePointer> degradable_failure(const StabsToAstState& state, Error error)
	{
		// A returned error makes each AST_TRY above it return too, so the whole conversion fails.
		// An error node lets the parent carry on with its other members.
		if (state.importer_flags & STRICT_CHECKS)
			return error;
		report_warning(error);
		auto node = std::make_unique<ast::Error>();
		node->message = error.message;
		return NodePointer(std::move(node));
	}

	static Error depth_error()
	{
		return AST_ERROR("Call depth greater than %d in stabs_type_to_ast, probably infinite recursion.", MAX_STABS_TO_AST_DEPTH);
	}

	// Records what is needed to find the type later and looks nothing up itself. The kind stays
	// empty except for cross references, which have no type number to go by.
	static NodePointer make_type_name(ast::TypeNameSource source, std::string name, SourceFileHandle file, StabsTypeNumber number,
		std::optional<s32> kind = std::nullopt)
	{
		auto type_name = std::make_unique<ast::TypeName>();
		type_name->source = source;
		type_name->unresolved_stabs = std::make_unique<ast::TypeName::UnresolvedStabs>();
		type_name->unresolved_stabs->type_name = std::move(name);
		type_name->unresolved_stabs->referenced_file_handle = file;
		type_name->unresolved_stabs->stabs_type_number = number;
		type_name->unresolved_stabs->type = kind;
		return type_name;
	}

	// Gives a borrowed pointer, or null both when the state has no type table and when the number
	// is not in it, so callers handle the two alike.
	static const StabsType* find_numbered_type(const StabsToAstState& state, StabsTypeNumber number)
	{
		if (!state.stabs_types)
			return nullptr;
		auto found = state.stabs_types->find(number);
		return found == state.stabs_types->end() ? nullptr : found->second;
	}

	// STABS declares void as a type defined as itself; a pointer to it counts too.
	static bool is_void(const StabsType& type)
	{
		if (!type.descriptor)
			return false;
		const StabsType* walk = &type;
		// The walk stops at a pointer whose pointee is a plain reference, since that pointee has
		// no descriptor to inspect. Such a pointer then fails the next test and does not count as
		// void.
		while (walk->descriptor == StabsTypeDescriptor::POINTER && walk->as<StabsPointerType>().value_type->descriptor)
			walk = walk->as<StabsPointerType>().value_type.get();
		if (walk->descriptor != StabsTypeDescriptor::TYPE_REFERENCE)
			return false;
		// For example, a type numbered (0,19) and defined as a reference to (0,19) is void. The
		// validity check keeps two unnumbered types from being taken for the same one.
		const StabsTypeNumber referenced = walk->as<StabsTypeReferenceType>().type->type_number;
		return walk->type_number.valid() && referenced == walk->type_number;
	}

	// Decides whether a type is replaced by its name instead of being expanded. Callers pass
	// substitute_type_name as false when they want the definition itself.
	static bool substitutes_name(const StabsType& type, s32 depth, bool substitute_type_name)
	{
		// An empty name and a single space both mean that the type is anonymous, so there is
		// nothing to refer to it by.
		if (!type.name || type.name->empty() || *type.name == " ")
			return false;
		// These types are named from depth 1 down even when the caller asks for expansion. At
		// depth 0 the type is the one being defined, and naming it would yield a node that refers
		// to itself instead of its definition.
		const bool leaf =
			type.is_root || type.descriptor == StabsTypeDescriptor::RANGE || type.descriptor == StabsTypeDescriptor::BUILTIN;
		if (!substitute_type_name && !(depth >= 1 && leaf))
			return false;
		// These are expanded despite having a name: definition_to_ast makes a cross reference into
		// a name with its kind, and void into the VOID built-in.
		return type.descriptor != StabsTypeDescriptor::CROSS_REFERENCE && !is_void(type);
	}

	// Entry point for callers. Each call gets a fresh budget, so a huge type cannot use up the
	// allowance of the next one. enclosing_struct may be null, in which case no type is replaced
	// by a reference to it until a struct is entered.
	Result<std::unique_ptr<ast::Node>> stabs_type_to_ast(const StabsType& type, const StabsType* enclosing_struct,
		const StabsToAstState& state, s32 depth, bool substitute_type_name, bool substitute_enclosing_struct)
	{
		Budget budget;
		return type_to_ast(type, enclosing_struct, state, depth, substitute_type_name, substitute_enclosing_struct, budget);
	}

	// Each call yields one node or an error. The loop settles names and references, so
	// definition_to_ast receives a type that has a descriptor.
	static Result<NodePointer> type_to_ast(const StabsType& type, const StabsType* enclosing_struct, const StabsToAstState& state,
		s32 depth, bool substitute_type_name, bool substitute_enclosing_struct, Budget& budget)
	{
		// Counted before the depth check, since the error nodes made at the depth limit are nodes too. Not
		// degradable: the nodes that would stand in for the rest would each be reported.
		if (--budget.nodes_left < 0)
			return AST_ERROR(
				"Type expands to more than %lld nodes in stabs_type_to_ast.", static_cast<long long>(MAX_STABS_TO_AST_NODES));
		// A depth equal to the limit is still accepted.
		if (depth > MAX_STABS_TO_AST_DEPTH)
			return degradable_failure(state, depth_error());

		// Borrowed from the type tree or the type table, neither of which is modified here.
		const StabsType* current = &type;
		for (;;)
		{
			// Tested again for each type the loop reaches, because a plain reference may carry no
			// name while the type it leads to has one. The node then records the name and number
			// of the type that matched.
			if (substitutes_name(*current, depth, substitute_type_name))
			{
				return make_type_name(
					ast::TypeNameSource::REFERENCE, *current->name, SourceFileHandle(state.file_handle), current->type_number);
			}

			// Compares numbers rather than addresses, since a reference to the struct and its
			// definition are separate objects. It comes before the lookup, so a mention of the
			// enclosing struct ends here instead of being expanded again. A struct that may be
			// replaced by its name has already been handled above.
			if (enclosing_struct && substitute_enclosing_struct && current->type_number.valid() &&
				enclosing_struct->type_number.valid() && current->type_number == enclosing_struct->type_number)
			{
				return make_type_name(ast::TypeNameSource::THIS, enclosing_struct->name.value_or(""),
					SourceFileHandle(state.file_handle), current->type_number);
			}

			if (current->descriptor)
				break;

			// A plain reference: the definition is elsewhere in the unit, and following it is one level deeper.
			if (current->type_number.type < 0)
				return AST_ERROR("Cannot lookup type (type is anonymous).");
			// A number missing from the table loses just this one type, so it may degrade to an
			// error node. A type with neither a definition nor a usable number fails outright,
			// whatever the flags.
			const StabsType* found = find_numbered_type(state, current->type_number);
			if (!found)
			{
				const std::string message = "Failed to lookup STABS type by its type number (" +
					std::to_string(current->type_number.file) + "," + std::to_string(current->type_number.type) + ").";
				return degradable_failure(state, AST_ERROR("%s", message.c_str()));
			}
			// Following references in a loop uses no budget, so it is the depth count that ends a
			// chain of references leading back to itself.
			current = found;
			depth++;
			if (depth > MAX_STABS_TO_AST_DEPTH)
				return degradable_failure(state, depth_error());
		}

		// Passes the depth reached after following references, so those steps count against the
		// nesting below as well.
		return definition_to_ast(
			*current, enclosing_struct, state, depth, substitute_type_name, substitute_enclosing_struct, budget);
	}

	// The range an array is indexed by: written inline, or a plain reference to one elsewhere in the unit.
	// Anything else is refused rather than taken for a range.
	static Result<const StabsRangeType*> array_index_range(const StabsType& index_type, const StabsToAstState& state, s32 depth)
	{
		// Follows references as type_to_ast does, but without name substitution, because the
		// bounds are needed even when the index type has a name. Failures are plain errors here:
		// the caller needs a range, and an error node could not supply one.
		const StabsType* current = &index_type;
		while (!current->descriptor)
		{
			const StabsType* found = current->type_number.type < 0 ? nullptr : find_numbered_type(state, current->type_number);
			if (!found)
				return AST_ERROR("Invalid index type for array.");
			current = found;
			if (++depth > MAX_STABS_TO_AST_DEPTH)
				return depth_error();
		}
		if (current->descriptor != StabsTypeDescriptor::RANGE)
			return AST_ERROR("Invalid index type for array.");
		// Points into the existing type data, so it is valid as long as that type is.
		return &current->as<StabsRangeType>();
	}

	static Result<NodePointer> array_to_ast(const StabsArrayType& array, const StabsType* enclosing_struct,
		const StabsToAstState& state, s32 depth, bool substitute_enclosing_struct, Budget& budget)
	{
		auto node = std::make_unique<ast::Array>();
		// The element type may be replaced by its name even if the array itself was to be
		// expanded.
		Result<NodePointer> element =
			type_to_ast(*array.element_type, enclosing_struct, state, depth + 1, true, substitute_enclosing_struct, budget);
		AST_TRY(element);
		node->element_type = std::move(*element);

		Result<const StabsRangeType*> index = array_index_range(*array.index_type, state, depth);
		AST_TRY(index);
		const char* low_text = (*index)->low.c_str();
		std::optional<s64> low = parse_number_s64(low_text);
		if (!low)
			return AST_ERROR("Failed to parse low part of range as integer.");
		// The count below is taken from the high bound alone, which is right only for a range that
		// starts at 0.
		if (*low != 0)
			return AST_ERROR("Invalid index type for array.");
		const char* high_text = (*index)->high.c_str();
		std::optional<s64> high = parse_number_s64(high_text);
		if (!high)
			return AST_ERROR("Failed to parse high part of range as integer.");
		// The high bound is inclusive: 0 to 9 gives 10 elements, and a high bound of -1 gives 0.
		// Adding in unsigned arithmetic keeps the largest s64 from overflowing.
		node->element_count = static_cast<s32>(static_cast<u64>(*high) + 1);
		return NodePointer(std::move(node));
	}

	static ast::BuiltInClass floating_point_builtin_class(s32 bytes)
	{
		switch (bytes)
		{
			case 2: return ast::BuiltInClass::UNSIGNED_16;
			case 4: return ast::BuiltInClass::UNSIGNED_32;
			case 8: return ast::BuiltInClass::UNSIGNED_64;
			case 16: return ast::BuiltInClass::UNSIGNED_128;
			default: return ast::BuiltInClass::UNSIGNED_8;
		}
	}

	static NodePointer builtin(ast::BuiltInClass bclass)
	{
		auto node = std::make_unique<ast::BuiltIn>();
		node->bclass = bclass;
		return node;
	}

	// Requires a type with a descriptor, which type_to_ast makes sure of. The two substitute flags
	// passed to each inner type decide where the expansion stops.
	static Result<NodePointer> definition_to_ast(const StabsType& type, const StabsType* enclosing_struct,
		const StabsToAstState& state, s32 depth, bool substitute_type_name, bool substitute_enclosing_struct, Budget& budget)
	{
		// Puts every inner type one level deeper, with the same enclosing struct and budget.
		auto child = [&](const StabsType& inner, bool substitute_name, bool substitute_enclosing)
		{ return type_to_ast(inner, enclosing_struct, state, depth + 1, substitute_name, substitute_enclosing, budget); };

		switch (*type.descriptor)
		{
			case StabsTypeDescriptor::METHOD:
			{
				const StabsMethodType& method = type.as<StabsMethodType>();
				auto function = std::make_unique<ast::Function>();
				Result<NodePointer> return_type = child(*method.return_type, true, true);
				AST_TRY(return_type);
				function->return_type = std::move(*return_type);
				// Makes the list present even when it stays empty. A plain FUNCTION type below
				// leaves it unset, so a method without parameters can be told from a function
				// whose parameters are not recorded.
				function->parameters.emplace();
				for (const std::unique_ptr<StabsType>& parameter_type : method.parameter_types)
				{
					Result<NodePointer> parameter = child(*parameter_type, true, true);
					AST_TRY(parameter);
					function->parameters->emplace_back(std::move(*parameter));
				}
				return NodePointer(std::move(function));
			}
			case StabsTypeDescriptor::REFERENCE:
			case StabsTypeDescriptor::POINTER:
			{
				const bool is_pointer = type.descriptor == StabsTypeDescriptor::POINTER;
				const StabsType& value_type =
					is_pointer ? *type.as<StabsPointerType>().value_type : *type.as<StabsReferenceType>().value_type;
				auto pointer = std::make_unique<ast::PointerOrReference>();
				pointer->is_pointer = is_pointer;
				// The pointee may be replaced by its name even when the pointer itself was to be
				// expanded, which stops the expansion at the first named type.
				Result<NodePointer> value = child(value_type, true, substitute_enclosing_struct);
				AST_TRY(value);
				pointer->value_type = std::move(*value);
				return NodePointer(std::move(pointer));
			}
			case StabsTypeDescriptor::BUILTIN:
			{
				if (type.as<StabsBuiltInType>().type_id != 16)
					return AST_ERROR("Unknown built-in type!");
				return builtin(ast::BuiltInClass::BOOL_8);
			}
			case StabsTypeDescriptor::TYPE_ATTRIBUTE:
			{
				const StabsSizeTypeAttributeType& attribute = type.as<StabsSizeTypeAttributeType>();
				// An attribute is no node of its own: the size is written onto the inner node. The
				// caller's flags pass through unchanged, since both layers describe the same type.
				// For a field, field_to_ast later overwrites this size.
				Result<NodePointer> inner = child(*attribute.type, substitute_type_name, substitute_enclosing_struct);
				AST_TRY(inner);
				(*inner)->size_bits = static_cast<s32>(attribute.size_bits);
				return inner;
			}
			case StabsTypeDescriptor::VOLATILE_QUALIFIER:
			case StabsTypeDescriptor::CONST_QUALIFIER:
			{
				const bool is_volatile = type.descriptor == StabsTypeDescriptor::VOLATILE_QUALIFIER;
				const StabsType& inner_type =
					is_volatile ? *type.as<StabsVolatileQualifierType>().type : *type.as<StabsConstQualifierType>().type;
				// Qualifiers also mark the inner node instead of wrapping it, so a type that is
				// both const and volatile ends as one node with both flags set.
				Result<NodePointer> inner = child(inner_type, substitute_type_name, substitute_enclosing_struct);
				AST_TRY(inner);
				if (is_volatile)
					(*inner)->is_volatile = true;
				else
					(*inner)->is_const = true;
				return inner;
			}
			case StabsTypeDescriptor::FLOATING_POINT_BUILTIN:
				return builtin(floating_point_builtin_class(type.as<StabsFloatingPointBuiltInType>().bytes));
			case StabsTypeDescriptor::ARRAY:
				return array_to_ast(
					type.as<StabsArrayType>(), enclosing_struct, state, depth, substitute_enclosing_struct, budget);
			case StabsTypeDescriptor::ENUM:
			{
				auto node = std::make_unique<ast::Enum>();
				node->constants = type.as<StabsEnumType>().fields;
				return NodePointer(std::move(node));
			}
			case StabsTypeDescriptor::FUNCTION:
			{
				auto function = std::make_unique<ast::Function>();
				Result<NodePointer> return_type =
					child(*type.as<StabsFunctionType>().return_type, true, substitute_enclosing_struct);
				AST_TRY(return_type);
				function->return_type = std::move(*return_type);
				return NodePointer(std::move(function));
			}
			case StabsTypeDescriptor::RANGE:
			{
				Result<ast::BuiltInClass> bclass = classify_range(type.as<StabsRangeType>());
				AST_TRY(bclass);
				return builtin(*bclass);
			}
			case StabsTypeDescriptor::STRUCT:
			case StabsTypeDescriptor::UNION:
				// Both descriptors share one class, and the case labels have already established
				// which types get here.
				return struct_or_union_to_ast(
					static_cast<const StabsStructOrUnionType&>(type), state, depth, substitute_enclosing_struct, budget);
			case StabsTypeDescriptor::CROSS_REFERENCE:
			{
				const StabsCrossReferenceType& cross_reference = type.as<StabsCrossReferenceType>();
				// The definition is not known here, so the node gets a default file handle and
				// type number and can be told apart only by its name and kind.
				return make_type_name(ast::TypeNameSource::CROSS_REFERENCE, cross_reference.identifier, SourceFileHandle(),
					StabsTypeNumber(), cross_reference.type);
			}
			case StabsTypeDescriptor::POINTER_TO_DATA_MEMBER:
			{
				const StabsPointerToDataMemberType& member_pointer = type.as<StabsPointerToDataMemberType>();
				auto node = std::make_unique<ast::PointerToDataMember>();
				Result<NodePointer> class_type = child(*member_pointer.class_type, true, true);
				AST_TRY(class_type);
				node->class_type = std::move(*class_type);
				Result<NodePointer> member_type = child(*member_pointer.member_type, true, true);
				AST_TRY(member_type);
				node->member_type = std::move(*member_type);
				return NodePointer(std::move(node));
			}
			case StabsTypeDescriptor::TYPE_REFERENCE:
			{
				const StabsType& referenced = *type.as<StabsTypeReferenceType>().type;
				// Must come before the recursion: a type that refers to its own number would
				// otherwise be looked up again and again until the depth limit.
				if (type.type_number.valid() && referenced.type_number.valid() && type.type_number == referenced.type_number)
					return builtin(ast::BuiltInClass::VOID);
				return child(referenced, substitute_type_name, substitute_enclosing_struct);
			}
		}
		// Reached only if the descriptor matches none of the cases, as each of them returns.
		return AST_ERROR("Result of stabs_type_to_ast call is nullptr.");
	}

	// The size in bits that a field of this type has when it is not a bit field; nothing when it cannot be
	// told from the type.
	static Result<std::optional<s32>> natural_size_in_bits(const StabsType& field_type, const StabsToAstState& state)
	{
		// At most 49 links are followed. A type that leads back to itself through several steps,
		// as void does, therefore ends with no size rather than an error.
		constexpr s32 MAX_STEPS = 49;
		const StabsType* current = &field_type;
		for (s32 steps = 0;; steps++)
		{
			const StabsType* next = nullptr;
			if (!current->descriptor)
			{
				if (current->type_number.type < 0)
					return std::optional<s32>();
				next = find_numbered_type(state, current->type_number);
				// A table entry that has no definition and is the very type being looked up would
				// lead nowhere.
				if (!next || next == current)
					return std::optional<s32>();
			}
			else if (current->descriptor == StabsTypeDescriptor::CONST_QUALIFIER)
				next = current->as<StabsConstQualifierType>().type.get();
			else if (current->descriptor == StabsTypeDescriptor::VOLATILE_QUALIFIER)
				next = current->as<StabsVolatileQualifierType>().type.get();
			else if (current->descriptor == StabsTypeDescriptor::TYPE_REFERENCE)
				next = current->as<StabsTypeReferenceType>().type.get();
			else
				break;
			if (steps == MAX_STEPS)
				return std::optional<s32>();
			current = next;
		}

		switch (*current->descriptor)
		{
			case StabsTypeDescriptor::RANGE:
			{
				// A range that cannot be classified has no size to compare, and its error is
				// passed up, failing the field.
				Result<ast::BuiltInClass> bclass = classify_range(current->as<StabsRangeType>());
				AST_TRY(bclass);
				const s32 bytes = ast::builtin_class_size(*bclass);
				return bytes == 0 ? std::optional<s32>() : std::optional<s32>(bytes * 8);
			}
			// The one built-in type that definition_to_ast accepts becomes BOOL_8, which takes one
			// byte.
			case StabsTypeDescriptor::BUILTIN: return std::optional<s32>(8);
			case StabsTypeDescriptor::TYPE_ATTRIBUTE:
			{
				// A size of zero counts as unknown, so it cannot make every field of the type look
				// like a bit field.
				const s64 size_bits = current->as<StabsSizeTypeAttributeType>().size_bits;
				return size_bits != 0 ? std::optional<s32>(static_cast<s32>(size_bits)) : std::optional<s32>();
			}
			case StabsTypeDescriptor::CROSS_REFERENCE:
				return current->as<StabsCrossReferenceType>().type == 2 ? std::optional<s32>(32) : std::optional<s32>();
			// Structs, arrays, pointers and enums, among others, end up here, and fields of those
			// types become ordinary fields.
			default: return std::optional<s32>();
		}
	}

	static bool is_vtable_pointer_name(const std::string& name)
	{
		return name.starts_with("$vf") || name.starts_with("_vptr$") || name.starts_with("_vptr.");
	}

	static Result<NodePointer> field_to_ast(const StabsStructOrUnionType::Field& field, const StabsStructOrUnionType& type,
		const StabsToAstState& state, s32 depth, Budget& budget)
	{
		// Static members skip the size comparison, so they cannot become bit fields.
		if (!field.is_static)
		{
			Result<std::optional<s32>> natural_size = natural_size_in_bits(*field.type, state);
			AST_TRY(natural_size);
			// A stored size that differs from the type's own marks a bit field: 3 bits of a 32-bit
			// integer are one, while a field declared with the full 32 bits comes out as an
			// ordinary field.
			if (*natural_size && **natural_size != field.size_bits)
			{
				Result<NodePointer> underlying = type_to_ast(*field.type, &type, state, depth + 1, true, false, budget);
				AST_TRY(underlying);
				auto bitfield = std::make_unique<ast::BitField>();
				bitfield->name = field.name == " " ? std::string() : field.name;
				// The position is split into whole bytes and the bits left over. Bit offset 37
				// becomes byte 4 and bit 5.
				bitfield->offset_bytes = field.offset_bits / 8;
				bitfield->bitfield_offset_bits = field.offset_bits % 8;
				bitfield->size_bits = field.size_bits;
				bitfield->underlying_type = std::move(*underlying);
				bitfield->set_access_specifier(access_specifier_of(field.visibility), state.importer_flags);
				return NodePointer(std::move(bitfield));
			}
		}

		// The field's name, position and access are written onto the type's own node, which works
		// because each conversion makes a new node. That node may also be a type name or an error
		// node.
		Result<NodePointer> node = type_to_ast(*field.type, &type, state, depth + 1, true, false, budget);
		AST_TRY(node);
		(*node)->name = field.name;
		(*node)->offset_bytes = field.offset_bits / 8;
		(*node)->size_bits = field.size_bits;
		(*node)->set_access_specifier(access_specifier_of(field.visibility), state.importer_flags);
		if (is_vtable_pointer_name(field.name))
			(*node)->is_vtable_pointer = true;
		if (field.is_static)
			(*node)->storage_class = ast::STORAGE_CLASS_STATIC;
		return node;
	}

	// From here down the struct itself is the enclosing struct for its bases, fields and member
	// functions. The first error among them discards the node built so far.
	static Result<NodePointer> struct_or_union_to_ast(const StabsStructOrUnionType& type, const StabsToAstState& state, s32 depth,
		bool substitute_enclosing_struct, Budget& budget)
	{
		auto node = std::make_unique<ast::StructOrUnion>();
		node->is_struct = type.descriptor == StabsTypeDescriptor::STRUCT;
		// The STABS size is in bytes, so 12 becomes 96 bits. The unsigned multiplication wraps on
		// a huge size, where a signed one would be undefined.
		node->size_bits = static_cast<s32>(static_cast<u32>(type.size) * 8u);

		for (const StabsStructOrUnionType::BaseClass& base_class : type.base_classes)
		{
			Result<NodePointer> base =
				type_to_ast(*base_class.type, &type, state, depth + 1, true, substitute_enclosing_struct, budget);
			AST_TRY(base);
			(*base)->offset_bytes = base_class.offset;
			(*base)->set_access_specifier(access_specifier_of(base_class.visibility), state.importer_flags);
			if (base_class.is_virtual)
				(*base)->is_virtual_base_class = true;
			node->base_classes.emplace_back(std::move(*base));
		}

		for (const StabsStructOrUnionType::Field& field : type.fields)
		{
			Result<NodePointer> member = field_to_ast(field, type, state, depth, budget);
			AST_TRY(member);
			node->fields.emplace_back(std::move(*member));
		}

		Result<std::vector<NodePointer>> member_functions = member_functions_to_ast(type, state, depth, budget);
		AST_TRY(member_functions);
		node->member_functions = std::move(*member_functions);
		return NodePointer(std::move(node));
	}

	// Expects the name after demangling and the class name without template arguments.
	static bool is_constructor_or_destructor(const std::string& name, const std::string& class_name)
	{
		static const char* const SPECIAL_NAMES[] = {
			"__ct", "__comp_ctor", "__base_ctor", "__dt", "__comp_dtor", "__base_dtor", "__deleting_dtor"};
		for (const char* special : SPECIAL_NAMES)
		{
			if (name == special)
				return true;
		}
		// The check for an empty class name keeps an unnamed member of an anonymous class from
		// passing as a constructor.
		return (!class_name.empty() && name == class_name) || name == "~" + class_name || name.starts_with("$_");
	}

	static Result<std::vector<NodePointer>> member_functions_to_ast(
		const StabsStructOrUnionType& type, const StabsToAstState& state, s32 depth, Budget& budget)
	{
		std::vector<NodePointer> functions;
		if (state.importer_flags & SKIP_MEMBER_FUNCTIONS)
			return functions;

		// A template's constructors are named without its arguments.
		std::string class_name;
		// "Vec<int>" gives "Vec". Without a '<' the search returns npos and the whole name is
		// kept.
		if (type.name)
			class_name = type.name->substr(0, type.name->find('<'));

		// Starts as true and is cleared by the first ordinary function, so it covers the class as
		// a whole and not a single overload set.
		bool only_special = true;
		for (const StabsStructOrUnionType::MemberFunctionSet& set : type.member_functions)
		{
			std::string name;
			// The demangler callback is optional; without it the name is used as stored.
			if ((state.importer_flags & KEEP_MANGLED_NAMES) == 0 && state.demangler.cplus_demangle_opname)
			{
				if (char* demangled = state.demangler.cplus_demangle_opname(set.name.c_str(), 0))
				{
					name = demangled;
					// The demangler hands over a buffer that the caller must release with free, so
					// the text is copied first.
					free(demangled);
				}
			}
			// Covers a skipped demangling, a null result and an empty one.
			if (name.empty())
				name = set.name;

			const bool constructor_or_destructor = is_constructor_or_destructor(name, class_name);
			const bool special = constructor_or_destructor || name == "operator=";
			only_special &= special;

			for (const StabsStructOrUnionType::MemberFunction& overload : set.overloads)
			{
				// Both flags are true, so a mention of the class in its own method becomes a
				// reference to it and not another expansion.
				Result<NodePointer> node = type_to_ast(*overload.type, &type, state, depth + 1, true, true, budget);
				AST_TRY(node);
				(*node)->is_constructor_or_destructor = constructor_or_destructor;
				(*node)->is_special_member_function = special;
				(*node)->is_operator_member_function = false;
				(*node)->name = name;
				(*node)->set_access_specifier(access_specifier_of(overload.visibility), state.importer_flags);
				// The node can also be a type name or an error node, which have no modifier or
				// vtable index to fill in.
				if ((*node)->descriptor == ast::FUNCTION)
				{
					ast::Function& function = (*node)->as<ast::Function>();
					function.modifier = static_cast<s32>(overload.modifier);
					function.vtable_index = overload.vtable_index;
				}
				functions.emplace_back(std::move(*node));
			}
		}

		// A class with just a constructor and operator= loses both. If it also has one ordinary
		// function, all three are kept.
		if (only_special && (state.importer_flags & KEEP_SPECIAL_MEMBER_FUNCTIONS) == 0)
			functions.clear();
		return functions;
	}

	static bool parse_range_bound(const std::string& text, s64& value)
	{
		char* end = nullptr;
		// A leading zero means octal, so "0377" is 255, while "-128" and "127" are read as
		// decimal. A value too large for 64 bits is clamped to the limit and still counts as
		// parsed. Failure means that no digits were found.
		value = strtoll(text.c_str(), &end, !text.empty() && text[0] == '0' ? 8 : 10);
		return end != text.c_str();
	}

	// Recognises a type by its bounds, first as exact text and then as numbers. A pair found in
	// neither table is an error, which ends the whole conversion.
	static Result<ast::BuiltInClass> classify_range(const StabsRangeType& range)
	{
		using ast::BuiltInClass;
		struct StringRow
		{
			const char* low;
			const char* high;
			BuiltInClass bclass;
		};
		// Floating-point types are written as a byte count and 0; 64- and 128-bit integers as texts whose
		// bounds do not fit a 64-bit number, often in octal.
		static const StringRow strings[] = {
			{"4", "0", BuiltInClass::FLOAT_32},
			{"000000000000000000000000", "001777777777777777777777", BuiltInClass::UNSIGNED_64},
			{"00000000000000000000000000000000000000000000", "00000000000000000000001777777777777777777777",
				BuiltInClass::UNSIGNED_64},
			{"0000000000000", "01777777777777777777777", BuiltInClass::UNSIGNED_64},
			{"0", "18446744073709551615", BuiltInClass::UNSIGNED_64},
			{"001000000000000000000000", "000777777777777777777777", BuiltInClass::SIGNED_64},
			{"00000000000000000000001000000000000000000000", "00000000000000000000000777777777777777777777",
				BuiltInClass::SIGNED_64},
			{"01000000000000000000000", "0777777777777777777777", BuiltInClass::SIGNED_64},
			{"-9223372036854775808", "9223372036854775807", BuiltInClass::SIGNED_64},
			{"8", "0", BuiltInClass::FLOAT_64},
			{"00000000000000000000000000000000000000000000", "03777777777777777777777777777777777777777777",
				BuiltInClass::UNSIGNED_128},
			{"02000000000000000000000000000000000000000000", "01777777777777777777777777777777777777777777",
				BuiltInClass::SIGNED_128},
			{"000000000000000000000000", "0377777777777777777777777777777777", BuiltInClass::UNQUALIFIED_128},
			{"16", "0", BuiltInClass::FLOAT_128},
			{"0", "-1", BuiltInClass::UNQUALIFIED_128},
		};
		// Must run before any parsing: a range of "8" to "0" makes no sense as numbers, and the
		// bounds of the widest types would be clamped.
		for (const StringRow& row : strings)
		{
			if (range.low == row.low && range.high == row.high)
				return row.bclass;
		}

		s64 low, high;
		if (!parse_range_bound(range.low, low))
			return AST_ERROR("Failed to parse low part of range as integer.");
		if (!parse_range_bound(range.high, high))
			return AST_ERROR("Failed to parse high part of range as integer.");

		struct IntegerRow
		{
			s64 low;
			s64 high;
			BuiltInClass bclass;
		};
		static const IntegerRow integers[] = {
			{0, 255, BuiltInClass::UNSIGNED_8},
			{-128, 127, BuiltInClass::SIGNED_8},
			{0, 127, BuiltInClass::UNQUALIFIED_8},
			{0, 65535, BuiltInClass::UNSIGNED_16},
			{-32768, 32767, BuiltInClass::SIGNED_16},
			{0, 4294967295, BuiltInClass::UNSIGNED_32},
			{-2147483648, 2147483647, BuiltInClass::SIGNED_32},
		};
		// Octal "020000000000" is 2147483648, which equals the negated low bound of the last row,
		// and "017777777777" is 2147483647, so that range is SIGNED_32. The bounds are held as
		// s64, so negating -2147483648 does not overflow.
		for (const IntegerRow& row : integers)
		{
			// Some compilers write the lowest bound of a signed type without its sign.
			const bool low_matches = low == row.low || (row.low < 0 && low == -row.low);
			if (low_matches && high == row.high)
				return row.bclass;
		}
		return AST_ERROR("Failed to classify range.");
	}

	// Puts a type name in place of struct definitions that were expanded a second time inside the
	// struct's own member function parameters. The outer node must already hold its bases, fields
	// and member functions, because their counts are what is compared.
	void fix_recursively_emitted_structures(
		ast::StructOrUnion& outer, const std::string& name, StabsTypeNumber type_number, SourceFileHandle file)
	{
		for (NodePointer& member_function : outer.member_functions)
		{
			// The list may also hold type names and error nodes, which have no parameters.
			if (member_function->descriptor != ast::FUNCTION)
				continue;
			ast::Function& function = member_function->as<ast::Function>();
			if (!function.parameters)
				continue;
			for (NodePointer& parameter : *function.parameters)
			{
				if (parameter->descriptor != ast::POINTER_OR_REFERENCE)
					continue;
				ast::PointerOrReference& pointer = parameter->as<ast::PointerOrReference>();
				if (pointer.value_type->descriptor != ast::STRUCT_OR_UNION)
					continue;
				// The match goes by the numbers of bases, fields and member functions, not by
				// their contents. A different struct with, say, 1 base, 3 fields and 2 functions
				// matches an outer one with the same counts.
				const ast::StructOrUnion& pointee = pointer.value_type->as<ast::StructOrUnion>();
				if (pointee.base_classes.size() == outer.base_classes.size() && pointee.fields.size() == outer.fields.size() &&
					pointee.member_functions.size() == outer.member_functions.size())
				{
					// The assignment destroys the expanded struct, so pointee must not be used
					// after it.
					pointer.value_type = make_type_name(ast::TypeNameSource::REFERENCE, name, file, type_number);
				}
			}
		}
	}
} // namespace ccc
