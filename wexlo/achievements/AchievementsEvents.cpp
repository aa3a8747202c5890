// What the achievements client reports during play: unlocks, leaderboard attempts and results,
// completed games and subsets, the service's errors and connection, and the indicators of challenges,
// progress and leaderboard trackers that the overlays draw; with the game summary and the login
// greeting. Pop-ups belong to the GS thread: each is posted there as a closure with its own copies of
// its texts. The client calls the handler with the module's lock held.
#include "wexlo/achievements/Achievements.h"
#include "wexlo/achievements/AchievementsInternal.h"

#include "common/Console.h"
#include "wexlo/Host.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/ImGui/UIEntries.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/mtgs/ZADA.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

namespace
{
	using namespace Achievements::Internal;

	// Returns a reference to the live options, so each event sees the settings as they stand at
	// that moment. Closures for the GS thread take copies of what they need instead of calling
	// this later.
	const WexloConfig::AchievementsOptions& Options()
	{
		return EmuConfig.Achievements;
	}

	// `count` picks the plural form and takes the place of %n. A {} in the text passes through
	// untouched, which DisplayAchievementSummary relies on to fill in a second number afterwards.
	std::string Plural(const char* text, const char* disambiguation, int count)
	{
		return Host::TranslatePluralToString("Achievements", text, disambiguation, count);
	}

	// The format string is the translation, known only at run time, hence fmt::runtime. A
	// translation must keep placeholders that fit the arguments: fmt throws when one names an
	// argument that was not passed.
	template <typename... T>
	std::string FormatTranslated(std::string_view text, T&&... args)
	{
		return fmt::format(fmt::runtime(TranslateString(text)), std::forward<T>(args)...);
	}

	// For C strings that may be null: both a %s in a log line and the construction of a
	// std::string need a real string, so null becomes the empty one.
	const char* OrEmpty(const char* text)
	{
		return text ? text : "";
	}

	// A pop-up of the full-screen kit, shown once the GS thread has its full-screen UI.
	void PostNotification(std::string key, float duration, std::string title, std::string text, std::string image)
	{
		// The strings move into the closure, so nothing in it points into the client's event,
		// which need not outlive the handler. `mutable` lets the body move them on; without it the
		// captures would be const.
		ZADA::RunOnGSThread(
			[key = std::move(key), duration, title = std::move(title), text = std::move(text), image = std::move(image)]() mutable
			{
				// When the full-screen UI cannot be started the pop-up is dropped; nothing queues
				// it for later.
				if (!ImGuiManager::InitializeFullscreenUI())
					return;
				FullscreenUI::Kit::AddNotification(std::move(key), duration, std::move(title), std::move(text), std::move(image));
			});
	}

	// Formats of a higher number read as values.
	u32 FormatIndex(u8 format)
	{
		// Keeps the index inside the three-entry text tables, whose order is time, score, value: 0
		// and 1 stay as they are, while 2 and, say, 7 both give 2. std::min needs the explicit u32
		// because the u8 and the literal differ in type.
		return std::min<u32>(format, 2);
	}

	void HandleUnlockEvent(const rc_client_event_t* event, rc_client_t* client)
	{
		const rc_client_achievement_t* cheevo = event->achievement;
		Console.WriteLn(
			"Achievements: Achievement %s (%u) for game %u unlocked", OrEmpty(cheevo->title), cheevo->id, s_active_game_id);
		// Refreshed even with notifications off, since the counts are shared:
		// DisplayAchievementSummary prints whatever was stored last.
		rc_client_get_user_game_summary(client, &s_user_summary);

		if (Options().Notifications)
		{
			std::string title = cheevo->category == RC_CLIENT_ACHIEVEMENT_CATEGORY_UNOFFICIAL
				? FormatTranslated("{} (Unofficial)", OrEmpty(cheevo->title))
				: std::string(OrEmpty(cheevo->title));
			// Unlocks go to the kit as they are, without starting the full-screen UI first.
			ZADA::RunOnGSThread(
				[key = fmt::format("achievement_unlock_{}", cheevo->id),
					duration = static_cast<float>(Options().NotificationsDuration), title = std::move(title),
					text = std::string(OrEmpty(cheevo->description)),
					image = GetAchievementBadgePath(cheevo, cheevo->state)]() mutable {
					// The captures were evaluated on the calling thread when the closure was made,
					// the badge lookup included, so this body reads neither the achievement nor
					// the options. The id in the key keeps two achievements unlocked in the same
					// frame apart.
					FullscreenUI::Kit::AddNotification(
						std::move(key), duration, std::move(title), std::move(text), std::move(image));
				});
		}

		// Outside the notifications check on purpose of the options: the sound has its own switch
		// and plays with pop-ups turned off.
		Achievements::PlayAchievementSound(Options().UnlockSound, Options().UnlockSoundName, "sounds/achievements/unlock.wav");
	}

	void HandleLeaderboardStartedEvent(const rc_client_event_t* event)
	{
		const rc_client_leaderboard_t* board = event->leaderboard;
		DevCon.WriteLn("Achievements: Leaderboard %u (%s) started", board->id, OrEmpty(board->title));
		if (Options().LeaderboardNotifications)
		{
			// The key comes from the board's id alone, so the started, failed, submitted and
			// scoreboard pop-ups of board 42 all carry "leaderboard_42". Started and failed last a
			// fixed three seconds; the two that show a result use the user's duration.
			PostNotification(fmt::format("leaderboard_{}", board->id), 3.0f, OrEmpty(board->title),
				TranslateString("Leaderboard attempt started."), s_game_icon_path);
		}
	}

	void HandleLeaderboardFailedEvent(const rc_client_event_t* event)
	{
		const rc_client_leaderboard_t* board = event->leaderboard;
		DevCon.WriteLn("Achievements: Leaderboard %u (%s) failed", board->id, OrEmpty(board->title));
		if (Options().LeaderboardNotifications)
		{
			PostNotification(fmt::format("leaderboard_{}", board->id), 3.0f, OrEmpty(board->title),
				TranslateString("Leaderboard attempt failed."), s_game_icon_path);
		}
	}

	void HandleLeaderboardSubmittedEvent(const rc_client_event_t* event)
	{
		// The first placeholder is the value and the second an optional suffix. A score of 1500
		// reads "Your Score: 1500 (Submitting)", or just "Your Score: 1500" in spectator mode,
		// where the suffix is empty.
		static constexpr const char* value_strings[3] = {"Your Time: {}{}", "Your Score: {}{}", "Your Value: {}{}"};

		const rc_client_leaderboard_t* board = event->leaderboard;
		Console.WriteLn("Achievements: Leaderboard %u (%s) submitted", board->id, OrEmpty(board->title));
		if (Options().LeaderboardNotifications)
		{
			std::string text = FormatTranslated(value_strings[FormatIndex(board->format)],
				board->tracker_value ? board->tracker_value : "Unknown",
				Options().SpectatorMode ? std::string() : TranslateString(" (Submitting)"));
			PostNotification(fmt::format("leaderboard_{}", board->id), static_cast<float>(Options().LeaderboardsDuration),
				OrEmpty(board->title), std::move(text), s_game_icon_path);
		}

		// Played at the submission only; the scoreboard event that reports the rank has no sound
		// of its own.
		Achievements::PlayAchievementSound(
			Options().LBSubmitSound, Options().LBSubmitSoundName, "sounds/achievements/lbsubmit.wav");
	}

	void HandleLeaderboardScoreboardEvent(const rc_client_event_t* event)
	{
		static constexpr const char* value_strings[3] = {
			"Your Time: {0} (Best: {1})", "Your Score: {0} (Best: {1})", "Your Value: {0} (Best: {1})"};

		const rc_client_leaderboard_t* board = event->leaderboard;
		const rc_client_leaderboard_scoreboard_t* scoreboard = event->leaderboard_scoreboard;
		Console.WriteLn("Achievements: Leaderboard %u scoreboard rank %u of %u", scoreboard->leaderboard_id, scoreboard->new_rank,
			scoreboard->num_entries);
		if (Options().LeaderboardNotifications)
		{
			// Built in two steps so the position line is translated once for all three formats. A
			// score of 1500 with a best of 2000, ranked 3 of 120, gives "Your Score: 1500 (Best:
			// 2000)" and below it "Leaderboard Position: 3 of 120". The first result goes in as an
			// argument, so braces in it are not parsed again.
			const std::string value =
				FormatTranslated(value_strings[FormatIndex(board->format)], scoreboard->submitted_score, scoreboard->best_score);
			std::string text =
				FormatTranslated("{0}\nLeaderboard Position: {1} of {2}", value, scoreboard->new_rank, scoreboard->num_entries);
			PostNotification(fmt::format("leaderboard_{}", board->id), static_cast<float>(Options().LeaderboardsDuration),
				OrEmpty(board->title), std::move(text), s_game_icon_path);
		}
	}

	// "12 achievements, 340 points" in the mastery pop-ups.
	std::string MasteryCounts()
	{
		// Two separate translations, because each count needs its own plural form. It reads the
		// shared summary as it stands, so callers refresh that first.
		return fmt::format("{0}, {1}",
			Plural("%n achievements", "Mastery popup", static_cast<int>(s_user_summary.num_unlocked_achievements)),
			Plural("%n points", "Mastery popup", static_cast<int>(s_user_summary.points_unlocked)));
	}

	void HandleGameCompleteEvent(rc_client_t* client)
	{
		Console.WriteLn("Achievements: Game %u complete", s_active_game_id);
		// Must come before MasteryCounts, which would otherwise print the counts of the last
		// refresh.
		rc_client_get_user_game_summary(client, &s_user_summary);
		if (Options().Notifications)
		{
			PostNotification(
				"achievement_mastery", 20.0f, FormatTranslated("Mastered {}", s_game_title), MasteryCounts(), s_game_icon_path);
		}
	}

	// The counts are the whole game's, not the subset's.
	void HandleSubsetCompleteEvent(const rc_client_event_t* event, rc_client_t* client)
	{
		const rc_client_subset_t* subset = event->subset;
		Console.WriteLn("Achievements: Subset '%s' (%u) complete", OrEmpty(subset->title), subset->id);
		rc_client_get_user_game_summary(client, &s_user_summary);
		if (Options().Notifications)
		{
			PostNotification("achievement_subset_mastery", 20.0f, FormatTranslated("Mastered {}", OrEmpty(subset->title)),
				MasteryCounts(), GetSubsetBadgePath(subset));
		}
	}

	void HandleServerErrorEvent(const rc_client_event_t* event)
	{
		const rc_client_server_error_t* error = event->server_error;
		// The error record itself or either of its texts may be null; each falls back to "UNKNOWN"
		// on its own. The message goes to the on-screen display directly and does not depend on
		// the notifications option.
		const char* message = error && error->error_message ? error->error_message : "UNKNOWN";
		const char* api = error && error->api ? error->api : "UNKNOWN";
		Console.Error("Achievements: %s", message);
		Host::AddOSDMessage(FormatTranslated("Server error in {0}:\n{1}", api, message), 15.0f);
	}

	void HandleServerDisconnectedEvent()
	{
		Console.Warning("Achievements: Server disconnected.");
		// Shown whatever the notifications option says, as is the reconnect pop-up: the player
		// should learn that an unlock is still pending.
		PostNotification("achievements_disconnect", 15.0f, TranslateString("Achievements Disconnected"),
			TranslateString("An unlock request could not be completed. We will keep retrying to submit this request."),
			s_game_icon_path);
	}

	void HandleServerReconnectedEvent()
	{
		Console.Warning("Achievements: Server reconnected.");
		PostNotification("achievements_reconnect", 5.0f, TranslateString("Achievements Reconnected"),
			TranslateString("All pending unlock requests have completed."), s_game_icon_path);
	}

	void HandleResetEvent(rc_client_t* client)
	{
		Console.WriteLn("Resetting runtime due to reset event");
		// The client leaves the reset to its host, so it has to be called here. The summary is
		// read after it, and only with a game loaded, as there is nothing to count otherwise.
		rc_client_reset(client);
		if (Achievements::HasActiveGame())
			rc_client_get_user_game_summary(client, &s_user_summary);
	}

	// Matches by address, not by id: the items keep the client's own achievement pointers and do
	// not own them. The result may be end(), and a push_back into the list can invalidate it.
	auto FindChallenge(const rc_client_achievement_t* cheevo)
	{
		return std::find_if(s_challenge_indicators.begin(), s_challenge_indicators.end(),
			[cheevo](const Achievements::AchievementChallengeIndicator& item) { return item.achievement == cheevo; });
	}

	// A challenge shown again while it fades out is the same item brought back.
	void HandleAchievementChallengeIndicatorShowEvent(const rc_client_event_t* event)
	{
		const rc_client_achievement_t* cheevo = event->achievement;
		if (const auto it = FindChallenge(cheevo); it != s_challenge_indicators.end())
		{
			// Restarts the timer and returns before the push_back below, which keeps the list at
			// one item per achievement.
			it->time = StartTimer();
			it->active = true;
			return;
		}
		// Asks for the unlocked picture although the challenge is still being played, unlike the
		// unlock pop-up, which goes by the achievement's current state.
		s_challenge_indicators.push_back(Achievements::AchievementChallengeIndicator{
			cheevo, GetAchievementBadgePath(cheevo, RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED), StartTimer(), true});
		DevCon.WriteLn("Achievements: Show challenge indicator for %u (%s)", cheevo->id, OrEmpty(cheevo->title));
	}

	void HandleAchievementChallengeIndicatorHideEvent(const rc_client_event_t* event)
	{
		const rc_client_achievement_t* cheevo = event->achievement;
		DevCon.WriteLn("Achievements: Hide challenge indicator for %u (%s)", cheevo->id, OrEmpty(cheevo->title));
		if (const auto it = FindChallenge(cheevo); it != s_challenge_indicators.end())
		{
			// Hiding does not erase the item. It only clears the flag and stamps the time, so the
			// fade-out can be measured from here.
			it->time = StartTimer();
			it->active = false;
		}
	}

	void HandleAchievementProgressIndicatorShowEvent(const rc_client_event_t* event)
	{
		const rc_client_achievement_t* cheevo = event->achievement;
		DevCon.WriteLn("Achievements: Showing progress indicator: %u (%s): %s", cheevo->id, OrEmpty(cheevo->title),
			cheevo->measured_progress);
		// There is a single progress indicator, so showing another achievement takes over the one
		// that exists.
		if (!s_progress_indicator)
			s_progress_indicator.emplace();
		s_progress_indicator->time = StartTimer();
		s_progress_indicator->achievement = cheevo;
		s_progress_indicator->badge_path = GetAchievementBadgePath(cheevo, RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED);
		s_progress_indicator->active = true;
	}

	void HandleAchievementProgressIndicatorHideEvent()
	{
		if (!s_progress_indicator)
			return;
		DevCon.WriteLn("Achievements: Hiding progress indicator");
		// The optional stays filled while the indicator fades; a later show event reuses it.
		s_progress_indicator->time = StartTimer();
		s_progress_indicator->active = false;
	}

	void HandleAchievementProgressIndicatorUpdateEvent(const rc_client_event_t* event)
	{
		const rc_client_achievement_t* cheevo = event->achievement;
		DevCon.WriteLn("Achievements: Updating progress indicator: %u (%s): %s", cheevo->id, OrEmpty(cheevo->title),
			cheevo->measured_progress);
		if (!s_progress_indicator)
			return;
		// The timer is left alone, so a change of progress does not start the fade again. No text
		// is copied either: the progress string is reached through the achievement pointer. An
		// update without an earlier show is logged and then ignored.
		s_progress_indicator->achievement = cheevo;
		s_progress_indicator->active = true;
	}

	// Trackers are matched by id, as the items hold an id and a copy of the text and no pointer to
	// the client's tracker.
	auto FindTracker(u32 id)
	{
		return std::find_if(s_tracker_indicators.begin(), s_tracker_indicators.end(),
			[id](const Achievements::LeaderboardTrackerIndicator& item) { return item.tracker_id == id; });
	}

	// A tracker shown again while its box fades out takes that box back: a second box with the same
	// id could never be hidden.
	void HandleLeaderboardTrackerShowEvent(const rc_client_event_t* event)
	{
		const rc_client_leaderboard_tracker_t* tracker = event->leaderboard_tracker;
		DevCon.WriteLn("Achievements: Showing leaderboard tracker: %u: %s", tracker->id, tracker->display);
		if (const auto it = FindTracker(tracker->id); it != s_tracker_indicators.end())
		{
			it->text = tracker->display;
			it->time = StartTimer();
			it->active = true;
			return;
		}
		s_tracker_indicators.push_back(
			Achievements::LeaderboardTrackerIndicator{tracker->id, tracker->display, StartTimer(), true});
	}

	void HandleLeaderboardTrackerHideEvent(const rc_client_event_t* event)
	{
		const u32 id = event->leaderboard_tracker->id;
		const auto it = FindTracker(id);
		if (it == s_tracker_indicators.end())
			return;
		DevCon.WriteLn("Achievements: Hiding leaderboard tracker: %u", id);
		it->time = StartTimer();
		it->active = false;
	}

	void HandleLeaderboardTrackerUpdateEvent(const rc_client_event_t* event)
	{
		const rc_client_leaderboard_tracker_t* tracker = event->leaderboard_tracker;
		const auto it = FindTracker(tracker->id);
		if (it == s_tracker_indicators.end())
			return;
		DevCon.WriteLn("Achievements: Updating leaderboard tracker: %u: %s", tracker->id, tracker->display);
		// Only the text changes. A box that is already fading out keeps fading, since neither its
		// flag nor its time is touched.
		it->text = tracker->display;
	}
} // namespace

// Each handler reads only the event member that belongs to its type, so a case must stay paired
// with its handler. The client is passed on just to those that call back into it. A type without a
// case is logged and otherwise ignored.
void Achievements::Internal::ClientEventHandler(const rc_client_event_t* event, rc_client_t* client)
{
	switch (event->type)
	{
		case RC_CLIENT_EVENT_ACHIEVEMENT_TRIGGERED: HandleUnlockEvent(event, client); break;
		case RC_CLIENT_EVENT_LEADERBOARD_STARTED: HandleLeaderboardStartedEvent(event); break;
		case RC_CLIENT_EVENT_LEADERBOARD_FAILED: HandleLeaderboardFailedEvent(event); break;
		case RC_CLIENT_EVENT_LEADERBOARD_SUBMITTED: HandleLeaderboardSubmittedEvent(event); break;
		case RC_CLIENT_EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW: HandleAchievementChallengeIndicatorShowEvent(event); break;
		case RC_CLIENT_EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE: HandleAchievementChallengeIndicatorHideEvent(event); break;
		case RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW: HandleAchievementProgressIndicatorShowEvent(event); break;
		case RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE: HandleAchievementProgressIndicatorHideEvent(); break;
		case RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE: HandleAchievementProgressIndicatorUpdateEvent(event); break;
		case RC_CLIENT_EVENT_LEADERBOARD_TRACKER_SHOW: HandleLeaderboardTrackerShowEvent(event); break;
		case RC_CLIENT_EVENT_LEADERBOARD_TRACKER_HIDE: HandleLeaderboardTrackerHideEvent(event); break;
		case RC_CLIENT_EVENT_LEADERBOARD_TRACKER_UPDATE: HandleLeaderboardTrackerUpdateEvent(event); break;
		case RC_CLIENT_EVENT_LEADERBOARD_SCOREBOARD: HandleLeaderboardScoreboardEvent(event); break;
		case RC_CLIENT_EVENT_RESET: HandleResetEvent(client); break;
		case RC_CLIENT_EVENT_GAME_COMPLETED: HandleGameCompleteEvent(client); break;
		case RC_CLIENT_EVENT_SERVER_ERROR: HandleServerErrorEvent(event); break;
		case RC_CLIENT_EVENT_DISCONNECTED: HandleServerDisconnectedEvent(); break;
		case RC_CLIENT_EVENT_RECONNECTED: HandleServerReconnectedEvent(); break;
		case RC_CLIENT_EVENT_SUBSET_COMPLETED: HandleSubsetCompleteEvent(event, client); break;
		default: Console.Error("Unhandled event: %u", event->type); break;
	}
}

// Does not refresh the summary itself, so the caller must have done so for the loaded game.
void Achievements::Internal::DisplayAchievementSummary()
{
	if (Options().Notifications)
	{
		std::string title = s_hardcore_active ? FormatTranslated("{} (Hardcore Mode)", s_game_title) : s_game_title;
		std::string text;
		if (s_user_summary.num_core_achievements > 0)
		{
			// Filled in two passes: Plural puts in the total and picks the form by it, then fmt
			// puts the user's count into {}. With 12 of 50 achievements and 340 of 500 points this
			// gives "You have unlocked 12 of 50 achievements, and earned 340 of 500 points."
			text = fmt::format("{0}, {1}.",
				fmt::format(fmt::runtime(Plural("You have unlocked {} of %n achievements", "Achievement popup",
								static_cast<int>(s_user_summary.num_core_achievements))),
					s_user_summary.num_unlocked_achievements),
				fmt::format(fmt::runtime(Plural(
								"and earned {} of %n points", "Achievement popup", static_cast<int>(s_user_summary.points_core))),
					s_user_summary.points_unlocked));
		}
		else
		{
			text = TranslateString("This game has no achievements.");
		}
		PostNotification("achievement_summary", 5.0f, std::move(title), std::move(text), s_game_icon_path);
	}

	// Follows its own sound option, so it plays even when the pop-up above was skipped.
	Achievements::PlayAchievementSound(Options().InfoSound, Options().InfoSoundName, "sounds/achievements/message.wav");
}

void Achievements::Internal::ShowLoginSuccess(const rc_client_t* client)
{
	const rc_client_user_t* user = rc_client_get_user_info(client);
	if (!user)
		return;

	// Reached for a temporary login client too, and called before this function takes the module's
	// lock.
	Host::OnAchievementsLoginSuccess(user->username, user->score, user->score_softcore, user->num_unread_messages);

	// Needed for the comparison with the module's client below. The mutex is recursive, so a
	// caller that already holds it does not deadlock.
	auto lock = Achievements::GetLock();
	// A temporary login client has no game and no overlay of its own to greet in.
	if (client != s_rc_client || !Options().Notifications || !ZADA::IsOpen())
		return;
	std::string text = FormatTranslated(
		"Score: {0} pts (Casual: {1} pts)\nUnread messages: {2}", user->score, user->score_softcore, user->num_unread_messages);
	// The badge path is looked up through the module's own client, which the check above has shown
	// to be the one that logged in.
	PostNotification(
		"achievements_login", 5.0f, OrEmpty(user->display_name), std::move(text), Achievements::GetLoggedInUserBadgePath());
}
