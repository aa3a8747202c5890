// The symbol importer: the nocash symbol file and its path beside the disc image, the choice of sources
// to clear, the extra files' conditions, the run condition, the worker's wait for the executable and its
// interruption, and a whole analysis of the cross-compiled executable with every kind of extra file into
// the EE's guardian.
#include "golden_text.h"
#include "sndll_writer.h"

#include "tests/support/subprocess.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/config_test_support.h"

#include "ccc/elf.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/debugger/DebugInterface.h"
#include "wexlo/debugger/SymbolGuardian.h"
#include "wexlo/debugger/SymbolImporter.h"
#include "wexlo/emu/CDVD/CDVDsources.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace
{
	using Options = WexloConfig::DebugAnalysisOptions;
	using quorel::testing::LogCapture;
	using quorel::testing::TempDir;

	// The longest that a test waits for the worker or for a call that stops it. Waits end as soon
	// as their condition holds, so the full minute passes only in a failing test.
	constexpr auto kBound = std::chrono::seconds(60);

	void WriteText(const std::filesystem::path& path, const std::string& text)
	{
		// Binary mode keeps the line ends just as a test writes them. The stream closes on return,
		// so the importer finds the complete text.
		std::ofstream out(path, std::ios::binary);
		out << text;
	}

	void WriteBytes(const std::filesystem::path& path, const std::vector<u8>& bytes)
	{
		std::ofstream out(path, std::ios::binary);
		out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
	}

	std::vector<u8> ReadBytes(const std::string& path)
	{
		const std::string text = ccc::test::read_file(path);
		return std::vector<u8>(text.begin(), text.end());
	}

	// A handle that names no source gives "none", so a symbol without one still shows up in a
	// dump.
	std::string SourceName(const ccc::SymbolDatabase& database, ccc::SymbolSourceHandle handle)
	{
		const ccc::SymbolSource* source = database.symbol_sources.symbol_from_handle(handle);
		return source ? source->name() : "none";
	}

	std::string Hex(u32 value)
	{
		char text[16];
		std::snprintf(text, sizeof(text), "0x%x", value);
		return text;
	}

	// One line per symbol: what the importer decides (kind, name, address, size, type, source, module).
	std::string Dump(const ccc::SymbolDatabase& database)
	{
		std::string out;
		// Ends the line of each symbol. The module lookup gives null for a symbol that belongs to
		// no module, and the line then has no module part.
		auto tail = [&](const ccc::Symbol& symbol)
		{
			out += " source '" + SourceName(database, symbol.source()) + "'";
			if (const ccc::Module* module = database.modules.symbol_from_handle(symbol.module_handle()))
				out += " module '" + module->name() + "'";
			out += "\n";
		};
		// A std::function because it calls itself for the element type of an array, which a lambda
		// held in an auto variable can't do by its own name.
		std::function<std::string(const ccc::ast::Node&)> node_text = [&](const ccc::ast::Node& node) -> std::string
		{
			const std::string bytes = " bytes " + std::to_string(node.computed_size_bytes);
			switch (node.descriptor)
			{
				case ccc::ast::BUILTIN:
					return "built-in class " + std::to_string(static_cast<int>(node.as<ccc::ast::BuiltIn>().bclass)) + bytes;
				case ccc::ast::ARRAY:
				{
					const ccc::ast::Array& array = node.as<ccc::ast::Array>();
					return "array of " + std::to_string(array.element_count) + bytes + " (" + node_text(*array.element_type) +
						")";
				}
				// Gives only the name of the type referred to and doesn't go into it. A handle
				// that leads to no data type shows as '?'.
				case ccc::ast::TYPE_NAME:
				{
					const ccc::DataType* named =
						database.data_types.symbol_from_handle(node.as<ccc::ast::TypeName>().data_type_handle);
					return "type name '" + (named ? named->name() : std::string("?")) + "'" + bytes;
				}
				default: return "node " + std::to_string(node.descriptor) + bytes;
			}
		};
		auto type = [&](const ccc::Symbol& symbol) -> std::string
		{ return symbol.type() ? " type " + node_text(*symbol.type()) : ""; };
		// Sources are listed even when no symbol uses them, so a dump also shows a source that was
		// created for nothing.
		for (const ccc::SymbolSource& source : database.symbol_sources)
			out += "source '" + source.name() + "'\n";
		for (const ccc::Module& module : database.modules)
		{
			out += "module '" + module.name() + "'";
			tail(module);
		}
		for (const ccc::DataType& data_type : database.data_types)
		{
			out += "data type '" + data_type.name() + "'" + type(data_type);
			tail(data_type);
		}
		for (const ccc::Function& function : database.functions)
		{
			// Only tells whether there is a hash. Its value depends on the code of the executable
			// and is checked separately in the test of the whole analysis.
			out += "function '" + function.name() + "' at " + Hex(function.address().value()) + " size " +
				std::to_string(function.size()) + (function.original_hash() != 0 ? " hashed" : "");
			tail(function);
		}
		for (const ccc::GlobalVariable& global : database.global_variables)
		{
			out += "global '" + global.name() + "' at " + Hex(global.address().value()) + type(global);
			tail(global);
		}
		for (const ccc::Label& label : database.labels)
		{
			out += "label '" + label.name() + "' at " + Hex(label.address().value());
			tail(label);
		}
		return out;
	}

	// The text is built under the guardian's read lock, so it shows one state of the database even
	// while a worker is writing.
	std::string DumpGuardian(SymbolGuardian& guardian)
	{
		std::string out;
		guardian.Read([&](const ccc::SymbolDatabase& database) { out = Dump(database); });
		return out;
	}

	// Waits, within the tests' bound, until the guardian's database satisfies the predicate.
	bool WaitFor(SymbolGuardian& guardian, const std::function<bool(const ccc::SymbolDatabase&)>& predicate)
	{
		const auto deadline = std::chrono::steady_clock::now() + kBound;
		while (std::chrono::steady_clock::now() < deadline)
		{
			bool done = false;
			// The lock is held only for the predicate and not during the sleep below, so the
			// worker gets its chance to merge. The predicate runs under that lock and should only
			// look at the database it is given.
			guardian.Read([&](const ccc::SymbolDatabase& database) { done = predicate(database); });
			if (done)
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return false;
	}

	bool HasSource(const ccc::SymbolDatabase& database, const std::string& name)
	{
		for (const ccc::SymbolSource& source : database.symbol_sources)
			if (source.name() == name)
				return true;
		return false;
	}

	// The database as Reset leaves it: the built-in types alone.
	std::string BuiltInsOnly()
	{
		// A guardian and an importer of its own, so the text to compare with doesn't depend on the
		// EE's global pair. The importer is declared after the guardian it works on and is
		// therefore destroyed before it.
		SymbolGuardian guardian;
		SymbolImporter importer(guardian);
		importer.Reset();
		return DumpGuardian(guardian);
	}

	// ---------------------------------------------------------------------------------------------

	TEST(SymbolImporter, ResetLeavesTheBuiltInTypesInTheirOrder)
	{
		SymbolGuardian guardian;
		guardian.ReadWrite(
			[](ccc::SymbolDatabase& database) {
				// Something for Reset to remove; the check below that there are no functions
				// depends on it.
				ASSERT_TRUE(
					database.functions.create_symbol("stale", 0x100000, *database.get_symbol_source("Old"), nullptr).success());
			});
		SymbolImporter importer(guardian);
		importer.Reset();

		std::vector<std::string> names;
		std::map<std::string, s32> sizes;
		guardian.Read(
			[&](const ccc::SymbolDatabase& database)
			{
				EXPECT_EQ(database.functions.size(), 0);
				for (const ccc::DataType& data_type : database.data_types)
				{
					names.push_back(data_type.name());
					sizes[data_type.name()] = data_type.type()->computed_size_bytes;
					EXPECT_EQ(data_type.type()->descriptor, ccc::ast::BUILTIN);
					EXPECT_EQ(data_type.type()->name, data_type.name());
					EXPECT_EQ(SourceName(database, data_type.source()), "Built-In");
				}
			});
		// These 28 types and their one source "Built-In" are the 29 symbols that the test of the
		// whole analysis subtracts from its count. A type added here changes that number too.
		const std::vector<std::string> expected = {"char", "signed char", "unsigned char", "short", "unsigned short", "int",
			"unsigned int", "unsigned", "long", "unsigned long", "long long", "unsigned long long", "bool", "float", "double",
			"void", "s8", "u8", "s16", "u16", "s32", "u32", "s64", "u64", "s128", "u128", "f32", "f64"};
		EXPECT_EQ(names, expected);
		EXPECT_EQ(sizes["long"], 8);
		EXPECT_EQ(sizes["unsigned long"], 8);
		EXPECT_EQ(sizes["u128"], 16);
		// void has a type node like the others, with size 0; the loop above reads the node of
		// every data type without checking for null.
		EXPECT_EQ(sizes["void"], 0);
	}

	// The nocash format, read once without and once with a base address: the skip test is made before
	// the base is added.
	TEST(SymbolImporter, NocashLinesDeclareFunctionsLabelsAndData)
	{
		TempDir dir;
		// Numbers are hexadecimal, so "main,40" is a function of 64 bytes. A size of 1 makes a
		// label instead, which is why main appears once as a function and once as a label; a name
		// without a size, like loop, is a label as well. The line for address 0, the one that
		// isn't a number and the one without a name declare nothing.
		WriteText(dir / "game.sym",
			"00000000 0\n"
			"00100000 main,40\n"
			"00100000 main,1\n"
			"00100000 loop\n"
			"00200000 .wrd:0010\n"
			"00200000 .dbl:0004\n"
			"00200000 .xyz:0010\n"
			"00200004 .BYT:0002\r\n"
			"00200008 .asc\n"
			"0020000c .byt:-001\n"
			"00000010 f,8\n"
			"zzzz\n"
			"00300000\n");
		// A data line gives its size in bytes. ".wrd:0010" is 16 bytes of 2-byte elements, so an
		// array of 8, while ".dbl:0004" holds just one 4-byte element and gets the plain type
		// without an array. The kind may be in capitals, and the carriage return after ".BYT:0002"
		// doesn't end up in the name. An unknown kind, a missing size and a negative size each
		// declare nothing. The symbol is named after its whole line.
		const std::string expected_at_0 =
			"source 'Nocash Symbols'\n"
			"function 'main' at 0x100000 size 64 source 'Nocash Symbols'\n"
			"function 'f' at 0x10 size 8 source 'Nocash Symbols'\n"
			"global '00200000 .wrd:0010' at 0x200000 type array of 8 bytes 16 (built-in class 5 bytes 2) source 'Nocash Symbols'\n"
			"global '00200000 .dbl:0004' at 0x200000 type built-in class 7 bytes 4 source 'Nocash Symbols'\n"
			"global '00200004 .BYT:0002' at 0x200004 type array of 2 bytes 2 (built-in class 1 bytes 1) source 'Nocash Symbols'\n"
			"label 'main' at 0x100000 source 'Nocash Symbols'\n"
			"label 'loop' at 0x100000 source 'Nocash Symbols'\n";
		// Only the addresses move. The data symbols keep the names made from their lines, so
		// '00200000 .wrd:0010' is now at 0x201000. The skipped first line would show up as a
		// symbol at 0x1000 if the base were added before the test.
		const std::string expected_at_1000 =
			"source 'Nocash Symbols'\n"
			"function 'main' at 0x101000 size 64 source 'Nocash Symbols'\n"
			"function 'f' at 0x1010 size 8 source 'Nocash Symbols'\n"
			"global '00200000 .wrd:0010' at 0x201000 type array of 8 bytes 16 (built-in class 5 bytes 2) source 'Nocash Symbols'\n"
			"global '00200000 .dbl:0004' at 0x201000 type built-in class 7 bytes 4 source 'Nocash Symbols'\n"
			"global '00200004 .BYT:0002' at 0x201004 type array of 2 bytes 2 (built-in class 1 bytes 1) source 'Nocash Symbols'\n"
			"label 'main' at 0x101000 source 'Nocash Symbols'\n"
			"label 'loop' at 0x101000 source 'Nocash Symbols'\n";
		for (const auto& [base, expected] : {std::pair<u32, std::string>{0, expected_at_0}, {0x1000, expected_at_1000}})
		{
			SCOPED_TRACE(base);
			ccc::SymbolDatabase database;
			// The map of built-in types is empty here, so element types are written as plain
			// built-in nodes. The next test passes a filled map and gets type names instead.
			ccc::Result<bool> imported = SymbolImporter::ImportNocashSymbols(database, (dir / "game.sym").string(), base, {});
			ASSERT_TRUE(imported.success()) << imported.error().message;
			EXPECT_TRUE(*imported);
			EXPECT_EQ(Dump(database), expected);
		}
	}

	// Element types name the built-in data types once the map holds them; a missing file is no error.
	TEST(SymbolImporter, NocashElementTypesUseTheBuiltInTypesAndAMissingFileIsNoError)
	{
		TempDir dir;
		// Four bytes of 4-byte elements make a scalar and eight make an array of 8 / 4 = 2, so
		// both ways of building the type are covered.
		WriteText(dir / "game.sym", "00200000 .dbl:0004\n00200010 .dbl:0008\n");
		SymbolGuardian guardian;
		SymbolImporter importer(guardian);
		importer.Reset();
		guardian.ReadWrite(
			[&](ccc::SymbolDatabase& database)
			{
				SymbolImporter::BuiltInTypes builtins;
				// Handles and not pointers, because the imported types refer to their data type by
				// handle.
				for (const ccc::DataType& data_type : database.data_types)
					builtins.emplace(data_type.name(), data_type.handle());
				ccc::Result<bool> imported =
					SymbolImporter::ImportNocashSymbols(database, (dir / "game.sym").string(), 0, builtins);
				ASSERT_TRUE(imported.success());
				std::vector<const ccc::GlobalVariable*> globals;
				for (const ccc::GlobalVariable& global : database.global_variables)
					globals.push_back(&global);
				ASSERT_EQ(globals.size(), 2u);
				const ccc::ast::Node* scalar = globals[0]->type();
				ASSERT_EQ(scalar->descriptor, ccc::ast::TYPE_NAME);
				EXPECT_EQ(scalar->as<ccc::ast::TypeName>().data_type_handle, builtins.at("u32"));
				// The size is already filled in on the type name itself, so a reader doesn't have
				// to look up u32 to learn it.
				EXPECT_EQ(scalar->computed_size_bytes, 4);
				const ccc::ast::Array& array = globals[1]->type()->as<ccc::ast::Array>();
				EXPECT_EQ(array.element_count, 2);
				EXPECT_EQ(array.element_type->as<ccc::ast::TypeName>().data_type_handle, builtins.at("u32"));

				// The result has two layers: success says that nothing went wrong, and the value
				// says whether there was a file to read.
				ccc::Result<bool> missing =
					SymbolImporter::ImportNocashSymbols(database, (dir / "none.sym").string(), 0, builtins);
				ASSERT_TRUE(missing.success());
				EXPECT_FALSE(*missing);
			});
	}

	// A line longer than the reader's buffer is read as several lines, never past them.
	TEST(SymbolImporter, NocashLongLinesAreReadInPieces)
	{
		TempDir dir;
		// The line has 8 + 1 + 300 = 309 characters. The reader takes 255 of them first, which
		// leaves 54: eight for an address and 46 for a name, with no blank needed between the two.
		// The line after it must come out whole, which shows that the reader finds its place again
		// at the line end.
		const std::string long_name(300, 'a');
		WriteText(dir / "long.sym", "00100000 " + long_name + "\n00100010 after\n");
		ccc::SymbolDatabase database;
		ASSERT_TRUE(SymbolImporter::ImportNocashSymbols(database, (dir / "long.sym").string(), 0, {}).success());
		std::vector<std::string> labels;
		for (const ccc::Label& label : database.labels)
			labels.push_back(label.name() + "@" + Hex(label.address().value()));
		// The first 255 characters make one line, whose name is the 246 after the address and blank. The
		// other 54 are a line of their own: its first eight letters read as the address.
		EXPECT_EQ(labels,
			(std::vector<std::string>{
				std::string(246, 'a') + "@0x100000", std::string(46, 'a') + "@0xaaaaaaaa", "after@0x100010"}));
	}

	// The worker tests below rely on this rule: they set game.iso as the disc image and put their
	// symbol file at game.sym in the same folder.
	TEST(SymbolImporter, TheNocashPathReplacesTheImagesExtension)
	{
		const std::pair<const char*, const char*> cases[] = {
			{"/games/a.b/game.iso", "/games/a.b/game.sym"},
			{"/games/a.b/game", "/games/a.b/game.sym"}, // not /games/a.sym: the dot of a folder is no extension
			{"/games/game", "/games/game.sym"},
		};
		for (const auto& [image, nocash] : cases)
			EXPECT_EQ(SymbolImporter::NocashPathForDiscImage(image), nocash) << image;
	}

	TEST(SymbolImporter, SourcesClearedByDefaultAndByTheUsersChoice)
	{
		// Names are compared with their case, so "function scanner" isn't the scanner's source.
		// "Built-In" stays by default because Reset has just put the types there that the import
		// refers to.
		const std::pair<const char*, bool> defaults[] = {
			{"ELF Symbol Table", true},
			{"MIPS Debug Symbol Table", true},
			{"Symbol Table Importer", true},
			{"ELF Section Headers", true},
			{"Function Scanner", true},
			{"Nocash Symbols", true},
			{"function scanner", false},
			{"Built-In", false},
			{"User Defined", false},
		};
		for (const auto& [name, clear] : defaults)
			EXPECT_EQ(SymbolImporter::ShouldClearSymbolsFromSourceByDefault(name), clear) << name;

		struct Case
		{
			const char* what;
			bool automatic;
			std::vector<WexloConfig::DebugSymbolSource> sources;
			std::vector<std::string> survivors;
		};
		// In the row of overrides, "Built-In" goes and "ELF Symbol Table" stays because the list
		// says so. The other two aren't listed and follow the defaults: "Nocash Symbols" goes and
		// "User Defined" stays.
		const Case cases[] = {
			{"defaults", false, {}, {"Built-In", "User Defined"}},
			{"overrides", false, {{"Built-In", true}, {"ELF Symbol Table", false}}, {"ELF Symbol Table", "User Defined"}},
			{"the last entry wins", false,
				{{"User Defined", true}, {"User Defined", false}, {"Nocash Symbols", false}, {"Nocash Symbols", true}},
				{"Built-In", "User Defined"}},
			{"automatic selection ignores the list", true, {{"Built-In", true}, {"ELF Symbol Table", false}},
				{"Built-In", "User Defined"}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			ccc::SymbolDatabase database;
			u32 address = 0x100000;
			// Each label is named after its own source, so the names that remain read directly as
			// the list of sources that were kept.
			for (const char* source : {"Built-In", "ELF Symbol Table", "Nocash Symbols", "User Defined"})
				ASSERT_TRUE(
					database.labels.create_symbol(source, address += 4, *database.get_symbol_source(source), nullptr).success());
			Options options;
			options.AutomaticallySelectSymbolsToClear = c.automatic;
			options.SymbolSources = c.sources;
			SymbolImporter::ClearExistingSymbols(database, options);
			std::vector<std::string> survivors;
			for (const ccc::Label& label : database.labels)
				survivors.push_back(label.name());
			EXPECT_EQ(survivors, c.survivors);
		}
	}

	TEST(SymbolImporter, ExtraFilesAreSkippedByTheirConditionsOrMissing)
	{
		TempDir dir;
		// Extra files given by a relative name are looked up in this folder; the absolute path of
		// missing.elf below is used as it is.
		EmuFolders::GameSettings = dir.path().string();
		WriteText(dir / "kept.sym", "00100000 kept,8\n");
		WriteText(dir / "zero.sym", "00100000 zero,8\n");
		WriteText(dir / "broken.sym", "00100000 broken,8\n");
		WriteText(dir / "badbase.sym", "00000010 badbase,8\n");

		Options options;
		// Each entry is a path, a base address expression and a condition. An empty condition lets
		// the file in, and an empty base counts as 0. A condition that can't be evaluated keeps
		// its file out, while a base that can't be evaluated only logs an error and the file is
		// still imported at base 0, which puts badbase at 0x10.
		options.ExtraSymbolFiles = {
			{"kept.sym", "", "1"},
			{"zero.sym", "", "0"},
			{"broken.sym", "", "1 +"},
			{"badbase.sym", "nosuchsymbol", ""},
			{"missing.sym", "", ""},
			{(dir / "missing.elf").string(), "", ""},
		};
		ccc::SymbolDatabase database;
		LogCapture log;
		SymbolImporter::ImportExtraSymbols(database, options, {}, 0, {}, nullptr);
		const std::string text = log.text();

		std::vector<std::string> functions;
		for (const ccc::Function& function : database.functions)
			functions.push_back(function.name() + "@" + Hex(function.address().value()));
		EXPECT_EQ(functions, (std::vector<std::string>{"kept@0x100000", "badbase@0x10"}));

		const std::string root = dir.path().string();
		// A condition that is simply false is no error, so the log must not mention that file at
		// all.
		EXPECT_EQ(text.find("zero.sym"), std::string::npos) << text;
		EXPECT_NE(text.find("Failed to evaluate condition expression '1 +' while importing extra symbol file '" + root +
					  "/broken.sym': "),
			std::string::npos)
			<< text;
		EXPECT_NE(text.find("Failed to evaluate base address expression 'nosuchsymbol' while importing extra symbol file '" +
					  root + "/badbase.sym': Invalid symbol \"nosuchsymbol\"."),
			std::string::npos)
			<< text;
		EXPECT_NE(text.find("Cannot open symbol file '" + root + "/missing.sym'."), std::string::npos) << text;
		EXPECT_NE(text.find("Failed to read extra symbol file '" + root + "/missing.elf'."), std::string::npos) << text;
	}

	// ---------------------------------------------------------------------------------------------
	// The worker, over the EE's guardian as the VM manager drives it.

	class SymbolWorker : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// An analysis starts only with a valid VM. One of the tests sets the state to
			// Shutdown, so it has to be set again before each test.
			VMManager::Internal::StoreState(VMState::Running);
			// Only the path matters: it decides where the importer looks for the nocash file,
			// game.sym beside it.
			CDVDsys_SetFile(CDVD_SourceType::Iso, (m_dir / "game.iso").string());
			EmuFolders::GameSettings = (m_dir / "gamesettings").string();
			std::filesystem::create_directories(EmuFolders::GameSettings);
			m_elf = ReadBytes(DEBUGGER_IMPORT_ELF);
		}

		// Stops the worker while m_dir still exists, since the folder goes only when the fixture
		// is destroyed. It also brings the EE's global guardian back to the built-in types for the
		// next test.
		void TearDown() override { R5900SymbolImporter.Reset(); }

		// The source comes from the executable's own debug symbols, so the guardian has it only
		// once the worker has merged its result.
		static bool Merged(const ccc::SymbolDatabase& database) { return HasSource(database, "MIPS Debug Symbol Table"); }

		// Nothing but the built-ins for a while, as seen from outside the worker.
		bool StaysBuiltInsOnly()
		{
			const std::string builtins = BuiltInsOnly();
			// Forty looks 5 ms apart cover about 200 ms. A worker that merges later than that
			// wouldn't be noticed, so a pass means that nothing was merged in this time.
			for (int i = 0; i < 40; i++)
			{
				if (DumpGuardian(R5900SymbolGuardian) != builtins)
					return false;
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			}
			return true;
		}

		// A scan from memory that never reads it: its custom range fails to evaluate.
		static Options WaitingOptions()
		{
			Options options;
			// With this mode the last argument of AnalyseElf decides whether the worker waits for
			// OnElfLoadedInMemory. The tests call it both ways.
			options.FunctionScanMode = WexloConfig::DebugFunctionScanMode_ScanMemory;
			options.CustomFunctionScanRange = true;
			options.FunctionScanStartAddress = "nosuchsymbol";
			return options;
		}

		TempDir m_dir;
		std::vector<u8> m_elf;
	};

	TEST_F(SymbolWorker, TheRunConditionDecidesWhetherAChangedElfIsAnalysed)
	{
		// No debugger is open in this program, so the middle condition behaves like Never.
		const std::pair<WexloConfig::DebugAnalysisCondition, bool> rows[] = {
			{WexloConfig::DebugAnalysisCondition_Never, false},
			{WexloConfig::DebugAnalysisCondition_IfDebuggerIsOpen, false},
			{WexloConfig::DebugAnalysisCondition_Always, true},
		};
		for (const auto& [condition, analysed] : rows)
		{
			SCOPED_TRACE(condition);
			// Put in before every row, because OnElfChanged has to clear the old symbols even when
			// the condition rules out an analysis. StaysBuiltInsOnly would fail if this function
			// were still there.
			R5900SymbolGuardian.ReadWrite(
				[](ccc::SymbolDatabase& database) {
					ASSERT_TRUE(database.functions.create_symbol("stale", 0x100000, *database.get_symbol_source("Old"), nullptr)
									.success());
				});
			EmuConfig.DebuggerAnalysis = Options();
			EmuConfig.DebuggerAnalysis.RunCondition = condition;
			R5900SymbolImporter.OnElfChanged(m_elf, "import.elf");
			if (analysed)
				EXPECT_TRUE(WaitFor(R5900SymbolGuardian, Merged));
			else
				EXPECT_TRUE(StaysBuiltInsOnly());
			// Stops the row's worker before the next row writes to the guardian and to EmuConfig.
			R5900SymbolImporter.Reset();
		}
	}

	TEST_F(SymbolWorker, NothingIsAnalysedWithoutAValidVM)
	{
		// Brings the guardian to the built-in types while the VM is still valid, so that whatever
		// differs from them later can only come from AnalyseElf.
		R5900SymbolImporter.Reset();
		VMManager::Internal::StoreState(VMState::Shutdown);
		R5900SymbolImporter.AnalyseElf(m_elf, "import.elf", Options(), false);
		EXPECT_TRUE(StaysBuiltInsOnly());
	}

	TEST_F(SymbolWorker, AScanFromMemoryWaitsUntilTheElfIsInMemory)
	{
		R5900SymbolImporter.Reset();
		R5900SymbolImporter.AnalyseElf(m_elf, "import.elf", WaitingOptions(), true);
		EXPECT_TRUE(StaysBuiltInsOnly());
		// The signal that the worker is waiting for. Only after it may the symbols of the
		// executable show up in the guardian.
		R5900SymbolImporter.OnElfLoadedInMemory();
		EXPECT_TRUE(WaitFor(R5900SymbolGuardian, Merged));

		// Without the wait asked for, it merges at once.
		R5900SymbolImporter.Reset();
		R5900SymbolImporter.AnalyseElf(m_elf, "import.elf", WaitingOptions(), false);
		EXPECT_TRUE(WaitFor(R5900SymbolGuardian, Merged));
	}

	TEST_F(SymbolWorker, ResetWakesAndJoinsAWaitingWorker)
	{
		R5900SymbolImporter.Reset();
		R5900SymbolImporter.AnalyseElf(m_elf, "import.elf", WaitingOptions(), true);
		std::future<void> reset = std::async(std::launch::async, [] { R5900SymbolImporter.Reset(); });
		ASSERT_EQ(reset.wait_for(kBound), std::future_status::ready);
		// The worker was stopped before it merged, so the guardian must hold no symbol of the
		// executable.
		EXPECT_EQ(DumpGuardian(R5900SymbolGuardian), BuiltInsOnly());
		// The next analysis runs as if none had been stopped.
		R5900SymbolImporter.AnalyseElf(m_elf, "import.elf", Options(), true);
		EXPECT_TRUE(WaitFor(R5900SymbolGuardian, Merged));
	}

	// The disc's symbol file is a pipe here, so the worker is held inside the import until the test
	// closes it; a new analysis stops it meanwhile (of a file that does not parse, so it touches nothing).
	TEST_F(SymbolWorker, AnInterruptDuringTheImportLeavesTheDatabaseAsResetLeftIt)
	{
		const std::string pipe = (m_dir / "game.sym").string();
		ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
		R5900SymbolImporter.Reset();
		// Reads the disc's symbol file on the worker, which therefore blocks on the pipe while
		// this thread goes on.
		R5900SymbolImporter.AnalyseElf(m_elf, "import.elf", Options(), false);

		FILE* writer = std::fopen(pipe.c_str(), "w"); // returns once the worker has opened it
		ASSERT_NE(writer, nullptr);
		// The worker sees the end of the file only when the pipe is closed below, so it stays in
		// the import whatever it has read so far. The function from this line must not reach the
		// guardian.
		std::fputs("00100000 from_the_pipe,8\n", writer);
		// This has to run on another thread. AnalyseElf waits for the old worker to end, the
		// worker waits for the end of the pipe, and the pipe is closed further down on this
		// thread; called directly, it would not return.
		std::future<void> stop = std::async(std::launch::async,
			[] {
				R5900SymbolImporter.AnalyseElf({1, 2, 3}, "bad.elf", Options(), false);
			});
		// Gives the other thread time to ask the worker to stop. If the pipe were closed before
		// that, the worker could finish the import and merge it, and the comparison below would
		// fail.
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		std::fclose(writer);
		ASSERT_EQ(stop.wait_for(kBound), std::future_status::ready);

		EXPECT_EQ(DumpGuardian(R5900SymbolGuardian), BuiltInsOnly());
	}

	// The EE's importer is destroyed at exit with its worker still waiting: it is stopped, not left
	// joinable for the thread's destructor to end the process.
	TEST(SymbolImporterExit, AProcessReturningFromMainWithAWorkerExitsCleanly)
	{
		const quorel::testing::ProcessResult result =
			quorel::testing::runProcess(SYMBOL_IMPORTER_EXIT_CHILD, {SYMBOL_IMPORTER_EXIT_CHILD});
		// A child that waits forever for its worker shows up as a timeout, and one ended by
		// std::terminate as a signal, because destroying a joinable std::thread calls it.
		EXPECT_FALSE(result.timedOut);
		EXPECT_EQ(result.signal, 0) << result.err;
		EXPECT_EQ(result.exitCode, 0) << result.err;
		// The child prints this after AnalyseElf has returned, so it shows that the exit being
		// tested comes after the analysis was started.
		EXPECT_EQ(result.out, "analysing\n");
	}

	// ---------------------------------------------------------------------------------------------
	// A whole analysis: the executable with an SNDLL list as its .sndata section, the symbol file beside
	// the disc image, a nocash extra file placed by an expression, a standalone SNDLL file, an ELF whose
	// condition names a symbol of the executable, and one whose condition is false.

	std::string WithSndataPath(const TempDir& dir)
	{
		return (dir / "import.elf").string();
	}

	std::vector<u8> ExecutableWithSndata(const TempDir& dir)
	{
		// The addresses are read from the linked executable, so the test doesn't depend on where
		// the linker places sum_points.
		const std::map<std::string, ccc::test::ElfSymbolRow> linked = ccc::test::readelf_symbols(DEBUGGER_IMPORT_ELF);
		ccc::test::SndllWriter sndll;
		// One symbol lies 8 bytes inside a function that the executable already has, and the other
		// has an address of its own.
		sndll.records = {{"sum_points_body", linked.at("sum_points").value + 8}, {"sndata_only", 0x00300000}};
		WriteBytes(dir / "list.sndata", sndll.build());
		// Error output is sent to the same stream as normal output, so any complaint by objcopy
		// makes the text non-empty and fails the check below with the command shown.
		const std::string command = std::string(CCC_OBJCOPY) + " --add-section .sndata=" + (dir / "list.sndata").string() + " " +
			DEBUGGER_IMPORT_ELF + " " + WithSndataPath(dir) + " 2>&1";
		EXPECT_EQ(ccc::test::run(command), "") << command;
		return ReadBytes(WithSndataPath(dir));
	}

	// A minimal executable with one function of 8 bytes at the given address, all of them zero.
	std::vector<u8> ConditionalElf(const char* function, u32 address)
	{
		const ccc::test::Symtab symtab({{"", 0, 0, 0}, {function, address, 8, 0x12}});
		ccc::test::ElfWriter writer;
		writer.sections = {{".text", 1, address, std::vector<u8>(8), 0}, {".symtab", 2, 0, symtab.symtab, 3},
			{".strtab", 3, 0, symtab.strtab, 0}};
		return writer.build();
	}

	TEST_F(SymbolWorker, AWholeAnalysisFillsTheGuardianFromEverySource)
	{
		const std::vector<u8> elf = ExecutableWithSndata(m_dir);
		WriteText(m_dir / "game.sym", "00000000 0\n00300100 disc_function,20\n00300200 disc_label\n");
		// The extension is in capitals, so the file is recognised as a nocash file only if case is
		// ignored. The addresses in it are small because they are offsets from the base in the
		// options below.
		WriteText(std::filesystem::path(EmuFolders::GameSettings) / "placed.SYM",
			"00000000 0\n00000004 placed_label\n00000010 .dbl:0008\n");
		ccc::test::SndllWriter standalone;
		standalone.records = {{"standalone_sndll", 0x00310000}};
		WriteBytes(m_dir / "extra.sndll", standalone.build());
		WriteBytes(m_dir / "wanted.elf", ConditionalElf("wanted_function", 0x00320000));
		WriteBytes(m_dir / "unwanted.elf", ConditionalElf("unwanted_function", 0x00330000));

		EmuConfig.DebuggerAnalysis = Options();
		Options& options = EmuConfig.DebuggerAnalysis;
		options.RunCondition = WexloConfig::DebugAnalysisCondition_Always;
		// The expressions name best_score and sum_points, so the executable's own symbols have to
		// be imported before the extra files are looked at. With a base of best_score + 0x100,
		// placed_label lands at best_score + 0x104 and the data, two 4-byte elements, at
		// best_score + 0x110. The last two conditions are opposites, so just one of the two ELF
		// files is taken.
		options.ExtraSymbolFiles = {
			{"placed.SYM", "best_score + 0x100", ""},
			{(m_dir / "extra.sndll").string(), "", ""},
			{(m_dir / "wanted.elf").string(), "", "sum_points != 0"},
			{(m_dir / "unwanted.elf").string(), "", "sum_points == 0"},
		};

		// Has to exist before the analysis starts, because the message checked at the end is
		// logged by the worker.
		LogCapture log;
		R5900SymbolImporter.OnElfChanged(elf, "import.elf");
		// The scanner's source comes last, after the merge of the imported symbols. Waiting only
		// for the merge could take the dump before the scanned functions are in it.
		ASSERT_TRUE(WaitFor(
			R5900SymbolGuardian, [](const ccc::SymbolDatabase& database) { return HasSource(database, "Function Scanner"); }));
		const std::string logged = log.text();

		const std::string label_prefix = std::string(DEBUGGER_IMPORT_ELF).substr(0, std::string(DEBUGGER_IMPORT_ELF).size() - 4);
		// The golden text has places for these two paths, since they change with the temporary
		// folder and the build.
		const std::string golden =
			ccc::test::fill_in(ccc::test::read_file(SYMBOL_IMPORTER_GOLDEN), WithSndataPath(m_dir), label_prefix);
		EXPECT_EQ(DumpGuardian(R5900SymbolGuardian), golden);

		// Every function the executable's code holds got its hash from the file, before any scan.
		ccc::Result<ccc::ElfFile> parsed = ccc::ElfFile::parse(elf);
		ASSERT_TRUE(parsed.success());
		// Reads the bytes of the file as if they were memory, so the hashes expected below are
		// worked out from the same code as the imported ones.
		ElfMemoryReader reader(*parsed);
		s32 imported = 0;
		R5900SymbolGuardian.Read(
			[&](const ccc::SymbolDatabase& database)
			{
				s32 scanned = 0;
				for (const ccc::Function& function : database.functions)
				{
					// The scanner's functions are left out of the hash check and only counted,
					// because they have to be taken off the total below.
					if (SourceName(database, function.source()) == "Function Scanner")
					{
						scanned++;
						continue;
					}
					// Functions from the symbol files may lie where the executable has no bytes;
					// those have no code to compare with and are passed over.
					bool readable = false;
					reader.Read32(function.address().value(), &readable);
					if (readable)
					{
						// A function that starts in readable code but can't be hashed, for example
						// with size 0, must still have the hash 0.
						EXPECT_EQ(function.original_hash(), SymbolGuardian::HashFunction(function, reader).value_or(0))
							<< function.name();
					}
				}
				// The count is taken before the merge into the guardian (the built-in types and their source)
				// and the scan (its functions and source).
				imported = database.symbol_count() - 29 - scanned - 1;
			});
		// The importer logged its count before the guardian held the rest. Taken off the
		// guardian's total are 29 for the 28 built-in types and their source, then the scanned
		// functions, then 1 for the scanner's own source.
		EXPECT_NE(logged.find("Imported " + std::to_string(imported) + " symbols."), std::string::npos) << logged;
	}
} // namespace
