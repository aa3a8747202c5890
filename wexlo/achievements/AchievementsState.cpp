// The achievements module's state that the rest of the library queries (whether a client runs, the
// loaded game, hardcore mode) with the module's lock, kept apart from the client's units so that the
// units below them (patches, the VM's pause, the full-screen UI's frame) can ask without them; and the
// calls that need nothing of the client: the VM's pause, which changes nothing here. The in-game
// indicators live here too, so that the overlays that draw them need nothing of the client either.
#include "wexlo/achievements/Achievements.h"
#include "wexlo/achievements/AchievementsState.h"

#include <atomic>
#include <type_traits>

namespace Achievements::Internal
{
	// Initialised as a constant and with nothing to destroy, so that the module can be locked until the
	// process ends; nothing of it is left on the heap when the library is unloaded.
	static_assert(std::is_trivially_destructible_v<std::recursive_mutex>);
	namespace
	{
		std::recursive_mutex s_achievements_lock_storage;
	}
	std::recursive_mutex& s_achievements_lock = s_achievements_lock_storage;
	rc_client_t* s_rc_client = nullptr;
	bool s_hardcore_active = false;
	u32 s_active_game_id = 0;
	std::string s_game_title;
	std::string s_game_icon_url;
	std::string s_rich_presence;
	bool s_has_achievements = false;
	bool s_has_leaderboards = false;
	bool s_has_rich_presence = false;
	u32 s_game_generation = 0;

	std::vector<AchievementChallengeIndicator> s_challenge_indicators;
	std::optional<AchievementProgressIndicator> s_progress_indicator;
	std::vector<LeaderboardTrackerIndicator> s_tracker_indicators;

	namespace
	{
		std::atomic<ClockFunction> s_clock{nullptr};
		std::atomic<const WindowEntries*> s_window_entries{nullptr};
	} // namespace
} // namespace Achievements::Internal

using namespace Achievements::Internal;

std::unique_lock<std::recursive_mutex> Achievements::GetLock()
{
	return std::unique_lock<std::recursive_mutex>(s_achievements_lock);
}

bool Achievements::IsActive()
{
	return s_rc_client != nullptr;
}

bool Achievements::IsHardcoreModeActive()
{
	return s_hardcore_active;
}

bool Achievements::HasActiveGame()
{
	return s_active_game_id != 0;
}

u32 Achievements::GetGameID()
{
	return s_active_game_id;
}

bool Achievements::HasAchievements()
{
	return s_has_achievements;
}

bool Achievements::HasLeaderboards()
{
	return s_has_leaderboards;
}

bool Achievements::HasRichPresence()
{
	return s_has_rich_presence;
}

bool Achievements::HasAchievementsOrLeaderboards()
{
	return s_has_achievements || s_has_leaderboards;
}

const std::string& Achievements::GetGameTitle()
{
	return s_game_title;
}

const std::string& Achievements::GetRichPresenceString()
{
	return s_rich_presence;
}

const std::string& Achievements::GetGameIconURL()
{
	return s_game_icon_url;
}

bool Achievements::ConfirmSystemReset()
{
	return true;
}

void Achievements::OnVMPaused(bool) {}

void Achievements::Internal::InstallWindowEntries(const WindowEntries* entries)
{
	s_window_entries.store(entries, std::memory_order_release);
}

bool Achievements::PrepareAchievementsWindow()
{
	const WindowEntries* entries = s_window_entries.load(std::memory_order_acquire);
	return entries && entries->prepare_achievements();
}

bool Achievements::PrepareLeaderboardsWindow()
{
	const WindowEntries* entries = s_window_entries.load(std::memory_order_acquire);
	return entries && entries->prepare_leaderboards();
}

void Achievements::DrawAchievementsWindow()
{
	if (const WindowEntries* entries = s_window_entries.load(std::memory_order_acquire))
		entries->draw_achievements();
}

void Achievements::DrawLeaderboardsWindow()
{
	if (const WindowEntries* entries = s_window_entries.load(std::memory_order_acquire))
		entries->draw_leaderboards();
}

void Achievements::ClearUIState()
{
	if (const WindowEntries* entries = s_window_entries.load(std::memory_order_acquire))
		entries->clear_ui_state();
}

void Achievements::Internal::SetClock(ClockFunction clock)
{
	s_clock.store(clock, std::memory_order_release);
}

Common::Timer::Value Achievements::Internal::Now()
{
	const ClockFunction clock = s_clock.load(std::memory_order_acquire);
	return clock ? clock() : Common::Timer::GetCurrentValue();
}

double Achievements::Internal::SecondsSince(const Common::Timer& timer)
{
	const Common::Timer::Value now = Now();
	return now > timer.GetStartValue() ? Common::Timer::ConvertValueToSeconds(now - timer.GetStartValue()) : 0.0;
}
