// Whole .mdebug imports of tables made with the .mdebug writer: the units and the externals, the
// interruption, and the passes over the whole table (type names, sizes, function addresses).
#include "ccc/mdebug_importer.h"
#include "import_tables.h"
#include "warning_capture.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

namespace
{
	using namespace ccc;
	using namespace ccc::test;
	using mdebug::SymbolClass;
	using mdebug::SymbolType;

	// Warnings raised during an import collect in s_warnings, across imports too, so a test that
	// imports in a loop clears it at the start of each pass.
	class MdebugImporter : public WarningCapture
	{
	};

	// Builds one entry for the table of externals. The index stays 0, as these tests tell
	// externals apart by name, value, type and class alone.
	MdebugSymbol external(std::string name, u32 value, SymbolType type, SymbolClass symbol_class)
	{
		return MdebugSymbol{std::move(name), value, static_cast<u32>(type), static_cast<u32>(symbol_class), 0};
	}

	// The tests compare warnings for equality, so this text has to match the importer's wording to
	// the letter, quotes and full stop included.
	std::string discard_warning(const char* name)
	{
		return std::string("Discarding address of function symbol '") + name + "' as it is probably incorrect.";
	}

	// A procedure of its own: opened, its text ended, and closed by an empty N_FUN.
	void add_function(std::vector<MdebugSymbol>& symbols, const std::string& name, u32 address)
	{
		// The order is that of a compiled procedure. "F1" gives type number 1 as the return type,
		// so a caller has to put lsym(INT_TYPE) ahead of the first function it adds.
		symbols.push_back(proc(name, address));
		symbols.push_back(fun(name + ":F1", address));
		symbols.push_back(end(name, 8));
		symbols.push_back(fun("", 0));
	}

	// The passes over the whole table must not depend on a unit having been read. Two functions
	// are put into the database by hand at one address, and the pass that weeds out shared
	// addresses still has to take the address from f, the earlier one, and leave it to g, the
	// later one.
	TEST_F(MdebugImporter, ATableWithoutUnitsStillRunsThePasses)
	{
		Import import;
		Result<SymbolSourceHandle> source = import.database.get_symbol_source("MIPS Debug Symbol Table");
		ASSERT_TRUE(source.success());
		import.group.source = *source;
		// Both belong to the source that the import's group names, as functions read from the
		// table itself would.
		for (const char* name : {"f", "g"})
			ASSERT_TRUE(import.database.functions.create_symbol(name, Address(0x100), *source, nullptr).success());

		// Only externals: no file descriptor at all.
		MdebugWriter writer;
		// Neither the name nor the address fits f or g, so this external cannot decide which of
		// them keeps 0x100.
		writer.externals = {external("elsewhere", 0x500, SymbolType::PROC, SymbolClass::TEXT)};
		import_table(import, writer);
		ASSERT_TRUE(import.result.success()) << import.error();
		EXPECT_EQ(import.database.source_files.size(), 0);
		EXPECT_FALSE(import.function("f")->address().valid());
		EXPECT_EQ(import.function("g")->address(), Address(0x100));
		EXPECT_EQ(s_warnings, std::vector<std::string>{discard_warning("f")});
	}

	// The flag is true before the import begins, so the import has to end with an error and leave
	// neither a source file nor the unit's int behind.
	TEST_F(MdebugImporter, AnInterruptionSetBeforehandStopsBeforeTheFirstUnit)
	{
		MdebugWriter writer;
		writer.files = {MdebugFileSpec{"unit.c", 0, {lsym(INT_TYPE)}, {}}};
		const std::atomic<bool> interrupt(true);
		Import import;
		import_table(import, writer, NO_IMPORTER_FLAGS, &interrupt);
		EXPECT_EQ(import.error(), "Operation interrupted by user.");
		EXPECT_EQ(import.database.source_files.size(), 0);
		EXPECT_EQ(import.database.data_types.size(), 0);
	}

	// An N_GSYM stab carries no address, so x takes 0x2000 and DATA from the external of its name.
	// y has no external: its address stays invalid and its location comes from its own class,
	// SBSS. s is an N_STSYM stab, which brings its own value, 0x3000, and its own class, BSS.
	TEST_F(MdebugImporter, GlobalsTakeAddressAndLocationFromTheirExternalOrTheirOwnClass)
	{
		MdebugWriter writer;
		writer.externals = {external("x", 0x2000, SymbolType::GLOBAL, SymbolClass::DATA),
			external("u", 0x4000, SymbolType::GLOBAL, SymbolClass::UNDEFINED)};
		writer.files = {MdebugFileSpec{"unit.c", 0,
			{lsym(INT_TYPE), stab(mdebug::N_GSYM, "x:G1"), with_class(stab(mdebug::N_GSYM, "y:G1"), SymbolClass::SBSS),
				stab(mdebug::N_GSYM, "u:G1"), with_class(stab(mdebug::N_STSYM, "s:S1", 0x3000), SymbolClass::BSS)},
			{}}};
		Import import;
		import_table(import, writer);
		ASSERT_TRUE(import.result.success()) << import.error();

		struct Expected
		{
			const char* name;
			Address address;
			GlobalStorageLocation location;
			// Only s is static; the three N_GSYM variables have storage class 0.
			u32 storage_class;
		};
		// An undefined external places nothing.
		for (const Expected& e : {Expected{"x", 0x2000, DATA, 0}, Expected{"y", Address(), SBSS, 0},
				 Expected{"u", Address(), NIL, 0}, Expected{"s", 0x3000, BSS, ast::STORAGE_CLASS_STATIC}})
		{
			SCOPED_TRACE(e.name);
			const GlobalVariable* global = import.global(e.name);
			ASSERT_NE(global, nullptr);
			EXPECT_EQ(global->address(), e.address);
			EXPECT_EQ(global->storage.location, e.location);
			EXPECT_EQ(global->storage_class, e.storage_class);
			EXPECT_EQ(global->size(), 4u);
		}

		// Code is no place for a variable, so a global whose own class is TEXT fails the import as
		// a whole instead of raising a warning.
		auto text = import_unit({lsym(INT_TYPE), with_class(stab(mdebug::N_GSYM, "z:G1"), SymbolClass::TEXT)});
		EXPECT_EQ(text->error(), "Invalid global variable location.");
	}

	// The marker has the class INFO just like the two "-O2" symbols, so the class alone must not
	// be enough to put a string into the set. The two equal strings leave a single entry.
	TEST_F(MdebugImporter, InfoStringsButTheStabsMarkerAreTheToolchainsOnce)
	{
		const MdebugSymbol marker{"@stabs", 0, 0, static_cast<u32>(SymbolClass::INFO), 0x8f300};
		const MdebugSymbol info{"-O2", 0, static_cast<u32>(SymbolType::LABEL), static_cast<u32>(SymbolClass::INFO), 0};
		auto import = import_unit({marker, info, info, lsym(INT_TYPE)});
		ASSERT_TRUE(import->result.success()) << import->error();
		ASSERT_EQ(import->database.source_files.size(), 1);
		EXPECT_EQ(import->database.source_files.symbol_from_index(0)->toolchain_version_info, std::set<std::string>{"-O2"});
	}

	// f, g and h all claim 0x100. With no external the last one, h, keeps it, and f and g are
	// warned about in table order. An external g at that address overrides the order: g keeps it,
	// and the last function loses its address like the first.
	TEST_F(MdebugImporter, FunctionsSharingAnAddressKeepItOnlyWhereTheExternalsSaySo)
	{
		struct Case
		{
			const char* what;
			std::vector<MdebugSymbol> externals;
			// Each case keeps exactly one function, which is why comparing the count and the first
			// entry below is enough.
			std::vector<const char*> kept;
			std::vector<std::string> warnings;
		};
		const Case cases[] = {
			{"no external", {}, {"h"}, {discard_warning("f"), discard_warning("g")}},
			{"external g", {external("g", 0x100, SymbolType::PROC, SymbolClass::TEXT)}, {"g"},
				{discard_warning("f"), discard_warning("h")}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			s_warnings.clear();
			std::vector<MdebugSymbol> symbols = {lsym(INT_TYPE)};
			for (const char* name : {"f", "g", "h"})
				add_function(symbols, name, 0x100);
			MdebugWriter writer;
			writer.files = {MdebugFileSpec{"unit.c", 0x100, symbols, {}}};
			writer.externals = c.externals;
			Import import;
			import_table(import, writer);
			ASSERT_TRUE(import.result.success()) << import.error();
			std::vector<const char*> kept;
			// A discarded function stays in the database and can still be looked up by name; only
			// its address turns invalid.
			for (const char* name : {"f", "g", "h"})
				if (import.function(name)->address().valid())
					kept.push_back(name);
			EXPECT_EQ(kept.size(), c.kept.size());
			// The check for an empty list keeps kept[0] from being read when no function kept its
			// address, since the size check above does not end the test.
			EXPECT_STREQ(kept.empty() ? "" : kept[0], c.kept[0]);
			EXPECT_EQ(s_warnings, c.warnings);
		}
	}

	// Of f0 to f12 at one address the last, f12, keeps it, which makes twelve discards. The first
	// ten get a warning each and the other two share one closing line, so eleven warnings are
	// expected, with or without the drop flag.
	TEST_F(MdebugImporter, DiscardsPastTenAreSummedUpAndCanBeDropped)
	{
		std::vector<MdebugSymbol> symbols = {lsym(INT_TYPE)};
		for (int i = 0; i < 13; i++)
			add_function(symbols, "f" + std::to_string(i), 0x100);
		MdebugWriter writer;
		writer.files = {MdebugFileSpec{"unit.c", 0x100, symbols, {}}};

		for (const bool drop : {false, true})
		{
			SCOPED_TRACE(drop ? "dropped" : "kept");
			s_warnings.clear();
			Import import;
			import_table(import, writer, drop ? DROP_FUNCTIONS_WITHOUT_ADDRESS : NO_IMPORTER_FLAGS);
			ASSERT_TRUE(import.result.success()) << import.error();
			ASSERT_EQ(s_warnings.size(), 11u);
			for (int i = 0; i < 10; i++)
				EXPECT_EQ(s_warnings[i], discard_warning(("f" + std::to_string(i)).c_str()));
			EXPECT_EQ(s_warnings[10], "Discarding more addresses of function symbols.");

			// Dropping removes the twelve functions that lost their address and leaves f12;
			// without the flag all 13 stay.
			EXPECT_EQ(import.database.functions.size(), drop ? 1 : 13);
			EXPECT_EQ(import.function("f12")->address(), Address(0x100));
		}
	}

	// Two functions share both name and address. With the flag the second loses its address
	// without a warning, and the pass that discards doubtful addresses then finds one function
	// there and has nothing to do.
	TEST_F(MdebugImporter, UniqueAddressesKeepTheFirstOfOneName)
	{
		std::vector<MdebugSymbol> symbols = {lsym(INT_TYPE)};
		add_function(symbols, "f", 0x100);
		add_function(symbols, "f", 0x100);
		for (const bool unique : {false, true})
		{
			SCOPED_TRACE(unique ? "unique" : "plain");
			s_warnings.clear();
			// The unit starts at 0x80, below the functions at 0x100, because the thinning by name
			// only takes place when a unit starts below the shared address.
			auto import = import_unit(symbols, unique ? UNIQUE_FUNCTION_ADDRESSES : NO_IMPORTER_FLAGS, 0x80);
			ASSERT_TRUE(import->result.success()) << import->error();
			ASSERT_EQ(import->database.functions.size(), 2);
			const Function& first = *import->database.functions.symbol_from_index(0);
			const Function& second = *import->database.functions.symbol_from_index(1);
			// Without the flag the doubtful pass sees two at one address and keeps the later one.
			EXPECT_EQ(first.address(), unique ? Address(0x100) : Address());
			EXPECT_EQ(second.address(), unique ? Address() : Address(0x100));
			EXPECT_EQ(s_warnings.size(), unique ? 0u : 1u);
		}
	}

	TEST_F(MdebugImporter, UniqueAddressesThinEachNameAtACrowdedAddress)
	{
		// f, g, f, g at one address: each name keeps its first; then the doubtful pass sees the two left.
		std::vector<MdebugSymbol> symbols = {lsym(INT_TYPE)};
		// With the unit below, indexes 2 and 3 lose their address first, as repeats of f and g. Of
		// the two left, index 1 wins as the later one, unless the external f gives the address to
		// index 0.
		for (const char* name : {"f", "g", "f", "g"})
			add_function(symbols, name, 0x100);
		struct Case
		{
			const char* what;
			u32 unit_address;
			std::vector<MdebugSymbol> externals;
			// One entry for each function in order of creation, since the names repeat and cannot
			// tell the functions apart.
			std::vector<bool> kept;
		};
		const Case cases[] = {
			{"unit below", 0x80, {}, {false, true, false, false}},
			{"unit below, external f", 0x80, {external("f", 0x100, SymbolType::PROC, SymbolClass::TEXT)},
				{true, false, false, false}},
			// No unit starts below the address: only the doubtful pass runs, and keeps the last.
			{"unit at the address", 0x100, {}, {false, false, false, true}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			MdebugWriter writer;
			writer.files = {MdebugFileSpec{"unit.c", c.unit_address, symbols, {}}};
			writer.externals = c.externals;
			Import import;
			import_table(import, writer, UNIQUE_FUNCTION_ADDRESSES);
			ASSERT_TRUE(import.result.success()) << import.error();
			ASSERT_EQ(import.database.functions.size(), 4);
			std::vector<bool> kept;
			for (s32 index = 0; index < 4; index++)
				kept.push_back(import.database.functions.symbol_from_index(index)->address().valid());
			EXPECT_EQ(kept, c.kept);
		}
	}

	// In the stabs, node is a struct of 8 bytes with two members of 32 bits at bit offsets 0 and
	// 32, and the second has type 2, node itself. Both arrays run from index 0 to 9. Types 5 and 6
	// are cross references to a struct named ghost that has no definition.
	TEST_F(MdebugImporter, SizesComeFromTheTypesAndTheDataTypesTheyName)
	{
		auto import = import_unit({lsym(INT_TYPE), lsym("node:T2=s8value:1,0,32;self:2,32,32;;"),
			stab(mdebug::N_GSYM, "ints:G3=ar1;0;9;1"), stab(mdebug::N_GSYM, "ghosts:G4=ar1;0;9;5=xsghost:"),
			stab(mdebug::N_GSYM, "one:G6=xsghost:"), stab(mdebug::N_GSYM, "head:G2")});
		ASSERT_TRUE(import->result.success()) << import->error();

		// Ten elements of a 4-byte int make 40 bytes, both for the variable and for its type.
		EXPECT_EQ(import->global("ints")->size(), 40u);
		EXPECT_EQ(import->global("ints")->type()->computed_size_bytes, 40);
		// A struct only declared has no size a name of it could take.
		EXPECT_EQ(import->global("ghosts")->type()->computed_size_bytes, -1);
		// The unknown size of the type, -1, must not reach the variable, whose size is unsigned;
		// it stays 0.
		EXPECT_EQ(import->global("ghosts")->size(), 0u);

		// The member naming its own struct gets the struct's size, computed through it.
		const ast::StructOrUnion& node = import->data_type("node")->type()->as<ast::StructOrUnion>();
		EXPECT_EQ(node.computed_size_bytes, 8);
		ASSERT_EQ(node.fields.size(), 2u);
		ASSERT_EQ(node.fields[1]->descriptor, ast::TYPE_NAME);
		// The size is that of the named type, 8 bytes, and not the 32 bits the stab gives the
		// member.
		EXPECT_EQ(node.fields[1]->computed_size_bytes, 8);
		EXPECT_EQ(import->global("head")->size(), 8u);

		// The declared struct that no unit defines is a data type of its own, empty, of size 0, once.
		const DataType* ghost = import->data_type("ghost");
		ASSERT_NE(ghost, nullptr);
		EXPECT_TRUE(ghost->not_defined_in_any_translation_unit);
		ASSERT_EQ(ghost->type()->descriptor, ast::STRUCT_OR_UNION);
		EXPECT_TRUE(ghost->type()->as<ast::StructOrUnion>().fields.empty());
		EXPECT_EQ(ghost->type()->computed_size_bytes, 0);
		const ast::TypeName& one = import->global("one")->type()->as<ast::TypeName>();
		EXPECT_EQ(one.data_type_handle, ghost->handle());
		EXPECT_TRUE(one.is_forward_declared);
		// These are int, node and ghost. Two separate type numbers refer to ghost, yet they share
		// one data type.
		EXPECT_EQ(import->database.data_types.size(), 3);
	}

	// Calls the resolving pass directly on a database made by hand, with a global whose type names
	// "missing", for which there is no data type. Lenient, the pass succeeds and warns; under
	// strict checks the same text comes back as the error and no warning is raised.
	TEST_F(MdebugImporter, AnUnresolvedTypeNameWarnsOrUnderStrictChecksFails)
	{
		for (const bool strict : {false, true})
		{
			SCOPED_TRACE(strict ? "strict" : "lenient");
			s_warnings.clear();
			SymbolDatabase database;
			Result<SymbolSourceHandle> source = database.get_symbol_source("MIPS Debug Symbol Table");
			ASSERT_TRUE(source.success());
			Result<GlobalVariable*> global = database.global_variables.create_symbol("g", Address(0x10), *source, nullptr);
			ASSERT_TRUE(global.success());
			auto type_name = std::make_unique<ast::TypeName>();
			type_name->unresolved_stabs = std::make_unique<ast::TypeName::UnresolvedStabs>();
			type_name->unresolved_stabs->type_name = "missing";
			type_name->unresolved_stabs->stabs_type_number = StabsTypeNumber{1, 2};
			(*global)->set_type(std::move(type_name));

			Result<void> resolved =
				mdebug::resolve_type_names(database, SymbolGroup{*source, nullptr}, strict ? STRICT_CHECKS : NO_IMPORTER_FLAGS);
			const std::string message = "Unresolved reference type name 'missing' with STABS type number (1,2).";
			if (strict)
			{
				ASSERT_FALSE(resolved.success());
				EXPECT_EQ(resolved.error().message, message);
				EXPECT_TRUE(s_warnings.empty());
			}
			else
			{
				EXPECT_TRUE(resolved.success());
				EXPECT_EQ(s_warnings, std::vector<std::string>{message});
			}
			// Still unresolved either way, so a later pass can try again.
			EXPECT_NE(database.global_variables.symbol_from_index(0)->type()->as<ast::TypeName>().unresolved_stabs, nullptr);
		}
	}

	// A unit of typedefs each naming the next, the first one first, so that sizing the first walks the
	// whole chain.
	MdebugWriter typedef_chain(int links)
	{
		// Type ti has number i + 1 and is defined as number i + 2, which the table has not defined
		// yet at that point. For two links the symbols are "t0:t1=2", "t1:t2=3" and
		// "t2:t3=r3;-2147483648;2147483647;".
		std::vector<MdebugSymbol> symbols;
		symbols.reserve(static_cast<size_t>(links) + 1);
		for (int i = 0; i < links; i++)
			symbols.push_back(lsym("t" + std::to_string(i) + ":t" + std::to_string(i + 1) + "=" + std::to_string(i + 2)));
		// The chain ends in a range over itself with the bounds of a 32-bit int, which gives every
		// typedef before it a size of 4 bytes.
		const std::string last = std::to_string(links + 1);
		symbols.push_back(lsym("t" + std::to_string(links) + ":t" + last + "=r" + last + ";-2147483648;2147483647;"));
		MdebugWriter writer;
		writer.files = {MdebugFileSpec{"chain.c", 0, std::move(symbols), {}}};
		return writer;
	}

	// With 100000 links, a stack of 256 KiB has under three bytes for each link, so sizing that
	// recursed once per link would overflow it. The import runs on a thread of its own because
	// that is where the stack size can be chosen.
	TEST_F(MdebugImporter, ALongTypedefChainIsSizedOnASmallStack)
	{
		const int links = 100000;
		const MdebugWriter writer = typedef_chain(links);
		Import import;
		struct Job
		{
			Import* import;
			const MdebugWriter* writer;
			// Lets the test wait with a time limit, which pthread_join does not offer.
			std::promise<void> done;
		} job{&import, &writer, {}};
		std::future<void> done = job.done.get_future();

		pthread_attr_t attributes;
		ASSERT_EQ(pthread_attr_init(&attributes), 0);
		ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
		pthread_t thread;
		ASSERT_EQ(pthread_create(
					  &thread, &attributes,
					  [](void* argument) -> void*
					  {
						  Job& job = *static_cast<Job*>(argument);
						  import_table(*job.import, *job.writer);
						  // Set only after the import has returned, so that a ready future means
						  // the thread has finished with the database.
						  job.done.set_value();
						  return nullptr;
					  },
					  &job),
			0);
		pthread_attr_destroy(&attributes);
		if (done.wait_for(std::chrono::minutes(4)) != std::future_status::ready)
		{
			// The thread uses this frame: it cannot be left behind.
			fprintf(stderr, "the typedef chain did not import within four minutes\n");
			std::abort();
		}
		pthread_join(thread, nullptr);

		// Checked here and not in the thread, after the join, when nothing else touches the import
		// any more.
		ASSERT_TRUE(import.result.success()) << import.error();
		ASSERT_EQ(import.database.data_types.size(), links + 1);
		for (const DataType& data_type : import.database.data_types)
			ASSERT_EQ(data_type.type()->computed_size_bytes, 4) << data_type.name();
		// Sizing must not shorten the chain: t0 still names t1, not the range at the end.
		const ast::Node& first = *import.data_type("t0")->type();
		ASSERT_EQ(first.descriptor, ast::TYPE_NAME);
		EXPECT_EQ(first.as<ast::TypeName>().data_type_handle, import.data_type("t1")->handle());
	}
} // namespace
