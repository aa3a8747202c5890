#include "ccc/symbol_file.h"

#include <cstring>

namespace ccc
{
	static const char* const SYMBOL_FILE_SOURCE = "ccc/symbol_file.cpp";

#define SYMBOL_FILE_ERROR(...) ::ccc::format_error(SYMBOL_FILE_SOURCE, __LINE__, __VA_ARGS__)

	using SymbolTableList = std::vector<std::unique_ptr<SymbolTable>>;

	Result<std::unique_ptr<SymbolFile>> parse_symbol_file(std::vector<u8> image, std::string file_name)
	{
		if (image.size() < 4)
			return SYMBOL_FILE_ERROR("File too small.");

		u32 magic;
		memcpy(&magic, image.data(), sizeof(magic));
		switch (magic)
		{
			case 0x31524e53: // "SNR1"
			case 0x32524e53: // "SNR2"
			{
				Result<SNDLLFile> sndll = parse_sndll_file(image, Address(), SNDLLType::FILE);
				if (!sndll.success())
					return sndll;
				return std::unique_ptr<SymbolFile>(
					std::make_unique<SNDLLSymbolFile>(std::make_shared<SNDLLFile>(std::move(*sndll))));
			}
			case 0x464c457f: // "\x7fELF"
			{
				Result<ElfFile> elf = ElfFile::parse(std::move(image));
				if (!elf.success())
					return elf;
				return std::unique_ptr<SymbolFile>(std::make_unique<ElfSymbolFile>(std::move(*elf), std::move(file_name)));
			}
		}
		return SYMBOL_FILE_ERROR("Unknown file type.");
	}

	ElfSymbolFile::ElfSymbolFile(ElfFile elf, std::string name)
		: m_elf(std::move(elf))
		, m_name(std::move(name))
	{
	}

	std::string ElfSymbolFile::name() const
	{
		return m_name;
	}

	Result<SymbolTableList> ElfSymbolFile::get_all_symbol_tables() const
	{
		SymbolTableList tables;
		tables.emplace_back(std::make_unique<ElfSectionHeadersSymbolTable>(m_elf));
		for (const SymbolTableFormatInfo& info : SYMBOL_TABLE_FORMATS)
		{
			const ElfSection* section = m_elf.lookup_section(info.section_name);
			if (!section)
				continue;
			Result<std::unique_ptr<SymbolTable>> table = create_elf_symbol_table(*section, m_elf, info.format);
			if (!table.success())
				return table;
			if (*table)
				tables.emplace_back(std::move(*table));
		}
		return tables;
	}

	Result<SymbolTableList> ElfSymbolFile::get_symbol_tables_from_sections(const std::vector<SymbolTableLocation>& sections) const
	{
		SymbolTableList tables;
		for (const SymbolTableLocation& location : sections)
		{
			const ElfSection* section = m_elf.lookup_section(location.section_name.c_str());
			if (!section)
				return SYMBOL_FILE_ERROR("No '%s' section.", location.section_name.c_str());
			Result<std::unique_ptr<SymbolTable>> table = create_elf_symbol_table(*section, m_elf, location.format);
			if (!table.success())
				return table;
			if (*table)
				tables.emplace_back(std::move(*table));
		}
		return tables;
	}

	SNDLLSymbolFile::SNDLLSymbolFile(std::shared_ptr<SNDLLFile> sndll)
		: m_sndll(std::move(sndll))
	{
	}

	std::string SNDLLSymbolFile::name() const
	{
		return m_sndll->elf_path;
	}

	Result<SymbolTableList> SNDLLSymbolFile::get_all_symbol_tables() const
	{
		SymbolTableList tables;
		tables.emplace_back(std::make_unique<SNDLLSymbolTable>(m_sndll));
		return tables;
	}

	Result<SymbolTableList> SNDLLSymbolFile::get_symbol_tables_from_sections(const std::vector<SymbolTableLocation>&) const
	{
		return SYMBOL_FILE_ERROR("An SNDLL file is not composed of sections.");
	}
} // namespace ccc
