// The achievements module's state that its queries read (wexlo/AchievementsState.cpp), written under
// the module's lock by the client's units; with the in-game indicators that the client's events make
// and the overlays draw, and the clock both read.
#pragma once

#include "common/Timer.h"
#include "common/Types.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct rc_client_t rc_client_t;
typedef struct rc_client_achievement_t rc_client_achievement_t;

namespace Achievements
{
	// An achievement whose challenge is under way; its badge is the unlocked one. The timer restarts
	// when the item is shown or hidden: it fades in while active and out once hidden.
	struct AchievementChallengeIndicator
	{
		const rc_client_achievement_t* achievement;
		std::string badge_path;
		Common::Timer time;
		bool active;
	};

	// The achievement whose progress the client measures.
	struct AchievementProgressIndicator
	{
		const rc_client_achievement_t* achievement;
		std::string badge_path;
		Common::Timer time;
		bool active;
	};

	// A leaderboard attempt's running time, score or value.
	struct LeaderboardTrackerIndicator
	{
		u32 tracker_id;
		std::string text;
		Common::Timer time;
		bool active;
	};
} // namespace Achievements

namespace Achievements::Internal
{
	extern std::recursive_mutex& s_achievements_lock;
	extern rc_client_t* s_rc_client;
	extern bool s_hardcore_active;
	extern u32 s_active_game_id;
	extern std::string s_game_title;
	extern std::string s_game_icon_url;
	extern std::string s_rich_presence;
	extern bool s_has_achievements;
	extern bool s_has_leaderboards;
	extern bool s_has_rich_presence;
	// Counts the times the game's information was cleared: lists taken from the client before the
	// count last changed point into a game that is gone.
	extern u32 s_game_generation;

	// In arrival order; emptied when the game's information is cleared.
	extern std::vector<AchievementChallengeIndicator> s_challenge_indicators;
	extern std::optional<AchievementProgressIndicator> s_progress_indicator;
	extern std::vector<LeaderboardTrackerIndicator> s_tracker_indicators;

	// What the module reads as now: the rich-presence poll and the indicators' fades (null: the
	// monotonic clock).
	// The full-screen UI and the module reach the windows through this table, which the windows' own
	// unit installs when a program links it: a program that draws no full-screen UI links none of the
	// windows, and then the calls do nothing (preparing answers false).
	struct WindowEntries
	{
		bool (*prepare_achievements)();
		bool (*prepare_leaderboards)();
		void (*draw_achievements)();
		void (*draw_leaderboards)();
		void (*clear_ui_state)();
	};
	void InstallWindowEntries(const WindowEntries* entries);

	using ClockFunction = Common::Timer::Value (*)();
	void SetClock(ClockFunction clock);
	Common::Timer::Value Now();
	// A timer started now, and its seconds since then, on the module's clock.
	inline Common::Timer StartTimer()
	{
		return Common::Timer(Now());
	}
	double SecondsSince(const Common::Timer& timer);
} // namespace Achievements::Internal
