/*
 * Turns a raw ELF image into checked, typed tables and answers address and name queries on them.
 * parse() tests each range before it copies a record, and takes over the image once everything
 * else has succeeded. The lookups then work on the copied tables, and get_virtual() goes through
 * the segments back into the image bytes. A failed check ends parsing with an error, so no partly
 * filled file is returned.
 */
#include "ccc/elf.h"

#include <cstring>

namespace ccc
{
	static const char* const ELF_SOURCE = "ccc/elf.cpp";

	// Copies instead of casting, because a file offset need not be aligned for Record. There is no
	// range check here: the caller must have made sure that offset + sizeof(Record) lies within
	// the image.
	template <typename Record>
	static Record copy_record(const std::vector<u8>& image, u64 offset)
	{
		Record record;
		memcpy(&record, image.data() + offset, sizeof(Record));
		return record;
	}

	Result<ElfFile> ElfFile::parse(std::vector<u8> image)
	{
		ElfFile elf;

		if (image.size() < 16)
			return format_error(ELF_SOURCE, __LINE__, "ELF ident header out of range.");
		u32 magic;
		memcpy(&magic, image.data(), 4);
		if (magic != 0x464c457f)
			return format_error(ELF_SOURCE, __LINE__, "Not an ELF file.");
		if (image[4] != 1)
			return format_error(ELF_SOURCE, __LINE__, "Wrong ELF class (not 32 bit).");
		// The 36-byte header follows the 16 ident bytes, hence 52.
		if (image.size() < 52)
			return format_error(ELF_SOURCE, __LINE__, "ELF file header out of range.");
		elf.file_header = copy_record<ElfHeader>(image, 16);
		const ElfHeader& header = elf.file_header;

		// Entries are 40 and 32 bytes whatever the header says; every offset is summed in 64 bits.
		const u64 names_header = static_cast<u64>(header.e_shoff) + 40ull * header.e_shstrndx;
		// With e_shoff 0x1000 and e_shstrndx 3 the names header starts at 0x1078, and the image
		// must reach 0x10a0.
		if (image.size() < names_header + 40)
			return format_error(ELF_SOURCE, __LINE__, "ELF section name header out of range.");
		const u32 names_offset = copy_record<ElfSectionHeader>(image, names_header).sh_offset;

		for (u32 i = 0; i < header.e_shnum; i++)
		{
			const u64 offset = static_cast<u64>(header.e_shoff) + 40ull * i;
			if (image.size() < offset + 40)
				return format_error(ELF_SOURCE, __LINE__, "ELF section header out of range.");
			const ElfSectionHeader section_header = copy_record<ElfSectionHeader>(image, offset);
			std::optional<std::string_view> name = get_string(image, static_cast<u64>(names_offset) + section_header.sh_name);
			if (!name)
				return format_error(ELF_SOURCE, __LINE__, "ELF section name out of range.");
			elf.sections.push_back(ElfSection{std::string(*name), section_header});
		}

		for (u32 j = 0; j < header.e_phnum; j++)
		{
			const u64 offset = static_cast<u64>(header.e_phoff) + 32ull * j;
			if (image.size() < offset + 32)
				return format_error(ELF_SOURCE, __LINE__, "ELF program header out of range.");
			elf.segments.push_back(copy_record<ElfProgramHeader>(image, offset));
		}

		// Moved last, since the records and names above are read from image; the section names are
		// already copies of their own.
		elf.image = std::move(image);
		return elf;
	}

	const ElfSection* ElfFile::lookup_section(const char* name) const
	{
		for (const ElfSection& section : sections)
		{
			if (section.name == name)
				return &section;
		}
		return nullptr;
	}

	const ElfProgramHeader* ElfFile::entry_point_segment() const
	{
		// The end is exclusive: a segment at 0x100000 with 0x2000 file bytes holds 0x101fff but
		// not 0x102000. The search goes on after a match, so a later overlapping segment wins.
		const ElfProgramHeader* found = nullptr;
		for (const ElfProgramHeader& segment : segments)
		{
			const u64 end = static_cast<u64>(segment.p_vaddr) + segment.p_filesz;
			if (segment.p_vaddr <= file_header.e_entry && file_header.e_entry < end)
				found = &segment;
		}
		return found;
	}

	std::optional<std::span<const u8>> ElfFile::get_virtual(u32 address, u32 size) const
	{
		const u64 end = static_cast<u64>(address) + size;
		if (end > 0xffffffffull)
			return std::nullopt;

		for (const ElfProgramHeader& segment : segments)
		{
			// Summed in 64 bits: a segment or an offset that wraps in 32 bits cannot point at other bytes.
			const u64 segment_end = static_cast<u64>(segment.p_vaddr) + segment.p_filesz;
			if (segment.p_vaddr > address || end > segment_end)
				continue;
			// For a segment at 0x100000 with p_offset 0x1000, address 0x100010 maps to offset
			// 0x1010. If the image is too short for the range, the next segment is tried.
			const u64 offset = static_cast<u64>(address - segment.p_vaddr) + segment.p_offset;
			if (offset + size <= image.size())
				return std::span<const u8>(image.data() + offset, size);
		}
		return std::nullopt;
	}

	Result<void> ElfFile::create_section_symbols(SymbolDatabase& database, const SymbolGroup& group) const
	{
		for (const ElfSection& section : sections)
		{
			// A section with sh_addr 0 gets an address that is not valid, rather than one at zero.
			const Address address = section.header.sh_addr != 0 ? Address(section.header.sh_addr) : Address();
			Result<Section*> symbol = database.sections.create_symbol(section.name, address, group.source, group.module_symbol);
			if (!symbol.success())
				return symbol;
			(*symbol)->set_size(section.header.sh_size);
		}
		return Result<void>();
	}
} // namespace ccc
