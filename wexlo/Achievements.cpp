#include "wexlo/Achievements.h"

void Achievements::OnVMPaused(bool) {}

// Without a client there is no user record to ask, and so no user.
const char* Achievements::GetLoggedInUserName()
{
	return nullptr;
}

// Nobody is logged in without a client: no badge, and nothing to download.
std::string Achievements::GetLoggedInUserBadgePath()
{
	return std::string();
}

bool Achievements::IsActive()
{
	return false;
}

void Achievements::DrawGameOverlays() {}
void Achievements::DrawAchievementsWindow() {}
void Achievements::DrawLeaderboardsWindow() {}
