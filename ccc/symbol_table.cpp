#include "ccc/symbol_table.h"

#include "ccc/elf_symtab.h"
#include "ccc/mdebug_importer.h"
#include "ccc/mdebug_section.h"

namespace ccc
{
	static const char* const SYMBOL_TABLE_SOURCE = "ccc/symbol_table.cpp";

#define SYMBOL_TABLE_ERROR(...) ::ccc::format_error(SYMBOL_TABLE_SOURCE, __LINE__, __VA_ARGS__)

	const std::vector<SymbolTableFormatInfo> SYMBOL_TABLE_FORMATS = {
		{MDEBUG, "mdebug", ".mdebug"},
		{SYMTAB, "symtab", ".symtab"},
		{SNDLL, "sndll", ".sndata"},
	};

	MdebugSymbolTable::MdebugSymbolTable(std::span<const u8> elf, s32 section_offset)
		: m_elf(elf)
		, m_section_offset(section_offset)
	{
	}

	const char* MdebugSymbolTable::name() const
	{
		return "MIPS Debug Symbol Table";
	}

	Result<void> MdebugSymbolTable::import(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags,
		DemanglerFunctions demangler, const std::atomic<bool>* interrupt) const
	{
		return mdebug::import_symbol_table(database, m_elf, m_section_offset, group, importer_flags, demangler, interrupt);
	}

	Result<void> MdebugSymbolTable::print_headers(FILE* out) const
	{
		mdebug::SymbolTableReader reader;
		Result<void> init = reader.init(m_elf, m_section_offset);
		if (!init.success())
			return init;
		reader.print_header(out);
		return Result<void>();
	}

	Result<void> MdebugSymbolTable::print_symbols(FILE* out, u32 sections) const
	{
		mdebug::SymbolTableReader reader;
		Result<void> init = reader.init(m_elf, m_section_offset);
		if (!init.success())
			return init;
		return reader.print_symbols(out, (sections & 1) != 0, ((sections >> 1) & 1) != 0, ((sections >> 2) & 1) != 0);
	}

	SymtabSymbolTable::SymtabSymbolTable(std::span<const u8> symtab, std::span<const u8> strtab)
		: m_symtab(symtab)
		, m_strtab(strtab)
	{
	}

	const char* SymtabSymbolTable::name() const
	{
		return "ELF Symbol Table";
	}

	Result<void> SymtabSymbolTable::import(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags,
		DemanglerFunctions demangler, const std::atomic<bool>*) const
	{
		return elf::import_symbols(database, group, m_symtab, m_strtab, importer_flags, demangler);
	}

	Result<void> SymtabSymbolTable::print_headers(FILE*) const
	{
		return Result<void>();
	}

	Result<void> SymtabSymbolTable::print_symbols(FILE* out, u32) const
	{
		return elf::print_symbol_table(out, m_symtab, m_strtab);
	}

	SNDLLSymbolTable::SNDLLSymbolTable(std::shared_ptr<SNDLLFile> sndll)
		: m_sndll(std::move(sndll))
	{
	}

	const char* SNDLLSymbolTable::name() const
	{
		return "SNDLL Symbol Table";
	}

	Result<void> SNDLLSymbolTable::import(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags,
		DemanglerFunctions demangler, const std::atomic<bool>*) const
	{
		return import_sndll_symbols(database, *m_sndll, group, importer_flags, demangler);
	}

	Result<void> SNDLLSymbolTable::print_headers(FILE*) const
	{
		return Result<void>();
	}

	Result<void> SNDLLSymbolTable::print_symbols(FILE* out, u32) const
	{
		print_sndll_symbols(out, *m_sndll);
		return Result<void>();
	}

	ElfSectionHeadersSymbolTable::ElfSectionHeadersSymbolTable(const ElfFile& elf)
		: m_elf(elf)
	{
	}

	const char* ElfSectionHeadersSymbolTable::name() const
	{
		return "ELF Section Headers";
	}

	Result<void> ElfSectionHeadersSymbolTable::import(
		SymbolDatabase& database, const SymbolGroup& group, u32, DemanglerFunctions, const std::atomic<bool>*) const
	{
		return m_elf.create_section_symbols(database, group);
	}

	Result<void> ElfSectionHeadersSymbolTable::print_headers(FILE*) const
	{
		return Result<void>();
	}

	Result<void> ElfSectionHeadersSymbolTable::print_symbols(FILE*, u32) const
	{
		return Result<void>();
	}

	// Summed in 64 bits: an offset near the top of the 32-bit range must not wrap round into the image.
	static bool section_in_range(const ElfSectionHeader& header, const ElfFile& elf)
	{
		return static_cast<u64>(header.sh_offset) + header.sh_size <= elf.image.size();
	}

	static std::span<const u8> section_bytes(const ElfSectionHeader& header, const ElfFile& elf)
	{
		return std::span<const u8>(elf.image).subspan(header.sh_offset, header.sh_size);
	}

	Result<std::unique_ptr<SymbolTable>> create_elf_symbol_table(
		const ElfSection& section, const ElfFile& elf, SymbolTableFormat format)
	{
		switch (format)
		{
			case MDEBUG:
				return std::unique_ptr<SymbolTable>(
					std::make_unique<MdebugSymbolTable>(elf.image, static_cast<s32>(section.header.sh_offset)));
			case SYMTAB:
			{
				if (!section_in_range(section.header, elf))
					return SYMBOL_TABLE_ERROR("Section '%s' out of range.", section.name.c_str());
				if (section.header.sh_link == 0)
					return SYMBOL_TABLE_ERROR("Section '%s' has no linked string table.", section.name.c_str());
				if (section.header.sh_link >= elf.sections.size())
					return SYMBOL_TABLE_ERROR("Section '%s' has out of range link field.", section.name.c_str());
				const ElfSection& linked = elf.sections[section.header.sh_link];
				if (!section_in_range(linked.header, elf))
					return SYMBOL_TABLE_ERROR("Linked section '%s' out of range.", linked.name.c_str());
				return std::unique_ptr<SymbolTable>(
					std::make_unique<SymtabSymbolTable>(section_bytes(section.header, elf), section_bytes(linked.header, elf)));
			}
			case SNDLL:
			{
				if (!section_in_range(section.header, elf))
					return SYMBOL_TABLE_ERROR("Section '%s' out of range.", section.name.c_str());
				const std::span<const u8> bytes = section_bytes(section.header, elf);
				if (bytes.size() >= 4 && bytes[0] != 0)
				{
					const Address address = section.header.sh_addr != 0 ? Address(section.header.sh_addr) : Address();
					Result<SNDLLFile> sndll = parse_sndll_file(bytes, address, SNDLLType::SECTION);
					if (!sndll.success())
						return sndll;
					return std::unique_ptr<SymbolTable>(
						std::make_unique<SNDLLSymbolTable>(std::make_shared<SNDLLFile>(std::move(*sndll))));
				}
				report_warning(SYMBOL_TABLE_ERROR("Invalid SNDLL section."));
				return std::unique_ptr<SymbolTable>();
			}
		}
		return std::unique_ptr<SymbolTable>();
	}

	Result<ModuleHandle> import_symbol_tables(SymbolDatabase& database,
		const std::vector<std::unique_ptr<SymbolTable>>& symbol_tables, std::string module_name, Address base_address,
		u32 importer_flags, DemanglerFunctions demangler, const std::atomic<bool>* interrupt)
	{
		Result<SymbolSourceHandle> importer_source = database.get_symbol_source("Symbol Table Importer");
		if (!importer_source.success())
			return importer_source;

		Result<Module*> module = database.modules.create_symbol(std::move(module_name), base_address, *importer_source, nullptr);
		if (!module.success())
			return module;
		const ModuleHandle module_handle = (*module)->handle();

		for (const std::unique_ptr<SymbolTable>& table : symbol_tables)
		{
			Result<SymbolSourceHandle> source = database.get_symbol_source(table->name());
			if (!source.success())
			{
				database.destroy_symbols_from_module(module_handle, false);
				return source;
			}

			// Looked up again for each table: creating symbols may have moved the module.
			const Module* module_symbol = database.modules.symbol_from_handle(module_handle);
			CCC_CHECK(module_symbol);
			Result<void> imported =
				table->import(database, SymbolGroup{*source, module_symbol}, importer_flags, demangler, interrupt);
			if (!imported.success())
			{
				database.destroy_symbols_from_module(module_handle, false);
				return imported;
			}
		}
		return module_handle;
	}
} // namespace ccc
