// Helpers shared by the configuration tests: capturing the library's log lines and comparing
// whole configuration records.
#pragma once

#include "Config.h"
#include "Console.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace quorel::testing {

// Sends the library's log to a file for the life of the object; text() closes it and reads it.
class LogCapture {
public:
    LogCapture() : m_path(m_dir / "log.txt") { Log::SetFileOutputLevel(LOGLEVEL_DEBUG, m_path.string()); }
    ~LogCapture() { Log::SetFileOutputLevel(LOGLEVEL_NONE, std::string()); }

    std::string text()
    {
        Log::SetFileOutputLevel(LOGLEVEL_NONE, std::string());
        const std::vector<std::uint8_t> bytes = readFile(m_path);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    TempDir m_dir;
    std::filesystem::path m_path;
};

inline int countOccurrences(const std::string& haystack, const std::string& needle)
{
    int count = 0;
    for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1))
        count++;
    return count;
}

// Every stored member of two records, including those the groups' own comparisons leave out.
inline void expectSameStoredConfig(const WexloConfig& a, const WexloConfig& b)
{
    EXPECT_EQ(a.bitset, b.bitset);
    EXPECT_TRUE(a.Cpu == b.Cpu);
    EXPECT_EQ(a.Cpu.ExtraMemory, b.Cpu.ExtraMemory);
    EXPECT_TRUE(a.GS == b.GS);
    EXPECT_TRUE(a.Speedhacks == b.Speedhacks);
    EXPECT_TRUE(a.Gamefixes == b.Gamefixes);
    EXPECT_TRUE(a.Profiler == b.Profiler);
    EXPECT_TRUE(a.DebuggerAnalysis == b.DebuggerAnalysis);
    EXPECT_TRUE(a.EmulationSpeed == b.EmulationSpeed);
    EXPECT_EQ(a.SavestateCompressionType, b.SavestateCompressionType);
    EXPECT_EQ(a.SavestateCompressionRatio, b.SavestateCompressionRatio);
    EXPECT_TRUE(a.SPU2 == b.SPU2);
    EXPECT_TRUE(a.DEV9 == b.DEV9);
    EXPECT_EQ(0, std::memcmp(a.DEV9.Mask, b.DEV9.Mask, 4));
    EXPECT_TRUE(a.USB == b.USB);
    EXPECT_TRUE(a.Pad == b.Pad);
    EXPECT_TRUE(a.TraceLog == b.TraceLog);
    EXPECT_EQ(a.BIOS, b.BIOS);
    EXPECT_TRUE(a.Achievements == b.Achievements);
    EXPECT_EQ(a.Achievements.InfoSoundName, b.Achievements.InfoSoundName);
    EXPECT_EQ(a.Achievements.UnlockSoundName, b.Achievements.UnlockSoundName);
    EXPECT_EQ(a.Achievements.LBSubmitSoundName, b.Achievements.LBSubmitSoundName);
    EXPECT_TRUE(a.Mcd == b.Mcd);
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
