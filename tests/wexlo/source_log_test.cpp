// The emulator's log sources: line format, line gathering of the guest's text outputs, and the
// trace-log filters switching the trace sources.
#include "Config.h"
#include "SourceLog.h"

#include "config_test_support.h"

#include <gtest/gtest.h>

#include <string>

using namespace quorel::testing;

namespace {

TEST(SourceLog, WriteIndentsTheShortNameToEightColumns)
{
    LogCapture log;
    ConsoleLogging.ELF.Write("%u sections", 12u);
    ConsoleLogging.recordingConsole.ConsoleLog::Write("frame %d", 3);
    const std::string text = log.text();
    EXPECT_NE(text.find("ELF     : 12 sections\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Input Recording: frame 3\n"), std::string::npos) << text;
}

TEST(SourceLog, GuestTextIsWrittenLineByLine)
{
    LogCapture log;
    ConsoleLogFromVM<Color_Cyan> source;
    source.Descriptor = ConsoleLogging.eeConsole.Descriptor;
    source.Color = Color_Cyan;
    source.Enabled = true;

    EXPECT_FALSE(source.Write("hel"));
    source.Write("lo\tworld\r\nsecond");
    EXPECT_EQ(source.m_buffer, "second");
    source.Write(std::string(5000, 'x'));
    EXPECT_EQ(source.m_buffer.size(), 5000u + 6 - 4096);

    const std::string text = log.text();
    EXPECT_NE(text.find("helloworld\n"), std::string::npos) << text;
    EXPECT_NE(text.find("second" + std::string(4090, 'x') + "\n"), std::string::npos);
}

TEST(SourceLog, SourcesStartDisabledAndFiltersSwitchThemOneByOne)
{
    const TraceLog* ee = &TraceLogging.EE.Bios;
    for (int i = 0; i < 19; i++)
        EXPECT_FALSE(ee[i].Enabled) << i;
    EXPECT_FALSE(TraceLogging.SIF.Enabled);
    EXPECT_FALSE(ConsoleLogging.eeConsole.Enabled);
    EXPECT_EQ(TraceLogging.EE.GIF.Descriptor->ShortName, "GIF");
    EXPECT_EQ(TraceLogging.IOP.COP2.Descriptor->ShortName, "COP2/GPU");

    WexloConfig::TraceLogFilters filters;
    filters.Enabled = true;
    filters.EE.gif = true;
    filters.EE.cache = true;
    filters.IOP.mdec = true;
    filters.SyncToConfig();

    EXPECT_TRUE(TraceLogging.EE.GIF.Enabled);
    EXPECT_TRUE(TraceLogging.IOP.MDEC.Enabled);
    // The cache source is not the filters' to switch.
    EXPECT_FALSE(TraceLogging.EE.Cache.Enabled);
    int enabled = 0;
    for (int i = 0; i < 19; i++)
        enabled += ee[i].Enabled;
    EXPECT_EQ(enabled, 1);
    EXPECT_TRUE(EmuConfig.TraceLog.Enabled);

    TraceLogging.EE.Cache.Enabled = true;
    WexloConfig::TraceLogFilters().SyncToConfig();
    EXPECT_TRUE(TraceLogging.EE.Cache.Enabled);
    EXPECT_FALSE(TraceLogging.EE.GIF.Enabled);
    EXPECT_FALSE(EmuConfig.TraceLog.Enabled);
    TraceLogging.EE.Cache.Enabled = false;
}

} // namespace
