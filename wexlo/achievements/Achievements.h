// The achievements module: one achievements client with its downloader, created and destroyed as the
// settings ask, fed the guest's memory every frame, its progress kept in save states, and the badge
// images it shows cached on disk. The VM manager, the save-state code and the full-screen UI reach it.
#pragma once

#include "common/Types.h"
#include "wexlo/config/Config.h"

#include <mutex>
#include <span>
#include <string>

class Error;
class SaveStateBase;

namespace Achievements
{
	// The module's recursive lock, already locked. Callers that read several of the queries below
	// together hold it; the queries themselves read without it.
	std::unique_lock<std::recursive_mutex> GetLock();

	// A client exists.
	bool IsActive();
	bool IsHardcoreModeActive();
	bool HasActiveGame();
	u32 GetGameID();
	bool HasAchievements();
	bool HasLeaderboards();
	bool HasRichPresence();
	bool HasAchievementsOrLeaderboards();
	const std::string& GetGameTitle();
	const std::string& GetRichPresenceString();
	const std::string& GetGameIconURL();

	// Makes the client: false only when it cannot be made. Called from UpdateSettings alone.
	bool Initialize();
	// Brings the module in line with EmuConfig.Achievements, `old` being the options before.
	void UpdateSettings(const WexloConfig::AchievementsOptions& old);
	// Destroys the client once its requests have finished; always true.
	bool Shutdown(bool allow_cancel);

	// Once per video frame on the CPU thread: the downloader's completions, one client frame, and
	// rich presence at most once a second.
	void FrameUpdate();
	// A VM reset: the client forgets the progress it made in the runtime.
	void ResetClient();
	void GameChanged(u32 disc_crc, u32 crc);

	// The save state's achievements record: exactly the client's serialised progress. Empty or
	// unreadable bytes reset the client's runtime.
	void LoadState(std::span<const u8> data);
	void SaveState(SaveStateBase& writer);

	// Plays the user's sound `name` when it is a file, else the resource `default_path`; nothing
	// unless `enabled` and the sound effects are both on.
	void PlayAchievementSound(bool enabled, const std::string& name, const std::string& default_path);

	// Hardcore mode: chosen from the options at a boot or reset (true when that changed it), and
	// switched off whenever achievements cannot work or the user asks. The confirmation that asks to
	// switch it off before `action`.
	bool ResetHardcoreMode(bool at_boot);
	void DisableHardcoreMode();
	bool ConfirmSystemReset();
	std::string GetHardcoreModeDisableTitle();
	std::string GetHardcoreModeDisableText(const char* action);

	// Logs in with a password and waits for the answer; the token it gets goes to the secrets layer,
	// the user name and time to the base layer. Without a client a temporary one makes the request.
	bool Login(const char* username, const char* password, Error* error);
	// Logs out and forgets the stored user, time and token.
	void Logout();

	// The VM was paused or resumed.
	void OnVMPaused(bool paused);

	// The logged-in user's name, owned by the client; null without a client or a user.
	const char* GetLoggedInUserName();
	// The cached picture of the logged-in user, fetched when it is not on disk yet; empty without a
	// user.
	std::string GetLoggedInUserBadgePath();

	// The in-game indicators of challenges, progress and leaderboard trackers, and the pause menu's
	// panel of active challenges; on the GS thread inside the full-screen UI's frame.
	void DrawGameOverlays();
	void DrawPauseMenuOverlays();
	// The two full-screen windows of the running game's achievements and leaderboards: made ready as the
	// full-screen UI switches to them (false when the client gives no list: the window is not opened),
	// then drawn once a frame on the GS thread.
	bool PrepareAchievementsWindow();
	bool PrepareLeaderboardsWindow();
	void DrawAchievementsWindow();
	void DrawLeaderboardsWindow();
	// Back to the leaderboards list: the ranking and its pictures forgotten, a fetch under way aborted.
	void CloseLeaderboard();
	// Forgets the windows' lists and leaves them for the main window: the game, the user or hardcore
	// mode changed. On the GS thread.
	void ClearUIState();

	namespace Internal
	{
		// What the module asks of the VM manager above it: whether a VM runs, the executable it booted
		// and the disc's. The manager's record installs them as the program starts; without them the
		// module sees no VM.
		struct VMQueries
		{
			bool (*has_valid_vm)();
			bool (*has_booted_elf)();
			const std::string& (*current_elf)();
			u32 (*current_crc)();
			std::string (*disc_elf)();
			u32 (*disc_crc)();
		};
		// Null goes back to the answers without a VM manager. The table must outlive its use.
		void SetVMQueries(const VMQueries* queries);
		const VMQueries& GetVMQueries();
		// The VM manager's rich presence on the outside presence service, told when the module's rich
		// presence changes; the manager's presence unit installs it where it is linked (null: none).
		using RichPresenceUpdate = void (*)(bool new_session);
		void SetRichPresenceUpdate(RichPresenceUpdate update);
		RichPresenceUpdate GetRichPresenceUpdate();
	} // namespace Internal
} // namespace Achievements
