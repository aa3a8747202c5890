// The symbols of one .mdebug translation unit turned into database symbols: a state machine fed one
// classified symbol at a time that opens and closes functions, gives them their parameters, locals, block
// live ranges, line numbers and sub-source files, and creates the unit's globals and data types.
#pragma once

#include "ccc/mdebug_section.h"
#include "ccc/mdebug_symbols.h"
#include "ccc/stabs_to_ast.h"
#include "ccc/symbol_database.h"
#include "ccc/util.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ccc::mdebug
{
	// What every translation unit of one import shares.
	struct AnalysisContext
	{
		const SymbolTableReader* reader = nullptr;
		const std::map<u32, const Symbol*>* external_functions = nullptr;
		const std::map<std::string, const Symbol*>* external_globals = nullptr;
		SymbolGroup group;
		u32 importer_flags = NO_IMPORTER_FLAGS;
		DemanglerFunctions demangler;
	};

	enum class AnalysisState
	{
		NOT_IN_FUNCTION = 0,
		IN_FUNCTION_TEXT = 1,    // a function is open and its END symbol has not been seen
		AFTER_FUNCTION_TEXT = 2, // its END symbol has been seen; its STABS may still follow
	};

	// The data section a variable of this class lives in; nothing for a class that holds no variable.
	std::optional<GlobalStorageLocation> symbol_class_to_global_variable_location(SymbolClass symbol_class);

	class LocalSymbolTableAnalyser
	{
	public:
		LocalSymbolTableAnalyser(SymbolDatabase& database, const StabsToAstState& stabs_to_ast_state,
			const AnalysisContext& context, SourceFile& source_file);

		Result<void> source_file(const char* path, Address text_address);
		Result<void> data_type(const ParsedSymbol& symbol);
		Result<void> global_variable(
			const char* mangled_name, Address address, const StabsType& type, bool is_static, GlobalStorageLocation location);
		Result<void> sub_source_file(const char* path, Address text_address);
		Result<void> procedure(
			const char* mangled_name, Address address, const ProcedureDescriptor* procedure_descriptor, bool is_static);
		Result<void> label(const char* label, Address address, s32 line_number);
		Result<void> text_end(const char* name, s32 function_size);
		Result<void> function(const char* mangled_name, const StabsType& type, Address address);
		Result<void> function_end();
		Result<void> parameter(const char* name, const StabsType& type, bool is_stack, s32 value, bool is_by_reference);
		Result<void> local_variable(
			const char* name, const StabsType& type, u32 value, StabsSymbolDescriptor descriptor, SymbolClass symbol_class);
		Result<void> lbrac(s32 begin_offset);
		Result<void> rbrac(s32 end_offset);
		Result<void> finish();

		AnalysisState state() const { return m_state; }

	private:
		Result<void> create_function(const char* mangled_name, Address address);

		SymbolDatabase& m_database;
		const AnalysisContext& m_context;
		const StabsToAstState& m_stabs_to_ast_state;
		AnalysisState m_state = AnalysisState::NOT_IN_FUNCTION;
		SourceFile& m_source_file;
		std::vector<FunctionHandle> m_functions;
		std::vector<GlobalVariableHandle> m_global_variables;
		// Only one function is open at a time and no other function is created meanwhile, so the pointer
		// outlives every creation in other lists.
		Function* m_current_function = nullptr;
		std::vector<ParameterVariableHandle> m_current_parameter_variables;
		std::vector<LocalVariableHandle> m_current_local_variables;
		std::vector<std::vector<LocalVariableHandle>> m_open_blocks; // innermost last
		std::vector<LocalVariableHandle> m_pending_local_variables;  // declared since the last block opened
		std::string m_next_relative_path;
	};
} // namespace ccc::mdebug
