// The .mdebug reader against the MIPS cross toolchain: the section its assembler wrote into an executable
// (CCC_TOOLCHAIN_ELF) must hold exactly the STABS directives, procedures and frames of the assembly it was
// given (CCC_TOOLCHAIN_ASSEMBLY_DIR/toolchain-NAME.s), at the addresses the linker's .symtab gives them.
#include "ccc/elf.h"
#include "ccc/mdebug_section.h"
#include "ccc/mdebug_symbols.h"
#include "ccc/stabs_to_ast.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace
{
	using namespace ccc;

	// One .stabs directive. The value stays text because it may be a number or the name of a
	// symbol whose address is known only after linking.
	struct Stab
	{
		std::string string;
		u32 code;
		std::string value;
	};

	// What .ent, .frame and .mask say about one function. The fields stay zero if the function has
	// no such directive.
	struct Procedure
	{
		std::string name;
		s32 frame_size = 0;
		u32 register_mask = 0;
		s32 register_offset = 0;
	};

	// Both lists keep the order of the assembly, since the test compares them with the section by
	// index.
	struct Assembly
	{
		std::vector<Stab> stabs;
		std::vector<Procedure> procedures;
	};

	// Matches one directive per line and ignores other lines. A .frame or .mask belongs to the
	// latest .ent, and one that comes before the first .ent is skipped.
	Assembly read_assembly(const std::string& path)
	{
		Assembly assembly;
		std::ifstream file(path);
		// A missing file is recorded here and yields empty lists; the caller's check on the number
		// of stabs then ends the test.
		EXPECT_TRUE(file.good()) << path;
		// The quoted part accepts a backslash with the character after it as a pair, so an escaped
		// quote does not end the string. For example, .stabs "int:t(0,1)",128,0,0,0 gives the
		// string int:t(0,1), code 128 and value 0.
		const std::regex stabs(R"re(^\s*\.stabs\s+"((?:[^"\\]|\\.)*)",(\d+),\d+,\d+,(\S+)\s*$)re");
		const std::regex ent(R"(^\s*\.ent\s+(\S+))");
		// Captures the frame size: .frame $fp,32,$31 gives 32.
		const std::regex frame(R"(^\s*\.frame\s+\$\w+,(\d+),)");
		// The digits are captured without their 0x, and the offset may be negative: .mask
		// 0xc0000000,-4 gives c0000000 and -4.
		const std::regex mask(R"(^\s*\.mask\s+0x([0-9a-f]+),(-?\d+))");
		for (std::string line; std::getline(file, line);)
		{
			std::smatch m;
			// The string is stored unescaped: a backslash is dropped and the character after it
			// kept.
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

	// Reads the whole executable. On failure the result is an empty ElfFile, so callers check for
	// the .mdebug section before they use it.
	ElfFile toolchain_elf()
	{
		std::ifstream file(CCC_TOOLCHAIN_ELF, std::ios::binary);
		// The extra parentheses keep this from being parsed as the declaration of a function.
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
		// sh_link of a symbol table is the index of its string table, so it is checked against the
		// section count before it is used.
		if (!symtab || symtab->header.sh_link >= elf.sections.size())
			return symbols;
		const ElfSectionHeader& strtab = elf.sections[symtab->header.sh_link].header;
		const std::span<const u8> image(elf.image);
		// A 32-bit ELF symbol takes 16 bytes, with the name offset at 0 and the value at 4. The
		// condition demands a whole entry: with a size of 40, offsets 0 and 16 are read and 32 is
		// not.
		for (u32 offset = 0; offset + 16 <= symtab->header.sh_size; offset += 16)
		{
			u32 name, value;
			memcpy(&name, &elf.image[symtab->header.sh_offset + offset], 4);
			memcpy(&value, &elf.image[symtab->header.sh_offset + offset + 4], 4);
			// A name that cannot be read is skipped. emplace keeps the first value when a name
			// occurs twice.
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
		// The reader gets the whole image and the section's offset, because the header of an
		// .mdebug section locates its tables by offsets from the start of the file.
		Result<void> init = reader.init(elf.image, static_cast<s32>(section->header.sh_offset));
		ASSERT_TRUE(init.success()) << init.error().message;
		const std::map<std::string, u32> linked = linked_symbols(elf);
		// An empty map would make the address lookups for stabs and externals miss without a
		// failure, so a minimum is required first.
		ASSERT_GT(linked.size(), 20u);

		const char* const names[] = {"records", "types"};
		// The names must stand in the order of the file descriptors, as f indexes both.
		ASSERT_EQ(reader.file_count(), 2);
		for (s32 f = 0; f < 2; f++)
		{
			SCOPED_TRACE(names[f]);
			const Assembly assembly = read_assembly(std::string(CCC_TOOLCHAIN_ASSEMBLY_DIR) + "/toolchain-" + names[f] + ".s");
			// Guards against an assembly that was not read or not matched, where there would be
			// next to nothing to compare.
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
			// The loop below indexes both lists with i, so their sizes must agree first.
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
					// Negative numbers wrap to their unsigned form: -20 is compared as 0xffffffec.
					EXPECT_EQ(stabs[i]->value, static_cast<u32>(std::stol(expected.value))) << expected.string;
					values_checked++;
				}
				else if (auto found = linked.find(expected.value); found != linked.end())
				{
					EXPECT_EQ(stabs[i]->value, found->second) << expected.string;
					values_checked++;
				}
			}
			// At most two stabs may name something the linker did not keep: of 60, at least 58
			// must have been compared. The subtraction cannot wrap, since the list was shown to
			// have more than 10 entries.
			EXPECT_GT(values_checked, stabs.size() - 3);

			// Each .ent opens a PROC (or STATICPROC) symbol whose descriptor has the frame of the assembly and
			// lies, counted from the file's address, where the linker put the function.
			size_t procedures = 0;
			for (const mdebug::Symbol& symbol : file->symbols)
			{
				if (!symbol.procedure_descriptor)
					continue;
				// Stops before the index runs past the assembly's list if the section has more
				// procedures than .ent directives.
				ASSERT_LT(procedures, assembly.procedures.size());
				const Procedure& expected = assembly.procedures[procedures++];
				EXPECT_STREQ(symbol.string, expected.name.c_str());
				EXPECT_TRUE(
					symbol.symbol_type == mdebug::SymbolType::PROC || symbol.symbol_type == mdebug::SymbolType::STATICPROC)
					<< expected.name;
				const mdebug::ProcedureDescriptor& descriptor = *symbol.procedure_descriptor;
				EXPECT_EQ(descriptor.frameoffset, expected.frame_size) << expected.name;
				// Compared as unsigned because saving register 31 sets the top bit, which would
				// make a signed mask negative.
				EXPECT_EQ(static_cast<u32>(descriptor.regmask), expected.register_mask) << expected.name;
				EXPECT_EQ(descriptor.regoffset, expected.register_offset) << expected.name;
				// In MIPS numbering 30 is the frame pointer and 31 the return address.
				EXPECT_EQ(descriptor.framereg, 30) << expected.name;
				EXPECT_EQ(descriptor.pcreg, 31) << expected.name;
				EXPECT_EQ(symbol.value, linked.at(expected.name)) << expected.name;
				// adr is relative to the file: a file at 0x100000 with adr 0x40 puts the function
				// at 0x100040. linked.at throws if the linker has no such name, which fails the
				// test.
				EXPECT_EQ(file->address + descriptor.adr, linked.at(expected.name)) << expected.name;
				// isym is an index into the symbols of the same file and must lead back to the
				// symbol that owns the descriptor.
				EXPECT_EQ(&file->symbols[static_cast<size_t>(descriptor.isym)], &symbol) << expected.name;
			}
			// Catches the opposite case, an .ent for which the section has no descriptor.
			EXPECT_EQ(procedures, assembly.procedures.size());
		}

		// The external symbols are the linker's global ones, at the same addresses.
		Result<std::vector<mdebug::Symbol>> externals = reader.parse_external_symbols();
		ASSERT_TRUE(externals.success()) << externals.error().message;
		size_t matched = 0;
		for (const mdebug::Symbol& symbol : *externals)
		{
			// Externals that the linker's table lacks are passed over, so the count after the loop
			// has to prove that enough were compared.
			if (auto found = linked.find(symbol.string); found != linked.end() && symbol.symbol_type != mdebug::SymbolType::LOCAL)
			{
				EXPECT_EQ(symbol.value, found->second) << symbol.string;
				matched++;
			}
		}
		EXPECT_GT(matched, 15u);
	}
	// How the importer converts the type of each kind of symbol: data types without substitution,
	// functions and parameters with the enclosing struct's too.
	std::pair<bool, bool> substitutions(StabsSymbolDescriptor descriptor)
	{
		// The first value says whether type names are substituted, the second whether the
		// enclosing struct is. The test below also uses a false first value to pick out the data
		// types it keeps.
		switch (descriptor)
		{
			case StabsSymbolDescriptor::TYPE_NAME:
			case StabsSymbolDescriptor::ENUM_STRUCT_OR_TYPE_TAG: return {false, false};
			case StabsSymbolDescriptor::GLOBAL_FUNCTION:
			case StabsSymbolDescriptor::LOCAL_FUNCTION:
			case StabsSymbolDescriptor::VALUE_PARAMETER:
			case StabsSymbolDescriptor::REGISTER_PARAMETER:
			case StabsSymbolDescriptor::REFERENCE_PARAMETER_A:
			case StabsSymbolDescriptor::REFERENCE_PARAMETER_V: return {true, true};
			default: return {true, false};
		}
	}

	// Takes each file through classification, type numbering and conversion, then checks the
	// layout of a few known types.
	TEST(MdebugToolchain, EveryStabClassifiesAndConvertsUnderStrictChecks)
	{
		const ElfFile elf = toolchain_elf();
		const ElfSection* section = elf.lookup_section(".mdebug");
		ASSERT_NE(section, nullptr);
		mdebug::SymbolTableReader reader;
		ASSERT_TRUE(reader.init(elf.image, static_cast<s32>(section->header.sh_offset)).success());

		// These nodes are read after the loop, when the parsed symbols they were made from are
		// gone.
		std::map<std::string, std::unique_ptr<ast::Node>> types; // the data types, by name
		size_t converted = 0;
		for (s32 f = 0; f < reader.file_count(); f++)
		{
			Result<mdebug::File> file = reader.parse_file(f);
			ASSERT_TRUE(file.success()) << file.error().message;
			// Set afresh for each file because parse_symbols may clear bits in it.
			u32 flags = STRICT_CHECKS;
			Result<std::vector<mdebug::ParsedSymbol>> parsed = mdebug::parse_symbols(file->symbols, flags);
			ASSERT_TRUE(parsed.success()) << parsed.error().message;
			// A truncated stab would have cleared STRICT_CHECKS, so unchanged flags show that none
			// was met.
			EXPECT_EQ(flags, static_cast<u32>(STRICT_CHECKS));

			// Type numbers have a meaning only within one file, so the map is rebuilt each time.
			// It is filled completely before the conversion starts, so a type may refer to one
			// that comes later. It points to types owned by parsed, which must stay alive
			// meanwhile.
			std::map<StabsTypeNumber, const StabsType*> numbered;
			for (const mdebug::ParsedSymbol& symbol : *parsed)
			{
				if (symbol.type == mdebug::ParsedSymbolKind::NAME_AND_TYPE)
					symbol.stabs_symbol.type->enumerate_numbered_types(numbered);
			}
			// The state keeps a pointer to numbered, not a copy.
			const StabsToAstState state{static_cast<u32>(f), &numbered, STRICT_CHECKS, DemanglerFunctions()};
			for (const mdebug::ParsedSymbol& symbol : *parsed)
			{
				if (symbol.type != mdebug::ParsedSymbolKind::NAME_AND_TYPE)
					continue;
				const auto [substitute_type_name, substitute_enclosing_struct] = substitutions(symbol.stabs_symbol.descriptor);
				Result<std::unique_ptr<ast::Node>> node = stabs_type_to_ast(
					*symbol.stabs_symbol.type, nullptr, state, 0, substitute_type_name, substitute_enclosing_struct);
				ASSERT_TRUE(node.success()) << symbol.raw->string << ": " << node.error().message;
				converted++;
				// Duplicates are left out, and for a name found in both files emplace keeps the
				// node of the first.
				if (!substitute_type_name && !symbol.is_duplicate)
					types.emplace(symbol.stabs_symbol.name, std::move(*node));
			}
		}
		EXPECT_GT(converted, 50u);

		// struct flags { unsigned ready : 1; unsigned mode : 3; signed level : 4; unsigned char raw[3]; };
		ASSERT_TRUE(types.count("flags"));
		// The bit fields fill byte 0: ready is bit 0, mode bits 1 to 3 and level bits 4 to 7. The
		// array therefore starts at byte 1.
		const ast::StructOrUnion& flags = types["flags"]->as<ast::StructOrUnion>();
		ASSERT_EQ(flags.fields.size(), 4u);
		const ast::BitField& mode = flags.fields[1]->as<ast::BitField>();
		EXPECT_EQ(mode.name, "mode");
		EXPECT_EQ(mode.offset_bytes, 0);
		EXPECT_EQ(mode.bitfield_offset_bits, 1);
		EXPECT_EQ(mode.size_bits, 3);
		const ast::BitField& level = flags.fields[2]->as<ast::BitField>();
		EXPECT_EQ(level.bitfield_offset_bits, 4);
		EXPECT_EQ(level.size_bits, 4);
		EXPECT_EQ(flags.fields[3]->descriptor, ast::ARRAY);
		EXPECT_EQ(flags.fields[3]->offset_bytes, 1);
		EXPECT_EQ(flags.fields[3]->as<ast::Array>().element_count, 3);

		// struct node { int value; struct node* next; struct node* prev; };
		ASSERT_TRUE(types.count("node"));
		const ast::StructOrUnion& node = types["node"]->as<ast::StructOrUnion>();
		ASSERT_EQ(node.fields.size(), 3u);
		EXPECT_EQ(node.fields[1]->name, "next");
		EXPECT_EQ(node.fields[1]->offset_bytes, 4);
		const ast::Node& next = *node.fields[1]->as<ast::PointerOrReference>().value_type;
		// Data types are converted without substitution, so a pointer to the struct's own type
		// stays a name and is not expanded again.
		ASSERT_EQ(next.descriptor, ast::TYPE_NAME);
		EXPECT_EQ(next.as<ast::TypeName>().unresolved_stabs->type_name, "node");

		struct Builtin
		{
			const char* name;
			ast::BuiltInClass bclass;
		};
		// Plain char has a class of its own, apart from signed char and unsigned char.
		for (const Builtin& builtin : {Builtin{"unsigned int", ast::BuiltInClass::UNSIGNED_32},
				 Builtin{"float", ast::BuiltInClass::FLOAT_32}, Builtin{"int", ast::BuiltInClass::SIGNED_32},
				 Builtin{"unsigned char", ast::BuiltInClass::UNSIGNED_8}, Builtin{"signed char", ast::BuiltInClass::SIGNED_8},
				 Builtin{"char", ast::BuiltInClass::UNQUALIFIED_8}, Builtin{"double", ast::BuiltInClass::FLOAT_64}})
		{
			// This check must come first: operator[] would insert a null node for an unknown name,
			// and the next line would dereference it.
			ASSERT_TRUE(types.count(builtin.name)) << builtin.name;
			ASSERT_EQ(types[builtin.name]->descriptor, ast::BUILTIN) << builtin.name;
			EXPECT_EQ(types[builtin.name]->as<ast::BuiltIn>().bclass, builtin.bclass) << builtin.name;
		}
		ASSERT_TRUE(types.count("size_kind"));
		EXPECT_EQ(types["size_kind"]->descriptor, ast::ENUM);
	}
} // namespace
