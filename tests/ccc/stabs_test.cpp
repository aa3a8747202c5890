/*
 * Feeds STABS symbol texts to the parser and compares what comes back with exact expectations. A
 * parsed tree is first turned into one line of text: dump writes a type's number, name and flags,
 * dump_definition adds what it is defined as, and both it and dump_struct call dump again for the
 * children. The parse functions advance the pointer they are given, so tests hand over a local
 * copy and then check where it stopped. Further tests cover the collecting of numbered types, a
 * fixture of compiler-written strings, and deep nesting on threads with a chosen stack size.
 */
#include "ccc/stabs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <string>

namespace
{
	using namespace ccc;
	using Sou = StabsStructOrUnionType;

	// A canonical text of a parsed tree: "(file,type)", the name in quotes, "!td" for a typedef and
	// "!root" for a symbol's own type, then "=" and the definition with its children in braces.
	std::string dump(const StabsType* type);

	// Gives the suffix written after a field, base or member function. NONE adds nothing, so a
	// member with no visibility of its own reads as "a:(0,1)@0,32".
	std::string visibility_text(Sou::Visibility visibility)
	{
		switch (visibility)
		{
			case Sou::Visibility::NONE: return "";
			case Sou::Visibility::PRIVATE: return "/private";
			case Sou::Visibility::PROTECTED: return "/protected";
			case Sou::Visibility::PUBLIC: return "/public";
			case Sou::Visibility::PUBLIC_OPTIMIZED_OUT: return "/optimised-out";
		}
		// Reached if the value matches none of the enumerators; the odd suffix then shows up as a
		// mismatch in the compared tree.
		return "/?";
	}

	// Writes the size, then bases, fields, member function sets and the first base class, in that
	// fixed order. The expected trees are compared as whole strings, so a change of order or
	// spacing here means rewriting them.
	std::string dump_struct(const Sou& type)
	{
		std::ostringstream out;
		out << type.size;
		// Example: in "!2,020,(0,2);1016,(0,3);" the 2 is the number of bases. "020" reads as not
		// virtual, visibility 2, offset 0 and prints "base/public@0:(0,2)"; "1016" reads as
		// virtual, visibility 0, offset 16 and prints "base(virtual)/private@16:(0,3)".
		for (const Sou::BaseClass& base : type.base_classes)
			out << " base" << (base.is_virtual ? "(virtual)" : "") << visibility_text(base.visibility) << "@" << base.offset
				<< ":" << dump(base.type.get());
		for (const Sou::Field& field : type.fields)
		{
			// A static field has a name to print in place of a position: "s:/1(0,5):_s;" gives
			// "s/protected:(0,5) static _s". Other fields end in offset and size in bits, and
			// "$vf:(0,4),32;", which gives no size, ends in "@32,0".
			out << " " << field.name << visibility_text(field.visibility) << ":" << dump(field.type.get());
			if (field.is_static)
				out << " static " << field.type_name;
			else
				out << "@" << field.offset_bits << "," << field.size_bits;
		}
		for (const Sou::MemberFunctionSet& set : type.member_functions)
		{
			out << " " << set.name << "::[";
			for (const Sou::MemberFunction& function : set.overloads)
			{
				out << dump(function.type.get()) << visibility_text(function.visibility);
				// The two qualifiers are tested apart because one letter can set both: modifier B
				// gives " const" alone, D gives " const volatile".
				if (function.is_const)
					out << " const";
				if (function.is_volatile)
					out << " volatile";
				if (function.modifier == Sou::MemberFunctionModifier::STATIC)
					out << " static";
				// The vtable index and the class type are printed for virtual functions alone:
				// "2A*3;(0,5);" becomes "/public virtual#3 from (0,5)".
				if (function.modifier == Sou::MemberFunctionModifier::VIRTUAL)
					out << " virtual#" << function.vtable_index << " from " << dump(function.virtual_type.get());
				out << ";";
			}
			out << "]";
		}
		// Comes from a suffix after the struct's own text: "~%(0,7);" gives "first-base:(0,7)".
		// Without the suffix nothing is printed.
		if (type.first_base_class)
			out << " first-base:" << dump(type.first_base_class.get());
		return out.str();
	}

	// The descriptor must be set, since it is dereferenced unchecked; dump tests it before
	// calling. Each case must also ask as<> for the type that belongs to its descriptor, because a
	// mismatch aborts the program, as the death test at the end shows.
	std::string dump_definition(const StabsType& type)
	{
		std::ostringstream out;
		switch (*type.descriptor)
		{
			// The inner type holds a number without a definition, so "void:t(0,20)=(0,20)", a type
			// defined as itself, prints "ref{(0,20)}" and the recursion ends there.
			case StabsTypeDescriptor::TYPE_REFERENCE:
				out << "ref{" << dump(type.as<StabsTypeReferenceType>().type.get()) << "}";
				break;
			case StabsTypeDescriptor::ARRAY:
				out << "array{" << dump(type.as<StabsArrayType>().index_type.get()) << " of "
					<< dump(type.as<StabsArrayType>().element_type.get()) << "}";
				break;
			case StabsTypeDescriptor::ENUM:
				out << "enum{";
				// The pairs hold the value first but are printed name first, as the text has them:
				// "eA:1,B:-2,;" gives "A=1;B=-2;".
				for (const auto& [value, name] : type.as<StabsEnumType>().fields)
					out << name << "=" << value << ";";
				out << "}";
				break;
			case StabsTypeDescriptor::FUNCTION:
				out << "function{" << dump(type.as<StabsFunctionType>().return_type.get()) << "}";
				break;
			case StabsTypeDescriptor::CONST_QUALIFIER:
				out << "const{" << dump(type.as<StabsConstQualifierType>().type.get()) << "}";
				break;
			case StabsTypeDescriptor::VOLATILE_QUALIFIER:
				out << "volatile{" << dump(type.as<StabsVolatileQualifierType>().type.get()) << "}";
				break;
			case StabsTypeDescriptor::RANGE:
			{
				const StabsRangeType& range = type.as<StabsRangeType>();
				out << "range{" << dump(range.type.get()) << " " << range.low << ".." << range.high << "}";
				break;
			}
			case StabsTypeDescriptor::STRUCT: out << "struct{" << dump_struct(type.as<StabsStructType>()) << "}"; break;
			case StabsTypeDescriptor::UNION: out << "union{" << dump_struct(type.as<StabsUnionType>()) << "}"; break;
			// The kind is printed as its number: "xs" gives 0 and "xu" gives 1.
			case StabsTypeDescriptor::CROSS_REFERENCE:
				out << "xref{" << type.as<StabsCrossReferenceType>().type << " " << type.as<StabsCrossReferenceType>().identifier
					<< "}";
				break;
			case StabsTypeDescriptor::FLOATING_POINT_BUILTIN:
				out << "float{" << type.as<StabsFloatingPointBuiltInType>().fpclass << ","
					<< type.as<StabsFloatingPointBuiltInType>().bytes << "}";
				break;
			case StabsTypeDescriptor::METHOD:
			{
				const StabsMethodType& method = type.as<StabsMethodType>();
				out << "method{" << dump(method.return_type.get());
				// class_type is an optional that holds a pointer, hence the arrow before get().
				// The "##" form names no class, so "##(0,3);" prints "method{(0,3)}" without an "
				// of " part.
				if (method.class_type)
					out << " of " << dump(method.class_type->get());
				for (const auto& parameter : method.parameter_types)
					out << " , " << dump(parameter.get());
				out << "}";
				break;
			}
			case StabsTypeDescriptor::REFERENCE:
				out << "reference{" << dump(type.as<StabsReferenceType>().value_type.get()) << "}";
				break;
			case StabsTypeDescriptor::POINTER:
				out << "pointer{" << dump(type.as<StabsPointerType>().value_type.get()) << "}";
				break;
			// Text starting with '@' leads to two descriptors. "@s64;(0,3)" is this one, while
			// "@(0,4),(0,5)" is a pointer to data member.
			case StabsTypeDescriptor::TYPE_ATTRIBUTE:
				out << "size-attribute{" << type.as<StabsSizeTypeAttributeType>().size_bits << " "
					<< dump(type.as<StabsSizeTypeAttributeType>().type.get()) << "}";
				break;
			case StabsTypeDescriptor::POINTER_TO_DATA_MEMBER:
				out << "member-pointer{" << dump(type.as<StabsPointerToDataMemberType>().class_type.get()) << " "
					<< dump(type.as<StabsPointerToDataMemberType>().member_type.get()) << "}";
				break;
			case StabsTypeDescriptor::BUILTIN: out << "builtin{" << type.as<StabsBuiltInType>().type_id << "}"; break;
		}
		return out.str();
	}

	// A null child prints as "null", so callers pass children on without checking them. A type
	// that was given no number shows as (-1,-1), and one that is merely referred to has no
	// descriptor and stops after its number and flags.
	std::string dump(const StabsType* type)
	{
		if (!type)
			return "null";
		std::ostringstream out;
		out << "(" << type->type_number.file << "," << type->type_number.type << ")";
		if (type->name)
			out << "'" << *type->name << "'";
		if (type->is_typedef)
			out << "!td";
		if (type->is_root)
			out << "!root";
		if (type->descriptor)
			out << "=" << dump_definition(*type);
		return out.str();
	}

	std::string dump(const StabsSymbol& symbol)
	{
		// The descriptor's value is the letter from the text, or '_' when the text has none, as in
		// "x:(0,1)". Building a string from it first makes the + signs join text instead of adding
		// to a char.
		return std::string(1, static_cast<char>(symbol.descriptor)) + " " + symbol.name + " " + dump(symbol.type.get());
	}

	struct ParseCase
	{
		const char* text;
		const char* tree;
		const char* rest; // what the parse leaves of the text
	};

	TEST(StabsParser, SymbolsParseIntoTheTreesTheyWrite)
	{
		// A number without brackets gets file -1, so "t1" is (-1,1). Both 't' and 'T' give the
		// type the symbol's name, but only 't' adds "!td"; with neither, a cross reference
		// supplies its own identifier as the name. Suffixes such as ",inner,outer" and
		// ";l(#12,#34)" are consumed without a trace in the tree.
		const ParseCase cases[] = {
			{"x:(0,1)", "_ x (0,1)!root", ""},
			{"int:t1=r1;-2147483648;2147483647;", "t int (-1,1)'int'!td!root=range{(-1,1) -2147483648..2147483647}", ""},
			{"void:t(0,20)=(0,20)", "t void (0,20)'void'!td!root=ref{(0,20)}", ""},
			{"Foo:Tt(0,5)=s4a:(0,1),0,32;;", "T Foo (0,5)'Foo'!root=struct{4 a:(0,1)@0,32}", ""},
			{"inner:f(0,1),inner,outer", "f inner (0,1)!root", ""},
			{"s:T(0,1)=s4;;~%(0,7);", "T s (0,1)'s'!root=struct{4 first-base:(0,7)}", ""},
			{"v:(0,1);l(#12,#34)", "_ v (0,1)!root", ""},
			{"x:T(0,3)=xsFoo<int,Bar::Baz>:", "T x (0,3)'x'!root=xref{0 Foo<int,Bar::Baz>}", ""},
			{"x:T(0,3)=xsOp'<'x:", "T x (0,3)'x'!root=xref{0 Op'<'x}", ""},
			{"q:(0,3)=xuQ''''r:", "_ q (0,3)'Q''''r'!root=xref{1 Q''''r}", ""},
			{"e:T(0,2)=e;", "T e (0,2)'e'!root=enum{}", ""},
			{"e:T(0,2)=eA:1,B:-2,;", "T e (0,2)'e'!root=enum{A=1;B=-2;}", ""},
			{"a:(1,2)=@s64;(0,3)", "_ a (1,2)!root=size-attribute{64 (0,3)}", ""},
			{"a:(1,2)=@(0,4),(0,5)", "_ a (1,2)!root=member-pointer{(0,4) (0,5)}", ""},
			{"f:G(0,1)=R1;4;0;", "G f (0,1)!root=float{1,4}", ""},
			{"p:p(0,1)=*(0,2)=k(0,3)", "p p (0,1)!root=pointer{(0,2)=const{(0,3)}}", ""},
			{"r:r(0,1)=&(0,2)=B(0,3)", "r r (0,1)!root=reference{(0,2)=volatile{(0,3)}}", ""},
			{"g:G(0,1)=ar(0,2);0;3;(0,3)", "G g (0,1)!root=array{(-1,-1)=range{(0,2) 0..3} of (0,3)}", ""},
			{"fp:G(0,1)=*(0,2)=f(0,3)", "G fp (0,1)!root=pointer{(0,2)=function{(0,3)}}", ""},
			{"m:(0,1)=#(0,2),(0,3),(0,4),(0,5);", "_ m (0,1)!root=method{(0,3) of (0,2) , (0,4) , (0,5)}", ""},
			{"m:(0,1)=##(0,3);", "_ m (0,1)!root=method{(0,3)}", ""},
			{"h:(0,1)=\xef(0,2)", "_ h (0,1)!root=ref{(0,2)}", ""},
			// A field list ends where "name::" starts the member functions.
			{"C:T(0,1)=s8x:(0,2),0,32;get::(0,3):_phys;2A.;;", "T C (0,1)'C'!root=struct{8 x:(0,2)@0,32 get::[(0,3)/public;]}",
				""},
			{"C:T(0,1)=s4;f::(0,9):_phys;2A*3;(0,5);;;", "T C (0,1)'C'!root=struct{4 f::[(0,9)/public virtual#3 from (0,5);]}",
				""},
			{"C:T(0,1)=s4;f::(0,9):_p;1B?(0,9):_q;0D.;;",
				"T C (0,1)'C'!root=struct{4 f::[(0,9)/protected const static;(0,9)/private const volatile;]}", ""},
			{"D:T(0,1)=s8!2,020,(0,2);1016,(0,3);$vf:(0,4),32;s:/1(0,5):_s;;",
				"T D (0,1)'D'!root=struct{8 base/public@0:(0,2) base(virtual)/private@16:(0,3) $vf:(0,4)@32,0 s/protected:(0,5) static _s}",
				""},
			{"U:T(0,1)=u4i:(0,2),0,32;f:(0,3),0,32;;", "T U (0,1)'U'!root=union{4 i:(0,2)@0,32 f:(0,3)@0,32}", ""},
			// What follows a symbol's text is left for the caller.
			{"x:(0,1)tail", "_ x (0,1)!root", "tail"},
		};
		for (const ParseCase& c : cases)
		{
			const char* input = c.text;
			Result<StabsSymbol> symbol = parse_stabs_symbol(input);
			// Stops the test at the first failure, because the next line reads the symbol, which
			// exists on success alone.
			ASSERT_TRUE(symbol.success()) << c.text << ": " << symbol.error().message;
			EXPECT_EQ(dump(*symbol), c.tree) << c.text;
			EXPECT_STREQ(input, c.rest) << c.text;
		}
	}

	struct ErrorCase
	{
		std::string text;
		// A std::string, not a char pointer, because some messages quote the character found at
		// the end of the text, which is a zero byte. Those literals carry the s suffix; without it
		// the expected message would be cut short at that byte.
		std::string message;
		// Counted in bytes from the start of text. "x:Q(0,1)" stops at 2, on the bad letter
		// itself, while "abc" stops at 3, its end, because the missing ':' was searched for all
		// the way.
		size_t position; // where the parse stopped
	};

	TEST(StabsParser, EachMalformedTextFailsWithItsMessageWhereTheFaultIs)
	{
		using namespace std::string_literals;
		// The two prefixes are valid so far, 12 and 23 characters long, and the cases built on
		// them add their position to size(). A prefix can then change without every position being
		// counted again.
		const std::string sou = "x:T(0,1)=s4;";
		const std::string overload = sou + "f::(0,2):p;";
		const ErrorCase cases[] = {
			{"x:", "Unexpected end of input.", 2},
			{"x:T", "Unexpected end of input.", 3},
			{"x:(0,1)=", "Unexpected end of input.", 8},
			{"x:Q(0,1)", "Invalid symbol descriptor 'Q'.", 2},
			{"abc", STAB_TRUNCATED_ERROR_MESSAGE, 3},
			{"x:T(0,1)=xsOp'<", STAB_TRUNCATED_ERROR_MESSAGE, 15},
			{"f:F(0,1),inner", "Expected ',' in nested function suffix, got '\0' (00)"s, 14},
			{"s:T(0,1)=s4;;~%(0,2)x", "Expected ';' in first base class suffix, got 'x' (78)", 20},
			{"x:(0,1);l(5", "Expected '#' in live range suffix, got '5' (35)", 10},
			{"x:(0,1);lx", "Expected '(' in live range suffix, got 'x' (78)", 9},
			{"x:(0,1);l(#,", "Failed to parse live range suffix.", 11},
			{"x:(0,1);l(#1,#)", "Failed to parse live range suffix.", 14},
			{"x:(0,1);l(#1,#2", "Expected ')' in live range suffix, got '\0' (00)"s, 15},
			{"x:(,1)", "Failed to parse type number (file index).", 3},
			{"x:(1,)", "Failed to parse type number (type index).", 5},
			{"x:(1;", "Expected ',' in type number, got ';' (3b)", 4},
			{"x:(1,2;", "Expected ')' in type number, got ';' (3b)", 6},
			{"x:(0,1)=Q", "Invalid type descriptor 'Q' (51).", 8},
			{"x:(0,1)=#(0,2);", "Expected ',' in method, got ';' (3b)", 14},
			{"x:(0,1)=-;", "Failed to parse built-in.", 9},
			{"x:(0,1)=-16,", "Expected ';' in builtin, got ',' (2c)", 11},
			{"x:(0,1)=@(0,2);", "Expected ',' in pointer to non-static data member, got ';' (3b)", 14},
			{"x:(0,1)=@s;", "Failed to parse type attribute.", 10},
			{"x:(0,1)=@s64,", "Expected ';' in type attribute, got ',' (2c)", 12},
			{"x:(0,1)=@q", "Weird value following '@' type descriptor.", 9},
			{"x:(0,1)=R;", "Failed to parse floating point built-in class.", 9},
			{"x:(0,1)=R1,", "Expected ';' in floating point builtin, got ',' (2c)", 10},
			{"x:(0,1)=R1;;", "Failed to parse floating point built-in.", 11},
			{"x:(0,1)=R1;4;;", "Failed to parse floating point built-in.", 13},
			{"x:(0,1)=eA", "Failed to parse enum field name.", 10},
			{"x:(0,1)=eA:,", "Failed to parse enum value.", 11},
			{"x:(0,1)=eA:1;", "Expected ',' in enum, got ';' (3b)", 12},
			{"x:(0,1)=r(0,1),", "Expected ';' in range type descriptor, got ',' (2c)", 14},
			{"x:(0,1)=r(0,1);5", "Failed to parse low part of range.", 16},
			{"x:(0,1)=r(0,1);0;5", "Failed to parse high part of range.", 18},
			{"x:T(0,1)=s;", "Failed to parse struct size.", 10},
			{"x:T(0,1)=s4!,", "Failed to parse base class count.", 12},
			{"x:T(0,1)=s4!1;", "Expected ',' in base class section, got ';' (3b)", 13},
			{"x:T(0,1)=s4!1,2", "Failed to parse base class (virtual character).", 14},
			{"x:T(0,1)=s4!1,05", "Failed to parse visibility character.", 15},
			{"x:T(0,1)=s4!1,02,", "Failed to parse base class offset.", 16},
			{"x:T(0,1)=s4!1,020;", "Expected ',' in base class section, got ';' (3b)", 17},
			{"x:T(0,1)=s4!1,020,(0,2),", "Expected ';' in base class section, got ',' (2c)", 23},
			{"x:(0,1)=x", "Failed to parse cross reference type.", 9},
			{"x:(0,1)=xq", "Invalid cross reference type 'q'.", 9},
			{"x:T(0,1)=s4$vf:(0,2);", "Expected ',' in field type, got ';' (3b)", 20},
			{"x:T(0,1)=s4$vf:(0,2),;", "Failed to parse field offset.", 21},
			{"x:T(0,1)=s4$vf:(0,2),0,", "Expected ';' in field offset, got ',' (2c)", 22},
			{"x:T(0,1)=s4a:(0,2),;", "Failed to parse field offset.", 19},
			{"x:T(0,1)=s4a:(0,2),0;", "Expected ',' in field offset, got ';' (3b)", 20},
			{"x:T(0,1)=s4a:(0,2),0,;", "Failed to parse field size.", 21},
			{"x:T(0,1)=s4a:(0,2),0,32,", "Expected ';' in field size, got ',' (2c)", 23},
			{"x:T(0,1)=s4a:(0,2):foo", "Failed to parse static field type name.", 22},
			{"x:T(0,1)=s4a:(0,2);", "Expected ':' or ',', got ';' (3b).", 18},
			{"x:T(0,1)=s4a:/5(0,2),0,32;", "Failed to parse visibility character.", 14},
			{sou + "f", "Failed to parse member function name.", sou.size() + 1},
			{sou + "f:x", "Expected ':' in member function, got 'x' (78)", sou.size() + 2},
			{sou + "f::(0,2);", "Expected ':' in member function, got ';' (3b)", sou.size() + 8},
			{sou + "f::(0,2):phys", "Invalid member function identifier.", sou.size() + 13},
			{overload + "5", "Failed to parse visibility character.", overload.size()},
			{overload + "2", "Failed to parse member function modifiers.", overload.size() + 1},
			{overload + "2Z", "Invalid member function modifiers.", overload.size() + 1},
			{overload + "2A", "Failed to parse member function type.", overload.size() + 2},
			{overload + "2A!", "Invalid member function type.", overload.size() + 2},
			{overload + "2A*;", "Failed to parse vtable index.", overload.size() + 3},
			{overload + "2A*3,", "Expected ';' in virtual member function, got ',' (2c)", overload.size() + 4},
			{overload + "2A*3;(0,5),", "Expected ';' in virtual member function, got ',' (2c)", overload.size() + 10},
		};
		for (const ErrorCase& c : cases)
		{
			const char* input = c.text.c_str();
			Result<StabsSymbol> symbol = parse_stabs_symbol(input);
			ASSERT_FALSE(symbol.success()) << c.text;
			EXPECT_EQ(symbol.error().message, c.message) << c.text;
			EXPECT_STREQ(symbol.error().source_file, "ccc/stabs.cpp");
			// input still points into the buffer of c.text, so the difference is the number of
			// characters consumed.
			EXPECT_EQ(static_cast<size_t>(input - c.text.c_str()), c.position) << c.text;
		}
	}

	TEST(StabsParser, ATypeWithoutANumberStartsAtItsDescriptor)
	{
		// The minus sign is the descriptor of a built-in and not part of its number, so the type
		// id is 16.
		const char* text = "-16;rest";
		Result<std::unique_ptr<StabsType>> type = parse_top_level_stabs_type(text);
		ASSERT_TRUE(type.success()) << type.error().message;
		EXPECT_EQ(dump(type->get()), "(-1,-1)=builtin{16}");
		EXPECT_STREQ(text, "rest");
	}

	TEST(StabsParser, NumbersAndIdentifiersReadAsTheirOwnReaders)
	{
		const char* text = " -12x";
		EXPECT_EQ(parse_number_s64(text), -12);
		EXPECT_STREQ(text, "x");
		// A failed read returns nullopt and leaves the pointer where it was, so the caller can
		// report that position.
		EXPECT_EQ(parse_number_s64(text), std::nullopt);
		EXPECT_STREQ(text, "x");

		// 4294967297 is 2^32 + 1, so 1 is what remains; a number too wide is cut down and not
		// refused.
		const char* wide = "4294967297;";
		EXPECT_EQ(parse_number_s32(wide), 1); // the low 32 bits

		const char* name = "abc;def";
		// The terminator is not consumed: the pointer stops on it, and the caller has to step over
		// it. If it never comes, as with "abc" below, there is no identifier at all.
		EXPECT_EQ(parse_stabs_identifier(name, ';'), "abc");
		EXPECT_STREQ(name, ";def");
		const char* open = "abc";
		EXPECT_EQ(parse_stabs_identifier(open, ';'), std::nullopt);
	}

	TEST(StabsParser, EnumerationKeepsTheFirstDefinitionOfEachNumberInChildOrder)
	{
		// (0,2) is defined twice; the plain reference to (0,9) and the unnumbered range never enter.
		const char* text = "C:T(0,1)=s8!1,000,(0,2)=s4;;;a:(0,2)=s4;;,0,32;b:(0,3)=a(0,4)=r(0,4);0;3;(0,9),32,32;"
						   "f::(0,5)=#(0,1),(0,6)=*(0,1),(0,7)=k(0,6);:_p;2A*1;(0,8)=s0;;;;;~%(0,10)=s0;;;";
		Result<StabsSymbol> symbol = parse_stabs_symbol(text);
		ASSERT_TRUE(symbol.success()) << symbol.error().message;
		ASSERT_STREQ(text, "");

		std::map<StabsTypeNumber, const StabsType*> numbered;
		// The map receives plain pointers into the tree, so it must not be used after symbol is
		// gone.
		symbol->type->enumerate_numbered_types(numbered);

		std::vector<s32> numbers;
		for (const auto& [number, type] : numbered)
		{
			EXPECT_EQ(number.file, 0);
			EXPECT_TRUE(type->descriptor.has_value());
			numbers.push_back(number.type);
		}
		// The map yields its keys sorted, so this shows which numbers entered but not when. The
		// order matters for (0,2), and the pointer comparison below settles it. The 7 and 6 come
		// from the method's parameter and return type, 8 from the virtual function's class and 10
		// from the first base class.
		EXPECT_EQ(numbers, (std::vector<s32>{1, 2, 3, 4, 5, 6, 7, 8, 10}));

		const Sou& outer = symbol->type->as<StabsStructType>();
		EXPECT_EQ(numbered.at({0, 2}), outer.base_classes.at(0).type.get()); // the base class comes first
		EXPECT_EQ(numbered.at({0, 1}), symbol->type.get());
	}

	std::vector<std::string> read_fixture()
	{
		// A file that cannot be opened gives an empty list and no error here; the caller's check
		// on the number of lines catches it.
		std::ifstream file(CCC_STABS_FIXTURE);
		std::vector<std::string> lines;
		std::string line;
		while (std::getline(file, line))
		{
			if (!line.empty() && line[0] != '#')
				lines.push_back(line);
		}
		return lines;
	}

	TEST(StabsParser, EveryStringACompilerWroteParsesInFull)
	{
		const std::vector<std::string> strings = read_fixture();
		ASSERT_GT(strings.size(), 40u);
		// Counted apart from the lines, since lines without a colon are skipped; without this
		// count the test could pass having parsed next to nothing.
		size_t symbols = 0;
		for (const std::string& text : strings)
		{
			// Source file names and the compiler's marker carry no type.
			if (text.find(':') == std::string::npos)
				continue;
			const char* input = text.c_str();
			Result<StabsSymbol> symbol = parse_stabs_symbol(input);
			ASSERT_TRUE(symbol.success()) << text << ": " << symbol.error().message;
			EXPECT_STREQ(input, "") << text;
			symbols++;
		}
		EXPECT_GT(symbols, 40u);
	}

	struct DeepCase
	{
		std::string text;
		// The thread overwrites this. Each test starts it at the opposite of what it expects, so a
		// thread that never ran fails the check.
		bool parsed;
		std::string message;
	};

	// Hands its outcome back through the argument instead of checking it here. The parsed symbol
	// is local, so taking the tree apart, which recurses as well, also happens on this thread's
	// stack.
	void* parse_on_thread(void* argument)
	{
		DeepCase& c = *static_cast<DeepCase*>(argument);
		const char* input = c.text.c_str();
		Result<StabsSymbol> symbol = parse_stabs_symbol(input);
		c.parsed = symbol.success();
		if (!c.parsed)
			c.message = symbol.error().message;
		return nullptr;
	}

	// The calling thread touches c again only after the join, so no lock is needed. A failing
	// ASSERT leaves this function but not the test that called it, which goes on to check c.
	// stack_size must be one the system accepts.
	void parse_on_stack_of(size_t stack_size, DeepCase& c)
	{
		pthread_attr_t attributes;
		pthread_attr_init(&attributes);
		ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_size), 0);
		pthread_t thread;
		ASSERT_EQ(pthread_create(&thread, &attributes, parse_on_thread, &c), 0);
		pthread_join(thread, nullptr);
		pthread_attr_destroy(&attributes);
	}

	TEST(StabsParser, ATypeNestedTooDeeplyFailsInsteadOfExhaustingTheStack)
	{
		// On a small stack, long before the depth bound.
		DeepCase stars{"x:G" + std::string(200000, '*') + "(0,1)", true, ""};
		// 256 KiB is 262144 bytes, less than two for each of the 200000 stars, so one call frame
		// per star could not fit.
		parse_on_stack_of(256 * 1024, stars);
		EXPECT_FALSE(stars.parsed);
		EXPECT_EQ(stars.message, "STABS type nested too deeply.");

		// Builds "x:(1,0)=(1,1)=...=(0,1)", where each number is defined as the next. This nests
		// through type definitions and not through pointers, so it covers another way to recurse.
		std::string nested = "x:";
		for (int i = 0; i < 100000; i++)
			nested += "(1," + std::to_string(i) + ")=";
		nested += "(0,1)";
		DeepCase definitions{nested, true, ""};
		parse_on_stack_of(256 * 1024, definitions);
		EXPECT_FALSE(definitions.parsed);
		EXPECT_EQ(definitions.message, "STABS type nested too deeply.");

		// On a large stack, at the depth bound: the symbol's own type and its pointers make the levels.
		DeepCase at_bound{"x:G" + std::string(MAX_STABS_TYPE_DEPTH - 1, '*') + "(0,1)", false, ""};
		// The message is the same whether the stack or the depth bound ends the parse. On a small
		// stack this text could be refused too early, and the longer one below could fail for the
		// wrong reason.
		parse_on_stack_of(64 * 1024 * 1024, at_bound);
		EXPECT_TRUE(at_bound.parsed) << at_bound.message;
		// One star more than the accepted text, so the pair pins the bound to the exact level.
		DeepCase past_bound{"x:G" + std::string(MAX_STABS_TYPE_DEPTH, '*') + "(0,1)", true, ""};
		parse_on_stack_of(64 * 1024 * 1024, past_bound);
		EXPECT_FALSE(past_bound.parsed);
		EXPECT_EQ(past_bound.message, "STABS type nested too deeply.");
	}

	// GoogleTest runs suites whose names end in DeathTest before the others, which matters here
	// because another test starts threads.
	TEST(StabsParserDeathTest, AsOfTheWrongKindIsABrokenInvariant)
	{
		const char* text = "x:(0,1)=*(0,2)";
		Result<StabsSymbol> symbol = parse_stabs_symbol(text);
		ASSERT_TRUE(symbol.success());
		// The statement runs in a child process, and the pattern is looked for in what that
		// process writes to stderr. It quotes the failed condition, so rewording that condition in
		// as<> breaks this test.
		EXPECT_DEATH((void)symbol->type->as<StabsStructType>(), "descriptor == SubType::DESCRIPTOR");
	}
} // namespace
