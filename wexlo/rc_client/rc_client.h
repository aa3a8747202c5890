// The achievements client: a session with the achievements service (login, the game's achievement
// set, unlocks and leaderboard submissions) over the rcheevos runtime, which evaluates the game's
// achievements, leaderboards and rich presence on guest memory each frame. Memory is read and the
// service reached only through the two hooks given at creation; events reach one handler.
#pragma once

#include <rcheevos/rc_api_request.h>
#include <rcheevos/rc_error.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

// Results beyond the runtime's own codes.
enum
{
	RC_API_FAILURE = -27,
	RC_LOGIN_REQUIRED = -28,
	RC_NO_GAME_LOADED = -29,
	RC_INSUFFICIENT_BUFFER = -30,
	RC_ABORTED = -31,
	RC_NO_RESPONSE = -32,
};

// The text of any result code, the client's own included.
const char* rc_client_error_str(int ret);
// Callers name it as the runtime does; the client's codes then read as well as the runtime's.
#define rc_error_str rc_client_error_str

typedef struct rc_client_t rc_client_t;
typedef struct rc_client_async_handle_t rc_client_async_handle_t;

// ---- Hooks ---------------------------------------------------------------------------------------

// Copies `num_bytes` of guest memory at `address`; returns the bytes copied (0 outside memory).
typedef uint32_t (*rc_client_read_memory_func_t)(uint32_t address, uint8_t* buffer, uint32_t num_bytes, rc_client_t* client);

// `http_status_code` is the HTTP status, or one of the two client errors below when no answer came.
typedef struct rc_client_server_response_t
{
	const char* body;
	size_t body_length;
	int http_status_code;
} rc_client_server_response_t;

enum
{
	RC_API_SERVER_RESPONSE_CLIENT_ERROR = -1,
	RC_API_SERVER_RESPONSE_RETRYABLE_CLIENT_ERROR = -2,
};

typedef void (*rc_client_server_callback_t)(const rc_client_server_response_t* response, void* callback_data);
// Sends `request` (its URL, and its post data when there is some) and later calls `callback` with
// `callback_data` exactly once, from within a call the program makes (a poll of its downloader).
typedef void (*rc_client_server_call_t)(
	const rc_api_request_t* request, rc_client_server_callback_t callback, void* callback_data, rc_client_t* client);

typedef void (*rc_client_callback_t)(int result, const char* error_message, rc_client_t* client, void* userdata);
typedef void (*rc_client_message_callback_t)(const char* message, const rc_client_t* client);

// ---- Lifetime, logging, host ------------------------------------------------------------------

rc_client_t* rc_client_create(rc_client_read_memory_func_t read_memory_function, rc_client_server_call_t server_call_function);
void rc_client_destroy(rc_client_t* client);

enum
{
	RC_CLIENT_LOG_LEVEL_NONE = 0,
	RC_CLIENT_LOG_LEVEL_ERROR = 1,
	RC_CLIENT_LOG_LEVEL_WARN = 2,
	RC_CLIENT_LOG_LEVEL_INFO = 3,
	RC_CLIENT_LOG_LEVEL_VERBOSE = 4,
};
void rc_client_enable_logging(rc_client_t* client, int level, rc_client_message_callback_t callback);

void rc_client_set_userdata(rc_client_t* client, void* userdata);
void* rc_client_get_userdata(const rc_client_t* client);

// The service's address ("http://host:port"); null or empty keeps the built-in one.
void rc_client_set_host(rc_client_t* client, const char* hostname);

// A begin call gives a handle while its operation waits for the service, and null when the
// operation ended before the call returned. A handle is good until its completion has run.
void rc_client_abort_async(rc_client_t* client, rc_client_async_handle_t* async_handle);

// ---- Modes ------------------------------------------------------------------------------------

void rc_client_set_hardcore_enabled(rc_client_t* client, int enabled);
int rc_client_get_hardcore_enabled(const rc_client_t* client);
void rc_client_set_encore_mode_enabled(rc_client_t* client, int enabled);
int rc_client_get_encore_mode_enabled(const rc_client_t* client);
void rc_client_set_spectator_mode_enabled(rc_client_t* client, int enabled);
int rc_client_get_spectator_mode_enabled(const rc_client_t* client);
void rc_client_set_unofficial_enabled(rc_client_t* client, int enabled);
int rc_client_get_unofficial_enabled(const rc_client_t* client);

// ---- User -------------------------------------------------------------------------------------

typedef struct rc_client_user_t
{
	const char* display_name;
	const char* username;
	const char* token;
	uint32_t score;
	uint32_t score_softcore; // the login answer here carries no casual score: 0
	uint32_t num_unread_messages;
} rc_client_user_t;

rc_client_async_handle_t* rc_client_begin_login_with_password(
	rc_client_t* client, const char* username, const char* password, rc_client_callback_t callback, void* callback_userdata);
rc_client_async_handle_t* rc_client_begin_login_with_token(
	rc_client_t* client, const char* username, const char* token, rc_client_callback_t callback, void* callback_userdata);
void rc_client_logout(rc_client_t* client);
const rc_client_user_t* rc_client_get_user_info(const rc_client_t* client);
int rc_client_user_get_image_url(const rc_client_user_t* user, char buffer[], size_t buffer_size);

// ---- Game -------------------------------------------------------------------------------------

typedef struct rc_client_game_t
{
	uint32_t id;
	uint32_t console_id;
	const char* title;
	const char* hash;
	const char* badge_name;
} rc_client_game_t;

// Needs a user, or a login under way (the load then waits for it): else RC_LOGIN_REQUIRED. A hash
// the service does not know gives RC_NO_GAME_LOADED.
rc_client_async_handle_t* rc_client_begin_load_game(
	rc_client_t* client, const char* hash, rc_client_callback_t callback, void* callback_userdata);
void rc_client_unload_game(rc_client_t* client);
const rc_client_game_t* rc_client_get_game_info(const rc_client_t* client);
int rc_client_game_get_image_url(const rc_client_game_t* game, char buffer[], size_t buffer_size);

int rc_client_has_achievements(const rc_client_t* client);
int rc_client_has_leaderboards(const rc_client_t* client);
int rc_client_has_rich_presence(const rc_client_t* client);
// The rich-presence text of memory as the last frame read it; returns its length (0 without a game
// or a script).
size_t rc_client_get_rich_presence_message(rc_client_t* client, char buffer[], size_t buffer_size);

// ---- Frames -----------------------------------------------------------------------------------

// Evaluates the game's achievements and leaderboards once, sending their events, then does what
// `idle` does.
void rc_client_do_frame(rc_client_t* client);
// Sends what is due without evaluating: retried unlock and submission requests.
void rc_client_idle(rc_client_t* client);
// Forgets all progress made in the runtime (hit counts, started leaderboards); unlocks stay.
void rc_client_reset(rc_client_t* client);

// ---- Progress ---------------------------------------------------------------------------------

size_t rc_client_progress_size(rc_client_t* client);
// RC_OK, or RC_INSUFFICIENT_BUFFER when `buffer_size` is below the progress size.
int rc_client_serialize_progress_sized(rc_client_t* client, uint8_t* buffer, size_t buffer_size);
// Restores the unlocked and measured state written by the serialiser. Bytes that are cut short or
// changed are refused with RC_INVALID_STATE and change nothing; nothing past `buffer_size` is read.
int rc_client_deserialize_progress_sized(rc_client_t* client, const uint8_t* serialized, size_t serialized_size);

// ---- Achievements -----------------------------------------------------------------------------

enum
{
	RC_CLIENT_ACHIEVEMENT_STATE_INACTIVE = 0,
	RC_CLIENT_ACHIEVEMENT_STATE_ACTIVE = 1,
	RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED = 2,
	RC_CLIENT_ACHIEVEMENT_STATE_DISABLED = 3,
};
enum
{
	RC_CLIENT_ACHIEVEMENT_CATEGORY_NONE = 0,
	RC_CLIENT_ACHIEVEMENT_CATEGORY_CORE = 1,
	RC_CLIENT_ACHIEVEMENT_CATEGORY_UNOFFICIAL = 2,
	RC_CLIENT_ACHIEVEMENT_CATEGORY_CORE_AND_UNOFFICIAL = 3,
};
enum
{
	RC_CLIENT_ACHIEVEMENT_TYPE_STANDARD = 0,
	RC_CLIENT_ACHIEVEMENT_TYPE_MISSABLE = 1,
	RC_CLIENT_ACHIEVEMENT_TYPE_PROGRESSION = 2,
	RC_CLIENT_ACHIEVEMENT_TYPE_WIN = 3,
};
enum
{
	RC_CLIENT_ACHIEVEMENT_BUCKET_UNKNOWN = 0,
	RC_CLIENT_ACHIEVEMENT_BUCKET_LOCKED = 1,
	RC_CLIENT_ACHIEVEMENT_BUCKET_UNLOCKED = 2,
	RC_CLIENT_ACHIEVEMENT_BUCKET_UNSUPPORTED = 3,
	RC_CLIENT_ACHIEVEMENT_BUCKET_UNOFFICIAL = 4,
	RC_CLIENT_ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED = 5,
	RC_CLIENT_ACHIEVEMENT_BUCKET_ACTIVE_CHALLENGE = 6,
	RC_CLIENT_ACHIEVEMENT_BUCKET_ALMOST_THERE = 7,
};
enum
{
	RC_CLIENT_ACHIEVEMENT_UNLOCKED_NONE = 0,
	RC_CLIENT_ACHIEVEMENT_UNLOCKED_SOFTCORE = 1,
	RC_CLIENT_ACHIEVEMENT_UNLOCKED_HARDCORE = 2,
	RC_CLIENT_ACHIEVEMENT_UNLOCKED_BOTH = 3,
};
enum
{
	RC_CLIENT_ACHIEVEMENT_LIST_GROUPING_LOCK_STATE = 0,
	RC_CLIENT_ACHIEVEMENT_LIST_GROUPING_PROGRESS = 1,
};

typedef struct rc_client_achievement_t
{
	const char* title;
	const char* description;
	char badge_name[8];
	char measured_progress[24];
	float measured_percent;
	uint32_t id;
	uint32_t points;
	time_t unlock_time;
	uint8_t state;
	uint8_t category;
	uint8_t bucket;
	uint8_t unlocked; // RC_CLIENT_ACHIEVEMENT_UNLOCKED_*: casual, hardcore or both
	float rarity;     // the service's game data here carry no rarity: 0
	float rarity_hardcore;
	uint8_t type; // nor achievement types: always RC_CLIENT_ACHIEVEMENT_TYPE_STANDARD
} rc_client_achievement_t;

// `state` RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED gives the badge, any other the locked badge.
int rc_client_achievement_get_image_url(const rc_client_achievement_t* achievement, int state, char buffer[], size_t buffer_size);

typedef struct rc_client_achievement_bucket_t
{
	rc_client_achievement_t** achievements;
	uint32_t num_achievements;
	const char* label;
	uint32_t subset_id;
	uint8_t bucket_type;
} rc_client_achievement_bucket_t;

typedef struct rc_client_achievement_list_t
{
	rc_client_achievement_bucket_t* buckets;
	uint32_t num_buckets;
} rc_client_achievement_list_t;

// A snapshot of the game's achievements of `category`, grouped by lock state or by progress.
rc_client_achievement_list_t* rc_client_create_achievement_list(rc_client_t* client, int category, int grouping);
void rc_client_destroy_achievement_list(rc_client_achievement_list_t* list);

// ---- Leaderboards -----------------------------------------------------------------------------

enum
{
	RC_CLIENT_LEADERBOARD_STATE_INACTIVE = 0,
	RC_CLIENT_LEADERBOARD_STATE_ACTIVE = 1,
	RC_CLIENT_LEADERBOARD_STATE_TRACKING = 2,
	RC_CLIENT_LEADERBOARD_STATE_DISABLED = 3,
};
enum
{
	RC_CLIENT_LEADERBOARD_FORMAT_TIME = 0,
	RC_CLIENT_LEADERBOARD_FORMAT_SCORE = 1,
	RC_CLIENT_LEADERBOARD_FORMAT_VALUE = 2,
};
enum
{
	RC_CLIENT_LEADERBOARD_BUCKET_UNKNOWN = 0,
	RC_CLIENT_LEADERBOARD_BUCKET_INACTIVE = 1,
	RC_CLIENT_LEADERBOARD_BUCKET_ACTIVE = 2,
	RC_CLIENT_LEADERBOARD_BUCKET_UNSUPPORTED = 3,
	RC_CLIENT_LEADERBOARD_BUCKET_ALL = 4,
};
enum
{
	RC_CLIENT_LEADERBOARD_LIST_GROUPING_NONE = 0,
	RC_CLIENT_LEADERBOARD_LIST_GROUPING_TRACKING = 1,
};

typedef struct rc_client_leaderboard_t
{
	const char* title;
	const char* description;
	const char* tracker_value;
	uint32_t id;
	uint8_t state;
	uint8_t format;
	uint8_t lower_is_better;
} rc_client_leaderboard_t;

typedef struct rc_client_leaderboard_tracker_t
{
	char display[24];
	uint32_t id;
} rc_client_leaderboard_tracker_t;

typedef struct rc_client_leaderboard_scoreboard_entry_t
{
	const char* username;
	uint32_t rank;
	char score[24];
} rc_client_leaderboard_scoreboard_entry_t;

typedef struct rc_client_leaderboard_scoreboard_t
{
	uint32_t leaderboard_id;
	char submitted_score[24];
	char best_score[24];
	uint32_t new_rank;
	uint32_t num_entries;
	rc_client_leaderboard_scoreboard_entry_t* top_entries;
	uint32_t num_top_entries;
} rc_client_leaderboard_scoreboard_t;

typedef struct rc_client_leaderboard_bucket_t
{
	rc_client_leaderboard_t** leaderboards;
	uint32_t num_leaderboards;
	const char* label;
	uint32_t subset_id;
	uint8_t bucket_type;
} rc_client_leaderboard_bucket_t;

typedef struct rc_client_leaderboard_list_t
{
	rc_client_leaderboard_bucket_t* buckets;
	uint32_t num_buckets;
} rc_client_leaderboard_list_t;

rc_client_leaderboard_list_t* rc_client_create_leaderboard_list(rc_client_t* client, int grouping);
void rc_client_destroy_leaderboard_list(rc_client_leaderboard_list_t* list);

typedef struct rc_client_leaderboard_entry_t
{
	const char* user;
	char display[24];
	time_t submitted;
	uint32_t rank;
	uint32_t index;
} rc_client_leaderboard_entry_t;

typedef struct rc_client_leaderboard_entry_list_t
{
	rc_client_leaderboard_entry_t* entries;
	uint32_t num_entries;
	int32_t user_index; // the logged-in user's entry, -1 when not among them
} rc_client_leaderboard_entry_list_t;

typedef void (*rc_client_fetch_leaderboard_entries_callback_t)(int result, const char* error_message,
	rc_client_leaderboard_entry_list_t* list, rc_client_t* client, void* callback_userdata);

// Ranks `first_entry` to `first_entry + count - 1`; the list belongs to the callback's receiver.
rc_client_async_handle_t* rc_client_begin_fetch_leaderboard_entries(rc_client_t* client, uint32_t leaderboard_id,
	uint32_t first_entry, uint32_t count, rc_client_fetch_leaderboard_entries_callback_t callback, void* callback_userdata);
// `count` entries with the logged-in user's among them.
rc_client_async_handle_t* rc_client_begin_fetch_leaderboard_entries_around_user(rc_client_t* client, uint32_t leaderboard_id,
	uint32_t count, rc_client_fetch_leaderboard_entries_callback_t callback, void* callback_userdata);
void rc_client_destroy_leaderboard_entry_list(rc_client_leaderboard_entry_list_t* list);
int rc_client_leaderboard_entry_get_user_image_url(const rc_client_leaderboard_entry_t* entry, char buffer[], size_t buffer_size);

// ---- Subsets and summaries --------------------------------------------------------------------

// The service's game data of this runtime know one achievement set per game: it is the one subset,
// with the game's id, title and badge.
typedef struct rc_client_subset_t
{
	uint32_t id;
	const char* title;
	char badge_name[16];
	uint32_t num_achievements;
	uint32_t num_leaderboards;
} rc_client_subset_t;

typedef struct rc_client_subset_list_t
{
	const rc_client_subset_t** subsets;
	uint32_t num_subsets;
} rc_client_subset_list_t;

rc_client_subset_list_t* rc_client_create_subset_list(rc_client_t* client);
void rc_client_destroy_subset_list(rc_client_subset_list_t* list);

typedef struct rc_client_user_game_summary_t
{
	uint32_t num_core_achievements;
	uint32_t num_unofficial_achievements;
	uint32_t num_unlocked_achievements;
	uint32_t num_unsupported_achievements;
	uint32_t points_core;
	uint32_t points_unlocked;
} rc_client_user_game_summary_t;

// Unlocks count in the mode in force: hardcore unlocks in hardcore, any unlock otherwise.
void rc_client_get_user_game_summary(const rc_client_t* client, rc_client_user_game_summary_t* summary);
void rc_client_get_user_subset_summary(const rc_client_t* client, uint32_t subset_id, rc_client_user_game_summary_t* summary);

// ---- Events -----------------------------------------------------------------------------------

enum
{
	RC_CLIENT_EVENT_TYPE_NONE = 0,
	RC_CLIENT_EVENT_ACHIEVEMENT_TRIGGERED = 1,
	RC_CLIENT_EVENT_LEADERBOARD_STARTED = 2,
	RC_CLIENT_EVENT_LEADERBOARD_FAILED = 3,
	RC_CLIENT_EVENT_LEADERBOARD_SUBMITTED = 4,
	RC_CLIENT_EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW = 5,
	RC_CLIENT_EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE = 6,
	RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW = 7,
	RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE = 8,
	RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE = 9,
	RC_CLIENT_EVENT_LEADERBOARD_TRACKER_SHOW = 10,
	RC_CLIENT_EVENT_LEADERBOARD_TRACKER_HIDE = 11,
	RC_CLIENT_EVENT_LEADERBOARD_TRACKER_UPDATE = 12,
	RC_CLIENT_EVENT_LEADERBOARD_SCOREBOARD = 13,
	RC_CLIENT_EVENT_RESET = 14,
	RC_CLIENT_EVENT_GAME_COMPLETED = 15,
	RC_CLIENT_EVENT_SERVER_ERROR = 16,
	RC_CLIENT_EVENT_DISCONNECTED = 17,
	RC_CLIENT_EVENT_RECONNECTED = 18,
	RC_CLIENT_EVENT_SUBSET_COMPLETED = 19,
};

typedef struct rc_client_server_error_t
{
	const char* error_message;
	const char* api;
} rc_client_server_error_t;

typedef struct rc_client_event_t
{
	uint32_t type;
	rc_client_achievement_t* achievement;
	rc_client_leaderboard_t* leaderboard;
	rc_client_leaderboard_tracker_t* leaderboard_tracker;
	rc_client_leaderboard_scoreboard_t* leaderboard_scoreboard;
	rc_client_server_error_t* server_error;
	rc_client_subset_t* subset;
} rc_client_event_t;

typedef void (*rc_client_event_handler_t)(const rc_client_event_t* event, rc_client_t* client);
void rc_client_set_event_handler(rc_client_t* client, rc_client_event_handler_t handler);
