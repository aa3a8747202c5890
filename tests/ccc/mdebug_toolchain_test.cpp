// The .mdebug reader against the MIPS cross toolchain: the section its assembler wrote into an executable
// (CCC_TOOLCHAIN_ELF) must hold exactly the STABS directives, procedures and frames of the assembly it was
// given (CCC_TOOLCHAIN_ASSEMBLY_DIR/toolchain-NAME.s), at the addresses the linker's .symtab gives them.
#include "ccc/elf.h"
#include "ccc/mdebug_section.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace
{
	using namespace ccc;

	struct Stab
	{
		std::string string;
		u32 code;
		std::string value;
	};

	struct Procedure
	{
		std::string name;
		s32 frame_size = 0;
		u32 register_mask = 0;
		s32 register_offset = 0;
	};

	struct Assembly
	{
		std::vector<Stab> stabs;
		std::vector<Procedure> procedures;
	};

	Assembly read_assembly(const std::string& path)
	{
		Assembly assembly;
		std::ifstream file(path);
		EXPECT_TRUE(file.good()) << path;
		const std::regex stabs(R"re(^\s*\.stabs\s+"((?:[^"\\]|\\.)*)",(\d+),\d+,\d+,(\S+)\s*$)re");
		const std::regex ent(R"(^\s*\.ent\s+(\S+))");
		const std::regex frame(R"(^\s*\.frame\s+\$\w+,(\d+),)");
		const std::regex mask(R"(^\s*\.mask\s+0x([0-9a-f]+),(-?\d+))");
		for (std::string line; std::getline(file, line);)
		{
			std::smatch m;
			if (std::regex_search(line, m, stabs))
				assembly.stabs.push_back(
					Stab{std::regex_replace(m[1].str(), std::regex(R"(\\(.))"), "$1"), static_cast<u32>(std::stoul(m[2])), m[3]});
			else if (std::regex_search(line, m, ent))
				assembly.procedures.push_back(Procedure{m[1]});
			else if (std::regex_search(line, m, frame) && !assembly.procedures.empty())
				assembly.procedures.back().frame_size = std::stoi(m[1]);
			else if (std::regex_search(line, m, mask) && !assembly.procedures.empty())
			{
				assembly.procedures.back().register_mask = static_cast<u32>(std::stoul(m[1], nullptr, 16));
				assembly.procedures.back().register_offset = std::stoi(m[2]);
			}
		}
		return assembly;
	}

	ElfFile toolchain_elf()
	{
		std::ifstream file(CCC_TOOLCHAIN_ELF, std::ios::binary);
		std::vector<u8> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
		Result<ElfFile> elf = ElfFile::parse(std::move(image));
		EXPECT_TRUE(elf.success());
		return elf.success() ? std::move(*elf) : ElfFile{};
	}

	// The linker's symbols by name, local ones included.
	std::map<std::string, u32> linked_symbols(const ElfFile& elf)
	{
		std::map<std::string, u32> symbols;
		const ElfSection* symtab = elf.lookup_section(".symtab");
		if (!symtab || symtab->header.sh_link >= elf.sections.size())
			return symbols;
		const ElfSectionHeader& strtab = elf.sections[symtab->header.sh_link].header;
		const std::span<const u8> image(elf.image);
		for (u32 offset = 0; offset + 16 <= symtab->header.sh_size; offset += 16)
		{
			u32 name, value;
			memcpy(&name, &elf.image[symtab->header.sh_offset + offset], 4);
			memcpy(&value, &elf.image[symtab->header.sh_offset + offset + 4], 4);
			if (std::optional<std::string_view> text = get_string(image.subspan(strtab.sh_offset, strtab.sh_size), name))
				symbols.emplace(std::string(*text), value);
		}
		return symbols;
	}

	TEST(MdebugToolchain, EachFileHoldsTheStabsAndProceduresOfItsAssembly)
	{
		const ElfFile elf = toolchain_elf();
		const ElfSection* section = elf.lookup_section(".mdebug");
		ASSERT_NE(section, nullptr);
		mdebug::SymbolTableReader reader;
		Result<void> init = reader.init(elf.image, static_cast<s32>(section->header.sh_offset));
		ASSERT_TRUE(init.success()) << init.error().message;
		const std::map<std::string, u32> linked = linked_symbols(elf);
		ASSERT_GT(linked.size(), 20u);

		const char* const names[] = {"records", "types"};
		ASSERT_EQ(reader.file_count(), 2);
		for (s32 f = 0; f < 2; f++)
		{
			SCOPED_TRACE(names[f]);
			const Assembly assembly = read_assembly(std::string(CCC_TOOLCHAIN_ASSEMBLY_DIR) + "/toolchain-" + names[f] + ".s");
			ASSERT_GT(assembly.stabs.size(), 10u);
			Result<mdebug::File> file = reader.parse_file(f);
			ASSERT_TRUE(file.success()) << file.error().message;

			// The descriptor names the assembler's input file; no directory N_SO precedes it.
			EXPECT_EQ(file->command_line_path, std::string(names[f]) + ".mdebug.s");
			EXPECT_EQ(file->working_dir, "");
			EXPECT_EQ(file->full_path, file->command_line_path);

			// The assembler opens a file's STABS with one "@stabs" marker; after it come the directives, in order.
			std::vector<const mdebug::Symbol*> stabs;
			size_t markers = 0;
			for (const mdebug::Symbol& symbol : file->symbols)
			{
				if (symbol.is_stabs() && symbol.code() == mdebug::STAB && strcmp(symbol.string, "@stabs") == 0)
					markers++;
				else if (symbol.is_stabs())
					stabs.push_back(&symbol);
			}
			EXPECT_EQ(markers, 1u);
			ASSERT_EQ(stabs.size(), assembly.stabs.size());
			size_t values_checked = 0;
			for (size_t i = 0; i < stabs.size(); i++)
			{
				const Stab& expected = assembly.stabs[i];
				EXPECT_EQ(stabs[i]->string, expected.string) << i;
				EXPECT_EQ(stabs[i]->code(), expected.code) << expected.string;
				// A number is written as it stands; a name the linker kept is its address.
				if (std::regex_match(expected.value, std::regex("-?[0-9]+")))
				{
					EXPECT_EQ(stabs[i]->value, static_cast<u32>(std::stol(expected.value))) << expected.string;
					values_checked++;
				}
				else if (auto found = linked.find(expected.value); found != linked.end())
				{
					EXPECT_EQ(stabs[i]->value, found->second) << expected.string;
					values_checked++;
				}
			}
			EXPECT_GT(values_checked, stabs.size() - 3);

			// Each .ent opens a PROC (or STATICPROC) symbol whose descriptor has the frame of the assembly and
			// lies, counted from the file's address, where the linker put the function.
			size_t procedures = 0;
			for (const mdebug::Symbol& symbol : file->symbols)
			{
				if (!symbol.procedure_descriptor)
					continue;
				ASSERT_LT(procedures, assembly.procedures.size());
				const Procedure& expected = assembly.procedures[procedures++];
				EXPECT_STREQ(symbol.string, expected.name.c_str());
				EXPECT_TRUE(
					symbol.symbol_type == mdebug::SymbolType::PROC || symbol.symbol_type == mdebug::SymbolType::STATICPROC)
					<< expected.name;
				const mdebug::ProcedureDescriptor& descriptor = *symbol.procedure_descriptor;
				EXPECT_EQ(descriptor.frameoffset, expected.frame_size) << expected.name;
				EXPECT_EQ(static_cast<u32>(descriptor.regmask), expected.register_mask) << expected.name;
				EXPECT_EQ(descriptor.regoffset, expected.register_offset) << expected.name;
				EXPECT_EQ(descriptor.framereg, 30) << expected.name;
				EXPECT_EQ(descriptor.pcreg, 31) << expected.name;
				EXPECT_EQ(symbol.value, linked.at(expected.name)) << expected.name;
				EXPECT_EQ(file->address + descriptor.adr, linked.at(expected.name)) << expected.name;
				EXPECT_EQ(&file->symbols[static_cast<size_t>(descriptor.isym)], &symbol) << expected.name;
			}
			EXPECT_EQ(procedures, assembly.procedures.size());
		}

		// The external symbols are the linker's global ones, at the same addresses.
		Result<std::vector<mdebug::Symbol>> externals = reader.parse_external_symbols();
		ASSERT_TRUE(externals.success()) << externals.error().message;
		size_t matched = 0;
		for (const mdebug::Symbol& symbol : *externals)
		{
			if (auto found = linked.find(symbol.string); found != linked.end() && symbol.symbol_type != mdebug::SymbolType::LOCAL)
			{
				EXPECT_EQ(symbol.value, found->second) << symbol.string;
				matched++;
			}
		}
		EXPECT_GT(matched, 15u);
	}
} // namespace
