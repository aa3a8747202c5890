/*
 * Walks a symbol table of fixed 16-byte entries, either to fill a symbol database or to print a
 * listing. The import filters each entry by value, visibility and whether its address is in use,
 * resolves its name in the string table, and lets the symbol's type choose the kind of database
 * symbol. The listing applies no such filters. In both, a name offset outside the string table
 * ends the walk with an error, and what was created or printed before it stays.
 */
#include "ccc/elf_symtab.h"

#include <cstring>

namespace ccc::elf
{
	static const char* const SYMTAB_SOURCE = "ccc/elf_symtab.cpp";

	// Matches the 32-bit on-disk entry byte for byte, as symbol_at() copies straight into it; the
	// assertion below guards the size.
	struct Symbol
	{
		u32 st_name;
		u32 st_value;
		u32 st_size;
		// The low four bits hold the type and the high four the binding: 0x12 is a GLOBAL FUNC.
		u8 st_info;
		u8 st_other;
		u16 st_shndx;
	};
	static_assert(sizeof(Symbol) == 16);

	enum SymbolType : u8
	{
		STT_NOTYPE = 0,
		STT_OBJECT = 1,
		STT_FUNC = 2,
		STT_SECTION = 3,
		STT_FILE = 4,
	};

	// The index must be below the number of whole entries; the loops below ensure this by dividing
	// the table's size by 16.
	static Symbol symbol_at(std::span<const u8> symtab, size_t index)
	{
		CCC_CHECK(symtab.size() >= (index + 1) * sizeof(Symbol));
		Symbol symbol;
		memcpy(&symbol, symtab.data() + index * sizeof(Symbol), sizeof(Symbol));
		return symbol;
	}

	// Whether the database already has a function, global variable or local variable starting there.
	static bool address_taken(const SymbolDatabase& database, u32 address)
	{
		return database.functions.first_handle_from_starting_address(Address(address)).valid() ||
			database.global_variables.first_handle_from_starting_address(Address(address)).valid() ||
			database.local_variables.first_handle_from_starting_address(Address(address)).valid();
	}

	static bool is_junk_label(const std::string& name)
	{
		return name == "__gnu_compiled_c" || name == "gcc2_compiled." || name == "__gnu_compiled_cplusplus";
	}

	static Result<void> import_symbol(SymbolDatabase& database, const SymbolGroup& group, const Symbol& symbol, std::string name,
		u32 importer_flags, DemanglerFunctions demangler)
	{
		// The name is moved into the symbol in whichever case runs, so later steps must read it
		// back from the symbol, as the junk test does.
		const Address address(symbol.st_value);
		switch (symbol.st_info & 0xf)
		{
			case STT_NOTYPE:
			{
				Result<Label*> label = database.labels.create_symbol(
					std::move(name), group.source, group.module_symbol, address, importer_flags, demangler);
				if (!label.success())
					return label;
				(*label)->is_junk = is_junk_label((*label)->name());
				return Result<void>();
			}
			case STT_OBJECT:
			{
				// An object without a size becomes a label, as there is no extent to give a
				// variable.
				if (symbol.st_size == 0)
				{
					Result<Label*> label = database.labels.create_symbol(
						std::move(name), group.source, group.module_symbol, address, importer_flags, demangler);
					if (!label.success())
						return label;
					return Result<void>();
				}
				Result<GlobalVariable*> global = database.global_variables.create_symbol(
					std::move(name), group.source, group.module_symbol, address, importer_flags, demangler);
				if (!global.success())
					return global;
				(*global)->set_size(symbol.st_size);
				return Result<void>();
			}
			case STT_FUNC:
			{
				Result<Function*> function = database.functions.create_symbol(
					std::move(name), group.source, group.module_symbol, address, importer_flags, demangler);
				if (!function.success())
					return function;
				(*function)->set_size(symbol.st_size);
				return Result<void>();
			}
			case STT_FILE:
			{
				Result<SourceFile*> file =
					database.source_files.create_symbol(std::move(name), group.source, group.module_symbol);
				if (!file.success())
					return file;
				return Result<void>();
			}
			// Section symbols and types not listed are skipped and count as success, so they do
			// not stop the import.
			default: return Result<void>();
		}
	}

	Result<void> import_symbols(SymbolDatabase& database, const SymbolGroup& group, std::span<const u8> symtab,
		std::span<const u8> strtab, u32 importer_flags, DemanglerFunctions demangler)
	{
		// The division drops a trailing partial entry: 40 bytes give two symbols.
		const size_t count = symtab.size() / sizeof(Symbol);
		for (size_t i = 0; i < count; i++)
		{
			const Symbol symbol = symbol_at(symtab, i);
			// This and the next two filters run before the name is read, so a bad name offset in a
			// skipped entry does not fail the import.
			if (symbol.st_value == 0 || symbol.st_value == 0xffffffff)
				continue;
			// The low two bits are the visibility. Anything but DEFAULT is left out, for instance
			// HIDDEN, which is 2.
			if ((symbol.st_other & 3) != 0)
				continue;
			// Symbols made earlier in this loop count too, so of two functions at one address the
			// first is kept. Labels are not looked at: a function can still follow a label at the
			// same address.
			if ((importer_flags & KEEP_DUPLICATE_SYMBOLS) == 0 && address_taken(database, symbol.st_value))
				continue;

			std::optional<std::string_view> name = get_string(strtab, symbol.st_name);
			if (!name)
				return format_error(SYMTAB_SOURCE, __LINE__, "Symbol string out of range.");

			Result<void> imported = import_symbol(database, group, symbol, std::string(*name), importer_flags, demangler);
			if (!imported.success())
				return imported;
		}
		return Result<void>();
	}

	static const char* type_text(u8 type)
	{
		static const char* const texts[] = {
			"NOTYPE", "OBJECT", "FUNC", "SECTION", "FILE", "COMMON", "TLS", "NUM", "ERROR", "ERROR", "GNU_IFUNC"};
		// The type is a four-bit value, so 11 to 15 lie past the table and need the bounds test.
		return type < std::size(texts) ? texts[type] : "ERROR";
	}

	static const char* binding_text(u8 binding)
	{
		static const char* const texts[] = {
			"LOCAL", "GLOBAL", "WEAK", "NUM", "ERROR", "ERROR", "ERROR", "ERROR", "ERROR", "ERROR", "GNU_UNIQUE"};
		return binding < std::size(texts) ? texts[binding] : "ERROR";
	}

	static const char* visibility_text(u8 visibility)
	{
		static const char* const texts[] = {"DEFAULT", "INTERNAL", "HIDDEN", "PROTECTED"};
		// The mask keeps the index within the four entries, whatever the other bits of st_other
		// hold.
		return texts[visibility & 3];
	}

	Result<void> print_symbol_table(FILE* out, std::span<const u8> symtab, std::span<const u8> strtab)
	{
		fprintf(out, "ELF SYMBOLS:\n");
		fprintf(out, "   Num:    Value  Size Type    Bind   Vis      Ndx Name\n");

		const size_t count = symtab.size() / sizeof(Symbol);
		for (size_t i = 0; i < count; i++)
		{
			const Symbol symbol = symbol_at(symtab, i);
			std::optional<std::string_view> name = get_string(strtab, symbol.st_name);
			if (!name)
				return format_error(SYMTAB_SOURCE, __LINE__, "Symbol string out of range.");
			// Copied because %s needs a terminating null, which a string_view does not promise.
			const std::string name_text(*name);
			fprintf(out, "%6u: %08x %5u %-7s %-7s %-7s %3u %s\n", static_cast<unsigned>(i), symbol.st_value, symbol.st_size,
				type_text(symbol.st_info & 0xf), binding_text(symbol.st_info >> 4), visibility_text(symbol.st_other),
				symbol.st_shndx, name_text.c_str());
		}
		return Result<void>();
	}
} // namespace ccc::elf
