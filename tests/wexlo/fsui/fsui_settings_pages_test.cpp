// The BIOS, emulation, on-screen display, audio and folder pages drawn on a headless context over a base layer in memory and a game's
// real settings file: which rows they show and enable, what the rows read, and what choosing writes.
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/emu/IOP/BiosImage.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/config/Host.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
	namespace UI = FullscreenUI;
	namespace UIInternal = FullscreenUI::Internal;
	using ImGuiFullscreen::ChoiceDialogContent;

	// Draws whole pages with a plain memory layer as the global settings and a temporary folder
	// for game files and BIOS images. Tests press a row by its id, draw the page once for the
	// press to act, and draw it again where the new state shows only in the next frame.
	class FsuiPages : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// Read before the next line replaces it, so that TearDown can put it back.
			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&base);
			// TearDown restores these by index, so both lists have to keep the same order.
			m_saved = {EmuFolders::GameSettings, EmuFolders::Bios, EmuFolders::Patches, EmuFolders::Cheats};
			EmuFolders::GameSettings = m_dir.path().string();
			// The folder has to exist before the BIOS test writes its images into it. It starts
			// empty, so a freshly drawn page finds no image.
			std::filesystem::create_directories(m_dir / "bios");
			EmuFolders::Bios = (m_dir / "bios").string();
			EmuFolders::Patches = (m_dir / "none").string();
			EmuFolders::Cheats = (m_dir / "none").string();
			ImGuiFullscreen::SetTheme("Dark");
			ImGuiFullscreen::SetMenuRowRecorder(&rows);
		}
		void TearDown() override
		{
			// The pages were drawn without the frame that commits what they marked.
			UIInternal::ForgetSettingsChangesForTest();
			// The recorder and the base layer are members of this fixture. Both global pointers to
			// them are dropped in this function, before the members are destroyed.
			ImGuiFullscreen::SetMenuRowRecorder(nullptr);
			ImGuiFullscreen::CloseChoiceDialog();
			// The button swap is state of the ImGui adapter, not of the fixture, and the BIOS test
			// turns it on. Left set, it would carry over into later tests.
			ImGuiAdapter::SetNavSwapGamepadButtons(false);
			UIInternal::SetGameSettingsInterface(nullptr);
			UI::Shutdown(true);
			Host::Internal::SetBaseSettingsLayer(m_previous_base);
			EmuFolders::GameSettings = m_saved[0];
			EmuFolders::Bios = m_saved[1];
			EmuFolders::Patches = m_saved[2];
			EmuFolders::Cheats = m_saved[3];
		}

		// Takes a plain function pointer, so pages are passed by name and lambdas that capture
		// can't be used here.
		void Frame(void (*page)()) { fsui_test::DrawSettingsPage(h, rows, page); }
		// Null if the last drawn page had no such row. Tests use that for rows which are hidden,
		// as opposed to shown but disabled.
		const ImGuiFullscreen::MenuRowRecord* Row(const std::string& id) const { return fsui_test::FindRow(rows, id); }
		std::string Shown(const std::string& id) const { return fsui_test::ShownValue(rows, id); }
		bool Enabled(const std::string& id) const { return fsui_test::RowEnabled(rows, id); }
		// Presses the row, then draws the page once, as the dialog is opened while the row is
		// drawn. Choosing is a separate step, made through the dialog's callback with the index of
		// the entry.
		ChoiceDialogContent OpenChoice(const std::string& id, void (*page)())
		{
			rows.Press(id);
			Frame(page);
			std::optional<ChoiceDialogContent> dialog = ImGuiFullscreen::GetChoiceDialogForTest();
			EXPECT_TRUE(dialog.has_value()) << id;
			return dialog.value_or(ChoiceDialogContent{});
		}
		// Returns the game's layer so that tests can write keys straight into it, as if they were
		// already in the file. The UI keeps the layer; TearDown drops it, so don't hold the
		// pointer beyond the test.
		INISettingsInterface* OpenGame()
		{
			UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
			return UIInternal::GetGameSettingsInterface();
		}
		// Saves the layer and loads the same path into a second interface, so a check on the
		// result covers what was written to disk and not merely what is in memory.
		std::unique_ptr<INISettingsInterface> SavedGame()
		{
			INISettingsInterface* game = UIInternal::GetGameSettingsInterface();
			EXPECT_TRUE(game->Save());
			auto file = std::make_unique<INISettingsInterface>(game->GetPath());
			EXPECT_TRUE(file->Load());
			return file;
		}

		// Much taller than a real screen, so that rows far down a long page still lie within the
		// window.
		fsui_test::Harness h{1280.0f, 4000.0f};
		MemorySettingsInterface base;
		ImGuiFullscreen::MenuRowRecorder rows;
		quorel::testing::TempDir m_dir;
		SettingsInterface* m_previous_base = nullptr;
		std::array<std::string, 4> m_saved;
	};

	// A row's id is its whole label, icon character included. Changing the icon or the text on the
	// page means changing it here, or the row is not found.
	const std::string kBiosSelection = "\u235E BIOS Selection";
	const std::string kFastForwardBoot = "\uF04E Fast Forward Boot";

	TEST_F(FsuiPages, TheBiosChoiceListsTheImagesOfTheFolderOnlyWhenPressed)
	{
		// Drawn twice with no press and an empty folder, so the images written next can't have
		// been seen by an earlier frame.
		Frame(UI::DrawBIOSSettingsPage);
		Frame(UI::DrawBIOSSettingsPage);
		EXPECT_EQ(Shown(kBiosSelection), "Automatic");

		// Images put in the folder after the page was drawn are listed: the folder is read on the press.
		const std::pair<const char*, char> images[] = {
			{"scph-a.bin", 'A'}, {"scph-b.bin", 'A'}, {"Scph-C.bin", 'J'}, {".scph-d.bin", 'A'}};
		// Letter 'A' gives a USA label and 'J' a Japanese one. Three images share the letter 'A'
		// and so the same description, which leaves the file name as the only difference between
		// them.
		for (const auto& [name, letter] : images)
		{
			BiosImageTest::RomImage image;
			image.romver = "0160XC20011004";
			// Puts the region letter over the X. The rest of the string gives the other parts of
			// the label: 0160 becomes v01.60, and 20011004 becomes 04/10/2001.
			image.romver[4] = letter;
			image.serial = "";
			BiosImageTest::Write(m_dir / "bios" / name, BiosImageTest::Build(image));
		}
		// A file that is no BIOS image, which must not turn up in the list.
		std::ofstream(m_dir / "bios" / "notes.txt") << "x";
		ChoiceDialogContent d = OpenChoice(kBiosSelection, UI::DrawBIOSSettingsPage);
		EXPECT_EQ(d.title, "BIOS Selection##choice_dialog");
		// "Automatic" has to be the first entry and is checked by itself. The others are sorted
		// because the test doesn't depend on the order in which the folder lists its files.
		std::vector<std::pair<std::string, bool>> sorted(d.options.begin() + 1, d.options.end());
		std::sort(sorted.begin(), sorted.end());
		EXPECT_EQ(d.options.front(), (std::pair<std::string, bool>{"Automatic", true}));
		const std::string japan_label = "Japan   v01.60(04/10/2001)  Console  (Scph-C.bin)";
		const std::string usa = "USA     v01.60(04/10/2001)  Console ";
		EXPECT_EQ(sorted,
			(std::vector<std::pair<std::string, bool>>{{japan_label, false}, {usa + " (.scph-d.bin)", false},
				{usa + " (scph-a.bin)", false}, {usa + " (scph-b.bin)", false}}))
			<< "two images of one description told apart by file name, hidden ones too";

		// Choosing an image stores its file name and re-applies the layout from it: a Japanese BIOS
		// confirms with the circle button.
		base.SetStringValue("UI", "SwapOKFullscreenUI", "auto");
		// Starts from the unswapped layout, so the true expected below has to come from the
		// choice.
		ImGuiAdapter::SetNavSwapGamepadButtons(false);
		// Looks the image up by label, as its position in the dialog isn't fixed. If it were
		// missing, the index would stay 0, "Automatic", and the stored name below would be wrong.
		size_t japan = 0;
		for (size_t i = 0; i < d.options.size(); i++)
			japan = d.options[i].first == japan_label ? i : japan;
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(static_cast<s32>(japan), "", false);
		EXPECT_EQ(base.GetStringValue("Filenames", "BIOS"), "Scph-C.bin");
		EXPECT_TRUE(ImGuiAdapter::GetNavSwapGamepadButtons());
		EXPECT_TRUE(UIInternal::HasSettingsChanged());
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());

		// A name differing in case checks nothing; one matching no file is still shown.
		base.SetStringValue("Filenames", "BIOS", "scph-c.bin");
		// The file on disk is "Scph-C.bin", so this tests that names are compared with case. Even
		// "Automatic" stays unmarked, because a name is set.
		d = OpenChoice(kBiosSelection, UI::DrawBIOSSettingsPage);
		for (const auto& [label, checked] : d.options)
			EXPECT_FALSE(checked) << label;
		EXPECT_EQ(Shown(kBiosSelection), "scph-c.bin");

		// "Automatic" stores an empty name; the key stays.
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(0, "Automatic", false);
		EXPECT_TRUE(base.ContainsValue("Filenames", "BIOS"));
		// The fallback "x" would show if the key had been deleted, so an empty result means an
		// empty name was stored.
		EXPECT_EQ(base.GetStringValue("Filenames", "BIOS", "x"), "");
	}

	TEST_F(FsuiPages, FastForwardBootFollowsTheEffectiveFastBoot)
	{
		Frame(UI::DrawBIOSSettingsPage);
		EXPECT_TRUE(Enabled(kFastForwardBoot)) << "fast boot is on by default";
		EXPECT_EQ(Row("\uF07C Change Search Directory")->summary, EmuFolders::Bios);
		// Turned off globally first, so that the game's page below has a value to inherit which
		// differs from the default.
		base.SetBoolValue("EmuCore", "EnableFastBoot", false);
		Frame(UI::DrawBIOSSettingsPage);
		EXPECT_FALSE(Enabled(kFastForwardBoot));

		// A game's file without the key takes the global value; with it, its own.
		INISettingsInterface* game = OpenGame();
		Frame(UI::DrawBIOSSettingsPage);
		EXPECT_FALSE(Enabled(kFastForwardBoot));
		// The global value is still false, so the row can be enabled only by the game's own key.
		game->SetBoolValue("EmuCore", "EnableFastBoot", true);
		Frame(UI::DrawBIOSSettingsPage);
		EXPECT_TRUE(Enabled(kFastForwardBoot));

		// A change in this frame decides the row below it in the same frame.
		rows.Press("\uF050 Fast Boot");
		// The game's toggle stands at on, so one press turns it off. Fast Boot is drawn above the
		// row it governs, which is why a single frame is enough for the lower row to follow.
		Frame(UI::DrawBIOSSettingsPage);
		EXPECT_FALSE(game->GetBoolValue("EmuCore", "EnableFastBoot", true));
		EXPECT_FALSE(Enabled(kFastForwardBoot));
	}

	const std::string kFastCDVD = "\uF51F Enable Fast CDVD";
	const std::string kManualClock = "\uF017 Manually Set Real-Time Clock";
	const std::string kYear = "\uF133 Year";
	// Uses kYear, so it has to stay below it: these strings are built at run time, in the order
	// they appear in the file.
	const std::string kClockRows[] = {kYear, "\uF133 Month", "\uF133 Day", "\uF017 Hour", "\uF017 Minute", "\uF017 Second"};
	const std::string kLatency = "\uF1DA Maximum Frame Latency";
	const std::string kPacing = "\u237D Optimal Frame Pacing";
	const std::string kHostTiming = "\u237C Use Host VSync Timing";

	TEST_F(FsuiPages, TheEmulationPageShowsTheGameOnlyRowsPerGame)
	{
		// The list starts at -3, so this is its first option. The 0 stored below is the fourth,
		// the default speed.
		base.SetIntValue("EmuCore/Speedhacks", "EECycleRate", -3);
		Frame(UI::DrawEmulationSettingsPage);
		EXPECT_EQ(Row(kFastCDVD), nullptr);
		EXPECT_EQ(Row(kManualClock), nullptr);
		for (const std::string& id : kClockRows)
			EXPECT_EQ(Row(id), nullptr) << id;
		EXPECT_EQ(Shown("\uF625 EE Cycle Rate"), "50% Speed");
		// The frame rates are the scale times 60 and 50: 1.0 gives 60 and 50, and the slow-motion
		// default of 0.5 gives 30 and 25.
		EXPECT_EQ(Shown("\uF04B Normal Speed"), "100% [60 FPS (NTSC) / 50 FPS (PAL)]");
		EXPECT_EQ(Shown("\u237A Slow-Motion Speed"), "50% [30 FPS (NTSC) / 25 FPS (PAL)]");
		base.SetIntValue("EmuCore/Speedhacks", "EECycleRate", 0);
		Frame(UI::DrawEmulationSettingsPage);
		EXPECT_EQ(Shown("\uF625 EE Cycle Rate"), "100% Speed (Default)");

		// Per game: the clock rows, disabled while the manual clock is effectively off.
		INISettingsInterface* game = OpenGame();
		Frame(UI::DrawEmulationSettingsPage);
		// An ASSERT, because the checks after it make sense only if the page is really showing the
		// game's rows.
		ASSERT_NE(Row(kFastCDVD), nullptr);
		for (const std::string& id : kClockRows)
			EXPECT_FALSE(Enabled(id)) << id;
		// Written to the global layer while the game is open: the rows are enabled by the
		// effective value, not by the game's file alone.
		base.SetBoolValue("EmuCore", "ManuallySetRealTimeClock", true);
		Frame(UI::DrawEmulationSettingsPage);
		for (const std::string& id : kClockRows)
			EXPECT_TRUE(Enabled(id)) << id << ": the global value, the game's file lacking the key";
		game->SetBoolValue("EmuCore", "ManuallySetRealTimeClock", false);
		Frame(UI::DrawEmulationSettingsPage);
		EXPECT_FALSE(Enabled(kYear)) << "the game's own value";

		// The year is stored as an offset from 2000, so 24 is shown as 2024 and 0 as 2000. A
		// stored 0 is a year of its own and not the same as a missing key, which shows "Use Global
		// Setting".
		game->SetIntValue("EmuCore", "RtcYear", 24);
		Frame(UI::DrawEmulationSettingsPage);
		EXPECT_EQ(Shown(kYear), "2024");
		game->SetIntValue("EmuCore", "RtcYear", 0);
		Frame(UI::DrawEmulationSettingsPage);
		EXPECT_EQ(Shown(kYear), "2000");
		game->DeleteValue("EmuCore", "RtcYear");
		Frame(UI::DrawEmulationSettingsPage);
		EXPECT_EQ(Shown(kYear), "Use Global Setting");
	}

	// The toggle has no key of its own. It shows on when the queue size in the edited layer is 0
	// and writes that same key, which also holds the frame latency. That is why the latency row is
	// disabled while pacing is on.
	TEST_F(FsuiPages, OptimalFramePacingIsTheEditedLayersQueueSizeOfZero)
	{
		// 3 is neither the 0 that means on nor the 2 that turning it off stores, so the test can
		// tell a restored value from a fixed one.
		base.SetIntValue("EmuCore/GS", "VsyncQueueSize", 3);
		Frame(UI::DrawEmulationSettingsPage);
		EXPECT_EQ(Shown(kPacing), "off");
		EXPECT_TRUE(Enabled(kLatency));
		rows.Press(kPacing);
		Frame(UI::DrawEmulationSettingsPage);
		EXPECT_EQ(base.GetIntValue("EmuCore/GS", "VsyncQueueSize", -1), 0);
		EXPECT_TRUE(UIInternal::HasSettingsChanged());
		// A second frame, as the one that handled the press had recorded the row with its state
		// before the change.
		Frame(UI::DrawEmulationSettingsPage);
		EXPECT_EQ(Shown(kPacing), "on");
		EXPECT_FALSE(Enabled(kLatency));
		rows.Press(kPacing);
		Frame(UI::DrawEmulationSettingsPage);
		EXPECT_EQ(base.GetIntValue("EmuCore/GS", "VsyncQueueSize", -1), 2) << "off stores 2, not what was there before";

		// A game's file without the key is off, though the global value is 0.
		base.SetIntValue("EmuCore/GS", "VsyncQueueSize", 0);
		// Unlike the rows enabled by an effective value, this toggle looks at the game's file
		// alone, so it shows off here and a press writes 0 there.
		OpenGame();
		Frame(UI::DrawEmulationSettingsPage);
		EXPECT_EQ(Shown(kPacing), "off");
		rows.Press(kPacing);
		Frame(UI::DrawEmulationSettingsPage);
		EXPECT_EQ(SavedGame()->GetIntValue("EmuCore/GS", "VsyncQueueSize", -1), 0);
		EXPECT_TRUE(UIInternal::HasGameSettingsChanged());
	}

	TEST_F(FsuiPages, HostVSyncTimingNeedsVSyncAndHostRefreshRateEffectivelyOn)
	{
		// Each key is resolved by itself, the game's value before the global one, and both results
		// have to be true. In the fourth case the game's false beats the global true; in the fifth
		// the game turns on VSync while the refresh rate sync comes from the global layer.
		const struct
		{
			// An empty value means that the key is missing from that layer, which is not the same
			// as false: a missing key lets the global value through.
			std::optional<bool> global_vsync, global_sync, game_vsync, game_sync;
			bool enabled;
		} cases[] = {
			{std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
			{true, false, std::nullopt, std::nullopt, false},
			{true, true, std::nullopt, std::nullopt, true},
			{true, true, false, std::nullopt, false},
			{false, true, true, std::nullopt, true},
		};
		INISettingsInterface* game = OpenGame();
		for (const auto& c : cases)
		{
			// Deletes the key when the value is empty. The layers are shared by all cases, so
			// without this a value from an earlier case would stay and change the result.
			const auto set = [](SettingsInterface& si, const char* key, std::optional<bool> v)
			{
				if (v)
					si.SetBoolValue("EmuCore/GS", key, *v);
				else
					si.DeleteValue("EmuCore/GS", key);
			};
			set(base, "VsyncEnable", c.global_vsync);
			set(base, "SyncToHostRefreshRate", c.global_sync);
			set(*game, "VsyncEnable", c.game_vsync);
			set(*game, "SyncToHostRefreshRate", c.game_sync);
			Frame(UI::DrawEmulationSettingsPage);
			EXPECT_EQ(Enabled(kHostTiming), c.enabled)
				<< c.global_vsync.value_or(false) << c.global_sync.value_or(false) << c.game_vsync.value_or(false);
		}
	}

	// One choice per list row of a game's page, read back from the saved file; entry 0 of each is
	// "Use Global Setting".
	TEST_F(FsuiPages, EachListRowStoresItsOptionUnderItsKey)
	{
		// `entry` counts the leading "Use Global Setting", so the option is one lower: entry 100
		// of the year row is option 99, stored as "99". The cycle rate list starts at -3, so entry
		// 7 is option 6, stored as 3.
		const struct
		{
			std::string row;
			const char* section;
			const char* key;
			s32 entry;
			std::string stored;
		} cases[] = {
			{"\uF04B Normal Speed", "Framerate", "NominalScalar", 1, "0.02"},
			{"\uF050 Fast-Forward Speed", "Framerate", "TurboScalar", 16, "10"},
			{"\u237A Slow-Motion Speed", "Framerate", "SlomoScalar", 8, "1.1"},
			{"\uF625 EE Cycle Rate", "EmuCore/Speedhacks", "EECycleRate", 7, "3"},
			{"\uE097 EE Cycle Skipping", "EmuCore/Speedhacks", "EECycleSkip", 2, "1"},
			{kYear, "EmuCore", "RtcYear", 100, "99"},
			{kLatency, "EmuCore/GS", "VsyncQueueSize", 2, "1"},
		};
		// Without this the year row would be disabled and could not be pressed.
		OpenGame()->SetBoolValue("EmuCore", "ManuallySetRealTimeClock", true);
		for (const auto& c : cases)
		{
			const ChoiceDialogContent d = OpenChoice(c.row, UI::DrawEmulationSettingsPage);
			// Stops the test before the option is indexed, in case a list has become shorter than
			// the table expects.
			ASSERT_GT(d.options.size(), static_cast<size_t>(c.entry)) << c.row;
			ImGuiFullscreen::CallChoiceDialogCallbackForTest(c.entry, d.options[c.entry].first, false);
			std::string stored;
			ASSERT_TRUE(SavedGame()->GetStringValue(c.section, c.key, &stored)) << c.row;
			// Speeds are stored as floats whose text may be formatted in more than one way, so
			// they are compared by value; the other keys hold whole numbers and are compared as
			// text.
			if (std::string(c.section) == "Framerate")
				EXPECT_FLOAT_EQ(std::stof(stored), std::stof(c.stored)) << c.row;
			else
				EXPECT_EQ(stored, c.stored) << c.row;
		}
		Frame(UI::DrawEmulationSettingsPage);
		// The row finds its option by exact comparison, so a 1.1 that changed on its way through
		// the settings would show "Unknown". The rates are 60 and 50 times 1.1.
		EXPECT_EQ(Shown("\u237A Slow-Motion Speed"), "110% [66 FPS (NTSC) / 55 FPS (PAL)]") << "1.1 read back as the same float";
	}

	// Every toggle of the pages, pressed once on the global layer, writes the opposite of its default
	// under its own key. The table's order lets a row's condition be met by the rows pressed before it.
	TEST_F(FsuiPages, EachToggleFlipsItsDefaultUnderItsKey)
	{
		// Keep the order when adding rows. Fast Forward Boot stands before Fast Boot, which turns
		// off and disables it; VSync and the refresh rate sync come before the host timing row
		// that needs both; "Show Settings" comes before "Show Patches".
		const struct
		{
			void (*page)();
			std::string row;
			const char* section;
			const char* key;
			bool default_value;
		} cases[] = {
			{UI::DrawBIOSSettingsPage, kFastForwardBoot, "EmuCore", "EnableFastBootFastForward", false},
			{UI::DrawBIOSSettingsPage, "\uF050 Fast Boot", "EmuCore", "EnableFastBoot", true},
			{UI::DrawEmulationSettingsPage, "\uF0C0 Enable Multithreaded VU1 (MTVU)", "EmuCore/Speedhacks", "vuThread", false},
			{UI::DrawEmulationSettingsPage, "\uE51F Enable Thread Pinning", "EmuCore", "EnableThreadPinning", false},
			{UI::DrawEmulationSettingsPage, "\uF5A5 Enable Cheats", "EmuCore", "EnableCheats", false},
			{UI::DrawEmulationSettingsPage, "\uF0A0 Enable Host Filesystem", "EmuCore", "HostFs", false},
			{UI::DrawEmulationSettingsPage, "\uF51F Enable CDVD Precaching", "EmuCore", "CdvdPrecache", false},
			{UI::DrawEmulationSettingsPage, "\uE4BB Vertical Sync (VSync)", "EmuCore/GS", "VsyncEnable", false},
			{UI::DrawEmulationSettingsPage, "\u237F Sync to Host Refresh Rate", "EmuCore/GS", "SyncToHostRefreshRate", false},
			{UI::DrawEmulationSettingsPage, kHostTiming, "EmuCore/GS", "UseVSyncForTiming", false},
			{UI::DrawOSDSettingsPage, "\uF032 Bold OSD Text", "EmuCore/GS", "OsdBoldText", true},
			{UI::DrawOSDSettingsPage, "\uF387 Show WEXLO Version", "EmuCore/GS", "OsdShowVersion", false},
			{UI::DrawOSDSettingsPage, "\uF62A Show Speed Percentages", "EmuCore/GS", "OsdShowSpeed", false},
			{UI::DrawOSDSettingsPage, "\uF008 Show FPS", "EmuCore/GS", "OsdShowFPS", false},
			{UI::DrawOSDSettingsPage, "\uE131 Show VPS", "EmuCore/GS", "OsdShowVPS", false},
			{UI::DrawOSDSettingsPage, "\u237F Show Resolution", "EmuCore/GS", "OsdShowResolution", false},
			{UI::DrawOSDSettingsPage, "\uE4E5 Show Hardware Info", "EmuCore/GS", "OsdShowHardwareInfo", false},
			{UI::DrawOSDSettingsPage, "\uF200 Show GS Statistics", "EmuCore/GS", "OsdShowGSStats", false},
			{UI::DrawOSDSettingsPage, "\u235D Show CPU Usage", "EmuCore/GS", "OsdShowCPU", false},
			{UI::DrawOSDSettingsPage, "\uF03E Show GPU Usage", "EmuCore/GS", "OsdShowGPU", false},
			{UI::DrawOSDSettingsPage, "\uF04B Show Status Indicators", "EmuCore/GS", "OsdShowIndicators", true},
			{UI::DrawOSDSettingsPage, "\uF03E Show GPU Pipeline Statistics", "EmuCore/GS", "OsdShowGPUStats", false},
			{UI::DrawOSDSettingsPage, "\u237D Show Frame Times", "EmuCore/GS", "OsdShowFrameTimes", false},
			{UI::DrawOSDSettingsPage, "\uF1DE Show Settings", "EmuCore/GS", "OsdShowSettings", false},
			{UI::DrawOSDSettingsPage, "\uF6E3 Show Patches", "EmuCore/GS", "OsdshowPatches", false},
			{UI::DrawOSDSettingsPage, "\u2360 Show Inputs", "EmuCore/GS", "OsdShowInputs", false},
			{UI::DrawOSDSettingsPage, "\uF03D Show Video Capture Status", "EmuCore/GS", "OsdShowVideoCapture", true},
			{UI::DrawOSDSettingsPage, "\uF11C Show Input Recording Status", "EmuCore/GS", "OsdShowInputRec", true},
			{UI::DrawOSDSettingsPage, "\uF302 Show Texture Replacement Status", "EmuCore/GS", "OsdShowTextureReplacements", true},
			{UI::DrawOSDSettingsPage, "\uF071 Warn About Unsafe Settings", "EmuCore", "WarnAboutUnsafeSettings", true},
			{UI::DrawAudioSettingsPage, "\uF6A9 Mute All Sound", "SPU2/Output", "OutputMuted", false},
			{UI::DrawAudioSettingsPage, "\uF2F2 Minimal Output Latency", "SPU2/Output", "OutputLatencyMinimal", false},
			{UI::DrawFoldersSettingsPage, "\uF07C Save Snapshots in Game-Specific Folders", "EmuCore/GS",
				"OrganizeScreenshotsByGame", false},
			{UI::DrawFoldersSettingsPage, "\uF07C Save Video Recordings in Game-Specific Folders", "EmuCore/GS",
				"OrganizeVideoCaptureByGame", false},
		};
		for (const auto& c : cases)
		{
			// The first frame checks that the row can be pressed and shows its default. The base
			// layer is kept from case to case, so this also proves that the earlier presses met
			// the row's condition.
			Frame(c.page);
			ASSERT_TRUE(Enabled(c.row)) << c.row;
			EXPECT_EQ(Shown(c.row), c.default_value ? "on" : "off") << c.row;
			rows.Press(c.row);
			Frame(c.page);
			// Starts out as the default, so a key that was not written fails both checks below.
			bool stored = c.default_value;
			EXPECT_TRUE(base.GetBoolValue(c.section, c.key, &stored)) << c.row;
			EXPECT_EQ(stored, !c.default_value) << c.row;
		}

		// The rows only a game's page has, written to its file; the manual clock enables the rows below it
		// in the frame it is turned on.
		OpenGame();
		rows.Press(kFastCDVD);
		Frame(UI::DrawEmulationSettingsPage);
		// Pressed after a frame of its own for the previous row, so that each press is handled
		// before the next one is made. A game's toggle starts unset, and its first press turns it
		// on.
		rows.Press(kManualClock);
		Frame(UI::DrawEmulationSettingsPage);
		EXPECT_TRUE(Enabled(kYear));
		const std::unique_ptr<INISettingsInterface> file = SavedGame();
		EXPECT_TRUE(file->GetBoolValue("EmuCore/Speedhacks", "fastCDVD", false));
		EXPECT_TRUE(file->GetBoolValue("EmuCore", "ManuallySetRealTimeClock", false));
	}

	const std::string kMessagesPos = "\uF075 OSD Messages Position";
	const std::string kFontFile = "\uF031 OSD Font File";
	const std::string kClearFont = "\uF00D Clear OSD Font Override";
	const std::string kShowPatches = "\uF6E3 Show Patches";

	TEST_F(FsuiPages, TheDisplayPageShowsPositionsFontAndThePatchCount)
	{
		// Looked up the same way at run time, so the check doesn't depend on where the resources
		// are installed.
		const std::string bundled = EmuFolders::GetOverridableResourcePath("fonts/RobotoMono-Medium.ttf");
		Frame(UI::DrawOSDSettingsPage);
		EXPECT_EQ(Shown(kMessagesPos), "Top Left");
		EXPECT_EQ(Shown("\uF080 OSD Performance Position"), "Top Right");
		EXPECT_EQ(Shown("\uF002 OSD Scale"), "100%");
		EXPECT_EQ(Shown("\uF84C OSD Margin"), "10px");
		EXPECT_EQ(Row(kFontFile)->summary, bundled);
		EXPECT_EQ(Row(kClearFont), nullptr);
		EXPECT_FALSE(Enabled(kShowPatches));

		// A number beyond the list of positions, to show that the row then reads "Unknown" instead
		// of picking a neighbour.
		base.SetStringValue("EmuCore/GS", "OsdMessagesPos", "12");
		base.SetStringValue("EmuCore/GS", "OsdFontPath", "");
		// Meets the condition of the "Show Patches" row, which was disabled above.
		base.SetBoolValue("EmuCore/GS", "OsdShowSettings", true);
		Frame(UI::DrawOSDSettingsPage);
		EXPECT_EQ(Shown(kMessagesPos), "Unknown");
		EXPECT_EQ(Row(kFontFile)->summary, bundled) << "an empty override is none";
		EXPECT_EQ(Row(kClearFont), nullptr);
		EXPECT_TRUE(Enabled(kShowPatches));

		base.SetStringValue("EmuCore/GS", "OsdFontPath", "/fonts/mine.ttf");
		Frame(UI::DrawOSDSettingsPage);
		EXPECT_EQ(Row(kFontFile)->summary, "/fonts/mine.ttf");
		// This row is drawn only while a font that isn't empty is set in the edited layer, so it
		// can be pressed here but not before.
		rows.Press(kClearFont);
		Frame(UI::DrawOSDSettingsPage);
		EXPECT_FALSE(base.ContainsValue("EmuCore/GS", "OsdFontPath"));

		// A game's file decides alone: no override and no "Show Settings" of its own.
		base.SetStringValue("EmuCore/GS", "OsdFontPath", "/fonts/mine.ttf");
		OpenGame();
		Frame(UI::DrawOSDSettingsPage);
		// The global font path is set but not shown: this page reads the game's layer alone, so
		// the bundled font appears and there is no override to clear.
		EXPECT_EQ(Row(kFontFile)->summary, bundled);
		EXPECT_EQ(Row(kClearFont), nullptr);
		EXPECT_FALSE(Enabled(kShowPatches)) << "the global true does not count";

		// The font chosen goes into the layer the selector was opened for.
		rows.Press(kFontFile);
		Frame(UI::DrawOSDSettingsPage);
		ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
		ImGuiFullscreen::CallFileSelectorCallbackForTest("/fonts/game.otf");
		EXPECT_EQ(SavedGame()->GetStringValue("EmuCore/GS", "OsdFontPath"), "/fonts/game.otf");
		EXPECT_EQ(base.GetStringValue("EmuCore/GS", "OsdFontPath"), "/fonts/mine.ttf");
		EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());

		// A dismissed selector writes nothing but still marks the game's settings.
		UIInternal::ForgetSettingsChangesForTest();
		rows.Press(kFontFile);
		Frame(UI::DrawOSDSettingsPage);
		// An empty path is how the selector reports that it was dismissed. The font chosen before
		// has to stay.
		ImGuiFullscreen::CallFileSelectorCallbackForTest("");
		EXPECT_EQ(SavedGame()->GetStringValue("EmuCore/GS", "OsdFontPath"), "/fonts/game.otf");
		EXPECT_TRUE(UIInternal::HasGameSettingsChanged());
		EXPECT_FALSE(UIInternal::HasSettingsChanged());
		EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
	}

	// The spin boxes' step buttons stop at each row's limits.
	TEST_F(FsuiPages, TheDisplaySpinBoxesStopAtTheirLimits)
	{
		// Each case stores the limit itself and presses the button that would go past it, so the
		// value has to come back unchanged: the scale stays within 25 to 500 and the margin within
		// 0 to 100.
		const struct
		{
			std::string row;
			const char* key;
			int stored;
			const char* button;
			int limit;
		} cases[] = {
			{"\uF002 OSD Scale", "OsdScale", 500, "\uF077", 500},
			{"\uF002 OSD Scale", "OsdScale", 25, "\uF078", 25},
			{"\uF84C OSD Margin", "OsdMargin", 100, "\uF077", 100},
			{"\uF84C OSD Margin", "OsdMargin", 0, "\uF078", 0},
		};
		for (const auto& c : cases)
		{
			base.SetIntValue("EmuCore/GS", c.key, c.stored);
			rows.Press(c.row);
			// The first frame handles the press and opens the pop-up; its buttons can be found
			// from the second on.
			Frame(UI::DrawOSDSettingsPage);
			Frame(UI::DrawOSDSettingsPage);
			ASSERT_NE(Row(c.button), nullptr) << c.row;
			rows.Press(c.button);
			Frame(UI::DrawOSDSettingsPage);
			EXPECT_EQ(base.GetIntValue("EmuCore/GS", c.key, -1), c.limit) << c.row << " " << c.stored;
			// Closes the pop-up before the next case. The pop-ups use the same button ids, so one
			// left open could take the next case's press.
			rows.Press("OK");
			Frame(UI::DrawOSDSettingsPage);
			Frame(UI::DrawOSDSettingsPage);
		}
	}

	const std::string kBackend = "\uF026 Backend";
	const std::string kExpansion = "\u2367 Expansion Mode";
	const std::string kLatencyMS = "\uE06F Output Latency";
	const std::string kMinimal = "\uF2F2 Minimal Output Latency";

	TEST_F(FsuiPages, TheAudioPageAndItsNamedChoices)
	{
		Frame(UI::DrawAudioSettingsPage);
		EXPECT_EQ(Shown("\uF028 Standard Volume"), "100%");
		EXPECT_EQ(Shown("\uF050 Fast Forward Volume"), "100%");
		EXPECT_EQ(Shown("\uF6A9 Mute All Sound"), "off");
		EXPECT_EQ(Shown(kBackend), "Cubeb");
		EXPECT_EQ(Shown(kExpansion), "Disabled (Stereo)");
		EXPECT_EQ(Shown("\uE4BB Synchronization"), "TimeStretch (Recommended)");
		EXPECT_EQ(Shown("\uE4CF Buffer Size"), "50 ms");
		EXPECT_EQ(Shown(kLatencyMS), "20 ms");

		// The minimal latency takes the latency row away from the next frame on, and brings it back.
		base.SetIntValue("SPU2/Output", "OutputLatencyMS", 70);
		rows.Press(kMinimal);
		// Here two frames are needed: the press is handled in the first, and the row disappears
		// from the second on.
		Frame(UI::DrawAudioSettingsPage);
		Frame(UI::DrawAudioSettingsPage);
		EXPECT_EQ(Row(kLatencyMS), nullptr);
		rows.Press(kMinimal);
		Frame(UI::DrawAudioSettingsPage);
		Frame(UI::DrawAudioSettingsPage);
		EXPECT_EQ(Shown(kLatencyMS), "70 ms");

		// A name of no back end here parses to nothing.
		base.SetStringValue("SPU2/Output", "Backend", "CoreAudio");
		Frame(UI::DrawAudioSettingsPage);
		// A stored name the page can't parse gives this text even on the global page, where there
		// is no such entry to choose. The dialog accordingly marks none of its three options.
		EXPECT_EQ(Shown(kBackend), "Use Global Setting");
		std::string checked;
		const ChoiceDialogContent d = OpenChoice(kBackend, UI::DrawAudioSettingsPage);
		ASSERT_EQ(d.options.size(), 3u);
		EXPECT_EQ(d.options[0].first, "Null (No Output)");
		for (const auto& [label, marked] : d.options)
			EXPECT_FALSE(marked) << label;
		// On the global page the dialog has no extra first entry, so index 2 is the third back end
		// itself.
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(2, "SDL", false);
		EXPECT_EQ(base.GetStringValue("SPU2/Output", "Backend"), "SDL");

		// Per game: the file's false over a global true draws the row; the first entry deletes, the
		// others store the stored name.
		base.SetBoolValue("SPU2/Output", "OutputLatencyMinimal", true);
		INISettingsInterface* game = OpenGame();
		Frame(UI::DrawAudioSettingsPage);
		EXPECT_EQ(Row(kLatencyMS), nullptr) << "the global value, the game's file lacking the key";
		game->SetBoolValue("SPU2/Output", "OutputLatencyMinimal", false);
		Frame(UI::DrawAudioSettingsPage);
		EXPECT_NE(Row(kLatencyMS), nullptr);
		EXPECT_EQ(Shown(kExpansion), "Use Global Setting");
		ChoiceDialogContent e = OpenChoice(kExpansion, UI::DrawAudioSettingsPage);
		// Six modes and the global entry in front of them, which puts "5.1 Surround" at index 5
		// rather than 4.
		ASSERT_EQ(e.options.size(), 7u);
		EXPECT_EQ(e.options[0], (std::pair<std::string, bool>{"Use Global Setting", true}));
		EXPECT_EQ(e.options[5].first, "5.1 Surround");
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(5, "5.1 Surround", false);
		// What is stored is the mode's name, not the label shown in the dialog.
		EXPECT_EQ(SavedGame()->GetStringValue("SPU2/Output", "ExpansionMode"), "Surround51");
		OpenChoice(kExpansion, UI::DrawAudioSettingsPage);
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(0, "", false);
		EXPECT_FALSE(SavedGame()->ContainsValue("SPU2/Output", "ExpansionMode"));
	}

	TEST_F(FsuiPages, TheFoldersPageShowsTheFoldersInUse)
	{
		// The fixture doesn't save this folder, so the test keeps the old value and puts it back
		// on its last line.
		const std::string saved_textures = EmuFolders::Textures;
		EmuFolders::Textures = "/in/use/textures";
		Frame(UI::DrawFoldersSettingsPage);
		// Pairs each row with the address of the folder it should show, so the comparison uses the
		// folder as it is now and works wherever the data is kept.
		const std::pair<std::string, const std::string*> folders[] = {{"\uF1B3 Cache Directory", &EmuFolders::Cache},
			{"\uF302 Covers Directory", &EmuFolders::Covers}, {"\uF030 Snapshots Directory", &EmuFolders::Snapshots},
			{"\uF0C7 Save States Directory", &EmuFolders::Savestates},
			{"\uF0AD Game Settings Directory", &EmuFolders::GameSettings},
			{"\u2360 Input Profile Directory", &EmuFolders::InputProfiles}, {"\u235B Cheats Directory", &EmuFolders::Cheats},
			{"\uF462 Patches Directory", &EmuFolders::Patches}, {"\uF553 Texture Replacements Directory", &EmuFolders::Textures},
			{"\uF03D Video Recording Directory", &EmuFolders::Videos}};
		for (const auto& [row, folder] : folders)
		{
			ASSERT_NE(Row(row), nullptr) << row;
			EXPECT_EQ(Row(row)->summary, *folder) << row;
		}
		// No setting holds this path; it was only assigned to the variable. The row therefore
		// shows the folder in use, not a stored one.
		EXPECT_EQ(Row("\uF553 Texture Replacements Directory")->summary, "/in/use/textures");
		EXPECT_EQ(Shown("\uF07C Save Snapshots in Game-Specific Folders"), "off");
		EXPECT_EQ(Shown("\uF07C Save Video Recordings in Game-Specific Folders"), "off");
		EmuFolders::Textures = saved_textures;
	}
} // namespace
