// Notifications, the toast and the footer on a headless context with an injected clock, read from the
// foreground draw list: fades, removal, keyed updates, the stack's positions and slides, the toast's
// opacity and placement, and the footer's cross-fade and hints.
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "common/Timer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <optional>
#include <set>

namespace
{
	using namespace ImGuiFullscreen;
	using fsui_test::Harness;

	// Starts well above zero, and At counts from the same base, so second 0 of a test is a nonzero
	// timestamp.
	u64 s_now = 1000000000ull;
	u64 Now()
	{
		return s_now;
	}
	void At(double seconds)
	{
		// Absolute rather than cumulative: At(0.5) after At(2.0) moves the clock back.
		s_now = 1000000000ull + Common::Timer::ConvertSecondsToValue(seconds);
	}

	// The foreground vertices of one colour's red, green and blue, with any alpha; their bounds and alphas.
	struct Found
	{
		// Inverted at first, so the first Add sets both corners. Without a match it stays
		// inverted, so check `any` before relying on the bounds.
		ImRect bounds{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
		std::set<u32> alphas;
		bool any = false;
	};
	Found Vertices(ImU32 rgb, std::optional<u32> alpha = std::nullopt)
	{
		Found f;
		const ImDrawData* data = ImGui::GetDrawData();
		// Before a first rendered frame there is no draw data, and the result is simply empty.
		for (int l = 0; data && l < data->CmdListsCount; l++)
		{
			for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
			{
				// The top byte is alpha, so masking it off finds a shape at every stage of its
				// fade; the zero alpha in BOX plays no part.
				if ((v.col & 0x00FFFFFFu) != (rgb & 0x00FFFFFFu))
					continue;
				const u32 a = v.col >> 24;
				if (alpha && a != *alpha)
					continue;
				f.bounds.Add(v.pos);
				f.alphas.insert(a);
				f.any = true;
			}
		}
		return f;
	}

	constexpr ImU32 BOX = IM_COL32(33, 33, 33, 0);

	class FsuiNotify : public testing::Test
	{
	protected:
		void SetUp() override
		{
			SetTimerForTest(&Now);
			At(0.0);
			SetTheme("Dark");
			// Anti-aliasing would add fringe vertices of the same colour at alpha 0, which would
			// widen the bounds and put a 0 among the alphas.
			ImGui::GetStyle().AntiAliasedFill = false;
			ImGui::GetStyle().AntiAliasedLines = false;
			SetNotificationPosition(0.0f, 0.15f, 1.0f);
		}
		void TearDown() override
		{
			ClearNotifications();
			ClearFooterText(true);
			SetTimerForTest(nullptr);
		}
		// One frame at `seconds`; `footer` set by the screen that frame.
		void Frame(double seconds, const char* footer = nullptr, float dt = 1.0f / 60.0f)
		{
			// Moves only the injected clock; `dt` goes to the harness separately and does not
			// advance it.
			At(seconds);
			h.Frame(
				[&]
				{
					BeginLayout();
					if (footer)
						SetFullscreenFooterText(footer);
					EndLayout();
				},
				dt);
		}
		Harness h;
	};

	TEST_F(FsuiNotify, ANotificationFadesInStaysAndFadesOutThenGoes)
	{
		AddNotification("", 5.0f, "Title", "Text", "");
		Frame(0.0);
		EXPECT_FALSE(Vertices(BOX).any) << "invisible at age 0 (alpha 0 draws nothing)";
		// The values fit a 0.2 s fade in and a 0.8 s fade out: at 4.6 s, 0.4 s remain, half of
		// 0.8, and 0.5 * 255 = 127.5 is cut to 127.
		const std::pair<double, u32> rows[] = {{0.1, 127}, {0.2, 255}, {4.2, 255}, {4.6, 127}};
		for (const auto& [age, alpha] : rows)
		{
			SCOPED_TRACE(age);
			Frame(age);
			const Found box = Vertices(BOX);
			ASSERT_TRUE(box.any);
			EXPECT_EQ(box.alphas, std::set<u32>{alpha});
		}
		// The first box's corner by default.
		EXPECT_EQ(Vertices(BOX).bounds.Min.x, 10.0f);
		EXPECT_EQ(Vertices(BOX).bounds.Min.y, 0.15f * 720.0f + 10.0f);
		Frame(5.0);
		EXPECT_FALSE(Vertices(BOX).any) << "removed on the first frame at or after its end";
	}

	TEST_F(FsuiNotify, AKeyedUpdateRestartsWithoutANewFadeInAndAnEmptyKeyAlwaysAdds)
	{
		AddNotification("login", 5.0f, "Old", "old", "");
		Frame(3.0);
		AddNotification("login", 5.0f, "New", "new", "");
		Frame(3.0);
		EXPECT_EQ(Vertices(BOX).alphas, std::set<u32>{255}) << "aged 0.2 s: fully visible at once";
		// The old end at 5.0 s has passed. The box is now 4.7 s old and already fading, so any
		// alpha counts.
		Frame(7.5);
		EXPECT_TRUE(Vertices(BOX).any) << "its new five seconds count from 2.8 s";
		Frame(7.8);
		EXPECT_FALSE(Vertices(BOX).any);

		// Both are added at 7.8 s, the clock's last setting, so at 8.5 s they are 0.7 s old and
		// past their fade in.
		AddNotification("", 5.0f, "One", "", "");
		AddNotification("", 5.0f, "Two", "", "");
		Frame(8.5);
		const Found boxes = Vertices(BOX, 255);
		EXPECT_GT(boxes.bounds.GetHeight(), 2 * 40.0f) << "two boxes, one below the other";
	}

	TEST_F(FsuiNotify, AnUpwardStackEndsAboveItsLineAndBoxesSlideUpWhenOneGoes)
	{
		SetNotificationPosition(0.0f, 0.9f, -1.0f);
		AddNotification("", 5.0f, "Up", "", "");
		Frame(1.0);
		EXPECT_EQ(Vertices(BOX, 255).bounds.Max.y, 0.9f * 720.0f - 10.0f);

		SetNotificationPosition(0.0f, 0.15f, 1.0f);
		// Clears before the clock goes back to 0, so the box from the upward case cannot join the
		// new stack.
		ClearNotifications();
		At(0.0);
		AddNotification("", 2.0f, "First", "", "");
		At(0.5);
		AddNotification("", 10.0f, "Second", "", "");
		Frame(0.6);
		Frame(1.0);
		// The lowest box is the second one, below the first, shown in place.
		const float bottom = Vertices(BOX).bounds.Max.y;
		EXPECT_GT(bottom, 118.0f + 2 * 40.0f);
		Frame(2.0); // the first has gone: the second slides up from where it was
		EXPECT_FLOAT_EQ(Vertices(BOX).bounds.Max.y, bottom);
		// Only the second box is left, so the bounds are its own, and `bottom - height` below is
		// the top it slides from.
		const float height = Vertices(BOX).bounds.GetHeight();
		Frame(2.25);
		const float mid = Vertices(BOX).bounds.Min.y;
		EXPECT_LT(mid, bottom - height);
		EXPECT_GT(mid, 118.0f);
		Frame(2.5);
		EXPECT_FLOAT_EQ(Vertices(BOX).bounds.Min.y, 118.0f) << "at its place within half a second";
	}

	TEST_F(FsuiNotify, TheToastsOpacityAndPlacement)
	{
		const ImU32 box = ImGui::ColorConvertFloat4ToU32(UIPrimaryColor);
		ShowToast("", "Saved.", 4.0f);
		Frame(0.125);
		// Half of 255 is 127.5, which comes out as 128 here, unlike the 127 of a notification's
		// box.
		EXPECT_EQ(Vertices(box).alphas, std::set<u32>{128}) << "opacity 0.5";
		Frame(1.0);
		const Found full = Vertices(box);
		EXPECT_EQ(full.alphas, std::set<u32>{255});
		EXPECT_NEAR(full.bounds.GetCenter().x, 640.0f, 0.5f) << "a message alone is centred";
		EXPECT_EQ(full.bounds.Max.y, 720.0f - 20.0f);
		Frame(3.0);
		EXPECT_EQ(Vertices(box).alphas, std::set<u32>{255});
		// With a footer this frame, above its strip (the strip has the toast's colour too: look above it).
		Frame(3.2, "Footer");
		EXPECT_EQ(Vertices(box).bounds.Max.y, 720.0f) << "the strip";
		// No footer is passed: the strip shares the toast's colour and would be found in its
		// place.
		Frame(4.0);
		EXPECT_FALSE(Vertices(box).any) << "gone at its end";

		ShowToast("Title", "", 4.0f);
		Frame(5.0, "Footer");
		Found with_footer = Vertices(box, 255);
		float toast_bottom = 0.0f;
		// Skips the 34-pixel strip by height, since colour cannot tell it from the toast. The
		// toast's bottom is then 720 - 34 - 20 = 666; with no toast the result stays 0 and the
		// check fails.
		for (const ImDrawVert& v : ImGui::GetForegroundDrawList()->VtxBuffer)
			if ((v.col & 0x00FFFFFFu) == (box & 0x00FFFFFFu) && v.pos.y < 720.0f - 34.0f)
				toast_bottom = std::max(toast_bottom, v.pos.y);
		EXPECT_EQ(toast_bottom, 720.0f - 54.0f);
		static_cast<void>(with_footer);
	}

	TEST_F(FsuiNotify, TheFooterCrossFadesAChangeAndDrawsNothingWithoutText)
	{
		const ImU32 text = ImGui::ColorConvertFloat4ToU32(UIPrimaryTextColor);
		const ImU32 strip = ImGui::ColorConvertFloat4ToU32(UIPrimaryColor);
		Frame(0.0);
		EXPECT_FALSE(Vertices(strip).any) << "no text, no strip";
		for (int i = 0; i < 3; i++)
		{
			Frame(0.1 * i, "Steady");
			EXPECT_EQ(Vertices(text).alphas, std::set<u32>{255});
		}
		const float steady_left = Vertices(text).bounds.Min.x;
		Frame(1.0, "A much longer footer text", 0.05f);
		EXPECT_EQ(Vertices(text).alphas, std::set<u32>{255});
		EXPECT_EQ(Vertices(text).bounds.Min.x, steady_left) << "the first frame shows only the old text";
		Frame(1.05, "A much longer footer text", 0.05f);
		// The set merges equal alphas, so two entries need the old and new texts at different
		// strengths; a frame where the fades cross would give one.
		const std::set<u32> both = Vertices(text).alphas;
		EXPECT_EQ(both.size(), 2u) << "both texts, fading across";
		Frame(1.1, "A much longer footer text", 0.05f);
		Frame(1.15, "A much longer footer text", 0.05f);
		const Found done = Vertices(text);
		EXPECT_EQ(done.alphas, std::set<u32>{255});
		EXPECT_LT(done.bounds.Min.x, steady_left) << "only the new, longer text";
	}

	TEST_F(FsuiNotify, FooterTextsAndQueuedHints)
	{
		const FooterItem items[] = {{"A", "Select"}, {"B", "Back"}};
		SmallStackString<64> built;
		CreateFooterTextString(built, items);
		EXPECT_EQ(built.view(), "A Select    B Back");
		h.Frame(
			[&]
			{
				SetFullscreenFooterText("X Menu");
				const FooterItem hint[] = {{"Y", "Help"}};
				QueueFooterHint(hint);
				// The queued hint joins the text when the footer is drawn, so the text is read
				// after this call.
				DrawFullscreenFooter();
				EXPECT_EQ(GetFullscreenFooterText(), "X Menu    Y Help");
				AppendToFullscreenFooterText(items);
				EXPECT_EQ(GetFullscreenFooterText(), "X Menu    Y Help    A Select    B Back");
				// Comes last because the text is empty once the layout has ended.
				BeginLayout();
				EndLayout();
				EXPECT_EQ(GetFullscreenFooterText(), "") << "each frame sets it anew";
			});
	}
} // namespace
