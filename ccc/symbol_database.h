// The symbol database: ten kinds of symbol, each in a list ordered by handle with its address and name
// indexes, handles counted per kind for the whole process, and the operations across kinds (search by
// name, symbol sources, de-duplication of data types, merging and destroying by source or module).
#pragma once

#include "ccc/ast.h"
#include "ccc/importer_flags.h"
#include "ccc/stabs.h"
#include "ccc/util.h"

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace ccc
{
	enum SymbolDescriptor : u32
	{
		DATA_TYPE = 1 << 0,
		FUNCTION = 1 << 1,
		GLOBAL_VARIABLE = 1 << 2,
		LABEL = 1 << 3,
		LOCAL_VARIABLE = 1 << 4,
		MODULE = 1 << 5,
		PARAMETER_VARIABLE = 1 << 6,
		SECTION = 1 << 7,
		SOURCE_FILE = 1 << 8,
		SYMBOL_SOURCE = 1 << 9,
	};

	// Which of the two indexes a kind keeps.
	enum SymbolListIndexes : u32
	{
		NO_INDEXES = 0,
		WITH_ADDRESS_INDEX = 1 << 0,
		WITH_NAME_INDEX = 1 << 1,
	};

	class SymbolDatabase;
	template <typename SymbolType>
	class SymbolList;

	// What every kind of symbol has. Symbols are moved, never copied.
	class Symbol
	{
		template <typename SymbolType>
		friend class SymbolList;

	public:
		Symbol() = default;
		Symbol(Symbol&&) = default;
		Symbol& operator=(Symbol&&) = default;
		Symbol(const Symbol&) = delete;
		Symbol& operator=(const Symbol&) = delete;

		u32 raw_handle() const { return m_handle; }
		SymbolSourceHandle source() const { return m_source; }
		Address address() const { return m_address; }
		u32 size() const { return m_size; }
		const std::string& name() const { return m_name; }
		ast::Node* type() { return m_type.get(); }
		const ast::Node* type() const { return m_type.get(); }
		ModuleHandle module_handle() const { return m_module; }
		u32 generation() const { return m_generation; }
		bool is_marked() const { return m_marked; }

		void set_size(u32 size) { m_size = size; }
		// Replaces the type and advances the generation (modulo 2^31).
		void set_type(std::unique_ptr<ast::Node> type);
		void mark_for_destruction() { m_marked = 1; }

	protected:
		u32 m_handle = 0xffffffff;
		SymbolSourceHandle m_source;
		Address m_address;
		u32 m_size = 0;
		std::string m_name;
		std::unique_ptr<ast::Node> m_type;
		u32 m_generation : 31 = 0;
		u32 m_marked : 1 = 0;
		ModuleHandle m_module;
	};

	// The kind of data section a variable lives in.
	enum GlobalStorageLocation : u8
	{
		NIL = 0,
		DATA = 1,
		BSS = 2,
		ABS = 3,
		SDATA = 4,
		SBSS = 5,
		RDATA = 6,
		COMMON = 7,
		SCOMMON = 8,
		SUNDEFINED = 9,
	};

	struct GlobalStorage
	{
		GlobalStorageLocation location = NIL;
	};

	struct RegisterStorage
	{
		s32 dbx_register_number = -1;
		bool is_by_reference = false;
	};

	struct StackStorage
	{
		s32 stack_pointer_offset = -1;
	};

	class DataType : public Symbol
	{
	public:
		using Handle = DataTypeHandle;
		static constexpr const char* NAME = "Data Type";
		static constexpr SymbolDescriptor DESCRIPTOR = DATA_TYPE;
		static constexpr u32 INDEXES = WITH_NAME_INDEX;

		DataTypeHandle handle() const { return DataTypeHandle(m_handle); }

		std::vector<SourceFileHandle> files;
		const char* compare_fail_reason = nullptr;
		u8 not_defined_in_any_translation_unit : 1 = 0;
		u8 only_defined_in_single_translation_unit : 1 = 0;
	};

	class Function : public Symbol
	{
		friend class SourceFile;

	public:
		using Handle = FunctionHandle;
		static constexpr const char* NAME = "Function";
		static constexpr SymbolDescriptor DESCRIPTOR = FUNCTION;
		static constexpr u32 INDEXES = WITH_ADDRESS_INDEX | WITH_NAME_INDEX;

		struct LineNumberPair
		{
			Address address;
			s32 line_number = -1;
		};

		struct SubSourceFile
		{
			Address address;
			std::string relative_path;
		};

		FunctionHandle handle() const { return FunctionHandle(m_handle); }
		SourceFileHandle source_file() const { return m_source_file; }

		const std::optional<std::vector<ParameterVariableHandle>>& parameter_variables() const { return m_parameter_variables; }
		void set_parameter_variables(
			std::optional<std::vector<ParameterVariableHandle>> parameter_variables, SymbolDatabase& database);
		const std::optional<std::vector<LocalVariableHandle>>& local_variables() const { return m_local_variables; }
		void set_local_variables(std::optional<std::vector<LocalVariableHandle>> local_variables, SymbolDatabase& database);

		// The name as it was passed at creation when the stored name is its demangled form, else the name.
		const std::string& mangled_name() const;
		void set_mangled_name(std::string mangled) { m_mangled_name = std::move(mangled); }
		u32 original_hash() const { return m_original_hash; }
		void set_original_hash(u32 hash) { m_original_hash = hash; }

		// With a database, marks the function's parameters and local variables to go with it.
		void on_destroy(SymbolDatabase* database);

		std::string relative_path;
		u32 storage_class = 0;
		s32 stack_frame_size = -1;
		std::vector<LineNumberPair> line_numbers;
		std::vector<SubSourceFile> sub_source_files;
		bool is_no_return = false;

	protected:
		SourceFileHandle m_source_file;
		std::optional<std::vector<ParameterVariableHandle>> m_parameter_variables;
		std::optional<std::vector<LocalVariableHandle>> m_local_variables;
		std::string m_mangled_name;
		u32 m_original_hash = 0;
	};

	class GlobalVariable : public Symbol
	{
		friend class SourceFile;

	public:
		using Handle = GlobalVariableHandle;
		static constexpr const char* NAME = "Global Variable";
		static constexpr SymbolDescriptor DESCRIPTOR = GLOBAL_VARIABLE;
		static constexpr u32 INDEXES = WITH_ADDRESS_INDEX | WITH_NAME_INDEX;

		GlobalVariableHandle handle() const { return GlobalVariableHandle(m_handle); }
		SourceFileHandle source_file() const { return m_source_file; }
		const std::string& mangled_name() const;
		void set_mangled_name(std::string mangled) { m_mangled_name = std::move(mangled); }

		GlobalStorage storage;
		u32 storage_class = 0;

	protected:
		SourceFileHandle m_source_file;
		std::string m_mangled_name;
	};

	class Label : public Symbol
	{
	public:
		using Handle = LabelHandle;
		static constexpr const char* NAME = "Label";
		static constexpr SymbolDescriptor DESCRIPTOR = LABEL;
		static constexpr u32 INDEXES = WITH_ADDRESS_INDEX | WITH_NAME_INDEX;

		LabelHandle handle() const { return LabelHandle(m_handle); }

		bool is_junk = false;
	};

	class LocalVariable : public Symbol
	{
		friend class Function;

	public:
		using Handle = LocalVariableHandle;
		static constexpr const char* NAME = "Local Variable";
		static constexpr SymbolDescriptor DESCRIPTOR = LOCAL_VARIABLE;
		static constexpr u32 INDEXES = WITH_ADDRESS_INDEX;

		struct LiveRange
		{
			Address low;
			Address high;
		};

		LocalVariableHandle handle() const { return LocalVariableHandle(m_handle); }
		FunctionHandle function() const { return m_function; }

		std::variant<GlobalStorage, RegisterStorage, StackStorage> storage;
		LiveRange live_range;

	protected:
		FunctionHandle m_function;
	};

	class Module : public Symbol
	{
	public:
		using Handle = ModuleHandle;
		static constexpr const char* NAME = "Module";
		static constexpr SymbolDescriptor DESCRIPTOR = MODULE;
		static constexpr u32 INDEXES = WITH_NAME_INDEX;

		ModuleHandle handle() const { return ModuleHandle(m_handle); }

		bool is_irx = false;
		s32 version_major = -1;
		s32 version_minor = -1;
	};

	class ParameterVariable : public Symbol
	{
		friend class Function;

	public:
		using Handle = ParameterVariableHandle;
		static constexpr const char* NAME = "Parameter Variable";
		static constexpr SymbolDescriptor DESCRIPTOR = PARAMETER_VARIABLE;
		static constexpr u32 INDEXES = NO_INDEXES;

		ParameterVariableHandle handle() const { return ParameterVariableHandle(m_handle); }
		FunctionHandle function() const { return m_function; }

		std::variant<RegisterStorage, StackStorage> storage;

	protected:
		FunctionHandle m_function;
	};

	class Section : public Symbol
	{
	public:
		using Handle = SectionHandle;
		static constexpr const char* NAME = "Section";
		static constexpr SymbolDescriptor DESCRIPTOR = SECTION;
		static constexpr u32 INDEXES = WITH_ADDRESS_INDEX | WITH_NAME_INDEX;

		SectionHandle handle() const { return SectionHandle(m_handle); }

		bool contains_code() const;
		bool contains_data() const;
	};

	class SourceFile : public Symbol
	{
	public:
		using Handle = SourceFileHandle;
		static constexpr const char* NAME = "Source File";
		static constexpr SymbolDescriptor DESCRIPTOR = SOURCE_FILE;
		static constexpr u32 INDEXES = WITH_ADDRESS_INDEX | WITH_NAME_INDEX;

		SourceFileHandle handle() const { return SourceFileHandle(m_handle); }

		const std::vector<FunctionHandle>& functions() const { return m_functions; }
		void set_functions(std::vector<FunctionHandle> functions, SymbolDatabase& database);
		const std::vector<GlobalVariableHandle>& global_variables() const { return m_global_variables; }
		void set_global_variables(std::vector<GlobalVariableHandle> global_variables, SymbolDatabase& database);

		// With a database, marks the unit's functions (with their own cascade) and global variables.
		void on_destroy(SymbolDatabase* database);

		std::string working_dir;
		std::string command_line_path;
		std::map<StabsTypeNumber, DataTypeHandle> stabs_type_number_to_handle;
		std::set<std::string> toolchain_version_info;

	protected:
		std::vector<FunctionHandle> m_functions;
		std::vector<GlobalVariableHandle> m_global_variables;
	};

	class SymbolSource : public Symbol
	{
	public:
		using Handle = SymbolSourceHandle;
		static constexpr const char* NAME = "Symbol Source";
		static constexpr SymbolDescriptor DESCRIPTOR = SYMBOL_SOURCE;
		static constexpr u32 INDEXES = WITH_NAME_INDEX;

		SymbolSourceHandle handle() const { return SymbolSourceHandle(m_handle); }
	};

	template <typename Iterator>
	struct IndexRange
	{
		Iterator first;
		Iterator last;
		Iterator begin() const { return first; }
		Iterator end() const { return last; }
		bool empty() const { return first == last; }
	};

	// The symbols of one kind, by value in handle order, with the kind's address and name indexes. Any call
	// that creates, merges or destroys symbols may move them: pointers stay valid only until then.
	template <typename SymbolType>
	class SymbolList
	{
	public:
		using Handle = SymbolHandle<SymbolType>;
		using AddressToHandleMap = std::multimap<Address, Handle>;
		using NameToHandleMap = std::multimap<std::string, Handle>;

		static constexpr bool HAS_ADDRESS_INDEX = (SymbolType::INDEXES & WITH_ADDRESS_INDEX) != 0;
		static constexpr bool HAS_NAME_INDEX = (SymbolType::INDEXES & WITH_NAME_INDEX) != 0;

		SymbolType* symbol_from_handle(Handle handle);
		const SymbolType* symbol_from_handle(Handle handle) const;
		SymbolType* symbol_from_index(s32 index);
		const SymbolType* symbol_from_index(s32 index) const;
		s32 size() const { return static_cast<s32>(m_symbols.size()); }
		typename std::vector<SymbolType>::iterator begin() { return m_symbols.begin(); }
		typename std::vector<SymbolType>::iterator end() { return m_symbols.end(); }
		typename std::vector<SymbolType>::const_iterator begin() const { return m_symbols.begin(); }
		typename std::vector<SymbolType>::const_iterator end() const { return m_symbols.end(); }

		// Defined here: out-of-line definitions with these constraints do not match their declarations for
		// every compiler.
		IndexRange<typename AddressToHandleMap::const_iterator> handles_from_starting_address(
			Address address) const requires HAS_ADDRESS_INDEX
		{
			auto [first, last] = m_address_to_handle.equal_range(address);
			return {first, last};
		}
		Handle first_handle_from_starting_address(Address address) const requires HAS_ADDRESS_INDEX
		{
			auto found = m_address_to_handle.find(address);
			return found == m_address_to_handle.end() ? Handle() : found->second;
		}
		// The symbol with the nearest start at or below address, if address lies inside it.
		SymbolType* symbol_overlapping_address(Address address) requires(
			std::is_same_v<SymbolType, Function> || std::is_same_v<SymbolType, Section>);
		IndexRange<typename NameToHandleMap::const_iterator> handles_from_name(
			const std::string& name) const requires HAS_NAME_INDEX
		{
			auto [first, last] = m_name_to_handle.equal_range(name);
			return {first, last};
		}

		Result<SymbolType*> create_symbol(std::string name, Address address, SymbolSourceHandle source, const Module* module);
		Result<SymbolType*> create_symbol(std::string name, SymbolSourceHandle source, const Module* module);
		// Creation under the demangled name, keeping the name as passed as the mangled one.
		Result<SymbolType*> create_symbol(std::string name, SymbolSourceHandle source, const Module* module, Address address,
			u32 importer_flags, DemanglerFunctions demangler) requires(std::is_same_v<SymbolType, Function> ||
			std::is_same_v<SymbolType, GlobalVariable> || std::is_same_v<SymbolType, Label>);

		bool move_symbol(Handle handle, Address new_address) requires std::is_same_v<SymbolType, Function>;

		// Takes every symbol of other, which ends empty; handles are kept.
		void merge_from(SymbolList& other);
		void destroy_marked_symbols();
		void clear();

		// For tests of the exhausted counter only.
		static void set_next_handle_for_testing(u32 next) { m_next_handle = next; }

	private:
		void index_symbol(const SymbolType& symbol);
		void unindex_symbol(const SymbolType& symbol);

		std::vector<SymbolType> m_symbols;
		AddressToHandleMap m_address_to_handle;
		NameToHandleMap m_name_to_handle;

		// One counter per kind for the whole process: never reset, so a handle is never reused.
		static std::atomic<u32> m_next_handle;
	};

	// What an importer writes into: every symbol it creates carries this source and module.
	struct SymbolGroup
	{
		SymbolSourceHandle source;
		const Module* module_symbol = nullptr;

		bool is_in_group(const Symbol& symbol) const;
	};

	class SymbolDatabase
	{
	public:
		SymbolList<DataType> data_types;
		SymbolList<Function> functions;
		SymbolList<GlobalVariable> global_variables;
		SymbolList<Label> labels;
		SymbolList<LocalVariable> local_variables;
		SymbolList<Module> modules;
		SymbolList<ParameterVariable> parameter_variables;
		SymbolList<Section> sections;
		SymbolList<SourceFile> source_files;
		SymbolList<SymbolSource> symbol_sources;

		SymbolDatabase() = default;
		SymbolDatabase(SymbolDatabase&&) = default;
		SymbolDatabase& operator=(SymbolDatabase&&) = default;
		SymbolDatabase(const SymbolDatabase&) = delete;
		SymbolDatabase& operator=(const SymbolDatabase&) = delete;

		s32 symbol_count() const;
		const Symbol* symbol_with_name(
			const std::string& name, u32 descriptors, SymbolDescriptor* descriptor_out = nullptr) const;
		Result<SymbolSourceHandle> get_symbol_source(const std::string& name);
		// A new data type, or null when the definition was merged into an equal one of the same group.
		Result<DataType*> create_data_type_if_unique(std::unique_ptr<ast::Node> node, StabsTypeNumber number, const char* name,
			SourceFile& source_file, const SymbolGroup& group);
		void merge_from(SymbolDatabase& other);
		void destroy_symbols_from_source(SymbolSourceHandle source, bool destroy_descendants);
		void destroy_symbols_from_module(ModuleHandle module, bool destroy_descendants);
		void destroy_marked_symbols();
		void clear();

		// Calls callback with each list in order.
		template <typename Callback>
		void for_each_list(Callback&& callback)
		{
			callback(data_types);
			callback(functions);
			callback(global_variables);
			callback(labels);
			callback(local_variables);
			callback(modules);
			callback(parameter_variables);
			callback(sections);
			callback(source_files);
			callback(symbol_sources);
		}
	};
} // namespace ccc
