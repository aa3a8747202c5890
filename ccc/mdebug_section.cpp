/*
 * Reads the raw .mdebug tables of an ELF image held in memory and prints them as text. init must
 * succeed first: it checks the header and works out one correction for the file offsets, which the
 * table reads then apply through adjusted. parse_file and parse_external_symbols walk their tables
 * entry by entry, check that each entry lies within the image, and decode symbols through the
 * shared get_symbol. The symbols' strings and the procedure descriptors are pointers into the
 * image, not copies, so the image must outlive what is returned.
 */
#include "ccc/mdebug_section.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace ccc::mdebug
{
	static const char* const MDEBUG_SOURCE = "ccc/mdebug_section.cpp";

	// Field offsets of the 72-byte file descriptor that the reader uses.
	enum FileDescriptorField : u32
	{
		FD_ADR = 0,
		FD_RSS = 4,
		FD_ISS_BASE = 8,
		FD_ISYM_BASE = 16,
		FD_CSYM = 20,
		FD_IPD_FIRST = 40,
		FD_CPD = 42,
		FD_BITS = 60,
	};
	// Tested against the 32-bit word at FD_BITS; a file descriptor with this bit set is refused,
	// since values are read as little endian.
	static constexpr u32 FD_BIG_ENDIAN_BIT = 1u << 7;
	// Sizes of the entries as stored in the file, used as the step from one entry to the next.
	// print_header repeats these numbers for its size column, so a change here has to be made
	// there too.
	static constexpr s64 FILE_DESCRIPTOR_SIZE = 72;
	static constexpr s64 PROCEDURE_DESCRIPTOR_SIZE = 52;
	static constexpr s64 LOCAL_SYMBOL_SIZE = 12;
	static constexpr s64 EXTERNAL_SYMBOL_SIZE = 16;

	template <typename Value>
	static Value read_at(std::span<const u8> bytes, s64 offset)
	{
		// Copied with memcpy because an offset from the file need not be aligned for the type.
		// There is no bounds check in here: callers have to test the entry with holds first.
		Value value;
		memcpy(&value, bytes.data() + offset, sizeof(Value));
		return value;
	}

	static const char* symbol_type_name(SymbolType type)
	{
		// The type is a 6-bit field taken straight from the file, so it may match no enumerator.
		// Null then tells print_symbol to show the number instead.
		switch (type)
		{
			case SymbolType::NIL: return "NIL";
			case SymbolType::GLOBAL: return "GLOBAL";
			case SymbolType::STATIC: return "STATIC";
			case SymbolType::PARAM: return "PARAM";
			case SymbolType::LOCAL: return "LOCAL";
			case SymbolType::LABEL: return "LABEL";
			case SymbolType::PROC: return "PROC";
			case SymbolType::BLOCK: return "BLOCK";
			case SymbolType::END: return "END";
			case SymbolType::MEMBER: return "MEMBER";
			case SymbolType::TYPEDEF: return "TYPEDEF";
			case SymbolType::FILE_SYMBOL: return "FILE";
			case SymbolType::STATICPROC: return "STATICPROC";
			case SymbolType::CONSTANT: return "CONSTANT";
		}
		return nullptr;
	}

	Result<void> SymbolTableReader::init(std::span<const u8> elf_image, s32 offset)
	{
		// Cleared first, so that after a failed second init the reader does not go on serving the
		// earlier image; the other entry points check this flag.
		m_ready = false;
		elf = elf_image;
		section_offset = offset;
		// Has to pass before the header pointer is formed, as everything below reads through it.
		if (!holds(offset, sizeof(SymbolicHeader)))
			return format_error(MDEBUG_SOURCE, __LINE__, "MIPS debug section header out of bounds.");
		header = reinterpret_cast<const SymbolicHeader*>(elf.data() + offset);
		if (header->magic != 0x7009)
			return format_error(MDEBUG_SOURCE, __LINE__, "Invalid symbolic header.");

		const s32 offsets[] = {header->cbLineOffset, header->cbDnOffset, header->cbPdOffset, header->cbSymOffset,
			header->cbOptOffset, header->cbAuxOffset, header->cbSsOffset, header->cbSsExtOffset, header->cbFdOffset,
			header->cbRfdOffset, header->cbExtOffset};
		s32 first = INT32_MAX;
		bool found = false;
		for (s32 table : offsets)
		{
			// An offset of zero or less stands for a table that is not there and must not count as
			// the first one. If no table is left, there is nothing to measure the shift from.
			if (table > 0)
			{
				first = std::min(first, table);
				found = true;
			}
		}
		if (!found)
			return format_error(MDEBUG_SOURCE, __LINE__, "Invalid symbolic header.");

		// The first table is taken to start right after the header; every table moves by the same amount.
		const s64 adjustment = static_cast<s64>(offset) + static_cast<s64>(sizeof(SymbolicHeader)) - first;
		if (adjustment > INT32_MAX)
			return format_error(MDEBUG_SOURCE, __LINE__, "Invalid symbolic header.");
		// For a section now at 0x1000 with a 0x60-byte header and its first table recorded at
		// 0x2060, this gives 0x1060 - 0x2060 = -0x1000. The cast cannot lose bits at the low end
		// either: the section offset is not negative and first is at most INT32_MAX.
		offset_adjustment = static_cast<s32>(adjustment);
		if (offset_adjustment != 0)
		{
			report_warning(format_error(MDEBUG_SOURCE, __LINE__,
				"The .mdebug section was moved without updating its contents. Adjusting file offsets by %d bytes.",
				offset_adjustment));
		}

		m_ready = true;
		return Result<void>();
	}

	s32 SymbolTableReader::file_count() const
	{
		CCC_CHECK(m_ready);
		// Taken from the file unchecked. A count that is too high ends in an out of bounds error
		// from parse_file, and a negative one makes the loops over files run zero times.
		return header->ifdMax;
	}

	// Offsets come from the file as 32-bit values: summed in 64 bits, a crafted header cannot wrap them
	// around to bytes it does not describe.
	s64 SymbolTableReader::adjusted(s32 table_offset, s64 entry_size, s64 entry) const
	{
		// With a table at 0x500, an adjustment of 0x100 and 12-byte entries, entry 3 is at 0x600 +
		// 36 = 0x624. The result may be negative or past the end, so callers check it before
		// reading.
		return static_cast<s64>(table_offset) + offset_adjustment + entry_size * entry;
	}

	bool SymbolTableReader::holds(s64 offset, s64 size) const
	{
		// The sign is tested first, because a negative offset would turn into a huge number in the
		// unsigned sum. An entry may end exactly at the end: in a 100-byte image 12 bytes fit at
		// 88 but not at 89.
		return offset >= 0 && static_cast<u64>(offset) + static_cast<u64>(size) <= elf.size();
	}

	Result<File> SymbolTableReader::parse_file(s32 index) const
	{
		CCC_CHECK(m_ready);

		const s64 descriptor = adjusted(header->cbFdOffset, FILE_DESCRIPTOR_SIZE, index);
		if (!holds(descriptor, FILE_DESCRIPTOR_SIZE))
			return format_error(MDEBUG_SOURCE, __LINE__, "MIPS debug file descriptor out of bounds.");
		if (read_at<u32>(elf, descriptor + FD_BITS) & FD_BIG_ENDIAN_BIT)
			return format_error(MDEBUG_SOURCE, __LINE__, "Not little endian or bad file descriptor table.");
		const s32 rss = read_at<s32>(elf, descriptor + FD_RSS);
		const s32 iss_base = read_at<s32>(elf, descriptor + FD_ISS_BASE);
		const s32 isym_base = read_at<s32>(elf, descriptor + FD_ISYM_BASE);
		const s32 csym = read_at<s32>(elf, descriptor + FD_CSYM);
		const u16 ipd_first = read_at<u16>(elf, descriptor + FD_IPD_FIRST);
		const u16 cpd = read_at<u16>(elf, descriptor + FD_CPD);

		File file;
		file.address = read_at<u32>(elf, descriptor + FD_ADR);

		// The strings of one file are numbered from its own base within the table of local
		// strings, so this base is added to the file name's offset and to those of its symbols.
		const s64 string_base = adjusted(header->cbSsOffset, 1, iss_base);
		const s64 name_offset = string_base + rss;
		// A file name that cannot be read leaves the path empty and the file is still parsed,
		// whereas a symbol with a bad string makes the whole file fail.
		if (name_offset >= 0)
		{
			if (std::optional<std::string_view> name = get_string(elf, static_cast<u64>(name_offset)))
				file.command_line_path = std::string(*name);
		}

		for (s64 i = 0; i < csym; i++)
		{
			const s64 symbol_header = adjusted(header->cbSymOffset, LOCAL_SYMBOL_SIZE, static_cast<s64>(isym_base) + i);
			if (!holds(symbol_header, LOCAL_SYMBOL_SIZE))
				return format_error(MDEBUG_SOURCE, __LINE__, "Symbol header out of bounds.");
			Result<Symbol> symbol = get_symbol(symbol_header, string_base);
			if (!symbol.success())
				return symbol;

			// A directory N_SO right before the N_SO naming the file is where the compiler ran.
			const u32 iss = read_at<u32>(elf, symbol_header);
			// The N_SO that names the file is recognised by its string offset being the same as
			// the descriptor's, not by comparing text. The symbol before it is the last one
			// stored, because the current one has not been appended yet. At least three symbols
			// must come before it, and the first match wins.
			if (file.working_dir.empty() && iss == static_cast<u32>(rss) && symbol->is_stabs() && symbol->code() == N_SO &&
				file.symbols.size() >= 3 && file.symbols.back().is_stabs() && file.symbols.back().code() == N_SO)
			{
				file.working_dir = file.symbols.back().string;
			}
			// No symbol is skipped, so positions in this vector equal the file's own symbol
			// numbers, which the procedure descriptors below rely on.
			file.symbols.emplace_back(*symbol);
		}

		for (s64 i = 0; i < cpd; i++)
		{
			const s64 offset = adjusted(header->cbPdOffset, PROCEDURE_DESCRIPTOR_SIZE, static_cast<s64>(ipd_first) + i);
			if (!holds(offset, PROCEDURE_DESCRIPTOR_SIZE))
				return format_error(MDEBUG_SOURCE, __LINE__, "Procedure descriptor out of bounds.");
			// Points into the image rather than at a copy, so the descriptor is good for as long
			// as the image is.
			const ProcedureDescriptor* procedure = reinterpret_cast<const ProcedureDescriptor*>(elf.data() + offset);
			const s32 isym = procedure->isym;
			// The symbol number comes from the file and is relative to this file's symbols, so it
			// is checked against the number actually read. If two descriptors name the same
			// symbol, the later one replaces the earlier.
			if (isym < 0 || static_cast<u64>(isym) >= file.symbols.size())
				return format_error(MDEBUG_SOURCE, __LINE__, "Symbol index out of bounds.");
			file.symbols[static_cast<size_t>(isym)].procedure_descriptor = procedure;
		}

		file.full_path = merge_paths(file.working_dir, file.command_line_path);
		return file;
	}

	Result<std::vector<Symbol>> SymbolTableReader::parse_external_symbols() const
	{
		CCC_CHECK(m_ready);

		std::vector<Symbol> externals;
		// External symbols have a string table of their own that is not divided by file, so its
		// start serves as the base for all of them.
		const s64 string_base = adjusted(header->cbSsExtOffset, 1, 0);
		for (s64 i = 0; i < header->iextMax; i++)
		{
			const s64 offset = adjusted(header->cbExtOffset, EXTERNAL_SYMBOL_SIZE, i);
			if (!holds(offset, EXTERNAL_SYMBOL_SIZE))
				return format_error(MDEBUG_SOURCE, __LINE__, "External header out of bounds.");
			// An external entry is 16 bytes: 4 bytes that are skipped here, then the same 12-byte
			// record that local symbols use.
			Result<Symbol> symbol = get_symbol(offset + 4, string_base);
			if (!symbol.success())
				return symbol;
			externals.emplace_back(*symbol);
		}
		return externals;
	}

	Result<Symbol> SymbolTableReader::get_symbol(s64 header_offset, s64 string_base) const
	{
		const u32 iss = read_at<u32>(elf, header_offset);
		// The third word packs the type into bits 0 to 5, the class into bits 6 to 10 and the
		// index into bits 12 to 31. For example, 0x8f364040 gives type 0 (NIL), class 1 (TEXT) and
		// index 0x8f364, the STABS code 0x64, which is N_SO.
		const u32 bits = read_at<u32>(elf, header_offset + 8);

		Symbol symbol;
		symbol.value = read_at<u32>(elf, header_offset + 4);
		symbol.symbol_type = static_cast<SymbolType>(bits & 0x3f);
		symbol.symbol_class = static_cast<SymbolClass>((bits >> 6) & 0x1f);
		symbol.index = bits >> 12;

		const s64 string_offset = string_base + iss;
		std::optional<std::string_view> string;
		if (string_offset >= 0)
			string = get_string(elf, static_cast<u64>(string_offset));
		// Covers both a negative offset and a string that get_string could not read, so a symbol
		// that is returned has a string pointer that is not null.
		if (!string)
			return format_error(MDEBUG_SOURCE, __LINE__, "Symbol has invalid string.");
		// The length is dropped here and the pointer is later used as a C string, so the text
		// needs its terminator in the image.
		symbol.string = string->data();

		// Indexes from 0x8f300 to 0x8f3ff mark a STABS symbol, with the code in the low byte. A
		// code without a name is refused here, and printing depends on that.
		if ((symbol.index >> 8) == 0x8f3 && stabs_code_to_string(symbol.code()) == nullptr)
			return format_error(MDEBUG_SOURCE, __LINE__, "Bad stabs symbol code '%x'.", symbol.index - 0x8f300);
		return symbol;
	}

	void SymbolTableReader::print_header(FILE* out) const
	{
		CCC_CHECK(m_ready);
		const SymbolicHeader& h = *header;
		// Sizes are counts from the file times the entry size, worked out unsigned so that no count overflows.
		auto bytes = [](s32 count, u32 entry_size) { return static_cast<u32>(count) * entry_size; };

		// The offsets are printed as the header states them, without the adjustment, so for a
		// moved section they differ from where the tables are read.
		fprintf(out, "Symbolic Header, magic = %hx, vstamp = %hx:\n", h.magic, h.vstamp);
		fprintf(out, "\n");
		fprintf(out, "                              Offset              Size (Bytes)        Count\n");
		fprintf(out, "                              ------              ------------        -----\n");
		fprintf(
			out, "  Line Numbers                0x%-8x          0x%-8x          %-8d\n", h.cbLineOffset, h.cbLine, h.ilineMax);
		fprintf(out, "  Dense Numbers               0x%-8x          0x%-8x          %-8d\n", h.cbDnOffset, bytes(h.idnMax, 8),
			h.idnMax);
		fprintf(out, "  Procedure Descriptors       0x%-8x          0x%-8x          %-8d\n", h.cbPdOffset, bytes(h.ipdMax, 52),
			h.ipdMax);
		fprintf(out, "  Local Symbols               0x%-8x          0x%-8x          %-8d\n", h.cbSymOffset, bytes(h.isymMax, 12),
			h.isymMax);
		// No size is worked out for this table, hence the dash. The line numbers and the two
		// string tables, by contrast, show byte sizes that the header gives directly.
		fprintf(out, "  Optimization Symbols        0x%-8x          -                   %-8d\n", h.cbOptOffset, h.ioptMax);
		fprintf(out, "  Auxiliary Symbols           0x%-8x          0x%-8x          %-8d\n", h.cbAuxOffset, bytes(h.iauxMax, 4),
			h.iauxMax);
		fprintf(out, "  Local Strings               0x%-8x          0x%-8x          -\n", h.cbSsOffset, h.issMax);
		fprintf(out, "  External Strings            0x%-8x          0x%-8x          -\n", h.cbSsExtOffset, h.issExtMax);
		fprintf(out, "  File Descriptors            0x%-8x          0x%-8x          %-8d\n", h.cbFdOffset, bytes(h.ifdMax, 72),
			h.ifdMax);
		fprintf(
			out, "  Relative File Descriptors   0x%-8x          0x%-8x          %-8d\n", h.cbRfdOffset, bytes(h.crfd, 4), h.crfd);
		fprintf(out, "  External Symbols            0x%-8x          0x%-8x          %-8d\n", h.cbExtOffset, bytes(h.iextMax, 16),
			h.iextMax);
	}

	Result<void> SymbolTableReader::print_symbols(
		FILE* out, bool print_locals, bool print_procedure_descriptors, bool print_externals) const
	{
		CCC_CHECK(m_ready);

		if (print_locals || print_procedure_descriptors)
		{
			const s32 count = file_count();
			for (s32 i = 0; i < count; i++)
			{
				Result<File> file = parse_file(i);
				if (!file.success())
					return file;
				fprintf(out, "FILE %s:\n", file->command_line_path.c_str());
				for (const Symbol& symbol : file->symbols)
				{
					// When only procedure descriptors are asked for, a symbol that has one is
					// still printed, so that the descriptor appears under its name. A file that
					// fails to parse ends the printing, with the earlier output already written.
					if (print_locals || symbol.procedure_descriptor)
						print_symbol(out, symbol);
					if (print_procedure_descriptors && symbol.procedure_descriptor)
						print_procedure_descriptor(out, *symbol.procedure_descriptor);
				}
			}
		}

		if (print_externals)
		{
			fprintf(out, "EXTERNAL SYMBOLS:\n");
			Result<std::vector<Symbol>> externals = parse_external_symbols();
			if (!externals.success())
				return externals;
			for (const Symbol& symbol : *externals)
				print_symbol(out, symbol);
		}

		return Result<void>();
	}

	void SymbolTableReader::print_symbol(FILE* out, const Symbol& symbol) const
	{
		fprintf(out, "    %8x ", symbol.value);
		// The fallback with a number fills the same 12 columns as a padded name, 3 + 7 + 2, so the
		// columns after it stay in line.
		if (const char* type = symbol_type_name(symbol.symbol_type))
			fprintf(out, "%-11s ", type);
		else
			fprintf(out, "ST(%7u) ", static_cast<u32>(symbol.symbol_type));
		if (const char* symbol_class_name = symbol_class(symbol.symbol_class))
			fprintf(out, "%-4s ", symbol_class_name);
		else
			fprintf(out, "SC(%4u) ", static_cast<u32>(symbol.symbol_class));
		// A STABS symbol's code was checked when it was read.
		if (symbol.is_stabs())
			fprintf(out, "%-8s ", stabs_code_to_string(symbol.code()));
		else
			fprintf(out, "SI(%4u) ", symbol.index);
		fprintf(out, "%s\n", symbol.string);
	}

	void SymbolTableReader::print_procedure_descriptor(FILE* out, const ProcedureDescriptor& procedure)
	{
		fprintf(out, "                    Address                       0x%08x\n", procedure.adr);
		fprintf(out, "                    Symbol Index                  %d\n", procedure.isym);
		fprintf(out, "                    Line Number Entry Index       %d\n", procedure.iline);
		fprintf(out, "                    Saved Register Mask           0x%08x\n", procedure.regmask);
		fprintf(out, "                    Saved Register Offset         %d\n", procedure.regoffset);
		fprintf(out, "                    Optimization Entry Index      %d\n", procedure.iopt);
		fprintf(out, "                    Saved Float Register Mask     0x%08x\n", procedure.fregmask);
		fprintf(out, "                    Saved Float Register Offset   %d\n", procedure.fregoffset);
		fprintf(out, "                    Frame Size                    %d\n", procedure.frameoffset);
		fprintf(out, "                    Frame Pointer Register        %hd\n", procedure.framereg);
		fprintf(out, "                    Return PC Register            %hd\n", procedure.pcreg);
		fprintf(out, "                    Line Number Low               %d\n", procedure.lnLow);
		fprintf(out, "                    Line Number High              %d\n", procedure.lnHigh);
		fprintf(out, "                    Line Number Offset            %d\n", procedure.cbLineOffset);
	}

	const char* symbol_class(SymbolClass symbol_class)
	{
		// Indexed by the value of the class, so the order must follow the enum. The class field is
		// 5 bits wide and there are 28 names, so values 28 to 31 give null and are printed as
		// numbers.
		static const char* const NAMES[] = {"NIL", "TEXT", "DATA", "BSS", "REGISTER", "ABS", "UNDEFINED", "LOCAL", "BITS", "DBX",
			"REG_IMAGE", "INFO", "USER_STRUCT", "SDATA", "SBSS", "RDATA", "VAR", "COMMON", "SCOMMON", "VAR_REGISTER", "VARIANT",
			"SUNDEFINED", "INIT", "BASED_VAR", "XDATA", "PDATA", "FINI", "NONGP"};
		const u32 value = static_cast<u32>(symbol_class);
		return value < std::size(NAMES) ? NAMES[value] : nullptr;
	}

	const char* stabs_code_to_string(StabsCode code)
	{
		// Doubles as the list of codes the reader accepts: get_symbol refuses a STABS symbol for
		// which this returns null. Taking a case out would make files that use that code fail to
		// import.
		switch (code)
		{
			case STAB: return "STAB";
			case N_GSYM: return "GSYM";
			case N_FNAME: return "FNAME";
			case N_FUN: return "FUN";
			case N_STSYM: return "STSYM";
			case N_LCSYM: return "LCSYM";
			case N_MAIN: return "MAIN";
			case N_PC: return "PC";
			case N_NSYMS: return "NSYMS";
			case N_NOMAP: return "NOMAP";
			case N_OBJ: return "OBJ";
			case N_OPT: return "OPT";
			case N_RSYM: return "RSYM";
			case N_M2C: return "M2C";
			case N_SLINE: return "SLINE";
			case N_DSLINE: return "DSLINE";
			case N_BSLINE: return "BSLINE";
			case N_EFD: return "EFD";
			case N_EHDECL: return "EHDECL";
			case N_CATCH: return "CATCH";
			case N_SSYM: return "SSYM";
			case N_SO: return "SO";
			case N_LSYM: return "LSYM";
			case N_BINCL: return "BINCL";
			case N_SOL: return "SOL";
			case N_PSYM: return "PSYM";
			case N_EINCL: return "EINCL";
			case N_ENTRY: return "ENTRY";
			case N_LBRAC: return "LBRAC";
			case N_EXCL: return "EXCL";
			case N_SCOPE: return "SCOPE";
			case N_RBRAC: return "RBRAC";
			case N_BCOMM: return "BCOMM";
			case N_ECOMM: return "ECOMM";
			case N_ECOML: return "ECOML";
			case N_NBTEXT: return "NBTEXT";
			case N_NBDATA: return "NBDATA";
			case N_NBBSS: return "NBBSS";
			case N_NBSTS: return "NBSTS";
			case N_NBLCS: return "NBLCS";
			case N_LENG: return "LENG";
		}
		return nullptr;
	}
} // namespace ccc::mdebug
