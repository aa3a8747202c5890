// The achievements module against the scripted achievements service on a loopback port, through the
// library's own downloader: the client's memory view and its server hook, settings changes, the login
// token's move into the secrets store, the save-state record, the badge cache and rich presence. The
// full-screen kit, the GS thread and the rich-presence hook above the module are recording doubles.
#include "wexlo/achievements/Achievements.h"
#include "wexlo/achievements/AchievementsInternal.h"

#include "tests/support/cancelled_progress.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/HTTPDownloader.h"
#include "common/INISettingsInterface.h"
#include "common/MD5Digest.h"
#include "common/ProgressCallback.h"
#include "wexlo/Host.h"
#include "wexlo/emu/EE/Memory.h"
#include "wexlo/config/Host.h"
#include "wexlo/SaveState.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/achievements/AchievementsDoubles.h"
#include "tests/wexlo/rc_client/scripted_service.h"
#include "tests/wexlo/support/executable_fixtures.h"
#include "wexlo/emu/CDVD/CDVD.h"
#include "wexlo/emu/IOP/IOP.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace
{
	using achievements_test::g_calls;
	using quorel::testing::ScriptedService;
	using quorel::testing::ServiceRule;
	using testing::Contains;
	using testing::ElementsAre;
	using testing::HasSubstr;
	using testing::Not;
	namespace fs = std::filesystem;

	// The name the usual service hands back for the stored token. It also shapes file names: the
	// cached user picture checked further down is user_Player1.png.
	constexpr const char* kUser = "Player1";
	// TearDown searches the whole log of a Module test for this text, so it has to stay a string
	// that no unrelated log line would contain.
	constexpr const char* kToken = "T0KEN-5ecret-77";
	// 32 MiB, the first address past main memory as the client sees it. With the ordinary memory
	// size the scratchpad begins here, so kRam + n reads scratchpad byte n.
	constexpr u32 kRam = 0x2000000;

	// The JSON is joined by hand, so neither argument may need escaping; names such as "../x" or
	// "a:b" go through as they are. User and DisplayName differ on purpose of the checks: the host
	// is told "Player1" with a score of 100, while the greeting pop-up is headed "Player One".
	std::string LoginOk(const std::string& user, const std::string& token = kToken)
	{
		return "{\"Success\":true,\"User\":\"" + user + "\",\"Token\":\"" + token +
			"\",\"Score\":100,\"Messages\":0,\"DisplayName\":\"Player One\"}";
	}

	// One achievement counting memory 3 up to 5 (so the runtime has progress to keep), rich presence
	// from memory 0x20, and the game's icon.
	const std::string kGameData = R"({"Success":true,"PatchData":{"ID":7,"Title":"Velvet Test","ConsoleID":21,
"ImageIcon":"/Images/000777.png","RichPresencePatch":"Format:Num\nFormatType=VALUE\n\nDisplay:\nLevel @Num(0xH0020)\n",
"Achievements":[{"ID":13,"Title":"Progress","Description":"Count to five","MemAddr":"M:0xH0003=5","Points":1,"Author":"a","Modified":1,"Created":1,"BadgeName":"00013","Flags":3}],
"Leaderboards":[]}})";

	// Set by Module::SetUp to a file in that test's own temporary folder, so what Log() returns
	// starts afresh with each Module test.
	std::string g_log_path;
	// The module's time while a Module test runs. It stands still unless a test moves it, and
	// SetUp does not put it back, so a test that measures time sets a start value or adds to the
	// present one.
	Common::Timer::Value g_now = 0;
	Common::Timer::Value TestClock()
	{
		return g_now;
	}

	// Reads in binary so that cached images compare byte for byte. A file that cannot be opened
	// gives an empty string, so a check that some text is absent also passes when there is no
	// file.
	std::string ReadText(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream text;
		text << in.rdbuf();
		return text.str();
	}

	// Reads the file anew on each call, so a string returned earlier does not grow. The name
	// before a :: is looked up among namespaces and types, which is why Log::SetFileOutputLevel
	// still reaches the logger although this function is also called Log.
	std::string Log()
	{
		return ReadText(g_log_path);
	}

	// The base settings layer is installed once per process.
	INISettingsInterface& BaseLayer()
	{
		// The lambda runs on the first call, and the layer is not deleted because the host keeps
		// the pointer for the rest of the process. Its file lies under HOME, which must be set,
		// since a null from getenv would go straight into the path. As the one layer serves all
		// tests in the process, SetUp clears it.
		static INISettingsInterface* base = []
		{
			auto* layer = new INISettingsInterface((fs::path(std::getenv("HOME")) / "settings.ini").string());
			Host::Internal::SetBaseSettingsLayer(layer);
			return layer;
		}();
		return *base;
	}

	// A socket that takes connections into its backlog and never answers them.
	struct SilentListener
	{
		int fd = -1;
		std::string url;
		// The zeroed address leaves the port at 0, which asks the kernel for a free one;
		// getsockname then writes the chosen port into the same struct, so the URL can be built
		// only after it. Once the socket listens, the kernel completes connections without an
		// accept, so a client connects and then waits for an answer that does not come.
		SilentListener()
		{
			fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
			sockaddr_in address{};
			address.sin_family = AF_INET;
			address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			socklen_t length = sizeof(address);
			EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
			EXPECT_EQ(::listen(fd, 4), 0);
			EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
			url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/dorequest.php?r=silent";
		}
		~SilentListener() { ::close(fd); }
	};

	using CancelledProgress = quorel::testing::CancelledProgress;

	// What one request's completion delivered. The counter is there so that a completion that runs
	// twice, or not at all, fails the test even if the status happens to match.
	struct Response
	{
		int calls = 0;
		int status = 0;
		std::string body;
	};

	// The data pointer must be a Response that outlives the request. The body is copied by its
	// length, so it needs no terminator and nothing points into the client's response after the
	// callback returns.
	void Record(const rc_client_server_response_t* response, void* data)
	{
		Response* r = static_cast<Response*>(data);
		r->calls++;
		r->status = response->http_status_code;
		r->body.assign(response->body, response->body_length);
	}

	// The client cannot be created without a memory reader; this one reports that no byte was
	// read.
	uint32_t NoMemory(uint32_t, uint8_t*, uint32_t, rc_client_t*)
	{
		return 0;
	}

	// The hook sends through whatever downloader is the client's user data; this test's has a short
	// time-out.
	TEST(AchievementsServerCall, StatusesReachTheClientMapped)
	{
		ScriptedService service({{"ok", {}, "{\"Success\":true}", 200}, {"missing", {}, "gone", 404}});
		SilentListener silent;
		std::unique_ptr<HTTPDownloader> http = HTTPDownloader::Create("quorel-tests");
		ASSERT_NE(http, nullptr);
		// The silent listener accepts a connection and sends nothing, so the third case below ends
		// through this time-out and through nothing else. Half a second keeps that wait short.
		http->SetTimeout(0.5f);
		rc_client_t* client = rc_client_create(NoMemory, Achievements::Internal::ClientServerCall);
		rc_client_set_userdata(client, http.get());

		// The four ways a request can end: answered with 200, answered with an error status that
		// is passed on together with its body, timed out (retryable), and refused at connection
		// (not retryable). The second row names its request in the posted data, not in the URL, so
		// it also shows that post data is sent.
		struct Case
		{
			std::string url;
			const char* post;
			int status;
			const char* body;
		} cases[] = {
			{service.host() + "/dorequest.php?r=ok", nullptr, 200, "{\"Success\":true}"},
			{service.host() + "/dorequest.php", "r=missing&u=x", 404, "gone"},
			{silent.url, nullptr, RC_API_SERVER_RESPONSE_RETRYABLE_CLIENT_ERROR, ""},
			{"http://127.0.0.1:1/dorequest.php?r=refused", nullptr, RC_API_SERVER_RESPONSE_CLIENT_ERROR, ""},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.url);
			Response response;
			rc_api_request_t request{};
			request.url = c.url.c_str();
			request.post_data = c.post;
			Achievements::Internal::ClientServerCall(&request, Record, &response, client);
			// Must finish inside the loop body: Record writes through a pointer to this round's
			// response, and the request borrows the URL string of the case.
			http->WaitForAllRequests();
			EXPECT_EQ(response.calls, 1);
			EXPECT_EQ(response.status, c.status);
			EXPECT_EQ(response.body, c.body);
		}
		// The u parameter was given in the post data alone, so finding it in the service's record
		// proves that the data arrived whole.
		EXPECT_EQ(service.requests("missing").at(0).params.at("u"), "x");

		// A request its progress cancelled ends as a client error too.
		CancelledProgress cancelled;
		Response response;
		// Aimed at the silent listener so that no answer can get in before the cancellation. The
		// expected status is the plain client error and not the retryable one, which tells a
		// cancelled request from one that ran into the half-second time-out.
		http->CreateRequest(silent.url, Achievements::Internal::ServerResponseCompletion(Record, &response), &cancelled);
		http->WaitForAllRequests();
		EXPECT_EQ(response.calls, 1);
		EXPECT_EQ(response.status, RC_API_SERVER_RESPONSE_CLIENT_ERROR);
		// The client holds the downloader as a bare user-data pointer, so it goes first, while the
		// downloader still exists.
		rc_client_destroy(client);
	}

	// Runs the real module against a scripted service, with its own folders, secrets file, log and
	// clock. SetUp leaves the module switched off. A test usually writes or boots the executable,
	// calls Serve, then StoreCredentials, then Enable, and pumps frames until a condition holds.
	// The later suite names are aliases of this class, so their tests share this set-up while
	// being reported under separate names.
	class Module : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// Routes the module's presence reports to the recording double, which is also what
			// calls g_on_presence_update.
			Achievements::Internal::SetRichPresenceUpdate(&VMManager::UpdateDiscordPresence);
			g_log_path = (m_tmp / "log.txt").string();
			Log::SetFileOutputLevel(LOGLEVEL_DEV, g_log_path);
			EmuFolders::Cache = (m_tmp / "cache").string();
			EmuFolders::Resources = (m_tmp / "resources").string();
			fs::create_directories(EmuFolders::Cache);
			// What the tests touch: the start and the end of the 32 MiB, and the scratchpad, in the
			// memories a machine's first reset reserves.
			ASSERT_TRUE(SysMemory::Allocate());
			// The test game's achievement watches byte 3 and its rich presence byte 0x20, both
			// inside this first block. A value left there by an earlier test would count as
			// progress as soon as the game loads.
			std::memset(eeMem->Main, 0, 0x100);
			std::memset(eeMem->Main + kRam - 0x100, 0, 0x100);
			std::memset(eeMem->Scratch, 0, sizeof(eeMem->Scratch));
			// The memory-view test ends with the larger memory size exposed and does not put it
			// back; this line does so for the next test.
			Ps2MemSize::ExposedRam = Ps2MemSize::MainRam;
			// The options are a process-wide global that tests change in place, so each test
			// starts again from the defaults.
			EmuConfig.Achievements = WexloConfig::AchievementsOptions();
			BaseLayer().Clear();
			m_secrets_path = (m_tmp / "secrets.ini").string();
			m_secrets = std::make_unique<INISettingsInterface>(m_secrets_path);
			// SetSecretsSettingsLayer takes the held lock as an argument, so the lock comes first.
			// It stays held to the end of SetUp.
			auto lock = Host::GetSettingsLock();
			Host::Internal::SetSecretsSettingsLayer(m_secrets.get(), lock);
			Achievements::Internal::SetClock(TestClock);
			g_calls.Take();
		}

		void TearDown() override
		{
			EmuConfig.Achievements.Enabled = false;
			// Comes before the rest because the module may still use the scripted service, the
			// secrets layer and the cache folder. These are members or are reset further down, so
			// they still exist here.
			Achievements::Shutdown(false);
			// The VM's state and loaded executable belong to the process. Left as they are, the
			// next test's Enable would find a running game and start loading it.
			VMManager::Internal::StoreState(VMState::Shutdown);
			VMManager::Internal::StoreLoadedELF(std::string(), 0, 0xFFFFFFFFu);
			VMManager::Internal::SetELFEntered(false);
			{
				// The layer is a bare pointer to m_secrets, which dies with the fixture, so it is
				// taken out here. The block ends the settings lock before the drain below runs
				// functions that the module posted.
				auto lock = Host::GetSettingsLock();
				Host::Internal::SetSecretsSettingsLayer(nullptr, lock);
			}
			// The hook set by the rich-presence test refers to local variables of a test body that
			// has already returned.
			achievements_test::g_on_presence_update = nullptr;
			// Cleared before the drain, so that anything a drained function posts runs at once and
			// does not wait in the queue for the next test.
			achievements_test::g_hold_gs_thread = false;
			achievements_test::DrainGSThread();
			// No line any test logged holds the login token.
			EXPECT_THAT(Log(), Not(HasSubstr(kToken)));
			// Takes the logger off the file before the temporary folder is removed with the
			// fixture. It has to follow the token check above, which reads that file.
			Log::SetFileOutputLevel(LOGLEVEL_NONE, std::string());
			// Undoes AllowHostExecutable, whose host root and option both outlive the test.
			Hle_ClearHostRoot();
			EmuConfig.HostFs = false;
		}

		// The usual service: the user known by token, the test executable's game known; `images`
		// answer every other request.
		void Serve(std::vector<ServiceRule> images = {}, const std::string& user = kUser)
		{
			// Rules with a parameter stand before the bare rule of the same name, which takes what
			// they leave: a login with the known token succeeds and any other gets a 401; the
			// executable's hash gives game 7 and any other hash gives game 0. The hash is copied
			// into its rule here, so a test that needs the game must write the executable first.
			std::vector<ServiceRule> rules;
			const std::vector<ServiceRule> standard = {
				{"login", {{"t", kToken}}, LoginOk(user)},
				{"login", {}, "{\"Success\":false,\"Error\":\"Invalid token\"}", 401},
				{"gameid", {{"m", m_hash}}, R"({"Success":true,"GameID":7})"},
				{"gameid", {}, R"({"Success":true,"GameID":0})"},
				{"patch", {{"g", "7"}}, kGameData},
				{"postactivity", {}, R"({"Success":true})"},
				{"startsession", {}, R"({"Success":true})"},
				{"unlocks", {}, R"({"Success":true,"UserUnlocks":[]})"},
				{"awardachievement", {}, R"({"Success":true,"Score":101,"AchievementID":13,"AchievementsRemaining":0})"},
			};
			rules.insert(rules.end(), standard.begin(), standard.end());
			rules.insert(rules.end(), images.begin(), images.end());
			m_service = std::make_unique<ScriptedService>(std::move(rules));
			// Each scripted service has an address of its own, so the setting is rewritten
			// whenever the service is replaced. Tests that assign m_service themselves repeat this
			// line for the same reason.
			BaseLayer().SetStringValue("Achievements", "Host", m_service->host().c_str());
		}

		// Puts the name in the base layer and the token in the secrets store, the places where a
		// finished password login leaves them, so that Enable can log in without a password. It
		// writes to m_secrets directly, whichever secrets layer is installed at the time.
		void StoreCredentials(const char* user = kUser)
		{
			BaseLayer().SetStringValue("Achievements", "Username", user);
			m_secrets->SetStringValue("Achievements", "Token", kToken);
		}

		// A running VM that has booted a small executable; the service knows its hash.
		void BootExecutable()
		{
			// Also fills in m_hash. A Serve called before this would have copied the placeholder
			// hash into its rule, and the game would not be found.
			WriteExecutable();
			// Tests that report the boot through GameChanged pass the same CRC, 0x1234. Marking
			// the executable as entered makes it the one that is hashed; without that mark the
			// disc's executable counts, as the disc test below shows.
			VMManager::Internal::StoreLoadedELF(m_elf_path, 0x1234, 0x100000);
			VMManager::Internal::SetELFEntered(true);
			VMManager::Internal::StoreState(VMState::Running);
		}

		// The executable's folder is the host root, with host access on, as it is for an
		// executable booted from the host.
		static void AllowHostExecutable(const std::string& path)
		{
			Hle_SetHostRoot(path.c_str());
			EmuConfig.HostFs = true;
		}

		// Makes a 96-byte file, the ELF magic followed by filler, and works out the hash the
		// module should send: MD5 over the full path and then the file's bytes, in lower-case hex.
		// The path leads through the temporary folder, so the hash differs from run to run and
		// cannot be a constant.
		void WriteExecutable()
		{
			m_elf_path = (m_tmp / "SLUS_123.45").string();
			std::vector<u8> bytes(96, 0x11);
			std::memcpy(bytes.data(),
				"\x7F"
				"ELF",
				4);
			quorel::testing::writeFile(m_elf_path, bytes);
			AllowHostExecutable(m_elf_path);
			MD5Digest digest;
			digest.Update(m_elf_path.data(), static_cast<u32>(m_elf_path.size()));
			digest.Update(bytes.data(), static_cast<u32>(bytes.size()));
			u8 md5[16];
			digest.Final(md5);
			// The member starts as a placeholder and the loop only appends, so without the clear
			// the hash would begin with that text. A second call, as when BootExecutable follows
			// WriteExecutable, would double it too.
			m_hash.clear();
			for (u8 b : md5)
				m_hash += fmt::format("{:02x}", b);
		}

		void Apply(const WexloConfig::AchievementsOptions& old)
		{
			// UpdateSettings compares the options passed in with the current EmuConfig and runs
			// under the module's lock. Callers therefore copy the old options first, change
			// EmuConfig, and then call this.
			auto lock = Achievements::GetLock();
			Achievements::UpdateSettings(old);
		}

		void Enable()
		{
			const WexloConfig::AchievementsOptions old = EmuConfig.Achievements;
			EmuConfig.Achievements.Enabled = true;
			Apply(old);
		}

		// Runs frames until the condition holds; at most five seconds.
		template <typename F>
		bool FramesUntil(F condition)
		{
			// Measured on the real clock, because g_now stands still while the frames run. The
			// condition is tested before the deadline, so one that already holds returns true
			// without a single frame, and one that comes true in the last frame still counts.
			const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
			while (!condition())
			{
				if (std::chrono::steady_clock::now() > end)
					return false;
				Achievements::FrameUpdate();
				std::this_thread::sleep_for(std::chrono::milliseconds(2));
			}
			return true;
		}

		bool LoggedIn()
		{
			return FramesUntil([] { return Achievements::GetLoggedInUserName() != nullptr; });
		}
		bool GameActive()
		{
			return FramesUntil([] { return Achievements::HasActiveGame(); });
		}

		// Must be declared before m_tmp, which takes its path from it. Members are destroyed in
		// reverse order, so the service and the secrets object are gone before the folder is
		// removed.
		quorel::testing::TempDir m_tmp_dir;
		fs::path m_tmp = m_tmp_dir.path();
		std::string m_secrets_path;
		std::unique_ptr<INISettingsInterface> m_secrets;
		std::unique_ptr<ScriptedService> m_service;
		std::string m_elf_path;
		// Not a possible MD5 string, so a service started before an executable was written answers
		// the real hash with game 0.
		std::string m_hash = "none";
	};

	using MemoryView = Module;

	TEST_F(MemoryView, MainMemoryThenScratchpad)
	{
		u8* ram = eeMem->Main;
		u8* scratchpad = eeMem->Scratch;
		// Gives the four edges different value ranges, so that a byte read back tells where it
		// came from: 0x10 up at the start of main memory, 0xA0 up at its end, 0x50 up at the start
		// of the scratchpad and 0xC0 up at its end.
		for (u32 i = 0; i < 16; i++)
		{
			ram[i] = static_cast<u8>(0x10 + i);
			ram[kRam - 16 + i] = static_cast<u8>(0xA0 + i);
			scratchpad[i] = static_cast<u8>(0x50 + i);
			scratchpad[Ps2MemSize::Scratch - 16 + i] = static_cast<u8>(0xC0 + i);
		}

		// The row at kRam - 2 crosses the border: main memory's last two bytes are 0xA0 + 14 and
		// 0xA0 + 15, then the scratchpad goes on with 0x50 and 0x51. A read of four at offset
		// 0x3FFC ends exactly at the scratchpad's end and succeeds; one byte further on, nothing
		// is read, not even the three bytes that exist. In the last row address plus count wraps
		// round to 1 in 32 bits and must still be refused.
		struct Case
		{
			u32 address;
			u32 count;
			std::vector<u8> expected; // empty: nothing read
		} cases[] = {
			{0, 1, {0x10}},
			{1, 2, {0x11, 0x12}},
			{3, 4, {0x13, 0x14, 0x15, 0x16}},
			{5, 8, {0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C}},
			{7, 3, {0x17, 0x18, 0x19}},
			{kRam, 5, {0x50, 0x51, 0x52, 0x53, 0x54}},
			{kRam + 0x3FFC, 4, {0xCC, 0xCD, 0xCE, 0xCF}},
			{kRam - 2, 4, {0xAE, 0xAF, 0x50, 0x51}},
			{kRam - 1, 8, {0xAF, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56}},
			{kRam + 0x3FFD, 4, {}},
			{0xFFFFFFFF, 2, {}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(fmt::format("{:08X} x {}", c.address, c.count));
			// Filled with a value none of the patterns use, so that a refused read can be seen to
			// leave the caller's buffer untouched.
			std::vector<u8> buffer(c.count, 0xEE);
			const u32 read = Achievements::Internal::ClientReadMemory(c.address, buffer.data(), c.count, nullptr);
			EXPECT_EQ(read, c.expected.size());
			if (!c.expected.empty())
				EXPECT_EQ(buffer, c.expected);
			else
				EXPECT_EQ(buffer, std::vector<u8>(c.count, 0xEE));
		}
		EXPECT_THAT(Log(), HasSubstr("[Achievements] Ignoring out of bounds memory peek of 4 bytes at 02003FFD."));

		// With the larger main memory the scratchpad moves up with its end.
		Ps2MemSize::ExposedRam = Ps2MemSize::ExtraRam;
		u8 four[4];
		// The scratchpad now begins at 128 MiB, and its first bytes are the same 0x50 pattern as
		// before.
		EXPECT_EQ(Achievements::Internal::ClientReadMemory(0x8000000, four, 4, nullptr), 4u);
		EXPECT_THAT(std::vector<u8>(four, four + 4), ElementsAre(0x50, 0x51, 0x52, 0x53));
		// This very address was refused in the table above. With the larger memory exposed it lies
		// inside main memory, so the read succeeds; what is stored there is not checked.
		EXPECT_EQ(Achievements::Internal::ClientReadMemory(kRam + 0x3FFD, four, 4, nullptr), 4u);
	}

	using Settings = Module;

	TEST_F(Settings, EnablingMakesTheClientAndLogsInWithTheToken)
	{
		Serve();
		StoreCredentials();
		Enable();
		ASSERT_TRUE(Achievements::IsActive());
		ASSERT_TRUE(LoggedIn());
		EXPECT_STREQ(Achievements::GetLoggedInUserName(), kUser);
		const auto logins = m_service->requests("login");
		// A single login shows that switching the module on neither asks twice nor tries again
		// after the token was accepted.
		ASSERT_EQ(logins.size(), 1u);
		EXPECT_EQ(logins[0].params.at("t"), kToken);
		EXPECT_THAT(Log(), HasSubstr("Achievements: Attempting login with user 'Player1'..."));
		EXPECT_THAT(Log(), HasSubstr("Achievements: Using custom host " + m_service->host()));
		// SetUp made only the parent folder, so the image folder is the module's own work.
		EXPECT_TRUE(fs::is_directory(m_tmp / "cache" / "achievement_images"));

		// Switched off, the client goes.
		const WexloConfig::AchievementsOptions old = EmuConfig.Achievements;
		EmuConfig.Achievements.Enabled = false;
		Apply(old);
		EXPECT_FALSE(Achievements::IsActive());
		EXPECT_EQ(Achievements::GetLoggedInUserName(), nullptr);
	}

	TEST_F(Settings, ARefusedTokenIsReportedAndAsksForALogin)
	{
		Serve();
		BaseLayer().SetStringValue("Achievements", "Username", kUser);
		// Matches no token rule, so the request falls to the bare login rule and gets the 401.
		m_secrets->SetStringValue("Achievements", "Token", "stale");
		Enable();
		ASSERT_TRUE(FramesUntil(
			[]
			{
				// Looks into the list under its mutex instead of calling Take, which would throw
				// away what was recorded between two polls.
				std::lock_guard lock(g_calls.mutex);
				return std::find(g_calls.list.begin(), g_calls.list.end(), "OnAchievementsLoginRequested(1)") !=
					g_calls.list.end();
			}));
		EXPECT_THAT(Log(), HasSubstr("Achievements error: Login failed: "));
		EXPECT_EQ(Achievements::GetLoggedInUserName(), nullptr);
		// A refused login leaves the client in place, so the user can log in again without
		// switching the module off and on.
		EXPECT_TRUE(Achievements::IsActive());
	}

	TEST_F(Settings, NotificationPositionsFollowTheGrid)
	{
		Serve();
		Enable();
		// Positions 1 to 9 run left to right and then down: the column (position - 1) % 3 gives 0,
		// 0.5 or 1, and the row (position - 1) / 3 gives 0.15, 0.5 or 0.85. Position 6 is column
		// 2, row 1, hence 1 and 0.5. The direction is -1 in the bottom row and 1 elsewhere. Values
		// outside the grid behave like 9.
		struct Row
		{
			u8 position;
			const char* call;
		} rows[] = {
			{1, "SetNotificationPosition(0,0.15,1)"},
			{2, "SetNotificationPosition(0.5,0.15,1)"},
			{3, "SetNotificationPosition(1,0.15,1)"},
			{4, "SetNotificationPosition(0,0.5,1)"},
			{5, "SetNotificationPosition(0.5,0.5,1)"},
			{6, "SetNotificationPosition(1,0.5,1)"},
			{7, "SetNotificationPosition(0,0.85,-1)"},
			{8, "SetNotificationPosition(0.5,0.85,-1)"},
			{9, "SetNotificationPosition(1,0.85,-1)"},
			{0, "SetNotificationPosition(1,0.85,-1)"},
			{10, "SetNotificationPosition(1,0.85,-1)"},
			{255, "SetNotificationPosition(1,0.85,-1)"},
		};
		for (const Row& row : rows)
		{
			SCOPED_TRACE(int(row.position));
			WexloConfig::AchievementsOptions old = EmuConfig.Achievements;
			// The old options need a different position or the change would not be applied. Adding
			// one serves for all rows: 255 wraps to 0 in a u8, which still differs.
			old.NotificationPosition = static_cast<u8>(row.position + 1);
			EmuConfig.Achievements.NotificationPosition = row.position;
			g_calls.Take();
			Apply(old);
			EXPECT_THAT(g_calls.Take(), Contains(row.call));
		}
		// An unchanged position is not applied again.
		g_calls.Take();
		Apply(EmuConfig.Achievements);
		for (const std::string& call : g_calls.Take())
			EXPECT_THAT(call, Not(HasSubstr("SetNotificationPosition")));
	}

	TEST_F(Settings, ModeChangesRecreateTheClientOnlyWithAGameLoaded)
	{
		// Writes the file without starting a VM: the service knows the hash from the beginning,
		// but no game is there until BootExecutable runs further down.
		WriteExecutable();
		Serve();
		StoreCredentials();
		Enable();
		ASSERT_TRUE(LoggedIn());
		const char* modes[] = {"EncoreMode", "SpectatorMode", "UnofficialTestMode"};
		auto toggle = [](WexloConfig::AchievementsOptions& options, int mode)
		{
			if (mode == 0)
				options.EncoreMode = !options.EncoreMode;
			else if (mode == 1)
				options.SpectatorMode = !options.SpectatorMode;
			else
				options.UnofficialTestMode = !options.UnofficialTestMode;
		};

		// No game: the client is changed in place and stays logged in.
		for (int mode = 0; mode < 3; mode++)
		{
			SCOPED_TRACE(modes[mode]);
			const WexloConfig::AchievementsOptions old = EmuConfig.Achievements;
			toggle(EmuConfig.Achievements, mode);
			Apply(old);
			EXPECT_NE(Achievements::GetLoggedInUserName(), nullptr);
		}
		// Gives a login started by one of the three changes time to reach the service before the
		// count below says that there was none.
		for (int i = 0; i < 20; i++)
			Achievements::FrameUpdate();
		EXPECT_EQ(m_service->requests("login").size(), 1u);

		// A game: the client is made again and logs in again with the stored token.
		BootExecutable();
		// Must name the CRC that BootExecutable stored. The client already exists and is logged
		// in, so this call is what starts the game load.
		Achievements::GameChanged(0, 0x1234);
		ASSERT_TRUE(GameActive());
		EXPECT_EQ(Achievements::GetGameTitle(), "Velvet Test");
		for (int mode = 0; mode < 3; mode++)
		{
			SCOPED_TRACE(modes[mode]);
			const WexloConfig::AchievementsOptions old = EmuConfig.Achievements;
			toggle(EmuConfig.Achievements, mode);
			Apply(old);
			// Checked straight after Apply, before a frame runs: the old client took its game with
			// it. The new client then finds the game by itself, without another GameChanged.
			EXPECT_FALSE(Achievements::HasActiveGame());
			ASSERT_TRUE(GameActive());
		}
		const auto logins = m_service->requests("login");
		// One from the first Enable and one for each of the three clients made again with the game
		// loaded.
		ASSERT_EQ(logins.size(), 4u);
		for (const auto& login : logins)
			EXPECT_EQ(login.params.at("t"), kToken);
	}

	TEST_F(Settings, HardcoreWaitsForAResetAndGoesOffWithTheOption)
	{
		BootExecutable();
		Serve();
		StoreCredentials();
		EmuConfig.Achievements.ChallengeMode = true;
		Enable();
		// A VM runs and a login is under way: hardcore waits for a reset.
		EXPECT_THAT(Log(), HasSubstr("Hardcore mode will be enabled on system reset."));
		ASSERT_TRUE(GameActive());
		EXPECT_FALSE(Achievements::IsHardcoreModeActive());

		// Off and on again in play: off at once, then the message and still off.
		WexloConfig::AchievementsOptions old = EmuConfig.Achievements;
		EmuConfig.Achievements.ChallengeMode = false;
		Apply(old);
		EXPECT_FALSE(Achievements::IsHardcoreModeActive());
		old = EmuConfig.Achievements;
		EmuConfig.Achievements.ChallengeMode = true;
		g_calls.Take();
		Apply(old);
		EXPECT_THAT(g_calls.Take(), Contains("RunOnGSThread"));
		EXPECT_FALSE(Achievements::IsHardcoreModeActive());
		const std::string log = Log();
		// Looks for the message twice, the second time from just behind the first hit. The first
		// comes from Enable and the second from switching the option back on in play.
		const size_t first = log.find("Hardcore mode will be enabled on system reset.");
		ASSERT_NE(first, std::string::npos);
		EXPECT_NE(log.find("Hardcore mode will be enabled on system reset.", first + 1), std::string::npos);

		// The reset switches it on; turning the option off switches it off at once.
		g_calls.Take();
		// The result tells whether the mode changed: true here, and false for the second call,
		// when hardcore is already on. The tests with no user and with an empty game get false as
		// well.
		EXPECT_TRUE(Achievements::ResetHardcoreMode(false));
		EXPECT_TRUE(Achievements::IsHardcoreModeActive());
		EXPECT_FALSE(Achievements::ResetHardcoreMode(false));
		EXPECT_THAT(g_calls.Take(), Contains("OnAchievementsHardcoreModeChanged(true)"));
		EXPECT_THAT(Log(), HasSubstr("Hardcore mode is now enabled."));
		old = EmuConfig.Achievements;
		EmuConfig.Achievements.ChallengeMode = false;
		Apply(old);
		EXPECT_FALSE(Achievements::IsHardcoreModeActive());
		EXPECT_THAT(g_calls.Take(), Contains("OnAchievementsHardcoreModeChanged(false)"));
		EXPECT_THAT(Log(), HasSubstr("Hardcore mode is now disabled."));
		// Leaving hardcore keeps the game loaded; the client is not made again as it is for the
		// other mode options.
		EXPECT_TRUE(Achievements::HasActiveGame());
	}

	TEST_F(Settings, HardcoreNeedsAUserAndAGameThatCanUseIt)
	{
		// Nobody logged in: nothing to be strict for.
		BootExecutable();
		Serve();
		EmuConfig.Achievements.ChallengeMode = true;
		Enable();
		EXPECT_THAT(Log(), HasSubstr("Achievements: Skipping load game because we're not logged in."));
		// The option is on and an executable is running, but without stored credentials no login
		// was even started, so the reset changes nothing.
		EXPECT_FALSE(Achievements::ResetHardcoreMode(true));
		EXPECT_FALSE(Achievements::IsHardcoreModeActive());
		EmuConfig.Achievements.Enabled = false;
		// Starts the second half with a new client. The VM and its executable stay as they are, so
		// the next Enable loads the game at once.
		Achievements::Shutdown(false);

		// A game with neither achievements nor leaderboards: switched on at boot, off once it loads.
		Serve({});
		const std::string empty_game =
			R"({"Success":true,"PatchData":{"ID":7,"Title":"Empty","ConsoleID":21,"ImageIcon":"/Images/000777.png","RichPresencePatch":"","Achievements":[],"Leaderboards":[]}})";
		// Takes the place of the service just made, because here the patch request must return a
		// game with two empty lists.
		m_service = std::make_unique<ScriptedService>(std::vector<ServiceRule>{
			{"login", {{"t", kToken}}, LoginOk(kUser)},
			{"gameid", {{"m", m_hash}}, R"({"Success":true,"GameID":7})"},
			{"patch", {{"g", "7"}}, empty_game},
			{"startsession", {}, R"({"Success":true})"},
			{"postactivity", {}, R"({"Success":true})"},
			{"unlocks", {}, R"({"Success":true,"UserUnlocks":[]})"},
		});
		BaseLayer().SetStringValue("Achievements", "Host", m_service->host().c_str());
		StoreCredentials();
		Enable();
		// The login and the load are still under way, so nobody knows yet that the game is empty
		// and the mode goes on. Once the game is loaded it drops back, and the reset below can no
		// longer switch it on.
		EXPECT_TRUE(Achievements::ResetHardcoreMode(true));
		EXPECT_TRUE(Achievements::IsHardcoreModeActive());
		ASSERT_TRUE(GameActive());
		EXPECT_FALSE(Achievements::IsHardcoreModeActive());
		EXPECT_FALSE(Achievements::ResetHardcoreMode(false));
		EXPECT_FALSE(Achievements::IsHardcoreModeActive());
	}

	TEST_F(Settings, ConfirmationTexts)
	{
		EXPECT_EQ(Achievements::GetHardcoreModeDisableTitle(), "Confirm Hardcore Mode");
		// The argument opens both the first and the last sentence, so a caller has to pass a
		// phrase that can stand as their subject.
		EXPECT_EQ(Achievements::GetHardcoreModeDisableText("Loading state"),
			"Loading state cannot be performed while hardcore mode is active. Do you want to disable hardcore mode? "
			"Loading state will be cancelled if you select No.");
	}

	using Identification = Module;

	TEST_F(Identification, OnlyANewExecutableHashReloadsTheGame)
	{
		BootExecutable();
		Serve();
		StoreCredentials();
		Enable();
		ASSERT_TRUE(GameActive());
		// Counts occurrences, going on one character after each hit.
		auto count = [](const std::string& text, const std::string& what)
		{
			size_t n = 0;
			for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
				n++;
			return n;
		};
		// Taken as a baseline instead of a fixed number, so that the checks below depend only on
		// what each GameChanged adds.
		const size_t hashed = count(Log(), "Hash for '");
		ASSERT_EQ(m_service->requests("gameid").size(), 1u);

		// The same CRC again: not even hashed.
		Achievements::GameChanged(0, 0x1234);
		EXPECT_EQ(count(Log(), "Hash for '"), hashed);

		// A new CRC with the same executable: hashed, but neither reloaded nor remembered.
		VMManager::Internal::StoreLoadedELF(m_elf_path, 0x5678, 0x100000);
		Achievements::GameChanged(0, 0x5678);
		Achievements::GameChanged(0, 0x5678);
		// Both calls hashed the file. Had the first one stored the new CRC, the second would have
		// been skipped and the count would be one higher, not two.
		EXPECT_EQ(count(Log(), "Hash for '"), hashed + 2);
		for (int i = 0; i < 10; i++)
			Achievements::FrameUpdate();
		EXPECT_EQ(m_service->requests("gameid").size(), 1u);
		EXPECT_TRUE(Achievements::HasActiveGame());

		// An executable that cannot be read: its line, and no game with the keyed message.
		const std::string missing = (m_tmp / "MISSING.ELF").string();
		VMManager::Internal::StoreLoadedELF(missing, 0x9999, 0x100000);
		Achievements::GameChanged(0, 0x9999);
		EXPECT_THAT(Log(), HasSubstr("Achievements: Failed to read ELF '" + missing + "' on disc: "));
		EXPECT_THAT(Log(),
			HasSubstr("OSD [retroachievements_disc_read_failed]: Failed to read executable from disc. Achievements disabled."));
		EXPECT_FALSE(Achievements::HasActiveGame());
	}

	using Login = Module;

	TEST_F(Login, APasswordLoginKeepsNameTimeAndTokenApartAndLogoutForgetsThem)
	{
		// The ampersand separates parameters in a posted form, so an unescaped password would be
		// cut there and would not match the rule that expects it whole.
		constexpr const char* kPassword = "pa55-w0rd&Secret";
		Serve();
		m_service = std::make_unique<ScriptedService>(std::vector<ServiceRule>{
			{"login", {{"u", kUser}, {"p", kPassword}}, LoginOk(kUser)},
			{"login", {{"t", kToken}}, LoginOk(kUser)},
			{"login", {}, "{\"Success\":false,\"Error\":\"Invalid User/Password combination\"}", 401},
		});
		BaseLayer().SetStringValue("Achievements", "Host", m_service->host().c_str());

		// Refused, through a temporary client: the error, and nothing stored.
		Error error;
		EXPECT_FALSE(Achievements::Login(kUser, "wrong", &error));
		EXPECT_THAT(error.GetDescription(), HasSubstr(": Invalid User/Password combination"));
		EXPECT_FALSE(BaseLayer().ContainsValue("Achievements", "Username"));
		EXPECT_FALSE(m_secrets->ContainsValue("Achievements", "Token"));
		// The module was not enabled in this test, so the login used a client of its own, and that
		// client is gone again when the call returns.
		EXPECT_FALSE(Achievements::IsActive());

		// Accepted, through a temporary client: stored, and the host told, but no greeting: that client
		// has no game to greet in.
		g_calls.Take();
		// Together with the time read after the login this brackets the stored stamp, which is
		// kept as a decimal count of seconds.
		const auto before = std::time(nullptr);
		ASSERT_TRUE(Achievements::Login(kUser, kPassword, &error));
		EXPECT_EQ(BaseLayer().GetStringValue("Achievements", "Username"), kUser);
		const long long stamp = std::stoll(BaseLayer().GetStringValue("Achievements", "LoginTimestamp"));
		EXPECT_GE(stamp, static_cast<long long>(before));
		EXPECT_LE(stamp, static_cast<long long>(std::time(nullptr)));
		EXPECT_EQ(m_secrets->GetStringValue("Achievements", "Token"), kToken);
		// Reads the file and not the settings object, which shows that the token was saved to disk
		// and not just set in memory.
		EXPECT_THAT(ReadText(m_secrets_path), HasSubstr(kToken));
		EXPECT_THAT(ReadText(BaseLayer().GetPath()), Not(HasSubstr(kToken)));
		const std::vector<std::string> calls = g_calls.Take();
		EXPECT_THAT(calls, Contains("OnAchievementsLoginSuccess(Player1,100,0,0)"));
		EXPECT_THAT(calls, Not(Contains(HasSubstr("AddNotification"))));
		EXPECT_FALSE(Achievements::IsActive());

		// The module's client logs in with the stored token; logging out forgets everything.
		Enable();
		ASSERT_TRUE(LoggedIn());
		Achievements::Logout();
		EXPECT_EQ(Achievements::GetLoggedInUserName(), nullptr);
		EXPECT_FALSE(BaseLayer().ContainsValue("Achievements", "Username"));
		EXPECT_FALSE(BaseLayer().ContainsValue("Achievements", "LoginTimestamp"));
		EXPECT_FALSE(m_secrets->ContainsValue("Achievements", "Token"));
		EXPECT_THAT(ReadText(m_secrets_path), Not(HasSubstr(kToken)));
		EXPECT_THAT(Log(), HasSubstr("Achievements: Clearing credentials..."));
		// TearDown looks for the token only, so the password needs a check of its own.
		EXPECT_THAT(Log(), Not(HasSubstr(kPassword)));
	}

	// A secrets file that cannot be saved (its name is taken by a folder): the login says so and fails,
	// and neither the token nor the name and time of a login that could not be kept are stored. Through
	// the module's client, logged in before with an earlier token, that client is not left logged in
	// as the new user, and the earlier token stays what the secrets layer holds.
	TEST_F(Login, ATokenThatCannotBeSavedFailsTheLogin)
	{
		// Differs from the token that LoginOk hands to Player2, so the checks can tell a token
		// that was kept from one that was written by the failed login.
		constexpr const char* kEarlierToken = "EARLIER-t0ken-12";
		for (const bool module_client : {false, true})
		{
			SCOPED_TRACE(module_client ? "module client" : "temporary client");
			m_service = std::make_unique<ScriptedService>(std::vector<ServiceRule>{
				{"login", {{"u", "Player2"}, {"p", "pw"}}, LoginOk("Player2")},
				{"login", {{"t", kEarlierToken}}, LoginOk(kUser, kEarlierToken)},
			});
			BaseLayer().SetStringValue("Achievements", "Host", m_service->host().c_str());
			const fs::path blocked = m_tmp / "blocked-secrets.ini";
			fs::create_directories(blocked);
			// Lives for one round of the loop, so the usual layer has to be put back before the
			// round ends, as is done right after the login.
			INISettingsInterface unsavable(blocked.string());
			{
				auto lock = Host::GetSettingsLock();
				Host::Internal::SetSecretsSettingsLayer(&unsavable, lock);
			}
			if (module_client)
			{
				BaseLayer().SetStringValue("Achievements", "Username", kUser);
				unsavable.SetStringValue("Achievements", "Token", kEarlierToken);
				Enable();
				ASSERT_TRUE(LoggedIn());
				ASSERT_STREQ(Achievements::GetLoggedInUserName(), kUser);
			}
			g_calls.Take();
			Error error;
			const bool ok = Achievements::Login("Player2", "pw", &error);
			const char* user_after = Achievements::GetLoggedInUserName();
			// Copied into a string while the client that owns the name still exists; nobody logged
			// in becomes an empty string.
			const std::string user_left = user_after ? user_after : "";
			{
				auto lock = Host::GetSettingsLock();
				Host::Internal::SetSecretsSettingsLayer(m_secrets.get(), lock);
			}
			EXPECT_FALSE(ok);
			EXPECT_THAT(error.GetDescription(), HasSubstr("Failed to save the login token"));
			EXPECT_THAT(Log(), HasSubstr("Failed to save the login token"));
			EXPECT_NE(user_left, "Player2");
			EXPECT_THAT(g_calls.Take(), Not(Contains(HasSubstr("OnAchievementsLoginSuccess(Player2"))));
			if (module_client)
			{
				// The new token had to be put into the layer before the save could fail, so
				// finding the earlier one means it was put back.
				EXPECT_EQ(unsavable.GetStringValue("Achievements", "Token"), kEarlierToken);
				EXPECT_EQ(BaseLayer().GetStringValue("Achievements", "Username"), kUser);
			}
			else
			{
				EXPECT_FALSE(unsavable.ContainsValue("Achievements", "Token"));
				EXPECT_FALSE(BaseLayer().ContainsValue("Achievements", "Username"));
			}
			// Without a secrets store the token may stay in the base layer, as a later test shows.
			// With a store that fails to save it must not end up there instead.
			EXPECT_FALSE(BaseLayer().ContainsValue("Achievements", "Token"));
			EXPECT_FALSE(BaseLayer().ContainsValue("Achievements", "LoginTimestamp"));
			EXPECT_TRUE(fs::is_directory(blocked));
			EmuConfig.Achievements.Enabled = false;
			Achievements::Shutdown(false);
		}
	}

	// A secrets store that, when the login token is written, asks from another thread for the module
	// lock (as the settings window's page does while it holds the settings lock) and notes whether
	// it was free.
	class LockProbingSecrets final : public SettingsInterface
	{
	public:
		// Keeps a reference, so the wrapped store has to outlive this object. In the test below
		// that is the fixture's m_secrets.
		explicit LockProbingSecrets(SettingsInterface& inner)
			: m(inner)
		{
		}
		// Destroying a std::thread that is still joinable ends the process. Join tests for that,
		// so the test may call it first and the destructor can call it again.
		~LockProbingSecrets() override { Join(); }
		void Join()
		{
			if (m_probe.joinable())
				m_probe.join();
		}
		// Limits the probe to the first token written, since assigning a new thread over a running
		// one would end the process too. It also lets the test tell "the lock was taken" from "no
		// token was written".
		bool probed = false;
		bool free_when_token_stored = false;

		// From here on the calls go straight to the wrapped store, except for the string setter
		// that carries the token.
		bool Save(Error* error = nullptr) override { return m.Save(error); }
		void Clear() override { m.Clear(); }
		bool IsEmpty() override { return m.IsEmpty(); }
		bool GetIntValue(const char* s, const char* k, int* v) const override { return m.GetIntValue(s, k, v); }
		bool GetUIntValue(const char* s, const char* k, u32* v) const override { return m.GetUIntValue(s, k, v); }
		bool GetFloatValue(const char* s, const char* k, float* v) const override { return m.GetFloatValue(s, k, v); }
		bool GetDoubleValue(const char* s, const char* k, double* v) const override { return m.GetDoubleValue(s, k, v); }
		bool GetBoolValue(const char* s, const char* k, bool* v) const override { return m.GetBoolValue(s, k, v); }
		bool GetStringValue(const char* s, const char* k, std::string* v) const override { return m.GetStringValue(s, k, v); }
		bool GetStringValue(const char* s, const char* k, SmallStringBase* v) const override { return m.GetStringValue(s, k, v); }
		void SetIntValue(const char* s, const char* k, int v) override { m.SetIntValue(s, k, v); }
		void SetUIntValue(const char* s, const char* k, u32 v) override { m.SetUIntValue(s, k, v); }
		void SetFloatValue(const char* s, const char* k, float v) override { m.SetFloatValue(s, k, v); }
		void SetDoubleValue(const char* s, const char* k, double v) override { m.SetDoubleValue(s, k, v); }
		void SetBoolValue(const char* s, const char* k, bool v) override { m.SetBoolValue(s, k, v); }
		void SetStringValue(const char* s, const char* k, const char* v) override
		{
			// Compares the key alone; the section is not looked at.
			if (std::strcmp(k, "Token") == 0 && !probed)
			{
				probed = true;
				std::promise<void> taken;
				std::future<void> done = taken.get_future();
				// A separate thread has to ask, since the one storing the token cannot tell
				// whether the lock is free for others. The promise moves into the thread, so it is
				// still there if the lock comes after the wait below has given up.
				m_probe = std::thread(
					[taken = std::move(taken)]() mutable
					{
						auto lock = Achievements::GetLock();
						taken.set_value();
					});
				// Waits two seconds at most and then lets the write go on. Joining here instead
				// would deadlock if the login held the lock, because the probe could not end
				// before the login did; that is why Join waits until after Login.
				free_when_token_stored = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
			}
			m.SetStringValue(s, k, v);
		}
		std::vector<std::string> GetStringList(const char* s, const char* k) const override { return m.GetStringList(s, k); }
		void SetStringList(const char* s, const char* k, const std::vector<std::string>& v) override { m.SetStringList(s, k, v); }
		bool RemoveFromStringList(const char* s, const char* k, const char* v) override
		{
			return m.RemoveFromStringList(s, k, v);
		}
		bool AddToStringList(const char* s, const char* k, const char* v) override { return m.AddToStringList(s, k, v); }
		std::vector<std::pair<std::string, std::string>> GetKeyValueList(const char* s) const override
		{
			return m.GetKeyValueList(s);
		}
		void SetKeyValueList(const char* s, const std::vector<std::pair<std::string, std::string>>& v) override
		{
			m.SetKeyValueList(s, v);
		}
		bool ContainsValue(const char* s, const char* k) const override { return m.ContainsValue(s, k); }
		void DeleteValue(const char* s, const char* k) override { m.DeleteValue(s, k); }
		void ClearSection(const char* s) override { m.ClearSection(s); }
		void RemoveSection(const char* s) override { m.RemoveSection(s); }
		void RemoveEmptySections() override { m.RemoveEmptySections(); }

	private:
		SettingsInterface& m;
		std::thread m_probe;
	};

	// The credentials are written with the module lock released, through the module's client and
	// through a temporary one alike: a thread holding the settings lock and waiting for the module
	// lock cannot hold the login up.
	TEST_F(Login, TheCredentialsAreStoredWithTheModuleLockReleased)
	{
		for (const bool module_client : {false, true})
		{
			SCOPED_TRACE(module_client ? "module client" : "temporary client");
			Serve();
			m_service = std::make_unique<ScriptedService>(std::vector<ServiceRule>{
				{"login", {{"p", "pw"}}, LoginOk(kUser)},
				{"login", {{"t", kToken}}, LoginOk(kUser)},
			});
			BaseLayer().SetStringValue("Achievements", "Host", m_service->host().c_str());
			if (module_client)
			{
				StoreCredentials();
				Enable();
				ASSERT_TRUE(LoggedIn());
			}
			// Installed after the token login, and StoreCredentials writes to m_secrets directly,
			// so the first token this wrapper sees is the one from the password login.
			LockProbingSecrets probing(*m_secrets);
			{
				auto lock = Host::GetSettingsLock();
				Host::Internal::SetSecretsSettingsLayer(&probing, lock);
			}
			Error error;
			const bool ok = Achievements::Login(kUser, "pw", &error);
			// By now Login has returned and released whatever it held, so the probe thread can
			// finish even if it had to wait for the lock.
			probing.Join();
			{
				auto lock = Host::GetSettingsLock();
				Host::Internal::SetSecretsSettingsLayer(m_secrets.get(), lock);
			}
			ASSERT_TRUE(ok) << error.GetDescription();
			// Without this a login that wrote no token at all would show up as a lock that was not
			// free.
			ASSERT_TRUE(probing.probed);
			EXPECT_TRUE(probing.free_when_token_stored);
			EXPECT_EQ(m_secrets->GetStringValue("Achievements", "Token"), kToken);
			EXPECT_EQ(BaseLayer().GetStringValue("Achievements", "Username"), kUser);
			EmuConfig.Achievements.Enabled = false;
			Achievements::Shutdown(false);
			// The store outlives the round; cleared, the next one cannot find this token in it.
			m_secrets->DeleteValue("Achievements", "Token");
		}
	}

	// A password login or a logout while the token login, and the game load waiting for it, are on
	// their way: the client drops both without an answer, and neither leaves the module a handle
	// that is gone once the late answers arrive.
	TEST_F(Login, ALoginOrLogoutOverATokenLoginOnItsWayLeavesNoStaleHandle)
	{
		// Only the hash is needed at this point, for the rules below. BootExecutable later writes
		// the same bytes to the same path, so the hash stays the same.
		WriteExecutable();
		m_service = std::make_unique<ScriptedService>(std::vector<ServiceRule>{
			{"login", {{"p", "pw"}}, LoginOk(kUser)},
			{"login", {{"t", kToken}}, LoginOk(kUser)},
			{"gameid", {{"m", m_hash}}, R"({"Success":true,"GameID":7})"},
			{"patch", {{"g", "7"}}, kGameData},
			{"postactivity", {}, R"({"Success":true})"},
			{"startsession", {}, R"({"Success":true})"},
			{"unlocks", {}, R"({"Success":true,"UserUnlocks":[]})"},
		});
		BaseLayer().SetStringValue("Achievements", "Host", m_service->host().c_str());
		StoreCredentials();
		Enable();
		BootExecutable();
		Achievements::GameChanged(0, 0x1234);
		// No frame has run since Enable, so neither the token login nor the load waiting for it
		// has been answered.
		ASSERT_FALSE(Achievements::HasActiveGame());

		// The password login's wait brings the token login's answer too; the game is loaded anew.
		Error error;
		ASSERT_TRUE(Achievements::Login(kUser, "pw", &error)) << error.GetDescription();
		ASSERT_TRUE(GameActive());
		EmuConfig.Achievements.Enabled = false;
		Achievements::Shutdown(false);

		// A logout is not undone by the token login's late answer.
		VMManager::Internal::StoreState(VMState::Shutdown);
		StoreCredentials();
		Enable();
		const size_t logins = m_service->requests("login").size();
		Achievements::Logout();
		ASSERT_TRUE(FramesUntil([&] { return m_service->requests("login").size() > logins; }));
		// Fifty frames with two milliseconds between them, at least a tenth of a second, for the
		// late login answer to be handled before the check that nobody is logged in.
		for (int i = 0; i < 50; i++)
		{
			Achievements::FrameUpdate();
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		EXPECT_EQ(Achievements::GetLoggedInUserName(), nullptr);
		Achievements::Shutdown(false);
	}

	using Token = Module;

	TEST_F(Token, ABaseLayerTokenMovesIntoTheSecretsFile)
	{
		Serve();
		BaseLayer().SetStringValue("Achievements", "Username", kUser);
		BaseLayer().SetStringValue("Achievements", "Token", kToken);
		// Puts the token into the base file on disk first. Only then does the later look at that
		// file show that it was written again without the token.
		BaseLayer().Save();
		Enable();
		ASSERT_TRUE(LoggedIn());

		EXPECT_FALSE(BaseLayer().ContainsValue("Achievements", "Token"));
		EXPECT_THAT(ReadText(BaseLayer().GetPath()), Not(HasSubstr(kToken)));
		EXPECT_THAT(ReadText(m_secrets_path), HasSubstr(kToken));
		struct stat st = {};
		ASSERT_EQ(::stat(m_secrets_path.c_str(), &st), 0);
		// Readable and writable by the owner and nobody else.
		EXPECT_EQ(st.st_mode & 0777, 0600u);
		// The moved token is also the one used for the login, so the move takes place before the
		// request is made.
		EXPECT_EQ(m_service->requests("login").at(0).params.at("t"), kToken);
	}

	TEST_F(Token, WithoutASecretsStoreTheTokenStaysInTheBaseLayer)
	{
		{
			auto lock = Host::GetSettingsLock();
			Host::Internal::SetSecretsSettingsLayer(nullptr, lock);
		}
		Serve();
		BaseLayer().SetStringValue("Achievements", "Username", kUser);
		BaseLayer().SetStringValue("Achievements", "Token", kToken);
		Enable();
		ASSERT_TRUE(LoggedIn());
		EXPECT_TRUE(BaseLayer().ContainsValue("Achievements", "Token"));
		// The fixture's secrets object still exists but is not installed, and nothing has saved
		// it, so its file was not made.
		EXPECT_FALSE(fs::exists(m_secrets_path));

		// Logging out forgets the token wherever it was kept.
		Achievements::Logout();
		EXPECT_FALSE(BaseLayer().ContainsValue("Achievements", "Token"));
		EXPECT_FALSE(BaseLayer().ContainsValue("Achievements", "Username"));
	}

	using States = Module;

	TEST_F(States, TheRecordIsTheClientsProgressAndRestoresIt)
	{
		BootExecutable();
		Serve();
		StoreCredentials();
		Enable();
		ASSERT_TRUE(GameActive());
		// Two of the five counts needed, so the saved record holds progress under way. The frames
		// that follow let the client read the byte.
		eeMem->Main[3] = 2;
		for (int i = 0; i < 3; i++)
			Achievements::FrameUpdate();

		std::vector<u8> buffer;
		memSavingState writer(buffer);
		// A marker in front of the record shows that SaveState writes from the current position
		// and leaves what came before alone. The record proper therefore starts at byte 1 of the
		// buffer.
		u8 before = 0x5A;
		writer.Freeze(before);
		Achievements::SaveState(writer);
		ASSERT_TRUE(writer.IsOkay());
		ASSERT_GT(writer.GetCurrentPos(), 1);
		ASSERT_EQ(buffer.size(), static_cast<size_t>(writer.GetCurrentPos()));
		EXPECT_EQ(buffer[0], 0x5A);
		const std::vector<u8> record(buffer.begin() + 1, buffer.end());

		// The same progress gives the same bytes; a record is read back without complaint.
		std::vector<u8> again;
		memSavingState second(again);
		Achievements::SaveState(second);
		EXPECT_EQ(again, record);
		Achievements::LoadState(record);
		// Both complaints about a record, one that is missing and one that cannot be read, contain
		// this word.
		EXPECT_THAT(Log(), Not(HasSubstr("cheevos")));

		// A damaged record is refused and the runtime starts over.
		std::vector<u8> damaged = record;
		// Inverts the second half and keeps the length, so the record fails on its content and not
		// on its size.
		for (size_t i = damaged.size() / 2; i < damaged.size(); i++)
			damaged[i] ^= 0xFF;
		Achievements::LoadState(damaged);
		EXPECT_THAT(Log(), HasSubstr("Failed to deserialize cheevos state ("));
		EXPECT_THAT(Log(), HasSubstr("Achievements: Resetting the runtime"));
	}

	TEST_F(States, AnEmptyRecordWaitsForTheGameThenResets)
	{
		BootExecutable();
		Serve();
		StoreCredentials();
		Enable();
		// No frame has run since Enable, so the login is still open when the state is loaded.
		g_calls.Take();
		// The login and the game load are still on their way: the load waits for them in a dialog.
		Achievements::LoadState({});
		const std::vector<std::string> calls = g_calls.Take();
		const auto open = std::find(
			calls.begin(), calls.end(), "OpenProgressDialog(achievements_loading,Downloading achievements data...,0,0,0)");
		const auto close = std::find(calls.begin(), calls.end(), "CloseProgressDialog(achievements_loading)");
		ASSERT_NE(open, calls.end());
		ASSERT_NE(close, calls.end());
		EXPECT_LT(open, close);
		// The search stops at the opening of the dialog, and a search that finds nothing returns
		// its end. Unequal to open therefore means that the kit was initialised before the dialog
		// was opened.
		EXPECT_NE(std::find(calls.begin(), open, "InitializeFullscreenUI"), open);
		EXPECT_TRUE(Achievements::HasActiveGame());
		EXPECT_THAT(Log(), HasSubstr("State is missing cheevos data, resetting runtime"));

		// Nothing pending: no dialog.
		Achievements::LoadState({});
		EXPECT_THAT(g_calls.Take(), Not(Contains(HasSubstr("ProgressDialog"))));
	}

	TEST_F(States, NoClientWritesNothingAndKnowsNoUser)
	{
		EXPECT_EQ(Achievements::GetLoggedInUserName(), nullptr);
		EXPECT_EQ(Achievements::GetLoggedInUserBadgePath(), "");
		std::vector<u8> buffer;
		memSavingState writer(buffer);
		Achievements::SaveState(writer);
		// Without a client not even a length or a marker is written.
		EXPECT_EQ(writer.GetCurrentPos(), 0);
		EXPECT_TRUE(buffer.empty());
	}

	using Badges = Module;

	TEST_F(Badges, ServiceNamesStayInsideTheCacheFolder)
	{
		const fs::path cache = m_tmp / "cache" / "achievement_images";
		// Each name serves twice, as the user name in the login answer and as an achievement's
		// badge name. The two made of dots give no path at all; the others become a single file
		// name directly inside the cache folder.
		const char* names[] = {"../x", "/", "a:b", "..", "."};
		for (const char* name : names)
		{
			SCOPED_TRACE(name);
			Serve({{"*", {}, "PNGDATA"}}, name);
			StoreCredentials(name);
			Enable();
			ASSERT_TRUE(LoggedIn());
			const std::string path = Achievements::GetLoggedInUserBadgePath();
			if (std::string(name) == ".." || std::string(name) == ".")
			{
				EXPECT_EQ(path, "");
			}
			else
			{
				EXPECT_EQ(fs::path(path).parent_path(), cache);
				// The path comes back before the picture is there, so the file has to be waited
				// for.
				ASSERT_TRUE(FramesUntil([&] { return fs::exists(path); }));
				EXPECT_EQ(ReadText(path), "PNGDATA");
			}

			rc_client_achievement_t achievement = {};
			achievement.title = "Some";
			std::snprintf(achievement.badge_name, sizeof(achievement.badge_name), "%s", name);
			const std::string badge =
				Achievements::Internal::GetAchievementBadgePath(&achievement, RC_CLIENT_ACHIEVEMENT_STATE_ACTIVE);
			if (std::string(name) == ".." || std::string(name) == ".")
			{
				EXPECT_EQ(badge, "");
			}
			else
			{
				EXPECT_EQ(fs::path(badge).parent_path(), cache);
			}
			EmuConfig.Achievements.Enabled = false;
			// The next name needs a new client, which logs in to a service that answers with that
			// name.
			Achievements::Shutdown(false);
		}
		// Only the cache folder and the test's own files were written.
		for (const auto& entry : fs::recursive_directory_iterator(m_tmp))
		{
			// Walks the whole temporary folder, so a file that got out of the cache into one of
			// the folders above it would turn up here.
			const fs::path p = entry.path();
			if (entry.is_regular_file() && p.parent_path() != cache)
			{
				EXPECT_THAT(p.filename().string(), testing::AnyOf("log.txt", "secrets.ini")) << p;
			}
		}
		for (const auto& entry : fs::directory_iterator(cache))
			EXPECT_THAT(entry.path().filename().string(), testing::MatchesRegex("(user|achievement)_.*\\.png"));
	}

	TEST_F(Badges, OnlyA200WritesAndAnExistingFileIsNeverFetched)
	{
		// The first rule is limited to one use, so the first picture request gets the 404 and
		// later ones get the data.
		Serve({{"*", {}, "missing", 404, 1}, {"*", {}, "PNGDATA"}});
		StoreCredentials();
		Enable();
		ASSERT_TRUE(LoggedIn());
		auto images = [&]
		{
			size_t n = 0;
			for (const auto& request : m_service->requests())
				n += request.text.find(".png") != std::string::npos;
			return n;
		};

		// The login greeting asked for the picture first, and the answer is a 404: no file, nothing
		// invalidated, and the next request fetches again.
		ASSERT_TRUE(FramesUntil([&] { return images() == 1; }));
		// Spelled out by hand, because asking GetLoggedInUserBadgePath for it would start a
		// download of its own and spoil the count.
		const std::string path = Achievements::Internal::GetBadgeCacheDirectory() + "/user_Player1.png";
		for (int i = 0; i < 10; i++)
			Achievements::FrameUpdate();
		EXPECT_FALSE(fs::exists(path));
		EXPECT_THAT(g_calls.Take(), Not(Contains(HasSubstr("InvalidateCachedTexture"))));

		// Returns the path at once although the file is missing, and starts the second fetch.
		EXPECT_EQ(Achievements::GetLoggedInUserBadgePath(), path);
		ASSERT_TRUE(FramesUntil([&] { return fs::exists(path); }));
		EXPECT_EQ(images(), 2u);
		// Reported once the file is written, so that the kit can load the new picture for this
		// path.
		EXPECT_THAT(g_calls.Take(), Contains("InvalidateCachedTexture(" + path + ")"));

		// On disk now: never fetched again.
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(Achievements::GetLoggedInUserBadgePath(), path);
		for (int i = 0; i < 10; i++)
			Achievements::FrameUpdate();
		EXPECT_EQ(images(), 2u);
	}

	// Two downloads of one image whose answers are written at once (two threads polling the
	// downloader, each handling one answer): each is written under a name of its own, so both land
	// whole and neither fails. Several images, so that the two writes meet.
	TEST_F(Badges, TwoDownloadsOfOneImageAtOnceBothLandWhole)
	{
		// 64 KiB with a pattern that repeats after 23 characters, so a picture cut short or pieced
		// together from misplaced blocks would not compare equal.
		std::string picture(64 << 10, '\0');
		for (size_t i = 0; i < picture.size(); i++)
			picture[i] = static_cast<char>('A' + i % 23);
		Serve({{"*", {}, picture}});
		StoreCredentials();
		Enable();
		ASSERT_TRUE(LoggedIn());
		constexpr int kImages = 40;
		const auto image_requests = [&]
		{
			size_t n = 0;
			for (const auto& request : m_service->requests())
				n += request.text.find("twice_") != std::string::npos;
			return n;
		};
		std::atomic<bool> stop{false};
		const auto poll = [&]
		{
			while (!stop.load())
				Achievements::Internal::PollDownloader();
		};
		// The two threads do the polling here, and the test's own thread only starts downloads and
		// waits. Running frames on it as well would add a third thread that handles answers.
		std::thread first(poll), second(poll);
		std::vector<std::string> paths;
		for (int i = 0; i < kImages; i++)
		{
			const std::string path = Achievements::Internal::GetBadgeCacheDirectory() + fmt::format("/subset_twice_{}.png", i);
			const std::string url = m_service->host() + fmt::format("/Images/twice_{}.png", i);
			// Calls the download directly, twice in a row, for the same address and the same file.
			// The badge functions used elsewhere look for the file on disk first.
			Achievements::Internal::DownloadImage(url, path);
			Achievements::Internal::DownloadImage(url, path);
			paths.push_back(path);
			const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
			// Waits until both requests for this image have arrived, 2 after the first image and
			// 80 after the last, and the file exists. If the five seconds run out the loop just
			// goes on, and the checks at the end report what is missing.
			while ((image_requests() < 2u * (i + 1) || !fs::exists(path)) && std::chrono::steady_clock::now() < until)
				std::this_thread::yield();
		}
		// Every answer handled.
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		// The threads are stopped and joined before the files are read, so no write is going on
		// during the comparison.
		stop.store(true);
		first.join();
		second.join();
		Achievements::Internal::PollDownloader();
		EXPECT_EQ(image_requests(), 2u * kImages);
		const std::string log = Log();
		const size_t failed = log.find("Failed to write badge image");
		EXPECT_EQ(failed, std::string::npos) << log.substr(failed == std::string::npos ? 0 : failed, 300);
		for (const std::string& path : paths)
			EXPECT_EQ(ReadText(path), picture) << path;
		// The .part names belong to downloads still being written; one left here would mean a
		// write that was not carried through.
		for (const auto& entry : fs::directory_iterator(fs::path(paths[0]).parent_path()))
			EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".part"))) << entry.path();
	}

	using RichPresence = Module;

	TEST_F(RichPresence, ReportedAtMostOnceASecondWithTheLockReleased)
	{
		BootExecutable();
		Serve();
		StoreCredentials();
		Enable();
		ASSERT_TRUE(GameActive());
		ASSERT_TRUE(Achievements::HasRichPresence());

		// The hook must be able to take the module's lock from another thread.
		int free_lock = 0;
		// Called during FrameUpdate on the test's own thread, so another thread has to try the
		// lock. The counter goes up by one for each report during which it was free.
		achievements_test::g_on_presence_update = [&]
		{
			auto taken = std::async(std::launch::async, [] { auto lock = Achievements::GetLock(); });
			free_lock += taken.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
		};
		// Take empties the list, so each use counts the reports since the one before.
		auto presences = []
		{
			int n = 0;
			for (const std::string& call : g_calls.Take())
				n += call == "UpdateDiscordPresence(false)";
			return n;
		};

		// Jumps far ahead so that a report is due. Both frames below run at the same instant, so
		// only the first of them may report.
		g_now = Common::Timer::ConvertSecondsToValue(1000.0);
		eeMem->Main[0x20] = 1;
		g_calls.Take();
		Achievements::FrameUpdate();
		Achievements::FrameUpdate();
		EXPECT_EQ(Achievements::GetRichPresenceString(), "Level 1");
		EXPECT_EQ(presences(), 1);

		eeMem->Main[0x20] = 2;
		// Half a second is too early: memory already says 2, but the text still reads "Level 1".
		// The next half second makes exactly one second, and that is enough.
		g_now += Common::Timer::ConvertSecondsToValue(0.5);
		Achievements::FrameUpdate();
		EXPECT_EQ(Achievements::GetRichPresenceString(), "Level 1");
		EXPECT_EQ(presences(), 0);

		g_now += Common::Timer::ConvertSecondsToValue(0.5);
		Achievements::FrameUpdate();
		EXPECT_EQ(Achievements::GetRichPresenceString(), "Level 2");
		EXPECT_EQ(presences(), 1);

		// A second later with the same text: polled, but not reported.
		g_now += Common::Timer::ConvertSecondsToValue(1.0);
		Achievements::FrameUpdate();
		EXPECT_EQ(presences(), 0);
		// One for each report, "Level 1" and "Level 2"; the lock was free both times.
		EXPECT_EQ(free_lock, 2);
		EXPECT_THAT(Log(), HasSubstr("Rich presence updated: Level 2"));
	}

	// The expected hash built the way the module builds it: the name without a terminator, then
	// the first count bytes. The count must not exceed the size of the vector.
	std::string Md5Hex(std::string_view name, const std::vector<u8>& bytes, size_t count)
	{
		MD5Digest digest;
		digest.Update(name.data(), static_cast<u32>(name.size()));
		digest.Update(bytes.data(), static_cast<u32>(count));
		u8 md5[16];
		digest.Final(md5);
		std::string hex;
		for (u8 b : md5)
			hex += fmt::format("{:02x}", b);
		return hex;
	}

	// Before the boot the disc's executable counts: its name on the disc without the version hashes.
	TEST_F(Identification, ADiscExecutableHashesItsNameWithoutDeviceAndVersion)
	{
		std::vector<u8> elf(200, 0x22);
		std::memcpy(elf.data(),
			"\x7F"
			"ELF",
			4);
		const fs::path image = m_tmp / "disc.iso";
		wexlo_test::MakeIso(image, {{"SYSTEM.CNF", wexlo_test::Bytes("BOOT2 = cdrom0:\\SLUS_907.31;1\n")}, {"SLUS_907.31", elf}});
		// A fatal assertion inside a helper leaves only the helper, so the test has to ask whether
		// MakeIso failed before it opens the image.
		ASSERT_FALSE(HasFatalFailure());
		Error error;
		ASSERT_TRUE(ISOopen(image.string(), &error)) << error.GetDescription();
		VMManager::Internal::DiscIdentity disc;
		disc.elf = "cdrom0:\\SLUS_907.31;1";
		disc.crc = 0x907;
		VMManager::Internal::StoreDiscIdentity(disc);
		// The executable is not marked as entered, which is what makes the module take the one
		// named by the disc.
		VMManager::Internal::StoreState(VMState::Running);

		// The identity above says "cdrom0:\SLUS_907.31;1"; the device in front and the ";1" behind
		// are dropped before hashing.
		m_hash = Md5Hex("SLUS_907.31", elf, elf.size());
		Serve();
		StoreCredentials();
		Enable();
		EXPECT_TRUE(GameActive());
		// TearDown does not close the disc, so this comes before the assertions that could leave
		// the test early. The check above is an EXPECT for the same reason.
		DoCDVDclose();
		VMManager::Internal::StoreDiscIdentity({});
		EXPECT_THAT(Log(), HasSubstr("Hash for 'SLUS_907.31' (200 bytes, 200 bytes hashed): " + m_hash));
		ASSERT_EQ(m_service->requests("gameid").size(), 1u);
		EXPECT_EQ(m_service->requests("gameid")[0].params.at("m"), m_hash);
	}

	// A sparse file with a mark past 64 MiB: the mark must not reach the hash.
	TEST_F(Identification, OnlyTheFirst64MiBOfALargeExecutableAreHashed)
	{
		// 64 MiB. The file is 4096 bytes longer, 67112960 in all, of which 67108864 are hashed.
		constexpr size_t kLimit = 0x4000000;
		const size_t size = kLimit + 4096;
		const std::string path = (m_tmp / "BIG.ELF").string();
		{
			std::vector<u8> head(64, 0x33);
			std::memcpy(head.data(),
				"\x7F"
				"ELF",
				4);
			std::ofstream out(path, std::ios::binary);
			out.write(reinterpret_cast<const char*>(head.data()), head.size());
			// Seeks to the last 16 bytes and writes there. The gap reads back as zeros and need
			// not take up room on the disk.
			out.seekp(static_cast<std::streamoff>(size - 16));
			out.write("TAIL-MARK-BEYOND", 16);
		}
		ASSERT_EQ(fs::file_size(path), size);
		AllowHostExecutable(path);
		const std::vector<u8> bytes = [&]
		{
			std::ifstream in(path, std::ios::binary);
			return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
		}();
		m_hash = Md5Hex(path, bytes, kLimit);
		// Makes sure that the tail changes the hash. Without that difference the test would pass
		// even if the whole file were hashed.
		ASSERT_NE(m_hash, Md5Hex(path, bytes, bytes.size()));

		VMManager::Internal::StoreLoadedELF(path, 0xB16, 0x100000);
		VMManager::Internal::SetELFEntered(true);
		VMManager::Internal::StoreState(VMState::Running);
		Serve();
		StoreCredentials();
		Enable();
		EXPECT_TRUE(GameActive());
		EXPECT_THAT(Log(), HasSubstr(fmt::format("Hash for '{}' ({} bytes, {} bytes hashed): {}", path, size, kLimit, m_hash)));
	}

	// The lines a piece of the log holds, and the calls made, from a mark on.
	struct Since
	{
		// The length of the log when the mark was made. Lines returns what was added since, which
		// works because the file only grows while a test runs.
		size_t log_size;
		std::string Lines() const { return Log().substr(log_size); }
	};
	Since Mark()
	{
		// A mark also empties the recorded calls, so lines and calls are counted from the same
		// point. Some tests use it for that alone and drop the result.
		g_calls.Take();
		return Since{Log().size()};
	}

	class Events : public Module
	{
	protected:
		// A logged-in user with the test game loaded.
		void LoadGame()
		{
			BootExecutable();
			Serve();
			StoreCredentials();
			Enable();
			ASSERT_TRUE(GameActive());
			for (int i = 0; i < 5; i++)
				Achievements::FrameUpdate();
		}
		// Hands an event straight to the module's handler, with the module's client and under its
		// lock, so that events the service does not cause can be tried too. The event is copied
		// but the records it points to are not; they must last until the call returns.
		static void Send(rc_client_event_t event)
		{
			auto lock = Achievements::GetLock();
			Achievements::Internal::ClientEventHandler(&event, Achievements::Internal::s_rc_client);
		}
		std::string Image(const std::string& name) const { return Achievements::Internal::GetBadgeCacheDirectory() + "/" + name; }
		std::string Sound(const std::string& name) const
		{
			// Gives the log line and not a path: the tests judge a sound by the line that
			// announces it.
			return "Achievements: Playing sound '" + EmuFolders::Resources + "/sounds/achievements/" + name + "'";
		}
	};

	// Every event with the pop-up it posts and the line it logs. The pop-ups wait on the GS thread
	// until the event's own records have been overwritten: what they show is their own copy.
	TEST_F(Events, EveryTypeGivesItsPopUpAndLine)
	{
		LoadGame();
		// The one core achievement unlocked by play first, so that the counts below are not all zero.
		eeMem->Main[3] = 5;
		ASSERT_TRUE(FramesUntil([] { return Achievements::Internal::s_user_summary.num_unlocked_achievements == 1; }));
		const std::string icon = Achievements::Internal::s_game_icon_path;
		EXPECT_EQ(icon, Image("game_000777.png"));

		// Writable buffers and not string literals, so that the loop can overwrite the texts after
		// the event has been handled.
		char title[32], description[32], board_title[32], value[24];
		rc_client_achievement_t cheevo = {};
		rc_client_leaderboard_t board = {};
		rc_client_leaderboard_tracker_t tracker = {};
		rc_client_leaderboard_scoreboard_t scoreboard = {};
		rc_client_server_error_t server_error = {};
		rc_client_subset_t subset = {};
		// Runs before each row, since rows change categories, formats and pointers and the loop
		// overwrites the texts.
		auto reset = [&]
		{
			std::snprintf(title, sizeof(title), "Sharp Shooter");
			std::snprintf(description, sizeof(description), "Hit ten targets");
			std::snprintf(board_title, sizeof(board_title), "Fast Lap");
			std::snprintf(value, sizeof(value), "1:02.35");
			cheevo = {};
			cheevo.title = title;
			cheevo.description = description;
			std::snprintf(cheevo.badge_name, sizeof(cheevo.badge_name), "00021");
			std::snprintf(cheevo.measured_progress, sizeof(cheevo.measured_progress), "3/5");
			cheevo.id = 21;
			cheevo.state = RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED;
			cheevo.category = RC_CLIENT_ACHIEVEMENT_CATEGORY_CORE;
			board = {};
			board.title = board_title;
			board.tracker_value = value;
			board.id = 31;
			board.format = RC_CLIENT_LEADERBOARD_FORMAT_TIME;
			tracker = {};
			std::snprintf(tracker.display, sizeof(tracker.display), "1:02.35");
			tracker.id = 4;
			scoreboard = {};
			scoreboard.leaderboard_id = 31;
			std::snprintf(scoreboard.submitted_score, sizeof(scoreboard.submitted_score), "1200");
			std::snprintf(scoreboard.best_score, sizeof(scoreboard.best_score), "1500");
			scoreboard.new_rank = 3;
			scoreboard.num_entries = 40;
			server_error = {"Bad request", "awardachievement"};
			subset = {};
			subset.id = 7;
			subset.title = "Bonus";
			std::snprintf(subset.badge_name, sizeof(subset.badge_name), "000778");
		};
		// Fills in all the pointers whatever the type; the handler picks those that belong to the
		// event.
		auto event = [&](u32 type)
		{
			rc_client_event_t e = {};
			e.type = type;
			e.achievement = &cheevo;
			e.leaderboard = &board;
			e.leaderboard_tracker = &tracker;
			e.leaderboard_scoreboard = &scoreboard;
			e.server_error = &server_error;
			e.subset = &subset;
			return e;
		};
		// The posting is recorded first, when the event is handled, and the other two calls when
		// the queue is drained. The unlock rows do without the middle one.
		const std::string popup = "RunOnGSThread|InitializeFullscreenUI|";

		struct Row
		{
			const char* what;
			u32 type;
			std::function<void()> setup;
			std::string calls; // every call, joined by '|'
			std::vector<std::string> lines;
		};
		// The rows run in order on one module, so a hide or update finds what the rows before it
		// left behind. The "1 achievements, 1 points" of the completed game and subset come from
		// the unlock made in play above.
		const std::vector<Row> rows = {
			{"unlock", 1, {},
				"RunOnGSThread|AddNotification(achievement_unlock_21|5|Sharp Shooter|Hit ten targets|" +
					Image("achievement_00021.png") + ")",
				{"Achievements: Achievement Sharp Shooter (21) for game 7 unlocked", Sound("unlock.wav")}},
			{"unofficial unlock, locked badge", 1,
				[&]
				{
					// Two changes at once: the category adds "(Unofficial)" to the title, and a
					// state other than unlocked picks the badge name that ends in _lock.
					cheevo.category = RC_CLIENT_ACHIEVEMENT_CATEGORY_UNOFFICIAL;
					cheevo.state = RC_CLIENT_ACHIEVEMENT_STATE_ACTIVE;
				},
				"RunOnGSThread|AddNotification(achievement_unlock_21|5|Sharp Shooter (Unofficial)|Hit ten targets|" +
					Image("achievement_00021_lock.png") + ")",
				{"for game 7 unlocked"}},
			{"attempt started", 2, {},
				popup + "AddNotification(leaderboard_31|3|Fast Lap|Leaderboard attempt started.|" + icon + ")",
				{"Achievements: Leaderboard 31 (Fast Lap) started"}},
			{"attempt failed", 3, {},
				popup + "AddNotification(leaderboard_31|3|Fast Lap|Leaderboard attempt failed.|" + icon + ")",
				{"Achievements: Leaderboard 31 (Fast Lap) failed"}},
			{"submitted", 4, {},
				popup + "AddNotification(leaderboard_31|10|Fast Lap|Your Time: 1:02.35 (Submitting)|" + icon + ")",
				{"Achievements: Leaderboard 31 (Fast Lap) submitted", Sound("lbsubmit.wav")}},
			{"submitted in spectator mode, no value, format 7", 4,
				[&]
				{
					// Spectator mode drops the "(Submitting)", a format not known to the handler
					// is called "Value", and a missing value reads "Unknown".
					EmuConfig.Achievements.SpectatorMode = true;
					board.tracker_value = nullptr;
					board.format = 7;
				},
				popup + "AddNotification(leaderboard_31|10|Fast Lap|Your Value: Unknown|" + icon + ")", {Sound("lbsubmit.wav")}},
			{"challenge shown", 5, {}, "", {"Achievements: Show challenge indicator for 21 (Sharp Shooter)"}},
			{"challenge hidden", 6, {}, "", {"Achievements: Hide challenge indicator for 21 (Sharp Shooter)"}},
			{"progress shown", 7, {}, "", {"Achievements: Showing progress indicator: 21 (Sharp Shooter): 3/5"}},
			{"progress hidden", 8, {}, "", {"Achievements: Hiding progress indicator"}},
			{"progress updated", 9, {}, "", {"Achievements: Updating progress indicator: 21 (Sharp Shooter): 3/5"}},
			{"tracker shown", 10, {}, "", {"Achievements: Showing leaderboard tracker: 4: 1:02.35"}},
			{"tracker updated", 12, [&] { std::snprintf(tracker.display, sizeof(tracker.display), "1:03.00"); }, "",
				{"Achievements: Updating leaderboard tracker: 4: 1:03.00"}},
			{"tracker hidden", 11, {}, "", {"Achievements: Hiding leaderboard tracker: 4"}},
			{"scoreboard", 13, [&] { board.format = RC_CLIENT_LEADERBOARD_FORMAT_SCORE; },
				popup +
					"AddNotification(leaderboard_31|10|Fast Lap|Your Score: 1200 (Best: 1500)\nLeaderboard Position: 3 of 40|" +
					icon + ")",
				{"Achievements: Leaderboard 31 scoreboard rank 3 of 40"}},
			{"reset", 14, {}, "", {"Resetting runtime due to reset event", "Achievements: Resetting the runtime"}},
			{"game completed", 15, {},
				popup + "AddNotification(achievement_mastery|20|Mastered Velvet Test|1 achievements, 1 points|" + icon + ")",
				{"Achievements: Game 7 complete"}},
			{"server error", 16, {}, "", {"Achievements: Bad request", "OSD: Server error in awardachievement:"}},
			{"server error without texts", 16,
				[&] {
					server_error = {nullptr, nullptr};
				},
				"", {"Achievements: UNKNOWN", "OSD: Server error in UNKNOWN:"}},
			{"disconnected", 17, {},
				popup +
					"AddNotification(achievements_disconnect|15|Achievements Disconnected|An unlock request could not be completed. "
					"We will keep retrying to submit this request.|" +
					icon + ")",
				{"Achievements: Server disconnected."}},
			{"reconnected", 18, {},
				popup +
					"AddNotification(achievements_reconnect|5|Achievements Reconnected|All pending unlock requests have completed.|" +
					icon + ")",
				{"Achievements: Server reconnected."}},
			{"subset completed", 19, {},
				popup + "AddNotification(achievement_subset_mastery|20|Mastered Bonus|1 achievements, 1 points|" +
					Image("subset_000778.png") + ")",
				{"Achievements: Subset 'Bonus' (7) complete"}},
			{"unknown", 99, {}, "", {"Unhandled event: 99"}},
		};

		achievements_test::g_hold_gs_thread = true;
		for (const Row& row : rows)
		{
			SCOPED_TRACE(row.what);
			reset();
			// Put back for each row, since one of the setups switches it on.
			EmuConfig.Achievements.SpectatorMode = false;
			if (row.setup)
				row.setup();
			const Since since = Mark();
			// The order is the point: handle the event, spoil its texts, then drain. A pop-up that
			// kept pointers into the records would now show "overwritten".
			Send(event(row.type));
			std::snprintf(title, sizeof(title), "overwritten");
			std::snprintf(description, sizeof(description), "overwritten");
			std::snprintf(board_title, sizeof(board_title), "overwritten");
			achievements_test::DrainGSThread();
			std::string calls;
			for (const std::string& call : g_calls.Take())
				calls += (calls.empty() ? "" : "|") + call;
			// Compares the whole sequence, so an extra call fails as surely as a missing one, and
			// an empty expectation means that no call was made at all. The log lines below only
			// have to be among those written.
			EXPECT_EQ(calls, row.calls);
			const std::string lines = since.Lines();
			for (const std::string& line : row.lines)
				EXPECT_THAT(lines, HasSubstr(line));
		}
	}

	// Play unlocks through the client itself: the unlock sound plays whether or not pop-ups are on.
	TEST_F(Events, AnUnlockInPlayPlaysItsSoundWithPopUpsOff)
	{
		LoadGame();
		EmuConfig.Achievements.Notifications = false;
		const Since since = Mark();
		// The value the achievement waits for, so the client itself raises the unlock and, as this
		// is the only achievement, the completion of the game too.
		eeMem->Main[3] = 5;
		ASSERT_TRUE(FramesUntil([] { return Achievements::Internal::s_user_summary.num_unlocked_achievements == 1; }));
		EXPECT_THAT(since.Lines(), HasSubstr("Achievements: Achievement Progress (13) for game 7 unlocked"));
		EXPECT_THAT(since.Lines(), HasSubstr(Sound("unlock.wav")));
		EXPECT_THAT(since.Lines(), HasSubstr("Achievements: Game 7 complete"));
		EXPECT_THAT(g_calls.Take(), Not(Contains(HasSubstr("AddNotification"))));
		EXPECT_EQ(Achievements::Internal::s_user_summary.points_unlocked, 1u);

		// With the sound effects off nothing plays.
		EmuConfig.Achievements.SoundEffects = false;
		const Since quiet = Mark();
		rc_client_event_t e = {};
		e.type = RC_CLIENT_EVENT_ACHIEVEMENT_TRIGGERED;
		rc_client_achievement_t cheevo = {};
		cheevo.title = "Quiet";
		e.achievement = &cheevo;
		Send(e);
		EXPECT_THAT(quiet.Lines(), Not(HasSubstr("Playing sound")));
	}

	TEST_F(Events, IndicatorsAreRevivedNotDoubledAndUnlistedOnesIgnored)
	{
		LoadGame();
		using Achievements::Internal::s_challenge_indicators;
		using Achievements::Internal::s_progress_indicator;
		using Achievements::Internal::s_tracker_indicators;
		rc_client_achievement_t first = {}, second = {};
		first.id = 1;
		first.title = "First";
		std::snprintf(first.badge_name, sizeof(first.badge_name), "001");
		second.id = 2;
		second.title = "Second";
		// Sets one achievement and one tracker at most; what is not given goes in as null, as for
		// the hiding of the progress indicator.
		auto send = [](u32 type, rc_client_achievement_t* cheevo, rc_client_leaderboard_tracker_t* tracker = nullptr)
		{
			rc_client_event_t e = {};
			e.type = type;
			e.achievement = cheevo;
			e.leaderboard_tracker = tracker;
			Send(e);
		};

		// With the clock held still a timer started now has exactly this start value, so the
		// checks can compare for equality.
		g_now = Common::Timer::ConvertSecondsToValue(100.0);
		send(RC_CLIENT_EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW, &first);
		send(RC_CLIENT_EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW, &first);
		ASSERT_EQ(s_challenge_indicators.size(), 1u);
		EXPECT_EQ(s_challenge_indicators[0].badge_path, Image("achievement_001.png"));
		send(RC_CLIENT_EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE, &second);
		// The second achievement was never shown, so hiding it must not touch the first one's
		// indicator.
		EXPECT_TRUE(s_challenge_indicators[0].active);
		g_now += Common::Timer::ConvertSecondsToValue(1.0);
		send(RC_CLIENT_EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE, &first);
		EXPECT_FALSE(s_challenge_indicators[0].active);
		EXPECT_EQ(s_challenge_indicators[0].time.GetStartValue(), g_now);
		// Shown again while fading out: the same item, active, its timer restarted.
		g_now += Common::Timer::ConvertSecondsToValue(0.2);
		// Nothing is drawn in this test, so the hidden item is still in the list and can be taken
		// up again instead of a second one being added.
		send(RC_CLIENT_EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW, &first);
		ASSERT_EQ(s_challenge_indicators.size(), 1u);
		EXPECT_TRUE(s_challenge_indicators[0].active);
		EXPECT_EQ(s_challenge_indicators[0].time.GetStartValue(), g_now);

		// An update with no indicator shown shows nothing; a hidden one keeps its badge when updated.
		send(RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE, &first);
		EXPECT_FALSE(s_progress_indicator.has_value());
		send(RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW, &first);
		send(RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE, nullptr);
		ASSERT_TRUE(s_progress_indicator.has_value());
		EXPECT_FALSE(s_progress_indicator->active);
		send(RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE, &second);
		EXPECT_TRUE(s_progress_indicator->active);
		// The indicator now points at the second achievement but keeps the badge path of the
		// first. These pointers lead to local variables of the test, which the logout at the end
		// removes from the lists before the variables go.
		EXPECT_EQ(s_progress_indicator->achievement, &second);
		EXPECT_EQ(s_progress_indicator->badge_path, Image("achievement_001.png"));

		// Trackers: hiding or updating one that is not listed changes nothing.
		rc_client_leaderboard_tracker_t tracker = {}, other = {};
		tracker.id = 4;
		std::snprintf(tracker.display, sizeof(tracker.display), "100");
		other.id = 5;
		std::snprintf(other.display, sizeof(other.display), "999");
		send(RC_CLIENT_EVENT_LEADERBOARD_TRACKER_SHOW, nullptr, &tracker);
		send(RC_CLIENT_EVENT_LEADERBOARD_TRACKER_UPDATE, nullptr, &other);
		send(RC_CLIENT_EVENT_LEADERBOARD_TRACKER_HIDE, nullptr, &other);
		ASSERT_EQ(s_tracker_indicators.size(), 1u);
		EXPECT_EQ(s_tracker_indicators[0].text, "100");
		EXPECT_TRUE(s_tracker_indicators[0].active);
		// Hidden and shown again before its box has faded: still one box.
		send(RC_CLIENT_EVENT_LEADERBOARD_TRACKER_HIDE, nullptr, &tracker);
		std::snprintf(tracker.display, sizeof(tracker.display), "0");
		send(RC_CLIENT_EVENT_LEADERBOARD_TRACKER_SHOW, nullptr, &tracker);
		ASSERT_EQ(s_tracker_indicators.size(), 1u);
		// Showing it again also takes over the new text, and does not just wake the old box.
		EXPECT_EQ(s_tracker_indicators[0].text, "0");
		EXPECT_TRUE(s_tracker_indicators[0].active);

		// The game's information cleared empties all three.
		Achievements::Logout();
		EXPECT_TRUE(s_challenge_indicators.empty());
		EXPECT_FALSE(s_progress_indicator.has_value());
		EXPECT_TRUE(s_tracker_indicators.empty());
	}

	TEST_F(Events, TheSummaryAfterALoadAndAHardcoreChange)
	{
		BootExecutable();
		Serve();
		StoreCredentials();
		// Set before Enable, so that everything the login and the load cause lies behind it.
		const Since since = Mark();
		Enable();
		ASSERT_TRUE(GameActive());
		const std::string icon = Achievements::Internal::s_game_icon_path;
		const std::vector<std::string> calls = g_calls.Take();
		EXPECT_THAT(calls,
			Contains("AddNotification(achievement_summary|5|Velvet Test|You have unlocked 0 of 1 achievements, and earned 0 of "
					 "1 points.|" +
				icon + ")"));
		EXPECT_THAT(since.Lines(), HasSubstr(Sound("message.wav")));

		// Hardcore switched on: the summary again, with the mode in its title.
		EmuConfig.Achievements.ChallengeMode = true;
		ASSERT_TRUE(Achievements::ResetHardcoreMode(false));
		const std::vector<std::string> hardcore = g_calls.Take();
		EXPECT_THAT(hardcore, Contains(HasSubstr("AddNotification(achievement_summary|5|Velvet Test (Hardcore Mode)|")));
		// Open windows show what the old mode counted: they are cleared.
		EXPECT_THAT(hardcore, Contains("ClearUIState"));

		// Without pop-ups only the sound.
		EmuConfig.Achievements.Notifications = false;
		const Since quiet = Mark();
		// Any change of the hardcore mode gives the summary again. With pop-ups off what is left
		// of it is the sound.
		Achievements::DisableHardcoreMode();
		EXPECT_THAT(g_calls.Take(), Not(Contains(HasSubstr("AddNotification"))));
		EXPECT_THAT(quiet.Lines(), HasSubstr(Sound("message.wav")));
	}

	TEST_F(Events, AGameWithOnlyUnofficialAchievementsHasNoneToSummarise)
	{
		BootExecutable();
		std::string data = kGameData;
		// Swaps the nine characters of the flag in a copy of the game data, which turns the one
		// achievement from a core into an unofficial one.
		data.replace(data.find("\"Flags\":3"), 9, "\"Flags\":5");
		Serve();
		m_service = std::make_unique<ScriptedService>(std::vector<ServiceRule>{
			{"login", {{"t", kToken}}, LoginOk(kUser)},
			{"gameid", {{"m", m_hash}}, R"({"Success":true,"GameID":7})"},
			{"patch", {{"g", "7"}}, data},
			{"startsession", {}, R"({"Success":true})"},
			{"postactivity", {}, R"({"Success":true})"},
			{"unlocks", {}, R"({"Success":true,"UserUnlocks":[]})"},
		});
		BaseLayer().SetStringValue("Achievements", "Host", m_service->host().c_str());
		StoreCredentials();
		// With this option the unofficial achievement is loaded and counted, yet the summary still
		// says that the game has none.
		EmuConfig.Achievements.UnofficialTestMode = true;
		Mark();
		Enable();
		ASSERT_TRUE(GameActive());
		EXPECT_EQ(Achievements::Internal::s_user_summary.num_unofficial_achievements, 1u);
		EXPECT_THAT(g_calls.Take(),
			Contains("AddNotification(achievement_summary|5|Velvet Test|This game has no achievements.|" +
				Achievements::Internal::s_game_icon_path + ")"));
	}

	// A login through the module's client first logs out, and the client lets the loaded game go:
	// the module lets go of it too, with the indicators that point into it, even when the login
	// is refused.
	TEST_F(Events, ALoginOverALoadedGameClearsTheGameAndItsIndicators)
	{
		LoadGame();
		// Used to get a real achievement of the loaded game. The list can be destroyed right after
		// the events, as the records it points to belong to the client's game.
		rc_client_achievement_list_t* list = rc_client_create_achievement_list(Achievements::Internal::s_rc_client,
			RC_CLIENT_ACHIEVEMENT_CATEGORY_CORE_AND_UNOFFICIAL, RC_CLIENT_ACHIEVEMENT_LIST_GROUPING_PROGRESS);
		ASSERT_TRUE(list && list->num_buckets > 0 && list->buckets[0].num_achievements > 0);
		rc_client_event_t e = {};
		e.type = RC_CLIENT_EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW;
		e.achievement = list->buckets[0].achievements[0];
		Send(e);
		e.type = RC_CLIENT_EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW;
		Send(e);
		rc_client_destroy_achievement_list(list);
		ASSERT_EQ(Achievements::Internal::s_challenge_indicators.size(), 1u);

		Error error;
		EXPECT_FALSE(Achievements::Login(kUser, "wrong", &error));
		// The old user is gone even though the new login failed: the logout comes first and is not
		// taken back.
		EXPECT_EQ(Achievements::GetLoggedInUserName(), nullptr);
		EXPECT_FALSE(Achievements::HasActiveGame());
		EXPECT_TRUE(Achievements::Internal::s_challenge_indicators.empty());
		EXPECT_FALSE(Achievements::Internal::s_progress_indicator.has_value());
	}

	TEST_F(Events, TheLoginGreetingComesOnlyFromTheModulesClient)
	{
		Serve();
		StoreCredentials();
		Mark();
		Enable();
		ASSERT_TRUE(LoggedIn());
		const std::vector<std::string> calls = g_calls.Take();
		EXPECT_THAT(calls, Contains("OnAchievementsLoginSuccess(Player1,100,0,0)"));
		EXPECT_THAT(calls,
			Contains("AddNotification(achievements_login|5|Player One|Score: 100 pts (Casual: 0 pts)\nUnread messages: 0|" +
				Image("user_Player1.png") + ")"));

		// Logged in again with a password through the module's client: greeted again.
		m_service = std::make_unique<ScriptedService>(std::vector<ServiceRule>{{"login", {{"p", "pw"}}, LoginOk(kUser)}});
		// The new service answers only the password, so the token login that Enable starts cannot
		// succeed. The greeting found below therefore belongs to the password login.
		BaseLayer().SetStringValue("Achievements", "Host", m_service->host().c_str());
		EmuConfig.Achievements.Enabled = false;
		Achievements::Shutdown(false);
		Enable();
		Mark();
		Error error;
		ASSERT_TRUE(Achievements::Login(kUser, "pw", &error)) << error.GetDescription();
		EXPECT_THAT(g_calls.Take(), Contains(HasSubstr("AddNotification(achievements_login|5|Player One|")));

		// Pop-ups off: the host is told, nobody greeted.
		EmuConfig.Achievements.Notifications = false;
		Mark();
		// The same login over a user who is already logged in; the host hears of it again just as
		// before.
		ASSERT_TRUE(Achievements::Login(kUser, "pw", &error));
		const std::vector<std::string> quiet = g_calls.Take();
		EXPECT_THAT(quiet, Contains("OnAchievementsLoginSuccess(Player1,100,0,0)"));
		EXPECT_THAT(quiet, Not(Contains(HasSubstr("AddNotification"))));
	}
} // namespace
