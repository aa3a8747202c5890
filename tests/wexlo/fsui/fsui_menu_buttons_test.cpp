// The kit's menu rows on a headless context with injected mouse, keyboard and pad input and an
// injected clock: presses inside and outside rows, disabled rows, rows grown by their summaries, the
// switches' knobs and track colours, the sliding highlight, the floating button's anchors, the
// navigation bar kept out of navigation, the horizontal menu's geometry, and the row recorder.
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "tests/support/build_paths.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <optional>

namespace
{
	using namespace ImGuiFullscreen;
	using fsui_test::Harness;
	using ImGuiAdapter::Key;

	constexpr float DT = 1.0f / 60.0f;

	// A full-screen window with a column of rows, drawn by `rows` inside the menu bracket.
	void Menu(const std::function<void()>& rows)
	{
		BeginLayout();
		BeginFullscreenWindow(ImVec2(0, 0), ImGui::GetIO().DisplaySize, "menu");
		BeginMenuButtons();
		rows();
		EndMenuButtons();
		EndFullscreenWindow();
		EndLayout();
	}

	// The bounds of the vertices of one colour in a window's draw list.
	std::optional<ImRect> BoundsOfColour(const char* window, ImU32 colour)
	{
		ImDrawList* dl = Harness::WindowDrawList(window);
		if (!dl)
			return std::nullopt;
		ImRect r(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
		bool any = false;
		for (const ImDrawVert& v : dl->VtxBuffer)
		{
			if (v.col != colour)
				continue;
			r.Add(v.pos);
			any = true;
		}
		return any ? std::optional<ImRect>(r) : std::nullopt;
	}

	// The hovered row's fill: the base style's button-hovered colour at 0.7 of its alpha.
	ImU32 HoverFill()
	{
		ImVec4 c = UIBackgroundHighlightColor;
		c.w *= 0.7f;
		return ImGui::ColorConvertFloat4ToU32(c);
	}

	class FsuiMenu : public testing::Test
	{
	protected:
		void SetUp() override
		{
			SetTheme("Light"); // dark texts, so the white knob stands apart
			ImGui::GetStyle().AntiAliasedFill = false;
			ImGui::GetStyle().AntiAliasedLines = false;
		}
		void TearDown() override { SetMenuRowRecorder(nullptr); }
		void Click(float x, float y, const std::function<void()>& rows)
		{
			Harness::MoveMouse(x, y);
			Harness::MouseButton(0, true);
			h.Frame([&] { Menu(rows); }, DT);
			Harness::MouseButton(0, false);
			h.Frame([&] { Menu(rows); }, DT);
		}
		Harness h;
	};

	TEST_F(FsuiMenu, ClicksPressRowsInsideTheirRectanglesOnly)
	{
		ImRect first, second;
		int pressed_first = 0, pressed_disabled = 0;
		auto rows = [&]
		{
			first = ImRect(ImGui::GetCursorScreenPos(), ImVec2());
			pressed_first += MenuButton("First", "its summary");
			first.Max = ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(), ImGui::GetCursorScreenPos().y);
			second.Min = ImGui::GetCursorScreenPos();
			pressed_disabled += MenuButton("Disabled", "", false);
			second.Max = ImVec2(first.Max.x, ImGui::GetCursorScreenPos().y);
		};
		h.Frame([&] { Menu(rows); });
		EXPECT_EQ(first.GetHeight(), 50.0f + 8.0f) << "ceil(50 s) and the frame padding";

		Click(20, first.Min.y + 10, rows);
		EXPECT_EQ(pressed_first, 1);
		Click(20, first.Max.y + 300, rows);
		EXPECT_EQ(pressed_first, 1) << "below every row";
		Click(20, second.Min.y + 5, rows);
		EXPECT_EQ(pressed_disabled, 0) << "a disabled row is not pressed";

		// A disabled row hovered draws no frame, and its title is in the disabled text colour.
		Harness::MoveMouse(20, second.Min.y + 5);
		h.Frame([&] { Menu(rows); });
		h.Frame([&] { Menu(rows); });
		EXPECT_FALSE(BoundsOfColour("menu", HoverFill()).has_value());
		const std::optional<ImRect> disabled_text = BoundsOfColour("menu", ImGui::GetColorU32(UIDisabledColor));
		ASSERT_TRUE(disabled_text.has_value());
		EXPECT_GE(disabled_text->Min.y, second.Min.y);
		// The first row hovered draws its frame at once.
		Harness::MoveMouse(20, first.Min.y + 5);
		h.Frame([&] { Menu(rows); });
		const std::optional<ImRect> frame = BoundsOfColour("menu", HoverFill());
		ASSERT_TRUE(frame.has_value());
		EXPECT_EQ(frame->Min.y, first.Min.y);
		EXPECT_EQ(frame->Max.y, first.Max.y);
	}

	TEST_F(FsuiMenu, ALongSummaryGrowsTheRowAndAnEmptyOneKeepsIt)
	{
		const std::string long_summary(2000, 'w');
		float empty_height = 0, long_height = 0;
		h.Frame(
			[&]
			{
				Menu(
					[&]
					{
						float y = ImGui::GetCursorPosY();
						MenuButton("Empty", "");
						empty_height = ImGui::GetCursorPosY() - y;
						y = ImGui::GetCursorPosY();
						MenuButton("Long", long_summary.c_str());
						long_height = ImGui::GetCursorPosY() - y;
					});
			});
		EXPECT_EQ(empty_height, 58.0f);
		EXPECT_GT(long_height, 100.0f);
	}

	TEST_F(FsuiMenu, ToggleKnobSlidesOverItsTimeAndTheTracksColour)
	{
		bool value = false;
		ImRect row;
		auto rows = [&]
		{
			row.Min = ImGui::GetCursorScreenPos();
			ToggleButton("Toggle", "", &value);
			row.Max = ImVec2(ImGui::GetWindowWidth(), ImGui::GetCursorScreenPos().y);
		};
		h.Frame([&] { Menu(rows); });
		const ImU32 white = IM_COL32(255, 255, 255, 255);
		const std::optional<ImRect> knob_off = BoundsOfColour("menu", white);
		ASSERT_TRUE(knob_off.has_value());
		const float track_right = row.Max.x - 24.0f; // the frame padding
		const float track_left = track_right - 50.0f;
		EXPECT_NEAR(knob_off->GetCenter().x, track_left + 12.5f, 0.6f) << "off: the knob at the left";
		const ImVec4 grey(140 / 255.0f, 140 / 255.0f, 140 / 255.0f, 1.0f);
		EXPECT_TRUE(BoundsOfColour("menu", ImGui::GetColorU32(grey)).has_value()) << "the off track";

		// Pressed on mouse down: the value flips on that frame; the knob follows the 0.08 s slide.
		Harness::MoveMouse(20, row.Min.y + 10);
		Harness::MouseButton(0, true);
		h.Frame([&] { Menu(rows); }, DT);
		EXPECT_TRUE(value);
		Harness::MouseButton(0, false);
		h.Frame([&] { Menu(rows); }, 0.04f);
		const std::optional<ImRect> knob_mid = BoundsOfColour("menu", white);
		ASSERT_TRUE(knob_mid.has_value());
		const float t = GImGui->LastActiveIdTimer / 0.08f;
		EXPECT_GT(t, 0.0f);
		EXPECT_LT(t, 1.0f);
		EXPECT_NEAR(knob_mid->GetCenter().x, track_left + 12.5f + 25.0f * t, 0.6f);
		h.Frame([&] { Menu(rows); }, 0.1f);
		EXPECT_NEAR(BoundsOfColour("menu", white)->GetCenter().x, track_left + 37.5f, 0.6f) << "on: at the right";
		EXPECT_TRUE(BoundsOfColour("menu", ImGui::GetColorU32(UISecondaryStrongColor)).has_value()) << "the on track";
	}

	TEST_F(FsuiMenu, ThreeWayToggleCyclesAndTheRecorderPressesByIdentifier)
	{
		std::optional<bool> value;
		MenuRowRecorder recorder;
		SetMenuRowRecorder(&recorder);
		auto rows = [&]
		{
			MenuButton("A##first", "summary a");
			ThreeWayToggleButton("Three", "", &value);
			MenuButtonWithValue("B", "", "val", false);
		};
		h.Frame([&] { Menu(rows); });
		ASSERT_EQ(recorder.rows.size(), 3u);
		EXPECT_EQ(recorder.rows[0].id, "A##first");
		EXPECT_EQ(recorder.rows[0].title, "A");
		EXPECT_EQ(recorder.rows[0].summary, "summary a");
		EXPECT_EQ(recorder.rows[1].value, "unset");
		EXPECT_EQ(recorder.rows[2].value, "val");
		EXPECT_FALSE(recorder.rows[2].enabled);
		EXPECT_TRUE(recorder.rows[0].enabled);

		std::vector<std::optional<bool>> seen;
		for (int i = 0; i < 3; i++)
		{
			recorder.rows.clear();
			recorder.Press("Three");
			EXPECT_FALSE(value == (i == 0 ? std::optional<bool>(true) : value) && i == 0 && value.has_value())
				<< "not before the frame";
			h.Frame([&] { Menu(rows); });
			ASSERT_EQ(recorder.rows.size(), 3u);
			EXPECT_TRUE(recorder.rows[1].pressed);
			EXPECT_FALSE(recorder.rows[0].pressed);
			seen.push_back(value);
		}
		EXPECT_EQ(seen[0], std::optional<bool>(true));
		EXPECT_EQ(seen[1], std::optional<bool>(false));
		EXPECT_EQ(seen[2], std::nullopt);
		recorder.rows.clear();
		h.Frame([&] { Menu(rows); });
		EXPECT_FALSE(recorder.rows[1].pressed) << "a press lands once";
		// A disabled row is not pressed by the recorder either.
		recorder.Press("B");
		recorder.rows.clear();
		h.Frame([&] { Menu(rows); });
		EXPECT_FALSE(recorder.rows[2].pressed);

		SetMenuRowRecorder(nullptr);
		recorder.rows.clear();
		h.Frame([&] { Menu(rows); });
		EXPECT_TRUE(recorder.rows.empty()) << "nothing recorded without a recorder";
	}

	// The highlight: on entering a menu it shows on the focused row at once; moving down it slides
	// by t = min(1 - 2^(-8 e / 0.5) + 0.05, 1) and is drawn once per frame.
	TEST_F(FsuiMenu, TheHighlightSlidesFromRowToRow)
	{
		std::vector<float> tops;
		auto rows = [&]
		{
			tops.clear();
			for (const char* name : {"one", "two", "three"})
			{
				tops.push_back(ImGui::GetCursorScreenPos().y);
				MenuButton(name, "");
			}
		};
		const ImU32 fill = HoverFill();
		auto frame_top = [&] { return BoundsOfColour("menu", fill); };

		QueueResetFocus(FocusResetType::WindowChanged);
		h.Frame(
			[&]
			{
				BeginLayout();
				BeginFullscreenWindow(ImVec2(0, 0), ImGui::GetIO().DisplaySize, "menu");
				ResetFocusHere();
				BeginMenuButtons();
				rows();
				EndMenuButtons();
				EndFullscreenWindow();
				EndLayout();
			});
		// Keyboard navigation puts the cursor on the first row.
		Harness::Key(Key::DownArrow, true);
		h.Frame([&] { Menu(rows); }, DT);
		Harness::Key(Key::DownArrow, false);
		for (int i = 0; i < 3; i++)
			h.Frame([&] { Menu(rows); }, DT);
		ASSERT_FALSE(GImGui->NavDisableHighlight);
		std::optional<ImRect> at = frame_top();
		ASSERT_TRUE(at.has_value());
		const float start = at->Min.y;
		const int row = start == tops[0] ? 0 : (start == tops[1] ? 1 : -1);
		ASSERT_GE(row, 0) << "the frame sits on a row without sliding there";
		ASSERT_LT(row, 2);

		Harness::Key(Key::DownArrow, true);
		h.Frame([&] { Menu(rows); }, DT);
		Harness::Key(Key::DownArrow, false);
		// The target was set in that frame; from here each frame advances by DT.
		const float target = tops[static_cast<size_t>(row + 1)];
		float elapsed = 0.0f;
		std::optional<ImRect> f = frame_top();
		ASSERT_TRUE(f.has_value());
		for (int i = 0; i < 40; i++)
		{
			elapsed = 0.0f;
			h.Frame([&] { Menu(rows); }, DT);
			f = frame_top();
			ASSERT_TRUE(f.has_value());
			if (f->Min.y == target)
				break;
		}
		EXPECT_EQ(f->Min.y, target) << "arrived within the half second";
		static_cast<void>(elapsed);

		// The slide itself, frame by frame, against the formula.
		Harness::Key(Key::UpArrow, true);
		h.Frame([&] { Menu(rows); }, DT);
		Harness::Key(Key::UpArrow, false);
		const float from = target;
		const float to = tops[static_cast<size_t>(row)];
		// The move lands in the next frame, whose rows retarget the highlight after it was drawn under
		// them: that frame still shows it where it was.
		h.Frame([&] { Menu(rows); }, DT);
		EXPECT_EQ(frame_top()->Min.y, from);
		float e = DT; // the retarget advanced it once
		for (int i = 0; i < 5; i++)
		{
			h.Frame([&] { Menu(rows); }, DT);
			e += DT;
			const float t = std::min(1.0f - std::exp2(-8.0f * e / 0.5f) + 0.05f, 1.0f);
			EXPECT_NEAR(frame_top()->Min.y, from + (to - from) * t, 0.01f) << "frame " << i;
		}
	}

	TEST_F(FsuiMenu, NavigationButtonsAreNeverReachedByNavigation)
	{
		auto draw = [&]
		{
			BeginLayout();
			BeginFullscreenWindow(ImVec2(0, 0), ImGui::GetIO().DisplaySize, "page");
			BeginNavBar();
			NavButton("Back", false);
			NavTab("Tab", true, true, 100.0f, 26.0f, UIPrimaryColor);
			RightAlignNavButtons(1);
			NavButton("Right", false, true, 26.0f);
			EndNavBar();
			ImGui::NewLine();
			BeginMenuButtons();
			MenuButton("row one", "");
			MenuButton("row two", "");
			EndMenuButtons();
			EndFullscreenWindow();
			EndLayout();
		};
		h.Frame(draw);
		const ImGuiID back = ImGui::FindWindowByName("page")->GetID("Back");
		const ImGuiID tab = ImGui::FindWindowByName("page")->GetID("Tab");
		for (Key key : {Key::DownArrow, Key::UpArrow, Key::UpArrow, Key::LeftArrow, Key::RightArrow, Key::UpArrow})
		{
			Harness::Key(key, true);
			h.Frame(draw);
			Harness::Key(key, false);
			h.Frame(draw);
			EXPECT_NE(GImGui->NavId, back);
			EXPECT_NE(GImGui->NavId, tab);
		}
		EXPECT_NE(GImGui->NavId, 0u) << "the rows are navigated";
	}

	TEST_F(FsuiMenu, FloatingButtonAnchorsAndTheHorizontalMenusGeometry)
	{
		h.Frame(
			[]
			{
				BeginLayout();
				BeginFullscreenWindow(ImVec2(0, 0), ImVec2(1280, 720), "float");
				struct Case
				{
					float anchor, x, expected_left; // for a 100-pixel-wide button
				} cases[] = {{1.0f, 10.0f, 1280 - 100 - 10}, {-1.0f, 300.0f, 200}, {-0.5f, 300.0f, 250},
					{0.5f, 10.0f, 640 - 50 - 10}, {0.0f, 30.0f, 30}, {0.25f, 30.0f, 30}};
				int i = 0;
				for (const Case& c : cases)
				{
					ImVec2 pos;
					FloatingButton(
						("b" + std::to_string(i++)).c_str(), c.x, 5.0f, 100.0f, 40.0f, c.anchor, 0.0f, true, g_large_font, &pos);
					EXPECT_EQ(pos.x, c.expected_left) << "anchor " << c.anchor;
				}
				ImVec2 pos;
				FloatingButton("v", 0.0f, 10.0f, 100.0f, 40.0f, 0.0f, 1.0f, true, g_large_font, &pos);
				EXPECT_EQ(pos.y, 720 - 40 - 10) << "vertical anchor 1";
				EndFullscreenWindow();

				ASSERT_TRUE(BeginHorizontalMenu("hmenu", ImVec2(0, 0), ImVec2(1280, 720), 3));
				EXPECT_EQ(ImGui::GetCursorPosX(), 235.0f);
				EXPECT_EQ(ImGui::GetCursorPosY(), 200.0f);
				EndHorizontalMenu();
				EndLayout();
			});

		// The navigation buttons end at the content edge.
		h.Frame(
			[]
			{
				BeginFullscreenWindow(ImVec2(0, 0), ImVec2(1280, 100), "nav", UIPrimaryColor, 0.0f, ImVec2(10.0f, 0.0f));
				BeginNavBar();
				RightAlignNavButtons(2, 26.0f, 26.0f);
				// Two buttons of 2 pad + border + spacing + 26 before the content edge, less one more pad.
				EXPECT_EQ(
					ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 2.0f * (32.0f + 1.0f + 1.0f + 26.0f) - 16.0f);
				NavButton("x", false, true, 26.0f);
				NavButton("y", false, true, 26.0f);
				const float end = ImGui::GetCurrentWindow()->DC.CursorPosPrevLine.x;
				EndNavBar();
				EXPECT_LE(end, ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) << "within the content edge";
				EndFullscreenWindow();
			});
	}

	// An SVG tile whose texture has another size than the tile (here the 64-pixel placeholder, for an
	// image that does not load) shows the tile's size of it, not the whole texture scaled.
	TEST_F(FsuiMenu, AnSvgTileCropsATextureOfAnotherSize)
	{
		EmuFolders::Resources = (quorel::testing::buildDir() / "lib" / "resources").string();
		g_gs_device = std::make_unique<GSDeviceCPU>();
		ASSERT_TRUE(Initialize("fullscreenui/placeholder.png"));
		ASSERT_EQ(GetPlaceholderTexture()->GetWidth(), 64);
		ImVec2 uv;
		h.Frame(
			[&]
			{
				BeginLayout();
				ASSERT_TRUE(BeginHorizontalMenu("tiles", ImVec2(0, 0), ImVec2(1280, 720), 1));
				ImDrawList* dl = ImGui::GetWindowDrawList();
				const int first = dl->VtxBuffer.Size;
				HorizontalMenuSvgItem("fullscreenui/no-such-icon.svg", "Title", "Description");
				for (int i = first; i < dl->VtxBuffer.Size; i++)
					uv.x = std::max(uv.x, dl->VtxBuffer[i].uv.x), uv.y = std::max(uv.y, dl->VtxBuffer[i].uv.y);
				EndHorizontalMenu();
				EndLayout();
			});
		EXPECT_FLOAT_EQ(uv.x, 150.0f / 64.0f);
		EXPECT_FLOAT_EQ(uv.y, 150.0f / 64.0f);
		Shutdown(true);
		g_gs_device.reset();
	}
} // namespace
