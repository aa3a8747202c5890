// The achievements login window on the GS thread, against a scripted achievements service on a
// loopback port: the fields and buttons as the frames draw them, the login the CPU queue runs, the
// outcome the GS thread takes back, and the offers that follow a login.
#include "tests/wexlo/fsui/FsuiGSFixture.h"
#include "tests/wexlo/rc_client/scripted_service.h"

#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "tests/support/temp_dir.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/achievements/AchievementsState.h"
#include "wexlo/Host.h"
#include "wexlo/VMManager.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
	namespace UI = FullscreenUI;
	namespace UIInternal = FullscreenUI::Internal;
	using quorel::testing::ScriptedService;
	using quorel::testing::ServiceRule;

	constexpr const char* kUser = "Player1";
	constexpr const char* kPassword = "hunter2-Secret";

	std::string LoginOk(const std::string& user)
	{
		return "{\"Success\":true,\"User\":\"" + user +
			"\",\"Token\":\"tok-1\",\"Score\":100,\"Messages\":0,\"DisplayName\":\"Player One\"}";
	}

	class FsuiAchievementsLogin : public fsui_test::GSFixture
	{
	protected:
		void SetUp() override
		{
			GSFixture::SetUp();
			m_service = std::make_unique<ScriptedService>(std::vector<ServiceRule>{
				{"login", {{"u", kUser}, {"p", kPassword}}, LoginOk(kUser)},
				{"login", {}, "{\"Success\":false,\"Error\":\"Invalid User/Password combination\"}", 401},
			});
			base.SetStringValue("Achievements", "Host", m_service->host().c_str());
			SetSecrets(&secrets);
		}
		void TearDown() override
		{
			SetSecrets(nullptr);
			OnGS(
				[]
				{
					UIInternal::SetAchievementsLoginFieldsForTest("", "");
					ImGuiFullscreen::CloseMessageDialog();
				});
			GSFixture::TearDown();
		}
		static void SetSecrets(SettingsInterface* layer)
		{
			auto lock = Host::GetSettingsLock();
			Host::Internal::SetSecretsSettingsLayer(layer, lock);
		}
		// Opens the window as the achievements page does, with the fields typed in.
		void Open(u32 reason, const char* user, const char* password)
		{
			OnGS(
				[reason, user, password]
				{
					UIInternal::RequestAchievementsLogin(reason);
					UIInternal::SetAchievementsLoginFieldsForTest(user, password);
				});
			Frames(2);
		}
		std::string Value(const std::string& id) const { return fsui_test::ShownValue(rows, id); }
		bool Enabled(const std::string& id) const { return fsui_test::RowEnabled(rows, id); }
		static bool IsOpen() { return UIInternal::GetAchievementsLoginRequest().open; }
		// Runs the login the window queued and lets the GS thread take its outcome.
		void RunLogin()
		{
			ASSERT_EQ(CPUQueueSize(), 1u);
			DrainCPUQueue();
			ZADA::WaitGS(false, false, false);
			Frame();
		}

		quorel::testing::TempDir m_dir;
		// The client saves the token it gets, so the store is a file.
		INISettingsInterface secrets{(m_dir / "secrets.ini").string()};
		std::unique_ptr<ScriptedService> m_service;
	};

	TEST_F(FsuiAchievementsLogin, LoginIsInertUntilBothFieldsHoldText)
	{
		for (const auto& [user, password] : {std::pair{"", kPassword}, std::pair{kUser, ""}, std::pair{"", ""}})
		{
			Open(0, user, password);
			EXPECT_FALSE(Enabled("Login")) << user << "/" << password;
			rows.Press("Login");
			Frame();
			rows.Press("");
			EXPECT_EQ(CPUQueueSize(), 0u);
		}
		Open(0, kUser, kPassword);
		EXPECT_TRUE(Enabled("Login"));
		EXPECT_TRUE(Enabled("##username"));
		EXPECT_EQ(Value("##username"), kUser);
		EXPECT_EQ(Value("##password"), "*") << "the password is never shown";
		Press("Cancel");
		Frame();
		EXPECT_FALSE(IsOpen());
		EXPECT_EQ(CPUQueueSize(), 0u);
	}

	TEST_F(FsuiAchievementsLogin, ASuccessfulLoginThenDismissAndTheOffers)
	{
		Open(0, kUser, kPassword);
		Press("Login");
		Frame();
		EXPECT_EQ(Value("##status"), "Logging in...");
		EXPECT_FALSE(Enabled("##username"));
		EXPECT_FALSE(Enabled("##password"));
		EXPECT_FALSE(Enabled("Login"));
		EXPECT_FALSE(Enabled("Cancel"));
		// Neither the back input nor Cancel closes the window while the login is in flight.
		Tap(fsui_test::Key::Escape);
		rows.Press("Cancel");
		Frame();
		rows.Press("");
		EXPECT_TRUE(IsOpen());

		RunLogin();
		EXPECT_EQ(m_service->requests("login").size(), 1u);
		EXPECT_EQ(Value("##status"), std::string("Successfully logged in as ") + kUser + ".");
		EXPECT_EQ(Value("##password"), "") << "the password field is emptied";
		EXPECT_EQ(Value("##username"), kUser);
		EXPECT_FALSE(Enabled("##username"));
		EXPECT_FALSE(Enabled("Login"));
		EXPECT_TRUE(Enabled("Dismiss"));

		// Dismissed with tracking and hardcore mode off: first the tracking offer, then the hardcore one.
		Press("Dismiss");
		Frame();
		EXPECT_FALSE(IsOpen());
		auto dialog = MessageDialog();
		ASSERT_TRUE(dialog);
		EXPECT_EQ(dialog->title, "Enable Achievements");
		EXPECT_EQ(dialog->message,
			"Achievement tracking is not currently enabled. Your login will have no effect until after tracking is "
			"enabled.\n\nDo you want to enable tracking now?");
		EXPECT_EQ(dialog->buttons[0], "\uF00C Yes");
		EXPECT_EQ(dialog->buttons[1], "\uF00D No");
		OnGS([] { ImGuiFullscreen::CallMessageDialogCallbackForTest(true); });
		EXPECT_TRUE(base.GetBoolValue("Achievements", "Enabled", false));
		EXPECT_EQ(CPUQueueSize(), 1u) << "the settings are applied on the CPU thread";
		TakeCPUQueue();
		dialog = MessageDialog();
		ASSERT_TRUE(dialog);
		EXPECT_EQ(dialog->title, "Enable Hardcore Mode");
		OnGS([] { ImGuiFullscreen::CallMessageDialogCallbackForTest(true); });
		EXPECT_TRUE(base.GetBoolValue("Achievements", "ChallengeMode", false));
		EXPECT_EQ(CPUQueueSize(), 1u);
		TakeCPUQueue();
		dialog = MessageDialog();
		ASSERT_TRUE(dialog);
		EXPECT_EQ(dialog->title, "Enable Hardcore Mode") << "without a VM there is no reset to offer";
	}

	TEST_F(FsuiAchievementsLogin, TheOffersAreSkippedWhenAlreadyOnAndTheResetFollowsWithAVM)
	{
		const struct
		{
			bool enabled, hardcore;
			const char* first;
		} cases[] = {{true, true, nullptr}, {true, false, "Enable Hardcore Mode"}};
		for (const auto& c : cases)
		{
			base.SetBoolValue("Achievements", "Enabled", c.enabled);
			base.SetBoolValue("Achievements", "ChallengeMode", c.hardcore);
			OnGS([] { ImGuiFullscreen::CloseMessageDialog(); });
			Open(0, kUser, kPassword);
			Press("Login");
			RunLogin();
			Press("Dismiss");
			Frame();
			const auto dialog = MessageDialog();
			if (!c.first)
			{
				EXPECT_FALSE(dialog) << "nothing to offer";
				continue;
			}
			ASSERT_TRUE(dialog);
			EXPECT_EQ(dialog->title, c.first);
		}

		// With a VM, switching hardcore mode on asks to reset the system.
		VMManager::Internal::StoreState(VMState::Paused);
		OnGS([] { ImGuiFullscreen::CallMessageDialogCallbackForTest(true); });
		TakeCPUQueue();
		const auto reset = MessageDialog();
		VMManager::Internal::StoreState(VMState::Shutdown);
		ASSERT_TRUE(reset);
		EXPECT_EQ(reset->title, "Reset System");
		EXPECT_EQ(
			reset->message, "Hardcore mode will not be enabled until the system is reset. Do you want to reset the system now?");

		// A login asked for by something else than the page offers nothing.
		base.SetBoolValue("Achievements", "Enabled", false);
		OnGS([] { ImGuiFullscreen::CloseMessageDialog(); });
		Open(2, kUser, kPassword);
		Press("Login");
		RunLogin();
		Press("Dismiss");
		Frame();
		EXPECT_FALSE(MessageDialog());
	}

	TEST_F(FsuiAchievementsLogin, AFailedLoginSaysWhyAndKeepsTheFields)
	{
		Open(0, kUser, "wrong");
		Press("Login");
		RunLogin();
		const ImGuiFullscreen::ToastContent toast = Toast();
		EXPECT_EQ(toast.title, "\uF071");
		EXPECT_EQ(toast.message.rfind("Login failed.\nError: ", 0), 0u) << toast.message;
		const std::string tail = ": Invalid User/Password combination\n\nPlease check your username and password, and try again.";
		ASSERT_GE(toast.message.size(), tail.size());
		EXPECT_EQ(toast.message.substr(toast.message.size() - tail.size()), tail);
		EXPECT_EQ(toast.duration, 10.0f);
		EXPECT_TRUE(IsOpen());
		EXPECT_EQ(Value("##status"), "<no row>");
		EXPECT_EQ(Value("##username"), kUser);
		EXPECT_EQ(Value("##password"), "*");
		EXPECT_TRUE(Enabled("Login")) << "ready for another try";
		EXPECT_FALSE(base.ContainsValue("Achievements", "Username"));
	}

	TEST_F(FsuiAchievementsLogin, CancellingAGamesHardcoreLoginLeavesHardcoreMode)
	{
		// A client without a login or a game, in hardcore mode, with a VM.
		const WexloConfig::AchievementsOptions old = EmuConfig.Achievements;
		EmuConfig.Achievements.Enabled = true;
		{
			auto lock = Achievements::GetLock();
			Achievements::UpdateSettings(old);
		}
		ASSERT_TRUE(Achievements::IsActive());
		ASSERT_FALSE(Achievements::HasActiveGame());
		VMManager::Internal::StoreState(VMState::Paused);
		for (const u32 reason : {0u, 1u})
		{
			{
				auto lock = Achievements::GetLock();
				Achievements::Internal::s_hardcore_active = true;
			}
			Open(reason, "", "");
			Press("Cancel");
			Frame();
			EXPECT_FALSE(IsOpen());
			EXPECT_EQ(Achievements::IsHardcoreModeActive(), reason != 1) << "reason " << reason;
		}
		VMManager::Internal::StoreState(VMState::Shutdown);
		EmuConfig.Achievements.Enabled = false;
		Achievements::Shutdown(false);
	}

	// The login task runs on a thread of its own while the GS thread draws frames: its outcome reaches
	// the window only through the GS thread (a build with the thread sanitizer checks the handover).
	TEST_F(FsuiAchievementsLogin, ALoginWhileFramesAreDrawn)
	{
		Open(0, kUser, kPassword);
		Press("Login");
		std::deque<std::function<void()>> tasks = TakeCPUQueue();
		ASSERT_EQ(tasks.size(), 1u);
		std::atomic<bool> done{false};
		std::thread cpu(
			[&]
			{
				tasks.front()();
				done = true;
			});
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
		while (!done && std::chrono::steady_clock::now() < deadline)
			Frame();
		cpu.join();
		ASSERT_TRUE(done);
		ZADA::WaitGS(false, false, false);
		Frame();
		EXPECT_EQ(Value("##status"), std::string("Successfully logged in as ") + kUser + ".");
	}
} // namespace
