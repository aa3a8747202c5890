// The settings window's achievements page: who is logged in to the achievements service (the login
// token is only ever tested for presence, never read), what the client knows of the running game, the
// client's settings with the reset prompt that hardcore mode needs, and the three notification sounds.
#include "FullscreenUI.h"
#include "FullscreenUI_Settings.h"
#include "ImGuiFullscreen.h"
#include "ImGuiFullscreenTextures.h"

#include "common/HostSys.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/GS/GSTexture.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"

#include <imgui.h>

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <cmath>
#include <string>
#include <string_view>

namespace
{
	using namespace ImGuiFullscreen;
	using FullscreenUI::DrawIntListSetting;
	using FullscreenUI::DrawIntRangeSetting;
	using FullscreenUI::DrawToggleSetting;
	using FullscreenUI::GetEditingSettingsInterface;
	using FullscreenUI::GetEffectiveBoolSetting;
	using FullscreenUI::IsEditingGameSettings;
	using FullscreenUI::SetSettingsChanged;

	// The same section name serves three stores: the layer being edited, the base layer that holds
	// the profile address pattern, and the secrets store where the token is looked up.
	constexpr const char* SECTION = "Achievements";
	// The braces mark where GetAchievementsProfileURL puts the encoded name. It finds them by text
	// search, so this is not a fmt pattern. A "ProfileURL" value in the base layer replaces it.
	constexpr const char* DEFAULT_PROFILE_URL = "https://retroachievements.org/user/{}";

	constexpr const char* ICON_USER = "\uF007";
	constexpr const char* ICON_WARNING = "\uF071";
	constexpr const char* ICON_CHECK = "\uF00C";
	constexpr const char* ICON_CROSS = "\uF00D";
	constexpr const char* ICON_MUSIC = "\uF001";

	// The order matters: the page passes 2 as the default for notifications and 8 for overlays,
	// which counted from zero are "Top Right" and "Bottom Right". Both position rows share this
	// table, so reordering it shifts both.
	constexpr const char* s_positions[] = {"Top Left", "Top Center", "Top Right", "Center Left", "Center", "Center Right",
		"Bottom Left", "Bottom Center", "Bottom Right"};
	constexpr size_t POSITION_COUNT = std::size(s_positions);

	const char* TR(const char* text)
	{
		return Host::TranslateToCString("FullscreenUI", text);
	}

	// The label is translated here and the icon is not, so callers pass the untranslated text.
	// DrawSoundRow relies on this for its row title and its selector title.
	std::string Title(const char* icon, const char* label)
	{
		return fmt::format("{} {}", icon, TR(label));
	}

	// A token's presence is all the page asks of the secrets store; its value never leaves it.
	bool IsLoggedIn()
	{
		// Held until the return, so that fetching the layer and looking into it happen under one
		// lock. A null layer counts as logged out.
		auto lock = Host::GetSecretsSettingsLock();
		const SettingsInterface* secrets = Host::Internal::GetSecretsSettingsLayer();
		return secrets && secrets->ContainsValue(SECTION, "Token");
	}

	// Leading decimal digits as seconds; anything that does not start with a digit, or does not fit,
	// is the epoch.
	time_t ParseLoginTimestamp(std::string_view text)
	{
		u64 value = 0;
		// from_chars skips no blanks and takes no sign for an unsigned type, so " 12" and "-5"
		// both fail and give 0, while "170x" stops at the x and gives 170. The end of the match is
		// deliberately not checked.
		const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
		// Digits too many for 64 bits are reported through ec. The second test catches numbers
		// that fit u64 but not time_t, which the cast below would otherwise turn into a different
		// time.
		if (ec != std::errc() || value > static_cast<u64>(std::numeric_limits<time_t>::max()))
			return 0;
		return static_cast<time_t>(value);
	}

	void DrawAccountSection(SettingsInterface* bsi)
	{
		MenuHeading(TR("Account"));
		const std::string username = bsi->GetStringValue(SECTION, "Username", "");

		if (!IsLoggedIn())
		{
			MenuButton(Title(ICON_USER, "Not Logged In").c_str(), nullptr, false);
			if (MenuButton(Title("\uF084", "Login").c_str(), TR("Logs in to RetroAchievements.")))
			{
				FullscreenUI::Internal::RequestAchievementsLogin(0);
				QueueResetFocus(FocusResetType::PopupOpened);
			}
			// The rows below describe a logged-in user, so without a token only the disabled
			// status row and the login row are drawn.
			return;
		}

		// The token and the name live in different stores, so a token can be present with no name.
		// The row then shows a placeholder, and the press handler below tests username itself, not
		// this text.
		const std::string display_name = username.empty() ? std::string(TR("Unknown")) : username;
		std::string badge_path;
		{
			// The lock covers only the copying of the path into a local string. The texture lookup
			// and the drawing then work on that copy without holding up the achievements code.
			const auto lock = Achievements::GetLock();
			badge_path = Achievements::GetLoggedInUserBadgePath();
		}
		const time_t generated = ParseLoginTimestamp(bsi->GetStringValue(SECTION, "LoginTimestamp", "0"));
		// The pattern comes from the translation and is known only while running, so fmt's
		// compile-time check has to be bypassed with fmt::runtime. A translation must keep the
		// single placeholder.
		const std::string summary =
			fmt::format(fmt::runtime(TR("Login token generated on {}")), FullscreenUI::TimeToPrintableString(generated));

		bool pressed;
		// A null texture, whether there is no path or the cache has nothing to give, leads to the
		// plain row with the user icon. Both branches set pressed, so the row acts the same with
		// or without a badge.
		GSTexture* badge = badge_path.empty() ? nullptr : GetCachedTextureAsync(badge_path);
		if (badge)
		{
			// Rounded up to whole pixels: a scaled side of 53.3 becomes 54.
			const float side = std::ceil(LayoutScale(40.0f));
			pressed = MenuImageButton(display_name.c_str(), summary.c_str(), badge->GetNativeHandle(), ImVec2(side, side), true,
				MENU_BUTTON_HEIGHT, ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f));
		}
		else
		{
			pressed = MenuButton(fmt::format("{} {}", ICON_USER, display_name).c_str(), summary.c_str());
		}
		if (pressed && !username.empty())
			FullscreenUI::ExitFullscreenAndOpenURL(FullscreenUI::GetAchievementsProfileURL(username));

		if (MenuButton(Title("\uF2F5", "Logout").c_str(), TR("Logs out of RetroAchievements.")))
			Host::RunOnCPUThread([]() { Achievements::Logout(); }, false);
	}

	void DrawGameInfoSection()
	{
		MenuHeading(TR("Game Info"));
		if (!Achievements::HasActiveGame())
		{
			ActiveButton(Title("\uF05E", "Game not loaded or no RetroAchievements available.").c_str(), false, false,
				MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font);
			return;
		}

		// Held to the end of the function, because the presence string below is used by reference
		// and must not change while its row is built.
		const auto lock = Achievements::GetLock();
		// Information, not buttons: drawn in the normal text colour although disabled.
		ImGui::PushStyleColor(ImGuiCol_TextDisabled, ImGui::GetStyle().Colors[ImGuiCol_Text]);
		// Formatted in two steps so that the title enters as an argument each time. Braces in a
		// game's title are therefore printed as they are and never read as placeholders.
		const std::string game = fmt::format("\uF02E {}",
			fmt::format(fmt::runtime(TR("Game: {0} ({1})")), Achievements::GetGameID(), Achievements::GetGameTitle()));
		ActiveButton(game.c_str(), false, false, MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font);
		const std::string& presence = Achievements::GetRichPresenceString();
		const std::string presence_row =
			presence.empty() ? Title("\uF279", "Rich presence inactive or unsupported.") : fmt::format("\uF279{}", presence);
		ActiveButton(presence_row.c_str(), false, false, MENU_BUTTON_HEIGHT_NO_SUMMARY, g_large_font);
		// Matches the push above. The early return for no active game comes before the push, so
		// the style stack stays balanced on both paths.
		ImGui::PopStyleColor();
	}

	// Hardcore mode starts only with a reset: a running game that the service tracks asks for one.
	void ConfirmHardcoreReset()
	{
		if (!VMManager::HasValidVM())
			return;
		{
			// Both questions are asked under one lock, so they concern the same game. The scope
			// ends before the dialog is opened.
			const auto lock = Achievements::GetLock();
			if (!Achievements::HasActiveGame() || !Achievements::HasAchievementsOrLeaderboards())
				return;
		}
		OpenConfirmMessageDialog(
			TR("Reset System"),
			TR("Hardcore mode will not be enabled until the system is reset. Do you want to reset the system now?"),
			[](bool confirmed)
			{
				// The answer comes after this function has returned, and the machine may have been
				// shut down by then, so it is checked again.
				if (confirmed && VMManager::HasValidVM())
					FullscreenUI::RequestReset();
			},
			true, fmt::format("{} Yes", ICON_CHECK), fmt::format("{} No", ICON_CROSS));
	}

	// The layer the dialogs' callbacks write, fetched again under the settings lock: null when the game
	// whose settings were shown is no longer being edited.
	SettingsInterface* CallbackLayer(bool game)
	{
		// The caller must hold the settings lock and keep it for as long as it uses the result.
		// With game false the layer is returned without the check below.
		SettingsInterface* si = GetEditingSettingsInterface(game);
		return (game && !IsEditingGameSettings(si)) ? nullptr : si;
	}

	void PreviewSound(bool game, const std::string& key, const std::string& default_path)
	{
		std::string path;
		{
			auto lock = Host::GetSettingsLock();
			const SettingsInterface* si = CallbackLayer(game);
			// With no layer left to read, the default sound is played. The path is copied out, so
			// playback and the toast run after the lock is released.
			path = si ? si->GetStringValue(SECTION, key.c_str(), default_path.c_str()) : default_path;
		}
		if (Common::PlaySoundAsync(path.c_str()))
			return;
		ShowToast(ICON_WARNING,
			path.empty() ? std::string(TR("No file selected."))
						 : fmt::format(fmt::runtime(TR("Failed to preview sound:\n{}")), path),
			10.0f);
	}

	void ResetSound(bool game, const std::string& key)
	{
		bool reset = false;
		{
			auto lock = Host::GetSettingsLock();
			SettingsInterface* si = CallbackLayer(game);
			if (si && si->ContainsValue(SECTION, key.c_str()))
			{
				// The key is removed and not overwritten with the default path. Later reads then
				// fall back to the default given by the caller, and a second reset finds nothing
				// to delete.
				si->DeleteValue(SECTION, key.c_str());
				SetSettingsChanged(si);
				reset = true;
			}
		}
		if (reset)
			ShowToast("\uF058", TR("Sound reset to default."), 10.0f);
		else
			ShowToast("\uF05A", TR("Sound is already using default."), 10.0f);
	}

	void SelectSoundFile(bool game, const std::string& key, const std::string& selector_title)
	{
		OpenFileSelector(
			selector_title, false,
			[game, key](const std::string& path)
			{
				// An empty path means that nothing was chosen: the stored sound is left alone, but
				// the selector is still closed below.
				if (!path.empty())
				{
					auto lock = Host::GetSettingsLock();
					if (SettingsInterface* si = CallbackLayer(game))
					{
						si->SetStringValue(SECTION, key.c_str(), path.c_str());
						SetSettingsChanged(si);
					}
				}
				CloseFileSelector();
			},
			FullscreenUI::GetAudioFileFilters());
	}

	// One notification sound: the file in use as the summary, and a choice of picking another, hearing
	// it, or going back to the one that comes with the program.
	void DrawSoundRow(
		SettingsInterface* bsi, const char* title, const char* key, const char* default_file, const char* selector_title)
	{
		const std::string default_path = Path::Combine(EmuFolders::Resources, default_file);
		const std::string summary = bsi->GetStringValue(SECTION, key, default_path.c_str());
		const std::string row_title = Title(ICON_MUSIC, title);
		if (!MenuButton(row_title.c_str(), summary.c_str()))
			return;

		// The order of these entries is tied to the case numbers in the callback below: 0 selects,
		// 1 previews, 2 resets. Change both together.
		ChoiceDialogOptions options = {
			{Title("\uF15B", "Select File"), false},
			{Title("\uF028", "Preview"), false},
			{Title("\uF2F9", "Reset to Default"), false},
		};
		// The callback outlives this call, so it owns copies of its strings and keeps only whether
		// game settings were edited, not the bsi pointer. The helpers fetch the layer anew from
		// that flag.
		OpenChoiceDialog(row_title, false, std::move(options),
			[game = IsEditingGameSettings(bsi), key = std::string(key), selector = Title("\uF07C", selector_title), default_path](
				s32 index, const std::string&, bool)
			{
				switch (index)
				{
					case 0: SelectSoundFile(game, key, selector); break;
					case 1: PreviewSound(game, key, default_path); break;
					case 2: ResetSound(game, key); break;
					default: break;
				}
				CloseChoiceDialog();
			});
	}
} // namespace

std::string FullscreenUI::GetAchievementsProfileURL(std::string_view username)
{
	// Anything but the address's unreserved characters is percent-encoded, so that a name cannot
	// reach outside the path segment it is put in.
	std::string encoded;
	for (const char c : username)
	{
		// Plain char may be signed, and a byte above 0x7F would then format as a negative number.
		// As unsigned, the UTF-8 bytes of "é" become %C3%A9, and "a b/c" becomes "a%20b%2Fc".
		const unsigned char u = static_cast<unsigned char>(c);
		if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_' || u == '.' ||
			u == '~')
			encoded.push_back(c);
		else
			encoded += fmt::format("%{:02X}", u);
	}
	const std::string pattern =
		Host::Internal::GetBaseSettingsLayer()->GetStringValue(SECTION, "ProfileURL", DEFAULT_PROFILE_URL);
	// A plain search keeps a configured pattern with stray braces from making fmt throw. Only the
	// first "{}" is replaced, and a pattern without one is returned unchanged, without the name.
	const size_t at = pattern.find("{}");
	if (at == std::string::npos)
		return pattern;
	// The 2 skips the length of "{}". With the default pattern, the name "Al B" gives an address
	// ending in "user/Al%20B".
	return pattern.substr(0, at) + encoded + pattern.substr(at + 2);
}

void FullscreenUI::DrawAchievementsSettingsPage()
{
	SettingsInterface* bsi = GetEditingSettingsInterface();
	// Paired with EndMenuButtons at the bottom; the function has no return in between, and a new
	// one would have to close the menu first.
	BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

	// The login and the running game are not per-game settings, so these two sections are left out
	// when a game's settings are edited.
	if (!IsEditingGameSettings(bsi))
	{
		DrawAccountSection(bsi);
		DrawGameInfoSection();
	}

	MenuHeading(TR("Settings"));
	const bool enable_changed = DrawToggleSetting(bsi, Title("\uF091", "Enable Achievements").c_str(),
		TR("When enabled and logged in, WEXLO will scan for achievements on startup."), SECTION, "Enabled", false);
	// Read after the toggle is drawn, so a change made in this frame already enables or disables
	// the rows below.
	const bool enabled = bsi->GetBoolValue(SECTION, "Enabled", false);
	const bool hardcore_changed = DrawToggleSetting(bsi, Title("\u23B5", "Enable Hardcore Mode").c_str(),
		TR("\"Challenge\" mode for achievements, including leaderboard tracking. Disables save state, cheats, and slowdown functions."),
		SECTION, "ChallengeMode", false, enabled);
	DrawToggleSetting(bsi, Title("\uF06E", "Enable Spectator Mode").c_str(),
		TR("When enabled, WEXLO will assume all achievements are locked and not send any unlock notifications to the server."),
		SECTION, "SpectatorMode", false, enabled);
	DrawToggleSetting(bsi, Title("\uF023", "Enable Encore Mode").c_str(),
		TR("When enabled, each session will behave as if no achievements have been unlocked."), SECTION, "EncoreMode", false,
		enabled);
	DrawToggleSetting(bsi, Title("\uF5A2", "Test Unofficial Achievements").c_str(),
		TR("When enabled, WEXLO will list achievements from unofficial sets. These achievements are not tracked by RetroAchievements."),
		SECTION, "UnofficialTestMode", false, enabled);

	// Either toggle can complete the pair: hardcore may have been stored earlier and take effect
	// only when achievements are switched on. Switching either one off fails the later tests, so
	// no prompt appears.
	if ((enable_changed || hardcore_changed) && enabled && bsi->GetBoolValue(SECTION, "ChallengeMode", false))
		ConfirmHardcoreReset();

	MenuHeading(TR("Notifications"));
	DrawToggleSetting(bsi, Title("\uF0F3", "Show Achievement Notifications").c_str(),
		TR("Displays popup messages on events such as achievement unlocks and leaderboard submissions."), SECTION,
		"Notifications", true, enabled);
	DrawToggleSetting(bsi, Title("\uF0CB", "Show Leaderboard Notifications").c_str(),
		TR("Displays popup messages when starting, submitting, or failing a leaderboard challenge."), SECTION,
		"LeaderboardNotifications", true, enabled);
	DrawToggleSetting(bsi, Title("\uF025", "Enable Sound Effects").c_str(),
		TR("Plays sound effects for events such as achievement unlocks and leaderboard submissions."), SECTION, "SoundEffects",
		true, enabled);

	// These two flags decide whether the rows below are drawn at all, and each also enables its
	// own duration row. With only leaderboard notifications on, the unlock duration is shown but
	// disabled.
	const bool notifications = enabled && GetEffectiveBoolSetting(bsi, SECTION, "Notifications", true);
	const bool leaderboard_notifications = enabled && GetEffectiveBoolSetting(bsi, SECTION, "LeaderboardNotifications", true);
	if (notifications || leaderboard_notifications)
	{
		DrawIntListSetting(bsi, Title("\uF0F3", "Notification Position").c_str(),
			TR("Determines where achievement/leaderboard notification popups are positioned on the screen."), SECTION,
			"NotificationPosition", 2, s_positions, POSITION_COUNT, true, 0, enabled);
		DrawIntRangeSetting(bsi, Title("\uF017", "Unlock Notification Duration").c_str(),
			TR("Determines the display duration for achievement unlock popups."), SECTION, "NotificationsDuration", 5, 3, 30,
			"%d seconds", notifications);
		DrawIntRangeSetting(bsi, Title("\uF017", "Leaderboard Notification Duration").c_str(),
			TR("Determines the display duration for leaderboard popups."), SECTION, "LeaderboardsDuration", 10, 3, 30,
			"%d seconds", leaderboard_notifications);
	}

	MenuHeading(TR("Overlay Settings"));
	DrawToggleSetting(bsi, Title("\u237D", "Enable In-Game Overlays").c_str(),
		TR("Shows icons in the screen when a challenge/primed achievement is active."), SECTION, "Overlays", true, enabled);
	DrawToggleSetting(bsi, Title("\u237D", "Enable In-Game Leaderboard Overlays").c_str(),
		TR("Shows icons in the screen when leaderboard tracking is active."), SECTION, "LBOverlays", true, enabled);
	DrawIntListSetting(bsi, Title("\uF037", "Overlay Position").c_str(),
		TR("Determines where achievement/leaderboard overlays are positioned on the screen."), SECTION, "OverlayPosition", 8,
		s_positions, POSITION_COUNT, true, 0, enabled);

	MenuHeading(TR("Sound Effects"));
	// Unlike the rows above, the sound rows do not depend on enabled, so sounds can be chosen and
	// previewed while achievements are off.
	DrawSoundRow(bsi, "Notification Sound", "InfoSoundName", "sounds/achievements/message.wav", "Select Notification Sound");
	DrawSoundRow(
		bsi, "Achievement Unlock Sound", "UnlockSoundName", "sounds/achievements/unlock.wav", "Select Achievement Unlock Sound");
	DrawSoundRow(bsi, "Leaderboard Submit Sound", "LBSubmitSoundName", "sounds/achievements/lbsubmit.wav",
		"Select Leaderboard Submit Sound");

	EndMenuButtons();
}
