// The .mdebug section of a MIPS ELF file (an ECOFF symbol table): its symbolic header checked and located,
// the raw local symbols of each translation unit with their procedure descriptors, the external symbols,
// and a printed listing of all of it.
#pragma once

#include "ccc/util.h"

#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace ccc::mdebug
{
	// Laid out as in the file. Packed, so that a pointer to one anywhere in the image is a valid pointer.
	struct __attribute__((packed)) SymbolicHeader
	{
		u16 magic;
		u16 vstamp;
		s32 ilineMax;
		s32 cbLine;
		s32 cbLineOffset;
		s32 idnMax;
		s32 cbDnOffset;
		s32 ipdMax;
		s32 cbPdOffset;
		s32 isymMax;
		s32 cbSymOffset;
		s32 ioptMax;
		s32 cbOptOffset;
		s32 iauxMax;
		s32 cbAuxOffset;
		s32 issMax;
		s32 cbSsOffset;
		s32 issExtMax;
		s32 cbSsExtOffset;
		s32 ifdMax;
		s32 cbFdOffset;
		s32 crfd;
		s32 cbRfdOffset;
		s32 iextMax;
		s32 cbExtOffset;
	};
	static_assert(sizeof(SymbolicHeader) == 96);

	struct __attribute__((packed)) ProcedureDescriptor
	{
		u32 adr;
		s32 isym;
		s32 iline;
		s32 regmask;
		s32 regoffset;
		s32 iopt;
		s32 fregmask;
		s32 fregoffset;
		s32 frameoffset;
		s16 framereg;
		s16 pcreg;
		s32 lnLow;
		s32 lnHigh;
		s32 cbLineOffset;
	};
	static_assert(sizeof(ProcedureDescriptor) == 52);

	enum class SymbolType : u32
	{
		NIL = 0,
		GLOBAL = 1,
		STATIC = 2,
		PARAM = 3,
		LOCAL = 4,
		LABEL = 5,
		PROC = 6,
		BLOCK = 7,
		END = 8,
		MEMBER = 9,
		TYPEDEF = 10,
		FILE_SYMBOL = 11,
		STATICPROC = 14,
		CONSTANT = 15,
	};

	enum class SymbolClass : u32
	{
		NIL = 0,
		TEXT = 1,
		DATA = 2,
		BSS = 3,
		REGISTER = 4,
		ABS = 5,
		UNDEFINED = 6,
		LOCAL = 7,
		BITS = 8,
		DBX = 9,
		REG_IMAGE = 10,
		INFO = 11,
		USER_STRUCT = 12,
		SDATA = 13,
		SBSS = 14,
		RDATA = 15,
		VAR = 16,
		COMMON = 17,
		SCOMMON = 18,
		VAR_REGISTER = 19,
		VARIANT = 20,
		SUNDEFINED = 21,
		INIT = 22,
		BASED_VAR = 23,
		XDATA = 24,
		PDATA = 25,
		FINI = 26,
		NONGP = 27,
	};

	// The GNU stabs type codes, carried in a local symbol's index as 0x8F300 + code.
	enum StabsCode : u32
	{
		STAB = 0x00,
		N_GSYM = 0x20,
		N_FNAME = 0x22,
		N_FUN = 0x24,
		N_STSYM = 0x26,
		N_LCSYM = 0x28,
		N_MAIN = 0x2a,
		N_PC = 0x30,
		N_NSYMS = 0x32,
		N_NOMAP = 0x34,
		N_OBJ = 0x38,
		N_OPT = 0x3c,
		N_RSYM = 0x40,
		N_M2C = 0x42,
		N_SLINE = 0x44,
		N_DSLINE = 0x46,
		N_BSLINE = 0x48,
		N_EFD = 0x4a,
		N_EHDECL = 0x50,
		N_CATCH = 0x54,
		N_SSYM = 0x60,
		N_SO = 0x64,
		N_LSYM = 0x80,
		N_BINCL = 0x82,
		N_SOL = 0x84,
		N_PSYM = 0xa0,
		N_EINCL = 0xa2,
		N_ENTRY = 0xa4,
		N_LBRAC = 0xc0,
		N_EXCL = 0xc2,
		N_SCOPE = 0xc4,
		N_RBRAC = 0xe0,
		N_BCOMM = 0xe2,
		N_ECOMM = 0xe4,
		N_ECOML = 0xe8,
		N_NBTEXT = 0xf0,
		N_NBDATA = 0xf2,
		N_NBBSS = 0xf4,
		N_NBSTS = 0xf6,
		N_NBLCS = 0xf8,
		N_LENG = 0xfe,
	};

	// One decoded symbol; its string and descriptor point into the image.
	struct Symbol
	{
		u32 value = 0;
		SymbolType symbol_type = SymbolType::NIL;
		SymbolClass symbol_class = SymbolClass::NIL;
		u32 index = 0;
		const char* string = nullptr;
		const ProcedureDescriptor* procedure_descriptor = nullptr;

		bool is_stabs() const { return (index & 0xfff00) == 0x8f300; }
		StabsCode code() const { return static_cast<StabsCode>(index - 0x8f300); }
	};

	// One translation unit.
	struct File
	{
		std::vector<Symbol> symbols;
		u32 address = 0;
		std::string working_dir;
		std::string command_line_path;
		std::string full_path;
	};

	// Reads the section in place: what it returns points into the image and must not outlive it.
	class SymbolTableReader
	{
	public:
		Result<void> init(std::span<const u8> elf, s32 section_offset);

		s32 file_count() const;
		Result<File> parse_file(s32 index) const;
		Result<std::vector<Symbol>> parse_external_symbols() const;

		void print_header(FILE* out) const;
		Result<void> print_symbols(FILE* out, bool print_locals, bool print_procedure_descriptors, bool print_externals) const;

	private:
		// Where a table's entry lies in the image once the adjustment is applied; negative when it lies before it.
		s64 adjusted(s32 table_offset, s64 entry_size, s64 entry) const;
		bool holds(s64 offset, s64 size) const;
		Result<Symbol> get_symbol(s64 header_offset, s64 string_base) const;
		void print_symbol(FILE* out, const Symbol& symbol) const;
		static void print_procedure_descriptor(FILE* out, const ProcedureDescriptor& procedure);

		bool m_ready = false;
		std::span<const u8> elf;
		s32 section_offset = 0;
		s32 offset_adjustment = 0;
		const SymbolicHeader* header = nullptr;
	};

	// The class's name, or null for a class above 27.
	const char* symbol_class(SymbolClass symbol_class);
	// The code's name without its "N_" prefix, or null for a code that is not one of the list.
	const char* stabs_code_to_string(StabsCode code);
} // namespace ccc::mdebug
