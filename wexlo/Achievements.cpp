/*
 * Answers every call as if no achievements client existed: queries return false, null or an empty
 * string, notifications do nothing, and only the lock is real.
 */
#include "wexlo/Achievements.h"

namespace
{
	// Recursive, so a thread that already holds the lock can call GetLock again without
	// deadlocking.
	std::recursive_mutex s_client_mutex;
	// The string getters return references, which need an object that outlives the call; they all
	// share this one.
	const std::string s_empty;
} // namespace

std::unique_lock<std::recursive_mutex> Achievements::GetLock()
{
	// The lock is moved out to the caller and held until the returned object is destroyed, so a
	// discarded result unlocks at once.
	return std::unique_lock<std::recursive_mutex>(s_client_mutex);
}

void Achievements::GameChanged(u32, u32) {}

bool Achievements::HasActiveGame()
{
	return false;
}

bool Achievements::HasAchievementsOrLeaderboards()
{
	return false;
}

bool Achievements::HasRichPresence()
{
	return false;
}

const std::string& Achievements::GetGameIconURL()
{
	return s_empty;
}

const std::string& Achievements::GetGameTitle()
{
	return s_empty;
}

const std::string& Achievements::GetRichPresenceString()
{
	return s_empty;
}

bool Achievements::IsHardcoreModeActive()
{
	return false;
}

bool Achievements::ResetHardcoreMode(bool)
{
	return false;
}

void Achievements::DisableHardcoreMode() {}

bool Achievements::ConfirmSystemReset()
{
	return true;
}

void Achievements::ResetClient() {}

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

void Achievements::SaveState(SaveStateBase&) {}
void Achievements::LoadState(std::span<const u8>) {}

void Achievements::DrawGameOverlays() {}
void Achievements::DrawAchievementsWindow() {}
void Achievements::DrawLeaderboardsWindow() {}
