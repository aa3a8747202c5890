// The whole .mdebug import against the MIPS cross toolchain: the executable built from two C units that share
// a header (CCC_IMPORT_ELF) imports into a database whose dump is the text in CCC_IMPORT_GOLDEN, written from
// the C sources with its addresses and sizes named as golden_text.h says.
#include "ccc/elf.h"
#include "ccc/mdebug_importer.h"
#include "database_dump.h"
#include "golden_text.h"
#include "warning_capture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
	using namespace ccc;
	using namespace ccc::test;

	class MdebugImportToolchain : public WarningCapture
	{
	};

	// Where the units assembled with their labels lie: beside the executable, named after it.
	std::string import_prefix()
	{
		const std::string elf = CCC_IMPORT_ELF;
		return elf.substr(0, elf.size() - 4);
	}

	TEST_F(MdebugImportToolchain, TheDatabaseIsWhatTheSourcesAndTheLinkerSay)
	{
		std::ifstream file(CCC_IMPORT_ELF, std::ios::binary);
		std::vector<u8> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
		Result<ElfFile> elf = ElfFile::parse(std::move(image));
		ASSERT_TRUE(elf.success()) << elf.error().message;
		const ElfSection* section = elf->lookup_section(".mdebug");
		ASSERT_NE(section, nullptr);

		SymbolDatabase database;
		Result<SymbolSourceHandle> source = database.get_symbol_source("MIPS Debug Symbol Table");
		ASSERT_TRUE(source.success());
		const SymbolGroup group{*source, nullptr};
		Result<void> imported = mdebug::import_symbol_table(database, elf->image, static_cast<s32>(section->header.sh_offset),
			group, STRICT_CHECKS, DemanglerFunctions(), nullptr);
		ASSERT_TRUE(imported.success()) << imported.error().message;
		EXPECT_TRUE(s_warnings.empty()) << s_warnings.front();

		EXPECT_EQ(dump_database(database), fill_in(read_file(CCC_IMPORT_GOLDEN), CCC_IMPORT_ELF, import_prefix()));
	}
} // namespace
