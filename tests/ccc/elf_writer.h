// A small writer of 32-bit little-endian ELF images for the reader's tests: a header, program headers, a
// payload the segments point into, sections with their contents and a section-name table, and the
// .symtab entries and string table that go into sections.
#pragma once

#include "ccc/elf.h"

#include <cstring>
#include <string>
#include <vector>

namespace ccc::test
{
	// Builds ELF images in memory from plain field values. ElfWriter::build lays out the header,
	// program headers, payload, section contents and section headers in that order, while Symtab
	// produces the two byte vectors a caller places in sections of its own. Structures and
	// integers are copied as they lie in memory, so the host must be little-endian and the header
	// structures must match the file layout.
	inline void put(std::vector<u8>& out, const void* data, size_t size)
	{
		const u8* bytes = static_cast<const u8*>(data);
		out.insert(out.end(), bytes, bytes + size);
	}

	// Add all segments before asking for payload_offset, because each one moves the payload by 32
	// bytes: it starts at 52 with none and at 116 with two.
	struct ElfWriter
	{
		struct SectionSpec
		{
			std::string name;
			u32 type = 1;
			u32 addr = 0;
			std::vector<u8> data;
			// An index into the finished table, where the null section comes first: the first
			// element of sections is 1, the second 2.
			u32 link = 0;
		};

		u32 entry = 0;
		std::vector<ElfProgramHeader> segments;
		std::vector<u8> payload;
		std::vector<SectionSpec> sections; // the null section 0 and .shstrtab are added by build()

		// Where the payload starts in the image, for the segments' p_offset.
		u32 payload_offset() const { return 52 + 32 * static_cast<u32>(segments.size()); }

		std::vector<u8> build() const
		{
			// Zeroed room for the header and program headers, which are filled in at the end, once
			// the section header offset is known.
			std::vector<u8> image(payload_offset());
			image.insert(image.end(), payload.begin(), payload.end());

			std::vector<SectionSpec> all;
			all.push_back(SectionSpec{"", 0, 0, {}, 0});
			all.insert(all.end(), sections.begin(), sections.end());
			SectionSpec names{".shstrtab", 3, 0, {0}, 0};
			std::vector<u32> name_offsets;
			for (const SectionSpec& section : all)
			{
				if (section.name.empty())
				{
					name_offsets.push_back(0);
					continue;
				}
				// Taken before the name is appended. With .text and .data the offsets are 1 and 7,
				// and .shstrtab itself lands at 13; offset 0 is the empty name.
				name_offsets.push_back(static_cast<u32>(names.data.size()));
				names.data.insert(names.data.end(), section.name.begin(), section.name.end());
				names.data.push_back(0);
			}
			// The table must hold its own name before it is copied into all, and this push keeps
			// name_offsets parallel to all.
			name_offsets.push_back(static_cast<u32>(names.data.size()));
			const std::string own_name = ".shstrtab";
			names.data.insert(names.data.end(), own_name.begin(), own_name.end());
			names.data.push_back(0);
			all.push_back(names);

			std::vector<ElfSectionHeader> headers;
			for (size_t i = 0; i < all.size(); i++)
			{
				ElfSectionHeader header{};
				header.sh_name = name_offsets[i];
				header.sh_type = all[i].type;
				header.sh_addr = all[i].addr;
				// Contents follow each other without padding, so an empty section shares its
				// offset with the next one.
				header.sh_offset = static_cast<u32>(image.size());
				header.sh_size = static_cast<u32>(all[i].data.size());
				header.sh_link = all[i].link;
				image.insert(image.end(), all[i].data.begin(), all[i].data.end());
				headers.push_back(header);
			}
			const u32 shoff = static_cast<u32>(image.size());
			for (const ElfSectionHeader& header : headers)
				put(image, &header, sizeof(header));

			const u8 ident[16] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
			memcpy(image.data(), ident, 16);
			ElfHeader header{};
			header.e_type = 2;
			header.e_machine = 8;
			header.e_version = 1;
			header.e_entry = entry;
			header.e_phoff = segments.empty() ? 0 : 52;
			header.e_shoff = shoff;
			header.e_ehsize = 52;
			header.e_phentsize = 32;
			header.e_phnum = static_cast<u16>(segments.size());
			header.e_shentsize = 40;
			header.e_shnum = static_cast<u16>(headers.size());
			// The name table was appended last, so its index is the highest.
			header.e_shstrndx = static_cast<u16>(headers.size() - 1);
			// ElfHeader starts after the 16 identification bytes.
			memcpy(image.data() + 16, &header, sizeof(header));
			for (size_t i = 0; i < segments.size(); i++)
				memcpy(image.data() + 52 + 32 * i, &segments[i], 32);
			return image;
		}
	};

	// The name must be a non-null C string. Left at its default, shndx refers to the first section
	// the caller gave ElfWriter.
	struct SymtabEntry
	{
		const char* name;
		u32 value;
		u32 size;
		u8 info;
		u8 other = 0;
		u16 shndx = 1;
	};

	struct Symtab
	{
		std::vector<u8> symtab;
		std::vector<u8> strtab{0};

		// Only the listed entries are written, so a leading null symbol has to be in the list if a
		// test wants one.
		explicit Symtab(const std::vector<SymtabEntry>& entries)
		{
			for (const SymtabEntry& entry : entries)
			{
				// Names "a" and "bc" get offsets 1 and 3; the + 1 below copies each terminator.
				const u32 name = static_cast<u32>(strtab.size());
				strtab.insert(strtab.end(), entry.name, entry.name + strlen(entry.name) + 1);
				// Written field by field in file order, 16 bytes an entry.
				put(symtab, &name, 4);
				put(symtab, &entry.value, 4);
				put(symtab, &entry.size, 4);
				put(symtab, &entry.info, 1);
				put(symtab, &entry.other, 1);
				put(symtab, &entry.shndx, 2);
			}
		}
	};
} // namespace ccc::test
