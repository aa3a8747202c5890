// The achievements client as the VM manager and the full-screen UI reach it. No client exists in
// this library yet: there is nothing to tell, and nobody is logged in.
#pragma once

#include "common/Types.h"
#include "wexlo/config/Config.h"

#include <mutex>
#include <span>
#include <string>

class SaveStateBase;

namespace Achievements
{
	// The client's lock; the queries of the running game's state below are made under it.
	std::unique_lock<std::recursive_mutex> GetLock();
	// The running game changed: the client identifies it with the service (none here).
	void GameChanged(u32 disc_crc, u32 crc);
	// The game the client identified: none here, so no icon, title or rich presence.
	bool HasActiveGame();
	bool HasAchievementsOrLeaderboards();
	bool HasRichPresence();
	const std::string& GetGameIconURL();
	const std::string& GetGameTitle();
	const std::string& GetRichPresenceString();

	// Hardcore mode: never active while no client runs. Re-evaluating reports whether it changed;
	// a system reset is always allowed and there is no client runtime to reset.
	bool IsHardcoreModeActive();
	bool ResetHardcoreMode(bool booting);
	void DisableHardcoreMode();
	bool ConfirmSystemReset();
	void ResetClient();

	// The VM was paused or resumed.
	void OnVMPaused(bool paused);
	// A frame ran (the client's per-frame processing), and the achievements options changed
	// (wexlo/MachineUnits.cpp: without a client there is nothing to process or restart).
	void FrameUpdate();
	void UpdateSettings(const WexloConfig::AchievementsOptions& old_config);

	// The logged-in user's name, owned by the client; null without a client or a user.
	const char* GetLoggedInUserName();
	// The path of the logged-in user's badge image; empty without a user. Nothing is requested then.
	std::string GetLoggedInUserBadgePath();

	// Whether a client runs (none here).
	bool IsActive();
	// The client's progress in a save state: written at the state's cursor, and restored from the
	// bytes of the state's entry (empty: none, the client's runtime is reset). Without a client
	// nothing is written or read.
	void SaveState(SaveStateBase& state);
	void LoadState(std::span<const u8> data);
	// The in-game indicators and the two full-screen windows of the running game's achievements and
	// leaderboards. Without a client there is nothing to draw.
	void DrawGameOverlays();
	void DrawAchievementsWindow();
	void DrawLeaderboardsWindow();
} // namespace Achievements
