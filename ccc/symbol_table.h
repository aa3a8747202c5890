// The symbol tables a symbol file offers (an ELF file's section headers, .mdebug, .symtab and .sndata
// sections, or an SNDLL file's list), each able to import itself into a database and to print itself, and
// the import of a list of them as one module of the database.
#pragma once

#include "ccc/elf.h"
#include "ccc/importer_flags.h"
#include "ccc/sndll.h"
#include "ccc/symbol_database.h"
#include "ccc/util.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ccc
{
	enum SymbolTableFormat
	{
		MDEBUG = 0,
		SYMTAB = 1,
		SNDLL = 2,
	};

	struct SymbolTableFormatInfo
	{
		SymbolTableFormat format;
		const char* format_name;
		const char* section_name;
	};

	// In the order in which an ELF file's tables are offered, and so imported.
	extern const std::vector<SymbolTableFormatInfo> SYMBOL_TABLE_FORMATS;

	// A request to read one section in one format.
	struct SymbolTableLocation
	{
		std::string section_name;
		SymbolTableFormat format = MDEBUG;
	};

	class SymbolTable
	{
	public:
		virtual ~SymbolTable() = default;

		// Also the name of the symbol source its symbols are stored under.
		virtual const char* name() const = 0;
		virtual Result<void> import(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags,
			DemanglerFunctions demangler, const std::atomic<bool>* interrupt) const = 0;
		virtual Result<void> print_headers(FILE* out) const = 0;
		// For an .mdebug table, bit 0 asks for the local symbols, bit 1 the procedure descriptors and bit 2
		// the external symbols.
		virtual Result<void> print_symbols(FILE* out, u32 sections) const = 0;
	};

	// The tables of an ELF file point into its image: the file must outlive them.
	class MdebugSymbolTable : public SymbolTable
	{
	public:
		MdebugSymbolTable(std::span<const u8> elf, s32 section_offset);

		const char* name() const override;
		Result<void> import(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags, DemanglerFunctions demangler,
			const std::atomic<bool>* interrupt) const override;
		Result<void> print_headers(FILE* out) const override;
		Result<void> print_symbols(FILE* out, u32 sections) const override;

	private:
		std::span<const u8> m_elf;
		s32 m_section_offset;
	};

	class SymtabSymbolTable : public SymbolTable
	{
	public:
		SymtabSymbolTable(std::span<const u8> symtab, std::span<const u8> strtab);

		const char* name() const override;
		Result<void> import(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags, DemanglerFunctions demangler,
			const std::atomic<bool>* interrupt) const override;
		Result<void> print_headers(FILE* out) const override;
		Result<void> print_symbols(FILE* out, u32 sections) const override;

	private:
		std::span<const u8> m_symtab;
		std::span<const u8> m_strtab;
	};

	class SNDLLSymbolTable : public SymbolTable
	{
	public:
		explicit SNDLLSymbolTable(std::shared_ptr<SNDLLFile> sndll);

		const char* name() const override;
		Result<void> import(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags, DemanglerFunctions demangler,
			const std::atomic<bool>* interrupt) const override;
		Result<void> print_headers(FILE* out) const override;
		Result<void> print_symbols(FILE* out, u32 sections) const override;

	private:
		std::shared_ptr<SNDLLFile> m_sndll;
	};

	class ElfSectionHeadersSymbolTable : public SymbolTable
	{
	public:
		explicit ElfSectionHeadersSymbolTable(const ElfFile& elf);

		const char* name() const override;
		Result<void> import(SymbolDatabase& database, const SymbolGroup& group, u32 importer_flags, DemanglerFunctions demangler,
			const std::atomic<bool>* interrupt) const override;
		Result<void> print_headers(FILE* out) const override;
		Result<void> print_symbols(FILE* out, u32 sections) const override;

	private:
		const ElfFile& m_elf;
	};

	// A successful result may hold no table: the section holds nothing to import.
	Result<std::unique_ptr<SymbolTable>> create_elf_symbol_table(
		const ElfSection& section, const ElfFile& elf, SymbolTableFormat format);

	// Imports the tables in order as one new module; when one fails, every symbol of the module goes,
	// the module with them.
	Result<ModuleHandle> import_symbol_tables(SymbolDatabase& database,
		const std::vector<std::unique_ptr<SymbolTable>>& symbol_tables, std::string module_name, Address base_address,
		u32 importer_flags, DemanglerFunctions demangler, const std::atomic<bool>* interrupt);
} // namespace ccc
