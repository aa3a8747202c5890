/*
 * Builds database symbols from the events of one source file's local symbol table. A procedure or
 * function event opens the current function; parameters, locals, line numbers and blocks that
 * follow are attached to it until the next function or finish() closes it. Handles are gathered in
 * member lists meanwhile and given to their owner at the end, so finish() must come last. m_state
 * tells whether the function's text is still open, which decides where included paths go and
 * whether the table ended too early. The first error is returned at once, and symbols already
 * created stay in the database.
 */
#include "ccc/mdebug_analysis.h"

#include <cstring>

namespace ccc::mdebug
{
	static const char* const MDEBUG_ANALYSIS_SOURCE = "ccc/mdebug_analysis.cpp";

#define ANALYSIS_ERROR(...) ::ccc::format_error(MDEBUG_ANALYSIS_SOURCE, __LINE__, __VA_ARGS__)

	// Gives nothing for classes that are no place for a global. local_variable() turns that into
	// an error for static locals.
	std::optional<GlobalStorageLocation> symbol_class_to_global_variable_location(SymbolClass symbol_class)
	{
		switch (symbol_class)
		{
			case SymbolClass::NIL: return NIL;
			case SymbolClass::DATA: return DATA;
			case SymbolClass::BSS: return BSS;
			case SymbolClass::ABS: return ABS;
			case SymbolClass::SDATA: return SDATA;
			case SymbolClass::SBSS: return SBSS;
			case SymbolClass::RDATA: return RDATA;
			case SymbolClass::COMMON: return COMMON;
			case SymbolClass::SCOMMON: return SCOMMON;
			case SymbolClass::SUNDEFINED: return SUNDEFINED;
			default: return std::nullopt;
		}
	}

	LocalSymbolTableAnalyser::LocalSymbolTableAnalyser(SymbolDatabase& database, const StabsToAstState& stabs_to_ast_state,
		const AnalysisContext& context, SourceFile& source_file)
		: m_database(database)
		, m_context(context)
		, m_stabs_to_ast_state(stabs_to_ast_state)
		, m_source_file(source_file)
	{
	}

	Result<void> LocalSymbolTableAnalyser::source_file(const char*, Address)
	{
		// Only fills a gap: a path already set by sub_source_file() is kept.
		if (m_next_relative_path.empty())
			m_next_relative_path = m_source_file.command_line_path;
		return Result<void>();
	}

	Result<void> LocalSymbolTableAnalyser::data_type(const ParsedSymbol& symbol)
	{
		const StabsType& type = *symbol.stabs_symbol.type;
		Result<std::unique_ptr<ast::Node>> converted = stabs_type_to_ast(type, nullptr, m_stabs_to_ast_state, 0, false, false);
		if (!converted.success())
			return converted;
		std::unique_ptr<ast::Node> node = std::move(*converted);

		// Done while the node is still owned here, since both ways of storing it below move it
		// away.
		if (symbol.is_typedef && node->descriptor == ast::STRUCT_OR_UNION)
		{
			fix_recursively_emitted_structures(node->as<ast::StructOrUnion>(), symbol.stabs_symbol.name, type.type_number,
				SourceFileHandle(m_stabs_to_ast_state.file_handle));
		}

		const u32 flags = m_context.importer_flags;
		// The flags act by kind: TYPEDEF_EVERY_UNION marks a union as a typedef even when its
		// symbol is not one, and leaves structs and enums as they were.
		bool force_typedef = false;
		if (node->descriptor == ast::STRUCT_OR_UNION)
		{
			const bool is_struct = node->as<ast::StructOrUnion>().is_struct;
			force_typedef = is_struct ? (flags & TYPEDEF_EVERY_STRUCT) != 0 : (flags & TYPEDEF_EVERY_UNION) != 0;
		}
		else if (node->descriptor == ast::ENUM)
		{
			force_typedef = (flags & TYPEDEF_EVERY_ENUM) != 0;
		}

		// A single space names an anonymous type.
		node->name = symbol.stabs_symbol.name == " " ? std::string() : symbol.stabs_symbol.name;
		if (symbol.is_typedef || force_typedef)
			node->storage_class = ast::STORAGE_CLASS_TYPEDEF;

		// With this flag each type symbol gets an entry of its own, without the uniqueness test
		// that the other path goes through.
		if (flags & KEEP_DUPLICATE_TYPES)
		{
			Result<DataType*> created =
				m_database.data_types.create_symbol(node->name, m_context.group.source, m_context.group.module_symbol);
			if (!created.success())
				return created;
			DataType* data_type = *created;
			// Types without a valid number are stored but not entered in the map, so they cannot
			// be found by number.
			if (type.type_number.valid())
				m_source_file.stabs_type_number_to_handle[type.type_number] = data_type->handle();
			data_type->set_type(std::move(node));
			data_type->files = {m_source_file.handle()};
			return Result<void>();
		}

		// The name is copied first because the call below moves the node, and with it node->name.
		const std::string name = node->name;
		Result<DataType*> created = m_database.create_data_type_if_unique(
			std::move(node), type.type_number, name.c_str(), m_source_file, m_context.group);
		if (!created.success())
			return created;
		return Result<void>();
	}

	Result<void> LocalSymbolTableAnalyser::global_variable(
		const char* mangled_name, Address address, const StabsType& type, bool is_static, GlobalStorageLocation location)
	{
		Result<GlobalVariable*> created = m_database.global_variables.create_symbol(mangled_name, m_context.group.source,
			m_context.group.module_symbol, address, m_context.importer_flags, m_context.demangler);
		if (!created.success())
			return created;
		GlobalVariable* global = *created;
		CCC_CHECK(global);
		// Recorded before the type is converted, so finish() can still attach the variable to its
		// file if the conversion fails and the caller carries on.
		m_global_variables.push_back(global->handle());

		Result<std::unique_ptr<ast::Node>> node = stabs_type_to_ast(type, nullptr, m_stabs_to_ast_state, 0, true, false);
		if (!node.success())
			return node;

		if (is_static)
			global->storage_class = ast::STORAGE_CLASS_STATIC;
		global->set_type(std::move(*node));
		global->storage.location = location;
		return Result<void>();
	}

	Result<void> LocalSymbolTableAnalyser::sub_source_file(const char* path, Address text_address)
	{
		// While a function's text is open, the path belongs to that function and is noted with the
		// address where it starts. Otherwise it is kept as the relative path for functions created
		// later.
		if (m_current_function && m_state == AnalysisState::IN_FUNCTION_TEXT)
			m_current_function->sub_source_files.push_back(Function::SubSourceFile{text_address, path});
		else
			m_next_relative_path = path;
		return Result<void>();
	}

	Result<void> LocalSymbolTableAnalyser::procedure(
		const char* mangled_name, Address address, const ProcedureDescriptor* procedure_descriptor, bool is_static)
	{
		// A function may be announced by both a procedure and a function event. Whichever comes
		// first creates it, and the other finds the same mangled name and adds to it. Comparing
		// mangled names keeps overloads apart.
		if (!m_current_function || strcmp(mangled_name, m_current_function->mangled_name().c_str()) != 0)
		{
			Result<void> created = create_function(mangled_name, address);
			if (!created.success())
				return created;
		}

		// The static mark is only set here: an event with is_static false leaves the storage class
		// alone.
		if (is_static)
			m_current_function->storage_class = ast::STORAGE_CLASS_STATIC;
		if (procedure_descriptor)
			m_current_function->stack_frame_size = procedure_descriptor->frameoffset;
		return Result<void>();
	}

	Result<void> LocalSymbolTableAnalyser::label(const char* label, Address address, s32 line_number)
	{
		// Only labels that start with '$' and have a valid address give a line number; others are
		// accepted without effect.
		if (address.valid() && m_current_function && label[0] == '$')
			m_current_function->line_numbers.push_back(Function::LineNumberPair{address, line_number});
		return Result<void>();
	}

	Result<void> LocalSymbolTableAnalyser::text_end(const char*, s32 function_size)
	{
		// Outside function text the symbol is ignored, so a second end for the same function does
		// not change its size.
		if (m_state != AnalysisState::IN_FUNCTION_TEXT)
			return Result<void>();
		if (!m_current_function)
			return ANALYSIS_ERROR("END TEXT symbol outside of function.");
		m_current_function->set_size(static_cast<u32>(function_size));
		// The function stays current after its text ends, so parameters, locals and blocks that
		// come later still reach it.
		m_state = AnalysisState::AFTER_FUNCTION_TEXT;
		return Result<void>();
	}

	Result<void> LocalSymbolTableAnalyser::function(const char* mangled_name, const StabsType& type, Address address)
	{
		if (!m_current_function || strcmp(mangled_name, m_current_function->mangled_name().c_str()) != 0)
		{
			Result<void> created = create_function(mangled_name, address);
			if (!created.success())
				return created;
		}
		else
		{
			// In a relocatable module the procedure symbol may give an address the STABS improve upon.
			const Module* module = m_context.group.module_symbol;
			// True for a module with no address or one at zero. Only then may the address change,
			// and only upwards: a function at 0x0 moves to 0x40, but one at 0x40 does not go back
			// to 0x10.
			const bool module_at_zero = module && (!module->address().valid() || module->address().value() == 0);
			if (module_at_zero && address.valid() && m_current_function->address() < address)
				m_database.functions.move_symbol(m_current_function->handle(), address);
		}

		Result<std::unique_ptr<ast::Node>> node = stabs_type_to_ast(type, nullptr, m_stabs_to_ast_state, 0, true, true);
		if (!node.success())
			return node;
		m_current_function->set_type(std::move(*node));
		return Result<void>();
	}

	// Hands the gathered variables to the current function and resets all state kept per function,
	// so nothing leaks into the next one. Without a current function it only resets. Blocks still
	// open are dropped, and their variables keep live ranges without an upper end from here.
	Result<void> LocalSymbolTableAnalyser::function_end()
	{
		if (m_current_function)
		{
			m_current_function->set_parameter_variables(std::move(m_current_parameter_variables), m_database);
			m_current_function->set_local_variables(std::move(m_current_local_variables), m_database);
		}

		m_current_function = nullptr;
		m_current_parameter_variables.clear();
		m_current_local_variables.clear();
		m_open_blocks.clear();
		m_pending_local_variables.clear();
		m_state = AnalysisState::NOT_IN_FUNCTION;
		return Result<void>();
	}

	Result<void> LocalSymbolTableAnalyser::parameter(
		const char* name, const StabsType& type, bool is_stack, s32 value, bool is_by_reference)
	{
		if (!m_current_function)
			return ANALYSIS_ERROR("Parameter symbol before first func/proc symbol.");

		Result<ParameterVariable*> created =
			m_database.parameter_variables.create_symbol(name, m_context.group.source, m_context.group.module_symbol);
		if (!created.success())
			return created;
		ParameterVariable* parameter = *created;
		m_current_parameter_variables.push_back(parameter->handle());

		Result<std::unique_ptr<ast::Node>> node = stabs_type_to_ast(type, nullptr, m_stabs_to_ast_state, 0, true, true);
		if (!node.success())
			return node;
		parameter->set_type(std::move(*node));

		// The same value means a stack position or a register, as is_stack says; is_by_reference
		// is kept for registers only.
		if (is_stack)
			parameter->storage = StackStorage{value};
		else
			parameter->storage = RegisterStorage{value, is_by_reference};
		return Result<void>();
	}

	// The class's name, or its number for the classes without one.
	static std::string symbol_class_text(SymbolClass symbol_class)
	{
		if (const char* name = mdebug::symbol_class(symbol_class))
			return name;
		// Large enough for any 32-bit number: "SC(", ten digits, ")" and the null take 15 bytes.
		// The width pads short ones, so 42 gives "SC(  42)".
		char text[16];
		snprintf(text, sizeof(text), "SC(%4u)", static_cast<u32>(symbol_class));
		return text;
	}

	Result<void> LocalSymbolTableAnalyser::local_variable(
		const char* name, const StabsType& type, u32 value, StabsSymbolDescriptor descriptor, SymbolClass symbol_class)
	{
		// A local outside a function is skipped without an error, unlike a parameter.
		if (!m_current_function)
			return Result<void>();

		// Only for a static local is value an address. For the others it is the register or stack
		// position stored below.
		const Address address = descriptor == StabsSymbolDescriptor::STATIC_LOCAL_VARIABLE ? Address(value) : Address();
		Result<LocalVariable*> created =
			m_database.local_variables.create_symbol(name, address, m_context.group.source, m_context.group.module_symbol);
		if (!created.success())
			return created;
		LocalVariable* local = *created;
		// Each local goes on two lists: this one is for the whole function, the pending one waits
		// for the block that the next lbrac() opens.
		m_current_local_variables.push_back(local->handle());
		m_pending_local_variables.push_back(local->handle());

		Result<std::unique_ptr<ast::Node>> node = stabs_type_to_ast(type, nullptr, m_stabs_to_ast_state, 0, true, false);
		if (!node.success())
			return node;

		switch (descriptor)
		{
			case StabsSymbolDescriptor::STATIC_LOCAL_VARIABLE:
			{
				const std::optional<GlobalStorageLocation> location = symbol_class_to_global_variable_location(symbol_class);
				if (!location)
					return ANALYSIS_ERROR("Invalid static local variable location %s.", symbol_class_text(symbol_class).c_str());
				local->storage = GlobalStorage{*location};
				(*node)->storage_class = ast::STORAGE_CLASS_STATIC;
				break;
			}
			case StabsSymbolDescriptor::REGISTER_VARIABLE:
				local->storage = RegisterStorage{static_cast<s32>(value), false};
				break;
			case StabsSymbolDescriptor::LOCAL_VARIABLE: local->storage = StackStorage{static_cast<s32>(value)}; break;
			default: return ANALYSIS_ERROR("LocalSymbolTableAnalyser::local_variable() called with bad symbol descriptor.");
		}

		// Handed over last, because the static case above still writes the storage class to the
		// node.
		local->set_type(std::move(*node));
		return Result<void>();
	}

	// Opens a block for all locals declared since the previous one and sets where their live range
	// starts. Offsets count from the source file's address: with the file at 0x100000, an offset
	// of 0x20 gives 0x100020.
	Result<void> LocalSymbolTableAnalyser::lbrac(s32 begin_offset)
	{
		const u32 base = m_source_file.address().value();
		for (LocalVariableHandle handle : m_pending_local_variables)
		{
			if (LocalVariable* local = m_database.local_variables.symbol_from_handle(handle))
				local->live_range.low = Address(static_cast<u32>(begin_offset) + base);
		}
		// A block without locals is pushed as well, as an empty list; otherwise the matching
		// rbrac() would close the block around it.
		m_open_blocks.push_back(std::move(m_pending_local_variables));
		m_pending_local_variables.clear();
		return Result<void>();
	}

	// Closes the innermost open block. If a is declared, a block opened, b declared and another
	// opened, the first rbrac() ends b's range and the second ends a's.
	Result<void> LocalSymbolTableAnalyser::rbrac(s32 end_offset)
	{
		if (m_open_blocks.empty())
			return ANALYSIS_ERROR("RBRAC symbol without a matching LBRAC symbol.");

		const u32 base = m_source_file.address().value();
		for (LocalVariableHandle handle : m_open_blocks.back())
		{
			if (LocalVariable* local = m_database.local_variables.symbol_from_handle(handle))
				local->live_range.high = Address(static_cast<u32>(end_offset) + base);
		}
		m_open_blocks.pop_back();
		return Result<void>();
	}

	Result<void> LocalSymbolTableAnalyser::finish()
	{
		// The state is still open when text_end() did not follow the last function, so its size is
		// unknown and the table is cut short.
		if (m_state == AnalysisState::IN_FUNCTION_TEXT)
			return ANALYSIS_ERROR("Unexpected end of symbol table for '%s'.", m_source_file.name().c_str());

		// The last function has no successor to close it, so its variables are handed over here.
		if (m_current_function)
		{
			Result<void> ended = function_end();
			if (!ended.success())
				return ended;
		}

		m_source_file.set_functions(std::move(m_functions), m_database);
		m_source_file.set_global_variables(std::move(m_global_variables), m_database);
		return Result<void>();
	}

	Result<void> LocalSymbolTableAnalyser::create_function(const char* mangled_name, Address address)
	{
		// The previous function must be closed before m_current_function changes, or its gathered
		// variables would go to the new one.
		if (m_current_function)
		{
			Result<void> ended = function_end();
			if (!ended.success())
				return ended;
		}

		Result<Function*> created = m_database.functions.create_symbol(mangled_name, m_context.group.source,
			m_context.group.module_symbol, address, m_context.importer_flags, m_context.demangler);
		if (!created.success())
			return created;
		CCC_CHECK(*created);
		m_current_function = *created;
		m_functions.push_back(m_current_function->handle());
		// Lets text_end() accept a size and sends included paths to this function from now on.
		m_state = AnalysisState::IN_FUNCTION_TEXT;

		if (!m_next_relative_path.empty() && m_current_function->relative_path != m_source_file.command_line_path)
			m_current_function->relative_path = m_next_relative_path;
		return Result<void>();
	}
} // namespace ccc::mdebug
