// A whole symbol file against the MIPS cross toolchain: the importer's executable (CCC_IMPORT_ELF) with an
// SNDLL list added as its .sndata section by the toolchain's objcopy imports as one module, its .mdebug
// symbols first, into the database written in CCC_SYMBOL_FILE_GOLDEN.
#include "ccc/symbol_file.h"
#include "ccc/symbol_table.h"
#include "database_dump.h"
#include "golden_text.h"
#include "sndll_writer.h"
#include "warning_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{
	using namespace ccc;
	using namespace ccc::test;

	class SymbolFileToolchain : public WarningCapture
	{
	};

	const std::string IMPORT_ELF = CCC_IMPORT_ELF;
	// Where the executable with the list added is written: the test's own temporary folder, since the
	// tests of this file run side by side and each writes its own.
	std::string with_sndata_path()
	{
		const char* folder = getenv("TMPDIR");
		return std::string(folder && *folder ? folder : "/tmp") + "/import.elf.with-sndata";
	}

	std::vector<u8> executable_with_sndata(const SndllWriter& sndll)
	{
		const std::string& elf = IMPORT_ELF;
		const std::string output = with_sndata_path();
		const std::string list = output + ".sndata";
		{
			const std::vector<u8> bytes = sndll.build();
			std::ofstream out(list, std::ios::binary);
			out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
		}
		const std::string command =
			std::string(CCC_OBJCOPY) + " --add-section .sndata=" + list + " " + elf + " " + output + " 2>&1";
		const std::string said = run(command);
		EXPECT_EQ(said, "") << command;
		const std::string text = read_file(output);
		return std::vector<u8>(text.begin(), text.end());
	}

	SndllWriter sndll_list()
	{
		const std::map<std::string, ElfSymbolRow> linked = readelf_symbols(CCC_IMPORT_ELF);
		SndllWriter sndll;
		sndll.records = {
			{"sum_points_entry", linked.at("sum_points").value},    // where .mdebug has a function
			{"sum_points_body", linked.at("sum_points").value + 8}, // inside .text
			{"best_score_alias", linked.at("best_score").value},    // where .mdebug has a global
			{"best_score_half", linked.at("best_score").value + 2}, // inside .data
			{"beyond", 0x300000},                                   // in no section
		};
		return sndll;
	}

	struct Imported
	{
		std::unique_ptr<SymbolFile> file;
		SymbolDatabase database;
		ModuleHandle module;
	};

	void import_executable(Imported& imported, u32 flags)
	{
		Result<std::unique_ptr<SymbolFile>> file = parse_symbol_file(executable_with_sndata(sndll_list()), "import.elf");
		ASSERT_TRUE(file.success()) << file.error().message;
		imported.file = std::move(*file);
		Result<std::vector<std::unique_ptr<SymbolTable>>> tables = imported.file->get_all_symbol_tables();
		ASSERT_TRUE(tables.success()) << tables.error().message;
		std::vector<std::string> names;
		for (const auto& table : *tables)
			names.push_back(table->name());
		ASSERT_EQ(names,
			(std::vector<std::string>{
				"ELF Section Headers", "MIPS Debug Symbol Table", "ELF Symbol Table", "SNDLL Symbol Table"}));
		Result<ModuleHandle> module = import_symbol_tables(
			imported.database, *tables, imported.file->name(), Address(), flags, DemanglerFunctions(), nullptr);
		ASSERT_TRUE(module.success()) << module.error().message;
		imported.module = *module;
	}

	TEST_F(SymbolFileToolchain, TheExecutableImportsAsOneModuleWithMdebugFirst)
	{
		Imported imported;
		import_executable(imported, STRICT_CHECKS);
		EXPECT_TRUE(s_warnings.empty()) << s_warnings.front();
		for (const Function& function : imported.database.functions)
			EXPECT_EQ(function.module_handle(), imported.module) << function.name();
		// The units assembled with their labels lie beside the executable, named after it.
		const std::string label_prefix = IMPORT_ELF.substr(0, IMPORT_ELF.size() - 4);
		EXPECT_EQ(dump_database(imported.database), fill_in(read_file(CCC_SYMBOL_FILE_GOLDEN), with_sndata_path(), label_prefix));
	}

	TEST_F(SymbolFileToolchain, DuplicatesAreKeptWhenAskedFor)
	{
		const std::map<std::string, ElfSymbolRow> linked = readelf_symbols(CCC_IMPORT_ELF);
		for (const bool keep : {false, true})
		{
			SCOPED_TRACE(keep ? "kept" : "skipped");
			Imported imported;
			import_executable(imported, keep ? KEEP_DUPLICATE_SYMBOLS : NO_IMPORTER_FLAGS);
			auto sources_at = [&](const auto& list, const char* name)
			{
				std::vector<std::string> sources;
				for (const auto& [address, handle] : list.handles_from_starting_address(linked.at(name).value))
					sources.push_back(
						imported.database.symbol_sources.symbol_from_handle(list.symbol_from_handle(handle)->source())->name());
				return sources;
			};
			const std::vector<std::string> mdebug_only = {"MIPS Debug Symbol Table"};
			const std::vector<std::string> all = {"MIPS Debug Symbol Table", "ELF Symbol Table", "SNDLL Symbol Table"};
			EXPECT_EQ(sources_at(imported.database.functions, "sum_points"), keep ? all : mdebug_only);
			EXPECT_EQ(sources_at(imported.database.global_variables, "best_score"), keep ? all : mdebug_only);
		}
	}
} // namespace
