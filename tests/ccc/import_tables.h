// Tables written with the .mdebug writer and imported whole into a fresh database, for the tests of the
// importer and of the analyser under it.
#pragma once

#include "ccc/elf.h"
#include "ccc/mdebug_importer.h"
#include "mdebug_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace ccc::test
{
	inline MdebugSymbol text_symbol(mdebug::SymbolType type, std::string name, u32 value, u32 index = 0)
	{
		return MdebugSymbol{std::move(name), value, static_cast<u32>(type), static_cast<u32>(mdebug::SymbolClass::TEXT), index};
	}
	inline MdebugSymbol proc(std::string name, u32 address)
	{
		return text_symbol(mdebug::SymbolType::PROC, std::move(name), address);
	}
	inline MdebugSymbol end(std::string name, u32 size)
	{
		return text_symbol(mdebug::SymbolType::END, std::move(name), size);
	}
	inline MdebugSymbol fun(std::string text, u32 address)
	{
		return stab(mdebug::N_FUN, std::move(text), address);
	}
	inline MdebugSymbol lsym(std::string text, u32 value = 0)
	{
		return stab(mdebug::N_LSYM, std::move(text), value);
	}
	inline MdebugSymbol psym(std::string text, u32 value)
	{
		return stab(mdebug::N_PSYM, std::move(text), value);
	}
	inline MdebugSymbol with_class(MdebugSymbol symbol, mdebug::SymbolClass symbol_class)
	{
		symbol.sc = static_cast<u32>(symbol_class);
		return symbol;
	}

	constexpr const char* INT_TYPE = "int:t1=r1;-2147483648;2147483647;";

	// The database a table imported into, the group it went in, and what the import returned.
	struct Import
	{
		SymbolDatabase database;
		SymbolGroup group;
		Result<void> result;

		const Function* function(const std::string& name) const
		{
			for (const Function& function : database.functions)
				if (function.name() == name)
					return &function;
			return nullptr;
		}
		const LocalVariable* local(const std::string& name) const
		{
			for (const LocalVariable& local : database.local_variables)
				if (local.name() == name)
					return &local;
			return nullptr;
		}
		const GlobalVariable* global(const std::string& name) const
		{
			for (const GlobalVariable& global : database.global_variables)
				if (global.name() == name)
					return &global;
			return nullptr;
		}
		const DataType* data_type(const std::string& name) const
		{
			for (const DataType& data_type : database.data_types)
				if (data_type.name() == name)
					return &data_type;
			return nullptr;
		}
		std::string error() const { return result.success() ? std::string() : result.error().message; }
	};

	// Imports writer's table into import (which may already hold symbols of its group). A module named
	// module_name at module_address is created for the group when module_name is given.
	inline void import_table(
		Import& import, const MdebugWriter& writer, u32 flags = NO_IMPORTER_FLAGS, const std::atomic<bool>* interrupt = nullptr)
	{
		Result<ElfFile> elf = ElfFile::parse(elf_with_mdebug(writer.build(MDEBUG_SECTION_OFFSET).bytes));
		ASSERT_TRUE(elf.success());
		if (!import.group.source.valid())
		{
			Result<SymbolSourceHandle> source = import.database.get_symbol_source("MIPS Debug Symbol Table");
			ASSERT_TRUE(source.success());
			import.group.source = *source;
		}
		import.result = mdebug::import_symbol_table(import.database, elf->image, static_cast<s32>(MDEBUG_SECTION_OFFSET),
			import.group, flags, DemanglerFunctions(), interrupt);
	}

	inline std::unique_ptr<Import> import_unit(const std::vector<MdebugSymbol>& symbols, u32 flags = NO_IMPORTER_FLAGS,
		u32 address = 0, std::vector<mdebug::ProcedureDescriptor> procedures = {})
	{
		MdebugWriter writer;
		writer.files = {MdebugFileSpec{"unit.c", address, symbols, std::move(procedures)}};
		auto import = std::make_unique<Import>();
		import_table(*import, writer, flags);
		return import;
	}
} // namespace ccc::test
