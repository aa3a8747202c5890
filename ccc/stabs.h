// The STABS reader: one symbol text of a translation unit's local symbols (a name, a descriptor letter and
// a type in the STABS type language) becomes a StabsSymbol owning its tree of StabsType objects, exactly as
// written, with type numbers still unresolved.
#pragma once

#include "ccc/util.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ccc
{
	// Identifies a type within the numbering of the text it came from. A default-constructed
	// number is the anonymous one, which is what parse_stabs_type passes on when no number was
	// written.
	struct StabsTypeNumber
	{
		s32 file = -1; // header file index; -1 for the single-number form
		s32 type = -1; // -1 for an anonymous type

		// Looks at the type index alone, because the single-number form is valid although its file
		// is -1.
		bool valid() const { return type > -1; }
		// Orders by file and then by type, so (0,9) sorts before (1,2). std::map needs this
		// ordering to use the number as a key.
		friend auto operator<=>(const StabsTypeNumber& lhs, const StabsTypeNumber& rhs) = default;
	};

	// Each value is the letter found in the text, which lets parse_stabs_symbol cast the
	// character. LOCAL_VARIABLE is also assigned when no letter is present.
	enum class StabsSymbolDescriptor : u8
	{
		LOCAL_VARIABLE = '_',
		REFERENCE_PARAMETER_A = 'a',
		LOCAL_FUNCTION = 'f',
		GLOBAL_FUNCTION = 'F',
		GLOBAL_VARIABLE = 'G',
		REGISTER_PARAMETER = 'P',
		VALUE_PARAMETER = 'p',
		REGISTER_VARIABLE = 'r',
		STATIC_GLOBAL_VARIABLE = 'S',
		TYPE_NAME = 't',
		ENUM_STRUCT_OR_TYPE_TAG = 'T',
		STATIC_LOCAL_VARIABLE = 'V',
		REFERENCE_PARAMETER_V = 'v',
	};

	// Printable values are the letters of the type language and select the reader in
	// parse_type_definition.
	enum class StabsTypeDescriptor : u8
	{
		// Assigned when a type number directly follows '=', where the text has no descriptor
		// letter.
		TYPE_REFERENCE = 0xef,
		ARRAY = 'a',
		ENUM = 'e',
		FUNCTION = 'f',
		CONST_QUALIFIER = 'k',
		RANGE = 'r',
		STRUCT = 's',
		UNION = 'u',
		CROSS_REFERENCE = 'x',
		VOLATILE_QUALIFIER = 'B',
		FLOATING_POINT_BUILTIN = 'R',
		METHOD = '#',
		REFERENCE = '&',
		POINTER = '*',
		TYPE_ATTRIBUTE = '@',
		// Given to the '@' form that names a class and a member type. parse_type_definition has no
		// case for this value as an input byte.
		POINTER_TO_DATA_MEMBER = 0xee,
		BUILTIN = '-',
	};

	// Base of the tree nodes, and a complete node itself when the text holds just a number. Each
	// node owns its children through unique_ptr, so dropping the root frees the whole tree.
	struct StabsType
	{
		StabsTypeNumber type_number;
		// Filled from the symbol for tags and typedefs, or from the text of a cross reference;
		// empty for other types.
		std::optional<std::string> name;
		bool is_typedef = false;
		bool is_root = false;
		// Empty when the text only named a type number: a reference to a type defined elsewhere.
		std::optional<StabsTypeDescriptor> descriptor;

		// Leaves descriptor empty, which marks a bare reference.
		StabsType(StabsTypeNumber number)
			: type_number(number)
		{
		}

		StabsType(StabsTypeNumber number, StabsTypeDescriptor d)
			: type_number(number)
			, descriptor(d)
		{
		}

		// Needed because subclasses are owned and destroyed through pointers to StabsType.
		virtual ~StabsType() = default;

		// Adds this type and every numbered type below it to output; the first definition of a number wins.
		virtual void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const;

		// static_cast does not verify the real class, so the tag is compared first. An empty
		// descriptor matches no subclass. SubType has to declare DESCRIPTOR, which the shared
		// StabsStructOrUnionType does not.
		template <typename SubType>
		SubType& as()
		{
			CCC_CHECK(descriptor == SubType::DESCRIPTOR);
			return *static_cast<SubType*>(this);
		}

		template <typename SubType>
		const SubType& as() const
		{
			CCC_CHECK(descriptor == SubType::DESCRIPTOR);
			return *static_cast<const SubType*>(this);
		}
	};

	struct StabsSymbol
	{
		StabsSymbolDescriptor descriptor;
		std::string name;
		std::unique_ptr<StabsType> type;
	};

	// Another name for an existing type: "(1,5)=(0,1)" makes (1,5) a reference to the child (0,1).
	struct StabsTypeReferenceType : StabsType
	{
		std::unique_ptr<StabsType> type;

		static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::TYPE_REFERENCE;
		StabsTypeReferenceType(StabsTypeNumber number)
			: StabsType(number, DESCRIPTOR)
		{
		}
		void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
	};

	// Has no length of its own; the bounds come from the index type, normally a StabsRangeType.
	struct StabsArrayType : StabsType
	{
		std::unique_ptr<StabsType> index_type;
		std::unique_ptr<StabsType> element_type;

		static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::ARRAY;
		StabsArrayType(StabsTypeNumber number)
			: StabsType(number, DESCRIPTOR)
		{
		}
		void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
	};

	// Has no child types, so the inherited enumerate_numbered_types is enough. The same holds for
	// cross references and both built-in kinds.
	struct StabsEnumType : StabsType
	{
		std::vector<std::pair<s32, std::string>> fields; // (value, name) in text order

		static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::ENUM;
		StabsEnumType(StabsTypeNumber number)
			: StabsType(number, DESCRIPTOR)
		{
		}
	};

	// Holds the return type alone; the 'f' form is read without any parameter list.
	struct StabsFunctionType : StabsType
	{
		std::unique_ptr<StabsType> return_type;

		static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::FUNCTION;
		StabsFunctionType(StabsTypeNumber number)
			: StabsType(number, DESCRIPTOR)
		{
		}
		void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
	};

	struct StabsVolatileQualifierType : StabsType
	{
		std::unique_ptr<StabsType> type;

		static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::VOLATILE_QUALIFIER;
		StabsVolatileQualifierType(StabsTypeNumber number)
			: StabsType(number, DESCRIPTOR)
		{
		}
		void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
	};

	struct StabsConstQualifierType : StabsType
	{
		std::unique_ptr<StabsType> type;

		static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::CONST_QUALIFIER;
		StabsConstQualifierType(StabsTypeNumber number)
			: StabsType(number, DESCRIPTOR)
		{
		}
		void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
	};

	struct StabsRangeType : StabsType
	{
		std::unique_ptr<StabsType> type;
		std::string low; // bound texts as written: they may be octal or wider than 64 bits
		std::string high;

		static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::RANGE;
		StabsRangeType(StabsTypeNumber number)
			: StabsType(number, DESCRIPTOR)
		{
		}
		void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
	};

	// Common content of structs and unions. It takes the descriptor from its subclass, which is
	// the only difference between the two beyond what the parser fills in.
	struct StabsStructOrUnionType : StabsType
	{
		enum class Visibility : u8
		{
			// Stays in place when a field has no '/' marker. The other values are not the digits
			// used in the text; parse_visibility_character translates them.
			NONE = 0,
			PRIVATE = 1,
			PROTECTED = 2,
			PUBLIC = 3,
			PUBLIC_OPTIMIZED_OUT = 4,
		};

		struct BaseClass
		{
			bool is_virtual = false;
			Visibility visibility = Visibility::NONE;
			s32 offset = -1;
			std::unique_ptr<StabsType> type;
		};

		// Which members are meaningful depends on the shape read by parse_field_placement: a
		// static field has type_name but no offset, and a '$' field has an offset but a size of 0.
		struct Field
		{
			std::string name;
			Visibility visibility = Visibility::NONE;
			std::unique_ptr<StabsType> type;
			bool is_static = false;
			s32 offset_bits = 0;
			s32 size_bits = 0;
			std::string type_name; // a static member's physical name
		};

		enum class MemberFunctionModifier : s32
		{
			NONE = 0,
			STATIC = 1,
			VIRTUAL = 2,
		};

		// One overload. The defaults describe an unqualified, non-virtual function without a table
		// slot.
		struct MemberFunction
		{
			std::unique_ptr<StabsType> type;
			// Null unless modifier is VIRTUAL; it is read together with vtable_index.
			std::unique_ptr<StabsType> virtual_type;
			Visibility visibility = Visibility::NONE;
			bool is_const = false;
			bool is_volatile = false;
			MemberFunctionModifier modifier = MemberFunctionModifier::NONE;
			s32 vtable_index = -1;
		};

		// Groups the functions sharing one name, in text order, as the name is written once in
		// front of them.
		struct MemberFunctionSet
		{
			std::string name;
			std::vector<MemberFunction> overloads;
		};

		s64 size = -1;
		std::vector<BaseClass> base_classes;
		std::vector<Field> fields;
		std::vector<MemberFunctionSet> member_functions;
		// Read from the "~%" suffix by parse_top_level_stabs_type, so it is null for unions and
		// for structs nested in other types.
		std::unique_ptr<StabsType> first_base_class;

		StabsStructOrUnionType(StabsTypeNumber number, StabsTypeDescriptor d)
			: StabsType(number, d)
		{
		}
		void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
	};

	struct StabsStructType : StabsStructOrUnionType
	{
		static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::STRUCT;
		StabsStructType(StabsTypeNumber number)
			: StabsStructOrUnionType(number, DESCRIPTOR)
		{
		}
	};

	struct StabsUnionType : StabsStructOrUnionType
	{
		static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::UNION;
		StabsUnionType(StabsTypeNumber number)
			: StabsStructOrUnionType(number, DESCRIPTOR)
		{
		}
	};

	struct StabsCrossReferenceType : StabsType
	{
		s32 type = -1; // the forward-declared kind: 0 struct, 1 union, 2 enum
		// The name as written in the text. The inherited name receives the same value but can be
		// replaced by the symbol's name.
		std::string identifier;

		static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::CROSS_REFERENCE;
		StabsCrossReferenceType(StabsTypeNumber number)
			: StabsType(number, DESCRIPTOR)
		{
		}
	};

	struct StabsFloatingPointBuiltInType : StabsType
	{
		s32 fpclass = -1;
		s32 bytes = -1;

		static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::FLOATING_POINT_BUILTIN;
		StabsFloatingPointBuiltInType(StabsTypeNumber number)
			: StabsType(number, DESCRIPTOR)
		{
		}
	};

	struct StabsMethodType : StabsType
	{
		std::unique_ptr<StabsType> return_type;
		// Empty when the method used the short form, which gives a return type alone.
		std::optional<std::unique_ptr<StabsType>> class_type;
		std::vector<std::unique_ptr<StabsType>> parameter_types;

		static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::METHOD;
		StabsMethodType(StabsTypeNumber number)
			: StabsType(number, DESCRIPTOR)
		{
		}
		void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
	};

	struct StabsReferenceType : StabsType
	{
		std::unique_ptr<StabsType> value_type;

		static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::REFERENCE;
		StabsReferenceType(StabsTypeNumber number)
			: StabsType(number, DESCRIPTOR)
		{
		}
		void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
	};

	struct StabsPointerType : StabsType
	{
		std::unique_ptr<StabsType> value_type;

		static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::POINTER;
		StabsPointerType(StabsTypeNumber number)
			: StabsType(number, DESCRIPTOR)
		{
		}
		void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
	};

	// Overrides the size of the wrapped type: "@s8;-16;" has size_bits 8 around built-in 16.
	struct StabsSizeTypeAttributeType : StabsType
	{
		s64 size_bits = -1;
		std::unique_ptr<StabsType> type;

		static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::TYPE_ATTRIBUTE;
		StabsSizeTypeAttributeType(StabsTypeNumber number)
			: StabsType(number, DESCRIPTOR)
		{
		}
		void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
	};

	struct StabsPointerToDataMemberType : StabsType
	{
		std::unique_ptr<StabsType> class_type;
		std::unique_ptr<StabsType> member_type;

		static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::POINTER_TO_DATA_MEMBER;
		StabsPointerToDataMemberType(StabsTypeNumber number)
			: StabsType(number, DESCRIPTOR)
		{
		}
		void enumerate_numbered_types(std::map<StabsTypeNumber, const StabsType*>& output) const override;
	};

	struct StabsBuiltInType : StabsType
	{
		// The number after the '-' descriptor, stored without that character as a sign.
		s64 type_id = -1;

		static constexpr StabsTypeDescriptor DESCRIPTOR = StabsTypeDescriptor::BUILTIN;
		StabsBuiltInType(StabsTypeNumber number)
			: StabsType(number, DESCRIPTOR)
		{
		}
	};

	// The message of the error raised when a name runs into the end of the text; the .mdebug reader
	// recognises that case by comparing against it.
	extern const char* const STAB_TRUNCATED_ERROR_MESSAGE;

	// Types nested deeper than this (or too deep for what is left of the reading thread's stack) fail to
	// parse with "STABS type nested too deeply." rather than exhaust the stack. Compilers write a few
	// levels, rarely tens.
	constexpr int MAX_STABS_TYPE_DEPTH = 4096;

	// Reads one symbol and advances input past it. On failure input is left near the place where
	// reading stopped, not at the start. The text must end in '\0', since the readers find its end
	// by that character.
	Result<StabsSymbol> parse_stabs_symbol(const char*& input);
	// For type text without a symbol name in front. It sets neither is_root nor is_typedef;
	// parse_stabs_symbol does that afterwards.
	Result<std::unique_ptr<StabsType>> parse_top_level_stabs_type(const char*& input);

	// Both number readers return an empty optional and leave input unchanged when no digits are
	// found.
	std::optional<s32> parse_number_s32(const char*& input);
	std::optional<s64> parse_number_s64(const char*& input);
	// Both identifier readers leave input on the terminator. This one stops at the first match,
	// while the other ignores matches inside template brackets or quotes and reports the end of
	// the text as an error.
	std::optional<std::string> parse_stabs_identifier(const char*& input, char terminator);
	Result<std::string> parse_dodgy_stabs_identifier(const char*& input, char terminator);
} // namespace ccc
