/*
 * Reads .mdebug sections back through SymbolTableReader and checks files, symbols, procedure
 * descriptors, externals and printed text. Most tests take the bytes from MdebugWriter, wrap them
 * in an ELF image and load that into a Table, which holds the image together with the reader that
 * points into it. Offsets inside the section count from the start of the image, so a layout has to
 * be built for the place where the section will lie, MDEBUG_SECTION_OFFSET. The tests of bad input
 * start from the good two-file layout and overwrite single fields in a copy of it, then expect one
 * exact message. A reader may be asked for files or externals only after init has succeeded; the
 * death test covers the calls made without that.
 */
#include "ccc/elf.h"
#include "ccc/mdebug_section.h"
#include "mdebug_writer.h"

#include "warning_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
	using namespace ccc;
	using namespace ccc::test;
	using mdebug::ProcedureDescriptor;
	using mdebug::SymbolicHeader;

	// Warnings from the reader land in s_warnings. Tests of damaged input also check that it stays
	// empty, so that a failure is told through the result alone.
	class MdebugSection : public WarningCapture
	{
	};

	// The ELF image and a reader of its .mdebug section; the reader points into the image, so a table stays
	// where it was made.
	struct Table
	{
		// Declared before the reader so that it is destroyed after it, as the reader refers to the
		// image held here.
		ElfFile elf;
		mdebug::SymbolTableReader reader;
	};

	// Without init, the reader is expected to accept the header; with it, the outcome goes to the
	// caller unjudged. If the ELF file does not parse or has no .mdebug section, the test is
	// marked as failed and the table comes back with a reader that was not initialised. EXPECT is
	// used throughout because the ASSERT macros of GoogleTest need a function that returns void.
	std::unique_ptr<Table> load_image(std::vector<u8> image, Result<void>* init = nullptr)
	{
		auto table = std::make_unique<Table>();
		Result<ElfFile> elf = ElfFile::parse(std::move(image));
		EXPECT_TRUE(elf.success());
		if (!elf.success())
			return table;
		// The image has to be in its final place before init, because the reader keeps referring
		// to it.
		table->elf = std::move(*elf);
		const ElfSection* mdebug = table->elf.lookup_section(".mdebug");
		EXPECT_NE(mdebug, nullptr);
		if (!mdebug)
			return table;
		// The writer computed the table offsets for this position; a section lying elsewhere would
		// look as if it had been moved.
		EXPECT_EQ(mdebug->header.sh_offset, MDEBUG_SECTION_OFFSET);
		Result<void> result = table->reader.init(table->elf.image, static_cast<s32>(mdebug->header.sh_offset));
		if (init)
			*init = std::move(result);
		else
			EXPECT_TRUE(result.success()) << result.error().message;
		return table;
	}

	// Takes the bytes of the section alone. Tests that damage bytes by their position in the whole
	// image use load_image instead.
	std::unique_ptr<Table> load(std::vector<u8> section, Result<void>* init = nullptr)
	{
		return load_image(elf_with_mdebug(std::move(section)), init);
	}

	// isym counts from the first symbol of the file that owns the descriptor, not from the start
	// of the symbol table. Fields not set here are zero and show up as such in the printed text.
	ProcedureDescriptor procedure(u32 adr, s32 isym, s32 frame_size)
	{
		ProcedureDescriptor descriptor{};
		descriptor.adr = adr;
		descriptor.isym = isym;
		descriptor.iline = -1;
		// Bits 30 and 31 are set, the same two registers as framereg and pcreg below. The cast is
		// there because the value does not fit a signed 32-bit literal.
		descriptor.regmask = static_cast<s32>(0xc0000000);
		descriptor.regoffset = -4;
		descriptor.frameoffset = frame_size;
		descriptor.framereg = 30;
		descriptor.pcreg = 31;
		descriptor.lnLow = -1;
		descriptor.lnHigh = -1;
		return descriptor;
	}

	// Two translation units as the assembler writes them, with one symbol of a type and a class that have no name.
	MdebugWriter two_files()
	{
		// The symbols in braces give name, value, type, class and index as raw numbers. The
		// printing test shows the names they decode to: types 11, 6, 8 and 14 are FILE, PROC, END
		// and STATICPROC, and class 1 is TEXT. Type 12 and class 30 of "odd" have no name and are
		// printed as numbers.
		MdebugWriter writer;
		MdebugFileSpec main;
		main.name = "main.c";
		main.address = 0x100000;
		main.symbols = {
			{"main.c", 0, 11, 1, 26},
			stab(mdebug::N_SO, "main.c", 0x100000),
			stab(mdebug::N_OPT, "gcc2_compiled."),
			stab(mdebug::N_LSYM, "int:t(0,1)=r(0,1);-2147483648;2147483647;"),
			stab(mdebug::N_FUN, "main:F(0,1)", 0x100000),
			{"main", 0x100000, 6, 1, 1},
			{"main", 0x40, 8, 1, 5},
			{"odd", 7, 12, 30, 3},
		};
		// Symbol 5 is the PROC symbol "main". The frame sizes, 24 here and 8 in the other file,
		// let the tests tell the two descriptors apart.
		main.procedures = {procedure(0, 5, 24)};
		MdebugFileSpec util;
		util.name = "util.c";
		util.address = 0x100040;
		util.symbols = {
			stab(mdebug::N_SO, "util.c", 0x100040),
			stab(mdebug::N_FUN, "helper:f(0,1)", 0x100040),
			{"helper", 0x100040, 14, 1, 1},
		};
		// Symbol 2 of this file is "helper". Counted over the whole table it would be symbol 10,
		// after the eight symbols of main.c.
		util.procedures = {procedure(0, 2, 8)};
		writer.files = {main, util};
		// The index 0xfffff fills all 20 bits of its field, so a neighbouring bit leaking in or a
		// sign extension would change the value read back.
		writer.externals = {{"main", 0x100000, 6, 1, 5}, {"table", 0x100100, 1, 2, 0xfffff}};
		return writer;
	}

	// Runs print on a stream in memory and returns what it wrote.
	std::string printed(const std::function<void(FILE*)>& print)
	{
		char* buffer = nullptr;
		size_t size = 0;
		FILE* out = open_memstream(&buffer, &size);
		print(out);
		// open_memstream brings buffer and size up to date only on a flush or close, so the stream
		// is closed before they are read. The buffer then belongs to the caller, who has to free
		// it.
		fclose(out);
		std::string text(buffer, size);
		free(buffer);
		return text;
	}

	// The second file matters most here: its symbols and descriptors are found only if the reader
	// adds the file's own base to each table.
	TEST_F(MdebugSection, ReadsEachFileWithItsProcedureDescriptorsAndTheExternals)
	{
		const auto table = load(two_files().build(MDEBUG_SECTION_OFFSET).bytes);
		ASSERT_EQ(table->reader.file_count(), 2);

		Result<mdebug::File> main = table->reader.parse_file(0);
		ASSERT_TRUE(main.success()) << main.error().message;
		EXPECT_EQ(main->address, 0x100000u);
		EXPECT_EQ(main->command_line_path, "main.c");
		EXPECT_EQ(main->working_dir, "");
		EXPECT_EQ(main->full_path, "main.c");
		ASSERT_EQ(main->symbols.size(), 8u);
		// Symbol 4 is a stab: its index field carries the code, here N_FUN. Symbol 5 is an
		// ordinary symbol, whose index is a plain number.
		const mdebug::Symbol& fun = main->symbols[4];
		EXPECT_STREQ(fun.string, "main:F(0,1)");
		EXPECT_TRUE(fun.is_stabs());
		EXPECT_EQ(fun.code(), mdebug::N_FUN);
		EXPECT_EQ(fun.value, 0x100000u);
		const mdebug::Symbol& proc = main->symbols[5];
		EXPECT_EQ(proc.symbol_type, mdebug::SymbolType::PROC);
		EXPECT_EQ(proc.symbol_class, mdebug::SymbolClass::TEXT);
		EXPECT_EQ(proc.index, 1u);
		EXPECT_FALSE(proc.is_stabs());
		ASSERT_NE(proc.procedure_descriptor, nullptr);
		EXPECT_EQ(proc.procedure_descriptor->frameoffset, 24);
		for (size_t i = 0; i < main->symbols.size(); i++)
			EXPECT_EQ(main->symbols[i].procedure_descriptor != nullptr, i == 5) << i;

		// The second file's symbols and descriptors start where the first file's end.
		Result<mdebug::File> util = table->reader.parse_file(1);
		ASSERT_TRUE(util.success()) << util.error().message;
		EXPECT_EQ(util->command_line_path, "util.c");
		ASSERT_EQ(util->symbols.size(), 3u);
		EXPECT_STREQ(util->symbols[1].string, "helper:f(0,1)");
		ASSERT_NE(util->symbols[2].procedure_descriptor, nullptr);
		EXPECT_EQ(util->symbols[2].procedure_descriptor->frameoffset, 8);

		Result<std::vector<mdebug::Symbol>> externals = table->reader.parse_external_symbols();
		ASSERT_TRUE(externals.success()) << externals.error().message;
		ASSERT_EQ(externals->size(), 2u);
		EXPECT_STREQ((*externals)[1].string, "table");
		EXPECT_EQ((*externals)[1].value, 0x100100u);
		EXPECT_EQ((*externals)[1].index, 0xfffffu);
		EXPECT_TRUE(s_warnings.empty());
	}

	TEST_F(MdebugSection, PrintsTheHeaderAndTheSymbolsAsText)
	{
		// The sizes expected below are count times record size: 2 x 52 = 0x68 for procedure
		// descriptors, 11 x 12 = 0x84 for local symbols, 2 x 72 = 0x90 for file descriptors and 2
		// x 16 = 0x20 for externals. The string sizes are printed without their padding, while the
		// offset of the next table includes it: 0x180 + 120 = 0x1f8.
		const auto table = load(two_files().build(MDEBUG_SECTION_OFFSET).bytes);
		// The tables follow the 96-byte header at 0x34: two 52-byte procedure descriptors at 0x94, eleven
		// local symbols at 0xfc, 118 bytes of local strings at 0x180 padded to 120, 11 bytes of external
		// strings at 0x1f8 padded to 12, two file descriptors at 0x204 and two external symbols at 0x294.
		EXPECT_EQ(printed([&](FILE* out) { table->reader.print_header(out); }),
			"Symbolic Header, magic = 7009, vstamp = 30b:\n"
			"\n"
			"                              Offset              Size (Bytes)        Count\n"
			"                              ------              ------------        -----\n"
			"  Line Numbers                0x0                 0x0                 0       \n"
			"  Dense Numbers               0x0                 0x0                 0       \n"
			"  Procedure Descriptors       0x94                0x68                2       \n"
			"  Local Symbols               0xfc                0x84                11      \n"
			"  Optimization Symbols        0x0                 -                   0       \n"
			"  Auxiliary Symbols           0x0                 0x0                 0       \n"
			"  Local Strings               0x180               0x76                -\n"
			"  External Strings            0x1f8               0xb                 -\n"
			"  File Descriptors            0x204               0x90                2       \n"
			"  Relative File Descriptors   0x0                 0x0                 0       \n"
			"  External Symbols            0x294               0x20                2       \n");

		std::string text;
		Result<void> result = Result<void>();
		// The three flags choose, in this order, the local symbols, the procedure descriptors and
		// the external symbols.
		text = printed([&](FILE* out) { result = table->reader.print_symbols(out, true, true, true); });
		ASSERT_TRUE(result.success()) << result.error().message;
		// The address is printed as the descriptor holds it, 0, and not with the file's address
		// 0x100000 added.
		const char* const descriptor_fields_24 = "                    Address                       0x00000000\n"
												 "                    Symbol Index                  5\n"
												 "                    Line Number Entry Index       -1\n"
												 "                    Saved Register Mask           0xc0000000\n"
												 "                    Saved Register Offset         -4\n"
												 "                    Optimization Entry Index      0\n"
												 "                    Saved Float Register Mask     0x00000000\n"
												 "                    Saved Float Register Offset   0\n"
												 "                    Frame Size                    24\n"
												 "                    Frame Pointer Register        30\n"
												 "                    Return PC Register            31\n"
												 "                    Line Number Low               -1\n"
												 "                    Line Number High              -1\n"
												 "                    Line Number Offset            0\n";
		// Differs from the block above only in the symbol index and the frame size.
		const char* const descriptor_fields_8 = "                    Address                       0x00000000\n"
												"                    Symbol Index                  2\n"
												"                    Line Number Entry Index       -1\n"
												"                    Saved Register Mask           0xc0000000\n"
												"                    Saved Register Offset         -4\n"
												"                    Optimization Entry Index      0\n"
												"                    Saved Float Register Mask     0x00000000\n"
												"                    Saved Float Register Offset   0\n"
												"                    Frame Size                    8\n"
												"                    Frame Pointer Register        30\n"
												"                    Return PC Register            31\n"
												"                    Line Number Low               -1\n"
												"                    Line Number High              -1\n"
												"                    Line Number Offset            0\n";
		// The expected text is cut right after each procedure symbol, where the descriptor fields
		// go when they are asked for. The narrower prints further down are put together from the
		// same pieces.
		const std::string main_up_to_procedure =
			"FILE main.c:\n"
			"           0 FILE        TEXT SI(  26) main.c\n"
			"      100000 NIL         NIL  SO       main.c\n"
			"           0 NIL         NIL  OPT      gcc2_compiled.\n"
			"           0 NIL         NIL  LSYM     int:t(0,1)=r(0,1);-2147483648;2147483647;\n"
			"      100000 NIL         NIL  FUN      main:F(0,1)\n"
			"      100000 PROC        TEXT SI(   1) main\n";
		const std::string main_after_procedure = "          40 END         TEXT SI(   5) main\n"
												 "           7 ST(     12) SC(  30) SI(   3) odd\n";
		const std::string util_up_to_procedure = "FILE util.c:\n"
												 "      100040 NIL         NIL  SO       util.c\n"
												 "      100040 NIL         NIL  FUN      helper:f(0,1)\n"
												 "      100040 STATICPROC  TEXT SI(   1) helper\n";
		// The index 0xfffff is 1048575, wider than the four columns kept for it, so the column
		// grows and no digit is lost.
		const std::string externals = "EXTERNAL SYMBOLS:\n"
									  "      100000 PROC        TEXT SI(   5) main\n"
									  "      100100 GLOBAL      DATA SI(1048575) table\n";
		EXPECT_EQ(text,
			main_up_to_procedure + descriptor_fields_24 + main_after_procedure + util_up_to_procedure + descriptor_fields_8 +
				externals);

		// Descriptors alone: only the symbols that have one, each followed by its fields.
		text = printed([&](FILE* out) { result = table->reader.print_symbols(out, false, true, false); });
		ASSERT_TRUE(result.success());
		EXPECT_EQ(text,
			std::string("FILE main.c:\n"
						"      100000 PROC        TEXT SI(   1) main\n") +
				descriptor_fields_24 + "FILE util.c:\n" + "      100040 STATICPROC  TEXT SI(   1) helper\n" +
				descriptor_fields_8);

		// Locals alone: every symbol and no descriptor fields; externals alone: no file at all.
		text = printed([&](FILE* out) { result = table->reader.print_symbols(out, true, false, false); });
		ASSERT_TRUE(result.success());
		EXPECT_EQ(text, main_up_to_procedure + main_after_procedure + util_up_to_procedure);
		text = printed([&](FILE* out) { result = table->reader.print_symbols(out, false, false, true); });
		ASSERT_TRUE(result.success());
		EXPECT_EQ(text, externals);
	}

	// init takes the place of the first table from the offsets in the header, so it needs the
	// right magic number and at least one positive offset. It also needs the whole header to lie
	// inside the image.
	TEST_F(MdebugSection, InitRefusesAHeaderItCannotPlace)
	{
		const MdebugLayout good = two_files().build(MDEBUG_SECTION_OFFSET);
		// These are all eleven table offsets of the header. The list has to be complete, since a
		// single positive offset left over would give init something to go by.
		const size_t offset_fields[] = {offsetof(SymbolicHeader, cbLineOffset), offsetof(SymbolicHeader, cbDnOffset),
			offsetof(SymbolicHeader, cbPdOffset), offsetof(SymbolicHeader, cbSymOffset), offsetof(SymbolicHeader, cbOptOffset),
			offsetof(SymbolicHeader, cbAuxOffset), offsetof(SymbolicHeader, cbSsOffset), offsetof(SymbolicHeader, cbSsExtOffset),
			offsetof(SymbolicHeader, cbFdOffset), offsetof(SymbolicHeader, cbRfdOffset), offsetof(SymbolicHeader, cbExtOffset)};
		struct Case
		{
			const char* name;
			// Works on the bytes of the section alone, which begin with the header, so a field's
			// offset in SymbolicHeader is also its position here.
			std::function<void(std::vector<u8>&)> damage;
			const char* message;
		};
		const Case cases[] = {
			{"wrong magic", [](std::vector<u8>& b) { poke<u16>(b, 0, 0x7008); }, "Invalid symbolic header."},
			{"every offset 0",
				[&](std::vector<u8>& b)
				{
					for (size_t field : offset_fields)
						poke<s32>(b, field, 0);
				},
				"Invalid symbolic header."},
			{"offsets 0 or negative",
				[&](std::vector<u8>& b)
				{
					// The even entries become 0 and the odd ones -96, so no entry is positive. A
					// negative offset must not be taken for the first table.
					for (size_t i = 0; i < std::size(offset_fields); i++)
						poke<s32>(b, offset_fields[i], i % 2 ? -96 : 0);
				},
				"Invalid symbolic header."},
		};
		for (const Case& c : cases)
		{
			// Each case damages a fresh copy, so that the cases do not add up.
			std::vector<u8> bytes = good.bytes;
			c.damage(bytes);
			Result<void> init;
			load(bytes, &init);
			ASSERT_FALSE(init.success()) << c.name;
			EXPECT_EQ(init.error().message, c.message) << c.name;
		}

		// A header that does not fit in the image where it is said to start.
		const auto table = load(good.bytes);
		const std::span<const u8> image(table->elf.image);
		// The header is 96 bytes long: starting at size - 95 it lacks one byte, and starting at
		// size it has none. The negative offsets must be refused as well, without wrapping around
		// to a place inside the image.
		for (s32 offset : {-1, INT32_MIN, static_cast<s32>(image.size()) - 95, static_cast<s32>(image.size())})
		{
			mdebug::SymbolTableReader reader;
			Result<void> init = reader.init(image, offset);
			ASSERT_FALSE(init.success()) << offset;
			EXPECT_EQ(init.error().message, "MIPS debug section header out of bounds.") << offset;
		}
		EXPECT_TRUE(s_warnings.empty());
	}

	// The header ends at 0x34 + 96 = 0x94, where the first table belongs. With every offset raised
	// by 16 the lowest one says 0xa4, and the difference, 0x94 - 0xa4 = -16, is applied to all
	// tables. The warning comes once, from init, and not again for each table read.
	TEST_F(MdebugSection, ASectionMovedWithoutItsOffsetsIsReadWithOneAdjustment)
	{
		MdebugWriter writer = two_files();
		writer.offset_shift = 16;
		const auto table = load(writer.build(MDEBUG_SECTION_OFFSET).bytes);
		ASSERT_EQ(s_warnings.size(), 1u);
		EXPECT_EQ(
			s_warnings[0], "The .mdebug section was moved without updating its contents. Adjusting file offsets by -16 bytes.");

		// Every table is found 16 bytes before where its raw offset points.
		Result<mdebug::File> util = table->reader.parse_file(1);
		ASSERT_TRUE(util.success()) << util.error().message;
		EXPECT_EQ(util->command_line_path, "util.c");
		ASSERT_EQ(util->symbols.size(), 3u);
		EXPECT_STREQ(util->symbols[1].string, "helper:f(0,1)");
		ASSERT_NE(util->symbols[2].procedure_descriptor, nullptr);
		EXPECT_EQ(util->symbols[2].procedure_descriptor->frameoffset, 8);
		Result<std::vector<mdebug::Symbol>> externals = table->reader.parse_external_symbols();
		ASSERT_TRUE(externals.success());
		EXPECT_STREQ((*externals)[0].string, "main");
		// The header is printed as the file has it.
		EXPECT_NE(printed([&](FILE* out) { table->reader.print_header(out); }).find("  Procedure Descriptors       0xa4 "),
			std::string::npos);
	}

	// Each case changes one place in a good image and names the read that has to notice it. The
	// bounds must be checked before a byte is touched, also where adding an offset, a base and a
	// size would overflow 32 bits.
	TEST_F(MdebugSection, DamagedTablesFailWithTheirMessagesAndNeverReadOutsideTheImage)
	{
		const MdebugLayout good = two_files().build(MDEBUG_SECTION_OFFSET);
		const std::vector<u8> good_image = elf_with_mdebug(good.bytes);
		const s32 size = static_cast<s32>(good_image.size());
		// Positions in the image: the header, the two file descriptors, the first file's N_LSYM symbol, its
		// procedure descriptor and the second external.
		auto field = [](size_t offset_in_header) { return MDEBUG_SECTION_OFFSET + offset_in_header; };
		// Unlike the layout's own positions, those used here count from the start of the image, so
		// the section's offset is added. A file descriptor takes 72 bytes.
		const size_t file0 = MDEBUG_SECTION_OFFSET + good.files, file1 = file0 + 72;
		// Symbols take 12 bytes each, and the N_LSYM stab is the fourth symbol of the first file.
		const size_t lsym = MDEBUG_SECTION_OFFSET + good.symbols + 12 * 3;
		// An external takes 16 bytes, which leads to the second one.
		const size_t procedure0 = MDEBUG_SECTION_OFFSET + good.procedures,
					 external1 = MDEBUG_SECTION_OFFSET + good.externals + 16;
		// The procedure descriptors are the first table and so fix the adjustment; another offset field
		// that names the same place keeps it when they are moved.
		auto move_procedures = [&](std::vector<u8>& b, s32 offset)
		{
			// The table of line numbers is empty, so its offset can be borrowed for this without
			// moving any data.
			poke<s32>(
				b, field(offsetof(SymbolicHeader, cbLineOffset)), static_cast<s32>(MDEBUG_SECTION_OFFSET + good.procedures));
			poke<s32>(b, field(offsetof(SymbolicHeader, cbPdOffset)), offset);
		};
		enum Operation
		{
			FIRST_FILE,
			SECOND_FILE,
			// This and the next entry ask for the largest and the smallest 32-bit index, not for
			// the last and first file of the table. They need no damage, as the index itself is
			// out of range.
			LAST_INDEX,
			FIRST_INDEX,
			EXTERNALS,
		};
		struct Case
		{
			const char* name;
			// Gets the whole ELF image, not just the section as in the test of init.
			std::function<void(std::vector<u8>&)> damage;
			Operation operation;
			const char* message;
		};
		// With file descriptors at size - 100, the first ends at size - 28 and still fits, but the
		// second would need 72 bytes from there. A descriptor naming symbol 8 is one past the end,
		// since main.c has symbols 0 to 7. The symbol base -0x15555550 times 12 is -0xffffffc0,
		// which in 32 bits would wrap to +64 and land on real symbols. The string base -0x200
		// leads to 0x180 - 0x200 = -0x80, before the image.
		const Case cases[] = {
			{"big-endian bit", [&](std::vector<u8>& b) { poke<u32>(b, file0 + 60, 1u << 7); }, FIRST_FILE,
				"Not little endian or bad file descriptor table."},
			{"index past the image", [](std::vector<u8>&) {}, LAST_INDEX, "MIPS debug file descriptor out of bounds."},
			{"most negative index", [](std::vector<u8>&) {}, FIRST_INDEX, "MIPS debug file descriptor out of bounds."},
			{"descriptors at the end",
				[&](std::vector<u8>& b) { poke<s32>(b, field(offsetof(SymbolicHeader, cbFdOffset)), size - 100); }, SECOND_FILE,
				"MIPS debug file descriptor out of bounds."},
			{"symbols past the end", [&](std::vector<u8>& b) { poke<s32>(b, file1 + 16, size / 12); }, SECOND_FILE,
				"Symbol header out of bounds."},
			{"string past the strings", [&](std::vector<u8>& b) { poke<u32>(b, lsym, static_cast<u32>(size)); }, FIRST_FILE,
				"Symbol has invalid string."},
			{"unknown STABS code", [&](std::vector<u8>& b) { poke<u32>(b, lsym + 8, (0x8f300u + 0xff) << 12); }, FIRST_FILE,
				"Bad stabs symbol code 'ff'."},
			{"descriptor naming the symbol count", [&](std::vector<u8>& b) { poke<s32>(b, procedure0 + 4, 8); }, FIRST_FILE,
				"Symbol index out of bounds."},
			{"descriptor naming a negative symbol", [&](std::vector<u8>& b) { poke<s32>(b, procedure0 + 4, -1); }, FIRST_FILE,
				"Symbol index out of bounds."},
			{"descriptors past the end", [&](std::vector<u8>& b) { poke<u16>(b, file1 + 40, static_cast<u16>(size / 52)); },
				SECOND_FILE, "Procedure descriptor out of bounds."},
			{"externals across the end",
				[&](std::vector<u8>& b) { poke<s32>(b, field(offsetof(SymbolicHeader, cbExtOffset)), size - 8); }, EXTERNALS,
				"External header out of bounds."},
			{"external string past the strings", [&](std::vector<u8>& b) { poke<u32>(b, external1 + 4, 0x7fffffff); }, EXTERNALS,
				"Symbol has invalid string."},
			// Offsets and bases near the ends of 32 bits would wrap around to bytes they do not describe.
			{"descriptors near 2^31",
				[&](std::vector<u8>& b) { poke<s32>(b, field(offsetof(SymbolicHeader, cbFdOffset)), 0x7fffffff); }, SECOND_FILE,
				"MIPS debug file descriptor out of bounds."},
			{"symbols near 2^31",
				[&](std::vector<u8>& b) { poke<s32>(b, field(offsetof(SymbolicHeader, cbSymOffset)), 0x7ffffff8); }, FIRST_FILE,
				"Symbol header out of bounds."},
			{"procedures near 2^31", [&](std::vector<u8>& b) { move_procedures(b, 0x7fffffe0); }, SECOND_FILE,
				"Procedure descriptor out of bounds."},
			{"strings near 2^31",
				[&](std::vector<u8>& b) { poke<s32>(b, field(offsetof(SymbolicHeader, cbSsOffset)), 0x7fffffff); }, FIRST_FILE,
				"Symbol has invalid string."},
			{"external strings near 2^31",
				[&](std::vector<u8>& b) { poke<s32>(b, field(offsetof(SymbolicHeader, cbSsExtOffset)), 0x7ffffff0); }, EXTERNALS,
				"Symbol has invalid string."},
			{"externals near 2^31",
				[&](std::vector<u8>& b) { poke<s32>(b, field(offsetof(SymbolicHeader, cbExtOffset)), 0x7ffffff0); }, EXTERNALS,
				"External header out of bounds."},
			{"negative string base", [&](std::vector<u8>& b) { poke<s32>(b, file1 + 8, -0x7ffffff0); }, SECOND_FILE,
				"Symbol has invalid string."},
			{"string base before the image", [&](std::vector<u8>& b) { poke<s32>(b, file0 + 8, -0x200); }, FIRST_FILE,
				"Symbol has invalid string."},
			{"negative symbol base", [&](std::vector<u8>& b) { poke<s32>(b, file1 + 16, -0x15555550); }, SECOND_FILE,
				"Symbol header out of bounds."},
			{"symbol base near 2^31", [&](std::vector<u8>& b) { poke<s32>(b, file1 + 16, 0x7fffffff); }, SECOND_FILE,
				"Symbol header out of bounds."},
			{"symbol string near 2^32", [&](std::vector<u8>& b) { poke<u32>(b, lsym, 0xfffffff0); }, FIRST_FILE,
				"Symbol has invalid string."},
		};
		for (const Case& c : cases)
		{
			std::vector<u8> image = good_image;
			c.damage(image);
			// No init result is asked for, so the header must still be accepted. The damage has to
			// show in the read below and not earlier.
			const auto table = load_image(image);
			// Takes the outcome of whichever read runs, whatever that read returns: only success
			// or the error matters here.
			Result<void> result = Result<void>();
			switch (c.operation)
			{
				case FIRST_FILE: result = table->reader.parse_file(0); break;
				case SECOND_FILE: result = table->reader.parse_file(1); break;
				case LAST_INDEX: result = table->reader.parse_file(INT32_MAX); break;
				case FIRST_INDEX: result = table->reader.parse_file(INT32_MIN); break;
				case EXTERNALS: result = table->reader.parse_external_symbols(); break;
			}
			ASSERT_FALSE(result.success()) << c.name;
			EXPECT_EQ(result.error().message, c.message) << c.name;
			// Printing everything stops at a damaged table.
			if (c.operation != LAST_INDEX && c.operation != FIRST_INDEX)
			{
				// The two cases with an extreme index are left out because their image is intact
				// and would print without an error.
				Result<void> print = Result<void>();
				printed([&](FILE* out) { print = table->reader.print_symbols(out, true, true, true); });
				EXPECT_FALSE(print.success()) << c.name;
			}
		}
		EXPECT_TRUE(s_warnings.empty());
	}

	// The name of a file is not needed to read its symbols, so a bad name offset leaves the paths
	// empty and does not fail the file. The three offsets lie past the strings, before them, and
	// so high that adding the table's position would overflow 32 bits.
	TEST_F(MdebugSection, AFileWhoseNameCannotBeReadParsesWithoutAPath)
	{
		const MdebugLayout good = two_files().build(MDEBUG_SECTION_OFFSET);
		for (s32 rss : {0x10000, -0x1000, 0x7fffffff})
		{
			std::vector<u8> bytes = good.bytes;
			// The position is taken without MDEBUG_SECTION_OFFSET, since these bytes are the
			// section alone.
			poke<s32>(bytes, good.files + 4, rss);
			const auto table = load(bytes);
			Result<mdebug::File> file = table->reader.parse_file(0);
			ASSERT_TRUE(file.success()) << rss << ": " << file.error().message;
			EXPECT_EQ(file->command_line_path, "") << rss;
			EXPECT_EQ(file->full_path, "") << rss;
			EXPECT_EQ(file->symbols.size(), 8u) << rss;
		}
	}

	// The directory counts only if the very next symbol is an N_SO stab with the file's own name
	// and at least three symbols come before that one. The first two cases meet this, the second
	// just barely, with the file's own N_SO at index 3. The others fail in turn: too early twice,
	// a symbol in between, another file's name, and the right text in a stab that is not N_SO.
	TEST_F(MdebugSection, TheWorkingDirectoryIsTheDirectorySoRightBeforeTheFilesOwnAfterThreeSymbols)
	{
		struct Case
		{
			std::vector<MdebugSymbol> symbols;
			const char* working_dir;
			const char* full_path;
		};
		// These two only fill places ahead of the directory, to set how many symbols come before
		// the file's own N_SO.
		const MdebugSymbol opt = stab(mdebug::N_OPT, "gcc2_compiled."), type = stab(mdebug::N_LSYM, "int:t1=r1;0;1;");
		const MdebugSymbol directory = stab(mdebug::N_SO, "/home/u/src/"), own = stab(mdebug::N_SO, "sub/../main.c");
		const Case cases[] = {
			{{opt, type, type, directory, own}, "/home/u/src/", "/home/u/src/main.c"},
			{{opt, type, directory, own}, "/home/u/src/", "/home/u/src/main.c"},
			{{directory, own, type}, "", "main.c"},
			{{opt, directory, own}, "", "main.c"},
			{{opt, type, directory, type, own}, "", "main.c"},
			{{opt, type, directory, stab(mdebug::N_SO, "other.c")}, "", "main.c"},
			{{opt, type, directory, stab(mdebug::N_LSYM, "sub/../main.c")}, "", "main.c"},
		};
		for (const Case& c : cases)
		{
			MdebugWriter writer;
			MdebugFileSpec file;
			file.name = "sub/../main.c";
			file.symbols = c.symbols;
			writer.files = {file};
			const auto table = load(writer.build(MDEBUG_SECTION_OFFSET).bytes);
			Result<mdebug::File> parsed = table->reader.parse_file(0);
			ASSERT_TRUE(parsed.success()) << parsed.error().message;
			EXPECT_EQ(parsed->working_dir, c.working_dir) << c.symbols.size();
			// The command line path stays as it was written, "sub/../main.c". Only the full path
			// is joined with the directory and has "sub/.." folded away, with or without a
			// directory.
			EXPECT_EQ(parsed->command_line_path, "sub/../main.c");
			EXPECT_EQ(parsed->full_path, c.full_path) << c.symbols.size();
		}
	}

	// Reading before init is stopped by an assertion on m_ready and does not come back as an error
	// result.
	TEST(MdebugSectionDeathTest, AReaderThatIsNotReadyIsAProgrammingError)
	{
		// EXPECT_DEATH looks for its pattern in what the dying process writes to standard error,
		// so the text of the failed assertion has to arrive there.
		set_custom_error_callback(nullptr);
		EXPECT_DEATH(
			{
				mdebug::SymbolTableReader reader;
				(void)reader.parse_file(0);
			},
			"m_ready");
		// Four bytes cannot hold the 96-byte header, so init fails. Its result is dropped on
		// purpose: a failed init must leave the reader as unusable as one that was never
		// initialised.
		EXPECT_DEATH(
			{
				mdebug::SymbolTableReader reader;
				const u8 bytes[4] = {};
				(void)reader.init(bytes, 0);
				(void)reader.parse_external_symbols();
			},
			"m_ready");
	}

	// A null name is how the lookups say that a value is unknown; the printed symbol list then
	// shows the number in its place.
	TEST(MdebugSectionNames, ClassesAndCodesHaveTheirNamesAndNothingElseDoes)
	{
		EXPECT_STREQ(mdebug::symbol_class(mdebug::SymbolClass::NIL), "NIL");
		EXPECT_STREQ(mdebug::symbol_class(mdebug::SymbolClass::NONGP), "NONGP");
		EXPECT_EQ(mdebug::symbol_class(static_cast<mdebug::SymbolClass>(28)), nullptr);
		EXPECT_STREQ(mdebug::stabs_code_to_string(mdebug::STAB), "STAB");
		EXPECT_STREQ(mdebug::stabs_code_to_string(mdebug::N_LENG), "LENG");
		int named = 0;
		// Goes through every code that fits in one byte and counts those with a name. The total
		// has to be changed together with the list of codes, so that one added or lost by accident
		// is noticed.
		for (u32 code = 0; code < 0x100; code++)
			named += mdebug::stabs_code_to_string(static_cast<mdebug::StabsCode>(code)) != nullptr;
		EXPECT_EQ(named, 41);
		EXPECT_EQ(mdebug::stabs_code_to_string(static_cast<mdebug::StabsCode>(0x21)), nullptr);
	}
} // namespace
