// The function scanner over a 4 MiB text segment (the compiled fixture's code repeated) read through
// ElfMemoryReader, and one plain pass of Read32 and opcode-table decoding over the same range.
#include "ccc/elf.h"
#include "ccc/symbol_database.h"
#include "wexlo/debugger/DebugInterface.h"
#include "wexlo/debugger/MIPSAnalyst.h"
#include "wexlo/emu/EE/R5900.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
	constexpr u32 kBase = 0x00100000;
	constexpr u32 kSize = 4 * 1024 * 1024;

	// One loadable segment of kSize bytes at kBase filled with copies of the fixture's .text.
	const ccc::ElfFile& RepeatedText()
	{
		// Built on the first call and kept for the rest of the process, so both benchmarks read
		// the same image and neither times its construction.
		static const ccc::ElfFile elf = []
		{
			std::ifstream in(DEBUGGER_TOOLCHAIN_ELF, std::ios::binary);
			ccc::Result<ccc::ElfFile> fixture =
				ccc::ElfFile::parse(std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
			if (!fixture.success() || !fixture->lookup_section(".text"))
			{
				std::fprintf(stderr, "cannot read %s: build the symbol-table reader's tests first\n", DEBUGGER_TOOLCHAIN_ELF);
				std::exit(1);
			}
			const ccc::ElfSection* text = fixture->lookup_section(".text");
			// sh_offset counts from the start of the ELF file, whose bytes the image holds, so
			// this points at the section's first instruction.
			const u8* code = fixture->image.data() + text->header.sh_offset;
			ccc::ElfFile repeated;
			repeated.image.reserve(kSize);
			while (repeated.image.size() < kSize)
			{
				// The last copy is cut to fit: a .text of 3,000,000 bytes goes in once whole, then
				// only its first 1,194,304 bytes, which makes exactly kSize.
				const size_t n = std::min<size_t>(text->header.sh_size, kSize - repeated.image.size());
				repeated.image.insert(repeated.image.end(), code, code + n);
			}
			// Zeroing leaves p_offset at 0, which is right because the image holds bare code with
			// no ELF header before it.
			ccc::ElfProgramHeader segment{};
			// 1 is PT_LOAD.
			segment.p_type = 1;
			segment.p_vaddr = kBase;
			segment.p_filesz = kSize;
			segment.p_memsz = kSize;
			repeated.segments.push_back(segment);
			return repeated;
		}();
		return elf;
	}

	void BM_ScanForFunctions(benchmark::State& state)
	{
		ElfMemoryReader reader(RepeatedText());
		s64 functions = 0;
		for (auto _ : state)
		{
			// A new database for each pass keeps one scan's functions out of the next; its
			// construction and destruction are part of the time.
			ccc::SymbolDatabase database;
			MIPSAnalyst::ScanForFunctions(database, reader, kBase, kBase + kSize, true);
			// Overwritten, not summed, so the counter reports the functions of one scan.
			functions = database.functions.size();
			benchmark::DoNotOptimize(functions);
		}
		state.counters["functions"] = static_cast<double>(functions);
		state.SetBytesProcessed(static_cast<s64>(state.iterations()) * kSize);
	}
	BENCHMARK(BM_ScanForFunctions)->Unit(benchmark::kMillisecond);

	void BM_PlainReadAndDecode(benchmark::State& state)
	{
		ElfMemoryReader reader(RepeatedText());
		MemoryInterface& memory = reader;
		for (auto _ : state)
		{
			u32 flags = 0;
			// 1,048,576 instructions per pass, the last at 0x004FFFFC; the XOR makes each decode
			// count towards a result that must be kept.
			for (u32 address = kBase; address < kBase + kSize; address += 4)
				flags ^= R5900::GetInstruction(memory.Read32(address)).flags;
			benchmark::DoNotOptimize(flags);
		}
		state.SetBytesProcessed(static_cast<s64>(state.iterations()) * kSize);
	}
	BENCHMARK(BM_PlainReadAndDecode)->Unit(benchmark::kMillisecond);
} // namespace
