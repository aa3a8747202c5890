// Type trees: the node classes that the symbol readers build from debug information, and the structural
// comparison that decides whether two translation units defined the same type.
#pragma once

#include "ccc/stabs.h"
#include "ccc/util.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ccc
{
	class SymbolDatabase;
}

namespace ccc::ast
{
	enum NodeDescriptor : u8
	{
		ARRAY,
		BITFIELD,
		BUILTIN,
		ENUM,
		ERROR_NODE,
		FUNCTION,
		POINTER_OR_REFERENCE,
		POINTER_TO_DATA_MEMBER,
		STRUCT_OR_UNION,
		TYPE_NAME,
	};

	enum StorageClass : u8
	{
		STORAGE_CLASS_NONE = 0,
		STORAGE_CLASS_TYPEDEF = 1,
		STORAGE_CLASS_STATIC = 3,
	};

	enum AccessSpecifier : u8
	{
		AS_PUBLIC = 0,
		AS_PROTECTED = 1,
		AS_PRIVATE = 2,
	};

	// The node's 16-bit flag word: bits 0-7 the flags in this order, bits 8-11 the storage class, bits
	// 12-13 the access specifier.
	struct NodeFlags
	{
		u16 is_const : 1 = 0;
		u16 is_volatile : 1 = 0;
		u16 is_virtual_base_class : 1 = 0;
		u16 is_vtable_pointer : 1 = 0;
		u16 is_constructor_or_destructor : 1 = 0;
		u16 is_special_member_function : 1 = 0;
		u16 is_operator_member_function : 1 = 0;
		u16 cannot_compute_size : 1 = 0;
		u16 storage_class : 4 = STORAGE_CLASS_NONE;
		u16 access_specifier : 2 = AS_PUBLIC;
		u16 unused : 2 = 0; // keeps the whole word defined
	};
	static_assert(sizeof(NodeFlags) == 2);

	struct Node : NodeFlags
	{
		const u8 descriptor;
		s32 computed_size_bytes = -1;
		std::string name;
		s32 offset_bytes = -1; // of a member within its struct; -1 outside one
		s32 size_bits = -1;

		explicit Node(u8 d)
			: descriptor(d)
		{
		}
		Node(const Node&) = delete;
		Node& operator=(const Node&) = delete;
		virtual ~Node() = default;

		// Unless the importer asked for no access specifiers.
		void set_access_specifier(AccessSpecifier specifier, u32 importer_flags);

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

	struct Array : Node
	{
		std::unique_ptr<Node> element_type;
		s32 element_count = -1;

		static constexpr NodeDescriptor DESCRIPTOR = ARRAY;
		Array()
			: Node(DESCRIPTOR)
		{
		}
	};

	struct BitField : Node
	{
		s32 bitfield_offset_bits = -1;
		std::unique_ptr<Node> underlying_type;

		static constexpr NodeDescriptor DESCRIPTOR = BITFIELD;
		BitField()
			: Node(DESCRIPTOR)
		{
		}
	};

	enum class BuiltInClass : u8
	{
		VOID = 0,
		UNSIGNED_8 = 1,
		SIGNED_8 = 2,
		UNQUALIFIED_8 = 3,
		BOOL_8 = 4,
		UNSIGNED_16 = 5,
		SIGNED_16 = 6,
		UNSIGNED_32 = 7,
		SIGNED_32 = 8,
		FLOAT_32 = 9,
		UNSIGNED_64 = 10,
		SIGNED_64 = 11,
		FLOAT_64 = 12,
		UNSIGNED_128 = 13,
		SIGNED_128 = 14,
		UNQUALIFIED_128 = 15,
		FLOAT_128 = 16,
	};

	// Bytes of a built-in class; 0 for void and for any value outside the table.
	s32 builtin_class_size(BuiltInClass bclass);

	struct BuiltIn : Node
	{
		BuiltInClass bclass = BuiltInClass::VOID;

		static constexpr NodeDescriptor DESCRIPTOR = BUILTIN;
		BuiltIn()
			: Node(DESCRIPTOR)
		{
		}
	};

	struct Enum : Node
	{
		std::vector<std::pair<s32, std::string>> constants;

		static constexpr NodeDescriptor DESCRIPTOR = ENUM;
		Enum()
			: Node(DESCRIPTOR)
		{
		}
	};

	// Stands in for a type that could not be converted.
	struct Error : Node
	{
		std::string message;

		static constexpr NodeDescriptor DESCRIPTOR = ERROR_NODE;
		Error()
			: Node(DESCRIPTOR)
		{
		}
	};

	struct Function : Node
	{
		std::optional<std::unique_ptr<Node>> return_type;
		std::optional<std::vector<std::unique_ptr<Node>>> parameters;
		s32 modifier = 0; // StabsStructOrUnionType::MemberFunctionModifier
		s32 vtable_index = -1;

		static constexpr NodeDescriptor DESCRIPTOR = FUNCTION;
		Function()
			: Node(DESCRIPTOR)
		{
		}
	};

	struct PointerOrReference : Node
	{
		bool is_pointer = true;
		std::unique_ptr<Node> value_type;

		static constexpr NodeDescriptor DESCRIPTOR = POINTER_OR_REFERENCE;
		PointerOrReference()
			: Node(DESCRIPTOR)
		{
		}
	};

	struct PointerToDataMember : Node
	{
		std::unique_ptr<Node> class_type;
		std::unique_ptr<Node> member_type;

		static constexpr NodeDescriptor DESCRIPTOR = POINTER_TO_DATA_MEMBER;
		PointerToDataMember()
			: Node(DESCRIPTOR)
		{
		}
	};

	struct StructOrUnion : Node
	{
		bool is_struct = true;
		std::vector<std::unique_ptr<Node>> base_classes;
		std::vector<std::unique_ptr<Node>> fields;
		std::vector<std::unique_ptr<Node>> member_functions;

		static constexpr NodeDescriptor DESCRIPTOR = STRUCT_OR_UNION;
		StructOrUnion()
			: Node(DESCRIPTOR)
		{
		}
	};

	enum class TypeNameSource : u8
	{
		REFERENCE = 0,
		CROSS_REFERENCE = 1,
		THIS = 2,
	};

	// Refers to a data type by handle instead of containing it.
	struct TypeName : Node
	{
		// Kept while the name is not yet resolved to a data type.
		struct UnresolvedStabs
		{
			std::string type_name;
			SourceFileHandle referenced_file_handle;
			StabsTypeNumber stabs_type_number;
			std::optional<s32> type; // forward-declared kind: 0 struct, 1 union, 2 enum
		};

		DataTypeHandle data_type_handle;
		TypeNameSource source = TypeNameSource::REFERENCE;
		bool is_forward_declared = false;
		std::unique_ptr<UnresolvedStabs> unresolved_stabs;

		static constexpr NodeDescriptor DESCRIPTOR = TYPE_NAME;
		TypeName()
			: Node(DESCRIPTOR)
		{
		}

		DataTypeHandle data_type_handle_unless_forward_declared() const;
	};

	enum class CompareResultType : u8
	{
		MATCHES_NO_SWAP = 0,
		MATCHES_CONFUSED = 1,
		MATCHES_FAVOUR_LHS = 2,
		MATCHES_FAVOUR_RHS = 3,
		DIFFERS = 4,
	};

	// Why two nodes differ; 0 also means that no reason has been recorded.
	enum CompareFailReason : u8
	{
		COMPARE_FAIL_NO_REASON = 0,
		COMPARE_FAIL_DESCRIPTOR = 1,
		COMPARE_FAIL_STORAGE_CLASS = 2,
		COMPARE_FAIL_NAME = 3,
		COMPARE_FAIL_RELATIVE_OFFSET = 4,
		COMPARE_FAIL_ABSOLUTE_OFFSET = 5,
		COMPARE_FAIL_BITFIELD_OFFSET = 6,
		COMPARE_FAIL_SIZE = 7,
		COMPARE_FAIL_CONSTNESS = 8,
		COMPARE_FAIL_ARRAY_ELEMENT_COUNT = 9,
		COMPARE_FAIL_BUILTIN_CLASS = 10,
		COMPARE_FAIL_FUNCTION_RETURN_TYPE_HAS_VALUE = 11,
		COMPARE_FAIL_FUNCTION_PARAMETER_COUNT = 12,
		COMPARE_FAIL_FUNCTION_PARAMETER = 13,
		COMPARE_FAIL_FUNCTION_MODIFIER = 14,
		COMPARE_FAIL_ENUM_CONSTANT = 15,
		COMPARE_FAIL_BASE_CLASS_COUNT = 16,
		COMPARE_FAIL_FIELDS_SIZE = 17,
		COMPARE_FAIL_MEMBER_FUNCTION_COUNT = 18,
		COMPARE_FAIL_VTABLE_GLOBAL = 19,
		COMPARE_FAIL_TYPE_NAME = 20,
		COMPARE_FAIL_VARIABLE_CLASS = 21,
		COMPARE_FAIL_VARIABLE_TYPE = 22,
		COMPARE_FAIL_VARIABLE_STORAGE = 23,
		COMPARE_FAIL_VARIABLE_BLOCK = 24,
	};

	struct CompareResult
	{
		CompareResultType type = CompareResultType::MATCHES_NO_SWAP;
		CompareFailReason fail_reason = COMPARE_FAIL_NO_REASON;
	};

	CompareResult compare_nodes(const Node& lhs, const Node& rhs, const SymbolDatabase* database, bool check_intrusive_fields);
	// Folds the comparison of two children into dest; true when dest now differs (stop comparing).
	bool compare_nodes_and_merge(CompareResult& dest, const Node& lhs, const Node& rhs, const SymbolDatabase* database);
	// Whether an unresolved type name, seen through its translation unit's STABS numbers, names a
	// definition equal to raw.
	bool try_to_match_wobbly_typedefs(const Node& type_name, const Node& raw, const SymbolDatabase& database);

	const char* compare_fail_reason_to_string(CompareFailReason reason);
	const char* type_name_source_to_string(TypeNameSource source);

	enum TraversalOrder
	{
		PREORDER_TRAVERSAL,
		POSTORDER_TRAVERSAL,
	};

	// Visits node and every node below it, each before (pre-order) or after (post-order) its children.
	template <typename Callback>
	void for_each_node(Node& node, TraversalOrder order, Callback&& callback);
	template <typename Callback>
	void for_each_node(const Node& node, TraversalOrder order, Callback&& callback);

	template <typename NodeType, typename Callback>
	void for_each_node_impl(NodeType& node, TraversalOrder order, Callback& callback)
	{
		if (order == PREORDER_TRAVERSAL)
			callback(node);
		auto visit = [&](auto& child)
		{
			if (child)
				for_each_node_impl<NodeType>(*child, order, callback);
		};
		switch (node.descriptor)
		{
			case ARRAY: visit(node.template as<Array>().element_type); break;
			case BITFIELD: visit(node.template as<BitField>().underlying_type); break;
			case FUNCTION:
			{
				auto& function = node.template as<Function>();
				if (function.return_type)
					visit(*function.return_type);
				if (function.parameters)
				{
					for (auto& parameter : *function.parameters)
						visit(parameter);
				}
				break;
			}
			case POINTER_OR_REFERENCE: visit(node.template as<PointerOrReference>().value_type); break;
			case POINTER_TO_DATA_MEMBER:
				visit(node.template as<PointerToDataMember>().class_type);
				visit(node.template as<PointerToDataMember>().member_type);
				break;
			case STRUCT_OR_UNION:
			{
				auto& struct_or_union = node.template as<StructOrUnion>();
				for (auto& base_class : struct_or_union.base_classes)
					visit(base_class);
				for (auto& field : struct_or_union.fields)
					visit(field);
				for (auto& member_function : struct_or_union.member_functions)
					visit(member_function);
				break;
			}
			default: break;
		}
		if (order == POSTORDER_TRAVERSAL)
			callback(node);
	}

	template <typename Callback>
	void for_each_node(Node& node, TraversalOrder order, Callback&& callback)
	{
		for_each_node_impl<Node>(node, order, callback);
	}

	template <typename Callback>
	void for_each_node(const Node& node, TraversalOrder order, Callback&& callback)
	{
		for_each_node_impl<const Node>(node, order, callback);
	}
} // namespace ccc::ast
