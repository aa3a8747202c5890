// The achievements client as the VM manager and the full-screen UI reach it. No client exists in
// this library yet: there is nothing to tell, and nobody is logged in.
#pragma once

#include <string>

namespace Achievements
{
	// The VM was paused or resumed.
	void OnVMPaused(bool paused);

	// The logged-in user's name, owned by the client; null without a client or a user.
	const char* GetLoggedInUserName();
	// The path of the logged-in user's badge image; empty without a user. Nothing is requested then.
	std::string GetLoggedInUserBadgePath();

	// Whether a client runs (none here).
	bool IsActive();
	// The in-game indicators and the two full-screen windows of the running game's achievements and
	// leaderboards. Without a client there is nothing to draw.
	void DrawGameOverlays();
	void DrawAchievementsWindow();
	void DrawLeaderboardsWindow();
} // namespace Achievements
