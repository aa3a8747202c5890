// The achievements page on a headless context over base and secrets layers in memory: the login rows
// as the secrets store and the stored login make them, the running game's rows and the reset prompt
// from the achievements client's state as its queries read it, which rows the settings enable, and the
// sound rows' choices. Work the page posts to the CPU thread waits in a queue until the test runs it.
#include "tests/common/log_capture.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "common/FileSystem.h"
#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "common/Path.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/achievements/AchievementsState.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace
{
	namespace UI = FullscreenUI;
	namespace UIInternal = FullscreenUI::Internal;
	namespace AchInternal = Achievements::Internal;

	// Rows are looked up by these whole strings, icon glyph included, so a label changed on the
	// page must be changed here too. A check that a row is not drawn would otherwise pass for a
	// label the page no longer has.
	const std::string kNotLoggedIn = "\uF007 Not Logged In";
	const std::string kLogin = "\uF084 Login";
	const std::string kLogout = "\uF2F5 Logout";
	const std::string kEnable = "\uF091 Enable Achievements";
	const std::string kHardcore = "\u23B5 Enable Hardcore Mode";
	const std::string kSpectator = "\uF06E Enable Spectator Mode";
	const std::string kEncore = "\uF023 Enable Encore Mode";
	const std::string kUnofficial = "\uF5A2 Test Unofficial Achievements";
	const std::string kNotifications = "\uF0F3 Show Achievement Notifications";
	const std::string kLBNotifications = "\uF0CB Show Leaderboard Notifications";
	const std::string kSoundEffects = "\uF025 Enable Sound Effects";
	const std::string kPosition = "\uF0F3 Notification Position";
	const std::string kUnlockDuration = "\uF017 Unlock Notification Duration";
	const std::string kLBDuration = "\uF017 Leaderboard Notification Duration";
	const std::string kOverlays = "\u237D Enable In-Game Overlays";
	const std::string kLBOverlays = "\u237D Enable In-Game Leaderboard Overlays";
	const std::string kOverlayPosition = "\uF037 Overlay Position";
	const std::string kInfoSound = "\uF001 Notification Sound";
	const std::string kUnlockSound = "\uF001 Achievement Unlock Sound";
	const std::string kLBSound = "\uF001 Leaderboard Submit Sound";
	// Distinctive enough that a substring search through rows, footer and log matches only where
	// the token itself was written.
	const std::string kToken = "tok-5f3a9c1e77d2";

	// Installs its own settings layers, CPU queue and row recorder into program-wide state, draws
	// the page with Frame, and reads the result from the recorded rows. Press draws a frame too,
	// while posted work stays in cpu_queue until DrainCPUQueue. The installed pointers refer to
	// members of the fixture, so TearDown has to take them out before the members are destroyed.
	class FsuiAchievementsPage : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// The sound previews go to SDL's disk driver, which writes what it plays into a file.
			setenv("SDL_AUDIODRIVER", "disk", 1);
			// Overwrites any value already in the environment; the path lies in this test's own
			// directory, so output of another test cannot be taken for this one's.
			setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
			// The disk driver waits this many milliseconds between buffers instead of a buffer's
			// playing time, so the file fills quickly.
			setenv("SDL_DISKAUDIODELAY", "1", 1);
			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&base);
			// The default sound paths are built from this directory, so the expected paths in the
			// sound test are joined to it as well.
			EmuFolders::Resources = (quorel::testing::buildDir() / "lib" / "resources").string();
			// The bool is ignored and the task is only stored, whatever the caller asked for. That
			// lets a test look at the state between the post and the run.
			Host::Internal::SetCPUThreadExecutor([this](std::function<void()> f, bool) { cpu_queue.push_back(std::move(f)); });
			VMManager::Internal::StoreState(VMState::Shutdown);
			ImGuiFullscreen::SetMenuRowRecorder(&rows);
		}
		// Dialogs and the file selector are closed while the test's layers are still installed,
		// and the previous base layer goes back last. The game, VM state and settings layers
		// outlive a single test, so they are reset here even when an assertion ended the test
		// early.
		void TearDown() override
		{
			ImGuiFullscreen::SetMenuRowRecorder(nullptr);
			ImGuiFullscreen::CloseChoiceDialog();
			ImGuiFullscreen::CloseFileSelector();
			ImGuiFullscreen::CloseMessageDialog();
			SetGame(0, false, false);
			UIInternal::SetGameSettingsInterface(nullptr);
			SetSecrets(nullptr);
			UI::Shutdown(true);
			VMManager::Internal::StoreState(VMState::Shutdown);
			// The stored executor captures this fixture, so an empty function replaces it before
			// the fixture goes away.
			Host::Internal::SetCPUThreadExecutor({});
			Host::Internal::SetBaseSettingsLayer(m_previous_base);
		}

		// The setter takes the lock as an argument, so the swap happens with the settings lock
		// held. Null removes the layer, which is how a missing secrets store is made.
		static void SetSecrets(SettingsInterface* layer)
		{
			auto lock = Host::GetSettingsLock();
			Host::Internal::SetSecretsSettingsLayer(layer, lock);
		}
		// The client's view of the running game, as its units leave it.
		static void SetGame(u32 id, bool achievements, bool leaderboards, std::string title = {}, std::string presence = {})
		{
			// The five fields change under one hold of the lock, so a reader that takes it cannot
			// see half of a game. Id 0 with both flags false and empty texts stands for no game.
			auto lock = Achievements::GetLock();
			AchInternal::s_active_game_id = id;
			AchInternal::s_has_achievements = achievements;
			AchInternal::s_has_leaderboards = leaderboards;
			AchInternal::s_game_title = std::move(title);
			AchInternal::s_rich_presence = std::move(presence);
		}

		// Draws the page once and leaves rows and footer describing that frame alone. A change
		// made to settings or game state shows up only after another call.
		void Frame()
		{
			// Rows of the previous frame would otherwise still be found and make Drawn true for a
			// row that has gone.
			rows.rows.clear();
			h.Frame(
				[&]
				{
					ImGuiFullscreen::BeginLayout();
					if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(1280.0f, 4000.0f), "page"))
					{
						// Held for the drawing only and released at the end of this block, before
						// the window is ended.
						auto lock = Host::GetSettingsLock();
						UI::DrawAchievementsSettingsPage();
					}
					ImGuiFullscreen::EndFullscreenWindow();
					// Copied into a string of the fixture so that it can be searched after the
					// frame has ended.
					footer = std::string(ImGuiFullscreen::GetFullscreenFooterText());
					ImGuiFullscreen::EndLayout();
				});
		}
		// The press is only registered first; the frame that follows carries it out. The check
		// afterwards catches a press on a row that was not drawn, but a failed assertion here
		// returns from Press and not from the calling test.
		void Press(const std::string& id)
		{
			rows.Press(id);
			Frame();
			ASSERT_NE(fsui_test::FindRow(rows, id), nullptr) << id;
		}
		bool Enabled(const std::string& id) const { return fsui_test::RowEnabled(rows, id); }
		bool Drawn(const std::string& id) const { return fsui_test::FindRow(rows, id) != nullptr; }
		std::string Summary(const std::string& id) const
		{
			// A missing row gives a marker instead of an empty string, because an empty summary is
			// a valid result, as on the row shown when nobody is logged in.
			const ImGuiFullscreen::MenuRowRecord* r = fsui_test::FindRow(rows, id);
			return r ? r->summary : "<no row>";
		}
		void DrainCPUQueue()
		{
			// The queue is emptied by a swap before anything runs. A task that posts another one
			// then adds to cpu_queue, not to the deque being walked, and the new task waits for
			// the next drain.
			std::deque<std::function<void()>> tasks;
			tasks.swap(cpu_queue);
			for (auto& task : tasks)
				task();
		}
		// Picks entry `index` of the sound row's choice dialog.
		void Choose(const std::string& row, s32 index)
		{
			// Opens the dialog through the row and then calls its callback directly, without
			// drawing a selection. Index -1 is used for a dismissed dialog.
			Press(row);
			ASSERT_TRUE(ImGuiFullscreen::GetChoiceDialogForTest().has_value()) << row;
			ImGuiFullscreen::CallChoiceDialogCallbackForTest(index, "", false);
			EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen()) << "every choice closes the dialog";
		}

		// Must stay declared before played, whose initialiser reads it, since members are
		// initialised in declaration order. It is also destroyed after the members below it.
		quorel::testing::TempDir tmp;
		const std::string played = (tmp / "played.raw").string();
		// The same size as the window that Frame opens, so the page has the whole display; change
		// both together.
		fsui_test::Harness h{1280.0f, 4000.0f};
		MemorySettingsInterface base;
		MemorySettingsInterface secrets;
		ImGuiFullscreen::MenuRowRecorder rows;
		std::deque<std::function<void()>> cpu_queue;
		std::string footer;
		SettingsInterface* m_previous_base = nullptr;
	};

	TEST_F(FsuiAchievementsPage, WithoutATokenTheAccountOffersTheLoginWindow)
	{
		// No secrets store at all, then one without a token (a token left in the base layer counts not).
		base.SetStringValue("Achievements", "Token", kToken.c_str());
		for (const bool store : {false, true})
		{
			// The first pass has no layer and the second an empty one, and both must give the same
			// rows.
			SetSecrets(store ? &secrets : nullptr);
			Frame();
			EXPECT_FALSE(Enabled(kNotLoggedIn)) << store;
			// Also proves that the row is drawn, since a missing one would give the marker text
			// instead of an empty summary.
			EXPECT_EQ(Summary(kNotLoggedIn), "") << store;
			EXPECT_TRUE(Enabled(kLogin)) << store;
			EXPECT_EQ(Summary(kLogin), "Logs in to RetroAchievements.");
			EXPECT_FALSE(Drawn(kLogout));
		}

		EXPECT_FALSE(UIInternal::GetAchievementsLoginRequest().open);
		Press(kLogin);
		const UIInternal::AchievementsLoginRequest request = UIInternal::GetAchievementsLoginRequest();
		EXPECT_TRUE(request.open);
		EXPECT_FALSE(request.show_dismiss);
		EXPECT_EQ(request.reason, 0u);
		EXPECT_TRUE(ImGuiFullscreen::IsFocusResetQueued());
		EXPECT_EQ(ImGuiFullscreen::GetQueuedFocusResetType(), ImGuiFullscreen::FocusResetType::PopupOpened);
		// Asking for the login window only sets the request; nothing is posted until a login is
		// made.
		EXPECT_TRUE(cpu_queue.empty());
	}

	TEST_F(FsuiAchievementsPage, TheUserRowNamesTheUserAndWhenTheTokenWasMade)
	{
		secrets.SetStringValue("Achievements", "Token", kToken.c_str());
		SetSecrets(&secrets);
		const std::string prefix = "Login token generated on ";
		struct Case
		{
			const char* stored; // null: no key
			time_t shown;
		};
		// The number is read from the front of the text: leading zeros are skipped and reading
		// stops at the first other character, so "1700000000 seconds" gives 1700000000. No key, no
		// digits, a minus sign and a number too large to hold all give 0, and the row is still
		// drawn.
		for (const Case& c : {Case{nullptr, 0}, Case{"abc", 0}, Case{"0001700000000", 1700000000},
				 Case{"1700000000 seconds", 1700000000}, Case{"-5", 0}, Case{"99999999999999999999999", 0}})
		{
			if (c.stored)
				base.SetStringValue("Achievements", "LoginTimestamp", c.stored);
			else
				base.DeleteValue("Achievements", "LoginTimestamp");
			Frame();
			// The expected text goes through the same formatter as the page, so this checks which
			// number was read and not how a time is written. With no user name stored, the row is
			// labelled "Unknown".
			EXPECT_EQ(Summary("\uF007 Unknown"), prefix + UI::TimeToPrintableString(c.shown)) << (c.stored ? c.stored : "(none)");
		}
		EXPECT_FALSE(Drawn(kNotLoggedIn));
		EXPECT_TRUE(Enabled(kLogout));

		// Without a name there is no page to open; with one, its profile page opens from the CPU thread.
		Press("\uF007 Unknown");
		EXPECT_TRUE(cpu_queue.empty());
		// Static because the lambda that fills it captures nothing and so cannot reach a local
		// variable.
		static std::vector<std::string> s_opened;
		static constexpr UIInternal::HostServices s_host = {[](std::string_view url) { s_opened.emplace_back(url); },
			[] { return false; }, [](bool) {}, [](std::string_view) { return true; }, [](bool) {}};
		UIInternal::SetHostServices(&s_host);
		// A static vector keeps its contents if the test is run again in the same process.
		s_opened.clear();
		base.SetStringValue("Achievements", "Username", "Ann Lee/2");
		Press("\uF007 Ann Lee/2");
		ASSERT_EQ(cpu_queue.size(), 1u);
		DrainCPUQueue();
		UIInternal::SetHostServices(nullptr);
		// The name is percent-encoded before it goes into the address: the space becomes %20 and
		// the slash %2F, so "Ann Lee/2" stays a single path segment.
		EXPECT_EQ(s_opened, std::vector<std::string>{"https://retroachievements.org/user/Ann%20Lee%2F2"});
		// A stored pattern replaces the default address, and its {} marks where the name goes,
		// even in the middle.
		base.SetStringValue("Achievements", "ProfileURL", "http://127.0.0.1/u/{}/x");
		EXPECT_EQ(UI::GetAchievementsProfileURL("ann"), "http://127.0.0.1/u/ann/x");
	}

	TEST_F(FsuiAchievementsPage, LogoutRunsOnTheCPUThreadAndNoTokenIsEverShownOrLogged)
	{
		secrets.SetStringValue("Achievements", "Token", kToken.c_str());
		SetSecrets(&secrets);
		base.SetStringValue("Achievements", "Username", "ann");
		base.SetStringValue("Achievements", "LoginTimestamp", "1700000000");

		// The steps run in a child process whose output is captured, and the returned number
		// becomes its exit code, so a failure tells which step went wrong. Changes made there do
		// not reach this process, which is why the token is still present for the second run
		// below.
		const quorel::testing::ChildOutput child = quorel::testing::RunWithLog(
			[&]
			{
				Frame();
				for (const ImGuiFullscreen::MenuRowRecord& r : rows.rows)
					for (const std::string& text : {r.id, r.title, r.summary, r.value})
						if (text.find(kToken) != std::string::npos)
							return 1;
				if (footer.find(kToken) != std::string::npos)
					return 2;
				if (!Drawn("\uF007 ann") || !Drawn(kLogout))
					return 3;
				Press(kLogout);
				// Posted, not run: the token is still there until the CPU thread gets to it.
				if (cpu_queue.size() != 1 || !secrets.ContainsValue("Achievements", "Token"))
					return 4;
				DrainCPUQueue();
				Frame();
				return Drawn(kNotLoggedIn) ? 0 : 5;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		// Without this, an empty capture would also satisfy the search for the token that follows.
		EXPECT_NE(child.output.find("Clearing credentials"), std::string::npos) << "the log was captured:\n" << child.output;
		EXPECT_EQ(child.output.find(kToken), std::string::npos) << child.output;

		// The same steps here, for what the logout left behind.
		Frame();
		Press(kLogout);
		EXPECT_EQ(cpu_queue.size(), 1u);
		EXPECT_TRUE(secrets.ContainsValue("Achievements", "Token"));
		DrainCPUQueue();
		// Logout clears both stores: the token in the secrets layer, and the user name and login
		// time in the base layer.
		EXPECT_FALSE(secrets.ContainsValue("Achievements", "Token"));
		EXPECT_FALSE(base.ContainsValue("Achievements", "Username"));
		EXPECT_FALSE(base.ContainsValue("Achievements", "LoginTimestamp"));
		Frame();
		EXPECT_TRUE(Drawn(kNotLoggedIn));
	}

	TEST_F(FsuiAchievementsPage, TheGameInfoRowsShowWhatTheClientKnows)
	{
		Frame();
		EXPECT_TRUE(Drawn("\uF05E Game not loaded or no RetroAchievements available."));

		SetGame(7, true, false, "Ridge Run", "In the garage");
		Frame();
		EXPECT_TRUE(Drawn("\uF02E Game: 7 (Ridge Run)"));
		EXPECT_TRUE(Drawn("\uF279In the garage"));
		EXPECT_FALSE(Drawn("\uF05E Game not loaded or no RetroAchievements available."));

		// An empty presence text does not drop the row; a fixed text takes its place.
		SetGame(7, true, false, "Ridge Run", "");
		Frame();
		EXPECT_TRUE(Drawn("\uF279 Rich presence inactive or unsupported."));

		// A game's own settings show neither the account nor the game.
		UIInternal::SetGameSettingsInterface(
			std::make_unique<INISettingsInterface>(Path::Combine(EmuFolders::Resources, "none.ini")));
		Frame();
		// Reading the front of an empty vector is undefined, so the test must stop here if nothing
		// was drawn.
		ASSERT_FALSE(rows.rows.empty());
		EXPECT_EQ(rows.rows.front().id, kEnable);
		EXPECT_FALSE(Drawn(kLogin));
		EXPECT_FALSE(Drawn("\uF02E Game: 7 (Ridge Run)"));
	}

	TEST_F(FsuiAchievementsPage, TurningHardcoreOnDuringATrackedGameAsksToReset)
	{
		struct Case
		{
			const char* name;
			bool vm;
			u32 game;
			bool achievements, leaderboards;
			bool asks;
		};
		// The prompt needs a VM and at least one of achievements or leaderboards. "leaderboards
		// only" therefore asks, while "no VM" does not, although both flags are set.
		for (const Case& c : {Case{"achievements", true, 7, true, false, true},
				 Case{"leaderboards only", true, 7, false, true, true}, Case{"neither", true, 7, false, false, false},
				 Case{"no game", true, 0, false, false, false}, Case{"no VM", false, 7, true, true, false}})
		{
			// Both settings are put back for each case, because the presses toggle them: the first
			// must switch hardcore mode on and the second off.
			base.SetBoolValue("Achievements", "Enabled", true);
			base.SetBoolValue("Achievements", "ChallengeMode", false);
			VMManager::Internal::StoreState(c.vm ? VMState::Running : VMState::Shutdown);
			SetGame(c.game, c.achievements, c.leaderboards, "Ridge Run");
			Frame();
			Press(kHardcore);
			// The setting is stored at once, whether or not a prompt follows; the answer decides
			// only about the reset.
			EXPECT_TRUE(base.GetBoolValue("Achievements", "ChallengeMode", false)) << c.name;
			const auto dialog = ImGuiFullscreen::GetMessageDialogForTest();
			EXPECT_EQ(dialog.has_value(), c.asks) << c.name;
			if (dialog)
			{
				EXPECT_EQ(dialog->title, "Reset System");
				EXPECT_EQ(dialog->message,
					"Hardcore mode will not be enabled until the system is reset. Do you want to reset the system now?");
				EXPECT_EQ(dialog->buttons[0], "\uF00C Yes");
				EXPECT_EQ(dialog->buttons[1], "\uF00D No");
				// Closed without an answer, so that the check after switching off cannot find this
				// dialog. It also means no reset is posted, which the empty queue after the loop
				// confirms.
				ImGuiFullscreen::CloseMessageDialog();
			}
			// Turning it off never asks.
			Press(kHardcore);
			EXPECT_FALSE(ImGuiFullscreen::GetMessageDialogForTest().has_value()) << c.name;
		}
		EXPECT_TRUE(cpu_queue.empty());

		// Achievements switched on with hardcore mode already chosen ask too; "No" does nothing, "Yes" resets.
		VMManager::Internal::StoreState(VMState::Running);
		SetGame(7, true, true, "Ridge Run");
		base.SetBoolValue("Achievements", "Enabled", false);
		base.SetBoolValue("Achievements", "ChallengeMode", true);
		// "No" goes first, so the queue must still be empty after it and hold exactly one task
		// after "Yes". Each pass switches achievements on and off again, which leaves the setting
		// off for the next one.
		for (const bool yes : {false, true})
		{
			Frame();
			Press(kEnable);
			ASSERT_TRUE(ImGuiFullscreen::GetMessageDialogForTest().has_value()) << yes;
			ImGuiFullscreen::CallMessageDialogCallbackForTest(yes);
			// Closed explicitly so that the last check of the pass sees only a dialog raised by
			// switching off.
			ImGuiFullscreen::CloseMessageDialog();
			EXPECT_EQ(cpu_queue.size(), yes ? 1u : 0u) << "the reset is posted to the CPU thread";
			Press(kEnable);
			EXPECT_FALSE(ImGuiFullscreen::GetMessageDialogForTest().has_value()) << "switched off";
		}
	}

	TEST_F(FsuiAchievementsPage, AchievementsAndNotificationKindsDecideWhichRowsAreEnabledAndDrawn)
	{
		// These rows stay on the page with achievements off and are merely disabled, unlike the
		// position and duration rows, which disappear.
		const std::vector<std::string> dependent = {kHardcore, kSpectator, kEncore, kUnofficial, kNotifications, kLBNotifications,
			kSoundEffects, kOverlays, kLBOverlays, kOverlayPosition};
		Frame();
		EXPECT_TRUE(Enabled(kEnable));
		for (const std::string& id : dependent)
			EXPECT_FALSE(Enabled(id)) << id;
		for (const std::string& id : {kPosition, kUnlockDuration, kLBDuration})
			EXPECT_FALSE(Drawn(id)) << id << " with achievements off";
		// The sound rows do not depend on the achievements setting.
		for (const std::string& id : {kInfoSound, kUnlockSound, kLBSound})
			EXPECT_TRUE(Enabled(id)) << id;

		base.SetBoolValue("Achievements", "Enabled", true);
		struct Case
		{
			bool notifications, leaderboards;
		};
		// Position and both durations are drawn if either kind is on, but each duration is enabled
		// only by its own kind. With {true, false} all three are drawn and the leaderboard
		// duration is disabled. The last case must keep one kind on, because the values read after
		// the loop need the rows drawn.
		for (const Case& c : {Case{true, true}, Case{false, false}, Case{true, false}, Case{false, true}})
		{
			base.SetBoolValue("Achievements", "Notifications", c.notifications);
			base.SetBoolValue("Achievements", "LeaderboardNotifications", c.leaderboards);
			Frame();
			for (const std::string& id : dependent)
				EXPECT_TRUE(Enabled(id)) << id;
			const bool drawn = c.notifications || c.leaderboards;
			EXPECT_EQ(Drawn(kPosition), drawn) << c.notifications << c.leaderboards;
			EXPECT_EQ(Drawn(kUnlockDuration), drawn);
			EXPECT_EQ(Drawn(kLBDuration), drawn);
			if (drawn)
			{
				EXPECT_TRUE(Enabled(kPosition));
				EXPECT_EQ(Enabled(kUnlockDuration), c.notifications);
				EXPECT_EQ(Enabled(kLBDuration), c.leaderboards);
			}
		}
		// Nothing was stored for these three rows, so the texts are the defaults.
		EXPECT_EQ(fsui_test::ShownValue(rows, kUnlockDuration), "5 seconds");
		EXPECT_EQ(fsui_test::ShownValue(rows, kPosition), "Top Right");
		EXPECT_EQ(fsui_test::ShownValue(rows, kOverlayPosition), "Bottom Right");
	}

	TEST_F(FsuiAchievementsPage, SoundRowsPickPreviewAndResetTheirFile)
	{
		const std::string default_unlock = Path::Combine(EmuFolders::Resources, "sounds/achievements/unlock.wav");
		Frame();
		EXPECT_EQ(Summary(kUnlockSound), default_unlock);
		// The comma operator runs the press first and then yields the dialog, which lets the
		// result be const.
		const auto dialog = (Press(kUnlockSound), ImGuiFullscreen::GetChoiceDialogForTest());
		ASSERT_TRUE(dialog.has_value());
		// The order matters beyond this check: Choose takes an index, so 0 selects a file, 1
		// previews and 2 resets.
		EXPECT_EQ(dialog->options,
			(ImGuiFullscreen::ChoiceDialogOptions{
				{"\uF15B Select File", false}, {"\uF028 Preview", false}, {"\uF2F9 Reset to Default", false}}));
		ImGuiFullscreen::CloseChoiceDialog();

		Choose(kUnlockSound, 2);
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().title, "\uF05A");
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, "Sound is already using default.");

		// The shipped sound plays, and there is nothing to report.
		ASSERT_TRUE(FileSystem::FileExists(default_unlock.c_str())) << default_unlock;
		// A marker toast: if it is still there after the preview, the preview raised none of its
		// own.
		ImGuiFullscreen::ShowToast("-", "before the preview");
		Choose(kUnlockSound, 1);
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, "before the preview");
		bool heard = false;
		// Playback runs apart from this thread, so the file is polled for up to 100 times 50 ms,
		// about 5 seconds, and the loop ends early once the tone is found.
		for (int i = 0; i < 100 && !heard; i++)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
			const std::optional<std::vector<u8>> bytes = FileSystem::ReadBinaryFile(played.c_str());
			int loud = 0;
			// Two bytes make one signed 16-bit sample, low byte first: 0x41 0x1F is 0x1F41, or
			// 8001, and counts as loud, while 8000 does not. A file not yet there is skipped, and
			// the j + 1 bound leaves out a half-written last sample. The whole file is counted
			// afresh on each read.
			for (size_t j = 0; bytes && j + 1 < bytes->size(); j += 2)
				loud += std::abs(static_cast<s16>((*bytes)[j] | ((*bytes)[j + 1] << 8))) > 8000;
			heard = loud > 100;
		}
		EXPECT_TRUE(heard) << "the output holds the tone, not only silence";

		// A file picked is kept by its full path and shown; the selector closes.
		const std::string chosen = Path::Combine(EmuFolders::Resources, "sounds/achievements/message.wav");
		Choose(kUnlockSound, 0);
		ASSERT_TRUE(ImGuiFullscreen::IsFileSelectorOpen());
		ImGuiFullscreen::CallFileSelectorCallbackForTest(chosen);
		EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
		EXPECT_EQ(base.GetStringValue("Achievements", "UnlockSoundName", ""), chosen);
		Frame();
		EXPECT_EQ(Summary(kUnlockSound), chosen);

		// Cancelling the selector stores nothing.
		Choose(kUnlockSound, 0);
		// An empty path is how the selector reports a cancel; it must not overwrite the file
		// picked before.
		ImGuiFullscreen::CallFileSelectorCallbackForTest("");
		EXPECT_FALSE(ImGuiFullscreen::IsFileSelectorOpen());
		EXPECT_EQ(base.GetStringValue("Achievements", "UnlockSoundName", ""), chosen);

		struct Case
		{
			const char* stored;
			std::string message;
		};
		const std::string missing = Path::Combine(EmuFolders::Resources, "sounds/achievements/missing.wav");
		// A stored empty string is not the same as no key: it reports that no file is selected
		// instead of falling back to the default sound. A path to a missing file is named in the
		// message.
		for (const Case& c : {Case{"", "No file selected."}, Case{missing.c_str(), "Failed to preview sound:\n" + missing}})
		{
			base.SetStringValue("Achievements", "UnlockSoundName", c.stored);
			Choose(kUnlockSound, 1);
			EXPECT_EQ(ImGuiFullscreen::GetToastForTest().title, "\uF071");
			EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, c.message);
			// The fallback "<unset>" tells a key holding an empty string from a key that was
			// removed.
			EXPECT_EQ(base.GetStringValue("Achievements", "UnlockSoundName", "<unset>"), c.stored)
				<< "a failed preview changes nothing";
		}

		Choose(kUnlockSound, 2);
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().title, "\uF058");
		EXPECT_EQ(ImGuiFullscreen::GetToastForTest().message, "Sound reset to default.");
		// Reset removes the key and does not write the default path, so the sound goes on
		// following the resources directory.
		EXPECT_FALSE(base.ContainsValue("Achievements", "UnlockSoundName"));
		// Dismissing the dialog changes nothing either.
		Choose(kUnlockSound, -1);
		EXPECT_FALSE(base.ContainsValue("Achievements", "UnlockSoundName"));
	}
} // namespace
