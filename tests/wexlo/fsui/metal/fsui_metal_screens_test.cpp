// The interface's other screens drawn through the Metal device at both display sizes: the pause menu
// over a game picture, the emulation settings page with a choice dialog open, the file selector over a
// folder, a toast above the footer with the font slots' line heights, and a cover made by the texture
// cache shown and given back when the interface stops.
#include "tests/wexlo/fsui/metal/FsuiMetalFixture.h"

#include "tests/support/temp_dir.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"

#include <set>

namespace
{
	using namespace fsui_metal;
	using FullscreenUI::MainWindowType;
	namespace UIInternal = FullscreenUI::Internal;

	class FsuiMetalScreens : public Fixture
	{
	protected:
		void TearDown() override
		{
			ImGuiFullscreen::SetMenuRowRecorder(nullptr);
			if (game_picture)
				OnGS(
					[this]
					{
						delete game_picture;
						game_picture = nullptr;
					});
			VMManager::Internal::StoreState(VMState::Shutdown);
			Fixture::TearDown();
		}

		// Whether a pixel is more `ink` than `paper`: at least half way from one to the other.
		static bool Ink(const Rgb& p, const Rgb& ink, const Rgb& paper)
		{
			const double dr = ink.r - paper.r, dg = ink.g - paper.g, db = ink.b - paper.b;
			const double len = dr * dr + dg * dg + db * db;
			if (len == 0)
				return false;
			const double t = ((p.r - paper.r) * dr + (p.g - paper.g) * dg + (p.b - paper.b) * db) / len;
			return t >= 0.5 && Near(p, Blend(ink, static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * 255)), paper), 24);
		}
		// Runs of consecutive indices for which `has` holds, as [first, past last).
		static std::vector<std::pair<int, int>> Runs(int from, int to, const std::function<bool(int)>& has)
		{
			std::vector<std::pair<int, int>> runs;
			for (int i = from; i < to; i++)
			{
				if (!has(i))
					continue;
				if (!runs.empty() && runs.back().second == i)
					runs.back().second = i + 1;
				else
					runs.push_back({i, i + 1});
			}
			return runs;
		}

		// The popup's colour blended at its alpha over what was below it: at a point of its bottom
		// padding where the frame before it opened showed the plain background, through the modal
		// dimming when the frame has it.
		void ExpectPopupOver(const Shot& before, const Shot& with, const DrawnFrame& drawn, const std::string& what)
		{
			const ImU32 popup = U32(ImGuiFullscreen::UIPopupBackgroundColor);
			const Box box = drawn.Bounds(popup);
			ASSERT_TRUE(box.valid) << what << ": no popup background drawn";
			EXPECT_LT(AlphaOf(popup), 255) << "the popup colour is not translucent";
			const Rgb background = ThemeRgb(ImGuiFullscreen::UIBackgroundColor);
			const int y = static_cast<int>(box.y1 - LS(10.0f));
			std::optional<int> x;
			for (int cx = static_cast<int>(box.x0 + LS(12.0f)); cx < static_cast<int>((box.x0 + box.x1) / 2.0f) && !x; cx++)
			{
				bool flat = true;
				for (int dy = -2; dy <= 2 && flat; dy++)
					for (int dx = -2; dx <= 2 && flat; dx++)
						flat = Near(before.At(cx + dx, y + dy), background, 0);
				if (flat)
					x = cx;
			}
			ASSERT_TRUE(x) << what << ": no plain background under the popup's bottom padding";
			Rgb below = before.At(*x, y);
			// The modal dimming: a rectangle over the whole display in the style's dimming colour.
			std::optional<int> dim_alpha;
			for (const DrawnFrame::List& l : drawn.lists)
				for (const ImDrawVert& v : l.vertices)
					if (!dim_alpha && RgbOf(v.col) == m_dim_rgb && AlphaOf(v.col) > 0 &&
						v.pos.x == static_cast<float>(with.Width()) && v.pos.y == static_cast<float>(with.Height()))
						dim_alpha = AlphaOf(v.col);
			if (dim_alpha)
				below = Blend(m_dim_rgb, *dim_alpha, below);
			// The popup is nearly opaque: the check tells its blend from the bare colour only when the
			// two lie further apart than its tolerance.
			const Rgb expected = Blend(RgbOf(popup), AlphaOf(popup), below);
			ASSERT_FALSE(Near(expected, RgbOf(popup), 1))
				<< what << ": the screen below is too close to the popup's colour to show the blend";
			ExpectColourAt(with, *x, y, expected, 1, what + " popup over the screen");
		}

		// Text of `colour` drawn in the box: the draw list has glyphs of that colour there, and the frame
		// has pixels of it.
		void ExpectTextIn(const Shot& shot, const DrawnFrame& drawn, const Box& box, const ImU32 colour, const std::string& what)
		{
			EXPECT_TRUE(drawn.Bounds(colour, {}, &box).valid) << what << ": no glyphs of the text colour in the draw lists";
			const size_t pixels = shot.CountNear(box, RgbOf(colour), 2);
			EXPECT_GT(pixels, 10u) << what << ": no pixels of the text colour " << RgbOf(colour) << " in " << box;
			if (pixels <= 10u)
				WriteDifference(shot, box, RgbOf(colour), what);
		}

		void OpenPauseMenu()
		{
			OnGS([] { FullscreenUI::UpdateGameDetails("/games/a.iso", "SLUS-00001", "A Game", 0x1234u, 0x1234u); });
			VMManager::Internal::StoreState(VMState::Running);
			OnGS(
				[]
				{
					FullscreenUI::PauseForMenuOpen(true);
					UIInternal::SetCurrentMainWindow(MainWindowType::PauseMenu);
					UIInternal::SetCurrentPauseSubMenu(FullscreenUI::PauseSubMenu::None);
					ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
				});
			DrainCPUQueue();
		}

		void SetUp() override
		{
			Fixture::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			OnGS([this] { m_dim_rgb = RgbOf(U32(ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg])); });
		}

		ImGuiFullscreen::MenuRowRecorder rows;
		quorel::testing::TempDir dir;

	private:
		Rgb m_dim_rgb;
	};

	TEST_P(FsuiMetalScreens, ThePauseMenuOverAGamePictureWithTheHighlightAroundTheFocusedRow)
	{
		const Rgb game{200, 40, 90};
		OnGS(
			[&]
			{
				game_picture = g_gs_device->CreateTexture(16, 16, 1, GSTexture::Format::RGBA8);
				const std::vector<u32> texels(256, 0xFF000000u | (90u << 16) | (40u << 8) | 200u);
				ASSERT_TRUE(game_picture->Update(GSVector4i(0, 0, 16, 16), texels.data(), 16 * 4));
			});
		OpenPauseMenu();
		ASSERT_EQ(VMManager::GetState(), VMState::Paused);
		DrawnFrame drawn;
		Shot shot;
		for (int i = 0; i < 6; i++)
			shot = Frame(1.0f / 60.0f, &drawn);
		const int w = static_cast<int>(shot.Width()), h = static_cast<int>(shot.Height());

		// The theme's background at 200/255 over the game, right of the menu and below the header.
		const Rgb sheet = Blend(ThemeRgb(ImGuiFullscreen::UIBackgroundColor), 200, game);
		for (auto [x, y] : {std::pair{w - 10, h / 2}, std::pair{w * 3 / 4, h * 3 / 4}})
			ExpectColourAt(shot, x, y, sheet, 2, "background sheet over the game");

		// The focused first row inside the highlight frame, whose edges the draw list places.
		const Box row = FocusedItem("pause_menu");
		ASSERT_TRUE(row.valid) << "no row focused";
		const Box frame = drawn.Bounds(HighlightFill(), "pause_menu");
		ASSERT_TRUE(frame.valid) << "no highlight frame drawn";
		EXPECT_NEAR(frame.x0, row.x0 + 0.5f, 0.5f);
		EXPECT_NEAR(frame.y0, row.y0 + 0.5f, 0.5f);
		const Rgb highlight = RgbOf(HighlightFill());
		const int mid_y = static_cast<int>((row.y0 + row.y1) / 2.0f);
		const int inner_x = static_cast<int>(row.x1) - static_cast<int>(LS(4.0f));
		const auto [left, right] = shot.RunOnRow(mid_y, inner_x, sheet);
		ExpectEdge(shot, static_cast<float>(left), row.x0, "highlight frame's left edge", frame, highlight);
		ExpectEdge(shot, static_cast<float>(right), row.x1, "highlight frame's right edge", frame, highlight);
		const auto [top, bottom] = shot.RunOnColumn(inner_x, mid_y, sheet);
		ExpectEdge(shot, static_cast<float>(top), row.y0, "highlight frame's top edge", frame, highlight);
		ExpectEdge(shot, static_cast<float>(bottom), row.y1, "highlight frame's bottom edge", frame, highlight);
		ExpectColourAt(
			shot, inner_x, mid_y, Blend(highlight, AlphaOf(HighlightFill()), sheet), 2, "highlight fill over the sheet");

		// The row's title in its box, in the text colour.
		ExpectTextIn(shot, drawn, row, U32(ImGuiFullscreen::UIBackgroundTextColor), "the focused row's title");
	}

	TEST_P(FsuiMetalScreens, AChoiceDialogOverTheEmulationPageIsThePopupColourBlendedOverThePage)
	{
		OnGS(
			[]
			{
				FullscreenUI::SwitchToSettings();
				FullscreenUI::SetSettingsPage(FullscreenUI::SettingsPage::Emulation);
			});
		ImGuiFullscreen::SetMenuRowRecorder(&rows);
		Shot before;
		for (int i = 0; i < 4; i++)
		{
			rows.rows.clear();
			before = Frame();
		}
		const std::string row = "\uF04B Normal Speed";
		ASSERT_TRUE(fsui_test::FindRow(rows, row)) << "the emulation page was not drawn";
		rows.Press(row);
		Frame();
		std::optional<ImGuiFullscreen::ChoiceDialogContent> dialog;
		OnGS([&] { dialog = ImGuiFullscreen::GetChoiceDialogForTest(); });
		ASSERT_TRUE(dialog) << "the row opened no choice dialog";
		DrawnFrame drawn;
		Shot with;
		// The dialog's fade and the dimming behind it settle within half a second.
		for (int i = 0; i < 30; i++)
			with = Frame(1.0f / 60.0f, &drawn);
		ExpectPopupOver(before, with, drawn, "choice dialog");
		const Box popup = drawn.Bounds(U32(ImGuiFullscreen::UIPopupBackgroundColor));
		ExpectTextIn(with, drawn, popup, U32(ImGuiFullscreen::UIPrimaryTextColor), "the dialog's options");
	}

	TEST_P(FsuiMetalScreens, TheFileSelectorListsTheFolderInAPopupOverTheScreen)
	{
		quorel::testing::writeFile(dir / "alpha.iso", "a");
		quorel::testing::writeFile(dir / "beta.bin", "b");
		std::filesystem::create_directories(dir / "gamma");
		Shot before;
		for (int i = 0; i < 3; i++)
			before = Frame();
		OnGS(
			[&]
			{
				ImGuiFullscreen::OpenFileSelector(
					"Select Disc Image", false, [](const std::string&) {}, {"*.iso", "*.bin"}, dir.path().string());
			});
		DrawnFrame drawn;
		Shot with;
		for (int i = 0; i < 30; i++)
			with = Frame(1.0f / 60.0f, &drawn);
		std::set<std::string> names;
		OnGS(
			[&]
			{
				for (const ImGuiFullscreen::FileSelectorItem& item : ImGuiFullscreen::GetFileSelectorItemsForTest())
					names.insert(item.display_name);
			});
		for (const char* name : {"alpha.iso", "beta.bin"})
			EXPECT_TRUE(
				std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.find(name) != std::string::npos; }))
				<< name;
		EXPECT_TRUE(
			std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.find("gamma") != std::string::npos; }));
		ExpectPopupOver(before, with, drawn, "file selector");
		const Box popup = drawn.Bounds(U32(ImGuiFullscreen::UIPopupBackgroundColor));
		ExpectTextIn(with, drawn, popup, U32(ImGuiFullscreen::UIPrimaryTextColor), "the folder's entries");
	}

	// A toast above the footer: text of its colour, and its title and message in the large and medium
	// slots, whose sizes show as the distance between two lines of each.
	TEST_P(FsuiMetalScreens, AToastAboveTheFooterShowsTheFontSlotsLineHeights)
	{
		const float s = Scale();
		const float large = s == 1.0f ? 22.0f : 33.0f, medium = s == 1.0f ? 14.0f : 21.0f;
		EXPECT_EQ(ImGuiFullscreen::g_large_font.second, large);
		EXPECT_EQ(ImGuiFullscreen::g_medium_font.second, medium);
		Frame();
		OnGS([] { ImGuiFullscreen::ShowToast("I\nI", "I\nI", 10.0f); });
		Frame();
		// Faded in after a quarter of a second.
		DrawnFrame drawn;
		const Shot shot = Frame(0.3f, &drawn);
		const int h = static_cast<int>(shot.Height());
		const Box above_footer{0, 0, static_cast<float>(shot.Width()), static_cast<float>(h) - LS(34.0f) - 1.0f, true};
		const Box toast = drawn.Bounds(U32(ImGuiFullscreen::UIPrimaryColor), "##Foreground", &above_footer);
		ASSERT_TRUE(toast.valid) << "no toast drawn";
		EXPECT_NEAR(toast.y1, static_cast<float>(h) - LS(54.0f), 1.0f) << "the toast's bottom, ceil(54 s) above the display's";
		const Rgb paper = ThemeRgb(ImGuiFullscreen::UIPrimaryColor), ink = ThemeRgb(ImGuiFullscreen::UIPrimaryTextColor);
		ExpectColourAt(
			shot, static_cast<int>(toast.x0 + LS(10.0f)), static_cast<int>((toast.y0 + toast.y1) / 2.0f), paper, 2, "toast box");
		const Box inner{toast.x0 + LS(10.0f), toast.y0 + LS(10.0f), toast.x1 - LS(10.0f), toast.y1 - LS(10.0f), true};
		ExpectTextIn(shot, drawn, inner, U32(ImGuiFullscreen::UIPrimaryTextColor), "the toast's text");

		// Columns of ink: the title's "I" and the message's; in each, two lines of rows.
		const auto ink_column = [&](int x)
		{
			for (int y = static_cast<int>(inner.y0); y < static_cast<int>(inner.y1); y++)
				if (Ink(shot.At(x, y), ink, paper))
					return true;
			return false;
		};
		const auto columns = Runs(static_cast<int>(inner.x0), static_cast<int>(inner.x1), ink_column);
		if (!ExpectShown(columns.size() == 2u, shot, inner, ink, "two columns of letters, the title's and the message's"))
			return;
		for (size_t i = 0; i < 2; i++)
		{
			SCOPED_TRACE(i == 0 ? "title" : "message");
			const auto [c0, c1] = columns[i];
			const auto lines = Runs(static_cast<int>(inner.y0), static_cast<int>(inner.y1),
				[&](int y)
				{
					for (int x = c0; x < c1; x++)
						if (Ink(shot.At(x, y), ink, paper))
							return true;
					return false;
				});
			const Box letters{static_cast<float>(c0), inner.y0, static_cast<float>(c1), inner.y1, true};
			if (!ExpectShown(lines.size() == 2u, shot, letters, ink, "two lines of the letter"))
				continue;
			const float pitch = static_cast<float>(lines[1].first - lines[0].first);
			EXPECT_NEAR(pitch, i == 0 ? large : medium, 2.0f) << "the line height of the slot";
			ExpectShown(lines[1].second - lines[1].first == lines[0].second - lines[0].first, shot, letters, ink,
				"both lines of one height");
			// The letters' ink spans the glyph quads the draw list holds for them.
			const Box column{static_cast<float>(c0) - 3.0f, inner.y0, static_cast<float>(c1) + 3.0f, inner.y1, true};
			const Box quads = drawn.Bounds(U32(ImGuiFullscreen::UIPrimaryTextColor), "##Foreground", &column);
			ASSERT_TRUE(quads.valid);
			ExpectEdge(shot, static_cast<float>(lines[0].first), quads.y0, "the upper letter's top", quads, ink);
			ExpectEdge(shot, static_cast<float>(lines[1].second), quads.y1, "the lower letter's foot", quads, ink);
			if (std::fabs(pitch - (i == 0 ? large : medium)) > 2.0f)
				WriteDifference(shot, inner, ink, "toast line height");
		}
	}

	// A cover the texture cache loads shows its texels; once the interface stops, the device holds no
	// texture it made: the stand-in's live objects return to their count before the interface started.
	TEST_P(FsuiMetalScreens, ACachedCoverShowsItsPixelsAndItsTexturesGoWithTheInterface)
	{
		const u32 red = 0xFF1E1EDCu, green = 0xFF3CC81Eu, blue = 0xFFDC3C28u, yellow = 0xFF28D2E6u; // 0xAABBGGRR
		std::vector<u32> texels(32 * 48);
		for (u32 y = 0; y < 48; y++)
			for (u32 x = 0; x < 32; x++)
				texels[y * 32 + x] = y < 24 ? (x < 16 ? red : green) : (x < 16 ? blue : yellow);
		const std::string path = (dir / "cover.png").string();
		ASSERT_TRUE(RGBA8Image(32, 48, texels).SaveToFile(path.c_str()));

		const ImVec2 at(LS(600.0f), LS(100.0f));
		const ImVec2 size(128.0f, 192.0f);
		GSTexture* cover = nullptr;
		const auto draw_cover = [&]
		{
			cover = ImGuiFullscreen::GetCachedTexture(path);
			if (cover && cover != ImGuiFullscreen::GetPlaceholderTexture().get())
				ImGui::GetForegroundDrawList()->AddImage(cover->GetNativeHandle(), at, ImVec2(at.x + size.x, at.y + size.y));
		};
		Shot shot;
		for (int i = 0; i < 3; i++)
			shot = Frame(1.0f / 60.0f, nullptr, draw_cover);
		ASSERT_NE(cover, nullptr);
		ASSERT_NE(cover, ImGuiFullscreen::GetPlaceholderTexture().get()) << "the cover did not load";
		EXPECT_EQ(cover->GetWidth(), 32);
		EXPECT_EQ(cover->GetHeight(), 48);
		const struct
		{
			float u, v;
			u32 texel;
		} quarters[] = {{0.25f, 0.25f, red}, {0.75f, 0.25f, green}, {0.25f, 0.75f, blue}, {0.75f, 0.75f, yellow}};
		for (const auto& q : quarters)
			ExpectColourAt(shot, static_cast<int>(at.x + q.u * size.x), static_cast<int>(at.y + q.v * size.y), RgbOf(q.texel), 1,
				"cover texel");

		const long with_ui = SettledLiveCount();
		EXPECT_GT(with_ui, m_live_before_ui) << "the interface's textures are not counted";
		OnGS([] { FullscreenUI::Shutdown(true); });
		m_ui_up = false;
		Frame();
		EXPECT_EQ(SettledLiveCount(), m_live_before_ui) << "textures of the interface outlived it";
	}

	INSTANTIATE_TEST_SUITE_P(Displays, FsuiMetalScreens, testing::Values(std::pair{1280u, 720u}, std::pair{1920u, 1080u}),
		[](const testing::TestParamInfo<std::pair<u32, u32>>& info)
		{ return std::to_string(info.param.first) + "x" + std::to_string(info.param.second); });
} // namespace
