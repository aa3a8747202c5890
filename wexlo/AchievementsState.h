// The achievements module's state that its queries read (wexlo/AchievementsState.cpp), written under
// the module's lock by the client's units.
#pragma once

#include "common/Types.h"

#include <mutex>
#include <string>

typedef struct rc_client_t rc_client_t;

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
} // namespace Achievements::Internal
