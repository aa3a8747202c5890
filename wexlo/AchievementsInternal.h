// The achievements module's own pieces that its later units (events, overlays, windows) and its tests
// reach: the client's hooks, the badge paths and the image cache, and the clock of the rich-presence
// poll.
#pragma once

#include "common/HTTPDownloader.h"
#include "common/Timer.h"
#include "common/Types.h"
#include "wexlo/AchievementsState.h"
#include "wexlo/rc_client/rc_client.h"

#include <string>

namespace Achievements::Internal
{

	// The client's view of guest memory: main memory, then the 16 KiB scratchpad right above it.
	u32 ClientReadMemory(u32 address, u8* buffer, u32 num_bytes, rc_client_t* client);
	// Sends the request through the downloader that is the client's user data.
	void ClientServerCall(const rc_api_request_t* request, rc_client_server_callback_t callback, void* callback_data,
		rc_client_t* client);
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

	// What the rich-presence poll reads as now (null: the monotonic clock).
	using ClockFunction = Common::Timer::Value (*)();
	void SetClock(ClockFunction clock);
} // namespace Achievements::Internal
