// The game list window over executables and disc images the tests make: the sort keys, when the
// display order is rebuilt, the list's rows and details, the grid's cells, the launch options with
// the played-time reset, the cover cache; and the game list's settings window on the search folders.
#include "tests/wexlo/fsui/FsuiGSFixture.h"
#include "tests/wexlo/fsui/FsuiGameFiles.h"

#include "tests/support/temp_dir.h"
#include "tests/wexlo/support/executable_fixtures.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"
#include "wexlo/gamelist/GameList.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace
{
	using FullscreenUI::MainWindowType;
	using GameList::Entry;
	using GameList::EntryType;
	using ::testing::ElementsAre;
	using ::testing::ElementsAreArray;
	namespace UIInternal = FullscreenUI::Internal;

	// Sets path and title and leaves the other fields at their defaults, so in the sort cases two
	// entries differ in the key under test and otherwise tie on it.
	Entry MakeEntry(const char* path, const char* title)
	{
		Entry e;
		e.path = path;
		e.title = title;
		return e;
	}

	// Calls the comparator directly, with no list or window. Each case is asked in both argument
	// orders, in both directions and against itself, so a wrong tie-break or a non-strict
	// comparison shows up next to the wrong key.
	TEST(FsuiGameListSort, EveryKeyAscendingAndReversedWithTheTitleDecidingTies)
	{
		struct Case
		{
			const char* what;
			int sort;
			// The entries are held by value, so the comparator gets pointers into the case itself
			// and these stay valid for the whole loop.
			Entry a, b;
			// Whether a goes before b in the default order; none for a tie of the key.
			bool a_first;
			// Lets title_en take part in the title sort. The "english missing" case has it set
			// with no title_en, and Beta still goes before Alpha through its sort title "Aaa".
			bool prefer_english = false;
		};
		// Takes the entry by value and returns the changed copy, so alpha and beta stay as they
		// are for the later cases.
		auto with = [](Entry e, auto&& change)
		{
			change(e);
			return e;
		};
		const Entry alpha = MakeEntry("/g/alpha.iso", "Alpha");
		const Entry beta = MakeEntry("/g/beta.iso", "Beta");
		// Where the key decides, the title order often says the opposite, so a pass shows the key
		// was used: the PS2 disc "Beta" goes before the ELF "Alpha". CRCs compare unsigned, as
		// 0xFFFFFFF0 read as signed would be -16 and go before 0x10. The size 1 << 40 needs all 64
		// bits, since cut to 32 it would be 0 and go before 1. File titles ignore the folder and
		// the letter case, so "/z/apple.bin" goes before "/a/Banana.iso". Last played puts 2000
		// before 1000, and an entry never played goes last.
		const Case cases[] = {
			{"type", 0, with(beta, [](Entry& e) { e.type = EntryType::PS2Disc; }),
				with(alpha, [](Entry& e) { e.type = EntryType::ELF; }), true},
			{"type tie", 0, alpha, beta, true},
			{"serial prefix", 1, with(beta, [](Entry& e) { e.serial = "SLUS-2"; }),
				with(alpha, [](Entry& e) { e.serial = "SLUS-20"; }), true},
			{"serial bytes", 1, with(alpha, [](Entry& e) { e.serial = "SLUS-9"; }),
				with(beta, [](Entry& e) { e.serial = "SLES-1"; }), false},
			{"equal serials", 1, with(beta, [](Entry& e) { e.serial = "X"; }), with(alpha, [](Entry& e) { e.serial = "X"; }),
				false},
			{"title", 2, beta, alpha, false},
			{"sort title", 2, with(alpha, [](Entry& e) { e.title_sort = "Zulu"; }), beta, false},
			{"english title", 2, with(alpha, [](Entry& e) { e.title_en = "Zulu"; }), beta, false, true},
			{"english not preferred", 2, with(alpha, [](Entry& e) { e.title_en = "Zulu"; }), beta, true},
			{"english missing", 2, with(beta, [](Entry& e) { e.title_sort = "Aaa"; }), alpha, true, true},
			{"file title", 3, with(beta, [](Entry& e) { e.path = "/z/apple.bin"; }),
				with(alpha, [](Entry& e) { e.path = "/a/Banana.iso"; }), true},
			{"file title case", 3, with(beta, [](Entry& e) { e.path = "/z/GAME.bin"; }),
				with(alpha, [](Entry& e) { e.path = "/a/game.iso"; }), false},
			{"file title prefix", 3, with(beta, [](Entry& e) { e.path = "/z/Gamez.bin"; }),
				with(alpha, [](Entry& e) { e.path = "/a/Game.iso"; }), false},
			{"crc", 4, with(beta, [](Entry& e) { e.crc = 0x10; }), with(alpha, [](Entry& e) { e.crc = 0xFFFFFFF0u; }), true},
			{"time played", 5, with(alpha, [](Entry& e) { e.total_played_time = 90; }),
				with(beta, [](Entry& e) { e.total_played_time = 30; }), false},
			{"last played", 6, with(beta, [](Entry& e) { e.last_played_time = 2000; }),
				with(alpha, [](Entry& e) { e.last_played_time = 1000; }), true},
			{"never played last", 6, alpha, with(beta, [](Entry& e) { e.last_played_time = 5; }), false},
			{"size", 7, with(beta, [](Entry& e) { e.total_size = 1; }),
				with(alpha, [](Entry& e) { e.total_size = s64{1} << 40; }), true},
			{"size tie", 7, with(beta, [](Entry& e) { e.total_size = 7; }), with(alpha, [](Entry& e) { e.total_size = 7; }),
				false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.what);
			EXPECT_EQ(UIInternal::GameListEntryBefore(&c.a, &c.b, c.sort, false, c.prefer_english), c.a_first);
			EXPECT_EQ(UIInternal::GameListEntryBefore(&c.b, &c.a, c.sort, false, c.prefer_english), !c.a_first);
			// Reversing flips the title tie-break too: in "type tie" Alpha goes first by default
			// and Beta goes first when reversed.
			EXPECT_EQ(UIInternal::GameListEntryBefore(&c.a, &c.b, c.sort, true, c.prefer_english), !c.a_first) << "reversed";
			EXPECT_EQ(UIInternal::GameListEntryBefore(&c.b, &c.a, c.sort, true, c.prefer_english), c.a_first) << "reversed";
			EXPECT_FALSE(UIInternal::GameListEntryBefore(&c.a, &c.a, c.sort, false, c.prefer_english)) << "irreflexive";
			// A reversal done by negating the forward result would say here that an entry goes
			// before itself, which breaks the strict ordering std::sort requires.
			EXPECT_FALSE(UIInternal::GameListEntryBefore(&c.a, &c.a, c.sort, true, c.prefer_english)) << "irreflexive";
		}
	}

	// Points the emulator's folders at a temporary directory and installs host services that
	// record their calls. Tests add files through AddElf and AddDisc, open the window with
	// OpenList, and then read what was drawn or cached through helpers that run on the GS thread.
	class FsuiGameList : public fsui_test::GSFixture
	{
	protected:
		void SetUp() override
		{
			// The order here is the one TearDown reads back by index, so a folder added in one
			// place needs the same position in the other.
			m_saved = {EmuFolders::Cache, EmuFolders::Settings, EmuFolders::Covers, EmuFolders::Savestates};
			EmuFolders::Cache = EmuFolders::Settings = (m_dir / "lists").string();
			EmuFolders::Covers = (m_dir / "covers").string();
			EmuFolders::Savestates = (m_dir / "states").string();
			// The cache and cover folders are made before the base SetUp runs. The savestates
			// folder is just named here, not created.
			std::filesystem::create_directories(EmuFolders::Cache);
			std::filesystem::create_directories(EmuFolders::Covers);
			GSFixture::SetUp();
			UIInternal::SetHostServices(&s_host);
			// The record is static and outlives each test, so calls left by the previous one are
			// dropped here. s_opened is not cleared here, so a test that reads it has to clear it
			// first.
			s_refreshes.clear();
		}
		void TearDown() override
		{
			// The base goes down first, while the folders still point at the temporary directory
			// and the host services are still installed.
			GSFixture::TearDown();
			UIInternal::SetHostServices(nullptr);
			EmuFolders::Cache = m_saved[0];
			EmuFolders::Settings = m_saved[1];
			EmuFolders::Covers = m_saved[2];
			EmuFolders::Savestates = m_saved[3];
		}

		std::string AddElf(const std::string& name, u32 crc) { return fsui_test::AddElf(m_dir.path(), name, crc); }
		// A disc image whose boot executable names the serial, scanned into the list.
		std::string AddDisc(const std::string& name, const std::string& boot_file, u32 crc)
		{
			const std::string path = fsui_test::MakeDisc(m_dir.path(), name, boot_file, crc);
			// A failed scan is reported but the path is still returned, so the caller goes on and
			// fails again where it looks for the entry.
			EXPECT_TRUE(GameList::RescanPath(path));
			return path;
		}
		// The lock ends with this call but the pointer goes on being used, so a caller must not
		// rescan that path while holding it: a rescan replaces the entry object.
		static const Entry* EntryFor(const std::string& path)
		{
			const auto lock = GameList::GetLock();
			return GameList::GetEntryForPath(path);
		}
		// View 0 is the grid and 1 the list. The frame at the end makes the window draw once, so
		// rows, sort order and covers can be read as soon as this returns.
		void OpenList(int view)
		{
			OnGS(
				[view]
				{
					UIInternal::SetCurrentMainWindow(MainWindowType::GameList);
					UIInternal::SetGameListView(view);
					ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
				});
			Frame();
		}
		// The display order of `own`: the game list keeps what earlier tests of this process scanned.
		std::vector<std::string> SortedPaths(const std::vector<std::string>& own)
		{
			std::vector<std::string> paths;
			OnGS(
				[&]
				{
					// The sorted entries are pointers into the game list, so the lock is held for
					// the whole walk and the paths are copied out before it is released.
					const auto lock = GameList::GetLock();
					for (const Entry* e : UIInternal::GetSortedGameListEntries())
						if (std::find(own.begin(), own.end(), e->path) != own.end())
							paths.push_back(e->path);
				});
			return paths;
		}
		// Keeps the order in which the rows were drawn, not the order of the argument, and drops
		// headings, footer buttons and entries of other tests. That lets a caller check the
		// display order with ElementsAre.
		std::vector<std::string> EntryRows(const std::vector<std::string>& paths) const
		{
			std::vector<std::string> ids;
			for (const std::string& id : RowIds())
				if (std::find(paths.begin(), paths.end(), id) != paths.end())
					ids.push_back(id);
			return ids;
		}
		// The alpha of the first thing a window drew in the last frame: its background.
		static u32 BackgroundAlpha(const char* window_name)
		{
			u32 alpha = 0;
			OnGS(
				[&]
				{
					ImGuiWindow* window = ImGui::FindWindowByName(window_name);
					// A failed ASSERT leaves just the lambda, so the function then returns the
					// initial 0 and the caller's comparison fails as well.
					ASSERT_NE(window, nullptr);
					ASSERT_FALSE(window->DrawList->VtxBuffer.empty());
					// Alpha is the top byte of ImGui's packed colour, so the shift alone leaves a
					// value from 0 to 255.
					alpha = window->DrawList->VtxBuffer[0].col >> IM_COL32_A_SHIFT;
				});
			return alpha;
		}

		// State of the GS thread, read there.
		template <typename F>
		static auto OnGSValue(F f)
		{
			// The result is made first and assigned on the GS thread, so the type f returns must
			// be default constructible and assignable.
			decltype(f()) value{};
			OnGS([&] { value = f(); });
			return value;
		}
		static u64 SortCount()
		{
			return OnGSValue([] { return UIInternal::GetGameListSortCount(); });
		}
		// Tells three answers apart: nullopt when no cover was asked for since the cache was
		// emptied, an empty string when one was asked for and none found, and otherwise the
		// cover's path.
		static std::optional<std::string> CoverPath(const std::string& path)
		{
			return OnGSValue([&] { return UIInternal::GetCachedCoverPath(path); });
		}

		// The service callbacks capture nothing, so what they record has to go to static members.
		// Each element is the invalidate flag of one refresh request, in call order.
		static inline std::vector<bool> s_refreshes;
		static inline std::vector<std::string> s_opened;
		// The services are given by position: the first records opened addresses, the last records
		// refreshes, and those between do nothing or answer false.
		static constexpr UIInternal::HostServices s_host = {[](std::string_view url) { s_opened.emplace_back(url); },
			[] { return false; }, [](bool) {}, [](std::string_view) { return false; },
			[](bool invalidate) { s_refreshes.push_back(invalidate); }};

		// As a member it outlives TearDown, so the folders are pointed elsewhere before the
		// directory goes away.
		quorel::testing::TempDir m_dir;
		std::array<std::string, 4> m_saved;
	};

	TEST_F(FsuiGameList, TheOrderIsRebuiltOnlyWhenTheListOrTheSortSettingsChange)
	{
		// Scanned out of order and with one capital letter, so the order a, B, c cannot come from
		// the scan order or from a comparison by bytes, which would put "B" first.
		const std::string c = AddElf("c.elf", 3), a = AddElf("a.elf", 1), b = AddElf("B.elf", 2);
		base.SetIntValue("UI", "FullscreenUIGameSort", 3);
		OpenList(1);
		// The counter may already have moved before this test, so later checks are relative to
		// this value.
		const u64 first = SortCount();
		Frames(10);
		EXPECT_EQ(SortCount(), first) << "unchanged list and settings";
		EXPECT_THAT(SortedPaths({a, b, c}), ElementsAre(a, b, c));

		base.SetBoolValue("UI", "FullscreenUIGameSortReverse", true);
		Frame();
		EXPECT_EQ(SortCount(), first + 1);
		EXPECT_THAT(SortedPaths({a, b, c}), ElementsAre(c, b, a));

		base.SetIntValue("UI", "FullscreenUIGameSort", 4);
		Frames(3);
		// Three frames pass but the count goes up by one: the change is picked up once and the
		// order is then kept.
		EXPECT_EQ(SortCount(), first + 2);
		// CRCs 3, 2, 1 reversed give the same order as the file titles did, so here the count
		// above, not the order, shows that the list was rebuilt.
		EXPECT_THAT(SortedPaths({a, b, c}), ElementsAre(c, b, a)) << "by CRC, reversed";

		// A rescanned entry is a new object at the list's end: the pointers differ.
		ASSERT_TRUE(GameList::RescanPath(a));
		Frames(3);
		// The settings and the files are the same as before, so the rebuild comes from the
		// replaced entry alone. Keeping the old order would leave a pointer to the entry that is
		// gone.
		EXPECT_EQ(SortCount(), first + 3);
		const std::string d = AddElf("d.elf", 4);
		Frame();
		EXPECT_EQ(SortCount(), first + 4);
		EXPECT_THAT(SortedPaths({a, b, c, d}), ElementsAre(d, c, b, a));
		// The list view draws one row per entry, in display order.
		EXPECT_THAT(EntryRows({a, b, c, d}), ElementsAre(d, c, b, a));
	}

	TEST_F(FsuiGameList, ListRowsSummariesAndTheDetailsOfTheSelectedEntry)
	{
		const std::string disc = AddDisc("Disc Game.iso", "SLUS_999.91", 0x00ABCDEFu);
		const std::string elf = AddElf("tool.elf", 0x22);
		const Entry* disc_entry = EntryFor(disc);
		ASSERT_NE(disc_entry, nullptr);
		// The boot file name "SLUS_999.91" becomes the serial by turning the underscore into a
		// dash and dropping the dot.
		ASSERT_EQ(disc_entry->serial, "SLUS-99991");
		const std::string region = GameList::RegionToString(disc_entry->region, true);

		base.SetIntValue("UI", "FullscreenUIGameSort", 2);
		OpenList(1);
		Frame();
		ASSERT_NE(Row(disc), nullptr);
		ASSERT_NE(Row(elf), nullptr);
		EXPECT_EQ(Row(disc)->summary, "SLUS-99991 - " + region + " - Disc Game.iso");
		EXPECT_EQ(Row(elf)->summary, "Other - tool.elf") << "no serial: region and file name";

		// The row under the pointer is the one the details show (the pointer's first position is no move).
		// The game list keeps the entries earlier tests of this process scanned, so the disc's row is
		// looked for down the column rather than assumed first.
		OnGS([] { ImGuiAdapter::AddMousePosEvent(190.0f, 60.0f); });
		Frames(2);
		const Entry* selected = nullptr;
		std::vector<std::string> lines;
		// Steps of 10 from 60 up to 690 walk down the column and stop as soon as the disc is
		// selected, or run out and leave the check below to fail.
		for (float y = 60.0f; y < 700.0f && selected != disc_entry; y += 10.0f)
		{
			OnGS([y] { ImGuiAdapter::AddMousePosEvent(200.0f, y); });
			Frames(2);
			OnGS(
				[&]
				{
					selected = UIInternal::GetSelectedGameListEntry();
					// Read in the same step as the selection, so the lines belong to the entry
					// that was selected and no frame can change it in between.
					if (selected)
						lines = UIInternal::GetGameListDetailLines(selected);
				});
		}
		ASSERT_EQ(selected, disc_entry) << "no row under the pointer selected the disc";
		// Region and compatibility each take two elements, the label and then the text in
		// brackets, while the other details take one.
		EXPECT_THAT(lines,
			ElementsAre("File: Disc Game.iso", "CRC: 00ABCDEF", "Region: ", " (" + region + ")", "Compatibility: ",
				" (" + std::string(GameList::EntryCompatibilityRatingToString(disc_entry->compatibility_rating, true)) + ")",
				"Time Played: " + GameList::FormatTimespan(0), "Last Played: Never",
				fmt::format("Size: {:.2f} MB", static_cast<double>(std::filesystem::file_size(disc)) / 1048576.0)));
	}

	TEST_F(FsuiGameList, DetailsDrawTheRegionFlagAndTheStarOfTheRating)
	{
		// A local entry that is not in the game list: the detail functions work from the pointer
		// they are given.
		Entry entry = MakeEntry("/g/rated.iso", "Rated");
		entry.region = GameList::Region::NTSC_J;
		entry.compatibility_rating = GameDatabaseSchema::Compatibility::Playable;
		// Three and a half times 1048576 bytes, which must read as "3.50 MB".
		entry.total_size = 3 * 1048576 + 524288;
		std::vector<std::string> lines;
		bool star_drawn = false;
		OnGS(
			[&]
			{
				lines = UIInternal::GetGameListDetailLines(&entry);
				// Star textures are counted from 0 and ratings from 1, so this index holds for
				// ratings above zero; a zero would wrap round to a huge index.
				GSTexture* star = UIInternal::GetStarTexture(static_cast<u32>(entry.compatibility_rating) - 1);
				// Checked before the layout and the window are opened, so a failure here leaves
				// neither of them open.
				ASSERT_NE(star, nullptr);
				ImGuiFullscreen::BeginLayout();
				ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
				ImGui::SetNextWindowSize(ImVec2(600.0f, 600.0f));
				ImGui::Begin("details_probe");
				UIInternal::DrawGameListDetails(&entry);
				// Each texture change starts a new draw command, so the star was drawn if one
				// command carries its handle. The scan comes before End, while the probe is still
				// the current window.
				for (const ImDrawCmd& cmd : ImGui::GetWindowDrawList()->CmdBuffer)
					star_drawn |= cmd.TextureId == star->GetNativeHandle();
				ImGui::End();
				ImGuiFullscreen::EndLayout();
				ImGui::Render();
				// Render closed the frame the probe was drawn in, so a new one is opened for the
				// frames the fixture draws next.
				ImGuiManager::NewFrame();
			});
		EXPECT_TRUE(star_drawn) << "the star texture of rating - 1";
		EXPECT_EQ(lines.back(), "Size: 3.50 MB");
		EXPECT_EQ(lines[3], " (NTSC-J)");
		EXPECT_EQ(lines[5], " (Playable)");
	}

	TEST_F(FsuiGameList, GridColumnsAreCentredAndLongTitlesCut)
	{
		const struct
		{
			float width;
			u32 columns;
			// Half of what the whole columns leave over: 1000 holds three cells of 256, that is
			// 768, and half of the remaining 232 is 116. A width of 255 holds no cell, so the
			// margin is half the width.
			float margin;
		} cases[] = {{1280.0f, 5, 0.0f}, {1000.0f, 3, 116.0f}, {255.0f, 0, 127.5f}, {512.0f, 2, 0.0f}};
		OnGS(
			[&]
			{
				for (const auto& c : cases)
				{
					const UIInternal::GameGridLayout grid = UIInternal::ComputeGameGridLayout(c.width);
					EXPECT_EQ(grid.cell_width, 256.0f);
					EXPECT_EQ(grid.columns, c.columns) << c.width;
					EXPECT_FLOAT_EQ(grid.left_margin, c.margin) << c.width;
				}
				// Text is measured with the current font, so it is pushed before both the cut and
				// the check of its width and popped after the last of them.
				ImGuiFullscreen::PushFont(ImGuiFullscreen::g_medium_font);
				const std::string long_title(200, 'W');
				const std::string cut = UIInternal::FitTextWithEllipsis(long_title, 100.0f);
				EXPECT_LE(ImGui::CalcTextSize(cut.c_str()).x, 100.0f);
				EXPECT_TRUE(cut.ends_with("\u2026"));
				EXPECT_EQ(UIInternal::FitTextWithEllipsis("Short", 100.0f), "Short");
				// A cut never splits a character of UTF-8.
				const std::string wide =
					UIInternal::FitTextWithEllipsis("\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9", 20.0f);
				// The ellipsis takes 3 bytes in UTF-8 and each "é" takes 2, so whole characters
				// give 2n + 3 bytes. An odd rest would mean half a character was kept.
				EXPECT_EQ((wide.size() - 3) % 2, 0u) << wide;
				ImGuiFullscreen::PopFont();
			});

		const std::string a = AddElf("a.elf", 1), b = AddElf("b.elf", 2);
		OpenList(0);
		EXPECT_THAT(EntryRows({a, b}), ElementsAre(a, b));

		// A view out of range draws the heading and the footer only.
		OpenList(7);
		Frame();
		EXPECT_THAT(EntryRows({a, b}), ElementsAre());
		EXPECT_THAT(RowIds(), ElementsAre("\u23CC", "\uF84C", "\uF03A"));
		EXPECT_NE(FooterOf([] { FullscreenUI::DrawGameListWindow(); }).find("Start Game"), std::string::npos);
	}

	TEST_F(FsuiGameList, KeysSwitchTheViewOpenTheSettingsAndRescan)
	{
		OpenList(0);
		Tap(fsui_test::Key::F1);
		EXPECT_EQ(OnGSValue([] { return UIInternal::GetGameListView(); }), 1);
		Tap(fsui_test::Key::F5);
		// F5 asks for a scan without invalidating, the same request as "Scan For New Games" in the
		// settings window.
		EXPECT_THAT(s_refreshes, ElementsAre(false));
		EXPECT_EQ(Toast().message, "Scanning for new games...");
		Tap(fsui_test::Key::F4);
		EXPECT_TRUE(OnGSValue([] { return UIInternal::IsCoverDownloaderOpen(); }));
		// Closed before the next key, so that F2 is pressed with the game list in front again.
		OnGS([] { FullscreenUI::CloseCoverDownloaderWindow(); });
		Tap(fsui_test::Key::F2);
		EXPECT_EQ(Window(), MainWindowType::GameListSettings);

		// The heading's back button and the cancel request both leave for the landing window.
		OpenList(1);
		Press("\u23CC");
		EXPECT_EQ(Window(), MainWindowType::Landing);
		OpenList(0);
		Tap(fsui_test::Key::Escape);
		EXPECT_EQ(Window(), MainWindowType::Landing);
	}

	TEST_F(FsuiGameList, ActivatingAnEntryStartsIt)
	{
		const std::string a = AddElf("a.elf", 1);
		OpenList(0);
		Press(a);
		EXPECT_EQ(CPUQueueSize(), 1u) << "no resume state: the start is posted";
		// Empties the queue, so the posted start is not left behind for a later count.
		TakeCPUQueue();
	}

	TEST_F(FsuiGameList, LaunchOptionsWithAndWithoutPlayedTimeAndTheReset)
	{
		const std::string disc = AddDisc("Played.iso", "SLUS_999.92", 0x33);
		const std::string never = AddElf("never.elf", 0x44);
		// These six options keep indexes 0 to 5. What follows depends on the played time: "Close
		// Menu" is 6 without it, and with it the reset takes 6 and "Close Menu" moves to 7.
		const std::vector<std::string> base_options = {"\uF0AD Game Properties", "\uF04B Resume Game", "\uF0E2 Load State",
			"\u2605 Default Boot", "\uF050 Fast Boot", "\uF51F Full Boot"};
		const auto option_names = []
		{
			std::vector<std::string> names;
			// With no dialog open this gives an empty list, so the comparison fails with a
			// readable message instead of reading an empty optional.
			if (const auto dialog = ChoiceDialog())
				for (const auto& [name, checked] : dialog->options)
					names.push_back(name);
			return names;
		};

		OnGS([&] { FullscreenUI::HandleGameListOptions(EntryFor(never)); });
		std::vector<std::string> expected = base_options;
		expected.push_back("\uF2D3 Close Menu");
		EXPECT_THAT(option_names(), ElementsAreArray(expected));
		EXPECT_EQ(VisibleTitle(ChoiceDialog()->title), "never");
		// "Resume Game" without a resume state starts the game as it is.
		OnGS([] { ImGuiFullscreen::CallChoiceDialogCallbackForTest(1, "", false); });
		EXPECT_FALSE(ChoiceDialog());
		EXPECT_EQ(CPUQueueSize(), 1u);
		TakeCPUQueue();

		// Gives the disc's serial a played time, which is what adds the reset option. The other
		// entry is an ELF without a serial.
		GameList::AddPlayedTimeForSerial("SLUS-99992", 1000, 7200);
		OnGS([&] { FullscreenUI::HandleGameListOptions(EntryFor(disc)); });
		expected = base_options;
		expected.push_back("\uF2F2 Reset Play Time");
		expected.push_back("\uF2D3 Close Menu");
		EXPECT_THAT(option_names(), ElementsAreArray(expected));
		// "Close Menu" is index 7 now: nothing but closing.
		OnGS([] { ImGuiFullscreen::CallChoiceDialogCallbackForTest(7, "", false); });
		EXPECT_FALSE(ChoiceDialog());
		EXPECT_FALSE(MessageDialog());
		EXPECT_EQ(CPUQueueSize(), 0u);

		OnGS([&] { FullscreenUI::HandleGameListOptions(EntryFor(disc)); });
		OnGS([] { ImGuiFullscreen::CallChoiceDialogCallbackForTest(6, "", false); });
		const auto confirm = MessageDialog();
		ASSERT_TRUE(confirm);
		EXPECT_EQ(confirm->title, "\uF2F2 Confirm Reset");
		EXPECT_EQ(confirm->message,
			"Are you sure you want to reset the play time for 'Played' (SLUS-99992)?\n\nYour current play time is " +
				GameList::FormatTimespan(7200, true) + ".\n\nThis action cannot be undone.");
		EXPECT_EQ(confirm->default_button, 1u) << "No";
		// No is answered before Yes, because Yes wipes the value that No has to leave untouched.
		OnGS([] { ImGuiFullscreen::CallMessageDialogCallbackForTest(false); });
		EXPECT_EQ(GameList::GetCachedPlayedTimeForSerial("SLUS-99992"), 7200);
		OnGS([] { ImGuiFullscreen::CallMessageDialogCallbackForTest(true); });
		EXPECT_EQ(GameList::GetCachedPlayedTimeForSerial("SLUS-99992"), 0);
	}

	TEST_F(FsuiGameList, ACoverIsAskedForOnceUntilTheCacheIsEmptied)
	{
		const std::string a = AddElf("Cover Game.elf", 1);
		OpenList(0);
		EXPECT_EQ(CoverPath(a), std::optional<std::string>("")) << "asked, none found";

		const std::string cover = (m_dir / "covers" / "Cover Game.png").string();
		// The file is named after the game's file title, which is how the cover is found. It is
		// copied after the first lookup, so the remembered empty answer is now out of date.
		std::filesystem::copy_file(std::filesystem::path(EmuFolders::Resources) / "fullscreenui" / "placeholder.png", cover);
		Frames(2);
		EXPECT_EQ(CoverPath(a), std::optional<std::string>("")) << "the empty answer is remembered";

		OnGS([] { FullscreenUI::ClearGameListCoverCache(); });
		EXPECT_EQ(CoverPath(a), std::nullopt);
		// Clearing only forgets the answers; the grid has to draw again before the cover is asked
		// for and found.
		Frame();
		EXPECT_EQ(CoverPath(a), std::optional<std::string>(cover));
	}

	TEST_F(FsuiGameList, TheSheetOverTheListAndTheHeadingWhileAVMExists)
	{
		const std::string a = AddElf("a.elf", 1);
		OpenList(0);
		// Taken before a VM exists, as the value the dimmed background is measured against.
		const u32 opaque = BackgroundAlpha("gamelist_view");
		EXPECT_FALSE(ImGui::FindWindowByName("##dummy") && ImGui::FindWindowByName("##dummy")->WasActive);
		VMManager::Internal::StoreState(VMState::Paused);
		Frames(2);
		// Adding 0.5 before the cast rounds to the nearest whole alpha, as ImGui does when it
		// packs a colour.
		EXPECT_EQ(BackgroundAlpha("gamelist_view"), static_cast<u32>(opaque * 0.9f + 0.5f));
		ImGuiWindow* sheet = ImGui::FindWindowByName("##dummy");
		ASSERT_NE(sheet, nullptr);
		EXPECT_TRUE(sheet->WasActive);
		// A quarter of 255 is 63.75, which rounds to 64.
		EXPECT_EQ(BackgroundAlpha("##dummy"), static_cast<u32>(0.25f * 255.0f + 0.5f));
		// The state is shared by the process, so it is put back for the tests that follow.
		VMManager::Internal::StoreState(VMState::Shutdown);
	}

	// The settings window.

	const std::string kAdd = "\uF65E Add Search Directory";

	TEST_F(FsuiGameList, SettingsAddToggleAndRemoveSearchDirectories)
	{
		base.SetStringList("GameList", "Paths", {"/games/flat"});
		base.SetStringList("GameList", "RecursivePaths", {"/games/both"});
		base.AddToStringList("GameList", "Paths", "/games/both");
		// The window shows its directories from this cache, so it is filled after the settings are
		// written.
		OnGS([this] { FullscreenUI::PopulateGameListDirectoryCache(&base); });
		SetWindow(MainWindowType::GameListSettings);
		Frame();
		EXPECT_EQ(Row("/games/flat")->summary, "Not Scanning Subdirectories");

		// Added again, a flat directory moves to the recursive list.
		Press(kAdd);
		bool selector = false;
		OnGS([&] { selector = ImGuiFullscreen::IsFileSelectorOpen(); });
		ASSERT_TRUE(selector);
		OnGS([] { ImGuiFullscreen::CallFileSelectorCallbackForTest("/games/flat"); });
		EXPECT_EQ(base.GetStringList("GameList", "Paths"), std::vector<std::string>{"/games/both"});
		// "/games/flat" goes to the end of the recursive list, and "/games/both", which was not
		// chosen, stays in both lists.
		EXPECT_EQ(base.GetStringList("GameList", "RecursivePaths"), (std::vector<std::string>{"/games/both", "/games/flat"}));
		EXPECT_THAT(s_refreshes, ElementsAre(false));
		EXPECT_TRUE(UIInternal::HasSettingsChanged());
		OnGS([&] { selector = ImGuiFullscreen::IsFileSelectorOpen(); });
		EXPECT_FALSE(selector);
		Frame();
		EXPECT_EQ(Row("/games/flat")->summary, "Scanning Subdirectories");

		// A cancelled choice of a directory writes nothing.
		OnGS([] { ImGuiFullscreen::OpenFileSelector("x", true, [](const std::string&) {}); });
		Press(kAdd);
		// An empty path stands for a cancel, so the list keeps its two directories and the refresh
		// count stays at one.
		OnGS([] { ImGuiFullscreen::CallFileSelectorCallbackForTest(""); });
		EXPECT_EQ(base.GetStringList("GameList", "RecursivePaths").size(), 2u);
		EXPECT_EQ(s_refreshes.size(), 1u);

		// Toggling moves it back, and its row says so.
		Frame();
		Press("/games/flat");
		auto dialog = ChoiceDialog();
		ASSERT_TRUE(dialog);
		EXPECT_EQ(VisibleTitle(dialog->title), "\uF07B /games/flat");
		ASSERT_EQ(dialog->options.size(), 4u);
		EXPECT_EQ(dialog->options[1].first, "\uF65D Disable Subdirectory Scanning");
		// Index -1 is a cancel: the callback neither changes the lists nor closes the dialog.
		OnGS([] { ImGuiFullscreen::CallChoiceDialogCallbackForTest(-1, "", false); });
		EXPECT_TRUE(ChoiceDialog()) << "a cancel is left to the kit";
		EXPECT_EQ(s_refreshes.size(), 1u);
		// Index 1 is the toggle. It takes the directory out of one list and appends it to the
		// other, so "/games/flat" ends up last in Paths.
		OnGS([] { ImGuiFullscreen::CallChoiceDialogCallbackForTest(1, "", false); });
		EXPECT_FALSE(ChoiceDialog());
		EXPECT_EQ(base.GetStringList("GameList", "Paths"), (std::vector<std::string>{"/games/both", "/games/flat"}));
		EXPECT_EQ(base.GetStringList("GameList", "RecursivePaths"), std::vector<std::string>{"/games/both"});
		Frame();
		EXPECT_EQ(Row("/games/flat")->summary, "Not Scanning Subdirectories");

		// A directory in both lists goes from both.
		Press("/games/both");
		// Index 2 removes the directory. Clearing just one of the two lists would leave its row in
		// the window.
		OnGS([] { ImGuiFullscreen::CallChoiceDialogCallbackForTest(2, "", false); });
		EXPECT_EQ(base.GetStringList("GameList", "Paths"), std::vector<std::string>{"/games/flat"});
		EXPECT_TRUE(base.GetStringList("GameList", "RecursivePaths").empty());
		Frame();
		EXPECT_EQ(Row("/games/both"), nullptr);
		// One refresh each for the add, the toggle and the removal, none of them invalidating; the
		// two cancels added nothing.
		EXPECT_THAT(s_refreshes, ElementsAre(false, false, false));

		// "Open in File Browser" posts the file address.
		Press("/games/flat");
		OnGS([] { ImGuiFullscreen::CallChoiceDialogCallbackForTest(0, "", false); });
		// The record is static, so it is cleared just before the queue runs and then holds this
		// one address.
		s_opened.clear();
		DrainCPUQueue();
		EXPECT_THAT(s_opened, ElementsAre("file:///games/flat"));
	}

	TEST_F(FsuiGameList, SettingsRowsRescansAndLeaving)
	{
		SetWindow(MainWindowType::GameListSettings);
		Frame();
		// With no search directories set, the row that adds one is followed directly by the view
		// settings.
		EXPECT_THAT(RowIds(),
			ElementsAre("\u23CC", kAdd, "\uF84C Default View", "\uF0DC Sort By", "\uF15D Sort Reversed", "\uF02B Show Titles",
				"\uF002 Scan For New Games", "\uF01E Rescan All Games"));
		// Neither key is set here, so both rows show the name of their default: the grid for the
		// view and the type for the sort.
		EXPECT_EQ(Row("\uF84C Default View")->value, "Game Grid");
		EXPECT_EQ(Row("\uF0DC Sort By")->value, "Type");
		base.SetIntValue("UI", "FullscreenUIGameSort", 6);
		Frame();
		EXPECT_EQ(Row("\uF0DC Sort By")->value, "Last Played");

		Press("\uF002 Scan For New Games");
		Press("\uF01E Rescan All Games");
		// A scan for new games keeps what is known and passes false; rescanning everything passes
		// true to invalidate it.
		EXPECT_THAT(s_refreshes, ElementsAre(false, true));

		const u32 opaque = BackgroundAlpha("gamelist_view");
		VMManager::Internal::StoreState(VMState::Running);
		Frame();
		// The settings window draws its background under the same window name as the game list, so
		// the dimming is checked the same way.
		EXPECT_EQ(BackgroundAlpha("gamelist_view"), static_cast<u32>(opaque * 0.9f + 0.5f));
		VMManager::Internal::StoreState(VMState::Shutdown);

		EXPECT_NE(FooterOf([] { FullscreenUI::DrawGameListSettingsWindow(); }).find("Back"), std::string::npos);
		Press("\u23CC");
		EXPECT_EQ(Window(), MainWindowType::GameList);
		SetWindow(MainWindowType::GameListSettings);
		// The focus reset is queued and a frame drawn before the key, so that Escape reaches the
		// settings window just opened.
		OnGS([] { ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged); });
		Frame();
		Tap(fsui_test::Key::Escape);
		EXPECT_EQ(Window(), MainWindowType::GameList);
	}
} // namespace
