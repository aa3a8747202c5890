// The IRX import hooks over the IOP harness: the import-table search, the function-name table and its
// generator, the host routines' choice, the kernel's printf (through an assembled stub and on its
// own), the loader hooks' IOP symbols and BIOS words, and the two logging hooks.
#include "tests/wexlo/emu/IOP/IopHarness.h"

#include "IopPrograms.h"
#include "tests/common/log_capture.h"
#include "wexlo/config/SourceLog.h"
#include "wexlo/debugger/SymbolGuardian.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/emu/IOP/IopBios.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace IopTest;
namespace P = IopPrograms::cases;

namespace
{
	// These are byte offsets into IOP RAM, spaced so that the tests' data never meets. The longest
	// table, 65,636 words from kExports + 20, ends at 0xF01A4, just below kStrings.
	constexpr u32 kFormat = 0x00080000;
	constexpr u32 kStrings = 0x00100000;
	constexpr u32 kStack = 0x000A0000;
	constexpr u32 kExports = 0x000B0000;

	// `at` indexes the host's RAM array directly, so it must be a plain offset, not a segment
	// address such as 0x80080000. The size + 1 copies the terminating NUL, which guest strings are
	// read up to.
	void PokeString(u32 at, const std::string& text)
	{
		std::memcpy(iopMem->Main + at, text.c_str(), text.size() + 1);
	}

	class IopBios : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ResetMachine();
			ConsoleLogging.iopConsole.Enabled = false;
			// The symbol database, the console switch and the BIOS words are process-wide, so a
			// test that counts modules or compares addresses needs them emptied first. TearDown
			// clears the first two again for whatever runs next.
			R3000SymbolGuardian.ReadWrite([](ccc::SymbolDatabase& database) { database.clear(); });
			CurrentBiosInformation = {};
		}
		void TearDown() override
		{
			ConsoleLogging.iopConsole.Enabled = false;
			R3000SymbolGuardian.ReadWrite([](ccc::SymbolDatabase& database) { database.clear(); });
		}
	};

	// ---- the import table and the host routines ----

	TEST_F(IopBios, TheImportTableIsSearchedFrom24To8188BytesBelowTheStub)
	{
		constexpr u32 pc = 0x00040000;
		struct Row
		{
			u32 distance; // where the magic word is put below pc (0: nowhere)
			u32 found;
		};
		// The search steps by words: 24 and 8188 are the nearest and the farthest distances that
		// count, while 20 and 8192 lie one word outside on either side.
		const Row rows[] = {
			{24, pc - 24},
			{8188, pc - 8188},
			{8192, 0},
			{20, 0},
			{0, 0},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.distance);
			// Wipes the previous row's magic word. Otherwise the word left at 24 would be found in
			// the 8188 row too. 9000 bytes cover the largest distance used.
			std::memset(iopMem->Main + pc - 9000, 0, 9000);
			if (row.distance)
				PokeRam32(pc - row.distance, 0x41E00000);
			EXPECT_EQ(R3000A::irxImportTableAddr(pc), row.found);
		}
		// Two tables: the nearer one is the stub's.
		PokeRam32(pc - 24, 0x41E00000);
		// The last row stored no magic word and left the area zero, so these two are the only
		// candidates.
		PokeRam32(pc - 400, 0x41E00000);
		EXPECT_EQ(R3000A::irxImportTableAddr(pc), pc - 24);
	}

	TEST_F(IopBios, HostRoutinesAreChosenByExactLibraryAndIndex)
	{
		using namespace R3000A;
		struct Row
		{
			const char* library;
			u16 index;
			IrxHLE routine;
		};
		// The two file libraries share most routines but part at 15 and 16, where iomanx has its
		// own. The last rows show that case, a shortened name and an unrelated library with a
		// valid index all give null.
		const Row rows[] = {
			{"loadcore", 6, loadcore::RegisterLibraryEntries_HLE},
			{"loadcore", 7, loadcore::ReleaseLibraryEntries_HLE},
			{"loadcore", 5, nullptr},
			{"sysmem", 14, sysmem::Kprintf_HLE},
			{"sysmem", 13, nullptr},
			{"ioman", 4, ioman::open_HLE},
			{"iomanx", 4, ioman::open_HLE},
			{"iomanx", 8, ioman::lseek_HLE},
			{"ioman", 14, ioman::dclose_HLE},
			{"ioman", 15, ioman::dread_HLE},
			{"iomanx", 15, ioman::dreadx_HLE},
			{"ioman", 16, ioman::getStat_HLE},
			{"iomanx", 16, ioman::getStatx_HLE},
			{"ioman", 9, nullptr},
			{"iomanx", 9, nullptr},
			{"ioman", 17, nullptr},
			{"IOMAN", 4, nullptr},
			{"ioma", 4, nullptr},
			{"stdio", 4, nullptr},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(std::string(row.library) + " " + std::to_string(row.index));
			EXPECT_EQ(irxImportHLE(row.library, row.index), row.routine);
		}
	}

	TEST_F(IopBios, AnImportWithoutTableOrRoutineIsLeftToTheIop)
	{
		// The marker must still be in pc at the end: a result of 0 means the hook did nothing, and
		// the import stub carries on into the IOP's own module.
		psxRegs.pc = 0x1111;
		// Table address 0 is what irxImportTableAddr gives when it finds nothing, so it has to be
		// accepted here.
		EXPECT_EQ(R3000A::irxImportExec(0, 14), 0);
		PokeRam32(kExports, 0x41E00000);
		// The library name sits 12 bytes into the table, after the magic word and the version
		// fields.
		PokeString(kExports + 12, "stdio");
		EXPECT_EQ(R3000A::irxImportExec(kExports, 4), 0);
		// A file call on a path of another device is the IOP's own as well.
		PokeString(kExports + 12, "ioman");
		// Index 4 of ioman does have a host routine, open_HLE, so here it is the path in a0 that
		// makes the call fall through.
		PokeString(kStrings, "cdrom0:\\SYSTEM.CNF;1");
		psxRegs.GPR[4] = kStrings;
		EXPECT_EQ(R3000A::irxImportExec(kExports, 4), 0);
		EXPECT_EQ(psxRegs.pc, 0x1111u);
	}

	// ---- the function names ----

	TEST_F(IopBios, FunctionNamesComeFromTheTableWithFallbacks)
	{
		struct Row
		{
			const char* library;
			u16 index;
			const char* name;
		};
		// An unlisted index 0 or 2 falls back to "start" or "shutdown" even for an unknown
		// library; any other unlisted index gives an empty string, never null. Library names match
		// by exact case, as the two IOMAN rows show.
		const Row rows[] = {
			{"cdvdman", 4, "sceCdInit"},
			{"cdvdman", 114, "_sceCdRE"},
			{"cdvdman", 113, ""},
			{"ilink", 0, "sce1394SetupModule"}, // a listed name before the fallback
			{"ilink", 2, "sce1394ReleaseModule"},
			{"sysmem", 14, "Kprintf"},
			{"sysmem", 0, "start"},
			{"sysmem", 2, "shutdown"},
			{"sysmem", 1, ""},
			{"sysmem", 11, ""},
			{"ioman", 15, "dread"},
			{"ioman", 9, "ioctl"},
			{"iomanx", 15, ""}, // not a library of the table
			{"IOMAN", 15, ""},
			{"IOMAN", 0, "start"},
			{"unknown", 2, "shutdown"},
			{"vblank", 9, "ReleaseVblankHandler"},
			{"sifcmd", 29, "isceSifSendCmdIntr"},
			{"sifcmd", 65535, ""},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(std::string(row.library) + " " + std::to_string(row.index));
			const char* name = R3000A::irxImportFuncname(row.library, row.index);
			ASSERT_NE(name, nullptr);
			EXPECT_STREQ(name, row.name);
		}
	}

	// Every name of the list is found under its library and index, and the list holds 47 libraries and
	// 710 names.
	TEST_F(IopBios, EveryListedNameIsFound)
	{
		std::ifstream list(QUOREL_SOURCE_DIR "/wexlo/emu/IOP/IrxFunctionNames.txt");
		ASSERT_TRUE(list.good());
		std::string line;
		int libraries = 0, names = 0;
		std::map<std::string, int> counts;
		while (std::getline(list, line))
		{
			// The library name starts at column 3 and runs to the closing quote; the stated count
			// begins three characters after that quote. The runs follow "): " and are separated by
			// semicolons.
			const size_t quote = line.find('"', 3);
			ASSERT_NE(quote, std::string::npos) << line;
			const std::string library = line.substr(3, quote - 3);
			const int count = std::atoi(line.c_str() + quote + 3);
			libraries++;
			std::stringstream runs(line.substr(line.find("): ") + 3));
			std::string run;
			int found = 0;
			while (std::getline(runs, run, ';'))
			{
				std::stringstream words(run);
				std::string first;
				words >> first;
				// atoi stops at the first character that is no digit, so only the run's starting
				// index is taken. The names after it are numbered upwards from there.
				int index = std::atoi(first.c_str());
				std::string name;
				while (words >> name)
				{
					// Names are split at blanks, so the separating comma or the closing full stop
					// is still attached.
					while (!name.empty() && (name.back() == ',' || name.back() == '.'))
						name.pop_back();
					EXPECT_STREQ(R3000A::irxImportFuncname(library, static_cast<u16>(index)), name.c_str())
						<< library << " " << index;
					index++;
					found++;
				}
			}
			// The count written in the list guards against a name lost in parsing, which the
			// lookups alone would not notice.
			EXPECT_EQ(found, count) << library;
			names += found;
			counts[library] = found;
		}
		// Fixed totals: a name or library added to the list has to be counted here as well.
		EXPECT_EQ(libraries, 47);
		EXPECT_EQ(names, 710);
		EXPECT_EQ(counts["cdvdman"], 53);
		EXPECT_EQ(counts["ioman"], 28);
		EXPECT_EQ(counts["spucodec"], 1);
	}

	// The checked-in table is what the generator writes from the list; a list whose run holds fewer names
	// than it spans stops the generator before it writes anything.
	TEST(IrxFunctionNameGenerator, RegeneratesTheCheckedInTableAndRefusesABrokenList)
	{
		namespace fs = std::filesystem;
		// The process id keeps test processes running at the same time out of each other's folder.
		const fs::path dir = fs::temp_directory_path() / ("irx-names-" + std::to_string(::getpid()));
		fs::create_directories(dir);
		const std::string script = QUOREL_SOURCE_DIR "/scripts/gen-irx-function-names";
		const fs::path out = dir / "names.inc";
		// With one argument the script reads the list in the source tree; the second argument,
		// used further down, names another list.
		ASSERT_EQ(std::system(("python3 " + script + " " + out.string()).c_str()), 0);
		const auto read = [](const fs::path& path)
		{
			std::ifstream in(path, std::ios::binary);
			return std::string(std::istreambuf_iterator<char>(in), {});
		};
		const std::string checked_in = read(QUOREL_SOURCE_DIR "/wexlo/emu/IOP/IrxFunctionNames.inc");
		// read gives an empty string for a file it cannot open, so without this two missing files
		// would compare equal.
		ASSERT_FALSE(checked_in.empty());
		EXPECT_EQ(read(out), checked_in);

		std::string list = read(QUOREL_SOURCE_DIR "/wexlo/emu/IOP/IrxFunctionNames.txt");
		const size_t at = list.find("sceCdStandby, ");
		ASSERT_NE(at, std::string::npos);
		// Dropping one name leaves the run's stated span one longer than its names.
		list.erase(at, std::strlen("sceCdStandby, "));
		const fs::path broken = dir / "broken.txt";
		// The temporary stream is destroyed at the end of this statement, which flushes and closes
		// the file before the script opens it.
		std::ofstream(broken, std::ios::binary) << list;
		const fs::path refused = dir / "refused.inc";
		EXPECT_NE(
			std::system(("python3 " + script + " " + refused.string() + " " + broken.string() + " 2>/dev/null").c_str()), 0);
		EXPECT_FALSE(fs::exists(refused));
		fs::remove_all(dir);
	}

	// ---- the kernel's printf ----

	struct Printed
	{
		std::string text;
		u32 count;
	};

	// The format at kFormat, a1.. from `args` (the first three in registers, the rest on the stack).
	Printed Format(const std::string& format, const std::vector<u32>& args)
	{
		PokeString(kFormat, format);
		// Each argument goes into its stack slot, the registers' home slots included. Slot 0
		// belongs to the format in a0, so args[0] lands at kStack + 4 and args[3] at kStack + 16.
		for (size_t k = 0; k < args.size(); k++)
			PokeRam32(kStack + 4 * static_cast<u32>(k + 1), args[k]);
		char out[4096];
		// A non-zero fill, so that a missing terminator shows in the check of out[count].
		std::memset(out, 0x5A, sizeof(out));
		const u32 count = R3000A::sysmem::FormatKprintf(format, kStack, out);
		EXPECT_EQ(out[count], 0) << "a NUL after the count";
		return {std::string(out, count), count};
	}

	TEST_F(IopBios, KprintfConvertsAsTheKernelsPrintfDoes)
	{
		PokeString(kStrings, "hi");
		PokeString(kStrings + 16, "\x82\xA0");
		struct Row
		{
			const char* format;
			std::vector<u32> args;
			const char* text;
		};
		// Some of the less obvious rows: %c keeps the low byte, so 0x142 prints as 0x42, 'B'. %f
		// converts the integer word rather than reading its bits, and 16777217 is 2^24 + 1, which
		// a float rounds to 16777216. In "%5l3d" the digit after the l does not change the width
		// of 5.
		const Row rows[] = {
			{"%d\n", {0xFFFFFFFF}, "-1\n"},
			{"%ld\n", {0xFFFFFFFF}, "4294967295\n"},
			{"%lld\n", {0xFFFFFFFF}, "4294967295\n"},
			{"%llld|%d\n", {0xFFFFFFFF, 5}, "4294967295|5\n"}, // three l read 64 bits, no more
			{"%u %x %X %o %i\n", {0xFFFFFFFF, 0xBEEF, 0xBEEF, 8, 0x80000000}, "4294967295 beef BEEF 10 -2147483648\n"},
			{"%lx\n", {0x80000000}, "80000000\n"}, // zero-extended, not sign-extended
			{"%D %U %O\n", {0xFFFFFFFF, 0xFFFFFFFF, 8}, "4294967295 4294967295 10\n"},
			{"%08x|%5d|%.3d|%5.3d\n", {0xBEEF, 42, 7, 7}, "0000beef|   42|007|  007\n"},
			{"%p\n", {0x1234}, "0x1234\n"},
			{"%f\n", {3}, "3.000000\n"},
			{"%.2f\n", {16777217}, "16777216.00\n"},               // through float
			{"%.1e|%g\n", {3, 16777217}, "3.0e+00|1.67772e+07\n"}, // through double
			{"%c%c%3c\n", {'A', 0x142, 'C'}, "AB  C\n"},
			{"%lc%ls\n", {'Z', kStrings}, "Zhi\n"}, // narrow whatever the l
			{"%s|%5s|%.1s\n", {kStrings, kStrings, kStrings}, "hi|   hi|h\n"},
			{"%s\n", {kStrings + 16}, "\x82\xA0\n"},
			{"100%%\n", {}, "100%\n"},
			{"%y%d\n", {5}, "5\n"},       // unknown: nothing printed, no argument used
			{"%-5d %d\n", {9}, "5d 9\n"}, // the minus sign is the conversion
			{"%d %d %d %d %d\n", {1, 2, 3, 4, 5}, "1 2 3 4 5\n"},
			{"end %", {7}, "end "},
			{"%5l3d|\n", {7}, "    7|\n"},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.format);
			EXPECT_EQ(Format(row.format, row.args).text, row.text);
		}
	}

	TEST_F(IopBios, KprintfStaysInItsBufferWhateverTheSpecification)
	{
		const std::string long_width(4000, '9');
		struct Row
		{
			std::string format;
			std::vector<u32> args;
			u32 count;
			std::string head; // the output starts so
		};
		// The buffer holds 4,096 bytes, so 4,095 characters and the NUL. In the long
		// specifications the percent sign is not counted: of 4,096 ones all are consumed and "d"
		// is left, 1 character; of 5,000 nines 904 are left, and with the "d" that makes 905. In
		// the last row only the "1" of 123 still fits.
		const std::vector<Row> rows = {
			// Widths and precisions beyond the room are cut to it: the output fills the buffer.
			{"%" + long_width + "d|", {1}, 4095, "    "},
			{"%99999999999999999999d|", {1}, 4095, "    "},
			{"%.99999999999f", {3}, 4095, "3.000"},
			{"%." + long_width + "s", {kStrings}, 2, "hi"},
			{"%4000d%d\n", {1, 2}, 4002, "    "},
			// A specification of more than 4,095 characters: its 4,096th is the conversion, which prints
			// nothing; the rest is plain text.
			{"%" + std::string(4096, '1') + "d", {1}, 1, "d"},
			{"%" + std::string(5000, '9') + "d", {1}, 905, "999"},
			{std::string(5000, 'x'), {}, 4095, "xxxx"},
			{std::string(4094, 'x') + "%d", {123}, 4095, "xxxx"},
		};
		PokeString(kStrings, "hi");
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.format.substr(0, 40));
			const Printed printed = Format(row.format, row.args);
			EXPECT_EQ(printed.count, row.count);
			EXPECT_EQ(printed.text.substr(0, row.head.size()), row.head);
		}
		// A 70,000-byte guest string is cut at the room.
		std::memset(iopMem->Main + kStrings, 'a', 70000);
		iopMem->Main[kStrings + 70000] = 0;
		// "ab" takes two places, which leaves 4,093 for the string.
		const Printed cut = Format("ab%s", {kStrings});
		EXPECT_EQ(cut.count, 4095u);
		EXPECT_EQ(cut.text.substr(0, 6), "abaaaa");
	}

	// The console side: a stub reaching the routine through the interpreter, with the IOP console's source
	// on and off.
	TEST_F(IopBios, KprintfThroughAnImportStubPrintsOnlyWithTheSourceOn)
	{
		LoadRam(P::kCode, P::_ftext);
		// With Status at zero interrupts are disabled, so nothing can divert pc between the stub
		// and its return.
		psxRegs.CP0[IopCop0::Status] = 0;
		struct Row
		{
			const char* format;
			bool enabled;
			const char* line; // null: nothing printed
		};
		// The two bytes 82 A0 are one Shift-JIS character, which the console prints as UTF-8 (E3
		// 81 82). FormatKprintf by itself leaves such bytes as they are.
		const Row rows[] = {
			{"%d\n", true, "-1"},
			{"%ld\n", true, "4294967295"},
			{"%d\n", false, nullptr},
			{"\x82\xA0%d\n", true, "\xE3\x81\x82-1"},
		};
		const auto out = quorel::testing::RunWithLog(
			[&]
			{
				for (size_t i = 0; i < std::size(rows); i++)
				{
					// Marks where each row's output begins, so that the log can be cut up by row
					// afterwards.
					Console.WriteLn("@@ %zu", i);
					PokeString(kFormat, rows[i].format);
					ConsoleLogging.iopConsole.Enabled = rows[i].enabled;
					psxRegs.GPR[4] = kFormat;
					psxRegs.GPR[5] = 0xFFFFFFFF;
					psxRegs.GPR[6] = 6;
					psxRegs.GPR[7] = 7;
					psxRegs.GPR[29] = kStack;
					psxRegs.GPR[31] = P::kprintf_after;
					// A marker in v0: the call has to come back with it unchanged.
					psxRegs.GPR[2] = 0xCAFE;
					psxRegs.pc = P::kprintf_stub;
					RunIop(1);
					// The body runs in a child process, so a mismatch is reported by exit code: 10
					// + row for the return, 20 + row for the stack.
					if (psxRegs.pc != P::done || psxRegs.GPR[2] != 0xCAFE)
						return 10 + static_cast<int>(i);
					// The argument registers must be found in their home slots, a0 at sp and a3 at
					// sp + 12, since the conversions read their arguments from memory. This holds
					// for the row with the source off too.
					if (PeekRam32(kStack) != kFormat || PeekRam32(kStack + 4) != 0xFFFFFFFF || PeekRam32(kStack + 12) != 7)
						return 20 + static_cast<int>(i);
				}
				Console.WriteLn("@@ end");
				return 0;
			});
		ASSERT_EQ(out.exitCode, 0) << out.output;
		for (size_t i = 0; i < std::size(rows); i++)
		{
			SCOPED_TRACE(i);
			const std::string begin = "@@ " + std::to_string(i) + "\n";
			const size_t from = out.output.find(begin);
			ASSERT_NE(from, std::string::npos) << out.output;
			// For the last row this finds "@@ end", so every row's part has an end.
			const size_t to = out.output.find("@@ ", from + begin.size());
			const std::string part = out.output.substr(from + begin.size(), to - from - begin.size());
			if (rows[i].line)
				EXPECT_EQ(part, std::string(rows[i].line) + "\n");
			else
				EXPECT_EQ(part, "");
		}
	}

	TEST_F(IopBios, KprintfHandsTheConsoleAtMost1023Bytes)
	{
		const auto out = quorel::testing::RunWithLog(
			[&]
			{
				ConsoleLogging.iopConsole.Enabled = true;
				PokeString(kFormat, std::string(2000, 'y') + "\n");
				psxRegs.GPR[4] = kFormat;
				psxRegs.GPR[29] = kStack;
				R3000A::sysmem::Kprintf_HLE();
				// The first text is cut before its newline, which leaves the console line open;
				// this second call ends it, so that "@@ end" starts a line of its own.
				PokeString(kFormat, "\n");
				R3000A::sysmem::Kprintf_HLE();
				Console.WriteLn("@@ end");
				return 0;
			});
		ASSERT_EQ(out.exitCode, 0) << out.output;
		EXPECT_NE(out.output.find(std::string(1023, 'y') + "\n@@ end"), std::string::npos) << out.output.size();
		EXPECT_EQ(out.output.find(std::string(1024, 'y')), std::string::npos);
	}

	// ---- the loader's registrations ----

	struct Export
	{
		std::string name;
		u8 major, minor;
		std::vector<u32> functions; // ended by a zero word
	};

	void PutExport(u32 at, const Export& table)
	{
		// The clearing also ends the function list: a table given without functions reads a zero
		// word at offset 20. The name field is 8 bytes and holds no NUL when the name fills it.
		std::memset(iopMem->Main + at, 0, 0x100);
		iopMem->Main[at + 8] = table.minor;
		iopMem->Main[at + 9] = table.major;
		std::memcpy(iopMem->Main + at + 12, table.name.data(), std::min<size_t>(table.name.size(), 8));
		for (size_t n = 0; n < table.functions.size(); n++)
			PokeRam32(at + 20 + 4 * static_cast<u32>(n), table.functions[n]);
	}

	// Every registration reuses the same address, so what the database keeps must come from the
	// version and name, not from where the table lies. The result 0 leaves the call to the IOP's
	// own loader.
	void Register(const Export& table)
	{
		PutExport(kExports, table);
		psxRegs.GPR[4] = kExports;
		EXPECT_EQ(R3000A::loadcore::RegisterLibraryEntries_HLE(), 0);
	}
	void Release(const Export& table)
	{
		// Only the name and version pick the module to remove, so the callers pass no functions.
		PutExport(kExports, table);
		psxRegs.GPR[4] = kExports;
		EXPECT_EQ(R3000A::loadcore::ReleaseLibraryEntries_HLE(), 0);
	}

	// "module name major.minor: function@address ..." per module, in creation order.
	std::vector<std::string> Modules()
	{
		std::vector<std::string> out;
		R3000SymbolGuardian.Read(
			[&](const ccc::SymbolDatabase& database)
			{
				for (const ccc::Module& module : database.modules)
				{
					// Addresses come out in decimal: 0x1000 reads as 4096 in the expected strings.
					std::string line = module.name() + " " + std::to_string(module.version_major) + "." +
						std::to_string(module.version_minor) + (module.is_irx ? "" : " not irx") + ":";
					for (const ccc::Function& function : database.functions)
					{
						if (function.module_handle() == module.handle())
							line += " " + function.name() + "@" + std::to_string(function.address().value());
					}
					out.push_back(line);
				}
			});
		return out;
	}

	// A table whose ending zero word never comes is walked no further than the 16-bit export indexes.
	TEST_F(IopBios, AnExportTableWithoutItsEndStopsAtTheLastIndex)
	{
		PutExport(kExports, {"endless", 1, 1, {}});
		// Overwrites the zeroed words with non-zero ones, 100 more than there are indexes, so a
		// walk that went on would be counted. Indexes 0 to 65535 make 65,536 functions.
		for (u32 n = 0; n < 0x10000 + 100; n++)
			PokeRam32(kExports + 20 + 4 * n, 0x1000 + 4 * n);
		psxRegs.GPR[4] = kExports;
		EXPECT_EQ(R3000A::loadcore::RegisterLibraryEntries_HLE(), 0);
		size_t functions = 0;
		R3000SymbolGuardian.Read([&](const ccc::SymbolDatabase& database) { functions = database.functions.size(); });
		EXPECT_EQ(functions, 0x10000u);
	}

	TEST_F(IopBios, RegistrationKeepsTheNewestMinorOfEachMajor)
	{
		Register({"mylib", 1, 3, {0x1000, 0x1004, 0x1008, 0x100C, 0}});
		// mylib is not in the name table, so 0 and 2 get the fallback names and the others "unkn_"
		// with the index.
		const std::vector<std::string> first = {
			"mylib 1.3: mylib[00]::start@4096 mylib[01]::unkn_01@4100 mylib[02]::shutdown@4104 mylib[03]::unkn_03@4108"};
		EXPECT_EQ(Modules(), first);

		Register({"mylib", 1, 2, {0x2000, 0}});
		EXPECT_EQ(Modules(), first) << "an older minor changes nothing";
		Register({"mylib", 1, 3, {0x2000, 0}});
		EXPECT_EQ(Modules(), first) << "nor does the same one";

		// A newer minor replaces the module whole: version 1.4 exports two functions, and the four
		// of 1.3 are gone.
		Register({"mylib", 1, 4, {0x2000, 0x2004, 0}});
		EXPECT_EQ(Modules(), (std::vector<std::string>{"mylib 1.4: mylib[00]::start@8192 mylib[01]::unkn_01@8196"}));

		Register({"mylib", 2, 1, {0x3000, 0}});
		// 1.3 was replaced by 1.4, so there is nothing to release, and 2.1, with another major, is
		// untouched.
		Release({"mylib", 1, 3, {}});
		EXPECT_EQ(Modules().size(), 2u) << "release wants the same major and minor";
		Release({"mylib", 1, 4, {}});
		EXPECT_EQ(Modules(), (std::vector<std::string>{"mylib 2.1: mylib[00]::start@12288"}));
	}

	TEST_F(IopBios, ExportsAreNamedFromTheTableUntilTheFirstZero)
	{
		Register({"thbase", 1, 1, {0x100, 0x104, 0x108, 0x10C, 0x110, 0}});
		// The zero at index 1 ends the table, so the 0x208 behind it is never registered.
		Register({"sysmem", 1, 1, {0x200, 0, 0x208}});
		const std::vector<std::string> expected = {
			"thbase 1.1: thbase[00]::start@256 thbase[01]::unkn_01@260 thbase[02]::shutdown@264 "
			"thbase[03]::unkn_03@268 thbase[04]::CreateThread@272",
			"sysmem 1.1: sysmem[00]::start@512",
		};
		EXPECT_EQ(Modules(), expected);
	}

	TEST_F(IopBios, WithTheSettingOffNoSymbolsButTheBiosWordsStillSet)
	{
		EmuConfig.DebuggerAnalysis.GenerateSymbolsForIRXExports = false;
		PokeRam32(0x3F0, 0x5000);
		Register({"thbase", 1, 2, {0x100, 0x104, 0x108, 0x7000, 0}});
		EXPECT_TRUE(Modules().empty());
		// For minor 2 the offset 0x430 is added to the base, so the address is non-zero even if
		// the two words at 0x7000 are zero.
		EXPECT_NE(CurrentBiosInformation.iopThreadListAddr, 0u);
		// No loader magic lies below 0x5000, so the fallback applies: 0x5000 - 0x20 + 0x10 =
		// 0x4FF0.
		EXPECT_EQ(CurrentBiosInformation.iopModListAddr, 0x5000u - 0x20 + 0x10);
		// Release runs whatever the setting.
		EmuConfig.DebuggerAnalysis.GenerateSymbolsForIRXExports = true;
		// Registered with the setting on, so that the release has a module to remove.
		Register({"mylib", 1, 1, {0x100, 0}});
		EmuConfig.DebuggerAnalysis.GenerateSymbolsForIRXExports = false;
		Release({"mylib", 1, 1, {}});
		EXPECT_TRUE(Modules().empty());
	}

	TEST_F(IopBios, RegistrationNotesTheIopThreadAndModuleLists)
	{
		// Export 3 of thbase points at two words whose halves make the thread list's base.
		constexpr u32 kThreadWords = 0x7000;
		// The base is put together from the low halves: 0x0001 shifted up by 16 plus 0x2340 gives
		// 0x12340. The 0xFFFF in the second word must be ignored.
		PokeRam32(kThreadWords, 0x0001);
		PokeRam32(kThreadWords + 4, 0xFFFF2340);
		struct Row
		{
			u8 minor;
			u32 thread_list;
		};
		// The minor version picks the offset of the list: 0x42C gives 0x1276C, 0x430 gives
		// 0x12770.
		for (const Row& row : {Row{1, 0x12340 + 0x42C}, Row{2, 0x12340 + 0x430}})
		{
			SCOPED_TRACE(row.minor);
			// Cleared for each row, so that an address left by the previous one cannot pass for
			// this one's.
			CurrentBiosInformation = {};
			Register({"thbase", 1, row.minor, {0x100, 0x104, 0x108, kThreadWords, 0}});
			EXPECT_EQ(CurrentBiosInformation.iopThreadListAddr, row.thread_list);
		}
		// Another library leaves word 1 alone, and a name that only begins with thbase is another.
		Register({"thbasex", 1, 1, {0x100, 0x104, 0x108, kThreadWords, 0}});
		EXPECT_EQ(CurrentBiosInformation.iopThreadListAddr, 0x12340u + 0x430);

		// The loader core's magic 19 words below the address at 0x3F0 is found; 20 words below is not.
		constexpr u32 x = 0x6000;
		PokeRam32(0x3F0, x);
		// Both words must match, and the address returned is that of the first: x - 76, which is
		// 0x5FB4.
		PokeRam32(x - 76, 0x49497350);
		PokeRam32(x - 72, 0x64616F6C);
		EXPECT_EQ(R3000A::irxFindLoadcore(x), x - 76);
		// The module list is looked up again at every registration, whatever the library. Here it
		// becomes 0x5FB4 + 0x18 + 0x10 = 0x5FDC.
		Register({"mylib", 1, 1, {0}});
		EXPECT_EQ(CurrentBiosInformation.iopModListAddr, x - 76 + 0x18 + 0x10);

		PokeRam32(x - 76, 0);
		PokeRam32(x - 72, 0);
		PokeRam32(x - 80, 0x49497350);
		PokeRam32(x - 76, 0x64616F6C);
		EXPECT_EQ(R3000A::irxFindLoadcore(x), 0u);
		Register({"mylib", 1, 2, {0}});
		// With the magic out of reach the address is worked out from x itself: 0x6000 - 0x20 +
		// 0x10 = 0x5FF0.
		EXPECT_EQ(CurrentBiosInformation.iopModListAddr, x - 0x20 + 0x10);
	}

	// ---- the logging hooks ----

	TEST_F(IopBios, TheLoggingHooksNameTheInterruptAndRpc)
	{
		const auto out = quorel::testing::RunWithLog(
			[&]
			{
				PokeRam32(kExports, 0x41E00000);
				PokeString(kExports + 12, "intrman");
				psxRegs.GPR[6] = 0xABC0;
				// 2 and 45 have names, 63 is still in range but unnamed and prints its number in
				// hexadecimal, and 64 is the first one out of range.
				for (const u32 interrupt : {2u, 45u, 63u, 64u})
				{
					psxRegs.GPR[4] = interrupt;
					// The hook only logs; its 0 still lets the IOP register the handler itself.
					if (R3000A::irxImportExec(kExports, 4) != 0)
						return 1;
				}
				psxRegs.GPR[4] = 2;
				R3000A::irxImportExec(kExports, 5); // another function: no line
				PokeString(kExports + 12, "sifcmd");
				psxRegs.GPR[5] = 0x80000A01;
				if (R3000A::irxImportExec(kExports, 17) != 0)
					return 2;
				return 0;
			});
		ASSERT_EQ(out.exitCode, 0) << out.output;
		// Searched for as one piece, so an extra line from the call with index 5 would break the
		// match as surely as a missing one.
		const std::string expected = "RegisterIntrHandler: intr INT_CDROM, handler abc0\n"
									 "RegisterIntrHandler: intr INT_dmaSIO2o, handler abc0\n"
									 "RegisterIntrHandler: intr INT_3F, handler abc0\n"
									 "RegisterIntrHandler: intr UNKNOWN (64), handler abc0\n"
									 "sifcmd sceSifRegisterRpc: rpc_id 80000a01\n";
		EXPECT_NE(out.output.find(expected), std::string::npos) << out.output;
	}
} // namespace
