// A canonical text of a whole symbol database for the tests: every symbol of every list in handle order
// with its fields, its links and its type tree, each handle written as the kind and position of the symbol
// it names ("function 2"), so that two runs, or a database and a text written by hand, compare as strings.
#pragma once

#include "ccc/ast.h"
#include "ccc/symbol_database.h"

#include <cstdio>
#include <map>
#include <string>
#include <variant>

namespace ccc::test
{
	// Builds the text in one pass: text() calls list() for each kind of symbol, list() writes what
	// the kinds share and calls back for the rest, and node() walks the type tree. Lines below a
	// symbol's heading go through line(), which indents by m_depth, so a method that raises the
	// depth has to put it back.
	class DatabaseDump
	{
	public:
		explicit DatabaseDump(const SymbolDatabase& database)
			: m_database(database)
		{
		}

		// Starts from an empty m_out, so a second call gives the same text and not the text twice.
		// The order of the list() calls is part of the format that expected texts rely on.
		std::string text()
		{
			m_out.clear();
			list("data type", m_database.data_types,
				[&](const DataType& symbol)
				{
					field("files", refs(m_database.source_files, "source file", symbol.files));
					if (symbol.only_defined_in_single_translation_unit)
						line("only defined in a single translation unit");
					if (symbol.not_defined_in_any_translation_unit)
						line("not defined in any translation unit");
					if (symbol.compare_fail_reason)
						field("compare fail reason", symbol.compare_fail_reason);
				});
			list("function", m_database.functions,
				[&](const Function& symbol)
				{
					// A function named "foo(int)" with the mangled name "_Z3fooi" gets this line;
					// one whose two names agree doesn't.
					if (symbol.mangled_name() != symbol.name())
						field("mangled name", symbol.mangled_name());
					field("source file", ref(m_database.source_files, "source file", symbol.source_file()));
					if (!symbol.relative_path.empty())
						field("relative path", symbol.relative_path);
					if (symbol.storage_class)
						field("storage class", std::to_string(symbol.storage_class));
					// Only -1 counts as unset, so a frame size of 0 is still written.
					if (symbol.stack_frame_size != -1)
						field("stack frame size", std::to_string(symbol.stack_frame_size));
					for (const Function::LineNumberPair& pair : symbol.line_numbers)
						field("line", address(pair.address) + " " + std::to_string(pair.line_number));
					for (const Function::SubSourceFile& sub : symbol.sub_source_files)
						field("sub source file", address(sub.address) + " " + sub.relative_path);
					// Without a parameter list there is no line, while an empty list gives
					// "parameters: []". The locals below work the same way.
					if (symbol.parameter_variables())
						field("parameters",
							refs(m_database.parameter_variables, "parameter variable", *symbol.parameter_variables()));
					if (symbol.local_variables())
						field("locals", refs(m_database.local_variables, "local variable", *symbol.local_variables()));
					if (symbol.is_no_return)
						line("no return");
				});
			list("global variable", m_database.global_variables,
				[&](const GlobalVariable& symbol)
				{
					if (symbol.mangled_name() != symbol.name())
						field("mangled name", symbol.mangled_name());
					field("source file", ref(m_database.source_files, "source file", symbol.source_file()));
					field("location", location(symbol.storage.location));
					if (symbol.storage_class)
						field("storage class", std::to_string(symbol.storage_class));
				});
			list("label", m_database.labels,
				[&](const Label& symbol)
				{
					if (symbol.is_junk)
						line("junk");
				});
			list("local variable", m_database.local_variables,
				[&](const LocalVariable& symbol)
				{
					field("function", ref(m_database.functions, "function", symbol.function()));
					field("storage", storage(symbol.storage));
					if (symbol.live_range.low.valid() || symbol.live_range.high.valid())
						field("live range", address(symbol.live_range.low) + " " + address(symbol.live_range.high));
				});
			list("module", m_database.modules,
				[&](const Module& symbol)
				{
					if (symbol.is_irx)
						field("irx", std::to_string(symbol.version_major) + "." + std::to_string(symbol.version_minor));
				});
			list("parameter variable", m_database.parameter_variables,
				[&](const ParameterVariable& symbol)
				{
					field("function", ref(m_database.functions, "function", symbol.function()));
					// The alternative held picks the storage() overload, so an alternative added
					// to the variant needs an overload of its own.
					field("storage", std::visit([&](const auto& s) { return storage(s); }, symbol.storage));
				});
			list("section", m_database.sections, [](const Section&) {});
			list("source file", m_database.source_files,
				[&](const SourceFile& symbol)
				{
					if (!symbol.working_dir.empty())
						field("working dir", symbol.working_dir);
					field("command line path", symbol.command_line_path);
					field("functions", refs(m_database.functions, "function", symbol.functions()));
					field("global variables", refs(m_database.global_variables, "global variable", symbol.global_variables()));
					for (const auto& [number, handle] : symbol.stabs_type_number_to_handle)
						field("stabs type (" + std::to_string(number.file) + "," + std::to_string(number.type) + ")",
							ref(m_database.data_types, "data type", handle));
					for (const std::string& info : symbol.toolchain_version_info)
						field("toolchain", info);
				});
			list("symbol source", m_database.symbol_sources, [](const SymbolSource&) {});
			return m_out;
		}

	private:
		// Writes a heading such as "function 2 'main' at 0x100008 size 64", then the source, the
		// module, the fields of the kind and last the type tree. The index has to be counted as in
		// ref(), or a link and a heading with the same number would name different symbols.
		template <typename SymbolType, typename Fields>
		void list(const char* kind, const SymbolList<SymbolType>& symbols, Fields&& fields)
		{
			s32 index = 0;
			for (const SymbolType& symbol : symbols)
			{
				m_out += std::string(kind) + " " + std::to_string(index++) + " '" + symbol.name() + "'";
				if (symbol.address().valid())
					m_out += " at " + address(symbol.address());
				if (symbol.size())
					m_out += " size " + std::to_string(symbol.size());
				m_out += "\n";
				m_depth = 1;
				field("source", ref(m_database.symbol_sources, "symbol source", symbol.source()));
				if (symbol.module_handle().valid())
					field("module", ref(m_database.modules, "module", symbol.module_handle()));
				fields(symbol);
				if (symbol.type())
				{
					line("type");
					m_depth = 2;
					node(*symbol.type());
				}
				m_depth = 0;
			}
		}

		// Finds the position of a symbol by walking its list and counting. If the handles in the
		// list are 3, 7 and 9, handle 7 gives index 1, so the text depends on the order of the
		// symbols and not on the handle values.
		template <typename SymbolType>
		std::string ref(const SymbolList<SymbolType>& symbols, const char* kind, SymbolHandle<SymbolType> handle)
		{
			if (!handle.valid())
				return "none";
			s32 index = 0;
			for (const SymbolType& symbol : symbols)
			{
				if (symbol.handle() == handle)
					return std::string(kind) + " " + std::to_string(index);
				index++;
			}
			// The handle was set but no symbol in the list has it. Keeping this apart from "none"
			// makes a dangling link show up in a comparison.
			return std::string("destroyed ") + kind;
		}

		// Gives "[function 0, function 2]", or "[]" for an empty vector. The order of the vector
		// is kept, so the same links in another order compare as different.
		template <typename SymbolType>
		std::string refs(
			const SymbolList<SymbolType>& symbols, const char* kind, const std::vector<SymbolHandle<SymbolType>>& handles)
		{
			std::string text = "[";
			for (size_t i = 0; i < handles.size(); i++)
				text += (i ? ", " : "") + ref(symbols, kind, handles[i]);
			return text + "]";
		}

		static std::string address(Address address)
		{
			if (!address.valid())
				return "none";
			char text[16];
			snprintf(text, sizeof(text), "0x%x", address.value());
			return text;
		}

		static std::string location(GlobalStorageLocation location)
		{
			// Indexed by the value of the location, so 4 gives "sdata". The order has to follow
			// the enumerators, and the 10 below has to match the number of names.
			static const char* const names[] = {
				"nil", "data", "bss", "abs", "sdata", "sbss", "rdata", "common", "scommon", "sundefined"};
			return location < 10 ? names[location] : "location " + std::to_string(location);
		}

		static std::string storage(const GlobalStorage& storage) { return "global " + location(storage.location); }
		static std::string storage(const RegisterStorage& storage)
		{
			return "register " + std::to_string(storage.dbx_register_number) + (storage.is_by_reference ? " by reference" : "");
		}
		static std::string storage(const StackStorage& storage)
		{
			return "stack " + std::to_string(storage.stack_pointer_offset);
		}
		static std::string storage(const std::variant<GlobalStorage, RegisterStorage, StackStorage>& storage)
		{
			// The parameter hides the overloads of the same name, so the call has to be qualified.
			// An exact match wins over a conversion back to the variant, so this doesn't call
			// itself.
			return std::visit([](const auto& s) { return DatabaseDump::storage(s); }, storage);
		}

		// Depth 3 gives six spaces. The depth must not go below zero, since the cast to size_t
		// would turn it into a huge count.
		void line(const std::string& text) { m_out += std::string(static_cast<size_t>(m_depth) * 2, ' ') + text + "\n"; }
		void field(const std::string& name, const std::string& value) { line(name + ": " + value); }

		// Writes the role on one line and the node one level below it. A null child leaves the
		// role line on its own, so the gap stays visible in the text.
		void child(const char* role, const ast::Node* child)
		{
			line(role);
			if (!child)
				return;
			m_depth++;
			node(*child);
			m_depth--;
		}

		// Writes a node as one line and then its children, depth first. A type name ends the walk
		// with a link to its data type, so a struct that refers to itself by name doesn't recurse
		// for ever.
		void node(const ast::Node& node)
		{
			// Indexed by node.descriptor, so the order has to match the enumerators.
			static const char* const kinds[] = {"array", "bit field", "built-in", "enum", "error", "function", "pointer",
				"pointer to data member", "struct or union", "type name"};
			std::string head = kinds[node.descriptor];
			if (!node.name.empty())
				head += " '" + node.name + "'";
			if (node.storage_class == ast::STORAGE_CLASS_TYPEDEF)
				head += " typedef";
			else if (node.storage_class == ast::STORAGE_CLASS_STATIC)
				head += " static";
			if (node.is_const)
				head += " const";
			if (node.is_volatile)
				head += " volatile";
			// 0 is a real offset, such as that of a first field, so only -1 leaves it out. The
			// size in bits follows the same rule.
			if (node.offset_bytes != -1)
				head += " offset " + std::to_string(node.offset_bytes);
			if (node.size_bits != -1)
				head += " bits " + std::to_string(node.size_bits);
			head += " bytes " + std::to_string(node.computed_size_bytes);
			if (node.cannot_compute_size)
				head += " unsized";
			// This switch adds what belongs on the node's own line, so it has to run before
			// line(head). The second switch writes the children.
			switch (node.descriptor)
			{
				case ast::ARRAY: head += " count " + std::to_string(node.as<ast::Array>().element_count); break;
				case ast::BITFIELD: head += " at bit " + std::to_string(node.as<ast::BitField>().bitfield_offset_bits); break;
				case ast::BUILTIN: head += " class " + std::to_string(static_cast<int>(node.as<ast::BuiltIn>().bclass)); break;
				case ast::POINTER_OR_REFERENCE: head += node.as<ast::PointerOrReference>().is_pointer ? "" : " reference"; break;
				case ast::STRUCT_OR_UNION: head += node.as<ast::StructOrUnion>().is_struct ? " struct" : " union"; break;
				case ast::ERROR_NODE: head += " " + node.as<ast::Error>().message; break;
				case ast::TYPE_NAME:
				{
					const ast::TypeName& type_name = node.as<ast::TypeName>();
					head += " -> " + ref(m_database.data_types, "data type", type_name.data_type_handle);
					head += std::string(" ") + ast::type_name_source_to_string(type_name.source);
					if (type_name.is_forward_declared)
						head += " forward declared";
					if (type_name.unresolved_stabs)
						head += " unresolved '" + type_name.unresolved_stabs->type_name + "'";
					break;
				}
				default: break;
			}
			line(head);
			// Roles stand one level below their node and child nodes two. For an array at four
			// spaces, "element" is at six and the element's own line at eight.
			m_depth++;
			switch (node.descriptor)
			{
				case ast::ARRAY: child("element", node.as<ast::Array>().element_type.get()); break;
				case ast::BITFIELD: child("underlying", node.as<ast::BitField>().underlying_type.get()); break;
				case ast::ENUM:
					for (const auto& [value, name] : node.as<ast::Enum>().constants)
						line(name + " = " + std::to_string(value));
					break;
				case ast::FUNCTION:
				{
					const ast::Function& function = node.as<ast::Function>();
					// An unset return type writes nothing, while one that is set but null leaves a
					// bare "returns" line.
					if (function.return_type)
						child("returns", function.return_type->get());
					if (function.parameters)
					{
						for (const auto& parameter : *function.parameters)
							child("parameter", parameter.get());
					}
					break;
				}
				case ast::POINTER_OR_REFERENCE: child("to", node.as<ast::PointerOrReference>().value_type.get()); break;
				case ast::POINTER_TO_DATA_MEMBER:
					child("class", node.as<ast::PointerToDataMember>().class_type.get());
					child("member", node.as<ast::PointerToDataMember>().member_type.get());
					break;
				case ast::STRUCT_OR_UNION:
				{
					const ast::StructOrUnion& struct_or_union = node.as<ast::StructOrUnion>();
					for (const auto& base : struct_or_union.base_classes)
						child("base", base.get());
					for (const auto& field : struct_or_union.fields)
						child("field", field.get());
					for (const auto& member : struct_or_union.member_functions)
						child("member function", member.get());
					break;
				}
				default: break;
			}
			m_depth--;
		}

		// Held by reference, so the database has to outlive this object.
		const SymbolDatabase& m_database;
		std::string m_out;
		int m_depth = 0;
	};

	inline std::string dump_database(const SymbolDatabase& database)
	{
		return DatabaseDump(database).text();
	}
} // namespace ccc::test
