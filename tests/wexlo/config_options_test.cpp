// The option groups' own operations: packed flag words, masks, the dump window, comparisons,
// name tables and the id-based setters the game database uses.
#include "Config.h"
#include "EmuFolders.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using GSOptions = WexloConfig::GSOptions;

TEST(ConfigFlagWords, FlagsPackFromTheLowBitInDeclaredOrder)
{
    GSOptions gs;
    gs.bitset = 0;
    gs.VsyncEnable = true;
    EXPECT_EQ(gs.bitset, u64{1} << 1); // bit 0 stays unused
    gs.bitset = 0;
    gs.UserHacks = true;
    EXPECT_EQ(gs.bitset, u64{1} << 48);
    gs.bitset = 0;
    gs.ShadeBoost = true;
    EXPECT_EQ(gs.bitset, u64{1} << 63);

    gs.bitset2 = 0;
    gs.DumpGSData = true;
    gs.OrganizeVideoCaptureByGame = true;
    EXPECT_EQ(gs.bitset2, (u64{1} << 25) | 1);

    WexloConfig config;
    config.bitset = 0;
    config.WarnAboutUnsafeSettings = true;
    EXPECT_EQ(config.bitset, 1u << 21);

    WexloConfig::RecompilerOptions rec;
    rec.bitset = 0;
    rec.PauseOnTLBMiss = true;
    EXPECT_EQ(rec.bitset, 1u << 17);
}

TEST(ConfigDefaults, RecordsStartAtTheirDefaults)
{
    const GSOptions gs;
    EXPECT_EQ(gs.bitset, (u64{1} << 4) | (u64{1} << 15) | (u64{1} << 25) | (u64{1} << 32) | (u64{1} << 33) |
                             (u64{1} << 39) | (u64{1} << 41) | (u64{1} << 42));
    EXPECT_EQ(gs.bitset2, (u64{1} << 14) | (u64{1} << 15) | (u64{1} << 17) | (u64{1} << 19) | (u64{1} << 22));

    const WexloConfig config;
    // The register images are data for the emulated processors, kept bit for bit.
    EXPECT_EQ(config.Cpu.FPU.bitmask, 0x1C00000u);
    EXPECT_EQ(config.Cpu.FPUDiv.bitmask, 0x1000000u);
    EXPECT_EQ(config.Cpu.VU0.bitmask, 0x1C00000u);
    EXPECT_EQ(config.Cpu.VU1.bitmask, 0x1C00000u);

    EXPECT_EQ(config.Mcd[0].Filename, "Mcd001.ps2");
    EXPECT_EQ(config.Mcd[1].Filename, "Mcd002.ps2");
    EXPECT_EQ(config.Mcd[2].Filename, "Mcd-Multitap1-Slot02.ps2");
    EXPECT_EQ(config.Mcd[7].Filename, "Mcd-Multitap2-Slot04.ps2");
    for (u32 slot = 0; slot < 8; slot++)
        EXPECT_EQ(config.Mcd[slot].Enabled, slot < 2) << slot;

    EXPECT_EQ(config.Pad.Ports[0], Pad::ControllerType::DualAnalog);
    for (u32 port = 1; port < 8; port++)
        EXPECT_EQ(config.Pad.Ports[port], Pad::ControllerType::NotConnected);
}

TEST(GSOptionsMasks, MaskUserHacksClearsOnlyTheManualFixes)
{
    GSOptions gs;
    gs.UserHacks = true;
    gs.UserHacks_HalfPixelOffset = 2;
    gs.UserHacks_DrawBuffering = true;
    const GSOptions enabled = gs;
    gs.MaskUserHacks();
    EXPECT_TRUE(gs == enabled);

    gs.UserHacks = false;
    gs.fxaa = true;
    gs.ShadeBoost = true;
    gs.RewriteLargeST = true;
    gs.paltex = true;
    gs.preload_frame_with_gs_data = true;
    gs.UserHacks_SkipDraw_Start = 5;
    gs.UserHacks_SkipDraw_End = 9;
    gs.UserHacks_GPUTargetCLUTMode = 2;
    gs.UserHacks_round_sprite_offset = -1;
    gs.MaskUserHacks();

    EXPECT_TRUE(gs.fxaa);
    EXPECT_TRUE(gs.ShadeBoost);
    EXPECT_TRUE(gs.RewriteLargeST);
    EXPECT_FALSE(gs.paltex);
    EXPECT_FALSE(gs.preload_frame_with_gs_data);
    EXPECT_FALSE(gs.UserHacks_DrawBuffering);
    EXPECT_EQ(gs.UserHacks_HalfPixelOffset, 0);
    EXPECT_EQ(gs.UserHacks_SkipDraw_Start, 0);
    EXPECT_EQ(gs.UserHacks_SkipDraw_End, 0);
    EXPECT_EQ(gs.UserHacks_GPUTargetCLUTMode, 0);
    EXPECT_EQ(gs.UserHacks_round_sprite_offset, 0);

    // Everything else is as a fresh record with those three flags set.
    GSOptions expected;
    expected.fxaa = true;
    expected.ShadeBoost = true;
    expected.RewriteLargeST = true;
    EXPECT_TRUE(gs == expected);
}

TEST(GSOptionsMasks, MaskUpscalingHacksOnlyAtNativeResolution)
{
    auto withHacks = [](float multiplier) {
        GSOptions gs;
        gs.upscale_multiplier = multiplier;
        gs.UserHacks_BilinearHack = 1;
        gs.UserHacks_HalfPixelOffset = 3;
        gs.UserHacks_round_sprite_offset = 2;
        gs.UserHacks_native_scaling = 1;
        gs.UserHacks_TCOffsetX = 4;
        gs.UserHacks_TCOffsetY = -4;
        gs.UserHacks_align_sprite_X = true;
        gs.UserHacks_merge_pp_sprite = true;
        gs.UserHacks_ForceEvenSpritePosition = true;
        gs.UserHacks_NativePaletteDraw = true;
        gs.UserHacks_AutoFlushLevel = 2; // not an upscaling fix
        gs.UserHacks_DrawBuffering = true;
        return gs;
    };

    GSOptions upscaled = withHacks(1.5f);
    upscaled.MaskUpscalingHacks();
    EXPECT_TRUE(upscaled == withHacks(1.5f));

    GSOptions native = withHacks(1.0f);
    native.MaskUpscalingHacks();
    GSOptions expected;
    expected.UserHacks_AutoFlushLevel = 2;
    expected.UserHacks_DrawBuffering = true;
    EXPECT_TRUE(native == expected);
}

TEST(GSOptionsShouldDump, DrawAndFrameWindows)
{
    struct Row {
        s32 drawStart, drawCount, drawBy, frameStart, frameCount, frameBy;
        u64 draw;
        int frame;
        bool expected;
    };
    const std::vector<Row> rows = {
        {0, 5000, 1, 0, -1, 1, 0, 0, true},
        {0, 5000, 1, 0, -1, 1, 4999, 7, true},
        {0, 5000, 1, 0, -1, 1, 5000, 0, false},
        // A step of 0 matches only the first draw or frame of the window.
        {10, 5000, 0, 0, -1, 1, 10, 0, true},
        {10, 5000, 0, 0, -1, 1, 11, 0, false},
        {0, -1, 1, 3, -1, 0, 0, 3, true},
        {0, -1, 1, 3, -1, 0, 0, 4, false},
        // Negative steps act as their magnitude; -1 matches everything.
        {0, -1, -3, 0, -1, 1, 6, 0, true},
        {0, -1, -3, 0, -1, 1, 7, 0, false},
        {0, -1, -1, 0, -1, -1, 12345, 678, true},
        {0, -1, std::numeric_limits<s32>::min(), 0, -1, 1, 0, 0, true},
        // Before the window's start, and past a counted window.
        {100, 10, 1, 0, -1, 1, 99, 0, false},
        {0, 5000, 1, 5, 2, 1, 0, 4, false},
        {0, 5000, 1, 5, 2, 1, 0, 6, true},
        {0, 5000, 1, 5, 2, 1, 0, 7, false},
        {0, 5000, 2, 0, -1, 2, 4, 3, false},
        // Only the low 32 bits of the draw number count.
        {0, 10, 1, 0, -1, 1, (u64{1} << 32) + 3, 0, true},
    };
    for (const Row& row : rows) {
        GSOptions gs;
        gs.DumpGSData = true;
        gs.SaveDrawStart = row.drawStart;
        gs.SaveDrawCount = row.drawCount;
        gs.SaveDrawBy = row.drawBy;
        gs.SaveFrameStart = row.frameStart;
        gs.SaveFrameCount = row.frameCount;
        gs.SaveFrameBy = row.frameBy;
        EXPECT_EQ(gs.ShouldDump(row.draw, row.frame), row.expected)
            << "draw " << row.draw << " frame " << row.frame << " by " << row.drawBy << "/" << row.frameBy;
        gs.DumpGSData = false;
        EXPECT_FALSE(gs.ShouldDump(row.draw, row.frame));
    }
}

TEST(GSOptionsCompare, EqualityLevels)
{
    const GSOptions base;

    GSOptions pal = base;
    pal.FrameratePAL = 60.0f;
    EXPECT_TRUE(pal.OptionsAreEqual(base));
    EXPECT_FALSE(pal == base);

    GSOptions fx = base;
    fx.fxaa = true;
    EXPECT_TRUE(fx.RestartOptionsAreEqual(base));
    EXPECT_FALSE(fx.OptionsAreEqual(base));

    GSOptions str = base;
    str.VideoCaptureCodec = "x";
    EXPECT_FALSE(str.OptionsAreEqual(base));

    for (auto change : std::vector<void (*)(GSOptions&)>{
             [](GSOptions& o) { o.Renderer = GSRendererType::VK; },
             [](GSOptions& o) { o.Adapter = "gpu1"; },
             [](GSOptions& o) { o.UseDebugDevice = true; },
             [](GSOptions& o) { o.DisableVertexShaderExpand = true; },
             [](GSOptions& o) { o.HWAA1 = true; },
             [](GSOptions& o) { o.OverrideTextureBarriers = 1; },
             [](GSOptions& o) { o.DepthFeedbackMode = 2; },
             [](GSOptions& o) { o.ExclusiveFullscreenControl = 0; },
         }) {
        GSOptions changed = base;
        change(changed);
        EXPECT_FALSE(changed.RestartOptionsAreEqual(base));
        EXPECT_FALSE(changed == base);
    }
}

TEST(ConfigGroupCompare, MembersLeftOutOfEquality)
{
    WexloConfig::DEV9Options a, b;
    b.Mask[0] = 255;
    EXPECT_TRUE(a == b);
    b.Gateway[3] = 1;
    EXPECT_FALSE(a == b);

    WexloConfig::CpuOptions c1, c2;
    c2.ExtraMemory = true;
    EXPECT_TRUE(c1 == c2);
    c2.VU1.SetRoundMode(FPControlRegister::Nearest);
    EXPECT_FALSE(c1 == c2);
    EXPECT_FALSE(c1.CpusChanged(c2));
    c2.Recompiler.EnableIOP = false;
    EXPECT_TRUE(c1.CpusChanged(c2));

    WexloConfig::AchievementsOptions x, y;
    y.UnlockSoundName = "ding.wav";
    EXPECT_FALSE(x != y);
    y.NotificationPosition = 4;
    EXPECT_TRUE(x != y);

    AudioStreamParameters p, q;
    EXPECT_TRUE(p == q);
    q.ExpandHighCutoff = 91;
    EXPECT_FALSE(p == q);
}

TEST(ConfigNames, TablesAndParsers)
{
    EXPECT_FALSE(GSOptions::TriStateToOptionalBoolean(-5).has_value());
    EXPECT_EQ(GSOptions::TriStateToOptionalBoolean(0), std::optional<bool>(false));
    EXPECT_EQ(GSOptions::TriStateToOptionalBoolean(7), std::optional<bool>(true));

    EXPECT_STREQ(GSOptions::GetRendererName(GSRendererType::Metal), "Metal");
    EXPECT_STREQ(GSOptions::GetRendererName(GSRendererType::Auto), "Auto");
    EXPECT_STREQ(GSOptions::GetRendererName(static_cast<GSRendererType>(2)), "");
    EXPECT_STREQ(GSOptions::GetRendererName(static_cast<GSRendererType>(40)), "");

    EXPECT_TRUE(GSOptions().UseHardwareRenderer());
    for (GSRendererType software : {GSRendererType::Null, GSRendererType::SW}) {
        GSOptions gs;
        gs.Renderer = software;
        EXPECT_FALSE(gs.UseHardwareRenderer());
    }

    using Speed = WexloConfig::SpeedhackOptions;
    EXPECT_EQ(Speed::ParseSpeedHackName("mtvu"), std::optional<SpeedHack>(SpeedHack_MTVU));
    EXPECT_FALSE(Speed::ParseSpeedHackName("MTVU").has_value());
    EXPECT_STREQ(Speed::GetSpeedHackName(SpeedHack_EECycleRate), "eeCycleRate");

    using Spu = WexloConfig::SPU2Options;
    EXPECT_STREQ(Spu::GetSyncModeName(SPU2SyncMode::TimeStretch), "TimeStretch");
    EXPECT_STREQ(Spu::GetSyncModeName(static_cast<SPU2SyncMode>(5)), "");
    EXPECT_EQ(Spu::ParseSyncMode("Disabled"), std::optional<SPU2SyncMode>(SPU2SyncMode::Disabled));
    EXPECT_FALSE(Spu::ParseSyncMode("timestretch").has_value());
    EXPECT_STREQ(Spu::GetSyncModeDisplayName(SPU2SyncMode::TimeStretch), "TimeStretch (Recommended)");
    EXPECT_STREQ(Spu::GetSyncModeDisplayName(static_cast<SPU2SyncMode>(9)), "");

    EXPECT_EQ(AudioStream::ParseBackendName("SDL"), std::optional<AudioBackend>(AudioBackend::SDL));
    EXPECT_FALSE(AudioStream::ParseBackendName("cubeb").has_value());

    EXPECT_STREQ(WexloConfig::GamefixOptions::GetGameFixName(Fix_XGKick), "XGKick");
    EXPECT_STREQ(WexloConfig::GamefixOptions::GetGameFixName(Fix_FullVU0Sync), "FullVU0Sync");
}

TEST(ConfigSetters, IdBasedSettersAndClampModes)
{
    WexloConfig::SpeedhackOptions speed;
    speed.Set(SpeedHack_EECycleRate, -10);
    EXPECT_EQ(speed.EECycleRate, -3);
    speed.Set(SpeedHack_EECycleRate, 2);
    EXPECT_EQ(speed.EECycleRate, 2);
    speed.Set(SpeedHack_MTVU, 5);
    EXPECT_TRUE(speed.vuThread);
    speed.Set(SpeedHack_InstantVU1, 0);
    EXPECT_FALSE(speed.vu1Instant);

    WexloConfig::GamefixOptions fixes;
    fixes.Set(Fix_XGKick, true);
    EXPECT_TRUE(fixes.XgKickHack);
    fixes.Set(Fix_FpuMultiply, true);
    EXPECT_TRUE(fixes.FpuMulHack);
    EXPECT_EQ(fixes.bitset, (1u << Fix_XGKick) | 1u);
    const WexloConfig::GamefixOptions before = fixes;
    fixes.Set(static_cast<GamefixId>(18), true);
    EXPECT_TRUE(fixes == before);
    fixes.Set(Fix_XGKick, false);
    EXPECT_FALSE(fixes.XgKickHack);

    WexloConfig::RecompilerOptions rec;
    rec.bitset = 0;
    rec.vu1SignOverflow = true;
    EXPECT_EQ(rec.GetVUClampMode(), 0u);
    rec.vu0Overflow = true;
    EXPECT_EQ(rec.GetVUClampMode(), 1u);
    rec.vu0SignOverflow = true;
    EXPECT_EQ(rec.GetVUClampMode(), 3u);
    EXPECT_EQ(rec.GetEEClampMode(), 0u);
    rec.fpuOverflow = true;
    rec.fpuExtraOverflow = true;
    EXPECT_EQ(rec.GetEEClampMode(), 2u);
    rec.fpuFullMode = true;
    EXPECT_EQ(rec.GetEEClampMode(), 3u);
}

TEST(WexloConfigRecord, PathsAndRuntimeCopy)
{
    const std::string savedBios = EmuFolders::Bios, savedCards = EmuFolders::MemoryCards;
    EmuFolders::Bios = "/data/bios";
    EmuFolders::MemoryCards = "/data/memcards";
    WexloConfig config;
    EXPECT_EQ(config.FullpathToBios(), ""); // not the folder itself
    config.BIOS = "scph.bin";
    EXPECT_EQ(config.FullpathToBios(), "/data/bios/scph.bin");
    EXPECT_EQ(config.FullpathToMcd(3), "/data/memcards/Mcd-Multitap1-Slot03.ps2");
    EmuFolders::Bios = savedBios;
    EmuFolders::MemoryCards = savedCards;

    WexloConfig running;
    running.BlockDumpSaveDirectory = "/blocks";
    running.RuntimeIrxPath = "/irx";
    running.RuntimeLaunchArguments = "-x";
    running.RuntimeAspectRatio = AspectRatioType::R10_7;
    running.RuntimeCustomAspectRatio = 1.5f;
    running.Mcd[5].Type = MemoryCardType_Folder;

    config.CopyRuntimeConfig(running);
    EXPECT_EQ(config.BlockDumpSaveDirectory, "/blocks");
    EXPECT_EQ(config.RuntimeIrxPath, "/irx");
    EXPECT_EQ(config.RuntimeLaunchArguments, "-x");
    EXPECT_EQ(config.RuntimeAspectRatio, AspectRatioType::R10_7);
    EXPECT_EQ(config.RuntimeCustomAspectRatio, 1.5f);
    EXPECT_EQ(config.Mcd[5].Type, MemoryCardType_Folder);
    EXPECT_TRUE(running.BlockDumpSaveDirectory.empty());
    EXPECT_TRUE(running.RuntimeIrxPath.empty());
    EXPECT_TRUE(running.RuntimeLaunchArguments.empty());
}

} // namespace
