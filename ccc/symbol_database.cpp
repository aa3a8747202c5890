/*
 * Keeps each kind of symbol in a vector sorted by handle and refers to symbols elsewhere by
 * handle, so that vectors can be rebuilt without touching the links between symbols. Creation
 * takes a handle from a growing counter, appends the symbol and enters it in the indexes of its
 * kind. Lookup goes from name or address through an index to a handle, then by binary search to
 * the symbol. Destruction has two steps: symbols are marked, with their dependants if asked, and a
 * later sweep removes the marked ones from vectors and indexes. Setters on functions and source
 * files keep owner lists and back-links in step.
 */
#include "ccc/symbol_database.h"

#include <algorithm>
#include <cstdlib>

namespace ccc
{
	static const char* const DATABASE_SOURCE = "ccc/symbol_database.cpp";

	template <typename SymbolType>
	std::atomic<u32> SymbolList<SymbolType>::m_next_handle = 0;

	template <typename SymbolType>
	SymbolType* SymbolList<SymbolType>::symbol_from_handle(Handle handle)
	{
		// The const overload does the search; casting const away is sound because this list is
		// itself not const.
		return const_cast<SymbolType*>(std::as_const(*this).symbol_from_handle(handle));
	}

	template <typename SymbolType>
	const SymbolType* SymbolList<SymbolType>::symbol_from_handle(Handle handle) const
	{
		if (!handle.valid())
			return nullptr;
		// Binary search relies on m_symbols being in ascending handle order, which every method
		// that adds, merges or removes symbols has to keep.
		auto found = std::lower_bound(m_symbols.begin(), m_symbols.end(), handle.value(),
			[](const SymbolType& symbol, u32 value) { return symbol.raw_handle() < value; });
		// The search stops at the first handle not below the one asked for, which may belong to
		// another symbol. With handles 2, 5 and 9 stored, asking for 4 lands on 5 and must give
		// null.
		if (found == m_symbols.end() || found->raw_handle() != handle.value())
			return nullptr;
		return &*found;
	}

	template <typename SymbolType>
	SymbolType* SymbolList<SymbolType>::symbol_from_index(s32 index)
	{
		return const_cast<SymbolType*>(std::as_const(*this).symbol_from_index(index));
	}

	template <typename SymbolType>
	const SymbolType* SymbolList<SymbolType>::symbol_from_index(s32 index) const
	{
		// An index has to be in range, unlike a handle, which may name a destroyed symbol and then
		// simply finds nothing.
		CCC_CHECK(index >= 0 && index < size());
		return &m_symbols[index];
	}

	template <typename SymbolType>
	SymbolType* SymbolList<SymbolType>::symbol_overlapping_address(Address address) requires(
		std::is_same_v<SymbolType, Function> || std::is_same_v<SymbolType, Section>)
	{
		// upper_bound gives the first start beyond the address, so the candidate is the entry
		// before it; if that first start is also the first entry, nothing starts early enough.
		auto above = m_address_to_handle.upper_bound(address);
		if (above == m_address_to_handle.begin())
			return nullptr;
		--above; // the latest inserted symbol starting at or below the address
		SymbolType* symbol = symbol_from_handle(above->second);
		if (!symbol)
			return nullptr;
		// The end is exclusive: a symbol at 0x1000 of size 0x20 covers 0x101f but not 0x1020, and
		// one of size 0 covers nothing. Only the nearest start is tried, so a longer symbol that
		// starts earlier is not considered.
		const u32 end = symbol->address().value() + symbol->size();
		return address.value() < end ? symbol : nullptr;
	}

	template <typename SymbolType>
	Result<SymbolType*> SymbolList<SymbolType>::create_symbol(
		std::string name, Address address, SymbolSourceHandle source, const Module* module)
	{
		// The handle is claimed by compare-and-swap, so databases filled on different threads
		// never get the same one. A failed exchange reloads handle, and the limit is then tested
		// again on the new value.
		u32 handle = m_next_handle.load();
		do
		{
			// 0xffffffff is the value of a symbol that has no handle yet, so the last one given
			// out is 0xfffffffe and the counter never wraps to 0.
			if (handle == 0xffffffff)
				return format_error(DATABASE_SOURCE, __LINE__, "Ran out of handles to use for %s symbols.", SymbolType::NAME);
		} while (!m_next_handle.compare_exchange_weak(handle, handle + 1));

		// Appending keeps the vector sorted because the counter only grows, so a new handle is
		// above those already in the list.
		SymbolType& symbol = m_symbols.emplace_back();
		symbol.m_handle = handle;
		symbol.m_name = std::move(name);
		// A source is its own source and a module its own module, so destroying the symbols of either also
		// destroys it.
		if constexpr (std::is_same_v<SymbolType, SymbolSource>)
			symbol.m_source = SymbolSourceHandle(handle);
		else
			symbol.m_source = source;

		if (module)
		{
			// With a module the address passed is relative to it: 0x100 in a module at 0x80000 is
			// stored as 0x80100. If either address is invalid there is nothing to add, and the
			// address is stored as passed.
			if (!address.valid() || !module->address().valid())
				symbol.m_address = address;
			else
				symbol.m_address = Address(address.value() + module->address().value());
			symbol.m_module = module->handle();
		}
		else
		{
			symbol.m_address = address;
		}
		if constexpr (std::is_same_v<SymbolType, Module>)
			symbol.m_module = ModuleHandle(handle);

		// Every symbol needs a source, since destruction by source and group membership go by it.
		// Symbol sources may be created with an invalid one, as they have just been given their
		// own handle.
		CCC_CHECK(symbol.source().valid());
		// Indexing comes last because the name and final address are the keys under which
		// unindex_symbol later looks for the entries.
		index_symbol(symbol);
		return &symbol;
	}

	template <typename SymbolType>
	Result<SymbolType*> SymbolList<SymbolType>::create_symbol(std::string name, SymbolSourceHandle source, const Module* module)
	{
		return create_symbol(std::move(name), Address(), source, module);
	}

	template <typename SymbolType>
	Result<SymbolType*> SymbolList<SymbolType>::create_symbol(std::string name, SymbolSourceHandle source, const Module* module,
		Address address, u32 importer_flags, DemanglerFunctions demangler) requires(std::is_same_v<SymbolType, Function> ||
		std::is_same_v<SymbolType, GlobalVariable> || std::is_same_v<SymbolType, Label>)
	{
		// The test names the kinds that keep a mangled name rather than the one that does not, so that the
		// body compiles for every kind: some compilers instantiate it for the explicit instantiations below
		// whatever its constraint says.
		if constexpr (!std::is_same_v<SymbolType, Function> && !std::is_same_v<SymbolType, GlobalVariable>)
		{
			// Labels keep the name as passed; the flags and the demangler have no effect on them.
			return create_symbol(std::move(name), address, source, module);
		}
		else
		{
			std::string demangled;
			if ((importer_flags & KEEP_MANGLED_NAMES) == 0 && demangler.cplus_demangle)
			{
				// The two flags combine: with both set, options is 0x21.
				int options = 0;
				if (importer_flags & DEMANGLE_PARAMETERS)
					options |= 0x1;
				if (importer_flags & DEMANGLE_RETURN_TYPES)
					options |= 0x20;
				if (char* result = demangler.cplus_demangle(name.c_str(), options))
				{
					// The text is copied before the buffer is released. The buffer is released
					// with free, so the demangler must return memory from malloc.
					demangled = result;
					free(result);
				}
			}

			// Reached with an empty string when demangling is switched off, no demangler was given
			// or the name could not be demangled. The mangled name then stays empty, and
			// mangled_name() falls back to the name.
			if (demangled.empty())
				return create_symbol(std::move(name), address, source, module);

			// The symbol is indexed under its demangled name only, so a search by name does not
			// find the mangled form.
			Result<SymbolType*> symbol = create_symbol(std::move(demangled), address, source, module);
			if (symbol.success())
				(*symbol)->set_mangled_name(std::move(name));
			return symbol;
		}
	}

	// Changes a function's address and its index entry together. The position in the vector stays,
	// as that depends on the handle alone. The old entry has to be found before m_address changes,
	// because the old address is its key. False means only that the handle found no symbol.
	template <typename SymbolType>
	bool SymbolList<SymbolType>::move_symbol(Handle handle, Address new_address) requires std::is_same_v<SymbolType, Function>
	{
		SymbolType* symbol = symbol_from_handle(handle);
		if (!symbol)
			return false;
		if (symbol->address() == new_address)
			return true;

		auto [first, last] = m_address_to_handle.equal_range(symbol->address());
		for (auto entry = first; entry != last; ++entry)
		{
			if (entry->second == handle)
			{
				// Erasing invalidates entry, so the loop must end here; a function has just one
				// entry in the index.
				m_address_to_handle.erase(entry);
				break;
			}
		}
		symbol->m_address = new_address;
		if (new_address.valid())
			m_address_to_handle.emplace(new_address, handle);
		return true;
	}

	template <typename SymbolType>
	void SymbolList<SymbolType>::merge_from(SymbolList& other)
	{
		// The indexes are rebuilt from nothing as symbols are added back below, which leaves
		// entries with equal keys in handle order.
		m_address_to_handle.clear();
		m_name_to_handle.clear();

		std::vector<SymbolType> lhs = std::move(m_symbols);
		std::vector<SymbolType> rhs = std::move(other.m_symbols);
		m_symbols = std::vector<SymbolType>();
		m_symbols.reserve(lhs.size() + rhs.size());

		size_t left = 0;
		size_t right = 0;
		while (left < lhs.size() && right < rhs.size())
		{
			// An ordinary merge of two sorted runs: handles 1, 4 and 2, 3 come out as 1, 2, 3, 4.
			// Appending one run to the other would break the binary search in symbol_from_handle.
			SymbolType& taken = lhs[left].raw_handle() < rhs[right].raw_handle() ? lhs[left++] : rhs[right++];
			index_symbol(m_symbols.emplace_back(std::move(taken)));
		}
		for (; left < lhs.size(); left++)
			index_symbol(m_symbols.emplace_back(std::move(lhs[left])));
		for (; right < rhs.size(); right++)
			index_symbol(m_symbols.emplace_back(std::move(rhs[right])));

		// lhs and rhs still count their moved-from elements, so their sizes remain those from
		// before the merge.
		CCC_CHECK(m_symbols.size() == lhs.size() + rhs.size());

		other.m_symbols.clear();
		other.m_address_to_handle.clear();
		other.m_name_to_handle.clear();
	}

	template <typename SymbolType>
	void SymbolList<SymbolType>::destroy_marked_symbols()
	{
		std::vector<SymbolType> survivors;
		for (SymbolType& symbol : m_symbols)
		{
			// A marked symbol must leave the indexes while its name and address can still be read.
			// Survivors keep their entries, since these hold handles and not positions, and they
			// keep their order too.
			if (symbol.is_marked())
				unindex_symbol(symbol);
			else
				survivors.emplace_back(std::move(symbol));
		}
		m_symbols = std::move(survivors);
	}

	template <typename SymbolType>
	void SymbolList<SymbolType>::clear()
	{
		m_symbols.clear();
		m_address_to_handle.clear();
		m_name_to_handle.clear();
	}

	template <typename SymbolType>
	void SymbolList<SymbolType>::index_symbol(const SymbolType& symbol)
	{
		const Handle handle(symbol.raw_handle());
		if constexpr (HAS_ADDRESS_INDEX)
		{
			// Symbols without a valid address are left out, so that they never turn up in a search
			// by address.
			if (symbol.address().valid())
				m_address_to_handle.emplace(symbol.address(), handle);
		}
		if constexpr (HAS_NAME_INDEX)
			m_name_to_handle.emplace(symbol.name(), handle);
	}

	template <typename SymbolType>
	void SymbolList<SymbolType>::unindex_symbol(const SymbolType& symbol)
	{
		const Handle handle(symbol.raw_handle());
		// Several symbols may share a key, so the handle picks out the one entry to erase. A key
		// with no entry, such as an invalid address, is passed over without effect.
		auto erase_entry = [&](auto& index, const auto& key)
		{
			auto [first, last] = index.equal_range(key);
			for (auto entry = first; entry != last; ++entry)
			{
				if (entry->second == handle)
				{
					index.erase(entry);
					return;
				}
			}
		};
		if constexpr (HAS_ADDRESS_INDEX)
			erase_entry(m_address_to_handle, symbol.address());
		if constexpr (HAS_NAME_INDEX)
			erase_entry(m_name_to_handle, symbol.name());
	}

	// The member templates are defined in this .cpp, so other code can link only against the kinds
	// instantiated here; a new kind of symbol needs its own line.
	template class SymbolList<DataType>;
	template class SymbolList<Function>;
	template class SymbolList<GlobalVariable>;
	template class SymbolList<Label>;
	template class SymbolList<LocalVariable>;
	template class SymbolList<Module>;
	template class SymbolList<ParameterVariable>;
	template class SymbolList<Section>;
	template class SymbolList<SourceFile>;
	template class SymbolList<SymbolSource>;

	void Symbol::set_type(std::unique_ptr<ast::Node> type)
	{
		// The old tree is freed here, so pointers into it must not be kept across this call.
		m_type = std::move(type);
		// The mask matches the 31-bit field: after 0x7fffffff the generation returns to 0.
		m_generation = (m_generation + 1) & 0x7fffffff;
	}

	// Keep each listed symbol's back-link in step with its owner's list: links to the owner from the old list
	// are cut, links from the new one are made. Handles that find no symbol stay listed and are skipped.
	template <typename Member, typename OwnerHandle, typename Link>
	static void unlink_members(
		const std::vector<SymbolHandle<Member>>& list, SymbolList<Member>& members, OwnerHandle owner, Link link)
	{
		for (SymbolHandle<Member> handle : list)
		{
			// A link is cut only if it still names this owner. A member since claimed by another
			// owner keeps its newer link.
			Member* member = members.symbol_from_handle(handle);
			if (member && link(*member) == owner)
				link(*member) = OwnerHandle();
		}
	}

	template <typename Member, typename OwnerHandle, typename Link>
	static void link_members(
		const std::vector<SymbolHandle<Member>>& list, SymbolList<Member>& members, OwnerHandle owner, Link link)
	{
		for (SymbolHandle<Member> handle : list)
		{
			if (Member* member = members.symbol_from_handle(handle))
				link(*member) = owner;
		}
	}

	void Function::set_parameter_variables(
		std::optional<std::vector<ParameterVariableHandle>> parameter_variables, SymbolDatabase& database)
	{
		// The lambda is written inside the member function because friendship gives Function
		// access to m_function; the helper templates have no such access and go through link.
		auto link = [](ParameterVariable& parameter) -> FunctionHandle& { return parameter.m_function; };
		// Old links are cut before new ones are made, so a parameter in both lists ends up linked;
		// the other order would cut it again. Passing no list just cuts the old links.
		if (m_parameter_variables)
			unlink_members(*m_parameter_variables, database.parameter_variables, handle(), link);
		m_parameter_variables = std::move(parameter_variables);
		if (m_parameter_variables)
			link_members(*m_parameter_variables, database.parameter_variables, handle(), link);
	}

	void Function::set_local_variables(std::optional<std::vector<LocalVariableHandle>> local_variables, SymbolDatabase& database)
	{
		auto link = [](LocalVariable& local) -> FunctionHandle& { return local.m_function; };
		if (m_local_variables)
			unlink_members(*m_local_variables, database.local_variables, handle(), link);
		m_local_variables = std::move(local_variables);
		if (m_local_variables)
			link_members(*m_local_variables, database.local_variables, handle(), link);
	}

	const std::string& Function::mangled_name() const
	{
		return m_mangled_name.empty() ? m_name : m_mangled_name;
	}

	void Function::on_destroy(SymbolDatabase* database)
	{
		// Without a database there is no cascade: the parameters and locals stay in their lists.
		if (!database)
			return;
		if (m_parameter_variables)
		{
			for (ParameterVariableHandle handle : *m_parameter_variables)
			{
				// Marking removes nothing yet, so this may run while the lists are being iterated.
				if (ParameterVariable* parameter = database->parameter_variables.symbol_from_handle(handle))
					parameter->mark_for_destruction();
			}
		}
		if (m_local_variables)
		{
			for (LocalVariableHandle handle : *m_local_variables)
			{
				if (LocalVariable* local = database->local_variables.symbol_from_handle(handle))
					local->mark_for_destruction();
			}
		}
	}

	const std::string& GlobalVariable::mangled_name() const
	{
		return m_mangled_name.empty() ? m_name : m_mangled_name;
	}

	bool Section::contains_code() const
	{
		// The match is on the whole name, so a section such as ".text.init" does not count.
		return m_name == ".text";
	}

	bool Section::contains_data() const
	{
		static const char* const data_sections[] = {
			".bss", ".data", ".lit", ".lita", ".lit4", ".lit8", ".rdata", ".rodata", ".sbss", ".sdata"};
		return std::any_of(
			std::begin(data_sections), std::end(data_sections), [&](const char* section) { return m_name == section; });
	}

	void SourceFile::set_functions(std::vector<FunctionHandle> functions, SymbolDatabase& database)
	{
		auto link = [](Function& function) -> SourceFileHandle& { return function.m_source_file; };
		// Same order as for a function's parameters: cut the old links, replace the list, then
		// link the new members.
		unlink_members(m_functions, database.functions, handle(), link);
		m_functions = std::move(functions);
		link_members(m_functions, database.functions, handle(), link);
	}

	void SourceFile::set_global_variables(std::vector<GlobalVariableHandle> global_variables, SymbolDatabase& database)
	{
		auto link = [](GlobalVariable& global) -> SourceFileHandle& { return global.m_source_file; };
		unlink_members(m_global_variables, database.global_variables, handle(), link);
		m_global_variables = std::move(global_variables);
		link_members(m_global_variables, database.global_variables, handle(), link);
	}

	void SourceFile::on_destroy(SymbolDatabase* database)
	{
		if (!database)
			return;
		for (FunctionHandle handle : m_functions)
		{
			if (Function* function = database->functions.symbol_from_handle(handle))
			{
				function->mark_for_destruction();
				// Function::on_destroy marks only the parameters and locals, not the function
				// itself, so both calls are needed.
				function->on_destroy(database);
			}
		}
		for (GlobalVariableHandle handle : m_global_variables)
		{
			if (GlobalVariable* global = database->global_variables.symbol_from_handle(handle))
				global->mark_for_destruction();
		}
	}

	bool SymbolGroup::is_in_group(const Symbol& symbol) const
	{
		if (symbol.source() != source)
			return false;
		// A group without a module takes only symbols that have none, rather than symbols of any
		// module.
		return module_symbol ? symbol.module_handle() == module_symbol->handle() : !symbol.module_handle().valid();
	}

	s32 SymbolDatabase::symbol_count() const
	{
		// Symbols that are marked but not yet swept are still counted.
		return data_types.size() + functions.size() + global_variables.size() + labels.size() + local_variables.size() +
			modules.size() + parameter_variables.size() + sections.size() + source_files.size() + symbol_sources.size();
	}

	template <typename SymbolType>
	static const Symbol* first_symbol_with_name(const SymbolList<SymbolType>& list, const std::string& name)
	{
		// Local variables keep no name index, so for them the answer is null whatever the name.
		if constexpr (!SymbolList<SymbolType>::HAS_NAME_INDEX)
		{
			return nullptr;
		}
		else
		{
			auto range = list.handles_from_name(name);
			if (range.empty())
				return nullptr;
			return list.symbol_from_handle(range.begin()->second);
		}
	}

	const Symbol* SymbolDatabase::symbol_with_name(
		const std::string& name, u32 descriptors, SymbolDescriptor* descriptor_out) const
	{
		const Symbol* found = nullptr;
		auto try_list = [&](const auto& list, SymbolDescriptor descriptor)
		{
			// The first list with a match wins, so the order of the calls below is the priority: a
			// function hides a label of the same name. With FUNCTION | LABEL, which is 10, only
			// those two lists are searched.
			if (found || (descriptors & descriptor) == 0)
				return;
			found = first_symbol_with_name(list, name);
			// descriptor_out is written only on a match; otherwise the caller's value is left
			// alone.
			if (found && descriptor_out)
				*descriptor_out = descriptor;
		};
		// Data types, modules, parameters and sources are not searched by name.
		try_list(functions, FUNCTION);
		try_list(global_variables, GLOBAL_VARIABLE);
		try_list(labels, LABEL);
		try_list(local_variables, LOCAL_VARIABLE);
		try_list(sections, SECTION);
		try_list(source_files, SOURCE_FILE);
		return found;
	}

	Result<SymbolSourceHandle> SymbolDatabase::get_symbol_source(const std::string& name)
	{
		auto range = symbol_sources.handles_from_name(name);
		// Asking twice for the same name gives the same source, so a second import under that name
		// joins the symbols of the first.
		if (!range.empty() && range.begin()->second.valid())
			return range.begin()->second;

		Result<SymbolSource*> source = symbol_sources.create_symbol(name, SymbolSourceHandle(), nullptr);
		if (!source.success())
			return source;
		return (*source)->handle();
	}

	Result<DataType*> SymbolDatabase::create_data_type_if_unique(std::unique_ptr<ast::Node> node, StabsTypeNumber number,
		const char* name, SourceFile& source_file, const SymbolGroup& group)
	{
		const char* recorded_reason = nullptr;

		std::vector<DataTypeHandle> same_named;
		// The handles are copied out first, so the loop below holds no iterators into the name
		// index.
		for (const auto& [existing_name, handle] : data_types.handles_from_name(name))
			same_named.push_back(handle);

		for (DataTypeHandle handle : same_named)
		{
			DataType* existing_type = data_types.symbol_from_handle(handle);
			CCC_CHECK(existing_type);
			// Equal types from another source or module are kept apart, so destroying one group
			// cannot take away a type that another relies on.
			if (!group.is_in_group(*existing_type))
				continue;

			CCC_CHECK(existing_type->type());
			const ast::CompareResult result = ast::compare_nodes(*existing_type->type(), *node, this, true);
			if (result.type == ast::CompareResultType::DIFFERS)
			{
				// An anonymous enum differs from most others: that is no news.
				const bool anonymous_enum = existing_type->type()->descriptor == ast::ENUM && name[0] == '\0';
				if (!anonymous_enum)
				{
					// The reason is stored on the existing type and, if no equal one turns up, on
					// the new type as well. When several candidates differ, the new type gets the
					// last recorded reason.
					existing_type->compare_fail_reason = ast::compare_fail_reason_to_string(result.fail_reason);
					recorded_reason = existing_type->compare_fail_reason;
				}
				// One mismatch does not settle it: a later type of the same name may still be
				// equal.
				continue;
			}

			existing_type->files.push_back(source_file.handle());
			// The unit's number now leads to the shared type, so references by number in this file
			// reach it as if it had been created here.
			if (number.valid())
				source_file.stabs_type_number_to_handle[number] = existing_type->handle();
			// The new definition may be the preferred one of two that match; it then replaces the
			// tree, while handle and name stay. Otherwise node is dropped on return.
			if (result.type == ast::CompareResultType::MATCHES_FAVOUR_RHS)
				existing_type->set_type(std::move(node));
			// This is a success that holds null, so callers must test the pointer as well as the
			// result.
			return static_cast<DataType*>(nullptr);
		}

		Result<DataType*> created = data_types.create_symbol(name, Address(), group.source, group.module_symbol);
		if (!created.success())
			return created;
		DataType* data_type = *created;
		data_type->files = {source_file.handle()};
		if (number.valid())
			source_file.stabs_type_number_to_handle[number] = data_type->handle();
		data_type->compare_fail_reason = recorded_reason;
		data_type->set_type(std::move(node));
		return data_type;
	}

	void SymbolDatabase::merge_from(SymbolDatabase& other)
	{
		// Handles are unique across the process for each kind, so links between symbols hold after
		// the merge without renumbering. Nothing is de-duplicated: equal data types and sources of
		// the same name from both databases remain separate symbols.
		data_types.merge_from(other.data_types);
		functions.merge_from(other.functions);
		global_variables.merge_from(other.global_variables);
		labels.merge_from(other.labels);
		local_variables.merge_from(other.local_variables);
		modules.merge_from(other.modules);
		parameter_variables.merge_from(other.parameter_variables);
		sections.merge_from(other.sections);
		source_files.merge_from(other.source_files);
		symbol_sources.merge_from(other.symbol_sources);
	}

	template <typename Predicate>
	static void destroy_symbols_where(SymbolDatabase& database, bool destroy_descendants, Predicate matches)
	{
		// A null cascade makes on_destroy return at once, so only the symbols that match are
		// marked.
		SymbolDatabase* cascade = destroy_descendants ? &database : nullptr;
		database.for_each_list(
			[&](auto& list)
			{
				for (auto& symbol : list)
				{
					if (!matches(symbol))
						continue;
					// Symbols are only marked during the walk, because erasing here would
					// invalidate the iteration. The cascade may also mark dependants in other
					// lists that do not match themselves.
					symbol.mark_for_destruction();
					using SymbolType = std::remove_reference_t<decltype(symbol)>;
					if constexpr (std::is_same_v<SymbolType, Function> || std::is_same_v<SymbolType, SourceFile>)
						symbol.on_destroy(cascade);
				}
			});
		// The sweep also takes symbols that were marked before this call.
		database.destroy_marked_symbols();
	}

	void SymbolDatabase::destroy_symbols_from_source(SymbolSourceHandle source, bool destroy_descendants)
	{
		destroy_symbols_where(*this, destroy_descendants, [&](const Symbol& symbol) { return symbol.source() == source; });
	}

	void SymbolDatabase::destroy_symbols_from_module(ModuleHandle module, bool destroy_descendants)
	{
		// The invalid handle names no module: it must not match every symbol that has none.
		if (!module.valid())
			return;
		destroy_symbols_where(*this, destroy_descendants, [&](const Symbol& symbol) { return symbol.module_handle() == module; });
	}

	void SymbolDatabase::destroy_marked_symbols()
	{
		// No on_destroy is called here: a caller that marks a function or source file by hand must
		// run its cascade first if the dependants are to go too.
		for_each_list([](auto& list) { list.destroy_marked_symbols(); });
	}

	void SymbolDatabase::clear()
	{
		for_each_list([](auto& list) { list.clear(); });
	}
} // namespace ccc
