// The Summary page over game-list entries of a disc image and an executable the tests make, and the
// Interface page over a base layer in memory, both drawn on a headless context tall enough for every
// row: the rows and what they read, the clipboard and the file choices, the layout choices, and the
// reset of the settings.
#include "tests/wexlo/fsui/FsuiGameFiles.h"
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/support/executable_fixtures.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"
#include "wexlo/Input/InputManager.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/gamelist/GameList.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
	namespace UI = FullscreenUI;
	namespace UIInternal = FullscreenUI::Internal;
	using ::testing::ElementsAre;
	using ::testing::ElementsAreArray;
	using ::testing::UnorderedElementsAre;

	// The fixture swaps process-wide state (base settings layer, folders, row recorder, CPU thread
	// executor) for its own and puts it back afterwards. A test then works in steps: Frame draws a
	// page and records its rows, Press queues a row's id and draws again so that the row acts on
	// it, and the callback of the dialog this opens is called directly in place of a user's
	// choice. The results are read from the settings, the toast or the next frame's rows.
	class FsuiSummaryInterface : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// Read before the layer is replaced, so that TearDown can put it back. The new layer
			// is a member of this object and must not stay installed once the object is destroyed.
			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&base);
			// TearDown restores these by position, so both lists must keep the same order: 0
			// GameSettings, 1 Cache, 2 Settings, 3 InputProfiles, 4 DataRoot. Another folder needs
			// a larger array and a line in both places.
			m_saved = {EmuFolders::GameSettings, EmuFolders::Cache, EmuFolders::Settings, EmuFolders::InputProfiles,
				EmuFolders::DataRoot};
			EmuFolders::GameSettings = (m_dir / "gamesettings").string();
			// Both point at one folder here, but they are saved separately because their former
			// values may differ.
			EmuFolders::Cache = EmuFolders::Settings = (m_dir / "lists").string();
			EmuFolders::InputProfiles = (m_dir / "inputprofiles").string();
			// The background image test depends on this: an image chosen from "images" below this
			// folder is expected to be stored as a path relative to it.
			EmuFolders::DataRoot = m_dir.path().string();
			// The folders must exist before a test writes into them, since neither std::ofstream
			// nor copy_file creates missing directories.
			for (const char* folder : {"gamesettings", "lists", "inputprofiles", "images"})
				std::filesystem::create_directories(m_dir / folder);
			ImGuiFullscreen::SetTheme("Dark");
			ImGuiFullscreen::SetMenuRowRecorder(&rows);
			// Tasks are held back instead of run, which lets a test look at the state between the
			// request and its effect. The bool argument is ignored, so the caller goes on at once
			// whatever it passes.
			Host::Internal::SetCPUThreadExecutor([this](std::function<void()> f, bool) { m_cpu_queue.push_back(std::move(f)); });
		}
		void TearDown() override
		{
			// The pages were drawn without the frame that commits what they marked.
			UIInternal::ForgetSettingsChangesForTest();
			// The recorder is a member of this object, so the kit must drop its pointer before the
			// object goes away.
			ImGuiFullscreen::SetMenuRowRecorder(nullptr);
			// Open dialogs belong to the kit and not to the fixture; one left open would still be
			// there when the next test draws.
			ImGuiFullscreen::CloseChoiceDialog();
			ImGuiFullscreen::CloseFileSelector();
			ImGuiFullscreen::CloseMessageDialog();
			// The swap and the icon preference go back to fixed values, not to saved ones. The
			// layout test changes both through the choice rows, and the swap alters the summaries
			// that other tests compare.
			ImGuiAdapter::SetNavSwapGamepadButtons(false);
			InputManager::SetGamepadIconPreference(InputLayout::Unknown);
			// SwitchToGameSettings leaves a game's settings interface in place, which would make a
			// later test draw its pages for that game.
			UIInternal::SetGameSettingsInterface(nullptr);
			UIInternal::SetHostServices(nullptr);
			UI::Shutdown(true);
			// The executor's lambda captures this object, so it has to be replaced before the
			// object is destroyed.
			Host::Internal::SetCPUThreadExecutor({});
			// Put back after the shutdown, so that any setting touched while shutting down still
			// goes to the test's own layer.
			Host::Internal::SetBaseSettingsLayer(m_previous_base);
			EmuFolders::GameSettings = m_saved[0];
			EmuFolders::Cache = m_saved[1];
			EmuFolders::Settings = m_saved[2];
			EmuFolders::InputProfiles = m_saved[3];
			EmuFolders::DataRoot = m_saved[4];
		}

		// After a call the recorder holds the rows of this draw alone, which is why RowIds can be
		// compared as a whole late in a test.
		void Frame(void (*page)()) { fsui_test::DrawSettingsPage(h, rows, page); }
		// Queues the press and draws one frame in which the row takes it. Checking that the row
		// was drawn and reports the press makes a mistyped id or a row that ignores input fail
		// here, with its id, and not later at a missing dialog. A failed ASSERT leaves this helper
		// only; the calling test goes on.
		void Press(const std::string& id, void (*page)())
		{
			rows.Press(id);
			Frame(page);
			const auto* row = fsui_test::FindRow(rows, id);
			ASSERT_NE(row, nullptr) << id;
			EXPECT_TRUE(row->pressed) << id;
		}
		std::vector<std::string> RowIds() const
		{
			std::vector<std::string> ids;
			for (const auto& r : rows.rows)
				ids.push_back(r.id);
			return ids;
		}
		// Null when the last frame drew no row with this id. Callers that read the summary
		// directly rely on the row being there, and should look it up again after each Frame.
		const ImGuiFullscreen::MenuRowRecord* Row(const std::string& id) const { return fsui_test::FindRow(rows, id); }
		std::string Shown(const std::string& id) const { return fsui_test::ShownValue(rows, id); }

		std::string AddElf(const std::string& name, u32 crc) { return fsui_test::AddElf(m_dir.path(), name, crc); }
		std::string MakeDisc(const std::string& name, const std::string& boot_file, u32 crc)
		{
			return fsui_test::MakeDisc(m_dir.path(), name, boot_file, crc);
		}
		void RunCPUQueue()
		{
			std::deque<std::function<void()>> tasks;
			tasks.swap(m_cpu_queue);
			for (auto& task : tasks)
				task();
		}

		fsui_test::Harness h{1280.0f, 4000.0f};
		MemorySettingsInterface base;
		ImGuiFullscreen::MenuRowRecorder rows;
		quorel::testing::TempDir m_dir;
		SettingsInterface* m_previous_base = nullptr;
		std::array<std::string, 5> m_saved;
		std::deque<std::function<void()>> m_cpu_queue;
	};

	// Rows are found by their whole label, icon included, so these strings must match what the
	// page draws character for character.
	const std::string kTitle = "\uF02B Title";
	const std::string kSerial = "\uF815 Serial";
	const std::string kCRC = "\uF121 CRC";
	const std::string kType = "\uF466 Type";
	const std::string kRegion = "\uF0AC Region";
	const std::string kRating = "\uF005 Compatibility Rating";
	const std::string kPath = "\uF07C Path";
	const std::string kDiscPath = "\uF51F Disc Path";
	// ImGui does not show what follows "##" but counts it as part of the id, so the recorded id
	// holds it too.
	const std::string kProfile = "\u2360 Input Profile##input_profile";
	const std::string kCopy = "\uF0C5 Copy Settings";
	const std::string kClear = "\uF1F8 Clear Settings";
	void SummaryPage()
	{
		UI::DrawSummarySettingsPage();
	}
	void InterfacePage()
	{
		UI::DrawInterfaceSettingsPage();
	}

	TEST_F(FsuiSummaryInterface, SummaryRowsOfADiscEntryAndOfAGameWithoutOne)
	{
		const std::string disc = MakeDisc("Disc Game.iso", "SLUS_999.91", 0x00ABCDEFu);
		// The disc has to be in the game list before the switch below, which looks the entry up by
		// path.
		ASSERT_TRUE(GameList::RescanPath(disc));
		UI::SwitchToGameSettings(disc);
		ASSERT_NE(UI::GetGameSettingsEntry(), nullptr);
		// A copy, because SetGameSettingsEntry below replaces the entry that the pointer refers
		// to.
		const GameList::Entry entry = *UI::GetGameSettingsEntry();
		Frame(&SummaryPage);
		EXPECT_THAT(RowIds(), ElementsAre(kTitle, kSerial, kCRC, kType, kRegion, kRating, kPath, kProfile, kCopy, kClear))
			<< "no disc path";
		EXPECT_EQ(Row(kTitle)->summary, entry.title);
		// The serial comes from the boot file's name: in "SLUS_999.91" the underscore becomes a
		// hyphen and the dot is dropped.
		EXPECT_EQ(Row(kSerial)->summary, "SLUS-99991");
		// The CRC is padded to eight upper-case hex digits, so the leading zeros of 0x00ABCDEF are
		// kept.
		EXPECT_EQ(Row(kCRC)->summary, "00ABCDEF");
		EXPECT_EQ(Row(kType)->summary, GameList::EntryTypeToString(entry.type, true));
		EXPECT_EQ(Row(kRegion)->summary, GameList::RegionToString(entry.region, true));
		EXPECT_EQ(Row(kRating)->summary, GameList::EntryCompatibilityRatingToString(entry.compatibility_rating, true));
		EXPECT_EQ(Row(kPath)->summary, disc);
		EXPECT_EQ(Shown(kProfile), "Shared");

		// The English title only when preferred and not empty.
		GameList::Entry copy = entry;
		copy.title = "Kaze";
		// Setting a changed copy on the page tries out titles without touching the game list or
		// the disc image.
		UI::SetGameSettingsEntry(copy);
		base.SetBoolValue("UI", "PreferEnglishGameList", true);
		Frame(&SummaryPage);
		// The preference is on but title_en is still empty, so the page falls back to the plain
		// title. With "Wind" set the same preference shows "Wind", and switching it off brings
		// back "Kaze".
		EXPECT_EQ(Row(kTitle)->summary, "Kaze") << "no English title";
		copy.title_en = "Wind";
		UI::SetGameSettingsEntry(copy);
		Frame(&SummaryPage);
		EXPECT_EQ(Row(kTitle)->summary, "Wind");
		base.SetBoolValue("UI", "PreferEnglishGameList", false);
		Frame(&SummaryPage);
		EXPECT_EQ(Row(kTitle)->summary, "Kaze");

		// Copies go to the host: the bridge's copies nothing and says so; a copying host is thanked.
		Press(kCRC, &SummaryPage);
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, "Failed to copy text to clipboard.");
		// The host's lambdas capture nothing, so they can reach this list only because it has
		// static storage.
		static std::vector<std::string> copied;
		static constexpr UIInternal::HostServices host = {[](std::string_view) {}, [] { return false; }, [](bool) {},
			[](std::string_view text)
			{
				copied.emplace_back(text);
				return true;
			},
			[](bool) {}};
		UIInternal::SetHostServices(&host);
		Press(kCRC, &SummaryPage);
		Press(kPath, &SummaryPage);
		// Two presses give two copies in press order, while the toast checked next holds just the
		// later one's message.
		EXPECT_THAT(copied, ElementsAre("00ABCDEF", disc));
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, "Game path copied to clipboard.");

		// Opened by serial and CRC alone there are no details.
		UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
		Frame(&SummaryPage);
		// Without an entry the input profile row is gone as well; copying and clearing the
		// settings remain.
		EXPECT_THAT(RowIds(),
			ElementsAre("\uF05E Cannot show details for games which were not scanned in the game list.", kCopy, kClear));
	}

	TEST_F(FsuiSummaryInterface, AnExecutablesDiscIsWrittenAtOnceAndTheEntryRescanned)
	{
		const std::string elf = AddElf("boot.elf", 0x2222);
		const std::string disc = MakeDisc("Its Disc.iso", "SLUS_999.93", 0x3333);
		UI::SwitchToGameSettings(elf);
		ASSERT_NE(UI::GetGameSettingsEntry(), nullptr);
		// An executable has no serial of its own here. Once a disc is chosen, the rescan gives the
		// entry that disc's serial.
		EXPECT_EQ(UI::GetGameSettingsEntry()->serial, "");
		Frame(&SummaryPage);
		EXPECT_EQ(Row(kDiscPath)->summary, "No Disc");

		Press(kDiscPath, &SummaryPage);
		ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
		// Stands in for picking a file in the selector. The callback itself is expected to close
		// the selector, store the path and rescan the entry.
		ImGuiFullscreen::CallFileSelectorCallbackForTest(disc);
		EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
		EXPECT_FALSE(UIInternal::HasGameSettingsChanged()) << "no change flag";
		// A second interface loads the file from disk, so the check proves what was written and
		// not just what the page's own interface holds in memory.
		INISettingsInterface file(UIInternal::GetGameSettingsInterface()->GetPath());
		ASSERT_TRUE(file.Load()) << "written at once";
		EXPECT_EQ(file.GetStringValue("EmuCore", "DiscPath"), disc);
		// The entry is fetched anew, since the rescan replaces the one read before the choice.
		EXPECT_EQ(UI::GetGameSettingsEntry()->serial, "SLUS-99993") << "the rescanned entry, with its disc's serial";
		Frame(&SummaryPage);
		EXPECT_EQ(Row(kDiscPath)->summary, disc);

		// An empty choice changes nothing.
		Press(kDiscPath, &SummaryPage);
		ImGuiFullscreen::CallFileSelectorCallbackForTest("");
		EXPECT_EQ(UIInternal::GetGameSettingsInterface()->GetStringValue("EmuCore", "DiscPath"), disc);
	}

	// When the game's file cannot be written at once, the error is logged and the game's settings are
	// marked, so that the frame's save writes the path later or reports why it cannot.
	TEST_F(FsuiSummaryInterface, ADiscPathThatCannotBeSavedAtOnceIsLoggedAndLeftToTheFramesSave)
	{
		const std::string elf = AddElf("boot.elf", 0x2222);
		UI::SwitchToGameSettings(elf);
		ASSERT_NE(UIInternal::GetGameSettingsInterface(), nullptr);
		// Kept for later: the logged message must name this path, and the last part of the test
		// reloads the file from it.
		const std::string game_path = UIInternal::GetGameSettingsInterface()->GetPath();
		Frame(&SummaryPage);
		Press(kDiscPath, &SummaryPage);
		ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());

		// The game's folder goes away: nobody, not even root, can write its file now.
		std::filesystem::remove_all(m_dir / "gamesettings");
		const std::string log_path = (m_dir / "log.txt").string();
		// File logging is on just around the callback, which keeps the log short, and off again
		// before the file is read. The log lies outside the removed folder.
		Log::SetFileOutputLevel(LOGLEVEL_INFO, log_path);
		ImGuiFullscreen::CallFileSelectorCallbackForTest("/discs/game.iso");
		Log::SetFileOutputLevel(LOGLEVEL_NONE, {});

		EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
		EXPECT_TRUE(UIInternal::HasGameSettingsChanged()) << "the frame saves it again";
		// The game's settings and the base settings are marked separately; a failed game save must
		// not cause a save of the base layer.
		EXPECT_FALSE(UIInternal::HasSettingsChanged());
		EXPECT_EQ(UIInternal::GetGameSettingsInterface()->GetStringValue("EmuCore", "DiscPath"), "/discs/game.iso")
			<< "kept for that save";
		Error error;
		// Saving once more fails for the same reason and yields the same description, so the
		// expected log text can be built without spelling out an error message that depends on the
		// system.
		EXPECT_FALSE(UIInternal::GetGameSettingsInterface()->Save(&error));
		const std::vector<std::uint8_t> bytes = quorel::testing::readFile(log_path);
		const std::string logged(bytes.begin(), bytes.end());
		EXPECT_NE(logged.find(fmt::format("Failed to save the disc path to '{}': {}", game_path, error.GetDescription())),
			std::string::npos)
			<< logged;

		// Once the file can be written the save succeeds and nothing more is marked.
		std::filesystem::create_directories(m_dir / "gamesettings");
		// Clears the mark left by the failed save. Otherwise the check below could not tell
		// whether the second choice set one.
		UIInternal::ForgetSettingsChangesForTest();
		Press(kDiscPath, &SummaryPage);
		ImGuiFullscreen::CallFileSelectorCallbackForTest("/discs/other.iso");
		EXPECT_FALSE(UIInternal::HasGameSettingsChanged());
		INISettingsInterface file(game_path);
		ASSERT_TRUE(file.Load());
		EXPECT_EQ(file.GetStringValue("EmuCore", "DiscPath"), "/discs/other.iso");
	}

	TEST_F(FsuiSummaryInterface, InputProfilesFollowSharedAndSharedIsStoredAsTheWord)
	{
		// The text file is there to be passed over: three files give two profiles, which with
		// "Shared" makes the three options expected below.
		for (const char* name : {"pad b.ini", "pad a.ini", "notes.txt"})
			std::ofstream(m_dir / "inputprofiles" / name) << "[Pad1]\n";
		const std::string elf = AddElf("game.elf", 0x44);
		UI::SwitchToGameSettings(elf);
		Frame(&SummaryPage);

		Press(kProfile, &SummaryPage);
		auto dialog = ImGuiFullscreen::GetChoiceDialogForTest();
		ASSERT_TRUE(dialog);
		ASSERT_EQ(dialog->options.size(), 3u);
		EXPECT_EQ(dialog->options[0], std::make_pair(std::string("Shared"), false)) << "nothing stored";
		// Directory order is not fixed, so the two profiles may come in either order. The test
		// therefore takes the name at index 2 from the dialog and does not assume which it is.
		EXPECT_THAT((std::vector<std::string>{dialog->options[1].first, dialog->options[2].first}),
			UnorderedElementsAre("pad a", "pad b"));

		const std::string second = dialog->options[2].first;
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(-1, "", false);
		// The profile callback leaves the dialog open on -1, unlike the layout choices of the
		// Interface page, which close theirs on the same index.
		EXPECT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen()) << "a cancel is the kit's";
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(2, second, false);
		EXPECT_EQ(UIInternal::GetGameSettingsInterface()->GetStringValue("EmuCore", "InputProfileName"), second);
		EXPECT_TRUE(UIInternal::HasGameSettingsChanged());
		Frame(&SummaryPage);
		EXPECT_EQ(Shown(kProfile), second);

		Press(kProfile, &SummaryPage);
		dialog = ImGuiFullscreen::GetChoiceDialogForTest();
		ASSERT_TRUE(dialog);
		EXPECT_TRUE(dialog->options[2].second) << "the stored profile is marked";
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(0, "Shared", false);
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		// The "<absent>" default tells a stored "Shared" from a removed key; the row shows
		// "Shared" for a missing key too, so drawing it would prove nothing.
		EXPECT_EQ(UIInternal::GetGameSettingsInterface()->GetStringValue("EmuCore", "InputProfileName", "<absent>"), "Shared");
	}

	// Every row of the Interface page, in drawing order: toggles with their keys and defaults, the
	// others by their titles.
	struct InterfaceRow
	{
		const char* title;
		// Section and key stay null for rows that are not plain toggles; the loops below use the
		// key to skip them.
		const char* section = nullptr;
		const char* key = nullptr;
		// Has a meaning only where a key is given.
		bool default_value = false;
	};
	// The ids are compared with this table as a whole, so a row added, renamed or moved on the
	// page needs the same change here.
	const InterfaceRow kInterfaceRows[] = {
		{"\uF1FC Theme"},
		{"\uF03A Default To Game List", "UI", "FullscreenUIDefaultToGameList", false},
		{"\uF0AC Prefer English Game Titles", "UI", "PreferEnglishGameList", false},
		{"\uF05A Use Save State Selector", "EmuCore", "UseSavestateSelector", true},
		{"\uF03E Background Image"},
		{"\uF00D Clear Background Image"},
		{"\uF043 Background Opacity"},
		{"\uF065 Background Mode"},
		{"\u237B Inhibit Screensaver", "EmuCore", "InhibitScreensaver", true},
		{"\uF04C Pause On Start", "UI", "StartPaused", false},
		{"\uF06E Pause On Focus Loss", "UI", "PauseOnFocusLoss", false},
		{"\uF11B Pause On Controller Disconnection", "UI", "PauseOnControllerDisconnection", false},
		{"\uF022 Pause On Menu", "UI", "PauseOnMenu", true},
		{"\uF0C7 Prompt On State Load/Save Failure", "UI", "PromptOnStateLoadSaveFailure", true},
		{"\uF011 Confirm Shutdown", "UI", "ConfirmShutdown", true},
		{"\uF0C7 Save State On Shutdown", "EmuCore", "SaveStateOnShutdown", false},
		{"\uF187 Create Save State Backups", "EmuCore", "BackupSavestate", true},
		{"\uF11B Controller Glyph Style"},
		{"\uF11B Swap OK/Cancel in Big Picture Mode"},
		{"\uF11B Use Legacy Nintendo Layout in Big Picture Mode"},
		{"\uF2BD Enable Discord Presence", "EmuCore", "EnableDiscordPresence", false},
		{"\uF26C Start Fullscreen", "UI", "StartFullscreen", false},
		{"\uF8CC Double-Click Toggles Fullscreen", "UI", "DoubleClickTogglesFullscreen", true},
		{"\uF245 Hide Cursor In Fullscreen", "UI", "HideMouseCursor", false},
		{"\uF3FA Start In Big Picture Mode", "UI", "StartBigPictureMode", false},
		{"\U0001F525 Reset Settings"},
	};
	const std::string kGlyphs = "\uF11B Controller Glyph Style";
	const std::string kSwap = "\uF11B Swap OK/Cancel in Big Picture Mode";
	const std::string kNintendo = "\uF11B Use Legacy Nintendo Layout in Big Picture Mode";
	const std::string kBackground = "\uF03E Background Image";

	TEST_F(FsuiSummaryInterface, InterfaceRowsInOrderWithTheirKeysAndDefaults)
	{
		Frame(&InterfacePage);
		std::vector<std::string> expected;
		for (const InterfaceRow& r : kInterfaceRows)
			expected.push_back(r.title);
		// Fatal, because the lookups that follow need these rows to exist.
		ASSERT_THAT(RowIds(), ElementsAreArray(expected));

		EXPECT_EQ(Shown("\uF1FC Theme"), "Dark");
		EXPECT_EQ(Shown(kBackground), "None");
		EXPECT_EQ(Shown("\uF043 Background Opacity"), "100%");
		EXPECT_EQ(Shown("\uF065 Background Mode"), "Fit");
		EXPECT_EQ(Shown(kGlyphs), "Automatic");
		EXPECT_EQ(Shown(kSwap), "Automatic");
		EXPECT_EQ(Shown(kNintendo), "Disabled");
		// The summaries name buttons from the current glyph set, so the expected texts are built
		// from it.
		const ImGuiFullscreen::GamepadGlyphs g = ImGuiFullscreen::GetGamepadGlyphs();
		EXPECT_EQ(Row(kSwap)->summary, fmt::format("Uses {} as confirm when using a controller.", g.button_a));
		EXPECT_EQ(Row(kNintendo)->summary,
			fmt::format("Swaps both {}/{} (When Swap OK/Cancel is set to automatic) and {}/{} buttons", g.button_a, g.button_b,
				g.button_x, g.button_y));
		EXPECT_TRUE(fsui_test::RowEnabled(rows, "\U0001F525 Reset Settings"));

		// Each toggle shows its default, then the opposite once its own key holds it.
		for (const InterfaceRow& r : kInterfaceRows)
		{
			if (!r.key)
				continue;
			SCOPED_TRACE(r.title);
			EXPECT_EQ(Shown(r.title), r.default_value ? "on" : "off");
			// Writing inside the checking loop is harmless to the later checks, because Shown
			// reads the frame already recorded. Pause On Menu, for example, reads "on" from its
			// default, is stored as false here, and reads "off" after the next Frame.
			base.SetBoolValue(r.section, r.key, !r.default_value);
		}
		Frame(&InterfacePage);
		for (const InterfaceRow& r : kInterfaceRows)
		{
			if (r.key)
			{
				EXPECT_EQ(Shown(r.title), r.default_value ? "off" : "on") << r.title;
			}
		}

		base.SetStringValue("UI", "FullscreenUIGlyphStyle", "Xbox");
		base.SetStringValue("UI", "FSUIBackgroundMode", "tile");
		// The adapter's state is changed directly, with no swap setting stored, which shows that
		// the summary follows the layout in effect: it now names button_b where it named button_a.
		ImGuiAdapter::SetNavSwapGamepadButtons(true);
		Frame(&InterfacePage);
		EXPECT_EQ(Shown(kGlyphs), "Unknown") << "the stored values are lower case";
		EXPECT_EQ(Shown("\uF065 Background Mode"), "Tile");
		EXPECT_EQ(Row(kSwap)->summary, fmt::format("Uses {} as confirm when using a controller.", g.button_b));

		// On a game's settings the reset is not offered.
		UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
		Frame(&InterfacePage);
		EXPECT_FALSE(fsui_test::RowEnabled(rows, "\U0001F525 Reset Settings"));
	}

	TEST_F(FsuiSummaryInterface, TheBackgroundImageIsStoredRelativeAndClearedWithoutItsFlag)
	{
		const std::string image = (m_dir / "images" / "back.png").string();
		// This overload throws when the source is missing, so the test needs the resources in the
		// build tree.
		std::filesystem::copy_file(
			std::filesystem::path(quorel::testing::buildDir()) / "lib" / "resources" / "fullscreenui" / "placeholder.png", image);
		Frame(&InterfacePage);
		Press(kBackground, &InterfacePage);
		ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
		ImGuiFullscreen::CallFileSelectorCallbackForTest("");
		// An empty choice stores no path but still closes the selector.
		EXPECT_FALSE(base.ContainsValue("UI", "FSUIBackgroundPath"));
		EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());

		Press(kBackground, &InterfacePage);
		ImGuiFullscreen::CallFileSelectorCallbackForTest(image);
		// The absolute path loses its DataRoot part. Path::Combine supplies the platform's
		// separator, so the expectation is not tied to one system.
		EXPECT_EQ(base.GetStringValue("UI", "FSUIBackgroundPath"), Path::Combine("images", "back.png"));
		EXPECT_TRUE(base.GetBoolValue("UI", "FSUIBackgroundEnabled", false));
		EXPECT_TRUE(UIInternal::HasSettingsChanged());
		Frame(&InterfacePage);
		EXPECT_EQ(Shown(kBackground), "back.png");

		Press("\uF00D Clear Background Image", &InterfacePage);
		EXPECT_FALSE(base.ContainsValue("UI", "FSUIBackgroundPath"));
		EXPECT_TRUE(base.GetBoolValue("UI", "FSUIBackgroundEnabled", false)) << "left as it is";
		// The stored flag is still true, so it is the missing path that turns the background off.
		EXPECT_FALSE(UIInternal::IsCustomBackgroundEnabled());
		EXPECT_EQ(UIInternal::GetCustomBackgroundTexture(), nullptr);
		Frame(&InterfacePage);
		EXPECT_EQ(Shown(kBackground), "None");
	}

	TEST_F(FsuiSummaryInterface, ChoiceRowsStoreTheirValuesAndApplyTheLayout)
	{
		// A theme by its shown name.
		Frame(&InterfacePage);
		Press("\uF1FC Theme", &InterfacePage);
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(6, "WEXLO Blue", false);
		// The stored name has no space, so the shown name cannot simply be written to the
		// settings.
		EXPECT_EQ(base.GetStringValue("UI", "FullscreenUITheme"), "WEXLOBlue");

		Frame(&InterfacePage);
		Press(kSwap, &InterfacePage);
		auto dialog = ImGuiFullscreen::GetChoiceDialogForTest();
		ASSERT_TRUE(dialog);
		// Nothing is stored yet, so "Automatic" is the option marked as current.
		EXPECT_EQ(dialog->options,
			(ImGuiFullscreen::ChoiceDialogOptions{{"Automatic", true}, {"Enabled", false}, {"Disabled", false}}));
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(1, "Enabled", false);
		EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		// Stored as a string, since the row has three states and a bool has two; the Nintendo row
		// below stores "auto" for its first option.
		EXPECT_EQ(base.GetStringValue("UI", "SwapOKFullscreenUI"), "true");
		EXPECT_TRUE(ImGuiAdapter::GetNavSwapGamepadButtons()) << "applied at once";

		Frame(&InterfacePage);
		Press(kGlyphs, &InterfacePage);
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(3, "Nintendo", false);
		EXPECT_EQ(base.GetStringValue("UI", "FullscreenUIGlyphStyle"), "nintendo");
		EXPECT_EQ(InputManager::GetGamepadIconPreference(), InputLayout::Nintendo);

		// An index past the table, or a dismissal, writes nothing and still closes.
		const struct
		{
			// A reference is enough, as the row names are constants that outlive this table.
			const std::string& row;
			const char* key;
			s32 index;
		} strays[] = {{kNintendo, "SDL2NintendoLayout", 3}, {kNintendo, "SDL2NintendoLayout", -1},
			{kSwap, "SwapOKFullscreenUI", -1}, {kGlyphs, "FullscreenUIGlyphStyle", 5}, {kGlyphs, "FullscreenUIGlyphStyle", -1}};
		for (const auto& c : strays)
		{
			SCOPED_TRACE(testing::Message() << c.key << " " << c.index);
			// By now the swap key holds "true" and the glyph key "nintendo", while the Nintendo
			// key is absent. Comparing with the earlier value thus shows both that a stray index
			// overwrites nothing and that it creates no key.
			const std::string before = base.GetStringValue("UI", c.key, "<absent>");
			// The choices made earlier in this test marked the settings as changed; without this
			// the check for no change would fail.
			UIInternal::ForgetSettingsChangesForTest();
			Frame(&InterfacePage);
			Press(c.row, &InterfacePage);
			ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
			ImGuiFullscreen::CallChoiceDialogCallbackForTest(c.index, "", false);
			EXPECT_EQ(base.GetStringValue("UI", c.key, "<absent>"), before);
			EXPECT_FALSE(UIInternal::HasSettingsChanged());
			EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
		}
		// With no key the row reads "Disabled", not "Automatic", so choosing the first option next
		// is a real change that has to be stored.
		EXPECT_FALSE(base.ContainsValue("UI", "SDL2NintendoLayout"));
		Frame(&InterfacePage);
		Press(kNintendo, &InterfacePage);
		ImGuiFullscreen::CallChoiceDialogCallbackForTest(0, "Automatic", false);
		EXPECT_EQ(base.GetStringValue("UI", "SDL2NintendoLayout"), "auto");
		Frame(&InterfacePage);
		EXPECT_EQ(Shown(kNintendo), "Automatic");
	}

	// What the queued reset does, and the toast it posts back, is shown with the GS thread running
	// (fsui_advanced_pages_test.cpp).
	TEST_F(FsuiSummaryInterface, ResetAsksFirstAndQueuesTheResetOnlyWhenConfirmed)
	{
		// A marker for the reset: it is read back later with a default of true, so false can only
		// come from this stored value having survived.
		base.SetBoolValue("EmuCore", "EnableFastBoot", false);
		Frame(&InterfacePage);
		Press("\U0001F525 Reset Settings", &InterfacePage);
		auto dialog = ImGuiFullscreen::GetMessageDialogForTest();
		ASSERT_TRUE(dialog);
		EXPECT_EQ(dialog->title, "\U0001F525 Reset Settings");
		EXPECT_EQ(dialog->message, "Are you sure you want to restore the default settings? Any preferences will be lost.");
		EXPECT_EQ(dialog->buttons[0], "\uF00C Yes");
		EXPECT_EQ(dialog->buttons[1], "\uF00D No");
		EXPECT_EQ(dialog->default_button, 0u);
		// The toast may still hold a message from earlier, so the test compares with its present
		// text and does not expect an empty one.
		const std::string toast_before = ImGuiFullscreen::GetToastForTest().message;
		ImGuiFullscreen::CallMessageDialogCallbackForTest(false);
		EXPECT_TRUE(m_cpu_queue.empty());
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, toast_before) << "a refusal shows no toast";

		Press("\U0001F525 Reset Settings", &InterfacePage);
		ImGuiFullscreen::CallMessageDialogCallbackForTest(true);
		// The fixture's executor just holds the task, so the count shows that confirming queued
		// one task and that the refusal before it queued none.
		ASSERT_EQ(m_cpu_queue.size(), 1u) << "the defaults are written on the CPU thread";
		EXPECT_FALSE(base.GetBoolValue("EmuCore", "EnableFastBoot", true)) << "nothing is reset before the task runs";
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, toast_before) << "no toast before the reset has run";
		// Dropped without being run, so no reset takes place in this test.
		m_cpu_queue.clear();
	}
} // namespace
