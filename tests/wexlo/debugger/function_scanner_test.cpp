// The function scanner over assembled R5900 programs at 0x00100000 and over the symbol-table reader's
// compiled executable, and its jump-back search.
#include "wexlo/debugger/MIPSAnalyst.h"

#include "DebuggerPrograms.h"
#include "DebuggerTestMemory.h"
#include "ccc/elf.h"
#include "ccc/elf_symtab.h"
#include "wexlo/debugger/DebugInterface.h"
#include "wexlo/debugger/SymbolGuardian.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace
{
	using DebuggerTest::FlatMemory;
	using MIPSAnalyst::INVALIDTARGET;
	namespace P = EEPrograms;

	constexpr u32 kBase = 0x00100000;

	struct Found
	{
		u32 address;
		u32 size;
		bool no_return;
		std::string name;

		bool operator==(const Found&) const = default;
		friend std::ostream& operator<<(std::ostream& out, const Found& f)
		{
			return out << f.name << " @" << std::hex << f.address << " size " << f.size << (f.no_return ? " no-return" : "");
		}
	};

	std::vector<Found> FunctionsOf(const ccc::SymbolDatabase& database)
	{
		std::vector<Found> out;
		for (const ccc::Function& function : database.functions)
			out.push_back({function.address().value(), function.size(), function.is_no_return, function.name()});
		return out;
	}

	const ccc::Function* FunctionAt(const ccc::SymbolDatabase& database, u32 address)
	{
		return database.functions.symbol_from_handle(database.functions.first_handle_from_starting_address(address));
	}

	ccc::SymbolSourceHandle TestSource(ccc::SymbolDatabase& database)
	{
		ccc::Result<ccc::SymbolSourceHandle> source = database.get_symbol_source("Test");
		EXPECT_TRUE(source.success());
		return *source;
	}

	std::string Unnamed(u32 address)
	{
		char name[32];
		std::snprintf(name, sizeof(name), "z_un_%08x", address);
		return name;
	}

	struct CutCase
	{
		const char* what;
		std::span<const u8> code;
		u32 end;
		std::vector<Found> expected;
	};

	// Each program is scanned from its start to its end label with an empty database. The scan always
	// closes with one more function where it stopped, whatever lies there.
	TEST(FunctionScanner, CutsProgramsIntoFunctions)
	{
		const std::vector<CutCase> cases = {
			{"leaf releasing its stack in the delay slot", P::scan_leaf::kCode, P::scan_leaf::leaf_end,
				{{P::scan_leaf::leaf, P::scan_leaf::leaf_last - P::scan_leaf::leaf + 4, false, Unnamed(P::scan_leaf::leaf)},
					{P::scan_leaf::leaf_next, 0xC, false, Unnamed(P::scan_leaf::leaf_next)},
					{P::scan_leaf::leaf_end, 8, false, Unnamed(P::scan_leaf::leaf_end)}}},
			{"zero padding up to a 16-byte boundary", P::scan_padding::kCode, P::scan_padding::padded_end,
				{{P::scan_padding::padded, P::scan_padding::padded_next - P::scan_padding::padded, false,
					 Unnamed(P::scan_padding::padded)},
					{P::scan_padding::padded_next, 0x10, false, Unnamed(P::scan_padding::padded_next)},
					{0x00100030, 8, false, Unnamed(0x00100030)}}},
			{"branch to itself", P::scan_spin::kCode, P::scan_spin::spin_end,
				{{P::scan_spin::spin, P::scan_spin::spin_next - P::scan_spin::spin, true, Unnamed(P::scan_spin::spin)},
					{P::scan_spin::spin_next, 0x14, false, Unnamed(P::scan_spin::spin_next)},
					{0x00100020, 8, false, Unnamed(0x00100020)}}},
			{"tail calls with and without a forward branch past them", P::scan_tailcall::kCode, P::scan_tailcall::tailcall_end,
				{{P::scan_tailcall::callee, 8, false, Unnamed(P::scan_tailcall::callee)},
					{P::scan_tailcall::tail, P::scan_tailcall::tail_next - P::scan_tailcall::tail, false,
						Unnamed(P::scan_tailcall::tail)},
					{P::scan_tailcall::tail_next, P::scan_tailcall::tail_after - P::scan_tailcall::tail_next, false,
						Unnamed(P::scan_tailcall::tail_next)},
					{P::scan_tailcall::tail_after, 0x10, false, Unnamed(P::scan_tailcall::tail_after)},
					{0x00100040, 8, false, Unnamed(0x00100040)}}},
			{"a block after the return that jumps back", P::scan_jumpback::kCode, P::scan_jumpback::jumpback_end,
				{{P::scan_jumpback::outer, P::scan_jumpback::outer_next - P::scan_jumpback::outer, false,
					 Unnamed(P::scan_jumpback::outer)},
					{P::scan_jumpback::outer_next, 0xC, false, Unnamed(P::scan_jumpback::outer_next)},
					{0x00100030, 8, false, Unnamed(0x00100030)}}},
			{"an empty range", P::scan_leaf::kCode, kBase, {{kBase, 8, false, "z_un_00100000"}}},
		};
		for (const CutCase& c : cases)
		{
			SCOPED_TRACE(c.what);
			FlatMemory memory(kBase, c.code);
			ccc::SymbolDatabase database;
			MIPSAnalyst::ScanForFunctions(database, memory, kBase, c.end, false);
			EXPECT_EQ(FunctionsOf(database), c.expected);
		}
	}

	std::vector<u8> Words(std::initializer_list<u32> words)
	{
		std::vector<u8> bytes(words.size() * 4);
		std::memcpy(bytes.data(), std::data(words), bytes.size());
		return bytes;
	}

	// An else block reached by a forward J and ending in `b` back to the common return: the `b` is the
	// function's jump back, not an endless loop, so the function returns.
	TEST(FunctionScanner, AnElseBlocksBranchBackIsNoEndlessLoop)
	{
		const std::vector<u8> code = Words({
			0x10800003, // 0x00: beq a0, zero, 0x10
			0x00000000, //       nop
			0x08040008, // 0x08: j 0x20
			0x00000000, //       nop
			0x03E00008, // 0x10: jr ra
			0x00000000, //       nop
			0x24020001, // 0x18: addiu v0, zero, 1
			0x00000000, //       nop
			0x24020002, // 0x20: addiu v0, zero, 2
			0x1000FFFA, // 0x24: b 0x10
			0x00000000, //       nop
			0x03E00008, // 0x2C: jr ra
			0x00000000, //       nop
		});
		FlatMemory memory(kBase, code);
		ccc::SymbolDatabase database;
		MIPSAnalyst::ScanForFunctions(database, memory, kBase, kBase + 0x30, false);
		const std::vector<Found> expected = {{kBase, 0x2C, false, Unnamed(kBase)},
			{kBase + 0x2C, 8, false, Unnamed(kBase + 0x2C)}, {kBase + 0x34, 8, false, Unnamed(kBase + 0x34)}};
		EXPECT_EQ(FunctionsOf(database), expected);
	}

	TEST(FunctionScanner, JumpsOverFunctionsTheDatabaseKnows)
	{
		FlatMemory memory(kBase, P::scan_known::kCode);
		ccc::SymbolDatabase database;
		(*database.functions.create_symbol("known", P::scan_known::known, TestSource(database), nullptr))->set_size(0x10);

		MIPSAnalyst::ScanForFunctions(database, memory, kBase, P::scan_known::known_end, true);

		// On its own the scanner cuts after the first return (known_tail would start a function).
		const std::vector<Found> expected = {{P::scan_known::known, 0x10, false, "known"},
			{P::scan_known::known_next, 0x10, false, Unnamed(P::scan_known::known_next)},
			{0x00100020, 8, false, Unnamed(0x00100020)}};
		EXPECT_EQ(FunctionsOf(database), expected);
		EXPECT_EQ(FunctionAt(database, P::scan_known::known)->original_hash(), 0u);
	}

	// Functions it creates are hashed when asked; a function the database had keeps its hash, gets a
	// size only when it had none, and takes the scan's no-return mark.
	TEST(FunctionScanner, HashesOnlyTheFunctionsItCreates)
	{
		// The leaf's major opcodes: addiu, sw, lw, jr (SPECIAL), addiu.
		const u32 leaf_hash = (((9u * 31 + 0x2B) * 31 + 0x23) * 31 + 0) * 31 + 9;
		for (const bool generate_hashes : {false, true})
		{
			SCOPED_TRACE(generate_hashes ? "with hashes" : "without hashes");
			FlatMemory memory(kBase, P::scan_leaf::kCode);
			ccc::SymbolDatabase database;
			ccc::Function* existing =
				*database.functions.create_symbol("existing", P::scan_leaf::leaf_next, TestSource(database), nullptr);
			existing->set_original_hash(77);
			existing->is_no_return = true;

			MIPSAnalyst::ScanForFunctions(database, memory, kBase, P::scan_leaf::leaf_end, generate_hashes);

			const ccc::Function* leaf = FunctionAt(database, P::scan_leaf::leaf);
			ASSERT_NE(leaf, nullptr);
			EXPECT_EQ(leaf->original_hash(), generate_hashes ? leaf_hash : 0u);
			const ccc::Function* kept = FunctionAt(database, P::scan_leaf::leaf_next);
			ASSERT_NE(kept, nullptr);
			EXPECT_EQ(kept->name(), "existing");
			EXPECT_EQ(kept->size(), 0xCu);
			EXPECT_EQ(kept->original_hash(), 77u);
			EXPECT_FALSE(kept->is_no_return);
			EXPECT_EQ(database.functions.size(), 3);
		}
	}

	TEST(FunctionScanner, NamesFunctionsAfterTheirFirstLabelThatIsNotJunk)
	{
		FlatMemory memory(kBase, P::scan_spin::kCode);
		ccc::SymbolDatabase database;
		const ccc::SymbolSourceHandle source = TestSource(database);
		(*database.labels.create_symbol("__junk", P::scan_spin::spin, source, nullptr))->is_junk = true;
		ASSERT_TRUE(database.labels.create_symbol("idle_loop", P::scan_spin::spin, source, nullptr).success());
		ASSERT_TRUE(database.labels.create_symbol("idle_next", P::scan_spin::spin_next, source, nullptr).success());
		ASSERT_TRUE(database.labels.create_symbol("ignored", P::scan_spin::spin_next, source, nullptr).success());
		(*database.labels.create_symbol("only_junk", 0x00100020, source, nullptr))->is_junk = true;

		MIPSAnalyst::ScanForFunctions(database, memory, kBase, P::scan_spin::spin_end, false);

		const std::vector<Found> expected = {{P::scan_spin::spin, 0xC, true, "idle_loop"},
			{P::scan_spin::spin_next, 0x14, false, "idle_next"}, {0x00100020, 8, false, Unnamed(0x00100020)}};
		EXPECT_EQ(FunctionsOf(database), expected);
		// The functions are the scanner's own.
		const ccc::Result<ccc::SymbolSourceHandle> scanner = database.get_symbol_source("Function Scanner");
		ASSERT_TRUE(scanner.success());
		for (const ccc::Function& function : database.functions)
			EXPECT_EQ(function.source(), *scanner);
	}

	// J from `from` to the start of a function that ends at known_end, far below it.
	struct JumpbackCase
	{
		const char* what;
		u32 from;
		u32 known_end;
		u32 expected;
	};

	TEST(FunctionScanner, JumpbackSearchReachesNoFurtherThan128KiBPastTheFunction)
	{
		constexpr u32 kFrom = 0x00120100;
		FlatMemory memory(kBase, 0x30000);
		memory.Poke32(kFrom, (2u << 26) | ((kBase >> 2) & 0x03FFFFFF)); // j kBase
		memory.Poke32(kFrom + 4, 0);
		const std::vector<JumpbackCase> cases = {
			{"at the limit", kFrom, kFrom - 0x20000, kFrom},
			{"one word beyond it", kFrom, kFrom - 0x20004, INVALIDTARGET},
			{"at the top of the address space", 0xFFFFF000, 0xFFFFF000, INVALIDTARGET},
		};
		for (const JumpbackCase& c : cases)
		{
			SCOPED_TRACE(c.what);
			EXPECT_EQ(MIPSAnalyst::ScanAheadForJumpback(c.from, kBase, c.known_end, memory), c.expected);
		}
	}

	TEST(FunctionScanner, JumpbackSearchFindsTheBlockThatReturnsIntoTheFunction)
	{
		FlatMemory memory(kBase, P::scan_jumpback::kCode);
		namespace J = P::scan_jumpback;
		EXPECT_EQ(MIPSAnalyst::ScanAheadForJumpback(J::outer_far, J::outer, J::outer_loop + 4, memory), J::outer_jumpback);
		// The loop head lies outside a function that ends before it.
		EXPECT_EQ(MIPSAnalyst::ScanAheadForJumpback(J::outer_far, J::outer, J::outer, memory), INVALIDTARGET);
	}

	std::vector<u8> ReadFile(const char* path)
	{
		std::ifstream in(path, std::ios::binary);
		return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
	}

	// With no symbols loaded, the functions found in the compiled code start where its symbol table's
	// functions start; the only other one is the closing function at the end of the section.
	TEST(FunctionScanner, FindsTheFunctionsOfCompiledCode)
	{
		ccc::Result<ccc::ElfFile> parsed = ccc::ElfFile::parse(ReadFile(DEBUGGER_TOOLCHAIN_ELF));
		ASSERT_TRUE(parsed.success());
		const ccc::ElfFile& elf = *parsed;
		const ccc::ElfSection* text = elf.lookup_section(".text");
		const ccc::ElfSection* symtab = elf.lookup_section(".symtab");
		const ccc::ElfSection* strtab = elf.lookup_section(".strtab");
		ASSERT_TRUE(text && symtab && strtab);
		const u32 text_start = text->header.sh_addr;
		const u32 text_end = text_start + text->header.sh_size;

		ccc::SymbolDatabase symbols;
		const std::span<const u8> image(elf.image);
		ASSERT_TRUE(ccc::elf::import_symbols(symbols, ccc::SymbolGroup{TestSource(symbols)},
			image.subspan(symtab->header.sh_offset, symtab->header.sh_size),
			image.subspan(strtab->header.sh_offset, strtab->header.sh_size), ccc::NO_IMPORTER_FLAGS, {})
						.success());
		std::set<u32> expected;
		for (const ccc::Function& function : symbols.functions)
			expected.insert(function.address().value());
		ASSERT_GE(expected.size(), 3u);
		expected.insert(text_end);

		ElfMemoryReader reader(elf);
		ccc::SymbolDatabase database;
		MIPSAnalyst::ScanForFunctions(database, reader, text_start, text_end, true);
		std::set<u32> found;
		for (const ccc::Function& function : database.functions)
			found.insert(function.address().value());
		EXPECT_EQ(found, expected);
	}
} // namespace
