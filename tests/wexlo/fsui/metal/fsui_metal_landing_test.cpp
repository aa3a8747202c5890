// The landing window drawn through the Metal device at both display sizes: the theme's background, the
// heading bar in the primary colour, the footer strip and its height, an icon's tile, the highlight's
// slide to the next tile after a pad's "right", and the switch to the light theme between two frames.
#include "tests/wexlo/fsui/metal/FsuiMetalFixture.h"

namespace
{
	using namespace fsui_metal;
	using FullscreenUI::MainWindowType;

	class FsuiMetalLanding : public Fixture
	{
	protected:
		// The heading bar's height: the icon, its margins above and below, and a line.
		static float HeadingHeight() { return LS(26.0f) + 2.0f * LS(10.0f) + LS(2.0f); }

		// The highlight frame's fill as the draw list holds it.

		// Frames until the landing window shows with its icons loaded and its first tile focused.
		Shot Settle(DrawnFrame* drawn)
		{
			EXPECT_EQ(FullscreenUI::Internal::GetCurrentMainWindow(), MainWindowType::Landing);
			Shot shot;
			for (int i = 0; i < 6; i++)
				shot = Frame(1.0f / 60.0f, drawn);
			return shot;
		}

		// The highlight frame's left and right edges on a row inside its top padding, as drawn.
		std::pair<int, int> DrawnFrameSpan(const Shot& shot, const Box& frame)
		{
			const int y = static_cast<int>(frame.y0 + LS(15.0f));
			const int x = static_cast<int>((frame.x0 + frame.x1) / 2.0f);
			return shot.RunOnRow(y, x, ThemeRgb(ImGuiFullscreen::UIBackgroundColor));
		}
	};

	TEST_P(FsuiMetalLanding, BackgroundHeadingFooterAndIconsAreWhereTheThemeAndLayoutPutThem)
	{
		DrawnFrame drawn;
		const Shot shot = Settle(&drawn);
		const int w = static_cast<int>(shot.Width()), h = static_cast<int>(shot.Height());
		ASSERT_EQ(w, static_cast<int>(GetParam().first));
		ASSERT_EQ(h, static_cast<int>(GetParam().second));
		const float s = Scale();
		EXPECT_FLOAT_EQ(s, static_cast<float>(h) / 720.0f);
		const Rgb background = ThemeRgb(ImGuiFullscreen::UIBackgroundColor);
		const Rgb primary = ThemeRgb(ImGuiFullscreen::UIPrimaryColor);
		const int heading = static_cast<int>(HeadingHeight());
		const int footer = static_cast<int>(LS(34.0f));
		EXPECT_EQ(footer, static_cast<int>(std::ceil(34.0f * s)));

		// The background between the heading, the tiles and the footer.
		for (auto [x, y] : {std::pair{4, heading + 4}, std::pair{w - 5, heading + 4}, std::pair{4, h - footer - 5},
				 std::pair{w - 5, h - footer - 5}})
			ExpectColourAt(shot, x, y, background, 2, "background");

		// The heading bar in the primary colour, its lower edge where its window's draw list ends it.
		for (auto [x, y] : {std::pair{w / 2, 1}, std::pair{w / 2, heading - 2}})
			ExpectColourAt(shot, x, y, primary, 2, "heading bar");
		const Box heading_box = drawn.Bounds(U32(ImGuiFullscreen::UIPrimaryColor), "landing_heading");
		ASSERT_TRUE(heading_box.valid);
		const auto [heading_top, heading_bottom] = shot.RunOnColumn(w / 2, 1, background);
		ExpectEdge(shot, static_cast<float>(heading_top), 0.0f, "heading bar's upper edge", heading_box, primary, 0.0f);
		ExpectEdge(shot, static_cast<float>(heading_bottom), heading_box.y1, "heading bar's lower edge", heading_box, primary);
		EXPECT_FLOAT_EQ(heading_box.y1, HeadingHeight());

		// The footer strip: primary, ceil(34 s) high at the display's bottom, as its rectangle says.
		const Box strip = drawn.Bounds(U32(ImGuiFullscreen::UIPrimaryColor), "##Foreground");
		ASSERT_TRUE(strip.valid) << "no footer strip drawn";
		EXPECT_FLOAT_EQ(strip.y1 - strip.y0, static_cast<float>(footer));
		const auto [strip_top, strip_bottom] = shot.RunOnColumn(2, h - 1, background);
		ExpectEdge(
			shot, static_cast<float>(strip_bottom), static_cast<float>(h), "footer strip's lower edge", strip, primary, 0.0f);
		ExpectEdge(shot, static_cast<float>(strip_bottom - strip_top), static_cast<float>(footer), "footer strip's height", strip,
			primary, 0.0f);
		ExpectEdge(shot, static_cast<float>(strip_top), strip.y0, "footer strip's upper edge", strip, primary);
		ExpectColourAt(shot, 2, h - footer / 2, primary, 2, "footer strip");
		ExpectColourAt(shot, w / 3, h - 1, primary, 2, "footer strip");

		// The focused first tile: the highlight frame around it, as its draw list has it.
		const Box tile = FocusedItem("landing_window");
		ASSERT_TRUE(tile.valid) << "no tile focused";
		EXPECT_FLOAT_EQ(tile.Width(), LS(250.0f));
		EXPECT_FLOAT_EQ(tile.Height(), LS(320.0f));
		const Box frame = drawn.Bounds(HighlightFill(), "landing_window");
		ASSERT_TRUE(frame.valid) << "no highlight frame drawn";
		const auto [left, right] = DrawnFrameSpan(shot, frame);
		const Rgb highlight = RgbOf(HighlightFill());
		ExpectEdge(shot, static_cast<float>(left), tile.x0, "highlight frame's left edge", frame, highlight);
		ExpectEdge(shot, static_cast<float>(right), tile.x1, "highlight frame's right edge", frame, highlight);
		const auto [top, bottom] =
			shot.RunOnColumn(static_cast<int>(tile.x0 + LS(15.0f)), static_cast<int>(tile.y0 + LS(15.0f)), background);
		ExpectEdge(shot, static_cast<float>(top), tile.y0, "highlight frame's top edge", frame, highlight);
		ExpectEdge(shot, static_cast<float>(bottom), tile.y1, "highlight frame's bottom edge", frame, highlight);
		ExpectColourAt(shot, static_cast<int>(tile.x0 + LS(15.0f)), static_cast<int>(tile.y0 + LS(15.0f)),
			Blend(highlight, AlphaOf(HighlightFill()), background), 2, "highlight fill over the background");

		// The second tile's icon (not focused, over the plain background): opaque pixels inside its
		// square of ceil(150 s), none outside it.
		const float icon = LS(150.0f);
		const float pitch = LS(250.0f) + LS(30.0f);
		const Box icon_box{
			tile.x0 + pitch + LS(30.0f) + (LS(250.0f) - 2.0f * LS(30.0f) - icon) / 2.0f, tile.y0 + LS(30.0f), 0, 0, true};
		const Box inside{icon_box.x0, icon_box.y0, icon_box.x0 + icon, icon_box.y0 + icon, true};
		size_t opaque = 0, away = 0;
		for (int y = static_cast<int>(inside.y0); y < static_cast<int>(inside.y1); y++)
			for (int x = static_cast<int>(inside.x0); x < static_cast<int>(inside.x1); x++)
				opaque += !Near(shot.At(x, y), background, 8);
		// A band of four pixels around the square, a pixel clear of its edge.
		for (int y = static_cast<int>(inside.y0) - 5; y < static_cast<int>(inside.y1) + 5; y++)
			for (int x = static_cast<int>(inside.x0) - 5; x < static_cast<int>(inside.x1) + 5; x++)
			{
				const bool band = x < inside.x0 - 1 || x > inside.x1 || y < inside.y0 - 1 || y > inside.y1;
				if (band && !Near(shot.At(x, y), background, 2))
					away++;
			}
		EXPECT_GT(opaque, static_cast<size_t>(icon * icon / 10)) << "the icon's texture drew almost nothing";
		EXPECT_LT(opaque, static_cast<size_t>(icon * icon)) << "the icon's transparent parts are not transparent";
		EXPECT_EQ(away, 0u) << "pixels drawn around the icon's square";
		if (opaque <= static_cast<size_t>(icon * icon / 10) || opaque >= static_cast<size_t>(icon * icon) || away)
			WriteDifference(shot, inside, background, "icon");
	}

	// The pad's "right" moves the highlight to the next tile over 0.5 s; sampled at the first frame of
	// the slide, on its way, half way and at its end, the frame's edges lie where the draw lists put them.
	TEST_P(FsuiMetalLanding, TheHighlightSlidesToTheNextTileWhereTheDrawListsPutIt)
	{
		DrawnFrame drawn;
		Settle(&drawn);
		const Box first = FocusedItem("landing_window");
		ASSERT_TRUE(first.valid);
		const Box start_frame = drawn.Bounds(HighlightFill(), "landing_window");
		ASSERT_TRUE(start_frame.valid);

		ImGuiManager::ProcessGenericInputEvent(GenericInputBinding::DPadRight, InputLayout::Xbox, 1.0f, 0);
		Frame();
		ImGuiManager::ProcessGenericInputEvent(GenericInputBinding::DPadRight, InputLayout::Xbox, 0.0f, 0);

		// The frame in which the highlight leaves the first tile starts the slide.
		const float dt = 1.0f / 60.0f;
		Shot shot;
		Box frame = start_frame;
		int frames = 0;
		for (; frames < 10 && frame.x0 == start_frame.x0; frames++)
		{
			shot = Frame(dt, &drawn);
			frame = drawn.Bounds(HighlightFill(), "landing_window");
			ASSERT_TRUE(frame.valid);
		}
		ASSERT_NE(frame.x0, start_frame.x0) << "the highlight did not move";
		const Box next = FocusedItem("landing_window");
		ASSERT_TRUE(next.valid);
		EXPECT_FLOAT_EQ(next.x0 - first.x0, LS(250.0f) + LS(30.0f)) << "the focus went to the next tile";

		float last_x0 = start_frame.x0;
		const Rgb highlight = RgbOf(HighlightFill());
		// At 1/60 s a frame: the start, 6 frames on (0.1 s into the slide, the frame still between the
		// tiles), 15 on (0.25 s, the middle: the ease's added 0.05 has brought it within a pixel of the
		// tile, which it reaches 0.27 s in) and 30 on (0.5 s, the end).
		int sample = 0;
		for (const int advance : {0, 6, 9, 15})
		{
			sample += advance;
			SCOPED_TRACE(sample);
			for (int i = 0; i < advance; i++)
			{
				shot = Frame(dt, &drawn);
				frame = drawn.Bounds(HighlightFill(), "landing_window");
			}
			ASSERT_TRUE(frame.valid);
			const auto [left, right] = DrawnFrameSpan(shot, frame);
			// The draw list's fill lies half a pixel inside the frame's edges (its antialiased fringe).
			ExpectEdge(
				shot, static_cast<float>(left), std::round(frame.x0 - 0.5f), "sliding frame's left edge", frame, highlight);
			ExpectEdge(
				shot, static_cast<float>(right), std::round(frame.x1 + 0.5f), "sliding frame's right edge", frame, highlight);
			EXPECT_NEAR(frame.x1 - frame.x0, LS(250.0f) - 1.0f, 1.0f) << "the frame keeps the tile's width";
			if (sample <= 6)
			{
				EXPECT_GT(frame.x0, last_x0) << "the frame moves right";
				EXPECT_LT(frame.x0, next.x0) << "the frame is still on its way";
			}
			else if (sample < 30)
			{
				EXPECT_GE(frame.x0, last_x0) << "the frame moves right";
				EXPECT_LE(frame.x0, next.x0 + 0.5f) << "the frame does not pass the next tile";
			}
			else
			{
				EXPECT_NEAR(frame.x0, next.x0 + 0.5f, 0.5f) << "the slide ends on the next tile";
				ExpectEdge(shot, static_cast<float>(left), next.x0, "slide's end on the next tile", frame, highlight);
			}
			last_x0 = frame.x0;
		}
	}

	TEST_P(FsuiMetalLanding, SwitchingToTheLightThemeBetweenTwoFramesRecoloursBackgroundAndText)
	{
		DrawnFrame drawn;
		Shot shot = Settle(&drawn);
		const int heading = static_cast<int>(HeadingHeight());
		const Box tile = FocusedItem("landing_window");
		ASSERT_TRUE(tile.valid);
		// The second tile's title and description, below its icon, over the plain background.
		const float pitch = LS(250.0f) + LS(30.0f);
		const Box text_box{tile.x0 + pitch + LS(30.0f), tile.y0 + LS(30.0f) + LS(150.0f) + LS(5.0f), tile.x1 + pitch - LS(30.0f),
			tile.y1 - LS(5.0f), true};

		struct Seen
		{
			Rgb background, text;
			size_t text_pixels;
		};
		const auto look = [&](const Shot& s)
		{
			const Rgb text = ThemeRgb(ImGuiFullscreen::UIBackgroundTextColor);
			return Seen{s.At(4, heading + 4), text, s.CountNear(text_box, text, 2)};
		};
		const Seen dark = look(shot);
		ExpectColourAt(shot, 4, heading + 4, ThemeRgb(ImGuiFullscreen::UIBackgroundColor), 2, "dark background");
		ExpectShown(dark.text_pixels > 20u, shot, text_box, dark.text, "text of the dark theme's colour under the tile");

		OnGS([] { ImGuiFullscreen::SetTheme("Light"); });
		shot = Frame(1.0f / 60.0f, &drawn);
		const Seen light = look(shot);
		ASSERT_FALSE(Near(light.text, dark.text, 10)) << "the themes' text colours are alike";
		ASSERT_FALSE(Near(ThemeRgb(ImGuiFullscreen::UIBackgroundColor), dark.background, 10));
		ExpectColourAt(shot, 4, heading + 4, ThemeRgb(ImGuiFullscreen::UIBackgroundColor), 2, "light background");
		ExpectColourAt(shot, static_cast<int>(shot.Width()) - 5, static_cast<int>(shot.Height() - LS(34.0f)) - 5,
			ThemeRgb(ImGuiFullscreen::UIBackgroundColor), 2, "light background");
		ExpectShown(light.text_pixels > 20u, shot, text_box, light.text, "text of the light theme's colour under the tile");
		ExpectShown(
			shot.CountNear(text_box, dark.text, 2) == 0u, shot, text_box, dark.text, "no text left in the dark theme's colour");
		ExpectColourAt(
			shot, static_cast<int>(shot.Width()) / 2, 1, ThemeRgb(ImGuiFullscreen::UIPrimaryColor), 2, "light heading bar");
		OnGS([] { ImGuiFullscreen::SetTheme("Dark"); });
	}

	INSTANTIATE_TEST_SUITE_P(Displays, FsuiMetalLanding, testing::Values(std::pair{1280u, 720u}, std::pair{1920u, 1080u}),
		[](const testing::TestParamInfo<std::pair<u32, u32>>& info)
		{ return std::to_string(info.param.first) + "x" + std::to_string(info.param.second); });
} // namespace
