// 32-bit little-endian MIPS ELF files: the file header, sections with their names and program headers,
// copied out of the image, with the lookups the symbol readers and the debugger's memory view need.
#pragma once

#include "ccc/symbol_database.h"
#include "ccc/util.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ccc
{
	struct ElfHeader
	{
		u16 e_type;
		u16 e_machine;
		u32 e_version;
		u32 e_entry;
		u32 e_phoff;
		u32 e_shoff;
		u32 e_flags;
		u16 e_ehsize;
		u16 e_phentsize;
		u16 e_phnum;
		u16 e_shentsize;
		u16 e_shnum;
		u16 e_shstrndx;
	};
	static_assert(sizeof(ElfHeader) == 36);

	struct ElfSectionHeader
	{
		u32 sh_name;
		u32 sh_type;
		u32 sh_flags;
		u32 sh_addr;
		u32 sh_offset;
		u32 sh_size;
		u32 sh_link;
		u32 sh_info;
		u32 sh_addralign;
		u32 sh_entsize;
	};
	static_assert(sizeof(ElfSectionHeader) == 40);

	struct ElfProgramHeader
	{
		u32 p_type;
		u32 p_offset;
		u32 p_vaddr;
		u32 p_paddr;
		u32 p_filesz;
		u32 p_memsz;
		u32 p_flags;
		u32 p_align;
	};
	static_assert(sizeof(ElfProgramHeader) == 32);

	struct ElfSection
	{
		std::string name;
		ElfSectionHeader header;
	};

	// Spans and pointers the lookups return point into the file: valid while it is neither destroyed nor moved.
	struct ElfFile
	{
		ElfHeader file_header;
		std::vector<u8> image;
		std::vector<ElfSection> sections;
		std::vector<ElfProgramHeader> segments;

		static Result<ElfFile> parse(std::vector<u8> image);

		const ElfSection* lookup_section(const char* name) const;
		// The last segment whose file bytes hold the entry point.
		const ElfProgramHeader* entry_point_segment() const;
		// The file bytes loaded at address, or nothing when no segment's file bytes hold all of them.
		std::optional<std::span<const u8>> get_virtual(u32 address, u32 size) const;
		Result<void> create_section_symbols(SymbolDatabase& database, const SymbolGroup& group) const;
	};
} // namespace ccc
