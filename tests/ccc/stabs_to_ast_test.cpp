/*
 * Tests the conversion of parsed STABS types to AST trees, mostly by comparing a one-line text
 * dump of each tree with an expected string. A Unit parses the symbol texts and maps type numbers
 * to the parsed types, convert() runs stabs_type_to_ast on one symbol with that map, and dump()
 * writes the resulting tree as text. Tables of cases cover ordinary types, malformed input and
 * integer ranges; further tests cover the depth and node limits, the member function flags and
 * classes written out again inside themselves. Warnings gather in s_warnings, so a test that
 * counts them after an earlier conversion has warned must clear the list first.
 */
#include "ccc/stabs_to_ast.h"

#include "warning_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	using namespace ccc;
	using namespace ccc::test;

	class StabsToAst : public WarningCapture
	{
	};

	// The enumerator's value is the index into the table, so the strings must stay in the order of
	// ast::BuiltInClass. A class added in the middle of that enum shifts the names of those after
	// it.
	const char* builtin_name(ast::BuiltInClass bclass)
	{
		static const char* const NAMES[] = {"VOID", "UNSIGNED_8", "SIGNED_8", "UNQUALIFIED_8", "BOOL_8", "UNSIGNED_16",
			"SIGNED_16", "UNSIGNED_32", "SIGNED_32", "FLOAT_32", "UNSIGNED_64", "SIGNED_64", "FLOAT_64", "UNSIGNED_128",
			"SIGNED_128", "UNQUALIFIED_128", "FLOAT_128"};
		return NAMES[static_cast<int>(bclass)];
	}

	// One line per tree: the node kind, its common fields in parentheses where they are set, then what the
	// kind holds, children in braces.
	void dump(std::ostream& out, const ast::Node& node)
	{
		// Indexed by node.descriptor, so the order here must follow the descriptor enum.
		static const char* const KINDS[] = {
			"array", "bitfield", "builtin", "enum", "error", "function", "pointer", "member_pointer", "struct", "type_name"};
		// A union shares its descriptor with structs, so is_struct has to be looked at before the
		// table is used.
		out << (node.descriptor == ast::STRUCT_OR_UNION && !node.as<ast::StructOrUnion>().is_struct ? "union"
																									: KINDS[node.descriptor]);
		if (node.descriptor == ast::POINTER_OR_REFERENCE && !node.as<ast::PointerOrReference>().is_pointer)
			out << "&";

		// Collected in a stream of its own so that a node with no common field set gets no empty
		// parentheses.
		std::ostringstream common;
		if (!node.name.empty())
			common << " '" << node.name << "'";
		// Here and for the size, -1 means unset. Zero is a real value and is printed, as in "@0
		// bits=0" for a static field.
		if (node.offset_bytes != -1)
			common << " @" << node.offset_bytes;
		if (node.size_bits != -1)
			common << " bits=" << node.size_bits;
		if (node.is_const)
			common << " const";
		if (node.is_volatile)
			common << " volatile";
		if (node.is_virtual_base_class)
			common << " virtual";
		if (node.is_vtable_pointer)
			common << " vptr";
		if (node.is_constructor_or_destructor)
			common << " ctor_or_dtor";
		if (node.is_special_member_function)
			common << " special";
		if (node.storage_class == ast::STORAGE_CLASS_STATIC)
			common << " static";
		if (node.access_specifier == ast::AS_PROTECTED)
			common << " protected";
		if (node.access_specifier == ast::AS_PRIVATE)
			common << " private";
		// Each entry above starts with a space, and substr(1) drops the first one: " 'x' @0
		// bits=32" becomes "('x' @0 bits=32)".
		if (!common.str().empty())
			out << "(" << common.str().substr(1) << ")";

		// Calls back into dump() for each child, so nested trees end up on the same line. An empty
		// list still prints its brackets.
		auto list = [&](const char* label, const std::vector<std::unique_ptr<ast::Node>>& nodes)
		{
			out << " " << label << "[";
			for (size_t i = 0; i < nodes.size(); i++)
			{
				if (i > 0)
					out << ", ";
				dump(out, *nodes[i]);
			}
			out << "]";
		};
		switch (node.descriptor)
		{
			case ast::ARRAY:
				out << " " << node.as<ast::Array>().element_count << "{";
				dump(out, *node.as<ast::Array>().element_type);
				out << "}";
				break;
			case ast::BITFIELD:
				// The plus is fixed text in front of the number, so a negative bit offset of -3
				// prints as "+-3".
				out << " +" << node.as<ast::BitField>().bitfield_offset_bits << "{";
				dump(out, *node.as<ast::BitField>().underlying_type);
				out << "}";
				break;
			case ast::BUILTIN: out << " " << builtin_name(node.as<ast::BuiltIn>().bclass); break;
			case ast::ENUM:
				// The pairs hold the value first and the name second, and are printed the other
				// way round: {1, "RED"} gives "RED=1".
				for (const auto& [value, name] : node.as<ast::Enum>().constants)
					out << " " << name << "=" << value;
				break;
			case ast::ERROR_NODE: out << " \"" << node.as<ast::Error>().message << "\""; break;
			case ast::FUNCTION:
			{
				const ast::Function& function = node.as<ast::Function>();
				out << "{";
				// The return type is an optional holding an owning pointer, hence the two
				// dereferences. A function without one prints empty braces.
				if (function.return_type)
					dump(out, **function.return_type);
				out << "}";
				// A function whose parameters are unknown prints no list, which keeps it apart
				// from one known to take none, printed as "parameters[]".
				if (function.parameters)
					list("parameters", *function.parameters);
				// Both numbers are printed as soon as either differs from its default, so a
				// virtual function shows its modifier and its vtable index together.
				if (function.modifier != 0 || function.vtable_index != -1)
					out << " modifier=" << function.modifier << " vtable=" << function.vtable_index;
				break;
			}
			case ast::POINTER_OR_REFERENCE:
				out << "{";
				dump(out, *node.as<ast::PointerOrReference>().value_type);
				out << "}";
				break;
			case ast::POINTER_TO_DATA_MEMBER:
				out << "{";
				dump(out, *node.as<ast::PointerToDataMember>().class_type);
				out << ", ";
				dump(out, *node.as<ast::PointerToDataMember>().member_type);
				out << "}";
				break;
			case ast::STRUCT_OR_UNION:
			{
				const ast::StructOrUnion& struct_or_union = node.as<ast::StructOrUnion>();
				// Base classes and member functions are left out when empty, while the field list
				// is always printed. A struct that lost its functions therefore dumps exactly like
				// one that never had any.
				if (!struct_or_union.base_classes.empty())
					list("bases", struct_or_union.base_classes);
				list("fields", struct_or_union.fields);
				if (!struct_or_union.member_functions.empty())
					list("functions", struct_or_union.member_functions);
				break;
			}
			case ast::TYPE_NAME:
			{
				const ast::TypeName& type_name = node.as<ast::TypeName>();
				out << " " << ast::type_name_source_to_string(type_name.source);
				// A name not yet resolved prints what a later lookup needs: the name, the type
				// number and, where they are set, the file and the kind. Cross references carry no
				// number and show (-1,-1).
				if (type_name.unresolved_stabs)
				{
					const ast::TypeName::UnresolvedStabs& stabs = *type_name.unresolved_stabs;
					out << " '" << stabs.type_name << "' (" << stabs.stabs_type_number.file << "," << stabs.stabs_type_number.type
						<< ")";
					if (stabs.referenced_file_handle.valid())
						out << " file=" << stabs.referenced_file_handle.value();
					// Streams the kind as its number, so the expected strings hold 0 for the
					// struct cross reference and 2 for the enum ones.
					if (stabs.type)
						out << " kind=" << *stabs.type;
				}
				// None of the expected strings in these tests has a handle, so a conversion that
				// began to set one would fail them.
				if (type_name.data_type_handle.valid())
					out << " handle=" << type_name.data_type_handle.value();
				break;
			}
		}
	}

	// Convenience overload for comparisons; the recursion itself stays on the stream overload.
	std::string dump(const ast::Node& node)
	{
		std::ostringstream out;
		dump(out, node);
		return out.str();
	}

	// The symbols of one translation unit, parsed, with the numbered types they define.
	struct Unit
	{
		std::vector<StabsSymbol> symbols;
		// Points at types that belong to the symbols above, so the map must not be used after they
		// are gone.
		std::map<StabsTypeNumber, const StabsType*> numbered;

		explicit Unit(const std::vector<std::string>& texts)
		{
			for (const std::string& text : texts)
			{
				const char* input = text.c_str();
				Result<StabsSymbol> symbol = parse_stabs_symbol(input);
				// A constructor cannot use the ASSERT macros, which return from the function. A
				// failed parse is recorded here and its symbol left out, so the tests compare
				// symbols.size() with the number of texts before they go on.
				EXPECT_TRUE(symbol.success()) << text << ": " << symbol.error().message;
				if (symbol.success())
					symbols.emplace_back(std::move(*symbol));
			}
			// Runs after all texts are parsed, when the vector no longer grows. A later symbol can
			// refer to numbers defined by an earlier one, as "v:G(0,1)" does to INT.
			for (const StabsSymbol& symbol : symbols)
				symbol.type->enumerate_numbered_types(numbered);
		}
	};

	// How the importer converts the type of each kind of symbol.
	enum Use
	{
		DATA_TYPE, // typedefs and tags: no substitution
		VARIABLE,  // named types become type names
		PARAMETER, // and so does the enclosing struct
	};

	// Shows up as "file=7" in the expected strings. A cross reference has no file, so it prints
	// none.
	constexpr u32 FILE_HANDLE = 7;

	// Each call builds a fresh state, so one Unit can be converted again and again with other
	// flags, as several tests do.
	Result<std::unique_ptr<ast::Node>> convert(
		const Unit& unit, const StabsSymbol& symbol, Use use, u32 flags, DemanglerFunctions demangler = {})
	{
		// The state takes a pointer to a map that is not const, while the tests keep their units
		// const; the cast bridges the two.
		StabsToAstState state{
			FILE_HANDLE, const_cast<std::map<StabsTypeNumber, const StabsType*>*>(&unit.numbered), flags, demangler};
		// The last two arguments carry the Use: DATA_TYPE sets neither, VARIABLE sets the first,
		// and PARAMETER sets both.
		return stabs_type_to_ast(*symbol.type, nullptr, state, 0, use != DATA_TYPE, use == PARAMETER);
	}

	// A range that names its own number as the type it ranges over. Its bounds make it SIGNED_32,
	// which the bit field cases need as the natural size of (0,1).
	const std::string INT = "int:t(0,1)=r(0,1);-2147483648;2147483647;";
	// STABS writes void as a type defined as itself.
	const std::string VOID = "void:t(0,2)=(0,2)";

	// Covers the conversions that succeed without a warning, even under strict checks. The
	// expected strings are exact, so a change in the format of dump() touches this whole table.
	TEST_F(StabsToAst, TypesConvertToTheirTrees)
	{
		struct Case
		{
			const char* name;
			std::vector<std::string> unit; // the last symbol is converted
			Use use;
			const char* expected;
		};
		// For the bit field case, x is written as "35,3" over a 32-bit int: it lies in the unit at
		// byte 4, at bit 3 of it, since 4 * 8 + 3 = 35. The member y starts at the same bit but is
		// 32 wide, the natural size, so it stays a plain field. A base class keeps its offset as
		// written: in "1164," the first 1 means virtual, the second protected, and 64 is printed
		// as @64, where a field at bit 32 is printed as @4.
		const Case cases[] = {
			{"typedef referenced by a variable", {INT, "v:G(0,1)"}, VARIABLE, "type_name reference 'int' (0,1) file=7"},
			{"typedef converted as a data type", {INT}, DATA_TYPE, "builtin SIGNED_32"},
			{"typedef of a typedef", {INT, "count:t(0,3)=(0,1)"}, DATA_TYPE, "type_name reference 'int' (0,1) file=7"},
			{"pointer to void", {VOID, "p:G(0,3)=*(0,2)"}, VARIABLE, "pointer{builtin VOID}"},
			{"void itself", {VOID}, VARIABLE, "builtin VOID"},
			{"struct pointing to itself", {INT, "node:T(0,4)=s8next:(0,5)=*(0,4),0,32;value:(0,1),32,32;;"}, DATA_TYPE,
				"struct(bits=64) fields[pointer('next' @0 bits=32){type_name reference 'node' (0,4) file=7}, "
				"type_name('value' @4 bits=32) reference 'int' (0,1) file=7]"},
			{"named struct as a variable", {INT, "node:T(0,4)=s4value:(0,1),0,32;;", "n:G(0,4)"}, VARIABLE,
				"type_name reference 'node' (0,4) file=7"},
			{"named struct as a data type below the top", {INT, "node:T(0,4)=s4value:(0,1),0,32;;", "a:t(0,5)=*(0,4)"}, DATA_TYPE,
				"pointer{type_name reference 'node' (0,4) file=7}"},
			{"unnamed range below the top", {"p:G(0,6)=*(0,7)=r(0,7);0;255;"}, DATA_TYPE, "pointer{builtin UNSIGNED_8}"},
			{"cross reference", {"fwd:G(0,8)=xsthing:"}, VARIABLE, "type_name cross_reference 'thing' (-1,-1) kind=0"},
			{"enum cross reference", {"fwd:G(0,8)=xecolour:"}, VARIABLE, "type_name cross_reference 'colour' (-1,-1) kind=2"},
			{"enum", {"colour:T(0,9)=eRED:1,GREEN:-2,;"}, DATA_TYPE, "enum RED=1 GREEN=-2"},
			{"const volatile", {INT, "cv:G(0,10)=k(0,11)=B(0,1)"}, VARIABLE,
				"type_name(const volatile) reference 'int' (0,1) file=7"},
			{"reference", {INT, "r:G(0,12)=&(0,1)"}, VARIABLE, "pointer&{type_name reference 'int' (0,1) file=7}"},
			{"function", {INT, "f:F(0,1)"}, PARAMETER, "type_name reference 'int' (0,1) file=7"},
			{"function type", {INT, "fp:G(0,13)=*(0,14)=f(0,1)"}, VARIABLE,
				"pointer{function{type_name reference 'int' (0,1) file=7}}"},
			{"size attribute", {INT, "a:G(0,15)=@s8;(0,16)=r(0,16);0;255;"}, VARIABLE, "builtin(bits=8) UNSIGNED_8"},
			{"pointer to data member", {INT, "c:T(0,17)=s4x:(0,1),0,32;;", "m:G(0,18)=@(0,17),(0,1)"}, VARIABLE,
				"member_pointer{type_name reference 'c' (0,17) file=7, type_name reference 'int' (0,1) file=7}"},
			{"R with 4 bytes", {"f:t(0,19)=R1;4;0;"}, DATA_TYPE, "builtin UNSIGNED_32"},
			{"R with 3 bytes", {"f:t(0,19)=R1;3;0;"}, DATA_TYPE, "builtin UNSIGNED_8"},
			{"built-in 16", {"b:t(0,20)=-16;"}, DATA_TYPE, "builtin BOOL_8"},
			{"array of ten", {INT, "a:G(0,21)=ar(0,1);0;9;(0,1)"}, VARIABLE, "array 10{type_name reference 'int' (0,1) file=7}"},
			{"array of none", {INT, "a:G(0,21)=ar(0,1);0;-1;(0,1)"}, VARIABLE, "array 0{type_name reference 'int' (0,1) file=7}"},
			{"array indexed by a reference to a range", {INT, "index:t(0,22)=r(0,22);0;4;", "a:G(0,21)=a(0,22)(0,1)"}, VARIABLE,
				"array 5{type_name reference 'int' (0,1) file=7}"},
			{"bit field", {INT, "b:T(0,23)=s8x:(0,1),35,3;y:(0,1),35,32;;"}, DATA_TYPE,
				"struct(bits=64) fields[bitfield('x' @4 bits=3) +3{type_name reference 'int' (0,1) file=7}, "
				"type_name('y' @4 bits=32) reference 'int' (0,1) file=7]"},
			{"bit field of a negative offset", {INT, "b:T(0,23)=s4x:(0,1),-3,3;;"}, DATA_TYPE,
				"struct(bits=32) fields[bitfield('x' @0 bits=3) +-3{type_name reference 'int' (0,1) file=7}]"},
			// The natural size is looked for through at most 49 qualifiers and references.
			{"bit field found in 49 steps", {INT, "b:T(0,23)=s4x:" + std::string(48, 'k') + "(0,1),0,3;;"}, DATA_TYPE,
				"struct(bits=32) fields[bitfield('x' @0 bits=3) +0{type_name(const) reference 'int' (0,1) file=7}]"},
			{"bit field past 49 steps", {INT, "b:T(0,23)=s4x:" + std::string(49, 'k') + "(0,1),0,3;;"}, DATA_TYPE,
				"struct(bits=32) fields[type_name('x' @0 bits=3 const) reference 'int' (0,1) file=7]"},
			{"unnamed bit field", {INT, "b:T(0,23)=s4 :(0,1),0,3;;"}, DATA_TYPE,
				"struct(bits=32) fields[bitfield(@0 bits=3) +0{type_name reference 'int' (0,1) file=7}]"},
			{"bit field of an enum", {"b:T(0,23)=s4e:(0,24)=xecolour:,0,2;;"}, DATA_TYPE,
				"struct(bits=32) fields[bitfield('e' @0 bits=2) +0{type_name cross_reference 'colour' (-1,-1) kind=2}]"},
			{"vtable pointer and static field", {INT, "c:T(0,25)=s4$vf0:(0,26)=*(0,1),0;count:(0,1):_c_count;;"}, DATA_TYPE,
				"struct(bits=32) fields[pointer('$vf0' @0 bits=0 vptr){type_name reference 'int' (0,1) file=7}, "
				"type_name('count' @0 bits=0 static) reference 'int' (0,1) file=7]"},
			{"union with an anonymous member", {INT, "u:T(0,27)=u4a:(0,1),0,32;b:(0,28)=s4c:(0,1),0,32;;,0,32;;"}, DATA_TYPE,
				"union(bits=32) fields[type_name('a' @0 bits=32) reference 'int' (0,1) file=7, "
				"struct('b' @0 bits=32) fields[type_name('c' @0 bits=32) reference 'int' (0,1) file=7]]"},
			{"base classes with their offsets as written",
				{INT, "b:T(0,29)=s4x:(0,1),0,32;;", "d:T(0,30)=s8!2,020,(0,29);1164,(0,29);y:(0,1),32,32;;"}, DATA_TYPE,
				"struct(bits=64) bases[type_name(@0) reference 'b' (0,29) file=7, type_name(@64 virtual protected) reference 'b' "
				"(0,29) file=7] "
				"fields[type_name('y' @4 bits=32) reference 'int' (0,1) file=7]"},
		};
		for (const Case& c : cases)
		{
			// Cleared for each case so that a warning is reported under the name of the case that
			// caused it.
			s_warnings.clear();
			const Unit unit(c.unit);
			// Without this check a text that failed to parse would leave back() on an earlier
			// symbol, and the wrong type would be converted.
			ASSERT_EQ(unit.symbols.size(), c.unit.size()) << c.name;
			// Strict checks turn a failed lookup into a failure of the whole conversion, so a
			// missing number cannot hide in an error node.
			Result<std::unique_ptr<ast::Node>> node = convert(unit, unit.symbols.back(), c.use, STRICT_CHECKS);
			ASSERT_TRUE(node.success()) << c.name << ": " << node.error().message;
			EXPECT_EQ(dump(**node), c.expected) << c.name;
			EXPECT_TRUE(s_warnings.empty()) << c.name;
		}
	}

	// These errors end the conversion whatever the flags are, in contrast to a missing type
	// number, which becomes an error node unless checks are strict.
	TEST_F(StabsToAst, MalformedTypesFailWithTheirMessages)
	{
		struct Case
		{
			std::vector<std::string> unit;
			const char* message;
		};
		// The array with bounds 1 and 9 is refused because the low bound is not 0. An index type
		// whose number is missing, (0,9), reports the index and not the lookup. The struct case
		// shows that an error in the type beneath a bit field reaches the caller, and the last one
		// that a negative type number counts as anonymous and fails at once.
		const Case cases[] = {
			{{"b:t(0,1)=-5;"}, "Unknown built-in type!"},
			{{INT, "a:G(0,2)=ar(0,1);1;9;(0,1)"}, "Invalid index type for array."},
			{{INT, "a:G(0,2)=ar(0,1);x;9;(0,1)"}, "Failed to parse low part of range as integer."},
			{{INT, "a:G(0,2)=ar(0,1);0;x;(0,1)"}, "Failed to parse high part of range as integer."},
			// The index must come to a range: a pointer, or a reference to anything else, is refused.
			{{INT, "a:G(0,2)=a*(0,1)(0,1)"}, "Invalid index type for array."},
			{{INT, "p:t(0,3)=*(0,1)", "a:G(0,2)=a(0,3)(0,1)"}, "Invalid index type for array."},
			{{INT, "a:G(0,2)=a(0,9)(0,1)"}, "Invalid index type for array."},
			{{"r:t(0,1)=r(0,1);1;10;"}, "Failed to classify range."},
			{{"r:t(0,1)=r(0,1);x;10;"}, "Failed to parse low part of range as integer."},
			{{"r:t(0,1)=r(0,1);0;y;"}, "Failed to parse high part of range as integer."},
			{{"s:T(0,1)=s4x:(0,2)=r(0,2);1;10;,0,3;;"}, "Failed to classify range."},
			{{"v:G(0,4)=*(0,-1)"}, "Cannot lookup type (type is anonymous)."},
		};
		for (const Case& c : cases)
		{
			const Unit unit(c.unit);
			ASSERT_EQ(unit.symbols.size(), c.unit.size()) << c.unit.back();
			for (u32 flags : {0u, static_cast<u32>(STRICT_CHECKS)})
			{
				Result<std::unique_ptr<ast::Node>> node = convert(unit, unit.symbols.back(), DATA_TYPE, flags);
				ASSERT_FALSE(node.success()) << c.unit.back();
				EXPECT_EQ(node.error().message, c.message) << c.unit.back();
			}
		}
		// Nothing clears the list in the loop, so this one check covers all the cases with both
		// flag values.
		EXPECT_TRUE(s_warnings.empty());
	}

	// The bounds are compared as written first, because the 128-bit ones do not fit a 64-bit
	// integer and several 64-bit types are given as octal text of a fixed width.
	TEST_F(StabsToAst, RangesClassifyByTheirTextsThenByTheirValues)
	{
		struct Case
		{
			const char* low;
			const char* high;
			const char* expected;
		};
		// A positive low bound with a high bound of 0 gives the size of a float in bytes: "4;0" is
		// FLOAT_32 and "8;0" is FLOAT_64. Among the rows decided by value, "128;127" is SIGNED_8
		// with the minus sign missing, and "0200;0177" is the same pair in octal.
		const Case cases[] = {
			{"4", "0", "FLOAT_32"},
			{"000000000000000000000000", "001777777777777777777777", "UNSIGNED_64"},
			{"00000000000000000000000000000000000000000000", "00000000000000000000001777777777777777777777", "UNSIGNED_64"},
			{"0000000000000", "01777777777777777777777", "UNSIGNED_64"},
			{"0", "18446744073709551615", "UNSIGNED_64"},
			{"001000000000000000000000", "000777777777777777777777", "SIGNED_64"},
			{"00000000000000000000001000000000000000000000", "00000000000000000000000777777777777777777777", "SIGNED_64"},
			{"01000000000000000000000", "0777777777777777777777", "SIGNED_64"},
			{"-9223372036854775808", "9223372036854775807", "SIGNED_64"},
			{"8", "0", "FLOAT_64"},
			{"00000000000000000000000000000000000000000000", "03777777777777777777777777777777777777777777", "UNSIGNED_128"},
			{"02000000000000000000000000000000000000000000", "01777777777777777777777777777777777777777777", "SIGNED_128"},
			{"000000000000000000000000", "0377777777777777777777777777777777", "UNQUALIFIED_128"},
			{"16", "0", "FLOAT_128"},
			{"0", "-1", "UNQUALIFIED_128"},
			{"0", "255", "UNSIGNED_8"},
			{"-128", "127", "SIGNED_8"},
			{"0", "127", "UNQUALIFIED_8"},
			{"0", "65535", "UNSIGNED_16"},
			{"-32768", "32767", "SIGNED_16"},
			{"0", "4294967295", "UNSIGNED_32"},
			{"-2147483648", "2147483647", "SIGNED_32"},
			// A lowest bound written without its sign, and bounds in octal.
			{"128", "127", "SIGNED_8"},
			{"32768", "32767", "SIGNED_16"},
			{"2147483648", "2147483647", "SIGNED_32"},
			{"0", "037777777777", "UNSIGNED_32"},
			{"0200", "0177", "SIGNED_8"},
			{"00", "0377", "UNSIGNED_8"},
		};
		for (const Case& c : cases)
		{
			// Puts the bounds into a range over itself, for example "r:t(0,1)=r(0,1);0;255;".
			const Unit unit({std::string("r:t(0,1)=r(0,1);") + c.low + ";" + c.high + ";"});
			ASSERT_EQ(unit.symbols.size(), 1u) << c.low << " " << c.high;
			Result<std::unique_ptr<ast::Node>> node = convert(unit, unit.symbols[0], DATA_TYPE, STRICT_CHECKS);
			ASSERT_TRUE(node.success()) << c.low << " " << c.high << ": " << node.error().message;
			EXPECT_EQ(dump(**node), std::string("builtin ") + c.expected) << c.low << " " << c.high;
		}
	}

	// Covers two faults in the input that a lenient conversion survives with a warning and an
	// error node, and that strict checks report as a failure.
	TEST_F(StabsToAst, AMissingNumberAndEndlessRecursionDegradeToErrorNodesUnlessChecksAreStrict)
	{
		// No text defines (0,99), so the unit's map has no entry for it.
		const Unit missing({"m:G(0,99)"});
		Result<std::unique_ptr<ast::Node>> node = convert(missing, missing.symbols[0], VARIABLE, 0);
		ASSERT_TRUE(node.success());
		EXPECT_EQ(dump(**node), "error \"Failed to lookup STABS type by its type number (0,99).\"");
		ASSERT_EQ(s_warnings.size(), 1u);
		EXPECT_EQ(s_warnings[0], "Failed to lookup STABS type by its type number (0,99).");
		node = convert(missing, missing.symbols[0], VARIABLE, STRICT_CHECKS);
		ASSERT_FALSE(node.success());
		EXPECT_EQ(node.error().message, "Failed to lookup STABS type by its type number (0,99).");

		// A struct without a name pointing back to itself is expanded again at each level.
		const char* const depth_message = "Call depth greater than 200 in stabs_type_to_ast, probably infinite recursion.";
		// The struct belongs to a variable and so has no type name. A named struct would stop at a
		// type_name node when its own pointer leads back to it.
		const Unit anonymous({"a:G(0,1)=s4self:(0,2)=*(0,1),0,32;;"});
		// The conversions above left a warning behind, which would spoil the count of one expected
		// below.
		s_warnings.clear();
		node = convert(anonymous, anonymous.symbols[0], VARIABLE, 0);
		ASSERT_TRUE(node.success()) << node.error().message;
		ASSERT_EQ(s_warnings.size(), 1u);
		EXPECT_EQ(s_warnings[0], depth_message);
		int structs = 0, errors = 0;
		const ast::Node* innermost = nullptr;
		// Each node on this chain has a single child, so the last one visited in preorder is also
		// the deepest.
		ast::for_each_node(**node, ast::PREORDER_TRAVERSAL,
			[&](const ast::Node& n)
			{
				structs += n.descriptor == ast::STRUCT_OR_UNION;
				errors += n.descriptor == ast::ERROR_NODE;
				innermost = &n;
			});
		// Each level is a struct, a pointer, and a plain reference followed: three levels a copy.
		EXPECT_EQ(structs, 67);
		// The structs sit at depths 0, 3, 6 and so on up to 198, which makes 198 / 3 + 1 = 67. The
		// pointer follows at 199 and the reference at 200; the next struct would be at 201, past
		// the limit, and becomes the one error node.
		EXPECT_EQ(errors, 1);
		ASSERT_EQ(innermost->descriptor, ast::ERROR_NODE);
		EXPECT_EQ(innermost->as<ast::Error>().message, depth_message);

		s_warnings.clear();
		node = convert(anonymous, anonymous.symbols[0], VARIABLE, STRICT_CHECKS);
		ASSERT_FALSE(node.success());
		EXPECT_EQ(node.error().message, depth_message);
		// Under strict checks the message travels in the result alone and is not given as a
		// warning as well.
		EXPECT_TRUE(s_warnings.empty());
	}

	// The depth limit does not help against a tree that is shallow but wide, so the number of
	// nodes is limited too. Going over it is an error whatever the flags are.
	TEST_F(StabsToAst, ATypeThatDoublesAtEachLevelStopsAtTheNodeLimit)
	{
		// Forty anonymous structs, each with two members of the next: 2^40 nodes if expanded in full.
		std::string text = "(0,41)=r(0,41);0;255;";
		// Builds the text from the inside out. In each struct f holds the definition of the next
		// level and g refers to it again by number, so the text grows by one struct a level while
		// the tree doubles.
		for (int level = 40; level >= 1; level--)
			text = "(0," + std::to_string(level) + ")=s0f:" + text + ",0,0;g:(0," + std::to_string(level + 1) + "),0,0;;";
		const Unit unit({"x:G" + text});
		ASSERT_EQ(unit.symbols.size(), 1u);
		for (u32 flags : {0u, static_cast<u32>(STRICT_CHECKS)})
		{
			Result<std::unique_ptr<ast::Node>> node = convert(unit, unit.symbols[0], VARIABLE, flags);
			ASSERT_FALSE(node.success());
			EXPECT_EQ(node.error().message, "Type expands to more than 65536 nodes in stabs_type_to_ast.");
		}
		EXPECT_TRUE(s_warnings.empty());

		// Error nodes count too. An anonymous struct of 300 members (0,2) is met right at the depth limit
		// through each of the 300 members of another at depth 198: its own members would make 90,000 of them.
		auto members = [](const char* type)
		{
			// Gives 300 fields of the same type, such as "m0:(0,2),0,0;m1:(0,2),0,0;".
			std::string text;
			for (int i = 0; i < 300; i++)
				text += "m" + std::to_string(i) + ":" + type + ",0,0;";
			return text;
		};
		std::string chain = "(0,4)=s0" + members("(0,2)") + ";";
		// Levels 197 down to 0 are 198 wrappers, which puts (0,4) at depth 198. Its members are
		// then references at 199, the struct (0,2) is at 200, and the members of that are at 201.
		// Numbers from 1000 up keep the wrappers clear of (0,2), (0,3) and (0,4).
		for (int level = 197; level >= 0; level--)
			chain = "(0," + std::to_string(1000 + level) + ")=s0a:" + chain + ",0,0;;";
		const Unit at_the_limit({"r:t(0,3)=r(0,3);0;255;", "wide:G(0,2)=s0" + members("(0,3)") + ";", "x:G" + chain});
		ASSERT_EQ(at_the_limit.symbols.size(), 3u);
		s_warnings.clear();
		// Needs the lenient flags: strict checks would fail at the first type past the depth limit
		// and never come near the node limit.
		Result<std::unique_ptr<ast::Node>> limited = convert(at_the_limit, at_the_limit.symbols[2], VARIABLE, 0);
		ASSERT_FALSE(limited.success());
		EXPECT_EQ(limited.error().message, "Type expands to more than 65536 nodes in stabs_type_to_ast.");
		// A type past the depth limit gives a warning along with its error node, so a count below
		// the limit shows that the conversion stopped early and did not go through all 90,000.
		EXPECT_LT(s_warnings.size(), 65536u);

		// Twelve levels stay well inside it.
		std::string small = "(0,13)=r(0,13);0;255;";
		for (int level = 12; level >= 1; level--)
			small = "(0," + std::to_string(level) + ")=s0f:" + small + ",0,0;g:(0," + std::to_string(level + 1) + "),0,0;;";
		const Unit fits({"x:G" + small});
		Result<std::unique_ptr<ast::Node>> node = convert(fits, fits.symbols[0], VARIABLE, STRICT_CHECKS);
		ASSERT_TRUE(node.success()) << node.error().message;
		int builtins = 0;
		ast::for_each_node(
			**node, ast::PREORDER_TRAVERSAL, [&](const ast::Node& n) { builtins += n.descriptor == ast::BUILTIN; });
		// Twelve doublings give 4096 leaves, beneath 1 + 2 + ... + 2048 = 4095 structs, far below
		// 65536.
		EXPECT_EQ(builtins, 1 << 12);
	}

	// Stands in for the demangler of operator names and knows a single one. The result comes from
	// strdup, so it is heap memory handed to the caller; nullptr says that the name is not an
	// operator.
	char* demangle_opname(const char* name, int options)
	{
		EXPECT_EQ(options, 0);
		if (strcmp(name, "__as") == 0)
			return strdup("operator=");
		return nullptr;
	}

	// A set of member functions made up of special ones alone is dropped by default, but it is
	// kept whole as soon as one ordinary function is among them.
	TEST_F(StabsToAst, MemberFunctionsFollowTheFlagsAndDropAnOnlySpecialSet)
	{
		// Holds a constructor, a destructor and an assignment operator, all of them special. The
		// closing semicolon of the struct is missing on purpose, so that a case can append another
		// function before it.
		const std::string class_c = "C:T(0,3)=s4x:(0,1),0,32;"
									"C::(0,4)=#(0,3),(0,2),(0,5)=*(0,3);:_ct;2A.;"
									"~C::(0,4):_dt;2A.;"
									"__as::(0,6)=#(0,3),(0,5),(0,5);:_as;2A.;";
		// An ordinary function: the 1 makes it protected, and "*2" gives the modifier=2 and
		// vtable=2 of the expected string.
		const std::string get = "get::(0,7)=#(0,3),(0,1),(0,5);:_get;1B*2;(0,3);;";
		const DemanglerFunctions demangler{nullptr, demangle_opname};
		// The bracket of the function list is left open, so that a case can either close it or add
		// get to it.
		const char* const special =
			"functions[function('C' ctor_or_dtor special){builtin VOID} parameters[pointer{type_name this 'C' (0,3) file=7}], "
			"function('~C' ctor_or_dtor special){builtin VOID} parameters[pointer{type_name this 'C' (0,3) file=7}], "
			"function('operator=' special){pointer{type_name this 'C' (0,3) file=7}} parameters[pointer{type_name this 'C' (0,3) "
			"file=7}]";
		const std::string fields = "struct(bits=32) fields[type_name('x' @0 bits=32) reference 'int' (0,1) file=7]";
		struct Case
		{
			std::string text;
			u32 flags;
			std::string expected;
		};
		// With KEEP_MANGLED_NAMES the name __as is not turned into operator=, so that function no
		// longer counts as special. It then acts as the ordinary function that keeps the whole
		// set, without KEEP_SPECIAL_MEMBER_FUNCTIONS being given.
		const Case cases[] = {
			{class_c + ";", 0, fields},
			{class_c + ";", KEEP_SPECIAL_MEMBER_FUNCTIONS, fields + " " + special + "]"},
			{class_c + get + ";", 0,
				fields + " " + special +
					", function('get' protected){type_name reference 'int' (0,1) file=7} parameters[pointer{type_name this 'C' "
					"(0,3) file=7}] "
					"modifier=2 vtable=2]"},
			{class_c + get + ";", SKIP_MEMBER_FUNCTIONS, fields},
			// Without the demangler's help the assignment's mangled name stays, and is not special.
			{class_c + ";", KEEP_MANGLED_NAMES,
				fields +
					" functions[function('C' ctor_or_dtor special){builtin VOID} parameters[pointer{type_name this 'C' (0,3) "
					"file=7}], "
					"function('~C' ctor_or_dtor special){builtin VOID} parameters[pointer{type_name this 'C' (0,3) file=7}], "
					"function('__as'){pointer{type_name this 'C' (0,3) file=7}} parameters[pointer{type_name this 'C' (0,3) "
					"file=7}]]"},
		};
		for (const Case& c : cases)
		{
			const Unit unit({INT, VOID, c.text});
			ASSERT_EQ(unit.symbols.size(), 3u) << c.text;
			// Strict checks are added to the flags of every case, so an unresolved type number
			// would fail the test and not alter the dump.
			Result<std::unique_ptr<ast::Node>> node =
				convert(unit, unit.symbols[2], DATA_TYPE, STRICT_CHECKS | c.flags, demangler);
			ASSERT_TRUE(node.success()) << node.error().message;
			EXPECT_EQ(dump(**node), c.expected) << c.flags;
		}
	}

	// The repeated class has a number of its own, (0,6), and no name, so it cannot be recognised
	// by its number (0,3). It is matched against the outer class after the conversion.
	TEST_F(StabsToAst, AClassWrittenAgainAsAParametersPointeeBecomesItsName)
	{
		// The compiler repeats the class in full as the pointee of its member function's parameter.
		const Unit unit({INT, VOID,
			"C:T(0,3)=s4x:(0,1),0,32;"
			"set::(0,4)=#(0,3),(0,2),(0,7)=*(0,8)=s8y:(0,1),0,32;;,(0,5)=*(0,6)=s4x:(0,1),0,32;set::(0,4):_set;2A.;;;:_set;2A.;"
			";"});
		ASSERT_EQ(unit.symbols.size(), 3u);
		Result<std::unique_ptr<ast::Node>> node = convert(unit, unit.symbols[2], DATA_TYPE, STRICT_CHECKS);
		ASSERT_TRUE(node.success()) << node.error().message;
		ast::StructOrUnion& outer = (*node)->as<ast::StructOrUnion>();
		// Changes the tree in place. The name, number and file handed in here are what the
		// replacing type_name node shows in the last expectation: 'C' (0,3) file=7.
		fix_recursively_emitted_structures(outer, "C", StabsTypeNumber{0, 3}, SourceFileHandle(FILE_HANDLE));
		ASSERT_EQ(outer.member_functions.size(), 1u);
		const ast::Function& set = outer.member_functions[0]->as<ast::Function>();
		ASSERT_EQ(set.parameters->size(), 2u);
		// A pointee with other counts is another struct and stays.
		EXPECT_EQ(dump(*(*set.parameters)[0]),
			"pointer{struct(bits=64) fields[type_name('y' @0 bits=32) reference 'int' (0,1) file=7]}");
		EXPECT_EQ(dump(*(*set.parameters)[1]), "pointer{type_name reference 'C' (0,3) file=7}");
	}
} // namespace
