// A small writer of .mdebug sections for the reader's tests: the symbolic header, file and procedure
// descriptors, 12-byte local symbols (STABS ones with index 0x8F300 + code), local and external strings
// and external symbols, laid out as an assembler lays them out, with the table positions it chose kept
// so that a test can damage any field afterwards.
#pragma once

#include "ccc/mdebug_section.h"
#include "elf_writer.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace ccc::test
{
	struct MdebugSymbol
	{
		std::string string;
		u32 value = 0;
		u32 st = 0;
		u32 sc = 0;
		u32 index = 0;
	};

	inline MdebugSymbol stab(u32 code, std::string string, u32 value = 0)
	{
		return MdebugSymbol{std::move(string), value, 0, 0, 0x8f300 + code};
	}

	struct MdebugFileSpec
	{
		std::string name; // also the string of any symbol that names the file, at the same offset
		u32 address = 0;
		std::vector<MdebugSymbol> symbols;
		std::vector<mdebug::ProcedureDescriptor> procedures; // isym counts within this file's symbols
		u32 bits = 0;                                        // the descriptor's bit-field word (bit 7: big-endian)
	};

	// Positions of the tables, from the start of the section.
	struct MdebugLayout
	{
		std::vector<u8> bytes;
		u32 procedures = 0;
		u32 symbols = 0;
		u32 strings = 0;
		u32 external_strings = 0;
		u32 files = 0;
		u32 externals = 0;
	};

	template <typename Value>
	void poke(std::vector<u8>& bytes, size_t offset, Value value)
	{
		memcpy(bytes.data() + offset, &value, sizeof(Value));
	}

	struct MdebugWriter
	{
		std::vector<MdebugFileSpec> files;
		std::vector<MdebugSymbol> externals;
		u16 vstamp = 0x030b;
		// Added to every table offset the header records, as if the section had been moved that many bytes
		// earlier in the file without its contents being updated.
		s32 offset_shift = 0;

		MdebugLayout build(u32 section_offset) const
		{
			MdebugLayout layout;
			std::vector<u8>& out = layout.bytes;
			out.resize(sizeof(mdebug::SymbolicHeader));

			std::vector<u8> strings;
			std::vector<s32> iss_bases, rss;
			std::vector<std::vector<u32>> symbol_strings;
			for (const MdebugFileSpec& file : files)
			{
				iss_bases.push_back(static_cast<s32>(strings.size()));
				const u32 base = static_cast<u32>(strings.size());
				rss.push_back(0);
				strings.insert(strings.end(), file.name.begin(), file.name.end());
				strings.push_back(0);
				std::vector<u32>& offsets = symbol_strings.emplace_back();
				for (const MdebugSymbol& symbol : file.symbols)
				{
					if (symbol.string == file.name)
					{
						offsets.push_back(0);
						continue;
					}
					offsets.push_back(static_cast<u32>(strings.size()) - base);
					strings.insert(strings.end(), symbol.string.begin(), symbol.string.end());
					strings.push_back(0);
				}
			}
			std::vector<u8> external_strings;
			std::vector<u32> external_offsets;
			for (const MdebugSymbol& symbol : externals)
			{
				external_offsets.push_back(static_cast<u32>(external_strings.size()));
				external_strings.insert(external_strings.end(), symbol.string.begin(), symbol.string.end());
				external_strings.push_back(0);
			}

			auto align = [&]()
			{
				while (out.size() % 4)
					out.push_back(0);
			};
			auto symbol_bits = [](const MdebugSymbol& symbol)
			{ return (symbol.st & 0x3f) | ((symbol.sc & 0x1f) << 6) | (symbol.index << 12); };

			layout.procedures = static_cast<u32>(out.size());
			s32 procedure_count = 0;
			for (const MdebugFileSpec& file : files)
			{
				for (const mdebug::ProcedureDescriptor& procedure : file.procedures)
				{
					put(out, &procedure, sizeof(procedure));
					procedure_count++;
				}
			}

			layout.symbols = static_cast<u32>(out.size());
			s32 symbol_count = 0;
			for (size_t f = 0; f < files.size(); f++)
			{
				for (size_t s = 0; s < files[f].symbols.size(); s++)
				{
					const MdebugSymbol& symbol = files[f].symbols[s];
					const u32 words[3] = {symbol_strings[f][s], symbol.value, symbol_bits(symbol)};
					put(out, words, sizeof(words));
					symbol_count++;
				}
			}

			layout.strings = static_cast<u32>(out.size());
			out.insert(out.end(), strings.begin(), strings.end());
			align();
			layout.external_strings = static_cast<u32>(out.size());
			out.insert(out.end(), external_strings.begin(), external_strings.end());
			align();

			layout.files = static_cast<u32>(out.size());
			s32 isym_base = 0;
			u16 ipd_first = 0;
			for (size_t f = 0; f < files.size(); f++)
			{
				u8 descriptor[72] = {};
				const MdebugFileSpec& file = files[f];
				const s32 csym = static_cast<s32>(file.symbols.size());
				const u16 cpd = static_cast<u16>(file.procedures.size());
				memcpy(descriptor + 0, &file.address, 4);
				memcpy(descriptor + 4, &rss[f], 4);
				memcpy(descriptor + 8, &iss_bases[f], 4);
				memcpy(descriptor + 16, &isym_base, 4);
				memcpy(descriptor + 20, &csym, 4);
				memcpy(descriptor + 40, &ipd_first, 2);
				memcpy(descriptor + 42, &cpd, 2);
				memcpy(descriptor + 60, &file.bits, 4);
				put(out, descriptor, sizeof(descriptor));
				isym_base += csym;
				ipd_first = static_cast<u16>(ipd_first + cpd);
			}

			layout.externals = static_cast<u32>(out.size());
			for (size_t e = 0; e < externals.size(); e++)
			{
				const u16 flags = 0;
				const s16 ifd = 0;
				const u32 words[3] = {external_offsets[e], externals[e].value, symbol_bits(externals[e])};
				put(out, &flags, 2);
				put(out, &ifd, 2);
				put(out, words, sizeof(words));
			}

			// An empty table is recorded at offset 0, as the assembler records it.
			auto at = [&](u32 position, bool present)
			{ return present ? static_cast<s32>(section_offset + position) + offset_shift : 0; };
			mdebug::SymbolicHeader header{};
			header.magic = 0x7009;
			header.vstamp = vstamp;
			header.ipdMax = procedure_count;
			header.cbPdOffset = at(layout.procedures, procedure_count > 0);
			header.isymMax = symbol_count;
			header.cbSymOffset = at(layout.symbols, symbol_count > 0);
			header.issMax = static_cast<s32>(strings.size());
			header.cbSsOffset = at(layout.strings, !strings.empty());
			header.issExtMax = static_cast<s32>(external_strings.size());
			header.cbSsExtOffset = at(layout.external_strings, !external_strings.empty());
			header.ifdMax = static_cast<s32>(files.size());
			header.cbFdOffset = at(layout.files, !files.empty());
			header.iextMax = static_cast<s32>(externals.size());
			header.cbExtOffset = at(layout.externals, !externals.empty());
			memcpy(out.data(), &header, sizeof(header));
			return layout;
		}
	};

	// An ELF image whose only section besides the name table is the .mdebug section. With no segments and
	// no payload its contents start right after the ELF header.
	constexpr u32 MDEBUG_SECTION_OFFSET = 52;

	inline std::vector<u8> elf_with_mdebug(std::vector<u8> section)
	{
		ElfWriter writer;
		writer.sections.push_back(ElfWriter::SectionSpec{".mdebug", 0x70000005, 0, std::move(section), 0});
		return writer.build();
	}
} // namespace ccc::test
