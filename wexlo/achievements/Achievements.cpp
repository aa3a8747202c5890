/*
 * Runs an rc_client for the VM: it identifies the running game by an MD5 of its executable, logs
 * the user in, loads the game's achievement data and feeds the client with frames, memory reads
 * and save-state progress. The client's requests go out through ClientServerCall, and their
 * replies come back as completions while the downloader is polled in FrameUpdate or waited for, so
 * the login and game-load callbacks change the shared state from inside those calls. Initialize
 * creates the client and Shutdown destroys it; in between, a null s_rc_client is the sign that
 * achievements are not running. Entry points that take the module lock call one another, so the
 * lock has to be one that a thread can take again while holding it.
 */
#include "wexlo/achievements/Achievements.h"
#include "wexlo/achievements/AchievementsInternal.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/HostSys.h"
#include "common/MD5Digest.h"
#include "common/Path.h"
#include "common/SettingsInterface.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/elf/Elf.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/ImGui/UIEntries.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/SaveState.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>

#include <unistd.h>

std::string Achievements::Internal::s_game_icon_path;
rc_client_user_game_summary_t Achievements::Internal::s_user_summary = {};

namespace
{
	// Questions about the VM go through this table of functions, so the code here needs no VM
	// manager header.
	const Achievements::Internal::VMQueries& VM()
	{
		return Achievements::Internal::GetVMQueries();
	}
	using namespace Achievements::Internal;

	// Lives and dies with s_rc_client, which keeps a raw pointer to it as its user data: it must
	// be destroyed after the client, never before.
	std::unique_ptr<HTTPDownloader> s_downloader;

	// The identity that IdentifyGame last accepted, 0 for none. Meeting the same value again skips
	// reading and hashing the executable.
	u32 s_identified_crc = 0;
	// 32 lower-case hex digits, or empty when no executable was hashed. It outlives ClearGameInfo,
	// so that a login that finishes later can load the game from it.
	std::string s_game_hash;
	// Set only while a token login is on its way; a password login keeps its handle in
	// LoginRequest instead.
	rc_client_async_handle_t* s_pending_login = nullptr;
	rc_client_async_handle_t* s_pending_game_load = nullptr;
	std::string s_badge_cache_dir;

	// When the rich presence text was last fetched; FrameUpdate uses it to fetch at most about
	// once a second.
	Common::Timer::Value s_rich_presence_poll = 0;

	constexpr float kOSDErrorDuration = 20.0f;
	constexpr size_t kUrlBufferSize = 256;
	// 64 MiB. Only this much of an executable goes into its hash.
	constexpr u32 kHashedBytesLimit = 0x4000000;
	constexpr const char* kHardcoreIcon = "\u23B5";

	const WexloConfig::AchievementsOptions& Options()
	{
		return EmuConfig.Achievements;
	}

	void ReportError(std::string_view text)
	{
		Log::WriteFmtArgs(LOGLEVEL_INFO, Color_StrongRed, "Achievements error: {}", fmt::make_format_args(text));
		Host::AddOSDMessage(std::string(text), kOSDErrorDuration);
	}

	// A short text of at most 255 characters, as the on-screen message takes it.
	class ShortText
	{
	public:
		// Writes after what is already there. format_to_n stops at the room that is left and
		// result.out points just past the last character written, so a text that is too long is
		// cut and m_length never goes above 255. No terminating zero is written, so the text is
		// read through View and not as a C string.
		template <typename... T>
		void Append(fmt::format_string<T...> format, T&&... args)
		{
			const auto result =
				fmt::format_to_n(m_text + m_length, sizeof(m_text) - 1 - m_length, format, std::forward<T>(args)...);
			m_length = static_cast<size_t>(result.out - m_text);
		}
		std::string_view View() const { return std::string_view(m_text, m_length); }

	private:
		// Left uninitialised; only the first m_length characters mean anything.
		char m_text[256];
		size_t m_length = 0;
	};

	template <typename... T>
	void ReportFmtError(fmt::format_string<T...> format, T&&... args)
	{
		ShortText text;
		text.Append(format, std::forward<T>(args)...);
		ReportError(text.View());
	}

	// Puts the library's own text and number for the error behind the caller's words. Both share
	// one ShortText, so very long words from the caller crowd the error out rather than overrun
	// the buffer.
	template <typename... T>
	void ReportRCError(int err, fmt::format_string<T...> format, T&&... args)
	{
		ShortText text;
		text.Append(format, std::forward<T>(args)...);
		text.Append(": {} ({})", rc_error_str(err), err);
		ReportError(text.View());
	}

	// Also run after a settings change, so a moved cache folder is picked up. A folder that cannot
	// be created is reported but does not stop the achievements from working.
	void EnsureCacheDirectoriesExist()
	{
		s_badge_cache_dir = Path::Combine(EmuFolders::Cache, "achievement_images");
		if (!FileSystem::DirectoryExists(s_badge_cache_dir.c_str()) &&
			!FileSystem::CreateDirectoryPath(s_badge_cache_dir.c_str(), false))
		{
			ReportFmtError("Failed to create cache directory '{}'", s_badge_cache_dir);
		}
	}

	// A position 1 to 9 is a cell of a 3 x 3 grid read row by row; pop-ups in the bottom row stack
	// upwards. Anything else, 0 included, is the bottom right.
	void ApplyNotificationPosition()
	{
		// Position 7 gives index 6: column 0, row 2, so the left edge at height 0.85, stacking
		// upwards. Position 0 becomes 255 in a u8, fails the test below and falls back to cell 8,
		// the bottom right.
		const u8 index = static_cast<u8>(Options().NotificationPosition - 1);
		const u8 cell = index < 9 ? index : 8;
		static constexpr float kColumn[3] = {0.0f, 0.5f, 1.0f};
		static constexpr float kRow[3] = {0.15f, 0.5f, 0.85f};
		FullscreenUI::Kit::SetNotificationPosition(kColumn[cell % 3], kRow[cell / 3], cell / 3 == 2 ? -1.0f : 1.0f);
	}

	void ClientMessageCallback(const char* message, const rc_client_t*)
	{
		Console.WriteLn("Achievements: %s", message);
	}

	// On success both outputs are set and the client holds the downloader as its user data, where
	// ClientServerCall finds it. On failure the downloader is left empty and the client pointer
	// untouched, so a caller that passed a null client still has a null one.
	bool CreateClient(rc_client_t** client, std::unique_ptr<HTTPDownloader>* http, const std::string& host)
	{
		*http = HTTPDownloader::Create(Host::GetHTTPUserAgent());
		if (!*http)
		{
			Host::ReportErrorAsync("Achievements Error", "Failed to create HTTPDownloader, cannot use achievements");
			return false;
		}
		(*http)->SetTimeout(60.0f);
		(*http)->SetMaxActiveRequests(10);

		rc_client_t* new_client =
			rc_client_create(Achievements::Internal::ClientReadMemory, Achievements::Internal::ClientServerCall);
		if (!new_client)
		{
			Host::ReportErrorAsync("Achievements Error", "rc_client_create() failed, cannot use achievements");
			http->reset();
			return false;
		}
		rc_client_enable_logging(new_client, RC_CLIENT_LOG_LEVEL_INFO, ClientMessageCallback);
		rc_client_set_userdata(new_client, http->get());
		if (!host.empty())
		{
			Console.WriteLn("Achievements: Using custom host %s", host.c_str());
			rc_client_set_host(new_client, host.c_str());
		}
		*client = new_client;
		return true;
	}

	// Open full-screen windows are left and their lists forgotten, on the GS thread.
	void PostClearUIState()
	{
		if (ZADA::IsOpen())
			ZADA::RunOnGSThread([] { Achievements::ClearUIState(); });
	}

	// Logging the client out, as every login begins by doing, ends its login and game load on their
	// way without calling back and frees their handles: they are given up here while still good.
	void AbortPendingRequests()
	{
		if (s_pending_login)
		{
			rc_client_abort_async(s_rc_client, s_pending_login);
			s_pending_login = nullptr;
		}
		if (s_pending_game_load)
		{
			rc_client_abort_async(s_rc_client, s_pending_game_load);
			s_pending_game_load = nullptr;
		}
	}

	// Needs a live client. The hash and the identified CRC are deliberately kept, since
	// BeginLoadGame calls this first and then loads by that hash; Shutdown clears the two itself.
	void ClearGameInfo()
	{
		PostClearUIState();
		if (s_pending_game_load)
		{
			// Without the abort, the reply for the earlier game could still arrive and fill in the
			// fields cleared below.
			rc_client_abort_async(s_rc_client, s_pending_game_load);
			s_pending_game_load = nullptr;
		}
		s_game_generation++;
		rc_client_unload_game(s_rc_client);
		s_tracker_indicators.clear();
		s_challenge_indicators.clear();
		s_progress_indicator.reset();
		s_active_game_id = 0;
		s_game_title.clear();
		s_game_icon_path.clear();
		s_game_icon_url.clear();
		s_rich_presence.clear();
		s_has_achievements = false;
		s_has_leaderboards = false;
		s_has_rich_presence = false;
		s_user_summary = {};
		Host::OnAchievementsRefreshed();
	}

	// Hardcore mode starts off at every initialisation and is chosen again only by a reset.
	void DisplayHardcoreDeferredMessage()
	{
		// The conditions are tested when the GS thread gets to this, not when it is posted, so a
		// VM that has closed or a hardcore mode switched on in the meantime drops the message.
		ZADA::RunOnGSThread(
			[]
			{
				if (VM().has_valid_vm() && EmuConfig.Achievements.ChallengeMode && !s_hardcore_active &&
					ImGuiManager::InitializeFullscreenUI())
				{
					Host::AddIconOSDMessage("hardcore_on_reset", kHardcoreIcon,
						TranslateString("Hardcore mode will be enabled on system reset."), 10.0f);
				}
			});
	}

	// The one place that changes the mode while the client runs; it does nothing if the mode is
	// already the one asked for. The notice needs a valid VM and either an active game or
	// force_display_message.
	void SetHardcoreMode(bool enabled, bool force_display_message)
	{
		if (enabled == s_hardcore_active)
			return;
		s_hardcore_active = enabled;
		if (VM().has_valid_vm() && (force_display_message || Achievements::HasActiveGame()))
		{
			ZADA::RunOnGSThread(
				[enabled]
				{
					if (!ImGuiManager::InitializeFullscreenUI())
						return;
					Host::AddIconOSDMessage("hardcore_status", kHardcoreIcon,
						enabled ? TranslateString("Hardcore mode is now enabled.")
								: TranslateString("Hardcore mode is now disabled."),
						5.0f);
				});
		}
		// The client is switched before the summary is fetched, because what counts as unlocked
		// depends on the mode.
		rc_client_set_hardcore_enabled(s_rc_client, enabled);
		if (Achievements::HasActiveGame())
		{
			rc_client_get_user_game_summary(s_rc_client, &s_user_summary);
			DisplayAchievementSummary();
		}
		// Open windows show what the old mode counted.
		PostClearUIState();
		Host::OnAchievementsHardcoreModeChanged(enabled);
	}

	// Ends every load that was not aborted. The game's fields are filled only on full success; an
	// unknown game, a failed load or missing game info leaves them as ClearGameInfo left them and
	// turns hardcore mode off.
	void ClientLoadGameCallback(int result, const char* error_message, rc_client_t* client, void*)
	{
		// The handle is spent once this runs. It is cleared ahead of all the returns below, so
		// that nobody aborts it afterwards.
		s_pending_game_load = nullptr;
		if (result == RC_LOGIN_REQUIRED)
			return;
		if (result == RC_NO_GAME_LOADED)
		{
			// A game the service does not know is an ordinary outcome, so it goes to the console
			// only; other failures are also shown on screen.
			Console.WriteLn(Color_StrongYellow, "Achievements: Unknown game '%s', disabling achievements.", s_game_hash.c_str());
			Achievements::DisableHardcoreMode();
			return;
		}
		if (result != RC_OK)
		{
			ReportFmtError("Loading game failed: {}", error_message ? error_message : "");
			Achievements::DisableHardcoreMode();
			return;
		}

		const rc_client_game_t* game = rc_client_get_game_info(client);
		if (!game)
		{
			ReportError("rc_client_get_game_info() returned NULL");
			Achievements::DisableHardcoreMode();
			return;
		}

		// Kept in locals until the hardcore mode is settled: SetHardcoreMode below runs while the
		// fields still describe no game, and passing true makes its notice appear all the same.
		const bool has_achievements = rc_client_has_achievements(client) != 0;
		const bool has_leaderboards = rc_client_has_leaderboards(client) != 0;
		// Hardcore needs something to be strict about.
		if (!has_achievements && !has_leaderboards && s_hardcore_active)
			SetHardcoreMode(false, true);
		// Initialize and SetHardcoreMode set the flag and the client's mode together, so the two
		// must agree here.
		pxAssertMsg(s_hardcore_active == (rc_client_get_hardcore_enabled(client) != 0), "Hardcore status mismatch");

		s_active_game_id = game->id;
		s_game_title = game->title ? game->title : "";
		s_has_achievements = has_achievements;
		s_has_leaderboards = has_leaderboards;
		s_has_rich_presence = rc_client_has_rich_presence(client) != 0;
		s_game_icon_path.clear();
		s_game_icon_url.clear();
		char url[kUrlBufferSize];
		if (rc_client_game_get_image_url(game, url, sizeof(url)) == RC_OK)
			s_game_icon_url = url;
		ZADA::RunOnGSThread([] { ImGuiManager::InitializeFullscreenUI(); });

		// The badge name comes from the service and ends up in a file name, so it is cleaned
		// first. The icon path is set even while the image is still downloading; DownloadImage has
		// the cached texture dropped once the file is there.
		const std::string name = Achievements::Internal::SafeImageName(game->badge_name ? game->badge_name : "");
		if (!name.empty())
		{
			s_game_icon_path = Path::Combine(s_badge_cache_dir, fmt::format("game_{}.png", name));
			if (!s_game_icon_url.empty() && !FileSystem::FileExists(s_game_icon_path.c_str()))
				Achievements::Internal::DownloadImage(s_game_icon_url, s_game_icon_path);
		}

		rc_client_get_user_game_summary(client, &s_user_summary);
		DisplayAchievementSummary();
		Host::OnAchievementsRefreshed();
	}

	// Drops the earlier game, then asks for the one that s_game_hash names. With an empty hash
	// nothing is requested and hardcore mode is turned off. The result arrives later, in
	// ClientLoadGameCallback.
	void BeginLoadGame()
	{
		ClearGameInfo();
		if (!s_game_hash.empty())
		{
			s_pending_game_load = rc_client_begin_load_game(s_rc_client, s_game_hash.c_str(), ClientLoadGameCallback, nullptr);
			return;
		}
		if (s_identified_crc != 0)
		{
			Host::AddKeyedOSDMessage("retroachievements_disc_read_failed",
				TranslateString("Failed to read executable from disc. Achievements disabled."), kOSDErrorDuration);
		}
		Achievements::DisableHardcoreMode();
	}

	// The name part of an executable path: after the last backslash, up to a version suffix ";1".
	std::string_view ExecutableName(std::string_view path)
	{
		// "cdrom0:\MAIN.ELF;1" has its backslash at 7 and its semicolon at 16, so the 8 characters
		// from 8 on, "MAIN.ELF", are returned. A semicolon before the last backslash belongs to a
		// folder and is ignored. A path that ends in a backslash gives an empty name.
		const size_t backslash = path.rfind('\\');
		const size_t start = backslash == std::string_view::npos ? 0 : backslash + 1;
		size_t end = path.rfind(';');
		if (end == std::string_view::npos || (backslash != std::string_view::npos && end < backslash))
			end = path.size();
		return path.substr(start, end - start);
	}

	// The hash is the MD5 of the executable's name followed by its contents. The name is part of
	// it, so any change in how ExecutableName cuts the path changes the hashes and games are no
	// longer recognised. An empty result means that there was no name or the file could not be
	// read.
	std::string HashExecutable(const std::string& path)
	{
		const std::string_view name = ExecutableName(path);
		if (name.empty())
			return std::string();

		ElfObject elf;
		Error error;
		if (!cdvdLoadElf(&elf, path, false, &error))
		{
			Log::WriteFmtArgs(LOGLEVEL_INFO, Color_StrongRed, "Achievements: Failed to read ELF '{}' on disc: {}",
				fmt::make_format_args(path, error.GetDescription()));
			return std::string();
		}

		const std::vector<u8>& data = elf.GetData();
		// The limit also keeps the count within a u32: a 70 MiB executable is hashed over its
		// first 64 MiB, a smaller one over its whole length.
		const u32 hashed = static_cast<u32>(std::min<size_t>(data.size(), kHashedBytesLimit));
		MD5Digest digest;
		digest.Update(name.data(), static_cast<u32>(name.size()));
		if (hashed > 0)
			digest.Update(data.data(), hashed);
		u8 bytes[16];
		digest.Final(bytes);
		std::string hash;
		for (const u8 byte : bytes)
			hash += fmt::format("{:02x}", byte);
		const size_t size = data.size();
		Log::WriteFmtArgs(LOGLEVEL_INFO, Color_Default, "Hash for '{}' ({} bytes, {} bytes hashed): {}",
			fmt::make_format_args(name, size, hashed, hash));
		return hash;
	}

	void IdentifyGame(u32 disc_crc, u32 crc)
	{
		// Before the executable has booted, the disc stands in for it: its CRC and its ELF are
		// used instead of the current ones.
		const bool booted = VM().has_booted_elf();
		const u32 identity = booted ? crc : disc_crc;
		if (identity == s_identified_crc)
			return;

		// The second, slower test. Another CRC with the same executable hash is still the same
		// game, so the loaded game stays and its progress is not disturbed.
		const std::string hash = HashExecutable(booted ? VM().current_elf() : VM().disc_elf());
		if (hash == s_game_hash)
			return;
		s_identified_crc = identity;
		s_game_hash = hash;

		// A load on its way implies a user, or a login that will bring one.
		pxAssertMsg(
			!s_pending_game_load || rc_client_get_user_info(s_rc_client) || s_pending_login, "Logged in with load game request");
		// A login still on its way is enough to begin the load; it need not have finished.
		if (rc_client_get_user_info(s_rc_client) || s_pending_login)
		{
			BeginLoadGame();
		}
		else
		{
			// The hash is already stored, so a later login can begin the load without reading the
			// disc again.
			Console.WriteLn(Color_StrongYellow, "Achievements: Skipping load game because we're not logged in.");
			Achievements::DisableHardcoreMode();
		}
	}

	void ClientLoginWithTokenCallback(int result, const char* error_message, rc_client_t* client, void*)
	{
		s_pending_login = nullptr;
		if (result != RC_OK)
		{
			ReportFmtError("Login failed: {}", error_message ? error_message : "");
			Host::OnAchievementsLoginRequested(1);
			return;
		}
		ShowLoginSuccess(client);
		// Loads by the hash that IdentifyGame stored before or during the login. If a load is
		// already on its way, BeginLoadGame aborts it and starts afresh.
		if (VM().has_valid_vm())
			BeginLoadGame();
	}

	// Moves a login token kept in the base layer into the secrets layer. Without a secrets layer the
	// token stays where it is: deleting it would lose the login.
	void MoveTokenToSecretsLayer(const std::string& token)
	{
		{
			// The inner block lets this lock go before the settings lock is taken, so the two are
			// not held together here.
			auto secrets_lock = Host::GetSecretsSettingsLock();
			SettingsInterface* secrets = Host::Internal::GetSecretsSettingsLayer();
			if (!secrets)
			{
				Console.Warning("Achievements: No secrets settings store, the login token stays in the base settings.");
				return;
			}
			secrets->SetStringValue("Achievements", "Token", token.c_str());
			if (!secrets->Save())
			{
				Console.Warning("Achievements: Failed to save the login token in the secrets settings.");
				return;
			}
		}
		// Reached only once the secrets layer has been saved with the token. Deleting the base
		// copy any earlier could leave the token in neither place after a failed save.
		auto settings_lock = Host::GetSettingsLock();
		SettingsInterface* base = Host::Internal::GetBaseSettingsLayer();
		base->DeleteValue("Achievements", "Token");
		base->Save();
	}
} // namespace

bool Achievements::Initialize()
{
	EnsureCacheDirectoriesExist();

	const std::string username = Host::GetBaseStringSettingValue("Achievements", "Username");
	const std::string host = Host::GetBaseStringSettingValue("Achievements", "Host");
	const std::string base_token = Host::GetBaseStringSettingValue("Achievements", "Token");
	if (!base_token.empty())
		MoveTokenToSecretsLayer(base_token);
	// Read after the move, so that a token that has just changed layers is the one found.
	const std::string token = Host::GetStringSettingValue("Achievements", "Token");

	auto lock = GetLock();
	pxAssertMsg(Options().Enabled, "Achievements are enabled");
	pxAssertMsg(!s_rc_client && !s_downloader, "No client and downloader");

	// A failure leaves s_rc_client null, which the other entry points take to mean that
	// achievements are off.
	if (!CreateClient(&s_rc_client, &s_downloader, host))
		return false;

	s_hardcore_active = false;
	rc_client_set_event_handler(s_rc_client, ClientEventHandler);
	rc_client_set_hardcore_enabled(s_rc_client, 0);
	rc_client_set_encore_mode_enabled(s_rc_client, Options().EncoreMode);
	rc_client_set_unofficial_enabled(s_rc_client, Options().UnofficialTestMode);
	rc_client_set_spectator_mode_enabled(s_rc_client, Options().SpectatorMode);

	// Comes before the login on purpose: with no user yet, IdentifyGame only stores the hash, and
	// ClientLoginWithTokenCallback begins the load once the login succeeds.
	if (VM().has_valid_vm())
		IdentifyGame(VM().disc_crc(), VM().current_crc());

	if (!username.empty() && !token.empty())
	{
		Console.WriteLn("Achievements: Attempting login with user '%s'...", username.c_str());
		s_pending_login =
			rc_client_begin_login_with_token(s_rc_client, username.c_str(), token.c_str(), ClientLoginWithTokenCallback, nullptr);
	}

	if (VM().has_valid_vm() && (rc_client_get_user_info(s_rc_client) || s_pending_login) && Options().ChallengeMode)
		DisplayHardcoreDeferredMessage();

	ApplyNotificationPosition();
	return true;
}

// Expects the new values to be in EmuConfig already and old_config to hold the earlier ones.
// Switching achievements off or on ends in a plain Shutdown or Initialize, as Initialize reads the
// options anyway.
void Achievements::UpdateSettings(const WexloConfig::AchievementsOptions& old_config)
{
	// Shutdown, Initialize and DisableHardcoreMode take this lock again further down.
	auto lock = GetLock();
	const WexloConfig::AchievementsOptions& config = Options();
	if (!config.Enabled)
	{
		Shutdown(false);
		return;
	}
	if (!s_rc_client)
	{
		Initialize();
		return;
	}

	// Switching hardcore off takes effect at once. Switching it on during a game only announces
	// it, and ResetHardcoreMode makes the change at the next reset.
	if (config.ChallengeMode != old_config.ChallengeMode)
	{
		if (!config.ChallengeMode && s_hardcore_active)
			DisableHardcoreMode();
		else if (config.ChallengeMode && !s_hardcore_active && HasActiveGame())
			DisplayHardcoreDeferredMessage();
	}

	// With a game loaded, these options are applied by starting the whole client anew, which
	// identifies and loads the game again under them. Without a game they are simply set on the
	// running client.
	if (config.EncoreMode != old_config.EncoreMode || config.SpectatorMode != old_config.SpectatorMode ||
		config.UnofficialTestMode != old_config.UnofficialTestMode)
	{
		if (HasActiveGame())
		{
			Shutdown(false);
			Initialize();
			return;
		}
		if (config.EncoreMode != old_config.EncoreMode)
			rc_client_set_encore_mode_enabled(s_rc_client, config.EncoreMode);
		if (config.SpectatorMode != old_config.SpectatorMode)
			rc_client_set_spectator_mode_enabled(s_rc_client, config.SpectatorMode);
		if (config.UnofficialTestMode != old_config.UnofficialTestMode)
			rc_client_set_unofficial_enabled(s_rc_client, config.UnofficialTestMode);
	}

	if (config.NotificationPosition != old_config.NotificationPosition)
		ApplyNotificationPosition();

	EnsureCacheDirectoriesExist();
}

// The argument is not used and the result is always true; calling it with no client does nothing.
bool Achievements::Shutdown(bool)
{
	if (!s_rc_client)
		return true;

	auto lock = GetLock();
	pxAssertMsg(s_rc_client && s_downloader, "Has client and downloader");
	// Goes first because SetHardcoreMode still needs the live client.
	if (s_hardcore_active)
		DisableHardcoreMode();
	ClearGameInfo();
	s_identified_crc = 0;
	s_game_hash.clear();
	// Given up before the wait below, so that a reply arriving during it does not call back into
	// the login or game-load code.
	AbortPendingRequests();
	s_hardcore_active = false;
	// Outstanding requests hold callbacks into the client, so they must be finished before it is
	// destroyed. The downloader goes last, as the client points to it.
	s_downloader->WaitForAllRequests();
	rc_client_destroy(s_rc_client);
	s_rc_client = nullptr;
	s_downloader.reset();
	return true;
}

void Achievements::FrameUpdate()
{
	if (!s_rc_client)
		return;

	auto lock = GetLock();
	s_downloader->PollRequests();
	// A completion above may have shut the client down.
	if (!s_rc_client)
		return;
	// do_frame tests the achievements against the game's memory; idle only keeps the client's
	// periodic work going while no game executable runs.
	if (VM().has_booted_elf())
		rc_client_do_frame(s_rc_client);
	else
		rc_client_idle(s_rc_client);

	if (!s_has_rich_presence)
		return;
	// A poll at 10.0 s makes a call at 10.4 s return here and one at 11.0 s go on. If the clock
	// reads earlier than the last poll, the text is fetched at once rather than held back by a
	// meaningless difference.
	const Common::Timer::Value now = Now();
	if (now >= s_rich_presence_poll && Common::Timer::ConvertValueToSeconds(now - s_rich_presence_poll) < 1.0)
		return;
	s_rich_presence_poll = now;

	char buffer[256] = {};
	rc_client_get_rich_presence_message(s_rc_client, buffer, sizeof(buffer));
	if (s_rich_presence == buffer)
		return;
	s_rich_presence = buffer;
	Log::WriteFmtArgs(LOGLEVEL_INFO, Color_StrongGreen, "Rich presence updated: {}", fmt::make_format_args(s_rich_presence));
	Host::OnAchievementsRefreshed();

	// The update function is called with this hold on the lock released. The client may change or
	// go meanwhile, so nothing after this point may use it.
	lock.unlock();
	if (const Internal::RichPresenceUpdate update = Internal::GetRichPresenceUpdate())
		update(false);
	lock.lock();
}

void Achievements::ResetClient()
{
	auto lock = GetLock();
	if (!s_rc_client)
		return;
	Console.WriteLn("Achievements: Reset client");
	rc_client_reset(s_rc_client);
}

void Achievements::GameChanged(u32 disc_crc, u32 crc)
{
	auto lock = GetLock();
	if (!s_rc_client)
		return;
	IdentifyGame(disc_crc, crc);
}

void Achievements::SaveState(SaveStateBase& writer)
{
	auto lock = GetLock();
	if (!s_rc_client)
		return;
	const size_t size = rc_client_progress_size(s_rc_client);
	if (size == 0)
		return;
	// The block is reserved, filled and only then committed: if serialising fails, the return
	// below leaves it uncommitted and no half-written progress counts as part of the state.
	writer.PrepBlock(static_cast<int>(size));
	if (!writer.IsOkay())
		return;
	const int result = rc_client_serialize_progress_sized(s_rc_client, writer.GetBlockPtr(), size);
	if (result != RC_OK)
	{
		Console.Warning("Failed to serialize cheevos state (%d)", result);
		return;
	}
	writer.CommitBlock(static_cast<int>(size));
}

// Brings the client in step with a loaded save state: the right game first, then its progress.
// Empty data and data that the client refuses both end in a reset, so progress from before the
// load is not carried on.
void Achievements::LoadState(std::span<const u8> data)
{
	auto lock = GetLock();
	if (!s_rc_client)
		return;

	// Progress only fits the game it was saved from, so the game is identified first. This may
	// begin a new load, which the wait below sees through.
	IdentifyGame(VM().disc_crc(), VM().current_crc());

	if (s_downloader->HasAnyRequests())
	{
		ZADA::RunOnGSThread([] { ImGuiManager::InitializeFullscreenUI(); });
		FullscreenUI::Kit::OpenProgressDialog(
			"achievements_loading", TranslateString("Downloading achievements data..."), 0, 0, 0);
		// Blocks until the completions have run, the game load among them. One of them may have
		// shut the client down, hence the second test for null.
		s_downloader->WaitForAllRequests();
		FullscreenUI::Kit::CloseProgressDialog("achievements_loading");
	}
	if (!s_rc_client)
		return;

	if (data.empty())
	{
		Console.Warning("State is missing cheevos data, resetting runtime");
		rc_client_reset(s_rc_client);
		return;
	}
	const int result = rc_client_deserialize_progress_sized(s_rc_client, data.data(), data.size());
	if (result != RC_OK)
	{
		Console.Warning("Failed to deserialize cheevos state (%d), resetting", result);
		rc_client_reset(s_rc_client);
	}
}

void Achievements::PlayAchievementSound(bool enabled, const std::string& name, const std::string& default_path)
{
	if (!enabled || !Options().SoundEffects)
		return;
	// The user's own sound counts only if the file exists; otherwise the default is used, which is
	// relative to the resources folder.
	const std::string path =
		!name.empty() && FileSystem::FileExists(name.c_str()) ? name : Path::Combine(EmuFolders::Resources, default_path);
	DevCon.WriteLn("Achievements: Playing sound '%s'", path.c_str());
	Common::PlaySoundAsync(path.c_str());
}

// Hardcore is wanted only with a user (or one on the way) and switched on only at a boot, or for a game
// that can use it.
bool Achievements::ResetHardcoreMode(bool at_boot)
{
	// Returns true only if the mode really changed.
	auto lock = GetLock();
	if (!s_rc_client)
		return false;
	const bool wanted =
		(rc_client_get_user_info(s_rc_client) || s_pending_login || s_pending_game_load) && Options().ChallengeMode;
	if (wanted == s_hardcore_active)
		return false;
	// Outside a boot, hardcore is not switched on for a game known to have nothing for it. A load
	// still on its way is given the benefit of the doubt: ClientLoadGameCallback turns the mode
	// off again if the game has neither achievements nor leaderboards. Switching off is never held
	// back.
	if (!at_boot && wanted && !s_pending_game_load && !HasAchievementsOrLeaderboards())
		return false;
	SetHardcoreMode(wanted, false);
	return true;
}

// Does nothing without a client or when the mode is already off, so error paths can call it
// without checking.
void Achievements::DisableHardcoreMode()
{
	auto lock = GetLock();
	if (!s_rc_client || !s_hardcore_active)
		return;
	SetHardcoreMode(false, true);
}

std::string Achievements::GetHardcoreModeDisableTitle()
{
	return TranslateString("Confirm Hardcore Mode");
}

std::string Achievements::GetHardcoreModeDisableText(const char* action)
{
	// The translated text is known only at run time, hence fmt::runtime. It names the action
	// twice: "Loading state" gives "Loading state cannot be performed..." and later "Loading state
	// will be cancelled...". Translations must keep the {0} marks.
	return fmt::format(fmt::runtime(TranslateString("{0} cannot be performed while hardcore mode is active. Do you want to "
													"disable hardcore mode? {0} will be cancelled if you select No.")),
		action);
}

namespace
{
	// A password login waited for by Login, on its stack.
	struct LoginRequest
	{
		const char* username;
		Error* error;
		// Null before the request begins and again after the callback has run.
		rc_client_async_handle_t* request;
		bool result;
		// Tells a callback that has already run from a request that was never created, as the
		// handle is null in both cases.
		bool done;
		std::string token;
		std::string user; // the name the service gave
	};

	// Writes into a LoginRequest on Login's stack, so Login must not return while the request can
	// still complete.
	void ClientLoginWithPasswordCallback(int result, const char* error_message, rc_client_t* client, void* userdata)
	{
		LoginRequest* login = static_cast<LoginRequest*>(userdata);
		login->request = nullptr;
		login->done = true;
		if (result != RC_OK)
		{
			const char* message = error_message ? error_message : "Unknown";
			Console.Error("Login failed: %s: %s", rc_error_str(result), message);
			Error::SetStringFmt(login->error, "{}: {}", rc_error_str(result), message);
			login->result = false;
			return;
		}

		// A success without a token is treated as a failure, since there would be nothing to store
		// for the next start.
		const rc_client_user_t* user = rc_client_get_user_info(client);
		if (!user || !user->token)
		{
			Console.Error("rc_client_get_user_info() returned NULL");
			Error::SetStringView(login->error, "rc_client_get_user_info() returned NULL");
			login->result = false;
			return;
		}

		// Stored by Login once it has let go of the module lock: the settings lock is taken under it
		// elsewhere (the settings window's achievements page), so it is never taken here. The success
		// is told only once the token is kept.
		login->result = true;
		login->token = user->token;
		login->user = user->username ? user->username : "";
	}

	// The token first: a login whose token could not be saved is reported and stores nothing, so that
	// no name is left behind with a token that is not there. The layer keeps the token it held before,
	// which is the one its file still holds.
	bool StoreLoginCredentials(const char* username, const std::string& token, Error* error)
	{
		{
			auto secrets_lock = Host::GetSecretsSettingsLock();
			if (SettingsInterface* secrets = Host::Internal::GetSecretsSettingsLayer())
			{
				std::string earlier;
				// Remembers whether there was a token at all, so that a failed save can restore
				// either the old value or its absence.
				const bool had_earlier = secrets->GetStringValue("Achievements", "Token", &earlier);
				secrets->SetStringValue("Achievements", "Token", token.c_str());
				Error save_error;
				if (!secrets->Save(&save_error))
				{
					if (had_earlier)
						secrets->SetStringValue("Achievements", "Token", earlier.c_str());
					else
						secrets->DeleteValue("Achievements", "Token");
					Console.Error("Achievements: Failed to save the login token: %s", save_error.GetDescription().c_str());
					Error::SetStringFmt(error, "Failed to save the login token: {}", save_error.GetDescription());
					return false;
				}
			}
			else
			{
				Console.Warning("Achievements: No secrets settings store, the login token is not kept.");
			}
		}
		Host::SetBaseStringSettingValue("Achievements", "Username", username);
		Host::SetBaseStringSettingValue("Achievements", "LoginTimestamp", fmt::format("{}", std::time(nullptr)).c_str());
		Host::CommitBaseSettingChanges();
		return true;
	}
} // namespace

// Blocks until the service has answered. With achievements running it logs in the module's client;
// otherwise it makes a client and downloader for this one login and drops them at the end, leaving
// only the stored credentials.
bool Achievements::Login(const char* username, const char* password, Error* error)
{
	const std::string host = Host::GetBaseStringSettingValue("Achievements", "Host");
	auto lock = GetLock();

	rc_client_t* client = s_rc_client;
	HTTPDownloader* http = s_downloader.get();
	std::unique_ptr<HTTPDownloader> temporary_http;
	const bool temporary = !client;
	if (temporary)
	{
		if (!CreateClient(&client, &temporary_http, host))
		{
			Error::SetStringView(error, "Failed to create client.");
			return false;
		}
		http = temporary_http.get();
	}

	if (!temporary)
	{
		// The login logs the client out first, which lets its game go.
		AbortPendingRequests();
		if (Achievements::HasActiveGame())
			ClearGameInfo();
	}
	LoginRequest login = {username, error, nullptr, false, false, {}, {}};
	login.request = rc_client_begin_login_with_password(client, username, password, ClientLoginWithPasswordCallback, &login);
	// A null handle alone is no proof of failure: the callback may have run inside the call above
	// and set its own error, which must not be overwritten.
	if (!login.request && !login.done)
		Error::SetStringView(error, "Failed to create login request.");
	else
		http->WaitForAllRequests();

	if (temporary)
		http->WaitForAllRequests();
	lock.unlock();
	if (login.result)
		login.result = StoreLoginCredentials(username, login.token, error);
	lock.lock();

	// The module's client may have gone, or been made anew and logged in by token, while the lock was
	// let go: only a client still holding this login is told or logged out.
	rc_client_t* const live = temporary ? client : s_rc_client;
	const rc_client_user_t* const holder = live ? rc_client_get_user_info(live) : nullptr;
	// Compares the name the service gave at this login, not the one typed, as the two may be spelt
	// differently. After a failed login it is empty, so neither branch below is taken.
	const bool ours = holder && !login.user.empty() && holder->username && login.user == holder->username;
	if (ours && login.result)
	{
		ShowLoginSuccess(live);
		if (!temporary && VM().has_valid_vm())
			BeginLoadGame();
	}
	else if (ours && !temporary)
	{
		// A login that could not be kept is not left standing in the module's client either.
		Console.WriteLn("Achievements: Logging out the login that could not be kept.");
		rc_client_logout(live);
	}
	// Must happen while temporary_http still exists, because the client points to it. The
	// downloader itself goes when the function returns.
	if (temporary)
		rc_client_destroy(client);
	return login.result;
}

void Achievements::Logout()
{
	{
		// The block ends the hold on the module lock before any settings are touched. The
		// credentials below are removed even when no client is running.
		auto lock = GetLock();
		if (s_rc_client)
		{
			// The game is let go while its client is still logged in, before the pending requests
			// are aborted and the user is logged out.
			if (HasActiveGame())
				ClearGameInfo();
			Console.WriteLn("Achievements: Logging out...");
			AbortPendingRequests();
			rc_client_logout(s_rc_client);
		}
	}
	Console.WriteLn("Achievements: Clearing credentials...");
	Host::RemoveBaseSettingValue("Achievements", "Username");
	Host::RemoveBaseSettingValue("Achievements", "LoginTimestamp");
	// A token left in the base layer (no secrets store, or a move that failed) goes as well.
	Host::RemoveBaseSettingValue("Achievements", "Token");
	Host::CommitBaseSettingChanges();
	auto secrets_lock = Host::GetSecretsSettingsLock();
	if (SettingsInterface* secrets = Host::Internal::GetSecretsSettingsLayer())
	{
		secrets->DeleteValue("Achievements", "Token");
		secrets->Save();
	}
}

const char* Achievements::GetLoggedInUserName()
{
	// The name belongs to the client's user record and is good only as long as that login lasts.
	// Null means no client or no user.
	const rc_client_user_t* user = s_rc_client ? rc_client_get_user_info(s_rc_client) : nullptr;
	return user ? user->username : nullptr;
}

// Returns where the picture belongs, even if it is still being fetched; a missing file starts its
// download here. The path is empty without a user or a usable name.
std::string Achievements::GetLoggedInUserBadgePath()
{
	auto lock = GetLock();
	const rc_client_user_t* user = s_rc_client ? rc_client_get_user_info(s_rc_client) : nullptr;
	if (!user || !user->username)
		return std::string();
	std::string path = Internal::GetUserBadgePath(user->username);
	if (!path.empty() && !FileSystem::FileExists(path.c_str()))
	{
		char url[kUrlBufferSize];
		const int result = rc_client_user_get_image_url(user, url, sizeof(url));
		if (result != RC_OK)
			ReportRCError(result, "rc_client_user_get_image_url() failed");
		else
			Internal::DownloadImage(url, path);
	}
	return path;
}

// The client sees main memory from 0 and the scratchpad right above it. A read that starts in main
// memory and runs on past its end takes the rest from the scratchpad: the scratchpad does not follow
// main memory inside the EE memory block.
u32 Achievements::Internal::ClientReadMemory(u32 address, u8* buffer, u32 num_bytes, rc_client_t*)
{
	const u32 ram_size = Ps2MemSize::ExposedRam;
	// Added up in 64 bits so that the sum cannot wrap: 4 bytes at 0xFFFFFFFF would come to 3 in 32
	// bits and pass. The 0 returned means that no bytes were read.
	if (static_cast<u64>(address) + num_bytes > static_cast<u64>(ram_size) + Ps2MemSize::Scratch || !eeMem)
	{
		DevCon.WriteLn("[Achievements] Ignoring out of bounds memory peek of %u bytes at %08X.", num_bytes, address);
		return 0;
	}

	const u8* ram = eeMem->Main;
	const u8* scratchpad = eeMem->Scratch;
	// A read of 4 bytes at the last byte of main memory takes 1 byte from there and the other 3
	// from the start of the scratchpad.
	if (address < ram_size && address + num_bytes > ram_size)
	{
		const u32 in_ram = ram_size - address;
		std::memcpy(buffer, ram + address, in_ram);
		std::memcpy(buffer + in_ram, scratchpad, num_bytes - in_ram);
		return num_bytes;
	}

	// Past the split case a read lies wholly in one memory. Addresses from ram_size up become
	// offsets into the scratchpad, so ram_size itself is its byte 0.
	const u8* source = address < ram_size ? ram + address : scratchpad + (address - ram_size);
	// The common sizes get copies of fixed length, which compilers turn into single loads and
	// stores. memcpy is used rather than a pointer cast because the address need not be aligned.
	switch (num_bytes)
	{
		case 1: *buffer = *source; break;
		case 2:
		{
			u16 value;
			std::memcpy(&value, source, sizeof(value));
			std::memcpy(buffer, &value, sizeof(value));
			break;
		}
		case 4:
		{
			u32 value;
			std::memcpy(&value, source, sizeof(value));
			std::memcpy(buffer, &value, sizeof(value));
			break;
		}
		case 8:
		{
			u64 value;
			std::memcpy(&value, source, sizeof(value));
			std::memcpy(buffer, &value, sizeof(value));
			break;
		}
		default: std::memcpy(buffer, source, num_bytes); break;
	}
	return num_bytes;
}

// Adapts the downloader's completion to the client's callback. The response body points into the
// downloaded data, so it is valid only during the callback.
HTTPDownloader::Request_Callback Achievements::Internal::ServerResponseCompletion(
	rc_client_server_callback_t callback, void* callback_data)
{
	return [callback, callback_data](s32 status_code, const std::string&, HTTPDownloader::Request_Data data)
	{
		rc_client_server_response_t response;
		response.body = reinterpret_cast<const char*>(data.data());
		response.body_length = data.size();
		// A positive code is the server's own answer and is passed on, errors such as 404
		// included. Of the rest, a timeout is marked as worth trying again and anything else as a
		// failure on this side.
		if (status_code > 0)
			response.http_status_code = status_code;
		else if (status_code == HTTPDownloader::HTTP_STATUS_TIMEOUT)
			response.http_status_code = RC_API_SERVER_RESPONSE_RETRYABLE_CLIENT_ERROR;
		else
			response.http_status_code = RC_API_SERVER_RESPONSE_CLIENT_ERROR;
		callback(&response, callback_data);
	};
}

void Achievements::Internal::ClientServerCall(
	const rc_api_request_t* request, rc_client_server_callback_t callback, void* callback_data, rc_client_t* client)
{
	// Taken from the client rather than from s_downloader, because the temporary client in Login
	// has a downloader of its own.
	HTTPDownloader* http = static_cast<HTTPDownloader*>(rc_client_get_userdata(client));
	if (request->post_data)
		http->CreatePostRequest(request->url, request->post_data, ServerResponseCompletion(callback, callback_data));
	else
		http->CreateRequest(request->url, ServerResponseCompletion(callback, callback_data));
}

const std::string& Achievements::Internal::GetBadgeCacheDirectory()
{
	return s_badge_cache_dir;
}

// Turns a name from the service into one that stays inside the cache folder. An empty result means
// that there is no usable image, and the callers then skip it.
std::string Achievements::Internal::SafeImageName(std::string_view name)
{
	std::string safe = Path::SanitizeFileName(name, true);
	// A zero character would end the path early wherever it is passed as a C string. It is removed
	// before the test below, so that two dots with a zero between them are still recognised as
	// "..".
	safe.erase(std::remove(safe.begin(), safe.end(), '\0'), safe.end());
	if (safe == "." || safe == "..")
		return std::string();
	return safe;
}

// Locked and unlocked pictures are separate files: badge 12345 gives "achievement_12345.png" when
// unlocked and "achievement_12345_lock.png" in any other state. The returned path may name a file
// that is still downloading.
std::string Achievements::Internal::GetAchievementBadgePath(const rc_client_achievement_t* achievement, int state)
{
	const std::string name = SafeImageName(achievement->badge_name);
	if (name.empty())
		return std::string();
	const bool unlocked = state == RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED;
	std::string path = Path::Combine(s_badge_cache_dir, fmt::format("achievement_{}{}.png", name, unlocked ? "" : "_lock"));
	if (!FileSystem::FileExists(path.c_str()))
	{
		char url[kUrlBufferSize];
		const int result = rc_client_achievement_get_image_url(achievement, state, url, sizeof(url));
		if (result != RC_OK)
			ReportRCError(
				result, "rc_client_achievement_get_image_url() for {} failed", achievement->title ? achievement->title : "");
		else
			DownloadImage(url, path);
	}
	return path;
}

std::string Achievements::Internal::GetSubsetBadgePath(const rc_client_subset_t* subset)
{
	const std::string name = SafeImageName(subset->badge_name);
	if (name.empty())
		return std::string();
	std::string path = Path::Combine(s_badge_cache_dir, fmt::format("subset_{}.png", name));
	if (!FileSystem::FileExists(path.c_str()))
	{
		char url[kUrlBufferSize];
		// The image address is asked for through a game record that is empty except for the
		// subset's badge name.
		rc_client_game_t record = {};
		record.badge_name = subset->badge_name;
		if (rc_client_game_get_image_url(&record, url, sizeof(url)) == RC_OK)
			DownloadImage(url, path);
	}
	return path;
}

// Only builds the path; the download is left to GetLoggedInUserBadgePath, which has the user
// record needed for the address.
std::string Achievements::Internal::GetUserBadgePath(std::string_view username)
{
	const std::string name = SafeImageName(username);
	if (name.empty())
		return std::string();
	return Path::Combine(s_badge_cache_dir, fmt::format("user_{}.png", name));
}

// Written beside its final name and renamed over it: an image cut short by a full disk would
// otherwise stay in the cache for good, as a file that exists is never fetched again.
void Achievements::Internal::DownloadImage(std::string url, std::string path)
{
	// Returns at once and needs a live s_downloader. The file is written by the completion, when
	// the requests are next polled or waited for.
	s_downloader->CreateRequest(std::move(url),
		[path = std::move(path)](s32 status_code, const std::string&, HTTPDownloader::Request_Data data)
		{
			// Nothing is written on a failure, so the file stays missing and a later request for
			// the image tries again.
			if (status_code != HTTPDownloader::HTTP_STATUS_OK)
				return;
			// A name of its own for each download: two downloads of one image may be written at once.
			static std::atomic<u32> s_next_part{0};
			// For "a.png" in process 1234 the first name is "a.png.1234-0.part". The process id
			// keeps apart two processes that share the cache, the counter two downloads within
			// one. Staying in the same folder lets the rename put the finished file in place in
			// one step.
			const std::string temp_path =
				fmt::format("{}.{}-{}.part", path, static_cast<long>(::getpid()), s_next_part.fetch_add(1));
			if (!FileSystem::WriteBinaryFile(temp_path.c_str(), data.data(), data.size()) ||
				!FileSystem::RenamePath(temp_path.c_str(), path.c_str()))
			{
				FileSystem::DeleteFilePath(temp_path.c_str());
				Console.Error("Failed to write badge image to '%s'", path.c_str());
				return;
			}
			// The file has only now appeared or changed, so whatever was cached for this path must
			// be looked up again.
			FullscreenUI::Kit::InvalidateCachedTexture(path);
		});
}

// Lets completions run without advancing the client by a frame; it does nothing while there is no
// downloader.
void Achievements::Internal::PollDownloader()
{
	if (s_downloader)
		s_downloader->PollRequests();
}

std::string Achievements::Internal::TranslateString(std::string_view text)
{
	return Host::TranslateToString("Achievements", text);
}
