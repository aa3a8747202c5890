// The symbol guardian: function hashes over a memory view, the summary of the function at an address,
// removing the IOP's modules, and readers and writers sharing one database from several threads.
#include "wexlo/debugger/SymbolGuardian.h"

#include "DebuggerTestMemory.h"
#include "wexlo/emu/IOP/IopBios.h"
#include "wexlo/emu/IOP/R3000A.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The IOP's side of the registration, which this program has without the IOP: the clearer and the
// symbol writer the guardian handed it.
namespace
{
	// Both pointers are null by constant initialisation, which comes before any constructor of a
	// global runs. A guardian that registers from its own constructor therefore can't have its
	// registration wiped by these lines, whatever order the program's files are initialised in.
	void (*s_irx_clearer)() = nullptr;
	R3000A::IrxSymbolWriter s_irx_writer = nullptr;
} // namespace
void R3000A::SetIrxModuleClearer(void (*clear)())
{
	s_irx_clearer = clear;
}
void R3000A::SetIrxSymbolWriter(IrxSymbolWriter writer)
{
	s_irx_writer = writer;
}

namespace
{
	using DebuggerTest::FlatMemory;

	constexpr u32 kBase = 0x00100000;

	// The major opcode is the top six bits, so rest has to stay below 1 << 26 or it would spill
	// into the opcode. The default rest is nonzero, so a hash that took in the lower bits would
	// come out different.
	u32 WordWithOpcode(u32 major, u32 rest = 0x1234)
	{
		return (major << 26) | rest;
	}

	// The memory ends exactly after the last word. The cases for unreadable code depend on this: a
	// read one word further must fail, not return zero.
	FlatMemory MemoryWith(const std::vector<u32>& words)
	{
		FlatMemory memory(kBase, static_cast<u32>(words.size() * 4));
		for (size_t i = 0; i < words.size(); i++)
			memory.Poke32(kBase + static_cast<u32>(4 * i), words[i]);
		return memory;
	}

	// The reference points into the database's own storage. The callers here finish with it before
	// they create another function, and keep a handle where they need the function for longer.
	ccc::Function& MakeFunction(ccc::SymbolDatabase& database, const std::string& name, ccc::Address address, u32 size)
	{
		ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("Test");
		// EXPECT and not ASSERT, because googletest's ASSERT macros can only be used in functions
		// that return void.
		EXPECT_TRUE(source.success());
		ccc::Result<ccc::Function*> function = database.functions.create_symbol(name, address, *source, nullptr);
		EXPECT_TRUE(function.success());
		(*function)->set_size(size);
		return **function;
	}

	struct HashCase
	{
		const char* what;
		ccc::Address address;
		u32 size;
		std::vector<u32> words; // the memory from kBase; nothing else reads
		std::optional<u32> expected;
	};

	TEST(SymbolGuardianHash, HashesMajorOpcodesOfWholeWords)
	{
		// The expected values follow hash = hash * 31 + opcode, starting at 0: opcode 0x09 gives
		// 9, then 0x2B gives 9 * 31 + 43 = 322. Only whole words count, so a size of 2 hashes no
		// word and gives 0 even with no memory at all, and a size of 6 hashes one word. A size of
		// 0 is different: it gives no hash, as do a size above 1 MiB, a missing address and a word
		// that can't be read.
		const std::vector<HashCase> cases = {
			{"two words", kBase, 8, {WordWithOpcode(0x09), WordWithOpcode(0x2B, 0xFFFF)}, 9 * 31 + 0x2B},
			{"registers and immediates do not count", kBase, 8, {WordWithOpcode(0x09, 0x3FFFFFF), WordWithOpcode(0x2B, 0)},
				9 * 31 + 0x2B},
			{"below one word", kBase, 2, {}, 0u},
			{"size 0", kBase, 0, {WordWithOpcode(0x09)}, std::nullopt},
			{"above 1 MiB", kBase, 0x100004, {WordWithOpcode(0x09)}, std::nullopt},
			{"six bytes read one word", kBase, 6, {WordWithOpcode(0x09)}, 9u},
			{"second word unreadable", kBase, 8, {WordWithOpcode(0x09)}, std::nullopt},
			{"no address", ccc::Address(), 8, {WordWithOpcode(0x09), WordWithOpcode(0x2B)}, std::nullopt},
		};
		for (const HashCase& c : cases)
		{
			SCOPED_TRACE(c.what);
			ccc::SymbolDatabase database;
			FlatMemory memory = MemoryWith(c.words);
			const ccc::Function& function = MakeFunction(database, "f", c.address, c.size);
			EXPECT_EQ(SymbolGuardian::HashFunction(function, memory), c.expected);
		}
	}

	TEST(SymbolGuardianHash, HashesAFunctionOfExactlyOneMebibyte)
	{
		// Zero words keep the hash at 0 until the last one: only reading it makes the hash 5.
		std::vector<u32> words(0x100000 / 4, 0);
		words.back() = WordWithOpcode(5);
		FlatMemory memory = MemoryWith(words);
		ccc::SymbolDatabase database;
		// 0x100000 bytes is the largest size that still gets a hash; the case of 0x100004 in the
		// table above is the other side of that limit.
		const ccc::Function& function = MakeFunction(database, "big", kBase, 0x100000);
		EXPECT_EQ(SymbolGuardian::HashFunction(function, memory), 5u);
	}

	TEST(SymbolGuardianHash, GeneratedHashesKeepTheOldValueWhereCodeIsUnreadable)
	{
		FlatMemory memory = MemoryWith({WordWithOpcode(0x09), WordWithOpcode(0x2B)});
		ccc::SymbolDatabase database;
		MakeFunction(database, "readable", kBase, 8).set_original_hash(0x1234);
		// This function needs the words at kBase + 4 and kBase + 8, but the memory ends at kBase +
		// 8. Its first word can be read and its second can't, so the test also shows that a
		// half-finished hash isn't stored.
		MakeFunction(database, "runs_off_the_end", kBase + 4, 8).set_original_hash(0x5678);

		SymbolGuardian::GenerateFunctionHashes(database, memory);

		ASSERT_EQ(database.functions.size(), 2);
		// 322 is 9 * 31 + 43, from the two opcodes in memory. Index 0 is the function created
		// first.
		EXPECT_EQ(database.functions.symbol_from_index(0)->original_hash(), 322u);
		EXPECT_EQ(database.functions.symbol_from_index(1)->original_hash(), 0x5678u);
	}

	TEST(SymbolGuardian, SummarisesTheFunctionOverlappingAnAddress)
	{
		SymbolGuardian guardian;
		ccc::FunctionHandle handle;
		guardian.ReadWrite(
			[&](ccc::SymbolDatabase& database)
			{
				ccc::Function& function = MakeFunction(database, "main", 0x00100000, 0x40);
				// Set to true because false is what the summary of no function reports; otherwise
				// the check of this flag below would prove nothing.
				function.is_no_return = true;
				// The handle leaves the callback, not the reference, which is only good for use
				// while the guardian's lock is held.
				handle = function.handle();
			});

		// The function covers 0x00100000 up to but not including 0x00100040, so this is the
		// address of its last word.
		const FunctionSummary inside = guardian.FunctionOverlappingAddress(0x0010003C);
		EXPECT_EQ(inside.handle, handle);
		EXPECT_EQ(inside.name, "main");
		EXPECT_EQ(inside.address, ccc::Address(0x00100000));
		EXPECT_EQ(inside.size, 0x40u);
		EXPECT_TRUE(inside.is_no_return);

		// The first address past the function and the word just before it. Neither may match, and
		// the summary then holds the invalid handle and address, both all ones.
		for (u32 outside : {0x00100040u, 0x000FFFFCu})
		{
			const FunctionSummary none = guardian.FunctionOverlappingAddress(outside);
			EXPECT_EQ(none.handle.value(), 0xFFFFFFFFu);
			EXPECT_EQ(none.name, "");
			EXPECT_EQ(none.address.value(), 0xFFFFFFFFu);
			EXPECT_EQ(none.size, 0u);
			EXPECT_FALSE(none.is_no_return);
		}
	}

	TEST(SymbolGuardian, ClearsOnlyIrxModulesWithTheirSymbols)
	{
		SymbolGuardian guardian;
		guardian.ReadWrite(
			[](ccc::SymbolDatabase& database)
			{
				ccc::SymbolSourceHandle source = *database.get_symbol_source("Loader");
				ccc::ModuleHandle irx = (*database.modules.create_symbol("sio2man", source, nullptr))->handle();
				ccc::ModuleHandle kept = (*database.modules.create_symbol("main", source, nullptr))->handle();
				database.modules.symbol_from_handle(irx)->is_irx = true;
				// Module pointers are looked up by handle only after both modules exist, so none
				// is held while the module list still grows.
				const ccc::Module* irx_module = database.modules.symbol_from_handle(irx);
				// The symbols cover three situations: owned by the IRX module, owned by a module
				// that stays, and owned by no module. A failing ASSERT in here leaves only this
				// callback, not the test.
				ASSERT_TRUE(database.functions.create_symbol("sio2_init", 0x00010000, source, irx_module).success());
				ASSERT_TRUE(database.labels.create_symbol("sio2_label", 0x00010010, source, irx_module).success());
				const ccc::Module* kept_module = database.modules.symbol_from_handle(kept);
				ASSERT_TRUE(database.functions.create_symbol("main_init", 0x00020000, source, kept_module).success());
				ASSERT_TRUE(database.global_variables.create_symbol("main_data", 0x00030000, source, kept_module).success());
				ASSERT_TRUE(database.functions.create_symbol("loose", 0x00040000, source, nullptr).success());
			});

		// Lists the names by kind, in the order modules, functions, labels, global variables, so
		// the expected lists below have to be in that order too.
		auto names = [&guardian]
		{
			std::vector<std::string> out;
			guardian.Read(
				[&out](const ccc::SymbolDatabase& database)
				{
					for (const ccc::Module& module : database.modules)
						out.push_back("module " + module.name());
					for (const ccc::Function& function : database.functions)
						out.push_back("function " + function.name());
					for (const ccc::Label& label : database.labels)
						out.push_back("label " + label.name());
					for (const ccc::GlobalVariable& variable : database.global_variables)
						out.push_back("global " + variable.name());
				});
			return out;
		};

		guardian.ClearIrxModules();
		const std::vector<std::string> expected = {"module main", "function main_init", "function loose", "global main_data"};
		EXPECT_EQ(names(), expected);

		// Nothing left to clear: nothing changes.
		guardian.ClearIrxModules();
		EXPECT_EQ(names(), expected);
	}

	TEST(SymbolGuardian, TheIopsModuleLoaderClearsTheIopGuardiansIrxModules)
	{
		ASSERT_NE(s_irx_clearer, nullptr) << "the guardian registered with the IOP as the program started";
		R3000SymbolGuardian.ReadWrite(
			[](ccc::SymbolDatabase& database)
			{
				ccc::SymbolSourceHandle source = *database.get_symbol_source("Loader");
				ccc::Module* irx = *database.modules.create_symbol("sio2man", source, nullptr);
				irx->is_irx = true;
				ASSERT_TRUE(database.functions.create_symbol("sio2_init", 0x00010000, source, irx).success());
			});
		s_irx_clearer();
		// The counts start at -1 so that a callback that didn't run can't be mistaken for an empty
		// database.
		s32 modules = -1, functions = -1;
		R3000SymbolGuardian.Read(
			[&](const ccc::SymbolDatabase& database)
			{
				modules = database.modules.size();
				functions = database.functions.size();
			});
		EXPECT_EQ(modules, 0);
		EXPECT_EQ(functions, 0);
		// The loader's symbol source stays; the global guardian is left as it started.
		R3000SymbolGuardian.ReadWrite([](ccc::SymbolDatabase& database) { database.clear(); });
	}

	TEST(SymbolGuardian, TheIopsLoaderWritesIntoTheIopGuardian)
	{
		ASSERT_NE(s_irx_writer, nullptr) << "the guardian registered with the IOP as the program started";
		s_irx_writer(
			[](ccc::SymbolDatabase& database)
			{
				ccc::SymbolSourceHandle source = *database.get_symbol_source("IRX Export Table");
				ASSERT_TRUE(database.modules.create_symbol("sifman", source, nullptr).success());
			});
		s32 modules = -1;
		R3000SymbolGuardian.Read([&](const ccc::SymbolDatabase& database) { modules = database.modules.size(); });
		s32 other = -1;
		// Relies on the EE's guardian being untouched by the other tests of this program, which
		// use only the IOP's global guardian or guardians of their own.
		R5900SymbolGuardian.Read([&](const ccc::SymbolDatabase& database) { other = database.modules.size(); });
		EXPECT_EQ(modules, 1);
		EXPECT_EQ(other, 0) << "the EE's guardian is not the loader's";
		R3000SymbolGuardian.ReadWrite([](ccc::SymbolDatabase& database) { database.clear(); });
	}

	// symbol_count includes the symbol sources, so even a source left behind counts. The tests
	// above that fill the IOP's global guardian must clear it at their end, or this one fails when
	// it runs after them.
	TEST(SymbolGuardian, GlobalGuardiansStartEmpty)
	{
		for (SymbolGuardian* guardian : {&R5900SymbolGuardian, &R3000SymbolGuardian})
		{
			s32 count = -1;
			guardian->Read([&count](const ccc::SymbolDatabase& database) { count = database.symbol_count(); });
			EXPECT_EQ(count, 0);
		}
	}

	// Readers looking functions up while one writer merges imports (an IRX module with a function and a
	// function of the executable each time) and another clears the IRX modules: every function a reader
	// sees is whole, and at the end only the executable's functions remain.
	TEST(SymbolGuardianThreads, ReadersSeeWholeSymbolsWhileWritersMergeAndClear)
	{
		constexpr int kMerges = 200;
		constexpr u32 kSize = 0x10;
		SymbolGuardian guardian;
		std::atomic<bool> writers_done{false};
		// Counted by three reader threads at once, hence atomic, and checked only after they have
		// been joined.
		std::atomic<int> torn{0};

		// Each index has a slot of 0x100 bytes, with the executable's function at offset 0 and the
		// IRX function at 0x80. For index 3 these are 0x00100300 and 0x00100380. Bit 0x80 of an
		// address thus tells which function it belongs to, and the readers' check uses that.
		auto function_address = [](int i, bool irx) { return 0x00100000u + static_cast<u32>(i) * 0x100 + (irx ? 0x80 : 0); };

		std::thread merger(
			[&]
			{
				for (int i = 0; i < kMerges; i++)
				{
					// Built privately, as the importer does, so that the exclusive lock is held only to merge.
					ccc::SymbolDatabase incoming;
					ccc::SymbolSourceHandle source = *incoming.get_symbol_source("Import");
					ccc::Module* module = *incoming.modules.create_symbol("irx_" + std::to_string(i), source, nullptr);
					module->is_irx = true;
					ccc::ModuleHandle module_handle = module->handle();
					ccc::Function* irx_function = *incoming.functions.create_symbol(
						"f_irx", function_address(i, true), source, incoming.modules.symbol_from_handle(module_handle));
					irx_function->set_size(kSize);
					ccc::Function* function =
						*incoming.functions.create_symbol("f_elf", function_address(i, false), source, nullptr);
					function->set_size(kSize);
					guardian.ReadWrite([&incoming](ccc::SymbolDatabase& database) { database.merge_from(incoming); });
				}
			});
		std::thread clearer(
			[&]
			{
				for (int i = 0; i < kMerges; i++)
					guardian.ClearIrxModules();
			});

		std::vector<std::thread> readers;
		for (int r = 0; r < 3; r++)
		{
			readers.emplace_back(
				[&, r]
				{
					u32 probe = 0;
					while (!writers_done.load())
					{
						// kMerges is even, so reader 0 asks for the IRX function in even slots and
						// the executable's in odd ones, while reader 1 does the reverse. With r =
						// 0 and probe = 6 the address is 0x00100684; masked with ~0x7F it gives
						// the function's start, 0x00100680, and bit 0x80 says the name must be
						// f_irx.
						const bool irx = (probe + r) % 2 == 0;
						const u32 address = function_address(static_cast<int>(probe % kMerges), irx) + 4;
						probe++;
						const FunctionSummary summary = guardian.FunctionOverlappingAddress(address);
						// Finding no function is fine, since it may not be merged yet or may
						// already be cleared. Only a function that is found with a wrong size,
						// address or name counts as torn.
						if (summary.handle.valid() &&
							(summary.size != kSize || summary.address.value() != (address & ~0x7Fu) ||
								summary.name != ((address & 0x80) ? "f_irx" : "f_elf")))
							torn++;
						guardian.Read(
							[&](const ccc::SymbolDatabase& database)
							{
								for (const ccc::Function& function : database.functions)
								{
									if (function.size() != kSize)
										torn++;
								}
							});
					}
				});
		}

		merger.join();
		clearer.join();
		// The readers loop until this is set, so it must come before they are joined. It comes
		// after both writers are joined so that the readers run through all the merging and
		// clearing.
		writers_done = true;
		for (std::thread& reader : readers)
			reader.join();

		// The clearer may have finished its turns before the last merges, so IRX modules can still
		// be there at this point.
		guardian.ClearIrxModules();
		EXPECT_EQ(torn.load(), 0);
		guardian.Read(
			[&](const ccc::SymbolDatabase& database)
			{
				EXPECT_EQ(database.modules.size(), 0);
				// One function of the executable per merge. They all share a name and differ only
				// in address, so a merge must not drop a function because its name is already
				// present.
				ASSERT_EQ(database.functions.size(), kMerges);
				for (const ccc::Function& function : database.functions)
					EXPECT_EQ(function.name(), "f_elf");
			});
	}
} // namespace
