// The front door of the symbol-table reader: the bytes of a file recognised as an ELF file or a
// standalone SNDLL file, and the symbol tables each offers.
#pragma once

#include "ccc/elf.h"
#include "ccc/sndll.h"
#include "ccc/symbol_table.h"
#include "ccc/util.h"

#include <memory>
#include <string>
#include <vector>

namespace ccc
{
	class SymbolFile
	{
	public:
		virtual ~SymbolFile() = default;

		virtual std::string name() const = 0;
		virtual Result<std::vector<std::unique_ptr<SymbolTable>>> get_all_symbol_tables() const = 0;
		virtual Result<std::vector<std::unique_ptr<SymbolTable>>> get_symbol_tables_from_sections(
			const std::vector<SymbolTableLocation>& sections) const = 0;
	};

	// Its tables point into it: it must outlive them.
	class ElfSymbolFile : public SymbolFile
	{
	public:
		ElfSymbolFile(ElfFile elf, std::string name);

		std::string name() const override;
		Result<std::vector<std::unique_ptr<SymbolTable>>> get_all_symbol_tables() const override;
		Result<std::vector<std::unique_ptr<SymbolTable>>> get_symbol_tables_from_sections(
			const std::vector<SymbolTableLocation>& sections) const override;

		const ElfFile& elf() const { return m_elf; }

	private:
		ElfFile m_elf;
		std::string m_name;
	};

	class SNDLLSymbolFile : public SymbolFile
	{
	public:
		explicit SNDLLSymbolFile(std::shared_ptr<SNDLLFile> sndll);

		// The path of the ELF file the list names, empty when it names none.
		std::string name() const override;
		Result<std::vector<std::unique_ptr<SymbolTable>>> get_all_symbol_tables() const override;
		Result<std::vector<std::unique_ptr<SymbolTable>>> get_symbol_tables_from_sections(
			const std::vector<SymbolTableLocation>& sections) const override;

		const SNDLLFile& sndll() const { return *m_sndll; }

	private:
		std::shared_ptr<SNDLLFile> m_sndll;
	};

	Result<std::unique_ptr<SymbolFile>> parse_symbol_file(std::vector<u8> image, std::string file_name);
} // namespace ccc
