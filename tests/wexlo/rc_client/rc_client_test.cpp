// The achievements client against the scripted service, reached through the library's own HTTP
// downloader on a loopback port: logins, game loads, unlocks written into the peeked memory, the
// indicators, leaderboards, rich presence, lost and regained service, lists, entry pages and the
// progress record. Every scenario is a short script and the events it must give, in order.
#include "wexlo/rc_client/rc_client.h"

#include "common/HTTPDownloader.h"
#include "tests/wexlo/rc_client/scripted_service.h"
#include "common/Fnv1a.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

	using quorel::testing::ScriptedService;
	using quorel::testing::ServiceRequest;
	using quorel::testing::ServiceRule;
	using testing::ElementsAre;
	using testing::HasSubstr;

	// Ties the script to the scenarios: the login rules match on this name, the entry pages place
	// it at rank 34 and the avatar address ends with it.
	constexpr const char* kUser = "Player1";
	// The ampersand is deliberate work for the form encoding. Sent bare it would end the parameter
	// early, and the login rule, which compares p with the whole text, would not match.
	constexpr const char* kPassword = "pa55&w0rd-Secret";
	constexpr const char* kToken = "T0KEN-5ecret-42";
	// The gameid rules turn this hash into game 7 and kShortGameHash into game 8; a hash that has
	// no rule of its own gets GameID 0.
	constexpr const char* kHash = "0123456789abcdef0123456789abcdef";
	constexpr const char* kShortGameHash = "ffffffffffffffffffffffffffffffff";

	// One answer serves both kinds of login, so a password login also hands the client the token
	// that its later requests carry.
	const std::string kLoginOk = std::string("{\"Success\":true,\"User\":\"") + kUser + "\",\"Token\":\"" + kToken +
		"\",\"Score\":1200,\"Messages\":3,\"DisplayName\":\"Player One\"}";
	// The Error text is what the login's completion must receive as its message, word for word.
	const std::string kLoginRefused = "{\"Success\":false,\"Error\":\"Invalid User/Password combination. Please try again\"}";

	// Achievements 11 (memory 0 becomes 1), 12 (a challenge: primed while 1 holds 1 and 2 does not),
	// 13 (progress: memory 3 towards 5), 15 (almost there: memory 5 towards 10), 16 (unlocked before,
	// casually), 17 (not for this runtime: it cannot be parsed), 14 unofficial; leaderboard 21 on
	// memory 0x10 (1 starts, 2 cancels, 3 submits) with its value at 0x11; rich presence from 0x20.
	const std::string kGameData = R"({"Success":true,"PatchData":{"ID":7,"Title":"Velvet Test","ConsoleID":21,
"ImageIcon":"/Images/000777.png","RichPresencePatch":"Format:Num\nFormatType=VALUE\n\nDisplay:\nLevel @Num(0xH0020)\n",
"Achievements":[
{"ID":11,"Title":"First","Description":"Write one","MemAddr":"0xH0000=1","Points":5,"Author":"a","Modified":1,"Created":1,"BadgeName":"00011","Flags":3},
{"ID":12,"Title":"Challenge","Description":"Hold on","MemAddr":"0xH0001=1_T:0xH0002=1","Points":10,"Author":"a","Modified":1,"Created":1,"BadgeName":"00012","Flags":3},
{"ID":13,"Title":"Progress","Description":"Count to five","MemAddr":"M:0xH0003=5","Points":1,"Author":"a","Modified":1,"Created":1,"BadgeName":"00013","Flags":3},
{"ID":15,"Title":"Almost","Description":"Count to ten","MemAddr":"M:0xH0005=10","Points":2,"Author":"a","Modified":1,"Created":1,"BadgeName":"00015","Flags":3},
{"ID":16,"Title":"Before","Description":"Done before","MemAddr":"0xH0006=1","Points":4,"Author":"a","Modified":1,"Created":1,"BadgeName":"00016","Flags":3},
{"ID":17,"Title":"Broken","Description":"Cannot parse","MemAddr":"0xH0007=","Points":3,"Author":"a","Modified":1,"Created":1,"BadgeName":"00017","Flags":3},
{"ID":14,"Title":"Unofficial","Description":"Test","MemAddr":"0xH0004=1","Points":1,"Author":"a","Modified":1,"Created":1,"BadgeName":"00014","Flags":5}],
"Leaderboards":[{"ID":21,"Title":"Best Run","Description":"Score","Mem":"STA:0xH0010=1::CAN:0xH0010=2::SUB:0xH0010=3::VAL:0xH0011","Format":"SCORE","LowerIsBetter":false,"Hidden":false}]}})";

	// A game with a single achievement, so that one write to memory 0 unlocks everything there is.
	// It has no leaderboards and no rich presence.
	const std::string kShortGameData =
		R"({"Success":true,"PatchData":{"ID":8,"Title":"Short","ConsoleID":21,"ImageIcon":"/Images/000888.png",
"RichPresencePatch":"","Achievements":[{"ID":81,"Title":"Only","Description":"All","MemAddr":"0xH0000=1","Points":5,"Author":"a","Modified":1,"Created":1,"BadgeName":"00081","Flags":3}],"Leaderboards":[]}})";

	// Builds an lbinfo answer holding `count` consecutive ranks from `first`. With user_at given,
	// the row at user_rank bears that name: Entries(30, 10, kUser, 34) yields ranks 30 to 39 with
	// the user at index 4. A user_rank outside the page names nobody.
	std::string Entries(unsigned first, unsigned count, const char* user_at = nullptr, unsigned user_rank = 0)
	{
		std::string entries;
		for (unsigned i = 0; i < count; i++)
		{
			const unsigned rank = first + i;
			// The rank is part of each invented name, so a test can tell from the name alone which
			// row it was given: rank 46 is Someone46.
			const std::string user = user_at && rank == user_rank ? user_at : "Someone" + std::to_string(rank);
			// The comma goes before each row but the first, which keeps the array valid JSON, also
			// when it is empty. Scores fall as ranks rise, 10000 - 46 = 9954; the subtraction is
			// unsigned, so ranks must not exceed 10000.
			entries += (i ? "," : "") + std::string("{\"User\":\"") + user + "\",\"Score\":" + std::to_string(10000 - rank) +
				",\"Rank\":" + std::to_string(rank) + ",\"Index\":" + std::to_string(rank) + ",\"DateSubmitted\":1600000000}";
		}
		return R"({"Success":true,"LeaderboardData":{"LBID":21,"GameID":7,"LowerIsBetter":0,"LBTitle":"Best Run","LBDesc":"Score",
"LBFormat":"SCORE","LBMem":"x","LBAuthor":"a","LBCreated":"2020-01-01 00:00:00","LBUpdated":"2020-01-01 00:00:00","Entries":[)" +
			entries + "]}}";
	}

	// The usual service: the user and both games known, every other hash not.
	std::vector<ServiceRule> Service(std::vector<ServiceRule> before = {})
	{
		// A scenario's own rules stand ahead of the standard ones, just as the narrow standard
		// rules stand ahead of the catch-all of their kind. A rule with a use count therefore
		// answers first and then gives way to the usual answer.
		std::vector<ServiceRule> rules = std::move(before);
		// Unlocks are asked for twice, by mode: hardcore (h=1) has none and casual play has 16.
		// The lbinfo rules match exact parameters, so a wrong offset or count finds no page.
		const std::vector<ServiceRule> standard = {
			{"login", {{"u", kUser}, {"p", kPassword}}, kLoginOk},
			{"login", {{"u", kUser}, {"t", kToken}}, kLoginOk},
			{"login", {}, kLoginRefused, 401},
			{"gameid", {{"m", kHash}}, R"({"Success":true,"GameID":7})"},
			{"gameid", {{"m", kShortGameHash}}, R"({"Success":true,"GameID":8})"},
			{"gameid", {}, R"({"Success":true,"GameID":0})"},
			{"patch", {{"g", "7"}}, kGameData},
			{"patch", {{"g", "8"}}, kShortGameData},
			{"postactivity", {}, R"({"Success":true})"},
			{"unlocks", {{"h", "1"}}, R"({"Success":true,"UserUnlocks":[]})"},
			{"unlocks", {{"h", "0"}}, R"({"Success":true,"UserUnlocks":[16]})"},
			{"awardachievement", {}, R"({"Success":true,"Score":1205,"AchievementID":11,"AchievementsRemaining":4})"},
			{"submitlbentry", {},
				R"({"Success":true,"Response":{"Score":77,"BestScore":80,"RankInfo":{"Rank":3,"NumEntries":"17"},"TopEntries":[]}})"},
			{"lbinfo", {{"o", "45"}, {"c", "20"}}, Entries(46, 20)},
			{"lbinfo", {{"u", kUser}}, Entries(30, 10, kUser, 34)},
		};
		rules.insert(rules.end(), standard.begin(), standard.end());
		return rules;
	}

	// The emulated memory that the client peeks. Tests write to it directly or through Frame, and
	// values stay until they are overwritten or the array is cleared.
	std::array<uint8_t, 256> g_memory;
	// Filled by Record, emptied by TakeEvents. It is global because the event handler is a plain
	// function, so Start has to clear it between tests.
	std::vector<std::string> g_events;
	// Kept for the whole test, across a replaced client too, and examined for credentials in
	// TearDown.
	std::vector<std::string> g_log;

	uint32_t ReadMemory(uint32_t address, uint8_t* buffer, uint32_t num_bytes, rc_client_t*)
	{
		// The sum is taken in 64 bits because it could wrap in 32: address 0xFFFFFFFF with 2 bytes
		// would come to 1 and pass. One byte at 255 is still allowed, since 255 + 1 is not above
		// 256. A read that runs over the end gives nothing rather than a part.
		if (static_cast<uint64_t>(address) + num_bytes > g_memory.size())
			return 0;
		std::memcpy(buffer, g_memory.data() + address, num_bytes);
		return num_bytes;
	}

	// The library's downloader carries every request; its completions run in the test's polls.
	void ServerCall(
		const rc_api_request_t* request, rc_client_server_callback_t callback, void* callback_data, rc_client_t* client)
	{
		// Start stores the downloader as the client's userdata, and this cast relies on it, so
		// that must happen before the first request.
		auto* downloader = static_cast<HTTPDownloader*>(rc_client_get_userdata(client));
		// The callback and its data are captured by value because the answer arrives after this
		// function has returned and its parameters are gone.
		auto done = [callback, callback_data](s32 status, const std::string&, HTTPDownloader::Request_Data data)
		{
			rc_client_server_response_t response;
			// The body points into `data` and is valid only until this lambda returns. It is not
			// taken to be zero-terminated, which is why the length goes with it.
			response.body = reinterpret_cast<const char*>(data.data());
			response.body_length = data.size();
			// A positive status is a real HTTP status and passes unchanged, 503 as 503. A timeout
			// becomes the client error that may be retried; other failures become the one that may
			// not.
			response.http_status_code = status > 0              ? status
				: status == HTTPDownloader::HTTP_STATUS_TIMEOUT ? RC_API_SERVER_RESPONSE_RETRYABLE_CLIENT_ERROR
																: RC_API_SERVER_RESPONSE_CLIENT_ERROR;
			// Runs inside the downloader's poll, and may start further requests from there, as a
			// game load does when it goes from one step to the next.
			callback(&response, callback_data);
		};
		// The presence of post data alone decides between POST and GET.
		if (request->post_data)
			downloader->CreatePostRequest(request->url, request->post_data, std::move(done));
		else
			downloader->CreateRequest(request->url, std::move(done));
	}

	// Flattens an event into one line of text: the type number, then only the parts the event
	// carries. Progress on achievement 13 reads "7 a13 1/5" and a scoreboard "13 l21
	// s000077/000080 #3/17". Nothing recorded points back into the client, so lines stay readable
	// after the event is over.
	void Record(const rc_client_event_t* event, rc_client_t*)
	{
		std::string text = std::to_string(event->type);
		if (event->achievement)
		{
			text += " a" + std::to_string(event->achievement->id);
			// Achievements that do not measure anything have an empty progress text; skipping it
			// leaves "1 a11" with no trailing blank.
			if (event->achievement->measured_progress[0])
				text += std::string(" ") + event->achievement->measured_progress;
		}
		if (event->leaderboard)
			text += " l" + std::to_string(event->leaderboard->id);
		if (event->leaderboard_tracker)
			text +=
				std::string(" t") + std::to_string(event->leaderboard_tracker->id) + "=" + event->leaderboard_tracker->display;
		if (event->leaderboard_scoreboard)
			text += std::string(" s") + event->leaderboard_scoreboard->submitted_score + "/" +
				event->leaderboard_scoreboard->best_score + " #" + std::to_string(event->leaderboard_scoreboard->new_rank) + "/" +
				std::to_string(event->leaderboard_scoreboard->num_entries);
		// Only the API name and the message are kept, which gives lines such as "16
		// award_achievement: Achievement not found".
		if (event->server_error)
			text += std::string(" ") + event->server_error->api + ": " + event->server_error->error_message;
		g_events.push_back(text);
	}

	void LogLine(const char* message, const rc_client_t*)
	{
		// The text is copied, so the line can be examined after the client that wrote it has been
		// destroyed.
		g_log.emplace_back(message);
	}

	// The secret in any decoded parameter, or in the request as it came.
	bool Holds(const ServiceRequest& request, const char* secret)
	{
		// Both forms are searched because encoding can hide a secret: the password's ampersand is
		// escaped in the raw text, so only the decoded value shows the password whole.
		for (const auto& [key, value] : request.params)
			if (value.find(secret) != std::string::npos)
				return true;
		return request.text.find(secret) != std::string::npos;
	}

	// What an asynchronous call reported. The result starts at 1, which is not RC_OK, so a
	// completion that never ran cannot pass for a success; the count tells a missing call from a
	// repeated one.
	struct Completion
	{
		int calls = 0;
		int result = 1;
		std::string message;
	};

	// The userdata is a Completion on the test's stack. Each scenario must therefore pump until
	// the answer has come, or abort the operation, before that variable leaves its scope.
	void Done(int result, const char* message, rc_client_t*, void* userdata)
	{
		Completion* completion = static_cast<Completion*>(userdata);
		completion->calls++;
		completion->result = result;
		// A null message becomes an empty string, so comparing and printing it need no check.
		completion->message = message ? message : "";
	}

	// Holds one service, one downloader and one client per test. The usual course is Start, then
	// LoginAndLoad, then frames each followed by TakeEvents, with a Pump wherever an answer from
	// the service has to arrive.
	class AchievementsClient : public testing::Test
	{
	protected:
		void Start(std::vector<ServiceRule> script)
		{
			// The service comes first because its host is given to the client below.
			m_service = std::make_unique<ScriptedService>(std::move(script));
			m_downloader = HTTPDownloader::Create("quorel-tests");
			ASSERT_NE(m_downloader, nullptr);
			m_downloader->SetTimeout(10.0f);
			m_client = rc_client_create(ReadMemory, ServerCall);
			ASSERT_NE(m_client, nullptr);
			// ServerCall finds the downloader here. Userdata, host and handler are all in place
			// before the scenario begins its first login.
			rc_client_set_userdata(m_client, m_downloader.get());
			rc_client_set_host(m_client, m_service->host().c_str());
			rc_client_set_event_handler(m_client, Record);
			// Verbose logging gives the credential check in TearDown the most text to look
			// through.
			rc_client_enable_logging(m_client, RC_CLIENT_LOG_LEVEL_VERBOSE, LogLine);
			// Memory and events are shared by all tests of the process, so what an earlier test
			// left must go before the first frame.
			g_memory.fill(0);
			g_events.clear();
		}

		void TearDown() override
		{
			// Answers still on their way would call back into the client, so they are drained
			// before it is destroyed. The pointer is null when Start failed to create a
			// downloader.
			if (m_downloader)
				m_downloader->WaitForAllRequests();
			rc_client_destroy(m_client);
			// No log line of any scenario holds a credential.
			for (const std::string& line : g_log)
			{
				EXPECT_THAT(line, testing::Not(HasSubstr(kPassword)));
				EXPECT_THAT(line, testing::Not(HasSubstr(kToken)));
			}
			g_log.clear();
		}

		// Nothing from the service reaches the client between pumps. One call carries a whole
		// chain, since requests begun by a completion are waited for too: a game load runs through
		// all its steps here.
		void Pump() { m_downloader->WaitForAllRequests(); }

		// The token login, used wherever the login is not itself the subject.
		void Login()
		{
			Completion login;
			rc_client_begin_login_with_token(m_client, kUser, kToken, Done, &login);
			Pump();
			ASSERT_EQ(login.result, RC_OK) << login.message;
		}

		// Brings the client to a loaded game with armed achievements and no events outstanding. It
		// can be called again in the same test, which loads the game afresh and clears the memory.
		void LoginAndLoad(const char* hash = kHash)
		{
			Login();
			Completion load;
			rc_client_begin_load_game(m_client, hash, Done, &load);
			Pump();
			ASSERT_EQ(load.calls, 1);
			ASSERT_EQ(load.result, RC_OK) << load.message;
			// An achievement that holds from its first frame waits for it to be false once: one frame of
			// cleared memory lets every scenario start from armed achievements.
			g_memory.fill(0);
			// This frame also makes sure that loading gives no events of its own; the check after
			// it leaves the list empty for the scenario.
			rc_client_do_frame(m_client);
			ASSERT_THAT(TakeEvents(), testing::IsEmpty());
		}

		// One frame with `address` holding `value`.
		void Frame(uint32_t address, uint8_t value)
		{
			// Earlier writes remain in force, so conditions over several addresses are built up
			// frame by frame: after Frame(1, 1), Frame(2, 1) leaves both addresses at 1.
			g_memory[address] = value;
			rc_client_do_frame(m_client);
		}

		// Takes and empties in one step, so each check sees just the events since the previous one
		// and nothing is counted twice.
		std::vector<std::string> TakeEvents() { return std::exchange(g_events, {}); }

		// Members are destroyed in reverse order, so the downloader goes before the service it
		// talks to.
		std::unique_ptr<ScriptedService> m_service;
		std::unique_ptr<HTTPDownloader> m_downloader;
		// Owned by hand and destroyed in TearDown. A test that replaces the client must destroy
		// the old one first and wire the new one as Start does.
		rc_client_t* m_client = nullptr;
	};

	TEST_F(AchievementsClient, TokenAndPasswordLoginsSucceedOrAreRefused)
	{
		Start(Service());
		// `password` picks the login call and `secret` is what it sends; the script decides from
		// that whether the login is accepted or refused.
		struct Case
		{
			const char* what;
			bool password;
			const char* secret;
			int result;
			const char* message;
		};
		for (const Case& c : {Case{"token", false, kToken, RC_OK, ""}, Case{"password", true, kPassword, RC_OK, ""},
				 Case{"wrong token", false, "stale", RC_API_FAILURE, "Invalid User/Password combination. Please try again"},
				 Case{"wrong password", true, "guess", RC_API_FAILURE, "Invalid User/Password combination. Please try again"}})
		{
			SCOPED_TRACE(c.what);
			// The two successful cases come first. Without this logout the user of the previous
			// case would still be there when a refused one expects none.
			rc_client_logout(m_client);
			Completion login;
			if (c.password)
				rc_client_begin_login_with_password(m_client, kUser, c.secret, Done, &login);
			else
				rc_client_begin_login_with_token(m_client, kUser, c.secret, Done, &login);
			EXPECT_EQ(login.calls, 0); // the answer comes in a poll, not before
			Pump();
			EXPECT_EQ(login.calls, 1);
			EXPECT_EQ(login.result, c.result);
			// Done turns a null message into an empty one, so the successful cases can be compared
			// in the same way.
			EXPECT_EQ(login.message, c.message);
			const rc_client_user_t* user = rc_client_get_user_info(m_client);
			if (c.result != RC_OK)
			{
				EXPECT_EQ(user, nullptr);
				continue;
			}
			ASSERT_NE(user, nullptr);
			EXPECT_STREQ(user->username, kUser);
			EXPECT_STREQ(user->display_name, "Player One");
			EXPECT_STREQ(user->token, kToken);
			EXPECT_EQ(user->score, 1200u);
			EXPECT_EQ(user->num_unread_messages, 3u);
		}
		// A login reports through its completion alone; neither success nor refusal raises an
		// event.
		EXPECT_TRUE(g_events.empty());

		// The password went out once, in its login; the token only in the token logins.
		int password_logins = 0;
		for (const ServiceRequest& request : m_service->requests())
		{
			if (Holds(request, kPassword))
			{
				// Equality with the decoded parameter also shows that the ampersand survived the
				// journey. The kind is checked first, because at() throws when the parameter is
				// missing.
				EXPECT_TRUE(request.kind == "login" && request.params.at("p") == kPassword) << request.text;
				password_logins++;
			}
			if (Holds(request, kToken))
			{
				EXPECT_TRUE(request.kind == "login" && request.params.at("t") == kToken) << request.text;
			}
		}
		// Four logins went out, and just one of them was given the real password.
		EXPECT_EQ(password_logins, 1);
		EXPECT_EQ(m_service->requests("login").size(), 4u);
	}

	TEST_F(AchievementsClient, AGameLoadsWhenKnownAndLoggedIn)
	{
		Start(Service());
		// Without a user the load is refused at once, with nothing sent.
		Completion early;
		// The completion has already run when the call returns, so there is no handle to give
		// back.
		EXPECT_EQ(rc_client_begin_load_game(m_client, kHash, Done, &early), nullptr);
		EXPECT_EQ(early.calls, 1);
		EXPECT_EQ(early.result, RC_LOGIN_REQUIRED);
		EXPECT_STREQ(rc_error_str(RC_LOGIN_REQUIRED), "Login required");
		EXPECT_TRUE(m_service->requests().empty());

		Login();
		Completion unknown;
		// The catch-all gameid rule answers this hash with GameID 0, which the caller sees as
		// RC_NO_GAME_LOADED and not as a failed request.
		rc_client_begin_load_game(m_client, "00000000000000000000000000000000", Done, &unknown);
		Pump();
		EXPECT_EQ(unknown.result, RC_NO_GAME_LOADED);
		EXPECT_STREQ(rc_error_str(RC_NO_GAME_LOADED), "No game loaded");
		EXPECT_EQ(rc_client_get_game_info(m_client), nullptr);

		Completion known;
		rc_client_begin_load_game(m_client, kHash, Done, &known);
		Pump();
		ASSERT_EQ(known.result, RC_OK) << known.message;
		const rc_client_game_t* game = rc_client_get_game_info(m_client);
		ASSERT_NE(game, nullptr);
		EXPECT_EQ(game->id, 7u);
		EXPECT_STREQ(game->title, "Velvet Test");
		EXPECT_STREQ(game->hash, kHash);
		// The badge name is the file name in ImageIcon without its folder and extension:
		// /Images/000777.png gives 000777.
		EXPECT_STREQ(game->badge_name, "000777");
		EXPECT_TRUE(rc_client_has_achievements(m_client));
		EXPECT_TRUE(rc_client_has_leaderboards(m_client));
		EXPECT_TRUE(rc_client_has_rich_presence(m_client));

		// The session's requests name the user and carry the token where the service asks for it.
		for (const char* kind : {"patch", "postactivity", "unlocks"})
			for (const ServiceRequest& request : m_service->requests(kind))
				EXPECT_EQ(request.params.at("t"), kToken) << kind;
		// Wherever else the token turns up, it must be as the parameter t: Holds searches the full
		// request, so a copy in any other parameter of a request without t makes at() throw.
		for (const ServiceRequest& request : m_service->requests())
		{
			if (Holds(request, kToken))
			{
				EXPECT_EQ(request.params.at("t"), kToken) << request.text;
			}
		}

		// A load asked for while the token login is under way waits for it.
		rc_client_logout(m_client);
		// Both operations begin before the first pump, so the load meets a login that is pending.
		// That is what sets it apart from the load at the top of this test, which was refused
		// because no login had begun.
		Completion login, waiting;
		rc_client_begin_login_with_token(m_client, kUser, kToken, Done, &login);
		rc_client_begin_load_game(m_client, kHash, Done, &waiting);
		Pump();
		EXPECT_EQ(login.result, RC_OK);
		EXPECT_EQ(waiting.result, RC_OK);
		EXPECT_NE(rc_client_get_game_info(m_client), nullptr);
	}

	TEST_F(AchievementsClient, WritingThePeekedMemoryUnlocksAndCountsInTheSummary)
	{
		Start(Service());
		LoginAndLoad();
		rc_client_user_game_summary_t summary;
		rc_client_get_user_game_summary(m_client, &summary);
		// The core count takes in 17 although it cannot be parsed: 11, 12, 13, 15, 16 and 17 make
		// six. The same achievement is counted again as unsupported.
		EXPECT_EQ(summary.num_core_achievements, 6u);
		EXPECT_EQ(summary.num_unofficial_achievements, 1u);
		EXPECT_EQ(summary.num_unsupported_achievements, 1u);
		EXPECT_EQ(summary.num_unlocked_achievements, 1u); // 16, casually, from before
		// 5 + 10 + 1 + 2 + 4 + 3 = 25, so the points of 17 are in the total as well.
		EXPECT_EQ(summary.points_core, 25u);
		EXPECT_EQ(summary.points_unlocked, 4u);

		Frame(0, 0);
		EXPECT_TRUE(TakeEvents().empty());
		// The event comes from the frame itself, before the service has answered; the award
		// request is only looked at after the pump below.
		Frame(0, 1);
		EXPECT_THAT(TakeEvents(), ElementsAre("1 a11"));
		Frame(0, 1);
		EXPECT_TRUE(TakeEvents().empty()); // once only
		Pump();

		const std::vector<ServiceRequest> awards = m_service->requests("awardachievement");
		ASSERT_EQ(awards.size(), 1u);
		EXPECT_EQ(awards[0].params.at("a"), "11");
		// Hardcore has not been switched on in this test, so the award is marked as casual.
		EXPECT_EQ(awards[0].params.at("h"), "0");
		EXPECT_EQ(awards[0].params.at("t"), kToken);
		rc_client_get_user_game_summary(m_client, &summary);
		EXPECT_EQ(summary.num_unlocked_achievements, 2u);
		// The 4 points of 16 and the 5 of achievement 11.
		EXPECT_EQ(summary.points_unlocked, 9u);

		// Without hardcore the unlock is casual: hardcore play does not count it.
		rc_client_achievement_list_t* list = rc_client_create_achievement_list(m_client, RC_CLIENT_ACHIEVEMENT_CATEGORY_CORE, 0);
		// Points at an entry found through the list, so it is read only before the list is
		// destroyed.
		const rc_client_achievement_t* first = nullptr;
		for (uint32_t b = 0; b < list->num_buckets; b++)
			for (uint32_t i = 0; i < list->buckets[b].num_achievements; i++)
				if (list->buckets[b].achievements[i]->id == 11)
					first = list->buckets[b].achievements[i];
		ASSERT_NE(first, nullptr);
		EXPECT_EQ(first->unlocked, RC_CLIENT_ACHIEVEMENT_UNLOCKED_SOFTCORE);
		EXPECT_EQ(first->state, RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED);
		EXPECT_NE(first->unlock_time, 0);
		rc_client_destroy_achievement_list(list);
		// The event is raised within this call, with no frame needed.
		rc_client_set_hardcore_enabled(m_client, 1);
		EXPECT_THAT(TakeEvents(), ElementsAre("14")); // hardcore asks for a fresh start
		rc_client_get_user_game_summary(m_client, &summary);
		// The summary now counts hardcore unlocks: the service listed none, and both 11 and 16
		// were earned casually.
		EXPECT_EQ(summary.num_unlocked_achievements, 0u);

		// In hardcore the same achievement unlocks again, this time for hardcore.
		Frame(0, 0);
		// The frame before this one put memory 0 back to 0. It still held 1 from the casual
		// unlock, and the condition has to be false once before it can trigger.
		Frame(0, 1);
		EXPECT_THAT(TakeEvents(), ElementsAre("1 a11"));
		Pump();
		ASSERT_EQ(m_service->requests("awardachievement").size(), 2u);
		EXPECT_EQ(m_service->requests("awardachievement")[1].params.at("h"), "1");
	}

	TEST_F(AchievementsClient, ASpectatorUnlocksButSendsNothing)
	{
		Start(Service());
		LoginAndLoad();
		rc_client_set_spectator_mode_enabled(m_client, 1);
		rc_client_set_hardcore_enabled(m_client, 1);
		// Drops what the switch to hardcore raised, so that the check below holds the scenario's
		// own events only. Hardcore is needed here because leaderboards do not run without it.
		TakeEvents();
		Frame(0, 1);
		Frame(0x10, 1);
		Frame(0x10, 3);
		// Pumping before the checks matters: a request sent by mistake would have reached the
		// service by then and be in its record.
		Pump();
		// Locally the run is complete, from unlock to submission. The scoreboard event 13 is
		// absent, as it is made from the service's answer to a submission.
		EXPECT_THAT(TakeEvents(), ElementsAre("1 a11", "2 l21", "10 t1=000000", "4 l21", "11 t1=000000"));
		EXPECT_TRUE(m_service->requests("awardachievement").empty());
		EXPECT_TRUE(m_service->requests("submitlbentry").empty());
	}

	TEST_F(AchievementsClient, EncoreRunsUnlockedAchievementsAgainAndUnofficialOnesOnlyWhenAsked)
	{
		Start(Service());
		LoginAndLoad();
		// 16 was unlocked before and 14 is unofficial: neither runs.
		Frame(6, 1);
		Frame(4, 1);
		EXPECT_TRUE(TakeEvents().empty());

		// The game is loaded again after both modes are set, so they are in force when its
		// achievements are made active. That load also clears addresses 4 and 6, which lets their
		// conditions turn true anew.
		rc_client_set_encore_mode_enabled(m_client, 1);
		rc_client_set_unofficial_enabled(m_client, 1);
		EXPECT_TRUE(rc_client_get_encore_mode_enabled(m_client));
		EXPECT_TRUE(rc_client_get_unofficial_enabled(m_client));
		LoginAndLoad();
		Frame(6, 1);
		Frame(4, 1);
		// 16 comes before 14 because its address is written one frame earlier, not because of any
		// sorting.
		EXPECT_THAT(TakeEvents(), ElementsAre("1 a16", "1 a14"));
		Pump();
		const std::vector<ServiceRequest> awards = m_service->requests("awardachievement");
		ASSERT_EQ(awards.size(), 2u);
		EXPECT_EQ(awards[0].params.at("a"), "16");
		EXPECT_EQ(awards[1].params.at("a"), "14");
	}

	TEST_F(AchievementsClient, ChallengeAndProgressIndicatorsAreShownUpdatedAndHidden)
	{
		Start(Service());
		LoginAndLoad();
		// Memory 1 holds 1 and memory 2 does not, so only the trigger part is missing and the
		// challenge is primed. Repeating the same frame gives no second event.
		Frame(1, 1);
		EXPECT_THAT(TakeEvents(), ElementsAre("5 a12"));
		Frame(1, 1);
		EXPECT_TRUE(TakeEvents().empty());
		Frame(1, 0);
		EXPECT_THAT(TakeEvents(), ElementsAre("6 a12"));
		Frame(1, 1);
		EXPECT_THAT(TakeEvents(), ElementsAre("5 a12"));
		// The challenge met: the indicator goes as the achievement unlocks.
		Frame(2, 1);
		// Address 1 still holds 1 from the frame before, so this write completes the condition.
		// The indicator is hidden first and the unlock follows in the same frame.
		EXPECT_THAT(TakeEvents(), ElementsAre("6 a12", "1 a12"));

		Frame(3, 1);
		EXPECT_THAT(TakeEvents(), ElementsAre("7 a13 1/5"));
		// The indicator is already on screen, so a new count gives the update event 9 and not a
		// second show event 7.
		Frame(3, 2);
		EXPECT_THAT(TakeEvents(), ElementsAre("9 a13 2/5"));
		// With no change in the count, the indicator is taken down once within these frames. The
		// event names no achievement.
		for (int i = 0; i < 120; i++)
			rc_client_do_frame(m_client);
		EXPECT_THAT(TakeEvents(), ElementsAre("8"));
		// After having been hidden, the indicator is shown with event 7 again, although progress
		// on 13 has been reported before.
		Frame(3, 3);
		EXPECT_THAT(TakeEvents(), ElementsAre("7 a13 3/5"));
		// The count goes from 3 straight to 5. Reaching the target hides the indicator and
		// unlocks, with no update to 5/5 in between.
		Frame(3, 5);
		EXPECT_THAT(TakeEvents(), ElementsAre("8", "1 a13"));
	}

	TEST_F(AchievementsClient, ALeaderboardIsStartedFailedAndSubmittedWithItsTracker)
	{
		Start(Service());
		LoginAndLoad();
		// Leaderboards run in hardcore only.
		Frame(0x10, 1);
		EXPECT_TRUE(TakeEvents().empty());
		rc_client_set_hardcore_enabled(m_client, 1);
		EXPECT_THAT(TakeEvents(), ElementsAre("14"));
		// Address 0x10 still holds the start value from the casual attempt. The start condition
		// must be false for a frame before an attempt can begin.
		g_memory[0x10] = 0;
		rc_client_do_frame(m_client);

		// Set before the starting frame, so the tracker opens with this value: 5 is shown as
		// 000005, padded to six digits.
		g_memory[0x11] = 5;
		Frame(0x10, 1);
		EXPECT_THAT(TakeEvents(), ElementsAre("2 l21", "10 t1=000005"));
		Frame(0x11, 6);
		EXPECT_THAT(TakeEvents(), ElementsAre("12 t1=000006"));
		// With tracking as the grouping, the bucket follows the state of the attempt: active while
		// it runs, inactive when the list is made again at the end.
		rc_client_leaderboard_list_t* list =
			rc_client_create_leaderboard_list(m_client, RC_CLIENT_LEADERBOARD_LIST_GROUPING_TRACKING);
		ASSERT_EQ(list->num_buckets, 1u);
		EXPECT_EQ(list->buckets[0].bucket_type, RC_CLIENT_LEADERBOARD_BUCKET_ACTIVE);
		EXPECT_STREQ(list->buckets[0].leaderboards[0]->tracker_value, "000006");
		rc_client_destroy_leaderboard_list(list);
		// Cancelling reports the failed attempt and hides the tracker with the last value shown.
		Frame(0x10, 2);
		EXPECT_THAT(TakeEvents(), ElementsAre("3 l21", "11 t1=000006"));

		Frame(0x10, 0); // a new attempt starts once the start condition was false
		Frame(0x10, 1);
		// The second attempt gets a new tracker number. Its value begins at 6 because address 0x11
		// was not touched in between.
		EXPECT_THAT(TakeEvents(), ElementsAre("2 l21", "10 t2=000006"));
		Frame(0x11, 77);
		Frame(0x10, 3);
		// The events of two frames: the first updates the tracker to 77, the second submits the
		// score and hides the tracker.
		EXPECT_THAT(TakeEvents(), ElementsAre("12 t2=000077", "4 l21", "11 t2=000077"));
		Pump();
		// Only the service's answer brings the scoreboard. Its numbers are formatted like the
		// tracker, 77 as 000077 and 80 as 000080, and NumEntries is accepted although the script
		// sends it as a string.
		EXPECT_THAT(TakeEvents(), ElementsAre("13 l21 s000077/000080 #3/17"));
		const std::vector<ServiceRequest> submissions = m_service->requests("submitlbentry");
		// The cancelled attempt sent nothing; the one submission is from the second attempt, with
		// the plain number 77 and not the padded text.
		ASSERT_EQ(submissions.size(), 1u);
		EXPECT_EQ(submissions[0].params.at("i"), "21");
		EXPECT_EQ(submissions[0].params.at("s"), "77");

		list = rc_client_create_leaderboard_list(m_client, RC_CLIENT_LEADERBOARD_LIST_GROUPING_TRACKING);
		ASSERT_EQ(list->num_buckets, 1u);
		EXPECT_EQ(list->buckets[0].bucket_type, RC_CLIENT_LEADERBOARD_BUCKET_INACTIVE);
		EXPECT_STREQ(list->buckets[0].label, "Inactive");
		rc_client_destroy_leaderboard_list(list);
	}

	TEST_F(AchievementsClient, RichPresenceIsBuiltFromMemory)
	{
		Start(Service());
		LoginAndLoad();
		// The text is built from memory as the last frame read it.
		char text[64];
		Frame(0x20, 7);
		// The returned length leaves out the terminating zero: "Level 7" has seven characters.
		EXPECT_EQ(rc_client_get_rich_presence_message(m_client, text, sizeof(text)), 7u);
		EXPECT_STREQ(text, "Level 7");
		// Written without a frame, so the text must still show the old value. It turns to 42 only
		// after the next frame has read memory.
		g_memory[0x20] = 42;
		rc_client_get_rich_presence_message(m_client, text, sizeof(text));
		EXPECT_STREQ(text, "Level 7");
		rc_client_do_frame(m_client);
		rc_client_get_rich_presence_message(m_client, text, sizeof(text));
		EXPECT_STREQ(text, "Level 42");
		rc_client_unload_game(m_client);
		// With no game loaded the buffer is still written, as an empty text, so a caller never
		// shows the line of the game before.
		EXPECT_EQ(rc_client_get_rich_presence_message(m_client, text, sizeof(text)), 0u);
		EXPECT_STREQ(text, "");
	}

	TEST_F(AchievementsClient, AFailedUnlockIsRetriedBetweenDisconnectedAndReconnected)
	{
		// The first two awards fail with status 503; after that the rule is used up and the
		// standard one accepts the third.
		Start(Service({{"awardachievement", {}, "", 503, 2}}));
		LoginAndLoad();
		Frame(0, 1);
		Pump();
		// The unlock stands for the player although the service did not take it; the failure shows
		// only as the disconnected event 17.
		EXPECT_THAT(TakeEvents(), ElementsAre("1 a11", "17"));

		// The retries go out from the client's idle calls once their time has come.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		// The deadline keeps a client that never retries from hanging the run. Pump is the last
		// step of the body, so when the third request ends the loop its answer has already been
		// handled.
		while (m_service->requests("awardachievement").size() < 3 && std::chrono::steady_clock::now() < deadline)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			rc_client_idle(m_client);
			Pump();
		}
		// The second failure raised no further 17: one lost connection gives one disconnected and
		// one reconnected event, however many retries lie between.
		EXPECT_THAT(TakeEvents(), ElementsAre("18"));
		const std::vector<ServiceRequest> awards = m_service->requests("awardachievement");
		ASSERT_EQ(awards.size(), 3u);
		for (const ServiceRequest& request : awards)
			EXPECT_EQ(request.params.at("a"), "11");
	}

	TEST_F(AchievementsClient, AnUnlockAwaitingItsRetryGoesWithTheUserWhoLogsOut)
	{
		// One failure is enough to leave the unlock waiting for its retry. The second rule lets
		// another user log in with a token of their own.
		Start(Service({{"awardachievement", {}, "", 503, 1},
			{"login", {{"u", "Player2"}, {"t", "T2"}},
				R"({"Success":true,"User":"Player2","Token":"T2","Score":1,"Messages":0,"DisplayName":"Player Two"})"}}));
		LoginAndLoad();
		Frame(0, 1);
		Pump();
		EXPECT_THAT(TakeEvents(), ElementsAre("1 a11", "17"));

		// Another user logs in and loads the other game before the retry is due: the first user's
		// unlock must not go out in the second user's name, nor for the second game.
		rc_client_logout(m_client);
		Completion login;
		rc_client_begin_login_with_token(m_client, "Player2", "T2", Done, &login);
		Pump();
		ASSERT_EQ(login.result, RC_OK) << login.message;
		Completion load;
		rc_client_begin_load_game(m_client, kShortGameHash, Done, &load);
		Pump();
		ASSERT_EQ(load.result, RC_OK) << load.message;
		// Idling goes on for 1200 ms, and each round pumps, so a retry that falls due in that time
		// would be sent and recorded.
		const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
		while (std::chrono::steady_clock::now() < until)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			rc_client_idle(m_client);
			Pump();
		}
		for (const ServiceRequest& request : m_service->requests("awardachievement"))
		{
			EXPECT_EQ(request.params.at("u"), kUser) << request.text;
			EXPECT_EQ(request.params.at("t"), kToken) << request.text;
		}
		// Just the first attempt, made before the logout, ever reached the service. The retry was
		// dropped and not kept for later.
		EXPECT_EQ(m_service->requests("awardachievement").size(), 1u);
		// Giving up the waiting unlock is silent: no reconnected event 18 and no error reaches the
		// second user's session.
		EXPECT_THAT(TakeEvents(), testing::IsEmpty());
	}

	// A server-call hook that answers before it returns, as the downloader does with a request it
	// cannot make.
	void AnswerAtOnce(const rc_api_request_t* request, rc_client_server_callback_t callback, void* callback_data, rc_client_t*)
	{
		const std::string post = request->post_data ? request->post_data : "";
		// rfind with position 0 is a test for a prefix. Requests that are neither a login nor a
		// gameid get the leaderboard page, so only such calls may be tried with this hook. The
		// unknown game ends the load at its first step.
		const std::string body = post.rfind("r=login", 0) == 0 ? kLoginOk
			: post.rfind("r=gameid", 0) == 0                   ? R"({"Success":true,"GameID":0})"
															   : Entries(1, 2);
		rc_client_server_response_t response{body.c_str(), body.size(), 200};
		// The body is a local string, which is enough because the callback has finished with it
		// before this function returns.
		callback(&response, callback_data);
	}

	// The callback owns the list it is given and has to destroy it; here only the count and the
	// result matter.
	void EntriesCounted(int result, const char*, rc_client_leaderboard_entry_list_t* list, rc_client_t*, void* userdata)
	{
		static_cast<Completion*>(userdata)->calls++;
		static_cast<Completion*>(userdata)->result = result;
		rc_client_destroy_leaderboard_entry_list(list);
	}

	// Uses a plain TEST and a client of its own, as no service or downloader takes part.
	// AnswerAtOnce does not look at the userdata, which is left unset.
	TEST(AchievementsClientHandles, AnOperationThatEndedBeforeItsBeginReturnedGivesNoHandle)
	{
		// The program keeps a returned handle to abort it later; one whose operation has already ended
		// would point at nothing.
		rc_client_t* client = rc_client_create(ReadMemory, AnswerAtOnce);
		ASSERT_NE(client, nullptr);
		Completion login, load, entries, around;
		EXPECT_EQ(rc_client_begin_login_with_token(client, kUser, kToken, Done, &login), nullptr);
		EXPECT_EQ(login.calls, 1);
		EXPECT_EQ(login.result, RC_OK);
		// The load ends with an error and the login above with success, yet both give null: what
		// counts is that the operation is over, not how it went.
		EXPECT_EQ(rc_client_begin_load_game(client, kHash, Done, &load), nullptr);
		EXPECT_EQ(load.calls, 1);
		EXPECT_EQ(load.result, RC_NO_GAME_LOADED);
		// No game is loaded at this point; a page of entries is fetched by leaderboard number
		// alone.
		EXPECT_EQ(rc_client_begin_fetch_leaderboard_entries(client, 21, 1, 2, EntriesCounted, &entries), nullptr);
		EXPECT_EQ(rc_client_begin_fetch_leaderboard_entries_around_user(client, 21, 2, EntriesCounted, &around), nullptr);
		EXPECT_EQ(entries.calls, 1);
		EXPECT_EQ(around.calls, 1);
		EXPECT_EQ(entries.result, RC_OK);
		rc_client_destroy(client);
	}

	TEST_F(AchievementsClient, ARefusedUnlockIsAServerError)
	{
		// The answer has status 200 but says Success false, so the service was reached and said
		// no. That gives the server error 16, where a 503 gives the disconnected event 17 and
		// later retries.
		Start(Service({{"awardachievement", {}, R"({"Success":false,"Error":"Achievement not found"})", 200, 1}}));
		LoginAndLoad();
		Frame(0, 1);
		Pump();
		EXPECT_THAT(TakeEvents(), ElementsAre("1 a11", "16 award_achievement: Achievement not found"));
		EXPECT_EQ(m_service->requests("awardachievement").size(), 1u);
	}

	TEST_F(AchievementsClient, TheLastAchievementCompletesTheGame)
	{
		Start(Service());
		LoginAndLoad(kShortGameHash);
		Frame(0, 1);
		// The completion event 15 comes in the same frame as the unlock, with no pump between, so
		// it does not wait for the service.
		EXPECT_THAT(TakeEvents(), ElementsAre("1 a81", "15"));
	}

	// Writes a list as text that one comparison can check for bucket order, labels and members:
	// type number and label, then the achievement numbers, as in [1 Locked: 12 13 15].
	std::string Buckets(const rc_client_achievement_list_t* list)
	{
		std::string out;
		for (uint32_t b = 0; b < list->num_buckets; b++)
		{
			out += "[" + std::to_string(list->buckets[b].bucket_type) + " " + list->buckets[b].label + ":";
			for (uint32_t i = 0; i < list->buckets[b].num_achievements; i++)
				out += " " + std::to_string(list->buckets[b].achievements[i]->id);
			out += "]";
		}
		return out;
	}

	TEST_F(AchievementsClient, ListsGroupTheAchievementsByProgress)
	{
		Start(Service());
		// Must be set before the load; otherwise 14 stays inactive, as the encore scenario shows.
		rc_client_set_unofficial_enabled(m_client, 1);
		LoginAndLoad();
		Frame(0, 1); // 11 unlocked now
		Frame(1, 1); // 12 primed
		Frame(5, 9); // 15 at 90%
		Frame(3, 1); // 13 at 20%
		TakeEvents();

		rc_client_achievement_list_t* list = rc_client_create_achievement_list(
			m_client, RC_CLIENT_ACHIEVEMENT_CATEGORY_CORE_AND_UNOFFICIAL, RC_CLIENT_ACHIEVEMENT_LIST_GROUPING_PROGRESS);
		// The buckets come in the order meant for display, not by type number. 15 stands at 9 of
		// 10 and counts as almost there, while 13 at 1 of 5 stays among the locked.
		EXPECT_EQ(Buckets(list),
			"[6 Active Challenges: 12][5 Recently Unlocked: 11][7 Almost There: 15][1 Locked: 13]"
			"[4 Unofficial: 14][2 Unlocked: 16][3 Unsupported: 17]");
		for (uint32_t b = 0; b < list->num_buckets; b++)
		{
			// The subset number is that of the game, as its own set is the only one.
			EXPECT_EQ(list->buckets[b].subset_id, 7u);
			for (uint32_t i = 0; i < list->buckets[b].num_achievements; i++)
				EXPECT_EQ(list->buckets[b].achievements[i]->bucket, list->buckets[b].bucket_type);
		}
		rc_client_destroy_achievement_list(list);

		list = rc_client_create_achievement_list(
			m_client, RC_CLIENT_ACHIEVEMENT_CATEGORY_CORE, RC_CLIENT_ACHIEVEMENT_LIST_GROUPING_LOCK_STATE);
		// By lock state the finer groups disappear: the primed 12 and the nearly finished 15 are
		// simply locked, and the fresh unlock 11 joins the old 16.
		EXPECT_EQ(Buckets(list), "[1 Locked: 12 13 15][2 Unlocked: 11 16][3 Unsupported: 17]");
		rc_client_destroy_achievement_list(list);

		list = rc_client_create_achievement_list(
			m_client, RC_CLIENT_ACHIEVEMENT_CATEGORY_UNOFFICIAL, RC_CLIENT_ACHIEVEMENT_LIST_GROUPING_PROGRESS);
		EXPECT_EQ(Buckets(list), "[4 Unofficial: 14]");
		rc_client_destroy_achievement_list(list);

		rc_client_leaderboard_list_t* boards =
			rc_client_create_leaderboard_list(m_client, RC_CLIENT_LEADERBOARD_LIST_GROUPING_NONE);
		ASSERT_EQ(boards->num_buckets, 1u);
		EXPECT_EQ(boards->buckets[0].bucket_type, RC_CLIENT_LEADERBOARD_BUCKET_ALL);
		ASSERT_EQ(boards->buckets[0].num_leaderboards, 1u);
		EXPECT_STREQ(boards->buckets[0].leaderboards[0]->title, "Best Run");
		EXPECT_EQ(boards->buckets[0].leaderboards[0]->format, RC_CLIENT_LEADERBOARD_FORMAT_SCORE);
		rc_client_destroy_leaderboard_list(boards);

		// The game's own set is its one subset.
		rc_client_subset_list_t* subsets = rc_client_create_subset_list(m_client);
		ASSERT_EQ(subsets->num_subsets, 1u);
		EXPECT_EQ(subsets->subsets[0]->id, 7u);
		EXPECT_STREQ(subsets->subsets[0]->title, "Velvet Test");
		EXPECT_STREQ(subsets->subsets[0]->badge_name, "000777");
		// The six core achievements and the unofficial one, with the unsupported 17 among them.
		EXPECT_EQ(subsets->subsets[0]->num_achievements, 7u);
		EXPECT_EQ(subsets->subsets[0]->num_leaderboards, 1u);
		rc_client_destroy_subset_list(subsets);
		rc_client_user_game_summary_t game, subset;
		rc_client_get_user_game_summary(m_client, &game);
		rc_client_get_user_subset_summary(m_client, 7, &subset);
		// The comparison covers the whole struct, so the two summaries must agree in each field,
		// not just in the ones other tests look at.
		EXPECT_EQ(std::memcmp(&game, &subset, sizeof(game)), 0);
	}

	TEST_F(AchievementsClient, ImageAddressesComeFromTheServiceHost)
	{
		Start(Service());
		LoginAndLoad();
		rc_client_achievement_list_t* list = rc_client_create_achievement_list(m_client, RC_CLIENT_ACHIEVEMENT_CATEGORY_CORE, 0);
		const rc_client_achievement_t* achievement = list->buckets[0].achievements[0];
		// Copied so that the expected addresses follow whichever achievement the list puts first.
		const std::string badge = achievement->badge_name;
		char url[256];
		ASSERT_EQ(
			rc_client_achievement_get_image_url(achievement, RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED, url, sizeof(url)), RC_OK);
		EXPECT_EQ(std::string(url), m_service->host() + "/Badge/" + badge + ".png");
		// Asking for the active state gives the locked picture of the same badge, marked by the
		// _lock ending.
		ASSERT_EQ(rc_client_achievement_get_image_url(achievement, RC_CLIENT_ACHIEVEMENT_STATE_ACTIVE, url, sizeof(url)), RC_OK);
		EXPECT_EQ(std::string(url), m_service->host() + "/Badge/" + badge + "_lock.png");
		// Eight bytes cannot hold the address; the call has to report that and not hand back a cut
		// one.
		char small[8];
		EXPECT_EQ(rc_client_achievement_get_image_url(achievement, RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED, small, sizeof(small)),
			RC_INSUFFICIENT_BUFFER);
		rc_client_destroy_achievement_list(list);

		ASSERT_EQ(rc_client_user_get_image_url(rc_client_get_user_info(m_client), url, sizeof(url)), RC_OK);
		EXPECT_EQ(std::string(url), m_service->host() + "/UserPic/" + kUser + ".png");
		ASSERT_EQ(rc_client_game_get_image_url(rc_client_get_game_info(m_client), url, sizeof(url)), RC_OK);
		EXPECT_EQ(std::string(url), m_service->host() + "/Images/000777.png");
		// Only the name is filled in, which is all the address needs. The call takes no client,
		// yet the result must carry the host that Start set.
		rc_client_leaderboard_entry_t entry{};
		entry.user = "Someone46";
		ASSERT_EQ(rc_client_leaderboard_entry_get_user_image_url(&entry, url, sizeof(url)), RC_OK);
		EXPECT_EQ(std::string(url), m_service->host() + "/UserPic/Someone46.png");
	}

	// Like Completion, but the list is kept for the test to read. The test then owns it and must
	// destroy it.
	struct EntriesResult
	{
		int calls = 0;
		int result = 1;
		rc_client_leaderboard_entry_list_t* list = nullptr;
	};

	void EntriesDone(int result, const char*, rc_client_leaderboard_entry_list_t* list, rc_client_t*, void* userdata)
	{
		auto* r = static_cast<EntriesResult*>(userdata);
		r->calls++;
		r->result = result;
		r->list = list;
	}

	TEST_F(AchievementsClient, LeaderboardEntriesComeByRankOrAroundTheUser)
	{
		Start(Service());
		LoginAndLoad();
		EntriesResult page;
		// Ranks count from 1 and the service's offset from 0, so a first entry of 46 goes out as
		// o=45. The page ends at rank 46 + 20 - 1 = 65.
		rc_client_begin_fetch_leaderboard_entries(m_client, 21, 46, 20, EntriesDone, &page);
		Pump();
		ASSERT_EQ(page.result, RC_OK);
		ASSERT_NE(page.list, nullptr);
		ASSERT_EQ(page.list->num_entries, 20u);
		EXPECT_EQ(page.list->entries[0].rank, 46u);
		EXPECT_EQ(page.list->entries[19].rank, 65u);
		EXPECT_STREQ(page.list->entries[0].user, "Someone46");
		// 10000 - 46 = 9954, shown in the leaderboard's SCORE format with six digits.
		EXPECT_STREQ(page.list->entries[0].display, "009954");
		EXPECT_EQ(page.list->entries[0].submitted, 1600000000);
		// -1 stands for a user who is not on the page: the script puts no row with the player's
		// name among ranks 46 to 65.
		EXPECT_EQ(page.list->user_index, -1);
		rc_client_destroy_leaderboard_entry_list(page.list);
		const std::vector<ServiceRequest> pages = m_service->requests("lbinfo");
		ASSERT_EQ(pages.size(), 1u);
		EXPECT_EQ(pages[0].params.at("o"), "45");
		EXPECT_EQ(pages[0].params.at("c"), "20");
		// A page of entries is asked for without the token.
		EXPECT_FALSE(Holds(pages[0], kToken));

		EntriesResult nearby;
		rc_client_begin_fetch_leaderboard_entries_around_user(m_client, 21, 10, EntriesDone, &nearby);
		Pump();
		ASSERT_EQ(nearby.result, RC_OK);
		ASSERT_EQ(nearby.list->num_entries, 10u);
		// The page begins at rank 30, so the user's rank 34 is at index 34 - 30 = 4.
		EXPECT_EQ(nearby.list->user_index, 4);
		EXPECT_STREQ(nearby.list->entries[4].user, kUser);
		EXPECT_EQ(nearby.list->entries[4].rank, 34u);
		rc_client_destroy_leaderboard_entry_list(nearby.list);

		EntriesResult aborted;
		// The downloader answers only in a pump, so the operation is still open here and has a
		// handle. After the abort the completion must not run, which also leaves no list to
		// destroy.
		rc_client_async_handle_t* handle = rc_client_begin_fetch_leaderboard_entries(m_client, 21, 46, 20, EntriesDone, &aborted);
		ASSERT_NE(handle, nullptr);
		rc_client_abort_async(m_client, handle);
		Pump();
		EXPECT_EQ(m_service->requests("lbinfo").size(), 3u); // it went out; its answer is dropped
		EXPECT_EQ(aborted.calls, 0);
	}

	TEST_F(AchievementsClient, ProgressRestoresUnlocksAndMeasuredStateAndRefusesDamage)
	{
		Start(Service());
		LoginAndLoad();
		Frame(0, 1); // 11 unlocked
		Frame(3, 3); // 13 measured 3/5
		Pump();
		const size_t size = rc_client_progress_size(m_client);
		ASSERT_GT(size, 0u);
		std::vector<uint8_t> progress(size);
		// A buffer one byte short is refused. The next call, with the exact size, succeeds with
		// the same buffer.
		ASSERT_EQ(rc_client_serialize_progress_sized(m_client, progress.data(), size - 1), RC_INSUFFICIENT_BUFFER);
		ASSERT_EQ(rc_client_serialize_progress_sized(m_client, progress.data(), size), RC_OK);

		// Gives the measured text and the unlocked value of one achievement, joined by a bar:
		// "3/5|0" is three of five and still locked, "|1" is unlocked casually with nothing
		// measured. An achievement missing from the list gives "none".
		const auto measured = [this](uint32_t id)
		{
			rc_client_achievement_list_t* list =
				rc_client_create_achievement_list(m_client, RC_CLIENT_ACHIEVEMENT_CATEGORY_CORE, 0);
			std::string text = "none";
			for (uint32_t b = 0; b < list->num_buckets; b++)
				for (uint32_t i = 0; i < list->buckets[b].num_achievements; i++)
					if (list->buckets[b].achievements[i]->id == id)
						text = std::string(list->buckets[b].achievements[i]->measured_progress) + "|" +
							std::to_string(list->buckets[b].achievements[i]->unlocked);
			rc_client_destroy_achievement_list(list);
			return text;
		};
		EXPECT_EQ(measured(13), "3/5|0");
		// Memory is cleared before the reset so that the count really falls to 0/5; the 3/5 seen
		// after the restore can then come only from the record.
		g_memory[3] = 0;
		rc_client_reset(m_client);
		EXPECT_EQ(measured(13), "0/5|0");
		ASSERT_EQ(rc_client_deserialize_progress_sized(m_client, progress.data(), progress.size()), RC_OK);
		EXPECT_EQ(measured(13), "3/5|0");

		// Damaged or cut progress is refused, and what the client holds stays as it was. Each copy is
		// exactly as long as claimed, so that a read past it shows under the address sanitizer.
		rc_client_reset(m_client);
		// Lengths from nothing at all to one byte short.
		for (size_t cut : {size_t(0), size_t(4), size_t(16), size / 2, size - 1})
		{
			std::vector<uint8_t> shorter(progress.begin(), progress.begin() + static_cast<std::ptrdiff_t>(cut));
			EXPECT_EQ(rc_client_deserialize_progress_sized(m_client, shorter.data(), shorter.size()), RC_INVALID_STATE) << cut;
		}
		for (size_t at : {size_t(0), size_t(8), size_t(20), size / 2, size - 12, size - 1})
		{
			std::vector<uint8_t> damaged = progress;
			// XOR with a nonzero value is sure to change the byte. The last position lies in the
			// 8-byte checksum itself and size - 12 just before it, so both sides of the comparison
			// are tried.
			damaged[at] ^= 0x5A;
			EXPECT_EQ(rc_client_deserialize_progress_sized(m_client, damaged.data(), damaged.size()), RC_INVALID_STATE) << at;
		}
		// With its checksum made right, a runtime part whose chunk lengths run past it is refused too.
		{
			std::vector<uint8_t> forged = progress;
			uint32_t count;
			std::memcpy(&count, forged.data() + 12, 4);
			// 16 bytes of header with the count at offset 12, then 16 bytes for each counted item,
			// then 4 more. A count of 2 would put the runtime part at 16 + 32 + 4 = 52. The check
			// on its opening bytes stops the test if this layout changes.
			const size_t runtime = 16 + 16 * size_t(count) + 4;
			ASSERT_EQ(std::memcmp(forged.data() + runtime, "RAP\n", 4), 0);
			const uint32_t length = 0x7FFFFFF0;
			// Overwrites the length 8 bytes into the runtime part with a value far larger than the
			// record.
			std::memcpy(forged.data() + runtime + 8, &length, 4);
			// The record's checksum: FNV-1a over all before it.
			const uint64_t sum = Fnv1a::Hash64(forged.data(), forged.size() - 8);
			// The checksum takes the last 8 bytes. With it correct again, the refusal can only
			// come from the check of the lengths.
			std::memcpy(forged.data() + forged.size() - 8, &sum, 8);
			EXPECT_EQ(rc_client_deserialize_progress_sized(m_client, forged.data(), forged.size()), RC_INVALID_STATE);
		}
		// None of the refused records left a trace: 13 is still as the reset left it, and 11 keeps
		// its unlock, which a reset does not take away.
		EXPECT_EQ(measured(13), "0/5|0");
		EXPECT_EQ(measured(11), "|1");

		// The events of the whole test up to here. Restoring the record raised no second unlock
		// for 11.
		EXPECT_THAT(TakeEvents(), ElementsAre("1 a11", "7 a13 3/5", "8"));

		// A fresh session of the same game takes the unlock and the measured state from the record.
		rc_client_destroy(m_client);
		// A new client starts without handler, host or userdata, so all the wiring of Start is
		// repeated. The service and the downloader stay in use.
		m_client = rc_client_create(ReadMemory, ServerCall);
		rc_client_set_userdata(m_client, m_downloader.get());
		rc_client_set_host(m_client, m_service->host().c_str());
		rc_client_set_event_handler(m_client, Record);
		rc_client_enable_logging(m_client, RC_CLIENT_LOG_LEVEL_VERBOSE, LogLine);
		LoginAndLoad();
		// The scripted unlock list is fixed at 16, so the award sent earlier in this test does not
		// come back from the service. The unlock seen below can only be from the record.
		EXPECT_EQ(measured(11), "|0");
		ASSERT_EQ(rc_client_deserialize_progress_sized(m_client, progress.data(), progress.size()), RC_OK);
		EXPECT_EQ(measured(11), "|1");
		EXPECT_EQ(measured(13), "3/5|0");
		// Another game's record is refused.
		LoginAndLoad(kShortGameHash);
		// The record is whole and was accepted a moment ago; only the loaded game, 8 in place of
		// 7, makes it invalid.
		EXPECT_EQ(rc_client_deserialize_progress_sized(m_client, progress.data(), progress.size()), RC_INVALID_STATE);
	}

} // namespace
