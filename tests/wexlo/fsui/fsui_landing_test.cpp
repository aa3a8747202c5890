// The landing, start-game and exit windows with their items and footers, and the starts behind them
// run through the CPU-thread queue on the VM manager.
#include "tests/wexlo/fsui/FsuiGSFixture.h"

#include "tests/support/temp_dir.h"
#include "tests/wexlo/emu/IOP/BiosImage.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/SIO/Memcard/MemoryCardFile.h"

#include <filesystem>

#include <gmock/gmock.h>

namespace
{
	using fsui_test::Key;
	using FullscreenUI::MainWindowType;
	using ::testing::ElementsAre;
	using ::testing::HasSubstr;

	// These tests change state that outlives a test body: the VM state, the sysfs root for drives,
	// the busy mark of the memory cards and the no-GUI mode. The resets live in TearDown because
	// it also runs when an ASSERT ends the body early.
	class FsuiLanding : public fsui_test::GSFixture
	{
	protected:
		void TearDown() override
		{
			// A test may end with a VM really booted or with a state merely stored, so the state
			// is asked first; one already stopped or stopping is left alone. This comes before the
			// base fixture's own teardown.
			if (VMManager::GetState() != VMState::Shutdown && VMManager::GetState() != VMState::Stopping)
				VMManager::Shutdown(false);
			SetOpticalDriveSysfsRoot("/sys");
			MemcardBusy::ClearBusy();
			Host::Internal::SetNoGUIModeForTest(false);
			GSFixture::TearDown();
		}

		// The host's drives with a disc in them: a sysfs tree of the test's own.
		void SetOpticalDrives(const std::vector<std::string>& names)
		{
			// The tree is emptied first so that drives of an earlier call don't stay. Going from
			// two drives to one would otherwise still find sr1 and open the choice dialog. The
			// directory is made again even for an empty list, so "no drives" means an empty block
			// directory.
			std::filesystem::remove_all(m_sysfs.path() / "block");
			std::filesystem::create_directories(m_sysfs.path() / "block");
			for (const std::string& name : names)
			{
				quorel::testing::writeFile(m_sysfs / "block" / name / "removable", "1\n");
				quorel::testing::writeFile(m_sysfs / "block" / name / "size", "2048\n");
			}
			SetOpticalDriveSysfsRoot(m_sysfs.path().string());
		}

		// A member, not a local: one test may call SetOpticalDrives several times on the same
		// tree, and TearDown points the root back to /sys before this is destroyed.
		quorel::testing::TempDir m_sysfs;

		static bool FileSelectorOpen()
		{
			bool open = false;
			// The kit's state is read inside OnGS. The lambda writes to a local by reference, so
			// this relies on OnGS coming back only after the lambda has run.
			OnGS([&] { open = ImGuiFullscreen::IsFileSelectorOpen(); });
			return open;
		}
		// Stands in for the user's pick by calling the open selector's callback directly; an empty
		// path is the case of nothing chosen. The callers assert first that a selector is open.
		static void ChooseFile(const std::string& path)
		{
			OnGS([&] { ImGuiFullscreen::CallFileSelectorCallbackForTest(path); });
		}
	};

	TEST_F(FsuiLanding, TheThreeWindowsShowTheirItemsInOrder)
	{
		ASSERT_EQ(Window(), MainWindowType::Landing);
		// Rows are read and pressed as a frame has drawn them, so in this test each change of
		// window is followed by a Frame() before the next RowIds or Press.
		Frame();
		EXPECT_THAT(RowIds(), ElementsAre("Game List", "Start Game", "Settings", "Exit"));
		EXPECT_EQ(Row("Game List")->summary, "Launch a game from images scanned from your game directories.");
		EXPECT_EQ(
			Row("Start Game")->summary, "Launch a game from a file, disc, or starts the console without any disc inserted.");
		EXPECT_EQ(Row("Settings")->summary, "Changes settings for the application.");
		EXPECT_EQ(Row("Exit")->summary, "Return to desktop mode, or exit the application.");

		Press("Start Game");
		EXPECT_EQ(Window(), MainWindowType::StartGame);
		Frame();
		EXPECT_THAT(RowIds(), ElementsAre("Start File", "Start Disc", "Start BIOS", "Back"));
		EXPECT_EQ(Row("Start File")->summary, "Launch a game by selecting a file/disc image.");
		EXPECT_EQ(Row("Start Disc")->summary, "Start a game from a disc in your PC's DVD drive.");
		EXPECT_EQ(Row("Start BIOS")->summary, "Start the console without any disc inserted.");
		EXPECT_EQ(Row("Back")->summary, "Return to the previous menu.");
		Press("Back");
		EXPECT_EQ(Window(), MainWindowType::Landing);

		Frame();
		Press("Exit");
		EXPECT_EQ(Window(), MainWindowType::Exit);
		Frame();
		EXPECT_THAT(RowIds(), ElementsAre("Back", "Exit WEXLO", "Desktop Mode"));
		EXPECT_EQ(Row("Exit WEXLO")->summary, "Completely exits the application, returning you to your desktop.");
		EXPECT_EQ(Row("Desktop Mode")->summary, "Exits Big Picture mode, returning to the desktop interface.");

		// The mode is switched while the exit window is showing: the next frame alone drops the
		// Desktop Mode row, with no need to leave the window and come back.
		Host::Internal::SetNoGUIModeForTest(true);
		Frame();
		EXPECT_THAT(RowIds(), ElementsAre("Back", "Exit WEXLO"));

		// The host's requests go to the CPU thread, one task each; the bridge's host ignores them.
		Press("Exit WEXLO");
		EXPECT_EQ(CPUQueueSize(), 1u);
		DrainCPUQueue();
		EXPECT_EQ(Window(), MainWindowType::Exit);

		// The landing window's Settings item opens the settings.
		SetWindow(MainWindowType::Landing);
		Frame();
		Press("Settings");
		EXPECT_EQ(Window(), MainWindowType::Settings);
	}

	TEST_F(FsuiLanding, FootersFollowTheInputAndTheButtonSwaps)
	{
		// One footer to expect, for a window, the input in use and the two swaps. The footer
		// pointer borrows its text; for the pad rows that is the strings built below, which must
		// live as long as the table.
		struct Case
		{
			MainWindowType window;
			bool gamepad, swap_ok, swap_north_west;
			const char* footer;
		};
		// The pad's glyphs as the kit names them: A, B, X, Y, the d-pad's left/right, Select.
		const ImGuiFullscreen::GamepadGlyphs g = ImGuiFullscreen::GetGamepadGlyphs();
		const std::string lr = g.dpad_left_right;
		const std::string landing_pad = std::string(g.button_select) + " About    " + lr + " Navigate    " + g.button_y +
			" Game List    " + g.button_x + " Toggle Fullscreen    " + g.button_a + " Select    " + g.button_b + " Exit";
		// Both swaps together: X and Y trade places between Game List and Toggle Fullscreen, A and
		// B between Select and Exit. About and Navigate keep their glyphs.
		const std::string landing_swapped = std::string(g.button_select) + " About    " + lr + " Navigate    " + g.button_x +
			" Game List    " + g.button_y + " Toggle Fullscreen    " + g.button_b + " Select    " + g.button_a + " Exit";
		const std::string start_pad =
			lr + " Navigate    " + g.button_x + " Load Global State    " + g.button_a + " Select    " + g.button_b + " Back";
		// Only accept and cancel are swapped here, so Select shows B and Back shows A.
		const std::string exit_pad_swapped = lr + " Navigate    " + g.button_b + " Select    " + g.button_a + " Back";
		// The landing footer differs between the inputs in order as well as in glyphs: Toggle
		// Fullscreen is the second entry for the keyboard and the fourth for the pad.
		const Case cases[] = {
			{MainWindowType::Landing, false, false, false,
				"\u2460 About    \u246A Toggle Fullscreen    \u23F4\u23F6 Navigate    \u243A Game List    \u242E Select    \u242F Exit"},
			{MainWindowType::Landing, true, false, false, landing_pad.c_str()},
			{MainWindowType::Landing, true, true, true, landing_swapped.c_str()},
			{MainWindowType::StartGame, false, false, false,
				"\u23F4\u23F6 Navigate    \u2460 Load Global State    \u242E Select    \u242F Back"},
			{MainWindowType::StartGame, true, false, false, start_pad.c_str()},
			{MainWindowType::Exit, false, false, false, "\u23F4\u23F6 Navigate    \u242E Select    \u242F Back"},
			{MainWindowType::Exit, true, true, false, exit_pad_swapped.c_str()},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << static_cast<int>(c.window) << " pad " << c.gamepad << " swaps " << c.swap_ok
											<< c.swap_north_west);
			// Each case sets both swaps and the input, so none depends on what the case before it
			// left.
			ImGuiAdapter::SetNavSwapGamepadButtons(c.swap_ok);
			ImGuiManager::SwapGamepadNorthWest(c.swap_north_west);
			UseGamepad(c.gamepad);
			// The draw function is picked from the case and handed to FooterOf, so the current
			// window plays no part in which footer is read.
			const auto draw = c.window == MainWindowType::Landing ? &FullscreenUI::DrawLandingWindow
				: c.window == MainWindowType::StartGame           ? &FullscreenUI::DrawStartGameWindow
																  : &FullscreenUI::DrawExitWindow;
			EXPECT_EQ(FooterOf(draw), c.footer);
		}
	}

	TEST_F(FsuiLanding, StartFilePostsTheChosenPathAndNothingForAnEmptyOne)
	{
		SetWindow(MainWindowType::StartGame);
		Frame();
		Press("Start File");
		ASSERT_TRUE(FileSelectorOpen());
		ChooseFile("");
		EXPECT_FALSE(FileSelectorOpen());
		// Picking nothing closes the selector without posting a task, which is why the count after
		// the second try below is exactly one.
		EXPECT_EQ(CPUQueueSize(), 0u);

		Press("Start File");
		ASSERT_TRUE(FileSelectorOpen());
		ChooseFile("/no/such/game.iso");
		EXPECT_FALSE(FileSelectorOpen());
		// The path isn't checked when it is chosen: it is posted as it stands, and the failure
		// shows only when the queue is drained.
		ASSERT_EQ(CPUQueueSize(), 1u);
		// A path start that fails reports the VM manager's reason and keeps the window.
		DrainCPUQueue();
		EXPECT_EQ(VMManager::GetState(), VMState::Shutdown);
		// The error is raised while the CPU-thread queue is drained, so a frame runs before the
		// dialog is looked for. The memory-card test opens its dialog within OnGS and looks at
		// once.
		Frame();
		const auto dialog = MessageDialog();
		ASSERT_TRUE(dialog);
		EXPECT_EQ(dialog->title, "\uF071 Startup Error");
		EXPECT_THAT(dialog->message, HasSubstr("game.iso"));
		EXPECT_EQ(dialog->buttons[0], "\uF2D3 Close");
		EXPECT_FALSE(dialog->confirmation);
		// A failed BIOS start differs: it goes back to the landing window.
		EXPECT_EQ(Window(), MainWindowType::StartGame);
	}

	TEST_F(FsuiLanding, StartDiscDependsOnHowManyDrivesThereAre)
	{
		// Without this empty tree the drives of the machine running the test would decide the
		// result.
		SetOpticalDrives({});
		SetWindow(MainWindowType::StartGame);
		Frame();

		// None: the toast alone.
		Press("Start Disc");
		EXPECT_EQ(Toast().title, "\uF51F");
		EXPECT_EQ(Toast().message,
			"Could not find any CD/DVD-ROM devices. Please ensure you have a drive connected and sufficient permissions to access it.");
		EXPECT_EQ(Toast().duration, 10.0f);
		EXPECT_FALSE(ChoiceDialog());
		EXPECT_EQ(CPUQueueSize(), 0u);

		// Two: the choice, whose option starts that drive.
		SetOpticalDrives({"sr0", "sr1"});
		Press("Start Disc");
		const auto choice = ChoiceDialog();
		ASSERT_TRUE(choice);
		EXPECT_EQ(VisibleTitle(choice->title), "\uF51F Select Disc Drive");
		EXPECT_FALSE(choice->checkable);
		// Each directory name comes back as a path under /dev, in order, with its check mark off.
		EXPECT_EQ(choice->options, (ImGuiFullscreen::ChoiceDialogOptions{{"/dev/sr0", false}, {"/dev/sr1", false}}));
		EXPECT_EQ(CPUQueueSize(), 0u);

		// Cancelling the choice (Escape) closes it and keeps the start-game window.
		Tap(Key::Escape);
		Frame();
		EXPECT_FALSE(ChoiceDialog());
		// Escape went to the dialog alone. With no dialog open the same key leaves this window for
		// the landing one.
		EXPECT_EQ(Window(), MainWindowType::StartGame);
		EXPECT_EQ(CPUQueueSize(), 0u);

		Press("Start Disc");
		// The second option is picked through the dialog's callback, with its index, its text and
		// its checked state.
		OnGS([] { ImGuiFullscreen::CallChoiceDialogCallbackForTest(1, "/dev/sr1", false); });
		EXPECT_FALSE(ChoiceDialog());
		EXPECT_EQ(CPUQueueSize(), 1u);

		// With a VM the posted drive start does nothing.
		VMManager::Internal::StoreState(VMState::Running);
		// The start posted above is still waiting, and the VM appeared between posting and
		// draining. That the state stays Running with no disc path shows the check is made when
		// the task runs, not when it is posted.
		DrainCPUQueue();
		EXPECT_EQ(VMManager::GetState(), VMState::Running);
		EXPECT_EQ(VMManager::GetDiscPath(), "");
		// No VM was really started, so the stored state is put back by hand; otherwise the next
		// steps, and TearDown, would take it for a running one.
		VMManager::Internal::StoreState(VMState::Shutdown);

		// One: started without a dialog.
		SetOpticalDrives({"sr0"});
		Press("Start Disc");
		EXPECT_FALSE(ChoiceDialog());
		// Only the posting is checked here; the task is not drained by this test.
		EXPECT_EQ(CPUQueueSize(), 1u);
	}

	TEST_F(FsuiLanding, StartBIOSBootsAndRunsUnlessAVMExists)
	{
		// A BIOS image to boot, in a BIOS folder of the test's own.
		quorel::testing::TempDir bios;
		BiosImageTest::RomImage image;
		image.file_size = 4 * 1024 * 1024;
		BiosImageTest::Write(bios / "scph.bin", BiosImageTest::Build(image));
		// EmuFolders::Bios is global to the process, so its value is kept and put back at the end.
		const std::string saved_bios = EmuFolders::Bios;
		// The setting and the folder variable in use are both pointed at the directory, so the two
		// agree while the VM boots.
		base.SetStringValue("Folders", "Bios", bios.path().c_str());
		EmuFolders::Bios = bios.path().string();

		SetWindow(MainWindowType::StartGame);
		Frame();
		Press("Start BIOS");
		ASSERT_EQ(CPUQueueSize(), 1u);
		// The state changes after the item was pressed, so it is the queued task that finds the
		// VM. Paused counts as existing just as Running does in the disc test.
		VMManager::Internal::StoreState(VMState::Paused);
		DrainCPUQueue();
		EXPECT_EQ(VMManager::GetState(), VMState::Paused) << "a VM exists: nothing";
		VMManager::Internal::StoreState(VMState::Shutdown);

		Press("Start BIOS");
		DrainCPUQueue();
		EXPECT_EQ(VMManager::GetState(), VMState::Running) << "started, then running";
		// The drain has already started the VM; a frame follows before the window is looked at.
		Frame();
		EXPECT_EQ(Window(), MainWindowType::None) << "the VM's start hook closes the window";
		EXPECT_FALSE(MessageDialog());
		// Shut down here and not left to TearDown: the BIOS directory is a local of this body and
		// would be gone by then.
		VMManager::Shutdown(false);
		EmuFolders::Bios = saved_bios;
	}

	TEST_F(FsuiLanding, AFailedBIOSStartReportsAndGoesBackToTheLandingWindow)
	{
		SetWindow(MainWindowType::StartGame);
		Frame();
		Press("Start BIOS");
		// A VM still stopping is no valid VM, but the VM manager refuses to boot another.
		VMManager::Internal::StoreState(VMState::Stopping);
		DrainCPUQueue();
		// The stored Stopping has done its work once the drain has tried to boot, so the state
		// goes back before the frame that shows the dialog.
		VMManager::Internal::StoreState(VMState::Shutdown);
		Frame();
		const auto dialog = MessageDialog();
		ASSERT_TRUE(dialog);
		EXPECT_EQ(dialog->title, "\uF071 Startup Error");
		EXPECT_EQ(dialog->message, "The virtual machine is already running.");
		EXPECT_EQ(Window(), MainWindowType::Landing);
	}

	// The start window's other half, where an open dialog keeps the window, is covered by the
	// cancelled drive choice in StartDiscDependsOnHowManyDrivesThereAre.
	TEST_F(FsuiLanding, CancelLeavesTheStartWindowOnlyWithoutADialogAndTheExitWindowAlways)
	{
		SetWindow(MainWindowType::StartGame);
		Frame();
		Tap(Key::Escape);
		EXPECT_EQ(Window(), MainWindowType::Landing);

		// The landing window itself goes to the exit window.
		Frame();
		Tap(Key::Escape);
		EXPECT_EQ(Window(), MainWindowType::Exit);

		// A choice dialog over the exit window: cancel still leaves it.
		OnGS([] { ImGuiFullscreen::OpenChoiceDialog("pick", false, {{"a", false}}, [](s32, const std::string&, bool) {}); });
		Frame();
		Tap(Key::Escape);
		EXPECT_EQ(Window(), MainWindowType::Landing);
	}

	TEST_F(FsuiLanding, ShortcutsOpenTheAboutWindowTheGameListAndToggleFullscreen)
	{
		Frame();
		Tap(Key::F1);
		EXPECT_TRUE(FullscreenUI::Internal::IsAboutWindowOpen());
		// Closed by hand so that the next shortcuts are tried on the landing window with nothing
		// over it.
		OnGS([] { FullscreenUI::Internal::SetAboutWindowOpen(false); });

		Tap(Key::F11);
		// The toggle is posted to the CPU thread and not carried out on the spot, so the window
		// stays as it was.
		EXPECT_EQ(CPUQueueSize(), 1u) << "the full-screen toggle";
		EXPECT_EQ(Window(), MainWindowType::Landing);
		DrainCPUQueue();

		// The start-game window's F1 loads a global state: none here, so only the toast.
		SetWindow(MainWindowType::StartGame);
		Frame();
		Tap(Key::F1);
		EXPECT_EQ(Toast().message, "No save states found.");
		EXPECT_FALSE(FullscreenUI::Internal::IsSaveStateSelectorOpen());
		SetWindow(MainWindowType::Landing);
		Frame();

		// Set just before the key is pressed: opening the game list takes its view from this
		// setting, here 1.
		base.SetIntValue("UI", "DefaultFullscreenUIGameView", 1);
		Tap(Key::Space);
		EXPECT_EQ(Window(), MainWindowType::GameList);
		EXPECT_EQ(FullscreenUI::Internal::GetGameListView(), 1);
	}

	TEST_F(FsuiLanding, TheMemoryCardGuardAsksOnlyWhileACardIsWritten)
	{
		// Collects every answer, so the size tells whether the callback ran at all and not only
		// what it was given. The callbacks hold it by reference and one of them runs later, from
		// the dialog, so it must outlive both calls.
		std::vector<bool> answers;
		OnGS([&] { FullscreenUI::ConfirmShutdownIfMemcardBusy([&](bool r) { answers.push_back(r); }); });
		// With no card being written the callback gets true at once, before OnGS is done, and no
		// dialog opens.
		EXPECT_EQ(answers, std::vector<bool>{true});
		EXPECT_FALSE(MessageDialog());

		MemcardBusy::SetBusy();
		OnGS([&] { FullscreenUI::ConfirmShutdownIfMemcardBusy([&](bool r) { answers.push_back(r); }); });
		EXPECT_EQ(answers.size(), 1u) << "the user decides";
		const auto dialog = MessageDialog();
		ASSERT_TRUE(dialog);
		EXPECT_EQ(dialog->title, "\u2364 WARNING: Memory Card Busy");
		EXPECT_THAT(dialog->message, HasSubstr("IRREVERSIBLY CORRUPT YOUR MEMORY CARD?"));
		EXPECT_TRUE(dialog->confirmation);
		// The default is the index of No in the buttons, so accepting the dialog without moving
		// the focus doesn't confirm the shutdown.
		EXPECT_EQ(dialog->default_button, 1u) << "No";
		EXPECT_EQ(dialog->buttons[0], "\uF00C Yes");
		EXPECT_EQ(dialog->buttons[1], "\uF00D No");
		// Answering No still calls the callback, with false, so the code waiting for an answer
		// gets one either way.
		OnGS([] { ImGuiFullscreen::CallMessageDialogCallbackForTest(false); });
		EXPECT_EQ(answers, (std::vector<bool>{true, false}));
	}

	// A plain TEST without the fixture: the lists are read with no window or VM. ElementsAre fixes
	// their order as well as their content.
	TEST(FsuiFilters, TheFileListsOfTheSettingsScreens)
	{
		EXPECT_THAT(FullscreenUI::GetDiscImageFilters(),
			ElementsAre("*.bin", "*.iso", "*.cue", "*.mdf", "*.chd", "*.cso", "*.zso", "*.gz"));
		EXPECT_THAT(FullscreenUI::GetAudioFileFilters(), ElementsAre("*.wav"));
		EXPECT_THAT(FullscreenUI::GetImageFileFilters(), ElementsAre("*.png", "*.jpg", "*.jpeg", "*.bmp"));
	}
} // namespace
