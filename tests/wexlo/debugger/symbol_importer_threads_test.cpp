// Readers of a guardian while the importer analyses an executable into it: the worker builds its
// symbols in a private database and takes the lock only to merge them, so a reader that looks up a
// function by address or names a symbol in an expression sees it whole or not at all. Its own program
// over the importer's unit and the units it calls, so that a thread-sanitizer build needs nothing of
// the machine (ImporterDoubles.cpp and MachineDoubles.cpp stand in for the little they reach of it).
#include "DebuggerTestMemory.h"
#include "wexlo/debugger/ExpressionParser.h"
#include "wexlo/debugger/MipsExpressionFunctions.h"
#include "wexlo/debugger/SymbolImporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{
	std::vector<u8> ReadFile(const char* path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	}

	bool HoldsMain(SymbolGuardian& guardian)
	{
		bool found = false;
		guardian.Read(
			[&](const ccc::SymbolDatabase& database) { found = !database.functions.handles_from_name("main").empty(); });
		return found;
	}

	TEST(SymbolImporterThreads, ReadersLookUpSymbolsThroughoutWholeImports)
	{
		const std::vector<u8> elf = ReadFile(DEBUGGER_IMPORT_ELF);
		ASSERT_FALSE(elf.empty());
		DebuggerTest::FlatDebugInterface cpu(0x00100000, 0x1000);
		SymbolImporter importer(cpu.guardian);
		importer.Reset();

		WexloConfig::DebugAnalysisOptions options;
		options.FunctionScanMode = WexloConfig::DebugFunctionScanMode_Skip;

		std::atomic<bool> done{false};
		std::atomic<int> wrong{0};
		std::atomic<int> found{0};
		std::vector<std::thread> readers;
		for (int r = 0; r < 3; r++)
		{
			readers.emplace_back(
				[&, r]
				{
					for (int i = 0; !done; i++)
					{
						// Half build their name maps under the lock first; none is given a database.
						MipsExpressionFunctions functions(&cpu, nullptr, (i + r) % 2 == 0);
						u64 value = 0;
						std::string error;
						if (parseExpression("main", &functions, value, error))
						{
							const FunctionSummary summary = cpu.guardian.FunctionOverlappingAddress(static_cast<u32>(value));
							// Reset may have come between the two look-ups.
							if (summary.handle.valid() &&
								(summary.name != "main" || summary.address.value() != value || summary.size == 0))
								wrong++;
							found++;
						}
						else if (error != "Invalid symbol \"main\".")
							wrong++;
						const FunctionSummary none = cpu.guardian.FunctionOverlappingAddress(0x00000004);
						if (none.handle.valid() || !none.name.empty())
							wrong++;
					}
				});
		}

		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
		for (int round = 0; round < 20 && std::chrono::steady_clock::now() < deadline; round++)
		{
			importer.AnalyseElf(elf, "import.elf", options, false);
			while (!HoldsMain(cpu.guardian) && std::chrono::steady_clock::now() < deadline)
				std::this_thread::yield();
			// Some reader finds the merged symbols before they go again.
			const int before = found;
			while (found == before && std::chrono::steady_clock::now() < deadline)
				std::this_thread::yield();
			importer.Reset();
		}
		done = true;
		for (std::thread& reader : readers)
			reader.join();

		EXPECT_LT(std::chrono::steady_clock::now(), deadline);
		EXPECT_EQ(wrong.load(), 0);
		EXPECT_GT(found.load(), 0);
	}
} // namespace
