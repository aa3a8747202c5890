// The achievements and leaderboards windows against the scripted achievements service, drawn with the
// full-screen kit on a headless ImGui context (a display tall enough that every row is on screen) and
// read through the kit's row recorder: the buckets and their headings, collapsing, the leaderboard's
// rankings page by page, a failed fetch, leaving a leaderboard and clearing the windows.
#include "wexlo/emu/IOP/IOP.h"
#include "wexlo/achievements/Achievements.h"
#include "wexlo/achievements/AchievementsInternal.h"

#include "common/Console.h"
#include "common/INISettingsInterface.h"
#include "common/MD5Digest.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "tests/wexlo/fsui/FsuiHarness.h"
#include "tests/wexlo/rc_client/scripted_service.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/config/Host.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/ImGuiFullscreen.h"
#include "wexlo/VMManager.h"
#include "wexlo/config/EmuFolders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace
{
	using fsui_test::FindRow;
	using fsui_test::Harness;
	using quorel::testing::ScriptedService;
	using quorel::testing::ServiceRule;
	using testing::HasSubstr;
	namespace fs = std::filesystem;

	// LoadGame uses the name three times: as the stored setting, in the login answer and as the u
	// parameter that selects the answer with the user's neighbours.
	constexpr const char* kUser = "Player1";
	// The login rule only answers a request that carries this token, and LoadGame puts it in the
	// secrets layer alone. A client that looked for it in the base layer would get the 404 rule
	// and never log in.
	constexpr const char* kToken = "T0KEN-5ecret-77";

	// Achievements unlocked before (16), locked (11, 13 counting towards five), one that cannot be
	// parsed (17) and one unofficial (14), worth 1 to 5 points; one leaderboard.
	const std::string kGameData = R"({"Success":true,"PatchData":{"ID":7,"Title":"Velvet Test","ConsoleID":21,
"ImageIcon":"/Images/000777.png","RichPresencePatch":"",
"Achievements":[
{"ID":11,"Title":"First","Description":"Write one","MemAddr":"0xH0000=1","Points":5,"Author":"a","Modified":1,"Created":1,"BadgeName":"00011","Flags":3},
{"ID":13,"Title":"Progress","Description":"Count to five","MemAddr":"M:0xH0003=5","Points":1,"Author":"a","Modified":1,"Created":1,"BadgeName":"00013","Flags":3},
{"ID":16,"Title":"Before","Description":"Done before","MemAddr":"0xH0006=1","Points":4,"Author":"a","Modified":1,"Created":1,"BadgeName":"00016","Flags":3},
{"ID":17,"Title":"Broken","Description":"Cannot parse","MemAddr":"0xH0007=","Points":3,"Author":"a","Modified":1,"Created":1,"BadgeName":"00017","Flags":3},
{"ID":14,"Title":"Unofficial","Description":"Test","MemAddr":"0xH0004=1","Points":1,"Author":"a","Modified":1,"Created":1,"BadgeName":"00014","Flags":5}],
"Leaderboards":[{"ID":21,"Title":"Best Run","Description":"Score","Mem":"STA:0xH0010=1::CAN:0xH0010=2::SUB:0xH0010=3::VAL:0xH0011","Format":"SCORE","LowerIsBetter":false,"Hidden":false}]}})";

	// Builds the service's answer for one stretch of the leaderboard: count rows with consecutive
	// ranks from first, the score falling by one with each rank. Entries(30, 10, kUser, 34) gives
	// ranks 30 to 39 with scores 9970 to 9961 and puts the user at rank 34. The other rows get a
	// name made from their rank, so names stay distinct across pages.
	std::string Entries(unsigned first, unsigned count, const char* user_at = nullptr, unsigned user_rank = 0)
	{
		std::string entries;
		for (unsigned i = 0; i < count; i++)
		{
			const unsigned rank = first + i;
			// The && binds before the ?:, so user_rank is looked at only when a name was given;
			// its default of 0 needs no special case.
			const std::string user = user_at && rank == user_rank ? user_at : "Someone" + std::to_string(rank);
			// The comma goes before each entry except the first, which keeps the JSON array valid
			// for any count, 0 included.
			entries += (i ? "," : "") + std::string("{\"User\":\"") + user + "\",\"Score\":" + std::to_string(10000 - rank) +
				",\"Rank\":" + std::to_string(rank) + ",\"Index\":" + std::to_string(rank) + ",\"DateSubmitted\":1600000000}";
		}
		return R"({"Success":true,"LeaderboardData":{"LBID":21,"GameID":7,"LowerIsBetter":0,"LBTitle":"Best Run","LBDesc":"Score",
"LBFormat":"SCORE","LBMem":"x","LBAuthor":"a","LBCreated":"2020-01-01 00:00:00","LBUpdated":"2020-01-01 00:00:00","Entries":[)" +
			entries + "]}}";
	}

	// Reads the file from the start on each call. A file that cannot be opened gives an empty
	// string instead of an error, so a test sees a missing log as missing text.
	std::string ReadText(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		std::stringstream text;
		text << in.rdbuf();
		return text.str();
	}

	// The layer is made and registered on the first call, then kept for the rest of the process,
	// so the registered pointer stays valid between tests. SetUp therefore clears its contents
	// instead of replacing it.
	INISettingsInterface& BaseLayer()
	{
		static INISettingsInterface* base = []
		{
			auto* layer = new INISettingsInterface((fs::path(std::getenv("HOME")) / "settings.ini").string());
			Host::Internal::SetBaseSettingsLayer(layer);
			return layer;
		}();
		return *base;
	}

	// Matches on a part of the name because ImGui builds a child window's name from its parent's
	// name, its own and an id.
	bool AnyWindowNamed(std::string_view part)
	{
		for (ImGuiWindow* window : GImGui->Windows)
		{
			// ImGui keeps a window in its list after it stops being drawn. Without the Active
			// check, a window from an earlier frame would still count as shown.
			if (window->Active && std::string_view(window->Name).find(part) != std::string_view::npos)
				return true;
		}
		return false;
	}

	// Every test in this fixture works on process-wide state: the settings layers, EmuConfig, the
	// folders, the GS device, the VM state and the ImGui kit. SetUp points these at objects the
	// fixture owns, and TearDown has to detach them before the members are destroyed. LoadGame is
	// separate so that a test can also run with no achievements client.
	class Windows : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_log_path = (m_tmp.path() / "log.txt").string();
			// The tests check some steps only through their log lines, so output goes to a file at
			// the developer level.
			Log::SetFileOutputLevel(LOGLEVEL_DEV, m_log_path);
			m_saved_resources = EmuFolders::Resources;
			EmuFolders::Resources = (quorel::testing::buildDir() / "lib" / "resources").string();
			EmuFolders::Cache = (m_tmp.path() / "cache").string();
			fs::create_directories(EmuFolders::Cache);
			// The device is in place before the kit starts and is released only after the kit's
			// shutdown in TearDown.
			g_gs_device = std::make_unique<GSDeviceCPU>();
			ASSERT_TRUE(ImGuiFullscreen::Initialize("fullscreenui/placeholder.png"));
			// The kit keeps a pointer to a member of this fixture; TearDown sets it back to null
			// before that member goes away.
			ImGuiFullscreen::SetMenuRowRecorder(&m_rows);

			// Quiet: no pop-ups or sounds wait for a GS thread that does not run here.
			EmuConfig.Achievements = WexloConfig::AchievementsOptions();
			EmuConfig.Achievements.Notifications = false;
			EmuConfig.Achievements.LeaderboardNotifications = false;
			EmuConfig.Achievements.SoundEffects = false;
			BaseLayer().Clear();
			// Only the raw pointer is registered below, so m_secrets has to stay alive until
			// TearDown has replaced the layer with null.
			m_secrets = std::make_unique<INISettingsInterface>((m_tmp.path() / "secrets.ini").string());
			{
				auto lock = Host::GetSettingsLock();
				Host::Internal::SetSecretsSettingsLayer(m_secrets.get(), lock);
			}
		}

		void TearDown() override
		{
			// The window state goes first, while the client and the kit it belongs to still exist.
			// The scripted service is a member and outlives this function, so requests made during
			// the shutdown still find a server.
			Achievements::ClearUIState();
			Hle_ClearHostRoot();
			EmuConfig.HostFs = false;
			EmuConfig.Achievements.Enabled = false;
			Achievements::Shutdown(false);
			VMManager::Internal::StoreState(VMState::Shutdown);
			VMManager::Internal::StoreLoadedELF(std::string(), 0, 0xFFFFFFFFu);
			VMManager::Internal::SetELFEntered(false);
			{
				auto lock = Host::GetSettingsLock();
				Host::Internal::SetSecretsSettingsLayer(nullptr, lock);
			}
			ImGuiFullscreen::SetMenuRowRecorder(nullptr);
			ImGuiFullscreen::Shutdown(true);
			g_gs_device.reset();
			EmuFolders::Resources = m_saved_resources;
			Log::SetFileOutputLevel(LOGLEVEL_NONE, std::string());
		}

		// A logged-in user with the game loaded; `extra` answers come first.
		void LoadGame(std::vector<ServiceRule> extra = {})
		{
			// The path matters as well as the contents: it is the first thing fed to the hash
			// below.
			const std::string elf = (m_tmp.path() / "SLUS_123.45").string();
			std::vector<u8> bytes(96, 0x11);
			// The magic is split into two literals because E is a hex digit: in a single literal
			// the escape would run on into it and no longer mean the byte 0x7F.
			std::memcpy(bytes.data(),
				"\x7F"
				"ELF",
				4);
			{
				// The inner scope closes the stream, so all 96 bytes are on disk before anything
				// opens the file.
				std::ofstream out(elf, std::ios::binary);
				out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
			}
			// The executable's folder is the host root, with host access on, as for one booted from the host.
			Hle_SetHostRoot(elf.c_str());
			EmuConfig.HostFs = true;
			// Repeats the hash expected from the client: the path's characters first, then the
			// file's bytes. The gameid rule answers this value only. If the client hashed anything
			// else, it would get the 404 rule, no game would become active and the wait at the end
			// would time out.
			MD5Digest digest;
			digest.Update(elf.data(), static_cast<u32>(elf.size()));
			digest.Update(bytes.data(), static_cast<u32>(bytes.size()));
			u8 md5[16];
			digest.Final(md5);
			// Each byte becomes two lowercase digits, so 0x0a gives 0a and the 16 bytes give 32
			// characters.
			std::string hash;
			for (u8 b : md5)
				hash += fmt::format("{:02x}", b);

			// Order decides which rule answers. The test's own rules go in front of the standard
			// ones, and the catch-all with its 404 stays at the very end, where it takes what
			// nothing else matched.
			std::vector<ServiceRule> rules = std::move(extra);
			// The two unlocks rules differ in h: achievement 16 is in the h=0 answer only, and the
			// Unlocked bucket depends on it. The lbinfo rule is tied to the user's name, so it
			// serves the nearby ranks and leaves page requests to the rules a test brings along.
			const std::vector<ServiceRule> standard = {
				{"login", {{"t", kToken}},
					std::string("{\"Success\":true,\"User\":\"") + kUser + "\",\"Token\":\"" + kToken +
						"\",\"Score\":100,\"Messages\":0,\"DisplayName\":\"Player One\"}"},
				{"gameid", {{"m", hash}}, R"({"Success":true,"GameID":7})"},
				{"patch", {{"g", "7"}}, kGameData},
				{"postactivity", {}, R"({"Success":true})"},
				{"startsession", {}, R"({"Success":true})"},
				{"unlocks", {{"h", "1"}}, R"({"Success":true,"UserUnlocks":[]})"},
				{"unlocks", {{"h", "0"}}, R"({"Success":true,"UserUnlocks":[16]})"},
				{"lbinfo", {{"u", kUser}}, Entries(30, 10, kUser, 34)},
				{"*", {}, "", 404},
			};
			rules.insert(rules.end(), standard.begin(), standard.end());
			m_service = std::make_unique<ScriptedService>(std::move(rules));
			// The service's address, the user name and the token must all be stored before
			// UpdateSettings below switches achievements on, as the client then logs in with them.
			BaseLayer().SetStringValue("Achievements", "Host", m_service->host().c_str());
			BaseLayer().SetStringValue("Achievements", "Username", kUser);
			m_secrets->SetStringValue("Achievements", "Token", kToken);

			VMManager::Internal::StoreLoadedELF(elf, 0x1234, 0x100000);
			VMManager::Internal::SetELFEntered(true);
			VMManager::Internal::StoreState(VMState::Running);
			// Copied before Enabled is set, so that UpdateSettings can compare the two and see
			// achievements go from off to on.
			const WexloConfig::AchievementsOptions old = EmuConfig.Achievements;
			EmuConfig.Achievements.Enabled = true;
			{
				auto lock = Achievements::GetLock();
				Achievements::UpdateSettings(old);
			}
			// Login, identification and loading are separate requests, and their answers are taken
			// up while FrameUpdate runs. Hence the wait keeps calling it until the game is active.
			ASSERT_TRUE(Until([] { return Achievements::HasActiveGame(); }, [] { Achievements::FrameUpdate(); }));
		}

		// Repeats `step` until the condition holds; at most five seconds.
		template <typename C, typename S>
		static bool Until(C condition, S step)
		{
			// A steady clock keeps the limit right when the system time changes. The condition is
			// tested before the limit, so one that already holds returns true without running a
			// step.
			const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
			while (!condition())
			{
				if (std::chrono::steady_clock::now() > end)
					return false;
				// The pause after each step gives the service time to answer, and holds the loop
				// to about 2500 steps at most.
				step();
				std::this_thread::sleep_for(std::chrono::milliseconds(2));
			}
			return true;
		}

		// Draws one frame and leaves only that frame's rows in the recorder. Only the rows are
		// cleared, not a press made before the call, so the order in a test is Press, Frame, then
		// look at the result.
		void Frame(void (*draw)())
		{
			m_rows.rows.clear();
			m_harness.Frame(
				[draw]
				{
					ImGuiFullscreen::BeginLayout();
					draw();
					ImGuiFullscreen::EndLayout();
				});
		}

		// Picks the bucket headings out of the recorded rows and keeps them in drawing order. A
		// bucket drawn twice is listed twice, so a comparison with the expected list catches wrong
		// order, missing buckets and repeats at once.
		std::vector<std::string> Headings() const
		{
			static const std::set<std::string> names = {"Unknown", "Locked", "Unlocked", "Unsupported", "Unofficial",
				"Recently Unlocked", "Active Challenges", "Almost There"};
			std::vector<std::string> found;
			for (const auto& row : m_rows.rows)
			{
				if (names.count(row.id))
					found.push_back(row.id);
			}
			return found;
		}

		// The name does not get in the way of Log::SetFileOutputLevel in this class: before a ::
		// the language looks for namespaces and types only, not functions.
		std::string Log() const { return ReadText(m_log_path); }

		// Declared first and so destroyed last, after the settings layer whose file lies in this
		// directory.
		quorel::testing::TempDir m_tmp;
		std::string m_log_path;
		std::string m_saved_resources;
		std::unique_ptr<INISettingsInterface> m_secrets;
		std::unique_ptr<ScriptedService> m_service;
		// Tall enough for every row at a layout scale of 1.
		Harness m_harness{1280.0f, 6000.0f};
		ImGuiFullscreen::MenuRowRecorder m_rows;
	};

	TEST_F(Windows, AchievementBucketsComeInTheirOrderAndFoldUntilReopened)
	{
		LoadGame();
		ASSERT_TRUE(Achievements::PrepareAchievementsWindow());
		Frame(Achievements::DrawAchievementsWindow);
		// One subset: no sidebar and none selected.
		EXPECT_FALSE(AnyWindowNamed("subset_sidebar"));
		EXPECT_EQ(Achievements::Internal::GetSelectedSubsetForTest(), nullptr);
		EXPECT_TRUE(AnyWindowNamed("achievements_heading"));
		// From the game data: 16 is unlocked, 11 and 13 are locked, 14 is unofficial and 17 has a
		// condition that cannot be parsed. Buckets without an achievement, such as Recently
		// Unlocked, get no heading.
		EXPECT_EQ(Headings(), (std::vector<std::string>{"Unlocked", "Locked", "Unofficial", "Unsupported"}));
		ASSERT_NE(FindRow(m_rows, "Locked"), nullptr);
		EXPECT_EQ(FindRow(m_rows, "Locked")->value, "\uF077");

		// Pressed once it folds, twice it opens again.
		m_rows.Press("Locked");
		// The first frame takes the press; the second records the heading with the fold already in
		// effect.
		Frame(Achievements::DrawAchievementsWindow);
		Frame(Achievements::DrawAchievementsWindow);
		EXPECT_EQ(FindRow(m_rows, "Locked")->value, "\uF078");
		// The fold is kept for each bucket separately, so the neighbour stays open.
		EXPECT_EQ(FindRow(m_rows, "Unlocked")->value, "\uF077");
		m_rows.Press("Locked");
		Frame(Achievements::DrawAchievementsWindow);
		Frame(Achievements::DrawAchievementsWindow);
		EXPECT_EQ(FindRow(m_rows, "Locked")->value, "\uF077");

		// Folded, and opened anew: everything unfolded.
		m_rows.Press("Unlocked");
		Frame(Achievements::DrawAchievementsWindow);
		Frame(Achievements::DrawAchievementsWindow);
		EXPECT_EQ(FindRow(m_rows, "Unlocked")->value, "\uF078");
		// Preparing the window again is what resets the folds; drawing further frames would keep
		// them.
		ASSERT_TRUE(Achievements::PrepareAchievementsWindow());
		Frame(Achievements::DrawAchievementsWindow);
		EXPECT_EQ(FindRow(m_rows, "Unlocked")->value, "\uF077");

		// The game's information cleared before the GS thread heard of it: the lists point into a game
		// that is gone, so nothing of them is drawn.
		Achievements::Logout();
		Frame(Achievements::DrawAchievementsWindow);
		EXPECT_FALSE(AnyWindowNamed("achievements_heading"));
		EXPECT_TRUE(Headings().empty());
	}

	TEST_F(Windows, TheCloseButtonLeavesTheAchievementsWindow)
	{
		LoadGame();
		ASSERT_TRUE(Achievements::PrepareAchievementsWindow());
		// The close button leaves the window.
		FullscreenUI::Internal::SetCurrentMainWindow(FullscreenUI::MainWindowType::Achievements);
		// The recorder finds the close button by its icon, which serves as the row's id.
		m_rows.Press("\uF2D3");
		Frame(Achievements::DrawAchievementsWindow);
		EXPECT_NE(FullscreenUI::Internal::GetCurrentMainWindow(), FullscreenUI::MainWindowType::Achievements);
	}

	// LoadGame is left out on purpose. The assertion on IsActive makes sure no client is left from
	// an earlier test, since the two refusals would otherwise prove nothing.
	TEST_F(Windows, NoClientOpensNeitherWindow)
	{
		ASSERT_FALSE(Achievements::IsActive());
		EXPECT_FALSE(Achievements::PrepareAchievementsWindow());
		EXPECT_FALSE(Achievements::PrepareLeaderboardsWindow());
	}

	TEST(WindowTexts, OnePointIsSingular)
	{
		EXPECT_EQ(Achievements::Internal::PointsText(1), "1 point");
		EXPECT_EQ(Achievements::Internal::PointsText(0), "0 points");
		EXPECT_EQ(Achievements::Internal::PointsText(25), "25 points");
	}

	TEST(WindowTexts, TheHeadingSummarisesCoreAchievementsOnly)
	{
		struct Case
		{
			// In the first case three unofficial achievements still count as none. In the last,
			// one unsupported achievement is not taken off the total, so the text says 1 of 4.
			rc_client_user_game_summary_t summary; // core, unofficial, unlocked, unsupported, points, points unlocked
			const char* text;
		} cases[] = {
			{{0, 3, 0, 0, 0, 0}, "This game has no achievements."},
			{{4, 1, 4, 0, 50, 50}, "You have unlocked all achievements and earned 50 points!"},
			{{4, 0, 1, 1, 50, 5}, "You have unlocked 1 of 4 achievements, earning 5 of 50 possible points."},
		};
		for (const Case& c : cases)
			EXPECT_EQ(Achievements::Internal::SummaryText(c.summary), c.text);
	}

	TEST_F(Windows, TheBestRankingsArriveInPagesAfterTheHeldEntries)
	{
		// The offset is the number of entries already held, so o=20 asks for rank 21 onwards. The
		// third page brings only 5 of 20 rows, which makes the next offset 45 and not 60. The rule
		// with c alone would match every page and must therefore stand last.
		LoadGame({
			{"lbinfo", {{"o", "20"}, {"c", "20"}}, Entries(21, 20)},
			{"lbinfo", {{"o", "40"}, {"c", "20"}}, Entries(41, 5)},
			{"lbinfo", {{"o", "45"}, {"c", "20"}}, R"({"Success":false,"Error":"Ranking unavailable"})", 500},
			// The first page names no offset.
			{"lbinfo", {{"c", "20"}}, Entries(1, 20)},
		});
		ASSERT_TRUE(Achievements::PrepareLeaderboardsWindow());
		Frame(Achievements::DrawLeaderboardsWindow);
		EXPECT_FALSE(AnyWindowNamed("subset_sidebar"));

		// Opened in "Show Nearby": the user's neighbours once they arrive.
		Achievements::Internal::OpenLeaderboardForTest(21);
		EXPECT_THAT(Log(), HasSubstr("Achievements: Opening leaderboard 'Best Run' (21)"));
		// Waiting for the request first and for its entries afterwards shows which half failed if
		// the nearby list does not arrive.
		ASSERT_TRUE(
			Until([&] { return !m_service->requests("lbinfo").empty(); }, [&] { Frame(Achievements::DrawLeaderboardsWindow); }));
		EXPECT_EQ(m_service->requests("lbinfo")[0].params.at("u"), kUser);
		ASSERT_TRUE(Until([] { return Achievements::Internal::GetNearbyEntryCountForTest() == 10; },
			[&] { Frame(Achievements::DrawLeaderboardsWindow); }));
		ASSERT_NE(FindRow(m_rows, "Show Nearby"), nullptr);
		EXPECT_TRUE(FindRow(m_rows, "Show Nearby")->active);
		EXPECT_FALSE(Achievements::Internal::IsShowingBestEntriesForTest());

		// "Show Best": pages of twenty from rank 1 while the loading row is in view; with 45 held the
		// next page starts at 46, and its failure goes back to the list.
		m_rows.Press("Show Best");
		// The fourth page fails, and that failure closes the leaderboard. The wait can therefore
		// end only after all the pages were requested.
		ASSERT_TRUE(Until([] { return !Achievements::Internal::IsLeaderboardOpenForTest(); },
			[&] { Frame(Achievements::DrawLeaderboardsWindow); }));
		const std::string log = Log();
		// The second number in each line is one past the last entry asked for: 21 to 41 covers
		// ranks 21 to 40.
		for (const char* line : {"Achievements: Fetching entries 1 to 21", "Achievements: Fetching entries 21 to 41",
				 "Achievements: Fetching entries 41 to 61", "Achievements: Fetching entries 46 to 66"})
			EXPECT_THAT(log, HasSubstr(line));
		const auto pages = m_service->requests("lbinfo");
		// One request for the nearby ranks plus four pages. An entry requested twice would raise
		// the count.
		ASSERT_EQ(pages.size(), 5u);
		EXPECT_EQ(pages.back().params.at("o"), "45");
		EXPECT_EQ(pages.back().params.at("c"), "20");
		// The last frame of the wait may still have drawn the leaderboard, so another one is
		// needed to record the list.
		Frame(Achievements::DrawLeaderboardsWindow);
		EXPECT_NE(FindRow(m_rows, "\uF2D3"), nullptr) << "the list's close button again";
	}

	TEST_F(Windows, TheBackButtonLeavesALeaderboardAndClearingLeavesTheWindows)
	{
		LoadGame({{"lbinfo", {{"c", "20"}}, Entries(1, 20)}});
		ASSERT_TRUE(Achievements::PrepareLeaderboardsWindow());
		Achievements::Internal::OpenLeaderboardForTest(21);
		ASSERT_TRUE(Until([] { return Achievements::Internal::GetNearbyEntryCountForTest() == 10; },
			[&] { Frame(Achievements::DrawLeaderboardsWindow); }));
		// The arrow keys switch the rankings.
		Harness::Key(ImGuiAdapter::Key::RightArrow, true);
		// The key is down for one frame and released before the next, so each press switches the
		// rankings once.
		Frame(Achievements::DrawLeaderboardsWindow);
		Harness::Key(ImGuiAdapter::Key::RightArrow, false);
		EXPECT_TRUE(Achievements::Internal::IsShowingBestEntriesForTest());
		Harness::Key(ImGuiAdapter::Key::LeftArrow, true);
		Frame(Achievements::DrawLeaderboardsWindow);
		Harness::Key(ImGuiAdapter::Key::LeftArrow, false);
		EXPECT_FALSE(Achievements::Internal::IsShowingBestEntriesForTest());

		m_rows.Press("\uF191");
		// This frame handles the back button and closes the leaderboard; only the following one
		// draws the list.
		Frame(Achievements::DrawLeaderboardsWindow);
		EXPECT_FALSE(Achievements::Internal::IsLeaderboardOpenForTest());
		Frame(Achievements::DrawLeaderboardsWindow);
		EXPECT_TRUE(AnyWindowNamed("leaderboards_content"));
		// Back in the list, the leaderboard left has the focus.
		ImGuiWindow* content = nullptr;
		// The window itself is needed, not just its name, because ImGui derives an item's id from
		// the window that contains it.
		for (ImGuiWindow* window : GImGui->Windows)
		{
			if (window->Active && std::string_view(window->Name).find("leaderboards_content") != std::string_view::npos)
				content = window;
		}
		ASSERT_NE(content, nullptr);
		// A list row's id is the leaderboard's number as text, here the 21 opened above.
		EXPECT_EQ(GImGui->NavId, content->GetID("21"));

		// Cleared while shown: back to the main window, and nothing left to draw.
		FullscreenUI::Internal::SetCurrentMainWindow(FullscreenUI::MainWindowType::Leaderboards);
		Achievements::ClearUIState();
		EXPECT_NE(FullscreenUI::Internal::GetCurrentMainWindow(), FullscreenUI::MainWindowType::Leaderboards);
		Frame(Achievements::DrawLeaderboardsWindow);
		EXPECT_FALSE(AnyWindowNamed("leaderboards_heading"));
	}
} // namespace
