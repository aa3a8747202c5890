// The kit's foundation on a headless context: the layout scale and font sizes, the close-menu signal
// and focus resets, the pad's edges and button swap, columns and image centring, the glyph table, the
// theme table, and the kit's start and stop with its texture loader.
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "tests/common/log_capture.h"
#include "tests/support/build_paths.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/fsui/ImGuiFullscreen.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace
{
	using namespace ImGuiFullscreen;
	using fsui_test::Harness;
	using ImGuiAdapter::Key;

	TEST(FsuiLayout, ScaleAndPaddingsFollowTheDisplay)
	{
		Harness h;
		// The scale is the smaller of w/1280 and h/720, and the rest of the longer side is split
		// into two equal paddings. 1920x1200 gives min(1.5, 1.667) = 1.5, a canvas 1080 high and
		// (1200 - 1080) / 2 = 60 at the top. 2560x1080 gives 1.5 too, a canvas 1920 wide and 320
		// at the left. An empty display counts as 1x1: the scale is 1/1280, the canvas 0.5625 high
		// and the padding 0.21875, so nothing is divided by zero.
		struct Case
		{
			float w, h, scale, left, top;
		} cases[] = {
			{1280, 720, 1.0f, 0, 0},
			{1920, 1080, 1.5f, 0, 0},
			{1920, 1200, 1.5f, 0, 60},
			{2560, 1080, 1.5f, 320, 0},
			{800, 600, 0.625f, 0, 75},
			{0, 0, 1.0f / 1280.0f, 0, 0.21875f},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
			h.SetDisplaySize(c.w, c.h);
			UpdateLayoutScale();
			EXPECT_FLOAT_EQ(g_layout_scale, c.scale);
			EXPECT_FLOAT_EQ(g_rcp_layout_scale, 1.0f / c.scale);
			EXPECT_FLOAT_EQ(g_layout_padding_left, c.left);
			EXPECT_FLOAT_EQ(g_layout_padding_top, c.top);
		}
		// Still the values of the last case, the empty display: the reciprocal stays finite.
		EXPECT_FLOAT_EQ(g_rcp_layout_scale, 1280.0f);

		// The result says whether the scale changed: once for a new size, never for the same one, and
		// not for a size that only moves the paddings.
		h.SetDisplaySize(1920, 1080);
		EXPECT_TRUE(UpdateLayoutScale());
		EXPECT_FALSE(UpdateLayoutScale());
		h.SetDisplaySize(1920, 1200);
		// 1920x1200 keeps the scale of 1.5 while the top padding goes from 0 to 60. A false result
		// therefore means that scaled sizes such as fonts still hold, not that nothing moved.
		EXPECT_FALSE(UpdateLayoutScale());
		EXPECT_FLOAT_EQ(g_layout_padding_top, 60.0f);

		// At scale 1.5 the medium font's 21 is 14 units and the large font's 33 is 22. The
		// standard font does not follow the layout scale: it shares the large font's face and
		// differs in size only.
		UpdateFontScale();
		EXPECT_EQ(g_medium_font.second, 21.0f);
		EXPECT_EQ(g_large_font.second, 33.0f);
		EXPECT_EQ(g_standard_font.second, 12.0f) << "the overlay's standard size at its global scale 1";
		EXPECT_EQ(g_standard_font.first, g_large_font.first);
		EXPECT_NE(g_standard_font.first, nullptr);
	}

	// The base style's variables and colours as the kit pushes them, and all of them popped again.
	TEST(FsuiLayout, ResetLayoutPushesTheBaseStyleAndEndLayoutPopsIt)
	{
		Harness h(1920, 1080);
		// The colours are globals that a theme fills, so one is set before the style's colours are
		// compared with them.
		SetTheme("Dark");
		h.Frame(
			[]
			{
				// A copy, not a reference: GetStyle() hands out the live style, which BeginLayout
				// is about to change.
				const ImGuiStyle before = ImGui::GetStyle();
				BeginLayout();
				const ImGuiStyle& style = ImGui::GetStyle();
				// Pixel values at scale 1.5. They are whole even where 1.5 times the base value
				// isn't: a base of 3 gives 4.5 and is expected as 5.
				EXPECT_EQ(style.WindowRounding, 12.0f);
				EXPECT_EQ(style.FramePadding.x, 6.0f);
				EXPECT_EQ(style.FramePadding.y, 5.0f);
				EXPECT_EQ(style.ItemSpacing.x, 12.0f);
				EXPECT_EQ(style.CellPadding.y, 3.0f);
				EXPECT_EQ(style.IndentSpacing, 32.0f);
				EXPECT_EQ(style.ScrollbarSize, 21.0f);
				EXPECT_EQ(style.TabRounding, 6.0f);
				EXPECT_EQ(style.WindowBorderSize, 0.0f);
				EXPECT_EQ(style.Colors[ImGuiCol_Button].z, UISecondaryColor.z);
				EXPECT_EQ(style.Colors[ImGuiCol_PopupBg].w, UIPopupBackgroundColor.w);
				// The exact depth of both stacks. A variable or colour added to the base style
				// changes these counts, and EndLayout has to pop as many, or the zeros below fail.
				EXPECT_EQ(GImGui->StyleVarStack.Size, 12);
				EXPECT_EQ(GImGui->ColorStack.Size, 11);
				EndLayout();
				EXPECT_EQ(GImGui->StyleVarStack.Size, 0);
				EXPECT_EQ(GImGui->ColorStack.Size, 0);
				EXPECT_EQ(ImGui::GetStyle().WindowRounding, before.WindowRounding);
			});
	}

	TEST(FsuiLayout, MenuHighlightFlagsMoveOnAFrameAtEndLayout)
	{
		Harness h;
		// A reference to the kit's own flags, so what the test writes is what EndLayout sees, and
		// it stays good across the frames.
		MenuHighlightFlags& flags = GetMenuHighlightFlags();
		h.Frame(
			[&]
			{
				BeginLayout();
				// Set by hand in place of a menu that draws its highlight.
				flags.target_set_this_frame = true;
				flags.drawn_this_frame = true;
				EndLayout();
			});
		// EndLayout moves this frame's target flag into last frame's and clears both flags of this
		// frame, ready for the next one.
		EXPECT_TRUE(flags.target_set_last_frame);
		EXPECT_FALSE(flags.target_set_this_frame);
		EXPECT_FALSE(flags.drawn_this_frame);
		h.Frame(
			[]
			{
				BeginLayout();
				EndLayout();
			});
		// A frame that sets no target passes on false, so the mark lasts for one frame only.
		EXPECT_FALSE(flags.target_set_last_frame);
	}

	// Escape closes a menu on its release, the pad's cancel button on its press; the swap of accept and
	// cancel makes the other face button the cancel button. The answer holds until it is reset.
	TEST(FsuiLayout, CloseMenuSignal)
	{
		Harness h;
		// Runs one frame and gives the signal as seen inside it. The key event is sent before the
		// frame begins, so that frame is the one that sees the edge.
		auto frame = [&](auto before)
		{
			before();
			bool wants = false;
			h.Frame([&] { wants = WantsToCloseMenu(); });
			return wants;
		};
		auto nothing = [] {};

		EXPECT_FALSE(frame(nothing));
		EXPECT_FALSE(frame([] { Harness::Key(Key::Escape, true); })) << "not on the press";
		EXPECT_FALSE(frame(nothing)) << "nor while held";
		EXPECT_TRUE(frame([] { Harness::Key(Key::Escape, false); })) << "on the release";
		EXPECT_TRUE(frame(nothing)) << "until reset";
		// The answer is latched: without this reset each later frame would go on asking to close,
		// and the menu behind the closed one would close as well.
		ResetCloseMenuIfNeeded();
		EXPECT_FALSE(frame(nothing));

		EXPECT_TRUE(frame([] { Harness::Key(Key::GamepadFaceRight, true); })) << "the cancel button on its press";
		// This is the press still latched, not a second signal from the release.
		EXPECT_TRUE(frame([] { Harness::Key(Key::GamepadFaceRight, false); }));
		QueueResetFocus(FocusResetType::PopupClosed);
		EXPECT_FALSE(frame(nothing)) << "a queued focus reset resets it";

		EXPECT_FALSE(frame([] { Harness::Key(Key::GamepadFaceDown, true); })) << "the accept button does not close";
		// Each button is let go in a frame of its own, so that its next press counts as a new
		// edge.
		frame([] { Harness::Key(Key::GamepadFaceDown, false); });

		ImGuiAdapter::SetNavSwapGamepadButtons(true);
		EXPECT_FALSE(frame([] { Harness::Key(Key::GamepadFaceRight, true); })) << "swapped: face-right accepts";
		frame([] { Harness::Key(Key::GamepadFaceRight, false); });
		EXPECT_TRUE(frame([] { Harness::Key(Key::GamepadFaceDown, true); })) << "swapped: face-down cancels";
		frame([] { Harness::Key(Key::GamepadFaceDown, false); });
		// The signal is latched again by the last press, and the swap is still on; both are put
		// back so that neither is left for later tests.
		ResetCloseMenuIfNeeded();
		ImGuiAdapter::SetNavSwapGamepadButtons(false);
	}

	// The pad's keys get edges at each frame's start, repeat at the context's key-repeat timing, and
	// reach navigation with accept and cancel exchanged when swapped.
	TEST(FsuiLayout, PadKeyEdgesRepeatChordsAndTheAcceptCancelSwap)
	{
		Harness h;
		ImGuiIO& io = ImGui::GetIO();
		// Round timings that can be counted in frames of 0.05 s: the delay is ten frames and each
		// repeat two.
		io.KeyRepeatDelay = 0.5f;
		io.KeyRepeatRate = 0.1f;
		Harness::Key(Key::GamepadDpadDown, true);
		// The key goes down in this frame, so its held time starts at 0 here and the loop below
		// covers 0.05 s to 0.5 s.
		h.BeginFrame(0.05f);
		EXPECT_TRUE(ImGuiAdapter::IsKeyPressed(Key::GamepadDpadDown, false));
		EXPECT_FALSE(ImGuiAdapter::IsKeyReleased(Key::GamepadDpadDown));
		h.EndFrame();
		int repeats = 0;
		for (int i = 0; i < 10; i++) // to 0.5 s held: the delay
		{
			h.BeginFrame(0.05f);
			// Asked without repeat, the press is true in the first frame only, however long the
			// key is held.
			EXPECT_FALSE(ImGuiAdapter::IsKeyPressed(Key::GamepadDpadDown, false));
			// Adds 1 for each frame in which the key counts as pressed with repeat on.
			repeats += ImGuiAdapter::IsKeyPressed(Key::GamepadDpadDown, true);
			h.EndFrame();
		}
		EXPECT_EQ(repeats, 1) << "one repeat at the delay";
		for (int i = 0; i < 4; i++) // to 0.7 s: a repeat every 0.1 s
		{
			h.BeginFrame(0.05f);
			repeats += ImGuiAdapter::IsKeyPressed(Key::GamepadDpadDown, true);
			h.EndFrame();
		}
		// The one from the delay at 0.5 s, then those at 0.6 s and 0.7 s; the frames at 0.55 s and
		// 0.65 s add none.
		EXPECT_EQ(repeats, 3);
		Harness::Key(Key::GamepadDpadDown, false);
		h.BeginFrame(0.05f);
		EXPECT_TRUE(ImGuiAdapter::IsKeyReleased(Key::GamepadDpadDown));
		// Letting go ends the repeats at once, in the same frame that reports the release.
		EXPECT_FALSE(ImGuiAdapter::IsKeyPressed(Key::GamepadDpadDown, true));
		h.EndFrame();
		h.BeginFrame(0.05f);
		EXPECT_FALSE(ImGuiAdapter::IsKeyReleased(Key::GamepadDpadDown)) << "a release is one frame's edge";
		h.EndFrame();

		// Chords: the key with exactly the named modifiers held.
		const Key ctrl[] = {Key::ModCtrl};
		Harness::Key(Key::ModCtrl, true);
		Harness::Key(Key::F, true);
		h.BeginFrame();
		EXPECT_TRUE(ImGuiAdapter::IsKeyChordPressed(ctrl, Key::F));
		EXPECT_FALSE(ImGuiAdapter::IsKeyChordPressed({}, Key::F)) << "Ctrl is held but not named";
		h.EndFrame();
		// F is let go for a whole frame and pressed again with Shift down. Without that it would
		// merely be held, and the false below would say nothing about the modifiers.
		Harness::Key(Key::F, false);
		Harness::Key(Key::ModShift, true);
		h.Frame([] {});
		Harness::Key(Key::F, true);
		h.BeginFrame();
		EXPECT_FALSE(ImGuiAdapter::IsKeyChordPressed(ctrl, Key::F)) << "Shift is held too";
		h.EndFrame();
		// Ctrl, Shift and F are still down at this point; they are dropped so that they don't
		// reach the navigation checks.
		ImGuiAdapter::ClearInput();

		// Navigation sees face-down as activate and face-right as cancel, the other way when swapped.
		for (const bool swap : {false, true})
		{
			SCOPED_TRACE(swap);
			ImGuiAdapter::SetNavSwapGamepadButtons(swap);
			Harness::Key(Key::GamepadFaceDown, true);
			// The navigation inputs are filled at the start of a frame, so they are read before
			// EndFrame.
			h.BeginFrame();
			EXPECT_EQ(io.NavInputs[ImGuiNavInput_Activate], swap ? 0.0f : 1.0f);
			EXPECT_EQ(io.NavInputs[ImGuiNavInput_Cancel], swap ? 1.0f : 0.0f);
			EXPECT_EQ(ImGuiAdapter::GetNavCancelKey(), swap ? Key::GamepadFaceDown : Key::GamepadFaceRight);
			EXPECT_EQ(ImGuiAdapter::GetNavAcceptKey(), swap ? Key::GamepadFaceRight : Key::GamepadFaceDown);
			h.EndFrame();
			// The button is let go in a frame of its own, so the second pass, with the swap on,
			// starts from a button that is up.
			Harness::Key(Key::GamepadFaceDown, false);
			h.Frame([] {});
		}
		ImGuiAdapter::SetNavSwapGamepadButtons(false);
	}

	// A reset queued while a modal popup is open waits for a window the modal does not block.
	TEST(FsuiLayout, FocusResetWaitsBehindAModal)
	{
		Harness h;
		// Draws a window and, once it has been opened, a modal over it. The main window asks for
		// the focus reset on each call, and does so before the modal; the modal asks only if it is
		// given somewhere to put the answer.
		auto draw = [&](bool open_modal, bool* main_result, bool* modal_result)
		{
			h.Frame(
				[&]
				{
					ImGui::Begin("main");
					*main_result = ResetFocusHere();
					ImGui::Button("first");
					if (open_modal)
						ImGui::OpenPopup("modal");
					if (ImGui::BeginPopupModal("modal"))
					{
						// With a null pointer the modal doesn't ask, which leaves the reset to the
						// blocked main window alone.
						if (modal_result)
							*modal_result = ResetFocusHere();
						ImGui::EndPopup();
					}
					ImGui::End();
				});
		};
		// They start as true, so the false expected of the main window can only come from the
		// call.
		bool main_result = true, modal_result = true;
		EXPECT_FALSE(IsFocusResetQueued());
		// This call also opens the modal, which stays open for the two draws after it, where
		// open_modal is false.
		draw(true, &main_result, nullptr);
		EXPECT_FALSE(main_result) << "nothing queued";

		QueueResetFocus(FocusResetType::PopupOpened);
		EXPECT_EQ(GetQueuedFocusResetType(), FocusResetType::PopupOpened);
		// Only the main window asks here, and the modal blocks it: it is refused and the reset is
		// not used up.
		draw(false, &main_result, nullptr);
		EXPECT_FALSE(main_result);
		EXPECT_TRUE(IsFocusResetQueued()) << "kept for a window the modal does not block";

		// Written straight into the context, so that the reset is taken with the pad as the
		// navigation source.
		GImGui->NavInputSource = ImGuiInputSource_Gamepad;
		draw(false, &main_result, &modal_result);
		EXPECT_TRUE(modal_result) << "the modal takes it, navigated by the pad";
		EXPECT_FALSE(IsFocusResetQueued());
		// The main window asked first in the same frame, yet the focus went to the modal.
		EXPECT_EQ(GImGui->NavWindow, ImGui::FindWindowByName("modal"));
	}

	TEST(FsuiLayout, ForceKeyNavEnabledShowsTheNavigationCursor)
	{
		Harness h;
		h.Frame(
			[]
			{
				// The context is put by hand into the state that mouse use leaves: mouse as the
				// source and the navigation highlight hidden.
				GImGui->NavInputSource = ImGuiInputSource_Mouse;
				GImGui->ActiveIdSource = ImGuiInputSource_Mouse;
				GImGui->NavDisableHighlight = true;
				ForceKeyNavEnabled();
				EXPECT_EQ(GImGui->NavInputSource, ImGuiInputSource_Keyboard);
				EXPECT_EQ(GImGui->ActiveIdSource, ImGuiInputSource_Keyboard);
				EXPECT_FALSE(GImGui->NavDisableHighlight);
				EXPECT_TRUE(GImGui->NavDisableMouseHover);
				// Only the mouse source is replaced by the keyboard. A pad stays the source, so
				// pad users don't lose it.
				GImGui->NavInputSource = ImGuiInputSource_Gamepad;
				ForceKeyNavEnabled();
				EXPECT_EQ(GImGui->NavInputSource, ImGuiInputSource_Gamepad) << "another source stays";
				EXPECT_TRUE(IsGamepadInputSource());
			});
	}

	TEST(FsuiLayout, WindowsAndColumnsTakeTheirRectangles)
	{
		Harness h(1920, 1200); // scale 1.5, top padding 60
		SetTheme("Dark");
		h.Frame(
			[]
			{
				BeginLayout();
				// The position and size are taken as pixels and arrive unchanged, while the
				// rounding and the padding are in layout units: 10 becomes 15, and the padding is
				// rounded up to whole pixels.
				BeginFullscreenWindow(ImVec2(10, 20), ImVec2(300, 200), "win", UIPrimaryColor, 10.0f, ImVec2(5.0f, 3.0f));
				ImGuiWindow* win = ImGui::GetCurrentWindow();
				EXPECT_EQ(win->Pos.x, 10.0f);
				EXPECT_EQ(win->Size.y, 200.0f);
				EXPECT_EQ(win->WindowPadding.x, 8.0f); // ceil(7.5)
				EXPECT_EQ(win->WindowPadding.y, 5.0f); // ceil(4.5)
				EXPECT_EQ(win->WindowRounding, 15.0f);
				EXPECT_TRUE(win->Flags & ImGuiWindowFlags_NoTitleBar);
				// Focusing such a window must not lift it over others that are drawn on top of it.
				EXPECT_TRUE(win->Flags & ImGuiWindowFlags_NoBringToFrontOnFocus);
				EndFullscreenWindow();

				// The 100 is in pixels and comes off the height together with the footer: 1200 -
				// 100 - 51 = 1049. The width is the whole canvas, 1280 * 1.5 = 1920.
				BeginFullscreenColumns(nullptr, 100.0f, false, true);
				ImGuiWindow* parent = ImGui::GetCurrentWindow();
				EXPECT_STREQ(parent->Name, "fullscreen_ui_columns_parent");
				EXPECT_EQ(parent->Pos.x, 0.0f);
				EXPECT_EQ(parent->Size.x, 1920.0f);
				EXPECT_EQ(parent->Size.y, 1200.0f - 100.0f - 51.0f) << "the footer's room is ceil(34 s)";

				// Column edges are in layout units from the canvas's left side: 0 to 200 gives 300
				// pixels at scale 1.5.
				BeginFullscreenColumnWindow(0.0f, 200.0f, "left");
				ImGuiWindow* left = ImGui::GetCurrentWindow();
				EXPECT_EQ(left->Pos.x, 0.0f);
				EXPECT_EQ(left->Size.x, 300.0f);
				EXPECT_EQ(left->Size.y, parent->Size.y);
				// This flag lets keyboard and pad navigation cross from one column to the next as
				// if both were one window.
				EXPECT_TRUE(left->Flags & ImGuiWindowFlags_NavFlattened);
				EndFullscreenColumnWindow();

				BeginFullscreenColumnWindow(-300.0f, 0.0f, "right");
				ImGuiWindow* right = ImGui::GetCurrentWindow();
				// -300 units are 450 pixels, so the column runs from 1470 to 1920.
				EXPECT_EQ(right->Pos.x, 1920.0f - 450.0f) << "a negative start counts from the right";
				EXPECT_EQ(right->Size.x, 450.0f) << "an end of 0 is the right edge";
				EndFullscreenColumnWindow();
				EndFullscreenColumns();

				// A wider display: the canvas is centred between bars.
				EndLayout();
			});
		h.SetDisplaySize(2560, 1080);
		// The paddings belong to the size last measured, so the scale is updated again after the
		// display has changed.
		UpdateLayoutScale();
		h.Frame(
			[]
			{
				BeginFullscreenColumns();
				// The scale stays at 1.5 and the canvas at 1920 wide; (2560 - 1920) / 2 = 320 is
				// left on each side.
				EXPECT_EQ(ImGui::GetCurrentWindow()->Pos.x, 320.0f);
				EXPECT_EQ(ImGui::GetCurrentWindow()->Size.x, 1920.0f);
				EndFullscreenColumns();
			});
		h.Frame(
			[]
			{
				// With the third argument set, the columns ignore the side padding and take the
				// display's full width.
				BeginFullscreenColumns(nullptr, 0.0f, true);
				EXPECT_EQ(ImGui::GetCurrentWindow()->Pos.x, 0.0f);
				EXPECT_EQ(ImGui::GetCurrentWindow()->Size.x, 2560.0f);
				EndFullscreenColumns();
			});
	}

	TEST(FsuiLayout, CenterImage)
	{
		const ImVec2 frame(400, 300);  // 4:3
		const ImVec2 image(1600, 900); // 16:9
		// Fitting keeps the whole image visible. At the full width of 400 it is 400 * 9 / 16 = 225
		// high, which leaves (300 - 225) / 2 = 37.5 above and below.
		const ImRect fit = CenterImage(frame, image, false);
		EXPECT_FLOAT_EQ(fit.Min.x, 0.0f);
		EXPECT_FLOAT_EQ(fit.Max.x, 400.0f);
		EXPECT_FLOAT_EQ(fit.Min.y, 37.5f);
		EXPECT_FLOAT_EQ(fit.Max.y, 262.5f);
		// Filling covers the frame and lets the image stick out: at the full height of 300 it is
		// 533.3 wide, so it starts at -66.7 and the caller has to clip it.
		const ImRect fill = CenterImage(frame, image, true);
		EXPECT_FLOAT_EQ(fill.Min.y, 0.0f);
		EXPECT_FLOAT_EQ(fill.Max.y, 300.0f);
		EXPECT_FLOAT_EQ(fill.Min.x, (400.0f - 300.0f * 16.0f / 9.0f) / 2.0f);
		EXPECT_LT(fill.Min.x, 0.0f);
		EXPECT_FLOAT_EQ(fill.GetWidth(), 300.0f * 16.0f / 9.0f);
		// A tall image in a wide frame fits by its height.
		const ImRect tall = CenterImage(ImVec2(160, 90), ImVec2(10, 10), false);
		// The square becomes 90x90 in the 160x90 frame, with (160 - 90) / 2 = 35 on each side.
		EXPECT_FLOAT_EQ(tall.Min.x, 35.0f);
		EXPECT_FLOAT_EQ(tall.Max.x, 125.0f);

		// The form that takes a rectangle places the image within it: the frame is again 400x300,
		// so the result is the first one moved by 10 and 20, for example 37.5 + 20 = 57.5.
		const ImRect offset = CenterImage(ImRect(10, 20, 410, 320), image, false);
		EXPECT_FLOAT_EQ(offset.Min.x, 10.0f);
		EXPECT_FLOAT_EQ(offset.Min.y, 57.5f);
		EXPECT_FLOAT_EQ(offset.Max.x, 410.0f);
		EXPECT_FLOAT_EQ(offset.Max.y, 282.5f);
	}

	// Writes a code point in the three-byte form of UTF-8, which is right for U+0800 to U+FFFF
	// only; the glyphs of the table below all lie in that range. U+21D2 splits into 2, 0x07 and
	// 0x12 and gives E2 87 92.
	std::string Utf8(char32_t cp)
	{
		std::string s;
		s += static_cast<char>(0xE0 | (cp >> 12));
		s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
		s += static_cast<char>(0x80 | (cp & 0x3F));
		return s;
	}

	TEST(FsuiLayout, GlyphsByLayoutAndPreference)
	{
		// Columns: Xbox, PlayStation and any other value, Nintendo, unknown and generic.
		const char32_t table[9][4] = {
			{0x21D3, 0x21E3, 0x21D2, 0x21A7},
			{0x21D2, 0x21E2, 0x21D3, 0x21A6},
			{0x21D0, 0x21E0, 0x21D1, 0x21A4},
			{0x21D1, 0x21E1, 0x21D0, 0x21A5},
			{0x2284, 0x21CE, 0x21CE, 0x21CE},
			{0x227E, 0x21A2, 0x21A2, 0x21A2},
			{0x227F, 0x21A3, 0x21A3, 0x21A3},
			{0x21FA, 0x21F7, 0x21FD, 0x21FA},
			{0x21FB, 0x21F8, 0x21FE, 0x21FB},
		};
		// Gives the table column for a layout value. Anything not named falls into column 1, so 2
		// and the out-of-list 5 share it.
		auto column = [](int layout)
		{
			switch (layout)
			{
				case 1: return 0;
				case 3: return 2;
				case 0:
				case 4: return 3;
				default: return 1;
			}
		};
		// Goes through every pair of preference and reported layout, thirty in all, since either
		// may decide the glyphs.
		for (int preference = 0; preference <= 5; preference++)
		{
			for (int reported = 0; reported <= 4; reported++)
			{
				SCOPED_TRACE(testing::Message() << "preference " << preference << " reported " << reported);
				InputManager::SetGamepadIconPreference(static_cast<InputLayout>(preference));
				ReportGamepadLayout(static_cast<InputLayout>(reported));
				// The preference doesn't change the layout that is given back; it only has a say
				// in the glyphs.
				EXPECT_EQ(GetGamepadLayout(), static_cast<InputLayout>(reported));
				const GamepadGlyphs g = GetGamepadGlyphs();
				// The slots stand in the order of the table's rows, as the same index is used for
				// both.
				const char* slots[9] = {g.button_a, g.button_b, g.button_x, g.button_y, g.dpad, g.dpad_left_right, g.dpad_up_down,
					g.button_select, g.button_start};
				// A preference of 0 leaves the choice to the pad. Preference 3 with 1 reported
				// takes column 2, while preference 0 with 1 reported takes column 0.
				const int col = column(preference != 0 ? preference : reported);
				for (int slot = 0; slot < 9; slot++)
					EXPECT_EQ(slots[slot], Utf8(table[slot][col])) << "slot " << slot;
			}
		}
		InputManager::SetGamepadIconPreference(InputLayout::Unknown);
		ReportGamepadLayout(InputLayout::Nintendo);
		// The bytes are written out here, so this check doesn't depend on Utf8() being right.
		EXPECT_EQ(std::string(GetGamepadGlyphs().button_a), "\xE2\x87\x92") << "U+21D2";
		// The same layout again is no change: it stays as stored.
		ReportGamepadLayout(InputLayout::Nintendo);
		EXPECT_EQ(GetGamepadLayout(), InputLayout::Nintendo);
	}

	// What one theme is expected to set, as red, green and blue from 0 to 255. Alpha is not
	// listed, as the test handles it by position.
	struct ThemeRow
	{
		const char* name;
		// The thirteen colours in the order of the table's rows.
		std::array<std::array<int, 3>, 13> c;
	};

	// Transcribed row by row from the theme table, one entry a theme.
	const ThemeRow kThemes[] = {
		{"Dark",
			{{{33, 33, 33}, {255, 255, 255}, {240, 240, 240}, {75, 75, 75}, {33, 33, 33}, {170, 170, 170}, {46, 46, 46},
				{72, 72, 72}, {0, 0, 0}, {255, 255, 255}, {13, 71, 161}, {99, 164, 255}, {255, 255, 255}}}},
		{"Light",
			{{{200, 200, 200}, {0, 0, 0}, {225, 226, 225}, {225, 226, 225}, {216, 216, 216}, {153, 153, 153}, {42, 62, 120},
				{35, 92, 217}, {29, 41, 83}, {255, 255, 255}, {42, 62, 120}, {70, 77, 177}, {0, 0, 0}}}},
		{"AMOLED",
			{{{10, 10, 10}, {255, 255, 255}, {240, 240, 240}, {12, 12, 12}, {33, 33, 33}, {141, 141, 141}, {10, 10, 10},
				{181, 181, 181}, {10, 10, 10}, {255, 255, 255}, {150, 150, 150}, {25, 25, 25}, {255, 255, 255}}}},
		{"CobaltSky",
			{{{43, 55, 96}, {255, 255, 255}, {240, 240, 240}, {59, 84, 172}, {43, 55, 96}, {141, 141, 141}, {32, 46, 90},
				{181, 181, 181}, {34, 44, 77}, {255, 255, 255}, {150, 150, 150}, {36, 93, 218}, {255, 255, 255}}}},
		{"WEXLOBlue",
			{{{129, 154, 240}, {0, 0, 0}, {137, 165, 255}, {254, 255, 254}, {180, 207, 254}, {75, 75, 75}, {146, 182, 254},
				{137, 165, 255}, {124, 142, 243}, {0, 0, 0}, {146, 182, 254}, {12, 83, 197}, {0, 0, 0}}}},
		{"GreyMatter",
			{{{53, 57, 68}, {255, 255, 255}, {240, 240, 240}, {72, 77, 87}, {33, 33, 33}, {141, 141, 141}, {41, 45, 53},
				{181, 181, 181}, {33, 33, 33}, {255, 255, 255}, {150, 150, 150}, {25, 25, 25}, {255, 255, 255}}}},
		{"PizzaBrown",
			{{{217, 201, 186}, {0, 0, 0}, {240, 240, 240}, {170, 90, 54}, {239, 173, 66}, {75, 75, 75}, {233, 187, 147},
				{249, 231, 172}, {239, 173, 66}, {0, 0, 0}, {150, 150, 150}, {175, 28, 47}, {0, 0, 0}}}},
		{"BabyPastel",
			{{{241, 217, 238}, {0, 0, 0}, {224, 88, 133}, {224, 88, 133}, {235, 160, 185}, {75, 75, 75}, {255, 174, 201},
				{224, 88, 133}, {195, 133, 154}, {0, 0, 0}, {224, 88, 133}, {220, 108, 104}, {0, 0, 0}}}},
		{"ScarletDevil",
			{{{120, 44, 68}, {255, 255, 255}, {240, 240, 240}, {167, 62, 95}, {136, 71, 93}, {150, 150, 150}, {79, 44, 68},
				{181, 181, 181}, {99, 36, 56}, {255, 255, 255}, {150, 150, 150}, {200, 0, 0}, {255, 255, 255}}}},
		{"VioletAngel",
			{{{110, 30, 125}, {255, 255, 255}, {134, 44, 156}, {134, 44, 156}, {80, 38, 87}, {150, 150, 150}, {50, 24, 70},
				{152, 51, 214}, {112, 38, 158}, {255, 255, 255}, {226, 0, 203}, {255, 0, 230}, {255, 255, 255}}}},
		{"UntouchedLagoon",
			{{{157, 177, 187}, {0, 0, 0}, {240, 240, 240}, {27, 127, 127}, {72, 140, 140}, {75, 75, 75}, {162, 194, 188},
				{173, 207, 200}, {72, 140, 140}, {0, 0, 0}, {150, 150, 150}, {42, 81, 81}, {0, 0, 0}}}},
	};

	// The kit's colour globals in the order of the entries in ThemeRow::c. The tests pair the two
	// by index, so a colour added or moved here has to be added or moved in every row. They are
	// pointers so that the same list serves for reading and for writing.
	std::array<ImVec4*, 13> ThemeColours()
	{
		return {&UIBackgroundColor, &UIBackgroundTextColor, &UIBackgroundLineColor, &UIBackgroundHighlightColor,
			&UIPopupBackgroundColor, &UIDisabledColor, &UIPrimaryColor, &UIPrimaryLightColor, &UIPrimaryDarkColor,
			&UIPrimaryTextColor, &UISecondaryColor, &UISecondaryStrongColor, &UISecondaryTextColor};
	}

	// The colours as the program starts, taken while this file's statics are made: the colours are
	// zero-initialised before any of that runs, and other tests of this process set themes later.
	const std::array<ImVec4, 13> kStartColours = []
	{
		std::array<ImVec4, 13> start;
		const std::array<ImVec4*, 13> colours = ThemeColours();
		// The values are copied and not the pointers, since the globals change with the first
		// theme that is set.
		for (size_t i = 0; i < colours.size(); i++)
			start[i] = *colours[i];
		return start;
	}();

	TEST(FsuiTheme, EveryCellOfEveryTheme)
	{
		for (const ImVec4& c : kStartColours)
		{
			EXPECT_EQ(c.x, 0.0f);
			EXPECT_EQ(c.w, 0.0f) << "fully transparent black before any theme";
		}
		for (const ThemeRow& row : kThemes)
		{
			SCOPED_TRACE(row.name);
			// Poisoned first: a colour the theme left alone would keep the poison.
			for (ImVec4* c : ThemeColours())
				*c = ImVec4(0.5f, 0.5f, 0.5f, 0.5f);
			SetTheme(row.name);
			const std::array<ImVec4*, 13> colours = ThemeColours();
			for (size_t i = 0; i < colours.size(); i++)
			{
				SCOPED_TRACE(i);
				// Each channel is the table's number divided by 255, compared exactly: 33 is
				// expected as 33 / 255.0f.
				EXPECT_EQ(colours[i]->x, row.c[i][0] / 255.0f);
				EXPECT_EQ(colours[i]->y, row.c[i][1] / 255.0f);
				EXPECT_EQ(colours[i]->z, row.c[i][2] / 255.0f);
				// Index 4 is the popup background, the one colour that isn't fully opaque: 242 /
				// 255 is about 0.949.
				EXPECT_EQ(colours[i]->w, i == 4 ? 242 / 255.0f : 1.0f);
			}
			EXPECT_FLOAT_EQ(UIPopupBackgroundColor.w, 0.9490196f);
			// In each row of the table the last colour is the same as the second.
			EXPECT_EQ(UISecondaryTextColor.x, UIBackgroundTextColor.x);
		}

		// A known theme to start from, so that a name which fell back to some default would show.
		SetTheme("Light");
		// Names must match exactly: a different case, an empty name, a trailing space and a known
		// name with a letter after it are all unknown.
		for (const char* other : {"dark", "", "Light ", "AMOLEDX"})
		{
			SetTheme(other);
			EXPECT_EQ(UIBackgroundColor.x, 200 / 255.0f) << "'" << other << "' changes nothing";
			EXPECT_EQ(UIPrimaryTextColor.x, 1.0f);
		}
	}

	std::string ResourcesDir()
	{
		return (quorel::testing::buildDir() / "lib" / "resources").string();
	}

	// The loader threads of this process, by the name the kit gives them (cut to the kernel's 15 bytes).
	int CountLoaderThreads()
	{
		int count = 0;
		// On Linux each entry of this directory is one thread of the process, and its comm file
		// holds the thread's name.
		for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
		{
			std::ifstream comm(task.path() / "comm");
			std::string name;
			std::getline(comm, name);
			// Adds 1 if the name begins with these 15 characters, which is all that is left of a
			// longer name. A thread that ends before its file is read leaves the name empty and
			// isn't counted.
			count += name.rfind("ImGuiFullscreen", 0) == 0;
		}
		return count;
	}

	// The thread names itself once it runs: waits up to five seconds for the count wanted.
	int LoaderThreads(int wanted)
	{
		int count = CountLoaderThreads();
		// 500 rounds of 10 ms. If the time runs out the last count is still given back, so the
		// caller has to compare it.
		for (int i = 0; i < 500 && count != wanted; i++)
		{
			usleep(10000);
			count = CountLoaderThreads();
		}
		return count;
	}

	TEST(FsuiKit, InitializeNeedsThePlaceholderAndShutdownJoinsTheLoader)
	{
		// Set before the child runs, as Initialize looks for its placeholder among the resources.
		EmuFolders::Resources = ResourcesDir();
		// Each step of the child has an exit code of its own, so the code tells which one failed;
		// 0 means that all passed.
		const auto child = quorel::testing::RunWithLog(
			[]
			{
				// The device comes first and goes last: the kit makes its placeholder texture
				// between these two points and gives it up in Shutdown.
				g_gs_device = std::make_unique<GSDeviceCPU>();
				if (Initialize("fullscreenui/no-such-placeholder.png"))
					return 1;
				// A failed start must leave nothing behind, neither a thread nor a texture, so
				// that the second try below starts afresh.
				if (CountLoaderThreads() != 0 || GetPlaceholderTexture())
					return 2;
				if (!Initialize("fullscreenui/placeholder.png") || !GetPlaceholderTexture())
					return 3;
				// Waits for the thread, as it may not yet have its name when Initialize is done.
				if (LoaderThreads(1) != 1)
					return 4;
				// A successful start leaves a focus reset queued for the first window that is
				// drawn.
				if (GetQueuedFocusResetType() != FocusResetType::WindowChanged)
					return 5;
				Shutdown(true);
				// Counted at once and without waiting: Shutdown has to have joined the thread
				// before it comes back, and a wait would hide a thread that ends a little later.
				if (CountLoaderThreads() != 0 || GetPlaceholderTexture() || g_standard_font.first)
					return 6;
				g_gs_device.reset();
				return 0;
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		// The missing file must also be named in the log, from the first, failed start.
		EXPECT_NE(child.output.find("Missing placeholder texture 'fullscreenui/no-such-placeholder.png', cannot continue"),
			std::string::npos)
			<< child.output;
	}
} // namespace
