// The Graphics settings page drawn on a headless context over a base layer in memory and a game's real
// settings file: which rows it draws for each renderer and editing mode, in what order and whether
// enabled, how the adapter list decides the upscale choices, and what its rows show and store.
#include "tests/wexlo/fsui/FsuiHarness.h"

#include "bridge/BridgeRenderers.h"
#include "common/INISettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "tests/support/temp_dir.h"
#include "wexlo/GS/GSConfig.h"
#include "wexlo/GS/GSDevice.h"
#include "wexlo/GS/Renderers/Common/GSAdapterInfo.h"
#include "wexlo/GS/Renderers/Metal/GSDeviceMTL.h"
#include "wexlo/config/Host.h"
#include "wexlo/fsui/FullscreenUI.h"
#include "wexlo/fsui/FullscreenUI_Settings.h"
#include "wexlo/config/EmuFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
	namespace UI = FullscreenUI;
	namespace UIInternal = FullscreenUI::Internal;
	using ImGuiFullscreen::ChoiceDialogContent;

	// The adapters the page is given, by renderer kind, and every fetch it makes.
	std::vector<GSAdapterInfo> s_metal_adapters;
	std::vector<GSAdapterInfo> s_vulkan_adapters;
	// Kept in call order, so a test can compare it with an exact list and notice a second fetch of
	// the same renderer as well as a wrong one.
	std::vector<GSRendererType> s_fetches;

	// The request is logged before the kind is looked at, so a fetch for a renderer without
	// adapters still counts: the software renderer leaves one entry in s_fetches and gets an empty
	// list. The lists are copied out, so a test that changes them later affects only the next
	// fetch.
	std::vector<GSAdapterInfo> FakeAdapters(GSRendererType renderer)
	{
		s_fetches.push_back(renderer);
		if (renderer == GSRendererType::Metal)
			return s_metal_adapters;
		if (renderer == GSRendererType::VK)
			return s_vulkan_adapters;
		return {};
	}

	// The texture size is derived from the multiplier so that the two limits agree: a multiplier
	// of 12 gives 12 * 1280 = 15360.
	GSAdapterInfo Adapter(const char* name, u32 max_multiplier)
	{
		GSAdapterInfo a;
		a.name = name;
		a.max_texture_size = max_multiplier * 1280;
		a.max_upscale_multiplier = max_multiplier;
		return a;
	}

	// A row's id is its whole label, icon included, and lookups and presses go by that text.
	// Changing an icon on the page therefore breaks the match here just as a changed word does.
	const std::string kRenderer = "\uF1FC Graphics API";
	const std::string kResolution = "\uF08E Internal Resolution";
	const std::string kExtended = "\uF08E Extended Upscaling Multipliers";
	const std::string kBlit = "\uF24D Use Blit Swap Chain";
	const std::string kExclusive = "\uF065 Allow Exclusive Fullscreen";
	const std::string kDownload = "\uF2DB Hardware Download Mode";
	const std::string kROV = "\uF5FD Rasterizer Ordered View";
	const std::string kWidescreen = "\uF26C Apply Widescreen Patches";
	const std::string kNoInterlacing = "\uF26C Apply No-Interlacing Patches";
	// This label also serves as the name of the popup window that the row opens, by which the
	// slider test finds it.
	const std::string kNTSC = "\uF26C NTSC Frame Rate";
	const std::string kManualFixes = "\uF552 Manual Hardware Renderer Fixes";
	const std::string kLoadTextures = "\uF302 Load Textures";
	const std::string kAsyncTextures = "\uF110 Asynchronous Texture Loading";
	const std::string kSearchDirectory = "\uF07C Search Directory";
	const std::string kDumpTextures = "\uF019 Dump Textures";
	const std::string kCAS = "\uF185 Contrast Adaptive Sharpening";
	const std::string kSharpness = "\uF303 Sharpness";
	const std::string kShadeBoost = "\uF3A5 Shade Boost";
	const std::string kShadeBoostRanges[] = {"\uF185 Brightness", "\uF0EB Contrast", "\uF5C7 Gamma", "\uF043 Saturation"};
	const std::string kTVShader = "\uF26C TV Shader";

	// Tests drive the page through Press and Frame: a press is only asked for, and the next Frame
	// draws the page and carries it out. Much of what the page touches is global to the process
	// (base layer, game settings folder, adapter source, row recorder), so SetUp replaces it and
	// TearDown puts it back or clears it for the next test.
	class FsuiGraphicsPage : public testing::Test
	{
	protected:
		void SetUp() override
		{
			m_previous_base = Host::Internal::GetBaseSettingsLayer();
			Host::Internal::SetBaseSettingsLayer(&base);
			// Game settings files go into the temporary directory for the length of the test, so
			// Save in a test writes there and not into a real folder. TearDown restores the saved
			// path.
			m_saved_game_settings = EmuFolders::GameSettings;
			EmuFolders::GameSettings = m_dir.path().string();
			ImGuiFullscreen::SetTheme("Dark");
			ImGuiFullscreen::SetMenuRowRecorder(&rows);
			s_metal_adapters.clear();
			s_vulkan_adapters.clear();
			UI::SetGraphicsAdapterSource(&FakeAdapters);
			// The page keeps the renderer of its last fetch for the process's life: one frame on the null
			// renderer makes the next frame on any hardware renderer fetch afresh.
			base.SetStringValue("EmuCore/GS", "Renderer", "11");
			// The recorder and the adapter source are already set here, as this frame runs the
			// page for real and its fetch ends up in s_fetches.
			Frame();
			// Tests start with the key absent, which means the automatic renderer, and with an
			// empty fetch log, so the fetch made by the preparing frame is not counted against
			// them.
			base.DeleteValue("EmuCore/GS", "Renderer");
			s_fetches.clear();
		}
		void TearDown() override
		{
			// The recorder and the base layer are members of this fixture, so the global pointers
			// to them must be dropped before it is destroyed. The old base layer goes back only
			// after Shutdown, so the interface still has this test's layer while it closes down.
			ImGuiFullscreen::SetMenuRowRecorder(nullptr);
			ImGuiFullscreen::CloseChoiceDialog();
			UI::SetGraphicsAdapterSource(nullptr);
			UIInternal::SetGameSettingsInterface(nullptr);
			UI::Shutdown(true);
			Host::Internal::SetBaseSettingsLayer(m_previous_base);
			EmuFolders::GameSettings = m_saved_game_settings;
		}

		void Frame(bool advanced = true)
		{
			// Only the rows of the previous frame are dropped; a press asked for beforehand stays
			// pending in the recorder. After a call, rows describes exactly one frame, so a row
			// missing from it was not drawn in that frame.
			rows.rows.clear();
			h.Frame(
				[&]
				{
					ImGuiFullscreen::BeginLayout();
					if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(1280.0f, 12000.0f), "page"))
					{
						// The editing interface is looked up anew in each frame, under the same
						// lock as the drawing, so a switch to a game's settings takes effect with
						// the next Frame call.
						auto lock = Host::GetSettingsLock();
						UI::DrawGraphicsSettingsPage(UI::GetEditingSettingsInterface(), advanced);
					}
					// Called whether or not the begin call returned true, as ImGui pairs Begin
					// with End regardless of the result.
					ImGuiFullscreen::EndFullscreenWindow();
					ImGuiFullscreen::EndLayout();
				});
		}
		// Gives nullptr for a row that the last frame did not draw, which is how tests check for
		// hidden rows. The next Frame clears the records, so look the row up again after it
		// instead of keeping the pointer.
		const ImGuiFullscreen::MenuRowRecord* Row(const std::string& id) const { return fsui_test::FindRow(rows, id); }
		std::string Shown(const std::string& id) const { return fsui_test::ShownValue(rows, id); }
		bool Enabled(const std::string& id) const { return fsui_test::RowEnabled(rows, id); }
		// Presses the row, lets one frame open its dialog, and takes a copy of the content before
		// closing it, so nothing is chosen or stored. If no dialog opened, the test is marked
		// failed and an empty content is returned; ASSERT_TRUE cannot be used in a function that
		// returns a value.
		ChoiceDialogContent OpenChoice(const std::string& id)
		{
			rows.Press(id);
			Frame();
			std::optional<ChoiceDialogContent> dialog = ImGuiFullscreen::GetChoiceDialogForTest();
			EXPECT_TRUE(dialog.has_value()) << id;
			ImGuiFullscreen::CloseChoiceDialog();
			return dialog.value_or(ChoiceDialogContent{});
		}
		// The names in list order, without the checked flags. It draws a frame through OpenChoice,
		// so rows afterwards holds that newer frame.
		std::vector<std::string> Options(const std::string& id)
		{
			std::vector<std::string> names;
			for (const auto& [name, checked] : OpenChoice(id).options)
				names.push_back(name);
			return names;
		}
		// The entry counts from 0 in the order the dialog lists it, and in a game's settings "Use
		// Global Setting" takes place 0. The callback runs after the frame, so the value is stored
		// on return but the recorded rows still show the old one until the next Frame.
		void Choose(const std::string& id, s32 entry)
		{
			rows.Press(id);
			Frame();
			ASSERT_TRUE(ImGuiFullscreen::GetChoiceDialogForTest().has_value()) << id;
			ImGuiFullscreen::CallChoiceDialogCallbackForTest(entry, "", false);
		}
		// The serial and CRC are fixed, so a test works on one game file inside the temporary
		// directory. From here on the page edits the game's layer, while base remains the global
		// one beneath it. The returned object belongs to the interface, and TearDown releases it.
		INISettingsInterface* OpenGame()
		{
			UI::SwitchToGameSettings("SLUS-20001", 0x1234);
			return UIInternal::GetGameSettingsInterface();
		}

		fsui_test::Harness h{1280.0f, 12000.0f};
		// Starts out empty, so a key that a test has not set is absent and the page shows its
		// default.
		MemorySettingsInterface base;
		ImGuiFullscreen::MenuRowRecorder rows;
		quorel::testing::TempDir m_dir;
		SettingsInterface* m_previous_base = nullptr;
		std::string m_saved_game_settings;
	};

	// The page's rows as its tables give them, for one renderer setting (nullopt: absent) and editing
	// mode, each with whether it is enabled.
	std::vector<std::pair<std::string, bool>> ExpectedRows(std::optional<int> renderer, bool game, bool advanced)
	{
		// An absent renderer counts as hardware. Of the values tested, 13 and 11 take the software
		// branch below.
		const bool automatic = !renderer.has_value();
		const bool hardware =
			automatic || *renderer == 3 || *renderer == 12 || *renderer == 14 || *renderer == 15 || *renderer == 17;
		std::vector<std::pair<std::string, bool>> out;
		const auto add = [&out](const std::string& id, bool enabled = true) { out.emplace_back(id, enabled); };

		add(kRenderer);

		for (const char* id : {"\uF066 Aspect Ratio", "\uF03D FMV Aspect Ratio Override", "\uF26C Deinterlacing",
				 "\uF26C Disable Interlace Offset", "\uF047 Screenshot Resolution", "\uF87C Screenshot Format",
				 "\uF624 Screenshot Quality", "\uF0EC Vertical Stretch", "\uF125 Crop"})
			add(id);
		// The two patch rows exist only in the global settings, and they sit between Crop and
		// Bilinear Filtering. The result is compared as an ordered list, so each add must stay at
		// its place on the page.
		if (!game)
		{
			add(kWidescreen);
			add(kNoInterlacing);
		}
		for (const char* id : {"\uF00A Bilinear Filtering", "\uF14C Integer Scaling", "\uF360 Screen Offsets",
				 "\uF31E Show Overscan", "\uF530 Anti-Blur"})
			add(id);

		if (hardware)
		{
			for (const std::string& id : {kResolution, std::string("\uF009 Texture Filtering"),
					 std::string("\uF009 Trilinear Filtering"), std::string("\uF2A8 Anisotropic Filtering"),
					 std::string("\uF5C7 Dithering"), std::string("\uF5BC Blending Accuracy"), std::string("\uF1FB AA1"),
					 std::string("\uF043 Accurate Alpha Test"), std::string("\uF140 Mipmapping")})
				add(id);
			// The automatic case is tested first because the optional is empty then and must not
			// be dereferenced. The same guard stands before the other uses of *renderer.
			if (automatic || *renderer != 12)
				add(kROV);
		}
		else
		{
			add("\uF0C0 Software Rendering Threads");
			add("\uF7D8 Auto Flush");
			add("\uF140 Mipmapping");
		}

		if (hardware && game)
			add(kManualFixes); // off: the fixes themselves stay hidden
		// The disabled rows in this section are drawn all the same, since loading and dumping are
		// off in the layers this list is meant for. It describes settings in which nothing but the
		// renderer has been set.
		if (hardware)
		{
			add(kLoadTextures);
			add(kAsyncTextures, false);
			add("\uF1C0 Precache Textures", false);
			if (!game)
				add(kSearchDirectory);
			add(kDumpTextures);
			add("\uF302 Dump Mipmaps", false);
			add("\uF03D Dump FMV Textures", false);
		}
		add("\uF06E FXAA");
		add(kCAS);
		add(kSharpness, false);
		add(kShadeBoost);
		for (const std::string& id : kShadeBoostRanges)
			add(id, false);
		add(kTVShader);

		if (advanced)
		{
			add("\uF04E Skip Presenting Duplicate Frames");
			add("\uF0E0 Disable Mailbox Presentation");
			add(kBlit, !automatic && *renderer == 3);
			add(kExtended, false); // no adapter reports more than the standard multipliers here
			if (game)
				add(kDownload);
			// An absent renderer leaves this row enabled while a stored 17 disables it, although
			// both fetch the Metal adapters. The page thus tells "automatic" from "Metal chosen
			// explicitly" here.
			add(kExclusive, automatic || *renderer == 14);
			for (const char* id :
				{"\uF3ED Override Texture Barriers", "\uF1C6 GS Dump Compression", "\uF05E Disable Framebuffer Fetch",
					"\uF05E Disable Shader Cache", "\uF05E Disable Vertex Shader Expand", "\uE562 ROV Barriers Vulkan",
					"\uF2DB Spin CPU During Readbacks", "\uF2DB Spin GPU During Readbacks", "\uF019 Texture Preloading"})
				add(id);
			add(kNTSC);
			add("\uF26C PAL Frame Rate");
		}
		return out;
	}

	// Every renderer setting, in the global settings and a game's, with and without advanced settings:
	// the rows drawn, their order and their enabled states against the tables.
	TEST_F(FsuiGraphicsPage, TheRowsFollowTheRendererTheEditingModeAndTheAdvancedFlag)
	{
		// With seven renderer settings, two editing modes and two advanced flags, the loops
		// compare 28 frames. The global pass must come first, because OpenGame moves the page to
		// the game's layer and nothing here moves it back.
		const std::optional<int> renderers[] = {std::nullopt, 17, 14, 12, 13, 11, 3};
		for (const bool game : {false, true})
		{
			SettingsInterface* layer = &base;
			if (game)
			{
				// The global pass ends with 3 stored. A game without its own renderer follows the
				// global one, so if the key stayed, the game's nullopt case would be drawn for 3
				// and not for automatic.
				base.DeleteValue("EmuCore/GS", "Renderer");
				layer = OpenGame();
			}
			for (const std::optional<int> renderer : renderers)
			{
				if (renderer)
					layer->SetIntValue("EmuCore/GS", "Renderer", *renderer);
				else
					layer->DeleteValue("EmuCore/GS", "Renderer");
				for (const bool advanced : {false, true})
				{
					Frame(advanced);
					std::vector<std::pair<std::string, bool>> drawn;
					// Only id and enabled state are kept; values and summaries have their own
					// tests. Comparing the whole vectors catches a missing, extra, moved or
					// wrongly enabled row at once.
					for (const ImGuiFullscreen::MenuRowRecord& r : rows.rows)
						drawn.emplace_back(r.id, r.enabled);
					EXPECT_EQ(drawn, ExpectedRows(renderer, game, advanced))
						<< "renderer " << renderer.value_or(-1) << (game ? " per game" : " global")
						<< (advanced ? " advanced" : "");
				}
			}
		}
	}

	// Three cases are told apart: no key in the game's file takes the global renderer, a stored
	// "-1" is the game's own automatic choice and overrides the global 13, and a larger number is
	// reduced to its kind.
	TEST_F(FsuiGraphicsPage, AGameWithoutItsOwnRendererFollowsTheGlobalOne)
	{
		base.SetStringValue("EmuCore/GS", "Renderer", "13");
		INISettingsInterface* game = OpenGame();
		Frame();
		EXPECT_NE(Row("\uF0C0 Software Rendering Threads"), nullptr);
		EXPECT_EQ(Row(kResolution), nullptr);
		EXPECT_EQ(Shown(kRenderer), "Use Global Setting");

		game->SetStringValue("EmuCore/GS", "Renderer", "-1");
		Frame();
		EXPECT_NE(Row(kResolution), nullptr) << "the game's own automatic choice";
		EXPECT_EQ(Shown(kRenderer), "Automatic (Default)");

		// Only the low 8 bits name the kind: 256 + 17 is Metal, stored explicitly.
		game->SetIntValue("EmuCore/GS", "Renderer", 273);
		Frame();
		EXPECT_NE(Row(kResolution), nullptr);
		// Automatic would have left this row enabled, so its being disabled shows that 273 was
		// read as Metal and not as an unknown value falling back to automatic.
		EXPECT_FALSE(Enabled(kExclusive));
	}

	TEST_F(FsuiGraphicsPage, TheAdapterListIsFetchedAgainOnlyWhenTheRendererInUseChanges)
	{
		s_metal_adapters = {Adapter("metal gpu", 12)};
		s_vulkan_adapters = {Adapter("vulkan gpu", 12), Adapter("second", 12)};
		// Two frames are drawn on purpose: the first must fetch and the second must reuse the
		// list, so the log holds a single entry.
		Frame();
		Frame();
		EXPECT_EQ(s_fetches, std::vector<GSRendererType>{GSRendererType::Metal}) << "automatic stands for Metal, fetched once";
		EXPECT_EQ(UI::GetGraphicsAdapterList().size(), 1u);

		base.SetStringValue("EmuCore/GS", "Renderer", "17");
		Frame();
		EXPECT_EQ(s_fetches.size(), 1u) << "Metal stored is the renderer already fetched";

		// Order matters here, since a step expects a fetch only because it changes the renderer in
		// use. The test arrives with Metal fetched, and "13" separates "17" from "-1"; next to
		// each other, those two both mean Metal and the second would fetch nothing.
		const struct
		{
			const char* stored;
			GSRendererType fetched;
			size_t adapters;
		} steps[] = {{"14", GSRendererType::VK, 2}, {"17", GSRendererType::Metal, 1}, {"13", GSRendererType::SW, 0},
			{"-1", GSRendererType::Metal, 1}};
		for (const auto& step : steps)
		{
			s_fetches.clear();
			base.SetStringValue("EmuCore/GS", "Renderer", step.stored);
			Frame();
			Frame();
			EXPECT_EQ(s_fetches, std::vector<GSRendererType>{step.fetched}) << step.stored;
			EXPECT_EQ(UI::GetGraphicsAdapterList().size(), step.adapters) << step.stored;
		}

		// Opening the global settings fetches for the configured renderer; the interface's caches go
		// with its state.
		s_fetches.clear();
		// GSConfig is global to the process, so the renderer is changed only around the call that
		// reads it and put back before the checks. Vulkan differs from the Metal list fetched
		// last, so the log and the count of 2 show which renderer was asked for.
		const GSRendererType configured = GSConfig.Renderer;
		GSConfig.Renderer = GSRendererType::VK;
		UI::SwitchToSettings();
		GSConfig.Renderer = configured;
		EXPECT_EQ(s_fetches, std::vector<GSRendererType>{GSRendererType::VK});
		EXPECT_EQ(UI::GetGraphicsAdapterList().size(), 2u);
		UI::ClearSettingsCaches();
		EXPECT_TRUE(UI::GetGraphicsAdapterList().empty());
	}

	// The product's page: the bridge's renderer set-up hands it the Metal device's adapters, and the
	// upscale choices are the ones that device allows.
	TEST_F(FsuiGraphicsPage, TheBridgeListsTheMetalDevicesAdaptersOnThePage)
	{
		const std::vector<GSAdapterInfo> devices = GetMetalAdapterList();
		if (devices.empty())
			GTEST_SKIP() << "no Metal device here";
		// Turns each adapter into text such as "metal gpu/12", so one comparison covers name and
		// multiplier and a mismatch prints readably.
		const auto names = [](const std::vector<GSAdapterInfo>& list)
		{
			std::vector<std::string> out;
			for (const GSAdapterInfo& a : list)
				out.push_back(a.name + "/" + std::to_string(a.max_upscale_multiplier));
			return out;
		};
		// This replaces the fake source set in SetUp and has to come before the first Metal frame:
		// once the page has fetched for a renderer, later frames with the same one keep that list.
		InstallBridgeRendererFactories();
		base.SetStringValue("EmuCore/GS", "Renderer", "17");
		base.SetBoolValue("EmuCore/GS", "ExtendedUpscalingMultipliers", true);
		Frame();
		EXPECT_EQ(names(UI::GetGraphicsAdapterList()), names(devices));
		// No adapter is named in the settings, so the first one decides. The clamp mirrors the
		// page's limits: a device allowing 8 still gets 12 choices, 16 gets 16, and 40 is held to
		// 25.
		EXPECT_EQ(Options(kResolution).size(), std::clamp<u32>(devices.front().max_upscale_multiplier, 12, 25));
		EXPECT_EQ(Enabled(kExtended), devices.front().max_upscale_multiplier > 12);
	}

	// Opening the global settings fills the list for the configured renderer, which need not be the one
	// the page stands for, and the interface's shutdown empties it: neither may leave the page matching
	// its adapter in a list that is not its renderer's.
	TEST_F(FsuiGraphicsPage, TheUpscaleChoicesComeFromTheAdaptersOfTheRendererInUse)
	{
		// The multipliers are chosen so that the number of choices tells which list was used: the
		// Metal adapter gives 16, while the Vulkan one, at 8, would give only the standard 12.
		s_metal_adapters = {Adapter("metal gpu", 16)};
		s_vulkan_adapters = {Adapter("vulkan gpu", 8)};
		base.SetBoolValue("EmuCore/GS", "ExtendedUpscalingMultipliers", true);
		Frame();
		ASSERT_EQ(Options(kResolution).size(), 16u);

		const GSRendererType configured = GSConfig.Renderer;
		// Each round fills the list for a renderer other than the stored configuration's, restores
		// that configuration, and then draws. The page's own renderer stays automatic throughout,
		// so a page that compared only its own last renderer would keep the wrong list.
		for (const GSRendererType other : {GSRendererType::VK, GSRendererType::Auto})
		{
			GSConfig.Renderer = other;
			UI::SwitchToSettings();
			GSConfig.Renderer = configured;
			Frame();
			EXPECT_EQ(Options(kResolution).size(), 16u) << "after a fill for renderer " << static_cast<int>(other);
			EXPECT_TRUE(Enabled(kExtended));
		}

		// The renderer in use has not changed since the last frame, so this checks that emptying
		// the caches alone makes the page fetch again.
		UI::ClearSettingsCaches();
		Frame();
		EXPECT_EQ(Options(kResolution).size(), 16u) << "after the caches were emptied";
		EXPECT_EQ(UI::GetGraphicsAdapterList().size(), 1u);
	}

	TEST_F(FsuiGraphicsPage, TheMatchedAdapterAndTheEditedLayerDecideTheUpscaleChoices)
	{
		// Opens the dialog and so draws a frame, without storing anything. The count and the last
		// name together pin down the range, and the empty case is caught because back() on an
		// empty vector is undefined.
		const auto count_and_last = [this]()
		{
			const std::vector<std::string> names = Options(kResolution);
			return std::make_pair(names.size(), names.empty() ? std::string() : names.back());
		};
		using Result = std::pair<size_t, std::string>;
		// The size in the last name is 360 lines per step: 12 * 360 = 4320 and 16 * 360 = 5760.
		const Result standard{12, "12x Native (~4320px/8K UHD)"};
		const Result extended{16, "16x Native (~5760px)"};

		// One adapter lies below the standard 12, one between 12 and the cap of 25, and one above
		// the cap. The smallest comes first, so falling back to the first adapter can be told from
		// matching "large" or "huge" by name.
		s_metal_adapters = {Adapter("small", 8), Adapter("large", 16), Adapter("huge", 40)};
		Frame();
		EXPECT_EQ(count_and_last(), standard) << "the first adapter, below the standard range";
		EXPECT_FALSE(Enabled(kExtended));
		EXPECT_EQ(Options(kResolution).front(), "Native (PS2)");

		base.SetBoolValue("EmuCore/GS", "ExtendedUpscalingMultipliers", true);
		Frame();
		EXPECT_EQ(count_and_last(), standard) << "the first adapter allows nothing further";
		base.SetStringValue("EmuCore/GS", "Adapter", "large");
		Frame();
		EXPECT_EQ(count_and_last(), extended);
		EXPECT_TRUE(Enabled(kExtended));
		base.SetStringValue("EmuCore/GS", "Adapter", "huge");
		Frame();
		EXPECT_EQ(count_and_last(), (Result{25, "25x Native (~9000px)"})) << "held to 25";
		// The match is case-sensitive: "Large" does not find "large", and the first adapter, at 8,
		// brings the list back to the standard 12.
		base.SetStringValue("EmuCore/GS", "Adapter", "Large");
		Frame();
		EXPECT_EQ(count_and_last(), standard) << "a name matching none exactly takes the first adapter";
		base.SetStringValue("EmuCore/GS", "Adapter", "large");
		base.SetBoolValue("EmuCore/GS", "ExtendedUpscalingMultipliers", false);
		Frame();
		EXPECT_EQ(count_and_last(), standard);
		EXPECT_TRUE(Enabled(kExtended)) << "offered, though off";

		// A game's file decides alone: the global adapter and flag are not its own. Its list starts with
		// "Use Global Setting".
		const Result game_standard{13, standard.second};
		// The global layer now has both the flag and the adapter "large", enough for 16 choices if
		// the game inherited them. The game still gets 12 plus the "Use Global Setting" entry, 13
		// in total, until it stores both keys itself: then 16 + 1 = 17.
		base.SetBoolValue("EmuCore/GS", "ExtendedUpscalingMultipliers", true);
		INISettingsInterface* game = OpenGame();
		Frame();
		EXPECT_EQ(count_and_last(), game_standard);
		EXPECT_FALSE(Enabled(kExtended)) << "the first adapter, the game naming none";
		game->SetStringValue("EmuCore/GS", "Adapter", "large");
		Frame();
		EXPECT_EQ(count_and_last(), game_standard) << "the flag only in the global settings";
		game->SetBoolValue("EmuCore/GS", "ExtendedUpscalingMultipliers", true);
		Frame();
		EXPECT_EQ(count_and_last(), (Result{17, "16x Native (~5760px)"}));

		// Without a hardware renderer nothing is offered beyond the standard range.
		game->SetStringValue("EmuCore/GS", "Renderer", "13");
		Frame();
		EXPECT_FALSE(Enabled(kExtended));
	}

	// No adapter is set up, so the dialog offers the standard 12. A stored whole multiplier from
	// 13 to 25 adds one entry at the end for itself alone: "25" gives 13 options, not 25. Values
	// that match no known multiplier, such as "2.5", "30" or "x16", show as "Unknown" and add
	// nothing.
	TEST_F(FsuiGraphicsPage, AStoredMultiplierAboveTheOfferedRangeIsStillShownByName)
	{
		const struct
		{
			const char* stored;
			size_t options;
			std::string shown;
		} cases[] = {
			{"16", 13, "16x Native (~5760px)"},
			{"16.000000", 13, "16x Native (~5760px)"},
			{"25", 13, "25x Native (~9000px)"},
			{"2.5", 12, "Unknown"},
			{"30", 12, "Unknown"},
			{"12", 12, "12x Native (~4320px/8K UHD)"},
			{"x16", 12, "Unknown"},
		};
		for (const auto& c : cases)
		{
			base.SetStringValue("EmuCore/GS", "upscale_multiplier", c.stored);
			Frame();
			EXPECT_EQ(Shown(kResolution), c.shown) << c.stored;
			const std::vector<std::string> names = Options(kResolution);
			EXPECT_EQ(names.size(), c.options) << c.stored;
			if (c.options == 13)
			{
				// The additional entry stands last and carries the same name as the row, so the
				// current value can be found in the dialog.
				EXPECT_EQ(names.back(), c.shown) << c.stored;
			}
		}
	}

	// The configuration writes the multiplier as a float; the options store whole numbers.
	TEST_F(FsuiGraphicsPage, InternalResolutionMatchesTheStoredMultiplierByValue)
	{
		const std::pair<std::optional<std::string>, std::string> cases[] = {{std::nullopt, "Native (PS2)"},
			{"1.000000", "Native (PS2)"}, {"2", "2x Native (~720px/HD)"}, {"2.000000", "2x Native (~720px/HD)"}};
		for (const auto& [stored, shown] : cases)
		{
			if (stored)
				base.SetStringValue("EmuCore/GS", "upscale_multiplier", stored->c_str());
			else
				base.DeleteValue("EmuCore/GS", "upscale_multiplier");
			// The absent case deletes the key first, so it tests the default and not a value left
			// by another case.
			Frame();
			EXPECT_EQ(Shown(kResolution), shown) << stored.value_or("absent");
		}

		// The dialog checks the matched entry; a choice stores the option's own text.
		const ChoiceDialogContent d = OpenChoice(kResolution);
		// This must stop the test on failure, as the next line indexes the list. The loop left
		// "2.000000" stored, so entry 1, counted from 0, is the 2x one that should be checked.
		ASSERT_EQ(d.options.size(), 12u);
		EXPECT_TRUE(d.options[1].second);
		Choose(kResolution, 2);
		EXPECT_EQ(base.GetStringValue("EmuCore/GS", "upscale_multiplier"), "3");
		EXPECT_TRUE(UIInternal::HasSettingsChanged());

		// Per game: unset until chosen, the first entry going back to the global value.
		OpenGame();
		Frame();
		EXPECT_EQ(Shown(kResolution), "Use Global Setting");
		// "Use Global Setting" takes entry 0 and shifts the others by one, so entry 4 is 4x here,
		// while in the global list above entry 2 was 3x.
		Choose(kResolution, 4);
		INISettingsInterface* game = UIInternal::GetGameSettingsInterface();
		ASSERT_TRUE(game->Save());
		// A second interface loads the file from disk, so the check proves that the choice was
		// saved and not just held in memory.
		INISettingsInterface file(game->GetPath());
		ASSERT_TRUE(file.Load());
		EXPECT_EQ(file.GetStringValue("EmuCore/GS", "upscale_multiplier"), "4");
		// Choosing the global entry removes the key instead of storing a value, so the game
		// follows the global setting again.
		Choose(kResolution, 0);
		EXPECT_FALSE(game->ContainsValue("EmuCore/GS", "upscale_multiplier"));
	}

	// One option of each list row, with the value stored under its key and what the row shows after.
	TEST_F(FsuiGraphicsPage, ListRowsStoreTheirOptionsValues)
	{
		// The entry is a position and not the stored value: "Trilinear (Forced)" is entry 3 but
		// stores "2", because the list starts at "-1". The cases share one layer and run in order,
		// and the renderer ones must stay last: 13 hides the hardware rows, and 17 disables the
		// exclusive fullscreen row.
		const struct
		{
			std::string row;
			const char* key;
			s32 entry;
			std::string stored;
			std::string shown;
		} cases[] = {
			{"\uF009 Trilinear Filtering", "TriFilter", 0, "-1", "Automatic (Default)"},
			{"\uF009 Trilinear Filtering", "TriFilter", 3, "2", "Trilinear (Forced)"},
			{"\uF2A8 Anisotropic Filtering", "MaxAnisotropy", 0, "0", "Off (Default)"},
			{"\uF2A8 Anisotropic Filtering", "MaxAnisotropy", 4, "16", "16x"},
			{kExclusive, "ExclusiveFullscreenControl", 2, "1", "Force Enabled"},
			{kExclusive, "ExclusiveFullscreenControl", 0, "-1", "Automatic (Default)"},
			{"\uF066 Aspect Ratio", "AspectRatio", 3, "16:9", "16:9"},
			{"\uF03D FMV Aspect Ratio Override", "FMVAspectRatioSwitch", 0, "Off", "Off"},
			{"\uF26C Deinterlacing", "deinterlace_mode", 9, "9", "Adaptive (Bottom Field First)"},
			{"\uF00A Bilinear Filtering", "linear_present_mode", 0, "0", "Off"},
			{"\uF5C7 Dithering", "dithering_ps2", 3, "3", "Force 32bit"},
			{"\uF1C6 GS Dump Compression", "GSDumpCompression", 2, "2", "Zstandard (zst)"},
			{kRenderer, "Renderer", 3, "13", "Software Renderer"},
			{kRenderer, "Renderer", 2, "17", "Metal"},
		};
		Frame();
		// Checked before any choice is made, while the layer is still empty, so these are what the
		// rows show for absent keys.
		const std::pair<std::string, std::string> defaults[] = {{"\uF009 Trilinear Filtering", "Automatic (Default)"},
			{"\uF2A8 Anisotropic Filtering", "Off (Default)"}, {kExclusive, "Automatic (Default)"},
			{kRenderer, "Automatic (Default)"}, {"\uF066 Aspect Ratio", "Auto 4:3/3:2"},
			{"\uF00A Bilinear Filtering", "Bilinear (Sharp)"}, {"\uF5C7 Dithering", "Unscaled (Default)"},
			{"\uF1C6 GS Dump Compression", "LZMA (xz)"}, {"\uF5BC Blending Accuracy", "Basic (Recommended)"},
			{"\uF009 Texture Filtering", "Bilinear (PS2)"}, {"\uF624 Screenshot Quality", "90%"},
			{"\uF125 Crop", "0px/0px/0px/0px"}, {kNTSC, "59.94 Hz"}, {"\uF26C PAL Frame Rate", "50.00 Hz"}};
		for (const auto& [row, shown] : defaults)
			EXPECT_EQ(Shown(row), shown) << row;

		for (const auto& c : cases)
		{
			Choose(c.row, c.entry);
			EXPECT_EQ(base.GetStringValue("EmuCore/GS", c.key), c.stored) << c.row;
			Frame();
			EXPECT_EQ(Shown(c.row), c.shown) << c.row;
		}
	}
	// The frame-rate slider runs from 10 to 300 Hz: a press at either end of it stores that end.
	TEST_F(FsuiGraphicsPage, TheNTSCFrameRateSliderStopsAt10And300)
	{
		// The first frame takes the press and the second draws the popup, so that its window and
		// content area exist before they are read.
		rows.Press(kNTSC);
		Frame();
		Frame();
		ImGuiWindow* popup = ImGui::FindWindowByName(kNTSC.c_str());
		ASSERT_NE(popup, nullptr);
		const ImRect content = popup->ContentRegionRect;
		// The clicks land one unit inside the left and right edges of the popup's content, close
		// enough to the slider's ends to reach 10 and 300.
		for (const auto& [x, expected] : {std::pair<float, float>{content.Min.x + 1.0f, 10.0f}, {content.Max.x - 1.0f, 300.0f}})
		{
			// Move, press and release each get a frame of their own, as ImGui reads the input
			// state once per frame and would miss a press and release within the same one.
			fsui_test::Harness::MoveMouse(x, content.Min.y + 8.0f);
			Frame();
			fsui_test::Harness::MouseButton(0, true);
			Frame();
			fsui_test::Harness::MouseButton(0, false);
			Frame();
			// The fallback 0 lies outside the slider's range, so a click that stored nothing fails
			// the check.
			EXPECT_FLOAT_EQ(base.GetFloatValue("EmuCore/GS", "FrameRateNTSC", 0.0f), expected);
		}
		EXPECT_EQ(Shown(kNTSC), "300.00 Hz");
	}
	// Listed in drawing order, since the tests compare against the order on the page. The Auto
	// Flush here has a different icon from the software renderer's row of that name, so the two
	// ids do not collide.
	const std::vector<std::string> kHardwareFixRows = {"\uF61F CPU Sprite Render Size", "\uF61F CPU Sprite Render Level",
		"\uF53F Software CLUT Render", "\uF53F GPU Target CLUT", "\uF04E Skip Draw Range Start", "\uF051 Skip Draw Range End",
		"\uF51A Auto Flush", "\uF2DB Framebuffer Conversion", "\uF05E Disable Depth Conversion", "\uF05E Disable Safe Features",
		"\uF05E Disable Render Fixes", "\uF019 Preload Frame Data", "\uF05E Disable Partial Source Invalidation",
		"\uF49E Texture Inside RT", "\uF52A Read Targets When Closing", "\uF125 Estimate Texture Region",
		"\uF53F GPU Palette Conversion", "\uF5FD Draw Buffering", "\uF5FD Limit Depth to 24 Bits"};
	const std::vector<std::string> kUpscalingFixRows = {"\uF047 Half Pixel Offset", "\uF066 Native Scaling",
		"\uF111 Round Sprite", "\uF55D Bilinear Dirty Upscale", "\uF07E Texture Offsets X", "\uF07D Texture Offsets Y",
		"\uF037 Align Sprite", "\uF066 Merge Sprite", "\uF037 Force Even Sprite Position",
		"\uF53F Unscaled Palette Texture Draws"};

	// The rows drawn right after the master toggle, up to the texture sections.
	std::vector<std::string> RowsAfter(
		const ImGuiFullscreen::MenuRowRecorder& recorder, const std::string& first, const std::string& end)
	{
		// Both bounds are left out: the end is tested before anything is added, and the first row
		// switches collecting on only after its own turn. If the first row was not drawn, the
		// result is empty, the same as for hidden fixes; if the end is missing, collecting runs to
		// the last row.
		std::vector<std::string> out;
		bool inside = false;
		for (const ImGuiFullscreen::MenuRowRecord& r : recorder.rows)
		{
			if (r.id == end)
				break;
			if (inside)
				out.push_back(r.id);
			inside = inside || r.id == first;
		}
		return out;
	}

	TEST_F(FsuiGraphicsPage, TheManualFixesShowTheirRowsWhenEffectivelyOnForAGame)
	{
		// The upscaling fixes follow the hardware ones on the page, so the joined list can be
		// compared directly with the rows after the toggle.
		std::vector<std::string> all_fixes = kHardwareFixRows;
		all_fixes.insert(all_fixes.end(), kUpscalingFixRows.begin(), kUpscalingFixRows.end());

		// The global settings never show the fixes, even with them on.
		base.SetBoolValue("EmuCore/GS", "UserHacks", true);
		Frame();
		EXPECT_EQ(Row(kManualFixes), nullptr);
		EXPECT_EQ(Row(kHardwareFixRows.front()), nullptr);

		// A game's file without the key follows the global value; its own false hides them.
		INISettingsInterface* game = OpenGame();
		Frame();
		// The toggle shows the game's own state, which is "unset", while the rows below follow the
		// effective value, here the global true.
		EXPECT_EQ(Shown(kManualFixes), "unset");
		EXPECT_EQ(RowsAfter(rows, kManualFixes, kLoadTextures), all_fixes);
		game->SetBoolValue("EmuCore/GS", "UserHacks", false);
		Frame();
		EXPECT_EQ(RowsAfter(rows, kManualFixes, kLoadTextures), std::vector<std::string>{});

		// Turning it on shows them in the same frame.
		base.SetBoolValue("EmuCore/GS", "UserHacks", false);
		game->DeleteValue("EmuCore/GS", "UserHacks");
		Frame();
		EXPECT_EQ(RowsAfter(rows, kManualFixes, kLoadTextures), std::vector<std::string>{});
		// From unset the press stores true in the game's file. The fixes are decided after the
		// toggle within one frame, so a single Frame is enough, unlike the texture and shade boost
		// rows, which need another.
		rows.Press(kManualFixes);
		Frame();
		EXPECT_TRUE(game->GetBoolValue("EmuCore/GS", "UserHacks", false));
		EXPECT_EQ(RowsAfter(rows, kManualFixes, kLoadTextures), all_fixes);
		for (const std::string& id : all_fixes)
			EXPECT_TRUE(Enabled(id)) << id;

		// A game on the software renderer shows none of it.
		game->SetStringValue("EmuCore/GS", "Renderer", "13");
		Frame();
		EXPECT_EQ(Row(kManualFixes), nullptr);
		EXPECT_EQ(Row(kHardwareFixRows.front()), nullptr);
	}

	// The spin boxes' step buttons stop at each fix's limits and move inside them.
	TEST_F(FsuiGraphicsPage, TheFixSpinBoxesStopAtTheirLimits)
	{
		const struct
		{
			std::string row;
			const char* key;
			int stored;
			const char* button;
			int after;
		} cases[] = {
			{"\uF07E Texture Offsets X", "UserHacks_TCOffsetX", 4096, "\uF077", 4096},
			{"\uF07E Texture Offsets X", "UserHacks_TCOffsetX", 4095, "\uF077", 4096},
			{"\uF07E Texture Offsets X", "UserHacks_TCOffsetX", -4096, "\uF078", -4096},
			{"\uF07D Texture Offsets Y", "UserHacks_TCOffsetY", -4095, "\uF078", -4096},
			{"\uF07D Texture Offsets Y", "UserHacks_TCOffsetY", 4096, "\uF077", 4096},
			{"\uF04E Skip Draw Range Start", "UserHacks_SkipDraw_Start", 5000, "\uF077", 5000},
			{"\uF04E Skip Draw Range Start", "UserHacks_SkipDraw_Start", 1, "\uF078", 0},
			{"\uF051 Skip Draw Range End", "UserHacks_SkipDraw_End", 4999, "\uF077", 5000},
			{"\uF051 Skip Draw Range End", "UserHacks_SkipDraw_End", 0, "\uF078", 0},
		};
		INISettingsInterface* game = OpenGame();
		// Without this the fix rows are not drawn and the presses below would find nothing.
		game->SetBoolValue("EmuCore/GS", "UserHacks", true);
		for (const auto& c : cases)
		{
			game->SetIntValue("EmuCore/GS", c.key, c.stored);
			rows.Press(c.row);
			// One frame opens the spin box and the next draws its buttons, which are recorded as
			// rows like those of the page and can be pressed the same way.
			Frame();
			Frame();
			ASSERT_NE(Row(c.button), nullptr) << c.row;
			rows.Press(c.button);
			Frame();
			// The default 0 is stored by deleting the game's key.
			EXPECT_EQ(game->GetIntValue("EmuCore/GS", c.key, 0), c.after) << c.row << " from " << c.stored;
			// The popup has to be closed and gone before the next case presses a row on the page,
			// hence two frames again.
			rows.Press("OK");
			Frame();
			Frame();
		}
	}

	TEST_F(FsuiGraphicsPage, TextureRowsFollowLoadAndDumpFromTheNextFrame)
	{
		Frame();
		EXPECT_FALSE(Enabled(kAsyncTextures));
		EXPECT_EQ(Shown(kAsyncTextures), "on") << "disabled, still showing its default";
		EXPECT_EQ(Row(kSearchDirectory)->summary, EmuFolders::Textures);

		// The page reads the switch before it draws the toggle, so the press is stored during this
		// frame while the dependent rows keep their old state until the following one.
		rows.Press(kLoadTextures);
		Frame();
		EXPECT_TRUE(base.GetBoolValue("EmuCore/GS", "LoadTextureReplacements", false));
		EXPECT_FALSE(Enabled(kAsyncTextures)) << "decided before the change";
		Frame();
		EXPECT_TRUE(Enabled(kAsyncTextures));
		EXPECT_TRUE(Enabled("\uF1C0 Precache Textures"));
		EXPECT_FALSE(Enabled("\uF302 Dump Mipmaps"));

		// Loading is already on at this point and the dump rows are still disabled, so the two
		// switches are shown to control separate groups.
		rows.Press(kDumpTextures);
		Frame();
		EXPECT_FALSE(Enabled("\uF302 Dump Mipmaps"));
		Frame();
		EXPECT_TRUE(Enabled("\uF302 Dump Mipmaps"));
		EXPECT_TRUE(Enabled("\uF03D Dump FMV Textures"));

		// A game's own false over the global true.
		INISettingsInterface* game = OpenGame();
		Frame();
		EXPECT_TRUE(Enabled(kAsyncTextures));
		EXPECT_EQ(Row(kSearchDirectory), nullptr);
		// The global value is still true, so the row can only be disabled by the game's own false
		// taking precedence.
		game->SetBoolValue("EmuCore/GS", "LoadTextureReplacements", false);
		Frame();
		EXPECT_FALSE(Enabled(kAsyncTextures));
	}

	TEST_F(FsuiGraphicsPage, SharpnessAndShadeBoostFollowTheirSwitchesFromTheNextFrame)
	{
		Frame();
		EXPECT_FALSE(Enabled(kSharpness));
		EXPECT_EQ(Shown(kSharpness), "50%");
		for (const std::string& id : kShadeBoostRanges)
		{
			EXPECT_FALSE(Enabled(id)) << id;
			EXPECT_EQ(Shown(id), "50") << id;
		}
		// The TV shader row depends on neither switch and is checked both before and after the
		// changes.
		EXPECT_TRUE(Enabled(kTVShader));

		Choose(kCAS, 1);
		EXPECT_EQ(base.GetIntValue("EmuCore/GS", "CASMode", -1), 1);
		// One frame is enough here because the choice was stored by the dialog's callback between
		// frames. The Shade Boost toggle below is stored in the middle of a frame and needs a
		// second one.
		Frame();
		EXPECT_TRUE(Enabled(kSharpness));

		rows.Press(kShadeBoost);
		Frame();
		for (const std::string& id : kShadeBoostRanges)
			EXPECT_FALSE(Enabled(id)) << id << ": decided before the change";
		Frame();
		for (const std::string& id : kShadeBoostRanges)
			EXPECT_TRUE(Enabled(id)) << id;
		EXPECT_TRUE(Enabled(kTVShader));

		// A game's own values over the global ones.
		INISettingsInterface* game = OpenGame();
		// Both switches are on in the global layer by now, so the disabled rows show that a game's
		// explicit 0 and false are honoured and not taken for unset.
		game->SetIntValue("EmuCore/GS", "CASMode", 0);
		game->SetBoolValue("EmuCore/GS", "ShadeBoost", false);
		Frame();
		EXPECT_FALSE(Enabled(kSharpness));
		EXPECT_FALSE(Enabled(kShadeBoostRanges[0]));
	}

	// One option of every list row and every toggle of the fixes, texture and post-processing sections,
	// chosen in a game's settings and read back from its saved file. Entry 0 of a game's list is "Use
	// Global Setting"; a toggle pressed from unset turns on.
	TEST_F(FsuiGraphicsPage, EachFixTextureAndFilterRowWritesItsKeyToTheGamesFile)
	{
		// In each case the stored number is the entry minus 1, because "Use Global Setting" comes
		// first and the options count from 0: entry 11 stores "10".
		const struct
		{
			std::string row;
			const char* key;
			s32 entry;
			const char* stored;
		} lists[] = {
			{"\uF61F CPU Sprite Render Size", "UserHacks_CPUSpriteRenderBW", 11, "10"},
			{"\uF61F CPU Sprite Render Level", "UserHacks_CPUSpriteRenderLevel", 3, "2"},
			{"\uF53F Software CLUT Render", "UserHacks_CPUCLUTRender", 2, "1"},
			{"\uF53F GPU Target CLUT", "UserHacks_GPUTargetCLUTMode", 3, "2"},
			{"\uF51A Auto Flush", "UserHacks_AutoFlushLevel", 2, "1"},
			{"\uF49E Texture Inside RT", "UserHacks_TextureInsideRt", 3, "2"},
			{"\uF5FD Limit Depth to 24 Bits", "UserHacks_Limit24BitDepth", 2, "1"},
			{"\uF047 Half Pixel Offset", "UserHacks_HalfPixelOffset", 6, "5"},
			{"\uF066 Native Scaling", "UserHacks_native_scaling", 5, "4"},
			{"\uF111 Round Sprite", "UserHacks_round_sprite_offset", 3, "2"},
			{"\uF55D Bilinear Dirty Upscale", "UserHacks_BilinearHack", 2, "1"},
			{kCAS, "CASMode", 3, "2"},
			{kTVShader, "TVShader", 8, "7"},
		};
		// Load Textures must stay ahead of its two dependent rows and Dump Textures ahead of its
		// own two, since those are disabled until their switch has been stored.
		const std::pair<std::string, const char*> toggles[] = {
			{"\uF2DB Framebuffer Conversion", "UserHacks_CPU_FB_Conversion"},
			{"\uF05E Disable Depth Conversion", "UserHacks_DisableDepthSupport"},
			{"\uF05E Disable Safe Features", "UserHacks_Disable_Safe_Features"},
			{"\uF05E Disable Render Fixes", "UserHacks_DisableRenderFixes"},
			{"\uF019 Preload Frame Data", "preload_frame_with_gs_data"},
			{"\uF05E Disable Partial Source Invalidation", "UserHacks_DisablePartialInvalidation"},
			{"\uF52A Read Targets When Closing", "UserHacks_ReadTCOnClose"},
			{"\uF125 Estimate Texture Region", "UserHacks_EstimateTextureRegion"},
			{"\uF53F GPU Palette Conversion", "paltex"},
			{"\uF5FD Draw Buffering", "UserHacks_DrawBuffering"},
			{"\uF037 Align Sprite", "UserHacks_align_sprite_X"},
			{"\uF066 Merge Sprite", "UserHacks_merge_pp_sprite"},
			{"\uF037 Force Even Sprite Position", "UserHacks_ForceEvenSpritePosition"},
			{"\uF53F Unscaled Palette Texture Draws", "UserHacks_NativePaletteDraw"},
			{kLoadTextures, "LoadTextureReplacements"},
			{kAsyncTextures, "LoadTextureReplacementsAsync"},
			{"\uF1C0 Precache Textures", "PrecacheTextureReplacements"},
			{kDumpTextures, "DumpReplaceableTextures"},
			{"\uF302 Dump Mipmaps", "DumpReplaceableMipmaps"},
			{"\uF03D Dump FMV Textures", "DumpTexturesWithFMVActive"},
			{"\uF06E FXAA", "fxaa"},
			{kShadeBoost, "ShadeBoost"},
		};
		INISettingsInterface* game = OpenGame();
		// Turning the fixes on comes first, as most rows in both tables are drawn only then. The
		// press also stores the UserHacks key that is checked in the saved file.
		rows.Press(kManualFixes);
		Frame();
		for (const auto& c : lists)
			Choose(c.row, c.entry);
		// The texture toggles are pressed after the ones they enable have had a frame.
		for (const auto& [row, key] : toggles)
		{
			rows.Press(row);
			Frame();
			// The row must have been drawn and have taken the press in this frame. Testing the
			// pointer first avoids dereferencing a row that was not drawn, and naming the row here
			// tells a missed press from a wrong key later.
			EXPECT_TRUE(Row(row) && Row(row)->pressed) << row;
		}
		ASSERT_TRUE(game->Save());
		INISettingsInterface file(game->GetPath());
		ASSERT_TRUE(file.Load());
		EXPECT_TRUE(file.GetBoolValue("EmuCore/GS", "UserHacks", false));
		for (const auto& c : lists)
			EXPECT_EQ(file.GetStringValue("EmuCore/GS", c.key), c.stored) << c.row;
		// The fallback is false, so a toggle that wrote a different key, or none, fails here.
		for (const auto& [row, key] : toggles)
			EXPECT_TRUE(file.GetBoolValue("EmuCore/GS", key, false)) << row;
	}
} // namespace
