// The save-state selector over a temporary save-state folder with archives written as the VM writes
// them: its cards and previews, deleting, loading and saving through the CPU-thread queue, the resume
// dialog; the state-error reports and the achievements windows' toasts.
#include "tests/wexlo/fsui/FsuiGSFixture.h"

#include "common/Error.h"
#include "common/FileSystem.h"
#include "tests/support/temp_dir.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"
#include "wexlo/SaveState.h"
#include "wexlo/gamelist/GameList.h"

#include <gmock/gmock.h>

#include <cstring>
#include <set>
#include <filesystem>
#include <thread>

namespace
{
	using FullscreenUI::MainWindowType;
	using ::testing::ElementsAre;
	using ::testing::HasSubstr;
	using ::testing::StartsWith;
	namespace UIInternal = FullscreenUI::Internal;

	constexpr const char* kSerial = "SLUS-00001";
	constexpr u32 kCRC = 0x1A2B3C4Du;

	class FsuiSaveStates : public fsui_test::GSFixture
	{
	protected:
		void SetUp() override
		{
			GSFixture::SetUp();
			m_saved_folder = EmuFolders::Savestates;
			EmuFolders::Savestates = m_dir.path().string();
			OnGS([] { FullscreenUI::UpdateGameDetails("/games/a.iso", kSerial, "A Game", kCRC, kCRC); });
		}
		void TearDown() override
		{
			MemcardBusy::ClearBusy();
			GSFixture::TearDown();
			EmuFolders::Savestates = m_saved_folder;
		}

		// An archive as the VM's save writes it, with a 2 x 1 screenshot of the two colours.
		static std::string WriteState(s32 slot, bool backup, u32 left, u32 right)
		{
			const std::string path = VMManager::GetSaveStateFileName(kSerial, kCRC, slot, backup);
			auto entries = std::make_unique<ArchiveEntryList>();
			entries->data.resize(4);
			entries->entries.push_back({"Test.bin", 0, 4});
			auto screenshot = std::make_unique<SaveStateScreenshotData>();
			screenshot->width = 2;
			screenshot->height = 1;
			screenshot->pixels = {left, right};
			Error error;
			EXPECT_TRUE(SaveState_ZipToDisk(std::move(entries), std::move(screenshot), path.c_str(), &error))
				<< error.GetDescription();
			return path;
		}

		static std::vector<std::string> Titles()
		{
			std::vector<std::string> titles;
			OnGS(
				[&]
				{
					for (const FullscreenUI::SaveStateListEntry& e : UIInternal::GetSaveStateSelectorSlots())
						titles.push_back(e.title);
				});
			return titles;
		}
		static bool SelectorOpen()
		{
			bool open = false;
			OnGS([&] { open = UIInternal::IsSaveStateSelectorOpen(); });
			return open;
		}
		static bool Open(bool loading)
		{
			bool opened = false;
			OnGS([&] { opened = FullscreenUI::OpenSaveStateSelector(loading); });
			return opened;
		}
		// Opens the options popup of a card as its right click would.
		void Options(s32 index)
		{
			OnGS([index] { UIInternal::SetSaveStateSelectorSubmenuIndex(index); });
			Frame();
		}

		quorel::testing::TempDir m_dir;
		std::string m_saved_folder;
	};

	TEST_F(FsuiSaveStates, SaveModeWithoutStatesShowsTenPlaceholders)
	{
		ASSERT_TRUE(Open(false));
		std::vector<std::string> expected;
		for (int i = 1; i <= 10; i++)
			expected.push_back(fmt::format("Save Slot {}##game_slot_{}", i, i));
		EXPECT_EQ(Titles(), expected);
		OnGS(
			[]
			{
				for (const FullscreenUI::SaveStateListEntry& e : UIInternal::GetSaveStateSelectorSlots())
				{
					EXPECT_EQ(e.summary, "No save present in this slot.");
					EXPECT_EQ(e.path, "");
					EXPECT_EQ(e.preview_texture, nullptr);
				}
			});
		Frame();
		ASSERT_TRUE(Row("Save Slot 1##game_slot_1"));
		EXPECT_EQ(Row("Save Slot 1##game_slot_1")->title, "Save Slot 1");
		EXPECT_EQ(Row("Save Slot 1##game_slot_1")->summary, "No save present in this slot.");

		// The cancel request closes it for the main window.
		Tap(fsui_test::Key::Escape);
		EXPECT_FALSE(SelectorOpen());
		EXPECT_EQ(Window(), MainWindowType::Landing);

		// Load mode has nothing to show: the toast, and the selector stays closed.
		EXPECT_FALSE(Open(true));
		EXPECT_FALSE(SelectorOpen());
		EXPECT_EQ(Toast().title, "\uF0C7");
		EXPECT_EQ(Toast().message, "No save states found.");
		EXPECT_EQ(Toast().duration, 5.0f);
	}

	TEST_F(FsuiSaveStates, LoadModeShowsASlotAndItsBackupWithTheirScreenshots)
	{
		WriteState(3, false, 0xFF0000FFu, 0xFF00FF00u);
		WriteState(3, true, 0xFFFF0000u, 0xFFFFFFFFu);
		ASSERT_TRUE(Open(true));
		EXPECT_THAT(Titles(), ElementsAre("Save Slot 3##game_slot_3", "Backup Save Slot 3##game_slot_3"));
		std::set<GSTexture*> previews;
		OnGS(
			[&]
			{
				const auto& slots = UIInternal::GetSaveStateSelectorSlots();
				const u32 expected[2][2] = {{0xFF0000FFu, 0xFF00FF00u}, {0xFFFF0000u, 0xFFFFFFFFu}};
				for (size_t i = 0; i < 2; i++)
				{
					EXPECT_THAT(slots[i].summary, StartsWith("Saved "));
					EXPECT_EQ(slots[i].slot, 3);
					ASSERT_NE(slots[i].preview_texture, nullptr);
					previews.insert(slots[i].preview_texture.get());
					auto* texture = static_cast<GSTextureCPU*>(slots[i].preview_texture.get());
					ASSERT_EQ(texture->GetWidth(), 2);
					ASSERT_EQ(texture->GetHeight(), 1);
					u32 pixels[2];
					std::memcpy(pixels, texture->Texels(), sizeof(pixels));
					EXPECT_EQ(pixels[0], expected[i][0]);
					EXPECT_EQ(pixels[1], expected[i][1]);
				}
			});
		ASSERT_EQ(previews.size(), 2u);

		// Two textures of the previews' size, made now: from the device's pool when the previews are
		// back in it, new ones otherwise. Given back before the next probe.
		const auto probe = []
		{
			std::set<GSTexture*> made;
			OnGS(
				[&]
				{
					GSTexture* a = g_gs_device->CreateTexture(2, 1, 1, GSTexture::Format::RGBA8);
					GSTexture* b = g_gs_device->CreateTexture(2, 1, 1, GSTexture::Format::RGBA8);
					made = {a, b};
					g_gs_device->Recycle(a);
					g_gs_device->Recycle(b);
				});
			return made;
		};

		// Closed: the previews wait for the next frame, which may still draw them.
		OnGS([] { UIInternal::CloseSaveStateSelector(); });
		std::set<GSTexture*> made = probe();
		for (GSTexture* t : made)
			EXPECT_EQ(previews.count(t), 0u) << "a preview went back before the frame";
		// The frame gives both back: the pool then holds them.
		Frame();
		OnGS(
			[&]
			{
				std::set<GSTexture*> taken;
				for (int i = 0; i < 4; i++)
					taken.insert(g_gs_device->CreateTexture(2, 1, 1, GSTexture::Format::RGBA8));
				for (GSTexture* t : previews)
					EXPECT_EQ(taken.count(t), 1u) << "a preview was not given back";
				for (GSTexture* t : taken)
					g_gs_device->Recycle(t);
			});
	}

	TEST_F(FsuiSaveStates, DeletingACardRemovesItOrMakesItAPlaceholder)
	{
		const std::string slot3 = WriteState(3, false, 1, 2);
		const std::string backup3 = WriteState(3, true, 3, 4);
		ASSERT_TRUE(Open(true));
		Frame();
		Options(0);
		Press("\uF1F8 Delete Save");
		EXPECT_FALSE(FileSystem::FileExists(slot3.c_str()));
		EXPECT_EQ(Toast().title, "\uF1F8");
		EXPECT_EQ(Toast().message, "Save Slot 3 deleted.");
		EXPECT_THAT(Titles(), ElementsAre("Backup Save Slot 3##game_slot_3"));
		EXPECT_EQ(UIInternal::GetSaveStateSelectorSubmenuIndex(), -1) << "the popup closed";

		// The file went behind the selector's back: the toast, and the popup stays.
		std::filesystem::remove(backup3);
		Options(0);
		Press("\uF1F8 Delete Save");
		EXPECT_EQ(Toast().title, "\uF071");
		EXPECT_EQ(Toast().message, "Backup Save Slot 3 does not exist.");
		EXPECT_EQ(UIInternal::GetSaveStateSelectorSubmenuIndex(), 0);
		EXPECT_TRUE(SelectorOpen());

		// Deleting the only card closes the selector for the main window.
		WriteState(3, true, 3, 4);
		Press("\uF1F8 Delete Save");
		EXPECT_EQ(Toast().message, "Backup Save Slot 3 deleted.");
		EXPECT_FALSE(SelectorOpen());
		EXPECT_EQ(Window(), MainWindowType::Landing);

		// In save mode the card becomes the slot's placeholder.
		WriteState(2, false, 1, 2);
		ASSERT_TRUE(Open(false));
		Frame();
		Options(1);
		Press("\uF1F8 Delete Save");
		EXPECT_TRUE(SelectorOpen());
		OnGS(
			[]
			{
				const auto& slots = UIInternal::GetSaveStateSelectorSlots();
				ASSERT_EQ(slots.size(), 10u);
				EXPECT_EQ(slots[1].title, "Save Slot 2##game_slot_2");
				EXPECT_EQ(slots[1].summary, "No save present in this slot.");
				EXPECT_EQ(slots[1].preview_texture, nullptr);
			});
	}

	TEST_F(FsuiSaveStates, ACardLoadsOrSavesOnTheCPUThread)
	{
		WriteState(3, false, 1, 2);

		// Without a VM the card boots with the state; this one holds no machine, so the boot fails.
		ASSERT_TRUE(Open(true));
		Frame();
		Press("Save Slot 3##game_slot_3");
		EXPECT_FALSE(SelectorOpen());
		ASSERT_EQ(CPUQueueSize(), 1u);
		DrainCPUQueue();
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
		Frame();
		auto dialog = MessageDialog();
		ASSERT_TRUE(dialog);
		EXPECT_EQ(dialog->title, "\uF071 Startup Error");
		OnGS([] { ImGuiFullscreen::CloseMessageDialog(); });

		// With a VM the load is refused while a card is written: reported for slot 3, not a backup.
		// (The failed boot told the interface its game is gone; this one is back.)
		OnGS([] { FullscreenUI::UpdateGameDetails("/games/a.iso", kSerial, "A Game", kCRC, kCRC); });
		VMManager::Internal::StoreState(VMState::Paused);
		ASSERT_TRUE(Open(true));
		Frame();
		Press("Save Slot 3##game_slot_3");
		MemcardBusy::SetBusy();
		DrainCPUQueue();
		Frame();
		dialog = MessageDialog();
		ASSERT_TRUE(dialog);
		EXPECT_EQ(dialog->title, "\uF071 Failed to Load State From Slot 3");
		OnGS([] { ImGuiFullscreen::CloseMessageDialog(); });
		// The report may have found the game resumed by the selector's close and paused it again.
		TakeCPUQueue();

		// Save mode: the slot's save, then the game resumes as the selector closes for it.
		VMManager::Internal::StoreState(VMState::Paused);
		ASSERT_TRUE(Open(false));
		Frame();
		Press("Save Slot 1##game_slot_1");
		EXPECT_FALSE(SelectorOpen());
		EXPECT_EQ(CPUQueueSize(), 2u);
		TakeCPUQueue();
		VMManager::Internal::StoreState(VMState::Shutdown);
	}

	TEST_F(FsuiSaveStates, TheResumeDialogLoadsBootsDeletesOrCancels)
	{
		const std::string resume = VMManager::GetSaveStateFileName(kSerial, kCRC, -1, false);
		GameList::Entry entry;
		entry.path = "/games/a.iso";
		entry.serial = kSerial;
		entry.crc = kCRC;
		const auto open = [&]
		{
			bool opened = false;
			OnGS([&] { opened = FullscreenUI::OpenLoadStateSelectorForGameResume(&entry); });
			return opened;
		};
		EXPECT_FALSE(open()) << "no resume state";

		const char* buttons[] = {"\uF04B Load State", "\uF51F Default Boot", "\uF1F8 Delete State", "\uF2D3 Cancel"};
		const struct
		{
			const char* button;
			size_t tasks;
			bool file_left;
		} cases[] = {{buttons[0], 1, true}, {buttons[1], 1, true}, {buttons[3], 0, true}, {buttons[2], 1, false}};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.button);
			WriteState(-1, false, 1, 2);
			SetWindow(MainWindowType::None);
			ASSERT_TRUE(open());
			EXPECT_TRUE(UIInternal::IsSaveStateSelectorResuming());
			EXPECT_EQ(UIInternal::GetSaveStateSelectorGamePath(), "/games/a.iso");
			Frame();
			EXPECT_THAT(RowIds(), ElementsAre(buttons[0], buttons[1], buttons[2], buttons[3]));
			Press(c.button);
			EXPECT_FALSE(SelectorOpen());
			EXPECT_EQ(CPUQueueSize(), c.tasks);
			TakeCPUQueue();
			EXPECT_EQ(FileSystem::FileExists(resume.c_str()), c.file_left);
		}

		// A delete that fails keeps the dialog with its toast; the cancel request closes it.
		WriteState(-1, false, 1, 2);
		ASSERT_TRUE(open());
		std::filesystem::remove(resume);
		Frame();
		Press(buttons[2]);
		EXPECT_TRUE(SelectorOpen());
		EXPECT_EQ(Toast().message, "Failed to delete save state.");
		EXPECT_EQ(CPUQueueSize(), 0u);
		Tap(fsui_test::Key::Escape);
		EXPECT_FALSE(SelectorOpen());
		EXPECT_EQ(CPUQueueSize(), 0u);
	}

	TEST(FsuiSaveStateGrid, ColumnsAreCentredInTheChild)
	{
		const auto grid = FullscreenUI::Internal::ComputeSaveStateGrid(1000.0f, 320.0f);
		EXPECT_EQ(grid.columns, 3u);
		EXPECT_EQ(grid.left_margin, 20.0f);
		EXPECT_EQ(FullscreenUI::Internal::ComputeSaveStateGrid(300.0f, 320.0f).columns, 0u);
	}

	TEST_F(FsuiSaveStates, StateErrorsAreADialogThatPausesARunningVMUntilItCloses)
	{
		// The prompt off: no dialog and no pause.
		base.SetBoolValue("UI", "PromptOnStateLoadSaveFailure", false);
		VMManager::Internal::StoreState(VMState::Running);
		FullscreenUI::ReportStateLoadError("broken", 3, true);
		Frame();
		EXPECT_FALSE(MessageDialog());
		EXPECT_EQ(CPUQueueSize(), 0u);

		base.SetBoolValue("UI", "PromptOnStateLoadSaveFailure", true);
		FullscreenUI::ReportStateLoadError("broken", 3, true);
		Frame();
		auto dialog = MessageDialog();
		ASSERT_TRUE(dialog);
		EXPECT_EQ(dialog->title, "\uF071 Failed to Load State From Backup Slot 3");
		EXPECT_EQ(dialog->message, "broken");
		EXPECT_EQ(dialog->buttons[0], "\uF2D3 Close");
		ASSERT_EQ(CPUQueueSize(), 1u);
		DrainCPUQueue();
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
		OnGS([] { ImGuiFullscreen::CallMessageDialogCallbackForTest(true); });
		ASSERT_EQ(CPUQueueSize(), 1u);
		DrainCPUQueue();
		EXPECT_EQ(VMManager::GetState(), VMState::Running);

		// A save failure from a worker thread while paused: the dialog, and the VM stays paused.
		VMManager::Internal::StoreState(VMState::Paused);
		std::thread worker([] { FullscreenUI::ReportStateSaveError("disk full", 4); });
		worker.join();
		Frame();
		dialog = MessageDialog();
		ASSERT_TRUE(dialog);
		EXPECT_EQ(dialog->title, "\uF071 Failed to Save State To Slot 4");
		OnGS([] { ImGuiFullscreen::CallMessageDialogCallbackForTest(true); });
		EXPECT_EQ(CPUQueueSize(), 0u);
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);

		const struct
		{
			std::optional<s32> slot;
			bool save;
			const char* title;
		} titles[] = {
			{std::nullopt, false, "\uF071 Failed to Load State"},
			{2, false, "\uF071 Failed to Load State From Slot 2"},
			{std::nullopt, true, "\uF071 Failed to Save State"},
		};
		for (const auto& t : titles)
		{
			if (t.save)
				FullscreenUI::ReportStateSaveError("x", t.slot);
			else
				FullscreenUI::ReportStateLoadError("x", t.slot, false);
			Frame();
			dialog = MessageDialog();
			ASSERT_TRUE(dialog);
			EXPECT_EQ(dialog->title, t.title);
		}
		VMManager::Internal::StoreState(VMState::Shutdown);
	}

	TEST_F(FsuiSaveStates, AchievementsWindowsOfAGameWithoutThemShowAToastAndPauseNothing)
	{
		VMManager::Internal::StoreState(VMState::Running);
		SetWindow(MainWindowType::None);
		OnGS([] { FullscreenUI::SwitchToAchievementsWindow(); });
		EXPECT_EQ(Toast().title, "\uF091");
		EXPECT_EQ(Toast().message, "This game has no achievements.");
		OnGS([] { FullscreenUI::SwitchToLeaderboardsWindow(); });
		EXPECT_EQ(Toast().message, "This game has no leaderboards.");
		EXPECT_EQ(Window(), MainWindowType::None);
		EXPECT_EQ(CPUQueueSize(), 0u);
		EXPECT_FALSE(FullscreenUI::IsAchievementsWindowOpen());
		EXPECT_FALSE(FullscreenUI::IsLeaderboardsWindowOpen());

		// Without an achievements client the Open operations post nothing at all.
		FullscreenUI::OpenAchievementsWindow();
		FullscreenUI::OpenLeaderboardsWindow();
		Frame();
		EXPECT_EQ(Window(), MainWindowType::None);
		VMManager::Internal::StoreState(VMState::Shutdown);
	}
} // namespace
