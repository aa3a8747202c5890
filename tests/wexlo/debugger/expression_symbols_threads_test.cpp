// Expressions that name symbols of a processor's guardian while another thread merges symbols into it
// and destroys them again: each look-up takes the guardian's shared lock, so a reader sees a symbol
// whole or not at all. Its own program over the expression units and the guardian alone, so that a
// thread-sanitizer build needs nothing of the machine.
#include "DebuggerTestMemory.h"
#include "wexlo/debugger/MipsExpressionFunctions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
	void AddFunction(ccc::SymbolDatabase& database, const char* source, const char* name, u32 address)
	{
		const ccc::SymbolSourceHandle handle = *database.get_symbol_source(source);
		ASSERT_TRUE(database.functions.create_symbol(name, address, handle, nullptr).success());
	}

	TEST(ExpressionSymbolThreads, ReadersSeeWholeSymbolsWhileAWriterMerges)
	{
		DebuggerTest::FlatDebugInterface cpu(0x00100000, 0x1000);
		cpu.guardian.ReadWrite([](ccc::SymbolDatabase& database) { AddFunction(database, "Stable", "stable", 0x00100000); });

		constexpr int kRounds = 400;
		constexpr int kReaders = 3;
		constexpr int kEvaluations = 1500;
		std::atomic<int> wrong{0};

		std::thread writer(
			[&]
			{
				for (int round = 0; round < kRounds; round++)
				{
					ccc::SymbolDatabase incoming;
					AddFunction(incoming, "Churn", "churn", 0x00200000);
					cpu.guardian.ReadWrite(
						[&](ccc::SymbolDatabase& database)
						{
							if (round % 2 == 0)
								database.merge_from(incoming);
							else
								database.destroy_symbols_from_source(*database.get_symbol_source("Churn"), true);
						});
				}
			});

		std::vector<std::thread> readers;
		for (int r = 0; r < kReaders; r++)
		{
			readers.emplace_back(
				[&, r]
				{
					for (int i = 0; i < kEvaluations; i++)
					{
						// Half build their name maps under the lock first.
						MipsExpressionFunctions functions(&cpu, nullptr, (i + r) % 2 == 0);
						u64 value = 0;
						std::string error;
						if (!parseExpression("stable + 4", &functions, value, error) || value != 0x00100004)
							wrong++;
						if (parseExpression("churn", &functions, value, error))
						{
							if (value != 0x00200000)
								wrong++;
						}
						else if (error != "Invalid symbol \"churn\".")
							wrong++;
					}
				});
		}
		writer.join();
		for (std::thread& reader : readers)
			reader.join();
		EXPECT_EQ(wrong.load(), 0);
	}
} // namespace
