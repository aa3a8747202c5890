// The kit's choice, input, message and progress dialogs on a headless context: rows pressed through
// the row recorder, keys and characters through the input adapter, and what the popups drew read
// from their windows.
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "common/FileSystem.h"
#include "wexlo/fsui/ImGuiFullscreen.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace
{
	using namespace ImGuiFullscreen;
	using fsui_test::Harness;
	using ImGuiAdapter::Key;

	// Fixture of the dialog tests. The kit runs on the headless harness and reports its menu rows
	// to `rows`, which Frame() empties first, so a test sees just the rows of its last frame. Row
	// ids are whole labels, icon included.
	class FsuiDialogs : public testing::Test
	{
	protected:
		void SetUp() override
		{
			// A fixed theme settles the colours, which DrawnFraction later uses to tell the bar's
			// vertices apart.
			SetTheme("Dark");
			SetMenuRowRecorder(&rows);
		}
		void TearDown() override
		{
			// The kit holds a pointer to a member of this fixture, so it is taken back before the
			// fixture is destroyed.
			SetMenuRowRecorder(nullptr);
			// Every dialog and the footer go with the kit's state.
			Shutdown(true);
		}
		// One frame of a screen without windows of its own, as the interface's frame runs the kit.
		void Frame(float dt = 1.0f / 60.0f)
		{
			// Only the recorded rows are emptied. A press queued by rows.Press() has to survive
			// this, because Press() queues it just before calling Frame().
			rows.rows.clear();
			h.Frame(
				[]
				{
					BeginLayout();
					EndLayout();
					ResetCloseMenuIfNeeded();
				},
				dt);
		}
		void Press(const std::string& id)
		{
			rows.Press(id);
			Frame();
		}
		// Press and release fall into separate frames so that the kit sees both edges. A dialog
		// that acts on the release does so in the second frame.
		void TapKey(Key key)
		{
			Harness::Key(key, true);
			Frame();
			Harness::Key(key, false);
			Frame();
		}
		// The footer strip as the last frame drew it, and as a screen draws it with `text` alone.
		static std::vector<std::tuple<float, float, ImU32>> DrawnFooter()
		{
			// Positions and colours are compared in drawing order. Texture coordinates are left
			// out, so equality means the same glyph quads in the same places and colours.
			std::vector<std::tuple<float, float, ImU32>> drawn;
			for (const ImDrawVert& v : ImGui::GetForegroundDrawList()->VtxBuffer)
				drawn.emplace_back(v.pos.x, v.pos.y, v.col);
			return drawn;
		}
		// Runs a real frame and replaces the foreground geometry, so a caller that wants the
		// dialog's own footer takes DrawnFooter() first. It goes to the harness directly, so the
		// recorder is not emptied and this frame's rows add to those already there.
		std::vector<std::tuple<float, float, ImU32>> FooterOf(void (*help)(SmallStringBase&))
		{
			SmallStackString<256> text;
			help(text);
			// Cleared on both sides of the frame: an earlier text must not be drawn along with
			// this one, and this one must not stay for the test's next frame.
			ClearFooterText(true);
			h.Frame(
				[&]
				{
					BeginLayout();
					SetFullscreenFooterText(text.view());
					EndLayout();
				});
			ClearFooterText(true);
			return DrawnFooter();
		}
		// Null when the last frame drew no such row. Look the row up again after each frame, since
		// Frame() empties the records it is found in.
		const MenuRowRecord* Row(const std::string& id) const { return fsui_test::FindRow(rows, id); }

		Harness h;
		MenuRowRecorder rows;
	};

	using Report = std::tuple<s32, std::string, bool>;

	TEST_F(FsuiDialogs, ACheckableChoiceReportsEveryToggleAndEscapeClosesItOnce)
	{
		std::vector<Report> reports;
		// The callback's arguments become a Report: the option's position, its label without the
		// box icon, and its new state.
		OpenChoiceDialog("Pick", true, {{"A", false}, {"B", false}, {"C", true}},
			[&](s32 i, const std::string& label, bool checked) { reports.emplace_back(i, label, checked); });
		Frame();
		ASSERT_NE(Row("\uF0C8 B"), nullptr) << "unchecked options show the empty box";
		ASSERT_NE(Row("\uF14A C"), nullptr);
		EXPECT_NE(ImGui::FindWindowByName("Pick##choice_dialog"), nullptr);
		const auto footer = DrawnFooter();
		EXPECT_FALSE(footer.empty());
		EXPECT_EQ(footer, FooterOf(&GetChoiceDialogHelpText)) << "the help text was the frame's footer";

		Press("\uF0C8 B");
		// The first press turned the box icon from F0C8 to F14A and so changed the row's id. The
		// second press has to name the checked form.
		Press("\uF14A B");
		Press("\uF14A C");
		EXPECT_TRUE(IsChoiceDialogOpen());
		EXPECT_EQ(reports, (std::vector<Report>{{1, "B", true}, {1, "B", false}, {2, "C", false}}));
		// The dialog's own list follows the toggles: C was opened checked and its single press
		// cleared it.
		EXPECT_FALSE(GetChoiceDialogForTest()->options[2].second);

		// Escape closes on its release, reporting no choice once.
		TapKey(Key::Escape);
		// One more frame after the release gives a second report the chance to show up. Three
		// toggles and one cancel make the four reports expected below.
		Frame();
		EXPECT_FALSE(IsChoiceDialogOpen());
		ASSERT_EQ(reports.size(), 4u);
		// A cancel is index -1 with an empty label, which no real option can be mistaken for.
		EXPECT_EQ(reports.back(), Report(-1, "", false));
		EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr) << "no modal is left behind to block the screens";
	}

	TEST_F(FsuiDialogs, ASingleChoiceMarksOnlyThePressedOptionAndTheCallbackMayCloseIt)
	{
		std::vector<Report> reports;
		OpenChoiceDialog("One", false, {{"A", true}, {"B", false}, {"C", false}},
			[&](s32 i, const std::string& label, bool checked)
			{
				reports.emplace_back(i, label, checked);
				CloseChoiceDialog();
			});
		Frame();
		ASSERT_NE(Row("A"), nullptr);
		// A single choice marks its option in the row's value, not in its title, so the ids here
		// are the bare labels.
		EXPECT_TRUE(Row("A")->active);
		EXPECT_EQ(Row("A")->value, "\uF00C");
		EXPECT_EQ(Row("B")->value, "");
		rows.Press("B");
		Frame();
		EXPECT_EQ(reports, (std::vector<Report>{{1, "B", true}}));
		EXPECT_FALSE(IsChoiceDialogOpen());
		// The dialog's state is gone at once, but ImGui's popup stack only catches up while frames
		// run.
		Frame();
		Frame();
		EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr) << "closed by its callback, the popup goes too";

		// The marks themselves, with the dialog left open.
		OpenChoiceDialog("One", false, {{"A", true}, {"B", false}, {"C", false}}, [](s32, const std::string&, bool) {});
		Frame();
		Press("C");
		// The empty callback left the dialog open, so its list can still be read. Pressing C
		// cleared the mark on A, which the caller had set.
		const ChoiceDialogOptions options = GetChoiceDialogForTest()->options;
		EXPECT_EQ(options, (ChoiceDialogOptions{{"A", false}, {"B", false}, {"C", true}}));
	}

	TEST_F(FsuiDialogs, ALongChoiceListIsCappedInHeightAndScrolls)
	{
		// All pixel sizes below are for a layout scale of 1.5, so the scales are recomputed after
		// the new display size and before the first frame.
		h.SetDisplaySize(1920, 1080);
		UpdateLayoutScale();
		UpdateFontScale();
		ChoiceDialogOptions options;
		for (int i = 0; i < 20; i++)
			options.emplace_back("Option " + std::to_string(i), false);
		// By the row height used at the end of this test, 39 + 2 * 15 = 69 pixels, twenty options
		// need 1380 pixels. That is well over the cap of 480 * 1.5 = 720.
		OpenChoiceDialog("Many", false, options, [](s32, const std::string&, bool) {});
		Frame();
		// ImGui works out ScrollMax from the content measured in the previous frame, so one frame
		// is not enough to see it.
		Frame();
		ImGuiWindow* window = ImGui::FindWindowByName("Many##choice_dialog");
		ASSERT_NE(window, nullptr);
		EXPECT_EQ(window->Size.y, std::ceil(480.0f * 1.5f));
		EXPECT_EQ(window->Size.x, 900.0f);
		EXPECT_GT(window->ScrollMax.y, 0.0f);
		// Centred above the footer's strip.
		EXPECT_NEAR(window->Pos.y + window->Size.y / 2.0f, (1080.0f - 51.0f) / 2.0f, 0.5f);
		// Half of the 1920 pixel width. The vertical centre above leaves out the 51 pixel footer:
		// (1080 - 51) / 2 = 514.5.
		EXPECT_NEAR(window->Pos.x + window->Size.x / 2.0f, 960.0f, 0.5f);

		// Three options need less than the cap.
		OpenChoiceDialog("Few", false, {{"A", false}, {"B", false}, {"C", false}}, [](s32, const std::string&, bool) {});
		Frame();
		window = ImGui::FindWindowByName("Few##choice_dialog");
		ASSERT_NE(window, nullptr);
		// Three rows take 3 * 69 = 207 pixels and the paddings another 30 + 60, so the height is
		// 297 plus the size of the large font, below the cap of 720.
		EXPECT_EQ(window->Size.y, 3.0f * (39.0f + 2.0f * 15.0f) + g_large_font.second + 2.0f * 15.0f + 2.0f * 30.0f);
	}

	// Types characters into the focused field, one frame.
	void Type(Harness&, const std::u32string& chars)
	{
		// The characters wait in ImGui's input queue until the next frame begins, so the caller
		// runs a Frame() before it reads the field.
		for (char32_t c : chars)
			ImGui::GetIO().AddInputCharacter(static_cast<unsigned int>(c));
	}

	TEST_F(FsuiDialogs, InputFiltersKeepTheirCharactersAndOKNeedsText)
	{
		const struct
		{
			InputFilterType filter;
			const char* expected;
		} cases[] = {
			{InputFilterType::Numeric, "12"}, {InputFilterType::IPAddress, "12."}, {InputFilterType::None, "1a2.\u00E9"}};
		// Each filter is given the same typed text, 1a2.é. Numeric drops the letters and the dot,
		// IPAddress keeps the dot as well as the digits, and None lets even the non-ASCII letter
		// through.
		for (const auto& c : cases)
		{
			SCOPED_TRACE(static_cast<int>(c.filter));
			OpenInputStringDialog(
				"Value", "Enter it", "", "\uF00C OK", [](std::string) {}, "", c.filter);
			Frame();
			ASSERT_NE(Row("\uF00C OK"), nullptr);
			EXPECT_FALSE(Row("\uF00C OK")->enabled) << "no text yet";
			// Typed characters reach only an active text field, so the dialog gets one more frame
			// to activate its own before anything is typed.
			Frame();
			Type(h, U"1a2.\u00E9");
			Frame();
			EXPECT_EQ(GetInputDialogForTest()->text, c.expected);
			EXPECT_TRUE(Row("\uF00C OK")->enabled);
			// The cases share one title, so the last dialog is closed and given a frame to go
			// before the next one opens.
			CloseInputDialog();
			Frame();
		}
	}

	TEST_F(FsuiDialogs, InputHandsItsTextOverOnlyAfterClosingAndEscapeLeavesItOpen)
	{
		std::optional<std::string> received;
		// Starts as true, so that a callback that never ran cannot pass for one that ran after the
		// closing.
		bool open_during_callback = true;
		OpenInputStringDialog(
			"Name", "Give a name", "Name:", "\uF00C OK",
			[&](std::string text)
			{
				received = std::move(text);
				open_during_callback = IsInputDialogOpen();
				// Opening another dialog from inside the callback shows that the closing is
				// finished by then and does not sweep away what the callback opened.
				OpenInfoMessageDialog("Done", "Named.", {}, "OK");
			},
			"disc");
		Frame();
		EXPECT_TRUE(IsInputDialogOpen());
		const auto footer = DrawnFooter();
		EXPECT_FALSE(footer.empty());
		EXPECT_EQ(footer, FooterOf(&GetInputDialogHelpText));

		TapKey(Key::Escape);
		// A frame more than the tap needs, so that a delayed close would show as well.
		Frame();
		EXPECT_TRUE(IsInputDialogOpen()) << "Escape does not close the input dialog";

		// The dialog was opened with the text "disc", so OK is enabled without any typing.
		Press("\uF00C OK");
		ASSERT_TRUE(received);
		EXPECT_EQ(*received, "disc");
		EXPECT_FALSE(open_during_callback);
		EXPECT_FALSE(IsInputDialogOpen());
		EXPECT_TRUE(IsMessageDialogOpen()) << "the callback opened another dialog";

		// Cancel closes without calling back.
		received.reset();
		// The message dialog opened by the first callback is still open while this one is shown
		// and cancelled.
		OpenInputStringDialog(
			"Name", "Give a name", "", "\uF00C OK", [&](std::string text) { received = std::move(text); }, "x");
		Frame();
		Press("\uF00D Cancel");
		EXPECT_FALSE(IsInputDialogOpen());
		EXPECT_FALSE(received);
	}

	TEST_F(FsuiDialogs, MessageDialogsFocusTheirDefaultAndAnswerByButton)
	{
		std::vector<bool> answers;
		OpenConfirmMessageDialog(
			"Delete?", "Really?", [&](bool yes) { answers.push_back(yes); }, false, "Yes", "No");
		Frame();
		// ImGui applies a window's first focus at the start of the next frame, so NavId is read
		// after two frames.
		Frame();
		ImGuiWindow* window = ImGui::FindWindowByName("Delete?");
		ASSERT_NE(window, nullptr);
		// The id is the label hashed with the window's own seed, so the check needs the button to
		// be submitted at the window's top level.
		EXPECT_EQ(GImGui->NavId, window->GetID("No")) << "default_yes false focuses the second button";
		EXPECT_TRUE(window->HasCloseButton);
		TapKey(Key::Escape);
		EXPECT_TRUE(IsMessageDialogOpen()) << "Escape does not answer";

		Press("Yes");
		EXPECT_EQ(answers, std::vector<bool>{true});
		EXPECT_FALSE(IsMessageDialogOpen());

		// The same title brings back the same ImGui window. The focus must follow the new
		// default_yes and not the "No" that was focused before.
		OpenConfirmMessageDialog(
			"Delete?", "Really?", [&](bool yes) { answers.push_back(yes); }, true, "Yes", "No");
		Frame();
		Frame();
		window = ImGui::FindWindowByName("Delete?");
		EXPECT_EQ(GImGui->NavId, window->GetID("Yes"));
		Press("No");
		EXPECT_EQ(answers, (std::vector<bool>{true, false}));

		// The close button of the title bar answers false.
		OpenConfirmMessageDialog(
			"Delete?", "Really?", [&](bool yes) { answers.push_back(yes); }, true, "Yes", "No");
		Frame();
		Frame();
		window = ImGui::FindWindowByName("Delete?");
		const ImRect title = window->TitleBarRect();
		// The button is a square of the font's size at the right end of the title bar, inside the
		// frame padding. With a padding of 10 and a font size of 30 its centre lies 10 + 15 = 25
		// pixels left of the bar's right edge.
		const float button = GImGui->FontSize;
		const ImVec2 close(title.Max.x - ImGui::GetStyle().FramePadding.x - button * 0.5f, title.GetCenter().y);
		// Move, press and release each get a frame: the button has to be hovered before it is
		// pressed, and it acts when the mouse is let go over it.
		Harness::MoveMouse(close.x, close.y);
		Frame();
		Harness::MouseButton(0, true);
		Frame();
		Harness::MouseButton(0, false);
		Frame();
		EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
		EXPECT_FALSE(IsMessageDialogOpen());

		// An untitled information dialog: no title bar, no close button; its one button calls back.
		int infos = 0;
		OpenInfoMessageDialog(
			"", "Saved.", [&] { infos++; }, "OK");
		Frame();
		// With an empty title the window goes by this fixed name instead.
		window = ImGui::FindWindowByName("##messagedialog");
		ASSERT_NE(window, nullptr);
		EXPECT_TRUE(window->Flags & ImGuiWindowFlags_NoTitleBar);
		EXPECT_FALSE(window->HasCloseButton);
		Press("OK");
		EXPECT_EQ(infos, 1);
		EXPECT_FALSE(IsMessageDialogOpen());
	}

	// The fraction the progress bar shows: its fill's width over the bar's.
	std::optional<float> DrawnFraction(const char* window_name)
	{
		// Null means that the window was not drawn in the last frame; zero means that it was drawn
		// without any fill. Callers rely on the difference to tell a waiting dialog from an empty
		// bar.
		ImGuiWindow* window = ImGui::FindWindowByName(window_name);
		if (!window || !window->Active)
			return std::nullopt;
		// Vertices are picked by exact colour, so anything else in the window drawn in one of
		// these two colours would widen its rectangle and spoil the fraction.
		const ImU32 fill = ImGui::ColorConvertFloat4ToU32(UISecondaryColor);
		const ImU32 frame = ImGui::GetColorU32(ImGuiCol_FrameBg);
		// Both rectangles start inside out, with the minimum above the maximum, so that the first
		// vertex added sets all four sides.
		ImRect fill_rect(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX), bar_rect = fill_rect;
		bool filled = false;
		for (const ImDrawVert& v : window->DrawList->VtxBuffer)
		{
			if (v.col == fill)
				fill_rect.Add(v.pos), filled = true;
			else if (v.col == frame)
				bar_rect.Add(v.pos);
		}
		if (!filled)
			return 0.0f;
		return fill_rect.GetWidth() / bar_rect.GetWidth();
	}

	TEST_F(FsuiDialogs, OnlyTheFirstProgressDialogIsDrawnAndAnEmptyRangeSweeps)
	{
		// Anti-aliased fills pull the solid vertices half a pixel inwards and add a transparent
		// fringe, which would skew widths measured from vertices.
		ImGui::GetStyle().AntiAliasedFill = false;
		OpenProgressDialog("first", "Copying", 0, 100, 25);
		OpenProgressDialog("second", "Waiting", 0, 0, 0);
		// The window's name carries the hash of the dialog's identifier, so two dialogs with the
		// same message still have separate windows.
		const std::string first = "##progress_dialog_" + std::to_string(ImHashStr("first"));
		const std::string second = "##progress_dialog_" + std::to_string(ImHashStr("second"));
		Frame();
		Frame();
		std::optional<float> f = DrawnFraction(first.c_str());
		ASSERT_TRUE(f);
		EXPECT_NEAR(*f, 0.25f, 0.01f);
		// The second dialog is open but waits its turn: its window is not drawn until the first is
		// closed.
		EXPECT_FALSE(DrawnFraction(second.c_str()));

		UpdateProgressDialog("first", "Copying", 0, 100, 75);
		Frame();
		EXPECT_NEAR(*DrawnFraction(first.c_str()), 0.75f, 0.01f);

		CloseProgressDialog("first");
		Frame();
		// The empty range fills over two seconds and starts again.
		for (const double at : {0.5, 1.5, 2.25})
		{
			// The step takes ImGui's clock to `at` seconds past the start of the next even
			// two-second period. From 0.1 with `at` 0.5 the step is 2.4 and the clock reads 2.5,
			// which is a quarter of the sweep. The added 2.0 keeps the step positive.
			const double now = ImGui::GetTime();
			Frame(static_cast<float>(at + std::floor(now / 2.0) * 2.0 + 2.0 - now));
			f = DrawnFraction(second.c_str());
			ASSERT_TRUE(f) << at;
			EXPECT_NEAR(*f, std::fmod(at, 2.0) / 2.0, 0.02) << at;
		}
		EXPECT_FALSE(DrawnFraction(first.c_str()));
		CloseProgressDialog("second");
		Frame();
		EXPECT_TRUE(GetProgressDialogsForTest().empty());
		EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr);
	}

	// A worker updates its dialog while frames draw it.
	TEST_F(FsuiDialogs, ProgressUpdatesFromAnotherThread)
	{
		OpenProgressDialog("job", "Working", 0, 1000, 0);
		std::atomic<bool> done{false};
		std::thread worker(
			[&]
			{
				for (int i = 0; i <= 1000; i++)
					UpdateProgressDialog("job", "Working " + std::to_string(i), 0, 1000, i);
				done = true;
			});
		// The deadline bounds only the drawing; the join below still waits for the worker to
		// finish.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (!done && std::chrono::steady_clock::now() < deadline)
			Frame();
		// Joined before the assertion, because a failed ASSERT returns from the test and
		// destroying a joinable thread ends the program. After the join no update is under way, so
		// the last one must be what is stored.
		worker.join();
		ASSERT_TRUE(done);
		const std::vector<ProgressDialogData> dialogs = GetProgressDialogsForTest();
		ASSERT_EQ(dialogs.size(), 1u);
		EXPECT_EQ(dialogs[0].value, 1000);
		EXPECT_EQ(dialogs[0].message, "Working 1000");
		CloseProgressDialog("job");
		Frame();
	}

	TEST(FsuiDialogsDeath, UnknownProgressIdentifiersStopTheProgram)
	{
		// This style starts the test binary anew for each expected death. The child runs this test
		// from its beginning, so it opens "known" itself before it reaches the fatal call.
		GTEST_FLAG_SET(death_test_style, "threadsafe");
		OpenProgressDialog("known", "x", 0, 1, 0);
		EXPECT_DEATH(UpdateProgressDialog("unknown", "x", 0, 1, 1), "Updating unknown progress entry.");
		EXPECT_DEATH(CloseProgressDialog("unknown"), "Closing unknown progress entry.");
		// The deaths above happened in child processes, so the dialog is still open here. Once
		// closed, its identifier is as unknown as one never used.
		CloseProgressDialog("known");
		EXPECT_DEATH(CloseProgressDialog("known"), "Closing unknown progress entry.");
	}

	// The kit's stop with its state cleared closes every dialog without calling back.
	TEST_F(FsuiDialogs, ShutdownClearsEveryDialog)
	{
		int calls = 0;
		OpenChoiceDialog("c", false, {{"A", false}}, [&](s32, const std::string&, bool) { calls++; });
		OpenInputStringDialog("i", "m", "", "OK", [&](std::string) { calls++; });
		OpenConfirmMessageDialog(
			"m", "m", [&](bool) { calls++; }, true, "Yes", "No");
		OpenProgressDialog("p", "m", 0, 1, 0);
		// TearDown stops the kit once more, so a stop has to bear being repeated.
		Shutdown(true);
		EXPECT_FALSE(IsChoiceDialogOpen());
		EXPECT_FALSE(IsInputDialogOpen());
		EXPECT_FALSE(IsMessageDialogOpen());
		EXPECT_TRUE(GetProgressDialogsForTest().empty());
		EXPECT_EQ(calls, 0);
		SetFont(ImGui::GetIO().Fonts->Fonts[0]);
	}
} // namespace

#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace
{
	namespace fs = std::filesystem;

	// A folder of discs: files b.iso, A.iso and notes.txt, folders zeta and Alpha.
	class FsuiFileSelector : public FsuiDialogs
	{
	protected:
		// The base fixture comes first, as it sets the theme and the recorder. The names are then
		// created out of order, so a sorted listing cannot come from the order of creation.
		void SetUp() override
		{
			FsuiDialogs::SetUp();
			// Symbolic links in the temporary path are resolved, so that `root` can be compared
			// with the parent paths the selector works out.
			root = fs::canonical(m_dir.path()).string();
			for (const char* file : {"b.iso", "A.iso", "notes.txt"})
				std::ofstream(fs::path(root) / file) << "x";
			for (const char* folder : {"zeta", "Alpha"})
				fs::create_directory(fs::path(root) / folder);
		}
		// May be called again while a selector is open: the new one takes its place. `chosen` is
		// not emptied in between and keeps collecting over the whole test.
		void Open(bool select_directory, FileSelectorFilters filters, std::string start)
		{
			OpenFileSelector(
				"\uF07C Choose", select_directory, [this](const std::string& path) { chosen.push_back(path); },
				std::move(filters), std::move(start));
		}
		// Reads the selector's list rather than the drawn rows, so it needs no frame after Open().
		static std::vector<std::string> Names()
		{
			std::vector<std::string> names;
			for (const FileSelectorItem& item : GetFileSelectorItemsForTest())
				names.push_back(item.display_name);
			return names;
		}

		quorel::testing::TempDir m_dir;
		std::string root;
		std::vector<std::string> chosen;
	};

	TEST_F(FsuiFileSelector, ListsFoldersFirstThenMatchingFilesByTheirBytes)
	{
		Open(false, {"*.iso"}, root + "///");
		EXPECT_TRUE(IsFileSelectorOpen());
		EXPECT_EQ(GetFileSelectorDirectoryForTest(), root) << "trailing slashes dropped";
		EXPECT_EQ(Names(),
			(std::vector<std::string>{
				"\uF07C <Parent Directory>", "\uF07B Alpha", "\uF07B zeta", "\uF15B A.iso", "\uF15B b.iso"}));
		const std::vector<FileSelectorItem> items = GetFileSelectorItemsForTest();
		// The order of the list fixes these indices: the parent entry at 0, the two folders at 1
		// and 2, the files from 3 on.
		EXPECT_EQ(items[0].full_path, fs::path(root).parent_path().string());
		EXPECT_EQ(items[3].full_path, root + "/A.iso");
		EXPECT_TRUE(items[3].is_file);
		EXPECT_FALSE(items[1].is_file);

		// A file is listed when one of the filters matches it, and the order is still that of the
		// names, not of the filters. Folders pass whatever the filters are.
		const struct
		{
			FileSelectorFilters filters;
			std::vector<std::string> files;
		} cases[] = {
			{{"*.ISO"}, {}}, // letters match in case only
			{{}, {}},        // no filter: folders only
			{{"*.txt", "A*"}, {"\uF15B A.iso", "\uF15B notes.txt"}},
			{{"?.iso"}, {"\uF15B A.iso", "\uF15B b.iso"}},
		};
		for (const auto& c : cases)
		{
			Open(false, c.filters, root);
			std::vector<std::string> expected = {"\uF07C <Parent Directory>", "\uF07B Alpha", "\uF07B zeta"};
			expected.insert(expected.end(), c.files.begin(), c.files.end());
			EXPECT_EQ(Names(), expected);
		}

		// Hidden names are listed when a filter takes them; "." and ".." never are.
		std::ofstream(fs::path(root) / ".config") << "x";
		fs::create_directory(fs::path(root) / ".cache");
		Open(false, {"*"}, root);
		// Names compare by byte value within folders and within files, so the dot (46) comes
		// before "A" (65), and capitals come before small letters.
		EXPECT_EQ(Names(),
			(std::vector<std::string>{"\uF07C <Parent Directory>", "\uF07B .cache", "\uF07B Alpha", "\uF07B zeta",
				"\uF15B .config", "\uF15B A.iso", "\uF15B b.iso", "\uF15B notes.txt"}));
	}

	// "." and ".." in a start folder are walked out, so that the parent entry leads up.
	TEST_F(FsuiFileSelector, DotComponentsOfAStartFolderAreResolved)
	{
		const std::string parent = fs::path(root).parent_path().string();
		// In the second case zeta is entered and left again, which gives root/Alpha. Taken as mere
		// text, the parent of root/zeta/.. would be root/zeta, a step down instead of up. At "/"
		// there is nowhere further to go, and its parent entry has an empty path, which stands for
		// the list of roots.
		const struct
		{
			std::string start;
			std::string shown;
			std::string parent_entry;
		} cases[] = {
			{root + "/zeta/..", root, parent},
			{root + "/zeta/../Alpha/", root + "/Alpha", root},
			{root + "/./zeta", root + "/zeta", root},
			{"/..", "/", ""},
			{"/../..", "/", ""},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.start);
			Open(false, {"*.iso"}, c.start);
			EXPECT_EQ(GetFileSelectorDirectoryForTest(), c.shown);
			const std::vector<FileSelectorItem> items = GetFileSelectorItemsForTest();
			ASSERT_FALSE(items.empty());
			EXPECT_EQ(items[0].full_path, c.parent_entry);
		}
	}

	TEST_F(FsuiFileSelector, ParentEntriesLeadUpToTheRootAndThenToTheRoots)
	{
		Open(false, {"*.iso"}, root);
		Frame();
		fs::path expected = root;
		// The bound only keeps a parent entry that leads nowhere from looping for ever.
		for (int steps = 0; steps < 64 && !GetFileSelectorDirectoryForTest().empty(); steps++)
		{
			// The parent of "/" is "/" itself, so on the step that leaves it for the list of roots
			// `expected` does not move and still reads "/" after the loop.
			expected = expected.parent_path();
			Press("\uF07C <Parent Directory>");
			if (GetFileSelectorDirectoryForTest().empty())
				break;
			EXPECT_EQ(GetFileSelectorDirectoryForTest(), expected.string());
		}
		EXPECT_EQ(expected, fs::path("/")) << "the last directory before the roots is /";
		EXPECT_EQ(GetFileSelectorDirectoryForTest(), "");
		std::vector<std::string> roots;
		for (const std::string& r : FileSystem::GetRootDirectoryList())
			roots.push_back("\uF07B " + r);
		EXPECT_EQ(Names(), roots);
		Frame();
		EXPECT_FALSE(Row("\uF07C <Parent Directory>")) << "the roots have no parent";

		// Down again from "/": the paths below it have one slash.
		Press("\uF07B /");
		EXPECT_EQ(GetFileSelectorDirectoryForTest(), "/");
		const std::vector<FileSelectorItem> items = GetFileSelectorItemsForTest();
		// The first entry is the parent, so at least one real entry is needed for the check of the
		// path below.
		ASSERT_GT(items.size(), 1u);
		EXPECT_EQ(items[1].full_path.rfind("//", 0), std::string::npos) << items[1].full_path;
		EXPECT_TRUE(chosen.empty());
	}

	TEST_F(FsuiFileSelector, OutcomesOfFilesFoldersTheParentKeyAndEscape)
	{
		Open(false, {"*.iso"}, root);
		Frame();
		EXPECT_EQ(DrawnFooter(), FooterOf(&GetFileSelectorHelpText)) << "the selector's help is the footer";
		// FooterOf ran a frame that did not empty the recorder. This one leaves only the rows of a
		// plain frame for the checks below.
		Frame();
		ASSERT_NE(Row("\uF07C " + root), nullptr) << "the header names the folder";
		// The row that names the folder is a heading: it is drawn disabled, with the same icon as
		// the parent entry.
		EXPECT_FALSE(Row("\uF07C " + root)->enabled);
		EXPECT_FALSE(Row("\uF65E <Use This Directory>"));

		// A file is handed back and the selector stays; a folder is entered.
		Press("\uF15B b.iso");
		EXPECT_EQ(chosen, std::vector<std::string>{root + "/b.iso"});
		EXPECT_TRUE(IsFileSelectorOpen());
		EXPECT_EQ(GetQueuedFocusResetType(), FocusResetType::ContentChanged);
		Press("\uF07B zeta");
		EXPECT_EQ(GetFileSelectorDirectoryForTest(), root + "/zeta");
		EXPECT_EQ(chosen.size(), 1u);

		// Backspace and the pad's north face go up.
		TapKey(Key::Backspace);
		EXPECT_EQ(GetFileSelectorDirectoryForTest(), root);
		Press("\uF07B zeta");
		Harness::Key(Key::GamepadFaceUp, true);
		Frame();
		Harness::Key(Key::GamepadFaceUp, false);
		Frame();
		EXPECT_EQ(GetFileSelectorDirectoryForTest(), root);

		// Escape hands back nothing, once, and closes.
		TapKey(Key::Escape);
		Frame();
		EXPECT_FALSE(IsFileSelectorOpen());
		// A cancel arrives as an empty path through the same callback as a choice, so a caller has
		// to check for it.
		EXPECT_EQ(chosen, (std::vector<std::string>{root + "/b.iso", ""}));
		EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr);
	}

	TEST_F(FsuiFileSelector, ADirectoryChooserHandsBackTheFolderAndAMissingStartIsTheWorkingDirectory)
	{
		Open(true, {}, root);
		Frame();
		// This row exists only when a directory is being chosen, and it hands back the folder
		// shown. The selector stays open afterwards: closing it is the callback's business.
		Press("\uF65E <Use This Directory>");
		EXPECT_EQ(chosen, std::vector<std::string>{root});
		EXPECT_TRUE(IsFileSelectorOpen());

		Open(true, {}, root + "/no/such/folder");
		EXPECT_EQ(GetFileSelectorDirectoryForTest(), FileSystem::GetWorkingDirectory());
		// An empty start is treated like a missing one. It does not open the list of roots,
		// although that list is what an empty directory means once the selector is open.
		Open(true, {}, "");
		EXPECT_EQ(GetFileSelectorDirectoryForTest(), FileSystem::GetWorkingDirectory());

		// Closed by its callback, the selector's popup goes too.
		OpenFileSelector(
			"Pick", false, [](const std::string&) { CloseFileSelector(); }, {"*.iso"}, root);
		// The callback closes the selector in the middle of the press that called it, so the kit
		// must be done with the selector's state by the time it calls back.
		Frame();
		Press("\uF15B A.iso");
		EXPECT_FALSE(IsFileSelectorOpen());
		Frame();
		EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr);
	}
} // namespace
