/*
 * Turns the text of one debug symbol into a tree of type objects by recursive descent. Each reader
 * takes the text as a cursor passed by reference and moves it past what it has consumed, and a
 * failure travels straight up through the macros to the outermost caller. parse_stabs_symbol reads
 * the name and descriptor letter, after which parse_stabs_type and parse_type_definition call each
 * other, by way of the readers for each kind, wherever a type contains another. The nesting depth,
 * counted per thread, is state those nested calls share. Once a tree exists, the
 * enumerate_numbered_types methods walk it to index its numbered definitions.
 */
#include "ccc/stabs.h"

#include <cstdint>
#include <cstdlib>
#include <pthread.h>

namespace ccc
{
	const char* const STAB_TRUNCATED_ERROR_MESSAGE = "STABS symbol truncated. This was probably caused by a GCC bug. "
													 "Other symbols from the same translation unit may also be invalid.";

	static const char* const STABS_SOURCE = "ccc/stabs.cpp";

// __LINE__ expands where the macro is used, so an error carries the line of the check that failed.
// For a mismatched character that is the line inside expect_char, whatever reader asked for it.
#define STABS_ERROR(...) ::ccc::format_error(STABS_SOURCE, __LINE__, __VA_ARGS__)

// Returns the failure of a reader to the caller, converted to the caller's result type.
#define STABS_TRY(result)                                                                                                        \
	do                                                                                                                           \
	{                                                                                                                            \
		if (!(result).success())                                                                                                 \
			return result;                                                                                                       \
	} while (0)

	using TypePointer = std::unique_ptr<StabsType>;
	using Visibility = StabsStructOrUnionType::Visibility;

	// Declared ahead because the readers are mutually recursive: a struct has fields, a field has
	// a type, and that type may be another struct.
	static Result<TypePointer> parse_stabs_type(const char*& input);
	static Result<std::vector<StabsStructOrUnionType::Field>> parse_field_list(const char*& input);
	static Result<std::vector<StabsStructOrUnionType::MemberFunctionSet>> parse_member_functions(const char*& input);
	static Result<Visibility> parse_visibility_character(const char*& input);

	// Unlike isdigit, this can take a negative char, which bytes above 0x7f are where char is
	// signed. '-' is not a digit here, so a type that starts with it is read as a built-in
	// descriptor and not as a type number.
	static bool is_digit(char c)
	{
		return c >= '0' && c <= '9';
	}

	// Moves the cursor past one required character, or leaves it on the offending one. The end of
	// the text is an ordinary mismatch, because '\0' differs from the expected punctuation. The
	// subject is what tells the calling readers apart in the message.
	static Result<void> expect_char(const char*& input, char expected, const char* subject)
	{
		if (*input != expected)
			return STABS_ERROR("Expected '%c' in %s, got '%c' (%02hhx)", expected, subject, *input, *input);
		input++;
		return Result<void>();
	}

// Returns from the enclosing function on a mismatch, so it can stand only in functions whose
// result type can be built from a failed Result<void>. The do/while block keeps expect_result
// local, which lets one function use the macro many times.
#define STABS_EXPECT(input, expected, subject)                                                                                   \
	do                                                                                                                           \
	{                                                                                                                            \
		Result<void> expect_result = expect_char(input, expected, subject);                                                      \
		STABS_TRY(expect_result);                                                                                                \
	} while (0)

	// Reads a child type into destination, or passes the failure up.
#define STABS_READ_TYPE(destination, input)                                                                                      \
	do                                                                                                                           \
	{                                                                                                                            \
		Result<TypePointer> child = parse_stabs_type(input);                                                                     \
		STABS_TRY(child);                                                                                                        \
		destination = std::move(*child);                                                                                         \
	} while (0)

	// A symbol text comes from a file and could otherwise nest until the reading thread's stack runs
	// out: parse_stabs_type counts its depth on this thread and also stops while some stack is left, since
	// the reader may run on a thread with a small stack (or in an instrumented build with large frames).
	static thread_local int s_type_depth = 0;
	// With a stack whose lowest address is 0x10000000, reading stops once a frame lies below
	// 0x10010000. The frames of one nesting level, plus the error path, have to fit in this
	// reserve.
	constexpr uintptr_t STACK_HEADROOM = 64 * 1024;

	// The lowest usable address of this thread's stack, or 0 when the system does not say.
	static uintptr_t stack_low_bound()
	{
		// Both values are cached per thread, since every nested type asks for the bound. known is
		// set before the query, so a system that gives no answer is asked once and the bound stays
		// 0.
		static thread_local bool known = false;
		static thread_local uintptr_t low = 0;
		if (!known)
		{
			known = true;
#if defined(__APPLE__)
			// This call gives the high end of the stack, so the size is subtracted to reach the
			// low end. The other branch gets the low end directly.
			const uintptr_t top = reinterpret_cast<uintptr_t>(pthread_get_stackaddr_np(pthread_self()));
			low = top - pthread_get_stacksize_np(pthread_self());
#else
			pthread_attr_t attributes;
			if (pthread_getattr_np(pthread_self(), &attributes) == 0)
			{
				void* address = nullptr;
				size_t size = 0;
				if (pthread_attr_getstack(&attributes, &address, &size) == 0)
					low = reinterpret_cast<uintptr_t>(address);
				// Pairs with the successful pthread_getattr_np, whether or not the stack could be
				// read from the attributes.
				pthread_attr_destroy(&attributes);
			}
#endif
		}
		return low;
	}

	// Counts one level of parse_stabs_type for as long as the object lives. The destructor takes
	// the level back on every return path, including the early returns hidden in the macros;
	// otherwise one failed symbol would leave the count raised for the next symbol on this thread.
	struct TypeDepthGuard
	{
		TypeDepthGuard() { s_type_depth++; }
		~TypeDepthGuard() { s_type_depth--; }
		// A copy would run the destructor twice for a single increment and let the count drift
		// below the real depth.
		TypeDepthGuard(const TypeDepthGuard&) = delete;
		TypeDepthGuard& operator=(const TypeDepthGuard&) = delete;

		// The guard has already counted its own level, so the outermost type is level 1, level
		// 4096 is still read and level 4097 is refused. The limit also bounds the later recursion
		// over the tree, in enumerate_numbered_types and in the destructors.
		bool too_deep() const
		{
			if (s_type_depth > MAX_STABS_TYPE_DEPTH)
				return true;
			const uintptr_t low = stack_low_bound();
			// The stack grows downwards, so the current frame address falls towards the low bound
			// as nesting deepens. A bound of 0 means unknown and leaves the level count as the
			// sole limit.
			const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
			return low != 0 && here < low + STACK_HEADROOM;
		}
	};

	// Accepts exactly the values of StabsSymbolDescriptor. A letter added to the enum must be
	// added here too, or parse_stabs_symbol rejects it before its cast.
	static bool is_symbol_descriptor(char c)
	{
		switch (c)
		{
			case '_':
			case 'a':
			case 'f':
			case 'F':
			case 'G':
			case 'P':
			case 'p':
			case 'r':
			case 'S':
			case 't':
			case 'T':
			case 'V':
			case 'v': return true;
			default: return false;
		}
	}

	// For "Foo:T(1,2)=s4a:(0,1),0,32;;" this gives the name "Foo", the descriptor 'T' and a struct
	// numbered (1,2) of size 4 with one field "a". The end of the text is not checked on success:
	// the cursor shows the caller where reading stopped.
	Result<StabsSymbol> parse_stabs_symbol(const char*& input)
	{
		StabsSymbol symbol;

		// A plain search for ':' would cut a name such as "Foo<A::B>" at the scope operator, so
		// the reader that tracks template brackets is used.
		Result<std::string> name = parse_dodgy_stabs_identifier(input, ':');
		STABS_TRY(name);
		symbol.name = std::move(*name);

		STABS_EXPECT(input, ':', "identifier");
		if (*input == '\0')
			return STABS_ERROR("Unexpected end of input.");

		// A local variable has no letter: its type number follows the colon at once, as in
		// "i:(0,1)". The cursor stays put here because that character already belongs to the type.
		if (*input == '(' || is_digit(*input))
		{
			symbol.descriptor = StabsSymbolDescriptor::LOCAL_VARIABLE;
		}
		else
		{
			if (!is_symbol_descriptor(*input))
				return STABS_ERROR("Invalid symbol descriptor '%c'.", *input);
			// The enum values are the letters themselves, so the checked character converts
			// directly.
			symbol.descriptor = static_cast<StabsSymbolDescriptor>(*input);
			input++;
		}

		// A tag that is also a typedef is written "Tt".
		if (*input == 't')
			input++;
		if (*input == '\0')
			return STABS_ERROR("Unexpected end of input.");

		Result<TypePointer> type = parse_top_level_stabs_type(input);
		STABS_TRY(type);
		symbol.type = std::move(*type);

		const bool is_function = symbol.descriptor == StabsSymbolDescriptor::GLOBAL_FUNCTION ||
			symbol.descriptor == StabsSymbolDescriptor::LOCAL_FUNCTION;
		if (is_function && *input == ',')
		{
			// A nested function: ",inner,outer". Nothing of it is kept.
			input++;
			// In "f:f(0,1),inner,outer" this loop passes "inner" and the one after it passes
			// "outer". Here the second comma is required, so reaching the end of the text is an
			// error, while the outer name may end with the text.
			while (*input != ',')
			{
				if (*input == '\0')
					return STABS_ERROR("Expected '%c' in %s, got '%c' (%02hhx)", ',', "nested function suffix", *input, *input);
				input++;
			}
			input++;
			while (*input != ',' && *input != '\0')
				input++;
		}

		// Only tags and typedefs name their type. For a variable or function the symbol name
		// belongs to the symbol, and its type keeps whatever name its own text supplied.
		const bool is_type = symbol.descriptor == StabsSymbolDescriptor::ENUM_STRUCT_OR_TYPE_TAG ||
			symbol.descriptor == StabsSymbolDescriptor::TYPE_NAME;
		if (is_type)
			symbol.type->name = symbol.name;
		symbol.type->is_typedef = symbol.descriptor == StabsSymbolDescriptor::TYPE_NAME;
		// Marks the top of the tree. Types nested below keep the default false, since this is set
		// on the symbol's own type alone.
		symbol.type->is_root = true;

		return symbol;
	}

	// Reads a type plus the suffixes that can follow it at the outermost level. Nested types go
	// through parse_stabs_type, which leaves such suffixes unread.
	Result<TypePointer> parse_top_level_stabs_type(const char*& input)
	{
		Result<TypePointer> type = parse_stabs_type(input);
		STABS_TRY(type);

		// Reads "~%(1,2);" after a struct. Looking at input[1] stays inside the text, because the
		// && stops when input[0] is already the terminating '\0'.
		if ((*type)->descriptor == StabsTypeDescriptor::STRUCT && input[0] == '~' && input[1] == '%')
		{
			input += 2;
			STABS_READ_TYPE((*type)->as<StabsStructType>().first_base_class, input);
			STABS_EXPECT(input, ';', "first base class suffix");
		}

		// A live range ";l(#start,#end)": read and dropped.
		if (input[0] == ';' && input[1] == 'l')
		{
			input += 2;
			STABS_EXPECT(input, '(', "live range suffix");
			STABS_EXPECT(input, '#', "live range suffix");
			// The numbers are parsed to move the cursor and to reject malformed text; their values
			// are discarded.
			if (!parse_number_s64(input))
				return STABS_ERROR("Failed to parse live range suffix.");
			STABS_EXPECT(input, ',', "live range suffix");
			STABS_EXPECT(input, '#', "live range suffix");
			if (!parse_number_s32(input))
				return STABS_ERROR("Failed to parse live range suffix.");
			STABS_EXPECT(input, ')', "live range suffix");
		}

		return type;
	}

	// Accepts "(1,5)" as file 1, type 5, and a bare "5" as type 5 with file left at -1. The two
	// forms therefore never compare equal, even when the type index is the same.
	static Result<StabsTypeNumber> parse_type_number(const char*& input)
	{
		StabsTypeNumber number;
		if (*input == '(')
		{
			input++;
			std::optional<s32> file = parse_number_s32(input);
			if (!file)
				return STABS_ERROR("Failed to parse type number (file index).");
			STABS_EXPECT(input, ',', "type number");
			std::optional<s32> type = parse_number_s32(input);
			if (!type)
				return STABS_ERROR("Failed to parse type number (type index).");
			STABS_EXPECT(input, ')', "type number");
			number.file = *file;
			number.type = *type;
		}
		else
		{
			std::optional<s32> type = parse_number_s32(input);
			if (!type)
				return STABS_ERROR("Failed to parse type number (type index).");
			number.type = *type;
		}
		return number;
	}

	// Reads what follows the '#' descriptor, in a short or a full form. "#(1,2),(0,1),(1,3);" has
	// class (1,2), return type (0,1) and one parameter (1,3).
	static Result<TypePointer> parse_method_type(const char*& input, StabsTypeNumber number)
	{
		auto method = std::make_unique<StabsMethodType>(number);
		// A second '#' selects the short form, as in "##(0,1);". It states the return type alone,
		// so class_type stays empty and there are no parameters. Its closing ';' is optional.
		if (*input == '#')
		{
			input++;
			STABS_READ_TYPE(method->return_type, input);
			if (*input == ';')
				input++;
			return TypePointer(std::move(method));
		}

		TypePointer class_type;
		STABS_READ_TYPE(class_type, input);
		method->class_type = std::move(class_type);
		STABS_EXPECT(input, ',', "method");
		STABS_READ_TYPE(method->return_type, input);
		// Each pass takes one ",type" pair until ';'. The end of the text also closes the list
		// without an error.
		while (*input != '\0')
		{
			if (*input == ';')
			{
				input++;
				break;
			}
			STABS_EXPECT(input, ',', "method");
			TypePointer parameter;
			STABS_READ_TYPE(parameter, input);
			method->parameter_types.emplace_back(std::move(parameter));
		}
		return TypePointer(std::move(method));
	}

	// '@' introduces two unrelated constructs, told apart by the next character. A type number
	// starts a pointer to data member, "@(1,2),(0,1)" being a member of type (0,1) in class (1,2).
	// An 's' starts a size in bits applied to the type after it, so "@s8;-16;" is an 8-bit version
	// of built-in 16.
	static Result<TypePointer> parse_type_attribute(const char*& input, StabsTypeNumber number)
	{
		if (*input == '(' || is_digit(*input))
		{
			auto member_pointer = std::make_unique<StabsPointerToDataMemberType>(number);
			STABS_READ_TYPE(member_pointer->class_type, input);
			STABS_EXPECT(input, ',', "pointer to non-static data member");
			STABS_READ_TYPE(member_pointer->member_type, input);
			return TypePointer(std::move(member_pointer));
		}
		if (*input == 's')
		{
			input++;
			auto attribute = std::make_unique<StabsSizeTypeAttributeType>(number);
			std::optional<s64> size_bits = parse_number_s64(input);
			if (!size_bits)
				return STABS_ERROR("Failed to parse type attribute.");
			attribute->size_bits = *size_bits;
			STABS_EXPECT(input, ';', "type attribute");
			STABS_READ_TYPE(attribute->type, input);
			return TypePointer(std::move(attribute));
		}
		return STABS_ERROR("Weird value following '@' type descriptor.");
	}

	// Reads three numbers, each closed by ';'. "R1;8;0;" gives class 1 and 8 bytes; the third
	// number must be present but is not stored.
	static Result<TypePointer> parse_floating_point_builtin(const char*& input, StabsTypeNumber number)
	{
		auto builtin = std::make_unique<StabsFloatingPointBuiltInType>(number);
		std::optional<s32> fpclass = parse_number_s32(input);
		if (!fpclass)
			return STABS_ERROR("Failed to parse floating point built-in class.");
		builtin->fpclass = *fpclass;
		STABS_EXPECT(input, ';', "floating point builtin");
		std::optional<s32> bytes = parse_number_s32(input);
		if (!bytes)
			return STABS_ERROR("Failed to parse floating point built-in.");
		builtin->bytes = *bytes;
		STABS_EXPECT(input, ';', "floating point builtin");
		if (!parse_number_s32(input))
			return STABS_ERROR("Failed to parse floating point built-in.");
		STABS_EXPECT(input, ';', "floating point builtin");
		return TypePointer(std::move(builtin));
	}

	// Reads "name:value," entries up to a ';'. "eRED:0,BLUE:1,;" gives (0,"RED") and (1,"BLUE"),
	// and "e;" gives an enum without fields. The comma is required after the last entry too.
	static Result<TypePointer> parse_enum_type(const char*& input, StabsTypeNumber number)
	{
		auto enumeration = std::make_unique<StabsEnumType>(number);
		// The end of the text is not tested here: the name loop below meets the '\0' at once and
		// reports it.
		while (*input != ';')
		{
			const char* name_start = input;
			while (*input != ':')
			{
				if (*input == '\0')
					return STABS_ERROR("Failed to parse enum field name.");
				input++;
			}
			std::string name(name_start, input);
			input++;
			std::optional<s32> value = parse_number_s32(input);
			if (!value)
				return STABS_ERROR("Failed to parse enum value.");
			STABS_EXPECT(input, ',', "enum");
			enumeration->fields.emplace_back(*value, std::move(name));
		}
		input++;
		return TypePointer(std::move(enumeration));
	}

	// For "r(0,1);-128;127;" the range is over type (0,1) with the bounds "-128" and "127". The
	// inner type is often the very number being defined; without '=' it is just a reference, so
	// reading does not loop.
	static Result<TypePointer> parse_range_type(const char*& input, StabsTypeNumber number)
	{
		auto range = std::make_unique<StabsRangeType>(number);
		STABS_READ_TYPE(range->type, input);
		STABS_EXPECT(input, ';', "range type descriptor");
		// The bounds are taken as text up to ';' and are not converted, so a value too large for
		// s64 survives unchanged.
		std::optional<std::string> low = parse_stabs_identifier(input, ';');
		if (!low)
			return STABS_ERROR("Failed to parse low part of range.");
		range->low = std::move(*low);
		STABS_EXPECT(input, ';', "low range value");
		std::optional<std::string> high = parse_stabs_identifier(input, ';');
		if (!high)
			return STABS_ERROR("Failed to parse high part of range.");
		range->high = std::move(*high);
		STABS_EXPECT(input, ';', "high range value");
		return TypePointer(std::move(range));
	}

	// Reads the part after '!'. In "1,020,(1,3);" the count is 1, then '0' means not virtual, '2'
	// means public, the next "0" is the offset and (1,3) is the base type. A count of zero or less
	// adds no entries.
	static Result<void> parse_base_classes(const char*& input, StabsStructOrUnionType& type)
	{
		std::optional<s32> count = parse_number_s32(input);
		if (!count)
			return STABS_ERROR("Failed to parse base class count.");
		STABS_EXPECT(input, ',', "base class section");

		// The count comes from the file: nothing is sized from it, each entry is read or fails.
		for (s32 i = 0; i < *count; i++)
		{
			StabsStructOrUnionType::BaseClass base_class;
			// The virtual flag and the visibility are one character each with no separator, so
			// they must be taken singly before the offset is parsed as a number.
			if (*input != '0' && *input != '1')
				return STABS_ERROR("Failed to parse base class (virtual character).");
			base_class.is_virtual = *input == '1';
			input++;

			Result<Visibility> visibility = parse_visibility_character(input);
			STABS_TRY(visibility);
			base_class.visibility = *visibility;

			std::optional<s32> offset = parse_number_s32(input);
			if (!offset)
				return STABS_ERROR("Failed to parse base class offset.");
			base_class.offset = *offset;
			STABS_EXPECT(input, ',', "base class section");
			STABS_READ_TYPE(base_class.type, input);
			STABS_EXPECT(input, ';', "base class section");
			type.base_classes.emplace_back(std::move(base_class));
		}
		return Result<void>();
	}

	// Structs and unions share this layout: size, optional bases, fields, member functions. The
	// steps must run in text order because each starts where the previous one left the cursor. In
	// "4a:(0,1),0,32;;" the size ends at the first character that is not a digit, which begins the
	// first field name.
	static Result<TypePointer> parse_struct_or_union_type(const char*& input, StabsTypeNumber number, bool is_struct)
	{
		std::unique_ptr<StabsStructOrUnionType> type;
		if (is_struct)
			type = std::make_unique<StabsStructType>(number);
		else
			type = std::make_unique<StabsUnionType>(number);

		std::optional<s64> size = parse_number_s64(input);
		if (!size)
			return STABS_ERROR("Failed to parse struct size.");
		type->size = *size;

		if (is_struct && *input == '!')
		{
			input++;
			Result<void> base_classes = parse_base_classes(input, *type);
			STABS_TRY(base_classes);
		}

		// The field list stops either past its closing ';' or back at the start of the first
		// "name::" entry. parse_member_functions relies on that position.
		Result<std::vector<StabsStructOrUnionType::Field>> fields = parse_field_list(input);
		STABS_TRY(fields);
		type->fields = std::move(*fields);

		Result<std::vector<StabsStructOrUnionType::MemberFunctionSet>> member_functions = parse_member_functions(input);
		STABS_TRY(member_functions);
		type->member_functions = std::move(*member_functions);

		return TypePointer(std::move(type));
	}

	// Reads a type known only by kind and name: "xsFoo:" is a reference to a struct called "Foo".
	// The kind is stored as a plain number and the target is not looked up.
	static Result<TypePointer> parse_cross_reference_type(const char*& input, StabsTypeNumber number)
	{
		auto cross_reference = std::make_unique<StabsCrossReferenceType>(number);
		switch (*input)
		{
			case 's': cross_reference->type = 0; break;
			case 'u': cross_reference->type = 1; break;
			case 'e': cross_reference->type = 2; break;
			case '\0': return STABS_ERROR("Failed to parse cross reference type.");
			default: return STABS_ERROR("Invalid cross reference type '%c'.", *input);
		}
		input++;

		Result<std::string> identifier = parse_dodgy_stabs_identifier(input, ':');
		STABS_TRY(identifier);
		// The copy must come before the move on the next line, which leaves the local string
		// without its content.
		cross_reference->identifier = *identifier;
		cross_reference->name = std::move(*identifier);
		STABS_EXPECT(input, ':', "cross reference");
		return TypePointer(std::move(cross_reference));
	}

	// Serves the descriptors whose whole content is one child type. The member pointer says which
	// field receives the child, because the classes name it differently (type, value_type,
	// return_type).
	template <typename Wrapper, TypePointer Wrapper::*member>
	static Result<TypePointer> parse_wrapper_type(const char*& input, StabsTypeNumber number)
	{
		auto wrapper = std::make_unique<Wrapper>(number);
		STABS_READ_TYPE((*wrapper).*member, input);
		return TypePointer(std::move(wrapper));
	}

	// Chooses the reader for the type that starts at the cursor. It sees text such as "*(0,2)"
	// either after a "number=" or as an anonymous type, in which case the number is still (-1,-1).
	// The result is tagged with the number whichever reader builds it.
	static Result<TypePointer> parse_type_definition(const char*& input, StabsTypeNumber number)
	{
		// A type number right after '=' defines this number as another type.
		if (*input == '(' || is_digit(*input))
			return parse_wrapper_type<StabsTypeReferenceType, &StabsTypeReferenceType::type>(input, number);

		const char descriptor = *input;
		input++;
		// Descriptors at 0xee and 0xef are negative where char is signed, so both sides are
		// compared as u8; a plain char would not match them.
		switch (static_cast<u8>(descriptor))
		{
			case static_cast<u8>(StabsTypeDescriptor::METHOD): return parse_method_type(input, number);
			case static_cast<u8>(StabsTypeDescriptor::REFERENCE):
				return parse_wrapper_type<StabsReferenceType, &StabsReferenceType::value_type>(input, number);
			case static_cast<u8>(StabsTypeDescriptor::POINTER):
				return parse_wrapper_type<StabsPointerType, &StabsPointerType::value_type>(input, number);
			case static_cast<u8>(StabsTypeDescriptor::BUILTIN):
			{
				// The '-' has been consumed as the descriptor and is not a sign, so "-16;" is
				// stored as type_id 16.
				auto builtin = std::make_unique<StabsBuiltInType>(number);
				std::optional<s64> type_id = parse_number_s64(input);
				if (!type_id)
					return STABS_ERROR("Failed to parse built-in.");
				builtin->type_id = *type_id;
				STABS_EXPECT(input, ';', "builtin");
				return TypePointer(std::move(builtin));
			}
			case static_cast<u8>(StabsTypeDescriptor::TYPE_ATTRIBUTE): return parse_type_attribute(input, number);
			case static_cast<u8>(StabsTypeDescriptor::VOLATILE_QUALIFIER):
				return parse_wrapper_type<StabsVolatileQualifierType, &StabsVolatileQualifierType::type>(input, number);
			case static_cast<u8>(StabsTypeDescriptor::FLOATING_POINT_BUILTIN): return parse_floating_point_builtin(input, number);
			case static_cast<u8>(StabsTypeDescriptor::ARRAY):
			{
				// The index type comes first and is usually an anonymous range. In
				// "ar(0,1);0;9;(0,2)" the range consumes everything through "9;", and the element
				// type (0,2) follows directly without a separator.
				auto array = std::make_unique<StabsArrayType>(number);
				STABS_READ_TYPE(array->index_type, input);
				STABS_READ_TYPE(array->element_type, input);
				return TypePointer(std::move(array));
			}
			case static_cast<u8>(StabsTypeDescriptor::ENUM): return parse_enum_type(input, number);
			case static_cast<u8>(StabsTypeDescriptor::FUNCTION):
				return parse_wrapper_type<StabsFunctionType, &StabsFunctionType::return_type>(input, number);
			case static_cast<u8>(StabsTypeDescriptor::CONST_QUALIFIER):
				return parse_wrapper_type<StabsConstQualifierType, &StabsConstQualifierType::type>(input, number);
			case static_cast<u8>(StabsTypeDescriptor::RANGE): return parse_range_type(input, number);
			case static_cast<u8>(StabsTypeDescriptor::STRUCT): return parse_struct_or_union_type(input, number, true);
			case static_cast<u8>(StabsTypeDescriptor::UNION): return parse_struct_or_union_type(input, number, false);
			case static_cast<u8>(StabsTypeDescriptor::CROSS_REFERENCE): return parse_cross_reference_type(input, number);
			case static_cast<u8>(StabsTypeDescriptor::TYPE_REFERENCE):
				return parse_wrapper_type<StabsTypeReferenceType, &StabsTypeReferenceType::type>(input, number);
			// Steps back so that the cursor is left on the unknown descriptor and not behind it.
			default: input--; return STABS_ERROR("Invalid type descriptor '%c' (%02x).", descriptor, static_cast<u8>(descriptor));
		}
	}

	// The entry point for each nested type. "(0,1)=*(0,2)" defines number (0,1) as a pointer whose
	// child is the bare reference (0,2), while "*(0,2)" alone is the same pointer without a
	// number.
	static Result<TypePointer> parse_stabs_type(const char*& input)
	{
		// Has to be created before the check, so that this level is counted and is released again
		// when the check fails.
		TypeDepthGuard depth;
		if (depth.too_deep())
			return STABS_ERROR("STABS type nested too deeply.");

		StabsTypeNumber number;
		if (*input == '(' || is_digit(*input))
		{
			Result<StabsTypeNumber> parsed = parse_type_number(input);
			STABS_TRY(parsed);
			number = *parsed;
			// Without '=' the text refers to a type and does not define it. The plain StabsType
			// has no descriptor, which is how later code tells a reference from a definition.
			if (*input != '=')
				return std::make_unique<StabsType>(number);
			input++;
		}
		if (*input == '\0')
			return STABS_ERROR("Unexpected end of input.");

		return parse_type_definition(input, number);
	}

	// Maps a digit to the enum, whose numeric values are different: '0' is PRIVATE, which is 1. On
	// an unknown character the cursor does not move.
	static Result<Visibility> parse_visibility_character(const char*& input)
	{
		Visibility visibility;
		switch (*input)
		{
			case '0': visibility = Visibility::PRIVATE; break;
			case '1': visibility = Visibility::PROTECTED; break;
			case '2': visibility = Visibility::PUBLIC; break;
			case '9': visibility = Visibility::PUBLIC_OPTIMIZED_OUT; break;
			default: return STABS_ERROR("Failed to parse visibility character.");
		}
		input++;
		return visibility;
	}

	// Reads what follows a field's type, in one of three shapes: ",0;" for a '$' name, ",32,8;"
	// for a member at bit 32 that is 8 bits wide, and ":name;" for a static member.
	static Result<void> parse_field_placement(const char*& input, StabsStructOrUnionType::Field& field)
	{
		// Tested first because this shape also begins with ',' but has no size; the general branch
		// would fail looking for a second comma. Indexing an empty name is allowed and yields
		// '\0'.
		if (field.name[0] == '$')
		{
			// Compiler-made members such as the virtual table pointer carry only an offset.
			STABS_EXPECT(input, ',', "field type");
			std::optional<s32> offset_bits = parse_number_s32(input);
			if (!offset_bits)
				return STABS_ERROR("Failed to parse field offset.");
			field.offset_bits = *offset_bits;
			STABS_EXPECT(input, ';', "field offset");
		}
		else if (*input == ',')
		{
			input++;
			std::optional<s32> offset_bits = parse_number_s32(input);
			if (!offset_bits)
				return STABS_ERROR("Failed to parse field offset.");
			field.offset_bits = *offset_bits;
			STABS_EXPECT(input, ',', "field offset");
			std::optional<s32> size_bits = parse_number_s32(input);
			if (!size_bits)
				return STABS_ERROR("Failed to parse field size.");
			field.size_bits = *size_bits;
			STABS_EXPECT(input, ';', "field size");
		}
		else if (*input == ':')
		{
			input++;
			field.is_static = true;
			std::optional<std::string> type_name = parse_stabs_identifier(input, ';');
			if (!type_name)
				return STABS_ERROR("Failed to parse static field type name.");
			field.type_name = std::move(*type_name);
			// parse_stabs_identifier stopped on the ';', so this step needs no check.
			input++;
		}
		else
		{
			return STABS_ERROR("Expected ':' or ',', got '%c' (%hhx).", *input, *input);
		}
		return Result<void>();
	}

	// Collects fields until the closing ';', the end of the text or the first member function.
	// Data members thus have to precede all member functions in the text.
	static Result<std::vector<StabsStructOrUnionType::Field>> parse_field_list(const char*& input)
	{
		std::vector<StabsStructOrUnionType::Field> fields;
		while (*input != '\0')
		{
			if (*input == ';')
			{
				input++;
				break;
			}

			// Remembered because a field and a member function both begin with "name:", and the
			// difference shows only at the character after it.
			const char* entry_start = input;
			StabsStructOrUnionType::Field field;
			Result<std::string> name = parse_dodgy_stabs_identifier(input, ':');
			STABS_TRY(name);
			field.name = std::move(*name);
			STABS_EXPECT(input, ':', "identifier");

			// The visibility is optional, as in "a:/0(0,1),0,32;" for a private member. Without
			// the '/' it stays NONE.
			if (*input == '/')
			{
				input++;
				Result<Visibility> visibility = parse_visibility_character(input);
				STABS_TRY(visibility);
				field.visibility = *visibility;
			}

			// "name::" starts the member functions: give the entry back to them.
			if (*input == ':')
			{
				input = entry_start;
				break;
			}

			STABS_READ_TYPE(field.type, input);
			Result<void> placement = parse_field_placement(input, field);
			STABS_TRY(placement);
			fields.emplace_back(std::move(field));
		}
		return fields;
	}

	// Reads the single qualifier letter: 'A' is plain, 'B' const, 'C' volatile and 'D' both. '.'
	// and '?' are taken as unqualified, and the cursor passes them like the letters, so the kind
	// must follow as a separate character.
	static Result<void> parse_member_function_modifiers(const char*& input, StabsStructOrUnionType::MemberFunction& function)
	{
		switch (*input)
		{
			case 'A': break;
			case 'B': function.is_const = true; break;
			case 'C': function.is_volatile = true; break;
			case 'D':
				function.is_const = true;
				function.is_volatile = true;
				break;
			case '.':
			case '?': break;
			case '\0': return STABS_ERROR("Failed to parse member function modifiers.");
			default: return STABS_ERROR("Invalid member function modifiers.");
		}
		input++;
		return Result<void>();
	}

	// Reads the character after the qualifier. '.' and '?' stand alone, while '*' brings more
	// text: "*5;(1,2);" sets vtable index 5 and virtual type (1,2).
	static Result<void> parse_member_function_kind(const char*& input, StabsStructOrUnionType::MemberFunction& function)
	{
		using Modifier = StabsStructOrUnionType::MemberFunctionModifier;
		switch (*input)
		{
			case '.':
				input++;
				function.modifier = Modifier::NONE;
				break;
			case '?':
				input++;
				function.modifier = Modifier::STATIC;
				break;
			case '*':
			{
				input++;
				function.modifier = Modifier::VIRTUAL;
				std::optional<s32> vtable_index = parse_number_s32(input);
				if (!vtable_index)
					return STABS_ERROR("Failed to parse vtable index.");
				function.vtable_index = *vtable_index;
				STABS_EXPECT(input, ';', "virtual member function");
				STABS_READ_TYPE(function.virtual_type, input);
				STABS_EXPECT(input, ';', "virtual member function");
				break;
			}
			case '\0': return STABS_ERROR("Failed to parse member function type.");
			default: return STABS_ERROR("Invalid member function type.");
		}
		return Result<void>();
	}

	// Reads one signature. In "##(0,1);:f__3Foo;2A." the type returns (0,1), the name up to ';' is
	// skipped, '2' is public, 'A' unqualified and '.' neither static nor virtual. The closing ';'
	// of the overload list is left to the caller.
	static Result<StabsStructOrUnionType::MemberFunction> parse_member_function_overload(const char*& input)
	{
		StabsStructOrUnionType::MemberFunction function;
		STABS_READ_TYPE(function.type, input);
		STABS_EXPECT(input, ':', "member function");

		// The physical (mangled) name is read past and not kept.
		if (!parse_stabs_identifier(input, ';'))
			return STABS_ERROR("Invalid member function identifier.");
		input++;

		Result<Visibility> visibility = parse_visibility_character(input);
		STABS_TRY(visibility);
		function.visibility = *visibility;

		Result<void> modifiers = parse_member_function_modifiers(input, function);
		STABS_TRY(modifiers);
		Result<void> kind = parse_member_function_kind(input, function);
		STABS_TRY(kind);
		return function;
	}

	// Reads sets of the form "name::" followed by overloads. One ';' closes the overloads of a set
	// and a further ';' closes the whole section.
	static Result<std::vector<StabsStructOrUnionType::MemberFunctionSet>> parse_member_functions(const char*& input)
	{
		std::vector<StabsStructOrUnionType::MemberFunctionSet> member_functions;
		// A struct nested as a field's type has its placement next, starting with ',' or ':'. That
		// text belongs to parse_field_placement, so it must stay unread here.
		if (*input == ':' || *input == ',')
			return member_functions;

		while (*input != '\0')
		{
			if (*input == ';')
			{
				input++;
				break;
			}

			StabsStructOrUnionType::MemberFunctionSet set;
			std::optional<std::string> name = parse_stabs_identifier(input, ':');
			if (!name)
				return STABS_ERROR("Failed to parse member function name.");
			set.name = std::move(*name);
			input++;
			STABS_EXPECT(input, ':', "member function");

			while (*input != '\0')
			{
				if (*input == ';')
				{
					input++;
					break;
				}
				Result<StabsStructOrUnionType::MemberFunction> overload = parse_member_function_overload(input);
				STABS_TRY(overload);
				set.overloads.emplace_back(std::move(*overload));
			}
			member_functions.emplace_back(std::move(set));
		}
		return member_functions;
	}

	// Keeps the low 32 bits of a wider value, so an unsigned "4294967295" comes out as -1. An
	// empty result means that no number was there, and the cursor has not moved.
	std::optional<s32> parse_number_s32(const char*& input)
	{
		std::optional<s64> value = parse_number_s64(input);
		if (!value)
			return std::nullopt;
		return static_cast<s32>(*value);
	}

	// strtoll skips leading white space, accepts a sign and clamps a value beyond 64 bits to the
	// nearest limit.
	std::optional<s64> parse_number_s64(const char*& input)
	{
		char* end = nullptr;
		const s64 value = strtoll(input, &end, 10);
		// No digits were found. Checking the end pointer is what separates this from a real 0,
		// since strtoll returns 0 for both.
		if (end == input)
			return std::nullopt;
		input = end;
		return value;
	}

	// Takes everything up to the terminator and leaves the cursor on it, so the caller has to step
	// over it. If the text ends first, the cursor is left on the '\0'. An immediate terminator
	// gives an empty string, which still counts as success.
	std::optional<std::string> parse_stabs_identifier(const char*& input, char terminator)
	{
		const char* begin = input;
		while (*input != terminator)
		{
			if (*input == '\0')
				return std::nullopt;
			input++;
		}
		return std::string(begin, input);
	}

	// Finds the terminator outside template brackets and quoted characters. In "vec<A::B>:T" the
	// two inner colons are passed at depth 1, '>' brings the depth back to 0, and the next ':'
	// ends the name "vec<A::B>". The cursor is left on the terminator. A quoted '<' or ':' is
	// skipped whole, so it neither changes the depth nor ends the name.
	Result<std::string> parse_dodgy_stabs_identifier(const char*& input, char terminator)
	{
		const char* begin = input;
		s32 template_depth = 0;
		while (true)
		{
			if (*input == '\'')
			{
				// A quoted character, which may itself be a quote: ''' .
				input++;
				if (*input == '\'')
					input++;
				while (*input != '\'')
				{
					if (*input == '\0')
						return STABS_ERROR("%s", STAB_TRUNCATED_ERROR_MESSAGE);
					input++;
				}
				input++;
			}

			if (*input == '\0')
				return STABS_ERROR("%s", STAB_TRUNCATED_ERROR_MESSAGE);
			if (*input == '<')
				template_depth++;
			if (*input == terminator && template_depth == 0)
				return std::string(begin, input);
			if (*input == '>')
				template_depth--;
			input++;
		}
	}

	// The numbered types below each type, in the order their fields are listed.

	void StabsType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
	{
		// Anonymous types have no key to store, and a bare reference has no content worth finding,
		// so both are left out. The map holds plain pointers into the tree, which must outlive it.
		if (type_number.type > -1 && descriptor.has_value())
			output.emplace(type_number, this);
	}

	// Adding itself before its child gives the outer definition precedence if the same number is
	// defined again further down; the other overrides keep this order. Following a child never
	// leaves the tree, because a reference by number is a leaf.
	void StabsTypeReferenceType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
	{
		StabsType::enumerate_numbered_types(output);
		type->enumerate_numbered_types(output);
	}

	void StabsArrayType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
	{
		StabsType::enumerate_numbered_types(output);
		index_type->enumerate_numbered_types(output);
		element_type->enumerate_numbered_types(output);
	}

	void StabsFunctionType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
	{
		StabsType::enumerate_numbered_types(output);
		return_type->enumerate_numbered_types(output);
	}

	void StabsVolatileQualifierType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
	{
		StabsType::enumerate_numbered_types(output);
		type->enumerate_numbered_types(output);
	}

	void StabsConstQualifierType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
	{
		StabsType::enumerate_numbered_types(output);
		type->enumerate_numbered_types(output);
	}

	void StabsRangeType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
	{
		StabsType::enumerate_numbered_types(output);
		type->enumerate_numbered_types(output);
	}

	void StabsStructOrUnionType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
	{
		StabsType::enumerate_numbered_types(output);
		for (const BaseClass& base_class : base_classes)
			base_class.type->enumerate_numbered_types(output);
		for (const Field& field : fields)
			field.type->enumerate_numbered_types(output);
		for (const MemberFunctionSet& set : member_functions)
		{
			for (const MemberFunction& overload : set.overloads)
			{
				overload.type->enumerate_numbered_types(output);
				// Set for virtual functions alone, so unlike the function type it can be null.
				// first_base_class is likewise null unless the "~%" suffix was read.
				if (overload.virtual_type)
					overload.virtual_type->enumerate_numbered_types(output);
			}
		}
		if (first_base_class)
			first_base_class->enumerate_numbered_types(output);
	}

	void StabsMethodType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
	{
		StabsType::enumerate_numbered_types(output);
		return_type->enumerate_numbered_types(output);
		// Empty for the short "##" form, which does not name its class.
		if (class_type.has_value())
			(*class_type)->enumerate_numbered_types(output);
		for (const TypePointer& parameter : parameter_types)
			parameter->enumerate_numbered_types(output);
	}

	void StabsReferenceType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
	{
		StabsType::enumerate_numbered_types(output);
		value_type->enumerate_numbered_types(output);
	}

	void StabsPointerType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
	{
		StabsType::enumerate_numbered_types(output);
		value_type->enumerate_numbered_types(output);
	}

	void StabsSizeTypeAttributeType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
	{
		StabsType::enumerate_numbered_types(output);
		type->enumerate_numbered_types(output);
	}

	// Visits the class before the member, the order in which parse_type_attribute reads them.
	void StabsPointerToDataMemberType::enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const
	{
		StabsType::enumerate_numbered_types(output);
		class_type->enumerate_numbered_types(output);
		member_type->enumerate_numbered_types(output);
	}
} // namespace ccc
