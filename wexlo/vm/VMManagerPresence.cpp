// The VM manager's rich presence on the outside presence service, apart from the identity it reads,
// so that the achievements module, which tells it of new rich presence, needs none of the identity's
// callers.
#include "wexlo/VMManager.h"

#include "common/StringUtil.h"
#include "platform/discord_rpc.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/config/Host.h"

#include <ctime>

namespace
{
	// A program that links the presence has the achievements module tell it of new rich presence.
	[[maybe_unused]] const bool s_update_installed =
		(Achievements::Internal::SetRichPresenceUpdate(&VMManager::UpdateDiscordPresence), true);

	s64 s_rich_presence_start = 0;

	std::string Translate(std::string_view text)
	{
		return Host::TranslateToString("VMManager", text);
	}
} // namespace

void VMManager::UpdateDiscordPresence(bool new_session)
{
	if (!Internal::IsRichPresenceActive())
		return;
	if (new_session)
		s_rich_presence_start = static_cast<s64>(std::time(nullptr));

	const Internal::DiscIdentity identity = Internal::GetDiscIdentity();
	const std::string details = identity.title.empty()
		? Translate("No Game Running")
		: GetTitle(Host::GetBaseBoolSettingValue("UI", "PreferEnglishGameList", false));

	DiscordRichPresence presence = {};
	presence.details = details.c_str();
	presence.largeImageKey = "4k-wexlo";
	presence.largeImageText = "WEXLO PS2 Emulator";
	presence.startTimestamp = s_rich_presence_start;

	std::string icon_url, game_title, state;
	{
		auto lock = Achievements::GetLock();
		if (Achievements::HasActiveGame() && Achievements::HasAchievementsOrLeaderboards())
		{
			icon_url = Achievements::GetGameIconURL();
			if (!icon_url.empty())
			{
				game_title = Achievements::GetGameTitle();
				presence.largeImageKey = icon_url.c_str();
				presence.largeImageText = game_title.c_str();
			}
			if (Achievements::HasRichPresence())
			{
				state = StringUtil::Ellipsise(Achievements::GetRichPresenceString(), 128);
				presence.state = state.c_str();
			}
		}
	}

	Discord_UpdatePresence(&presence);
	Discord_RunCallbacks();
}
