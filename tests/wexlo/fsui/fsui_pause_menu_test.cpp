// The pause menu over a game the menu paused: its items per game and what they do through the CPU
// and GS queues, the sub-menus, wrap-around of the focus, and the selector opened over the game.
#include "tests/wexlo/fsui/FsuiGSFixture.h"

#include "tests/support/temp_dir.h"
#include "wexlo/GS/GS.h"

#include <gmock/gmock.h>

namespace
{
	using fsui_test::Key;
	using FullscreenUI::MainWindowType;
	using FullscreenUI::PauseSubMenu;
	using ::testing::ElementsAre;
	namespace UIInternal = FullscreenUI::Internal;

	// Opens the pause menu over a made-up game and acts on it with presses and keys, while work
	// meant for the CPU thread waits in a queue the tests empty by hand. OpenMenu sets game and VM
	// state, opens the menu, runs the pause it posted and draws a frame. A test then presses an
	// item, checks the window and the number of queued tasks, and drains the queue when the
	// resulting VM state matters. VM state and save-state folder are global, so TearDown resets
	// them.
	class FsuiPauseMenu : public fsui_test::GSFixture
	{
	protected:
		void SetUp() override
		{
			GSFixture::SetUp();
			m_saved_folder = EmuFolders::Savestates;
			// Starts out empty, which the last test relies on when it finds no state to load. It
			// is set after the base SetUp and put back after the base TearDown.
			EmuFolders::Savestates = m_dir.path().string();
		}
		void TearDown() override
		{
			// Tests leave the VM marked as running, paused or stopping; the mark is cleared before
			// the base fixture shuts down.
			VMManager::Internal::StoreState(VMState::Shutdown);
			GSFixture::TearDown();
			EmuFolders::Savestates = m_saved_folder;
		}

		// A running game, then the pause menu that paused it.
		void OpenMenu(u32 disc_crc, bool paused_before = false)
		{
			// The last argument stays 0x1234 even when disc_crc is 0, so items that turn disabled
			// do so because of the disc's CRC alone.
			OnGS([disc_crc] { FullscreenUI::UpdateGameDetails("/games/a.iso", "SLUS-00001", "A Game", disc_crc, 0x1234u); });
			// Only the stored state changes; no VM is started. The menu's pause goes by this
			// state, and with Paused there is nothing for a later resume to undo.
			VMManager::Internal::StoreState(paused_before ? VMState::Paused : VMState::Running);
			OnGS(
				[]
				{
					FullscreenUI::PauseForMenuOpen(true);
					UIInternal::SetCurrentMainWindow(MainWindowType::PauseMenu);
					UIInternal::SetCurrentPauseSubMenu(PauseSubMenu::None);
					ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
				});
			// Runs the pause the menu posted. It also leaves the queue empty, so counts taken
			// after OpenMenu cover only what the test itself sets off.
			DrainCPUQueue();
			// A failed ASSERT returns from this helper only; the calling test goes on without the
			// frame below.
			ASSERT_EQ(VMManager::GetState(), VMState::Paused);
			Frame();
		}
		bool Enabled(const std::string& id) const
		{
			const auto* row = Row(id);
			// A missing row also counts as disabled, so a test that expects false should check the
			// row list too.
			return row && row->enabled;
		}
		// Whether the item with this label holds the focus of the pause menu's window.
		static bool Focused(const std::string& label)
		{
			bool focused = false;
			OnGS(
				[&]
				{
					// The focus id is hashed from the window and the full label, icon included.
					// Without the window the answer is false.
					ImGuiWindow* window = ImGui::FindWindowByName("pause_menu");
					focused = window && GImGui->NavId == window->GetID(label.c_str());
				});
			return focused;
		}

		quorel::testing::TempDir m_dir;
		std::string m_saved_folder;
	};

	const std::string kResume = "\uF04B Resume Game";
	const std::string kFrameLimit = "\uF050 Toggle Frame Limit";
	const std::string kLoad = "\uF0E2 Load State";
	const std::string kSave = "\uF019 Save State";
	const std::string kProperties = "\uF0AD Game Properties";
	const std::string kAchievements = "\uF091 Achievements";
	const std::string kScreenshot = "\uF030 Save Screenshot";
	const std::string kChangeDisc = "\uF51F Change Disc";
	const std::string kSettings = "\uF1DE Settings";
	const std::string kClose = "\uF011 Close Game";
	const std::string kBack = "\u23CC Back To Pause Menu";
	const std::string kReset = "\uE4BB Reset System";
	const std::string kExitSave = "\uF0C7 Exit And Save State";
	const std::string kExitNoSave = "\uF011 Exit Without Saving";

	TEST_F(FsuiPauseMenu, TheMainListAndWhatADiscCRCOfZeroDisables)
	{
		// The item names the renderer to switch to, so the label depends on the one now running.
		const std::string renderer =
			GSIsHardwareRenderer() ? "\uF1FC Switch To Software Renderer" : "\uF1FC Switch To Hardware Renderer";
		const struct
		{
			u32 crc;
			bool can_save;
		} cases[] = {{0x1234u, true}, {0u, false}};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.crc);
			OpenMenu(c.crc);
			// The list is the same in both cases: a CRC of 0 disables items but removes none.
			EXPECT_THAT(RowIds(),
				ElementsAre(kResume, kFrameLimit, kLoad, kSave, kProperties, kAchievements, kScreenshot, renderer, kChangeDisc,
					kSettings, kClose));
			EXPECT_EQ(Enabled(kLoad), c.can_save);
			EXPECT_EQ(Enabled(kSave), c.can_save);
			EXPECT_EQ(Enabled(kProperties), c.can_save);
			EXPECT_FALSE(Enabled(kAchievements)) << "no achievements client";
			EXPECT_TRUE(Enabled(kResume));
			EXPECT_TRUE(Enabled(kClose));

			// Close Game: the exit sub-menu, or without a state to save a shutdown at once.
			Press(kClose);
			if (c.can_save)
			{
				EXPECT_EQ(UIInternal::GetCurrentPauseSubMenu(), PauseSubMenu::Exit);
				EXPECT_EQ(CPUQueueSize(), 0u);
				// The sub-menu is set by the press, but its rows are recorded only when the next
				// frame draws them.
				Frame();
				EXPECT_THAT(RowIds(), ElementsAre(kBack, kReset, kExitSave, kExitNoSave));
			}
			else
			{
				EXPECT_EQ(Window(), MainWindowType::None);
				EXPECT_EQ(CPUQueueSize(), 2u) << "the shutdown and the resume";
				DrainCPUQueue();
				// Both tasks have run by now, so the resume queued with the shutdown does not turn
				// the state back to Running.
				EXPECT_EQ(VMManager::GetState(), VMState::Stopping);
			}
			TakeCPUQueue();
			// In the first case the exit sub-menu is still open. Closing it may post a resume,
			// which is taken off so that the next case starts with an empty queue.
			OnGS([] { FullscreenUI::ClosePauseMenu(); });
			TakeCPUQueue();
		}
	}

	TEST_F(FsuiPauseMenu, ItemsCloseTheMenuAndPostTheirWork)
	{
		// Resume unpauses only the game the menu paused.
		OpenMenu(0x1234u);
		Press(kResume);
		EXPECT_EQ(Window(), MainWindowType::None);
		EXPECT_EQ(CPUQueueSize(), 1u);
		DrainCPUQueue();
		EXPECT_EQ(VMManager::GetState(), VMState::Running);

		OpenMenu(0x1234u, true);
		Press(kResume);
		EXPECT_EQ(Window(), MainWindowType::None);
		EXPECT_EQ(CPUQueueSize(), 0u) << "paused before the menu: stays paused";

		// The frame-limit toggle: the resume, then the toggle.
		OpenMenu(0x1234u);
		// The limiter mode is global, so it is set to a known start for the toggle and put back to
		// Nominal afterwards.
		VMManager::Internal::StoreLimiterModeOnly(LimiterModeType::Nominal);
		Press(kFrameLimit);
		EXPECT_EQ(Window(), MainWindowType::None);
		EXPECT_EQ(CPUQueueSize(), 2u);
		DrainCPUQueue();
		EXPECT_EQ(VMManager::GetLimiterMode(), LimiterModeType::Unlimited);
		VMManager::Internal::StoreLimiterModeOnly(LimiterModeType::Nominal);

		// The renderer switch and the screenshot close the menu too.
		OpenMenu(0x1234u);
		Press(GSIsHardwareRenderer() ? "\uF1FC Switch To Software Renderer" : "\uF1FC Switch To Hardware Renderer");
		EXPECT_EQ(Window(), MainWindowType::None);
		EXPECT_EQ(CPUQueueSize(), 2u);
		TakeCPUQueue();
		OpenMenu(0x1234u);
		Press(kScreenshot);
		EXPECT_EQ(Window(), MainWindowType::None);
		// The screenshot adds no task of its own to the CPU queue.
		EXPECT_EQ(CPUQueueSize(), 1u) << "the resume";
		TakeCPUQueue();

		// The exit sub-menu's items go through the memory-card guard and close the menu.
		for (const std::string& item : {kReset, kExitSave, kExitNoSave})
		{
			SCOPED_TRACE(item);
			// Each item closes the menu, so it is opened afresh, which also resets the sub-menu to
			// the main list.
			OpenMenu(0x1234u);
			Press(kClose);
			Frame();
			Press(item);
			EXPECT_EQ(Window(), MainWindowType::None);
			EXPECT_EQ(CPUQueueSize(), 2u) << "the request and the resume";
			TakeCPUQueue();
		}

		// Settings leaves the menu for the settings window.
		OpenMenu(0x1234u);
		Press(kSettings);
		EXPECT_EQ(Window(), MainWindowType::Settings);
	}

	TEST_F(FsuiPauseMenu, BackAndCancelReturnFromASubMenuAndCancelResumesFromTheList)
	{
		OpenMenu(0x1234u);
		Press(kClose);
		Frame();
		Press(kBack);
		EXPECT_EQ(UIInternal::GetCurrentPauseSubMenu(), PauseSubMenu::None);
		EXPECT_EQ(Window(), MainWindowType::PauseMenu);

		Press(kClose);
		Tap(Key::Escape);
		EXPECT_EQ(UIInternal::GetCurrentPauseSubMenu(), PauseSubMenu::None);
		EXPECT_EQ(Window(), MainWindowType::PauseMenu);
		// Leaving the sub-menu posts nothing and the game stays paused; only the next Escape,
		// pressed on the main list, closes the menu and resumes.
		EXPECT_EQ(CPUQueueSize(), 0u);

		Tap(Key::Escape);
		EXPECT_EQ(Window(), MainWindowType::None);
		EXPECT_EQ(CPUQueueSize(), 1u) << "the resume";
	}

	TEST_F(FsuiPauseMenu, UpAndDownWrapAroundUnlessAPopupIsOpen)
	{
		OpenMenu(0x1234u);
		// One more frame after the one in OpenMenu, so that the queued focus reset has landed
		// before the focus is read.
		Frame();
		ASSERT_TRUE(Focused(kResume)) << "the first item after the reset";
		Tap(Key::UpArrow);
		EXPECT_TRUE(Focused(kClose));
		Tap(Key::DownArrow);
		EXPECT_TRUE(Focused(kResume));

		Press(kClose);
		Frames(2);
		ASSERT_TRUE(Focused(kBack));
		// The sub-menu wraps within its own four items: up from Back lands on Exit Without Saving.
		Tap(Key::UpArrow);
		EXPECT_TRUE(Focused(kExitNoSave));
		Tap(Key::DownArrow);
		EXPECT_TRUE(Focused(kBack));

		// A choice dialog open: nothing wraps.
		OnGS([] { ImGuiFullscreen::OpenChoiceDialog("pick", false, {{"a", false}}, [](s32, const std::string&, bool) {}); });
		Frame();
		// The same key from the same item wrapped a few lines above, so only the open dialog can
		// make the difference.
		Tap(Key::UpArrow);
		EXPECT_FALSE(Focused(kExitNoSave));
	}

	TEST_F(FsuiPauseMenu, TheSelectorOpensOverTheGameAndBringsTheMenuBack)
	{
		OpenMenu(0x1234u);
		Press(kSave);
		// The menu's window is gone while the selector is up, but it is remembered as open, and
		// that is what lets Escape bring it back.
		EXPECT_EQ(Window(), MainWindowType::None);
		EXPECT_TRUE(UIInternal::IsSaveStateSelectorOpen());
		EXPECT_TRUE(UIInternal::WasPauseMenuOpen());
		Frame();
		Tap(Key::Escape);
		EXPECT_FALSE(UIInternal::IsSaveStateSelectorOpen());
		EXPECT_EQ(Window(), MainWindowType::PauseMenu);
		EXPECT_EQ(CPUQueueSize(), 0u) << "still paused";

		// No state to load: the toast, and the menu stays.
		Frame();
		// Saving could open the selector over the empty folder, but loading has nothing to list
		// there.
		Press(kLoad);
		EXPECT_EQ(Window(), MainWindowType::PauseMenu);
		EXPECT_EQ(Toast().message, "No save states found.");
	}
} // namespace
