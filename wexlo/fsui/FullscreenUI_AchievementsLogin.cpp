// The achievements service's login window: the user name and password fields, the login on the CPU
// thread, and after a login the offers to turn tracking and hardcore mode on and to reset the system.
#include "FullscreenUI.h"
#include "ImGuiFullscreen.h"

#include "common/Error.h"
#include "common/SettingsInterface.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/VMManager.h"
#include "wexlo/mtgs/ZADA.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string.h>
#include <string>

namespace
{
	using namespace ImGuiFullscreen;

	// IsPopupOpen, OpenPopup and BeginPopupModal find the popup by an ID hashed from this string,
	// so the three calls must pass the same name.
	constexpr const char* POPUP_NAME = "RetroAchievements";
	constexpr const char* SERVICE_HOST = "retroachievements.org";
	constexpr const char* ICON_WARNING = "\uF071";
	constexpr const char* ICON_CHECK = "\uF00C";
	constexpr const char* ICON_CROSS = "\uF00D";

	// All of it belongs to the thread that draws the interface; the login task hands its outcome back
	// to that thread rather than writing here itself.
	bool s_achievements_login_open = false;
	// Set by StartLogin and cleared by the task's last step. While it is set the fields and
	// buttons are disabled and the window cannot be closed, so a second login cannot be started
	// from it.
	bool s_achievements_login_logging_in = false;
	// Set by a successful login. It swaps the Login and Cancel pair for Dismiss and keeps the
	// fields locked until the window closes.
	bool s_achievements_login_show_dismiss = false;
	// ImGui edits these buffers in place as zero-terminated text, which leaves room for 255 bytes
	// in each.
	std::array<char, 256> s_achievements_login_username = {};
	std::array<char, 256> s_achievements_login_password = {};
	// Two values matter here: 0 brings the offers after a successful login, and 1 lets a declined
	// login turn hardcore mode off.
	u32 s_achievements_login_reason = 0;

	const char* TR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	void ClearPassword()
	{
		// The compiler may not drop explicit_bzero as a dead store, which it could do with a plain
		// memset.
		explicit_bzero(s_achievements_login_password.data(), s_achievements_login_password.size());
	}

	// Has to run between BeginPopupModal and EndPopup, because CloseCurrentPopup acts on the popup
	// being built. The open flag must go down as well, or the next draw would open the popup
	// again.
	void CloseLoginWindow()
	{
		ImGui::CloseCurrentPopup();
		s_achievements_login_open = false;
		s_achievements_login_logging_in = false;
		s_achievements_login_show_dismiss = false;
		s_achievements_login_username.fill(0);
		ClearPassword();
		QueueResetFocus(FocusResetType::PopupClosed);
	}

	// The value is stored and committed before the CPU thread is asked to apply the settings, so
	// the task finds it in place.
	void ApplyBaseSetting(const char* key)
	{
		Host::SetBaseBoolSettingValue("Achievements", key, true);
		Host::CommitBaseSettingChanges();
		Host::RunOnCPUThread([]() { VMManager::ApplySettings(); }, false);
	}

	void OfferSystemReset()
	{
		OpenConfirmMessageDialog(
			TR("Reset System"),
			TR("Hardcore mode will not be enabled until the system is reset. Do you want to reset the system now?"),
			[](bool confirmed)
			{
				// The answer comes in a later frame than the question, and the system may have
				// been shut down in between, so it is checked again.
				if (confirmed && VMManager::HasValidVM())
					FullscreenUI::RequestReset();
			},
			true, fmt::format("{} Yes", ICON_CHECK), fmt::format("{} No", ICON_CROSS));
	}

	void OfferHardcoreMode()
	{
		// With hardcore mode already on, neither this question nor the reset offer that hangs on
		// it is shown.
		if (Host::GetBaseBoolSettingValue("Achievements", "ChallengeMode", false))
			return;
		OpenConfirmMessageDialog(
			TR("Enable Hardcore Mode"),
			TR("Hardcore mode is not currently enabled. Enabling hardcore mode allows you to set times, scores, and participate in "
			   "game-specific leaderboards.\n\nHowever, hardcore mode also prevents the usage of save states, cheats and slowdown "
			   "functionality.\n\nDo you want to enable hardcore mode?"),
			[](bool confirmed)
			{
				if (!confirmed)
					return;
				// The reset offer follows only when a system exists; without one there is nothing
				// to reset.
				ApplyBaseSetting("ChallengeMode");
				if (VMManager::HasValidVM())
					OfferSystemReset();
			},
			true, fmt::format("{} Yes", ICON_CHECK), fmt::format("{} No", ICON_CROSS));
	}

	// The offers form a chain: tracking, then hardcore mode, then a reset. Each dialog is opened
	// by the answer to the one before, a step whose setting is already on is skipped, and a "No"
	// ends the chain.
	void OfferTracking()
	{
		if (Host::GetBaseBoolSettingValue("Achievements", "Enabled", false))
		{
			OfferHardcoreMode();
			return;
		}
		OpenConfirmMessageDialog(
			TR("Enable Achievements"),
			TR("Achievement tracking is not currently enabled. Your login will have no effect until after tracking is enabled.\n\nDo you "
			   "want to enable tracking now?"),
			[](bool confirmed)
			{
				if (!confirmed)
					return;
				ApplyBaseSetting("Enabled");
				OfferHardcoreMode();
			},
			true, fmt::format("{} Yes", ICON_CHECK), fmt::format("{} No", ICON_CROSS));
	}

	// The password travels in one buffer shared by every copy of the task, wiped once the login has
	// used it.
	struct LoginSecret
	{
		std::array<char, 256> password = {};
		// Runs when the last copy of the task is gone, so the buffer is also wiped if the task is
		// dropped without having run.
		~LoginSecret() { explicit_bzero(password.data(), password.size()); }
	};

	// Copies both fields here, so the CPU thread works on its own data and not on buffers the
	// window may be editing. The result travels back through ZADA::RunOnGSThread, which is where
	// the window's flags change.
	void StartLogin()
	{
		s_achievements_login_logging_in = true;
		s_achievements_login_show_dismiss = false;
		auto secret = std::make_shared<LoginSecret>();
		// Copies the whole buffer, terminator included; source and destination both hold 256
		// bytes.
		std::memcpy(secret->password.data(), s_achievements_login_password.data(), secret->password.size());
		std::string username(s_achievements_login_username.data());
		Host::RunOnCPUThread(
			[username = std::move(username), secret]()
			{
				Error error;
				const bool success = Achievements::Login(username.c_str(), secret->password.data(), &error);
				// Wiping here does not wait for the last copy of the task to be destroyed, which
				// may happen later.
				explicit_bzero(secret->password.data(), secret->password.size());
				if (!success)
				{
					ShowToast(ICON_WARNING,
						fmt::format(fmt::runtime(TR(
										"Login failed.\nError: {}\n\nPlease check your username and password, and try again.")),
							error.GetDescription()),
						10.0f);
				}
				// A failure only lowers the in-flight flag, so the window stays open with the
				// typed name and password ready for another try. A success also wipes the password
				// and switches to the Dismiss state.
				ZADA::RunOnGSThread(
					[success]()
					{
						s_achievements_login_logging_in = false;
						if (!success)
							return;
						ClearPassword();
						s_achievements_login_show_dismiss = true;
					});
			},
			false);
	}

	// A button of the window's last line; the recorder sees it as a row.
	bool LoginButton(const char* label, bool enabled, float width, float height)
	{
		ImGui::BeginDisabled(!enabled);
		bool pressed = ImGui::Button(label, ImVec2(width, height)) && enabled;
		ImGui::EndDisabled();
		RecordMenuRow(label, label, nullptr, nullptr, enabled, false, pressed);
		return pressed && enabled;
	}
} // namespace

void FullscreenUI::DrawAchievementsLoginWindow()
{
	// A request only raises the flag; the popup is opened here, inside the ImGui frame. The
	// IsPopupOpen test keeps it from being opened anew on each draw.
	if (s_achievements_login_open && !ImGui::IsPopupOpen(POPUP_NAME))
		ImGui::OpenPopup(POPUP_NAME);

	const ImVec2 display = ImGui::GetIO().DisplaySize;
	float width = LayoutScale(420.0f);
	// A scaled width of 210 is raised to 300, and one of 840 on a display 800 wide is cut to 800.
	width = (width < 300.0f) ? 300.0f : std::min(width, display.x);
	// Equal minimum and maximum widths fix the width, while the height follows the content up to
	// the display's height.
	ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, display.y));
	// The pivot of 0.5 puts the window's centre on the display's centre. It is applied on each
	// draw because the height changes when the status line appears.
	ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(8.0f));
	ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(24.0f, 24.0f));
	const bool shown = ImGui::BeginPopupModal(POPUP_NAME, nullptr,
		ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize);
	// Popped before the early return, so the style stack stays balanced whether or not the popup
	// is shown.
	ImGui::PopStyleVar(2);
	if (!shown)
		return;

	// The kit has no picture of the service, so the header is its name alone.
	PushFont(g_large_font);
	const char* title = "RetroAchievements";
	ImGui::SetCursorPosX((ImGui::GetWindowWidth() - ImGui::CalcTextSize(title).x) * 0.5f);
	ImGui::TextUnformatted(title);
	ImGui::PopFont();

	PushFont(g_medium_font);
	const std::string instructions =
		fmt::format("{}{}{}\n\n{}", TR("Please enter your user name and password for "), SERVICE_HOST, TR(" below."),
			TR("Your password will not be saved in WEXLO, an access token will be generated and used instead."));
	// TextWrapped takes a format string, so the translated text goes through "%s" and a percent
	// sign in it stays plain text.
	ImGui::TextWrapped("%s", instructions.c_str());
	ImGui::Dummy(ImVec2(0.0f, LayoutScale(8.0f)));

	const bool fields_enabled = !s_achievements_login_logging_in && !s_achievements_login_show_dismiss;
	// The fields and the status line have no press to report; this only fills the recorder's
	// argument and is not read back.
	bool unused = false;
	ImGui::BeginDisabled(!fields_enabled);
	ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
	ImGui::InputTextWithHint(
		"##username", TR("Username"), s_achievements_login_username.data(), s_achievements_login_username.size());
	RecordMenuRow("##username", "##username", nullptr, s_achievements_login_username.data(), fields_enabled, false, unused);
	ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
	ImGui::InputTextWithHint("##password", TR("Password"), s_achievements_login_password.data(),
		s_achievements_login_password.size(), ImGuiInputTextFlags_Password);
	// The password's text is never recorded, only whether the field holds any.
	RecordMenuRow(
		"##password", "##password", nullptr, s_achievements_login_password[0] ? "*" : "", fields_enabled, false, unused);
	ImGui::EndDisabled();

	std::string status;
	if (s_achievements_login_logging_in)
	{
		status = TR("Logging in...");
	}
	else if (s_achievements_login_show_dismiss)
	{
		// The name comes from the stored setting and not from the text field; "Unknown" stands in
		// when the setting is empty.
		const std::string user(Host::GetBaseTinyStringSettingValue("Achievements", "Username", "").c_str());
		status = fmt::format(fmt::runtime(TR("Successfully logged in as {}.")), user.empty() ? std::string(TR("Unknown")) : user);
	}
	if (!status.empty())
	{
		ImGui::SetCursorPosX((ImGui::GetWindowWidth() - ImGui::CalcTextSize(status.c_str()).x) * 0.5f);
		ImGui::TextUnformatted(status.c_str());
		RecordMenuRow("##status", "##status", nullptr, status.c_str(), true, false, unused);
	}
	ImGui::Dummy(ImVec2(0.0f, LayoutScale(8.0f)));

	const float gap = LayoutScale(12.0f);
	// Two buttons and the gap fill the line: with 372 available and a gap of 12, each is 180 wide.
	const float button_width = (ImGui::GetContentRegionAvail().x - gap) * 0.5f;
	const float button_height = std::max(LayoutScale(36.0f), 28.0f);
	const bool back = WantsToCloseMenu();
	if (s_achievements_login_show_dismiss)
	{
		const bool dismiss = LoginButton(TR("Dismiss"), true, button_width, button_height);
		ImGui::SameLine(0.0f, gap);
		// Drawn disabled to keep the two-button layout; its result is ignored.
		LoginButton(TR("Login"), false, button_width, button_height);
		if ((dismiss || back) && !s_achievements_login_logging_in)
		{
			const bool offer = (s_achievements_login_reason == 0);
			// The login popup is closed before the first offer opens its own dialog, since
			// CloseCurrentPopup works on the popup being built.
			CloseLoginWindow();
			if (offer)
				OfferTracking();
		}
	}
	else
	{
		// Both fields must hold at least one character; a zero first byte means an empty field.
		const bool can_login = !s_achievements_login_logging_in && s_achievements_login_username[0] != '\0' &&
			s_achievements_login_password[0] != '\0';
		if (LoginButton(TR("Login"), can_login, button_width, button_height))
			StartLogin();
		ImGui::SameLine(0.0f, gap);
		const bool cancel = LoginButton(TR("Cancel"), !s_achievements_login_logging_in, button_width, button_height);
		// StartLogin may have raised the in-flight flag a few lines up, so a back press in the
		// same frame as the login press does not close the window.
		if ((cancel || back) && !s_achievements_login_logging_in)
		{
			// A login asked for by a game in hardcore mode that the user declines leaves hardcore mode.
			if (s_achievements_login_reason == 1 && VMManager::HasValidVM() && !Achievements::HasActiveGame())
				Achievements::DisableHardcoreMode();
			CloseLoginWindow();
		}
	}
	ImGui::PopFont();
	ImGui::EndPopup();
}

// Only records the request; the next DrawAchievementsLoginWindow opens the popup. Clearing the
// dismiss flag makes a new request start with the Login and Cancel buttons.
void FullscreenUI::Internal::RequestAchievementsLogin(u32 reason)
{
	s_achievements_login_reason = reason;
	s_achievements_login_show_dismiss = false;
	s_achievements_login_open = true;
}

FullscreenUI::Internal::AchievementsLoginRequest FullscreenUI::Internal::GetAchievementsLoginRequest()
{
	return {s_achievements_login_open, s_achievements_login_show_dismiss, s_achievements_login_reason};
}

void FullscreenUI::Internal::SetAchievementsLoginFieldsForTest(std::string_view username, std::string_view password)
{
	s_achievements_login_username.fill(0);
	ClearPassword();
	// string_view::copy adds no terminator. The buffer was zeroed above and the copy stops one
	// byte short, so a 300 character name becomes 255 characters and a zero.
	username.copy(s_achievements_login_username.data(), s_achievements_login_username.size() - 1);
	password.copy(s_achievements_login_password.data(), s_achievements_login_password.size() - 1);
}

bool FullscreenUI::Internal::IsAchievementsLoginInFlight()
{
	// True from StartLogin until the task's hand-back has run, after a failure as after a success.
	return s_achievements_login_logging_in;
}
