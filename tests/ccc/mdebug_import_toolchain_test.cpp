// The whole .mdebug import against the MIPS cross toolchain: the executable built from two C units that share
// a header (CCC_IMPORT_ELF) imports into a database whose dump is the text in CCC_IMPORT_GOLDEN. The text is
// written from the C sources; where it holds an address or a size it names it as {SYMBOL}, {size:SYMBOL}
// or {UNIT:LABEL}, and the test fills these in from the cross toolchain's readelf, of the executable and of
// each unit assembled with its local labels kept, so the text does not depend on how the compiler laid the
// code out.
#include "ccc/elf.h"
#include "ccc/mdebug_importer.h"
#include "database_dump.h"
#include "warning_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
	using namespace ccc;
	using namespace ccc::test;

	class MdebugImportToolchain : public WarningCapture
	{
	};

	std::string run(const std::string& command)
	{
		std::string output;
		FILE* pipe = popen(command.c_str(), "r");
		if (!pipe)
			return output;
		char buffer[4096];
		size_t read;
		while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
			output.append(buffer, read);
		pclose(pipe);
		return output;
	}

	struct ElfSymbol
	{
		u32 value = 0;
		u32 size = 0;
	};

	// readelf -s of a file: each named symbol's value and size.
	std::map<std::string, ElfSymbol> readelf_symbols(const std::string& path)
	{
		std::map<std::string, ElfSymbol> symbols;
		const std::regex row(R"(^\s*\d+:\s+([0-9a-f]+)\s+(\d+)\s+\S+\s+\S+\s+\S+\s+\S+\s+(\S+)\s*$)");
		std::istringstream in(run(std::string(CCC_READELF) + " -sW " + path));
		for (std::string line; std::getline(in, line);)
		{
			std::smatch m;
			if (std::regex_match(line, m, row))
				symbols.emplace(m[3], ElfSymbol{static_cast<u32>(std::stoul(m[1], nullptr, 16)), static_cast<u32>(std::stoul(m[2]))});
		}
		return symbols;
	}

	std::string read_file(const std::string& path)
	{
		std::ifstream file(path, std::ios::binary);
		EXPECT_TRUE(file.good()) << path;
		return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	}

	// Fills in {TERM+TERM-...}: a term is SYMBOL (its value in the executable), UNIT:LABEL (its value in that
	// unit's object with local labels) or a hexadecimal number; the sum is written in hexadecimal.
	// {size:SYMBOL} is the symbol's size in decimal.
	std::string fill_in(const std::string& golden)
	{
		const std::string dir = std::string(CCC_IMPORT_ELF).substr(0, std::string(CCC_IMPORT_ELF).rfind('/'));
		std::map<std::string, std::map<std::string, ElfSymbol>> objects;
		objects[""] = readelf_symbols(CCC_IMPORT_ELF);
		auto lookup = [&](const std::string& unit, const std::string& name) -> ElfSymbol {
			if (!objects.count(unit))
				objects[unit] = readelf_symbols(dir + "/import-" + unit + "-labels.o");
			auto found = objects[unit].find(name);
			EXPECT_NE(found, objects[unit].end()) << "no symbol " << name << " in " << (unit.empty() ? "the executable" : unit);
			return found == objects[unit].end() ? ElfSymbol{} : found->second;
		};

		std::string out;
		size_t at = 0;
		while (true)
		{
			const size_t open = golden.find('{', at);
			if (open == std::string::npos)
				break;
			const size_t close = golden.find('}', open);
			out += golden.substr(at, open - at);
			const std::string expression = golden.substr(open + 1, close - open - 1);
			at = close + 1;
			if (expression.rfind("size:", 0) == 0)
			{
				out += std::to_string(lookup("", expression.substr(5)).size);
				continue;
			}
			u32 sum = 0;
			const std::regex term(R"(([+-]?)([^+-]+))");
			for (auto it = std::sregex_iterator(expression.begin(), expression.end(), term); it != std::sregex_iterator(); ++it)
			{
				const std::string text = (*it)[2];
				u32 value;
				if (text.rfind("0x", 0) == 0)
					value = static_cast<u32>(std::stoul(text, nullptr, 16));
				else if (const size_t colon = text.find(':'); colon != std::string::npos)
					value = lookup(text.substr(0, colon), text.substr(colon + 1)).value;
				else
					value = lookup("", text).value;
				sum = (*it)[1] == "-" ? sum - value : sum + value;
			}
			char hex[16];
			snprintf(hex, sizeof(hex), "0x%x", sum);
			out += hex;
		}
		return out + golden.substr(at);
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
		Result<void> imported = mdebug::import_symbol_table(database, elf->image,
			static_cast<s32>(section->header.sh_offset), group, STRICT_CHECKS, DemanglerFunctions(), nullptr);
		ASSERT_TRUE(imported.success()) << imported.error().message;
		EXPECT_TRUE(s_warnings.empty()) << s_warnings.front();

		EXPECT_EQ(dump_database(database), fill_in(read_file(CCC_IMPORT_GOLDEN)));
	}
} // namespace
