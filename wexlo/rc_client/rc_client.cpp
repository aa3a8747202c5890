// The achievements client over the rcheevos runtime and its request builders and response parsers.
// A request goes out through the program's server-call hook and its answer comes back through a
// context that outlives the client if need be: a client destroyed with requests in flight leaves
// them orphaned, and their answers are dropped. Neither the token nor the password is ever logged.
#include "wexlo/rc_client/rc_client.h"
#include "common/Fnv1a.h"

#include <rcheevos/rc_api_info.h>
#include <rcheevos/rc_api_runtime.h>
#include <rcheevos/rc_api_user.h>
#include <rcheevos/rc_runtime.h>
#include <rcheevos/rc_runtime_types.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <strings.h>

// Shared by the request's context, the client and, for a game load, the LoadRequest. The program
// gets a raw pointer, good only while one of those owners remains. A set flag makes ServerCallback
// drop the answer without running its handler.
struct rc_client_async_handle_t
{
	bool aborted = false;
};

namespace
{

	// Held through unique_ptr so that its address stays fixed: `pub.title` and `pub.description`
	// point into the strings beside them, and events and lists hand out `&pub`. Stored by value, a
	// growing vector would break all of these.
	struct Achievement
	{
		rc_client_achievement_t pub{};
		std::string title, description, definition;
		// The category as the service numbers it, used for the tests in this code; `pub.category`
		// holds the client's own constant for it.
		unsigned api_category = RC_ACHIEVEMENT_CATEGORY_CORE;
		// Has to change together with the activate and deactivate calls, since SyncRuntime decides
		// by it which of them are still needed.
		bool in_runtime = false;
		// A primed event shows the challenge indicator only while this is false, and the paths
		// that hide it act only while it is true.
		bool primed = false;
		// Set when the definition cannot be activated or the runtime disables it. Nothing clears
		// it while the game is loaded, so SyncRuntime does not try the same definition again.
		bool unsupported = false;
	};

	// Kept at a fixed address for the same reason as Achievement; here `pub.tracker_value` points
	// at the buffer below as well.
	struct Leaderboard
	{
		rc_client_leaderboard_t pub{};
		std::string title, description, definition;
		// The value as last formatted for display. Updates compare against this text, and a failed
		// attempt leaves the last value in it.
		char tracker_value[24] = {};
		int rc_format = RC_FORMAT_VALUE;
		bool hidden = false;
		bool in_runtime = false;
		bool unsupported = false;
		// Zero means that no tracker is on screen for this leaderboard. Real ids start at 1,
		// because the counter is incremented before use.
		uint32_t tracker_id = 0;
	};

	// What the service said of a game, before it becomes the loaded one.
	struct GameData
	{
		uint32_t id = 0;
		uint32_t console_id = 0;
		std::string title, badge_name, hash, rich_presence;
		std::vector<std::unique_ptr<Achievement>> achievements;
		std::vector<std::unique_ptr<Leaderboard>> leaderboards;
		// Filled by two separate answers in FetchUnlocks and merged into the achievements only in
		// CommitGame.
		std::set<uint32_t> hardcore_unlocks, softcore_unlocks;
	};

	// Passed from request to request by the handlers that capture it: ResolveHash, FetchGameData,
	// StartSession, FetchUnlocks twice, then FinishLoad. The answers fill `game` step by step, and
	// it becomes the client's game only if every step succeeds.
	struct LoadRequest
	{
		std::shared_ptr<rc_client_async_handle_t> handle;
		rc_client_callback_t callback = nullptr;
		void* userdata = nullptr;
		std::unique_ptr<GameData> game;
	};

	struct RequestContext;

	// A request sent again after the service could not be reached.
	struct Retry
	{
		// Holds a raw client pointer. The list of retries is a member of that client, so the
		// closures go when it does.
		std::function<void()> send;
		std::chrono::steady_clock::time_point due;
	};

	using Clock = std::chrono::steady_clock;

	// The first retry waits this long; each further one twice as long, up to the last.
	constexpr std::chrono::milliseconds kFirstRetryDelay{250};
	constexpr std::chrono::milliseconds kLastRetryDelay{30000};
	// Frames without progress after which the progress indicator goes.
	constexpr int kProgressIndicatorFrames = 120;
	// An unlock this recent is "recently unlocked" in a list grouped by progress.
	constexpr time_t kRecentUnlockSeconds = 10 * 60;

} // namespace

struct rc_client_t
{
	rc_client_read_memory_func_t read_memory = nullptr;
	rc_client_server_call_t server_call = nullptr;
	void* userdata = nullptr;
	int log_level = RC_CLIENT_LOG_LEVEL_NONE;
	rc_client_message_callback_t log_callback = nullptr;
	rc_client_event_handler_t event_handler = nullptr;
	std::string host;

	bool hardcore = false;
	bool encore = false;
	bool spectator = false;
	bool unofficial = false;

	bool logged_in = false;
	// `user` points into these strings, so any change to them has to be followed by a new `user`,
	// as the login and the logout do.
	std::string user_name, display_name, token;
	rc_client_user_t user{};
	std::shared_ptr<rc_client_async_handle_t> login_handle;
	// A load asked for while a login is still in flight. The login's answer starts it or reports
	// that it needs a login.
	std::unique_ptr<LoadRequest> load_after_login;
	// The same object as the handle in the LoadRequest, so setting its flag here also stops a load
	// that waits for the login or for an answer. Empty when no load is under way.
	std::shared_ptr<rc_client_async_handle_t> load_handle;

	std::unique_ptr<GameData> game;
	// Like `subset`, this points into strings owned by `game` and is worthless without it; the
	// getters test `game` first.
	rc_client_game_t game_info{};
	rc_client_subset_t subset{};
	rc_runtime_t runtime{};
	bool has_rich_presence = false;
	// Points into `game` and owns nothing; null means that the progress indicator is hidden.
	Achievement* progress_shown = nullptr;
	int frames_since_progress = 0;
	uint32_t next_tracker_id = 0;
	// Collected by RuntimeEvent and worked off after the frame, because the runtime should not
	// lose an achievement while it is still walking its list.
	std::vector<uint32_t> unlocked_this_frame;

	// The contexts belong to the server-call hook until they are answered. This set exists so that
	// rc_client_destroy can reach them and take their client away.
	std::set<RequestContext*> outstanding;
	std::vector<Retry> retries;
	int failed_requests = 0; // requests that failed to reach the service and are not through yet
	bool disconnected = false;
	// Counts logouts: an unlock or a score still on its way belongs to the user who earned it and
	// is dropped once that user has gone.
	uint32_t session = 0;
};

namespace
{

	struct RequestContext
	{
		// Set to null by rc_client_destroy; ServerCallback then frees the context and does nothing
		// else.
		rc_client_t* client;
		std::shared_ptr<rc_client_async_handle_t> handle;
		std::function<void(const rc_client_server_response_t&)> on_response;
	};

	// rcheevos's frame events carry no user data: the client being evaluated is kept here.
	thread_local rc_client_t* t_frame_client = nullptr;

	// Declared apart from its definition because GCC accepts the attribute only on a declaration.
	// It lets the compiler check the arguments against the format: parameter 3 is the format, the
	// values start at 4.
	void Log(const rc_client_t* c, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
	void Log(const rc_client_t* c, int level, const char* format, ...)
	{
		// A higher number is more detail, so messages above the chosen level are dropped before
		// any formatting.
		if (!c->log_callback || level > c->log_level)
			return;
		// Longer messages are cut to 511 characters by vsnprintf, which still ends them properly.
		char message[512];
		va_list ap;
		va_start(ap, format);
		std::vsnprintf(message, sizeof(message), format, ap);
		va_end(ap);
		c->log_callback(message, c);
	}

	void ApplyHost(const rc_client_t* c)
	{
		// rcheevos keeps the host in a global, not per client. It is therefore set again before
		// each request is built, so that clients with different hosts do not get each other's;
		// null selects the library's default.
		rc_api_set_host(c->host.empty() ? nullptr : c->host.c_str());
		rc_api_set_image_host(nullptr);
	}

	void ServerCallback(const rc_client_server_response_t* response, void* data)
	{
		// Takes the context back from Send and frees it on every path out. The hook must therefore
		// call this exactly once per request: a second call would use freed memory, a missing one
		// would leave the context in `outstanding`.
		std::unique_ptr<RequestContext> context(static_cast<RequestContext*>(data));
		if (!context->client)
			return;
		// Done before the handler runs, as the handler may send the next request or end in the
		// program's callback. The set has no lock, so answers have to arrive in step with the
		// other calls on the client.
		context->client->outstanding.erase(context.get());
		if (context->handle && context->handle->aborted)
			return;
		context->on_response(*response);
	}

	void Send(rc_client_t* c, rc_api_request_t& request, std::shared_ptr<rc_client_async_handle_t> handle,
		std::function<void(const rc_client_server_response_t&)> on_response)
	{
		auto* context = new RequestContext{c, std::move(handle), std::move(on_response)};
		// Entered before the hook is called, since the hook may answer at once and ServerCallback
		// would then look for it.
		c->outstanding.insert(context);
		// The request is destroyed as soon as this returns. A hook that works in the background
		// needs its own copy of the URL and the post data.
		c->server_call(&request, &ServerCallback, context, c);
		rc_api_destroy_request(&request);
	}

	bool Retryable(const rc_client_server_response_t& response)
	{
		// No answer at all, or a failure on the service's side such as 503, is worth another try;
		// a 404 is not and goes on to the parser. Only unlocks and leaderboard entries are
		// retried, while a failed login or load is reported at once.
		return response.http_status_code <= 0 || response.http_status_code >= 500;
	}

	// Parses a response with `process`; gives RC_OK, or the failure and its message in `message`.
	template <typename Response, typename Process>
	int Parse(const rc_client_server_response_t& server, Response& response, Process process, std::string& message)
	{
		// Callers destroy the response on every path, also when no answer came and `process` never
		// ran, so it must hold zeros and not stray pointers.
		std::memset(&response, 0, sizeof(response));
		if (server.http_status_code <= 0)
		{
			message = rc_client_error_str(RC_NO_RESPONSE);
			return RC_NO_RESPONSE;
		}
		// The body comes with a length, while the parsers take a string that ends in a zero; the
		// copy supplies that end.
		const std::string body(server.body ? server.body : "", server.body ? server.body_length : 0);
		const int result = process(&response, body.c_str());
		if (result != RC_OK)
		{
			// An unreadable body is not repeated: it may be anything, a login's token included.
			message = rc_client_error_str(result);
			return result;
		}
		// The answer was readable but the service refused the request. Its own words are preferred
		// over the general text.
		if (!response.response.succeeded)
		{
			message = response.response.error_message ? response.response.error_message : rc_client_error_str(RC_API_FAILURE);
			return RC_API_FAILURE;
		}
		return RC_OK;
	}

	void Emit(rc_client_t* c, uint32_t type, rc_client_achievement_t* achievement = nullptr,
		rc_client_leaderboard_t* leaderboard = nullptr, rc_client_leaderboard_tracker_t* tracker = nullptr,
		rc_client_leaderboard_scoreboard_t* scoreboard = nullptr, rc_client_server_error_t* server_error = nullptr,
		rc_client_subset_t* subset = nullptr)
	{
		if (!c->event_handler)
			return;
		// The event and what it points at mostly live on the sender's stack. A handler that needs
		// any of it later has to copy it during the call.
		rc_client_event_t event{type, achievement, leaderboard, tracker, scoreboard, server_error, subset};
		c->event_handler(&event, c);
	}

	uint8_t ClientFormat(int rc_format)
	{
		switch (rc_format)
		{
			case RC_FORMAT_FRAMES:
			case RC_FORMAT_SECONDS:
			case RC_FORMAT_CENTISECS:
			case RC_FORMAT_MINUTES:
			case RC_FORMAT_SECONDS_AS_MINUTES: return RC_CLIENT_LEADERBOARD_FORMAT_TIME;
			case RC_FORMAT_SCORE: return RC_CLIENT_LEADERBOARD_FORMAT_SCORE;
			default: return RC_CLIENT_LEADERBOARD_FORMAT_VALUE;
		}
	}

	bool UnlockedInMode(const rc_client_t* c, const Achievement& a)
	{
		// Hardcore mode asks for the hardcore flag, softcore mode is content with either one. An
		// achievement earned only in softcore is thus still open in hardcore and gets activated
		// again by SyncRuntime.
		return c->hardcore ? (a.pub.unlocked & RC_CLIENT_ACHIEVEMENT_UNLOCKED_HARDCORE) != 0
						   : a.pub.unlocked != RC_CLIENT_ACHIEVEMENT_UNLOCKED_NONE;
	}

	bool Counts(const rc_client_t* c, const Achievement& a)
	{
		// Core achievements belong in any case, unofficial ones only while that mode is on.
		return a.api_category == RC_ACHIEVEMENT_CATEGORY_CORE ||
			(c->unofficial && a.api_category == RC_ACHIEVEMENT_CATEGORY_UNOFFICIAL);
	}

	Achievement* FindAchievement(rc_client_t* c, uint32_t id)
	{
		if (!c->game)
			return nullptr;
		for (auto& a : c->game->achievements)
			if (a->pub.id == id)
				return a.get();
		return nullptr;
	}

	Leaderboard* FindLeaderboard(rc_client_t* c, uint32_t id)
	{
		if (!c->game)
			return nullptr;
		for (auto& l : c->game->leaderboards)
			if (l->pub.id == id)
				return l.get();
		return nullptr;
	}

	void UpdateMeasured(rc_client_t* c, Achievement& a)
	{
		unsigned value = 0, target = 0;
		// Cleared first, so that an achievement which is not active or has no measured value shows
		// nothing rather than its last progress.
		a.pub.measured_progress[0] = '\0';
		a.pub.measured_percent = 0.0f;
		if (!a.in_runtime || !rc_runtime_get_achievement_measured(&c->runtime, a.pub.id, &value, &target) || target == 0)
			return;
		rc_runtime_format_achievement_measured(&c->runtime, a.pub.id, a.pub.measured_progress, sizeof(a.pub.measured_progress));
		// The target was tested for zero above. A value of 30 with a target of 120 gives 25
		// percent.
		a.pub.measured_percent = static_cast<float>(value) * 100.0f / static_cast<float>(target);
	}

	// Brings the runtime's active achievements and leaderboards in line with the modes and unlocks.
	void SyncRuntime(rc_client_t* c)
	{
		if (!c->game)
			return;
		for (auto& a : c->game->achievements)
		{
			// Encore mode keeps achievements active that are already unlocked, so that they can
			// trigger again.
			const bool wanted = !a->unsupported && Counts(c, *a) && (c->encore || !UnlockedInMode(c, *a));
			if (wanted && !a->in_runtime)
			{
				if (rc_runtime_activate_achievement(&c->runtime, a->pub.id, a->definition.c_str(), nullptr, 0) == RC_OK)
				{
					a->in_runtime = true;
				}
				else
				{
					// A definition the runtime refuses is marked once and left out from then on;
					// the rest of the game goes on without it.
					a->unsupported = true;
					Log(c, RC_CLIENT_LOG_LEVEL_WARN, "Achievement %u cannot be evaluated", a->pub.id);
				}
			}
			else if (!wanted && a->in_runtime)
			{
				rc_runtime_deactivate_achievement(&c->runtime, a->pub.id);
				a->in_runtime = false;
				a->primed = false;
			}
			// The order of the tests matters: an unsupported achievement is disabled even if it is
			// unlocked, and in encore mode an unlocked one reads as unlocked although the runtime
			// still evaluates it.
			a->pub.state = a->unsupported ? RC_CLIENT_ACHIEVEMENT_STATE_DISABLED
				: UnlockedInMode(c, *a)   ? RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED
				: a->in_runtime           ? RC_CLIENT_ACHIEVEMENT_STATE_ACTIVE
										  : RC_CLIENT_ACHIEVEMENT_STATE_INACTIVE;
		}
		// Leaderboards are only for hardcore play.
		for (auto& l : c->game->leaderboards)
		{
			const bool wanted = c->hardcore && !l->unsupported;
			if (wanted && !l->in_runtime)
			{
				if (rc_runtime_activate_lboard(&c->runtime, l->pub.id, l->definition.c_str(), nullptr, 0) == RC_OK)
				{
					l->in_runtime = true;
				}
				else
				{
					l->unsupported = true;
					Log(c, RC_CLIENT_LOG_LEVEL_WARN, "Leaderboard %u cannot be evaluated", l->pub.id);
				}
			}
			else if (!wanted && l->in_runtime)
			{
				rc_runtime_deactivate_lboard(&c->runtime, l->pub.id);
				l->in_runtime = false;
			}
			l->pub.state = l->unsupported ? RC_CLIENT_LEADERBOARD_STATE_DISABLED
				: l->in_runtime           ? RC_CLIENT_LEADERBOARD_STATE_ACTIVE
										  : RC_CLIENT_LEADERBOARD_STATE_INACTIVE;
			l->tracker_id = 0;
		}
	}

	// A request that failed to reach the service goes again later; the first failure tells the
	// program that the service is out of reach.
	void ScheduleRetry(rc_client_t* c, std::function<void()> send, int attempt)
	{
		// Doubles with each attempt: 250 ms, 500 ms, 1 s and so on up to 16 s for attempt 6;
		// attempt 7 would be 32 s and is held at 30 s. The inner limit of 10 keeps the shift from
		// overflowing after many attempts.
		const auto delay = std::min<std::chrono::milliseconds>(kFirstRetryDelay * (1 << std::min(attempt, 10)), kLastRetryDelay);
		c->retries.push_back({std::move(send), Clock::now() + delay});
		// Several requests may fail during one outage, but the program is told only once.
		if (!c->disconnected)
		{
			c->disconnected = true;
			Log(c, RC_CLIENT_LOG_LEVEL_WARN, "The service cannot be reached; the request will be retried");
			Emit(c, RC_CLIENT_EVENT_DISCONNECTED);
		}
	}

	// Called when an answer came that needs no further retry, whether it was a success or a
	// refusal. The reconnected event waits until all requests that had failed are through, so with
	// two of them pending the first answer does not send it.
	void RequestThrough(rc_client_t* c, bool was_retried)
	{
		if (was_retried)
			c->failed_requests--;
		if (c->disconnected && c->failed_requests == 0)
		{
			c->disconnected = false;
			Emit(c, RC_CLIENT_EVENT_RECONNECTED);
		}
	}

	void ServerError(rc_client_t* c, const std::string& message, const char* api)
	{
		Log(c, RC_CLIENT_LOG_LEVEL_ERROR, "%s: %s", api, message.c_str());
		rc_client_server_error_t error{message.c_str(), api};
		Emit(c, RC_CLIENT_EVENT_SERVER_ERROR, nullptr, nullptr, nullptr, nullptr, &error);
	}

	void SubmitUnlock(rc_client_t* c, uint32_t id, bool hardcore, int attempt, const std::string& hash)
	{
		ApplyHost(c);
		rc_api_award_achievement_request_t params{c->user_name.c_str(), c->token.c_str(), id, hardcore ? 1 : 0, hash.c_str()};
		rc_api_request_t request;
		if (rc_api_init_award_achievement_request(&request, &params) != RC_OK)
			return;
		Log(c, RC_CLIENT_LOG_LEVEL_INFO, "Submitting unlock of achievement %u%s", id, hardcore ? " (hardcore)" : "");
		// Remembered by value, so that the handler can tell whether the same user is still logged
		// in when the answer comes.
		const uint32_t session = c->session;
		Send(c, request, nullptr,
			[c, id, hardcore, attempt, hash, session](const rc_client_server_response_t& server)
			{
				if (c->session != session)
					return;
				if (Retryable(server))
				{
					// Counted at the first failure only. Further attempts are the same request,
					// and RequestThrough takes it off the count once.
					if (attempt == 0)
						c->failed_requests++;
					// The closure carries its own copy of the hash, as the game may have been
					// unloaded or changed by the time it runs. The name and the token are read
					// again from the client, which is right because a logout empties the list of
					// retries.
					ScheduleRetry(
						c, [c, id, hardcore, attempt, hash] { SubmitUnlock(c, id, hardcore, attempt + 1, hash); }, attempt);
					return;
				}
				rc_api_award_achievement_response_t response;
				std::string message;
				const int result = Parse(server, response, rc_api_process_award_achievement_response, message);
				if (result == RC_OK)
				{
					Log(c, RC_CLIENT_LOG_LEVEL_INFO, "Achievement %u unlock accepted", id);
					// The service's total replaces the local score, so nothing is added up here.
					c->user.score = response.new_player_score;
				}
				else
				{
					ServerError(c, message, "award_achievement");
				}
				rc_api_destroy_award_achievement_response(&response);
				// Also reached after a refusal: the service did answer, so the connection works
				// and the request is finished.
				RequestThrough(c, attempt > 0);
			});
	}

	void SubmitLeaderboardEntry(rc_client_t* c, uint32_t id, int score, int attempt, const std::string& hash)
	{
		ApplyHost(c);
		rc_api_submit_lboard_entry_request_t params{c->user_name.c_str(), c->token.c_str(), id, score, hash.c_str()};
		rc_api_request_t request;
		if (rc_api_init_submit_lboard_entry_request(&request, &params) != RC_OK)
			return;
		Log(c, RC_CLIENT_LOG_LEVEL_INFO, "Submitting %d to leaderboard %u", score, id);
		const uint32_t session = c->session;
		Send(c, request, nullptr,
			[c, id, score, attempt, hash, session](const rc_client_server_response_t& server)
			{
				if (c->session != session)
					return;
				if (Retryable(server))
				{
					if (attempt == 0)
						c->failed_requests++;
					ScheduleRetry(
						c, [c, id, score, attempt, hash] { SubmitLeaderboardEntry(c, id, score, attempt + 1, hash); }, attempt);
					return;
				}
				rc_api_submit_lboard_entry_response_t response;
				std::string message;
				const int result = Parse(server, response, rc_api_process_submit_lboard_entry_response, message);
				// May be null if another game was loaded meanwhile. The score has been accepted
				// even so, but there is no format left to show it in, and no scoreboard is sent.
				Leaderboard* leaderboard = FindLeaderboard(c, id);
				if (result == RC_OK && leaderboard)
				{
					rc_client_leaderboard_scoreboard_t scoreboard{};
					scoreboard.leaderboard_id = id;
					rc_runtime_format_lboard_value(scoreboard.submitted_score, sizeof(scoreboard.submitted_score),
						response.submitted_score, leaderboard->rc_format);
					rc_runtime_format_lboard_value(
						scoreboard.best_score, sizeof(scoreboard.best_score), response.best_score, leaderboard->rc_format);
					scoreboard.new_rank = response.new_rank;
					scoreboard.num_entries = response.num_entries;
					// Lives only until the event has been handled. The user names in it point into
					// `response`, which is why that is destroyed after the Emit.
					std::vector<rc_client_leaderboard_scoreboard_entry_t> top(response.num_top_entries);
					for (unsigned i = 0; i < response.num_top_entries; i++)
					{
						top[i].username = response.top_entries[i].username;
						top[i].rank = response.top_entries[i].rank;
						rc_runtime_format_lboard_value(
							top[i].score, sizeof(top[i].score), response.top_entries[i].score, leaderboard->rc_format);
					}
					scoreboard.top_entries = top.data();
					scoreboard.num_top_entries = static_cast<uint32_t>(top.size());
					Emit(c, RC_CLIENT_EVENT_LEADERBOARD_SCOREBOARD, nullptr, &leaderboard->pub, nullptr, &scoreboard);
				}
				else if (result != RC_OK)
				{
					ServerError(c, message, "submit_lboard_entry");
				}
				rc_api_destroy_submit_lboard_entry_response(&response);
				RequestThrough(c, attempt > 0);
			});
	}

	// Looks at core achievements alone and in the current mode: with 20 core achievements the
	// event comes when the 20th is unlocked, whatever the state of the unofficial ones. A game
	// without core achievements cannot be completed.
	void CheckCompletion(rc_client_t* c)
	{
		uint32_t core = 0, unlocked = 0;
		for (auto& a : c->game->achievements)
		{
			if (a->api_category != RC_ACHIEVEMENT_CATEGORY_CORE)
				continue;
			core++;
			if (UnlockedInMode(c, *a))
				unlocked++;
		}
		if (core > 0 && unlocked == core)
		{
			Log(c, RC_CLIENT_LOG_LEVEL_INFO, "Game %u completed", c->game->id);
			Emit(c, RC_CLIENT_EVENT_GAME_COMPLETED);
		}
	}

	void HideProgressIndicator(rc_client_t* c)
	{
		if (!c->progress_shown)
			return;
		// Cleared before the event, so that a handler already finds the client without an
		// indicator.
		c->progress_shown = nullptr;
		Emit(c, RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE);
	}

	unsigned Peek(unsigned address, unsigned num_bytes, void* ud)
	{
		rc_client_t* c = static_cast<rc_client_t*>(ud);
		uint8_t bytes[4] = {};
		// A short read counts as a failed one and yields 0, so a condition never sees a half-read
		// value.
		if (num_bytes > sizeof(bytes) || c->read_memory(address, bytes, num_bytes, c) < num_bytes)
			return 0;
		unsigned value = 0;
		// Memory is little-endian: walking from the last byte to the first makes 0x1234 out of the
		// bytes 34 12, on any host.
		for (unsigned i = num_bytes; i-- > 0;)
			value = (value << 8) | bytes[i];
		return value;
	}

	// Turns the runtime's events into those of the client. It runs inside rc_runtime_do_frame,
	// hence the work put off until after the frame in rc_client_do_frame.
	void RuntimeEvent(const rc_runtime_event_t* event)
	{
		rc_client_t* c = t_frame_client;
		if (!c || !c->game)
			return;
		switch (event->type)
		{
			case RC_RUNTIME_EVENT_ACHIEVEMENT_TRIGGERED:
			{
				Achievement* a = FindAchievement(c, event->id);
				// Something already unlocked in this mode is not reported again, except in encore
				// mode.
				if (!a || (UnlockedInMode(c, *a) && !c->encore))
					break;
				// The indicators are taken down before the unlock is announced, so the program
				// does not show a challenge or progress for something already won.
				if (a->primed)
				{
					a->primed = false;
					Emit(c, RC_CLIENT_EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE, &a->pub);
				}
				if (c->progress_shown == a)
					HideProgressIndicator(c);
				// A hardcore unlock counts in both modes, a softcore one leaves the achievement
				// open for hardcore. Set before CheckCompletion below, which counts these flags.
				a->pub.unlocked |= c->hardcore ? RC_CLIENT_ACHIEVEMENT_UNLOCKED_BOTH : RC_CLIENT_ACHIEVEMENT_UNLOCKED_SOFTCORE;
				a->pub.unlock_time = std::time(nullptr);
				a->pub.state = RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED;
				a->pub.measured_progress[0] = '\0';
				a->pub.measured_percent = 100.0f;
				c->unlocked_this_frame.push_back(a->pub.id);
				Log(c, RC_CLIENT_LOG_LEVEL_INFO, "Achievement %u unlocked%s", a->pub.id, c->hardcore ? " (hardcore)" : "");
				Emit(c, RC_CLIENT_EVENT_ACHIEVEMENT_TRIGGERED, &a->pub);
				// Spectators are watched, not scored.
				if (!c->spectator)
					SubmitUnlock(c, a->pub.id, c->hardcore, 0, c->game->hash);
				if (a->api_category == RC_ACHIEVEMENT_CATEGORY_CORE)
					CheckCompletion(c);
				break;
			}
			case RC_RUNTIME_EVENT_ACHIEVEMENT_PRIMED:
			{
				Achievement* a = FindAchievement(c, event->id);
				if (a && !a->primed)
				{
					a->primed = true;
					Emit(c, RC_CLIENT_EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW, &a->pub);
				}
				break;
			}
			case RC_RUNTIME_EVENT_ACHIEVEMENT_UNPRIMED:
			case RC_RUNTIME_EVENT_ACHIEVEMENT_RESET:
			case RC_RUNTIME_EVENT_ACHIEVEMENT_PAUSED:
			{
				Achievement* a = FindAchievement(c, event->id);
				// All three events mean that the challenge is no longer on; only one that had been
				// shown is hidden.
				if (a && a->primed)
				{
					a->primed = false;
					Emit(c, RC_CLIENT_EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE, &a->pub);
				}
				break;
			}
			case RC_RUNTIME_EVENT_ACHIEVEMENT_PROGRESS_UPDATED:
			{
				Achievement* a = FindAchievement(c, event->id);
				if (!a)
					break;
				// Refreshed before the event so that the handler reads the new progress text and
				// percentage from `pub`.
				UpdateMeasured(c, *a);
				c->frames_since_progress = 0;
				// There is one indicator for the whole game. Progress on a second achievement
				// while the first is shown therefore arrives as an update with the other
				// achievement, without a hide in between.
				const bool shown = c->progress_shown != nullptr;
				c->progress_shown = a;
				Emit(c,
					shown ? RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE
						  : RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW,
					&a->pub);
				break;
			}
			case RC_RUNTIME_EVENT_ACHIEVEMENT_DISABLED:
			{
				if (Achievement* a = FindAchievement(c, event->id))
				{
					a->unsupported = true;
					a->pub.state = RC_CLIENT_ACHIEVEMENT_STATE_DISABLED;
				}
				break;
			}
			case RC_RUNTIME_EVENT_LBOARD_STARTED:
			{
				Leaderboard* l = FindLeaderboard(c, event->id);
				if (!l)
					break;
				l->pub.state = RC_CLIENT_LEADERBOARD_STATE_TRACKING;
				rc_runtime_format_lboard_value(l->tracker_value, sizeof(l->tracker_value), event->value, l->rc_format);
				Log(c, RC_CLIENT_LOG_LEVEL_VERBOSE, "Leaderboard %u started", l->pub.id);
				Emit(c, RC_CLIENT_EVENT_LEADERBOARD_STARTED, nullptr, &l->pub);
				// A hidden leaderboard still sends its started and final events and submits its
				// score; it just gets no tracker.
				if (!l->hidden)
				{
					l->tracker_id = ++c->next_tracker_id;
					rc_client_leaderboard_tracker_t tracker{};
					std::snprintf(tracker.display, sizeof(tracker.display), "%s", l->tracker_value);
					tracker.id = l->tracker_id;
					Emit(c, RC_CLIENT_EVENT_LEADERBOARD_TRACKER_SHOW, nullptr, nullptr, &tracker);
				}
				break;
			}
			case RC_RUNTIME_EVENT_LBOARD_UPDATED:
			{
				Leaderboard* l = FindLeaderboard(c, event->id);
				if (!l)
					break;
				char value[24];
				rc_runtime_format_lboard_value(value, sizeof(value), event->value, l->rc_format);
				// The text is compared, not the number: a time that has moved on by a frame but
				// still prints the same sends no event.
				if (std::strcmp(value, l->tracker_value) == 0)
					break;
				std::snprintf(l->tracker_value, sizeof(l->tracker_value), "%s", value);
				if (l->tracker_id)
				{
					rc_client_leaderboard_tracker_t tracker{};
					std::snprintf(tracker.display, sizeof(tracker.display), "%s", value);
					tracker.id = l->tracker_id;
					Emit(c, RC_CLIENT_EVENT_LEADERBOARD_TRACKER_UPDATE, nullptr, nullptr, &tracker);
				}
				break;
			}
			case RC_RUNTIME_EVENT_LBOARD_CANCELED:
			case RC_RUNTIME_EVENT_LBOARD_TRIGGERED:
			{
				Leaderboard* l = FindLeaderboard(c, event->id);
				if (!l)
					break;
				const bool submitted = event->type == RC_RUNTIME_EVENT_LBOARD_TRIGGERED;
				l->pub.state = RC_CLIENT_LEADERBOARD_STATE_ACTIVE;
				// The final value may differ from the last one shown. An attempt that failed keeps
				// its last text for the hide event.
				if (submitted)
					rc_runtime_format_lboard_value(l->tracker_value, sizeof(l->tracker_value), event->value, l->rc_format);
				Log(c, submitted ? RC_CLIENT_LOG_LEVEL_INFO : RC_CLIENT_LOG_LEVEL_VERBOSE, "Leaderboard %u %s", l->pub.id,
					submitted ? "submitted" : "failed");
				Emit(c, submitted ? RC_CLIENT_EVENT_LEADERBOARD_SUBMITTED : RC_CLIENT_EVENT_LEADERBOARD_FAILED, nullptr, &l->pub);
				if (l->tracker_id)
				{
					rc_client_leaderboard_tracker_t tracker{};
					std::snprintf(tracker.display, sizeof(tracker.display), "%s", l->tracker_value);
					tracker.id = l->tracker_id;
					// Marks the tracker as gone before the event; the id the program needs has
					// already been copied into `tracker`.
					l->tracker_id = 0;
					Emit(c, RC_CLIENT_EVENT_LEADERBOARD_TRACKER_HIDE, nullptr, nullptr, &tracker);
				}
				// The raw value is sent, not the formatted text. As with unlocks, spectator mode
				// still gives the local events but sends nothing to the service.
				if (submitted && !c->spectator)
					SubmitLeaderboardEntry(c, l->pub.id, event->value, 0, c->game->hash);
				break;
			}
			case RC_RUNTIME_EVENT_LBOARD_DISABLED:
			{
				if (Leaderboard* l = FindLeaderboard(c, event->id))
				{
					l->unsupported = true;
					l->pub.state = RC_CLIENT_LEADERBOARD_STATE_DISABLED;
				}
				break;
			}
			default: break;
		}
	}

	// Ends a load in progress as well as the loaded game. The callback of a load dropped here is
	// not called: a waiting one is deleted, and an answer still to come finds the flag set.
	void ClearGame(rc_client_t* c)
	{
		if (c->load_handle)
		{
			c->load_handle->aborted = true;
			c->load_handle.reset();
		}
		c->load_after_login.reset();
		if (c->game)
		{
			// The runtime is initialised only in CommitGame, together with `game`, so it may be
			// destroyed only when there is one.
			rc_runtime_destroy(&c->runtime);
			c->game.reset();
		}
		c->game_info = rc_client_game_t{};
		c->subset = rc_client_subset_t{};
		c->has_rich_presence = false;
		// Pointed into the game that has just been freed.
		c->progress_shown = nullptr;
		c->frames_since_progress = 0;
	}

	void CommitGame(rc_client_t* c, std::unique_ptr<GameData> game)
	{
		// Replaces the old game completely before the first pointer to the new one is taken.
		ClearGame(c);
		c->game = std::move(game);
		GameData& g = *c->game;
		for (auto& a : g.achievements)
		{
			// The flags have to be in place before SyncRuntime, which would otherwise activate
			// achievements the user already has.
			if (g.hardcore_unlocks.count(a->pub.id))
				a->pub.unlocked |= RC_CLIENT_ACHIEVEMENT_UNLOCKED_BOTH;
			if (g.softcore_unlocks.count(a->pub.id))
				a->pub.unlocked |= RC_CLIENT_ACHIEVEMENT_UNLOCKED_SOFTCORE;
		}
		rc_runtime_init(&c->runtime);
		// A script the runtime cannot use just leaves the game without rich presence; the load
		// does not fail for it.
		c->has_rich_presence = !g.rich_presence.empty() &&
			rc_runtime_activate_richpresence(&c->runtime, g.rich_presence.c_str(), nullptr, 0) == RC_OK;
		SyncRuntime(c);

		// These pointers go into `g`, which the client now owns, and hold until ClearGame.
		c->game_info = rc_client_game_t{g.id, g.console_id, g.title.c_str(), g.hash.c_str(), g.badge_name.c_str()};
		c->subset.id = g.id;
		c->subset.title = g.title.c_str();
		std::snprintf(c->subset.badge_name, sizeof(c->subset.badge_name), "%s", g.badge_name.c_str());
		c->subset.num_achievements = 0;
		for (auto& a : g.achievements)
			if (Counts(c, *a))
				c->subset.num_achievements++;
		c->subset.num_leaderboards = 0;
		for (auto& l : g.leaderboards)
			if (!l->hidden)
				c->subset.num_leaderboards++;
		Log(c, RC_CLIENT_LOG_LEVEL_INFO, "Game %u loaded: %zu achievements, %zu leaderboards", g.id, g.achievements.size(),
			g.leaderboards.size());
	}

	void FinishLoad(rc_client_t* c, LoadRequest& load, int result, const std::string& message)
	{
		// Let go first: ClearGame inside CommitGame would otherwise mark this finished load as
		// aborted. It also lets rc_client_begin_load_game see that a load ended before it
		// returned.
		c->load_handle.reset();
		if (result == RC_OK)
			CommitGame(c, std::move(load.game));
		else
			Log(c, RC_CLIENT_LOG_LEVEL_WARN, "Game load failed: %s", message.c_str());
		// Called last, when the game is in place and no load is pending, so the callback may use
		// the game or begin another load.
		if (load.callback)
			load.callback(result, result == RC_OK ? nullptr : message.c_str(), c, load.userdata);
	}

	// Called twice for one load: first for the hardcore unlocks, whose answer starts the softcore
	// request, and only the answer to that one finishes the load. A failure of either ends the
	// load as a whole.
	void FetchUnlocks(rc_client_t* c, std::shared_ptr<LoadRequest> load, bool hardcore)
	{
		ApplyHost(c);
		rc_api_fetch_user_unlocks_request_t params{c->user_name.c_str(), c->token.c_str(), load->game->id, hardcore ? 1 : 0};
		rc_api_request_t request;
		rc_api_init_fetch_user_unlocks_request(&request, &params);
		Send(c, request, load->handle,
			[c, load, hardcore](const rc_client_server_response_t& server)
			{
				rc_api_fetch_user_unlocks_response_t response;
				std::string message;
				const int result = Parse(server, response, rc_api_process_fetch_user_unlocks_response, message);
				if (result == RC_OK)
				{
					auto& unlocks = hardcore ? load->game->hardcore_unlocks : load->game->softcore_unlocks;
					unlocks.insert(response.achievement_ids, response.achievement_ids + response.num_achievement_ids);
				}
				rc_api_destroy_fetch_user_unlocks_response(&response);
				if (result != RC_OK)
					FinishLoad(c, *load, result, message);
				else if (hardcore)
					FetchUnlocks(c, load, false);
				else
					FinishLoad(c, *load, RC_OK, std::string());
			});
	}

	// Tells the service that the user is starting this game. It comes after the game's data and
	// before the unlocks, and the load goes on only if it is accepted.
	void StartSession(rc_client_t* c, std::shared_ptr<LoadRequest> load)
	{
		ApplyHost(c);
		rc_api_start_session_request_t params{c->user_name.c_str(), c->token.c_str(), load->game->id};
		rc_api_request_t request;
		rc_api_init_start_session_request(&request, &params);
		Send(c, request, load->handle,
			[c, load](const rc_client_server_response_t& server)
			{
				rc_api_start_session_response_t response;
				std::string message;
				const int result = Parse(server, response, rc_api_process_start_session_response, message);
				rc_api_destroy_start_session_response(&response);
				if (result != RC_OK)
					FinishLoad(c, *load, result, message);
				else
					FetchUnlocks(c, load, true);
			});
	}

	void FetchGameData(rc_client_t* c, std::shared_ptr<LoadRequest> load)
	{
		ApplyHost(c);
		rc_api_fetch_game_data_request_t params{c->user_name.c_str(), c->token.c_str(), load->game->id};
		rc_api_request_t request;
		rc_api_init_fetch_game_data_request(&request, &params);
		Send(c, request, load->handle,
			[c, load](const rc_client_server_response_t& server)
			{
				rc_api_fetch_game_data_response_t response;
				std::string message;
				const int result = Parse(server, response, rc_api_process_fetch_game_data_response, message);
				if (result == RC_OK)
				{
					GameData& g = *load->game;
					g.console_id = response.console_id;
					// The response owns its strings and any of them may be null, so each is
					// copied, with an empty string for null, before the response is destroyed.
					g.title = response.title ? response.title : "";
					g.badge_name = response.image_name ? response.image_name : "";
					g.rich_presence = response.rich_presence_script ? response.rich_presence_script : "";
					for (unsigned i = 0; i < response.num_achievements; i++)
					{
						const rc_api_achievement_definition_t& d = response.achievements[i];
						// Definitions of any other category are left out and count nowhere.
						if (d.category != RC_ACHIEVEMENT_CATEGORY_CORE && d.category != RC_ACHIEVEMENT_CATEGORY_UNOFFICIAL)
							continue;
						auto a = std::make_unique<Achievement>();
						a->title = d.title ? d.title : "";
						a->description = d.description ? d.description : "";
						a->definition = d.definition ? d.definition : "";
						a->api_category = d.category;
						// Taken after the strings have got their final content, since assigning to
						// them later could move it.
						a->pub.title = a->title.c_str();
						a->pub.description = a->description.c_str();
						std::snprintf(a->pub.badge_name, sizeof(a->pub.badge_name), "%s", d.badge_name ? d.badge_name : "");
						a->pub.id = d.id;
						a->pub.points = d.points;
						a->pub.category = d.category == RC_ACHIEVEMENT_CATEGORY_CORE ? RC_CLIENT_ACHIEVEMENT_CATEGORY_CORE
																					 : RC_CLIENT_ACHIEVEMENT_CATEGORY_UNOFFICIAL;
						g.achievements.push_back(std::move(a));
					}
					for (unsigned i = 0; i < response.num_leaderboards; i++)
					{
						const rc_api_leaderboard_definition_t& d = response.leaderboards[i];
						auto l = std::make_unique<Leaderboard>();
						l->title = d.title ? d.title : "";
						l->description = d.description ? d.description : "";
						l->definition = d.definition ? d.definition : "";
						l->rc_format = d.format;
						l->hidden = d.hidden != 0;
						l->pub.title = l->title.c_str();
						l->pub.description = l->description.c_str();
						l->pub.tracker_value = l->tracker_value;
						l->pub.id = d.id;
						l->pub.format = ClientFormat(d.format);
						l->pub.lower_is_better = d.lower_is_better ? 1 : 0;
						g.leaderboards.push_back(std::move(l));
					}
				}
				rc_api_destroy_fetch_game_data_response(&response);
				if (result != RC_OK)
					FinishLoad(c, *load, result, message);
				else
					StartSession(c, load);
			});
	}

	void ResolveHash(rc_client_t* c, std::shared_ptr<LoadRequest> load)
	{
		ApplyHost(c);
		rc_api_resolve_hash_request_t params{c->user_name.c_str(), c->token.c_str(), load->game->hash.c_str()};
		rc_api_request_t request;
		rc_api_init_resolve_hash_request(&request, &params);
		Send(c, request, load->handle,
			[c, load](const rc_client_server_response_t& server)
			{
				rc_api_resolve_hash_response_t response;
				std::string message;
				int result = Parse(server, response, rc_api_process_resolve_hash_response, message);
				// The service answers an unknown hash with success and game id 0, which is turned
				// into a failure here so that the load stops.
				if (result == RC_OK && response.game_id == 0)
				{
					result = RC_NO_GAME_LOADED;
					message = "Unknown game";
				}
				if (result == RC_OK)
					load->game->id = response.game_id;
				rc_api_destroy_resolve_hash_response(&response);
				if (result != RC_OK)
					FinishLoad(c, *load, result, message);
				else
					FetchGameData(c, load);
			});
	}

	void StartLoad(rc_client_t* c, std::unique_ptr<LoadRequest> load)
	{
		Log(c, RC_CLIENT_LOG_LEVEL_INFO, "Identifying game %s", load->game->hash.c_str());
		// From here on the handlers share the load: each captures it, and the last one to go frees
		// it.
		ResolveHash(c, std::shared_ptr<LoadRequest>(std::move(load)));
	}

	rc_client_async_handle_t* BeginLogin(rc_client_t* c, const char* username, const char* password, const char* token,
		rc_client_callback_t callback, void* userdata)
	{
		// A null password or token means the other one is used, an empty one is an error. Refused
		// before the logout below, so a malformed call leaves the current user and game alone.
		if (!username || !*username || (password && !*password) || (token && !*token))
		{
			if (callback)
				callback(RC_INVALID_STATE, "username and password or token are required", c, userdata);
			return nullptr;
		}
		// Ends an earlier login attempt, the current user and the game. It also raises the session
		// count, so late answers for the old user are ignored.
		rc_client_logout(c);
		ApplyHost(c);
		rc_api_login_request_t params{username, token, password};
		rc_api_request_t request;
		if (rc_api_init_login_request(&request, &params) != RC_OK)
		{
			if (callback)
				callback(RC_INVALID_STATE, "login request could not be made", c, userdata);
			return nullptr;
		}
		Log(c, RC_CLIENT_LOG_LEVEL_INFO, "Logging in %s with a %s", username, password ? "password" : "token");
		auto handle = std::make_shared<rc_client_async_handle_t>();
		c->login_handle = handle;
		Send(c, request, handle,
			[c, callback, userdata](const rc_client_server_response_t& server)
			{
				// No login is pending any more, whatever the result. Done first so that the
				// program's callback sees it.
				c->login_handle.reset();
				rc_api_login_response_t response;
				std::string message;
				const int result = Parse(server, response, rc_api_process_login_response, message);
				if (result == RC_OK && (!response.username || !response.api_token))
				{
					rc_api_destroy_login_response(&response);
					message = "the service gave no user";
					if (callback)
						callback(RC_API_FAILURE, message.c_str(), c, userdata);
					return;
				}
				if (result != RC_OK)
				{
					rc_api_destroy_login_response(&response);
					Log(c, RC_CLIENT_LOG_LEVEL_WARN, "Login failed: %s", message.c_str());
					// Taken out of the client before the callback runs, because the callback may
					// log in again or begin another load, and both clear that member.
					std::unique_ptr<LoadRequest> waiting = std::move(c->load_after_login);
					if (callback)
						callback(result, message.c_str(), c, userdata);
					if (waiting && !waiting->handle->aborted)
					{
						c->load_handle.reset();
						if (waiting->callback)
							waiting->callback(RC_LOGIN_REQUIRED, rc_client_error_str(RC_LOGIN_REQUIRED), c, waiting->userdata);
					}
					return;
				}
				c->logged_in = true;
				c->user_name = response.username;
				c->token = response.api_token;
				c->display_name = response.display_name ? response.display_name : response.username;
				// Points into the client's own strings, which is why they are assigned first and
				// the response can be destroyed afterwards.
				c->user = rc_client_user_t{c->display_name.c_str(), c->user_name.c_str(), c->token.c_str(), response.score, 0,
					response.num_unread_messages};
				rc_api_destroy_login_response(&response);
				Log(c, RC_CLIENT_LOG_LEVEL_INFO, "%s logged in", c->user_name.c_str());
				// The callback may have begun a load of its own or logged out. Either sets the
				// flag on this handle through ClearGame, and the waiting load is then dropped in
				// favour of what the callback did.
				std::unique_ptr<LoadRequest> waiting = std::move(c->load_after_login);
				if (callback)
					callback(RC_OK, nullptr, c, userdata);
				if (waiting && !waiting->handle->aborted)
					StartLoad(c, std::move(waiting));
			});
		// A login answered before this returns has no handle left to give.
		return c->login_handle == handle ? handle.get() : nullptr;
	}

	// The program sees the plain list it derives from, while the vectors behind its pointers are
	// kept here. The base has no virtual destructor, so the list must be freed by its own destroy
	// function, which casts it back to this type.
	struct AchievementListStorage : rc_client_achievement_list_t
	{
		std::vector<rc_client_achievement_bucket_t> bucket_storage;
		std::vector<std::vector<rc_client_achievement_t*>> pointers;
	};

	struct LeaderboardListStorage : rc_client_leaderboard_list_t
	{
		std::vector<rc_client_leaderboard_bucket_t> bucket_storage;
		std::vector<std::vector<rc_client_leaderboard_t*>> pointers;
	};

	struct SubsetListStorage : rc_client_subset_list_t
	{
		std::vector<const rc_client_subset_t*> pointers;
	};

	struct EntryListStorage : rc_client_leaderboard_entry_list_t
	{
		std::vector<rc_client_leaderboard_entry_t> entry_storage;
		std::vector<std::string> users;
	};

	int CopyUrl(const rc_api_request_t& request, char buffer[], size_t buffer_size)
	{
		const size_t length = std::strlen(request.url);
		// Equal length is too short as well: a URL of 64 characters needs 65 bytes with its end.
		if (length >= buffer_size)
			return RC_INSUFFICIENT_BUFFER;
		std::memcpy(buffer, request.url, length + 1);
		return RC_OK;
	}

	int ImageUrl(const char* name, int type, char buffer[], size_t buffer_size)
	{
		if (!name || !*name || !buffer || buffer_size == 0)
			return RC_INVALID_STATE;
		rc_api_fetch_image_request_t params{name, type};
		rc_api_request_t request;
		const int result = rc_api_init_fetch_image_request(&request, &params);
		const int copied = result == RC_OK ? CopyUrl(request, buffer, buffer_size) : result;
		// Needed even when the request could not be built.
		rc_api_destroy_request(&request);
		return copied;
	}

	void FetchEntries(rc_client_t* c, const rc_api_fetch_leaderboard_info_request_t& params,
		std::shared_ptr<rc_client_async_handle_t> handle, rc_client_fetch_leaderboard_entries_callback_t callback, void* userdata)
	{
		ApplyHost(c);
		rc_api_request_t request;
		if (rc_api_init_fetch_leaderboard_info_request(&request, &params) != RC_OK)
		{
			if (callback)
				callback(RC_INVALID_STATE, "leaderboard request could not be made", nullptr, c, userdata);
			return;
		}
		// Copied because `params` belongs to the caller and is gone by the time an answer arrives.
		const uint32_t id = params.leaderboard_id;
		Send(c, request, handle,
			[c, id, callback, userdata](const rc_client_server_response_t& server)
			{
				rc_api_fetch_leaderboard_info_response_t response;
				std::string message;
				const int result = Parse(server, response, rc_api_process_fetch_leaderboard_info_response, message);
				if (result != RC_OK)
				{
					rc_api_destroy_fetch_leaderboard_info_response(&response);
					if (callback)
						callback(result, message.c_str(), nullptr, c, userdata);
					return;
				}
				// The format of the loaded game's own definition is preferred. A leaderboard of
				// another game, or none loaded, uses the one in the answer.
				const Leaderboard* known = FindLeaderboard(c, id);
				const int format = known ? known->rc_format : response.format;
				auto* list = new EntryListStorage();
				// Room for all names is made at once: each entry points into its string, and
				// growing the vector would move short strings and leave those pointers dangling.
				list->users.reserve(response.num_entries);
				list->entry_storage.resize(response.num_entries);
				list->user_index = -1;
				for (unsigned i = 0; i < response.num_entries; i++)
				{
					const rc_api_lboard_info_entry_t& from = response.entries[i];
					list->users.emplace_back(from.username ? from.username : "");
					rc_client_leaderboard_entry_t& to = list->entry_storage[i];
					to.user = list->users.back().c_str();
					rc_runtime_format_lboard_value(to.display, sizeof(to.display), from.score, format);
					to.submitted = from.submitted;
					to.rank = from.rank;
					to.index = from.index;
					// Names are compared without regard to case, and the first match wins. The
					// index stays -1 if the user is not among the fetched entries or nobody is
					// logged in.
					if (c->logged_in && list->user_index < 0 && strcasecmp(to.user, c->user_name.c_str()) == 0)
						list->user_index = static_cast<int32_t>(i);
				}
				list->entries = list->entry_storage.data();
				list->num_entries = static_cast<uint32_t>(list->entry_storage.size());
				// The list holds copies of all it needs by now, and it passes to the callback,
				// which has to destroy it. Without a callback it is freed here.
				rc_api_destroy_fetch_leaderboard_info_response(&response);
				if (callback)
					callback(RC_OK, nullptr, list, c, userdata);
				else
					rc_client_destroy_leaderboard_entry_list(list);
			});
	}

	// The progress record: a header, each achievement's unlock state, the runtime's own progress and a
	// checksum of all before it, so that bytes cut short or changed are refused before the runtime,
	// which reads its part without a length, sees them.
	constexpr uint32_t kProgressMagic = 0x50435251; // "QRCP"
	constexpr uint32_t kProgressVersion = 1;
	// Four 32-bit fields: magic, version, game id and number of achievements.
	constexpr size_t kProgressHeader = 16;
	// Id and unlock flags of 4 bytes each, then the unlock time of 8. Both this and the header
	// size have to match what serialising writes and deserialising reads.
	constexpr size_t kProgressRecord = 16;
	constexpr size_t kProgressTrailer = 8;

	uint64_t Checksum(const uint8_t* data, size_t size)
	{
		return Fnv1a::Hash64(data, size);
	}

	template <typename T>
	void Put(uint8_t*& out, T value)
	{
		// Copied by bytes because a position in the record need not be aligned for T. The values
		// keep the byte order of the machine.
		std::memcpy(out, &value, sizeof(value));
		out += sizeof(value);
	}

	template <typename T>
	T Get(const uint8_t*& in)
	{
		T value;
		std::memcpy(&value, in, sizeof(value));
		in += sizeof(value);
		return value;
	}

	// The runtime's part is a run of chunks (a tag and a length, then that many bytes) ending with its
	// "DONE" chunk; one that does not add up is refused here, as the runtime reads by the lengths.
	bool RuntimeChunksFit(const uint8_t* data, size_t size)
	{
		static constexpr char kStart[4] = {'R', 'A', 'P', '\n'};
		static constexpr char kDone[4] = {'D', 'O', 'N', 'E'};
		// Also covers the smallest case: fewer than four bytes cannot hold the start mark.
		if (size < 4 || std::memcmp(data, kStart, 4) != 0)
			return false;
		// With a first chunk of length 12, the position goes from 4 to 24 (8 bytes of head and 12
		// of content); a last chunk of length 16 then ends at 48, and `size` must be exactly 48.
		for (size_t at = 4; at + 8 <= size;)
		{
			uint32_t length;
			std::memcpy(&length, data + at + 4, 4);
			const bool done = std::memcmp(data + at, kDone, 4) == 0;
			// Compared by subtraction, which cannot go below zero thanks to the loop's condition;
			// adding a huge length to `at` first could wrap around on a 32-bit size.
			if (length > size - at - 8)
				return false;
			at += 8 + length;
			if (done)
				return at == size;
		}
		return false;
	}

	size_t RuntimeProgressSize(rc_client_t* c)
	{
		const int size = rc_runtime_progress_size(&c->runtime, nullptr);
		// Zero or a negative result means there is nothing to store, and the record is then
		// written without a runtime part.
		return size > 0 ? static_cast<size_t>(size) : 0;
	}

} // namespace

// ---- Lifetime, logging, host ------------------------------------------------------------------

rc_client_t* rc_client_create(rc_client_read_memory_func_t read_memory_function, rc_client_server_call_t server_call_function)
{
	if (!read_memory_function || !server_call_function)
		return nullptr;
	rc_client_t* c = new rc_client_t();
	c->read_memory = read_memory_function;
	c->server_call = server_call_function;
	return c;
}

void rc_client_destroy(rc_client_t* client)
{
	if (!client)
		return;
	// Answers still to come find no client and are dropped.
	for (RequestContext* context : client->outstanding)
		context->client = nullptr;
	client->outstanding.clear();
	ClearGame(client);
	delete client;
}

void rc_client_enable_logging(rc_client_t* client, int level, rc_client_message_callback_t callback)
{
	client->log_level = level;
	client->log_callback = callback;
}

void rc_client_set_userdata(rc_client_t* client, void* userdata)
{
	client->userdata = userdata;
}

void* rc_client_get_userdata(const rc_client_t* client)
{
	return client ? client->userdata : nullptr;
}

void rc_client_set_host(rc_client_t* client, const char* hostname)
{
	client->host = hostname ? hostname : "";
	ApplyHost(client);
}

void rc_client_abort_async(rc_client_t* client, rc_client_async_handle_t* async_handle)
{
	if (!async_handle)
		return;
	// Written through the pointer before anything else is checked, so the handle must belong to a
	// request that has not ended yet. The callback of an aborted request is not called.
	async_handle->aborted = true;
	if (client->login_handle.get() == async_handle)
		client->login_handle.reset();
	if (client->load_handle.get() == async_handle)
	{
		client->load_handle.reset();
		client->load_after_login.reset();
	}
}

// ---- Modes ------------------------------------------------------------------------------------

void rc_client_set_hardcore_enabled(rc_client_t* client, int enabled)
{
	const bool on = enabled != 0;
	if (client->hardcore == on)
		return;
	// Stored even without a game; the next CommitGame brings the runtime in line with it.
	client->hardcore = on;
	Log(client, RC_CLIENT_LOG_LEVEL_INFO, "Hardcore %s", on ? "enabled" : "disabled");
	if (!client->game)
		return;
	// Before the reset event, so that the achievements and leaderboards of the new mode are
	// already active when the program restarts the game.
	SyncRuntime(client);
	// Hardcore play counts from a fresh start of the game.
	if (on)
		Emit(client, RC_CLIENT_EVENT_RESET);
}

int rc_client_get_hardcore_enabled(const rc_client_t* client)
{
	return client && client->hardcore ? 1 : 0;
}

void rc_client_set_encore_mode_enabled(rc_client_t* client, int enabled)
{
	// Only the flag is set here; which achievements are active follows at the next SyncRuntime,
	// for example when a game is loaded.
	client->encore = enabled != 0;
}

int rc_client_get_encore_mode_enabled(const rc_client_t* client)
{
	return client && client->encore ? 1 : 0;
}

void rc_client_set_spectator_mode_enabled(rc_client_t* client, int enabled)
{
	client->spectator = enabled != 0;
}

int rc_client_get_spectator_mode_enabled(const rc_client_t* client)
{
	return client && client->spectator ? 1 : 0;
}

void rc_client_set_unofficial_enabled(rc_client_t* client, int enabled)
{
	client->unofficial = enabled != 0;
	SyncRuntime(client);
}

int rc_client_get_unofficial_enabled(const rc_client_t* client)
{
	return client && client->unofficial ? 1 : 0;
}

// ---- User -------------------------------------------------------------------------------------

rc_client_async_handle_t* rc_client_begin_login_with_password(
	rc_client_t* client, const char* username, const char* password, rc_client_callback_t callback, void* callback_userdata)
{
	// A null password is passed on as an empty one, so that BeginLogin refuses it instead of
	// seeing neither a password nor a token.
	return BeginLogin(client, username, password ? password : "", nullptr, callback, callback_userdata);
}

rc_client_async_handle_t* rc_client_begin_login_with_token(
	rc_client_t* client, const char* username, const char* token, rc_client_callback_t callback, void* callback_userdata)
{
	return BeginLogin(client, username, nullptr, token ? token : "", callback, callback_userdata);
}

void rc_client_logout(rc_client_t* client)
{
	if (client->login_handle)
	{
		// The answer is dropped when it comes, and the callback of that login is not called.
		client->login_handle->aborted = true;
		client->login_handle.reset();
	}
	ClearGame(client);
	// What the user still had on its way goes with them: sent later it would carry whoever logs
	// in next.
	client->session++;
	// The closures would otherwise send with the next user's name and token, as they read both
	// from the client when they run. The counters below describe these requests and start afresh
	// with them.
	client->retries.clear();
	client->failed_requests = 0;
	client->disconnected = false;
	// Logged before the name is cleared.
	if (client->logged_in)
		Log(client, RC_CLIENT_LOG_LEVEL_INFO, "%s logged out", client->user_name.c_str());
	client->logged_in = false;
	client->user_name.clear();
	client->display_name.clear();
	client->token.clear();
	client->user = rc_client_user_t{};
}

const rc_client_user_t* rc_client_get_user_info(const rc_client_t* client)
{
	return client && client->logged_in ? &client->user : nullptr;
}

int rc_client_user_get_image_url(const rc_client_user_t* user, char buffer[], size_t buffer_size)
{
	return user ? ImageUrl(user->username, RC_IMAGE_TYPE_USER, buffer, buffer_size) : RC_INVALID_STATE;
}

// ---- Game -------------------------------------------------------------------------------------

rc_client_async_handle_t* rc_client_begin_load_game(
	rc_client_t* client, const char* hash, rc_client_callback_t callback, void* callback_userdata)
{
	if (!hash || !*hash)
	{
		if (callback)
			callback(RC_INVALID_STATE, "hash is required", client, callback_userdata);
		return nullptr;
	}
	// A login still in flight is enough: the load then waits for its outcome in
	// `load_after_login`.
	if (!client->logged_in && !client->login_handle)
	{
		if (callback)
			callback(RC_LOGIN_REQUIRED, rc_client_error_str(RC_LOGIN_REQUIRED), client, callback_userdata);
		return nullptr;
	}
	ClearGame(client);
	auto load = std::make_unique<LoadRequest>();
	load->handle = std::make_shared<rc_client_async_handle_t>();
	load->callback = callback;
	load->userdata = callback_userdata;
	load->game = std::make_unique<GameData>();
	load->game->hash = hash;
	client->load_handle = load->handle;
	// Kept only to be compared once `load` has been handed over; it may already be freed by then,
	// and it is returned only if the client still holds the same handle.
	rc_client_async_handle_t* handle = load->handle.get();
	if (client->login_handle)
		client->load_after_login = std::move(load);
	else
		StartLoad(client, std::move(load));
	// A load that ended before this returns has no handle left to give.
	return client->load_handle.get() == handle ? handle : nullptr;
}

void rc_client_unload_game(rc_client_t* client)
{
	if (client->game)
		Log(client, RC_CLIENT_LOG_LEVEL_INFO, "Game %u unloaded", client->game->id);
	ClearGame(client);
}

const rc_client_game_t* rc_client_get_game_info(const rc_client_t* client)
{
	return client && client->game ? &client->game_info : nullptr;
}

int rc_client_game_get_image_url(const rc_client_game_t* game, char buffer[], size_t buffer_size)
{
	return game ? ImageUrl(game->badge_name, RC_IMAGE_TYPE_GAME, buffer, buffer_size) : RC_INVALID_STATE;
}

int rc_client_has_achievements(const rc_client_t* client)
{
	if (!client || !client->game)
		return 0;
	for (const auto& a : client->game->achievements)
		if (Counts(client, *a))
			return 1;
	return 0;
}

int rc_client_has_leaderboards(const rc_client_t* client)
{
	if (!client || !client->game)
		return 0;
	for (const auto& l : client->game->leaderboards)
		if (!l->hidden)
			return 1;
	return 0;
}

int rc_client_has_rich_presence(const rc_client_t* client)
{
	return client && client->has_rich_presence ? 1 : 0;
}

size_t rc_client_get_rich_presence_message(rc_client_t* client, char buffer[], size_t buffer_size)
{
	if (!buffer || buffer_size == 0)
		return 0;
	// Leaves a valid empty string for every early return below.
	buffer[0] = '\0';
	if (!client->has_rich_presence)
		return 0;
	// The result is only tested for success. The length returned is that of the text actually in
	// the buffer, which may have been cut to fit.
	const int length =
		rc_runtime_get_richpresence(&client->runtime, buffer, static_cast<unsigned>(buffer_size), Peek, client, nullptr);
	return length > 0 ? std::strlen(buffer) : 0;
}

// ---- Frames -----------------------------------------------------------------------------------

void rc_client_do_frame(rc_client_t* client)
{
	if (client->game)
	{
		// Restored afterwards instead of cleared, so that a frame run for another client from
		// inside an event handler does not take the outer client's place.
		rc_client_t* const outer = t_frame_client;
		t_frame_client = client;
		rc_runtime_do_frame(&client->runtime, RuntimeEvent, Peek, client, nullptr);
		t_frame_client = outer;
		// Unlocked achievements leave the runtime once its frame is over.
		for (const uint32_t id : client->unlocked_this_frame)
		{
			// Looked up again by id, as an event handler may have unloaded the game or loaded
			// another one during the frame.
			Achievement* a = FindAchievement(client, id);
			if (a && a->in_runtime && !client->encore)
			{
				rc_runtime_deactivate_achievement(&client->runtime, id);
				a->in_runtime = false;
			}
			else if (a && a->in_runtime)
			{
				// In encore mode the achievement stays active, and its trigger is started over so
				// that it can fire again.
				rc_reset_trigger(rc_runtime_get_achievement(&client->runtime, id));
			}
		}
		client->unlocked_this_frame.clear();
		// An update sets the counter to 0 and the same frame already raises it to 1, so the
		// indicator goes in the 120th frame after the last update.
		if (client->progress_shown && ++client->frames_since_progress > kProgressIndicatorFrames)
			HideProgressIndicator(client);
	}
	// Runs without a game too, so that unlocks of a game already unloaded are still sent again.
	rc_client_idle(client);
}

void rc_client_idle(rc_client_t* client)
{
	const auto now = Clock::now();
	// The due requests are taken out before any is sent: a request that fails at once puts a new
	// entry into `retries`, which would upset a loop still walking that list.
	std::vector<Retry> due;
	for (auto it = client->retries.begin(); it != client->retries.end();)
	{
		if (it->due <= now)
		{
			due.push_back(std::move(*it));
			it = client->retries.erase(it);
		}
		else
		{
			++it;
		}
	}
	for (Retry& retry : due)
		retry.send();
}

void rc_client_reset(rc_client_t* client)
{
	if (!client->game)
		return;
	Log(client, RC_CLIENT_LOG_LEVEL_INFO, "Resetting the runtime");
	// Clears the progress inside the runtime; the loops below bring the client's own records and
	// what the program shows back in line with it. Unlocks are kept.
	rc_runtime_reset(&client->runtime);
	for (auto& a : client->game->achievements)
	{
		if (a->primed)
		{
			a->primed = false;
			Emit(client, RC_CLIENT_EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE, &a->pub);
		}
		UpdateMeasured(client, *a);
	}
	HideProgressIndicator(client);
	for (auto& l : client->game->leaderboards)
	{
		// A running attempt is gone with the reset. Only the hide event is sent for it, and
		// nothing is submitted.
		if (l->pub.state == RC_CLIENT_LEADERBOARD_STATE_TRACKING)
			l->pub.state = RC_CLIENT_LEADERBOARD_STATE_ACTIVE;
		if (l->tracker_id)
		{
			rc_client_leaderboard_tracker_t tracker{};
			std::snprintf(tracker.display, sizeof(tracker.display), "%s", l->tracker_value);
			tracker.id = l->tracker_id;
			l->tracker_id = 0;
			Emit(client, RC_CLIENT_EVENT_LEADERBOARD_TRACKER_HIDE, nullptr, nullptr, &tracker);
		}
	}
}

// ---- Progress ---------------------------------------------------------------------------------

size_t rc_client_progress_size(rc_client_t* client)
{
	if (!client->game)
		return 0;
	// Two achievements and 100 bytes of runtime progress need 16 + 32 + 4 + 100 + 8 = 160 bytes;
	// the 4 are the length in front of the runtime's part.
	return kProgressHeader + client->game->achievements.size() * kProgressRecord + 4 + RuntimeProgressSize(client) +
		kProgressTrailer;
}

int rc_client_serialize_progress_sized(rc_client_t* client, uint8_t* buffer, size_t buffer_size)
{
	if (!client->game)
		return RC_NO_GAME_LOADED;
	// The size depends on the runtime's present state, so it is worked out anew and a buffer
	// measured earlier may turn out too small.
	const size_t size = rc_client_progress_size(client);
	if (!buffer || buffer_size < size)
		return RC_INSUFFICIENT_BUFFER;
	const size_t runtime_size = RuntimeProgressSize(client);
	uint8_t* out = buffer;
	Put<uint32_t>(out, kProgressMagic);
	Put<uint32_t>(out, kProgressVersion);
	Put<uint32_t>(out, client->game->id);
	Put<uint32_t>(out, static_cast<uint32_t>(client->game->achievements.size()));
	for (const auto& a : client->game->achievements)
	{
		Put<uint32_t>(out, a->pub.id);
		Put<uint32_t>(out, a->pub.unlocked);
		Put<int64_t>(out, static_cast<int64_t>(a->pub.unlock_time));
	}
	Put<uint32_t>(out, static_cast<uint32_t>(runtime_size));
	if (runtime_size > 0)
	{
		const int result = rc_runtime_serialize_progress(out, &client->runtime, nullptr);
		if (result != RC_OK)
			return result;
		out += runtime_size;
	}
	// Covers every byte before it, the header included. The argument is evaluated before anything
	// is put, so the checksum does not include itself.
	Put<uint64_t>(out, Checksum(buffer, static_cast<size_t>(out - buffer)));
	return RC_OK;
}

int rc_client_deserialize_progress_sized(rc_client_t* client, const uint8_t* serialized, size_t serialized_size)
{
	if (!client->game)
		return RC_NO_GAME_LOADED;
	// 28 bytes: a header, no achievements, an empty runtime part and the checksum. Everything read
	// below without its own test relies on this minimum.
	if (!serialized || serialized_size < kProgressHeader + 4 + kProgressTrailer)
		return RC_INVALID_STATE;
	const size_t body = serialized_size - kProgressTrailer;
	const uint8_t* trailer = serialized + body;
	// Checked before any field is used, and nothing in the client is changed until all the checks
	// down to the runtime's part have passed.
	if (Get<uint64_t>(trailer) != Checksum(serialized, body))
		return RC_INVALID_STATE;

	const uint8_t* in = serialized;
	// The reads move `in` forward and must happen in this order, which the left-to-right
	// evaluation of || guarantees. A record of another game is refused by its id.
	if (Get<uint32_t>(in) != kProgressMagic || Get<uint32_t>(in) != kProgressVersion || Get<uint32_t>(in) != client->game->id)
		return RC_INVALID_STATE;
	const uint32_t count = Get<uint32_t>(in);
	// Dividing avoids the overflow that multiplying a huge count could cause. A body of 60 bytes
	// leaves 40 after the header and the length field, room for 2 records; this also bounds the
	// memory taken below.
	if (count > (body - kProgressHeader - 4) / kProgressRecord)
		return RC_INVALID_STATE;
	struct Unlock
	{
		uint32_t id;
		uint32_t unlocked;
		int64_t time;
	};
	std::vector<Unlock> unlocks(count);
	for (Unlock& u : unlocks)
	{
		u.id = Get<uint32_t>(in);
		u.unlocked = Get<uint32_t>(in);
		u.time = Get<int64_t>(in);
	}
	const uint32_t runtime_size = Get<uint32_t>(in);
	// The runtime's part must fill the rest up to the checksum exactly, with neither a gap nor an
	// overlap.
	if (runtime_size != static_cast<size_t>(serialized + body - in) || (runtime_size > 0 && !RuntimeChunksFit(in, runtime_size)))
		return RC_INVALID_STATE;

	// The runtime reads its progress without a bound: it gets a copy with room to spare, and the
	// state it had comes back if it refuses the bytes.
	if (runtime_size > 0)
	{
		// Taken before the attempt, since a refused record may have been applied in part. If no
		// copy can be made, a failed load ends in a reset runtime instead.
		std::vector<uint8_t> backup(RuntimeProgressSize(client));
		if (!backup.empty() && rc_runtime_serialize_progress(backup.data(), &client->runtime, nullptr) != RC_OK)
			backup.clear();
		std::vector<uint8_t> copy(in, in + runtime_size);
		copy.resize(runtime_size + 256, 0);
		const int result = rc_runtime_deserialize_progress(&client->runtime, copy.data(), nullptr);
		if (result != RC_OK)
		{
			if (!backup.empty())
				rc_runtime_deserialize_progress(&client->runtime, backup.data(), nullptr);
			else
				rc_runtime_reset(&client->runtime);
			return result;
		}
	}
	else
	{
		// A record without a runtime part stands for no progress, so what the runtime holds now
		// must not survive.
		rc_runtime_reset(&client->runtime);
	}

	for (const Unlock& u : unlocks)
	{
		Achievement* a = FindAchievement(client, u.id);
		// Ids the loaded game does not know are passed over, so a record from before a change to
		// its achievements still loads.
		if (!a || (u.unlocked & RC_CLIENT_ACHIEVEMENT_UNLOCKED_BOTH) == 0)
			continue;
		// Unlocks are only added: loading an older record does not lock an achievement earned
		// since. A time already known is kept.
		if ((a->pub.unlocked | u.unlocked) != a->pub.unlocked)
		{
			a->pub.unlocked |= static_cast<uint8_t>(u.unlocked & RC_CLIENT_ACHIEVEMENT_UNLOCKED_BOTH);
			if (a->pub.unlock_time == 0)
				a->pub.unlock_time = static_cast<time_t>(u.time);
		}
	}
	// Achievements unlocked by the record leave the runtime here, after its progress has been read
	// in.
	SyncRuntime(client);
	for (auto& a : client->game->achievements)
		UpdateMeasured(client, *a);
	return RC_OK;
}

// ---- Achievements -----------------------------------------------------------------------------

int rc_client_achievement_get_image_url(const rc_client_achievement_t* achievement, int state, char buffer[], size_t buffer_size)
{
	if (!achievement)
		return RC_INVALID_STATE;
	return ImageUrl(achievement->badge_name,
		state == RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED ? RC_IMAGE_TYPE_ACHIEVEMENT : RC_IMAGE_TYPE_ACHIEVEMENT_LOCKED, buffer,
		buffer_size);
}

rc_client_achievement_list_t* rc_client_create_achievement_list(rc_client_t* client, int category, int grouping)
{
	// The list is never null: without a game it has no buckets, and the program destroys it the
	// same way. Its entries point at the client's own achievements, so it must not be used once
	// the game is unloaded.
	auto* list = new AchievementListStorage();
	list->buckets = nullptr;
	list->num_buckets = 0;
	if (!client->game)
		return list;

	struct BucketDef
	{
		uint8_t type;
		const char* label;
	};
	static const BucketDef kByProgress[] = {
		{RC_CLIENT_ACHIEVEMENT_BUCKET_ACTIVE_CHALLENGE, "Active Challenges"},
		{RC_CLIENT_ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED, "Recently Unlocked"},
		{RC_CLIENT_ACHIEVEMENT_BUCKET_ALMOST_THERE, "Almost There"},
		{RC_CLIENT_ACHIEVEMENT_BUCKET_LOCKED, "Locked"},
		{RC_CLIENT_ACHIEVEMENT_BUCKET_UNOFFICIAL, "Unofficial"},
		{RC_CLIENT_ACHIEVEMENT_BUCKET_UNLOCKED, "Unlocked"},
		{RC_CLIENT_ACHIEVEMENT_BUCKET_UNSUPPORTED, "Unsupported"},
	};
	static const BucketDef kByLockState[] = {
		{RC_CLIENT_ACHIEVEMENT_BUCKET_LOCKED, "Locked"},
		{RC_CLIENT_ACHIEVEMENT_BUCKET_UNOFFICIAL, "Unofficial"},
		{RC_CLIENT_ACHIEVEMENT_BUCKET_UNLOCKED, "Unlocked"},
		{RC_CLIENT_ACHIEVEMENT_BUCKET_UNSUPPORTED, "Unsupported"},
	};
	const bool by_progress = grouping == RC_CLIENT_ACHIEVEMENT_LIST_GROUPING_PROGRESS;
	const time_t now = std::time(nullptr);

	// Gives each achievement exactly one bucket, the first test that fits deciding. An unofficial
	// achievement thus stays in its own bucket even when unlocked, and a primed one at 90 percent
	// is an active challenge and not almost there.
	const auto bucket_of = [&](Achievement& a) -> uint8_t
	{
		if (a.unsupported)
			return RC_CLIENT_ACHIEVEMENT_BUCKET_UNSUPPORTED;
		if (a.api_category == RC_ACHIEVEMENT_CATEGORY_UNOFFICIAL)
			return RC_CLIENT_ACHIEVEMENT_BUCKET_UNOFFICIAL;
		if (UnlockedInMode(client, a))
		{
			// An unlock 600 seconds old still counts as recent, one of 601 does not. A time of 0
			// means that it is not known, as for unlocks that came from the service with the load.
			if (by_progress && a.pub.unlock_time != 0 && now - a.pub.unlock_time <= kRecentUnlockSeconds)
				return RC_CLIENT_ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED;
			return RC_CLIENT_ACHIEVEMENT_BUCKET_UNLOCKED;
		}
		if (by_progress && a.primed)
			return RC_CLIENT_ACHIEVEMENT_BUCKET_ACTIVE_CHALLENGE;
		// 40 of 50 is exactly 80 percent and qualifies; 39 of 50 is 78 and stays among the locked.
		if (by_progress && a.pub.measured_percent >= 80.0f)
			return RC_CLIENT_ACHIEVEMENT_BUCKET_ALMOST_THERE;
		return RC_CLIENT_ACHIEVEMENT_BUCKET_LOCKED;
	};

	const bool want_core = category & RC_CLIENT_ACHIEVEMENT_CATEGORY_CORE;
	const bool want_unofficial = category & RC_CLIENT_ACHIEVEMENT_CATEGORY_UNOFFICIAL;
	const BucketDef* defs = by_progress ? kByProgress : kByLockState;
	const size_t num_defs = by_progress ? std::size(kByProgress) : std::size(kByLockState);
	// One pass over the achievements per bucket, so the buckets come out in the order of the table
	// and the members in the order of the game.
	for (size_t d = 0; d < num_defs; d++)
	{
		std::vector<rc_client_achievement_t*> members;
		for (auto& a : client->game->achievements)
		{
			const bool core = a->api_category == RC_ACHIEVEMENT_CATEGORY_CORE;
			if ((core && !want_core) || (!core && !want_unofficial))
				continue;
			// Must come before bucket_of, which looks at the percentage.
			UpdateMeasured(client, *a);
			const uint8_t bucket = bucket_of(*a);
			if (bucket != defs[d].type)
				continue;
			a->pub.bucket = bucket;
			members.push_back(&a->pub);
		}
		if (members.empty())
			continue;
		list->pointers.push_back(std::move(members));
		list->bucket_storage.push_back(rc_client_achievement_bucket_t{nullptr, 0, defs[d].label, client->game->id, defs[d].type});
	}
	// The pointers are filled in once both vectors have stopped growing, and the list's own
	// pointer to the buckets is taken after that for the same reason.
	for (size_t i = 0; i < list->bucket_storage.size(); i++)
	{
		list->bucket_storage[i].achievements = list->pointers[i].data();
		list->bucket_storage[i].num_achievements = static_cast<uint32_t>(list->pointers[i].size());
	}
	list->buckets = list->bucket_storage.data();
	list->num_buckets = static_cast<uint32_t>(list->bucket_storage.size());
	return list;
}

void rc_client_destroy_achievement_list(rc_client_achievement_list_t* list)
{
	delete static_cast<AchievementListStorage*>(list);
}

// ---- Leaderboards -----------------------------------------------------------------------------

rc_client_leaderboard_list_t* rc_client_create_leaderboard_list(rc_client_t* client, int grouping)
{
	auto* list = new LeaderboardListStorage();
	list->buckets = nullptr;
	list->num_buckets = 0;
	if (!client->game)
		return list;
	struct BucketDef
	{
		uint8_t type;
		const char* label;
	};
	static const BucketDef kByTracking[] = {
		{RC_CLIENT_LEADERBOARD_BUCKET_ACTIVE, "Active"},
		{RC_CLIENT_LEADERBOARD_BUCKET_INACTIVE, "Inactive"},
		{RC_CLIENT_LEADERBOARD_BUCKET_UNSUPPORTED, "Unsupported"},
	};
	static const BucketDef kAll[] = {{RC_CLIENT_LEADERBOARD_BUCKET_ALL, "All"}};
	const bool by_tracking = grouping == RC_CLIENT_LEADERBOARD_LIST_GROUPING_TRACKING;
	const BucketDef* defs = by_tracking ? kByTracking : kAll;
	const size_t num_defs = by_tracking ? std::size(kByTracking) : std::size(kAll);
	for (size_t d = 0; d < num_defs; d++)
	{
		std::vector<rc_client_leaderboard_t*> members;
		for (auto& l : client->game->leaderboards)
		{
			// Hidden leaderboards appear in no list, which agrees with rc_client_has_leaderboards
			// and the count in the subset.
			if (l->hidden)
				continue;
			uint8_t bucket = RC_CLIENT_LEADERBOARD_BUCKET_ALL;
			if (by_tracking)
				bucket = l->unsupported                                    ? RC_CLIENT_LEADERBOARD_BUCKET_UNSUPPORTED
					: l->pub.state == RC_CLIENT_LEADERBOARD_STATE_TRACKING ? RC_CLIENT_LEADERBOARD_BUCKET_ACTIVE
																		   : RC_CLIENT_LEADERBOARD_BUCKET_INACTIVE;
			if (bucket == defs[d].type)
				members.push_back(&l->pub);
		}
		if (members.empty())
			continue;
		list->pointers.push_back(std::move(members));
		list->bucket_storage.push_back(rc_client_leaderboard_bucket_t{nullptr, 0, defs[d].label, client->game->id, defs[d].type});
	}
	for (size_t i = 0; i < list->bucket_storage.size(); i++)
	{
		list->bucket_storage[i].leaderboards = list->pointers[i].data();
		list->bucket_storage[i].num_leaderboards = static_cast<uint32_t>(list->pointers[i].size());
	}
	list->buckets = list->bucket_storage.data();
	list->num_buckets = static_cast<uint32_t>(list->bucket_storage.size());
	return list;
}

void rc_client_destroy_leaderboard_list(rc_client_leaderboard_list_t* list)
{
	delete static_cast<LeaderboardListStorage*>(list);
}

// The handle of a fetch still waiting for its answer; a fetch that has already ended has none.
static rc_client_async_handle_t* EntriesHandle(const std::shared_ptr<rc_client_async_handle_t>& handle)
{
	// Two owners mean that the request's context still holds the handle beside the caller. If the
	// answer came during the call, or no request could be made, only the caller's is left and
	// would soon be freed.
	return handle.use_count() > 1 ? handle.get() : nullptr;
}

rc_client_async_handle_t* rc_client_begin_fetch_leaderboard_entries(rc_client_t* client, uint32_t leaderboard_id,
	uint32_t first_entry, uint32_t count, rc_client_fetch_leaderboard_entries_callback_t callback, void* callback_userdata)
{
	auto handle = std::make_shared<rc_client_async_handle_t>();
	// No user name: the entries are chosen by position, starting at `first_entry`.
	rc_api_fetch_leaderboard_info_request_t params{leaderboard_id, count, first_entry, nullptr};
	FetchEntries(client, params, handle, callback, callback_userdata);
	return EntriesHandle(handle);
}

rc_client_async_handle_t* rc_client_begin_fetch_leaderboard_entries_around_user(rc_client_t* client, uint32_t leaderboard_id,
	uint32_t count, rc_client_fetch_leaderboard_entries_callback_t callback, void* callback_userdata)
{
	if (!client->logged_in)
	{
		if (callback)
			callback(RC_LOGIN_REQUIRED, rc_client_error_str(RC_LOGIN_REQUIRED), nullptr, client, callback_userdata);
		return nullptr;
	}
	auto handle = std::make_shared<rc_client_async_handle_t>();
	// With a user name the service picks the entries around that user, so the first entry is left
	// at 0. The name is only needed while the request is being built.
	rc_api_fetch_leaderboard_info_request_t params{leaderboard_id, count, 0, client->user_name.c_str()};
	FetchEntries(client, params, handle, callback, callback_userdata);
	return EntriesHandle(handle);
}

void rc_client_destroy_leaderboard_entry_list(rc_client_leaderboard_entry_list_t* list)
{
	delete static_cast<EntryListStorage*>(list);
}

int rc_client_leaderboard_entry_get_user_image_url(const rc_client_leaderboard_entry_t* entry, char buffer[], size_t buffer_size)
{
	return entry ? ImageUrl(entry->user, RC_IMAGE_TYPE_USER, buffer, buffer_size) : RC_INVALID_STATE;
}

// ---- Subsets and summaries --------------------------------------------------------------------

rc_client_subset_list_t* rc_client_create_subset_list(rc_client_t* client)
{
	auto* list = new SubsetListStorage();
	// A game is treated as having a single subset, itself, with the game's id.
	if (client->game)
		list->pointers.push_back(&client->subset);
	list->subsets = list->pointers.data();
	list->num_subsets = static_cast<uint32_t>(list->pointers.size());
	return list;
}

void rc_client_destroy_subset_list(rc_client_subset_list_t* list)
{
	delete static_cast<SubsetListStorage*>(list);
}

void rc_client_get_user_game_summary(const rc_client_t* client, rc_client_user_game_summary_t* summary)
{
	*summary = rc_client_user_game_summary_t{};
	if (!client || !client->game)
		return;
	for (const auto& a : client->game->achievements)
	{
		// Counted apart and then skipped, so unofficial achievements enter neither the points nor
		// the unlocked count.
		if (a->api_category == RC_ACHIEVEMENT_CATEGORY_UNOFFICIAL)
		{
			summary->num_unofficial_achievements++;
			continue;
		}
		summary->num_core_achievements++;
		summary->points_core += a->pub.points;
		// An unsupported achievement still adds to the core total and its points, but is not
		// counted as unlocked even if it is.
		if (a->unsupported)
			summary->num_unsupported_achievements++;
		else if (UnlockedInMode(client, *a))
		{
			summary->num_unlocked_achievements++;
			summary->points_unlocked += a->pub.points;
		}
	}
}

void rc_client_get_user_subset_summary(const rc_client_t* client, uint32_t subset_id, rc_client_user_game_summary_t* summary)
{
	// The only known subset is the game itself, so its summary is the same; any other id gives
	// zeros.
	if (client && client->game && subset_id == client->game->id)
		rc_client_get_user_game_summary(client, summary);
	else
		*summary = rc_client_user_game_summary_t{};
}

void rc_client_set_event_handler(rc_client_t* client, rc_client_event_handler_t handler)
{
	client->event_handler = handler;
}
