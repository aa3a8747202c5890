// The achievements module's own pieces that its units (the client's core, events and notifications)
// and its tests reach: the client's hooks, the loaded game's icon and counts, the badge paths and the
// image cache.
#pragma once

#include "common/HTTPDownloader.h"
#include "common/Timer.h"
#include "common/Types.h"
#include "wexlo/achievements/AchievementsState.h"
#include "wexlo/rc_client/rc_client.h"

#include <string>

namespace Achievements::Internal
{
	// The loaded game's icon in the cache folder (empty without one), and the user's counts of its
	// achievements and points, refreshed before every display.
	extern std::string s_game_icon_path;
	extern rc_client_user_game_summary_t s_user_summary;

	// The client's events: log lines, pop-ups posted to the GS thread, the in-game indicators.
	void ClientEventHandler(const rc_client_event_t* event, rc_client_t* client);
	// The loaded game's pop-up with the user's counts, and the information sound.
	void DisplayAchievementSummary();
	// The greeting after a login; pop-up only for the module's own client.
	void ShowLoginSuccess(const rc_client_t* client);
	std::string TranslateString(std::string_view text);
	// The downloader's completions, and then the client's idle work, for the windows while they are open.
	void PollDownloader();
	void PollForWindows();

	// The achievements window's heading line: what the user unlocked of the game or subset.
	std::string SummaryText(const rc_client_user_game_summary_t& summary);
	// "1 point", "2 points": the points of an achievement's row.
	std::string PointsText(u32 points);
	// What the windows' tests read of them and how they open a leaderboard without a click.
	const rc_client_subset_t* GetSelectedSubsetForTest();
	bool IsLeaderboardOpenForTest();
	bool IsShowingBestEntriesForTest();
	u32 GetNearbyEntryCountForTest();
	void OpenLeaderboardForTest(u32 id);

	// The client's view of guest memory: main memory, then the 16 KiB scratchpad right above it.
	u32 ClientReadMemory(u32 address, u8* buffer, u32 num_bytes, rc_client_t* client);
	// Sends the request through the downloader that is the client's user data.
	void ClientServerCall(
		const rc_api_request_t* request, rc_client_server_callback_t callback, void* callback_data, rc_client_t* client);
	// The downloader's completion that hands a response to the client's callback, its status as the
	// client reads it: an HTTP status as it is, a time-out as retryable, every other failure as a
	// client error.
	HTTPDownloader::Request_Callback ServerResponseCompletion(rc_client_server_callback_t callback, void* callback_data);

	// The cache folder of badge images ("achievement_images" in the cache folder); empty before the
	// module first made it.
	const std::string& GetBadgeCacheDirectory();
	// A name from the service made fit to be part of one file name in the cache folder: no
	// separators, and never "." or ".."; empty when nothing usable is left.
	std::string SafeImageName(std::string_view name);
	// The cached image's path, its download started when the file is missing; empty for an empty name.
	std::string GetAchievementBadgePath(const rc_client_achievement_t* achievement, int state);
	std::string GetSubsetBadgePath(const rc_client_subset_t* subset);
	std::string GetUserBadgePath(std::string_view username);
	// Fetches the image into `path`; only an answer of 200 writes the file.
	void DownloadImage(std::string url, std::string path);
} // namespace Achievements::Internal
