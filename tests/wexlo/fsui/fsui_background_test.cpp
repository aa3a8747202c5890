// The interface's custom background (its placement in every mode, the tint, which files it takes and
// refuses), the button-layout settings (the confirm/cancel swap, the north/west swap, the glyph style)
// and the footer help texts, on a headless context with the CPU test device.
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "common/MemorySettingsInterface.h"
#include "common/RGBA8Image.h"
#include "tests/common/log_capture.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"
#include "tests/wexlo/emu/IOP/BiosImage.h"
#include "tests/wexlo/GS/Renderers/HW/GSDeviceCPU.h"
#include "wexlo/emu/IOP/BiosTools.h"
#include "wexlo/config/Host.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/ImGuiFullscreen.h"
#include "wexlo/ImGui/ImGuiManager.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace
{
	using fsui_test::Harness;
	using FullscreenUI::Internal::BackgroundQuad;
	namespace fs = std::filesystem;

	// The base settings layer for one test, and the one before it put back afterwards.
	class BaseLayer
	{
	public:
		BaseLayer()
			: m_previous(Host::Internal::GetBaseSettingsLayer())
		{
			Host::Internal::SetBaseSettingsLayer(&settings);
		}
		~BaseLayer() { Host::Internal::SetBaseSettingsLayer(m_previous); }
		MemorySettingsInterface settings;

	private:
		SettingsInterface* m_previous;
	};

	void ExpectQuad(const BackgroundQuad& q, ImVec2 min, ImVec2 max, ImVec2 uv = ImVec2(1.0f, 1.0f))
	{
		EXPECT_FLOAT_EQ(q.min.x, min.x);
		EXPECT_FLOAT_EQ(q.min.y, min.y);
		EXPECT_FLOAT_EQ(q.max.x, max.x);
		EXPECT_FLOAT_EQ(q.max.y, max.y);
		EXPECT_FLOAT_EQ(q.uv_max.x, uv.x);
		EXPECT_FLOAT_EQ(q.uv_max.y, uv.y);
	}

	TEST(FsuiBackground, OneImageModesPlaceTheImageAsTheirNamesSay)
	{
		struct Case
		{
			const char* mode;
			ImVec2 display, texture, min, max;
		} cases[] = {
			// A 4:3 image on a 16:9 display: fit leaves bars left and right, fill crops top and bottom.
			{"fit", {1920, 1080}, {640, 480}, {240, 0}, {1680, 1080}},
			{"fill", {1920, 1080}, {640, 480}, {0, -180}, {1920, 1260}},
			{"stretch", {1920, 1080}, {640, 480}, {0, 0}, {1920, 1080}},
			{"center", {1920, 1080}, {640, 480}, {640, 300}, {1280, 780}},
			// A centred image larger than the display hangs over every edge.
			{"center", {1280, 720}, {2000, 1000}, {-360, -140}, {1640, 860}},
			// An image wider than the display: fit leaves bars above and below, fill crops the sides.
			{"fit", {1280, 720}, {2000, 500}, {0, 200}, {1280, 520}},
			{"fill", {1280, 720}, {2000, 500}, {-800, 0}, {2080, 720}},
			// Any other mode is fit.
			{"cover", {1920, 1080}, {640, 480}, {240, 0}, {1680, 1080}},
			{"", {1920, 1080}, {640, 480}, {240, 0}, {1680, 1080}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.mode << " " << c.texture.x << "x" << c.texture.y);
			const std::vector<BackgroundQuad> quads = FullscreenUI::Internal::CustomBackgroundQuads(c.mode, c.display, c.texture);
			ASSERT_EQ(quads.size(), 1u);
			ExpectQuad(quads[0], c.min, c.max);
		}
		EXPECT_TRUE(FullscreenUI::Internal::CustomBackgroundQuads("fit", ImVec2(0, 0), ImVec2(64, 64)).empty()) << "no display";
	}

	TEST(FsuiBackground, TilesCoverTheDisplayCropTheirEdgesAndStayUnderTheCap)
	{
		// 100 x 100 tiles on 250 x 150: three columns and two rows, the last of each cropped by its
		// texture coordinates rather than squeezed.
		std::vector<BackgroundQuad> quads =
			FullscreenUI::Internal::CustomBackgroundQuads("tile", ImVec2(250, 150), ImVec2(100, 100));
		ASSERT_EQ(quads.size(), 6u);
		ExpectQuad(quads[0], {0, 0}, {100, 100});
		ExpectQuad(quads[2], {200, 0}, {250, 100}, {0.5f, 1.0f});
		ExpectQuad(quads[5], {200, 100}, {250, 150}, {0.5f, 0.5f});

		// A single pixel tiled over 1920 x 1080 would be two million draws: the tiles grow until at most
		// 16384 remain, and they still cover the display edge to edge without overlapping it. On a
		// display one row high the enlarged tiles are cropped to it.
		for (const ImVec2 display : {ImVec2(1920, 1080), ImVec2(3840, 2160), ImVec2(40000, 1)})
		{
			SCOPED_TRACE(testing::Message() << display.x << "x" << display.y);
			quads = FullscreenUI::Internal::CustomBackgroundQuads("tile", display, ImVec2(1, 1));
			ASSERT_FALSE(quads.empty());
			EXPECT_LE(quads.size(), 16384u);
			// The tile's own size, from how much of the image the first one shows.
			const float tile_w = (quads[0].max.x - quads[0].min.x) / quads[0].uv_max.x;
			const float tile_h = (quads[0].max.y - quads[0].min.y) / quads[0].uv_max.y;
			EXPECT_GT(tile_w, 1.0f);
			EXPECT_GT(tile_h, 1.0f);
			double area = 0.0;
			ImVec2 far(0, 0);
			for (const BackgroundQuad& q : quads)
			{
				EXPECT_LE(q.max.x, display.x);
				EXPECT_LE(q.max.y, display.y);
				EXPECT_FLOAT_EQ(q.uv_max.x, (q.max.x - q.min.x) / tile_w);
				EXPECT_FLOAT_EQ(q.uv_max.y, (q.max.y - q.min.y) / tile_h);
				area += static_cast<double>(q.max.x - q.min.x) * (q.max.y - q.min.y);
				far.x = std::max(far.x, q.max.x);
				far.y = std::max(far.y, q.max.y);
			}
			EXPECT_FLOAT_EQ(far.x, display.x);
			EXPECT_FLOAT_EQ(far.y, display.y);
			EXPECT_NEAR(area, static_cast<double>(display.x) * display.y, display.x * display.y * 1e-4);
		}
	}

	TEST(FsuiBackground, OpacityInPercentGivesTheTintsAlpha)
	{
		const struct
		{
			float opacity;
			u8 alpha;
		} cases[] = {{100.0f, 255}, {0.0f, 0}, {50.0f, 127}, {10.0f, 25}, {250.0f, 255}, {-20.0f, 0}};
		for (const auto& c : cases)
			EXPECT_EQ(FullscreenUI::Internal::CustomBackgroundAlpha(c.opacity), c.alpha) << c.opacity;
	}

	// The images on disk: a data root with a 4:3 PNG in it, files of refused kinds, and a PNG that is not one.
	class FsuiBackgroundFiles : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved_data_root = EmuFolders::DataRoot;
			m_saved_resources = EmuFolders::Resources;
			EmuFolders::DataRoot = m_dir.path().string();
			EmuFolders::Resources = (quorel::testing::buildDir() / "lib" / "resources").string();
			const RGBA8Image image(64, 48, std::vector<u32>(64 * 48, 0xFF00FF00u));
			ASSERT_TRUE(image.SaveToFile((m_dir / "bg.png").c_str()));
			ASSERT_TRUE(image.SaveToFile((m_dir / "other.png").c_str()));
			for (const char* name : {"BG.GIF", "x.WEBP", "broken.png"})
				std::ofstream(m_dir / name) << "not an image";
			ImGuiFullscreen::SetTheme("Dark");
		}
		void TearDown() override
		{
			EmuFolders::DataRoot = m_saved_data_root;
			EmuFolders::Resources = m_saved_resources;
		}
		// The kit with a placeholder on the test device, so that the texture loads are real.
		static bool StartKit()
		{
			g_gs_device = std::make_unique<GSDeviceCPU>();
			return ImGuiFullscreen::Initialize("fullscreenui/placeholder.png");
		}
		static void StopKit()
		{
			FullscreenUI::Shutdown(true);
			g_gs_device.reset();
		}
		void SetPath(const std::string& path) { m_base.settings.SetStringValue("UI", "FSUIBackgroundPath", path.c_str()); }

		quorel::testing::TempDir m_dir;
		BaseLayer m_base;
		std::string m_saved_data_root, m_saved_resources;
	};

	TEST_F(FsuiBackgroundFiles, TakesImagesByPathAndRefusesOthersWithTheirReasons)
	{
		const std::string root = m_dir.path().string();
		const auto child = quorel::testing::RunWithLog(
			[&]
			{
				if (!StartKit())
					return 1;
				// Relative to the data root, and loaded once: the same setting again keeps the texture.
				SetPath("bg.png");
				FullscreenUI::LoadCustomBackground();
				GSTexture* first = FullscreenUI::Internal::GetCustomBackgroundTexture();
				if (!FullscreenUI::Internal::IsCustomBackgroundEnabled() || !first || first->GetWidth() != 64 ||
					FullscreenUI::Internal::GetCustomBackgroundPath() != root + "/bg.png")
					return 2;
				FullscreenUI::LoadCustomBackground();
				if (FullscreenUI::Internal::GetCustomBackgroundTexture() != first)
					return 3;
				// An absolute path is taken as it stands.
				SetPath(root + "/other.png");
				FullscreenUI::LoadCustomBackground();
				if (!FullscreenUI::Internal::IsCustomBackgroundEnabled() ||
					FullscreenUI::Internal::GetCustomBackgroundPath() != root + "/other.png")
					return 4;
				// Each refusal leaves no background at all, whatever was loaded before.
				for (const char* refused : {"missing.png", "BG.GIF", "x.WEBP", "broken.png"})
				{
					SetPath("bg.png");
					FullscreenUI::LoadCustomBackground();
					SetPath(refused);
					FullscreenUI::LoadCustomBackground();
					if (FullscreenUI::Internal::IsCustomBackgroundEnabled() ||
						FullscreenUI::Internal::GetCustomBackgroundTexture() ||
						!FullscreenUI::Internal::GetCustomBackgroundPath().empty())
						return 5;
				}
				// An empty setting lets the image go.
				SetPath("bg.png");
				FullscreenUI::LoadCustomBackground();
				SetPath("");
				FullscreenUI::LoadCustomBackground();
				if (FullscreenUI::Internal::IsCustomBackgroundEnabled() || FullscreenUI::Internal::GetCustomBackgroundTexture())
					return 6;
				StopKit();
				return 0;
			});
		ASSERT_EQ(child.exitCode, 0) << child.output;
		for (const std::string& line : {"Custom background file not found: " + root + "/missing.png",
				 "GIF files aren't supported as backgrounds: " + root + "/BG.GIF",
				 "WebP files aren't supported as backgrounds: " + root + "/x.WEBP",
				 "Failed to load custom background: " + root + "/broken.png"})
			EXPECT_NE(child.output.find(line), std::string::npos) << line << "\n" << child.output;
	}

	TEST_F(FsuiBackgroundFiles, DrawsTheImageBehindTheWindowsWithTheTint)
	{
		ASSERT_TRUE(StartKit());
		Harness h(1280, 720);
		SetPath("bg.png");
		FullscreenUI::LoadCustomBackground();
		ASSERT_TRUE(FullscreenUI::Internal::IsCustomBackgroundEnabled());
		const ImTextureID id = FullscreenUI::Internal::GetCustomBackgroundTexture()->GetNativeHandle();

		// The image's vertices on the background draw list: their bounds and the tint's alpha.
		struct Drawn
		{
			ImRect bounds{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
			int vertices = 0;
			std::optional<u32> alpha;
		};
		const auto draw = [&](const char* mode, float opacity, bool enabled = true)
		{
			m_base.settings.SetStringValue("UI", "FSUIBackgroundMode", mode);
			m_base.settings.SetFloatValue("UI", "FSUIBackgroundOpacity", opacity);
			ImGuiFullscreen::UIBackgroundColor.w = 1.0f;
			Drawn d;
			h.Frame(
				[&]
				{
					FullscreenUI::DrawCustomBackground();
					EXPECT_EQ(ImGuiFullscreen::UIBackgroundColor.w, enabled ? 0.0f : 1.0f) << "the windows let the image through";
					const ImDrawList* dl = ImGui::GetBackgroundDrawList();
					for (const ImDrawCmd& cmd : dl->CmdBuffer)
					{
						if (cmd.TextureId != id)
							continue;
						for (unsigned i = 0; i < cmd.ElemCount; i++)
						{
							const ImDrawVert& v = dl->VtxBuffer[dl->IdxBuffer[cmd.IdxOffset + i]];
							d.bounds.Add(v.pos);
							d.vertices++;
							d.alpha = v.col >> 24;
						}
					}
				});
			return d;
		};

		const Drawn fit = draw("fit", 100.0f);
		EXPECT_EQ(fit.vertices, 6) << "one image";
		EXPECT_FLOAT_EQ(fit.bounds.Min.x, 160.0f);
		EXPECT_FLOAT_EQ(fit.bounds.Max.x, 1120.0f);
		EXPECT_FLOAT_EQ(fit.bounds.Min.y, 0.0f);
		EXPECT_FLOAT_EQ(fit.bounds.Max.y, 720.0f);
		EXPECT_EQ(fit.alpha, 255u);

		const Drawn tile = draw("tile", 10.0f);
		EXPECT_EQ(tile.vertices, 6 * 20 * 15) << "64 x 48 tiles on 1280 x 720";
		EXPECT_EQ(tile.alpha, 25u);
		EXPECT_FLOAT_EQ(tile.bounds.Max.x, 1280.0f);
		EXPECT_FLOAT_EQ(tile.bounds.Max.y, 720.0f);

		// Opacity 0 is an image that cannot be seen: nothing reaches the draw list.
		EXPECT_EQ(draw("stretch", 0.0f).vertices, 0);

		// Nothing is drawn once the background is off, and the windows keep their background.
		SetPath("");
		FullscreenUI::LoadCustomBackground();
		EXPECT_EQ(draw("fit", 100.0f, false).vertices, 0);
		StopKit();
	}

	// The button layout with the pad reported to the kit and a BIOS image of each region in the folder.
	class FsuiButtonLayout : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_saved_bios = EmuFolders::Bios;
			EmuFolders::Bios = m_dir.path().string();
			const std::pair<const char*, char> images[] = {{"jp.bin", 'J'}, {"us.bin", 'A'}, {"asia.bin", 'H'}, {"cn.bin", 'C'}};
			for (const auto& [name, letter] : images)
			{
				BiosImageTest::RomImage image;
				image.romver[4] = letter;
				BiosImageTest::Write(m_dir / name, BiosImageTest::Build(image));
			}
		}
		void TearDown() override
		{
			EmuFolders::Bios = m_saved_bios;
			ImGuiAdapter::SetNavSwapGamepadButtons(false);
			ImGuiManager::SwapGamepadNorthWest(false);
			InputManager::SetGamepadIconPreference(InputLayout::Unknown);
		}
		void Set(const char* section, const char* key, const char* value) { m_base.settings.SetStringValue(section, key, value); }

		Harness h;
		BaseLayer m_base;
		quorel::testing::TempDir m_dir;
		std::string m_saved_bios;
	};

	TEST_F(FsuiButtonLayout, ConfirmCancelSwapFollowsTheSettingThePadAndTheBiosRegion)
	{
		const char* const settings[] = {"true", "false", "auto", "yes"};
		const InputLayout pads[] = {InputLayout::Playstation, InputLayout::Nintendo, InputLayout::Unknown};
		const char* const bioses[] = {"", "jp.bin", "us.bin", "asia.bin", "cn.bin", "none.bin"};
		for (const char* setting : settings)
		{
			for (const InputLayout pad : pads)
			{
				for (const char* bios : bioses)
				{
					SCOPED_TRACE(testing::Message() << setting << " pad " << static_cast<int>(pad) << " bios '" << bios << "'");
					Set("UI", "SwapOKFullscreenUI", setting);
					Set("Filenames", "BIOS", bios);
					ImGuiFullscreen::ReportGamepadLayout(pad);
					ImGuiAdapter::SetNavSwapGamepadButtons(std::string_view(setting) != "true");
					FullscreenUI::ApplyLayoutSettings();
					const std::string_view b(bios);
					const bool circle_bios = b == "jp.bin" || b == "asia.bin" || b == "cn.bin";
					const bool expected = std::string_view(setting) == "true" ||
						(std::string_view(setting) == "auto" && (pad == InputLayout::Nintendo || circle_bios));
					EXPECT_EQ(ImGuiAdapter::GetNavSwapGamepadButtons(), expected);
				}
			}
		}

		// The BIOS comes from the layer given: a game's layer naming a Japanese BIOS over a base layer
		// naming an American one.
		MemorySettingsInterface game;
		game.SetStringValue("Filenames", "BIOS", "jp.bin");
		Set("UI", "SwapOKFullscreenUI", "auto");
		Set("Filenames", "BIOS", "us.bin");
		ImGuiFullscreen::ReportGamepadLayout(InputLayout::Playstation);
		FullscreenUI::ApplyLayoutSettings(&game);
		EXPECT_TRUE(ImGuiAdapter::GetNavSwapGamepadButtons());
		FullscreenUI::ApplyLayoutSettings();
		EXPECT_FALSE(ImGuiAdapter::GetNavSwapGamepadButtons());
	}

	// The host's locale answer comes before the BIOS, which then is not even looked at.
	TEST_F(FsuiButtonLayout, TheLocaleAnswerDecidesBeforeTheBios)
	{
		int lookups = 0;
		const auto us_bios = [&lookups]() -> std::optional<u32>
		{
			lookups++;
			return 1u;
		};
		using FullscreenUI::Internal::ShouldSwapConfirmCancel;
		EXPECT_TRUE(ShouldSwapConfirmCancel("auto", InputLayout::Playstation, true, us_bios));
		EXPECT_EQ(lookups, 0);
		EXPECT_FALSE(ShouldSwapConfirmCancel("auto", InputLayout::Playstation, false, us_bios));
		EXPECT_EQ(lookups, 1);
		EXPECT_FALSE(ShouldSwapConfirmCancel("false", InputLayout::Nintendo, true, us_bios));
		EXPECT_FALSE(ShouldSwapConfirmCancel("on", InputLayout::Nintendo, true, us_bios));
		EXPECT_TRUE(ShouldSwapConfirmCancel("auto", InputLayout::Xbox, false, [] { return std::optional<u32>(6u); }));
		EXPECT_FALSE(ShouldSwapConfirmCancel("auto", InputLayout::Xbox, false, [] { return std::optional<u32>(); }));
	}

	TEST_F(FsuiButtonLayout, NorthWestSwapAndGlyphStyle)
	{
		const struct
		{
			const char* nintendo_setting;
			InputLayout pad;
			bool swapped;
		} rows[] = {
			{"true", InputLayout::Nintendo, true},
			{"auto", InputLayout::Nintendo, true},
			{"false", InputLayout::Nintendo, false},
			{"true", InputLayout::Playstation, false},
			{"auto", InputLayout::Xbox, false},
		};
		for (const auto& row : rows)
		{
			SCOPED_TRACE(testing::Message() << row.nintendo_setting << " pad " << static_cast<int>(row.pad));
			Set("UI", "SDL2NintendoLayout", row.nintendo_setting);
			// The confirm swap set off explicitly still holds for a Nintendo pad.
			Set("UI", "SwapOKFullscreenUI", "false");
			ImGuiManager::SwapGamepadNorthWest(!row.swapped);
			ImGuiFullscreen::ReportGamepadLayout(row.pad);
			FullscreenUI::ApplyLayoutSettings();
			EXPECT_EQ(ImGuiManager::IsGamepadNorthWestSwapped(), row.swapped);
			EXPECT_FALSE(ImGuiAdapter::GetNavSwapGamepadButtons());
		}

		const struct
		{
			const char* style;
			InputLayout preference;
		} styles[] = {{"xbox", InputLayout::Xbox}, {"playstation", InputLayout::Playstation}, {"nintendo", InputLayout::Nintendo},
			{"generic", InputLayout::Generic}, {"auto", InputLayout::Unknown}, {"Xbox", InputLayout::Unknown}};
		for (const auto& s : styles)
		{
			InputManager::SetGamepadIconPreference(
				InputLayout::Generic == s.preference ? InputLayout::Xbox : InputLayout::Generic);
			Set("UI", "FullscreenUIGlyphStyle", s.style);
			FullscreenUI::ApplyLayoutSettings();
			EXPECT_EQ(InputManager::GetGamepadIconPreference(), s.preference) << s.style;
		}
	}

	TEST_F(FsuiButtonLayout, HelpTextsForKeyboardAndPadFollowTheSwaps)
	{
		// PlayStation glyphs: cross, circle, square, triangle; the d-pad's up and down.
		const std::string cross = "\u21E3", circle = "\u21E2", square = "\u21E0", triangle = "\u21E1", updown = "\u21A3";
		const auto texts = []
		{
			SmallStackString<256> standard, back, choice, file, input;
			FullscreenUI::GetStandardSelectionFooterText(standard, false);
			FullscreenUI::GetStandardSelectionFooterText(back, true);
			ImGuiFullscreen::GetChoiceDialogHelpText(choice);
			ImGuiFullscreen::GetFileSelectorHelpText(file);
			ImGuiFullscreen::GetInputDialogHelpText(input);
			return std::vector<std::string>{std::string(standard.view()), std::string(back.view()), std::string(choice.view()),
				std::string(file.view()), std::string(input.view())};
		};
		const auto standard = [&](const std::string& move, const std::string& ok, const std::string& cancel, const char* last)
		{ return move + " Change Selection    " + ok + " Select    " + cancel + " " + last; };

		InputManager::SetGamepadIconPreference(InputLayout::Playstation);
		struct Row
		{
			bool gamepad, swap_ok, swap_nw;
			std::string move, ok, cancel, parent;
		} rows[] = {
			// The keyboard's symbols ignore both swaps.
			{false, false, false, "\u23F5\u23F7", "\u242E", "\u242F", "\u242D"},
			{false, true, true, "\u23F5\u23F7", "\u242E", "\u242F", "\u242D"},
			{true, false, false, updown, cross, circle, triangle},
			{true, true, false, updown, circle, cross, triangle},
			{true, false, true, updown, cross, circle, square},
		};
		for (const Row& r : rows)
		{
			SCOPED_TRACE(testing::Message() << "pad " << r.gamepad << " swap ok " << r.swap_ok << " swap nw " << r.swap_nw);
			ImGuiAdapter::SetNavSwapGamepadButtons(r.swap_ok);
			ImGuiManager::SwapGamepadNorthWest(r.swap_nw);
			GImGui->NavInputSource = r.gamepad ? ImGuiInputSource_Gamepad : ImGuiInputSource_Keyboard;
			const std::vector<std::string> t = texts();
			EXPECT_EQ(t[0], standard(r.move, r.ok, r.cancel, "Cancel"));
			EXPECT_EQ(t[1], standard(r.move, r.ok, r.cancel, "Back"));
			EXPECT_EQ(t[2], t[0]) << "the choice dialog's help is the standard one with cancel";
			EXPECT_EQ(t[3],
				r.move + " Change Selection    " + r.parent + " Parent Directory    " + r.ok + " Select    " + r.cancel +
					" Cancel");
			EXPECT_EQ(t[4], "\u243D Enter Value    " + r.ok + " Select    " + r.cancel + " Cancel");
		}

		// The setter puts the text into this frame's footer.
		GImGui->NavInputSource = ImGuiInputSource_Keyboard;
		FullscreenUI::SetStandardSelectionFooterText(true);
		EXPECT_EQ(ImGuiFullscreen::GetFullscreenFooterText(), standard("\u23F5\u23F7", "\u242E", "\u242F", "Back"));
		ImGuiFullscreen::ClearFooterText(true);
	}
} // namespace
