/*
 * Checks how type trees are compared, merged, walked and described. Small builders make the trees,
 * and a table pairs them with the expected result and the first reason for a difference. A second
 * set of pairs drives compare_nodes_and_merge, which folds the result for a child into a running
 * result. The wobbly typedef tests add a symbol database, because there a name is resolved through
 * its source file and type number. Broken invariants end the process, so they are checked in death
 * tests.
 */
#include "ccc/ast.h"
#include "ccc/symbol_database.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using namespace ccc;
	using namespace ccc::ast;
	using Type = CompareResultType;

	// The default offset of -1 is also what an untouched node holds, so a node built from the
	// class alone has no position set.
	std::unique_ptr<Node> builtin(BuiltInClass bclass, const std::string& name = "", s32 offset = -1)
	{
		auto node = std::make_unique<BuiltIn>();
		node->bclass = bclass;
		node->name = name;
		node->offset_bytes = offset;
		return node;
	}

	// Returned as StructOrUnion and not as Node, so that `with` can pass it to a change that
	// reaches the fields. The struct itself stays unnamed, which leaves the two fields as the
	// place where a pair can differ.
	std::unique_ptr<StructOrUnion> two_fields(const char* first, s32 first_offset, const char* second, s32 second_offset)
	{
		auto node = std::make_unique<StructOrUnion>();
		node->fields.push_back(builtin(BuiltInClass::SIGNED_32, first, first_offset));
		node->fields.push_back(builtin(BuiltInClass::SIGNED_32, second, second_offset));
		return node;
	}

	// Tells an absent parameter list from an empty one: nullopt leaves it unset, 0 gives a list
	// with no entries. The comparison treats the two as different.
	std::unique_ptr<ast::Function> function(std::optional<size_t> parameter_count, bool has_return_type = true, s32 modifier = 0)
	{
		auto node = std::make_unique<ast::Function>();
		if (has_return_type)
			node->return_type = builtin(BuiltInClass::VOID);
		if (parameter_count)
		{
			// Creates the list even when the loop below runs zero times.
			node->parameters.emplace();
			for (size_t i = 0; i < *parameter_count; i++)
				node->parameters->push_back(builtin(BuiltInClass::SIGNED_32));
		}
		node->modifier = modifier;
		return node;
	}

	// Owns both trees, so a case can be moved but not copied.
	struct CompareCase
	{
		const char* what;
		std::unique_ptr<Node> lhs;
		std::unique_ptr<Node> rhs;
		Type type;
		CompareFailReason reason;
	};

	// Changes a node while its exact type is still known, then gives it back as a plain Node.
	// NodeType is deduced from both arguments, so the callers write + before the lambda to make it
	// a function pointer; a bare lambda would not match this parameter.
	template <typename NodeType>
	std::unique_ptr<Node> with(std::unique_ptr<NodeType> node, void (*change)(NodeType&))
	{
		change(*node);
		return node;
	}

	std::vector<CompareCase> comparison_cases()
	{
		// Filled by push_back, because an initializer list would have to copy the cases and they
		// own their trees.
		std::vector<CompareCase> cases;
		auto add = [&](const char* what, std::unique_ptr<Node> lhs, std::unique_ptr<Node> rhs, Type type,
					   CompareFailReason reason) {
			cases.push_back({what, std::move(lhs), std::move(rhs), type, reason});
		};
		add("equal structs", two_fields("a", 0, "b", 4), two_fields("a", 0, "b", 4), Type::MATCHES_NO_SWAP,
			COMPARE_FAIL_NO_REASON);
		add("second field's name", two_fields("a", 0, "b", 4), two_fields("a", 0, "c", 4), Type::DIFFERS, COMPARE_FAIL_NAME);
		// Two things differ here, offset 0 against 2 in the first field and "b" against "c" in the
		// second. The first field is reached first, so the offset is the reason reported.
		add("first field's offset comes first", two_fields("a", 0, "b", 4), two_fields("a", 2, "c", 4), Type::DIFFERS,
			COMPARE_FAIL_RELATIVE_OFFSET);
		// Both names start with "$_", which marks them as generated, so 12 against 40 is no
		// difference.
		add("anonymous names", two_fields("$_12", 0, "b", 4), two_fields("$_40", 0, "b", 4), Type::MATCHES_NO_SWAP,
			COMPARE_FAIL_NO_REASON);
		add("a lone $ is no anonymous name", two_fields("$", 0, "b", 4), two_fields("$_1", 0, "b", 4), Type::DIFFERS,
			COMPARE_FAIL_NAME);
		// The names _vptr$A and _vptr$B would differ as ordinary fields. The flag, set on both
		// sides, takes the name out of the comparison.
		add("vtable pointers",
			with(
				two_fields("_vptr$A", 0, "b", 4), +[](StructOrUnion& s) { s.fields[0]->is_vtable_pointer = 1; }),
			with(
				two_fields("_vptr$B", 0, "b", 4), +[](StructOrUnion& s) { s.fields[0]->is_vtable_pointer = 1; }),
			Type::MATCHES_NO_SWAP, COMPARE_FAIL_NO_REASON);
		add("typedef against none",
			with(
				builtin(BuiltInClass::SIGNED_32), +[](Node& n) { n.storage_class = STORAGE_CLASS_TYPEDEF; }),
			builtin(BuiltInClass::SIGNED_32), Type::MATCHES_FAVOUR_LHS, COMPARE_FAIL_NO_REASON);
		// The pair above with its sides exchanged: the favoured side must follow the typedef and
		// not the position.
		add("none against typedef", builtin(BuiltInClass::SIGNED_32),
			with(
				builtin(BuiltInClass::SIGNED_32), +[](Node& n) { n.storage_class = STORAGE_CLASS_TYPEDEF; }),
			Type::MATCHES_FAVOUR_RHS, COMPARE_FAIL_NO_REASON);
		// The leniency towards a typedef holds against a node with no storage class. Static is
		// one, so this is a real difference.
		add("typedef against static",
			with(
				builtin(BuiltInClass::SIGNED_32), +[](Node& n) { n.storage_class = STORAGE_CLASS_TYPEDEF; }),
			with(
				builtin(BuiltInClass::SIGNED_32), +[](Node& n) { n.storage_class = STORAGE_CLASS_STATIC; }),
			Type::DIFFERS, COMPARE_FAIL_STORAGE_CLASS);
		add("volatile is not compared",
			with(
				builtin(BuiltInClass::SIGNED_32), +[](Node& n) { n.is_volatile = 1; }),
			builtin(BuiltInClass::SIGNED_32), Type::MATCHES_NO_SWAP, COMPARE_FAIL_NO_REASON);
		add("constness",
			with(
				builtin(BuiltInClass::SIGNED_32), +[](Node& n) { n.is_const = 1; }),
			builtin(BuiltInClass::SIGNED_32), Type::DIFFERS, COMPARE_FAIL_CONSTNESS);
		// 32 against -1, the value of a size that was not set.
		add("size",
			with(
				builtin(BuiltInClass::SIGNED_32), +[](Node& n) { n.size_bits = 32; }),
			builtin(BuiltInClass::SIGNED_32), Type::DIFFERS, COMPARE_FAIL_SIZE);
		add("descriptor", builtin(BuiltInClass::SIGNED_32), std::make_unique<ast::Error>(), Type::DIFFERS,
			COMPARE_FAIL_DESCRIPTOR);
		add("builtin class", builtin(BuiltInClass::SIGNED_32), builtin(BuiltInClass::UNSIGNED_32), Type::DIFFERS,
			COMPARE_FAIL_BUILTIN_CLASS);
		add("two error nodes", std::make_unique<ast::Error>(), std::make_unique<ast::Error>(), Type::MATCHES_NO_SWAP,
			COMPARE_FAIL_NO_REASON);
		add("parameters absent against empty", function(std::nullopt), function(0), Type::DIFFERS,
			COMPARE_FAIL_FUNCTION_PARAMETER);
		add("one parameter against two", function(1), function(2), Type::DIFFERS, COMPARE_FAIL_FUNCTION_PARAMETER_COUNT);
		add("return type on one side", function(0, true), function(0, false), Type::DIFFERS,
			COMPARE_FAIL_FUNCTION_RETURN_TYPE_HAS_VALUE);
		add("modifier", function(0, true, 1), function(0, true, 2), Type::DIFFERS, COMPARE_FAIL_FUNCTION_MODIFIER);
		add("vtable index is not compared",
			with(
				function(0), +[](ast::Function& f) { f.vtable_index = 3; }),
			function(0), Type::MATCHES_NO_SWAP, COMPARE_FAIL_NO_REASON);
		// The element type is the same for both arrays, so the count is left as the one
		// difference.
		auto array = [](s32 count)
		{
			auto node = std::make_unique<Array>();
			node->element_type = builtin(BuiltInClass::FLOAT_32);
			node->element_count = count;
			return node;
		};
		add("array element count", array(4), array(5), Type::DIFFERS, COMPARE_FAIL_ARRAY_ELEMENT_COUNT);
		auto bitfield = [](s32 offset)
		{
			auto node = std::make_unique<BitField>();
			node->bitfield_offset_bits = offset;
			node->underlying_type = builtin(BuiltInClass::UNSIGNED_32);
			return node;
		};
		add("bitfield offset", bitfield(1), bitfield(2), Type::DIFFERS, COMPARE_FAIL_BITFIELD_OFFSET);
		auto enumeration = [](std::vector<std::pair<s32, std::string>> constants)
		{
			auto node = std::make_unique<Enum>();
			node->constants = std::move(constants);
			return node;
		};
		// The shorter list is the start of the longer one, so comparing just the shared constants
		// would miss the difference.
		add("enum constant count", enumeration({{1, "A"}}), enumeration({{1, "A"}, {2, "B"}}), Type::DIFFERS,
			COMPARE_FAIL_ENUM_CONSTANT);
		add("enum constant value", enumeration({{1, "A"}}), enumeration({{2, "A"}}), Type::DIFFERS, COMPARE_FAIL_ENUM_CONSTANT);
		auto pointer = [](bool is_pointer)
		{
			auto node = std::make_unique<PointerOrReference>();
			node->is_pointer = is_pointer;
			node->value_type = builtin(BuiltInClass::SIGNED_8);
			return node;
		};
		// Pointers and references share one node class and differ in a flag, yet the result is
		// reported as a different descriptor. The union and struct pair that follows works the
		// same way.
		add("pointer against reference", pointer(true), pointer(false), Type::DIFFERS, COMPARE_FAIL_DESCRIPTOR);
		add("union against struct", std::make_unique<StructOrUnion>(),
			with(
				std::make_unique<StructOrUnion>(), +[](StructOrUnion& s) { s.is_struct = false; }),
			Type::DIFFERS, COMPARE_FAIL_DESCRIPTOR);
		add("base class count",
			with(
				std::make_unique<StructOrUnion>(),
				+[](StructOrUnion& s) { s.base_classes.push_back(builtin(BuiltInClass::VOID)); }),
			std::make_unique<StructOrUnion>(), Type::DIFFERS, COMPARE_FAIL_BASE_CLASS_COUNT);
		add("field count", two_fields("a", 0, "b", 4), std::make_unique<StructOrUnion>(), Type::DIFFERS,
			COMPARE_FAIL_FIELDS_SIZE);
		add("member function count",
			with(
				std::make_unique<StructOrUnion>(), +[](StructOrUnion& s) { s.member_functions.push_back(function(0)); }),
			std::make_unique<StructOrUnion>(), Type::DIFFERS, COMPARE_FAIL_MEMBER_FUNCTION_COUNT);
		// A null `unresolved` leaves the stabs part unset, which is a different state from one
		// with a name in it.
		auto type_name = [](u32 handle, const char* unresolved)
		{
			auto node = std::make_unique<TypeName>();
			node->data_type_handle = DataTypeHandle(handle);
			if (unresolved)
			{
				node->unresolved_stabs = std::make_unique<TypeName::UnresolvedStabs>();
				node->unresolved_stabs->type_name = unresolved;
			}
			return node;
		};
		add("type name handle", type_name(1, nullptr), type_name(2, nullptr), Type::DIFFERS, COMPARE_FAIL_TYPE_NAME);
		// The handle is 1 on both sides here and in the next two cases, so the outcome rests on
		// the unresolved part.
		add("unresolved on one side", type_name(1, "T"), type_name(1, nullptr), Type::DIFFERS, COMPARE_FAIL_TYPE_NAME);
		add("unresolved names", type_name(1, "T"), type_name(1, "U"), Type::DIFFERS, COMPARE_FAIL_TYPE_NAME);
		add("same unresolved name", type_name(1, "T"), type_name(1, "T"), Type::MATCHES_NO_SWAP, COMPARE_FAIL_NO_REASON);
		return cases;
	}

	TEST(TypeComparison, TheFirstDifferenceInFieldOrderDecides)
	{
		// Taken by reference, since the cases can't be copied. The null database means that no
		// typedef is looked up, and the last argument includes the top nodes' own name, offset and
		// storage.
		for (const CompareCase& c : comparison_cases())
		{
			const CompareResult result = compare_nodes(*c.lhs, *c.rhs, nullptr, true);
			EXPECT_EQ(result.type, c.type) << c.what;
			EXPECT_EQ(result.fail_reason, c.reason) << c.what;
		}
	}

	TEST(TypeComparison, WithoutIntrusiveFieldsTheTopNodesNameOffsetAndStorageAreIgnored)
	{
		// The two nodes differ in name, offset, storage class and constness but agree in builtin
		// class. The same pair must match with the last argument false and differ with it true.
		auto lhs = builtin(BuiltInClass::SIGNED_32, "a", 4);
		lhs->storage_class = STORAGE_CLASS_STATIC;
		lhs->is_const = 1;
		auto rhs = builtin(BuiltInClass::SIGNED_32, "b", 8);
		EXPECT_EQ(compare_nodes(*lhs, *rhs, nullptr, false).type, Type::MATCHES_NO_SWAP);
		EXPECT_EQ(compare_nodes(*lhs, *rhs, nullptr, true).type, Type::DIFFERS);
	}

	// A child pair whose comparison gives each result type: its nodes go into a struct's one field.
	std::pair<std::unique_ptr<Node>, std::unique_ptr<Node>> children_giving(Type type)
	{
		// Name and offset are the same in each plain node, so adding a storage class is the one
		// thing that tips a pair to either side.
		auto plain = [] { return builtin(BuiltInClass::SIGNED_32, "x", 0); };
		auto typedefed = [&]
		{
			auto node = plain();
			node->storage_class = STORAGE_CLASS_TYPEDEF;
			return node;
		};
		switch (type)
		{
			case Type::MATCHES_NO_SWAP: return {plain(), plain()};
			case Type::MATCHES_FAVOUR_LHS: return {typedefed(), plain()};
			case Type::MATCHES_FAVOUR_RHS: return {plain(), typedefed()};
			case Type::MATCHES_CONFUSED:
			{
				// The first field favours the left and the second the right, so neither struct as
				// a whole can be preferred.
				auto lhs = std::make_unique<StructOrUnion>();
				auto rhs = std::make_unique<StructOrUnion>();
				lhs->fields.push_back(typedefed());
				rhs->fields.push_back(plain());
				lhs->fields.push_back(plain());
				rhs->fields.push_back(typedefed());
				return {std::move(lhs), std::move(rhs)};
			}
			case Type::DIFFERS: return {plain(), builtin(BuiltInClass::SIGNED_32, "y", 0)};
		}
		// Reached for a value outside the five cases. The pair then holds null pointers, so
		// callers must stay within the enumerators.
		return {};
	}

	TEST(TypeComparison, MergingResultTypesFollowsTheFiveByFiveTable)
	{
		// The position in this list is the row and column number in the table below, so both must
		// keep the same order.
		const Type order[] = {
			Type::MATCHES_NO_SWAP, Type::MATCHES_CONFUSED, Type::MATCHES_FAVOUR_LHS, Type::MATCHES_FAVOUR_RHS, Type::DIFFERS};
		using enum CompareResultType;
		// Rows are the running result, columns the child's result. No-swap changes nothing, a
		// difference wins over everything, and opposite favours become confused: row 2 (left) with
		// column 3 (right) gives MATCHES_CONFUSED.
		const Type expected[5][5] = {
			{MATCHES_NO_SWAP, MATCHES_CONFUSED, MATCHES_FAVOUR_LHS, MATCHES_FAVOUR_RHS, DIFFERS},
			{MATCHES_CONFUSED, MATCHES_CONFUSED, MATCHES_CONFUSED, MATCHES_CONFUSED, DIFFERS},
			{MATCHES_FAVOUR_LHS, MATCHES_CONFUSED, MATCHES_FAVOUR_LHS, MATCHES_CONFUSED, DIFFERS},
			{MATCHES_FAVOUR_RHS, MATCHES_CONFUSED, MATCHES_CONFUSED, MATCHES_FAVOUR_RHS, DIFFERS},
			{DIFFERS, DIFFERS, DIFFERS, DIFFERS, DIFFERS},
		};
		for (int d = 0; d < 5; d++)
		{
			for (int t = 0; t < 5; t++)
			{
				auto [lhs, rhs] = children_giving(order[t]);
				// Checks the pair itself first; otherwise a wrong child result would look like a
				// fault in merging.
				ASSERT_EQ(compare_nodes(*lhs, *rhs, nullptr, true).type, order[t]) << "child pair " << t;
				CompareResult dest{order[d], COMPARE_FAIL_NO_REASON};
				const bool stop = compare_nodes_and_merge(dest, *lhs, *rhs, nullptr);
				EXPECT_EQ(dest.type, expected[d][t]) << "dest " << d << " merged with " << t;
				// The return value tells the caller to stop, and that is due exactly when the
				// merged result is DIFFERS, which no further child could change.
				EXPECT_EQ(stop, expected[d][t] == DIFFERS);
			}
		}
	}

	TEST(TypeComparison, TheFirstReasonIsKept)
	{
		// The child pair differs by name, but the result already carries the size as its reason,
		// and a later one must not replace it.
		CompareResult dest{Type::DIFFERS, COMPARE_FAIL_SIZE};
		auto [lhs, rhs] = children_giving(Type::DIFFERS);
		compare_nodes_and_merge(dest, *lhs, *rhs, nullptr);
		EXPECT_EQ(dest.fail_reason, COMPARE_FAIL_SIZE);
	}

	// A database with one source file and one type. It keeps handles, which are looked up again
	// when needed, and not pointers to the symbols.
	struct WobblyDatabase
	{
		SymbolDatabase database;
		SourceFileHandle file;
		DataTypeHandle type;

		WobblyDatabase()
		{
			SymbolSourceHandle source = *database.get_symbol_source("test");
			SourceFile* source_file = *database.source_files.create_symbol("unit.c", source, nullptr);
			file = source_file->handle();
			DataType* data_type = *database.data_types.create_symbol("s32", source, nullptr);
			// A type without a node would break the invariant that the death test below checks, so
			// it is set before the type is used.
			data_type->set_type(builtin(BuiltInClass::SIGNED_32, "s32"));
			type = data_type->handle();
			// This entry is the path from name to type: in unit.c, number {0, 5} leads to s32.
			database.source_files.symbol_from_handle(file)->stabs_type_number_to_handle[{0, 5}] = type;
		}
	};

	// The handle of the name is left unset. What can lead to a type is the file and the number,
	// and these are what the tests vary while the text stays "s32".
	std::unique_ptr<TypeName> unresolved_name(SourceFileHandle file, StabsTypeNumber number)
	{
		auto name = std::make_unique<TypeName>();
		name->unresolved_stabs = std::make_unique<TypeName::UnresolvedStabs>();
		name->unresolved_stabs->type_name = "s32";
		name->unresolved_stabs->referenced_file_handle = file;
		name->unresolved_stabs->stabs_type_number = number;
		return name;
	}

	TEST(TypeComparison, AWobblyTypedefMatchesThroughItsUnitsStabsNumbers)
	{
		WobblyDatabase w;
		auto name = unresolved_name(w.file, {0, 5});
		// Name and offset are unlike those of the stored s32, to show that they play no part in
		// the match.
		auto raw = builtin(BuiltInClass::SIGNED_32, "other name", 12);

		EXPECT_TRUE(try_to_match_wobbly_typedefs(*name, *raw, w.database));
		// The unresolved name must be the first argument; the function does not try the other
		// order.
		EXPECT_FALSE(try_to_match_wobbly_typedefs(*raw, *name, w.database));
		// A number the file does not list and a name with no file are ordinary misses that give
		// false. The last check does find the type, but FLOAT_32 is not SIGNED_32.
		EXPECT_FALSE(try_to_match_wobbly_typedefs(*unresolved_name(w.file, {0, 6}), *raw, w.database));
		EXPECT_FALSE(try_to_match_wobbly_typedefs(*unresolved_name(SourceFileHandle(), {0, 5}), *raw, w.database));
		EXPECT_FALSE(try_to_match_wobbly_typedefs(*name, *builtin(BuiltInClass::FLOAT_32), w.database));

		CompareResult dest;
		// By node class the two differ. With the database the name resolves to the same builtin,
		// so the merge goes on and favours the side that has the name.
		EXPECT_FALSE(compare_nodes_and_merge(dest, *name, *raw, &w.database));
		EXPECT_EQ(dest.type, Type::MATCHES_FAVOUR_LHS);
		EXPECT_EQ(dest.fail_reason, COMPARE_FAIL_DESCRIPTOR); // the difference is still the first reason

		CompareResult reversed;
		// Merging copes with either order, although the matching function itself wants the name
		// first.
		compare_nodes_and_merge(reversed, *raw, *name, &w.database);
		EXPECT_EQ(reversed.type, Type::MATCHES_FAVOUR_RHS);

		CompareResult without_database;
		// Without a database nothing can be resolved, so the difference in node class stands and
		// the merge asks to stop.
		EXPECT_TRUE(compare_nodes_and_merge(without_database, *name, *raw, nullptr));
	}

	TEST(TypeComparisonDeathTest, AWobblyNameWhoseUnitOrTypeIsGoneIsABrokenInvariant)
	{
		WobblyDatabase w;
		auto raw = builtin(BuiltInClass::SIGNED_32);
		// A handle that is set but leads to no file is fatal, unlike the default handle, which is
		// just a miss.
		EXPECT_DEATH(
			try_to_match_wobbly_typedefs(*unresolved_name(SourceFileHandle(12345), {0, 5}), *raw, w.database), "source_file");
		// The number is known this time but points to a type that is not in the database.
		w.database.source_files.symbol_from_handle(w.file)->stabs_type_number_to_handle[{0, 7}] = DataTypeHandle(54321);
		EXPECT_DEATH(try_to_match_wobbly_typedefs(*unresolved_name(w.file, {0, 7}), *raw, w.database),
			"referenced_type && referenced_type->type\\(\\)");
	}

	TEST(TypeNodes, SizesAndTextsAtTheirBounds)
	{
		// Pairs of class number and size in bytes, chosen around the places where the size
		// changes: 4 to 5 goes from 1 to 2, and 16 to 17 from 16 to 0.
		const std::pair<int, s32> sizes[] = {
			{0, 0}, {1, 1}, {4, 1}, {5, 2}, {6, 2}, {9, 4}, {12, 8}, {13, 16}, {16, 16}, {17, 0}, {255, 0}};
		for (auto [bclass, size] : sizes)
			EXPECT_EQ(builtin_class_size(static_cast<BuiltInClass>(bclass)), size) << bclass;

		EXPECT_STREQ(compare_fail_reason_to_string(COMPARE_FAIL_NO_REASON), "error");
		EXPECT_STREQ(compare_fail_reason_to_string(COMPARE_FAIL_FUNCTION_PARAMETER_COUNT), "function paramaeter count");
		EXPECT_STREQ(compare_fail_reason_to_string(COMPARE_FAIL_VARIABLE_BLOCK), "variable block");
		EXPECT_STREQ(compare_fail_reason_to_string(static_cast<CompareFailReason>(25)), "");

		EXPECT_STREQ(type_name_source_to_string(TypeNameSource::REFERENCE), "reference");
		EXPECT_STREQ(type_name_source_to_string(TypeNameSource::CROSS_REFERENCE), "cross_reference");
		EXPECT_STREQ(type_name_source_to_string(TypeNameSource::THIS), "this");
		EXPECT_STREQ(type_name_source_to_string(static_cast<TypeNameSource>(3)), "");
	}

	// The cast to the base picks out the flags alone. bit_cast compiles only while that base is
	// exactly 16 bits wide, so a flag that makes it grow is caught here.
	u16 flag_word(const Node& node)
	{
		return std::bit_cast<u16>(static_cast<const NodeFlags&>(node));
	}

	TEST(TypeNodes, TheFlagWordKeepsEachFlagInItsBit)
	{
		BuiltIn node;
		EXPECT_EQ(flag_word(node), 0);
		// Unset sizes and offsets are -1, because 0 is a valid offset.
		EXPECT_EQ(node.computed_size_bytes, -1);
		EXPECT_EQ(node.offset_bytes, -1);
		EXPECT_EQ(node.size_bits, -1);
		node.is_volatile = 1;
		node.is_vtable_pointer = 1;
		node.cannot_compute_size = 1;
		node.storage_class = STORAGE_CLASS_STATIC;
		node.access_specifier = AS_PRIVATE;
		// The single flags sit at bits 1, 3 and 7, the storage class starts at bit 8 and the
		// access specifier at bit 12: 2 + 8 + 128 + 768 + 8192 = 9098.
		EXPECT_EQ(flag_word(node), (1 << 1) | (1 << 3) | (1 << 7) | (3 << 8) | (2 << 12));

		BuiltIn skipped;
		// With the skip flag the call leaves the default, public, in place; with 0 it stores the
		// value.
		skipped.set_access_specifier(AS_PRIVATE, SKIP_ACCESS_SPECIFIERS);
		EXPECT_EQ(skipped.access_specifier, AS_PUBLIC);
		skipped.set_access_specifier(AS_PROTECTED, 0);
		EXPECT_EQ(skipped.access_specifier, AS_PROTECTED);

		TypeName name;
		name.data_type_handle = DataTypeHandle(7);
		EXPECT_EQ(name.data_type_handle_unless_forward_declared(), DataTypeHandle(7));
		// data_type_handle still holds 7 after this. The accessor hides it and gives an invalid
		// handle.
		name.is_forward_declared = true;
		EXPECT_FALSE(name.data_type_handle_unless_forward_declared().valid());
	}

	TEST(TypeNodes, ForEachNodeVisitsChildrenInFieldOrder)
	{
		// The tree has a base class, a field with a pointee and a method with a return type and a
		// parameter, so that each kind of child list is walked.
		auto root = std::make_unique<StructOrUnion>();
		root->name = "root";
		root->base_classes.push_back(builtin(BuiltInClass::VOID, "base"));
		auto pointer = std::make_unique<PointerOrReference>();
		pointer->name = "field";
		pointer->value_type = builtin(BuiltInClass::SIGNED_8, "pointee");
		root->fields.push_back(std::move(pointer));
		auto method = function(1);
		method->name = "method";
		(*method->return_type)->name = "return";
		(*method->parameters)[0]->name = "parameter";
		root->member_functions.push_back(std::move(method));

		std::vector<std::string> pre;
		for_each_node(*root, PREORDER_TRAVERSAL, [&](Node& node) { pre.push_back(node.name); });
		// A node comes before its children. In the struct the order is base classes, fields,
		// member functions; in the function the return type precedes the parameters.
		EXPECT_EQ(pre, (std::vector<std::string>{"root", "base", "field", "pointee", "method", "return", "parameter"}));

		std::vector<std::string> post;
		// The constant reference makes the walk run on a tree that the callback may not change.
		const Node& constant = *root;
		for_each_node(constant, POSTORDER_TRAVERSAL, [&](const Node& node) { post.push_back(node.name); });
		// Children keep the same order among themselves, but a node now follows them, so the root
		// comes last.
		EXPECT_EQ(post, (std::vector<std::string>{"base", "pointee", "field", "return", "parameter", "method", "root"}));
	}

	TEST(TypeNodesDeathTest, AsOfTheWrongClassIsABrokenInvariant)
	{
		auto node = builtin(BuiltInClass::SIGNED_32);
		// The node is a BuiltIn held as a plain Node. The conversion checks the descriptor and
		// ends the process, so callers must test the kind before they convert.
		EXPECT_DEATH((void)node->as<Enum>(), "descriptor == SubType::DESCRIPTOR");
	}
} // namespace
