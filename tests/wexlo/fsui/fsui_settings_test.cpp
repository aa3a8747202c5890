// The settings window's editing target and entry points on a base layer in memory and a temporary
// game-settings folder: which pages it offers, which change flag an edit sets, opening it for the
// global settings or a game (by serial and CRC, by the running game, by a game-list path), copying
// and clearing a game's settings, and the game-list folder cache.
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/support/executable_fixtures.h"
#include "wexlo/config/Host.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"
#include "wexlo/patches/Patch.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/gamelist/GameList.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
	namespace UI = FullscreenUI;
	namespace UIInternal = FullscreenUI::Internal;
	using FullscreenUI::MainWindowType;
	using FullscreenUI::SettingsPage;

	class FsuiSettings : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&base);
			m_saved_folder = EmuFolders::GameSettings;
			EmuFolders::GameSettings = m_dir.path().string();
			m_saved_patch_folders = {EmuFolders::Patches, EmuFolders::Cheats, EmuFolders::Resources};
			std::filesystem::create_directories(m_dir / "patches");
			std::filesystem::create_directories(m_dir / "cheats");
			EmuFolders::Patches = (m_dir / "patches").string();
			EmuFolders::Cheats = (m_dir / "cheats").string();
			// No built-in archive here: the lists hold the game's files alone. The game database (read
			// once per process, so alike in every test) knows one game.
			EmuFolders::Resources = (m_dir / "resources").string();
			std::filesystem::create_directories(m_dir / "resources");
			std::ofstream(m_dir / "resources" / "GameIndex.yaml")
				<< "SLUS-20001:\n  name: \"Kaze no Michi\"\n  name-en: \"Road of Wind\"\n  region: \"NTSC-J\"\n";
			m_saved_cache = EmuFolders::Cache;
			m_saved_settings = EmuFolders::Settings;
			EmuFolders::Cache = EmuFolders::Settings = (m_dir / "lists").string();
			std::filesystem::create_directories(EmuFolders::Cache);
		}
		void TearDown() override
		{
			UIInternal::SetGameSettingsInterface(nullptr);
			UIInternal::SetCurrentMainWindow(MainWindowType::None);
			UI::Shutdown(true);
			Host::Internal::SetBaseSettingsLayer(m_previous_base);
			EmuFolders::GameSettings = m_saved_folder;
			EmuFolders::Patches = m_saved_patch_folders[0];
			EmuFolders::Cheats = m_saved_patch_folders[1];
			EmuFolders::Resources = m_saved_patch_folders[2];
			EmuFolders::Cache = m_saved_cache;
			EmuFolders::Settings = m_saved_settings;
		}
		static std::vector<SettingsPage> Pages()
		{
			std::vector<SettingsPage> pages;
			for (const UI::SettingsPageButton& b : UI::GetSettingsPageButtons())
				pages.push_back(b.page);
			return pages;
		}

		fsui_test::Harness h;
		MemorySettingsInterface base;
		quorel::testing::TempDir m_dir;
		SettingsInterface* m_previous_base = nullptr;
		std::string m_saved_folder, m_saved_cache, m_saved_settings;
		std::array<std::string, 3> m_saved_patch_folders;
	};

	TEST_F(FsuiSettings, PageListsAndTheAdvancedFlagOfTheGlobalSettings)
	{
		for (const bool advanced : {false, true})
		{
			base.SetBoolValue("UI", "ShowAdvancedSettings", advanced);
			UI::SwitchToSettings();
			EXPECT_EQ(Pages().size(), 13u) << advanced;
			EXPECT_EQ(Pages().back(), SettingsPage::Advanced);
			EXPECT_EQ(UI::GetSettingsPage(), SettingsPage::Interface);
			EXPECT_EQ(UIInternal::GetCurrentMainWindow(), MainWindowType::Settings);

			// The game's own file says the opposite; the global flag decides.
			std::ofstream(m_dir / "SLUS-12345_0000ABCD.ini")
				<< "[UI]\nShowAdvancedSettings = " << (advanced ? "false" : "true") << "\n";
			UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
			const std::vector<SettingsPage> pages = Pages();
			ASSERT_EQ(pages.size(), advanced ? 9u : 8u);
			EXPECT_EQ(pages.front(), SettingsPage::Summary);
			EXPECT_EQ(pages.back(), advanced ? SettingsPage::GameFixes : SettingsPage::MemoryCard);
			EXPECT_EQ(UI::ShouldShowAdvancedSettings(UI::GetEditingSettingsInterface()), advanced);
		}
		EXPECT_STREQ(UI::GetSettingsPageTitle(SettingsPage::NetworkHDD), "Network & HDD Settings");
		EXPECT_STREQ(UI::GetSettingsPageTitle(SettingsPage::GameFixes), "Game Fixes");
		EXPECT_STREQ(UI::GetSettingsPageTitle(static_cast<SettingsPage>(17)), "");
	}

	TEST_F(FsuiSettings, TheEditingTargetAndItsChangeFlags)
	{
		std::ofstream(m_dir / "SLUS-12345_0000ABCD.ini") << "[EmuCore]\nEnableCheats = true\n";
		UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
		EXPECT_EQ(UI::GetSettingsPage(), SettingsPage::Summary);
		EXPECT_EQ(ImGuiFullscreen::GetQueuedFocusResetType(), ImGuiFullscreen::FocusResetType::WindowChanged);
		SettingsInterface* game = UI::GetEditingSettingsInterface();
		ASSERT_NE(game, &base);
		EXPECT_EQ(UI::GetEditingSettingsInterface(false), &base);
		EXPECT_TRUE(UI::IsEditingGameSettings(game));
		EXPECT_FALSE(UI::IsEditingGameSettings(&base));
		EXPECT_FALSE(UI::IsEditingGameSettings(nullptr));
		EXPECT_EQ(static_cast<INISettingsInterface*>(game)->GetPath(), (m_dir / "SLUS-12345_0000ABCD.ini").string());

		// The effective value: the game's where it holds the key, the global one elsewhere.
		base.SetBoolValue("EmuCore", "EnableCheats", false);
		base.SetBoolValue("EmuCore", "EnablePatches", true);
		EXPECT_TRUE(UI::GetEffectiveBoolSetting(game, "EmuCore", "EnableCheats", false));
		EXPECT_TRUE(UI::GetEffectiveBoolSetting(game, "EmuCore", "EnablePatches", false));
		EXPECT_FALSE(UI::GetEffectiveBoolSetting(&base, "EmuCore", "EnableCheats", true));
		EXPECT_TRUE(UI::GetEffectiveBoolSetting(game, "EmuCore", "Missing", true));

		UI::SetSettingsChanged(game);
		EXPECT_TRUE(UIInternal::HasGameSettingsChanged());
		EXPECT_FALSE(UIInternal::HasSettingsChanged()) << "a game's edit is not a global one";

		// The global window drops the game's layer; its edits are global ones.
		UI::SwitchToSettings();
		EXPECT_EQ(UIInternal::GetGameSettingsInterface(), nullptr);
		EXPECT_EQ(UI::GetEditingSettingsInterface(), &base);
		UI::SetSettingsChanged(&base);
		EXPECT_TRUE(UIInternal::HasSettingsChanged());
	}

	// Opening a game's settings reads the global "for all CRCs" options to fill the patch lists while
	// another thread changes the global settings under the settings lock: the read is taken under that
	// lock too (the thread sanitizer reports it otherwise), and each list is whole for one of the values.
	TEST_F(FsuiSettings, OpeningAGamesSettingsReadsTheGlobalOptionsUnderTheSettingsLock)
	{
		std::ofstream(m_dir / "patches" / "SLUS-12345_0000ABCD.pnach") << "[Own]\n";
		std::ofstream(m_dir / "patches" / "SLUS-12345_00001234.pnach") << "[Other CRC]\n";
		std::atomic<bool> stop{false};
		std::thread writer(
			[&]
			{
				for (int i = 0; !stop.load(std::memory_order_relaxed); i++)
				{
					{
						auto lock = Host::GetSettingsLock();
						base.SetBoolValue("EmuCore", "ShowPatchesForAllCRCs", i % 2 != 0);
						base.SetStringValue("EmuCore", ("Scratch" + std::to_string(i % 64)).c_str(), "x");
					}
					std::this_thread::yield();
				}
			});
		std::vector<size_t> sizes;
		for (int i = 0; i < 40; i++)
		{
			UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
			sizes.push_back(UI::GetGamePatchList().size());
		}
		stop.store(true);
		writer.join();
		for (const size_t size : sizes)
			EXPECT_TRUE(size == 1 || size == 2) << size;

		base.SetBoolValue("EmuCore", "ShowPatchesForAllCRCs", true);
		UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
		EXPECT_EQ(UI::GetGamePatchList().size(), 2u);
	}

	TEST_F(FsuiSettings, OpeningForTheRunningGameOrAGameListPath)
	{
		// A disc whose boot executable has CRC 0x1111 and serial SLUS-99991 (not in the database, so
		// the file title is its title), and an executable of CRC 0x2222.
		std::vector<u8> disc_elf = wexlo_test::MakeElf({});
		wexlo_test::SetCrc(&disc_elf, 0x1111);
		const std::string disc = (m_dir / "Disc Game.iso").string();
		wexlo_test::MakeIso(
			disc, {{"SYSTEM.CNF", wexlo_test::Bytes("BOOT2 = cdrom0:\\SLUS_999.91;1\n")}, {"SLUS_999.91", disc_elf}});
		ASSERT_FALSE(HasFatalFailure());
		std::vector<u8> elf_bytes = wexlo_test::MakeElf({});
		wexlo_test::SetCrc(&elf_bytes, 0x2222);
		const std::string elf = (m_dir / "boot.elf").string();
		quorel::testing::writeFile(elf, elf_bytes);
		ASSERT_TRUE(GameList::RescanPath(disc));
		ASSERT_TRUE(GameList::RescanPath(elf));

		// Without a serial, or with CRC 0, nothing opens.
		UIInternal::SetCurrentMainWindow(MainWindowType::Landing);
		UI::UpdateGameDetails(disc, "", "Disc Game", 0x1111, 0x1111);
		UI::SwitchToGameSettings();
		UI::UpdateGameDetails(disc, "SLUS-99991", "Disc Game", 0, 0);
		UI::SwitchToGameSettings();
		EXPECT_EQ(UIInternal::GetCurrentMainWindow(), MainWindowType::Landing);
		EXPECT_EQ(UIInternal::GetGameSettingsInterface(), nullptr);

		// Found by serial and CRC when the path is not in the list.
		UI::UpdateGameDetails("/elsewhere/disc.iso", "SLUS-99991", "Disc Game", 0x1111, 0x1111);
		UI::SwitchToGameSettings();
		EXPECT_EQ(UIInternal::GetCurrentMainWindow(), MainWindowType::Settings);
		ASSERT_NE(UI::GetGameSettingsEntry(), nullptr);
		EXPECT_EQ(UI::GetGameSettingsEntry()->title, "Disc Game");
		EXPECT_EQ(UIInternal::GetGameSettingsInterface()->GetPath(), (m_dir / "SLUS-99991_00001111.ini").string());

		// An executable's settings go by its CRC alone; an unknown path opens nothing.
		UI::SwitchToGameSettings(elf);
		EXPECT_EQ(UIInternal::GetGameSettingsInterface()->GetPath(), (m_dir / "00002222.ini").string());
		EXPECT_EQ(UI::GetGameSettingsEntry()->path, elf);
		UI::SwitchToGameSettings(std::string("/games/none.iso"));
		EXPECT_EQ(UI::GetGameSettingsEntry()->path, elf);

		// Opened by serial and CRC alone, there is no entry.
		UI::SwitchToGameSettings("SLUS-99991", 0x1111);
		EXPECT_EQ(UI::GetGameSettingsEntry(), nullptr);
	}

	TEST_F(FsuiSettings, CopyAndClearAGamesSettings)
	{
		// Without a game's layer neither does anything.
		UI::DoCopyGameSettings();
		UI::DoClearGameSettings();
		EXPECT_EQ(UIInternal::GetGameSettingsInterface(), nullptr);
		EXPECT_TRUE(base.IsEmpty()) << "nothing was written anywhere";

		base.SetBoolValue("EmuCore", "EnableWideScreenPatches", true);
		base.SetBoolValue("EmuCore", "EnableNoInterlacingPatches", true);
		base.SetBoolValue("EmuCore", "EnableCheats", true);
		UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
		INISettingsInterface* game = UIInternal::GetGameSettingsInterface();
		game->SetStringValue("Custom", "Note", "kept");
		UI::DoCopyGameSettings();
		EXPECT_TRUE(UIInternal::HasGameSettingsChanged());
		EXPECT_TRUE(game->GetBoolValue("EmuCore", "EnableCheats", false));
		EXPECT_FALSE(game->ContainsValue("EmuCore", "EnableWideScreenPatches"));
		EXPECT_FALSE(game->ContainsValue("EmuCore", "EnableNoInterlacingPatches"));

		UI::DoClearGameSettings();
		EXPECT_FALSE(game->ContainsValue("EmuCore", "EnableCheats"));
		EXPECT_EQ(game->GetStringValue("Custom", "Note"), "kept") << "only the configuration's keys go";
	}

	TEST_F(FsuiSettings, CopyAndClearSayWhatTheyDidInAToast)
	{
		UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
		UI::DoCopyGameSettings();
		ImGuiFullscreen::ToastContent toast = ImGuiFullscreen::GetToastForTest();
		EXPECT_EQ(toast.title, "\uF058");
		EXPECT_EQ(toast.message, "Game settings initialized with global settings for 'SLUS-12345_0000ABCD'.");
		EXPECT_EQ(toast.duration, 10.0f);
		UI::DoClearGameSettings();
		toast = ImGuiFullscreen::GetToastForTest();
		EXPECT_EQ(toast.title, "\uF1F8");
		EXPECT_EQ(toast.message, "Game settings have been cleared for 'SLUS-12345_0000ABCD'.");
		EXPECT_EQ(toast.duration, 10.0f);
	}

	TEST_F(FsuiSettings, TheBarsTitleNamesTheGameOpenedFromTheList)
	{
		// One disc the database names in two languages, one it does not know, named by the user.
		std::vector<u8> boot = wexlo_test::MakeElf({});
		wexlo_test::SetCrc(&boot, 0x1111);
		const std::string disc = (m_dir / "disc.iso").string();
		const std::string plain = (m_dir / "plain.iso").string();
		wexlo_test::MakeIso(disc, {{"SYSTEM.CNF", wexlo_test::Bytes("BOOT2 = cdrom0:\\SLUS_200.01;1\n")}, {"SLUS_200.01", boot}});
		wexlo_test::MakeIso(
			plain, {{"SYSTEM.CNF", wexlo_test::Bytes("BOOT2 = cdrom0:\\SLUS_299.99;1\n")}, {"SLUS_299.99", boot}});
		ASSERT_FALSE(HasFatalFailure());
		std::ofstream(m_dir / "lists" / "custom_properties.ini") << "[" << plain << "]\nTitle = Kaze no Michi\n";
		ASSERT_TRUE(GameList::RescanPath(disc));
		ASSERT_TRUE(GameList::RescanPath(plain));

		UI::SwitchToGameSettings(disc);
		EXPECT_EQ(UI::GetSettingsWindowTitle(SettingsPage::Summary, false), "Summary (Kaze no Michi)");
		EXPECT_EQ(UI::GetSettingsWindowTitle(SettingsPage::Summary, true), "Summary (Road of Wind)");
		UI::SwitchToGameSettings(plain);
		EXPECT_EQ(UI::GetSettingsWindowTitle(SettingsPage::Audio, true), "Audio Settings (Kaze no Michi)")
			<< "no English title known";
		UI::SwitchToGameSettings("SLUS-20001", 0x1111);
		EXPECT_EQ(UI::GetSettingsWindowTitle(SettingsPage::Summary, true), "Summary");
		UI::SwitchToSettings();
		EXPECT_EQ(UI::GetSettingsWindowTitle(SettingsPage::Interface, true), "Interface Settings");
	}

	std::vector<std::string> Names(const std::vector<Patch::PatchInfo>& list)
	{
		std::vector<std::string> names;
		for (const Patch::PatchInfo& info : list)
			names.push_back(info.name);
		return names;
	}

	TEST_F(FsuiSettings, PatchAndCheatListsOfAGame)
	{
		// No files: empty lists, nothing counted.
		std::ofstream(m_dir / "SLUS-12345_0000ABCD.ini") << "[Patches]\nEnable = b\nEnable = a\n[Cheats]\nEnable = Money\n";
		UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
		EXPECT_TRUE(UI::GetGamePatchList().empty());
		EXPECT_TRUE(UI::GetGameCheatsList().empty());
		EXPECT_EQ(UI::GetGameCheatUnlabelledCount(), 0u);
		EXPECT_EQ(UI::GetEnabledGamePatchCache(), (std::vector<std::string>{"b", "a"})) << "in stored order";
		EXPECT_EQ(UI::GetEnabledGameCheatCache(), (std::vector<std::string>{"Money"}));

		std::ofstream(m_dir / "patches" / "SLUS-12345_0000ABCD.pnach") << "[beta]\n[Beta]\n[alpha]\n[Zeta]\n[Alpha]\n";
		std::ofstream(m_dir / "patches" / "SLUS-12345_0000EEEE.pnach") << "[Other CRC]\n";
		std::ofstream(m_dir / "cheats" / "0000ABCD.pnach") << "patch=1,EE,0,word,0\n[Money]\n";
		std::ofstream(m_dir / "cheats" / "SLUS-12345_0000EEEE.pnach") << "[Other Money]\n";
		UI::PopulatePatchesAndCheatsList("SLUS-12345", 0xABCD);
		EXPECT_EQ(Names(UI::GetGamePatchList()), (std::vector<std::string>{"Alpha", "Beta", "Zeta", "alpha", "beta"}))
			<< "byte order";
		EXPECT_EQ(Names(UI::GetGameCheatsList()), (std::vector<std::string>{"Money"}));
		EXPECT_EQ(UI::GetGameCheatUnlabelledCount(), 1u);

		// The global flags bring other CRCs' files in; the game's own false wins over a global true.
		base.SetBoolValue("EmuCore", "ShowPatchesForAllCRCs", true);
		base.SetBoolValue("EmuCore", "ShowCheatsForAllCRCs", true);
		UI::PopulatePatchesAndCheatsList("SLUS-12345", 0xABCD);
		EXPECT_EQ(UI::GetGamePatchList().size(), 6u);
		EXPECT_EQ(Names(UI::GetGameCheatsList()), (std::vector<std::string>{"Money", "Other Money"}));
		UIInternal::GetGameSettingsInterface()->SetBoolValue("EmuCore", "ShowPatchesForAllCRCs", false);
		UI::PopulatePatchesAndCheatsList("SLUS-12345", 0xABCD);
		EXPECT_EQ(UI::GetGamePatchList().size(), 5u) << "the game's false";
		EXPECT_EQ(UI::GetGameCheatsList().size(), 2u) << "cheats still follow the global true";

		// The global window forgets them, and so does a stop that forgets the screens.
		UI::SwitchToSettings();
		EXPECT_TRUE(UI::GetGamePatchList().empty());
		EXPECT_TRUE(UI::GetGameCheatsList().empty());
		EXPECT_TRUE(UI::GetEnabledGamePatchCache().empty());
		EXPECT_TRUE(UI::GetEnabledGameCheatCache().empty());
		EXPECT_EQ(UI::GetGameCheatUnlabelledCount(), 0u);
		UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
		ASSERT_FALSE(UI::GetGamePatchList().empty());
		base.SetStringList("GameList", "Paths", {"/a"});
		UI::PopulateGameListDirectoryCache(&base);
		UI::Shutdown(true);
		EXPECT_TRUE(UI::GetGamePatchList().empty());
		EXPECT_TRUE(UI::GetGameListDirectoryCache().empty());
	}

	TEST_F(FsuiSettings, TheGameListFolderCacheListsPlainFoldersThenRecursiveOnes)
	{
		base.SetStringList("GameList", "RecursivePaths", {"/r"});
		base.SetStringList("GameList", "Paths", {"/b", "/a"});
		UI::PopulateGameListDirectoryCache(&base);
		EXPECT_EQ(UI::GetGameListDirectoryCache(),
			(std::vector<std::pair<std::string, bool>>{{"/b", false}, {"/a", false}, {"/r", true}}));
		base.SetStringList("GameList", "Paths", {});
		UI::PopulateGameListDirectoryCache(&base);
		EXPECT_EQ(UI::GetGameListDirectoryCache().size(), 1u) << "refilled, not appended";
	}
} // namespace

namespace
{
	// The window drawn in frames of its own, its navigation buttons read through the row recorder.
	class FsuiSettingsWindow : public FsuiSettings
	{
	protected:
		void SetUp() override
		{
			FsuiSettings::SetUp();
			ImGuiFullscreen::SetTheme("Dark");
			ImGuiFullscreen::SetMenuRowRecorder(&rows);
		}
		void TearDown() override
		{
			ImGuiFullscreen::SetMenuRowRecorder(nullptr);
			FsuiSettings::TearDown();
		}
		void Frame()
		{
			rows.rows.clear();
			h.Frame(
				[this]
				{
					ImGuiFullscreen::BeginLayout();
					UI::DrawSettingsWindow();
					footer = std::string(ImGuiFullscreen::GetFullscreenFooterText());
					ImGuiFullscreen::EndLayout();
					ImGuiFullscreen::ResetCloseMenuIfNeeded();
				});
		}
		void Tap(ImGuiAdapter::Key key)
		{
			fsui_test::Harness::Key(key, true);
			Frame();
			fsui_test::Harness::Key(key, false);
			Frame();
		}
		// The page buttons drawn (every navigation button but the back button), and the active one.
		std::vector<std::string> PageButtons(std::string* active = nullptr) const
		{
			std::vector<std::string> ids;
			for (const ImGuiFullscreen::MenuRowRecord& r : rows.rows)
			{
				// The page buttons are icons alone; the back button and the page's own rows are not them.
				if (r.id == "\u23CC" || r.id.find(' ') != std::string::npos)
					continue;
				ids.push_back(r.id);
				if (active && r.active)
					*active = r.id;
			}
			return ids;
		}

		ImGuiFullscreen::MenuRowRecorder rows;
		std::string footer;
	};

	TEST_F(FsuiSettingsWindow, PageButtonsKeysThatWrapAndPopupsThatBlockThem)
	{
		base.SetBoolValue("UI", "ShowAdvancedSettings", false);
		UI::SwitchToSettings();
		Frame();
		std::string active;
		EXPECT_EQ(PageButtons(&active).size(), 13u);
		EXPECT_EQ(active, "\uF26C") << "Interface";
		EXPECT_EQ(footer, "\u23F4\u23F6 Change Page    \u23F5\u23F7 Navigate    \u242E Select    \u242F Back");

		// From the first page the previous key wraps to the last, and the next key back again.
		Tap(ImGuiAdapter::Key::LeftArrow);
		EXPECT_EQ(UI::GetSettingsPage(), SettingsPage::Advanced);
		Tap(ImGuiAdapter::Key::RightArrow);
		EXPECT_EQ(UI::GetSettingsPage(), SettingsPage::Interface);
		Tap(ImGuiAdapter::Key::GamepadR1);
		EXPECT_EQ(UI::GetSettingsPage(), SettingsPage::BIOS);

		// A page button makes its page current.
		rows.Press("\u2365");
		Frame();
		EXPECT_EQ(UI::GetSettingsPage(), SettingsPage::Audio);

		// While a dialog is open the keys leave the page alone.
		ImGuiFullscreen::OpenChoiceDialog("Pick", false, {{"A", false}}, [](s32, const std::string&, bool) {});
		Frame();
		Tap(ImGuiAdapter::Key::RightArrow);
		Tap(ImGuiAdapter::Key::GamepadL1);
		EXPECT_EQ(UI::GetSettingsPage(), SettingsPage::Audio);
		ImGuiFullscreen::CloseChoiceDialog();
		Frame();
		Tap(ImGuiAdapter::Key::RightArrow);
		EXPECT_EQ(UI::GetSettingsPage(), SettingsPage::MemoryCard);

		// A game's window: its page list, and a page it does not hold highlights the first button.
		UI::SwitchToGameSettings("SLUS-12345", 0xABCD);
		UI::SetSettingsPage(SettingsPage::Interface);
		Frame();
		EXPECT_EQ(PageButtons(&active).size(), 8u);
		EXPECT_EQ(active, "\uF129") << "Summary highlighted";
		EXPECT_EQ(UI::GetSettingsPage(), SettingsPage::Interface) << "the page itself stays";

		// Without a VM the back button goes to the landing window.
		rows.Press("\u23CC");
		Frame();
		EXPECT_EQ(UIInternal::GetCurrentMainWindow(), MainWindowType::Landing);
	}

	TEST_F(FsuiSettingsWindow, APageChosenByKeyStartsAtItsTop)
	{
		UI::SwitchToSettings();
		UI::SetSettingsPage(SettingsPage::Emulation);
		Frame();
		Frame();
		ImGuiWindow* page = ImGui::FindWindowByName("settings_page_3");
		ASSERT_NE(page, nullptr);
		ASSERT_GT(page->ScrollMax.y, 200.0f) << "the page is taller than its window";
		page->Scroll.y = 200.0f;
		Frame();
		EXPECT_EQ(page->Scroll.y, 200.0f) << "a page keeps its place while it stays";

		Tap(ImGuiAdapter::Key::RightArrow);
		Tap(ImGuiAdapter::Key::LeftArrow);
		EXPECT_EQ(UI::GetSettingsPage(), SettingsPage::Emulation);
		EXPECT_EQ(ImGui::FindWindowByName("settings_page_3")->Scroll.y, 0.0f);
	}
} // namespace
