// The achievements indicators drawn over the game and in the pause menu, on a headless ImGui context
// with the full-screen kit's real texture cache on the CPU test device and a clock the test sets: the
// groups' places for every position, the fades and removals, badges still loading, the tracker boxes'
// size, and the pause panel. Geometry is read from the background draw list.
#include "wexlo/achievements/Achievements.h"
#include "wexlo/achievements/AchievementsState.h"

#include "common/RGBA8Image.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "tests/wexlo/fsui/FsuiHarness.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/fsui/ImGuiFullscreen.h"
#include "wexlo/config/EmuFolders.h"
#include "wexlo/rc_client/rc_client.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cstring>
#include <ostream>
#include <thread>

// Points compared and printed whole.
bool operator==(const ImVec2& a, const ImVec2& b)
{
	return a.x == b.x && a.y == b.y;
}
std::ostream& operator<<(std::ostream& out, const ImVec2& v)
{
	return out << "(" << v.x << ", " << v.y << ")";
}

namespace
{
	using fsui_test::Harness;
	using namespace Achievements::Internal;

	Common::Timer::Value g_now = 0;
	Common::Timer::Value TestClock()
	{
		return g_now;
	}
	void At(double seconds)
	{
		g_now = Common::Timer::ConvertSecondsToValue(1000.0 + seconds);
	}

	struct Quad
	{
		ImRect rect;
		ImU32 colour;
		ImVec2 uv;
	};

	// The quads drawn with a texture on the background list, in drawing order (each image and each
	// glyph is one quad of six indices).
	std::vector<Quad> Quads(ImTextureID texture)
	{
		std::vector<Quad> quads;
		const ImDrawList* dl = ImGui::GetBackgroundDrawList();
		for (const ImDrawCmd& cmd : dl->CmdBuffer)
		{
			if (cmd.TextureId != texture)
				continue;
			for (unsigned i = 0; i + 6 <= cmd.ElemCount; i += 6)
			{
				Quad q{ImRect(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX), 0, ImVec2(FLT_MAX, FLT_MAX)};
				for (unsigned k = 0; k < 6; k++)
				{
					const ImDrawVert& v = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i + k]];
					q.rect.Add(v.pos);
					q.colour = v.col;
					q.uv = ImVec2(std::min(q.uv.x, v.uv.x), std::min(q.uv.y, v.uv.y));
				}
				quads.push_back(q);
			}
		}
		return quads;
	}

	// The bounds of the background vertices with this red, green and blue, any alpha.
	std::optional<ImRect> ColourBounds(ImU32 rgb)
	{
		ImRect r(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
		bool any = false;
		for (const ImDrawVert& v : ImGui::GetBackgroundDrawList()->VtxBuffer)
		{
			if ((v.col & 0x00FFFFFFu) != (rgb & 0x00FFFFFFu))
				continue;
			r.Add(v.pos);
			any = true;
		}
		return any ? std::optional<ImRect>(r) : std::nullopt;
	}

	u32 Alpha(ImU32 colour)
	{
		return colour >> 24;
	}

	constexpr ImU32 kBoxFill = IM_COL32(33, 33, 33, 0);
	constexpr ImU32 kBoxOutline = IM_COL32(204, 204, 204, 0);

	class Overlays : public testing::Test
	{
	protected:
		void SetUp() override
		{
			ImGui::GetStyle().AntiAliasedFill = false;
			ImGui::GetStyle().AntiAliasedLines = false;
			m_saved_resources = EmuFolders::Resources;
			EmuFolders::Resources = (quorel::testing::buildDir() / "lib" / "resources").string();
			g_gs_device = std::make_unique<GSDeviceCPU>();
			ASSERT_TRUE(ImGuiFullscreen::Initialize("fullscreenui/placeholder.png"));
			EmuConfig.Achievements = WexloConfig::AchievementsOptions();
			SetClock(TestClock);
			At(0.0);
			s_active_game_id = 7;
			for (int i = 0; i < 4; i++)
			{
				std::snprintf(m_titles[i], sizeof(m_titles[i]), "Challenge %d", i);
				m_cheevos[i] = {};
				m_cheevos[i].id = static_cast<u32>(i + 1);
				m_cheevos[i].title = m_titles[i];
				std::snprintf(m_cheevos[i].measured_progress, sizeof(m_cheevos[i].measured_progress), "3/5");
				m_badges[i] = Badge(i);
			}
		}

		void TearDown() override
		{
			s_challenge_indicators.clear();
			s_progress_indicator.reset();
			s_tracker_indicators.clear();
			s_active_game_id = 0;
			SetClock(nullptr);
			ImGuiFullscreen::Shutdown(true);
			g_gs_device.reset();
			EmuFolders::Resources = m_saved_resources;
		}

		// A loaded badge of its own colour, so that its quads can be told apart.
		std::string Badge(int i)
		{
			const std::string path = (m_dir.path() / ("badge" + std::to_string(i) + ".png")).string();
			EXPECT_TRUE(
				RGBA8Image(4, 4, std::vector<u32>(16, 0xFF000000u | static_cast<u32>(0x40 * (i + 1)))).SaveToFile(path.c_str()));
			GSTexture* placeholder = ImGuiFullscreen::GetPlaceholderTexture().get();
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
			while (ImGuiFullscreen::GetCachedTextureAsync(path) == placeholder && std::chrono::steady_clock::now() < deadline)
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
				ImGuiFullscreen::UploadAsyncTextures();
			}
			EXPECT_NE(ImGuiFullscreen::GetCachedTextureAsync(path), placeholder);
			return path;
		}
		ImTextureID Texture(int i) { return ImGuiFullscreen::GetCachedTextureAsync(m_badges[i])->GetNativeHandle(); }

		void AddChallenge(int i, std::string badge = {})
		{
			s_challenge_indicators.push_back({&m_cheevos[i], badge.empty() ? m_badges[i] : badge, StartTimer(), true});
		}
		void SetProgress(int i)
		{
			s_progress_indicator = Achievements::AchievementProgressIndicator{&m_cheevos[i], m_badges[i], StartTimer(), true};
		}
		void AddTracker(u32 id, std::string text) { s_tracker_indicators.push_back({id, std::move(text), StartTimer(), true}); }

		// One frame of play, drawn a whole second after the last change so that everything has faded in.
		void Draw(bool pause_menu = false)
		{
			m_harness.Frame(
				[&]
				{
					if (pause_menu)
						Achievements::DrawPauseMenuOverlays();
					else
						Achievements::DrawGameOverlays();
				});
		}

		std::vector<ImVec2> BadgeCorners(int count)
		{
			std::vector<ImVec2> corners;
			for (int i = 0; i < count; i++)
			{
				const std::vector<Quad> quads = Quads(Texture(i));
				if (!quads.empty())
					corners.push_back(quads[0].rect.Min);
			}
			return corners;
		}

		Harness m_harness;
		quorel::testing::TempDir m_dir;
		std::string m_saved_resources;
		char m_titles[4][128];
		rc_client_achievement_t m_cheevos[4];
		std::string m_badges[4];
	};

	float MediumWidth(const std::string& text)
	{
		return ImGuiFullscreen::g_medium_font.first
			->CalcTextSizeA(ImGuiFullscreen::g_medium_font.second, FLT_MAX, 0.0f, text.c_str())
			.x;
	}

	// 1280 x 720 at scale 1: pad 10, badges 50.
	TEST_F(Overlays, TheFirstBadgeSitsAtItsPositionsAnchor)
	{
		ASSERT_EQ(ImGuiFullscreen::LayoutScale(10.0f), 10.0f);
		AddChallenge(0);
		const ImVec2 expected[9] = {
			{10, 10}, {615, 10}, {1220, 10}, {10, 335}, {615, 335}, {1220, 335}, {10, 660}, {615, 660}, {1220, 660}};
		At(1.0);
		for (u8 p = 0; p < 9; p++)
		{
			SCOPED_TRACE(int(p));
			EmuConfig.Achievements.OverlayPosition = p;
			Draw();
			const std::vector<Quad> quads = Quads(Texture(0));
			ASSERT_EQ(quads.size(), 1u);
			EXPECT_EQ(quads[0].rect.Min.x, expected[p].x);
			EXPECT_EQ(quads[0].rect.Min.y, expected[p].y);
			EXPECT_EQ(quads[0].rect.GetWidth(), 50.0f);
			EXPECT_EQ(quads[0].colour, IM_COL32(255, 255, 255, 255));
		}
	}

	TEST_F(Overlays, BadgesRunAwayFromTheirEdgeAndTheProgressBoxFollows)
	{
		for (int i = 0; i < 3; i++)
			AddChallenge(i);
		SetProgress(3);
		At(1.0);
		const float box_width = 50.0f + MediumWidth("3/5") + 30.0f;

		// Bottom right: leftwards along the bottom, the box above them.
		EmuConfig.Achievements.OverlayPosition = 8;
		Draw();
		EXPECT_EQ(BadgeCorners(3), (std::vector<ImVec2>{{1220, 660}, {1160, 660}, {1100, 660}}));
		std::optional<ImRect> box = ColourBounds(kBoxFill);
		ASSERT_TRUE(box.has_value());
		EXPECT_EQ(box->Max.x, 1270.0f);
		EXPECT_EQ(box->Max.y, 650.0f);
		EXPECT_NEAR(box->GetWidth(), box_width, 0.01f);
		EXPECT_EQ(box->GetHeight(), 70.0f);
		ASSERT_EQ(Quads(Texture(3)).size(), 1u);
		EXPECT_EQ(Quads(Texture(3))[0].rect.Min, ImVec2(box->Min.x + 10, box->Min.y + 10));

		// Middle of the left edge: rightwards, the box to the right of the last badge.
		EmuConfig.Achievements.OverlayPosition = 3;
		Draw();
		EXPECT_EQ(BadgeCorners(3), (std::vector<ImVec2>{{10, 335}, {70, 335}, {130, 335}}));
		box = ColourBounds(kBoxFill);
		ASSERT_TRUE(box.has_value());
		EXPECT_EQ(box->Min, ImVec2(190, 325));
		EXPECT_NEAR(box->GetWidth(), box_width, 0.01f);

		// The top centre: the row centred on its first badge, the box below.
		EmuConfig.Achievements.OverlayPosition = 1;
		Draw();
		EXPECT_EQ(BadgeCorners(3), (std::vector<ImVec2>{{615, 10}, {675, 10}, {735, 10}}));
		box = ColourBounds(kBoxFill);
		ASSERT_TRUE(box.has_value());
		EXPECT_NEAR(box->Min.x, 640.0f - box_width / 2, 0.01f);
		EXPECT_EQ(box->Min.y, 70.0f);
	}

	TEST_F(Overlays, ABadgeStillLoadingLeavesNoGap)
	{
		AddChallenge(0);
		AddChallenge(1, (m_dir.path() / "not_downloaded.png").string());
		AddChallenge(2);
		At(1.0);
		EmuConfig.Achievements.OverlayPosition = 8;
		Draw();
		EXPECT_TRUE(Quads(ImGuiFullscreen::GetPlaceholderTexture()->GetNativeHandle()).empty());
		EXPECT_EQ(Quads(Texture(0))[0].rect.Min, ImVec2(1220, 660));
		EXPECT_EQ(Quads(Texture(2))[0].rect.Min, ImVec2(1160, 660));
		EXPECT_EQ(s_challenge_indicators.size(), 3u);
	}

	TEST_F(Overlays, ItemsFadeInAndOutAndGoOnceFaded)
	{
		EmuConfig.Achievements.OverlayPosition = 8;
		AddChallenge(0);
		At(0.05);
		Draw();
		EXPECT_NEAR(Alpha(Quads(Texture(0))[0].colour), 128.0, 1.0);

		// Hidden at 1 s: half faded a quarter of a second later, gone at half a second.
		At(1.0);
		s_challenge_indicators[0].active = false;
		s_challenge_indicators[0].time = StartTimer();
		AddTracker(4, "100");
		s_tracker_indicators[0].active = false;
		s_tracker_indicators[0].time = StartTimer();
		SetProgress(1);
		s_progress_indicator->active = false;
		At(1.25);
		Draw();
		ASSERT_EQ(Quads(Texture(0)).size(), 1u);
		EXPECT_NEAR(Alpha(Quads(Texture(0))[0].colour), 128.0, 1.0);
		// The progress badge fades out alike.
		EXPECT_NEAR(Alpha(Quads(Texture(1))[0].colour), 128.0, 1.0);
		At(1.5);
		Draw();
		EXPECT_TRUE(s_challenge_indicators.empty());
		EXPECT_TRUE(s_tracker_indicators.empty());
		EXPECT_FALSE(s_progress_indicator.has_value());
		EXPECT_TRUE(Quads(Texture(0)).empty());
		EXPECT_FALSE(ColourBounds(kBoxOutline).has_value());
	}

	TEST_F(Overlays, TrackersAreSizedOnTheStopwatchAndOneZeroPerCharacter)
	{
		EmuConfig.Achievements.OverlayPosition = 8;
		AddChallenge(0);
		AddTracker(4, "1:02.35");
		At(1.0);
		const ImVec2 measured =
			ImGuiFullscreen::g_medium_font.first->CalcTextSizeA(ImGuiFullscreen::g_medium_font.second, FLT_MAX, 0.0f,
				"\uF2F2"
				"0000000");

		// With the challenge overlays off only the tracker is drawn, from the anchor itself.
		EmuConfig.Achievements.Overlays = false;
		Draw();
		EXPECT_TRUE(Quads(Texture(0)).empty());
		std::optional<ImRect> box = ColourBounds(kBoxOutline);
		ASSERT_TRUE(box.has_value());
		EXPECT_NEAR(box->Max.x, 1270.0f, 0.5f);
		EXPECT_NEAR(box->Max.y, 710.0f, 0.5f);
		EXPECT_NEAR(box->GetWidth(), measured.x + 20.0f, 1.0f);
		EXPECT_NEAR(box->GetHeight(), measured.y + 20.0f, 1.0f);

		// With them on the tracker sits above the badge; a second tracker above the first.
		EmuConfig.Achievements.Overlays = true;
		AddTracker(5, "12");
		At(2.0);
		Draw();
		box = ColourBounds(kBoxOutline);
		ASSERT_TRUE(box.has_value());
		EXPECT_NEAR(box->Max.y, 650.0f, 1.0f);
		EXPECT_NEAR(box->Min.y, 650.0f - 2.0f * (measured.y + 20.0f) - 10.0f, 1.0f);

		// Nothing at all with both overlays off, or without a game.
		EmuConfig.Achievements.LBOverlays = false;
		EmuConfig.Achievements.Overlays = false;
		Draw();
		EXPECT_TRUE(ImGui::GetBackgroundDrawList()->VtxBuffer.empty());
		EmuConfig.Achievements.LBOverlays = true;
		s_active_game_id = 0;
		Draw();
		EXPECT_TRUE(ImGui::GetBackgroundDrawList()->VtxBuffer.empty());
	}

	TEST_F(Overlays, ThePausePanelListsLoadedChallengesWithLongTitlesCut)
	{
		// A progress indicator alone shows nothing.
		SetProgress(0);
		Draw(true);
		EXPECT_TRUE(ImGui::GetBackgroundDrawList()->VtxBuffer.empty());

		std::snprintf(m_titles[1], sizeof(m_titles[1]), "An achievement title far too long to fit on one line of the panel");
		AddChallenge(0);
		AddChallenge(1);
		AddChallenge(2, (m_dir.path() / "not_downloaded.png").string());
		s_challenge_indicators[0].active = false; // fading ones are listed as they are
		At(5.0);
		Draw(true);

		const float medium = ImGuiFullscreen::g_medium_font.second;
		const float large = ImGuiFullscreen::g_large_font.second;
		const std::optional<ImRect> panel = ColourBounds(IM_COL32(33, 33, 33, 0));
		ASSERT_TRUE(panel.has_value());
		const float width = 30.0f + 26.0f + 300.0f;
		const float top = 10.0f + 18.0f + large + 2.0f * medium;
		const float heading = 20.0f + medium;
		EXPECT_EQ(panel->Min, ImVec2(1280.0f - width - 10.0f, top));
		EXPECT_EQ(panel->Max, ImVec2(1270.0f, top + heading + 3.0f * 36.0f));

		// Rows for the two loaded badges only, one under the other.
		ASSERT_EQ(Quads(Texture(0)).size(), 1u);
		ASSERT_EQ(Quads(Texture(1)).size(), 1u);
		EXPECT_EQ(Quads(Texture(0))[0].rect.Min, ImVec2(panel->Min.x + 10.0f, top + heading));
		EXPECT_EQ(Quads(Texture(1))[0].rect.Min, ImVec2(panel->Min.x + 10.0f, top + heading + 36.0f));
		EXPECT_EQ(Quads(Texture(1))[0].rect.GetWidth(), 26.0f);

		// The long title ends in three full stops inside its width; the short one is whole.
		ImFont* font = ImGuiFullscreen::g_medium_font.first;
		const ImTextureID atlas = font->ContainerAtlas->TexID;
		const float row_y = top + heading + 36.0f;
		std::vector<Quad> long_title, short_title;
		for (const Quad& q : Quads(atlas))
		{
			if (q.rect.Min.y >= row_y && q.rect.Max.y <= row_y + 26.0f)
				long_title.push_back(q);
			else if (q.rect.Min.y >= top + heading && q.rect.Max.y <= top + heading + 26.0f)
				short_title.push_back(q);
		}
		ASSERT_GE(long_title.size(), 4u);
		const ImFontGlyph* dot = font->FindGlyph('.');
		for (size_t i = long_title.size() - 3; i < long_title.size(); i++)
			EXPECT_EQ(long_title[i].uv, ImVec2(dot->U0, dot->V0));
		const float text_left = panel->Min.x + 10.0f + 26.0f + 10.0f;
		EXPECT_LE(long_title.back().rect.Max.x, text_left + 290.0f);
		EXPECT_GT(long_title.back().rect.Max.x, text_left + 290.0f - MediumWidth("W..."));
		size_t glyphs = 0;
		for (const char ch : std::string("Challenge 0"))
			glyphs += ch != ' ';
		EXPECT_EQ(short_title.size(), glyphs);
	}
} // namespace
