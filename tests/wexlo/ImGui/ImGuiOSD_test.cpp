// On-screen messages drawn by the overlay on the CPU test device with a timer of the test's own, read
// back from ImGui's background draw list; the overlay placement rules and the shadowed, bold text.
#include "tests/common/log_capture.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "tests/wexlo/ImGui/OverlayFixture.h"

#include "common/FileSystem.h"
#include "common/MemorySettingsInterface.h"
#include "common/Timer.h"
#include "wexlo/config/Config.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/config/Host.h"
#include "wexlo/osd/HostOSD.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/ImGui/ImGuiOverlays.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace
{

	// The OSD's clock for these tests, in timer ticks. SetUp hands Now() to the host as its timer,
	// and the value stands still until At() stores another, so a message's age in a frame is exact
	// to the tick. It is atomic because one test posts messages from eight threads.
	std::atomic<u64> s_now{0};

	u64 Now()
	{
		return s_now.load();
	}

	// Sets an absolute time, not an advance. SetUp starts at 100.0, so a message posted before any
	// other call has age `seconds` - 100.
	void At(double seconds)
	{
		s_now = Common::Timer::ConvertSecondsToValue(seconds);
	}

	// Bounds in pixels of one message's background, with y growing downwards, and its opacity from
	// 0 to 255.
	struct Box
	{
		float left, top, right, bottom;
		u32 alpha;
	};

	class ImGuiOSDTest : public testing::Test
	{
	protected:
		// The timer goes in after At(100.0) and before any message is posted, so posting and
		// drawing read the same clock.
		void SetUp() override
		{
			GSConfig = WexloConfig::GSOptions();
			EmuConfig.GS = WexloConfig::GSOptions();
			ASSERT_TRUE(overlay_test::UseOverlayFontAndDevice());
			At(100.0);
			Host::Internal::SetOSDTimer(Now);
			Host::ClearOSDMessages();
			ASSERT_TRUE(ImGuiManager::Initialize());
			// Plain shapes: each box is one run of vertices of its colour.
			ImGui::GetStyle().AntiAliasedFill = false;
			ImGui::GetStyle().AntiAliasedLines = false;
			ImGuiManager::NewFrame();
		}
		// ImGui shuts down while the device still exists, and only then is the device released.
		// Messages and the timer belong to the host, not to the fixture, so they are cleared here
		// or they would reach the next test.
		void TearDown() override
		{
			ImGuiManager::Shutdown(true);
			g_gs_device.reset();
			Host::ClearOSDMessages();
			Host::Internal::SetOSDTimer(nullptr);
		}

		// One presented frame at `seconds`: the message boxes drawn, in drawing order.
		static std::vector<Box> Frame(double seconds)
		{
			At(seconds);
			ImGuiManager::NewFrame();
			ImGuiManager::RenderOSD();
			std::vector<Box> boxes;
			const ImDrawList* dl = ImGui::GetBackgroundDrawList();
			bool in_box = false;
			for (const ImDrawVert& v : dl->VtxBuffer)
			{
				// The mask drops the top byte, the alpha, because fading changes only that byte; a
				// half-faded box must still be recognised by its grey.
				const bool fill = (v.col & 0x00FFFFFFu) == 0x00212121u;
				// A box begins where a fill vertex follows one of another colour. Whatever is
				// drawn between two backgrounds, such as the first message's text, is what keeps
				// them apart; two adjoining runs would count as one box.
				if (fill && !in_box)
					boxes.push_back({v.pos.x, v.pos.y, v.pos.x, v.pos.y, v.col >> 24});
				if (fill)
				{
					// Widens the bounds vertex by vertex, so the corner order does not matter. The
					// alpha stays that of the run's first vertex.
					Box& b = boxes.back();
					b.left = std::min(b.left, v.pos.x);
					b.top = std::min(b.top, v.pos.y);
					b.right = std::max(b.right, v.pos.x);
					b.bottom = std::max(b.bottom, v.pos.y);
				}
				in_box = fill;
			}
			return boxes;
		}
	};

	TEST_F(ImGuiOSDTest, AKeyedMessageReplacesTheShownOneWithoutFadingInAgain)
	{
		Host::AddKeyedOSDMessage("k", "hello", 5.0f);
		std::vector<Box> boxes = Frame(100.05);
		ASSERT_EQ(boxes.size(), 1u);
		EXPECT_NEAR(boxes[0].alpha, 127.0, 1.0) << "half way through the 0.1 s fade-in";
		const float first_width = boxes[0].right - boxes[0].left;

		At(100.06);
		Host::AddKeyedOSDMessage("k", "hello again, longer", 5.0f);
		boxes = Frame(100.08);
		ASSERT_EQ(boxes.size(), 1u) << "one box for the key";
		// At 100.08 the first post is 0.08 s old: 0.8 x 255 = 204. A fade-in restarted by the
		// replacement at 100.06 would give only about 0.2 x 255 = 51.
		EXPECT_NEAR(boxes[0].alpha, 204.0, 1.0) << "the fade-in goes on from where it was";
		EXPECT_GT(boxes[0].right - boxes[0].left, first_width) << "with the new text";

		At(103.0);
		Host::AddKeyedOSDMessage("k", "later", 5.0f);
		boxes = Frame(103.0);
		ASSERT_EQ(boxes.size(), 1u);
		EXPECT_EQ(boxes[0].alpha, 255u) << "at full opacity at once";
		// Posted at 103.0 for 5 s less 0.1 s, the message ends at 107.9, between these two frames.
		// Had the first post's time still counted, it would have been gone by 105.
		EXPECT_EQ(Frame(107.85).size(), 1u);
		EXPECT_TRUE(Frame(107.91).empty()) << "for the new duration less 0.1 s";
	}

	TEST_F(ImGuiOSDTest, MessagesThatShowNothing)
	{
		Host::AddOSDMessage("never", 0.0f);
		Host::AddKeyedOSDMessage("gone", "removed at once", 5.0f);
		// The key is removed before any frame has run, so the addition and the removal are both
		// still waiting when the next frame handles them. The removal below names a key that was
		// not posted and must have no effect.
		Host::RemoveKeyedOSDMessage("gone");
		Host::RemoveKeyedOSDMessage("never shown");
		EXPECT_TRUE(Frame(100.5).empty());
		EXPECT_TRUE(Host::GetOSDMessages().empty()) << "each expired at its first draw";

		const auto child = quorel::testing::RunWithLog(
			[]
			{
				// With position 0 the message still goes to the log, but is neither drawn nor
				// kept.
				GSConfig.OsdMessagesPos = 0;
				Host::AddKeyedOSDMessage("quiet", "only logged", 5.0f);
				// The result packs both checks into the exit code: 1 for a box drawn, 2 for a
				// message kept, 3 for both.
				return (Frame(100.5).empty() ? 0 : 1) | (Host::GetOSDMessages().empty() ? 0 : 2);
			});
		EXPECT_EQ(child.exitCode, 0) << child.output;
		EXPECT_NE(child.output.find("OSD [quiet]: only logged"), std::string::npos) << child.output;
	}

	TEST_F(ImGuiOSDTest, BottomRightStacksUpwardsAndSlidesDownWhenOneExpires)
	{
		GSConfig.OsdMessagesPos = static_cast<u8>(OsdOverlayPos::BottomRight);
		Host::AddOSDMessage("oldest", 10.0f);
		Host::AddOSDMessage("short-lived", 1.0f);
		Host::AddOSDMessage("newest", 10.0f);
		std::vector<Box> boxes = Frame(100.2);
		ASSERT_EQ(boxes.size(), 3u);
		const float margin = 10.0f;
		const float spacing = 5.0f;
		EXPECT_EQ(boxes[0].bottom, 720.0f - margin);
		EXPECT_EQ(boxes[0].right, 1280.0f - margin);
		EXPECT_EQ(boxes[1].bottom, boxes[0].top - spacing);
		EXPECT_LT(boxes[2].top, boxes[1].top) << "the newest is the highest";
		const float newest_from = boxes[2].top;
		// One-line boxes are equally high, so once the middle box is gone the newest comes to rest
		// with its top where the middle one's was.
		const float newest_to = boxes[1].top;

		boxes = Frame(101.2); // the middle one has expired: the newest starts to slide
		ASSERT_EQ(boxes.size(), 2u);
		// The slide is timed from this frame, the first without the middle box, so nothing has
		// moved yet.
		EXPECT_EQ(boxes[1].top, newest_from);
		boxes = Frame(101.3);
		// 0.1 s into the slide, 1 - 2^-1.6 is about 0.67, so two thirds of the way is done. The
		// start is above the end and y grows downwards, so subtracting the negative difference
		// moves the box down.
		const float eased = std::floor(newest_from - (newest_from - newest_to) * (1.0f - std::exp2(-16.0f * 0.1f)));
		EXPECT_NEAR(boxes[1].top, eased, 1.0f);
		EXPECT_GT(boxes[1].top, newest_from);
		EXPECT_LT(boxes[1].top, newest_to);
		boxes = Frame(101.7);
		// At 0.5 s the curve alone would still leave 2^-8 of the distance; the exact match needs
		// the slide to end there.
		EXPECT_EQ(boxes[1].top, newest_to) << "settled after half a second";
	}

	TEST_F(ImGuiOSDTest, BoxesBelowTheBottomEdgeAreNeitherDrawnNorExpired)
	{
		GSConfig.OsdMessagesPos = static_cast<u8>(OsdOverlayPos::Center);
		for (int i = 0; i < 40; i++)
			Host::AddOSDMessage("line " + std::to_string(i), i < 30 ? 10.0f : 1.0f);
		const std::vector<Box> boxes = Frame(100.5);
		ASSERT_GT(boxes.size(), 0u);
		// Fewer than 30 boxes means that the ten one-second messages, posted last, all lie beyond
		// the drawn part. The count of 40 below relies on this.
		ASSERT_LT(boxes.size(), 30u);
		EXPECT_LT(boxes.back().top, 720.0f);
		Frame(102.0); // the last ten are past their duration, but the loop stops before it reaches them
		EXPECT_EQ(Host::GetOSDMessages().size(), 40u);
	}

	TEST_F(ImGuiOSDTest, The513thMessageDropsTheOldest)
	{
		for (int i = 0; i < 513; i++)
			Host::AddOSDMessage(std::to_string(i), 10.0f);
		// Posted messages reach the list that GetOSDMessages() returns when a frame takes them
		// over, so one frame must run before the list is read. Of the texts 0 to 512, only "0" is
		// gone.
		Frame(100.5);
		const std::vector<Host::OSDMessage> shown = Host::GetOSDMessages();
		ASSERT_EQ(shown.size(), 512u);
		EXPECT_EQ(shown.front().text, "1");
		EXPECT_EQ(shown.back().text, "512");
	}

	// Shows or hides a main window of the full-screen interface, starting the interface the first time.
	void ShowFullscreenWindow(bool show)
	{
		// Static because the host is given its address and goes on using it after this function
		// returns.
		static MemorySettingsInterface base_settings;
		if (!Host::Internal::GetBaseSettingsLayer())
			Host::Internal::SetBaseSettingsLayer(&base_settings);
		if (!FullscreenUI::IsInitialized())
		{
			ASSERT_TRUE(FullscreenUI::Initialize());
		}
		FullscreenUI::Internal::SetCurrentMainWindow(
			show ? FullscreenUI::MainWindowType::Landing : FullscreenUI::MainWindowType::None);
	}

	TEST_F(ImGuiOSDTest, AFullScreenWindowHidesMessagesWhileTheyAge)
	{
		ShowFullscreenWindow(true);
		Host::AddOSDMessage("behind the window", 1.0f);
		EXPECT_TRUE(Frame(100.5).empty());
		EXPECT_EQ(Host::GetOSDMessages().size(), 1u) << "taken over all the same";
		ShowFullscreenWindow(false);
		// Still inside the message's second, which runs from the post at 100.0 to 101.0 whether or
		// not a window covers it. The next hidden frame, at 101.5, is past the end.
		EXPECT_EQ(Frame(100.9).size(), 1u);
		ShowFullscreenWindow(true);
		Frame(101.5);
		ShowFullscreenWindow(false);
		EXPECT_TRUE(Frame(101.6).empty()) << "its time ran out behind the window";
	}

	// Eight threads post while frames take the messages over; every message arrives once.
	TEST_F(ImGuiOSDTest, PostingFromManyThreadsWhileFramesRunLosesNothing)
	{
		constexpr int kThreads = 8;
		// 8 x 60 = 480 messages, which stays below the limit of 512; more could drop the oldest
		// and look like a loss.
		constexpr int kEach = 60;
		std::atomic<int> done{0};
		std::vector<std::thread> threads;
		for (int t = 0; t < kThreads; t++)
		{
			threads.emplace_back(
				[t, &done]
				{
					for (int i = 0; i < kEach; i++)
						Host::AddOSDMessage(std::to_string(t) + ":" + std::to_string(i), 60.0f);
					done++;
				});
		}
		// Frames run until every thread has finished; the frame limit ends the loop if one does
		// not. The clock is not moved here, so no message ages meanwhile.
		for (int frames = 0; done.load() < kThreads && frames < 100000; frames++)
		{
			ImGuiManager::NewFrame();
			ImGuiManager::RenderOSD();
		}
		for (std::thread& t : threads)
			t.join();
		// Takes over what was posted after the loop's last frame began.
		Frame(100.5);
		std::vector<std::string> texts;
		for (const Host::OSDMessage& m : Host::GetOSDMessages())
			texts.push_back(m.text);
		std::sort(texts.begin(), texts.end());
		// The texts are sorted, so equal ones would be neighbours. No duplicates together with a
		// count of 480 means that each "thread:index" text arrived exactly once.
		EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
		EXPECT_EQ(texts.size(), static_cast<size_t>(kThreads * kEach));
	}

	TEST(OverlayPlacement, CalculateOSDPosition)
	{
		// Positions 1 to 9 run row by row from the top left. For this size the middle is (1280 -
		// 100) / 2 = 590 and (720 - 20) / 2 = 350, and the far edges are 1280 - 10 - 100 = 1170
		// and 720 - 10 - 20 = 690. Values outside 1 to 9 give the origin.
		const ImVec2 size(100.0f, 20.0f);
		struct Case
		{
			int pos;
			float x, y;
		} cases[] = {
			{0, 0, 0},
			{1, 10, 10},
			{2, 590, 10},
			{3, 1170, 10},
			{4, 10, 350},
			{5, 590, 350},
			{6, 1170, 350},
			{7, 10, 690},
			{8, 590, 690},
			{9, 1170, 690},
			{10, 0, 0},
		};
		for (const Case& c : cases)
		{
			const ImVec2 p = CalculateOSDPosition(static_cast<OsdOverlayPos>(c.pos), 10.0f, size, 1280.0f, 720.0f);
			EXPECT_EQ(p.x, c.x) << c.pos;
			EXPECT_EQ(p.y, c.y) << c.pos;
		}
		const ImVec2 negative = CalculateOSDPosition(OsdOverlayPos::TopRight, -10.0f, size, 1280.0f, 720.0f);
		EXPECT_EQ(negative.x, 1190.0f) << "a negative margin is taken as it is: past the edge";
		EXPECT_EQ(negative.y, -10.0f);
	}

	TEST(OverlayPlacement, CalculatePerformanceOverlayTextPosition)
	{
		const ImVec2 text(100.0f, 12.0f);
		struct Case
		{
			int pos;
			float x;
		} cases[] = {
			{0, 1170}, {1, 10}, {2, 590}, {3, 1170}, {4, 10}, {5, 590}, {6, 1170}, {7, 10}, {8, 590}, {9, 1170}, {10, 1170}};
		for (const Case& c : cases)
		{
			// Both signs give the same x, so here the margin counts by its size, unlike in
			// CalculateOSDPosition. Only the column of the position matters: y is the cursor
			// passed in, and 0 and 10 fall back to the right-hand column.
			for (const float margin : {10.0f, -10.0f})
			{
				const ImVec2 p =
					CalculatePerformanceOverlayTextPosition(static_cast<OsdOverlayPos>(c.pos), margin, text, 1280.0f, 33.0f);
				EXPECT_EQ(p.x, c.x) << c.pos << " margin " << margin;
				EXPECT_EQ(p.y, 33.0f);
			}
		}
	}

	TEST_F(ImGuiOSDTest, ShadowedTextAndItsBoldCopy)
	{
		const ImGuiOverlays::Metrics m = ImGuiOverlays::ComputeMetrics();
		EXPECT_EQ(m.margin, 10.0f);
		EXPECT_EQ(m.text_size, 12.0f);
		EXPECT_EQ(m.line_height, 15.0f) << "ceil(12 x 1.25)";
		for (const bool bold_setting : {false, true})
		{
			SCOPED_TRACE(bold_setting);
			GSConfig.OsdBoldText = bold_setting;
			ImGuiManager::NewFrame();
			ImDrawList* dl = ImGui::GetBackgroundDrawList();
			ImGuiOverlays::DrawShadowedText(dl, m, ImVec2(50.0f, 60.0f), 0xFF00FF00u, "I", true);
			// One quad per drawing of the one glyph: its left x by colour, in drawing order.
			std::vector<std::pair<u32, float>> quads;
			// A glyph is four vertices, and "I" is a single glyph, so each step of four is one
			// drawing of the text.
			for (int i = 0; i + 3 < dl->VtxBuffer.Size; i += 4)
				quads.push_back({dl->VtxBuffer[i].col, dl->VtxBuffer[i].pos.x});
			ASSERT_EQ(quads.size(), bold_setting ? 3u : 2u) << "no text is drawn twice without the bold setting";
			EXPECT_EQ(quads[0].first, ImGuiOverlays::SHADOW_COLOR) << "the shadow first";
			EXPECT_EQ(quads[1].first, 0xFF00FF00u);
			EXPECT_FLOAT_EQ(quads[0].second - quads[1].second, 1.0f) << "offset by ceil(scale)";
			if (bold_setting)
			{
				EXPECT_EQ(quads[2].first, 0xFF00FF00u) << "the copy has no shadow of its own";
				EXPECT_NEAR(quads[2].second - quads[1].second, ImGuiOverlays::BOLD_OFFSET, 1e-4);
			}
		}
	}

} // namespace
