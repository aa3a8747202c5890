// What the interface's VM actions post to the CPU thread and what those tasks do there, with and
// without a VM, and the memory-card guard in front of shutdown, reset and disc change.
#include "tests/wexlo/fsui/FsuiGSFixture.h"

#include "tests/support/temp_dir.h"
#include "wexlo/emu/CDVD/CDVDsources.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

namespace
{
	using FullscreenUI::MainWindowType;

	class FsuiVMActions : public fsui_test::GSFixture
	{
	protected:
		void TearDown() override
		{
			MemcardBusy::ClearBusy();
			VMManager::Internal::StoreLimiterModeOnly(LimiterModeType::Nominal);
			GSFixture::TearDown();
		}

		// A game paused by the pause menu, which shows.
		void PausedInMenu()
		{
			VMManager::Internal::StoreState(VMState::Running);
			OnGS(
				[]
				{
					FullscreenUI::PauseForMenuOpen(true);
					FullscreenUI::Internal::SetCurrentMainWindow(MainWindowType::PauseMenu);
				});
			ASSERT_EQ(CPUQueueSize(), 1u) << "the pause";
			DrainCPUQueue();
			ASSERT_EQ(VMManager::GetState(), VMState::Paused);
		}
		static void OnGSAction(void (*action)()) { OnGS(action); }
		static bool FileSelectorOpen()
		{
			bool open = false;
			OnGS([&] { open = ImGuiFullscreen::IsFileSelectorOpen(); });
			return open;
		}
		static void ChooseFile(const std::string& path)
		{
			OnGS([&] { ImGuiFullscreen::CallFileSelectorCallbackForTest(path); });
		}
		static void AnswerDialog(bool yes)
		{
			OnGS([yes] { ImGuiFullscreen::CallMessageDialogCallbackForTest(yes); });
		}
	};

	TEST_F(FsuiVMActions, TheFrameLimitToggleGoesToUnlimitedAndBackToNominal)
	{
		const struct
		{
			LimiterModeType from, to;
		} cases[] = {
			{LimiterModeType::Nominal, LimiterModeType::Unlimited},
			{LimiterModeType::Turbo, LimiterModeType::Unlimited},
			{LimiterModeType::Slomo, LimiterModeType::Unlimited},
			{LimiterModeType::Unlimited, LimiterModeType::Nominal},
		};
		VMManager::Internal::StoreState(VMState::Paused);
		for (const auto& c : cases)
		{
			SCOPED_TRACE(static_cast<int>(c.from));
			VMManager::Internal::StoreLimiterModeOnly(c.from);
			OnGSAction(&FullscreenUI::DoToggleFrameLimit);
			EXPECT_EQ(VMManager::GetLimiterMode(), c.from) << "posted, not done";
			ASSERT_EQ(CPUQueueSize(), 1u);
			DrainCPUQueue();
			EXPECT_EQ(VMManager::GetLimiterMode(), c.to);
		}

		// The task finds no VM when it runs: nothing changes.
		VMManager::Internal::StoreLimiterModeOnly(LimiterModeType::Turbo);
		OnGSAction(&FullscreenUI::DoToggleFrameLimit);
		VMManager::Internal::StoreState(VMState::Shutdown);
		DrainCPUQueue();
		EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Turbo);
	}

	TEST_F(FsuiVMActions, EachActionPostsOneTaskAndTheShutdownOneOnlyStopsTheVM)
	{
		// Without a VM the VM tasks do nothing, the host's requests are ignored by the bridge's host.
		for (void (*action)() : {&FullscreenUI::DoToggleSoftwareRenderer, &FullscreenUI::DoReset, &FullscreenUI::DoRequestExit,
				 &FullscreenUI::DoDesktopMode, &FullscreenUI::DoToggleFullscreen})
		{
			OnGSAction(action);
			EXPECT_EQ(CPUQueueSize(), 1u);
			DrainCPUQueue();
			EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
		}

		VMManager::Internal::StoreState(VMState::Paused);
		OnGS([] { FullscreenUI::DoShutdown(true); });
		EXPECT_EQ(VMManager::GetState(), VMState::Paused);
		ASSERT_EQ(CPUQueueSize(), 1u);
		DrainCPUQueue();
		EXPECT_EQ(VMManager::GetState(), VMState::Stopping);
	}

	TEST_F(FsuiVMActions, ShutdownAndResetGoThroughTheMemoryCardGuardAndAlwaysCloseThePauseMenu)
	{
		const struct
		{
			const char* name;
			std::function<void()> request;
			bool busy, answer;
			size_t tasks; // the action's own tasks, before the resume
			bool run_action;
			VMState after;
		} cases[] = {
			{"shutdown", [] { FullscreenUI::RequestShutdown(false); }, false, true, 1, true, VMState::Stopping},
			{"shutdown, card busy, yes", [] { FullscreenUI::RequestShutdown(true); }, true, true, 1, true, VMState::Stopping},
			{"shutdown, card busy, no", [] { FullscreenUI::RequestShutdown(true); }, true, false, 0, true, VMState::Running},
			{"reset", [] { FullscreenUI::RequestReset(); }, false, true, 1, false, VMState::Running},
			{"reset, card busy, no", [] { FullscreenUI::RequestReset(); }, true, false, 0, true, VMState::Running},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			PausedInMenu();
			if (c.busy)
				MemcardBusy::SetBusy();
			else
				MemcardBusy::ClearBusy();
			OnGS(c.request);
			if (c.busy)
			{
				const auto dialog = MessageDialog();
				ASSERT_TRUE(dialog);
				EXPECT_EQ(dialog->title, "\u2364 WARNING: Memory Card Busy");
				EXPECT_EQ(Window(), MainWindowType::PauseMenu) << "the menu waits for the answer";
				EXPECT_EQ(CPUQueueSize(), 0u);
				AnswerDialog(c.answer);
			}
			EXPECT_EQ(Window(), MainWindowType::None);
			EXPECT_FALSE(FullscreenUI::Internal::WasPauseMenuOpen());
			// The action's task (if any), then the resume of the game the menu paused.
			EXPECT_EQ(CPUQueueSize(), c.tasks + 1);
			auto tasks = TakeCPUQueue();
			// A reset needs the machine the fake VM does not have: only the resume after it runs.
			if (c.tasks == 1 && !c.run_action)
				tasks.pop_front();
			for (auto& task : tasks)
				task();
			EXPECT_EQ(VMManager::GetState(), c.after);
			VMManager::Internal::StoreState(VMState::Shutdown);
		}
	}

	TEST_F(FsuiVMActions, ChangingTheDiscStartsInTheDiscsFolderAndTakesOnlyDiscImages)
	{
		quorel::testing::TempDir dir;
		const std::string games = (dir.path() / "games").string();
		std::filesystem::create_directories(games);
		std::ofstream(games + "/current.iso") << "x";
		OnGS([&] { FullscreenUI::UpdateGameDetails(games + "/current.iso", "SLUS-00001", "A Game", 1, 1); });

		// Cancelling the file selector changes nothing and closes the pause menu.
		PausedInMenu();
		OnGSAction(&FullscreenUI::RequestChangeDisc);
		EXPECT_EQ(Window(), MainWindowType::None);
		ASSERT_TRUE(FileSelectorOpen());
		std::string directory;
		OnGS([&] { directory = ImGuiFullscreen::GetFileSelectorDirectoryForTest(); });
		EXPECT_EQ(directory, games);
		ChooseFile("");
		EXPECT_FALSE(FileSelectorOpen());
		EXPECT_EQ(CPUQueueSize(), 1u) << "only the resume";
		DrainCPUQueue();
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		EXPECT_EQ(Window(), MainWindowType::None);

		// Not a disc image: the toast names the file alone.
		PausedInMenu();
		OnGSAction(&FullscreenUI::RequestChangeDisc);
		ChooseFile(games + "/notes.txt");
		EXPECT_EQ(Toast().title, "\uF071");
		EXPECT_EQ(Toast().message, "notes.txt is not a valid disc image.");
		EXPECT_EQ(CPUQueueSize(), 1u) << "only the resume";
		DrainCPUQueue();

		// A disc image: the change goes to the CPU thread, then the resume.
		PausedInMenu();
		OnGSAction(&FullscreenUI::RequestChangeDisc);
		ChooseFile(games + "/other.chd");
		EXPECT_EQ(CPUQueueSize(), 2u);
		EXPECT_EQ(Window(), MainWindowType::None);
		// The change itself needs a disc layer the fake VM does not have; its task is not run.
		TakeCPUQueue();

		// The VM goes while the change waits in the queue: the task leaves the disc as it was.
		PausedInMenu();
		OnGSAction(&FullscreenUI::RequestChangeDisc);
		ChooseFile(games + "/late.chd");
		ASSERT_EQ(CPUQueueSize(), 2u);
		VMManager::Internal::StoreState(VMState::Shutdown);
		DrainCPUQueue();
		EXPECT_NE(CDVDsys_GetFile(CDVD_SourceType::Iso), games + "/late.chd");

		// A busy card and No: no selector, and the menu closes.
		VMManager::Internal::StoreState(VMState::Shutdown);
		PausedInMenu();
		MemcardBusy::SetBusy();
		OnGSAction(&FullscreenUI::RequestChangeDisc);
		EXPECT_EQ(Window(), MainWindowType::None) << "hidden while the warning shows";
		AnswerDialog(false);
		EXPECT_FALSE(FileSelectorOpen());
		EXPECT_FALSE(FullscreenUI::Internal::WasPauseMenuOpen());
	}
} // namespace
