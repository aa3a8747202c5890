// The game's patches and cheats pages over a game's settings file and patch and cheat files the tests
// write: the order of the switches, what a flip stores, the cheats switch, the rescans of the "For
// All CRCs" options and the rows that say what the lists hold.
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "tests/support/temp_dir.h"
#include "wexlo/Host.h"
#include "wexlo/patches/Patch.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/gamelist/GameList.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
	namespace UI = FullscreenUI;
	namespace UIInternal = FullscreenUI::Internal;

	// Writes patch and cheat files into a temporary folder, opens a game over them and draws the
	// patches or cheats page while a recorder keeps the rows. Opening the game scans the files;
	// after that the lists change only through a rescan. A press is only a request by row id that
	// the next draw carries out, so a Frame follows each Press. Results are read from the recorded
	// rows, the game's settings and the lists and caches FullscreenUI holds. Settings layer,
	// folders and recorder are global, so SetUp swaps them in and TearDown puts them back.
	class FsuiPatchesPage : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&base);
			m_saved = {EmuFolders::GameSettings, EmuFolders::Patches, EmuFolders::Cheats};
			for (const char* folder : {"games", "patches", "cheats"})
				std::filesystem::create_directories(m_dir / folder);
			// The folders must point at the temporary directory before OpenGame runs, since
			// opening already scans them.
			EmuFolders::GameSettings = (m_dir / "games").string();
			EmuFolders::Patches = (m_dir / "patches").string();
			EmuFolders::Cheats = (m_dir / "cheats").string();
			ImGuiFullscreen::SetTheme("Dark");
			ImGuiFullscreen::SetMenuRowRecorder(&rows);
		}
		void TearDown() override
		{
			// The pages were drawn without the frame that commits what they marked.
			UIInternal::ForgetSettingsChangesForTest();
			// The recorder is a member of the fixture, so the global pointer to it has to go
			// before the fixture is destroyed.
			ImGuiFullscreen::SetMenuRowRecorder(nullptr);
			UIInternal::SetGameSettingsInterface(nullptr);
			UI::Shutdown(true);
			// Put back after Shutdown, which so still runs with the fixture's layer in place. The
			// layer is a member too and must not stay registered once the test ends.
			Host::Internal::SetBaseSettingsLayer(m_previous_base);
			EmuFolders::GameSettings = m_saved[0];
			EmuFolders::Patches = m_saved[1];
			EmuFolders::Cheats = m_saved[2];
		}

		void Write(const char* folder, const std::string& name, const std::string& text)
		{
			// The stream is a temporary that closes at the end of the statement, so the text is on
			// disk before the next scan. Writing the same name again replaces the old contents.
			std::ofstream(m_dir / folder / name) << text;
		}
		// Opens the game's settings as the window does for a game-list entry of that type.
		INISettingsInterface* OpenGame(GameList::EntryType type)
		{
			// An executable is opened with an empty serial, though its entry below still carries
			// SLUS-12345. A rescan that took the entry's serial without looking at its type would
			// find files that opening did not.
			UI::SwitchToGameSettings(
				type == GameList::EntryType::ELF ? std::string_view() : std::string_view("SLUS-12345"), 0xABCD);
			GameList::Entry entry;
			entry.type = type;
			entry.serial = "SLUS-12345";
			entry.crc = 0xABCD;
			UI::SetGameSettingsEntry(entry);
			return UIInternal::GetGameSettingsInterface();
		}
		void Frame(bool cheats) { fsui_test::DrawSettingsPage(h, rows, cheats ? &CheatsPage : &PatchesPage); }
		// Ids in the order they were drawn, so comparing the whole vector checks order, missing
		// rows and extra rows at once.
		std::vector<std::string> RowIds() const
		{
			std::vector<std::string> ids;
			for (const auto& r : rows.rows)
				ids.push_back(r.id);
			return ids;
		}
		static std::vector<std::string> Names(const std::vector<Patch::PatchInfo>& list)
		{
			std::vector<std::string> names;
			for (const Patch::PatchInfo& info : list)
				names.push_back(info.name);
			return names;
		}
		// The page's flag is fixed in two static functions so that Frame can choose between them
		// by address.
		static void PatchesPage() { UI::DrawPatchesOrCheatsSettingsPage(false); }
		static void CheatsPage() { UI::DrawPatchesOrCheatsSettingsPage(true); }

		fsui_test::Harness h{1280.0f, 4000.0f};
		MemorySettingsInterface base;
		ImGuiFullscreen::MenuRowRecorder rows;
		quorel::testing::TempDir m_dir;
		SettingsInterface* m_previous_base = nullptr;
		// Holds the game settings, patches and cheats folders in that order; TearDown restores
		// them by index.
		std::array<std::string, 3> m_saved;
	};

	// The icon is part of the row's id, so a press or lookup needs the whole string.
	const std::string kShowPatches = "\uF0EB Show Patches For All CRCs";
	const std::string kShowCheats = "\uF0EB Show Cheats For All CRCs";
	const std::string kEnableCheats = "\u2603 Enable Cheats";
	const std::string kPatchWarning =
		"Activating game patches can cause unpredictable behavior, crashing, soft-locks, or broken saved games.";
	const std::string kCheatWarning =
		"Activating cheats can cause unpredictable behavior, crashing, soft-locks, or broken saved games.";
	const std::string kRisk =
		"Use patches at your own risk, the WEXLO team will provide no support for users who have enabled game patches.";

	TEST_F(FsuiPatchesPage, PatchSwitchesInByteOrderStoreTheirNamesInTheGamesFile)
	{
		// The name is the serial and the CRC as eight hex digits: 0xABCD becomes 0000ABCD. The
		// sections are out of order on purpose, so the sorted rows below cannot come from the
		// file's own order.
		Write("patches", "SLUS-12345_0000ABCD.pnach", "[b]\ndescription=bee\n[B]\n[a2]\n[a10]\n[a]\n");
		INISettingsInterface* game = OpenGame(GameList::EntryType::PS2Disc);
		ASSERT_NE(game, nullptr);
		Frame(false);
		// Upper case sorts before lower case, and digits compare as characters: "a10" comes before
		// "a2" because '1' is less than '2'. The warnings follow the list.
		EXPECT_EQ(RowIds(), (std::vector<std::string>{kShowPatches, "B", "a", "a10", "a2", "b", kPatchWarning, kRisk}));
		EXPECT_EQ(fsui_test::FindRow(rows, "b")->summary, "bee");
		EXPECT_TRUE(fsui_test::RowEnabled(rows, "b")) << "patches need no switch of their own";
		EXPECT_FALSE(fsui_test::RowEnabled(rows, kPatchWarning));

		// Pressed against the order on the page, a10 before B, so the stored list shows the order
		// of enabling and not the sorted one.
		rows.Press("a10");
		Frame(false);
		rows.Press("B");
		Frame(false);
		EXPECT_EQ(game->GetStringList("Patches", "Enable"), (std::vector<std::string>{"a10", "B"}));
		EXPECT_EQ(UI::GetEnabledGamePatchCache(), (std::vector<std::string>{"a10", "B"}));
		EXPECT_TRUE(UIInternal::HasGameSettingsChanged());
		Frame(false);
		EXPECT_EQ(fsui_test::ShownValue(rows, "a10"), "on");
		// "a1" is only the start of "a10". Finding no row for it shows that the lookup compares
		// whole ids, so the "on" above belongs to a10.
		EXPECT_EQ(fsui_test::ShownValue(rows, "a1"), "<no row>");

		// A second press switches the patch off and takes out its name alone; B stays.
		rows.Press("a10");
		Frame(false);
		EXPECT_EQ(game->GetStringList("Patches", "Enable"), (std::vector<std::string>{"B"}));
		EXPECT_EQ(UI::GetEnabledGamePatchCache(), (std::vector<std::string>{"B"}));
		EXPECT_TRUE(base.GetStringList("Patches", "Enable").empty()) << "the global settings stay as they were";
	}

	TEST_F(FsuiPatchesPage, CheatsOffDrawTheSwitchesDisabledUntilTheCheatsSwitchIsOn)
	{
		// The two codes before the first section header have no label and make the count of 2. The
		// third belongs to Money and is not counted.
		Write("cheats", "SLUS-12345_0000ABCD.pnach", "patch=1,EE,0,word,0\npatch=1,EE,4,word,0\n[Money]\npatch=1,EE,8,word,0\n");
		INISettingsInterface* game = OpenGame(GameList::EntryType::PS2Disc);
		ASSERT_NE(game, nullptr);
		// Checked before any frame is drawn: the count comes from the scan at opening.
		ASSERT_EQ(UI::GetGameCheatUnlabelledCount(), 2u);
		Frame(true);
		const std::string found = "2 unlabelled patch codes found but not enabled.";
		EXPECT_EQ(RowIds(), (std::vector<std::string>{kEnableCheats, kShowCheats, "Money", found, kCheatWarning, kRisk}));
		EXPECT_FALSE(fsui_test::RowEnabled(rows, "Money"));
		EXPECT_FALSE(fsui_test::RowEnabled(rows, found));

		// Turning cheats on enables the switches from the next frame, and keeps the lists as they are.
		Write("cheats", "SLUS-12345_0000ABCD.pnach", "[Money]\n[Lives]\n");
		rows.Press(kEnableCheats);
		Frame(true);
		EXPECT_TRUE(game->GetBoolValue("EmuCore", "EnableCheats", false));
		Frame(true);
		EXPECT_TRUE(fsui_test::RowEnabled(rows, "Money"));
		EXPECT_EQ(fsui_test::FindRow(rows, "Lives"), nullptr) << "no rescan";
		// The file on disk no longer has unlabelled codes, yet the row still says 2. Its wording
		// follows the switch, its number the earlier scan.
		EXPECT_NE(fsui_test::FindRow(rows, "2 unlabelled patch codes will automatically activate."), nullptr);

		rows.Press("Money");
		Frame(true);
		EXPECT_EQ(game->GetStringList("Cheats", "Enable"), (std::vector<std::string>{"Money"}));
		EXPECT_EQ(UI::GetEnabledGameCheatCache(), (std::vector<std::string>{"Money"}));
		rows.Press("Money");
		Frame(true);
		EXPECT_TRUE(game->GetStringList("Cheats", "Enable").empty());
		EXPECT_TRUE(UI::GetEnabledGameCheatCache().empty());
	}

	TEST_F(FsuiPatchesPage, EitherAllCRCsSwitchRebuildsBothListsInTheSameFrame)
	{
		// No file has been written yet, so both lists start empty and one line of text stands in
		// for each.
		INISettingsInterface* game = OpenGame(GameList::EntryType::PS2Disc);
		ASSERT_NE(game, nullptr);
		Frame(false);
		EXPECT_EQ(RowIds(), (std::vector<std::string>{kShowPatches, "No patches are available for this game."}))
			<< "and no warnings";
		Frame(true);
		EXPECT_EQ(RowIds(), (std::vector<std::string>{kEnableCheats, kShowCheats, "No cheats are available for this game."}));

		for (const bool cheats_page : {false, true})
		{
			SCOPED_TRACE(cheats_page ? "cheats page" : "patches page");
			// Both files get new names in each pass, so a list left over from the pass before
			// fails whichever kind it is. The list of the page that is not drawn is checked as
			// well.
			Write("patches", "SLUS-12345_0000ABCD.pnach", cheats_page ? "[Patch Two]\n" : "[Patch One]\n");
			Write("cheats", "SLUS-12345_0000ABCD.pnach", cheats_page ? "[Cheat Two]\n" : "[Cheat One]\n");
			rows.Press(cheats_page ? kShowCheats : kShowPatches);
			Frame(cheats_page);
			EXPECT_EQ(Names(UI::GetGamePatchList()), (std::vector<std::string>{cheats_page ? "Patch Two" : "Patch One"}));
			EXPECT_EQ(Names(UI::GetGameCheatsList()), (std::vector<std::string>{cheats_page ? "Cheat Two" : "Cheat One"}));
		}

		// The cheats switch is no scanning option.
		Write("cheats", "SLUS-12345_0000ABCD.pnach", "[Cheat Three]\n");
		rows.Press(kEnableCheats);
		Frame(true);
		// Still the name from the loop's second pass, although the file now says Cheat Three.
		EXPECT_EQ(Names(UI::GetGameCheatsList()), (std::vector<std::string>{"Cheat Two"}));
	}

	TEST_F(FsuiPatchesPage, AnExecutablesListsAreRebuiltWithoutItsSerial)
	{
		Write("patches", "SLUS-12345_0000ABCD.pnach", "[By Serial]\n");
		Write("patches", "0000ABCD.pnach", "[By CRC]\n");
		INISettingsInterface* game = OpenGame(GameList::EntryType::ELF);
		ASSERT_NE(game, nullptr);
		// No frame has been drawn yet; the press waits in the recorder until the page draws a row
		// with this id. The switch is pressed for the rescan it causes.
		rows.Press(kShowPatches);
		Frame(false);
		EXPECT_EQ(Names(UI::GetGamePatchList()), (std::vector<std::string>{"By CRC"}));

		// A disc's entry keeps its serial.
		OpenGame(GameList::EntryType::PS2Disc);
		rows.Press(kShowPatches);
		Frame(false);
		// With the serial known, the file named by serial and CRC is found beside the one named by
		// CRC alone.
		EXPECT_EQ(Names(UI::GetGamePatchList()), (std::vector<std::string>{"By CRC", "By Serial"}));
	}
} // namespace
