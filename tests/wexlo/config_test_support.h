// Helpers shared by the configuration tests: capturing the library's log lines and comparing
// whole configuration records.
#pragma once

#include "wexlo/config/Config.h"
#include "common/Console.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quorel::testing
{

	// Sends the library's log to a file for the life of the object; text() closes it and reads it.
	class LogCapture
	{
	public:
		LogCapture()
			: m_path(m_dir / "log.txt")
		{
			// The log is process-wide state, so captures must not overlap: a second one redirects
			// the output away from the first.
			Log::SetFileOutputLevel(LOGLEVEL_DEBUG, m_path.string());
		}
		// Covers tests that never reach text(), for example after a failed ASSERT. The body runs
		// before the members are destroyed, so the log lets go of the file while m_dir still
		// exists. File output is left at LOGLEVEL_NONE, not at any earlier setting.
		~LogCapture() { Log::SetFileOutputLevel(LOGLEVEL_NONE, std::string()); }

		// Call this after the code under test has finished, since later log lines no longer reach
		// the file. Calling it again rereads the same file.
		std::string text()
		{
			// Closing first makes sure that buffered lines are in the file before it is read.
			Log::SetFileOutputLevel(LOGLEVEL_NONE, std::string());
			const std::vector<std::uint8_t> bytes = readFile(m_path);
			return std::string(bytes.begin(), bytes.end());
		}

	private:
		// Must stay declared before m_path: members are initialised in declaration order, and the
		// constructor builds m_path from m_dir.
		TempDir m_dir;
		std::filesystem::path m_path;
	};

	// Counts overlapping matches too: "aa" in "aaa" gives 2, at positions 0 and 1. An empty needle
	// matches at each position including the end, so it gives the haystack's length plus one.
	inline int countOccurrences(const std::string& haystack, const std::string& needle)
	{
		int count = 0;
		for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1))
			count++;
		return count;
	}

	// Entries are compared by index, so the same entries in another order count as a difference.
	inline void expectSameSymbolLists(const WexloConfig::DebugAnalysisOptions& a, const WexloConfig::DebugAnalysisOptions& b)
	{
		// Must be fatal, because the loop indexes b by a's size. ASSERT_EQ returns from this
		// helper only, so the second list is then skipped while the caller carries on.
		ASSERT_EQ(a.SymbolSources.size(), b.SymbolSources.size());
		for (size_t i = 0; i < a.SymbolSources.size(); i++)
		{
			EXPECT_EQ(a.SymbolSources[i].Name, b.SymbolSources[i].Name) << i;
			EXPECT_EQ(a.SymbolSources[i].ClearDuringAnalysis, b.SymbolSources[i].ClearDuringAnalysis) << i;
		}
		ASSERT_EQ(a.ExtraSymbolFiles.size(), b.ExtraSymbolFiles.size());
		for (size_t i = 0; i < a.ExtraSymbolFiles.size(); i++)
		{
			EXPECT_EQ(a.ExtraSymbolFiles[i].Path, b.ExtraSymbolFiles[i].Path) << i;
			EXPECT_EQ(a.ExtraSymbolFiles[i].BaseAddress, b.ExtraSymbolFiles[i].BaseAddress) << i;
			EXPECT_EQ(a.ExtraSymbolFiles[i].Condition, b.ExtraSymbolFiles[i].Condition) << i;
		}
	}

	// Goes member by member with EXPECT, so one run reports each member that differs, by name.
	inline void expectSameDebugAnalysis(const WexloConfig::DebugAnalysisOptions& a, const WexloConfig::DebugAnalysisOptions& b)
	{
		EXPECT_EQ(a.RunCondition, b.RunCondition);
		EXPECT_EQ(a.GenerateSymbolsForIRXExports, b.GenerateSymbolsForIRXExports);
		EXPECT_EQ(a.AutomaticallySelectSymbolsToClear, b.AutomaticallySelectSymbolsToClear);
		EXPECT_EQ(a.ImportSymbolsFromELF, b.ImportSymbolsFromELF);
		EXPECT_EQ(a.DemangleSymbols, b.DemangleSymbols);
		EXPECT_EQ(a.DemangleParameters, b.DemangleParameters);
		EXPECT_EQ(a.FunctionScanMode, b.FunctionScanMode);
		EXPECT_EQ(a.CustomFunctionScanRange, b.CustomFunctionScanRange);
		EXPECT_EQ(a.FunctionScanStartAddress, b.FunctionScanStartAddress);
		EXPECT_EQ(a.FunctionScanEndAddress, b.FunctionScanEndAddress);
		EXPECT_EQ(a.GenerateFunctionHashes, b.GenerateFunctionHashes);
		expectSameSymbolLists(a, b);
	}

	// Every stored member of two records, including those the groups' own comparisons leave out.
	inline void expectSameStoredConfig(const WexloConfig& a, const WexloConfig& b)
	{
		// Compared as one number, so a failure shows the two values but not which member behind
		// them differs.
		EXPECT_EQ(a.bitset, b.bitset);
		EXPECT_TRUE(a.Cpu == b.Cpu);
		EXPECT_EQ(a.Cpu.ExtraMemory, b.Cpu.ExtraMemory);
		// A failure of an EXPECT_TRUE check like this names the group only; finding the member
		// means looking into its operator==.
		EXPECT_TRUE(a.GS == b.GS);
		EXPECT_TRUE(a.Speedhacks == b.Speedhacks);
		EXPECT_TRUE(a.Gamefixes == b.Gamefixes);
		EXPECT_TRUE(a.Profiler == b.Profiler);
		expectSameDebugAnalysis(a.DebuggerAnalysis, b.DebuggerAnalysis);
		EXPECT_TRUE(a.EmulationSpeed == b.EmulationSpeed);
		EXPECT_EQ(a.SavestateCompressionType, b.SavestateCompressionType);
		EXPECT_EQ(a.SavestateCompressionRatio, b.SavestateCompressionRatio);
		EXPECT_EQ(a.SPU2.bitset, b.SPU2.bitset);
		EXPECT_EQ(a.SPU2.StandardVolume, b.SPU2.StandardVolume);
		EXPECT_EQ(a.SPU2.FastForwardVolume, b.SPU2.FastForwardVolume);
		EXPECT_EQ(a.SPU2.OutputMuted, b.SPU2.OutputMuted);
		EXPECT_EQ(a.SPU2.Backend, b.SPU2.Backend);
		EXPECT_EQ(a.SPU2.SyncMode, b.SPU2.SyncMode);
		EXPECT_TRUE(a.SPU2.StreamParameters == b.SPU2.StreamParameters);
		EXPECT_EQ(a.SPU2.DriverName, b.SPU2.DriverName);
		EXPECT_EQ(a.SPU2.DeviceName, b.SPU2.DeviceName);
		EXPECT_TRUE(a.DEV9 == b.DEV9);
		// Compares the four bytes themselves, because == on built-in arrays would compare their
		// addresses and fail for equal masks.
		EXPECT_EQ(0, std::memcmp(a.DEV9.Mask, b.DEV9.Mask, 4));
		EXPECT_TRUE(a.USB.Ports == b.USB.Ports);
		EXPECT_EQ(a.Pad.Ports, b.Pad.Ports);
		EXPECT_EQ(a.Pad.MultitapPort1, b.Pad.MultitapPort1);
		EXPECT_EQ(a.Pad.MultitapPort2, b.Pad.MultitapPort2);
		EXPECT_EQ(a.TraceLog.Enabled, b.TraceLog.Enabled);
		EXPECT_EQ(a.TraceLog.EE.bitset, b.TraceLog.EE.bitset);
		EXPECT_EQ(a.TraceLog.IOP.bitset, b.TraceLog.IOP.bitset);
		EXPECT_EQ(a.TraceLog.MISC.bitset, b.TraceLog.MISC.bitset);
		EXPECT_EQ(a.BIOS, b.BIOS);
		EXPECT_FALSE(a.Achievements != b.Achievements);
		EXPECT_EQ(a.Achievements.InfoSoundName, b.Achievements.InfoSoundName);
		EXPECT_EQ(a.Achievements.UnlockSoundName, b.Achievements.UnlockSoundName);
		EXPECT_EQ(a.Achievements.LBSubmitSoundName, b.Achievements.LBSubmitSoundName);
		// The bound comes from a alone, so b must have at least as many slots.
		for (size_t slot = 0; slot < a.Mcd.size(); slot++)
		{
			EXPECT_EQ(a.Mcd[slot].Filename, b.Mcd[slot].Filename) << slot;
			EXPECT_EQ(a.Mcd[slot].Enabled, b.Mcd[slot].Enabled) << slot;
		}
		EXPECT_EQ(a.GzipIsoIndexTemplate, b.GzipIsoIndexTemplate);
		EXPECT_EQ(a.PINESlot, b.PINESlot);
		EXPECT_EQ(a.RtcYear, b.RtcYear);
		EXPECT_EQ(a.RtcMonth, b.RtcMonth);
		EXPECT_EQ(a.RtcDay, b.RtcDay);
		EXPECT_EQ(a.RtcHour, b.RtcHour);
		EXPECT_EQ(a.RtcMinute, b.RtcMinute);
		EXPECT_EQ(a.RtcSecond, b.RtcSecond);
		EXPECT_EQ(a.BlockDumpSaveDirectory, b.BlockDumpSaveDirectory);
	}

} // namespace quorel::testing
