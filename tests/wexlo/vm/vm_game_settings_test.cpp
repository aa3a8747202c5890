// The running game's settings layers, the input profile they name, the disc a bare executable boots
// with, and the settings warnings.
#include "tests/wexlo/vm/VMTestFolders.h"

#include "tests/common/log_capture.h"
#include "common/Path.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
	using ::testing::ElementsAre;
	using ::testing::EndsWith;
	using ::testing::HasSubstr;
	using ::testing::IsEmpty;
	using ::testing::Not;

	// The helpers are static, so the captureless lambdas that run in a child process can call them
	// without a fixture object.
	class VMGameSettingsTest : public vm_test::VMIdentityFixture
	{
	protected:
		// Sets just the serial and the CRC of the disc identity and leaves the text fields empty.
		// The tests pick files by these two: an empty serial leaves the CRC as the file name, and
		// a CRC of 0 means no settings file at all.
		static void SetGame(const std::string& serial, u32 crc)
		{
			VMManager::Internal::SetDiscIdentityForTest({serial, "", "", crc, "", "", ""});
		}

		// Tells which settings file is in force: each file a test writes gives Marker a different
		// value, and an empty string means that no installed layer sets it.
		static std::string Marker() { return Host::GetStringSettingValue("EmuCore", "Marker"); }

		static std::string OSDText(const std::string& key, float* duration = nullptr)
		{
			for (const Host::OSDMessage& message : Host::GetOSDMessages())
			{
				if (message.key == key)
				{
					if (duration)
						*duration = message.duration;
					return message.text;
				}
			}
			return "<none>";
		}
	};

	TEST_F(VMGameSettingsTest, TheSerialFileComesFirstThenTheCRCFile)
	{
		// The CRC is written as eight uppercase hex digits, so 0x1A2B3C4D becomes 1A2B3C4D. With a
		// serial it follows an underscore, and without one it is the whole name.
		EXPECT_THAT(VMManager::GetGameSettingsPath("ABCD-12345", 0x1A2B3C4D), EndsWith("/gamesettings/ABCD-12345_1A2B3C4D.ini"));
		EXPECT_THAT(VMManager::GetGameSettingsPath("", 0x1A2B3C4D), EndsWith("/gamesettings/1A2B3C4D.ini"));
		// A serial that is not one as the disc's is cleaned names no file of its own.
		for (const std::string& bad :
			{std::string("ABCD-12345\0x", 12), std::string("ABCD-12345\v"), std::string("../ABCD"), std::string("A:B")})
			EXPECT_THAT(VMManager::GetGameSettingsPath(bad, 0x1A2B3C4D), EndsWith("/gamesettings/1A2B3C4D.ini")) << bad;
		EXPECT_THAT(VMManager::GetInputProfilePath("Pads"), EndsWith("/inputprofiles/Pads.ini"));

		// Both files exist at once with different markers, so the value read back shows which one
		// won rather than merely that some file was loaded.
		WriteFile("gamesettings/ABCD-12345_1A2B3C4D.ini", "[EmuCore]\nMarker = serial\n");
		const std::string crc_file = WriteFile("gamesettings/1A2B3C4D.ini", "[EmuCore]\nMarker = crc\n");
		SetGame("ABCD-12345", 0x1A2B3C4D);
		EXPECT_TRUE(VMManager::UpdateGameSettingsLayer());
		EXPECT_EQ(Marker(), "serial");

		// The game is unchanged, but the next update looks at the disk again and falls back to the
		// CRC file now that the more specific one is gone.
		std::filesystem::remove(Path::Combine(m_root, "gamesettings/ABCD-12345_1A2B3C4D.ini"));
		EXPECT_TRUE(VMManager::UpdateGameSettingsLayer());
		EXPECT_EQ(Marker(), "crc");

		// An executable override names its settings by CRC only, though a serial file exists.
		WriteFile("gamesettings/ABCD-12345_1A2B3C4D.ini", "[EmuCore]\nMarker = serial\n");
		VMManager::Internal::SetELFOverride("/x/boot.elf");
		EXPECT_TRUE(VMManager::UpdateGameSettingsLayer());
		EXPECT_EQ(Marker(), "crc");

		// No CRC, no layer.
		SetGame("ABCD-12345", 0);
		// The result is true although no layer is installed afterwards, because the one from the
		// previous step was dropped. False is kept for the case where there was none before and
		// none after.
		EXPECT_TRUE(VMManager::UpdateGameSettingsLayer());
		EXPECT_EQ(Marker(), "");
	}

	TEST_F(VMGameSettingsTest, NoLayerBeforeAndAfterChangesNothing)
	{
		SetGame("ABCD-12345", 0x1A2B3C4D);
		// The game has a valid CRC but no file on disk, so there is nothing to install and nothing
		// to drop. The empty log then shows that the reload stopped there, without touching
		// patches or settings.
		EXPECT_FALSE(VMManager::UpdateGameSettingsLayer());
		EXPECT_FALSE(VMManager::ReloadGameSettings());
		EXPECT_THAT(vm_test::g_log.Take(), IsEmpty());

		// The serial set above has no file of its own, so this CRC file is the one that gets
		// loaded.
		WriteFile("gamesettings/1A2B3C4D.ini", "[EmuCore]\nMarker = crc\n");
		VMManager::Internal::StoreState(VMState::Paused);
		EXPECT_TRUE(VMManager::ReloadGameSettings());
		// ElementsAre demands exactly these two entries in this order: patches are brought up to
		// date before the settings are applied. Swapping the calls or adding another logged one
		// fails here.
		EXPECT_THAT(
			vm_test::g_log.Take(), ElementsAre("Patch::UpdateActivePatches(true,false,true,true)", "VMManager::ApplySettings"));
		// A layer that stays installed may have changed: reloading it applies again.
		EXPECT_TRUE(VMManager::ReloadGameSettings());
	}

	TEST_F(VMGameSettingsTest, TheProfileTheGameNamesIsInstalledWhenItsFileExists)
	{
		WriteFile("gamesettings/1A2B3C4D.ini", "[EmuCore]\nInputProfileName = Pads\n");
		SetGame("", 0x1A2B3C4D);
		EXPECT_TRUE(VMManager::UpdateGameSettingsLayer());
		// The game's own layer loads, hence the true above, but the profile it names has no file
		// yet. The input layer stays null and the reported profile name stays empty instead of
		// repeating "Pads".
		EXPECT_EQ(Host::Internal::GetInputSettingsLayer(), nullptr);
		EXPECT_EQ(VMManager::GetInputProfileName(), "");

		WriteFile("inputprofiles/Pads.ini", "[Pad1]\nCross = Keyboard/X\n");
		// The game file has not changed. A second update is enough to pick up the profile written
		// since.
		EXPECT_TRUE(VMManager::UpdateGameSettingsLayer());
		// This must be an ASSERT, since the next line dereferences the pointer.
		ASSERT_NE(Host::Internal::GetInputSettingsLayer(), nullptr);
		EXPECT_EQ(Host::Internal::GetInputSettingsLayer()->GetStringValue("Pad1", "Cross"), "Keyboard/X");
		EXPECT_EQ(VMManager::GetInputProfileName(), "Pads");

		// Dropping the game's layer has to take the input layer with it, or bindings chosen for
		// one game would carry on into the next.
		SetGame("", 0);
		EXPECT_TRUE(VMManager::UpdateGameSettingsLayer());
		EXPECT_EQ(Host::Internal::GetInputSettingsLayer(), nullptr);
		EXPECT_EQ(VMManager::GetInputProfileName(), "");
	}

	TEST_F(VMGameSettingsTest, NamesFromTheDiscOrTheGameFileStayInTheirFolders)
	{
		// The rows cover climbing out from the start, an absolute path, a bare parent folder and a
		// climb hidden in the middle.
		for (const char* serial : {"../../evil", "/abs/evil", "..", "a/../../b"})
		{
			SCOPED_TRACE(serial);
			const std::string path = VMManager::GetGameSettingsPath(serial, 0x1A2B3C4D);
			// Searching backwards from position 0 can match at the very start or not at all, so
			// this is a starts-with test. It asserts because the next check begins its search just
			// past this prefix.
			ASSERT_EQ(path.rfind(EmuFolders::GameSettings + "/", 0), 0u) << path;
			// The search starts after the folder and its separator. Finding no further slash means
			// the file lies directly in the settings folder, whatever the serial held.
			EXPECT_EQ(path.find('/', EmuFolders::GameSettings.size() + 1), std::string::npos) << path;
		}

		// A profile name that climbs out of the profiles folder to a file that exists there.
		WriteFile("gamesettings/Other.ini", "[Pad1]\nCross = Keyboard/Z\n");
		// Joined as plain text, this name would give inputprofiles/../gamesettings/Other.ini, a
		// file that was just written. A null input layer therefore comes from refusing the name
		// and not from a missing file.
		for (const char* name : {"../gamesettings/Other"})
		{
			SCOPED_TRACE(name);
			WriteFile("gamesettings/1A2B3C4D.ini", std::string("[EmuCore]\nInputProfileName = ") + name + "\n");
			SetGame("", 0x1A2B3C4D);
			// Refusing the profile does not refuse the game's settings: the layer that named it is
			// still installed.
			EXPECT_TRUE(VMManager::UpdateGameSettingsLayer());
			EXPECT_EQ(Host::Internal::GetInputSettingsLayer(), nullptr);
			EXPECT_EQ(VMManager::GetInputProfileName(), "");
		}
	}

	TEST_F(VMGameSettingsTest, AFileThatCannotBeReadIsLoggedAndIgnored)
	{
		// A socket passes for a file but cannot be opened for reading.
		const std::string path = Path::Combine(EmuFolders::GameSettings, "1A2B3C4D.ini");
		const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
		ASSERT_GE(fd, 0);
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		// The socket address holds its path in a small fixed array. A strict less-than leaves room
		// for the closing zero, which the zeroed structure supplies because memcpy copies just the
		// characters. A very long temporary folder would stop the test here.
		ASSERT_LT(path.size(), sizeof(address.sun_path));
		std::memcpy(address.sun_path, path.c_str(), path.size());
		// Binding is what creates the entry on disk, under the very name the CRC lookup will try.
		ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

		// The exit code carries the result of the update, so 0 means it returned false: the
		// unreadable file left no layer behind. The child's log is captured for the message check
		// below.
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[]
			{
				SetGame("ABCD-12345", 0x1A2B3C4D);
				return VMManager::UpdateGameSettingsLayer() ? 1 : 0;
			});
		close(fd);
		EXPECT_EQ(child.exitCode, 0);
		EXPECT_THAT(child.output, HasSubstr("Failed to parse game settings ini '" + path + "'"));
	}

	TEST_F(VMGameSettingsTest, AnExecutablesSettingsMayNameItsDisc)
	{
		// The CRC given here must match the name of the settings file written below. Its leading
		// zeros are kept there, as 00C0FFEE.
		const std::string elf = WriteElf("boot.elf", 0x00C0FFEE, 0x100000);
		EXPECT_EQ(VMManager::GetDiscOverrideFromGameSettings(elf), "");
		WriteFile("gamesettings/00C0FFEE.ini", "[EmuCore]\nDiscPath = /g/game.iso\n");
		// The path comes back as the settings give it. No such image is created here, so the
		// lookup does not depend on the disc being there.
		EXPECT_EQ(VMManager::GetDiscOverrideFromGameSettings(elf), "/g/game.iso");
		// An executable that is missing, or that is not an ELF file as in the next check, has no
		// CRC to look up and yields an empty path rather than an error.
		EXPECT_EQ(VMManager::GetDiscOverrideFromGameSettings(m_root + "/none.elf"), "");
		EXPECT_EQ(VMManager::GetDiscOverrideFromGameSettings(WriteFile("text.elf", "not an executable")), "");
	}

	// Each row of the two tables, alone on the default configuration, as the text it shows.
	TEST_F(VMGameSettingsTest, EachRiskySettingHasItsLine)
	{
		using Change = std::function<void(WexloConfig&)>;
		// One risky setting: the change to make to a default configuration, the whole text
		// expected from it, and whether the line is left out under the software renderer.
		struct Row
		{
			Change change;
			const char* line;
			bool hardware_only;
		};
		// Each change must move away from the default, or its line would not appear. Some rows
		// share a text because one line covers several settings: cycle rate and cycle skip are
		// tried separately to show that either is enough, and so are the clamp mode flags.
		const Row unsafe[] = {
			{[](WexloConfig& c) { c.Speedhacks.fastCDVD = true; }, "\uF51F Fast CDVD is enabled, this may break games.", false},
			{[](WexloConfig& c) { c.Speedhacks.EECycleRate = -1; },
				"\uF62A Cycle rate/skip is not at default, this may crash or make games run too slow.", false},
			{[](WexloConfig& c) { c.Speedhacks.EECycleSkip = 1; },
				"\uF62A Cycle rate/skip is not at default, this may crash or make games run too slow.", false},
			{[](WexloConfig& c) { c.GS.upscale_multiplier = 0.5f; },
				"\uF26C Upscale multiplier is below native, this will break rendering.", true},
			{[](WexloConfig& c) { c.GS.TriFilter = 0; },
				"\uF815 Trilinear filtering is not set to automatic. This may break rendering in some games.", true},
			{[](WexloConfig& c) { c.GS.accurate_blending_unit = 0; },
				"\uF1FC Blending Accuracy is below Basic, this may break effects in some games.", true},
			{[](WexloConfig& c) { c.GS.HWDownloadMode = 2; },
				"\uF019 Hardware Download Mode is not set to Accurate, this may break rendering in some games.", true},
			{[](WexloConfig& c) { c.GS.paltex = true; }, "\uF06A GPU Palette Conversion is enabled, this may reduce performance.",
				true},
			{[](WexloConfig& c) { c.GS.texture_preloading = 1; },
				"\uF06A Texture Preloading is not Full, this may reduce performance.", true},
			{[](WexloConfig& c) { c.GS.UserHacks_EstimateTextureRegion = true; },
				"\uF06A Estimate texture region is enabled, this may reduce performance.", true},
			{[](WexloConfig& c) { c.GS.UserHacks_DrawBuffering = true; },
				"\uF06A Draw Buffering is enabled, this may result in graphical errors.", true},
			{[](WexloConfig& c) { c.GS.DumpReplaceableTextures = true; },
				"\uF06A Texture dumping is enabled, this will continually dump textures to disk.", true},
			{[](WexloConfig& c) { c.GS.hw_mipmap = false; },
				"\uF302 Mipmapping is disabled. This may break rendering in some games.", true},
			{[](WexloConfig& c) { c.GS.HWAccurateAlphaTest = true; },
				"\uF302 Accurate Alpha Test is enabled, this may reduce performance.", true},
			{[](WexloConfig& c) { c.GS.HWAA1 = true; }, "\uF06A AA1 is enabled, this may severely degrade performance.", true},
			{[](WexloConfig& c) { c.GS.DepthFeedbackMode = 0; },
				"\uF302 Overriding default depth feedback mode, this may break rendering in some games.", true},
			{[](WexloConfig& c) { c.GS.UseDebugDevice = true; },
				"\uF188 Debug device is enabled. This will massively reduce performance.", true},
			{[](WexloConfig& c) { c.GS.dithering_ps2 = 3; },
				"\uF26C Dithering is set to Force 32 bit. This will break rendering in some games.", true},
			{[](WexloConfig& c) { c.GS.dithering_ps2 = 0; },
				"\uF26C Dithering is disabled. This will cause color banding in some games.", true},
			{[](WexloConfig& c) { c.GS.IntegerScaling = true; }, "\uF26C Integer scaling is enabled. This may shrink the image.",
				true},
			{[](WexloConfig& c)
				{
					c.GS.DumpGSData = true;
					// Both folders get the same value because the row runs under both renderers
					// but has one expected text. The choice between the two folders is tested
					// after the tables.
					c.GS.HWDumpDirectory = c.GS.SWDumpDirectory = "/d/dump";
				},
				"\uF5FD Dumping draw data to /d/dump.", false},
			{[](WexloConfig& c) { c.GS.filter = 1; },
				"\uF0B0 Texture filtering is not set to Bilinear (PS2). This will break rendering in some games.", false},
			{[](WexloConfig& c) { c.Cpu.FPU.SetRoundMode(FPControlRegister::Nearest); },
				"\u235E EE FPU Round Mode is not set to default, this may break some games.", false},
			{[](WexloConfig& c) { c.Cpu.Recompiler.fpuOverflow = false; },
				"\u235E EE FPU Clamp Mode is not set to default, this may break some games.", false},
			{[](WexloConfig& c) { c.Cpu.Recompiler.fpuFullMode = true; },
				"\u235E EE FPU Clamp Mode is not set to default, this may break some games.", false},
			{[](WexloConfig& c) { c.Cpu.VU0.SetRoundMode(FPControlRegister::Nearest); },
				"\u235E VU0 Round Mode is not set to default, this may break some games.", false},
			{[](WexloConfig& c) { c.Cpu.VU1.SetRoundMode(FPControlRegister::PlusInfinity); },
				"\u235E VU1 Round Mode is not set to default, this may break some games.", false},
			{[](WexloConfig& c) { c.Cpu.Recompiler.vu1SignOverflow = true; },
				"\u235E VU Clamp Mode is not set to default, this may break some games.", false},
			{[](WexloConfig& c) { c.Cpu.Recompiler.vu0Overflow = false; },
				"\u235E VU Clamp Mode is not set to default, this may break some games.", false},
			{[](WexloConfig& c) { c.Cpu.ExtraMemory = true; },
				"\u235E Extended RAM is enabled. Compatibility with some games may be affected.", false},
			{[](WexloConfig& c) { c.EnableGameFixes = false; },
				"\uF11B Game Fixes are not enabled. Compatibility with some games may be affected.", false},
			{[](WexloConfig& c) { c.EnablePatches = false; },
				"\uF11B Compatibility Patches are not enabled. Compatibility with some games may be affected.", false},
			{[](WexloConfig& c) { c.GS.FramerateNTSC = 60.0f; },
				"\uF26C Frame rate for NTSC is not default. This may break some games.", false},
			{[](WexloConfig& c) { c.GS.FrameratePAL = 49.0f; },
				"\uF26C Frame rate for PAL is not default. This may break some games.", false},
		};
		// These lines go out under a message key of their own, and none of them depends on the
		// renderer.
		const Row performance[] = {
			{[](WexloConfig& c) { c.Cpu.Recompiler.EnableEE = false; },
				"\uF06A EE Recompiler is not enabled, this will significantly reduce performance.", false},
			{[](WexloConfig& c) { c.Cpu.Recompiler.EnableVU0 = false; },
				"\uF06A VU0 Recompiler is not enabled, this will significantly reduce performance.", false},
			{[](WexloConfig& c) { c.Cpu.Recompiler.EnableVU1 = false; },
				"\uF06A VU1 Recompiler is not enabled, this will significantly reduce performance.", false},
			{[](WexloConfig& c) { c.Cpu.Recompiler.EnableIOP = false; },
				"\uF06A IOP Recompiler is not enabled, this will significantly reduce performance.", false},
			{[](WexloConfig& c) { c.Cpu.Recompiler.EnableEECache = true; },
				"\uF06A EE Cache is enabled, this will significantly reduce performance.", false},
			{[](WexloConfig& c) { c.Speedhacks.WaitLoop = false; },
				"\uF06A EE Wait Loop Detection is not enabled, this may reduce performance.", false},
			{[](WexloConfig& c) { c.Speedhacks.IntcStat = false; },
				"\uF06A INTC Spin Detection is not enabled, this may reduce performance.", false},
			{[](WexloConfig& c) { c.Cpu.Recompiler.EnableFastmem = false; },
				"\uF06A Fastmem is not enabled, this will reduce performance.", false},
			{[](WexloConfig& c) { c.Speedhacks.vu1Instant = false; },
				"\uF06A Instant VU1 is disabled, this may reduce performance.", false},
			{[](WexloConfig& c) { c.Speedhacks.vuFlagHack = false; },
				"\uF06A mVU Flag Hack is not enabled, this may reduce performance.", false},
		};

		// Runs one row under both renderers and looks at both message keys, so a line that lands
		// in the wrong summary fails as well as one that is missing.
		const auto check = [](const Row& row, const char* key, const char* other_key)
		{
			// Auto stands for the hardware case. An explicit hardware API would add the graphics
			// API line, which has its own test below, and spoil the exact comparison.
			for (const GSRendererType renderer : {GSRendererType::Auto, GSRendererType::SW})
			{
				SCOPED_TRACE(::testing::Message() << row.line << " renderer " << static_cast<int>(renderer));
				// Starting from a fresh configuration each time keeps one row's change from adding
				// its line to the next row's text.
				EmuConfig = WexloConfig();
				EmuConfig.GS.Renderer = renderer;
				row.change(EmuConfig);
				Host::ClearOSDMessages();
				VMManager::WarnAboutUnsafeSettings();
				// For example, the upscale multiplier of 0.5 is marked hardware only, so its line
				// is expected with Auto and an empty text with SW. Fast CDVD is not, so it is
				// expected with both.
				const bool shown = !(row.hardware_only && renderer == GSRendererType::SW);
				float duration = 0;
				EXPECT_EQ(OSDText(key, &duration), shown ? row.line : "");
				if (shown)
				{
					EXPECT_EQ(duration, 10.0f);
				}
				// The summary without any lines is posted too, with empty text.
				EXPECT_EQ(OSDText(other_key), "");
			}
		};
		for (const Row& row : unsafe)
			check(row, "unsafe_settings_warning", "performance_settings_warning");
		for (const Row& row : performance)
			check(row, "performance_settings_warning", "unsafe_settings_warning");

		// The software renderer's dump folder, and several lines in table order.
		EmuConfig = WexloConfig();
		EmuConfig.GS.Renderer = GSRendererType::SW;
		EmuConfig.GS.DumpGSData = true;
		EmuConfig.GS.SWDumpDirectory = "/d/sw";
		EmuConfig.EnablePatches = false;
		EmuConfig.Speedhacks.fastCDVD = true;
		Host::ClearOSDMessages();
		VMManager::WarnAboutUnsafeSettings();
		// Fast CDVD was set last but is listed first, so the order follows the table and not the
		// order of the changes. Lines are joined by newlines with none at the end.
		EXPECT_EQ(OSDText("unsafe_settings_warning"),
			"\uF51F Fast CDVD is enabled, this may break games.\n\uF5FD Dumping draw data to /d/sw.\n"
			"\uF11B Compatibility Patches are not enabled. Compatibility with some games may be affected.");

		// Switched off, nothing is shown or removed.
		EmuConfig.WarnAboutUnsafeSettings = false;
		// The three risky settings from above are still in place, so only the switch can explain
		// the empty list. It holds not even the empty messages that a summary without lines would
		// post.
		Host::ClearOSDMessages();
		VMManager::WarnAboutUnsafeSettings();
		EXPECT_THAT(Host::GetOSDMessages(), IsEmpty());
	}

	TEST_F(VMGameSettingsTest, TheGraphicsAPILineComesOncePerProcessForHardwareRenderers)
	{
		// The line appears once in a process, so a fresh child is needed: an earlier test in this
		// process could already have used it up. The exit code names the step that failed, and 0
		// means all of them held.
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[]
			{
				const auto shows_api_line = [](GSRendererType renderer)
				{
					EmuConfig = WexloConfig();
					EmuConfig.GS.Renderer = renderer;
					Host::ClearOSDMessages();
					VMManager::WarnAboutUnsafeSettings();
					return OSDText("unsafe_settings_warning").find("Graphics API is not set to Automatic.") != std::string::npos;
				};
				// These two come first on purpose. They must not show the line, and the Vulkan
				// check after them proves that they did not use up its single showing either.
				if (shows_api_line(GSRendererType::SW) || shows_api_line(GSRendererType::Auto))
					return 1;
				if (!shows_api_line(GSRendererType::VK))
					return 2;
				// The same renderer a second time, after the messages were cleared, must no longer
				// show the line.
				return shows_api_line(GSRendererType::VK) ? 3 : 0;
			});
		EXPECT_EQ(child.exitCode, 0);
		EXPECT_THAT(child.output, HasSubstr("[Unsafe Settings] Graphics API is not set to Automatic."));
	}

	TEST_F(VMGameSettingsTest, AnEmptySummaryRemovesItsMessage)
	{
		EmuConfig.Speedhacks.fastCDVD = true;
		VMManager::WarnAboutUnsafeSettings();
		EXPECT_EQ(OSDText("unsafe_settings_warning"), "\uF51F Fast CDVD is enabled, this may break games.");
		EmuConfig.Speedhacks.fastCDVD = false;
		// The messages are deliberately not cleared between the two calls, so it is this call that
		// has to get rid of the old text.
		VMManager::WarnAboutUnsafeSettings();
		// Starting at -1 proves that the 0 below was read from a message and is not just the
		// untouched starting value.
		float duration = -1;
		EXPECT_EQ(OSDText("unsafe_settings_warning", &duration), "");
		EXPECT_EQ(duration, 0.0f);
	}

	TEST_F(VMGameSettingsTest, TheLogCopyNamesThePrivateUseIcons)
	{
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[]
			{
				// The first and last icons lie in Unicode's private use area, U+E000 to U+F8FF,
				// and have no meaning outside the icon font. U+235E is an ordinary symbol, so it
				// stays as it is in the log.
				VMManager::LogUnsafeSettingsToConsole("\uF51F Fast CDVD is enabled.\n\u235E VU0 Round Mode.\n\uF11B Game Fixes.");
				return 0;
			});
		EXPECT_THAT(child.output,
			HasSubstr("[Unsafe Settings] Fast CDVD is enabled.\n\u235E VU0 Round Mode.\n[Unsafe Settings] Game Fixes.\n"));
		// In UTF-8 the icons from U+F000 up begin with the byte EF: U+F51F is EF 94 9F. U+235E
		// begins with E2, so the absence of EF shows that the icons are gone without ruling out
		// the symbol that stays.
		EXPECT_THAT(child.output, Not(HasSubstr("\xEF")));
	}

	TEST_F(VMGameSettingsTest, AFirstControllerWithoutBindingsIsWarnedAbout)
	{
		// What decides is whether anything is bound. A pad set to None or to a type that does not
		// exist is warned about just like an untouched one, while a single binding on the default
		// type is enough to keep quiet.
		const struct
		{
			const char* what;
			std::function<void(SettingsInterface&)> setup;
			bool warned;
		} rows[] = {
			{"default type, nothing bound", [](SettingsInterface&) {}, true},
			{"not connected", [](SettingsInterface& si) { si.SetStringValue("Pad1", "Type", "None"); }, true},
			{"unknown type", [](SettingsInterface& si) { si.SetStringValue("Pad1", "Type", "Toaster"); }, true},
			{"one binding", [](SettingsInterface& si) { si.SetStringValue("Pad1", "Cross", "Keyboard/X"); }, false},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(row.what);
			// Without this, a type or binding set by one row would still be there for the next.
			vm_test::BaseLayer().Clear();
			row.setup(vm_test::BaseLayer());
			Host::ClearOSDMessages();
			VMManager::WarnAboutUnconfiguredController();
			float duration = 0;
			// Unlike the settings summaries, which post an empty text when there is nothing to
			// say, this check posts no message at all for a configured controller.
			EXPECT_EQ(OSDText("ControllerNotConfigured", &duration),
				row.warned ? "Controller 1 has no input bindings configured." : "<none>");
			if (row.warned)
			{
				EXPECT_EQ(duration, 10.0f);
			}
		}
	}
} // namespace
