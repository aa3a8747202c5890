/*
 * Builds database symbols from a .mdebug section in two stages: a loop over the translation units,
 * then passes over the whole table. The external symbols are read first and travel in the
 * AnalysisContext, since both stages look things up in them. Each unit is parsed and its symbols
 * fed in file order to a LocalSymbolTableAnalyser, which keeps the state between them. The later
 * passes depend on their order: type names must be resolved before sizes can follow them, and
 * sizes computed before they are copied onto variables. A failure returns at once as a Result, and
 * units imported before it stay in the database.
 */
#include "ccc/mdebug_importer.h"

#include "ccc/mdebug_symbols.h"
#include "ccc/stabs_to_ast.h"

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ccc::mdebug
{
	static const char* const MDEBUG_IMPORTER_SOURCE = "ccc/mdebug_importer.cpp";

// A macro rather than a function, so that __LINE__ gives the line of the failing check instead of
// one line shared by every error.
#define IMPORTER_ERROR(...) ::ccc::format_error(MDEBUG_IMPORTER_SOURCE, __LINE__, __VA_ARGS__)

	// Past this many, discarded function addresses are summed up in one warning.
	static constexpr int MAX_NAMED_DISCARD_WARNINGS = 10;

	static void mark_single_unit_types(SymbolDatabase& database, const SymbolGroup& group);
	static void compute_sizes(SymbolDatabase& database, const SymbolGroup& group);
	static void copy_sizes(SymbolDatabase& database);
	static void make_function_addresses_unique(SymbolDatabase& database, const SymbolGroup& group);
	static void discard_doubtful_function_addresses(
		SymbolDatabase& database, const SymbolGroup& group, const std::map<u32, const Symbol*>& external_functions);
	static void drop_functions_without_address(SymbolDatabase& database, const SymbolGroup& group);

	Result<void> import_symbol_table(SymbolDatabase& database, std::span<const u8> elf, s32 section_offset,
		const SymbolGroup& group, u32 importer_flags, const DemanglerFunctions& demangler, const std::atomic<bool>* interrupt)
	{
		SymbolTableReader reader;
		Result<void> init = reader.init(elf, section_offset);
		if (!init.success())
			return init;

		Result<std::vector<Symbol>> externals = reader.parse_external_symbols();
		if (!externals.success())
			return externals;

		// A later symbol of the same address or name replaces an earlier one.
		std::map<u32, const Symbol*> external_functions;
		std::map<std::string, const Symbol*> external_globals;
		for (const Symbol& external : *externals)
		{
			// Functions are keyed by address, because discard_doubtful_function_addresses asks
			// which name belongs at an address. Globals are keyed by name, because a global's
			// STABS symbol has nothing else to be matched by. An undefined global is left out: its
			// class names no section, and finding it would override the class of the STABS symbol.
			if (external.symbol_type == SymbolType::PROC)
				external_functions[external.value] = &external;
			if (external.symbol_type == SymbolType::GLOBAL && external.symbol_class != SymbolClass::UNDEFINED)
				external_globals[external.string] = &external;
		}

		// The context holds plain pointers to the reader and the two maps, and the maps point at
		// elements of externals. These locals therefore have to live until import_files returns,
		// and externals must not grow once the maps are filled.
		AnalysisContext context;
		context.reader = &reader;
		context.external_functions = &external_functions;
		context.external_globals = &external_globals;
		context.group = group;
		context.importer_flags = importer_flags;
		context.demangler = demangler;
		return import_files(database, context, interrupt);
	}

	Result<void> import_files(SymbolDatabase& database, const AnalysisContext& context, const std::atomic<bool>* interrupt)
	{
		CCC_CHECK(context.reader);
		for (s32 index = 0; index < context.reader->file_count(); index++)
		{
			// The flag is read between units only, so a unit that has been started is finished
			// first. A null pointer means the import cannot be interrupted.
			if (interrupt && interrupt->load())
				return IMPORTER_ERROR("Operation interrupted by user.");

			Result<File> file = context.reader->parse_file(index);
			if (!file.success())
				return file;

			Result<void> imported = import_file(database, *file, context);
			if (!imported.success())
				return imported;
		}

		// Counts the files gathered while the units were analysed, so it has to wait until the
		// last unit is in.
		mark_single_unit_types(database, context.group);

		Result<void> resolved = resolve_type_names(database, context.group, context.importer_flags);
		if (!resolved.success())
			return resolved;

		// Sizes are found by following type names to their data types, which works only once
		// resolve_type_names has set the handles. Variables are then given the sizes of their
		// types.
		compute_sizes(database, context.group);
		copy_sizes(database);

		// Duplicates of one name at one address are thinned out first, so that they no longer
		// count as rivals when the next pass looks for addresses shared by several functions.
		if (context.importer_flags & UNIQUE_FUNCTION_ADDRESSES)
			make_function_addresses_unique(database, context.group);
		if (context.external_functions)
			discard_doubtful_function_addresses(database, context.group, *context.external_functions);
		// Comes last so that functions which lost their address in the two passes above are
		// dropped together with those that never had one.
		if (context.importer_flags & DROP_FUNCTIONS_WITHOUT_ADDRESS)
			drop_functions_without_address(database, context.group);
		return Result<void>();
	}

	static Result<void> import_name_and_type(
		LocalSymbolTableAnalyser& analyser, const ParsedSymbol& symbol, const AnalysisContext& context)
	{
		const Symbol& raw = *symbol.raw;
		const char* name = symbol.stabs_symbol.name.c_str();
		const StabsType& type = *symbol.stabs_symbol.type;
		const StabsSymbolDescriptor descriptor = symbol.stabs_symbol.descriptor;
		switch (descriptor)
		{
			case StabsSymbolDescriptor::GLOBAL_FUNCTION:
			case StabsSymbolDescriptor::LOCAL_FUNCTION: return analyser.function(name, type, raw.value);
			case StabsSymbolDescriptor::GLOBAL_VARIABLE:
			case StabsSymbolDescriptor::STATIC_GLOBAL_VARIABLE:
			{
				// A static variable's own symbol gives both its address and, through its class,
				// its section. For a global these are starting values that the external symbol may
				// replace.
				std::optional<GlobalStorageLocation> location = symbol_class_to_global_variable_location(raw.symbol_class);
				Address address = raw.value;
				if (descriptor == StabsSymbolDescriptor::GLOBAL_VARIABLE)
				{
					// A global's STABS carry no address: the external symbol of the same name has it.
					address = Address();
					// Without a matching external symbol the global is still created, with no
					// address and the location its own class implies. With one, address and
					// location are taken together, so that they describe the same definition.
					if (context.external_globals)
					{
						auto external = context.external_globals->find(symbol.stabs_symbol.name);
						if (external != context.external_globals->end())
						{
							address = external->second->value;
							location = symbol_class_to_global_variable_location(external->second->symbol_class);
						}
					}
				}
				// Reached when the class in force names no data section. The error ends the whole
				// import, not just this variable.
				if (!location)
					return IMPORTER_ERROR("Invalid global variable location.");
				return analyser.global_variable(
					name, address, type, descriptor == StabsSymbolDescriptor::STATIC_GLOBAL_VARIABLE, *location);
			}
			case StabsSymbolDescriptor::REGISTER_PARAMETER:
			case StabsSymbolDescriptor::REFERENCE_PARAMETER_A:
			case StabsSymbolDescriptor::VALUE_PARAMETER:
			case StabsSymbolDescriptor::REFERENCE_PARAMETER_V:
			{
				// Just the plain value parameter counts as being on the stack; both reference
				// kinds are passed on as by reference and not on the stack, and a register
				// parameter as neither. The value is reinterpreted as signed, so 0xfffffff8
				// becomes an offset of -8.
				const bool is_stack = descriptor == StabsSymbolDescriptor::VALUE_PARAMETER;
				const bool is_by_reference = descriptor == StabsSymbolDescriptor::REFERENCE_PARAMETER_V ||
					descriptor == StabsSymbolDescriptor::REFERENCE_PARAMETER_A;
				return analyser.parameter(name, type, is_stack, static_cast<s32>(raw.value), is_by_reference);
			}
			case StabsSymbolDescriptor::TYPE_NAME:
			case StabsSymbolDescriptor::ENUM_STRUCT_OR_TYPE_TAG: return analyser.data_type(symbol);
			case StabsSymbolDescriptor::STATIC_LOCAL_VARIABLE:
			case StabsSymbolDescriptor::LOCAL_VARIABLE:
			case StabsSymbolDescriptor::REGISTER_VARIABLE:
				return analyser.local_variable(name, type, raw.value, descriptor, raw.symbol_class);
		}
		return Result<void>();
	}

	static Result<void> import_symbol(
		LocalSymbolTableAnalyser& analyser, const ParsedSymbol& symbol, const AnalysisContext& context)
	{
		const Symbol& raw = *symbol.raw;
		switch (symbol.type)
		{
			case ParsedSymbolKind::NAME_AND_TYPE: return import_name_and_type(analyser, symbol, context);
			case ParsedSymbolKind::SOURCE_FILE: return analyser.source_file(raw.string, raw.value);
			case ParsedSymbolKind::SUB_SOURCE_FILE: return analyser.sub_source_file(raw.string, raw.value);
			case ParsedSymbolKind::LBRAC: return analyser.lbrac(static_cast<s32>(raw.value));
			case ParsedSymbolKind::RBRAC: return analyser.rbrac(static_cast<s32>(raw.value));
			case ParsedSymbolKind::FUNCTION_END: return analyser.function_end();
			case ParsedSymbolKind::NOT_STABS:
			{
				// Of the symbols that are not STABS, those of class TEXT describe code:
				// procedures, their ends and labels. The rest are passed over without an error.
				if (raw.symbol_class != SymbolClass::TEXT)
					return Result<void>();
				switch (raw.symbol_type)
				{
					// A label has no use for an index, so that field carries its line number. The
					// index is 20 bits wide, so the cast to s32 cannot turn it negative.
					case SymbolType::LABEL: return analyser.label(raw.string, raw.value, static_cast<s32>(raw.index));
					case SymbolType::PROC: return analyser.procedure(raw.string, raw.value, raw.procedure_descriptor, false);
					// For an END symbol the value is the size of the function and not an address,
					// which is why it is cast to a signed number here.
					case SymbolType::END: return analyser.text_end(raw.string, static_cast<s32>(raw.value));
					case SymbolType::STATICPROC: return analyser.procedure(raw.string, raw.value, raw.procedure_descriptor, true);
					default: return Result<void>();
				}
			}
		}
		return Result<void>();
	}

	Result<void> import_file(SymbolDatabase& database, const File& file, const AnalysisContext& context)
	{
		// A damaged stab relaxes the strict checks for this unit only.
		u32 importer_flags = context.importer_flags;
		// The flags go in as a local copy that the parser may change, and the copy is what reaches
		// the STABS conversion below. The context's own flags stay as they were for the next unit.
		Result<std::vector<ParsedSymbol>> symbols = parse_symbols(file.symbols, importer_flags);
		if (!symbols.success())
			return symbols;

		// The numbered types are collected from all symbols before the first is analysed, so that
		// a type number can be looked up even if its definition comes later in the unit.
		// Duplicates take part here although they are skipped below. The map points into the
		// parsed symbols, which must stay alive until the analyser is done.
		std::map<StabsTypeNumber, const StabsType*> stabs_types;
		for (const ParsedSymbol& symbol : *symbols)
		{
			if (symbol.type == ParsedSymbolKind::NAME_AND_TYPE)
				symbol.stabs_symbol.type->enumerate_numbered_types(stabs_types);
		}

		Result<SourceFile*> created =
			database.source_files.create_symbol(file.full_path, file.address, context.group.source, context.group.module_symbol);
		if (!created.success())
			return created;
		SourceFile& source_file = **created;
		source_file.working_dir = file.working_dir;
		source_file.command_line_path = file.command_line_path;

		for (const Symbol& symbol : file.symbols)
		{
			// INFO symbols other than the "@stabs" marker carry text about the tools that built
			// the unit, and that text is kept on the source file.
			if (symbol.symbol_class == SymbolClass::INFO && strcmp(symbol.string, "@stabs") != 0)
				source_file.toolchain_version_info.emplace(symbol.string);
		}

		// The analyser keeps references to this state, the context and the source file, so they
		// are set up before it and must not go away before finish returns.
		const StabsToAstState stabs_to_ast_state{source_file.handle().value(), &stabs_types, importer_flags, context.demangler};
		LocalSymbolTableAnalyser analyser(database, stabs_to_ast_state, context, source_file);
		for (const ParsedSymbol& symbol : *symbols)
		{
			if (symbol.is_duplicate)
				continue;
			Result<void> imported = import_symbol(analyser, symbol, context);
			if (!imported.success())
				return imported;
		}
		// The symbols may run out while a function is still open, so the analyser has to be told
		// that the unit is over. Its result is the result of the unit.
		return analyser.finish();
	}

	// Calls callback with each symbol of the group that has a type, list after list. Index by index, since
	// the callback may create data types.
	template <typename Callback>
	static void for_each_typed_symbol_in_group(SymbolDatabase& database, const SymbolGroup& group, Callback&& callback)
	{
		database.for_each_list(
			[&](auto& list)
			{
				// The size is read again on each round, so data types appended by the callback to
				// the list being walked are visited too.
				for (s32 index = 0; index < list.size(); index++)
				{
					ccc::Symbol& symbol = *list.symbol_from_index(index);
					if (group.is_in_group(symbol) && symbol.type())
						callback(*symbol.type());
				}
			});
	}

	static void mark_single_unit_types(SymbolDatabase& database, const SymbolGroup& group)
	{
		for (DataType& data_type : database.data_types)
		{
			if (group.is_in_group(data_type) && data_type.files.size() == 1)
				data_type.only_defined_in_single_translation_unit = 1;
		}
	}

	static Result<void> resolve_type_name(
		ast::TypeName& type_name, SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags)
	{
		// This reference points into the type name itself. Resetting unresolved_stabs destroys
		// what it refers to, so in each branch below the reset comes after the last use of it.
		const ast::TypeName::UnresolvedStabs& unresolved = *type_name.unresolved_stabs;

		// A type number has meaning only within its own file, so the lookup goes through that
		// file's map. A hit is the exact definition, so the type name is not marked as forward
		// declared and sizes may be taken through it.
		if (unresolved.referenced_file_handle.valid() && unresolved.stabs_type_number.valid())
		{
			const SourceFile* source_file = database.source_files.symbol_from_handle(unresolved.referenced_file_handle);
			CCC_CHECK(source_file);
			auto found = source_file->stabs_type_number_to_handle.find(unresolved.stabs_type_number);
			if (found != source_file->stabs_type_number_to_handle.end())
			{
				type_name.data_type_handle = found->second;
				type_name.is_forward_declared = false;
				type_name.unresolved_stabs.reset();
				return Result<void>();
			}
		}

		// Falls back to the name, taking the first data type of this group that bears it. Another
		// unit's type of the same name may differ, so the match is marked as forward declared, and
		// resolved_node does not follow it for a size.
		if (!unresolved.type_name.empty())
		{
			for (const auto& [name, handle] : database.data_types.handles_from_name(unresolved.type_name))
			{
				const DataType* data_type = database.data_types.symbol_from_handle(handle);
				if (data_type && group.is_in_group(*data_type))
				{
					type_name.data_type_handle = handle;
					type_name.is_forward_declared = true;
					type_name.unresolved_stabs.reset();
					return Result<void>();
				}
			}
		}

		// The type of a this pointer may stay unresolved without an error or a warning; it keeps
		// its STABS reference.
		if (type_name.source == ast::TypeNameSource::THIS)
			return Result<void>();

		if (unresolved.type)
		{
			// Declared but defined by no unit: a placeholder of the declared kind stands in.
			std::unique_ptr<ast::Node> placeholder;
			// The declared kind is a number: 2 makes an enum, 0 a struct and other values a union.
			// The placeholder is created under the declared name in this group, so the next
			// reference to that name finds it in the lookup above and no second one is made.
			if (*unresolved.type == 2)
			{
				placeholder = std::make_unique<ast::Enum>();
			}
			else
			{
				auto struct_or_union = std::make_unique<ast::StructOrUnion>();
				struct_or_union->is_struct = *unresolved.type == 0;
				placeholder = std::move(struct_or_union);
			}
			Result<DataType*> created =
				database.data_types.create_symbol(unresolved.type_name, group.source, group.module_symbol);
			if (!created.success())
				return created;
			DataType& data_type = **created;
			data_type.set_type(std::move(placeholder));
			data_type.not_defined_in_any_translation_unit = 1;
			type_name.data_type_handle = data_type.handle();
			type_name.is_forward_declared = true;
			type_name.unresolved_stabs.reset();
			return Result<void>();
		}

		Error error = IMPORTER_ERROR("Unresolved %s type name '%s' with STABS type number (%d,%d).",
			ast::type_name_source_to_string(type_name.source), unresolved.type_name.c_str(), unresolved.stabs_type_number.file,
			unresolved.stabs_type_number.type);
		// Under strict checks the error goes back to resolve_type_names, which still tries the
		// remaining type names before returning it. Otherwise a warning is printed and the type
		// name stays unresolved.
		if (importer_flags & STRICT_CHECKS)
			return error;
		report_warning(error);
		return Result<void>();
	}

	Result<void> resolve_type_names(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags)
	{
		Result<void> last_failure;
		for_each_typed_symbol_in_group(database, group,
			[&](ast::Node& type)
			{
				ast::for_each_node(type, ast::PREORDER_TRAVERSAL,
					[&](ast::Node& node)
					{
						if (node.descriptor != ast::TYPE_NAME)
							return;
						ast::TypeName& type_name = node.as<ast::TypeName>();
						if (!type_name.unresolved_stabs)
							return;
						Result<void> resolved = resolve_type_name(type_name, database, group, importer_flags);
						if (!resolved.success())
							last_failure = std::move(resolved);
					});
			});
		return last_failure;
	}

	// The child of node at index in the order for_each_node visits them; null for an absent child, and
	// nothing past the last one.
	static std::optional<ast::Node*> child_at(ast::Node& node, size_t index)
	{
		// Lets the walk in compute_size_bytes hold its place in a node as a plain number. A type
		// name falls under the default case and has no children: the data type it names is reached
		// through its handle instead.
		switch (node.descriptor)
		{
			case ast::ARRAY:
				if (index == 0)
					return node.as<ast::Array>().element_type.get();
				return std::nullopt;
			case ast::BITFIELD:
				if (index == 0)
					return node.as<ast::BitField>().underlying_type.get();
				return std::nullopt;
			case ast::FUNCTION:
			{
				ast::Function& function = node.as<ast::Function>();
				// The return type takes index 0 only if there is one, and the parameters move up
				// by one behind it. Without a return type, index 0 is the first parameter.
				if (function.return_type)
				{
					if (index == 0)
						return function.return_type->get();
					index--;
				}
				if (function.parameters && index < function.parameters->size())
					return (*function.parameters)[index].get();
				return std::nullopt;
			}
			case ast::POINTER_OR_REFERENCE:
				if (index == 0)
					return node.as<ast::PointerOrReference>().value_type.get();
				return std::nullopt;
			case ast::POINTER_TO_DATA_MEMBER:
				if (index == 0)
					return node.as<ast::PointerToDataMember>().class_type.get();
				if (index == 1)
					return node.as<ast::PointerToDataMember>().member_type.get();
				return std::nullopt;
			case ast::STRUCT_OR_UNION:
			{
				ast::StructOrUnion& struct_or_union = node.as<ast::StructOrUnion>();
				// The three lists are numbered as one sequence. With one base class and two
				// fields, index 2 is past the base class, becomes 1, and gives the second field.
				for (auto* children : {&struct_or_union.base_classes, &struct_or_union.fields, &struct_or_union.member_functions})
				{
					if (index < children->size())
						return (*children)[index].get();
					index -= children->size();
				}
				return std::nullopt;
			}
			default: return std::nullopt;
		}
	}

	// The size of a node whose children are done; for a type name, its data type's node, which the caller
	// computes first when it still needs to be.
	static s32 size_of_node(ast::Node& node, ast::Node* resolved)
	{
		switch (node.descriptor)
		{
			case ast::ARRAY:
			{
				const ast::Array& array = node.as<ast::Array>();
				// An array has a size only if its element has one: 10 elements of 4 bytes give 40.
				// The product is taken unsigned because overflow of a signed one would be
				// undefined.
				if (array.element_type && array.element_type->computed_size_bytes >= 0)
					return static_cast<s32>(
						static_cast<u32>(array.element_type->computed_size_bytes) * static_cast<u32>(array.element_count));
				return node.computed_size_bytes;
			}
			case ast::BUILTIN: return ast::builtin_class_size(node.as<ast::BuiltIn>().bclass);
			case ast::ENUM:
			case ast::POINTER_OR_REFERENCE: return 4;
			// The size comes from the bit size recorded in the STABS, not from the fields, so 96
			// bits give 12 bytes even when a field's own size is unknown.
			case ast::STRUCT_OR_UNION: return node.size_bits / 8;
			case ast::TYPE_NAME: return resolved ? resolved->computed_size_bytes : node.computed_size_bytes;
			default: return node.computed_size_bytes;
		}
	}

	static ast::Node* resolved_node(const ast::TypeName& type_name, SymbolDatabase& database)
	{
		DataType* data_type = database.data_types.symbol_from_handle(type_name.data_type_handle_unless_forward_declared());
		if (!data_type)
			return nullptr;
		CCC_CHECK(data_type->type());
		return data_type->type();
	}

	static bool needs_size(const ast::Node& node)
	{
		// A negative size means not computed yet. The flag means that a computation is under way
		// or has failed, and either way the node must not be entered for its size again.
		return node.computed_size_bytes < 0 && !node.cannot_compute_size;
	}

	// Works from the leaves up. Take a struct holding a pointer to itself: the type name under the
	// pointer finds the struct unsized and walks it a second time from there. That inner walk
	// meets the type name again, now flagged, and pops it without a size. The pointer is 4 bytes
	// regardless, so the inner struct gets its size, the waiting type name copies it, and the
	// outer frames find their nodes done.
	void compute_size_bytes(ast::Node& root, SymbolDatabase& database)
	{
		// Each frame is a node of a post-order walk; a type name whose data type still needs its size waits
		// on its frame while that type's whole tree is walked above it.
		struct Frame
		{
			ast::Node* node;
			size_t next_child = 0;
			// Set while a type name waits for its data type's tree. When the frame is on top
			// again, this tells it to go straight to reading the size rather than start over.
			ast::Node* waiting_for = nullptr;
		};
		std::vector<Frame> stack;
		stack.push_back(Frame{&root});
		while (!stack.empty())
		{
			Frame& frame = stack.back();
			ast::Node& node = *frame.node;

			if (!frame.waiting_for)
			{
				if (std::optional<ast::Node*> child = child_at(node, frame.next_child))
				{
					// The frame is updated before the push, because push_back may move the frames
					// and leave the reference dangling. The same holds for waiting_for further
					// down.
					frame.next_child++;
					if (*child)
						stack.push_back(Frame{*child});
					continue;
				}
				// The children have been walked by now even if this node already had a size, so
				// unsized nodes deeper in the tree are not missed.
				if (!needs_size(node))
				{
					stack.pop_back();
					continue;
				}
				// Set before anything below can come back here through a self-referencing type.
				node.cannot_compute_size = 1;
			}

			ast::Node* resolved = nullptr;
			if (node.descriptor == ast::TYPE_NAME)
			{
				resolved = frame.waiting_for ? frame.waiting_for : resolved_node(node.as<ast::TypeName>(), database);
				if (resolved && !frame.waiting_for && needs_size(*resolved))
				{
					frame.waiting_for = resolved;
					stack.push_back(Frame{resolved});
					continue;
				}
			}

			node.computed_size_bytes = size_of_node(node, resolved);
			// A node that still has no size keeps its flag, so later walks that reach it do not
			// try again. This also stops type names that lead round in a circle.
			if (node.computed_size_bytes >= 0)
				node.cannot_compute_size = 0;
			stack.pop_back();
		}
	}

	static void compute_sizes(SymbolDatabase& database, const SymbolGroup& group)
	{
		for_each_typed_symbol_in_group(database, group, [&](ast::Node& type) { compute_size_bytes(type, database); });
	}

	static void copy_sizes(SymbolDatabase& database)
	{
		// Covers the whole database, not just the group being imported. A variable whose type has
		// no known size keeps the size it had.
		for (GlobalVariable& global : database.global_variables)
		{
			if (global.type() && global.type()->computed_size_bytes >= 0)
				global.set_size(static_cast<u32>(global.type()->computed_size_bytes));
		}
		for (LocalVariable& local : database.local_variables)
		{
			// Only locals in global storage, that is static ones, take a size; those in registers
			// or on the stack are passed over.
			if (std::holds_alternative<GlobalStorage>(local.storage) && local.type() && local.type()->computed_size_bytes >= 0)
				local.set_size(static_cast<u32>(local.type()->computed_size_bytes));
		}
	}

	static std::vector<FunctionHandle> functions_at(const SymbolDatabase& database, Address address)
	{
		// Collected into a vector because the caller takes addresses away from these functions,
		// which changes the very address index this loop runs over.
		std::vector<FunctionHandle> handles;
		for (const auto& [start, handle] : database.functions.handles_from_starting_address(address))
			handles.push_back(handle);
		return handles;
	}

	static void make_function_addresses_unique(SymbolDatabase& database, const SymbolGroup& group)
	{
		// Functions at or below the lowest source file address are left alone, as are all
		// functions when no source file has an address.
		std::optional<u32> lowest_source_file;
		for (const SourceFile& source_file : database.source_files)
		{
			if (source_file.address().valid() && (!lowest_source_file || source_file.address().value() < *lowest_source_file))
				lowest_source_file = source_file.address().value();
		}
		if (!lowest_source_file)
			return;

		// Each address is thinned out once, all its names together, when its first function comes up: the
		// functions of one name there are left alone by those of another, so this is what a pass per function
		// would do, without scanning a crowded address once for each function at it.
		std::set<u32> done;
		for (s32 index = 0; index < database.functions.size(); index++)
		{
			const Address address = database.functions.symbol_from_index(index)->address();
			if (!address.valid() || address.value() <= *lowest_source_file || !done.insert(address.value()).second)
				continue;
			const std::vector<FunctionHandle> at_address = functions_at(database, address);
			if (at_address.size() < 2)
				continue;

			// The first function of each name keeps the address. With two functions "a" and one
			// "b" at 0x100200, the second "a" loses its address while the first "a" and "b" stay.
			// Functions of other groups are neither changed nor taken into account for the names.
			std::set<std::string> kept;
			for (FunctionHandle handle : at_address)
			{
				const Function* other = database.functions.symbol_from_handle(handle);
				if (!other || !group.is_in_group(*other))
					continue;
				if (!kept.insert(other->mangled_name()).second)
					database.functions.move_symbol(handle, Address());
			}
		}
	}

	static void discard_doubtful_function_addresses(
		SymbolDatabase& database, const SymbolGroup& group, const std::map<u32, const Symbol*>& external_functions)
	{
		// How many functions start at each address, kept up to date as addresses are discarded, so that a
		// crowded address is not scanned once for each function at it.
		std::map<u32, size_t> counts;
		for (const Function& function : database.functions)
		{
			if (function.address().valid())
				counts[function.address().value()]++;
		}

		int discarded = 0;
		for (s32 index = 0; index < database.functions.size(); index++)
		{
			const Function& function = *database.functions.symbol_from_index(index);
			const Address address = function.address();
			if (!address.valid() || !group.is_in_group(function))
				continue;
			// Counts functions of all groups, so one from another import can make an address
			// crowded. The reference stays valid because nothing is erased from the map.
			size_t& count = counts[address.value()];
			if (count < 2)
				continue;

			// The function whose name matches the external symbol at this address keeps it, and
			// the others lose it until one is left. With f, g and h at one address and g external,
			// f goes (3 to 2), g stays and h goes (2 to 1). With no external symbol there, f and g
			// go and h, the last, stays.
			auto external = external_functions.find(address.value());
			if (external != external_functions.end() && function.mangled_name() == external->second->string)
				continue;

			if (discarded < MAX_NAMED_DISCARD_WARNINGS)
				report_warning(IMPORTER_ERROR(
					"Discarding address of function symbol '%s' as it is probably incorrect.", function.mangled_name().c_str()));
			else if (discarded == MAX_NAMED_DISCARD_WARNINGS)
				report_warning(IMPORTER_ERROR("Discarding more addresses of function symbols."));
			discarded++;
			database.functions.move_symbol(function.handle(), Address());
			count--;
		}
	}

	static void drop_functions_without_address(SymbolDatabase& database, const SymbolGroup& group)
	{
		bool any = false;
		for (Function& function : database.functions)
		{
			if (group.is_in_group(function) && !function.address().valid())
			{
				// Functions are marked first and destroyed together after the loop, since removing
				// them here would disturb the list being walked.
				function.mark_for_destruction();
				any = true;
			}
		}
		if (any)
			database.destroy_marked_symbols();
	}
} // namespace ccc::mdebug
