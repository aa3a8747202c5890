// The default light-bar colours: the per-player settings deleted, so that each player reads its
// default again.
#include "wexlo/Input/SDLInputSource.h"

#include "common/SettingsInterface.h"

#include <fmt/format.h>

void SDLInputSource::ResetRGBForAllPlayers(SettingsInterface& si)
{
	for (u32 player_id = 0; player_id < MAX_LED_PLAYERS; player_id++)
		si.DeleteValue("SDLExtra", fmt::format("Player{}LED", player_id).c_str());
}
